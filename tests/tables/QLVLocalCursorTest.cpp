/*
 * Tests the local cursor over a temporary database, a test table, a memory database, a full local
 * session and a disk file, with one fixture for each. A typical test opens a table through the
 * cursor, makes an allocated record buffer current, fills and posts it, and reads back into the
 * same buffer, which is detached before it is freed. Refused record changes show in the cursor's
 * ErrorCode and ErrorMessage, while refused table operations raise, and the checks follow that
 * split. Helpers for failing filters and for index building run the same checks over two engines
 * each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVBTreeIndex.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVLocalBLOBStream.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVTemporaryDatabaseData.h"
#include "engine/tables/QLVTemporaryTableData.h"
#include "engine/schema/QLVViewDef.h"
#include "support/CatalogStandIn.h"
#include "platform/os/QLVText.h"
#include "tables/DiskTableTestSupport.h"
#include "tables/LocalCursorTestSupport.h"
#include "tables/MemoryDatabaseTestSupport.h"
#include "tables/TableCoreTestSupport.h"

namespace qlv {
namespace {

using cursortest::TBoundCursor;
using cursortest::TCursorTransactionSession;
using tabletest::AddTableFields;
using tabletest::kID;
using tabletest::kName;
using tabletest::kQty;
using test::CodeOf;
using test::TInertSession;
using test::TTestDatabaseData;
using test::TTestTableData;

// NOTE comes after ID, NAME and QTY, so its table field number is 3. Only tables made with a BLOB
// field have it.
constexpr int32_t kNote = 3;

// The text `f` raises with `code`, without the code the exception appends.
template <class F>
std::string ExpectText(int32_t code, F&& f) {
  std::string text = test::ExpectCode(code, std::forward<F>(f));
  const std::string suffix = " - Native error: " + std::to_string(code);
  // For code 10115 the ending " - Native error: 10115" is cut off. A text without that ending is
  // returned whole, so a comparison in the test then shows it as it is.
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    text.resize(text.size() - suffix.size());
  }
  return text;
}

// A record of T(ID, NAME, QTY[, NOTE]) in a buffer of the cursor's layout.
void FillRecord(TQLVCursor& cursor, uint8_t* buffer, int32_t id, int32_t qty, const char* name = "n") {
  // The buffer is started afresh before the three fields are set, so nothing of an earlier row is
  // carried over. NOTE is not set here.
  cursor.InternalInitRecord(buffer, true);
  const TQLVFieldDefs& defs = *cursor.FieldDefs();
  SetRecordFieldData(kID, defs, &id, buffer);
  SetRecordFieldData(kQty, defs, &qty, buffer);
  SetRecordFieldData(kName, defs, name, buffer);
}

// When the field gives no value the expectation fails, but 0 is still returned and the test goes
// on.
int32_t FieldInt(const TQLVCursor& cursor, const uint8_t* buffer, int32_t fieldNo) {
  int32_t value = 0;
  EXPECT_TRUE(GetRecordFieldData(fieldNo, *cursor.FieldDefs(), &value, buffer));
  return value;
}

// Makes the next update or delete act on record `id`. The page number takes four bytes and the
// item number the two after it; the flag byte at offset 6 is left alone. The buffer must already
// be the current one, because the address is taken from the cursor.
void PutBookmark(TQLVCursor& cursor, const TQLVRecordID& id) {
  uint8_t* bookmark = cursor.CurrentRecordBuffer() + cursor.BookmarkOffset();
  EncodeFixed<int32_t>(bookmark, id.PageNo);
  EncodeFixed<uint16_t>(bookmark + 4, id.PageItemNo);
}

// Reads from the start wherever the stream stands. An empty stream is not read, since the vector
// then has no storage to read into.
std::vector<uint8_t> ReadAll(TStream& stream) {
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.Size()));
  stream.SetPosition(0);
  if (!bytes.empty()) {
    EXPECT_EQ(stream.Read(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
  }
  return bytes;
}

// ---- Against the temporary engine ----

class LocalCursorTemporaryTest : public ::testing::Test {
 protected:
  LocalCursorTemporaryTest() {
    session.SetTemporary(true);
    db.ConnectSession(session);
  }
  ~LocalCursorTemporaryTest() override { db.DisconnectSession(session); }

  // Creates a new temporary table through `cursor` and opens it.
  void CreateAndOpen(TBoundCursor& cursor, bool withBLOB = false) {
    // No table name is set here, yet two cursors opened this way get two tables. A test that needs
    // the name asks the cursor for TableName() afterwards.
    TQLVFieldDefs fields;
    AddTableFields(fields);
    if (withBLOB) schematest::AddField(fields, u"NOTE", aftMemo);
    cursor.SetTemporary(true);
    cursor.CreateTable(&fields, nullptr, nullptr);
    cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    ASSERT_TRUE(cursor.IsOpen());
  }
  // A cursor on a new table with BLOB field NOTE and a record buffer of
  // its own holding row (1, 2).
  struct TOpened {
    // The row is filled but not posted, so a test can still attach BLOB streams to it before its
    // first post.
    explicit TOpened(LocalCursorTemporaryTest& test) : cursor(&test.session, &test.db) {
      test.CreateAndOpen(cursor, true);
      buffer = cursor.AllocateRecordBuffer();
      cursor.SetCurrentRecordBuffer(buffer.Data());
      FillRecord(cursor, buffer.Data(), 1, 2);
    }
    // This body runs before the members are destroyed, so the buffer is detached and freed while
    // the cursor that allocated it still exists.
    ~TOpened() {
      cursor.SetCurrentRecordBuffer(nullptr);
      cursor.FreeRecordBuffer(buffer);
    }
    TBoundCursor cursor;
    TQLVMemoryBlock buffer;
  };
  // Makes `buffer` current and leaves it so, which lets the caller fetch into it straight
  // afterwards. A failed ASSERT here returns from Post only, not from the test.
  void Post(TBoundCursor& cursor, uint8_t* buffer, int32_t id, int32_t qty) {
    cursor.SetCurrentRecordBuffer(buffer);
    FillRecord(cursor, buffer, id, qty);
    cursor.InternalPost(true);
    ASSERT_EQ(cursor.ErrorCode(), 0) << std::string(cursor.ErrorMessage().begin(), cursor.ErrorMessage().end());
  }

  TQLVTemporaryDatabaseData db;
  TInertSession session{7};
};

TEST_F(LocalCursorTemporaryTest, PostedRecordsReadBackWithBookmarksAndTheLayoutFollowsTheFields) {
  TBoundCursor cursor(&session, &db);
  CreateAndOpen(cursor);
  // ID (4) + NAME (21) + QTY (4) after a one-byte null bitmap.
  const int32_t end = 1 + 4 + 21 + 4;
  // With end = 1 + 4 + 21 + 4 = 30 the bookmark starts at 30. A key takes 36 bytes, enough for
  // page and item number (4 + 2), and the record takes 37, which adds the flag byte. Calculated
  // fields would start right behind it.
  EXPECT_EQ(cursor.FieldValuesOffset(), 1);
  EXPECT_EQ(cursor.BookmarkOffset(), end);
  EXPECT_EQ(cursor.KeyOffset(), end);
  EXPECT_EQ(cursor.KeyBufferSize(), end + 6);
  EXPECT_EQ(cursor.RecordSize(), end + 7);
  EXPECT_EQ(cursor.RecordBufferSize(), end + 7);
  EXPECT_EQ(cursor.CalculatedFieldsOffset(), end + 7);
  ASSERT_EQ(cursor.VisibleFieldDefs()->Count(), 3);
  // Without a projection the visible fields match the table fields one to one, so number 2 refers
  // to number 2.
  EXPECT_EQ(cursor.VisibleFieldDefs()->GetDef(2)->FFieldNoReference, 2);
  EXPECT_TRUE(cursor.IsTemporaryTable());
  EXPECT_FALSE(cursor.IsMemoryTable());

  TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
  // The quantity is ten times the ID, so the read below can tell that both fields come from the
  // same record.
  for (int32_t k = 0; k < 5; ++k) {
    Post(cursor, buffer.Data(), k, 10 * k);
    // An insert leaves the inserted flag.
    EXPECT_EQ(buffer.Data()[cursor.BookmarkOffset() + 6], kBookmarkFlagInserted);
  }
  EXPECT_EQ(cursor.GetRecordCount(), 5);

  cursor.InternalFirst();
  std::vector<int32_t> ids;
  while (cursor.GetRecordBuffer(grmNext) == grrOK) {
    ids.push_back(FieldInt(cursor, buffer.Data(), kID));
    EXPECT_EQ(FieldInt(cursor, buffer.Data(), kQty), 10 * ids.back());
    const uint8_t* bookmark = buffer.Data() + cursor.BookmarkOffset();
    // A fetch reports the record twice, in the buffer's bookmark and in CurrentRecordID, and both
    // must name the same place. The flag byte, left as inserted by the post, now says current.
    EXPECT_EQ(DecodeFixed<int32_t>(bookmark), cursor.CurrentRecordID().PageNo);
    EXPECT_EQ(DecodeFixed<uint16_t>(bookmark + 4), cursor.CurrentRecordID().PageItemNo);
    EXPECT_EQ(bookmark[6], kBookmarkFlagCurrent);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  cursor.SetCurrentRecordBuffer(nullptr);
  cursor.FreeRecordBuffer(buffer);
}

TEST_F(LocalCursorTemporaryTest, EditCancelAndDeleteAreRefusedByResultAndChangeNothing) {
  TBoundCursor cursor(&session, &db);
  CreateAndOpen(cursor);
  TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
  Post(cursor, buffer.Data(), 1, 2);
  cursor.InternalFirst();
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);

  // The temporary engine answers each of the three with a code of its own: -9 for edit, -11 for
  // cancel, -10 for delete. Nothing is raised and the message stays empty, so the code is the only
  // sign a caller gets.
  cursor.InternalEdit();
  EXPECT_EQ(cursor.ErrorCode(), -9);
  cursor.InternalCancel(false);
  EXPECT_EQ(cursor.ErrorCode(), -11);
  cursor.InternalDelete();
  EXPECT_EQ(cursor.ErrorCode(), -10);
  EXPECT_TRUE(cursor.ErrorMessage().empty());
  EXPECT_EQ(cursor.GetRecordCount(), 1);
  cursor.SetCurrentRecordBuffer(nullptr);
  cursor.FreeRecordBuffer(buffer);
}

TEST_F(LocalCursorTemporaryTest, OpeningAMissingTableFailsAndTheLastCursorOutFreesTheTable) {
  TBoundCursor missing(&session, &db);
  missing.SetTemporary(true);
  missing.SetTableName(u"NOPE");
  EXPECT_EQ(ExpectText(12434, [&] { missing.OpenTableByFieldDefs(nullptr, nullptr, nullptr); }),
            "Table 'NOPE' does not exist");
  EXPECT_FALSE(missing.IsOpen());

  TBoundCursor first(&session, &db);
  CreateAndOpen(first);
  // The second cursor reaches the same table object through the first one's name. The table lasts
  // as long as one of them is open: the count is still 1 after the first close and 0 after the
  // second.
  TBoundCursor second(&session, &db);
  second.SetTemporary(true);
  second.SetTableName(first.TableName());
  second.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(second.TableData(), first.TableData());
  first.CloseTable();
  EXPECT_EQ(db.TableDataCount(), 1);
  // A cursor loses its field definitions and its bitmap at its own close, even while the table
  // lives on for others.
  EXPECT_EQ(first.FieldDefs(), nullptr);
  EXPECT_EQ(first.RecordBitmap(), nullptr);
  second.CloseTable();
  EXPECT_EQ(db.TableDataCount(), 0);
  EXPECT_EQ(second.TableData(), nullptr);
}

TEST_F(LocalCursorTemporaryTest, BLOBStreamsKeepOneWriterPerFieldAndCarryTheValueIntoTheRecord) {
  TOpened opened(*this);
  TBoundCursor& cursor = opened.cursor;

  TStream* writer = cursor.InternalCreateBlobStream(true, kNote, bomWrite);
  ASSERT_NE(writer, nullptr);
  // Read-write counts as writing too, so it is refused while the writer is open.
  EXPECT_EQ(ExpectText(10115, [&] { cursor.InternalCreateBlobStream(true, kNote, bomReadWrite); }),
            "BLOB field already opened. FieldNo = 3, FieldName = NOTE");
  // Readers never block, and a writer does not block them.
  TStream* reader1 = cursor.InternalCreateBlobStream(true, kNote, bomRead);
  TStream* reader2 = cursor.InternalCreateBlobStream(true, kNote, bomRead);
  ASSERT_NE(reader1, nullptr);
  ASSERT_NE(reader2, nullptr);
  EXPECT_EQ(cursor.BLOBStreams().size(), 3u);

  const std::string text = "a value long enough to be worth compressing, compressing, compressing";
  EXPECT_EQ(writer->Write(text.data(), static_cast<int32_t>(text.size())), static_cast<int32_t>(text.size()));
  // Closing the field ends every stream of it and stores the writer's value.
  cursor.InternalCloseBLOB(kNote);
  EXPECT_TRUE(cursor.BLOBStreams().empty());
  // The field has to be closed before the post, because the written value reaches the record at
  // the close. A writer still open at the post loses its value.
  cursor.InternalPost(true);
  ASSERT_EQ(cursor.ErrorCode(), 0);

  cursor.InternalFirst();
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  TStream* read = cursor.InternalCreateBlobStream(false, kNote, bomRead);
  ASSERT_NE(read, nullptr);
  const std::vector<uint8_t> bytes = ReadAll(*read);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
  cursor.InternalCloseBLOB(kNote);

  // The table has fields 0 to 3, so -1 and 4 lie just outside on either side. Opening and closing
  // refuse them with different codes, 10110 and 10118, but with the same text.
  struct Case {
    int32_t fieldNo;
    bool create;
    int32_t code;
  };
  for (const Case& c : {Case{4, true, 10110}, Case{-1, true, 10110}, Case{4, false, 10118}, Case{-1, false, 10118}}) {
    const std::string message = ExpectText(c.code, [&] {
      if (c.create) {
        cursor.InternalCreateBlobStream(false, c.fieldNo, bomRead);
      } else {
        cursor.InternalCloseBLOB(c.fieldNo);
      }
    });
    EXPECT_EQ(message, "Invalid field number - FieldNo = " + std::to_string(c.fieldNo) + ", FieldCount = 4");
  }
}

// A projection numbers the visible fields anew; the BLOB read of a field
// value still finds the field it names, visible elsewhere or hidden.
TEST_F(LocalCursorTemporaryTest, BLOBValuesAreReadByTheirTableFieldUnderAProjection) {
  TOpened opened(*this);
  TBoundCursor& cursor = opened.cursor;
  TStream* writer = cursor.InternalCreateBlobStream(true, kNote, bomWrite);
  writer->Write("hello", 5);
  cursor.InternalCloseBLOB(kNote);
  cursor.InternalPost(true);
  ASSERT_EQ(cursor.ErrorCode(), 0);
  cursor.InternalFirst();
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);

  struct Case {
    std::vector<std::u16string> names;
    int32_t fieldNo;
    bool direct;
  };
  // With `direct` false the number counts the visible fields: NOTE is 0 in (NOTE, ID) and 1 in
  // (ID, NOTE). With it true the number is the table's own, 3, which also works in the last case,
  // where the projection leaves NOTE out.
  for (const Case& c : {Case{{u"NOTE", u"ID"}, 0, false}, Case{{u"ID", u"NOTE"}, 1, false},
                        Case{{u"ID", u"NOTE"}, kNote, true}, Case{{u"ID"}, kNote, true}}) {
    SCOPED_TRACE(c.fieldNo);
    TQLVWideStringList names;
    TQLVWideStringList aliases;
    // ApplyProjection wants as many aliases as names, so each name gets an empty one, which keeps
    // the field's own name.
    for (const std::u16string& name : c.names) {
      names.Add(name);
      aliases.Add(u"");
    }
    cursor.ApplyProjection(&names, &aliases);
    TQLVVariant value;
    cursor.GetFieldValue(value, c.fieldNo, c.direct, true);
    EXPECT_EQ(value.AsString(), "hello");
    // Reading a value must close the stream it needed; otherwise each case would leave one more
    // behind.
    EXPECT_TRUE(cursor.BLOBStreams().empty());
  }
}

TEST_F(LocalCursorTemporaryTest, ReadStreamsRefuseChangesAndPostDropsOnlyWriters) {
  TOpened opened(*this);
  TBoundCursor& cursor = opened.cursor;
  TQLVMemoryBlock& buffer = opened.buffer;

  TStream* reader = cursor.InternalCreateBlobStream(true, kNote, bomRead);
  ASSERT_NE(reader, nullptr);
  const char byte = 'x';
  // Code 10115 also stands for a BLOB field that is already open, so the code alone would not tell
  // the two apart and the text is compared as well. Resizing has a code of its own, 10116.
  EXPECT_EQ(ExpectText(10115, [&] { reader->Write(&byte, 1); }), "Cannot write to read only stream");
  EXPECT_EQ(ExpectText(10116, [&] { reader->SetSize(10); }), "Cannot write to read only stream");

  // A writer still open at the post is dropped without its value.
  TStream* writer = cursor.InternalCreateBlobStream(true, kNote, bomWrite);
  writer->Write("lost", 4);
  cursor.InternalPost(true);
  ASSERT_EQ(cursor.ErrorCode(), 0);
  // The reader survives the post as the same object. NOTE is null although four bytes were
  // written, because Write fills the stream and not the record.
  ASSERT_EQ(cursor.BLOBStreams().size(), 1u);
  EXPECT_EQ(cursor.BLOBStreams()[0], reader);
  EXPECT_TRUE(IsRecordFieldNull(buffer.Data(), kNote));

  // Closing the cursor ends what is still open.
  cursor.InternalCreateBlobStream(true, kNote, bomWrite);
  cursor.CloseTable();
  EXPECT_TRUE(cursor.BLOBStreams().empty());
  // A closed cursor has no field definitions left, so even NOTE counts as an invalid field number.
  EXPECT_EQ(CodeOf([&] { cursor.InternalCreateBlobStream(true, kNote, bomRead); }), 10110);
}

// The dataset's stream over a cursor stream: it closes the field through
// the cursor as it goes.
class TUserBLOBStream : public TStream {
 public:
  TUserBLOBStream(TQLVCursor& cursor, int32_t fieldNo, int32_t& released)
      : LCursor(cursor), FFieldNo(fieldNo), LReleased(released) {}
  // Counts first and then calls back into the cursor, which ends the streams of the field, the
  // wrapped one among them. A count of 1 shows that this nested call does not release the wrapper
  // a second time.
  ~TUserBLOBStream() override {
    ++LReleased;
    LCursor.InternalCloseBLOB(FFieldNo);
  }
  // The data calls do nothing, as only the release of the wrapper matters to the test.
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  void SetSize(int64_t) override {}

 private:
  TQLVCursor& LCursor;
  int32_t FFieldNo;
  int32_t& LReleased;
};

TEST_F(LocalCursorTemporaryTest, AStreamStillWrappedByTheDatasetIsReleasedThroughItsWrapper) {
  TOpened opened(*this);
  TBoundCursor& cursor = opened.cursor;
  int32_t released = 0;
  auto* wrapped = static_cast<TQLVLocalBLOBStream*>(cursor.InternalCreateBlobStream(true, kNote, bomWrite));
  // The test does not delete the wrapper itself. Freeing it is the cursor's part, through the
  // stream that holds it.
  wrapped->SetUserBLOBStream(new TUserBLOBStream(cursor, kNote, released));
  TStream* reader = cursor.InternalCreateBlobStream(true, kNote, bomRead);
  // The wrapper's destructor closes the field while the cursor is still clearing its streams, so
  // the clearing has to cope with the list emptying under it.
  cursor.ClearBLOBStreams(true);
  EXPECT_EQ(released, 1);
  // The wrapper's close ended every stream of the field.
  EXPECT_TRUE(cursor.BLOBStreams().empty());
  reader = cursor.InternalCreateBlobStream(true, kNote, bomRead);
  // The second time only a plain reader is open, with no wrapper, and clearing must empty the list
  // just the same.
  cursor.ClearBLOBStreams(false);
  EXPECT_TRUE(cursor.BLOBStreams().empty());
  (void)reader;
}

TEST_F(LocalCursorTemporaryTest, ProjectionShowsChosenFieldsUnderTheirAliases) {
  TBoundCursor cursor(&session, &db);
  CreateAndOpen(cursor);
  TQLVWideStringList names;
  TQLVWideStringList aliases;
  // The two lists go together by position: QTY is shown as AMOUNT, and ID keeps its name because
  // its alias is empty. The order of the lists sets the visible order, so visible field 0 refers
  // to the table's QTY and 1 to its ID.
  names.Add(u"QTY");
  aliases.Add(u"AMOUNT");
  names.Add(u"ID");
  aliases.Add(u"");
  cursor.ApplyProjection(&names, &aliases);
  const TQLVFieldDefs& visible = *cursor.VisibleFieldDefs();
  ASSERT_EQ(visible.Count(), 2);
  EXPECT_EQ(visible.GetDef(0)->Name(), u"AMOUNT");
  EXPECT_EQ(visible.GetDef(0)->FFieldNoReference, kQty);
  EXPECT_EQ(visible.GetDef(1)->Name(), u"ID");
  EXPECT_EQ(visible.GetDef(1)->FFieldNoReference, kID);
  // The table fields keep their names.
  EXPECT_EQ(cursor.FieldDefs()->GetDef(kQty)->Name(), u"QTY");

  TQLVWideStringList one;
  one.Add(u"ID");
  TQLVWideStringList unknown;
  unknown.Add(u"WHAT");
  TQLVWideStringList empty;
  EXPECT_EQ(ExpectText(10321, [&] { cursor.ApplyProjection(&names, &one); }),
            "Error - different lists length. L1 = 2, L2 = 1");
  EXPECT_EQ(ExpectText(10322, [&] { cursor.ApplyProjection(&empty, &empty); }),
            "No fields were specified while setting projection");
  // The unknown name gets one alias so that it passes the check on equal lengths and reaches the
  // search for the field.
  TQLVWideStringList noAlias;
  noAlias.Add(u"");
  EXPECT_EQ(ExpectText(10323, [&] { cursor.ApplyProjection(&unknown, &noAlias); }), "Cannot find field WHAT");
  // A refused projection leaves the one in force.
  EXPECT_EQ(cursor.VisibleFieldDefs()->Count(), 2);
}

TEST_F(LocalCursorTemporaryTest, AFilterHandedOverIsFreedAtCloseUnlessDetached) {
  TBoundCursor cursor(&session, &db);
  CreateAndOpen(cursor);
  // Handed over: the cursor frees it (a leak or a double free shows under
  // the sanitizers).
  cursor.SetSQLFilter(new TQLVExpression(&session));
  EXPECT_TRUE(cursor.IsFilterApplied());
  // Deactivating the filters leaves the expression in place; only closing the table lets go of it.
  cursor.DeactivateFilters();
  EXPECT_NE(cursor.SQLFilterExpression(), nullptr);
  cursor.CloseTable();
  EXPECT_EQ(cursor.SQLFilterExpression(), nullptr);

  CreateAndOpen(cursor);
  // Setting a null filter detaches the expression without freeing it. `kept` therefore still owns
  // it and deletes it at the end of the test, which would be a second delete if the cursor had
  // freed it too.
  auto kept = std::make_unique<TQLVExpression>(&session);
  cursor.SetSQLFilter(kept.get());
  cursor.SetSQLFilter(nullptr);
  EXPECT_FALSE(cursor.IsFilterApplied());
  cursor.CloseTable();

  // A range's buffers stay the caller's.
  CreateAndOpen(cursor);
  // Both key buffers lie on the stack, so the cursor may only point at them and must not free them
  // when the range is reset. The first of the two flags makes the start exclusive.
  uint8_t low[64] = {};
  uint8_t high[64] = {};
  cursor.ApplyRange(low, high, 1, 1, true, false);
  EXPECT_TRUE(cursor.IsRangeApplied());
  EXPECT_TRUE(cursor.RangeStartExclusive());
  cursor.ResetRange();
  EXPECT_FALSE(cursor.IsRangeApplied());
}

// ---- Against the table-core test table ----

// Refuses inserts by answer and deletes by raising; updates fail their
// check after undoing, as the transactional table reports it.
class TRefusingTable : public TTestTableData {
 public:
  using TTestTableData::TTestTableData;
  bool InsertRecord(TQLVCursor*) override { return false; }
  bool DeleteRecord(TQLVCursor*) override { RaiseQLV(42, "refused by the engine"); }
  // Sets -8 on the cursor before it raises, so a test can see that InternalPost keeps a code the
  // table has already set and does not put its own -2 over it.
  bool UpdateRecord(TQLVCursor* cursor) override {
    cursor->SetErrorCode(-8);
    RaiseQLV(43, "check failed");
  }
};

class LocalCursorTableTest : public ::testing::Test {
 protected:
  // The index factory has to be set before CreateTable, which needs it for PK. The key constraint
  // finds its index by name through FIndexName, so the index and the constraint are both called
  // PK.
  LocalCursorTableTest() {
    table.SetIndexFactory(test::KeyScanIndexFactory());
    AddTableFields(fields);
    tabletest::AddIndex(indexes, u"PK", {u"ID"}, true);
    auto* key = constraints.AddPK();
    key->SetName(u"PK");
    key->FIndexName = u"PK";
    key->Columns.push_back({u"ID", 0});
    table.CreateTable(nullptr, &fields, &indexes, &constraints);
  }
  // An in-memory cursor on T, open.
  std::unique_ptr<TBoundCursor> OpenCursor(TQLVBaseSession* on = nullptr, std::u16string_view name = u"T") {
    // Uses the fixture's session unless another is given. Opening enters the cursor in the table's
    // CursorList, which some tests count.
    auto cursor = std::make_unique<TBoundCursor>(on != nullptr ? on : &session, &db);
    cursor->SetInMemory(true);
    cursor->SetTableName(name);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return cursor;
  }

  TTestDatabaseData db;
  // Needs `db` to be constructed already, so the order of these members matters. Once a test has
  // replaced T, the reference must not be used any more.
  TTestTableData& table = db.NewTable(u"T");
  TCursorTransactionSession session{1};
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
};

// The cursor's own codes are -1 for a failed insert, -2 for an update and -3 for a delete. The
// test takes each of them in turn and compares the message with what the table raises when it is
// called directly.
TEST_F(LocalCursorTableTest, APostThatBreaksAConstraintReportsInsteadOfRaising) {
  auto cursor = OpenCursor();
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  cursor->SetCurrentRecordBuffer(buffer.Data());
  FillRecord(*cursor, buffer.Data(), 1, 1);
  cursor->InternalPost(true);
  ASSERT_EQ(cursor->ErrorCode(), 0);
  ASSERT_EQ(table.Store()->GetRecordCount(), 1);

  // The engine's own words for the same refusal.
  std::string engineText;
  try {
    // Going past the cursor gives the bare text of the refusal. InternalPost has to put its own
    // first line in front of exactly this text.
    table.InsertRecord(cursor.get());
  } catch (const EQLVException& e) {
    engineText = e.Message();
  }
  EXPECT_NE(engineText.find("Primary Key constraint 'PK' violated. Duplicate found."), std::string::npos);

  cursor->InternalPost(true);
  EXPECT_EQ(cursor->ErrorCode(), -1);
  // Flags are written as -1 for true and 0 for false, so an in-memory cursor shows InMemory = -1.
  const std::string expected = "Error adding record, table name = T, InMemory = -1, Temporary = 0\r\n" + engineText;
  EXPECT_EQ(cursor->ErrorMessage(), std::u16string(expected.begin(), expected.end()));
  EXPECT_EQ(buffer.Data()[cursor->BookmarkOffset() + 6], kBookmarkFlagInserted);
  EXPECT_EQ(table.Store()->GetRecordCount(), 1);

  // An update onto a taken key, and one of a record that is gone.
  FillRecord(*cursor, buffer.Data(), 2, 2);
  const TQLVRecordID second = table.Insert(buffer.Data());
  // The old row must be saved while the buffer still holds key 2. Then the key becomes 1 and the
  // bookmark is set to the second record, so the update runs into the key that the first record
  // holds.
  std::vector<uint8_t> before(buffer.Data(), buffer.Data() + cursor->RecordBufferSize());
  cursor->SetEditRecordBuffer(before.data());
  FillRecord(*cursor, buffer.Data(), 1, 2);
  PutBookmark(*cursor, second);
  cursor->InternalPost(false);
  EXPECT_EQ(cursor->ErrorCode(), -2);
  EXPECT_EQ(cursor->CurrentRecordID(), second);
  std::string updateText;
  try {
    table.UpdateRecord(cursor.get());
  } catch (const EQLVException& e) {
    updateText = e.Message();
  }
  ASSERT_FALSE(updateText.empty());
  EXPECT_EQ(cursor->ErrorMessage(), u"Error updating record: " + std::u16string(updateText.begin(), updateText.end()));

  FillRecord(*cursor, buffer.Data(), 9, 2);
  // No record was stored on page 77. The table then answers false instead of raising, so nothing
  // follows the prefix in the message.
  PutBookmark(*cursor, {77, 0});
  cursor->InternalPost(false);
  EXPECT_EQ(cursor->ErrorCode(), -2);
  EXPECT_EQ(cursor->ErrorMessage(), u"Error updating record: ");

  // A delete of a record that is gone answers false: no message.
  cursor->InternalDelete();
  EXPECT_EQ(cursor->ErrorCode(), -3);
  EXPECT_TRUE(cursor->ErrorMessage().empty());
  // With the right bookmark the same buffer deletes the record, and the success puts ErrorCode
  // back to 0.
  PutBookmark(*cursor, second);
  cursor->InternalDelete();
  EXPECT_EQ(cursor->ErrorCode(), 0);
  EXPECT_EQ(table.Store()->GetRecordCount(), 1);

  cursor->SetEditRecordBuffer(nullptr);
  cursor->SetCurrentRecordBuffer(nullptr);
  cursor->FreeRecordBuffer(buffer);
}

TEST_F(LocalCursorTableTest, RefusalsByAnswerAndRaisedDeletesCarryTheirTexts) {
  // Handed over to the database by AddTableData; the test does not delete it.
  auto* refusing = new TRefusingTable(&db);
  refusing->SetTableName(u"R");
  db.AddTableData(refusing);
  refusing->CreateTable(nullptr, &fields, nullptr, nullptr);
  TBoundCursor cursor(&session, &db);
  cursor.SetTemporary(true);
  cursor.SetTableName(u"R");
  cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
  cursor.SetCurrentRecordBuffer(buffer.Data());
  FillRecord(cursor, buffer.Data(), 1, 1);

  cursor.InternalPost(true);
  EXPECT_EQ(cursor.ErrorCode(), -1);
  // A refusal by answer has no engine text, so the message ends after the flags, without a line
  // break. They read the other way round here because the cursor is temporary.
  EXPECT_EQ(cursor.ErrorMessage(), u"Error adding record, table name = R, InMemory = 0, Temporary = -1");
  cursor.InternalDelete();
  EXPECT_EQ(cursor.ErrorCode(), -3);
  std::string engineText;
  try {
    refusing->DeleteRecord(&cursor);
  } catch (const EQLVException& e) {
    engineText = e.Message();
  }
  // rfind from position 0 tests how the text starts. A failed delete passes the engine's text on
  // unchanged, while inserts and updates put a prefix before it.
  EXPECT_EQ(engineText.rfind("refused by the engine", 0), 0u);
  EXPECT_EQ(cursor.ErrorMessage(), std::u16string(engineText.begin(), engineText.end()));
  // A failed check keeps the table's -8 over the cursor's -2.
  cursor.InternalPost(false);
  EXPECT_EQ(cursor.ErrorCode(), -8);
  EXPECT_EQ(cursor.ErrorMessage().rfind(u"Error updating record: check failed", 0), 0u);
  cursor.SetCurrentRecordBuffer(nullptr);
  cursor.FreeRecordBuffer(buffer);
}

TEST_F(LocalCursorTableTest, ConstraintAndIndexChangesCheckTheirPreconditions) {
  // T exists in the database, but this cursor has not opened it, so both calls report a missing
  // table. The open cursor further down gets past that check and fails at the next one, exclusive
  // mode.
  TBoundCursor closed(&session, &db);
  closed.SetTableName(u"T");
  TQLVConstraintDefForeignKey foreignKey;
  EXPECT_EQ(ExpectText(11582, [&] { closed.AddForeignKey(&foreignKey); }), "Table not found, table name = T");
  EXPECT_EQ(ExpectText(11484, [&] { closed.DeleteConstraint(u"C", false, false); }),
            "Table not found, table name = T");
  auto cursor = OpenCursor();
  EXPECT_EQ(ExpectText(11583, [&] { cursor->AddForeignKey(&foreignKey); }),
            "Error - table 'T' is not opened in exclusive mode");
  EXPECT_EQ(ExpectText(11486, [&] { cursor->DeleteConstraint(u"C", false, false); }),
            "Error - table 'T' is not opened in exclusive mode");

  TQLVIndexDef again;
  // Index names are compared without regard to case, so "pk" collides with PK. The message repeats
  // the caller's spelling.
  again.SetName(u"pk");
  again.SetColumnCount(1);
  again.GetIndexColumn(0).SetFieldName(u"QTY");
  EXPECT_EQ(ExpectText(20022, [&] { cursor->AddIndex(&again); }), "Cannot create index 'pk'. Index already exists");
  EXPECT_EQ(ExpectText(20021, [&] { cursor->DeleteIndex(u"BYQTY"); }),
            "Cannot delete index 'BYQTY'. Index not found");

  // A new index reaches the cursor's own copy; so does one another cursor
  // adds.
  auto other = OpenCursor();
  TQLVIndexDef byQty;
  byQty.SetName(u"BYQTY");
  byQty.SetColumnCount(1);
  byQty.GetIndexColumn(0).SetFieldName(u"QTY");
  other->AddIndex(&byQty);
  EXPECT_EQ(other->GetIndexDefs()->Count(), 2);
  EXPECT_NE(cursor->GetIndexDefs()->GetIndexDefByName(u"BYQTY"), nullptr);
  // The index is dropped through the cursor that did not add it. The table and this cursor's copy
  // both go back to PK alone.
  cursor->DeleteIndex(u"BYQTY");
  EXPECT_EQ(table.IndexDefs()->Count(), 1);
  EXPECT_EQ(cursor->GetIndexDefs()->Count(), 1);
}

TEST_F(LocalCursorTableTest, TableOperationsNeedTheTableAndDiskOnesRefuseTransactions) {
  TBoundCursor memory(&session, &db);
  memory.SetInMemory(true);
  memory.SetTableName(u"NONE");
  // The text is the same for all four operations, so only the code tells which of them failed.
  // Opening has both a code and a wording of its own.
  EXPECT_EQ(ExpectText(10027, [&] { memory.DeleteTable(false); }), "Table not found, table name = NONE");
  EXPECT_EQ(ExpectText(10073, [&] { memory.EmptyTable(); }), "Table not found, table name = NONE");
  EXPECT_EQ(ExpectText(10151, [&] { memory.RenameTable(u"X"); }), "Table not found, table name = NONE");
  EXPECT_EQ(ExpectText(11166, [&] { memory.RenameField(u"A", u"B"); }), "Table not found, table name = NONE");
  EXPECT_EQ(ExpectText(12434, [&] { memory.OpenTableByFieldDefs(nullptr, nullptr, nullptr); }),
            "Table 'NONE' does not exist");

  // Setting this flag is enough to make the session report a transaction. A cursor that is neither
  // in-memory nor temporary is treated as a disk cursor and refused.
  session.FInTransaction = true;
  TBoundCursor disk(&session, &db);
  disk.SetTableName(u"T");
  struct Case {
    const char* what;
    int32_t code;
    std::function<void()> run;
  };
  const Case cases[] = {{"delete", 10838, [&] { disk.DeleteTable(false); }},
                        {"rename", 10839, [&] { disk.RenameTable(u"U"); }},
                        {"rename field", 11165, [&] { disk.RenameField(u"QTY", u"AMOUNT"); }}};
  for (const Case& c : cases) {
    EXPECT_EQ(ExpectText(c.code, c.run), "Cannot perform this operation inside a transaction") << c.what;
  }
  // In-memory cursors are not held back by a transaction.
  auto cursor = OpenCursor();
  cursor->RenameField(u"QTY", u"AMOUNT");
  // The rename leaves the cursor closed and off the table's list, so a caller has to open it again
  // before further record work.
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_NE(table.FieldDefs()->GetFieldDefByName(u"AMOUNT"), nullptr);
  EXPECT_TRUE(table.CursorList().empty());
  session.FInTransaction = false;
}

TEST_F(LocalCursorTableTest, RenameAndEmptyLeaveTheCursorClosedOnTheChangedTable) {
  table.Insert(std::vector<uint8_t>(static_cast<size_t>(table.GetRecordBufferSize()), 0).data());
  auto cursor = OpenCursor();
  ASSERT_TRUE(cursor->IsOpen());
  cursor->RenameTable(u"U");
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(cursor->TableName(), u"U");
  EXPECT_EQ(table.TableName(), u"U");
  // The cursor has let go of the table but already carries the new name, so the plain open below
  // finds the same object again.
  EXPECT_EQ(cursor->TableData(), nullptr);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(cursor->TableData(), &table);
  // The table object refuses to empty a table a cursor has open; the
  // cursor closes first.
  cursor->EmptyTable();
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_TRUE(table.CursorList().empty());
}

TEST_F(LocalCursorTableTest, InMemoryCreateReplacesATableAndOpenCreatesAMissingOne) {
  table.Insert(std::vector<uint8_t>(static_cast<size_t>(table.GetRecordBufferSize()), 0).data());
  TBoundCursor cursor(&session, &db);
  cursor.SetInMemory(true);
  cursor.SetTableName(u"T");
  TQLVFieldDefs two;
  schematest::AddField(two, u"A", aftInteger);
  schematest::AddField(two, u"B", aftInteger);
  TQLVIndexDefs newIndexes;
  tabletest::AddIndex(newIndexes, u"IA", {u"A"});
  newIndexes.GetIndexDef(0)->FRootPageNo = 5;
  cursor.CreateTable(&two, &newIndexes, nullptr);
  // The old object is gone with its records; the caller's root pages are
  // reset before the new table takes them.
  EXPECT_EQ(db.TableDataCount(), 1);
  TQLVTableData* replaced = db.FindTableData(cursor);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->FieldDefs()->Count(), 2);
  EXPECT_EQ(replaced->InternalGetRecordCount(), 0);
  // CreateTable ties the cursor to the new table without opening it: TableData is set while IsOpen
  // is still false.
  EXPECT_EQ(cursor.TableData(), replaced);
  EXPECT_FALSE(cursor.IsOpen());

  TBoundCursor fresh(&session, &db);
  fresh.SetInMemory(true);
  fresh.SetTableName(u"NEW");
  // Definitions passed to an in-memory open make the missing table, so NEW now stands beside T and
  // the count is 2.
  fresh.OpenTableByFieldDefs(&two, nullptr, nullptr);
  ASSERT_TRUE(fresh.IsOpen());
  EXPECT_EQ(fresh.FieldDefs()->Count(), 2);
  EXPECT_EQ(db.TableDataCount(), 2);
}

TEST_F(LocalCursorTableTest, DesignTimeOpenRemakesOnlyAnEmptyTableWithOtherDefinitions) {
  TQLVFieldDefs other;
  schematest::AddField(other, u"ID", aftInteger);
  schematest::AddField(other, u"TITLE", aftString, 40);

  struct Case {
    bool withRecord;
    bool designMode;
    int32_t fieldCount;
  };
  // Only the first case, an empty table opened in design mode, is remade with the two new fields.
  // A stored record or an ordinary open keeps the three old ones.
  for (const Case& c : {Case{false, true, 2}, Case{true, true, 3}, Case{false, false, 3}}) {
    SCOPED_TRACE(testing::Message() << c.withRecord << c.designMode);
    TTestTableData& t = db.NewTable(u"D");
    t.CreateTable(nullptr, &fields, nullptr, nullptr);
    if (c.withRecord) t.Insert(std::vector<uint8_t>(static_cast<size_t>(t.GetRecordBufferSize()), 0).data());
    {
      TBoundCursor cursor(&session, &db);
      cursor.SetInMemory(true);
      cursor.SetTableName(u"D");
      cursor.SetIsDesignMode(c.designMode);
      cursor.OpenTableByFieldDefs(&other, nullptr, nullptr);
      ASSERT_TRUE(cursor.IsOpen());
      // Remaking changes the table in place, so `t` stays valid in every case.
      EXPECT_EQ(cursor.TableData(), &t);
      EXPECT_EQ(t.FieldDefs()->Count(), c.fieldCount);
      EXPECT_EQ(cursor.FieldDefs()->Count(), c.fieldCount);
      // The definitions agree only where the table was remade to two fields; in the other cases it
      // still differs from `other`.
      EXPECT_EQ(cursor.TableDefinitionsDiffer(&other, nullptr, nullptr), c.fieldCount != 2);
    }
    // The cursor was destroyed with its block, so the table can go, and the next case can make a
    // new D.
    delete &t;
  }
}

TEST_F(LocalCursorTableTest, DefinitionsDifferAtTheFirstChangedPart) {
  auto cursor = OpenCursor();
  // Builds definitions equal to those of T, applies one change and tells whether the cursor still
  // finds them the same. The first call changes nothing and so proves that the starting point
  // matches.
  auto same = [&](auto change) {
    TQLVFieldDefs f;
    AddTableFields(f);
    TQLVIndexDefs i;
    tabletest::AddIndex(i, u"PK", {u"ID"}, true);
    TQLVConstraintDefs c;
    // The constraint gets only its name, without index name or columns, and the unchanged case
    // still counts as equal; those parts are therefore not compared.
    c.AddPK()->SetName(u"PK");
    change(f, i, c);
    return !cursor->TableDefinitionsDiffer(&f, &i, &c);
  };
  EXPECT_TRUE(same([](auto&, auto&, auto&) {}));
  // NAME stays a string; a new length alone is enough to count as a difference.
  EXPECT_FALSE(same([](TQLVFieldDefs& f, auto&, auto&) { f.GetDef(1)->SetFieldDefDataType(aftString, 30); }));
  EXPECT_FALSE(same([](TQLVFieldDefs& f, auto&, auto&) { f.GetDef(2)->SetName(u"AMOUNT"); }));
  EXPECT_FALSE(same([](TQLVFieldDefs& f, auto&, auto&) { f.GetDef(2)->SetFieldDefDataType(aftLargeint, 0); }));
  EXPECT_FALSE(same([](auto&, TQLVIndexDefs& i, auto&) { i.GetIndexDef(0)->FPrimary = 0; }));
  EXPECT_FALSE(same([](auto&, TQLVIndexDefs& i, auto&) { i.GetIndexDef(0)->FUnique = 0; }));
  EXPECT_FALSE(same([](auto&, TQLVIndexDefs& i, auto&) { i.Clear(); }));
  EXPECT_FALSE(same([](auto&, auto&, TQLVConstraintDefs& c) { c.GetDef(0)->SetName(u"KEY"); }));
  EXPECT_FALSE(same([](auto&, auto&, TQLVConstraintDefs& c) { c.AddNotNull()->SetName(u"NN"); }));
  // Column names are not compared, only their number.
  EXPECT_TRUE(same([](auto&, TQLVIndexDefs& i, auto&) { i.GetIndexDef(0)->GetIndexColumn(0).SetFieldName(u"QTY"); }));
}

TEST_F(LocalCursorTableTest, OpeningOverAnOpenTableLeavesTheTableAlone) {
  auto owner = OpenCursor();
  ASSERT_EQ(table.CursorList().size(), 1u);
  {
    TQLVLocalCursor guest;
    guest.SetSession(&session);
    // The guest works on a table it was handed, without being entered in its cursor list.
    // DoNotCloseTableData says that the table is not its own to close, so the owner's entry is
    // still there after the guest is destroyed.
    guest.OpenTable(&table);
    EXPECT_TRUE(guest.IsOpen());
    EXPECT_TRUE(guest.DoNotCloseTableData());
    EXPECT_EQ(table.CursorList().size(), 1u);
    EXPECT_EQ(guest.FieldDefs()->Count(), 3);
    EXPECT_EQ(guest.GetIndexDefs()->Count(), 1);
    EXPECT_NE(guest.RecordBitmap(), nullptr);
  }
  EXPECT_EQ(table.CursorList().size(), 1u);
  EXPECT_TRUE(owner->IsOpen());
  // Opened over another table, a cursor leaves the one it had open.
  TTestTableData& other = db.NewTable(u"O");
  other.CreateTable(nullptr, &fields, nullptr, nullptr);
  owner->OpenTable(&other);
  EXPECT_TRUE(table.CursorList().empty());
  EXPECT_EQ(owner->TableData(), &other);
  owner->CloseTable();
  EXPECT_TRUE(table.CursorList().empty());
}

TEST_F(LocalCursorTableTest, AClosedCursorRefusesRecordWorkAndAViewCursorIgnoresOpening) {
  TBoundCursor cursor(&session, &db);
  cursor.SetTableName(u"T");
  EXPECT_EQ(ExpectText(50281, [&] { cursor.GetRecordCount(); }),
            "The cursor is not open on a table, table name = T");
  EXPECT_EQ(CodeOf([&] { cursor.InternalPost(true); }), 50281);
  // Record work raises on a closed cursor, but questions about the kind of table simply answer
  // false.
  EXPECT_FALSE(cursor.IsTemporaryTable());
  EXPECT_FALSE(cursor.IsMemoryTable());
  // As a view the cursor returns from the open without raising and stays closed, even though a
  // table T exists.
  cursor.SetIsView(true);
  cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_FALSE(cursor.IsOpen());

  // Made without a session or a database, the cursor raises 50280 on opening. The other two checks
  // pin down its starting values.
  TQLVLocalCursor unbound;
  unbound.SetTableName(u"T");
  EXPECT_EQ(CodeOf([&] { unbound.OpenTableByFieldDefs(nullptr, nullptr, nullptr); }), 50280);
  EXPECT_EQ(unbound.MemoryTableAllocBy(), 1000);
  EXPECT_EQ(unbound.IndexID(), -1);
}

// ---- Against memory tables ----

// ---- Filters that fail at run time, on every read ----

struct TReadFailure {
  int32_t Code = 0;
  std::string Message;
};

// The engine error `read` raises; any other exception, or none, fails the test.
template <class F>
TReadFailure FailureOf(F&& read) {
  // Each way out gives a value, so the caller can go on comparing: -1 marks an exception that is
  // not the engine's, and 0 with an empty text means nothing was raised. Both have already failed
  // the test.
  try {
    read();
  } catch (const EQLVException& e) {
    return {e.NativeError(), e.Message()};
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not an engine error: " << e.what();
    return {-1, e.what()};
  }
  ADD_FAILURE() << "nothing raised";
  return {};
}

// Creates T(ID, NAME, QTY) with index IID on ID through `cursor`, opens it
// in IID's order and posts rows 1 to 5 (name "n", quantity 10 * ID).
void CreateFiveRows(TBoundCursor& cursor, TQLVMemoryBlock& buffer) {
  // IID is a plain index and there is no constraint. On return `buffer` is the cursor's current
  // buffer, and the caller has to detach and free it.
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  AddTableFields(fields);
  tabletest::AddIndex(indexes, u"IID", {u"ID"});
  cursor.CreateTable(&fields, &indexes, nullptr);
  cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  ASSERT_TRUE(cursor.IsOpen());
  cursor.SetIndexName(u"IID");
  buffer = cursor.AllocateRecordBuffer();
  cursor.SetCurrentRecordBuffer(buffer.Data());
  for (int32_t id = 1; id <= 5; ++id) {
    FillRecord(cursor, buffer.Data(), id, 10 * id);
    cursor.InternalPost(true);
    ASSERT_EQ(cursor.ErrorCode(), 0) << WideToAnsi(cursor.ErrorMessage());
  }
}

// Over rows 1 to 5 of a new table T: a filter whose evaluation fails reaches
// the caller of every read with the failure's own code and message, the
// fetch by its answer and the cursor's ErrorCode and ErrorMessage, the others
// by raising; the cursor stays on its record and reads normally once the
// filter is gone.
void ExpectFailingFiltersFailEveryRead(TBoundCursor& cursor) {
  TQLVMemoryBlock buffer;
  CreateFiveRows(cursor, buffer);
  // An ASSERT that fails in CreateFiveRows leaves only that function, so the failure has to be
  // asked for here before going on with a half-built table.
  if (::testing::Test::HasFatalFailure()) return;
  // These two flags put the cursor before the first row, so two fetches end on row 2, which has
  // neighbours on both sides. A read that moved the cursor would be noticed.
  cursor.SetFirstPosition(true);
  cursor.SetLastPosition(false);
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  const TQLVRecordID second = cursor.CurrentRecordID();
  ASSERT_EQ(FieldInt(cursor, cursor.CurrentRecordBuffer(), kID), 2);

  // Key buffers for the range from ID 2 to ID 4; `low` also serves as the key for FindKey. Only
  // the ID matters, as the number of key fields is 1.
  TQLVMemoryBlock low = cursor.AllocateRecordBuffer();
  TQLVMemoryBlock high = cursor.AllocateRecordBuffer();
  FillRecord(cursor, low.Data(), 2, 0);
  FillRecord(cursor, high.Data(), 4, 0);
  // All four can be activated and fail only when they are evaluated. NAME holds "n" in every row,
  // so it cannot be cast to an integer. The expected texts keep the appended code, as the cursor
  // reports it.
  const struct {
    const char16_t* Filter;
    int32_t Code;
    const char* Message;
  } filters[] = {
      {u"MOD(ID, 0) = 1", 12550, "Calculation error: Division durch Null - Native error: 12550"},
      {u"ID / 0 > 1", 30128, "Division error: Division durch Null - Native error: 30128"},
      {u"CAST(NAME AS INTEGER) = 1", 30051,
       "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051"},
      // Part of it is an index range, the rest is tested per record.
      {u"ID >= 2 AND QTY / 0 > 1", 30128, "Division error: Division durch Null - Native error: 30128"},
  };
  // Each entry turns its own way of failing into a TReadFailure, so one loop can compare them all.
  // The entries share one cursor, so those that set a range reset it before they return.
  const std::pair<const char*, std::function<TReadFailure()>> reads[] = {
      {"fetch",
       [&] {
         EXPECT_EQ(cursor.GetRecordBuffer(grmNext), grrError);
         return TReadFailure{cursor.ErrorCode(), WideToAnsi(cursor.ErrorMessage())};
       }},
      {"count", [&] { return FailureOf([&] { cursor.GetRecordCount(); }); }},
      {"record number", [&] { return FailureOf([&] { cursor.GetRecNo(); }); }},
      {"go to record number", [&] { return FailureOf([&] { cursor.SetRecNo(1); }); }},
      {"locate", [&] { return FailureOf([&] { cursor.Locate(u"ID", TQLVPlatformVariant::Integer(3), false, false); }); }},
      {"find key",
       [&] {
         cursor.SetKeyBuffer(low.Data());
         cursor.SetKeyFieldCount(1);
         return FailureOf([&] { cursor.FindKey(scEqual); });
       }},
      {"fetch in a range",
       [&] {
         cursor.ApplyRange(low.Data(), high.Data(), 1, 1, false, false);
         EXPECT_EQ(cursor.GetRecordBuffer(grmNext), grrError);
         TReadFailure failure{cursor.ErrorCode(), WideToAnsi(cursor.ErrorMessage())};
         cursor.ResetRange();
         return failure;
       }},
      {"count in a range",
       [&] {
         cursor.ApplyRange(low.Data(), high.Data(), 1, 1, false, false);
         TReadFailure failure = FailureOf([&] { cursor.GetRecordCount(); });
         cursor.ResetRange();
         return failure;
       }},
  };
  // Four filters and eight reads make 32 pairs. After each one the cursor must still be on row 2
  // and at neither end, because the next read starts from there.
  for (const auto& f : filters) {
    cursor.ActivateFilters(f.Filter, false, false);
    for (const auto& [name, read] : reads) {
      const TReadFailure failure = read();
      EXPECT_EQ(failure.Code, f.Code) << WideToAnsi(f.Filter) << ", " << name;
      EXPECT_EQ(failure.Message, f.Message) << WideToAnsi(f.Filter) << ", " << name;
      EXPECT_EQ(cursor.CurrentRecordID(), second) << WideToAnsi(f.Filter) << ", " << name;
      EXPECT_FALSE(cursor.FirstPosition() || cursor.LastPosition()) << WideToAnsi(f.Filter) << ", " << name;
    }
    cursor.DeactivateFilters();
    EXPECT_EQ(cursor.GetRecordCount(), 5);
    // Fetches row 2 again without moving. The success must also clear the code and the message
    // left by the last failed fetch.
    ASSERT_EQ(cursor.GetRecordBuffer(grmCurrent), grrOK);
    EXPECT_EQ(cursor.ErrorCode(), 0);
    EXPECT_TRUE(cursor.ErrorMessage().empty());
    EXPECT_EQ(FieldInt(cursor, cursor.CurrentRecordBuffer(), kID), 2);
    EXPECT_EQ(cursor.GetRecNo(), 2);
  }
  // A filter that holds reads as usual afterwards, from either end.
  cursor.ActivateFilters(u"MOD(ID, 2) = 1", false, false);
  // IDs 1, 3 and 5 are odd, so three rows pass. The first match from the start is 1, and from the
  // end it is 5.
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  cursor.SetFirstPosition(true);
  cursor.SetLastPosition(false);
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(FieldInt(cursor, cursor.CurrentRecordBuffer(), kID), 1);
  cursor.SetFirstPosition(false);
  cursor.SetLastPosition(true);
  ASSERT_EQ(cursor.GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(FieldInt(cursor, cursor.CurrentRecordBuffer(), kID), 5);
  cursor.DeactivateFilters();
  cursor.FreeRecordBuffer(low);
  cursor.FreeRecordBuffer(high);
  cursor.SetCurrentRecordBuffer(nullptr);
  cursor.FreeRecordBuffer(buffer);
}

class LocalCursorMemoryTest : public ::testing::Test {
 protected:
  LocalCursorMemoryTest() : db(std::make_unique<test::TCatalogStandIn>()) {}
  // The cursor is named but not opened, so each test decides whether to open, create or delete
  // through it.
  std::unique_ptr<TBoundCursor> Cursor(std::u16string_view name) {
    auto cursor = std::make_unique<TBoundCursor>(&session, &db);
    cursor->SetInMemory(true);
    cursor->SetTableName(name);
    return cursor;
  }

  TQLVMemoryDatabaseData db;
  TInertSession session{1};
};

TEST_F(LocalCursorMemoryTest, DeletingDropsTheTableOrAViewOfThatName) {
  tabletest::MakeMemoryTable(db, u"M");
  // The list names M as what the view depends on, and that is why deleting M without a cascade is
  // refused while V exists.
  TQLVWideStringList children;
  children.Add(u"M");
  db.CreateView(session, u"V", std::make_unique<TQLVViewDef>(u"V", u"SELECT 1", children, nullptr, false, u""));

  // The view reads the table: only a cascade takes both.
  auto table = Cursor(u"M");
  EXPECT_NE(CodeOf([&] { table->DeleteTable(false); }), 0);
  EXPECT_TRUE(db.TableExists(&session, u"M"));
  // The same call drops a view when the cursor bears a view's name. With V gone, nothing keeps M
  // any longer and the second try succeeds.
  auto view = Cursor(u"V");
  view->DeleteTable(false);
  EXPECT_EQ(db.FindView(session, u"V"), nullptr);
  table->DeleteTable(false);
  EXPECT_FALSE(db.TableExists(&session, u"M"));
  EXPECT_EQ(db.TableDataCount(), 0);
  // Neither a table nor a view: the database's refusal passes through.
  EXPECT_NE(ExpectText(12624, [&] { Cursor(u"GONE")->DeleteTable(false); }).find("GONE"), std::string::npos);
}

TEST_F(LocalCursorMemoryTest, OpeningWithDefinitionsCreatesAMissingTableThatLaterCursorsShare) {
  TQLVFieldDefs fields;
  AddTableFields(fields);
  auto first = Cursor(u"NEW");
  first->OpenTableByFieldDefs(&fields, nullptr, nullptr);
  ASSERT_TRUE(first->IsOpen());
  EXPECT_TRUE(first->IsMemoryTable());
  EXPECT_FALSE(first->IsTemporaryTable());
  // Table names are compared without regard to case, so "new" finds NEW and no second table is
  // made.
  auto second = Cursor(u"new");
  second->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(second->TableData(), first->TableData());
  EXPECT_EQ(db.TableDataCount(), 1);
  // Closing forgets the memory table object; the database keeps it.
  first->CloseTable();
  second->CloseTable();
  // A memory table outlives its last cursor; a temporary one would be gone by now and the count 0.
  EXPECT_EQ(db.TableDataCount(), 1);
  EXPECT_TRUE(db.TableExists(&session, u"NEW"));
}

// ---- Through a local session on a memory database ----

class LocalCursorSessionTest : public ::testing::Test {
 protected:
  // The names and the in-memory flag are set before connecting. The database is found again by its
  // name, which TearDown uses to delete it.
  void SetUp() override {
    session = std::make_unique<TQLVLocalSession>();
    session->SetInMemory(true);
    session->SetDatabaseName("CURSORS");
    session->SetDatabaseFileName("CURSORS");
    session->SetConnected(true);
    AddTableFields(fields);
    tabletest::AddIndex(indexes, u"PK", {u"ID"}, true);
    auto* key = constraints.AddPK();
    key->SetName(u"PK");
    key->FIndexName = u"PK";
    key->Columns.push_back({u"ID", 0});
  }
  // Buffers go first, then the cursors that allocated them, then the session that made the
  // cursors, and the database last, so the next test starts with an empty one.
  void TearDown() override {
    for (auto& [cursor, buffer] : cursors) {
      cursor->SetCurrentRecordBuffer(nullptr);
      cursor->FreeRecordBuffer(buffer);
    }
    cursors.clear();
    session.reset();
    delete FindDatabaseData(true, false, "CURSORS", u"");
  }
  // A cursor the session made, opened on `name` with the given definitions,
  // with a record buffer.
  TQLVCursor& Open(std::u16string_view name, TQLVFieldDefs* f, TQLVIndexDefs* i, TQLVConstraintDefs* c,
                   bool designMode = false) {
    std::unique_ptr<TQLVCursor> cursor(session->CreateCursor(name, false));
    cursor->SetInMemory(true);
    cursor->SetIsDesignMode(designMode);
    cursor->OpenTableByFieldDefs(f, i, c);
    // The buffer can be allocated only after the open, because its size follows the fields of the
    // table.
    TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    // Keeping cursor and buffer as a pair lets TearDown free each buffer through its own cursor,
    // even one the test has closed. The returned reference stays valid when the vector grows,
    // since the cursor itself does not move.
    cursors.emplace_back(std::move(cursor), std::move(buffer));
    return *cursors.back().first;
  }
  // Checks nothing, unlike the temporary fixture's Post, because some callers expect the refusal
  // and look at ErrorCode themselves.
  static void Post(TQLVCursor& cursor, int32_t id, int32_t qty) {
    FillRecord(cursor, cursor.CurrentRecordBuffer(), id, qty);
    cursor.InternalPost(true);
  }

  std::unique_ptr<TQLVLocalSession> session;
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
  std::vector<std::pair<std::unique_ptr<TQLVCursor>, TQLVMemoryBlock>> cursors;
};

TEST_F(LocalCursorSessionTest, ABrokenKeyIsReportedByTheCursorAndChangesNothing) {
  TQLVCursor& cursor = Open(u"T", &fields, &indexes, &constraints);
  ASSERT_TRUE(cursor.IsOpen());
  Post(cursor, 1, 10);
  ASSERT_EQ(cursor.ErrorCode(), 0);
  Post(cursor, 2, 20);
  ASSERT_EQ(cursor.ErrorCode(), 0);

  Post(cursor, 1, 30);
  // Either code will do: -1 is the cursor's own for a failed insert, and -8 is one the table has
  // set before raising.
  EXPECT_TRUE(cursor.ErrorCode() == -8 || cursor.ErrorCode() == -1) << cursor.ErrorCode();
  const std::u16string prefix = u"Error adding record, table name = T, InMemory = -1, Temporary = 0\r\n";
  const std::u16string& message = cursor.ErrorMessage();
  EXPECT_EQ(message.rfind(prefix, 0), 0u);
  EXPECT_NE(message.find(u"Primary Key constraint 'PK' violated. Duplicate found."), std::u16string::npos);
  EXPECT_EQ(cursor.GetRecordCount(), 2);

  // Record 2 takes key 1 in an update: refused the same way.
  cursor.InternalFirst();
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  ASSERT_EQ(FieldInt(cursor, cursor.CurrentRecordBuffer(), kID), 2);
  // The copy holds the whole row with its bookmark. It serves first as the old state for the
  // update and later brings key 2 back into the buffer for the delete.
  std::vector<uint8_t> before(cursor.CurrentRecordBuffer(), cursor.CurrentRecordBuffer() + cursor.RecordBufferSize());
  cursor.SetEditRecordBuffer(before.data());
  cursor.InternalEdit();
  ASSERT_EQ(cursor.ErrorCode(), 0);
  int32_t one = 1;
  SetRecordFieldData(kID, *cursor.FieldDefs(), &one, cursor.CurrentRecordBuffer());
  cursor.InternalPost(false);
  EXPECT_TRUE(cursor.ErrorCode() == -8 || cursor.ErrorCode() == -2) << cursor.ErrorCode();
  EXPECT_EQ(cursor.ErrorMessage().rfind(u"Error updating record: ", 0), 0u);
  EXPECT_NE(cursor.ErrorMessage().find(u"Primary Key constraint 'PK' violated."), std::u16string::npos);
  // The refused post leaves the edit open, and the cancel ends it. Here it succeeds with code 0,
  // while the temporary engine refuses cancels with -11.
  cursor.InternalCancel(false);
  EXPECT_EQ(cursor.ErrorCode(), 0);
  cursor.SetEditRecordBuffer(nullptr);

  // Deleting through the bookmark of the current buffer.
  std::copy(before.begin(), before.end(), cursor.CurrentRecordBuffer());
  cursor.InternalDelete();
  EXPECT_EQ(cursor.ErrorCode(), 0);
  EXPECT_EQ(cursor.GetRecordCount(), 1);
  cursor.InternalFirst();
  ASSERT_EQ(cursor.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(FieldInt(cursor, cursor.CurrentRecordBuffer(), kID), 1);
  // Row 1 still has quantity 10, so neither the refused insert with 30 nor the refused update
  // touched it.
  EXPECT_EQ(FieldInt(cursor, cursor.CurrentRecordBuffer(), kQty), 10);
}

TEST_F(LocalCursorSessionTest, DesignTimeOpenRemakesAnEmptyTableAndKeepsOneWithRecords) {
  {
    TQLVCursor& first = Open(u"D", &fields, nullptr, nullptr);
    ASSERT_EQ(first.FieldDefs()->Count(), 3);
    first.CloseTable();
  }
  TQLVFieldDefs two;
  schematest::AddField(two, u"A", aftInteger);
  schematest::AddField(two, u"B", aftString, 10);
  TQLVCursor& remade = Open(u"D", &two, nullptr, nullptr, true);
  ASSERT_EQ(remade.FieldDefs()->Count(), 2);
  EXPECT_EQ(remade.FieldDefs()->GetDef(1)->Name(), u"B");
  int32_t a = 5;
  // The remade table has other fields than T, so FillRecord does not fit and the one value is set
  // by hand.
  remade.InternalInitRecord(remade.CurrentRecordBuffer(), true);
  SetRecordFieldData(0, *remade.FieldDefs(), &a, remade.CurrentRecordBuffer());
  remade.InternalPost(true);
  ASSERT_EQ(remade.ErrorCode(), 0);
  remade.CloseTable();

  // Asks for the three fields again in design mode, but D now holds a record, so its two fields
  // and the record stay.
  TQLVCursor& kept = Open(u"D", &fields, nullptr, nullptr, true);
  EXPECT_EQ(kept.FieldDefs()->Count(), 2);
  EXPECT_EQ(kept.GetRecordCount(), 1);
}

TEST_F(LocalCursorMemoryTest, AFilterThatFailsAtRunTimeFailsEveryReadWithItsError) {
  ExpectFailingFiltersFailEveryRead(*Cursor(u"F"));
}

// Uniqueness is a constraint's: a unique index alone refuses no equal keys.
TEST_F(LocalCursorMemoryTest, AUniqueIndexWithoutAConstraintAcceptsEqualKeys) {
  auto cursor = Cursor(u"U");
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  AddTableFields(fields);
  // The last flag makes the index unique without making it a primary one. No constraints are
  // passed to CreateTable, so nothing stands behind the uniqueness.
  tabletest::AddIndex(indexes, u"UID", {u"ID"}, false, true);
  cursor->CreateTable(&fields, &indexes, nullptr);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  ASSERT_TRUE(cursor->IsOpen());
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  cursor->SetCurrentRecordBuffer(buffer.Data());
  // Both rows get ID 7 and differ only in quantity.
  for (int32_t qty : {1, 2}) {
    FillRecord(*cursor, buffer.Data(), 7, qty);
    cursor->InternalPost(true);
    EXPECT_EQ(cursor->ErrorCode(), 0) << WideToAnsi(cursor->ErrorMessage());
  }
  EXPECT_EQ(cursor->GetRecordCount(), 2);
  cursor->SetCurrentRecordBuffer(nullptr);
  cursor->FreeRecordBuffer(buffer);
}

// A currency column against numbers of every kind, as a filter (with an
// index on the column, whose scan conditions take the constants) and as
// the same expression evaluated on each row: both select the rows whose
// amounts compare so.
TEST_F(LocalCursorMemoryTest, CurrencyFiltersSelectTheRowsTheirExpressionAccepts) {
  auto cursor = Cursor(u"P");
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  schematest::AddField(fields, u"ID", aftInteger);
  schematest::AddField(fields, u"PRICE", aftCurrency);
  tabletest::AddIndex(indexes, u"IPRICE", {u"PRICE"});
  cursor->CreateTable(&fields, &indexes, nullptr);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  ASSERT_TRUE(cursor->IsOpen());
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  cursor->SetCurrentRecordBuffer(buffer.Data());
  // Negative, zero, whole and fractional amounts, and two beyond the 32-bit integer range, which
  // ends at 2147483647. The ID of a row is its position in this array, so the expected rows can be
  // worked out from the array alone.
  const double prices[] = {-0.5, 0, 1.5, 2, 2.25, 2.5, 3, 3000000000.0, 3000000000.5};
  for (int32_t id = 0; id < static_cast<int32_t>(std::size(prices)); ++id) {
    cursor->InternalInitRecord(buffer.Data(), true);
    TQLVVariant idValue, price;
    idValue.SetAsInteger(id);
    cursor->SetFieldValue(idValue, 0, true, buffer.Data());
    price.SetAsCurrency(prices[id]);
    cursor->SetFieldValue(price, 1, true, buffer.Data());
    cursor->InternalPost(true);
    ASSERT_EQ(cursor->ErrorCode(), 0) << WideToAnsi(cursor->ErrorMessage());
  }
  // Reads the table from the start and collects the IDs of the rows found. With an expression each
  // row is tested by it; without one the cursor's active filter has already chosen. The IDs are
  // sorted because rows come in price order under IPRICE, while the expected list is in ID order.
  auto ids = [&](TQLVExpression* perRow) {
    std::vector<int32_t> found;
    cursor->SetFirstPosition(true);
    cursor->SetLastPosition(false);
    TQLVGetRecordResult r;
    while ((r = cursor->GetRecordBuffer(grmNext)) == grrOK) {
      if (perRow == nullptr || perRow->GetResult()) found.push_back(FieldInt(*cursor, buffer.Data(), 0));
    }
    // The loop also stops on an error, so only the end-of-file answer shows that every row was
    // seen.
    EXPECT_EQ(r, grrEOF) << WideToAnsi(cursor->ErrorMessage());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::pair<const char*, double> numbers[] = {
      {"2", 2}, {"2.5", 2.5}, {"CAST(2 AS INTEGER)", 2}, {"CAST(2.25 AS EXTENDED)", 2.25}, {"3000000000", 3e9}};
  const std::pair<const char*, std::function<bool(double, double)>> ops[] = {
      {"=", std::equal_to<>()}, {"<>", std::not_equal_to<>()}, {"<", std::less<>()},
      {"<=", std::less_equal<>()}, {">", std::greater<>()}, {">=", std::greater_equal<>()}};
  // Two orders, five numbers, six operators and two sides give 120 filters, each checked row by
  // row, as an active filter and by its count.
  for (const std::u16string_view order : {u"", u"IPRICE"}) {
    cursor->SetIndexName(order);
    for (const auto& [number, value] : numbers) {
      for (const auto& [op, holds] : ops) {
        for (const bool columnFirst : {true, false}) {
          const std::string text = columnFirst ? std::string("PRICE ") + op + " " + number
                                               : std::string(number) + " " + op + " PRICE";
          SCOPED_TRACE(text + ", order " + WideToAnsi(order));
          std::vector<int32_t> expected;
          for (int32_t id = 0; id < static_cast<int32_t>(std::size(prices)); ++id) {
            // When the number comes first the operands change places and the operator stays. "2 <
            // PRICE" asks holds(2, price), which takes 2.25, 2.5, 3 and both large amounts: IDs 4
            // to 8.
            if (columnFirst ? holds(prices[id], value) : holds(value, prices[id])) expected.push_back(id);
          }
          // Evaluated while no filter is active, so it gets to see every row. That is why the
          // filter below is switched off again before the next turn.
          TQLVExpression perRow(&session, nullptr);
          perRow.ParseForFilter(cursor.get(), Utf8ToWide(text), false, false);
          EXPECT_EQ(ids(&perRow), expected) << text;
          cursor->ActivateFilters(Utf8ToWide(text), false, false);
          EXPECT_EQ(ids(nullptr), expected) << text << ", order " << WideToAnsi(order);
          EXPECT_EQ(cursor->GetRecordCount(), static_cast<int64_t>(expected.size())) << text;
          cursor->DeactivateFilters();
        }
      }
    }
  }
  cursor->SetCurrentRecordBuffer(nullptr);
  cursor->FreeRecordBuffer(buffer);
}

// ---- Against disk tables ----

class LocalCursorDiskTest : public test::TDiskTestFolder {
 protected:
  // The file is made by a database and a session that are gone at the end of the inner block. The
  // test then opens it with new ones and starts from what was written to the file.
  void SetUp() override {
    TDiskTestFolder::SetUp();
    path = PathOf("c.db");
    {
      test::TDiskTestDatabase maker;
      test::TDiskTestSession creator(path, false);
      maker.CreateDatabase(creator);
    }
    db = std::make_unique<test::TDiskTestDatabase>();
    session = std::make_unique<test::TDiskTestSession>(path, false);
    db->ConnectSession(*session);
  }
  void TearDown() override {
    // A failed disconnect must not keep the database, the session and the folder from being
    // cleaned up.
    try {
      db->DisconnectSession(*session);
    } catch (...) {
    }
    db.reset();
    session.reset();
    TDiskTestFolder::TearDown();
  }
  // With neither the in-memory nor the temporary flag set, the cursor works on the disk database.
  std::unique_ptr<TBoundCursor> Cursor(std::u16string_view name) {
    auto cursor = std::make_unique<TBoundCursor>(session.get(), db.get());
    cursor->SetTableName(name);
    return cursor;
  }

  std::string path;
  std::unique_ptr<test::TDiskTestDatabase> db;
  std::unique_ptr<test::TDiskTestSession> session;
};

TEST_F(LocalCursorDiskTest, ADiskCursorOpensOnlyWhatWasCreatedAndChangesItThroughTheFile) {
  TQLVFieldDefs fields;
  AddTableFields(fields);
  auto cursor = Cursor(u"D");
  // Definitions do not make a disk table on open: the refusal is the disk
  // database's own.
  std::string refusal;
  try {
    cursor->OpenTableByFieldDefs(&fields, nullptr, nullptr);
  } catch (const EQLVException& e) {
    refusal = e.Message();
  }
  EXPECT_NE(refusal.find("Table 'D' does not exist"), std::string::npos) << refusal;
  EXPECT_EQ(cursor->TableData(), nullptr);
  EXPECT_FALSE(cursor->IsOpen());
  cursor->CreateTable(&fields, nullptr, nullptr);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  ASSERT_TRUE(cursor->IsOpen());
  EXPECT_FALSE(cursor->IsMemoryTable());
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  cursor->SetCurrentRecordBuffer(buffer.Data());
  for (int32_t id : {1, 2}) {
    FillRecord(*cursor, buffer.Data(), id, 10 * id);
    cursor->InternalPost(true);
    ASSERT_EQ(cursor->ErrorCode(), 0) << WideToAnsi(cursor->ErrorMessage());
  }
  cursor->SetCurrentRecordBuffer(nullptr);
  cursor->FreeRecordBuffer(buffer);
  cursor->CloseTable();

  // Renaming and emptying reach the stored table; inside a transaction
  // they are refused.
  session->FInTransaction = true;
  EXPECT_EQ(CodeOf([&] { cursor->RenameTable(u"E"); }), 10839);
  session->FInTransaction = false;
  cursor->RenameTable(u"E");
  EXPECT_EQ(cursor->TableName(), u"E");
  EXPECT_FALSE(db->TableExists(session.get(), u"D"));
  // A second cursor, which knows only the new name, opens the table. The count of 2 therefore
  // comes from the renamed table and not from anything the first cursor remembers.
  auto reader = Cursor(u"E");
  reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(reader->GetRecordCount(), 2);
  reader->CloseTable();
  // Neither cursor is open at this point; emptying finds the table by the cursor's name. The
  // reader opens once more to see the result.
  cursor->EmptyTable();
  reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(reader->GetRecordCount(), 0);
  reader->CloseTable();
  cursor->DeleteTable(false);
  EXPECT_FALSE(db->TableExists(session.get(), u"E"));
  // The table is gone by now, so a second delete has to raise; which code it carries is left open.
  EXPECT_NE(CodeOf([&] { cursor->DeleteTable(false); }), 0);
}

TEST_F(LocalCursorDiskTest, AFilterThatFailsAtRunTimeFailsEveryReadWithItsError) {
  auto cursor = Cursor(u"F");
  ExpectFailingFiltersFailEveryRead(*cursor);
  cursor->CloseTable();
}

// The last disconnect frees the file's table objects: a cursor still open on
// one is closed with it, and goes later without reaching the freed table.
TEST_F(LocalCursorDiskTest, ACursorOpenAtTheLastDisconnectIsClosedWithItsTable) {
  TQLVFieldDefs fields;
  AddTableFields(fields);
  auto cursor = Cursor(u"D");
  cursor->CreateTable(&fields, nullptr, nullptr);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  ASSERT_TRUE(cursor->IsOpen());
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  cursor->SetCurrentRecordBuffer(buffer.Data());
  FillRecord(*cursor, buffer.Data(), 1, 10);
  cursor->InternalPost(true);
  ASSERT_EQ(cursor->ErrorCode(), 0) << WideToAnsi(cursor->ErrorMessage());
  auto other = Cursor(u"D");
  other->OpenTableByFieldDefs(nullptr, nullptr, nullptr);

  // Two cursors are open on D here, and the disconnect has to close both, not just the first in
  // the list.
  db->DisconnectSession(*session);
  EXPECT_FALSE(db->IsOpen());
  for (auto* c : {cursor.get(), other.get()}) {
    EXPECT_FALSE(c->IsOpen());
    EXPECT_EQ(c->TableData(), nullptr);
  }
  // The cursor outlives its table: the buffer is still freed through it, and both cursors are
  // destroyed after the table object has gone.
  cursor->SetCurrentRecordBuffer(nullptr);
  cursor->FreeRecordBuffer(buffer);
  cursor.reset();
  other.reset();

  // Nothing of the table was left locked or lost.
  db->ConnectSession(*session);
  auto reader = Cursor(u"D");
  reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  // The row posted before the disconnect must be in the file, since the table objects that held it
  // were freed.
  EXPECT_EQ(reader->GetRecordCount(), 1);
  reader->CloseTable();
}

// ---- Building an index over existing records ----

void MakeByQty(TQLVIndexDef& def) {
  def.SetName(u"BYQTY");
  def.SetColumnCount(1);
  def.GetIndexColumn(0).SetFieldName(u"QTY");
}

// Two cursors on two tables of one engine: `early` has the index before its
// rows, `late` gets it over the same rows. Both trees hold every row once,
// in key order, the same way, and pass the integrity check.
void ExpectSameTreeAfterAddIndex(TQLVCursor& early, TQLVCursor& late, int32_t sessionID,
                                 const std::function<void(TQLVCursor&, int32_t, int32_t)>& post) {
  // Quantities from -300 to 300 are 601 possible keys, so 10000 rows give about 17 rows per key.
  // Many ties make the order among equal keys part of the comparison. The seed is fixed so that a
  // failure can be repeated.
  constexpr int32_t kRows = 10000;
  std::mt19937 random(29);
  std::uniform_int_distribution<int32_t> qty(-300, 300);
  std::vector<int32_t> values(kRows);
  for (int32_t& v : values) v = qty(random);

  TQLVIndexDef earlyDef;
  MakeByQty(earlyDef);
  early.AddIndex(&earlyDef);
  // Row k gets quantity values[k] in both tables, so the quantity can later be looked up from an
  // ID without asking the table.
  for (int32_t k = 0; k < kRows; ++k) {
    post(early, k, values[k]);
    post(late, k, values[k]);
  }
  uint8_t* lateBuffer = late.CurrentRecordBuffer();
  // Puts the cursor at a known position, before the first row, so the check after AddIndex can
  // tell whether the build moved it.
  late.InternalFirst();
  TQLVIndexDef lateDef;
  MakeByQty(lateDef);
  late.AddIndex(&lateDef);
  // The build reads through a cursor of its own: the caller's position and
  // buffer are as they were.
  EXPECT_TRUE(late.FirstPosition());
  EXPECT_EQ(late.CurrentRecordBuffer(), lateBuffer);

  auto* earlyTable = static_cast<TQLVLocalCursor&>(early).TableData();
  auto* lateTable = static_cast<TQLVLocalCursor&>(late).TableData();
  const int32_t earlyID = early.GetIndexDefs()->GetIndexDefByName(u"BYQTY")->ObjectID();
  const int32_t lateID = late.GetIndexDefs()->GetIndexDefByName(u"BYQTY")->ObjectID();
  const std::vector<int32_t> built = cursortest::IndexOrder(*lateTable, lateID, sessionID, kID);
  // Comparing IDs and not quantities also compares the order of rows with equal quantities, where
  // a different way of building would show first.
  EXPECT_EQ(built, cursortest::IndexOrder(*earlyTable, earlyID, sessionID, kID));
  // Every row once, in key order, told apart from the index.
  ASSERT_EQ(built.size(), static_cast<size_t>(kRows));
  std::vector<int32_t> keys;
  // The keys come from `values`, not from the tree, so two trees that are wrong in the same way
  // would still be caught.
  for (int32_t k : built) keys.push_back(values[static_cast<size_t>(k)]);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Sorted, the IDs must be exactly 0 to 9999, which rules out both missing and repeated rows.
  std::vector<int32_t> rows = built;
  std::sort(rows.begin(), rows.end());
  for (int32_t k = 0; k < kRows; ++k) ASSERT_EQ(rows[static_cast<size_t>(k)], k);
  for (auto [table, id] : {std::pair{earlyTable, earlyID}, std::pair{lateTable, lateID}}) {
    // CheckIntegrity reports a damaged tree by raising, so it is enough that nothing is thrown.
    auto* index = static_cast<TQLVBTreeIndex*>(table->IndexManager()->OpenIndex(id));
    EXPECT_NO_THROW(index->CheckIntegrity(sessionID));
  }
}

TEST_F(LocalCursorTemporaryTest, AddIndexOverExistingRowsBuildsTheTreeInsertsWouldHaveBuilt) {
  TBoundCursor early(&session, &db);
  CreateAndOpen(early);
  TBoundCursor late(&session, &db);
  CreateAndOpen(late);
  TQLVMemoryBlock earlyBuffer = early.AllocateRecordBuffer();
  TQLVMemoryBlock lateBuffer = late.AllocateRecordBuffer();
  early.SetCurrentRecordBuffer(earlyBuffer.Data());
  late.SetCurrentRecordBuffer(lateBuffer.Data());
  // Each cursor has a buffer of its own, so the callback has to fill the current buffer of
  // whichever cursor it is given.
  ExpectSameTreeAfterAddIndex(early, late, session.SessionID(), [&](TQLVCursor& c, int32_t id, int32_t qty) {
    Post(static_cast<TBoundCursor&>(c), c.CurrentRecordBuffer(), id, qty);
  });
  early.SetCurrentRecordBuffer(nullptr);
  late.SetCurrentRecordBuffer(nullptr);
  early.FreeRecordBuffer(earlyBuffer);
  late.FreeRecordBuffer(lateBuffer);
}

TEST_F(LocalCursorSessionTest, AddIndexOverExistingRowsBuildsTheTreeInsertsWouldHaveBuilt) {
  TQLVCursor& early = Open(u"EARLY", &fields, nullptr, nullptr);
  TQLVCursor& late = Open(u"LATE", &fields, nullptr, nullptr);
  // The fixture's Post checks nothing, so the callback looks at the code itself. A failed ASSERT
  // leaves only the callback; the remaining rows are still posted.
  ExpectSameTreeAfterAddIndex(early, late, session->SessionID(), [](TQLVCursor& c, int32_t id, int32_t qty) {
    Post(c, id, qty);
    ASSERT_EQ(c.ErrorCode(), 0);
  });
}

}  // namespace
}  // namespace qlv
