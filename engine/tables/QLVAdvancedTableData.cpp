#include "engine/tables/QLVAdvancedTableData.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/schema/QLVSequenceDef.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVCacheClock.h"
#include "engine/storage/QLVPageManager.h"
#include "engine/tables/QLVAdvancedTableMessages.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVForeignKeyMessages.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVNavigationInfo.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "engine/tables/QLVRecordManager.h"
#include "engine/tables/QLVSequenceManager.h"
#include "engine/tables/QLVTableRecordsMessages.h"
#include "engine/tables/QLVTableState.h"
#include "engine/tables/QLVTransaction.h"

namespace qlv {

namespace {

int32_t SessionIDOf(const TQLVBaseSession* session) { return session != nullptr ? session->SessionID() : -1; }

bool InTransaction(const TQLVBaseSession* session) { return session != nullptr && session->InTransaction(); }

const char* BoolText(bool value) { return value ? "True" : "False"; }

std::string ClassNameOf(const TQLVBaseSession* session) {
  if (session == nullptr) return "nil";
  const char* mangled = typeid(*session).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  const size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

TQLVTransaction* TransactionOf(TQLVBaseSession* session) {
  auto* holder = dynamic_cast<TQLVTransactionSession*>(session);
  return holder != nullptr ? holder->SessionTransaction() : nullptr;
}

// Outside a transaction an operation whose foreign-key actions reach other
// tables runs in a transaction of its own: the record's change and every
// change of the actions are kept together, and the other tables' write
// locks held, until all of it commits at the end, or all of it goes.
// Inside a statement's own transaction the same holds: what the statement
// changed so far commits first, so a failure of the actions takes back
// only this record's change.
template <typename Operation>
auto WithForeignKeyScope(TQLVTableData& table, TQLVBaseSession* session, bool toUpdate, Operation operation) {
  if (session == nullptr || !table.ForeignKeyActionsExist(toUpdate)) return operation();
  if (session->InStatement()) {
    session->EndStatement(false);
    struct TResume {
      TQLVBaseSession* Session;
      ~TResume() {
        try {
          Session->BeginStatement();
        } catch (...) {
          // The statement's rows go on committing one by one.
        }
      }
    } resume{session};
    return WithForeignKeyScope(table, session, toUpdate, operation);
  }
  if (session->InTransaction()) return operation();
  if (dynamic_cast<TQLVTransactionSession*>(session) == nullptr) {
    RaiseQLV(50320, msg::SForeignKeyScopeWithoutTransactions, {table.TableName()});
  }
  session->StartTransaction();
  try {
    if constexpr (std::is_void_v<decltype(operation())>) {
      operation();
      session->Commit(false);
    } else {
      auto result = operation();
      if (result) {
        session->Commit(false);
      } else {
        session->Rollback();
      }
      return result;
    }
  } catch (...) {
    try {
      if (session->InTransaction()) session->Rollback();
    } catch (...) {
      // The operation's failure is the one to report.
    }
    throw;
  }
}

}  // namespace

TQLVAdvancedTableData::TQLVAdvancedTableData(TQLVDatabaseData* aDatabaseData) : TQLVTableData(aDatabaseData) {}

TQLVAdvancedTableData::~TQLVAdvancedTableData() { FLockManager.reset(); }

void TQLVAdvancedTableData::LoadMostUpdatedData(int32_t /*sessionID*/) {
  FMUDState = TableState();
  FMUDLoaded = true;
}

bool TQLVAdvancedTableData::IsCurrentForRead(const TQLVPage* page, int32_t sessionID, TQLVDBStateType stateType,
                                             uint32_t state) const {
  const TQLVTableCache* cache = Cache();
  return cache != nullptr && cache->IsCurrentForSession(page, sessionID, stateType, state);
}

// ---- Table lock of one operation ----

void TQLVAdvancedTableData::LockTable(bool bWriteMode, TQLVBaseSession* session, int32_t errorCode,
                                      bool doNotLockThread) {
  LockTableFor(bWriteMode, session, errorCode, doNotLockThread, false);
}

void TQLVAdvancedTableData::LockJoinedTableForRead(TQLVBaseSession* session, int32_t errorCode) {
  LockTableFor(false, session, errorCode, false, true);
}

void TQLVAdvancedTableData::LockTableFor(bool bWriteMode, TQLVBaseSession* session, int32_t errorCode,
                                         bool doNotLockThread, bool joinedRead) {
  const int32_t sessionID = SessionIDOf(session);
  const bool inTransaction = InTransaction(session);
  if (FExclusive) {
    if (!inTransaction) return;
    bool join = false;
    {
      TQLVThreadSyncGuard guard(FTransactionSync, true);
      join = FTransactionCount == 0;
      if (join) {
        FTransactionCount = 1;
        FJoinedSessions.push_back(sessionID);
      }
      if (bWriteMode) FTransactionSessionID = sessionID;
    }
    if (join) AddTableToTransaction(session);
    EnterSession(sessionID);
    return;
  }

  bool addedNow = false;
  // The transaction's own count made the table look busy: it was quiet.
  bool joinedQuiet = false;
  TQLVLockType taken = TQLVLockType::ltIS;
  bool heldHere = false;  // a lock this call must give back when it fails
  // Whether the session's transaction holds IRW through this call, and
  // whether it held it before the call already.
  bool transactionIRW = false;
  bool heldBefore = false;
  if (sessionID == FTransactionSessionID || (joinedRead && inTransaction)) {
    // The session's transaction writes the table, or joined it before, and
    // holds IRW already; a read changes nothing of the transaction's side.
    transactionIRW = true;
    heldBefore = true;
  } else if (!inTransaction) {
    // Only within an operation, which gives it back through UnlockTable;
    // a cursor's own table lock stays with the session's entry.
    if (!bWriteMode && !doNotLockThread && EnterQuickRead(sessionID)) return;
    taken = bWriteMode ? TQLVLockType::ltRW : TQLVLockType::ltS;
    const bool locked = bWriteMode ? TryToLockTableRW(sessionID) : TryToLockTableS(sessionID, false);
    if (!locked) RaiseCannotLockTable(errorCode, taken, FTableName, FInMemory, sessionID);
    heldHere = true;
  } else {
    addedNow = AddTableToTransaction(session);
    // A table listed by a call whose IRW was refused has no lock yet.
    TQLVTransactionLockInfo kept;
    const bool held = !addedNow && FLockManager->TransactionLockInfo(sessionID, kept) && kept.LockIRW;
    heldBefore = held;
    const bool locked = held || TryToLockTableIRW(sessionID, true);
    bool otherWriter = false;
    int32_t writer = -1;
    {
      TQLVThreadSyncGuard guard(FTransactionSync, true);
      // The transaction ends the table whether or not the lock came: its
      // counts go back at that end.
      if (addedNow) {
        ++FTransactionCount;
        FJoinedSessions.push_back(sessionID);
      }
      if (locked) {
        writer = FTransactionSessionID;
        if (writer == -1) {
          if (bWriteMode) FTransactionSessionID = sessionID;
        } else if (writer != sessionID && bWriteMode) {
          otherWriter = true;
        }
      }
    }
    if (addedNow) {
      TQLVThreadSyncGuard guard(FLockSync, true);
      joinedQuiet = FLockCount.fetch_add(1) == 0;
    }
    if (!locked) RaiseCannotLockTable(errorCode, TQLVLockType::ltIRW, FTableName, FInMemory, sessionID);
    transactionIRW = true;
    if (otherWriter) {
      RaiseQLV(11943, msg::SAnotherTransactionWrites, {FTableName, BoolText(FInMemory), writer, sessionID});
    }
  }

  FSessionsSync.Enter();
  try {
    TakeSessionView(sessionID, heldBefore, transactionIRW, joinedQuiet);
    // Counted only when FSessionsSync is given back now: FSessionsDepth
    // counts the others while they hold it.
    if (doNotLockThread) ++FLockCount;
  } catch (...) {
    FSessionsSync.Leave();
    if (heldHere) {
      try {
        FLockManager->UnlockTable(sessionID, taken);
      } catch (...) {}
    }
    throw;
  }
  if (doNotLockThread) {
    FSessionsSync.Leave();
  } else {
    ++FSessionsDepth;
  }
}

bool TQLVAdvancedTableData::EnterQuickRead(int32_t sessionID) {
  // A quick S is taken inside FSessionsSync (see the lock manager's quick
  // S), which the read then keeps; a lock that may wait is taken outside it.
  if (!FLockManager->QuickPathOpen()) return false;
  FSessionsSync.Enter();
  if (!FLockManager->TryLockSharedQuick(sessionID)) {
    FSessionsSync.Leave();
    return false;
  }
  // Alone, with a store no other process writes and the view of readers
  // outside a transaction loaded, the view is in place as it is.
  TQLVPageManager* pageManager = GetPageManager();
  if (FSessionsDepth == 0 && FLockCount == 0 && pageManager != nullptr && pageManager->Exclusive() && FMUDLoaded &&
      !FTransactionMUD && FMUDState == TableState()) {
    EnterSession(sessionID);
  } else {
    try {
      TakeSessionView(sessionID, false, false, false);
    } catch (...) {
      // Given back inside FSessionsSync, as it came.
      FLockManager->UnlockSharedQuick(sessionID);
      FSessionsSync.Leave();
      throw;
    }
  }
  ++FSessionsDepth;
  return true;
}

void TQLVAdvancedTableData::TakeSessionView(int32_t sessionID, bool heldBefore, bool transactionIRW, bool joinedQuiet,
                                            const uint64_t* knownSharedHold) {
  // An operation of this thread that holds FSessionsSync is busy with the
  // table as well; any other thread's has ended, as this one holds it now.
  const bool alone = FSessionsDepth == 0 && FLockCount == 0;
  // Alone, nothing FLockSync guards here can change meanwhile: everyone
  // else who changes it holds FSessionsSync (operations), holds a count
  // until after the change (a commit's or rollback's end, an operation
  // without FSessionsSync), or must pass FSessionsSync first (a
  // transaction that joins from now on).
  std::optional<TQLVThreadSyncGuard> guard;
  if (!alone) guard.emplace(FLockSync, true);
  bool quiet = alone || (FSessionsDepth == 0 && joinedQuiet);
  TQLVPageManager* pageManager = GetPageManager();
  // Read once per transaction that holds IRW, and once per S lock held
  // among processes (a cursor's lock around a statement): either keeps
  // every other process from committing, and the read costs a look at the
  // journal.
  const uint64_t sharedHold = (transactionIRW || !FLockManager->FileServer()) ? 0
                              : knownSharedHold != nullptr        ? *knownSharedHold
                                                                  : FLockManager->SharedHoldSerial(sessionID);
  const bool unchecked = FViewUnchecked.load(std::memory_order_relaxed);
  const bool stateKept = !unchecked && ((heldBefore && FStateReadUnderIRW == sessionID) ||
                                        (sharedHold != 0 && FStateReadUnderS == sharedHold));
  if (!stateKept && (pageManager == nullptr || !pageManager->Exclusive())) {
    // Another process may have committed since this one last looked: while
    // the table was quiet here, before a transaction that starts on it now,
    // or between another session's lock going back and its count. The lock
    // just taken keeps it from committing again until this one ends.
    const TQLVTableState stored = LoadTableStateHeld();
    // A slot that still carries the failure flag under this lock is a
    // commit's that failed before its end: its counter vouches for no page
    // kept in memory, and the next look must read it again.
    const bool unfinished = (stored.TableFailureFlags & kTableFailureFlagWriting) != 0;
    if (unfinished) {
      DropCommittedPages();
      FMUDLoaded = false;
    }
    if (quiet || unchecked || unfinished || stored.TableState != FTableState.TableState) {
      FTableState = stored;
      quiet = true;
    }
    if (transactionIRW && !unfinished) FStateReadUnderIRW = sessionID;
    if (sharedHold != 0 && !unfinished) FStateReadUnderS = sharedHold;
  }
  const bool writerView = sessionID == FTransactionSessionID;
  if (quiet) {
    if (!FMUDLoaded || FMUDState != TableState()) {
      LoadMostUpdatedData(sessionID);
      FMUDLoaded = true;
      FMUDState = TableState();
    }
    FTransactionMUD = writerView;
    FViewUnchecked.store(false, std::memory_order_relaxed);
  }
  if (writerView != FTransactionMUD) {
    LoadMostUpdatedData(sessionID);
    FTransactionMUD = writerView;
  }
  EnterSession(sessionID);
}

void TQLVAdvancedTableData::UnlockTable(bool bWriteMode, TQLVBaseSession* session, bool doNotLockThread) {
  if (FExclusive) return;
  const int32_t sessionID = SessionIDOf(session);
  const bool inTransaction = InTransaction(session);
  if (!bWriteMode && !doNotLockThread && !inTransaction) {
    LeaveRead(sessionID);
    return;
  }
  std::exception_ptr failure;
  if (!inTransaction) {
    try {
      if (bWriteMode) {
        TryToUnlockTableRW(sessionID);
      } else {
        TryToUnlockTableS(sessionID);
      }
    } catch (...) { failure = std::current_exception(); }
  }
  if (doNotLockThread) {
    ReleaseLockCount();
  } else {
    --FSessionsDepth;
    FSessionsSync.Leave();
  }
  if (failure) std::rethrow_exception(failure);
}

void TQLVAdvancedTableData::LeaveRead(int32_t sessionID) {
  // FSessionsSync goes back however the S does.
  struct TLeave {
    TQLVAdvancedTableData& Table;
    ~TLeave() {
      --Table.FSessionsDepth;
      Table.FSessionsSync.Leave();
    }
  } leave{*this};
  // Any S of the session's operations may go: each of them holds one until
  // it ends, quick or not.
  if (!FLockManager->UnlockSharedQuick(sessionID)) TryToUnlockTableS(sessionID);
}

bool TQLVAdvancedTableData::EnterHeldRead(int32_t sessionID) {
  // Only an operation that holds the table without FSessionsSync (a
  // cursor's lock around a statement) leaves a session an S between reads.
  // The session alone gives its S back, so one held now outlasts the read.
  if (FLockCount.load(std::memory_order_relaxed) == 0) return false;
  // Looked up once for both questions; the S outlasting the read, so does
  // its serial.
  uint64_t sharedHold = 0;
  if (!FLockManager->HoldsLockS(sessionID, sharedHold)) return false;
  FSessionsSync.Enter();
  try {
    TakeSessionView(sessionID, false, false, false, &sharedHold);
  } catch (...) {
    FSessionsSync.Leave();
    throw;
  }
  ++FSessionsDepth;
  return true;
}

void TQLVAdvancedTableData::LeaveHeldRead() noexcept {
  --FSessionsDepth;
  FSessionsSync.Leave();
}

void TQLVAdvancedTableData::ReachOtherTables(TQLVCursor* cursor, const std::function<void()>& reach) {
  const int32_t sessionID = SessionIDOf(cursor != nullptr ? cursor->Session() : nullptr);
  // FSessionsDepth is the caller's to read only while it holds FSessionsSync.
  if (FExclusive || sessionID < 0 || sessionID != FTransactionSessionID || !FSessionsSync.HeldByCaller() ||
      FSessionsDepth == 0) {
    reach();
    return;
  }
  MostUpdatedDataChanged(cursor->Session());
  const int32_t depth = FSessionsDepth;
  FSessionsDepth = 0;
  for (int32_t i = 0; i < depth; ++i) FSessionsSync.Leave();
  const auto reenter = [&] {
    for (int32_t i = 0; i < depth; ++i) FSessionsSync.Enter();
    FSessionsDepth = depth;
    EnterSession(sessionID);
    // A read of another session meanwhile loaded its own view.
    TQLVThreadSyncGuard guard(FLockSync, true);
    if (!FTransactionMUD) {
      LoadMostUpdatedData(sessionID);
      FTransactionMUD = true;
    }
  };
  try {
    reach();
  } catch (...) {
    try {
      reenter();
    } catch (...) {
      // The actions' failure is the one to report; the next lock of the
      // session loads its view again.
    }
    throw;
  }
  reenter();
}

bool TQLVAdvancedTableData::AddTableToTransaction(TQLVBaseSession* session) {
  auto* holder = dynamic_cast<TQLVTransactionSession*>(session);
  if (holder == nullptr) RaiseQLV(11909, msg::SNotLocalSession, {ClassNameOf(session)});
  TQLVTransaction* transaction = holder->SessionTransaction();
  if (transaction == nullptr) { RaiseQLV(50260, msg::SSessionWithoutTransaction, {FTableName, SessionIDOf(session)}); }
  return transaction->AddTable(this);
}

// ---- The most-updated data ----

void TQLVAdvancedTableData::MostUpdatedDataChanged(TQLVBaseSession* session) {
  const int32_t sessionID = SessionIDOf(session);
  // Rewritten with every row it costs a page's round trip through the
  // cache each time; within the writer's transaction nothing reads the
  // stored bytes but a load or the commit, and both store them first.
  if (sessionID != -1 && sessionID == FTransactionSessionID && InTransaction(session) && CanDeferMostUpdatedData()) {
    LUnsavedMUDSession = session;
    return;
  }
  SaveMostUpdatedData(sessionID);
}

void TQLVAdvancedTableData::SaveUnsavedMostUpdatedData() {
  if (LUnsavedMUDSession != nullptr) SaveMostUpdatedData(LUnsavedMUDSession->SessionID());
}

// ---- Write-through and failure ----

void TQLVAdvancedTableData::AutoCommit(TQLVLastTableOperation operation) {
  TQLVPageManager* const store = PageManager();
  if (store != nullptr) store->BeginChangeFrame();
  try {
    IncrementTableState(operation);
    PrepareCommitWrites();
    SetTableFailureFlag(true, false);
    SaveTableState();
    ApplyChanges(TableState(), TQLVDBStateType::dbstNone, 0);
    CommitRecordChanges();
    SetTableFailureFlag(false, false);
    SaveTableState();
  } catch (...) {
    if (store != nullptr && store->AbortChangeFrame()) DropCommittedPages();
    throw;
  }
  if (store != nullptr) store->EndChangeFrame();
}

bool TQLVAdvancedTableData::NoOtherThreadInside() {
  if (!FSessionsSync.TryEnter()) return false;
  FSessionsSync.Leave();
  return true;
}

void TQLVAdvancedTableData::DropCommittedPages() noexcept {
  try {
    if (Cache() != nullptr) Cache()->ClearAllSharedPages();
  } catch (...) {
    // a lock time-out: the table's next state change drops them
  }
}

void TQLVAdvancedTableData::ApplyChanges(uint32_t state1, TQLVDBStateType stateType2, uint32_t state2) {
  TQLVTableData::ApplyChanges(state1, stateType2, state2);
  FMUDState = state1;
  FMUDLoaded = true;
  FTransactionMUD = false;
}

void TQLVAdvancedTableData::RevertSessionChanges(int32_t sessionID) {
  if (sessionID == FTransactionSessionID) return;
  try {
    CancelChanges();
  } catch (...) {
    RollbackRecordChanges();
    throw;
  }
  RollbackRecordChanges();
  LoadMostUpdatedData(sessionID);
}

void TQLVAdvancedTableData::ChangeFailed(TQLVBaseSession* session, bool pagesChanged) noexcept {
  const int32_t sessionID = SessionIDOf(session);
  if (sessionID != FTransactionSessionID) {
    try {
      RevertSessionChanges(sessionID);
    } catch (...) {}
    return;
  }
  if (!pagesChanged) return;
  if (TQLVTransaction* transaction = TransactionOf(session)) transaction->MarkChangeFailed(this);
}

// ---- Record operations ----

template <typename Change>
bool TQLVAdvancedTableData::RunChange(TQLVBaseSession* session, Change change) {
  bool changed = false;
  try {
    changed = change();
  } catch (...) {
    ChangeFailed(session, true);
    throw;
  }
  if (!changed) ChangeFailed(session, true);
  return changed;
}

bool TQLVAdvancedTableData::HasIndexes() const {
  return FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0;
}

namespace {

// Runs `body`, then `release`; a failure of the body wins over one of the
// release.
template <typename Body, typename Release>
auto RunThenRelease(Body& body, Release release) {
  struct TPending {
    Release& Now;
    bool Pending = true;
    ~TPending() {
      if (!Pending) return;
      try {
        Now();
      } catch (...) {}
    }
  } pending{release};
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    pending.Pending = false;
    release();
  } else {
    auto result = body();
    pending.Pending = false;
    release();
    return result;
  }
}

// Runs `body` inside the operation's table lock.
template <typename Body>
auto WithTableLock(TQLVAdvancedTableData& table, bool bWriteMode, TQLVBaseSession* session, int32_t errorCode,
                   Body body) {
  table.LockTable(bWriteMode, session, errorCode, false);
  return RunThenRelease(body, [&] { table.UnlockTable(bWriteMode, session, false); });
}

}  // namespace

template <typename Body>
auto TQLVAdvancedTableData::WithReadLock(TQLVBaseSession* session, int32_t errorCode, Body body) {
  if (!InTransaction(session)) {
    // Nothing to take: LockTable and UnlockTable do nothing here either.
    if (FExclusive) return body();
    const int32_t sessionID = SessionIDOf(session);
    if (sessionID != FTransactionSessionID) {
      if (EnterQuickRead(sessionID)) return RunThenRelease(body, [&] { LeaveRead(sessionID); });
      if (EnterHeldRead(sessionID)) return RunThenRelease(body, [&] { LeaveHeldRead(); });
    }
  }
  return WithTableLock(*this, false, session, errorCode, body);
}

void TQLVAdvancedTableData::RunUnderReadLock(TQLVBaseSession* session, int32_t errorCode,
                                             const std::function<void()>& body) {
  WithReadLock(session, errorCode, [&] { body(); });
}

bool TQLVAdvancedTableData::InsertRecord(TQLVCursor* cursor) {
  if (FRecordManager == nullptr) RaiseQLV(10531, msg::SNilPointer);
  if (cursor == nullptr || cursor->CurrentRecordBuffer() == nullptr) RaiseQLV(10532, msg::SNilPointer);
  TQLVBaseSession* session = cursor->Session();
  const int32_t sessionID = SessionIDOf(session);
  return WithTableLock(*this, true, session, 11897, [&] {
    // The position before the insert, which only a filtered cursor's bitmap
    // asks for afterwards.
    const bool wasFirst = cursor->FirstPosition();
    const bool wasLast = cursor->LastPosition();
    const TQLVRecordID wasRecordID = cursor->CurrentRecordID();
    uint8_t* buffer = cursor->CurrentRecordBuffer();
    try {
      if (FInMemory) SetBLOBValuesModified(false, cursor);
      if (!cursor->DirectSetAutoInc() && FFieldManager != nullptr && session != nullptr) {
        FFieldManager->ApplyAutoIncValuesToRecordBuffer(*session, buffer);
      }
      CheckConstraints(cursor, sessionID, buffer, cursor->EditRecordBuffer(), true, cursor->CurrentRecordID(), false);
      if (cursor->IsViewWithCheckOption() && !IsRecordMatchingFilters(cursor)) {
        RaiseQLV(12578, msg::SInsertOutsideCheckView, {FTableName, cursor->ViewName()});
      }
    } catch (...) {
      ChangeFailed(session, false);
      cursor->SetErrorCode(-8);
      throw;
    }
    const bool added = RunChange(session, [&] {
      TQLVRecordID recordID = cursor->CurrentRecordID();
      if (!FRecordManager->AddRecord(buffer, recordID, sessionID)) return false;
      cursor->SetCurrentRecordID(recordID);
      if (HasIndexes()) FIndexManager->InsertRecord(*cursor);
      MostUpdatedDataChanged(session);
      if (!InTransaction(session)) AutoCommit(ltoInsert);
      return true;
    });
    if (!added) return false;
    cursor->SetFirstPosition(false);
    cursor->SetLastPosition(false);
    TQLVRecordBitmap* bitmap = cursor->RecordBitmap();
    if (bitmap != nullptr && bitmap->Active()) {
      const TQLVRecordID inserted = cursor->CurrentRecordID();
      const auto onInserted = [&] {
        cursor->SetFirstPosition(false);
        cursor->SetLastPosition(false);
        cursor->SetCurrentRecordID(inserted);
      };
      cursor->SetFirstPosition(wasFirst);
      cursor->SetLastPosition(wasLast);
      cursor->SetCurrentRecordID(wasRecordID);
      TQLVMemoryBlock position;
      try {
        position = cursor->SavePosition();
      } catch (...) {
        onInserted();
        throw;
      }
      onInserted();
      struct TPositionFree {
        TQLVCursor* Cursor;
        TQLVMemoryBlock& Position;
        ~TPositionFree() { Cursor->FreePosition(Position); }
      } positionFree{cursor, position};
      UpdateBitmapAfterInsert(cursor, position.Data());
    }
    return true;
  });
}

void TQLVAdvancedTableData::EditRecord(TQLVCursor* cursor) {
  TQLVBaseSession* session = cursor->Session();
  const int32_t sessionID = SessionIDOf(session);
  if (cursor->FirstPosition()) RaiseQLV(11919, msg::SCursorOnBOF, {FTableName, BoolText(FInMemory), sessionID});
  if (cursor->LastPosition()) RaiseQLV(11920, msg::SCursorOnEOF, {FTableName, BoolText(FInMemory), sessionID});
  if (!InTransaction(session)) {
    // Another session's transaction holding the table would keep the edit
    // from being posted: say so now, before the record is locked.
    if (!TryToLockTableIRW(sessionID, false)) {
      RaiseQLV(10552, msg::SCannotLockTableForEdit, {"IRW", FTableName, sessionID});
    }
    TryToUnlockTableIRW(sessionID);
  }
  const TQLVRecordID& recordID = cursor->CurrentRecordID();
  if (!TryToLockRecordU(sessionID, recordID)) {
    RaiseQLV(10583, msg::SCannotLockRecord,
             {"U", FTableName, BoolText(FInMemory), sessionID, recordID.PageNo, int32_t{recordID.PageItemNo}});
  }
}

void TQLVAdvancedTableData::CancelRecord(TQLVCursor* cursor, bool toInsert) {
  std::exception_ptr failure;
  try {
    TQLVTableData::CancelRecord(cursor, toInsert);
  } catch (...) { failure = std::current_exception(); }
  if (!toInsert) TryToUnlockRecordU(SessionIDOf(cursor->Session()), cursor->CurrentRecordID());
  if (failure) std::rethrow_exception(failure);
}

bool TQLVAdvancedTableData::UpdateRecord(TQLVCursor* cursor) {
  return WithForeignKeyScope(*this, cursor->Session(), true, [&] { return InternalUpdateRecord(cursor); });
}

bool TQLVAdvancedTableData::InternalUpdateRecord(TQLVCursor* cursor) {
  TQLVBaseSession* session = cursor->Session();
  const int32_t sessionID = SessionIDOf(session);
  if (cursor->FirstPosition()) RaiseQLV(11917, msg::SCursorOnBOF, {FTableName, BoolText(FInMemory), sessionID});
  if (cursor->LastPosition()) RaiseQLV(11918, msg::SCursorOnEOF, {FTableName, BoolText(FInMemory), sessionID});
  const TQLVRecordID recordID = cursor->CurrentRecordID();
  const bool updated = WithTableLock(*this, true, session, 11899, [&] {
    TQLVRecordID probe = recordID;
    if (FRecordManager == nullptr || !FRecordManager->IsRecordExists(probe, sessionID)) {
      RaiseQLV(11916, msg::SAdvancedRecordDoesNotExist,
               {FTableName, BoolText(FInMemory), recordID.PageNo, int32_t{recordID.PageItemNo}, sessionID});
    }
    uint8_t* buffer = cursor->CurrentRecordBuffer();
    try {
      CheckConstraints(cursor, sessionID, buffer, cursor->EditRecordBuffer(), false, recordID, false);
      if (cursor->IsViewWithCheckOption() && !IsRecordMatchingFilters(cursor)) {
        RaiseQLV(12579, msg::SUpdateOutsideCheckView, {FTableName, cursor->ViewName()});
      }
    } catch (...) {
      ChangeFailed(session, false);
      cursor->SetErrorCode(-8);
      throw;
    }
    const bool stored = RunChange(session, [&] {
      if (HasIndexes()) FIndexManager->UpdateRecord(*cursor);
      if (!FRecordManager->UpdateRecord(buffer, recordID, sessionID)) return false;
      if (ForeignKeyActionsExist(true)) ExecuteForeignKeyActions(cursor, true);
      if (FInMemory) SetBLOBValuesModified(false, cursor);
      MostUpdatedDataChanged(session);
      if (!InTransaction(session)) AutoCommit(ltoUpdate);
      return true;
    });
    if (!stored) return false;
    TQLVRecordBitmap* bitmap = cursor->RecordBitmap();
    if (bitmap != nullptr && bitmap->Active()) UpdateBitmapAfterUpdate(cursor);
    return true;
  });
  // The edit ends with the post; a failed post keeps the record for it.
  if (updated) TryToUnlockRecordU(sessionID, recordID);
  return updated;
}

bool TQLVAdvancedTableData::StepToNeighbour(TQLVCursor* cursor, TQLVRecordID& neighbour) {
  // The step reads records into a buffer of the table's own, so the
  // cursor's stays as it is; the cursor's position is put back after.
  const int64_t size = std::max<int64_t>(cursor->RecordBufferSize(), GetRecordBufferSize());
  if (FStepBuffer.Size() < size) FStepBuffer = TQLVMemoryBlock::Allocate(size);
  uint8_t* const buffer = cursor->CurrentRecordBuffer();
  struct TRestore {
    TQLVCursor* Cursor;
    uint8_t* Buffer;
    bool First;
    bool Last;
    TQLVRecordID RecordID;
    void Now() const {
      Cursor->SetFirstPosition(First);
      Cursor->SetLastPosition(Last);
      Cursor->SetCurrentRecordID(RecordID);
    }
    ~TRestore() {
      Now();
      Cursor->SetCurrentRecordBuffer(Buffer);
    }
  } restore{cursor, buffer, cursor->FirstPosition(), cursor->LastPosition(), cursor->CurrentRecordID()};
  cursor->SetCurrentRecordBuffer(FStepBuffer.Data());
  for (const TQLVGetRecordMode mode : {grmNext, grmPrior}) {
    if (TQLVTableData::GetRecordBuffer(cursor, mode) == grrOK) {
      neighbour = cursor->CurrentRecordID();
      return true;
    }
    restore.Now();
  }
  return false;
}

bool TQLVAdvancedTableData::DeleteRecord(TQLVCursor* cursor) {
  return WithForeignKeyScope(*this, cursor->Session(), false, [&] { return InternalDeleteRecord(cursor); });
}

bool TQLVAdvancedTableData::InternalDeleteRecord(TQLVCursor* cursor) {
  TQLVBaseSession* session = cursor->Session();
  const int32_t sessionID = SessionIDOf(session);
  if (cursor->FirstPosition()) RaiseQLV(11921, msg::SCursorOnBOF, {FTableName, BoolText(FInMemory), sessionID});
  if (cursor->LastPosition()) RaiseQLV(11922, msg::SCursorOnEOF, {FTableName, BoolText(FInMemory), sessionID});
  if (FRecordManager == nullptr) RaiseQLV(10560, msg::SNilPointer);
  const TQLVRecordID recordID = cursor->CurrentRecordID();
  if (!TryToLockRecordU(sessionID, recordID)) {
    RaiseQLV(10562, msg::SCannotLockRecord,
             {"U", FTableName, BoolText(FInMemory), sessionID, recordID.PageNo, int32_t{recordID.PageItemNo}});
  }
  bool deleted = false;
  try {
    deleted = WithTableLock(*this, true, session, 11898, [&] {
      // The record's check and its neighbour's mostly look at one row page.
      struct TKeptChecks {
        TQLVBaseRecordManager& Store;
        explicit TKeptChecks(TQLVBaseRecordManager& store) : Store(store) { Store.KeepCheckedPages(true); }
        ~TKeptChecks() { Store.KeepCheckedPages(false); }
      } keptChecks(*FRecordManager);
      TQLVRecordID probe = recordID;
      if (!FRecordManager->IsRecordExists(probe, sessionID)) {
        RaiseQLV(11923, msg::SAdvancedRecordDoesNotExist,
                 {FTableName, BoolText(FInMemory), recordID.PageNo, int32_t{recordID.PageItemNo}, sessionID});
      }
      // The record that becomes current: the next one in the cursor's order,
      // else the prior one. The cursor's index names them while it removes
      // the entry; any other order is stepped through first.
      TQLVRecordID neighbour;
      bool hasNeighbour = false;
      const int32_t indexID = cursor->IndexID();
      const bool indexNamesNeighbours = indexID != -1 && HasIndexes() &&
                                        !(cursor->IsViewRestricted() && cursor->RecordBitmap() != nullptr) &&
                                        FIndexManager->NamesNeighboursOnDelete(indexID);
      if (!indexNamesNeighbours) hasNeighbour = StepToNeighbour(cursor, neighbour);
      const bool removed = RunChange(session, [&] {
        if (indexNamesNeighbours) {
          TQLVIndexNeighbours neighbours;
          FIndexManager->DeleteRecord(*cursor, indexID, neighbours);
          // A step also reads the record it lands on: one the store lacks
          // is no neighbour.
          const auto stored = [&](TQLVRecordID id) { return FRecordManager->IsRecordExists(id, sessionID); };
          if (neighbours.HasNext && stored(neighbours.Next)) {
            neighbour = neighbours.Next;
            hasNeighbour = true;
          } else if (neighbours.HasPrior && stored(neighbours.Prior)) {
            neighbour = neighbours.Prior;
            hasNeighbour = true;
          }
        } else if (HasIndexes()) {
          FIndexManager->DeleteRecord(*cursor);
        }
        TQLVRecordID target = recordID;
        if (!FRecordManager->DeleteRecord(target, sessionID)) return false;
        if (ForeignKeyActionsExist(false)) ExecuteForeignKeyActions(cursor, false);
        // Only now: a delete that fails keeps the record's values whole.
        ClearBLOBFieldsInRecordBuffer(cursor->CurrentRecordBuffer());
        MostUpdatedDataChanged(session);
        if (!InTransaction(session)) AutoCommit(ltoDelete);
        return true;
      });
      if (!removed) return false;
      TQLVRecordBitmap* bitmap = cursor->RecordBitmap();
      if (bitmap != nullptr && bitmap->Active()) bitmap->HideRecord(recordID);
      if (InternalGetRecordCount() == 0 || !hasNeighbour) {
        cursor->SetFirstPosition(true);
        cursor->SetLastPosition(false);
      } else {
        cursor->SetFirstPosition(false);
        cursor->SetLastPosition(false);
        cursor->SetCurrentRecordID(neighbour);
      }
      return true;
    });
  } catch (...) {
    try {
      TryToUnlockRecordU(sessionID, recordID);
    } catch (...) {}
    throw;
  }
  TryToUnlockRecordU(sessionID, recordID);
  return deleted;
}

void TQLVAdvancedTableData::DeleteVisibleRecords(TQLVCursor* cursor) {
  TQLVBaseSession* session = cursor->Session();
  const int32_t sessionID = SessionIDOf(session);
  WithForeignKeyScope(*this, session, false, [&] {
  WithTableLock(*this, true, session, 11900, [&] {
    if (FRecordManager == nullptr) RaiseQLV(10560, msg::SNilPointer);
    const int64_t total = FRecordManager->GetRecordCount();
    TQLVRecordBitmap* bitmap = cursor->RecordBitmap();
    const int64_t visible = bitmap != nullptr && bitmap->Active() ? bitmap->GetRecordCount() : total;
    if (visible == 0) return;
    if (total < visible) RaiseQLV(11311, msg::SInvalidVisibleRecordCount, {visible, total});
    RunChange(session, [&] {
      // Record by record when each one's actions must run.
      if (visible < total || ForeignKeyActionsExist(false)) {
        TQLVTableData::DeleteVisibleRecords(cursor);
      } else {
        if (FInMemory) {
          ClearAllRecords(sessionID);
        } else {
          FRecordManager->Empty(sessionID);
        }
        EmptyAllIndexes(sessionID);
      }
      MostUpdatedDataChanged(session);
      if (!InTransaction(session)) AutoCommit(ltoDelete);
      return true;
    });
    cursor->SetFirstPosition(true);
    cursor->SetLastPosition(false);
  });
  });
}

void TQLVAdvancedTableData::UpdateVisibleRecords(TQLVCursor* cursor, TQLVWideStringList* fieldNames,
                                                 const std::vector<TQLVVariant*>& values, bool skipFKCheck) {
  TQLVBaseSession* session = cursor->Session();
  WithForeignKeyScope(*this, session, true, [&] {
  WithTableLock(*this, true, session, 11901, [&] {
    const int32_t nameCount = fieldNames != nullptr ? fieldNames->Count() : 0;
    // Refusals that come before any record changes leave a transaction
    // usable.
    if (values.empty() || nameCount != static_cast<int32_t>(values.size())) {
      RaiseQLV(11448, msg::SInvalidItemNo, {static_cast<int64_t>(values.size()), nameCount});
    }
    const auto keep = [&] {
      MostUpdatedDataChanged(session);
      if (!InTransaction(session)) AutoCommit(ltoUpdate);
    };
    bool changing = false;
    try {
      TQLVTableData::UpdateVisibleRecords(cursor, fieldNames, values, skipFKCheck, changing);
    } catch (...) {
      // A record refused by its checks changed nothing: the records
      // before it stay changed, as when each is posted on its own.
      bool kept = false;
      if (!changing) {
        try {
          keep();
          kept = true;
        } catch (...) {}
      }
      if (!kept) ChangeFailed(session, true);
      throw;
    }
    RunChange(session, [&] {
      keep();
      return true;
    });
  });
  });
}

// ---- Reads ----

bool TQLVAdvancedTableData::FindRecord(TQLVCursor* cursor, TQLVExpression* searchExpression,
                                       TQLVScanSearchCondition* keyCondition, bool restart, bool goForward,
                                       TQLVRecordID* resultRecordID, TQLVRecordBitmap* recordBitmap, bool internalCall,
                                       bool stopAtFirstFoundRecord) {
  auto find = [&] {
    return TQLVTableData::FindRecord(cursor, searchExpression, keyCondition, restart, goForward, resultRecordID,
                                     recordBitmap, internalCall, stopAtFirstFoundRecord);
  };
  if (internalCall) return find();
  if (cursor == nullptr) return WithReadLock(nullptr, 11894, find);
  // A key search that finds a record reads it too, for the cursor's look
  // at it that usually follows (QLVReadAhead.cpp).
  int32_t rowSize = 0;
  const bool readFound = keyCondition != nullptr && resultRecordID != nullptr && recordBitmap == nullptr &&
                         ReadsAhead(cursor, grmCurrent, rowSize);
  return WithReadLock(cursor->Session(), 11894, [&] {
    const bool found = find();
    if (found && readFound) ReadAhead(cursor, grmCurrent, *resultRecordID, 1);
    return found;
  });
}

void TQLVAdvancedTableData::FindKeyRecords(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer,
                                           int32_t keyFieldCount, std::vector<TQLVRecordID>& recordIDs) {
  WithReadLock(cursor->Session(), 11894, [&] {
    TQLVTableData::FindKeyRecords(cursor, indexID, keyBuffer, keyFieldCount, recordIDs);
    return true;
  });
}

bool TQLVAdvancedTableData::ReadRecordAt(TQLVCursor* cursor, const TQLVRecordID& recordID, uint8_t* buffer) {
  return WithReadLock(cursor->Session(), 11896, [&] { return TQLVTableData::ReadRecordAt(cursor, recordID, buffer); });
}

bool TQLVAdvancedTableData::ReadKeyRecord(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer,
                                          int32_t keyFieldCount, TQLVRecordID& recordID, uint8_t* buffer) {
  // One lock for the search and the read.
  return WithReadLock(cursor->Session(), 11894, [&] {
    return TQLVTableData::ReadKeyRecord(cursor, indexID, keyBuffer, keyFieldCount, recordID, buffer);
  });
}

bool TQLVAdvancedTableData::HasKeyRecord(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer,
                                         int32_t keyFieldCount) {
  return WithReadLock(cursor->Session(), 11894,
                      [&] { return TQLVTableData::HasKeyRecord(cursor, indexID, keyBuffer, keyFieldCount); });
}

bool TQLVAdvancedTableData::IsRecordExists(TQLVCursor* cursor) {
  return WithReadLock(cursor->Session(), 11895, [&] { return TQLVTableData::IsRecordExists(cursor); });
}

TQLVGetRecordResult TQLVAdvancedTableData::GetRecordBuffer(TQLVCursor* cursor, TQLVGetRecordMode getRecordMode,
                                                           bool keepError) {
  int32_t length = 0;
  int32_t rowSize = 0;
  if (ReadsAhead(cursor, getRecordMode, rowSize)) {
    const TQLVReadAheadPlace place{this, cursor->IndexID(), getRecordMode, cursor->CurrentRecordID()};
    if (TakeReadAhead(cursor, place, rowSize)) return grrOK;
    // A run is at most this many rows and about a megabyte.
    constexpr int32_t kLongestRun = 4096;
    constexpr int32_t kRunBytes = 1 << 20;
    // The current record is read ahead by a key search only.
    if (getRecordMode != grmCurrent)
      length = TQLVReadAhead::NextLength(cursor, place, std::min(kLongestRun, kRunBytes / rowSize));
  }
  return WithReadLock(cursor->Session(), 11896, [&] {
    const TQLVGetRecordResult result = TQLVTableData::GetRecordBuffer(cursor, getRecordMode, keepError);
    if (length > 0 && result == grrOK) ReadAhead(cursor, getRecordMode, cursor->CurrentRecordID(), length);
    return result;
  });
}

int32_t TQLVAdvancedTableData::ReadRecordRun(TQLVCursor* cursor, int32_t most, uint8_t* rows, size_t stride,
                                             TQLVRecordID* ids, TQLVGetRecordResult& end) {
  // Rows of a page each put back their page: one clock reading for the run.
  const TQLVCacheTickScope oneClockReading;
  return WithReadLock(cursor->Session(), 11896,
                      [&] { return TQLVTableData::ReadRecordRun(cursor, most, rows, stride, ids, end); });
}

bool TQLVAdvancedTableData::ReadsAhead(TQLVCursor* cursor, TQLVGetRecordMode mode, int32_t& rowSize) {
  if (!((mode == grmNext || mode == grmPrior || mode == grmCurrent) && !FExclusive && !FInMemory &&
        FLockManager != nullptr && FLockManager->FileServer() && FLockCount == 0 && !InTransaction(cursor->Session()) &&
        !cursor->IsViewRestricted() && cursor->CurrentRecordBuffer() != nullptr))
    return false;
  rowSize = GetRecordBufferSize();
  return cursor->RecordBufferSize() >= rowSize;
}

bool TQLVAdvancedTableData::TakeReadAhead(TQLVCursor* cursor, const TQLVReadAheadPlace& place, int32_t rowSize) {
  if (cursor->FirstPosition() || cursor->LastPosition()) return false;
  std::lock_guard sessions(FSessionsSync);
  // Inside this process: no operation holds the table (this thread's own
  // included), no transaction joined it, and the readers' view is loaded.
  if (FSessionsDepth != 0 || FLockCount != 0 || FTransactionSessionID != -1 || !FMUDLoaded || FTransactionMUD ||
      FMUDState != TableState()) {
    TQLVReadAhead::Forget(cursor);
    return false;
  }
  TQLVRecordID recordID;
  try {
    const auto holds = [&](TQLVReadAheadStamp& stamp) {
      std::array<uint8_t, kTableStateSize> stored;
      return TableState() == stamp.TableState && ReadStoredState(stored, &stamp.Look) && stored == stamp.Stored;
    };
    if (!TQLVReadAhead::Take(cursor, place, cursor->CurrentRecordBuffer(), rowSize, recordID, holds))
      return false;
  } catch (const EQLVException&) {
    // The move that takes the lock reads the slot again and says what failed.
    TQLVReadAhead::Forget(cursor);
    return false;
  }
  cursor->SetCurrentRecordID(recordID);
  cursor->SetFirstPosition(false);
  cursor->SetLastPosition(false);
  return true;
}

void TQLVAdvancedTableData::ReadAhead(TQLVCursor* cursor, TQLVGetRecordMode mode, const TQLVRecordID& from,
                                      int32_t length) noexcept {
  try {
    // The move's own lock only: a nested operation or a transaction of this
    // process could make the rows read now differ from the committed ones.
    if (FSessionsDepth != 1 || FLockCount != 0 || FTransactionSessionID != -1 || !FMUDLoaded || FTransactionMUD ||
        FMUDState != TableState()) {
      TQLVReadAhead::Forget(cursor);
      return;
    }
    TQLVReadAheadStamp stamp;
    stamp.TableState = TableState();
    if (!ReadStoredState(stamp.Stored, &stamp.Look)) return;
    const int32_t size = GetRecordBufferSize();
    std::vector<uint8_t> rows = TQLVReadAhead::SpentRows(cursor);
    // Grown only: what it held is written over row by row.
    if (rows.size() < static_cast<size_t>(length) * static_cast<size_t>(size))
      rows.resize(static_cast<size_t>(length) * static_cast<size_t>(size));
    std::vector<TQLVRecordID> ids;
    ids.reserve(static_cast<size_t>(length));
    TQLVNavigationInfo nav;
    nav.IndexID = cursor->IndexID();
    nav.RecordID = from;
    nav.GetRecordMode = mode;
    const int32_t sessionID = SessionIDOf(cursor->Session());
    for (int32_t i = 0; i < length; ++i) {
      nav.RecordBuffer = rows.data() + static_cast<size_t>(i) * static_cast<size_t>(size);
      NavigateRecord(sessionID, nav);
      if (nav.GetRecordResult != grrOK) break;
      ids.push_back(nav.RecordID);
    }
    TQLVReadAhead::Keep(cursor, {this, cursor->IndexID(), mode, from}, stamp, std::move(rows),
                    std::move(ids), size);
  } catch (...) {
    TQLVReadAhead::Forget(cursor);
  }
}

int64_t TQLVAdvancedTableData::GetRecordCount(TQLVCursor* cursor, bool internalCall) {
  if (internalCall) return TQLVTableData::GetRecordCount(cursor, true);
  return WithReadLock(cursor != nullptr ? cursor->Session() : nullptr, 11902,
                      [&] { return TQLVTableData::GetRecordCount(cursor, false); });
}

void TQLVAdvancedTableData::SetRecNo(TQLVCursor* cursor, int64_t recNo) {
  WithReadLock(cursor->Session(), 11903, [&] { TQLVTableData::SetRecNo(cursor, recNo); });
}

int64_t TQLVAdvancedTableData::GetRecNo(TQLVCursor* cursor) {
  return WithReadLock(cursor->Session(), 11904, [&] { return TQLVTableData::GetRecNo(cursor); });
}

namespace {

TQLVSequenceDef& AutoincSequenceOf(TQLVTableData& table, int32_t fieldNo) {
  const TQLVFieldDefs* fields = table.TableFieldDefs();
  if (fields == nullptr || fieldNo < 0 || fieldNo >= fields->Count() || table.SequenceManager() == nullptr) {
    RaiseQLV(50261, msg::SNoAutoincSequence, {table.TableName(), fieldNo});
  }
  return *table.SequenceManager()->GetSequenceDef(fields->GetDef(fieldNo)->FSequenceDefObjectId);
}

}  // namespace

int64_t TQLVAdvancedTableData::LastAutoincValue(int32_t fieldNo, TQLVBaseSession* session) {
  return WithReadLock(session, 11905, [&] { return AutoincSequenceOf(*this, fieldNo).FLastValue; });
}

void TQLVAdvancedTableData::SetLastAutoincValue(int64_t value, int32_t fieldNo, TQLVCursor* cursor) {
  TQLVBaseSession* session = cursor->Session();
  const int32_t sessionID = SessionIDOf(session);
  WithTableLock(*this, true, session, 11906, [&] {
    // Stored apart: a failure below loads the writer's view back from the
    // pages, which must then hold every row before this change.
    SaveUnsavedMostUpdatedData();
    const bool inTransaction = InTransaction(session);
    // Outside a transaction the new counter and the state slot are one
    // frame, like an auto-commit.
    TQLVPageManager* const store = inTransaction ? nullptr : PageManager();
    if (store != nullptr) store->BeginChangeFrame();
    try {
      AutoincSequenceOf(*this, fieldNo).FLastValue = value;
      SaveMostUpdatedData(sessionID);
      IncrementTableState(ltoSetAutoIncValue);
      if (!inTransaction) {
        SetTableFailureFlag(true, false);
        SaveTableState();
        ApplyChanges(TableState(), TQLVDBStateType::dbstNone, 0);
        SetTableFailureFlag(false, false);
        SaveTableState();
      }
    } catch (...) {
      if (store != nullptr && store->AbortChangeFrame()) DropCommittedPages();
      try {
        if (!inTransaction) {
          CancelChanges();
          FTableState = LoadTableState();
        }
        LoadMostUpdatedData(sessionID);
      } catch (...) {}
      throw;
    }
    if (store != nullptr) store->EndChangeFrame();
  });
}

// ---- Direct lock calls ----

bool TQLVAdvancedTableData::TryToLockTableIS(int32_t sessionID) {
  return FLockManager->LockTable(sessionID, TQLVLockType::ltIS, nullptr, false);
}
bool TQLVAdvancedTableData::TryToLockTableS(int32_t sessionID, bool bInTransaction) {
  return FLockManager->LockTable(sessionID, TQLVLockType::ltS, nullptr, bInTransaction);
}
bool TQLVAdvancedTableData::TryToLockTableIRW(int32_t sessionID, bool bInTransaction) {
  return FLockManager->LockTable(sessionID, TQLVLockType::ltIRW, nullptr, bInTransaction);
}
bool TQLVAdvancedTableData::TryToLockTableRW(int32_t sessionID) {
  return FLockManager->LockTable(sessionID, TQLVLockType::ltRW, nullptr, false);
}
bool TQLVAdvancedTableData::TryToLockTableX(int32_t sessionID) {
  return FLockManager->LockTable(sessionID, TQLVLockType::ltX, nullptr, false);
}
bool TQLVAdvancedTableData::TryToLockRecordU(int32_t sessionID, const TQLVRecordID& recordID) {
  return FLockManager->LockTable(sessionID, TQLVLockType::ltU, &recordID, false);
}
void TQLVAdvancedTableData::TryToUnlockTableIS(int32_t sessionID) {
  FLockManager->UnlockTable(sessionID, TQLVLockType::ltIS);
}
void TQLVAdvancedTableData::TryToUnlockTableS(int32_t sessionID) {
  FLockManager->UnlockTable(sessionID, TQLVLockType::ltS);
}
void TQLVAdvancedTableData::TryToUnlockTableIRW(int32_t sessionID) {
  FLockManager->UnlockTable(sessionID, TQLVLockType::ltIRW);
}
void TQLVAdvancedTableData::TryToUnlockTableRW(int32_t sessionID) {
  FLockManager->UnlockTable(sessionID, TQLVLockType::ltRW);
}
void TQLVAdvancedTableData::TryToUnlockTableX(int32_t sessionID) {
  FLockManager->UnlockTable(sessionID, TQLVLockType::ltX);
}
void TQLVAdvancedTableData::TryToUnlockRecordU(int32_t sessionID, const TQLVRecordID& /*recordID*/) {
  FLockManager->UnlockTable(sessionID, TQLVLockType::ltU);
}
void TQLVAdvancedTableData::RemoveAllSessionLocks(int32_t sessionID) { FLockManager->UnlockSessionAll(sessionID); }

// ---- The transaction's side ----

int32_t TQLVAdvancedTableData::TransactionSessionID() { return FTransactionSessionID; }

uint32_t TQLVAdvancedTableData::MaxWaitLockTime() {
  return FLockManager != nullptr ? FLockManager->MaxWaitLockTime() : 0;
}

bool TQLVAdvancedTableData::TryToLockRWForCommit(int32_t sessionID) {
  return FLockManager->TryToLockRWForCommit(sessionID);
}

bool TQLVAdvancedTableData::FinishLeaving(int32_t sessionID) {
  if (LeaveTransaction(sessionID) && !FExclusive) ReleaseLockCount();
  return FTransactionCount == 0;
}

void TQLVAdvancedTableData::ReleaseLockCount() noexcept {
  uint32_t count = FLockCount.load();
  while (count > 0 && !FLockCount.compare_exchange_weak(count, count - 1)) {
  }
}

bool TQLVAdvancedTableData::LeaveTransaction(int32_t sessionID) {
  auto it = std::find(FJoinedSessions.begin(), FJoinedSessions.end(), sessionID);
  if (it == FJoinedSessions.end()) return false;
  FJoinedSessions.erase(it);
  if (FStateReadUnderIRW == sessionID) FStateReadUnderIRW = -1;
  if (FTransactionCount > 0) --FTransactionCount;
  return true;
}

void TQLVAdvancedTableData::ExportPagesIfClosed() noexcept {
  if (FInMemory || FCache == nullptr) return;
  // Under the cursor-list lock, as a cursor's open and close: an open on
  // another thread takes these pages back and sets the cache's table.
  try {
    TQLVThreadSyncGuard cursors(FCursorListThreadSync, true);
    if (!FIsTableOpened) FCache->ExportPagesToParent();
  } catch (...) {
    // The pages stay with the table's cache until its next close.
  }
}

void TQLVAdvancedTableData::Commit(int32_t sessionID) {
  if (sessionID == FTransactionSessionID) {
    // Held through the writer's end, before the sessions' lock as a cursor's
    // close takes them: a last cursor closing on another thread frees the
    // managers this reads.
    TQLVThreadSyncGuard cursors(FCursorListThreadSync, true);
    {
      std::lock_guard guard(FSessionsSync);
      SaveUnsavedMostUpdatedData();
    }
    if (!FTransactionMUD && FIsTableOpened) LoadMostUpdatedData(sessionID);
    IncrementTableState(ltoCommit);
    PrepareCommitWrites();
    SetTableFailureFlag(true, false);
    SaveTableState();
    ApplyChanges(TableState(), TQLVDBStateType::dbstTableMetaData, FTableState.TableMetaDataState);
    {
      // Readers outside the transaction may be walking the records.
      std::lock_guard guard(FSessionsSync);
      CommitRecordChanges();
    }
    SetTableFailureFlag(false, false);
    SaveTableState();
    FMUDState = TableState();
    FMUDLoaded = true;
    FTransactionMUD = false;
  }
}

void TQLVAdvancedTableData::FinishCommit(int32_t sessionID) {
  ExportPagesIfClosed();
  // Claimed while the transaction still holds the table: once it leaves,
  // another thread may free the object, and the claim's release decides
  // under the database object's lock whether this thread does.
  const std::unique_ptr<TQLVTableDataClaim> claim = ClaimWhileLeaving();
  std::exception_ptr failure;
  bool lastOut = false;
  {
    TQLVThreadSyncGuard guard(FTransactionSync, true);
    try {
      FLockManager->FinishTransaction(sessionID);
    } catch (...) { failure = std::current_exception(); }
    if (sessionID == FTransactionSessionID) FTransactionSessionID = -1;
    lastOut = FinishLeaving(sessionID);
  }
  // May free the table object: nothing of it is touched afterwards.
  FinishLeft(claim, lastOut, failure);
}

void TQLVAdvancedTableData::Rollback(int32_t sessionID) {
  const bool writer = sessionID == FTransactionSessionID;
  // Only the writer's pages: the cache's pending changes belong to it.
  if (writer) {
    // As in Commit: a last cursor closing meanwhile frees what the undo reads.
    TQLVThreadSyncGuard cursors(FCursorListThreadSync, true);
    // Readers outside the transaction may be walking the records.
    std::lock_guard guard(FSessionsSync);
    // The kept changes go with the pages; the view is loaded again below.
    LUnsavedMUDSession = nullptr;
    try {
      CancelChanges();
    } catch (...) {}
    RollbackRecordChanges();
  }
  ExportPagesIfClosed();
  const std::unique_ptr<TQLVTableDataClaim> claim = ClaimWhileLeaving();
  std::exception_ptr failure;
  bool lastOut = false;
  {
    // Taken first (the order of a cursor's close): a last cursor closing
    // on another thread frees what the writer's reload reads.
    TQLVThreadSyncGuard cursors(FCursorListThreadSync, true);
    TQLVThreadSyncGuard guard(FTransactionSync, true);
    if (writer) {
      TQLVThreadSyncGuard lockGuard(FLockSync, true);
      FTransactionSessionID = -1;
      if (FTransactionMUD) {
        if (FIsTableOpened) {
          try {
            LoadMostUpdatedData(sessionID);
          } catch (...) { failure = std::current_exception(); }
        } else {
          // The next quiet operation reloads it: the writer's view must not
          // outlive its transaction.
          FMUDLoaded = false;
        }
        FTransactionMUD = false;
      }
    }
    try {
      FLockManager->FinishTransaction(sessionID);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    lastOut = FinishLeaving(sessionID);
  }
  FinishLeft(claim, lastOut, failure);
}

void TQLVAdvancedTableData::FinishLeft(const std::unique_ptr<TQLVTableDataClaim>& claim, bool lastOut,
                                       const std::exception_ptr& failure) {
  if (claim != nullptr) {
    // A failed end is ended again (a rollback after a failed commit): the
    // object must stay for it.
    if (failure) {
      claim->Drop();
    } else {
      claim->Release();
    }
  } else if (lastOut && !failure) {
    FreeIfNoSessionsConnected();
  }
  if (failure) std::rethrow_exception(failure);
}

std::unique_ptr<TQLVTableDataClaim> TQLVAdvancedTableData::ClaimWhileLeaving() {
  if (LDatabaseData == nullptr || !LDatabaseData->ClaimTableData(this)) return nullptr;
  return std::make_unique<TQLVTableDataClaim>(LDatabaseData, this);
}

uint32_t TQLVAdvancedTableData::LockCount() { return FLockCount; }

uint32_t TQLVAdvancedTableData::TransactionCount() {
  TQLVThreadSyncGuard guard(FTransactionSync, true);
  return FTransactionCount;
}

void SetTableStateFailureFlag(TQLVTableState& state, bool failed, bool skip) {
  if (skip) return;
  if (failed) {
    state.TableFailureFlags |= 1u;
  } else {
    state.TableFailureFlags &= static_cast<uint16_t>(~1u);
  }
}

}  // namespace qlv
