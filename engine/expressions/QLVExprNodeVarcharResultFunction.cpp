/*
 * Works out one result type and size from the children that may supply the result, and caches them
 * in FType and FSize. GetDataType and GetDataSize both run the detection, so either may be called
 * first; a subclass leaves a child out through IsIgnoredChild.
 */
#include "engine/expressions/QLVExprNodeVarcharResultFunction.h"

#include <algorithm>
#include <utility>

#include "engine/values/QLVValueConvert.h"

namespace qlv {

namespace {

constexpr int32_t kUnknownTextSize = 1024;

}  // namespace

void TQLVExprNodeVarcharResultFunction::TakeChildren(std::vector<TQLVExprNodePtr> nodeList) {
  Clear();
  for (auto& n : nodeList) AddChild(std::move(n));
}

bool TQLVExprNodeVarcharResultFunction::IsIgnoredChild(int32_t) { return false; }

void TQLVExprNodeVarcharResultFunction::DetectResultType() {
  // aftUnknown doubles as the mark for not yet found, so a node whose children give no known type
  // is examined again at the next call.
  if (FType != aftUnknown) return;
  FSize = 0;
  bool first = true;
  for (int32_t i = 0; i < ChildrenCount(); ++i) {
    if (Child(i) == nullptr || IsIgnoredChild(i)) continue;
    const TQLVAdvancedFieldType t = Child(i)->GetDataType();
    const int32_t s = Child(i)->GetDataSize();
    if (first) {
      FType = t;
      FSize = s;
      first = false;
      continue;
    }
    // This must test FType before it is merged below. Text sizes 10 and 30 give 30; a text of 20
    // beside a number gives 0, which becomes 1024 if the common type is text.
    if (!IsStringAdvancedFieldType(FType) || !IsStringAdvancedFieldType(t))
      FSize = 0;
    else
      FSize = std::max(FSize, s);
    FType = GetCommonAdvancedFieldType(FType, t);
  }
  FBaseType = AdvancedToBaseFieldType(FType);
  if (IsStringAdvancedFieldType(FType) && FSize == 0) FSize = kUnknownTextSize;
}

TQLVAdvancedFieldType TQLVExprNodeVarcharResultFunction::GetDataType() {
  DetectResultType();
  return FType;
}

int32_t TQLVExprNodeVarcharResultFunction::GetDataSize() {
  DetectResultType();
  return FSize;
}

bool TQLVExprNodeVarcharResultFunction::HasNullValues() {
  const TQLVVariant* v = GetDataValue();
  return v == nullptr || v->IsNull();
}

void TQLVExprNodeVarcharResultFunction::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  const auto* s = static_cast<const TQLVExprNodeVarcharResultFunction*>(source);
  FBaseType = s->FBaseType;
  FType = s->FType;
  FSize = s->FSize;
}

}  // namespace qlv
