// The planning half of the table search: merging the index conditions of one
// search, recognising searches no record can satisfy, and choosing the
// condition (or pair) whose index range is scanned. Kept apart from the table
// object so that each rule can be checked against brute force.
#pragma once

#include <cstdint>

#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/schema/QLVSearchCondition.h"

namespace qlv {

class TQLVBaseIndexManager;
class TQLVBaseRecordManager;

// What merging two conditions of one index leaves.
enum class TQLVMergeOutcome : uint8_t {
  None,     // no record satisfies both
  First,    // the first alone
  Second,   // the second alone
  Shorter,  // the one over fewer key fields
  Longer,   // the one over more key fields
  Equal,    // the longer key as an equality
  Both      // both stay
};

// The merge of (kind1 over count1 fields) with (kind2 over count2 fields)
// whose keys compare as `cmp` over the shorter length.
TQLVMergeOutcome MergeScanConditionKinds(TQLVSearchCondition kind1, int32_t count1, TQLVSearchCondition kind2,
                                         int32_t count2, int32_t cmp);

// Merges the index conditions per index, drops duplicates and puts the
// expression conditions after them. False when no record can match (the
// array is then left as it was).
bool CombineScanConditions(TQLVScanSearchConditionArray& conditions, TQLVBaseIndexManager& indexManager);

struct TQLVScanChoice {
  int32_t Start = -1;
  int32_t End = -1;
};

// The start and end conditions of the scan. `recordCount` is the table's;
// `currentPosition` the approximate record number of the cursor's record
// (storage order only, -1 otherwise).
TQLVScanChoice ChooseScanConditions(const TQLVScanSearchConditionArray& conditions, TQLVBaseIndexManager& indexManager,
                                    int32_t sessionID, int64_t recordCount, int32_t cursorIndexID,
                                    int64_t currentPosition, bool goForward);

}  // namespace qlv
