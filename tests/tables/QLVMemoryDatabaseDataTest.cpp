// The memory database: tables and views in one name space, session IDs
// per database object, and the database stream (tables, then the catalog).
#include "engine/tables/QLVMemoryDatabaseData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "engine/containers/QLVWideStringList.h"
#include "engine/schema/QLVViewDef.h"
#include "engine/tables/QLVLocalCursor.h"
#include "tables/LocalCursorTestSupport.h"
#include "tables/MemoryDatabaseTestSupport.h"

namespace qlv::tabletest {
namespace {

std::unique_ptr<TQLVViewDef> View(std::u16string_view name, std::initializer_list<std::u16string_view> children,
                                  std::u16string_view comment = u"") {
  TQLVWideStringList names;
  for (std::u16string_view child : children) names.Add(child);
  return std::make_unique<TQLVViewDef>(name, u"SELECT 1", names, nullptr, false, comment);
}

std::vector<std::u16string> TablesList(TQLVMemoryDatabaseData& db) {
  TQLVWideStringList list;
  db.GetTablesList(nullptr, list);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.GetStrings(i));
  return names;
}

// The database owns the catalog; the raw pointer is taken before the move and is valid only until
// db is reset. Members are destroyed in reverse order, so db goes before the session it was used
// with.
class MemoryDatabaseTest : public ::testing::Test {
 protected:
  MemoryDatabaseTest() {
    auto owned = std::make_unique<TCatalogStandIn>();
    catalog = owned.get();
    db = std::make_unique<TQLVMemoryDatabaseData>(std::move(owned));
  }
  TInertSession session{1};
  TCatalogStandIn* catalog;
  std::unique_ptr<TQLVMemoryDatabaseData> db;
};

TEST_F(MemoryDatabaseTest, ConstructedInMemoryWithShortLockBudget) {
  EXPECT_TRUE(db->InMemory());
  EXPECT_FALSE(db->Temporary());
  EXPECT_EQ(db->PageManager(), nullptr);
  EXPECT_EQ(db->LockParams().RetryCount, 1000);
  EXPECT_EQ(db->LockParams().Delay, 1);
  EXPECT_EQ(db->StoredFunctionsManager(), catalog);
  TQLVMemoryDatabaseData bare;
  EXPECT_EQ(bare.StoredFunctionsManager(), nullptr) << "no catalog while the SQL layer has set none";
}

// Views and tables share one name space; the list and the info give tables
// first, then views.
TEST_F(MemoryDatabaseTest, ViewsAndTablesShareOneNameSpace) {
  // B_TAB is made before A_TAB, and V1 before C_V2, so creation order differs from name order. The
  // plain list and GetTablesInfo(false) must then show B_TAB first, while GetTablesInfo(true)
  // starts with A_TAB.
  MakeMemoryTable(*db, u"B_TAB").SetComment(u"tab");
  MakeMemoryTable(*db, u"A_TAB");
  db->CreateView(session, u"V1", View(u"V1", {u"A_TAB"}, u"first view"));
  db->CreateView(session, u"C_V2", View(u"C_V2", {u"V1"}));
  EXPECT_EQ(TablesList(*db), (std::vector<std::u16string>{u"B_TAB", u"A_TAB", u"V1", u"C_V2"}));

  EXPECT_TRUE(db->TableExists(&session, u"v1")) << "names ignore case";
  EXPECT_TRUE(db->TableExists(&session, u"a_tab"));
  EXPECT_FALSE(db->TableExists(&session, u"NONE"));
  EXPECT_FALSE(db->TableExists(&session, u""));
  // ExpectCode returns the error text, which must carry the name as the caller spelled it and not
  // as A_TAB.
  EXPECT_NE(ExpectCode(12623, [&] { db->CreateView(session, u"a_tab", View(u"a_tab", {})); })
                .find("Table 'a_tab' already exists"),
            std::string::npos);
  ExpectCode(12623, [&] { db->CreateView(session, u"V1", View(u"V1", {})); });
  ExpectCode(50266, [&] { db->CreateView(session, u"V3", nullptr); });
  EXPECT_FALSE(db->TableExists(&session, u"V3"));

  const TQLVTableInfoArray info = db->GetTablesInfo(false);
  ASSERT_EQ(info.size(), 4u);
  EXPECT_EQ(info[0].TableName, u"B_TAB");
  EXPECT_EQ(info[0].Comment, u"tab");
  EXPECT_EQ(info[2].TableName, u"V1");
  EXPECT_EQ(info[2].Comment, u"first view");
  EXPECT_EQ(info[2].TableState.LastTableOperation, ltoCreateView);
  EXPECT_EQ(info[2].TableState.TableState, 0u);
  EXPECT_GT(info[2].CreationDate, 0);
  EXPECT_EQ(info[2].TableState.LastModificationDate, info[2].CreationDate);
  const TQLVTableInfoArray sorted = db->GetTablesInfo(true);
  std::vector<std::u16string> names;
  for (const TQLVTableInfo& item : sorted) names.push_back(item.TableName);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A_TAB", u"B_TAB", u"C_V2", u"V1"}));

  std::unique_ptr<TQLVViewDef> copy = db->FindView(session, u"v1");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Name(), u"V1");
  EXPECT_EQ(copy->FComment, u"first view");
  EXPECT_TRUE(copy->FindChildByName(u"A_TAB"));
  EXPECT_EQ(db->FindView(session, u"A_TAB"), nullptr) << "a table is no view";
}

TEST_F(MemoryDatabaseTest, DroppingViewsAndTablesThatViewsRead) {
  TQLVMemoryTableData& base = MakeMemoryTable(*db, u"BASE");
  db->CreateView(session, u"V1", View(u"V1", {u"BASE"}));
  db->CreateView(session, u"V2", View(u"V2", {u"V1"}));
  db->CreateView(session, u"OTHER", View(u"OTHER", {}));

  EXPECT_NE(ExpectCode(12624, [&] { db->DropView(session, u"GONE", false); }).find("GONE"), std::string::npos);
  EXPECT_NE(ExpectCode(12625, [&] { db->DropView(session, u"V1", false); })
                .find("Error - cannot delete view 'V1' as it is referenced by some views. Use CASCADE option to "
                      "delete all of them."),
            std::string::npos);
  EXPECT_TRUE(db->TableExists(&session, u"V1"));

  // A table that a view reads is deleted only with cascade.
  ExpectCode(12626, [&] { base.DeleteTable(&session, false, false); });
  EXPECT_EQ(TablesList(*db), (std::vector<std::u16string>{u"BASE", u"V1", u"V2", u"OTHER"}));
  // Renaming a table to a view's name is refused.
  TTestCursor cursor(&session);
  ExpectCode(11491, [&] { base.RenameTable(&cursor, u"other"); });

  // Cascade runs from a view to the views that read it: V1 takes V2 with it. It does not run the
  // other way, so BASE, which V1 reads, stays.
  db->DropView(session, u"V1", true);
  EXPECT_EQ(TablesList(*db), (std::vector<std::u16string>{u"BASE", u"OTHER"}));

  // A "table" whose name is a view: the view goes and nothing else.
  EXPECT_TRUE(db->CheckDeleteTableOrView(u"other", false));
  // False means that the name is no view and that nothing was removed, so the table itself is
  // still there for the caller to delete.
  EXPECT_FALSE(db->CheckDeleteTableOrView(u"BASE", false));
  EXPECT_EQ(TablesList(*db), (std::vector<std::u16string>{u"BASE"}));
}

TEST_F(MemoryDatabaseTest, TableComments) {
  MakeMemoryTable(*db, u"Stock").SetComment(u"old");
  EXPECT_EQ(db->GetTableComment(u"STOCK"), u"old");
  db->SetTableComment(u"stock", u"new");
  EXPECT_EQ(db->GetTableComment(u"Stock"), u"new");
  EXPECT_EQ(db->GetTableComment(u"NONE"), u"");
  // Setting a comment on an unknown name raises nothing and has no effect: the lookup still gives
  // an empty string and Stock keeps its comment.
  db->SetTableComment(u"NONE", u"x");
  EXPECT_EQ(db->GetTableComment(u"NONE"), u"");
  EXPECT_EQ(db->GetTableComment(u"Stock"), u"new");
}

// Two sessions of one thread once shared an ID (and so their locks): each
// now gets one that no other session of the database has.
TEST_F(MemoryDatabaseTest, SessionIDsAreUniquePerDatabase) {
  TInertSession a(-1), b(-1), c(-1);
  db->ConnectSession(a);
  db->ConnectSession(b);
  EXPECT_NE(a.SessionID(), b.SessionID());
  EXPECT_GE(a.SessionID(), 1);
  EXPECT_GE(b.SessionID(), 1);
  db->DisconnectSession(a);
  db->ConnectSession(c);
  EXPECT_NE(c.SessionID(), b.SessionID());

  // Sessions connecting at once on several threads.
  TQLVMemoryDatabaseData shared(nullptr);
  std::vector<std::unique_ptr<TInertSession>> sessions;
  for (int i = 0; i < 16; ++i) sessions.push_back(std::make_unique<TInertSession>(-1));
  std::vector<std::thread> threads;
  // Thread t takes every fourth session from t on, so thread 1 connects 1, 5, 9 and 13. No session
  // is touched by two threads; what they contend for is the database and the way it assigns IDs.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 16; i += 4) shared.ConnectSession(*sessions[static_cast<size_t>(i)]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int32_t> ids;
  for (const auto& s : sessions) ids.insert(s->SessionID());
  EXPECT_EQ(ids.size(), sessions.size());
  for (const auto& s : sessions) shared.DisconnectSession(*s);
  db->DisconnectSession(b);
  db->DisconnectSession(c);
}

// ---- The database stream ----

class MemoryDatabaseStreamTest : public MemoryDatabaseTest {
 protected:
  std::vector<uint8_t> SaveDb(TQLVMemoryDatabaseData& from, TQLVCompressionAlgorithm algorithm = acaNone) {
    TQLVMemoryStream stream;
    from.SaveDatabaseToStream(session, stream, algorithm, 6, 4096);
    return StreamBytes(stream);
  }
  void LoadDb(TQLVMemoryDatabaseData& into, const std::vector<uint8_t>& bytes) {
    TQLVMemoryStream stream;
    FillStream(stream, bytes);
    into.LoadDatabaseFromStream(session, stream);
  }
};

TEST_F(MemoryDatabaseStreamTest, EmptyDatabaseIsACountAndTheCatalog) {
  catalog->FValue = 42;
  const std::vector<uint8_t> bytes = SaveDb(*db);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0, 'S', 'F', 'M', '!', 42, 0, 0, 0}));
  auto otherCatalog = std::make_unique<TCatalogStandIn>();
  TCatalogStandIn* loadedCatalog = otherCatalog.get();
  TQLVMemoryDatabaseData other(std::move(otherCatalog));
  LoadDb(other, bytes);
  EXPECT_EQ(other.TableDataCount(), 0);
  EXPECT_EQ(loadedCatalog->FValue, 42);
}

// Tables travel with their records, slots and BLOB values; views do not
// (the loader reads table streams only), and the catalog follows the tables.
TEST_F(MemoryDatabaseStreamTest, TablesTravelViewsStayBehind) {
  const int64_t blocksBefore = TQLVBLOBBlocks::Instance().LiveCount();
  {
    TQLVMemoryTableData& a = MakeMemoryTable(*db, u"A", true);
    const std::string doc = "doc bytes";
    AddRow(a, 1, "one", &doc);
    AddRow(a, 2, "two");
    AddRow(a, 3, "three", &doc);
    // Deleting slot 1 removes row 2, the one without a BLOB. Rows 1 and 3 stay in slots 0 and 2,
    // so two blocks remain live and the hole lies between two records, where a loader that packed
    // the rows would lose it.
    TQLVRecordID hole{1, 0};
    ASSERT_TRUE(a.MemoryRecordManager()->DeleteRecord(hole, 1));
    TQLVMemoryTableData& b = MakeMemoryTable(*db, u"B");
    b.SetComment(u"bee");
    MakeMemoryTable(*db, u"EMPTY");
    db->CreateView(session, u"VA", View(u"VA", {u"A"}));
    catalog->FValue = 7;

    // The table count at the front and the catalog marker at the end are read raw under both
    // algorithms, so compression must stay inside the tables' part of the stream.
    for (TQLVCompressionAlgorithm algorithm : {acaNone, acaBZIP}) {
      SCOPED_TRACE(static_cast<int>(algorithm));
      const std::vector<uint8_t> bytes = SaveDb(*db, algorithm);
      EXPECT_EQ(DecodeFixed<int32_t>(bytes.data()), 3) << "tables only";
      EXPECT_EQ(std::string(bytes.end() - 8, bytes.end() - 4), "SFM!");

      auto otherCatalog = std::make_unique<TCatalogStandIn>();
      TCatalogStandIn* loadedCatalog = otherCatalog.get();
      TQLVMemoryDatabaseData other(std::move(otherCatalog));
      LoadDb(other, bytes);
      EXPECT_EQ(TablesList(other), (std::vector<std::u16string>{u"A", u"B", u"EMPTY"}));
      EXPECT_EQ(loadedCatalog->FValue, 7);
      TQLVTableData* loadedA = nullptr;
      TQLVTableData* loadedB = nullptr;
      TTestCursor finder(&session);
      finder.SetTableName(u"A");
      loadedA = other.FindTableData(finder);
      finder.SetTableName(u"B");
      loadedB = other.FindTableData(finder);
      ASSERT_NE(loadedA, nullptr);
      ASSERT_NE(loadedB, nullptr);
      auto& memA = static_cast<TQLVMemoryTableData&>(*loadedA);
      EXPECT_EQ(RowIDs(memA), (std::vector<int32_t>{1, 3}));
      // RowIDs would look the same for packed rows. First slot 0 and last slot 2 with two rows
      // show that the hole at slot 1 came along.
      EXPECT_EQ(memA.MemoryRecordManager()->FirstRecordID(), 0);
      EXPECT_EQ(memA.MemoryRecordManager()->LastRecordID(), 2);
      const TQLVFieldDef& docField = *memA.FieldDefs()->GetDef(3);
      // A block has 12 bytes ahead of the value: a 32-bit integer at offset 0 and a 64-bit one at
      // offset 4. With the nine bytes of doc, the whole block is 21 bytes.
      std::string expected(12, '\0');
      EncodeFixed<int32_t>(reinterpret_cast<uint8_t*>(expected.data()), 1);
      EncodeFixed<int64_t>(reinterpret_cast<uint8_t*>(expected.data()) + 4, 7);
      EXPECT_EQ(BLOBBlockBytes(memA.MemoryRecordManager()->SlotBuffer(2), docField), expected + doc);
      EXPECT_EQ(loadedB->Comment(), u"bee");
      EXPECT_EQ(SaveDb(other, algorithm), bytes) << "a loaded database saves the bytes it came from";
    }
    EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), blocksBefore + 2) << "loaded copies freed with their database";
  }
  db.reset();
  EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), blocksBefore) << "the database frees its tables' blocks";
}

// Loading replaces a table of the same name (and a view of that name); a
// stream that ends after its tables leaves the catalog alone.
TEST_F(MemoryDatabaseStreamTest, LoadReplacesTablesAndKeepsCatalogWithoutOne) {
  TQLVMemoryTableData& t = MakeMemoryTable(*db, u"T");
  AddRow(t, 5, "five");
  MakeMemoryTable(*db, u"U");
  std::vector<uint8_t> bytes = SaveDb(*db);
  // The tail is the four-byte marker plus the four-byte value. The stream then ends right after
  // table U, which is a valid end rather than damage.
  bytes.resize(bytes.size() - 8);  // no catalog

  auto otherCatalog = std::make_unique<TCatalogStandIn>();
  TCatalogStandIn* kept = otherCatalog.get();
  kept->FValue = 99;
  TQLVMemoryDatabaseData other(std::move(otherCatalog));
  TQLVMemoryTableData& old = MakeMemoryTable(other, u"t");
  AddRow(old, 1, "old");
  AddRow(old, 2, "old");
  MakeMemoryTable(other, u"KEEP");
  // The stream's U is a table, so the load has to remove a view to make room for it. KEEP, which
  // the view reads, is not in the stream and must survive.
  other.CreateView(session, u"U", View(u"U", {u"KEEP"}));
  LoadDb(other, bytes);
  EXPECT_EQ(kept->FLoads, 0);
  EXPECT_EQ(kept->FValue, 99);
  // Replaced means removed and added anew: T comes after KEEP although t was made first, and it
  // carries the stream's spelling.
  EXPECT_EQ(TablesList(other), (std::vector<std::u16string>{u"KEEP", u"T", u"U"}));
  TTestCursor finder(&session);
  finder.SetTableName(u"T");
  EXPECT_EQ(RowIDs(static_cast<TQLVMemoryTableData&>(*other.FindTableData(finder))), (std::vector<int32_t>{5}));
}

// A short or damaged stream raises; the tables loaded before the failure
// stay, the one that failed leaves nothing behind.
TEST_F(MemoryDatabaseStreamTest, DamagedStreamsRaise) {
  TQLVMemoryTableData& t = MakeMemoryTable(*db, u"T1", true);
  const std::string doc = "payload";
  AddRow(t, 1, "a", &doc);
  MakeMemoryTable(*db, u"T2");
  const std::vector<uint8_t> bytes = SaveDb(*db);
  const int64_t blocksBefore = TQLVBLOBBlocks::Instance().LiveCount();

  // Claims three tables while the stream holds two. The catalog is cut off so that the third read
  // meets the end of the stream instead of taking catalog bytes for a table.
  std::vector<uint8_t> moreTables = bytes;
  EncodeFixed<int32_t>(moreTables.data(), 3);
  moreTables.resize(bytes.size() - 8);
  // The tables member lists what must remain after the error. The first two streams are shorter
  // than the four-byte count, and four 0xFF bytes read as -1, so these three leave no table. The
  // last one fails at its third table and keeps the two loaded before.
  const struct {
    const char* what;
    std::vector<uint8_t> stream;
    int32_t code;
    std::vector<std::u16string> tables;
  } cases[] = {
      {"empty", {}, 11760, {}},
      {"three bytes", {1, 0, 0}, 11760, {}},
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}, 50265, {}},
      {"count beyond the tables", moreTables, 10160, {u"T1", u"T2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TQLVMemoryDatabaseData other(nullptr);
    EXPECT_EQ(CodeOf([&] { LoadDb(other, c.stream); }), c.code);
    EXPECT_EQ(TablesList(other), c.tables);
  }
  EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), blocksBefore);

  // Every cut inside the tables fails with a code and keeps no half table.
  for (size_t cut = 4; cut + 8 < bytes.size(); cut += 3) {
    SCOPED_TRACE(cut);
    {
      TQLVMemoryDatabaseData other(nullptr);
      // The cut starts at 4, so the count of 2 is intact and the failure comes from reading a
      // table. It stops short of size minus 8, where both tables would be complete and the load
      // would succeed. Steps of 3 try every third length, not each one.
      const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_NE(CodeOf([&] { LoadDb(other, part); }), 0);
      for (const std::u16string& name : TablesList(other)) {
        TTestCursor finder(&session);
        finder.SetTableName(name);
        EXPECT_GT(other.FindTableData(finder)->FieldDefs()->Count(), 0) << "a half table stayed";
      }
    }
    // Read after the inner block, so the tables that did load are already freed with their
    // database; anything above the baseline would belong to the table that failed.
    EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), blocksBefore) << "blocks of a failed load released";
  }
}

// ---- Through local cursors ----

// A table made, filled (with BLOB values and a B-tree key) and thinned
// through a cursor travels in a database stream: the loaded table reads the
// same rows and values and its key still refuses a duplicate.
TEST_F(MemoryDatabaseStreamTest, CursorMadeTablesSurviveTheStream) {
  constexpr int32_t kNote = 3;
  const int64_t blocksBefore = TQLVBLOBBlocks::Instance().LiveCount();
  db->ConnectSession(session);
  // Each id gives its own text, since the length is 10 plus id: id 0 is ten times a, id 28 is 38
  // times c. A value attached to the wrong row is thus noticed.
  auto note = [](int32_t id) { return std::string(static_cast<size_t>(10 + id), static_cast<char>('a' + id % 26)); };
  {
    cursortest::TBoundCursor cursor(&session, db.get());
    cursor.SetInMemory(true);
    cursor.SetTableName(u"DOCS");
    TQLVFieldDefs fields;
    AddTableFields(fields);
    AddField(fields, u"NOTE", aftMemo)->FBLOBBlockSize = 64;
    TQLVIndexDefs indexes;
    AddIndex(indexes, u"PK", {u"ID"}, true);
    TQLVConstraintDefs constraints;
    auto* key = constraints.AddPK();
    key->SetName(u"PK");
    key->FIndexName = u"PK";
    key->Columns.push_back({u"ID", 0});
    cursor.CreateTable(&fields, &indexes, &constraints);
    cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    ASSERT_TRUE(cursor.IsOpen());
    TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
    cursor.SetCurrentRecordBuffer(buffer.Data());
    for (int32_t id = 0; id < 40; ++id) {
      // Resets the shared buffer for each row. Without it an odd id would start from what the
      // preceding even id left there, including its NOTE.
      cursor.InternalInitRecord(buffer.Data(), true);
      const int32_t qty = id * 3;
      SetRecordFieldData(kID, *cursor.FieldDefs(), &id, buffer.Data());
      SetRecordFieldData(kQty, *cursor.FieldDefs(), &qty, buffer.Data());
      if (id % 2 == 0) {
        TStream* writer = cursor.InternalCreateBlobStream(true, kNote, bomWrite);
        const std::string text = note(id);
        writer->Write(text.data(), static_cast<int32_t>(text.size()));
        cursor.InternalCloseBLOB(kNote);
      }
      cursor.InternalPost(true);
      ASSERT_EQ(cursor.ErrorCode(), 0) << id;
    }
    cursor.InternalFirst();
    while (cursor.GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      GetRecordFieldData(kID, *cursor.FieldDefs(), &id, buffer.Data());
      // Removes 0, 7, 14, 21, 28 and 35, six rows of which three carry a NOTE. Deleting goes on
      // while the scan runs, so the next grmNext has to continue from a row that is gone.
      if (id % 7 == 0) {
        cursor.InternalDelete();
        ASSERT_EQ(cursor.ErrorCode(), 0) << id;
      }
    }
    // Detach the buffer before freeing it; the cursor would otherwise keep a pointer to freed
    // memory.
    cursor.SetCurrentRecordBuffer(nullptr);
    cursor.FreeRecordBuffer(buffer);
    cursor.CloseTable();
  }
  const std::vector<uint8_t> bytes = SaveDb(*db, acaZLIB);

  {
    TQLVMemoryDatabaseData other(nullptr);
    other.ConnectSession(session);
    LoadDb(other, bytes);
    cursortest::TBoundCursor cursor(&session, &other);
    cursor.SetInMemory(true);
    cursor.SetTableName(u"DOCS");
    cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    ASSERT_TRUE(cursor.IsOpen());
    EXPECT_EQ(cursor.GetRecordCount(), 40 - 6);
    TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
    cursor.SetCurrentRecordBuffer(buffer.Data());
    std::vector<int32_t> ids;
    cursor.InternalFirst();
    while (cursor.GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      GetRecordFieldData(kID, *cursor.FieldDefs(), &id, buffer.Data());
      ids.push_back(id);
      SCOPED_TRACE(id);
      EXPECT_EQ(IsRecordFieldNull(buffer.Data(), kNote), id % 2 != 0);
      if (id % 2 == 0) {
        TStream* reader = cursor.InternalCreateBlobStream(false, kNote, bomRead);
        ASSERT_NE(reader, nullptr);
        std::string text(static_cast<size_t>(reader->Size()), '\0');
        reader->SetPosition(0);
        reader->Read(text.data(), static_cast<int32_t>(text.size()));
        EXPECT_EQ(text, note(id));
        cursor.InternalCloseBLOB(kNote);
      }
    }
    std::vector<int32_t> expected;
    for (int32_t id = 0; id < 40; ++id) {
      if (id % 7 != 0) expected.push_back(id);
    }
    EXPECT_EQ(ids, expected);
    // The key came along with its pages.
    cursor.InternalInitRecord(buffer.Data(), true);
    // Id 1 was not thinned out, so its key must be found in the loaded index. The post reports the
    // refusal through ErrorCode instead of raising.
    const int32_t taken = 1;
    SetRecordFieldData(kID, *cursor.FieldDefs(), &taken, buffer.Data());
    cursor.InternalPost(true);
    EXPECT_EQ(cursor.ErrorCode(), -8) << "the key check refused it";
    // Id 7 existed and was deleted before the save. Its acceptance shows that the delete took the
    // key out of the index as well, and that the cursor can post again after a refusal.
    const int32_t fresh = 7;
    SetRecordFieldData(kID, *cursor.FieldDefs(), &fresh, buffer.Data());
    cursor.InternalPost(true);
    EXPECT_EQ(cursor.ErrorCode(), 0);
    cursor.SetCurrentRecordBuffer(nullptr);
    cursor.FreeRecordBuffer(buffer);
    cursor.CloseTable();
    other.DisconnectSession(session);
  }
  db->DisconnectSession(session);
  db.reset();
  EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), blocksBefore) << "every value released with its database";
}

}  // namespace
}  // namespace qlv::tabletest
