// The index definitions of one table and its open index objects; carries
// every record change into all indexes of the table.
//
// Index objects are made through one factory: a new manager starts with
// DefaultIndexFactory(), and SetIndexFactory replaces it. While the factory
// makes nothing, every operation that needs an index object raises 50170. An index is identified everywhere by the
// object ID of its definition. Operations that open an index for one task
// (drop, empty, build, compare) close it again, also when they fail.
//
// Concurrency: definitions are read and changed under the table object's
// locks. The list of open indexes has a lock of its own, because closing a
// table clears the index caches on one thread while a record operation of
// another session may be opening an index; an index taken from the list
// stays alive for the operation that took it even when another thread
// closes it meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/schema/QLVIndexDefs.h"
#include "engine/tables/QLVIndex.h"
#include "engine/tables/QLVNavigationInfo.h"

namespace qlv {

class TQLVCursor;
class TQLVPageArray;
class TQLVTableData;
class TQLVWideStringList;
class TStream;

class TQLVBaseIndexManager;
// Makes a new, unopened index object for `indexManager`.
using TQLVIndexFactory = std::function<std::unique_ptr<TQLVIndex>(TQLVBaseIndexManager& indexManager)>;

class TQLVBaseIndexManager {
 public:
  // `aTableData` owns the manager; not owned.
  explicit TQLVBaseIndexManager(TQLVTableData* aTableData);
  // Closes every open index first.
  virtual ~TQLVBaseIndexManager();
  TQLVBaseIndexManager(const TQLVBaseIndexManager&) = delete;
  TQLVBaseIndexManager& operator=(const TQLVBaseIndexManager&) = delete;

  // ---- Virtual operations, in slot order ----
  // The index definitions, then the table page manager's own part.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  // Replaces the definitions by a copy of `aIndexDefs`.
  virtual void CreateIndexDefs(const TQLVIndexDefs& aIndexDefs);

  // ---- Definitions ----
  bool IsIndexExists(const TQLVWideStringList* fieldNames, const TQLVWideStringList* ascDescList,
                     const TQLVWideStringList* caseSensitivityList) const;
  // The object ID of the matching index, or -1 (QLVIndexDefs.h).
  int32_t FindIndex(const TQLVWideStringList* fieldNames, const TQLVWideStringList* ascDescList,
                    const TQLVWideStringList* caseSensitivityList) const;

  // ---- Open indexes ----
  // Null when that index is not open.
  TQLVIndex* FindOpenIndex(int32_t indexID) const;
  // The open index, or a new one opened with its definition (20018 when
  // there is no definition of that ID).
  TQLVIndex* OpenIndex(int32_t indexID);
  // Removes the index from the open list; nothing when it is not open.
  void CloseIndex(int32_t indexID);
  int32_t OpenIndexCount() const;

  // ---- Definition changes ----
  // Gives `indexDef` a new object ID, appends a copy and builds the index
  // over every record (the copy then takes the root page). A failed build
  // removes the copy again. Answers the new object ID.
  int32_t CreateIndex(TQLVCursor* cursor, TQLVIndexDef& indexDef);
  // Frees the index's pages, then deletes its definition.
  void DropIndex(int32_t sessionID, int32_t indexID);
  void DropAllIndexes(int32_t sessionID);
  // Leaves an empty root page.
  void EmptyIndex(int32_t sessionID, int32_t indexID);
  void EmptyAllIndexes(int32_t sessionID);
  // One AddPages call for all definitions, then each index gets its page as
  // an empty root (50174 when fewer pages come back than asked for).
  void CreateAllIndexes(int32_t sessionID);

  // Slot 0 of every open index.
  void ClearIndexCache(int32_t sessionID);

  // ---- Records ----
  // Navigation by navigationInfo.IndexID (grmNext / grmPrior).
  void GetRecordBuffer(int32_t sessionID, TQLVNavigationInfo& navigationInfo);
  // Every index in definition order; a later failure does not undo the
  // entries made before it.
  void InsertRecord(TQLVCursor& cursor);
  void UpdateRecord(TQLVCursor& cursor);
  void DeleteRecord(TQLVCursor& cursor);
  // Whether index `indexID` names the neighbours of the entry it removes.
  bool NamesNeighboursOnDelete(int32_t indexID);
  // DeleteRecord, and the neighbours of the removed entry in index
  // `indexID`, which must name them (NamesNeighboursOnDelete).
  void DeleteRecord(TQLVCursor& cursor, int32_t indexID, TQLVIndexNeighbours& neighbours);

  // 0 fields: all columns of the index (11497 when there is no definition
  // of that ID).
  int32_t CompareRecordBuffersByIndex(int32_t indexID, const uint8_t* buffer1, const uint8_t* buffer2,
                                      int32_t indexFieldCount);

  // ---- Properties ----
  TQLVTableData* TableData() const { return LTableData; }
  TQLVIndexDefs& IndexDefs() { return FIndexDefs; }
  const TQLVIndexDefs& IndexDefs() const { return FIndexDefs; }
  // Replaces the maker of index objects for this manager.
  void SetIndexFactory(TQLVIndexFactory factory) { FIndexFactory = std::move(factory); }

 protected:
  // The table services the manager reaches upward; the table object
  // answers them.
  // A new object ID from the table's database object.
  virtual int32_t NewObjectID();
  // Adds `count` new pages to `pages` in one call (not in consecutive
  // order).
  virtual void AddIndexPages(TQLVPageArray& pages, int32_t count, int32_t sessionID);
  // A read of the record store (navigationInfo.GetRecordMode grmCurrent);
  // none when the store tells it would change nothing.
  virtual void ReadStoredRecord(TQLVNavigationInfo& navigationInfo);
  // The table page manager's part of the table stream.
  virtual void LoadPageManagerFromStream(TStream& stream);
  virtual void SavePageManagerToStream(TStream& stream);

 private:
  // 50175 without a table.
  TQLVTableData& Table() const;
  // The open index, opened on demand, kept alive for the caller's task.
  std::shared_ptr<TQLVIndex> AcquireIndex(int32_t indexID);
  std::shared_ptr<TQLVIndex> MakeIndex();
  // Runs `task` on the index opened for it and closes the index afterwards,
  // also when the task fails.
  void WithIndexOpen(int32_t indexID, const std::function<void(TQLVIndex&)>& task);

  TQLVTableData* const LTableData;
  TQLVIndexDefs FIndexDefs;
  TQLVIndexFactory FIndexFactory;

  mutable std::mutex FOpenIndexSync;
  // Guarded by FOpenIndexSync.
  std::vector<std::shared_ptr<TQLVIndex>> FOpenIndexList;
};

// The maker of index objects that new index managers start with: the table
// engine's B-tree index.
TQLVIndexFactory DefaultIndexFactory();

}  // namespace qlv
