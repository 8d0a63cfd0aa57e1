// TQLVExprNodeIsNullFunction: ISNULL(a) tests a for null; ISNULL(a, b)
// gives a, or b converted to a's declared type when a is null.
#pragma once

#include "engine/expressions/QLVExprNode.h"

namespace qlv {

class TQLVExprNodeIsNullFunction : public TQLVExprNode {
 public:
  TQLVExprNodeIsNullFunction(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node1,
                             TQLVExprNodePtr node2);

  // 11600 when a is null and the two declared types are neither equal nor
  // both scalar. Other operand counts leave the value unchanged.
  TQLVVariant* GetDataValue() override;
  TQLVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool HasNullValues() override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  void Assign(const TQLVExprNode* source) override;
  const char* ClassName() const override { return "TQLVExprNodeIsNullFunction"; }

 private:
  // Declared types of the operands, read the first time a is null.
  TQLVAdvancedFieldType FType1 = aftUnknown;
  TQLVAdvancedFieldType FType2 = aftUnknown;
};

}  // namespace qlv
