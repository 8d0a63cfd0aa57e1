// Variables and calls of stored routines inside expressions.
//
// TQLVExprNodeVariable stands for an entry of the running routine's call
// list (a parameter, VAR variable or RESULT, by position) or, without a
// routine, for a session variable (a name beginning with "@"), created
// null in the session the first time it is read. Its value is the entry
// itself, so an assignment through it changes the variable.
//
// TQLVExprNodeStoredFunction calls a routine: its children are the
// argument expressions, so binding to operators, cursors and rows reaches
// them like any operand. It keeps the routine's name and, between calls,
// the routine it last ran, held, while the catalog's generation stays the
// same; after any change it looks the routine up again: a routine dropped
// meanwhile gives 12472, one replaced runs in its new version.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/QLVExprNode.h"
#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVStoredFunction.h"
#include "engine/values/QLVSQLParams.h"

namespace qlv {

class TQLVBaseSession;
class TQLVExpressions;
class TQLVLexer;
class TQLVSQLParam;
class TQLVSQLParams;
class TQLVStoredFunction;
struct TToken;

// The session and list a routine node reads. Nodes move between
// expressions while a query plan is built, so the node keeps them itself:
// taken from its expression when made or copied and on
// UpdateExpressionParams, from the operator or cursor it is bound to.
class TQLVRoutineExprNode : public TQLVExprNode {
 public:
  explicit TQLVRoutineExprNode(TQLVExpression* parentExpr);
  void AssignAO(TQLVAO* ao) override;
  void AssignCursor(TQLVCursor* cursor) override;
  void UpdateExpressionParams() override;
  void Assign(const TQLVExprNode* source) override;

 protected:
  TQLVBaseSession* LSession = nullptr;
  TQLVSQLParams* LParams = nullptr;
};

class TQLVExprNodeVariable final : public TQLVRoutineExprNode {
 public:
  TQLVExprNodeVariable(TQLVExpression* parentExpr, std::u16string_view name, TQLVStoredFunction* storedFunction,
                       int32_t paramIndex);

  // 12120 without parent, 12123 for a routine variable without list,
  // 12121 for a position outside it.
  TQLVVariant* GetDataValue() override;
  TQLVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  void Assign(const TQLVExprNode* source) override;
  bool IsStoredFunctionVariable() const override { return !FIsSessionVar; }
  const char* ClassName() const override { return "TQLVExprNodeVariable"; }

  // The entry the variable stands for: `code` without parent; for a
  // routine variable nullptr when the list is not set or too short. A
  // session variable never assigned is a null integer, as NULL is.
  TQLVSQLParam* Entry(int32_t code);
  const std::u16string& Name() const { return FName; }
  bool IsSessionVar() const { return FIsSessionVar; }
  int32_t ParamIndex() const { return FParamIndex; }

 private:
  std::u16string FName;
  bool FIsSessionVar = false;
  TQLVStoredFunction* LStoredFunction = nullptr;
  int32_t FParamIndex = -1;
};

class TQLVExprNodeStoredFunction final : public TQLVRoutineExprNode {
 public:
  // The arguments' root nodes become the children, in order.
  TQLVExprNodeStoredFunction(TQLVExpression* parentExpr, std::u16string_view storedFunctionName,
                             std::unique_ptr<TQLVExpressions> params);

  // 12122 without parent, 12472 when the routine is gone, 12119 for more
  // arguments than it has parameters now.
  TQLVVariant* GetDataValue() override;
  // 12473 / 12474 when the routine is gone.
  TQLVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  void Assign(const TQLVExprNode* source) override;
  const char* ClassName() const override { return "TQLVExprNodeStoredFunction"; }

  const std::u16string& StoredFunctionName() const { return FStoredFunctionName; }

 private:
  std::u16string FStoredFunctionName;
  // Evaluated row after row, the node keeps its call list and, for a body
  // that may run again, its statement copies, while the catalog hands out
  // the same routine for the same session; it holds that routine meanwhile.
  TQLVStoredFunctionHold FPrepared;
  TQLVBaseSession* LPreparedSession = nullptr;
  // The catalog's generation when FPrepared was looked up.
  uint64_t FPreparedGeneration = 0;
  std::unique_ptr<TQLVSQLParams> FCallParams;
  std::vector<std::unique_ptr<TQLVSQLCommand>> FCopies;
};

// The argument list after the routine's name in `token`: nullptr without
// arguments. 12091, 12096, 12098 for a cut or malformed list, 12119 for
// more arguments than parameters, 12097 for an omitted untyped parameter.
std::unique_ptr<TQLVExpressions> ParseStoredFunctionCallParams(TQLVBaseSession* session, TQLVLexer& lexer,
                                                               TQLVStoredFunction& storedFunction, TToken& token,
                                                               TQLVStoredFunction* parentFunction);

}  // namespace qlv
