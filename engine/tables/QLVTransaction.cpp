#include "engine/tables/QLVTransaction.h"

#include <algorithm>
#include <exception>

#include "engine/base/QLVException.h"
#include "engine/base/QLVLockWait.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/storage/QLVPageManager.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableLockManager.h"
#include "engine/tables/QLVTableLockManagerMessages.h"

namespace qlv {

TQLVTransaction::TQLVTransaction(TQLVBaseSession* aSession, TQLVDatabaseData* aDatabaseData)
    : LSession(aSession), FSessionID(aSession != nullptr ? aSession->SessionID() : -1), LDatabaseData(aDatabaseData) {}

TQLVTransaction::~TQLVTransaction() {
  if (FIsFinished) return;
  try {
    Rollback();
  } catch (...) {
  }
}

void TQLVTransaction::AddEndHook(std::weak_ptr<std::function<void()>> hook) { FEndHooks.push_back(std::move(hook)); }

void TQLVTransaction::RunEndHooks() noexcept {
  // A hook may add another (its owner reopening): that one runs too.
  while (!FEndHooks.empty()) {
    std::vector<std::weak_ptr<std::function<void()>>> hooks;
    hooks.swap(FEndHooks);
    for (const auto& weak : hooks) {
      if (std::shared_ptr<std::function<void()>> hook = weak.lock()) {
        try {
          (*hook)();
        } catch (...) {
        }
      }
    }
  }
}

uint32_t TQLVTransaction::Now() const { return FTickSource ? FTickSource() : GetTicks(); }

bool TQLVTransaction::AddTableData(TQLVTableData* tableData) {
  if (tableData == nullptr) RaiseQLV(11908, msg::SNilPointer);
  auto* table = dynamic_cast<TQLVTransactionTable*>(tableData);
  if (table == nullptr) return false;
  return AddTable(table);
}

bool TQLVTransaction::AddTable(TQLVTransactionTable* table) {
  if (table == nullptr) RaiseQLV(11908, msg::SNilPointer);
  if (std::find(FTableDataList.begin(), FTableDataList.end(), table) != FTableDataList.end()) return false;
  FTableDataList.push_back(table);
  return true;
}

TQLVTableData* TQLVTransaction::CheckedParent(std::u16string_view name, uint64_t generation, bool* keepsIRW) const {
  if (keepsIRW != nullptr) *keepsIRW = false;
  // The tables of a finished transaction have left it (a failed commit
  // leaves the object with its session).
  if (FIsFinished) return nullptr;
  for (const TCheckedParent& entry : FCheckedParents) {
    if (entry.Name != name) continue;
    if (entry.Generation != generation) return nullptr;
    if (keepsIRW != nullptr) *keepsIRW = entry.KeepsIRW;
    return entry.Parent;
  }
  return nullptr;
}

void TQLVTransaction::RememberCheckedParent(std::u16string_view name, TQLVTableData* parent, uint64_t generation,
                                            bool keepsIRW) {
  for (TCheckedParent& entry : FCheckedParents) {
    if (entry.Name == name) {
      entry.Parent = parent;
      entry.Generation = generation;
      entry.KeepsIRW = keepsIRW;
      return;
    }
  }
  FCheckedParents.push_back({std::u16string(name), parent, generation, keepsIRW});
}

void TQLVTransaction::MarkChangeFailed(TQLVTableData* tableData) {
  if (LFailedTable == nullptr) LFailedTable = tableData;
}

bool TQLVTransaction::LockTablesForCommit() {
  std::vector<TQLVTransactionTable*> missing;
  uint32_t budget = 0;
  try {
    for (TQLVTransactionTable* table : FTableDataList) {
      if (table->TransactionSessionID() == -1) continue;
      missing.push_back(table);
      if (budget == 0) budget = table->MaxWaitLockTime();
    }
  } catch (...) {
    return false;
  }
  if (missing.empty()) return true;
  const uint32_t start = Now();
  try {
    for (;;) {
      std::erase_if(missing, [&](TQLVTransactionTable* table) { return table->TryToLockRWForCommit(FSessionID); });
      if (missing.empty()) return true;
      if (TicksElapsed(Now(), start) > budget) return false;
    }
  } catch (...) {
    return false;
  }
}

void TQLVTransaction::Commit(bool flushFileBuffers) {
  RunEndHooks();
  if (LFailedTable != nullptr) {
    const std::u16string tableName = LFailedTable->TableName();
    Rollback();
    RaiseQLV(50211, msg::SCommitAfterFailedChange, {tableName});
  }
  if (!LockTablesForCommit()) {
    Rollback();
    RaiseQLV(10826, msg::SCommitLocksRefused);
  }
  // Every table's writes are one frame: a crash leaves all or none.
  TQLVPageManager* const store = LDatabaseData != nullptr ? LDatabaseData->PageManager() : nullptr;
  try {
    if (store != nullptr) store->BeginChangeFrame();
  } catch (...) {
    try {
      Rollback();
    } catch (...) {
    }
    throw;
  }
  size_t written = 0;
  try {
    for (; written < FTableDataList.size(); ++written) FTableDataList[written]->Commit(FSessionID);
  } catch (...) {
    if (store != nullptr && store->AbortChangeFrame()) {
      for (TQLVTransactionTable* table : FTableDataList) table->DropCommittedPages();
    }
    // The tables that wrote count as committed in memory, as the others'
    // rollback expects; they leave the list, since finishing may free them.
    std::vector<TQLVTransactionTable*> finished(FTableDataList.begin(),
                                                FTableDataList.begin() + static_cast<std::ptrdiff_t>(written));
    FTableDataList.erase(FTableDataList.begin(), FTableDataList.begin() + static_cast<std::ptrdiff_t>(written));
    for (TQLVTransactionTable* table : finished) {
      try {
        table->FinishCommit(FSessionID);
      } catch (...) {
      }
    }
    try {
      Rollback();
    } catch (...) {
    }
    throw;
  }
  FIsFinished = true;
  // Durable whether or not a flush was asked for: the frame's end flushes.
  // Only then do the tables let other sessions in: a process that read the
  // commit before could keep its pages after a crash undid it, under the
  // very table states the next commits give again.
  std::exception_ptr failure;
  try {
    if (store != nullptr) store->EndChangeFrame();
  } catch (...) {
    failure = std::current_exception();
  }
  for (TQLVTransactionTable* table : FTableDataList) {
    try {
      table->FinishCommit(FSessionID);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (flushFileBuffers && LDatabaseData != nullptr) LDatabaseData->FlushFileBuffers();
}

void TQLVTransaction::Rollback() {
  // A commit that failed has rolled back already, and a table that left
  // the transaction may have freed itself since.
  if (FIsFinished) return;
  RunEndHooks();
  std::exception_ptr failure;
  for (TQLVTransactionTable* table : FTableDataList) {
    try {
      table->Rollback(FSessionID);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  FIsFinished = true;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qlv
