/*
 * Keeps the list of scan conditions and moves comparisons between filter expressions and that
 * list. Extraction lets the expressions append index conditions and log each moved comparison in a
 * record list; the return step later walks those records to rebuild the expressions. Returning
 * leaves the conditions themselves in the array, so their raw key pointers must not be relied on
 * afterwards.
 */
#include "engine/expressions/QLVScanSearchCondition.h"

#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/expressions/QLVExpression.h"

namespace qlv {

void TQLVScanSearchConditionArray::AddExpression(TQLVExpression* expression) {
  TQLVScanSearchCondition& c = Items.emplace_back();
  c.Expression = expression;
}

void TQLVScanSearchConditionArray::AddCondition(const TQLVScanSearchCondition& condition) {
  // Either part alone is enough: an expression may come with IndexID -1, and an index condition
  // with a null expression.
  if (condition.Expression == nullptr && condition.IndexID == -1) {
    RaiseQLV(10388, msg::SInvalidScanCondition, {condition.IndexID, Count()});
  }
  Items.push_back(condition);
}

void TQLVScanSearchConditionArray::Delete(int32_t itemNo) {
  if (itemNo < 0 || itemNo >= Count()) RaiseQLV(10413, msg::SInvalidItemNo, {itemNo, Count()});
  Items.erase(Items.begin() + itemNo);
}

void TQLVScanSearchConditionArray::ExtractConditionsFromExpressions(const TQLVIndexDefs* indexDefs,
                                                                    TQLVExtractedConditionsInfo& info) {
  // The expressions append to this array: walk the conditions present now.
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    // Read before the call: an append may move the array.
    TQLVExpression* expression = Items[static_cast<size_t>(i)].Expression;
    if (expression != nullptr) expression->ExtractIndexScanConditions(indexDefs, *this, info);
  }
}

void TQLVScanSearchConditionArray::ReturnConditionsToExpressions(TQLVExtractedConditionsInfo& info) {
  size_t done = 0;
  try {
    for (; done < info.size(); ++done) {
      TQLVExtractedConditionInfo& record = info[done];
      if (record.Expression == nullptr) RaiseQLV(20060, msg::SPointerIsNil);
      // A record without a node is the second bound of the node before it.
      if (record.ComparisonNode == nullptr && (done == 0 || info[done - 1].Expression != record.Expression))
        RaiseQLV(20061, msg::SPointerIsNil);
      // The last of the checks, all made before the node is put back, so a record that fails one
      // is still unchanged.
      if (record.KeyRecordBuffer.Empty()) RaiseQLV(20062, msg::SPointerIsNil);
      if (record.ComparisonNode != nullptr) record.Expression->AddNode(record.ComparisonNode);
      if (record.KeyBufferHome != nullptr)
        *record.KeyBufferHome = std::move(record.KeyRecordBuffer);
      else
        record.KeyRecordBuffer.Release();
    }
  } catch (...) {
    // Drops only the finished records, so none is returned twice: a failure at record 2 of 5
    // leaves three, the failing one first.
    info.erase(info.begin(), info.begin() + static_cast<std::ptrdiff_t>(done));
    throw;
  }
  info.clear();
}

}  // namespace qlv
