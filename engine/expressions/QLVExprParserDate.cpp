// The date group (current moments, TODATE, DATEADD, DATEDIFF, the date-part
// functions, date parameters), TOBLOB and CAST.
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/expressions/QLVExprNodeBLOBFunction.h"
#include "engine/expressions/QLVExprNodeCast.h"
#include "engine/expressions/QLVExprNodeDateArithmetic.h"
#include "engine/expressions/QLVExprNodeDateFunction.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "platform/os/QLVText.h"

namespace qlv {

// Tries the alternatives on the same current token. Each of the first five answers nullptr with
// the token position as it found it, ParseDatePartFunction by rewinding, so the next one starts
// from the same place. A further alternative has to keep that rule. The parameter comes last, and
// its nullptr is the group's answer that nothing matched.
TQLVExprNodePtr TQLVExprParser::ParseDateGroup() {
  TQLVExprNodePtr node;
  if ((node = ParseDateFunction())) return node;
  if ((node = ParseToDate())) return node;
  if ((node = ParseDateAdd())) return node;
  if ((node = ParseDateDiff())) return node;
  if ((node = ParseDatePartFunction())) return node;
  return ParseParameter(TParamGroup::Date);
}

// SYSDATE, NOW, CURRENT_TIMESTAMP, CURRENT_TIME, CURRENT_DATE: no
// parentheses.
TQLVExprNodePtr TQLVExprParser::ParseDateFunction() {
  // Needs no initial value: each branch below either sets it or returns before it is read.
  TQLVDataOperator op;
  if (IsWord(rwSYSDATE) || IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP)) {
    op = doSYSDATE;
  } else if (IsWord(rwCURRENT_TIME)) {
    op = doCURRENT_TIME;
  } else if (IsWord(rwCURRENT_DATE)) {
    op = doCURRENT_DATE;
  } else {
    return nullptr;
  }
  // The word is consumed once it is known to match; before that a nullptr must leave it for the
  // next alternative.
  NextToken();
  return std::make_unique<TQLVExprNodeDateFunction>(FContext.ParentExpr, op, nullptr, u"");
}

// Parses TODATE(argument, 'format'). After the word itself has matched there is no way back:
// whatever does not fit raises an error instead of answering nullptr.
TQLVExprNodePtr TQLVExprParser::ParseToDate() {
  if (!IsWord(rwTODATE)) return nullptr;
  NextToken();
  if (!IsLeftParen()) RaiseTokenExpected(30105, "(");
  NextToken();
  TQLVExprNodePtr argument = ParseArgument();
  if (argument == nullptr) RaiseArgumentExpected(30107, "ToDate");
  if (!IsComma()) RaiseTokenExpected(30108, ",");
  NextToken();
  // The format has to be a quoted literal, because its text goes straight into the node and is not
  // parsed as an expression.
  if (Token().TokenType != tktQuotedString) RaiseAtToken(30109, msg::SDateFormatExpected);
  // Built before NextToken, since Token().Text must still be the format when it is read.
  auto node =
      std::make_unique<TQLVExprNodeDateFunction>(FContext.ParentExpr, doTODATE, std::move(argument), Token().Text);
  NextToken();
  if (!IsRightParen()) RaiseTokenExpected(30106, ")");
  NextToken();
  return node;
}

// The date part of DATEADD and DATEDIFF; the token is taken whatever it is.
TQLVDatePart TQLVExprParser::ParseDatePart() {
  // A token that is not a reserved word, or a word not listed below, leaves dpUNDEFINED, and the
  // callers pass that on to their node.
  TQLVDatePart part = dpUNDEFINED;
  if (Token().TokenType == tktReservedWord) {
    switch (Token().ReservedWord) {
      case rwYEAR: part = dpYEAR; break;
      case rwQUARTER: part = dpQUARTER; break;
      case rwMONTH: part = dpMONTH; break;
      // Adding or counting by weekday means by days, so three words share dpDAY here.
      // ParseDatePartFunction keeps the same three apart, because there they ask for different
      // values.
      case rwDAY:
      case rwDAYOFWEEK:
      case rwWEEKDAY: part = dpDAY; break;
      case rwWEEK: part = dpWEEK; break;
      case rwHOUR: part = dpHOUR; break;
      case rwMINUTE: part = dpMINUTE; break;
      case rwSECOND: part = dpSECOND; break;
      case rwMILLISECOND:
      case rwMSECOND: part = dpMILLISECOND; break;
      default: break;
    }
  }
  // Moves on in every case, so the callers can test for the comma right after this call.
  NextToken();
  return part;
}

// Parses DATEADD(part, number, date). For DATEADD(MONTH, 3, d) the part becomes dpMONTH, `number`
// the constant 3 and `date` the expression d, and the node receives them in that order.
TQLVExprNodePtr TQLVExprParser::ParseDateAdd() {
  if (!IsWord(rwDATEADD)) return nullptr;
  NextToken();
  if (!IsLeftParen()) RaiseAtToken(12439, msg::SLeftParenExpected);
  NextToken();
  const TQLVDatePart part = ParseDatePart();
  if (!IsComma()) RaiseTokenExpected(12435, ",");
  NextToken();
  TQLVExprNodePtr number = ParseArgument();
  // Refuses a missing argument. An expression that is present is not tested for being numeric at
  // this point.
  if (number == nullptr) RaiseWithFunction(12436, msg::SNumericArgumentExpected, "DATEADD");
  if (!IsComma()) RaiseTokenExpected(12437, ",");
  NextToken();
  TQLVExprNodePtr date = ParseArgument();
  if (date == nullptr) RaiseArgumentExpected(12441, "DATEADD");
  if (!IsRightParen()) RaiseAtToken(12440, msg::SRightParenExpected);
  NextToken();
  return std::make_unique<TQLVExprNodeDateAddFunction>(FContext.ParentExpr, part, std::move(number), std::move(date));
}

// Parses DATEDIFF(part, start, end) with the same steps as ParseDateAdd. The start date is read
// first and handed over first; swapping the two would turn the difference round.
TQLVExprNodePtr TQLVExprParser::ParseDateDiff() {
  if (!IsWord(rwDATEDIFF)) return nullptr;
  NextToken();
  if (!IsLeftParen()) RaiseAtToken(12443, msg::SLeftParenExpected);
  NextToken();
  const TQLVDatePart part = ParseDatePart();
  if (!IsComma()) RaiseTokenExpected(12444, ",");
  NextToken();
  TQLVExprNodePtr startDate = ParseArgument();
  if (startDate == nullptr) RaiseArgumentExpected(12448, "DATEDIFF");
  if (!IsComma()) RaiseTokenExpected(12445, ",");
  NextToken();
  TQLVExprNodePtr endDate = ParseArgument();
  if (endDate == nullptr) RaiseArgumentExpected(12446, "DATEDIFF");
  if (!IsRightParen()) RaiseAtToken(12447, msg::SRightParenExpected);
  NextToken();
  return std::make_unique<TQLVExprNodeDateDiffFunction>(FContext.ParentExpr, part, std::move(startDate),
                                                        std::move(endDate));
}

// Reads two spellings into one node: YEAR(d), and EXTRACT(YEAR FROM d) or EXTRACT(YEAR, d). In
// both, `op` becomes doYEAR and the argument d, so the evaluation cannot tell which was written.
TQLVExprNodePtr TQLVExprParser::ParseDatePartFunction() {
  // Saved ahead of EXTRACT, so that going back undoes the word and its parenthesis together.
  const int32_t start = SaveTokenPosition();
  const bool extract = IsWord(rwEXTRACT);
  if (extract) {
    NextToken();
    if (!IsLeftParen()) RaiseTokenExpected(11601, "(");
    NextToken();
  }
  TQLVDataOperator op = doUNDEFINED;
  if (Token().TokenType == tktReservedWord) {
    switch (Token().ReservedWord) {
      case rwYEAR: op = doYEAR; break;
      case rwQUARTER: op = doQUARTER; break;
      case rwMONTH: op = doMONTH; break;
      case rwDAY: op = doDAY; break;
      case rwWEEK: op = doWEEK; break;
      case rwISOWEEK: op = doISOWEEK; break;
      // WEEKDAY, DAYOFWEEK and DAY are separate operators here, unlike in ParseDatePart.
      case rwWEEKDAY: op = doWEEKDAY; break;
      case rwDAYOFWEEK: op = doDAYOFWEEK; break;
      case rwDAYOFYEAR: op = doDAYOFYEAR; break;
      case rwDAYNAME: op = doDAYNAME; break;
      case rwMONTHNAME: op = doMONTHNAME; break;
      case rwHOUR: op = doHOUR; break;
      case rwMINUTE: op = doMINUTE; break;
      case rwSECOND: op = doSECOND; break;
      case rwMSECOND: op = doMSECOND; break;
      default: break;
    }
  }
  // No date part found. This also covers EXTRACT( followed by something else: the tokens are given
  // back and the caller gets nullptr, not an error.
  if (op == doUNDEFINED) {
    RestoreTokenPosition(start);
    return nullptr;
  }
  NextToken();
  // The two spellings differ in what follows the part: EXTRACT has taken its "(" already and needs
  // a separator, the plain form needs its "(" now. Either way the next NextToken leads to the
  // argument.
  if (extract) {
    if (!IsComma() && !IsWord(rwFROM)) RaiseAtToken(11602, msg::SFromOrCommaExpected);
  } else if (!IsLeftParen()) {
    RaiseTokenExpected(11603, "(");
  }
  NextToken();
  TQLVExprNodePtr argument = ParseArgument();
  if (argument == nullptr) RaiseArgumentExpected(11604, OperatorDisplayName(op));
  // One ")" is enough for both spellings, as each has opened exactly one parenthesis.
  if (!IsRightParen()) RaiseTokenExpected(11605, ")");
  NextToken();
  return std::make_unique<TQLVExprNodeDateFunction>(FContext.ParentExpr, op, std::move(argument), u"");
}

TQLVExprNodePtr TQLVExprParser::ParseBLOBOrCast() {
  TQLVExprNodePtr node = ParseToBlob();
  // The move is needed: a conditional expression does not move a local by itself as a plain return
  // would.
  return node != nullptr ? std::move(node) : ParseCast();
}

// Parses TOBLOB('text') or TOBLOB('text', format), where the format is HEX or MIME64. The value
// must be a quoted literal.
TQLVExprNodePtr TQLVExprParser::ParseToBlob() {
  if (!IsWord(rwTOBLOB)) return nullptr;
  NextToken();
  if (!IsLeftParen()) RaiseTokenExpected(11345, "(");
  NextToken();
  if (Token().TokenType != tktQuotedString) RaiseAtToken(11346, msg::SBLOBValueExpected);
  // Copied out of the token now, because the node is built several tokens later.
  const std::string value = WideToAnsi(Token().Text);
  NextToken();
  // Applies when no format is written; naming MIME64 explicitly leaves it as it is.
  TQLVBLOBValueFormat format = bvfMIME64;
  if (IsComma()) {
    NextToken();
    if (IsWord(rwHEX)) {
      format = bvfHEX;
    } else if (!IsWord(rwMIME64)) {
      RaiseAtToken(11347, msg::SBLOBFormatExpected);
    }
    NextToken();
  }
  if (!IsRightParen()) RaiseTokenExpected(11348, ")");
  auto node = std::make_unique<TQLVExprNodeBLOBFunction>(FContext.ParentExpr, doTOBLOB, value, format);
  NextToken();
  return node;
}

// Parses CAST(x AS type), CAST(x, type) and either with a size after the type. Up to the AS or
// comma a mismatch gives the tokens back and answers nullptr; from there on it is an error.
TQLVExprNodePtr TQLVExprParser::ParseCast() {
  if (!IsWord(rwCAST)) return nullptr;
  const int32_t start = SaveTokenPosition();
  NextToken();
  if (!IsLeftParen()) {
    RestoreTokenPosition(start);
    return nullptr;
  }
  NextToken();
  TQLVExprNodePtr operand = ParseArgument();
  // The operand parsed so far is dropped with its pointer, and the word CAST becomes current again
  // for whoever tries next.
  if (operand == nullptr || (!IsWord(rwAS) && !IsComma())) {
    RestoreTokenPosition(start);
    return nullptr;
  }
  NextToken();
  // The type is looked up by the token's text. A type that is not scalar is refused under its SQL
  // name.
  const TQLVAdvancedFieldType castType = SQLTypeNameToFieldType(WideToAnsi(Token().Text));
  if (!IsScalarAdvancedFieldType(castType)) {
    RaiseQLV(30077, msg::SCannotConvertToType, {AdvancedFieldTypeToSQLName(castType)});
  }
  NextToken();
  TQLVExprNodePtr size;
  // In CAST(x AS VARCHAR(20)) the size is parsed as an expression, here the constant 20. The first
  // ")" closes the size and the check after this block takes the one of CAST. Without a size the
  // node gets nullptr.
  if (IsLeftParen()) {
    NextToken();
    size = ParseArgument();
    if (size == nullptr) RaiseWithFunction(12466, msg::SNumericArgumentExpected, "CAST");
    if (!IsRightParen()) RaiseTokenExpected(30076, ")");
    NextToken();
  }
  if (!IsRightParen()) RaiseTokenExpected(30076, ")");
  NextToken();
  return std::make_unique<TQLVExprNodeCast>(FContext.ParentExpr, std::move(operand), castType, std::move(size));
}

}  // namespace qlv
