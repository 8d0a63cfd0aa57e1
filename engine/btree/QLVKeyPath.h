// Positions in a B-tree: the route from the root to one entry, and the
// per-session cache of the route that navigation last returned.
//
// A path holds one item per node level, the root at 0: the page passed, the
// entry taken there and the page's entry count at the time. A tree is at
// most kMaxKeyPathItems levels deep, so a longer route is refused.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/containers/QLVRecordID.h"

namespace qlv {

inline constexpr int32_t kMaxKeyPathItems = 32;

enum TQLVKeyPathPosition : uint8_t { kppUnknown, kppOnKey, kppBeforeKey, kppAfterKey, kppBOF, kppEOF };

struct TQLVKeyPathItem {
  int32_t PageNo = 0;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};

class TQLVKeyPath {
 public:
  TQLVKeyPath() = default;

  // Count and ItemNo back to 0; the items keep their contents.
  void Clear() {
    FCount = 0;
    FItemNo = 0;
    FHasLeafReference = false;
  }
  // Writes the item at ItemNo and steps on; raises 11660 with ItemNo outside
  // 0..31, the path unchanged.
  void AddItem(int32_t pageNo, int32_t entryNo, int32_t entryCount);
  void DeleteLastItem() {
    --FItemNo;
    --FCount;
    FHasLeafReference = false;
  }
  // The reference of the entry the last item names, read by a search from
  // the leaf it held while it placed the path there: read back with
  // LeafReference, it spares a fetch of the leaf. Any other end the path
  // is moved to, or a copy, goes without it.
  void SetLeafReference(const TQLVRecordID& reference) {
    FLeafReference = reference;
    FLeafItem = Item(FCount - 1);
    FHasLeafReference = true;
  }
  // False unless the path still ends where SetLeafReference found it.
  bool LeafReference(TQLVRecordID& reference) const {
    if (!FHasLeafReference || FCount < 1) return false;
    const TQLVKeyPathItem& last = Item(FCount - 1);
    if (last.PageNo != FLeafItem.PageNo || last.EntryNo != FLeafItem.EntryNo || last.EntryCount != FLeafItem.EntryCount)
      return false;
    reference = FLeafReference;
    return true;
  }
  // A split or merge steps to the parent level and back; Count stays.
  void IncLevel() { ++FItemNo; }
  void DecLevel() { --FItemNo; }

  bool PageExists(int32_t pageNo) const;
  // The order of this position against `other`'s: 20051 for another depth,
  // 20052 for another page on some level.
  int32_t Compare(const TQLVKeyPath& other) const;
  // The fraction of the index before this position, in [0, 1); 0 for an
  // empty path or one through a page without entries.
  double GetApproxRecNoInPercents() const;
  void Assign(const TQLVKeyPath& source);

  int32_t Count() const { return FCount; }
  int32_t ItemNo() const { return FItemNo; }
  // The caller keeps `index` inside 0..31.
  TQLVKeyPathItem& Item(int32_t index) { return FItems[static_cast<size_t>(index)]; }
  const TQLVKeyPathItem& Item(int32_t index) const { return FItems[static_cast<size_t>(index)]; }
  // The page of the current level, the one ItemNo addresses.
  int32_t CurrentPageNo() const { return Item(FItemNo).PageNo; }
  void SetCurrentPageNo(int32_t pageNo) { Item(FItemNo).PageNo = pageNo; }

 private:
  std::array<TQLVKeyPathItem, kMaxKeyPathItems> FItems{};
  int32_t FCount = 0;
  int32_t FItemNo = 0;
  bool FHasLeafReference = false;
  TQLVKeyPathItem FLeafItem;
  TQLVRecordID FLeafReference;
};

// The path of the record each session's navigation returned last. An item
// also keeps the table state it was stored under: after a change committed
// by anyone, the stored path may run through pages that have changed, so it
// is not handed out again.
class TQLVKeyPathCache {
 public:
  TQLVKeyPathCache() = default;
  TQLVKeyPathCache(const TQLVKeyPathCache&) = delete;
  TQLVKeyPathCache& operator=(const TQLVKeyPathCache&) = delete;

  // -1 drops every item, any other value the items of that session.
  void Clear(int32_t sessionID);
  // A copy of the session's stored path. Empty (and the stored one emptied)
  // with `clear`, for another record or another table state. A session
  // without an item gets one, with an empty path.
  std::unique_ptr<TQLVKeyPath> GetKeyPath(int32_t sessionID, const TQLVRecordID& recordID, bool clear,
                                          uint32_t tableState);
  // The same into a path of the caller's.
  void GetKeyPath(int32_t sessionID, const TQLVRecordID& recordID, bool clear, uint32_t tableState,
                  TQLVKeyPath& keyPath);
  // Stores a copy of `keyPath` for the session's record; 11630 for a
  // session that never asked.
  void SetKeyPath(int32_t sessionID, const TQLVRecordID& recordID, const TQLVKeyPath& keyPath, uint32_t tableState);

  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }

  struct TQLVKeyPathCacheItem {
    int32_t SessionID = 0;
    TQLVRecordID RecordID;
    uint32_t TableState = 0;
    TQLVKeyPath KeyPath;
  };
  // The session's item when it holds the path of `recordID` under
  // `tableState`, else nil: a step can then move the path in place, without
  // copying it out and back, and names the record it moved to.
  TQLVKeyPathCacheItem* FindCurrent(int32_t sessionID, const TQLVRecordID& recordID, uint32_t tableState);

 private:
  TQLVKeyPathCacheItem* Find(int32_t sessionID);

  std::vector<std::unique_ptr<TQLVKeyPathCacheItem>> FItems;
};

}  // namespace qlv
