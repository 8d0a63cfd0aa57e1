/*
 * Tries the WHEN branches in order, stops at the first that holds and evaluates no other result.
 * Both forms only choose a child index; the chosen value is then linked into the node's value in
 * one place.
 */
#include "engine/expressions/QLVExprNodeCase.h"

#include <memory>
#include <utility>

namespace qlv {

TQLVExprNodeCase::TQLVExprNodeCase(TQLVExpression* parentExpr, bool simpleForm, int32_t numWhen,
                                   std::vector<TQLVExprNodePtr> nodeList)
    : TQLVExprNodeVarcharResultFunction(parentExpr, doUNDEFINED, false, false),
      FSimpleForm(simpleForm),
      FNumWhen(numWhen > 0 ? numWhen : 0) {
  TakeChildren(std::move(nodeList));
  FElseExists = ChildrenCount() > ElseIndex();
}

bool TQLVExprNodeCase::IsIgnoredChild(int32_t index) {
  // With two WHENs the simple form ignores children 0, 1 and 3, leaving results 2 and 4 and the
  // ELSE at 5; the upper limit keeps that odd ELSE index in. The searched form ignores 0 and 2,
  // leaving 1, 3 and the ELSE at 4.
  if (FSimpleForm) return index == 0 || (index % 2 == 1 && index <= 2 * FNumWhen - 1);
  return index < 2 * FNumWhen && index % 2 == 0;
}

TQLVVariant* TQLVExprNodeCase::GetDataValue() {
  DetectResultType();
  Value.Clear(FBaseType);
  int32_t taken = -1;
  if (FSimpleForm) {
    const TQLVVariant* operand = ChildrenCount() > 0 ? Child(0)->GetDataValue() : nullptr;
    for (int32_t w = 0; operand != nullptr && w < FNumWhen; ++w) {
      const int32_t i = 1 + 2 * w;
      // A WHEN whose result child is absent is not tried.
      if (i + 1 >= ChildrenCount()) break;
      if (operand->Compare(*Child(i)->GetDataValue(), false, FCaseInsensitive, false) == cmprEqual) {
        taken = i + 1;
        break;
      }
    }
  } else {
    for (int32_t w = 0; w < FNumWhen; ++w) {
      const int32_t i = 2 * w;
      if (i + 1 >= ChildrenCount()) break;
      if (Child(i)->GetBooleanValue()) {
        taken = i + 1;
        break;
      }
    }
  }
  // The ELSE result is found by its position.
  if (taken < 0 && ElseIndex() < ChildrenCount()) taken = ElseIndex();
  // With no branch and no ELSE, the value stays as cleared above.
  if (taken >= 0) Value.Assign(Child(taken)->GetDataValue(), false);
  return &Value;
}

TQLVExprNodePtr TQLVExprNodeCase::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  // Form and WHEN count are placeholders until Assign copies them.
  return std::make_unique<TQLVExprNodeCase>(parentExpr, false, 0, std::vector<TQLVExprNodePtr>{});
}

void TQLVExprNodeCase::Assign(const TQLVExprNode* source) {
  TQLVExprNodeVarcharResultFunction::Assign(source);
  const auto* s = static_cast<const TQLVExprNodeCase*>(source);
  FSimpleForm = s->FSimpleForm;
  FElseExists = s->FElseExists;
  FNumWhen = s->FNumWhen;
}

}  // namespace qlv
