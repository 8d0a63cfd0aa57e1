#include "engine/tables/QLVTableSearch.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/tables/QLVIndex.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVRecordManager.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableManagerMessages.h"
#include "engine/values/QLVFieldTypes.h"

namespace qlv {

namespace {

// One letter per sign of the key comparison (<0, =0, >0), rows and columns in
// the order scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual:
//   N none, 1 first, 2 second, S shorter, L longer, B both,
//   a first if it has the more fields, else both
//   b none if the first has the fewer fields, else both
//   c second if it has the more fields, else both
//   d none if the second has the fewer fields, else both
//   e equality if both have as many fields, else both
//   f both when the equality has the fewer fields, else none: an equality on
//     a prefix meets records on either side of a longer bound
constexpr const char* kMergeTable[5][5] = {
    {"NLN", "1fN", "Nf1", "1aN", "Na1"},
    {"Nf2", "1S2", "NNB", "112", "NbB"},
    {"2fN", "BNN", "2S1", "BbN", "211"},
    {"Nc2", "1B2", "NdB", "1L2", "NeB"},
    {"2cN", "BdN", "221", "BeN", "2L1"},
};

}  // namespace

TQLVMergeOutcome MergeScanConditionKinds(TQLVSearchCondition kind1, int32_t count1, TQLVSearchCondition kind2,
                                         int32_t count2, int32_t cmp) {
  if (kind1 < scEqual || kind1 > scGreaterEqual || kind2 < scEqual || kind2 > scGreaterEqual) {
    return TQLVMergeOutcome::Both;
  }
  const int32_t minCount = std::min(count1, count2);
  const int32_t maxCount = std::max(count1, count2);
  const char cell = kMergeTable[kind1 - scEqual][kind2 - scEqual][cmp < 0 ? 0 : (cmp == 0 ? 1 : 2)];
  switch (cell) {
    case 'N': return TQLVMergeOutcome::None;
    case '1': return TQLVMergeOutcome::First;
    case '2': return TQLVMergeOutcome::Second;
    case 'S': return TQLVMergeOutcome::Shorter;
    case 'L': return TQLVMergeOutcome::Longer;
    case 'a': return count1 == maxCount ? TQLVMergeOutcome::First : TQLVMergeOutcome::Both;
    case 'b': return count1 == minCount ? TQLVMergeOutcome::None : TQLVMergeOutcome::Both;
    case 'c': return count2 == maxCount ? TQLVMergeOutcome::Second : TQLVMergeOutcome::Both;
    case 'd': return count2 == minCount ? TQLVMergeOutcome::None : TQLVMergeOutcome::Both;
    case 'e': return minCount == maxCount ? TQLVMergeOutcome::Equal : TQLVMergeOutcome::Both;
    case 'f': {
      const int32_t equalityCount = kind1 == scEqual ? count1 : count2;
      const int32_t otherCount = kind1 == scEqual ? count2 : count1;
      return equalityCount < otherCount ? TQLVMergeOutcome::Both : TQLVMergeOutcome::None;
    }
    default: return TQLVMergeOutcome::Both;
  }
}

namespace {

// False when no record satisfies both; `merged` when `c2` was folded into
// `c1`.
bool MergeScanConditions(TQLVScanSearchCondition& c1, const TQLVScanSearchCondition& c2, TQLVIndex& index,
                         bool& merged) {
  merged = false;
  if (c1.KeyRecordBuffer == nullptr || c2.KeyRecordBuffer == nullptr || c1.Condition == scNone ||
      c2.Condition == scNone) {
    return true;
  }
  const int32_t minCount = std::min(c1.KeyFieldCount, c2.KeyFieldCount);
  const int32_t cmp = index.CompareRecordBuffersByIndex(c1.KeyRecordBuffer, c2.KeyRecordBuffer, minCount);
  const TQLVMergeOutcome outcome =
      MergeScanConditionKinds(c1.Condition, c1.KeyFieldCount, c2.Condition, c2.KeyFieldCount, cmp);
  const TQLVScanSearchCondition& shorter = c1.KeyFieldCount <= c2.KeyFieldCount ? c1 : c2;
  const TQLVScanSearchCondition& longer = c1.KeyFieldCount >= c2.KeyFieldCount ? c1 : c2;
  switch (outcome) {
    case TQLVMergeOutcome::None: return false;
    case TQLVMergeOutcome::Both: return true;
    case TQLVMergeOutcome::First: break;
    case TQLVMergeOutcome::Second: c1 = c2; break;
    case TQLVMergeOutcome::Shorter: c1 = TQLVScanSearchCondition(shorter); break;
    case TQLVMergeOutcome::Longer: c1 = TQLVScanSearchCondition(longer); break;
    case TQLVMergeOutcome::Equal: {
      TQLVScanSearchCondition equality = longer;
      equality.Condition = scEqual;
      c1 = equality;
      break;
    }
  }
  merged = true;
  return true;
}

bool SameScanCondition(const TQLVScanSearchCondition& a, const TQLVScanSearchCondition& b, TQLVIndex& index) {
  if (a.Expression != nullptr || b.Expression != nullptr) return false;
  if (a.IndexID != b.IndexID || a.Condition != b.Condition || a.Condition == scNone ||
      a.KeyFieldCount != b.KeyFieldCount) {
    return false;
  }
  if (a.KeyRecordBuffer == nullptr || b.KeyRecordBuffer == nullptr) return a.KeyRecordBuffer == b.KeyRecordBuffer;
  return index.CompareRecordBuffersByIndex(a.KeyRecordBuffer, b.KeyRecordBuffer, a.KeyFieldCount) == 0;
}

void RemoveDuplicateScanConditions(std::vector<TQLVScanSearchCondition>& items, TQLVBaseIndexManager& indexManager) {
  size_t i = 0;
  while (i < items.size() && items.size() > 1) {
    bool deleted = false;
    TQLVIndex* index = indexManager.OpenIndex(items[i].IndexID);
    for (size_t j = 0; j < items.size(); ++j) {
      if (j != i && SameScanCondition(items[i], items[j], *index)) {
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        deleted = true;
        break;
      }
    }
    if (!deleted) ++i;
  }
}

// Asks the definitions, not an opened index: a search whose equality is
// not unique opens the index later anyway, and one that is needs no more.
bool IsUniqueSearchIndex(TQLVBaseIndexManager& indexManager, int32_t indexID) {
  const auto* found = static_cast<const TQLVIndexDef*>(indexManager.IndexDefs().GetDefByObjectId(indexID));
  if (found == nullptr) return false;
  const TQLVIndexDef& def = *found;
  if (def.FUnique != 0) return true;
  if (def.ColumnCount() == 0) return false;
  const TQLVFieldDefs* fields = indexManager.TableData()->TableFieldDefs();
  if (fields == nullptr) return false;
  const int32_t fieldNo = fields->GetDefNumberByName(def.GetIndexColumn(0).FieldName());
  if (fieldNo < 0) return false;
  return IsAutoIncAdvancedFieldType(fields->GetDef(fieldNo)->FAdvancedFieldType);
}

bool IsIndexCondition(const TQLVScanSearchCondition& c) { return c.Expression == nullptr; }

// Where the records a condition selects lie in its index: a suffix (a lower
// bound), a prefix (an upper bound) or a band of equal keys.
enum class TBoundSide : uint8_t { Lower, Upper, Band, None };

TBoundSide BoundSide(const TQLVScanSearchCondition& c) {
  switch (c.Condition) {
    case scGreater:
    case scGreaterEqual: return TBoundSide::Lower;
    case scLower:
    case scLowerEqual: return TBoundSide::Upper;
    case scEqual: return TBoundSide::Band;
    default: return TBoundSide::None;
  }
}

// A scan from the first entry of one to the last entry of the other holds
// exactly the entries both select only when they bound different sides: of
// two lower bounds the scan would run to the index's end, skipping the test
// of the second. A band beside a bound is a range too, since a bound left
// beside an equality by the merge has its edge inside the band.
bool IsScanPair(const TQLVScanSearchCondition& a, const TQLVScanSearchCondition& b) {
  const TBoundSide sa = BoundSide(a);
  const TBoundSide sb = BoundSide(b);
  return sa != TBoundSide::None && sb != TBoundSide::None && sa != sb && a.IndexID == b.IndexID &&
         IsIndexCondition(a) && IsIndexCondition(b);
}

// Puts the pair in scan order: forward from the condition whose records
// start first in the index (its lower bound, or the band beside an upper
// bound), backward from the one whose records end last.
void OrderScanPair(const TQLVScanSearchConditionArray& conditions, TQLVBaseIndexManager& indexManager,
                   TQLVScanChoice& choice, bool goForward) {
  TQLVIndex* index = indexManager.OpenIndex(conditions[choice.Start].IndexID);
  if (index == nullptr) RaiseQLV(20059, msg::SIndexPointerIsNil);
  const TQLVScanSearchCondition& s = conditions[choice.Start];
  const TQLVScanSearchCondition& e = conditions[choice.End];
  const bool startIsLower = index->CompareConditions(s, e) < index->CompareConditions(e, s);
  if (startIsLower != goForward) std::swap(choice.Start, choice.End);
}

// Merges without a partner to merge with: the index condition first, the
// expressions after it in their order, as the general path leaves them.
bool CombineSingleIndexCondition(TQLVScanSearchConditionArray& conditions) {
  bool incompatible = false;
  int32_t indexCondition = -1;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TQLVScanSearchCondition& c = conditions[i];
    if (c.Expression != nullptr) {
      incompatible = c.Expression->IsIncompatible();
    } else {
      indexCondition = i;
    }
  }
  if (incompatible) return false;
  if (indexCondition > 0) {
    auto first = conditions.Items.begin();
    std::rotate(first, first + indexCondition, first + indexCondition + 1);
  }
  return true;
}

template <typename Position>
TQLVScanChoice ChooseScan(const TQLVScanSearchConditionArray& conditions, TQLVBaseIndexManager& indexManager,
                          int32_t sessionID, int64_t recordCount, int32_t cursorIndexID, Position currentPosition,
                          bool goForward) {
  TQLVScanChoice choice;
  const int32_t count = conditions.Count();

  // A unique equality reads at most one entry.
  int32_t equalityCount = 0;
  int32_t onlyEquality = -1;
  int32_t indexConditionCount = 0;
  int32_t onlyIndexCondition = -1;
  for (int32_t i = 0; i < count && choice.Start < 0; ++i) {
    const TQLVScanSearchCondition& c = conditions[i];
    if (!IsIndexCondition(c)) continue;
    ++indexConditionCount;
    onlyIndexCondition = i;
    if (c.IndexID == -1 || c.Condition != scEqual) continue;
    ++equalityCount;
    onlyEquality = i;
    if (IsUniqueSearchIndex(indexManager, c.IndexID)) choice.Start = i;
  }
  if (choice.Start < 0) {
    if (equalityCount == 1) {
      choice.Start = onlyEquality;
    } else if (indexConditionCount == 1 && conditions[onlyIndexCondition].IndexID == cursorIndexID &&
               cursorIndexID != -1) {
      choice.Start = onlyIndexCondition;
    }
  }

  if (choice.Start < 0) {
    int64_t best = recordCount;
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
      const TQLVScanSearchCondition& c = conditions[i];
      if (!IsIndexCondition(c) || c.IndexID == -1) continue;
      int32_t partner = -1;
      if (i + 1 < count && IsScanPair(c, conditions[i + 1])) partner = i + 1;
      TQLVIndex* index = indexManager.FindOpenIndex(c.IndexID);
      if (index == nullptr) index = indexManager.OpenIndex(c.IndexID);
      if (index == nullptr) RaiseQLV(20058, msg::SIndexPointerIsNil);
      const int64_t estimate = index->GetApproxRangeRecordCount(sessionID, recordCount, &c,
                                                                partner >= 0 ? &conditions[partner] : &c);
      if (estimate < best) {
        best = estimate;
        choice = {i, partner};
        found = true;
      }
      if (partner >= 0) ++i;
    }
    if (found) {
      int64_t limit = recordCount;
      if (cursorIndexID == -1) limit = (recordCount - currentPosition()) / 5;
      // Past the limit a range costs more than walking the table.
      if (limit < 0 || (best > 0 && best > limit / best)) choice = {};
    }
  }

  if (choice.Start < 0) {
    for (int32_t i = 0; i < count; ++i) {
      if (IsIndexCondition(conditions[i]) && conditions[i].IndexID != -1) {
        choice.Start = i;
        break;
      }
    }
  }

  if (choice.Start >= 0 && choice.End >= 0) OrderScanPair(conditions, indexManager, choice, goForward);
  return choice;
}

}  // namespace

bool CombineScanConditions(TQLVScanSearchConditionArray& conditions, TQLVBaseIndexManager& indexManager) {
  int32_t indexConditions = 0;
  for (const TQLVScanSearchCondition& item : conditions.Items) {
    if (item.Expression == nullptr) ++indexConditions;
  }
  if (indexConditions <= 1) return CombineSingleIndexCondition(conditions);

  bool incompatible = false;
  std::vector<int32_t> indexIDs;
  for (const TQLVScanSearchCondition& item : conditions.Items) {
    if (item.Expression != nullptr) {
      incompatible = item.Expression->IsIncompatible();
    } else if (std::find(indexIDs.begin(), indexIDs.end(), item.IndexID) == indexIDs.end()) {
      indexIDs.push_back(item.IndexID);
    }
  }
  if (incompatible) return false;

  std::vector<TQLVScanSearchCondition> merged;
  merged.reserve(conditions.Items.size());
  for (int32_t indexID : indexIDs) {
    TQLVIndex* index = indexManager.OpenIndex(indexID);
    for (const TQLVScanSearchCondition& item : conditions.Items) {
      if (item.Expression != nullptr || item.IndexID != indexID) continue;
      bool foldedIn = false;
      for (TQLVScanSearchCondition& kept : merged) {
        if (kept.IndexID != indexID) continue;
        if (!MergeScanConditions(kept, item, *index, foldedIn)) return false;
        if (foldedIn) break;
      }
      if (!foldedIn) merged.push_back(item);
    }
  }
  RemoveDuplicateScanConditions(merged, indexManager);
  for (const TQLVScanSearchCondition& item : conditions.Items) {
    if (item.Expression != nullptr) merged.push_back(item);
  }
  conditions.Items = std::move(merged);
  return true;
}

TQLVScanChoice ChooseScanConditions(const TQLVScanSearchConditionArray& conditions, TQLVBaseIndexManager& indexManager,
                                    int32_t sessionID, int64_t recordCount, int32_t cursorIndexID,
                                    int64_t currentPosition, bool goForward) {
  return ChooseScan(conditions, indexManager, sessionID, recordCount, cursorIndexID,
                    [currentPosition] { return currentPosition; }, goForward);
}

TQLVScanChoice ChooseScanConditions(const TQLVScanSearchConditionArray& conditions, TQLVBaseIndexManager& indexManager,
                                    int32_t sessionID, int64_t recordCount, int32_t cursorIndexID,
                                    TQLVBaseRecordManager* recordManager, const TQLVRecordID& currentRecordID,
                                    bool goForward) {
  auto position = [&]() -> int64_t {
    return recordManager != nullptr ? recordManager->GetApproximateRecNo(currentRecordID, sessionID) : -1;
  };
  return ChooseScan(conditions, indexManager, sessionID, recordCount, cursorIndexID, position, goForward);
}

void CompleteScanRange(const TQLVScanSearchConditionArray& conditions, TQLVBaseIndexManager& indexManager,
                       TQLVScanChoice& choice, bool goForward) {
  if (choice.Start < 0 || choice.End >= 0 || conditions.Count() < 2) return;
  const TQLVScanSearchCondition& start = conditions[choice.Start];
  const TBoundSide side = BoundSide(start);
  // A band ends by itself.
  if (side != TBoundSide::Lower && side != TBoundSide::Upper) return;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TQLVScanSearchCondition& c = conditions[i];
    const TBoundSide other = BoundSide(c);
    if (i == choice.Start || (other != TBoundSide::Lower && other != TBoundSide::Upper) ||
        !IsScanPair(start, c)) {
      continue;
    }
    choice.End = i;
    OrderScanPair(conditions, indexManager, choice, goForward);
    return;
  }
}

}  // namespace qlv
