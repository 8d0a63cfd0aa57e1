// TQLVDatabase: the component through which a program names, configures,
// opens and closes one engine database. It belongs to one session component;
// datasets of that session find it by DatabaseName and run on the engine
// session it owns.
//
// States: closed (no engine session, open count 0) and connected (an engine
// session, open count >= 1 after Open; each further Open adds 1). Open builds
// a local session from the component's settings and connects it; the file's
// own options and crypto parameters then replace the component's. Close
// disconnects and frees a session the component built; a borrowed one
// (HandleShared, or set through SetHandle) is only forgotten.
//
// Locks: Open holds the session component's lock from building the engine
// session to the open notice, and tests for a session again under it, so two
// threads opening one closed component build one. The open count is read and
// changed only under FThreadSyncRefCount.
//
// Close never runs twice at once: while it closes the datasets, their
// release of the component neither closes nor frees it; a temporary
// component whose count reaches 0 meanwhile frees itself as Close ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/base/QLVLockWait.h"
#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/components/QLVComponentTypes.h"
#include "engine/components/QLVSession.h"
#include "engine/contracts/QLVBaseSession.h"
#include "platform/dataset/QLVComponent.h"

namespace qlv {

class TQLVCryptoParamsEditor;
struct TQLVBackupInfo;
class TQLVLocalSession;
class TQLVSQLParams;
class TQLVVariant;
class TQLVWideStringList;
class TStream;

// The engine's default session count of a new database.
inline constexpr uint32_t kQLVDefaultMaxSessionCount = 405;
inline constexpr uint32_t kQLVMaxSessionCountLimit = 1000000;

class TQLVLockParamsEditor {
 public:
  int32_t RetryCount() const { return FRetryCount; }
  // Values below 1 are ignored.
  void SetRetryCount(int32_t value);
  int32_t Delay() const { return FDelay; }
  // Values below 0 are ignored.
  void SetDelay(int32_t value);
  TQLVLockParams GetLockParams() const { return {FRetryCount, FDelay}; }
  // Unchecked, as Assign.
  void SetLockParams(const TQLVLockParams& value);
  void Assign(const TQLVLockParamsEditor& source) { SetLockParams(source.GetLockParams()); }

 private:
  int32_t FRetryCount = 1000;
  int32_t FDelay = 1;
};

class TQLVOptionsEditor {
 public:
  // The setters clamp: MaxSessionCount 1 .. 1,000,000, PageSize 128 ..
  // 65535, ExtentPageCount 4 .. 256, RandomSearchRetryCount 1 .. 100.
  uint32_t MaxSessionCount() const { return FOptions.MaxSessionCount; }
  void SetMaxSessionCount(uint32_t value);
  uint32_t PageSize() const { return FOptions.PageSize; }
  void SetPageSize(uint32_t value);
  uint16_t ExtentPageCount() const { return FOptions.ExtentPageCount; }
  void SetExtentPageCount(uint16_t value);
  uint32_t RandomSearchRetryCount() const { return FOptions.RandomSearchRetryCount; }
  void SetRandomSearchRetryCount(uint32_t value);
  const TQLVOptions& GetOptions() const { return FOptions; }
  // Unclamped, as Assign: the values a database file holds.
  void SetOptions(const TQLVOptions& value) { FOptions = value; }
  void Assign(const TQLVOptionsEditor& source) { FOptions = source.FOptions; }

 private:
  TQLVOptions FOptions{kQLVDefaultMaxSessionCount, 4096, 8, 10};
};

class TQLVBackupParamsEditor {
 public:
  TQLVBackupParamsEditor();
  ~TQLVBackupParamsEditor();
  TQLVBackupParamsEditor(const TQLVBackupParamsEditor&) = delete;
  TQLVBackupParamsEditor& operator=(const TQLVBackupParamsEditor&) = delete;

  TCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
  void SetCompressionAlgorithm(TCompressionAlgorithm value) { FCompressionAlgorithm = value; }
  uint8_t CompressionMode() const { return FCompressionMode; }
  void SetCompressionMode(uint8_t value) { FCompressionMode = value; }
  TQLVCryptoParamsEditor& CryptoParams() const { return *FCryptoParams; }
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(std::u16string value) { FDescription = std::move(value); }
  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t value) { FBlockSize = value; }
  void Assign(const TQLVBackupParamsEditor& source);

 private:
  TCompressionAlgorithm FCompressionAlgorithm = caNone;
  uint8_t FCompressionMode = 1;
  std::unique_ptr<TQLVCryptoParamsEditor> FCryptoParams;
  std::u16string FDescription;
  int32_t FBlockSize = 102400;
};

using TQLVFieldValues = std::span<TQLVVariant* const>;
using TQLVBeforeRecordEvent =
    std::function<void(TComponent& sender, const std::u16string& tableName, TQLVFieldValues fieldValues, bool& abort)>;
using TQLVAfterRecordEvent =
    std::function<void(TComponent& sender, const std::u16string& tableName, TQLVFieldValues fieldValues)>;
using TQLVBeforeUpdateRecordEvent =
    std::function<void(TComponent& sender, const std::u16string& tableName, TQLVFieldValues oldFieldValues,
                       TQLVFieldValues newFieldValues, bool& abort)>;
using TQLVAfterUpdateRecordEvent = std::function<void(TComponent& sender, const std::u16string& tableName,
                                                      TQLVFieldValues oldFieldValues, TQLVFieldValues newFieldValues)>;
using TQLVAbortEvent = std::function<void(TComponent& sender, bool& abort)>;
using TQLVDatabaseProgressEvent =
    std::function<void(TComponent& sender, double progress, TQLVDatabaseOperation operation, bool& abort)>;
using TQLVTableProgressEvent =
    std::function<void(TComponent& sender, double progress, TQLVTableOperation operation, bool& abort)>;
using TQLVErrorEvent =
    std::function<void(TComponent& sender, int32_t errorCode, int32_t nativeError, const std::string& errorMessage)>;

// Set once a database component is made on a designing owner; datasets
// hand it to their cursors.
bool QLVDesignMode();
// A component made on a designing owner sets it.
void MarkQLVDesignMode();
// The components' unit starts out of design mode.
void ClearQLVDesignMode();

class TQLVDatabase : public TComponent {
 public:
  // Joins `owner` when it is a session component, else the default session.
  explicit TQLVDatabase(TComponent* owner = nullptr);
  // Closes, then leaves the session.
  ~TQLVDatabase() override;

  // ---- Connection ----
  // Connects when closed (errors of the engine reach the caller unchanged,
  // or are dropped while the owner is being created) and counts the open.
  void Open();
  void Close();
  bool Connected() const { return FHandle.load(std::memory_order_acquire) != nullptr; }
  // Open or Close; in design mode their error goes to the application's
  // exception handler.
  void SetConnected(bool value);
  void Loaded() override;
  // Successful Opens since the last Close.
  int32_t RefCount();
  // The session component's release of one Open: true when the count is 0
  // now.
  bool ReleaseRefCount();
  // Close is running: a release must neither close nor free the component.
  bool Closing() const { return FClosing; }
  // A temporary component released to 0 while it closes: it frees itself
  // as the public Close ends (a close inside another operation leaves it to
  // the session's DropConnections or end).
  void FreeAfterClose();

  // ---- Datasets ----
  void AddDataSet(TQLVDatabaseDataSet* dataSet);
  void RemoveDataset(TQLVDatabaseDataSet* dataSet);
  TQLVDatabaseDataSet* GetDataSet(int32_t index) const;
  int32_t DataSetCount() const {
    std::lock_guard<std::recursive_mutex> guard(FDataSetsLock);
    return static_cast<int32_t>(FDataSets.size());
  }
  // Disconnects every dataset, the last first.
  void CloseDataSets();

  // ---- Names and checks ----
  // Raises the " 3" text when another open component of the session has
  // `name` (unless both share their engine session).
  void ValidateName(const std::string& name);
  // Connected, or the database object or file exists.
  bool Exists();
  void CheckDatabaseName() const;
  // Finds the session by SessionName and moves to it; with `required` an
  // unknown name raises 20002 and the session is activated.
  void CheckSessionName(bool required);
  // The " 4" text when connected (at design time: Close).
  void EnsureInactive();
  // The " 2" text when connected.
  void CheckClosed() const;
  void CheckOpened() const;

  // ---- Properties ----
  TQLVBaseSession* Handle() const { return FHandle.load(std::memory_order_acquire); }
  // Takes an engine session of this component's session component; it is
  // never disconnected or freed here. nullptr only closes.
  void SetHandle(TQLVBaseSession* value);
  // The engine database is gone (a statement dropped it): an engine session
  // the component built closes without touching it and is forgotten; a
  // borrowed one is left to the normal close, which only forgets it.
  void CloseHandleWithoutDatabase();
  TQLVSession* Session() const { return FSession; }
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value);
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool value) { FHandleShared = value; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  // The automatic session name of the owner's session, stored as it is.
  void AssignSessionName(const std::string& value) { FSessionName = value; }
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value);
  const std::string& DatabaseFileNameAnsi() const { return FDatabaseFileNameAnsi; }
  void SetDatabaseFileNameAnsi(const std::string& value);
  const std::u16string& DatabaseFileNameUnicode() const { return FDatabaseFileNameUnicode; }
  void SetDatabaseFileNameUnicode(const std::u16string& value);
  const std::u16string& DatabaseFileName() const { return FDatabaseFileNameUnicode; }
  void SetDatabaseFileName(const std::u16string& value) { SetDatabaseFileNameUnicode(value); }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool SkipDatabaseNameCheck() const { return FSkipDatabaseNameCheck; }
  void SetSkipDatabaseNameCheck(bool value) { FSkipDatabaseNameCheck = value; }
  bool LocalDatabase() const { return FLocalDatabase; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool value);
  TQLVBackupParamsEditor& BackupParams() const { return *FBackupParams; }
  TQLVLockParamsEditor& LockParams() const { return *FLockParams; }
  TQLVOptionsEditor& Options() const { return *FOptions; }
  TQLVCryptoParamsEditor& CryptoParams() const { return *FCryptoParams; }

  // ---- Events ----
  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;
  TQLVBeforeRecordEvent BeforeInsertRecord;
  TQLVAfterRecordEvent AfterInsertRecord;
  TQLVBeforeUpdateRecordEvent BeforeUpdateRecord;
  TQLVAfterUpdateRecordEvent AfterUpdateRecord;
  TQLVBeforeRecordEvent BeforeDeleteRecord;
  TQLVAfterRecordEvent AfterDeleteRecord;
  TQLVAbortEvent BeforeExecuteSQL;  // the sender is the query
  TNotifyEvent AfterExecuteSQL;     // the sender is the query
  TQLVDatabaseProgressEvent OnProgress;
  TQLVTableProgressEvent OnTableProgress;
  // Kept for programs that set them; nothing in process raises them.
  TQLVErrorEvent OnError;
  TNotifyEvent AfterServerShutdown;
  TNotifyEvent BeforeServerShutdown;
  TNotifyEvent AfterConnectionLost;
  TNotifyEvent BeforeConnectionLost;
  std::function<void(TComponent& sender, const std::string& text)> OnReceiveTextMessage;
  std::function<void(TComponent& sender, const std::u16string& text)> OnReceiveUnicodeTextMessage;
  std::function<void(TComponent& sender, std::span<const uint8_t> data)> OnReceiveBinaryMessage;
  std::function<void(TComponent& sender, TStream& stream)> OnReceiveStreamMessage;

  // Each Before routine clears `abort` first; none does anything without a
  // handler.
  void DoBeforeInsertRecord(TComponent& sender, const std::u16string& tableName, TQLVFieldValues fieldValues,
                            bool& abort);
  void DoAfterInsertRecord(TComponent& sender, const std::u16string& tableName, TQLVFieldValues fieldValues);
  void DoBeforeUpdateRecord(TComponent& sender, const std::u16string& tableName, TQLVFieldValues oldFieldValues,
                            TQLVFieldValues newFieldValues, bool& abort);
  void DoAfterUpdateRecord(TComponent& sender, const std::u16string& tableName, TQLVFieldValues oldFieldValues,
                           TQLVFieldValues newFieldValues);
  void DoBeforeDeleteRecord(TComponent& sender, const std::u16string& tableName, TQLVFieldValues fieldValues,
                            bool& abort);
  void DoAfterDeleteRecord(TComponent& sender, const std::u16string& tableName, TQLVFieldValues fieldValues);
  void DoBeforeExecuteSQL(TComponent& query, bool& abort);
  void DoAfterExecuteSQL(TComponent& query);
  void DoProgress(double progress, TQLVDatabaseOperation operation, bool& abort);

  // ---- On a closed component: the database itself ----
  // Creates the file (or the database in memory) with Options and
  // CryptoParams; the component stays closed.
  void CreateDatabase();
  // A memory database no session is connected to is freed (else 11945); a
  // file no session of the process uses and no other process holds open is
  // deleted with its journal (else 12166); a temporary one raises 12167.
  void DeleteDatabase();
  // Moves the file (and its journal) to the new name; never replaces a file.
  // A move that fails changes nothing and raises nothing.
  void RenameDatabase(const std::string& newDatabaseFileNameAnsi, const std::u16string& newDatabaseFileNameUnicode);

  // ---- Backup files (QLVBackup.h); the 8-bit names count when not empty ----
  void Backup(const std::string& backupFileName, const std::u16string& backupFileNameUnicode = u"");
  void Restore(const std::string& backupFileName, const std::u16string& backupFileNameUnicode = u"");
  TQLVBackupInfo GetBackupInfo(const std::string& backupFileName, TQLVWideStringList* tables,
                               const std::u16string& backupFileNameUnicode = u"");
  bool IsQuendalBackupFile(const std::string& backupFileName, const std::u16string& backupFileNameUnicode = u"");
  bool IsQuendalBackupFileCryptoParamsValid(const std::string& backupFileName,
                                            const std::u16string& backupFileNameUnicode = u"");

  // ---- Databases in executables and encryption queries (QLVExeDatabase.cpp) ----
  // On a closed, exclusive component whose database exists.
  void MakeExeDatabase(const std::string& exeFileName, const std::string& exeDatabaseFileName);
  void RemoveDatabaseFromExe();
  // False for a missing database.
  bool IsQuendalDatabaseFile();
  // Open or closed; a missing database raises 10735 to 10737.
  bool IsDatabaseEncrypted();
  bool IsDatabaseEncryptedByPassword();
  // With the CryptoParams as now set on the component.
  bool IsCryptoParamsValid();
  // ---- Rebuilding a disk database into a new file (QLVDatabaseOperation.cpp) ----
  // 10740 for a memory or temporary database; 10739 with the log when the
  // rebuild fails.
  void CompactDatabase();
  // 10741 for a memory or temporary database. A table that cannot be
  // rebuilt is left out, and the original file kept under a name the log
  // gives.
  bool RepairDatabase(std::string& log, bool useLowLevelTableAccess);
  bool RepairDatabase(bool useLowLevelTableAccess);
  // 50029 for a memory or temporary database.
  bool ChangeDatabaseSettings(TQLVOptionsEditor* options, TQLVCryptoParamsEditor* cryptoParams);
  // On a closed component; the source stays as it is.
  bool CopyDatabase(std::string& log, const std::string& newDatabaseFileNameAnsi,
                    const std::u16string& newDatabaseFileNameUnicode);
  bool CopyDatabase(const std::string& newDatabaseFileNameAnsi, const std::u16string& newDatabaseFileNameUnicode);

  // ---- Connecting for the call when closed ----
  void GetTablesList(TQLVWideStringList* list);
  void GetTablesList(std::vector<std::string>* list);
  TQLVTableInfoArray GetTablesInfo(bool sortByTableName);
  TQLVTableState GetTableState(const std::u16string& tableName);
  // False for an empty name and when the database cannot be connected.
  bool TableExists(const std::u16string& tableName);

  // ---- On an open component ("Database is not opened" otherwise) ----
  void FlushFileBuffers();
  std::u16string GetTableComment(const std::u16string& tableName);
  void SetTableComment(const std::u16string& tableName, const std::u16string& comment);
  void CreateStoredFunction(const std::u16string& sqlScript);
  void DropStoredFunction(const std::u16string& functionName);
  void AlterStoredFunction(const std::u16string& functionName, const std::u16string& newSQLScript);
  // `session` is not used.
  void AlterStoredFunctionRename(TQLVBaseSession* session, const std::u16string& functionName,
                                 const std::u16string& newFunctionName);
  bool ExecuteStoredFunction(const std::u16string& functionName, TQLVVariant* resultValue, TQLVSQLParams* params);
  std::u16string FindStoredFunction(const std::u16string& functionName);
  void GetStoredFunctions(std::vector<std::string>* functionNames, std::vector<std::string>* functionSQLScripts,
                          bool sortNamesByAlphabet);
  void GetStoredFunctions(TQLVWideStringList* functionNames, TQLVWideStringList* functionSQLScripts,
                          bool sortNamesByAlphabet);
  void ExportStoredFunctionsToSQL(std::u16string& sql);
  void CreateView(const std::u16string& viewName, const std::u16string& selectStatement, TQLVWideStringList* columns,
                  bool bWithCheckOption, const std::u16string& comment);
  void DropView(const std::u16string& viewName, bool bCascade);
  bool InTransaction();
  void StartTransaction();
  void Commit(bool flushFileBuffers);
  void Rollback();
  // Nothing on a closed component.
  void RemoveAllLocks();
  void ClearCache();
  // Every form: "Error - operation is not supported" once opened.
  void SendMessage(const std::string& text);
  void SendMessage(const std::u16string& text);
  void SendMessage(const void* buffer, int32_t size);
  void SendMessage(TStream& stream);

  // ---- Tables and the database image in streams (QLVDatabaseImage.cpp) ----
  // An Int32 count, then each table's stream in list order; 11609 for nullptr.
  void SaveTablesToStream(TQLVWideStringList* tableList, TStream& stream, TCompressionAlgorithm compressionAlgorithm,
                          uint8_t compressionMode, int32_t blockSize);
  void SaveAllTablesToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                             int32_t blockSize);
  // Each table is made (or replaced) under the name its stream carries.
  void LoadAllTablesFromStream(TStream& stream);
  std::u16string ExportDatabaseToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                                     bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                                     bool useBracketsForNames, bool exportForeignKeys, bool exportStoredFunctions,
                                     bool exportViews);
  // Opened for the call when closed.
  void SaveDatabaseToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                            int32_t blockSize);
  void SaveDatabaseToFile(const std::string& fileName, const std::u16string& fileNameUnicode,
                          TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode, int32_t blockSize);
  // Replaces an in-memory database by the image: it is loaded apart first,
  // so a damaged image changes nothing; the open datasets are reopened. A
  // disk (50302) or temporary (11301) database is refused before anything
  // is closed.
  void LoadDatabaseFromStream(TStream& stream);
  void LoadDatabaseFromFile(const std::string& fileName, const std::u16string& fileNameUnicode);

  // ---- Read-only values: 0 (FormatVersion 11.2) on a closed component ----
  double FormatVersion();
  int32_t TotalPageCount();
  int32_t FreePageCount();
  int32_t UsedPageCount();
  double Density();
  bool IsStoredFunctionManagerExists();

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TQLVSession;
  // An engine session with the component's settings, not connected.
  std::unique_ptr<TQLVLocalSession> CreateHandle();
  // Builds and connects the engine session (Open's middle steps): false
  // when the connection failed and the error was dropped.
  enum class TConnectResult { Built, FoundBuilt, Dropped };
  TConnectResult Connect();
  void FreeSessionHandle() noexcept;
  // Close without the deferred free, for operations that go on afterwards.
  void InternalClose();
  // The session component is going away: close and forget it.
  void LeaveSession() noexcept;
  // Connects for the call when closed; closes again afterwards.
  template <typename Call>
  auto WithConnection(Call&& call);
  TQLVBaseSession& OpenHandle() const;
  // The connected engine session, else one built for the call, under the
  // session component's lock.
  template <typename Call>
  auto WithEngineSession(Call&& call);
  bool ExecuteDatabaseOperation(bool repair, std::string& log, const std::u16string& newFileNameUnicode,
                                const std::string& newFileNameAnsi, TQLVCryptoParamsEditor* cryptoParams,
                                TQLVOptionsEditor* options, bool useLowLevelTableAccess);

  std::atomic<TQLVBaseSession*> FHandle{nullptr};
  std::unique_ptr<TQLVBaseSession> FOwnedHandle;  // the session this component built
  TQLVSession* FSession = nullptr;
  std::vector<TQLVDatabaseDataSet*> FDataSets;  // not owned
  // Datasets of several threads open and close on one database component.
  mutable std::recursive_mutex FDataSetsLock;
  TQLVReadWriteThreadSyncBySingleCriticalSection FThreadSyncRefCount;
  int32_t FRefCount = 0;         // guarded by FThreadSyncRefCount
  bool FFreeAfterClose = false;  // guarded by FThreadSyncRefCount
  bool FAcquiredHandle = false;
  bool FStreamedConnected = false;
  bool FTemporary = false;
  bool FLocalDatabase = true;
  bool FSkipDatabaseNameCheck = false;
  bool FClosing = false;
  std::string FDatabaseName;
  bool FInMemory = false;
  bool FHandleShared = false;
  std::string FSessionName;
  bool FKeepConnection = true;
  std::string FDatabaseFileNameAnsi;
  std::u16string FDatabaseFileNameUnicode;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FCaseInsensitive = false;
  std::unique_ptr<TQLVBackupParamsEditor> FBackupParams;
  std::unique_ptr<TQLVLockParamsEditor> FLockParams;
  std::unique_ptr<TQLVOptionsEditor> FOptions;
  std::unique_ptr<TQLVCryptoParamsEditor> FCryptoParams;
};

}  // namespace qlv
