// The planning half of the table search: merging the index conditions of one
// search, recognising searches no record can satisfy, and choosing the
// condition (or pair) whose index range is scanned. Kept apart from the table
// object so that each rule can be checked against brute force.
#pragma once

#include <cstdint>

#include "engine/containers/QLVRecordID.h"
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
// (storage order only, -1 otherwise). Two conditions of one index are taken
// as a pair only when together they bound a range: never two bounds on the
// same side, whose pair would scan up to the wrong end.
TQLVScanChoice ChooseScanConditions(const TQLVScanSearchConditionArray& conditions, TQLVBaseIndexManager& indexManager,
                                    int32_t sessionID, int64_t recordCount, int32_t cursorIndexID,
                                    int64_t currentPosition, bool goForward);
// The same, asking `recordManager` (may be null: position -1) for the
// position of `currentRecordID` only when a range's estimate has to be
// weighed against the records after the cursor, which most searches never
// reach.
TQLVScanChoice ChooseScanConditions(const TQLVScanSearchConditionArray& conditions, TQLVBaseIndexManager& indexManager,
                                    int32_t sessionID, int64_t recordCount, int32_t cursorIndexID,
                                    TQLVBaseRecordManager* recordManager, const TQLVRecordID& currentRecordID,
                                    bool goForward);

// A bound scanned alone runs to its index's end (or from its start). When
// another condition of that index bounds the other side, it becomes the
// scan's end, so that the scan starts at the lower bound and stops at the
// upper one (the reverse backward); the records it yields are the same,
// fewer entries are walked, and the partner needs no test per record.
void CompleteScanRange(const TQLVScanSearchConditionArray& conditions, TQLVBaseIndexManager& indexManager,
                       TQLVScanChoice& choice, bool goForward);

}  // namespace qlv
