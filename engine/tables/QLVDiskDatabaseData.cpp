/*
 * Runs one database file for the sessions of a process: opens it, gives sessions their IDs, guards
 * its list of tables and views, creates new files and answers questions about closed ones. The
 * first connecting session builds the page manager, then the system directory, then the files
 * whose first pages that directory supplies; the last one to leave tears them down in reverse
 * dependence. Work on the list goes through one template that locks, loads, works, saves and
 * unlocks. A per-thread record carries a table's item from a view look-up to the open that
 * follows, and a process-wide lock count tells when it has gone stale.
 */
#include "engine/tables/QLVDiskDatabaseData.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/contracts/QLVStoredFunctionCatalog.h"
#include "engine/crypto/QLVCryptoHeader.h"
#include "engine/schema/QLVViewDef.h"
#include "engine/storage/QLVActiveSessionFile.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskMessages.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVInternalFileMessages.h"
#include "engine/storage/QLVSystemDirectory.h"
#include "engine/streams/QLVFileStream.h"
#include "engine/tables/QLVDiskDatabaseMessages.h"
#include "engine/tables/QLVDiskTableData.h"
#include "engine/tables/QLVMemoryDatabaseMessages.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Null until the SQL layer sets it. Opening then leaves the object without a catalog, and creating
// writes an empty catalog file itself.
std::atomic<TQLVDiskCatalogFactory> GDiskCatalogFactory{nullptr};
// Not owned. Null selects QLVFileSystem::Default(), and each new page manager receives the choice
// at construction, so a later change does not reach managers that already exist.
std::atomic<QLVFileSystem*> GDiskFileSystem{nullptr};

// Every table-list lock this process takes, on any database.
std::atomic<uint64_t> GTableListLocks{0};

// What the last view look-up of this thread found under the name instead
// of a view: a table's item, for the first open of that table that follows.
struct TLookedUpTable {
  // Null marks the record as empty. It is compared as an address and not followed, and the other
  // fields count only while it is set.
  const TQLVDiskDatabaseData* Database = nullptr;
  // The value of GTableListLocks at the look-up; a different count later means that some
  // table-list lock was taken in between.
  uint64_t ListLock = 0;
  uint32_t Ticks = 0;
  uint32_t NameCRC = 0;
  std::u16string Name;
  TQLVTableListItem Item;
  std::u16string Comment;
};
// One record per thread, so it needs no lock of its own and a look-up on one thread cannot serve
// an open on another.
thread_local TLookedUpTable tLookedUp;

// The open a view look-up stands for comes at once (milliseconds).
constexpr uint32_t kLookUpServesMs = 100;

QLVFileSystem& DiskFileSystem() {
  QLVFileSystem* fileSystem = GDiskFileSystem.load();
  return fileSystem != nullptr ? *fileSystem : QLVFileSystem::Default();
}

// Key, vector and password leave no copy behind in the record's memory.
void WipeCryptoInfo(TQLVCryptoInfo& info) noexcept {
  // The characters are overwritten before clear(), because clear() alone only sets the length to
  // zero and leaves the old text in the buffer.
  std::fill(info.Password.begin(), info.Password.end(), '\0');
  info.Password.clear();
  info.KeyInfo.Key.fill(0);
  info.KeyInfo.KeySize = 0;
  info.InitVector.fill(0);
  info.InitVectorSize = 0;
  info.CryptoAlgorithm = 0;
  info.CryptoMode = 0;
  info.UseInitVector = false;
  info.Cache.Release();
}

void AssignCryptoInfo(TQLVCryptoInfo& to, const TQLVCryptoInfo* from) {
  // Without this test an assignment to itself would wipe the source before it could be copied.
  if (from == &to) return;
  WipeCryptoInfo(to);
  // A null source is legal and leaves the target wiped, which stands for no encryption (algorithm
  // 0).
  if (from) to = *from;
}

// Appends the whole of `source` to `target`.
void AppendStream(TQLVFileStream& target, TQLVFileStream& source) {
  // Copies in blocks of at most 65536 bytes. With full reads, a source of 150000 bytes goes over
  // as 65536, 65536 and 18928, and the next read returns 0 and ends the loop.
  std::array<uint8_t, 64 * 1024> buffer;
  // Only the source is rewound. The target keeps its position, which is what puts a second call's
  // bytes behind those of the first.
  source.Seek(0, soBeginning);
  for (;;) {
    const int32_t n = source.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n <= 0) break;
    // A short write counts as a failure, since going on would leave a gap in the joined file.
    if (target.Write(buffer.data(), n) != n) RaiseQLV(50303, msg::SExeDatabaseWriteFailed, {target.UnicodeFileName()});
  }
}

std::string NativePath(const std::string& name, const std::u16string& nameUnicode) {
  return nameUnicode.empty() ? PathFromAnsi(name) : PathFromWide(nameUnicode);
}

}  // namespace

void SetDiskStoredFunctionCatalogFactory(TQLVDiskCatalogFactory factory) { GDiskCatalogFactory.store(factory); }

void SetDiskDatabaseFileSystem(QLVFileSystem* fileSystem) { GDiskFileSystem.store(fileSystem); }

QLVFileSystem& DiskDatabaseFileSystem() {
  QLVFileSystem* fileSystem = GDiskFileSystem.load();
  return fileSystem != nullptr ? *fileSystem : QLVFileSystem::Default();
}

// ---- Construction ----

TQLVDiskDatabaseData::TQLVDiskDatabaseData() { SetKind(false, false); }

TQLVDiskDatabaseData::~TQLVDiskDatabaseData() {
  // A destructor cannot refuse: an object freed while open closes its file
  // rather than leave it and its byte locks behind.
  if (IsOpen()) {
    try {
      TQLVThreadSyncGuard guard(ThreadSync(), true);
      InternalCloseDatabase();
    } catch (...) { InternalCloseDatabase(); }
  }
  // The guard above has already gone out of scope, so the registry is not entered with this
  // object's own lock held; the lock order puts the registry first.
  DatabaseDataList().Remove(this);
  WipeCryptoInfo(FCryptoParams);
}

// The cast holds because InternalOpenDatabase installs a TQLVDiskPageManager and nothing else here
// sets another kind. While closed the null pointer passes through as null.
TQLVDiskPageManager* TQLVDiskDatabaseData::DiskPageManager() const {
  return static_cast<TQLVDiskPageManager*>(PageManager());
}

std::string TQLVDiskDatabaseData::FileNameText() const {
  return DatabaseNameUnicode().empty() ? DatabaseName() : WideToUtf8(DatabaseNameUnicode());
}

// ---- Open and close ----

void TQLVDiskDatabaseData::InternalOpenDatabase(TQLVBaseSession& session) {
  // Set first because the page manager and the session-slot file are both built from LockParams()
  // further down.
  SetLockParams(session.LockParams());
  if (PageManager()) RaiseQLV(10498, msg::SDatabaseFileInUse, {FileNameText()});
  SetDatabaseNames(session.DatabaseFileName(), session.DatabaseFileNameUnicode());
  AssignCryptoInfo(FCryptoParams, session.CryptoParams());

  auto owned = std::make_unique<TQLVDiskPageManager>(LockParams(), DiskFileSystem());
  // A plain pointer is kept because ownership moves into the base class two lines below, while the
  // rest of the open still needs the disk-specific interface.
  TQLVDiskPageManager* manager = owned.get();
  manager->CryptoInfo() = FCryptoParams;
  // From here IsOpen() answers true although the file is not open yet. The caller's exclusive hold
  // on ThreadSync() hides that state, and the catch block below sets the manager back to null.
  SetPageManager(std::move(owned));
  try {
    // Goes in as the session's wish and is written back afterwards, so the session ends up with
    // the mode the manager settled on.
    bool readOnly = session.ReadOnly();
    manager->OpenDatabase(DatabaseName(), DatabaseNameUnicode(), readOnly, session.Exclusive(), false);
    session.SetReadOnly(readOnly);
    // The manager's record may have been completed from the file during the open, so it replaces
    // what the session brought. ConnectSession later hands this copy to every session it connects.
    AssignCryptoInfo(FCryptoParams, &manager->CryptoInfo());
    if (FCryptoParams.CryptoAlgorithm == 0) FCryptoParams.CryptoMode = 0;

    // The directory has to be loaded before the two files below, because their first page numbers
    // come from it.
    FSystemDir = std::make_unique<TQLVSystemDirectory>(manager);
    FSystemDir->LoadDirectory();
    FActiveSessionsFile = std::make_unique<TQLVActiveSessionFile>(manager, LockParams());
    FActiveSessionsFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
    // Pages a crashed process took or gave back outside its commits go
    // back as they were, unless another process may be using them. Before
    // this open takes a slot of its own, any slot held is another's.
    TQLVActiveSessionFile* sessions = FActiveSessionsFile.get();
    manager->RecoverKeptFrames([sessions] { return !sessions->IsAnySessionConnected(); });
    FTableListFile = std::make_unique<TQLVTableListFile>(manager);
    FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));

    int32_t catalogPageNo = FSystemDir->GetFileFirstPageNo(dbftStoredFunctionManager);
    const TQLVDiskCatalogFactory factory = GDiskCatalogFactory.load();
    // The header has a stored-function part exactly from the version that
    // introduced it.
    if (factory && catalogPageNo != -1 && HasSFMHeader(manager->DBHeader().Version)) {
      // Reached only when a factory is set, the directory has a page for the catalog (not -1) and
      // the file version has the header part. If one is lacking, the database opens normally
      // without stored functions.
      SetStoredFunctionsManager(factory(manager, false, catalogPageNo));
    } else {
      SetStoredFunctionsManager(nullptr);
    }
  } catch (...) {
    // These objects were built on the raw manager pointer, so they go before the manager closes
    // and is freed.
    FTableListFile.reset();
    FActiveSessionsFile.reset();
    FSystemDir.reset();
    try {
      manager->CloseDatabase();
    } catch (...) {
      // The open's own error is the one to report.
    }
    // Makes IsOpen() false again, so that a later connect can retry the open from the start.
    SetPageManager(nullptr);
    throw;
  }
  const TQLVDBHeader& header = manager->DBHeader();
  // The sizes come from the file's header and override what the session asked for. The retry count
  // is not taken from the header, so the session that opens the file supplies it.
  FOptions.MaxSessionCount = header.MaxSessionCount;
  FOptions.PageSize = header.PageSize;
  FOptions.ExtentPageCount = header.ExtentPageCount;
  FOptions.RandomSearchRetryCount = session.Options().RandomSearchRetryCount;
}

// Also serves a failed connect and the destructor. Each step copes with parts that are already
// gone, so a second call on a closed object does no harm.
void TQLVDiskDatabaseData::InternalCloseDatabase() noexcept {
  try {
    FreeAllTableData();
  } catch (...) {
    // Only the lock can fail, and the caller holds it for writing.
  }
  // The catalog reads through the page manager that goes away here.
  SetStoredFunctionsManager(nullptr);
  // All three work through the page manager, so they are released while it still exists.
  FActiveSessionsFile.reset();
  FTableListFile.reset();
  FSystemDir.reset();
  if (TQLVDiskPageManager* manager = DiskPageManager()) {
    try {
      manager->CloseDatabase();
    } catch (...) {
      // The manager's destructor closes what is left; the object is closed
      // either way.
    }
  }
  // Done even when CloseDatabase failed; this is the step that turns the object to closed.
  SetPageManager(nullptr);
}

// ---- Sessions ----

void TQLVDiskDatabaseData::ConnectSession(TQLVBaseSession& session) {
  // One writer for the whole connect: two sessions connecting at once must
  // neither both open the file nor both take one ID.
  TQLVThreadSyncGuard guard(ThreadSync(), true);
  // Remembers whether this very call opened the file. Only then may a failure close it again,
  // since otherwise other sessions are still working on it.
  bool opened = false;
  if (!IsOpen()) {
    InternalOpenDatabase(session);
    opened = true;
  }
  TQLVDiskPageManager* manager = DiskPageManager();
  const bool exclusive = manager->Exclusive();
  int32_t sessionID = -1;
  bool slotTaken = false;
  try {
    // An exclusive file has no other process to agree with, so the object numbers its own
    // sessions; a shared one takes a slot that other processes can see.
    if (exclusive) {
      sessionID = GetNewSessionID();
    } else {
      sessionID = FActiveSessionsFile->Connect();
      // Set only after Connect has returned, so the catch block does not give back a slot that was
      // never taken.
      slotTaken = true;
    }
    const TQLVDBHeader& header = manager->DBHeader();
    // For a shared file the smaller of header and cap counts: a header value of 254 gives 254, one
    // of 2000000 gives 1000000. An exclusive file ignores the header's count.
    const int64_t limit =
        exclusive ? kMaxSessionsPerDatabase : std::min<int64_t>(header.MaxSessionCount, kMaxSessionsPerDatabase);
    TQLVOptions options;
    options.MaxSessionCount = header.MaxSessionCount;
    options.PageSize = header.PageSize;
    options.ExtentPageCount = header.ExtentPageCount;
    options.RandomSearchRetryCount = session.Options().RandomSearchRetryCount;
    session.SetOptions(options);
    // The session's record is replaced by the file's own parameters, and a session without a
    // record is left without one.
    if (session.CryptoParams()) AssignCryptoInfo(*session.CryptoParams(), &FCryptoParams);
    // Two separate tests: this one counts the sessions of this object, while the next looks at the
    // ID, which other processes' slots can push up. With a limit of 5, a sixth session here fails
    // with 10843; ID 5 passes and ID 6 fails with 11334.
    if (SessionsCount() >= limit) RaiseQLV(10843, msg::SCannotConnectSession, {limit});
    if (sessionID > limit) RaiseQLV(11334, msg::SCannotConnectSession, {limit});
    // The base class registers the session last, after every refusal above, so a refused session
    // never enters the count.
    session.SetSessionID(sessionID);
    TQLVDatabaseData::ConnectSession(session);
  } catch (...) {
    // A refused session keeps no slot: the slot is a byte lock that would
    // otherwise stay held until the file closes.
    if (slotTaken) {
      try {
        FActiveSessionsFile->Disconnect(sessionID);
      } catch (...) {}
    }
    if (opened) InternalCloseDatabase();
    throw;
  }
}

// The base class decides whether the session belongs here. An unchanged count means it does not,
// and then no slot may be freed, because that ID could be another session's.
void TQLVDiskDatabaseData::DisconnectSession(TQLVBaseSession& session) {
  TQLVThreadSyncGuard guard(ThreadSync(), true);
  const int32_t before = SessionsCount();
  TQLVDatabaseData::DisconnectSession(session);
  if (SessionsCount() == before) return;  // not a session of this object
  // An error while freeing the slot is held back so that the last session still closes the file;
  // it is rethrown once that is done.
  std::exception_ptr slotError;
  if (IsOpen() && !DiskPageManager()->Exclusive() && FActiveSessionsFile) {
    try {
      FActiveSessionsFile->Disconnect(session.SessionID());
    } catch (...) { slotError = std::current_exception(); }
  }
  if (SessionsCount() == 0 && IsOpen()) InternalCloseDatabase();
  if (slotError) std::rethrow_exception(slotError);
}

// After a successful call the object no longer exists, so the caller must not touch its pointer
// again. With sessions connected the call does nothing.
void TQLVDiskDatabaseData::FreeIfNoSessionsConnected() {
  if (SessionsCount() > 0) return;
  if (IsOpen()) RaiseQLV(10499, msg::SDatabaseFileNotClosed);
  delete this;
}

// ---- Table-list lock ----

bool TQLVDiskDatabaseData::InternalLockTableList(bool exclusive) {
  // A closed object has no manager and answers false, which TQLVTableListLock turns into the
  // caller's lock error.
  TQLVDiskPageManager* manager = DiskPageManager();
  return manager && manager->LockTableList(exclusive);
}

bool TQLVDiskDatabaseData::InternalUnlockTableList() {
  TQLVDiskPageManager* manager = DiskPageManager();
  return manager && manager->UnlockTableList();
}

TQLVTableListLock::TQLVTableListLock(TQLVDiskDatabaseData& database, bool exclusive, int32_t lockCode)
    : FDatabase(database) {
  // The list file is tested first, so a closed database fails with the same code as a lock that
  // could not be taken.
  if (!FDatabase.TableListFile() || !FDatabase.InternalLockTableList(exclusive))
    RaiseQLV(lockCode, msg::SErrorLockingTables, {FDatabase.FileNameText()});
  FHeld = true;
  // Counted once the lock is held, for shared and exclusive locks alike. Any increase makes the
  // records kept by FindView unusable, including those of other databases.
  GTableListLocks.fetch_add(1, std::memory_order_acq_rel);
}

TQLVTableListLock::~TQLVTableListLock() {
  if (!FHeld) return;
  try {
    FDatabase.InternalUnlockTableList();
  } catch (...) {}
}

void TQLVTableListLock::Release(int32_t unlockCode) {
  if (!FHeld) return;
  // Cleared before the unlock, so that if the unlock fails and raises, the destructor does not try
  // a second time.
  FHeld = false;
  if (!FDatabase.InternalUnlockTableList())
    RaiseQLV(unlockCode, msg::SErrorUnlockingTables, {FDatabase.FileNameText()});
}

// The frame for list operations: `work` gets the freshly loaded list and its result is returned
// after the unlock. `save` both writes the list and wraps everything in a change frame;
// `reloadOnFailure` discards the list in memory when something throws, for work that may leave it
// half-changed. The two codes name the caller in lock and unlock errors.
template <class F>
auto TQLVDiskDatabaseData::WithTableList(bool exclusive, int32_t lockCode, int32_t unlockCode, bool save,
                                         bool reloadOnFailure, F&& work) {
  using TResult = std::invoke_result_t<F, TQLVTableListFile&>;
  // A change of the list is one frame, opened before the list's lock.
  TQLVPageManager* const store = save ? PageManager() : nullptr;
  if (store != nullptr) store->BeginChangeFrame();
  // Optional, because the lock must be taken inside a try block and yet outlive it for the work
  // and the error path below.
  std::optional<TQLVTableListLock> lock;
  try {
    lock.emplace(*this, exclusive, lockCode);
  } catch (...) {
    // No lock is held here, but the frame is already open and would otherwise stay open for later
    // changes.
    if (store != nullptr) store->AbortChangeFrame();
    throw;
  }
  TQLVTableListFile& list = *FTableListFile;
  try {
    list.Load();
    // A void result cannot be stored in a variable, hence two branches with the same steps. The
    // other one has to keep the result, since saving and unlocking come after the work.
    if constexpr (std::is_void_v<TResult>) {
      work(list);
      if (save) list.Save();
      // The frame ends before the lock is released, so whoever takes the lock next finds the
      // change complete.
      if (store != nullptr) store->EndChangeFrame();
      lock->Release(unlockCode);
    } else {
      TResult result = work(list);
      if (save) list.Save();
      if (store != nullptr) store->EndChangeFrame();
      lock->Release(unlockCode);
      return result;
    }
  } catch (...) {
    // Undone while the list is still locked: nobody reads it half-written.
    if (store != nullptr && store->AbortChangeFrame()) list.MarkNotLoaded();
    // Makes the next Load read the file again instead of trusting entries that the failed work may
    // have altered.
    if (reloadOnFailure) list.MarkNotLoaded();
    // A failed release replaces the error on its way.
    lock->Release(unlockCode);
    throw;
  }
}

bool TQLVDiskDatabaseData::BeginDefinitionChanges() {
  TQLVDatabaseData::BeginDefinitionChanges();
  TQLVDiskPageManager* store = DiskPageManager();
  // The answer tells the caller whether changes can be undone through the file's journal; it is
  // false while closed. The base class's own return value is not used.
  return store != nullptr && store->UseJournal();
}

void TQLVDiskDatabaseData::EndDefinitionChanges() {
  try {
    TQLVDatabaseData::EndDefinitionChanges();
  } catch (...) {
    // If ending the changes fails, the list in memory may hold entries the file does not, so it
    // must be read again.
    if (FTableListFile != nullptr) FTableListFile->MarkNotLoaded();
    throw;
  }
}

void TQLVDiskDatabaseData::AbortDefinitionChanges() noexcept {
  TQLVDatabaseData::AbortDefinitionChanges();
  // Done without any condition: after an abort the file may be back at its earlier state while the
  // list in memory still shows the dropped changes.
  if (FTableListFile != nullptr) FTableListFile->MarkNotLoaded();
}

// ---- Table-list operations ----

void TQLVDiskDatabaseData::GetTablesList(TQLVBaseSession* /*session*/, TQLVWideStringList& list) {
  WithTableList(false, 11798, 10613, false, false, [&](TQLVTableListFile& file) { file.GetTablesList(list); });
}

TQLVTableInfoArray TQLVDiskDatabaseData::GetTablesInfo(bool sortByTableName) {
  return WithTableList(false, 11927, 11928, false, false,
                       [&](TQLVTableListFile& file) { return file.GetTablesInfo(sortByTableName); });
}

TQLVTableState TQLVDiskDatabaseData::GetTableState(std::u16string_view tableName) {
  return WithTableList(false, 11929, 11930, false, false, [&](TQLVTableListFile& file) {
    TQLVTableListItem item;
    // A name that is not in the list gives a value-initialized state and no error, so callers that
    // must tell the two apart need TableExists.
    if (!file.GetTableItemIfExists(WideNameCRC(tableName, true), tableName, item)) return TQLVTableState{};
    return file.LoadTableState(item);
  });
}

bool TQLVDiskDatabaseData::TableExists(TQLVBaseSession* /*session*/, std::u16string_view tableName) {
  return WithTableList(false, 10614, 10615, false, false,
                       [&](TQLVTableListFile& file) { return file.TableExists(tableName); });
}

std::u16string TQLVDiskDatabaseData::GetTableComment(std::u16string_view tableName) {
  return WithTableList(false, 11965, 11966, false, false,
                       [&](TQLVTableListFile& file) { return file.GetTableComment(tableName); });
}

void TQLVDiskDatabaseData::SetTableComment(std::u16string_view tableName, std::u16string_view comment) {
  // Needs the exclusive lock and `save`, since the comment is stored in the list itself.
  WithTableList(true, 11967, 11968, true, false,
                [&](TQLVTableListFile& file) { file.SetTableComment(tableName, comment); });
}

void TQLVDiskDatabaseData::CreateView(TQLVBaseSession& /*session*/, std::u16string_view viewName,
                                      std::unique_ptr<TQLVViewDef> viewDef) {
  WithTableList(true, 12567, 12569, true, true, [&](TQLVTableListFile& file) {
    // Searched under the same exclusive lock that the creation runs under, so nobody can take the
    // name in between. An index of 0 or more means a table or view already has it.
    if (file.FindTableItemIndex(WideNameCRC(viewName, true), viewName, true) >= 0)
      RaiseQLV(12568, msg::SViewTableAlreadyExists, {viewName});
    file.CreateView(viewName, std::move(viewDef));
  });
}

void TQLVDiskDatabaseData::DropView(TQLVBaseSession& /*session*/, std::u16string_view viewName, bool bCascade) {
  WithTableList(true, 12581, 12582, true, true, [&](TQLVTableListFile& file) {
    // A missing view is an error here as in memory, not a silent success.
    if (!file.ViewExists(viewName)) RaiseQLV(12624, msg::SViewNotExists, {viewName});
    file.DropView(viewName, bCascade);
  });
}

std::unique_ptr<TQLVViewDef> TQLVDiskDatabaseData::FindView(TQLVBaseSession& /*session*/,
                                                            std::u16string_view viewName) {
  // Emptied before the look-up, so that finding a view, finding nothing or failing cannot leave an
  // older table's record to be served.
  tLookedUp.Database = nullptr;
  return WithTableList(true, 12572, 12573, false, true, [&](TQLVTableListFile& file) {
    std::unique_ptr<TQLVViewDef> view = file.FindView(viewName);
    // A cursor is opened on a name that is not a view's: the table's item
    // read under this very lock spares the open a lock of its own.
    const uint32_t crc = WideNameCRC(viewName, true);
    TLookedUpTable& found = tLookedUp;
    // The item and comment are written straight into this thread's record. That is harmless when
    // nothing is found, because Database is still null and the record stays empty.
    if (view == nullptr && file.GetTableItemIfExists(crc, viewName, found.Item, found.Comment)) {
      found.Database = this;
      // The guard of this look-up has already been counted. If the count was 41 before the call,
      // it is 42 now, and the record serves only while it is still 42.
      found.ListLock = GTableListLocks.load(std::memory_order_acquire);
      found.Ticks = DiskPageManager() != nullptr ? DiskPageManager()->TickCount() : 0;
      found.NameCRC = crc;
      found.Name.assign(viewName);
    }
    return view;
  });
}

bool TQLVDiskDatabaseData::TakeLookedUpTable(uint32_t tableNameCRC, std::u16string_view tableName,
                                             TQLVTableListItem& tableItem, std::u16string& comment) {
  TLookedUpTable& found = tLookedUp;
  // A record of another database is left alone, since its own open may still follow.
  if (found.Database != this) return false;
  // Emptied before the checks, so a record is used at most once and a rejected one is not offered
  // again.
  found.Database = nullptr;
  // Only while no list lock was taken here since, the list as read then
  // is the list this process knows; another process may change it after
  // the look-up as after the open's own, before the table's lock is held.
  TQLVDiskPageManager* manager = DiskPageManager();
  // Every condition must hold for the record to serve. An age of 100 ms still passes and 101 does
  // not. The CRC is compared before the name because it is cheaper; the name then decides, as
  // different names can share a CRC.
  if (manager == nullptr || found.ListLock != GTableListLocks.load(std::memory_order_acquire) ||
      manager->TickCount() - found.Ticks > kLookUpServesMs || found.NameCRC != tableNameCRC ||
      found.Name != tableName)
    return false;
  tableItem = found.Item;
  // Moved rather than copied, which is possible because the record was emptied above and will not
  // be read again.
  comment = std::move(found.Comment);
  return true;
}

// ---- Unguarded table-list access for the disk tables ----

bool TQLVDiskDatabaseData::GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName,
                                                TQLVTableListItem& tableItem) {
  // This call and its neighbours below do not lock or load. The database must be open, and the
  // caller must hold a TQLVTableListLock with the list loaded, or the answer may come from an
  // outdated list.
  return FTableListFile->GetTableItemIfExists(tableNameCRC, tableName, tableItem);
}

bool TQLVDiskDatabaseData::GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName,
                                                TQLVTableListItem& tableItem, std::u16string& comment) {
  return FTableListFile->GetTableItemIfExists(tableNameCRC, tableName, tableItem, comment);
}

bool TQLVDiskDatabaseData::GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName,
                                                TQLVTableListItem& tableItem, int32_t& itemIndex) {
  // The index that comes back is the one UpdateTableItem expects. It is a position in the list, so
  // use it under the same lock; a change of the list by someone else could shift it.
  return FTableListFile->GetTableItemIfExists(tableNameCRC, tableName, tableItem, itemIndex);
}

void TQLVDiskDatabaseData::UpdateTableItem(int32_t itemIndex, const TQLVTableListItem& tableItem,
                                           std::u16string_view comment) {
  FTableListFile->UpdateTableItem(itemIndex, tableItem, comment);
}

TQLVTableState TQLVDiskDatabaseData::LoadTableState(const TQLVTableListItem& tableItem) {
  return FTableListFile->LoadTableState(tableItem);
}

void TQLVDiskDatabaseData::LookAtTableStateBytes(const TQLVTableListItem& tableItem,
                                                 std::span<uint8_t, kTableStateSize> bytes, TQLVPlacedLook* place) {
  FTableListFile->LookAtTableStateBytes(tableItem, bytes, place);
}

void TQLVDiskDatabaseData::SaveTableState(const TQLVTableListItem& tableItem, const TQLVTableState& tableState) {
  // Writes the state by way of the item, so the item must be the one the list holds now.
  FTableListFile->SaveTableState(tableItem, tableState);
}

void TQLVDiskDatabaseData::PutBackTable(TQLVTableListItem& tableItem, const TQLVTableState& tableState,
                                        std::u16string_view tableName, std::u16string_view comment) {
  try {
    // Uses the guard directly instead of WithTableList, because the table's state has to be
    // written as a further step after the list is saved, under the same lock.
    TQLVTableListLock lock(*this, true, kTableListLockForDeleteCode);
    TQLVTableListFile& list = *FTableListFile;
    try {
      list.Load();
      // The item is passed as a variable because the table gets a new state slot; the
      // SaveTableState call below needs the item as it stands after this call.
      list.CreateTable(tableItem, tableState, tableName, comment);
      list.Save();
      list.SaveTableState(tableItem, tableState);
    } catch (...) {
      // The list may already contain the table while the file does not, so it is dropped from
      // memory and the next user reads it afresh.
      list.MarkNotLoaded();
      throw;
    }
    // Released inside the outer try, so a failed unlock is also reported as a table not put back.
    lock.Release(kTableListLockForDeleteCode);
  } catch (const EQLVException& e) {
    // Turns any EQLVException from locking, writing or unlocking into one error that carries the
    // original text. Exceptions of other types pass through unchanged.
    RaiseQLV(kTableNotPutBackCode, msg::STableNotPutBack, {tableName, FileNameText(), std::string_view(e.what())});
  }
}

// ---- Files ----

void TQLVDiskDatabaseData::CreateDatabase(TQLVBaseSession& session) {
  TQLVThreadSyncGuard guard(ThreadSync(), true);
  // Creating replaces the file: never the one this object has open.
  if (IsOpen()) RaiseQLV(10498, msg::SDatabaseFileInUse, {FileNameText()});
  // The object takes over names, options, lock and crypto parameters just as an open would, and
  // they stay set after the new file is closed.
  SetLockParams(session.LockParams());
  AssignCryptoInfo(FCryptoParams, session.CryptoParams());
  FOptions = session.Options();
  SetDatabaseNames(session.DatabaseFileName(), session.DatabaseFileNameUnicode());
  // The size is narrowed to 16 bits below. 65535 still fits, but 65536 would turn into 0, so
  // larger values are refused before any file is touched.
  if (FOptions.PageSize > 0xFFFF)
    RaiseQLV(50110, msg::SInvalidNewDatabaseParameter, {"PageSize", static_cast<int64_t>(FOptions.PageSize)});

  // Kept local and not given to SetPageManager, so IsOpen() stays false throughout and the object
  // is closed whatever happens.
  auto manager = std::make_unique<TQLVDiskPageManager>(LockParams(), DiskFileSystem());
  manager->CryptoInfo() = FCryptoParams;
  std::unique_ptr<TQLVStoredFunctionCatalog> catalog;
  std::unique_ptr<TQLVSystemDirectory> directory;
  std::unique_ptr<TQLVActiveSessionFile> sessions;
  std::unique_ptr<TQLVTableListFile> tables;
  // The helpers were built on the manager's pointer, so both the success and the error path free
  // them before the manager closes the file.
  auto release = [&]() {
    catalog.reset();
    tables.reset();
    sessions.reset();
    directory.reset();
  };
  try {
    manager->CreateAndOpenDatabase(DatabaseName(), DatabaseNameUnicode(), FOptions.MaxSessionCount,
                                   static_cast<uint16_t>(FOptions.PageSize), FOptions.ExtentPageCount, true);
    directory = std::make_unique<TQLVSystemDirectory>(manager.get());
    sessions = std::make_unique<TQLVActiveSessionFile>(manager.get(), LockParams());
    tables = std::make_unique<TQLVTableListFile>(manager.get());
    directory->CreateDirectory();
    // Creating an internal file returns its first page, and the directory records that page under
    // the file's type. InternalOpenDatabase later finds the file by this entry.
    directory->CreateFile(dbftActiveSessionsList, sessions->CreateFile(static_cast<int32_t>(FOptions.MaxSessionCount)));
    directory->CreateFile(dbftTablesList, tables->CreateFile());
    int32_t catalogPageNo = -1;
    if (const TQLVDiskCatalogFactory factory = GDiskCatalogFactory.load()) {
      // With `create` true the factory reports the new catalog's first page through the last
      // argument, which is why it is a variable and not a constant.
      catalog = factory(manager.get(), true, catalogPageNo);
    } else {
      // The file layout reserves the catalog's page whether or not this
      // program runs stored functions: make the empty catalog the SQL layer
      // would make, so the file is the same either way.
      TQLVInternalDBFile file(manager.get(), static_cast<uint16_t>(TQLVPageTypeID::ptStoredFunctions), -1, false, false,
                              nullptr);
      file.CreateFile(0, -1, TQLVDBStateType::dbstNone, 0);
      manager->WriteSFMHeader(TQLVSFMHeader{});
      catalogPageNo = file.StartPageNo();
    }
    directory->CreateFile(dbftStoredFunctionManager, catalogPageNo);
    // Saved after all three entries are in; the flush that follows pushes the finished file out
    // before it is closed.
    directory->SaveDirectory();
    manager->FlushFileBuffers();
  } catch (...) {
    release();
    try {
      manager->CloseDatabase();
    } catch (...) {}
    throw;
  }
  release();
  // Outside the try block, so an error on closing reaches the caller instead of being dropped as
  // it is on the failure path.
  manager->CloseDatabase();
}

TQLVTableData* TQLVDiskDatabaseData::CreateTableData(TQLVCursor& cursor) {
  // Held by a unique_ptr until AddTableData has taken it into the object's list; if that throws,
  // the table is freed. The pointer returned to the caller is not an owning one.
  auto table = std::make_unique<TQLVDiskTableData>(this);
  table->SetTableName(cursor.TableName());
  AddTableData(table.get());
  return table.release();
}

void TQLVDiskDatabaseData::FlushFileBuffers() {
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  // A closed database has nothing to flush, so the call then does nothing. The shared guard keeps
  // the manager from being closed meanwhile.
  if (TQLVDiskPageManager* manager = DiskPageManager()) manager->FlushFileBuffers();
}

void TQLVDiskDatabaseData::LoadDatabaseFromStream(TQLVBaseSession& /*session*/, TStream& /*stream*/) {
  RaiseQLV(kDiskDatabaseNoStreamCode, msg::SDiskDatabaseNoStream);
}

void TQLVDiskDatabaseData::SaveDatabaseToStream(TQLVBaseSession& /*session*/, TStream& /*stream*/,
                                                uint8_t /*compressionAlgorithm*/, uint8_t /*compressionMode*/,
                                                int32_t /*blockSize*/) {
  RaiseQLV(kDiskDatabaseNoStreamCode, msg::SDiskDatabaseNoStream);
}

// ---- Probes ----

struct TQLVDiskDatabaseData::TProbe {
  // The manager to use in either case: the database's open one, or the one in Owned.
  TQLVDiskPageManager* Manager = nullptr;
  // Empty when the open manager is borrowed. When set, it frees the temporary manager with the
  // probe. Moving a probe is fine, as the manager stays at its address and Manager remains valid.
  std::unique_ptr<TQLVDiskPageManager> Owned;
  bool WasOpen = false;
};

// Callers hold ThreadSync() for as long as they use the probe, because a borrowed manager would be
// freed by a close in the meantime.
TQLVDiskDatabaseData::TProbe TQLVDiskDatabaseData::OpenProbe(TQLVBaseSession& session, bool open) {
  TProbe probe;
  if (TQLVDiskPageManager* manager = DiskPageManager()) {
    probe.Manager = manager;
    probe.WasOpen = true;
    return probe;
  }
  probe.Owned = std::make_unique<TQLVDiskPageManager>(LockParams(), DiskFileSystem());
  probe.Manager = probe.Owned.get();
  if (open) {
    // OpenDatabase takes this as a variable that it may change; the outcome does not matter to a
    // probe, so it is not read back.
    bool readOnly = true;
    // The manager's destructor closes the file when this fails.
    probe.Manager->OpenDatabase(session.DatabaseFileName(), session.DatabaseFileNameUnicode(), readOnly, false, true);
  }
  return probe;
}

double TQLVDiskDatabaseData::GetFormatVersion(TQLVBaseSession& session) {
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  TProbe probe = OpenProbe(session, true);
  probe.Manager->ReadDBHeader();
  return probe.Manager->DBHeader().Version;
}

int32_t TQLVDiskDatabaseData::GetTotalPageCount(TQLVBaseSession& session) {
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  TProbe probe = OpenProbe(session, true);
  return probe.Manager->GetTotalPageCount();
}

int32_t TQLVDiskDatabaseData::GetFreePageCount(TQLVBaseSession& session) {
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  TProbe probe = OpenProbe(session, true);
  return probe.Manager->GetFreePageCount();
}

bool TQLVDiskDatabaseData::IsDatabaseEncrypted(TQLVBaseSession& session) {
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  TProbe probe;
  // Only a failure to open turns into an answer here. An error while reading the header afterwards
  // still reaches the caller.
  try {
    probe = OpenProbe(session, true);
  } catch (const EQLVException&) { return false; }
  probe.Manager->ReadDBHeader();
  return probe.Manager->DBHeader().CryptoHeader.CryptoAlgorithm != 0;
}

bool TQLVDiskDatabaseData::IsDatabaseEncryptedByPassword(TQLVBaseSession& session) {
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  TProbe probe;
  try {
    probe = OpenProbe(session, true);
  } catch (const EQLVException&) { return false; }
  probe.Manager->ReadDBHeader();
  return probe.Manager->DBHeader().CryptoHeader.CryptoAskPassword == 1;
}

bool TQLVDiskDatabaseData::IsCryptoParamsValid(TQLVBaseSession& session) {
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  TProbe probe;
  try {
    probe = OpenProbe(session, true);
  } catch (const EQLVException&) { return true; }
  TQLVCryptoInfo given;
  // A working copy, wiped before returning. A session without crypto parameters gives an empty
  // record, which still passes if the file is not encrypted.
  AssignCryptoInfo(given, session.CryptoParams());
  // When the file is already open, the session's parameters are checked as given and not changed.
  // Only a probe that opened the file itself merges them with the file's.
  if (!probe.WasOpen) {
    // The file decides cipher, mode and vector size; the session brings
    // the secret.
    TQLVCryptoInfo merged;
    // Starts from the file's values, then lays the session's key, password and vector over them.
    // If the file uses cipher 2 and the session names 5, the merged record keeps 2, and so does
    // the session's own record afterwards.
    AssignCryptoInfo(merged, &probe.Manager->CryptoInfo());
    merged.KeyInfo = given.KeyInfo;
    merged.Password = given.Password;
    merged.UseInitVector = given.UseInitVector;
    merged.InitVector = given.InitVector;
    if (session.CryptoParams()) AssignCryptoInfo(*session.CryptoParams(), &merged);
    AssignCryptoInfo(given, &merged);
    WipeCryptoInfo(merged);
  }
  probe.Manager->ReadDBHeader();
  const TQLVCryptoHeader& header = probe.Manager->DBHeader().CryptoHeader;
  // Algorithm 0 means there is no encryption, so any key or password counts as valid and the
  // header check is skipped.
  const bool valid = header.CryptoAlgorithm == 0 || CheckCryptoHeader(header, given);
  WipeCryptoInfo(given);
  return valid;
}

bool TQLVDiskDatabaseData::IsQuendalDatabaseFile(TQLVBaseSession& session) {
  // Tested before anything else, so a missing file answers false even on an object that is open,
  // and no page manager is created for it.
  if (!FileExistsAnsiOrUnicode(session.DatabaseFileName(), session.DatabaseFileNameUnicode())) return false;
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  // An open file has already passed the checks of an open, so it need not be examined again.
  if (IsOpen()) return true;
  TQLVDiskPageManager manager(LockParams(), DiskFileSystem());
  return manager.IsQuendalDatabaseFile(session.DatabaseFileName(), session.DatabaseFileNameUnicode());
}

void TQLVDiskDatabaseData::RemoveDatabaseFromExe(TQLVBaseSession& session) {
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  // On a closed object the probe only supplies a manager and opens nothing, because
  // RemoveDatabaseFromExe is given the file names and works from those.
  TProbe probe = OpenProbe(session, false);
  probe.Manager->RemoveDatabaseFromExe(session.DatabaseFileName(), session.DatabaseFileNameUnicode());
}

void TQLVDiskDatabaseData::MakeExeDatabase(TQLVBaseSession& session, std::u16string_view exeFileName,
                                           std::u16string_view exeDatabaseFileName) {
  const std::u16string exeName(exeFileName);
  const std::u16string targetName(exeDatabaseFileName);
  // Creating the target empties it first: were it one of the inputs, that
  // input would be lost.
  const std::string target = CanonicalFilePath(PathFromWide(targetName));
  // Both sides are compared in canonical form, so two spellings of one path are recognized as the
  // same file.
  const std::string database =
      CanonicalFilePath(NativePath(session.DatabaseFileName(), session.DatabaseFileNameUnicode()));
  if (target == CanonicalFilePath(PathFromWide(exeName)) || target == database)
    RaiseQLV(50304, msg::SExeDatabaseOverInput, {targetName});

  // Created only after the comparison above, because fmCreate empties an existing file.
  TQLVFileStream output(targetName, fmCreate);
  try {
    // Opened without denying others anything, as the program file may be in use. The database
    // below denies writers, so its bytes cannot change while they are copied.
    TQLVFileStream exe(exeName, fmOpenRead | fmShareDenyNone);
    AppendStream(output, exe);
    if (!session.DatabaseFileName().empty()) {
      TQLVFileStream db(session.DatabaseFileName(), fmOpenRead | fmShareDenyWrite);
      AppendStream(output, db);
    } else {
      TQLVFileStream db(session.DatabaseFileNameUnicode(), fmOpenRead | fmShareDenyWrite);
      AppendStream(output, db);
    }
  } catch (...) {
    // No half-written program is left that looks like a finished one.
    output.SetSize(0);
    throw;
  }
}

}  // namespace qlv
