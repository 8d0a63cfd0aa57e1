// The memory table object: creation, the table locks of open and close,
// delete and empty with their BLOB blocks, stream save and load through
// the table, and record numbers against slots.
#include "engine/tables/QLVMemoryTableData.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/schema/QLVConstraintDef.h"
#include "engine/storage/QLVMemoryPageManager.h"
#include "engine/tables/QLVLocalCursor.h"
#include "tables/LocalCursorTestSupport.h"
#include "tables/MemoryDatabaseTestSupport.h"

namespace qlv::tabletest {
namespace {

// These tests drive one in-memory table through its public calls and check both the resulting
// state and the error code of each refused call. A test usually builds table T with Make, adds
// rows straight to its store, and then works through cursors that belong to one of three sessions.
// Table locks are held per session, so two cursors conflict or coexist depending on the session
// each was made for. The lock manager runs on the fixture's counter instead of real time, so a
// refused lock costs no real waiting. The later tests use bound cursors to build, search and drop
// an index over existing rows.
class MemoryTableTest : public ::testing::Test {
 protected:
  MemoryTableTest() {
    // A refused lock answers after the budget of a clock that moves only
    // when the lock manager sleeps.
    db.SetLockParams({20, 1});
  }
  // The two lambdas keep a pointer to the fixture, so the lock manager reads and advances the
  // ticks of this one test. A sleep of 0 ms still counts as one tick; otherwise a wait loop that
  // sleeps for zero would see the clock stand still and would not use up its budget.
  TQLVMemoryTableData& Make(bool withBLOB = false) {
    TQLVMemoryTableData& table = MakeMemoryTable(db, u"T", withBLOB);
    table.LockManager()->SetTickSource([this] { return ticks; });
    table.LockManager()->SetSleeper([this](uint32_t ms) { ticks += ms == 0 ? 1 : ms; });
    return table;
  }
  // The cursor is only named and given its mode here. No lock is taken until the test passes it to
  // OpenTable, and the caller owns it and has to keep it alive while the table has it open.
  std::unique_ptr<TTestCursor> Cursor(TInertSession& session, bool exclusive = false) {
    auto cursor = std::make_unique<TTestCursor>(&session);
    cursor->SetTableName(u"T");
    cursor->SetExclusive(exclusive);
    return cursor;
  }

  // Declared before db on purpose: members are destroyed in reverse order, so the counter outlives
  // the database whose lock managers call back into it.
  uint32_t ticks = 1000;
  TQLVMemoryDatabaseData db{nullptr};
  TInertSession s1{1}, s2{2}, s3{3};
};

TEST_F(MemoryTableTest, CreateTable) {
  // The 5 given here comes back below as AllocRecordsBy of the record store, which exists only
  // once CreateTable has run.
  TQLVMemoryTableData* table = db.CreateMemoryTable(u"T", 5);
  EXPECT_TRUE(table->InMemory());
  EXPECT_FALSE(table->Temporary());
  EXPECT_NE(dynamic_cast<TQLVMemoryPageManager*>(table->GetPageManager()), nullptr);
  EXPECT_NE(table->LockManager(), nullptr);
  TQLVFieldDefs none;
  // Missing field definitions and an empty list of them are separate refusals with codes of their
  // own. Both leave the object usable, since the same table is created successfully afterwards.
  ExpectCode(12401, [&] { table->CreateTable(nullptr, nullptr, nullptr, nullptr); });
  EXPECT_NE(ExpectCode(11989, [&] { table->CreateTable(nullptr, &none, nullptr, nullptr); })
                .find("Error creating table - no fields were specified"),
            std::string::npos);

  TQLVFieldDefs fields;
  AddTableFields(fields);
  TTestCursor cursor(&s1);
  cursor.SetTableName(u"T");
  cursor.SetComment(u"made here");
  // The table takes its comment from the cursor that creates it, which is why the cursor's comment
  // is set first.
  table->CreateTable(&cursor, &fields, nullptr, nullptr);
  EXPECT_EQ(table->Comment(), u"made here");
  EXPECT_GT(table->CreationDate(), 40000);
  ASSERT_NE(table->MemoryRecordManager(), nullptr);
  EXPECT_EQ(table->MemoryRecordManager()->AllocRecordsBy(), 5);
  EXPECT_EQ(table->MemoryRecordManager()->RecordBufferSize(), table->GetRecordBufferSize());
}

// Open takes IS (X for an exclusive cursor) for the cursor's session; close
// gives it back, so the other sessions' refusals end with it.
TEST_F(MemoryTableTest, OpenAndCloseTakeTableLocks) {
  TQLVMemoryTableData& table = Make();
  auto exclusive = Cursor(s1, true);
  table.OpenTable(exclusive.get());
  EXPECT_TRUE(table.IsTableOpenedFlag());
  EXPECT_TRUE(exclusive->IsOpen());

  auto shared = Cursor(s2);
  // Session 1 holds X, so even the weak IS request of session 2 is refused once the fake clock has
  // used up the lock budget.
  EXPECT_NE(ExpectCode(11913, [&] { table.OpenTable(shared.get()); })
                .find("Error - cannot lock table in 'IS' mode, table name = 'T', SessionID = 2"),
            std::string::npos);
  // A refused open must leave nothing behind: the cursor stays closed, and the list still holds
  // just the exclusive cursor.
  EXPECT_FALSE(shared->IsOpen());
  EXPECT_EQ(table.CursorList().size(), 1u);

  table.CloseTable(exclusive.get());
  EXPECT_FALSE(table.IsTableOpenedFlag());
  table.OpenTable(shared.get());
  EXPECT_TRUE(table.IsTableOpenedFlag());
  // The opposite order of the first refusal: an IS lock held by session 2 keeps session 3 from
  // getting X.
  auto second = Cursor(s3, true);
  EXPECT_NE(ExpectCode(11912, [&] { table.OpenTable(second.get()); }).find("in 'X' mode"), std::string::npos);
  // A second cursor of session 2 shares the table with the first. Closing one of them must not
  // clear the opened flag or give up the session's hold for the other.
  auto sameSession = Cursor(s2);
  table.OpenTable(sameSession.get());
  table.CloseTable(shared.get());
  EXPECT_TRUE(table.IsTableOpenedFlag()) << "a cursor is still open";
  table.CloseTable(sameSession.get());
  EXPECT_FALSE(table.IsTableOpenedFlag());
  // The cursor refused earlier is used again. It gets X now because both cursors of session 2 are
  // closed, so the earlier refusal left no trace in it.
  table.OpenTable(second.get());
  table.CloseTable(second.get());
}

TEST_F(MemoryTableTest, StreamOperationsOfTheTable) {
  TQLVMemoryTableData& table = Make();
  table.SetComment(u"kept");
  AddRow(table, 1, "a");
  AddRow(table, 2, "b");
  auto cursor = Cursor(s1);
  table.OpenTable(cursor.get());
  TQLVMemoryStream stream;
  // With false as the last argument the save is refused while any cursor has the table open. The
  // same save with true goes through below.
  EXPECT_NE(ExpectCode(10153, [&] { table.SaveTableToStream(stream, acaNone, 1, 0, false); })
                .find("Cannot save table 'T'. Table is open by another dataset"),
            std::string::npos);
  table.SaveTableToStream(stream, acaZLIB, 1, 0, true);
  stream.SetPosition(0);
  // Loading is refused while the table is open, even for the very cursor that opened it.
  ExpectCode(10152, [&] { table.LoadTableFromStream(cursor.get(), stream); });
  table.CloseTable(cursor.get());

  TQLVMemoryDatabaseData other(nullptr);
  TQLVMemoryTableData* loaded = other.CreateMemoryTable(u"T", 3);
  ExpectCode(11607, [&] { loaded->LoadTableFromStream(nullptr, stream); });
  TTestCursor loader(&s1);
  loader.SetTableName(u"T");
  // Rewinding again makes the load independent of how far the refused calls may have read.
  stream.SetPosition(0);
  loaded->LoadTableFromStream(&loader, stream);
  // The comment set on the source table travels in the stream and arrives in the cursor that loads
  // it.
  EXPECT_EQ(loader.Comment(), u"kept");
  EXPECT_EQ(loaded->LoadedRecordCount(), 2);
  EXPECT_EQ(RowIDs(*loaded), (std::vector<int32_t>{1, 2}));
  // The load has to consume exactly what the save wrote; a difference in either side's layout
  // would leave the position short of the end.
  EXPECT_EQ(stream.Position(), stream.Size());

  // Loading again over the loaded table replaces its records.
  stream.SetPosition(0);
  loaded->LoadTableFromStream(&loader, stream);
  EXPECT_EQ(RowIDs(*loaded), (std::vector<int32_t>{1, 2}));
}

// Delete needs the table exclusively for the session; it releases the
// records' BLOB blocks and, failed or not, leaves no X lock behind.
TEST_F(MemoryTableTest, DeleteTableTakesTheTableExclusively) {
  // The block counter belongs to a shared instance and may already count blocks from elsewhere, so
  // the test compares against this starting value instead of zero.
  const int64_t blocksBefore = TQLVBLOBBlocks::Instance().LiveCount();
  TQLVMemoryTableData& table = Make(true);
  const std::string doc = "blob";
  AddRow(table, 1, "a", &doc);
  AddRow(table, 2, "b", &doc);
  EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), blocksBefore + 2);

  ExpectCode(11885, [&] { table.DeleteTable(nullptr, true, false); });
  auto reader = Cursor(s2);
  table.OpenTable(reader.get());
  // The reader of session 2 holds IS, so session 1 cannot get the table exclusively.
  EXPECT_NE(ExpectCode(11893, [&] { table.DeleteTable(&s1, true, false); })
                .find("Error - table 'T' is not opened in exclusive mode"),
            std::string::npos);
  table.CloseTable(reader.get());
  // The open check of the table object refuses after the X lock was taken.
  auto own = Cursor(s1);
  // Here the open cursor belongs to the deleting session itself, so its IS lock does not stand in
  // the way of X and the refusal comes from a later check with another code.
  table.OpenTable(own.get());
  ExpectCode(20017, [&] { table.DeleteTable(&s1, true, false); });
  table.CloseTable(own.get());
  // Session 2 does the probing because a lock left over by session 1 would block it, while session
  // 1 itself might not notice its own lock.
  EXPECT_TRUE(table.TryToLockTableX(s2.SessionID())) << "the refused delete left no X lock";
  table.TryToUnlockTableX(s2.SessionID());

  table.DeleteTable(&s1, true, false);
  // The record manager is still there after the delete and answers with zero records.
  EXPECT_EQ(table.MemoryRecordManager()->GetRecordCount(), 0);
  EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), blocksBefore);
  EXPECT_TRUE(table.TryToLockTableX(s2.SessionID()));
  table.TryToUnlockTableX(s2.SessionID());
}

TEST_F(MemoryTableTest, EmptyTableReleasesBLOBBlocks) {
  const int64_t blocksBefore = TQLVBLOBBlocks::Instance().LiveCount();
  TQLVMemoryTableData& table = Make(true);
  const std::string doc = "blob";
  AddRow(table, 1, "a", &doc);
  // A row without a BLOB is mixed in, so releasing blocks has to cope with an empty BLOB field.
  AddRow(table, 2, "b");
  const uint32_t stateBefore = table.TableState();
  TTestCursor cursor(&s1);
  table.EmptyTable(&cursor, false);
  EXPECT_EQ(table.MemoryRecordManager()->GetRecordCount(), 0);
  EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), blocksBefore);
  // A changed table state is how the emptying shows to whoever remembered the earlier value.
  EXPECT_NE(table.TableState(), stateBefore);
  EXPECT_EQ(table.GetLastTableOperation(), ltoEmptyTable);
  AddRow(table, 3, "c");
  EXPECT_EQ(table.MemoryRecordManager()->FirstRecordID(), 0) << "an emptied store starts at slot 0";
}

TEST_F(MemoryTableTest, EmptyTableRefusedForDeleteActionsOfForeignKeys) {
  TQLVMemoryTableData* table = db.CreateMemoryTable(u"P", 4);
  TQLVFieldDefs fields;
  AddTableFields(fields);
  TQLVConstraintDefs constraints;
  TQLVConstraintDefForeignKeyAction* action = constraints.AddFKAction();
  action->SetName(u"FK_CHILD");
  action->FReferencedTableName = u"CHILD";
  // The cascade makes this a delete action on table P, referenced from CHILD. Emptying P would
  // bypass that action, so it is refused.
  action->FDeleteAction = cfkaCascade;
  table->CreateTable(nullptr, &fields, nullptr, &constraints);
  TTestCursor cursor(&s1);
  EXPECT_NE(ExpectCode(11494, [&] { table->EmptyTable(&cursor, false); })
                .find("Cannot empty table 'P' - foreign key(s) with delete action referencing this table exists"),
            std::string::npos);
  // The second argument set to true lets the same call through despite the foreign key; an
  // exception here would fail the test.
  table->EmptyTable(&cursor, true);
}

// Record numbers and slots agree with a model under random deletions; a
// table without a store raises.
TEST_F(MemoryTableTest, RecordNumbersFollowTheSlots) {
  TQLVMemoryTableData& table = Make();
  std::vector<int32_t> live;
  for (int32_t i = 0; i < 300; ++i) {
    AddRow(table, i, "r");
    // On a fresh store the rows fill the slots in order, so row i lies in slot i and the model can
    // hold plain slot numbers.
    live.push_back(i);
  }
  // A fixed seed gives the same deletions on every run.
  std::mt19937 random(29);
  for (int round = 0; round < 120; ++round) {
    const size_t at = random() % live.size();
    TQLVRecordID id{live[at], 0};
    ASSERT_TRUE(table.MemoryRecordManager()->DeleteRecord(id, 1));
    // The model drops the same entry, so live stays in ascending slot order and live[n] is the
    // slot of record number n + 1. If slot 0 goes first, record number 1 means slot 1.
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
  }
  TTestCursor cursor(&s1);
  for (size_t n = 0; n < live.size(); n += 7) {
    table.InternalSetRecNo(&cursor, static_cast<int64_t>(n) + 1);
    EXPECT_EQ(cursor.CurrentRecordID().PageNo, live[n]) << n;
    EXPECT_EQ(table.InternalGetRecNo(&cursor), static_cast<int64_t>(n) + 1);
  }
  cursor.SetCurrentRecordID({live.back(), 0});
  // After 120 deletions 180 rows remain, so this asks for record number 185.
  table.InternalSetRecNo(&cursor, static_cast<int64_t>(live.size()) + 5);
  EXPECT_EQ(cursor.CurrentRecordID().PageNo, live.back()) << "a number past the end leaves the cursor";

  // CreateTable is not called for this one, so it has no record store to count in.
  TQLVMemoryTableData* bare = db.CreateMemoryTable(u"BARE", 4);
  ExpectCode(10074, [&] { bare->InternalSetRecNo(&cursor, 1); });
  ExpectCode(10033, [&] { bare->InternalGetRecNo(&cursor); });
}

// An index added over existing rows (built through a cursor of its own
// while the table's Main and CursorList locks are held) finds every row,
// and a dropped one is gone; both leave the table usable.
TEST_F(MemoryTableTest, IndexesAddedOverRowsAndDropped) {
  TQLVMemoryTableData& table = Make();
  // 37 and 300 share no factor, so every ID from 0 to 299 appears once, but out of order: 0, 37,
  // 74 and so on. The index has to sort them itself.
  for (int32_t i = 0; i < 300; ++i) AddRow(table, (i * 37) % 300, "r");
  cursortest::TBoundCursor cursor(&s1, &db);
  cursor.SetInMemory(true);
  cursor.SetTableName(u"T");
  cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  ASSERT_TRUE(cursor.IsOpen());
  TQLVIndexDefs defs;
  TQLVIndexDef* index = AddIndex(defs, u"BY_ID", {u"ID"}, false, true);
  cursor.AddIndex(index);
  ASSERT_NE(cursor.GetIndexDefs()->GetIndexDefByName(u"BY_ID"), nullptr);
  EXPECT_EQ(table.IndexDefs()->Count(), 1);

  // Selecting the index is what makes the following FindKey calls search by ID.
  cursor.SetIndexName(u"BY_ID");
  TQLVMemoryBlock key = cursor.AllocateRecordBuffer();
  TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
  cursor.SetCurrentRecordBuffer(buffer.Data());
  // The key is a whole record buffer. It is initialised first, then only ID is filled in, and a
  // key field count of 1 limits the comparison to that field.
  cursor.InternalInitRecord(key.Data(), true);
  cursor.SetKeyBuffer(key.Data());
  cursor.SetKeyFieldCount(1);
  for (int32_t id : {0, 1, 150, 299}) {
    SetRecordFieldData(kID, *cursor.FieldDefs(), &id, key.Data());
    ASSERT_TRUE(cursor.FindKey(scEqual)) << id;
    // FindKey only places the cursor; this read copies the found row into buffer, where its ID can
    // be compared.
    ASSERT_EQ(cursor.GetRecordBuffer(grmCurrent), grrOK);
    int32_t found = -1;
    GetRecordFieldData(kID, *cursor.FieldDefs(), &found, buffer.Data());
    EXPECT_EQ(found, id);
  }
  // One above the largest ID, so the search runs off the upper end of the index.
  const int32_t missing = 300;
  SetRecordFieldData(kID, *cursor.FieldDefs(), &missing, key.Data());
  EXPECT_FALSE(cursor.FindKey(scEqual));
  // The cursor holds bare pointers to both buffers, so they are detached before the memory is
  // freed.
  cursor.SetKeyBuffer(nullptr);
  cursor.SetCurrentRecordBuffer(nullptr);
  cursor.FreeRecordBuffer(key);
  cursor.FreeRecordBuffer(buffer);

  cursor.DeleteIndex(u"BY_ID");
  EXPECT_EQ(table.IndexDefs()->Count(), 0);
  // Dropping the index must leave the rows alone.
  EXPECT_EQ(cursor.GetRecordCount(), 300);
  cursor.CloseTable();
  EXPECT_FALSE(table.IsTableOpenedFlag());
}

// Deleting most keys frees index pages in the middle of the page store; the
// pages still in use above their count are live links, not damage.
TEST_F(MemoryTableTest, IndexPagesAboveTheInUseCountAfterDeletes) {
  TQLVMemoryTableData& table = Make();
  for (int32_t i = 0; i < 6000; ++i) AddRow(table, i, "r");
  cursortest::TBoundCursor cursor(&s1, &db);
  cursor.SetInMemory(true);
  cursor.SetTableName(u"T");
  cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TQLVIndexDefs defs;
  cursor.AddIndex(AddIndex(defs, u"BY_ID", {u"ID"}, false, true));
  cursor.SetIndexName(u"BY_ID");
  TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
  TQLVMemoryBlock key = cursor.AllocateRecordBuffer();
  cursor.SetCurrentRecordBuffer(buffer.Data());
  cursor.InternalInitRecord(key.Data(), true);
  cursor.SetKeyBuffer(key.Data());
  cursor.SetKeyFieldCount(1);
  // Keys are removed from the low end upwards, each found through the index and read first so that
  // InternalDelete works on the current record. Whole index pages run empty this way while those
  // of the highest keys stay in use.
  for (int32_t id = 0; id < 5000; ++id) {
    SetRecordFieldData(kID, *cursor.FieldDefs(), &id, key.Data());
    ASSERT_TRUE(cursor.FindKey(scEqual)) << id;
    ASSERT_EQ(cursor.GetRecordBuffer(grmCurrent), grrOK);
    cursor.InternalDelete();
    ASSERT_EQ(cursor.ErrorCode(), 0) << id;
  }
  const TQLVMemoryPageManager& pages = *static_cast<TQLVMemoryPageManager*>(table.GetPageManager());
  // The number of pages in use falls below the highest page number given out, so a page number
  // above the count is no proof of a bad link.
  EXPECT_LT(const_cast<TQLVMemoryPageManager&>(pages).GetPageCount(), pages.GetLastAllocatedPageNo())
      << "freed pages left holes below a live one";
  // Every seventh of the 1000 surviving keys is looked up, which leads the search across the
  // remaining pages, including those with high numbers.
  for (int32_t id = 5000; id < 6000; id += 7) {
    SetRecordFieldData(kID, *cursor.FieldDefs(), &id, key.Data());
    ASSERT_TRUE(cursor.FindKey(scEqual)) << id;
  }
  EXPECT_EQ(cursor.GetRecordCount(), 1000);
  cursor.SetKeyBuffer(nullptr);
  cursor.SetCurrentRecordBuffer(nullptr);
  cursor.FreeRecordBuffer(key);
  cursor.FreeRecordBuffer(buffer);
  cursor.CloseTable();
}

}  // namespace
}  // namespace qlv::tabletest
