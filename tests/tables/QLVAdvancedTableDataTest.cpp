/*
 * Exercises a transactional table through cursors of several sessions: writes inside and outside
 * transactions, lock refusals, injected failures and threads working side by side. The fixture
 * makes the table first and then attaches cursors to it; a test fills a cursor's buffer, calls the
 * table with that cursor and checks the outcome. Results are read from the store as a given
 * session sees them, and compared with the count of updated pages in the cache, the lock counts
 * and the table state number. The failure tests check that a refused operation leaves these as
 * they were, or leaves a transaction that can no longer commit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVCache.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "engine/values/QLVVariant.h"
#include "tables/AdvancedTableTestSupport.h"
#include "tables/TableCoreTestSupport.h"

namespace qlv {
namespace {

using advtest::kInjectedFailure;
using advtest::TAdvancedTestDatabase;
using advtest::TAdvancedTestTable;
using advtest::TTransactionSession;
using tabletest::AddTableFields;
using tabletest::kID;
using tabletest::kQty;
using test::ExpectCode;

// Opens up protected members of the test cursor, so that a test can choose which records and
// fields the cursor shows. SetDefs uses one list both as the cursor's fields and as its visible
// fields, so a field has the same number in both.
class TBitmapCursor : public test::TTestCursor {
 public:
  using TTestCursor::TTestCursor;
  // The cursor keeps the bare pointer. A test that passes a local bitmap has to set null again
  // before the bitmap goes out of scope, because the fixture's cursors live longer and are closed
  // in TearDown.
  void SetBitmap(TQLVRecordBitmap* bitmap) { FRecordBitmap = bitmap; }
  void SetDefs(TQLVFieldDefs* defs) {
    FFieldDefs = defs;
    FVisibleFieldDefs = defs;
  }
};

// Lock refusals come at once: every look at the clock is a second later.
void FastRefusals(TAdvancedTestTable& table) {
  // The counter is shared because the lock manager keeps the lambda after this function has
  // returned. The first look at the clock gives 1000, the second 2000, so a waiting request runs
  // out of time without any real time passing.
  auto ticks = std::make_shared<uint32_t>(0);
  table.LockManager()->SetTickSource([ticks] { return *ticks += 1000; });
  table.LockManager()->SetSleeper([](uint32_t) {});
}

// Holds one table, two sessions with a cursor each, and the lists that TearDown works through. The
// table pointer stays null until Create, or a test with a definition of its own, sets it; Attach
// and the helpers below it need it set.
class AdvancedTable : public ::testing::Test {
 protected:
  // Set before any table is made. The threaded tests that need real waiting replace these values,
  // also before they create their table.
  void SetUp() override { db.SetLockParams({20, 0}); }
  void TearDown() override {
    // Cursors are closed before the buffers are released, since each attached cursor still points
    // into its buffer. A test that closes a cursor itself must also take it out of `opened`, or it
    // would be closed twice here.
    for (TBitmapCursor* cursor : opened) table->CloseTable(cursor);
    for (TQLVMemoryBlock& block : buffers) block.Release();
  }

  // T(ID, NAME, QTY); `notNullID` adds NOT NULL on ID.
  void Create(bool notNullID = false) {
    AddTableFields(fields);
    if (notNullID) constraints.AddNotNull()->SetNames(u"ID");
    table = &db.NewAdvancedTable(u"T");
    table->CreateTable(nullptr, &fields, &indexes, &constraints);
    // Both fixture cursors are attached even if a test uses one, so session 2 can look at the
    // table at any point. Tests with other fields or indexes skip Create, make the table
    // themselves and call Attach.
    for (TBitmapCursor* cursor : {&c1, &c2}) Attach(*cursor);
  }
  // Ties a cursor to the table in a fixed order: the record size must be known before a buffer is
  // allocated, and the cursor has its fields and buffer before it is opened. It is listed in
  // `opened` last, so TearDown closes only cursors whose OpenTable returned.
  void Attach(TBitmapCursor& cursor) {
    cursor.SetRecordBufferSize(table->InitCursorRecordLayout(&cursor));
    // The cursor shows every field of the table, in table order.
    auto* defs = const_cast<TQLVFieldDefs*>(table->FieldDefs());
    // This writes into the table's own definitions, through the cast above. Every Attach stores
    // the same numbers, field i referring to i, so attaching another cursor changes nothing for
    // those already open.
    for (int32_t i = 0; i < defs->Count(); ++i) defs->GetDef(i)->FFieldNoReference = i;
    cursor.SetDefs(defs);
    // The block moves into a fixture vector because the cursor holds just the bare address of its
    // data; the memory has to last until TearDown has closed the cursor.
    buffers.push_back(cursor.AllocateRecordBuffer());
    cursor.SetCurrentRecordBuffer(buffers.back().Data());
    table->OpenTable(&cursor);
    opened.push_back(&cursor);
  }
  // Fills the cursor's buffer; a missing value is null.
  void Fill(TQLVCursor& cursor, std::optional<int32_t> id, std::optional<int32_t> qty = std::nullopt) {
    const TQLVFieldDefs& defs = *table->FieldDefs();
    uint8_t* buffer = cursor.CurrentRecordBuffer();
    // Zeroing comes first, then every field is marked null, and writing a value takes that field's
    // mark away again. Fill(c1, nullopt, 5) thus gives a null ID, a null NAME and QTY 5. IDs and
    // Rows copy the bytes without looking at null marks, so they would show a null number as 0.
    std::fill(buffer, buffer + cursor.RecordBufferSize(), uint8_t{0});
    for (int32_t i = 0; i < defs.Count(); ++i) SetRecordNullBit(buffer, i, true);
    if (id) SetRecordFieldData(kID, defs, &*id, buffer);
    if (qty) SetRecordFieldData(kQty, defs, &*qty, buffer);
  }
  // Returns the record ID that the insert left current in the cursor. A refusal that arrives as an
  // exception passes through to the caller, which lets a test wrap Insert in ExpectCode; a plain
  // false only marks the test as failed.
  TQLVRecordID Insert(TQLVCursor& cursor, int32_t id, int32_t qty = 0) {
    Fill(cursor, id, qty);
    EXPECT_TRUE(table->InsertRecord(&cursor));
    return cursor.CurrentRecordID();
  }
  // The IDs a session sees, in storage order.
  std::vector<int32_t> IDs(int32_t sessionID) {
    std::vector<int32_t> out;
    // Asks the store directly instead of running a record operation of the table, so it can be
    // used in the middle of another session's transaction. The session ID decides the view: the
    // writer gets its pending records too, others the committed ones.
    for (int32_t pageNo : table->Store()->ReadList(sessionID)) {
      const std::vector<uint8_t> record = table->Store()->Record(sessionID, pageNo);
      int32_t id = 0;
      std::memcpy(&id, record.data() + table->FieldDefs()->GetDef(kID)->FMemoryOffset, sizeof id);
      out.push_back(id);
    }
    return out;
  }
  // (ID, QTY) of every record a session sees, in storage order.
  std::vector<std::pair<int32_t, int32_t>> Rows(int32_t sessionID) {
    std::vector<std::pair<int32_t, int32_t>> out;
    const TQLVFieldDefs& defs = *table->FieldDefs();
    for (int32_t pageNo : table->Store()->ReadList(sessionID)) {
      const std::vector<uint8_t> record = table->Store()->Record(sessionID, pageNo);
      int32_t id = 0;
      int32_t qty = 0;
      std::memcpy(&id, record.data() + defs.GetDef(kID)->FMemoryOffset, sizeof id);
      std::memcpy(&qty, record.data() + defs.GetDef(kQty)->FMemoryOffset, sizeof qty);
      out.emplace_back(id, qty);
    }
    return out;
  }
  // Clears both end marks first, because a cursor at BOF or EOF has no current record to read. The
  // read is a normal table operation and needs its lock, so tests place their cursors before
  // another session takes a lock that keeps readers out. A failed ASSERT leaves Place only, not
  // the calling test.
  void Place(TQLVCursor& cursor, const TQLVRecordID& id) {
    cursor.SetFirstPosition(false);
    cursor.SetLastPosition(false);
    cursor.SetCurrentRecordID(id);
    ASSERT_EQ(table->GetRecordBuffer(&cursor, grmCurrent), grrOK);
  }
  // Counts the pages changed in the cache but not yet written. Outside a transaction it must be 0
  // after every operation, successful or not; anything left would be carried along by the next
  // write.
  int32_t Pending() { return table->Cache()->UpdatedPageCount(); }

  // Declaration order matters: sessions point to the database and cursors to their sessions, and
  // members are destroyed in reverse, so each is gone before what it points to.
  TAdvancedTestDatabase db;
  TAdvancedTestTable* table = nullptr;
  TTransactionSession s1{1, &db};
  TTransactionSession s2{2, &db};
  TBitmapCursor c1{&s1};
  TBitmapCursor c2{&s2};
  std::vector<TBitmapCursor*> opened;
  // More sessions and cursors, closed by TearDown.
  std::vector<std::unique_ptr<TTransactionSession>> sessions;
  // Declared after `sessions` so that these cursors are destroyed before the sessions they refer
  // to.
  std::vector<std::unique_ptr<TBitmapCursor>> cursors;
  std::vector<TQLVMemoryBlock> buffers;
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
};

TEST_F(AdvancedTable, AnInsertOutsideATransactionIsWrittenThroughAtOnce) {
  Create();
  const uint32_t before = table->TableState();
  Insert(c1, 7);
  EXPECT_EQ(table->TableState(), before + 1);
  EXPECT_EQ(table->LastTableOperation(), ltoInsert);
  // The failure bit is stored set while the pages are written, clear after.
  ASSERT_GE(table->FSavedFlags.size(), 2u);
  // The last two saves are the pair around the page writes: bit 0 is set in the one before last
  // and clear in the final one, which is what remains stored. A write broken off between them
  // would leave the bit set.
  EXPECT_EQ(table->FSavedFlags[table->FSavedFlags.size() - 2] & 1, 1);
  EXPECT_EQ(table->FStoredState.TableFailureFlags & 1, 0);
  EXPECT_EQ(table->FStoredState.TableState, table->TableState());
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(IDs(2), std::vector<int32_t>{7});
  EXPECT_EQ(table->LockCount(), 0u);
  // The loaded most-updated data carries the state number it belongs to. Equal numbers mean that
  // the next operation can use it without loading it again.
  EXPECT_EQ(table->MUDState(), table->TableState());
}

TEST_F(AdvancedTable, AConstraintFailureLeavesMinusEightAndNoChange) {
  Create(/*notNullID=*/true);
  Insert(c1, 1);
  // State and load count are taken after the good insert, so any difference found below comes from
  // the refused insert alone.
  const uint32_t before = table->TableState();
  const int32_t loads = table->FMUDLoads;
  Fill(c1, std::nullopt, 5);
  EXPECT_THROW(table->InsertRecord(&c1), EQLVException);
  EXPECT_EQ(c1.ErrorCode(), -8);
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(table->TableState(), before);
  EXPECT_EQ(IDs(1), std::vector<int32_t>{1});
  EXPECT_GT(table->FMUDLoads, loads);  // the most-updated data was reloaded
  EXPECT_EQ(table->LockCount(), 0u);
  // The table lock went back: another session writes at once.
  FastRefusals(*table);
  // With refusals coming at once, a table lock left behind by session 1 would make this insert
  // fail instead of wait.
  Insert(c2, 2);
}

TEST_F(AdvancedTable, AFailureAfterTheRecordWasWrittenLeavesNothingOutsideATransaction) {
  Create();
  // The store fails the add after it has written the record, so the table has pages to undo. The
  // flag works for one add: the insert of ID 2 below succeeds without anything resetting it here.
  table->Store()->FFailAddAfterWrite = true;
  Fill(c1, 1);
  ExpectCode(kInjectedFailure, [&] { table->InsertRecord(&c1); });
  EXPECT_EQ(Pending(), 0);
  EXPECT_TRUE(IDs(1).empty());
  Insert(c1, 2);
  EXPECT_EQ(IDs(2), std::vector<int32_t>{2});
}

TEST_F(AdvancedTable, ATransactionsChangesStayPendingUntilCommit) {
  Create();
  Insert(c1, 1);
  const uint32_t before = table->TableState();
  s1.StartTransaction();
  Insert(c1, 2);
  Insert(c1, 3);
  // Inserts inside a transaction do not move the table state. The two inserts and the commit
  // together raise it by 1, where each insert outside a transaction raises it by 1 on its own.
  EXPECT_EQ(table->TableState(), before);
  EXPECT_EQ(table->TransactionSessionID(), 1);
  EXPECT_EQ(IDs(2), std::vector<int32_t>{1});
  EXPECT_EQ((IDs(1)), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(table->LockCount(), 1u);  // held by the transaction
  EXPECT_EQ(table->TransactionCount(), 1u);
  s1.Commit(false);
  EXPECT_EQ(table->TableState(), before + 1);
  EXPECT_EQ(table->LastTableOperation(), ltoCommit);
  EXPECT_EQ((IDs(2)), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(table->TransactionSessionID(), -1);
  EXPECT_EQ(table->LockCount(), 0u);
  EXPECT_EQ(table->TransactionCount(), 0u);
  EXPECT_EQ(table->FStoredState.TableFailureFlags & 1, 0);
}

TEST_F(AdvancedTable, RollbackDropsTheWritersChangesAndFreesTheTable) {
  Create();
  Insert(c1, 1);
  s1.StartTransaction();
  Insert(c1, 2);
  s1.Rollback();
  EXPECT_EQ(IDs(1), std::vector<int32_t>{1});
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(table->TransactionSessionID(), -1);
  EXPECT_EQ(table->LockCount(), 0u);
  FastRefusals(*table);
  // Session 2 can write only if the rollback gave up both the writer's role and its lock. The
  // result {1, 3} shows that the dropped record 2 does not come back with this write.
  Insert(c2, 3);
  EXPECT_EQ((IDs(2)), (std::vector<int32_t>{1, 3}));
}

TEST_F(AdvancedTable, AFailedChangeInsideATransactionRefusesTheCommit) {
  Create(/*notNullID=*/true);
  Insert(c1, 1);
  const uint32_t before = table->TableState();
  s1.StartTransaction();
  Insert(c1, 2);
  // A refusal before anything changed leaves the transaction usable ...
  Fill(c1, std::nullopt);
  // The missing ID breaks NOT NULL before a page is touched, so there is nothing half done and the
  // transaction may go on.
  EXPECT_THROW(table->InsertRecord(&c1), EQLVException);
  EXPECT_FALSE(s1.SessionTransaction()->ChangeFailed());
  // ... a failure after pages changed does not; the changes stay for the
  // rollback.
  table->Store()->FFailAddAfterWrite = true;
  Fill(c1, 3);
  ExpectCode(kInjectedFailure, [&] { table->InsertRecord(&c1); });
  EXPECT_TRUE(s1.SessionTransaction()->ChangeFailed());
  EXPECT_GT(Pending(), 0);
  // The refused commit also ends the transaction: without a call to Rollback, the pending pages,
  // the writer's ID and the lock are all gone in the checks below, and session 2 still sees just
  // record 1.
  ExpectCode(50211, [&] { s1.Commit(false); });
  EXPECT_EQ(table->TableState(), before);
  EXPECT_EQ(IDs(2), std::vector<int32_t>{1});
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(table->TransactionSessionID(), -1);
  EXPECT_EQ(table->LockCount(), 0u);
}

TEST_F(AdvancedTable, ACommitWithOnlyGoodChangesAfterARefusalSucceeds) {
  Create(/*notNullID=*/true);
  s1.StartTransaction();
  // Here the refusal comes before the transaction has changed anything; the good insert after it
  // must still be able to commit.
  Fill(c1, std::nullopt);
  EXPECT_THROW(table->InsertRecord(&c1), EQLVException);
  Insert(c1, 4);
  s1.Commit(false);
  EXPECT_EQ(IDs(2), std::vector<int32_t>{4});
}

TEST_F(AdvancedTable, TransactionsExcludeEachOtherButNotOutsideReaders) {
  Create();
  Insert(c1, 1);
  FastRefusals(*table);
  s1.StartTransaction();
  Insert(c1, 2);
  // A second transaction cannot even read: IRW is the writer's.
  s2.StartTransaction();
  // The same lock is refused under different codes, 11896 for a read and 11897 for an insert, so a
  // caller can tell which operation failed. The text names the lock mode, the table and the asking
  // session.
  const std::string refused = ExpectCode(11896, [&] { table->GetRecordBuffer(&c2, grmNext); });
  EXPECT_NE(refused.find("cannot lock table in 'IRW' mode, table name = 'T', FInMemory = True, SessionID = 2"),
            std::string::npos)
      << refused;
  ExpectCode(11897, [&] { Insert(c2, 9); });
  // Session 2 never got its lock, but its transaction still has to be ended. The transaction count
  // of 0 at the end covers both sessions.
  s2.Rollback();
  s1.Commit(false);
  EXPECT_EQ((IDs(2)), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(table->LockCount(), 0u);
  EXPECT_EQ(table->TransactionCount(), 0u);
}

TEST_F(AdvancedTable, SessionsOutsideTransactionsReadTheCommittedRecordsBesideAWriter) {
  Create();
  const TQLVRecordID first = Insert(c1, 1);
  FastRefusals(*table);
  s1.StartTransaction();
  Insert(c1, 2);
  Fill(c2, 0);
  // Place asserts grrOK, so this read has to be granted while session 1 holds IRW. The same read
  // inside a transaction would ask for IRW itself and be refused.
  Place(c2, first);
  EXPECT_EQ(IDs(2), std::vector<int32_t>{1});
  // The outside reader's S is gone again; the writer goes on.
  TQLVSessionLockInfo info;
  // Passes if the lock manager has no entry for session 2, and also if it has one whose S count is
  // 0; either way no S is left over.
  EXPECT_FALSE(table->LockManager()->SessionLockInfo(2, info) && info.NumLocksS > 0);
  Insert(c1, 3);
  s1.Commit(false);
  EXPECT_EQ((IDs(2)), (std::vector<int32_t>{1, 2, 3}));
}

// A read outside a transaction holds S for its whole operation, however it
// took it: another session's RW is refused until the operation ends, the
// reader's own RW is not, and other sessions read beside it.
TEST_F(AdvancedTable, AReadHoldsItsSUntilItsOperationEnds) {
  Create();
  for (int32_t id : {1, 2, 3}) Insert(c1, id);
  FastRefusals(*table);
  TQLVTableLockManager& m = *table->LockManager();
  // The filter is called from inside FindRecord, on the same thread, so its checks see the locks
  // of a read that is still running. The counter lets them run in the first call only, since the
  // filter may be called once per record.
  int32_t calls = 0;
  c1.SetFilterRecord([&](TQLVCursor&, bool& accept) {
    accept = true;
    if (calls++ > 0) return;
    EXPECT_EQ(m.TableLockInfo().NumLockS, 1u);
    EXPECT_FALSE(table->TryToLockTableRW(2));
    // A read by session 2 nested in the running one. The RW request after it must still be
    // refused, which shows that the end of the inner read does not give back the outer read's S.
    EXPECT_EQ(table->GetRecordCount(&c2, false), 3);
    EXPECT_FALSE(table->TryToLockTableRW(2));
    // The reader's own RW is granted beside its S. After it is released the S must still be there,
    // so session 2 is refused once more.
    EXPECT_TRUE(table->TryToLockTableRW(1));
    table->TryToUnlockTableRW(1);
    EXPECT_FALSE(table->TryToLockTableRW(2));
  });
  TQLVRecordID found;
  c1.SetFirstPosition(true);
  c1.SetLastPosition(false);
  EXPECT_TRUE(table->FindRecord(&c1, nullptr, nullptr, true, true, &found, nullptr, false, false));
  // The filter refers to locals of this test, while the cursor belongs to the fixture and outlives
  // them, so it is taken away here.
  c1.SetFilterRecord(nullptr);
  EXPECT_GE(calls, 1);
  EXPECT_EQ(m.TableLockInfo().NumLockS, 0u);
  EXPECT_EQ(table->LockCount(), 0u);
  EXPECT_TRUE(table->TryToLockTableRW(2));
  table->TryToUnlockTableRW(2);

  // A read lock that outlives the call (a cursor's own) holds and goes the
  // same way.
  table->LockTable(false, &s1, 11892, true);
  EXPECT_EQ(table->LockCount(), 1u);
  EXPECT_FALSE(table->TryToLockTableRW(2));
  table->UnlockTable(false, &s1, true);
  EXPECT_EQ(table->LockCount(), 0u);
  EXPECT_TRUE(table->TryToLockTableRW(2));
  table->TryToUnlockTableRW(2);
}

// Removing a session's locks (its disconnect) takes the S of a read it has
// running too, as it takes everything else it holds; the read's own release
// then finds nothing to give back.
TEST_F(AdvancedTable, RemovingASessionsLocksTakesTheSOfItsRunningRead) {
  Create();
  Insert(c1, 1);
  FastRefusals(*table);
  bool done = false;
  c1.SetFilterRecord([&](TQLVCursor&, bool& accept) {
    accept = true;
    if (done) return;
    done = true;
    EXPECT_FALSE(table->TryToLockTableRW(2));
    // RW is granted right after this because the request comes from the reading thread itself. The
    // next test asks from another thread and is refused even though the S count is already 0.
    table->RemoveAllSessionLocks(1);
    EXPECT_TRUE(table->TryToLockTableRW(2));
    table->TryToUnlockTableRW(2);
  });
  TQLVRecordID found;
  c1.SetFirstPosition(true);
  c1.SetLastPosition(false);
  EXPECT_TRUE(table->FindRecord(&c1, nullptr, nullptr, true, true, &found, nullptr, false, false));
  c1.SetFilterRecord(nullptr);
  EXPECT_TRUE(done);
  const TQLVTableLockInfo info = table->LockManager()->TableLockInfo();
  // A release that gave the removed S back a second time would show as a count other than 0.
  EXPECT_EQ(info.NumLockS, 0u);
  EXPECT_TRUE(table->TryToLockTableRW(2));
  table->TryToUnlockTableRW(2);
}

// A read of another thread keeps RW out for as long as it is inside its
// operation, its S counted or not (its session's locks removed meanwhile):
// a read may be inside before it counts itself.
TEST_F(AdvancedTable, ARWRequestWaitsForAReadOfAnotherThreadToLeave) {
  Create();
  Insert(c1, 1);
  FastRefusals(*table);
  std::promise<void> inside;
  std::promise<void> leave;
  // Two signals fix the order of the threads: `inside` tells the test that the read has reached
  // its filter, and `left` keeps the read there until the test lets it go.
  std::shared_future<void> left = leave.get_future().share();
  bool first = true;
  c1.SetFilterRecord([&](TQLVCursor&, bool& accept) {
    accept = true;
    // A second call of the filter must not reach set_value again, because a promise that already
    // has its value throws.
    if (!first) return;
    first = false;
    inside.set_value();
    left.wait();
  });
  std::thread reader([&] {
    TQLVRecordID found;
    c1.SetFirstPosition(true);
    c1.SetLastPosition(false);
    EXPECT_TRUE(table->FindRecord(&c1, nullptr, nullptr, true, true, &found, nullptr, false, false));
  });
  inside.get_future().wait();
  // From here to the join the checks are EXPECT, not ASSERT: leaving the test early would destroy
  // a thread that is still joinable, and that ends the whole program.
  EXPECT_FALSE(table->TryToLockTableRW(2));
  table->RemoveAllSessionLocks(1);
  EXPECT_EQ(table->LockManager()->TableLockInfo().NumLockS, 0u);
  EXPECT_FALSE(table->TryToLockTableRW(2));
  leave.set_value();
  reader.join();
  c1.SetFilterRecord(nullptr);
  EXPECT_TRUE(table->TryToLockTableRW(2));
  table->TryToUnlockTableRW(2);
}

// While another session holds RW no read gets in; the modes that let
// readers in still do, and each release lets reads in again.
TEST_F(AdvancedTable, AReadIsRefusedExactlyWhileAnotherSessionHoldsRW) {
  Create();
  const TQLVRecordID first = Insert(c1, 1);
  FastRefusals(*table);
  // The cursor needs a current record before the cases start, since they read with grmCurrent and
  // this first read would itself be refused under RW.
  Place(c1, first);
  struct TCase {
    const char* Name;
    std::function<bool()> Lock;
    std::function<void()> Unlock;
    bool Refused;
  };
  const TCase cases[] = {
      {"RW", [&] { return table->TryToLockTableRW(2); }, [&] { table->TryToUnlockTableRW(2); }, true},
      {"IRW", [&] { return table->TryToLockTableIRW(2, false); }, [&] { table->TryToUnlockTableIRW(2); }, false},
      {"S", [&] { return table->TryToLockTableS(2, false); }, [&] { table->TryToUnlockTableS(2); }, false},
      {"U", [&] { return table->TryToLockRecordU(2, first); }, [&] { table->TryToUnlockRecordU(2, first); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(c.Lock());
    // Asked twice, so that a refused or granted read is also shown to leave the lock state
    // unchanged for the next one.
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
      if (c.Refused) {
        ExpectCode(11896, [&] { table->GetRecordBuffer(&c1, grmCurrent); });
      } else {
        EXPECT_EQ(table->GetRecordBuffer(&c1, grmCurrent), grrOK);
      }
    }
    c.Unlock();
    EXPECT_EQ(table->GetRecordBuffer(&c1, grmCurrent), grrOK);
    EXPECT_EQ(table->LockManager()->TableLockInfo().NumLockS, 0u);
    EXPECT_EQ(table->LockCount(), 0u);
  }
}

// Readers on four threads, writers on two: no RW is ever granted while a
// read is inside its operation, whichever way each read took its S.
TEST_F(AdvancedTable, NoWriterIsEverGrantedWhileAReadIsInsideItsOperation) {
  // FastRefusals is not used here, so requests really wait for each other; the larger value gives
  // them time to be granted.
  db.SetLockParams({2000, 0});
  Create();
  for (int32_t id = 0; id < 6; ++id) Insert(c1, id);
  constexpr int32_t kReaders = 2;
  constexpr int32_t kWriters = 2;
  constexpr int32_t kReads = 150;
  for (int32_t t = 0; t < kReaders; ++t) {
    // Readers get session IDs 10 and 11, writers 20 and 21. They must differ, because a session's
    // own S does not keep out its own RW.
    sessions.push_back(std::make_unique<TTransactionSession>(10 + t, &db));
    cursors.push_back(std::make_unique<TBitmapCursor>(sessions.back().get()));
    Attach(*cursors.back());
  }
  std::atomic<int32_t> readersInside{0};
  std::atomic<bool> writerInside{false};
  std::atomic<int32_t> overlaps{0};
  std::atomic<int32_t> readersLeft{kReaders};
  std::atomic<int32_t> reads{0};
  std::atomic<int32_t> writes{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      TBitmapCursor& cursor = *cursors[static_cast<size_t>(t)];
      cursor.SetFilterRecord([&](TQLVCursor&, bool& accept) {
        // Rejecting every record makes the search go through all six, so a single read gives six
        // chances to notice a writer.
        accept = false;
        // Each side first announces itself and then looks for the other. With these atomics in one
        // total order, two sides that are inside together cannot both miss it: the one that
        // announces itself later sees the other. The second look after the yield catches a side
        // that came in meanwhile.
        ++readersInside;
        if (writerInside) ++overlaps;
        std::this_thread::yield();
        if (writerInside) ++overlaps;
        --readersInside;
      });
      // Past its share a reader goes on, with pauses, until some writer got
      // in: on a loaded machine the writers' tries may all have met a read.
      for (int32_t i = 0; i < kReads || (writes == 0 && i < 20 * kReads); ++i) {
        if (i >= kReads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TQLVRecordID found;
        cursor.SetFirstPosition(true);
        cursor.SetLastPosition(false);
        try {
          table->FindRecord(&cursor, nullptr, nullptr, true, true, &found, nullptr, false, false);
          ++reads;
        } catch (const EQLVException&) {
          // a refusal after the budget: nothing was read
        }
      }
      // The writers loop until this reaches 0, so the last reader to finish also ends them.
      --readersLeft;
    });
  }
  for (int32_t w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const int32_t sessionID = 20 + w;
      // Starts at -1, which differs from the initial read count of 0, so the first attempt does
      // not wait for a read. Afterwards a refused attempt uses up the count just as a successful
      // one does.
      int32_t readsSeen = -1;
      while (readersLeft > 0) {
        // A read between two writes, so that the writers do not keep the
        // readers waiting for most of the run.
        if (reads == readsSeen) {
          std::this_thread::yield();
          continue;
        }
        readsSeen = reads;
        if (!table->TryToLockTableRW(sessionID)) continue;
        writerInside = true;
        if (readersInside > 0) ++overlaps;
        std::this_thread::yield();
        if (readersInside > 0) ++overlaps;
        // Cleared before the unlock. In the other order a reader admitted by the unlock could
        // still find the flag set and count an overlap that never was.
        writerInside = false;
        table->TryToUnlockTableRW(sessionID);
        ++writes;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (auto& cursor : cursors) cursor->SetFilterRecord(nullptr);
  EXPECT_EQ(overlaps, 0);
  EXPECT_GT(reads, 0);
  EXPECT_GT(writes, 0);
  const TQLVTableLockInfo info = table->LockManager()->TableLockInfo();
  EXPECT_EQ(info.NumLockS, 0u);
  EXPECT_EQ(info.LockRWSessionID, -1);
  EXPECT_EQ(table->LockCount(), 0u);
}

// Record operations of different threads on one table take turns, reads
// included, however each entered (nested in the thread's own operation or
// not); a thread's own nested operation gets in while it holds the table.
TEST_F(AdvancedTable, OperationsOfDifferentThreadsNeverOverlap) {
  Create();
  for (int32_t id = 0; id < 4; ++id) Insert(c1, id);
  constexpr int32_t kThreads = 3;
  constexpr int32_t kReads = 200;
  for (int32_t t = 0; t < kThreads; ++t) {
    sessions.push_back(std::make_unique<TTransactionSession>(10 + t, &db));
    cursors.push_back(std::make_unique<TBitmapCursor>(sessions.back().get()));
    Attach(*cursors.back());
  }
  std::atomic<int32_t> inside{0};
  std::atomic<int32_t> overlaps{0};
  std::atomic<int32_t> nested{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TBitmapCursor& cursor = *cursors[static_cast<size_t>(t)];
      cursor.SetFilterRecord([&, t](TQLVCursor&, bool& accept) {
        accept = false;
        // fetch_add gives the value before the addition, so anything but 0 means that another
        // thread is inside its operation at this moment.
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        // An operation of the same thread inside this one.
        if (t == 0 && table->GetRecordCount(&c2, false) == 4) ++nested;
        // Checked again after the nested operation: if its end had let go of the table for the
        // whole thread, another thread could be inside by now and the old value would be 2 instead
        // of 1.
        if (inside.fetch_sub(1) != 1) ++overlaps;
      });
      for (int32_t i = 0; i < kReads; ++i) {
        TQLVRecordID found;
        cursor.SetFirstPosition(true);
        cursor.SetLastPosition(false);
        EXPECT_FALSE(table->FindRecord(&cursor, nullptr, nullptr, true, true, &found, nullptr, false, false));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (auto& cursor : cursors) cursor->SetFilterRecord(nullptr);
  EXPECT_EQ(overlaps, 0);
  EXPECT_GT(nested, 0);
  EXPECT_EQ(table->LockManager()->TableLockInfo().NumLockS, 0u);
  EXPECT_EQ(table->LockCount(), 0u);
}

// Beside a writing transaction each side works on its own view of the
// most-updated data: a read outside loads the committed one, the writer's
// next operation its own again. Once the transaction is gone a read finds
// the committed view in place.
TEST_F(AdvancedTable, ReadersBesideAWriterLoadTheCommittedViewAndTheWriterItsOwn) {
  Create();
  Insert(c1, 1);
  s1.StartTransaction();
  Insert(c1, 2);
  EXPECT_TRUE(table->TransactionMUD());
  // Counted from here, the first outside read loads once, the second finds that view in place, and
  // the writer's next insert loads its own again: +1, +1, +2.
  const int32_t loads = table->FMUDLoads;
  table->GetRecordCount(&c2, false);
  EXPECT_FALSE(table->TransactionMUD());
  EXPECT_EQ(table->FMUDLoads, loads + 1);
  table->GetRecordCount(&c2, false);
  EXPECT_EQ(table->FMUDLoads, loads + 1);
  Insert(c1, 3);
  EXPECT_TRUE(table->TransactionMUD());
  EXPECT_EQ(table->FMUDLoads, loads + 2);
  s1.Rollback();
  EXPECT_FALSE(table->TransactionMUD());
  // Taken anew after the rollback, so the check covers just the read that follows, whatever the
  // rollback itself loaded.
  const int32_t afterRollback = table->FMUDLoads;
  table->GetRecordCount(&c2, false);
  EXPECT_EQ(table->FMUDLoads, afterRollback);
  EXPECT_TRUE(table->MUDLoaded());
  EXPECT_EQ(table->MUDState(), table->TableState());
  EXPECT_EQ(table->LockCount(), 0u);
}

TEST_F(AdvancedTable, AnExclusiveTableTakesNoLogicalLocksButStillJoinsTransactions) {
  Create();
  table->SetExclusive(true);
  const uint32_t before = table->TableState();
  Insert(c1, 1);
  // No session is entered in the lock manager, neither for the plain insert nor for the
  // transaction below, while the writer's ID and the transaction count are kept as usual.
  EXPECT_EQ(table->LockManager()->SessionCount(), 0);
  EXPECT_EQ(table->TableState(), before + 1);
  s1.StartTransaction();
  Insert(c1, 2);
  Insert(c1, 3);
  EXPECT_EQ(table->LockManager()->SessionCount(), 0);
  EXPECT_EQ(table->TransactionSessionID(), 1);
  EXPECT_EQ(table->TransactionCount(), 1u);
  EXPECT_EQ(table->TableState(), before + 1);
  s1.Commit(false);
  EXPECT_EQ(table->TableState(), before + 2);
  EXPECT_EQ((IDs(2)), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(table->TransactionCount(), 0u);
  EXPECT_EQ(table->TransactionSessionID(), -1);
}

TEST_F(AdvancedTable, EditIsRefusedWhileAnotherTransactionHoldsTheTableOrTheRecord) {
  Create();
  const TQLVRecordID first = Insert(c1, 1);
  FastRefusals(*table);
  // Both cursors are placed before session 2 starts its transaction, while their reads still
  // succeed.
  Place(c1, first);
  Place(c2, first);
  // A reading transaction holds IRW until it ends.
  s2.StartTransaction();
  ASSERT_EQ(table->GetRecordBuffer(&c2, grmCurrent), grrOK);
  const std::string held = ExpectCode(10552, [&] { table->EditRecord(&c1); });
  EXPECT_NE(held.find("cannot lock table in 'IRW' mode, table name = 'T', SessionID = 1"), std::string::npos) << held;
  s2.Rollback();
  // The record's U lock.
  table->EditRecord(&c2);
  const std::string locked = ExpectCode(10583, [&] { table->EditRecord(&c1); });
  EXPECT_NE(locked.find("cannot lock record in 'U' mode. TableName = 'T', InMemory = True, SessionID = 1, PageNo = " +
                        std::to_string(first.PageNo) + ", PageItemNo = 0"),
            std::string::npos)
      << locked;
  ExpectCode(10562, [&] { table->DeleteRecord(&c1); });
  table->CancelRecord(&c2, false);
  table->EditRecord(&c1);
  Fill(c1, 1, 50);
  EXPECT_TRUE(table->UpdateRecord(&c1));
  // The post released the U lock.
  table->EditRecord(&c2);
  table->CancelRecord(&c2, false);
}

TEST_F(AdvancedTable, BOFAndEOFAndVanishedRecordsAreRefused) {
  Create();
  const TQLVRecordID id = Insert(c1, 1);
  struct Case {
    int32_t code;
    bool bof;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {11919, true, [&] { table->EditRecord(&c1); }},   {11920, false, [&] { table->EditRecord(&c1); }},
      {11917, true, [&] { table->UpdateRecord(&c1); }}, {11918, false, [&] { table->UpdateRecord(&c1); }},
      {11921, true, [&] { table->DeleteRecord(&c1); }}, {11922, false, [&] { table->DeleteRecord(&c1); }},
  };
  for (const Case& c : cases) {
    // Exactly one end mark is set per case, so each operation is tried once at BOF and once at
    // EOF, and each combination has its own code.
    c1.SetFirstPosition(c.bof);
    c1.SetLastPosition(!c.bof);
    ExpectCode(c.code, c.call);
  }
  Place(c1, id);
  Place(c2, id);
  // c1 still holds the ID of the record that c2 removes here, so its update finds nothing under an
  // ID that used to be good.
  EXPECT_TRUE(table->DeleteRecord(&c2));
  const std::string gone = ExpectCode(11916, [&] { table->UpdateRecord(&c1); });
  EXPECT_NE(gone.find("record does not exist. ID = (" + std::to_string(id.PageNo) + ", 0), SessionID = 1"),
            std::string::npos)
      << gone;
  // The position is restored by hand, since Place reads the record and would fail now that it is
  // gone.
  c1.SetFirstPosition(false);
  c1.SetCurrentRecordID(id);
  ExpectCode(11923, [&] { table->DeleteRecord(&c1); });
  EXPECT_EQ(table->LockCount(), 0u);
}

TEST_F(AdvancedTable, DeleteMakesTheNeighbourCurrent) {
  Create();
  struct Case {
    int32_t records;
    int32_t deleteAt;   // 0-based
    int32_t currentAt;  // -1: BOF
  };
  // Deleting the first or the middle one of three moves to the next record, deleting the last one
  // moves back to the one before it, and deleting the only record leaves the cursor at BOF.
  for (const Case& c : {Case{3, 1, 2}, Case{3, 2, 1}, Case{3, 0, 1}, Case{1, 0, -1}}) {
    // Each case starts from an empty table. The store is emptied directly, not through a record
    // operation, so the change is applied by hand before the next insert.
    table->Store()->Empty(0);
    table->ApplyChanges(table->TableState(), TQLVDBStateType::dbstNone, 0);
    std::vector<TQLVRecordID> ids;
    for (int32_t i = 0; i < c.records; ++i) ids.push_back(Insert(c1, i));
    Place(c1, ids[static_cast<size_t>(c.deleteAt)]);
    EXPECT_TRUE(table->DeleteRecord(&c1));
    if (c.currentAt < 0) {
      EXPECT_TRUE(c1.FirstPosition());
      EXPECT_FALSE(c1.LastPosition());
    } else {
      EXPECT_FALSE(c1.FirstPosition());
      // The page number is enough to tell records apart, because this store keeps one record to a
      // page.
      EXPECT_EQ(c1.CurrentRecordID().PageNo, ids[static_cast<size_t>(c.currentAt)].PageNo)
          << c.records << " records, deleting #" << c.deleteAt;
    }
    EXPECT_EQ(table->Store()->GetRecordCount(), c.records - 1);
  }
}

TEST_F(AdvancedTable, DeletingTheVisibleRecordsEmptiesAtOnceOrOneByOne) {
  Create();
  std::vector<TQLVRecordID> ids;
  for (int32_t i = 0; i < 4; ++i) ids.push_back(Insert(c1, i));
  const uint32_t before = table->TableState();
  // A bitmap that hides record #2: the others go one by one.
  TQLVRecordBitmap bitmap(table);
  bitmap.SetActive(true);
  for (size_t i : {0u, 1u, 3u}) bitmap.ShowRecord(ids[i]);
  c1.SetBitmap(&bitmap);
  table->DeleteVisibleRecords(&c1);
  EXPECT_EQ(IDs(2), std::vector<int32_t>{2});
  EXPECT_EQ(table->Store()->FDeleteCalls, 3);
  EXPECT_EQ(table->FClearAllCalls, 0);
  // Three records went one by one, yet the state moved by 1: the whole call counts as one change.
  EXPECT_EQ(table->TableState(), before + 1);
  EXPECT_TRUE(c1.FirstPosition());
  // More visible than stored: refused before anything changes.
  bitmap.ShowRecord({999, 0});
  bitmap.ShowRecord({998, 0});
  const std::string invalid = ExpectCode(11311, [&] { table->DeleteVisibleRecords(&c1); });
  EXPECT_NE(invalid.find("Invalid record count = 5. Limit is 1"), std::string::npos) << invalid;
  c1.SetBitmap(nullptr);
  // Without a filter the whole table goes in one step.
  Insert(c1, 5);
  // The table holds records 2 and 5 now. The single clear and the unchanged 3 delete calls show
  // that it did not go record by record.
  table->DeleteVisibleRecords(&c1);
  EXPECT_EQ(table->FClearAllCalls, 1);
  EXPECT_EQ(table->Store()->FDeleteCalls, 3);
  EXPECT_TRUE(IDs(2).empty());
  EXPECT_EQ(Pending(), 0);
}

TEST_F(AdvancedTable, AFailedUpdateOfTheVisibleRecordsLeavesTheTableAsBefore) {
  Create();
  for (int32_t i = 0; i < 4; ++i) Insert(c1, i, 10 + i);
  const auto before = Rows(1);
  const uint32_t state = table->TableState();
  TQLVWideStringList names;
  names.Add(u"QTY");
  TQLVVariant fifty;
  fifty.SetAsInteger(50);
  // The failure hits the third of four updates, so two records already have QTY 50 in the cache
  // and must be put back.
  table->Store()->FFailUpdateOnCall = table->Store()->FUpdateCalls + 3;
  ExpectCode(kInjectedFailure, [&] { table->UpdateVisibleRecords(&c1, &names, {&fifty}, true); });
  EXPECT_EQ(Rows(1), before);
  EXPECT_EQ(Rows(2), before);
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(table->TableState(), state);
  // The next write-through does not carry the first two records along.
  Insert(c1, 9, 9);
  EXPECT_EQ(Rows(2).front(), before.front());
  // The failure was tied to one call number that has now passed, so the same update goes through
  // and reaches all five records.
  table->UpdateVisibleRecords(&c1, &names, {&fifty}, true);
  for (const auto& row : Rows(2)) EXPECT_EQ(row.second, 50) << row.first;
  EXPECT_EQ(table->LastTableOperation(), ltoUpdate);
}

TEST_F(AdvancedTable, InsideATransactionOnlyAFailedVisibleUpdateThatChangedRecordsBlocksTheCommit) {
  Create();
  for (int32_t i = 0; i < 3; ++i) Insert(c1, i, i);
  TQLVWideStringList names;
  names.Add(u"QTY");
  TQLVVariant fifty;
  fifty.SetAsInteger(50);
  s1.StartTransaction();
  // Two values for one field name are refused before a record is touched, so the transaction is
  // still good.
  ExpectCode(11448, [&] { table->UpdateVisibleRecords(&c1, &names, {&fifty, &fifty}, true); });
  EXPECT_FALSE(s1.SessionTransaction()->ChangeFailed());
  // The second of three updates fails, so one record has already changed; this is what blocks the
  // commit.
  table->Store()->FFailUpdateOnCall = table->Store()->FUpdateCalls + 2;
  ExpectCode(kInjectedFailure, [&] { table->UpdateVisibleRecords(&c1, &names, {&fifty}, true); });
  EXPECT_TRUE(s1.SessionTransaction()->ChangeFailed());
  ExpectCode(50211, [&] { s1.Commit(false); });
  EXPECT_EQ((Rows(2)), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 1}, {2, 2}}));
}

TEST_F(AdvancedTable, AutoincValuesAreReadAndSetUnderTheTableLock) {
  // This table has an autoinc ID and nothing else, so the test builds it itself and attaches only
  // c1. With a single field, number 3 is out of range, which the 50261 check relies on.
  schematest::AddField(fields, u"ID", aftAutoInc);
  table = &db.NewAdvancedTable(u"T");
  table->CreateTable(nullptr, &fields, &indexes, &constraints);
  Attach(c1);
  const uint32_t before = table->TableState();
  table->SetLastAutoincValue(41, 0, &c1);
  EXPECT_EQ(table->LastAutoincValue(0, &s1), 41);
  EXPECT_EQ(table->TableState(), before + 1);
  EXPECT_EQ(table->LastTableOperation(), ltoSetAutoIncValue);
  ExpectCode(50261, [&] { table->LastAutoincValue(3, &s1); });
  EXPECT_EQ(table->LockCount(), 0u);
}

TEST_F(AdvancedTable, ASessionWithoutTransactionObjectIsRefusedInATransaction) {
  Create();
  // Claims to be in a transaction but is not the kind of session the table can take a transaction
  // object from, so the read is refused and no lock may remain.
  class TForeignSession : public test::TInertSession {
   public:
    using TInertSession::TInertSession;
    bool GetInTransaction() const override { return true; }
  } foreign{3};
  TBitmapCursor c3{&foreign};
  Attach(c3);
  const std::string text = ExpectCode(11909, [&] { table->GetRecordBuffer(&c3, grmNext); });
  EXPECT_NE(text.find("not a local session object, classname = TForeignSession"), std::string::npos) << text;
  EXPECT_EQ(table->LockCount(), 0u);
  // The cursor and its session are locals and are gone before TearDown runs, so it is closed here
  // and removed from the list. It was attached last, which is why pop_back takes the right one.
  table->CloseTable(&c3);
  opened.pop_back();
}

// Eight sessions change one table outside transactions, each its own
// records: every reported success is there, every failure (lock refusals and
// injected failures after pages were written) left nothing, and the index
// agrees with the rows.
TEST_F(AdvancedTable, EightSessionsAtRandomKeepExactlyTheirReportedSuccesses) {
  db.SetLockParams({2000, 0});
  AddTableFields(fields);
  tabletest::AddIndex(indexes, u"BY_ID", {u"ID"});
  table = &db.NewAdvancedTable(u"T");
  table->CreateTable(nullptr, &fields, &indexes, &constraints);
  const TQLVFieldDefs& defs = *table->FieldDefs();
  // Tells the store where QTY lies in a record, so that writing a record with the value kPoison
  // there fails after its pages were written.
  table->Store()->FPoisonOffset = defs.GetDef(kQty)->FMemoryOffset;

  constexpr int32_t kThreads = 8;
  constexpr int32_t kOps = 100;
  std::vector<TQLVMemoryBlock> editBuffers;
  for (int32_t t = 0; t < kThreads; ++t) {
    sessions.push_back(std::make_unique<TTransactionSession>(t + 1, &db));
    cursors.push_back(std::make_unique<TBitmapCursor>(sessions.back().get()));
    Attach(*cursors.back());
    editBuffers.push_back(cursors.back()->AllocateRecordBuffer());
    // A cursor holds two versions of a record during an edit, so each thread gets a second buffer
    // for its own cursor.
    cursors.back()->SetEditRecordBuffer(editBuffers.back().Data());
  }
  // Page number -> (ID, QTY) of each session's committed records.
  std::vector<std::map<int32_t, std::pair<int32_t, int32_t>>> models(kThreads);
  std::vector<int32_t> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TBitmapCursor& cursor = *cursors[static_cast<size_t>(t)];
      auto& model = models[static_cast<size_t>(t)];
      // The fixed seed gives a thread the same random numbers in every run; how the threads
      // interleave still varies.
      std::mt19937 random(static_cast<uint32_t>(t + 1));
      for (int32_t op = 0; op < kOps; ++op) {
        // 0 and 1 insert, 2 updates and 3 deletes. A thread that has no records yet inserts
        // whatever the number is.
        const uint32_t kind = random() % 4;
        // Every fifth value written fails after its pages were written.
        const int32_t qty = random() % 5 == 0 ? advtest::TPagedRecordStore::kPoison : op;
        try {
          if (model.empty() || kind < 2) {
            // IDs cannot clash between threads, as `op` stays below 100: operation 42 of thread 3
            // inserts 3042.
            const int32_t id = t * 1000 + op;
            Fill(cursor, id, qty);
            if (table->InsertRecord(&cursor)) {
              model[cursor.CurrentRecordID().PageNo] = {id, qty};
            } else {
              ++failures[static_cast<size_t>(t)];
            }
            continue;
          }
          auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(random() % model.size()));
          cursor.SetFirstPosition(false);
          cursor.SetLastPosition(false);
          cursor.SetCurrentRecordID({it->first, 0});
          // Not an EQLVException on purpose: the handler below does not count it as a normal
          // failure. It leaves the thread function and ends the program, so a lost record cannot
          // pass as a refusal.
          if (table->GetRecordBuffer(&cursor, grmCurrent) != grrOK) throw std::runtime_error("own record gone");
          if (kind == 2) {
            table->EditRecord(&cursor);
            // The edit buffer keeps the record as it was read, while the current buffer receives
            // the new QTY.
            std::memcpy(cursor.EditRecordBuffer(), cursor.CurrentRecordBuffer(),
                        static_cast<size_t>(cursor.RecordBufferSize()));
            SetRecordFieldData(kQty, defs, &qty, cursor.CurrentRecordBuffer());
            bool updated = false;
            try {
              updated = table->UpdateRecord(&cursor);
            } catch (const EQLVException&) {
              // A failed update leaves the edit open with its U lock on the record. It is
              // cancelled here, and the exception is then passed on so that the outer handler
              // counts the failure.
              table->CancelRecord(&cursor, false);
              throw;
            }
            // The model follows the table only after a reported success, so a failed update must
            // leave the old QTY in the table to match.
            if (updated) it->second.second = qty;
          } else if (table->DeleteRecord(&cursor)) {
            model.erase(it);
          }
        } catch (const EQLVException&) { ++failures[static_cast<size_t>(t)]; }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::map<int32_t, std::pair<int32_t, int32_t>> expected;
  int32_t failed = 0;
  for (int32_t t = 0; t < kThreads; ++t) {
    expected.insert(models[static_cast<size_t>(t)].begin(), models[static_cast<size_t>(t)].end());
    failed += failures[static_cast<size_t>(t)];
  }
  // Makes sure that the run really met failures; without any, the comparison below would prove
  // little.
  EXPECT_GT(failed, 0);
  std::vector<std::pair<int32_t, int32_t>> rows;
  for (const auto& [pageNo, row] : expected) rows.push_back(row);
  // The map lists the records by page number, so the store's order for session 0, which none of
  // the threads uses, has to be the same.
  EXPECT_EQ(Rows(0), rows);
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(table->LockCount(), 0u);

  // The index lists the same records, in ID order.
  std::vector<int32_t> byIndex;
  std::vector<uint8_t> buffer(static_cast<size_t>(table->GetRecordBufferSize()));
  TQLVNavigationInfo nav;
  nav.SessionID = 0;
  nav.IndexID = table->IndexDefs()->GetIndexDef(0)->ObjectID();
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = buffer.data();
  for (;;) {
    table->NavigateRecord(0, nav);
    if (nav.GetRecordResult != grrOK) break;
    nav.FirstPosition = false;
    const auto found = expected.find(nav.RecordID.PageNo);
    // Each index entry must lead to a record that the sessions reported as present. An entry left
    // by a failed insert or by a delete stops the test here.
    ASSERT_NE(found, expected.end()) << "index entry of a record that is not there: " << nav.RecordID.PageNo;
    byIndex.push_back(found->second.first);
  }
  std::vector<int32_t> ids;
  for (const auto& row : rows) ids.push_back(row.first);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(byIndex, ids);
  for (size_t t = 0; t < editBuffers.size(); ++t) {
    // The cursors live on until TearDown closes them, so they must let go of the edit buffers
    // before these are released.
    cursors[t]->SetEditRecordBuffer(nullptr);
    editBuffers[t].Release();
  }
}

}  // namespace
}  // namespace qlv
