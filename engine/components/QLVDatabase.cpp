/*
 * Manages one database connection for a component: it builds an engine session or borrows one,
 * counts its users and closes it with the attached datasets. FHandle is the session in use;
 * FOwnedHandle holds it when built here, while FAcquiredHandle marks a borrowed one that must not
 * be freed. Open checks the names, then shares a handle or calls Connect, and finally raises the
 * reference count; InternalClose undoes all of this in one go, whatever the count. Most property
 * setters that affect the connection close it first. The editors at the top keep parameters within
 * range until CreateHandle copies them into a new session.
 */
#include "engine/components/QLVDatabase.h"

#include <algorithm>
#include <climits>

#include "engine/base/QLVException.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVLocalSession.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

std::atomic<bool> gDesignMode{false};

// The open-database text ending in the check's number (" 2", " 3", " 4").
std::string OpenDatabaseText(int number) { return std::string(msg::SDatabaseOpen) + " " + std::to_string(number); }

// The low 32 bits of an object's identity, as 8 hexadecimal digits.
std::string IdentityText(const void* object) {
  std::string text;
  // Eight digits with leading zeros: an address ending in 0x0000ABCD gives 0000ABCD, whatever its
  // upper half holds.
  FormatMessage("%08X", {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object))}, text);
  return text;
}

}  // namespace

// Relaxed order is enough because the flag stands alone and announces no other data.
bool QLVDesignMode() { return gDesignMode.load(std::memory_order_relaxed); }

void MarkQLVDesignMode() { gDesignMode = true; }

void ClearQLVDesignMode() { gDesignMode = false; }

// ---- Editors ----

void TQLVLockParamsEditor::SetRetryCount(int32_t value) {
  // A value below 1 is ignored, not raised to 1: setting 0 after 5 leaves 5.
  if (value >= 1) FRetryCount = value;
}

void TQLVLockParamsEditor::SetDelay(int32_t value) {
  // Unlike the retry count, 0 is accepted here; negative values leave the old delay.
  if (value >= 0) FDelay = value;
}

void TQLVLockParamsEditor::SetLockParams(const TQLVLockParams& value) {
  FRetryCount = value.RetryCount;
  FDelay = value.Delay;
}

void TQLVOptionsEditor::SetMaxSessionCount(uint32_t value) {
  // The option setters clamp where the lock setters ignore: 0 becomes 1 here.
  FOptions.MaxSessionCount = std::clamp<uint32_t>(value, 1, kQLVMaxSessionCountLimit);
}

// For example, 64 is stored as 128 and 70000 as 65535.
void TQLVOptionsEditor::SetPageSize(uint32_t value) { FOptions.PageSize = std::clamp<uint32_t>(value, 128, 65535); }

void TQLVOptionsEditor::SetExtentPageCount(uint16_t value) {
  // For example, 2 is stored as 4 and 300 as 256.
  FOptions.ExtentPageCount = std::clamp<uint16_t>(value, 4, 256);
}

void TQLVOptionsEditor::SetRandomSearchRetryCount(uint32_t value) {
  FOptions.RandomSearchRetryCount = std::clamp<uint32_t>(value, 1, 100);
}

TQLVBackupParamsEditor::TQLVBackupParamsEditor() : FCryptoParams(std::make_unique<TQLVCryptoParamsEditor>()) {}

TQLVBackupParamsEditor::~TQLVBackupParamsEditor() = default;

void TQLVBackupParamsEditor::Assign(const TQLVBackupParamsEditor& source) {
  FBlockSize = source.FBlockSize;
  FDescription = source.FDescription;
  FCompressionAlgorithm = source.FCompressionAlgorithm;
  FCompressionMode = source.FCompressionMode;
  // Copies the contents, not the pointer, so each editor keeps its own crypto parameters object.
  FCryptoParams->Assign(*source.FCryptoParams);
}

// ---- Construction ----

TQLVDatabase::TQLVDatabase(TComponent* owner)
    : TComponent(owner),
      FBackupParams(std::make_unique<TQLVBackupParamsEditor>()),
      FLockParams(std::make_unique<TQLVLockParamsEditor>()),
      FOptions(std::make_unique<TQLVOptionsEditor>()),
      FCryptoParams(std::make_unique<TQLVCryptoParamsEditor>()) {
  FDatabaseName = MakeUniqueObjectName("QuendalDB_");
  // An owner that is itself a session becomes this database's session; any other owner, or none,
  // leads to the default session, which may be null.
  FSession = dynamic_cast<TQLVSession*>(owner);
  if (FSession == nullptr) FSession = DefaultSession();
  if (FSession != nullptr) {
    FSessionName = FSession->SessionName();
    FSession->AddDatabase(this);
  }
  if (owner != nullptr && owner->Designing()) MarkQLVDesignMode();
  NotifyInserted();
}

TQLVDatabase::~TQLVDatabase() {
  // Must come first: if a disconnect handler calls Close, the destroying state keeps Close from
  // deleting the component a second time.
  Destroying_();
  try {
    InternalClose();
  } catch (...) {
    // A disconnect handler raised; the component goes all the same.
  }
  // Left until after InternalClose, which still notifies the session of the closing.
  if (FSession != nullptr) FSession->RemoveDatabase(this);
}

void TQLVDatabase::LeaveSession() noexcept {
  // The session is cleared before the close, so InternalClose skips its notification to a session
  // that is going away.
  FSessionName.clear();
  FSession = nullptr;
  try {
    InternalClose();
  } catch (...) {
    // As in the destructor.
  }
}

void TQLVDatabase::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Only the removal of the session in use matters here, and the default session is exempt.
  // RemoveDatabase has to run before LeaveSession, which nulls FSession.
  if (operation == opRemove && component != nullptr && component == FSession && !FSession->IsDefault()) {
    FSession->RemoveDatabase(this);
    LeaveSession();
  }
}

// ---- Connection ----

std::unique_ptr<TQLVLocalSession> TQLVDatabase::CreateHandle() {
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetInMemory(FInMemory);
  session->SetDatabaseName(FDatabaseName);
  session->SetSessionName(FSessionName);
  // In-memory wins over temporary: with both flags set, the session is in-memory and not
  // temporary.
  const bool temporary = FTemporary && !FInMemory;
  session->SetTemporary(temporary);
  if (temporary) session->SetInMemory(false);
  // In-memory and temporary databases have no file name of their own here and go by the database
  // name.
  session->SetDatabaseFileName(FInMemory || temporary ? FDatabaseName : FDatabaseFileNameAnsi);
  session->SetDatabaseFileNameUnicode(FDatabaseFileNameUnicode);
  session->SetLockParams(FLockParams->GetLockParams());
  session->SetOptions(FOptions->GetOptions());
  *session->CryptoParams() = FCryptoParams->GetCryptoParams();
  // The identity SetHandle checks a handed-in engine session against.
  if (FSession != nullptr) session->SetSessionHandle(FSession->Handle());
  return session;
}

// Does nothing for a borrowed handle, since FOwnedHandle is then empty. FHandle is nulled along
// with the owned session because it pointed to the same object.
void TQLVDatabase::FreeSessionHandle() noexcept {
  if (!FOwnedHandle) return;
  try {
    if (FOwnedHandle->Connected()) FOwnedHandle->SetConnected(false);
  } catch (...) {
    // The session is freed below whatever its disconnect said.
  }
  FOwnedHandle.reset();
  FHandle = nullptr;
}

// Builds and connects an engine session under the session lock. Built means this call made the
// connection, FoundBuilt that another thread had made it first, and Dropped that an error was
// swallowed because the owner is still being created.
TQLVDatabase::TConnectResult TQLVDatabase::Connect() {
  TQLVSession& session = *FSession;
  session.LockSession(true);
  struct TUnlock {
    TQLVSession& Session;
    ~TUnlock() { Session.UnlockSession(); }
  } unlock{session};
  // Another thread may have connected while this one waited for the lock.
  if (Connected()) return TConnectResult::FoundBuilt;
  std::unique_ptr<TQLVLocalSession> built;
  try {
    built = CreateHandle();
  } catch (const std::exception& e) { DatabaseError(std::string(msg::SDatabaseOpenError) + "\r\n" + e.what(), this); }
  const bool dropErrors = Owner() != nullptr && Owner()->Creating();
  try {
    // Both modes are set before SetConnected, so they are in place when the connection is made.
    built->SetReadOnly(FReadOnly);
    built->SetExclusive(FExclusive);
    built->SetConnected(true);
  } catch (...) {
    try {
      if (built->Connected()) built->SetConnected(false);
    } catch (...) {
      // Freed below all the same.
    }
    built.reset();
    if (dropErrors) return TConnectResult::Dropped;
    throw;
  }
  // Read back after connecting, as the engine may have settled on another mode than the one asked
  // for; options and crypto parameters are read back below for the same reason.
  FReadOnly = built->ReadOnly();
  // Ownership moves to the component only after a successful connect; until then a failure frees
  // the session through the local pointer.
  FOwnedHandle = std::move(built);
  FAcquiredHandle = false;
  FHandle = FOwnedHandle.get();
  try {
    FOptions->SetOptions(FOwnedHandle->Options());
    FCryptoParams->SetCryptoParams(*FOwnedHandle->CryptoParams());
    session.DBNotify(dbOpen, this);
  } catch (...) {
    // The engine session stays connected.
    if (dropErrors) return TConnectResult::Dropped;
    throw;
  }
  return TConnectResult::Built;
}

// Each successful call adds one reference, and only the first makes the connection: two calls in a
// row give one connection and a count of 2.
void TQLVDatabase::Open() {
  if (!Connected()) {
    if (BeforeConnect) BeforeConnect(*this);
    CheckDatabaseName();
    // Has to precede the handle search and Connect, as both go through FSession.
    CheckSessionName(true);
    TQLVBaseSession* shared =
        FHandleShared ? FSession->FindDatabaseHandle(FDatabaseName, FInMemory, FTemporary) : nullptr;
    if (shared != nullptr) {
      FHandle = shared;
      FAcquiredHandle = true;
      if (AfterConnect) AfterConnect(*this);
    } else {
      switch (Connect()) {
        // Leaves before the count is raised, so a dropped error adds no reference.
        case TConnectResult::Dropped: return;
        case TConnectResult::Built:
          if (AfterConnect) AfterConnect(*this);
          break;
        // No AfterConnect here: the thread that built the connection fires it.
        case TConnectResult::FoundBuilt: break;
      }
    }
  }
  TQLVThreadSyncGuard guard(FThreadSyncRefCount, true);
  // Checked before the increment, because going past INT32_MAX is undefined for a signed integer.
  if (FRefCount == INT32_MAX) throw EQLVIntOverflow();
  ++FRefCount;
  // Opening again cancels a pending FreeAfterClose.
  FFreeAfterClose = false;
}

// Closes whatever the reference count; users who only want to give up their share call
// ReleaseRefCount instead.
void TQLVDatabase::Close() {
  InternalClose();
  bool release = false;
  {
    TQLVThreadSyncGuard guard(FThreadSyncRefCount, false);
    // The decision is taken under the guard but carried out after it has gone, since the guard
    // works on a member that the delete destroys.
    release = FFreeAfterClose && !Destroying();
  }
  // Released to 0 by a dataset while closing; nothing may touch the
  // component after this.
  if (release) delete this;
}

// Only sets a mark: the component is deleted by a later Close, unless an Open in between clears
// it.
void TQLVDatabase::FreeAfterClose() {
  TQLVThreadSyncGuard guard(FThreadSyncRefCount, true);
  FFreeAfterClose = true;
}

// FClosing stops a second pass when a handler or a dataset closes the database again from within.
// Handler, session notice and datasets come first, while the handle still exists; if one of them
// throws, the flag is reset and the handle stays in place.
void TQLVDatabase::InternalClose() {
  if (!Connected() || FClosing) return;
  FClosing = true;
  try {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    if (FSession != nullptr) FSession->DBNotify(dbClose, this);
    CloseDataSets();
  } catch (...) {
    FClosing = false;
    throw;
  }
  // A borrowed handle is merely forgotten, because its lender still uses it; an owned one is
  // disconnected and freed.
  if (FAcquiredHandle)
    FAcquiredHandle = false;
  else
    FreeSessionHandle();
  FHandle = nullptr;
  {
    TQLVThreadSyncGuard guard(FThreadSyncRefCount, true);
    FRefCount = 0;
  }
  // Reset before AfterDisconnect, so that a close started from that handler is not turned away as
  // a nested one.
  FClosing = false;
  if (AfterDisconnect) AfterDisconnect(*this);
}

void TQLVDatabase::SetConnected(bool value) {
  if (Loading()) {
    // Only remembered while loading. Loaded opens the connection later, when the order in which
    // the properties were read no longer matters.
    FStreamedConnected = value;
    return;
  }
  if (value == Connected()) return;
  try {
    if (value)
      Open();
    else
      Close();
  } catch (...) {
    // At design time the error goes to the application's handler, so setting the property does not
    // throw.
    if (!Designing()) throw;
    ApplicationHandleException(std::current_exception());
  }
}

void TQLVDatabase::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected)
    Open();
  else
    CheckSessionName(false);
}

int32_t TQLVDatabase::RefCount() {
  TQLVThreadSyncGuard guard(FThreadSyncRefCount, false);
  return FRefCount;
}

bool TQLVDatabase::ReleaseRefCount() {
  TQLVThreadSyncGuard guard(FThreadSyncRefCount, true);
  // The count stops at 0: from 3 it goes to 2 and returns false, from 1 or 0 it ends at 0 and
  // returns true.
  FRefCount = FRefCount < 1 ? 0 : FRefCount - 1;
  return FRefCount == 0;
}

// ---- Datasets ----

void TQLVDatabase::AddDataSet(TQLVDatabaseDataSet* dataSet) {
  std::lock_guard<std::recursive_mutex> guard(FDataSetsLock);
  // Null and an already listed dataset are ignored, so one RemoveDataset is enough to take a
  // dataset out.
  if (dataSet != nullptr && std::find(FDataSets.begin(), FDataSets.end(), dataSet) == FDataSets.end())
    FDataSets.push_back(dataSet);
}

void TQLVDatabase::RemoveDataset(TQLVDatabaseDataSet* dataSet) {
  std::lock_guard<std::recursive_mutex> guard(FDataSetsLock);
  auto found = std::find(FDataSets.begin(), FDataSets.end(), dataSet);
  if (found != FDataSets.end()) FDataSets.erase(found);
}

TQLVDatabaseDataSet* TQLVDatabase::GetDataSet(int32_t index) const {
  std::lock_guard<std::recursive_mutex> guard(FDataSetsLock);
  // A negative index turns into a huge size_t, so at() throws std::out_of_range for it as for one
  // past the end.
  return FDataSets.at(static_cast<size_t>(index));
}

void TQLVDatabase::CloseDataSets() {
  // The mutex is recursive, so a dataset that removes itself during Disconnect can take it again
  // on this thread.
  std::lock_guard<std::recursive_mutex> guard(FDataSetsLock);
  while (!FDataSets.empty()) {
    // The last entry is fetched afresh on each pass because Disconnect may shorten the list.
    TQLVDatabaseDataSet* last = FDataSets.back();
    last->Disconnect();
    // A dataset that stayed in the list would be disconnected for ever.
    if (!FDataSets.empty() && FDataSets.back() == last) FDataSets.pop_back();
  }
}

// ---- Names and checks ----

void TQLVDatabase::ValidateName(const std::string& name) {
  if (FSkipDatabaseNameCheck || name.empty() || FSession == nullptr) return;
  TQLVDatabase* other = FSession->FindDatabase(name, FInMemory, FTemporary, nullptr);
  if (other == nullptr || other == this || (other->FHandleShared && FHandleShared)) return;
  const int32_t count = other->RefCount();
  if (count == 0) return;
  DatabaseError(OpenDatabaseText(3) + "\r\nTemporary = " + (other->FTemporary ? "True" : "False") +
                "\r\nRefCount = " + std::to_string(count) + "\r\nName = " + name +
                "\r\nDatabase = " + IdentityText(other) + "\r\nSelf = " + IdentityText(this));
}

// Asks the cheapest source first: the own connection, then the database data already known to the
// engine, and last an unconnected session. For an in-memory database the known data alone decides.
bool TQLVDatabase::Exists() {
  if (Connected()) return true;
  if (FInMemory) return FindDatabaseData(true, false, FDatabaseName, u"") != nullptr;
  const TQLVDatabaseData* found = FTemporary
                                      ? FindDatabaseData(false, true, FDatabaseName, FDatabaseFileNameUnicode)
                                      : FindDatabaseData(false, false, FDatabaseFileNameAnsi, FDatabaseFileNameUnicode);
  if (found != nullptr) return true;
  return CreateHandle()->GetDatabaseExists();
}

void TQLVDatabase::CheckDatabaseName() const {
  // Temporary databases may go without a name.
  if (FDatabaseName.empty() && !FTemporary) DatabaseError(msg::SDatabaseNameMissing, this);
}

// Puts the database under the session that FSessionName denotes. When required, a missing session
// list is an error and the session is activated; otherwise the lookup goes through FindSession and
// an unknown name changes nothing.
void TQLVDatabase::CheckSessionName(bool required) {
  TQLVSessionList* sessions = Sessions();
  if (sessions == nullptr) {
    if (required) RaiseQLV(20007, msg::SEngineNotInitialized);
    return;
  }
  TQLVSession* session = required ? sessions->GetSessionByName(FSessionName) : sessions->FindSession(FSessionName);
  if (session == nullptr) return;
  if (session != FSession) {
    if (FSession != nullptr) FSession->RemoveDatabase(this);
    FSession = session;
    session->AddDatabase(this);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      // On a name clash the database stays with the new session but gives up its name.
      FDatabaseName.clear();
      throw;
    }
  }
  if (required) session->SetActive(true);
}

void TQLVDatabase::EnsureInactive() {
  if (!Connected()) return;
  // At design time an open connection is closed quietly; at run time the caller gets an error.
  if (Designing())
    InternalClose();
  else
    DatabaseError(OpenDatabaseText(4), this);
}

void TQLVDatabase::CheckClosed() const {
  if (Connected()) DatabaseError(OpenDatabaseText(2), this);
}

void TQLVDatabase::CheckOpened() const {
  if (!Connected()) DatabaseError(msg::SDatabaseClosed, this);
}

// ---- Setters ----

void TQLVDatabase::SetHandle(TQLVBaseSession* value) {
  if (Connected()) InternalClose();
  if (value == nullptr) return;
  CheckDatabaseName();
  CheckSessionName(true);
  if (value->SessionHandle() != FSession->Handle()) DatabaseError(msg::SHandleOwnedBySession, this);
  FHandle = value;
  FSession->DBNotify(dbOpen, this);
  // Marks the handle as borrowed, so that InternalClose leaves the freeing to its owner.
  FAcquiredHandle = true;
}

void TQLVDatabase::CloseHandleWithoutDatabase() {
  // Borrowed handles, and owned ones that are not local sessions, are left alone; the cast also
  // yields null when nothing is owned.
  if (FAcquiredHandle || dynamic_cast<TQLVLocalSession*>(FOwnedHandle.get()) == nullptr) return;
  FHandle = nullptr;
  // The session frees itself.
  FOwnedHandle.release()->CloseLocalSessionWithoutDatabase();
}

void TQLVDatabase::SetDatabaseName(const std::string& value) {
  if (value == FDatabaseName) return;
  if (!FSkipDatabaseNameCheck) {
    if (Connected()) InternalClose();
    if (!Loading()) {
      // InternalClose returns at once while a close is already running, so the database may still
      // be connected at this point.
      EnsureInactive();
      ValidateName(value);
    }
  }
  // Stored after the check, so a rejected name leaves the old one in place.
  FDatabaseName = value;
}

void TQLVDatabase::SetInMemory(bool value) {
  if (value == FInMemory) return;
  if (Connected()) {
    InternalClose();
    if (!Loading()) {
      EnsureInactive();
      ValidateName(FDatabaseName);
    }
  }
  FInMemory = value;
}

void TQLVDatabase::SetDatabaseFileNameAnsi(const std::string& value) {
  if (Loading()) {
    FDatabaseFileNameAnsi = value;
  } else if (value != FDatabaseFileNameAnsi) {
    if (Connected()) InternalClose();
    FDatabaseFileNameAnsi = value;
  }
  // The two file names exclude each other, even while loading: the one set last clears the other.
  FDatabaseFileNameUnicode.clear();
}

void TQLVDatabase::SetDatabaseFileNameUnicode(const std::u16string& value) {
  if (Loading()) {
    FDatabaseFileNameUnicode = value;
  } else if (value != FDatabaseFileNameUnicode) {
    if (Connected()) InternalClose();
    FDatabaseFileNameUnicode = value;
  }
  FDatabaseFileNameAnsi.clear();
}

void TQLVDatabase::SetSessionName(const std::string& value) {
  if (Loading()) {
    FSessionName = value;
    return;
  }
  // Comes before the comparison, so at run time even setting the same name on an open database
  // raises an error.
  EnsureInactive();
  if (value == FSessionName) return;
  FSessionName = value;
  // Not required here: an unknown name is kept, and the previous session stays until Open looks it
  // up again.
  if (!Destroying()) CheckSessionName(false);
}

void TQLVDatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  // With no references left, nothing else would end the kept connection, so it is closed at once.
  if (!value && RefCount() == 0) Close();
}

void TQLVDatabase::SetCaseInsensitive(bool value) {
  FCaseInsensitive = value;
  // Passed on to the live handle and the attached datasets, so the change takes effect without
  // reconnecting.
  if (TQLVBaseSession* handle = Handle()) handle->SetCaseInsensitive(value);
  for (TQLVDatabaseDataSet* dataSet : FDataSets) dataSet->SetCaseInsensitive(value);
}

// ---- Events ----

void TQLVDatabase::DoBeforeInsertRecord(TComponent& sender, const std::u16string& tableName,
                                        TQLVFieldValues fieldValues, bool& abort) {
  // Cleared first, so without a handler the insert goes ahead whatever the caller's variable held;
  // the other events that run before an action do the same.
  abort = false;
  if (BeforeInsertRecord) BeforeInsertRecord(sender, tableName, fieldValues, abort);
}

void TQLVDatabase::DoAfterInsertRecord(TComponent& sender, const std::u16string& tableName,
                                       TQLVFieldValues fieldValues) {
  if (AfterInsertRecord) AfterInsertRecord(sender, tableName, fieldValues);
}

void TQLVDatabase::DoBeforeUpdateRecord(TComponent& sender, const std::u16string& tableName,
                                        TQLVFieldValues oldFieldValues, TQLVFieldValues newFieldValues, bool& abort) {
  abort = false;
  if (BeforeUpdateRecord) BeforeUpdateRecord(sender, tableName, oldFieldValues, newFieldValues, abort);
}

void TQLVDatabase::DoAfterUpdateRecord(TComponent& sender, const std::u16string& tableName,
                                       TQLVFieldValues oldFieldValues, TQLVFieldValues newFieldValues) {
  if (AfterUpdateRecord) AfterUpdateRecord(sender, tableName, oldFieldValues, newFieldValues);
}

void TQLVDatabase::DoBeforeDeleteRecord(TComponent& sender, const std::u16string& tableName,
                                        TQLVFieldValues fieldValues, bool& abort) {
  abort = false;
  if (BeforeDeleteRecord) BeforeDeleteRecord(sender, tableName, fieldValues, abort);
}

void TQLVDatabase::DoAfterDeleteRecord(TComponent& sender, const std::u16string& tableName,
                                       TQLVFieldValues fieldValues) {
  if (AfterDeleteRecord) AfterDeleteRecord(sender, tableName, fieldValues);
}

void TQLVDatabase::DoBeforeExecuteSQL(TComponent& query, bool& abort) {
  abort = false;
  if (BeforeExecuteSQL) BeforeExecuteSQL(query, abort);
}

void TQLVDatabase::DoAfterExecuteSQL(TComponent& query) {
  if (AfterExecuteSQL) AfterExecuteSQL(query);
}

void TQLVDatabase::DoProgress(double progress, TQLVDatabaseOperation operation, bool& abort) {
  // Here abort is not cleared: without a handler the caller's value stands.
  if (OnProgress) OnProgress(*this, progress, operation, abort);
}

}  // namespace qlv
