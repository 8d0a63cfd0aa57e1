#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVMemoryRecordManager.h"
#include "engine/tables/QLVMemoryTableData.h"
#include "support/SchemaTestSupport.h"
#include "tables/LocalCursorTestSupport.h"
#include "tables/TableCoreTestSupport.h"

namespace qlv {
namespace {

using tabletest::kID;
using tabletest::kName;
using tabletest::kQty;
constexpr int32_t kUndoNote = 3;

// Everything a rollback must bring back: the rows in storage order with
// their slots, record numbers and BLOB values, both index walks, the
// store's ends and the live BLOB blocks.
struct TTableImage {
  std::vector<std::tuple<int32_t, int64_t, int32_t, int32_t, std::string>> Rows;  // slot, recno, id, qty, note
  std::vector<int32_t> ByID;
  std::vector<int32_t> ByQty;
  int64_t Count = 0;
  int32_t First = 0;
  int32_t Last = 0;
  int64_t LiveBLOBs = 0;
  bool operator==(const TTableImage&) const = default;
};

void PrintTo(const TTableImage& image, std::ostream* os) {
  *os << "count " << image.Count << " first " << image.First << " last " << image.Last << " blobs "
      << image.LiveBLOBs << " rows";
  for (const auto& [slot, recNo, id, qty, note] : image.Rows) {
    *os << " [" << slot << "#" << recNo << " " << id << "," << qty << ",'" << note << "']";
  }
  *os << " by id";
  for (int32_t id : image.ByID) *os << " " << id;
  *os << " by qty";
  for (int32_t qty : image.ByQty) *os << " " << qty;
}

class MemoryRecordUndoTest : public ::testing::Test {
 public:
  MemoryRecordUndoTest() {
    session = MakeSession();
    session->SetConnected(true);
    auto* db = dynamic_cast<TQLVMemoryDatabaseData*>(session->DatabaseData());
    TQLVFieldDefs fields;
    tabletest::AddTableFields(fields);
    schematest::AddField(fields, u"NOTE", aftMemo);
    TQLVIndexDefs indexes;
    tabletest::AddIndex(indexes, u"PK", {u"ID"}, true, true);
    tabletest::AddIndex(indexes, u"BYQTY", {u"QTY"});
    cursor.reset(static_cast<TQLVLocalCursor*>(session->CreateCursor(u"T", false)));
    cursor->SetInMemory(true);
    cursor->CreateTable(&fields, &indexes, nullptr);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    table = dynamic_cast<TQLVMemoryTableData*>(db->FindTableData(*cursor));
    buffer = cursor->AllocateRecordBuffer();
    edit.assign(static_cast<size_t>(cursor->RecordBufferSize()), 0);
    cursor->SetCurrentRecordBuffer(buffer.Data());
    blobsAtStart = TQLVBLOBBlocks::Instance().LiveCount();
  }
  ~MemoryRecordUndoTest() override {
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->SetEditRecordBuffer(nullptr);
    cursor->FreeRecordBuffer(buffer);
    cursor.reset();
    session.reset();
    delete FindDatabaseData(true, false, "UNDO", u"");
  }

  static std::unique_ptr<TQLVLocalSession> MakeSession() {
    auto s = std::make_unique<TQLVLocalSession>();
    s->SetInMemory(true);
    s->SetDatabaseName("UNDO");
    s->SetDatabaseFileName("UNDO");
    return s;
  }

  void WriteNote(const std::optional<std::string>& note) {
    if (!note) return;
    TStream* writer = cursor->InternalCreateBlobStream(true, kUndoNote, bomWrite);
    writer->Write(note->data(), static_cast<int32_t>(note->size()));
    cursor->InternalCloseBLOB(kUndoNote);
  }
  void Insert(int32_t id, int32_t qty, std::optional<std::string> note) {
    cursor->InternalInitRecord(buffer.Data(), true);
    const std::string name = "n" + std::to_string(id);
    SetRecordFieldData(kID, *cursor->FieldDefs(), &id, buffer.Data());
    SetRecordFieldData(kName, *cursor->FieldDefs(), name.c_str(), buffer.Data());
    SetRecordFieldData(kQty, *cursor->FieldDefs(), &qty, buffer.Data());
    WriteNote(note);
    cursor->InternalPost(true);
    ASSERT_EQ(cursor->ErrorCode(), 0);
  }
  // Positions the cursor on the row with `id`.
  void Seek(int32_t id) {
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      int32_t value = 0;
      GetRecordFieldData(kID, *cursor->FieldDefs(), &value, buffer.Data());
      if (value == id) return;
    }
    FAIL() << "no row " << id;
  }
  // A note of std::nullopt keeps the stored value.
  void Update(int32_t id, int32_t qty, std::optional<std::string> note) {
    Seek(id);
    std::copy(buffer.Data(), buffer.Data() + edit.size(), edit.begin());
    cursor->SetEditRecordBuffer(edit.data());
    cursor->InternalEdit();
    SetRecordFieldData(kQty, *cursor->FieldDefs(), &qty, buffer.Data());
    WriteNote(note);
    cursor->InternalPost(false);
    cursor->SetEditRecordBuffer(nullptr);
    ASSERT_EQ(cursor->ErrorCode(), 0);
  }
  void Delete(int32_t id) {
    Seek(id);
    cursor->InternalDelete();
    ASSERT_EQ(cursor->ErrorCode(), 0);
  }

  std::string ReadNote() {
    if (IsRecordFieldNull(buffer.Data(), kUndoNote)) return "<null>";
    TStream* reader = cursor->InternalCreateBlobStream(false, kUndoNote, bomRead);
    std::string text(static_cast<size_t>(reader->Size()), '\0');
    reader->SetPosition(0);
    if (!text.empty()) reader->Read(text.data(), static_cast<int32_t>(text.size()));
    cursor->InternalCloseBLOB(kUndoNote);
    return text;
  }
  TTableImage Image() {
    TTableImage image;
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      int32_t qty = 0;
      GetRecordFieldData(kID, *cursor->FieldDefs(), &id, buffer.Data());
      GetRecordFieldData(kQty, *cursor->FieldDefs(), &qty, buffer.Data());
      image.Rows.emplace_back(cursor->CurrentRecordID().PageNo, cursor->GetRecNo(), id, qty, ReadNote());
    }
    const int32_t sessionID = session->SessionID();
    const TQLVIndexDefs& indexes = *table->IndexDefs();
    image.ByID = cursortest::IndexOrder(*table, indexes.GetIndexDefByName(u"PK")->ObjectID(), sessionID, kID);
    image.ByQty = cursortest::IndexOrder(*table, indexes.GetIndexDefByName(u"BYQTY")->ObjectID(), sessionID, kQty);
    TQLVMemoryRecordManager* store = table->MemoryRecordManager();
    image.Count = store->GetRecordCount();
    image.First = store->FirstRecordID();
    image.Last = store->LastRecordID();
    image.LiveBLOBs = TQLVBLOBBlocks::Instance().LiveCount() - blobsAtStart;
    return image;
  }
  // Rows 1..5 with notes on all but row 3; row 2 is deleted again, so the
  // store has a hole before the transactions start.
  void Seed() {
    for (int32_t id = 1; id <= 5; ++id) {
      Insert(id, 10 * (6 - id), id == 3 ? std::nullopt : std::optional<std::string>("note " + std::to_string(id)));
    }
    Delete(2);
  }

  std::unique_ptr<TQLVLocalSession> session;
  std::unique_ptr<TQLVLocalCursor> cursor;
  TQLVMemoryTableData* table = nullptr;
  TQLVMemoryBlock buffer;
  std::vector<uint8_t> edit;
  int64_t blobsAtStart = 0;
};

struct TUndoCase {
  const char* Name;
  std::function<void(MemoryRecordUndoTest&)> Change;
};

class MemoryRecordUndoCases : public MemoryRecordUndoTest {
 protected:
  static std::vector<TUndoCase> Cases() {
    using T = MemoryRecordUndoTest;
    return {
        {"insert", [](T& t) { t.Insert(6, 7, "new note"); }},
        {"insert without note", [](T& t) { t.Insert(6, 7, std::nullopt); }},
        {"update with a new note", [](T& t) { t.Update(4, 99, "changed note"); }},
        {"update keeping the note", [](T& t) { t.Update(4, 99, std::nullopt); }},
        {"note added to a row without one", [](T& t) { t.Update(3, 1, "first note"); }},
        {"update twice", [](T& t) { t.Update(4, 1, "one"); t.Update(4, 2, "two"); }},
        {"delete between", [](T& t) { t.Delete(4); }},
        {"delete first and last", [](T& t) { t.Delete(1); t.Delete(5); }},
        {"delete every row", [](T& t) { for (int32_t id : {1, 3, 4, 5}) t.Delete(id); }},
        {"delete every row, then insert", [](T& t) {
           for (int32_t id : {5, 4, 3, 1}) t.Delete(id);
           t.Insert(7, 5, "after empty");
           t.Insert(8, 6, "second after empty");
         }},
        {"insert, update and delete the new row", [](T& t) {
           t.Insert(6, 7, "new");
           t.Update(6, 8, "newer");
           t.Delete(6);
         }},
        {"mixed", [](T& t) {
           t.Update(1, 3, "moved");
           t.Insert(6, 44, "six");
           t.Delete(5);
           t.Update(6, 45, std::nullopt);
           t.Delete(1);
           t.Insert(7, 0, std::nullopt);
         }},
        {"empty the visible rows", [](T& t) { t.cursor->DeleteVisibleRecords(); }},
    };
  }
};

TEST_F(MemoryRecordUndoCases, RolledBackChangesLeaveRowsBLOBsAndIndexesAsBefore) {
  Seed();
  const TTableImage before = Image();
  ASSERT_EQ(before.Count, 4);
  ASSERT_EQ(before.LiveBLOBs, 3);
  for (const TUndoCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    session->StartTransaction();
    c.Change(*this);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(Image(), before);
    session->Rollback();
    EXPECT_EQ(Image(), before);
    EXPECT_EQ(table->MemoryRecordManager()->UndoEntryCount(), 0);
  }
}

TEST_F(MemoryRecordUndoCases, CommittedChangesStayAndReleaseWhatTheyReplaced) {
  for (const TUndoCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    Seed();
    // The same changes without a transaction give the image to expect.
    c.Change(*this);
    ASSERT_FALSE(HasFatalFailure());
    const TTableImage expected = Image();
    cursor->DeleteVisibleRecords();
    EXPECT_EQ(Image().LiveBLOBs, 0);

    Seed();
    session->StartTransaction();
    c.Change(*this);
    const TTableImage inside = Image();
    session->Commit(false);
    const TTableImage after = Image();
    // Only the commit releases the values the changes replaced or deleted.
    EXPECT_GE(inside.LiveBLOBs, after.LiveBLOBs);
    TTableImage insideReleased = inside;
    insideReleased.LiveBLOBs = after.LiveBLOBs;
    EXPECT_EQ(after, insideReleased);
    EXPECT_EQ(after, expected);
    EXPECT_EQ(table->MemoryRecordManager()->UndoEntryCount(), 0);
    cursor->DeleteVisibleRecords();
    EXPECT_EQ(Image().LiveBLOBs, 0);
  }
}

TEST_F(MemoryRecordUndoTest, RollbackAfterDeletingTheEndsRestoresEndsAndRecordNumbers) {
  Seed();  // slots 0, 2, 3, 4 live; slot 1 a hole
  const TTableImage before = Image();
  ASSERT_EQ(before.First, 0);
  ASSERT_EQ(before.Last, 4);
  session->StartTransaction();
  Delete(1);
  Delete(5);
  TTableImage inside = Image();
  EXPECT_EQ(inside.First, 2);
  EXPECT_EQ(inside.Last, 3);
  session->Rollback();
  const TTableImage after = Image();
  EXPECT_EQ(after.First, 0);
  EXPECT_EQ(after.Last, 4);
  ASSERT_EQ(after.Rows.size(), 4u);
  EXPECT_EQ(std::get<1>(after.Rows.front()), 1);
  EXPECT_EQ(std::get<1>(after.Rows.back()), 4);
  EXPECT_EQ(after, before);
  // Record number -> slot works again over the restored bitmap.
  cursor->SetRecNo(3);
  EXPECT_EQ(cursor->CurrentRecordID().PageNo, 3);
  // The next insert goes after the restored last slot.
  Insert(6, 1, std::nullopt);
  EXPECT_EQ(cursor->CurrentRecordID().PageNo, 5);
}

TEST_F(MemoryRecordUndoTest, RollingBackTheOnlyRowsOfAnEmptyTableLeavesNoStore) {
  session->StartTransaction();
  Insert(1, 1, "one");
  Insert(2, 2, std::nullopt);
  session->Rollback();
  TQLVMemoryRecordManager* store = table->MemoryRecordManager();
  EXPECT_EQ(store->GetRecordCount(), 0);
  EXPECT_EQ(store->AllocatedRecordCount(), 0);
  EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), blobsAtStart);
  Insert(3, 3, "three");
  const TTableImage after = Image();
  ASSERT_EQ(after.Rows.size(), 1u);
  EXPECT_EQ(after.Rows[0], std::make_tuple(0, int64_t{1}, 3, 3, std::string("three")));
  EXPECT_EQ(after.ByID, std::vector<int32_t>{3});
  EXPECT_EQ(after.ByQty, std::vector<int32_t>{3});
}

// A failed change outside a transaction is reverted with the pages it
// touched: the records it changed come back with them.
TEST_F(MemoryRecordUndoTest, ARevertedChangeOutsideATransactionLeavesTheRecordsAsBefore) {
  Seed();
  const TTableImage before = Image();
  TQLVMemoryRecordManager* store = table->MemoryRecordManager();
  const int32_t sessionID = session->SessionID();
  std::vector<uint8_t> record(store->SlotBuffer(0), store->SlotBuffer(0) + store->RecordBufferSize());
  int32_t qty = 77;
  SetRecordFieldData(kQty, *table->FieldDefs(), &qty, record.data());
  SetRecordNullBit(record.data(), kUndoNote, true);
  TQLVRecordID added;
  ASSERT_TRUE(store->AddRecord(record.data(), added, sessionID));
  ASSERT_TRUE(store->UpdateRecord(record.data(), TQLVRecordID{3, 0}, sessionID));
  TQLVRecordID last{4, 0};
  ASSERT_TRUE(store->DeleteRecord(last, sessionID));
  // Still owned by the pending delete and update: not released yet.
  EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount() - blobsAtStart, 3);
  table->RevertSessionChanges(sessionID);
  EXPECT_EQ(Image(), before);
}


// The store alone, with records large enough that a long transaction's log
// spans many of its chunks of entries and of record bytes.
class MemoryStoreLogTest : public ::testing::Test {
 protected:
  static constexpr int32_t kRecordSize = 200;

  struct TStoreImage {
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> Live;
    int64_t Count = 0;
    int32_t First = 0;
    int32_t Last = 0;
    bool NoneDeleted = true;
    bool operator==(const TStoreImage&) const = default;
  };

  static std::vector<uint8_t> Record(int32_t tag) {
    std::vector<uint8_t> record(kRecordSize);
    for (int32_t i = 0; i < kRecordSize; ++i) record[static_cast<size_t>(i)] = static_cast<uint8_t>(tag * 31 + i);
    return record;
  }
  TStoreImage Image() {
    TStoreImage image{
        {}, store.GetRecordCount(), store.FirstRecordID(), store.LastRecordID(), store.NoRecordsDeleted()};
    for (int32_t slot = 0; slot < store.AllocatedRecordCount(); ++slot) {
      TQLVRecordID id{slot, 0};
      if (!store.IsRecordExists(id, 0)) continue;
      image.Live.emplace_back(slot, std::vector<uint8_t>(store.SlotBuffer(slot), store.SlotBuffer(slot) + kRecordSize));
    }
    return image;
  }
  void Add(int32_t tag) {
    TQLVRecordID id;
    ASSERT_TRUE(store.AddRecord(Record(tag).data(), id, 0));
  }
  // `changes` logged changes cycling through update, delete and insert over
  // the live records from the first on.
  void Change(int32_t changes, int32_t tag) {
    int32_t slot = store.FirstRecordID();
    for (int32_t i = 0; i < changes; ++i) {
      TQLVRecordID id{slot, 0};
      while (!store.IsRecordExists(id, 0)) id.PageNo = ++slot;
      switch (i % 3) {
        case 0: ASSERT_TRUE(store.UpdateRecord(Record(tag + i).data(), id, 0)); break;
        case 1: ASSERT_TRUE(store.DeleteRecord(id, 0)); break;
        default: Add(tag + i); break;
      }
      ++slot;
    }
    ASSERT_EQ(store.UndoEntryCount(), changes);
  }

  TQLVMemoryRecordManager store{nullptr, kRecordSize, 64};
};

TEST_F(MemoryStoreLogTest, RollbackAcrossChunksOfTheLogRestoresEveryRecord) {
  for (int32_t tag = 0; tag < 6000; ++tag) Add(tag);
  for (int32_t slot : {0, 1, 2, 777, 5999}) {
    TQLVRecordID id{slot, 0};
    ASSERT_TRUE(store.DeleteRecord(id, 0));
  }
  store.EnableUndo();
  const TStoreImage before = Image();
  // Around the boundaries of the log's chunks, and several chunks long;
  // each round reuses what the previous one left.
  for (int32_t changes : {1, 1023, 1024, 1025, 2048, 4500, 1, 4500}) {
    SCOPED_TRACE(changes);
    Change(changes, 10000 + changes);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(Image(), before);
    store.RollbackChanges();
    EXPECT_EQ(store.UndoEntryCount(), 0);
    EXPECT_EQ(Image(), before);
  }
}

TEST_F(MemoryStoreLogTest, CommittedLongTransactionStaysAndTheNextRollsBackToIt) {
  for (int32_t tag = 0; tag < 3000; ++tag) Add(tag);
  store.EnableUndo();
  Change(3000, 50000);
  ASSERT_FALSE(HasFatalFailure());
  const TStoreImage committed = Image();
  store.CommitChanges();
  EXPECT_EQ(store.UndoEntryCount(), 0);
  EXPECT_EQ(Image(), committed);
  Change(2500, 70000);
  ASSERT_FALSE(HasFatalFailure());
  store.RollbackChanges();
  EXPECT_EQ(Image(), committed);
}

}  // namespace
}  // namespace qlv
