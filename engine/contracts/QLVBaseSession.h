// TQLVBaseSession: one database component's session with the engine. It
// carries the database's names, open mode, options and lock parameters, the
// session's named objects (sequence values) and variables, and declares
// everything a session can do to its database. The table engine's local
// session implements the abstract operations; the base gives the shared
// behaviour.
//
// Lifetime: the component creates the session, connects and disconnects it
// through SetConnected and destroys it. A C++ base destructor cannot reach
// the implementation's SetConnected, so the implementation's destructor
// calls Shutdown first: it disconnects and wipes the secrets.
//
// Not thread-safe: a session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/base/QLVLockWait.h"
#include "engine/schema/QLVTableInfo.h"

namespace qlv {

class TParams;
class TQLVCursor;
struct TQLVCryptoInfo;
class TQLVExpressions;
class TQLVLexer;
class TQLVSQLParams;
class TQLVSessionComponentManager;
class TQLVStoredFunction;
class TQLVVariant;
class TQLVViewDef;
class TQLVWideStringList;
class TStream;
struct TQLVConnectParams;
struct TToken;

// Creation options of a database (in memory only).
struct TQLVOptions {
  uint32_t MaxSessionCount = 0;
  uint32_t PageSize = 0;
  uint16_t ExtentPageCount = 0;
  uint32_t RandomSearchRetryCount = 0;
};

class TQLVSessionNamedObject {
 public:
  explicit TQLVSessionNamedObject(std::u16string_view name) : FName(name) {}
  virtual ~TQLVSessionNamedObject() = default;
  const std::u16string& Name() const { return FName; }

 private:
  std::u16string FName;
};

// The current value of a sequence in one session.
class TQLVSessionNamedObjectSequenceValue : public TQLVSessionNamedObject {
 public:
  TQLVSessionNamedObjectSequenceValue(std::u16string_view valueName, int64_t value)
      : TQLVSessionNamedObject(valueName), FValue(value) {}
  int64_t Value() const { return FValue; }
  void SetValue(int64_t value) { FValue = value; }

 private:
  int64_t FValue;
};

class TQLVBaseSession;

// What a session hands to the SQL layer for a statement.
struct TQLVSQLDatabaseParams {
  TQLVBaseSession* Session = nullptr;
  bool ParamsSet = false;
  std::string DatabaseName;
  std::string SessionName;
  bool InMemory = false;
  bool RequestLive = false;
  TParams* Params = nullptr;  // the query's parameters; not owned
  bool CaseInsensitive = false;
};

class TQLVBaseSession {
 public:
  TQLVBaseSession();
  // Frees the named objects and the session variables. The implementation
  // has called Shutdown.
  virtual ~TQLVBaseSession();
  TQLVBaseSession(const TQLVBaseSession&) = delete;
  TQLVBaseSession& operator=(const TQLVBaseSession&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual bool GetConnected() const = 0;
  virtual void SetConnected(bool value) = 0;
  virtual void SetCaseInsensitive(bool value) { FCaseInsensitive = value; }
  // Raises 10888: a session kind that cannot create databases.
  virtual void CreateDatabase();
  virtual void FlushFileBuffers() = 0;
  virtual double GetFormatVersion() = 0;
  virtual int32_t GetTotalPageCount() = 0;
  virtual int32_t GetFreePageCount() = 0;
  virtual bool IsDatabaseEncrypted() = 0;
  virtual bool IsDatabaseEncryptedByPassword() = 0;
  virtual bool IsCryptoParamsValid() = 0;
  virtual bool GetDatabaseExists() const = 0;
  virtual void GetTablesList(TQLVWideStringList* list) = 0;
  virtual TQLVTableInfoArray GetTablesInfo(bool sortByTableName) const = 0;
  virtual TQLVTableState GetTableState(std::u16string_view tableName) const = 0;
  virtual bool TableExists(std::u16string_view tableName) = 0;
  virtual std::u16string ExportDatabaseToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                                             bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                                             bool useBracketsForNames, bool exportForeignKeys,
                                             bool exportStoredFunctions, bool exportViews) = 0;
  virtual void LoadDatabaseFromStream(TStream& stream) = 0;
  virtual void SaveDatabaseToStream(TStream& stream, uint8_t compressionAlgorithm, uint8_t compressionMode,
                                    int32_t blockSize) = 0;
  virtual void MakeExeDatabase(std::u16string_view exeFileName, std::u16string_view exeDatabaseFileName) = 0;
  virtual void RemoveDatabaseFromExe() = 0;
  virtual bool IsQuendalDatabaseFile() = 0;
  virtual bool GetInTransaction() const = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit(bool flushFileBuffers) = 0;
  virtual void Rollback() = 0;
  // One statement's changes as one commit. Outside a transaction, a
  // statement or call that changes many rows runs in a transaction of its
  // own, committed once at its end instead of once per row; a crash inside
  // it loses only its own rows. BeginStatement answers whether it opened
  // one (not inside a transaction, nor where a commit costs nothing).
  // EndStatement commits it; after a failure too, so the rows posted before
  // the failing one stay, unless the failure left a change half made: then
  // all of it goes. Nothing when none is open.
  virtual bool BeginStatement() { return false; }
  virtual void EndStatement(bool /*afterFailure*/) {}
  virtual bool InStatement() const { return false; }
  // Several definition changes of this thread made as one: until the
  // outermost End, Abort undoes every one of them in the database, and so
  // does an End that fails. Begin answers whether the store can: one that
  // keeps no undo (memory) keeps each change as it is made.
  virtual bool BeginDefinitionChanges() { return false; }
  virtual void EndDefinitionChanges() {}
  virtual void AbortDefinitionChanges() noexcept {}
  virtual void ReceiveData(uint8_t* /*buffer*/, int32_t /*bufferSize*/) {}
  virtual void OnDisconnect() {}
  virtual void RemoveAllLocks() {}
  virtual void ClearCache() {}
  virtual std::u16string GetTableComment(std::u16string_view /*tableName*/) const { return {}; }
  virtual void SetTableComment(std::u16string_view /*tableName*/, std::u16string_view /*comment*/) {}
  virtual void DoOnError(int32_t /*errorCode*/, int32_t /*nativeError*/, std::string_view /*errorMessage*/) {}
  // Stored functions: compiled routines belong to the database's catalog
  // (QLVStoredFunctionCatalog.h).
  virtual void CreateStoredFunction(std::u16string_view sqlScript) = 0;
  // The catalog takes over `storedFunction` once it is added.
  virtual void CreateStoredFunction(TQLVStoredFunction* storedFunction, std::u16string_view sqlScript) = 0;
  // Compiles the CREATE FUNCTION or PROCEDURE statement at the lexer's
  // position; the caller owns the routine it gets.
  virtual void ParseStoredFunction(TQLVLexer& lexer, TToken& token, TQLVStoredFunction*& storedFunction,
                                   std::u16string& sqlScript) = 0;
  virtual void DropStoredFunction(std::u16string_view functionName) = 0;
  virtual void AlterStoredFunction(std::u16string_view functionName, std::u16string_view newSQLScript) = 0;
  virtual void AlterStoredFunctionRename(std::u16string_view functionName, std::u16string_view newFunctionName) = 0;
  virtual bool ExecuteStoredFunction(std::u16string_view functionName, TQLVVariant* resultValue,
                                     TQLVSQLParams* params) = 0;
  virtual std::u16string FindStoredFunction(std::u16string_view functionName) const = 0;
  // The catalog's routine with its use count taken (the caller gives it
  // back, TQLVStoredFunctionHold of the SQL layer), or nullptr.
  virtual TQLVStoredFunction* GetStoredFunctionByName(std::u16string_view functionName) = 0;
  // The catalog's generation (TQLVStoredFunctionCatalog::Generation); 0
  // when the session keeps none.
  virtual uint64_t StoredFunctionGeneration() { return 0; }
  // The routine named by `token`, held as above, with the call's arguments
  // parsed into `params` (the caller owns them), or nullptr.
  // `parentFunction` is the routine whose body holds the call, or nullptr.
  virtual TQLVStoredFunction* ParseStoredFunctionParams(TQLVLexer& lexer, TQLVStoredFunction* parentFunction,
                                                        TToken& token, TQLVExpressions*& params) = 0;
  virtual void GetStoredFunctions(std::vector<std::string>* functionNames, std::vector<std::string>* functionSQLScripts,
                                  bool sortNamesByAlphabet) const = 0;
  virtual void GetStoredFunctions(TQLVWideStringList* functionNames, TQLVWideStringList* functionSQLScripts,
                                  bool sortNamesByAlphabet) const = 0;
  virtual void ExportStoredFunctionsToSQL(std::u16string& sql) const = 0;
  virtual void CreateView(std::u16string_view viewName, std::u16string_view selectStatement,
                          TQLVWideStringList* columns, bool bWithCheckOption, std::u16string_view comment) = 0;
  virtual void DropView(std::u16string_view viewName, bool bCascade) = 0;
  virtual TQLVViewDef* FindView(std::u16string_view viewName) = 0;
  virtual void CloseLocalSessionWithoutDatabase() = 0;
  // The caller owns the cursor.
  virtual TQLVCursor* CreateCursor(std::u16string_view tableName, bool bOpenView) = 0;

  // ---- Base operations ----
  bool Connected() const { return GetConnected(); }
  bool InTransaction() const { return GetInTransaction(); }
  // The first named object of exactly this name (case-sensitive), or
  // nullptr.
  TQLVSessionNamedObject* GetNamedObject(std::u16string_view objectName) const;
  // Stores `value` into the named object of that name, or appends a new
  // sequence value.
  void SetSequenceValue(std::u16string_view name, int64_t value);
  void SetDatabaseParams(TQLVSQLDatabaseParams& dbParams);
  int32_t NamedObjectCount() const { return static_cast<int32_t>(FSessionNamedObjectList.size()); }

  // ---- Properties ----
  // Identity of the owning session component, compared by address only.
  TQLVSessionComponentManager* SessionHandle() const { return FSessionHandle; }
  void SetSessionHandle(TQLVSessionComponentManager* value) { FSessionHandle = value; }
  // Names and open mode, set by the database component before it connects.
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::string_view value) { FDatabaseName.assign(value); }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string_view value) { FSessionName.assign(value); }
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(std::string_view value) { FDatabaseFileName.assign(value); }
  const std::u16string& DatabaseFileNameUnicode() const { return FDatabaseFileNameUnicode; }
  void SetDatabaseFileNameUnicode(std::u16string_view value) { FDatabaseFileNameUnicode.assign(value); }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  const TQLVOptions& Options() const { return FOptions; }
  void SetOptions(const TQLVOptions& value) { FOptions = value; }
  const TQLVLockParams& LockParams() const { return FLockParams; }
  void SetLockParams(const TQLVLockParams& value) { FLockParams = value; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  // -1 until connected.
  int32_t SessionID() const { return FSessionID; }
  // A database object may number its sessions itself as they connect.
  void SetSessionID(int32_t value) { FSessionID = value; }
  // The crypto layer's records, made, owned and wiped by the implementation
  // (nullptr before); the database component fills them in.
  TQLVCryptoInfo* CryptoParams() const { return FCryptoParams; }
  TQLVConnectParams* ConnectParams() const { return FConnectParams; }
  // Made by the implementation; nullptr until then.
  TQLVSQLParams* SessionVariables() const { return FSessionVariables.get(); }

 protected:
  // ---- Data ----
  TQLVSessionComponentManager* FSessionHandle = nullptr;
  std::vector<std::unique_ptr<TQLVSessionNamedObject>> FSessionNamedObjectList;
  std::string FDatabaseName;
  std::string FSessionName;
  std::string FDatabaseFileName;
  std::u16string FDatabaseFileNameUnicode;
  int32_t FSessionID = -1;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FTemporary = false;
  bool FInMemory = false;
  TQLVOptions FOptions;
  TQLVLockParams FLockParams;
  TQLVCryptoInfo* FCryptoParams = nullptr;
  TQLVConnectParams* FConnectParams = nullptr;
  std::unique_ptr<TQLVSQLParams> FSessionVariables;
  bool FCaseInsensitive = false;

  // For the implementation's destructor, before anything else: disconnects
  // (SetConnected(false)), then WipeSecrets. Runs once. Never throws: an
  // error of the disconnect is dropped and the secrets are wiped anyway.
  void Shutdown() noexcept;
  // Overwrites the password texts of FCryptoParams and FConnectParams with
  // zero bytes and zero-fills both records. The base holds none.
  virtual void WipeSecrets() {}

 private:
  bool FShutdown = false;
};

// Runs `body` as one statement of `session` (BeginStatement): its changes
// commit once at its end, also when it fails midway; a failure to commit
// replaces the body's.
template <typename Body>
auto RunAsOneStatement(TQLVBaseSession* session, Body body) {
  if (session == nullptr || !session->BeginStatement()) return body();
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      session->EndStatement(false);
    } else {
      auto result = body();
      session->EndStatement(false);
      return result;
    }
  } catch (...) {
    session->EndStatement(true);
    throw;
  }
}

}  // namespace qlv
