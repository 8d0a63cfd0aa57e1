// TQLVTableLockManager: the logical locks that sessions hold on one table
// and on single records of it.
//
// Modes (TQLVLockType): IS while a cursor has the table open, S to read and
// RW to write outside a transaction, IRW for a transaction that uses the
// table, U on the one record a session edits, X for exclusive use. A
// request that the other sessions' locks do not allow waits within the
// lock-parameter budget of the database object, polling with pauses chosen
// by how long it has waited (its wait level, 0..255); a grantable newcomer
// still yields to an older conflicting waiter of a higher level, so that a
// steady stream of readers cannot starve a writer.
//
// A transaction keeps the locks it took with bInTransaction (and the IS of
// the table's last closed cursor) until FinishTransaction.
//
// A session's entry lives while it holds any lock or waits: an entry freed
// with a lock still counted would leave the summary counting it for ever.
//
// Shared file: every lock granted is also taken among processes through
// three callbacks (BindTableLockFile binds them to the table's lock file).
// A manager in that mode without a callback raises 50210 rather than lock
// inside this process only.
//
// Locks: FThreadSync guards the summary, the entries and both entry lists;
// FThreadSyncTransactions guards the transaction records. Both are
// re-entrant critical sections and never held together. Waiting happens
// outside both. The file-server callbacks run inside FThreadSync.
//
// Releases never hide a failure: the in-memory state is released first, and
// then the first failure of the lock file is raised.
//
// Quick S: a read of one operation outside a transaction may take S without
// FThreadSync while nothing could refuse it (no RW held, no request waiting,
// no file server). Such S locks are counted apart, for one session at a
// time, in FQuickReaders. A quick reader is inside its table's operation
// section (TQLVTransactionTable::NoOtherThreadInside) from before it looks
// at the path until after it gave its S back, so the count changes only
// there and by plain stores. An RW request closes the quick path, then finds
// the section free or held by its own thread, then looks at the count: a
// reader that looked at the path before it closed has left by then, with
// its count back, and one that comes after sees it closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/base/QLVLockWait.h"
#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/containers/QLVRecordID.h"
#include "engine/storage/QLVTableLockFile.h"

namespace qlv {

class TQLVTableData;

using PQLVSessionLockInfo = TQLVSessionLockInfo*;

// The summary of all sessions' locks on the table.
struct TQLVTableLockInfo {
  int32_t LockXSessionID = -1;
  int32_t LockIRWSessionID = -1;
  int32_t LockRWSessionID = -1;
  uint32_t NumLockIS = 0;
  uint32_t NumLockS = 0;
  uint32_t NumLockU = 0;
};

// The lock types a session's transaction holds until FinishTransaction.
struct TQLVTransactionLockInfo {
  int32_t SessionID = -1;
  bool LockIS = false;
  bool LockS = false;
  bool LockIRW = false;
  bool LockRW = false;
};

// "IS", "S", "IRW", "RW", "U", "X".
std::string_view LockTypeName(TQLVLockType lockType);

// Raises `errorCode` with the text of a refused table lock.
[[noreturn]] void RaiseCannotLockTable(int32_t errorCode, TQLVLockType lockType, std::u16string_view tableName,
                                       bool inMemory, int32_t sessionID);

// What the lock manager and the session's transaction need of a
// transactional table; the transactional table implements it beside
// TQLVTableData.
class TQLVTransactionTable {
 public:
  // The session whose transaction writes the table, -1 when none.
  virtual int32_t TransactionSessionID() = 0;
  // The lock wait budget of the table's lock manager, in ms.
  virtual uint32_t MaxWaitLockTime() = 0;
  // One attempt, without waiting, at the write lock of a commit.
  virtual bool TryToLockRWForCommit(int32_t sessionID) = 0;
  // Ends the session's transaction on the table. Commit writes its
  // changes, within the store's frame; FinishCommit then releases its kept
  // locks, once the store has made them durable: no other process may read
  // what a crash can still undo. Rollback drops the changes and releases
  // the locks. FinishCommit and Rollback may free the table.
  virtual void Commit(int32_t sessionID) = 0;
  virtual void FinishCommit(int32_t sessionID) = 0;
  virtual void Rollback(int32_t sessionID) = 0;
  // After a commit's writes were undone in the store: drops the pages the
  // commit made shared, which the store no longer holds.
  virtual void DropCommittedPages() noexcept {}
  // Whether no thread but the caller's is inside an operation on the table
  // now (see Quick S above); never waits.
  virtual bool NoOtherThreadInside() { return true; }

 protected:
  ~TQLVTransactionTable() = default;
};

class TQLVTableLockManager {
 public:
  using TickSource = std::function<uint32_t()>;
  using Sleeper = std::function<void(uint32_t ms)>;
  // Each receives the session's entry with WaitLockType set to the mode
  // concerned. The lock callback answers whether the lock was obtained
  // among processes; the unlock callback's answer is not used.
  using TQLVLockTableInFileServer = std::function<bool(TQLVSessionLockInfo&)>;
  using TQLVUnlockTableInFileServer = std::function<bool(TQLVSessionLockInfo&)>;
  using TQLVClearWaitLevelInFileServer = std::function<void(TQLVSessionLockInfo&)>;

  // `aTableData` is the owning table (11944 when nil); the budget comes
  // from its database object's lock parameters. When it is also a
  // TQLVTransactionTable, a transaction writer's X release keeps IRW.
  TQLVTableLockManager(TQLVTableData* aTableData, bool aFileServer);
  // Releases every lock of every remaining session; never throws.
  ~TQLVTableLockManager();
  TQLVTableLockManager(const TQLVTableLockManager&) = delete;
  TQLVTableLockManager& operator=(const TQLVTableLockManager&) = delete;

  // Waits for the lock within the budget; true when granted. `recordID` is
  // the record of a U request. With `bInTransaction` the session's
  // transaction keeps the lock until FinishTransaction.
  bool LockTable(int32_t sessionID, TQLVLockType lockType, const TQLVRecordID* recordID, bool bInTransaction);
  // Releases one lock of that type (U: the session's U, whatever record).
  // Nothing for a session without locks.
  void UnlockTable(int32_t sessionID, TQLVLockType lockType);
  // Releases every lock of the session; always false. The session's
  // transaction record stays until FinishTransaction.
  bool UnlockSessionAll(int32_t sessionID);
  // One attempt at the RW lock of a commit; a refused request goes on
  // waiting (it ages) until the next attempt or FinishTransaction.
  bool TryToLockRWForCommit(int32_t sessionID);
  // Drops the session's open request and releases what its transaction
  // kept. Every step runs; the first failure is raised at the end.
  void FinishTransaction(int32_t sessionID);

  // S for one operation outside a transaction, taken only when it is quick
  // (see the top); false: nothing taken, ask LockTable. Never waits. Both
  // only inside the table's operation section; inline, as every read
  // outside a transaction takes one.
  bool TryLockSharedQuick(int32_t sessionID) {
    const uint64_t word = FQuickReaders.load(std::memory_order_relaxed);
    const uint32_t count = QuickCount(word);
    if ((count != 0 && QuickSession(word) != sessionID) || count == UINT32_MAX) return false;
    // Looked at inside the section: a request that closed the path after
    // this finds the section held and is refused (see the top).
    if (FQuickClosed.load()) return false;
    FQuickReaders.store(QuickWord(sessionID, count + 1), std::memory_order_relaxed);
    return true;
  }
  // Gives back one quick S of the session; false when it holds none.
  bool UnlockSharedQuick(int32_t sessionID) {
    // Only a session's removal (UnlockSessionAll) changes the word beside
    // the section's holder: a count it took away and this store puts back
    // is given back by the reader's next release, while it still reads.
    const uint64_t word = FQuickReaders.load(std::memory_order_relaxed);
    const uint32_t count = QuickCount(word);
    if (count == 0 || QuickSession(word) != sessionID) return false;
    // Release: the read is over before a request that sees the count gone.
    FQuickReaders.store(count == 1 ? 0 : word - 1, std::memory_order_release);
    return true;
  }
  // Whether a quick S may be had at all now: a hint, asked before the
  // section is entered for one.
  bool QuickPathOpen() const { return !FQuickClosed.load(std::memory_order_relaxed); }

  bool FileServer() const { return FFileServer; }
  uint32_t MaxWaitLockTime() const { return FMaxWaitLockTime; }
  uint32_t NormalDelay() const { return FNormalDelay; }
  uint32_t MinDelay() const { return FMinDelay; }

  void SetLockTableInFileServer(TQLVLockTableInFileServer value) { FLockTableInFileServer = std::move(value); }
  void SetUnlockTableInFileServer(TQLVUnlockTableInFileServer value) { FUnlockTableInFileServer = std::move(value); }
  void SetClearWaitLevelInFileServer(TQLVClearWaitLevelInFileServer value) {
    FClearWaitLevelInFileServer = std::move(value);
  }

  // Set before the manager is used: the clock of the waits and the pause
  // between attempts (tests drive both).
  void SetTickSource(TickSource ticks) { FTickSource = std::move(ticks); }
  void SetSleeper(Sleeper sleep) { FSleeper = std::move(sleep); }

  // Whether the session holds an IS lock now. Only the session gives its
  // own locks back, so for as long as it is busy with the table the answer
  // stays true.
  bool HoldsLockIS(int32_t sessionID);
  // Whether the session holds an S lock now (a quick S is not counted): the
  // same holds for it as for IS.
  bool HoldsLockS(int32_t sessionID);
  // HoldsLockS, with the session's SharedHoldSerial in `sharedHold`.
  bool HoldsLockS(int32_t sessionID, uint64_t& sharedHold);

  // ---- Inspection (copies, taken under the locks) ----
  // NumLockS counts the quick S locks too.
  TQLVTableLockInfo TableLockInfo();
  // False when the session has no entry.
  bool SessionLockInfo(int32_t sessionID, TQLVSessionLockInfo& info);
  bool TransactionLockInfo(int32_t sessionID, TQLVTransactionLockInfo& info);
  // The session's SharedHoldSerial (see TQLVSessionLockInfo); 0 without an
  // entry.
  uint64_t SharedHoldSerial(int32_t sessionID);
  int32_t SessionCount();
  int32_t WaitingCount();

  // The level of a request that began waiting at `waitTime`, now.
  uint8_t WaitLevel(uint32_t waitTime) const;
  // The pause after a failed attempt of a request that began at `waitTime`.
  uint32_t GetSleepTime(uint32_t waitTime) const;

 private:
  uint32_t Now() const;
  TQLVSessionLockInfo* FindEntry(int32_t sessionID) const;
  std::unique_ptr<TQLVTransactionLockInfo>* FindTransaction(int32_t sessionID);
  void RemoveWaiting(TQLVSessionLockInfo* entry);
  void FreeEntry(TQLVSessionLockInfo* entry);
  [[noreturn]] void RaiseNoCallback(std::string_view callback, int32_t sessionID) const;

  bool TryLock(int32_t sessionID, TQLVLockType lockType, TQLVSessionLockInfo*& entry, const TQLVRecordID* recordID);
  // Withdraws a request that is given up; the entry goes unless it holds
  // a lock.
  void GiveUp(int32_t sessionID);
  bool HasLock(const TQLVSessionLockInfo& entry) const;
  bool CanLock(const TQLVSessionLockInfo& entry);
  bool MustYield(const TQLVSessionLockInfo& entry);
  void AddLock(TQLVSessionLockInfo& entry);
  void RemoveLock(TQLVSessionLockInfo& entry, bool all);
  void ReleaseSessionLock(int32_t sessionID, bool all, TQLVLockType lockType);
  // `failure` keeps the first failure of the lock file.
  void ReleaseLockType(TQLVSessionLockInfo& entry, TQLVLockType lockType, bool all, std::exception_ptr& failure);
  void ReleaseInFileServer(TQLVSessionLockInfo& entry, std::exception_ptr& failure);
  void ReleaseAllLocks() noexcept;
  // Under FThreadSync, after the summary or the waiting list changed.
  void UpdateQuickPath();

  // The quick S word: the session in the high half, the count in the low.
  static uint32_t QuickCount(uint64_t word) { return static_cast<uint32_t>(word); }
  static int32_t QuickSession(uint64_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word >> 32)); }
  static uint64_t QuickWord(int32_t sessionID, uint32_t count) {
    return (uint64_t{static_cast<uint32_t>(sessionID)} << 32) | count;
  }

  TQLVReadWriteThreadSyncBySingleCriticalSection FThreadSync;
  TQLVReadWriteThreadSyncBySingleCriticalSection FThreadSyncTransactions;
  const bool FFileServer;
  uint32_t FMaxWaitLockTime = 0;
  uint32_t FNormalDelay = 0;
  uint32_t FMinDelay = 0;
  TQLVTableData* const LTableData;
  TQLVTransactionTable* const LTransactionTable;  // nullptr when the table is not one
  TQLVLockTableInFileServer FLockTableInFileServer;
  TQLVUnlockTableInFileServer FUnlockTableInFileServer;
  TQLVClearWaitLevelInFileServer FClearWaitLevelInFileServer;
  TickSource FTickSource;
  Sleeper FSleeper;
  // Guarded by FThreadSync.
  TQLVTableLockInfo FTableLockInfo;
  std::vector<std::unique_ptr<TQLVSessionLockInfo>> FSessionLocks;
  std::vector<TQLVSessionLockInfo*> FWaitingSessionLocks;  // oldest first; entries of FSessionLocks
  // The last entry freed, kept for the next session that needs one: an
  // operation's lock and release then allocate nothing.
  std::unique_ptr<TQLVSessionLockInfo> FSpareEntry;
  // Guarded by FThreadSyncTransactions.
  std::vector<std::unique_ptr<TQLVTransactionLockInfo>> FTransactionLocks;
  // Written under FThreadSync, read without it.
  std::atomic<bool> FQuickClosed;
  uint64_t FSharedHoldSerials = 0;  // guarded by FThreadSync
  // The session (high half) and count (low half) of the quick S locks; 0
  // when none.
  std::atomic<uint64_t> FQuickReaders{0};
};

// The fairness rules among waiters: whether `entry`'s request can be
// granted beside `waiter`'s, and whether it goes first regardless.
bool AreWaitingLocksCompatible(const TQLVSessionLockInfo& entry, const TQLVSessionLockInfo& waiter);
bool HasLockPriority(const TQLVSessionLockInfo& entry, const TQLVSessionLockInfo& waiter);

// Binds the three file-server callbacks to the table's lock file, which
// must outlive the manager's use of them.
void BindTableLockFile(TQLVTableLockManager& manager, TQLVTableLockFile& lockFile);

}  // namespace qlv
