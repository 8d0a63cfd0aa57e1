// TQLVDatabaseData: the one object per open database that every session of
// the process working on that database shares, and the registry that finds
// it.
//
// The object keeps the connected sessions, the table objects alive in the
// database (owned), the lock parameters and object-ID sequence, the page
// manager (owned; none for databases without pages) and the stored-function
// catalog (owned; none for databases without one). The memory, temporary and
// disk databases derive from it; the base gives every virtual operation a
// default, except the three that only an engine can answer.
//
// Locks: FThreadSync guards both lists. Every read of a list takes it for
// reading, every change for writing. The writer may take it again; a
// reader must never ask for writing (it would time out). The registry's lock
// is taken alone or before a database object's lock.
//
// Names: a table or database name is looked up by its key (WideNameCRC of
// the upper-cased text) and the key match is then confirmed by the
// upper-cased names, since two names may share a key. A disk database is
// found by its file: the canonical path of the name, so that two names of
// one file share one object and two files never do.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QLVLockWait.h"
#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/schema/QLVSequenceDef.h"
#include "engine/schema/QLVTableInfo.h"
#include "platform/os/QLVThread.h"

namespace qlv {

class TQLVBaseSession;
class TQLVCursor;
class TQLVExpressions;
class TQLVLexer;
class TQLVPageManager;
class TQLVSQLParams;
class TQLVStoredFunction;
class TQLVStoredFunctionCatalog;
class TQLVTableData;
class TQLVVariant;
class TQLVViewDef;
class TQLVWideStringList;
class TStream;
struct TToken;

// What RemoveAllLocks asks of a table object that keeps logical locks of
// sessions; the transactional tables implement it, the others do not.
class TQLVSessionLocksHolder {
 public:
  // Releases every lock `sessionID` holds on the table.
  virtual void RemoveAllSessionLocks(int32_t sessionID) = 0;

 protected:
  ~TQLVSessionLocksHolder() = default;
};

class TQLVDatabaseData {
 public:
  TQLVDatabaseData();
  // Frees every table object (FreeAllTableData), leaves the registry, and
  // frees the catalog and the page manager. Never throws.
  virtual ~TQLVDatabaseData();
  TQLVDatabaseData(const TQLVDatabaseData&) = delete;
  TQLVDatabaseData& operator=(const TQLVDatabaseData&) = delete;

  virtual const char* ClassName() const { return "TQLVDatabaseData"; }

  // ---- Virtual operations, in slot order ----
  // Appends the name of every table object; takes no lock (callers hold it).
  virtual void InternalGetTablesList(TQLVBaseSession* session, TQLVWideStringList& list);
  virtual void ConnectSession(TQLVBaseSession& session);
  virtual void DisconnectSession(TQLVBaseSession& session);
  virtual void FreeIfNoSessionsConnected();
  virtual void GetTablesList(TQLVBaseSession* session, TQLVWideStringList& list);
  // One entry per table object in list order; sorted by name on request.
  virtual TQLVTableInfoArray GetTablesInfo(bool sortByTableName);
  // A copy of the table object's state; all zeros for an empty name or a
  // table that is not alive here.
  virtual TQLVTableState GetTableState(std::u16string_view tableName);
  // False for an empty name. The base knows only the tables alive here.
  virtual bool TableExists(TQLVBaseSession* session, std::u16string_view tableName);
  virtual void LoadDatabaseFromStream(TQLVBaseSession& session, TStream& stream) = 0;
  virtual void SaveDatabaseToStream(TQLVBaseSession& session, TStream& stream, uint8_t compressionAlgorithm,
                                    uint8_t compressionMode, int32_t blockSize) = 0;
  virtual void CreateDatabase(TQLVBaseSession& session);
  // Makes the engine's table object for the cursor's table and adds it with
  // AddTableData; the database object owns it.
  virtual TQLVTableData* CreateTableData(TQLVCursor& cursor) = 0;
  // The table object named as the cursor's table, or nullptr.
  virtual TQLVTableData* FindTableData(TQLVCursor& cursor);
  // The table object of that name, or nullptr; as FindTableData.
  TQLVTableData* FindTableDataByName(std::u16string_view tableName);
  virtual TQLVTableData* FindOrCreateTableData(TQLVCursor& cursor);
  // As FindOrCreateTableData, FindTableDataByName and CreateTableData, but
  // the object found comes with a claim: it is not freed until the claim is
  // given back through ReleaseTableData(tableData, true). Finding an object
  // and using it are two steps; without the claim another thread's last
  // cursor or transaction out may free it in between.
  TQLVTableData* ClaimOrCreateTableData(TQLVCursor& cursor);
  TQLVTableData* ClaimTableDataByName(std::u16string_view tableName);
  TQLVTableData* CreateClaimedTableData(TQLVCursor& cursor);
  // A claim on an object the caller knows alive (it holds a cursor of it in
  // its list, or a transaction joined it); false, and no claim, for an
  // object the list does not hold.
  bool ClaimTableData(TQLVTableData* tableData);
  virtual void FlushFileBuffers();
  // Several definition changes of this thread as one commit of the page
  // store (its change frames nest): Abort, or an End that fails, undoes
  // them all in the store. Begin answers whether it can: without a store,
  // or with one that keeps no undo, each change stays as it was made.
  virtual bool BeginDefinitionChanges();
  virtual void EndDefinitionChanges();
  virtual void AbortDefinitionChanges() noexcept;
  virtual double GetFormatVersion(TQLVBaseSession& session);
  virtual int32_t GetTotalPageCount(TQLVBaseSession& session);
  virtual int32_t GetFreePageCount(TQLVBaseSession& session);
  virtual bool IsDatabaseEncrypted(TQLVBaseSession& session);
  // Whether the records of its tables lie in its file as they are read,
  // without a cipher: a copy of them shows nothing the file does not, and
  // needs no wipe. False but for an open disk database without a cipher.
  virtual bool RecordsInClear() const { return false; }
  virtual bool IsDatabaseEncryptedByPassword(TQLVBaseSession& session);
  virtual bool IsCryptoParamsValid(TQLVBaseSession& session);
  virtual void MakeExeDatabase(TQLVBaseSession& session, std::u16string_view exeFileName,
                               std::u16string_view exeDatabaseFileName);
  virtual void RemoveDatabaseFromExe(TQLVBaseSession& session);
  virtual bool IsQuendalDatabaseFile(TQLVBaseSession& session);
  virtual std::u16string GetTableComment(std::u16string_view tableName);
  virtual void SetTableComment(std::u16string_view tableName, std::u16string_view comment);
  // The database takes over `viewDef`. The base refuses (12562).
  virtual void CreateView(TQLVBaseSession& session, std::u16string_view viewName, std::unique_ptr<TQLVViewDef> viewDef);
  // The base refuses (12563).
  virtual void DropView(TQLVBaseSession& session, std::u16string_view viewName, bool bCascade);
  // A copy of the view's definition for the caller, or nullptr.
  virtual std::unique_ptr<TQLVViewDef> FindView(TQLVBaseSession& session, std::u16string_view viewName);

  // ---- Locks and lists ----
  void Lock(bool exclusive) { FThreadSync.Lock(exclusive); }
  void Unlock() { FThreadSync.Unlock(); }
  TQLVReadWriteThreadSyncByCriticalSections& ThreadSync() { return FThreadSync; }

  void AddSession(TQLVBaseSession* session);
  void RemoveSession(TQLVBaseSession* session);
  // The database object owns `tableData` from now on.
  void AddTableData(TQLVTableData* tableData);
  // Takes the table object out of the list without freeing it; `takeLock`
  // false when the caller holds the lock for writing already (a table
  // object's destructor called from FreeAllTableData). Never fails: with
  // `takeLock` it waits for the lock as long as it takes.
  void RemoveTableData(TQLVTableData* tableData, bool takeLock = true) noexcept;
  // Whether the list holds that very object: tells a caller whether an
  // engine freed a table object itself.
  bool HasTableData(const TQLVTableData* tableData);
  // Lets go of `tableData` for a cursor that no longer uses it: the object
  // frees itself when nothing else does. Look-up and free
  // run under the list's lock, so when two threads let go of one table at
  // once only one frees it and the other finds it gone; `tableData` is
  // never touched unless the list still holds it.
  // With `claimed` the caller's claim goes first; an object still claimed
  // by someone else is never freed.
  void ReleaseTableData(TQLVTableData* tableData, bool claimed = false);
  // Gives a claim back without freeing the object.
  void DropTableDataClaim(TQLVTableData* tableData);
  // Changes whenever a table object joins or leaves the list or a listed
  // one is renamed: while it reads the same, a name still finds the object
  // it found before. Read without the lock.
  uint64_t TableListGeneration() const { return FTableListGeneration.load(std::memory_order_acquire); }
  // For a table object whose name changes.
  void TableRenamed() { FTableListGeneration.fetch_add(1, std::memory_order_acq_rel); }
  int32_t SessionsCount();
  int32_t TableDataCount();

  // The smallest ID >= 1 that no connected session has.
  int32_t GetNewSessionID();
  // Frees every table object under the lock for writing. A table object
  // whose destruction fails still leaves the list, and the others go on.
  void FreeAllTableData();
  int32_t GetNewObjectId();
  void ClearCache();
  // Every lock of the session on every table of the database goes.
  void RemoveAllLocks(int32_t sessionID);

  // ---- Stored functions: passed to the catalog; without one each raises
  // its own code (ParseStoredFunctionParams answers nullptr instead) ----
  void CreateStoredFunction(TQLVBaseSession& session, std::u16string_view sqlScript);
  // The catalog takes over `storedFunction`.
  void CreateStoredFunction(TQLVStoredFunction* storedFunction, std::u16string_view sqlScript);
  void ParseStoredFunction(TQLVBaseSession& session, TQLVLexer& lexer, TToken& token,
                           TQLVStoredFunction*& storedFunction, std::u16string& sqlScript);
  void DropStoredFunction(TQLVBaseSession& session, std::u16string_view functionName);
  void AlterStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                           std::u16string_view newSQLScript);
  void AlterStoredFunctionRename(TQLVBaseSession& session, std::u16string_view functionName,
                                 std::u16string_view newFunctionName);
  bool ExecuteStoredFunction(TQLVBaseSession& session, std::u16string_view functionName, TQLVVariant* resultValue,
                             TQLVSQLParams* params);
  std::u16string FindStoredFunction(std::u16string_view functionName);
  TQLVStoredFunction* GetStoredFunctionByName(std::u16string_view functionName, TQLVBaseSession& session);
  // 0 without a catalog.
  uint64_t StoredFunctionGeneration();
  TQLVStoredFunction* ParseStoredFunctionParams(TQLVBaseSession& session, TQLVLexer& lexer,
                                                TQLVStoredFunction* parentFunction, TToken& token,
                                                TQLVExpressions*& params);
  void GetStoredFunctions(std::vector<std::string>* functionNames, std::vector<std::string>* functionSQLScripts,
                          bool sortNamesByAlphabet);
  void GetStoredFunctions(TQLVWideStringList* functionNames, TQLVWideStringList* functionSQLScripts,
                          bool sortNamesByAlphabet);
  void ExportStoredFunctionsToSQL(std::u16string& sql);

  // ---- Properties ----
  const std::string& DatabaseName() const { return FDatabaseName; }
  const std::u16string& DatabaseNameUnicode() const { return FDatabaseNameUnicode; }
  // Sets both names; for a disk database also the file's canonical path by
  // which FindDatabaseData knows it.
  void SetDatabaseNames(std::string_view databaseName, std::u16string_view databaseNameUnicode);
  // The canonical path of a disk database's file; empty for the others.
  const std::string& DatabaseFilePath() const { return FDatabaseFilePath; }
  bool InMemory() const { return FInMemory; }
  bool Temporary() const { return FTemporary; }
  TQLVSequenceDef& ObjectIdSequence() { return *FObjectIdSequence; }
  TQLVPageManager* PageManager() const { return FPageManager.get(); }
  const TQLVLockParams& LockParams() const { return FLockParams; }
  void SetLockParams(const TQLVLockParams& value) { FLockParams = value; }
  TQLVStoredFunctionCatalog* StoredFunctionsManager() const { return FStoredFunctionsManager.get(); }

 protected:
  // For the engines' constructors (and the disk database's open and close).
  void SetKind(bool inMemory, bool temporary);
  void SetPageManager(std::unique_ptr<TQLVPageManager> pageManager);
  void SetStoredFunctionsManager(std::unique_ptr<TQLVStoredFunctionCatalog> catalog);

  // The table object whose name matches; nullptr for none. The caller
  // holds the lock.
  TQLVTableData* InternalFindTableData(std::u16string_view tableName) const;
  // As FindTableDataByName; the caller holds the lock.
  TQLVTableData* InternalFindTableDataByName(std::u16string_view tableName) const;

 private:
  [[noreturn]] void RaiseNoCatalog(int32_t code) const;
  TQLVStoredFunctionCatalog& Catalog(int32_t code) const;

  TQLVReadWriteThreadSyncByCriticalSections FThreadSync;
  // Guarded by FThreadSync.
  std::vector<TQLVBaseSession*> FSessionList;  // not owned
  std::vector<TQLVTableData*> FTableDataList;  // owned
  std::atomic<uint64_t> FTableListGeneration{0};
  std::string FDatabaseName;
  std::u16string FDatabaseNameUnicode;
  std::string FDatabaseFilePath;
  std::mutex FObjectIdLock;  // guards FObjectIdSequence
  std::unique_ptr<TQLVSequenceDef> FObjectIdSequence;
  std::unique_ptr<TQLVPageManager> FPageManager;
  bool FInMemory = false;
  bool FTemporary = false;
  TQLVLockParams FLockParams;
  std::unique_ptr<TQLVStoredFunctionCatalog> FStoredFunctionsManager;
};

// A claim on a table object for one scope: given back, and the object freed
// when nothing else uses it, as the scope ends.
class TQLVTableDataClaim {
 public:
  TQLVTableDataClaim() = default;
  // Takes over a claim already made on `tableData` (nullptr: none).
  TQLVTableDataClaim(TQLVDatabaseData* databaseData, TQLVTableData* tableData)
      : FDatabaseData(databaseData), FTableData(tableData) {}
  ~TQLVTableDataClaim() { Release(); }
  TQLVTableDataClaim(const TQLVTableDataClaim&) = delete;
  TQLVTableDataClaim& operator=(const TQLVTableDataClaim&) = delete;
  TQLVTableData* Get() const { return FTableData; }
  // Gives the claim back now; never throws (the release waits for the
  // database object's lock as long as it takes).
  void Release() noexcept;
  // Gives the claim back and leaves the object as it is.
  void Drop() noexcept;

 private:
  TQLVDatabaseData* FDatabaseData = nullptr;
  TQLVTableData* FTableData = nullptr;
};

// The process-wide registry of database objects. It does not own them: a
// database object leaves it as it is destroyed.
class TQLVDatabaseDataList {
 public:
  TQLVDatabaseDataList() = default;
  TQLVDatabaseDataList(const TQLVDatabaseDataList&) = delete;
  TQLVDatabaseDataList& operator=(const TQLVDatabaseDataList&) = delete;

  void Add(TQLVDatabaseData* databaseData);
  void Remove(TQLVDatabaseData* databaseData);
  int32_t Count();

  // The lock the same thread may take again; held around a look-up and
  // the registration that follows it, and around a connect or disconnect.
  std::vector<TQLVDatabaseData*>& LockList();
  void UnlockList();

 private:
  QLVCriticalSection FLock;
  std::vector<TQLVDatabaseData*> FList;  // guarded by FLock; not owned
};

TQLVDatabaseDataList& DatabaseDataList();

// The registered database object for a name, or nullptr. InMemory alone:
// a memory database of that name; Temporary alone: a temporary database of
// that name; neither: the disk database whose file the names (UTF-16 one
// first when not empty) denote; both: nullptr.
TQLVDatabaseData* FindDatabaseData(bool inMemory, bool temporary, std::string_view databaseName,
                                   std::u16string_view databaseNameUnicode);

}  // namespace qlv
