// TQLVExprNodeNullIfFunction: NULLIF(a, b) is a, or null when a equals b.
#pragma once

#include "engine/expressions/QLVExprNode.h"

namespace qlv {

class TQLVExprNodeNullIfFunction : public TQLVExprNode {
 public:
  TQLVExprNodeNullIfFunction(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node1,
                             TQLVExprNodePtr node2);

  // Equality as the typed value orders (the node's case-insensitivity); a
  // null b never equals a present a. Comparison errors pass through.
  TQLVVariant* GetDataValue() override;
  // Type, size and null answer of a.
  TQLVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool HasNullValues() override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  const char* ClassName() const override { return "TQLVExprNodeNullIfFunction"; }
};

}  // namespace qlv
