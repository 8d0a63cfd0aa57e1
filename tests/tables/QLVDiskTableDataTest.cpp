// Disk tables over a real database file: the files a table is made of, its
// item in the table list, the definition changes and their refusals, and
// what happens when the stored files or the state slot are damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVJournal.h"
#include "engine/streams/QLVTemporaryStream.h"
#include "engine/tables/QLVDiskRecordManager.h"
#include "engine/tables/QLVDiskTableData.h"
#include "engine/tables/QLVIndexManager.h"
#include "tests/storage/DiskDatabaseFixture.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/JournalBytes.h"
#include "tests/support/SchemaTestSupport.h"
#include "tests/tables/AdvancedTableTestSupport.h"
#include "tests/tables/DiskTableTestSupport.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::DiskCursor;
using test::ExpectCode;
using test::TDiskTestDatabase;
using test::TDiskTestSession;
using test::TTestCursor;

// Page type codes as they stand in the file. Pages() reads them from the page headers, and
// CountPages compares them together with the owning table's ID.
constexpr uint16_t kRowPageType = 12;
constexpr uint16_t kPFSPageType = 13;
constexpr uint16_t kMetaDataPageType = 14;
constexpr uint16_t kMostUpdatedPageType = 15;
constexpr uint16_t kLockFilePageType = 9;

// ID integer, DATA bytes(95): a 100-byte disk row, 40 rows a page.
void RowFields(TQLVFieldDefs& defs, int32_t bytes = 95) {
  schematest::AddField(defs, u"ID", aftInteger);
  schematest::AddField(defs, u"DATA", aftBytes, bytes);
}

// Fills in a one-column index definition on ID. Nothing is built until a test passes it to
// CreateTable or AddIndex, and the latter takes it as GetIndexDef(0).
void IdIndex(TQLVIndexDefs& defs) {
  TQLVIndexDef* index = defs.AddCreated();
  index->SetName(u"BY_ID");
  index->SetColumnCount(1);
  index->GetIndexColumn(0).SetFieldName(u"ID");
}

// Gives each test a new database file with one database object, FDb, and its sessions. Close
// followed by Open drops what the object holds in memory, so what a test reads next has to come
// from the file.
class DiskTableTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    FPath = PathOf("t.db");
    {
      // The creating object and session end with this block, before Open makes the object the test
      // works with.
      TDiskTestDatabase db;
      TDiskTestSession creator(FPath, false);
      db.CreateDatabase(creator);
    }
    Open();
  }
  void TearDown() override {
    Close();
    TDiskTestFolder::TearDown();
  }
  void Open() {
    // FDb has to exist before Connect, which attaches the new session to it.
    FDb = std::make_unique<TDiskTestDatabase>();
    FSession = Connect();
  }
  // Makes the file again, encrypted with `password`, and connects to it.
  void UseEncryptedFile(const std::string& password) {
    // The sessions leave the old file before it is removed and made again under the same path.
    Close();
    std::filesystem::remove(FPath);
    {
      TDiskTestDatabase db;
      TDiskTestSession creator(FPath, false);
      creator.UsePassword(password);
      db.CreateDatabase(creator);
    }
    FDb = std::make_unique<TDiskTestDatabase>();
    // Kept so that Connect gives the password now and again after a later Close and Open. It is
    // set before Connect for that reason.
    FPassword = password;
    FSession = Connect();
  }
  // Disconnects the sessions, then drops them and the database object. Errors are swallowed
  // because damage tests end with files on which a disconnect may throw, and the teardown must
  // still finish. FSession is left pointing at a destroyed session until Open sets it again.
  void Close() {
    for (auto& session : FSessions) {
      try {
        FDb->DisconnectSession(*session);
      } catch (...) {
      }
    }
    FSessions.clear();
    FDb.reset();
  }
  // Attaches one more session to FDb and returns it. The session is listed after it connected, so
  // one that was refused is destroyed here and Close does not try to disconnect it. The pointer
  // stays valid until Close, since the list holds the sessions by pointer and growing it does not
  // move them.
  TDiskTestSession* Connect(bool exclusive = false) {
    auto session = std::make_unique<TDiskTestSession>(FPath, exclusive);
    if (!FPassword.empty()) session->UsePassword(FPassword);
    FDb->ConnectSession(*session);
    FSessions.push_back(std::move(session));
    return FSessions.back().get();
  }
  // Creates table `name` through a cursor of the first session.
  // Without `fields` the table has RowFields.
  TQLVDiskTableData* Create(std::u16string_view name, TQLVFieldDefs* fields = nullptr) {
    // The cursor asks for exclusive use and ends with this method; the table object returned
    // belongs to FDb and outlives it.
    auto cursor = DiskCursor(FSession, name, true);
    TQLVDiskTableData* table = FDb->Table(*cursor);
    TQLVFieldDefs rowFields;
    RowFields(rowFields);
    TQLVIndexDefs indexes;
    TQLVConstraintDefs constraints;
    // When the table exists already it is created anew under its old ID, which the recreating test
    // relies on.
    table->CreateTable(cursor.get(), fields != nullptr ? fields : &rowFields, &indexes, &constraints);
    return table;
  }
  // Opens `name` for a cursor of `session` (the first one by default).
  std::unique_ptr<TTestCursor> OpenCursor(std::u16string_view name, bool exclusive = false,
                                          TDiskTestSession* session = nullptr) {
    auto cursor = DiskCursor(session != nullptr ? session : FSession, name, exclusive);
    // FDb finds the table object by the cursor's table name, so cursors of several sessions on one
    // name share one object.
    cursor->OpenOn(*FDb->Table(*cursor));
    return cursor;
  }
  TQLVDiskTableData* TableOf(TQLVCursor& cursor) { return FDb->Table(cursor); }
  // Stores `count` rows through the open table and commits them.
  void AddRows(TQLVCursor& cursor, int32_t count) {
    // Adds rows beneath InsertRecord, straight through the record manager, with ID counting from 0
    // and the other bytes zero. What goes with an insert therefore has to follow by hand at the
    // end.
    TQLVDiskTableData* table = TableOf(cursor);
    const int32_t sessionID = cursor.Session()->SessionID();
    std::vector<uint8_t> row(static_cast<size_t>(table->GetRecordBufferSize()), 0);
    for (int32_t i = 0; i < count; ++i) {
      EncodeFixed<int32_t>(row.data() + table->TableFieldDefs()->GetDef(0)->FMemoryOffset, i);
      TQLVRecordID id;
      table->RecordManager()->AddRecord(row.data(), id, sessionID);
    }
    // The order counts: the table's state is moved on as an insert, the counts are saved, the
    // changes are applied, and the state is stored last, when the rows it speaks of are in place.
    table->IncrementTableState(ltoInsert);
    table->SaveMostUpdatedData(sessionID);
    table->ApplyChanges(table->TableState(), TQLVDBStateType::dbstNone, 0);
    table->SaveTableState();
  }
  // A session of the database object that holds transactions, with a
  // cursor on an open table.
  struct TWriter {
    // Declared before the cursor so that it is destroyed after it: members go in reverse order,
    // and the cursor refers to this session.
    std::unique_ptr<advtest::TTransactionSession> Session;
    std::unique_ptr<TTestCursor> Cursor;
    // Not owned. A commit can free the object of a closed table, after which this pointer has to
    // be fetched again with TableOf.
    TQLVDiskTableData* Table = nullptr;
    std::vector<uint8_t> Row;
    // `count` rows of zeros; field `autoinc`, when given, draws its value.
    void Insert(int32_t count, int32_t autoinc = -1) {
      for (int32_t i = 0; i < count; ++i) {
        // The sequence draws a value for a null field. The same buffer is posted `count` times, so
        // the field is made null again before each row.
        if (autoinc >= 0) SetRecordNullBit(Row.data(), autoinc, true);
        Cursor->SetCurrentRecordBuffer(Row.data());
        EXPECT_TRUE(Table->InsertRecord(Cursor.get()));
      }
      // The cursor lets go of Row, so it keeps no pointer to the buffer after the inserts.
      Cursor->SetCurrentRecordBuffer(nullptr);
    }
  };
  TWriter OpenWriter(std::u16string_view name) {
    // Connects a transaction session to the fixture's own FDb, so it works on the same table
    // objects as the other cursors. It is not entered in FSessions, so the test itself closes the
    // table and disconnects the session.
    TWriter writer;
    writer.Session = std::make_unique<advtest::TTransactionSession>(-1, FDb.get());
    writer.Session->SetDatabaseFileName(FPath);
    writer.Session->SetLockParams(test::kDiskLockParams);
    // Takes over the first session's options, so FSession must be connected when this is called.
    writer.Session->SetOptions(FSession->Options());
    FDb->ConnectSession(*writer.Session);
    writer.Cursor = DiskCursor(writer.Session.get(), name);
    writer.Table = TableOf(*writer.Cursor);
    writer.Cursor->OpenOn(*writer.Table);
    writer.Row.assign(static_cast<size_t>(writer.Table->GetRecordBufferSize()), 0);
    return writer;
  }
  // What `read(table, cursor, session)` finds of table `name` through
  // another open of the file.
  template <class Read>
  auto ReadElsewhere(std::u16string_view name, Read read) {
    // A new database object and session for each call share no memory with FDb; what `read` sees
    // has come through the file.
    TDiskTestDatabase second;
    TDiskTestSession reader(FPath, false);
    second.ConnectSession(reader);
    auto other = DiskCursor(&reader, name);
    TQLVDiskTableData* table = second.Table(*other);
    table->OpenTable(other.get());
    // The result is taken by value before the table closes. A callback must not return a pointer
    // or reference into the table.
    const auto result = read(*table, *other, reader);
    table->CloseTable(other.get());
    second.DisconnectSession(reader);
    return result;
  }
  TQLVTableListItem Item(std::u16string_view name) {
    // Reads the table's entry as FDb has it stored. A missing table fails the test but still
    // returns a default item, so later checks may fail as well.
    TQLVTableListItem item;
    EXPECT_TRUE(FDb->StoredItem(name, item));
    return item;
  }
  // Page type and owner of every page of the file, read from the bytes.
  struct TPageInfo {
    uint16_t Type;
    int32_t Owner;
  };
  std::vector<TPageInfo> Pages() {
    // Takes the page headers from the raw bytes instead of the page manager's memory, so the
    // result shows what has been written. The manager is asked just for the position of each page.
    const std::string bytes = test::ReadFileBytes(FPath);
    TQLVDiskPageManager& manager = *FDb->DiskPageManager();
    std::vector<TPageInfo> pages;
    for (int32_t p = 0;; ++p) {
      const int64_t at = manager.GetPageFilePosition(p);
      // Stops at the first page whose header would reach past the end of the file, so no read goes
      // beyond `bytes`.
      if (at + manager.PageHeaderSize() > static_cast<int64_t>(bytes.size())) break;
      const auto* h = reinterpret_cast<const uint8_t*>(bytes.data() + at);
      // The type is a 16-bit number at byte 16 of the page header, the owner a 32-bit number at
      // byte 8. The damage tests flip bytes at the same offsets.
      pages.push_back({DecodeFixed<uint16_t>(h + 16), DecodeFixed<int32_t>(h + 8)});
    }
    return pages;
  }
  // Reads the whole file again on each call, so it reflects the pages at that moment. Type and
  // owner must both match.
  int32_t CountPages(uint16_t type, int32_t owner) {
    int32_t n = 0;
    for (const TPageInfo& page : Pages()) n += page.Type == type && page.Owner == owner ? 1 : 0;
    return n;
  }
  int32_t TotalPages() { return FDb->DiskPageManager()->GetTotalPageCount(); }
  int64_t PageAt(int32_t pageNo) { return FDb->DiskPageManager()->GetPageFilePosition(pageNo); }

  std::string FPath;
  // Empty for a plain file; Connect passes on a password when there is one.
  std::string FPassword;
  std::unique_ptr<TDiskTestDatabase> FDb;
  // Owns the sessions made by Connect. Close clears it before it drops FDb, to which they are
  // connected.
  std::vector<std::unique_ptr<TDiskTestSession>> FSessions;
  // The first session, owned by FSessions and replaced by each Open. A copy of this pointer taken
  // before Close must not be used afterwards.
  TDiskTestSession* FSession = nullptr;
};

// ---- Creating and opening ----

TEST_F(DiskTableTest, CreateWritesThreeFilesAndAnItemNamingThem) {
  Create(u"T1");
  // Created as T1 and looked up as t1: table names are found without regard to case.
  const TQLVTableListItem item = Item(u"t1");
  const std::vector<TPageInfo> pages = Pages();
  ASSERT_LT(item.LockFilePageNo, static_cast<int32_t>(pages.size()));
  EXPECT_EQ(pages[item.MetaDataFilePageNo].Type, kMetaDataPageType);
  EXPECT_EQ(pages[item.MetaDataFilePageNo].Owner, item.TableID);
  EXPECT_EQ(pages[item.MostUpdatedDataFilePageNo].Type, kMostUpdatedPageType);
  EXPECT_EQ(pages[item.MostUpdatedDataFilePageNo].Owner, item.TableID);
  EXPECT_EQ(pages[item.LockFilePageNo].Type, kLockFilePageType);
  // A set drops equal numbers, so a size of 3 shows that the three files start on three different
  // pages.
  EXPECT_EQ(std::set<int32_t>({item.MetaDataFilePageNo, item.MostUpdatedDataFilePageNo, item.LockFilePageNo}).size(),
            3u);
  // A table without rows owns no row page and no PFS page; they come with the first rows.
  EXPECT_EQ(CountPages(kRowPageType, item.TableID), 0);
  EXPECT_EQ(CountPages(kPFSPageType, item.TableID), 0);
  EXPECT_GT(item.CreationDate, 0);
}

TEST_F(DiskTableTest, ATableCreatedInOneDatabaseObjectOpensInAnother) {
  Create(u"T1");
  const TQLVTableListItem item = Item(u"T1");
  // Without this the table object that created T1 could answer from memory; the new database
  // object has to load the definition.
  Close();
  Open();
  auto cursor = OpenCursor(u"t1");
  TQLVDiskTableData* table = TableOf(*cursor);
  ASSERT_NE(table->TableFieldDefs(), nullptr);
  ASSERT_EQ(table->TableFieldDefs()->Count(), 2);
  EXPECT_EQ(table->TableFieldDefs()->GetDef(1)->Name(), u"DATA");
  EXPECT_EQ(table->TableItem(), item);
  EXPECT_EQ(table->GetRecordSize(), 100);
  EXPECT_EQ(table->DiskRecordManager()->RecordsPerPage(), 40);
  EXPECT_EQ(table->InternalGetRecordCount(), 0);
  table->CloseTable(cursor.get());
  // Closing the last cursor takes the record manager down with it, while the table object itself
  // stays.
  EXPECT_EQ(table->RecordManager(), nullptr);
}

TEST_F(DiskTableTest, IndexDefinitionsAreStoredWithTheTable) {
  TQLVFieldDefs fields;
  RowFields(fields);
  TQLVIndexDefs indexes;
  IdIndex(indexes);
  // Create() passes an empty index list, so this test calls CreateTable itself with its own
  // definitions.
  auto creator = DiskCursor(FSession, u"T1", true);
  TQLVConstraintDefs constraints;
  FDb->Table(*creator)->CreateTable(creator.get(), &fields, &indexes, &constraints);
  Close();
  Open();
  auto cursor = OpenCursor(u"T1");
  ASSERT_NE(TableOf(*cursor)->IndexDefs(), nullptr);
  ASSERT_EQ(TableOf(*cursor)->IndexDefs()->Count(), 1);
  EXPECT_EQ(TableOf(*cursor)->IndexDefs()->GetIndexDef(0)->Name(), u"BY_ID");
}

TEST_F(DiskTableTest, AnIndexedTableEmptiesAndIsCreatedAgain) {
  TQLVFieldDefs fields;
  RowFields(fields);
  TQLVIndexDefs indexes;
  IdIndex(indexes);
  TQLVConstraintDefs constraints;
  auto creator = DiskCursor(FSession, u"T1", true);
  FDb->Table(*creator)->CreateTable(creator.get(), &fields, &indexes, &constraints);
  {
    auto cursor = OpenCursor(u"T1");
    TQLVDiskTableData* table = TableOf(*cursor);
    std::vector<uint8_t> row(static_cast<size_t>(table->GetRecordBufferSize()), 0);
    for (int32_t i = 0; i < 50; ++i) {
      EncodeFixed<int32_t>(row.data() + table->TableFieldDefs()->GetDef(0)->FMemoryOffset, i);
      cursor->SetCurrentRecordBuffer(row.data());
      // These rows go through InsertRecord, not AddRows, so they take the table's full insert path
      // with its index in place.
      ASSERT_TRUE(table->InsertRecord(cursor.get()));
    }
    cursor->SetCurrentRecordBuffer(nullptr);
    table->CloseTable(cursor.get());
  }
  auto cursor = DiskCursor(FSession, u"T1");
  TableOf(*cursor)->EmptyTable(cursor.get(), false);
  // Taken after the rows were emptied, so the later comparison shows whether swapping one index
  // for the other makes the file grow.
  const int32_t pagesEmpty = TotalPages();

  // Again, with another index: the old one's pages go, the new one gets its own.
  TQLVFieldDefs again;
  RowFields(again);
  TQLVIndexDefs byData;
  TQLVIndexDef* index = byData.AddCreated();
  index->SetName(u"BY_DATA");
  index->SetColumnCount(1);
  index->GetIndexColumn(0).SetFieldName(u"DATA");
  FDb->Table(*creator)->CreateTable(creator.get(), &again, &byData, &constraints);
  // The pages of the old index must be given back for this to hold; otherwise those of the new one
  // would come on top.
  EXPECT_LE(TotalPages(), pagesEmpty);
  Close();
  Open();
  auto reader = OpenCursor(u"T1");
  EXPECT_EQ(TableOf(*reader)->InternalGetRecordCount(), 0);
  ASSERT_EQ(TableOf(*reader)->IndexDefs()->Count(), 1);
  EXPECT_EQ(TableOf(*reader)->IndexDefs()->GetIndexDef(0)->Name(), u"BY_DATA");
}

TEST_F(DiskTableTest, ATableInAPasswordFileIsHiddenAndReadsBack) {
  UseEncryptedFile("table secret");
  TQLVFieldDefs fields;
  schematest::AddField(fields, u"ID", aftInteger);
  schematest::AddField(fields, u"PLAINCOLUMNNAME", aftBytes, 40);
  Create(u"T1", &fields);
  const std::string marker = "ROWMARKER-ROWMARKER-ROWMARKER";
  {
    auto cursor = OpenCursor(u"T1");
    TQLVDiskTableData* table = TableOf(*cursor);
    std::vector<uint8_t> row(static_cast<size_t>(table->GetRecordBufferSize()), 0);
    // The 29 characters of the marker fit into the 40-byte field; the bytes behind them stay zero.
    std::memcpy(row.data() + table->TableFieldDefs()->GetDef(1)->FMemoryOffset, marker.data(), marker.size());
    for (int32_t i = 0; i < 5; ++i) {
      cursor->SetCurrentRecordBuffer(row.data());
      ASSERT_TRUE(table->InsertRecord(cursor.get()));
    }
    cursor->SetCurrentRecordBuffer(nullptr);
    table->CloseTable(cursor.get());
  }
  // The database is closed before the bytes are read, so nothing is still waiting in memory when
  // the search runs.
  Close();
  const std::string bytes = test::ReadFileBytes(FPath);
  EXPECT_EQ(bytes.find(marker), std::string::npos);
  const std::u16string name = u"PLAINCOLUMNNAME";
  // Looks for the name in its UTF-16 form, two bytes a character: 15 letters make a pattern of 30
  // bytes. The next check covers the 8-bit form.
  EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(name.data()), name.size() * 2)), std::string::npos);
  EXPECT_EQ(bytes.find("PLAINCOLUMNNAME"), std::string::npos);
  Open();
  auto cursor = OpenCursor(u"T1");
  // Reading rows and name back shows that the searches came up empty because the contents are
  // hidden, not because they were missing.
  EXPECT_EQ(TableOf(*cursor)->InternalGetRecordCount(), 5);
  EXPECT_EQ(TableOf(*cursor)->TableFieldDefs()->GetDef(1)->Name(), u"PLAINCOLUMNNAME");
}

TEST_F(DiskTableTest, RowsOutliveTheDatabaseObject) {
  Create(u"T1");
  {
    auto cursor = OpenCursor(u"T1");
    AddRows(*cursor, 45);
    TableOf(*cursor)->CloseTable(cursor.get());
  }
  Close();
  Open();
  auto cursor = OpenCursor(u"T1");
  EXPECT_EQ(TableOf(*cursor)->InternalGetRecordCount(), 45);
  // 45 rows at 40 a page take two row pages, the second holding 5.
  EXPECT_EQ(CountPages(kRowPageType, TableOf(*cursor)->TableID()), 2);
}

TEST_F(DiskTableTest, ASecondOpenOfTheFileSeesTheTableAndItsCommittedRows) {
  Create(u"T1");
  TDiskTestDatabase second;
  TDiskTestSession reader(FPath, false);
  second.ConnectSession(reader);
  auto other = DiskCursor(&reader, u"T1");
  TQLVDiskTableData* seen = second.Table(*other);
  other->OpenOn(*seen);
  // The second database object loads the table while it is still empty, so it has old contents to
  // give up when it opens the table again.
  EXPECT_EQ(seen->InternalGetRecordCount(), 0);
  seen->CloseTable(other.get());

  auto cursor = OpenCursor(u"T1");
  AddRows(*cursor, 45);
  other->OpenOn(*seen);
  // The same table object, reopened after another database object stored 45 rows, must notice that
  // its file moved on.
  EXPECT_EQ(seen->InternalGetRecordCount(), 45);
  seen->CloseTable(other.get());
  second.DisconnectSession(reader);
}

TEST_F(DiskTableTest, RecordsInsertedOutsideATransactionAreWrittenThrough) {
  TQLVFieldDefs fields;
  RowFields(fields);
  schematest::AddField(fields, u"SEQ", aftAutoIncInteger);
  Create(u"T1", &fields);
  {
    auto cursor = OpenCursor(u"T1");
    TQLVDiskTableData* table = TableOf(*cursor);
    std::vector<uint8_t> row(static_cast<size_t>(table->GetRecordBufferSize()), 0);
    for (int32_t i = 0; i < 3; ++i) {
      SetRecordNullBit(row.data(), 2, true);
      cursor->SetCurrentRecordBuffer(row.data());
      EXPECT_TRUE(table->InsertRecord(cursor.get()));
    }
    cursor->SetCurrentRecordBuffer(nullptr);
    table->CloseTable(cursor.get());
  }
  Close();
  Open();
  auto cursor = OpenCursor(u"T1");
  TQLVDiskTableData* table = TableOf(*cursor);
  EXPECT_EQ(table->InternalGetRecordCount(), 3);
  // The sequence moved on with the rows and was stored with them.
  EXPECT_EQ(table->LastAutoincValue(2, FSession), 3);
  // The state slot names the last kind of change, so it shows that the inserts stored the table's
  // state as well as the rows.
  EXPECT_EQ(FDb->LoadTableState(Item(u"T1")).LastTableOperation, ltoInsert);
}

TEST_F(DiskTableTest, ATransactionsRowsAppearAtCommitAndGoAtRollback) {
  Create(u"T1");
  TWriter w = OpenWriter(u"T1");
  advtest::TTransactionSession& writer = *w.Session;
  TQLVDiskTableData* table = w.Table;
  auto insert = [&](int32_t count) { w.Insert(count); };
  auto countElsewhere = [&] {
    return ReadElsewhere(u"T1", [](TQLVDiskTableData& seen, TQLVCursor&, TDiskTestSession&) {
      return seen.InternalGetRecordCount();
    });
  };

  writer.StartTransaction();
  insert(3);
  // The writer has inserted three rows, yet another open of the file counts none before the
  // commit.
  EXPECT_EQ(countElsewhere(), 0);
  writer.Commit(true);
  EXPECT_EQ(countElsewhere(), 3);

  writer.StartTransaction();
  insert(2);
  writer.Rollback();
  // The count in the writer's memory must fall back from 5 to 3 along with the file, which the
  // next check reads separately.
  EXPECT_EQ(table->InternalGetRecordCount(), 3);
  EXPECT_EQ(countElsewhere(), 3);
  table->CloseTable(w.Cursor.get());
  // OpenWriter's session is unknown to FSessions, so it is disconnected by hand before the
  // teardown drops FDb.
  FDb->DisconnectSession(writer);
}

// The writer's counts and sequence live in memory between its rows; what
// reads them back (another session's view of the table, the table's close
// while the transaction goes on, the commit, a rollback) must find them as
// the rows left them.
TEST_F(DiskTableTest, AWritersCountsSurviveOtherReadsTheTablesCloseAndItsEnd) {
  TQLVFieldDefs fields;
  RowFields(fields);
  schematest::AddField(fields, u"SEQ", aftAutoIncInteger);
  Create(u"T1", &fields);
  TWriter w = OpenWriter(u"T1");
  advtest::TTransactionSession& writer = *w.Session;
  TTestCursor* cursor = w.Cursor.get();
  // A reference to the writer's own pointer: when the table object is replaced further down,
  // w.Insert uses the new one too.
  TQLVDiskTableData*& table = w.Table;
  // Field 2 is SEQ, after ID and DATA; each inserted row draws its next value.
  auto insert = [&](int32_t count) { w.Insert(count, 2); };
  using TStored = std::pair<int64_t, int64_t>;
  // Count and sequence as another open of the file reads them.
  auto storedElsewhere = [&] {
    return ReadElsewhere(u"T1", [](TQLVDiskTableData& seen, TQLVCursor& other, TDiskTestSession& reader) {
      return TStored{seen.GetRecordCount(&other, false), seen.LastAutoincValue(2, &reader)};
    });
  };

  writer.StartTransaction();
  insert(5);
  // A session outside the transaction loads the committed view over the
  // writer's, which the writer loads back for its next row.
  auto reader = OpenCursor(u"T1");
  // The reader is outside the transaction, so the shared table object must show it the committed 0
  // and not the writer's 5.
  EXPECT_EQ(table->GetRecordCount(reader.get(), false), 0);
  EXPECT_EQ(table->LastAutoincValue(2, FSession), 0);
  insert(4);
  // 5 rows before and 4 after the reader's look make 9. A writer that went on from the committed
  // view would arrive at 4.
  EXPECT_EQ(table->GetRecordCount(cursor, false), 9);
  EXPECT_EQ(table->LastAutoincValue(2, &writer), 9);
  // The table closes with the transaction still open, and is committed
  // closed.
  table->CloseTable(cursor);
  table->CloseTable(reader.get());
  writer.Commit(true);
  // The commit has to store count and sequence although no cursor had the table open any longer.
  EXPECT_EQ(storedElsewhere(), (TStored{9, 9}));

  // The commit freed the closed table's object.
  table = TableOf(*cursor);
  cursor->OpenOn(*table);
  writer.StartTransaction();
  insert(7);
  writer.Rollback();
  // The seven rows went from 9 to 16 and back. The sequence returns with the count, so the
  // rollback leaves no gap in it.
  EXPECT_EQ(table->GetRecordCount(cursor, false), 9);
  EXPECT_EQ(table->LastAutoincValue(2, &writer), 9);
  EXPECT_EQ(storedElsewhere(), (TStored{9, 9}));
  // A row after the rollback goes on from the committed counts.
  insert(1);
  EXPECT_EQ(storedElsewhere(), (TStored{10, 10}));

  writer.StartTransaction();
  insert(3);
  writer.Commit(true);
  // 10 and 3 more: the row posted outside a transaction counts as the new starting point.
  EXPECT_EQ(storedElsewhere(), (TStored{13, 13}));
  table->CloseTable(cursor);
  FDb->DisconnectSession(writer);
}

TEST_F(DiskTableTest, ATableObjectGoesWithItsLastCursor) {
  Create(u"T1");
  auto cursor = OpenCursor(u"T1");
  TQLVDiskTableData* table = TableOf(*cursor);
  const int32_t count = FDb->TableDataCount();
  // With a cursor still on the table this call must leave the object alone, which the unchanged
  // count shows.
  table->FreeIfNoSessionsConnected();
  EXPECT_EQ(FDb->TableDataCount(), count);
  table->CloseTable(cursor.get());
  // Now the object is destroyed, so `table` must not be used after this line.
  table->FreeIfNoSessionsConnected();
  EXPECT_EQ(FDb->TableDataCount(), count - 1);
}

TEST_F(DiskTableTest, RecreatingKeepsIdAndFilesButEmptiesRowsAndDrawsNewCounters) {
  Create(u"T1");
  {
    auto cursor = OpenCursor(u"T1");
    AddRows(*cursor, 90);
    TableOf(*cursor)->CloseTable(cursor.get());
  }
  const TQLVTableListItem before = Item(u"T1");
  const TQLVTableState stateBefore = FDb->LoadTableState(before);
  // 90 rows at 40 a page fill two pages and put 10 rows on a third.
  ASSERT_EQ(CountPages(kRowPageType, before.TableID), 3);
  const int32_t pagesBefore = TotalPages();

  TQLVFieldDefs fields;
  // The new table has a different row shape, so its definition cannot be mistaken for the old one
  // after reopening.
  RowFields(fields, 20);
  schematest::AddField(fields, u"EXTRA", aftLargeint);
  Create(u"T1", &fields);
  // The three row pages and their map page are given back.
  EXPECT_LE(TotalPages(), pagesBefore - 4);

  const TQLVTableListItem after = Item(u"T1");
  EXPECT_EQ(after.TableID, before.TableID);
  EXPECT_EQ(after.TableStateAddress, before.TableStateAddress);
  EXPECT_EQ(after.MetaDataFilePageNo, before.MetaDataFilePageNo);
  EXPECT_EQ(after.MostUpdatedDataFilePageNo, before.MostUpdatedDataFilePageNo);
  EXPECT_EQ(after.LockFilePageNo, before.LockFilePageNo);
  // Both creations can fall on the same clock reading, so an equal date is accepted.
  EXPECT_GE(after.CreationDate, before.CreationDate);
  const TQLVTableState stateAfter = FDb->LoadTableState(after);
  EXPECT_EQ(stateAfter.LastTableOperation, ltoCreateTable);
  // Two random draws that both match the old ones would be a one in 2^40 event.
  EXPECT_FALSE(stateAfter.TableState == stateBefore.TableState &&
               stateAfter.TableMetaDataState == stateBefore.TableMetaDataState);
  Close();
  Open();
  auto cursor = OpenCursor(u"T1");
  TQLVDiskTableData* table = TableOf(*cursor);
  EXPECT_EQ(table->InternalGetRecordCount(), 0);
  EXPECT_EQ(table->TableFieldDefs()->Count(), 3);
  // The old rows' pages were given back: new rows take them again.
}

TEST_F(DiskTableTest, CreateRefusals) {
  Create(u"T1");
  auto open = OpenCursor(u"T1");
  // The cursor opened above keeps the table in use, and that is what makes creating it again fail.
  ExpectCode(10779, [&] { Create(u"T1"); });
  TQLVFieldDefs none;
  ExpectCode(10025, [&] { Create(u"T2", &none); });
  // A create refused for its empty field list must not leave an entry behind.
  EXPECT_FALSE(FDb->TableExists(FSession, u"T2"));
}

// ---- Opening for cursors ----

TEST_F(DiskTableTest, ExclusiveOpenOfATableAnotherSessionHasOpenIsRefused) {
  Create(u"T1");
  TDiskTestSession* other = Connect();
  auto shared = OpenCursor(u"T1", false, other);
  auto exclusive = DiskCursor(FSession, u"T1", true);
  ExpectCode(10810, [&] { TableOf(*exclusive)->OpenTable(exclusive.get()); });
  // The refused cursor must not stay in the table's list; the one left is the shared cursor.
  EXPECT_EQ(TableOf(*shared)->CursorList().size(), 1u);
  TableOf(*shared)->CloseTable(shared.get());

  // With the other session's cursor closed, the exclusive open that failed before goes through.
  auto mine = OpenCursor(u"T1", true);
  EXPECT_TRUE(TableOf(*mine)->Exclusive());
  TableOf(*mine)->CloseTable(mine.get());
  EXPECT_EQ(TableOf(*mine)->RecordManager(), nullptr);
}

TEST_F(DiskTableTest, AnExclusiveCursorAndASharedOneKeepEachOtherOut) {
  Create(u"T1");
  TDiskTestSession* other = Connect();
  {
    auto mine = OpenCursor(u"T1", true);
    auto refused = DiskCursor(other, u"T1");
    // The refusal works in both directions: here the exclusive cursor was first and the shared one
    // is kept out.
    ExpectCode(10800, [&] { TableOf(*refused)->OpenTable(refused.get()); });
    TableOf(*mine)->CloseTable(mine.get());
  }
  auto shared = OpenCursor(u"T1", false, other);
  // Another table object on the file: only the locks stand in the way.
  TDiskTestDatabase second;
  TDiskTestSession outsider(FPath, false);
  second.ConnectSession(outsider);
  auto exclusive = DiskCursor(&outsider, u"T1", true);
  // The outsider has its own table object, which knows no other cursor, so the refusal has to come
  // from locks in the file.
  ExpectCode(10799, [&] { second.Table(*exclusive)->OpenTable(exclusive.get()); });
  TableOf(*shared)->CloseTable(shared.get());
  // The same cursor opens once the shared one is gone, so the failed attempt left no lock or
  // half-open state in its way.
  second.Table(*exclusive)->OpenTable(exclusive.get());
  second.Table(*exclusive)->CloseTable(exclusive.get());
  second.DisconnectSession(outsider);
}

TEST_F(DiskTableTest, OpenRefusals) {
  auto missing = DiskCursor(FSession, u"NOPE");
  ExpectCode(10797, [&] { TableOf(*missing)->OpenTable(missing.get()); });
  Create(u"T1");
  // A cursor without a session can still find its table by name, but opening needs the session and
  // is refused.
  TTestCursor orphan(nullptr);
  orphan.SetTableName(u"T1");
  ExpectCode(10669, [&] { TableOf(orphan)->OpenTable(&orphan); });
}

// ---- Deleting, emptying, renaming ----

TEST_F(DiskTableTest, DeleteFreesTheTableAndItsPages) {
  Create(u"T1");
  int32_t tableID = 0;
  {
    auto cursor = OpenCursor(u"T1");
    tableID = TableOf(*cursor)->TableID();
    AddRows(*cursor, 50);
    TableOf(*cursor)->CloseTable(cursor.get());
  }
  ASSERT_GT(CountPages(kRowPageType, tableID), 0);
  const int32_t pagesBefore = TotalPages();
  auto cursor = DiskCursor(FSession, u"T1");
  TableOf(*cursor)->DeleteTable(FSession, false, false);
  EXPECT_FALSE(FDb->TableExists(FSession, u"T1"));
  // Its pages are free again: a table like it fits in them.
  Create(u"T2");
  auto other = OpenCursor(u"T2");
  AddRows(*other, 50);
  // T2 has the shape and row count of the deleted T1, so an unchanged total means its pages were
  // taken from the freed ones.
  EXPECT_EQ(TotalPages(), pagesBefore);
  // The old cursor still names T1, which is no longer in the list, so a second delete is refused.
  ExpectCode(10780, [&] { TableOf(*cursor)->DeleteTable(FSession, false, false); });
}

TEST_F(DiskTableTest, ARefusedDeleteLeavesTheTableInTheList) {
  Create(u"T1");
  {
    auto cursor = OpenCursor(u"T1", true);
    TQLVDiskTableData* table = TableOf(*cursor);
    AddRows(*cursor, 10);
    // Another table's foreign key points here.
    TQLVConstraintDefForeignKey fk;
    fk.SetName(u"FK_CHILD");
    fk.SetObjectID(77);
    fk.FDeleteAction = cfkaCascade;
    fk.Columns.push_back({u"ID", 0});
    // Records on the parent's side that table CHILD, number 42, refers to it. No such table is
    // created; the recorded reference is enough to block the delete.
    ASSERT_NE(table->ConstraintManager()->AddForeignKeyAction(&fk, u"CHILD", 42), nullptr);
    // Stores the reference in the metadata file. The reopening below makes the delete find it
    // there and not in this object's memory.
    table->SaveMetaData(FSession->SessionID());
    table->ApplyChanges(table->TableState(), TQLVDBStateType::dbstTableMetaData,
                        table->TableStateRecord().TableMetaDataState);
    table->CloseTable(cursor.get());
  }
  Close();
  Open();
  auto cursor = DiskCursor(FSession, u"T1");
  ExpectCode(11481, [&] { TableOf(*cursor)->DeleteTable(FSession, false, false); });
  const TQLVTableListItem item = Item(u"T1");
  // The entry must still point at a metadata page; a delete that freed the files before it was
  // refused would leave it without one.
  EXPECT_GT(item.MetaDataFilePageNo, 0);
  // A second reopening checks the file itself, since the refusing object might hold the table
  // right in memory alone.
  Close();
  Open();
  auto reader = OpenCursor(u"T1");
  EXPECT_EQ(TableOf(*reader)->InternalGetRecordCount(), 10);
  EXPECT_EQ(TableOf(*reader)->TableItem().MetaDataFilePageNo, item.MetaDataFilePageNo);
}

TEST_F(DiskTableTest, DeletingAViewNameDropsTheView) {
  Create(u"T1");
  FDb->CreateView(*FSession, u"V1", std::make_unique<TQLVViewDef>());
  auto cursor = DiskCursor(FSession, u"V1");
  // The name belongs to a view, so the delete call drops the view and leaves table T1 as it is.
  TableOf(*cursor)->DeleteTable(FSession, false, false);
  EXPECT_EQ(FDb->FindView(*FSession, u"V1"), nullptr);
  EXPECT_TRUE(FDb->TableExists(FSession, u"T1"));
}

TEST_F(DiskTableTest, DeleteOfAnOpenTableIsRefused) {
  Create(u"T1");
  auto cursor = OpenCursor(u"T1");
  // The session's own open cursor is enough to refuse the delete; it takes no second session.
  ExpectCode(10782, [&] { TableOf(*cursor)->DeleteTable(FSession, false, false); });
  EXPECT_TRUE(FDb->TableExists(FSession, u"T1"));
}

TEST_F(DiskTableTest, EmptyLeavesNoRowsAndRecordsTheOperation) {
  Create(u"T1");
  {
    auto cursor = OpenCursor(u"T1");
    AddRows(*cursor, 50);
    TableOf(*cursor)->CloseTable(cursor.get());
  }
  const int32_t pagesBefore = TotalPages();
  auto cursor = DiskCursor(FSession, u"T1");
  TableOf(*cursor)->EmptyTable(cursor.get(), false);
  EXPECT_EQ(FDb->LoadTableState(Item(u"T1")).LastTableOperation, ltoEmptyTable);
  auto reader = OpenCursor(u"T1");
  EXPECT_EQ(TableOf(*reader)->InternalGetRecordCount(), 0);
  AddRows(*reader, 50);
  // The 50 new rows fit into the pages the old 50 gave back, so the file has the same number of
  // pages as before.
  EXPECT_EQ(TotalPages(), pagesBefore);
}

TEST_F(DiskTableTest, EmptyRefusals) {
  Create(u"T1");
  // The flag is set directly, without a real transaction, so the refusal depends on it alone. It
  // is cleared before the next case, which must fail for the open cursor instead.
  FSession->FInTransaction = true;
  auto cursor = DiskCursor(FSession, u"T1");
  ExpectCode(10836, [&] { TableOf(*cursor)->EmptyTable(cursor.get(), false); });
  FSession->FInTransaction = false;
  auto open = OpenCursor(u"T1");
  ExpectCode(10785, [&] { TableOf(*cursor)->EmptyTable(cursor.get(), false); });
}

TEST_F(DiskTableTest, RenameMovesTheTableToItsNewName) {
  Create(u"T1");
  const TQLVTableListItem item = Item(u"T1");
  auto cursor = DiskCursor(FSession, u"T1");
  TableOf(*cursor)->RenameTable(cursor.get(), u"T9");
  EXPECT_FALSE(FDb->TableExists(FSession, u"T1"));
  const TQLVTableListItem renamed = Item(u"T9");
  // The ID stays the same: the rename gives the existing table another name and does not make a
  // new one.
  EXPECT_EQ(renamed.TableID, item.TableID);
  EXPECT_EQ(FDb->LoadTableState(renamed).LastTableOperation, ltoRenameTable);
  Close();
  Open();
  auto reader = OpenCursor(u"T9");
  EXPECT_EQ(TableOf(*reader)->TableFieldDefs()->Count(), 2);
}

TEST_F(DiskTableTest, RenameToATakenNameChangesNothing) {
  Create(u"T1");
  Create(u"T2");
  const TQLVTableState state = FDb->LoadTableState(Item(u"T1"));
  auto cursor = DiskCursor(FSession, u"T1");
  TQLVDiskTableData* table = TableOf(*cursor);
  // The new name differs from T2 in case alone and still counts as taken.
  ExpectCode(11490, [&] { table->RenameTable(cursor.get(), u"t2"); });
  EXPECT_EQ(table->TableName(), u"T1");
  EXPECT_TRUE(FDb->TableExists(FSession, u"T1"));
  const TQLVTableState after = FDb->LoadTableState(Item(u"T1"));
  // Unchanged state numbers show that the refused rename stored nothing, so other opens of the
  // file see no change.
  EXPECT_EQ(after.TableState, state.TableState);
  EXPECT_EQ(after.TableMetaDataState, state.TableMetaDataState);
  auto reader = OpenCursor(u"T1");
  EXPECT_EQ(TableOf(*reader)->InternalGetRecordCount(), 0);
}

// ---- Definition changes on an open table ----

TEST_F(DiskTableTest, IndexChangesNeedAnExclusiveCursor) {
  Create(u"T1");
  auto shared = OpenCursor(u"T1");
  TQLVIndexDefs indexes;
  IdIndex(indexes);
  ExpectCode(10609, [&] { TableOf(*shared)->AddIndex(indexes.GetIndexDef(0), shared.get()); });
  // The table has no index at all, yet the answer is about the shared cursor: exclusive use is
  // checked before the index is looked for.
  ExpectCode(10610, [&] { TableOf(*shared)->DeleteIndex(1, shared.get()); });
  ExpectCode(10611, [&] { TableOf(*shared)->DeleteAllIndexes(shared.get()); });
  ExpectCode(10804, [&] { TableOf(*shared)->RenameField(shared.get(), u"ID", u"KEY"); });
}

// A definition change is one frame: when it returns it is durable and
// whole, so the journal holds nothing of it that a later crash could undo
// or that an open could play back half.
TEST_F(DiskTableTest, EachDefinitionChangeReturnsWithNothingLeftInTheJournal) {
  const std::string journal = TQLVJournal::PathFor(FPath);
  auto expectEmpty = [&](const char* change) {
    // Reads the journal from disk right after the change returned, while the database is still
    // open, so a tidy-up at closing cannot help.
    EXPECT_TRUE(test::JournalHoldsNoFrame(test::ReadFileBytes(journal))) << change;
  };
  Create(u"T1");
  expectEmpty("create");
  {
    // Index and field changes need exclusive use; the blocks around them close each cursor before
    // the next change to the whole table.
    auto cursor = OpenCursor(u"T1", true);
    TQLVIndexDefs indexes;
    IdIndex(indexes);
    TableOf(*cursor)->AddIndex(indexes.GetIndexDef(0), cursor.get());
    expectEmpty("add index");
    TableOf(*cursor)->RenameField(cursor.get(), u"DATA", u"BYTES");
    expectEmpty("rename field");
    TableOf(*cursor)->DeleteAllIndexes(cursor.get());
    expectEmpty("drop indexes");
    TableOf(*cursor)->CloseTable(cursor.get());
  }
  {
    auto cursor = OpenCursor(u"T1");
    // 100 rows take three row pages, so emptying the table has pages to free.
    AddRows(*cursor, 100);
    TableOf(*cursor)->CloseTable(cursor.get());
  }
  {
    // Its freed pages too: a later crash must not undo half of it.
    auto cursor = DiskCursor(FSession, u"T1");
    TableOf(*cursor)->EmptyTable(cursor.get(), false);
    expectEmpty("empty table");
  }
  {
    auto cursor = DiskCursor(FSession, u"T1");
    TableOf(*cursor)->RenameTable(cursor.get(), u"T2");
    expectEmpty("rename table");
  }
  auto cursor = DiskCursor(FSession, u"T2");
  TableOf(*cursor)->DeleteTable(FSession, false, false);
  expectEmpty("drop table");
}

// Pages a killed process took outside its commits go back when the file is
// next opened by a process with nobody else on it, and stay while another
// process holds a session slot (it may already use them).
TEST_F(DiskTableTest, OpeningAloneGivesBackWhatAKilledProcessAllocatedOutsideCommits) {
  Create(u"T1");
  Close();
  const std::string journal = TQLVJournal::PathFor(FPath);
  // Pages in use are the total less the free ones. Pages given back may stay in the file as free
  // ones, so the total alone would not show them.
  auto used = [](TQLVDiskPageManager& manager) { return manager.GetTotalPageCount() - manager.GetFreePageCount(); };
  int32_t usedBefore = 0;
  std::string crashedDb, crashedJournal;
  {
    auto killed = test::OpenDiskDatabaseAt(FPath, false);
    usedBefore = used(*killed->Manager);
    // Takes five pages directly, outside a commit, as a process would have done just before it was
    // killed.
    for (int i = 0; i < 5; ++i) killed->Manager->DirectAddPage();
    // The bytes are copied while the database is still open. What its orderly end writes
    // afterwards does not matter, since these copies are put back for each round.
    crashedDb = test::ReadFileBytes(FPath);
    crashedJournal = test::ReadFileBytes(journal);
  }
  // An empty journal would have nothing to undo, and the rounds below would prove nothing.
  ASSERT_FALSE(crashedJournal.empty());
  for (bool othersThere : {true, false}) {
    SCOPED_TRACE(othersThere ? "another process holds a slot" : "alone");
    std::unique_ptr<test::OpenDiskDatabase> other;
    if (othersThere) {
      // There before the crash: it opened the file while the journal held
      // nothing.
      test::WriteFileBytes(journal, "");
      other = test::OpenDiskDatabaseAt(FPath, false);
      other->Sessions->Connect();
    }
    // Puts back the crash as it was found, file and journal together, so the second round does not
    // start from what the first one left.
    test::WriteFileBytes(FPath, crashedDb);
    test::WriteFileBytes(journal, crashedJournal);
    Open();
    // With another process connected the five pages stay in use; alone, the count returns to what
    // it was before them.
    EXPECT_EQ(used(*FDb->DiskPageManager()), othersThere ? usedBefore + 5 : usedBefore);
    // The journal keeps its frame while others are there, so the pages can still be given back by
    // a later open that is alone.
    EXPECT_EQ(test::JournalHoldsNoFrame(test::ReadFileBytes(journal)), !othersThere);
    auto reader = OpenCursor(u"T1");
    EXPECT_EQ(TableOf(*reader)->InternalGetRecordCount(), 0);
    TableOf(*reader)->CloseTable(reader.get());
    // The cursor goes before Close destroys the session it was made for.
    reader.reset();
    Close();
  }
}

// A table whose transaction writer the test names.
class TTransactionWrittenTable : public TQLVDiskTableData {
 public:
  using TQLVDiskTableData::TQLVDiskTableData;
  // Makes the table look as if the session with this ID were writing it in a transaction; -1
  // stands for no writer.
  void SetTransactionWriter(int32_t sessionID) { FTransactionSessionID = sessionID; }
};

TEST_F(DiskTableTest, AddIndexWhileATransactionWritesTheTableIsRefused) {
  Create(u"T1");
  Close();
  Open();
  auto cursor = DiskCursor(FSession, u"T1", true);
  // The reopening above gave an FDb with no object for T1 yet, so this one can be registered under
  // the name before the cursor opens it.
  auto* table = new TTransactionWrittenTable(FDb.get());
  table->SetTableName(u"T1");
  FDb->AddTableData(table);
  cursor->OpenOn(*table);
  // One more than the own ID, so the writer appears to be another session; the exclusive cursor
  // alone does not help against it.
  table->SetTransactionWriter(FSession->SessionID() + 1);
  TQLVIndexDefs indexes;
  IdIndex(indexes);
  ExpectCode(10834, [&] { table->AddIndex(indexes.GetIndexDef(0), cursor.get()); });
  ExpectCode(10835, [&] { table->DeleteIndex(1, cursor.get()); });
  // Takes the pretended writer away again, so the teardown does not meet a transaction that no
  // session holds.
  table->SetTransactionWriter(-1);
}

TEST_F(DiskTableTest, RenameFieldIsStoredAndSurvivesReopening) {
  Create(u"T1");
  {
    auto cursor = OpenCursor(u"T1", true);
    TQLVDiskTableData* table = TableOf(*cursor);
    FSession->FInTransaction = true;
    // Inside a transaction the rename is refused even with an exclusive cursor. The same call
    // works once the flag is cleared.
    ExpectCode(10837, [&] { table->RenameField(cursor.get(), u"ID", u"KEY"); });
    FSession->FInTransaction = false;
    table->RenameField(cursor.get(), u"ID", u"KEY");
    table->CloseTable(cursor.get());
  }
  EXPECT_EQ(FDb->LoadTableState(Item(u"T1")).LastTableOperation, ltoRenameField);
  Close();
  Open();
  auto cursor = OpenCursor(u"T1");
  EXPECT_EQ(TableOf(*cursor)->TableFieldDefs()->GetDef(0)->Name(), u"KEY");
}

TEST_F(DiskTableTest, StreamsAreRefused) {
  Create(u"T1");
  auto cursor = OpenCursor(u"T1");
  TQLVDiskTableData* table = TableOf(*cursor);
  TQLVTemporaryStream stream;
  // The table and its cursor are in order, so the refusals come from the disk table itself: it
  // neither loads from a stream nor saves to one.
  ExpectCode(11668, [&] { table->LoadTableFromStream(cursor.get(), stream); });
  ExpectCode(11669, [&] { table->SaveTableToStream(stream, acaNone, 0, 0, true); });
}

// ---- Record numbers ----

TEST_F(DiskTableTest, RecordNumbersFollowTheRowsPerPage) {
  Create(u"T1");
  TQLVFieldDefs large;
  schematest::AddField(large, u"ID", aftInteger);
  schematest::AddField(large, u"DATA", aftBytes, 3000);
  Create(u"T2", &large);
  auto rows = OpenCursor(u"T1");
  auto largeRows = OpenCursor(u"T2");
  TQLVDiskTableData* t1 = TableOf(*rows);
  TQLVDiskTableData* t2 = TableOf(*largeRows);
  ASSERT_EQ(t1->DiskRecordManager()->RecordsPerPage(), 40);
  // 6405 is 100 * 64 + 5: a page takes up 64 numbers although it holds 40 rows, so the numbers
  // have gaps between pages. The next check turns the number back into page and item.
  EXPECT_EQ(t1->GetBitmapRecNoByRecordID({100, 5}), 6405);
  EXPECT_EQ(t1->GetRecordIDByBitmapRecNo(6405), (TQLVRecordID{100, 5}));
  ASSERT_TRUE(t2->DiskRecordManager()->LargeRows());
  // A large row takes two numbers a page: 100 * 2 + 0 gives 200.
  EXPECT_EQ(t2->GetBitmapRecNoByRecordID({100, 0}), 200);
  EXPECT_EQ(t2->GetRecordIDByBitmapRecNo(200), (TQLVRecordID{100, 0}));

  // Listed in rising order, so the expected result follows from the positions: {5, 9} comes before
  // {6, 0} because the page decides before the item.
  const TQLVRecordID ordered[] = {{5, 9}, {6, 0}, {6, 1}};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      EXPECT_EQ(t1->CompareRecordID(ordered[i], ordered[j]), i < j ? -1 : (i > j ? 1 : 0)) << i << " " << j;
    }
  }
}

TEST_F(DiskTableTest, RecNoPositionsTheCursor) {
  Create(u"T1");
  auto cursor = OpenCursor(u"T1");
  AddRows(*cursor, 45);
  TQLVDiskTableData* table = TableOf(*cursor);
  // Record 42 of 45 lies past the first page's 40 rows, so the position has to be found across a
  // page border.
  table->InternalSetRecNo(cursor.get(), 42);
  EXPECT_EQ(cursor->CurrentRecordID().PageNo, table->DiskRecordManager()->GetRecordIDByRecNo(42, 1).PageNo);
  EXPECT_EQ(table->InternalGetRecNo(cursor.get()), 42);
  // 46 is one past the last record and must be refused, not moved back to the end.
  ExpectCode(10580, [&] { table->InternalSetRecNo(cursor.get(), 46); });
}

// ---- BLOB values ----

// A stored BLOB value: the compressed form of `text` as a data item.
TQLVRecordID StoreBLOB(TQLVDiskTableData& table, int32_t sessionID, const TQLVFieldDef& field,
                       const std::string& text) {
  // Compresses the text into a temporary stream, then stores the resulting bytes as one item and
  // returns its address. The settings come from the field, because a later read relies on the
  // column's own block size.
  TQLVTemporaryStream storage;
  TQLVBLOBDescriptor descriptor;
  descriptor.BlockSize = field.FBLOBBlockSize;
  descriptor.CompressionAlgorithm = field.FBLOBCompressionAlgorithm;
  descriptor.CompressionMode = field.FBLOBCompressionMode;
  TQLVCompressedBLOBStream blob(storage, descriptor, true, false);
  blob.Write(text.data(), static_cast<int32_t>(text.size()));
  std::vector<uint8_t> bytes(static_cast<size_t>(storage.Size()));
  // Writing left the position at the end, so it is set back before the compressed bytes are read.
  storage.SetPosition(0);
  storage.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Built after the write, since the number of blocks and the uncompressed size are known then.
  // The last value is the compressed size, the number of bytes stored.
  TQLVDataItemHeader header{static_cast<int32_t>(blob.BLOBDescriptor().NumBlocks),
                            blob.BLOBDescriptor().UncompressedSize, static_cast<int64_t>(bytes.size())};
  return table.DiskRecordManager()->AddDataItem(sessionID, header, false, bytes.data());
}

TEST_F(DiskTableTest, AStoredBLOBReadsThroughItsColumnsBlockSize) {
  TQLVFieldDefs fields;
  schematest::AddField(fields, u"ID", aftInteger);
  TQLVFieldDef* memo = schematest::AddField(fields, u"NOTE", aftBlob);
  memo->FBLOBBlockSize = 64;
  memo->FBLOBCompressionAlgorithm = 1;
  memo->FBLOBCompressionMode = 6;
  Create(u"T1", &fields);
  auto cursor = OpenCursor(u"T1");
  TQLVDiskTableData* table = TableOf(*cursor);
  const TQLVFieldDef& field = *table->TableFieldDefs()->GetDef(1);
  // 1000 characters in blocks of 64 make 15 full blocks and one of 40, so the read has to cross
  // block borders.
  const std::string text(1000, 'q');
  const TQLVRecordID address = StoreBLOB(*table, FSession->SessionID(), field, text);

  std::vector<uint8_t> row(static_cast<size_t>(table->GetRecordBufferSize()), 0);
  SetRecordNullBit(row.data(), 0, true);
  // The row holds the item's address in place of the value: four bytes of page number, then two
  // bytes of item number.
  EncodeFixed<int32_t>(row.data() + field.FMemoryOffset, address.PageNo);
  EncodeFixed<uint16_t>(row.data() + field.FMemoryOffset + 4, address.PageItemNo);
  cursor->SetCurrentRecordBuffer(row.data());
  std::unique_ptr<TStream> stream(table->InternalCreateBlobStream(cursor.get(), false, 1, bomRead));
  ASSERT_NE(stream, nullptr);
  std::string back(static_cast<size_t>(stream->Size()), '\0');
  // Size and read count are those of the uncompressed text, not of the stored bytes.
  ASSERT_EQ(stream->Read(back.data(), static_cast<int32_t>(back.size())), 1000);
  EXPECT_EQ(back, text);

  // A stored value is left to the record's own delete: clearing the field
  // only marks it null.
  table->ClearBLOBFieldInRecordBuffer(row.data(), 1);
  EXPECT_TRUE(IsRecordFieldNull(row.data(), 1));

  // The address is still in the row, so clearing the null mark makes the field refer to the stored
  // value again for the next case.
  SetRecordNullBit(row.data(), 1, false);
  // Changes the open table's own field definition, so the stored value is as good as before and
  // the block size alone is wrong.
  table->FieldManager()->FieldDefs().GetDef(1)->FBLOBBlockSize = 0;
  // The delete frees the stream should the call return one instead of throwing.
  ExpectCode(10628, [&] { delete table->InternalCreateBlobStream(cursor.get(), false, 1, bomRead); });
  cursor->SetCurrentRecordBuffer(nullptr);
}

// ---- Damaged files ----

// Opens T1 in a fresh database object; the code of the refusal, 0 when it
// opened.
class DiskTableDamageTest : public DiskTableTest {
 protected:
  // Reopens everything so that the damage is read from the file. Just the table's open runs under
  // CodeOf, so the database must still connect for a code to come back.
  int32_t OpenCode() {
    Close();
    Open();
    auto cursor = DiskCursor(FSession, u"T1");
    TQLVDiskTableData* table = TableOf(*cursor);
    const int32_t code = CodeOf([&] { table->OpenTable(cursor.get()); });
    if (code == 0) table->CloseTable(cursor.get());
    return code;
  }
  // Changes one byte in place by XOR with 0xA5. The byte always differs afterwards, and a second
  // call at the same position restores it: 0x00 becomes 0xA5 and then 0x00 again.
  void Flip(int64_t at) {
    std::string byte = test::ReadFileBytes(FPath).substr(static_cast<size_t>(at), 1);
    byte[0] = static_cast<char>(byte[0] ^ 0xA5);
    test::PatchFileBytes(FPath, at, byte);
  }
  // The first `count` data bytes of file page `pageNo`, the page header
  // included.
  void SweepPage(int32_t pageNo, int32_t count) {
    const int64_t start = PageAt(pageNo);
    for (int64_t at = start; at < start + count; ++at) {
      Flip(at);
      const int32_t code = OpenCode();
      // Restored before the check, so each round has a single damaged byte and a failed
      // expectation does not carry its damage along.
      Flip(at);
      // Either outcome is accepted, an open or a refusal with a code. What the sweep is after is
      // that each damaged file is handled without a crash.
      EXPECT_GE(code, 0) << "byte " << at - start;
    }
    // With all bytes back the table must open, which shows that the failed opens did not change
    // the file themselves.
    EXPECT_EQ(OpenCode(), 0);
  }
  void SetUp() override {
    DiskTableTest::SetUp();
    TQLVFieldDefs fields;
    RowFields(fields);
    // The sequence field gives the most-updated data a sequence block, which some of the damage is
    // aimed at.
    schematest::AddField(fields, u"SEQ", aftAutoIncInteger);
    Create(u"T1", &fields);
    auto cursor = OpenCursor(u"T1");
    AddRows(*cursor, 3);
    TableOf(*cursor)->CloseTable(cursor.get());
    // Noted while the file is whole, so the tests know the page numbers without having to read
    // them from damaged data.
    FItem = Item(u"T1");
    ASSERT_EQ(OpenCode(), 0);
  }
  TQLVTableListItem FItem;
};

TEST_F(DiskTableDamageTest, StructuralBytesOfTheFilesAreRefusedWithACode) {
  const int32_t header = FDb->DiskPageManager()->PageHeaderSize();
  // Offset counts from the start of the page: values below `header` lie in the page header, those
  // from `header` on in the data of the file stored there.
  struct TCase {
    const char* What;
    int32_t PageNo;
    int32_t Offset;
  };
  const TCase cases[] = {
      {"metadata page signature", FItem.MetaDataFilePageNo, 0},
      {"metadata page type", FItem.MetaDataFilePageNo, 16},
      {"metadata page owner", FItem.MetaDataFilePageNo, 8},
      {"metadata file signature", FItem.MetaDataFilePageNo, header},
      {"metadata file size", FItem.MetaDataFilePageNo, header + 5},
      {"most-updated page type", FItem.MostUpdatedDataFilePageNo, 16},
      {"most-updated file size", FItem.MostUpdatedDataFilePageNo, header + 4},
      {"sequence count", FItem.MostUpdatedDataFilePageNo, header + 10 + 3},
  };
  for (const TCase& c : cases) {
    const int64_t at = PageAt(c.PageNo) + c.Offset;
    Flip(at);
    // Here a refusal is demanded, unlike in the sweeps: these bytes carry signatures, types,
    // owners, sizes and counts that the open has to check.
    EXPECT_GT(OpenCode(), 0) << c.What;
    Flip(at);
  }
  EXPECT_EQ(OpenCode(), 0);
}

// 400 bytes from the start of the page cover its header and the first part of the definitions
// behind it.
TEST_F(DiskTableDamageTest, NoFlippedByteOfTheMetadataCrashes) { SweepPage(FItem.MetaDataFilePageNo, 400); }

TEST_F(DiskTableDamageTest, NoFlippedByteOfTheMostUpdatedDataCrashes) {
  SweepPage(FItem.MostUpdatedDataFilePageNo, 160);
}

TEST_F(DiskTableDamageTest, PageMapCountBeyondTheFileIsRefused) {
  // The map list follows the sequence block: count 1, then one sequence.
  // Its PFS count says a million items the file cannot hold.
  const int64_t mud = PageAt(FItem.MostUpdatedDataFilePageNo) + FDb->DiskPageManager()->PageHeaderSize() + 10;
  const std::string bytes = test::ReadFileBytes(FPath);
  // The file's size stands 4 bytes into its 10-byte head, which is 6 bytes before `mud`, where the
  // contents begin.
  const uint32_t size = DecodeFixed<uint32_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + mud - 6);
  ASSERT_GE(size, 8u);
  // The list is found from the end: two 4-byte counts and one 8-byte item are the last 16 bytes.
  // With a size of 40 it starts 24 bytes in, and the count patched below is at 28.
  const int64_t mapStart = mud + size - 8 - 8;  // one map item (8 bytes) after the 8-byte counts
  std::string count(4, '\0');
  EncodeFixed<int32_t>(reinterpret_cast<uint8_t*>(count.data()), 1000000);
  test::PatchFileBytes(FPath, mapStart + 4, count);
  EXPECT_GT(OpenCode(), 0);
}

TEST_F(DiskTableDamageTest, AnImpossibleStateSlotIsRefused) {
  TQLVTableState state = FDb->LoadTableState(FItem);
  // Goes into the slot through the normal save, so the slot is well formed except for an operation
  // number that does not exist.
  state.LastTableOperation = 200;
  FDb->SaveTableState(FItem, state);
  EXPECT_EQ(OpenCode(), 50290);
  state.LastTableOperation = ltoInsert;
  FDb->SaveTableState(FItem, state);
  // With a valid operation back in the slot the table opens, so the refusal was due to that one
  // number.
  EXPECT_EQ(OpenCode(), 0);
}

TEST_F(DiskTableDamageTest, NoFlippedByteOfTheStateSlotCrashes) {
  // In this address PageItemNo is added to the page's position as a byte offset; it is not the
  // number of an item.
  const int64_t slot = PageAt(FItem.TableStateAddress.PageNo) + FItem.TableStateAddress.PageItemNo;
  for (int64_t at = slot; at < slot + 16; ++at) {
    Flip(at);
    EXPECT_GE(OpenCode(), 0);
    Flip(at);
  }
  EXPECT_EQ(OpenCode(), 0);
}

TEST_F(DiskTableDamageTest, ATruncatedFileIsRefused) {
  // Cut inside the later of the two files, so the earlier still reads.
  const int32_t last = std::max(FItem.MetaDataFilePageNo, FItem.MostUpdatedDataFilePageNo);
  // 100 bytes into that page, so the page exists in part and the file does not end on a page
  // border.
  const int64_t cut = PageAt(last) + 100;
  // The database lets go of the file before it is cut, so no open session works on it or writes to
  // it afterwards.
  Close();
  std::filesystem::resize_file(FPath, static_cast<uintmax_t>(cut));
  // The database may refuse the file as a whole, or the table its file.
  FDb = std::make_unique<TDiskTestDatabase>();
  // Connecting is inside CodeOf here, unlike in OpenCode, because the refusal may come at either
  // step.
  const int32_t code = CodeOf([&] {
    FSession = Connect();
    auto cursor = DiskCursor(FSession, u"T1");
    cursor->OpenOn(*TableOf(*cursor));
  });
  EXPECT_GT(code, 0);
}

}  // namespace
}  // namespace qlv
