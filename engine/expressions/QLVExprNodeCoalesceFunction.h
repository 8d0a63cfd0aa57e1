// TQLVExprNodeCoalesceFunction: COALESCE(a, b, ...), the first operand that
// is not null, converted to the operands' common type.
#pragma once

#include <vector>

#include "engine/expressions/QLVExprNodeVarcharResultFunction.h"

namespace qlv {

class TQLVExprNodeCoalesceFunction : public TQLVExprNodeVarcharResultFunction {
 public:
  TQLVExprNodeCoalesceFunction(TQLVExpression* parentExpr, std::vector<TQLVExprNodePtr> nodeList);

  // All null: the last operand's null value.
  TQLVVariant* GetDataValue() override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  const char* ClassName() const override { return "TQLVExprNodeCoalesceFunction"; }
};

}  // namespace qlv
