// Every pair and triple of binary operators groups as precedence climbing
// over the priority table does. The expected trees come from a separate
// model: an operator-stack (shunting-yard) reading of the same tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/expressions/ExprParserTestSupport.h"

namespace qlv::exprtest {
namespace {

struct TBinary {
  const char* Text;
  const char* Name;
  int Priority;
};

constexpr TBinary kBinaries[] = {
    {"=", "EQ", 1},    {"<>", "NE", 1},   {">", "GT", 1},    {"<", "LT", 1},         {">=", "GE", 1},
    {"<=", "LE", 1},   {"AND", "AND", 0}, {"OR", "OR", 0},   {"+", "ADD", 2},        {"-", "SUB", 2},
    {"*", "MUL", 3},   {"/", "DIV", 3},   {"%", "MOD", 3},   {"&", "BitwiseAND", 3}, {"|", "BitwiseOR", 2},
    {"SHL", "SHL", 3}, {">>", "SHR", 3},  {"XOR", "XOR", 2}, {"&&", "AND", 0},       {"||", "OR", 0},
    {"MOD", "MOD", 3}, {"DIV", "DIV", 3},
};

struct TModelNode {
  std::string Name;  // an operator, or the operand's name
  std::vector<TModelNode> Children;

  std::string Print() const {
    if (Children.empty()) return Name;
    std::string out = "(" + Name;
    for (const TModelNode& c : Children) out += " " + c.Print();
    return out + ")";
  }
};

// Chains of AND, OR and + are one node, as the parser builds them.
TModelNode Combine(const TBinary& op, TModelNode left, TModelNode right) {
  const std::string name = op.Name;
  if ((name == "AND" || name == "OR" || name == "ADD") && left.Name == name && !left.Children.empty()) {
    left.Children.push_back(std::move(right));
    return left;
  }
  return {name, {std::move(left), std::move(right)}};
}

// Shunting-yard over operands o0 o1 ... with the given operators between.
std::string Model(const std::vector<const TBinary*>& ops) {
  std::vector<TModelNode> values{{"o0", {}}};
  std::vector<const TBinary*> stack;
  const auto reduce = [&] {
    TModelNode right = std::move(values.back());
    values.pop_back();
    TModelNode left = std::move(values.back());
    values.pop_back();
    values.push_back(Combine(*stack.back(), std::move(left), std::move(right)));
    stack.pop_back();
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    while (!stack.empty() && stack.back()->Priority >= ops[i]->Priority) reduce();
    stack.push_back(ops[i]);
    values.push_back({"o" + std::to_string(i + 1), {}});
  }
  while (!stack.empty()) reduce();
  return values.back().Print();
}

std::string Text(const std::vector<const TBinary*>& ops) {
  std::string text = "o0";
  for (size_t i = 0; i < ops.size(); ++i) text += std::string(" ") + ops[i]->Text + " o" + std::to_string(i + 1);
  return text;
}

TEST(ExprParserGroupingTest, PairsOfOperators) {
  for (const TBinary& a : kBinaries) {
    for (const TBinary& b : kBinaries) {
      const std::vector<const TBinary*> ops{&a, &b};
      EXPECT_EQ(Parsed(Text(ops)), Model(ops)) << Text(ops);
    }
  }
}

TEST(ExprParserGroupingTest, TriplesOfOperators) {
  for (const TBinary& a : kBinaries) {
    for (const TBinary& b : kBinaries) {
      for (const TBinary& c : kBinaries) {
        const std::vector<const TBinary*> ops{&a, &b, &c};
        EXPECT_EQ(Parsed(Text(ops)), Model(ops)) << Text(ops);
      }
    }
  }
}

}  // namespace
}  // namespace qlv::exprtest
