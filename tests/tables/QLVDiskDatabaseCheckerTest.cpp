// The database checker on small files: a healthy file with several tables,
// indexes, BLOB values and deletes passes, plain and encrypted; each damage
// it claims to find, made by hand in the file, is found; a page allocated
// and owned by nobody, and a value no row refers to, are counted, not
// reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVDatabaseFreeSpaceManager.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/tables/QLVDiskRecordManager.h"
#include "engine/tables/QLVDiskTableData.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "tests/support/DiskDatabaseChecker.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/tables/DiskFileTestSupport.h"

namespace qlv {
namespace {

using disktest::FileSession;
using disktest::TItemsCursor;
using test::TDiskCheckReport;
using test::TDiskDatabaseChecker;

// Items with every third deleted and some renamed, and documents whose
// values take a shared page, a page of their own and a chain of pages.
void FillFile(const std::string& path, const std::string& password) {
  // The temporary session that creates the database is gone at the end of this statement, so the
  // session below connects to a file that already exists.
  FileSession(path, password)->CreateDatabase();
  auto session = FileSession(path, password);
  session->SetConnected(true);
  TItemsCursor::CreateTable(*session, u"Items");
  TItemsCursor::CreateTable(*session, u"Other");
  {
    std::unique_ptr<TQLVCursor> maker(session->CreateCursor(u"Docs", false));
    TQLVFieldDefs fields;
    schematest::AddField(fields, u"ID", aftInteger);
    // DOC is field 1; the writes below name it by that number.
    TQLVFieldDef* doc = schematest::AddField(fields, u"DOC", aftBlob);
    doc->FBLOBBlockSize = 1024;
    doc->FBLOBCompressionAlgorithm = 0;
    maker->CreateTable(&fields, nullptr, nullptr);
  }
  {
    TItemsCursor items(*session, u"Items");
    for (int32_t id = 0; id < 90; ++id) items.Insert(id, "item " + std::to_string(id), id * 2);
    // Deletes 0, 3, ... 87, which is 30 of the 90 rows. An ASSERT that fails here returns from
    // FillFile only; the calling test goes on with a half-filled file.
    for (int32_t id = 0; id < 90; id += 3) ASSERT_TRUE(items.Delete(id));
    // Renames 1, 10, ... 82. These ids leave a remainder of 1 when divided by 3, so the deletes
    // above took none of them and Update finds every row.
    for (int32_t id = 1; id < 90; id += 9) ASSERT_TRUE(items.Update(id, "renamed " + std::to_string(id), -id)) << id;
    TItemsCursor other(*session, u"Other");
    // The 40 rows go in with one commit. Two of the damages below rely on there being so few that
    // the root of Other's BY_ID index is a leaf.
    session->StartTransaction();
    for (int32_t id = 0; id < 40; ++id) other.Insert(id, "other", id);
    session->Commit(true);
  }
  {
    std::unique_ptr<TQLVCursor> docs(session->CreateCursor(u"Docs", false));
    docs->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = docs->AllocateRecordBuffer();
    // The cursor works on this buffer as its current record until it is detached below; the buffer
    // must outlive that use and be given back to the same cursor.
    docs->SetCurrentRecordBuffer(buffer.Data());
    int32_t id = 0;
    // Ids run 0 to 4 with the sizes, so id 1 has 300 bytes and id 3 has 20000. Tests below find
    // the 300-byte value as the second row, so a change of order here moves their target.
    for (size_t size : {size_t{0}, size_t{300}, size_t{4000}, size_t{20000}, size_t{50}}) {
      docs->InternalInitRecord(buffer.Data(), true);
      SetRecordFieldData(0, *docs->FieldDefs(), &id, buffer.Data());
      // For size 0 no stream is opened, so document 0 is posted without a value.
      if (size > 0) {
        // Each value repeats one letter taken from its id: 300 times 'b' for id 1, 4000 times 'c'
        // for id 2.
        const std::string value(size, static_cast<char>('a' + id));
        TStream* stream = docs->InternalCreateBlobStream(true, 1, bomWrite);
        stream->Write(value.data(), static_cast<int32_t>(value.size()));
        // The value's stream is closed before the post, so the row is posted with its value
        // complete.
        docs->InternalCloseBLOB(1);
      }
      docs->InternalPost(true);
      disktest::ThrowOnError(*docs, "post");
      ++id;
    }
    // The chain goes with its row.
    docs->InternalFirst();
    // InternalFirst stands before the first row, so the first fetch gives id 0 and the fourth id
    // 3, the 20000-byte document.
    for (int32_t skip = 0; skip < 4; ++skip) docs->GetRecordBuffer(grmNext);
    docs->InternalDelete();
    disktest::ThrowOnError(*docs, "delete");
    docs->ClearBLOBStreams(false);
    // The cursor lets go of the buffer before it is freed, so it is not left pointing at released
    // memory.
    docs->SetCurrentRecordBuffer(nullptr);
    docs->FreeRecordBuffer(buffer);
  }
  session->SetConnected(false);
}

// The file's pages, read and written as they are stored (plain files only).
class TRawFile {
 public:
  // The file is opened with an empty password, below the level of tables and sessions, so a test
  // can change bytes that the engine would keep consistent.
  explicit TRawFile(const std::string& path) : FManager(test::kDiskLockParams) {
    bool readOnly = false;
    FManager.OpenDatabase(path, u"", readOnly, true, false);
  }
  // Closing happens when the object leaves its scope. The tests end that scope before they run the
  // checker, which opens the same path.
  ~TRawFile() { FManager.CloseDatabase(); }

  std::vector<uint8_t> Read(int32_t pageNo) {
    std::vector<uint8_t> page(FManager.PageSize());
    FManager.ReadFromPage(page.data(), pageNo, 0, FManager.PageSize(), true);
    return page;
  }
  // Writes back a whole page, header included. Callers change a copy from Read, so of two copies
  // of one page the later write wins.
  void Write(int32_t pageNo, const std::vector<uint8_t>& page) {
    FManager.WriteToPage(page.data(), pageNo, 0, FManager.PageSize(), true);
  }
  // Pages with that type in their header, by owner.
  std::map<int32_t, std::vector<int32_t>> PagesOfType(TQLVPageTypeID type) {
    // Page numbers are visited in rising order, so front() of an owner's list is its lowest page
    // and back() its highest. The choice goes by the header alone and does not ask whether the
    // page is allocated.
    std::map<int32_t, std::vector<int32_t>> pages;
    for (int32_t p = 0; p < FManager.GetPageCount(); ++p) {
      if (FManager.FreeSpaceManager()->IsMapPage(p)) continue;
      const std::vector<uint8_t> page = Read(p);
      // The header fields used here are the signature in bytes 0 to 3, the owner at offset 8 and
      // the type at offset 16.
      if (std::memcmp(page.data(), kPageSignature, 4) == 0 &&
          DecodeFixed<uint16_t>(page.data() + 16) == static_cast<uint16_t>(type))
        pages[DecodeFixed<int32_t>(page.data() + 8)].push_back(p);
    }
    return pages;
  }
  TQLVDiskPageManager& Manager() { return FManager; }

 private:
  TQLVDiskPageManager FManager;
};

// The root page of index `name` of `table`.
int32_t IndexRoot(const std::string& path, std::u16string_view table, std::u16string_view name) {
  // Asks the engine through a session of its own, which is disconnected before the return. The
  // damages call this before they open the file as a TRawFile. There is no password, so it serves
  // plain files only.
  auto session = FileSession(path);
  session->SetConnected(true);
  int32_t root = -1;
  {
    std::unique_ptr<TQLVCursor> cursor(session->CreateCursor(table, false));
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    root = cursor->GetIndexDefs()->GetIndexDefByName(name)->FRootPageNo;
  }
  session->SetConnected(false);
  return root;
}

// Where a table's rows lie on its row pages.
struct TRowLayout {
  // The same number that row pages carry as owner in their header, so it serves as key into
  // PagesOfType.
  int32_t TableID = 0;
  // The distance from one row to the next on a page: row n starts n * RowSize after the first.
  int32_t RowSize = 0;
  // Size of the slot bitmap between the page header and the first row.
  int32_t BitmapBytes = 0;
  int32_t SecondFieldOffset = 0;  // in the row
};

TRowLayout RowLayout(const std::string& path, std::u16string_view table) {
  auto session = FileSession(path);
  session->SetConnected(true);
  TRowLayout layout;
  {
    std::unique_ptr<TQLVCursor> cursor(session->CreateCursor(table, false));
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // The cast to a reference throws std::bad_cast if the table's data is not on disk, so a wrong
    // kind of table cannot yield a made-up layout.
    auto& data = dynamic_cast<TQLVDiskTableData&>(*static_cast<TQLVLocalCursor&>(*cursor).TableData());
    layout.TableID = data.GetTableID();
    layout.RowSize = data.DiskRecordManager()->DiskRecordBufferSize();
    // One bit per slot, rounded up to whole bytes: 16 slots take 2 bytes, 17 take 3.
    layout.BitmapBytes = (data.DiskRecordManager()->RecordsPerPage() + 7) / 8;
    layout.SecondFieldOffset = data.TableFieldDefs()->GetDef(1)->FDiskOffset;
  }
  session->SetConnected(false);
  return layout;
}

class QLVDiskDatabaseCheckerTest : public test::TDiskTestFolder {};

// Leaks must be zero as well: the deleted items and the removed 20000-byte document have to give
// back what they held.
TEST_F(QLVDiskDatabaseCheckerTest, HealthyFilesPassPlainAndEncrypted) {
  for (const std::string password : {"", "secret"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
    const std::string path = PathOf("healthy" + password + ".qdb");
    FillFile(path, password);
    const TDiskCheckReport report = TDiskDatabaseChecker::Check(path, password);
    EXPECT_TRUE(report.Sound()) << report.Text();
    EXPECT_EQ(report.LeakedPages, 0) << report.Text();
    EXPECT_EQ(report.LeakedItems, 0) << report.Text();
  }
}

// Make must leave the file closed again, since the checker runs right after it. Finding is
// searched for as a part of the report's text, so rewording a message in the checker means
// changing it here too.
struct TDamage {
  const char* Name;
  // Changes the file; `path` is closed.
  std::function<void(const std::string& path)> Make;
  // A finding that names the damage.
  const char* Finding;
};

TEST_F(QLVDiskDatabaseCheckerTest, EachDamageIsFound) {
  const std::vector<TDamage> damages = {
      {"a page owned twice",
       [](const std::string& path) {
         // One table's page map takes a row page of another as its own.
         TRawFile file(path);
         // Both maps are ordered by table ID: the victim is the table with the lowest ID that has
         // a page map, and the page taken comes from a different owner.
         const auto maps = file.PagesOfType(TQLVPageTypeID::ptTablePageMap);
         const auto rows = file.PagesOfType(TQLVPageTypeID::ptRow);
         ASSERT_GE(maps.size(), 2u);
         const auto& [owner, mapPages] = *maps.begin();
         int32_t foreign = -1;
         // There is no break, so the first row page of the last other owner is the one kept.
         for (const auto& [other, pages] : rows)
           if (other != owner) foreign = pages.front();
         ASSERT_NE(foreign, -1);
         std::vector<uint8_t> page = file.Read(mapPages.front());
         // The page map has a two-byte entry per page number, and a 1 claims the page. For page 20
         // that is the entry 40 bytes after the header.
         EncodeFixed<uint16_t>(page.data() + kDiskPageHeaderSize + 2 * foreign, 1);
         file.Write(mapPages.front(), page);
       },
       "owned twice"},
      {"a free-space bit cleared under a row page",
       [](const std::string& path) {
         TRawFile file(path);
         const int32_t rowPage = file.PagesOfType(TQLVPageTypeID::ptRow).begin()->second.front();
         std::vector<uint8_t> pfs = file.Read(0);
         // A set bit means in use here. Page 20 has bit 4 of byte 2, and clearing it makes the
         // page free while a table still owns it.
         pfs[kDiskPageHeaderSize + rowPage / 8] &= static_cast<uint8_t>(~(1u << (rowPage % 8)));
         file.Write(0, pfs);
       },
       "is free in the PFS"},
      {"an index entry missing",
       [](const std::string& path) {
         const int32_t root = IndexRoot(path, u"Other", u"BY_ID");
         TRawFile file(path);
         std::vector<uint8_t> page = file.Read(root);
         ASSERT_EQ(page[1], 1) << "a root that is a leaf";
         // Offset 14 holds the number of entries. Lowering it by one hides the last entry,
         // although its bytes stay on the page, and the row it named is left without one.
         EncodeFixed<uint16_t>(page.data() + 14, DecodeFixed<uint16_t>(page.data() + 14) - 1);
         file.Write(root, page);
       },
       "has no entry"},
      {"a row gone that an index still names",
       [](const std::string& path) {
         // The last row of Other's last row page: its slot marked free.
         const int32_t root = IndexRoot(path, u"Other", u"BY_ID");
         TRawFile file(path);
         std::vector<uint8_t> leaf = file.Read(root);
         const int32_t count = DecodeFixed<uint16_t>(leaf.data() + 14);
         const int32_t keySize = DecodeFixed<uint16_t>(leaf.data() + 12);
         // Entries start at offset 18, each a key followed by 6 bytes: a four-byte page number and
         // a two-byte slot. With 40 entries and a key of 5 bytes, the last reference would lie at
         // 18 + 39 * 11 + 5 = 452.
         const uint8_t* ref = leaf.data() + 18 + (count - 1) * (keySize + 6) + keySize;
         const int32_t rowPage = DecodeFixed<int32_t>(ref);
         const int32_t slot = DecodeFixed<uint16_t>(ref + 4);
         std::vector<uint8_t> page = file.Read(rowPage);
         // In a row page's bitmap a set bit means free, the opposite of the free-space map above.
         // Slot 39 is bit 7 of byte 4.
         page[kDiskPageHeaderSize + slot / 8] |= static_cast<uint8_t>(1u << (slot % 8));
         file.Write(rowPage, page);
       },
       "no such row"},
      {"a GAM bit cleared",
       [](const std::string& path) {
         TRawFile file(path);
         std::vector<uint8_t> gam = file.Read(1);
         // Clears bit 1 of the first byte after the header and leaves its neighbours as they were.
         gam[kDiskPageHeaderSize] &= static_cast<uint8_t>(~2u);
         file.Write(1, gam);
       },
       "GAM bit"},
      {"a row naming a value that is not stored",
       [](const std::string& path) {
         const TRowLayout docs = RowLayout(path, u"Docs");
         TRawFile file(path);
         // at() throws when Docs has no row page, so the damage cannot land on another table.
         const int32_t rowPage = file.PagesOfType(TQLVPageTypeID::ptRow).at(docs.TableID).front();
         std::vector<uint8_t> page = file.Read(rowPage);
         // The second row's value: its item number on the shared page.
         EncodeFixed<uint16_t>(
             page.data() + kDiskPageHeaderSize + docs.BitmapBytes + docs.RowSize + docs.SecondFieldOffset + 4, 77);
         file.Write(rowPage, page);
       },
       "which is not stored"},
      {"a table list counting more tables than it holds",
       [](const std::string& path) {
         // TableCount, the first field of the table-list header after the
         // database and free-space headers.
         test::PatchFileBytes(path, kDBHeaderSize + kFSMHeaderSize, std::string("\x00\x00\x01\x00", 4));
       },
       "table list does not parse"},
      {"a metadata chain running into a row page",
       [](const std::string& path) {
         TRawFile file(path);
         const auto metadata = file.PagesOfType(TQLVPageTypeID::ptTableMetaData);
         const int32_t rowPage = file.PagesOfType(TQLVPageTypeID::ptRow).begin()->second.front();
         // The highest metadata page of the table with the lowest ID. Its link to the next page,
         // at offset 4, is pointed at a row page below.
         const int32_t first = metadata.begin()->second.back();
         std::vector<uint8_t> page = file.Read(first);
         EncodeFixed<int32_t>(page.data() + 4, rowPage);
         file.Write(first, page);
       },
       "has type 12"},
  };
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.Name);
    const std::string path = PathOf("damaged.qdb");
    FillFile(path, "");
    // The file must be sound before it is damaged; otherwise a finding could come from FillFile
    // and prove nothing about the damage.
    ASSERT_TRUE(TDiskDatabaseChecker::Check(path).Sound());
    damage.Make(path);
    const TDiskCheckReport report = TDiskDatabaseChecker::Check(path);
    EXPECT_FALSE(report.Sound());
    // Other findings may stand beside the expected one, as one damage can upset several checks.
    EXPECT_NE(report.Text().find(damage.Finding), std::string::npos) << report.Text();
    // The cases share one path, and the next FillFile creates its database there anew.
    std::filesystem::remove(path);
  }
}

TEST_F(QLVDiskDatabaseCheckerTest, APageOwnedByNobodyIsCountedNotReported) {
  const std::string path = PathOf("leak.qdb");
  FillFile(path, "");
  int32_t leaked = -1;
  {
    TRawFile file(path);
    // The page is marked as allocated but given to no table, much as an interrupted commit may
    // leave one.
    leaked = file.Manager().FreeSpaceManager()->GetPage();
  }
  const TDiskCheckReport report = TDiskDatabaseChecker::Check(path);
  EXPECT_TRUE(report.Sound()) << report.Text();
  EXPECT_EQ(report.LeakedPages, 1);
  ASSERT_EQ(report.LeakedPageSamples.size(), 1u);
  EXPECT_EQ(report.LeakedPageSamples.front(), leaked);
}

TEST_F(QLVDiskDatabaseCheckerTest, AValueNoRowRefersToIsCountedNotReported) {
  const std::string path = PathOf("item.qdb");
  FillFile(path, "");
  const TRowLayout docs = RowLayout(path, u"Docs");
  {
    // The second document's row (300 bytes on a shared page) calls its
    // value null: the item stays, no row refers to it.
    TRawFile file(path);
    const int32_t rowPage = file.PagesOfType(TQLVPageTypeID::ptRow).at(docs.TableID).front();
    std::vector<uint8_t> page = file.Read(rowPage);
    // The first byte of the second row holds its null bits; bit 1, mask 2, belongs to field 1,
    // DOC.
    uint8_t& nulls = page[kDiskPageHeaderSize + docs.BitmapBytes + docs.RowSize];
    // Makes sure this row has a value to lose. If it were null already, the change would do
    // nothing and the count below would mislead.
    ASSERT_EQ(nulls & 2u, 0u);
    nulls |= 2u;
    file.Write(rowPage, page);
  }
  const TDiskCheckReport report = TDiskDatabaseChecker::Check(path);
  EXPECT_TRUE(report.Sound()) << report.Text();
  EXPECT_EQ(report.LeakedItems, 1) << report.Text();
  // Only the item is orphaned; the shared page it lies on still belongs to the table, so no page
  // counts as leaked.
  EXPECT_EQ(report.LeakedPages, 0) << report.Text();
}

}  // namespace
}  // namespace qlv
