// The index contract: what the table object, the constraint checks, the
// search engine and the cursors rely on from every index of a table. The
// B-tree index is its implementation; it keeps its own critical section and
// per-session position cache, so an index may be used by several sessions.
//
// An index is created for one index manager and keeps a private copy of its
// definition; that copy's root page number is -1 while the index has no root
// page, and it can lag behind the stored definition (the manager copies a
// changed root back after each insert).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/containers/QLVRecordID.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/tables/QLVNavigationInfo.h"

namespace qlv {

class TQLVBaseIndexManager;
class TQLVCursor;
class TQLVKeyPath;
class TQLVRecordBitmap;
class TQLVTableData;
struct TQLVScanSearchCondition;

// The records a step in an index's order from one entry reaches: the next
// entry's and the prior entry's, where there are such entries.
struct TQLVIndexNeighbours {
  bool HasNext = false;
  bool HasPrior = false;
  TQLVRecordID Next;
  TQLVRecordID Prior;
};

// The state of one range scan (FindRecord); its contents are the index
// implementation's own.
class TQLVIndexSearchInfo {
 public:
  virtual ~TQLVIndexSearchInfo() = default;
};

class TQLVIndex {
 public:
  // Binds the index to `aIndexManager` and its table: a null manager raises
  // 11881, a manager without table 11882.
  explicit TQLVIndex(TQLVBaseIndexManager* aIndexManager);
  virtual ~TQLVIndex();
  TQLVIndex(const TQLVIndex&) = delete;
  TQLVIndex& operator=(const TQLVIndex&) = delete;

  // ---- Virtual operations, in slot order ----
  // Forgets the remembered positions of that session; -1: of every session.
  virtual void ClearIndexCache(int32_t sessionID) = 0;
  // Base: keeps a copy of the definition. The implementation makes a root
  // page, stores its number in `aIndexDef` and its own copy, and inserts
  // every record of the table read through a fresh cursor of the session.
  virtual void CreateIndex(TQLVCursor* cursor, TQLVIndexDef& aIndexDef);
  // Base: keeps a copy. The implementation makes the allocated page
  // `pageNo` an empty root and stores its number in both definitions.
  virtual void CreateIndex(int32_t sessionID, int32_t pageNo, TQLVIndexDef& aIndexDef);
  // Frees every page; with `emptyIndex` the root stays, empty. Nothing
  // without a root page.
  virtual void DropIndex(int32_t sessionID, bool emptyIndex) = 0;
  // Base: keeps a copy; the implementation prepares its key layout.
  virtual void OpenIndex(const TQLVIndexDef& aIndexDef);
  // grmNext / grmPrior from the current record, or from the first / last
  // entry when the position flags say so; grmCurrent raises 20053.
  virtual void GetRecordBuffer(int32_t sessionID, TQLVNavigationInfo& navigationInfo) = 0;
  // A new, empty position; the caller frees it with FreeIndexPosition.
  virtual TQLVKeyPath* CreateIndexPosition() = 0;
  // Frees it and sets the reference to null.
  virtual void FreeIndexPosition(TQLVKeyPath*& indexPosition) = 0;
  // Positions `indexPosition` on the entry of that record; false when the
  // index is empty or has no such entry.
  virtual bool GetIndexPosition(int32_t sessionID, const TQLVRecordID& recordID, const uint8_t* recordBuffer,
                                TQLVKeyPath* indexPosition) = 0;
  // Negative, 0 or positive by index order; a null position raises 10384
  // (first) or 10385 (second).
  virtual int32_t CompareRecordPositionsInIndex(const TQLVKeyPath* recordPosition1,
                                                const TQLVKeyPath* recordPosition2) = 0;
  // 1-based position in index order, counting only visible records when
  // `bitmap` is given and active; -1 without an entry.
  virtual int64_t GetRecNoByRecordID(int32_t sessionID, const TQLVRecordID& recordID, const uint8_t* recordBuffer,
                                     TQLVRecordBitmap* bitmap) = 0;
  // The record at 1-based `recNo` in index order (visible ones when the
  // bitmap is active): 20074 on an empty index, 20075 past the end.
  virtual TQLVRecordID GetRecordIDByRecNo(int32_t sessionID, int64_t recNo, TQLVRecordBitmap* bitmap) = 0;
  // A new range-scan state, not yet started.
  virtual std::unique_ptr<TQLVIndexSearchInfo> CreateSearchInfo() = 0;
  virtual void FreeSearchInfo(std::unique_ptr<TQLVIndexSearchInfo>& searchInfo) { searchInfo.reset(); }
  // Range scan: with `restart` the first entry (in direction `goForward`)
  // meeting the start condition, else the entry after the search's current
  // one; false once an entry passes the end condition. A null `searchInfo`
  // raises 20077; `restart` on a started search 20078.
  virtual bool FindRecord(int32_t sessionID, bool restart, bool goForward,
                          const TQLVScanSearchCondition* startScanCondition,
                          const TQLVScanSearchCondition* endScanCondition, const uint8_t* recordBuffer,
                          TQLVRecordID& recordID, TQLVIndexSearchInfo* searchInfo) = 0;
  // Compares the keys built from two buffers on their first
  // `indexFieldCount` columns.
  virtual int32_t CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2,
                                              int32_t indexFieldCount) = 0;
  // -1 when the first is scGreater / scGreaterEqual, 1 when scLower /
  // scLowerEqual, else 0.
  virtual int32_t CompareConditions(const TQLVScanSearchCondition& condition1,
                                    const TQLVScanSearchCondition& condition2) = 0;
  // Estimated records between two bounds, within 0..tableRecordCount.
  virtual int64_t GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount,
                                            const TQLVScanSearchCondition* rangeCondition1,
                                            const TQLVScanSearchCondition* rangeCondition2) = 0;
  // False only for a unique or primary index already holding an equal key.
  virtual bool CanInsertRecord(int32_t sessionID, const uint8_t* recordBuffer) = 0;
  // Whether a unique or primary index holds the key of `recordBuffer`: a
  // look-up from elsewhere (a foreign key's parent), which need not prepare
  // an insert.
  virtual bool HasKey(int32_t sessionID, const uint8_t* recordBuffer) {
    return !CanInsertRecord(sessionID, recordBuffer);
  }
  // Whether any entry's first `keyFieldCount` key columns equal those of
  // `keyRecordBuffer`, unique index or not: a record with that key exists.
  virtual bool HasKeyPrefix(int32_t sessionID, const uint8_t* keyRecordBuffer, int32_t keyFieldCount);
  // True for an unchanged key, else CanInsertRecord of the new buffer.
  virtual bool CanUpdateRecord(int32_t sessionID, const uint8_t* oldRecordBuffer, const uint8_t* newRecordBuffer) = 0;
  // The key of the cursor's current record buffer under its current record
  // address; makes the root page first when there is none.
  virtual void InsertRecord(TQLVCursor& cursor) = 0;
  // 20027 when the entry is absent.
  virtual void DeleteRecord(TQLVCursor& cursor) = 0;
  // Whether DeleteRecordNamingNeighbours works here; else it raises 20020.
  virtual bool NamesNeighboursOnDelete() const { return false; }
  // DeleteRecord that also answers the neighbours the entry had, as a step
  // of the navigation from it would have found them just before, read on
  // the way of the removal instead of by a search of their own.
  virtual void DeleteRecordNamingNeighbours(TQLVCursor& cursor, TQLVIndexNeighbours& neighbours);
  // Old key from the edit buffer, new key from the current buffer; whether
  // the entry changed (an equal key leaves the index as it was).
  virtual bool UpdateRecord(TQLVCursor& cursor) = 0;

  // ---- Base operations ----
  // The index's own copy of its definition.
  const TQLVIndexDef& IndexDef() const { return *FIndexDef; }
  TQLVIndexDef& IndexDef() { return *FIndexDef; }
  int32_t IndexID() const { return FIndexDef->ObjectID(); }
  TQLVBaseIndexManager* IndexManager() const { return LIndexManager; }
  TQLVTableData* TableData() const { return LTableData; }

 protected:
  std::unique_ptr<TQLVIndexDef> FIndexDef;
  TQLVBaseIndexManager* const LIndexManager;
  TQLVTableData* const LTableData;
};

}  // namespace qlv
