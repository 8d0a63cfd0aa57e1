/*
 * Grants, refuses and releases the table locks IS, S, IRW, RW, U and X that sessions take on one
 * table. LockTable repeats TryLock with pauses until the lock is granted or the time limit passes;
 * TryLock checks the session's own locks, then other holders, then older waiters, and in file
 * server mode asks the lock file last. A session has one entry in FSessionLocks, table totals sit
 * in FTableLockInfo, and refused requests stay in FWaitingSessionLocks until granted or withdrawn;
 * FThreadSync guards these three. Modes kept by a transaction are flagged in FTransactionLocks
 * under a second lock and are released by FinishTransaction.
 */
#include "engine/tables/QLVTableLockManager.h"

#include <algorithm>
#include <exception>

#include "engine/base/QLVException.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableLockManagerMessages.h"
#include "platform/os/QLVClock.h"

namespace qlv {

namespace {

using LT = TQLVLockType;

// The modes a transaction can keep until it ends. U and X are left out, so LockTable never records
// them for a transaction.
bool IsTableMode(LT lockType) {
  return lockType == LT::ltIS || lockType == LT::ltS || lockType == LT::ltIRW || lockType == LT::ltRW;
}

// Returns a reference, so callers both test and set the flag through it. Anything other than IS, S
// or IRW lands on LockRW, so U and X must be filtered out first, as LockTable does with
// IsTableMode.
bool& KeptFlag(TQLVTransactionLockInfo& info, LT lockType) {
  switch (lockType) {
    case LT::ltIS: return info.LockIS;
    case LT::ltS: return info.LockS;
    case LT::ltIRW: return info.LockIRW;
    default: return info.LockRW;
  }
}

// Decides whether an entry may be freed. IsWaiting is not looked at: an entry that merely waits
// counts as empty here.
bool HoldsAny(const TQLVSessionLockInfo& e) {
  return e.NumLocksIS > 0 || e.NumLocksS > 0 || e.NumLocksIRW > 0 || e.LockRW || e.LockU || e.LockX;
}

bool SameRecord(const TQLVRecordID& a, const TQLVRecordID& b) {
  return a.PageNo == b.PageNo && a.PageItemNo == b.PageItemNo;
}

// Keeps the first failure of a series of steps that must all run.
template <class Step>
void RunStep(std::exception_ptr& failure, Step&& step) {
  try {
    step();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
}

}  // namespace

std::string_view LockTypeName(TQLVLockType lockType) {
  switch (lockType) {
    case LT::ltIS: return "IS";
    case LT::ltS: return "S";
    case LT::ltIRW: return "IRW";
    case LT::ltRW: return "RW";
    case LT::ltU: return "U";
    case LT::ltX: return "X";
  }
  return "?";
}

void RaiseCannotLockTable(int32_t errorCode, TQLVLockType lockType, std::u16string_view tableName, bool inMemory,
                          int32_t sessionID) {
  RaiseQLV(errorCode, msg::SCannotLockTable, {LockTypeName(lockType), tableName, inMemory ? "True" : "False", sessionID});
}

// ---- Fairness among waiters ----

bool AreWaitingLocksCompatible(const TQLVSessionLockInfo& entry, const TQLVSessionLockInfo& waiter) {
  if (&entry == &waiter) return true;
  // For IS and U the answer depends on what the waiter already holds, for S, IRW and RW on what it
  // waits for. An S request beside a waiting RW is therefore incompatible, while an S request
  // beside a waiting IS is compatible.
  switch (entry.WaitLockType) {
    case LT::ltIS: return !waiter.LockX;
    case LT::ltS:
    case LT::ltIRW:
    case LT::ltRW:
      return !(waiter.WaitLockType == LT::ltS || waiter.WaitLockType == LT::ltIRW || waiter.WaitLockType == LT::ltRW);
    case LT::ltX: return false;
    case LT::ltU:
      if (waiter.LockU) return !SameRecord(waiter.LockedRecordID, entry.LockedRecordID);
      return !waiter.LockX;
  }
  return false;
}

bool HasLockPriority(const TQLVSessionLockInfo& entry, const TQLVSessionLockInfo& waiter) {
  // A true result lets the entry pass this waiter whatever their wait levels. A session that holds
  // S or IRW and wants more usually blocks the waiter anyway, so making it yield would stall both:
  // with NumLocksIRW at 1, a request for RW does not queue behind a newcomer's S.
  if (entry.WaitLockType == LT::ltX && waiter.WaitLockType == LT::ltIS) return true;
  if (entry.WaitLockType == LT::ltU || entry.WaitLockType == LT::ltIS) return false;
  if (entry.NumLocksS > 0 && waiter.NumLocksS == 0) return true;
  return entry.NumLocksIRW > 0;
}

// ---- Creation ----

TQLVTableLockManager::TQLVTableLockManager(TQLVTableData* aTableData, bool aFileServer)
    : FFileServer(aFileServer),
      LTableData(aTableData),
      LTransactionTable(dynamic_cast<TQLVTransactionTable*>(aTableData)),
      FQuickClosed(aFileServer) {
  // The initializers above only store and cast the pointer, and dynamic_cast accepts null, so the
  // check can wait until here, before the first dereference.
  if (aTableData == nullptr) RaiseQLV(11944, msg::SNilPointer);
  TQLVLockParams params;
  if (aTableData->DatabaseData() != nullptr) params = aTableData->DatabaseData()->LockParams();
  FMaxWaitLockTime = static_cast<uint32_t>(GetMaxLockWaitTime(params));
  FNormalDelay = static_cast<uint32_t>(std::max(params.Delay, 0));
  if (FFileServer) {
    // In file server mode the pause is never zero, so a retry loop that goes through the lock file
    // does not spin.
    if (FNormalDelay == 0) FNormalDelay = 1;
    FMinDelay = 1;
  }
}

TQLVTableLockManager::~TQLVTableLockManager() { ReleaseAllLocks(); }

void TQLVTableLockManager::ReleaseAllLocks() noexcept {
  // Each entry is released once; a failing lock file must not stop the
  // others, and the destructor cannot report it.
  for (;;) {
    // The ID is copied out because the guard ends with this block and the entry may be gone by the
    // time UnlockSessionAll runs.
    int32_t sessionID = -1;
    {
      TQLVThreadSyncGuard guard(FThreadSync, true);
      if (FSessionLocks.empty()) break;
      sessionID = FSessionLocks.front()->SessionID;
    }
    try {
      UnlockSessionAll(sessionID);
    } catch (...) {
    }
    TQLVThreadSyncGuard guard(FThreadSync, true);
    // An entry that survived its release is dropped by force; otherwise the loop would meet the
    // same session at the front forever. Its pointer leaves the waiting list first, since that
    // list does not own the entries.
    if (!FSessionLocks.empty() && FSessionLocks.front()->SessionID == sessionID) {
      FWaitingSessionLocks.erase(std::remove(FWaitingSessionLocks.begin(), FWaitingSessionLocks.end(),
                                             FSessionLocks.front().get()),
                                 FWaitingSessionLocks.end());
      FSessionLocks.erase(FSessionLocks.begin());
    }
    UpdateQuickPath();
  }
}

// Recomputes the flag from the current state, so it must run under FThreadSync after a change to
// the RW holder or the waiting list. In file server mode the result is always closed.
void TQLVTableLockManager::UpdateQuickPath() {
  // A waiter of any kind closes it too: the slow path decides whether a
  // newcomer must yield to it.
  FQuickClosed.store(FFileServer || FTableLockInfo.LockRWSessionID != -1 || !FWaitingSessionLocks.empty());
}

// ---- Small helpers ----

uint32_t TQLVTableLockManager::Now() const { return FTickSource ? FTickSource() : GetTicks(); }

uint8_t TQLVTableLockManager::WaitLevel(uint32_t waitTime) const {
  return LockWaitLevelAt(Now(), waitTime, FMaxWaitLockTime);
}

uint32_t TQLVTableLockManager::GetSleepTime(uint32_t waitTime) const {
  const uint8_t level = WaitLevel(waitTime);
  // The pause depends on the wait level. With FMaxWaitLockTime at 10000, levels up to 127 sleep
  // (10000 >> 8) + 1 = 40 ms, levels 128 to 192 sleep FNormalDelay, and higher ones FMinDelay.
  if (level <= 127) return (FMaxWaitLockTime >> 8) + 1;
  if (level <= 192) return FNormalDelay;
  return FMinDelay;
}

// Returns null for a session without an entry. The pointer stays good when the list grows, as the
// list holds unique_ptrs, but another thread can free the entry once FThreadSync is let go.
TQLVSessionLockInfo* TQLVTableLockManager::FindEntry(int32_t sessionID) const {
  for (const auto& entry : FSessionLocks) {
    if (entry->SessionID == sessionID) return entry.get();
  }
  return nullptr;
}

// Points at the slot inside the vector, not at the record, so FinishTransaction can work out the
// index to erase. Adding or erasing a record invalidates it; use it only under
// FThreadSyncTransactions.
std::unique_ptr<TQLVTransactionLockInfo>* TQLVTableLockManager::FindTransaction(int32_t sessionID) {
  for (auto& info : FTransactionLocks) {
    if (info->SessionID == sessionID) return &info;
  }
  return nullptr;
}

// Works for an entry that was never queued too: TryLock sets IsWaiting before the entry joins the
// list, and a request granted at once never joins it.
void TQLVTableLockManager::RemoveWaiting(TQLVSessionLockInfo* entry) {
  auto it = std::find(FWaitingSessionLocks.begin(), FWaitingSessionLocks.end(), entry);
  if (it != FWaitingSessionLocks.end()) FWaitingSessionLocks.erase(it);
  entry->IsWaiting = false;
}

void TQLVTableLockManager::FreeEntry(TQLVSessionLockInfo* entry) {
  // Comes first so that no pointer to the freed entry stays behind in the waiting list.
  RemoveWaiting(entry);
  auto it = std::find_if(FSessionLocks.begin(), FSessionLocks.end(), [&](const auto& e) { return e.get() == entry; });
  if (it != FSessionLocks.end()) {
    // One freed entry is kept for the next new session, which saves an allocation when a session
    // locks and unlocks repeatedly. TryLock resets it before use.
    FSpareEntry = std::move(*it);
    FSessionLocks.erase(it);
  }
}

void TQLVTableLockManager::RaiseNoCallback(std::string_view callback, int32_t sessionID) const {
  RaiseQLV(50210, msg::SFileServerCallbackMissing, {LTableData->TableName(), callback, sessionID});
}

// ---- Requests ----

bool TQLVTableLockManager::LockTable(int32_t sessionID, TQLVLockType lockType, const TQLVRecordID* recordID,
                                     bool bInTransaction) {
  // A transaction takes each table mode once. A repeated request for a kept mode returns true
  // below without raising the count, which matches the single release per flag in
  // FinishTransaction.
  const bool kept = bInTransaction && IsTableMode(lockType);
  if (kept) {
    TQLVThreadSyncGuard guard(FThreadSyncTransactions, false);
    auto* info = FindTransaction(sessionID);
    if (info != nullptr && KeptFlag(**info, lockType)) return true;
  }

  TQLVSessionLockInfo* entry = nullptr;
  bool granted = false;
  try {
    bool levelPause = true;
    for (;;) {
      // The first attempt comes before any time check, so a lock that is free is granted even with
      // a time limit of zero.
      granted = TryLock(sessionID, lockType, entry, recordID);
      if (granted) break;
      uint32_t waitTime = 0;
      {
        TQLVThreadSyncGuard guard(FThreadSync, true);
        // A refused request has an entry, so finding none means another thread released the
        // session in the meantime. The loop then ends as a refusal. WaitTime is copied because the
        // pause runs without the lock.
        entry = FindEntry(sessionID);
        if (entry == nullptr) break;
        waitTime = entry->WaitTime;
      }
      // Long and short pauses alternate: with a level pause of 40 ms the sequence is 40, 1, 40, 1,
      // so every long sleep is followed by a quick second try.
      const uint32_t pause = levelPause ? GetSleepTime(waitTime) : 1;
      levelPause = !levelPause;
      if (FSleeper) {
        FSleeper(pause);
      } else {
        SleepMs(pause);
      }
      // Measured from the first refused attempt, because WaitTime is stamped once per request. The
      // check follows the sleep, so the total wait can exceed the limit by up to one pause.
      if (TicksElapsed(Now(), waitTime) > FMaxWaitLockTime) break;
    }
  } catch (...) {
    // The request is withdrawn before the failure goes on; a second failure
    // of the lock file while withdrawing adds nothing.
    try {
      GiveUp(sessionID);
    } catch (...) {
    }
    throw;
  }
  if (!granted) {
    GiveUp(sessionID);
    return false;
  }
  // The flag is set after the grant, so a refused or failed request leaves nothing for
  // FinishTransaction to release.
  if (kept) {
    TQLVThreadSyncGuard guard(FThreadSyncTransactions, true);
    auto* info = FindTransaction(sessionID);
    if (info == nullptr) {
      auto fresh = std::make_unique<TQLVTransactionLockInfo>();
      fresh->SessionID = sessionID;
      FTransactionLocks.push_back(std::move(fresh));
      // The slot has to be taken again from the vector, since FindTransaction returned null and
      // push_back may have moved the storage.
      info = &FTransactionLocks.back();
    }
    KeptFlag(**info, lockType) = true;
  }
  return true;
}

// Withdraws the session's pending request but keeps the locks it already holds. Does nothing if
// the session has no entry.
void TQLVTableLockManager::GiveUp(int32_t sessionID) {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  TQLVSessionLockInfo* entry = FindEntry(sessionID);
  if (entry == nullptr) return;
  RemoveWaiting(entry);
  // The withdrawn request's published wait level goes whether or not the
  // entry stays: a level left behind would hold newcomers back.
  TQLVSessionLockInfo request = *entry;
  // The lock file callback below works on the copy, because the entry may become the spare here.
  if (!HoldsAny(*entry)) FreeEntry(entry);
  UpdateQuickPath();
  if (FFileServer) {
    if (!FClearWaitLevelInFileServer) RaiseNoCallback("ClearWaitLevelInFileServer", sessionID);
    FClearWaitLevelInFileServer(request);
  }
}

// Makes one attempt without sleeping. On refusal the request stays in the waiting list, where it
// closes the quick path and can hold newcomers back, so the caller must retry, withdraw it with
// GiveUp, or end it through FinishTransaction. Also called with FThreadSync already held, by
// ReleaseSessionLock, so that lock has to allow nesting.
bool TQLVTableLockManager::TryLock(int32_t sessionID, TQLVLockType lockType, TQLVSessionLockInfo*& entry,
                                   const TQLVRecordID* recordID) {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  // Closed before CanLock counts the quick readers; opened again, if
  // nothing else keeps it closed, however the attempt ends.
  if (lockType == LT::ltRW) FQuickClosed.store(true);
  // Declared after the guard and therefore destroyed before it: UpdateQuickPath still runs under
  // the manager lock, on a return as well as on an exception.
  struct TReopen {
    TQLVTableLockManager& Manager;
    ~TReopen() { Manager.UpdateQuickPath(); }
  } reopen{*this};
  // Looked up on every attempt: a disconnect on another thread may free the
  // entry between two attempts.
  entry = FindEntry(sessionID);
  // A repeated attempt keeps the request of the first, its start included.
  bool queued = entry != nullptr && entry->IsWaiting;
  if (entry == nullptr) {
    std::unique_ptr<TQLVSessionLockInfo> fresh;
    if (FSpareEntry) {
      fresh = std::move(FSpareEntry);
      *fresh = TQLVSessionLockInfo{};
    } else {
      fresh = std::make_unique<TQLVSessionLockInfo>();
    }
    fresh->SessionID = sessionID;
    entry = fresh.get();
    FSessionLocks.push_back(std::move(fresh));
  }
  // A new request joins the waiting list and reads the clock only when that
  // matters: one granted at once without rivals needs neither.
  bool unstamped = false;
  if (!queued) {
    entry->IsWaiting = true;
    entry->WaitLockType = lockType;
    // The record is stored in the entry because U conflicts are decided per record, both in
    // CanLock and between waiters.
    if (lockType == LT::ltU && recordID != nullptr) entry->LockedRecordID = *recordID;
    unstamped = true;
  }
  // Reads the clock at most once per request, so retries keep the original start time and the wait
  // level can grow.
  auto stamp = [&] {
    if (unstamped) entry->WaitTime = Now();
    unstamped = false;
  };
  auto enqueue = [&] {
    if (!queued) FWaitingSessionLocks.push_back(entry);
    queued = true;
  };

  // A lock covered by the session's own holdings skips the conflict test, the waiters and the lock
  // file. A session with IRW that asks for S just gets NumLocksS raised to 1.
  bool granted = HasLock(*entry);
  bool viaFile = false;
  if (!granted) {
    granted = CanLock(*entry);
    // Looks for rivals: a queued request is itself in the list, so a size of 1 then means nobody
    // else waits, while for a new request a size of 1 is already a rival.
    if (granted && FWaitingSessionLocks.size() > (queued ? 1u : 0u)) {
      stamp();
      granted = !MustYield(*entry);
    }
    if (granted && FFileServer) {
      // Queued first: the request stays withdrawable if the lock file fails.
      stamp();
      enqueue();
      if (!FLockTableInFileServer) RaiseNoCallback("LockTableInFileServer", sessionID);
      // Asked last, once this process has agreed, so the lock file is not touched for requests
      // that would fail here anyway. A refusal leaves the request queued like any other.
      granted = FLockTableInFileServer(*entry);
      viaFile = granted;
    }
  }
  if (granted) {
    RemoveWaiting(entry);
    // Only an S that went through the lock file keeps other processes'
    // commits out: one covered by IRW or RW here has no byte of its own.
    if (lockType == LT::ltS && entry->NumLocksS == 0)
      entry->SharedHoldSerial = viaFile && FFileServer ? ++FSharedHoldSerials : 0;
    AddLock(*entry);
  } else {
    stamp();
    enqueue();
  }
  return granted;
}

// Tells whether the session's own locks already cover the request. X covers every mode, RW covers
// IRW and S, and IRW covers S. IS is covered by IS or X alone, and a U request is always checked
// against the other sessions unless X is held.
bool TQLVTableLockManager::HasLock(const TQLVSessionLockInfo& e) const {
  if (e.LockX) return true;
  switch (e.WaitLockType) {
    case LT::ltIS: return e.NumLocksIS > 0;
    case LT::ltS: return e.NumLocksS > 0 || e.NumLocksIRW > 0 || e.LockRW;
    case LT::ltIRW: return e.NumLocksIRW > 0 || e.LockRW;
    case LT::ltRW: return e.LockRW;
    case LT::ltU:
    case LT::ltX: return false;
  }
  return false;
}

// Tests the request against other sessions' locks in this process; the session's own locks never
// refuse it. S and IRW can coexist, so readers go on while one session prepares to write, but RW
// needs every other S, IRW and RW gone.
bool TQLVTableLockManager::CanLock(const TQLVSessionLockInfo& e) {
  const TQLVTableLockInfo& t = FTableLockInfo;
  const int32_t me = e.SessionID;
  auto other = [me](int32_t holder) { return holder != -1 && holder != me; };
  switch (e.WaitLockType) {
    case LT::ltIS: return !other(t.LockXSessionID);
    case LT::ltS: return e.NumLocksS > 0 || !other(t.LockRWSessionID);
    case LT::ltIRW: return e.NumLocksIRW > 0 || (!other(t.LockIRWSessionID) && !other(t.LockRWSessionID));
    case LT::ltRW: {
      if (other(t.LockRWSessionID) || other(t.LockIRWSessionID)) return false;
      // A reader of another thread may have looked at the quick path before
      // it closed and not have counted itself yet.
      if (!FFileServer && LTransactionTable != nullptr && !LTransactionTable->NoOtherThreadInside()) return false;
      // Quick S locks of this session are its own S; another's refuse.
      const uint64_t quick = FQuickReaders.load();
      // The word carries one session ID with its count, so a nonzero count belongs entirely to
      // that session.
      if (QuickCount(quick) != 0 && QuickSession(quick) != me) return false;
      if (t.NumLockS == 0) return true;
      // The total is above zero and none of it is this session's, so another session holds S and
      // the scan is not needed.
      if (e.NumLocksS == 0) return false;
      TQLVThreadSyncGuard guard(FThreadSync, false);
      return std::none_of(FSessionLocks.begin(), FSessionLocks.end(),
                          [&](const auto& o) { return o.get() != &e && o->NumLocksS > 0; });
    }
    case LT::ltU:
      return std::none_of(FSessionLocks.begin(), FSessionLocks.end(), [&](const auto& o) {
        return o.get() != &e && o->LockU && SameRecord(o->LockedRecordID, e.LockedRecordID);
      });
    // Any IS of another session refuses X. With 3 IS in total and 3 of its own the session may
    // pass; with 4 in total and 3 of its own somebody else is using the table.
    case LT::ltX: return !other(t.LockXSessionID) && t.NumLockIS <= e.NumLocksIS;
  }
  return false;
}

// A request gives way only to a waiter that is incompatible, over which it has no priority, and
// whose wait level is strictly higher. A new S at level 3 yields to an RW waiting at level 40. At
// equal levels neither yields, so two requests cannot hold each other back.
bool TQLVTableLockManager::MustYield(const TQLVSessionLockInfo& e) {
  // One clock reading serves the whole loop, so the levels are compared at the same instant.
  const uint32_t now = Now();
  const uint8_t level = LockWaitLevelAt(now, e.WaitTime, FMaxWaitLockTime);
  for (const TQLVSessionLockInfo* w : FWaitingSessionLocks) {
    if (w == &e) continue;
    if (!HasLockPriority(e, *w) && !AreWaitingLocksCompatible(e, *w) &&
        level < LockWaitLevelAt(now, w->WaitTime, FMaxWaitLockTime)) {
      return true;
    }
  }
  return false;
}

// Books the mode in WaitLockType on both the entry and the table totals. IS, S and IRW are counted
// per session; RW, U and X are flags. The table stores just the owner's ID for IRW, RW and X.
void TQLVTableLockManager::AddLock(TQLVSessionLockInfo& e) {
  TQLVTableLockInfo& t = FTableLockInfo;
  switch (e.WaitLockType) {
    case LT::ltIS:
      ++e.NumLocksIS;
      ++t.NumLockIS;
      break;
    case LT::ltS:
      ++e.NumLocksS;
      ++t.NumLockS;
      break;
    case LT::ltIRW:
      ++e.NumLocksIRW;
      t.LockIRWSessionID = e.SessionID;
      break;
    case LT::ltRW:
      e.LockRW = true;
      t.LockRWSessionID = e.SessionID;
      break;
    case LT::ltU:
      e.LockU = true;
      ++t.NumLockU;
      break;
    case LT::ltX:
      e.LockX = true;
      t.LockXSessionID = e.SessionID;
      break;
  }
}

// Undoes AddLock for the mode in WaitLockType. A counted mode goes down by one, or to zero with
// all set; RW, U and X end with a single release however often they were granted.
void TQLVTableLockManager::RemoveLock(TQLVSessionLockInfo& e, bool all) {
  TQLVTableLockInfo& t = FTableLockInfo;
  auto removeCount = [all](uint32_t& own, uint32_t& total) {
    if (!all) {
      if (own > 0) --own;
      if (total > 0) --total;
    } else {
      // Takes this session's whole share off the total: 2 of its own out of 5 leaves 3. Both
      // branches stop at zero because the counts are unsigned and would wrap.
      total = own < total ? total - own : 0;
      own = 0;
    }
  };
  switch (e.WaitLockType) {
    case LT::ltIS: removeCount(e.NumLocksIS, t.NumLockIS); break;
    case LT::ltS:
      removeCount(e.NumLocksS, t.NumLockS);
      // The serial stands for one unbroken S hold, so it ends with the last S and not with a
      // nested one.
      if (e.NumLocksS == 0) e.SharedHoldSerial = 0;
      break;
    case LT::ltIRW:
      if (all) {
        e.NumLocksIRW = 0;
      } else if (e.NumLocksIRW > 0) {
        --e.NumLocksIRW;
      }
      // The owner ID goes with the last nested IRW, and only if it is still this session's, so
      // another holder's ID is never wiped.
      if (e.NumLocksIRW == 0 && t.LockIRWSessionID == e.SessionID) t.LockIRWSessionID = -1;
      break;
    case LT::ltRW:
      e.LockRW = false;
      if (t.LockRWSessionID == e.SessionID) t.LockRWSessionID = -1;
      break;
    case LT::ltX:
      e.LockX = false;
      if (t.LockXSessionID == e.SessionID) t.LockXSessionID = -1;
      break;
    case LT::ltU:
      e.LockU = false;
      if (t.NumLockU > 0) --t.NumLockU;
      break;
  }
}

// ---- Releases ----

void TQLVTableLockManager::ReleaseInFileServer(TQLVSessionLockInfo& e, std::exception_ptr& failure) {
  if (!FFileServer) return;
  // A failure is stored instead of thrown, so the caller still finishes the release in memory and
  // goes on to the other modes.
  RunStep(failure, [&] {
    if (!FUnlockTableInFileServer) RaiseNoCallback("UnlockTableInFileServer", e.SessionID);
    FUnlockTableInFileServer(e);
  });
}

void TQLVTableLockManager::ReleaseLockType(TQLVSessionLockInfo& e, TQLVLockType lockType, bool all,
                                           std::exception_ptr& failure) {
  // RemoveLock and the lock file callback both read the mode from the entry, so it has to be set
  // before either runs.
  e.WaitLockType = lockType;
  switch (lockType) {
    case LT::ltIS:
      if (e.NumLocksIS > 0) {
        RemoveLock(e, all);
        // The lock file hears of the last IS only; earlier releases just lower the count.
        if (e.NumLocksIS == 0) ReleaseInFileServer(e, failure);
      }
      break;
    case LT::ltS:
    case LT::ltIRW: {
      const uint32_t count = lockType == LT::ltS ? e.NumLocksS : e.NumLocksIRW;
      if (count > 0) {
        // Here the lock file is told before the count changes, so the callback still sees the
        // lock, and for S its SharedHoldSerial, in the entry. For IS, U and X it is called after
        // the removal.
        if (count == 1 || all) ReleaseInFileServer(e, failure);
        RemoveLock(e, all);
      }
      break;
    }
    case LT::ltRW:
      if (e.LockRW) {
        ReleaseInFileServer(e, failure);
        RemoveLock(e, all);
      }
      break;
    case LT::ltU:
      if (e.LockU) {
        RemoveLock(e, all);
        ReleaseInFileServer(e, failure);
      }
      break;
    case LT::ltX:
      if (e.LockX) {
        RemoveLock(e, all);
        ReleaseInFileServer(e, failure);
      }
      break;
  }
}

void TQLVTableLockManager::ReleaseSessionLock(int32_t sessionID, bool all, TQLVLockType lockType) {
  // What the session's transaction keeps, read before the manager lock: the
  // two locks are never held together.
  bool inTransaction = false;
  TQLVTransactionLockInfo keep;
  // Only IS and X need the transaction's record, since those are the two releases that could cost
  // a running transaction its hold on the table.
  if (!all && (lockType == LT::ltIS || lockType == LT::ltX)) {
    TQLVThreadSyncGuard guard(FThreadSyncTransactions, false);
    if (auto* info = FindTransaction(sessionID)) {
      inTransaction = true;
      keep = **info;
    }
  }
  // Asked before the manager lock: the table answers under its own lock.
  const bool writer = inTransaction && lockType == LT::ltX && LTransactionTable != nullptr &&
                      LTransactionTable->TransactionSessionID() == sessionID;

  std::exception_ptr failure;
  TQLVTransactionLockInfo secured;  // what the transaction keeps from now on
  {
    TQLVThreadSyncGuard guard(FThreadSync, true);
    TQLVSessionLockInfo* entry = FindEntry(sessionID);
    if (entry == nullptr) return;
    // The last IS is not released but handed to the transaction: the count stays at 1 and the flag
    // makes FinishTransaction drop it later. With a count of 2 the release goes ahead and leaves
    // 1.
    if (inTransaction && lockType == LT::ltIS && entry->NumLocksIS == 1) {
      secured.LockIS = true;
    } else {
      if (inTransaction && lockType == LT::ltX && entry->LockX) {
        // The transaction must not lose its hold on the table with X: the
        // locks secured here are its own from now on, so FinishTransaction
        // releases them.
        auto secure = [&](LT type, bool have, bool& flag) {
          if (have) return;
          // X is still held at this point, so HasLock covers the mode and TryLock grants it
          // without a conflict test or a call to the lock file. Securing after the release of X
          // would let another session in between.
          TQLVSessionLockInfo* e = entry;
          if (TryLock(sessionID, type, e, nullptr)) flag = true;
        };
        RunStep(failure, [&] {
          secure(LT::ltIS, keep.LockIS, secured.LockIS);
          // The session that writes in the transaction secures IRW, which keeps other writers out;
          // any other one secures S, which keeps another session's RW out.
          if (writer) {
            secure(LT::ltIRW, keep.LockIRW, secured.LockIRW);
          } else {
            secure(LT::ltS, keep.LockS, secured.LockS);
          }
        });
      }
      if (all) {
        for (LT type : {LT::ltIS, LT::ltS, LT::ltIRW, LT::ltRW, LT::ltU, LT::ltX}) {
          ReleaseLockType(*entry, type, true, failure);
        }
      } else {
        ReleaseLockType(*entry, lockType, false, failure);
      }
      if (!HoldsAny(*entry)) FreeEntry(entry);
    }
    UpdateQuickPath();
  }
  if (secured.LockIS || secured.LockS || secured.LockIRW) {
    TQLVThreadSyncGuard guard(FThreadSyncTransactions, true);
    if (auto* info = FindTransaction(sessionID)) {
      (*info)->LockIS |= secured.LockIS;
      (*info)->LockS |= secured.LockS;
      (*info)->LockIRW |= secured.LockIRW;
    }
  }
  // Thrown last, when the entry, the quick path and the transaction's flags are already up to
  // date.
  if (failure) std::rethrow_exception(failure);
}

void TQLVTableLockManager::UnlockTable(int32_t sessionID, TQLVLockType lockType) {
  // The entry is looked up under the manager lock by the release itself.
  ReleaseSessionLock(sessionID, false, lockType);
}

// Drops every lock of the session, nested ones included, and returns false in all cases.
// FTransactionLocks is not changed here.
bool TQLVTableLockManager::UnlockSessionAll(int32_t sessionID) {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  // Quick S locks too: one left by an operation that never ended would
  // keep every writer out for good.
  uint64_t word = FQuickReaders.load();
  // A failed exchange reloads the word, so the loop tests the new value and stops when the count
  // is zero or belongs to another session. Releases by other threads are not overwritten.
  while (QuickCount(word) != 0 && QuickSession(word) == sessionID && !FQuickReaders.compare_exchange_weak(word, 0)) {
  }
  // With all set, every mode is released and the IS argument has no effect.
  ReleaseSessionLock(sessionID, true, LT::ltIS);
  return false;
}

// Makes a single attempt to raise the transaction's IRW to RW and never waits. A refused request
// stays queued, so newcomers may have to yield to it; a later call continues the same request, and
// FinishTransaction removes it if none succeeds.
bool TQLVTableLockManager::TryToLockRWForCommit(int32_t sessionID) {
  bool irw = false;
  bool found = false;
  {
    TQLVThreadSyncGuard guard(FThreadSyncTransactions, false);
    if (auto* info = FindTransaction(sessionID)) {
      found = true;
      irw = (*info)->LockIRW;
    }
  }
  // Without a kept IRW there is nothing to raise, so the answer is whether the table is open
  // exclusively.
  if (!found || !irw) return LTableData->Exclusive();
  bool granted = false;
  try {
    TQLVSessionLockInfo* entry = nullptr;
    granted = TryLock(sessionID, LT::ltRW, entry, nullptr);
  } catch (...) {
    // A failing lock file counts as a refusal here, so the caller sees false and not an exception.
    granted = false;
  }
  if (granted) {
    TQLVThreadSyncGuard guard(FThreadSyncTransactions, true);
    // Recorded so that FinishTransaction releases the RW along with the other kept modes.
    if (auto* info = FindTransaction(sessionID)) (*info)->LockRW = true;
  }
  return granted;
}

void TQLVTableLockManager::FinishTransaction(int32_t sessionID) {
  std::exception_ptr failure;
  {
    TQLVThreadSyncGuard guard(FThreadSync, true);
    if (TQLVSessionLockInfo* entry = FindEntry(sessionID)) {
      RemoveWaiting(entry);
      // A commit's refused RW request may have been the only thing left.
      if (!HoldsAny(*entry)) FreeEntry(entry);
      UpdateQuickPath();
    }
  }
  std::unique_ptr<TQLVTransactionLockInfo> info;
  {
    TQLVThreadSyncGuard guard(FThreadSyncTransactions, true);
    if (auto* found = FindTransaction(sessionID)) {
      // The record leaves the list before the releases start. ReleaseSessionLock would otherwise
      // still find a transaction and hand the last IS back to it instead of releasing it.
      info = std::move(*found);
      FTransactionLocks.erase(FTransactionLocks.begin() + (found - FTransactionLocks.data()));
    }
  }
  if (info == nullptr) return;
  // IS goes last: as long as it is held, CanLock refuses X to other sessions, so none can take the
  // table exclusively while the other modes are still being released.
  for (LT type : {LT::ltRW, LT::ltIRW, LT::ltS, LT::ltIS}) {
    if (!KeptFlag(*info, type)) continue;
    RunStep(failure, [&] { ReleaseSessionLock(sessionID, false, type); });
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- Inspection ----

TQLVTableLockInfo TQLVTableLockManager::TableLockInfo() {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  TQLVTableLockInfo info = FTableLockInfo;
  // Quick S locks are counted outside the table totals, so they are added to the copy: 2 booked
  // and 3 quick ones show as 5.
  info.NumLockS += QuickCount(FQuickReaders.load());
  return info;
}

bool TQLVTableLockManager::HoldsLockIS(int32_t sessionID) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  const TQLVSessionLockInfo* entry = FindEntry(sessionID);
  return entry != nullptr && entry->NumLocksIS > 0;
}

// Looks at the entry alone, so S locks counted in FQuickReaders do not show up here.
bool TQLVTableLockManager::HoldsLockS(int32_t sessionID) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  const TQLVSessionLockInfo* entry = FindEntry(sessionID);
  return entry != nullptr && entry->NumLocksS > 0;
}

// Reads the answer and the serial under one guard, so they belong to the same moment. A serial of
// 0 beside a true result means the S was covered by another lock and did not go through the lock
// file.
bool TQLVTableLockManager::HoldsLockS(int32_t sessionID, uint64_t& sharedHold) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  const TQLVSessionLockInfo* entry = FindEntry(sessionID);
  sharedHold = entry != nullptr ? entry->SharedHoldSerial : 0;
  return entry != nullptr && entry->NumLocksS > 0;
}

// Hands out a copy, which stays usable after the guard ends. If the session has no entry, info is
// left as it was.
bool TQLVTableLockManager::SessionLockInfo(int32_t sessionID, TQLVSessionLockInfo& info) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  const TQLVSessionLockInfo* entry = FindEntry(sessionID);
  if (entry != nullptr) info = *entry;
  return entry != nullptr;
}

// Each first S granted through the lock file gets a new number, so two equal nonzero results mean
// the S was held without a break between the calls.
uint64_t TQLVTableLockManager::SharedHoldSerial(int32_t sessionID) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  const TQLVSessionLockInfo* entry = FindEntry(sessionID);
  return entry != nullptr ? entry->SharedHoldSerial : 0;
}

bool TQLVTableLockManager::TransactionLockInfo(int32_t sessionID, TQLVTransactionLockInfo& info) {
  TQLVThreadSyncGuard guard(FThreadSyncTransactions, false);
  auto* found = FindTransaction(sessionID);
  if (found != nullptr) info = **found;
  return found != nullptr;
}

// Counts entries, so a session that holds nothing yet and only waits is included.
int32_t TQLVTableLockManager::SessionCount() {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  return static_cast<int32_t>(FSessionLocks.size());
}

int32_t TQLVTableLockManager::WaitingCount() {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  return static_cast<int32_t>(FWaitingSessionLocks.size());
}

// ---- The lock file ----

void BindTableLockFile(TQLVTableLockManager& manager, TQLVTableLockFile& lockFile) {
  // The callbacks capture the lock file by reference, so it must outlive the manager: the
  // destructor releases leftover locks and calls the unlock callback in file server mode.
  manager.SetLockTableInFileServer([&lockFile](TQLVSessionLockInfo& info) { return lockFile.LockTable(info); });
  manager.SetUnlockTableInFileServer([&lockFile](TQLVSessionLockInfo& info) { return lockFile.UnlockTable(info); });
  manager.SetClearWaitLevelInFileServer([&lockFile](TQLVSessionLockInfo& info) { lockFile.ClearWaitLevel(info); });
}

}  // namespace qlv
