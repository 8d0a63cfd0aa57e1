// Index-scan conditions that the table engine takes from a filter: each is
// either a comparison an index can serve (with its key in a record buffer)
// or a whole filter expression not yet broken into such comparisons.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/schema/QLVSearchCondition.h"

namespace qlv {

class TQLVExpression;
class TQLVExprNode;
class TQLVIndexDefs;

struct TQLVScanSearchCondition {
  TQLVSearchCondition Condition = scNone;
  // Engine buffer holding the key value; not owned by the condition.
  uint8_t* KeyRecordBuffer = nullptr;
  int32_t KeyFieldCount = 0;
  // Object identifier of the index to scan; -1 = none.
  int32_t IndexID = -1;
  // A filter expression not yet broken into index conditions; not owned.
  TQLVExpression* Expression = nullptr;
};

// One comparison moved out of an expression into a scan condition: enough to
// put it back.
struct TQLVExtractedConditionInfo {
  TQLVMemoryBlock KeyRecordBuffer;  // the key the condition's KeyRecordBuffer points to
  // Where the key buffer goes when the comparison is put back, to serve
  // again; nullptr: back to the memory manager.
  TQLVMemoryBlock* KeyBufferHome = nullptr;
  // Out of its expression's tree meanwhile; nullptr in the record of a
  // node's second condition (a BETWEEN's upper bound), which follows the
  // node's first.
  TQLVExprNode* ComparisonNode = nullptr;
  TQLVExpression* Expression = nullptr;
};

// Held by value, like the conditions: a search makes one record per
// comparison it moves, so a heap block each would cost more than the search.
using TQLVExtractedConditionsInfo = std::vector<TQLVExtractedConditionInfo>;

class TQLVScanSearchConditionArray {
 public:
  TQLVScanSearchConditionArray() = default;
  TQLVScanSearchConditionArray(const TQLVScanSearchConditionArray&) = delete;
  TQLVScanSearchConditionArray& operator=(const TQLVScanSearchConditionArray&) = delete;

  // Appends a condition carrying only `expression`.
  void AddExpression(TQLVExpression* expression);
  // Appends a copy (the key buffer is shared). Raises 10388 for a condition
  // with neither an expression nor an index.
  void AddCondition(const TQLVScanSearchCondition& condition);
  // Raises 10413 outside 0..Count-1.
  void Delete(int32_t itemNo);
  // In array order, lets each expression condition present at the call move
  // what an index of `indexDefs` can serve into this array as index
  // conditions, one record per moved comparison into `info`.
  void ExtractConditionsFromExpressions(const TQLVIndexDefs* indexDefs, TQLVExtractedConditionsInfo& info);
  // In list order: puts each comparison back into its expression, hands
  // its key buffer to the record's KeyBufferHome (or the memory manager)
  // and frees the record. A record
  // without expression, node (but a second bound's, right after a record of
  // its expression) or key buffer raises 20060 / 20061 / 20062;
  // the records handled before it are already released.
  void ReturnConditionsToExpressions(TQLVExtractedConditionsInfo& info);

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  const TQLVScanSearchCondition& operator[](int32_t i) const { return Items[static_cast<size_t>(i)]; }

  // Conditions are small and copied freely; a reference into the array
  // lasts until the next append.
  std::vector<TQLVScanSearchCondition> Items;
};

}  // namespace qlv
