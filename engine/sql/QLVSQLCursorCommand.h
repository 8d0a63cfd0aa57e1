// TQLVSQLCursorCommand: the base of the statements that produce rows. It
// owns the root of the statement's operator tree, parses and applies ORDER
// BY, and runs the tree into its result table with the tables locked for
// exactly the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/QLVHeldSubQueries.h"
#include "engine/sql/QLVRelationalAO.h"
#include "engine/sql/QLVSQLCommand.h"

namespace qlv {

class TQLVAOTable;

class TQLVSQLCursorCommand : public TQLVSQLCommand {
 public:
  TQLVSQLCursorCommand(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                       TQLVStoredFunction* storedFunction);
  ~TQLVSQLCursorCommand() override;

  // The statement's operator tree for a run in `session` with `params`;
  // the caller owns it.
  virtual std::unique_ptr<TQLVRelationalAO> BuildAOTree(TQLVBaseSession* session, TQLVSQLParams* params) = 0;

  // A first run builds the tree, a re-run restarts it; INTO fills the
  // named table. `readOnly` (for a root): True unless a live result was
  // requested and the result is the table itself.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  // Borrows the root's parameter nodes when it has a tree, then binds them.
  void UpdateParams(const TQLVSQLParams* sqlParams) override;
  TQLVCursor* GetResultCursor() override;
  TDataSet* GetResultDataset() override;
  // The base's part, the request-live flag and the ORDER BY; the tree is
  // dropped. nullptr changes nothing.
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVSQLCursorCommand"; }

  // Builds the tree of a sub-query, INTO applied; an IN sub-query
  // (`bIn`) is ordered by its first column so that it can be searched.
  // Answers whether the tree refers to columns of enclosing queries. 12424
  // when no tree is built.
  bool PrepareSubQuery(bool bIn);
  // Runs the prepared sub-query with the outer columns' current values,
  // its tables locked for reading for the run, or with `holder` until the
  // holder releases them. 12426 without a prepared tree, 12427 when the
  // run leaves no result.
  void ExecuteSubQuery(TQLVHeldSubQueries* holder = nullptr);
  // What a run of a correlated EXISTS would find, without the run: whether
  // its one table has a record that passes its condition, looked up by key
  // (TQLVAOTable::ProbeExists), under the locks a run takes. nullopt when
  // only a run can tell.
  std::optional<bool> ProbeSubQuery(TQLVHeldSubQueries* holder);
  // The holder let the tree's sub-queries go: the next held run hands them
  // over again.
  void ForgetHolder() { FHeldBy = nullptr; }

  // ORDER BY from the current token; False when it is not ORDER. The token
  // after the clause is current afterwards.
  bool ParseOrderBy();
  // Hands the ORDER BY, when there is one, to `ao`.
  void ApplyOrderBy(TQLVRelationalAO& ao) const;
  // Takes the ORDER BY of `source` when it has sort items.
  void CopyOrderBy(const TQLVSQLCursorCommand& source);

  TQLVRelationalAO* RootAO() const { return FRootAO.get(); }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  // UPDATE and DELETE lock the tables of their internal query for writing.
  void SetLockTablesInWriteMode(bool value) { FLockTablesInWriteMode = value; }
  // A run that succeeds leaves its tables locked until UnlockTables: the
  // statement that reads or changes the live result goes on under the lock
  // its rows were picked under.
  void SetKeepTablesLocked(bool value) { FKeepTablesLocked = value; }
  void UnlockTables() noexcept;

  std::vector<TQLVSortSpecification> OrderBySpecs;
  std::u16string OrderByIndex;

 protected:
  bool FLockTablesInWriteMode = false;
  bool FKeepTablesLocked = false;
  bool FSubQuery = false;
  bool FCorrelated = false;
  bool FRequestLive = false;
  std::unique_ptr<TQLVRelationalAO> FRootAO;

 private:
  // The sub-queries that keep their tables locked during a run; released
  // as the run's own tables are.
  TQLVHeldSubQueries FHeldSubQueries;
  // The holder the tree's sub-queries were last handed to: a correlated
  // run repeats per outer row, and handing them over walks every
  // expression of the tree.
  TQLVHeldSubQueries* FHeldBy = nullptr;
  // A run of the tree again found no sub-query in its expressions.
  bool FHoldsNoSubQuery = false;
  // The root ProbeSubQuery last looked at, and it as a table operator.
  TQLVRelationalAO* LProbedRoot = nullptr;
  TQLVAOTable* LProbedTable = nullptr;

  // Hands the tree's sub-queries to `holder` (once) and the outer columns'
  // values to the tree: the start of a sub-query run, its tables locked.
  void StartSubQueryRun(TQLVHeldSubQueries* holder);
  // Its first half: the tree's sub-queries handed to `holder` (once).
  void HandSubQueriesTo(TQLVHeldSubQueries* holder);

  // Frees the tree and forgets the parameter nodes borrowed from it.
  void DropTree() noexcept;
  void ApplyInto();
};

// The value of an integer token, or -1 when it does not fit a 32-bit
// integer.
int32_t IntegerTokenValue(const TToken& token);

}  // namespace qlv
