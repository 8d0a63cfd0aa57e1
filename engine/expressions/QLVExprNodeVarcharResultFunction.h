// TQLVExprNodeVarcharResultFunction: the base of COALESCE and CASE, whose
// result type is the common type of the operands that can be the result.
#pragma once

#include <vector>

#include "engine/expressions/QLVExprNode.h"

namespace qlv {

class TQLVExprNodeVarcharResultFunction : public TQLVExprNode {
 public:
  using TQLVExprNode::TQLVExprNode;

  TQLVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // Evaluates the node: whether its value is null.
  bool HasNullValues() override;
  void Assign(const TQLVExprNode* source) override;
  // Whether child `index` is left out of the result type.
  virtual bool IsIgnoredChild(int32_t index);

 protected:
  // Takes `nodeList` as the children (in that order).
  void TakeChildren(std::vector<TQLVExprNodePtr> nodeList);
  // Finds the result type and size once: the common type of the result
  // children; texts of different sizes declare the larger, a text mixed
  // with another type declares 0, and a text still without size 1024.
  void DetectResultType();

  TQLVBaseFieldType FBaseType = bftUnknown;
  TQLVAdvancedFieldType FType = aftUnknown;
  int32_t FSize = 0;
};

}  // namespace qlv
