// Grouping and aggregates: SELECT statements over MEMORY tables, checked
// against fixed answers and against SQLite on the same rows, and the
// grouping operator over a hand-built input that counts its reads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/expressions/QLVScratchTable.h"
#include "engine/sql/QLVAOGroupBy.h"
#include "engine/sql/QLVComponentScratchTable.h"
#include "engine/sql/QLVSQLSelect.h"
#include "platform/os/QLVText.h"
#include "sql/VectorAO.h"
#include "support/ErrorCodes.h"
#include "TableOperatorFixture.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

// One column of a fixture table: its name and whether it holds texts.
struct GBColumn {
  std::string Name;
  bool Text = false;
};
using GBRows = std::vector<std::vector<std::string>>;  // "NULL" is null

std::vector<std::string> GBSorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A value as both sides print it: numbers to six significant digits.
std::string GBText(const TQLVVariant& v) {
  if (v.IsNull()) return "NULL";
  if (!v.IsNumericDataType()) return v.AsString();
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v.AsDouble());
  return text;
}

class GroupByTest : public test::TTableOperatorTest {
 protected:
  void SetUp() override {
    TTableOperatorTest::SetUp();
    SetScratchTableFactory(CreateComponentScratchTable);
    ASSERT_EQ(sqlite3_open(":memory:", &FLite), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(FLite);
    SetScratchTableFactory(nullptr);
    TTableOperatorTest::TearDown();
  }

  // The table `name` here and in SQLite, with the same rows.
  void MakeTable(const std::string& name, const std::vector<GBColumn>& columns, const GBRows& rows) {
    auto table = Component(AnsiToWide(name));
    std::string create = "CREATE TABLE " + name + " (";
    for (size_t c = 0; c < columns.size(); ++c) {
      table->FieldDefs().Add(columns[c].Name, columns[c].Text ? ftString : ftInteger, columns[c].Text ? 20 : 0);
      create += (c ? ", " : "") + columns[c].Name + (columns[c].Text ? " TEXT" : " INTEGER");
    }
    table->CreateTable();
    table->Open();
    ASSERT_EQ(sqlite3_exec(FLite, (create + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    TQLVVariant v;
    for (const std::vector<std::string>& row : rows) {
      table->Insert();
      std::string insert = "INSERT INTO " + name + " VALUES (";
      for (size_t c = 0; c < columns.size(); ++c) {
        const bool null = row[c] == "NULL";
        insert += (c ? ", " : "") + (null ? row[c] : columns[c].Text ? "'" + row[c] + "'" : row[c]);
        if (null) continue;
        v.Clear(bftUnknown);
        if (columns[c].Text)
          v.SetAsString(row[c]);
        else
          v.SetAsInteger(std::stoi(row[c]));
        table->SetFieldValue(v, static_cast<int32_t>(c), false);
      }
      table->Post();
      ASSERT_EQ(sqlite3_exec(FLite, (insert + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    table->Close();
  }

  std::unique_ptr<TQLVSQLSelect> Run(std::u16string_view sql) {
    TQLVSQLDatabaseParams defaults;
    defaults.ParamsSet = true;
    defaults.DatabaseName = "MEMORY";
    defaults.InMemory = true;
    FLexer = std::make_unique<TQLVLexer>(sql, nullptr);
    FLexer->GetNextCommand();
    auto select = TQLVSQLCommand::Create<TQLVSQLSelect>(FLexer.get(), defaults, nullptr);
    bool readOnly = false;
    select->ExecSQL(true, false, readOnly);
    return select;
  }
  std::vector<std::string> Ours(const std::string& sql) {
    auto select = Run(AnsiToWide(sql));
    TQLVAODataset& result = *select->RootAO()->ResultDataset();
    std::vector<std::string> out;
    TQLVVariant v;
    const size_t columns = result.VisibleFieldDefs().size();
    for (result.First(); !result.Eof(); result.Next()) {
      std::string line;
      for (size_t c = 0; c < columns; ++c) {
        result.GetFieldValue(v, static_cast<int32_t>(c), true);
        line += (c ? "|" : "") + GBText(v);
      }
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> Lite(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(FLite, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::vector<std::string> out;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        std::string cell;
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL: cell = "NULL"; break;
          case SQLITE_TEXT: cell = reinterpret_cast<const char*>(sqlite3_column_text(statement, c)); break;
          default: {
            char text[32];
            std::snprintf(text, sizeof text, "%.6g", sqlite3_column_double(statement, c));
            cell = text;
          }
        }
        line += (c ? "|" : "") + cell;
      }
      out.push_back(line);
    }
    sqlite3_finalize(statement);
    return out;
  }

  sqlite3* FLite = nullptr;
  std::unique_ptr<TQLVLexer> FLexer;
};

TEST_F(GroupByTest, EmptyInputs) {
  MakeTable("e", {{"a"}, {"b"}}, {});
  // Without GROUP BY the aggregates answer for the empty input in one row.
  EXPECT_EQ(Ours("SELECT COUNT(*) FROM e"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Ours("SELECT SUM(b) FROM e"), (std::vector<std::string>{"NULL"}));
  EXPECT_EQ(Ours("SELECT COUNT(b), MAX(a) FROM e"), (std::vector<std::string>{"0|NULL"}));
  // An empty input has no group.
  EXPECT_TRUE(Ours("SELECT a FROM e GROUP BY a").empty());
  EXPECT_TRUE(Ours("SELECT a, COUNT(*) FROM e GROUP BY a").empty());
  EXPECT_EQ(Ours("SELECT COUNT(*) FROM e GROUP BY a"), Lite("SELECT COUNT(*) FROM e GROUP BY a"));
}

TEST_F(GroupByTest, NullsFormOneGroupAndCaseSplitsGroups) {
  MakeTable("g", {{"k", true}, {"n"}},
            {{"a", "1"}, {"NULL", "2"}, {"A", "3"}, {"a", "4"}, {"NULL", "5"}, {"b", "NULL"}, {"A", "6"}});
  // A sum over nulls only is 0 here.
  EXPECT_EQ(GBSorted(Ours("SELECT k, COUNT(*), SUM(n) FROM g GROUP BY k")),
            GBSorted({"NULL|2|7", "A|2|9", "a|2|5", "b|1|0"}));
  // COUNT of a column leaves its nulls out; COUNT(*) does not.
  EXPECT_EQ(GBSorted(Ours("SELECT n, COUNT(k), COUNT(*) FROM g GROUP BY n")),
            GBSorted(Lite("SELECT n, COUNT(k), COUNT(*) FROM g GROUP BY n")));
  // The group field can be read under its table's name and in expressions.
  EXPECT_EQ(GBSorted(Ours("SELECT g.k, MIN(n) + 100 AS m FROM g WHERE n > 2 GROUP BY g.k")),
            GBSorted({"NULL|105", "A|103", "a|104"}));
  // A statement run again groups again from its own clauses.
  auto select = Run(u"SELECT k, COUNT(*) FROM g WHERE n < 5 GROUP BY k");
  bool readOnly = false;
  select->ExecSQL(true, false, readOnly);
  select->ExecSQL(true, false, readOnly);
  EXPECT_EQ(select->RootAO()->ResultDataset()->RecordCount(), 3);
  // DISTINCT adds nothing to groups.
  EXPECT_EQ(GBSorted(Ours("SELECT DISTINCT k FROM g GROUP BY k")), GBSorted({"NULL", "A", "a", "b"}));
}

TEST_F(GroupByTest, PlainFieldsMustBeGroupFields) {
  MakeTable("t2", {{"a"}, {"b"}}, {{"1", "2"}});
  EXPECT_EQ(ExpectCode(10342, [&] { Run(u"SELECT a, b FROM t2 GROUP BY a"); }),
            "Field is not included in GROUP BY list. Table name = '', Field name = 'b' - Native error: 10342");
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT a, COUNT(*) FROM t2"); }), 10342);
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT x.b FROM t2 x GROUP BY a"); }), 10342);
  // A column of no group read outside an aggregate has no single value.
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT a, b + 1 FROM t2 GROUP BY a"); }), 10342);
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT * FROM t2 GROUP BY a"); }), 10342);
  EXPECT_EQ(Ours("SELECT * FROM t2 GROUP BY a, b"), (std::vector<std::string>{"1|2"}));
  EXPECT_EQ(ExpectCode(10343, [&] { Run(u"SELECT COUNT(*) FROM t2 GROUP BY nope"); }),
            "Invalid field for join operation. Table name = '', FieldName = 'nope', i = 0, FieldExists = 0 - Native "
            "error: 10343");
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT COUNT(*) FROM t2 GROUP BY other.a"); }), 10343);
}

TEST_F(GroupByTest, HavingFiltersGroups) {
  MakeTable("h", {{"k"}, {"n"}}, {{"1", "5"}, {"1", "6"}, {"2", "7"}, {"3", "1"}, {"3", "2"}, {"3", "3"}});
  EXPECT_EQ(GBSorted(Ours("SELECT k FROM h GROUP BY k HAVING COUNT(*) > 1")), GBSorted({"1", "3"}));
  EXPECT_EQ(Ours("SELECT k, SUM(n) FROM h GROUP BY k HAVING SUM(n) > 6 AND k > 1"),
            (std::vector<std::string>{"2|7"}));
  EXPECT_EQ(Ours("SELECT k, SUM(n) AS s FROM h GROUP BY k ORDER BY s DESC"),
            (std::vector<std::string>{"1|11", "2|7", "3|6"}));
  // An aggregate in HAVING alone is accumulated too.
  EXPECT_EQ(Ours("SELECT COUNT(*) FROM h HAVING MAX(n) = 7"), (std::vector<std::string>{"6"}));
  EXPECT_TRUE(Ours("SELECT COUNT(*) FROM h HAVING MAX(n) > 7").empty());
  EXPECT_EQ(Ours("SELECT COUNT(*) FROM h WHERE k = 3"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(Ours("SELECT TOP 1 k FROM h GROUP BY k ORDER BY k DESC"), (std::vector<std::string>{"3"}));
  EXPECT_NE(CodeOf([&] { Run(u"SELECT k FROM h GROUP BY k HAVING nope > 1"); }), 0);
}

// Random integer tables with repeated keys and no nulls: every aggregate
// agrees with SQLite, as sets of rows. (AVG of integers divides as integers
// here, so the averages are taken over doubles.)
TEST_F(GroupByTest, AgreesWithSQLite) {
  std::mt19937 rng(63);
  GBRows rows;
  for (int i = 0; i < 400; ++i)
    rows.push_back({std::to_string(rng() % 7), std::to_string(rng() % 5), std::to_string(static_cast<int>(rng() % 201) - 100)});
  MakeTable("r", {{"a"}, {"b"}, {"v"}}, rows);
  for (const char* sql : {
           "SELECT a, COUNT(*), SUM(v), MIN(v), MAX(v), AVG(v * 1.0) FROM r GROUP BY a",
           "SELECT a, b, COUNT(v), SUM(v) FROM r GROUP BY a, b",
           "SELECT b, a, MAX(v) - MIN(v) FROM r GROUP BY b, a",
           "SELECT a, SUM(v) FROM r WHERE b <> 2 GROUP BY a HAVING SUM(v) > 0",
           "SELECT b, AVG(v * 1.0) FROM r GROUP BY b HAVING COUNT(*) > 80 AND MIN(v) < -90",
           "SELECT COUNT(*), SUM(v), MIN(v), MAX(v), AVG(v * 1.0) FROM r",
           "SELECT COUNT(*) FROM r WHERE v > 50",
           "SELECT COUNT(DISTINCT a), COUNT(*) FROM r WHERE b = 1",
       })
    EXPECT_EQ(GBSorted(Ours(sql)), GBSorted(Lite(sql))) << sql;
}

// ---- The operator over a hand-built input ----

TQLVSelectListItem GBExpr(std::u16string_view text) {
  TQLVLexer lexer(text, nullptr);
  lexer.GetNextCommand();
  auto e = std::make_unique<TQLVExpression>();
  e->ParseForValueExpression(lexer);
  TQLVSelectListItem item;
  item.IsExpression = true;
  item.ValueExpr = e.release();
  return item;
}

class GroupByOperatorTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAODatasetFactory(test::MakeMemoryAODataset); }
  void TearDown() override { SetAODatasetFactory(nullptr); }

  static std::unique_ptr<test::TVectorAO> Input(int32_t n, test::TMemoryAODataset*& source) {
    TQLVAOFieldDef a;
    a.Name = u"a";
    a.DataType = aftInteger;
    auto src = test::TMemoryAODataset::Source({a});
    for (int32_t i = 1; i <= n; ++i) {
      std::vector<std::unique_ptr<TQLVVariant>> row;
      row.push_back(std::make_unique<TQLVVariant>());
      row.back()->SetAsInteger(i);
      src->AddRow(std::move(row));
    }
    source = src.get();
    return std::make_unique<test::TVectorAO>(u"t", u"", std::move(src));
  }
};

// COUNT(*) alone answers with the input's record count: one read to see
// whether there is any record, none per record.
TEST_F(GroupByOperatorTest, CountAloneReadsNoRecords) {
  for (int32_t n : {0, 1, 1000}) {
    test::TMemoryAODataset* source = nullptr;
    TQLVAOGroupBy groupBy(nullptr, nullptr, Input(n, source), nullptr);
    std::vector<TQLVSelectListItem> items{GBExpr(u"COUNT(*)")};
    groupBy.SetResultFields(items, false);
    EXPECT_TRUE(groupBy.RecordCountOnly());
    EXPECT_TRUE(groupBy.CountAllOnly());
    groupBy.Execute(true);
    EXPECT_LE(source->Reads, 1) << n;
    EXPECT_EQ(static_cast<test::TMemoryAODataset*>(groupBy.ResultDataset())->Texts(),
              (std::vector<std::string>{std::to_string(n)}));
  }
  // SUM reads every record.
  test::TMemoryAODataset* source = nullptr;
  TQLVAOGroupBy groupBy(nullptr, nullptr, Input(10, source), nullptr);
  std::vector<TQLVSelectListItem> items{GBExpr(u"SUM(a)")};
  groupBy.SetResultFields(items, false);
  EXPECT_FALSE(groupBy.RecordCountOnly());
  groupBy.Execute(true);
  EXPECT_EQ(static_cast<test::TMemoryAODataset*>(groupBy.ResultDataset())->Texts(),
            (std::vector<std::string>{"55"}));
  EXPECT_GE(source->Reads, 10);
}

}  // namespace
}  // namespace qlv
