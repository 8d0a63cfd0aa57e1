// The statements that manage and run stored routines:
//
//   CREATE FUNCTION|PROCEDURE definition         TQLVCreateStoredFunction
//   DROP FUNCTION|PROCEDURE name                 TQLVDropStoredFunction
//   ALTER FUNCTION|PROCEDURE name MODIFY 'text'  TQLVAlterStoredFunction
//   ALTER FUNCTION|PROCEDURE name 'word' 'text'
//   ALTER FUNCTION|PROCEDURE name RENAME TO new
//   EXECUTE FUNCTION|PROCEDURE name [ ( argument {, argument} ) ]
//                                                TQLVExecuteStoredFunction
//
// Each starts with the current token on FUNCTION or PROCEDURE and reaches
// the catalog through the session of its database parameters. CREATE
// compiles when parsed and adds the routine when run. EXECUTE checks its
// arguments against the routine when parsed and finds the routine again by
// name when run (12182 when it is gone), holding it for the call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVStoredFunction.h"

namespace qlv {

class TQLVCreateStoredFunction : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  // Frees a routine the catalog did not take; wipes the text.
  ~TQLVCreateStoredFunction() override;

  // 12102 / 12106 without a local session, 12113 inside a routine body,
  // block or IF; the catalog's 12103 and 12112.
  void Parse() override;
  // 12108 / 12109 without a local session; 12175 for a name that exists.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVCreateStoredFunction"; }

  const std::u16string& SQLScript() const { return FSQLScript; }

 private:
  std::unique_ptr<TQLVStoredFunction> LCreateStoredFunction;
  std::u16string FSQLScript;
};

class TQLVDropStoredFunction : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  // 12165 without a name, 12162 for a token that is no name.
  void Parse() override;
  // 12163 / 12164 without a local session; the catalog's 12085.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVDropStoredFunction"; }

  const std::u16string& FunctionName() const { return FFunctionName; }

 private:
  std::u16string FFunctionName;
};

class TQLVAlterStoredFunction : public TQLVSQLCommand {
 public:
  enum class TAlterType : uint8_t { atAdd, atModifyFunction, atRenameFunction };

  using TQLVSQLCommand::TQLVSQLCommand;
  // 12210 / 12211 for the name, 12212 to 12216 for the kind, 12225 to
  // 12228 for the new text. A string in place of MODIFY only marks the
  // form: the new text is the string after it.
  void Parse() override;
  // 12217 without a session, 12229 for an unparsed kind; the catalog's
  // errors.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVAlterStoredFunction"; }

  TAlterType AlterType() const { return FAlterType; }
  const std::u16string& FunctionName() const { return FFunctionName; }
  const std::u16string& NewScript() const { return FNewScript; }
  const std::u16string& NewFunctionName() const { return FNewFunctionName; }

 private:
  std::u16string FFunctionName;
  std::u16string FNewScript;
  std::u16string FNewFunctionName;
  TAlterType FAlterType = TAlterType::atAdd;
  int32_t FErrLine = 0;
  int32_t FErrColumn = 0;
};

class TQLVExecuteStoredFunction : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  ~TQLVExecuteStoredFunction() override;

  // 12178 / 12179 for the name, 12180 for an unknown routine, 12181
  // without a local session; the call parser's argument errors.
  void Parse() override;
  // 12182 when the routine is gone, 12119 for more arguments than it has
  // parameters now; 12118 for a function (EXECUTE has no result).
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVExecuteStoredFunction"; }

  const std::u16string& FunctionName() const { return FFunctionName; }

 private:
  std::u16string FFunctionName;
  std::unique_ptr<TQLVExpressions> FParams;
};

}  // namespace qlv
