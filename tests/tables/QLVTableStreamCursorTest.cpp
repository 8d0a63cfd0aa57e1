// Table streams through the cursor: a stream loaded over a table replaces
// it only once it has loaded, and saving finds only tables the database
// holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVTemporaryDatabaseData.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/SchemaTestSupport.h"
#include "tests/tables/LocalCursorTestSupport.h"
#include "tests/tables/MaintenanceTestSupport.h"
#include "tests/tables/TableCoreTestSupport.h"

namespace qlv {
namespace {

using mainttest::CursorOn;
using mainttest::Insert;
using mainttest::MakeTable;
using mainttest::MemorySession;
using mainttest::Rows;
using mainttest::SetBLOB;
using mainttest::SetInt;
using mainttest::SetText;
using mainttest::TableNames;
using schematest::AddField;
using test::CodeOf;
using test::ExpectCode;

// Each test starts on its own memory database, and the helpers work on T through cursors of their
// own. A test usually builds T, saves it with SaveT, changes the table and then loads the stream.
// What RowsOfT reads back afterwards tells whether the table was replaced or kept.
class TableStreamCursorTest : public ::testing::Test {
 protected:
  // T(ID, NAME, DOC) with rows 1 "one" "first", 2 "two".
  void MakeT() {
    TQLVFieldDefs fields;
    AddField(fields, u"ID", aftInteger);
    AddField(fields, u"NAME", aftWideString, 20);
    AddField(fields, u"DOC", aftBlob)->FBLOBBlockSize = 1024;
    auto cursor = MakeTable(*FSession, u"T", fields);
    Insert(*cursor, [](TQLVCursor& c) {
      SetInt(c, 0, 1);
      SetText(c, 1, u"one");
      SetBLOB(c, 2, "first");
    });
    // Row 2 leaves DOC unset, so T holds both a null and a filled BLOB when it is saved.
    Insert(*cursor, [](TQLVCursor& c) {
      SetInt(c, 0, 2);
      SetText(c, 1, u"two");
    });
  }
  std::vector<std::string> RowsOfT() {
    auto cursor = CursorOn(*FSession, u"T");
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    std::vector<std::string> rows = Rows(*cursor);
    // Cuts off the last column, the BLOB text, at the last bar: "1|one|first" becomes "1|one". A
    // null column prints as "-", so a row holding just an ID reads "3|-".
    for (std::string& row : rows) row = row.substr(0, row.rfind('|'));
    return rows;
  }
  void SaveT(TQLVMemoryStream& stream) {
    auto saver = CursorOn(*FSession, u"T");
    // The stream gets algorithm 1 (zlib) with mode 6. The first flag is false, so T must not be
    // open in a cursor at this point, or the save is refused with 10153.
    saver->SaveTableToStream(stream, 1, 6, 4096, false, false);
    // Saving leaves the position behind the written bytes, while loading reads from the current
    // position.
    stream.SetPosition(0);
  }
  void AddRowThree() {
    auto cursor = CursorOn(*FSession, u"T");
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    Insert(*cursor, [](TQLVCursor& c) { SetInt(c, 0, 3); });
  }

  // Declared before the session because the session is made from its name. Members are destroyed
  // in reverse order, so the session also goes before the database scope ends.
  mainttest::TMemoryDatabaseScope FDatabase{mainttest::TestDatabaseName()};
  std::unique_ptr<TQLVLocalSession> FSession = MemorySession(FDatabase.Name());
};

TEST_F(TableStreamCursorTest, LoadingOverATableOfTheSameNameReplacesIt) {
  MakeT();
  TQLVMemoryStream stream;
  SaveT(stream);
  // Row 3 exists in the table but not in the stream. Its absence after the load shows that the
  // table was replaced, not merged.
  AddRowThree();
  ASSERT_EQ(RowsOfT().size(), 3u);

  // The cursor's own name does not matter: the stream names the table.
  auto loader = CursorOn(*FSession, u"ANYTHING");
  loader->LoadTableFromStream(stream);
  EXPECT_EQ(loader->TableName(), u"T");
  EXPECT_FALSE(loader->IsOpen());
  EXPECT_FALSE(loader->CreateTableStarted());
  EXPECT_EQ(RowsOfT(), (std::vector<std::string>{"1|one", "2|two"}));
  // A single T is left: the load adds no second table under a working name or under the cursor's
  // old name.
  EXPECT_EQ(TableNames(*FSession), std::vector<std::u16string>{u"T"});

  // The BLOB value came along.
  auto reader = CursorOn(*FSession, u"T");
  reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(Rows(*reader).front(), "1|one|first");
}

TEST_F(TableStreamCursorTest, AStreamThatFailsToLoadLeavesTheTableAsItWas) {
  MakeT();
  TQLVMemoryStream saved;
  SaveT(saved);
  const std::vector<uint8_t> bytes = test::StreamBytes(saved);
  // Added after the save so that the live table differs from the stream. If a failed load did
  // replace T, "3|-" would be missing below.
  AddRowThree();
  // Cut inside the header, inside the identity, and inside the data part.
  for (size_t keep : {size_t{20}, size_t{60}, bytes.size() - 7}) {
    SCOPED_TRACE(keep);
    TQLVMemoryStream cut;
    WriteStreamBuffer(bytes.data(), static_cast<int32_t>(keep), cut, 1);
    cut.SetPosition(0);
    auto loader = CursorOn(*FSession, u"T");
    // CodeOf gives 0 when nothing is raised. The test asks for some error and leaves open which
    // one.
    EXPECT_NE(CodeOf([&] { loader->LoadTableFromStream(cut); }), 0);
    EXPECT_FALSE(loader->CreateTableStarted());
    EXPECT_EQ(RowsOfT(), (std::vector<std::string>{"1|one", "2|two", "3|-"}));
    EXPECT_EQ(TableNames(*FSession), std::vector<std::u16string>{u"T"}) << "no half-loaded table stays";
  }
}

TEST_F(TableStreamCursorTest, SavingNeedsASessionItsDatabaseAndTheTable) {
  TQLVMemoryStream stream;
  TQLVLocalCursor orphan;
  orphan.SetTableName(u"T");
  EXPECT_EQ(ExpectCode(11762, [&] { orphan.SaveTableToStream(stream, 0, 1, 4096, false, false); }),
            "Nil pointer occured - Native error: 11762");

  // This session names a database that does not exist, so the lookup fails one step later than for
  // the cursor without a session. The message lists the session's settings.
  TQLVLocalSession detached;
  detached.SetInMemory(true);
  detached.SetDatabaseName("NOWHERE");
  orphan.SetSession(&detached);
  EXPECT_EQ(ExpectCode(11761, [&] { orphan.SaveTableToStream(stream, 0, 1, 4096, false, false); }),
            "DatabaseData not found. DatabaseName = NOWHERE, DatabaseFileName = , DatabaseFileNameUnicode = , "
            "InMemory = True, Temporary = False - Native error: 11761");

  auto missing = CursorOn(*FSession, u"NOSUCH");
  EXPECT_EQ(ExpectCode(10154, [&] { missing->SaveTableToStream(stream, 0, 1, 4096, false, false); }),
            "Table not found, table name = NOSUCH - Native error: 10154");
  // The same stream went through all three refused saves, so its zero size shows that each check
  // comes before the first byte is written.
  EXPECT_EQ(stream.Size(), 0);
}

TEST_F(TableStreamCursorTest, SavingAnOpenTableClosesTheCursorUnlessAskedNotTo) {
  MakeT();
  auto cursor = CursorOn(*FSession, u"T");
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TQLVMemoryStream kept;
  // The first flag permits saving a table that is open, and the second keeps the cursor open
  // afterwards. The next save can therefore use the same cursor without reopening it.
  cursor->SaveTableToStream(kept, 0, 1, 4096, true, true);
  EXPECT_TRUE(cursor->IsOpen());
  TQLVMemoryStream closed;
  cursor->SaveTableToStream(closed, 0, 1, 4096, true, false);
  EXPECT_FALSE(cursor->IsOpen());
  // Closing the cursor affects just the cursor: both saves must produce identical streams.
  EXPECT_EQ(test::StreamBytes(kept), test::StreamBytes(closed));
  // An open table without the skip is refused by the table object.
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TQLVMemoryStream refused;
  EXPECT_EQ(CodeOf([&] { cursor->SaveTableToStream(refused, 0, 1, 4096, false, false); }), 10153);
}

// A temporary table's stream loads under a new unique name, which the
// cursor takes; the table the stream came from stays.
TEST(TemporaryTableStreamCursor, LoadsUnderTheNewNameItTakes) {
  TQLVTemporaryDatabaseData db{int64_t{32000}};
  test::TInertSession session{7};
  session.SetTemporary(true);
  db.ConnectSession(session);
  {
    // The cursors live in this inner block so that they are destroyed before the session is
    // disconnected from the database.
    test::TTestCursor maker(&session);
    maker.SetTableName(u"T");
    TQLVTableData& table = *db.CreateTableData(maker);
    TQLVFieldDefs fields;
    tabletest::AddTableFields(fields);
    // The table object is driven directly here, so the test sets the create flag itself and clears
    // it once the table is created and open.
    maker.SetCreateTableStarted(true);
    table.CreateTable(&maker, &fields, nullptr, nullptr);
    table.OpenTable(&maker);
    maker.SetCreateTableStarted(false);

    cursortest::TBoundCursor saver(&session, &db);
    saver.SetTemporary(true);
    saver.SetTableName(table.TableName());
    TQLVMemoryStream stream;
    // The maker cursor still has the table open, so the save needs the flag that permits this.
    saver.SaveTableToStream(stream, 0, 1, 4096, true, true);
    stream.SetPosition(0);

    cursortest::TBoundCursor loader(&session, &db);
    loader.SetTemporary(true);
    loader.SetTableName(u"SCRATCH");
    loader.LoadTableFromStream(stream);
    // With start position 0, rfind can match just at the beginning, which makes this a prefix
    // test. SCRATCH has been given up for the generated name.
    EXPECT_EQ(loader.TableName().rfind(u"TEMPORARY_TABLE_", 0), 0u) << WideToUtf8(loader.TableName());
    EXPECT_NE(loader.TableName(), table.TableName());
    TQLVTableData* loaded = db.FindTableData(loader);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->FieldDefs()->Count(), 3);
    // The saver still carries the old name and must find the original object, so the load has
    // added a table beside it.
    EXPECT_EQ(db.FindTableData(saver), &table);
    table.CloseTable(&maker);
    loader.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    loader.CloseTable();
  }
  db.DisconnectSession(session);
}

class DiskTableStreamCursorTest : public test::TDiskTestFolder {};

TEST_F(DiskTableStreamCursorTest, DiskTablesAreNeitherSavedNorReplaced) {
  auto session = mainttest::FileSession(PathOf("streams.qdb"), true);
  TQLVFieldDefs fields;
  AddField(fields, u"ID", aftInteger);
  auto cursor = MakeTable(*session, u"D", fields);
  Insert(*cursor, [](TQLVCursor& c) { SetInt(c, 0, 5); });
  // Closed so that the first save below meets a table that no cursor has open. The second one
  // repeats the attempt with the table open and must give the same code.
  cursor->CloseTable();

  TQLVMemoryStream stream;
  auto saver = CursorOn(*session, u"D");
  // Not "not found": the table is there, it only has no stream.
  EXPECT_EQ(CodeOf([&] { saver->SaveTableToStream(stream, 0, 1, 4096, false, false); }), 11669)
      << "no cursor has the table open";
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(CodeOf([&] { saver->SaveTableToStream(stream, 0, 1, 4096, false, false); }), 11669);

  // A memory table's stream named D: the disk table refuses it and stays.
  {
    mainttest::TMemoryDatabaseScope scope(mainttest::TestDatabaseName());
    auto memory = MemorySession(scope.Name());
    // The memory table D has a field X instead of ID, so a replaced disk table would show in the
    // rows read at the end.
    TQLVFieldDefs memoryFields;
    AddField(memoryFields, u"X", aftInteger);
    MakeTable(*memory, u"D", memoryFields)->CloseTable();
    CursorOn(*memory, u"D")->SaveTableToStream(stream, 0, 1, 4096, false, false);
  }
  // With D closed, the refusal below cannot come from an open cursor.
  cursor->CloseTable();
  stream.SetPosition(0);
  auto loader = CursorOn(*session, u"D");
  EXPECT_EQ(CodeOf([&] { loader->LoadTableFromStream(stream); }), 11668);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(Rows(*cursor), std::vector<std::string>{"5"});
  cursor->CloseTable();
  EXPECT_EQ(TableNames(*session), std::vector<std::u16string>{u"D"});
}

}  // namespace
}  // namespace qlv
