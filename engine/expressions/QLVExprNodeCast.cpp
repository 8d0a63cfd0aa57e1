/*
 * Evaluates the operand anew on each call and converts it inside the node's own value, so the
 * declared cast type and the stored base type are kept apart.
 */
#include "engine/expressions/QLVExprNodeCast.h"

#include <memory>
#include <utility>

namespace qlv {

TQLVExprNodeCast::TQLVExprNodeCast(TQLVExpression* parentExpr, TQLVExprNodePtr node, TQLVAdvancedFieldType castType,
                                   TQLVExprNodePtr sizeNode)
    : TQLVExprNode(parentExpr, doCAST, std::move(node), std::move(sizeNode), true, false), FCastType(castType) {}

TQLVVariant* TQLVExprNodeCast::GetDataValue() {
  int32_t maxLen = 0;
  if (ChildrenCount() > 1) maxLen = Child(1)->GetDataValue()->AsInteger();
  // The limit is set before the operand is assigned, and on every call, since the size is itself
  // an evaluated node. A missing or negative size sets 0.
  Value.SetMaxStrLen(maxLen > 0 ? maxLen : 0);
  if (ChildrenCount() > 0)
    Value.Assign(Child(0)->GetDataValue(), false);
  else
    Value.Clear();
  Value.Cast(AdvancedToBaseFieldType(FCastType));
  return &Value;
}

TQLVExprNodePtr TQLVExprNodeCast::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  // The unknown type stands until Assign copies the real one.
  return std::make_unique<TQLVExprNodeCast>(parentExpr, nullptr, aftUnknown, nullptr);
}

void TQLVExprNodeCast::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  FCastType = static_cast<const TQLVExprNodeCast*>(source)->FCastType;
}

}  // namespace qlv
