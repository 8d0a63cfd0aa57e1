// The procedural statements, mainly for the bodies of stored routines:
//
//   name := value expression     (TQLVSQLAssign; name a routine variable,
//                                 RESULT, or a session variable "@...")
//   BEGIN { statement ; } END    (TQLVRSQLBeginEndCommandsBlock; a block
//                                 nested directly in a block adds its
//                                 statements to the outer list)
//   IF condition THEN statement [ ELSE statement ]   (TQLVSQLIfThenElse;
//                                 an ELSE belongs to the nearest IF)
//
// Inside a routine each call runs copies (MakeCopy), whose Assign copies
// the whole nested structure, bound to the call's session and list. A
// CREATE FUNCTION inside a block or IF raises 12113.
#pragma once

#include <memory>
#include <vector>

#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVExprNodeStoredFunction.h"
#include "engine/sql/QLVSQLCommand.h"

namespace qlv {

class TQLVBaseSQLProcessor;

class TQLVSQLAssign : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  ~TQLVSQLAssign() override;

  // 12056 / 12058 / 12060 at the end of the command, 12057 for a name
  // that is no plain name or RESULT, 12055 for a name that is no variable,
  // 12059 without ":=".
  void Parse() override;
  // The variable takes the value and its type (a declared size cuts text).
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVSQLAssign"; }

  TQLVExprNodeVariable* Variable() const { return FVariable.get(); }

 private:
  std::unique_ptr<TQLVExprNodeVariable> FVariable;
  std::unique_ptr<TQLVExpression> FExpression;
  std::vector<TQLVExprNode*> FParamNodes;
  // What the expression was last bound to: a copy a routine call runs
  // again has the same session, list and routine every time.
  bool FBound = false;
  const void* LBoundSession = nullptr;
  const void* LBoundParams = nullptr;
  const void* LBoundFunction = nullptr;
};

class TQLVRSQLBeginEndCommandsBlock : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  ~TQLVRSQLBeginEndCommandsBlock() override;

  // 12240 without BEGIN, 12239 for a statement that does not parse, 12245
  // when the script ends before the block's END.
  void Parse() override;
  void UpdateParams(const TQLVSQLParams* sqlParams) override;
  // The statements in order; the first failure ends the block.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVRSQLBeginEndCommandsBlock"; }

  const std::vector<std::unique_ptr<TQLVSQLCommand>>& Commands() const { return FCommands; }

 private:
  std::vector<std::unique_ptr<TQLVSQLCommand>> FCommands;
};

class TQLVSQLIfThenElse : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  ~TQLVSQLIfThenElse() override;

  // 12231 / 12233 / 12242 / 12235 at the end of the command, 12232 without
  // IF, 12234 without THEN.
  void Parse() override;
  // A null condition counts as False.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVSQLIfThenElse"; }

  TQLVSQLCommand* ThenCommand() const { return FThenCommand.get(); }
  TQLVSQLCommand* ElseCommand() const { return FElseCommand.get(); }

 private:
  std::unique_ptr<TQLVExpression> FIfCondition;
  std::unique_ptr<TQLVSQLCommand> FThenCommand;
  std::unique_ptr<TQLVSQLCommand> FElseCommand;
  std::vector<TQLVExprNode*> FParamNodes;
};

// The statements of a block from its BEGIN (the current token) through its
// END, nested blocks flattened, appended to `commands`; the token after END
// is current afterwards.
void ParseCommandsBlock(TQLVBaseSQLProcessor& processor, TQLVLexer& lexer, TToken& token,
                        std::vector<std::unique_ptr<TQLVSQLCommand>>& commands);

}  // namespace qlv
