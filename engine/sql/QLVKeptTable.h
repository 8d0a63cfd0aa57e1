// TQLVKeptTable: the table component a data-changing statement writes
// through, opened for a run and closed after it, except between the runs of
// a prepared statement inside one transaction on a disk table: there it
// stays open until the transaction ends (or the statement goes), since
// opening a disk table (its lock calls, list and state reads) costs far
// more than adding a row. Nothing changes for other sessions: a transaction
// keeps the table's locks until its end anyway, and a disk table's
// definition cannot change inside one.
#pragma once

#include <functional>
#include <memory>

namespace qlv {

class TQLVTable;
class TQLVTransaction;

class TQLVKeptTable {
 public:
  using TMaker = std::function<std::unique_ptr<TQLVTable>()>;

  TQLVKeptTable() = default;
  ~TQLVKeptTable();
  TQLVKeptTable(const TQLVKeptTable&) = delete;
  TQLVKeptTable& operator=(const TQLVKeptTable&) = delete;

  // The open component for a run: the one kept from the last run, else a
  // new one from `make`, opened.
  TQLVTable& Acquire(const TMaker& make);
  // The run is over (also a failed one): with `prepared` and the session in
  // a transaction the component stays open until that transaction ends;
  // else it closes now.
  void Release(bool prepared) noexcept;
  // Whether the last Acquire gave the component kept from an earlier run
  // (what was looked up in it then still holds).
  bool Reused() const { return FReused; }
  // Closes the component now.
  void Drop() noexcept;

 private:
  void TransactionEnded() noexcept;

  std::unique_ptr<TQLVTable> FTable;
  // Held weakly by the transaction the component is kept for.
  std::shared_ptr<std::function<void()>> FEndHook;
  TQLVTransaction* LKeptFor = nullptr;  // only compared
  bool FInUse = false;
  bool FEndedInRun = false;
  bool FReused = false;
};

}  // namespace qlv
