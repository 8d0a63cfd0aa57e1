// CREATE, DROP and EMPTY TABLE, CREATE and DROP INDEX run end to end over
// a MEMORY and an encrypted disk database, with SQLite as the oracle of
// what a definition accepts and refuses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/sql/QLVSQLCommandTable.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "TableOperatorFixture.h"

namespace qlv {
namespace {

using test::CodeOf;

// The row values of an insert: text per field, nullptr for null.
using TDDLRow = std::vector<const char*>;

// Runs each test on one of two databases: the parameter is true for the encrypted disk database
// and false for MEMORY. Statements reach it through Defaults(), while the checks open the tables
// directly through Table(), so a result is not judged by the SQL code that made it.
class QLVDDLRunTest : public test::TTableOperatorTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TTableOperatorTest::SetUp();
    // The name "disk" is the one that Defaults() and Table() use later, so the three must agree.
    if (Disk()) EncryptedDiskDatabase("disk", "ddl.qdb");
  }
  void TearDown() override {
    FLexer.reset();
    TTableOperatorTest::TearDown();
  }

  bool Disk() const { return GetParam(); }

  // Supplies the database for a statement that names none, so the same SQL text runs on disk or in
  // memory according to the parameter.
  TQLVSQLDatabaseParams Defaults() const {
    TQLVSQLDatabaseParams defaults;
    defaults.ParamsSet = true;
    defaults.DatabaseName = Disk() ? "disk" : "MEMORY";
    defaults.InMemory = !Disk();
    return defaults;
  }

  // The statement as the dispatch makes it: the statement table's class
  // for its first two words, the lexer on the second.
  std::unique_ptr<TQLVSQLCommand> Statement(std::u16string_view sql) {
    // Kept in a member because the command gets a raw pointer and is executed after this method
    // has returned. The next call replaces it, so a command must be finished before another
    // statement is made.
    FLexer = std::make_unique<TQLVLexer>(sql, nullptr);
    FLexer->GetNextCommand();
    TToken first, second;
    // The first word has to be taken before GetNextToken moves the lexer on.
    FLexer->GetCurrentToken(first);
    FLexer->GetNextToken(second);
    // UNIQUE counts as an index statement because `CREATE UNIQUE INDEX` has INDEX only as its
    // third word.
    const bool index = IsReservedWord(second, rwINDEX) || IsReservedWord(second, rwUNIQUE);
    // EmptyTable is what remains when the first word is neither CREATE nor DROP; an unknown
    // statement would end up there as well.
    TQLVSQLCommandKind kind = TQLVSQLCommandKind::EmptyTable;
    if (IsReservedWord(first, rwCREATE)) kind = index ? TQLVSQLCommandKind::CreateIndex : TQLVSQLCommandKind::CreateTable;
    if (IsReservedWord(first, rwDROP)) kind = index ? TQLVSQLCommandKind::DropIndex : TQLVSQLCommandKind::DropTable;
    return SQLCommandMaker(kind)(FLexer.get(), Defaults(), nullptr);
  }
  // Parses and runs one statement, letting any error through to the caller. No definition
  // statement reports affected rows, not even EMPTY TABLE over a table that holds two.
  void Exec(std::u16string_view sql) {
    std::unique_ptr<TQLVSQLCommand> command = Statement(sql);
    bool readOnly = false;
    command->ExecSQL(true, false, readOnly);
    EXPECT_EQ(command->RowsAffected, 0);
  }
  std::string ExecError(std::u16string_view sql) {
    try {
      Exec(sql);
    } catch (const EQLVException& e) {
      return e.what();
    }
    return "no error";
  }

  // The handle comes back unopened, so that the caller can still choose an index or exclusive use
  // before Open.
  std::unique_ptr<TQLVTable> Table(const std::u16string& name) {
    auto table = std::make_unique<TQLVTable>();
    table->SetDatabaseName(Disk() ? "disk" : "MEMORY");
    table->SetInMemory(!Disk());
    table->SetTableName(name);
    return table;
  }
  // Returns copies of the definitions, which stay usable after the table handle is gone. Update is
  // called before they are counted.
  std::vector<TIndexDef> Indexes(const std::u16string& name) {
    auto table = Table(name);
    table->Open();
    table->IndexDefs().Update();
    std::vector<TIndexDef> out;
    for (int32_t i = 0; i < table->IndexDefs().Count(); ++i) out.push_back(table->IndexDefs().Items(i));
    return out;
  }
  // Inserts each row; answers for each whether it was stored.
  std::vector<bool> Insert(const std::u16string& name, const std::vector<TDDLRow>& rows) {
    auto table = Table(name);
    table->Open();
    std::vector<bool> stored;
    TQLVVariant v;
    for (const TDDLRow& row : rows) {
      table->Insert();
      // Values go to the fields by position, so a row lists them in the order of the columns.
      for (size_t i = 0; i < row.size(); ++i) {
        // A null is not written to the field at all. That leaves room for a default or an autoinc
        // value to fill it, and a required column without either makes Post fail.
        if (row[i] == nullptr) continue;
        // The one variant is reused, so it is cleared before it takes the next text.
        v.Clear(bftUnknown);
        v.SetAsString(row[i]);
        table->SetFieldValue(v, static_cast<int32_t>(i), false);
      }
      try {
        table->Post();
        stored.push_back(true);
      } catch (const std::exception&) {
        // A refused row is still being edited, and Cancel gives it up so that the next Insert
        // starts afresh.
        table->Cancel();
        stored.push_back(false);
      }
    }
    return stored;
  }
  int32_t Count(const std::u16string& name) {
    auto table = Table(name);
    table->Open();
    return table->RecordCount();
  }
  // The table opens for exclusive use: nothing holds it.
  void ExpectFree(const std::u16string& name) {
    auto table = Table(name);
    // Set before Open, since it is the opening itself that has to fail when another handle still
    // holds the table.
    table->SetExclusive(true);
    EXPECT_NO_THROW(table->Open()) << WideToAnsi(name);
  }

  std::unique_ptr<TQLVLexer> FLexer;
};

TEST_P(QLVDDLRunTest, CreateTableNamesItsKeyAndRefusesASecondTable) {
  const std::u16string create = u"CREATE TABLE t1 (id AUTOINC, name VARCHAR(40) NOT NULL, PRIMARY KEY (id))";
  Exec(create);
  const std::vector<TIndexDef> indexes = Indexes(u"t1");
  ASSERT_EQ(indexes.size(), 1u);
  // The key was given no name, so one is generated from `C_PK$`, the column and two numbers. The
  // numbers vary, hence a pattern instead of a fixed text.
  EXPECT_TRUE(std::regex_match(indexes[0].Name, std::regex(R"(^C_PK\$id[0-9]+_[0-9]+$)"))) << indexes[0].Name;
  EXPECT_EQ(indexes[0].Fields, "id");
  // Options is a set of bits, so the primary bit is tested alone and others may be set beside it.
  EXPECT_NE(indexes[0].Options & ixPrimary, 0);

  EXPECT_EQ(ExecError(create), "Cannot create table. Table 't1' already exists - Native error: 30247");
  EXPECT_EQ(ExecError(u"CREATE TABLE IF NOT EXISTS t1 (other INTEGER)"), "no error");
  // The wrong form is refused by the grammar with its own code, although a table t1 does exist.
  EXPECT_EQ(CodeOf([&] { Exec(u"CREATE TABLE IF EXISTS t1 (a INTEGER)"); }), 12464);
  auto table = Table(u"t1");
  table->Open();
  // Still two fields: the IF NOT EXISTS statement with its single column `other` left the first
  // table alone.
  EXPECT_EQ(table->Fields().size(), 2u);
  table->Close();

  // The key counts up by itself; a name is required.
  EXPECT_EQ(Insert(u"t1", {{nullptr, "a"}, {nullptr, "b"}, {nullptr, nullptr}}),
            (std::vector<bool>{true, true, false}));
  EXPECT_EQ(Count(u"t1"), 2);
}

TEST_P(QLVDDLRunTest, UniqueColumnsGetAnIndexEach) {
  Exec(u"CREATE TABLE u (a INTEGER UNIQUE, b INTEGER CONSTRAINT ub UNIQUE, c INTEGER)");
  const std::vector<TIndexDef> indexes = Indexes(u"u");
  // Two indexes for three columns: c gets none, and without a key there is no primary index
  // either.
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_TRUE(std::regex_match(indexes[0].Name, std::regex(R"(^C_Unique\$a[0-9]+_[0-9]+$)"))) << indexes[0].Name;
  // The constraint name `ub` does not become the name of the index, which is generated from the
  // column as for a.
  EXPECT_TRUE(std::regex_match(indexes[1].Name, std::regex(R"(^C_Unique\$b[0-9]+_[0-9]+$)"))) << indexes[1].Name;
  EXPECT_NE(indexes[0].Options & ixUnique, 0);
  EXPECT_EQ(indexes[1].Fields, "b");
  // The second row repeats a = 1 and the third b = 1. The last, 2 and 2, is accepted because the
  // refused rows left no entries of their own in either index.
  EXPECT_EQ(Insert(u"u", {{"1", "1", "0"}, {"1", "2", "0"}, {"2", "1", "0"}, {"2", "2", "0"}}),
            (std::vector<bool>{true, false, false, true}));
}

TEST_P(QLVDDLRunTest, ColumnPropertiesReachTheTable) {
  Exec(u"CREATE TABLE c (id AUTOINC(INITIALVALUE 100), d DATE DEFAULT CURRENT_DATE, s VARCHAR(10) DEFAULT 'x', "
       u"n INTEGER NOT NULL, k LARGEINT PRIMARY KEY DESC) COMMENT 'kept'");
  // The nulls leave id, d and, in the first row, s to be filled by the table; the second row gives
  // its own "y" for s.
  EXPECT_EQ(Insert(u"c", {{nullptr, nullptr, nullptr, "1", "1"}, {nullptr, nullptr, "y", "2", "2"}}),
            (std::vector<bool>{true, true}));
  const std::vector<TIndexDef> indexes = Indexes(u"c");
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].DescFields, "k");
  auto table = Table(u"c");
  // The generated name is not known beforehand, so it is taken from the definition just read.
  table->SetIndexName(AnsiToWide(indexes[0].Name));
  table->Open();
  EXPECT_EQ(table->Comment(), u"kept");
  // Today's date in days since 1899-12-30, from the system clock.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // std::tm counts years from 1900 and months from 0, which the two additions correct.
  const auto today = std::chrono::sys_days(std::chrono::year(local.tm_year + 1900) /
                                           std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)) /
                                           std::chrono::day(static_cast<unsigned>(local.tm_mday)));
  // 1970-01-01 is day 25569 counted from 1899-12-30, so a date two days after it would be 25571.
  const double expectedDay = today.time_since_epoch().count() + 25569.0;
  // The primary index is descending: k = 2 comes first.
  TQLVVariant v;
  table->First();
  std::vector<std::string> rows;
  for (; !table->Eof(); table->Next()) {
    std::string row;
    // Field 1 is left out of the text because it holds the date, which is compared as a number
    // below.
    for (int32_t f : {0, 2, 3, 4}) {
      table->GetFieldValue(v, f, false, true);
      row += (row.empty() ? "" : "|") + v.AsString();
    }
    table->GetFieldValue(v, 1, false, true);
    EXPECT_EQ(v.AsTDate(), expectedDay);
    rows.push_back(row);
  }
  // The first id is 101, not 100, as the increment is added to the initial value before it is
  // used. The row with k = 1 shows the default "x".
  EXPECT_EQ(rows, (std::vector<std::string>{"102|y|2|2", "101|x|1|1"}));
}

TEST_P(QLVDDLRunTest, AFailedCreationLeavesNothingBehind) {
  // The key names a column b that the table does not have, so the text parses and only the
  // creation fails.
  const std::string text = ExecError(u"CREATE TABLE bad (a INTEGER, PRIMARY KEY (b))");
  EXPECT_TRUE(text.starts_with("Error creating table: '")) << text;
  EXPECT_TRUE(text.ends_with("' - Native error: 30248")) << text;
  // The cause is carried with its own code.
  EXPECT_NE(text.find(" - Native error: "), text.rfind(" - Native error: ")) << text;
  // A foreign key to a table that does not exist is wrapped in the same outer code.
  EXPECT_EQ(CodeOf([&] { Exec(u"CREATE TABLE bad2 (a INTEGER, FOREIGN KEY (a) REFERENCES nowhere)"); }), 30248);
  // Creating a table under the same name again proves that neither the definition nor an open
  // handle of the failed attempt remains.
  for (const char16_t* name : {u"bad", u"bad2"}) {
    EXPECT_FALSE(Table(name)->Exists()) << WideToAnsi(name);
    Exec(u"CREATE TABLE " + std::u16string(name) + u" (a INTEGER)");
    ExpectFree(name);
  }
  // An index over a missing column fails and leaves the table as it was.
  Exec(u"CREATE TABLE dup (a INTEGER)");
  Insert(u"dup", {{"1"}, {"1"}});
  // The first column of the index exists and only the second is missing, so the failure must undo
  // the whole index.
  EXPECT_NE(CodeOf([&] { Exec(u"CREATE INDEX ua ON dup (a, nothere)"); }), 0);
  EXPECT_TRUE(Indexes(u"dup").empty());
  ExpectFree(u"dup");
  EXPECT_EQ(Count(u"dup"), 2);

}

TEST_P(QLVDDLRunTest, CreateIndexOrdersAndComparesAsWritten) {
  Exec(u"CREATE TABLE t (id INTEGER, name VARCHAR(10))");
  Exec(u"CREATE UNIQUE INDEX ix ON t (name NOCASE, id DESC)");
  const std::vector<TIndexDef> indexes = Indexes(u"t");
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].Name, "ix");
  // Column lists in an index definition are joined by semicolons, and the options repeat the
  // affected names in lists of their own.
  EXPECT_EQ(indexes[0].Fields, "name;id");
  EXPECT_EQ(indexes[0].CaseInsFields, "name");
  EXPECT_EQ(indexes[0].DescFields, "id");
  EXPECT_NE(indexes[0].Options & ixUnique, 0);
  // name is compared ignoring case: "A", 1 repeats "a", 1.
  EXPECT_EQ(Insert(u"t", {{"1", "a"}, {"1", "A"}, {"2", "A"}, {"3", "b"}}), (std::vector<bool>{true, false, true, true}));
  auto table = Table(u"t");
  table->SetIndexName(u"ix");
  table->Open();
  std::vector<std::string> ids;
  TQLVVariant v;
  for (table->First(); !table->Eof(); table->Next()) {
    table->GetFieldValue(v, 0, false, true);
    ids.push_back(v.AsString());
  }
  // Ids 1 and 2 share a name when case is ignored, so id decides and runs downwards: 2, then 1.
  // The row named "b" follows.
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "1", "3"}));
  table->Close();

  // The existing ix covers other columns, but the name alone decides, so nothing is made and
  // nothing is compared.
  EXPECT_EQ(ExecError(u"CREATE INDEX IF NOT EXISTS ix ON t (id)"), "no error");
  EXPECT_NE(CodeOf([&] { Exec(u"CREATE INDEX ix ON t (id)"); }), 0);
  EXPECT_EQ(Indexes(u"t").size(), 1u);
  ExpectFree(u"t");
}

TEST_P(QLVDDLRunTest, DropIndexEmptyTableAndDropTable) {
  Exec(u"CREATE TABLE t (a INTEGER)");
  Exec(u"CREATE INDEX ia ON t (a)");
  Insert(u"t", {{"1"}, {"2"}});
  EXPECT_EQ(ExecError(u"DROP INDEX ia"), "Unexpected end of SQL command found at line 1, column 12 - Native error: 30279");
  Exec(u"DROP INDEX t.ia");
  EXPECT_TRUE(Indexes(u"t").empty());
  EXPECT_EQ(ExecError(u"DROP INDEX IF EXISTS t.ia"), "no error");
  EXPECT_NE(CodeOf([&] { Exec(u"DROP INDEX t.ia"); }), 0);
  EXPECT_NE(CodeOf([&] { Exec(u"DROP INDEX missing.ia"); }), 0);
  EXPECT_NE(CodeOf([&] { Exec(u"CREATE INDEX ia ON missing (a)"); }), 0);
  ExpectFree(u"t");

  EXPECT_EQ(ExecError(u"EMPTY TABLE missing"), "Table 'missing' does not exist - Native error: 12457");
  EXPECT_EQ(ExecError(u"EMPTY TABLE IF EXISTS missing"), "no error");
  Exec(u"EMPTY TABLE t");
  EXPECT_EQ(Count(u"t"), 0);

  // Dropping a missing table is silent even without IF EXISTS, unlike EMPTY TABLE and DROP INDEX
  // above, which need it.
  EXPECT_EQ(ExecError(u"DROP TABLE missing"), "no error");
  EXPECT_EQ(ExecError(u"DROP TABLE IF EXISTS missing RESTRICT"), "no error");
  Exec(u"DROP TABLE t CASCADE");
  EXPECT_FALSE(Table(u"t")->Exists());
  // The name can be used again with a different column once the old table is gone.
  Exec(u"CREATE TABLE t (b INTEGER)");
  ExpectFree(u"t");
}

// Bool() yields false and true, so each test runs twice, with Memory or Disk at the end of its
// name.
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, QLVDDLRunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

// ---------------------------------------------------------------- SQLite

class QLVDDLOracleTest : public QLVDDLRunTest {
 protected:
  // Each test gets an empty SQLite database in memory, next to the one from the base fixture.
  void SetUp() override {
    QLVDDLRunTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &FSQLite), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(FSQLite);
    QLVDDLRunTest::TearDown();
  }
  void SQLiteExec(const std::string& sql) {
    char* error = nullptr;
    // The text behind << is only put together when the check fails, which is when SQLite has set
    // the message. Freeing a null message is harmless.
    EXPECT_EQ(sqlite3_exec(FSQLite, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
    sqlite3_free(error);
  }
  std::vector<bool> SQLiteInsert(const std::string& table, const std::vector<TDDLRow>& rows) {
    std::vector<bool> stored;
    for (const TDDLRow& row : rows) {
      std::string sql = "INSERT INTO " + table + " VALUES (";
      for (size_t i = 0; i < row.size(); ++i)
        sql += std::string(i ? ", " : "") + (row[i] ? "'" + std::string(row[i]) + "'" : "NULL");
      // A row that breaks a constraint makes sqlite3_exec return something other than SQLITE_OK,
      // and that is what counts as refused. Numbers are passed as quoted text and converted by the
      // type of the column.
      stored.push_back(sqlite3_exec(FSQLite, (sql + ")").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
    }
    return stored;
  }
  int32_t SQLiteCount(const std::string& table) {
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(FSQLite, ("SELECT count(*) FROM " + table).c_str(), -1, &query, nullptr);
    // Stays -1 when the query gives no row, a value that no real count can match.
    int32_t count = -1;
    if (sqlite3_step(query) == SQLITE_ROW) count = sqlite3_column_int(query, 0);
    sqlite3_finalize(query);
    return count;
  }
  // The same definition here and in SQLite.
  void BothExec(const std::string& sql) {
    // The text must be valid in both dialects. Where they differ, as in `DROP INDEX u.ub` against
    // `DROP INDEX ub`, the tests call Exec and SQLiteExec separately.
    Exec(AnsiToWide(sql));
    SQLiteExec(sql);
  }
  // Compares the answer for each row and then the totals, so a row reported as refused but stored
  // all the same would still show.
  void ExpectSameInserts(const std::string& table, const std::vector<TDDLRow>& rows) {
    const std::vector<bool> ours = Insert(AnsiToWide(table), rows);
    EXPECT_EQ(ours, SQLiteInsert(table, rows)) << table;
    EXPECT_EQ(Count(AnsiToWide(table)), SQLiteCount(table)) << table;
  }

  sqlite3* FSQLite = nullptr;
};

TEST_P(QLVDDLOracleTest, DefinitionsAcceptAndRefuseTheSameRows) {
  BothExec("CREATE TABLE o (k VARCHAR(10) NOT NULL, i INTEGER, s SMALLINT, l LARGEINT NOT NULL, d DOUBLE, "
           "b BOOLEAN, PRIMARY KEY (k))");
  ExpectSameInserts("o", {{"a", "1", "2", "3", "1.5", "1"},
                          {"b", nullptr, nullptr, "4", nullptr, nullptr},
                          {"a", "9", "9", "9", "9", "0"},   // the key again
                          {"c", "1", "1", nullptr, "1", "1"},  // NOT NULL
                          {"d", "5", "5", "5", "-2.25", "0"}});
  BothExec("CREATE TABLE u (a INTEGER UNIQUE, b INTEGER, c INTEGER)");
  BothExec("CREATE UNIQUE INDEX ub ON u (b)");
  // This index is not unique and must not refuse a row, although c is 1 in each one inserted at
  // first.
  BothExec("CREATE INDEX uc ON u (c, b)");
  ExpectSameInserts("u", {{"1", "1", "1"}, {"2", "1", "1"}, {"1", "2", "1"}, {"2", "2", "1"}});
  // Without the index, b may repeat.
  Exec(u"DROP INDEX u.ub");
  SQLiteExec("DROP INDEX ub");
  // The first row repeats b = 1 and now passes. The second is refused for a = 3, and the third
  // passes because that refused row left no a or b behind.
  ExpectSameInserts("u", {{"3", "1", "1"}, {"3", "4", "4"}, {"4", "4", "4"}});
  Exec(u"EMPTY TABLE o");
  SQLiteExec("DELETE FROM o");
  EXPECT_EQ(Count(u"o"), SQLiteCount("o"));
  // The key "a" was taken before the table was emptied, so accepting it shows that the index was
  // emptied too.
  ExpectSameInserts("o", {{"a", "1", "1", "1", "1", "1"}});
}

// A unique index is refused over rows that already repeat its key, and no
// part of it is left behind.
TEST_P(QLVDDLOracleTest, UniqueIndexOverExistingRowsNeedsDistinctKeys) {
  BothExec("CREATE TABLE r (a INTEGER, b INTEGER, c VARCHAR(10))");
  // Each single column repeats a value: 3 in a, 1 in b and x in c. Any two columns together are
  // distinct in all four rows, which is what the cases below expect.
  const std::vector<TDDLRow> rows = {{"1", "1", "x"}, {"2", "1", "y"}, {"3", "2", "x"}, {"3", "3", "z"}};
  ExpectSameInserts("r", rows);
  struct TUniqueCase {
    const char* Columns;
    bool Accepted;
  };
  const TUniqueCase cases[] = {{"a", false}, {"b", false}, {"c", false}, {"a, b", true},
                               {"b, c", true}, {"a, c", true}, {"a, b, c", true}};
  // Serves both as the number in the next index name and as the count of indexes expected. It does
  // not grow on a refusal, so ux0 is refused three times and then made over (a, b), which shows
  // that a failed attempt leaves its name free.
  int32_t made = 0;
  for (const TUniqueCase& unique : cases) {
    const std::string sql = "CREATE UNIQUE INDEX ux" + std::to_string(made) + " ON r (" + unique.Columns + ")";
    const bool sqliteAccepted = sqlite3_exec(FSQLite, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLite's answer is checked against the table of cases too, so an error in the expectations
    // would not pass unnoticed.
    EXPECT_EQ(sqliteAccepted, unique.Accepted) << sql;
    if (unique.Accepted) {
      Exec(AnsiToWide(sql));
      ++made;
    } else {
      // 30320 is the code expected for rows that already repeat the key.
      EXPECT_EQ(CodeOf([&] { Exec(AnsiToWide(sql)); }), 30320) << sql;
    }
    EXPECT_EQ(static_cast<int32_t>(Indexes(u"r").size()), made) << sql;
    ExpectFree(u"r");
  }
  EXPECT_EQ(Count(u"r"), 4);
  // The indexes made hold every row and refuse what repeats them.
  ExpectSameInserts("r", {{"1", "1", "x"}, {"4", "1", "x"}, {"5", "5", "x"}});
  // A case-blind key repeats what a case-sensitive one does not.
  Exec(u"CREATE TABLE n (s VARCHAR(10))");
  // "a" and "A" differ for the case-sensitive index ns but are equal under NOCASE.
  Insert(u"n", {{"a"}, {"A"}});
  Exec(u"CREATE UNIQUE INDEX ns ON n (s)");
  EXPECT_EQ(CodeOf([&] { Exec(u"CREATE UNIQUE INDEX nc ON n (s NOCASE)"); }), 30320);
  // A fatal check, since the first element is read next.
  ASSERT_EQ(Indexes(u"n").size(), 1u);
  EXPECT_EQ(Indexes(u"n")[0].Name, "ns");
  // The same key without UNIQUE is fine, and a refused index can be made
  // once the rows no longer repeat.
  Exec(u"CREATE INDEX nc ON n (s NOCASE)");
  Exec(u"DROP INDEX n.nc");
  Exec(u"EMPTY TABLE n");
  Insert(u"n", {{"a"}, {"b"}});
  Exec(u"CREATE UNIQUE INDEX nc ON n (s NOCASE)");
  // "B" differs from "b" for ns, so it is nc that refuses it.
  EXPECT_EQ(Insert(u"n", {{"B"}, {"c"}}), (std::vector<bool>{false, true}));
}

// The base suite's instantiation does not cover a derived fixture, so this one needs its own for
// its tests to run.
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, QLVDDLOracleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace qlv
