// Aggregates keep their distinct values and sorted lists in scratch tables:
// over table components they answer what the in-memory stand-in answers.
#include "engine/sql/QLVComponentScratchTable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/expressions/QLVExprNodeAggregated.h"
#include "sql/TableOperatorFixture.h"
#include "support/MemoryScratchTable.h"
#include "tests/expressions/ValueNodeTestSupport.h"

namespace qlv {
namespace {

using AggregateValue = std::variant<std::monostate, int32_t, double, std::string>;

// One group through an aggregate node: Init, each value, then the result.
std::string Aggregate(TQLVDataOperator op, TQLVAdvancedFieldType type, const std::vector<AggregateValue>& values,
                      bool distinct, bool desc) {
  auto column = exprtest::Column(type, 10);
  // The node takes ownership of the column below, so this plain pointer is how the loop still
  // feeds it values. It stays valid for as long as the node holds the column.
  exprtest::ColumnNode* col = column.get();
  TQLVExprNodeAggregated node(nullptr, op, distinct, std::move(column), desc);
  node.Init();
  for (const AggregateValue& v : values) {
    // Nulling first is what makes a monostate entry a NULL: none of the three casts matches it, so
    // the column stays as this line left it.
    col->SetNull();
    if (auto* i = std::get_if<int32_t>(&v)) col->Set().SetAsInteger(*i);
    if (auto* d = std::get_if<double>(&v)) col->Set().SetAsDouble(*d);
    if (auto* s = std::get_if<std::string>(&v)) col->Set().SetAsString(*s);
    node.Accumulate(1);
  }
  return exprtest::Eval(node);
}

class ComponentScratchTable : public test::TTableOperatorTest {
 protected:
  void TearDown() override {
    // The factory is a setting outside the fixture, so it is cleared here, or tests run later in
    // the process would inherit the last one installed.
    SetScratchTableFactory(nullptr);
    test::TTableOperatorTest::TearDown();
  }
};

TEST_F(ComponentScratchTable, AggregatesAnswerAsOverTheStandIn) {
  const AggregateValue N;
  // A fixed seed gives the same 300 values on each run. They fall in 0 to 39, so at most 40 are
  // distinct and many repeat.
  std::mt19937 rng(22);
  std::vector<AggregateValue> many;
  for (int i = 0; i < 300; ++i) many.push_back(static_cast<int32_t>(rng() % 40));
  struct Case {
    const char* what;
    TQLVDataOperator op;
    TQLVAdvancedFieldType type;
    std::vector<AggregateValue> values;
    bool distinct, desc;
  };
  // The numbers 10, 9, 100 tell two sort orders apart: 9, 10, 100 by value but 10, 100, 9 as text.
  const Case cases[] = {
      {"SUM DISTINCT", doSUM, aftInteger, {1, 1, 2, N}, true, false},
      {"AVG DISTINCT", doAVG, aftDouble, {1.0, 1.0, 4.0}, true, false},
      {"COUNT DISTINCT", doCOUNT, aftInteger, {1, 1, 2, N}, true, false},
      {"COUNT DISTINCT of many", doCOUNT, aftInteger, many, true, false},
      {"STDDEV", doSTDDEV, aftInteger, {2, 2, 4}, false, false},
      {"STDDEV DISTINCT", doSTDDEV, aftInteger, {2, 2, 4}, true, false},
      {"GROUP_CONCAT", doGROUP_CONCAT, aftString, {std::string("c"), std::string("a"), std::string("b")}, false, false},
      {"GROUP_CONCAT desc", doGROUP_CONCAT, aftString, {std::string("c"), std::string("a"), std::string("b")}, false,
       true},
      {"GROUP_CONCAT DISTINCT", doGROUP_CONCAT, aftString, {std::string("b"), std::string("a"), std::string("b"), N},
       true, false},
      {"GROUP_CONCAT of numbers", doGROUP_CONCAT, aftInteger, {10, 9, 100}, false, false},
  };
  for (const Case& c : cases) {
    SetScratchTableFactory(&test::MakeMemoryScratchTable);
    const std::string standIn = Aggregate(c.op, c.type, c.values, c.distinct, c.desc);
    SetScratchTableFactory(&CreateComponentScratchTable);
    EXPECT_EQ(Aggregate(c.op, c.type, c.values, c.distinct, c.desc), standIn) << c.what;
  }
}

}  // namespace
}  // namespace qlv
