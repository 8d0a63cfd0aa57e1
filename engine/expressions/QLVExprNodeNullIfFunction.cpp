/*
 * Gives the first operand's value, or null when it equals the second. The first value is put into
 * Value and compared there, so the second operand is not evaluated when the first is null.
 */
#include "engine/expressions/QLVExprNodeNullIfFunction.h"

#include <memory>
#include <utility>

namespace qlv {

TQLVExprNodeNullIfFunction::TQLVExprNodeNullIfFunction(TQLVExpression* parentExpr, TQLVDataOperator op,
                                                       TQLVExprNodePtr node1, TQLVExprNodePtr node2)
    : TQLVExprNode(parentExpr, op, std::move(node1), std::move(node2), false, false) {}

TQLVVariant* TQLVExprNodeNullIfFunction::GetDataValue() {
  // Without exactly two operands Value stays as it was.
  if (ChildrenCount() != 2) return &Value;
  Value.Assign(Child(0)->GetDataValue(), true);
  // Only cmprEqual turns the value into null; any other outcome of the comparison keeps it.
  if (!Value.IsNull() && Value.Compare(*Child(1)->GetDataValue(), false, FCaseInsensitive, FPartialKey) == cmprEqual)
    Value.SetNull();
  return &Value;
}

TQLVAdvancedFieldType TQLVExprNodeNullIfFunction::GetDataType() {
  return ChildrenCount() > 0 ? Child(0)->GetDataType() : aftUnknown;
}

int32_t TQLVExprNodeNullIfFunction::GetDataSize() { return ChildrenCount() > 0 ? Child(0)->GetDataSize() : 0; }

bool TQLVExprNodeNullIfFunction::HasNullValues() { return ChildrenCount() > 0 ? Child(0)->HasNullValues() : true; }

TQLVExprNodePtr TQLVExprNodeNullIfFunction::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return std::make_unique<TQLVExprNodeNullIfFunction>(parentExpr, doNULLIFFUNCTION, nullptr, nullptr);
}

}  // namespace qlv
