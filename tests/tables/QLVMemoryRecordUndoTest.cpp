#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVBTreeIndex.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVMemoryRecordManager.h"
#include "engine/tables/QLVMemoryTableData.h"
#include "support/SchemaTestSupport.h"
#include "tables/LocalCursorTestSupport.h"
#include "tables/MemoryDatabaseTestSupport.h"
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
        {"delete the last row, then insert into its slot", [](T& t) {
           t.Delete(5);
           t.Insert(6, 8, "in the slot of 5");
           t.Insert(7, 9, std::nullopt);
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

// A second session reads the table through a cursor of its own, outside
// any transaction, while the first one's transaction has changes pending:
// it sees the rows as last committed, in scans, counts, record numbers and
// BLOB values alike, both before and after the pending changes end.
class PendingChangesReaderTest : public MemoryRecordUndoCases {
 public:
  PendingChangesReaderTest() {
    reader = MakeSession();
    reader->SetConnected(true);
    readerCursor.reset(static_cast<TQLVLocalCursor*>(reader->CreateCursor(u"T", false)));
    readerCursor->SetInMemory(true);
    readerCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    readerBuffer = readerCursor->AllocateRecordBuffer();
    readerCursor->SetCurrentRecordBuffer(readerBuffer.Data());
  }
  ~PendingChangesReaderTest() override {
    readerCursor->SetCurrentRecordBuffer(nullptr);
    readerCursor->FreeRecordBuffer(readerBuffer);
    readerCursor.reset();
    reader.reset();
  }

  // id, qty, note and record number of each row in storage order, then the
  // count and the key order, as the reader sees them.
  struct TReaderView {
    std::vector<std::tuple<int32_t, int32_t, std::string, int64_t>> Rows;
    int64_t Count = 0;
    std::vector<int32_t> ByID;
    bool operator==(const TReaderView&) const = default;
  };
  TReaderView ReaderView() {
    TReaderView view;
    TQLVLocalCursor& c = *readerCursor;
    uint8_t* record = readerBuffer.Data();
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      int32_t qty = 0;
      GetRecordFieldData(kID, *c.FieldDefs(), &id, record);
      GetRecordFieldData(kQty, *c.FieldDefs(), &qty, record);
      std::string note = "<null>";
      if (!IsRecordFieldNull(record, kUndoNote)) {
        TStream* stream = c.InternalCreateBlobStream(false, kUndoNote, bomRead);
        note.assign(static_cast<size_t>(stream->Size()), '\0');
        stream->SetPosition(0);
        if (!note.empty()) stream->Read(note.data(), static_cast<int32_t>(note.size()));
        c.InternalCloseBLOB(kUndoNote);
      }
      view.Rows.emplace_back(id, qty, note, c.GetRecNo());
      // Each row is reached again by its record number.
      const TQLVRecordID here = c.CurrentRecordID();
      c.SetRecNo(c.GetRecNo());
      EXPECT_EQ(c.CurrentRecordID(), here) << "row " << id;
    }
    view.Count = c.GetRecordCount();
    view.ByID = cursortest::IndexOrder(*table, table->IndexDefs()->GetIndexDefByName(u"PK")->ObjectID(),
                                       reader->SessionID(), kID);
    return view;
  }
  // The IDs of a table stream the reader saves, under the read lock the
  // memory database's save takes, loaded back.
  std::vector<int32_t> SavedIDs() {
    TQLVMemoryStream stream;
    table->LockTable(false, reader.get(), 11896, true);
    table->SaveTableToStream(stream, acaNone, 0, 0, true);
    table->UnlockTable(false, reader.get(), true);
    stream.SetPosition(0);
    TQLVMemoryDatabaseData copies{nullptr};
    TQLVMemoryTableData* copy = copies.CreateMemoryTable(u"T", 8);
    copy->LoadFromTableStream(stream);
    return tabletest::RowIDs(*copy);
  }

  std::unique_ptr<TQLVLocalSession> reader;
  std::unique_ptr<TQLVLocalCursor> readerCursor;
  TQLVMemoryBlock readerBuffer;
};

void PrintTo(const PendingChangesReaderTest::TReaderView& view, std::ostream* os) {
  *os << "count " << view.Count << " rows";
  for (const auto& [id, qty, note, recNo] : view.Rows) *os << " [" << id << "," << qty << ",'" << note << "' #" << recNo << "]";
  *os << " by id";
  for (int32_t id : view.ByID) *os << " " << id;
}

TEST_F(PendingChangesReaderTest, AnotherSessionSeesOnlyCommittedRowsWhileATransactionChangesThem) {
  for (bool commit : {false, true}) {
    for (const TUndoCase& c : Cases()) {
      SCOPED_TRACE(std::string(c.Name) + (commit ? ", committed" : ", rolled back"));
      Seed();
      const TReaderView committed = ReaderView();
      ASSERT_EQ(committed.Count, 4);
      session->StartTransaction();
      c.Change(*this);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(ReaderView(), committed);
      EXPECT_EQ(SavedIDs(), (std::vector<int32_t>{1, 3, 4, 5}));
      // The writer still sees its own changes after the reader was there.
      const TTableImage inside = Image();
      EXPECT_EQ(static_cast<int64_t>(inside.Rows.size()), inside.Count);
      if (commit) {
        session->Commit(false);
        TReaderView expected;
        for (const auto& [slot, recNo, id, qty, note] : inside.Rows) expected.Rows.emplace_back(id, qty, note, recNo);
        expected.Count = inside.Count;
        expected.ByID = inside.ByID;
        EXPECT_EQ(ReaderView(), expected);
      } else {
        session->Rollback();
        EXPECT_EQ(ReaderView(), committed);
      }
      cursor->DeleteVisibleRecords();
    }
  }
}

// The reader looks between a delete and the insert that writes over the
// deleted record's slot, and after: the slot's committed bytes move to the
// log in between, and the reader follows them there.
TEST_F(PendingChangesReaderTest, AReaderBetweenADeleteAndAnInsertIntoItsSlotKeepsTheCommittedRow) {
  Seed();  // row 5 in slot 4, the last
  const TReaderView committed = ReaderView();
  session->StartTransaction();
  Delete(5);
  EXPECT_EQ(ReaderView(), committed);
  Insert(6, 8, "in the slot of 5");
  ASSERT_EQ(cursor->CurrentRecordID().PageNo, 4);
  EXPECT_EQ(ReaderView(), committed);
  session->Rollback();
  EXPECT_EQ(ReaderView(), committed);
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

// Deletes through a cursor on each order of a table whose text index holds
// long runs of equal keys over many leaves: each delete removes the entries
// of its own row only and leaves the cursor where a step from the row would
// have gone (the next row in that order, else the prior one), also after
// rollbacks and after inserts that take the pages merges freed.
class CursorDeleteTest : public ::testing::Test {
 protected:
  static constexpr int32_t kText = 1;
  CursorDeleteTest() {
    session = MemoryRecordUndoTest::MakeSession();
    session->SetDatabaseName("NEIGHBOURS");
    session->SetDatabaseFileName("NEIGHBOURS");
    session->SetConnected(true);
    auto* db = dynamic_cast<TQLVMemoryDatabaseData*>(session->DatabaseData());
    TQLVFieldDefs fields;
    schematest::AddField(fields, u"ID", aftInteger);
    schematest::AddField(fields, u"TXT", aftString, 200);
    TQLVIndexDefs indexes;
    tabletest::AddIndex(indexes, u"PK", {u"ID"}, true, true);
    tabletest::AddIndex(indexes, u"BYTXT", {u"TXT"});
    TQLVConstraintDefs constraints;
    auto* pk = constraints.AddPK();
    pk->SetName(u"PK");
    pk->FIndexName = u"PK";
    pk->Columns.push_back({u"ID", 0});
    cursor.reset(static_cast<TQLVLocalCursor*>(session->CreateCursor(u"D", false)));
    cursor->SetInMemory(true);
    cursor->CreateTable(&fields, &indexes, &constraints);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    table = dynamic_cast<TQLVMemoryTableData*>(db->FindTableData(*cursor));
    buffer = cursor->AllocateRecordBuffer();
    key = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
  }
  ~CursorDeleteTest() override {
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->SetKeyBuffer(nullptr);
    cursor->FreeRecordBuffer(buffer);
    cursor->FreeRecordBuffer(key);
    cursor.reset();
    session.reset();
    delete FindDatabaseData(true, false, "NEIGHBOURS", u"");
  }

  // Five texts that share their first 150 characters.
  static std::string TextOf(int32_t id) { return std::string(150, 'x') + std::to_string(id % 5); }
  // The cursor's error code of the insert.
  int32_t Post(int32_t id) {
    cursor->InternalInitRecord(buffer.Data(), true);
    const std::string text = TextOf(id);
    SetRecordFieldData(kID, *cursor->FieldDefs(), &id, buffer.Data());
    SetRecordFieldData(kText, *cursor->FieldDefs(), text.c_str(), buffer.Data());
    cursor->InternalPost(true);
    return cursor->ErrorCode();
  }
  void Insert(int32_t id) { ASSERT_EQ(Post(id), 0) << id; }
  int32_t CurrentID() const {
    int32_t id = -1;
    GetRecordFieldData(kID, *cursor->FieldDefs(), &id, buffer.Data());
    return id;
  }
  // The IDs in the order of `index` ("" for the store's), by the cursor.
  std::vector<int32_t> Order(const char16_t* index) {
    cursor->SetIndexName(index);
    std::vector<int32_t> ids;
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) ids.push_back(CurrentID());
    return ids;
  }
  void CheckTrees() {
    for (const char16_t* name : {u"PK", u"BYTXT"}) {
      const int32_t indexID = table->IndexDefs()->GetIndexDefByName(name)->ObjectID();
      auto* index = static_cast<TQLVBTreeIndex*>(table->IndexManager()->OpenIndex(indexID));
      ASSERT_NO_THROW(index->CheckIntegrity(session->SessionID()));
    }
  }

  // Positions the cursor by a search of the current index for the key of
  // row `id`: the first row with that key.
  void FindByKeyOf(int32_t id, bool byText) {
    cursor->InternalInitRecord(key.Data(), true);
    const std::string text = TextOf(id);
    if (byText) {
      SetRecordFieldData(kText, *cursor->FieldDefs(), text.c_str(), key.Data());
    } else {
      SetRecordFieldData(kID, *cursor->FieldDefs(), &id, key.Data());
    }
    cursor->SetKeyBuffer(key.Data());
    cursor->SetKeyFieldCount(1);
    ASSERT_TRUE(cursor->FindKey(scEqual));
    ASSERT_EQ(cursor->GetRecordBuffer(grmCurrent), grrOK);
  }

  std::unique_ptr<TQLVLocalSession> session;
  std::unique_ptr<TQLVLocalCursor> cursor;
  TQLVMemoryTableData* table = nullptr;
  TQLVMemoryBlock buffer;
  TQLVMemoryBlock key;
};

TEST_F(CursorDeleteTest, EachDeleteRemovesItsOwnEntriesAndLandsWhereAStepWould) {
  int32_t nextID = 1;
  for (; nextID <= 300; ++nextID) Insert(nextID);
  std::mt19937 rng(11);
  const char16_t* const kOrders[] = {u"BYTXT", u"PK", u""};
  for (int32_t round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const bool rolledBack = round % 6 == 5;
    if (rolledBack) session->StartTransaction();
    std::vector<std::vector<int32_t>> before;
    for (const char16_t* order : kOrders) before.push_back(Order(order));
    std::vector<std::vector<int32_t>> expected = before;
    for (int32_t n = 0; n < (rolledBack ? 8 : 2); ++n) {
      const size_t o = static_cast<size_t>(rng() % 3);
      const std::vector<int32_t> order = Order(kOrders[o]);
      ASSERT_EQ(order, expected[o]);
      ASSERT_FALSE(order.empty());
      // Near the ends of the order now and then: the prior row, or none.
      size_t at = rng() % 4 == 0 ? (rng() % 2 == 0 ? 0 : order.size() - 1) : rng() % order.size();
      int32_t victim = order[at];
      if (o != 2 && rng() % 2 == 0) {
        // Found by key, as a delete by key does: the search's position is
        // the one the delete starts from.
        FindByKeyOf(victim, o == 0);
        ASSERT_FALSE(HasFatalFailure());
        victim = CurrentID();
        at = static_cast<size_t>(std::find(order.begin(), order.end(), victim) - order.begin());
      } else {
        cursor->InternalFirst();
        while (cursor->GetRecordBuffer(grmNext) == grrOK && CurrentID() != victim) {}
      }
      ASSERT_EQ(CurrentID(), victim);
      cursor->InternalDelete();
      ASSERT_EQ(cursor->ErrorCode(), 0);
      if (order.size() == 1) {
        EXPECT_TRUE(cursor->FirstPosition());
      } else {
        const int32_t neighbour = at + 1 < order.size() ? order[at + 1] : order[at - 1];
        EXPECT_FALSE(cursor->FirstPosition());
        ASSERT_EQ(cursor->GetRecordBuffer(grmCurrent), grrOK);
        EXPECT_EQ(CurrentID(), neighbour) << "deleted " << victim;
      }
      for (auto& ids : expected) std::erase(ids, victim);
      for (size_t k = 0; k < 3; ++k) ASSERT_EQ(Order(kOrders[k]), expected[k]) << "order " << k;
    }
    CheckTrees();
    if (rolledBack) {
      session->Rollback();
      for (size_t k = 0; k < 3; ++k) ASSERT_EQ(Order(kOrders[k]), before[k]) << "order " << k << " after the rollback";
      CheckTrees();
    }
    // New rows take the pages the merges gave back.
    if (round % 4 == 3) {
      for (int32_t k = 0; k < 6; ++k) Insert(nextID++);
    }
  }
}

// A search's position kept for the delete that follows must not outlive a
// change of the tree: rows around the found one go first (their merges
// move it), or the transaction that found it rolls back; the found row's
// delete then still removes its entries only.
TEST_F(CursorDeleteTest, AFoundPositionIsNotUsedAfterTheTreeChanged) {
  for (int32_t id = 1; id <= 300; ++id) Insert(id);
  for (const bool byText : {false, true}) {
    for (const bool rollback : {false, true}) {
      SCOPED_TRACE(std::to_string(byText) + std::to_string(rollback));
      const char16_t* const index = byText ? u"BYTXT" : u"PK";
      const std::vector<int32_t> before = Order(index);
      // The first row of its key, the one a search by key finds.
      size_t at = before.size() / 2;
      while (byText && at > 0 && before[at - 1] % 5 == before[at] % 5) --at;
      ASSERT_GE(at, 40u);
      const int32_t target = before[at];
      // The 40 rows before it in the index: their merges change its leaf
      // and the levels above.
      const auto deleteRowsBefore = [&] {
        for (size_t k = at - 40; k < at; ++k) {
          cursor->InternalFirst();
          while (cursor->GetRecordBuffer(grmNext) == grrOK && CurrentID() != before[k]) {}
          cursor->InternalDelete();
          ASSERT_EQ(cursor->ErrorCode(), 0);
        }
      };
      std::vector<int32_t> expected = before;
      cursor->SetIndexName(index);
      if (rollback) {
        // Found in pages the rollback then throws away.
        session->StartTransaction();
        deleteRowsBefore();
        FindByKeyOf(target, byText);
        ASSERT_EQ(CurrentID(), target);
        session->Rollback();
      } else {
        FindByKeyOf(target, byText);
        ASSERT_EQ(CurrentID(), target);
        deleteRowsBefore();
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at - 40),
                       expected.begin() + static_cast<std::ptrdiff_t>(at));
      }
      ASSERT_FALSE(HasFatalFailure());
      cursor->InternalFirst();
      while (cursor->GetRecordBuffer(grmNext) == grrOK && CurrentID() != target) {}
      ASSERT_EQ(CurrentID(), target);
      cursor->InternalDelete();
      ASSERT_EQ(cursor->ErrorCode(), 0);
      std::erase(expected, target);
      ASSERT_EQ(Order(index), expected);
      CheckTrees();
    }
  }
}

// Another session's committed deletes between a search by key and the
// delete of the row it found (its neighbours on both sides gone, a run of
// rows before it too): the delete removes that row only and lands on the
// neighbour left now.
TEST_F(CursorDeleteTest, AnotherSessionsCommitBetweenTheSearchAndTheDelete) {
  for (int32_t id = 1; id <= 300; ++id) Insert(id);
  auto other = MemoryRecordUndoTest::MakeSession();
  other->SetDatabaseName("NEIGHBOURS");
  other->SetDatabaseFileName("NEIGHBOURS");
  other->SetConnected(true);
  std::unique_ptr<TQLVLocalCursor> theirs(static_cast<TQLVLocalCursor*>(other->CreateCursor(u"D", false)));
  theirs->SetInMemory(true);
  theirs->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TQLVMemoryBlock theirBuffer = theirs->AllocateRecordBuffer();
  theirs->SetCurrentRecordBuffer(theirBuffer.Data());
  theirs->SetIndexName(u"PK");
  const auto deleteTheirs = [&](int32_t id) {
    theirs->InternalFirst();
    int32_t at = -1;
    while (theirs->GetRecordBuffer(grmNext) == grrOK) {
      GetRecordFieldData(kID, *theirs->FieldDefs(), &at, theirBuffer.Data());
      if (at == id) break;
    }
    ASSERT_EQ(at, id);
    theirs->InternalDelete();
    ASSERT_EQ(theirs->ErrorCode(), 0);
  };
  std::vector<int32_t> expected = Order(u"PK");
  for (const int32_t target : {150, 200, 60, 300}) {
    SCOPED_TRACE(target);
    cursor->SetIndexName(u"PK");
    FindByKeyOf(target, false);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<int32_t> gone{target + 1, target - 1};
    for (int32_t id = target - 40; id < target - 1; ++id) gone.push_back(id);
    other->StartTransaction();
    for (const int32_t id : gone) {
      if (std::find(expected.begin(), expected.end(), id) == expected.end()) continue;
      deleteTheirs(id);
      ASSERT_FALSE(HasFatalFailure());
      std::erase(expected, id);
    }
    other->Commit(false);
    cursor->InternalDelete();
    ASSERT_EQ(cursor->ErrorCode(), 0);
    const auto at = std::find(expected.begin(), expected.end(), target);
    ASSERT_NE(at, expected.end());
    const int32_t neighbour = at + 1 != expected.end() ? *(at + 1) : *(at - 1);
    expected.erase(at);
    ASSERT_EQ(cursor->GetRecordBuffer(grmCurrent), grrOK);
    EXPECT_EQ(CurrentID(), neighbour);
    ASSERT_EQ(Order(u"PK"), expected);
    CheckTrees();
  }
  theirs->SetCurrentRecordBuffer(nullptr);
  theirs->FreeRecordBuffer(theirBuffer);
  theirs.reset();
  other.reset();
}

// An insert into a unique index goes to the place its uniqueness check
// found: keys landing between earlier ones, refused duplicates and
// rolled-back inserts must leave the key order a sorted list predicts.
TEST_F(CursorDeleteTest, InsertsAfterTheirUniquenessCheckKeepTheKeyOrder) {
  std::mt19937 rng(3);
  std::vector<int32_t> ids;
  for (int32_t n = 0; n < 240; ++n) {
    SCOPED_TRACE(n);
    const int32_t id = static_cast<int32_t>(rng() % 900);
    const bool present = std::find(ids.begin(), ids.end(), id) != ids.end();
    const bool rolledBack = n % 20 == 19;
    if (rolledBack) session->StartTransaction();
    ASSERT_EQ(Post(id), present ? -8 : 0);
    if (rolledBack) {
      // A key the rolled-back insert made room for goes in right after.
      if (!present) { ASSERT_EQ(Post(id + 1000), 0); }
      session->Rollback();
    } else if (!present) {
      ids.push_back(id);
    }
    std::vector<int32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(Order(u"PK"), sorted);
  }
  CheckTrees();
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
