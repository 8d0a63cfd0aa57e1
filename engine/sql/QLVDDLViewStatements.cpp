/*
 * Turns the text of the view statements into a name, a query and a few flags, and passes these to
 * the session that does the work. Parse fills the fields in a single pass over the tokens; the
 * query is not analysed here but put together again as text, with the clauses that belong to the
 * view taken out. ExecSQL needs a session in the database parameters and only decides whether to
 * call it at all. Assign copies the parsed fields, including a separate copy of the column list,
 * so a copied command can run without parsing.
 */
#include "engine/sql/QLVDDLViewStatements.h"

#include <memory>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/schema/QLVViewDef.h"
#include "engine/sql/QLVDDLMessages.h"
#include "engine/sql/QLVSQLMessages.h"

namespace qlv {

// ---------------------------------------------------------------- CREATE VIEW

TQLVDDLCreateView::TQLVDDLCreateView(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                                     TQLVStoredFunction* storedFunction)
    : TQLVDDLTableManipulation(lexer, databaseParams, storedFunction) {}

// Defined here because the header only declares TQLVWideStringList, and the unique_ptr needs the
// complete type to delete it.
TQLVDDLCreateView::~TQLVDDLCreateView() = default;

void TQLVDDLCreateView::AdvanceRequired(int32_t code) {
  if (!ReadNextToken()) RaiseQLV(code, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
}

void TQLVDDLCreateView::Parse() {
  if (!ReadNextToken()) RaiseQLV(12585, msg::SBlankSQLCommand, {});
  FIfNotExists = false;
  if (IsReservedWord(Token, rwIF)) {
    ReadNextToken();
    if (!IsReservedWord(Token, rwNOT)) RaiseTokenExpected(12586, "NOT EXISTS", Token);
    ReadNextToken();
    if (!IsReservedWord(Token, rwEXISTS)) RaiseTokenExpected(12587, "EXISTS", Token);
    ReadNextToken();
    FIfNotExists = true;
  }
  if (!IsNameToken(Token)) RaiseAtToken(12599, msg::SViewNameExpected);
  TableName = Token.Text;
  // A view name alone is not a statement: the query must follow, so the end of the text is an
  // error from here up to SELECT.
  AdvanceRequired(12600);
  if (Token.TokenType == tktLeftParenthesis) ParseColumnNames();
  if (!IsReservedWord(Token, rwAS)) RaiseTokenExpected(12593, "AS", Token);
  AdvanceRequired(12594);
  if (!IsReservedWord(Token, rwSELECT)) RaiseTokenExpected(12595, "SELECT", Token);
  // Starts with SELECT as the current token and takes the view's trailing clauses as well, so only
  // the end of the statement is left to check.
  ParseSelectText();
  CheckStatementEnd();
}

void TQLVDDLCreateView::ParseColumnNames() {
  // A list left by an earlier Parse is emptied and used again, so its names do not mix with the
  // new ones.
  if (FColumnNames == nullptr)
    FColumnNames = std::make_unique<TQLVWideStringList>(0, 10, 100);
  else
    FColumnNames->Clear();
  AdvanceRequired(12588);
  while (Token.TokenType != tktRightParenthesis) {
    if (Token.TokenType == tktComma) AdvanceRequired(12589);
    FColumnNames->Add(Token.Text);
    AdvanceRequired(12590);
    if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis)
      RaiseAtToken(12591, msg::SRightParenOrCommaExpected);
  }
  AdvanceRequired(12592);
  // An empty list "()" becomes nullptr, so the session sees no difference between it and no list
  // at all.
  if (FColumnNames->Count() == 0) FColumnNames.reset();
}

void TQLVDDLCreateView::ParseSelectText() {
  // SELECT goes in without a leading blank; each later token is appended with one in front, so
  // line breaks and runs of blanks in the source become single blanks.
  FSelectStatement = Token.Text;
  auto append = [&](const TToken& token) {
    FSelectStatement += u' ';
    AppendTokenText(FSelectStatement, token);
  };
  while (ReadNextToken()) {
    if (IsReservedWord(Token, rwCOMMENT)) {
      // The first COMMENT keyword ends the query text. What follows the comment is left to
      // CheckStatementEnd in Parse.
      ParseTableComment();
      return;
    }
    if (!IsReservedWord(Token, rwWITH)) {
      append(Token);
      continue;
    }
    // WITH may belong to the query itself, so it is held back until the next words decide. A copy
    // is needed because reading on overwrites Token. For WITH CHECK OPTION nothing is appended and
    // the flag is set; for WITH x both tokens go into the query; for WITH CHECK x all three do.
    const TToken with = Token;
    AdvanceRequired(12596);
    if (!IsReservedWord(Token, rwCHECK)) {
      append(with);
      append(Token);
      continue;
    }
    const TToken check = Token;
    AdvanceRequired(12597);
    if (IsReservedWord(Token, rwOPTION)) {
      FWithCheckOption = true;
      continue;
    }
    append(with);
    append(check);
    append(Token);
  }
}

void TQLVDDLCreateView::ExecSQL(bool, bool, bool&) {
  TQLVBaseSession* session = FDatabaseParams.Session;
  if (session == nullptr) RaiseQLV(12598, msg::SNilPointer, {});
  // The test is TableExists, not FindView: whatever the session reports as a table under this name
  // makes the statement do nothing. Without the clause the name goes to CreateView unchecked.
  if (FIfNotExists && session->TableExists(TableName)) return;
  session->CreateView(TableName, FSelectStatement, FColumnNames.get(), FWithCheckOption, FComment);
}

std::unique_ptr<TQLVSQLCommand> TQLVDDLCreateView::CreateCopy() const {
  return std::make_unique<TQLVDDLCreateView>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQLVDDLCreateView::Assign(const TQLVSQLCommand* source) {
  TQLVDDLTableManipulation::Assign(source);
  const auto& from = static_cast<const TQLVDDLCreateView&>(*source);
  FIfNotExists = from.FIfNotExists;
  FWithCheckOption = from.FWithCheckOption;
  // The list is owned through a unique_ptr, so it is copied by content; a source without one must
  // also clear the list this command may hold.
  if (from.FColumnNames != nullptr) {
    FColumnNames = std::make_unique<TQLVWideStringList>(0, 10, 100);
    FColumnNames->Assign(from.FColumnNames.get());
  } else {
    FColumnNames.reset();
  }
  FSelectStatement = from.FSelectStatement;
}

// ---------------------------------------------------------------- DROP VIEW

void TQLVDDLDropView::Parse() {
  if (!ReadNextToken()) RaiseQLV(12601, msg::SBlankSQLCommand, {});
  FCascade = false;
  FIfExists = false;
  if (IsReservedWord(Token, rwIF)) {
    ReadNextToken();
    if (!IsReservedWord(Token, rwEXISTS)) RaiseTokenExpected(12602, "EXISTS", Token);
    ReadNextToken();
    FIfExists = true;
  }
  if (!IsNameToken(Token)) RaiseAtToken(12604, msg::SViewNameExpected);
  TableName = Token.Text;
  ReadNextToken();
  if (IsReservedWord(Token, rwCASCADE)) {
    FCascade = true;
    ReadNextToken();
  } else if (IsReservedWord(Token, rwRESTRICT)) {
    ReadNextToken();
  }
  CheckStatementEnd();
}

void TQLVDDLDropView::ExecSQL(bool, bool, bool&) {
  TQLVBaseSession* session = FDatabaseParams.Session;
  if (session == nullptr) RaiseQLV(12605, msg::SNilPointer, {});
  // Only the presence of the view matters: the temporary unique_ptr frees the definition that was
  // found at the end of the condition, before DropView runs.
  if (FIfExists && std::unique_ptr<TQLVViewDef>(session->FindView(TableName)) == nullptr) return;
  session->DropView(TableName, FCascade);
}

std::unique_ptr<TQLVSQLCommand> TQLVDDLDropView::CreateCopy() const {
  return std::make_unique<TQLVDDLDropView>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQLVDDLDropView::Assign(const TQLVSQLCommand* source) {
  TQLVDDLTableManipulation::Assign(source);
  const auto& from = static_cast<const TQLVDDLDropView&>(*source);
  FCascade = from.FCascade;
  FIfExists = from.FIfExists;
}

}  // namespace qlv
