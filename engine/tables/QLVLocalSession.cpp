/*
 * Ties a session to a database object that sessions share through a locked registry, and passes
 * the session's work on to it. The object is looked up by name, made and registered when absent,
 * and asked to free itself when sessions let go. FDatabaseData is the link: an object counts a
 * connected session but not one merely attached by a query, so an uncounted link is checked
 * against the registry before it is used. Transactions need a connected session and live in
 * FTransaction, which a single statement may also open and end for itself. Cursors are made here
 * too, for a view by running its stored SELECT.
 */
#include "engine/tables/QLVLocalSession.h"

#include <exception>
#include <utility>
#include <vector>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/contracts/QLVSQLProcessor.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/schema/QLVViewDef.h"
#include "engine/streams/QLVFileStream.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSessionMessages.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVTransaction.h"
#include "engine/values/QLVSQLParams.h"

namespace qlv {

namespace {

// Used both to look up the temporary database and to refuse transactions on it, so it must equal
// the name that database is registered under.
constexpr std::string_view kTemporaryDatabaseName = "TEMP";

// Holds the registry's lock for a scope; the same thread may nest it.
class TRegistryLock {
 public:
  TRegistryLock() : FItems(DatabaseDataList().LockList()) {}
  ~TRegistryLock() { DatabaseDataList().UnlockList(); }
  // A copy would unlock the list a second time when destroyed.
  TRegistryLock(const TRegistryLock&) = delete;
  TRegistryLock& operator=(const TRegistryLock&) = delete;
  // Valid only while this object lives, since the list may change once the lock is gone.
  const std::vector<TQLVDatabaseData*>& Items() const { return FItems; }

 private:
  const std::vector<TQLVDatabaseData*>& FItems;
};

// A database object may free itself here; whatever it raises must not hide
// the error that led to the call.
void ReleaseQuietly(TQLVDatabaseData* databaseData) noexcept {
  try {
    databaseData->FreeIfNoSessionsConnected();
  } catch (...) {
  }
}

// Empty text counts as blank, because nothing is found and npos comes back. A space and a line
// feed give true; a space and an x find the x at 1 and give false.
bool IsBlank(std::u16string_view text) { return text.find_first_not_of(u" \t\r\n") == std::u16string_view::npos; }

}  // namespace

TQLVLocalSession::TQLVLocalSession() : FCryptoInfo(std::make_unique<TQLVCryptoInfo>()) {
  FLockParams.RetryCount = 1;
  FSessionVariables = std::make_unique<TQLVSQLParams>();
  // A plain pointer into FCryptoInfo, so replacing that object means setting this again.
  FCryptoParams = FCryptoInfo.get();
}

TQLVLocalSession::~TQLVLocalSession() {
  // Destroyed before Shutdown, while the session has not yet let go of the database object the
  // transaction was made with.
  FTransaction.reset();
  Shutdown();
}

// Empties the crypto settings but keeps the TQLVCryptoInfo object itself, so FCryptoParams still
// points at something valid afterwards.
void TQLVLocalSession::WipeSecrets() {
  if (!FCryptoInfo) return;
  TQLVCryptoInfo& info = *FCryptoInfo;
  // The overwrite has to come before clear(), which sets the length to zero and would leave the
  // fill nothing to cover.
  SecureFill(info.Password.data(), 0, info.Password.size());
  info.Password.clear();
  info.Password.shrink_to_fit();
  SecureFill(info.KeyInfo.Key.data(), 0, info.KeyInfo.Key.size());
  SecureFill(info.InitVector.data(), 0, info.InitVector.size());
  info.KeyInfo.KeySize = 0;
  info.InitVectorSize = 0;
  info.CryptoAlgorithm = 0;
  info.CryptoMode = 0;
  info.UseInitVector = false;
  info.Cache.Release();
}

// ---- Finding the database object ----

TQLVDatabaseData* TQLVLocalSession::FindSessionDatabaseData() const {
  TRegistryLock registry;
  // FTemporary wins when both flags are set. A null result means nothing is registered under the
  // name. The lock taken here ends on return, so a caller that goes on to use the object holds the
  // registry lock itself.
  if (FTemporary) return FindDatabaseData(false, true, kTemporaryDatabaseName, u"");
  if (FInMemory) return FindDatabaseData(true, false, FDatabaseName, u"");
  return FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode);
}

TQLVDatabaseData* TQLVLocalSession::FindOrCreateSessionDatabaseData() {
  // One lock spans the search and the creation; otherwise two threads could both find nothing and
  // register two objects for one database. The nested locks in the called methods are allowed on
  // the same thread.
  TRegistryLock registry;
  TQLVDatabaseData* databaseData = FindSessionDatabaseData();
  return databaseData != nullptr ? databaseData : CreateSessionDatabaseData();
}

TQLVDatabaseData* TQLVLocalSession::Attachment() const {
  if (FDatabaseData == nullptr || FSessionConnected) return FDatabaseData;
  // Attached by a query only: the object does not count this session, so
  // the last session connected to it may have freed it meanwhile.
  TRegistryLock registry;
  // Compares addresses only and does not look inside FDatabaseData, which may point at an object
  // already freed.
  for (const TQLVDatabaseData* registered : registry.Items())
    if (registered == FDatabaseData) return FDatabaseData;
  return nullptr;
}

TQLVDatabaseData& TQLVLocalSession::AttachedDatabaseData() {
  // Attaches without connecting: FSessionConnected stays false and the link outlives the call,
  // unlike in PassingQuery. Callers hold the registry lock, so the object cannot leave between
  // being found and being attached.
  if (Attachment() == nullptr) FDatabaseData = FindOrCreateSessionDatabaseData();
  return *FDatabaseData;
}

TQLVDatabaseData& TQLVLocalSession::RequireDatabaseData(int32_t code) const {
  // Only looks and never makes an object. The code comes from the caller and tells which operation
  // had no database.
  TQLVDatabaseData* databaseData = Attachment();
  if (databaseData == nullptr) RaiseQLV(code, msg::SNilPointer);
  return *databaseData;
}

template <typename Query>
auto TQLVLocalSession::PassingQuery(Query&& query) {
  // Declared first and so released last, after an object made for this query has been freed and
  // has left the registry.
  TRegistryLock registry;
  if (TQLVDatabaseData* attached = Attachment()) return query(*attached);
  std::unique_ptr<TQLVDatabaseData> created;
  TQLVDatabaseData* databaseData = FindSessionDatabaseData();
  if (databaseData == nullptr) {
    // Owns only an object made here. For one found in the registry `created` stays empty, and that
    // object lives on for its other sessions.
    created.reset(CreateSessionDatabaseData());
    databaseData = created.get();
  }
  // Declared after `created`, so the session lets go before a database
  // object made here is freed (and leaves the registry).
  struct TDetach {
    // A reference to the session's member, so the destructor clears the link itself, both on a
    // normal return and when the query raises.
    TQLVDatabaseData*& Attached;
    ~TDetach() { Attached = nullptr; }
  } detach{FDatabaseData};
  FDatabaseData = databaseData;
  return query(*databaseData);
}

// ---- Connecting ----

bool TQLVLocalSession::GetConnected() const { return FSessionConnected; }

void TQLVLocalSession::SetConnected(bool value) {
  TRegistryLock registry;
  // Drops a link whose object has left the registry, so that the steps below work on a live object
  // or on none.
  if (Attachment() == nullptr) FDatabaseData = nullptr;
  // Nothing to do when the state already matches, with one exception: disconnecting a session that
  // is attached but not connected. There value and FSessionConnected are both false, yet
  // FDatabaseData is set, so the call goes on to let the object go.
  if (value == FSessionConnected && (value || FDatabaseData == nullptr)) return;
  if (value) {
    FTransaction.reset();
    TQLVDatabaseData& databaseData = AttachedDatabaseData();
    try {
      databaseData.ConnectSession(*this);
    } catch (...) {
      // Cleared before the release, since the object may free itself there. The rethrow below
      // still raises the connection error.
      FDatabaseData = nullptr;
      ReleaseQuietly(&databaseData);
      throw;
    }
    FSessionConnected = true;
    return;
  }
  // Kept in a local because the member is cleared before the object is asked to free itself.
  TQLVDatabaseData* databaseData = FDatabaseData;
  if (!FSessionConnected) {
    // Attached by a query only: the object never counted this session.
    FDatabaseData = nullptr;
    databaseData->FreeIfNoSessionsConnected();
    return;
  }
  std::exception_ptr rollbackFailure;
  if (FTransaction) {
    // Moved out first, so the session has no transaction left even if the rollback raises.
    std::unique_ptr<TQLVTransaction> transaction = std::move(FTransaction);
    try {
      transaction->Rollback();
    } catch (...) {
      // The transaction has finished anyway; the disconnect goes on and
      // the failure is raised after it.
      rollbackFailure = std::current_exception();
    }
  }
  // The order matters: the object must stop counting this session before it is asked whether it
  // can go, and the session must have dropped its pointer by then. After FreeIfNoSessionsConnected
  // the pointer may be dangling.
  databaseData->DisconnectSession(*this);
  FSessionConnected = false;
  FDatabaseData = nullptr;
  databaseData->FreeIfNoSessionsConnected();
  if (rollbackFailure) std::rethrow_exception(rollbackFailure);
}

void TQLVLocalSession::CreateDatabase() {
  TRegistryLock registry;
  // A registered object of the same name means the database is in use, so it is refused before
  // anything is made.
  if (FindSessionDatabaseData() != nullptr) RaiseQLV(20092, msg::SCannotCreateOpenDatabase);
  // A session connected to another database (its names changed since)
  // stays connected to it.
  TQLVDatabaseData* const previous = FDatabaseData;
  TQLVDatabaseData* databaseData = CreateSessionDatabaseData();
  // The session points at the new object only while the database is being created; both the normal
  // and the failing path restore the previous link.
  FDatabaseData = databaseData;
  try {
    databaseData->CreateDatabase(*this);
  } catch (...) {
    FDatabaseData = previous;
    ReleaseQuietly(databaseData);
    throw;
  }
  FDatabaseData = previous;
  // Creating does not connect: this session was never counted as connected here, so the object may
  // go at once, and SetConnected finds or makes one later.
  databaseData->FreeIfNoSessionsConnected();
}

// ---- Questions about the database ----

void TQLVLocalSession::FlushFileBuffers() { RequireDatabaseData(11235).FlushFileBuffers(); }

double TQLVLocalSession::GetFormatVersion() {
  // Held across the query as well. An attached object does not count this session, so another
  // session's disconnect, which takes the same lock, could otherwise free it in the middle of the
  // call.
  TRegistryLock registry;
  return AttachedDatabaseData().GetFormatVersion(*this);
}

int32_t TQLVLocalSession::GetTotalPageCount() {
  TRegistryLock registry;
  return AttachedDatabaseData().GetTotalPageCount(*this);
}

int32_t TQLVLocalSession::GetFreePageCount() {
  TRegistryLock registry;
  return AttachedDatabaseData().GetFreePageCount(*this);
}

bool TQLVLocalSession::IsDatabaseEncrypted() {
  // PassingQuery leaves no new link behind, so asking about a database nobody has open does not
  // keep an object registered for it.
  return PassingQuery([this](TQLVDatabaseData& databaseData) { return databaseData.IsDatabaseEncrypted(*this); });
}

bool TQLVLocalSession::IsDatabaseEncryptedByPassword() {
  return PassingQuery(
      [this](TQLVDatabaseData& databaseData) { return databaseData.IsDatabaseEncryptedByPassword(*this); });
}

bool TQLVLocalSession::IsCryptoParamsValid() {
  return PassingQuery([this](TQLVDatabaseData& databaseData) { return databaseData.IsCryptoParamsValid(*this); });
}

bool TQLVLocalSession::GetDatabaseExists() const {
  // A memory or temporary database exists while it is registered; its
  // "file name" is only its name.
  if (FInMemory || FTemporary) return FindSessionDatabaseData() != nullptr;
  return FileExistsAnsiOrUnicode(FDatabaseFileName, FDatabaseFileNameUnicode);
}

void TQLVLocalSession::GetTablesList(TQLVWideStringList* list) {
  TQLVDatabaseData* databaseData = Attachment();
  // Without a database object the list stays as the caller passed it; it is not cleared here.
  if (databaseData == nullptr || list == nullptr) return;
  databaseData->GetTablesList(this, *list);
}

TQLVTableInfoArray TQLVLocalSession::GetTablesInfo(bool sortByTableName) const {
  TQLVDatabaseData* databaseData = Attachment();
  if (databaseData == nullptr) return {};
  return databaseData->GetTablesInfo(sortByTableName);
}

TQLVTableState TQLVLocalSession::GetTableState(std::u16string_view tableName) const {
  TQLVDatabaseData* databaseData = Attachment();
  if (databaseData == nullptr) return {};
  return databaseData->GetTableState(tableName);
}

bool TQLVLocalSession::TableExists(std::u16string_view tableName) {
  TQLVDatabaseData* databaseData;
  {
    TRegistryLock registry;
    databaseData = &AttachedDatabaseData();
  }
  return databaseData->TableExists(this, tableName);
}

void TQLVLocalSession::LoadDatabaseFromStream(TStream& stream) {
  TQLVDatabaseData* databaseData;
  {
    // Covers only finding or making the object. The load runs after this scope ends, so this
    // method does not hold the registry while the stream is read.
    TRegistryLock registry;
    databaseData = &AttachedDatabaseData();
  }
  databaseData->LoadDatabaseFromStream(*this, stream);
}

void TQLVLocalSession::SaveDatabaseToStream(TStream& stream, uint8_t compressionAlgorithm, uint8_t compressionMode,
                                            int32_t blockSize) {
  TQLVDatabaseData* databaseData;
  {
    TRegistryLock registry;
    databaseData = &AttachedDatabaseData();
  }
  databaseData->SaveDatabaseToStream(*this, stream, compressionAlgorithm, compressionMode, blockSize);
}

void TQLVLocalSession::MakeExeDatabase(std::u16string_view exeFileName, std::u16string_view exeDatabaseFileName) {
  // Capturing by reference is fine because the query has finished before PassingQuery returns.
  PassingQuery([&](TQLVDatabaseData& databaseData) {
    databaseData.MakeExeDatabase(*this, exeFileName, exeDatabaseFileName);
  });
}

void TQLVLocalSession::RemoveDatabaseFromExe() {
  PassingQuery([this](TQLVDatabaseData& databaseData) { databaseData.RemoveDatabaseFromExe(*this); });
}

bool TQLVLocalSession::IsQuendalDatabaseFile() {
  return PassingQuery([this](TQLVDatabaseData& databaseData) { return databaseData.IsQuendalDatabaseFile(*this); });
}

// ---- Transactions ----

bool TQLVLocalSession::GetInTransaction() const { return FTransaction != nullptr; }

void TQLVLocalSession::StartTransaction() {
  // A session only attached by a query has no session number to lock with.
  if (!FSessionConnected) RaiseQLV(10813, msg::SNilPointer);
  // Needs no registry search: a connected session is counted, so its object is still there.
  TQLVDatabaseData& databaseData = *FDatabaseData;
  if (FTransaction) RaiseQLV(10814, msg::STransactionAlreadyStarted, {databaseData.DatabaseName()});
  {
    TRegistryLock registry;
    if (databaseData.DatabaseName() == kTemporaryDatabaseName) RaiseQLV(10831, msg::STransactionOnlyDiskDatabases);
  }
  FTransaction = std::make_unique<TQLVTransaction>(this, &databaseData);
}

void TQLVLocalSession::Commit(bool flushFileBuffers) {
  TQLVDatabaseData& databaseData = RequireDatabaseData(10815);
  if (!FTransaction) RaiseQLV(10816, msg::STransactionNotStarted, {databaseData.DatabaseName()});
  // If this raises, FTransaction stays set and the session still counts as in a transaction until
  // Rollback is called, as EndStatement does.
  FTransaction->Commit(flushFileBuffers);
  FTransaction.reset();
}

void TQLVLocalSession::Rollback() {
  TQLVDatabaseData& databaseData = RequireDatabaseData(10817);
  if (!FTransaction) RaiseQLV(10818, msg::STransactionNotStarted, {databaseData.DatabaseName()});
  // Finished even when a table's rollback fails: the session lets go of it
  // either way.
  std::unique_ptr<TQLVTransaction> transaction = std::move(FTransaction);
  transaction->Rollback();
}

bool TQLVLocalSession::BeginStatement() {
  // False means no transaction was started: one is already running and the statement becomes part
  // of it, the session is not connected, or the database is not a disk one. The cast also gives
  // null for a null pointer.
  if (FTransaction || !FSessionConnected || dynamic_cast<TQLVDiskDatabaseData*>(FDatabaseData) == nullptr) return false;
  StartTransaction();
  // Serves as an identity mark, compared with FTransaction but never used to reach the object.
  LStatementTransaction = FTransaction.get();
  return true;
}

bool TQLVLocalSession::InStatement() const {
  return LStatementTransaction != nullptr && LStatementTransaction == FTransaction.get();
}

void TQLVLocalSession::EndStatement(bool afterFailure) {
  // A routine run by the statement may have ended it already.
  const bool open = InStatement();
  // Cleared before the commit or rollback, so the mark is gone however the rest of this method
  // ends.
  LStatementTransaction = nullptr;
  if (!open) return;
  // A failed statement is rolled back only when the transaction reports a failed change. Otherwise
  // it is committed like a successful one, and what it did before the failure stays.
  if (afterFailure && FTransaction->ChangeFailed()) {
    try {
      Rollback();
    } catch (...) {
      // The statement's own failure is the one to report.
    }
    return;
  }
  try {
    Commit(false);
  } catch (...) {
    // A failed commit has rolled back and keeps the object until then.
    try {
      // An error from this rollback is dropped in the inner handler, so the throw below raises the
      // commit error again.
      if (FTransaction) Rollback();
    } catch (...) {}
    throw;
  }
}

bool TQLVLocalSession::BeginDefinitionChanges() {
  TQLVDatabaseData* databaseData = Attachment();
  // False also when no database object is attached; EndDefinitionChanges and
  // AbortDefinitionChanges then do nothing.
  return databaseData != nullptr && databaseData->BeginDefinitionChanges();
}

void TQLVLocalSession::EndDefinitionChanges() {
  if (TQLVDatabaseData* databaseData = Attachment()) databaseData->EndDefinitionChanges();
}

void TQLVLocalSession::AbortDefinitionChanges() noexcept {
  if (TQLVDatabaseData* databaseData = Attachment()) databaseData->AbortDefinitionChanges();
}

void TQLVLocalSession::RemoveAllLocks() {
  // Locks are removed by session number, so those of other sessions on the same object are not
  // asked for.
  if (TQLVDatabaseData* databaseData = Attachment()) databaseData->RemoveAllLocks(FSessionID);
}

void TQLVLocalSession::ClearCache() {
  if (TQLVDatabaseData* databaseData = Attachment()) databaseData->ClearCache();
}

std::u16string TQLVLocalSession::GetTableComment(std::u16string_view tableName) const {
  TQLVDatabaseData* databaseData = Attachment();
  if (databaseData == nullptr) return {};
  return databaseData->GetTableComment(tableName);
}

void TQLVLocalSession::SetTableComment(std::u16string_view tableName, std::u16string_view comment) {
  RequireDatabaseData(11969).SetTableComment(tableName, comment);
}

// ---- Stored functions: the database object's catalog ----

void TQLVLocalSession::CreateStoredFunction(std::u16string_view sqlScript) {
  // The number is raised when no database object is attached. It differs from method to method, so
  // a reported code leads back to the call that failed.
  RequireDatabaseData(12000).CreateStoredFunction(*this, sqlScript);
}

void TQLVLocalSession::CreateStoredFunction(TQLVStoredFunction* storedFunction, std::u16string_view sqlScript) {
  RequireDatabaseData(12104).CreateStoredFunction(storedFunction, sqlScript);
}

void TQLVLocalSession::ParseStoredFunction(TQLVLexer& lexer, TToken& token, TQLVStoredFunction*& storedFunction,
                                           std::u16string& sqlScript) {
  // Cleared before the check, so the caller does not keep an old script even when the call raises.
  sqlScript.clear();
  RequireDatabaseData(12108).ParseStoredFunction(*this, lexer, token, storedFunction, sqlScript);
}

void TQLVLocalSession::DropStoredFunction(std::u16string_view functionName) {
  RequireDatabaseData(12001).DropStoredFunction(*this, functionName);
}

void TQLVLocalSession::AlterStoredFunction(std::u16string_view functionName, std::u16string_view newSQLScript) {
  RequireDatabaseData(12209).AlterStoredFunction(*this, functionName, newSQLScript);
}

void TQLVLocalSession::AlterStoredFunctionRename(std::u16string_view functionName,
                                                 std::u16string_view newFunctionName) {
  RequireDatabaseData(12223).AlterStoredFunctionRename(*this, functionName, newFunctionName);
}

bool TQLVLocalSession::ExecuteStoredFunction(std::u16string_view functionName, TQLVVariant* resultValue,
                                             TQLVSQLParams* params) {
  return RequireDatabaseData(12002).ExecuteStoredFunction(*this, functionName, resultValue, params);
}

std::u16string TQLVLocalSession::FindStoredFunction(std::u16string_view functionName) const {
  return RequireDatabaseData(12003).FindStoredFunction(functionName);
}

TQLVStoredFunction* TQLVLocalSession::GetStoredFunctionByName(std::u16string_view functionName) {
  return RequireDatabaseData(12475).GetStoredFunctionByName(functionName, *this);
}

uint64_t TQLVLocalSession::StoredFunctionGeneration() {
  TQLVDatabaseData* databaseData = Attachment();
  // 0 stands for no attached object.
  return databaseData ? databaseData->StoredFunctionGeneration() : 0;
}

TQLVStoredFunction* TQLVLocalSession::ParseStoredFunctionParams(TQLVLexer& lexer, TQLVStoredFunction* parentFunction,
                                                                TToken& token, TQLVExpressions*& params) {
  return RequireDatabaseData(12090).ParseStoredFunctionParams(*this, lexer, parentFunction, token, params);
}

void TQLVLocalSession::GetStoredFunctions(std::vector<std::string>* functionNames,
                                          std::vector<std::string>* functionSQLScripts,
                                          bool sortNamesByAlphabet) const {
  RequireDatabaseData(12004).GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TQLVLocalSession::GetStoredFunctions(TQLVWideStringList* functionNames, TQLVWideStringList* functionSQLScripts,
                                          bool sortNamesByAlphabet) const {
  RequireDatabaseData(12005).GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TQLVLocalSession::ExportStoredFunctionsToSQL(std::u16string& sql) const {
  RequireDatabaseData(12139).ExportStoredFunctionsToSQL(sql);
}

// ---- Views and cursors ----

std::unique_ptr<TQLVSQLProcessor> TQLVLocalSession::InternalCreateSQLProcessor(std::u16string_view sqlStatement) {
  if (IsBlank(sqlStatement)) RaiseQLV(50275, msg::SEmptySQLStatement);
  TQLVSQLDatabaseParams databaseParams;
  SetDatabaseParams(databaseParams);
  std::unique_ptr<TQLVSQLProcessor> processor = CreateSQLProcessor(nullptr, FCaseInsensitive, &databaseParams);
  if (!processor) RaiseQLV(50276, msg::SNoSQLProcessor);
  processor->SetRequestLive(true);
  processor->SetInMemory(FInMemory);
  // A string_view need not end in a zero character, which c_str() guarantees, so the text is
  // copied first.
  const std::u16string text(sqlStatement);
  processor->PrepareStatement(text.c_str());
  return processor;
}

void TQLVLocalSession::CreateView(std::u16string_view viewName, std::u16string_view selectStatement,
                                  TQLVWideStringList* columns, bool bWithCheckOption, std::u16string_view comment) {
  TQLVDatabaseData& databaseData = RequireDatabaseData(12565);
  TQLVWideStringList tableNames(0, 10, 100);
  std::unique_ptr<TQLVViewDef> viewDef;
  {
    // The statement is run once to learn its tables and columns. The scope frees the processor
    // before the view is stored; its cursor is only looked at and not taken over, unlike in
    // CreateCursor.
    std::unique_ptr<TQLVSQLProcessor> processor = InternalCreateSQLProcessor(selectStatement);
    const TQLVCursor* result = processor->OpenQuery(&tableNames);
    if (tableNames.Count() == 0) RaiseQLV(12570, msg::SViewNoTablesReturned, {viewName, selectStatement});
    const TQLVFieldDefs* visible = result != nullptr ? result->VisibleFieldDefs() : nullptr;
    const int32_t visibleCount = visible != nullptr ? visible->Count() : 0;
    // Fewer names than columns are accepted, more are not: three names over a statement with two
    // visible columns raise 12577, while two names over three columns pass.
    if (columns != nullptr && visibleCount < columns->Count())
      RaiseQLV(12577, msg::SViewInvalidColumnsCount, {viewName, columns->Count(), visibleCount, selectStatement});
    viewDef = std::make_unique<TQLVViewDef>(viewName, selectStatement, tableNames, columns, bWithCheckOption, comment);
  }
  databaseData.CreateView(*this, viewName, std::move(viewDef));
}

void TQLVLocalSession::DropView(std::u16string_view viewName, bool bCascade) {
  RequireDatabaseData(12566).DropView(*this, viewName, bCascade);
}

TQLVViewDef* TQLVLocalSession::FindView(std::u16string_view viewName) {
  TQLVDatabaseData* databaseData = Attachment();
  if (databaseData == nullptr) return nullptr;
  // The caller owns the result and must delete it, as CreateCursor does by putting it in a
  // unique_ptr.
  return databaseData->FindView(*this, viewName).release();
}

void TQLVLocalSession::CloseLocalSessionWithoutDatabase() {
  // The tables a transaction would roll back went with the database object.
  if (FTransaction) FTransaction->Abandon();
  FDatabaseData = nullptr;
  FSessionConnected = false;
  // The link is already cleared, so the destructor has no database object to disconnect from. The
  // session must have been made with new, and nobody may touch it after this call.
  delete this;
}

TQLVCursor* TQLVLocalSession::CreateCursor(std::u16string_view tableName, bool bOpenView) {
  std::unique_ptr<TQLVViewDef> viewDef;
  // Views are tried first, so a view hides a table of the same name. Without bOpenView the name is
  // taken as a table's.
  if (bOpenView) viewDef.reset(FindView(tableName));
  std::unique_ptr<TQLVCursor> cursor;
  if (viewDef) {
    const std::u16string& select = viewDef->FSelectStatement;
    std::unique_ptr<TQLVSQLProcessor> processor = InternalCreateSQLProcessor(select);
    TQLVCursor* result = processor->OpenQuery(nullptr);
    if (result == nullptr) RaiseQLV(12574, msg::SViewNoCursorReturned, {tableName, select});
    result->SetIsView(true);
    result->SetIsViewWithCheckOption(viewDef->FWithCheckOption);
    result->SetViewName(viewDef->Name());
    result->SetComment(viewDef->FComment);
    result->SetViewSelect(select);
    result->SetViewColumns(u"");
    // The processor is destroyed at the end of this block while the cursor lives on, so it has to
    // let go of the cursor before the unique_ptr takes it.
    processor->ResetRootAOCursorInResultDataset();
    cursor.reset(result);
    const TQLVObjectNameArray& columnNames = viewDef->FColumnNames;
    if (columnNames.Count() > 0) {
      std::u16string joined;
      TQLVFieldDefs* visible = cursor->VisibleFieldDefs();
      const int32_t visibleCount = visible != nullptr ? visible->Count() : 0;
      for (int32_t i = 0; i < columnNames.Count(); ++i) {
        const std::u16string name = columnNames.GetString(i);
        // With the names A, B and C over two visible fields, the joined text becomes A,B,C but
        // only the first two fields are renamed.
        if (i > 0) joined += u',';
        joined += name;
        // A view kept from before its tables changed may name more columns
        // than its statement now gives.
        if (i < visibleCount) visible->GetDef(i)->SetName(name);
      }
      cursor->SetViewColumns(joined);
    }
  } else {
    // The name is not checked here: a missing table shows up only when the cursor is used.
    cursor = std::make_unique<TQLVLocalCursor>();
  }
  cursor->SetTableName(tableName);
  cursor->SetSession(this);
  // The caller owns the cursor, which keeps a plain pointer to this session.
  return cursor.release();
}

// ---- Making a database object ----

TQLVDatabaseData* TQLVLocalSession::CreateSessionDatabaseData() {
  TRegistryLock registry;
  // The temporary database is registered at start-up and never made here.
  if (FTemporary) RaiseQLV(50277, msg::STemporaryDatabaseMissing);
  std::unique_ptr<TQLVDatabaseData> databaseData;
  if (FInMemory) {
    // Named as it is looked up, so that the next session finds this one.
    databaseData = std::make_unique<TQLVMemoryDatabaseData>();
    databaseData->SetDatabaseNames(FDatabaseName, {});
  } else {
    // The disk object takes the options and crypto parameters from the
    // session that opens or creates its file.
    databaseData = std::make_unique<TQLVDiskDatabaseData>();
    databaseData->SetDatabaseNames(FDatabaseFileName, FDatabaseFileNameUnicode);
    databaseData->SetLockParams(FLockParams);
  }
  // Registered while the unique_ptr still owns it, so a failure in Add frees the object. After the
  // release it lives until it frees itself or, in PassingQuery, until the local owner there frees
  // it.
  DatabaseDataList().Add(databaseData.get());
  return databaseData.release();
}

}  // namespace qlv
