// Grouping and aggregates: SELECT statements over MEMORY tables, checked
// against fixed answers and against SQLite on the same rows, and the
// grouping operator over a hand-built input that counts its reads.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVAOGroupBy.h"
#include "OracleTableFixture.h"
#include "sql/VectorAO.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

using GroupByTest = test::TOracleTableTest;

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
  EXPECT_EQ(test::SortedRows(Ours("SELECT k, COUNT(*), SUM(n) FROM g GROUP BY k")),
            test::SortedRows({"NULL|2|7", "A|2|9", "a|2|5", "b|1|0"}));
  // COUNT of a column leaves its nulls out; COUNT(*) does not.
  EXPECT_EQ(test::SortedRows(Ours("SELECT n, COUNT(k), COUNT(*) FROM g GROUP BY n")),
            test::SortedRows(Lite("SELECT n, COUNT(k), COUNT(*) FROM g GROUP BY n")));
  // The group field can be read under its table's name and in expressions.
  EXPECT_EQ(test::SortedRows(Ours("SELECT g.k, MIN(n) + 100 AS m FROM g WHERE n > 2 GROUP BY g.k")),
            test::SortedRows({"NULL|105", "A|103", "a|104"}));
  // A statement run again groups again from its own clauses.
  auto select = Run(u"SELECT k, COUNT(*) FROM g WHERE n < 5 GROUP BY k");
  bool readOnly = false;
  select->ExecSQL(true, false, readOnly);
  select->ExecSQL(true, false, readOnly);
  EXPECT_EQ(select->RootAO()->ResultDataset()->RecordCount(), 3);
  // DISTINCT adds nothing to groups.
  EXPECT_EQ(test::SortedRows(Ours("SELECT DISTINCT k FROM g GROUP BY k")), test::SortedRows({"NULL", "A", "a", "b"}));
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
  EXPECT_EQ(test::SortedRows(Ours("SELECT k FROM h GROUP BY k HAVING COUNT(*) > 1")), test::SortedRows({"1", "3"}));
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
  test::TOracleRows rows;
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
    EXPECT_EQ(test::SortedRows(Ours(sql)), test::SortedRows(Lite(sql))) << sql;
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
