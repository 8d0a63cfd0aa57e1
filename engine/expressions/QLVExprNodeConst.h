// TQLVExprNodeConst: a literal, or the value of a named SQL parameter.
#pragma once

#include "engine/expressions/QLVExprNode.h"

namespace qlv {

class TQLVExprNodeConst final : public TQLVExprNode {
 public:
  using TQLVExprNode::TQLVExprNode;

  TQLVVariant* GetDataValue() override { return &Value; }
  // Takes `newValue` with its name: copied with `copyFlag`, else linked
  // (then `newValue` must outlive the link).
  void SetDataValue(const TQLVVariant& newValue, bool copyFlag) { Value.Assign(&newValue, copyFlag, true); }
  TQLVAdvancedFieldType GetDataType() override { return BaseToAdvancedFieldType(Value.DataType()); }
  // Characters of a text value without its terminator; 0 otherwise.
  int32_t GetDataSize() override;
  // A constant belongs to every operator.
  bool CanBeAssigned(TQLVAO*) override { return true; }
  void ExtractAllParameterNodes(std::vector<TQLVExprNode*>& nodeList) override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  const char* ClassName() const override { return "TQLVExprNodeConst"; }
};

}  // namespace qlv
