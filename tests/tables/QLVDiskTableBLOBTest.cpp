// BLOB values of disk tables through a local cursor: posted values become
// data items the row refers to, read back in this and a later open of the
// file; edits, clears and deletes free the items they replace; a post that
// fails leaves the record buffer's values as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVPageManager.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVTableData.h"
#include "engine/values/QLVValueBuffer.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/support/ErrorCodes.h"
#include "tests/tables/LocalCursorTestSupport.h"
#include "tests/tables/TableCoreTestSupport.h"

namespace qlv {
namespace {

using cursortest::TBoundCursor;

constexpr int32_t kBlobID = 0;
constexpr int32_t kBlobNote = 1;
constexpr int32_t kDoc = 2;

std::unique_ptr<TQLVLocalSession> OpenBlobSession(const std::string& path) {
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetDatabaseFileName(path);
  session->SetLockParams(test::kDiskLockParams);
  TQLVOptions options;
  options.MaxSessionCount = 5;
  options.PageSize = 4096;
  options.ExtentPageCount = 8;
  options.RandomSearchRetryCount = 10;
  session->SetOptions(options);
  return session;
}

// Bytes that do not repeat, so a value of n bytes takes n bytes of pages.
std::string ValueOf(size_t size, uint32_t seed) {
  std::string value(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : value) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return value;
}

class DiskTableBLOBTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    FPath = PathOf("blobs.qdb");
    OpenBlobSession(FPath)->CreateDatabase();
    Connect();
    TQLVFieldDefs fields;
    schematest::AddField(fields, u"ID", aftInteger);
    for (const char16_t* name : {u"NOTE", u"DOC"}) {
      TQLVFieldDef* field = schematest::AddField(fields, name, aftBlob);
      // Stored as written: a value's size is its size in the file.
      field->FBLOBBlockSize = 1024;
      field->FBLOBCompressionAlgorithm = 0;
    }
    FCursor->CreateTable(&fields, nullptr, nullptr);
    OpenCursor();
  }
  void TearDown() override {
    Disconnect();
    TDiskTestFolder::TearDown();
  }

  void Connect() {
    FSession = OpenBlobSession(FPath);
    FSession->SetConnected(true);
    FCursor = std::make_unique<TBoundCursor>(FSession.get(), FSession->DatabaseData());
    FCursor->SetTableName(u"Blobs");
  }
  void OpenCursor() {
    FCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    ASSERT_TRUE(FCursor->IsOpen());
    FBuffer = FCursor->AllocateRecordBuffer();
    FCursor->SetCurrentRecordBuffer(FBuffer.Data());
  }
  void Disconnect() {
    if (FCursor == nullptr) return;
    FCursor->ClearBLOBStreams(false);
    FCursor->SetCurrentRecordBuffer(nullptr);
    FCursor->FreeRecordBuffer(FBuffer);
    FCursor.reset();
    FSession->SetConnected(false);
    FSession.reset();
  }
  // A second open of the file: the last session out closed it, so the next
  // one reads it through a fresh page manager.
  void Reopen() {
    Disconnect();
    Connect();
    OpenCursor();
  }

  uint8_t* Buffer() { return FCursor->CurrentRecordBuffer(); }
  int32_t PageCount() { return FCursor->TableData()->PageManager()->GetPageCount(); }

  void WriteValue(int32_t fieldNo, const std::string& value, bool toInsert) {
    TStream* stream = FCursor->InternalCreateBlobStream(toInsert, fieldNo, bomWrite);
    ASSERT_NE(stream, nullptr);
    if (!value.empty()) {
      ASSERT_EQ(stream->Write(value.data(), static_cast<int32_t>(value.size())), static_cast<int32_t>(value.size()));
    }
    FCursor->InternalCloseBLOB(fieldNo);
  }
  std::string ReadValue(int32_t fieldNo) {
    TStream* stream = FCursor->InternalCreateBlobStream(false, fieldNo, bomRead);
    std::string value(static_cast<size_t>(stream->Size()), '\0');
    stream->SetPosition(0);
    if (!value.empty()) stream->Read(value.data(), static_cast<int32_t>(value.size()));
    FCursor->InternalCloseBLOB(fieldNo);
    return value;
  }
  void Insert(int32_t id, const std::string& note, const std::string& doc = "") {
    FCursor->InternalInitRecord(Buffer(), true);
    SetRecordFieldData(kBlobID, *FCursor->FieldDefs(), &id, Buffer());
    if (!note.empty()) WriteValue(kBlobNote, note, true);
    if (!doc.empty()) WriteValue(kDoc, doc, true);
    FCursor->InternalPost(true);
    ASSERT_EQ(FCursor->ErrorCode(), 0) << std::string(FCursor->ErrorMessage().begin(), FCursor->ErrorMessage().end());
  }
  // Moves to the record with `id`.
  void Find(int32_t id) {
    FCursor->InternalFirst();
    while (FCursor->GetRecordBuffer(grmNext) == grrOK) {
      int32_t value = -1;
      GetRecordFieldData(kBlobID, *FCursor->FieldDefs(), &value, Buffer());
      if (value == id) return;
    }
    FAIL() << "no record " << id;
  }
  void Edit(int32_t id) {
    Find(id);
    FCursor->InternalEdit();
    ASSERT_EQ(FCursor->ErrorCode(), 0);
  }
  void Post() {
    FCursor->InternalPost(false);
    ASSERT_EQ(FCursor->ErrorCode(), 0) << std::string(FCursor->ErrorMessage().begin(), FCursor->ErrorMessage().end());
  }
  void Delete(int32_t id) {
    Find(id);
    FCursor->InternalDelete();
    ASSERT_EQ(FCursor->ErrorCode(), 0);
  }

  std::string FPath;
  std::unique_ptr<TQLVLocalSession> FSession;
  std::unique_ptr<TBoundCursor> FCursor;
  TQLVMemoryBlock FBuffer;
};

TEST_F(DiskTableBLOBTest, PostedValuesReadBackHereAndInASecondOpen) {
  // Empty (the field stays null), on a shared page, a page of its own, and
  // a chain of several pages.
  const std::vector<std::string> values = {"", ValueOf(1, 1), ValueOf(300, 2), ValueOf(4000, 3),
                                           ValueOf(20000, 4)};
  for (size_t i = 0; i < values.size(); ++i) {
    Insert(static_cast<int32_t>(i), values[i], values[values.size() - 1 - i]);
    // The buffer now names the stored values, not the blocks it had.
    for (int32_t fieldNo : {kBlobNote, kDoc}) {
      const TQLVFieldDef& field = *FCursor->FieldDefs()->GetDef(fieldNo);
      if (!IsRecordFieldNull(Buffer(), fieldNo)) {
        EXPECT_FALSE(TQLVTableData::IsBLOBModified(Buffer(), field));
      }
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "same open" : "second open");
    for (size_t i = 0; i < values.size(); ++i) {
      Find(static_cast<int32_t>(i));
      EXPECT_EQ(IsRecordFieldNull(Buffer(), kBlobNote), values[i].empty());
      EXPECT_EQ(ReadValue(kBlobNote), values[i]) << "record " << i;
      EXPECT_EQ(ReadValue(kDoc), values[values.size() - 1 - i]) << "record " << i;
    }
    if (pass == 0) Reopen();
  }
}

TEST_F(DiskTableBLOBTest, EditsKeepReplaceAndClearValues) {
  const std::string first = ValueOf(9000, 5);
  const std::string second = ValueOf(200, 6);
  Insert(1, first, second);

  // Another field changes: the stored values stay.
  Edit(1);
  const int32_t id = 7;
  SetRecordFieldData(kBlobID, *FCursor->FieldDefs(), &id, Buffer());
  Post();
  // One value replaced, the other cleared.
  const std::string replaced = ValueOf(12000, 8);
  Edit(7);
  WriteValue(kBlobNote, replaced, false);
  FCursor->TableData()->ClearBLOBFieldInRecordBuffer(Buffer(), kDoc);
  Post();

  for (int pass = 0; pass < 2; ++pass) {
    Find(7);
    EXPECT_EQ(ReadValue(kBlobNote), replaced);
    EXPECT_TRUE(IsRecordFieldNull(Buffer(), kDoc));
    EXPECT_EQ(ReadValue(kDoc), "");
    if (pass == 0) Reopen();
  }
}

TEST_F(DiskTableBLOBTest, ReplacedClearedAndDeletedValuesGiveTheirPagesBack) {
  // Each round leaves the table empty again; a value left behind by a
  // replace, a clear or a delete would make the file grow round by round.
  std::vector<int32_t> pageCounts;
  for (uint32_t round = 0; round < 4; ++round) {
    Insert(1, ValueOf(20000, round), ValueOf(500, round));
    Insert(2, ValueOf(3000, round + 10), ValueOf(9000, round + 10));
    Edit(1);
    WriteValue(kBlobNote, ValueOf(15000, round + 20), false);
    Post();
    Edit(2);
    FCursor->TableData()->ClearBLOBFieldInRecordBuffer(Buffer(), kDoc);
    Post();
    Delete(1);
    Delete(2);
    pageCounts.push_back(PageCount());
  }
  EXPECT_EQ(pageCounts.front(), pageCounts.back());
  EXPECT_EQ(FCursor->GetRecordCount(), 0);
}

TEST_F(DiskTableBLOBTest, AFailedPostLeavesTheBufferItsValues) {
  Insert(1, ValueOf(100, 1));
  const int32_t pages = PageCount();
  const int64_t liveBlocks = TQLVBLOBBlocks::Instance().LiveCount();

  // NOTE gets a good value, DOC a block too short to hold one: NOTE's item
  // is written before DOC's fails.
  const std::string note = ValueOf(20000, 2);
  FCursor->InternalInitRecord(Buffer(), true);
  const int32_t id = 2;
  SetRecordFieldData(kBlobID, *FCursor->FieldDefs(), &id, Buffer());
  WriteValue(kBlobNote, note, true);
  const TQLVFieldDef& doc = *FCursor->FieldDefs()->GetDef(kDoc);
  const uint32_t damaged = TQLVBLOBBlocks::Instance().Add(TQLVMemoryBlock::Allocate(4));
  EncodeFixed<uint32_t>(Buffer() + doc.FMemoryOffset, damaged);
  TQLVTableData::SetBLOBModified(true, Buffer(), doc);
  SetRecordNullBit(Buffer(), kDoc, false);
  FCursor->InternalPost(true);
  EXPECT_NE(FCursor->ErrorCode(), 0);
  EXPECT_NE(FCursor->ErrorMessage().find(u"50221"), std::u16string::npos);
  EXPECT_EQ(PageCount(), pages) << "the item written before the failure is gone";
  EXPECT_EQ(FCursor->GetRecordCount(), 1);

  // The buffer still owns its NOTE block: posting again with a sound DOC
  // stores it.
  EXPECT_TRUE(TQLVTableData::IsBLOBModified(Buffer(), *FCursor->FieldDefs()->GetDef(kBlobNote)));
  TQLVBLOBBlocks::Instance().Release(damaged);
  SetRecordNullBit(Buffer(), kDoc, true);
  WriteValue(kDoc, "doc", true);
  FCursor->InternalPost(true);
  ASSERT_EQ(FCursor->ErrorCode(), 0);
  EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), liveBlocks) << "stored values hold no block";
  Reopen();
  Find(2);
  EXPECT_EQ(ReadValue(kBlobNote), note);
  EXPECT_EQ(ReadValue(kDoc), "doc");
}

// Short values of many rows share item pages, and a read keeps the page it
// found one on for the next: read whole and through a stream, in order and
// back, every value stays right after this session changes one, another
// session changes one, and the cache drops its pages between reads.
TEST_F(DiskTableBLOBTest, ValuesSharingPagesReadRightAfterChangesAndDroppedPages) {
  std::map<int32_t, std::string> notes;
  for (int32_t id = 0; id < 60; ++id) {
    // Some larger than a page, the rest spread over several shared pages.
    notes[id] = ValueOf(id % 9 == 4 ? 5000 : 20 + 37 * static_cast<size_t>(id % 7), static_cast<uint32_t>(id));
    Insert(id, notes[id]);
  }
  const auto readAll = [&](const char* when) {
    SCOPED_TRACE(when);
    // Back first: the last value read, and the page kept after it, is the
    // last row's, which the changes below replace.
    for (const TQLVGetRecordMode mode : {grmPrior, grmNext}) {
      mode == grmNext ? FCursor->InternalFirst() : FCursor->InternalLast();
      size_t rows = 0;
      while (FCursor->GetRecordBuffer(mode) == grrOK) {
        ++rows;
        int32_t id = -1;
        GetRecordFieldData(kBlobID, *FCursor->FieldDefs(), &id, Buffer());
        TQLVValueBuffer whole;
        int32_t size = -1;
        ASSERT_TRUE(FCursor->ReadStoredBLOB(kBlobNote, whole, size, 1)) << id;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole.Data()), static_cast<size_t>(size)), notes[id])
            << id;
        if (id % 5 == 0) {
          EXPECT_EQ(ReadValue(kBlobNote), notes[id]) << id;
        }
      }
      EXPECT_EQ(rows, notes.size());
    }
  };
  readAll("as written");

  notes[59] = ValueOf(33, 100);
  Edit(59);
  WriteValue(kBlobNote, notes[59], false);
  Post();
  readAll("after this session's change");

  {
    auto session = OpenBlobSession(FPath);
    session->SetConnected(true);
    TBoundCursor other(session.get(), session->DatabaseData());
    other.SetTableName(u"Blobs");
    other.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = other.AllocateRecordBuffer();
    other.SetCurrentRecordBuffer(buffer.Data());
    other.InternalFirst();
    int32_t id = -1;
    while (id != 59 && other.GetRecordBuffer(grmNext) == grrOK)
      GetRecordFieldData(kBlobID, *other.FieldDefs(), &id, buffer.Data());
    ASSERT_EQ(id, 59);
    other.InternalEdit();
    notes[59] = ValueOf(41, 101);
    TStream* stream = other.InternalCreateBlobStream(false, kBlobNote, bomWrite);
    ASSERT_EQ(stream->Write(notes[59].data(), static_cast<int32_t>(notes[59].size())),
              static_cast<int32_t>(notes[59].size()));
    other.InternalCloseBLOB(kBlobNote);
    other.InternalPost(false);
    ASSERT_EQ(other.ErrorCode(), 0);
    other.ClearBLOBStreams(false);
    other.SetCurrentRecordBuffer(nullptr);
    other.FreeRecordBuffer(buffer);
  }
  readAll("after another session's change");

  FCursor->TableData()->Cache()->ClearAllSharedPages();
  readAll("after the cache dropped its pages");
}

TEST_F(DiskTableBLOBTest, ADamagedItemAddressGivesACode) {
  Insert(1, ValueOf(100, 1), ValueOf(20000, 2));
  Find(1);
  const TQLVFieldDef& note = *FCursor->FieldDefs()->GetDef(kBlobNote);
  const int32_t rowPage = FCursor->CurrentRecordID().PageNo;
  const int32_t notePage = DecodeFixed<int32_t>(Buffer() + note.FMemoryOffset);
  struct Case {
    const char* what;
    int32_t pageNo;
    uint16_t itemNo;
    int32_t code;
  };
  const Case cases[] = {
      {"past the file", 1 << 30, 0, 10248},
      {"a row page", rowPage, 0, 10536},
      {"no such item", notePage, 77, 10549},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Find(1);
    EncodeFixed<int32_t>(Buffer() + note.FMemoryOffset, c.pageNo);
    EncodeFixed<uint16_t>(Buffer() + note.FMemoryOffset + 4, c.itemNo);
    EXPECT_EQ(test::CodeOf([&] { ReadValue(kBlobNote); }), c.code);
    FCursor->ClearBLOBStreams(false);
    // A new record naming such an item is refused, not stored with it.
    const int32_t id = 9;
    SetRecordFieldData(kBlobID, *FCursor->FieldDefs(), &id, Buffer());
    FCursor->InternalPost(true);
    const std::string code = std::to_string(c.code);
    EXPECT_NE(FCursor->ErrorMessage().find(std::u16string(code.begin(), code.end())), std::u16string::npos);
    EXPECT_EQ(FCursor->GetRecordCount(), 1);
  }
}

}  // namespace
}  // namespace qlv
