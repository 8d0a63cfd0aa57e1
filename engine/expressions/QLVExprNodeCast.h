// TQLVExprNodeCast: CAST(operand AS type[(size)]).
#pragma once

#include "engine/expressions/QLVExprNode.h"

namespace qlv {

class TQLVExprNodeCast : public TQLVExprNode {
 public:
  // `sizeNode` (may be null) gives the most characters a text keeps.
  TQLVExprNodeCast(TQLVExpression* parentExpr, TQLVExprNodePtr node, TQLVAdvancedFieldType castType,
                   TQLVExprNodePtr sizeNode);

  // The operand linked, a text cut to the size, then converted in place
  // to the cast type's storage type (conversion errors pass through).
  TQLVVariant* GetDataValue() override;
  TQLVAdvancedFieldType GetDataType() override { return FCastType; }
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  void Assign(const TQLVExprNode* source) override;
  const char* ClassName() const override { return "TQLVExprNodeCast"; }

  TQLVAdvancedFieldType CastType() const { return FCastType; }

 private:
  TQLVAdvancedFieldType FCastType;
};

}  // namespace qlv
