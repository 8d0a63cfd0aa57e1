/*
 * Checks the select-list container and who owns the expressions in it. An item is built with a raw
 * expression pointer, Append takes that pointer over, and Assign gives another list trees of its
 * own. Assign also demands a source of the same class, and a change of parameters is passed on to
 * the expressions held.
 */
#include "engine/expressions/QLVFields.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/ErrorCodes.h"
#include "tests/expressions/ExprObjectTestSupport.h"

namespace qlv {
namespace {

using exprtest::FieldNode;
using exprtest::Print;
using test::ExpectCode;

// The returned item carries a raw pointer that is freed only after some list has taken it over, so
// callers pass it to Append.
TQLVSelectListItem ExprItem(std::u16string_view alias, exprtest::P root) {
  TQLVSelectListItem item;
  item.IsExpression = true;
  item.Pseudonym = alias;
  item.ValueExpr = new TQLVExpression(nullptr, nullptr, std::move(root));
  return item;
}

// Differs from the base only in its class name, which is enough for Assign to refuse it.
class DerivedFields : public TQLVFields {
 public:
  const char* ClassName() const override { return "TDerivedFields"; }
};

TEST(Fields, AppendTakesTheExpressionOver) {
  TQLVFields fields;
  TQLVSelectListItem item = ExprItem(u"x", FieldNode(u"A", u"T"));
  TQLVExpression* expr = item.ValueExpr;
  fields.Append(item);
  // Append clears the caller's pointer, leaving the list as sole owner; the list keeps the same
  // object and not a copy.
  EXPECT_EQ(item.ValueExpr, nullptr);
  ASSERT_EQ(fields.ItemCount(), 1);
  EXPECT_EQ(fields.Items(0).ValueExpr, expr);
  fields.Clear();
  EXPECT_EQ(fields.ItemCount(), 0);
}

// A copy owns trees of its own with the copying list's case rule; the
// source stays usable after the copy is gone.
TEST(Fields, AssignIsDeep) {
  TQLVFields source;
  TQLVSelectListItem star;
  star.AllFields = true;
  star.TableName = u"T";
  source.Append(star);
  TQLVSelectListItem expr = ExprItem(u"total", exprtest::Int(7));
  source.Append(expr);

  auto copy = std::make_unique<TQLVFields>();
  // Set before Assign, because the copied expressions take this flag during the copy.
  copy->CaseInsensitive = true;
  copy->Assign(&source);
  ASSERT_EQ(copy->ItemCount(), 2);
  EXPECT_TRUE(copy->Items(0).AllFields);
  EXPECT_EQ(copy->Items(0).TableName, u"T");
  EXPECT_EQ(copy->Items(0).ValueExpr, nullptr);
  EXPECT_TRUE(copy->Items(1).IsExpression);
  EXPECT_EQ(copy->Items(1).Pseudonym, u"total");
  ASSERT_NE(copy->Items(1).ValueExpr, nullptr);
  EXPECT_NE(copy->Items(1).ValueExpr, source.Items(1).ValueExpr);
  EXPECT_NE(copy->Items(1).ValueExpr->RootExprNode(), source.Items(1).ValueExpr->RootExprNode());
  EXPECT_EQ(Print(*copy->Items(1).ValueExpr), "7");
  EXPECT_TRUE(copy->Items(1).ValueExpr->CaseInsensitive());
  // Destroying the copy first would break the source if the two shared a node.
  copy.reset();
  EXPECT_EQ(Print(*source.Items(1).ValueExpr), "7");

  // Assigning again replaces what the list held.
  TQLVFields other;
  other.Assign(&source);
  other.Assign(&source);
  EXPECT_EQ(other.ItemCount(), 2);
}

TEST(Fields, AssignRefusesNilAndOtherClasses) {
  TQLVFields fields;
  EXPECT_EQ(ExpectCode(12196, [&] { fields.Assign(nullptr); }), "Nil pointer occured - Native error: 12196");
  DerivedFields derived;
  EXPECT_EQ(ExpectCode(12197, [&] { fields.Assign(&derived); }),
            "Error in Assign method - invalid source class. Self.ClassName = TQLVFields, Source.ClassName = "
            "TDerivedFields - Native error: 12197");
  // The names must be equal in both directions: a derived list does not accept a base list either.
  ExpectCode(12197, [&] { derived.Assign(&fields); });
}

TEST(Fields, UpdateExpressionParamsReachesEveryExpression) {
  TQLVFields fields;
  TQLVSelectListItem a = ExprItem(u"a", exprtest::Int(1)), b = ExprItem(u"b", exprtest::Int(2));
  fields.Append(a);
  fields.Append(b);
  TQLVSQLParams params;
  fields.UpdateExpressionParams(nullptr, nullptr, &params);
  for (const TQLVSelectListItem& item : fields) EXPECT_EQ(item.ValueExpr->Params(), &params);
}

}  // namespace
}  // namespace qlv
