// Session components: named containers of database components, and the one
// process-wide list that holds them.
//
// The list carries the process-wide session critical section (re-entrant):
// LockSession, starting and stopping a session and drawing an automatic
// session number run inside it. Lock order, outer first: the session
// critical section, the registry of database objects, a database
// component's count lock, the database object's own locks.
//
// The first session added to the list is the default session ("Default",
// made by the unit's start-up); datasets and database components with an
// empty session name belong to it. A session's handle is an identity token
// compared by address; the default session's handle is the process-wide
// default handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dataset/QLVComponent.h"

namespace qlv {

class TQLVDatabase;
class TQLVBaseSession;
class TQLVSession;

// A session component's handle: no data of its own, compared by address.
class TQLVSessionComponentManager {};

enum TQLVDatabaseEvent : uint8_t { dbOpen, dbClose, dbAdd, dbRemove };

using TNotifyEvent = std::function<void(TComponent& sender)>;
using TQLVDatabaseNotifyEvent = std::function<void(TQLVDatabaseEvent event, TQLVDatabase* database)>;

// What the session and database components ask of the engine datasets
// attached to them; the dataset base implements it.
class TQLVDatabaseDataSet {
 public:
  // Closes the dataset; it leaves its database's list as it goes.
  virtual void Disconnect() = 0;
  virtual void SetCaseInsensitive(bool value) = 0;
  virtual const std::string& SessionName() const = 0;
  virtual void SetSessionName(const std::string& value) = 0;

 protected:
  ~TQLVDatabaseDataSet() = default;
};

class TQLVSessionList {
 public:
  TQLVSessionList() = default;
  // Frees every session, from the last to the first.
  ~TQLVSessionList();
  TQLVSessionList(const TQLVSessionList&) = delete;
  TQLVSessionList& operator=(const TQLVSessionList&) = delete;

  // The first session added becomes the default session.
  void AddSession(TQLVSession* session);
  void RemoveSession(TQLVSession* session);
  // An empty name: the default session; else the first whose name matches
  // ignoring case; nullptr when none.
  TQLVSession* FindSession(const std::string& sessionName);
  // As FindSession; an unknown name raises 20002.
  TQLVSession* GetSessionByName(const std::string& sessionName);
  // Finds or makes (without owner) the session and activates it.
  TQLVSession* OpenSession(const std::string& sessionName);
  TQLVSession* GetSession(int32_t index);
  int32_t Count();
  // `list` gets every session's name in list order.
  void GetSessionNames(std::vector<std::string>& list);
  // The session whose handle is the current one; nullptr when none.
  TQLVSession* CurrentSession();
  void SetCurrentSession(TQLVSession* session);

  // Automatic session numbers; inside the session critical section.
  int32_t TakeSessionNumber();
  void ReleaseSessionNumber(int32_t number);

 private:
  std::mutex FLock;                     // guards FSessions
  std::vector<TQLVSession*> FSessions;  // not owned by the vector; freed by the destructor
  std::vector<bool> FSessionNumbers;    // inside the session critical section
};

class TQLVSession : public TComponent {
 public:
  explicit TQLVSession(TComponent* owner = nullptr);
  ~TQLVSession() override;

  bool Active() const { return FHandle.load(std::memory_order_acquire) != nullptr; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  void Loaded() override;

  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  // Renaming re-assigns the automatic name.
  void SetComponentName(const std::string& name);
  bool IsDefault() const { return FDefault; }
  TNotifyEvent OnStartup;
  TQLVDatabaseNotifyEvent OnDBNotify;

  // Enters the session critical section (every call, counted) and makes the
  // session current, activating it; a failed activation leaves the section
  // and raises again. The count belongs to the holding thread.
  void LockSession(bool writeMode = false);
  void UnlockSession();
  int32_t LockCount() const { return FLockCount; }

  // Makes the handle current, activating the session when it has none.
  TQLVSessionComponentManager* GetHandle();
  TQLVSessionComponentManager* Handle() const { return FHandle.load(std::memory_order_acquire); }

  // Finds or makes the database component of that name and opens it (open
  // count + 1). nullptr, and the engine's error dropped, when it cannot be
  // opened; a component made for the call is freed then.
  TQLVDatabase* DoOpenDatabase(const std::string& databaseName, bool inMemory, TComponent* owner, bool temporary);
  TQLVDatabase* OpenDatabase(const std::string& databaseName, bool inMemory, bool temporary) {
    return DoOpenDatabase(databaseName, inMemory, nullptr, temporary);
  }
  // One user lets go: the open count drops; at 0 without KeepConnection a
  // component closes, a temporary one is freed.
  void CloseDatabase(TQLVDatabase* database);
  // Frees the temporary components with an open count of 0.
  void DropConnections();
  TQLVDatabase* GetDatabase(int32_t index);
  int32_t DatabaseCount();
  void GetDatabaseNames(std::vector<std::string>& list);
  void GetTableNames(const std::string& databaseName, bool inMemory, bool temporary, std::vector<std::u16string>& list);
  TQLVDatabase* FindDatabase(const std::string& databaseName, bool inMemory, bool temporary, TComponent* owner);
  TQLVBaseSession* FindDatabaseHandle(const std::string& databaseName, bool inMemory, bool temporary);

  // For the database components.
  void AddDatabase(TQLVDatabase* database);
  void RemoveDatabase(TQLVDatabase* database);
  void DBNotify(TQLVDatabaseEvent event, TQLVDatabase* database);
  void EnsureInactive();

 protected:
  // With AutoSessionName on, a dataset or database component added to the
  // owner takes this session's name.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TQLVSessionList;
  void StartSession();
  void StopSession();
  void UpdateAutoSessionName();
  // Both texts, or only the second when `enabling` is false.
  void CheckOwnerSessions(bool enabling);
  // Scope of the session critical section and LockSession's count.
  class TLock;

  // Changed inside the session critical section; read without it.
  std::atomic<TQLVSessionComponentManager*> FHandle{nullptr};
  std::vector<TQLVDatabase*> FDatabases;  // attached; not owned by the list
  bool FStreamedActive = false;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  int32_t FSessionNumber = -1;
  int32_t FLockCount = 0;  // the holder's of the session critical section
};

// The process-wide list; nullptr outside start-up and shut-down.
TQLVSessionList* Sessions();
// The default session; nullptr outside start-up and shut-down.
TQLVSession* DefaultSession();

// The list with its default session "Default" (inactive), and its end: every
// session freed. For the components' unit start-up and shut-down.
void StartSessionUnit();
void StopSessionUnit() noexcept;

}  // namespace qlv
