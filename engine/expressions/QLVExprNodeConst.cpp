/*
 * Measures constant text, gathers the nodes marked as parameters into a caller's list, and makes
 * fresh constant nodes.
 */
#include "engine/expressions/QLVExprNodeConst.h"

#include <memory>

namespace qlv {

int32_t TQLVExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsStringDataType()) return 0;
  return Value.DataSize() - (Value.IsWideStringDataType() ? 2 : 1);
}

void TQLVExprNodeConst::ExtractAllParameterNodes(std::vector<TQLVExprNode*>& nodeList) {
  if (FIsParameter) nodeList.push_back(this);
}

// This node's value is not passed on to the new one.
TQLVExprNodePtr TQLVExprNodeConst::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return std::make_unique<TQLVExprNodeConst>(parentExpr, true, false);
}

}  // namespace qlv
