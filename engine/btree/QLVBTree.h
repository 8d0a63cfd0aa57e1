// One B-tree over a table's pages, driven one operation at a time: gets the
// root, runs the operation on it and puts every page back. What the index
// object of the table engine does around each of its calls; tests and
// benchmarks use it directly.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/btree/QLVBTreeKeyRef.h"
#include "engine/btree/QLVBTreePageAccess.h"
#include "engine/btree/QLVKeyPath.h"
#include "engine/containers/QLVRecordID.h"
#include "engine/schema/QLVSearchCondition.h"

namespace qlv {

class TQLVIndexDef;
class TQLVBTreePageSource;

inline constexpr int32_t kRecordIDSize = 6;

// The 6-byte reference of a leaf entry: page number, then item number.
void EncodeRecordID(uint8_t* reference, const TQLVRecordID& recordID);
TQLVRecordID DecodeRecordID(const uint8_t* reference);

class TQLVBTree {
 public:
  explicit TQLVBTree(TQLVBTreePageSource& tableData);
  TQLVBTree(const TQLVBTree&) = delete;
  TQLVBTree& operator=(const TQLVBTree&) = delete;

  // A new index: the layout is refused where it is defined when no page can
  // carry it (20080, 20081) or a column is a large object (20082), whose
  // 8-byte slot has no text order; then a new page becomes the empty root.
  void CreateIndex(int32_t sessionID, const TQLVIndexDef& indexDef);
  // An existing index with its root at `rootPageNo` (-1: no tree yet).
  void OpenIndex(const TQLVIndexDef& indexDef, int32_t rootPageNo);

  // Changes check the key size first, so an existing index too large for
  // its pages fails here instead of overrunning a page.
  void InsertEntry(int32_t sessionID, const uint8_t* key, const TQLVRecordID& recordID);
  // The descent of InsertEntry without the insert: `position` gets the
  // route and the leaf place it takes. Answers whether an entry equal to
  // `key` exists: kYes and kNo are certain; kMaybe when a separator equal
  // to the key steered the descent (equal keys may sit left of it), which
  // leaves the question to an equality search.
  enum class TQLVHasKey : uint8_t { kNo, kYes, kMaybe };
  TQLVHasKey FindInsertPosition(int32_t sessionID, const uint8_t* key, TQLVKeyPath& position);
  // A leaf a descent found: its page, level and entry count then.
  struct TQLVLeafPlace {
    int32_t PageNo = -1;
    int32_t Level = 0;
    int32_t EntryCount = 0;
  };
  // The answer of the leaf `place` names alone, or of one neighbour of it:
  // kYes or kNo while the leaf still holds EntryCount entries and its first
  // and last keys enclose `key` (equal keys sit next to each other, so any
  // equal one would be among them), or no leaf lies beyond the end `key`
  // passes. A key past an end with a neighbour there is asked of that
  // neighbour, which then decides as well where the key falls between the
  // two leaves; `place` moves to the neighbour when it decided. kMaybe
  // when neither decides or a page cannot be read. That the leaf is still
  // one of this tree is the caller's to vouch for: nothing changed the
  // tree since that descent. Compares over CompareFieldCount parts.
  TQLVHasKey LeafHasKey(int32_t sessionID, const uint8_t* key, TQLVLeafPlace& place);
  // InsertEntry at a place FindInsertPosition gave for `key`, when the
  // route is still as it recorded and the place still between the keys
  // around it; false, nothing changed, when not. With `routeKnown` the
  // caller vouches for the node levels (nothing changed the tree since
  // they were read); the leaf is checked all the same.
  bool InsertEntryAt(int32_t sessionID, const uint8_t* key, const TQLVRecordID& recordID, const TQLVKeyPath& position,
                     bool routeKnown = false);
  // Whether `key` goes after every entry of the leaf `position` ends with,
  // at EntryNo == EntryCount: a leaf at the right end of its level that
  // still holds EntryCount entries, each lower than `key`. Only the leaf is
  // read, and one that cannot be read answers false; the node levels are
  // the caller's to vouch for (rightmost ones that nothing changed since
  // they were found).
  bool AppendsAt(int32_t sessionID, const uint8_t* key, const TQLVKeyPath& position);
  // False when the (key, record ID) entry is not in the tree.
  bool DeleteEntry(int32_t sessionID, const uint8_t* key, const TQLVRecordID& recordID);
  bool FindEntry(int32_t sessionID, const uint8_t* key, const TQLVRecordID& recordID, TQLVKeyPath& position);
  // Removes the entry `position` ends on, a position FindEntry gave for
  // `recordID` with no change of the tree since: the descent is not made
  // again. False, nothing changed, when the position does not end on a
  // leaf entry of that record.
  bool DeleteEntryAt(int32_t sessionID, const TQLVRecordID& recordID, const TQLVKeyPath& position);
  // The entries beside a removed one in key order, as DeleteEntryNamingSides
  // names them.
  struct TQLVEntrySides {
    bool HasNext = false;
    bool HasPrior = false;
    TQLVRecordID Next;
    TQLVRecordID Prior;
  };
  enum class TQLVSidesResult : uint8_t { kDeleted, kRefused, kBeyondLeaf };
  // DeleteEntryAt that also reads the record IDs of the entries before and
  // after the removed one from the same leaf, fetched once. kBeyondLeaf,
  // nothing changed, when a side lies in another leaf (the caller steps
  // there); a side past the tree's end has none. With `checkRoute`, the
  // leaf's part of IsRouteOf's checks comes first, and its node levels'
  // part too when a side lies beyond the leaf or the leaf would fall under
  // half full (a merge uses those levels); kRefused, nothing changed, when
  // they or DeleteEntryAt's fail.
  TQLVSidesResult DeleteEntryNamingSides(int32_t sessionID, const TQLVRecordID& recordID, const TQLVKeyPath& position,
                                         bool checkRoute, TQLVEntrySides& sides);
  // Whether `position` is still the route FindEntry gives for `recordID`:
  // every level's page, entry count and child link as recorded, and the
  // leaf entry that record's. A kept position is checked so before use.
  bool IsRouteOf(int32_t sessionID, const TQLVRecordID& recordID, const TQLVKeyPath& position);
  // Compares over the key layout's CompareFieldCount parts.
  bool FindByCondition(int32_t sessionID, bool first, const uint8_t* key, TQLVSearchCondition condition,
                       TQLVKeyPath& position);
  bool GetFirstPosition(int32_t sessionID, TQLVKeyPath& position);
  bool GetLastPosition(int32_t sessionID, TQLVKeyPath& position);
  // The record ID of the leaf entry a position ends on.
  TQLVRecordID ReadReference(int32_t sessionID, const TQLVKeyPath& position);
  // Removes every page (the root too), or with `emptyIndex` every page but
  // the root, which becomes an empty root.
  void DropIndex(int32_t sessionID, bool emptyIndex);
  // The tree's own checks, then every level walked along its links, at most
  // the store's page count of pages each (20086 beyond).
  void CheckIntegrity(int32_t sessionID);
  // Every leaf from left to right; the walk is bounded like the levels'.
  void ForEachLeaf(int32_t sessionID, const std::function<void(const TQLVBTreePage&)>& visit);

  // A zero-filled key buffer of the layout's size, with the key of
  // `recordBuffer` when one is given.
  TQLVMemoryBlock MakeKey(const uint8_t* recordBuffer = nullptr) const;

  TQLVBTreeKeyRef& KeyRef() { return FKeyRef; }
  const TQLVBTreeKeyRef& KeyRef() const { return FKeyRef; }
  TQLVBTreePageAccess& PageAccess() { return FAccess; }
  int32_t RootPageNo() const { return FRootPageNo; }

 private:
  void CheckChange();
  // IsRouteOf's checks of the node levels above the leaf.
  bool IsNodeRoute(int32_t sessionID, const TQLVKeyPath& position);
  TQLVBTreePage GetRoot(int32_t sessionID);
  void WalkLevel(int32_t sessionID, int32_t firstPageNo, int32_t level,
                 const std::function<void(const TQLVBTreePage&)>& visit);

  TQLVBTreePageSource& LTableData;
  TQLVBTreeKeyRef FKeyRef;
  TQLVBTreePageAccess FAccess;
  int32_t FRootPageNo = -1;
  bool FKeySizeChecked = false;
};

}  // namespace qlv
