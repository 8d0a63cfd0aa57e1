// The query component over the engine's own SQL processor and a MEMORY
// table: read-only and live results, "?" parameters re-run without parsing
// again, each run of a prepared query showing its own rows, the execute
// veto, the errors of a missing text or an open dataset, and a detail query
// that follows its master's scrolls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVQuery.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "platform/dataset/QLVDataSource.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "TableOperatorFixture.h"

namespace qlv {
namespace {

using test::Shown;

// The text of the EDatabaseError `f` raises.
template <class F>
std::string QueryRunDatabaseErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) { return e.what(); }
  ADD_FAILURE() << "no EDatabaseError";
  return {};
}

class QueryRunTest : public test::TTableOperatorTest {
 protected:
  void SetUp() override {
    TTableOperatorTest::SetUp();
    // Ids 1 to 20, b = 100 - a.
    MakeT(20, [](int32_t i) { return 100 - i; });
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
  }
  void TearDown() override {
    FQueries.clear();
    SetSQLProcessorFactory(nullptr);
    TTableOperatorTest::TearDown();
  }

  TQLVQuery& Query(const std::u16string& sql, bool requestLive = false) {
    auto query = std::make_unique<TQLVQuery>(FForm.get());
    query->SetName("Q" + std::to_string(FQueries.size() + 1));
    query->SetDatabaseName("MEMORY");
    query->SetInMemory(true);
    query->SetRequestLive(requestLive);
    query->SQL().SetText(sql);
    FQueries.push_back(std::move(query));
    return *FQueries.back();
  }

  // Freed before the form and its database component.
  std::vector<std::unique_ptr<TQLVQuery>> FQueries;
};

// ---------------------------------------------------------------- read-only and live

TEST_F(QueryRunTest, OnlyALiveResultOfOneTableWithoutCopyingIsWritable) {
  TQLVQuery& copied = Query(u"SELECT a, b FROM t WHERE a > 18");
  copied.Open();
  EXPECT_EQ(Shown(copied), (std::vector<std::string>{"19|81", "20|80"}));
  EXPECT_TRUE(copied.ReadOnly());
  EXPECT_EQ(QueryRunDatabaseErrorOf([&] { copied.Edit(); }), "Q1: Cannot modify a read-only dataset");
  copied.Close();

  TQLVQuery& distinct = Query(u"SELECT DISTINCT a, b FROM t WHERE a > 1", true);
  distinct.Open();
  EXPECT_TRUE(distinct.ReadOnly());
  distinct.Close();

  TQLVQuery& live = Query(u"SELECT a, b FROM t WHERE a > 1", true);
  live.Open();
  EXPECT_FALSE(live.ReadOnly());
  EXPECT_EQ(live.Fields().size(), 2u);
  ASSERT_TRUE(live.Locate("a", TQLVPlatformVariant::Integer(2), 0));
  live.Edit();
  live.FieldByName("b").SetAsInteger(1000);
  live.Post();
  live.Close();

  // The change reached t itself.
  TQLVQuery& check = Query(u"SELECT a, b FROM t WHERE b >= 99 ORDER BY a");
  check.Open();
  EXPECT_EQ(Shown(check), (std::vector<std::string>{"1|99", "2|1000"}));
}

// ---------------------------------------------------------------- parameters

// A parameter named in quotes is one the query lists, and its value is the
// one the statement reads.
TEST_F(QueryRunTest, AQuotedParameterNameIsListedAndTakesItsValue) {
  TQLVQuery& query = Query(u"SELECT a FROM t WHERE a >= :\"from a\" AND a <= :'to a' ORDER BY a");
  ASSERT_EQ(query.ParamCount(), 2);
  query.ParamByName("from a").SetAsInteger(4);
  query.ParamByName("TO A").SetAsInteger(6);
  query.Open();
  EXPECT_EQ(Shown(query), (std::vector<std::string>{"4", "5", "6"}));

  // Beside a "?", whose rewrite writes the name in single quotes.
  TQLVQuery& mixed = Query(u"SELECT a FROM t WHERE a >= ? AND a <= :\"to a\" ORDER BY a");
  ASSERT_EQ(mixed.ParamCount(), 2);
  EXPECT_EQ(mixed.Params().Items(1).Name(), "to a");
  mixed.Params().Items(0).SetAsInteger(9);
  mixed.ParamByName("to a").SetAsInteger(10);
  mixed.Open();
  EXPECT_EQ(Shown(mixed), (std::vector<std::string>{"9", "10"}));
}

TEST_F(QueryRunTest, QuestionMarkParametersRerunWithNewValuesWithoutParsingAgain) {
  TQLVQuery& query = Query(u"SELECT a FROM t WHERE a >= ? AND a <= ? AND s <> '?' ORDER BY a");
  ASSERT_EQ(query.ParamCount(), 2);
  query.Prepare();
  EXPECT_EQ(query.RowsAffected(), -1);
  auto* processor = dynamic_cast<TQLVLocalSQLProcessor*>(query.StmtHandle());
  ASSERT_NE(processor, nullptr);
  query.Params().Items(0).SetAsInteger(3);
  query.Params().Items(1).SetAsInteger(5);
  query.Open();
  EXPECT_EQ(Shown(query), (std::vector<std::string>{"3", "4", "5"}));
  const TQLVSQLCommand* parsed = processor->CurrentCommand();
  query.Close();
  query.Params().Items(0).SetAsInteger(10);
  query.Params().Items(1).SetAsInteger(11);
  query.Open();
  EXPECT_EQ(Shown(query), (std::vector<std::string>{"10", "11"}));
  EXPECT_EQ(query.StmtHandle(), processor);
  EXPECT_EQ(processor->CurrentCommand(), parsed);
  query.Close();
  query.UnPrepare();
  EXPECT_EQ(query.DBFlags(), 0);
}

// Run after run, a prepared query shows the rows of that run only; a
// filter the reader set on one result is gone from the next once it is
// switched off.
TEST_F(QueryRunTest, EachRunOfAPreparedQueryShowsItsOwnRows) {
  TQLVQuery& query = Query(u"SELECT a, :v AS v FROM t WHERE a >= :lo AND a <= :hi");
  query.Prepare();
  const struct {
    int32_t Lo, Hi;
    std::vector<std::string> Rows;
  } runs[] = {
      {3, 5, {"3|7", "4|7", "5|7"}}, {9, 9, {"9|7"}},     {30, 40, {}},
      {1, 2, {"1|7", "2|7"}},        {20, 20, {"20|7"}}, {6, 7, {"6|7", "7|7"}},
  };
  query.ParamByName("v").SetAsInteger(7);
  for (const auto& run : runs) {
    query.ParamByName("lo").SetAsInteger(run.Lo);
    query.ParamByName("hi").SetAsInteger(run.Hi);
    query.Open();
    EXPECT_EQ(Shown(query), run.Rows) << run.Lo << ".." << run.Hi;
    EXPECT_EQ(query.RecordCount(), static_cast<int32_t>(run.Rows.size())) << run.Lo << ".." << run.Hi;
    query.Close();
  }
  // The same rows picked by BETWEEN on the indexed b = 100 - a: its bounds
  // are keys taken anew in each run.
  TQLVQuery& between = Query(u"SELECT a FROM t WHERE b BETWEEN :lo AND :hi ORDER BY a");
  between.Prepare();
  for (const auto& run : runs) {
    between.ParamByName("lo").SetAsInteger(100 - run.Hi);
    between.ParamByName("hi").SetAsInteger(100 - run.Lo);
    between.Open();
    std::vector<std::string> keys;
    for (const std::string& row : run.Rows) keys.push_back(row.substr(0, row.find('|')));
    EXPECT_EQ(Shown(between), keys) << run.Lo << ".." << run.Hi;
    between.Close();
  }

  TQLVQuery& distinct = Query(u"SELECT DISTINCT s FROM t WHERE a <= :hi");
  distinct.Prepare();
  for (const int32_t hi : {5, 0, 20}) {
    distinct.ParamByName("hi").SetAsInteger(hi);
    distinct.Open();
    EXPECT_EQ(Shown(distinct), hi > 0 ? std::vector<std::string>{"x"} : std::vector<std::string>{}) << hi;
    distinct.Close();
  }

  TQLVQuery& filtered = Query(u"SELECT a FROM t WHERE a <= :hi");
  filtered.Prepare();
  filtered.ParamByName("hi").SetAsInteger(5);
  filtered.SetFilter("a > 3");
  filtered.SetFiltered(true);
  filtered.Open();
  EXPECT_EQ(Shown(filtered), (std::vector<std::string>{"4", "5"}));
  filtered.Close();
  filtered.SetFiltered(false);
  filtered.ParamByName("hi").SetAsInteger(3);
  filtered.Open();
  EXPECT_EQ(Shown(filtered), (std::vector<std::string>{"1", "2", "3"}));
}

// An empty command between two ";" is passed over, and named parameters
// keep their place beside "?" markers.
TEST_F(QueryRunTest, EmptyCommandsAndNamedParametersBesideQuestionMarks) {
  TQLVQuery& script = Query(u"SELECT a FROM t WHERE a = ?;; -- note\n;SELECT a FROM t WHERE a = ? OR a = :p ORDER BY a");
  std::vector<std::string> names;
  for (int32_t i = 0; i < script.Params().Count(); ++i) names.push_back(script.Params().Items(i).Name());
  EXPECT_EQ(names, (std::vector<std::string>{"QLV_MS_Param0", "QLV_MS_Param1", "p"}));
  script.ParamByName("QLV_MS_Param0").SetAsInteger(1);
  script.ParamByName("QLV_MS_Param1").SetAsInteger(2);
  script.ParamByName("p").SetAsInteger(7);
  // The last command's result is the one shown.
  script.Open();
  EXPECT_EQ(Shown(script), (std::vector<std::string>{"2", "7"}));
  script.Close();

  TQLVQuery& plain = Query(u"SELECT 1 FROM t WHERE a = 1;;SELECT a FROM t WHERE a = 3");
  plain.Open();
  EXPECT_EQ(Shown(plain), (std::vector<std::string>{"3"}));
}

// ---------------------------------------------------------------- views

// A view read through a query of its own that filters it again: the view's
// cursor keeps a copy of the view's condition, and the outer condition put
// in its place must not lose it to the leak checker. (The outer conditions
// here hold for every row of the view.)
TEST_F(QueryRunTest, AViewFilteredAgainFreesTheConditionItsCursorKept) {
  Query(u"CREATE VIEW v AS SELECT a, s FROM t WHERE b > 95").ExecSQL();
  const struct {
    std::u16string Sql;
    std::vector<std::string> Rows;
  } cases[] = {
      {u"SELECT a FROM v WHERE a < 10", {"1", "2", "3", "4"}},
      {u"SELECT a, a * 2 FROM v WHERE a IN (1, 2, 3, 4)", {"1|2", "2|4", "3|6", "4|8"}},
      {u"SELECT a FROM v", {"1", "2", "3", "4"}},
  };
  for (const auto& c : cases) {
    TQLVQuery& query = Query(c.Sql);
    query.Open();
    EXPECT_EQ(Shown(query), c.Rows) << WideToUtf8(c.Sql);
    query.Close();
  }
}

// ---------------------------------------------------------------- errors and the veto

TEST_F(QueryRunTest, ErrorsOfTextStateAndStatementReachTheCaller) {
  TQLVQuery& query = Query(u"");
  EXPECT_EQ(test::ExpectCode(20034, [&] { query.Open(); }), "No SQL statement available - Native error: 20034");
  EXPECT_EQ(test::CodeOf([&] { query.Prepare(); }), 30142);

  query.SQL().SetText(u"SELECT a FROM t WHERE a = 1");
  query.Open();
  EXPECT_EQ(test::CodeOf([&] { query.Prepare(); }), 30141);
  EXPECT_EQ(Shown(query), (std::vector<std::string>{"1"}));
  query.Close();

  // A statement's own error passes unchanged and holds nothing.
  query.SQL().SetText(u"SELECT a b c");
  EXPECT_EQ(test::ExpectCode(30184, [&] { query.Open(); }),
            "Token 'FROM' expected, but 'c' found at line 1, column 12 - Native error: 30184");
  EXPECT_EQ(query.DBFlags(), 0);
  EXPECT_EQ(FDatabase->DataSetCount(), 0);
  // Prepared by hand, the query stays prepared after the failure.
  query.Prepare();
  EXPECT_EQ(test::CodeOf([&] { query.Open(); }), 30184);
  EXPECT_TRUE(query.Prepared());
  EXPECT_TRUE(query.DBFlag(kDBFlagPrepared));
  query.UnPrepare();

  // A script run for no rows counts none and holds nothing afterwards.
  query.SQL().SetText(u"SELECT a FROM t");
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 0);
  EXPECT_EQ(query.DBFlags(), 0);
}

TEST_F(QueryRunTest, BeforeExecuteSQLVetoStopsTheScript) {
  TQLVQuery& query = Query(u"SELECT a FROM t");
  FDatabase->BeforeExecuteSQL = [](TComponent&, bool& abort) { abort = true; };
  EXPECT_EQ(QueryRunDatabaseErrorOf([&] { query.Open(); }), "Q1: Execute SQL script is blocked by database event");
  EXPECT_FALSE(query.Active());
  FDatabase->BeforeExecuteSQL = nullptr;
  query.Open();
  EXPECT_EQ(Shown(query).size(), 20u);
}

// ---------------------------------------------------------------- sorted results

// A result sorted in memory and stored in its order (a whole sort, a TOP
// window) is navigated as a stored one: its count, both ends, steps back,
// bookmarks, Locate, and a second run shows the same rows.
TEST_F(QueryRunTest, ASortedResultIsNavigatedAsAStoredOne) {
  const struct {
    const char16_t* Sql;
    int32_t Rows;
  } cases[] = {{u"SELECT a, b FROM t ORDER BY b", 20}, {u"SELECT TOP 5 a, b FROM t ORDER BY b", 5}};
  for (const auto& c : cases) {
    // b = 100 - a: the rows come from a = 20 down.
    TQLVQuery& query = Query(c.Sql);
    query.Open();
    EXPECT_EQ(query.RecordCount(), c.Rows);
    query.Last();
    EXPECT_EQ(query.FieldByName("a").AsInteger(), 21 - c.Rows);
    query.Prior();
    query.Prior();
    EXPECT_EQ(query.FieldByName("a").AsInteger(), 23 - c.Rows);
    const TBookmark mark = query.GetBookmark();
    query.First();
    EXPECT_EQ(query.FieldByName("a").AsInteger(), 20);
    query.GotoBookmark(mark);
    EXPECT_EQ(query.FieldByName("a").AsInteger(), 23 - c.Rows);
    ASSERT_TRUE(query.Locate("b", TQLVPlatformVariant::Integer(82), 0));
    EXPECT_EQ(query.FieldByName("a").AsInteger(), 18);
    const std::vector<std::string> shown = Shown(query);
    ASSERT_EQ(shown.size(), static_cast<size_t>(c.Rows));
    EXPECT_EQ(shown.front(), "20|80");
    EXPECT_EQ(shown.back(), std::to_string(21 - c.Rows) + "|" + std::to_string(79 + c.Rows));
    query.Close();
    query.Open();
    EXPECT_EQ(Shown(query), shown);
    query.Close();
  }
}

// ---------------------------------------------------------------- master and detail

TEST_F(QueryRunTest, TheDetailFollowsEachScrollOfItsMasterButNotAFieldChange) {
  auto master = Component(u"t");
  master->SetIndexName(u"ByB");
  master->Open();
  master->Last();  // b = 99: a = 1
  TDataSource source(FForm.get());
  source.SetDataSet(master.get());
  TQLVQuery& detail = Query(u"SELECT a, b FROM t WHERE a = :a");
  detail.SetDataSource(&source);
  int32_t runs = 0;
  FDatabase->BeforeExecuteSQL = [&](TComponent& sender, bool&) { runs += &sender == &detail; };
  detail.Open();
  EXPECT_EQ(Shown(detail), (std::vector<std::string>{"1|99"}));
  for (int32_t i = 0; i < 3; ++i) master->Prior();
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(Shown(detail), (std::vector<std::string>{"4|96"}));

  master->Edit();
  const int32_t beforeChange = runs;
  master->FieldByName("s").SetAsString("changed");
  EXPECT_EQ(runs, beforeChange);
  master->Cancel();

  // A closed detail stays closed whatever the master does.
  detail.Close();
  master->Close();
  master->Open();
  master->Next();
  EXPECT_FALSE(detail.Active());
  FDatabase->BeforeExecuteSQL = nullptr;
  FQueries.clear();
}

}  // namespace
}  // namespace qlv
