// Taking conditions apart: index-scan conditions lent and returned, join
// field pairs, push-down through a plan of operators and into a table
// operator's source dataset, outer references.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "engine/base/QLVMemoryManager.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVFields.h"
#include "engine/expressions/QLVScanSearchCondition.h"
#include "tests/expressions/ExprObjectTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;

// Exercises the operations that split a TQLVExpression: comparisons lent to an index scan,
// equalities turned into join field pairs, conjuncts handed to operators or a source dataset, and
// outer fields swapped for constants. The tests mostly build a tree, run one extraction, then
// compare the printed remainder, "-" when nothing is left, with what moved elsewhere. A lent
// comparison is missing from its tree until ReturnConditionsToExpressions gets the records that
// the extraction filled, so the two calls belong together while the expression is alive. The last
// test checks the same round trip by evaluating random filters over many rows.
class ScanConditionTest : public TableFixture {
 protected:
  // The expression as the table engine hands it over: one expression
  // condition of the array.
  void Extract(TQLVExpression& e) {
    conditions.AddExpression(&e);
    conditions.ExtractConditionsFromExpressions(&indexes, info);
  }
  void TearDown() override {
    // A return empties `info`, so this does nothing after a test that has already given its
    // conditions back.
    if (!info.empty()) conditions.ReturnConditionsToExpressions(info);
  }
  TQLVScanSearchConditionArray conditions;
  TQLVExtractedConditionsInfo info;
};

TEST_F(ScanConditionTest, TwoIndexedComparisonsLeaveTheExpressionEmptyUntilReturned) {
  Index({u"A"});
  Index({u"B"});
  TQLVExpression e(nullptr, nullptr, AndOf(Cmp(doEQ, Field(u"A"), Int(1)), Cmp(doGT, Field(u"B"), Int(2))));
  Extract(e);
  ASSERT_EQ(conditions.Count(), 3);  // the expression condition, then one per comparison
  EXPECT_EQ(conditions[1].Condition, scEqual);
  // Conditions follow the order of the conjuncts, and each names the index that leads with its
  // column: definition 0 for A, definition 1 for B.
  EXPECT_EQ(conditions[1].IndexID, indexes.GetIndexDef(0)->ObjectID());
  EXPECT_EQ(conditions[2].Condition, scGreater);
  EXPECT_EQ(conditions[2].IndexID, indexes.GetIndexDef(1)->ObjectID());
  EXPECT_TRUE(e.IsEmpty());
  ASSERT_EQ(info.size(), 2u);
  conditions.ReturnConditionsToExpressions(info);
  EXPECT_EQ(Print(e), "AND(=(A,1),>(B,2))");
  EXPECT_TRUE(info.empty());
}

TEST_F(ScanConditionTest, WhatNoIndexServesStays) {
  Index({u"S", u"A"});  // A only as a second column
  Index({u"I"});
  struct Case {
    const char* name;
    // A factory instead of a tree: a P cannot be copied out of an initialiser list, and the
    // expression takes ownership of the tree it is given.
    std::function<P()> tree;
    int lent;
    const char* left;
  };
  auto self = this;
  const Case cases[] = {
      {"second column of a composite index", [&] { return Cmp(doEQ, self->Field(u"A"), Int(1)); }, 0, "=(A,1)"},
      {"below OR",
       [&] { return Bool(doOR, Cmp(doEQ, self->Field(u"I"), Int(1)), Cmp(doEQ, self->Field(u"S"), Int(2))); }, 0,
       "OR(=(I,1),=(S,2))"},
      {"below NOT", [&] { return Bool(doNOT, Cmp(doEQ, self->Field(u"I"), Int(1))); }, 0, "NOT(=(I,1))"},
      {"not equal", [&] { return Cmp(doNE, self->Field(u"I"), Int(1)); }, 0, "<>(I,1)"},
      {"root comparison", [&] { return Cmp(doLE, self->Field(u"I"), Int(1)); }, 1, "-"},
      {"one of three conjuncts",
       [&] {
         return AndOf(Cmp(doEQ, self->Field(u"A"), Int(1)), Cmp(doGE, self->Field(u"I"), Int(4)),
                      Cmp(doEQ, self->Field(u"S"), Int(2)));
       },
       2, "AND(=(A,1))"},
  };
  for (const Case& c : cases) {
    TQLVScanSearchConditionArray array;
    TQLVExtractedConditionsInfo records;
    TQLVExpression e(nullptr, nullptr, c.tree());
    const std::string before = Print(e);
    array.AddExpression(&e);
    array.ExtractConditionsFromExpressions(&indexes, records);
    EXPECT_EQ(static_cast<int>(records.size()), c.lent) << c.name;
    EXPECT_EQ(Print(e), c.left) << c.name;
    array.ReturnConditionsToExpressions(records);
    // The text is compared only where nothing was lent. Returned conjuncts go behind those that
    // stayed, so the case with three conjuncts comes back in another order.
    if (c.lent == 0) { EXPECT_EQ(Print(e), before) << c.name; }
    EXPECT_FALSE(e.IsEmpty()) << c.name;
  }
}

TEST_F(ScanConditionTest, AFailingComparisonLeavesNoNodeWithTwoOwners) {
  Index({u"A"});
  Index({u"B"});
  // The second comparison's column comes from an operator, not a cursor:
  // an index takes it, but no key buffer can be made for it, after the
  // first comparison was lent.
  PlanAO ao(std::vector<AOField>{{u"T", u"B"}});
  // Built apart from the tree because it must be bound to the operator before it is moved under
  // the AND.
  auto onOperator = Cmp(doEQ, FieldNode(u"B"), Int(2));
  onOperator->AssignAO(&ao);
  TQLVExpression e(nullptr, nullptr, AndOf(Cmp(doEQ, Field(u"A"), Int(1)), std::move(onOperator)));
  // The error arrives halfway: A is already out of the tree and held by its record, while B has
  // not left the tree.
  ExpectCode(20054, [&] { Extract(e); });
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(Print(e), "AND(=(B,2))");
  // The record made before the error is enough to put A back. It is appended, hence B now stands
  // before A.
  conditions.ReturnConditionsToExpressions(info);
  EXPECT_EQ(Print(e), "AND(=(B,2),=(A,1))");
}

TEST_F(ScanConditionTest, IncompatibleThroughTheTopLevelOnly) {
  // A 16-character constant compared with V. As the root or as a conjunct it decides the whole
  // condition; below OR it does not, since I = 1 can still be true for a row.
  auto tooLong = [&] { return Cmp(doEQ, Field(u"V"), Str("abcdefghijklmnop")); };
  TQLVExpression root(nullptr, nullptr, tooLong());
  EXPECT_TRUE(root.IsIncompatible());
  TQLVExpression conjunct(nullptr, nullptr, AndOf(Cmp(doEQ, Field(u"I"), Int(1)), tooLong()));
  EXPECT_TRUE(conjunct.IsIncompatible());
  TQLVExpression below(nullptr, nullptr, Bool(doOR, Cmp(doEQ, Field(u"I"), Int(1)), tooLong()));
  EXPECT_FALSE(below.IsIncompatible());
}

// Besides the table's columns: one of each integer width the fast range
// check decides for, and a name outside ASCII.
class ScanKeyTest : public ScanConditionTest {
 protected:
  // Continues the column numbers of the base fixture, so the order here must match the order of
  // the Add calls in SetUp.
  enum : int32_t { kSM = kW + 1, kBY, kLI, kEte };
  void SetUp() override {
    // The base fixture goes first: its columns take the numbers up to kW, and those added here
    // follow.
    ScanConditionTest::SetUp();
    Add(u"SM", aftSmallint, 0);
    Add(u"BY", aftByte, 0);
    Add(u"LI", aftLargeint, 0);
    Add(u"\u00c9T\u00c9", aftInteger, 0);  // "ÉTÉ"
    // Offsets and record size depend on the complete column list, so both are taken after the last
    // Add. The record is then allocated at the new size and initialised before the cursor reads
    // from it.
    fields.RecalcFieldOffsets();
    cursor.SetDefs(&fields, &fields);
    record.assign(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
    cursor.InternalInitRecord(record.data(), false);
    cursor.SetCurrentRecordBuffer(record.data());
  }
  static P Int64(int64_t x) {
    TQLVVariant v;
    v.SetAsInt64(x);
    return ConstOf(v);
  }
  // The key column as the cursor reads it back from a key buffer.
  std::string Key(int32_t fieldNo, uint8_t* buffer) {
    // Points the cursor at the key buffer for one read and then back at the test's record, so that
    // later reads do not see the key.
    cursor.SetCurrentRecordBuffer(buffer);
    TQLVVariant v;
    cursor.GetFieldValue(v, fieldNo, true, true);
    cursor.SetCurrentRecordBuffer(record.data());
    return v.IsNull() ? "NULL" : v.AsString();
  }
};

// Which spellings of a column meet, and which constants an index key
// holds unchanged: the scan condition, its key, and a constant left as it
// was. A key of nullptr: the comparison stays in the expression.
TEST_F(ScanKeyTest, SpellingsAndConstantTypes) {
  struct Case {
    // `column` is the spelling in the index definition and `field` the one in the expression;
    // `fieldNo` tells Key which column to read back.
    std::u16string_view column, field;
    int32_t fieldNo;
    std::function<P()> constant;
    const char* key;
  };
  // A constant of another numeric type is accepted when the column can hold its exact value. For
  // the 32-bit A, -2147483648 fits and 2147483648 is one too many; 7.0 becomes 7, but 7.5 would
  // change. A byte takes 255 and refuses 256 and -1. Nulls, text against a number and wide text
  // against V stay in the expression.
  const Case cases[] = {
      {u"A", u"A", kA, [] { return Int(7); }, "7"},
      {u"a", u"A", kA, [] { return Int(7); }, "7"},
      {u"A", u"a", kA, [] { return Int(7); }, "7"},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", kEte, [] { return Int(7); }, "7"},
      {u"\u00c9T\u00c9", u"\u00e9T\u00e9", kEte, [] { return Int(7); }, "7"},
      {u"AA", u"A", kA, [] { return Int(7); }, nullptr},
      {u"I", u"A", kA, [] { return Int(7); }, nullptr},
      // Constants of another type than the column's.
      {u"A", u"A", kA, [] { return Int64(7); }, "7"},
      {u"A", u"A", kA, [] { return Int64(-2147483648LL); }, "-2147483648"},
      {u"A", u"A", kA, [] { return Int64(2147483648LL); }, nullptr},
      {u"A", u"A", kA, [] { return Dbl(7.0); }, "7"},
      {u"A", u"A", kA, [] { return Dbl(7.5); }, nullptr},
      {u"A", u"A", kA, [] { return Str("7"); }, nullptr},
      {u"A", u"A", kA, [] { return Null(bftSignedInt64); }, nullptr},
      {u"SM", u"SM", kSM, [] { return Int64(-32768); }, "-32768"},
      {u"SM", u"SM", kSM, [] { return Int(32768); }, nullptr},
      {u"BY", u"BY", kBY, [] { return Int64(255); }, "255"},
      {u"BY", u"BY", kBY, [] { return Int64(256); }, nullptr},
      {u"BY", u"BY", kBY, [] { return Int(-1); }, nullptr},
      {u"LI", u"LI", kLI, [] { return Int(-5); }, "-5"},
      {u"V", u"v", kV, [] { return Str("abc"); }, "abc"},
      {u"V", u"V", kV, [] { return WStr(u"abc"); }, nullptr},
  };
  for (const Case& c : cases) {
    // The index lives for one case only; the Delete at the end of the loop keeps the next case
    // from finding it.
    const TQLVIndexDef* def = Index({c.column});
    P constant = c.constant();
    // Text and type are noted now because the constant is moved into the expression below.
    const std::string printed = Print(constant.get());
    const TQLVBaseFieldType type = constant->GetDataValue()->DataType();
    SCOPED_TRACE(WideToUtf8(c.field) + " = " + printed + " on " + WideToUtf8(c.column));
    TQLVScanSearchConditionArray array;
    TQLVExtractedConditionsInfo records;
    TQLVExpression e(nullptr, nullptr, Cmp(doEQ, Field(c.field), std::move(constant)));
    // Kept to show that the record holds this very node and not a copy. The node outlives its time
    // outside the tree, so the pointer also serves for the type check below.
    const TQLVExprNode* comparison = e.RootExprNode();
    array.AddExpression(&e);
    array.ExtractConditionsFromExpressions(&indexes, records);
    if (c.key == nullptr) {
      EXPECT_TRUE(records.empty());
      // Only the expression condition itself is in the array; no index condition was added.
      EXPECT_EQ(array.Count(), 1);
    } else {
      ASSERT_EQ(records.size(), 1u);
      ASSERT_EQ(array.Count(), 2);
      EXPECT_EQ(array[1].Condition, scEqual);
      EXPECT_EQ(array[1].IndexID, def->ObjectID());
      EXPECT_EQ(Key(c.fieldNo, array[1].KeyRecordBuffer), c.key);
      EXPECT_EQ(records[0].ComparisonNode, comparison);
    }
    // The conversion is for the key alone. With Int64(7) on A the key reads as a 32-bit 7, yet the
    // constant in the tree is still a 64-bit integer.
    EXPECT_EQ(comparison->Child(1)->GetDataValue()->DataType(), type);
    array.ReturnConditionsToExpressions(records);
    EXPECT_EQ(Print(e), "=(" + WideToUtf8(c.field) + "," + printed + ")");
    indexes.Delete(0);
  }
}

// A comparison lent again after coming back: the key holds the value of
// now, in a buffer of the cursor's record size, and a repeated search
// takes no memory of its own.
TEST_F(ScanKeyTest, KeyBufferServesAgain) {
  Index({u"LI"});
  TQLVExpression e(nullptr, nullptr, Cmp(doLT, Field(u"LI"), Int64(40)));
  // Lending and returning move the same nodes, so this pointer stays usable through all the rounds
  // below.
  auto* constant = static_cast<TQLVExprNodeConst*>(e.RootExprNode()->Child(1));
  Extract(e);
  ASSERT_EQ(info.size(), 1u);
  conditions.ReturnConditionsToExpressions(info);
  // Measured after one full round, so the memory for the first key buffer is already part of the
  // baseline.
  const int64_t settled = SharedMemoryManager().TotalMemAllocated();

  // Both values differ from the 40 of the first round, so a stale key would show. The second lies
  // outside the 32-bit range and needs the full width of LI.
  for (const int64_t value : {41LL, -9000000000LL}) {
    TQLVVariant v;
    v.SetAsInt64(value);
    constant->SetDataValue(v, true);
    // The array is new in each round, so what is reused cannot come from it.
    TQLVScanSearchConditionArray again;
    again.AddExpression(&e);
    again.ExtractConditionsFromExpressions(&indexes, info);
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(again[1].Condition, scLower);
    EXPECT_EQ(Key(kLI, again[1].KeyRecordBuffer), std::to_string(value));
    EXPECT_EQ(info[0].KeyRecordBuffer.Size(), cursor.RecordBufferSize());
    again.ReturnConditionsToExpressions(info);
    EXPECT_EQ(SharedMemoryManager().TotalMemAllocated(), settled);
  }

  // Records of another size: the old buffer is not taken for a key.
  cursor.SetRecordBufferSize(cursor.RecordBufferSize() + 64);
  // The cursor's records are now 64 bytes longer, and the key buffer has to follow the new size
  // although the comparison is unchanged.
  TQLVScanSearchConditionArray wider;
  wider.AddExpression(&e);
  wider.ExtractConditionsFromExpressions(&indexes, info);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].KeyRecordBuffer.Size(), cursor.RecordBufferSize());
  wider.ReturnConditionsToExpressions(info);
}

// t1(X, Z) and t2(Y, ID), with t1 also holding ID.
class JoinTest : public ::testing::Test {
 protected:
  PlanAO t1{std::vector<AOField>{{u"T1", u"X"}, {u"T1", u"Z"}, {u"T1", u"ID"}}};
  PlanAO t2{std::vector<AOField>{{u"T2", u"Y"}, {u"T2", u"ID"}}};
  TQLVFields list1, list2;
  // Prints a column as table.field plus a blank; a column written without a table starts with the
  // dot, as in ".X ".
  static std::string Items(const TQLVFields& list) {
    std::string s;
    for (const TQLVSelectListItem& item : list)
      s += WideToUtf8(item.TableName) + "." + WideToUtf8(item.FieldName) + " ";
    return s;
  }
};

TEST_F(JoinTest, EqualitiesBetweenTheInputsBecomeFieldPairs) {
  TQLVExpression e(
      nullptr, nullptr,
      AndOf(Cmp(doEQ, FieldNode(u"X", u"T1"), FieldNode(u"Y", u"T2")), Cmp(doEQ, FieldNode(u"Z", u"T1"), Int(3))));
  // The result is the number of pairs. Entries at the same position in the two lists belong
  // together, here T1.X with T2.Y.
  EXPECT_EQ(e.ExtractJoinConditions(&t1, &t2, list1, list2), 1);
  EXPECT_EQ(Items(list1), "T1.X ");
  EXPECT_EQ(Items(list2), "T2.Y ");
  EXPECT_EQ(Print(e), "AND(=(T1.Z,3))");
}

TEST_F(JoinTest, EachColumnGoesToTheListOfItsInput) {
  // ON t2.id = t1.id: written the other way round, paired the same way.
  TQLVExpression e(nullptr, nullptr,
                   AndOf(Cmp(doEQ, FieldNode(u"ID", u"T2"), FieldNode(u"ID", u"T1")),
                         Cmp(doEQ, FieldNode(u"X", u"T1"), FieldNode(u"Y", u"T2"))));
  // The first equality names T2 on its left, yet T2.ID lands in list2: the input that owns a
  // column decides, not the side it is written on.
  EXPECT_EQ(e.ExtractJoinConditions(&t1, &t2, list1, list2), 2);
  EXPECT_EQ(Items(list1), "T1.ID T1.X ");
  EXPECT_EQ(Items(list2), "T2.ID T2.Y ");
  EXPECT_TRUE(e.IsEmpty());

  // Without table names the columns are looked up in both inputs: Y is found only in t2 and X only
  // in t1, so the pair is clear. The lists are not cleared by a call, so X follows the two earlier
  // entries.
  TQLVExpression single(nullptr, nullptr, Cmp(doEQ, FieldNode(u"Y"), FieldNode(u"X")));
  EXPECT_EQ(single.ExtractJoinConditions(&t1, &t2, list1, list2), 1);
  EXPECT_EQ(Items(list1), "T1.ID T1.X .X ");
  EXPECT_TRUE(single.IsEmpty());
}

TEST_F(JoinTest, WhatIsNoJoinEqualityStays) {
  // In order: not an equality, both columns from one input, a bare name found in both inputs, and
  // an equality below OR, which need not hold for a joined row.
  const std::function<P()> trees[] = {
      [] { return Cmp(doLT, FieldNode(u"X", u"T1"), FieldNode(u"Y", u"T2")); },
      [] { return Cmp(doEQ, FieldNode(u"X", u"T1"), FieldNode(u"Z", u"T1")); },  // one input only
      [] { return Cmp(doEQ, FieldNode(u"ID"), FieldNode(u"Y")); },               // ID is in both inputs
      [] { return Bool(doOR, Cmp(doEQ, FieldNode(u"X"), FieldNode(u"Y")), Logic(false)); },
  };
  for (const auto& tree : trees) {
    TQLVExpression e(nullptr, nullptr, tree());
    const std::string before = Print(e);
    EXPECT_EQ(e.ExtractJoinConditions(&t1, &t2, list1, list2), 0) << before;
    EXPECT_EQ(Print(e), before);
  }
  EXPECT_EQ(list1.ItemCount(), 0);
}

TEST(JoinConditions, AddJoinConditionMovesTheWholeTree) {
  TQLVExpression e;
  EXPECT_EQ(ExpectCode(12168, [&] { e.AddJoinCondition(nullptr); }), "Nil pointer occured - Native error: 12168");
  TQLVExpression empty;
  // An empty source adds nothing, and the target does not gain an AND without children.
  e.AddJoinCondition(&empty);
  EXPECT_TRUE(e.IsEmpty());
  TQLVExpression a(nullptr, nullptr, FieldNode(u"A"));
  // With nothing in the target yet, the source's root becomes the root as it is, and the source is
  // left empty.
  e.AddJoinCondition(&a);
  EXPECT_EQ(Print(e), "A");
  EXPECT_TRUE(a.IsEmpty());
  TQLVExpression b(nullptr, nullptr, FieldNode(u"B"));
  // The second condition brings in an AND over both roots. That new node is case-insensitive, as
  // checked below.
  e.AddJoinCondition(&b);
  EXPECT_EQ(Print(e), "AND(A,B)");
  EXPECT_TRUE(e.RootExprNode()->CaseInsensitive());
  TQLVExpression c(nullptr, nullptr, FieldNode(u"C"));
  // A third condition joins the existing AND as another child instead of nesting a second AND.
  e.AddJoinCondition(&c);
  EXPECT_EQ(Print(e), "AND(A,B,C)");
}

// A plan join(L(T1: X, Z), R(T2: Y)) and a WHERE, ON or HAVING condition
// with one conjunct on each input and one across both.
class PushDownTest : public ::testing::Test {
 protected:
  // The join is built last because it takes raw pointers to both inputs.
  void Plan(TQLVJoinType type) {
    left = std::make_unique<PlanAO>(std::vector<AOField>{{u"T1", u"X"}, {u"T1", u"Z"}});
    right = std::make_unique<PlanAO>(std::vector<AOField>{{u"T2", u"Y"}});
    join = std::make_unique<PlanAO>(type, left.get(), right.get());
  }
  static P Condition() {
    return AndOf(Cmp(doEQ, FieldNode(u"X", u"T1"), Int(1)), Cmp(doEQ, FieldNode(u"Y", u"T2"), Int(2)),
                 Cmp(doLT, FieldNode(u"Z"), FieldNode(u"Y")));
  }
  // Left input, right input, join, in that order; "-" marks an operator without a filter.
  std::string Where() const { return left->Filter() + " | " + right->Filter() + " | " + join->Filter(); }

  // Members are destroyed in reverse order, so the join goes before the inputs it was given.
  std::unique_ptr<PlanAO> left, right, join;
};

TEST_F(PushDownTest, ByJoinTypeWhereAndOn) {
  struct Case {
    TQLVJoinType type;
    bool on;
    const char* placed;  // left input | right input | join
  };
  // Take a left outer join. A WHERE on T1.X can run early, since it drops the same rows after the
  // join. One on T2.Y cannot: rows removed early would turn their partners into unmatched rows
  // padded with nulls. In ON, T1.X = 1 decides only whether a left row finds a match, so filtering
  // the left input by it would lose rows that the join must keep.
  const Case cases[] = {
      {ajtInner, false, "=(T1.X,1) | =(T2.Y,2) | <(Z,Y)"},
      {ajtCross, false, "=(T1.X,1) | =(T2.Y,2) | <(Z,Y)"},
      {ajtInner, true, "=(T1.X,1) | =(T2.Y,2) | <(Z,Y)"},
      // WHERE: only the preserved side may lose rows before the join.
      {ajtLeftOuter, false, "=(T1.X,1) | - | AND(=(T2.Y,2),<(Z,Y))"},
      {ajtRightOuter, false, "- | =(T2.Y,2) | AND(=(T1.X,1),<(Z,Y))"},
      {ajtFullOuter, false, "- | - | AND(=(T1.X,1),=(T2.Y,2),<(Z,Y))"},
      // ON: only the null-supplying side; the preserved side keeps every row.
      {ajtLeftOuter, true, "- | =(T2.Y,2) | AND(=(T1.X,1),<(Z,Y))"},
      {ajtRightOuter, true, "=(T1.X,1) | - | AND(=(T2.Y,2),<(Z,Y))"},
      {ajtFullOuter, true, "- | - | AND(=(T1.X,1),=(T2.Y,2),<(Z,Y))"},
  };
  for (const Case& c : cases) {
    Plan(c.type);
    TQLVExpression e(nullptr, nullptr, Condition());
    // The second, third and fourth arguments mark a HAVING condition, an ON condition and a
    // sub-query.
    EXPECT_FALSE(e.ApplyFilterParts(join.get(), false, c.on, false, true));
    EXPECT_EQ(Where(), c.placed) << int(c.type) << (c.on ? " ON" : " WHERE");
    // The conjuncts have moved into the operators' filters; none is left behind in the source.
    EXPECT_TRUE(e.IsEmpty());
  }
}

TEST_F(PushDownTest, HavingStaysAtTheGroupingOperator) {
  Plan(ajtInner);
  TQLVExpression e(nullptr, nullptr, Condition());
  // Even for an inner join nothing reaches the inputs: HAVING judges finished groups, and dropping
  // rows earlier would change the groups themselves.
  e.ApplyFilterParts(join.get(), true, false, false, true);
  EXPECT_EQ(Where(), "- | - | AND(=(T1.X,1),=(T2.Y,2),<(Z,Y))");
}

TEST_F(PushDownTest, CombinesWithTheFilterAlreadyThere) {
  Plan(ajtInner);
  left->SetFilter(new TQLVExpression(nullptr, nullptr, Cmp(doGT, FieldNode(u"Z"), Int(0))));
  TQLVExpression one(nullptr, nullptr, Cmp(doEQ, FieldNode(u"X"), Int(1)));
  // The single comparison is pushed to the left input, where it is joined by AND to Z > 0 and does
  // not replace it.
  one.ApplyFilterParts(join.get(), false, false, false, true);
  EXPECT_EQ(left->Filter(), "AND(>(Z,0),=(X,1))");
  TQLVExpression two(nullptr, nullptr, AndOf(Cmp(doEQ, FieldNode(u"X"), Int(2)), Cmp(doEQ, FieldNode(u"Z"), Int(3))));
  two.ApplyFilterParts(join.get(), false, false, false, true);
  // The two conjuncts of the second condition are appended one by one, so the filter stays a
  // single flat AND.
  EXPECT_EQ(left->Filter(), "AND(>(Z,0),=(X,1),=(X,2),=(Z,3))");
  EXPECT_EQ(right->filterSets, 0);  // nothing for it: its filter was not touched
  EXPECT_EQ(join->Filter(), "-");
}

TEST_F(PushDownTest, ConjunctsNoOperatorCanEvaluateStayUnlessInASubQuery) {
  Plan(ajtInner);
  TQLVExpression e(nullptr, nullptr, AndOf(Cmp(doEQ, FieldNode(u"X"), Int(1)), Cmp(doEQ, FieldNode(u"OUTER"), Int(2))));
  // X moves to the left input, but neither input has OUTER, so that conjunct stays in `e`, where
  // CheckInvalidFieldNames then finds and reports it.
  EXPECT_FALSE(e.ApplyFilterParts(join.get(), false, false, false, true));
  EXPECT_EQ(Print(e), "AND(=(OUTER,2))");
  EXPECT_EQ(ExpectCode(11764, [&] { e.CheckInvalidFieldNames(); }), "Field 'OUTER' not found - Native error: 11764");

  TQLVExpression sub(nullptr, nullptr, Cmp(doEQ, FieldNode(u"OUTER"), Int(2)));
  // In a sub-query the unknown name may belong to the enclosing query. The conjunct is therefore
  // placed at the top operator, here the join, and the result is true.
  EXPECT_TRUE(sub.ApplyFilterParts(join.get(), false, false, true, true));
  EXPECT_EQ(join->Filter(), "=(OUTER,2)");
  EXPECT_TRUE(sub.IsEmpty());
}

class SourceDatasetTest : public TableFixture {};

TEST_F(SourceDatasetTest, ConjunctsOfTheSourceMoveIntoANewExpression) {
  // The operator offers CALC, but the cursor's table has no such column, so a condition on it
  // cannot move to the dataset.
  PlanAO table(std::vector<AOField>{{u"T", u"I"}, {u"T", u"A"}, {u"T", u"CALC"}}, &cursor);
  TQLVExpression e(nullptr, nullptr,
                   AndOf(Cmp(doEQ, FieldNode(u"I"), Int(1)), Cmp(doEQ, FieldNode(u"CALC"), Int(2)),
                         Cmp(doEQ, FieldNode(u"A"), Int(3))));
  e.SetCaseInsensitive(true);
  e.AssignAO(&table);
  std::unique_ptr<TQLVExpression> source = e.ExtractFilterConditionsAssignedToSourceDataset(&table);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(Print(*source), "AND(=(I,1),=(A,3))");
  EXPECT_EQ(Print(e), "AND(=(CALC,2))");
  // Bound to the dataset's cursor now: it reads the record.
  Set(kI, Int(1));
  Set(kA, Int(3));
  EXPECT_TRUE(source->GetResult());
  // Changing only the record flips the answer, which shows that the moved nodes no longer take
  // their values from the operator.
  Set(kA, Int(4));
  EXPECT_FALSE(source->GetResult());

  // When no conjunct qualifies the result is a null pointer, not an empty expression, so callers
  // have to test it.
  EXPECT_EQ(e.ExtractFilterConditionsAssignedToSourceDataset(&table), nullptr);
  // A single comparison without an AND above it moves as the root and leaves the old expression
  // empty.
  TQLVExpression whole(nullptr, nullptr, Cmp(doEQ, FieldNode(u"I"), Int(1)));
  whole.AssignAO(&table);
  source = whole.ExtractFilterConditionsAssignedToSourceDataset(&table);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(Print(*source), "=(I,1)");
  EXPECT_TRUE(whole.IsEmpty());
}

TEST(ConditionParts, CollectingForAnOperatorChangesNothing) {
  PlanAO ao(std::vector<AOField>{{u"T", u"A"}});
  TQLVExpression e(nullptr, nullptr, AndOf(Cmp(doEQ, FieldNode(u"A"), Int(1)), Cmp(doEQ, FieldNode(u"B"), Int(1))));
  // These pointers lead into the tree of `e` and own nothing; they are good only as long as the
  // expression is.
  std::vector<TQLVExprNode*> parts;
  e.ExtractFilterConditionsAssignedToAO(&ao, parts);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(Print(parts[0]), "=(A,1)");
  EXPECT_EQ(Print(e), "AND(=(A,1),=(B,1))");
}

TEST(ConditionParts, OuterReferencesAreReplacedByPlaceholdersTheRootIncluded) {
  PlanAO inner(std::vector<AOField>{{u"T", u"A"}});
  TQLVExpression e(nullptr, nullptr, Cmp(doEQ, FieldNode(u"A"), FieldNode(u"OUTERCOL")));
  std::vector<TQLVExprNode*> fieldNodes, constNodes;
  // A name that `inner` does not know is outer. Its field node is taken out of the tree, and a
  // constant node is put in the same place to receive the outer value.
  EXPECT_TRUE(e.ExtractAllExternalFieldNodes(fieldNodes, constNodes, &inner));
  ASSERT_EQ(fieldNodes.size(), 1u);
  EXPECT_EQ(Print(fieldNodes[0]), "OUTERCOL");
  EXPECT_EQ(e.RootExprNode()->Child(1), constNodes[0]);
  // The detached field node belongs to the caller. The constant must not be deleted here, because
  // the tree owns it.
  delete fieldNodes[0];

  TQLVExpression root(nullptr, nullptr, FieldNode(u"OUTERCOL"));
  fieldNodes.clear();
  constNodes.clear();
  EXPECT_TRUE(root.ExtractAllExternalFieldNodes(fieldNodes, constNodes, &inner));
  ASSERT_EQ(fieldNodes.size(), 1u);
  EXPECT_EQ(root.RootExprNode(), constNodes[0]);  // the caller owns the field node
  delete fieldNodes[0];

  TQLVExpression empty;
  EXPECT_FALSE(empty.ExtractAllExternalFieldNodes(fieldNodes, constNodes, &inner));
  EXPECT_FALSE(empty.CorrelatedSubQueriesExists());
  EXPECT_FALSE(empty.IsNodeFieldChildrenLinkedToAOExists(&inner));
}

TEST(ConditionParts, AliasesAndParameters) {
  std::vector<TQLVSelectListItem> list(1);
  list[0] = {u"T", false, u"REAL", false, nullptr, u"ALIAS"};
  TQLVExpression e(nullptr, nullptr, Cmp(doEQ, FieldNode(u"alias"), Int(1)));
  // The alias is matched without regard to case: "alias" meets ALIAS and becomes the real column,
  // with its table name added.
  e.ReplacePseudonyms(list);
  EXPECT_EQ(Print(e), "=(T.REAL,1)");
  auto param = Int(5);
  // Marked before the move into the comparison, after which `param` is empty.
  param->SetParameter(true, 77);
  TQLVExpression p(nullptr, nullptr, Cmp(doEQ, FieldNode(u"A"), std::move(param)));
  std::vector<TQLVExprNode*> nodes;
  p.ExtractAllParameterNodes(nodes);
  // Only the constant marked as a parameter is collected; the field A is not.
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->ParamCRC(), 77u);
}

}  // namespace
}  // namespace qlv

namespace qlv {
namespace {

using namespace exprtest;

// Generates filter texts and evaluates them over a small grid of rows, so two states of an
// expression can be compared by their answers instead of their shape.
class RandomFilterTest : public TableFixture {
 protected:
  std::string Comparison(std::mt19937& rng) {
    static const char* const columns[] = {"I", "A", "B", "S"};
    static const char* const ops[] = {"=", "<", ">", "<=", ">=", "<>"};
    // Constants run from 0 to 3 while the rows hold 0 to 2, so some comparisons are true for no
    // row or for all rows without nulls.
    std::string c = std::string(columns[rng() % 4]) + " " + ops[rng() % 6] + " " + std::to_string(rng() % 4);
    return rng() % 4 == 0 ? std::to_string(rng() % 4) + " " + ops[rng() % 6] + " " + columns[rng() % 4] : c;
  }
  // Conjunctions with parenthesised groups and OR branches.
  std::string Filter(std::mt19937& rng, int depth) {
    std::string f;
    for (uint32_t i = 0, n = 1 + rng() % 4; i < n; ++i) {
      if (i) f += " AND ";
      // At depth 2 only plain comparisons are drawn, which ends the recursion. Above that, of five
      // kinds one is a nested group and one an OR pair.
      const uint32_t kind = depth < 2 ? rng() % 5 : 0;
      if (kind == 3)
        f += "(" + Filter(rng, depth + 1) + ")";
      else if (kind == 4)
        f += "(" + Comparison(rng) + " OR " + Comparison(rng) + ")";
      else
        f += Comparison(rng);
    }
    return f;
  }
  // The answers over every row of I, A, B, S in 0..2 (a few left null).
  std::string Answers(TQLVExpression& e, const std::vector<TQLVExprNode*>& lent = {}) {
    std::string out;
    for (int row = 0; row < 81 + 3; ++row) {
      for (int32_t f = kI; f <= kS; ++f) {
        int v = row;
        for (int32_t k = kI; k < f; ++k) v /= 3;
        if (row >= 81 && f == row - 81) {
          Set(f, Null());
        } else {
          Set(f, Int(v % 3));
        }
      }
      // An expression whose conjuncts have all been lent puts no limit on the row and counts as
      // true; the lent comparisons then decide alone.
      bool answer = e.IsEmpty() || e.GetResult();
      for (TQLVExprNode* node : lent) answer = answer && node->GetBooleanValue();
      out += answer ? '1' : '0';
    }
    return out;
  }
};

// Lending index conditions and giving them back changes no answer, and the
// lent comparisons with what stays answer as the whole did.
TEST_F(RandomFilterTest, ScanConditionsLoseAndDuplicateNothing) {
  Index({u"A"});
  Index({u"B", u"I"});
  // A fixed seed repeats the same filters on each run of the same build; the trace shows the text
  // of one that fails.
  std::mt19937 rng(2024);
  size_t lentInAll = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string text = Filter(rng, 0);
    SCOPED_TRACE(text);
    TQLVExpression e;
    e.ParseForFilter(&cursor, Utf8ToWide(text), false, false);
    const std::string whole = Answers(e);
    TQLVScanSearchConditionArray conditions;
    TQLVExtractedConditionsInfo info;
    conditions.AddExpression(&e);
    conditions.ExtractConditionsFromExpressions(&indexes, info);
    std::vector<TQLVExprNode*> lent;
    // The nodes are out of the tree but alive, so Answers can evaluate them until they are
    // returned.
    for (auto& record : info) lent.push_back(record.ComparisonNode);
    lentInAll += lent.size();
    EXPECT_EQ(Answers(e, lent), whole);
    conditions.ReturnConditionsToExpressions(info);
    // Compared by answers because returned conjuncts may stand in another order than before.
    EXPECT_EQ(Answers(e), whole);
  }
  // If nothing were lent, both comparisons above would hold trivially; this makes sure that the
  // rounds really moved conditions.
  EXPECT_GT(lentInAll, 100u);
}

}  // namespace
}  // namespace qlv
