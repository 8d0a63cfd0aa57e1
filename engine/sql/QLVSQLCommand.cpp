/*
 * Gives SQL statements their shared parsing steps and the settings they run with. The parsers work
 * on one member, Token: a step starts on the current token, moves the lexer on and leaves the
 * first token it did not use for the next step. The default database parameters fill in names the
 * text left out, and SetupTableDataset hands the outcome to a table component. Copies are made
 * without parsing, by carrying over the names already found.
 */
#include "engine/sql/QLVSQLCommand.h"

#include <typeinfo>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVDataSet.h"
#include "engine/components/QLVTable.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVFields.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Each token kind has its own bit, so a kind with value 3 is tested against bit value 8.
bool InMask(TTokenMask mask, TTokenType kind) { return (mask & (1u << kind)) != 0; }

bool IsName(const TToken& token) { return InMask(kNameTokens, token.TokenType); }

}  // namespace

TQLVSQLCommand::TQLVSQLCommand(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                               TQLVStoredFunction* storedFunction)
    : LLex(lexer), LStoredFunction(storedFunction), FDatabaseParams(databaseParams) {}

TQLVSQLCommand::~TQLVSQLCommand() {
  WipeAnsiString(FDatabaseParams.DatabaseName, false);
  WipeAnsiString(FDatabaseParams.SessionName, false);
}

void TQLVSQLCommand::ReExecSQL(bool requestLive, bool& readOnly) {
  // The destructor clears the flag even when ExecSQL throws, so a failed rerun does not make the
  // next plain ExecSQL look like a rerun.
  struct ReopenScope {
    bool& flag;
    explicit ReopenScope(bool& f) : flag(f) { flag = true; }
    ~ReopenScope() { flag = false; }
  } scope(FReopen);
  ExecSQL(true, requestLive, readOnly);
}

void TQLVSQLCommand::UpdateParams(const TQLVSQLParams* sqlParams) {
  if (LParamExprNodes == nullptr || sqlParams == nullptr) return;
  // Walks the nodes, not the parameters: a node whose name has no match in sqlParams keeps the
  // value it had, and one parameter may feed several nodes.
  for (TQLVExprNode* node : *LParamExprNodes) {
    auto* constNode = ExactNodeCast<TQLVExprNodeConst>(node);
    if (constNode == nullptr) continue;
    const int32_t index = sqlParams->FindByNameCRC(node->ParamCRC());
    if (index >= 0) constNode->SetDataValue(*sqlParams->GetValue(index), true);
  }
}

std::unique_ptr<TQLVTable> TQLVSQLCommand::CreateTargetTable() {
  auto table = std::make_unique<TQLVTable>();
  SetupTableDataset(table.get());
  return table;
}

void TQLVSQLCommand::Assign(const TQLVSQLCommand* source) {
  if (source == nullptr) RaiseQLV(12184, msg::SNilPointer);
  // The classes must match exactly, not just be related, because an override may cast the source
  // straight to its own type after this check.
  if (typeid(*source) != typeid(*this))
    RaiseQLV(12185, msg::SInvalidAssignSourceClass, {ClassName(), source->ClassName()});
  IntoMemory = source->IntoMemory;
  IntoDatabase = source->IntoDatabase;
  IntoTable = source->IntoTable;
  DatabaseName = source->DatabaseName;
  TableName = source->TableName;
}

std::unique_ptr<TQLVSQLCommand> TQLVSQLCommand::MakeCopy(TQLVBaseSession* session,
                                                         TQLVSQLParams* localParams) const {
  std::unique_ptr<TQLVSQLCommand> copy = CreateCopy();
  if (copy == nullptr) return nullptr;
  // Parameters and database settings go in before Assign and UpdateExpressionParams, whose
  // overrides may read them. Only the pointer is kept, so localParams has to outlive the copy.
  copy->LParams = localParams;
  if (session != nullptr)
    session->SetDatabaseParams(copy->FDatabaseParams);
  else
    copy->FDatabaseParams = FDatabaseParams;
  copy->Assign(this);
  copy->UpdateExpressionParams();
  return copy;
}

bool TQLVSQLCommand::ReadCurrentToken() { return LLex != nullptr && LLex->GetCurrentToken(Token); }

bool TQLVSQLCommand::ReadNextToken() {
  if (LLex == nullptr) {
    // Without a lexer the kind is reset, so a caller that looks at Token instead of the result
    // also sees the end.
    Token.TokenType = tktNone;
    return false;
  }
  return LLex->GetNextToken(Token);
}

bool TQLVSQLCommand::ExpectNextToken(TTokenMask mask, int32_t nativeErrorCode, std::string_view errorMsg) {
  if (!ReadNextToken()) {
    if (nativeErrorCode == -1) return false;
    RaiseQLV(30161, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  }
  // The token has been consumed even when its kind is wrong, so a caller passing -1 finds the
  // unexpected token in Token.
  if (mask == 0 || InMask(mask, Token.TokenType)) return true;
  if (nativeErrorCode == -1) return false;
  RaiseQLV(nativeErrorCode, errorMsg, {Token.Text, Token.LineNum, Token.ColumnNum});
}

void RaiseTokenExpected(int32_t code, const char* expected, const TToken& found) {
  if (found.TokenType == tktNone) RaiseQLV(30161, msg::SUnexpectedEndOfCommand, {found.LineNum, found.ColumnNum});
  RaiseQLV(code, msg::STokenExpected, {expected, found.Text, found.LineNum, found.ColumnNum});
}

// Quoted tokens get their quotes back, inner ones doubled, so the text
// parses as the same query.
void AppendTokenText(std::u16string& text, const TToken& token) {
  auto quoted = [&](char16_t open, char16_t close, std::u16string_view body) {
    text += open;
    for (char16_t c : body) {
      // Doubling the closing mark keeps it from ending the string early: the body it's is written
      // as 'it''s'.
      if (c == close) text += c;
      text += c;
    }
    text += close;
  };
  switch (token.TokenType) {
    case tktQuotedString:
      quoted(u'\'', u'\'', token.Text);
      break;
    case tktBracketedString:
      text += u'[';
      text += token.Text;
      text += u']';
      break;
    case tktBackQuotedString:
      quoted(u'`', u'`', token.Text);
      break;
    case tktParameter:
      // The name is quoted after the colon, so p becomes :'p' and a name with spaces still reads
      // as one token.
      text += u':';
      quoted(u'\'', u'\'', token.Text);
      break;
    default:
      text += token.Text;
  }
}

void TQLVSQLCommand::RaiseAtToken(int32_t code, std::string_view message) const {
  if (Token.TokenType == tktNone) RaiseQLV(30161, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  RaiseQLV(code, message, {Token.Text, Token.LineNum, Token.ColumnNum});
}

void TQLVSQLCommand::CheckCommandEnd() {
  // A successful read is the failure here: a current token means the parser stopped before the end
  // of the text.
  if (ReadCurrentToken()) RaiseQLV(50510, msg::SUnexpectedToken, {Token.Text, Token.LineNum, Token.ColumnNum});
}

bool TQLVSQLCommand::GetInMemory() const { return FDatabaseParams.ParamsSet && FDatabaseParams.InMemory; }

std::string TQLVSQLCommand::GetDatabaseName() const {
  // The statement's own name wins over the default. When the defaults were not set, the own name
  // is returned even if it is empty.
  if (!FDatabaseParams.ParamsSet || !DatabaseName.empty()) return DatabaseName;
  return FDatabaseParams.DatabaseName;
}

std::string TQLVSQLCommand::GetSessionName() const {
  return FDatabaseParams.ParamsSet ? FDatabaseParams.SessionName : std::string();
}

// Traced on sales.orders o: sales is first taken as the table, the dot moves it to DatabaseName
// and orders becomes the table, then o becomes the alias.
void TQLVSQLCommand::ParseTableName() {
  if (!IsName(Token) && Token.TokenType != tktReservedWord) RaiseAtToken(30230, msg::STableNameExpected);
  bool memoryNamed = false;
  if (Token.TokenType == tktReservedWord && Token.ReservedWord == rwMEMORY) {
    memoryNamed = true;
    IntoMemory = true;
    ExpectNextToken(kNameTokens, 30231, msg::STableNameExpected);
  }
  TableName = Token.Text;
  bool databaseNamed = false;
  // At the end of the command Token becomes tktNone, so the alias tests below fail by themselves
  // and the step ends normally.
  if (ReadNextToken() && Token.TokenType == tktDot) {
    // database.table: a dot must be followed by the table's name.
    ExpectNextToken(kNameTokens | TokenMask({tktReservedWord}), 30230, msg::STableNameExpected);
    DatabaseName = WideToAnsi(TableName);
    TableName = Token.Text;
    databaseNamed = true;
    ReadNextToken();
  }
  if (Token.TokenType == tktReservedWord && Token.ReservedWord == rwAS) {
    ExpectNextToken(kNameTokens, 12430, msg::SFieldPseudonymExpected);
    TableAlias = Token.Text;
    ReadNextToken();
  } else if (IsName(Token)) {
    TableAlias = Token.Text;
    ReadNextToken();
  }
  if (!memoryNamed && GetInMemory()) IntoMemory = true;
  // The default database is used only when the table has the same kind of storage as the defaults.
  // If those are not in memory, MEMORY t leaves DatabaseName as it was, since the default name
  // belongs to the other storage.
  if (GetInMemory() == IntoMemory && !databaseNamed) DatabaseName = GetDatabaseName();
}

void TQLVSQLCommand::ParseNameList(std::unique_ptr<TQLVWideStringList>& list) {
  if (!IsName(Token)) RaiseAtToken(10408, msg::SFieldNameExpected);
  for (;;) {
    // The caller's pointer stays null until there is a name to hold, and a list passed in already
    // filled is added to.
    if (list == nullptr) list = std::make_unique<TQLVWideStringList>(0, 100, 100);
    list->Add(Token.Text);
    if (!ReadNextToken() || Token.TokenType != tktComma) return;
    ExpectNextToken(kNameTokens, 10406, msg::SUnexpectedToken);
  }
}

void TQLVSQLCommand::ParseFieldList(TQLVFields& fields) {
  for (;;) {
    // The expression parser moves the lexer past the item, so the first token is copied for an
    // error that points to where the item began.
    const TToken first = Token;
    if (first.TokenType == tktNone) RaiseAtToken(10409, msg::SFieldNameExpected);
    TQLVExpression expression(FDatabaseParams.Session, LParams, nullptr, this, LStoredFunction);
    expression.SetDatabaseParams(GetInMemory(), GetDatabaseName(), GetSessionName());
    expression.SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
    expression.ParseForValueExpression(*LLex);
    // The expression read from the lexer directly and left Token behind; without this the comma
    // test would look at the item's first token.
    ReadCurrentToken();
    // An item is parsed as a full expression and then has to turn out to be a single field, so a +
    // 1 is refused.
    if (!expression.IsField())
      RaiseQLV(10409, msg::SFieldNameExpected, {first.Text, first.LineNum, first.ColumnNum});
    TQLVSelectListItem item;
    expression.GetFieldInfo(item.TableName, item.FieldName);
    fields.Append(item);
    if (Token.TokenType != tktComma) return;
    ExpectNextToken(kNameTokens | TokenMask({tktReservedWord}), 10410, msg::SUnexpectedToken);
  }
}

void TQLVSQLCommand::SetupTableDataset(TDataSet* dataset) const {
  auto* table = dynamic_cast<TQLVDataSet*>(dataset);
  if (table == nullptr) return;
  table->SetInMemory(GetInMemory() || IntoMemory);
  // The statement's own name comes first. With IntoMemory set and no own name, the component's
  // database name is left untouched, so the default is not applied to it.
  if (!DatabaseName.empty())
    table->SetDatabaseName(DatabaseName);
  else if (!IntoMemory)
    table->SetDatabaseName(GetDatabaseName());
  // Only a table component takes a table name; other datasets of this family still get their
  // storage and session.
  if (auto* component = dynamic_cast<TQLVTable*>(table)) component->SetTableName(TableName);
  table->SetSessionName(GetSessionName());
}

}  // namespace qlv
