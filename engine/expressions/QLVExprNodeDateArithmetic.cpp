/*
 * Evaluates date addition and date difference over operand nodes held as children. Each node also
 * keeps raw pointers to its operands, so evaluation need not depend on child order. Those pointers
 * must follow the child list: construction takes them from the incoming nodes, Assign finds them
 * again by position in the copied children, and Clear nulls them. A node fresh from
 * CreateNodeOfSameClass has no operands, and evaluating it raises until Assign has supplied them.
 */
#include "engine/expressions/QLVExprNodeDateArithmetic.h"

#include <memory>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

namespace {

// The child of `self` that stands where `sourceChild` stands among the
// children of `source` (they were copied in order); nullptr for none.
TQLVExprNode* Counterpart(const TQLVExprNode& self, const TQLVExprNode& source, const TQLVExprNode* sourceChild) {
  if (sourceChild == nullptr) return nullptr;
  // Matches by position: if the source's number is its child 1, the result is child 1 of the copy.
  // Both counts bound the loop, so a shorter copy yields nullptr.
  for (int32_t i = 0; i < source.ChildrenCount() && i < self.ChildrenCount(); ++i)
    if (source.Child(i) == sourceChild) return self.Child(i);
  return nullptr;
}

}  // namespace

// ---- DATEADD ----

TQLVExprNodeDateAddFunction::TQLVExprNodeDateAddFunction(TQLVExpression* parentExpr, TQLVDatePart datePart,
                                                         TQLVExprNodePtr number, TQLVExprNodePtr date)
    : TQLVExprNode(parentExpr, doUNDEFINED, true, false),
      FDatePart(datePart),
      FNumber(number.get()),
      FDate(date.get()) {
  // The initialisers read the raw pointers before these moves empty the arguments.
  AddChild(std::move(date));
  AddChild(std::move(number));
}

TQLVVariant* TQLVExprNodeDateAddFunction::GetDataValue() {
  if (FDate == nullptr || FNumber == nullptr) RaiseQLV(12438, msg::SNilPointer);
  // Copied, not linked, because DateAdd works in place on Value and would otherwise alter the date
  // operand.
  Value.Assign(FDate->GetDataValue(), true);
  const int32_t n = FNumber->GetDataValue()->AsInteger();
  DateAdd(Value, FDatePart, n);
  return &Value;
}

TQLVAdvancedFieldType TQLVExprNodeDateAddFunction::GetDataType() {
  if (FDate == nullptr) RaiseQLV(12439, msg::SNilPointer);
  return FDate->GetDataType();
}

TQLVExprNodePtr TQLVExprNodeDateAddFunction::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return std::make_unique<TQLVExprNodeDateAddFunction>(parentExpr, dpUNDEFINED, nullptr, nullptr);
}

void TQLVExprNodeDateAddFunction::Assign(const TQLVExprNode* source) {
  // Must run first, since Counterpart searches the children it copies. Taking the source's
  // pointers directly would tie this node to another tree.
  TQLVExprNode::Assign(source);
  const auto* s = static_cast<const TQLVExprNodeDateAddFunction*>(source);
  FDatePart = s->FDatePart;
  FDate = Counterpart(*this, *s, s->FDate);
  FNumber = Counterpart(*this, *s, s->FNumber);
}

void TQLVExprNodeDateAddFunction::Clear() {
  TQLVExprNode::Clear();
  // A later GetDataValue then raises instead of following a stale pointer.
  FDate = FNumber = nullptr;
}

// ---- DATEDIFF ----

TQLVExprNodeDateDiffFunction::TQLVExprNodeDateDiffFunction(TQLVExpression* parentExpr, TQLVDatePart datePart,
                                                           TQLVExprNodePtr startDate, TQLVExprNodePtr endDate)
    : TQLVExprNode(parentExpr, doUNDEFINED, true, false),
      FDatePart(datePart),
      FStartDate(startDate.get()),
      FEndDate(endDate.get()) {
  AddChild(std::move(startDate));
  AddChild(std::move(endDate));
}

TQLVVariant* TQLVExprNodeDateDiffFunction::GetDataValue() {
  if (FStartDate == nullptr) RaiseQLV(12449, msg::SNilPointer);
  if (FEndDate == nullptr) RaiseQLV(12450, msg::SNilPointer);
  // Linked, so a cast works on a copy and the operands keep their types.
  FEndValue.Assign(FEndDate->GetDataValue(), false);
  // Both links are renewed on each call, so changed operand values are picked up.
  FStartValue.Assign(FStartDate->GetDataValue(), false);
  DateDiff(Value, FDatePart, FStartValue, FEndValue);
  return &Value;
}

TQLVExprNodePtr TQLVExprNodeDateDiffFunction::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return std::make_unique<TQLVExprNodeDateDiffFunction>(parentExpr, FDatePart, nullptr, nullptr);
}

void TQLVExprNodeDateDiffFunction::Assign(const TQLVExprNode* source) {
  // As in DATEADD, the children must be in place before the pointers are looked up.
  TQLVExprNode::Assign(source);
  const auto* s = static_cast<const TQLVExprNodeDateDiffFunction*>(source);
  FDatePart = s->FDatePart;
  FStartDate = Counterpart(*this, *s, s->FStartDate);
  FEndDate = Counterpart(*this, *s, s->FEndDate);
}

void TQLVExprNodeDateDiffFunction::Clear() {
  TQLVExprNode::Clear();
  FStartDate = FEndDate = nullptr;
}

}  // namespace qlv
