// TQLVTransaction: a session's explicit transaction, the list of the
// transactional tables the session has used since it started.
//
// States: open (from construction) -> finished (Commit or Rollback, also a
// failed Commit, which rolls back). Freeing an open transaction rolls it
// back. A transaction belongs to its session's thread and takes no lock of
// its own: the tables' lock managers synchronise.
//
// Commit takes the write lock of every table the transaction wrote, in
// passes without pauses for at most the lock wait budget; a table refused
// meanwhile stays in its waiting list, so newer conflicting requests yield
// to it. A change that failed after it had modified pages leaves the
// transaction unable to commit (MarkChangeFailed): the pages it left cannot
// be told from the transaction's good ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qlv {

class TQLVBaseSession;
class TQLVDatabaseData;
class TQLVTableData;
class TQLVTransactionTable;

class TQLVTransaction {
 public:
  using TickSource = std::function<uint32_t()>;

  // Takes the session's SessionID now.
  TQLVTransaction(TQLVBaseSession* aSession, TQLVDatabaseData* aDatabaseData);
  // Rolls back when not finished; never throws.
  ~TQLVTransaction();
  TQLVTransaction(const TQLVTransaction&) = delete;
  TQLVTransaction& operator=(const TQLVTransaction&) = delete;

  // True when the transactional table joined now; false for a table already
  // listed or one that is not transactional. 11908 for nil.
  bool AddTableData(TQLVTableData* tableData);
  // The same for a table known to be transactional: no cast, for the
  // lock every operation of a transaction takes.
  bool AddTable(TQLVTransactionTable* table);
  // 10826 (after a rollback) when the written tables cannot all be locked
  // for writing within the budget; 50211 (after a rollback) when a change
  // failed midway. A table failing to write its changes rolls the whole
  // transaction back and its failure goes on. With `flushFileBuffers` the
  // database file is flushed at the end, and a failed flush is raised once
  // the transaction has finished.
  void Commit(bool flushFileBuffers);
  // Every table rolls back; the first failure is raised after all did.
  // Nothing once finished (a failed Commit rolled back already).
  void Rollback();
  // Whether every table the transaction wrote got its write lock.
  bool LockTablesForCommit();
  // Finishes without touching the tables: for a session whose database
  // object, and so every table listed here, is gone already.
  void Abandon() {
    FEndHooks.clear();
    FTableDataList.clear();
    FCheckedParents.clear();
    FIsFinished = true;
  }

  // ---- What is kept only while the transaction holds ----
  // `hook` runs once as the transaction finishes (Commit or Rollback,
  // before either touches a table; freed open), unless its owner has let
  // go of it by then: a prepared statement closes the table it kept open
  // between its runs. Not run when abandoned. Its failure is ignored.
  void AddEndHook(std::weak_ptr<std::function<void()>> hook);

  // ---- Parents of foreign-key checks ----
  // A check of this transaction that locked a parent table joined it to
  // the transaction: the object stays alive until the transaction ends.
  // Remembered under the name the key gives, with the database's table-list
  // generation read before the name was looked up; found again only while
  // the generation is still that one, so the name still means the object.
  // `keepsIRW`: the check found the transaction keeping the parent's IRW
  // (it does from then on, until its end).
  TQLVTableData* CheckedParent(std::u16string_view name, uint64_t generation, bool* keepsIRW = nullptr) const;
  void RememberCheckedParent(std::u16string_view name, TQLVTableData* parent, uint64_t generation,
                             bool keepsIRW = false);

  // A changing operation failed after it had modified `tableData`'s pages.
  void MarkChangeFailed(TQLVTableData* tableData);
  bool ChangeFailed() const { return LFailedTable != nullptr; }

  bool IsFinished() const { return FIsFinished; }
  int32_t SessionID() const { return FSessionID; }
  TQLVBaseSession* Session() const { return LSession; }
  TQLVDatabaseData* DatabaseData() const { return LDatabaseData; }
  int32_t TableCount() const { return static_cast<int32_t>(FTableDataList.size()); }
  // Set before Commit (tests drive the clock of the commit's lock passes).
  void SetTickSource(TickSource ticks) { FTickSource = std::move(ticks); }

 private:
  uint32_t Now() const;
  void RunEndHooks() noexcept;

  TQLVBaseSession* const LSession;
  const int32_t FSessionID;
  TQLVDatabaseData* const LDatabaseData;
  bool FIsFinished = false;
  std::vector<TQLVTransactionTable*> FTableDataList;  // in order of first use; not owned
  TQLVTableData* LFailedTable = nullptr;
  TickSource FTickSource;
  std::vector<std::weak_ptr<std::function<void()>>> FEndHooks;
  struct TCheckedParent {
    std::u16string Name;
    TQLVTableData* Parent;  // not owned
    uint64_t Generation;
    bool KeepsIRW;
  };
  std::vector<TCheckedParent> FCheckedParents;
};

}  // namespace qlv
