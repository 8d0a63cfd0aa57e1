// The expression object over trees built by hand: conjuncts, flattening,
// evaluation, predicates, Locate and foreign-key builders, copies and the
// owning list.
#include <gtest/gtest.h>

#include "engine/base/QLVRuntimeErrors.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVFields.h"
#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/schema/QLVConstraintDef.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/dataset/QLVParams.h"
#include "platform/dataset/QLVPlatformVariant.h"
#include "tests/expressions/ExprObjectTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;
using V = TQLVPlatformVariant;

// AddNode takes over the released node and grows the tree by its root. With no root the node
// becomes the root, a root that is not an AND is put under a new AND together with the node, and
// an AND root gets the node as one more child.
TEST(ExpressionConjuncts, AddNodeOnEmptyAndAndComparisonRoots) {
  TQLVExpression e;
  e.AddNode(Cmp(doEQ, FieldNode(u"A"), Int(1)).release());
  EXPECT_EQ(Print(e), "=(A,1)");
  // Both flags must be set before the second AddNode, because that call creates the AND that is to
  // pick them up.
  e.SetCaseInsensitive(true);
  e.SetPartialKey(true);
  e.AddNode(Cmp(doGT, FieldNode(u"B"), Int(2)).release());
  EXPECT_EQ(Print(e), "AND(=(A,1),>(B,2))");
  EXPECT_TRUE(e.RootExprNode()->CaseInsensitive());  // a new AND takes the expression's flags
  EXPECT_TRUE(e.RootExprNode()->PartialKey());
  e.AddNode(Cmp(doLT, FieldNode(u"C"), Int(3)).release());
  EXPECT_EQ(Print(e), "AND(=(A,1),>(B,2),<(C,3))");  // appended, not nested
  // A null node is ignored rather than stored, so the root still has its three children.
  e.AddNode(nullptr);
  EXPECT_EQ(e.RootExprNode()->ChildrenCount(), 3);
}

// Flattening lifts the children of nested ANDs into the root AND. It stops at an OR, since B AND C
// below an OR is not a condition the whole filter requires. Order may change: from
// AND(AND(AND(A,B),C),D) the first place is emptied to give D, AND(A,B), C, and then the second to
// give D, C, A, B.
TEST(ExpressionConjuncts, MoveAndNodesToRootLeavesNoNestedAnd) {
  struct Case {
    const char* name;
    // A builder instead of a finished tree, because the expression takes ownership of the tree it
    // is constructed with.
    std::function<P()> tree;
    const char* flat;
  };
  const Case cases[] = {
      {"last child is an AND", [] { return AndOf(FieldNode(u"A"), AndOf(FieldNode(u"B"), FieldNode(u"C"))); },
       "AND(A,B,C)"},
      // Moved children go to the end; the walk looks again at the place.
      {"left-deep chain",
       [] { return AndOf(AndOf(AndOf(FieldNode(u"A"), FieldNode(u"B")), FieldNode(u"C")), FieldNode(u"D")); },
       "AND(D,C,A,B)"},
      {"AND inside an AND inside the last child",
       [] { return AndOf(FieldNode(u"A"), AndOf(FieldNode(u"B"), AndOf(FieldNode(u"C"), FieldNode(u"D")))); },
       "AND(A,B,C,D)"},
      {"OR keeps its ANDs",
       [] { return AndOf(FieldNode(u"A"), Bool(doOR, AndOf(FieldNode(u"B"), FieldNode(u"C")), FieldNode(u"D"))); },
       "AND(A,OR(AND(B,C),D))"},
      {"not an AND root", [] { return Bool(doOR, AndOf(FieldNode(u"A"), FieldNode(u"B")), FieldNode(u"C")); },
       "OR(AND(A,B),C)"},
  };
  for (const Case& c : cases) {
    TQLVExpression e(nullptr, nullptr, c.tree());
    e.MoveAndNodesToRoot();
    EXPECT_EQ(Print(e), c.flat) << c.name;
  }
  TQLVExpression empty;
  empty.MoveAndNodesToRoot();
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(ExpressionConjuncts, MoveAndNodesToRootOnALongChainStaysFlat) {
  P chain = FieldNode(u"X");
  // Each turn makes the chain so far the first child of a new AND, so the tree ends 5000 ANDs deep
  // with X at the bottom. Flattened, that is X plus 5000 comparisons, hence 5001 children.
  for (int i = 0; i < 5000; ++i) chain = AndOf(std::move(chain), Cmp(doEQ, FieldNode(u"A"), Int(i)));
  TQLVExpression e(nullptr, nullptr, std::move(chain));
  e.MoveAndNodesToRoot();
  // ASSERT stops the test here on a wrong count, so the loop below never asks for a child that
  // does not exist.
  ASSERT_EQ(e.RootExprNode()->ChildrenCount(), 5001);
  for (int32_t i = 0; i < 5001; ++i) EXPECT_NE(e.RootExprNode()->Child(i)->DataOperator(), doAND);
}

// True AND null is null. GetValue(true) hands that null out, while GetValue(false) and GetResult
// turn it into False, so a record whose condition is unknown does not pass a filter.
TEST(ExpressionEvaluation, NullResultIsFalseUnlessThreeValued) {
  TQLVExpression e(nullptr, nullptr, Bool(doAND, Logic(true), Logic(std::nullopt)));
  TQLVVariant* v = e.GetValue(true);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->IsNull());
  v = e.GetValue(false);
  ASSERT_FALSE(v->IsNull());
  EXPECT_FALSE(v->AsBoolean());
  EXPECT_FALSE(e.GetResult());

  // The replacement for null is not always a boolean: a null 32-bit integer comes back as 0 and is
  // still a 32-bit integer.
  TQLVExpression number(nullptr, nullptr, Null(bftSignedInt32));
  v = number.GetValue(false);
  ASSERT_FALSE(v->IsNull());
  EXPECT_EQ(v->DataType(), bftSignedInt32);  // False in the value's own type
  EXPECT_EQ(v->AsInteger(), 0);

  // Without a root there is no value to convert, so GetValue returns nullptr even when asked for
  // two-valued logic. GetResult has no bool to give and raises 30110, whereas the type, size and
  // flag queries answer with neutral values.
  TQLVExpression empty;
  EXPECT_EQ(empty.GetValue(false), nullptr);
  EXPECT_EQ(ExpectCode(30110, [&] { empty.GetResult(); }), "Value is Null - Native error: 30110");
  EXPECT_EQ(empty.GetDataType(), aftUnknown);
  EXPECT_EQ(empty.GetDataSize(), 0);
  EXPECT_FALSE(empty.IsAggregated());
  EXPECT_FALSE(empty.IsIncompatible());
}

// The predicates look at the root node itself and not at what lies below it. A comparison over a
// field is therefore neither field nor constant, and a null constant counts both as a constant and
// as a null constant.
TEST(ExpressionEvaluation, RootPredicates) {
  struct Case {
    const char* name;
    std::function<P()> root;
    bool empty, nullConst, field, constant;
  };
  const Case cases[] = {
      {"empty", [] { return P(); }, true, false, false, false},
      {"null constant", [] { return Null(); }, false, true, false, true},
      {"constant", [] { return Int(1); }, false, false, false, true},
      {"field", [] { return FieldNode(u"A", u"T"); }, false, false, true, false},
      {"comparison", [] { return Cmp(doEQ, FieldNode(u"A"), Int(1)); }, false, false, false, false},
  };
  for (const Case& c : cases) {
    TQLVExpression e(nullptr, nullptr, c.root());
    EXPECT_EQ(e.IsEmpty(), c.empty) << c.name;
    EXPECT_EQ(e.IsNullConst(), c.nullConst) << c.name;
    EXPECT_EQ(e.IsField(), c.field) << c.name;
    EXPECT_EQ(e.IsConst(), c.constant) << c.name;
    EXPECT_FALSE(e.IsCountAllOnly()) << c.name;
  }
  TQLVExpression field(nullptr, nullptr, FieldNode(u"A", u"T"));
  std::u16string table, name;
  field.GetFieldInfo(table, name);
  EXPECT_EQ(table, u"T");
  EXPECT_EQ(name, u"A");
  // GetFieldInfo needs a field as the root; any caller that is not sure should ask IsField first,
  // because a constant raises 30198.
  TQLVExpression constant(nullptr, nullptr, Int(1));
  EXPECT_EQ(ExpectCode(30198, [&] { constant.GetFieldInfo(table, name); }), "Node is not field - Native error: 30198");
}

class LocateTest : public TableFixture {};

// One name gives a bare comparison as the root, several names give an AND with the comparisons in
// the order of the names. Names may be separated by a semicolon or a comma, and blanks around them
// are dropped. Three-valued logic is switched off, which is what lets a null key find a null
// column while a null key against I = 7 is simply false.
TEST_F(LocateTest, OneOrSeveralNamesCompareValuesWithNullsEqual) {
  Set(kI, Int(7));
  Set(kV, Str("abc"));
  struct Case {
    const char* names;
    V values;
    bool found;
    const char* tree;
  };
  const Case cases[] = {
      {"I", V::Integer(7), true, "=(7,I)"},
      {"I", V::Integer(8), false, "=(8,I)"},
      {"I;V", V::VariantArray({V::Integer(7), V::UString(u"abc")}), true, "AND(=(7,I),=('abc',V))"},
      {" I , V ", V::VariantArray({V::Integer(7), V::UString(u"abd")}), false, "AND(=(7,I),=('abd',V))"},
      {"A", V::Null(), true, "=(NULL,A)"},  // A is null: nulls are equal here
      {"I", V::Null(), false, "=(NULL,I)"},
  };
  // The constant stays the first child; the comparison reads the column as
  // its left operand.
  for (const Case& c : cases) {
    TQLVExpression e;
    e.ParseForLocate(&cursor, Utf8ToWide(c.names), c.values, false, false);
    EXPECT_EQ(Print(e), c.tree) << c.names;
    EXPECT_EQ(e.GetResult(), c.found) << c.names;
    EXPECT_FALSE(e.ThreeValueLogic());
  }
}

// The last two arguments are case-insensitive and partial key, in that order. Against "Abcdef" the
// key "abc" fails on the first letter when case counts, matches as a prefix when it does not, and
// fails again when the whole text must match. The second result also shows that a new parse
// replaces the previous condition, since an AND with the first one would stay false.
TEST_F(LocateTest, CaseAndPartialKey) {
  Set(kV, Str("Abcdef"));
  TQLVExpression e;
  e.ParseForLocate(&cursor, u"V", V::UString(u"abc"), false, true);
  EXPECT_FALSE(e.GetResult());
  e.ParseForLocate(&cursor, u"V", V::UString(u"abc"), true, true);
  EXPECT_TRUE(e.GetResult());
  e.ParseForLocate(&cursor, u"V", V::UString(u"abc"), true, false);
  EXPECT_FALSE(e.GetResult());
}

// The key is narrowed only if each of its characters fits in 8 bits. U+00E9 does, so the constant
// is no longer wide; U+0100 is the first character beyond that range and keeps the constant wide.
TEST_F(LocateTest, WideValueOfEightBitCharactersComparesAsEightBitText) {
  TQLVExpression e;
  e.ParseForLocate(&cursor, u"W", V::UString(u"\u00e9t\u00e9"), false, false);
  const TQLVVariant* k = e.RootExprNode()->Child(0)->GetDataValue();
  EXPECT_FALSE(IsWideStringBaseFieldType(k->DataType()));
  e.ParseForLocate(&cursor, u"W", V::UString(u"\u0100"), false, false);
  EXPECT_TRUE(IsWideStringBaseFieldType(e.RootExprNode()->Child(0)->GetDataValue()->DataType()));
}

// Names and values must pair up one to one, and a value that is not an array counts as one. The
// overload with a string of names and the one with a name list report an empty input under
// different codes, 12389 and 12390, and an unknown column raises 30115.
TEST_F(LocateTest, CountsAndEmptyLists) {
  TQLVExpression e;
  EXPECT_EQ(ExpectCode(30112, [&] { e.ParseForLocate(&cursor, u"I;V", V::Integer(1), false, false); }),
            "Count of FieldNames (2) not equal counts of KeyValues (1) - Native error: 30112");
  ExpectCode(30112, [&] { e.ParseForLocate(&cursor, u"I", V::VariantArray({V::Integer(1), V::Integer(2)}), 0, 0); });
  EXPECT_EQ(ExpectCode(12389, [&] { e.ParseForLocate(&cursor, u"", V::VariantArray({}), false, false); }),
            "Empty string passed - Native error: 12389");
  ExpectCode(30115, [&] { e.ParseForLocate(&cursor, u"NOPE", V::Integer(1), false, false); });

  TQLVWideStringList none;
  EXPECT_EQ(ExpectCode(12390, [&] { e.ParseForLocate(&cursor, none, false, false); }),
            "Empty string passed - Native error: 12390");
  TQLVWideStringList names;
  names.Add(u"I");
  e.ParseForLocate(&cursor, names, false, false);
  // The name-list form is parsed without values, so SetLocateParams needs a parameter list to
  // write them to. None has been given to the expression yet, which raises 12391.
  EXPECT_EQ(ExpectCode(12391, [&] { e.SetLocateParams(V::Integer(1)); }), "Nil pointer occured - Native error: 12391");
  TQLVSQLParams params;
  params.AddCreated();
  params.AddCreated();
  e.SetParams(&params);
  // The count of 2 in the message comes from the parameter list and not from the names, of which
  // only one was parsed.
  EXPECT_EQ(ExpectCode(12392, [&] { e.SetLocateParams(V::Integer(1)); }),
            "Count of FieldNames (2) not equal counts of KeyValues (1) - Native error: 12392");
}

// The tree is built once from the names and refers to parameters, one per name and in the same
// order. Later searches only replace the parameter values through SetLocateParams, so the
// parameter list must already hold as many entries as there are names.
TEST_F(LocateTest, PreparedLocateReadsItsParameters) {
  Set(kI, Int(7));
  Set(kV, Str("abc"));
  TQLVSQLParams params;
  params.AddCreated();
  params.AddCreated();
  TQLVExpression e(nullptr, &params);
  TQLVWideStringList names;
  names.Add(u"I");
  names.Add(u"V");
  e.ParseForLocate(&cursor, names, false, false);
  e.SetLocateParams(V::VariantArray({V::Integer(7), V::UString(u"abc")}));
  EXPECT_EQ(params.GetValue(1)->DataType(), bftChar);  // a new wide text becomes 8-bit
  EXPECT_TRUE(e.GetResult());
  e.SetLocateParams(V::VariantArray({V::Integer(8), V::UString(u"abc")}));
  EXPECT_FALSE(e.GetResult());
  Set(kI, Int(8));
  EXPECT_TRUE(e.GetResult());  // the same tree reads the record and values anew
}

// Adds a parent table to the fixture, with its own field definitions, cursor and record. Key
// columns pair with primary-index columns by position, A with K1 and B with K2, whatever their
// names. Both records start with null keys, and each test sets just the values it needs.
class ForeignKeyTest : public TableFixture {
 protected:
  // Parent P(K1, K2) with primary index on both; the child is the
  // fixture's table, its key columns A and B.
  void SetUp() override {
    // The base fixture comes first, because the foreign key below takes the object IDs of its
    // columns from `fields`.
    TableFixture::SetUp();
    for (std::u16string_view n : {u"K1", u"K2"}) {
      TQLVFieldDef* f = parentFields.AddCreated();
      f->SetName(n);
      f->SetFieldDefDataType(aftInteger, 0);
    }
    // Offsets have to be computed before the record size is read, and the record must be
    // initialised before the cursor gets it. The cursor works on this very buffer, so the vector
    // must not be resized afterwards.
    parentFields.RecalcFieldOffsets();
    parent.SetDefs(&parentFields, &parentFields);
    parentRecord.assign(static_cast<size_t>(parentFields.GetMemoryRecordBufferSize()), 0);
    parent.InternalInitRecord(parentRecord.data(), false);
    parent.SetCurrentRecordBuffer(parentRecord.data());
    primary.SetColumnCount(2);
    primary.GetIndexColumn(0).SetFieldName(u"K1");
    primary.GetIndexColumn(1).SetFieldName(u"K2");
    fk.Columns = {{u"A", fields.GetDef(kA)->ObjectID()}, {u"B", fields.GetDef(kB)->ObjectID()}};
  }
  // Writes into the buffer the parent cursor reads, so an expression already prepared sees the new
  // value. Field 0 is K1 and field 1 is K2.
  void SetParent(int32_t fieldNo, int32_t v) {
    TQLVVariant x;
    x.SetAsInteger(v);
    parent.SetFieldValue(x, fieldNo, true, parentRecord.data());
  }

  TQLVFieldDefs parentFields;
  FakeCursor parent;
  std::vector<uint8_t> parentRecord;
  TQLVIndexDef primary;
  TQLVConstraintDefForeignKey fk;
};

// The first cursor is the table searched and the second supplies the values. The child's values
// are read at the time of the call and become constants, so a changed child record needs a new
// prepare, while changes in the parent are seen by GetResult directly.
TEST_F(ForeignKeyTest, CheckComparesTheKeyValuesThatAreNotNull) {
  TQLVExpression e;
  e.PrepareForeignKeyCheck(&parent, &cursor, fk, primary);
  EXPECT_TRUE(e.IsEmpty());  // all null: nothing to check

  Set(kB, Int(2));
  e.PrepareForeignKeyCheck(&parent, &cursor, fk, primary);
  EXPECT_EQ(Print(e), "=(2,K2)");  // from the last column: the root itself
  Set(kA, Int(1));
  e.PrepareForeignKeyCheck(&parent, &cursor, fk, primary);
  EXPECT_EQ(Print(e), "AND(=(1,K1),=(2,K2))");
  SetParent(0, 1);
  SetParent(1, 2);
  EXPECT_TRUE(e.GetResult());
  SetParent(1, 3);
  EXPECT_FALSE(e.GetResult());

  // The parent still holds K2 = 3, which made the check fail above. With B null that column drops
  // out of the condition, and K1 = 1 alone decides.
  Set(kB, Null());
  e.PrepareForeignKeyCheck(&parent, &cursor, fk, primary);
  EXPECT_EQ(Print(e), "AND(=(1,K1))");  // not the last column: an AND of one
  EXPECT_TRUE(e.GetResult());
  EXPECT_EQ(e.Cursor(), &parent);
}

// The roles are reversed from the check: the values come from the parent and the columns compared
// are the child's.
TEST_F(ForeignKeyTest, ActionFilterFindsChildrenAndComparesNullsForPartialMatch) {
  // Here the fixture's table is the child, searched through `cursor`, and
  // the parent record supplies the values by primary-index column name.
  SetParent(0, 1);
  Set(kA, Int(1));
  Set(kB, Int(5));
  TQLVExpression e;
  e.PrepareForeignKeyActionFilter(&cursor, &parent, fk, primary);
  EXPECT_EQ(Print(e), "AND(=(1,A))");  // K2 is null and the match is not partial
  EXPECT_TRUE(e.GetResult());
  EXPECT_FALSE(e.CaseInsensitive());

  // With a partial match the null K2 is kept as a comparison. Under three-valued logic NULL = 5 is
  // null, true AND null is null, and GetResult turns that into false, so the child found before is
  // no longer found.
  fk.FMatchType = cfkmtPartial;
  e.PrepareForeignKeyActionFilter(&cursor, &parent, fk, primary);
  EXPECT_EQ(Print(e), "AND(=(1,A),=(NULL,B))");
  EXPECT_TRUE(e.ThreeValueLogic());
  EXPECT_FALSE(e.GetResult());
}

// The third key column S has no partner in the two-column primary index. The call throws, and no
// half-built condition is left in the expression.
TEST_F(ForeignKeyTest, KeyLongerThanThePrimaryIndexIsRefused) {
  fk.Columns.push_back({u"S", fields.GetDef(kS)->ObjectID()});
  TQLVExpression e;
  EXPECT_THROW(e.PrepareForeignKeyCheck(&parent, &cursor, fk, primary), EQLVRangeError);
  EXPECT_TRUE(e.IsEmpty());
}

TEST(ExpressionCopies, AssignCopiesTheTreeDeeplyAndTheContext) {
  TQLVSQLParams params;
  TParams datasetParams;
  datasetParams.CreateParam(ftInteger, "P1").SetAsInteger(5);
  auto source = std::make_unique<TQLVExpression>(nullptr, &params, Cmp(doEQ, Int(1), Int(1)));
  source->SetCaseInsensitive(true);
  source->SetThreeValueLogic(false);
  source->SetDatasetParams(&datasetParams);
  TQLVExpression copy;
  // Gives the target a tree of its own first, so that the checks below also prove Assign replaces
  // it.
  copy.AddNode(Int(9).release());
  copy.Assign(*source, true);
  // The SQL parameters are shared by pointer and not copied, so they must outlive both
  // expressions.
  EXPECT_EQ(copy.Params(), &params);
  EXPECT_TRUE(copy.CaseInsensitive());
  EXPECT_FALSE(copy.ThreeValueLogic());
  ASSERT_NE(copy.DatasetParams(), nullptr);
  EXPECT_EQ(copy.DatasetParams()->ParamByName("P1").AsInteger(), 5);
  EXPECT_NE(copy.RootExprNode(), source->RootExprNode());
  // Copied nodes must point back to their new owner. A link left to the source would dangle once
  // the source is destroyed below.
  EXPECT_EQ(copy.RootExprNode()->ParentExpr(), &copy);
  source.reset();
  EXPECT_TRUE(copy.GetResult());

  TQLVExpression withoutTree;
  withoutTree.AddNode(Int(9).release());
  // With false the context is assigned without the tree. The target does not keep its old tree
  // either, so the constant 9 is gone and the expression is empty.
  withoutTree.Assign(copy, false);
  EXPECT_TRUE(withoutTree.IsEmpty());
}

// The list owns its expressions, and AddCreated returns a new one that stays the list's. Assign
// drops the entry the copy already had, giving 3 and not 4, and copies an empty expression as an
// empty one. The source is destroyed before the checks, so a shared node would show up there.
TEST(ExpressionList, AssignIsDeepAndNilIsRefused) {
  TQLVSQLParams params;
  auto source = std::make_unique<TQLVExpressions>();
  source->AddCreated(nullptr, &params)->AddNode(Cmp(doEQ, Int(1), Int(1)).release());
  source->AddCreated(nullptr, nullptr)->AddNode(Int(4).release());
  source->AddCreated(nullptr, nullptr);
  TQLVExpressions copy;
  copy.AddCreated(nullptr, nullptr);
  copy.Assign(source.get());
  source.reset();
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_TRUE(copy.GetValue(0)->GetResult());
  EXPECT_EQ(copy.GetValue(0)->Params(), &params);
  EXPECT_EQ(copy.GetValue(1)->GetValue(false)->AsInteger(), 4);
  EXPECT_TRUE(copy.GetValue(2)->IsEmpty());
  copy.SetValue(2, std::make_unique<TQLVExpression>(nullptr, nullptr, Int(6)));
  EXPECT_EQ(copy.GetValue(2)->GetValue(false)->AsInteger(), 6);
  EXPECT_EQ(ExpectCode(12094, [&] { copy.Assign(nullptr); }), "Nil pointer occured - Native error: 12094");
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
}

// Binding fills in the expression's case rule as well as its columns: the cursor hands over its
// own flag, while the operator here leaves it off.
TEST_F(LocateTest, BindingTakesTheCursorsOrOperatorsContext) {
  Set(kI, Int(3));
  TQLVExpression e(nullptr, nullptr, Cmp(doEQ, FieldNode(u"I"), Int(3)));
  cursor.SetCaseInsensitive(true);
  e.AssignCursor(&cursor);
  EXPECT_TRUE(e.CaseInsensitive());
  EXPECT_TRUE(e.GetResult());
  std::vector<uint8_t> other = record;
  TQLVVariant v;
  v.SetAsInteger(4);
  cursor.SetFieldValue(v, kI, true, other.data());
  e.AssignCursorBuffer(other.data());
  EXPECT_FALSE(e.GetResult());
  e.AssignCursorBuffer(record.data());
  EXPECT_TRUE(e.GetResult());

  PlanAO ao(std::vector<AOField>{{u"T", u"I", aftInteger, 0, 3}});
  TQLVExpression onAO(nullptr, nullptr, Cmp(doEQ, FieldNode(u"I"), Int(3)));
  onAO.AssignAO(&ao);
  EXPECT_FALSE(onAO.CaseInsensitive());
  EXPECT_TRUE(onAO.GetResult());
}

// Fitting a constant to its column's type is the expression's work. It is done when the expression
// is bound and, for nodes added since, when it is next given a record.
TEST_F(LocateTest, ConstantsAddedAfterBindingAreFittedAtTheNextRecord) {
  Set(kV, Str("abc"));
  TQLVExpression e(nullptr, nullptr, Cmp(doEQ, FieldNode(u"V"), WStr(u"abc")));
  e.AssignCursor(&cursor);
  auto constantType = [](TQLVExprNode* comparison) { return comparison->Child(1)->GetDataValue()->DataType(); };
  EXPECT_EQ(constantType(e.RootExprNode()), bftVarchar);  // a wide constant against an 8-bit column
  e.AssignCursorBuffer(record.data());
  auto later = Cmp(doEQ, FieldNode(u"V"), WStr(u"abc"));
  // Binding the node on its own leaves its constant wide, as the check after AddNode shows; the
  // constant is converted only by the expression's AssignCursorBuffer that follows.
  later->AssignCursor(&cursor);
  e.AddNode(later.release());
  EXPECT_TRUE(IsWideStringBaseFieldType(constantType(e.RootExprNode()->Child(1))));
  e.AssignCursorBuffer(record.data());
  EXPECT_EQ(constantType(e.RootExprNode()->Child(1)), bftVarchar);
  EXPECT_TRUE(e.GetResult());
}

// A dataset filter over record buffers of its own, as a table scan hands
// them over one by one.
class RecordBufferTest : public TableFixture {
 protected:
  // A record of `defs` laid out by `c`, with the integer columns given.
  static std::vector<uint8_t> Row(TQLVCursor& c, const TQLVFieldDefs& defs,
                                  std::initializer_list<std::pair<int32_t, std::optional<int64_t>>> values) {
    std::vector<uint8_t> r(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
    c.InternalInitRecord(r.data(), false);
    for (const auto& [fieldNo, x] : values) {
      // A missing value is skipped, which leaves the column null as InternalInitRecord set it up.
      if (!x) continue;
      TQLVVariant v;
      v.SetAsInt64(*x);
      c.SetFieldValue(v, fieldNo, true, r.data());
    }
    return r;
  }
  std::vector<uint8_t> Row(std::initializer_list<std::pair<int32_t, std::optional<int64_t>>> values) {
    return Row(cursor, fields, values);
  }
  // One step of a scan: the record is handed over first, then the filter is evaluated on it. The
  // expression reads the buffer in place, so it must stay alive until the result is there.
  static bool ResultFor(TQLVExpression& e, std::vector<uint8_t>& r) {
    e.AssignCursorBuffer(r.data());
    return e.GetResult();
  }
};

// The record goes to the columns gathered at the first record, so every
// change of the tree must gather them again: a column added later reads the
// record given, and one taken out and freed is never written.
TEST_F(RecordBufferTest, EveryColumnReadsTheGivenRecordWhateverChangedTheTree) {
  // For A > 1 AND B > 6, low fails both parts, high passes both, and mixed passes only the first.
  // Mixed therefore tells whether the condition on B is in the tree at the moment.
  std::vector<uint8_t> low = Row({{kA, 0}, {kB, 0}}), high = Row({{kA, 5}, {kB, 7}}), mixed = Row({{kA, 5}, {kB, 0}});
  TQLVExpression e;
  e.ParseForFilter(&cursor, u"A > 1", false, false);
  EXPECT_TRUE(ResultFor(e, high));
  EXPECT_FALSE(ResultFor(e, low));

  // Bound to the cursor's own record until the expression hands it another.
  e.AddNode(Cmp(doGT, Field(u"B"), Int(6)).release());
  EXPECT_TRUE(ResultFor(e, high));
  EXPECT_FALSE(ResultFor(e, mixed));

  Index({u"B"});
  TQLVScanSearchConditionArray conditions;
  TQLVExtractedConditionsInfo info;
  conditions.AddExpression(&e);
  conditions.ExtractConditionsFromExpressions(&indexes, info);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(ResultFor(e, mixed));  // B > 6 is the index's now
  conditions.ReturnConditionsToExpressions(info);
  EXPECT_FALSE(ResultFor(e, mixed));
  EXPECT_TRUE(ResultFor(e, high));

  // The operator knows only column A, so B counts as external and its node passes to the caller.
  PlanAO inner(std::vector<AOField>{{u"T", u"A"}});
  std::vector<TQLVExprNode*> fieldNodes, constNodes;
  ASSERT_TRUE(e.ExtractAllExternalFieldNodes(fieldNodes, constNodes, &inner));
  ASSERT_EQ(fieldNodes.size(), 1u);
  // Freed before the next record is handed over, so that a column list still holding B would write
  // to a dead node. From here on only the first child, A > 1, is evaluated.
  delete fieldNodes[0];  // B, the caller's
  e.AssignCursorBuffer(high.data());
  EXPECT_TRUE(e.RootExprNode()->Child(0)->GetBooleanValue());
  e.AssignCursorBuffer(low.data());
  EXPECT_FALSE(e.RootExprNode()->Child(0)->GetBooleanValue());

  // A = B fails for high (5 and 7). Once extracted as a join condition it leaves A > 1 alone, so
  // high passes and low (0) still does not.
  TQLVExpression joined;
  joined.ParseForFilter(&cursor, u"A > 1 AND A = B", false, false);
  EXPECT_FALSE(ResultFor(joined, high));
  PlanAO t1(std::vector<AOField>{{u"T1", u"A"}}), t2(std::vector<AOField>{{u"T2", u"B"}});
  TQLVFields list1, list2;
  ASSERT_EQ(joined.ExtractJoinConditions(&t1, &t2, list1, list2), 1);  // A = B is freed
  EXPECT_TRUE(ResultFor(joined, high));
  EXPECT_FALSE(ResultFor(joined, low));
}

// Integer columns meet in their own width (32-bit sums wrap), a null
// operand on either side makes the sum and the product null, and bound
// again to a table whose columns have other types the same filter reads
// those types.
TEST_F(RecordBufferTest, ArithmeticFollowsTheColumnTypesOfEachBinding) {
  TQLVFieldDefs wider;
  for (auto [name, type] : {std::pair{u"A", aftDouble}, std::pair{u"B", aftLargeint}}) {
    TQLVFieldDef* f = wider.AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(type, 0);
  }
  wider.RecalcFieldOffsets();
  FakeCursor widerCursor;
  widerCursor.SetDefs(&wider, &wider);
  const auto widerRow = [&](std::optional<double> a, std::optional<int64_t> b) {
    // Only B goes through Row, which takes integers; A is a double here and is set separately, or
    // left null.
    std::vector<uint8_t> r = Row(widerCursor, wider, {{1, b}});
    if (a) {
      TQLVVariant v;
      v.SetAsDouble(*a);
      widerCursor.SetFieldValue(v, 0, true, r.data());
    }
    return r;
  };

  struct Case {
    const char16_t* filter;
    std::optional<int64_t> a, b;
    bool integers;     // on the fixture's 32-bit columns
    std::optional<double> wideA;
    bool wide;         // A double, B 64-bit
  };
  // The last three rows tell the widths apart. In 32 bits 2147483647 + 1 wraps to -2147483648,
  // which is not above 0, and 65536 * 32768 wraps to the same negative number, which is below 0.
  // With a double A both give 2147483648. In the first row 3 + 4 * 2 is 11 and 2.5 + 4 * 2 is
  // 10.5.
  const Case cases[] = {
      {u"A + B * 2 > 10", 3, 4, true, 2.5, true},
      {u"A + B * 2 > 10", 2, 4, false, 1.5, false},
      {u"A + B * 2 > 10", std::nullopt, 6, false, std::nullopt, false},
      {u"A + B * 2 > 10", 20, std::nullopt, false, 20.0, false},
      {u"A + B > 0", INT32_MAX, 1, false, 2147483647.0, true},
      {u"A - B < 0", INT32_MIN, 1, false, -2147483648.0, true},
      {u"A * B < 0", 65536, 32768, true, 65536.0, false},
  };
  for (const Case& c : cases) {
    const std::string name = WideToUtf8(c.filter);
    TQLVExpression e;
    e.ParseForFilter(&cursor, c.filter, false, false);
    std::vector<uint8_t> r = Row({{kA, c.a}, {kB, c.b}});
    EXPECT_EQ(ResultFor(e, r), c.integers) << name << " " << c.a.value_or(-1);
    e.AssignCursor(&widerCursor);
    std::vector<uint8_t> w = widerRow(c.wideA, c.b);
    EXPECT_EQ(ResultFor(e, w), c.wide) << name << " " << c.wideA.value_or(-1);
    // Going back to the first table must restore its 32-bit results, so nothing may be kept from
    // the wider types. Each record fits only the cursor that laid it out, so the binding has to
    // change before the record does.
    e.AssignCursor(&cursor);
    EXPECT_EQ(ResultFor(e, r), c.integers) << name << " again";
  }
}

}  // namespace
}  // namespace qlv
