// The node base: operator names, result types and sizes, copies, freeing
// and the walks over children, through the constant and Boolean nodes.
#include "engine/expressions/QLVExprNode.h"

#include <gtest/gtest.h>

#include "engine/expressions/QLVDataOperator.h"
#include "tests/expressions/ExprTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;

TEST(DataOperator, DisplayNames) {
  // Some operators have no display name and answer unknown, here doIN and doMONTH, just as
  // doUNDEFINED does.
  const std::pair<TQLVDataOperator, std::string_view> cases[] = {{doUNDEFINED, "unknown"},
                                                                 {doEQ, "="},
                                                                 {doNE, "<>"},
                                                                 {doLE, "<="},
                                                                 {doNOTLIKE, "NOT LIKE"},
                                                                 {doIN, "unknown"},
                                                                 {doISNOTNULL, "IS NOT NULL"},
                                                                 {doCONCAT, "||"},
                                                                 {doCOUNTALL, "COUNT(*)"},
                                                                 {doMONTH, "unknown"},
                                                                 {doGROUP_CONCAT, "GROUP_CONCAT"},
                                                                 {doPI, "PI"}};
  for (const auto& [op, name] : cases) EXPECT_EQ(OperatorDisplayName(op), name) << int(op);
  // Pins the numeric values of two operators, so that an entry inserted before them in the
  // enumeration is noticed.
  EXPECT_EQ(int(doPI), 108);
  EXPECT_EQ(int(doSubQueryALL), 84);
  // The number after doPI, and 255 further below, are outside the named operators. The lookup has
  // to answer its fallback name and not read past its names.
  EXPECT_EQ(OperatorDisplayName(static_cast<TQLVDataOperator>(109)), "unknown");
  EXPECT_EQ(OperatorDisplayName(static_cast<TQLVDataOperator>(255)), "unknown");
}

// A node class standing for those of later layers: a typed value whose
// size the test sets, and the sub-query answer.
class SizedNode : public TQLVExprNode {
 public:
  // Type, width and the sub-query answer are fixed here, so a test controls exactly what a parent
  // sees of this child. The class adds no copying of its own, which
  // AssignChecksClassAndReplacesChildren relies on for its 12193.
  SizedNode(TQLVAdvancedFieldType type, int32_t size, bool correlated = false)
      : TQLVExprNode(nullptr, false, false), FType(type), FSize(size), FCorrelated(correlated) {}
  TQLVVariant* GetDataValue() override { return &Value; }
  TQLVAdvancedFieldType GetDataType() override { return FType; }
  int32_t GetDataSize() override { return FSize; }
  bool IsCorrelatedSubQuery() override { return FCorrelated; }

 private:
  TQLVAdvancedFieldType FType;
  int32_t FSize;
  bool FCorrelated;
};

// An operator node of the base class alone.
class OpNode : public TQLVExprNode {
 public:
  using TQLVExprNode::TQLVExprNode;
  // Overrides the value alone, so type, size and null answers are those the base class works out
  // from operator and children.
  TQLVVariant* GetDataValue() override { return &Value; }
};

// Gives the sized node as a P, the form in which the constructors take children.
P Sized(TQLVAdvancedFieldType t, int32_t size) { return std::make_unique<SizedNode>(t, size); }

TEST(ExprNode, ResultTypeAndSize) {
  // Without children there is nothing to derive from: the type is unknown, the size 0, and a null
  // is taken to be possible.
  OpNode empty(nullptr, doCONCAT, false, false);
  EXPECT_EQ(empty.GetDataType(), aftUnknown);
  EXPECT_EQ(empty.GetDataSize(), 0);
  EXPECT_TRUE(empty.CanBeAssigned(nullptr));
  EXPECT_FALSE(empty.IsAggregated());
  EXPECT_TRUE(empty.HasNullValues());

  OpNode chars(nullptr, doCONCAT, Sized(aftChar, 10), Sized(aftChar, 10), false, false);
  EXPECT_EQ(chars.GetDataType(), aftChar);
  EXPECT_EQ(chars.GetDataSize(), 20);
  // The result is a varying string, and each of the two operands counts with the open 1024: 2 *
  // 1024 = 2048. The declared 10 and 3 play no part, unlike the two CHAR operands above, which add
  // up to 20.
  OpNode varchar(nullptr, doCONCAT, Sized(aftString, 10), Sized(aftChar, 3), false, false);
  EXPECT_EQ(varchar.GetDataSize(), 2048);
  // A CHAR of width 0 counts as 1024, the other with its own width: 1024 + 5 = 1029.
  OpNode unknownWidth(nullptr, doADD, Sized(aftChar, 0), Sized(aftChar, 5), false, false);
  EXPECT_EQ(unknownWidth.GetDataSize(), 1029);
  // Numbers have no text width, so the children's sizes of 4 are not added up.
  OpNode numbers(nullptr, doADD, Sized(aftInteger, 4), Sized(aftInteger, 4), false, false);
  EXPECT_EQ(numbers.GetDataSize(), 0);
  OpNode upper(nullptr, doUPPER, Sized(aftChar, 7), false, false);
  EXPECT_EQ(upper.GetDataSize(), 0);
}

// HEX reports its width through its own type, which the node of a later
// layer gives as text; here the base reads the operand.
class HexNode : public OpNode {
 public:
  using OpNode::OpNode;
  TQLVAdvancedFieldType GetDataType() override { return aftString; }
};

TEST(ExprNode, HexWidthFollowsOperandTypeAndPrefix) {
  // Columns are operand type, operand size and expected width. Whole numbers need two digits per
  // byte and one more character, so 4 bytes give 2 * 4 + 1 = 9. A CHAR of 6 gives 14, a memo the
  // open 1024, and a double has no width here.
  const std::tuple<TQLVAdvancedFieldType, int32_t, int32_t> cases[] = {
      {aftByte, 1, 3},  {aftWord, 2, 5},    {aftInteger, 4, 9}, {aftLargeint, 8, 17},
      {aftChar, 6, 14}, {aftMemo, 0, 1024}, {aftDouble, 8, 0}};
  for (const auto& [type, size, width] : cases) {
    HexNode hex(nullptr, doHEX, Sized(type, size), false, false);
    EXPECT_EQ(hex.GetDataSize(), width) << int(type);
  }
  // The second operand chooses a prefix that widens the result: format 1 adds one character to the
  // 17 of a large integer, format 2 below adds two.
  HexNode dollar(nullptr, doHEX, Sized(aftLargeint, 8), Int(1), false, false);
  EXPECT_EQ(dollar.GetDataSize(), 18);
  HexNode ox(nullptr, doHEX, Sized(aftLargeint, 8), Int(2), false, false);
  EXPECT_EQ(ox.GetDataSize(), 19);
  // A null format adds no prefix, leaving the 2 * 2 + 1 = 5 of a word.
  HexNode nullFormat(nullptr, doHEX, Sized(aftWord, 2), Null(), false, false);
  EXPECT_EQ(nullFormat.GetDataSize(), 5);
}

TEST(ExprNode, ConstantTypeSizeAndParameters) {
  auto s = Str("abcd");
  EXPECT_EQ(s->GetDataType(), aftString);
  EXPECT_EQ(s->GetDataSize(), 4);
  EXPECT_EQ(WStr(u"xyz")->GetDataSize(), 6);  // bytes, as the data size is
  EXPECT_EQ(Int(5)->GetDataSize(), 0);
  EXPECT_EQ(Null(bftVarchar)->GetDataSize(), 0);

  auto tree = Bool(doAND, Cmp(doEQ, Int(1), Int(1)), Int(2));
  // Marks the right-hand 1 of the comparison, two levels below the root, so the search has to go
  // down through the comparison to find it.
  tree->Child(0)->Child(1)->SetParameter(true, 77);
  // The list receives plain pointers to nodes the tree still owns; they must not be freed and are
  // good as long as the tree is.
  std::vector<TQLVExprNode*> params;
  tree->ExtractAllParameterNodes(params);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0]->ParamCRC(), 77u);
}

TEST(ExprNode, MakeCopyIsDeepAndIndependent) {
  auto source = Bool(doOR, Cmp(doLT, Int(1), Int(2)), In(false, false, Str("a"), Str("b"), Str("a")), nullptr, true);
  source->Child(1)->Child(0)->SetParameter(true, 9);
  TQLVExprNodePtr copy = source->MakeCopy(nullptr);
  ASSERT_EQ(copy->ChildrenCount(), 2);
  EXPECT_STREQ(copy->Child(0)->ClassName(), "TQLVExprNodeComparison");
  // Different addresses show that grandchildren are copied and not shared.
  EXPECT_NE(copy->Child(1)->Child(0), source->Child(1)->Child(0));
  EXPECT_TRUE(copy->Child(1)->Child(0)->IsParameter());
  EXPECT_EQ(copy->Child(1)->Child(0)->ParamCRC(), 9u);
  EXPECT_TRUE(copy->CaseInsensitive());
  EXPECT_EQ(copy->DataOperator(), doOR);
  EXPECT_TRUE(copy->GetBooleanValue());
  // The copy owns its own values: changing the source's constant leaves it.
  static_cast<TQLVExprNodeConst*>(source->Child(1)->Child(0))->SetDataValue(*Str("z")->GetDataValue(), true);
  EXPECT_EQ(copy->Child(1)->Child(0)->GetDataValue()->AsString(), "a");
  // With the source gone, a child still shared with it would be dangling when the copy is
  // evaluated below.
  source.reset();
  EXPECT_TRUE(copy->GetBooleanValue());
}

TEST(ExprNode, AssignChecksClassAndReplacesChildren) {
  // Three children here against one in the source, so Assign has to drop the old list and not just
  // overwrite its start.
  auto target = Bool(doAND, Int(1), Int(2), Int(3));
  auto source = Bool(doNOT, Logic(false));
  target->Assign(source.get());
  ASSERT_EQ(target->ChildrenCount(), 1);
  EXPECT_EQ(target->DataOperator(), doNOT);
  EXPECT_TRUE(target->GetBooleanValue());

  auto constant = Int(1);
  // The class check comes before anything is replaced, which is why the target still has its one
  // child below.
  EXPECT_EQ(ExpectCode(12192, [&] { target->Assign(constant.get()); }),
            "Error in Assign method - invalid source class. Self.ClassName = TQLVExprNodeBoolean, "
            "Source.ClassName = TQLVExprNodeConst - Native error: 12192");
  EXPECT_EQ(target->ChildrenCount(), 1);  // unchanged
  ExpectCode(12191, [&] { target->Assign(nullptr); });

  SizedNode uncopyable(aftInteger, 4);
  const std::string text = ExpectCode(12193, [&] { (void)uncopyable.MakeCopy(nullptr); });
  // rfind with position 0 tests for a prefix; what follows Self = is left open.
  EXPECT_EQ(text.rfind("Error in TQLVExprNode object - cannot make a copy of the command. Self = ", 0), 0u) << text;
}

TEST(ExprNode, ClearThenAssignKeepsOnlyTheCopiedChildren) {
  auto node = Bool(doAND, Logic(true), Logic(false));
  node->Clear();
  EXPECT_EQ(node->ChildrenCount(), 0);
  // AND starts from true and no child turns it false.
  EXPECT_TRUE(node->GetBooleanValue());  // AND of nothing
  auto source = Bool(doAND, Logic(true));
  node->Assign(source.get());
  EXPECT_EQ(node->ChildrenCount(), 1);
}

TEST(ExprNode, CorrelatedSubQueryFoundAnywhere) {
  auto plain = Bool(doAND, Logic(true), Logic(true));
  EXPECT_FALSE(plain->CorrelatedSubQueriesExists());
  auto deep = Bool(doAND, Logic(true), Bool(doNOT, std::make_unique<SizedNode>(aftBoolean, 0, true)));
  EXPECT_TRUE(deep->CorrelatedSubQueriesExists());
  // The node asked counts itself, not just what is below it.
  SizedNode root(aftBoolean, 0, true);
  EXPECT_TRUE(root.CorrelatedSubQueriesExists());
}

TEST(ExprNode, HasNullValuesLooksBelow) {
  EXPECT_TRUE(Bool(doAND, Logic(true), Null())->HasNullValues());
  EXPECT_FALSE(Bool(doAND, Logic(true), Logic(false))->HasNullValues());
}

TEST(ExprNode, DeepTreesAreFreedCopiedAndEvaluated) {
  // A chain of NOT far deeper than any statement nests.
  constexpr int kDepth = 2000;
  P chain = Logic(true);
  // Each turn moves the old chain under a new NOT. The depth is even, so the negations cancel and
  // the value is that of the innermost true.
  for (int i = 0; i < kDepth; ++i) chain = Bool(doNOT, std::move(chain));
  EXPECT_TRUE(chain->GetBooleanValue());
  EXPECT_EQ(Tri(*chain), 1);
  P copy = chain->MakeCopy(nullptr);
  EXPECT_TRUE(copy->GetBooleanValue());
  // Freeing does not recurse at all, so it takes any depth.
  P longer = Logic(true);
  // This chain is neither copied nor evaluated; it exists to be freed at a depth of 50000 along
  // its first child.
  for (int i = 0; i < 50000; ++i) longer = Bool(doAND, std::move(longer), Logic(true));
  longer.reset();
}

TEST(ExprNode, OuterReferencesBecomePlaceholders) {
  FakeAO inner(std::vector<AOField>{{u"T", u"A"}});
  auto tree = Bool(doAND,
                   Cmp(doEQ, std::make_unique<TQLVExprNodeField>(nullptr, nullptr, u"A", u""),
                       std::make_unique<TQLVExprNodeField>(nullptr, nullptr, u"B", u"OUTER")),
                   Logic(true));
  std::vector<TQLVExprNode*> fields, consts;
  // The inner operator knows A but not OUTER.B. That field is taken out into fields, a constant
  // takes its place in the tree and is listed in consts, and true reports that something was
  // replaced.
  EXPECT_TRUE(tree->ExtractAllExternalFieldNodes(fields, consts, &inner));
  ASSERT_EQ(fields.size(), 1u);
  ASSERT_EQ(consts.size(), 1u);
  EXPECT_EQ(static_cast<TQLVExprNodeField*>(fields[0])->FieldName(), u"B");
  // The tree owns the placeholder, so consts[0] is a borrowed pointer. The removed field in
  // fields[0] belongs to the caller, who has to free it.
  EXPECT_EQ(tree->Child(0)->Child(1), consts[0]);
  std::unique_ptr<TQLVExprNode> taken(fields[0]);  // now ours
  taken.reset();
  // The comparison reads the placeholder the outer query fills in.
  tree->AssignAO(&inner);  // A reads 0 from the inner operator
  EXPECT_EQ(tree->Child(0)->GetParameterNode(), consts[0]);
  // The Int(3) node dies with this statement, so the placeholder must hold its own copy of the
  // value. A reads 0, and 0 = 3 is false; the 0 set below makes it true.
  static_cast<TQLVExprNodeConst*>(consts[0])->SetDataValue(*Int(3)->GetDataValue(), true);
  EXPECT_FALSE(tree->GetBooleanValue());
  static_cast<TQLVExprNodeConst*>(consts[0])->SetDataValue(*Int(0)->GetDataValue(), true);
  EXPECT_TRUE(tree->GetBooleanValue());
  // Nothing external is left after the first pass, so a second one reports false.
  EXPECT_FALSE(tree->ExtractAllExternalFieldNodes(fields, consts, &inner));
}

}  // namespace
}  // namespace qlv
