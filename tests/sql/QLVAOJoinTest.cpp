// Joins: the operator on its own (pairs, errors, the side it scans) and
// SELECT statements with joins run end to end over MEMORY and disk tables,
// checked against SQLite on the same rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/expressions/QLVFields.h"
#include "engine/components/QLVSession.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/sql/QLVAOJoin.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLSelect.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "TableOperatorFixture.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

using TJoinCell = std::variant<std::monostate, int32_t, std::string, double>;
using TJoinRow = std::vector<TJoinCell>;

struct TJoinColumn {
  std::string Name;
  TFieldType Type = ftInteger;
  int32_t Size = 0;
};

struct TJoinTable {
  std::string Name;
  std::vector<TJoinColumn> Columns;
  std::vector<TJoinRow> Rows;
  std::vector<std::string> IndexedColumns;  // one index each; "~name" ignores case
};

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

class JoinTest : public test::TTableOperatorTest {
 protected:
  void SetUp() override {
    TTableOperatorTest::SetUp();
    FDisk = new TQLVDatabase(FForm.get());
    FDisk->SetName("disk");
    FDisk->SetDatabaseName("disk");
    FDisk->SetDatabaseFileNameAnsi(PathOf("join.qdb"));
    FDisk->LockParams().SetLockParams(test::kDiskLockParams);
    FDisk->CreateDatabase();
    FDisk->Open();
    ASSERT_EQ(sqlite3_open(":memory:", &FLite), SQLITE_OK);
  }
  void TearDown() override {
    FSelect.reset();
    sqlite3_close(FLite);
    TTableOperatorTest::TearDown();
  }

  // The table in the MEMORY database or on disk, and in SQLite.
  void Make(const TJoinTable& spec, bool onDisk) {
    auto t = std::make_unique<TQLVTable>();
    t->SetDatabaseName(onDisk ? "disk" : "db");
    t->SetInMemory(!onDisk);
    t->SetTableName(AnsiToWide(spec.Name));
    if (t->Exists()) t->DeleteTable(false);
    for (const TJoinColumn& c : spec.Columns) t->FieldDefs().Add(c.Name, c.Type, c.Size);
    for (const std::string& c : spec.IndexedColumns) {
      // "~name": an index that ignores case.
      const std::string column = c[0] == '~' ? c.substr(1) : c;
      t->IndexDefs().Add({"By_" + column, column, "", c[0] == '~' ? column : "", 0});
    }
    t->CreateTable();
    t->Open();
    TQLVVariant v;
    for (const TJoinRow& row : spec.Rows) {
      t->Insert();
      for (size_t c = 0; c < row.size(); ++c) {
        v.Clear(bftUnknown);
        if (std::holds_alternative<int32_t>(row[c]))
          v.SetAsInteger(std::get<int32_t>(row[c]));
        else if (std::holds_alternative<double>(row[c]))
          v.SetAsDouble(std::get<double>(row[c]));
        else if (std::holds_alternative<std::string>(row[c]))
          v.SetAsString(std::get<std::string>(row[c]));
        else
          continue;
        t->SetFieldValue(v, static_cast<int32_t>(c), false);
      }
      t->Post();
    }
    t->Close();
    std::string create = "DROP TABLE IF EXISTS " + spec.Name + "; CREATE TABLE " + spec.Name + "(";
    for (size_t c = 0; c < spec.Columns.size(); ++c)
      create += (c ? ", " : "") + spec.Columns[c].Name +
                (spec.Columns[c].Type == ftInteger ? " INTEGER" : spec.Columns[c].Type == ftFloat ? " REAL" : " TEXT");
    LiteExec(create + ")");
    LiteExec("BEGIN");
    for (const TJoinRow& row : spec.Rows) {
      std::string insert = "INSERT INTO " + spec.Name + " VALUES (";
      for (size_t c = 0; c < row.size(); ++c) {
        insert += c ? ", " : "";
        if (std::holds_alternative<int32_t>(row[c]))
          insert += std::to_string(std::get<int32_t>(row[c]));
        else if (std::holds_alternative<double>(row[c]))
          insert += std::to_string(std::get<double>(row[c]));
        else if (std::holds_alternative<std::string>(row[c]))
          insert += "'" + std::get<std::string>(row[c]) + "'";
        else
          insert += "NULL";
      }
      LiteExec(insert + ")");
    }
    LiteExec("COMMIT");
  }

  void LiteExec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(FLite, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  }

  std::vector<std::string> LiteRows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(FLite, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(FLite);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const unsigned char* text = sqlite3_column_text(statement, c);
        line += (c ? "|" : "") + (text == nullptr ? std::string("NULL") : std::string(reinterpret_cast<const char*>(text)));
      }
      out.push_back(line);
    }
    sqlite3_finalize(statement);
    return out;
  }

  std::vector<std::string> Select(std::u16string_view sql, bool onDisk = false) {
    TQLVSQLDatabaseParams defaults;
    defaults.ParamsSet = true;
    defaults.DatabaseName = onDisk ? "disk" : "MEMORY";
    defaults.InMemory = !onDisk;
    FSelect.reset();
    FLexer = std::make_unique<TQLVLexer>(sql, nullptr);
    FLexer->GetNextCommand();
    FSelect = TQLVSQLCommand::Create<TQLVSQLSelect>(FLexer.get(), defaults, nullptr);
    bool readOnly = false;
    FSelect->ExecSQL(true, false, readOnly);
    return Rows(*FSelect->RootAO()->ResultDataset());
  }
  std::vector<std::string> Columns() {
    std::vector<std::string> names;
    TQLVAODataset& result = *FSelect->RootAO()->ResultDataset();
    for (const TQLVAOFieldDef& def : result.VisibleFieldDefs()) names.push_back(WideToAnsi(def.Name));
    return names;
  }

  // Both engines give the same rows, in any order; SQLite runs `liteSql`
  // when it spells the statement otherwise.
  void ExpectAgreement(const std::string& sql, bool onDisk, const std::string& liteSql = {}) {
    EXPECT_EQ(Sorted(Select(AnsiToWide(sql), onDisk)), Sorted(LiteRows(liteSql.empty() ? sql : liteSql)))
        << sql << (onDisk ? " (disk)" : "");
  }

  TQLVDatabase* FDisk = nullptr;  // owned by the form
  sqlite3* FLite = nullptr;
  std::unique_ptr<TQLVLexer> FLexer;
  std::unique_ptr<TQLVSQLSelect> FSelect;
};

TJoinTable IdTable(const std::string& name, std::vector<int32_t> ids) {
  TJoinTable t{name, {{"id"}, {"v"}}, {}, {}};
  for (int32_t id : ids) t.Rows.push_back({id, id * 10});
  return t;
}

// ---- Edge cases, end to end ----

TEST_F(JoinTest, OuterJoinsKeepUnmatchedRowsWithNulls) {
  for (bool onDisk : {false, true}) {
    Make(IdTable("a", {1, 2, 3}), onDisk);
    Make(IdTable("b", {2, 3, 4}), onDisk);
    Make(IdTable("e", {}), onDisk);
    EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a FULL OUTER JOIN b ON a.id = b.id", onDisk)),
              (std::vector<std::string>{"1|NULL", "2|2", "3|3", "NULL|4"}));
    EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a FULL JOIN b ON b.id = a.id", onDisk)),
              (std::vector<std::string>{"1|NULL", "2|2", "3|3", "NULL|4"}));
    EXPECT_EQ(Sorted(Select(u"SELECT a.id, e.id, e.v FROM a LEFT JOIN e ON a.id = e.id", onDisk)),
              (std::vector<std::string>{"1|NULL|NULL", "2|NULL|NULL", "3|NULL|NULL"}));
    EXPECT_EQ(Sorted(Select(u"SELECT e.id, b.id FROM e FULL JOIN b ON e.id = b.id", onDisk)),
              (std::vector<std::string>{"NULL|2", "NULL|3", "NULL|4"}));
    EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a RIGHT JOIN b ON a.id = b.id", onDisk)),
              (std::vector<std::string>{"2|2", "3|3", "NULL|4"}));
    EXPECT_TRUE(Select(u"SELECT * FROM a JOIN e ON a.id = e.id", onDisk).empty());
    EXPECT_TRUE(Select(u"SELECT * FROM a CROSS JOIN e", onDisk).empty());
    EXPECT_TRUE(Select(u"SELECT * FROM e, a", onDisk).empty());
    EXPECT_EQ(Select(u"SELECT * FROM a CROSS JOIN b", onDisk).size(), 9u);
  }
}

TEST_F(JoinTest, NaturalAndUsingShowTheJoinColumnOnceFromTheLeft) {
  Make(IdTable("a", {1, 2, 3}), false);
  TJoinTable b{"b", {{"id"}, {"w"}}, {{2, 7}, {3, 8}, {4, 9}}, {}};
  Make(b, false);
  const std::vector<std::string> expected{"2|20|7", "3|30|8"};
  EXPECT_EQ(Sorted(Select(u"SELECT * FROM a NATURAL JOIN b")), expected);
  EXPECT_EQ(Columns(), (std::vector<std::string>{"id", "v", "w"}));
  EXPECT_EQ(Sorted(Select(u"SELECT * FROM a JOIN b USING (id)")), expected);
  EXPECT_EQ(Columns(), (std::vector<std::string>{"id", "v", "w"}));
  // From a: a LEFT JOIN keeps a's id where b has none.
  EXPECT_EQ(Sorted(Select(u"SELECT * FROM a LEFT JOIN b USING (id)")),
            (std::vector<std::string>{"1|10|NULL", "2|20|7", "3|30|8"}));
  // A table's own star still shows every column of it.
  EXPECT_EQ(Sorted(Select(u"SELECT b.* FROM a NATURAL JOIN b")), (std::vector<std::string>{"2|7", "3|8"}));
}

TEST_F(JoinTest, NullKeysJoinNothing) {
  TJoinTable a{"a", {{"id"}, {"k"}}, {{1, 5}, {2, std::monostate{}}, {3, std::monostate{}}}, {}};
  TJoinTable b{"b", {{"id"}, {"k"}}, {{10, std::monostate{}}, {11, 5}}, {"k"}};
  for (bool onDisk : {false, true}) {
    Make(a, onDisk);
    Make(b, onDisk);
    EXPECT_EQ(Select(u"SELECT a.id, b.id FROM a JOIN b ON a.k = b.k", onDisk), (std::vector<std::string>{"1|11"}));
    EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a LEFT JOIN b ON a.k = b.k", onDisk)),
              (std::vector<std::string>{"1|11", "2|NULL", "3|NULL"}));
    EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a FULL JOIN b ON a.k = b.k", onDisk)),
              (std::vector<std::string>{"1|11", "2|NULL", "3|NULL", "NULL|10"}));
  }
}

// The records of an indexed input are looked up by the scanned value as
// key; the key must find exactly the rows the equality holds for.
TEST_F(JoinTest, LookupsByKeyAgreeWithSQLite) {
  const std::string x = "x", X = "X", y = "y", xx = "xx", longer = "x-longer";
  const TJoinCell null = std::monostate{};
  // k: texts differing in case or by a prefix, duplicates; n: integers;
  // f: floats, some without an integer value; kw: k in 16-bit characters.
  TJoinTable a{"a",
               {{"id"}, {"k", ftString, 10}, {"n"}, {"f", ftFloat}, {"kw", ftWideString, 10}},
               {{1, x, 1, 1.0, x},
                {2, X, 2, 2.5, X},
                {3, y, 2, 2.0, y},
                {4, xx, null, null, xx},
                {5, null, 3, 3.0, null},
                {6, x, 7, 7.5, x},
                {7, longer, 4, -1.0, longer}},
               {}};
  TJoinTable b{"b",
               {{"id"}, {"k", ftString, 10}, {"n"}, {"f", ftFloat}, {"w"}},
               {{10, x, 1, 1.0, 1},
                {11, x, 2, 2.0, 5},
                {12, X, 2, 2.5, 3},
                {13, xx, 3, 3.0, 4},
                {14, null, null, null, 2},
                {15, y, 2, 7.0, 6},
                {16, longer, 9, 9.5, 1}},
               {}};
  const std::vector<std::string> queries = {
      "SELECT a.id, b.id FROM a JOIN b ON a.k = b.k",
      "SELECT a.id, b.id FROM a LEFT JOIN b ON a.k = b.k",
      "SELECT a.id, b.id FROM a RIGHT JOIN b ON a.k = b.k",
      "SELECT a.id, b.id FROM a FULL JOIN b ON a.n = b.n",
      // A key of the other type: integers against floats and back, a
      // 16-bit text against an 8-bit text column.
      "SELECT a.id, b.id FROM a JOIN b ON a.kw = b.k",
      "SELECT a.id, b.id FROM a LEFT JOIN b ON a.kw = b.k",
      "SELECT a.id, b.id FROM a JOIN b ON a.n = b.f",
      "SELECT a.id, b.id FROM a JOIN b ON a.f = b.n",
      "SELECT a.id, b.id FROM a LEFT JOIN b ON a.f = b.n",
      // What else holds for the looked-up rows: in ON, in WHERE, both keys.
      "SELECT a.id, b.id FROM a LEFT JOIN b ON a.n = b.n AND b.w > 2",
      "SELECT a.id, b.id FROM a JOIN b ON a.n = b.n WHERE b.w < 5",
      "SELECT a.id, b.id FROM a JOIN b ON a.n = b.n AND a.k = b.k",
      "SELECT a.id, b.id, b.w FROM a LEFT JOIN b ON b.k = a.k AND b.n = a.n",
  };
  // Which of b's columns have an index; "~k" ignores case, which an
  // equality of texts must not.
  const std::vector<std::vector<std::string>> indexes = {{"k", "n", "f"}, {"~k", "f"}, {"n", "k"}};
  for (const std::vector<std::string>& indexed : indexes) {
    b.IndexedColumns = indexed;
    for (bool onDisk : {false, true}) {
      Make(a, onDisk);
      Make(b, onDisk);
      for (const std::string& sql : queries) ExpectAgreement(sql, onDisk);
    }
  }
}

// The scanned input is read in runs of records and result columns are
// copied as record bytes from both inputs: texts and nulls of either side,
// the side an outer join leaves null, duplicate and missing keys, over more
// scanned rows than one run holds.
TEST_F(JoinTest, ColumnsCopiedFromBothInputsAgreeWithSQLite) {
  TJoinTable a{"a", {{"id"}, {"g"}, {"s", ftString, 12}}, {}, {}};
  for (int32_t i = 0; i < 1500; ++i)
    a.Rows.push_back({i, i % 7 == 3 ? TJoinCell{} : TJoinCell{i % 40},
                      i % 5 == 0 ? TJoinCell{} : TJoinCell{"s" + std::to_string(i)}});
  // Keys 0 to 29 (a's 30 to 39 find nothing), 0 to 4 twice, and one no row
  // of a has.
  TJoinTable b{"b", {{"g"}, {"name", ftString, 8}, {"w", ftWideString, 6}}, {}, {"g"}};
  for (int32_t g = 0; g < 30; ++g)
    b.Rows.push_back({g, "n" + std::to_string(g), g % 3 == 0 ? TJoinCell{} : TJoinCell{"w" + std::to_string(g)}});
  for (int32_t g = 0; g < 5; ++g) b.Rows.push_back({g, "dup" + std::to_string(g), std::string("d")});
  b.Rows.push_back({99, std::string("lonely"), std::string("x")});
  const std::vector<std::string> queries = {
      "SELECT a.id, a.s, b.name, b.w FROM a JOIN b ON a.g = b.g",
      "SELECT a.id, a.s, b.name, b.w FROM a LEFT JOIN b ON a.g = b.g",
      "SELECT b.name, a.s, b.g, a.id FROM a RIGHT JOIN b ON a.g = b.g",
      "SELECT a.s, b.w, a.id, b.g FROM a FULL JOIN b ON b.g = a.g",
      "SELECT b.w, a.id FROM b JOIN a ON a.g = b.g WHERE a.id < 700",
  };
  for (bool onDisk : {false, true}) {
    if (onDisk) FDisk->StartTransaction();
    Make(a, onDisk);
    Make(b, onDisk);
    if (onDisk) FDisk->Commit(true);
    for (const std::string& sql : queries) ExpectAgreement(sql, onDisk);
  }
}

// A scanned key met again follows the records its stored bytes found the
// first time: keys of each type recur among nulls over several runs of
// scanned records, texts that share a prefix or differ in case only (one
// index ignores case, the equality must not), two text keys whose bytes
// run together alike ("ab"+"c", "a"+"bc"), a long text before a short one
// in the same slot, and conditions beside the pairs that still decide.
TEST_F(JoinTest, ScannedKeysMetAgainAgreeWithSQLite) {
  const TJoinCell null = std::monostate{};
  const std::vector<TJoinCell> texts = {std::string("ab"), std::string("abc"), std::string("a"), std::string("AB"),
                                        null, std::string("a-long-text")};
  const std::vector<std::pair<TJoinCell, TJoinCell>> pairs = {{std::string("ab"), std::string("c")},
                                                               {std::string("a"), std::string("bc")},
                                                               {std::string("a"), null},
                                                               {null, std::string("c")},
                                                               {std::string("a"), std::string("c")}};
  TJoinTable a{"a",
               {{"id"}, {"n"}, {"t", ftString, 12}, {"w", ftWideString, 12}, {"f", ftFloat}, {"t1", ftString, 4},
                {"t2", ftString, 4}},
               {},
               {}};
  for (int32_t i = 0; i < 700; ++i) {
    const TJoinCell text = texts[static_cast<size_t>(i * 7 % 6)];
    a.Rows.push_back({i, i % 11 == 5 ? null : TJoinCell{i * 3 % 13}, text, text,
                      i % 9 == 4 ? null : TJoinCell{(i % 5) / 2.0}, pairs[static_cast<size_t>(i * 3 % 5)].first,
                      pairs[static_cast<size_t>(i * 3 % 5)].second});
  }
  TJoinTable b{"b",
               {{"id"}, {"n"}, {"t", ftString, 12}, {"f", ftFloat}, {"t1", ftString, 4}, {"t2", ftString, 4}, {"v"}},
               {},
               {}};
  for (int32_t i = 0; i < 24; ++i)
    b.Rows.push_back({100 + i, i % 12, texts[static_cast<size_t>(i % 6)], TJoinCell{(i % 4) / 2.0},
                      pairs[static_cast<size_t>(i % 5)].first, pairs[static_cast<size_t>(i % 5)].second, i % 5});
  const std::vector<std::string> queries = {
      "SELECT a.id, b.id FROM a JOIN b ON a.n = b.n",
      "SELECT a.id, b.id, b.v FROM a LEFT JOIN b ON a.t = b.t",
      "SELECT a.id, b.id FROM a JOIN b ON a.w = b.t",
      "SELECT a.id, b.id FROM a FULL JOIN b ON a.f = b.f",
      "SELECT a.id, b.id FROM a JOIN b ON a.t1 = b.t1 AND a.t2 = b.t2",
      "SELECT a.id, b.id FROM a LEFT JOIN b ON a.t2 = b.t2 AND a.t1 = b.t1",
      "SELECT a.id, b.id FROM a LEFT JOIN b ON a.n = b.n AND b.v > 1",
      "SELECT a.id, b.id FROM a LEFT JOIN b ON a.n = b.n AND b.v + a.n > 12",
      "SELECT a.id, b.id FROM a JOIN b ON a.t = b.t WHERE b.v <> 2",
  };
  const std::vector<std::vector<std::string>> indexes = {{"n", "t", "f", "t1"}, {"~t", "t2"}};
  for (bool onDisk : {false, true}) {
    if (onDisk) FDisk->StartTransaction();
    Make(a, onDisk);
    if (onDisk) FDisk->Commit(true);
    for (const std::vector<std::string>& indexed : indexes) {
      b.IndexedColumns = indexed;
      FSelect.reset();  // it keeps b open
      Make(b, onDisk);
      for (const std::string& sql : queries) ExpectAgreement(sql, onDisk);
    }
  }
}

// Rows a join stores into a table of its own name take values where the
// table takes no record bytes: keys met again and keys without a partner
// give the rows the join's own result gives.
TEST_F(JoinTest, RowsStoredIntoANamedTableAreTheJoinsRows) {
  TJoinTable b{"b", {{"id"}, {"k"}, {"s", ftString, 8}}, {{10, 1, std::string("one")}, {11, 2, std::string("two")},
                                                          {12, 2, std::string("two2")}}, {"k"}};
  Make(IdTable("a", {1, 2, 3, 1, 2, 3, 2}), false);
  Make(b, false);
  for (const std::string join : {"JOIN", "LEFT JOIN"}) {
    const std::string from = " FROM a " + join + " b ON a.id = b.k";
    const std::string into = join == "JOIN" ? "r1" : "r2";
    const std::vector<std::string> expected = Sorted(LiteRows("SELECT a.v, b.id, b.s" + from));
    EXPECT_EQ(Sorted(Select(AnsiToWide("SELECT a.v, b.id, b.s" + from))), expected) << join;
    Select(AnsiToWide("SELECT a.v, b.id, b.s INTO MEMORY " + into + from));
    EXPECT_EQ(Sorted(Select(AnsiToWide("SELECT * FROM " + into))), expected) << join;
  }
}

// What a run found for a key is not carried into the next run of the
// same statement: a row the filtered table gained between runs, under a
// key the first run met, joins in the second.
TEST_F(JoinTest, ARunAgainSeesTheFilteredTableAsItIsThen) {
  TJoinTable b{"b", {{"id"}, {"k"}}, {{10, 1}, {11, 2}}, {"k"}};
  Make(IdTable("a", {1, 2, 1, 2, 3}), false);
  Make(b, false);
  TQLVSQLParams params;
  TQLVSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(0);
  TQLVSQLDatabaseParams defaults;
  defaults.ParamsSet = true;
  defaults.DatabaseName = "MEMORY";
  defaults.InMemory = true;
  FLexer = std::make_unique<TQLVLexer>(u"SELECT a.v, b.id FROM a JOIN b ON a.id = b.k WHERE a.v > :p", &params);
  FLexer->GetNextCommand();
  FSelect = TQLVSQLCommand::Create<TQLVSQLSelect>(FLexer.get(), defaults, nullptr);
  FSelect->SetParams(&params);
  bool readOnly = false;
  FSelect->ExecSQL(true, false, readOnly);
  EXPECT_EQ(Sorted(Rows(*FSelect->RootAO()->ResultDataset())),
            (std::vector<std::string>{"10|10", "10|10", "20|11", "20|11"}));
  TQLVTable t;
  t.SetDatabaseName("db");
  t.SetInMemory(true);
  t.SetTableName(u"b");
  t.Open();
  for (const auto& [id, k] : {std::pair{12, 1}, std::pair{13, 3}}) {
    t.Insert();
    TQLVVariant v;
    v.SetAsInteger(id);
    t.SetFieldValue(v, 0, false);
    v.SetAsInteger(k);
    t.SetFieldValue(v, 1, false);
    t.Post();
  }
  t.Close();
  FSelect->UpdateParams(&params);
  FSelect->ReExecSQL(false, readOnly);
  EXPECT_EQ(Sorted(Rows(*FSelect->RootAO()->ResultDataset())),
            (std::vector<std::string>{"10|10", "10|10", "10|12", "10|12", "20|11", "20|11", "30|13"}));
}

TEST_F(JoinTest, WhereAndOnPartsGoWhereTheyKeepTheMeaning) {
  Make(IdTable("a", {1, 2, 3, 4}), false);
  Make(IdTable("b", {2, 3, 4, 5}), false);
  // WHERE after an outer join filters the joined rows.
  EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.id WHERE b.id IS NULL")),
            (std::vector<std::string>{"1|NULL"}));
  // An ON part of the null-supplying side narrows only that side.
  EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.id AND b.v > 20")),
            (std::vector<std::string>{"1|NULL", "2|NULL", "3|3", "4|4"}));
  EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a JOIN b ON a.id = b.id AND a.v + b.v > 60")),
            (std::vector<std::string>{"4|4"}));
  EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a, b WHERE a.id = b.id AND a.v > 20")),
            (std::vector<std::string>{"3|3", "4|4"}));
  // Without ON an inner join takes its pairs from WHERE.
  EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a JOIN b WHERE b.id = a.id")),
            (std::vector<std::string>{"2|2", "3|3", "4|4"}));
  // A WHERE equality stays a filter above an outer join.
  EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.id WHERE a.v = b.v")),
            (std::vector<std::string>{"2|2", "3|3", "4|4"}));
  // A self-join chain: each join takes its own ON.
  EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id, c.v FROM a JOIN b ON a.id = b.id JOIN a c ON c.id = b.id AND c.v > 20")),
            (std::vector<std::string>{"3|3|30", "4|4|40"}));
}

// The rest of an outer join's ON condition decides which candidates match;
// a row none of them matches comes back null-extended, never dropped.
TEST_F(JoinTest, OuterJoinsEvaluateTheRestOfTheirOnConditionWhileMatching) {
  using N = std::monostate;
  const std::vector<TJoinRow> aRows = {{1, 10}, {2, 30}, {3, N{}}, {N{}, 40}, {4, 50}, {4, 5}, {6, 25}, {7, N{}}};
  const std::vector<TJoinRow> bRows = {{1, 5},  {2, 50}, {2, 10}, {3, 7}, {N{}, 1},
                                       {4, N{}}, {4, 3}, {5, 9},  {7, 2}};
  TJoinTable c{"c", {{"x"}}, {{3}, {9}, {50}}, {}};
  struct TCase {
    std::string Sql;
    std::string LiteSql;  // empty: the same
  };
  // Outer joins whose ON holds no pair of columns (an expression, an
  // inequality) or a pair and an inequality: each with the rows in any
  // order and ordered by every column.
  const std::vector<std::string> unpaired = {
      "SELECT a.id, a.v, b.id, b.w FROM a LEFT JOIN b ON a.id = b.id + 3",
      "SELECT a.id, a.v, b.id, b.w FROM a LEFT JOIN b ON b.id > a.id",
      "SELECT a.id, a.v, b.id, b.w FROM a LEFT JOIN b ON a.id = b.id AND b.w * 10 > a.v",
      "SELECT a.id, a.v, b.id, b.w FROM a LEFT JOIN b ON a.id + 1 = b.id AND b.w < a.v",
      "SELECT a.id, a.v, b.id, b.w FROM a LEFT JOIN b ON a.v > 20",
      "SELECT a.id, a.v, b.id, b.w FROM a LEFT JOIN b ON b.w > 8",
      "SELECT a.id, a.v, b.id, b.w FROM a RIGHT JOIN b ON a.id = b.id + 3",
      "SELECT a.id, a.v, b.id, b.w FROM a RIGHT JOIN b ON a.id < b.id",
      "SELECT a.id, a.v, b.id, b.w FROM a RIGHT JOIN b ON a.id = b.id AND a.v > b.w * 5",
      "SELECT a.id, a.v, b.id, b.w FROM a RIGHT JOIN b ON a.id - 1 = b.id AND a.v <= 30",
      "SELECT a.id, a.v, b.id, b.w FROM a FULL JOIN b ON b.id > a.id + 4",
      "SELECT a.id, b.id, c.x FROM a LEFT JOIN b ON a.id = b.id LEFT JOIN c ON c.x > a.v",
      "SELECT a.id, b.id, c.x FROM a LEFT JOIN b ON b.id > a.id LEFT JOIN c ON c.x = b.w + 1",
      "SELECT a.id, s.id, s.w FROM a LEFT JOIN (SELECT id, w FROM b WHERE w > 2) s ON s.id > a.id + 2",
      "SELECT s.id, s.v, b.id FROM (SELECT id, v FROM a WHERE v > 9) s RIGHT JOIN b ON s.id = b.id * 2",
  };
  const std::vector<TCase> cases = {
      {"SELECT a.id, a.v, b.id, b.w FROM a LEFT JOIN b ON a.id = b.id AND a.v > 20", {}},
      {"SELECT a.id, a.v, b.id, b.w FROM a LEFT JOIN b ON a.id = b.id AND b.w < a.v", {}},
      {"SELECT a.id, a.v, b.id, b.w FROM a RIGHT JOIN b ON a.id = b.id AND a.v IS NULL", {}},
      // <> with one null value is true here, as SQLite's IS NOT.
      {"SELECT a.id, a.v, b.id, b.w FROM a FULL JOIN b ON a.id = b.id AND a.v <> b.w",
       "SELECT a.id, a.v, b.id, b.w FROM a FULL JOIN b ON a.id = b.id AND a.v IS NOT b.w"},
      {"SELECT a.id, a.v, b.id, b.w FROM a FULL JOIN b ON a.id = b.id AND a.v <> b.w AND b.w IS NOT NULL "
       "AND a.v IS NOT NULL",
       {}},
      {"SELECT a.id, b.id FROM a FULL JOIN b ON b.id = a.id AND a.v > 20 AND b.w > 5", {}},
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.id AND (a.v > 20 OR b.w IS NULL)", {}},
      {"SELECT a.id, b.id FROM a RIGHT JOIN b ON a.id = b.id AND b.w > 4 AND a.v + b.w > 30", {}},
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.id AND b.w IN (SELECT x FROM c)", {}},
      // WHERE still filters the joined rows, null-extended ones included.
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.id AND b.w < a.v WHERE b.id IS NULL", {}},
      {"SELECT a.id, b.id, c.x FROM a LEFT JOIN b ON a.id = b.id AND a.v > 20 LEFT JOIN c ON c.x = b.w AND a.v > 40",
       {}},
  };
  InstallSQLExprParserHost();
  struct TResetHost {
    ~TResetHost() { SetExprParserHost(nullptr); }
  } resetHost;
  for (bool onDisk : {false, true}) {
    for (bool indexed : {false, true}) {
      FSelect.reset();  // a kept statement holds its tables open
      Make({"a", {{"id"}, {"v"}}, aRows, {}}, onDisk);
      Make({"b", {{"id"}, {"w"}}, bRows, indexed ? std::vector<std::string>{"id"} : std::vector<std::string>{}},
           onDisk);
      Make(c, onDisk);
      for (const TCase& q : cases) ExpectAgreement(q.Sql, onDisk, q.LiteSql);
      for (const std::string& sql : unpaired) {
        ExpectAgreement(sql, onDisk);
        const std::string columns = sql.substr(7, sql.find(" FROM") - 7);
        const std::string ordered = sql + " ORDER BY " + columns;
        EXPECT_EQ(Select(AnsiToWide(ordered), onDisk), LiteRows(ordered)) << ordered << (onDisk ? " (disk)" : "");
      }
    }
  }
}

TEST_F(JoinTest, AnOnConditionWithoutARowToEvaluateIsRefused) {
  Make(IdTable("a", {1, 2}), false);
  Make(IdTable("b", {2, 3}), false);
  for (const char16_t* sql : {u"SELECT * FROM a LEFT JOIN b ON a.id = b.id AND COUNT(*) > 1",
                              u"SELECT * FROM a FULL JOIN b ON a.id = b.id AND MAX(b.v) > a.v"})
    EXPECT_EQ(CodeOf([&] { Select(sql); }), 12230) << WideToAnsi(sql);
}

TEST_F(JoinTest, OrderTopAndDistinctApplyToTheJoinedRows) {
  Make(IdTable("a", {1, 2, 3, 4}), false);
  TJoinTable b{"b", {{"id"}, {"g"}}, {{2, 1}, {2, 2}, {3, 1}, {4, 1}, {4, 1}}, {}};
  Make(b, false);
  EXPECT_EQ(Select(u"SELECT a.id, b.g FROM a JOIN b ON a.id = b.id ORDER BY b.g DESC, a.id"),
            (std::vector<std::string>{"2|2", "2|1", "3|1", "4|1", "4|1"}));
  EXPECT_EQ(Select(u"SELECT TOP 2 a.id FROM a LEFT JOIN b ON a.id = b.id ORDER BY a.id"),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Sorted(Select(u"SELECT DISTINCT a.id, b.g FROM a JOIN b ON a.id = b.id")),
            (std::vector<std::string>{"2|1", "2|2", "3|1", "4|1"}));
  EXPECT_EQ(Sorted(Select(u"SELECT DISTINCT a.id FROM a CROSS JOIN b")),
            (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(JoinTest, RightNestedJoinsHandTheirOuterPartsUp) {
  Make(IdTable("a", {1, 2, 3, 4}), false);
  Make(IdTable("b", {2, 3, 4, 5}), false);
  Make(IdTable("c", {1, 2, 3, 4}), false);
  // a JOIN (b JOIN c ON ...): the inner ON also pairs a with b.
  EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id, c.id FROM a JOIN b JOIN c ON c.id = b.id AND a.id = b.id")),
            (std::vector<std::string>{"2|2|2", "3|3|3", "4|4|4"}));
  // (a JOIN b) JOIN c ON ...: the outer ON pairs a with b as well.
  EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id, c.id FROM (a JOIN b) JOIN c ON c.id = b.id AND a.id = b.id")),
            (std::vector<std::string>{"2|2|2", "3|3|3", "4|4|4"}));
}

TEST_F(JoinTest, RunningAgainGivesTheSameRows) {
  Make(IdTable("a", {1, 2, 3}), false);
  Make(IdTable("b", {2, 3, 4}), false);
  const std::vector<std::string> expected{"1|NULL", "2|2", "3|3", "NULL|4"};
  EXPECT_EQ(Sorted(Select(u"SELECT a.id, b.id FROM a FULL JOIN b ON a.id = b.id WHERE a.v + 0 >= 0 OR b.v > 0")),
            expected);
  bool readOnly = false;
  FSelect->ReExecSQL(false, readOnly);
  EXPECT_EQ(Sorted(Rows(*FSelect->RootAO()->ResultDataset())), expected);
  FSelect->ExecSQL(true, false, readOnly);
  EXPECT_EQ(Sorted(Rows(*FSelect->RootAO()->ResultDataset())), expected);
}

TEST_F(JoinTest, Errors) {
  Make(IdTable("a", {1}), false);
  Make(IdTable("b", {1}), false);
  EXPECT_EQ(CodeOf([&] { Select(u"SELECT * FROM a JOIN b ON a.id = a.v"); }), 10333);
  EXPECT_EQ(CodeOf([&] { Select(u"SELECT * FROM a JOIN b USING (nope)"); }), 10331);
  TJoinTable c{"c", {{"x"}}, {{1}}, {}};
  Make(c, false);
  EXPECT_EQ(CodeOf([&] { Select(u"SELECT * FROM a JOIN c USING (id)"); }), 10332);
  EXPECT_EQ(CodeOf([&] { Select(u"SELECT * FROM a NATURAL JOIN c"); }), 10333);
}

// The same table twice: the alias names its instance, and the name the
// other one, also inside a sub-query over the table under an alias.
TEST_F(JoinTest, AnAliasHidesItsTableNameWhereAnotherItemGoesByIt) {
  InstallSQLExprParserHost();
  struct TResetHost {
    ~TResetHost() { SetExprParserHost(nullptr); }
  } resetHost;
  const std::vector<std::string> queries = {
      "SELECT t.a, t2.a FROM t JOIN t t2 ON t.a = t2.a",
      "SELECT t.a, t2.a FROM t INNER JOIN t t2 ON t2.a = t.a",
      "SELECT t.a, t2.a FROM t, t t2 WHERE t.a = t2.a",
      "SELECT t.a, t2.a FROM t t2, t WHERE t.a = t2.a",
      "SELECT t.a, t2.a FROM t, t t2 WHERE t.a < t2.a",
      "SELECT t.a, t2.a FROM t, t t2 WHERE t.b + 10 = t2.b",
      "SELECT t.a, t2.b FROM t LEFT JOIN t t2 ON t.a = t2.a AND t2.b > 10",
      "SELECT t.a, t2.b FROM t t2 LEFT JOIN t ON t.a = t2.a AND t.b > 10",
      "SELECT t.a, x.a, y.a FROM t JOIN t x ON x.a = t.a JOIN t y ON y.a = x.a",
      "SELECT * FROM t JOIN t t2 USING (a)",
      "SELECT * FROM t t1 LEFT JOIN t t2 USING (a)",
      "SELECT * FROM t NATURAL JOIN t t2",
      "SELECT t.a FROM t WHERE EXISTS (SELECT 1 FROM t t2 WHERE t2.a = t.a AND t2.b > 10)",
      "SELECT t.a FROM t WHERE NOT EXISTS (SELECT 1 FROM t t2 WHERE t2.a > t.a)",
      "SELECT t.a, (SELECT t2.b FROM t t2 WHERE t2.a = t.a + 1) FROM t",
      "SELECT t.a FROM t WHERE t.b IN (SELECT t2.b FROM t t2 WHERE t2.a = t.a AND t2.a > 1)",
      "SELECT t2.a FROM t t2 WHERE EXISTS (SELECT 1 FROM t WHERE t.a = t2.a + 1)",
  };
  TJoinTable t{"t", {{"a"}, {"b"}}, {{1, 10}, {2, 20}}, {}};
  for (bool onDisk : {false, true}) {
    t.IndexedColumns = onDisk ? std::vector<std::string>{"a"} : std::vector<std::string>{};
    Make(t, onDisk);
    for (const std::string& sql : queries) {
      try {
        ExpectAgreement(sql, onDisk);
      } catch (const std::exception& e) {
        ADD_FAILURE() << sql << (onDisk ? " (disk): " : ": ") << e.what();
      }
    }
    // Alone under an alias, the table still answers to its name.
    EXPECT_EQ(Sorted(Select(u"SELECT t.a FROM t x WHERE t.b > 10", onDisk)), (std::vector<std::string>{"2"}));
    EXPECT_EQ(Sorted(Select(u"SELECT t.a, x.a FROM t x JOIN t ON t.a = x.a", onDisk)),
              (std::vector<std::string>{"1|1", "2|2"}));
  }
}

// A correlated sub-query locks its table once for the statement's run:
// another session's row written between two runs of a kept statement,
// live or parametrized, is seen by the next. (Within one process the held
// lock does not stop that write, so this does not show the lock given back.)
TEST_F(JoinTest, AKeptStatementsCorrelatedSubQuerySeesRowsWrittenBetweenRuns) {
  InstallSQLExprParserHost();
  struct TResetHost {
    ~TResetHost() { SetExprParserHost(nullptr); }
  } resetHost;
  Make(IdTable("a", {1, 2, 3}), true);
  Make(IdTable("b", {2}), true);
  // A live result runs its filter, and so the sub-query, as it is read.
  EXPECT_EQ(Sorted(Select(u"SELECT a.id FROM a WHERE EXISTS (SELECT 1 FROM b WHERE b.id = a.id)", true)),
            (std::vector<std::string>{"2"}));
  bool readOnly = false;
  FSelect->ExecSQL(true, true, readOnly);
  ASSERT_FALSE(readOnly);
  EXPECT_EQ(Rows(*FSelect->RootAO()->ResultDataset()), (std::vector<std::string>{"2"}));
  // A parameter keeps the tree, its sub-query included, between runs.
  TQLVSQLParams params;
  TQLVSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(0);
  TQLVSQLDatabaseParams defaults;
  defaults.ParamsSet = true;
  defaults.DatabaseName = "disk";
  FLexer = std::make_unique<TQLVLexer>(
      u"SELECT a.id FROM a WHERE a.v > :p AND EXISTS (SELECT 1 FROM b WHERE b.id = a.id)", &params);
  FLexer->GetNextCommand();
  FSelect = TQLVSQLCommand::Create<TQLVSQLSelect>(FLexer.get(), defaults, nullptr);
  FSelect->SetParams(&params);
  FSelect->ExecSQL(true, false, readOnly);
  EXPECT_EQ(Rows(*FSelect->RootAO()->ResultDataset()), (std::vector<std::string>{"2"}));

  auto* session = new TQLVSession(FForm.get());
  session->SetSessionName("second");
  auto* other = new TQLVDatabase(FForm.get());
  other->SetDatabaseName("other");
  other->SetSessionName("second");
  other->SetDatabaseFileNameAnsi(PathOf("join.qdb"));
  other->LockParams().SetLockParams(test::kDiskLockParams);
  other->Open();
  TQLVTable b;
  b.SetSessionName("second");
  b.SetDatabaseName("other");
  b.SetTableName(u"b");
  b.Open();
  b.Insert();
  TQLVVariant v;
  v.SetAsInteger(3);
  b.SetFieldValue(v, 0, false);
  b.Post();
  b.Close();
  FSelect->UpdateParams(&params);
  FSelect->ReExecSQL(false, readOnly);
  EXPECT_EQ(Sorted(Rows(*FSelect->RootAO()->ResultDataset())), (std::vector<std::string>{"2", "3"}));
}

// ---- The operator on its own ----

class JoinOperatorTest : public JoinTest {
 protected:
  std::unique_ptr<TQLVAOTable> Table(const std::string& name, bool onDisk) {
    return std::make_unique<TQLVAOTable>(nullptr, nullptr, onDisk ? "disk" : "MEMORY", "", AnsiToWide(name), u"",
                                         !onDisk, false, false);
  }
  static void Add(TQLVFields& list, const std::u16string& table, const std::u16string& field) {
    TQLVSelectListItem item;
    item.TableName = table;
    item.FieldName = field;
    list.Append(item);
  }
  // Runs the join as a root and answers which side it scanned.
  static bool ScannedLeft(TQLVAOJoin& join) {
    std::vector<TQLVSelectListItem> all;
    join.SetResultFields(all, false);
    join.Execute(true);
    return join.ScanLeft();
  }
};

TEST_F(JoinOperatorTest, FieldListErrors) {
  Make(IdTable("a", {1}), false);
  Make(IdTable("b", {1}), false);
  TQLVFields two, one, sameLeft, sameRight;
  Add(two, u"a", u"id");
  Add(two, u"a", u"v");
  Add(one, u"b", u"id");
  EXPECT_EQ(ExpectCode(10330,
                       [&] {
                         TQLVAOJoin(nullptr, nullptr, Table("a", false), Table("b", false), ajtInner, false, false,
                                    &two, &one);
                       }),
            "Error - different lists length. L1 = 2, L2 = 1 - Native error: 10330");
  Add(sameLeft, u"a", u"id");
  Add(sameRight, u"a", u"v");
  EXPECT_EQ(CodeOf([&] {
              TQLVAOJoin(nullptr, nullptr, Table("a", false), Table("b", false), ajtInner, false, false, &sameLeft,
                         &sameRight);
            }),
            10334);
  // A pair written right to left is turned round.
  TQLVFields right, left;
  Add(right, u"b", u"id");
  Add(left, u"a", u"id");
  TQLVAOJoin swapped(nullptr, nullptr, Table("a", false), Table("b", false), ajtInner, false, false, &right, &left);
  EXPECT_EQ(swapped.LeftJoinFields(), std::vector<int32_t>{0});
  EXPECT_EQ(swapped.RightJoinFields(), std::vector<int32_t>{2});
  // An unqualified name both inputs have matches twice.
  TQLVFields bare1, bare2;
  Add(bare1, u"", u"id");
  Add(bare2, u"b", u"id");
  EXPECT_NE(ExpectCode(10331,
                       [&] {
                         TQLVAOJoin(nullptr, nullptr, Table("a", false), Table("b", false), ajtInner, false, false,
                                    &bare1, &bare2);
                       })
                .find("FieldExists = 2"),
            std::string::npos);
}

TEST_F(JoinOperatorTest, ScanSide) {
  const auto table = [](const std::string& name, int32_t rows, bool text, std::vector<std::string> indexed) {
    TJoinTable t{name, {{"k"}}, {}, std::move(indexed)};
    if (text) t.Columns.push_back({"s", ftString, 20});
    for (int32_t i = 0; i < rows; ++i) {
      t.Rows.push_back({i});
      if (text) t.Rows.back().push_back(std::string("x"));
    }
    return t;
  };
  const auto join = [&](std::unique_ptr<TQLVAOTable> left, std::unique_ptr<TQLVAOTable> right) {
    TQLVFields l, r;
    Add(l, left->TableName(), u"k");
    Add(r, right->TableName(), u"k");
    return std::make_unique<TQLVAOJoin>(nullptr, nullptr, std::move(left), std::move(right), ajtInner, false, true,
                                        &l, &r);
  };
  // Both indexed: 100 memory rows against 30 disk rows with a text column,
  // which count five times; then against 30 memory rows.
  Make(table("m", 100, false, {"k"}), false);
  Make(table("d", 30, true, {"k"}), true);
  Make(table("m30", 30, false, {"k"}), false);
  EXPECT_TRUE(ScannedLeft(*join(Table("m", false), Table("d", true))));
  EXPECT_FALSE(ScannedLeft(*join(Table("m", false), Table("m30", false))));
  // Only the indexed side is filtered, whatever the counts.
  Make(table("plain", 5, false, {}), false);
  EXPECT_TRUE(ScannedLeft(*join(Table("plain", false), Table("m", false))));
  EXPECT_FALSE(ScannedLeft(*join(Table("m", false), Table("plain", false))));
  // A case-insensitive index on a text does not count.
  TJoinTable ci{"ci", {{"s", ftString, 10}}, {{std::string("a")}}, {"~s"}};
  Make(ci, false);
  TJoinTable cs{"cs", {{"s", ftString, 10}}, {{std::string("a")}, {std::string("A")}}, {"s"}};
  Make(cs, false);
  TQLVFields ls, rs;
  Add(ls, u"ci", u"s");
  Add(rs, u"cs", u"s");
  TQLVAOJoin texts(nullptr, nullptr, Table("ci", false), Table("cs", false), ajtInner, false, true, &ls, &rs);
  EXPECT_TRUE(ScannedLeft(texts));
  EXPECT_EQ(Rows(*texts.ResultDataset()), (std::vector<std::string>{"a"}));
}

// A table operator that claims a row count, and a join that shows its
// sizing hint.
class TJoinCountedTable : public TQLVAOTable {
 public:
  TJoinCountedTable(const std::u16string& name, int64_t count)
      : TQLVAOTable(nullptr, nullptr, "MEMORY", "", name, u"", true, false, false), FCount(count) {}

 protected:
  int64_t InternalGetRecordCount() override { return FCount; }

 private:
  int64_t FCount;
};

class TJoinHint : public TQLVAOJoin {
 public:
  using TQLVAOJoin::TQLVAOJoin;
  int64_t Hint() { return InternalGetRecordCount(); }
};

TEST_F(JoinOperatorTest, RowCountHints) {
  Make(IdTable("a", {1}), false);
  Make(IdTable("b", {1}), false);
  struct TCase {
    TQLVJoinType Type;
    int64_t Left, Right, Expected;
  };
  const int64_t big = 4000000000;
  for (const TCase& c : {TCase{ajtCross, 3, 0, 0}, TCase{ajtCross, 3, 4, 12},
                         TCase{ajtCross, big, big, std::numeric_limits<int64_t>::max()}, TCase{ajtInner, 3, 0, 0},
                         TCase{ajtInner, 3, 7, 7}, TCase{ajtLeftOuter, 5, 2, 5}, TCase{ajtRightOuter, 5, 2, 5},
                         TCase{ajtFullOuter, 0, 4, 4}, TCase{ajtLeftOuter, 6, 0, 6}}) {
    TQLVFields l, r;
    Add(l, u"a", u"id");
    Add(r, u"b", u"id");
    TJoinHint join(nullptr, nullptr, std::make_unique<TJoinCountedTable>(u"a", c.Left),
                   std::make_unique<TJoinCountedTable>(u"b", c.Right), c.Type, false, false, &l, &r);
    EXPECT_EQ(join.Hint(), c.Expected) << c.Type << " " << c.Left << " " << c.Right;
  }
}

// ---- The vault's entry list ----

TEST_F(JoinTest, VaultEntryListShowsTheCategoryUntilItIsDeleted) {
  TJoinTable pw{"PW",
                {{"PW_KEY", ftString, 10}, {"OP_KEY", ftString, 10}, {"CA_KEY", ftString, 10}, {"PW_Name", ftString, 20}},
                {{std::string("p1"), std::string("u1"), std::string("k1"), std::string("mail")},
                 {std::string("p2"), std::string("u1"), std::string("k2"), std::string("bank")},
                 {std::string("p3"), std::string("u2"), std::string("k1"), std::string("other")},
                 {std::string("p4"), std::string("u1"), std::string("k1"), std::string("shop")}},
                {"PW_KEY"}};
  TJoinTable category{"Category",
                      {{"CA_KEY", ftString, 10}, {"OP_KEY", ftString, 10}, {"CA_Name", ftString, 20}},
                      {{std::string("k1"), std::string("u1"), std::string("Web")},
                       {std::string("k2"), std::string("u1"), std::string("Money")}},
                      {"CA_KEY"}};
  const std::u16string query =
      u"SELECT p.*, c.CA_Name FROM PW p LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY "
      u"WHERE ((OP_KEY = 'u1') AND (CA_KEY = 'k1'))";
  for (bool onDisk : {false, true}) {
    Make(pw, onDisk);
    Make(category, onDisk);
    EXPECT_EQ(Sorted(Select(query, onDisk)), (std::vector<std::string>{"p1|u1|k1|mail|Web", "p4|u1|k1|shop|Web"}));
    auto table = std::make_unique<TQLVTable>();
    table->SetDatabaseName(onDisk ? "disk" : "db");
    table->SetInMemory(!onDisk);
    table->SetTableName(u"Category");
    table->Open();
    table->First();
    table->Delete();
    table->Close();
    EXPECT_EQ(Sorted(Select(query, onDisk)), (std::vector<std::string>{"p1|u1|k1|mail|NULL", "p4|u1|k1|shop|NULL"}));
  }
}

// ---- Against SQLite on random tables ----

TJoinTable RandomTable(const std::string& name, const std::string& valueName, int32_t rows, int32_t keyRange,
                       std::mt19937& random, std::vector<std::string> indexed) {
  TJoinTable t{name, {{"id"}, {"k1"}, {"k2"}, {valueName}}, {}, std::move(indexed)};
  std::uniform_int_distribution<int32_t> key(0, keyRange), small(0, 3), value(0, 9);
  const auto maybeNull = [&](int32_t v) -> TJoinCell {
    if (small(random) == 0 && value(random) < 3) return std::monostate{};
    return v;
  };
  for (int32_t i = 0; i < rows; ++i) t.Rows.push_back({i, maybeNull(key(random)), maybeNull(small(random)), value(random)});
  return t;
}

TEST_F(JoinTest, AgreesWithSQLiteOnRandomTables) {
  const std::vector<std::string> queries = {
      "SELECT a.id, b.id FROM a JOIN b ON a.k1 = b.k1",
      "SELECT a.id, b.id, b.w FROM a LEFT JOIN b ON a.k1 = b.k1",
      "SELECT a.id, b.id FROM a RIGHT JOIN b ON b.k1 = a.k1",
      "SELECT a.id, b.id FROM a FULL JOIN b ON a.k1 = b.k1",
      "SELECT a.id, b.id FROM a JOIN b ON a.k1 = b.k1 AND a.k2 = b.k2",
      "SELECT a.id, b.id FROM a LEFT JOIN b ON a.k1 = b.k1 AND b.k2 = a.k2",
      "SELECT a.id, b.id FROM a FULL OUTER JOIN b ON a.k1 = b.k1 AND a.k2 = b.k2",
      "SELECT a.id, b.id FROM a RIGHT OUTER JOIN b ON a.k2 = b.k2 AND a.k1 = b.k1",
      "SELECT * FROM a JOIN b USING (k1)",
      "SELECT * FROM a LEFT JOIN b USING (k1, k2)",
      "SELECT * FROM a NATURAL JOIN c",
      "SELECT a.id, b.id FROM a, b WHERE a.k1 = b.k1 AND a.v > 4",
      "SELECT a.id, b.id, c.x FROM a JOIN b ON a.k1 = b.k1 JOIN c ON b.k2 = c.k1",
      "SELECT a.id, b.id, c.x FROM a, b, c WHERE a.k1 = b.k1 AND c.k1 = b.k2 AND c.x < 5",
      "SELECT a.id, c.x FROM a LEFT JOIN c ON a.k2 = c.k1",
      "SELECT c.x, d.x FROM c CROSS JOIN c d",
  };
  struct TShape {
    int32_t RowsA, RowsB, KeyRange;
    std::vector<std::string> IndexA, IndexB;
  };
  const std::vector<TShape> shapes = {
      {0, 40, 5, {}, {}},           {40, 0, 5, {"k1"}, {}},          {60, 80, 8, {}, {}},
      {300, 200, 60, {"k1"}, {}},   {200, 300, 60, {}, {"k1"}},      {1000, 1000, 400, {"k1", "k2"}, {"k1"}},
  };
  std::mt19937 random(20260315);
  for (const TShape& shape : shapes) {
    for (bool onDisk : {false, true}) {
      Make(RandomTable("a", "v", shape.RowsA, shape.KeyRange, random, shape.IndexA), onDisk);
      Make(RandomTable("b", "w", shape.RowsB, shape.KeyRange, random, shape.IndexB), onDisk);
      TJoinTable c{"c", {{"k1"}, {"x"}}, {}, {}};
      for (int32_t i = 0; i < 12; ++i) c.Rows.push_back({i % 4, i});
      Make(c, onDisk);
      for (const std::string& sql : queries) ExpectAgreement(sql, onDisk);
    }
  }
}

}  // namespace
}  // namespace qlv
