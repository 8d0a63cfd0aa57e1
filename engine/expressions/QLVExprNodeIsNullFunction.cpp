/*
 * Evaluates ISNULL as a null test with one operand and as a substitute for null with two. The
 * number of children selects the form for value, type, size and null answer alike. With two
 * operands the second is evaluated only when the first is null, and its value then takes the first
 * one's type.
 */
#include "engine/expressions/QLVExprNodeIsNullFunction.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

TQLVExprNodeIsNullFunction::TQLVExprNodeIsNullFunction(TQLVExpression* parentExpr, TQLVDataOperator op,
                                                       TQLVExprNodePtr node1, TQLVExprNodePtr node2)
    : TQLVExprNode(parentExpr, op, std::move(node1), std::move(node2), false, false) {}

TQLVVariant* TQLVExprNodeIsNullFunction::GetDataValue() {
  if (ChildrenCount() == 1) {
    SetLogicalValue(Child(0)->GetDataValue()->IsNull());
    return &Value;
  }
  if (ChildrenCount() != 2) return &Value;
  Value.Assign(Child(0)->GetDataValue(), true);
  if (!Value.IsNull()) return &Value;
  // aftUnknown marks types not read yet; once known, they are kept for later rows.
  if (FType1 == aftUnknown) {
    FType1 = Child(0)->GetDataType();
    FType2 = Child(1)->GetDataType();
  }
  if (FType1 != FType2 && !(IsScalarAdvancedFieldType(FType1) && IsScalarAdvancedFieldType(FType2)))
    RaiseQLV(11600, msg::STypesMismatchInFunction, {"ISNULL", int32_t(FType1), int32_t(FType2)});
  Value.Assign(Child(1)->GetDataValue(), true);
  const TQLVBaseFieldType t = AdvancedToBaseFieldType(FType1);
  // The cast keeps the result in one type whichever operand supplied it. An unknown base type
  // leaves the second value as it is.
  if (t != bftUnknown) Value.Cast(t);
  return &Value;
}

TQLVAdvancedFieldType TQLVExprNodeIsNullFunction::GetDataType() {
  if (ChildrenCount() == 1) return aftBoolean;
  if (ChildrenCount() == 2) return TQLVExprNode::GetDataType();
  return aftUnknown;
}

int32_t TQLVExprNodeIsNullFunction::GetDataSize() {
  if (ChildrenCount() != 2) return 0;
  // Either operand may become the result, so sizes 10 and 20 give 20.
  return std::max(Child(0)->GetDataSize(), Child(1)->GetDataSize());
}

bool TQLVExprNodeIsNullFunction::HasNullValues() {
  if (ChildrenCount() == 1) return false;
  // A null in the first operand is replaced, so only the second can let one through.
  if (ChildrenCount() == 2) return Child(1)->HasNullValues();
  return TQLVExprNode::HasNullValues();
}

TQLVExprNodePtr TQLVExprNodeIsNullFunction::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return std::make_unique<TQLVExprNodeIsNullFunction>(parentExpr, doISNULLFUNCTION, nullptr, nullptr);
}

void TQLVExprNodeIsNullFunction::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  const auto* s = static_cast<const TQLVExprNodeIsNullFunction*>(source);
  FType1 = s->FType1;
  FType2 = s->FType2;
}

}  // namespace qlv
