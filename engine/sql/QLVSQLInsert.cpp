/*
 * Parses and runs INSERT for rows given as values or by a query. Parsing leaves either a list of
 * value expressions, a nested query, or neither. A run acquires the target table through FTable,
 * then fills one row or copies the query's result inside a single statement of the table's
 * session. The query path first tries to read its source live and falls back to a copied result
 * when source and target share their data. What one run learns (resolved fields, source equals
 * target, kind of result) is kept for repeated runs of a prepared statement.
 */
#include "engine/sql/QLVSQLInsert.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/components/QLVRecordCopier.h"
#include "engine/components/QLVTable.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/sql/QLVFieldAssignment.h"
#include "engine/sql/QLVSQLDataChange.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/sql/QLVSQLUnion.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/values/QLVFieldTypes.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVScopeEnd.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Reserved words are accepted as column names inside the parentheses, where no keyword can stand.
constexpr TTokenMask kColumnTokens = kNameTokens | TokenMask({tktReservedWord});

}  // namespace

TQLVSQLInsert::TQLVSQLInsert(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                             TQLVStoredFunction* storedFunction)
    : TQLVSQLCommand(lexer, databaseParams, storedFunction), FieldNames(0, 100, 100) {}

// Members are destroyed only after this body, so the parameter node list is detached while
// FParamNodes still exists.
TQLVSQLInsert::~TQLVSQLInsert() {
  FTable.Drop();
  InternalSelecter.reset();
  SetParamExprNodes(nullptr);
}

void TQLVSQLInsert::Parse() {
  FParamNodes = StartParamNodeList(*this);
  if (!ReadCurrentToken()) RaiseQLV(30204, msg::SBlankSQLCommand);
  if (!ReadNextToken()) RaiseQLV(30205, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  if (!IsReservedWord(Token, rwINTO))
    RaiseQLV(30206, msg::STokenExpected, {"INTO", Token.Text, Token.LineNum, Token.ColumnNum});
  ReadNextToken();
  ParseTableName();
  // For "(a, b)" each turn reads a name and then its separator: the comma after a repeats the
  // loop, the ")" after b ends it. An empty "()" raises 2156, because ")" is not a name.
  if (Token.TokenType == tktLeftParenthesis) {
    do {
      ExpectNextToken(kColumnTokens, 2156, msg::SFieldNameExpected);
      FieldNames.Add(Token.Text);
      ExpectNextToken(TokenMask({tktRightParenthesis, tktComma}), 30212, msg::SRightParenOrCommaExpected);
    } while (Token.TokenType == tktComma);
    if (!ReadNextToken()) RaiseQLV(30213, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  }
  // INSERT INTO t ends here with no values and no query, and InsertValues then posts a row without
  // assigning a field. A column list with nothing after it has already raised 30213.
  if (Token.TokenType == tktNone) return;
  if (IsReservedWord(Token, rwVALUES)) {
    ExpectNextToken(TokenMask({tktLeftParenthesis}), 30214, msg::SLeftParenExpected);
    ParseValues();
    ReadNextToken();
  } else if (IsReservedWord(Token, rwSELECT)) {
    InternalSelecter = Create<TQLVSQLUnion>(LLex, DatabaseParams(), StoredFunction());
  } else {
    // A misspelt VALUES would otherwise add an empty row.
    RaiseQLV(50560, msg::STokenExpected, {"VALUES", Token.Text, Token.LineNum, Token.ColumnNum});
  }
  CheckCommandEnd();
}

void TQLVSQLInsert::ParseValues() {
  // On entry the current token is "(", and on each repeat it is a comma; the read steps past
  // either one to the start of the next expression.
  do {
    if (!ReadNextToken()) RaiseQLV(30203, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
    ParseValueExpression(*this, FieldValues, 30357);
    if (Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma)
      RaiseAtToken(30212, msg::SRightParenOrCommaExpected);
  } while (Token.TokenType == tktComma);
}

// ---- Execution ----

void TQLVSQLInsert::ExecSQL(bool /*isRoot*/, bool /*requestLive*/, bool& /*readOnly*/) {
  RowsAffected = 0;
  // Declared before Acquire, so the table is released on every way out, exceptions included.
  // Whether this is a repeated run is noted before anything executes.
  struct TableScope {
    TQLVKeptTable& table;
    bool prepared;
    ~TableScope() { table.Release(prepared); }
  } scope{FTable, Reopen()};
  TQLVTable& table = FTable.Acquire([this] { return CreateTargetTable(); });
  RunAsOneStatement(SessionOf(table), [&] {
    if (InternalSelecter != nullptr)
      InsertFromQuery(table);
    else
      InsertValues(table);
  });
}

// Without a column list, fewer values than columns are accepted: 2 values fill the first 2 of 3
// columns, while 4 raise 50564. With a list the numbers must be equal, since values are paired
// with names by position.
void TQLVSQLInsert::CheckColumnList(TQLVTable& table, int32_t valueCount) const {
  if (FieldNames.Count() == 0) {
    const auto columns = static_cast<int32_t>(table.Fields().size());
    if (valueCount > columns) RaiseQLV(50564, msg::STooManyValues, {TableName, columns, valueCount});
    return;
  }
  if (FieldNames.Count() != valueCount)
    RaiseQLV(50561, msg::SColumnCountMismatch, {FieldNames.Count(), valueCount});
  for (int32_t i = 0; i < FieldNames.Count(); ++i) {
    const std::u16string name = FieldNames.GetStrings(i);
    if (table.FindField(WideToAnsi(name)) == nullptr)
      RaiseQLV(50562, msg::SCannotFindOuterField, {name, TableName});
  }
}

void TQLVSQLInsert::InsertFromQuery(TQLVTable& table) {
  // A query that only picks rows and columns of one table is read from
  // that table as the copy goes, under the read lock its rows were picked
  // under. Any other query, and one over the very table written (INSERT
  // INTO t SELECT ... FROM t reads t as it was), is copied out first.
  TScopeEnd unlock([this] { InternalSelecter->UnlockTables(); });
  bool live = !FSourceIsTarget;
  TDataSet* result = RunQuery(live);
  // Only a first run needs this test, as its outcome stays in FSourceIsTarget. The locks of the
  // live attempt are given up before the query runs again for a copied result.
  if (live && !Reopen() && SameTable(result, &table)) {
    FSourceIsTarget = true;
    InternalSelecter->UnlockTables();
    live = false;
    result = RunQuery(live);
  }
  if (result == nullptr) RaiseQLV(11350, msg::SInsertFromSelectFailed, {TableName, "the query gave no rows"});
  // A live query picks its rows anew in each run: its parameters are set in
  // the operators' own copies.
  if (live && FParamNodes != nullptr && !Reopen() && InternalSelecter->RootAO() != nullptr)
    InternalSelecter->RootAO()->MoveParamNodes(*FParamNodes);
  CheckColumnList(table, static_cast<int32_t>(result->Fields().size()));
  // The row count is taken from the table's growth: 10 rows before and 14 after give RowsAffected
  // 4. It is set before a non-empty log raises, so it also tells how many rows went in when the
  // copy failed.
  const int32_t before = table.RecordCount();
  std::u16string log;
  CopyDataSetRecords(*result, table, false, tbopCopy, false, FieldNames.Count() > 0 ? &FieldNames : nullptr, log);
  RowsAffected = table.RecordCount() - before;
  if (!log.empty()) RaiseQLV(11350, msg::SInsertFromSelectFailed, {TableName, log});
}

TDataSet* TQLVSQLInsert::RunQuery(bool& live) {
  // Starts as true so that a query which leaves the flag untouched is not taken for live.
  bool readOnly = true;
  InternalSelecter->SetKeepTablesLocked(live);
  if (Reopen() && FQueryLive == live)
    InternalSelecter->ReExecSQL(live, readOnly);
  else
    InternalSelecter->ExecSQL(true, live, readOnly);
  // The request is stored, not the outcome. A query asked for a live result that turns out
  // read-only keeps true here, so the next run asking for live can still use ReExecSQL instead of
  // building the query again.
  FQueryLive = live;
  live = live && !readOnly;
  return InternalSelecter->GetResultDataset();
}

// Two cursors read the same table when they share one TableData object. A null result fails the
// casts and so also counts as the same.
bool TQLVSQLInsert::SameTable(TDataSet* result, TQLVTable* table) {
  auto* dataset = dynamic_cast<TQLVDataSet*>(result);
  auto* from = dataset != nullptr ? dynamic_cast<TQLVLocalCursor*>(dataset->Handle()) : nullptr;
  auto* into = dynamic_cast<TQLVLocalCursor*>(table->Handle());
  // Unknown cursors are taken for the same table: the query is copied.
  return from == nullptr || into == nullptr || from->TableData() == nullptr || from->TableData() == into->TableData();
}

void TQLVSQLInsert::ResolveTargetFields(TQLVTable& table) {
  // Cleared first: if the column check or a lookup throws, the next run resolves the fields again
  // instead of using a partial list.
  FTargetFieldsResolved = false;
  FTargetFields.clear();
  CheckColumnList(table, FieldValues.Count());
  for (int32_t i = 0; i < FieldValues.Count(); ++i)
    FTargetFields.push_back(FieldNames.Count() > 0 ? &table.FieldByName(WideToAnsi(FieldNames.GetStrings(i)))
                                                   : table.Fields()[static_cast<size_t>(i)]);
  FTargetFieldsResolved = true;
}

void TQLVSQLInsert::InsertValues(TQLVTable& table) {
  // The field pointers belong to one opened component, so they are used again only when FTable
  // handed back that same component.
  if (!FTable.Reused() || !FTargetFieldsResolved) ResolveTargetFields(table);
  table.Insert();
  try {
    for (int32_t i = 0; i < FieldValues.Count(); ++i) {
      TField& target = *FTargetFields[static_cast<size_t>(i)];
      const TQLVVariant* value = FieldValues.GetValue(i)->GetValue(true);
      if (value == nullptr) {
        const std::string_view type = AdvancedFieldTypeToSQLName(FieldTypeToAdvancedFieldType(target.DataType()));
        RaiseQLV(30356, msg::SParameterValueUndefined, {target.FieldName(), std::string(type)});
      }
      AssignVariantToField(value, target);
    }
    table.Post();
  } catch (...) {
    // A failed evaluation, assignment or post must not leave the table in insert state, since the
    // component may be kept for another run. RowsAffected then stays 0.
    table.Cancel();
    throw;
  }
  RowsAffected = 1;
}

// ---- Copying ----

void TQLVSQLInsert::UpdateExpressionParams() { UpdateValueParams(*this, FieldValues, InternalSelecter.get()); }

std::unique_ptr<TQLVSQLCommand> TQLVSQLInsert::CreateCopy() const {
  return std::make_unique<TQLVSQLInsert>(nullptr, DatabaseParams(), StoredFunction());
}

void TQLVSQLInsert::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  const auto& insert = static_cast<const TQLVSQLInsert&>(*source);
  FieldNames.Assign(&insert.FieldNames);
  FieldValues.Assign(&insert.FieldValues);
  InternalSelecter.reset();
  if (insert.InternalSelecter != nullptr) {
    // The copy's query gets no lexer, because its content comes from the parsed source query and
    // not from text.
    auto query = std::make_unique<TQLVSQLUnion>(nullptr, DatabaseParams(), StoredFunction());
    query->Assign(insert.InternalSelecter.get());
    InternalSelecter = std::move(query);
  }
  // The next run must open its own component, which also makes InsertValues look up the target
  // fields again.
  FTable.Drop();
}

}  // namespace qlv
