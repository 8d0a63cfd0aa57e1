// BLOB values held in record buffers, cancel, the set operations over the
// visible records, and counting and positioning by record number.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVLocalBLOBStream.h"
#include "tests/tables/SearchTestSupport.h"

namespace qlv {
namespace {

using namespace searchtest;

// Streams BLOB values in and out of field kD of the cursor's current record buffer, and later in
// the file checks updates, deletes and record numbers over stored records. A write fills a stream
// first and then hands it to WriteBLOBFieldToRecordBuffer, which leaves a handle in the buffer; a
// read opens a new stream from that handle. Blocks are counted in one shared TQLVBLOBBlocks
// instance, so tests take a baseline after Blank and compare against it. The table, cursor and
// bitmap come from SearchFixture and exist only once Create has run.
class BLOBValueTest : public SearchFixture {
 protected:
  std::unique_ptr<TStream> Open(TQLVBLOBOpenMode mode) {
    return std::unique_ptr<TStream>(table->InternalCreateBlobStream(&cursor, false, kD, mode));
  }
  std::vector<uint8_t> ReadAll() {
    auto s = Open(bomRead);
    std::vector<uint8_t> bytes(static_cast<size_t>(s->Size()));
    if (!bytes.empty()) {
      EXPECT_EQ(s->Read(bytes.data(), static_cast<int32_t>(bytes.size())), s->Size());
    }
    return bytes;
  }
  // Sends the bytes in runs of at most piece bytes, so 5 bytes with piece 2 go as 2, 2 and 1. The
  // piece size must be above zero or the loop never advances. The record buffer changes only at
  // the final call, which takes over what the stream has collected.
  void Write(const std::vector<uint8_t>& bytes, int32_t piece) {
    auto s = Open(bomWrite);
    for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(piece)) {
      const int32_t n = static_cast<int32_t>(std::min(bytes.size() - at, static_cast<size_t>(piece)));
      ASSERT_EQ(s->Write(bytes.data() + at, n), n);
    }
    table->WriteBLOBFieldToRecordBuffer(&cursor, kD, s.get());
  }
  // Reads the raw four bytes at the field's offset without looking at the null flag, so it means
  // something only while the field holds a value.
  uint32_t Handle() const {
    const TQLVFieldDef& d = *table->FieldDefs()->GetDef(kD);
    return DecodeFixed<uint32_t>(cursor.CurrentRecordBuffer() + d.FMemoryOffset);
  }
  bool Modified() const {
    return TQLVTableData::IsBLOBModified(cursor.CurrentRecordBuffer(), *table->FieldDefs()->GetDef(kD));
  }
  void Blank() { cursor.InternalInitRecord(cursor.CurrentRecordBuffer(), false); }
  int64_t Live() { return TQLVBLOBBlocks::Instance().LiveCount(); }
};

TEST_F(BLOBValueTest, ThreeMegabytesInKilobytePiecesReadBackInEveryCompression) {
  std::vector<uint8_t> data(3 * 1024 * 1024);
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(5);
  // Half text-like, half noise: both the coders' good and bad cases.
  for (size_t i = 0; i < data.size(); ++i) data[i] = i < data.size() / 2 ? "abcdefgh"[rng() % 8] : rng() & 0xFF;
  for (int32_t algorithm : {0, 1, 2, 3}) {
    SCOPED_TRACE(algorithm);
    fields.Clear();
    indexes.Clear();
    blobAlgorithm = algorithm;
    // Each piece recompresses the block it lands in: small blocks keep that
    // cheap.
    blobBlockSize = 8 * 1024;
    // GoogleTest calls TearDown once, after the whole body, so the table of an earlier round has
    // to be torn down by hand before Create builds the next one.
    if (table != nullptr) TearDown();
    Create();
    Blank();
    const int64_t live = Live();
    Write(data, 1024);
    EXPECT_TRUE(Modified());
    EXPECT_FALSE(IsRecordFieldNull(cursor.CurrentRecordBuffer(), kD));
    // The 3072 writes of 1 KB end up as one live block, not one for each piece.
    EXPECT_EQ(Live(), live + 1);
    EXPECT_EQ(ReadAll(), data);
    table->CancelRecord(&cursor, true);
    EXPECT_EQ(Live(), live);
    EXPECT_TRUE(IsRecordFieldNull(cursor.CurrentRecordBuffer(), kD));
  }
}

TEST_F(BLOBValueTest, EmptyUnchangedNullAndCancelledValues) {
  blobAlgorithm = 1;
  Create();
  Blank();
  const int64_t live = Live();
  // A null field reads as an empty value.
  EXPECT_TRUE(ReadAll().empty());

  Write({1, 2, 3}, 1024);
  EXPECT_EQ(Live(), live + 1);
  const uint32_t first = Handle();
  // A stream never written leaves the field as it was.
  {
    auto s = Open(bomReadWrite);
    table->WriteBLOBFieldToRecordBuffer(&cursor, kD, s.get());
  }
  // An equal handle shows that the block itself was kept; equal bytes alone could also come from a
  // fresh copy.
  EXPECT_EQ(Handle(), first);
  EXPECT_EQ(ReadAll(), (std::vector<uint8_t>{1, 2, 3}));
  // Replacing frees the block the buffer owned.
  Write({4, 5}, 1024);
  EXPECT_EQ(Live(), live + 1);
  EXPECT_EQ(ReadAll(), (std::vector<uint8_t>{4, 5}));
  // An empty stream makes the field null and frees its block.
  {
    auto s = Open(bomWrite);
    s->SetSize(0);
    table->WriteBLOBFieldToRecordBuffer(&cursor, kD, s.get());
  }
  EXPECT_TRUE(IsRecordFieldNull(cursor.CurrentRecordBuffer(), kD));
  EXPECT_EQ(Live(), live);

  // A stored value (not modified) survives a cancel; a modified one goes.
  Write({7}, 1024);
  // The flag decides whether a cancel frees the block. With it off, CancelRecord leaves the value
  // 7 readable; with it on again, the same call releases the block and the live count returns to
  // the baseline.
  table->SetBLOBValuesModified(false, &cursor);
  table->CancelRecord(&cursor, false);
  EXPECT_EQ(ReadAll(), (std::vector<uint8_t>{7}));
  table->SetBLOBValuesModified(true, &cursor);
  table->CancelRecord(&cursor, false);
  EXPECT_EQ(Live(), live);
}

TEST_F(BLOBValueTest, UnknownHandlesAndReadOnlyStreamsAreRefused) {
  blobAlgorithm = 0;
  Create();
  Blank();
  Write({9, 9}, 1024);
  const TQLVFieldDef& d = *table->FieldDefs()->GetDef(kD);
  // Taken before the clear, so it keeps the old handle together with a null flag that still says
  // the field has a value.
  std::vector<uint8_t> copy(cursor.CurrentRecordBuffer(), cursor.CurrentRecordBuffer() + cursor.RecordBufferSize());
  table->ClearBLOBFieldInRecordBuffer(cursor.CurrentRecordBuffer(), kD);
  // The copy still names the released block: it reads and clears as nil.
  std::copy(copy.begin(), copy.end(), cursor.CurrentRecordBuffer());
  EXPECT_EQ(CodeOf([&] { Open(bomRead); }), 10112);
  EXPECT_EQ(CodeOf([&] { table->ClearBLOBFieldInRecordBuffer(cursor.CurrentRecordBuffer(), kD); }), 10118);
  // Zero, all ones and an arbitrary number: none names a live block, and each is refused when the
  // stream is opened.
  for (uint32_t handle : {0u, 0xFFFFFFFFu, 12345678u}) {
    EncodeFixed<uint32_t>(cursor.CurrentRecordBuffer() + d.FMemoryOffset, handle);
    EXPECT_EQ(CodeOf([&] { Open(bomRead); }), 10112) << handle;
  }
  // Drops the bad handle left by the loop. The field is null again, so the read stream opens as an
  // empty value and the refusals below come from writing to it.
  Blank();
  auto s = Open(bomRead);
  uint8_t byte = 1;
  EXPECT_EQ(ExpectCode(10115, [&] { s->Write(&byte, 1); }), "Cannot write to read only stream - Native error: 10115");
  EXPECT_EQ(CodeOf([&] { s->SetSize(3); }), 10116);
  // Field kA holds an integer, so no BLOB stream can be opened on it.
  EXPECT_EQ(CodeOf([&] { table->InternalCreateBlobStream(&cursor, false, kA, bomRead); }), 50223);
}

// ---- Set operations, count and record numbers ----

class RecordSetTest : public SearchFixture {};

TEST_F(RecordSetTest, UpdateAndDeleteVisibleRecordsCheckTheirArgumentsAndRecords) {
  Create({{u"IA", {u"A"}}});
  for (int32_t a = 0; a < 10; ++a) Insert({a, a});
  TQLVWideStringList names;
  names.Add(u"A");
  names.Add(u"B");
  TQLVVariant one, two, three;
  one.SetAsInteger(1);
  two.SetAsInteger(2);
  three.SetAsInteger(3);
  const int64_t before = Reads();
  // Three values meet two names, so the third has no column. The unchanged read count shows that
  // this is refused before any record is loaded.
  EXPECT_EQ(ExpectCode(11448, [&] { table->UpdateVisibleRecords(&cursor, &names, {&one, &two, &three}, true); }),
            "Invalid item number - ItemNo = 3, ItemCount = 2 - Native error: 11448");
  EXPECT_EQ(Reads(), before);

  TQLVWideStringList wrong;
  wrong.Add(u"NOPE");
  EXPECT_EQ(CodeOf([&] { table->UpdateVisibleRecords(&cursor, &wrong, {&one}, true); }), 11447);
  // An unknown name surfaces only after the first record has been read, and the edit buffer must
  // be detached again despite the error.
  EXPECT_EQ(Reads(), before + 1);
  EXPECT_EQ(cursor.EditRecordBuffer(), nullptr);

  // Through the bitmap: only the visible records change.
  cursor.SetFilterExpression(Filter(u"A >= 7"));
  table->ActivateFilterBitmap(&cursor);
  TQLVWideStringList b;
  b.Add(u"B");
  TQLVVariant fifty;
  fifty.SetAsInteger(50);
  table->UpdateVisibleRecords(&cursor, &b, {&fifty}, true);
  for (int32_t page = 1; page <= 10; ++page) {
    int32_t v = 0;
    GetRecordFieldData(kB, *table->FieldDefs(), &v, table->Counting()->Record(page)->data());
    // Records sit one to a page with A equal to page - 1, so A >= 7 covers pages 8 to 10. Page 7
    // keeps its 6, page 8 changes from 7 to 50.
    EXPECT_EQ(v, page >= 8 ? 50 : page - 1) << page;
  }
  // A listed record that is gone stops the delete with the table's name.
  TQLVRecordID gone{9, 0};
  table->RemoveRecord(gone);
  EXPECT_EQ(ExpectCode(11466, [&] { table->DeleteVisibleRecords(&cursor); }),
            "Error - cannot load record (PageNo = 9, PageItemNo = 0) in table 'T' - Native error: 11466");
  // Rebuilding drops the missing record from the bitmap, so the delete can finish. All three
  // visible records are then gone, whichever call removed them, and 10 - 3 leaves 7.
  table->ActivateFilterBitmap(&cursor);
  table->DeleteVisibleRecords(&cursor);
  EXPECT_EQ(table->InternalGetRecordCount(), 7);
}

TEST_F(RecordSetTest, RecordNumbersAgreeWithRecordsInEveryOrder) {
  Create({{u"IB", {u"B"}}});
  EXPECT_EQ(table->GetRecNo(&cursor), -1);
  table->SetRecNo(&cursor, 3);  // empty: nothing
  EXPECT_EQ(cursor.CurrentRecordID(), TQLVRecordID{});
  // 7 and 12 share no factor, so B takes each value from 0 to 11 once: 0, 7, 2, 9 and so on. Index
  // order thus differs from storage order without ties.
  for (int32_t a = 0; a < 12; ++a) Insert({a, (a * 7) % 12});

  struct TCase {
    const char* Name;
    bool Indexed;
    bool Filtered;
  };
  for (const TCase& c : {TCase{"storage", false, false}, TCase{"index", true, false}, TCase{"bitmap", false, true},
                         TCase{"index+bitmap", true, true}}) {
    SCOPED_TRACE(c.Name);
    cursor.SetIndexID(c.Indexed ? IndexID(u"IB") : -1);
    cursor.SetFilterExpression(c.Filtered ? Filter(u"A > 3") : nullptr);
    // Keeps the bitmap of the previous case from serving this one, whose filter or order differs.
    bitmap->SetActive(false);
    const int64_t count = table->GetRecordCount(&cursor, false);
    // A > 3 keeps 4 to 11, which is 8 of the 12 records.
    EXPECT_EQ(count, c.Filtered ? 8 : 12);
    for (int64_t n = 1; n <= count; ++n) {
      table->SetRecNo(&cursor, n);
      EXPECT_EQ(table->GetRecNo(&cursor), n);
    }
    // A number past the end settles on the last record.
    table->SetRecNo(&cursor, count + 5);
    EXPECT_EQ(table->GetRecNo(&cursor), count);
    // Walking in the cursor's order meets the numbers in turn.
    cursor.SetFirstPosition(true);
    // Before the first record there is no current record, hence no number; the same holds after
    // the last one below.
    EXPECT_EQ(table->GetRecNo(&cursor), -1);
    int64_t n = 0;
    while (table->GetRecordBuffer(&cursor, grmNext) == grrOK) EXPECT_EQ(table->GetRecNo(&cursor), ++n);
    EXPECT_EQ(n, count);
    EXPECT_TRUE(cursor.LastPosition());
    EXPECT_EQ(table->GetRecNo(&cursor), -1);
  }
  cursor.SetFilterExpression(nullptr);
}

TEST_F(RecordSetTest, BitmapFollowsInsertsAndUpdatesUnderAFilter) {
  Create({{u"IB", {u"B"}}});
  std::mt19937 rng(3);
  for (int32_t i = 0; i < 40; ++i) Insert({static_cast<int32_t>(rng() % 20), static_cast<int32_t>(rng() % 20)});
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    cursor.SetIndexID(indexed ? IndexID(u"IB") : -1);
    cursor.SetFilterExpression(Filter(u"A < 10"));
    table->ActivateFilterBitmap(&cursor);
    std::vector<uint8_t> edit(static_cast<size_t>(cursor.RecordBufferSize()));
    for (int step = 0; step < 60; ++step) {
      if (rng() % 2 == 0 || table->InternalGetRecordCount() == 0) {
        // Saved before the new record overwrites the cursor's buffer and ID, because the bitmap
        // update needs to know where the cursor stood.
        TQLVMemoryBlock position = cursor.SavePosition();
        const auto record = Record({static_cast<int32_t>(rng() % 20), static_cast<int32_t>(rng() % 20)});
        std::copy(record.begin(), record.end(), cursor.CurrentRecordBuffer());
        const TQLVRecordID id = table->StoreRecord(cursor.CurrentRecordBuffer());
        cursor.SetCurrentRecordID(id);
        table->UpdateBitmapAfterInsert(&cursor, position.Data());
      } else {
        if (bitmap->GetRecordCount() == 0) continue;
        // Record numbers start at 1, so the remainder is shifted to run from 1 to the count.
        const TQLVRecordID id = bitmap->GetRecordIDByRecNo(1 + rng() % bitmap->GetRecordCount());
        cursor.SetCurrentRecordID(id);
        ASSERT_EQ(table->GetRecordBuffer(&cursor, grmCurrent), grrOK);
        // Keeps the old values while the current buffer takes the new ones, so both images are at
        // hand when the bitmap is updated. The picked record is visible at first, and a new A of
        // 10 or more takes it out of the filter.
        std::copy(cursor.CurrentRecordBuffer(), cursor.CurrentRecordBuffer() + cursor.RecordBufferSize(), edit.begin());
        cursor.SetEditRecordBuffer(edit.data());
        const int32_t a = static_cast<int32_t>(rng() % 20), b = static_cast<int32_t>(rng() % 20);
        SetRecordFieldData(kA, *table->FieldDefs(), &a, cursor.CurrentRecordBuffer());
        SetRecordFieldData(kB, *table->FieldDefs(), &b, cursor.CurrentRecordBuffer());
        table->ChangeRecord(id, cursor.CurrentRecordBuffer());
        table->UpdateBitmapAfterUpdate(&cursor);
        // The edit buffer is local to this round, so the cursor must let go of it before it is
        // destroyed.
        cursor.SetEditRecordBuffer(nullptr);
      }
    }
    // The bitmap maintained step by step must match one built from scratch, including the order of
    // its pages.
    const std::vector<int32_t> kept = BitmapPages();
    table->ActivateFilterBitmap(&cursor);
    EXPECT_EQ(kept, BitmapPages());
    cursor.SetFilterExpression(nullptr);
    bitmap->SetActive(false);
  }
}

}  // namespace
}  // namespace qlv
