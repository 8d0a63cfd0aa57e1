// TQLVDiskDatabaseData: the database object of one database file, shared by
// every session of the process that works on the file.
//
// States, and who moves between them:
//   closed (no page manager)  --first ConnectSession-->  open
//   open  --last DisconnectSession, or the connect that opened it failing-->
//   closed
// CreateDatabase and the probes (format version, page counts, encryption,
// password check, "is this a database") leave the state as they found it;
// a probe on a closed object opens the session's file on a page manager of
// its own, read-only and shared, and frees it again in every case.
//
// While open the object owns the disk page manager (the base's
// FPageManager), the system directory, the session-slot file and the table
// list file. Session IDs come from the slot file when the file is shared
// (byte locks, so two processes never share an ID) and from the object's
// own numbering when the file is open exclusively.
//
// Table-list operations take the page manager's table-list lock (a thread
// lock and, when shared, a byte lock other processes respect), load the
// list, work, save where they change it, and release the lock in every
// case. The disk table objects use the unguarded operations below while
// they hold that lock themselves (TQLVTableListLock).
//
// Lock order: the registry's lock, the object's own lock (FThreadSync, held
// across an open or a close), the table-list lock, the page manager's locks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/contracts/QLVBaseSession.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/schema/QLVTableInfo.h"
#include "engine/storage/QLVTableListFile.h"
#include "engine/tables/QLVDatabaseData.h"
#include "platform/os/QLVFileSystem.h"

namespace qlv {

class TQLVActiveSessionFile;
class TQLVDiskPageManager;
class TQLVStoredFunctionCatalog;
class TQLVSystemDirectory;

// Makes the stored-function catalog kept in a database file: with `create`
// a new, empty one whose first page comes back in `startPageNo`; without,
// the one at `startPageNo`. The SQL layer provides it; it is set once at
// start-up. Without it a new database still gets the empty catalog file
// (its page is reserved in every file), and an open one has no catalog.
using TQLVDiskCatalogFactory = std::unique_ptr<TQLVStoredFunctionCatalog> (*)(TQLVDiskPageManager* pageManager,
                                                                              bool create, int32_t& startPageNo);
void SetDiskStoredFunctionCatalogFactory(TQLVDiskCatalogFactory factory);

// The files that disk databases opened or created from now on live in; null
// for the machine's own. Process-wide, for tests that run whole databases
// over files in memory; change it only while no disk database is open.
void SetDiskDatabaseFileSystem(QLVFileSystem* fileSystem);
// The files disk databases live in now.
QLVFileSystem& DiskDatabaseFileSystem();

// Codes of the disk database's own refusals. A table deletion that cannot
// take the table-list lock stops with kTableListLockForDeleteCode rather than
// change the list unguarded.
inline constexpr int32_t kTableListLockForDeleteCode = 50300;
inline constexpr int32_t kTableNotPutBackCode = 50301;
inline constexpr int32_t kDiskDatabaseNoStreamCode = 50302;
// A table's open finding no such table in the list.
inline constexpr int32_t kDiskTableMissingCode = 10797;

class TQLVDiskDatabaseData : public TQLVDatabaseData {
 public:
  // Sessions of an exclusive file, and the cap on a shared file's count.
  static constexpr int32_t kMaxSessionsPerDatabase = 1000000;

  TQLVDiskDatabaseData();
  // Leaves the registry and wipes the crypto parameters. An object still
  // open is closed first (its tables freed); FreeIfNoSessionsConnected is
  // the way to free one, and refuses an open one (10499).
  ~TQLVDiskDatabaseData() override;

  const char* ClassName() const override { return "TQLVDiskDatabaseData"; }

  // ---- Sessions ----
  // The first connect opens the file with the session's names, lock and
  // crypto parameters; the session then gets its ID, the file's options and
  // the file's crypto parameters. Any failure of a connect that opened the
  // file closes it again before the error passes on.
  void ConnectSession(TQLVBaseSession& session) override;
  // Frees the session's slot (shared file); the last one closes the file
  // and frees every table object.
  void DisconnectSession(TQLVBaseSession& session) override;
  // Deletes this object when no session is connected (it is then closed).
  void FreeIfNoSessionsConnected() override;

  // ---- Table list, each under the table-list lock ----
  void GetTablesList(TQLVBaseSession* session, TQLVWideStringList& list) override;
  TQLVTableInfoArray GetTablesInfo(bool sortByTableName) override;
  // All zeros for a name the list does not hold.
  TQLVTableState GetTableState(std::u16string_view tableName) override;
  bool TableExists(TQLVBaseSession* session, std::u16string_view tableName) override;
  std::u16string GetTableComment(std::u16string_view tableName) override;
  void SetTableComment(std::u16string_view tableName, std::u16string_view comment) override;
  // 12568 when a table or view has the name.
  void CreateView(TQLVBaseSession& session, std::u16string_view viewName,
                  std::unique_ptr<TQLVViewDef> viewDef) override;
  void DropView(TQLVBaseSession& session, std::u16string_view viewName, bool bCascade) override;
  // A name that is a table's instead leaves the table's item read under
  // the same lock for the first open of this thread (TakeLookedUpTable).
  std::unique_ptr<TQLVViewDef> FindView(TQLVBaseSession& session, std::u16string_view viewName) override;

  // ---- Files ----
  // A new, empty database file with the session's names, options, lock and
  // crypto parameters; left closed, also on failure.
  void CreateDatabase(TQLVBaseSession& session) override;
  // A disk table object named after the cursor's table, owned here.
  TQLVTableData* CreateTableData(TQLVCursor& cursor) override;
  void FlushFileBuffers() override;
  // An undone frame leaves the table list as memory holds it stale: it is
  // read again from the file.
  // Undone through the file's journal, when it keeps one.
  bool BeginDefinitionChanges() override;
  void EndDefinitionChanges() override;
  void AbortDefinitionChanges() noexcept override;
  // A disk database is never loaded from or saved to a stream as a whole.
  void LoadDatabaseFromStream(TQLVBaseSession& session, TStream& stream) override;
  void SaveDatabaseToStream(TQLVBaseSession& session, TStream& stream, uint8_t compressionAlgorithm,
                            uint8_t compressionMode, int32_t blockSize) override;

  // ---- Probes: the open file, else the session's file opened read-only ----
  // An open failure passes on.
  double GetFormatVersion(TQLVBaseSession& session) override;
  int32_t GetTotalPageCount(TQLVBaseSession& session) override;
  int32_t GetFreePageCount(TQLVBaseSession& session) override;
  // False when the file cannot be opened.
  bool IsDatabaseEncrypted(TQLVBaseSession& session) override;
  bool RecordsInClear() const override { return IsOpen() && FCryptoParams.CryptoAlgorithm == craNone; }
  bool IsDatabaseEncryptedByPassword(TQLVBaseSession& session) override;
  // True when the file cannot be opened (nothing to refuse). Otherwise the
  // session's key and password against the file's password check; the
  // session's crypto parameters take the file's cipher and mode.
  bool IsCryptoParamsValid(TQLVBaseSession& session) override;
  bool IsQuendalDatabaseFile(TQLVBaseSession& session) override;
  void RemoveDatabaseFromExe(TQLVBaseSession& session) override;
  // Writes `exeDatabaseFileName` (replacing it) as the bytes of
  // `exeFileName` followed by those of the session's database file.
  void MakeExeDatabase(TQLVBaseSession& session, std::u16string_view exeFileName,
                       std::u16string_view exeDatabaseFileName) override;

  // ---- For the disk tables: they hold the table-list lock around these ----
  bool InternalLockTableList(bool exclusive);
  bool InternalUnlockTableList();
  bool GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName, TQLVTableListItem& tableItem);
  bool GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName, TQLVTableListItem& tableItem,
                            std::u16string& comment);
  bool GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName, TQLVTableListItem& tableItem,
                            int32_t& itemIndex);
  void UpdateTableItem(int32_t itemIndex, const TQLVTableListItem& tableItem, std::u16string_view comment);
  // The item and comment this thread's last view look-up of this database
  // found for `tableName`, taken once: only when that look-up came just
  // before (milliseconds) and no table-list lock was taken in the process
  // since; else false, and the caller reads the list under its lock.
  bool TakeLookedUpTable(uint32_t tableNameCRC, std::u16string_view tableName, TQLVTableListItem& tableItem,
                         std::u16string& comment);
  // The state slot alone; no list lock needed.
  TQLVTableState LoadTableState(const TQLVTableListItem& tableItem);
  // Its bytes as the file holds them now, looked at in place where the file
  // allows, without a lock.
  void LookAtTableStateBytes(const TQLVTableListItem& tableItem, std::span<uint8_t, kTableStateSize> bytes,
                             TQLVPlacedLook* place = nullptr);
  void SaveTableState(const TQLVTableListItem& tableItem, const TQLVTableState& tableState);

  // Puts a table whose deletion failed back into the list under the
  // exclusive table-list lock (a new state slot, `tableState` written to
  // it). Never silent: a failure raises 50301 naming the table and the
  // cause, so the caller can report it with the error that made it.
  void PutBackTable(TQLVTableListItem& tableItem, const TQLVTableState& tableState, std::u16string_view tableName,
                    std::u16string_view comment);

  // ---- Properties ----
  bool IsOpen() const { return PageManager() != nullptr; }
  // The open file's page manager; nullptr while closed.
  TQLVDiskPageManager* DiskPageManager() const;
  // The open file's table list; nullptr while closed.
  TQLVTableListFile* TableListFile() const { return FTableListFile.get(); }
  TQLVSystemDirectory* SystemDir() const { return FSystemDir.get(); }
  TQLVActiveSessionFile* ActiveSessionsFile() const { return FActiveSessionsFile.get(); }
  const TQLVOptions& Options() const { return FOptions; }
  const TQLVCryptoInfo& CryptoParams() const { return FCryptoParams; }
  // The file's name for messages: the UTF-8 form of the UTF-16 name when
  // there is one, else the 8-bit name.
  std::string FileNameText() const;

 private:
  void InternalOpenDatabase(TQLVBaseSession& session);
  // Never throws: a close must leave the object closed.
  void InternalCloseDatabase() noexcept;
  // A page manager for a probe: the open one, or a new one on the
  // session's file opened read-only and shared without the password check
  // (`open` false: not opened at all), freed with the holder.
  struct TProbe;
  TProbe OpenProbe(TQLVBaseSession& session, bool open);
  // Runs `work` on the loaded list under the table-list lock.
  template <class F>
  auto WithTableList(bool exclusive, int32_t lockCode, int32_t unlockCode, bool save, bool reloadOnFailure, F&& work);

  std::unique_ptr<TQLVSystemDirectory> FSystemDir;
  std::unique_ptr<TQLVActiveSessionFile> FActiveSessionsFile;
  std::unique_ptr<TQLVTableListFile> FTableListFile;
  TQLVOptions FOptions;
  TQLVCryptoInfo FCryptoParams;
};

// The table-list lock of an open database for one scope. The constructor
// raises `lockCode` ("Error locking Tables in database '%s'") when the lock
// cannot be taken; Release raises `unlockCode` ("Error unlocking ...") when
// it cannot be given back; a guard that goes out of scope still holding
// the lock gives it back and drops a failure (an error is on its way).
class TQLVTableListLock {
 public:
  TQLVTableListLock(TQLVDiskDatabaseData& database, bool exclusive, int32_t lockCode);
  ~TQLVTableListLock();
  TQLVTableListLock(const TQLVTableListLock&) = delete;
  TQLVTableListLock& operator=(const TQLVTableListLock&) = delete;

  void Release(int32_t unlockCode);
  bool Held() const { return FHeld; }

 private:
  TQLVDiskDatabaseData& FDatabase;
  bool FHeld = false;
};

}  // namespace qlv
