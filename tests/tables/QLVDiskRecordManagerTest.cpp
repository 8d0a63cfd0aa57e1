// The disk row store and the table page maps over a real database file. The
// byte-level facts (slots, chains, item packing, map counters) are read back
// from the file by tests/data/tables/disk_pages.py, not by our own code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/tables/QLVDiskRecordManager.h"
#include "engine/tables/QLVTablePageMapsManager.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/support/DiskTableFixture.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/SchemaTestSupport.h"
#include "tests/support/StreamBytes.h"

namespace qlv {
namespace {

using test::ExpectCode;
using test::TDiskTestTable;

constexpr int32_t kTableID = 4242;
constexpr int32_t kPageSize = 4096;
constexpr int32_t kPDS = kPageSize - kDiskPageHeaderSize;

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    out += b;
  }
  return out.empty() ? "-" : out;
}

class DiskRecordTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    FPath = PathOf("t.db");
    test::CreateDiskDatabaseFile(FPath);
    Open();
  }
  void TearDown() override {
    Close();
    TDiskTestFolder::TearDown();
  }
  void Open() {
    FDb = test::OpenDiskDatabaseFile(FPath);
    FTable = std::make_unique<TDiskTestTable>(&FDatabase, FDb->Manager.get(), kTableID);
  }
  void Close() {
    FStore.reset();
    FTable.reset();
    FDb.reset();
  }
  // A table of raw rows: no field definitions, memory row = disk row.
  TQLVDiskRecordManager& RawStore(int32_t drbs, int32_t retry = 10) {
    FStore = std::make_unique<TQLVDiskRecordManager>(drbs, drbs, FTable.get(), retry);
    return *FStore;
  }
  // A table of an integer and one text column of `size` characters.
  TQLVDiskRecordManager& TextStore(int32_t size, uint8_t algorithm = 0, uint8_t mode = 0,
                                   TQLVAdvancedFieldType type = aftString) {
    TQLVFieldDefs defs;
    schematest::AddField(defs, u"ID", aftInteger);
    TQLVFieldDef* text = schematest::AddField(defs, u"NAME", type, size);
    text->FBLOBCompressionAlgorithm = algorithm;
    text->FBLOBCompressionMode = mode;
    return FieldsStore(defs);
  }
  // A table of the fields `defs` names, its buffers as large as they need.
  TQLVDiskRecordManager& FieldsStore(TQLVFieldDefs& defs) {
    defs.RecalcFieldOffsets();
    FTable->CreateFieldManager(&defs);
    const TQLVFieldDefs& fields = *FTable->TableFieldDefs();
    const TQLVFieldDef& last = *fields.GetDef(fields.Count() - 1);
    FStore = std::make_unique<TQLVDiskRecordManager>(last.FMemoryOffset + last.FMemoryDataSize,
                                                     last.FDiskOffset + last.FDiskDataSize, FTable.get(), 10);
    return *FStore;
  }
  std::vector<uint8_t> TextRow(int32_t id, const std::string& text) {
    const TQLVFieldDefs& fields = *FTable->TableFieldDefs();
    std::vector<uint8_t> row(static_cast<size_t>(FStore->RecordBufferSize()), 0);
    EncodeFixed<int32_t>(row.data() + fields.GetDef(0)->FMemoryOffset, id);
    std::memcpy(row.data() + fields.GetDef(1)->FMemoryOffset, text.data(), text.size());
    return row;
  }
  TQLVRecordID Add(const std::vector<uint8_t>& row) {
    TQLVRecordID id;
    EXPECT_TRUE(FStore->AddRecord(row.data(), id, 1));
    return id;
  }
  std::vector<uint8_t> Read(const TQLVRecordID& id) {
    std::vector<uint8_t> row(static_cast<size_t>(FStore->RecordBufferSize()), 0xCC);
    TQLVNavigationInfo nav;
    nav.SessionID = 1;
    nav.RecordID = id;
    nav.RecordBuffer = row.data();
    FStore->GetRecordBuffer(nav);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    return row;
  }
  std::vector<uint8_t> MapBytes() {
    TQLVMemoryStream stream;
    FStore->SaveTablePFSMapToStream(stream);
    return test::StreamBytes(stream);
  }
  // Commits and reads the table back from the file.
  std::string Check(const std::vector<int32_t>& pages = {}) {
    FTable->Commit();
    std::string args = "'" + FPath + "' " + std::to_string(kTableID) + " " +
                       std::to_string(FStore->DiskRecordBufferSize()) + " " + Hex(MapBytes());
    for (int32_t p : pages) args += " " + std::to_string(p);
    const std::string out = test::RunDiskPagesTool(args);
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    return out;
  }
  // Commits, closes, lets `damage` change the file, and opens it again
  // with the saved map.
  void Reopen(int32_t drbs, const std::function<void()>& damage = {}) {
    FTable->Commit();
    const std::vector<uint8_t> map = MapBytes();
    Close();
    if (damage) damage();
    Open();
    RawStore(drbs);
    LoadMap(map);
  }
  void LoadMap(const std::vector<uint8_t>& map) {
    TQLVMemoryStream stream;
    test::FillStream(stream, map);
    stream.SetPosition(0);
    FStore->LoadTablePFSMapFromStream(stream);
  }
  // The page number the checker's report names after `what`, -1 if none.
  static int32_t PageNamed(const std::string& report, const std::string& what) {
    const size_t at = report.find(what + " ");
    int32_t pageNo = -1;
    if (at != std::string::npos) std::sscanf(report.c_str() + at + what.size(), "%d", &pageNo);
    return pageNo;
  }
  // Puts the file's bytes back as `saved` holds them.
  void RestoreFile(const std::string& saved) {
    Close();
    std::FILE* f = std::fopen(FPath.c_str(), "wb");
    std::fwrite(saved.data(), 1, saved.size(), f);
    std::fclose(f);
    Open();
  }
  void FreshFile() {
    Close();
    std::remove(FPath.c_str());
    test::CreateDiskDatabaseFile(FPath);
    Open();
  }
  int64_t PageAt(int32_t pageNo) const { return FFirstPage + int64_t{pageNo} * kPageSize; }
  void Patch(int32_t pageNo, int32_t at, const std::vector<uint8_t>& bytes) {
    test::PatchFileBytes(FPath, PageAt(pageNo) + at, std::string(bytes.begin(), bytes.end()));
  }
  template <class T>
  static std::vector<uint8_t> Le(T value) {
    std::vector<uint8_t> b(sizeof(T));
    EncodeFixed<T>(b.data(), value);
    return b;
  }

  std::string FPath;
  // Byte position of page 0: file header, free-space, table-list and
  // stored-function headers, locked bytes, reserved bytes.
  int64_t FFirstPage = 298 + 12 + 12 + 8 + 3 + 0;
  test::TTestDatabaseData FDatabase;
  std::unique_ptr<test::TDiskDatabase> FDb;
  std::unique_ptr<TDiskTestTable> FTable;
  std::unique_ptr<TQLVDiskRecordManager> FStore;
};

std::vector<uint8_t> RawRow(int32_t size, int32_t seed) {
  std::vector<uint8_t> row(static_cast<size_t>(size));
  for (int32_t i = 0; i < size; ++i) row[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i * 7);
  return row;
}

TEST_F(DiskRecordTest, RowsPerPageAndSlotsAsTheFileShowsThem) {
  struct Case {
    int32_t drbs;
    const char* rpp;
  };
  const Case cases[] = {{100, "40"}, {1000, "4"}, {2037, "2"}, {2, "1917"}, {1, "3622"}, {2038, "large"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drbs);
    Close();
    std::remove(FPath.c_str());
    test::CreateDiskDatabaseFile(FPath);
    Open();
    TQLVDiskRecordManager& store = RawStore(c.drbs);
    EXPECT_EQ(store.LargeRows(), std::string(c.rpp) == "large");
    // One page filled and one more row: the next row takes a new page.
    const int32_t rows = store.RecordsPerPage() + 1;
    std::vector<TQLVRecordID> ids;
    for (int32_t i = 0; i < rows; ++i) ids.push_back(Add(RawRow(c.drbs, i)));
    const std::string out = Check();
    EXPECT_TRUE(HasLine(out, std::string("rpp ") + c.rpp)) << out;
    EXPECT_EQ(store.GetRecordCount(), rows);
    if (!store.LargeRows()) {
      std::string full = "0";
      for (int32_t s = 1; s < store.RecordsPerPage(); ++s) full += "," + std::to_string(s);
      EXPECT_TRUE(HasLine(out, "row " + std::to_string(ids[0].PageNo) + " slots " + full)) << out;
      EXPECT_TRUE(HasLine(out, "row " + std::to_string(ids.back().PageNo) + " slots 0")) << out;
    }
    for (int32_t i = 0; i < rows; ++i) EXPECT_EQ(Read(ids[static_cast<size_t>(i)]), RawRow(c.drbs, i));
  }
}

TEST_F(DiskRecordTest, LargeRowChainAndItsRemoval) {
  TQLVDiskRecordManager& store = RawStore(10000);
  const TQLVRecordID id = Add(RawRow(10000, 3));
  EXPECT_EQ(id.PageItemNo, 0);
  const std::string out = Check();
  EXPECT_TRUE(HasLine(out, "large " + std::to_string(id.PageNo) + " 4075,4075,1850")) << out;
  EXPECT_EQ(Read(id), RawRow(10000, 3));

  // A new value rewrites the chain in place.
  ASSERT_TRUE(store.UpdateRecord(RawRow(10000, 4).data(), id, 1));
  EXPECT_EQ(Read(id), RawRow(10000, 4));

  TQLVRecordID del = id;
  ASSERT_TRUE(store.DeleteRecord(del, 1));
  EXPECT_EQ(store.GetRecordCount(), 0);
  const std::string after = Check({id.PageNo});
  EXPECT_TRUE(HasLine(after, "counter " + std::to_string(id.PageNo) + " FFFF type 0")) << after;
  EXPECT_EQ(after.find("large "), std::string::npos) << after;
  TQLVTablePageMapsManager& maps = store.TablePageMapsManager();
  for (int32_t p = 0; p < maps.PageCount(); ++p) EXPECT_EQ(maps.GetPageRecordCount(1, p), kNoTablePage) << p;
}

TEST_F(DiskRecordTest, LastRowFreesItsPageAndFreedSlotIsTakenAgain) {
  TQLVDiskRecordManager& store = RawStore(100);
  const TQLVRecordID a = Add(RawRow(100, 0));
  const TQLVRecordID b = Add(RawRow(100, 1));
  TQLVRecordID c = Add(RawRow(100, 2));
  EXPECT_EQ(c.PageItemNo, 2);
  ASSERT_TRUE(store.DeleteRecord(c, 1));
  std::string out = Check();
  EXPECT_TRUE(HasLine(out, "row " + std::to_string(a.PageNo) + " slots 0,1")) << out;
  EXPECT_EQ(Add(RawRow(100, 5)).PageItemNo, 2);
  for (TQLVRecordID id : {a, b, TQLVRecordID{a.PageNo, 2}}) ASSERT_TRUE(store.DeleteRecord(id, 1));
  out = Check({a.PageNo});
  EXPECT_TRUE(HasLine(out, "counter " + std::to_string(a.PageNo) + " FFFF type 0")) << out;
  TQLVRecordID gone = a;
  EXPECT_FALSE(store.IsRecordExists(gone, 1));
  TQLVNavigationInfo nav;
  nav.SessionID = 1;
  nav.FirstPosition = true;
  nav.GetRecordMode = grmNext;
  store.GetRecordBuffer(nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
}

// The lowest free slot is taken wherever it lies in the page's bitmap:
// at a byte's edge, a word's edge or the last slot.
TEST_F(DiskRecordTest, TheLowestFreeSlotIsTakenWhereverItLies) {
  TQLVDiskRecordManager& store = RawStore(1);
  const int32_t rpp = store.RecordsPerPage();
  std::vector<TQLVRecordID> ids;
  for (int32_t i = 0; i < rpp; ++i) ids.push_back(Add(RawRow(1, i)));
  ASSERT_EQ(ids.back().PageNo, ids.front().PageNo);
  const std::vector<int32_t> freed = {0, 7, 8, 63, 64, rpp - 1};
  for (auto it = freed.rbegin(); it != freed.rend(); ++it) {
    TQLVRecordID id = ids[static_cast<size_t>(*it)];
    ASSERT_TRUE(store.DeleteRecord(id, 1));
  }
  for (int32_t slot : freed) {
    const TQLVRecordID id = Add(RawRow(1, slot + 1));
    EXPECT_EQ(id.PageNo, ids.front().PageNo);
    EXPECT_EQ(id.PageItemNo, slot);
  }
  const TQLVRecordID next = Add(RawRow(1, 3));
  EXPECT_NE(next.PageNo, ids.front().PageNo) << "the page is full again";
  EXPECT_EQ(next.PageItemNo, 0);
}

// The search for room passes over the counters four at a time; a page with
// room is found at every place of such a group, and the lowest one wins.
TEST_F(DiskRecordTest, NewDataTakesTheFirstPageWithRoomWhereverItLies) {
  RawStore(1000);  // four rows a page
  std::vector<TQLVRecordID> ids;
  for (int32_t i = 0; i < 4 * 9; ++i) ids.push_back(Add(RawRow(1000, i)));
  for (size_t page = 0; page < 9; ++page) {
    TQLVRecordID freed = ids[page * 4 + page % 4];
    ASSERT_TRUE(FStore->DeleteRecord(freed, 1));
    EXPECT_EQ(Add(RawRow(1000, 100)), ids[page * 4 + page % 4]) << page;
  }
  TQLVRecordID late = ids[8 * 4 + 2];
  TQLVRecordID early = ids[5 * 4 + 3];
  ASSERT_TRUE(FStore->DeleteRecord(late, 1));
  ASSERT_TRUE(FStore->DeleteRecord(early, 1));
  EXPECT_EQ(Add(RawRow(1000, 101)), ids[5 * 4 + 3]);
  EXPECT_EQ(Add(RawRow(1000, 102)), ids[8 * 4 + 2]);

  // Values: three a page, their pages among the row pages; the room a
  // deleted value leaves is used before any new page.
  FreshFile();
  TQLVDiskRecordManager& store = TextStore(1300);
  std::vector<TQLVRecordID> rows;
  for (int32_t i = 0; i < 15; ++i) rows.push_back(Add(TextRow(i, std::string(1290, static_cast<char>('a' + i)))));
  for (const int32_t victim : {1, 4, 8, 12}) {
    const int32_t pages = store.TablePageMapsManager().PageCount();
    TQLVRecordID gone = rows[static_cast<size_t>(victim)];
    ASSERT_TRUE(store.DeleteRecord(gone, 1));
    const std::vector<uint8_t> row = TextRow(100 + victim, std::string(1290, 'z'));
    rows[static_cast<size_t>(victim)] = Add(row);
    EXPECT_EQ(store.TablePageMapsManager().PageCount(), pages) << victim;
    EXPECT_EQ(Read(rows[static_cast<size_t>(victim)]), row) << victim;
  }
}

// A search for room starts where the last one found it. A map read anew
// (after a rollback, or another session's commit) starts it over: pages
// may have room again that no change through this store gave back.
TEST_F(DiskRecordTest, ASearchForRoomStartsOverOnAMapReadAnew) {
  RawStore(1000);  // four rows a page
  std::vector<TQLVRecordID> ids;
  for (int32_t i = 0; i < 4 * 3 - 1; ++i) ids.push_back(Add(RawRow(1000, i)));
  FTable->Commit();
  const std::vector<uint8_t> committed = MapBytes();
  const TQLVRecordID last = Add(RawRow(1000, 50));  // the last free slot
  const TQLVRecordID beyond = Add(RawRow(1000, 51));
  EXPECT_EQ(last, (TQLVRecordID{ids.back().PageNo, 3}));
  EXPECT_NE(beyond.PageNo, last.PageNo);
  // Rolled back: the pages go back to what was committed, the map is read
  // again from the committed stream, as a table does.
  FTable->CancelChanges();
  TQLVMemoryStream stream;
  test::FillStream(stream, committed);
  stream.SetPosition(0);
  FStore->LoadTablePFSMapFromStream(stream);
  EXPECT_EQ(Add(RawRow(1000, 52)), last);
}

TEST_F(DiskRecordTest, SearchForRoomIsBoundedByItsTries) {
  // No tries: every row takes a page of its own.
  RawStore(100, 0);
  const TQLVRecordID a = Add(RawRow(100, 0));
  const TQLVRecordID b = Add(RawRow(100, 1));
  EXPECT_NE(a.PageNo, b.PageNo);
  EXPECT_EQ(FStore->TablePageMapsManager().GetRecordCount(), 2);
  // One try: the newest range is searched, the page with room is found.
  Close();
  Open();
  RawStore(100, 1);
  const TQLVRecordID c = Add(RawRow(100, 0));
  EXPECT_EQ(Add(RawRow(100, 1)), (TQLVRecordID{c.PageNo, 1}));
}

TEST_F(DiskRecordTest, VarcharItemsShareAPageUpToTheirLimitThenChain) {
  TQLVDiskRecordManager& store = TextStore(5000);
  const std::string shared(4047, 'a');  // 4048 bytes with the terminator
  const std::string chained(4048, 'b');
  const TQLVRecordID a = Add(TextRow(1, shared));
  const TQLVRecordID b = Add(TextRow(2, chained));
  const std::string out = Check();
  EXPECT_NE(out.find(" varchar ids 0 sizes 4068 free 1"), std::string::npos) << out;
  EXPECT_NE(out.find(" varchar next -1 datasize 4049"), std::string::npos) << out;
  EXPECT_EQ(Read(a), TextRow(1, shared));
  EXPECT_EQ(Read(b), TextRow(2, chained));
  // The chain page goes with its row.
  TQLVRecordID del = b;
  ASSERT_TRUE(store.DeleteRecord(del, 1));
  EXPECT_EQ(Check().find("datasize"), std::string::npos);
}

// A varchar's stored bytes end at its terminator, or at the field's room:
// a text filling the room keeps every character, and a stray byte in the
// terminator's place is not stored.
TEST_F(DiskRecordTest, VarcharStoresItsTextUpToTheTerminatorOrTheFieldsRoom) {
  TextStore(8);
  const TQLVFieldDef& field = *FTable->TableFieldDefs()->GetDef(1);
  const size_t end = static_cast<size_t>(field.FMemoryOffset + field.FMemoryDataSize) - 1;
  for (const std::string& text : {std::string("a"), std::string(7, 'p'), std::string(8, 'q')}) {
    std::vector<uint8_t> row = TextRow(1, text);
    row[end] = 'X';
    const TQLVRecordID id = Add(row);
    row[end] = 0;
    EXPECT_EQ(Read(id), row) << text;
  }
  // Each item: its header, its text and one terminator.
  const std::string out = Check();
  EXPECT_NE(out.find(" varchar ids 0,1,2 sizes 22,28,29 "), std::string::npos) << out;
}

// An update keeps the stored item of a varchar whose text it leaves as it
// was; a changed text, or one that fills the field's room (and may have
// been cut to it), gets a new item and the old one goes.
TEST_F(DiskRecordTest, AnUpdateKeepsTheItemOfAVarcharItLeavesAsItWas) {
  struct TCase {
    std::string before, after;
    bool kept;
  };
  const TCase cases[] = {{"same", "same", true}, {"same", "other", false}, {"", "", true},
                         {std::string(8, 'q'), std::string(8, 'q'), false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.before + " -> " + c.after);
    FreshFile();
    TQLVDiskRecordManager& store = TextStore(8);
    const TQLVRecordID id = Add(TextRow(1, c.before));
    const std::vector<uint8_t> row = TextRow(2, c.after);
    ASSERT_TRUE(store.UpdateRecord(row.data(), id, 1));
    EXPECT_EQ(Read(id), row);
    const std::string out = Check();
    EXPECT_NE(out.find(c.kept ? " varchar ids 0 " : " varchar ids 1 "), std::string::npos) << out;
  }
}

// The same for a text of two-byte units: the last unit that fits is the
// terminator, both of its bytes, even when the stored item has none.
TEST_F(DiskRecordTest, WideVarcharKeepsWholeUnitsAndItsTerminator) {
  TextStore(8, 0, 0, aftWideString);
  const TQLVFieldDef& field = *FTable->TableFieldDefs()->GetDef(1);
  const size_t end = static_cast<size_t>(field.FMemoryOffset + field.FMemoryDataSize);
  std::vector<uint8_t> row;
  TQLVRecordID id;
  for (const int32_t units : {1, 7, 8}) {
    row = TextRow(1, "");
    for (int32_t i = 0; i < units; ++i) {
      row[static_cast<size_t>(field.FMemoryOffset + 2 * i)] = static_cast<uint8_t>('a' + i);
      row[static_cast<size_t>(field.FMemoryOffset + 2 * i + 1)] = 0x04;
    }
    row[end - 2] = 'X';
    row[end - 1] = 'Y';
    id = Add(row);
    row[end - 2] = 0;
    row[end - 1] = 0;
    EXPECT_EQ(Read(id), row) << units;
  }
  const std::string out = Check();
  ASSERT_NE(out.find(" varchar ids 0,1,2 sizes 24,36,38 "), std::string::npos) << out;
  // The last item's terminator, after the two before it, its header and its
  // eight units, becomes a ninth unit.
  const std::vector<uint8_t> map = MapBytes();
  Close();
  Patch(PageNamed(out, "items"), kDiskPageHeaderSize + 24 + 36 + 20 + 16, {'Z', 0x04});
  Open();
  TextStore(8, 0, 0, aftWideString);
  LoadMap(map);
  EXPECT_EQ(Read(id), row);
}

// A row is converted by the table's field definitions as they are at the
// read: definitions replaced, or changed in place, after a read are the ones
// the next read checks and follows.
TEST_F(DiskRecordTest, ARowIsReadByTheFieldDefinitionsOfTheMoment) {
  const std::function<void()> changes[] = {
      [&] {
        TQLVFieldDefs defs;
        schematest::AddField(defs, u"ID", aftInteger);
        schematest::AddField(defs, u"NAME", aftString, 64);
        defs.RecalcFieldOffsets();
        FTable->CreateFieldManager(&defs);
      },
      [&] {
        auto& defs = const_cast<TQLVFieldDefs&>(*FTable->TableFieldDefs());
        defs.GetDef(1)->FMemoryDataSize = 64;
        defs.RecalcFieldOffsets();
      },
  };
  for (const auto& change : changes) {
    TQLVDiskRecordManager& store = TextStore(8);
    const std::vector<uint8_t> row = TextRow(7, "seven");
    const TQLVRecordID id = Add(row);
    EXPECT_EQ(Read(id), row);
    // The text no longer fits the record buffer the store reads into.
    change();
    TQLVNavigationInfo nav;
    nav.SessionID = 1;
    nav.RecordID = id;
    std::vector<uint8_t> buffer(static_cast<size_t>(store.RecordBufferSize()));
    nav.RecordBuffer = buffer.data();
    ExpectCode(10519, [&] { store.GetRecordBuffer(nav); });
    FreshFile();
  }
}

// Fixed fields side by side are read in one copy while none of them is
// null; a null field keeps whatever the buffer held, wherever it lies in
// such a run (first, last, inside, across a byte of the null bitmap), and
// a BLOB field between two runs ends the first.
TEST_F(DiskRecordTest, AFieldsNullFlagDecidesItsBytesWhereverItLiesInARow) {
  TQLVFieldDefs defs;
  schematest::AddField(defs, u"ID", aftInteger);
  schematest::AddField(defs, u"A", aftChar, 10);
  schematest::AddField(defs, u"B", aftDouble);
  schematest::AddField(defs, u"C", aftSmallint);
  schematest::AddField(defs, u"D", aftBlob);  // null in every row
  schematest::AddField(defs, u"E", aftLargeint);
  schematest::AddField(defs, u"F", aftChar, 5);
  schematest::AddField(defs, u"G", aftInteger);
  schematest::AddField(defs, u"H", aftDate);
  FieldsStore(defs);
  const TQLVFieldDefs& fields = *FTable->TableFieldDefs();
  constexpr int32_t kBlob = 4;
  // Bit i: field i is null.
  const uint32_t nullSets[] = {0, 1u << 0, 1u << 3, 1u << 5, 1u << 8, 1u << 7 | 1u << 8, 0b101010101, 0b111111111};
  std::vector<TQLVRecordID> ids;
  std::vector<std::vector<uint8_t>> written;
  for (size_t r = 0; r < std::size(nullSets); ++r) {
    std::vector<uint8_t> row = RawRow(FStore->RecordBufferSize(), static_cast<int32_t>(r) + 1);
    for (int32_t f = 0; f < fields.Count(); ++f) {
      SetRecordNullBit(row.data(), f, f == kBlob || (nullSets[r] >> f & 1) != 0);
    }
    ids.push_back(Add(row));
    written.push_back(row);
  }
  for (size_t r = 0; r < ids.size(); ++r) {
    SCOPED_TRACE(r);
    std::vector<uint8_t> expected(written[r].size(), 0xCC);
    std::memcpy(expected.data(), written[r].data(), static_cast<size_t>(fields.NullBitmapSize()));
    for (int32_t f = 0; f < fields.Count(); ++f) {
      const TQLVFieldDef& field = *fields.GetDef(f);
      if (IsRecordFieldNull(written[r].data(), f)) continue;
      std::memcpy(expected.data() + field.FMemoryOffset, written[r].data() + field.FMemoryOffset,
                  static_cast<size_t>(field.FMemoryDataSize));
    }
    EXPECT_EQ(Read(ids[r]), expected);
  }
}

TEST_F(DiskRecordTest, ItemIDsAreReusedAndItemsStayPacked) {
  TQLVDiskRecordManager& store = TextStore(100);
  std::vector<TQLVRecordID> rows;
  const std::vector<std::string> texts = {"zero", "one is longer", "two", "three three"};
  for (size_t i = 0; i < texts.size(); ++i) rows.push_back(Add(TextRow(static_cast<int32_t>(i), texts[i])));
  TQLVRecordID two = rows[2];
  ASSERT_TRUE(store.DeleteRecord(two, 1));
  const TQLVRecordID added = Add(TextRow(9, "new"));
  std::string out = Check();
  EXPECT_NE(out.find(" varchar ids 0,1,3,2 sizes 25,34,32,24 "), std::string::npos) << out;
  TQLVRecordID one = rows[1];
  ASSERT_TRUE(store.DeleteRecord(one, 1));
  out = Check();
  EXPECT_NE(out.find(" varchar ids 0,3,2 sizes 25,32,24 free "), std::string::npos) << out;
  EXPECT_EQ(Read(rows[0]), TextRow(0, "zero"));
  EXPECT_EQ(Read(rows[3]), TextRow(3, "three three"));
  EXPECT_EQ(Read(added), TextRow(9, "new"));

  // Updating writes a new item and drops the old one.
  ASSERT_TRUE(store.UpdateRecord(TextRow(3, "3").data(), rows[3], 1));
  EXPECT_EQ(Read(rows[3]), TextRow(3, "3"));
  out = Check();
  EXPECT_NE(out.find(" varchar ids 0,2,1 sizes 25,24,22 "), std::string::npos) << out;

  // The last item of a page takes the page with it.
  for (TQLVRecordID id : {rows[0], rows[3], added}) ASSERT_TRUE(store.DeleteRecord(id, 1));
  out = Check();
  EXPECT_EQ(out.find(" varchar "), std::string::npos) << out;
  EXPECT_EQ(store.GetRecordCount(), 0);
}

// A delete finds its item among many in the directory, whichever place it
// holds (a run of four entries or the rest after the runs): exactly that
// item's bytes and entry go, the others keep theirs.
TEST_F(DiskRecordTest, DeletesTakeTheirOwnItemFromAFullDirectory) {
  TQLVDiskRecordManager& store = TextStore(100);
  struct TLive {
    TQLVRecordID Row;
    std::string Text;
    bool Gone = false;
  };
  std::vector<TLive> rows;
  for (int32_t i = 0; i < 23; ++i) {
    const std::string text(static_cast<size_t>(1 + i % 7), static_cast<char>('a' + i));
    rows.push_back({Add(TextRow(i, text)), text});
  }
  for (const size_t victim : {5u, 0u, 22u, 11u, 16u, 3u, 21u, 8u}) {
    SCOPED_TRACE(victim);
    TQLVRecordID id = rows[victim].Row;
    ASSERT_TRUE(store.DeleteRecord(id, 1));
    rows[victim].Gone = true;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].Gone) continue;
      EXPECT_EQ(Read(rows[i].Row), TextRow(static_cast<int32_t>(i), rows[i].Text)) << i;
    }
  }
  // Item IDs follow the rows, items keep their order, and the page's free
  // bytes are counted from what is left.
  std::string ids;
  std::string sizes;
  int32_t used = 0;
  int32_t count = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].Gone) continue;
    const int32_t size = kDataItemHeaderSize + static_cast<int32_t>(rows[i].Text.size()) + 1;
    ids += (count > 0 ? "," : "") + std::to_string(i);
    sizes += (count > 0 ? "," : "") + std::to_string(size);
    used += size;
    ++count;
  }
  const std::string out = Check();
  const std::string free = std::to_string(kPDS - used - 4 * count - 2);
  EXPECT_NE(out.find(" varchar ids " + ids + " sizes " + sizes + " free " + free + "\n"), std::string::npos) << out;
}

TEST_F(DiskRecordTest, CompressedVarcharRoundTripsAndAnUnpackableOneIsRefused) {
  TextStore(3000, 1, 6);
  const std::string text(2500, 'x');
  const TQLVRecordID id = Add(TextRow(1, text));
  EXPECT_EQ(Read(id), TextRow(1, text));
  Close();
  Open();
  TextStore(3000, 1, 77);  // a mode the packer refuses
  ExpectCode(50237, [&] { Add(TextRow(1, text)); });
}

TEST_F(DiskRecordTest, PageMapsGrowByAppendedPFSPages) {
  // Large rows: every row takes new pages, so the page numbers are the
  // allocator's next ones.
  TQLVDiskRecordManager& store = RawStore(3000);
  TQLVTablePageMapsManager& maps = store.TablePageMapsManager();
  EXPECT_EQ(maps.PFSItemsPerPage(), 1811);
  EXPECT_EQ(MapBytes().size(), 8u);
  Add(RawRow(3000, 0));
  EXPECT_EQ(maps.TablePFSPageCount(), 1);
  while (FDb->Manager->DirectAddPage() < 1810) {
  }
  EXPECT_EQ(Add(RawRow(3000, 1)).PageNo, 1811);
  EXPECT_EQ(maps.TablePFSPageCount(), 2);
  EXPECT_EQ(maps.PageCount(), 1812);
  std::string out = Check({1811});
  EXPECT_TRUE(HasLine(out, "counter 1811 0001 type 0")) << out;
  EXPECT_TRUE(HasLine(out, "large 1811 3000")) << out;

  Close();
  Open();
  TQLVDiskRecordManager& fresh = RawStore(3000);
  TQLVTablePageMapsManager& freshMaps = fresh.TablePageMapsManager();
  Add(RawRow(3000, 0));
  while (FDb->Manager->DirectAddPage() < 4999) {
  }
  const TQLVRecordID far = Add(RawRow(3000, 2));
  EXPECT_EQ(far.PageNo, 5000);
  ASSERT_EQ(freshMaps.TablePFSPageCount(), 3);
  out = Check({5000});
  EXPECT_TRUE(HasLine(out, "counter 5000 0001 type 0")) << out;
  EXPECT_NE(out.find("pagecount 5001 "), std::string::npos) << out;
  EXPECT_EQ(Read(far), RawRow(3000, 2));
  // From 3 to none lowers the total by 3.
  freshMaps.SetPageRecordCount(1, 5000, tptRowStart, 3);
  EXPECT_EQ(freshMaps.TablePFSPageMapItems()[2].PageRecordCount, 3);
  freshMaps.SetPageRecordCount(1, 5000, tptRowStart, kNoTablePage);
  EXPECT_EQ(freshMaps.TablePFSPageMapItems()[2].PageRecordCount, 0);
  EXPECT_EQ(freshMaps.GetRecordCount(), 1);
}

// A delete changes its row page's counter and its item pages' counters;
// here they lie in the ranges of different PFS pages, and the delete must
// change each on its own PFS page: the file's counters agree with the
// pages, whichever of a row page's rows go and whether its items share a
// page or take one alone.
TEST_F(DiskRecordTest, ADeleteChangesEachCounterOnItsOwnPFSPage) {
  TQLVDiskRecordManager& store = TextStore(3000);
  std::vector<std::pair<TQLVRecordID, std::string>> rows;
  for (int32_t i = 0; i < 3; ++i) rows.emplace_back(Add(TextRow(i, std::string(30, 'a'))), std::string(30, 'a'));
  while (FDb->Manager->DirectAddPage() < 1810) {
  }
  // The row page stays the first one; these rows' items take pages past
  // the first PFS page's range, two or one to a page.
  for (int32_t i = 3; i < 9; ++i) {
    const std::string text(i % 3 == 0 ? 2500 : 1500, static_cast<char>('b' + i));
    rows.emplace_back(Add(TextRow(i, text)), text);
  }
  ASSERT_EQ(store.TablePageMapsManager().TablePFSPageCount(), 2);
  ASSERT_EQ(rows.front().first.PageNo, rows.back().first.PageNo);
  EXPECT_EQ(Check().find("error"), std::string::npos);
  for (const size_t victim : {4u, 0u, 8u, 5u, 1u}) {
    SCOPED_TRACE(victim);
    TQLVRecordID id = rows[victim].first;
    ASSERT_TRUE(store.DeleteRecord(id, 1));
    const std::string out = Check();
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    rows[victim].second.clear();
    for (int32_t i = 0; i < 9; ++i) {
      if (!rows[static_cast<size_t>(i)].second.empty()) {
        EXPECT_EQ(Read(rows[static_cast<size_t>(i)].first), TextRow(i, rows[static_cast<size_t>(i)].second)) << i;
      }
    }
  }
  EXPECT_EQ(store.GetRecordCount(), 4);
}

TEST_F(DiskRecordTest, PageMapStreamIsCheckedBeforeUse) {
  TQLVDiskRecordManager& store = RawStore(100);
  Add(RawRow(100, 1));
  const std::vector<uint8_t> good = MapBytes();
  ASSERT_EQ(good.size(), 16u);
  struct Case {
    const char* name;
    int32_t at;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  const Case cases[] = {
      {"negative page count", 0, Le<int32_t>(-1), 50230},
      {"count beyond the bytes", 4, Le<int32_t>(1 << 28), 50230},
      {"count against page count", 0, Le<int32_t>(5000), 50230},
      {"pfs page outside the file", 8, Le<int32_t>(1 << 30), 50232},
      {"negative rows", 12, Le<int32_t>(-4), 50232},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.at);
    TQLVMemoryStream stream;
    test::FillStream(stream, bytes);
    stream.SetPosition(0);
    ExpectCode(c.code, [&] { store.LoadTablePFSMapFromStream(stream); });
    EXPECT_EQ(store.GetRecordCount(), 1);
  }
  TQLVMemoryStream shortStream;
  test::FillStream(shortStream, std::vector<uint8_t>(good.begin(), good.begin() + 6));
  shortStream.SetPosition(0);
  EXPECT_NE(test::CodeOf([&] { store.LoadTablePFSMapFromStream(shortStream); }), 0);
}

TEST_F(DiskRecordTest, RecordNumbersAndStorageOrder) {
  TQLVDiskRecordManager& store = RawStore(100);
  EXPECT_EQ(store.GetBitmapRecNoByRecordID({100, 5}), 6405);
  EXPECT_EQ(store.GetRecordIDByBitmapRecNo(6405), (TQLVRecordID{100, 5}));
  // Page numbers past 2^25 no longer fit 32 bits once shifted.
  EXPECT_EQ(store.GetBitmapRecNoByRecordID({1 << 30, 3}), (int64_t{1} << 36) + 3);
  EXPECT_EQ(store.GetRecordIDByBitmapRecNo((int64_t{1} << 36) + 3), (TQLVRecordID{1 << 30, 3}));
  EXPECT_EQ(TQLVDiskRecordManager::CompareRecordID({5, 9}, {6, 0}), -1);
  EXPECT_EQ(TQLVDiskRecordManager::CompareRecordID({6, 1}, {6, 0}), 1);
  EXPECT_EQ(TQLVDiskRecordManager::CompareRecordID({6, 1}, {6, 1}), 0);

  std::vector<TQLVRecordID> ids;
  std::vector<int32_t> seeds;
  for (int32_t i = 0; i < 85; ++i) {
    ids.push_back(Add(RawRow(100, i)));
    seeds.push_back(i);
  }
  TQLVRecordID gap = ids[3];
  ASSERT_TRUE(store.DeleteRecord(gap, 1));
  ids.erase(ids.begin() + 3);
  seeds.erase(seeds.begin() + 3);
  EXPECT_EQ(store.GetRecordIDByRecNo(1, 1), ids[0]);
  for (size_t n = 0; n < ids.size(); ++n) {
    EXPECT_EQ(store.GetRecNoByRecordID(ids[n], 1), static_cast<int64_t>(n) + 1);
    EXPECT_EQ(store.GetRecordIDByRecNo(static_cast<int64_t>(n) + 1, 1), ids[n]);
  }
  EXPECT_EQ(store.GetRecordIDByRecNo(85, 1).PageNo, -1);

  // Forward and backward walks meet every row once, in address order, and
  // bring each row's own bytes (the gap and the page change included).
  std::vector<uint8_t> row(100);
  std::vector<std::vector<uint8_t>> expected;
  for (int32_t seed : seeds) expected.push_back(RawRow(100, seed));
  for (const bool forward : {true, false}) {
    TQLVNavigationInfo nav;
    nav.SessionID = 1;
    nav.RecordBuffer = row.data();
    nav.GetRecordMode = forward ? grmNext : grmPrior;
    (forward ? nav.FirstPosition : nav.LastPosition) = true;
    std::vector<TQLVRecordID> seen;
    std::vector<std::vector<uint8_t>> rows;
    for (store.GetRecordBuffer(nav); nav.GetRecordResult == grrOK; store.GetRecordBuffer(nav)) {
      seen.push_back(nav.RecordID);
      rows.push_back(row);
    }
    EXPECT_EQ(nav.GetRecordResult, forward ? grrEOF : grrBOF);
    if (!forward) {
      std::reverse(seen.begin(), seen.end());
      std::reverse(rows.begin(), rows.end());
    }
    EXPECT_EQ(seen, ids);
    EXPECT_TRUE(rows == expected) << (forward ? "forward" : "backward");
  }

  Close();
  Open();
  TQLVDiskRecordManager& large = RawStore(3000);
  EXPECT_EQ(large.GetBitmapRecNoByRecordID({100, 0}), 200);
}

// ---- Pages kept between reads ----

// A reading session keeps the row page and the item page of its last read
// for the next one. Whatever another session changes, commits or rolls
// back in between, and whatever its own change holds, each read sees what
// a read through the page cache sees.
class KeptPagesTest : public DiskRecordTest {
 protected:
  static constexpr int32_t kWriter = 1;
  static constexpr int32_t kReader = 2;

  void SetUp() override {
    DiskRecordTest::SetUp();
    TextStore(40);
    for (int32_t i = 0; i < 12; ++i) FIds.push_back(Add(TextRow(i, Text(i, "old"))));
    FTable->Commit();
  }
  static std::string Text(int32_t i, const std::string& tag) { return tag + " text of row " + std::to_string(i); }
  std::vector<uint8_t> ReadAs(int32_t session, const TQLVRecordID& id) {
    std::vector<uint8_t> row(static_cast<size_t>(FStore->RecordBufferSize()), 0xCC);
    TQLVNavigationInfo nav;
    nav.SessionID = session;
    nav.RecordID = id;
    nav.RecordBuffer = row.data();
    FStore->GetRecordBuffer(nav);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    return row;
  }
  // Every row in storage order.
  std::vector<std::vector<uint8_t>> ScanAs(int32_t session) {
    std::vector<uint8_t> row(static_cast<size_t>(FStore->RecordBufferSize()));
    std::vector<std::vector<uint8_t>> rows;
    TQLVNavigationInfo nav;
    nav.SessionID = session;
    nav.RecordBuffer = row.data();
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    for (FStore->GetRecordBuffer(nav); nav.GetRecordResult == grrOK; FStore->GetRecordBuffer(nav)) rows.push_back(row);
    EXPECT_EQ(nav.GetRecordResult, grrEOF);
    return rows;
  }
  std::vector<std::vector<uint8_t>> OldRows() {
    std::vector<std::vector<uint8_t>> out;
    for (int32_t i = 0; i < 12; ++i) out.push_back(TextRow(i, Text(i, "old")));
    return out;
  }

  std::vector<TQLVRecordID> FIds;
};

TEST_F(KeptPagesTest, ReaderSeesAnotherSessionsChangeOnceItIsCommitted) {
  // All rows share one row page and one item page.
  ASSERT_EQ(FIds.front().PageNo, FIds.back().PageNo);
  EXPECT_EQ(ScanAs(kReader), OldRows());

  // The writer changes row 3 and removes row 5, uncommitted: the reader
  // still reads what is committed, and keeps those pages.
  ASSERT_TRUE(FStore->UpdateRecord(TextRow(3, Text(3, "new")).data(), FIds[3], kWriter));
  TQLVRecordID five = FIds[5];
  ASSERT_TRUE(FStore->DeleteRecord(five, kWriter));
  EXPECT_EQ(ReadAs(kReader, FIds[3]), TextRow(3, Text(3, "old")));
  EXPECT_EQ(ScanAs(kReader), OldRows());

  FTable->Commit();
  std::vector<std::vector<uint8_t>> expected = OldRows();
  expected[3] = TextRow(3, Text(3, "new"));
  expected.erase(expected.begin() + 5);
  EXPECT_EQ(ReadAs(kReader, FIds[3]), expected[3]);
  EXPECT_EQ(ScanAs(kReader), expected);
}

TEST_F(KeptPagesTest, WriterReadsItsOwnChangeAndEveryoneTheOldRowsAfterItsRollback) {
  EXPECT_EQ(ScanAs(kReader), OldRows());
  ASSERT_TRUE(FStore->UpdateRecord(TextRow(7, Text(7, "new")).data(), FIds[7], kWriter));
  // The reader keeps the committed pages; the writer reads its own.
  EXPECT_EQ(ReadAs(kReader, FIds[7]), TextRow(7, Text(7, "old")));
  EXPECT_EQ(ReadAs(kWriter, FIds[7]), TextRow(7, Text(7, "new")));
  EXPECT_EQ(ReadAs(kReader, FIds[6]), TextRow(6, Text(6, "old")));
  std::vector<std::vector<uint8_t>> own = OldRows();
  own[7] = TextRow(7, Text(7, "new"));
  EXPECT_EQ(ScanAs(kWriter), own);

  FTable->CancelChanges();
  EXPECT_EQ(ScanAs(kWriter), OldRows());
  EXPECT_EQ(ScanAs(kReader), OldRows());
  EXPECT_EQ(ReadAs(kWriter, FIds[7]), TextRow(7, Text(7, "old")));
}

// Rows added one after another in one change: from the second on, the
// counter of the row page changes through the PFS page the search for room
// read, the writer's own updated copy. Another session reads the committed
// counter until the commit, and after a rollback every session does again.
TEST_F(KeptPagesTest, RowsAddedInOneChangeCountForOthersOnlyOnceCommitted) {
  const int32_t rowPage = FIds.front().PageNo;
  TQLVTablePageMapsManager& maps = FStore->TablePageMapsManager();
  const auto counts = [&] {
    return std::pair{int32_t{maps.GetPageRecordCount(kWriter, rowPage)},
                     int32_t{maps.GetPageRecordCount(kReader, rowPage)}};
  };
  ASSERT_EQ(counts(), (std::pair{12, 12}));
  std::vector<std::vector<uint8_t>> own = OldRows();
  for (int32_t i = 12; i < 15; ++i) {
    ASSERT_EQ(Add(TextRow(i, Text(i, "new"))).PageNo, rowPage);
    own.push_back(TextRow(i, Text(i, "new")));
  }
  EXPECT_EQ(counts(), (std::pair{15, 12}));
  EXPECT_EQ(ScanAs(kReader), OldRows());
  EXPECT_EQ(ScanAs(kWriter), own);

  FTable->CancelChanges();
  EXPECT_EQ(counts(), (std::pair{12, 12}));
  EXPECT_EQ(ScanAs(kReader), OldRows());

  for (int32_t i = 12; i < 14; ++i) Add(TextRow(i, Text(i, "new")));
  FTable->Commit();
  EXPECT_EQ(counts(), (std::pair{14, 14}));
  own.pop_back();
  EXPECT_EQ(ScanAs(kReader), own);
}

// Checks that keep their pages (a delete checks its row, then the neighbour
// that becomes current) answer as a fresh look would: for the session that
// read the pages only, and never after a change of the store. A delete
// takes over what its checks kept only where that is the deleting
// session's own changed copy already; the committed rows stay as others
// read them until the commit.
TEST_F(KeptPagesTest, KeptChecksAnswerAsAFreshLookWould) {
  const auto exists = [&](int32_t session, TQLVRecordID id) { return FStore->IsRecordExists(id, session); };
  const auto erase = [&](int32_t session, size_t i) {
    TQLVRecordID id = FIds[i];
    ASSERT_TRUE(FStore->DeleteRecord(id, session));
  };
  TQLVTablePageMapsManager& maps = FStore->TablePageMapsManager();
  const int32_t rowPage = FIds.front().PageNo;
  const auto counts = [&] {
    return std::pair{int32_t{maps.GetPageRecordCount(kWriter, rowPage)},
                     int32_t{maps.GetPageRecordCount(kReader, rowPage)}};
  };
  FStore->KeepCheckedPages(true);
  // The committed page kept: the delete changes a copy of its own.
  EXPECT_TRUE(exists(kWriter, FIds[4]));
  erase(kWriter, 5);
  EXPECT_FALSE(exists(kWriter, FIds[5]));
  EXPECT_TRUE(exists(kWriter, FIds[6]));
  // The writer's own copy kept: the delete changes it.
  erase(kWriter, 6);
  EXPECT_FALSE(exists(kWriter, FIds[6]));
  EXPECT_EQ(counts(), (std::pair{10, 12}));
  // Each session by its own pages.
  EXPECT_TRUE(exists(kReader, FIds[5]));
  EXPECT_FALSE(exists(kWriter, FIds[5]));
  EXPECT_TRUE(exists(kReader, FIds[6]));
  erase(kWriter, 7);
  EXPECT_TRUE(exists(kReader, FIds[7]));
  EXPECT_FALSE(exists(kWriter, FIds[7]));
  // Slots past the rows, and past the page's slots.
  EXPECT_FALSE(exists(kReader, {rowPage, 12}));
  EXPECT_FALSE(exists(kReader, {rowPage, static_cast<uint16_t>(FStore->RecordsPerPage())}));
  FStore->KeepCheckedPages(false);
  EXPECT_EQ(counts(), (std::pair{9, 12}));
  EXPECT_EQ(ScanAs(kReader), OldRows());
  FTable->Commit();
  std::vector<std::vector<uint8_t>> expected = OldRows();
  expected.erase(expected.begin() + 5, expected.begin() + 8);
  EXPECT_EQ(ScanAs(kReader), expected);
  EXPECT_EQ(counts(), (std::pair{9, 9}));
  Check();
}

// The file changes beneath the reader: what another process's commit does
// (the bytes change, and so does the table's stamp, which this process
// learns at its next lock), and what an undone change frame leaves (the
// bytes change back, the stamp stays, and the cache drops every page). A
// kept page, and a cached page read again under the new stamp, must show
// the file's bytes each time, not those read before.
class FileChangedBeneathTest : public KeptPagesTest {
 protected:
  // Row `i`'s ID becomes `id` in the file, past the cache.
  void PatchID(int32_t i, int32_t id) {
    const TQLVFieldDefs& fields = *FTable->TableFieldDefs();
    const int32_t bitmap = (FStore->RecordsPerPage() + 7) / 8;
    Patch(FIds[static_cast<size_t>(i)].PageNo,
          kDiskPageHeaderSize + bitmap + FIds[static_cast<size_t>(i)].PageItemNo * FStore->DiskRecordBufferSize() +
              fields.GetDef(0)->FDiskOffset,
          Le<int32_t>(id));
  }
  std::vector<uint8_t> RowWithID(int32_t i, int32_t id) {
    std::vector<uint8_t> row = TextRow(i, Text(i, "old"));
    EncodeFixed<int32_t>(row.data() + FTable->TableFieldDefs()->GetDef(0)->FMemoryOffset, id);
    return row;
  }
  void NextStamp() {
    TQLVTableState state = FTable->TableStateRecord();
    ++state.TableState;
    FTable->SetTableStateRecord(state);
  }
};

TEST_F(FileChangedBeneathTest, EachNewStampShowsTheFileAsItIsThen) {
  EXPECT_EQ(ScanAs(kReader), OldRows());
  for (int32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    PatchID(3, 1000 + round);
    NextStamp();
    // Read twice: the second read finds the page current under the stamp
    // the first one read it for.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(ReadAs(kReader, FIds[3]), RowWithID(3, 1000 + round));
      std::vector<std::vector<uint8_t>> expected = OldRows();
      expected[3] = RowWithID(3, 1000 + round);
      EXPECT_EQ(ScanAs(kReader), expected);
    }
  }
}

TEST_F(FileChangedBeneathTest, ADroppedCacheTakesTheKeptPagesWithIt) {
  EXPECT_EQ(ReadAs(kReader, FIds[3]), TextRow(3, Text(3, "old")));
  PatchID(3, 77);
  // Same stamp: the cache still answers for the page, kept or not.
  EXPECT_EQ(ReadAs(kReader, FIds[3]), TextRow(3, Text(3, "old")));
  FTable->Cache()->ClearAllSharedPages();
  EXPECT_EQ(ReadAs(kReader, FIds[3]), RowWithID(3, 77));
  std::vector<std::vector<uint8_t>> expected = OldRows();
  expected[3] = RowWithID(3, 77);
  EXPECT_EQ(ScanAs(kReader), expected);
}

// The item page of the last read is kept with what the reads learnt of its
// directory: whatever order the reads come in, and whatever order the
// directory lists its items in, each read finds its own text.
TEST_F(DiskRecordTest, EveryItemOfAKeptPageIsFoundWhateverTheOrderOfReads) {
  constexpr int32_t kItems = 23;
  TextStore(40);
  std::vector<TQLVRecordID> rows;
  std::vector<std::vector<uint8_t>> expected;
  for (int32_t i = 0; i < kItems; ++i) {
    expected.push_back(TextRow(i, std::string(static_cast<size_t>(1 + i), static_cast<char>('a' + i))));
    rows.push_back(Add(expected.back()));
  }
  std::vector<int32_t> ascending(kItems);
  for (int32_t i = 0; i < kItems; ++i) ascending[static_cast<size_t>(i)] = i;
  const std::vector<int32_t> descending(ascending.rbegin(), ascending.rend());
  const std::vector<std::vector<int32_t>> orders = {
      ascending, descending, {0, 1, 5, 6, 20, 2, 22, 21, 3}, {7, 7, 8, 0, 9, 1}};
  auto readAll = [&](const char* page) {
    FTable->Commit();
    const std::vector<uint8_t> map = MapBytes();
    for (const std::vector<int32_t>& order : orders) {
      // A new store knows nothing of the page yet.
      TextStore(40);
      LoadMap(map);
      for (const int32_t i : order)
        EXPECT_EQ(Read(rows[static_cast<size_t>(i)]), expected[static_cast<size_t>(i)]) << page << " " << i;
    }
  };
  readAll("IDs in order");
  // Items deleted and added again take the freed IDs, listed last.
  for (const int32_t i : {2, 10}) {
    TQLVRecordID id = rows[static_cast<size_t>(i)];
    ASSERT_TRUE(FStore->DeleteRecord(id, 1));
    expected[static_cast<size_t>(i)] = TextRow(100 + i, "again " + std::to_string(i));
    rows[static_cast<size_t>(i)] = Add(expected[static_cast<size_t>(i)]);
  }
  EXPECT_NE(Check().find(" varchar ids 0,1,3,4,5,6,7,8,9,11,"), std::string::npos);
  readAll("IDs out of order");
}

// ---- Damaged files ----

class DamagedDiskRecordTest : public DiskRecordTest {};

TEST_F(DamagedDiskRecordTest, FlippedRowAndPFSPagesRaiseCodes) {
  RawStore(100);
  const TQLVRecordID id = Add(RawRow(100, 1));
  const int32_t pfs = FStore->TablePageMapsManager().TablePFSPageMapItems()[0].PageNo;
  struct Case {
    const char* name;
    int32_t page;
    int32_t at;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  const Case cases[] = {
      {"row page type", id.PageNo, 16, Le<uint16_t>(10), 50233},
      {"row page owner", id.PageNo, 8, Le<int32_t>(7), 50233},
      {"pfs page type", pfs, 16, Le<uint16_t>(12), 50231},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reopen(100, [&] { Patch(c.page, c.at, c.bytes); });
    TQLVRecordID probe = id;
    ExpectCode(c.code, [&] { FStore->IsRecordExists(probe, 1); });
    if (c.code == 50233) {
      // A direct read does not pass the map, yet checks the page.
      std::vector<uint8_t> row(100);
      TQLVNavigationInfo nav;
      nav.SessionID = 1;
      nav.RecordID = id;
      nav.RecordBuffer = row.data();
      ExpectCode(10518, [&] { FStore->GetRecordBuffer(nav); });
    }
    FreshFile();
    RawStore(100);
    ASSERT_EQ(Add(RawRow(100, 1)), id);
  }
  // A slot beyond the page and a counter that lies.
  ExpectCode(50238, [&] { FStore->UpdateRecord(RawRow(100, 1).data(), {id.PageNo, 40}, 1); });
  FStore->TablePageMapsManager().SetPageRecordCount(1, id.PageNo, tptRowStart, 0);
  TQLVRecordID del = id;
  ExpectCode(10539, [&] { FStore->DeleteRecord(del, 1); });
}

TEST_F(DamagedDiskRecordTest, LargeRowChainsWithCyclesOrStrayLinks) {
  RawStore(10000);
  const TQLVRecordID id = Add(RawRow(10000, 1));
  struct Case {
    const char* name;
    int32_t link;
    int32_t code;
  };
  const Case cases[] = {{"cycle", id.PageNo, 10524}, {"outside", 1 << 30, 50234}, {"negative", -7, 50234}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reopen(10000, [&] { Patch(id.PageNo, 4, Le<int32_t>(c.link)); });
    std::vector<uint8_t> row(10000);
    TQLVNavigationInfo nav;
    nav.SessionID = 1;
    nav.RecordID = id;
    nav.RecordBuffer = row.data();
    const std::string text = ExpectCode(10518, [&] { FStore->GetRecordBuffer(nav); });
    TQLVRecordID del = id;
    EXPECT_NE(test::CodeOf([&] { FStore->DeleteRecord(del, 1); }), 0);
    FreshFile();
    RawStore(10000);
    ASSERT_EQ(Add(RawRow(10000, 1)), id);
  }
}

TEST_F(DamagedDiskRecordTest, DataItemPagesAndChainsAreCheckedBeforeUse) {
  TextStore(5000);
  const TQLVRecordID shortRow = Add(TextRow(1, "short"));
  const TQLVRecordID longRow = Add(TextRow(2, std::string(4500, 'q')));
  FTable->Commit();
  // The item pages: the first varchar page after the rows, then the chain.
  const std::string out = Check();
  const int32_t itemPage = PageNamed(out, "items");
  const int32_t chainPage = PageNamed(out, "chain");
  ASSERT_GT(itemPage, 0);
  ASSERT_GT(chainPage, 0);
  const std::vector<uint8_t> map = MapBytes();
  struct Case {
    const char* name;
    int32_t page;
    int32_t at;
    std::vector<uint8_t> bytes;
    TQLVRecordID row;
    // Deleting reads the directory and the links only: the code it gets,
    // 0 when not asked.
    int32_t deleteCode = 0;
    // A new value goes to the item page, whose directory it walks: the
    // code it gets, 0 when it is stored.
    int32_t addCode = 0;
  };
  const Case cases[] = {
      {"item count 0", itemPage, 21 + kPDS - 2, Le<uint16_t>(0), shortRow, 10545, 10535},
      {"item count too large", itemPage, 21 + kPDS - 2, Le<uint16_t>(2000), shortRow, 50235, 50235},
      {"entry larger than the page", itemPage, 21 + kPDS - 4, Le<uint16_t>(5000), shortRow, 50235, 50235},
      {"entry smaller than a header", itemPage, 21 + kPDS - 4, Le<uint16_t>(3), shortRow, 50235, 50235},
      {"header disagrees", itemPage, 21 + 12, Le<int64_t>(1 << 20), shortRow},
      {"item page type", itemPage, 16, Le<uint16_t>(12), shortRow, 10544, 10536},
      {"chain link cycle", chainPage, 4, Le<int32_t>(chainPage), longRow, 11807},
      {"chain link outside", chainPage, 4, Le<int32_t>(1 << 30), longRow, 10247},
      {"chain data size huge", chainPage, 21 + 12, Le<int64_t>(int64_t{1} << 40), longRow, 50236},
      {"chain data size negative", chainPage, 21 + 12, Le<int64_t>(-1), longRow, 50236},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    const std::string saved = test::ReadFileBytes(FPath);
    Patch(c.page, c.at, c.bytes);
    Open();
    TextStore(5000);
    LoadMap(map);
    std::vector<uint8_t> row(static_cast<size_t>(FStore->RecordBufferSize()));
    TQLVNavigationInfo nav;
    nav.SessionID = 1;
    nav.RecordID = c.row;
    nav.RecordBuffer = row.data();
    ExpectCode(10519, [&] { FStore->GetRecordBuffer(nav); });
    TQLVRecordID del = c.row;
    if (c.deleteCode != 0) ExpectCode(c.deleteCode, [&] { FStore->DeleteRecord(del, 1); });
    FTable->CancelChanges();
    TQLVRecordID added;
    EXPECT_EQ(test::CodeOf([&] { FStore->AddRecord(TextRow(3, "new").data(), added, 1); }), c.addCode);
    FTable->CancelChanges();
    // In repair mode the value reads as null instead.
    FStore->SetRepair(true);
    FStore->GetRecordBuffer(nav);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    EXPECT_TRUE(IsRecordFieldNull(row.data(), 1));
    RestoreFile(saved);
  }
}

// The same checks on a directory of many entries, the damage lying among
// the runs of four a delete walks at once.
TEST_F(DamagedDiskRecordTest, AFullDirectoryIsCheckedWholeBeforeADelete) {
  TextStore(100);
  std::vector<TQLVRecordID> rows;
  for (int32_t i = 0; i < 23; ++i) rows.push_back(Add(TextRow(i, std::string(5, static_cast<char>('a' + i)))));
  const int32_t itemPage = PageNamed(Check(), "items");
  ASSERT_GT(itemPage, 0);
  const std::vector<uint8_t> map = MapBytes();
  // Entry i of the 23: its item ID, then its size.
  const auto entry = [](int32_t i) { return kDiskPageHeaderSize + kPDS - 2 - 4 * 23 + 4 * i; };
  struct Case {
    const char* name;
    int32_t at;
    uint16_t value;
    size_t row;
    int32_t code;
  };
  const Case cases[] = {
      {"entry after the item smaller than a header", entry(9) + 2, 3, 2, 50235},
      {"entry before the item smaller than a header", entry(5) + 2, 19, 17, 50235},
      {"entry larger than the page", entry(13) + 2, 5000, 17, 50235},
      {"item missing", entry(17), 999, 17, 10546},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    const std::string saved = test::ReadFileBytes(FPath);
    Patch(itemPage, c.at, Le<uint16_t>(c.value));
    Open();
    TextStore(100);
    LoadMap(map);
    TQLVRecordID del = rows[c.row];
    ExpectCode(c.code, [&] { FStore->DeleteRecord(del, 1); });
    FTable->CancelChanges();
    RestoreFile(saved);
  }
}

// An item page of many items, each read by a store that has kept no
// directory: every item is found at its place, whether the wanted entry or
// a damaged one before it comes first, last or between in a run of four.
TEST_F(DamagedDiskRecordTest, EveryEntryBeforeTheWantedItemIsChecked) {
  constexpr int32_t kItems = 23;
  TextStore(40);
  std::vector<TQLVRecordID> rows;
  std::vector<std::string> texts;
  for (int32_t i = 0; i < kItems; ++i) {
    texts.push_back(std::string(static_cast<size_t>(1 + i), static_cast<char>('a' + i)));
    rows.push_back(Add(TextRow(i, texts.back())));
  }
  const int32_t itemPage = PageNamed(Check(), "items");
  ASSERT_GT(itemPage, 0);
  const std::vector<uint8_t> map = MapBytes();
  const int32_t textAt = FTable->TableFieldDefs()->GetDef(1)->FMemoryOffset;
  // The code of a read of row `i` by a fresh store, 0 when it reads its text.
  auto readFresh = [&](int32_t i) {
    TextStore(40);
    LoadMap(map);
    std::vector<uint8_t> row(static_cast<size_t>(FStore->RecordBufferSize()), 0xCC);
    TQLVNavigationInfo nav;
    nav.SessionID = 1;
    nav.RecordID = rows[static_cast<size_t>(i)];
    nav.RecordBuffer = row.data();
    const int32_t code = test::CodeOf([&] { FStore->GetRecordBuffer(nav); });
    if (code == 0) {
      EXPECT_EQ(reinterpret_cast<const char*>(row.data() + textAt), texts[static_cast<size_t>(i)]) << i;
    }
    return code;
  };
  for (int32_t i = 0; i < kItems; ++i) EXPECT_EQ(readFresh(i), 0) << i;
  // The entries run from the first item on, four bytes each, before the
  // count. An entry's size below an item header damages the page from
  // there, though the next entry takes the rest of its bytes, so the items
  // after those two still sit where their sizes say.
  const int32_t firstEntry = 21 + kPDS - 2 - 4 * kItems;
  for (int32_t damaged : {0, 2, 3, 4, 7, 8, 13, kItems - 2}) {
    SCOPED_TRACE(damaged);
    Close();
    const std::string saved = test::ReadFileBytes(FPath);
    const int64_t sizeAt = PageAt(itemPage) + firstEntry + 4 * damaged + 2;
    const int32_t both = DecodeFixed<uint16_t>(reinterpret_cast<const uint8_t*>(saved.data() + sizeAt)) +
                         DecodeFixed<uint16_t>(reinterpret_cast<const uint8_t*>(saved.data() + sizeAt + 4));
    Patch(itemPage, firstEntry + 4 * damaged + 2, Le<uint16_t>(3));
    Patch(itemPage, firstEntry + 4 * damaged + 6, Le<uint16_t>(static_cast<uint16_t>(both - 3)));
    Open();
    for (int32_t i = 0; i < kItems; ++i) EXPECT_EQ(readFresh(i), i < damaged ? 0 : 10519) << i;
    // One store reading on through the page it keeps checks the entries it
    // reads on to as well, in order and back.
    for (const bool forward : {true, false}) {
      TextStore(40);
      LoadMap(map);
      for (int32_t k = 0; k < kItems; ++k) {
        const int32_t i = forward ? k : kItems - 1 - k;
        std::vector<uint8_t> row(static_cast<size_t>(FStore->RecordBufferSize()), 0xCC);
        TQLVNavigationInfo nav;
        nav.SessionID = 1;
        nav.RecordID = rows[static_cast<size_t>(i)];
        nav.RecordBuffer = row.data();
        EXPECT_EQ(test::CodeOf([&] { FStore->GetRecordBuffer(nav); }), i < damaged ? 0 : 10519) << i << forward;
      }
    }
    RestoreFile(saved);
  }
}

}  // namespace
}  // namespace qlv
