// SELECT statements run end to end over a MEMORY table.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/QLVSQLSelect.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "TableOperatorFixture.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

class SQLSelectRunTest : public test::TTableOperatorTest {
 protected:
  void SetUp() override {
    TTableOperatorTest::SetUp();
    // Ids 1 to 20; b counts down, s is upper case for odd ids.
    MakeT(20, [](int32_t i) { return 100 - i; },
          [](int32_t i) { return std::string(i % 2 ? "N" : "n") + std::to_string(i % 3); });
  }

  std::unique_ptr<TQLVSQLSelect> Run(std::u16string_view sql, bool requestLive = false) {
    TQLVSQLDatabaseParams defaults;
    defaults.ParamsSet = true;
    defaults.DatabaseName = "MEMORY";
    defaults.InMemory = true;
    lexer = std::make_unique<TQLVLexer>(sql, nullptr);
    lexer->GetNextCommand();
    auto select = TQLVSQLCommand::Create<TQLVSQLSelect>(lexer.get(), defaults, nullptr);
    readOnly = false;
    select->ExecSQL(true, requestLive, readOnly);
    return select;
  }
  std::vector<std::string> RowsOf(std::u16string_view sql) { return Rows(*Run(sql)->RootAO()->ResultDataset()); }

  // t3(a, b): a = 1..300, b = (a * 37) % 40 - 20.
  void MakeTable300() {
    auto t3 = Component(u"t3");
    t3->FieldDefs().Add("a", ftInteger);
    t3->FieldDefs().Add("b", ftInteger);
    t3->CreateTable();
    t3->Open();
    TQLVVariant v;
    for (int32_t i = 1; i <= 300; ++i) {
      t3->Insert();
      v.Clear(bftUnknown);
      v.SetAsInteger(i);
      t3->SetFieldValue(v, 0, false);
      v.Clear(bftUnknown);
      v.SetAsInteger((i * 37) % 40 - 20);
      t3->SetFieldValue(v, 1, false);
      t3->Post();
    }
    t3->Close();
  }

  std::unique_ptr<TQLVLexer> lexer;
  bool readOnly = false;
};

std::vector<std::string> Ids(int32_t from, int32_t to) {
  std::vector<std::string> out;
  for (int32_t i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) out.push_back(std::to_string(i));
  return out;
}

TEST_F(SQLSelectRunTest, RowsInOrderWithTopAndFilters) {
  EXPECT_EQ(RowsOf(u"SELECT TOP 10, 5 a FROM t ORDER BY a"), Ids(5, 14));
  EXPECT_TRUE(RowsOf(u"SELECT TOP 0 a FROM t ORDER BY a").empty());
  EXPECT_EQ(RowsOf(u"SELECT a FROM t WHERE a > 17 ORDER BY 1 DESC"), Ids(20, 18));
  // b falls as a rises: ORDER BY the second column descending is a rising.
  EXPECT_EQ(RowsOf(u"SELECT TOP 3 a, b FROM t ORDER BY 2 DESC"),
            (std::vector<std::string>{"1|99", "2|98", "3|97"}));
  // An alias in WHERE stands for its item.
  EXPECT_EQ(RowsOf(u"SELECT a + 1 AS x FROM t WHERE x > 19 ORDER BY x"), (std::vector<std::string>{"20", "21"}));
  std::vector<std::string> distinct = RowsOf(u"SELECT DISTINCT s FROM t WHERE a < 8");
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(distinct, (std::vector<std::string>{"N0", "N1", "N2", "n0", "n1", "n2"}));
  // Case-insensitive order: equal keys keep their relative order.
  EXPECT_EQ(RowsOf(u"SELECT TOP 4 t.s FROM t WHERE a BETWEEN 1 AND 4 ORDER BY t.s NOCASE, a"),
            (std::vector<std::string>{"N0", "N1", "n1", "n2"}));
  EXPECT_EQ(RowsOf(u"SELECT * FROM t x WHERE x.a = 7"), (std::vector<std::string>{"7|93|N1"}));
}

// TOP over ORDER BY gives the rows the sorted whole starts with, whatever
// the direction, the window, NULLs, a sort column left unselected or an
// expression; equal keys sort as they do without TOP.
TEST_F(SQLSelectRunTest, TopGivesTheFirstRowsOfTheWholeOrder) {
  // 300 rows, b in -20..19 with many equal values.
  MakeTable300();
  struct TCase {
    const char16_t* Top;   // the statement's TOP clause
    const char16_t* Rest;  // from the select list on
    size_t Skip, Take;     // the window in the statement without TOP
  };
  const TCase cases[] = {
      {u"TOP 7", u"a, b FROM t3 ORDER BY b DESC, a", 0, 7},
      {u"TOP 7", u"a, b FROM t3 ORDER BY b, a DESC", 0, 7},
      {u"TOP 5, 11", u"a, b FROM t3 ORDER BY b DESC, a", 10, 5},
      {u"TOP 4", u"a FROM t3 ORDER BY b, a", 0, 4},
      {u"TOP 6", u"a, NULLIF(b, 19) AS n FROM t3 ORDER BY n DESC, a", 0, 6},
      {u"TOP 6", u"a, NULLIF(b, -20) AS n FROM t3 ORDER BY n, a", 0, 6},
      {u"TOP 9", u"a, b * 2 AS d FROM t3 WHERE a > 100 ORDER BY d DESC, 1", 0, 9},
      {u"TOP 500", u"a, b FROM t3 ORDER BY b, a", 0, 300},
      {u"TOP 0", u"a, b FROM t3 ORDER BY b", 0, 0},
      // Equal keys without another item: the keys as without TOP.
      {u"TOP 12", u"b FROM t3 ORDER BY b DESC", 0, 12},
  };
  for (const TCase& c : cases) {
    const std::u16string rest = c.Rest;
    SCOPED_TRACE(WideToAnsi(rest));
    std::vector<std::string> whole = RowsOf(u"SELECT " + rest);
    whole.erase(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(c.Skip, whole.size())));
    whole.resize(std::min(c.Take, whole.size()));
    EXPECT_EQ(RowsOf(u"SELECT " + std::u16string(c.Top) + u" " + rest), whole);
  }
}

// A statement run again from scratch builds the same tree: its clauses are
// not used up by the first build.
TEST_F(SQLSelectRunTest, RunningAgainGivesTheSameRows) {
  auto select = Run(u"SELECT a, a * 2 AS d FROM t WHERE a > 17 ORDER BY a");
  const std::vector<std::string> first = Rows(*select->RootAO()->ResultDataset());
  EXPECT_EQ(first, (std::vector<std::string>{"18|36", "19|38", "20|40"}));
  select->ExecSQL(true, false, readOnly);
  EXPECT_EQ(Rows(*select->RootAO()->ResultDataset()), first);
  select->ReExecSQL(false, readOnly);
  EXPECT_EQ(Rows(*select->RootAO()->ResultDataset()), first);
}

TEST_F(SQLSelectRunTest, ReadOnlyUnlessLive) {
  auto copied = Run(u"SELECT a, b FROM t WHERE a > 1");
  EXPECT_TRUE(readOnly);
  auto live = Run(u"SELECT a, b FROM t WHERE a > 1", true);
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(Rows(*live->RootAO()->ResultDataset()).size(), 19u);
  ASSERT_NE(live->GetResultDataset(), nullptr);
  auto distinct = Run(u"SELECT DISTINCT a, b FROM t WHERE a > 1", true);
  EXPECT_TRUE(readOnly);
}

TEST_F(SQLSelectRunTest, IntoTableFillsInOrder) {
  std::unique_ptr<TQLVSQLSelect> into;
  ASSERT_NO_THROW(into = Run(u"SELECT a INTO MEMORY r FROM t WHERE a <= 4 ORDER BY a DESC"));
  EXPECT_EQ(Rows(*into->RootAO()->ResultDataset()), Ids(4, 1));
  into.reset();
  auto r = Component(u"r");
  r->Open();
  std::vector<std::string> rows;
  TQLVVariant v;
  for (r->First(); !r->Eof(); r->Next()) {
    r->GetFieldValue(v, 0, false, true);
    rows.push_back(v.AsString());
  }
  EXPECT_EQ(rows, Ids(4, 1));
}

TEST_F(SQLSelectRunTest, GetTables) {
  auto alpha = Component(u"alpha");
  alpha->FieldDefs().Add("k", ftInteger);
  alpha->CreateTable();
  auto tables = Run(u"GET TABLES");
  TQLVAODataset& result = *tables->RootAO()->ResultDataset();
  EXPECT_EQ(result.VisibleFieldDefs().size(), 8u);
  EXPECT_EQ(result.FieldName(0), u"Table Name");
  std::vector<std::string> rows = Rows(result);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 6), "alpha|");
  EXPECT_EQ(rows[1].substr(0, 2), "t|");
  EXPECT_EQ(Rows(*Run(u"GET TABLES 2")->RootAO()->ResultDataset()).size(), 2u);
  EXPECT_EQ(CodeOf([&] { Run(u"GET TABLES 9"); }), 11666);
}

TEST_F(SQLSelectRunTest, Errors) {
  // A column no table has is named, not a vague "not applicable".
  EXPECT_NE(CodeOf([&] { Run(u"SELECT a FROM t WHERE nope = 1"); }), 30144);
  EXPECT_NE(CodeOf([&] { Run(u"SELECT a FROM t WHERE nope = 1"); }), 0);
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT * FROM nope"); }), 11505);
}

}  // namespace
}  // namespace qlv
