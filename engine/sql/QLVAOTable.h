// TQLVAOTable: the leaf of every operator tree. It reads one table (or a
// view, or the list of a database's tables) and is the one operator that
// may stay live: when nothing forces a copy, its result is the opened table
// itself, with the filter in the table's cursor and a projection showing the
// selected columns under their result names. Whether a query gets a
// read-only copy or a live, updatable view of its table is decided here.
//
// Life: created (source open, every link hidden) -> configured and locked
// -> Materialize: copied (source freed unless parametrized, lock released)
// or live (source = result) -> read -> unlocked -> destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/expressions/QLVExprNodeComparison.h"
#include "engine/sql/QLVRelationalAO.h"

namespace qlv {

class TQLVIndexDef;
class TQLVIndexDefs;
class TQLVAOTable;

// Kept by a statement while it builds its tree for reading: each table the
// tree opens meanwhile is locked for reading before its first row is read,
// so that the statement's own lock of the table (LockTable) is that one
// instead of a second. A table whose lock no LockTable took over by the
// scope's end (a sub-query's, run later) gives it back then.
class TQLVOpenReadLocks {
 public:
  TQLVOpenReadLocks();
  ~TQLVOpenReadLocks();
  TQLVOpenReadLocks(const TQLVOpenReadLocks&) = delete;
  TQLVOpenReadLocks& operator=(const TQLVOpenReadLocks&) = delete;

 private:
  friend class TQLVAOTable;
  TQLVOpenReadLocks* FOuter;
  std::vector<TQLVAOTable*> FTables;
};

class TQLVAOTable : public TQLVRelationalAO {
  friend class TQLVOpenReadLocks;

 public:
  // Opens `tableName` of `databaseName` (in memory with `inMemory`), or
  // the list of the database's tables with `systemTable` or for a name
  // TABLES no table has. 11505 for a missing in-memory table; 10303 when
  // the table cannot be opened, naming it and the cause.
  TQLVAOTable(TQLVBaseSession* session, TQLVSQLParams* params, std::string_view databaseName,
              std::string_view sessionName, std::u16string_view tableName, std::u16string_view tableAlias,
              bool inMemory, bool requestLive, bool systemTable);
  ~TQLVAOTable() override;

  TQLVAODataset* SourceDataset() const { return FSourceDataset.get(); }
  TQLVCursor* SourceCursor() const override;
  // The result is the source table itself.
  bool Live() const { return FLive; }
  bool SystemTable() const { return FSystemTable; }

  // The list of tables takes its ORDER BY as an index of its own.
  void SetOrderBy(const std::vector<TQLVSortSpecification>& orderBySpecs, std::u16string_view orderByIndex) override;
  // Nothing for a temporary table, a table without a cursor, or a lock
  // already held in that mode.
  void LockTable(bool writeMode) override;
  void UnlockTable(bool writeMode) override;
  // A statement run again whose last run found its one row by a unique
  // key and copied it as bytes into the kept result table: the row of this
  // run's key goes straight into that table (see RerunKeyLookup).
  void Execute(bool isRootAO) override;
  void ResetRootAOCursorInResultDataset() override;
  void SetRestartMaterialization(bool value) override;

  // A correlated sub-query's runs after its first: while the tree reads
  // its table in place (no copy: no TOP, DISTINCT or computed column),
  // whether a record passes the condition is what a run would find.
  bool CanProbeExists() const;
  // Whether a record passes the condition, its equality's key (of this
  // run's outer values) looked up in an index, as a run does; nullopt
  // when no index serves this key, which a run then decides by a scan.
  std::optional<bool> ProbeExists();
  // ProbeExists for an operator that is its sub-query's root, where the
  // key decides alone and its value is an integer term of outer columns
  // and constants (`c.g * 150`): the term computed from the outer row's
  // values as the expression would compute it, without copying them into
  // the tree first. nullopt where the term cannot be computed so (a null,
  // another type, a wrap the generic path reports): then the outer values
  // go into the tree and ProbeExists answers.
  std::optional<bool> ProbeExistsByOuterKey();

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override;
  int64_t InternalGetRecordCount() override;
  void CreateResultTable() override;
  void Materialize() override;
  void SaveMaterializationData() override;
  void RestoreMaterializationData() override;
  void CollectExpressions(std::vector<TExpressionOwner>& out, bool withFieldLinks) override;
  // The table itself.
  void CollectTablesRead(std::vector<TTableRead>& out) const override;

 private:
  bool IsMaterializationRequired();
  void SetLiveState(bool live);
  void MoveFilterToSourceDataset();
  void FillTablesList();
  // Hands the outer references of inner sub-queries bound to the source's
  // cursor the record now current, so that they see this row.
  void SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO();
  TQLVAODataset* ReadDataset() const { return FSourceDataset != nullptr ? FSourceDataset.get() : FResultDataset; }
  // Forgets a filter of this operator the source's cursor holds.
  void DetachFilterFromSource();
  // A sub-query run again for each outer row, or a statement run again
  // with new parameters: when `filter` has an equality that an index of
  // the table serves, that index (else -1) with this run's key in
  // FKeyBuffer, so that its rows are looked up in the index rather than
  // searched for. `oneColumnUnique`: only a unique index of one column,
  // which finds one record at most, so that no order of equal keys shows.
  int32_t ChooseKeyLookup(TQLVExpression* filter, bool oneColumnUnique);
  // The first half of ChooseKeyLookup: FKeyLookups for `filter`, found
  // again only when the condition's shape or the indexes changed; false
  // when nothing can serve.
  bool FindKeyLookups(TQLVExpression* filter, bool oneColumnUnique);
  // The integer term of FKeyLookups' first entry as FOuterKeyTerm (empty
  // when the term has another shape).
  void PlanOuterKeyTerm();
  // FOuterKeyTerm's value; false where it has none here.
  bool OuterKeyValue(int64_t& value) const;
  // While the result is filled: the source's rows come by key when its
  // filter allows (see ChooseKeyLookup).
  void FirstOfSource();
  // Whether the run just ended may be repeated by RerunKeyLookup: a root
  // copy of the source's columns, unsorted, whole, without TOP, DISTINCT,
  // INTO or a condition beyond the source's own, filled by a unique key's
  // lookup as byte copies into a kept temporary table.
  bool KeyRerunPossible() const;
  // The run of the last one's plan without restoring, re-planning and
  // rebinding the tree: the table emptied, the record of this run's key
  // looked up and copied, the source's lock let go as a run does. False
  // (nothing shown changed) when the plan no longer holds.
  bool RerunKeyLookup();

  // Out of every TQLVOpenReadLocks of the thread, its lock the table's own.
  void LeaveOpenReadLocks() noexcept;

  std::unique_ptr<TQLVAODataset> FSourceDataset;
  bool FLive = false;
  bool FSystemTable = false;
  bool FTableLocked = false;
  bool FTableLockedInWriteMode = false;
  // Locked for reading by the open, under a TQLVOpenReadLocks that lists
  // the table, and not yet taken over by LockTable.
  bool FOpenReadLocked = false;
  bool FMaterializationRequired = false;
  bool FInMemory = false;
  // The result is being filled from the source.
  bool FFillingResult = false;
  std::string FSessionName;
  std::string FDatabaseName;
  // The conditions the source evaluates itself, split off the filter.
  std::unique_ptr<TQLVExpression> FSourceFilter;
  TQLVExpression* FSavedSourceDatasetFilter = nullptr;
  // The key of a sub-query run's lookup, and the size asked for it (the
  // block's own size is the memory manager's to tell, at a cost).
  TQLVMemoryBlock FKeyBuffer;
  int32_t FKeyBufferSize = 0;
  // The equalities of the filter that an index serves, in the order they
  // are tried, and the indexes and conjuncts they were found among.
  std::vector<std::pair<TQLVExprNodeComparison*, const TQLVIndexDef*>> FKeyLookups;
  // The entry of FKeyLookups ChooseKeyLookup took last, and whether its
  // equality, the whole condition, is decided by the index alone: one
  // whose first column is an integer column (an entry with the key, of
  // whatever other columns, is a record that passes).
  size_t FKeyLookupTaken = 0;
  std::vector<bool> FKeyLookupDecides;
  // The column and value of each entry's equality, found with it.
  std::vector<TQLVExprNodeComparison::TQLVEqualityOperands> FKeyLookupOperands;
  const TQLVIndexDefs* LKeyLookupIndexes = nullptr;
  const TQLVExpression* LKeyLookupFilter = nullptr;
  bool FKeyLookupOneColumnUnique = false;
  // The last fill found its rows by a key lookup.
  bool FFilledByKey = false;
  // KeyRerunPossible held at the end of the last run.
  bool FKeyRerun = false;
  uint64_t FKeyLookupEdition = 0;
  std::vector<TQLVExprNode*> FKeyLookupConjuncts;
  // The value of FKeyLookups' first equality in postfix order: leaves are
  // outer columns (read where the outer row lies) and constants, inner
  // steps +, - and * of the two before.
  struct TKeyTermStep {
    TQLVExprNode* Leaf = nullptr;  // nullptr: an operator step
    TQLVDataOperator Operator = doEQ;
  };
  std::vector<TKeyTermStep> FOuterKeyTerm;
  std::vector<TQLVExprNode*> FConjuncts;
  // The list of tables' ORDER BY: its fields and descending fields as ';'
  // lists; empty: none.
  std::u16string FTablesOrderFields;
  std::u16string FTablesOrderDescending;
};

}  // namespace qlv
