#include "engine/sql/QLVKeptTable.h"

#include "engine/components/QLVTable.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/tables/QLVAdvancedTableData.h"
#include "engine/tables/QLVTransaction.h"
#include "platform/dataset/QLVDataSet.h"

namespace qlv {

namespace {

// The transaction of the table's session, for a disk table only: MEMORY
// tables open cheaply, and may be dropped or emptied inside a transaction,
// which an open component would prevent.
TQLVTransaction* TransactionOf(const TQLVTable& table) {
  const TQLVCursor* cursor = table.Handle();
  if (cursor == nullptr || cursor->InMemory() || cursor->Temporary()) return nullptr;
  auto* session = dynamic_cast<TQLVTransactionSession*>(table.GetBaseSession());
  return session != nullptr ? session->SessionTransaction() : nullptr;
}

}  // namespace

TQLVKeptTable::~TQLVKeptTable() { Drop(); }

TQLVTable& TQLVKeptTable::Acquire(const TMaker& make) {
  // Closed meanwhile from outside (its database closed): opened anew.
  if (FTable != nullptr && !FTable->Active()) Drop();
  FReused = FTable != nullptr;
  if (FTable == nullptr) {
    std::unique_ptr<TQLVTable> table = make();
    table->Open();
    FTable = std::move(table);
  }
  FInUse = true;
  FEndedInRun = false;
  return *FTable;
}

void TQLVKeptTable::Release(bool prepared) noexcept {
  FInUse = false;
  if (FTable == nullptr) return;
  // A run that failed midway may have left a row in editing: never kept so.
  TQLVTransaction* transaction =
      prepared && !FEndedInRun && FTable->State() == dsBrowse ? TransactionOf(*FTable) : nullptr;
  if (transaction == nullptr) {
    Drop();
    return;
  }
  if (transaction == LKeptFor) return;
  try {
    FEndHook = std::make_shared<std::function<void()>>([this] { TransactionEnded(); });
    transaction->AddEndHook(FEndHook);
    LKeptFor = transaction;
  } catch (...) {
    Drop();
  }
}

void TQLVKeptTable::Drop() noexcept {
  FEndHook.reset();
  LKeptFor = nullptr;
  FTable.reset();
}

void TQLVKeptTable::TransactionEnded() noexcept {
  // The transaction holds the hook while it runs.
  FEndHook.reset();
  LKeptFor = nullptr;
  if (FInUse)
    FEndedInRun = true;
  else
    FTable.reset();
}

}  // namespace qlv
