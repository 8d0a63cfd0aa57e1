/*
 * Builds the expression nodes that need SQL statements or stored routines, on request of the
 * expression parser. A sub-query is parsed into a SELECT from the same lexer, and its own
 * expressions can come back here for the next level, which is why a per-thread counter limits the
 * depth. The host object itself has no fields, so one instance serves the whole process.
 */
#include "engine/sql/QLVSQLExprParserHost.h"

#include "engine/base/QLVException.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVExprNodeStoredFunction.h"
#include "engine/sql/QLVExprNodeSubQuery.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/sql/QLVSQLSelect.h"
#include "engine/sql/QLVStoredFunction.h"

namespace qlv {

namespace {

// Sub-queries parse inside the parse of their enclosing statement, and
// prepare and run inside its run: the nesting is bounded like that of an
// expression, before it exhausts the stack.
thread_local int32_t tSubQueryDepth = 0;

// Counts one nesting level for as long as it lives. Copying is ruled out because a copy would
// decrement the counter a second time.
class TSubQueryDepthGuard {
 public:
  explicit TSubQueryDepthGuard(TQLVLexer& lexer) {
    // Checked before the increment: with 256 levels open the next one raises and the counter stays
    // at 256. The destructor does not run for a constructor that throws, so the count remains
    // balanced.
    if (tSubQueryDepth >= kMaxSubQueryDepth) {
      TToken token;
      lexer.GetCurrentToken(token);
      RaiseQLV(12548, msg::SExpressionTooDeep, {token.LineNum, token.ColumnNum});
    }
    ++tSubQueryDepth;
  }
  ~TSubQueryDepthGuard() { --tSubQueryDepth; }
  TSubQueryDepthGuard(const TSubQueryDepthGuard&) = delete;
  TSubQueryDepthGuard& operator=(const TSubQueryDepthGuard&) = delete;
};

class TQLVSQLExprParserHost final : public TQLVExprParserHost {
 public:
  TQLVExprNodePtr ParseSubQuery(TQLVExpression* parentExpr, TQLVLexer& lexer,
                                const TQLVSQLDatabaseParams& databaseParams, TQLVStoredFunction* storedFunction,
                                TQLVDataOperator op, bool bNot, TQLVExprNodePtr sourceNode,
                                TQLVDataOperator comparisonOperator) override {
    // Must be a named local: it has to outlive the Create call below, during which nested
    // sub-queries are parsed.
    TSubQueryDepthGuard depth(lexer);
    std::unique_ptr<TQLVSQLCursorCommand> query =
        TQLVSQLCommand::Create<TQLVSQLSelect>(&lexer, databaseParams, storedFunction, true, true);
    return std::make_unique<TQLVExprNodeSubQuery>(parentExpr, op, std::move(query), bNot, std::move(sourceNode),
                                                  comparisonOperator, databaseParams.CaseInsensitive, false);
  }
  // The call node keeps the name the routine declares and finds the
  // routine again at each evaluation.
  TQLVExprNodePtr ParseStoredFunctionCall(TQLVExpression* parentExpr, TQLVBaseSession& session, TQLVLexer& lexer,
                                          TQLVStoredFunction* parentFunction, TToken& token) override {
    TQLVExpressions* params = nullptr;
    TQLVStoredFunctionHold routine(session.ParseStoredFunctionParams(lexer, parentFunction, token, params));
    // Takes ownership of the argument list before the routine is checked, so the list is freed on
    // the null return too.
    std::unique_ptr<TQLVExpressions> arguments(params);
    if (!routine) return nullptr;
    return std::make_unique<TQLVExprNodeStoredFunction>(parentExpr, routine->FunctionName(), std::move(arguments));
  }
  int32_t GetParamIndex(TQLVStoredFunction& storedFunction, std::u16string_view name) override {
    return storedFunction.GetParamIndex(name);
  }
  TQLVExprNodePtr CreateVariableNode(TQLVExpression* parentExpr, std::u16string_view name,
                                     TQLVStoredFunction* storedFunction, int32_t paramIndex) override {
    return std::make_unique<TQLVExprNodeVariable>(parentExpr, name, storedFunction, paramIndex);
  }
};

}  // namespace

void InstallSQLExprParserHost() {
  // Created on the first call and kept until the process ends, so the pointer the parser holds
  // stays valid; further calls install the same object.
  static TQLVSQLExprParserHost host;
  SetExprParserHost(&host);
}

}  // namespace qlv
