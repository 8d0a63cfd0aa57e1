#include "engine/sql/QLVSQLExprParserHost.h"

#include "engine/base/QLVException.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVExprNodeSubQuery.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/sql/QLVSQLSelect.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Sub-queries parse inside the parse of their enclosing statement, and
// prepare and run inside its run: the nesting is bounded like that of an
// expression, before it exhausts the stack.
thread_local int32_t tSubQueryDepth = 0;

class TSubQueryDepthGuard {
 public:
  explicit TSubQueryDepthGuard(TQLVLexer& lexer) {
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
    TSubQueryDepthGuard depth(lexer);
    std::unique_ptr<TQLVSQLCursorCommand> query =
        TQLVSQLCommand::Create<TQLVSQLSelect>(&lexer, databaseParams, storedFunction, true, true);
    return std::make_unique<TQLVExprNodeSubQuery>(parentExpr, op, std::move(query), bNot, std::move(sourceNode),
                                                  comparisonOperator, databaseParams.CaseInsensitive, false);
  }
  // No stored routine is known until the routines can be stored.
  TQLVExprNodePtr ParseStoredFunctionCall(TQLVExpression*, TQLVBaseSession&, TQLVLexer&, TQLVStoredFunction*,
                                          TToken&) override {
    return nullptr;
  }
  int32_t GetParamIndex(TQLVStoredFunction&, std::u16string_view) override { return -1; }
  TQLVExprNodePtr CreateVariableNode(TQLVExpression*, std::u16string_view name, TQLVStoredFunction*,
                                     int32_t) override {
    RaiseQLV(12551, msg::SOperatorNotAvailable, {"variable " + WideToUtf8(name)});
  }
};

}  // namespace

void InstallSQLExprParserHost() {
  static TQLVSQLExprParserHost host;
  SetExprParserHost(&host);
}

}  // namespace qlv
