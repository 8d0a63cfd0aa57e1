/*
 * Runs the table operator against datasets held in memory and checks when its result is the source
 * table's own cursor and when it is a temporary copy. The fixture installs a dataset factory and
 * fills a shared catalog with one small table. The tests then build an operator, set its select
 * list, order, filter or other options, call Execute, and read the rows and recorded state back
 * from the result dataset. The factory, the catalog and the table list are global, so they are
 * reset after each test. Error texts, locks, table names and the list of tables are covered as
 * well.
 */
#include "engine/sql/QLVAOTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/values/QLVVariant.h"
#include "sql/MemoryAODataset.h"
#include "support/ErrorCodes.h"
#include "support/InertSession.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using test::MemoryCatalog;
using test::TMemoryAODataset;

std::unique_ptr<TQLVVariant> Int(int32_t v) {
  auto x = std::make_unique<TQLVVariant>();
  x->SetAsInteger(v);
  return x;
}

TQLVAOFieldDef Column(std::u16string_view name, TQLVAdvancedFieldType type = aftInteger) {
  TQLVAOFieldDef d;
  d.Name = name;
  d.DataType = type;
  return d;
}

TQLVSelectListItem Item(std::u16string_view name) {
  TQLVSelectListItem item;
  item.FieldName = name;
  return item;
}

// The lexer has to be moved to its first token before either parser reads from it. Pass false for
// boolean when the text is a value such as "a + 1" rather than a test such as "a > 1". Callers
// hand the tree to the operator with release(), so the test does not free it.
std::unique_ptr<TQLVExpression> Condition(std::u16string_view text, bool boolean = true) {
  TQLVLexer lexer(text, nullptr);
  lexer.GetNextCommand();
  auto e = std::make_unique<TQLVExpression>();
  if (boolean)
    e->ParseForBooleanExpression(lexer);
  else
    e->ParseForValueExpression(lexer);
  return e;
}

class AOTableTest : public ::testing::Test {
 protected:
  // The factory must be in place before an operator is built, because the constructor already
  // opens the table. Column b has an index and c has none, which gives the ordering test one case
  // of each kind.
  void SetUp() override {
    SetAODatasetFactory(test::MakeMemoryAODataset);
    // t(a, b, c): (i, 10 i, 100 i) for i = 1..4, with an index on b.
    auto t = test::CatalogTable(u"t", {Column(u"a"), Column(u"b"), Column(u"c")});
    for (int32_t i = 1; i <= 4; ++i) {
      std::vector<std::unique_ptr<TQLVVariant>> row;
      row.push_back(Int(i));
      row.push_back(Int(10 * i));
      row.push_back(Int(100 * i));
      t->AddRow(std::move(row));
    }
    t->AddIndexDef(u"ByB", u"b", u"", u"");
  }
  // Locals of the test body are destroyed before this runs, so a table still listed at the end was
  // left behind by the test. The catalog is cleared before that check.
  void TearDown() override {
    MemoryCatalog().clear();
    test::MemoryTablesInfo().clear();
    SetAODatasetFactory(nullptr);
    EXPECT_TRUE(test::LiveMemoryTables().empty()) << "tables left behind";
  }

  // "db" and "S" reappear in the expected error text, and the session in the lock and names test
  // has to carry the same two names.
  static std::unique_ptr<TQLVAOTable> Table(bool requestLive, std::u16string_view name = u"t") {
    return std::make_unique<TQLVAOTable>(nullptr, nullptr, "db", "S", name, u"", false, requestLive, false);
  }
  // An empty list selects every column, as the three-column rows of the first test show.
  static void Select(TQLVAOTable& ao, std::vector<std::u16string_view> names) {
    std::vector<TQLVSelectListItem> items;
    for (std::u16string_view n : names) items.push_back(Item(n));
    ao.SetResultFields(items, false);
  }
  // The cast is unchecked and holds because SetUp installs the factory for this dataset type. Call
  // it after Execute, when there is a result to dereference.
  static TMemoryAODataset& Result(TQLVAOTable& ao) { return *static_cast<TMemoryAODataset*>(ao.ResultDataset()); }
};

TEST_F(AOTableTest, WithoutRequestLiveTheResultIsATemporaryCopy) {
  auto ao = Table(false);
  Select(*ao, {});
  ao->Execute(true);
  EXPECT_FALSE(ao->Live());
  EXPECT_EQ(ao->SourceDataset(), nullptr);  // released once copied
  EXPECT_TRUE(Result(*ao).Temporary);
  EXPECT_EQ(Result(*ao).Texts(), (std::vector<std::string>{"1|10|100", "2|20|200", "3|30|300", "4|40|400"}));
}

// The result is t's own table: a projection of a and b and the filter in
// its cursor; a row added through it is a row of t.
TEST_F(AOTableTest, WithRequestLiveAFilteredProjectionStaysLive) {
  auto ao = Table(true);
  Select(*ao, {u"a", u"b"});
  ao->SetFilter(Condition(u"a > 1").release());
  ao->Execute(true);
  ASSERT_TRUE(ao->Live());
  EXPECT_EQ(ao->ResultDataset(), ao->SourceDataset());
  // The cursor uses the operator's own filter expression, not a second one.
  EXPECT_EQ(Result(*ao).SQLFilter(), ao->FilterExpr());
  EXPECT_GE(Result(*ao).Drops, 1);
  EXPECT_EQ(Result(*ao).ColumnNames(), (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(Result(*ao).Texts(), (std::vector<std::string>{"2|20", "3|30", "4|40"}));

  // The row has three values although the result shows two columns, because it goes into t itself,
  // which then has 4 + 1 = 5 rows.
  std::vector<std::unique_ptr<TQLVVariant>> row;
  row.push_back(Int(9));
  row.push_back(Int(90));
  row.push_back(Int(900));
  Result(*ao).AddRow(std::move(row));
  EXPECT_EQ(MemoryCatalog().at(u"t")->Rows.size(), 5u);
}

TEST_F(AOTableTest, AMatchingIndexKeepsOrderByLive) {
  TQLVSortSpecification byB;
  byB.ColumnName = u"b";
  auto live = Table(true);
  Select(*live, {u"a"});
  live->SetOrderBy({byB}, u"");
  live->Execute(true);
  EXPECT_TRUE(live->Live());
  EXPECT_EQ(Result(*live).IndexName, u"ByB");
  // The unselected order column is served by the index, not projected.
  EXPECT_EQ(Result(*live).ColumnNames(), (std::vector<std::u16string>{u"a"}));

  // No index covers c, so the rows are copied and sorted. With c = 100 a, descending c gives a =
  // 4, 3, 2, 1, and c itself stays out of the output.
  TQLVSortSpecification byC;
  byC.ColumnName = u"c";
  byC.Descending = true;
  auto copied = Table(true);
  Select(*copied, {u"a"});
  copied->SetOrderBy({byC}, u"");
  copied->Execute(true);
  EXPECT_FALSE(copied->Live());
  EXPECT_EQ(Result(*copied).Texts(), (std::vector<std::string>{"4", "3", "2", "1"}));
}

// Each case adds one feature to a request that selects a plain column, so a lost live result can
// be put down to that feature.
TEST_F(AOTableTest, WhatForcesACopyUnderRequestLive) {
  struct Case {
    const char* what;
    void (*setUp)(TQLVAOTable&);
  };
  const Case cases[] = {
      {"DISTINCT", [](TQLVAOTable& ao) { ao.ApplyDistinct(); }},
      {"TOP", [](TQLVAOTable& ao) { ao.SetTopRowCount(-1, 2); }},
      {"INTO", [](TQLVAOTable& ao) { ao.SetResultTable(false, u"into_t", "db"); }},
  };
  for (const Case& c : cases) {
    auto ao = Table(true);
    Select(*ao, {u"a"});
    c.setUp(*ao);
    ao->Execute(true);
    EXPECT_FALSE(ao->Live()) << c.what;
  }
  // A computed item matches no stored column of t, so its values are written to a copy: a = 1..4
  // becomes 2..5.
  auto expr = Table(true);
  std::vector<TQLVSelectListItem> items(1);
  items[0].IsExpression = true;
  items[0].ValueExpr = Condition(u"a + 1", false).release();
  expr->SetResultFields(items, false);
  expr->Execute(true);
  EXPECT_FALSE(expr->Live());
  EXPECT_EQ(Result(*expr).Texts(), (std::vector<std::string>{"2", "3", "4", "5"}));
}

TEST_F(AOTableTest, TheListOfTables) {
  TQLVTableInfo t;
  t.TableName = u"alpha";
  t.Comment = u"first";
  t.TableState.TableFailureFlags = 0xAB;
  t.TableState.TableState = 0x1F2E;
  t.TableState.TableMetaDataState = 0xC;
  t.TableState.LastTableOperation = ltoInsert;
  TQLVTableInfo u;
  u.TableName = u"Beta";
  test::MemoryTablesInfo() = {t, u};

  auto ao = Table(false, u"TABLES");
  ASSERT_TRUE(ao->SystemTable());
  TQLVSortSpecification byName;
  byName.ColumnName = u"Table Name";
  // Descending order puts Beta in rows[0] and alpha in rows[1]. That needs a comparison that
  // ignores case: by character code "B" sorts before "a", which would put alpha first.
  byName.Descending = true;
  Select(*ao, {});
  ao->SetOrderBy({byName}, u"");
  ao->Execute(true);
  EXPECT_EQ(Result(*ao).ColumnNames(),
            (std::vector<std::u16string>{u"Table Name", u"Creation Date", u"Last Modification Date", u"Last Operation",
                                         u"Status", u"State", u"MetaData State", u"Comment"}));
  const std::vector<std::string> rows = Result(*ao).Texts();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].substr(0, 6), "alpha|");
  // The three state values are printed in hex, padded to 4, 8 and 2 digits, so 0xAB becomes 00AB
  // and 0xC becomes 0C. The search starts at the operation column, which leaves the two date
  // columns unchecked.
  EXPECT_NE(rows[1].find("|INSERT|00AB|00001F2E|0C|first"), std::string::npos) << rows[1];
  EXPECT_EQ(rows[0].substr(0, 5), "Beta|");
}

TEST_F(AOTableTest, MissingTablesAndIndexes) {
  // The constructor alone raises this error. Its text wraps the dataset's own message, so the
  // inner code 99005 comes before the outer 10303.
  const std::string text = ExpectCode(10303, [] { Table(false, u"nope"); });
  EXPECT_EQ(text,
            "Cannot open table or sub-query. \r\nTableName = nope\r\nDatabaseName = db\r\nSessionName = S\r\n"
            "InMemory = False\r\nSubQuery SQL: \r\n\r\nError: \r\nno such table - Native error: 99005 - Native "
            "error: 10303");
  EXPECT_EQ(ExpectCode(11505,
                       [] { TQLVAOTable m(nullptr, nullptr, "MEMORY", "S", u"gone", u"", true, false, false); }),
            "Table 'gone' does not exist - Native error: 11505");

  // Here the table exists and construction succeeds; the unknown index name is not reported until
  // Execute.
  auto ao = Table(false);
  Select(*ao, {u"a"});
  ao->SetOrderBy({}, u"NoSuchIndex");
  EXPECT_EQ(ExpectCode(11667, [&] { ao->Execute(true); }),
            "Error - index 'NoSuchIndex' does not exist in table 't' - Native error: 11667");
}

TEST_F(AOTableTest, LocksNamesAndTheRootCursor) {
  auto live = Table(true);
  Select(*live, {u"a"});
  live->LockTable(false);
  live->LockTable(false);  // held already
  live->Execute(true);
  live->UnlockTable(false);
  // The repeated lock call leaves no second entry, so a single unlock balances the list.
  EXPECT_EQ(Result(*live).Locks, (std::vector<std::string>{"R", "-R"}));

  // A temporary result is never locked.
  auto copy = Table(false);
  Select(*copy, {u"a"});
  copy->Execute(true);
  copy->LockTable(true);
  EXPECT_TRUE(Result(*copy).Locks.empty());
  copy->ResetRootAOCursorInResultDataset();
  EXPECT_EQ(Result(*copy).Resets, 1);

  test::TInertSession session;
  session.SetDatabaseName("db");
  session.SetSessionName("S");
  TQLVWideStringList names;
  // The second call finds t already in the list and adds nothing, and the third adds nothing
  // because the session's database differs. One name remains after three calls.
  live->GetTableNames(&session, names);
  live->GetTableNames(&session, names);
  session.SetDatabaseName("other");
  copy->GetTableNames(&session, names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.GetStrings(0), u"t");
}

// A live operator with a filter keeps its source and reads it again.
TEST_F(AOTableTest, ALiveFilteredOperatorRunsAgain) {
  auto ao = Table(true);
  Select(*ao, {u"a"});
  ao->SetFilter(Condition(u"a > 2").release());
  ao->Execute(true);
  // This holds for a filter as plain as "a > 2", which has no parameter in it.
  ASSERT_TRUE(ao->Parametrized());
  EXPECT_EQ(Result(*ao).Texts(), (std::vector<std::string>{"3", "4"}));
  // The second run must give the same two rows: the cursor starts over, and nothing is appended to
  // the first run's result.
  ao->SetRestartMaterialization(true);
  ao->Execute(true);
  EXPECT_TRUE(ao->Live());
  EXPECT_EQ(Result(*ao).Texts(), (std::vector<std::string>{"3", "4"}));
}

}  // namespace
}  // namespace qlv
