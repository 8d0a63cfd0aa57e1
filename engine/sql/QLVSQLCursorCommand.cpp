/*
 * Runs statements that produce rows by building an execution tree, locking its tables, executing
 * it and handing out its result. The tree is kept between runs, so a rerun or a repeated sub-query
 * only restarts it; DropTree discards it together with the pointers and flags that depend on it. A
 * main query goes through ExecSQL. A sub-query is set up with PrepareSubQuery and can then be run
 * repeatedly with ProbeSubQuery or ExecuteSubQuery. ORDER BY is parsed here into a list or an
 * index name, which ApplyOrderBy passes to the tree.
 */
#include "engine/sql/QLVSQLCursorCommand.h"

#include <exception>
#include <limits>
#include <optional>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/sql/QLVAOTable.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/components/QLVTable.h"

namespace qlv {

namespace {

constexpr TTokenMask kSortItemTokens = kNameTokens | TokenMask({tktInt, tktReservedWord});

}  // namespace

// Gives -1 for anything but a plain decimal number within int32_t: 12 gives 12, 2147483648 gives
// -1. A sign is not accepted, so -1 cannot be a real value.
int32_t IntegerTokenValue(const TToken& token) {
  if (token.TokenType != tktInt || token.Text.empty()) return -1;
  int64_t value = 0;
  for (char16_t c : token.Text) {
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c - u'0');
    // Checked after each digit, so a long run of digits stops here well before the 64-bit value
    // could overflow.
    if (value > std::numeric_limits<int32_t>::max()) return -1;
  }
  return static_cast<int32_t>(value);
}

TQLVSQLCursorCommand::TQLVSQLCursorCommand(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                                           TQLVStoredFunction* storedFunction)
    : TQLVSQLCommand(lexer, databaseParams, storedFunction), FRequestLive(databaseParams.RequestLive) {}

TQLVSQLCursorCommand::~TQLVSQLCursorCommand() { DropTree(); }

void TQLVSQLCursorCommand::DropTree() noexcept {
  // The nodes belong to the tree, so the borrowed pointer is cleared with it; otherwise
  // UpdateParams would write into freed nodes.
  SetParamExprNodes(nullptr);
  FHeldBy = nullptr;
  FHoldsNoSubQuery = false;
  // The probe cache compares addresses. A new tree may be placed where the old one was, and
  // without this reset it would be taken for the old one and the stale table pointer used.
  LProbedRoot = nullptr;
  LProbedTable = nullptr;
  FRootAO.reset();
}

namespace {

// Unlocks the tables of a run at its end, also when it fails; the run's own
// error, if any, is the one to report.
struct TUnlockScope {
  TUnlockScope(TQLVRelationalAO& ao, bool writeMode, TQLVHeldSubQueries* held = nullptr)
      : ao(ao), writeMode(writeMode), held(held) {}
  TUnlockScope(const TUnlockScope&) = delete;
  TUnlockScope& operator=(const TUnlockScope&) = delete;
  TQLVRelationalAO& ao;
  bool writeMode;
  TQLVHeldSubQueries* held;
  bool keep = false;
  ~TUnlockScope() {
    // Held sub-query tables are released first, also when keep leaves the main tables locked.
    if (held != nullptr) held->ReleaseAll();
    // The tables stay locked only when no exception is in flight; UnlockTables can release them
    // afterwards.
    if (keep && std::uncaught_exceptions() == 0) return;
    // An exception leaving a destructor would end the program, so a failing unlock is swallowed.
    try {
      ao.UnlockTable(writeMode);
    } catch (...) {
    }
  }
};

}  // namespace

void TQLVSQLCursorCommand::ExecSQL(bool isRoot, bool requestLive, bool& readOnly) {
  RowsAffected = 0;
  FRequestLive = requestLive;
  // Reopen alone is not enough: after DropTree or a failed lock there is no tree to restart, and a
  // new one is built.
  const bool rerun = Reopen() && FRootAO != nullptr;
  // A tree built for reading has its tables locked as they open, before
  // their first row: the tree's lock below takes those locks over.
  std::optional<TQLVOpenReadLocks> openReadLocks;
  if (rerun) {
    FRootAO->SetRestartMaterialization(true);
  } else {
    DropTree();
    // Has to exist before BuildAOTree, since the tables are opened while the tree is built.
    if (!FLockTablesInWriteMode) openReadLocks.emplace();
    FRootAO = BuildAOTree(DatabaseParams().Session, Params());
  }
  try {
    FRootAO->LockTable(FLockTablesInWriteMode);
  } catch (...) {
    openReadLocks.reset();
    // Without a tree the next run builds a new one instead of restarting one whose tables could
    // not be locked.
    DropTree();
    throw;
  }
  openReadLocks.reset();
  TUnlockScope unlock{*FRootAO, FLockTablesInWriteMode, &FHeldSubQueries};
  unlock.keep = FKeepTablesLocked;
  // A tree run again has the expressions of its last run (a first run may
  // yet set its source's filter): one without a sub-query is not walked
  // again.
  if (!FHoldsNoSubQuery) FHoldsNoSubQuery = !FRootAO->HoldSubQueryTables(FHeldSubQueries) && rerun;
  ApplyInto();
  FRootAO->Execute(isRoot);
  if (isRoot) {
    TQLVAODataset* result = FRootAO->ResultDataset();
    // The result is writable only when a live result was asked for and it is not a temporary
    // table. For a statement that is not the root, readOnly stays as the caller set it.
    readOnly = !FRequestLive || result == nullptr || result->IsTemporaryTable();
    if (TQLVCursor* cursor = GetResultCursor()) cursor->SetReadOnly(readOnly);
  }
}

void TQLVSQLCursorCommand::UnlockTables() noexcept {
  if (FRootAO == nullptr) return;
  try {
    FRootAO->UnlockTable(FLockTablesInWriteMode);
  } catch (...) {
    // The statement's own outcome is what its caller hears of.
  }
}

void TQLVSQLCursorCommand::ApplyInto() {
  if (IntoTable.empty()) return;
  std::string database = IntoDatabase;
  // When INTO names no database, a memory target goes to MEMORY and any other to the statement's
  // own or default database.
  if (database.empty()) database = IntoMemory ? "MEMORY" : GetDatabaseName();
  FRootAO->SetResultTable(IntoMemory, IntoTable, database);
}

void TQLVSQLCursorCommand::UpdateParams(const TQLVSQLParams* sqlParams) {
  if (ParamExprNodes() == nullptr && FRootAO != nullptr && FRootAO->ParamNodes() != nullptr) {
    // Borrowed: the root owns its parameter nodes, and DropTree forgets them.
    SetParamExprNodes(const_cast<std::vector<TQLVExprNode*>*>(FRootAO->ParamNodes()));
  }
  TQLVSQLCommand::UpdateParams(sqlParams);
}

bool TQLVSQLCursorCommand::PrepareSubQuery(bool bIn) {
  DropTree();
  FRootAO = BuildAOTree(DatabaseParams().Session, Params());
  if (FRootAO == nullptr) RaiseQLV(12424, msg::SNilPointer);
  FRootAO->SetupSubQuery();
  // Tells the caller whether the sub-query uses fields of an outer query, in which case its result
  // can change with the outer row.
  const bool correlated = FRootAO->FindExternalFieldNodes();
  ApplyInto();
  if (bIn) {
    // For IN the result is sorted on its first column, the one the left side is compared with.
    TQLVSortSpecification byFirstColumn;
    byFirstColumn.ColumnNumber = 1;
    FRootAO->SetOrderBy({byFirstColumn}, u"");
  }
  return correlated;
}

void TQLVSQLCursorCommand::HandSubQueriesTo(TQLVHeldSubQueries* holder) {
  // The tree is walked once per holder; calling again with the same holder does nothing until
  // DropTree forgets it.
  if (holder != nullptr && FHeldBy != holder) {
    FRootAO->HoldSubQueryTables(*holder);
    FHeldBy = holder;
  }
}

void TQLVSQLCursorCommand::StartSubQueryRun(TQLVHeldSubQueries* holder) {
  HandSubQueriesTo(holder);
  // Outer values can change between runs, so they are set again for each run, before the tree
  // executes.
  FRootAO->SetExternalFieldValues();
}

std::optional<bool> TQLVSQLCursorCommand::ProbeSubQuery(TQLVHeldSubQueries* holder) {
  if (FRootAO == nullptr) RaiseQLV(12426, msg::SNilPointer);
  // The cast is remembered with the root it was made for, so repeated probes skip it. A null
  // outcome is remembered too.
  if (FRootAO.get() != LProbedRoot) {
    LProbedRoot = FRootAO.get();
    LProbedTable = dynamic_cast<TQLVAOTable*>(LProbedRoot);
  }
  // An empty answer means unknown, not false: the caller has to find out by another way, such as a
  // full run. Nothing has been locked yet at this point.
  if (LProbedTable == nullptr || !LProbedTable->CanProbeExists()) return std::nullopt;
  // Locked already when held since an earlier run: then nothing is taken.
  FRootAO->LockTable(false);
  std::optional<TUnlockScope> unlock;
  // Without a holder the lock lasts for this call only, and the scope drops it on each return and
  // on an exception. With a holder the lock is left in place for the next run.
  if (holder == nullptr) unlock.emplace(*FRootAO, false);
  HandSubQueriesTo(holder);
  // The outer values go into the tree only where the key is no term the
  // table computes from the outer row itself.
  if (const std::optional<bool> found = LProbedTable->ProbeExistsByOuterKey()) return found;
  FRootAO->SetExternalFieldValues();
  return LProbedTable->ProbeExists();
}

void TQLVSQLCursorCommand::ExecuteSubQuery(TQLVHeldSubQueries* holder) {
  if (FRootAO == nullptr) RaiseQLV(12426, msg::SNilPointer);
  // Locked already when held since an earlier run: then nothing is taken.
  FRootAO->LockTable(false);
  std::optional<TUnlockScope> unlock;
  if (holder == nullptr) unlock.emplace(*FRootAO, false);
  StartSubQueryRun(holder);
  // A stored result belongs to the outer values of an earlier run, so it has to be made again for
  // the current ones.
  if (FRootAO->IsMaterialized()) FRootAO->SetRestartMaterialization(true);
  FRootAO->Execute(true);
  if (FRootAO->ResultDataset() == nullptr) RaiseQLV(12427, msg::SNilPointer);
}

TQLVCursor* TQLVSQLCursorCommand::GetResultCursor() {
  if (FRootAO == nullptr || FRootAO->ResultDataset() == nullptr) return nullptr;
  return FRootAO->ResultDataset()->Cursor();
}

TDataSet* TQLVSQLCursorCommand::GetResultDataset() {
  if (FRootAO == nullptr) return nullptr;
  // Only a result backed by a table component can be given out as a dataset; for others this is
  // nullptr, though GetResultCursor may still have a cursor.
  auto* table = dynamic_cast<TQLVTableAODataset*>(FRootAO->ResultDataset());
  return table != nullptr ? &table->Table() : nullptr;
}

void TQLVSQLCursorCommand::Assign(const TQLVSQLCommand* source) {
  // Returns before the base could raise 12184, so nullptr leaves this statement unchanged.
  if (source == nullptr) return;
  TQLVSQLCommand::Assign(source);
  // The cast relies on the base Assign, which has just raised an error unless both statements are
  // of the same class.
  const auto& cursorSource = static_cast<const TQLVSQLCursorCommand&>(*source);
  // A tree built from the previous contents no longer matches the names taken over, so the next
  // run has to build its own.
  DropTree();
  FRequestLive = cursorSource.FRequestLive;
  CopyOrderBy(cursorSource);
}

// Gives false without moving on when the current token is not ORDER. Traced on ORDER BY t.a DESC,
// 2: the first item gets table t, column a, number -1 and Descending; the second gets number 2 and
// no name.
bool TQLVSQLCursorCommand::ParseOrderBy() {
  if (!IsReservedWord(Token, rwORDER)) return false;
  ExpectNextToken(0, 30161, {});
  if (!IsReservedWord(Token, rwBY)) RaiseQLV(30188, msg::STokenExpected, {"BY", Token.Text, Token.LineNum, Token.ColumnNum});
  ExpectNextToken(0, 30161, {});
  // The index form takes one name and ends the clause; no list of columns can follow it.
  if (IsReservedWord(Token, rwINDEX)) {
    ExpectNextToken(kNameTokens, 11244, msg::SUnexpectedToken);
    OrderByIndex = Token.Text;
    ReadNextToken();
    return true;
  }
  for (;;) {
    if ((kSortItemTokens & (1u << Token.TokenType)) == 0) RaiseAtToken(30187, msg::SFieldNameExpected);
    TQLVSortSpecification spec;
    if (Token.TokenType == tktInt) {
      spec.ColumnNumber = IntegerTokenValue(Token);
      // Beyond the columns whatever its size; 0 names itself in the error.
      if (spec.ColumnNumber < 0) spec.ColumnNumber = std::numeric_limits<int32_t>::max();
      if (spec.ColumnNumber == 0) spec.ColumnName = Token.Text;
    } else {
      // The value -1 marks an item given by name, which is why a number too large for int32_t is
      // not left at -1 above.
      spec.ColumnNumber = -1;
      spec.ColumnName = Token.Text;
    }
    // Only the dot shows that the part already read was a table, so the name moves to TableName
    // and the next token becomes the column.
    if (ReadNextToken() && Token.TokenType == tktDot) {
      ExpectNextToken(kNameTokens | TokenMask({tktReservedWord}), 30186, msg::SUnexpectedToken);
      spec.TableName = spec.ColumnNumber >= 1 ? std::u16string() : spec.ColumnName;
      spec.ColumnNumber = -1;
      spec.ColumnName = Token.Text;
      ReadNextToken();
    }
    // The direction is looked for before NOCASE. Written the other way round, DESC is not read and
    // stays the current token.
    if (IsReservedWord(Token, rwASC) || IsReservedWord(Token, rwDESC)) {
      spec.Descending = IsReservedWord(Token, rwDESC);
      ReadNextToken();
    }
    if (IsReservedWord(Token, rwNOCASE)) {
      spec.CaseInsensitive = true;
      ReadNextToken();
    }
    OrderBySpecs.push_back(std::move(spec));
    if (Token.TokenType != tktComma) return true;
    // The next item's first token is checked here, so a wrong one after a comma gives 30189, and
    // 30187 is left for the first item.
    ExpectNextToken(kSortItemTokens, 30189, msg::SUnexpectedToken);
  }
}

void TQLVSQLCursorCommand::ApplyOrderBy(TQLVRelationalAO& ao) const {
  // Without a list or an index SetOrderBy is not called, so the tree's order is left alone.
  if (!OrderBySpecs.empty() || !OrderByIndex.empty()) ao.SetOrderBy(OrderBySpecs, OrderByIndex);
}

void TQLVSQLCursorCommand::CopyOrderBy(const TQLVSQLCursorCommand& source) {
  if (source.OrderBySpecs.empty()) return;
  OrderBySpecs = source.OrderBySpecs;
  OrderByIndex = source.OrderByIndex;
}

}  // namespace qlv
