// Aggregates over groups of rows, the scratch table they keep (an
// in-memory stand-in ordered like the index the dataset layer builds),
// LASTAUTOINC and CAST.
#include "engine/expressions/QLVExprNodeAggregated.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <set>
#include <variant>

#include "engine/expressions/QLVExprNodeCast.h"
#include "engine/expressions/QLVExprNodeSystem.h"
#include "support/MemoryScratchTable.h"
#include "tests/expressions/ValueNodeTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;

using Row = std::variant<std::monostate, int32_t, double, std::string>;

// Drives the aggregate, system and cast nodes directly, with no query around them, and compares
// each result as a text made of a type tag and the value, such as i64:6. An aggregate goes through
// a fixed cycle: Init opens a group, the test changes the column's value and calls Accumulate for
// that row, and Eval reads the result. DISTINCT and GROUP_CONCAT also need a scratch table, which
// Init obtains through a factory shared by the whole process, so the fixture installs it before
// each test and clears it afterwards. Counters kept by the in-memory table let tests check how
// many tables were created and how many are still alive.
class AggregateNode : public ::testing::Test {
 protected:
  void SetUp() override { SetScratchTableFactory(&test::MakeMemoryScratchTable); }
  void TearDown() override { SetScratchTableFactory(nullptr); }

  // One group: Init, then each row into the column and Accumulate.
  static std::string Run(TQLVDataOperator op, TQLVAdvancedFieldType type, const std::vector<Row>& rows,
                         bool distinct = false, bool desc = false, P separator = nullptr) {
    // The node takes ownership of the column, so a raw pointer is kept to feed it rows. The
    // pointer is valid only while the node lives.
    auto c = Column(type, 10);
    ColumnNode* col = c.get();
    std::unique_ptr<TQLVExprNodeAggregated> n =
        separator
            ? std::make_unique<TQLVExprNodeAggregated>(nullptr, op, distinct, std::move(c), std::move(separator), desc)
            : std::make_unique<TQLVExprNodeAggregated>(nullptr, op, distinct, std::move(c), desc);
    n->Init();
    for (const Row& r : rows) {
      // The column goes back to null before each row. A Row holding std::monostate matches none of
      // the three branches below, so it reaches Accumulate as null instead of repeating the
      // previous row's value.
      col->SetNull();
      if (auto* i = std::get_if<int32_t>(&r)) col->Set().SetAsInteger(*i);
      if (auto* d = std::get_if<double>(&r)) col->Set().SetAsDouble(*d);
      if (auto* s = std::get_if<std::string>(&r)) col->Set().SetAsString(*s);
      n->Accumulate(1);
    }
    // Reading the result must not use up or change the group's state, so the second read has to
    // give the same text.
    const std::string first = Eval(*n);
    EXPECT_EQ(Eval(*n), first) << "read twice";
    return first;
  }
};

TEST_F(AggregateNode, Results) {
  // A default-constructed Row holds its first alternative, std::monostate, which Run feeds as a
  // null.
  const Row N;
  struct C {
    const char* what;
    TQLVDataOperator op;
    TQLVAdvancedFieldType type;
    std::vector<Row> rows;
    bool distinct;
    bool desc;
    const char* expected;
  };
  // An empty group sums to null, but a group with only null rows sums to 0, while AVG, MIN and
  // STDDEV give null there. AVG of integers divides as integers: (1 + 2) / 2 is 1. STDDEV divides
  // by n - 1: for 2 and 4 the mean is 3, the squares add up to 2, and the root of 2 / 1 is 1.414;
  // for 2, 2, 4 it is the root of 2.667 / 2, or 1.155. MAX picks "C" over "b", so texts are not
  // compared by byte value.
  const C cases[] = {
      {"SUM of ints", doSUM, aftInteger, {1, 2, N, 3}, false, false, "i64:6"},
      {"SUM of only nulls", doSUM, aftInteger, {N, N}, false, false, "i64:0"},
      {"SUM of only float nulls", doSUM, aftDouble, {N}, false, false, "f:0"},
      {"SUM of an empty group", doSUM, aftInteger, {}, false, false, "null"},
      {"SUM beyond 32 bits", doSUM, aftInteger, {2000000000, 2000000000}, false, false, "i64:4000000000"},
      {"SUM DISTINCT", doSUM, aftInteger, {1, 1, 2, N}, true, false, "i64:3"},
      {"SUM of doubles", doSUM, aftDouble, {1.5, 2.25}, false, false, "f:3.75"},
      {"AVG of ints", doAVG, aftInteger, {1, 2}, false, false, "i64:1"},
      {"AVG of floats", doAVG, aftDouble, {1.0, 2.0}, false, false, "f:1.5"},
      {"AVG of nothing", doAVG, aftInteger, {N}, false, false, "null"},
      {"AVG DISTINCT", doAVG, aftDouble, {1.0, 1.0, 4.0}, true, false, "f:2.5"},
      {"COUNT DISTINCT", doCOUNT, aftInteger, {1, 1, 2, N}, true, false, "i32:2"},
      {"COUNT", doCOUNT, aftInteger, {1, 1, 2, N}, false, false, "i32:3"},
      {"MIN", doMIN, aftInteger, {N, 3, 1}, false, false, "i32:1"},
      {"MAX", doMAX, aftInteger, {N, 3, 7, 1}, false, false, "i32:7"},
      {"MIN of only nulls", doMIN, aftInteger, {N, N}, false, false, "null"},
      {"MAX of texts", doMAX, aftString, {std::string("b"), std::string("C"), std::string("a")}, false, false, "s:C"},
      {"STDDEV of one", doSTDDEV, aftInteger, {5}, false, false, "f:0"},
      {"STDDEV of none", doSTDDEV, aftInteger, {N}, false, false, "null"},
      {"STDDEV of 2 and 4", doSTDDEV, aftInteger, {2, 4}, false, false, "f:1.4142135623731"},
      {"STDDEV counts repeats", doSTDDEV, aftInteger, {2, 2, 4}, false, false, "f:1.15470053837925"},
      {"STDDEV DISTINCT", doSTDDEV, aftInteger, {2, 2, 4}, true, false, "f:1.4142135623731"},
      {"GROUP_CONCAT",
       doGROUP_CONCAT,
       aftString,
       {std::string("c"), std::string("a"), std::string("b")},
       false,
       false,
       "s:a,b,c"},
      {"GROUP_CONCAT desc",
       doGROUP_CONCAT,
       aftString,
       {std::string("c"), std::string("a"), std::string("b")},
       false,
       true,
       "s:c,b,a"},
      {"GROUP_CONCAT DISTINCT",
       doGROUP_CONCAT,
       aftString,
       {std::string("b"), std::string("a"), std::string("b"), N},
       true,
       false,
       "s:a,b"},
      {"GROUP_CONCAT keeps repeats",
       doGROUP_CONCAT,
       aftString,
       {std::string("b"), std::string("b")},
       false,
       false,
       "s:b,b"},
      {"GROUP_CONCAT of numbers", doGROUP_CONCAT, aftInteger, {10, 9, 100}, false, false, "w:9,10,100"},
      {"GROUP_CONCAT of nothing", doGROUP_CONCAT, aftString, {N}, false, false, "null"},
  };
  for (const C& c : cases) EXPECT_EQ(Run(c.op, c.type, c.rows, c.distinct, c.desc), c.expected) << c.what;

  // GROUP_CONCAT orders its values, so y, x comes out as x, y whatever the separator. A null
  // separator joins the texts with nothing between them instead of making the whole result null.
  EXPECT_EQ(Run(doGROUP_CONCAT, aftString, {std::string("y"), std::string("x")}, false, false, Str(" | ")), "s:x | y");
  EXPECT_EQ(Run(doGROUP_CONCAT, aftString, {std::string("y"), std::string("x")}, false, false, Null(bftVarchar)),
            "s:xy");
}

// Larger groups: distinct values found again however many came before.
TEST_F(AggregateNode, DistinctOverManyValues) {
  // The fixed seed makes each run use the same rows.
  std::mt19937 rng(5);
  std::vector<Row> rows;
  std::set<int32_t> distinct;
  for (int i = 0; i < 3000; ++i) {
    // At most 400 different values among 3000 rows, so most rows repeat a value that the scratch
    // table must find again.
    const int32_t v = static_cast<int32_t>(rng() % 400);
    rows.push_back(v);
    distinct.insert(v);
  }
  EXPECT_EQ(Run(doCOUNT, aftInteger, rows, true), "i32:" + std::to_string(distinct.size()));
  int64_t sum = 0;
  std::string joined;
  // The set iterates in ascending numeric order, so the joined text also checks that integers are
  // ordered as numbers: 9 comes before 10, which a text order would reverse.
  for (int32_t v : distinct) {
    sum += v;
    joined += (joined.empty() ? "" : ",") + std::to_string(v);
  }
  EXPECT_EQ(Run(doSUM, aftInteger, rows, true), "i64:" + std::to_string(sum));
  EXPECT_EQ(Run(doGROUP_CONCAT, aftInteger, rows, true), "w:" + joined);
}

TEST_F(AggregateNode, CountAllAndIncrements) {
  // COUNTALL takes no argument. It adds the increment passed to Accumulate, so four single rows
  // and one call with 10 give 14, and a new Init brings it back to 0 rather than null.
  TQLVExprNodeAggregated all(nullptr, doCOUNTALL);
  EXPECT_TRUE(all.IsAggregated());
  EXPECT_TRUE(all.IsCountAll());
  all.Init();
  for (int i = 0; i < 4; ++i) all.Accumulate(1);
  all.Accumulate(10);  // the grouping operator only counting
  EXPECT_EQ(Eval(all), "i32:14");
  all.Init();
  EXPECT_EQ(Eval(all), "i32:0");

  // A constant argument does not turn COUNT into COUNTALL. Its value is not null, so the whole
  // increment of 5 is counted.
  TQLVExprNodeAggregated count(nullptr, doCOUNT, false, Int(1), false);
  EXPECT_FALSE(count.IsCountAll());
  count.Init();
  count.Accumulate(5);
  EXPECT_EQ(Eval(count), "i32:5");
}

// Each group starts over: a fresh table, sums and counts reset.
TEST_F(AggregateNode, GroupsStartOver) {
  auto c = Column(aftString, 10);
  ColumnNode* col = c.get();
  TQLVExprNodeAggregated n(nullptr, doGROUP_CONCAT, true, std::move(c), false);
  // The creation counter is shared by all tests, so only the difference from this point is
  // meaningful.
  const int32_t before = test::ScratchStats().created;
  // Two groups run through the same node. If Init kept the first group's table, the result would
  // also hold a and b.
  for (const char* group : {"ba", "dc"}) {
    n.Init();
    for (const char* p = group; *p; ++p) {
      col->Set().SetAsString(std::string(1, *p));
      n.Accumulate(1);
    }
  }
  EXPECT_EQ(Eval(n), "s:c,d");
  // One table for each of the two Init calls.
  EXPECT_EQ(test::ScratchStats().created - before, 2);

  // Without DISTINCT the plain aggregates keep no table.
  TQLVExprNodeAggregated sum(nullptr, doSUM, false, Int(1), false);
  sum.Init();
  EXPECT_EQ(test::ScratchStats().created - before, 2);
}

TEST_F(AggregateNode, Errors) {
  // Init accepts a text argument; the type error comes with the first accumulated row, and its
  // message names the operator.
  TQLVExprNodeAggregated sumText(nullptr, doSUM, false, Str("x"), false);
  sumText.Init();
  EXPECT_NE(test::ExpectCode(30132, [&] { sumText.Accumulate(1); }).find("'SUM'"), std::string::npos);
  TQLVExprNodeAggregated avgText(nullptr, doAVG, false, Str("x"), false);
  avgText.Init();
  EXPECT_NE(test::ExpectCode(30133, [&] { avgText.Accumulate(1); }).find("'AVG'"), std::string::npos);
  // An operator that is no aggregate also passes Init and is refused at Accumulate.
  TQLVExprNodeAggregated other(nullptr, doADD, false, Int(1), false);
  other.Init();
  EXPECT_EQ(test::CodeOf([&] { other.Accumulate(1); }), 30134);
  // GROUP_CONCAT without an argument already fails in Init.
  TQLVExprNodeAggregated noArg(nullptr, doGROUP_CONCAT);
  EXPECT_EQ(test::CodeOf([&] { noArg.Init(); }), 11338);

  // With no factory installed, DISTINCT cannot get its table and Init raises.
  SetScratchTableFactory(nullptr);
  TQLVExprNodeAggregated distinct(nullptr, doCOUNT, true, Int(1), false);
  EXPECT_EQ(test::CodeOf([&] { distinct.Init(); }), 30348);
}

TEST_F(AggregateNode, DeclaredTypes) {
  // Each entry holds the operator, the argument's type and the expected declared type. The
  // declared type can differ from that of the value: AVG over integers declares aftDouble here,
  // while Results reads it as i64.
  const std::tuple<TQLVDataOperator, TQLVAdvancedFieldType, TQLVAdvancedFieldType> cases[] = {
      {doSUM, aftInteger, aftLargeint},
      {doSUM, aftCurrency, aftCurrency},
      {doAVG, aftInteger, aftDouble},
      {doSTDDEV, aftInteger, aftDouble},
      {doMIN, aftDate, aftDate},
      {doCOUNT, aftString, aftInteger},
      {doGROUP_CONCAT, aftString, aftString},
      {doGROUP_CONCAT, aftInteger, aftWideChar},
  };
  for (const auto& [op, arg, type] : cases) {
    TQLVExprNodeAggregated n(nullptr, op, false, Column(arg, 5), false);
    EXPECT_EQ(n.GetDataType(), type) << OperatorDisplayName(op);
  }
  TQLVExprNodeAggregated gc(nullptr, doGROUP_CONCAT, false, Column(aftString, 5), false);
  // The declared size of GROUP_CONCAT does not follow its 5-character argument, whereas MAX below
  // passes its argument's size on.
  EXPECT_EQ(gc.GetDataSize(), 1024);
  TQLVExprNodeAggregated mx(nullptr, doMAX, false, Column(aftChar, 5), false);
  EXPECT_EQ(mx.GetDataSize(), 5);
  EXPECT_EQ(TQLVExprNodeAggregated(nullptr, doCOUNTALL).GetDataType(), aftInteger);
}

TEST_F(AggregateNode, CopiesTakeStateButNoTable) {
  auto c = Column(aftInteger);
  ColumnNode* col = c.get();
  // DISTINCT drops the second 4, so the average is (4 + 8) / 2 = 6.
  TQLVExprNodeAggregated avg(nullptr, doAVG, true, std::move(c), true);
  avg.Init();
  for (int32_t x : {4, 4, 8}) {
    col->Set().SetAsInteger(x);
    avg.Accumulate(1);
  }
  // The copy is made in the middle of a group and answers 6 without seeing any rows of its own.
  P copy = avg.MakeCopy(nullptr);
  auto* a = static_cast<TQLVExprNodeAggregated*>(copy.get());
  EXPECT_TRUE(a->Distinct());
  EXPECT_TRUE(a->Desc());
  EXPECT_EQ(Eval(*a), "i64:6");
  // Starting a new group on the copy clears only the copy; the original still answers 6 below.
  a->Init();
  EXPECT_EQ(Eval(*a), "null");
  EXPECT_EQ(Eval(avg), "i64:6");
}

TEST_F(AggregateNode, LastAutoinc) {
  test::ScratchCatalog()[u"ORDERS"] = {{{u"ID", aftAutoInc}, {u"NAME", aftString}}, {{u"ID", 41}}};
  // The baseline for live components, used to check that nodes release what they hold.
  const int32_t liveBefore = test::ScratchStats().live;
  {
    TQLVExprNodeSystem n(nullptr, doLASTAUTOINC, u"ORDERS", u"ID", true, "Default", "");
    EXPECT_EQ(n.GetDataType(), aftAutoInc);
    EXPECT_EQ(n.GetDataSize(), 0);
    EXPECT_EQ(Eval(n), "i64:41");
    // The counter changes behind the node's back, and the next read must show 42, so the value
    // cannot be cached.
    test::ScratchCatalog()[u"ORDERS"].lastAutoinc[u"ID"] = 42;
    EXPECT_EQ(Eval(n), "i64:42");
    P copy = n.MakeCopy(nullptr);
    EXPECT_EQ(Eval(*copy), "i64:42");
    // The node and its copy each hold one component, and both are gone once this scope ends.
    EXPECT_EQ(test::ScratchStats().live - liveBefore, 2);
  }
  EXPECT_EQ(test::ScratchStats().live, liveBefore);

  // An unknown field is refused in the constructor. No destructor runs for an object whose
  // constructor throws, so the live count afterwards checks that the component was still released.
  const std::string text = test::ExpectCode(
      30337, [] { TQLVExprNodeSystem(nullptr, doLASTAUTOINC, u"ORDERS", u"NOPE", false, "Default", "DB"); });
  EXPECT_NE(text.find("Field 'NOPE' not found"), std::string::npos) << text;
  EXPECT_EQ(test::ScratchStats().live, liveBefore);
  // An operator this node does not serve is accepted by the constructor and raises only when read.
  TQLVExprNodeSystem wrong(nullptr, doSYSDATE, u"ORDERS", u"ID", false, "Default", "");
  EXPECT_EQ(test::CodeOf([&] { wrong.GetDataValue(); }), 30338);
  // The component's own failure passes through.
  EXPECT_EQ(test::CodeOf([] { TQLVExprNodeSystem(nullptr, doLASTAUTOINC, u"MISSING", u"ID", false, "", ""); }), 10000);
}

TEST(CastNode, ConvertsAndCuts) {
  // The last operand is the target size: ten characters are cut to four.
  TQLVExprNodeCast cut(nullptr, Str("abcdefghij"), aftString, Int(4));
  EXPECT_EQ(Eval(cut), "s:abcd");
  EXPECT_EQ(cut.GetDataType(), aftString);
  TQLVExprNodeCast toInt(nullptr, Str("42"), aftInteger, nullptr);
  EXPECT_EQ(Eval(toInt), "i32:42");
  TQLVExprNodeCast toText(nullptr, Int(42), aftWideString, nullptr);
  EXPECT_EQ(Eval(toText), "w:42");
  // Casting a null gives a null that already carries the target's type, so the type is checked as
  // well as the value.
  TQLVExprNodeCast null(nullptr, Null(bftVarchar), aftInteger, nullptr);
  EXPECT_EQ(Eval(null), "null");
  EXPECT_EQ(null.GetDataValue()->DataType(), bftSignedInt32);
  TQLVExprNodeCast bad(nullptr, Str("zz"), aftInteger, nullptr);
  EXPECT_EQ(test::CodeOf([&] { bad.GetDataValue(); }), 30051);
  // A null size is an error at evaluation, unlike an absent size operand, which the casts above
  // accept.
  TQLVExprNodeCast nullSize(nullptr, Str("abc"), aftString, NullInt());
  EXPECT_EQ(test::CodeOf([&] { nullSize.GetDataValue(); }), 30016);
  P copy = cut.MakeCopy(nullptr);
  EXPECT_EQ(copy->GetDataType(), aftString);
  EXPECT_EQ(Eval(*copy), "s:abcd");
}

}  // namespace
}  // namespace qlv
