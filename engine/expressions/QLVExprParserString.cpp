// The string group: quoted texts, text parameters and the string functions.
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/expressions/QLVExprNodeDateFunction.h"
#include "engine/expressions/QLVExprNodeStringFunction.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/expressions/QLVExprParserMessages.h"

namespace qlv {

// Literals and parameters are tried before the functions; each alternative sees the same current
// token until one matches.
TQLVExprNodePtr TQLVExprParser::ParseStringGroup() {
  TQLVExprNodePtr node;
  if ((node = ParseStringConstant())) return node;
  if ((node = ParseParameter(TParamGroup::String))) return node;
  return ParseStringFunction();
}

// Works in two switches: the first turns the word into an operator, the second parses by the shape
// of its arguments. Unknown words return from the first one with nothing consumed; after it the
// word is taken and every mismatch raises.
TQLVExprNodePtr TQLVExprParser::ParseStringFunction() {
  if (Token().TokenType != tktReservedWord) return nullptr;
  TQLVDataOperator op;
  switch (Token().ReservedWord) {
    case rwUPPER: op = doUPPER; break;
    case rwLOWER: op = doLOWER; break;
    case rwLTRIM: op = doLTRIM; break;
    case rwRTRIM: op = doRTRIM; break;
    case rwASCII: op = doASCII; break;
    case rwCHR:
    // CHR and CHAR are one function, so nodes and error texts know a single operator.
    case rwCHAR: op = doCHR; break;
    case rwTRIM: op = doTRIM; break;
    case rwTOSTRING: op = doTOString; break;
    case rwCONCAT: op = doCONCAT; break;
    case rwREPEAT: op = doREPEAT; break;
    case rwSUBSTRING: op = doSUBString; break;
    case rwREPLACE: op = doREPLACE; break;
    default: return nullptr;
  }
  const std::string_view name = OperatorDisplayName(op);
  TQLVExpression* parent = FContext.ParentExpr;
  NextToken();
  switch (op) {
    // Two forms: TRIM(s), and TRIM(LEADING c FROM s) with TRAILING or BOTH as the other choices.
    // The word after the parenthesis decides between them.
    case doTRIM: {
      if (!IsLeftParen()) RaiseTokenExpected(30090, "(");
      NextToken();
      // Set in three branches; the fourth returns, so the long form below finds it filled.
      TQLVTrimType trimType;
      if (IsWord(rwLEADING)) {
        trimType = attLeading;
      } else if (IsWord(rwTRAILING)) {
        trimType = attTrailing;
      } else if (IsWord(rwBOTH)) {
        trimType = attBoth;
      } else {
        // Short form: the text is the first operand, there is no second, and both ends are
        // trimmed. In the long form the first operand is the characters and the text comes second,
        // so the node must tell the two apart.
        TQLVExprNodePtr node = ParseArgument();
        if (node == nullptr) RaiseWithFunction(30092, msg::SStringArgumentExpected, name);
        if (!IsRightParen()) RaiseTokenExpected(30091, ")");
        NextToken();
        return std::make_unique<TQLVExprNodeStringFunction>(parent, doTRIM, std::move(node), nullptr, attBoth, true,
                                                            false);
      }
      NextToken();
      TQLVExprNodePtr characters = ParseArgument();
      if (characters == nullptr) RaiseWithFunction(12453, msg::SStringArgumentExpected, name);
      if (!IsWord(rwFROM)) RaiseTokenExpected(12454, "FROM");
      NextToken();
      TQLVExprNodePtr source = ParseArgument();
      if (source == nullptr) RaiseWithFunction(12455, msg::SStringArgumentExpected, name);
      if (!IsRightParen()) RaiseTokenExpected(12456, ")");
      NextToken();
      // Passes on the expression's case and partial-key settings, where the other string nodes
      // built here get fixed values.
      return std::make_unique<TQLVExprNodeStringFunction>(parent, doTRIM, std::move(characters), std::move(source),
                                                          trimType, FContext.CaseInsensitive, FContext.PartialKey);
    }
    // Three functions with two compulsory arguments share the parsing; they part at the second
    // argument.
    case doTOString:
    case doCONCAT:
    case doREPEAT: {
      if (!IsLeftParen()) RaiseTokenExpected(30093, "(");
      NextToken();
      TQLVExprNodePtr node1 = ParseArgument();
      if (node1 == nullptr) RaiseArgumentExpected(30094, name);
      // FROM is taken in place of the comma as well.
      if (!IsComma() && !IsWord(rwFROM)) RaiseTokenExpected(30095, ",");
      NextToken();
      TQLVExprNodePtr node;
      // TOSTRING needs a literal format and makes a date node, while CONCAT and REPEAT parse an
      // ordinary second expression. The node is made before NextToken because the format is read
      // from the current token.
      if (op == doTOString) {
        if (Token().TokenType != tktQuotedString) RaiseAtToken(30096, msg::SDateFormatExpected);
        node = std::make_unique<TQLVExprNodeDateFunction>(parent, doTOString, std::move(node1), Token().Text);
        NextToken();
      } else {
        TQLVExprNodePtr node2 = ParseArgument();
        if (node2 == nullptr) RaiseArgumentExpected(12477, name);
        node = std::make_unique<TQLVExprNodeStringFunction>(parent, op, std::move(node1), std::move(node2), attBoth,
                                                            true, false);
      }
      if (!IsRightParen()) RaiseTokenExpected(30097, ")");
      NextToken();
      return node;
    }
    // SUBSTRING(s, 2, 3) and SUBSTRING(s FROM 2 FOR 3) give the same node with the children s, 2
    // and 3. The length may be left out.
    case doSUBString: {
      if (!IsLeftParen()) RaiseTokenExpected(30098, "(");
      NextToken();
      TQLVExprNodePtr text = ParseArgument();
      if (text == nullptr) RaiseArgumentExpected(30099, name);
      if (!IsComma() && !IsWord(rwFROM)) RaiseTokenExpected(30100, ",' or 'from");
      NextToken();
      TQLVExprNodePtr start = ParseArgument();
      if (start == nullptr) RaiseArgumentExpected(30101, name);
      TQLVExprNodePtr length;
      // Checked first, so that below anything but ")" is known to be the separator before a length
      // and can be skipped unseen.
      if (!IsComma() && !IsWord(rwFOR) && !IsRightParen()) RaiseTokenExpected(30103, ")' or ',' or 'FOR");
      if (!IsRightParen()) {
        NextToken();
        length = ParseArgument();
        if (length == nullptr) RaiseArgumentExpected(30101, name);
      }
      if (!IsRightParen()) RaiseTokenExpected(30104, ")");
      NextToken();
      auto node = std::make_unique<TQLVExprNodeStringFunction>(parent, doSUBString, std::move(text), std::move(start),
                                                               attBoth, true, false);
      // Added as a third child when written; otherwise the node has just the two operands of its
      // constructor.
      if (length != nullptr) node->AddChild(std::move(length));
      return node;
    }
    // The three arguments are compulsory and stay in written order: the text, what to look for,
    // what to put there. The constructor takes two, so the last is added as a child.
    case doREPLACE: {
      if (!IsLeftParen()) RaiseTokenExpected(12478, "(");
      NextToken();
      TQLVExprNodePtr text = ParseArgument();
      if (text == nullptr) RaiseArgumentExpected(12479, name);
      if (!IsComma()) RaiseTokenExpected(12480, ",");
      NextToken();
      TQLVExprNodePtr from = ParseArgument();
      if (from == nullptr) RaiseArgumentExpected(12481, name);
      if (!IsComma()) RaiseTokenExpected(12482, ",");
      NextToken();
      TQLVExprNodePtr to = ParseArgument();
      if (to == nullptr) RaiseArgumentExpected(12483, name);
      if (!IsRightParen()) RaiseTokenExpected(12484, ")");
      NextToken();
      auto node = std::make_unique<TQLVExprNodeStringFunction>(parent, doREPLACE, std::move(text), std::move(from),
                                                               attBoth, true, false);
      node->AddChild(std::move(to));
      return node;
    }
    // The functions of one argument: UPPER, LOWER, LTRIM, RTRIM, ASCII and CHR. An operator with
    // another shape needs a case of its own above.
    default: {
      if (!IsLeftParen()) RaiseTokenExpected(30090, "(");
      NextToken();
      TQLVExprNodePtr node = ParseArgument();
      if (node == nullptr) RaiseWithFunction(30092, msg::SStringArgumentExpected, name);
      if (!IsRightParen()) RaiseTokenExpected(30091, ")");
      NextToken();
      return std::make_unique<TQLVExprNodeStringFunction>(parent, op, std::move(node), nullptr, attBoth, true, false);
    }
  }
}

}  // namespace qlv
