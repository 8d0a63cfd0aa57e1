/*
 * Runs a DELETE by way of an internal SELECT over the same tokens. Parse rewrites the command and
 * builds that query; ExecSQL runs it live under a write lock, then removes the rows of its result,
 * all at once or singly. FParamNodes decides the query's lifetime: with a parameter list it is
 * kept for further runs, without one it is dropped after the first.
 */
#include "engine/sql/QLVSQLDelete.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/components/QLVDataSet.h"
#include "engine/sql/QLVSQLDataChange.h"
#include "engine/sql/QLVSQLSelect.h"
#include "platform/os/QLVScopeEnd.h"

namespace qlv {

TQLVSQLDelete::TQLVSQLDelete(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                             TQLVStoredFunction* storedFunction)
    : TQLVSQLCommand(lexer, databaseParams, storedFunction) {}

TQLVSQLDelete::~TQLVSQLDelete() {
  // The query goes first and the command's borrowed pointer is cleared next, both while
  // FParamNodes, which is freed after this body, still exists.
  InternalSelecter.reset();
  SetParamExprNodes(nullptr);
}

void TQLVSQLDelete::Parse() {
  FParamNodes = StartParamNodeList(*this);
  if (!ReadCurrentToken()) RaiseQLV(30224, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  // DELETE FROM t ... reads as select * FROM t ...
  RewriteAsSelect(*LLex, false, 0, 0, 1);
  InternalSelecter = Create<TQLVSQLSelect>(LLex, DatabaseParams(), StoredFunction());
  // The name only serves error messages here; it stays empty unless the query reads exactly one
  // table.
  TableName = InternalSelecter->FromTablesCount() == 1 ? InternalSelecter->FromTables.front()->TableName
                                                        : std::u16string();
  CheckNotGrouped(*InternalSelecter, "DELETE", TableName);
  CheckCommandEnd();
}

void TQLVSQLDelete::ExecSQL(bool /*isRoot*/, bool /*requestLive*/, bool& readOnly) {
  RowsAffected = 0;
  struct Spend {
    TQLVSQLDelete& statement;
    // Runs on every way out, exceptions included. A statement without a parameter list loses its
    // query here, so a later ExecSQL returns at once with RowsAffected 0.
    ~Spend() {
      if (statement.FParamNodes == nullptr) statement.InternalSelecter.reset();
    }
  } spend{*this};
  if (InternalSelecter == nullptr) return;
  InternalSelecter->SetLockTablesInWriteMode(true);
  // Picked and removed under one write lock: no other session changes a
  // picked row in between.
  InternalSelecter->SetKeepTablesLocked(true);
  // Declared after `spend` and therefore destroyed before it: the tables are unlocked while the
  // query still exists.
  TScopeEnd unlock([this] { InternalSelecter->UnlockTables(); });
  // Both branches disregard the caller's wish for a live result, since only rows of the table
  // itself can be deleted.
  if (Reopen())
    InternalSelecter->ReExecSQL(true, readOnly);
  else
    InternalSelecter->ExecSQL(true, true, readOnly);
  TQLVDataSet& dataset = LiveResultDataset(*InternalSelecter, "DELETE", TableName);
  // Only a first run builds a tree; a re-run restarts the one whose nodes were already handed
  // over.
  if (FParamNodes != nullptr && !Reopen()) InternalSelecter->RootAO()->MoveParamNodes(*FParamNodes);
  RunAsOneStatement(SessionOf(dataset), [&] {
    if (dataset.IsBeforeDeleteRecordAssigned() || dataset.IsAfterDeleteRecordAssigned())
      DeleteRecordByRecord(dataset);
    else
      DeleteAllAtOnce(dataset);
  });
}

void TQLVSQLDelete::DeleteAllAtOnce(TQLVDataSet& dataset) {
  // Counted beforehand, because the rows are gone afterwards; if the deletion raises, RowsAffected
  // stays 0.
  const int32_t count = dataset.RecordCount();
  dataset.DeleteVisibleRecords();
  RowsAffected = count;
}

void TQLVSQLDelete::DeleteRecordByRecord(TQLVDataSet& dataset) {
  // The bookmarks are complete before the first Delete. RowsAffected grows with each row, so after
  // an exception it tells how many had gone.
  for (const TBookmark& bookmark : CollectBookmarks(dataset)) {
    dataset.GotoBookmark(bookmark);
    dataset.Delete();
    ++RowsAffected;
  }
}

void TQLVSQLDelete::UpdateExpressionParams() {
  if (InternalSelecter == nullptr) return;
  InternalSelecter->SetParams(Params());
  InternalSelecter->UpdateExpressionParams();
}

std::unique_ptr<TQLVSQLCommand> TQLVSQLDelete::CreateCopy() const {
  return std::make_unique<TQLVSQLDelete>(nullptr, DatabaseParams(), StoredFunction());
}

void TQLVSQLDelete::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  const auto& statement = static_cast<const TQLVSQLDelete&>(*source);
  FullDelete = statement.FullDelete;
  InternalSelecter.reset();
  if (statement.InternalSelecter != nullptr) {
    // No lexer is needed: the query is copied from the parsed one, not parsed again.
    InternalSelecter = std::make_unique<TQLVSQLSelect>(nullptr, DatabaseParams(), StoredFunction());
    InternalSelecter->Assign(statement.InternalSelecter.get());
  }
}

}  // namespace qlv
