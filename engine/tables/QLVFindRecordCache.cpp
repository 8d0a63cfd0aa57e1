/*
 * Lends out parsed search expressions and takes them back, so that the costly parse happens only
 * when no idle match exists. GetCacheItem matches on name hash, upper-cased names and both flags,
 * binds the item to the caller's cursor and values, and raises its use count. PutCacheItem lowers
 * the count, which makes the item eligible again, so each successful GetCacheItem needs one
 * PutCacheItem. One mutex guards the list and the counts.
 */
#include "engine/tables/QLVFindRecordCache.h"

#include <algorithm>

#include "engine/base/QLVNameHash.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExpression.h"

namespace qlv {

TQLVFindRecordCache::TQLVFindRecordCache(TQLVTableData* aTableData) : LTableData(aTableData) {}

TQLVFindRecordCache::~TQLVFindRecordCache() { Clear(true); }

TQLVFindRecordCacheItem* TQLVFindRecordCache::GetCacheItem(TQLVCursor* cursor, std::u16string_view keyFields,
                                                           const TQLVPlatformVariant& keyValues, bool caseInsensitive,
                                                           bool partialKey) {
  std::u16string names = UpperCaseWideString(keyFields);
  const uint32_t crc = WideNameCRC(names, false);
  std::lock_guard lock(FSync);
  TQLVFindRecordCacheItem* item = nullptr;
  for (const auto& candidate : FItems) {
    // An item in use never matches, since its expression carries one cursor and one set of values.
    // Two overlapping Locates over the same fields therefore leave two equal items, both reusable
    // later.
    if (candidate->UseCount == 0 && candidate->FieldNamesCRC == crc && candidate->FieldNames == names &&
        candidate->CaseInsensitive == caseInsensitive && candidate->PartialKey == partialKey) {
      item = candidate.get();
      break;
    }
  }
  if (item == nullptr) {
    auto made = std::make_unique<TQLVFindRecordCacheItem>();
    made->FieldNamesCRC = crc;
    made->FieldNames = std::move(names);
    made->CaseInsensitive = caseInsensitive;
    made->PartialKey = partialKey;
    made->SearchExpression = std::make_unique<TQLVExpression>(cursor != nullptr ? cursor->Session() : nullptr);
    TQLVWideStringList list;
    // Split from the caller's spelling, because `names` was moved into the item above and can no
    // longer be read.
    for (const std::u16string& name : SplitNameList(keyFields)) list.Add(name);
    made->SearchExpression->ParseForLocate(cursor, list, caseInsensitive, partialKey);
    FItems.push_back(std::move(made));
    item = FItems.back().get();
  } else {
    item->SearchExpression->AssignCursor(cursor);
  }
  item->SearchExpression->SetLocateParams(keyValues);
  // Counted only once the values are set: if that step throws, the item stays idle in the list.
  ++item->UseCount;
  return item;
}

void TQLVFindRecordCache::PutCacheItem(TQLVFindRecordCacheItem* item) {
  std::lock_guard lock(FSync);
  for (const auto& held : FItems) {
    // Found by address before anything is read through the pointer.
    if (held.get() == item) {
      if (item->UseCount > 0) --item->UseCount;
      return;
    }
  }
}

void TQLVFindRecordCache::Clear(bool clearAll) {
  // Takes over the removed items so that their expressions are destroyed after the lock is
  // released.
  std::vector<std::unique_ptr<TQLVFindRecordCacheItem>> freed;
  {
    std::lock_guard lock(FSync);
    auto keep = std::stable_partition(FItems.begin(), FItems.end(),
                                      [clearAll](const auto& item) { return !clearAll && item->UseCount > 0; });
    std::move(keep, FItems.end(), std::back_inserter(freed));
    FItems.erase(keep, FItems.end());
  }
  for (auto& item : freed) {
    try {
      item.reset();
    } catch (...) {
    }
  }
}

int32_t TQLVFindRecordCache::Count() {
  std::lock_guard lock(FSync);
  return static_cast<int32_t>(FItems.size());
}

}  // namespace qlv
