/*
 * Keeps the process's list of sessions and, for each session, its name, engine handle and database
 * components. StartSessionUnit must run first: it makes the list and the default session, and a
 * session's constructor raises without the list. Other sessions start the default one before
 * themselves and hand the current handle back to it when they stop. DoOpenDatabase finds or makes
 * a database component and CloseDatabase gives it up again. One re-entrant section, shared by all
 * sessions, guards starting, stopping and the database lists, while the list of sessions has a
 * mutex of its own.
 */
#include "engine/components/QLVSession.h"

#include <algorithm>
#include <memory>

#include "engine/base/QLVException.h"
#include "engine/base/QLVReentrantSection.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDatabase.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/tables/QLVDatabaseData.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The process-wide state of the session unit.
struct TSessionUnit {
  TQLVReentrantSection Section;  // the session critical section
  std::unique_ptr<TQLVSessionList> List;
  // Not owned: points into List, and is null once the default session has been removed.
  TQLVSession* Default = nullptr;
  // Owned here and lent to the default session's FHandle; other sessions own their manager
  // themselves.
  std::unique_ptr<TQLVSessionComponentManager> DefaultHandle;
  // Atomic because CurrentSession and GetHandle use it without entering the section.
  std::atomic<TQLVSessionComponentManager*> CurrentHandle{nullptr};
};

TSessionUnit& Unit() {
  // Never destroyed: sessions freed during static destruction still find it.
  static TSessionUnit* const unit = new TSessionUnit;
  return *unit;
}

bool SameName(const std::string& a, const std::string& b) { return CompareAnsi(a, b, true) == 0; }

// The session critical section for a scope.
class TSectionGuard {
 public:
  // Scopes nest on one thread, as when DoOpenDatabase calls FindDatabase, so the section has to be
  // re-entrant.
  TSectionGuard() { Unit().Section.Enter(); }
  ~TSectionGuard() { Unit().Section.Leave(); }
  TSectionGuard(const TSectionGuard&) = delete;
  TSectionGuard& operator=(const TSectionGuard&) = delete;
};

TQLVSessionList& RequireList() {
  if (!Unit().List) RaiseQLV(20007, msg::SEngineNotInitialized);
  return *Unit().List;
}

}  // namespace

TQLVSessionList* Sessions() { return Unit().List.get(); }
TQLVSession* DefaultSession() { return Unit().Default; }

// ---- Unit start-up and shut-down ----

void StartSessionUnit() {
  TSessionUnit& unit = Unit();
  // The list comes before the session, whose constructor registers with it. As the first one in,
  // that session becomes the default, and the list's destructor frees it.
  unit.List = std::make_unique<TQLVSessionList>();
  auto* session = new TQLVSession(nullptr);
  session->SetSessionName("Default");
}

void StopSessionUnit() noexcept {
  TSessionUnit& unit = Unit();
  // The list goes first because its sessions still use Default and the handles while they stop.
  // reset() clears the pointer before it deletes, so those sessions find no list and skip their
  // own removal from it.
  unit.List.reset();
  unit.Default = nullptr;
  unit.DefaultHandle.reset();
  unit.CurrentHandle = nullptr;
}

// ---- TQLVSessionList ----

TQLVSessionList::~TQLVSessionList() {
  // Frees from the back, so the session added first, normally the default, outlives those that
  // fall back on its handle when they stop.
  for (;;) {
    TQLVSession* last = nullptr;
    {
      // The lock ends with this block: RemoveSession, called from a session's destructor, takes
      // the same mutex, which is not recursive.
      std::lock_guard<std::mutex> guard(FLock);
      if (FSessions.empty()) break;
      last = FSessions.back();
    }
    // A session leaves the list as it goes; one owned by a component leaves
    // its owner too.
    delete last;
    // Takes the session off if its destructor did not, as when the unit's list pointer is already
    // null. Without this the loop would meet the freed session again.
    std::lock_guard<std::mutex> guard(FLock);
    if (!FSessions.empty() && FSessions.back() == last) FSessions.pop_back();
  }
}

void TQLVSessionList::AddSession(TQLVSession* session) {
  std::lock_guard<std::mutex> guard(FLock);
  // Applies whenever the list is empty, so after the last session has gone the next one made
  // becomes the default.
  if (FSessions.empty()) {
    session->FDefault = true;
    Unit().Default = session;
  }
  FSessions.push_back(session);
}

void TQLVSessionList::RemoveSession(TQLVSession* session) {
  std::lock_guard<std::mutex> guard(FLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
  // No other session moves up. Until the list has emptied and a new session is added, starting one
  // that is not the default raises 20007.
  if (Unit().Default == session) Unit().Default = nullptr;
}

TQLVSession* TQLVSessionList::FindSession(const std::string& sessionName) {
  // An empty name stands for the default session, so the result is null if there is none.
  if (sessionName.empty()) return Unit().Default;
  std::lock_guard<std::mutex> guard(FLock);
  for (TQLVSession* session : FSessions)
    if (SameName(session->SessionName(), sessionName)) return session;
  return nullptr;
}

TQLVSession* TQLVSessionList::GetSessionByName(const std::string& sessionName) {
  TQLVSession* session = FindSession(sessionName);
  if (session == nullptr) RaiseQLV(20002, msg::SInvalidSessionName, {sessionName});
  return session;
}

TQLVSession* TQLVSessionList::OpenSession(const std::string& sessionName) {
  TQLVSession* session = FindSession(sessionName);
  if (session == nullptr) {
    // Held by the pointer until it has its name: if naming raises, the session is destroyed and
    // leaves the list. After release the list's destructor is what frees it.
    auto made = std::make_unique<TQLVSession>(nullptr);
    made->SetSessionName(sessionName);
    session = made.release();
  }
  session->SetActive(true);
  return session;
}

TQLVSession* TQLVSessionList::GetSession(int32_t index) {
  std::lock_guard<std::mutex> guard(FLock);
  // An index out of range raises std::out_of_range; a negative one turns into a huge size_t and is
  // caught the same way.
  return FSessions.at(static_cast<size_t>(index));
}

int32_t TQLVSessionList::Count() {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int32_t>(FSessions.size());
}

void TQLVSessionList::GetSessionNames(std::vector<std::string>& list) {
  list.clear();
  std::lock_guard<std::mutex> guard(FLock);
  for (TQLVSession* session : FSessions) list.push_back(session->SessionName());
}

TQLVSession* TQLVSessionList::CurrentSession() {
  TQLVSessionComponentManager* current = Unit().CurrentHandle.load();
  // Needed before the search: a closed session's handle is null too and would match.
  if (current == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(FLock);
  for (TQLVSession* session : FSessions)
    if (session->Handle() == current) return session;
  return nullptr;
}

void TQLVSessionList::SetCurrentSession(TQLVSession* session) {
  // Passing a closed session has the effect of passing nullptr, since its handle is null.
  Unit().CurrentHandle = session != nullptr ? session->Handle() : nullptr;
}

int32_t TQLVSessionList::TakeSessionNumber() {
  // Hands out the lowest free number: with 0 and 2 taken it gives 1, with 0 to 2 taken it appends
  // 3. There is no lock in here, so the caller enters the session section first.
  auto free = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  const auto number = static_cast<int32_t>(free - FSessionNumbers.begin());
  if (free == FSessionNumbers.end())
    FSessionNumbers.push_back(true);
  else
    *free = true;
  return number;
}

void TQLVSessionList::ReleaseSessionNumber(int32_t number) {
  // Ignores -1, the mark for no number taken, and numbers that were not handed out.
  if (number >= 0 && static_cast<size_t>(number) < FSessionNumbers.size())
    FSessionNumbers[static_cast<size_t>(number)] = false;
}

// ---- TQLVSession ----

namespace {

// The owner check of automatic naming: with `enabling`, no other session may
// share the owner; in any case none of them may have automatic names.
void CheckOwnerSessionsOf(const TComponent* owner, const TQLVSession* self, bool enabling) {
  if (owner == nullptr) return;
  for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TQLVSession*>(owner->Components(i));
    if (other == nullptr || other == self) continue;
    // With enabling, the mere presence of another session under this owner is refused, whether or
    // not it is named automatically.
    if (enabling) DatabaseError(msg::SAutoSessionExclusive, self);
    if (other->AutoSessionName()) {
      std::string text;
      FormatMessage(msg::SAutoSessionExists, {other->Name()}, text);
      DatabaseError(text, self);
    }
  }
}

// Runs while the base class argument is worked out, so a refused session has not yet been attached
// to its owner.
TComponent* CheckedOwner(TComponent* owner) {
  CheckOwnerSessionsOf(owner, nullptr, false);
  return owner;
}

}  // namespace

TQLVSession::TQLVSession(TComponent* owner) : TComponent(CheckedOwner(owner)) { RequireList().AddSession(this); }

TQLVSession::~TQLVSession() {
  Destroying_();
  try {
    SetActive(false);
  } catch (...) {
    // A handler of a closing database raised; the session goes all the same.
  }
  // What is still attached: components made for datasets go with the
  // session, the others forget it.
  while (!FDatabases.empty()) {
    // Each round must shorten the vector. The pop below covers a database that did not detach
    // itself, without which the loop would not end.
    TQLVDatabase* database = FDatabases.back();
    if (database->Owner() == this)
      delete database;
    else
      database->LeaveSession();
    if (!FDatabases.empty() && FDatabases.back() == database) FDatabases.pop_back();
  }
  // The number goes back for reuse only while automatic naming is on; switching it off has already
  // returned it.
  if (FAutoSessionName && FSessionNumber >= 0) {
    TSectionGuard section;
    if (Unit().List) Unit().List->ReleaseSessionNumber(FSessionNumber);
  }
  if (Unit().List) Unit().List->RemoveSession(this);
}

void TQLVSession::SetActive(bool value) {
  // During loading the name may not have been read yet, so the wish is stored and Loaded acts on
  // it.
  if (Loading()) {
    FStreamedActive = value;
    return;
  }
  if (value == Active()) return;
  if (value)
    StartSession();
  else
    StopSession();
}

void TQLVSession::StartSession() {
  TSectionGuard section;
  // Tested again inside the section: another thread may have started the session since SetActive
  // looked.
  if (Active()) return;
  // Runs before the name is tested and while the session is still closed, so a handler can supply
  // the missing name through SetSessionName.
  if (OnStartup) OnStartup(*this);
  if (FSessionName.empty()) DatabaseError(msg::SSessionNameMissing, this);
  TSessionUnit& unit = Unit();
  if (!FDefault) {
    if (unit.Default == nullptr) RaiseQLV(20007, msg::SEngineNotInitialized);
    // Starts the default session if it is closed; this re-enters the section already held here.
    unit.Default->SetActive(true);
    FHandle = new TQLVSessionComponentManager;
    return;
  }
  if (!unit.DefaultHandle) unit.DefaultHandle = std::make_unique<TQLVSessionComponentManager>();
  FHandle = unit.DefaultHandle.get();
}

void TQLVSession::StopSession() {
  TSectionGuard section;
  TSessionUnit& unit = Unit();
  // Makes this session the current one while its databases close.
  unit.CurrentHandle = FHandle.load();
  // Goes backwards and checks the index again because closing or deleting can shorten the vector.
  // If closing entry 3 of four also removes two others, one is left, so 2 and 1 are skipped and 0
  // is handled.
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;  // a close took more than one
    TQLVDatabase* database = FDatabases[i];
    if (database->Temporary())
      delete database;
    else
      database->Close();
  }
  // Cleared before the manager is freed, so FHandle does not point at a dead one.
  TQLVSessionComponentManager* handle = FHandle.exchange(nullptr);
  if (FDefault) {
    // Cleared only if it is still this session's handle; code run by a closing database may have
    // made another one current.
    if (unit.CurrentHandle.load() == handle) unit.CurrentHandle = nullptr;
    unit.DefaultHandle.reset();
  } else {
    // Falls back to the default session's handle, which is null if that session is closed.
    unit.CurrentHandle = unit.Default != nullptr ? unit.Default->Handle() : nullptr;
    delete handle;
  }
}

void TQLVSession::Loaded() {
  TComponent::Loaded();
  // Must come before activation: starting needs a name, and SetSessionName refuses an active
  // session.
  if (FAutoSessionName) UpdateAutoSessionName();
  if (FStreamedActive) SetActive(true);
}

void TQLVSession::LockSession(bool /*writeMode*/) {
  // Entered on every call: another thread locking this session waits here
  // for the holder before it touches the count.
  Unit().Section.Enter();
  // Changed only with the section held, here and in UnlockSession, so a plain counter is enough.
  ++FLockCount;
  try {
    // Starts the session if it is closed. If that raises, the count and the section are both put
    // back, so a failed lock needs no unlock.
    GetHandle();
  } catch (...) {
    --FLockCount;
    Unit().Section.Leave();
    throw;
  }
}

void TQLVSession::UnlockSession() {
  // A call from a thread that does not hold the section, or one without a matching lock, changes
  // nothing.
  if (FLockCount <= 0 || !Unit().Section.HeldByCaller()) return;
  --FLockCount;
  Unit().Section.Leave();
}

TQLVSessionComponentManager* TQLVSession::GetHandle() {
  if (TQLVSessionComponentManager* handle = Handle()) {
    Unit().CurrentHandle = handle;
    return handle;
  }
  // While the component is loading, SetActive only stores the wish, so the result can still be
  // null.
  SetActive(true);
  return Handle();
}

void TQLVSession::EnsureInactive() {
  if (Active()) DatabaseError(msg::SSessionActive, this);
}

void TQLVSession::CheckOwnerSessions(bool enabling) { CheckOwnerSessionsOf(Owner(), this, enabling); }

void TQLVSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    // Both checks come before a number is taken, so a refusal uses none up.
    EnsureInactive();
    CheckOwnerSessions(true);
    FSessionNumber = -1;
    {
      TSectionGuard section;
      FSessionNumber = RequireList().TakeSessionNumber();
    }
    FAutoSessionName = true;
    UpdateAutoSessionName();
    return;
  }
  if (FSessionNumber >= 0) {
    TSectionGuard section;
    RequireList().ReleaseSessionNumber(FSessionNumber);
  }
  // The session keeps its last generated name. FSessionNumber is left as it was, and this flag
  // stops the destructor from releasing it a second time.
  FAutoSessionName = false;
}

void TQLVSession::UpdateAutoSessionName() {
  // Lets this one call past the test in SetSessionName that forbids manual names. It is reset on
  // failure too, or later manual names would get through.
  FUpdatingAutoSessionName = true;
  try {
    // Numbers start at 0 and names at 1: a component named Main with number 0 gives Main_1.
    SetSessionName(Name() + "_" + std::to_string(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  TComponent* owner = Owner();
  if (owner == nullptr) return;
  // Carries the name over to datasets and databases of the same owner, skipping those that already
  // have it.
  for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
    TComponent* component = owner->Components(i);
    if (auto* dataSet = dynamic_cast<TQLVDatabaseDataSet*>(component)) {
      if (!SameName(dataSet->SessionName(), FSessionName)) dataSet->SetSessionName(FSessionName);
    } else if (auto* database = dynamic_cast<TQLVDatabase*>(component)) {
      if (!SameName(database->SessionName(), FSessionName)) database->AssignSessionName(FSessionName);
    }
  }
}

void TQLVSession::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Only a newly inserted sibling, one with the same non-null owner, takes over the name, and only
  // once there is a name to give.
  if (operation != opInsert || !FAutoSessionName || FSessionName.empty() || component == nullptr ||
      component->Owner() != Owner() || Owner() == nullptr)
    return;
  // The notice comes from the component's constructor: a failure here
  // would leave it half made, so it keeps the name it has.
  try {
    if (auto* dataSet = dynamic_cast<TQLVDatabaseDataSet*>(component)) {
      if (!SameName(dataSet->SessionName(), FSessionName)) dataSet->SetSessionName(FSessionName);
    } else if (auto* database = dynamic_cast<TQLVDatabase*>(component)) {
      if (!SameName(database->SessionName(), FSessionName)) database->SetSessionName(FSessionName);
    }
  } catch (const std::exception&) {
  }
}

void TQLVSession::SetComponentName(const std::string& name) {
  SetName(name);
  // The generated name contains the component's name, so it is built again; this raises if the
  // session is active.
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TQLVSession::SetSessionName(const std::string& value) {
  if (FAutoSessionName && !FUpdatingAutoSessionName) DatabaseError(msg::SAutoSessionActive, this);
  EnsureInactive();
  // An empty name skips the duplicate check, because FindSession would answer it with the default
  // session.
  if (!value.empty()) {
    TQLVSession* same = RequireList().FindSession(value);
    // Finding this session itself is no duplicate, so setting its own name again passes.
    if (same != nullptr && same != this) {
      std::string text;
      FormatMessage(msg::SDuplicateSessionName, {value}, text);
      DatabaseError(text, this);
    }
  }
  FSessionName = value;
}

// ---- Database components ----

TQLVDatabase* TQLVSession::DoOpenDatabase(const std::string& databaseName, bool inMemory, TComponent* owner,
                                          bool temporary) {
  // Datasets of several threads share this session: finding, making, counting
  // and freeing its database components is one step for each of them.
  TSectionGuard section;
  // The owner is only a preference: its own shared database is taken first, then any that matches.
  TQLVDatabase* database = FindDatabase(databaseName, inMemory, temporary, owner);
  std::unique_ptr<TQLVDatabase> made;
  if (database == nullptr) {
    // Owned by this session, whose destructor deletes what is left. The pointer also holds it
    // until it is open, so each failing exit below frees a new component but leaves a found one
    // alone.
    made = std::make_unique<TQLVDatabase>(this);
    database = made.get();
    database->SetSkipDatabaseNameCheck(true);
    database->SetTemporary(temporary);
    database->SetInMemory(inMemory);
    database->SetDatabaseName(databaseName);
    database->SetSkipDatabaseNameCheck(false);
    // Exactly "MEMORY": another spelling names a file.
    if (databaseName == "MEMORY" || FindDatabaseData(true, false, databaseName, u"") != nullptr)
      database->SetInMemory(true);
    // Lets CloseDatabase close or free it when its count is given up.
    database->SetKeepConnection(false);
  }
  try {
    // A local database with neither file name set has no file to look for, so it skips the Exists
    // test and is opened directly.
    const bool local = database->LocalDatabase() && database->DatabaseFileNameAnsi().empty() &&
                       database->DatabaseFileNameUnicode().empty();
    if (!local && !database->Exists()) return nullptr;
    database->Open();
  } catch (...) {
    // The dataset reports its own error; the engine's is dropped.
    return nullptr;
  }
  // Open succeeded, so the component stays with the session. For a database that was found the
  // pointer is empty and this does nothing.
  made.release();
  return database;
}

void TQLVSession::CloseDatabase(TQLVDatabase* database) {
  if (database == nullptr) return;
  TSectionGuard section;
  // The count is released first, so it goes down even for a database that keeps its connection.
  if (!database->ReleaseRefCount() || database->KeepConnection()) return;
  if (database->Closing()) {
    // Its own Close runs further up the stack and finishes the job.
    if (database->Temporary()) database->FreeAfterClose();
    return;
  }
  if (!database->Temporary())
    database->Close();
  else if (!Destroying())
    delete database;
}

void TQLVSession::DropConnections() {
  // Starts a closed session as a side effect. Both exits below must unlock, or other threads would
  // stay shut out of the section.
  LockSession(false);
  try {
    for (size_t i = FDatabases.size(); i-- > 0;) {
      if (i >= FDatabases.size()) continue;
      TQLVDatabase* database = FDatabases[i];
      // Databases still counted as in use, and those that are not temporary, are left alone.
      if (database->Temporary() && database->RefCount() == 0) delete database;
    }
  } catch (...) {
    UnlockSession();
    throw;
  }
  UnlockSession();
}

TQLVDatabase* TQLVSession::GetDatabase(int32_t index) {
  TSectionGuard section;
  return FDatabases.at(static_cast<size_t>(index));
}

int32_t TQLVSession::DatabaseCount() {
  TSectionGuard section;
  return static_cast<int32_t>(FDatabases.size());
}

void TQLVSession::GetDatabaseNames(std::vector<std::string>& list) {
  TSectionGuard section;
  list.clear();
  for (TQLVDatabase* database : FDatabases) list.push_back(database->DatabaseName());
  // Sorted with the comparison that SameName uses; databases that share a name each keep their
  // entry.
  std::sort(list.begin(), list.end(),
            [](const std::string& a, const std::string& b) { return CompareAnsi(a, b, true) < 0; });
}

void TQLVSession::GetTableNames(const std::string& databaseName, bool inMemory, bool temporary,
                                std::vector<std::u16string>& list) {
  list.clear();
  TQLVDatabase* database = nullptr;
  try {
    database = OpenDatabase(databaseName, inMemory, temporary);
    // A database that could not be opened leaves the list empty and raises nothing here.
    if (database != nullptr && database->Connected()) {
      TQLVWideStringList names;
      database->Handle()->GetTablesList(&names);
      for (int32_t i = 0; i < names.Count(); ++i) list.push_back(names.GetStrings(i));
    }
  } catch (...) {
    // Gives the database up before the error goes on; nullptr is accepted, for a failure in the
    // opening itself. At design time the error is dropped and the names read so far stay.
    CloseDatabase(database);
    if (!Designing()) throw;
    return;
  }
  CloseDatabase(database);
}

namespace {

// All three must agree: a request for a temporary database does not get a permanent one of the
// same name.
bool Matches(const TQLVDatabase& database, const std::string& name, bool inMemory, bool temporary) {
  return SameName(database.DatabaseName(), name) && database.Temporary() == temporary &&
         database.InMemory() == inMemory;
}

}  // namespace

TQLVDatabase* TQLVSession::FindDatabase(const std::string& databaseName, bool inMemory, bool temporary,
                                        TComponent* owner) {
  TSectionGuard section;
  // This first pass also asks for a shared handle, which the general search below does not, so one
  // passed over here can still be found there.
  if (owner != nullptr) {
    for (TQLVDatabase* database : FDatabases)
      if (database->Owner() == owner && database->HandleShared() &&
          Matches(*database, databaseName, inMemory, temporary))
        return database;
  }
  for (TQLVDatabase* database : FDatabases)
    if (Matches(*database, databaseName, inMemory, temporary)) return database;
  return nullptr;
}

TQLVBaseSession* TQLVSession::FindDatabaseHandle(const std::string& databaseName, bool inMemory, bool temporary) {
  TSectionGuard section;
  // Stricter than FindDatabase: a match that is closed or not shared is passed over and the search
  // goes on.
  for (TQLVDatabase* database : FDatabases)
    if (database->Connected() && database->HandleShared() && Matches(*database, databaseName, inMemory, temporary))
      return database->Handle();
  return nullptr;
}

// Attaching takes the session critical section only: a component made on a
// session that cannot start yet (no name) must still be made.
void TQLVSession::AddDatabase(TQLVDatabase* database) {
  {
    // The section is left before DBNotify, so this method does not hold it while the handler runs.
    TSectionGuard section;
    FDatabases.push_back(database);
  }
  DBNotify(dbAdd, database);
}

void TQLVSession::RemoveDatabase(TQLVDatabase* database) {
  {
    TSectionGuard section;
    // Removing a database that is not attached changes nothing in the vector, though the handler
    // is still told.
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
  }
  DBNotify(dbRemove, database);
}

void TQLVSession::DBNotify(TQLVDatabaseEvent event, TQLVDatabase* database) {
  if (OnDBNotify) OnDBNotify(event, database);
}

}  // namespace qlv
