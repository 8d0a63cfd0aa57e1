// The numeric group: number literals and parameters, stored-function calls,
// variables, fields, scalar sub-queries, aggregates, the mathematical
// functions, POS, LENGTH and LASTAUTOINC.
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/expressions/QLVExprNodeAggregated.h"
#include "engine/expressions/QLVExprNodeArithmetic.h"
#include "engine/expressions/QLVExprNodeStringFunction.h"
#include "engine/expressions/QLVExprNodeSystem.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// How many arguments a function takes. NoneOrOne lets the parentheses be left out altogether; once
// they are opened, an argument must follow.
enum class TArity { None, One, Two, OneOrTwo, NoneOrOne };

// One row of the table: the word as written, the operator it stands for and the arguments
// ParseMathFunction has to read for it.
struct TMathFunction {
  TReservedWord Word;
  TQLVDataOperator Op;
  TArity Arity;
};

// Searched from the top for the current word. Synonyms are further rows with the same operator,
// such as CEIL and CEILING. Error texts take the operator's display name, so both synonyms are
// reported alike. A new function of one of these shapes needs only a row here.
constexpr TMathFunction kMathFunctions[] = {
    {rwABS, doABS, TArity::One},
    {rwCEILING, doCEILING, TArity::One},
    {rwCEIL, doCEILING, TArity::One},
    {rwFLOOR, doFLOOR, TArity::One},
    {rwSIGN, doSIGN, TArity::One},
    {rwCUMSUM, doCUMSUM, TArity::One},
    {rwCUMPROD, doCUMPROD, TArity::One},
    {rwEXP, doEXP, TArity::One},
    {rwLOG10, doLOG10, TArity::One},
    {rwCOS, doCOS, TArity::One},
    {rwSIN, doSIN, TArity::One},
    {rwACOS, doACOS, TArity::One},
    {rwASIN, doASIN, TArity::One},
    {rwATAN, doATAN, TArity::One},
    {rwCOT, doCOT, TArity::One},
    {rwTAN, doTAN, TArity::One},
    {rwSQR, doSQR, TArity::One},
    {rwSQUARE, doSQR, TArity::One},
    {rwSQRT, doSQRT, TArity::One},
    {rwDEGREES, doDEGREES, TArity::One},
    {rwRADIANS, doRADIANS, TArity::One},
    {rwMOD, doMOD, TArity::Two},
    {rwPOWER, doPOWER, TArity::Two},
    {rwPOW, doPOWER, TArity::Two},
    {rwATAN2, doATAN2, TArity::Two},
    {rwROUND, doROUND, TArity::OneOrTwo},
    {rwTRUNCATE, doTRUNCATE, TArity::OneOrTwo},
    {rwTRUNC, doTRUNCATE, TArity::OneOrTwo},
    {rwHEX, doHEX, TArity::OneOrTwo},
    {rwLOG, doLOG, TArity::OneOrTwo},
    {rwLN, doLOG, TArity::OneOrTwo},
    {rwRANDOM, doRANDOM, TArity::NoneOrOne},
    {rwRAND, doRANDOM, TArity::NoneOrOne},
    {rwPI, doPI, TArity::NoneOrOne},
};

}  // namespace

// The order decides what a name means: a stored function is tried before a variable and a variable
// before a field. COUNT(*) has to come before the aggregates, because ParseAggregate would take
// the word COUNT and then insist on an argument.
TQLVExprNodePtr TQLVExprParser::ParseNumericGroup() {
  TQLVExprNodePtr node;
  if ((node = ParseNumberConstant())) return node;
  if ((node = ParseParameter(TParamGroup::Numeric))) return node;
  if ((node = ParseStoredFunctionCall())) return node;
  if ((node = ParseVariable())) return node;
  if ((node = ParseField())) return node;
  // A scalar sub-query has no expression to its left, so an empty pointer is passed as its source.
  TQLVExprNodePtr none;
  if ((node = ParseSubQuery(doSubQuery, false, none, doEQ))) return node;
  if ((node = ParseCountAll())) return node;
  if ((node = ParseAggregate())) return node;
  if ((node = ParseMathFunction())) return node;
  if ((node = ParsePos())) return node;
  if ((node = ParseLength())) return node;
  return ParseLastAutoInc();
}

// Asks the SQL layer whether the current name is one of its functions. Without a session, or on a
// token that is not a plain name, there is nothing to ask.
TQLVExprNodePtr TQLVExprParser::ParseStoredFunctionCall() {
  if (FContext.Session == nullptr || Token().TokenType != tktString || IsOperatorText(Token().Text)) return nullptr;
  // A host given in the context goes before the registered one. With neither, the answer is
  // nullptr and not an error, so an ordinary name can still be read as a field.
  TQLVExprParserHost* host = FContext.Host != nullptr ? FContext.Host : ExprParserHost();
  if (host == nullptr) return nullptr;
  // The host gets a token of its own to change; the current one is read
  // from the lexer again afterwards.
  TToken token = Token();
  TQLVExprNodePtr node =
      host->ParseStoredFunctionCall(FContext.ParentExpr, *FContext.Session, LLex, FContext.StoredFunction, token);
  FollowLexer(token);
  return node;
}

// Reads a session variable or a parameter of the surrounding routine. The reserved word RESULT
// counts as a name too, but just inside a routine.
TQLVExprNodePtr TQLVExprParser::ParseVariable() {
  const bool name = Token().TokenType == tktString;
  if (!name && !(FContext.StoredFunction != nullptr && IsWord(rwRESULT))) return nullptr;
  TQLVExprNodePtr node;
  // Tested before the routine's parameters, so a name beginning with "@" means the session
  // variable even inside a routine. It has no routine and no index, hence nullptr and -1.
  if (name && IsSessionVariableName(Token().Text)) {
    node = Host(Token().LineNum, Token().ColumnNum).CreateVariableNode(FContext.ParentExpr, Token().Text, nullptr, -1);
  } else if (FContext.StoredFunction != nullptr) {
    TQLVExprParserHost& host = Host(Token().LineNum, Token().ColumnNum);
    const int32_t index = host.GetParamIndex(*FContext.StoredFunction, Token().Text);
    // A negative index says the routine has no such parameter. The node stays empty and the name
    // is left for ParseField.
    if (index >= 0) node = host.CreateVariableNode(FContext.ParentExpr, Token().Text, FContext.StoredFunction, index);
  }
  // Moves on after a match alone, and after the node is made, since the node's name comes from the
  // current token.
  if (node != nullptr) NextToken();
  return node;
}

// Recognises COUNT(*) and nothing else. For COUNT(x) it has looked ahead two tokens and goes back
// to COUNT, where ParseAggregate starts.
TQLVExprNodePtr TQLVExprParser::ParseCountAll() {
  if (!IsWord(rwCOUNT)) return nullptr;
  const int32_t start = SaveTokenPosition();
  NextToken();
  if (IsLeftParen()) {
    NextToken();
    if (IsSymbol(u"*")) {
      NextToken();
      // After "COUNT(*" no other reading is left, so a missing parenthesis is an error and not a
      // reason to go back.
      if (!IsRightParen()) RaiseTokenExpected(30073, ")");
      NextToken();
      return std::make_unique<TQLVExprNodeAggregated>(FContext.ParentExpr, doCOUNTALL);
    }
  }
  RestoreTokenPosition(start);
  return nullptr;
}

// Parses an aggregate with its optional words. In GROUP_CONCAT(DISTINCT DESC name, ';') `distinct`
// and `desc` become true, node1 is the field and node2 the separator.
TQLVExprNodePtr TQLVExprParser::ParseAggregate() {
  TQLVDataOperator op;
  if (IsWord(rwCOUNT)) {
    op = doCOUNT;
  } else if (IsWord(rwAVG)) {
    op = doAVG;
  } else if (IsWord(rwMAX)) {
    op = doMAX;
  } else if (IsWord(rwMIN)) {
    op = doMIN;
  } else if (IsWord(rwSTDDEV) || IsWord(rwSTDEV)) {
    op = doSTDDEV;
  } else if (IsWord(rwSUM)) {
    op = doSUM;
  } else if (IsWord(rwGROUP_CONCAT)) {
    op = doGROUP_CONCAT;
  } else {
    return nullptr;
  }
  NextToken();
  bool distinct = false;
  // DISTINCT may stand before the parenthesis or just after it; both places set the same flag.
  if (IsWord(rwDISTINCT)) {
    distinct = true;
    NextToken();
  }
  if (!IsLeftParen()) RaiseTokenExpected(30074, "(");
  NextToken();
  if (IsWord(rwDISTINCT)) {
    distinct = true;
    NextToken();
  }
  // Ascending is what `desc` being false already means, so the word is merely skipped.
  if (IsWord(rwASC)) NextToken();
  bool desc = false;
  if (IsWord(rwDESC)) {
    desc = true;
    NextToken();
  }
  TQLVExprNodePtr node1 = ParseArgument();
  if (node1 == nullptr) RaiseArgumentExpected(30102, OperatorDisplayName(op));
  TQLVExprNodePtr node2;
  // A comma is accepted for these two operators. With SUM(a, b) the comma stays where it is and
  // the check for ")" raises.
  if ((op == doGROUP_CONCAT || op == doSTDDEV) && IsComma()) {
    NextToken();
    node2 = ParseArgument();
    if (node2 == nullptr) RaiseArgumentExpected(11769, OperatorDisplayName(op));
  }
  if (!IsRightParen()) RaiseTokenExpected(30075, ")");
  NextToken();
  if (op == doGROUP_CONCAT && node2 != nullptr) {
    return std::make_unique<TQLVExprNodeAggregated>(FContext.ParentExpr, op, distinct, std::move(node1),
                                                    std::move(node2), desc);
  }
  return std::make_unique<TQLVExprNodeAggregated>(FContext.ParentExpr, op, distinct, std::move(node1), desc);
}

// Finds the word in kMathFunctions and reads as many arguments as its row asks for. A word without
// a row answers nullptr with nothing consumed.
TQLVExprNodePtr TQLVExprParser::ParseMathFunction() {
  const TMathFunction* function = nullptr;
  if (Token().TokenType != tktReservedWord) return nullptr;
  for (const TMathFunction& f : kMathFunctions) {
    if (IsWord(f.Word)) {
      function = &f;
      break;
    }
  }
  if (function == nullptr) return nullptr;
  const TQLVDataOperator op = function->Op;
  const std::string_view name = OperatorDisplayName(op);
  NextToken();
  // RANDOM or PI written without parentheses is complete here; the current token is already the
  // one after the word.
  if (function->Arity == TArity::NoneOrOne && !IsLeftParen()) {
    return std::make_unique<TQLVExprNodeArithmetic>(FContext.ParentExpr, op, nullptr);
  }
  if (!IsLeftParen()) RaiseAtToken(11639, msg::SLeftParenExpected);
  NextToken();
  TQLVExprNodePtr node1 = ParseArgument();
  if (node1 == nullptr) RaiseArgumentExpected(11640, name);
  TQLVExprNodePtr node2;
  // ROUND(x, 2) is OneOrTwo: the comma makes node2 the constant 2, while ROUND(x) leaves it empty.
  // For POWER the comma is compulsory. A function of one argument reads no comma, so one is
  // refused by the check for ")".
  if (function->Arity == TArity::Two) {
    if (!IsComma()) RaiseTokenExpected(11641, ",");
    NextToken();
    node2 = ParseArgument();
    if (node2 == nullptr) RaiseArgumentExpected(11642, name);
  } else if (function->Arity == TArity::OneOrTwo && IsComma()) {
    NextToken();
    node2 = ParseArgument();
    if (node2 == nullptr) RaiseArgumentExpected(11643, name);
  }
  if (!IsRightParen()) RaiseAtToken(11644, msg::SRightParenExpected);
  NextToken();
  auto node = std::make_unique<TQLVExprNodeArithmetic>(FContext.ParentExpr, op, std::move(node1));
  // The constructor takes the first operand; the second is appended after it, which keeps the
  // written order x, 2.
  if (node2 != nullptr) node->AddChild(std::move(node2));
  return node;
}

// Parses POS(a, s) and POSITION(a IN s). Both words accept both separators and give the same doPOS
// node.
TQLVExprNodePtr TQLVExprParser::ParsePos() {
  if (!IsWord(rwPOS) && !IsWord(rwPOSITION)) return nullptr;
  NextToken();
  if (!IsLeftParen()) RaiseTokenExpected(30078, "(");
  NextToken();
  // POSITION('a' IN s): the IN separates the arguments.
  const bool stopBeforeIn = std::exchange(FStopBeforeIn, true);
  TQLVExprNodePtr node1;
  // The flag goes back to its earlier value, not to false, on success and on an error alike. A POS
  // nested in the first argument of another thus leaves the outer one's setting intact.
  try {
    node1 = ParseArgument();
  } catch (...) {
    FStopBeforeIn = stopBeforeIn;
    throw;
  }
  FStopBeforeIn = stopBeforeIn;
  if (node1 == nullptr) RaiseArgumentExpected(30079, "POS");
  // The odd quotes fit the message, which puts its own around the text: it reads Token ',' or 'IN'
  // expected.
  if (!IsComma() && !IsWord(rwIN)) RaiseTokenExpected(30080, ",' or 'IN");
  NextToken();
  // The flag is restored by now, so an IN within the second argument is handled as in the
  // surrounding expression.
  TQLVExprNodePtr node2 = ParseArgument();
  if (node2 == nullptr) RaiseArgumentExpected(30081, "POS");
  if (!IsRightParen()) RaiseTokenExpected(30082, ")");
  NextToken();
  return std::make_unique<TQLVExprNodeStringFunction>(FContext.ParentExpr, doPOS, std::move(node1), std::move(node2),
                                                      attBoth, true, false);
}

// Takes exactly one argument; the second operand of the shared string node stays nullptr.
TQLVExprNodePtr TQLVExprParser::ParseLength() {
  if (!IsWord(rwLENGTH)) return nullptr;
  NextToken();
  if (!IsLeftParen()) RaiseTokenExpected(30083, "(");
  NextToken();
  TQLVExprNodePtr node = ParseArgument();
  if (node == nullptr) RaiseArgumentExpected(30085, "LENGTH");
  if (!IsRightParen()) RaiseTokenExpected(30084, ")");
  NextToken();
  return std::make_unique<TQLVExprNodeStringFunction>(FContext.ParentExpr, doLENGTH, std::move(node), nullptr, attBoth,
                                                      true, false);
}

// Reads an optional MEMORY, an optional database, the table and the field. The names are token
// texts, not expressions.
TQLVExprNodePtr TQLVExprParser::ParseLastAutoInc() {
  if (!IsWord(rwLAST_AUTOINC)) return nullptr;
  NextToken();
  if (!IsLeftParen()) RaiseTokenExpected(30086, "(");
  NextToken();
  bool inMemory = false;
  if (IsWord(rwMEMORY)) {
    inMemory = true;
    NextToken();
  }
  std::u16string databaseName;
  std::u16string tableName = Token().Text;
  NextToken();
  // The first name is held as the table until the next token is seen. A comma confirms it;
  // anything else makes it the database, and the current token becomes the table.
  if (!IsComma()) {
    databaseName = std::move(tableName);
    tableName = Token().Text;
    NextToken();
    if (!IsComma()) RaiseTokenExpected(30334, ",");
  }
  NextToken();
  std::u16string fieldName = Token().Text;
  NextToken();
  if (!IsRightParen()) RaiseTokenExpected(30089, ")");
  NextToken();
  // MEMORY can switch the in-memory flag on but not off when the context has it set. Without a
  // database of its own the call uses the one of the context.
  return std::make_unique<TQLVExprNodeSystem>(FContext.ParentExpr, doLASTAUTOINC, tableName, fieldName,
                                              inMemory || FContext.InMemory, FContext.SessionName,
                                              databaseName.empty() ? FContext.DatabaseName : WideToAnsi(databaseName));
}

}  // namespace qlv
