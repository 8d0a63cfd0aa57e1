/*
 * Runs eight local sessions on eight threads against one shared in-memory table and checks that
 * the table ends up holding exactly what the sessions believe they committed. Each worker drives
 * its own session and cursor, mirrors its accepted changes in a map and takes refusals as normal.
 * Once the threads are joined, the maps are merged into one expected state, the workers are
 * destroyed, and a fresh cursor and both indexes are compared with it. The owner session connects
 * first, creates the table and goes last, just before the database object is deleted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVMemoryTableData.h"
#include "tables/LocalCursorTestSupport.h"
#include "tables/TableCoreTestSupport.h"

namespace qlv {
namespace {

using tabletest::kID;
using tabletest::kName;
using tabletest::kQty;

constexpr int32_t kSessions = 8;
constexpr int32_t kRoundsPerSession = 60;
// Worker n takes its IDs from n * 100000 upwards, so two workers cannot insert the same key. 60
// rounds of at most 4 steps use up no more than 240 IDs, far less than a block.
constexpr int32_t kIDsPerSession = 100000;

struct TModelRow {
  // Taken at the insert and not refreshed by an update; later updates and deletes find the row
  // through it, so they rely on the row staying where it is.
  TQLVRecordID RecordID;
  int32_t Qty = 0;
};
using TRows = std::map<int32_t, TModelRow>;

// One session on its own thread: random inserts, updates and deletes of its
// own rows, alone or in transactions that commit or roll back. It keeps
// what it believes is stored; a refused change (the table is shared, so
// locks are refused now and then) changes nothing, and a refusal inside a
// transaction rolls it back.
class TWorker {
 public:
  TWorker(int32_t number, std::unique_ptr<TQLVLocalSession> session, bool withTransactions)
      : FNumber(number),
        FSession(std::move(session)),
        FRandom(static_cast<uint32_t>(1000 + number)),
        FWithTransactions(withTransactions) {}
  // Both buffers are detached before the record buffer is freed, and the cursor goes before the
  // session that made it.
  ~TWorker() {
    if (FCursor != nullptr) {
      FCursor->SetCurrentRecordBuffer(nullptr);
      FCursor->SetEditRecordBuffer(nullptr);
      FCursor->FreeRecordBuffer(FBuffer);
    }
    FCursor.reset();
    FSession.reset();
  }

  // Thread body. An engine error that escapes a round ends the worker and is kept as text for the
  // main thread, because an exception leaving a thread function would end the whole process.
  void Run() {
    try {
      FSession->SetConnected(true);
      FCursor.reset(static_cast<TQLVLocalCursor*>(FSession->CreateCursor(u"S", false)));
      FCursor->SetInMemory(true);
      FCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      FBuffer = FCursor->AllocateRecordBuffer();
      FOld.assign(static_cast<size_t>(FCursor->RecordBufferSize()), 0);
      FCursor->SetCurrentRecordBuffer(FBuffer.Data());
      for (int32_t round = 0; round < kRoundsPerSession; ++round) Round();
    } catch (const EQLVException& e) {
      FFailure = e.Message();
    }
  }

  const TRows& Committed() const { return FCommitted; }
  const std::string& Failure() const { return FFailure; }
  int32_t Changes() const { return FChanges; }

 private:
  // Makes one to four changes on a copy of the model. Without a transaction each accepted change
  // counts at once, so FCommitted follows step by step. Inside one, FCommitted is replaced only
  // after Commit has returned; a refusal, or one draw in three, rolls back and drops the copy.
  void Round() {
    const bool transaction = FWithTransactions && FRandom() % 2 == 0;
    TRows rows = FCommitted;
    if (transaction) {
      try {
        FSession->StartTransaction();
      } catch (const EQLVException&) {
        return;
      }
    }
    const int32_t steps = 1 + static_cast<int32_t>(FRandom() % 4);
    bool refused = false;
    for (int32_t s = 0; s < steps && !refused; ++s) {
      refused = !Step(rows);
      if (!transaction && !refused) FCommitted = rows;
    }
    if (!transaction) return;
    if (refused || FRandom() % 3 == 0) {
      FSession->Rollback();
      return;
    }
    try {
      FSession->Commit(false);
      FCommitted = rows;
    } catch (const EQLVException&) {
      // A failed commit has rolled back.
      if (FSession->GetInTransaction()) FSession->Rollback();
    }
  }

  // One change to `rows`; false when the engine refused it.
  bool Step(TRows& rows) {
    // 0 inserts, 1 updates, 2 deletes. With no rows left every choice becomes an insert, which
    // also keeps the modulo by rows.size() below from dividing by zero.
    const uint32_t choice = FRandom() % 3;
    if (rows.empty() || choice == 0) {
      // The number is used up even when the post is refused or the transaction rolled back, so no
      // ID is offered twice.
      const int32_t id = FNumber * kIDsPerSession + FNextID++;
      const int32_t qty = static_cast<int32_t>(FRandom() % 50);
      Fill(id, qty);
      FCursor->InternalPost(true);
      if (FCursor->ErrorCode() != 0) return false;
      rows[id] = {FCursor->CurrentRecordID(), qty};
      ++FChanges;
      return true;
    }
    auto it = rows.begin();
    std::advance(it, static_cast<long>(FRandom() % rows.size()));
    const int32_t id = it->first;
    // The row is rebuilt from the model instead of being read from the table. The bookmark then
    // tells the engine which stored record is meant.
    Fill(id, it->second.Qty);
    PutBookmark(it->second.RecordID);
    if (choice == 1) {
      // The old state must be copied before the new quantity goes into FBuffer, since the update
      // works with both.
      std::copy(FBuffer.Data(), FBuffer.Data() + FOld.size(), FOld.begin());
      FCursor->SetEditRecordBuffer(FOld.data());
      try {
        FCursor->InternalEdit();
      } catch (const EQLVException&) {
        FCursor->SetEditRecordBuffer(nullptr);
        return false;
      }
      const int32_t qty = static_cast<int32_t>(FRandom() % 50);
      SetRecordFieldData(kQty, *FCursor->FieldDefs(), &qty, FBuffer.Data());
      FCursor->InternalPost(false);
      FCursor->SetEditRecordBuffer(nullptr);
      if (FCursor->ErrorCode() != 0) {
        // InternalEdit succeeded, so after a failed post the edit still has to be ended.
        FCursor->InternalCancel(false);
        return false;
      }
      it->second.Qty = qty;
    } else {
      FCursor->InternalDelete();
      if (FCursor->ErrorCode() != 0) return false;
      rows.erase(it);
    }
    ++FChanges;
    return true;
  }

  void Fill(int32_t id, int32_t qty) {
    uint8_t* buffer = FBuffer.Data();
    FCursor->InternalInitRecord(buffer, true);
    const std::string name = "s" + std::to_string(FNumber) + "-" + std::to_string(id);
    SetRecordFieldData(kID, *FCursor->FieldDefs(), &id, buffer);
    SetRecordFieldData(kName, *FCursor->FieldDefs(), name.c_str(), buffer);
    SetRecordFieldData(kQty, *FCursor->FieldDefs(), &qty, buffer);
  }
  void PutBookmark(const TQLVRecordID& recordID) {
    uint8_t* bookmark = FBuffer.Data() + FCursor->BookmarkOffset();
    EncodeFixed<int32_t>(bookmark, recordID.PageNo);
    EncodeFixed<uint16_t>(bookmark + 4, recordID.PageItemNo);
  }

  int32_t FNumber;
  std::unique_ptr<TQLVLocalSession> FSession;
  std::unique_ptr<TQLVLocalCursor> FCursor;
  TQLVMemoryBlock FBuffer;
  std::vector<uint8_t> FOld;
  std::mt19937 FRandom;
  int32_t FNextID = 0;
  int32_t FChanges = 0;
  bool FWithTransactions;
  // Written by the worker's own thread and read by the main thread only after the join, so it
  // needs no lock.
  TRows FCommitted;
  std::string FFailure;
};

// Every session names the same in-memory database, which is how they come to share one table.
std::unique_ptr<TQLVLocalSession> StressSession() {
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetInMemory(true);
  session->SetDatabaseName("STRESS");
  session->SetDatabaseFileName("STRESS");
  return session;
}

int32_t IndexIDOf(TQLVTableData& table, std::u16string_view name) {
  return table.IndexDefs()->GetIndexDefByName(name)->ObjectID();
}

void RunEightSessions(bool withTransactions) {
  auto owner = StressSession();
  owner->SetConnected(true);
  auto* db = dynamic_cast<TQLVMemoryDatabaseData*>(owner->DatabaseData());
  ASSERT_NE(db, nullptr);
  // A small lock budget: refusals come quickly and are part of the test.
  db->SetLockParams(TQLVLockParams{20, 1});
  {
    TQLVFieldDefs fields;
    tabletest::AddTableFields(fields);
    TQLVIndexDefs indexes;
    tabletest::AddIndex(indexes, u"PK", {u"ID"}, true);
    tabletest::AddIndex(indexes, u"BYQTY", {u"QTY"});
    std::unique_ptr<TQLVCursor> creator(owner->CreateCursor(u"S", false));
    creator->SetInMemory(true);
    creator->CreateTable(&fields, &indexes, nullptr);
  }

  std::vector<std::unique_ptr<TWorker>> workers;
  for (int32_t i = 0; i < kSessions; ++i) {
    workers.push_back(std::make_unique<TWorker>(i, StressSession(), withTransactions));
  }
  std::vector<std::thread> threads;
  // Each thread refers to its element of `workers`, so the vector must not change until all
  // threads are joined.
  for (auto& worker : workers) threads.emplace_back([&worker] { worker->Run(); });
  for (std::thread& t : threads) t.join();

  std::map<int32_t, int32_t> expected;
  int32_t changes = 0;
  for (auto& worker : workers) {
    EXPECT_EQ(worker->Failure(), "");
    changes += worker->Changes();
    // The ID blocks do not overlap, so no worker's rows overwrite those of another.
    for (const auto& [id, row] : worker->Committed()) expected[id] = row.Qty;
  }
  // At least 121 accepted steps are needed (8 * 60 / 4 = 120), rolled-back ones included.
  // Otherwise nearly everything could be refused and the comparisons would pass on an almost empty
  // table.
  EXPECT_GT(changes, kSessions * kRoundsPerSession / 4) << "the sessions hardly got through";
  workers.clear();

  // Every committed change is there and nothing else: read by physical
  // order and by both indexes.
  TQLVTableData* table = db->FindTableData(*std::unique_ptr<TQLVCursor>(owner->CreateCursor(u"S", false)));
  ASSERT_NE(table, nullptr);
  std::unique_ptr<TQLVCursor> reader(owner->CreateCursor(u"S", false));
  reader->SetInMemory(true);
  reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TQLVMemoryBlock buffer = reader->AllocateRecordBuffer();
  reader->SetCurrentRecordBuffer(buffer.Data());
  std::map<int32_t, int32_t> stored;
  reader->InternalFirst();
  while (reader->GetRecordBuffer(grmNext) == grrOK) {
    int32_t id = 0;
    int32_t qty = 0;
    GetRecordFieldData(kID, *reader->FieldDefs(), &id, buffer.Data());
    GetRecordFieldData(kQty, *reader->FieldDefs(), &qty, buffer.Data());
    EXPECT_TRUE(stored.emplace(id, qty).second) << "row " << id << " twice";
  }
  EXPECT_EQ(stored, expected);

  const int32_t sessionID = owner->SessionID();
  std::vector<int32_t> keysInOrder;
  // The map runs in ascending ID order, which is the order the PK index has to give.
  for (const auto& [id, qty] : expected) keysInOrder.push_back(id);
  EXPECT_EQ(cursortest::IndexOrder(*table, IndexIDOf(*table, u"PK"), sessionID, kID), keysInOrder);
  const int32_t byQtyID = IndexIDOf(*table, u"BYQTY");
  // Rows with equal quantities may stand in any order within BYQTY, so only the quantities are
  // checked for order; the IDs are sorted before they are compared.
  const std::vector<int32_t> qtys = cursortest::IndexOrder(*table, byQtyID, sessionID, kQty);
  EXPECT_TRUE(std::is_sorted(qtys.begin(), qtys.end()));
  std::vector<int32_t> byQty = cursortest::IndexOrder(*table, byQtyID, sessionID, kID);
  std::sort(byQty.begin(), byQty.end());
  EXPECT_EQ(byQty, keysInOrder);

  reader->SetCurrentRecordBuffer(nullptr);
  reader->FreeRecordBuffer(buffer);
  reader.reset();
  owner.reset();
  // Only after the last session is gone may the database object be deleted; the next test then
  // starts with a new STRESS.
  delete FindDatabaseData(true, false, "STRESS", u"");
}

TEST(LocalCursorStress, EightSessionsKeepEveryChangeAndIndexesAgreeWithRows) { RunEightSessions(false); }

// Rolled-back transactions leave nothing of their inserts, updates and
// deletes in the rows or in either index.
TEST(LocalCursorStress, EightSessionsInTransactionsKeepOnlyCommittedChanges) { RunEightSessions(true); }

}  // namespace
}  // namespace qlv
