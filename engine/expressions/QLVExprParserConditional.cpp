// The conditional functions: EXISTS, ISNULL, NULLIF, COALESCE (IFNULL) and
// CASE.
#include <utility>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/expressions/QLVExprNodeCase.h"
#include "engine/expressions/QLVExprNodeCoalesceFunction.h"
#include "engine/expressions/QLVExprNodeIsNullFunction.h"
#include "engine/expressions/QLVExprNodeNullIfFunction.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/expressions/QLVExprParserMessages.h"

namespace qlv {

// Tries the conditional functions one after another on the current token and answers the first
// node built. The four parsers defined below test their keyword before they move, so a nullptr
// from them leaves the token where it was for the next try. Once the keyword matches they either
// return a node with the token just past the closing ")" or END, or raise.
TQLVExprNodePtr TQLVExprParser::ParseConditionalGroup() {
  TQLVExprNodePtr node;
  if ((node = ParseExistsSubQuery(false))) return node;
  if ((node = ParseIsNullFunction())) return node;
  if ((node = ParseNullIf())) return node;
  if ((node = ParseCoalesce())) return node;
  return ParseCase();
}

TQLVExprNodePtr TQLVExprParser::ParseIsNullFunction() {
  if (!IsWord(rwISNULL)) return nullptr;
  NextToken();
  if (!IsLeftParen()) RaiseAtToken(11597, msg::SLeftParenExpected);
  NextToken();
  TQLVExprNodePtr node1 = ParseArgument();
  if (node1 == nullptr) RaiseArgumentExpected(11598, OperatorDisplayName(doISNULLFUNCTION));
  // Stays nullptr in the one-argument form; the node is built either way.
  TQLVExprNodePtr node2;
  if (IsComma()) {
    NextToken();
    node2 = ParseArgument();
  }
  if (!IsRightParen()) RaiseAtPosition(11599, msg::SMissingRightParen);
  NextToken();
  return std::make_unique<TQLVExprNodeIsNullFunction>(FContext.ParentExpr, doISNULLFUNCTION, std::move(node1),
                                                      std::move(node2));
}

TQLVExprNodePtr TQLVExprParser::ParseNullIf() {
  if (!IsWord(rwNULLIF)) return nullptr;
  const std::string_view name = OperatorDisplayName(doNULLIFFUNCTION);
  NextToken();
  if (!IsLeftParen()) RaiseAtToken(12467, msg::SLeftParenExpected);
  NextToken();
  TQLVExprNodePtr node1 = ParseArgument();
  if (node1 == nullptr) RaiseArgumentExpected(12468, name);
  // A missing comma and a missing second argument share code 12469: in both cases the second
  // argument is what is lacking.
  if (!IsComma()) RaiseArgumentExpected(12469, name);
  NextToken();
  TQLVExprNodePtr node2 = ParseArgument();
  if (node2 == nullptr) RaiseArgumentExpected(12469, name);
  if (!IsRightParen()) RaiseAtPosition(12470, msg::SMissingRightParen);
  NextToken();
  return std::make_unique<TQLVExprNodeNullIfFunction>(FContext.ParentExpr, doNULLIFFUNCTION, std::move(node1),
                                                      std::move(node2));
}

// IFNULL takes the same path as COALESCE, so it accepts any number of arguments and its errors
// name COALESCE.
TQLVExprNodePtr TQLVExprParser::ParseCoalesce() {
  if (!IsWord(rwCOALESCE) && !IsWord(rwIFNULL)) return nullptr;
  NextToken();
  if (!IsLeftParen()) RaiseAtToken(12403, msg::SLeftParenExpected);
  NextToken();
  // Raised before the try block, so 12403 and 12407 reach the caller as they are, while errors
  // from the argument list come out as 12406.
  if (AtEnd()) RaiseArgumentExpected(12407, "COALESCE");
  std::vector<TQLVExprNodePtr> list;
  try {
    while (!IsRightParen()) {
      list.push_back(ParseArgument());
      if (IsRightParen()) break;
      // Commas separate, and doubled ones are skipped; anything else after
      // an argument is out of place: read as a separator it would swallow
      // an argument, read as the next argument it would hide a typing error.
      if (!IsComma()) RaiseAtToken(12547, msg::SUnexpectedToken);
      NextToken();
      if (AtEnd()) RaiseArgumentExpected(12404, "COALESCE");
      if (IsComma()) {
        NextToken();
        if (AtEnd()) RaiseArgumentExpected(12405, "COALESCE");
      }
    }
    NextToken();
    // Reached with an empty list only for "()", since every pass of the loop adds an entry.
    if (list.empty()) RaiseAtPosition(12410, msg::SCoalesceParamsMissed);
  } catch (const EQLVException& e) {
    // The inner code is replaced by 12406 and only its message survives, inside the new one. The
    // position is that of the token current when the error was caught.
    RaiseQLV(12406, msg::SCoalesceError, {Token().LineNum, Token().ColumnNum, e.Message()});
  }
  return std::make_unique<TQLVExprNodeCoalesceFunction>(FContext.ParentExpr, std::move(list));
}

// The node gets one flat list: the operand (simple form only), then a WHEN and THEN pair per
// branch, then the ELSE value if present. CASE x WHEN 1 THEN 'a' ELSE 'b' END gives x, 1, 'a', 'b'
// with simpleForm true and numWhen 1. The order must hold, as only simpleForm and numWhen tell the
// entries apart.
TQLVExprNodePtr TQLVExprParser::ParseCase() {
  if (!IsWord(rwCASE)) return nullptr;
  NextToken();
  if (AtEnd()) RaiseArgumentExpected(12408, "CASE");
  const bool simpleForm = !IsWord(rwWHEN);
  std::vector<TQLVExprNodePtr> list;
  int32_t numWhen = 0;
  try {
    const auto read = [&](int32_t nilCode) {
      TQLVExprNodePtr node = ParseExpression(true, true);
      // A required expression raises by itself when missing; nullptr comes back only at a ")",
      // which gets the caller's code.
      if (node == nullptr) RaiseQLV(nilCode, msg::SNilPointer);
      list.push_back(std::move(node));
    };
    if (simpleForm) {
      // Not required, so that a missing operand can be sorted out here: ")" raises 12413, END goes
      // on to the empty-list check, and any other token raises 12527.
      TQLVExprNodePtr operand = ParseExpression(true, false);
      if (operand != nullptr) {
        list.push_back(std::move(operand));
      } else if (IsRightParen()) {
        RaiseQLV(12413, msg::SNilPointer);
      } else if (!IsWord(rwEND)) {
        RaiseExpected(12527);
      }
    }
    while (!IsWord(rwEND)) {
      if (IsWord(rwWHEN)) {
        NextToken();
        if (AtEnd()) RaiseArgumentExpected(12415, "CASE");
        read(12416);
        if (!IsWord(rwTHEN)) RaiseTokenExpected(12418, "THEN");
        NextToken();
        if (AtEnd()) RaiseArgumentExpected(12419, "CASE");
        read(12420);
        ++numWhen;
      } else if (IsWord(rwELSE)) {
        NextToken();
        if (AtEnd()) RaiseArgumentExpected(12415, "CASE");
        read(12416);
        // Demanding END right here keeps ELSE last and single, so its value is always the final
        // entry of the list.
        if (!IsWord(rwEND)) RaiseTokenExpected(12417, "END");
      } else {
        RaiseTokenExpected(12414, "WHEN");
      }
    }
    NextToken();
    if (list.empty()) RaiseAtPosition(12411, msg::SCaseParamsMissed);
  } catch (const EQLVException& e) { RaiseQLV(12409, msg::SCaseError, {Token().LineNum, Token().ColumnNum, e.Message()}); }
  return std::make_unique<TQLVExprNodeCase>(FContext.ParentExpr, simpleForm, numWhen, std::move(list));
}

}  // namespace qlv
