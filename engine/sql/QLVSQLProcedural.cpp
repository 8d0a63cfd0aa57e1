/*
 * Parses, copies and runs assignments, BEGIN ... END blocks and IF statements. Nested statements
 * are parsed by a processor that carries the routine and database parameters of the statement
 * around them, and are owned by that statement. Running a block or an IF hands control down to the
 * nested commands, while an assignment evaluates its expression and stores the value in a
 * variable. Expressions have to be bound to the current session, parameter list and routine before
 * they are evaluated. Copying rebuilds the whole tree, so a copy shares no nested command or
 * expression with its source.
 */
#include "engine/sql/QLVSQLProcedural.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVExprNodeStoredFunction.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVStoredFunction.h"
#include "engine/sql/QLVStoredFunctionMessages.h"
#include "engine/sql/QLVStoredFunctionParser.h"
#include "engine/values/QLVSQLParams.h"

namespace qlv {

namespace {

// The processor nested statements are parsed with has the routine,
// session and database parameters of the statement holding them.
class TNestedProcessor : public TQLVBaseSQLProcessor {
 public:
  explicit TNestedProcessor(const TQLVSQLCommand& command)
      : TQLVBaseSQLProcessor(command.StoredFunction(), command.DatabaseParams().Session) {
    FDefaultDatabaseParams = command.DatabaseParams();
    FCaseInsensitive = command.DatabaseParams().CaseInsensitive;
  }
};

std::unique_ptr<TQLVExpression> NewExpression(TQLVSQLCommand& command) {
  return std::make_unique<TQLVExpression>(command.DatabaseParams().Session, command.Params(), nullptr, &command,
                                          command.StoredFunction());
}

// The routine, list and session are set before UpdateExpressionParams, so that the update works
// with the new ones. A null expression is skipped, which lets statements that were not parsed yet
// be updated too.
void BindExpression(TQLVExpression* expression, const TQLVSQLCommand& command) {
  if (expression == nullptr) return;
  expression->SetStoredFunction(command.StoredFunction());
  expression->SetParams(command.Params());
  expression->SetSession(command.DatabaseParams().Session);
  expression->UpdateExpressionParams();
}

std::unique_ptr<TQLVExpression> CopyExpression(const TQLVExpression* source, TQLVSQLCommand& command) {
  if (source == nullptr) return nullptr;
  auto copy = NewExpression(command);
  copy->Assign(*source, true);
  // Set again after Assign, so the copy ends up with the session and list of `command` whatever
  // Assign carried over from the source.
  copy->SetSession(command.DatabaseParams().Session);
  copy->SetParams(command.Params());
  return copy;
}

// A null source gives null, which is how an IF without ELSE is copied. A command that yields no
// copy raises 12186 rather than leaving a gap in the tree.
std::unique_ptr<TQLVSQLCommand> CopyCommand(const TQLVSQLCommand* source, const TQLVSQLCommand& owner) {
  if (source == nullptr) return nullptr;
  std::unique_ptr<TQLVSQLCommand> copy = source->MakeCopy(owner.DatabaseParams().Session, owner.Params());
  if (copy == nullptr) RaiseQLV(12186, msg::SCannotCopyCommand, {source->ClassName(), ""});
  return copy;
}

}  // namespace

// ---- TQLVSQLAssign ----

TQLVSQLAssign::~TQLVSQLAssign() = default;

void TQLVSQLAssign::Parse() {
  if (!ReadCurrentToken()) RaiseQLV(12056, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  if (Token.TokenType != tktString && !IsReservedWord(Token, rwRESULT))
    RaiseQLV(12057, msg::SVariableNameExpected, {Token.Text, Token.LineNum, Token.ColumnNum});
  const std::u16string name = Token.Text;
  FExpression = NewExpression(*this);
  // A session variable is tied to no routine and has index -1. Any other name, RESULT included,
  // must be found among the routine's parameters; outside a routine the index stays -1 and 12055
  // is raised.
  if (IsSessionVariableName(name)) {
    FVariable = std::make_unique<TQLVExprNodeVariable>(FExpression.get(), name, nullptr, -1);
  } else {
    const int32_t index = LStoredFunction ? LStoredFunction->GetParamIndex(name) : -1;
    if (index < 0) RaiseQLV(12055, msg::SVariableNotDefined, {name});
    FVariable = std::make_unique<TQLVExprNodeVariable>(FExpression.get(), name, LStoredFunction, index);
  }
  if (!ReadNextToken()) RaiseQLV(12058, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  if (Token.TokenType != tktAssign)
    RaiseQLV(12059, msg::STokenExpectedFound, {":=", Token.Text, Token.LineNum, Token.ColumnNum});
  if (!ReadNextToken()) RaiseQLV(12060, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  FExpression->ParseForValueExpression(*LLex);
  // The expression parser has moved the lexer on, so Token is brought back in step with it.
  ReadCurrentToken();
  // The list holds plain pointers to nodes inside FExpression, so it has to be collected again
  // whenever that expression is replaced.
  FParamNodes.clear();
  FExpression->ExtractAllParameterNodes(FParamNodes);
  LParamExprNodes = &FParamNodes;
}

void TQLVSQLAssign::ExecSQL(bool, bool, bool&) {
  // Binding is skipped while session, list and routine are the same objects as in the last run,
  // which saves work for an assignment run many times. A change in one of the three binds both the
  // expression and the variable again.
  if (!FBound || LBoundSession != DatabaseParams().Session || LBoundParams != Params() ||
      LBoundFunction != StoredFunction()) {
    BindExpression(FExpression.get(), *this);
    FVariable->UpdateExpressionParams();
    FBound = true;
    LBoundSession = DatabaseParams().Session;
    LBoundParams = Params();
    LBoundFunction = StoredFunction();
  }
  TQLVSQLParam* target = FVariable->Entry(12120);
  if (target == nullptr) FVariable->GetDataValue();  // raises the variable's own error
  // The right side is evaluated before the store, so x := x + 1 with x at 4 reads 4 and then
  // writes 5.
  target->Assign(FExpression->GetValue(true), true);
}

void TQLVSQLAssign::UpdateExpressionParams() {
  BindExpression(FExpression.get(), *this);
  FBound = false;  // the variable is bound at the next run
}

std::unique_ptr<TQLVSQLCommand> TQLVSQLAssign::CreateCopy() const {
  return std::make_unique<TQLVSQLAssign>(nullptr, DatabaseParams(), StoredFunction());
}

void TQLVSQLAssign::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  const auto& s = static_cast<const TQLVSQLAssign&>(*source);
  // The variable node was built on the old expression, so it goes before that expression is
  // replaced.
  FVariable.reset();
  FExpression = CopyExpression(s.FExpression.get(), *this);
  if (s.FVariable != nullptr) {
    // The node is created on the copied expression and then takes its content from the source's
    // node.
    FVariable = std::make_unique<TQLVExprNodeVariable>(FExpression.get(), u"", nullptr, 0);
    FVariable->Assign(s.FVariable.get());
  }
  FParamNodes.clear();
  if (FExpression) FExpression->ExtractAllParameterNodes(FParamNodes);
  LParamExprNodes = &FParamNodes;
  // The copy has a new expression and variable, so its first run must bind them even if the
  // remembered pointers still match.
  FBound = false;
}

// ---- TQLVRSQLBeginEndCommandsBlock ----

TQLVRSQLBeginEndCommandsBlock::~TQLVRSQLBeginEndCommandsBlock() = default;

// Nesting is tracked by depth alone. BEGIN a := 1; BEGIN b := 2; END; END takes the depth through
// 1, 2, 1 and 0 and appends two commands to one list. The caller makes sure that the first token
// is BEGIN; otherwise the loop would take a single statement and stop at depth 0.
void ParseCommandsBlock(TQLVBaseSQLProcessor& processor, TQLVLexer& lexer, TToken& token,
                        std::vector<std::unique_ptr<TQLVSQLCommand>>& commands) {
  TQLVBodyParseScope scope(token);
  int32_t depth = 0;
  do {
    if (IsReservedWord(token, rwBEGIN)) {
      ++depth;
    } else if (IsReservedWord(token, rwEND)) {
      --depth;
    } else {
      std::unique_ptr<TQLVSQLCommand> command = processor.ParseSQLCommand(lexer, token);
      if (command == nullptr) RaiseQLV(12239, msg::SCannotParseCommand, {token.Text, token.LineNum, token.ColumnNum});
      commands.push_back(std::move(command));
    }
    // A block spans several of the lexer's commands, so running out of tokens inside it means
    // going on with the next command. At depth 0 the lexer stays where it is, and the statement
    // after the block is left to the caller.
    if (!lexer.GetNextToken(token) && depth > 0) {
      // Reported at the last token the script has.
      const TSQLCommand& command = lexer.CurrentCommand();
      // Taken before GetNextCommand, which changes the lexer's current command.
      if (command.NumTokens() > 0) token = command.Tokens[static_cast<size_t>(command.NumTokens() - 1)];
      if (!lexer.GetNextCommand()) RaiseQLV(12245, msg::SUnexpectedEndOfCommand, {token.LineNum, token.ColumnNum});
      lexer.GetCurrentToken(token);
    }
  } while (depth > 0);
}

void TQLVRSQLBeginEndCommandsBlock::Parse() {
  ReadCurrentToken();
  if (!IsReservedWord(Token, rwBEGIN))
    RaiseQLV(12240, msg::STokenExpectedFound, {"BEGIN", Token.Text, Token.LineNum, Token.ColumnNum});
  TNestedProcessor processor(*this);
  ParseCommandsBlock(processor, *LLex, Token, FCommands);
  ReadCurrentToken();
}

// The block has no expressions of its own, so a new parameter list only has to reach the nested
// commands.
void TQLVRSQLBeginEndCommandsBlock::UpdateParams(const TQLVSQLParams* sqlParams) {
  for (const auto& command : FCommands)
    if (command) command->UpdateParams(sqlParams);
}

// All statements share one readOnly flag, so its final value is the one left by the last statement
// that set it.
void TQLVRSQLBeginEndCommandsBlock::ExecSQL(bool isRoot, bool requestLive, bool& readOnly) {
  for (const auto& command : FCommands) {
    if (command == nullptr) RaiseQLV(12241, msg::SNilPointer);
    command->ExecSQL(isRoot, requestLive, readOnly);
  }
}

void TQLVRSQLBeginEndCommandsBlock::UpdateExpressionParams() {
  for (const auto& command : FCommands)
    if (command) command->UpdateExpressionParams();
}

std::unique_ptr<TQLVSQLCommand> TQLVRSQLBeginEndCommandsBlock::CreateCopy() const {
  return std::make_unique<TQLVRSQLBeginEndCommandsBlock>(nullptr, DatabaseParams(), StoredFunction());
}

void TQLVRSQLBeginEndCommandsBlock::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  // Earlier commands are dropped first, so assigning twice does not append the statements twice.
  // Order is kept, as it is the order of execution.
  FCommands.clear();
  for (const auto& command : static_cast<const TQLVRSQLBeginEndCommandsBlock&>(*source).FCommands)
    FCommands.push_back(CopyCommand(command.get(), *this));
}

// ---- TQLVSQLIfThenElse ----

TQLVSQLIfThenElse::~TQLVSQLIfThenElse() = default;

void TQLVSQLIfThenElse::Parse() {
  if (!ReadCurrentToken()) RaiseQLV(12231, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  if (!IsReservedWord(Token, rwIF))
    RaiseQLV(12232, msg::STokenExpectedFound, {"IF", Token.Text, Token.LineNum, Token.ColumnNum});
  if (!ReadNextToken()) RaiseQLV(12233, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  FIfCondition = NewExpression(*this);
  FIfCondition->ParseForBooleanExpression(*LLex);
  FParamNodes.clear();
  FIfCondition->ExtractAllParameterNodes(FParamNodes);
  LParamExprNodes = &FParamNodes;
  ReadCurrentToken();
  if (!IsReservedWord(Token, rwTHEN))
    RaiseQLV(12234, msg::STokenExpectedFound, {"THEN", Token.Text, Token.LineNum, Token.ColumnNum});
  if (!ReadNextToken()) RaiseQLV(12242, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  TQLVBodyParseScope scope(Token);
  TNestedProcessor processor(*this);
  // A nested IF reads its own ELSE during this call. In IF a THEN IF b THEN s1 ELSE s2, the inner
  // IF has taken s2 before the outer one looks for ELSE.
  FThenCommand = processor.ParseSQLCommand(*LLex, Token);
  ReadCurrentToken();
  // Without ELSE the current token belongs to whatever follows, and it is left unread for the
  // caller.
  if (!IsReservedWord(Token, rwELSE)) return;
  if (!ReadNextToken()) RaiseQLV(12235, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  FElseCommand = processor.ParseSQLCommand(*LLex, Token);
  ReadCurrentToken();
}

void TQLVSQLIfThenElse::ExecSQL(bool isRoot, bool requestLive, bool& readOnly) {
  if (FIfCondition == nullptr) RaiseQLV(12243, msg::SNilPointer);
  // The condition is bound on each run, with no check for an unchanged session as in
  // TQLVSQLAssign.
  BindExpression(FIfCondition.get(), *this);
  if (FIfCondition->GetResult()) {
    // A missing THEN command is reported only when the condition holds. A false condition without
    // ELSE does nothing and leaves readOnly as it was.
    if (FThenCommand == nullptr) RaiseQLV(12244, msg::SNilPointer);
    FThenCommand->ExecSQL(isRoot, requestLive, readOnly);
  } else if (FElseCommand != nullptr) {
    FElseCommand->ExecSQL(isRoot, requestLive, readOnly);
  }
}

void TQLVSQLIfThenElse::UpdateExpressionParams() {
  // Both branches are updated whichever one will run, because the condition is not evaluated until
  // execution.
  BindExpression(FIfCondition.get(), *this);
  if (FThenCommand) FThenCommand->UpdateExpressionParams();
  if (FElseCommand) FElseCommand->UpdateExpressionParams();
}

std::unique_ptr<TQLVSQLCommand> TQLVSQLIfThenElse::CreateCopy() const {
  return std::make_unique<TQLVSQLIfThenElse>(nullptr, DatabaseParams(), StoredFunction());
}

void TQLVSQLIfThenElse::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  const auto& s = static_cast<const TQLVSQLIfThenElse&>(*source);
  FIfCondition = CopyExpression(s.FIfCondition.get(), *this);
  FThenCommand = CopyCommand(s.FThenCommand.get(), *this);
  FElseCommand = CopyCommand(s.FElseCommand.get(), *this);
  // The old pointers led into the replaced condition, so the nodes are collected from the new one.
  FParamNodes.clear();
  if (FIfCondition) FIfCondition->ExtractAllParameterNodes(FParamNodes);
  LParamExprNodes = &FParamNodes;
}

}  // namespace qlv
