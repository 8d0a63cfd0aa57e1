/*
 * Implements a table index on a B-tree: it turns record buffers into keys, walks and searches the
 * entries, counts record numbers and keeps the entries in step with changed records. Positions are
 * key paths, one item per tree level from the root to the leaf. Several shortcuts save descents:
 * cached paths and leaf references for walks, a search's hit for a delete, and the place a
 * uniqueness check found for the insert after it. Each shortcut carries the table state and a
 * change count, and is ignored once these differ. Changes must therefore be counted before the
 * tree is touched.
 */
#include "engine/tables/QLVBTreeIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/btree/QLVBTreeMessages.h"
#include "engine/btree/QLVBTreePage.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/storage/QLVCache.h"
#include "engine/tables/QLVBTreeIndexMessages.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "engine/tables/QLVRecordManager.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableDataMessages.h"
#include "engine/tables/QLVTableManagerMessages.h"

namespace qlv {

namespace {

// A cursor without a session works under session number -1.
int32_t CursorSessionID(const TQLVCursor& cursor) {
  return cursor.Session() != nullptr ? cursor.Session()->SessionID() : -1;
}

// A search over a key prefix compares fewer parts; every other operation
// relies on all of them, also after the search fails.
class TCompareFieldCountScope {
 public:
  // The key reference belongs to the tree and is shared by all its comparisons, so the destructor
  // puts the full count back even when a search raises. A count below 0 becomes 0 and one above
  // the key's parts is cut: 5 fields on a 3-part key compare 3.
  TCompareFieldCountScope(TQLVBTreeKeyRef& keyRef, int32_t count) : FKeyRef(keyRef) {
    FKeyRef.SetCompareFieldCount(std::clamp(count, 0, FKeyRef.PartCount()));
  }
  ~TCompareFieldCountScope() { FKeyRef.SetCompareFieldCount(FKeyRef.PartCount()); }
  TCompareFieldCountScope(const TCompareFieldCountScope&) = delete;
  TCompareFieldCountScope& operator=(const TCompareFieldCountScope&) = delete;

 private:
  TQLVBTreeKeyRef& FKeyRef;
};

}  // namespace

// The base class must have set LTableData by the time it returns, since FTree is bound to that
// table here.
TQLVBTreeIndex::TQLVBTreeIndex(TQLVBaseIndexManager* aIndexManager) : TQLVIndex(aIndexManager), FTree(*LTableData) {}

TQLVBTreeIndex::~TQLVBTreeIndex() { delete FSpareSearchInfo.exchange(nullptr); }

// Makes the object ready for another search. Hit is left alone on purpose: TakeSearchHit reads it
// from the spare object after the search has been freed.
void TQLVBTreeSearchInfo::Reset() {
  Direction = true;
  Started = false;
  EndPosition.reset();
  CurrentPosition.Clear();
  Band = false;
  // Made for the key layout of its search, which may change before the next.
  BandKey.Release();
  // Page -1 matches no leaf of a path, and Low 0 with High -1 is an empty range, so ReadEntry
  // cannot serve an entry from here before it has filled the leaf again.
  Leaf.PageNo = -1;
  Leaf.TableState = 0;
  Leaf.Low = 0;
  Leaf.High = -1;
  Leaf.BandEnd = -1;
  Leaf.References.clear();
}

// Binds the tree to the definition's key layout and to a root page, where -1 means that no tree
// exists yet. The key buffers are made anew because they fit one layout, and the kept places are
// dropped because they belong to the former tree.
void TQLVBTreeIndex::SetKeyLayout(int32_t rootPageNo) {
  CountChange();
  FTree.OpenIndex(*FIndexDef, rootPageNo);
  FKey = FTree.MakeKey();
  FSecondKey = FTree.MakeKey();
  FInsertHint.Valid = false;
  FInsertHint.Key = FTree.MakeKey();
  FAppendHint.Valid = false;
}

// Builds the key in one of two buffers owned by the index and returns a pointer into it. The next
// call with the same `second` overwrites that key, so a caller that needs two keys at once must
// build one with `second` set.
const uint8_t* TQLVBTreeIndex::MakeKey(const uint8_t* recordBuffer, bool second) {
  if (recordBuffer == nullptr) RaiseQLV(50201, msg::SIndexWithoutRecordBuffer);
  TQLVMemoryBlock& key = second ? FSecondKey : FKey;
  // An index never opened has no layout yet.
  if (key.Empty()) key = FTree.MakeKey();
  FTree.KeyRef().MakeKeyFromRecordBuffer(recordBuffer, key.Data());
  return key.Data();
}

// ---- Positions ----

bool TQLVBTreeIndex::GoFirst(int32_t sessionID, TQLVKeyPath& path) {
  // Cleared first, so that an index without a tree also leaves an empty path, which later steps
  // refuse, instead of the old position.
  path.Clear();
  if (!HasTree()) return false;
  return FTree.GetFirstPosition(sessionID, path);
}

bool TQLVBTreeIndex::GoLast(int32_t sessionID, TQLVKeyPath& path) {
  path.Clear();
  if (!HasTree()) return false;
  return FTree.GetLastPosition(sessionID, path);
}

// Moves every level from `fromLevel` down to the leaf onto its neighbour page, standing on the
// entry nearest to where the step came from. The caller has already moved the level above.
// Example: with the root on entry 2 of 5 and the leaf on entry 9 of 10, a step right puts the root
// on 3 and the leaf on entry 0 of its right neighbour.
void TQLVBTreeIndex::StepSiblings(int32_t sessionID, TQLVKeyPath& path, int32_t fromLevel, bool toRight) {
  TQLVBTreePageAccess& access = FTree.PageAccess();
  for (int32_t level = fromLevel; level < path.Count(); ++level) {
    TQLVKeyPathItem& item = path.Item(level);
    int32_t sibling = -1;
    {
      // The inner scope ends this page object before the neighbour is fetched; the sibling number
      // is all that is needed from it.
      TQLVBTreePage page = access.GetIndexPage(sessionID, item.PageNo, level);
      sibling = toRight ? page.RightPageNo() : page.LeftPageNo();
    }
    // The level above still had an entry on that side, so a missing neighbour here means the
    // levels disagree, and the step raises instead of reporting the end of the index.
    if (sibling == -1) RaiseQLV(toRight ? 20070 : 20071, msg::SIndexInvalidSiblingPageNo);
    TQLVBTreePage page = access.GetIndexPage(sessionID, sibling, level);
    // A neighbour that does not link back is not this page's neighbour: a
    // damaged chain, possibly a circle.
    if ((toRight ? page.LeftPageNo() : page.RightPageNo()) != item.PageNo)
      RaiseQLV(20033, msg::SIndexInvalidLeafLink, {sibling, 0});
    const int32_t count = page.EntryCount();
    // Only the root may be empty: a step onto an empty page has nowhere to go.
    if (count == 0) RaiseQLV(20025, msg::SIndexPageIsEmpty);
    item.PageNo = sibling;
    item.EntryCount = count;
    item.EntryNo = toRight ? 0 : count - 1;
  }
}

// Looks upward from the leaf for the lowest level that can still advance. When there is none, the
// path is on the last entry: the answer is false and the path stays where it is.
bool TQLVBTreeIndex::GoNext(int32_t sessionID, TQLVKeyPath& path) {
  if (path.Count() == 0) RaiseQLV(20069, msg::SIndexInvalidPosition);
  int32_t level = path.Count() - 1;
  while (level >= 0 && path.Item(level).EntryNo >= path.Item(level).EntryCount - 1) --level;
  if (level < 0) return false;
  // A step inside the leaf fetches no page and cannot fail, so it is made on the caller's path
  // directly.
  if (level == path.Count() - 1) {
    ++path.Item(level).EntryNo;
    return true;
  }
  // Worked on a copy, so a failing step leaves the caller's position as it was.
  TQLVKeyPath moved;
  moved.Assign(path);
  ++moved.Item(level).EntryNo;
  StepSiblings(sessionID, moved, level + 1, true);
  path.Assign(moved);
  return true;
}

// The mirror of GoNext: the lowest level whose entry is above 0 steps back, and the levels below
// it move to the last entries of their left neighbours.
bool TQLVBTreeIndex::GoPrior(int32_t sessionID, TQLVKeyPath& path) {
  if (path.Count() == 0) RaiseQLV(20069, msg::SIndexInvalidPosition);
  int32_t level = path.Count() - 1;
  while (level >= 0 && path.Item(level).EntryNo <= 0) --level;
  if (level < 0) return false;
  if (level == path.Count() - 1) {
    --path.Item(level).EntryNo;
    return true;
  }
  TQLVKeyPath moved;
  moved.Assign(path);
  --moved.Item(level).EntryNo;
  StepSiblings(sessionID, moved, level + 1, false);
  path.Assign(moved);
  return true;
}

bool TQLVBTreeIndex::MovePosition(int32_t sessionID, bool restart, TQLVKeyPath& path, bool goForward) {
  if (restart) return goForward ? GoFirst(sessionID, path) : GoLast(sessionID, path);
  return goForward ? GoNext(sessionID, path) : GoPrior(sessionID, path);
}

TQLVRecordID TQLVBTreeIndex::ReadReference(int32_t sessionID, const TQLVKeyPath& path) {
  return FTree.ReadReference(sessionID, path);
}

void TQLVBTreeIndex::CheckIntegrity(int32_t sessionID) { FTree.CheckIntegrity(sessionID); }

int32_t TQLVBTreeIndex::KeptPathCount() {
  std::lock_guard<std::mutex> lock(FKeyPathCacheSync);
  return FKeyPathCache.ItemCount() + static_cast<int32_t>(FWalkLeaves.size());
}

// ---- Key-path cache ----

void TQLVBTreeIndex::CachedPath(int32_t sessionID, const TQLVRecordID& recordID, bool clear, TQLVKeyPath& path) {
  // Fetches the path that the session's last navigation left for this record. An empty path tells
  // the caller to find the record by its key instead.
  const uint32_t tableState = LTableData->TableState();
  const uint64_t changes = FChanges.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(FKeyPathCacheSync);
  const auto walk = std::find_if(FWalkLeaves.begin(), FWalkLeaves.end(),
                                 [sessionID](const TWalkLeaf& leaf) { return leaf.SessionID == sessionID; });
  // A path is good only if CachePath stamped it with the present change count. Without a stamp, or
  // with an older one, the session's cached item is cleared, since entries may have moved to other
  // numbers or pages.
  if (walk == FWalkLeaves.end() || walk->PathChanges != changes) clear = true;
  // Set before the cache is touched, because ClearIndexCache returns early while the flag is false
  // and would leave the new item behind.
  FPathsKept = true;
  FKeyPathCache.GetKeyPath(sessionID, recordID, clear, tableState, path);
}

// Keeps the path under the record the navigation now stands on, and stamps it with the change
// count that CachedPath and StepInLeaf ask for.
void TQLVBTreeIndex::CachePath(int32_t sessionID, const TQLVRecordID& recordID, const TQLVKeyPath& path) {
  const uint32_t tableState = LTableData->TableState();
  const uint64_t changes = FChanges.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(FKeyPathCacheSync);
  FPathsKept = true;
  try {
    FKeyPathCache.SetKeyPath(sessionID, recordID, path, tableState);
  } catch (const EQLVException& e) {
    // A clear from another thread dropped the session's item meanwhile.
    if (e.NativeError() != 11630) throw;
    // Asking for the path without clearing brings the session's item back, so that the second
    // store finds it.
    FKeyPathCache.GetKeyPath(sessionID, recordID, false, tableState);
    FKeyPathCache.SetKeyPath(sessionID, recordID, path, tableState);
  }
  const auto walk = std::find_if(FWalkLeaves.begin(), FWalkLeaves.end(),
                                 [sessionID](const TWalkLeaf& leaf) { return leaf.SessionID == sessionID; });
  TWalkLeaf& leaf = walk != FWalkLeaves.end() ? *walk : FWalkLeaves.emplace_back();
  leaf.SessionID = sessionID;
  // Dates the path alone. The leaf's references carry their own count in Changes, so a new path
  // does not make old references look current.
  leaf.PathChanges = changes;
}

// Forgets the kept paths and walk leaves of one session, or of all sessions for -1.
void TQLVBTreeIndex::ClearIndexCache(int32_t sessionID) {
  // Pages may have gone back to other versions (a rollback): no position
  // kept for a change (a search's hit) holds any more.
  FChanges.fetch_add(1, std::memory_order_relaxed);
  // A session that goes may come back under its number; the append place
  // itself outlives the clearing after each change (see FEntryChanges). A
  // close runs without the table's write lock, so it only counts.
  if (sessionID != -1) FSessionsGone.fetch_add(1, std::memory_order_relaxed);
  // Read without the lock: a path kept meanwhile is one kept after this
  // clearing, and the change count above already dates it.
  if (!FPathsKept) return;
  std::lock_guard<std::mutex> lock(FKeyPathCacheSync);
  FKeyPathCache.Clear(sessionID);
  std::erase_if(FWalkLeaves,
                [sessionID](const TWalkLeaf& leaf) { return sessionID == -1 || leaf.SessionID == sessionID; });
  // Once nothing is kept, the following clearings can again return before taking the lock.
  if (FKeyPathCache.ItemCount() == 0 && FWalkLeaves.empty()) FPathsKept = false;
}

// Steps within the leaf whose references WalkReference has kept, without fetching a page. Example:
// with Low 4, High 9 and the path on entry 6, a step forward goes to entry 7 and takes reference 3
// of the list. False changes nothing, and the caller then takes the full way through the tree.
bool TQLVBTreeIndex::StepInLeaf(int32_t sessionID, TQLVNavigationInfo& navigationInfo) {
  const int32_t step = navigationInfo.GetRecordMode == grmNext ? 1 : -1;
  const uint32_t tableState = LTableData->TableState();
  const uint64_t changes = FChanges.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(FKeyPathCacheSync);
  const auto leaf = std::find_if(FWalkLeaves.begin(), FWalkLeaves.end(),
                                 [sessionID](const TWalkLeaf& walk) { return walk.SessionID == sessionID; });
  // Two dates must hold: Changes covers the references read from the leaf, PathChanges the cached
  // path that says which entry the session is on.
  if (leaf == FWalkLeaves.end() || leaf->TableState != tableState || leaf->Changes != changes ||
      leaf->PathChanges != changes)
    return false;
  TQLVKeyPathCache::TQLVKeyPathCacheItem* cached =
      FKeyPathCache.FindCurrent(sessionID, navigationInfo.RecordID, tableState);
  if (cached == nullptr || cached->KeyPath.Count() == 0) return false;
  TQLVKeyPathItem& item = cached->KeyPath.Item(cached->KeyPath.Count() - 1);
  const int32_t entryNo = item.EntryNo + step;
  // Tested before anything is written, so a step out of the kept range leaves the cached path fit
  // for GoNext or GoPrior.
  if (item.PageNo != leaf->PageNo || entryNo < leaf->Low || entryNo > leaf->High) return false;
  item.EntryNo = entryNo;
  // The cached item is renamed to the record reached, because the next step looks it up by that
  // record ID.
  cached->RecordID = leaf->References[static_cast<size_t>(entryNo - leaf->Low)];
  navigationInfo.RecordID = cached->RecordID;
  return true;
}

// Reads the record that RecordID names. The index has already made the move, so the record manager
// is asked for the current record; given the original mode it would make a move of its own.
void TQLVBTreeIndex::ReadStepRecord(TQLVNavigationInfo& navigationInfo) {
  navigationInfo.GetRecordResult = grrOK;
  navigationInfo.FirstPosition = false;
  navigationInfo.LastPosition = false;
  TQLVBaseRecordManager* store = LTableData->RecordManager();
  if (store == nullptr) {
    navigationInfo.GetRecordResult = grrError;
    return;
  }
  const TQLVGetRecordMode mode = navigationInfo.GetRecordMode;
  navigationInfo.GetRecordMode = grmCurrent;
  store->GetRecordBuffer(navigationInfo);
  navigationInfo.GetRecordMode = mode;
}

// Names the record at the path's leaf entry, from the session's kept leaf when that is still
// current, else from the page. During a walk it also keeps the references that lie ahead, which
// StepInLeaf then serves.
TQLVRecordID TQLVBTreeIndex::WalkReference(int32_t sessionID, const TQLVKeyPath& path, bool walking, bool forward) {
  if (path.Count() == 0) RaiseQLV(20068, msg::SIndexInvalidPosition);
  const TQLVKeyPathItem& item = path.Item(path.Count() - 1);
  const uint32_t tableState = LTableData->TableState();
  const uint64_t changes = FChanges.load(std::memory_order_relaxed);
  if (walking) {
    std::lock_guard<std::mutex> lock(FKeyPathCacheSync);
    for (const TWalkLeaf& leaf : FWalkLeaves) {
      if (leaf.SessionID != sessionID) continue;
      if (leaf.PageNo == item.PageNo && leaf.TableState == tableState && leaf.Changes == changes &&
          item.EntryNo >= leaf.Low && item.EntryNo <= leaf.High)
        return leaf.References[static_cast<size_t>(item.EntryNo - leaf.Low)];
      break;
    }
  }
  TQLVBTreePage page = FTree.PageAccess().GetIndexPage(sessionID, item.PageNo, path.Count() - 1);
  const int32_t count = page.EntryCount();
  // A path can outlast the page it was made for; an entry number outside the leaf is refused
  // before it is used to reach into the page.
  if (!page.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= count) RaiseQLV(20068, msg::SIndexInvalidPosition);
  const TQLVRecordID result = DecodeRecordID(page.GetPReference(item.EntryNo));
  // A single step, or the first after a jump, reads no more than it needs.
  if (!walking) return result;
  // Keeps just the side the walk is heading for, the present entry included. On entry 3 of a leaf
  // with 10 entries, that is 3 to 9 going forward and 0 to 3 going back.
  const int32_t low = forward ? item.EntryNo : 0;
  const int32_t high = forward ? count - 1 : item.EntryNo;
  std::vector<TQLVRecordID> references;
  references.reserve(static_cast<size_t>(high - low + 1));
  for (int32_t entryNo = low; entryNo <= high; ++entryNo)
    references.push_back(DecodeRecordID(page.GetPReference(entryNo)));
  // The page was read without this lock, which is taken just to store the result. PathChanges is
  // left alone here: CachePath sets it once the navigation has kept its path.
  std::lock_guard<std::mutex> lock(FKeyPathCacheSync);
  FPathsKept = true;
  auto found = std::find_if(FWalkLeaves.begin(), FWalkLeaves.end(),
                            [sessionID](const TWalkLeaf& leaf) { return leaf.SessionID == sessionID; });
  TWalkLeaf& leaf = found != FWalkLeaves.end() ? *found : FWalkLeaves.emplace_back();
  leaf.SessionID = sessionID;
  leaf.PageNo = item.PageNo;
  leaf.TableState = tableState;
  leaf.Changes = changes;
  leaf.Low = low;
  leaf.High = high;
  leaf.References = std::move(references);
  return result;
}

// ---- Building and dropping ----

void TQLVBTreeIndex::CreateIndex(TQLVCursor* cursor, TQLVIndexDef& aIndexDef) {
  TQLVIndex::CreateIndex(cursor, aIndexDef);
  // The layout is refused before any page is taken.
  SetKeyLayout(-1);
  const int32_t sessionID = cursor != nullptr ? CursorSessionID(*cursor) : -1;
  FTree.CreateIndex(sessionID, *FIndexDef);
  // Both the index's own definition and the caller's must name the new root, since OpenIndex finds
  // the tree through the definition.
  FIndexDef->FRootPageNo = FTree.RootPageNo();
  aIndexDef.FRootPageNo = FTree.RootPageNo();
  if (LTableData->InternalGetRecordCount() <= 0) return;
  // The existing records are read through a cursor of their own, so the
  // caller's position and buffers stay as they are.
  TQLVLocalCursor reader;
  if (cursor != nullptr) {
    reader.SetSession(cursor->Session());
    reader.SetInMemory(cursor->InMemory());
    reader.SetTableName(cursor->TableName());
  }
  reader.OpenTable(LTableData);
  TQLVMemoryBlock buffer = reader.AllocateRecordBuffer();
  // The buffer belongs to this method. The reader merely points at it, so it is detached before
  // the buffer is freed, on the failing way out as well.
  reader.SetCurrentRecordBuffer(buffer.Data());
  const bool unique = FIndexDef->FPrimary != 0 || FIndexDef->FUnique != 0;
  try {
    while (reader.GetRecordBuffer(grmNext) == grrOK) {
      // Rows that already repeat the key refuse the index as an insert
      // would refuse the row.
      if (unique && !CanInsertRecord(sessionID, reader.CurrentRecordBuffer())) {
        if (FIndexDef->FPrimary != 0) RaiseQLV(30319, msg::SPrimaryKeyDuplicate, {FIndexDef->Name()});
        RaiseQLV(30320, msg::SUniqueDuplicate, {FIndexDef->Name()});
      }
      InsertRecord(reader);
    }
  } catch (...) {
    reader.SetCurrentRecordBuffer(nullptr);
    reader.FreeRecordBuffer(buffer);
    throw;
  }
  reader.SetCurrentRecordBuffer(nullptr);
  reader.FreeRecordBuffer(buffer);
}

void TQLVBTreeIndex::CreateIndex(int32_t sessionID, int32_t pageNo, TQLVIndexDef& aIndexDef) {
  TQLVIndex::CreateIndex(sessionID, pageNo, aIndexDef);
  TQLVBTreePageAccess& access = FTree.PageAccess();
  // The page number comes from the caller, so it is checked before the layout is bound to it and
  // before the page is fetched.
  access.CheckPageNo(pageNo, -1);
  SetKeyLayout(pageNo);
  {
    // A fresh page holds no index header yet: it is not validated.
    TQLVPage* page = LTableData->GetPage(sessionID, pageNo, TQLVDBStateType::dbstIndex, LTableData->TableState(), true,
                                         false, false);
    // Opened without validation, then written as an empty root; the scope ends the page object
    // before the definitions name the page.
    TQLVBTreePage root(access, page, 0, false);
    root.InitAsRoot();
  }
  FIndexDef->FRootPageNo = pageNo;
  aIndexDef.FRootPageNo = pageNo;
}

void TQLVBTreeIndex::DropIndex(int32_t sessionID, bool emptyIndex) {
  if (!HasTree()) return;
  // Counted before the pages go, so that a path or a search hit stamped earlier is already out of
  // date if the drop fails halfway.
  CountChange();
  FTree.DropIndex(sessionID, emptyIndex);
  // Every session's paths lead into the dropped tree, hence -1.
  ClearIndexCache(-1);
}

void TQLVBTreeIndex::OpenIndex(const TQLVIndexDef& aIndexDef) {
  TQLVIndex::OpenIndex(aIndexDef);
  SetKeyLayout(FIndexDef->FRootPageNo);
}

// ---- Navigation ----

void TQLVBTreeIndex::GetRecordBuffer(int32_t sessionID, TQLVNavigationInfo& navigationInfo) {
  // An index can only move; the record a cursor already stands on is read by the record manager.
  if (navigationInfo.GetRecordMode == grmCurrent) RaiseQLV(20053, msg::SInvalidIndexGetRecordMode);
  if (!HasTree()) {
    navigationInfo.GetRecordResult = grrEOF;
    return;
  }
  // The cheap way first: a step inside the kept leaf needs neither a page nor a new cache entry. A
  // jump to either end has no present entry to step from and goes the full way.
  if (!navigationInfo.FirstPosition && !navigationInfo.LastPosition && StepInLeaf(sessionID, navigationInfo)) {
    ReadStepRecord(navigationInfo);
    return;
  }
  TQLVKeyPath path;
  // A jump clears the session's cached path, because it does not continue from it.
  CachedPath(sessionID, navigationInfo.RecordID, navigationInfo.FirstPosition || navigationInfo.LastPosition, path);
  bool found = false;
  bool moved = false;
  // Stepping on from the path the last navigation left: a walk.
  bool walking = false;
  if (navigationInfo.FirstPosition) {
    found = moved = GoFirst(sessionID, path);
  } else if (navigationInfo.LastPosition) {
    found = moved = GoLast(sessionID, path);
  } else {
    walking = path.Count() > 0;
    // Without a cached path the record is found by descending with the key of RecordBuffer, which
    // must therefore still hold the record that RecordID names.
    found = walking || GetIndexPosition(sessionID, navigationInfo.RecordID, navigationInfo.RecordBuffer, &path);
    if (found) moved = navigationInfo.GetRecordMode == grmNext ? GoNext(sessionID, path) : GoPrior(sessionID, path);
  }
  if (!found) {
    navigationInfo.GetRecordResult = grrError;
    return;
  }
  if (!moved) {
    const bool forward = navigationInfo.GetRecordMode == grmNext;
    // The flags record the end that was hit: running off the end sets LastPosition, so a following
    // call with the flags unchanged goes to the last entry through GoLast.
    navigationInfo.GetRecordResult = forward ? grrEOF : grrBOF;
    navigationInfo.FirstPosition = !forward;
    navigationInfo.LastPosition = forward;
    return;
  }
  navigationInfo.RecordID = WalkReference(sessionID, path, walking, navigationInfo.GetRecordMode == grmNext);
  ReadStepRecord(navigationInfo);
  // Kept after the record has been read, under its new ID; the next step from this record then
  // starts from the path and counts as a walk.
  CachePath(sessionID, navigationInfo.RecordID, path);
}

// The caller owns the position and gives it back through FreeIndexPosition, which also sets the
// caller's pointer to nil.
TQLVKeyPath* TQLVBTreeIndex::CreateIndexPosition() { return new TQLVKeyPath(); }

void TQLVBTreeIndex::FreeIndexPosition(TQLVKeyPath*& indexPosition) {
  delete indexPosition;
  indexPosition = nullptr;
}

// Finds the entry by key and record ID together, so among equal keys it is the record's own entry.
// Without a tree or a record buffer it answers false and leaves the path empty.
bool TQLVBTreeIndex::GetIndexPosition(int32_t sessionID, const TQLVRecordID& recordID, const uint8_t* recordBuffer,
                                      TQLVKeyPath* indexPosition) {
  if (indexPosition == nullptr) RaiseQLV(20077, msg::SIndexPointerIsNil);
  indexPosition->Clear();
  if (!HasTree() || recordBuffer == nullptr) return false;
  return FTree.FindEntry(sessionID, MakeKey(recordBuffer), recordID, *indexPosition);
}

// Compares two places in the tree without reading keys. A negative result means the first lies
// earlier; both paths should come from the same state of the tree.
int32_t TQLVBTreeIndex::CompareRecordPositionsInIndex(const TQLVKeyPath* recordPosition1,
                                                      const TQLVKeyPath* recordPosition2) {
  if (recordPosition1 == nullptr) RaiseQLV(10384, msg::SNilPointer);
  if (recordPosition2 == nullptr) RaiseQLV(10385, msg::SNilPointer);
  return recordPosition1->Compare(*recordPosition2);
}

// ---- Record numbers ----

int64_t TQLVBTreeIndex::GetRecNoByRecordID(int32_t sessionID, const TQLVRecordID& recordID, const uint8_t* recordBuffer,
                                           TQLVRecordBitmap* bitmap) {
  // Counts the entries up to the record in its own leaf, then all entries of the leaves to its
  // left. For entry 4 of a leaf whose left neighbours hold 7 and 10 entries, the number is 5 + 7 +
  // 10 = 22. The cost grows with the number of leaves before the record. A record without an entry
  // gives -1.
  TQLVKeyPath path;
  if (!GetIndexPosition(sessionID, recordID, recordBuffer, &path)) return -1;
  const bool filtered = bitmap != nullptr && bitmap->Active();
  TQLVBTreePageAccess& access = FTree.PageAccess();
  const int32_t level = path.Count() - 1;
  const int32_t limit = access.PageCount();
  int64_t result = 0;
  int32_t pageNo = path.Item(level).PageNo;
  int32_t upTo = path.Item(level).EntryNo + 1;
  int32_t from = -1;
  for (int32_t steps = 0; pageNo != -1; ++steps) {
    // A sound chain cannot have more leaves than the file has pages, so going on longer means it
    // runs in a circle.
    if (steps >= limit) RaiseQLV(20086, msg::SIndexLevelTooLong, {pageNo, limit});
    TQLVBTreePage leaf = access.GetIndexPage(sessionID, pageNo, level);
    if (!leaf.IsLeaf()) RaiseQLV(20083, msg::SIndexPageHeaderDamaged, {pageNo, leaf.EntryCount()});
    // The leaf reached must link back to the one just left; otherwise the count would go on in a
    // foreign or damaged chain.
    if (from != -1 && leaf.RightPageNo() != from) RaiseQLV(20033, msg::SIndexInvalidLeafLink, {pageNo, 0});
    from = pageNo;
    const int32_t count = std::min(upTo, leaf.EntryCount());
    if (filtered) {
      for (int32_t i = 0; i < count; ++i)
        if (bitmap->IsRecordVisible(DecodeRecordID(leaf.GetPReference(i)))) ++result;
    } else {
      result += count;
    }
    // Only the record's own leaf is counted in part; from the next one on, min() takes the whole
    // entry count.
    upTo = INT32_MAX;
    pageNo = leaf.LeftPageNo();
  }
  return result;
}

TQLVRecordID TQLVBTreeIndex::GetRecordIDByRecNo(int32_t sessionID, int64_t recNo, TQLVRecordBitmap* bitmap) {
  // Record numbers start at 1. The search walks the leaves from the first one and skips whole
  // leaves by their entry counts, unless a bitmap makes it look at each entry.
  if (recNo < 1) RaiseQLV(50200, msg::SRecNoBelowOne, {recNo});
  TQLVKeyPath path;
  if (!GoFirst(sessionID, path)) RaiseQLV(20074, msg::SEmptyIndexRecNo);
  const bool filtered = bitmap != nullptr && bitmap->Active();
  TQLVBTreePageAccess& access = FTree.PageAccess();
  const int32_t level = path.Count() - 1;
  const int32_t limit = access.PageCount();
  int64_t passed = 0;
  int32_t pageNo = path.Item(level).PageNo;
  int32_t from = -1;
  for (int32_t steps = 0; pageNo != -1; ++steps) {
    if (steps >= limit) RaiseQLV(20086, msg::SIndexLevelTooLong, {pageNo, limit});
    TQLVBTreePage leaf = access.GetIndexPage(sessionID, pageNo, level);
    if (!leaf.IsLeaf()) RaiseQLV(20083, msg::SIndexPageHeaderDamaged, {pageNo, leaf.EntryCount()});
    // For the first leaf `from` is -1, so this also checks that it has no left neighbour.
    if (leaf.LeftPageNo() != from) RaiseQLV(20033, msg::SIndexInvalidLeafLink, {pageNo, 0});
    from = pageNo;
    const int32_t count = leaf.EntryCount();
    if (filtered) {
      for (int32_t i = 0; i < count; ++i) {
        const TQLVRecordID id = DecodeRecordID(leaf.GetPReference(i));
        if (!bitmap->IsRecordVisible(id)) continue;
        if (passed == recNo - 1) return id;
        ++passed;
      }
    } else {
      // `passed` counts the entries of the leaves already skipped. With leaves of 10 and 7
      // entries, record 14 passes the first leaf and is entry 14 - 1 - 10 = 3 of the second.
      if (passed + count >= recNo) return DecodeRecordID(leaf.GetPReference(static_cast<int32_t>(recNo - 1 - passed)));
      passed += count;
    }
    pageNo = leaf.RightPageNo();
  }
  RaiseQLV(20075, msg::SRecNoBeyondRecordCount);
}

// ---- Scans ----

std::unique_ptr<TQLVIndexSearchInfo> TQLVBTreeIndex::CreateSearchInfo() {
  // The exchange takes the spare out in one step, so two threads cannot be given the same object.
  if (TQLVBTreeSearchInfo* spare = FSpareSearchInfo.exchange(nullptr))
    return std::unique_ptr<TQLVIndexSearchInfo>(spare);
  return std::make_unique<TQLVBTreeSearchInfo>();
}

// Keeps one finished search object for the next search, which saves its allocation and leaves its
// hit where TakeSearchHit finds it. An object of another type is simply destroyed.
void TQLVBTreeIndex::FreeSearchInfo(std::unique_ptr<TQLVIndexSearchInfo>& searchInfo) {
  const TQLVIndexSearchInfo* given = searchInfo.get();
  if (given == nullptr || typeid(*given) != typeid(TQLVBTreeSearchInfo)) {
    searchInfo.reset();
    return;
  }
  auto* info = static_cast<TQLVBTreeSearchInfo*>(searchInfo.release());
  info->Reset();
  // The exchange may push out a spare that was already there; it is deleted here because nobody
  // else refers to it any more.
  delete FSpareSearchInfo.exchange(info);
}

bool TQLVBTreeIndex::FindByScanCondition(int32_t sessionID, bool first, const TQLVScanSearchCondition& condition,
                                         TQLVKeyPath& path) {
  path.Clear();
  if (!HasTree()) return false;
  // The key is built from the whole record buffer. The prefix scope below then limits how many of
  // its parts the search compares, so the fields after the prefix do not matter.
  const uint8_t* key = MakeKey(condition.KeyRecordBuffer);
  TCompareFieldCountScope prefix(FTree.KeyRef(), condition.KeyFieldCount);
  return FTree.FindByCondition(sessionID, first, key, condition.Condition, path);
}

// Puts CurrentPosition where the search begins. A restart stands on the first record to return,
// whereas a continuation stands on the entry just before it in the search's direction, because
// FindRecord then makes one step.
bool TQLVBTreeIndex::FindStartPosition(int32_t sessionID, bool restart, bool goForward,
                                       const TQLVScanSearchCondition* startScanCondition, const uint8_t* recordBuffer,
                                       TQLVRecordID& recordID, TQLVBTreeSearchInfo& info) {
  if (startScanCondition == nullptr) {
    if (restart) return MovePosition(sessionID, true, info.CurrentPosition, goForward);
    return GetIndexPosition(sessionID, recordID, recordBuffer, &info.CurrentPosition);
  }
  if (!FindByScanCondition(sessionID, goForward, *startScanCondition, info.CurrentPosition)) return false;
  if (restart) return true;
  TQLVKeyPath given;
  if (!GetIndexPosition(sessionID, recordID, recordBuffer, &given)) return false;
  // A negative result means the given record lies before the start of the range in index order.
  // Going backward the range starts at its upper end, so there a positive result is the one
  // outside.
  const int32_t c = given.Compare(info.CurrentPosition);
  if (goForward ? c < 0 : c > 0) {
    // The given record lies before the range: step back once from the
    // start, so that the step every continuation makes lands on it.
    return goForward ? GoPrior(sessionID, info.CurrentPosition) : GoNext(sessionID, info.CurrentPosition);
  }
  info.CurrentPosition.Assign(given);
  return true;
}

// Decides how the search will know its end. Without a start condition there is none but the end of
// the index; an equality checks each key as it goes; anything else looks up the last entry of the
// range now.
bool TQLVBTreeIndex::FindEndPosition(int32_t sessionID, bool goForward,
                                     const TQLVScanSearchCondition* startScanCondition,
                                     const TQLVScanSearchCondition* endScanCondition, TQLVBTreeSearchInfo& info) {
  if (startScanCondition == nullptr) return true;
  // Equal keys lie side by side, so the second descent is saved: ReadEntry compares each entry
  // with the key and stops at the first that differs.
  if (startScanCondition->Condition == scEqual &&
      (endScanCondition == nullptr || endScanCondition == startScanCondition)) {
    info.Band = true;
    return true;
  }
  const TQLVScanSearchCondition& condition = endScanCondition != nullptr ? *endScanCondition : *startScanCondition;
  info.EndPosition = std::make_unique<TQLVKeyPath>();
  // The far end is found from the opposite side: a forward search wants the last entry that meets
  // the condition. Without an end condition the start condition serves, so greater-or-equal going
  // forward ends on the last entry of the index.
  return FindByScanCondition(sessionID, !goForward, condition, *info.EndPosition);
}

// Returns one record per call. The first call sets up the start and the end, and each later call
// steps once from CurrentPosition, tests the end and reads the reference. All state between calls
// is in the search object, so a search needs one object of its own until it is done.
bool TQLVBTreeIndex::FindRecord(int32_t sessionID, bool restart, bool goForward,
                                const TQLVScanSearchCondition* startScanCondition,
                                const TQLVScanSearchCondition* endScanCondition, const uint8_t* recordBuffer,
                                TQLVRecordID& recordID, TQLVIndexSearchInfo* searchInfo) {
  // The class is final: one type comparison instead of a dynamic_cast per step.
  if (searchInfo == nullptr || typeid(*searchInfo) != typeid(TQLVBTreeSearchInfo))
    RaiseQLV(20077, msg::SIndexPointerIsNil);
  auto* info = static_cast<TQLVBTreeSearchInfo*>(searchInfo);
  // A restart needs a fresh object: one already started still holds the end, the band and the leaf
  // of its former search.
  if (restart && info->Started) RaiseQLV(20078, msg::SIndexInvalidParams);
  bool result = true;
  if (restart || !info->Started)
    result = FindStartPosition(sessionID, restart, goForward, startScanCondition, recordBuffer, recordID, *info);
  if (result && !info->Started)
    result = FindEndPosition(sessionID, goForward, startScanCondition, endScanCondition, *info);
  // A restart stands on an entry its start condition found, so only a step
  // can leave an equality's band.
  bool checkBand = false;
  if (result) {
    if (!restart) {
      result = goForward ? GoNext(sessionID, info->CurrentPosition) : GoPrior(sessionID, info->CurrentPosition);
      checkBand = info->Band;
    }
    if (result && info->EndPosition != nullptr) {
      // The end entry itself belongs to the range, so equality passes in both directions.
      const int32_t c = info->CurrentPosition.Compare(*info->EndPosition);
      result = goForward ? c <= 0 : c >= 0;
    }
  }
  if (result && checkBand) {
    if (startScanCondition == nullptr) RaiseQLV(20078, msg::SIndexInvalidParams);
    // Kept by the search: the index's own key buffers serve every call
    // made between its steps.
    if (info->BandKey.Empty()) info->BandKey = FTree.MakeKey(startScanCondition->KeyRecordBuffer);
  }
  if (result) {
    // A band key is passed for steps alone; a null key makes ReadEntry accept the entry without
    // comparing.
    result = ReadEntry(sessionID, *info, checkBand ? info->BandKey.Data() : nullptr,
                       startScanCondition != nullptr ? startScanCondition->KeyFieldCount : 0, recordID);
  }
  if (result) {
    if (!info->Started) {
      info->Direction = goForward;
      info->Started = true;
      // A record found to be changed next (a delete by key) is removed
      // from here without a second descent.
      info->Hit.Path.Assign(info->CurrentPosition);
      info->Hit.RecordID = recordID;
      info->Hit.SessionID = sessionID;
      info->Hit.TableState = LTableData->TableState();
      // The hit is good only while this count and the table state stay the same; a change to the
      // tree raises the count and TakeSearchHit then refuses it.
      info->Hit.Changes = FChanges.load(std::memory_order_relaxed);
      info->Hit.Valid = true;
    }
  }
  return result;
}

// Names the record at the current position, or answers false when its key lies outside the
// equality's band. From the second record on it reads ahead through the leaf, so the following
// steps in that leaf need no page and no key comparison.
bool TQLVBTreeIndex::ReadEntry(int32_t sessionID, TQLVBTreeSearchInfo& info, const uint8_t* bandKey,
                               int32_t bandFieldCount, TQLVRecordID& recordID) {
  const TQLVKeyPath& path = info.CurrentPosition;
  if (path.Count() == 0) RaiseQLV(20068, msg::SIndexInvalidPosition);
  const TQLVKeyPathItem& item = path.Item(path.Count() - 1);
  TQLVBTreeSearchInfo::TLeafReferences& leaf = info.Leaf;
  const uint32_t tableState = LTableData->TableState();
  if (info.Started && leaf.PageNo == item.PageNo && leaf.TableState == tableState) {
    if (item.EntryNo >= leaf.Low && item.EntryNo <= leaf.High) {
      recordID = leaf.References[static_cast<size_t>(item.EntryNo - leaf.Low)];
      return true;
    }
    // The leaf was already read up to this entry and its key found to differ, so the band ends
    // here without another fetch.
    if (item.EntryNo == leaf.BandEnd) return false;
  }
  // The entry the search has just placed the path on, without a band to
  // check it against (a restart's): its reference came with the search.
  if (!info.Started && bandKey == nullptr && path.LeafReference(recordID)) return true;
  TQLVBTreePage page = FTree.PageAccess().GetIndexPage(sessionID, item.PageNo, path.Count() - 1);
  const int32_t count = page.EntryCount();
  if (!page.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= count) RaiseQLV(20068, msg::SIndexInvalidPosition);
  TCompareFieldCountScope prefix(FTree.KeyRef(), bandFieldCount);
  // Short-circuits without a band key, so a field count of 0 passed along with a null key compares
  // nothing.
  auto inBand = [&](int32_t entryNo) {
    return bandKey == nullptr || FTree.KeyRef().CompareKeys(page.GetPKey(entryNo), bandKey) == 0;
  };
  if (!inBand(item.EntryNo)) return false;
  recordID = DecodeRecordID(page.GetPReference(item.EntryNo));
  // A search's first record is often its only one: the rest of its leaf is
  // read once the search steps on.
  if (!info.Started) return true;
  // The kept leaf is made invalid before it is refilled, and its page number is set last; a
  // failure in between leaves a leaf that matches no position.
  leaf.PageNo = -1;
  leaf.References.clear();
  leaf.BandEnd = -1;
  const int32_t step = info.Direction ? 1 : -1;
  int32_t entryNo = item.EntryNo;
  for (; entryNo >= 0 && entryNo < count; entryNo += step) {
    if (entryNo != item.EntryNo && !inBand(entryNo)) {
      leaf.BandEnd = entryNo;
      break;
    }
    leaf.References.push_back(DecodeRecordID(page.GetPReference(entryNo)));
  }
  const int32_t read = static_cast<int32_t>(leaf.References.size());
  // References must lie in ascending entry order for the lookup by EntryNo - Low. A backward
  // search on entry 8 that reads 8, 7 and 6 turns them round and gets Low 8 - 3 + 1 = 6 and High
  // 8.
  if (step < 0) std::reverse(leaf.References.begin(), leaf.References.end());
  leaf.Low = step > 0 ? item.EntryNo : item.EntryNo - read + 1;
  leaf.High = leaf.Low + read - 1;
  leaf.TableState = tableState;
  leaf.PageNo = item.PageNo;
  return true;
}

// ---- Keys and estimates ----

int32_t TQLVBTreeIndex::CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2,
                                                    int32_t indexFieldCount) {
  const uint8_t* key1 = MakeKey(buffer1);
  // The second buffer is needed here: both keys must exist at once, and one buffer would compare
  // the later key with itself.
  const uint8_t* key2 = MakeKey(buffer2, true);
  TCompareFieldCountScope prefix(FTree.KeyRef(), indexFieldCount);
  return FTree.KeyRef().CompareKeys(key1, key2);
}

int32_t TQLVBTreeIndex::CompareConditions(const TQLVScanSearchCondition& condition1,
                                          const TQLVScanSearchCondition& /*condition2*/) {
  // Tells which side of a range a condition bounds: -1 for a lower bound, 1 for an upper one, 0
  // for neither. The first condition alone decides, so callers must pass a pair that bounds
  // opposite sides.
  switch (condition1.Condition) {
    case scGreater:
    case scGreaterEqual: return -1;
    case scLower:
    case scLowerEqual: return 1;
    default: return 0;
  }
}

int64_t TQLVBTreeIndex::GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount,
                                                  const TQLVScanSearchCondition* rangeCondition1,
                                                  const TQLVScanSearchCondition* rangeCondition2) {
  // An estimate needs both bounds. With a missing bound, no tree or an empty table the answer is
  // 0.
  if (!HasTree() || rangeCondition1 == nullptr || rangeCondition2 == nullptr || tableRecordCount <= 0) return 0;
  const bool firstIsLower = CompareConditions(*rangeCondition1, *rangeCondition2) < 0;
  const TQLVScanSearchCondition& lower = firstIsLower ? *rangeCondition1 : *rangeCondition2;
  const TQLVScanSearchCondition& upper = firstIsLower ? *rangeCondition2 : *rangeCondition1;
  TQLVKeyPath path;
  if (!FindByScanCondition(sessionID, true, lower, path)) return 0;
  // The relative place of the first entry in the range, judged from the path alone. Despite its
  // name the value is used as a fraction of 1: 0.20 and 0.45 over 1000 records give 250.
  const double f1 = path.GetApproxRecNoInPercents();
  if (!FindByScanCondition(sessionID, false, upper, path)) return 0;
  const double f2 = path.GetApproxRecNoInPercents();
  // Rounded half to even, the default rounding mode.
  const double estimate = std::nearbyint((f2 - f1) * static_cast<double>(tableRecordCount));
  // Written as a negation so that a result that is not a number also ends here, before the cast to
  // an integer.
  if (!(estimate > 0)) return 0;
  if (estimate >= static_cast<double>(tableRecordCount)) return tableRecordCount;
  return static_cast<int64_t>(estimate);
}

bool TQLVBTreeIndex::CanInsertRecord(int32_t sessionID, const uint8_t* recordBuffer) {
  // Repeated keys are refused by primary and unique indexes alone, so for the others no key is
  // built and no place is kept.
  if (!HasTree() || (FIndexDef->FPrimary == 0 && FIndexDef->FUnique == 0)) return true;
  const uint8_t* key = MakeKey(recordBuffer);
  // The search below writes straight into the hint's path, so the hint must be invalid until
  // KeepInsertPlace completes it.
  FInsertHint.Valid = false;
  TQLVKeyPath& path = FInsertHint.Path;
  // Keys in ascending order go after the last one, into the rightmost
  // leaf, whose last entry is all a new key has to pass.
  if (AppendHintHolds(sessionID) && FTree.AppendsAt(sessionID, key, FAppendHint.Path)) {
    path.Assign(FAppendHint.Path);
    KeepInsertPlace(sessionID, key, true);
    return true;
  }
  // The descent of the insert that usually follows answers the question
  // too, and its place is kept for that insert.
  switch (FTree.FindInsertPosition(sessionID, key, path)) {
    case TQLVBTree::TQLVHasKey::kYes: return false;
    case TQLVBTree::TQLVHasKey::kNo:
      // An empty path is no place to insert at, so nothing is kept and the insert finds its own
      // way.
      if (path.Count() > 0) KeepInsertPlace(sessionID, key, false);
      return true;
    case TQLVBTree::TQLVHasKey::kMaybe: break;
  }
  // The descent could not decide from the place it reached, so the key is searched for outright.
  // This overwrites the hint's path, but the hint is still invalid and the insert will not use it.
  return !FTree.FindByCondition(sessionID, true, key, scEqual, path);
}

bool TQLVBTreeIndex::HasKey(int32_t sessionID, const uint8_t* recordBuffer) {
  return HasKeyPrefix(sessionID, recordBuffer, FTree.KeyRef().PartCount());
}

// Answers whether an entry begins with the given key fields. The leaf of the last lookup is asked
// first, and a full descent follows when that leaf is out of date or cannot tell. The leaf reached
// is then kept for the next lookup.
bool TQLVBTreeIndex::HasKeyPrefix(int32_t sessionID, const uint8_t* keyRecordBuffer, int32_t keyFieldCount) {
  if (!HasTree()) return false;
  const uint8_t* key = MakeKey(keyRecordBuffer);
  TCompareFieldCountScope prefix(FTree.KeyRef(), keyFieldCount);
  // Stamped before the descent: a change meanwhile dates the leaf kept below.
  TTreeStamp now;
  const bool stamped = StampNow(sessionID, FChanges.load(std::memory_order_relaxed), now);
  if (stamped && FLookupLeaf.Valid && FLookupLeaf.Stamp == now) {
    switch (FTree.LeafHasKey(sessionID, key, FLookupLeaf.Place)) {
      case TQLVBTree::TQLVHasKey::kYes: return true;
      case TQLVBTree::TQLVHasKey::kNo: return false;
      case TQLVBTree::TQLVHasKey::kMaybe: break;
    }
  }
  TQLVKeyPath path;
  const TQLVBTree::TQLVHasKey answer = FTree.FindInsertPosition(sessionID, key, path);
  // Without a stamp the leaf could not be dated later, so it is not kept.
  if (stamped && path.Count() > 0) {
    const TQLVKeyPathItem& leaf = path.Item(path.Count() - 1);
    FLookupLeaf = {true, now, {leaf.PageNo, path.Count() - 1, leaf.EntryCount}};
  }
  if (answer != TQLVBTree::TQLVHasKey::kMaybe) return answer == TQLVBTree::TQLVHasKey::kYes;
  // The key may lie beyond the leaf the descent reached; this search settles it.
  return FTree.FindByCondition(sessionID, true, key, scEqual, path);
}

void TQLVBTreeIndex::KeepInsertPlace(int32_t sessionID, const uint8_t* key, bool fromAppendHint) {
  if (FInsertHint.Key.Empty()) FInsertHint.Key = FTree.MakeKey();
  // A copy, because `key` points into the index's shared buffer, which the next MakeKey
  // overwrites. InsertRecord compares it to be sure it is inserting the very key that was checked.
  std::memcpy(FInsertHint.Key.Data(), key, static_cast<size_t>(FTree.KeyRef().KeySize()));
  FInsertHint.SessionID = sessionID;
  FInsertHint.TableState = LTableData->TableState();
  FInsertHint.Changes = FChanges.load(std::memory_order_relaxed);
  FInsertHint.FromAppendHint = fromAppendHint;
  FInsertHint.Valid = true;
}

// Collects all that must stay the same for a kept place to hold: session, table state, change
// count, cache versions and the count of sessions gone. The last one tells a new session from an
// earlier one with the same number. Without a cache there is no stamp, and such places go unused.
bool TQLVBTreeIndex::StampNow(int32_t sessionID, uint64_t changes, TTreeStamp& stamp) const {
  const TQLVTableCache* cache = LTableData->Cache();
  if (cache == nullptr) return false;
  stamp = {sessionID, LTableData->TableState(), changes, cache->Versions(),
           FSessionsGone.load(std::memory_order_relaxed)};
  return true;
}

bool TQLVBTreeIndex::AppendHintHolds(int32_t sessionID) const {
  TTreeStamp now;
  // Uses FEntryChanges, not FChanges: ClearIndexCache raises the latter, and the append place
  // would otherwise be lost at each clearing.
  return FAppendHint.Valid && StampNow(sessionID, FEntryChanges, now) && FAppendHint.Stamp == now;
}

// Remembers the rightmost leaf after an insert at its very end, so that the next ascending key
// needs no descent. `path` is the place as it was before the insert.
void TQLVBTreeIndex::NoteAppend(int32_t sessionID, const TQLVKeyPath& path) {
  TTreeStamp now;
  if (!StampNow(sessionID, FEntryChanges, now)) return;
  const int32_t leafLevel = path.Count() - 1;
  if (leafLevel < 0) return;
  for (int32_t level = 0; level < leafLevel; ++level) {
    const TQLVKeyPathItem& item = path.Item(level);
    // If an upper level is not on its last entry, the leaf is not the rightmost one and larger
    // keys belong elsewhere.
    if (item.EntryNo != item.EntryCount - 1) return;
  }
  const TQLVKeyPathItem& at = path.Item(leafLevel);
  // The insert place is one past the last entry. A leaf that held 40 entries had place 40, and the
  // hint then says place 41 of 41 for the next key.
  if (at.EntryNo != at.EntryCount) return;
  // The leaf holds one entry more now, the new one last; a split since
  // leaves it a right neighbour or fewer entries, which AppendsAt sees.
  FAppendHint.Path.Assign(path);
  TQLVKeyPathItem& leaf = FAppendHint.Path.Item(leafLevel);
  leaf.EntryNo = at.EntryCount + 1;
  leaf.EntryCount = at.EntryCount + 1;
  FAppendHint.Stamp = now;
  FAppendHint.Valid = true;
}

bool TQLVBTreeIndex::CanUpdateRecord(int32_t sessionID, const uint8_t* oldRecordBuffer,
                                     const uint8_t* newRecordBuffer) {
  const uint8_t* oldKey = MakeKey(oldRecordBuffer);
  const uint8_t* newKey = MakeKey(newRecordBuffer, true);
  // An unchanged key must pass without the uniqueness test, which would find the record's own
  // entry and call it a duplicate.
  if (FTree.KeyRef().CompareKeys(oldKey, newKey) == 0) return true;
  return CanInsertRecord(sessionID, newRecordBuffer);
}

// ---- Entries of changed records ----

void TQLVBTreeIndex::InsertRecord(TQLVCursor& cursor) {
  // Adds the entry at the place the uniqueness check kept, if that still holds, else by a descent
  // of its own.
  const int32_t sessionID = CursorSessionID(cursor);
  const uint8_t* key = MakeKey(cursor.CurrentRecordBuffer());
  // The uniqueness check of this record found the place with nothing
  // changed since: the insert goes there without a descent of its own.
  const bool hinted = FInsertHint.Valid && FInsertHint.SessionID == sessionID &&
                      FInsertHint.Changes == FChanges.load(std::memory_order_relaxed) &&
                      FInsertHint.TableState == LTableData->TableState() &&
                      std::memcmp(FInsertHint.Key.Data(), key, static_cast<size_t>(FTree.KeyRef().KeySize())) == 0;
  // Worked out before the lines below drop the append hint and count the change, after which
  // AppendHintHolds could no longer answer true.
  const bool routeKnown = hinted && FInsertHint.FromAppendHint && AppendHintHolds(sessionID);
  FInsertHint.Valid = false;
  FAppendHint.Valid = false;
  // Counted before the tree is touched, so kept paths and hits are out of date even if the insert
  // fails.
  CountChange();
  // The tree may still refuse the place; then nothing is lost and the ordinary insert below takes
  // over.
  if (hinted && FTree.InsertEntryAt(sessionID, key, cursor.CurrentRecordID(), FInsertHint.Path, routeKnown)) {
    NoteAppend(sessionID, FInsertHint.Path);
    return;
  }
  const bool hadTree = HasTree();
  try {
    FTree.InsertEntry(sessionID, key, cursor.CurrentRecordID());
  } catch (...) {
    // A root made by this call goes with the session's changes.
    if (!hadTree) SetKeyLayout(-1);
    throw;
  }
  // The insert may have made the first root or moved it, and the definition has to follow.
  FIndexDef->FRootPageNo = FTree.RootPageNo();
}

void TQLVBTreeIndex::DeleteRecord(TQLVCursor& cursor) {
  CountChange();
  const uint8_t* key = MakeKey(cursor.CurrentRecordBuffer());
  // The record ID goes along with the key, so among equal keys it is this record's entry that is
  // removed. A missing entry means index and table disagree, which is raised.
  if (!FTree.DeleteEntry(CursorSessionID(cursor), key, cursor.CurrentRecordID()))
    RaiseQLV(20027, msg::SIndexEntryNotFound);
}

// Takes the position that a search on this index left in the spare object. It is good for one use,
// and just for the same session and record with nothing changed since.
bool TQLVBTreeIndex::TakeSearchHit(int32_t sessionID, const TQLVRecordID& recordID, TQLVKeyPath& path) {
  TQLVBTreeSearchInfo* spare = FSpareSearchInfo.exchange(nullptr);
  if (spare == nullptr) return false;
  TQLVBTreeSearchInfo::TSearchHit& hit = spare->Hit;
  const bool current = hit.Valid && hit.SessionID == sessionID && hit.RecordID == recordID &&
                       hit.TableState == LTableData->TableState() &&
                       hit.Changes == FChanges.load(std::memory_order_relaxed) && hit.Path.Count() > 0;
  if (current) path.Assign(hit.Path);
  hit.Valid = false;
  // The spare goes back for the next search. If another was put there meanwhile, that one is
  // pushed out and deleted.
  delete FSpareSearchInfo.exchange(spare);
  return current;
}

// Removes the record's entry and names the records before and after it, so the caller need not
// search for them once the entry is gone.
void TQLVBTreeIndex::DeleteRecordNamingNeighbours(TQLVCursor& cursor, TQLVIndexNeighbours& neighbours) {
  neighbours = {};
  const int32_t sessionID = CursorSessionID(cursor);
  const TQLVRecordID recordID = cursor.CurrentRecordID();
  TQLVKeyPath path;
  // The search that found the record (a delete by key) left its position;
  // nothing has changed the tree since when the change count is the same.
  const bool kept = TakeSearchHit(sessionID, recordID, path);
  // Must come after TakeSearchHit, which compares the hit with the count as it was before this
  // change.
  CountChange();
  // Mostly both neighbours share the entry's leaf: one fetch of it names
  // them and removes the entry.
  using TSides = TQLVBTree::TQLVSidesResult;
  TQLVBTree::TQLVEntrySides sides;
  TSides done = kept ? FTree.DeleteEntryNamingSides(sessionID, recordID, path, true, sides) : TSides::kRefused;
  // Refused means no kept position, or one that no longer shows this record. The entry is then
  // found by key, and a second refusal is an error.
  if (done == TSides::kRefused) {
    if (!HasTree() || !FTree.FindEntry(sessionID, MakeKey(cursor.CurrentRecordBuffer()), recordID, path))
      RaiseQLV(20027, msg::SIndexEntryNotFound);
    done = FTree.DeleteEntryNamingSides(sessionID, recordID, path, false, sides);
    if (done == TSides::kRefused) RaiseQLV(20027, msg::SIndexEntryNotFound);
  }
  if (done == TSides::kDeleted) {
    neighbours.HasNext = sides.HasNext;
    neighbours.Next = sides.Next;
    neighbours.HasPrior = sides.HasPrior;
    neighbours.Prior = sides.Prior;
    return;
  }
  // As the navigation's steps: one that fails on a damaged level finds no
  // neighbour there.
  TQLVKeyPath step;
  // Reached when the leaf alone could not name both sides. The neighbours are read while the entry
  // is still there, because deleting it would shift the entries the path refers to; each look
  // works on a copy of the path.
  const auto neighbour = [&](bool next, TQLVRecordID& found) {
    step.Assign(path);
    try {
      if (!(next ? GoNext(sessionID, step) : GoPrior(sessionID, step))) return false;
      found = FTree.ReadReference(sessionID, step);
    } catch (const EQLVException&) { return false; }
    return true;
  };
  neighbours.HasNext = neighbour(true, neighbours.Next);
  neighbours.HasPrior = neighbour(false, neighbours.Prior);
  if (!FTree.DeleteEntryAt(sessionID, recordID, path)) RaiseQLV(20027, msg::SIndexEntryNotFound);
}

// Moves the record's entry when its key has changed; the edit buffer holds the old values, the
// current buffer the new ones. False means the key is the same and the index was left untouched.
bool TQLVBTreeIndex::UpdateRecord(TQLVCursor& cursor) {
  const uint8_t* oldKey = MakeKey(cursor.EditRecordBuffer());
  const uint8_t* newKey = MakeKey(cursor.CurrentRecordBuffer(), true);
  if (FTree.KeyRef().CompareKeys(oldKey, newKey) == 0) return false;
  CountChange();
  const int32_t sessionID = CursorSessionID(cursor);
  // The old entry goes first, under the same record ID. newKey stays good meanwhile because it
  // lies in the second key buffer.
  if (!FTree.DeleteEntry(sessionID, oldKey, cursor.CurrentRecordID())) RaiseQLV(20027, msg::SIndexEntryNotFound);
  FTree.InsertEntry(sessionID, newKey, cursor.CurrentRecordID());
  return true;
}

}  // namespace qlv
