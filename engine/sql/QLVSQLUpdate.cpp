/*
 * Turns an UPDATE into a live query plus a list of SET values, then stores the values in the rows
 * that query returns. Parse fills FieldNames and FieldValues as parallel lists, so index i in one
 * belongs to index i in the other, and builds InternalSelecter from the rewritten command. ExecSQL
 * runs that query, lets PrepareValues bind the values to the result's cursor, and takes one of two
 * update paths according to its answer. The table locks last until the rows are changed. A
 * statement without a parameter list is used up by its first run.
 */
#include "engine/sql/QLVSQLUpdate.h"

#include <algorithm>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/components/QLVDataSet.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/sql/QLVFieldAssignment.h"
#include "engine/sql/QLVSQLDataChange.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/sql/QLVSQLSelect.h"
#include "engine/values/QLVVariant.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVScopeEnd.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

bool IsBlobColumn(TQLVAdvancedFieldType type) {
  return type == aftBlob || type == aftGraphic || type == aftMemo || type == aftFormattedMemo || type == aftWideMemo;
}

}  // namespace

TQLVSQLUpdate::TQLVSQLUpdate(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                             TQLVStoredFunction* storedFunction)
    : TQLVSQLCommand(lexer, databaseParams, storedFunction), FieldNames(0, 100, 100) {}

TQLVSQLUpdate::~TQLVSQLUpdate() {
  // The query goes while FParamNodes still exists. Left to the member destructors, FParamNodes
  // would be destroyed first, being declared after InternalSelecter.
  InternalSelecter.reset();
  SetParamExprNodes(nullptr);
}

void TQLVSQLUpdate::Clear() {
  FieldNames.Clear();
  FieldValues.Clear();
}

void TQLVSQLUpdate::Parse() {
  FParamNodes = StartParamNodeList(*this);
  if (!ReadCurrentToken()) RaiseQLV(30216, msg::SBlankSQLCommand);
  ExpectNextToken(kNameTokens | TokenMask({tktReservedWord}), 30217, msg::STableNameExpected);
  const int32_t tableFrom = LLex->GetCurrentTokenNo();
  ParseTableName();
  if (!IsReservedWord(Token, rwSET)) RaiseTokenExpected(30220, "SET", Token);
  const int32_t tableTo = LLex->GetCurrentTokenNo();
  ParseSetList();
  // The table reference stays as written (MEMORY, database and alias
  // included): the query reads the very table the statement names.
  const int32_t rest = std::min(LLex->GetCurrentTokenNo(), LLex->CurrentCommand().NumTokens());
  // Three token positions steer the rewrite. In UPDATE t SET a = 1 WHERE b = 2 the table reference
  // runs from t up to SET, and the rest starts at WHERE. Without a WHERE the rest is capped at the
  // token count, so nothing follows the table. ParseSetList must therefore run first.
  RewriteAsSelect(*LLex, true, tableFrom, tableTo, rest);
  InternalSelecter = Create<TQLVSQLSelect>(LLex, DatabaseParams(), StoredFunction());
  CheckNotGrouped(*InternalSelecter, "UPDATE", TableName);
  CheckCommandEnd();
}

void TQLVSQLUpdate::ParseSetList() {
  // Each round starts with Token on a column name and ends with it on the token after the value.
  // The end of the command or WHERE finishes the list, and a comma moves on to the next name. A
  // comma with nothing after it raises 30223.
  ExpectNextToken(0, 30161, {});
  for (;;) {
    FieldNames.Add(Token.Text);
    ExpectNextToken(0, 30161, {});
    if (Token.Text != u"=") RaiseTokenExpected(30221, "=", Token);
    ExpectNextToken(0, 30161, {});
    ParseValueExpression(*this, FieldValues, 30357);
    if (Token.TokenType == tktNone || IsReservedWord(Token, rwWHERE)) return;
    if (Token.TokenType != tktComma) RaiseTokenExpected(30222, ",", Token);
    if (!ReadNextToken()) RaiseQLV(30223, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  }
}

// ---- Execution ----

void TQLVSQLUpdate::ExecSQL(bool /*isRoot*/, bool /*requestLive*/, bool& readOnly) {
  RowsAffected = 0;
  readOnly = false;
  // Runs on every way out, so a statement without parameters is also spent when its run fails.
  struct Spend {
    TQLVSQLUpdate& update;
    // Without parameters the statement runs once: its parts go now.
    ~Spend() {
      if (update.FParamNodes != nullptr) return;
      update.InternalSelecter.reset();
      update.Clear();
    }
  } spend{*this};
  // Nothing is left to run before Parse or after a spent run; RowsAffected then stays 0.
  if (InternalSelecter == nullptr) return;
  InternalSelecter->SetLockTablesInWriteMode(true);
  // The rows change under the write lock they were picked under: no other
  // session changes or removes one of them in between.
  InternalSelecter->SetKeepTablesLocked(true);
  // Must stay declared after spend. Locals are destroyed in reverse order, so the tables are
  // unlocked through InternalSelecter before spend frees it.
  TScopeEnd unlock([this] { InternalSelecter->UnlockTables(); });
  bool queryReadOnly = false;
  if (Reopen())
    InternalSelecter->ReExecSQL(true, queryReadOnly);
  else
    InternalSelecter->ExecSQL(true, true, queryReadOnly);
  TQLVDataSet& dataset = LiveResultDataset(*InternalSelecter, "UPDATE", TableName);
  if (FParamNodes != nullptr && !Reopen()) InternalSelecter->RootAO()->MoveParamNodes(*FParamNodes);
  RunAsOneStatement(SessionOf(dataset), [&] {
    if (PrepareValues(dataset))
      UpdateAllAtOnce(dataset);
    else
      UpdateRecordByRecord(dataset);
  });
}

// The loop goes on after allAtOnce turns false, because each value needs its cursor on either
// path. SET a = 1, b = c + 1 goes record by record as a whole, although a is constant. An unknown
// column raises here, before a row has changed.
bool TQLVSQLUpdate::PrepareValues(TQLVDataSet& dataset) {
  TQLVCursor* cursor = dataset.Handle();
  const TQLVFieldDefs* defs = cursor != nullptr ? cursor->FieldDefs() : nullptr;
  bool allAtOnce = !dataset.IsBeforeUpdateRecordAssigned() && !dataset.IsAfterUpdateRecordAssigned();
  for (int32_t i = 0; i < FieldValues.Count(); ++i) {
    const std::u16string name = FieldNames.GetStrings(i);
    const TQLVFieldDef* def = defs != nullptr ? defs->GetFieldDefByName(name) : nullptr;
    if (def == nullptr) RaiseQLV(11590, msg::SCannotFindOuterField, {name, TableName});
    TQLVExpression& value = *FieldValues.GetValue(i);
    // Before the sub-queries prepare: an alias in them must hide the
    // updated table's name for t.a to name the row being updated.
    InternalSelecter->HandTableNamesTo(&value);
    // A correlated sub-query reads the outer row from the record being
    // updated, as the other values do: the operator's own position is not
    // that record once the updates go by bookmark.
    value.CorrelatedSubQueriesExists();
    value.AssignCursor(cursor);
    // A BLOB value is written through a stream of the record being edited.
    if (!value.IsConst() || (IsBlobColumn(def->FAdvancedFieldType) && !value.IsNullConst())) allAtOnce = false;
  }
  return allAtOnce;
}

void TQLVSQLUpdate::UpdateAllAtOnce(TQLVDataSet& dataset) {
  // The pointers borrow from values, which must outlive the call below.
  std::vector<std::unique_ptr<TQLVVariant>> values;
  std::vector<TQLVVariant*> pointers;
  for (int32_t i = 0; i < FieldValues.Count(); ++i) {
    values.push_back(std::make_unique<TQLVVariant>());
    values.back()->Assign(FieldValues.GetValue(i)->GetValue(true), true);
    pointers.push_back(values.back().get());
  }
  // Counted before the change: after SET a = 1 WHERE a = 0 no changed row would match the
  // condition any more.
  const int32_t count = dataset.RecordCount();
  dataset.UpdateVisibleRecords(&FieldNames, pointers);
  RowsAffected += count;
}

void TQLVSQLUpdate::UpdateRecordByRecord(TQLVDataSet& dataset) {
  std::vector<TField*> fields;
  std::vector<std::unique_ptr<TQLVVariant>> values;
  for (int32_t i = 0; i < FieldValues.Count(); ++i) {
    fields.push_back(&dataset.FieldByName(WideToAnsi(FieldNames.GetStrings(i))));
    values.push_back(std::make_unique<TQLVVariant>());
  }
  for (const TBookmark& bookmark : CollectBookmarks(dataset)) {
    dataset.GotoBookmark(bookmark);
    // Fetched again for each row and handed to every value, so that column references read the row
    // just reached.
    uint8_t* record = dataset.GetActiveRecordBuffer();
    for (int32_t i = 0; i < FieldValues.Count(); ++i) FieldValues.GetValue(i)->AssignCursorBuffer(record);
    // With a = 1 and b = 2, SET a = b, b = a first collects 2 and 1, then stores them, which swaps
    // the columns. Assigning each value as it is computed would leave 2 in both.
    for (size_t i = 0; i < values.size(); ++i)
      values[i]->Assign(FieldValues.GetValue(static_cast<int32_t>(i))->GetValue(true), true);
    dataset.Edit();
    try {
      for (size_t i = 0; i < fields.size(); ++i) AssignVariantToField(values[i].get(), *fields[i]);
      dataset.Post();
    } catch (...) {
      dataset.Cancel();
      throw;
    }
    // Counted only after Post, so a row that fails is not included.
    ++RowsAffected;
  }
}

// ---- Copying ----

void TQLVSQLUpdate::UpdateExpressionParams() { UpdateValueParams(*this, FieldValues, InternalSelecter.get()); }

std::unique_ptr<TQLVSQLCommand> TQLVSQLUpdate::CreateCopy() const {
  // The copy gets no lexer: its content comes from Assign, not from Parse.
  return std::make_unique<TQLVSQLUpdate>(nullptr, DatabaseParams(), StoredFunction());
}

// The source must be a TQLVSQLUpdate, as the cast does not check. FParamNodes is not copied, so an
// object from CreateCopy is spent after one run.
void TQLVSQLUpdate::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  const auto& update = static_cast<const TQLVSQLUpdate&>(*source);
  FieldNames.Assign(&update.FieldNames);
  FieldValues.Assign(&update.FieldValues);
  InternalSelecter.reset();
  if (update.InternalSelecter != nullptr) {
    InternalSelecter = std::make_unique<TQLVSQLSelect>(nullptr, DatabaseParams(), StoredFunction());
    InternalSelecter->Assign(update.InternalSelecter.get());
  }
}

}  // namespace qlv
