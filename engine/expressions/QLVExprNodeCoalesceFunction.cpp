/*
 * Evaluates operands from the left and stops at the first one that is not null, then converts it
 * to the common type that the base class works out.
 */
#include "engine/expressions/QLVExprNodeCoalesceFunction.h"

#include <memory>
#include <utility>

namespace qlv {

TQLVExprNodeCoalesceFunction::TQLVExprNodeCoalesceFunction(TQLVExpression* parentExpr,
                                                           std::vector<TQLVExprNodePtr> nodeList)
    : TQLVExprNodeVarcharResultFunction(parentExpr, doUNDEFINED, false, false) {
  TakeChildren(std::move(nodeList));
}

TQLVVariant* TQLVExprNodeCoalesceFunction::GetDataValue() {
  DetectResultType();
  const TQLVVariant* found = nullptr;
  for (int32_t i = 0; i < ChildrenCount(); ++i) {
    const TQLVVariant* v = Child(i)->GetDataValue();
    if (v != nullptr && !v->IsNull()) {
      found = v;
      break;
    }
    // Reached only when the last operand is null too: its null is taken without a cast, so it
    // keeps its own type.
    if (i == ChildrenCount() - 1 && v != nullptr) {
      Value.SetMaxStrLen(0);
      Value.Assign(v, true);
      return &Value;
    }
  }
  if (found == nullptr) return &Value;
  // The length limit applies only to a text result and must be in place before the assignment. An
  // unknown common type skips the cast, leaving the operand's type.
  Value.SetMaxStrLen(IsStringBaseFieldType(FBaseType) ? FSize : 0);
  Value.Assign(found, true);
  if (FBaseType != bftUnknown) Value.Cast(FBaseType);
  return &Value;
}

TQLVExprNodePtr TQLVExprNodeCoalesceFunction::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return std::make_unique<TQLVExprNodeCoalesceFunction>(parentExpr, std::vector<TQLVExprNodePtr>{});
}

}  // namespace qlv
