/*
 * Runs relational operators over small in-memory tables and compares the rows and column names
 * they deliver. A test builds source rows from the value helpers, hands them to an operator,
 * chooses the result fields, then adds filter, order and row window as needed, executes, and reads
 * the result dataset as text. Result fields are chosen before the order, because an ORDER BY
 * number counts positions in the select list. A repeated run is announced with
 * SetRestartMaterialization. The dataset factory and the counters of freed operators and of writes
 * are shared between tests, so the fixture or the test sets them before relying on them.
 */
#include "engine/sql/QLVRelationalAO.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/values/QLVSQLParams.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVText.h"
#include "sql/VectorAO.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using test::LiveMemoryTables;
using test::TMemoryAODataset;
using test::TVectorAO;
using test::TZipAO;

using Values = std::vector<std::unique_ptr<TQLVVariant>>;

std::unique_ptr<TQLVVariant> I(int32_t v) {
  auto x = std::make_unique<TQLVVariant>();
  x->SetAsInteger(v);
  return x;
}
std::unique_ptr<TQLVVariant> D(double v) {
  auto x = std::make_unique<TQLVVariant>();
  x->SetAsDouble(v);
  return x;
}
std::unique_ptr<TQLVVariant> S(std::string_view v) {
  auto x = std::make_unique<TQLVVariant>();
  x->SetAsString(v);
  return x;
}
// A variant that is given no value stands for NULL; the DISTINCT test sees it printed that way.
std::unique_ptr<TQLVVariant> N() { return std::make_unique<TQLVVariant>(); }

template <class... V>
Values Row(V... v) {
  // The values are move-only, so a braced initializer list, which copies its elements, would not
  // compile. The fold pushes them one by one in argument order.
  Values row;
  (row.push_back(std::move(v)), ...);
  return row;
}

TQLVAOFieldDef Col(std::u16string_view name, TQLVAdvancedFieldType type = aftInteger, int32_t size = 0) {
  TQLVAOFieldDef d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  return d;
}

// A condition or value over the operator's fields, as the parser builds it.
std::unique_ptr<TQLVExpression> Parse(std::u16string_view text, const TQLVSQLParams* params = nullptr,
                                      bool boolean = true) {
  // The lexer is a local and is gone when the expression is returned, so callers work with the
  // finished tree alone. Parameters are handed to the lexer, not to the expression, so a text with
  // :p needs them here.
  TQLVLexer lexer(text, params);
  lexer.GetNextCommand();
  auto e = std::make_unique<TQLVExpression>();
  if (boolean)
    e->ParseForBooleanExpression(lexer);
  else
    e->ParseForValueExpression(lexer);
  return e;
}

TQLVSelectListItem Field(std::u16string_view name, std::u16string_view table = u"", std::u16string_view alias = u"") {
  TQLVSelectListItem item;
  item.FieldName = name;
  item.TableName = table;
  item.Pseudonym = alias;
  return item;
}
TQLVSelectListItem Star() {
  TQLVSelectListItem item;
  item.AllFields = true;
  return item;
}
// Builds a computed select item. The text is parsed as a value, not as a condition, hence the
// false passed to Parse.
TQLVSelectListItem Expr(std::u16string_view text, std::u16string_view alias = u"") {
  TQLVSelectListItem item;
  item.IsExpression = true;
  // The item holds a raw pointer and no helper deletes it. Ownership goes on with the item to the
  // operator it is selected into, so one item must not be given to two operators.
  item.ValueExpr = Parse(text, nullptr, false).release();
  item.Pseudonym = alias;
  return item;
}
// Names a sort column either by name or by position. A position counts from 1 in the select list
// and comes with an empty name; 0 means the name decides.
TQLVSortSpecification By(std::u16string_view column, bool desc = false, int32_t number = 0) {
  TQLVSortSpecification s;
  s.ColumnName = column;
  s.Descending = desc;
  s.ColumnNumber = number;
  return s;
}

// Gives the tests memory tables in place of real ones. The locals of a test body are destroyed
// before TearDown runs, so a table still listed there was lost by an operator and not merely held
// by a live one.
class RelationalAOTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAODatasetFactory(test::MakeMemoryAODataset); }
  void TearDown() override {
    // The factory is global; clearing it keeps later tests outside this fixture from getting
    // memory tables.
    SetAODatasetFactory(nullptr);
    EXPECT_TRUE(LiveMemoryTables().empty()) << "tables left behind";
  }

  // t(a, b, s): (1, 10, 'x') .. (n, 10n, 'x')
  static std::unique_ptr<TVectorAO> T(int32_t n = 5, std::u16string_view name = u"t", std::u16string_view alias = u"") {
    auto src = TMemoryAODataset::Source({Col(u"a"), Col(u"b"), Col(u"s", aftString, 10)});
    for (int32_t i = 1; i <= n; ++i) src->AddRow(Row(I(i), I(10 * i), S("x")));
    return std::make_unique<TVectorAO>(name, alias, std::move(src));
  }
  // Executes and returns the result rows as text, fields joined by a bar. The unchecked cast holds
  // because the factory in force makes TMemoryAODataset objects; a test that installs another
  // factory must keep to that type.
  static std::vector<std::string> Run(TQLVRelationalAO& ao) {
    ao.Execute(true);
    return static_cast<TMemoryAODataset*>(ao.ResultDataset())->Texts();
  }
  // Reads the names from the result dataset, so the operator must have been executed first.
  static std::vector<std::u16string> Columns(TQLVRelationalAO& ao) {
    return static_cast<TMemoryAODataset*>(ao.ResultDataset())->ColumnNames();
  }
  static void Select(TQLVRelationalAO& ao, std::vector<TQLVSelectListItem> items, bool distinct = false) {
    ao.SetResultFields(items, distinct);
  }
};

// ---- Result fields ----

TEST_F(RelationalAOTest, AColumnSelectedTwiceGivesTwoColumns) {
  auto t = T(2);
  Select(*t, {Field(u"a"), Field(u"A")});
  ASSERT_EQ(t->ResultFieldCount(), 2);
  // The second mention gets a field number of its own. Sharing one number would leave a single
  // column where two were asked for.
  EXPECT_NE(t->ResultFieldsOrder()[0], t->ResultFieldsOrder()[1]);
  EXPECT_EQ(t->GetResultFieldName(t->ResultFieldsOrder()[0]), u"a");
  EXPECT_EQ(t->GetResultFieldName(t->ResultFieldsOrder()[1]), u"A");
  EXPECT_EQ(Run(*t), (std::vector<std::string>{"1|1", "2|2"}));
  // The operator keeps the name A as written, but in the table a and A would clash, since column
  // names are compared without case. The second one therefore takes the table name as a prefix.
  EXPECT_EQ(Columns(*t), (std::vector<std::u16string>{u"a", u"t_A"}));
}

TEST_F(RelationalAOTest, StarThenAColumn) {
  auto t = T(1);
  Select(*t, {Star(), Field(u"b")});
  EXPECT_EQ(Run(*t), (std::vector<std::string>{"1|10|x|10"}));
  EXPECT_EQ(Columns(*t), (std::vector<std::u16string>{u"a", u"b", u"s", u"t_b"}));
}

// "*" beside another item leaves out the computed fields: an expression
// listed before it is not listed again.
TEST_F(RelationalAOTest, StarBesideAnItemSkipsExpressionFields) {
  auto t = T(1);
  Select(*t, {Expr(u"a + 100", u"e"), Star()});
  // Three source fields and the expression make four. The star must expand to the three alone, or
  // the value 101 would appear twice in the row.
  ASSERT_EQ(t->FieldCount(), 4);
  EXPECT_EQ(Run(*t), (std::vector<std::string>{"101|1|10|x"}));
  EXPECT_EQ(Columns(*t), (std::vector<std::u16string>{u"e", u"a", u"b", u"s"}));
}

TEST_F(RelationalAOTest, ExpressionsAreNamedByAliasOrUniquely) {
  auto t = T(2);
  Select(*t, {Expr(u"a * 2"), Expr(u"b + 1", u"plus")});
  const std::string unnamed = WideToUtf8(t->GetResultFieldName(t->ResultFieldsOrder()[0]));
  // The digits are generated, so the test fixes the shape of the name and not its value.
  EXPECT_TRUE(std::regex_match(unnamed, std::regex("^Expr[0-9]+_[0-9]+$"))) << unnamed;
  EXPECT_EQ(t->GetResultFieldName(t->ResultFieldsOrder()[1]), u"plus");
  EXPECT_EQ(Run(*t), (std::vector<std::string>{"2|11", "4|21"}));
}

TEST_F(RelationalAOTest, FieldLookupAndReads) {
  auto t = T(1, u"t", u"x");
  // Names and tables in any letter case; a foreign table answers 0.
  std::vector<int32_t> found;
  // Both the table name t and the alias x find the field while the name is not hidden. The list
  // receives the number of the match, and numbers count from 0, so b is 1.
  EXPECT_EQ(t->FieldExists(u"B", u"T", false, &found, false), 1);
  EXPECT_EQ(t->FieldExists(u"b", u"X", false, nullptr, false), 1);
  EXPECT_EQ(t->FieldExists(u"b", u"other", false, nullptr, false), 0);
  EXPECT_EQ(t->FieldExists(u"nope", u"", false, nullptr, false), 0);
  EXPECT_EQ(found, (std::vector<int32_t>{1}));
  // Once another item goes by the name, only the alias names the table.
  auto hidden = T(1, u"t", u"x");
  hidden->HideTableName();
  EXPECT_EQ(hidden->FieldExists(u"b", u"t", false, nullptr, false), 0);
  EXPECT_EQ(hidden->FieldExists(u"b", u"X", false, nullptr, false), 1);
  EXPECT_EQ(hidden->FieldExists(u"b", u"", false, nullptr, false), 1);

  Select(*t, {Field(u"a")});
  // Before execution, values are read from the current row of the source, so the cursor has to
  // stand on a row first.
  t->Source().First();
  TQLVVariant v;
  t->GetFieldValue(v, 0, true, false);
  EXPECT_EQ(v.AsInteger(), 1);
  // Only a is selected, so b is a hidden field. The last argument decides: false refuses a hidden
  // field with 10310, true reads it as below.
  EXPECT_EQ(ExpectCode(10310, [&] { t->GetFieldValue(v, 1, true, false); }),
            "Cannot access hidden field: table name = t, field name = b, display name = , FieldNo = 1 - Native "
            "error: 10310");
  t->GetFieldValue(v, 1, true, true);
  EXPECT_EQ(v.AsInteger(), 10);

  // The source has fields 0 to 2, so -1 and 3 lie just outside on either side and 1 << 30 lies far
  // beyond. Each getter has its own error code, which tells which one was asked.
  for (int32_t bad : {-1, 3, 1 << 30}) {
    EXPECT_EQ(CodeOf([&] { t->GetFieldValue(v, bad, true, true); }), 10307);
    EXPECT_EQ(CodeOf([&] { t->GetFieldType(bad); }), 10376);
    EXPECT_EQ(CodeOf([&] { t->GetFieldSize(bad); }), 10377);
    EXPECT_EQ(CodeOf([&] { t->GetFieldPrecision(bad); }), 10378);
    EXPECT_EQ(CodeOf([&] { t->GetFieldName(bad, false); }), 10306);
    // Unlike the getters above, this one answers a bad number with an empty name and raises
    // nothing.
    EXPECT_EQ(t->GetResultFieldName(bad), u"");
  }
  EXPECT_EQ(ExpectCode(10305, [&] { Select(*t, {Field(u"missing")}); }), "Cannot find field missing - Native error: 10305");
  EXPECT_EQ(t->GetFieldType(2), aftString);
  EXPECT_EQ(t->GetFieldName(2, false), u"s");
}

// ---- Materialization ----

TEST_F(RelationalAOTest, OrderByAnUnselectedColumnSortsAndHidesIt) {
  auto src = TMemoryAODataset::Source({Col(u"a"), Col(u"k")});
  // Here k falls as a rises: a = 1 has k = 9 and a = 4 has k = 6. Ascending k thus gives 4, 3, 2,
  // 1, an order that the input does not have by itself.
  for (int32_t i = 1; i <= 4; ++i) src->AddRow(Row(I(i), I(10 - i)));
  TVectorAO t(u"t", u"", std::move(src));
  Select(t, {Field(u"a")});
  t.SetOrderBy({By(u"k")}, u"");
  EXPECT_EQ(Run(t), (std::vector<std::string>{"4", "3", "2", "1"}));
  EXPECT_EQ(Columns(t), (std::vector<std::u16string>{u"a"}));
  // The sort field must not be counted as a result field, although the operator needs its values
  // while sorting.
  EXPECT_EQ(t.ResultFieldCount(), 1);
}

TEST_F(RelationalAOTest, OrderByDescendingByNumberAndErrors) {
  auto t = T(3);
  Select(*t, {Field(u"b"), Field(u"a")});
  // Position 2 of the list b, a is a, not the second field of the source, which is b.
  t->SetOrderBy({By(u"", true, 2)}, u"");
  EXPECT_EQ(Run(*t), (std::vector<std::string>{"30|3", "20|2", "10|1"}));

  auto u = T(3);
  Select(*u, {Field(u"a")});
  // The clause says 2 but the message says 1, because the number is reported counting from 0. The
  // list has one item, so position 1 is the sole valid one.
  EXPECT_EQ(ExpectCode(11666, [&] { u->SetOrderBy({By(u"", false, 2)}, u""); }),
            "Invalid field number in ORDER BY clause. FieldNo = 1, number of fields = 1 - Native error: 11666");
  EXPECT_EQ(CodeOf([&] { u->SetOrderBy({By(u"", false, 1 << 30)}, u""); }), 11666);
  EXPECT_EQ(ExpectCode(30195, [&] { u->SetOrderBy({By(u"zz")}, u""); }),
            "Column 'zz' from ORDER BY clause not found - Native error: 30195");
}

// Equal names from two tables: name and B_name (alias_name with an alias),
// then B_name_1 when that is taken too.
TEST_F(RelationalAOTest, EqualColumnNamesOfTwoTables) {
  // Each table also has a column that is literally called B_name, so that the name made up for the
  // second table's column can itself be taken.
  const auto table = [](std::u16string_view name, std::u16string_view alias) {
    auto src = TMemoryAODataset::Source({Col(u"name"), Col(u"B_name")});
    src->AddRow(Row(I(1), I(2)));
    return std::make_unique<TVectorAO>(name, alias, std::move(src));
  };
  TZipAO plain(table(u"A", u""), table(u"B", u""));
  // A.B_name exists in the source but is not selected, so the name is still free for B.name.
  // Clashes count among the result columns alone.
  Select(plain, {Field(u"name", u"A"), Field(u"name", u"B")});
  Run(plain);
  EXPECT_EQ(Columns(plain), (std::vector<std::u16string>{u"name", u"B_name"}));

  TZipAO aliased(table(u"A", u""), table(u"B", u"bb"));
  Select(aliased, {Field(u"name", u"A"), Field(u"name", u"bb")});
  Run(aliased);
  EXPECT_EQ(Columns(aliased), (std::vector<std::u16string>{u"name", u"bb_name"}));

  TZipAO taken(table(u"A", u""), table(u"B", u""));
  // A.B_name is now selected and comes before B.name, so the prefixed name is in use and a counter
  // is appended.
  Select(taken, {Field(u"name", u"A"), Field(u"B_name", u"A"), Field(u"name", u"B")});
  Run(taken);
  EXPECT_EQ(Columns(taken), (std::vector<std::u16string>{u"name", u"B_name", u"B_name_1"}));
}

TEST_F(RelationalAOTest, AutoIncrementArrivesAsAPlainInteger) {
  auto src = TMemoryAODataset::Source({Col(u"id", aftAutoInc)});
  src->AddRow(Row(I(7)));
  TVectorAO t(u"t", u"", std::move(src));
  Select(t, {});
  EXPECT_EQ(Run(t), (std::vector<std::string>{"7"}));
  const auto* result = static_cast<TMemoryAODataset*>(t.ResultDataset());
  // Converting to the base type and back drops the auto-increment property and leaves the integer
  // type. An auto-increment result column could number the rows itself instead of keeping the 7 it
  // is given.
  EXPECT_EQ(result->Defs()[0].DataType, BaseToAdvancedFieldType(AdvancedToBaseFieldType(aftAutoInc)));
  EXPECT_FALSE(IsAutoIncAdvancedFieldType(result->Defs()[0].DataType));
}

TEST_F(RelationalAOTest, TopWindows) {
  // TOP 0 inserts nothing and reads the input once.
  auto zero = T(5);
  Select(*zero, {Field(u"a")});
  // A first row of -1 means that no start was given, so the window begins with the first row.
  zero->SetTopRowCount(-1, 0);
  TMemoryAODataset& source = zero->Source();
  zero->Execute(true);
  EXPECT_EQ(static_cast<TMemoryAODataset*>(zero->ResultDataset())->Posts, 0);
  EXPECT_EQ(source.Reads, 1);

  // First row 3, TOP 2: rows 3 and 4, counted after the filter.
  auto window = T(9);
  Select(*window, {Field(u"a")});
  window->SetFilter(Parse(u"a <> 2").release());
  window->SetTopRowCount(3, 2);
  // The filter lets 1, 3, 4, 5 and so on through. The third of these is 4, so two rows from there
  // are 4 and 5; counting before the filter would give 3 and 4.
  EXPECT_EQ(Run(*window), (std::vector<std::string>{"4", "5"}));

  // A huge TOP takes everything.
  auto huge = T(3);
  Select(*huge, {Field(u"a")});
  // Adding any positive row number to INT64_MAX overflows, so the end of the window cannot simply
  // be computed as a sum with the start.
  huge->SetTopRowCount(-1, INT64_MAX);
  EXPECT_EQ(Run(*huge).size(), 3u);
}

// With ORDER BY the whole input is sorted first, then the window is copied
// into a table without index that reads back in sorted order.
TEST_F(RelationalAOTest, TopWithOrderBy) {
  auto t = T(6);
  Select(*t, {Field(u"a")});
  t->SetOrderBy({By(u"a", true)}, u"");
  t->SetTopRowCount(2, 3);
  // Sorted descending the rows are 6, 5, 4, 3, 2, 1; three rows from the second on are 5, 4, 3.
  EXPECT_EQ(Run(*t), (std::vector<std::string>{"5", "4", "3"}));
  auto* result = static_cast<TMemoryAODataset*>(t->ResultDataset());
  EXPECT_EQ(result->IndexDefCount(), 0);
  EXPECT_TRUE(result->Temporary);
}

TEST_F(RelationalAOTest, IntoWithOrderByFillsTheTargetInOrder) {
  auto t = T(4);
  Select(*t, {Field(u"a")});
  t->SetOrderBy({By(u"a", true)}, u"");
  t->SetResultTable(true, u"target", "db");
  t->Execute(true);
  auto* result = static_cast<TMemoryAODataset*>(t->ResultDataset());
  EXPECT_EQ(result->TableName, u"target");
  EXPECT_FALSE(result->Temporary);
  EXPECT_TRUE(result->InMemory);
  EXPECT_EQ(result->DatabaseName, "db");
  // The target carries no index for the sort, so its order comes solely from the order in which
  // the rows were inserted.
  EXPECT_EQ(result->IndexDefCount(), 0);
  EXPECT_EQ(result->Texts(), (std::vector<std::string>{"4", "3", "2", "1"}));

  // Without ORDER BY the target is filled directly.
  auto direct = T(2);
  Select(*direct, {Field(u"b")});
  direct->SetResultTable(false, u"plain", "db");
  direct->Execute(true);
  auto* plain = static_cast<TMemoryAODataset*>(direct->ResultDataset());
  EXPECT_EQ(plain->TableName, u"plain");
  EXPECT_EQ(plain->Texts(), (std::vector<std::string>{"10", "20"}));
}

// ---- DISTINCT ----

TEST_F(RelationalAOTest, DistinctComparesValuesNotOnlyHashes) {
  TQLVVariant p, q;
  p.SetAsString("plumlessxyz");
  q.SetAsString("buckerooxyz");
  // The rest of the test proves something only while the two texts share a hash, so a changed hash
  // function stops it here. Then another colliding pair is needed.
  ASSERT_EQ(p.GetBinaryHash(), q.GetBinaryHash());  // the two texts collide

  auto src = TMemoryAODataset::Source({Col(u"v", aftString, 20)});
  for (const char* s : {"plumlessxyz", "buckerooxyz", "plumlessxyz", "buckerooxyz", "Plumlessxyz"})
    src->AddRow(Row(S(s)));
  src->AddRow(Row(N()));
  src->AddRow(Row(N()));
  TVectorAO t(u"t", u"", std::move(src));
  Select(t, {}, true);
  // Rows come in the order of their first appearance. The two colliding texts both stay, a capital
  // letter makes a different value, and the two NULLs count as equal and leave one row.
  EXPECT_EQ(Run(t), (std::vector<std::string>{"plumlessxyz", "buckerooxyz", "Plumlessxyz", "NULL"}));
}

TEST_F(RelationalAOTest, DistinctTakesEqualNumbersOnceAndCountsTheWindowAfterIt) {
  auto src = TMemoryAODataset::Source({Col(u"v", aftDouble)});
  // The same number arrives once as an integer and once as a double. Both must compare and hash
  // alike, or 1 would be listed twice.
  src->AddRow(Row(I(1)));
  src->AddRow(Row(D(1.0)));
  src->AddRow(Row(I(1)));
  src->AddRow(Row(D(1.5)));
  TVectorAO t(u"t", u"", std::move(src));
  Select(t, {}, true);
  EXPECT_EQ(Run(t), (std::vector<std::string>{"1", "1.5"}));

  // The window counts distinct rows; a skipped row still hides its equals.
  auto w = std::make_unique<TVectorAO>(u"t", u"", TMemoryAODataset::Source({Col(u"v")}));
  // The distinct values are 1, 2, 3, 4, so two rows from the second on are 2 and 3. If the skipped
  // 1 were not remembered, its later repeat would count as a new row and shift the window.
  for (int32_t v : {1, 1, 2, 1, 3, 2, 4}) w->Source().AddRow(Row(I(v)));
  Select(*w, {}, true);
  w->SetTopRowCount(2, 2);
  EXPECT_EQ(Run(*w), (std::vector<std::string>{"2", "3"}));
}

// An operator that claims 150 rows and delivers thousands still keeps every
// distinct value once.
TEST_F(RelationalAOTest, DistinctBeyondTheEstimate) {
  auto t = std::make_unique<TVectorAO>(u"t", u"", TMemoryAODataset::Source({Col(u"v")}));
  for (int32_t i = 0; i < 5000; ++i) t->Source().AddRow(Row(I(i % 700)));
  // Both the 5000 rows and the 700 different values exceed this figure, so whatever is sized by
  // the estimate has to cope with more entries than planned.
  t->Estimate = 150;
  Select(*t, {}, true);
  EXPECT_EQ(Run(*t).size(), 700u);
}

// ---- Execution and re-execution ----

TEST_F(RelationalAOTest, AParametrizedFilterRunsAgainWithANewValue) {
  TQLVSQLParams params;
  TQLVSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(3);
  auto t = T(5);
  Select(*t, {Field(u"a")});
  t->SetFilter(Parse(u"a > :p", &params).release());
  EXPECT_EQ(Run(*t), (std::vector<std::string>{"4", "5"}));
  ASSERT_TRUE(t->Parametrized());
  ASSERT_NE(t->ParamNodes(), nullptr);
  ASSERT_EQ(t->ParamNodes()->size(), 1u);

  TQLVVariant one;
  one.SetAsInteger(1);
  // The new value goes straight into the constant node inside the filter tree. The filter is not
  // parsed again, so the node must have survived the first run.
  static_cast<TQLVExprNodeConst*>(t->ParamNodes()->front())->SetDataValue(one, true);
  // Asks for the result to be built anew; the second run must not hand back the rows found with
  // the old value.
  t->SetRestartMaterialization(true);
  EXPECT_EQ(Run(*t), (std::vector<std::string>{"2", "3", "4", "5"}));
}

TEST_F(RelationalAOTest, AnOperatorWithoutExpressionsFreesItsInputs) {
  // The counter is shared by all tests, so it starts from 0 here to count just the two inputs of
  // this operator.
  test::FreedOperators() = 0;
  TZipAO zip(T(2), T(2, u"u"));
  Select(zip, {Field(u"a", u"t"), Field(u"b", u"u")});
  EXPECT_EQ(Run(zip), (std::vector<std::string>{"1|10", "2|20"}));
  EXPECT_FALSE(zip.Parametrized());
  EXPECT_EQ(test::FreedOperators(), 2);
  // The links read the result table now.
  zip.First();
  TQLVVariant v;
  // Both inputs are freed by now, so the value 10 of u.b can come only from the first row of the
  // result table.
  zip.GetFieldValue(v, zip.ResultFieldsOrder()[1], true, false);
  EXPECT_EQ(v.AsInteger(), 10);
}

TEST_F(RelationalAOTest, AnExpressionKeepsTheInputsForAnotherRun) {
  test::FreedOperators() = 0;
  TZipAO zip(T(2), T(2, u"u"));
  Select(zip, {Expr(u"t.a + u.b", u"x")});
  EXPECT_EQ(Run(zip), (std::vector<std::string>{"11", "22"}));
  // No parameter is involved here: an expression among the result fields is enough to make the
  // operator count as parametrized and hold on to its inputs.
  EXPECT_TRUE(zip.Parametrized());
  EXPECT_EQ(test::FreedOperators(), 0);
  zip.SetRestartMaterialization(true);
  EXPECT_EQ(Run(zip), (std::vector<std::string>{"11", "22"}));
}

// For each row of an outer t, the inner operator over s filtered by
// s.k = t.k gives exactly the rows of s with that k.
TEST_F(RelationalAOTest, CorrelatedInnerOperator) {
  auto outer = std::make_unique<TVectorAO>(u"t", u"", TMemoryAODataset::Source({Col(u"k")}));
  for (int32_t k : {2, 1, 3}) outer->Source().AddRow(Row(I(k)));
  auto inner = std::make_unique<TVectorAO>(u"s", u"", TMemoryAODataset::Source({Col(u"k"), Col(u"v")}));
  // The key i % 3 + 1 gives k = 1 the values 0 and 3, k = 2 the values 1 and 4, and k = 3 the
  // values 2 and 5.
  for (int32_t i = 0; i < 6; ++i) inner->Source().AddRow(Row(I(i % 3 + 1), I(i)));
  Select(*inner, {Field(u"v")});
  // The table t is not an input of the inner operator, so t.k cannot be resolved there. It stays
  // an external field until the outer operator is assigned.
  inner->SetFilter(Parse(u"s.k = t.k").release());
  inner->SetupSubQuery();
  ASSERT_TRUE(inner->FindExternalFieldNodes());
  ASSERT_EQ(inner->ExternalFieldNodes().size(), 1u);
  outer->AssignExternalFieldNodes(inner.get());

  std::vector<std::vector<std::string>> seen;
  for (outer->Source().First(); !outer->Source().Eof(); outer->Source().Next()) {
    // Copies the key of the outer row into the inner filter. It must follow each move of the outer
    // cursor and precede the run, or the inner rows would belong to the previous key.
    inner->SetExternalFieldValues();
    // The first pass has no earlier result to replace, so the restart is asked for from the second
    // pass on.
    inner->SetRestartMaterialization(!seen.empty());
    seen.push_back(Run(*inner));
  }
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"1", "4"}, {"0", "3"}, {"2", "5"}}));

  // An outer name the outer table lacks.
  auto other = std::make_unique<TVectorAO>(u"s", u"", TMemoryAODataset::Source({Col(u"k")}));
  other->SetFilter(Parse(u"s.k = t.zz").release());
  ASSERT_TRUE(other->FindExternalFieldNodes());
  EXPECT_EQ(ExpectCode(12432, [&] { outer->AssignExternalFieldNodes(other.get()); }),
            "Cannot find field zz in table t - Native error: 12432");
}

// A failure at any write of a first or a repeated run leaks nothing and
// frees nothing twice; the operator can be run again or destroyed.
TEST_F(RelationalAOTest, FailuresAtEveryStepLeakNothing) {
  for (int32_t failAt = 1; failAt <= 6; ++failAt) {
    for (bool secondRun : {false, true}) {
      // Declared before the operator and so destroyed after it, which keeps the parameters alive
      // as long as the filter made from them.
      TQLVSQLParams params;
      TQLVSQLParam* p = params.AddCreated();
      p->SetName(u"p");
      p->SetAsInteger(0);
      auto t = T(3);
      Select(*t, {Field(u"a"), Expr(u"b + 1", u"e")}, true);
      t->SetFilter(Parse(u"a > :p", &params).release());
      t->SetOrderBy({By(u"a", true)}, u"");
      t->SetTopRowCount(-1, 2);
      if (secondRun) {
        EXPECT_EQ(Run(*t), (std::vector<std::string>{"3|31", "2|21"}));
        t->SetRestartMaterialization(true);
      }
      // Set to 0 after the optional first run, so that failAt counts the writes of the run under
      // test alone.
      test::GlobalPosts() = 0;
      test::FailGlobalPostAt() = failAt;
      const int32_t code = CodeOf([&] { t->Execute(true); });
      // Switched off before the recovery run below, which would otherwise be hit by the same
      // failure.
      test::FailGlobalPostAt() = 0;
      // Three rows and two copied: the first five writes fail, the sixth
      // never comes.
      EXPECT_EQ(code, failAt <= 5 ? 99002 : 0) << failAt << secondRun;
      t->SetRestartMaterialization(true);
      EXPECT_EQ(Run(*t), (std::vector<std::string>{"3|31", "2|21"})) << failAt << secondRun;
    }
  }
}

TEST_F(RelationalAOTest, FailuresBeforeTheLinksAreSavedFreeTheExpressions) {
  auto t = T(3);
  Select(*t, {Expr(u"a * 3", u"e")});
  t->SetFilter(Parse(u"a > 0").release());
  // Replaces the fixture's factory with one whose tables fail on creation, so the run ends before
  // a single row is written. TearDown clears it again.
  SetAODatasetFactory([]() -> std::unique_ptr<TQLVAODataset> {
    auto table = std::make_unique<TMemoryAODataset>();
    table->FailCreate = true;
    return table;
  });
  EXPECT_EQ(CodeOf([&] { t->Execute(true); }), 99001);
  t.reset();  // the sanitizer sees a leak or a double free here
}

TEST_F(RelationalAOTest, RootCursorAndLocks) {
  auto t = T(1);
  Select(*t, {Field(u"a")});
  t->LockTable(false);
  t->Execute(true);
  t->UnlockTable(false);
  // The reset has to reach the result dataset, which counts it; that dataset exists only after the
  // run.
  t->ResetRootAOCursorInResultDataset();
  EXPECT_EQ(static_cast<TMemoryAODataset*>(t->ResultDataset())->Resets, 1);
  EXPECT_EQ(t->GetFirstResultFieldNo(), 0);
  EXPECT_EQ(t->GetFirstResultDatasetFieldNo(), 0);
}

}  // namespace
}  // namespace qlv
