// The B-tree index of a table: every index of every table is one of these.
// The tree lives in the table's own pages (the table object is its page
// source); the tree algorithms are the B-tree library's, driven here one
// operation at a time, and this class adds what the table engine asks of an
// index: navigation in index order with a per-session position cache, range
// scans, record numbers, uniqueness answers and the entries of changed
// records.
//
// Positions are key paths. Stepping to the next or prior entry advances the
// upper levels' entry numbers and follows the sibling links below, so it
// never reads a parent. Every walk along a level follows only links the page
// check accepts and takes at most the store's page count of steps: a damaged
// chain raises the index integrity error instead of looping.
//
// Concurrency: one operation per index object at a time (the table engine
// serialises them); only the key-path cache has a lock of its own, since the
// table's CloseTable clears it from outside that order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/btree/QLVBTree.h"
#include "engine/btree/QLVKeyPath.h"
#include "engine/tables/QLVIndex.h"

namespace qlv {

// The state of one range scan.
class TQLVBTreeSearchInfo final : public TQLVIndexSearchInfo {
 public:
  // The scan direction, set at its first hit.
  bool Direction = true;
  // The scan has returned its first record.
  bool Started = false;
  // The last position of the range; none without a start condition, nor
  // for an equality band, whose end is found by its keys instead.
  std::unique_ptr<TQLVKeyPath> EndPosition;
  // The position of the record returned last.
  TQLVKeyPath CurrentPosition;
  // An equality start without an end of its own: the scan ends at the first
  // entry whose key differs from BandKey, so no second descent finds the
  // band's far end. BandKey is made at the first step that needs it.
  bool Band = false;
  TQLVMemoryBlock BandKey;
  // The record references of the leaf the walk is on, from the current
  // entry on in the walk's direction, read with one fetch of the leaf
  // instead of one per step: entries Low..High of page PageNo as table
  // state TableState had them, only those in the band when there is one;
  // BandEnd the leaf's first entry past the band, -1 when the band goes on.
  struct TLeafReferences {
    int32_t PageNo = -1;
    uint32_t TableState = 0;
    int32_t Low = 0;
    int32_t High = -1;
    int32_t BandEnd = -1;
    std::vector<TQLVRecordID> References;
  } Leaf;

  // The first record the search returned and its position, as the tree
  // was at Changes and TableState.
  struct TSearchHit {
    bool Valid = false;
    int32_t SessionID = 0;
    TQLVRecordID RecordID;
    uint32_t TableState = 0;
    uint64_t Changes = 0;
    TQLVKeyPath Path;
  } Hit;

  // Back to the state of a new search; the reference list keeps its room,
  // and the last search's hit stays until the next one replaces it.
  void Reset();
};

class TQLVBTreeIndex : public TQLVIndex {
 public:
  explicit TQLVBTreeIndex(TQLVBaseIndexManager* aIndexManager);
  ~TQLVBTreeIndex() override;

  void ClearIndexCache(int32_t sessionID) override;
  // Makes the key layout and an empty root; the walk over the table's
  // existing records needs the table's local cursor and raises 50202 until
  // it is there.
  void CreateIndex(TQLVCursor* cursor, TQLVIndexDef& aIndexDef) override;
  // The page must be one the session has just added (so it counts as
  // changed) and the index opened before.
  void CreateIndex(int32_t sessionID, int32_t pageNo, TQLVIndexDef& aIndexDef) override;
  void DropIndex(int32_t sessionID, bool emptyIndex) override;
  void OpenIndex(const TQLVIndexDef& aIndexDef) override;
  void GetRecordBuffer(int32_t sessionID, TQLVNavigationInfo& navigationInfo) override;
  TQLVKeyPath* CreateIndexPosition() override;
  void FreeIndexPosition(TQLVKeyPath*& indexPosition) override;
  bool GetIndexPosition(int32_t sessionID, const TQLVRecordID& recordID, const uint8_t* recordBuffer,
                        TQLVKeyPath* indexPosition) override;
  int32_t CompareRecordPositionsInIndex(const TQLVKeyPath* recordPosition1,
                                        const TQLVKeyPath* recordPosition2) override;
  int64_t GetRecNoByRecordID(int32_t sessionID, const TQLVRecordID& recordID, const uint8_t* recordBuffer,
                             TQLVRecordBitmap* bitmap) override;
  // Also refuses a number below 1 (50200).
  TQLVRecordID GetRecordIDByRecNo(int32_t sessionID, int64_t recNo, TQLVRecordBitmap* bitmap) override;
  // Hands out the search state FreeSearchInfo kept, if any, as new: a point
  // search costs less than the allocation of its state.
  std::unique_ptr<TQLVIndexSearchInfo> CreateSearchInfo() override;
  void FreeSearchInfo(std::unique_ptr<TQLVIndexSearchInfo>& searchInfo) override;
  // `searchInfo` must come from CreateSearchInfo of a B-tree index.
  bool FindRecord(int32_t sessionID, bool restart, bool goForward, const TQLVScanSearchCondition* startScanCondition,
                  const TQLVScanSearchCondition* endScanCondition, const uint8_t* recordBuffer, TQLVRecordID& recordID,
                  TQLVIndexSearchInfo* searchInfo) override;
  int32_t CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2, int32_t indexFieldCount) override;
  int32_t CompareConditions(const TQLVScanSearchCondition& condition1,
                            const TQLVScanSearchCondition& condition2) override;
  // 0 when either bound is missing.
  int64_t GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount,
                                    const TQLVScanSearchCondition* rangeCondition1,
                                    const TQLVScanSearchCondition* rangeCondition2) override;
  bool CanInsertRecord(int32_t sessionID, const uint8_t* recordBuffer) override;
  // Keys looked up one after another mostly fall in the leaf the last one
  // did, or next to it, which is asked first while nothing changed the tree
  // since.
  bool HasKey(int32_t sessionID, const uint8_t* recordBuffer) override;
  bool HasKeyPrefix(int32_t sessionID, const uint8_t* keyRecordBuffer, int32_t keyFieldCount) override;
  bool CanUpdateRecord(int32_t sessionID, const uint8_t* oldRecordBuffer, const uint8_t* newRecordBuffer) override;
  // The three raise 50201 for a cursor without the record buffer they read,
  // as do the key comparisons and scans for a missing buffer or key.
  void InsertRecord(TQLVCursor& cursor) override;
  void DeleteRecord(TQLVCursor& cursor) override;
  bool NamesNeighboursOnDelete() const override { return true; }
  // One descent finds the entry; the steps to its neighbours and the
  // removal start from the position it found.
  void DeleteRecordNamingNeighbours(TQLVCursor& cursor, TQLVIndexNeighbours& neighbours) override;
  bool UpdateRecord(TQLVCursor& cursor) override;

  // ---- Positions ----
  // False without a tree or without entries; else `path` holds the first
  // (last) entry.
  bool GoFirst(int32_t sessionID, TQLVKeyPath& path);
  bool GoLast(int32_t sessionID, TQLVKeyPath& path);
  // The next (prior) entry; False and `path` unchanged at the end. An empty
  // path raises 20069, a missing sibling 20070 (20071).
  bool GoNext(int32_t sessionID, TQLVKeyPath& path);
  bool GoPrior(int32_t sessionID, TQLVKeyPath& path);
  bool MovePosition(int32_t sessionID, bool restart, TQLVKeyPath& path, bool goForward);
  // 20068 for an empty path.
  TQLVRecordID ReadReference(int32_t sessionID, const TQLVKeyPath& path);

  // The tree's own checks and every level walked along its links.
  void CheckIntegrity(int32_t sessionID);
  // The key paths and walk leaves kept for sessions' navigation.
  int32_t KeptPathCount();
  const TQLVBTreeKeyRef& KeyRef() const { return FTree.KeyRef(); }
  int32_t RootPageNo() const { return FIndexDef->FRootPageNo; }
  // Made with the index for the table engine; no operation here takes it.
  TQLVReadWriteThreadSync& ThreadSync() { return FThreadSync; }

 private:
  bool FindStartPosition(int32_t sessionID, bool restart, bool goForward,
                         const TQLVScanSearchCondition* startScanCondition, const uint8_t* recordBuffer,
                         TQLVRecordID& recordID, TQLVBTreeSearchInfo& info);
  bool FindEndPosition(int32_t sessionID, bool goForward, const TQLVScanSearchCondition* startScanCondition,
                       const TQLVScanSearchCondition* endScanCondition, TQLVBTreeSearchInfo& info);
  // The record of the entry at the search's current position, with the key
  // check of a band (`bandKey`, over `bandFieldCount` parts; none when
  // null). False when the entry's key is outside the band. A started walk
  // keeps the rest of the leaf for its next steps.
  bool ReadEntry(int32_t sessionID, TQLVBTreeSearchInfo& info, const uint8_t* bandKey, int32_t bandFieldCount,
                 TQLVRecordID& recordID);
  // FindByCondition over the condition's key columns.
  bool FindByScanCondition(int32_t sessionID, bool first, const TQLVScanSearchCondition& condition, TQLVKeyPath& path);
  // Moves the levels below `fromLevel` to their right (left) neighbours.
  void StepSiblings(int32_t sessionID, TQLVKeyPath& path, int32_t fromLevel, bool toRight);
  // The session's cached path for `recordID` under the current table state.
  void CachedPath(int32_t sessionID, const TQLVRecordID& recordID, bool clear, TQLVKeyPath& path);
  // The record of the path's entry. A walk that went on from its cached
  // path (`walking`) keeps the rest of the leaf, in its direction, for the
  // steps that follow.
  TQLVRecordID WalkReference(int32_t sessionID, const TQLVKeyPath& path, bool walking, bool forward);
  void CachePath(int32_t sessionID, const TQLVRecordID& recordID, const TQLVKeyPath& path);
  // A walk's step to the neighbour of its cached position inside the leaf
  // whose references it keeps: the cached path moves in place and the record
  // comes from the kept references, under one hold of the cache lock, with
  // no page read and no path copy. False, nothing changed, when the step
  // leaves the kept references or anything they stand on has changed.
  bool StepInLeaf(int32_t sessionID, TQLVNavigationInfo& navigationInfo);
  // The position the last search found `recordID` at for the session,
  // when nothing has changed the tree since; it is used once.
  bool TakeSearchHit(int32_t sessionID, const TQLVRecordID& recordID, TQLVKeyPath& path);
  // Reads the record navigationInfo.RecordID names into its buffer.
  void ReadStepRecord(TQLVNavigationInfo& navigationInfo);
  bool HasTree() const { return FIndexDef->FRootPageNo != -1; }
  // Changes of one index object do not overlap: a plain increment, without
  // the fence of a read-modify-write on every insert.
  void CountChange() {
    FChanges.store(FChanges.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    ++FEntryChanges;
  }
  // The key of `recordBuffer` (50201 when there is none) in one of the two
  // key buffers of the index, made for each new key layout: an operation
  // needs at most two keys at once, and operations do not overlap.
  const uint8_t* MakeKey(const uint8_t* recordBuffer, bool second = false);
  void SetKeyLayout(int32_t rootPageNo);

  TQLVBTree FTree;
  TQLVMemoryBlock FKey;
  TQLVMemoryBlock FSecondKey;
  TQLVReadWriteThreadSyncBySingleCriticalSection FThreadSync;
  std::mutex FKeyPathCacheSync;
  TQLVKeyPathCache FKeyPathCache;  // guarded by FKeyPathCacheSync
  // The record references of the leaf a session's navigation walks, read
  // once for all its steps there: entries Low..High of page PageNo, as the
  // table state and this index's own change count were when read. Dropped
  // with the session's key path, since it is as good as that path.
  // PathChanges: the change count the session's cached path was made under;
  // the path cache itself knows only the table state, which entries changed
  // straight through this object leave as it is.
  struct TWalkLeaf {
    int32_t SessionID = 0;
    int32_t PageNo = -1;
    uint32_t TableState = 0;
    uint64_t Changes = 0;
    uint64_t PathChanges = 0;
    int32_t Low = 0;
    int32_t High = -1;
    std::vector<TQLVRecordID> References;
  };
  std::vector<TWalkLeaf> FWalkLeaves;  // guarded by FKeyPathCacheSync
  // Set (under FKeyPathCacheSync) whenever either of the two above may hold
  // something, so that clearing after each change skips the lock when a
  // plain run of changes kept nothing.
  std::atomic<bool> FPathsKept{false};
  // Counts the changes of entries made through this object, which leave the
  // table state as it is until they are committed.
  std::atomic<uint64_t> FChanges{0};
  // The place the last uniqueness check found for a key it did not hold,
  // for the insert of that key that follows (InsertRecord), as the tree was
  // at Changes and TableState.
  struct TInsertHint {
    bool Valid = false;
    // The place is the append hint's: its node levels are as the last
    // insert left them, so the insert need not read them again.
    bool FromAppendHint = false;
    int32_t SessionID = 0;
    uint32_t TableState = 0;
    uint64_t Changes = 0;
    TQLVMemoryBlock Key;
    TQLVKeyPath Path;
  } FInsertHint;
  // The changes of entries alone (CountChange), which the clearing of the
  // index cache after every change does not count; under the table's write
  // lock, like the hint below.
  uint64_t FEntryChanges = 0;
  // Sessions that closed the table; one that comes back under its number
  // finds what it kept stale.
  std::atomic<uint64_t> FSessionsGone{0};
  // The tree as one session saw it. A change of the entries (as the holder's
  // counter tells), a rollback or commit, another session's commit or a
  // session gone under the same number gives another stamp.
  struct TTreeStamp {
    int32_t SessionID = 0;
    uint32_t TableState = 0;
    uint64_t Changes = 0;
    uint64_t CacheVersions = 0;
    uint64_t SessionsGone = 0;
    bool operator==(const TTreeStamp&) const = default;
  };
  // False without a table cache, whose versions a stamp needs.
  bool StampNow(int32_t sessionID, uint64_t changes, TTreeStamp& stamp) const;
  // Where the next key goes when keys come in ascending order: the place
  // just after the entry the last insert appended to the rightmost leaf, the
  // node levels as the check before it found them (the last child each).
  // Stamped with FEntryChanges; the leaf itself is checked before use
  // (TQLVBTree::AppendsAt).
  struct TAppendHint {
    bool Valid = false;
    TTreeStamp Stamp;
    TQLVKeyPath Path;
  } FAppendHint;
  bool AppendHintHolds(int32_t sessionID) const;
  // The leaf the last HasKeyPrefix descended or stepped to, stamped with
  // FChanges.
  struct TLookupLeaf {
    bool Valid = false;
    TTreeStamp Stamp;
    TQLVBTree::TQLVLeafPlace Place;
  } FLookupLeaf;
  // Keeps the place CanInsertRecord found for `key` for its insert.
  void KeepInsertPlace(int32_t sessionID, const uint8_t* key, bool fromAppendHint);
  // After an insert at `path` (as FindInsertPosition gave it): an append to
  // the rightmost leaf is kept as FAppendHint.
  void NoteAppend(int32_t sessionID, const TQLVKeyPath& path);
  // One finished search state kept for the next search; scans may nest
  // and run on several threads, so it is taken and given back whole.
  std::atomic<TQLVBTreeSearchInfo*> FSpareSearchInfo{nullptr};
};

}  // namespace qlv
