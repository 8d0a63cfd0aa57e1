// TQLVAdvancedTableData: the table object of the memory and disk engines. It
// wraps every record operation in the table's logical locks, keeps the
// table's most-updated data (sequences, a disk table's page map) current for
// the session working on it, writes each change through at once when the
// session has no transaction, and ends a session's transaction on the table
// at Commit or Rollback (driven by TQLVTransaction).
//
// Lock order inside one operation: the lock manager's logical lock (which
// may wait) -> FSessionsSync -> FLockSync. A quick S, which never waits, is
// taken inside FSessionsSync; the lock manager only tries FSessionsSync
// (NoOtherThreadInside) and never waits for it. FTransactionSync is taken alone
// in LockTable, and around the lock manager's FinishTransaction in Commit
// and Rollback. FSessionsSync lets one thread enter again, so nested
// operations of one thread on one table work; record operations of
// different threads on one table never overlap.
//
// Between tables: a child's check takes its parent's FSessionsSync while it
// holds its own, and nothing takes them the other way round: a parent's
// foreign-key actions run with the parent's FSessionsSync given back
// (ReachOtherTables), its transaction's IRW keeping other writers out.
//
// After a failed change outside the session's write transaction nothing of
// it remains (RevertSessionChanges). Inside the session's write transaction
// the changes stay for its rollback; a failure after pages changed marks the
// transaction so that it refuses to commit.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/base/QLVReentrantSection.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVReadAhead.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableLockManager.h"

namespace qlv {

class TQLVTransaction;

// What the table needs of a session that can hold a transaction: the local
// session implements it. A session without it cannot use a transactional
// table inside a transaction (11909).
class TQLVTransactionSession {
 public:
  // The session's open transaction; nullptr outside one.
  virtual TQLVTransaction* SessionTransaction() = 0;

 protected:
  ~TQLVTransactionSession() = default;
};

class TQLVAdvancedTableData : public TQLVTableData, public TQLVTransactionTable, public TQLVSessionLocksHolder {
 public:
  // The lock manager stays empty until the engine's constructor makes it.
  explicit TQLVAdvancedTableData(TQLVDatabaseData* aDatabaseData);
  ~TQLVAdvancedTableData() override;

  // ---- Slots added here ----
  // Loads the most-updated data as `sessionID` sees it.
  virtual void LoadMostUpdatedData(int32_t sessionID);
  // Stores the most-updated data into the session's changes.
  virtual void SaveMostUpdatedData(int32_t /*sessionID*/) {}
  virtual void ClearAllRecords(int32_t sessionID) = 0;

  // ---- Overrides of the table object ----
  // Asked by the indexes, which keep their upper pages between searches.
  bool KeepsPages() const override { return true; }
  bool IsCurrentForRead(const TQLVPage* page, int32_t sessionID, TQLVDBStateType stateType,
                        uint32_t state) const override;
  void LockTable(bool bWriteMode, TQLVBaseSession* session, int32_t errorCode, bool doNotLockThread) override;
  void UnlockTable(bool bWriteMode, TQLVBaseSession* session, bool doNotLockThread) override;
  // LockTable(false, session, errorCode, false) for a session whose open
  // transaction an earlier LockTable joined to this table, with the IRW it
  // keeps until its end: that part is not looked up again. Given back by
  // UnlockTable as usual.
  void LockJoinedTableForRead(TQLVBaseSession* session, int32_t errorCode);
  bool FindRecord(TQLVCursor* cursor, TQLVExpression* searchExpression, TQLVScanSearchCondition* keyCondition,
                  bool restart, bool goForward, TQLVRecordID* resultRecordID, TQLVRecordBitmap* recordBitmap,
                  bool internalCall, bool stopAtFirstFoundRecord) override;
  bool IsRecordExists(TQLVCursor* cursor) override;
  void FindKeyRecords(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount,
                      std::vector<TQLVRecordID>& recordIDs) override;
  bool ReadRecordAt(TQLVCursor* cursor, const TQLVRecordID& recordID, uint8_t* buffer) override;
  bool ReadKeyRecord(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount,
                     TQLVRecordID& recordID, uint8_t* buffer) override;
  bool HasKeyRecord(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount) override;
  TQLVGetRecordResult GetRecordBuffer(TQLVCursor* cursor, TQLVGetRecordMode getRecordMode,
                                      bool keepError = false) override;
  int32_t ReadRecordRun(TQLVCursor* cursor, int32_t most, uint8_t* rows, size_t stride, TQLVRecordID* ids,
                        TQLVGetRecordResult& end) override;
  bool InsertRecord(TQLVCursor* cursor) override;
  bool DeleteRecord(TQLVCursor* cursor) override;
  bool UpdateRecord(TQLVCursor* cursor) override;
  void EditRecord(TQLVCursor* cursor) override;
  void CancelRecord(TQLVCursor* cursor, bool toInsert) override;
  void DeleteVisibleRecords(TQLVCursor* cursor) override;
  void UpdateVisibleRecords(TQLVCursor* cursor, TQLVWideStringList* fieldNames, const std::vector<TQLVVariant*>& values,
                            bool skipFKCheck) override;
  int64_t GetRecordCount(TQLVCursor* cursor, bool internalCall) override;
  void SetRecNo(TQLVCursor* cursor, int64_t recNo) override;
  int64_t GetRecNo(TQLVCursor* cursor) override;
  int64_t LastAutoincValue(int32_t fieldNo, TQLVBaseSession* session) override;
  void SetLastAutoincValue(int64_t value, int32_t fieldNo, TQLVCursor* cursor) override;
  void ApplyChanges(uint32_t state1, TQLVDBStateType stateType2, uint32_t state2) override;
  // The session's view is stored before another session's read loads its
  // own, and loaded again after, when one did. Only the writer of a transaction on
  // the table lets go (the actions always run in one); anyone else runs
  // `reach` as it is.
  void ReachOtherTables(TQLVCursor* cursor, const std::function<void()>& reach) override;

  // ---- Direct lock calls: one call of the lock manager each ----
  bool TryToLockTableIS(int32_t sessionID);
  bool TryToLockTableS(int32_t sessionID, bool bInTransaction);
  bool TryToLockTableIRW(int32_t sessionID, bool bInTransaction);
  bool TryToLockTableRW(int32_t sessionID);
  bool TryToLockTableX(int32_t sessionID);
  bool TryToLockRecordU(int32_t sessionID, const TQLVRecordID& recordID);
  void TryToUnlockTableIS(int32_t sessionID);
  void TryToUnlockTableS(int32_t sessionID);
  void TryToUnlockTableIRW(int32_t sessionID);
  void TryToUnlockTableRW(int32_t sessionID);
  void TryToUnlockTableX(int32_t sessionID);
  void TryToUnlockRecordU(int32_t sessionID, const TQLVRecordID& recordID);
  void RemoveAllSessionLocks(int32_t sessionID) override;

  // ---- The transaction's side of the table ----
  int32_t TransactionSessionID() override;
  uint32_t MaxWaitLockTime() override;
  bool TryToLockRWForCommit(int32_t sessionID) override;
  void Commit(int32_t sessionID) override;
  void FinishCommit(int32_t sessionID) override;
  void Rollback(int32_t sessionID) override;
  void DropCommittedPages() noexcept override;
  bool NoOtherThreadInside() override;
  // Outside the session's own write transaction: drops the session's
  // uncommitted pages and reloads the most-updated data.
  void RevertSessionChanges(int32_t sessionID);

  // ---- Properties ----
  TQLVTableLockManager* LockManager() const { return FLockManager.get(); }
  bool MUDLoaded() const { return FMUDLoaded; }
  uint32_t MUDState() const { return FMUDState; }
  bool TransactionMUD() const { return FTransactionMUD; }
  uint32_t LockCount();
  uint32_t TransactionCount();
  bool IsTableOpenedFlag() const { return FIsTableOpened; }
  void SetIsTableOpenedFlag(bool value) { FIsTableOpened = value; }

 protected:
  // Adds the table to the session's transaction; true when added now. 11909
  // for a session that cannot hold a transaction.
  bool AddTableToTransaction(TQLVBaseSession* session);
  // The write-through of a change made outside a transaction.
  void AutoCommit(TQLVLastTableOperation operation);
  // A change failed: reverts it outside the session's write transaction;
  // inside it, when pages may have changed, the transaction may no longer
  // commit. Never throws: the original failure goes on.
  void ChangeFailed(TQLVBaseSession* session, bool pagesChanged) noexcept;
  // The changing part of an operation: a failure, raised or answered
  // false, goes through ChangeFailed. Used by this class's operations only.
  template <typename Change>
  bool RunChange(TQLVBaseSession* session, Change change);
  bool HasIndexes() const;
  // `body` inside the lock of one read, as this class's own reads take it:
  // for a derived table's reads that go around them (a stored BLOB item).
  void RunUnderReadLock(TQLVBaseSession* session, int32_t errorCode, const std::function<void()>& body);
  // The record operations themselves, inside the scope that keeps their
  // foreign-key actions' changes with them.
  bool InternalUpdateRecord(TQLVCursor* cursor);
  bool InternalDeleteRecord(TQLVCursor* cursor);
  // The record a delete makes current: the next one in the cursor's order,
  // else the prior one; false for none. The cursor's position and buffer
  // are as they were afterwards.
  bool StepToNeighbour(TQLVCursor* cursor, TQLVRecordID& neighbour);
  // Record changes kept outside the table's pages (a memory table's
  // records): made final with the pages, undone right after the pages are
  // cancelled.
  virtual void CommitRecordChanges() {}
  virtual void RollbackRecordChanges() noexcept {}
  // The session whose operation holds the table from now on: record
  // changes kept outside the pages are hidden from any other session until
  // they are committed.
  virtual void EnterSession(int32_t /*sessionID*/) noexcept {}
  // At a transaction's end: a closed table's pages go back to the database
  // cache.
  void ExportPagesIfClosed() noexcept;
  // A record operation changed the most-updated data. The writer of a
  // transaction stores it once, before anything reads it back (a load of
  // another view, its commit, the table's close); anyone else, and a change
  // that cannot wait, stores it now.
  void MostUpdatedDataChanged(TQLVBaseSession* session);
  // Stores the writer's most-updated data that MostUpdatedDataChanged kept
  // back; nothing when there is none.
  void SaveUnsavedMostUpdatedData();
  // Whether the change just made may be stored later: the default stores
  // every change at once.
  virtual bool CanDeferMostUpdatedData() const { return false; }
  // Inside the commit's change frame, before its first write: names what
  // the commit will overwrite to the store, so a journal keeps it all with
  // one flush.
  virtual void PrepareCommitWrites() {}
  // The table's state slot as the file holds it now, read in one call
  // without a lock (see QLVReadAhead.cpp); false for a table without one.
  // `look`, when given, is the caller's own place of the slot: a copy from
  // it while it still holds for this slot, else set afresh.
  virtual bool ReadStoredState(std::array<uint8_t, kTableStateSize>& /*bytes*/, TQLVPlacedLook* /*look*/) {
    return false;
  }
  // The session's transaction ended on the table: false when it had not
  // joined (a second end after a failed commit changes no count).
  bool LeaveTransaction(int32_t sessionID);
  // Under FTransactionSync: leaves and gives back the session's table lock
  // count; true when no transaction is left, so the caller may free the
  // table once it lets go of the lock. Another thread may free it from
  // then on, so the caller touches nothing of it afterwards.
  bool FinishLeaving(int32_t sessionID);
  // A claim on this object for a transaction that leaves it; nullptr when
  // the database object does not list it.
  std::unique_ptr<TQLVTableDataClaim> ClaimWhileLeaving();
  // The end of a commit or rollback: gives the claim back (or frees the
  // table when it was the last out) and rethrows the end's failure. May
  // free this object.
  void FinishLeft(const std::unique_ptr<TQLVTableDataClaim>& claim, bool lastOut,
                  const std::exception_ptr& failure);

  // Lowers FLockCount unless it is 0 already.
  void ReleaseLockCount() noexcept;

  void LockTableFor(bool bWriteMode, TQLVBaseSession* session, int32_t errorCode, bool doNotLockThread,
                    bool joinedRead);
  // A read of one operation outside a transaction, with a quick S when one
  // may be had and the session's view in place: as LockTable(false,
  // session, errorCode, false) and UnlockTable around `body`, without
  // asking twice what stays the same meanwhile.
  template <typename Body>
  auto WithReadLock(TQLVBaseSession* session, int32_t errorCode, Body body);
  // The quick S of a read outside a transaction: false, nothing taken, when
  // none may be had now. Given back by LeaveRead.
  bool EnterQuickRead(int32_t sessionID);
  // UnlockTable of a read outside a transaction that holds FSessionsSync.
  void LeaveRead(int32_t sessionID);
  // A read outside a transaction by a session that holds an S on the table
  // already (a statement's lock on the table it reads): the S it would take
  // and give back would only count up and down, so the read takes
  // FSessionsSync and the session's view alone. False, nothing taken, when
  // the session holds no S. Given back by LeaveHeldRead.
  bool EnterHeldRead(int32_t sessionID);
  void LeaveHeldRead() noexcept;
  // Inside FSessionsSync, with the operation's lock held: the table's stored
  // state and most-updated data as the session sees them. `sharedHold`:
  // the session's SharedHoldSerial when the caller looked it up already.
  void TakeSessionView(int32_t sessionID, bool heldBefore, bool transactionIRW, bool joinedQuiet,
                       const uint64_t* sharedHold = nullptr);
  // Whether a move of `cursor` in `mode` may read ahead or be served from
  // what it read ahead: outside a transaction and any lock the session
  // holds, on a shared file, without filter or range. `rowSize` receives
  // the table's record buffer size when it does.
  bool ReadsAhead(TQLVCursor* cursor, TQLVGetRecordMode mode, int32_t& rowSize);
  // The cursor's next row (`rowSize` bytes) from its run when nothing
  // changed since the run was read; false, nothing moved, otherwise.
  bool TakeReadAhead(TQLVCursor* cursor, const TQLVReadAheadPlace& place, int32_t rowSize);
  // Under the lock of the move or search just made: reads up to `length`
  // rows on from `from` (the record it left the cursor on, or found), each
  // as a move of `mode` would. Never throws: a failure only keeps no run.
  void ReadAhead(TQLVCursor* cursor, TQLVGetRecordMode mode, const TQLVRecordID& from, int32_t length) noexcept;

  TQLVReadWriteThreadSyncBySingleCriticalSection FLockSync;
  // The transactions that joined the table and the operations that hold
  // the table without FSessionsSync (doNotLockThread); FSessionsDepth
  // counts those that hold it. Raised under FLockSync, lowered without it:
  // each reader under FLockSync reads it once, so a release just before or
  // just after that read are both states the mutex allowed.
  std::atomic<uint32_t> FLockCount{0};
  // Taken by every record operation: the cheapest re-entrant lock.
  TQLVReentrantSection FSessionsSync;
  // How often its holder holds FSessionsSync through LockTable; touched
  // only by the holder.
  int32_t FSessionsDepth = 0;
  bool FMUDLoaded = false;
  uint32_t FMUDState = 0;
  bool FTransactionMUD = false;
  // The writer's session whose most-updated data memory holds and its pages
  // do not yet; nil when they agree. Set only while memory holds the
  // writer's view: every load stores it first, and a store clears it.
  TQLVBaseSession* LUnsavedMUDSession = nullptr;
  // Written under FCursorListThreadSync; read also without it (a first look
  // before that lock is taken).
  std::atomic<bool> FIsTableOpened{false};
  TQLVReadWriteThreadSyncBySingleCriticalSection FTransactionSync;
  uint32_t FTransactionCount = 0;  // guarded by FTransactionSync
  // Written under FTransactionSync; read also under FLockSync.
  std::atomic<int32_t> FTransactionSessionID{-1};
  // The session whose transaction read the stored state while holding the
  // IRW it has kept since (IRW is one session's at a time): no other
  // process can commit the table until that transaction ends. -1: none.
  std::atomic<int32_t> FStateReadUnderIRW{-1};
  // The lock manager's SharedHoldSerial of the S lock under which a session
  // outside a transaction last read the stored state; 0: none.
  std::atomic<uint64_t> FStateReadUnderS{0};
  // Set by an open that read the stored state and the most-updated data
  // without a lock that keeps other processes' commits out: the next look
  // under such a lock reads both again, whatever the counter says.
  std::atomic<bool> FViewUnchecked{false};
  // The sessions whose transactions joined the table; guarded by FTransactionSync.
  std::vector<int32_t> FJoinedSessions;
  std::unique_ptr<TQLVTableLockManager> FLockManager;
  // StepToNeighbour's record buffer, kept for the next delete; only one
  // record operation of a table runs at a time.
  TQLVMemoryBlock FStepBuffer;
};

// Sets or clears bit 0 of the state's failure flags; nothing with `skip`.
void SetTableStateFailureFlag(TQLVTableState& state, bool failed, bool skip);

}  // namespace qlv
