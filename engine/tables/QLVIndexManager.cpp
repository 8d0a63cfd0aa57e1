/*
 * Keeps a table's index definitions in step with the index objects that work on them. Work on an
 * index goes through AcquireIndex, which returns a shared hold on an open index or opens one from
 * its stored definition; WithIndexOpen adds closing afterwards. Record changes visit the
 * definitions in order and then drop remembered positions that may no longer fit. The open list
 * has its own mutex, which is released before index operations run. Pages, object IDs and stored
 * records come from the table through the service methods at the end.
 */
#include "engine/tables/QLVIndexManager.h"

#include <algorithm>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/storage/QLVPageArray.h"
#include "engine/storage/QLVPageManager.h"
#include "engine/tables/QLVBTreeIndex.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVRecordManager.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableDataMessages.h"
#include "engine/tables/QLVTableManagerMessages.h"

namespace qlv {

namespace {

// Closes the index a task opened when the task ends, however it ends.
class TCloseIndexOnExit {
 public:
  TCloseIndexOnExit(TQLVBaseIndexManager& manager, int32_t indexID) : FManager(manager), FIndexID(indexID) {}
  ~TCloseIndexOnExit() { FManager.CloseIndex(FIndexID); }
  TCloseIndexOnExit(const TCloseIndexOnExit&) = delete;
  TCloseIndexOnExit& operator=(const TCloseIndexOnExit&) = delete;

 private:
  TQLVBaseIndexManager& FManager;
  const int32_t FIndexID;
};

int32_t CursorSessionID(const TQLVCursor& cursor) {
  return cursor.Session() != nullptr ? cursor.Session()->SessionID() : -1;
}

}  // namespace

TQLVBaseIndexManager::TQLVBaseIndexManager(TQLVTableData* aTableData)
    : LTableData(aTableData), FIndexFactory(DefaultIndexFactory()) {}

TQLVBaseIndexManager::~TQLVBaseIndexManager() {
  std::vector<std::shared_ptr<TQLVIndex>> closing;
  {
    std::lock_guard<std::mutex> lock(FOpenIndexSync);
    // Swapped out so that the indexes are released after the mutex is unlocked.
    closing.swap(FOpenIndexList);
  }
}

void TQLVBaseIndexManager::LoadFromStream(TStream& stream) {
  // Definitions and page manager lie back to back in one stream, so this order must match
  // SaveToStream.
  FIndexDefs.LoadFromStream(stream);
  LoadPageManagerFromStream(stream);
}

void TQLVBaseIndexManager::SaveToStream(TStream& stream) {
  FIndexDefs.SaveToStream(stream);
  SavePageManagerToStream(stream);
}

void TQLVBaseIndexManager::CreateIndexDefs(const TQLVIndexDefs& aIndexDefs) { FIndexDefs.Assign(aIndexDefs); }

bool TQLVBaseIndexManager::IsIndexExists(const TQLVWideStringList* fieldNames, const TQLVWideStringList* ascDescList,
                                         const TQLVWideStringList* caseSensitivityList) const {
  return FIndexDefs.IsIndexExists(fieldNames, ascDescList, caseSensitivityList);
}

int32_t TQLVBaseIndexManager::FindIndex(const TQLVWideStringList* fieldNames, const TQLVWideStringList* ascDescList,
                                        const TQLVWideStringList* caseSensitivityList) const {
  return FIndexDefs.FindIndex(fieldNames, ascDescList, caseSensitivityList);
}

// The result is a plain pointer without a hold of its own. It stays valid only while the open list
// or some shared hold keeps the index; CloseIndex, and so WithIndexOpen, ends the list's hold.
TQLVIndex* TQLVBaseIndexManager::FindOpenIndex(int32_t indexID) const {
  std::lock_guard<std::mutex> lock(FOpenIndexSync);
  for (const auto& index : FOpenIndexList)
    if (index->IndexID() == indexID) return index.get();
  return nullptr;
}

std::shared_ptr<TQLVIndex> TQLVBaseIndexManager::MakeIndex() {
  // An empty factory and a factory that returns null end in the same error, so callers need no
  // null check.
  std::unique_ptr<TQLVIndex> index = FIndexFactory ? FIndexFactory(*this) : nullptr;
  if (index == nullptr) RaiseQLV(50170, msg::SIndexImplementationMissing);
  return std::shared_ptr<TQLVIndex>(std::move(index));
}

// The returned hold keeps the index alive for the caller even if another thread closes it
// meanwhile. An ID that is neither open nor defined raises 20018.
std::shared_ptr<TQLVIndex> TQLVBaseIndexManager::AcquireIndex(int32_t indexID) {
  {
    std::lock_guard<std::mutex> lock(FOpenIndexSync);
    for (const auto& index : FOpenIndexList)
      if (index->IndexID() == indexID) return index;
  }
  const auto* def = static_cast<const TQLVIndexDef*>(FIndexDefs.GetDefByObjectId(indexID));
  if (def == nullptr) RaiseQLV(20018, msg::SNoIndexOfThatID);
  // Made and opened outside the list's lock: another thread that opened the
  // same index meanwhile wins, and this one is dropped.
  std::shared_ptr<TQLVIndex> made = MakeIndex();
  made->OpenIndex(*def);
  std::lock_guard<std::mutex> lock(FOpenIndexSync);
  for (const auto& index : FOpenIndexList)
    if (index->IndexID() == indexID) return index;
  FOpenIndexList.push_back(made);
  return made;
}

TQLVIndex* TQLVBaseIndexManager::OpenIndex(int32_t indexID) {
  // The list keeps an open index alive: the pointer needs no count of its own.
  if (TQLVIndex* open = FindOpenIndex(indexID)) return open;
  return AcquireIndex(indexID).get();
}

void TQLVBaseIndexManager::CloseIndex(int32_t indexID) {
  // Declared outside the locked block so that, if this is the last hold, the index is destroyed
  // after the mutex is unlocked. An ID that is not open changes nothing.
  std::shared_ptr<TQLVIndex> closing;
  {
    std::lock_guard<std::mutex> lock(FOpenIndexSync);
    auto it = std::find_if(FOpenIndexList.begin(), FOpenIndexList.end(),
                           [indexID](const auto& index) { return index->IndexID() == indexID; });
    if (it == FOpenIndexList.end()) return;
    closing = std::move(*it);
    FOpenIndexList.erase(it);
  }
}

int32_t TQLVBaseIndexManager::OpenIndexCount() const {
  std::lock_guard<std::mutex> lock(FOpenIndexSync);
  return static_cast<int32_t>(FOpenIndexList.size());
}

// The index leaves the open list afterwards even if it was open before the call, so the next
// AcquireIndex builds it anew from the stored definition. Locals are destroyed in reverse order:
// the guard closes the index first, then `index` gives up its hold.
void TQLVBaseIndexManager::WithIndexOpen(int32_t indexID, const std::function<void(TQLVIndex&)>& task) {
  std::shared_ptr<TQLVIndex> index = AcquireIndex(indexID);
  TCloseIndexOnExit closeAfterwards(*this, indexID);
  task(*index);
}

// Gives the definition a fresh object ID, stores a copy, then builds the index from the cursor's
// table. If the build throws, the stored copy is removed again and the error passes on, while the
// caller's `indexDef` keeps the ID it was given.
int32_t TQLVBaseIndexManager::CreateIndex(TQLVCursor* cursor, TQLVIndexDef& indexDef) {
  indexDef.SetObjectID(NewObjectID());
  auto copy = std::make_unique<TQLVIndexDef>();
  copy->Assign(indexDef);
  // Ownership moves to the list in the next step, but the object stays at the same address, so
  // this pointer can still update or find it.
  TQLVIndexDef* stored = copy.get();
  FIndexDefs.Add(std::move(copy));
  try {
    // Built by an index of its own, never put in the open list.
    std::shared_ptr<TQLVIndex> builder = MakeIndex();
    builder->CreateIndex(cursor, indexDef);
    // The build writes the root page number into `indexDef`; without this second copy the stored
    // definition would not know its root.
    stored->Assign(indexDef);
  } catch (...) {
    for (int32_t i = FIndexDefs.Count() - 1; i >= 0; --i) {
      // Compared by address, which picks out exactly the entry added here whatever its contents.
      if (FIndexDefs.GetDef(i) == stored) {
        FIndexDefs.Delete(i);
        break;
      }
    }
    throw;
  }
  return indexDef.ObjectID();
}

// Pages are freed before the definition goes, because opening the index needs that definition. If
// freeing throws, the definition is still there.
void TQLVBaseIndexManager::DropIndex(int32_t sessionID, int32_t indexID) {
  WithIndexOpen(indexID, [sessionID](TQLVIndex& index) { index.DropIndex(sessionID, false); });
  const int32_t pos = FIndexDefs.GetDefNumberByObjectId(indexID);
  if (pos >= 0) FIndexDefs.Delete(pos);
}

void TQLVBaseIndexManager::DropAllIndexes(int32_t sessionID) {
  // Always the first entry, removed whatever it holds, so the loop ends
  // even over definitions that share an object ID.
  while (FIndexDefs.Count() > 0) {
    // An entry that yields no index definition has nothing to free, but is still deleted below.
    if (const TQLVIndexDef* def = FIndexDefs.GetIndexDef(0)) {
      WithIndexOpen(def->ObjectID(), [sessionID](TQLVIndex& index) { index.DropIndex(sessionID, false); });
    }
    FIndexDefs.Delete(0);
  }
}

// Only the entries go: the definition stays in the list and the index keeps its root page.
void TQLVBaseIndexManager::EmptyIndex(int32_t sessionID, int32_t indexID) {
  WithIndexOpen(indexID, [sessionID](TQLVIndex& index) { index.DropIndex(sessionID, true); });
}

void TQLVBaseIndexManager::EmptyAllIndexes(int32_t sessionID) {
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i)
    if (const TQLVIndexDef* def = FIndexDefs.GetIndexDef(i)) EmptyIndex(sessionID, def->ObjectID());
}

// Gives every stored definition an empty root page; no records are inserted here. All pages are
// requested in one call before the first index is touched.
void TQLVBaseIndexManager::CreateAllIndexes(int32_t sessionID) {
  const int32_t count = FIndexDefs.Count();
  if (count == 0) return;
  TQLVPageArray pages;
  AddIndexPages(pages, count, sessionID);
  // With three definitions and only two pages obtained, this raises 50174 with the values 3 and 2
  // before any index has been given a root.
  if (pages.ItemCount() < count) RaiseQLV(50174, msg::SIndexPagesMissing, {count, pages.ItemCount()});
  for (int32_t i = 0; i < count; ++i) {
    TQLVIndexDef* def = FIndexDefs.GetIndexDef(i);
    if (def == nullptr) continue;
    // Page i belongs to definition i, so a skipped entry does not shift the pages of those after
    // it.
    const int32_t pageNo = pages.GetItem(i);
    // `def` points at the stored definition itself, so the root page number written by CreateIndex
    // lands there without copying back.
    WithIndexOpen(def->ObjectID(),
                  [sessionID, pageNo, def](TQLVIndex& index) { index.CreateIndex(sessionID, pageNo, *def); });
  }
}

void TQLVBaseIndexManager::ClearIndexCache(int32_t sessionID) {
  std::vector<std::shared_ptr<TQLVIndex>> open;
  {
    std::lock_guard<std::mutex> lock(FOpenIndexSync);
    // Copying the holds lets the caches be cleared without the list's mutex, and keeps each index
    // alive even if it is closed during the loop.
    open = FOpenIndexList;
  }
  for (const auto& index : open) index->ClearIndexCache(sessionID);
}

// Steps through an index from the current record, or from an end when a position flag is set. With
// a flag set there is no current record to find, so the read of the stored record is skipped.
void TQLVBaseIndexManager::GetRecordBuffer(int32_t sessionID, TQLVNavigationInfo& navigationInfo) {
  if (!navigationInfo.FirstPosition && !navigationInfo.LastPosition) {
    // The index finds the current record's position by its key.
    TQLVNavigationInfo current = navigationInfo;
    // Only the copy asks for grmCurrent. The caller's own mode has to reach the index unchanged,
    // since the index takes a direction and raises 20053 for grmCurrent.
    current.GetRecordMode = grmCurrent;
    ReadStoredRecord(current);
    if (current.GetRecordResult == grrError) {
      // Gone (deleted by another session): the caller stays where it was,
      // but learns that it did not move.
      navigationInfo.GetRecordResult = grrError;
      return;
    }
  }
  AcquireIndex(navigationInfo.IndexID)->GetRecordBuffer(sessionID, navigationInfo);
}

void TQLVBaseIndexManager::InsertRecord(TQLVCursor& cursor) {
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TQLVIndexDef* def = FIndexDefs.GetIndexDef(i);
    if (def == nullptr) continue;
    std::shared_ptr<TQLVIndex> index = AcquireIndex(def->ObjectID());
    index->InsertRecord(cursor);
    // A new entry can shift others, so the positions remembered for every session are dropped, not
    // just those of the inserting one.
    index->ClearIndexCache(-1);
    // The first entry of an index without root makes one.
    if (index->IndexDef().FRootPageNo != def->FRootPageNo) def->FRootPageNo = index->IndexDef().FRootPageNo;
  }
}

void TQLVBaseIndexManager::UpdateRecord(TQLVCursor& cursor) {
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    const TQLVIndexDef* def = FIndexDefs.GetIndexDef(i);
    if (def == nullptr) continue;
    std::shared_ptr<TQLVIndex> index = AcquireIndex(def->ObjectID());
    // An index whose key stayed the same kept every entry, and with them
    // every path and position it keeps.
    if (index->UpdateRecord(cursor)) index->ClearIndexCache(-1);
  }
}

void TQLVBaseIndexManager::DeleteRecord(TQLVCursor& cursor) {
  TQLVIndexNeighbours unused;
  // Passing -1 names no index as long as no definition has that ID, so each index takes the plain
  // DeleteRecord path and `unused` stays empty.
  DeleteRecord(cursor, -1, unused);
}

bool TQLVBaseIndexManager::NamesNeighboursOnDelete(int32_t indexID) {
  // The definition is looked up first so that an unknown ID answers false; AcquireIndex alone
  // would raise 20018 for it.
  return FIndexDefs.GetDefByObjectId(indexID) != nullptr && AcquireIndex(indexID)->NamesNeighboursOnDelete();
}

// Removes the record's entry from each index, and has the index `indexID` also report the entry's
// neighbours. Ask NamesNeighboursOnDelete for that index beforehand: one that does not support it
// raises 20020 in the middle of the loop.
void TQLVBaseIndexManager::DeleteRecord(TQLVCursor& cursor, int32_t indexID, TQLVIndexNeighbours& neighbours) {
  TQLVNavigationInfo current;
  current.SessionID = CursorSessionID(cursor);
  current.GetRecordMode = grmCurrent;
  current.RecordID = cursor.CurrentRecordID();
  current.RecordBuffer = cursor.CurrentRecordBuffer();
  // Entries are found by the stored key values, so the cursor's buffer must hold those before any
  // index is asked to delete.
  ReadStoredRecord(current);
  // When the record cannot be read, no index is touched and `neighbours` keeps what the caller put
  // in it.
  if (current.GetRecordResult == grrError) return;
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    const TQLVIndexDef* def = FIndexDefs.GetIndexDef(i);
    if (def == nullptr) continue;
    std::shared_ptr<TQLVIndex> index = AcquireIndex(def->ObjectID());
    if (def->ObjectID() == indexID) {
      index->DeleteRecordNamingNeighbours(cursor, neighbours);
    } else {
      index->DeleteRecord(cursor);
    }
    index->ClearIndexCache(-1);
  }
}

int32_t TQLVBaseIndexManager::CompareRecordBuffersByIndex(int32_t indexID, const uint8_t* buffer1,
                                                          const uint8_t* buffer2, int32_t indexFieldCount) {
  // A count of 0 means all columns: on a three-column index 0 becomes 3, while 2 compares just the
  // first two. Only this branch raises 11497 for an unknown ID; with another count the error comes
  // from AcquireIndex.
  if (indexFieldCount == 0) {
    const auto* def = static_cast<const TQLVIndexDef*>(FIndexDefs.GetDefByObjectId(indexID));
    if (def == nullptr) RaiseQLV(11497, msg::SCannotFindIndexByID, {indexID});
    indexFieldCount = def->ColumnCount();
  }
  int32_t result = 0;
  WithIndexOpen(indexID, [&](TQLVIndex& index) {
    result = index.CompareRecordBuffersByIndex(buffer1, buffer2, indexFieldCount);
  });
  return result;
}

// ---- Table services ----

TQLVTableData& TQLVBaseIndexManager::Table() const {
  // The constructor accepts a null table, so the check is made here, at first use.
  if (LTableData == nullptr) RaiseQLV(50175, msg::SNilPointer);
  return *LTableData;
}

int32_t TQLVBaseIndexManager::NewObjectID() {
  TQLVDatabaseData* database = Table().DatabaseData();
  if (database == nullptr) RaiseQLV(50175, msg::SNilPointer);
  return database->GetNewObjectId();
}

void TQLVBaseIndexManager::AddIndexPages(TQLVPageArray& pages, int32_t count, int32_t sessionID) {
  // Not held: each index takes its root page itself when it makes it a root.
  Table().AddPages(pages, count, false, sessionID, TQLVDBStateType::dbstIndex, Table().TableState(), true);
}

void TQLVBaseIndexManager::ReadStoredRecord(TQLVNavigationInfo& navigationInfo) {
  TQLVBaseRecordManager* store = Table().RecordManager();
  if (store == nullptr) {
    // A missing record manager is reported as a failed read rather than raised: DeleteRecord then
    // returns without changes, and GetRecordBuffer tells its caller that it did not move.
    navigationInfo.GetRecordResult = grrError;
    return;
  }
  // A delete's index entries go by the stored values, which the cursor's
  // buffer often holds still from the find just before.
  if (store->ReadWouldChangeNothing(navigationInfo)) {
    navigationInfo.GetRecordResult = grrOK;
    return;
  }
  store->GetRecordBuffer(navigationInfo);
}

void TQLVBaseIndexManager::LoadPageManagerFromStream(TStream& stream) {
  TQLVPageManager* pageManager = Table().PageManager();
  if (pageManager == nullptr) RaiseQLV(50175, msg::SNilPointer);
  pageManager->LoadFromStream(stream);
}

void TQLVBaseIndexManager::SavePageManagerToStream(TStream& stream) {
  TQLVPageManager* pageManager = Table().PageManager();
  if (pageManager == nullptr) RaiseQLV(50175, msg::SNilPointer);
  pageManager->SaveToStream(stream);
}

TQLVIndexFactory DefaultIndexFactory() {
  // Each call makes a new index that is not yet open; it needs OpenIndex or CreateIndex to receive
  // a definition.
  return [](TQLVBaseIndexManager& indexManager) -> std::unique_ptr<TQLVIndex> {
    return std::make_unique<TQLVBTreeIndex>(&indexManager);
  };
}

}  // namespace qlv
