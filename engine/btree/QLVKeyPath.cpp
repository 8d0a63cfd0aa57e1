/*
 * Builds and compares routes through a B-tree, estimates how far into the index a route lies, and
 * keeps one route per session for reuse. A path grows from the root down through AddItem, and the
 * other path methods read the items below Count. In the cache, GetKeyPath has to run for a session
 * before SetKeyPath, because it creates the item that SetKeyPath fills. The record and table state
 * stored with a path decide whether a later call gets it back or starts from an empty one.
 */
#include "engine/btree/QLVKeyPath.h"

#include <algorithm>

#include "engine/base/QLVException.h"
#include "engine/btree/QLVBTreeMessages.h"

namespace qlv {

// ItemNo and Count advance together, so a new level belongs at the end only while the two are
// equal; an IncLevel or DecLevel must be undone first.
void TQLVKeyPath::AddItem(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
  if (FItemNo < 0 || FItemNo >= kMaxKeyPathItems)
    RaiseQLV(11660, msg::SKeyPathInvalidItemNo, {FItemNo, pageNo, entryNo, entryCount});
  Item(FItemNo) = {pageNo, entryNo, entryCount};
  ++FItemNo;
  ++FCount;
  FHasLeafReference = false;
}

bool TQLVKeyPath::PageExists(int32_t pageNo) const {
  for (int32_t i = 0; i < FCount; ++i) {
    if (Item(i).PageNo == pageNo) return true;
  }
  return false;
}

int32_t TQLVKeyPath::Compare(const TQLVKeyPath& other) const {
  if (FCount != other.FCount) RaiseQLV(20051, msg::SInvalidIndexKeyPath);
  // The first level with different entries decides. Paths (page 1, entry 2), (page 7, entry 0) and
  // (page 1, entry 3), (page 9, entry 4) give -1 at the root, so pages 7 and 9 are not compared.
  // Equal entries must lead to the same child page.
  for (int32_t i = 0; i < FCount; ++i) {
    const TQLVKeyPathItem& a = Item(i);
    const TQLVKeyPathItem& b = other.Item(i);
    if (a.PageNo != b.PageNo) RaiseQLV(20052, msg::SInvalidIndexKeyPath);
    if (a.EntryNo < b.EntryNo) return -1;
    if (a.EntryNo > b.EntryNo) return 1;
  }
  return 0;
}

double TQLVKeyPath::GetApproxRecNoInPercents() const {
  int64_t a = 1;
  int64_t b = 0;
  bool exact = true;
  // Works from the leaf up, keeping the position as the fraction b/a. With entry 1 of 4 at the
  // root and entry 2 of 5 in the leaf, the leaf gives 2/5 and the root (5*1+2)/(5*4) = 7/20, or
  // 0.35.
  for (int32_t i = FCount - 1; i >= 0 && exact; --i) {
    const TQLVKeyPathItem& item = Item(i);
    int64_t step = 0;
    exact = !__builtin_mul_overflow(a, static_cast<int64_t>(item.EntryNo), &step) &&
            !__builtin_add_overflow(b, step, &b) &&
            !__builtin_mul_overflow(a, static_cast<int64_t>(item.EntryCount), &a);
  }
  if (exact) return a > 0 ? static_cast<double>(b) / static_cast<double>(a) : 0.0;
  // Past the 64-bit range the deep levels no longer move the figure: sum the
  // levels' shares from the root down instead.
  long double share = 1.0L;
  long double sum = 0.0L;
  for (int32_t i = 0; i < FCount; ++i) {
    const TQLVKeyPathItem& item = Item(i);
    if (item.EntryCount <= 0) return 0.0;
    share /= item.EntryCount;
    sum += share * item.EntryNo;
  }
  return static_cast<double>(std::clamp(sum, 0.0L, 1.0L));
}

void TQLVKeyPath::Assign(const TQLVKeyPath& source) {
  FCount = std::clamp(source.FCount, 0, kMaxKeyPathItems);
  FItemNo = source.FItemNo;
  // Just the items in use are copied; those past Count keep their old contents.
  std::copy_n(source.FItems.begin(), FCount, FItems.begin());
  FHasLeafReference = false;
}

TQLVKeyPathCache::TQLVKeyPathCacheItem* TQLVKeyPathCache::Find(int32_t sessionID) {
  for (auto& item : FItems) {
    // Items are held by pointer, so the returned address survives growth of the vector and ends
    // when Clear drops the item.
    if (item->SessionID == sessionID) return item.get();
  }
  return nullptr;
}

TQLVKeyPathCache::TQLVKeyPathCacheItem* TQLVKeyPathCache::FindCurrent(int32_t sessionID, const TQLVRecordID& recordID,
                                                                       uint32_t tableState) {
  TQLVKeyPathCacheItem* item = Find(sessionID);
  if (item == nullptr || !(item->RecordID == recordID) || item->TableState != tableState) return nullptr;
  return item;
}

void TQLVKeyPathCache::Clear(int32_t sessionID) {
  if (sessionID == -1) {
    FItems.clear();
    return;
  }
  std::erase_if(FItems, [sessionID](const auto& item) { return item->SessionID == sessionID; });
}

std::unique_ptr<TQLVKeyPath> TQLVKeyPathCache::GetKeyPath(int32_t sessionID, const TQLVRecordID& recordID, bool clear,
                                                          uint32_t tableState) {
  auto result = std::make_unique<TQLVKeyPath>();
  GetKeyPath(sessionID, recordID, clear, tableState, *result);
  return result;
}

void TQLVKeyPathCache::GetKeyPath(int32_t sessionID, const TQLVRecordID& recordID, bool clear, uint32_t tableState,
                                  TQLVKeyPath& keyPath) {
  keyPath.Clear();
  TQLVKeyPathCacheItem* item = Find(sessionID);
  if (item == nullptr) {
    auto fresh = std::make_unique<TQLVKeyPathCacheItem>();
    fresh->SessionID = sessionID;
    fresh->RecordID = recordID;
    fresh->TableState = tableState;
    FItems.push_back(std::move(fresh));
    return;
  }
  // A mismatch empties the path but leaves the item's record and state as they were until
  // SetKeyPath replaces them.
  if (clear || !(item->RecordID == recordID) || item->TableState != tableState) item->KeyPath.Clear();
  keyPath.Assign(item->KeyPath);
}

void TQLVKeyPathCache::SetKeyPath(int32_t sessionID, const TQLVRecordID& recordID, const TQLVKeyPath& keyPath,
                                  uint32_t tableState) {
  TQLVKeyPathCacheItem* item = Find(sessionID);
  if (item == nullptr)
    RaiseQLV(11630, msg::SKeyPathNotFound,
             {sessionID, recordID.PageNo, static_cast<int32_t>(recordID.PageItemNo), ItemCount()});
  item->RecordID = recordID;
  item->TableState = tableState;
  item->KeyPath.Assign(keyPath);
}

}  // namespace qlv
