/*
 * Implements the SQL commands that create, drop, alter and execute stored routines. Parse reads
 * names, texts and arguments from the lexer into fields, and ExecSQL later hands them to the
 * session, which does the catalog work. CREATE also keeps a compiled routine between the two
 * steps, and EXECUTE looks its routine up in both. A command is duplicated with CreateCopy, which
 * makes an empty one, followed by Assign, which fills in the parsed fields.
 */
#include "engine/sql/QLVStoredFunctionStatements.h"

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVStoredFunction.h"
#include "engine/sql/QLVStoredFunctionMessages.h"
#include "engine/sql/QLVStoredFunctionParser.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/values/QLVSQLParams.h"

namespace qlv {

namespace {


// The statement's local session: `noSession` without one, `notLocal` for
// another kind.
TQLVBaseSession& LocalSession(const TQLVSQLCommand& command, int32_t noSession, int32_t notLocal) {
  TQLVBaseSession* session = command.DatabaseParams().Session;
  if (session == nullptr) RaiseQLV(noSession, msg::SNoActiveSession);
  // The cast only tests the kind of session; callers work through the base class.
  if (dynamic_cast<TQLVLocalSession*>(session) == nullptr) RaiseQLV(notLocal, msg::SNoActiveSession);
  return *session;
}

[[noreturn]] void RaiseInvalidTokenType(int32_t code, const TToken& token) {
  RaiseQLV(code, msg::SInvalidTokenTypeAt, {TokenTypeNames[token.TokenType], token.Text, token.LineNum, token.ColumnNum});
}

[[noreturn]] void RaiseAt(int32_t code, std::string_view message, const TToken& token) {
  RaiseQLV(code, message, {token.Text, token.LineNum, token.ColumnNum});
}

}  // namespace

// ---- CREATE ----

TQLVCreateStoredFunction::~TQLVCreateStoredFunction() {
  LCreateStoredFunction.reset();
  WipeWideString(FSQLScript, false);
}

void TQLVCreateStoredFunction::Parse() {
  // Each call of a routine would hand its copy of the statement to the
  // catalog, and a block's captured text would begin with BEGIN.
  if (InsideRoutineBodyOrBlock()) RaiseQLV(12113, msg::SCreateFunctionInBody);
  // The caller passes its own pair of codes, so an error number tells whether parsing or running
  // lacked the session.
  TQLVBaseSession& session = LocalSession(*this, 12102, 12106);
  ReadCurrentToken();
  TQLVStoredFunction* routine = nullptr;
  session.ParseStoredFunction(*LLex, Token, routine, FSQLScript);
  // The session returns the routine through a raw pointer, and this command owns it from here
  // until the catalog takes it.
  LCreateStoredFunction.reset(routine);
  // The definition spans several lexer commands, so Token is read again to match where the lexer
  // now stands.
  ReadCurrentToken();
}

void TQLVCreateStoredFunction::ExecSQL(bool, bool, bool&) {
  TQLVBaseSession& session = LocalSession(*this, 12108, 12109);
  // Null in two cases: a previous run gave the routine to the catalog, or this command was filled
  // by Assign, which copies only the text.
  if (LCreateStoredFunction == nullptr) {
    // Run again, or a copy: the text compiles afresh.
    session.CreateStoredFunction(FSQLScript);
    return;
  }
  // Ownership is given up only after this call returns. If it throws, for example for a name that
  // exists, the command still holds the routine and frees it in its destructor.
  session.CreateStoredFunction(LCreateStoredFunction.get(), FSQLScript);
  // The catalog owns it now.
  (void)LCreateStoredFunction.release();
}

// Only the database parameters and the enclosing routine are passed on; the definition text
// follows through Assign.
std::unique_ptr<TQLVSQLCommand> TQLVCreateStoredFunction::CreateCopy() const {
  return std::make_unique<TQLVCreateStoredFunction>(nullptr, DatabaseParams(), StoredFunction());
}

void TQLVCreateStoredFunction::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  // The cast is unchecked, so source must be a command of this same class. The compiled routine
  // has a single owner and is not copied; the copy compiles from the text when run.
  FSQLScript = static_cast<const TQLVCreateStoredFunction&>(*source).FSQLScript;
}

// ---- DROP ----

void TQLVDropStoredFunction::Parse() {
  ReadCurrentToken();
  if (!ReadNextToken()) RaiseQLV(12165, msg::SFunctionNameExpected, {Token.LineNum, Token.ColumnNum});
  if (!IsNameToken(Token)) RaiseInvalidTokenType(12162, Token);
  FFunctionName = Token.Text;
  // Steps past the name. A false result is no error, since the statement may end here.
  ReadNextToken();
}

void TQLVDropStoredFunction::ExecSQL(bool, bool, bool&) {
  // Parsing does not check that the routine exists; that is left to the session at run time.
  LocalSession(*this, 12163, 12164).DropStoredFunction(FFunctionName);
}

std::unique_ptr<TQLVSQLCommand> TQLVDropStoredFunction::CreateCopy() const {
  return std::make_unique<TQLVDropStoredFunction>(nullptr, DatabaseParams(), StoredFunction());
}

void TQLVDropStoredFunction::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  FFunctionName = static_cast<const TQLVDropStoredFunction&>(*source).FFunctionName;
}

// ---- ALTER ----

void TQLVAlterStoredFunction::Parse() {
  ReadCurrentToken();
  if (!ReadNextToken()) RaiseQLV(12210, msg::SFunctionNameExpected, {Token.LineNum, Token.ColumnNum});
  if (!IsNameToken(Token)) RaiseInvalidTokenType(12211, Token);
  FFunctionName = Token.Text;
  if (!ReadNextToken()) RaiseQLV(12212, msg::SAlterTypeExpectedAt, {Token.LineNum, Token.ColumnNum});
  // Quoted strings are tested before reserved words because this form has no keyword after the
  // name.
  if (IsQuotedStringToken(Token)) {
    // A string in place of MODIFY only marks the form: the new text is the
    // string after it.
    FAlterType = TAlterType::atModifyFunction;
    if (!ReadNextToken()) RaiseAt(12225, msg::SNewFunctionScriptExpected, Token);
    if (!IsQuotedStringToken(Token)) RaiseAt(12226, msg::SNewFunctionScriptExpected, Token);
    FNewScript = Token.Text;
  } else {
    // Two different errors: a token that is no reserved word raises 12215, and a reserved word
    // other than MODIFY or RENAME raises 12214.
    if (Token.TokenType != tktReservedWord) RaiseAt(12215, msg::SAlterTypeExpected, Token);
    if (IsReservedWord(Token, rwMODIFY)) {
      FAlterType = TAlterType::atModifyFunction;
      if (!ReadNextToken()) RaiseAt(12227, msg::SNewFunctionScriptExpected, Token);
      if (!IsQuotedStringToken(Token)) RaiseAt(12228, msg::SNewFunctionScriptExpected, Token);
      FNewScript = Token.Text;
    } else if (IsReservedWord(Token, rwRENAME)) {
      FAlterType = TAlterType::atRenameFunction;
      // Each condition reads first and tests second, so a missing token and a wrong one raise the
      // same code.
      if (!ReadNextToken() || !IsReservedWord(Token, rwTO)) RaiseAt(12213, msg::SAlterTypeExpected, Token);
      if (!ReadNextToken() || !IsNameToken(Token)) RaiseAt(12216, msg::SNewFunctionNameExpected, Token);
      FNewFunctionName = Token.Text;
    } else {
      RaiseAt(12214, msg::SAlterTypeExpected, Token);
    }
  }
  // Position of the last token of the clause, the new text or the new name, kept for the error in
  // ExecSQL because Token moves on.
  FErrLine = Token.LineNum;
  FErrColumn = Token.ColumnNum;
  ReadNextToken();
}

// Accepts any kind of session, unlike CREATE and DROP, which insist on a local one.
void TQLVAlterStoredFunction::ExecSQL(bool, bool, bool&) {
  TQLVBaseSession* session = DatabaseParams().Session;
  if (session == nullptr) RaiseQLV(12217, msg::SNilPointer);
  switch (FAlterType) {
    case TAlterType::atModifyFunction:
      session->AlterStoredFunction(FFunctionName, FNewScript);
      break;
    case TAlterType::atRenameFunction:
      session->AlterStoredFunctionRename(FFunctionName, FNewFunctionName);
      break;
    default:
      // Reached while FAlterType still has its initial atAdd, which Parse never sets: the command
      // was run without a successful parse.
      RaiseQLV(12229, msg::SAlterTypeNotParsed, {FErrLine, FErrColumn});
  }
}

std::unique_ptr<TQLVSQLCommand> TQLVAlterStoredFunction::CreateCopy() const {
  return std::make_unique<TQLVAlterStoredFunction>(nullptr, DatabaseParams(), StoredFunction());
}

void TQLVAlterStoredFunction::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  const auto& s = static_cast<const TQLVAlterStoredFunction&>(*source);
  // Parse results only, including the error position, so a copy reports the same place as its
  // source.
  FFunctionName = s.FFunctionName;
  FNewScript = s.FNewScript;
  FNewFunctionName = s.FNewFunctionName;
  FAlterType = s.FAlterType;
  FErrLine = s.FErrLine;
  FErrColumn = s.FErrColumn;
}

// ---- EXECUTE ----

TQLVExecuteStoredFunction::~TQLVExecuteStoredFunction() = default;

void TQLVExecuteStoredFunction::Parse() {
  ReadCurrentToken();
  if (!ReadNextToken()) RaiseQLV(12178, msg::SFunctionNameExpected, {Token.LineNum, Token.ColumnNum});
  if (!IsNameToken(Token)) RaiseInvalidTokenType(12179, Token);
  FFunctionName = Token.Text;
  TQLVBaseSession* session = DatabaseParams().Session;
  // The cast also yields null for a null session, so this one test covers both a missing session
  // and one of another kind.
  if (dynamic_cast<TQLVLocalSession*>(session) == nullptr) RaiseAt(12181, msg::SNoDefaultSession, Token);
  // Parsing the arguments moves Token, so the name's token is copied for an error that should
  // point at the name.
  const TToken nameToken = Token;
  TQLVExpressions* params = nullptr;
  // The hold lasts only for this parse. The command keeps the name, not the routine, and ExecSQL
  // looks it up again.
  TQLVStoredFunctionHold routine(session->ParseStoredFunctionParams(*LLex, LStoredFunction, Token, params));
  // Taken over before the check below, so the arguments are freed if that raises.
  FParams.reset(params);
  if (!routine) RaiseAt(12180, msg::SCallNotParsed, nameToken);
}

void TQLVExecuteStoredFunction::ExecSQL(bool, bool, bool&) {
  TQLVBaseSession* session = DatabaseParams().Session;
  TQLVStoredFunctionHold routine(session ? session->GetStoredFunctionByName(FFunctionName) : nullptr);
  if (!routine) RaiseQLV(12182, msg::SNilPointer);
  // This parameter set belongs to the one call, so argument values are written here and the parsed
  // arguments stay reusable for the next run.
  std::unique_ptr<TQLVSQLParams> callParams = routine->GetParams();
  const int32_t passed = FParams ? FParams->Count() : 0;
  // The arguments were matched when parsed, but the routine found now may have fewer parameters. A
  // routine without a parameter set counts as having 0.
  if (passed > routine->ParamCount() || passed > (callParams ? callParams->Count() : 0))
    RaiseQLV(12119, msg::SInvalidParamCountPassed, {FFunctionName, passed, routine->ParamCount()});
  // Fewer arguments than parameters is allowed: with 1 passed to a routine of 3, only index 0 is
  // assigned and the other two keep what GetParams supplied.
  for (int32_t i = 0; i < passed; ++i) {
    TQLVExpression* argument = FParams->GetValue(i);
    // An argument may refer to the caller's own parameters, so session and parameters are bound
    // before its value is taken.
    argument->SetSession(session);
    argument->SetParams(LParams);
    argument->UpdateExpressionParams();
    callParams->GetValue(i)->Assign(argument->GetValue(true), true, true);
  }
  routine->Execute(session, callParams.get(), nullptr);
}

// Binds the arguments to the routine this statement stands in, besides the session and parameters
// that ExecSQL sets again before each evaluation. Does nothing for a call without arguments.
void TQLVExecuteStoredFunction::UpdateExpressionParams() {
  if (FParams == nullptr) return;
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    TQLVExpression* argument = FParams->GetValue(i);
    argument->SetStoredFunction(LStoredFunction);
    argument->SetSession(DatabaseParams().Session);
    argument->SetParams(LParams);
    argument->UpdateExpressionParams();
  }
}

std::unique_ptr<TQLVSQLCommand> TQLVExecuteStoredFunction::CreateCopy() const {
  return std::make_unique<TQLVExecuteStoredFunction>(nullptr, DatabaseParams(), StoredFunction());
}

void TQLVExecuteStoredFunction::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  const auto& s = static_cast<const TQLVExecuteStoredFunction&>(*source);
  FFunctionName = s.FFunctionName;
  // Old arguments go first, so a source without any leaves this null. Otherwise the copy gets its
  // own expression list, because ExecSQL and UpdateExpressionParams change the bindings of its
  // members.
  FParams.reset();
  if (s.FParams != nullptr) {
    FParams = std::make_unique<TQLVExpressions>();
    FParams->Assign(s.FParams.get());
  }
}

}  // namespace qlv
