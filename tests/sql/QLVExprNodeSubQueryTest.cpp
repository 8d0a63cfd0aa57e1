// Sub-queries in expressions: scalar, IN, EXISTS, ANY and ALL, alone and
// inside SELECT statements over MEMORY tables, against fixed answers and
// against SQLite.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVExprNodeSubQuery.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/values/QLVSQLParams.h"
#include "OracleTableFixture.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using test::SortedRows;

class SubQueryTest : public test::TOracleTableTest {
 protected:
  void SetUp() override {
    TOracleTableTest::SetUp();
    MakeTable("e", {{"x"}}, {});
    MakeTable("n", {{"x"}}, {{"NULL"}, {"2"}});
    MakeTable("q", {{"k"}, {"v"}}, {{"1", "10"}, {"1", "11"}, {"2", "20"}, {"4", "40"}});
  }

  // An expression standing alone, as a condition or a value, read as text.
  std::unique_ptr<TQLVExpression> Expression(std::u16string_view text, bool boolean = true) {
    FExprLexer = std::make_unique<TQLVLexer>(text, nullptr);
    FExprLexer->GetNextCommand();
    auto e = std::make_unique<TQLVExpression>();
    e->SetDatabaseParams(true, "MEMORY", "");
    if (boolean)
      e->ParseForBooleanExpression(*FExprLexer);
    else
      e->ParseForValueExpression(*FExprLexer);
    return e;
  }
  std::string Value(std::u16string_view text, bool boolean = true) {
    auto e = Expression(text, boolean);
    const TQLVVariant* v = e->GetValue(true);
    return v == nullptr || v->IsNull() ? "NULL" : v->AsString();
  }

  std::unique_ptr<TQLVLexer> FExprLexer;
};

TEST_F(SubQueryTest, EmptyResults) {
  for (const auto& [text, expected] : std::vector<std::pair<std::u16string, std::string>>{
           {u"1 IN (SELECT x FROM e)", "False"},
           {u"1 NOT IN (SELECT x FROM e)", "True"},
           {u"1 > ALL (SELECT x FROM e)", "True"},
           {u"1 > ANY (SELECT x FROM e)", "False"},
           {u"EXISTS (SELECT x FROM e)", "False"},
           {u"NOT EXISTS (SELECT x FROM e)", "True"},
       })
    EXPECT_EQ(Value(text), expected) << WideToUtf8(text);
  // A scalar sub-query without a row is null.
  EXPECT_EQ(Value(u"(SELECT x FROM e)", false), "NULL");
  EXPECT_EQ(Value(u"(SELECT v FROM q WHERE k > 10)", false), "NULL");
  // Aggregates over no row still give their one row.
  EXPECT_EQ(Value(u"(SELECT COUNT(*) FROM q WHERE k > 100)", false), "0");
  EXPECT_EQ(Value(u"(SELECT MAX(v) FROM q WHERE k > 100)", false), "NULL");
}

TEST_F(SubQueryTest, NullsInTheResult) {
  for (const auto& [text, expected] : std::vector<std::pair<std::u16string, std::string>>{
           // A null decides only what no value decided.
           {u"1 = ANY (SELECT x FROM n)", "NULL"},
           {u"2 = ANY (SELECT x FROM n)", "True"},
           {u"3 > ALL (SELECT x FROM n)", "NULL"},
           {u"1 > ALL (SELECT x FROM n)", "False"},
           {u"1 <> ALL (SELECT x FROM n)", "NULL"},
           {u"2 <> ANY (SELECT x FROM n)", "NULL"},
           // IN is never null: a null is found among nulls only.
           {u"1 IN (SELECT x FROM n)", "False"},
           {u"2 IN (SELECT x FROM n)", "True"},
           {u"1 NOT IN (SELECT x FROM n)", "True"},
           {u"NULL IN (SELECT x FROM n)", "True"},
           {u"NULL IN (SELECT v FROM q)", "False"},
       })
    EXPECT_EQ(Value(text), expected) << WideToUtf8(text);
}

TEST_F(SubQueryTest, ScalarAndComparisons) {
  // The first row's first column, whatever follows it.
  EXPECT_EQ(Value(u"(SELECT v, k FROM q WHERE k = 1)", false), "10");
  EXPECT_EQ(Value(u"(SELECT MAX(v) FROM q) + 1", false), "41");
  for (const auto& [text, expected] : std::vector<std::pair<std::u16string, std::string>>{
           {u"20 = ANY (SELECT v FROM q)", "True"},
           {u"21 = ANY (SELECT v FROM q)", "False"},
           {u"40 >= ALL (SELECT v FROM q)", "True"},
           {u"39 >= ALL (SELECT v FROM q)", "False"},
           {u"10 < ANY (SELECT v FROM q WHERE k = 1)", "True"},
           {u"11 < ANY (SELECT v FROM q WHERE k = 1)", "False"},
           {u"10 <= ALL (SELECT v FROM q)", "True"},
           {u"11 <> ALL (SELECT v FROM q)", "False"},
           {u"4 IN (SELECT k FROM q)", "True"},
           {u"4.0 IN (SELECT k FROM q)", "True"},
           {u"3 IN (SELECT k FROM q)", "False"},
           {u"EXISTS (SELECT k FROM q WHERE v = 20)", "True"},
       })
    EXPECT_EQ(Value(text), expected) << WideToUtf8(text);
}

// A statement run for each outer row only when it reads the outer row.
TEST_F(SubQueryTest, RunsOnceUnlessCorrelated) {
  test::TOracleRows rows;
  for (int i = 1; i <= 1000; ++i) rows.push_back({std::to_string(i)});
  MakeTable("big", {{"a"}}, rows);
  int64_t before = TQLVExprNodeSubQuery::ExecutionCount();
  EXPECT_EQ(Ours("SELECT a FROM big WHERE a IN (SELECT k FROM q)"), Lite("SELECT a FROM big WHERE a IN (SELECT k FROM q)"));
  EXPECT_EQ(TQLVExprNodeSubQuery::ExecutionCount() - before, 1);
  before = TQLVExprNodeSubQuery::ExecutionCount();
  const std::string correlated = "SELECT a FROM big WHERE EXISTS (SELECT k FROM q WHERE q.k = big.a)";
  EXPECT_EQ(Ours(correlated), (std::vector<std::string>{"1", "2", "4"}));
  EXPECT_EQ(TQLVExprNodeSubQuery::ExecutionCount() - before, 1000);
}

// A correlated EXISTS over an indexed table looks each outer row's key up
// instead of running its statement: it finds what a run over the same rows
// without the index finds, and what SQLite finds, with nulls on either
// side, duplicate keys, a key the column cannot hold, further conditions
// and an empty inner table.
TEST_F(SubQueryTest, CorrelatedExistsByKeyFindsWhatARunFinds) {
  const test::TOracleRows inner = {{"1", "10"}, {"1", "11"}, {"2", "20"}, {"NULL", "30"}, {"4", "40"}};
  MakeTable("o", {{"a"}, {"b"}}, {{"1", "1"}, {"2", "NULL"}, {"NULL", "3"}, {"4", "4"}, {"5", "2"}, {"6", "6"}});
  MakeTable("ik", {{"k"}, {"v"}}, inner, {"k"});
  MakeTable("iu", {{"k"}, {"v"}}, inner);
  MakeTable("ek", {{"k"}, {"v"}}, {}, {"k"});
  const auto on = [](std::string sql, const std::string& table) {
    for (size_t at = sql.find('$'); at != std::string::npos; at = sql.find('$', at)) sql.replace(at, 1, table);
    return sql;
  };
  for (const std::string sql : {
           "SELECT a FROM o WHERE EXISTS (SELECT k FROM $ WHERE $.k = o.a)",
           "SELECT a FROM o WHERE NOT EXISTS (SELECT k FROM $ WHERE $.k = o.a)",
           "SELECT a FROM o WHERE EXISTS (SELECT k FROM $ WHERE o.b = $.k)",
           "SELECT a FROM o WHERE NOT EXISTS (SELECT v FROM $ WHERE $.k = o.b)",
           "SELECT a FROM o WHERE EXISTS (SELECT k FROM $ WHERE $.k = o.a AND $.v > 10)",
           "SELECT a FROM o WHERE EXISTS (SELECT k FROM $ WHERE $.k = o.a + 0.5)",
           "SELECT a, b FROM o WHERE EXISTS (SELECT k FROM $ WHERE $.k = o.a) AND NOT EXISTS "
           "(SELECT k FROM $ WHERE $.k = o.b * 2)",
       }) {
    const std::vector<std::string> byKey = SortedRows(Ours(on(sql, "ik")));
    EXPECT_EQ(byKey, SortedRows(Ours(on(sql, "iu")))) << sql;
    EXPECT_EQ(byKey, SortedRows(Lite(on(sql, "ik")))) << sql;
    const std::vector<std::string> empty = SortedRows(Ours(on(sql, "ek")));
    EXPECT_EQ(empty, SortedRows(Lite(on(sql, "ek")))) << sql;
  }
}

// A correlated EXISTS whose whole condition is an indexed integer column
// equal to a value of the outer row is answered by the index alone: it
// finds what a run without the index and SQLite find, for key columns of
// each width, unique and with every key twice, with outer values at and
// just beyond each width's range, nulls, an empty inner table, and
// conditions that need the record beside the key.
TEST_F(SubQueryTest, CorrelatedExistsOnAnIntegerKeyFindsWhatARunFinds) {
  const std::vector<int64_t> values = {-2147483649, -2147483648, -32769,     -32768,     -129,      -128,  -1,    0,
                                       1,           127,         128,        255,        256,       32767, 32768, 65535,
                                       65536,       2147483647,  2147483648, 4294967295, 4294967296};
  test::TOracleRows outer = {{"0", "NULL"}};
  for (size_t i = 0; i < values.size(); ++i) outer.push_back({std::to_string(i + 1), std::to_string(values[i])});
  MakeTable("o", {{"id"}, {"a", false, ftLargeint}}, outer);
  const struct {
    TFieldType Type;
    int64_t Low, High;
  } widths[] = {
      {ftShortint, -128, 127},
      {ftByte, 0, 255},
      {ftSmallint, -32768, 32767},
      {ftWord, 0, 65535},
      {ftInteger, INT32_MIN, INT32_MAX},
      {ftLongWord, 0, UINT32_MAX},
      {ftLargeint, INT64_MIN, INT64_MAX},
  };
  const auto on = [](std::string sql, const std::string& table) {
    for (size_t at = sql.find('$'); at != std::string::npos; at = sql.find('$', at)) sql.replace(at, 1, table);
    return sql;
  };
  for (size_t w = 0; w < std::size(widths); ++w) {
    // Every other value the column holds, the others left for NOT EXISTS;
    // v tells the rows a further condition keeps.
    test::TOracleRows inner;
    for (size_t i = 0; i < values.size(); i += 2)
      if (values[i] >= widths[w].Low && values[i] <= widths[w].High)
        inner.push_back({std::to_string(values[i]), std::to_string(i % 4)});
    const std::string n = std::to_string(w);
    MakeTable("uk" + n, {{"k", false, widths[w].Type}, {"v"}}, inner, {"!k"});
    MakeTable("un" + n, {{"k", false, widths[w].Type}, {"v"}}, inner);
    test::TOracleRows twice = inner;
    for (const std::vector<std::string>& row : inner) twice.push_back({row[0], "9"});
    MakeTable("dk" + n, {{"k", false, widths[w].Type}, {"v"}}, twice, {"k"});
    MakeTable("dn" + n, {{"k", false, widths[w].Type}, {"v"}}, twice);
    MakeTable("ue" + n, {{"k", false, widths[w].Type}, {"v"}}, {}, {"!k"});
    for (const std::string sql : {
             "SELECT id FROM o WHERE EXISTS (SELECT k FROM $ WHERE $.k = o.a)",
             "SELECT id FROM o WHERE NOT EXISTS (SELECT v FROM $ WHERE o.a = $.k)",
             "SELECT id FROM o WHERE EXISTS (SELECT k FROM $ WHERE $.k = o.a - 1)",
             "SELECT id FROM o WHERE EXISTS (SELECT k FROM $ WHERE $.k = o.a AND $.v = 0)",
         }) {
      SCOPED_TRACE("width " + n + ": " + sql);
      const std::vector<std::string> byKey = SortedRows(Ours(on(sql, "uk" + n)));
      EXPECT_EQ(byKey, SortedRows(Ours(on(sql, "un" + n))));
      EXPECT_EQ(byKey, SortedRows(Lite(on(sql, "uk" + n))));
      EXPECT_EQ(SortedRows(Ours(on(sql, "ue" + n))), SortedRows(Lite(on(sql, "ue" + n))));
      const std::vector<std::string> byDuplicateKey = SortedRows(Ours(on(sql, "dk" + n)));
      EXPECT_EQ(byDuplicateKey, SortedRows(Ours(on(sql, "dn" + n))));
      EXPECT_EQ(byDuplicateKey, SortedRows(Lite(on(sql, "dk" + n))));
    }
  }
}

// A correlated EXISTS whose key is an integer term of the outer row
// computes the term from the outer columns where they lie: 32- and 64-bit
// columns meeting in the wider, a 32-bit product that wraps as the
// expression's own arithmetic wraps it, nulls in either place, and terms
// it leaves to the expression (a narrower column, a fraction) find what a
// run without the index finds, and, but for the wrap, what SQLite finds.
TEST_F(SubQueryTest, CorrelatedExistsComputesAnIntegerKeyTermAsTheExpressionDoes) {
  MakeTable("o", {{"id"}, {"a"}, {"b", false, ftLargeint}, {"s", false, ftSmallint}},
            {{"1", "NULL", "2", "3"},
             {"2", "3", "NULL", "NULL"},
             {"3", "0", "0", "0"},
             {"4", "-1", "-3000000000", "-2"},
             {"5", "2", "3000000000", "7"},
             {"6", "150", "6", "100"},
             {"7", "2147483647", "2147483647", "32767"},
             {"8", "-2147483648", "-2147483648", "-32768"},
             {"9", "65536", "4294967296", "1"}});
  const test::TOracleRows inner = {{"-450", "0"},       {"-3", "1"},         {"0", "2"},          {"1", "3"},
                                   {"6", "4"},          {"300", "5"},        {"450", "6"},        {"22500", "7"},
                                   {"3000000002", "8"}, {"6000000000", "9"}, {"-4294967296", "10"}, {"4294967294", "11"},
                                   {"-2147483648", "12"}};
  MakeTable("ik", {{"k", false, ftLargeint}, {"v"}}, inner, {"!k"});
  MakeTable("nk", {{"k", false, ftLargeint}, {"v"}}, inner);
  const struct {
    const char* Term;
    bool Wraps;  // SQLite widens where the expression wraps in 32 bits
  } terms[] = {
      {"o.a * 150", false},   {"150 * o.a", false},     {"o.a", false},         {"o.a + o.b", false},
      {"o.b - o.a", false},   {"o.a * o.a - 3", true}, {"o.b * 2", false},     {"o.a - o.a", false},
      {"o.s * 3", false},     {"o.a * 1.5", false},     {"o.a * 65536", true},  {"o.a + 1", true},
      {"o.a * o.a", true},
  };
  for (const auto& term : terms) {
    for (const char* form : {"SELECT id FROM o WHERE EXISTS (SELECT k FROM $ WHERE $.k = %)",
                             "SELECT id FROM o WHERE NOT EXISTS (SELECT v FROM $ WHERE % = $.k)"}) {
      std::string sql = form;
      sql.replace(sql.find('%'), 1, term.Term);
      const auto on = [sql](const std::string& table) {
        std::string text = sql;
        for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at)) text.replace(at, 1, table);
        return text;
      };
      SCOPED_TRACE(on("ik"));
      const std::vector<std::string> byKey = SortedRows(Ours(on("ik")));
      EXPECT_EQ(byKey, SortedRows(Ours(on("nk"))));
      if (!term.Wraps) {
        EXPECT_EQ(byKey, SortedRows(Lite(on("ik"))));
      }
    }
  }
}

TEST_F(SubQueryTest, NodeStateAndErrors) {
  auto correlated = Expression(u"EXISTS (SELECT k FROM q WHERE q.k = p.a)");
  auto* node = dynamic_cast<TQLVExprNodeSubQuery*>(correlated->RootExprNode());
  ASSERT_NE(node, nullptr);
  EXPECT_FALSE(node->Prepared());
  EXPECT_TRUE(correlated->CorrelatedSubQueriesExists());
  EXPECT_TRUE(node->Prepared());
  // Bound to no outer query, it has no outer row to run for.
  EXPECT_EQ(ExpectCode(12426, [&] { correlated->GetValue(true); }), "Nil pointer occured - Native error: 12426");

  auto plain = Expression(u"2 IN (SELECT k FROM q)");
  EXPECT_FALSE(plain->CorrelatedSubQueriesExists());
  EXPECT_EQ(plain->GetValue(true)->AsString(), "True");
  // A copy starts unprepared and answers the same.
  TQLVExpression copy;
  copy.Assign(*plain, true);
  auto* copied = dynamic_cast<TQLVExprNodeSubQuery*>(copy.RootExprNode());
  ASSERT_NE(copied, nullptr);
  EXPECT_FALSE(copied->Prepared());
  EXPECT_EQ(copy.GetValue(true)->AsString(), "True");

  EXPECT_EQ(ExpectCode(10850, [&] {
              TQLVExprNodeSubQuery bad(nullptr, doSubQueryIN, nullptr, false, nullptr, doEQ, false, false);
            }),
            "Error parsing subquery - no argumnet passed - Native error: 10850");
  // The statement's own errors pass unchanged.
  EXPECT_EQ(CodeOf([&] { Value(u"(SELECT nope FROM q)", false); }), 10305);
  EXPECT_EQ(CodeOf([&] { Value(u"1 IN (SELECT k FROM nope)"); }), 11505);
  EXPECT_NE(CodeOf([&] { Expression(u"1 IN (SELECT k FROM q"); }), 0);
}

// Sub-queries nested beyond the parser's depth are refused, not followed
// until the stack ends; shallower ones run.
TEST_F(SubQueryTest, DeepNesting) {
  const auto nested = [](int depth) {
    std::u16string text = u"1 IN (SELECT k FROM q)";
    for (int i = 0; i < depth; ++i) text = u"1 IN (SELECT k FROM q WHERE " + text + u")";
    return text;
  };
  EXPECT_EQ(Value(nested(30)), "True");
  EXPECT_EQ(CodeOf([&] { Expression(nested(kMaxSubQueryDepth - 1)); }), 0);
  EXPECT_EQ(CodeOf([&] { Expression(nested(kMaxSubQueryDepth)); }), 12548);
  EXPECT_EQ(CodeOf([&] { Expression(nested(1000)); }), 12548);
}

// New parameter values reach the sub-query: it runs again when they
// changed, and only then.
TEST_F(SubQueryTest, ParametersOfARerun) {
  TQLVSQLParams params;
  TQLVSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(15);
  TQLVSQLDatabaseParams defaults;
  defaults.ParamsSet = true;
  defaults.DatabaseName = "MEMORY";
  defaults.InMemory = true;
  TQLVLexer lexer(u"SELECT k, (SELECT MIN(v) FROM q WHERE v > :p) FROM q WHERE k IN (SELECT k FROM q WHERE v > :p)",
                  &params);
  lexer.GetNextCommand();
  auto select = TQLVSQLCommand::Create<TQLVSQLSelect>(&lexer, defaults, nullptr);
  select->SetParams(&params);
  bool readOnly = false;
  select->ExecSQL(true, false, readOnly);
  const auto rows = [&] { return SortedRows(Rows(*select->RootAO()->ResultDataset())); };
  EXPECT_EQ(rows(), SortedRows({"2|20", "4|20"}));
  p->SetAsInteger(5);
  select->UpdateParams(&params);
  select->ReExecSQL(false, readOnly);
  EXPECT_EQ(rows(), SortedRows({"1|10", "1|10", "2|10", "4|10"}));
  const int64_t before = TQLVExprNodeSubQuery::ExecutionCount();
  select->UpdateParams(&params);
  select->ReExecSQL(false, readOnly);
  EXPECT_EQ(rows(), SortedRows({"1|10", "1|10", "2|10", "4|10"}));
  EXPECT_EQ(TQLVExprNodeSubQuery::ExecutionCount(), before);
}

// Random tables without nulls: scalar, IN, EXISTS, ANY, ALL and
// correlated sub-queries agree with SQLite.
TEST_F(SubQueryTest, AgreesWithSQLite) {
  std::mt19937 rng(120);
  test::TOracleRows p, r;
  for (int i = 0; i < 60; ++i) p.push_back({std::to_string(rng() % 20), std::to_string(rng() % 50)});
  for (int i = 0; i < 40; ++i) r.push_back({std::to_string(rng() % 25), std::to_string(rng() % 50)});
  MakeTable("p", {{"a"}, {"b"}}, p);
  MakeTable("r", {{"k"}, {"v"}}, r);
  for (const char* sql : {
           "SELECT a, b FROM p WHERE a IN (SELECT k FROM r)",
           "SELECT a, b FROM p WHERE a NOT IN (SELECT k FROM r WHERE v > 20)",
           "SELECT a FROM p WHERE EXISTS (SELECT k FROM r WHERE v > 48)",
           "SELECT a, b FROM p WHERE b > (SELECT MIN(v) FROM r WHERE k < 5)",
           "SELECT a, (SELECT MAX(v) FROM r) FROM p",
           "SELECT a, b FROM p WHERE EXISTS (SELECT k FROM r WHERE r.k = p.a AND r.v > p.b)",
           "SELECT a, b FROM p WHERE NOT EXISTS (SELECT k FROM r WHERE r.k = p.a)",
           "SELECT a, b FROM p WHERE b > (SELECT MIN(v) FROM r WHERE r.k = p.a)",
           "SELECT a, (SELECT COUNT(*) FROM r WHERE r.k = p.a) FROM p",
           "SELECT COUNT(*) FROM p WHERE a IN (SELECT k FROM r)",
           "SELECT a, b FROM p WHERE a IN (SELECT k FROM r GROUP BY k HAVING COUNT(*) > 1)",
           "SELECT a, b FROM p WHERE b < (SELECT MAX(v) FROM r WHERE r.k < p.a GROUP BY k HAVING k = 3)",
           "SELECT a, COUNT(*) FROM p WHERE b < 40 GROUP BY a HAVING COUNT(*) > (SELECT COUNT(*) FROM r WHERE k < 2)",
           "SELECT k, SUM(v) FROM r WHERE EXISTS (SELECT a FROM p WHERE p.a = r.k) GROUP BY k",
       }) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(SortedRows(Ours(sql)), SortedRows(Lite(sql)));
  }
  // ANY and ALL, which SQLite lacks, against their meaning.
  EXPECT_EQ(SortedRows(Ours("SELECT a, b FROM p WHERE b > ALL (SELECT v FROM r WHERE k < 8)")),
            SortedRows(Lite("SELECT a, b FROM p WHERE b > (SELECT MAX(v) FROM r WHERE k < 8)")));
  EXPECT_EQ(SortedRows(Ours("SELECT a, b FROM p WHERE b < ANY (SELECT v FROM r WHERE k < 8)")),
            SortedRows(Lite("SELECT a, b FROM p WHERE b < (SELECT MAX(v) FROM r WHERE k < 8)")));
  EXPECT_EQ(SortedRows(Ours("SELECT a FROM p WHERE a = ANY (SELECT k FROM r)")),
            SortedRows(Lite("SELECT a FROM p WHERE a IN (SELECT k FROM r)")));
}

// Correlated sub-queries whose condition compares an indexed column with a
// term of the outer row seek the index with the term's value: nulls on
// either side, duplicate keys, texts that differ only in case, an index
// that ignores case under a comparison that does not, and terms of another
// type than the column give what SQLite gives. (Sums put the outer column
// last: NULL + x is x here, x + NULL null as in SQLite.)
TEST_F(SubQueryTest, CorrelatedSeeksOfAnIndexAgreeWithSQLite) {
  std::mt19937 rng(82);
  const char* const texts[] = {"a", "A", "b", "bb", "B", "NULL"};
  const auto maybeNull = [&](std::string value) { return rng() % 9 == 0 ? std::string("NULL") : value; };
  test::TOracleRows p, r;
  for (int i = 0; i < 50; ++i)
    p.push_back({maybeNull(std::to_string(rng() % 12)), std::to_string(rng() % 30), texts[rng() % 6]});
  for (int i = 0; i < 60; ++i)
    r.push_back({maybeNull(std::to_string(rng() % 25)), std::to_string(rng() % 30), texts[rng() % 6]});
  MakeTable("p", {{"a"}, {"b"}, {"t", true}}, p);
  MakeTable("r", {{"k"}, {"v"}, {"s", true}}, r, {"k", "s"});
  MakeTable("ri", {{"k"}, {"v"}, {"s", true}}, r, {"~s"});
  for (const char* sql : {
           "SELECT a, b FROM p WHERE EXISTS (SELECT k FROM r WHERE r.k = p.a * 2)",
           "SELECT a, b FROM p WHERE EXISTS (SELECT k FROM r WHERE 2 * p.a = r.k)",
           "SELECT a, b FROM p WHERE EXISTS (SELECT k FROM r WHERE r.k = 1 + p.a AND r.v > p.b)",
           "SELECT a, b FROM p WHERE NOT EXISTS (SELECT k FROM r WHERE r.k = p.a - 3)",
           "SELECT a, b FROM p WHERE EXISTS (SELECT k FROM r WHERE r.k = p.b - p.a)",
           "SELECT a, b FROM p WHERE EXISTS (SELECT k FROM r WHERE r.k > p.a * 2 AND r.k <= 1 + p.a * 2)",
           "SELECT a, b FROM p WHERE EXISTS (SELECT k FROM r WHERE r.k = p.a * 1.5)",
           "SELECT a, b FROM p WHERE p.b IN (SELECT v FROM r WHERE r.k = 2 + p.a)",
           "SELECT a, (SELECT COUNT(*) FROM r WHERE r.k = p.a * 2) FROM p",
           "SELECT a, t FROM p WHERE EXISTS (SELECT k FROM r WHERE r.s = p.t)",
           "SELECT a, t FROM p WHERE EXISTS (SELECT k FROM ri WHERE ri.s = p.t)",
           "SELECT a, t FROM p WHERE NOT EXISTS (SELECT k FROM r WHERE r.s = p.t AND r.k = 1 + p.a)",
       }) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(SortedRows(Ours(sql)), SortedRows(Lite(sql)));
  }
}

}  // namespace
}  // namespace qlv
