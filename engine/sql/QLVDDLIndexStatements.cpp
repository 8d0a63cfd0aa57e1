/*
 * Parses and runs CREATE INDEX and DROP INDEX. Parsing stores the names and options in the
 * command; execution opens the table exclusively through a small guard, tests for the index if an
 * IF clause was given, and then adds or deletes it. The guard closes the table on each way out,
 * early returns and exceptions included.
 */
#include "engine/sql/QLVDDLIndexStatements.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVTable.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/sql/QLVDDLMessages.h"
#include "engine/sql/QLVDDLSupport.h"
#include "engine/sql/QLVSQLMessages.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

constexpr TTokenMask kReservedWordToken = TokenMask({tktReservedWord});

// Builds the semicolon-separated lists passed to AddIndex: adding a and then b to an empty list
// gives "a;b".
void AppendListItem(std::u16string& list, const std::u16string& name) {
  if (!list.empty()) list += u';';
  list += name;
}

// The statement's table opened for exclusive use; closed when it goes.
struct TExclusiveTable {
  // Exclusive use is requested before opening. If Open throws, the destructor below does not run,
  // but the Table member is still freed.
  explicit TExclusiveTable(std::unique_ptr<TQLVTable> table) : Table(std::move(table)) {
    Table->SetExclusive(true);
    Table->Open();
  }
  // Nothing may escape from here: the destructor can run while another exception is unwinding, and
  // a second one would end the program.
  ~TExclusiveTable() {
    try {
      Table->Close();
    } catch (...) {
      // The statement's own outcome matters more than a failing close.
    }
  }
  bool HasIndex(const std::u16string& name) {
    // The definitions are refreshed first so that the lookup doesn't rely on an outdated list.
    Table->IndexDefs().Update();
    return Table->IndexDefs().IndexOf(WideToAnsi(name)) >= 0;
  }
  std::unique_ptr<TQLVTable> Table;
};

}  // namespace

// ---------------------------------------------------------------- CREATE INDEX

void TQLVDDLCreateIndex::Parse() {
  if (!ReadCurrentToken()) RaiseQLV(30266, msg::SBlankSQLCommand);
  if (IsReservedWord(Token, rwUNIQUE)) {
    Unique = true;
    // The mask only checks that a reserved word follows; which word it is gets tested next, under
    // an error number of its own.
    ExpectNextToken(kReservedWordToken, 30267, msg::SIndexKeywordExpected);
  }
  if (!IsReservedWord(Token, rwINDEX)) RaiseAtToken(30268, msg::SIndexKeywordExpected);
  TToken next;
  // Peeks without consuming, so when no IF follows, the index name is still the next token to read
  // below.
  if (LLex->LookNextToken(next) && IsReservedWord(next, rwIF)) {
    ReadNextToken();
    ExpectNextToken(kReservedWordToken, 11236, msg::SNotKeywordExpected);
    if (!IsReservedWord(Token, rwNOT)) RaiseAtToken(11237, msg::SNotKeywordExpected);
    ExpectNextToken(kReservedWordToken, 11238, msg::SExistsKeywordExpected);
    if (!IsReservedWord(Token, rwEXISTS)) RaiseAtToken(11239, msg::SExistsKeywordExpected);
    IfNotExists = true;
  }
  ExpectNextToken(kNameOrWordTokens, 30269, msg::SIndexNameExpected);
  IndexName = Token.Text;
  ExpectNextToken(kReservedWordToken, 30270, msg::SOnKeywordExpected);
  if (!IsReservedWord(Token, rwON)) RaiseAtToken(30271, msg::SOnKeywordExpected);
  ExpectNextToken(kNameOrWordTokens, 30272, msg::STableNameExpected);
  IntoMemory = false;
  if (IsReservedWord(Token, rwMEMORY)) {
    IntoMemory = true;
    ExpectNextToken(kNameOrWordTokens, 11301, msg::STableNameExpected);
  }
  TableName = Token.Text;
  ExpectNextToken(TokenMask({tktLeftParenthesis}), 30273, msg::SLeftParenExpected);
  // At least one column is required. For (a DESC, b) the inner loop applies DESC to a and stops at
  // the comma, the outer loop reads b, and the right parenthesis ends both.
  do {
    ExpectNextToken(kNameOrWordTokens, 30274, msg::SFieldNameExpected);
    // The reference points into the vector and holds only until the next emplace_back, so it is
    // taken anew for each column.
    TQLVIndexField& field = QLVIndexFields.emplace_back(TQLVIndexField{Token.Text});
    for (;;) {
      ExpectNextToken(0, 30161, {});
      if (Token.TokenType == tktRightParenthesis || Token.TokenType == tktComma) break;
      // A misspelt word must not make another index than the one asked for.
      if (!ApplyKeyOrderWord(Token, field)) RaiseAtToken(50570, msg::SRightParenOrCommaExpected);
    }
  } while (Token.TokenType == tktComma);
  ReadNextToken();
  CheckCommandEnd();
}

void TQLVDDLCreateIndex::ExecSQL(bool, bool, bool&) {
  // One ordered list names all key columns, and the other two repeat those with an option: (a
  // DESC, b NOCASE, c) gives "a;b;c", "a" and "b".
  std::u16string fields, descFields, caseInsFields;
  for (const TQLVIndexField& field : QLVIndexFields) {
    AppendListItem(fields, field.FieldName);
    if (field.desc) AppendListItem(descFields, field.FieldName);
    if (field.nocase) AppendListItem(caseInsFields, field.FieldName);
  }
  TExclusiveTable target(TQLVSQLCommand::CreateTargetTable());
  // The test comes after the exclusive open, so the table must be available even if the index is
  // already there. Test and change happen under the same open.
  if (IfNotExists && target.HasIndex(IndexName)) return;
  target.Table->AddIndex(IndexName, fields, Unique ? ixUnique : 0, descFields, caseInsFields);
}

std::unique_ptr<TQLVSQLCommand> TQLVDDLCreateIndex::CreateCopy() const {
  return std::make_unique<TQLVDDLCreateIndex>(nullptr, FDatabaseParams, LStoredFunction);
}

// Expects a source of this same class, as the cast is unchecked. The column entries are copied by
// value, so the two commands share no vector.
void TQLVDDLCreateIndex::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  const auto& from = static_cast<const TQLVDDLCreateIndex&>(*source);
  Unique = from.Unique;
  IfNotExists = from.IfNotExists;
  IndexName = from.IndexName;
  QLVIndexFields = from.QLVIndexFields;
  IntoMemory = from.IntoMemory;
}

// ---------------------------------------------------------------- DROP INDEX

void TQLVDDLDropIndex::Parse() {
  // Moves past INDEX, the current token on entry.
  if (!ReadNextToken()) RaiseQLV(30278, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  if (IsReservedWord(Token, rwIF)) {
    ExpectNextToken(kReservedWordToken, 11241, msg::SExistsKeywordExpected);
    if (!IsReservedWord(Token, rwEXISTS)) RaiseAtToken(11242, msg::SExistsKeywordExpected);
    IfExists = true;
    if (!ReadNextToken()) RaiseQLV(11243, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  }
  IntoMemory = false;
  if (IsReservedWord(Token, rwMEMORY)) {
    IntoMemory = true;
    ExpectNextToken(kNameOrWordTokens, 11302, msg::STableNameExpected);
  }
  // The table comes before the index: DROP INDEX t.i yields t here and i after the dot.
  TableName = Token.Text;
  if (!ReadNextToken()) RaiseQLV(30279, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  if (Token.TokenType != tktDot) RaiseTokenExpected(30280, ".", Token);
  if (!ReadNextToken()) RaiseQLV(30281, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  IndexName = Token.Text;
  ReadNextToken();
  CheckCommandEnd();
}

void TQLVDDLDropIndex::ExecSQL(bool, bool, bool&) {
  TExclusiveTable target(TQLVSQLCommand::CreateTargetTable());
  // Only IF EXISTS turns a missing index into a quiet success; without it the name goes to
  // DeleteIndex untested.
  if (IfExists && !target.HasIndex(IndexName)) return;
  target.Table->DeleteIndex(IndexName);
}

std::unique_ptr<TQLVSQLCommand> TQLVDDLDropIndex::CreateCopy() const {
  return std::make_unique<TQLVDDLDropIndex>(nullptr, FDatabaseParams, LStoredFunction);
}

// Needs a DROP INDEX command as its source, since the cast isn't checked.
void TQLVDDLDropIndex::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  const auto& from = static_cast<const TQLVDDLDropIndex&>(*source);
  IfExists = from.IfExists;
  IndexName = from.IndexName;
  IntoMemory = from.IntoMemory;
}

}  // namespace qlv
