/*
 * Runs searches, inserts, deletes and checks on a B-tree whose entries pair a key with a 6-byte
 * record reference. An operation starts either at the root, from which the page objects descend,
 * or at a key path kept from an earlier descent, which is tested against the pages before it is
 * used. Item n of a path belongs to level n, with the root at level 0 and the leaf last. The key
 * layout and the root page number are shared by all operations, so CreateIndex or OpenIndex must
 * come first; a root number of -1 means there is no tree yet.
 */
#include "engine/btree/QLVBTree.h"

#include <optional>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/btree/QLVBTreeMessages.h"
#include "engine/btree/QLVBTreePageSource.h"
#include "engine/schema/QLVIndexDef.h"

namespace qlv {

// The page number fills bytes 0 to 3 and the item number bytes 4 and 5, which makes up
// kRecordIDSize. DecodeRecordID must read the same offsets and widths, since this is the form kept
// in the leaves.
void EncodeRecordID(uint8_t* reference, const TQLVRecordID& recordID) {
  EncodeFixed<int32_t>(reference, recordID.PageNo);
  EncodeFixed<uint16_t>(reference + 4, recordID.PageItemNo);
}

TQLVRecordID DecodeRecordID(const uint8_t* reference) {
  return {DecodeFixed<int32_t>(reference), DecodeFixed<uint16_t>(reference + 4)};
}

// FAccess is handed FKeyRef here, so FKeyRef has to stay declared before it in the class: members
// are constructed in the order of their declaration.
TQLVBTree::TQLVBTree(TQLVBTreePageSource& tableData) : LTableData(tableData), FAccess(tableData, FKeyRef) {}

// Reads no page and does not check the key size, so an index with too large a key can still be
// opened and searched. Clearing FKeySizeChecked makes the first change after each opening run the
// check for the new layout.
void TQLVBTree::OpenIndex(const TQLVIndexDef& indexDef, int32_t rootPageNo) {
  FKeyRef.Assign(indexDef, LTableData);
  FKeyRef.SetReferenceSize(kRecordIDSize);
  FRootPageNo = rootPageNo;
  FKeySizeChecked = false;
}

void TQLVBTree::CreateIndex(int32_t sessionID, const TQLVIndexDef& indexDef) {
  // The layout is built and checked in a local object, so a refused definition raises before
  // FKeyRef or the root number of this tree has changed.
  TQLVBTreeKeyRef keyRef;
  keyRef.Assign(indexDef, LTableData);
  keyRef.SetReferenceSize(kRecordIDSize);
  keyRef.CheckKeySize(LTableData.PageSize());
  for (int32_t i = 0; i < keyRef.PartCount(); ++i) {
    if (keyRef.Part(i).DataType == bftClob || keyRef.Part(i).DataType == bftWideClob)
      RaiseQLV(20082, msg::SCannotIndexLargeObject, {indexDef.GetIndexColumn(i).FieldName()});
  }
  FKeyRef = keyRef;
  FKeySizeChecked = true;
  TQLVBTreePage root = FAccess.AddIndexPage(sessionID, 0);
  root.InitAsRoot();
  FRootPageNo = root.PageNo();
}

// The flag is set only after the check has passed. A layout that fails therefore raises again at
// every later attempt to change the tree.
void TQLVBTree::CheckChange() {
  if (FKeySizeChecked) return;
  FKeyRef.CheckKeySize(LTableData.PageSize());
  FKeySizeChecked = true;
}

// Callers test FRootPageNo for -1 first. The number is set only when a tree is opened or a root
// page is created, so the operations rely on the root keeping its page number while the tree grows
// and shrinks.
TQLVBTreePage TQLVBTree::GetRoot(int32_t sessionID) { return FAccess.GetIndexPage(sessionID, FRootPageNo, 0); }

TQLVMemoryBlock TQLVBTree::MakeKey(const uint8_t* recordBuffer) const {
  TQLVMemoryBlock key = FKeyRef.AllocKeyBuffer();
  if (recordBuffer != nullptr) FKeyRef.MakeKeyFromRecordBuffer(recordBuffer, key.Data());
  return key;
}

void TQLVBTree::InsertEntry(int32_t sessionID, const uint8_t* key, const TQLVRecordID& recordID) {
  CheckChange();
  uint8_t reference[kRecordIDSize];
  EncodeRecordID(reference, recordID);
  TQLVKeyPath keyPath;
  // An index opened without a tree gets its root at the first insert; CreateIndex makes its root
  // at once.
  if (FRootPageNo == -1) {
    TQLVBTreePage root = FAccess.AddIndexPage(sessionID, 0);
    root.InitAsRoot();
    FRootPageNo = root.PageNo();
    root.InsertLeafEntry(sessionID, key, TQLVSearchKey(root.KeyRef(), key), reference, keyPath);
    return;
  }
  TQLVBTreePage root = GetRoot(sessionID);
  root.InsertLeafEntry(sessionID, key, TQLVSearchKey(root.KeyRef(), key), reference, keyPath);
}

bool TQLVBTree::DeleteEntry(int32_t sessionID, const uint8_t* key, const TQLVRecordID& recordID) {
  if (FRootPageNo == -1) return false;
  CheckChange();
  uint8_t reference[kRecordIDSize];
  EncodeRecordID(reference, recordID);
  TQLVKeyPath keyPath;
  TQLVBTreePage root = GetRoot(sessionID);
  // Without a key, the page code gets a null search key and has only the record reference to tell
  // the entry by.
  if (key == nullptr) return root.DeleteLeafEntry(sessionID, nullptr, reference, keyPath);
  const TQLVSearchKey searchKey(root.KeyRef(), key);
  return root.DeleteLeafEntry(sessionID, &searchKey, reference, keyPath);
}

bool TQLVBTree::DeleteEntryAt(int32_t sessionID, const TQLVRecordID& recordID, const TQLVKeyPath& position) {
  // An empty position gives -1 here and is refused before Item is called. A position that starts
  // at another root is refused as well.
  const int32_t leafLevel = position.Count() - 1;
  if (FRootPageNo == -1 || leafLevel < 0 || position.Item(0).PageNo != FRootPageNo) return false;
  CheckChange();
  // The node levels as the descent of DeleteEntry leaves them for merges.
  TQLVKeyPath keyPath;
  for (int32_t level = 0; level < leafLevel; ++level) {
    const TQLVKeyPathItem& item = position.Item(level);
    keyPath.AddItem(item.PageNo, item.EntryNo, item.EntryCount);
  }
  const TQLVKeyPathItem& at = position.Item(leafLevel);
  TQLVBTreePage leaf = FAccess.GetIndexPage(sessionID, at.PageNo, leafLevel);
  uint8_t reference[kRecordIDSize];
  EncodeRecordID(reference, recordID);
  // The range test must come before GetPReference, which would otherwise be asked for an entry the
  // leaf does not have. The reference comparison then ensures that the entry belongs to this
  // record; the node levels are taken as given.
  if (!leaf.IsLeaf() || at.EntryNo < 0 || at.EntryNo >= leaf.EntryCount() ||
      !TQLVBTreeKeyRef::CompareReferences(reference, leaf.GetPReference(at.EntryNo), kRecordIDSize))
    return false;
  leaf.DeleteLeafEntryAt(sessionID, at.EntryNo, keyPath);
  return true;
}

TQLVBTree::TQLVSidesResult TQLVBTree::DeleteEntryNamingSides(int32_t sessionID, const TQLVRecordID& recordID,
                                                              const TQLVKeyPath& position, bool checkRoute,
                                                              TQLVEntrySides& sides) {
  // Cleared first, so a refusal or kBeyondLeaf never leaves the caller with sides from an earlier
  // call.
  sides = {};
  const int32_t leafLevel = position.Count() - 1;
  if (FRootPageNo == -1 || leafLevel < 0 || position.Item(0).PageNo != FRootPageNo) return TQLVSidesResult::kRefused;
  const TQLVKeyPathItem& at = position.Item(leafLevel);
  TQLVBTreePage leaf = FAccess.GetIndexPage(sessionID, at.PageNo, leafLevel);
  const int32_t count = leaf.EntryCount();
  uint8_t reference[kRecordIDSize];
  EncodeRecordID(reference, recordID);
  // The entry count is compared only with checkRoute. Without it, a leaf that has gained or lost
  // entries still passes as long as the entry at EntryNo refers to this record.
  if (!leaf.IsLeaf() || at.EntryNo < 0 || at.EntryNo >= count || (checkRoute && count != at.EntryCount) ||
      !TQLVBTreeKeyRef::CompareReferences(reference, leaf.GetPReference(at.EntryNo), kRecordIDSize))
    return TQLVSidesResult::kRefused;
  const bool nextInLeaf = at.EntryNo + 1 < count;
  const bool priorInLeaf = at.EntryNo > 0;
  // The levels above the leaf matter only to a side beyond it and to a
  // merge; a removal that needs neither leaves them unread.
  if (checkRoute && (!nextInLeaf || !priorInLeaf || leaf.UnderflowsAt(count - 1)) &&
      !IsNodeRoute(sessionID, position))
    return TQLVSidesResult::kRefused;
  // A side at the leaf's end lies in a sibling, unless every level above
  // ends there too (the tree's first or last entry).
  const auto ends = [&](bool next) {
    // One level with a further entry on the wanted side is enough to show that a sibling exists.
    // If the root is at entry 1 of 3, then 1 < 2 and the next entry lies in another leaf. When the
    // root is itself the leaf the loop does not run, and the missing side is the tree's end.
    for (int32_t level = 0; level < leafLevel; ++level) {
      const TQLVKeyPathItem& item = position.Item(level);
      if (next ? item.EntryNo < item.EntryCount - 1 : item.EntryNo > 0) return false;
    }
    return true;
  };
  if ((!nextInLeaf && !ends(true)) || (!priorInLeaf && !ends(false))) return TQLVSidesResult::kBeyondLeaf;
  CheckChange();
  // Both sides are read before the removal, because EntryNo + 1 and EntryNo - 1 count places in
  // the leaf as it stands now.
  if (nextInLeaf) {
    sides.HasNext = true;
    sides.Next = DecodeRecordID(leaf.GetPReference(at.EntryNo + 1));
  }
  if (priorInLeaf) {
    sides.HasPrior = true;
    sides.Prior = DecodeRecordID(leaf.GetPReference(at.EntryNo - 1));
  }
  // Holds the node levels only; the leaf is passed by itself through the page object and the entry
  // number.
  TQLVKeyPath keyPath;
  for (int32_t level = 0; level < leafLevel; ++level) {
    const TQLVKeyPathItem& item = position.Item(level);
    keyPath.AddItem(item.PageNo, item.EntryNo, item.EntryCount);
  }
  leaf.DeleteLeafEntryAt(sessionID, at.EntryNo, keyPath);
  return TQLVSidesResult::kDeleted;
}

// A node entry's reference is the 4-byte page number of its child, so each level is tied to the
// next by comparing that number with the next item's page. For a path of three items the pages of
// levels 0 and 1 are read; the leaf's number is confirmed but the leaf is not opened. A path of
// one item passes when it names the root.
bool TQLVBTree::IsNodeRoute(int32_t sessionID, const TQLVKeyPath& position) {
  const int32_t leafLevel = position.Count() - 1;
  if (FRootPageNo == -1 || leafLevel < 0 || position.Item(0).PageNo != FRootPageNo) return false;
  for (int32_t level = 0; level < leafLevel; ++level) {
    const TQLVKeyPathItem& item = position.Item(level);
    TQLVBTreePage page = FAccess.GetIndexPage(sessionID, item.PageNo, level);
    if (page.IsLeaf() || page.EntryCount() != item.EntryCount || item.EntryNo < 0 || item.EntryNo >= item.EntryCount ||
        DecodeFixed<int32_t>(page.GetPReference(item.EntryNo)) != position.Item(level + 1).PageNo)
      return false;
  }
  return true;
}

bool TQLVBTree::IsRouteOf(int32_t sessionID, const TQLVRecordID& recordID, const TQLVKeyPath& position) {
  if (!IsNodeRoute(sessionID, position)) return false;
  // IsNodeRoute has already refused an empty position and a missing tree, so leafLevel is at least
  // 0 here.
  const int32_t leafLevel = position.Count() - 1;
  const TQLVKeyPathItem& item = position.Item(leafLevel);
  TQLVBTreePage leaf = FAccess.GetIndexPage(sessionID, item.PageNo, leafLevel);
  return leaf.IsLeaf() && leaf.EntryCount() == item.EntryCount && item.EntryNo >= 0 && item.EntryNo < item.EntryCount &&
         DecodeRecordID(leaf.GetPReference(item.EntryNo)) == recordID;
}

TQLVBTree::TQLVHasKey TQLVBTree::FindInsertPosition(int32_t sessionID, const uint8_t* key, TQLVKeyPath& position) {
  position.Clear();
  if (FRootPageNo == -1) return TQLVHasKey::kNo;
  bool steered = false;
  int32_t pageNo = FRootPageNo;
  std::optional<TQLVSearchKey> searchKey;  // prepared once, on the layout of the first page
  // The loop has no bound of its own and ends at the first leaf. Each level adds one item to the
  // path, so the path's last item is the leaf place, where p may equal count.
  for (int32_t level = 0;; ++level) {
    TQLVBTreePage page = FAccess.GetIndexPage(sessionID, pageNo, level);
    const int32_t count = page.EntryCount();
    // A node without entries has no child to follow, so the descent cannot go on.
    if (!page.IsLeaf() && count == 0) RaiseQLV(20083, msg::SIndexPageHeaderDamaged, {pageNo, count});
    if (!searchKey) searchKey.emplace(page.KeyRef(), key);
    bool equal = false;
    const int32_t p = page.InsertPosition(*searchKey, equal);
    position.AddItem(pageNo, p, count);
    if (page.IsLeaf()) {
      if (equal) return TQLVHasKey::kYes;
      return steered ? TQLVHasKey::kMaybe : TQLVHasKey::kNo;
    }
    // Stays set once any level has matched. If a separator 50 equals the key 50 and the leaf
    // reached holds no 50, the answer is kMaybe; with no equal separator on the way it would be
    // kNo.
    steered = steered || equal;
    const int32_t child = DecodeFixed<int32_t>(page.GetPReference(p));
    FAccess.CheckPageNo(child, pageNo);
    pageNo = child;
  }
}

bool TQLVBTree::InsertEntryAt(int32_t sessionID, const uint8_t* key, const TQLVRecordID& recordID,
                              const TQLVKeyPath& position, bool routeKnown) {
  // With routeKnown only the start of the path is tested, which saves reading the node pages;
  // otherwise every node level is read and compared.
  if (routeKnown ? FRootPageNo == -1 || position.Count() == 0 || position.Item(0).PageNo != FRootPageNo
                 : !IsNodeRoute(sessionID, position))
    return false;
  CheckChange();
  const int32_t leafLevel = position.Count() - 1;
  const TQLVKeyPathItem& at = position.Item(leafLevel);
  TQLVBTreePage leaf = FAccess.GetIndexPage(sessionID, at.PageNo, leafLevel);
  const int32_t count = leaf.EntryCount();
  // EntryNo may equal count here, unlike in a removal, because a new entry can go after the last
  // one.
  if (!leaf.IsLeaf() || count != at.EntryCount || at.EntryNo < 0 || at.EntryNo > count) return false;
  // The place the leaf's own search would give: past every lower key, and
  // on an equal entry or before the first greater one. A key strictly
  // between the place's two neighbours can go nowhere else in a sorted
  // leaf, which two comparisons show; next to an equal key the search
  // decides.
  const int32_t p = at.EntryNo;
  // With leaf keys 10, 20, 30 and key 25 at p = 2, the key is above 20 and below 30, so the place
  // holds. At p = 0 or p = count the side without a neighbour is skipped, which also keeps GetPKey
  // within the leaf.
  const bool between = (p == 0 || FKeyRef.CompareKeys(key, leaf.GetPKey(p - 1)) > 0) &&
                       (p == count || FKeyRef.CompareKeys(key, leaf.GetPKey(p)) < 0);
  bool equal = false;
  // For key 20 at p = 1 the comparison with the entry there gives 0, so the leaf's search has to
  // return 1 as well. The value of equal is not used: whether equal keys are allowed is not
  // decided here.
  if (!between && leaf.InsertPosition(TQLVSearchKey(leaf.KeyRef(), key), equal) != p) return false;
  TQLVKeyPath keyPath;
  for (int32_t level = 0; level < leafLevel; ++level) {
    const TQLVKeyPathItem& item = position.Item(level);
    keyPath.AddItem(item.PageNo, item.EntryNo, item.EntryCount);
  }
  uint8_t reference[kRecordIDSize];
  EncodeRecordID(reference, recordID);
  leaf.InsertLeafEntryAt(sessionID, key, reference, at.EntryNo, keyPath);
  return true;
}

bool TQLVBTree::AppendsAt(int32_t sessionID, const uint8_t* key, const TQLVKeyPath& position) {
  const int32_t leafLevel = position.Count() - 1;
  if (FRootPageNo == -1 || leafLevel < 0 || position.Item(0).PageNo != FRootPageNo) return false;
  const TQLVKeyPathItem& at = position.Item(leafLevel);
  try {
    TQLVBTreePage leaf = FAccess.GetIndexPage(sessionID, at.PageNo, leafLevel);
    const int32_t count = leaf.EntryCount();
    // The test for count > 0 guards the read of the last key. A key equal to the last one answers
    // false, as the comparison must be strictly greater.
    return leaf.IsLeaf() && leaf.RightPageNo() == -1 && count > 0 && count == at.EntryCount && at.EntryNo == count &&
           FKeyRef.CompareKeys(key, leaf.GetPKey(count - 1)) > 0;
  } catch (const EQLVException&) {
    // A page that is no leaf of this depth any more (freed, or moved up to
    // the root): the descent answers, and raises for real damage.
    return false;
  }
}

namespace {

// The leaf's answer where its keys or an end of the level decide; else
// kMaybe with `beyond` -1 (the key lies below the first entry) or 1 (above
// the last), 0 when the page is no leaf with entries.
TQLVBTree::TQLVHasKey DecideInLeaf(TQLVBTreePage& leaf, const TQLVSearchKey& key, int32_t& beyond) {
  using THasKey = TQLVBTree::TQLVHasKey;
  // Stays 0 for a page that is no leaf or is empty, which tells LeafHasKey that there is no
  // neighbour worth asking.
  beyond = 0;
  const int32_t count = leaf.EntryCount();
  if (!leaf.IsLeaf() || count == 0) return THasKey::kMaybe;
  // Only a key strictly outside the ends leaves the leaf; one equal to the first or last key goes
  // on to the search below. With a first key of 10 and key 5, the answer is kNo when there is no
  // left page, else kMaybe with beyond -1.
  if (key.Compare(leaf.GetPKey(0)) < 0) {
    beyond = -1;
    return leaf.LeftPageNo() == -1 ? THasKey::kNo : THasKey::kMaybe;
  }
  if (key.Compare(leaf.GetPKey(count - 1)) > 0) {
    beyond = 1;
    return leaf.RightPageNo() == -1 ? THasKey::kNo : THasKey::kMaybe;
  }
  bool equal = false;
  // The position is dropped, as only the equality matters.
  leaf.InsertPosition(key, equal);
  return equal ? THasKey::kYes : THasKey::kNo;
}

}  // namespace

TQLVBTree::TQLVHasKey TQLVBTree::LeafHasKey(int32_t sessionID, const uint8_t* key, TQLVLeafPlace& place) {
  if (FRootPageNo == -1 || place.EntryCount <= 0) return TQLVHasKey::kMaybe;
  try {
    const TQLVSearchKey searchKey(FKeyRef, key);
    int32_t beyond = 0;
    int32_t neighbourNo = -1;
    {
      TQLVBTreePage leaf = FAccess.GetIndexPage(sessionID, place.PageNo, place.Level, true);
      if (leaf.EntryCount() != place.EntryCount) return TQLVHasKey::kMaybe;
      const TQLVHasKey answer = DecideInLeaf(leaf, searchKey, beyond);
      if (answer != TQLVHasKey::kMaybe || beyond == 0) return answer;
      // Reached only when the leaf has a page on the side the key passes, so neighbourNo is not
      // -1.
      neighbourNo = beyond > 0 ? leaf.RightPageNo() : leaf.LeftPageNo();
    }
    TQLVBTreePage neighbour = FAccess.GetIndexPage(sessionID, neighbourNo, place.Level, true);
    // Linked back, as a sound level is.
    if ((beyond > 0 ? neighbour.LeftPageNo() : neighbour.RightPageNo()) != place.PageNo) return TQLVHasKey::kMaybe;
    int32_t further = 0;
    TQLVHasKey answer = DecideInLeaf(neighbour, searchKey, further);
    // Past one leaf's end and short of the next one's: between the two.
    if (answer == TQLVHasKey::kMaybe && further == -beyond) answer = TQLVHasKey::kNo;
    // Takes the neighbour's own entry count, so that the next call can test that leaf for changes.
    if (answer != TQLVHasKey::kMaybe) place = {neighbourNo, place.Level, neighbour.EntryCount()};
    return answer;
  } catch (const EQLVException&) {
    // As in AppendsAt: the descent answers, and raises for real damage.
    return TQLVHasKey::kMaybe;
  }
}

// The position is cleared before the test for a tree, so it comes back empty when there is none.
// Nothing is changed, hence no CheckChange, and an index with too large a key can still be
// searched.
bool TQLVBTree::FindEntry(int32_t sessionID, const uint8_t* key, const TQLVRecordID& recordID, TQLVKeyPath& position) {
  position.Clear();
  if (FRootPageNo == -1) return false;
  uint8_t reference[kRecordIDSize];
  EncodeRecordID(reference, recordID);
  TQLVBTreePage root = GetRoot(sessionID);
  if (key == nullptr) return root.FindEntry(sessionID, nullptr, reference, position);
  const TQLVSearchKey searchKey(root.KeyRef(), key);
  return root.FindEntry(sessionID, &searchKey, reference, position);
}

bool TQLVBTree::FindByCondition(int32_t sessionID, bool first, const uint8_t* key, TQLVSearchCondition condition,
                                TQLVKeyPath& position) {
  position.Clear();
  if (FRootPageNo == -1) return false;
  TQLVBTreePage root = GetRoot(sessionID);
  // Kept in an optional because a search without a key must pass a null pointer. It lives until
  // the call below has returned, which the pointer taken from it needs.
  std::optional<TQLVSearchKey> searchKey;
  if (key != nullptr) searchKey.emplace(root.KeyRef(), key);
  return root.FindByCondition(sessionID, first, searchKey ? &*searchKey : nullptr, condition, position);
}

bool TQLVBTree::GetFirstPosition(int32_t sessionID, TQLVKeyPath& position) {
  position.Clear();
  if (FRootPageNo == -1) return false;
  TQLVBTreePage root = GetRoot(sessionID);
  return root.GetFirstPosition(sessionID, position);
}

bool TQLVBTree::GetLastPosition(int32_t sessionID, TQLVKeyPath& position) {
  position.Clear();
  if (FRootPageNo == -1) return false;
  TQLVBTreePage root = GetRoot(sessionID);
  return root.GetLastPosition(sessionID, position);
}

TQLVRecordID TQLVBTree::ReadReference(int32_t sessionID, const TQLVKeyPath& position) {
  if (position.Count() == 0) RaiseQLV(20068, msg::SIndexInvalidPosition);
  const TQLVKeyPathItem& item = position.Item(position.Count() - 1);
  TQLVBTreePage leaf = FAccess.GetIndexPage(sessionID, item.PageNo, position.Count() - 1);
  // A place from FindInsertPosition can lie one past the last entry; such a position raises here,
  // as does one that ends on a node.
  if (!leaf.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf.EntryCount())
    RaiseQLV(20068, msg::SIndexInvalidPosition);
  return DecodeRecordID(leaf.GetPReference(item.EntryNo));
}

void TQLVBTree::DropIndex(int32_t sessionID, bool emptyIndex) {
  if (FRootPageNo == -1) return;
  TQLVBTreePage root = GetRoot(sessionID);
  if (emptyIndex) {
    // The second argument names the page to spare. The root stays in place and is reset to an
    // empty one, so FRootPageNo remains valid.
    root.FreeAllPages(sessionID, FRootPageNo);
    root.Mark(sessionID);
    root.InitAsRoot();
  } else {
    root.FreeAllPages(sessionID, -1);
  }
}

void TQLVBTree::WalkLevel(int32_t sessionID, int32_t firstPageNo, int32_t level,
                          const std::function<void(const TQLVBTreePage&)>& visit) {
  // A level holds fewer pages than the store: a longer chain runs in a
  // circle somewhere.
  const int32_t limit = FAccess.PageCount();
  // Starting at -1 requires the first page to have no left neighbour. After that each page must
  // link back to the one just visited, or the walk raises.
  int32_t previous = -1;
  int32_t pageNo = firstPageNo;
  for (int32_t steps = 0; pageNo != -1; ++steps) {
    // With a limit of 5 the pages at steps 0 to 4 are visited, and a sixth one raises before it is
    // fetched.
    if (steps >= limit) RaiseQLV(20086, msg::SIndexLevelTooLong, {pageNo, limit});
    TQLVBTreePage page = FAccess.GetIndexPage(sessionID, pageNo, level);
    if (page.LeftPageNo() != previous) RaiseQLV(20033, msg::SIndexInvalidLeafLink, {pageNo, 0});
    visit(page);
    previous = pageNo;
    pageNo = page.RightPageNo();
  }
}

void TQLVBTree::CheckIntegrity(int32_t sessionID) {
  if (FRootPageNo == -1) return;
  int32_t firstPageNo = FRootPageNo;
  {
    TQLVKeyPath keyPath;
    TQLVBTreePage root = GetRoot(sessionID);
    root.CheckIntegrity(sessionID, keyPath);
  }
  for (int32_t level = 0; firstPageNo != -1; ++level) {
    int32_t below = -1;
    WalkLevel(sessionID, firstPageNo, level, [&](const TQLVBTreePage& page) {
      // Only the first page with entries sets below, to its first child, which is where the walk
      // of the next level starts. On the leaf level below stays -1 and the outer loop ends.
      if (below == -1 && !page.IsLeaf() && page.EntryCount() > 0) {
        below = DecodeFixed<int32_t>(page.GetPReference(0));
        FAccess.CheckPageNo(below, page.PageNo());
      }
    });
    firstPageNo = below;
  }
}

// Follows the first child down to the leftmost leaf, counting levels on the way because the page
// fetch is given the level. A node without entries ends the call with no visit, while a root that
// is an empty leaf is still visited.
void TQLVBTree::ForEachLeaf(int32_t sessionID, const std::function<void(const TQLVBTreePage&)>& visit) {
  if (FRootPageNo == -1) return;
  int32_t pageNo = FRootPageNo;
  int32_t level = 0;
  for (;;) {
    TQLVBTreePage page = FAccess.GetIndexPage(sessionID, pageNo, level);
    if (page.IsLeaf()) break;
    if (page.EntryCount() == 0) return;
    const int32_t child = DecodeFixed<int32_t>(page.GetPReference(0));
    FAccess.CheckPageNo(child, pageNo);
    pageNo = child;
    ++level;
  }
  WalkLevel(sessionID, pageNo, level, visit);
}

}  // namespace qlv
