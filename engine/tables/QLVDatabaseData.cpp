/*
 * Holds the table objects and sessions of one database behind a single lock, and keeps a
 * process-wide registry through which an open database is found again by its file or its name. A
 * cursor's table object is looked up or made under the write lock and claimed in the same hold;
 * releasing the claim later may free the object, again under that lock. Stored function calls are
 * handed on to a catalog, which has to be set beforehand. Many of the remaining operations are
 * neutral defaults. The registry has a lock of its own, separate from the one each database object
 * uses.
 */
#include "engine/tables/QLVDatabaseData.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/contracts/QLVStoredFunctionCatalog.h"
#include "engine/schema/QLVViewDef.h"
#include "engine/storage/QLVPageManager.h"
#include "engine/tables/QLVDatabaseDataMessages.h"
#include "engine/tables/QLVTableData.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The registry's lock for one scope.
class TQLVRegistryGuard {
 public:
  // The list reference comes out of LockList itself, so the entries cannot be reached through the
  // guard before the lock is held.
  explicit TQLVRegistryGuard(TQLVDatabaseDataList& list) : FList(list), FItems(list.LockList()) {}
  ~TQLVRegistryGuard() { FList.UnlockList(); }
  TQLVRegistryGuard(const TQLVRegistryGuard&) = delete;
  TQLVRegistryGuard& operator=(const TQLVRegistryGuard&) = delete;
  // This is the registry's own vector and not a copy: a reference to it must not be used once the
  // guard has gone.
  std::vector<TQLVDatabaseData*>& Items() { return FItems; }

 private:
  TQLVDatabaseDataList& FList;
  std::vector<TQLVDatabaseData*>& FItems;
};

// A name as the look-ups confirm it once its key has matched.
struct TQLVNameKey {
  // Both forms of the sought name are made once, so a search over many entries pays for them a
  // single time.
  explicit TQLVNameKey(std::u16string_view name) : CRC(WideNameCRC(name, true)), Upper(WideUpperCase(name)) {}
  // The CRC must have been made with the same `true` flag as the key's, or equal names would not
  // match. It is compared first, so the candidate is upper-cased only when the numbers agree; the
  // second comparison is still needed because different names can share a CRC.
  bool Matches(uint32_t crc, std::u16string_view name) const { return crc == CRC && WideUpperCase(name) == Upper; }
  uint32_t CRC;
  std::u16string Upper;
};

// The Unicode name wins whenever it is not empty; the ANSI name is only the fallback.
std::string NativePathOf(std::string_view databaseName, std::u16string_view databaseNameUnicode) {
  return databaseNameUnicode.empty() ? PathFromAnsi(databaseName) : PathFromWide(databaseNameUnicode);
}

}  // namespace

// ---- Construction ----

TQLVDatabaseData::TQLVDatabaseData()
    : FThreadSync(this, "TQLVDatabaseData"), FObjectIdSequence(std::make_unique<TQLVSequenceDef>()) {}

TQLVDatabaseData::~TQLVDatabaseData() {
  try {
    FreeAllTableData();
  } catch (...) {
    // Only the lock can fail here, and nobody may hold it while the
    // object goes away; the table objects are lost with it.
  }
  // The list lock was given back by FreeAllTableData, so the registry lock is not taken inside it
  // here. From this call on FindDatabaseData no longer returns the object; for one that was never
  // registered the call does nothing.
  DatabaseDataList().Remove(this);
  FStoredFunctionsManager.reset();
  // Last of the three, so that table objects and catalog are destroyed while the page manager
  // still exists.
  FPageManager.reset();
}

// Whether there is a file path depends on the kind, so the names already held are run through
// SetDatabaseNames again. An object turned from in-memory to disk gets its path made from them;
// one turned from disk to in-memory loses its path.
void TQLVDatabaseData::SetKind(bool inMemory, bool temporary) {
  FInMemory = inMemory;
  FTemporary = temporary;
  SetDatabaseNames(FDatabaseName, FDatabaseNameUnicode);
}

void TQLVDatabaseData::SetDatabaseNames(std::string_view databaseName, std::u16string_view databaseNameUnicode) {
  const bool disk = !FInMemory && !FTemporary;
  // The open of a file names it again as its object was named when made:
  // the path made then stands (it asks the file system five questions).
  if (disk && !FDatabaseFilePath.empty() && databaseName == FDatabaseName &&
      databaseNameUnicode == FDatabaseNameUnicode)
    return;
  FDatabaseName.assign(databaseName);
  FDatabaseNameUnicode.assign(databaseNameUnicode);
  // Emptied before the new path is made: should making it raise, the empty path keeps the next
  // call with the same names from returning early with the path of the former name. For in-memory
  // and temporary databases it stays empty.
  FDatabaseFilePath.clear();
  if (disk) FDatabaseFilePath = CanonicalFilePath(NativePathOf(FDatabaseName, FDatabaseNameUnicode));
}

void TQLVDatabaseData::SetPageManager(std::unique_ptr<TQLVPageManager> pageManager) {
  FPageManager = std::move(pageManager);
}

void TQLVDatabaseData::SetStoredFunctionsManager(std::unique_ptr<TQLVStoredFunctionCatalog> catalog) {
  FStoredFunctionsManager = std::move(catalog);
}

// ---- Virtual operations: base behaviour ----

void TQLVDatabaseData::InternalGetTablesList(TQLVBaseSession* /*session*/, TQLVWideStringList& list) {
  // Takes no lock itself; GetTablesList holds it around the call. Only tables that have an object
  // in the list are named.
  for (TQLVTableData* tableData : FTableDataList) {
    if (tableData) list.Add(tableData->TableName());
  }
}

void TQLVDatabaseData::ConnectSession(TQLVBaseSession& session) { AddSession(&session); }

void TQLVDatabaseData::DisconnectSession(TQLVBaseSession& session) { RemoveSession(&session); }

// With this base behaviour the object stays after its last session has left.
void TQLVDatabaseData::FreeIfNoSessionsConnected() {}

void TQLVDatabaseData::GetTablesList(TQLVBaseSession* session, TQLVWideStringList& list) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  InternalGetTablesList(session, list);
}

// The entries are copied under the read lock and sorted after it is released, so sorting does not
// hold up a writer.
TQLVTableInfoArray TQLVDatabaseData::GetTablesInfo(bool sortByTableName) {
  TQLVTableInfoArray info;
  {
    TQLVThreadSyncGuard guard(FThreadSync, false);
    info.reserve(FTableDataList.size());
    for (TQLVTableData* tableData : FTableDataList) {
      if (!tableData) continue;
      TQLVTableInfo& item = info.emplace_back();
      item.TableName = tableData->TableName();
      item.Comment = tableData->Comment();
      item.TableState = tableData->TableStateRecord();
      item.CreationDate = tableData->CreationDate();
    }
  }
  // The bounds are the first and last index, 0 and 2 for three tables. An empty array would give
  // -1 as the last index, hence the test.
  if (!info.empty() && sortByTableName) SortTableInfoArray(info, 0, static_cast<int32_t>(info.size()) - 1);
  return info;
}

TQLVTableState TQLVDatabaseData::GetTableState(std::u16string_view tableName) {
  // An empty name gives the same default state as a name that is not in the list.
  if (tableName.empty()) return {};
  TQLVThreadSyncGuard guard(FThreadSync, false);
  const TQLVTableData* tableData = InternalFindTableData(tableName);
  return tableData ? tableData->TableStateRecord() : TQLVTableState{};
}

bool TQLVDatabaseData::TableExists(TQLVBaseSession* /*session*/, std::u16string_view tableName) {
  if (tableName.empty()) return false;
  TQLVThreadSyncGuard guard(FThreadSync, false);
  return InternalFindTableData(tableName) != nullptr;
}

void TQLVDatabaseData::CreateDatabase(TQLVBaseSession& /*session*/) {}

// No claim is taken and the lock ends with the return. The pointer is sure to stay valid only
// while the caller holds the lock itself, as FindOrCreateTableData does, or has a claim on the
// table.
TQLVTableData* TQLVDatabaseData::FindTableData(TQLVCursor& cursor) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  return InternalFindTableData(cursor.TableName());
}

TQLVTableData* TQLVDatabaseData::FindTableDataByName(std::u16string_view tableName) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  return InternalFindTableDataByName(tableName);
}

// Takes no lock, so the caller must hold it for reading at least.
TQLVTableData* TQLVDatabaseData::InternalFindTableDataByName(std::u16string_view tableName) const {
  // Names are unique whatever their case, so a name spelt exactly alike is
  // the one; only another spelling pays for the upper-cased comparison.
  if (!tableName.empty()) {
    for (TQLVTableData* tableData : FTableDataList) {
      if (tableData != nullptr && tableData->TableName() == tableName) return tableData;
    }
  }
  return InternalFindTableData(tableName);
}

TQLVTableData* TQLVDatabaseData::FindOrCreateTableData(TQLVCursor& cursor) {
  // One writer from the look-up to the new entry: two cursors opening one
  // table at once must meet on one table object.
  TQLVThreadSyncGuard guard(FThreadSync, true);
  // FindTableData asks for the read lock while this thread holds the write lock, so the code
  // relies on the lock letting its own writer in again.
  if (TQLVTableData* tableData = FindTableData(cursor)) return tableData;
  return CreateTableData(cursor);
}

// The outer hold spans both the look-up and the claim. ReleaseTableData needs the same write lock,
// so it runs either before the look-up or after the count has gone up, and cannot free the object
// in between. When no table object results, no claim exists and none has to be given back.
TQLVTableData* TQLVDatabaseData::ClaimOrCreateTableData(TQLVCursor& cursor) {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  TQLVTableData* tableData = FindOrCreateTableData(cursor);
  if (tableData != nullptr) tableData->AddClaim(1);
  return tableData;
}

// For a caller that has only a name: a table without an object is not created, and nullptr then
// means no claim was taken.
TQLVTableData* TQLVDatabaseData::ClaimTableDataByName(std::u16string_view tableName) {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  TQLVTableData* tableData = InternalFindTableDataByName(tableName);
  if (tableData != nullptr) tableData->AddClaim(1);
  return tableData;
}

// Goes straight to creation without looking for an existing object, unlike ClaimOrCreateTableData.
TQLVTableData* TQLVDatabaseData::CreateClaimedTableData(TQLVCursor& cursor) {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  TQLVTableData* tableData = CreateTableData(cursor);
  if (tableData != nullptr) tableData->AddClaim(1);
  return tableData;
}

// Lowers the count but frees nothing, even when it reaches zero; ReleaseTableData is the call that
// goes on to free.
void TQLVDatabaseData::DropTableDataClaim(TQLVTableData* tableData) {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  // The pointer is compared as an address before anything is read through it, so one whose object
  // has already left the list is not followed.
  if (std::find(FTableDataList.begin(), FTableDataList.end(), tableData) == FTableDataList.end()) return;
  if (tableData->ClaimCount() > 0) tableData->AddClaim(-1);
}

// False means the object is no longer listed, and the caller must then not use the pointer. Only
// on true is there a claim to give back.
bool TQLVDatabaseData::ClaimTableData(TQLVTableData* tableData) {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  if (std::find(FTableDataList.begin(), FTableDataList.end(), tableData) == FTableDataList.end()) return false;
  tableData->AddClaim(1);
  return true;
}

void TQLVDatabaseData::FlushFileBuffers() {}

// Opens a change frame in the page manager, to be closed by EndDefinitionChanges or, on failure,
// AbortDefinitionChanges. Without a page manager all three do nothing. The result is false in
// either case.
bool TQLVDatabaseData::BeginDefinitionChanges() {
  if (TQLVPageManager* store = PageManager()) store->BeginChangeFrame();
  return false;
}

void TQLVDatabaseData::EndDefinitionChanges() {
  if (TQLVPageManager* store = PageManager()) store->EndChangeFrame();
}

void TQLVDatabaseData::AbortDefinitionChanges() noexcept {
  if (TQLVPageManager* store = PageManager()) store->AbortChangeFrame();
}

double TQLVDatabaseData::GetFormatVersion(TQLVBaseSession& /*session*/) { return 0; }

int32_t TQLVDatabaseData::GetTotalPageCount(TQLVBaseSession& /*session*/) { return 0; }

int32_t TQLVDatabaseData::GetFreePageCount(TQLVBaseSession& /*session*/) { return 0; }

bool TQLVDatabaseData::IsDatabaseEncrypted(TQLVBaseSession& /*session*/) { return false; }

// True although IsDatabaseEncrypted answers false here, so this answer alone does not tell that a
// database is encrypted.
bool TQLVDatabaseData::IsDatabaseEncryptedByPassword(TQLVBaseSession& /*session*/) { return true; }

bool TQLVDatabaseData::IsCryptoParamsValid(TQLVBaseSession& /*session*/) { return true; }

void TQLVDatabaseData::MakeExeDatabase(TQLVBaseSession& /*session*/, std::u16string_view /*exeFileName*/,
                                       std::u16string_view /*exeDatabaseFileName*/) {}

void TQLVDatabaseData::RemoveDatabaseFromExe(TQLVBaseSession& /*session*/) {}

bool TQLVDatabaseData::IsQuendalDatabaseFile(TQLVBaseSession& /*session*/) { return false; }

std::u16string TQLVDatabaseData::GetTableComment(std::u16string_view /*tableName*/) { return {}; }

void TQLVDatabaseData::SetTableComment(std::u16string_view /*tableName*/, std::u16string_view /*comment*/) {}

void TQLVDatabaseData::CreateView(TQLVBaseSession& /*session*/, std::u16string_view /*viewName*/,
                                  std::unique_ptr<TQLVViewDef> /*viewDef*/) {
  // Creating or dropping a view raises, each with its own code, while FindView just returns
  // nullptr: a look-up on such a database finds no view instead of failing. The definition passed
  // in is destroyed as the exception leaves.
  RaiseQLV(12562, msg::SOperationNotSupported);
}

void TQLVDatabaseData::DropView(TQLVBaseSession& /*session*/, std::u16string_view /*viewName*/, bool /*bCascade*/) {
  RaiseQLV(12563, msg::SOperationNotSupported);
}

std::unique_ptr<TQLVViewDef> TQLVDatabaseData::FindView(TQLVBaseSession& /*session*/,
                                                        std::u16string_view /*viewName*/) {
  return nullptr;
}

// ---- Sessions and table objects ----

void TQLVDatabaseData::AddSession(TQLVBaseSession* session) {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  // A session counted twice would keep a disk database open after it left.
  if (std::find(FSessionList.begin(), FSessionList.end(), session) == FSessionList.end())
    FSessionList.push_back(session);
}

// A session that is not in the list is ignored, so disconnecting twice does no harm.
void TQLVDatabaseData::RemoveSession(TQLVBaseSession* session) {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  auto it = std::find(FSessionList.begin(), FSessionList.end(), session);
  if (it != FSessionList.end()) FSessionList.erase(it);
}

void TQLVDatabaseData::AddTableData(TQLVTableData* tableData) {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  // There is no test for an object already listed, so each must be added once: RemoveTableData
  // takes out a single entry.
  FTableDataList.push_back(tableData);
  // Raised after the list has changed and while the lock is still held; RemoveTableData does the
  // same.
  FTableListGeneration.fetch_add(1, std::memory_order_acq_rel);
}

bool TQLVDatabaseData::HasTableData(const TQLVTableData* tableData) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  return std::find(FTableDataList.begin(), FTableDataList.end(), tableData) != FTableDataList.end();
}

void TQLVDatabaseData::ReleaseTableData(TQLVTableData* tableData, bool claimed) {
  // The decision to free and the removal from the list happen under the
  // lock a finder takes to claim: no finder can get the object in between.
  TQLVThreadSyncGuard guard(FThreadSync, true);
  if (std::find(FTableDataList.begin(), FTableDataList.end(), tableData) == FTableDataList.end()) return;
  // `claimed` says whether the caller gives back a claim of its own. With two claims held, the
  // first release brings the count to 1 and returns below; the second brings it to 0 and goes on
  // to the free.
  if (claimed && tableData->ClaimCount() > 0) tableData->AddClaim(-1);
  if (tableData->ClaimCount() > 0) return;
  // The table object decides the rest itself. It may be gone after this call, so nothing may touch
  // `tableData` from here on.
  tableData->FreeIfNoSessionsConnected();
}

// With `takeLock` false the caller must already hold the lock for writing. As the method is
// noexcept, an exception from the lock would end the program, which is why the wait catches it and
// tries again.
void TQLVDatabaseData::RemoveTableData(TQLVTableData* tableData, bool takeLock) noexcept {
  if (takeLock) {
    // A table object that goes away must leave the list, or the list would
    // hand out a freed object: wait past the lock's time-out.
    for (;;) {
      try {
        FThreadSync.WaitAndLockForWrite();
        break;
      } catch (...) {}
    }
  }
  auto it = std::find(FTableDataList.begin(), FTableDataList.end(), tableData);
  if (it != FTableDataList.end()) FTableDataList.erase(it);
  FTableListGeneration.fetch_add(1, std::memory_order_acq_rel);
  if (takeLock) FThreadSync.Unlock();
}

int32_t TQLVDatabaseData::SessionsCount() {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  return static_cast<int32_t>(FSessionList.size());
}

int32_t TQLVDatabaseData::TableDataCount() {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  return static_cast<int32_t>(FTableDataList.size());
}

// Takes no lock; the caller must hold it. Each table's stored CRC is tried first, so names are
// upper-cased only for a likely match.
TQLVTableData* TQLVDatabaseData::InternalFindTableData(std::u16string_view tableName) const {
  const TQLVNameKey key(tableName);
  for (TQLVTableData* tableData : FTableDataList) {
    if (tableData && key.Matches(tableData->TableNameCRC(), tableData->TableName())) return tableData;
  }
  return nullptr;
}

// Gives the lowest free number from 1 up: with 1, 2 and 4 in use it returns 3, with no sessions 1.
// The number is not reserved; it counts as used once a session carrying it is in the list.
int32_t TQLVDatabaseData::GetNewSessionID() {
  std::set<int32_t> used;
  {
    TQLVThreadSyncGuard guard(FThreadSync, false);
    for (const TQLVBaseSession* session : FSessionList) {
      if (session) used.insert(session->SessionID());
    }
  }
  int32_t id = 1;
  while (used.count(id) != 0) ++id;
  return id;
}

// Claims are not looked at: every listed object is deleted whatever its count, so this is for the
// end of the database object or a time when nobody uses its tables.
void TQLVDatabaseData::FreeAllTableData() {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  // The front is read anew each round instead of walking with an iterator, since deleting a table
  // may itself change the list.
  while (!FTableDataList.empty()) {
    // Out of the list first: a cursor the table closes as it goes then
    // finds nothing to claim or free again.
    TQLVTableData* tableData = FTableDataList.front();
    FTableDataList.erase(FTableDataList.begin());
    if (tableData) {
      tableData->SetDoNotLockDatabaseData(true);
      try {
        delete tableData;
      } catch (...) {
        // One table that cannot be freed cleanly must not keep the others
        // alive.
      }
    }
  }
}

// The sequence has a mutex of its own, so numbering does not wait for the lock of the table list.
int32_t TQLVDatabaseData::GetNewObjectId() {
  // Tables of one database number their definitions concurrently.
  std::lock_guard<std::mutex> guard(FObjectIdLock);
  return static_cast<int32_t>(FObjectIdSequence->GetNextVal());
}

void TQLVDatabaseData::ClearCache() {
  if (FPageManager) FPageManager->ClearCache();
}

void TQLVDatabaseData::RemoveAllLocks(int32_t sessionID) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  for (TQLVTableData* tableData : FTableDataList) {
    // dynamic_cast of a null pointer gives null, so empty entries are passed over together with
    // tables that hold no session locks.
    if (auto* holder = dynamic_cast<TQLVSessionLocksHolder*>(tableData)) holder->RemoveAllSessionLocks(sessionID);
  }
}

// ---- Stored functions ----

void TQLVDatabaseData::RaiseNoCatalog(int32_t code) const {
  RaiseQLV(code, msg::SStoredFunctionManagerNotCreated,
           {ClassName(), FDatabaseName, FDatabaseNameUnicode, FInMemory ? "True" : "False"});
}

// Each forwarding method passes a code of its own, so the error tells which operation met a
// database without a catalog: DropStoredFunction raises 12007, FindStoredFunction 12009. The check
// comes before the forwarded call, so nothing has been started when it raises.
TQLVStoredFunctionCatalog& TQLVDatabaseData::Catalog(int32_t code) const {
  if (!FStoredFunctionsManager) RaiseNoCatalog(code);
  return *FStoredFunctionsManager;
}

void TQLVDatabaseData::CreateStoredFunction(TQLVBaseSession& session, std::u16string_view sqlScript) {
  Catalog(12006).CreateStoredFunction(session, sqlScript);
}

void TQLVDatabaseData::CreateStoredFunction(TQLVStoredFunction* storedFunction, std::u16string_view sqlScript) {
  Catalog(12105).CreateStoredFunction(storedFunction, sqlScript);
}

void TQLVDatabaseData::ParseStoredFunction(TQLVBaseSession& session, TQLVLexer& lexer, TToken& token,
                                           TQLVStoredFunction*& storedFunction, std::u16string& sqlScript) {
  Catalog(12107).ParseStoredFunction(session, lexer, token, storedFunction, sqlScript);
}

void TQLVDatabaseData::DropStoredFunction(TQLVBaseSession& session, std::u16string_view functionName) {
  Catalog(12007).DropStoredFunction(session, functionName);
}

void TQLVDatabaseData::AlterStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                                           std::u16string_view newSQLScript) {
  Catalog(12208).AlterStoredFunction(session, functionName, newSQLScript);
}

void TQLVDatabaseData::AlterStoredFunctionRename(TQLVBaseSession& session, std::u16string_view functionName,
                                                 std::u16string_view newFunctionName) {
  Catalog(12224).AlterStoredFunctionRename(session, functionName, newFunctionName);
}

bool TQLVDatabaseData::ExecuteStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                                             TQLVVariant* resultValue, TQLVSQLParams* params) {
  return Catalog(12008).ExecuteStoredFunction(session, functionName, resultValue, params);
}

std::u16string TQLVDatabaseData::FindStoredFunction(std::u16string_view functionName) {
  return Catalog(12009).FindStoredFunction(functionName);
}

TQLVStoredFunction* TQLVDatabaseData::GetStoredFunctionByName(std::u16string_view functionName,
                                                              TQLVBaseSession& session) {
  return Catalog(12476).GetStoredFunctionByName(functionName, session);
}

uint64_t TQLVDatabaseData::StoredFunctionGeneration() {
  // Does not raise without a catalog, unlike the calls through Catalog; 0 is the answer then.
  return FStoredFunctionsManager ? FStoredFunctionsManager->Generation() : 0;
}

TQLVStoredFunction* TQLVDatabaseData::ParseStoredFunctionParams(TQLVBaseSession& session, TQLVLexer& lexer,
                                                                TQLVStoredFunction* parentFunction, TToken& token,
                                                                TQLVExpressions*& params) {
  // Without a catalog this is no error: the lexer, `token` and `params` are left as they were, and
  // the caller can go on parsing from the same place.
  if (!FStoredFunctionsManager) return nullptr;
  return FStoredFunctionsManager->ParseStoredFunctionParams(session, lexer, parentFunction, token, params);
}

void TQLVDatabaseData::GetStoredFunctions(std::vector<std::string>* functionNames,
                                          std::vector<std::string>* functionSQLScripts, bool sortNamesByAlphabet) {
  Catalog(12010).GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TQLVDatabaseData::GetStoredFunctions(TQLVWideStringList* functionNames, TQLVWideStringList* functionSQLScripts,
                                          bool sortNamesByAlphabet) {
  Catalog(12011).GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TQLVDatabaseData::ExportStoredFunctionsToSQL(std::u16string& sql) {
  Catalog(12138).ExportStoredFunctionsToSQL(sql);
}

void TQLVTableDataClaim::Release() noexcept {
  // Emptied before the call, so a second Release or Drop finds nullptr and the claim is given back
  // once at most, even if the first attempt failed.
  TQLVTableData* tableData = std::exchange(FTableData, nullptr);
  if (tableData == nullptr || FDatabaseData == nullptr) return;
  try {
    FDatabaseData->ReleaseTableData(tableData, true);
  } catch (...) {
    // Only a lock that timed out: the object then stays listed and goes
    // with its database object.
  }
}

// Gives the claim back without asking for the object to be freed: unlike after Release, a table
// left without claims stays in the list.
void TQLVTableDataClaim::Drop() noexcept {
  TQLVTableData* tableData = std::exchange(FTableData, nullptr);
  if (tableData == nullptr || FDatabaseData == nullptr) return;
  try {
    FDatabaseData->DropTableDataClaim(tableData);
  } catch (...) {
    // As in Release.
  }
}

// ---- The registry ----

void TQLVDatabaseDataList::Add(TQLVDatabaseData* databaseData) {
  QLVCriticalSectionGuard guard(FLock);
  // Adding an object again changes nothing, so the single erase in Remove is enough to take it
  // out.
  if (std::find(FList.begin(), FList.end(), databaseData) == FList.end()) FList.push_back(databaseData);
}

void TQLVDatabaseDataList::Remove(TQLVDatabaseData* databaseData) {
  QLVCriticalSectionGuard guard(FLock);
  auto it = std::find(FList.begin(), FList.end(), databaseData);
  if (it != FList.end()) FList.erase(it);
}

int32_t TQLVDatabaseDataList::Count() {
  QLVCriticalSectionGuard guard(FLock);
  return static_cast<int32_t>(FList.size());
}

// Returns with the lock still held. Every call needs its UnlockList on every way out, exceptions
// included, which TQLVRegistryGuard sees to.
std::vector<TQLVDatabaseData*>& TQLVDatabaseDataList::LockList() {
  FLock.Enter();
  return FList;
}

void TQLVDatabaseDataList::UnlockList() { FLock.Leave(); }

TQLVDatabaseDataList& DatabaseDataList() {
  // Never destroyed: database objects that outlive static destruction
  // still leave it as they go.
  static TQLVDatabaseDataList* const list = new TQLVDatabaseDataList;
  return *list;
}

TQLVDatabaseData* FindDatabaseData(bool inMemory, bool temporary, std::string_view databaseName,
                                   std::u16string_view databaseNameUnicode) {
  // The two flags name one kind each, and neither means a disk database; with both set there is
  // nothing to search for.
  if (inMemory && temporary) return nullptr;
  if (!inMemory && !temporary) {
    // A disk database is its file, whatever name it was reached by. The
    // name is made canonical only when there is a disk database to compare
    // it with: a first open asks the file system nothing here.
    const std::string native = NativePathOf(databaseName, databaseNameUnicode);
    if (native.empty()) return nullptr;
    std::string path;
    TQLVRegistryGuard registry(DatabaseDataList());
    // The name a database was opened by, made canonical then, names the
    // same file as it does for that database's own look: found without a
    // look at the file system (a statement's close asks for it every time).
    for (TQLVDatabaseData* databaseData : registry.Items()) {
      // Compares plain strings only. A name that is already the canonical path is found here;
      // another spelling of the same file falls through to the second loop.
      if (databaseData && !databaseData->InMemory() && !databaseData->Temporary() &&
          databaseData->DatabaseFilePath() == native)
        return databaseData;
    }
    for (TQLVDatabaseData* databaseData : registry.Items()) {
      if (!databaseData || databaseData->InMemory() || databaseData->Temporary()) continue;
      // Made at the first disk database met and kept for those after it, so several candidates do
      // not each cost a new look at the file system.
      if (path.empty()) path = CanonicalFilePath(native);
      if (IsSameFile(databaseData->DatabaseFilePath(), path)) return databaseData;
    }
    return nullptr;
  }
  // In-memory and temporary databases are matched by the ANSI name alone; `databaseNameUnicode`
  // plays no part in this branch.
  const TQLVNameKey key(AnsiToWide(databaseName));
  TQLVRegistryGuard registry(DatabaseDataList());
  for (TQLVDatabaseData* databaseData : registry.Items()) {
    // Kinds are kept apart: an in-memory database and a temporary one may bear the same name
    // without being taken for each other.
    if (!databaseData || (inMemory ? !databaseData->InMemory() : !databaseData->Temporary())) continue;
    const std::u16string name = AnsiToWide(databaseData->DatabaseName());
    // The CRC is worked out for each candidate here, whereas a table object supplies its own
    // through TableNameCRC.
    if (key.Matches(WideNameCRC(name, true), name)) return databaseData;
  }
  return nullptr;
}

}  // namespace qlv
