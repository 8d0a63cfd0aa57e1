// What the expression parser needs of the SQL layer: sub-queries, calls of
// stored functions and variables are nodes of that layer, built over its
// statement parser and its compiled routines. The SQL layer registers its
// host once at start-up; without one the parser raises 12549 where such a
// node would be built.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expressions/QLVExprNode.h"

namespace qlv {

class TQLVBaseSession;
class TQLVLexer;
class TQLVStoredFunction;
struct TQLVSQLDatabaseParams;
struct TToken;

class TQLVExprParserHost {
 public:
  virtual ~TQLVExprParserHost() = default;

  // Parses the SELECT (with its UNION parts) at the lexer's current token
  // and answers the sub-query node over it, with `sourceNode` (or nullptr)
  // as its first child. Leaves the lexer on the first token after the
  // statement; statement errors pass on.
  virtual TQLVExprNodePtr ParseSubQuery(TQLVExpression* parentExpr, TQLVLexer& lexer,
                                        const TQLVSQLDatabaseParams& databaseParams, TQLVStoredFunction* storedFunction,
                                        TQLVDataOperator op, bool bNot, TQLVExprNodePtr sourceNode,
                                        TQLVDataOperator comparisonOperator) = 0;
  // A call of the stored function named by `token` (the lexer's current
  // token) with its arguments parsed, the lexer left after the call; nullptr
  // when the session knows no such function (nothing is consumed then).
  virtual TQLVExprNodePtr ParseStoredFunctionCall(TQLVExpression* parentExpr, TQLVBaseSession& session,
                                                  TQLVLexer& lexer, TQLVStoredFunction* parentFunction,
                                                  TToken& token) = 0;
  // Index of the parameter `name` of `storedFunction`, -1 when it has none.
  virtual int32_t GetParamIndex(TQLVStoredFunction& storedFunction, std::u16string_view name) = 0;
  // A variable: parameter `paramIndex` of `storedFunction`, or, without a
  // routine, the session variable `name`.
  virtual TQLVExprNodePtr CreateVariableNode(TQLVExpression* parentExpr, std::u16string_view name,
                                             TQLVStoredFunction* storedFunction, int32_t paramIndex) = 0;
};

// Set once at start-up, before any expression is parsed; nullptr unsets.
void SetExprParserHost(TQLVExprParserHost* host);
TQLVExprParserHost* ExprParserHost();

// A name beginning with "@".
bool IsSessionVariableName(std::u16string_view name);

}  // namespace qlv
