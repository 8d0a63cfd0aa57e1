#include "engine/tables/QLVDiskTableData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <utility>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVNameHash.h"
#include "engine/btree/QLVBTree.h"
#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVTableListFile.h"
#include "engine/storage/QLVTableLockFile.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/streams/QLVTemporaryStream.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVDiskRecordManager.h"
#include "engine/tables/QLVDiskTableMessages.h"
#include "engine/tables/QLVFieldManager.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVLocalBLOBStream.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVSequenceManager.h"
#include "engine/tables/QLVTableLockManager.h"
#include "engine/values/QLVFieldTypes.h"
#include "platform/os/QLVClock.h"

namespace qlv {

namespace {

constexpr uint16_t kMetaDataPageType = 14;
constexpr uint16_t kMostUpdatedDataPageType = 15;

int32_t CursorSessionID(const TQLVCursor* cursor) {
  return cursor != nullptr && cursor->Session() != nullptr ? cursor->Session()->SessionID() : -1;
}

// A local cursor that runs a statement under a table lock of its own keeps
// that lock when it closes.
bool CursorKeepsTableLock(const TQLVCursor* cursor) {
  const auto* local = dynamic_cast<const TQLVLocalCursor*>(cursor);
  return local != nullptr && local->DoNotUnlockTable();
}

bool CursorInTransaction(const TQLVCursor* cursor) {
  return cursor != nullptr && cursor->Session() != nullptr && cursor->Session()->GetInTransaction();
}

// Runs `undo` while an exception leaves the scope.
template <class F>
class TOnFailure {
 public:
  explicit TOnFailure(F undo) : FUndo(std::move(undo)), FExceptions(std::uncaught_exceptions()) {}
  ~TOnFailure() {
    if (std::uncaught_exceptions() > FExceptions) FUndo();
  }
  TOnFailure(const TOnFailure&) = delete;
  TOnFailure& operator=(const TOnFailure&) = delete;

 private:
  F FUndo;
  int FExceptions;
};

// A definition change (the table's files, its list entry, its state slot)
// is one frame of the store, so a crash or a failure leaves all of its
// writes or none. Opened before the table list's lock, as every frame is.
// On failure the store goes back first, then `undone` drops what memory
// holds of the undone writes.
class TDefinitionFrame {
 public:
  TDefinitionFrame(TQLVPageManager* store, std::function<void()> undone)
      : LStore(store), FUndone(std::move(undone)), FExceptions(std::uncaught_exceptions()) {
    if (LStore != nullptr) LStore->BeginChangeFrame();
  }
  ~TDefinitionFrame() {
    if (FEnded || std::uncaught_exceptions() <= FExceptions) return;
    if (LStore != nullptr) LStore->AbortChangeFrame();
    FUndone();
  }
  TDefinitionFrame(const TDefinitionFrame&) = delete;
  TDefinitionFrame& operator=(const TDefinitionFrame&) = delete;
  void End() {
    FEnded = true;
    if (LStore == nullptr) return;
    try {
      LStore->EndChangeFrame();
    } catch (...) {
      FUndone();
      throw;
    }
  }

 private:
  TQLVPageManager* LStore;
  std::function<void()> FUndone;
  int FExceptions;
  bool FEnded = false;
};

// The stream must end where the last part it holds ends: bytes after it
// mean the file is not what was written.
void CheckFullyRead(TStream& stream, int32_t code, std::string_view message, const std::u16string& tableName) {
  const int64_t left = stream.Size() - stream.Position();
  if (left != 0) RaiseQLV(code, message, {tableName, left});
}

}  // namespace

// ---- Construction ----

TQLVDiskTableData::TQLVDiskTableData(TQLVDiskDatabaseData* aDiskDatabaseData)
    : TQLVAdvancedTableData(aDiskDatabaseData),
      FRandomSearchRetryCount(static_cast<int32_t>(aDiskDatabaseData->Options().RandomSearchRetryCount)),
      LPageManager(aDiskDatabaseData->DiskPageManager()),
      LDiskDatabaseData(aDiskDatabaseData) {
  FExclusive = false;
  FInMemory = false;
  FTemporary = false;
  FTransactionSessionID = -1;
  const bool fileServer = LPageManager != nullptr && LPageManager->DBHeader().MaxSessionCount != 0 &&
                          !LPageManager->Exclusive();
  FLockManager = std::make_unique<TQLVTableLockManager>(this, fileServer);
}

TQLVDiskTableData::~TQLVDiskTableData() {
  CloseOpenCursors();
  // The lock manager gives its locks back through the lock file, so it goes
  // while the handle is still there.
  FLockManager.reset();
  FSequenceManager.reset();
  FreeInternalFiles();
}

// ---- Slots ----

TQLVPageManager* TQLVDiskTableData::GetPageManager() { return LPageManager; }

namespace {
constexpr uint32_t kDyingWriterWaitMs = 100;
}  // namespace

TQLVTableState TQLVDiskTableData::LoadTableState() {
  // The state is read again after waiting for the table's lock: a writer
  // that died holding it left a hot journal, undone (and every page cached
  // from its torn writes dropped) before its state counts. The dead
  // writer's journal lock may outlive its table lock: that is waited for
  // within the lock wait, never read past.
  if (LPageManager != nullptr) LPageManager->CheckJournal(kDyingWriterWaitMs);
  return CheckedTableState(LDiskDatabaseData->LoadTableState(FTableItem));
}

TQLVTableState TQLVDiskTableData::LoadTableStateHeld() {
  if (LPageManager != nullptr) LPageManager->CheckJournal(kDyingWriterWaitMs);
  std::array<uint8_t, kTableStateSize> bytes{};
  LDiskDatabaseData->LookAtTableStateBytes(FTableItem, bytes);
  return CheckedTableState(DecodeTableState(bytes.data()));
}

TQLVTableState TQLVDiskTableData::CheckedTableState(const TQLVTableState& state) const {
  // The slot is plain bytes anyone can damage; the counters themselves
  // cannot be told wrong, but an operation the engine never writes or a
  // date that is no date can.
  if (state.LastTableOperation > ltoCreateView) {
    RaiseQLV(50290, msg::SDiskTableInvalidState,
             {FTableName, std::string_view("LastTableOperation"), int32_t{state.LastTableOperation}});
  }
  if (!std::isfinite(state.LastModificationDate)) {
    RaiseQLV(50290, msg::SDiskTableInvalidState, {FTableName, std::string_view("LastModificationDate"), 0});
  }
  return state;
}

void TQLVDiskTableData::SaveTableState() { LDiskDatabaseData->SaveTableState(FTableItem, FTableState); }

bool TQLVDiskTableData::ReadStoredState(std::array<uint8_t, kTableStateSize>& bytes, TQLVPlacedLook* look) {
  // Looked at before every row a reader without a lock hands out: a kept
  // place of this very slot makes it a load.
  const TQLVRecordID& slot = FTableItem.TableStateAddress;
  const uint64_t mark = uint64_t{static_cast<uint32_t>(slot.PageNo)} << 16 | slot.PageItemNo;
  if (look != nullptr && look->Mark == mark && look->Count == kTableStateSize && look->Holds()) {
    look->CopyTo(bytes.data());
    return true;
  }
  LDiskDatabaseData->LookAtTableStateBytes(FTableItem, bytes, look);
  if (look != nullptr) look->Mark = mark;
  return true;
}

void TQLVDiskTableData::PrepareCommitWrites() {
  if (FCache == nullptr) return;
  // The state slot is written first (the failure flag), the pages next.
  const TQLVPagePart state{FTableItem.TableStateAddress.PageNo, FTableItem.TableStateAddress.PageItemNo,
                           kTableStateSize};
  FCache->PrepareWrites({&state, 1});
}

int32_t TQLVDiskTableData::GetRecordSize() {
  const TQLVFieldDefs* fieldDefs = TableFieldDefs();
  const TQLVFieldDef* last =
      fieldDefs != nullptr && fieldDefs->Count() > 0 ? fieldDefs->GetDef(fieldDefs->Count() - 1) : nullptr;
  if (last == nullptr) RaiseQLV(10515, msg::SNoFieldsSpecified);
  return last->FDiskOffset + last->FDiskDataSize;
}

void TQLVDiskTableData::CreateRecordManager() {
  SetRecordManager(nullptr);
  SetRecordManager(
      std::make_unique<TQLVDiskRecordManager>(GetRecordBufferSize(), GetRecordSize(), this, FRandomSearchRetryCount));
}

TQLVDiskRecordManager* TQLVDiskTableData::DiskRecordManager() const {
  return static_cast<TQLVDiskRecordManager*>(FRecordManager.get());
}

// ---- The two internal files ----

void TQLVDiskTableData::CreateInternalFiles() {
  FTableMetaDataFile = std::make_unique<TQLVInternalDBFile>(LPageManager, kMetaDataPageType, FTableItem.TableID, false,
                                                            false, FCache.get());
  FTableMostUpdatedFile = std::make_unique<TQLVInternalDBFile>(LPageManager, kMostUpdatedDataPageType,
                                                               FTableItem.TableID, false, false, FCache.get());
}

void TQLVDiskTableData::FreeInternalFiles() {
  FTableMetaDataFile.reset();
  FTableMostUpdatedFile.reset();
  FTableLockFile.reset();
}

void TQLVDiskTableData::CheckFilePages(const TQLVInternalDBFile& file, uint16_t pageType, TQLVDBStateType stateType,
                                       uint32_t state, int32_t sessionID) {
  const TQLVPageArray& pages = file.Pages();
  for (int32_t i = 0; i < pages.ItemCount(); ++i) {
    const int32_t pageNo = pages.GetItem(i);
    TQLVPage* page = GetPage(sessionID, pageNo, stateType, state, true, false, false);
    const bool corrupted = page->IsHeaderCorrupted();
    const TQLVDiskPageHeader header = DecodeDiskPageHeader(page->PageHeader());
    PutPage(page);
    if (corrupted || header.PageType != pageType || header.ObjectID != FTableItem.TableID) {
      RaiseQLV(50299, msg::SDiskTableInvalidFilePage,
               {pageNo, FTableName, int32_t{header.PageType}, header.ObjectID});
    }
  }
}

void TQLVDiskTableData::LoadMetaData(int32_t sessionID) {
  if (FTableMetaDataFile == nullptr || FFieldManager == nullptr || FIndexManager == nullptr ||
      FConstraintManager == nullptr) {
    RaiseQLV(50293, msg::SNilPointer);
  }
  FTableMetaDataFile->ReadFile(sessionID, TQLVDBStateType::dbstTableMetaData, FTableState.TableMetaDataState);
  CheckFilePages(*FTableMetaDataFile, kMetaDataPageType, TQLVDBStateType::dbstTableMetaData,
                 FTableState.TableMetaDataState, sessionID);
  TStream& stream = *FTableMetaDataFile->DataStream();
  stream.SetPosition(0);
  FFieldManager->SetEngineVersion(LPageManager->DBHeader().Version);
  FFieldManager->LoadFromStream(stream);
  FFieldManager->FieldDefs().RecalcFieldOffsets();
  FIndexManager->LoadFromStream(stream);
  FConstraintManager->LoadFromStream(stream);
  CheckFullyRead(stream, 50292, msg::SDiskTableMetaDataTrailing, FTableName);
  bool blobFieldsPresent = false;
  const TQLVFieldDefs& fieldDefs = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
    if (IsBLOBBaseFieldType(fieldDefs.GetDef(i)->FBaseFieldType)) blobFieldsPresent = true;
  }
  FBLOBFieldsPresent = blobFieldsPresent;
}

void TQLVDiskTableData::SaveMetaData(int32_t sessionID) {
  if (FTableMetaDataFile == nullptr || FFieldManager == nullptr || FIndexManager == nullptr ||
      FConstraintManager == nullptr) {
    RaiseQLV(50293, msg::SNilPointer);
  }
  TQLVMemoryStream& stream = *FTableMetaDataFile->DataStream();
  stream.Reset();
  FFieldManager->SetEngineVersion(LPageManager->DBHeader().Version);
  FFieldManager->SaveToStream(stream);
  FIndexManager->SaveToStream(stream);
  FConstraintManager->SaveToStream(stream);
  FTableMetaDataFile->WriteFile(sessionID, TQLVDBStateType::dbstTableMetaData, FTableState.TableState);
}

void TQLVDiskTableData::LoadMostUpdatedData(int32_t sessionID) {
  if (FTableMostUpdatedFile == nullptr || DiskRecordManager() == nullptr) RaiseQLV(50293, msg::SNilPointer);
  // Memory may hold the writer's rows that its pages lack yet.
  SaveUnsavedMostUpdatedData();
  FTableMostUpdatedFile->ReadFile(sessionID, TQLVDBStateType::dbstTableMostUpdatedData, FTableState.TableState);
  CheckFilePages(*FTableMostUpdatedFile, kMostUpdatedDataPageType, TQLVDBStateType::dbstTableMostUpdatedData,
                 FTableState.TableState, sessionID);
  TStream& stream = *FTableMostUpdatedFile->DataStream();
  stream.SetPosition(0);
  LoadSequencesFromStream(stream);
  DiskRecordManager()->LoadTablePFSMapFromStream(stream);
  CheckFullyRead(stream, 50292, msg::SDiskTableMostUpdatedTrailing, FTableName);
  FMUDState = FTableState.TableState;
  FMUDLoaded = true;
  FStoredPFSPageCount = DiskRecordManager()->TablePageMapsManager().TablePFSPageCount();
}

void TQLVDiskTableData::SaveMostUpdatedData(int32_t sessionID) {
  if (FTableMostUpdatedFile == nullptr || DiskRecordManager() == nullptr) RaiseQLV(50293, msg::SNilPointer);
  TQLVMemoryStream& stream = *FTableMostUpdatedFile->DataStream();
  // Saved with every row written: the content is written over the last
  // one and cut to its end, so the stream keeps its buffer.
  stream.SetPosition(0);
  SaveSequencesToStream(stream);
  DiskRecordManager()->SaveTablePFSMapToStream(stream);
  stream.SetSize(stream.Position());
  FTableMostUpdatedFile->WriteFile(sessionID, TQLVDBStateType::dbstTableMostUpdatedData, FTableState.TableState);
  FStoredPFSPageCount = DiskRecordManager()->TablePageMapsManager().TablePFSPageCount();
  LUnsavedMUDSession = nullptr;
}

bool TQLVDiskTableData::CanDeferMostUpdatedData() const {
  // Only while the stored bytes keep their size: a chain that grows or
  // shrinks takes or frees a page, and it must do so at the row it always
  // did, or the file's pages would be laid out otherwise.
  return FTableMostUpdatedFile != nullptr && DiskRecordManager() != nullptr &&
         DiskRecordManager()->TablePageMapsManager().TablePFSPageCount() == FStoredPFSPageCount;
}

void TQLVDiskTableData::ClearAllRecords(int32_t /*sessionID*/) { RaiseQLV(50296, msg::SOperationNotSupported); }

// ---- Opening and closing ----

void TQLVDiskTableData::InternalOpenTable(int32_t sessionID, bool oneStateRead) {
  FCache->SetTableID(FTableItem.TableID);
  if (FTransactionSessionID == -1) FCache->ImportPagesFromParent();
  // A table that does not load leaves nothing half open behind.
  TOnFailure undo([&] {
    try {
      InternalCloseTable(sessionID);
    } catch (...) {
      // The load's error is the one to report.
    }
  });
  if (FConstraintManager == nullptr) CreateConstraintManager(nullptr);
  if (FSequenceManager == nullptr) CreateSequenceManager();
  if (FFieldManager == nullptr) CreateFieldManager(nullptr);
  CreateIndexManager(nullptr);
  CreateInternalFiles();
  FTableState = LoadTableState();
  FTableMetaDataFile->OpenFile(FTableItem.MetaDataFilePageNo);
  LoadMetaData(sessionID);
  CreateRecordManager();
  FTableMostUpdatedFile->OpenFile(FTableItem.MostUpdatedDataFilePageNo);
  // The state read for the definitions serves the most-updated data too
  // where nobody can commit meanwhile (an exclusive file) or where the view
  // is read again under the first lock that keeps commits out.
  if (!oneStateRead) FTableState = LoadTableState();
  LoadMostUpdatedData(sessionID);
  FMUDLoaded = true;
  FMUDState = FTableState.TableState;
  FTransactionMUD = sessionID == FTransactionSessionID;
  FIsTableOpened = true;
}

void TQLVDiskTableData::ForgetUncheckedView() {
  // IS keeps out definition changes only. A commit of another process
  // writes the state slot before its pages: an open between the two read
  // the new counter with the old most-updated data, and would keep those
  // pages under that counter for good. They go, and the first look under a
  // lock that keeps commits out reads state and data again.
  if (FTableMostUpdatedFile != nullptr) FCache->DropSharedPages(FTableMostUpdatedFile->Pages());
  FMUDLoaded = false;
  FViewUnchecked.store(true, std::memory_order_relaxed);
}

void TQLVDiskTableData::InternalCloseTable(int32_t /*sessionID*/) {
  // A transaction may outlast the table's last cursor: what memory kept
  // back of its rows goes to its pages before the managers that hold it.
  std::exception_ptr failure;
  if (TQLVBaseSession* writer = LUnsavedMUDSession) {
    try {
      SaveUnsavedMostUpdatedData();
    } catch (...) {
      failure = std::current_exception();
      LUnsavedMUDSession = nullptr;
      ChangeFailed(writer, true);
    }
  }
  SetRecordManager(nullptr);
  FSequenceManager.reset();
  SetIndexManager(nullptr);
  FConstraintManager.reset();
  FFieldManager.reset();
  FMUDLoaded = false;
  FIsTableOpened = false;
  if (FTransactionSessionID == -1) FCache->ExportPagesToParent();
  if (failure) std::rethrow_exception(failure);
}

void TQLVDiskTableData::OpenTableLockFile() {
  if (!FLockManager->FileServer()) return;
  FTableLockFile.reset();
  FTableLockFile =
      std::make_unique<TQLVTableLockFile>(LPageManager, nullptr, FTableItem.TableID, FLockManager->MaxWaitLockTime());
  // Through the member, not the handle: the handle is replaced while the
  // table is deleted, and a lock call must never reach a freed one.
  FLockManager->SetLockTableInFileServer(
      [this](TQLVSessionLockInfo& info) { return FTableLockFile != nullptr && FTableLockFile->LockTable(info); });
  FLockManager->SetUnlockTableInFileServer(
      [this](TQLVSessionLockInfo& info) { return FTableLockFile == nullptr || FTableLockFile->UnlockTable(info); });
  FLockManager->SetClearWaitLevelInFileServer([this](TQLVSessionLockInfo& info) {
    if (FTableLockFile != nullptr) FTableLockFile->ClearWaitLevel(info);
  });
  FTableLockFile->OpenFile(FTableItem.LockFilePageNo);
}

void TQLVDiskTableData::OpenTable(TQLVCursor* cursor) {
  TQLVThreadSyncGuard mainLock(FThreadSync, true);
  // Opens hold the main lock, so a table that a closing cursor shut during
  // the first pass stays shut: the second pass reloads it and succeeds.
  while (!TryOpenTable(cursor)) {
  }
}

bool TQLVDiskTableData::TryOpenTable(TQLVCursor* cursor) {
  const int32_t sessionID = CursorSessionID(cursor);
  if (sessionID < 0) RaiseQLV(10669, msg::SDiskTableInvalidSessionID, {sessionID});
  const bool wasOpen = FIsTableOpened;
  if (!wasOpen) {
    // A closing cursor (under the CursorList lock) or a transaction of
    // another session that still holds the table unlocks through the lock
    // file: it stays until neither can.
    {
      TQLVThreadSyncGuard cursorListLock(FCursorListThreadSync, true);
      FTableMetaDataFile.reset();
      FTableMostUpdatedFile.reset();
      if (TransactionCount() == 0) FTableLockFile.reset();
    }
    TQLVTableListItem item;
    std::u16string comment;
    if (!LDiskDatabaseData->TakeLookedUpTable(FTableNameCRC, FTableName, item, comment)) {
      TQLVTableListLock listLock(*LDiskDatabaseData, false, 10796);
      TableList().Load();
      const bool found = LDiskDatabaseData->GetTableItemIfExists(FTableNameCRC, FTableName, item, comment);
      listLock.Release(10798);
      if (!found) RaiseQLV(kDiskTableMissingCode, msg::SDiskTableDoesNotExist, {FTableName, DatabaseFileName()});
    }
    {
      // A transaction of another session may be committing the closed
      // table: its commit reads the item under this lock.
      TQLVThreadSyncGuard cursorListLock(FCursorListThreadSync, true);
      FTableItem = item;
      FComment = std::move(comment);
    }
    SetTableName(cursor->TableName());
  } else if (CheckCannotOpenExclusive(cursor)) {
    RaiseQLV(10810, msg::SDiskTableAlreadyExclusive, {FTableName});
  }
  if (FLockManager->FileServer() && FTableLockFile == nullptr) OpenTableLockFile();
  const bool exclusive = cursor->Exclusive();
  if (exclusive) {
    if (!TryToLockTableX(sessionID)) {
      RaiseQLV(10799, msg::SDiskTableCannotLock, {std::string_view("X"), FTableName, sessionID});
    }
    FExclusive = true;
  } else if (!TryToLockTableIS(sessionID)) {
    RaiseQLV(10800, msg::SDiskTableCannotLock, {std::string_view("IS"), FTableName, sessionID});
  }
  // A cursor that could not open gives its lock back.
  TOnFailure unlockTable([&] {
    try {
      if (exclusive) {
        TryToUnlockTableX(sessionID);
      } else {
        TryToUnlockTableIS(sessionID);
      }
    } catch (...) {
      // The open's error is the one to report.
    }
  });
  TQLVThreadSyncGuard cursorListLock(FCursorListThreadSync, true);
  if (!FIsTableOpened) {
    // Its last cursor closed since the first look: the table list, read
    // only for a closed table, may have changed meanwhile.
    if (wasOpen) {
      if (exclusive) {
        TryToUnlockTableX(sessionID);
      } else {
        TryToUnlockTableIS(sessionID);
      }
      return false;
    }
    FExclusive = exclusive;
    const bool unchecked = !exclusive && FLockManager->FileServer();
    InternalOpenTable(sessionID, unchecked || (LPageManager != nullptr && LPageManager->Exclusive()));
    if (unchecked) ForgetUncheckedView();
  }
  TQLVAdvancedTableData::OpenTable(cursor);
  return true;
}

void TQLVDiskTableData::CloseTable(TQLVCursor* cursor) {
  TQLVReadAhead::Forget(cursor);
  if (!FIsTableOpened) return;
  const bool keepLock = CursorKeepsTableLock(cursor);
  const int32_t sessionID = CursorSessionID(cursor);
  // Held to the end: once another thread may close the last cursor, that
  // thread may free this object, so nothing of it is touched after.
  TQLVThreadSyncGuard cursorListLock(FCursorListThreadSync, true);
  if (std::find(FCursorList.begin(), FCursorList.end(), cursor) == FCursorList.end()) return;
  {
    // The last cursor out closes the table even when the base refuses it.
    TOnFailure closeLast([&] {
      if (FCursorList.empty()) {
        try {
          InternalCloseTable(sessionID);
        } catch (...) {
          // The close's error is the one to report.
        }
      }
    });
    TQLVAdvancedTableData::CloseTable(cursor);
    if (FCursorList.empty()) InternalCloseTable(sessionID);
  }
  if (sessionID < 0) RaiseQLV(10801, msg::SDiskTableInvalidSessionID, {sessionID});
  if (keepLock) return;
  if (cursor->Exclusive()) {
    TryToUnlockTableX(sessionID);
  } else {
    TryToUnlockTableIS(sessionID);
  }
}

void TQLVDiskTableData::FreeIfNoSessionsConnected() {
  {
    // Waits for a close still running on another thread: it may have
    // marked the table closed and not be done with it yet.
    TQLVThreadSyncGuard cursorListLock(FCursorListThreadSync, true);
    if (FIsTableOpened || FClaimCount != 0 || TransactionCount() != 0) return;
  }
  delete this;
}

// ---- The table list ----

TQLVTableListFile& TQLVDiskTableData::TableList() const {
  TQLVTableListFile* list = LDiskDatabaseData->TableListFile();
  if (list == nullptr) RaiseQLV(50293, msg::SNilPointer);
  return *list;
}

std::string TQLVDiskTableData::DatabaseFileName() const { return LDiskDatabaseData->FileNameText(); }

// ---- Definition changes ----

void TQLVDiskTableData::RevertDefinitionChange() noexcept {
  try {
    CancelChanges();
  } catch (...) {
    // Nothing more can be undone here.
  }
  try {
    FTableState = LoadTableState();
  } catch (...) {
    // The next open reads the slot again.
  }
}

void TQLVDiskTableData::UndoDefinitionWrites() noexcept {
  // The list and the table's pages as memory holds them may be the undone
  // change's; both are read again from the file.
  if (TQLVTableListFile* list = LDiskDatabaseData->TableListFile()) list->MarkNotLoaded();
  DropCommittedPages();
  RevertDefinitionChange();
}

void TQLVDiskTableData::StoreDefinitionChange(int32_t sessionID, bool withMostUpdatedData) {
  SaveMetaData(sessionID);
  if (withMostUpdatedData) SaveMostUpdatedData(sessionID);
  ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstTableMetaData, FTableState.TableMetaDataState);
  SaveTableState();
}

void TQLVDiskTableData::CheckOpenExclusive(int32_t code) {
  if (!FIsTableOpened || !FExclusive) RaiseQLV(code, msg::SDiskTableNotExclusive, {FTableName});
}

void TQLVDiskTableData::CreateTable(TQLVCursor* cursor, TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                                    TQLVConstraintDefs* constraintDefs) {
  FExclusive = true;
  TQLVThreadSyncGuard mainLock(FThreadSync, true);
  if (fieldDefs == nullptr || fieldDefs->Count() == 0) RaiseQLV(10025, msg::SNoFieldsSpecified);
  CheckFieldDefsForCreate(fieldDefs);
  CheckIndexDefsForCreate(indexDefs);
  CheckConstraintDefsForCreate(constraintDefs);
  if (FIsTableOpened) RaiseQLV(10779, msg::SDiskTableInUse, {FTableName});
  if (cursor == nullptr) RaiseQLV(50293, msg::SNilPointer);
  const int32_t sessionID = CursorSessionID(cursor);
  const std::u16string tableName = cursor->TableName();
  const uint32_t tableNameCRC = WideNameCRC(tableName, true);

  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  bool exists = false;
  {
    TQLVTableListLock listLock(*LDiskDatabaseData, true, 10616);
    TableList().Load();
    exists = LDiskDatabaseData->GetTableItemIfExists(tableNameCRC, tableName, FTableItem);
    listLock.Release(10617);
  }

  TOnFailure revert([this] {
    try {
      CancelChanges();
    } catch (...) {
      // The create's error is the one to report.
    }
    if (TQLVTableListFile* list = LDiskDatabaseData->TableListFile()) list->MarkNotLoaded();
  });
  if (exists) {
    SetTableName(tableName);
    FComment = cursor->Comment();
    RecreateTable(cursor, fieldDefs, indexDefs, constraintDefs);
    TQLVTableListLock listLock(*LDiskDatabaseData, true, 12385);
    TableList().Load();
    // Found again: the list may have changed since it was read.
    TQLVTableListItem stored;
    int32_t itemIndex = -1;
    LDiskDatabaseData->GetTableItemIfExists(tableNameCRC, tableName, stored, itemIndex);
    FTableItem.CreationDate = NowLocal();
    FCreationDate = FTableItem.CreationDate;
    LDiskDatabaseData->UpdateTableItem(itemIndex, FTableItem, FComment);
    TableList().Save();
    listLock.Release(12386);
  } else {
    FTableState.TableState = GetRandomTableState();
    FTableState.TableMetaDataState = GetRandomTableMetaDataState();
    FTableState.TableFailureFlags = 0;
    FTableState.LastTableOperation = ltoCreateTable;
    SetTableName(tableName);
    FComment = cursor->Comment();
    FTableItem = TQLVTableListItem{};
    FTableItem.TableNameCRC = tableNameCRC;
    FTableItem.TableID = TableList().GetNewTableID();
    FCache->SetTableID(FTableItem.TableID);
    FreeInternalFiles();
    CreateInternalFiles();
    FTableLockFile = std::make_unique<TQLVTableLockFile>(LPageManager, FCache.get(), FTableItem.TableID,
                                                         FLockManager->MaxWaitLockTime());
    {
      // The managers live only while the files are written.
      bool linked = false;
      TOnFailure freeOnFailure([this, &linked, cursor] {
        // The parents must not keep actions for a table that is not there.
        if (linked) UnlinkForeignKeys(cursor);
        SetRecordManager(nullptr);
        FFieldManager.reset();
        FSequenceManager.reset();
        SetIndexManager(nullptr);
        FConstraintManager.reset();
        FreeInternalFiles();
      });
      CreateSequenceManager();
      CreateFieldManager(fieldDefs);
      CreateIndexManager(indexDefs);
      CreateConstraintManager(constraintDefs);
      CreateAutoincSequences();
      CreateRecordManager();
      InitCursorRecordLayout(cursor);
      if (FConstraintManager->ConstraintDefs().FForeignKeysExists) {
        CreateForeignKeys(cursor);
        linked = true;
      }
      FIndexManager->CreateAllIndexes(sessionID);
      FTableMetaDataFile->CreateFile(0, sessionID, TQLVDBStateType::dbstTableMetaData,
                                     FTableState.TableMetaDataState);
      FTableItem.MetaDataFilePageNo = FTableMetaDataFile->StartPageNo();
      FTableMostUpdatedFile->CreateFile(0, sessionID, TQLVDBStateType::dbstTableMostUpdatedData,
                                        FTableState.TableState);
      FTableItem.MostUpdatedDataFilePageNo = FTableMostUpdatedFile->StartPageNo();
      FTableItem.LockFilePageNo = FTableLockFile->CreateFile(sessionID, FTableState.TableState);
      FTableItem.CreationDate = NowLocal();
      FCreationDate = FTableItem.CreationDate;
      SaveMetaData(sessionID);
      SaveMostUpdatedData(sessionID);
    }
    SetRecordManager(nullptr);
    FFieldManager.reset();
    FSequenceManager.reset();
    SetIndexManager(nullptr);
    FConstraintManager.reset();
    FreeInternalFiles();
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstTableMetaData, FTableState.TableMetaDataState);
    FTableState.LastModificationDate = NowLocal();
    TQLVTableListLock listLock(*LDiskDatabaseData, true, 12387);
    TableList().Load();
    TableList().CreateTable(FTableItem, FTableState, FTableName, FComment);
    TableList().Save();
    SaveTableState();
    listLock.Release(12388);
  }
  FCache->ExportPagesToParent();
  frame.End();
}

void TQLVDiskTableData::RecreateTable(TQLVCursor* cursor, TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                                      TQLVConstraintDefs* constraintDefs) {
  FExclusive = true;
  const int32_t sessionID = CursorSessionID(cursor);
  InternalOpenTable(sessionID);
  TOnFailure closeOnFailure([&] {
    try {
      InternalCloseTable(sessionID);
    } catch (...) {
      // The re-create's error is the one to report.
    }
  });
  // As a memory table: a table a foreign key links to another is not
  // replaced, or the other table's rows would lose their guard unseen.
  TQLVAdvancedTableData::DeleteTable(cursor->Session(), false, false);
  // The old indexes go with their pages: the new definitions get roots of
  // their own below, and the old roots would otherwise stay taken.
  if (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0) FIndexManager->DropAllIndexes(sessionID);
  FRecordManager->Empty(sessionID);
  CreateSequenceManager();
  CreateFieldManager(fieldDefs);
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  CreateAutoincSequences();
  CreateRecordManager();
  InitCursorRecordLayout(cursor);
  bool linked = false;
  TOnFailure unlink([&] {
    if (linked) UnlinkForeignKeys(cursor);
  });
  if (FConstraintManager->ConstraintDefs().FForeignKeysExists) {
    CreateForeignKeys(cursor);
    linked = true;
  }
  FIndexManager->CreateAllIndexes(sessionID);
  SaveMetaData(sessionID);
  SaveMostUpdatedData(sessionID);
  FTableState.TableState = GetRandomTableState();
  FTableState.TableMetaDataState = GetRandomTableMetaDataState();
  FTableState.TableFailureFlags = 0;
  FTableState.LastTableOperation = ltoCreateTable;
  ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstTableMetaData, FTableState.TableMetaDataState);
  FTableState.LastModificationDate = NowLocal();
  SaveTableState();
  InternalCloseTable(sessionID);
}

void TQLVDiskTableData::DeleteTable(TQLVBaseSession* session, bool cascade, bool /*designMode*/) {
  TQLVThreadSyncGuard mainLock(FThreadSync, true);
  FExclusive = true;
  if (FIsTableOpened) RaiseQLV(10782, msg::SDiskTableInUse, {FTableName});
  const int32_t sessionID = session != nullptr ? session->SessionID() : -1;
  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  {
    // The list is never changed without its lock.
    TQLVTableListLock listLock(*LDiskDatabaseData, true, kTableListLockForDeleteCode);
    TQLVTableListFile& list = TableList();
    TOnFailure reload([&list] { list.MarkNotLoaded(); });
    list.Load();
    if (!LDiskDatabaseData->GetTableItemIfExists(FTableNameCRC, FTableName, FTableItem)) {
      // The name may be a view's.
      if (list.FindTableItemIndex(FTableNameCRC, FTableName, true) < 0) {
        RaiseQLV(10780, msg::SDiskTableDoesNotExist, {FTableName, DatabaseFileName()});
      }
      list.DropView(FTableName, cascade);
      list.Save();
      listLock.Release(12171);
      frame.End();
      return;
    }
    list.DeleteViewsByTable(FTableName, cascade);
    OpenTableLockFile();
    if (!TryToLockTableX(sessionID)) RaiseQLV(11891, msg::SDiskTableNotExclusive, {FTableName});
    {
      TOnFailure unlockX([&] {
        try {
          TryToUnlockTableX(sessionID);
        } catch (...) {
          // The delete's error is the one to report.
        }
      });
      list.DeleteTable(FTableNameCRC, FTableName);
      list.Save();
    }
    TryToUnlockTableX(sessionID);
    listLock.Release(12171);
  }

  InternalOpenTable(sessionID);
  try {
    TQLVAdvancedTableData::DeleteTable(session, cascade, false);
  } catch (const EQLVException& refusal) {
    // The table stays: back into the list, with its state in a new slot.
    std::string putBackError;
    try {
      LDiskDatabaseData->PutBackTable(FTableItem, FTableState, FTableName, FComment);
    } catch (const EQLVException& e) {
      putBackError = e.what();
    }
    try {
      InternalCloseTable(sessionID);
    } catch (...) {
      // The refusal is the one to report.
    }
    if (!putBackError.empty()) {
      RaiseQLV(50295, msg::SDiskTablePutBackFailed, {FTableName, std::string_view(refusal.what()), putBackError});
    }
    throw;
  }
  // The files go even when pages of the table cannot all be freed.
  try {
    if (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0) FIndexManager->DropAllIndexes(sessionID);
  } catch (const EQLVException&) {
  }
  try {
    if (FRecordManager != nullptr) FRecordManager->Empty(sessionID);
  } catch (const EQLVException&) {
  }
  InternalCloseTable(sessionID);
  try {
    FTableMetaDataFile->DeleteFile(sessionID, TQLVDBStateType::dbstTableMetaData, FTableState.TableMetaDataState);
    FTableMostUpdatedFile->DeleteFile(sessionID, TQLVDBStateType::dbstTableMostUpdatedData, FTableState.TableState);
    FTableLockFile = std::make_unique<TQLVTableLockFile>(LPageManager, FCache.get(), FTableItem.TableID,
                                                         FLockManager->MaxWaitLockTime());
    FTableLockFile->DeleteFile(FTableItem.LockFilePageNo, sessionID, FTableState.TableState);
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
    FCache->ClearSharedCache();
  } catch (...) {
    try {
      CancelChanges();
    } catch (...) {
      // The delete's error is the one to report.
    }
    throw;
  }
  frame.End();
}

void TQLVDiskTableData::EmptyTable(TQLVCursor* cursor, bool skipFKCheck) {
  TQLVThreadSyncGuard mainLock(FThreadSync, true);
  if (FIsTableOpened) RaiseQLV(10785, msg::SDiskTableInUse, {FTableName});
  if (CursorInTransaction(cursor)) RaiseQLV(10836, msg::SDiskTableInTransaction);
  // The freed pages, the most-updated data and the state slot go together.
  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  OpenTable(cursor);
  const int32_t sessionID = CursorSessionID(cursor);
  try {
    // Restrict counts too: emptying runs no action.
    if (!skipFKCheck && ForeignKeyActionsExist(false)) {
      RaiseQLV(11493, msg::SCannotEmptyTableFKActions, {FTableName});
    }
    EmptyAllIndexes(sessionID);
    FRecordManager->Empty(sessionID);
    IncrementTableState(ltoEmptyTable);
    SaveMostUpdatedData(sessionID);
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
    SaveTableState();
  } catch (...) {
    RevertDefinitionChange();
    try {
      CloseTable(cursor);
    } catch (...) {
      // The emptying's error is the one to report.
    }
    throw;
  }
  CloseTable(cursor);
  frame.End();
}

void TQLVDiskTableData::RenameTable(TQLVCursor* cursor, std::u16string_view newTableName) {
  TQLVThreadSyncGuard mainLock(FThreadSync, true);
  if (cursor == nullptr) RaiseQLV(11506, msg::SNilPointer);
  FExclusive = true;
  const int32_t sessionID = CursorSessionID(cursor);
  const std::u16string oldName = FTableName;
  const uint32_t newNameCRC = WideNameCRC(newTableName, true);
  if (FIsTableOpened) RaiseQLV(10789, msg::SDiskTableInUse, {FTableName});
  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  // From the load on every way out closes the table, and a failure leaves
  // the old name.
  bool loaded = false;
  bool renamed = false;
  bool referencesRenamed = false;
  TOnFailure restore([&] {
    if (renamed) {
      SetTableName(newTableName);
    } else {
      SetTableName(oldName);
    }
    if (!loaded) return;
    if (referencesRenamed && !renamed) {
      // The other tables' keys point at the old name again.
      try {
        RenameReferencesInOtherTables(cursor, newTableName, oldName);
      } catch (...) {
        // The rename's error is the one to report.
      }
    }
    try {
      InternalCloseTable(sessionID);
    } catch (...) {
      // The rename's error is the one to report.
    }
  });
  {
    TQLVTableListLock listLock(*LDiskDatabaseData, false, 10790);
    TableList().Load();
    // A view of that name would be shadowed just the same.
    if (TableList().FindTableItemIndex(newNameCRC, newTableName, true) >= 0) {
      RaiseQLV(11490, msg::SDiskTableRenameExists, {oldName, newTableName});
    }
    if (!LDiskDatabaseData->GetTableItemIfExists(FTableNameCRC, oldName, FTableItem)) {
      RaiseQLV(10791, msg::SDiskTableDoesNotExist, {oldName, DatabaseFileName()});
    }
    InternalOpenTable(sessionID);
    loaded = true;
    listLock.Release(10794);
  }
  TQLVAdvancedTableData::RenameTable(cursor, newTableName);
  referencesRenamed = true;
  {
    TQLVTableListLock listLock(*LDiskDatabaseData, true, 12169);
    TQLVTableListFile& list = TableList();
    {
      TOnFailure revert([&] {
        RevertDefinitionChange();
        list.MarkNotLoaded();
      });
      list.Load();
      SetTableName(oldName);
      list.RenameTable(oldName, newTableName);
      SaveMetaData(sessionID);
      ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstTableMetaData, FTableState.TableMetaDataState);
      list.Save();
      SaveTableState();
      renamed = true;
    }
    SetTableName(newTableName);
    listLock.Release(12170);
  }
  InternalCloseTable(sessionID);
  frame.End();
}

void TQLVDiskTableData::RenameField(TQLVCursor* cursor, std::u16string_view fieldName,
                                    std::u16string_view newFieldName) {
  TQLVThreadSyncGuard mainLock(FThreadSync, true);
  CheckOpenExclusive(10804);
  if (CursorInTransaction(cursor)) RaiseQLV(10837, msg::SDiskTableInTransaction);
  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  TOnFailure revert([this] { RevertDefinitionChange(); });
  TQLVAdvancedTableData::RenameField(cursor, fieldName, newFieldName);
  StoreDefinitionChange(CursorSessionID(cursor), false);
  frame.End();
}

void TQLVDiskTableData::ChangeIndexes(TQLVCursor* cursor, int32_t notExclusiveCode, int32_t inTransactionCode,
                                      const std::function<void()>& change) {
  TQLVThreadSyncGuard mainLock(FThreadSync, true);
  if (cursor == nullptr || !cursor->Exclusive()) {
    RaiseQLV(notExclusiveCode, msg::SDiskTableNotExclusive, {FTableName});
  }
  if (inTransactionCode != 0 && FTransactionSessionID != -1) RaiseQLV(inTransactionCode, msg::SDiskTableInTransaction);
  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  TOnFailure revert([this] { RevertDefinitionChange(); });
  {
    TQLVThreadSyncGuard cursorListLock(FCursorListThreadSync, true);
    change();
  }
  StoreDefinitionChange(CursorSessionID(cursor), true);
  frame.End();
}

void TQLVDiskTableData::AddIndex(TQLVIndexDef* indexDef, TQLVCursor* cursor) {
  ChangeIndexes(cursor, 10609, 10834, [&] { TQLVAdvancedTableData::AddIndex(indexDef, cursor); });
}

void TQLVDiskTableData::DeleteIndex(int32_t indexID, TQLVCursor* cursor) {
  ChangeIndexes(cursor, 10610, 10835, [&] { TQLVAdvancedTableData::DeleteIndex(indexID, cursor); });
}

void TQLVDiskTableData::DeleteAllIndexes(TQLVCursor* cursor) {
  ChangeIndexes(cursor, 10611, 0, [&] { TQLVAdvancedTableData::DeleteAllIndexes(cursor); });
}

// The constraint changes below store themselves (StoreConstraintDefs) while
// the other tables they reach are still open, so a failed store can still
// put those back. Each is one frame with the other tables' writes: one
// reached from another table's change nests in that change's frame.
void TQLVDiskTableData::DeleteConstraint(TQLVCursor* cursor, std::u16string_view name, bool cascade,
                                         bool fkPartialDelete) {
  TQLVThreadSyncGuard mainLock(FThreadSync, true);
  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  {
    TOnFailure revert([this] { RevertDefinitionChange(); });
    TQLVAdvancedTableData::DeleteConstraint(cursor, name, cascade, fkPartialDelete);
  }
  frame.End();
}

void TQLVDiskTableData::AddForeignKey(TQLVCursor* cursor, TQLVConstraintDefForeignKey* constraintDef) {
  TQLVThreadSyncGuard mainLock(FThreadSync, true);
  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  {
    TOnFailure revert([this] { RevertDefinitionChange(); });
    TQLVAdvancedTableData::AddForeignKey(cursor, constraintDef);
  }
  frame.End();
}

TQLVConstraintDefForeignKeyAction* TQLVDiskTableData::AddForeignKeyAction(TQLVCursor* cursor,
                                                                         TQLVConstraintDefForeignKey* constraintDef,
                                                                         std::u16string_view referencingTableName,
                                                                         int32_t objectID) {
  CheckOpenExclusive(11874);
  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  TQLVConstraintDefForeignKeyAction* action = nullptr;
  {
    TOnFailure revert([this] { RevertDefinitionChange(); });
    action = TQLVAdvancedTableData::AddForeignKeyAction(cursor, constraintDef, referencingTableName, objectID);
    StoreConstraintDefs(cursor);
  }
  frame.End();
  return action;
}

void TQLVDiskTableData::RenameReferenceTableName(TQLVCursor* cursor, std::u16string_view oldName,
                                                 std::u16string_view newName) {
  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  {
    TOnFailure revert([this] { RevertDefinitionChange(); });
    TQLVAdvancedTableData::RenameReferenceTableName(cursor, oldName, newName);
  }
  frame.End();
}

void TQLVDiskTableData::RestoreConstraintDefs(TQLVCursor* cursor, const TQLVConstraintDefs& defs) {
  TQLVThreadSyncGuard mainLock(FThreadSync, true);
  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  {
    TOnFailure revert([this] { RevertDefinitionChange(); });
    TQLVAdvancedTableData::RestoreConstraintDefs(cursor, defs);
  }
  frame.End();
}

void TQLVDiskTableData::StoreConstraintDefs(TQLVCursor* cursor) {
  // A parent stores the actions of a new child's keys from the child's
  // change: in its frame, or in a frame of its own.
  TDefinitionFrame frame(LPageManager, [this] { UndoDefinitionWrites(); });
  // With the most-updated data: a primary-key drop takes its index along.
  StoreDefinitionChange(CursorSessionID(cursor), true);
  frame.End();
}

void TQLVDiskTableData::LoadTableFromStream(TQLVCursor* /*cursor*/, TStream& /*stream*/) {
  RaiseQLV(11668, msg::SOperationNotSupported);
}

void TQLVDiskTableData::SaveTableToStream(TStream& /*stream*/, TQLVCompressionAlgorithm /*compressionAlgorithm*/,
                                          uint8_t /*compressionMode*/, int32_t /*blockSize*/,
                                          bool /*skipCheckIsTableOpened*/) {
  RaiseQLV(11669, msg::SOperationNotSupported);
}

// ---- Record addresses and numbers ----

int64_t TQLVDiskTableData::GetBitmapRecNoByRecordID(const TQLVRecordID& recordID) {
  if (DiskRecordManager() == nullptr) RaiseQLV(50293, msg::SNilPointer);
  return DiskRecordManager()->GetBitmapRecNoByRecordID(recordID);
}

TQLVRecordID TQLVDiskTableData::GetRecordIDByBitmapRecNo(int64_t recordNo) {
  if (DiskRecordManager() == nullptr) RaiseQLV(50293, msg::SNilPointer);
  return DiskRecordManager()->GetRecordIDByBitmapRecNo(recordNo);
}

int32_t TQLVDiskTableData::CompareRecordID(const TQLVRecordID& recordID1, const TQLVRecordID& recordID2) {
  return TQLVDiskRecordManager::CompareRecordID(recordID1, recordID2);
}

void TQLVDiskTableData::InternalSetRecNo(TQLVCursor* cursor, int64_t recNo) {
  if (DiskRecordManager() == nullptr) RaiseQLV(10566, msg::SNilPointer);
  const TQLVRecordID recordID = DiskRecordManager()->GetRecordIDByRecNo(recNo, CursorSessionID(cursor));
  if (recordID.PageNo == -1) RaiseQLV(10580, msg::SDiskTableCannotSetRecNo, {recNo, FTableName});
  cursor->SetCurrentRecordID(recordID);
}

int64_t TQLVDiskTableData::InternalGetRecNo(TQLVCursor* cursor) {
  if (DiskRecordManager() == nullptr) RaiseQLV(10567, msg::SNilPointer);
  return DiskRecordManager()->GetRecNoByRecordID(cursor->CurrentRecordID(), CursorSessionID(cursor));
}

// ---- BLOB values ----

namespace {

// Runs the post `store` and gives the record buffer the values it stored.
template <typename Store>
bool StoreWithBLOBValues(TQLVDiskRecordManager* manager, TQLVCursor* cursor, Store store) {
  const int32_t sessionID = CursorSessionID(cursor);
  uint8_t* buffer = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  if (manager == nullptr) return store();
  manager->DropBLOBValues(sessionID);
  bool stored = false;
  try {
    stored = store();
  } catch (...) {
    manager->DropBLOBValues(sessionID);
    throw;
  }
  if (stored) {
    manager->HandOverBLOBValues(sessionID, buffer);
  } else {
    manager->DropBLOBValues(sessionID);
  }
  return stored;
}

}  // namespace

bool TQLVDiskTableData::InsertRecord(TQLVCursor* cursor) {
  return StoreWithBLOBValues(DiskRecordManager(), cursor, [&] { return TQLVAdvancedTableData::InsertRecord(cursor); });
}

bool TQLVDiskTableData::UpdateRecord(TQLVCursor* cursor) {
  return StoreWithBLOBValues(DiskRecordManager(), cursor, [&] { return TQLVAdvancedTableData::UpdateRecord(cursor); });
}

const TQLVFieldDef* TQLVDiskTableData::StoredBLOBField(const uint8_t* recordBuffer, int32_t fieldNo) const {
  const TQLVFieldDefs* fields = TableFieldDefs();
  const TQLVFieldDef* field =
      fields != nullptr && fieldNo >= 0 && fieldNo < fields->Count() ? fields->GetDef(fieldNo) : nullptr;
  if (recordBuffer == nullptr || field == nullptr || !IsBLOBBaseFieldType(field->FBaseFieldType) ||
      IsRecordFieldNull(recordBuffer, fieldNo) || IsBLOBModified(recordBuffer, *field))
    return nullptr;
  return field;
}

TQLVDataItemHeader TQLVDiskTableData::ReadStoredBLOBItem(TQLVCursor& cursor, const uint8_t* recordBuffer,
                                                         const TQLVFieldDef& field, std::vector<uint8_t>& data) {
  return ReadStoredBLOBItem(cursor, recordBuffer, field, data, &TQLVDiskRecordManager::CopyItemInto, &data);
}

TQLVDataItemHeader TQLVDiskTableData::ReadStoredBLOBItem(TQLVCursor& cursor, const uint8_t* recordBuffer,
                                                         const TQLVFieldDef& field, std::vector<uint8_t>& data,
                                                         TQLVDiskRecordManager::TItemTaker take, void* context) {
  if (field.FBLOBBlockSize == 0) RaiseQLV(10628, msg::SStreamBlockSizeZero);
  struct TRead {
    TQLVDiskTableData& Table;
    TQLVCursor& Cursor;
    const uint8_t* RecordBuffer;
    const TQLVFieldDef& Field;
    std::vector<uint8_t>& Data;
    TQLVDiskRecordManager::TItemTaker Take;
    void* Context;
    TQLVDataItemHeader Header;
  } read{*this, cursor, recordBuffer, field, data, take, context, {}};
  // Locked as a record read is: under a statement's lock on the table, the
  // session's S stands and no second one is taken and given back per value.
  // The body holds one pointer, which a function object keeps in place.
  RunUnderReadLock(cursor.Session(), 10629, [r = &read] {
    {
      TQLVThreadSyncGuard mainLock(r->Table.FThreadSync, true);
      if (r->Table.DiskRecordManager() == nullptr) RaiseQLV(10631, msg::SNilPointer);
      const TQLVRecordID address = DecodeRecordID(r->RecordBuffer + r->Field.FMemoryOffset);
      // The item is bounded by its page or, as a chain, by the file: asking
      // the file for its size here would lock and read its header per value.
      r->Header = r->Table.DiskRecordManager()->ReadDataItem(CursorSessionID(&r->Cursor), address, r->Data, false,
                                                             std::numeric_limits<int64_t>::max(), r->Take,
                                                             r->Context);
    }
    const TQLVDataItemHeader& header = r->Header;
    if (header.NumBlocks < 0 || header.UncompressedSize < 0) {
      RaiseQLV(50297, msg::SDiskTableBLOBItemInvalid,
               {r->Table.FTableName, r->Field.Name(), header.NumBlocks, header.UncompressedSize, header.DataSize});
    }
  });
  return read.Header;
}

TStream* TQLVDiskTableData::InternalCreateBlobStream(TQLVCursor* cursor, bool toInsert, int32_t fieldNo,
                                                     TQLVBLOBOpenMode openMode) {
  const uint8_t* buffer = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  const TQLVFieldDef* field = openMode == bomWrite ? nullptr : StoredBLOBField(buffer, fieldNo);
  if (field == nullptr) return TQLVAdvancedTableData::InternalCreateBlobStream(cursor, toInsert, fieldNo, openMode);
  auto storage = std::make_unique<TQLVTemporaryStream>();
  std::vector<uint8_t> data;
  const TQLVDataItemHeader header = ReadStoredBLOBItem(*cursor, buffer, *field, data);
  int64_t written = 0;
  while (written < static_cast<int64_t>(data.size())) {
    const int32_t part = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(data.size()) - written, 1 << 30));
    WriteStreamBuffer(data.data() + written, part, *storage, 50298);
    written += part;
  }
  storage->SetPosition(0);
  TQLVBLOBDescriptor descriptor;
  descriptor.BlockSize = field->FBLOBBlockSize;
  descriptor.NumBlocks = header.NumBlocks;
  descriptor.UncompressedSize = header.UncompressedSize;
  descriptor.StartPosition = 0;
  descriptor.CompressionAlgorithm = field->FBLOBCompressionAlgorithm;
  descriptor.CompressionMode = field->FBLOBCompressionMode;
  auto blob = std::make_unique<TQLVCompressedBLOBStream>(*storage, descriptor, false, false);
  return new TQLVLocalBLOBStream(std::move(storage), std::move(blob), cursor, openMode, fieldNo);
}

bool TQLVDiskTableData::ReadStoredBLOB(TQLVCursor* cursor, int32_t fieldNo, TQLVValueBuffer& data, int32_t& size,
                                       int32_t zeros) {
  const uint8_t* buffer = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  const TQLVFieldDef* field = StoredBLOBField(buffer, fieldNo);
  if (field == nullptr || field->FBLOBCompressionAlgorithm != acaNone) return false;
  // The value goes from the item's page straight into `data`; only an item
  // of its own chain is gathered first, and wiped after.
  struct TValue {
    TQLVValueBuffer& Data;
    int32_t& Size;
    const int32_t Zeros;
    bool Whole = false;
  } value{data, size, zeros};
  std::vector<uint8_t> chain;
  ReadStoredBLOBItem(
      *cursor, buffer, *field, chain,
      [](void* context, const TQLVDataItemHeader& header, std::span<const uint8_t> bytes) {
        auto& v = *static_cast<TValue*>(context);
        // An uncompressed value is the item's first bytes; one the item
        // cannot hold is left to the stream to refuse.
        v.Whole = header.NumBlocks >= 0 && header.UncompressedSize >= 0 &&
                  header.UncompressedSize <= static_cast<int64_t>(bytes.size()) &&
                  header.UncompressedSize <= std::numeric_limits<int32_t>::max() - v.Zeros;
        if (!v.Whole) return;
        v.Size = static_cast<int32_t>(header.UncompressedSize);
        v.Data.AllocateZeroed(v.Size + v.Zeros);
        if (v.Size > 0) std::memcpy(v.Data.Data(), bytes.data(), static_cast<size_t>(v.Size));
      },
      &value);
  ZeroFillIfEncrypted(chain);
  return value.Whole;
}

void TQLVDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) {
  if (!FBLOBFieldsPresent || recordBuffer == nullptr) return;
  const TQLVFieldDefs* fields = TableFieldDefs();
  if (fields == nullptr || fieldNo < 0 || fieldNo >= fields->Count() ||
      !IsBLOBBaseFieldType(fields->GetDef(fieldNo)->FBaseFieldType)) {
    // The base names the refusal.
    TQLVAdvancedTableData::ClearBLOBFieldInRecordBuffer(recordBuffer, fieldNo);
    return;
  }
  if (IsRecordFieldNull(recordBuffer, fieldNo)) return;
  // A stored value stays: its item goes with the record's delete or update.
  if (IsBLOBModified(recordBuffer, *fields->GetDef(fieldNo))) {
    TQLVAdvancedTableData::ClearBLOBFieldInRecordBuffer(recordBuffer, fieldNo);
  }
  SetRecordNullBit(recordBuffer, fieldNo, true);
}

}  // namespace qlv
