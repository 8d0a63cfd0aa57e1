// The table component's whole-table moves: table streams of one or several
// tables, files saved beside their old selves, import from any dataset,
// export into another dataset and the table's SQL script.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "components/TableTestSupport.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVFileSwap.h"
#include "engine/components/QLVTableSupport.h"
#include "engine/containers/QLVWideStringList.h"
#include "support/DiskDatabaseFiles.h"
#include "support/ErrorCodes.h"
#include "support/FaultFileSystem.h"
#include "support/VectorDataSet.h"

namespace qlv {
namespace {

using componenttest::TDataStore;
using test::TVectorStream;

// Moves whole tables out of and into databases, by stream, file, import, export and SQL script,
// and checks what remains when a move fails. A stream of several tables is a four-byte count
// followed by the tables; a stream of a single table has no count. Round trips of content run on
// the memory store alone, while the parameterised tests take each store and expect the disk ones
// to refuse streams. Most tests save, then delete or change the original, then load, so that the
// rows read back can only come from the stream or file. The file swap under a save is tested by
// itself at the end.
class QLVTableStreamsTest : public componenttest::TTableTest, public ::testing::WithParamInterface<TDataStore> {
 protected:
  // A stream of the table t with the rows 1 and 2, from an in-memory
  // database of its own; FDatabase is left unset.
  std::vector<uint8_t> StreamOfTwoRows() {
    auto* source = new TQLVDatabase(FForm.get());
    source->SetName("sourceDb");
    source->SetDatabaseName("source");
    source->SetInMemory(true);
    source->Open();
    // CreateTable and Fill work on FDatabase, so it points to the source database for as long as
    // they are needed.
    FDatabase = source;
    CreateTable();
    Fill(2);
    TQLVTable& table = MakeTable(u"t", "Source");
    // Set by hand because this database has a name of its own, "source".
    table.SetDatabaseName("source");
    std::vector<uint8_t> bytes;
    TVectorStream out(bytes, true);
    table.SaveTableToStream(out, caNone, 1, 102400);
    // Lets the caller go on with MakeDatabase for the store under test; the bytes are returned by
    // value and need nothing from the source.
    FDatabase = nullptr;
    return bytes;
  }
};

// Table streams are the in-memory engine's: a disk table has none.
class QLVMemoryTableStreamsTest : public componenttest::TTableTest {
 protected:
  // The names of the test folder's files.
  std::vector<std::string> FolderFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PathOf("")))
      names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so two listings can be compared only after
    // sorting.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(QLVMemoryTableStreamsTest, AnEmptyListWritesOnlyTheCountZero) {
  MakeDatabase(TDataStore::Memory);
  CreateTable();
  Fill(2);
  TQLVTable& table = MakeTable();
  TQLVWideStringList none;
  std::vector<uint8_t> bytes;
  // The flag is true for a stream to write and false for one to read; what is written lands in
  // `bytes`.
  TVectorStream out(bytes, true);
  table.SaveTablesToStream(&none, out, caNone, 1, 102400);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(table.DBFlags(), 0);

  TVectorStream in(bytes, false);
  // A count of zero loads nothing and must not be taken as an order to empty the database: t
  // stays.
  FDatabase->LoadAllTablesFromStream(in);
  std::vector<std::u16string> names;
  table.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"t"}));
  // A null list is an error, unlike the empty list above.
  EXPECT_EQ(test::ExpectCode(11609, [&] { FDatabase->SaveTablesToStream(nullptr, out, caNone, 1, 102400); }),
            "Nil pointer occured - Native error: 11609");
}

TEST_F(QLVMemoryTableStreamsTest, SavedTablesLoadIntoAnotherDatabaseUnderTheirNames) {
  MakeDatabase(TDataStore::Memory);
  CreateTable(u"t");
  CreateTable(u"u");
  Fill(3, u"t");
  Fill(5, u"u");
  TQLVTable& table = MakeTable();
  TQLVWideStringList list;
  // Listed in the opposite order to their creation; each table carries its own name, so the order
  // does not matter for finding them again.
  list.Add(u"u");
  list.Add(u"t");
  std::vector<uint8_t> bytes;
  TVectorStream out(bytes, true);
  table.SaveTablesToStream(&list, out, caZLIB, 1, 4096);
  ASSERT_GE(bytes.size(), 4u);
  // The count comes lowest byte first, so its first byte is 2 for two tables.
  EXPECT_EQ(bytes[0], 2);

  // A second database, in memory, empty.
  auto* other = new TQLVDatabase(FForm.get());
  other->SetName("other");
  other->SetDatabaseName("other");
  other->SetInMemory(true);
  TVectorStream in(bytes, false);
  // The test does not open `other` itself before this load.
  other->LoadAllTablesFromStream(in);
  TQLVTable& loaded = MakeTable(u"u", "T2");
  loaded.SetInMemory(true);
  loaded.SetDatabaseName("other");
  loaded.Open();
  // u has five rows and t three, so tables loaded under each other's names would be noticed.
  EXPECT_EQ(loaded.RecordCount(), 5);
  loaded.Close();
  loaded.SetTableName(u"t");
  loaded.Open();
  EXPECT_EQ(ShownIDs(loaded), (std::vector<int32_t>{1, 2, 3}));
  loaded.Close();
}

// A stream that fails in its second table replaces no table, the first
// included.
TEST_F(QLVMemoryTableStreamsTest, AStreamDamagedLateReplacesNoTable) {
  MakeDatabase(TDataStore::Memory);
  CreateTable(u"t");
  CreateTable(u"u");
  Fill(3, u"t");
  Fill(5, u"u");
  TQLVTable& table = MakeTable();
  std::vector<uint8_t> bytes, first;
  TQLVWideStringList list;
  list.Add(u"t");
  {
    // This stream holds t alone. Its length, the count included, serves as the offset in the
    // longer stream where t ends and u begins.
    TVectorStream out(first, true);
    table.SaveTablesToStream(&list, out, caZLIB, 1, 4096);
  }
  list.Add(u"u");
  {
    TVectorStream out(bytes, true);
    table.SaveTablesToStream(&list, out, caZLIB, 1, 4096);
  }
  // Makes sure that u takes more than 16 bytes, so the earliest cut, 8 bytes past its start, falls
  // inside it.
  ASSERT_GT(bytes.size(), first.size() + 16);
  // t now differs from the t in the stream, the table loaded first.
  DeleteRows([](int32_t id) { return id > 1; });
  TQLVTable& check = MakeTable(u"t", "Check");
  const size_t second = first.size();
  // Cuts shortly after u begins, halfway through it and one byte before its end; t is complete in
  // all three.
  for (size_t cut : {second + 8, (second + bytes.size()) / 2, bytes.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
    std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    TVectorStream in(damaged, false);
    EXPECT_NE(test::CodeOf([&] { table.LoadAllTablesFromStream(in); }), 0);
    check.Open();
    // A load that replaced t as soon as it was read would show 1, 2, 3 here.
    EXPECT_EQ(ShownIDs(check), (std::vector<int32_t>{1}));
    check.Close();
  }
  TVectorStream in(bytes, false);
  // The uncut stream does load over the same t, so the refusals above came from the cuts.
  table.LoadAllTablesFromStream(in);
  check.Open();
  EXPECT_EQ(ShownIDs(check), (std::vector<int32_t>{1, 2, 3}));
  check.Close();
}

TEST_F(QLVMemoryTableStreamsTest, LoadingATableTakesTheNameInTheStream) {
  MakeDatabase(TDataStore::Memory);
  CreateTable(u"orig");
  Fill(4, u"orig");
  TQLVTable& table = MakeTable(u"orig");
  std::vector<uint8_t> bytes;
  TVectorStream out(bytes, true);
  table.SaveTableToStream(out, caNone, 1, 102400);
  // Gone from the database, so the rows read below can only come from the stream.
  table.DeleteTable(false);

  TQLVTable& loader = MakeTable(u"", "T2");
  TVectorStream in(bytes, false);
  loader.LoadTableFromStream(in);
  // The component takes the name over, so it can be opened without setting one.
  EXPECT_EQ(loader.TableName(), u"orig");
  EXPECT_EQ(loader.DBFlags(), 0);
  loader.Open();
  EXPECT_EQ(ShownIDs(loader), (std::vector<int32_t>{1, 2, 3, 4}));
  loader.Close();

  // Cut short: the load raises and the table loaded before stays.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
  TVectorStream shortIn(cut, false);
  EXPECT_THROW(loader.LoadTableFromStream(shortIn), EQLVException);
  // Set again, so the check does not depend on the name a failed load leaves in the component.
  loader.SetTableName(u"orig");
  loader.Open();
  EXPECT_EQ(loader.RecordCount(), 4);
}

TEST_F(QLVMemoryTableStreamsTest, AFileIsReplacedOnlyByACompleteSave) {
  MakeDatabase(TDataStore::Memory);
  CreateTable();
  Fill(3);
  TQLVTable& table = MakeTable();
  const std::string file = PathOf("t.tbl");
  // An older file stands in the way, so the save has to replace one and not just create it.
  test::WriteFileBytes(file, "older content");
  table.SaveTableToFile(file, caNone, 1, 102400);
  const std::string saved = test::ReadFileBytes(file);
  EXPECT_NE(saved, "older content");

  // A table that is not there: the save fails and the file stays whole.
  TQLVTable& missing = MakeTable(u"missing", "T2");
  EXPECT_THROW(missing.SaveTableToFile(file, caNone, 1, 102400), EQLVException);
  // Compared byte for byte with the last good save: the failed one must not even have shortened
  // it.
  EXPECT_EQ(test::ReadFileBytes(file), saved);
  // Taken after both saves; the comparison at the end shows that loading adds no file to the
  // folder and removes none.
  const std::vector<std::string> before = FolderFiles();

  table.DeleteTable(false);
  TQLVTable& loader = MakeTable(u"", "T3");
  loader.LoadTableFromFile("", WideFromPath(file));
  loader.Open();
  EXPECT_EQ(ShownIDs(loader), (std::vector<int32_t>{1, 2, 3}));
  loader.Close();
  EXPECT_EQ(FolderFiles(), before);
}

TEST_F(QLVMemoryTableStreamsTest, AllTablesGoThroughOneFile) {
  MakeDatabase(TDataStore::Memory);
  CreateTable(u"a");
  CreateTable(u"b");
  Fill(2, u"a");
  Fill(6, u"b");
  TQLVTable& table = MakeTable(u"a");
  const std::string file = PathOf("all.tbs");
  // The component is set to table a, but the call saves every table of its database.
  table.SaveAllTablesToFile(file, caBZIP, 1, 8192);
  table.DeleteTable(false);
  // Both tables are deleted, so the load has to make them anew.
  MakeTable(u"b", "T2").DeleteTable(false);
  table.LoadAllTablesFromFile(file);
  std::vector<std::u16string> names;
  table.GetTableNames(names);
  // The test relies on no order of the names answered.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b"}));
  TQLVTable& b = MakeTable(u"b", "T3");
  b.Open();
  EXPECT_EQ(b.RecordCount(), 6);
}

TEST_P(QLVTableStreamsTest, ImportMakesStringsFixedCharsAndCopiesTheRows) {
  MakeDatabase(GetParam());
  test::TVectorDataSet source(FForm.get());
  source.FTracing = false;
  source.SetColumns({{"id", ftInteger}, {"title", ftString, 20}});
  for (int32_t i = 1; i <= 3; ++i) {
    const int32_t row = source.AddRow();
    source.SetRowInt(row, 0, i);
    source.SetRowText(row, 1, "title " + std::to_string(i));
  }
  source.Open();
  TQLVTable& table = MakeTable(u"imported");
  std::string log = "kept\r\n";
  EXPECT_TRUE(table.ImportTable(source, log));
  // Success adds nothing to the log, and what the caller had in it stays.
  EXPECT_EQ(log, "kept\r\n");
  EXPECT_FALSE(table.Active());
  table.Open();
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  // The source's ftString column is made as ftFixedChar, with its size of 20 kept.
  EXPECT_EQ(table.FieldDefs().Items(1).DataType, ftFixedChar);
  EXPECT_EQ(table.FieldDefs().Items(1).Size, 20);
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(table.FieldByName("title").AsString(), "title 1");
  table.Close();

  // Into a name that exists already: nothing copied, the cause logged.
  EXPECT_FALSE(table.ImportTable(source, log));
  EXPECT_EQ(log,
            "kept\r\nError importing table. Cannot create table due to error: "
            "Cannot create table. Table 'imported' already exists\r\n");
  table.Open();
  EXPECT_EQ(table.RecordCount(), 3);
}

TEST_P(QLVTableStreamsTest, ExportReturnsAnOpenTableToItsRecord) {
  MakeDatabase(GetParam());
  CreateTable();
  Fill(5);
  TQLVTable& table = MakeTable();
  table.SetIndexName(u"by_id");
  table.Open();
  table.First();
  // Three on from the first record is id 4, a place that neither end of the table could be
  // mistaken for.
  table.MoveBy(3);
  ASSERT_EQ(ShownInt(table, 0), 4);
  TQLVTable& copy = MakeTable(u"copy", "T2");
  std::string log;
  // The callback makes the destination; the export calls it and then copies the rows.
  EXPECT_TRUE(table.ExportTable(
      copy, [&] { copy.CreateTable(); }, log))
      << log;
  EXPECT_TRUE(log.empty()) << log;
  EXPECT_TRUE(table.Active());
  // The export has to read all five rows, so the cursor must be brought back to record 4
  // afterwards.
  EXPECT_EQ(ShownInt(table, 0), 4);
  // The test never opened `copy`: the export leaves the destination open, which is why it is
  // closed next.
  EXPECT_EQ(copy.RecordCount(), 5);
  copy.Close();

  // The destination cannot be made: logged, answered false.
  EXPECT_FALSE(table.ExportTable(
      copy, [&] { DatabaseError("refused", &copy); }, log));
  EXPECT_EQ(log, "Error exporting table. Cannot create table due to error: T2: refused\r\n");

  // A closed table is closed again afterwards.
  table.Close();
  // The callback creates the table again, which would fail with the first copy still there.
  copy.DeleteTable(false);
  EXPECT_TRUE(table.ExportTable(copy, [&] { copy.CreateTable(); }));
  EXPECT_FALSE(table.Active());
}

TEST_P(QLVTableStreamsTest, TheSQLScriptCreatesAndFillsTheTable) {
  MakeDatabase(GetParam());
  CreateTable();
  Fill(2);
  TQLVTable& table = MakeTable();
  const std::u16string script = table.ExportTableToSQL(true, false, true, false, true, false, true, false);
  EXPECT_NE(script.find(u"CREATE TABLE "), std::u16string::npos) << WideToAnsi(script);
  EXPECT_NE(script.find(u"INSERT INTO "), std::u16string::npos);
  // The name from row 2, quoted as an SQL string: the script carries the rows and not only the
  // definition.
  EXPECT_NE(script.find(u"'n2'"), std::u16string::npos);
  // Never opened by the test, so the script must have closed whatever it opened to read the rows.
  EXPECT_FALSE(table.Active());
}

// Table streams are the in-memory engine's: a disk table, open somewhere
// or not, refuses both ways with "not supported", and nothing of the
// database or of an earlier file changes.
TEST_P(QLVTableStreamsTest, StreamsAreInMemoryTablesOnly) {
  // Built first and in memory, since a disk store cannot produce a stream to test the loads with;
  // it also leaves FDatabase unset for the next line.
  const std::vector<uint8_t> twoRows = StreamOfTwoRows();
  MakeDatabase(GetParam());
  const bool memory = GetParam() == TDataStore::Memory;
  CreateTable();
  Fill(3);
  TQLVTable& table = MakeTable();
  TQLVTable& reader = MakeTable(u"t", "Reader");
  const std::string file = PathOf("t.tbl");
  test::WriteFileBytes(file, "older content");
  TQLVWideStringList justT;
  justT.Add(u"t");
  // A count of one, lowest byte first, put before the single table's bytes, turns them into the
  // form that LoadAllTablesFromStream reads.
  std::vector<uint8_t> oneTable = {1, 0, 0, 0};
  oneTable.insert(oneTable.end(), twoRows.begin(), twoRows.end());

  struct TStreamCase {
    const char* name;
    int32_t memoryCode;  // 0: it works
    int32_t diskCode;
    // Gets the buffer for a save's output, so the loop can see how much was written before a
    // refusal; the loads leave it alone.
    std::function<void(std::vector<uint8_t>&)> run;
  };
  // The order matters in memory: the saves see the three rows, and the loads after them replace t
  // by the two-row table.
  const std::vector<TStreamCase> cases = {
      {"save", 0, 11669,
       [&](std::vector<uint8_t>& bytes) {
         TVectorStream out(bytes, true);
         table.SaveTableToStream(out, caNone, 1, 102400);
       }},
      {"save while another component has it open", 10153, 11669,
       [&](std::vector<uint8_t>& bytes) {
         reader.Open();
         // The save is expected to raise, so the reader is closed on the way out; left open, it
         // would disturb the cases that follow.
         TScopeExit close([&] { reader.Close(); });
         TVectorStream out(bytes, true);
         table.SaveTableToStream(out, caZLIB, 1, 4096);
       }},
      {"save a list", 0, 11669,
       [&](std::vector<uint8_t>& bytes) {
         TVectorStream out(bytes, true);
         table.SaveTablesToStream(&justT, out, caNone, 1, 102400);
       }},
      {"save all to a file", 0, 11669,
       [&](std::vector<uint8_t>&) { table.SaveAllTablesToFile(file, caNone, 1, 102400); }},
      {"load", 0, 11668,
       [&](std::vector<uint8_t>&) {
         // The stream wants a vector it may change, and twoRows is const.
         std::vector<uint8_t> copy = twoRows;
         TVectorStream in(copy, false);
         table.LoadTableFromStream(in);
       }},
      {"load all", 0, 11668,
       [&](std::vector<uint8_t>&) {
         TVectorStream in(oneTable, false);
         table.LoadAllTablesFromStream(in);
       }},
  };
  for (const TStreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> written;
    if (memory && c.memoryCode == 0) {
      // What the working cases did is checked after the loop, by the rows of t and the content of
      // the file.
      c.run(written);
      continue;
    }
    const int32_t code = memory ? c.memoryCode : c.diskCode;
    // One case alone fails in memory, the table held open by the reader, so one text is enough
    // there; on disk the save and load codes share theirs.
    const std::string text = memory ? "Cannot save table 't'. Table is open by another dataset"
                                    : "Error - operation is not supported";
    EXPECT_EQ(test::ExpectCode(code, [&] { c.run(written); }), text + " - Native error: " + std::to_string(code));
    // No table's bytes; a list's count may be written before the refusal.
    EXPECT_LE(written.size(), 4u);
    EXPECT_EQ(table.DBFlags(), 0);
    EXPECT_FALSE(table.Active());
    std::vector<std::u16string> names;
    table.GetTableNames(names);
    // A refused load must not leave a half-made table in the database.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"t"}));
    if (!memory) {
      EXPECT_EQ(test::ReadFileBytes(file), "older content");
    }
  }
  // In memory the loads replaced the three rows by two; on disk they stay.
  table.Open();
  EXPECT_EQ(ShownIDs(table), memory ? (std::vector<int32_t>{1, 2}) : (std::vector<int32_t>{1, 2, 3}));
  table.Close();
  // One check for both directions: in memory the file must have been replaced, on disk it must
  // still be the old one.
  EXPECT_EQ(test::ReadFileBytes(file) == "older content", !memory);
}

INSTANTIATE_TEST_SUITE_P(Stores, QLVTableStreamsTest,
                         ::testing::Values(TDataStore::Memory, TDataStore::Plain, TDataStore::Encrypted),
                         [](const auto& info) { return componenttest::StoreName(info.param); });

// Needs only a folder, no database. The tests count its files, so it must be empty when a test
// starts.
class QLVFileSwapTest : public test::TDiskTestFolder {};

TEST_F(QLVFileSwapTest, AFailedSwapLeavesTheOldFileAndNothingBeside) {
  const std::string file = PathOf("f.bin");
  test::WriteFileBytes(file, "old");
  auto writeNew = [](TStream& stream) { stream.Write("new bytes", 9); };
  // The new file replaces the old one in one rename.
  test::FaultFileSystem fileSystem;
  // The first rename is the one that fails, after the new bytes have been written beside the old
  // file.
  fileSystem.Plan().failRenameAt = 1;
  EXPECT_EQ(test::CodeOf([&] { SaveFileBeside(file, u"", writeNew, fileSystem); }), 50636);
  EXPECT_EQ(test::ReadFileBytes(file), "old");
  // Only f.bin is left, so the file written beside it was removed when the rename failed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(PathOf("")), {}), 1);
  // A writer that fails leaves the old file too.
  EXPECT_THROW(SaveFileBeside(file, u"", [](TStream&) { RaiseQLV(7, "stop"); }), EQLVException);
  EXPECT_EQ(test::ReadFileBytes(file), "old");
  SaveFileBeside(file, u"", writeNew);
  EXPECT_EQ(test::ReadFileBytes(file), "new bytes");
  // With no old file to replace, the same call simply creates one.
  SaveFileBeside(PathOf("fresh.bin"), u"", writeNew);
  EXPECT_EQ(test::ReadFileBytes(PathOf("fresh.bin")), "new bytes");
  // Exactly the two targets, f.bin and fresh.bin: neither the failed saves nor the finished ones
  // left anything else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(PathOf("")), {}), 2);
}

}  // namespace
}  // namespace qlv
