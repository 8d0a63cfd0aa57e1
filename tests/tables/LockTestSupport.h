// A transactional table double for the lock and transaction tests: the test
// table with a lock manager, a "committed" and a "pending" value per
// session's transaction, and the write side of the table that a
// transaction drives (IRW kept by the transaction, the writer's ID, commit
// and rollback that finish the transaction in the lock manager).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/base/QLVException.h"
#include "engine/storage/QLVMemoryPageManager.h"
#include "engine/tables/QLVTableLockManager.h"
#include "support/TestTableData.h"

namespace qlv::locktest {

class TTransactionTestTable : public test::TTestTableData, public TQLVTransactionTable {
 public:
  TTransactionTestTable(TQLVDatabaseData* aDatabaseData, bool fileServer = false)
      : TTestTableData(aDatabaseData), FLockManager(std::make_unique<TQLVTableLockManager>(this, fileServer)) {}
  ~TTransactionTestTable() override { FLockManager.reset(); }

  TQLVTableLockManager& LockManager() { return *FLockManager; }

  // A read (or, with `write`, a change to `value`) inside the session's
  // transaction: IRW kept by the transaction, as the transactional table
  // takes it. False when the lock is refused.
  bool UseInTransaction(int32_t sessionID, bool write, int32_t value = 0) {
    if (!FLockManager->LockTable(sessionID, TQLVLockType::ltIRW, nullptr, true)) return false;
    if (write) {
      if (FWriter != -1 && FWriter != sessionID) return false;
      FWriter = sessionID;
      FPending = value;
    }
    return true;
  }

  int32_t TransactionSessionID() override { return FWriter; }
  uint32_t MaxWaitLockTime() override { return FLockManager->MaxWaitLockTime(); }
  bool TryToLockRWForCommit(int32_t sessionID) override {
    ++FCommitLockAttempts;
    return FLockManager->TryToLockRWForCommit(sessionID);
  }
  void Commit(int32_t sessionID) override {
    if (FFailCommit) {
      FFailCommit = false;
      throw EQLVException(50299, "commit failed");
    }
    if (sessionID == FWriter) {
      FCommitted = FPending;
      ++FWrites;
      FWriter = -1;
    }
  }
  void FinishCommit(int32_t sessionID) override {
    FLockManager->FinishTransaction(sessionID);
    ++FCommits;
  }
  void Rollback(int32_t sessionID) override {
    if (sessionID == FWriter) FWriter = -1;
    FPending = FCommitted;
    FLockManager->FinishTransaction(sessionID);
    ++FRollbacks;
  }
  void DropCommittedPages() noexcept override { ++FDrops; }

  int32_t FCommitted = 0;
  int32_t FPending = 0;
  int32_t FWriter = -1;
  int32_t FWrites = 0;
  int32_t FCommits = 0;
  int32_t FRollbacks = 0;
  int32_t FCommitLockAttempts = 0;
  int32_t FDrops = 0;
  bool FFailCommit = false;

 private:
  std::unique_ptr<TQLVTableLockManager> FLockManager;
};

// A store whose frame abort answers as told: true for a store that undid
// the frame's writes in its file.
class TUndoingStore final : public TQLVMemoryPageManager {
 public:
  bool AbortChangeFrame() noexcept override {
    ++FAborts;
    return FUndoes;
  }
  bool FUndoes = true;
  int32_t FAborts = 0;
};

// A database object whose flush the tests count or make fail.
class TFlushCountingDatabase : public test::TTestDatabaseData {
 public:
  TUndoingStore& UseUndoingStore() {
    auto store = std::make_unique<TUndoingStore>();
    TUndoingStore& result = *store;
    SetPageManager(std::move(store));
    return result;
  }
  void FlushFileBuffers() override {
    ++FFlushes;
    if (FFailFlush) throw EQLVException(50298, "flush failed");
  }
  // A transactional table of that name, owned by this database object.
  TTransactionTestTable& NewTransactionTable(std::u16string_view name, bool fileServer = false) {
    auto* table = new TTransactionTestTable(this, fileServer);
    table->SetTableName(name);
    AddTableData(table);
    return *table;
  }

  int32_t FFlushes = 0;
  bool FFailFlush = false;
};

}  // namespace qlv::locktest
