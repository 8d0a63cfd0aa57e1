/*
 * Runs a table whose records and index pages live in memory, on top of the general table logic of
 * its base classes. Most overrides take the locks they need, let the base class do the work, then
 * publish the changed pages with ApplyChanges or drop them with CancelChanges when something
 * throws. Records do not pass through those pages: they sit in the record store, which has its own
 * undo log and is committed and rolled back by separate methods here. A session has to be named
 * through EnterSession before it reads, because counts and record numbers depend on who is
 * looking.
 */
#include "engine/tables/QLVMemoryTableData.h"

#include <vector>

#include "engine/base/QLVException.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/contracts/QLVRecordFetch.h"
#include "engine/schema/QLVConstraintDef.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVMemoryPageManager.h"
#include "engine/tables/QLVBTreeIndex.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVMemoryRecordManager.h"
#include "engine/tables/QLVMemoryTableMessages.h"
#include "engine/tables/QLVNavigationInfo.h"
#include "engine/tables/QLVTableDataMessages.h"
#include "engine/tables/QLVTableStream.h"
#include "platform/os/QLVClock.h"

namespace qlv {

namespace {

// Gives -1 when there is no cursor or the cursor has no session; callers pass that on as a session
// ID.
int32_t SessionIDOf(const TQLVCursor* cursor) {
  return cursor != nullptr && cursor->Session() != nullptr ? cursor->Session()->SessionID() : -1;
}

// Holds the table's Main lock for writing for its scope.
class TMainLock {
 public:
  // The destructor unlocks, so the lock is also given back when the guarded work throws.
  explicit TMainLock(TQLVTableData& table) : FTable(table) { FTable.LockThreadSync(true); }
  ~TMainLock() { FTable.UnlockThreadSync(); }
  TMainLock(const TMainLock&) = delete;
  TMainLock& operator=(const TMainLock&) = delete;

 private:
  TQLVTableData& FTable;
};

// Holds the table's CursorList lock for writing for its scope.
class TCursorListLock {
 public:
  explicit TCursorListLock(TQLVTableData& table) : FTable(table) { FTable.LockCursorList(true); }
  ~TCursorListLock() { FTable.UnlockCursorList(); }
  TCursorListLock(const TCursorListLock&) = delete;
  TCursorListLock& operator=(const TCursorListLock&) = delete;

 private:
  TQLVTableData& FTable;
};

}  // namespace

TQLVMemoryTableData::TQLVMemoryTableData(TQLVDatabaseData* aDatabaseData, int32_t allocRecordsBy)
    : TQLVAdvancedTableData(aDatabaseData),
      FAllocRecordsBy(allocRecordsBy),
      FPageManager(std::make_unique<TQLVMemoryPageManager>()) {
  // The cache gets a bare pointer to the page manager, which this object owns. The page manager
  // must therefore exist before the cache and outlive it, which is why the destructor resets the
  // cache by hand.
  FCache = std::make_unique<TQLVTableCache>(FPageManager.get(), nullptr);
  FInMemory = true;
  FTemporary = false;
  FLockManager = std::make_unique<TQLVTableLockManager>(this, false);
}

TQLVMemoryTableData::~TQLVMemoryTableData() {
  // Cursors go first, while the records, indexes and cache they work on still exist.
  CloseOpenCursors();
  try {
    // Nothing may escape a destructor, so a failed release is swallowed and the teardown goes on.
    ReleaseAllRecords(0);
  } catch (...) {
    // The blocks that could be released are; the store goes below.
  }
  // The indexes and the cache reach the page store while they go.
  FIndexManager.reset();
  FCache.reset();
}

TQLVPageManager* TQLVMemoryTableData::GetPageManager() { return FPageManager.get(); }


// The cast is unchecked and relies on the store having been made by CreateRecordManager. The
// result is null until then, so callers test it before use.
TQLVMemoryRecordManager* TQLVMemoryTableData::MemoryRecordManager() const {
  return static_cast<TQLVMemoryRecordManager*>(FRecordManager.get());
}

// The slot size comes from GetRecordBufferSize, so the field definitions must be in place before
// this runs. Undo is switched on at once, so that even the first insert can be rolled back.
void TQLVMemoryTableData::CreateRecordManager() {
  FRecordManager.reset();
  FRecordManager = std::make_unique<TQLVMemoryRecordManager>(this, GetRecordBufferSize(), FAllocRecordsBy);
  MemoryRecordManager()->EnableUndo();
}

void TQLVMemoryTableData::CreateIndexManager(TQLVIndexDefs* indexDefs) { TQLVTableData::CreateIndexManager(indexDefs); }

// The order matters: definitions are checked before anything is built, and the record store comes
// last because its slots are sized by the fields. A null cursor is allowed and leaves the name,
// the record layout and the comment unset.
void TQLVMemoryTableData::CreateTable(TQLVCursor* cursor, TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                                      TQLVConstraintDefs* constraintDefs) {
  if (fieldDefs == nullptr) RaiseQLV(12401, msg::SNilPointer);
  if (fieldDefs->Count() == 0) RaiseQLV(11989, msg::SNoFieldsSpecified);
  if (cursor != nullptr) SetTableName(cursor->TableName());
  CheckFieldDefsForCreate(fieldDefs);
  CheckIndexDefsForCreate(indexDefs);
  CheckConstraintDefsForCreate(constraintDefs);
  CreateSequenceManager();
  CreateFieldManager(fieldDefs);
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  CreateAutoincSequences();
  // Foreign keys register actions with the parent tables, so from here on a failure has something
  // outside this table to undo.
  const bool linked = FConstraintManager->ConstraintDefs().FForeignKeysExists;
  if (linked) CreateForeignKeys(cursor);
  try {
    CreateRecordManager();
    if (cursor != nullptr) {
      InitCursorRecordLayout(cursor);
      FComment = cursor->Comment();
    }
  } catch (...) {
    // The parents must not keep actions for a table that is not there.
    if (linked) UnlinkForeignKeys(cursor);
    throw;
  }
  FCreationDate = NowLocal();
}

void TQLVMemoryTableData::DeleteTable(TQLVBaseSession* session, bool cascade, bool designMode) {
  // When the database answers true, the call ends here with no lock taken and nothing in this
  // table touched.
  if (auto* database = dynamic_cast<TQLVMemoryDatabaseData*>(LDatabaseData);
      database != nullptr && database->CheckDeleteTableOrView(FTableName, cascade)) {
    return;
  }
  if (session == nullptr) RaiseQLV(11885, msg::SNilPointer);
  const int32_t sessionID = session->SessionID();
  // The exclusive lock is taken before the try block, so a refused lock raises without running the
  // unlock in the handler.
  if (!TryToLockTableX(sessionID)) RaiseQLV(11893, msg::STableNotOpenedExclusive, {FTableName});
  try {
    TQLVTableData::DeleteTable(session, cascade, designMode);
    if (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0) FIndexManager->DropAllIndexes(sessionID);
    // Unlike ClearAllRecords, this empties the store in one go instead of deleting record by
    // record.
    ReleaseAllRecords(sessionID);
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    CancelChanges();
    // A refused delete must not leave the table locked against everyone.
    TryToUnlockTableX(sessionID);
    throw;
  }
  TryToUnlockTableX(sessionID);
}

void TQLVMemoryTableData::EmptyTable(TQLVCursor* cursor, bool skipFKCheck) {
  // Restrict counts too: emptying runs no action, so no child may be left
  // pointing at a parent that is gone.
  if (!skipFKCheck && ForeignKeyActionsExist(false)) RaiseQLV(11494, msg::SCannotEmptyTableFKActions, {FTableName});
  try {
    TQLVTableData::EmptyTable(cursor, skipFKCheck);
    ReleaseAllRecords(SessionIDOf(cursor));
    IncrementTableState(ltoEmptyTable);
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    CancelChanges();
    throw;
  }
}

void TQLVMemoryTableData::RenameTable(TQLVCursor* cursor, std::u16string_view newTableName) {
  // The name is looked up before the base class changes anything, so a refusal leaves the table
  // under its old name.
  if (LDatabaseData != nullptr &&
      LDatabaseData->TableExists(cursor != nullptr ? cursor->Session() : nullptr, newTableName)) {
    RaiseQLV(11491, msg::SCannotRenameTableExists, {FTableName, newTableName});
  }
  TQLVTableData::RenameTable(cursor, newTableName);
}

// Like the next three methods, adds the Main write lock around the base class's work, so that the
// constraints do not change under another holder of that lock.
void TQLVMemoryTableData::AddForeignKey(TQLVCursor* cursor, TQLVConstraintDefForeignKey* constraintDef) {
  TMainLock lock(*this);
  TQLVTableData::AddForeignKey(cursor, constraintDef);
}

TQLVConstraintDefForeignKeyAction* TQLVMemoryTableData::AddForeignKeyAction(TQLVCursor* cursor,
                                                                            TQLVConstraintDefForeignKey* constraintDef,
                                                                            std::u16string_view referencingTableName,
                                                                            int32_t objectID) {
  TMainLock lock(*this);
  return TQLVTableData::AddForeignKeyAction(cursor, constraintDef, referencingTableName, objectID);
}

void TQLVMemoryTableData::RestoreConstraintDefs(TQLVCursor* cursor, const TQLVConstraintDefs& defs) {
  TMainLock lock(*this);
  TQLVTableData::RestoreConstraintDefs(cursor, defs);
}

void TQLVMemoryTableData::DeleteConstraint(TQLVCursor* cursor, std::u16string_view name, bool cascade,
                                           bool fkPartialDelete) {
  TMainLock lock(*this);
  try {
    TQLVTableData::DeleteConstraint(cursor, name, cascade, fkPartialDelete);
    // The session's index pages are in the table cache: publishing them
    // there, stamped with the table's state, is what makes them current.
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    CancelChanges();
    throw;
  }
}

void TQLVMemoryTableData::LoadFromTableStream(TStream& stream) {
  TMainLock lock(*this);
  // The records go with their BLOB blocks before the definitions they are
  // read by are replaced.
  ReleaseAllRecords(0);
  const int64_t recordCount = LoadTableStream(*this, stream);
  FLoadedRecordCount = static_cast<int32_t>(recordCount);
}

// The inner braces end the first hold of the Main lock before LoadFromTableStream takes it for
// itself. The comment is copied to the cursor last, because only then does FComment hold what the
// stream brought.
void TQLVMemoryTableData::LoadTableFromStream(TQLVCursor* cursor, TStream& stream) {
  if (cursor == nullptr) RaiseQLV(11607, msg::SNilPointer);
  {
    TMainLock lock(*this);
    TQLVTableData::LoadTableFromStream(cursor, stream);
  }
  LoadFromTableStream(stream);
  cursor->SetComment(FComment);
}

void TQLVMemoryTableData::SaveTableToStream(TStream& stream, TQLVCompressionAlgorithm compressionAlgorithm,
                                            uint8_t compressionMode, int32_t blockSize, bool skipCheckIsTableOpened) {
  // One hold covers both the base class's part and the writing, so no other holder of the Main
  // lock can change the table between them.
  TMainLock lock(*this);
  TQLVTableData::SaveTableToStream(stream, compressionAlgorithm, compressionMode, blockSize, skipCheckIsTableOpened);
  SaveTableStream(*this, stream, compressionAlgorithm, compressionMode, blockSize);
}

// An exclusive cursor needs the X lock and any other the IS lock. The table lock comes before the
// CursorList lock, and a failed open gives it back in the same mode, since a cursor that never
// opened will not be closed.
void TQLVMemoryTableData::OpenTable(TQLVCursor* cursor) {
  if (cursor == nullptr) RaiseQLV(11631, msg::SNilPointer);
  SetTableName(cursor->TableName());
  const int32_t sessionID = SessionIDOf(cursor);
  const bool exclusive = cursor->Exclusive();
  if (exclusive ? !TryToLockTableX(sessionID) : !TryToLockTableIS(sessionID)) {
    RaiseQLV(exclusive ? 11912 : 11913, msg::SMemoryTableLockRefused,
             {exclusive ? "X" : "IS", FTableName, sessionID});
  }
  try {
    TCursorListLock guard(*this);
    TQLVTableData::OpenTable(cursor);
    FIsTableOpened = true;
  } catch (...) {
    if (exclusive) TryToUnlockTableX(sessionID);
    else TryToUnlockTableIS(sessionID);
    throw;
  }
}

// The lock mode is read from the cursor again, so its Exclusive setting must be the same as when
// it was opened. Without a cursor no table lock is released, but the rest still runs.
void TQLVMemoryTableData::CloseTable(TQLVCursor* cursor) {
  if (cursor != nullptr) {
    const int32_t sessionID = SessionIDOf(cursor);
    if (cursor->Exclusive()) TryToUnlockTableX(sessionID);
    else TryToUnlockTableIS(sessionID);
  }
  {
    TCursorListLock guard(*this);
    try {
      TQLVTableData::CloseTable(cursor);
    } catch (...) {
      // The flag follows the cursor list on both paths: the base class may or may not have removed
      // the cursor before it threw.
      FIsTableOpened = !FCursorList.empty();
      throw;
    }
    FIsTableOpened = !FCursorList.empty();
  }
  if (FCache != nullptr) FCache->ClearSharedCache();
}

void TQLVMemoryTableData::AddIndex(TQLVIndexDef* indexDef, TQLVCursor* cursor) {
  // Main first, then CursorList, the same order as in DeleteIndex; code that needs both must keep
  // to it, or two threads could wait for each other.
  TMainLock lock(*this);
  TCursorListLock guard(*this);
  try {
    TQLVTableData::AddIndex(indexDef, cursor);
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    CancelChanges();
    throw;
  }
}

void TQLVMemoryTableData::DeleteIndex(int32_t indexID, TQLVCursor* cursor) {
  TMainLock lock(*this);
  TCursorListLock guard(*this);
  try {
    TQLVTableData::DeleteIndex(indexID, cursor);
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    CancelChanges();
    throw;
  }
}

void TQLVMemoryTableData::EmptyIndex(int32_t indexID, int32_t sessionID) {
  TMainLock lock(*this);
  // Inside the session's write transaction the emptied pages wait for its
  // commit or rollback, like its other changes.
  if (sessionID >= 0 && sessionID == FTransactionSessionID) {
    TQLVTableData::EmptyIndex(indexID, sessionID);
    return;
  }
  try {
    TQLVTableData::EmptyIndex(indexID, sessionID);
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    CancelChanges();
    throw;
  }
}

void TQLVMemoryTableData::DeleteAllIndexes(TQLVCursor* cursor) {
  TMainLock lock(*this);
  try {
    TQLVTableData::DeleteAllIndexes(cursor);
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    CancelChanges();
    throw;
  }
}

void TQLVMemoryTableData::EmptyAllIndexes(int32_t sessionID) {
  TMainLock lock(*this);
  // Inside the session's write transaction the emptied pages wait for its
  // commit or rollback, like its other changes.
  if (sessionID >= 0 && sessionID == FTransactionSessionID) {
    TQLVTableData::EmptyAllIndexes(sessionID);
    return;
  }
  try {
    TQLVTableData::EmptyAllIndexes(sessionID);
    // Reached only outside the session's own transaction, where no later commit would publish the
    // emptied pages.
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    CancelChanges();
    throw;
  }
}

// The bitmap number is the slot itself, so holes count. With slots 1 and 2 deleted, slot 5 has
// bitmap number 5 but is the fourth record, which is what InternalGetRecNo reports.
int64_t TQLVMemoryTableData::GetBitmapRecNoByRecordID(const TQLVRecordID& recordID) { return recordID.PageNo; }

TQLVRecordID TQLVMemoryTableData::GetRecordIDByBitmapRecNo(int64_t recordNo) {
  return TQLVRecordID{static_cast<int32_t>(recordNo), 0};
}

// Only the slot decides, as the second part of the IDs built here is 0. Comparing rather than
// subtracting avoids overflow.
int32_t TQLVMemoryTableData::CompareRecordID(const TQLVRecordID& recordID1, const TQLVRecordID& recordID2) {
  if (recordID1.PageNo < recordID2.PageNo) return -1;
  return recordID1.PageNo > recordID2.PageNo ? 1 : 0;
}

void TQLVMemoryTableData::InternalSetRecNo(TQLVCursor* cursor, int64_t recNo) {
  TQLVMemoryRecordManager* store = MemoryRecordManager();
  if (store == nullptr) RaiseQLV(10074, msg::SNilPointer);
  // Record numbers start at 1 for the caller and at 0 in the store, so 1 becomes 0. A number
  // outside the records, such as 0, gives -1 and leaves the cursor where it was.
  const int64_t slot = store->GetRecordIDByRecordNo(recNo - 1);
  if (slot == -1 || cursor == nullptr) return;
  cursor->SetCurrentRecordID(TQLVRecordID{static_cast<int32_t>(slot), 0});
}

int64_t TQLVMemoryTableData::InternalGetRecNo(TQLVCursor* cursor) {
  TQLVMemoryRecordManager* store = MemoryRecordManager();
  if (store == nullptr) RaiseQLV(10033, msg::SNilPointer);
  // A negative slot means the cursor stands on no record, which is answered with -1 like a slot
  // outside the store.
  if (cursor == nullptr || cursor->CurrentRecordID().PageNo < 0) return -1;
  return store->GetRecordNoByRecordID(cursor->CurrentRecordID().PageNo);
}

// Deletes the records one at a time so that each delete is logged and a rollback can bring them
// all back. Only a store without undo is emptied directly.
void TQLVMemoryTableData::ClearAllRecords(int32_t sessionID) {
  TQLVMemoryRecordManager* store = MemoryRecordManager();
  if (store == nullptr || !store->UndoEnabled()) {
    ReleaseAllRecords(sessionID);
    return;
  }
  // The deleting session counts what it sees itself, whoever read last.
  store->SetReaderSession(sessionID);
  while (store->GetRecordCount() > 0) {
    // Each delete moves the first record on to the next live slot and lowers the count, which ends
    // the loop. A refused delete has to raise, or the loop would try the same slot forever.
    TQLVRecordID recordID{store->FirstRecordID(), 0};
    if (!store->DeleteRecord(recordID, sessionID)) {
      RaiseQLV(50310, msg::SCannotDeleteStoredRecord, {FTableName, recordID.PageNo});
    }
  }
}

// When the log owns the value, only the field's null bit is set. Releasing the block here would
// leave a rollback nothing to restore and make the commit release it a second time.
void TQLVMemoryTableData::ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) {
  TQLVMemoryRecordManager* store = MemoryRecordManager();
  if (store != nullptr && store->IsBLOBReleaseDeferred(recordBuffer, fieldNo)) {
    SetRecordNullBit(recordBuffer, fieldNo, true);
    return;
  }
  TQLVAdvancedTableData::ClearBLOBFieldInRecordBuffer(recordBuffer, fieldNo);
}

void TQLVMemoryTableData::CommitRecordChanges() {
  if (TQLVMemoryRecordManager* store = MemoryRecordManager()) store->CommitChanges();
}

// Sets whose view the following reads get: while another session has logged changes, this one sees
// the records as last committed.
void TQLVMemoryTableData::EnterSession(int32_t sessionID) noexcept {
  if (TQLVMemoryRecordManager* store = MemoryRecordManager()) store->SetReaderSession(sessionID);
}

// The records are restored first, then the indexes are checked against the page store. The
// cancelled pages must already be gone from it, or PageInUse would still find a lost root and the
// index would keep it.
void TQLVMemoryTableData::RollbackRecordChanges() noexcept {
  if (TQLVMemoryRecordManager* store = MemoryRecordManager()) store->RollbackChanges();
  if (FIndexManager == nullptr || FPageManager == nullptr) return;
  // An index whose first entry came with the cancelled changes points at a
  // root page that went with them: it has no tree again.
  const TQLVIndexDefs& defs = FIndexManager->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQLVIndexDef* def = defs.GetIndexDef(i);
    auto* index = def != nullptr ? dynamic_cast<TQLVBTreeIndex*>(FIndexManager->FindOpenIndex(def->ObjectID())) : nullptr;
    // Skips indexes that are not open as B-trees, those that already have no tree, and those whose
    // root page survived.
    if (index == nullptr || index->RootPageNo() < 0 || FPageManager->PageInUse(index->RootPageNo())) continue;
    try {
      // The definition is const here, so a copy carries the root page of -1 that marks an index
      // without a tree.
      TQLVIndexDef empty;
      empty.Assign(*def);
      empty.FRootPageNo = -1;
      index->OpenIndex(empty);
    } catch (...) {
      // Only a failed allocation lands here; the next use reports it.
    }
  }
}

void TQLVMemoryTableData::ReleaseAllRecords(int32_t sessionID) {
  TQLVMemoryRecordManager* store = MemoryRecordManager();
  if (store == nullptr) return;
  // The stored records hold the only way to their BLOB blocks, so the values must be released
  // before the store is emptied.
  ReleaseStoredBLOBValues();
  store->Empty(sessionID);
}

}  // namespace qlv
