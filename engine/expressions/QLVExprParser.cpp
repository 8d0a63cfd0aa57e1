/*
 * Turns the tokens of the lexer's current command into a tree of expression nodes by recursive
 * descent. ParseBinary groups operators by priority and gets its operands from ReadOperand and
 * ParseUnary; ApplyPostfix adds predicates such as IS NULL, IN, BETWEEN and LIKE, and
 * CreateOperatorNode builds the node for an operator. A reader that finds nothing of its kind
 * usually returns null with the token position restored, while malformed text raises. Nesting is
 * bounded twice: TDepthGuard counts the recursion while reading, CheckDepth the height of the tree
 * built. A SELECT is handed to the host, which reads from the same lexer.
 */
#include "engine/expressions/QLVExprParser.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVNameHash.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/expressions/QLVExprNodeArithmetic.h"
#include "engine/expressions/QLVExprNodeBoolean.h"
#include "engine/expressions/QLVExprNodeComparison.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/expressions/QLVExprNodeStringFunction.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/values/QLVValueText.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The fallback for contexts that name no host of their own. Only the pointer is kept, so the host
// stays owned by whoever set it.
std::atomic<TQLVExprParserHost*> gHost{nullptr};

// Decides whether + and || join text or compute: one operand for which this is true turns the pair
// into a concatenation. The node must not be null, so callers check both operands first.
bool IsStringOperand(TQLVExprNode* node) {
  // A string function gives text even over a column whose type is not
  // known yet; LENGTH, POS and ASCII give numbers.
  if (dynamic_cast<TQLVExprNodeStringFunction*>(node) != nullptr) {
    const TQLVDataOperator op = node->DataOperator();
    return op != doLENGTH && op != doPOS && op != doASCII;
  }
  // A sum the parser built has no string among its terms: it would have
  // become a concatenation.
  if (node->DataOperator() == doADD && dynamic_cast<TQLVExprNodeArithmetic*>(node) != nullptr) return false;
  return IsStringAdvancedFieldType(node->GetDataType());
}

}  // namespace

void SetExprParserHost(TQLVExprParserHost* host) { gHost.store(host); }
TQLVExprParserHost* ExprParserHost() { return gHost.load(); }

bool IsSessionVariableName(std::u16string_view name) { return !name.empty() && name.front() == u'@'; }

// Counts one level of nesting for as long as a construct is being read.
class TQLVExprParser::TDepthGuard {
 public:
  explicit TDepthGuard(TQLVExprParser& parser) : FParser(parser) {
    // A constructor that raises gets no destructor call, so the count is taken back by hand before
    // raising; otherwise a refused level would leave FNesting one too high.
    if (++FParser.FNesting > kMaxExpressionDepth) {
      --FParser.FNesting;
      FParser.RaiseAtPosition(12548, msg::SExpressionTooDeep);
    }
  }
  ~TDepthGuard() { --FParser.FNesting; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  TQLVExprParser& FParser;
};

TQLVExprParser::TQLVExprParser(TQLVLexer& lexer, const TQLVExprParseContext& context) : LLex(lexer), FContext(context) {
  FollowLexer();
}

// ---- Errors ----

void TQLVExprParser::RaiseAtToken(int32_t code, std::string_view message) const {
  RaiseQLV(code, message, {Token().Text, Token().LineNum, Token().ColumnNum});
}

void TQLVExprParser::RaiseExpected(int32_t code) const { RaiseAtToken(code, msg::SExpressionExpected); }

void TQLVExprParser::RaiseTokenExpected(int32_t code, std::string_view expected) const {
  RaiseQLV(code, msg::STokenExpected, {expected, Token().Text, Token().LineNum, Token().ColumnNum});
}

void TQLVExprParser::RaiseArgumentExpected(int32_t code, std::string_view function) const {
  RaiseQLV(code, msg::SArgumentExpected, {function, Token().LineNum, Token().ColumnNum});
}

void TQLVExprParser::RaiseWithFunction(int32_t code, std::string_view message, std::string_view function) const {
  RaiseQLV(code, message, {function, Token().Text, Token().LineNum, Token().ColumnNum});
}

void TQLVExprParser::RaiseAtPosition(int32_t code, std::string_view message) const {
  RaiseQLV(code, message, {Token().LineNum, Token().ColumnNum});
}

// ---- Depth of the tree ----

int32_t TQLVExprParser::Depth(TQLVExprNode* node) {
  // Null counts 0 and a leaf 1. A recorded depth is taken as it stands, so code that adds children
  // to a node already measured must set its depth again, as the AND, OR and sum chains do.
  if (node == nullptr) return 0;
  if (node->ChildrenCount() == 0) return 1;
  if (node->ParsedDepth() > 0) return node->ParsedDepth();
  // A subtree built elsewhere (a sub-query's) is walked once.
  int32_t deepest = 0;
  for (int32_t i = 0; i < node->ChildrenCount(); ++i) deepest = std::max(deepest, Depth(node->Child(i)));
  node->SetParsedDepth(deepest + 1);
  return deepest + 1;
}

// Records the depth of a node just built (its children are known already)
// and stops a tree that would grow too deep to evaluate.
void TQLVExprParser::CheckDepth(TQLVExprNode* node) {
  if (node == nullptr || node->ChildrenCount() == 0) return;
  int32_t deepest = 0;
  for (int32_t i = 0; i < node->ChildrenCount(); ++i) deepest = std::max(deepest, Depth(node->Child(i)));
  node->SetParsedDepth(deepest + 1);
  if (deepest + 1 > kMaxExpressionDepth) RaiseAtPosition(12548, msg::SExpressionTooDeep);
}

// ---- Operators ----

TQLVDataOperator TQLVExprParser::GetOperator() {
  // On success the current token is the last one of the operator, such as the IN of NOT IN or the
  // NULL of IS NULL, so the caller steps past it with one NextToken. When no operator is found the
  // position is put back to where it was, even after NOT or IS was read.
  TQLVDataOperator op = doUNDEFINED;
  const int32_t start = SaveTokenPosition();
  if (Token().TokenType == tktReservedWord) {
    switch (Token().ReservedWord) {
      case rwAND: op = doAND; break;
      case rwOR: op = doOR; break;
      case rwSHL: op = doSHL; break;
      case rwSHR: op = doSHR; break;
      case rwXOR: op = doXOR; break;
      case rwMOD: op = doMOD; break;
      case rwDIV: op = doDIV; break;
      case rwLIKE: op = doLIKE; break;
      case rwIN: op = doIN; break;
      case rwBETWEEN: op = doBETWEEN; break;
      case rwNOT:
        NextToken();
        if (IsWord(rwBETWEEN)) {
          op = doNOTBETWEEN;
        } else if (IsWord(rwIN)) {
          op = doNOTIN;
        } else if (IsWord(rwLIKE)) {
          op = doNOTLIKE;
        }
        break;
      case rwIS: {
        NextToken();
        bool negated = false;
        if (IsWord(rwNOT)) {
          negated = true;
          NextToken();
        }
        if (IsWord(rwNULL) || IsWord(rwUNKNOWN)) {
          op = negated ? doISNOTNULL : doISNULL;
        } else if (IsWord(rwTRUE)) {
          op = negated ? doFALSE : doTRUE;
        } else if (IsWord(rwFALSE)) {
          op = negated ? doTRUE : doFALSE;
        }
        break;
      }
      default: break;
    }
  } else if (Token().TokenType == tktString && IsOperatorText(Token().Text)) {
    // Operators are plain tokens of their own.
    op = SymbolOperator(Token().Text);
  }
  if (op == doUNDEFINED) {
    RestoreTokenPosition(start);
    return op;
  }
  if (op == doEQ || op == doNE) {
    // x = NULL and x = '' test for null. The next token is looked at where
    // it lies: most comparisons are no such test.
    const TSQLCommand& command = LLex.CurrentCommand();
    // A saved position is an index into the command's Tokens, so adding 1 peeks at the next token
    // without moving. For x = NULL the parser then moves onto NULL and reports doISNULL, leaving
    // the operator's last token current as in the other cases.
    const int32_t next = SaveTokenPosition() + 1;
    if (next >= 0 && next < command.NumTokens()) {
      const TToken& t = command.Tokens[static_cast<size_t>(next)];
      if (IsReservedWord(t, rwNULL) || IsEmptyQuotedString(t)) {
        NextToken();
        return op == doEQ ? doISNULL : doISNOTNULL;
      }
    }
  }
  return op;
}

TQLVDataOperator TQLVExprParser::SymbolOperator(std::u16string_view t) {
  // Symbols have one or two characters. A second character that forms no known pair gives
  // doUNDEFINED rather than the one-character operator, so <! is not read as <.
  if (t.empty() || t.size() > 2) return doUNDEFINED;
  const char16_t second = t.size() > 1 ? t[1] : u'\0';
  switch (t[0]) {
    case u'<':
      if (second == u'\0') return doLT;
      if (second == u'>') return doNE;
      if (second == u'=') return doLE;
      if (second == u'<') return doSHL;
      return doUNDEFINED;
    case u'>':
      if (second == u'\0') return doGT;
      if (second == u'=') return doGE;
      if (second == u'>') return doSHR;
      return doUNDEFINED;
    case u'=': return second == u'\0' || second == u'=' ? doEQ : doUNDEFINED;
    case u'!': return second == u'=' ? doNE : doUNDEFINED;
    case u'&':
      if (second == u'\0') return doBitwiseAND;
      return second == u'&' ? doAND : doUNDEFINED;
    case u'|':
      if (second == u'\0') return doBitwiseOR;
      return second == u'|' ? doOR : doUNDEFINED;
    default: break;
  }
  // The symbols below exist only as single characters, so +- or ** ends here.
  if (second != u'\0') return doUNDEFINED;
  switch (t[0]) {
    case u'~': return doBitwiseNOT;
    case u'^': return doXOR;
    case u'+': return doADD;
    case u'-': return doSUB;
    case u'*': return doMUL;
    case u'%': return doMOD;
    case u'/': return doDIV;
    default: return doUNDEFINED;
  }
}

// Tells which operators ParseBinary may put between two operands. The ~ is among them so that a ~
// b reaches CreateOperatorNode, which refuses it with 12545; IN, BETWEEN, LIKE and the IS tests
// are not, as ApplyPostfix reads those.
bool TQLVExprParser::IsBinaryOperator(TQLVDataOperator op) {
  switch (op) {
    case doEQ:
    case doNE:
    case doGT:
    case doLT:
    case doGE:
    case doLE:
    case doAND:
    case doOR:
    case doADD:
    case doSUB:
    case doMUL:
    case doDIV:
    case doMOD:
    case doBitwiseNOT:
    case doBitwiseAND:
    case doBitwiseOR:
    case doSHL:
    case doSHR:
    case doXOR: return true;
    default: return false;
  }
}

// A higher number binds tighter: in a = b + c * d the product (3) groups first, then the sum (2),
// then the comparison (1).
int32_t TQLVExprParser::GetOperatorPriority(TQLVDataOperator op) {
  switch (op) {
    case doNOT: return 4;
    case doMUL:
    case doDIV:
    case doMOD:
    case doBitwiseNOT:
    case doBitwiseAND:
    case doSHL:
    case doSHR: return 3;
    case doADD:
    case doSUB:
    case doCONCAT:
    case doBitwiseOR:
    case doXOR: return 2;
    case doEQ:
    case doNE:
    case doGT:
    case doLT:
    case doGE:
    case doLE:
    case doIN:
    case doNOTIN:
    case doBETWEEN:
    case doNOTBETWEEN:
    case doLIKE:
    case doNOTLIKE:
    case doISNULL:
    case doISNOTNULL:
    case doTRUE:
    case doFALSE: return 1;
    default: return 0;
  }
}

TQLVExprNodePtr TQLVExprParser::CreateOperatorNode(TQLVExprNodePtr node1, TQLVExprNodePtr node2, TQLVDataOperator op) {
  TQLVExpression* parent = FContext.ParentExpr;
  const auto missing = [&](int32_t code, bool unaryOperator) {
    const std::u16string first = unaryOperator ? u"nil" : ExprNodeDescription(node1.get());
    RaiseQLV(
        code, msg::SOperandsNotParsed,
        {first, ExprNodeDescription(node2.get()), OperatorDisplayName(op), Token().Text, Token().LineNum, Token().ColumnNum});
  };
  const bool both = node1 != nullptr && node2 != nullptr;
  TQLVExprNodePtr result;
  switch (op) {
    case doEQ:
    case doNE:
    case doGT:
    case doLT:
    case doGE:
    case doLE:
      if (!both) missing(12528, false);
      result = std::make_unique<TQLVExprNodeComparison>(parent, op, std::move(node1), std::move(node2),
                                                        FContext.ThreeValueLogic, FContext.CaseInsensitive,
                                                        FContext.PartialKey);
      break;
    case doNOT:
    case doFALSE:
      if (node1 == nullptr) missing(12529, true);
      result = std::make_unique<TQLVExprNodeBoolean>(parent, doNOT, std::move(node1), true, false);
      break;
    case doTRUE: return node1;
    case doISNULL:
    case doISNOTNULL:
      if (node1 == nullptr) missing(12532, true);
      result = std::make_unique<TQLVExprNodeBoolean>(parent, op, std::move(node1), true, false);
      break;
    case doOR:
    case doAND:
      if (!both) missing(12530, false);
      // SymbolOperator reports || as doOR whatever its operands are, and the choice falls here:
      // name || 'x' with a text column becomes a doCONCAT node, while a = 1 || b = 2 stays a
      // Boolean OR.
      if (op == doOR && (IsStringOperand(node1.get()) || IsStringOperand(node2.get()))) {
        result = std::make_unique<TQLVExprNodeStringFunction>(parent, doCONCAT, std::move(node1), std::move(node2),
                                                              attBoth, true, false);
        break;
      }
      if (node1->DataOperator() == op && dynamic_cast<TQLVExprNodeBoolean*>(node1.get()) != nullptr) {
        // A chain of ANDs (ORs) is one node.
        const int32_t depth = std::max(Depth(node1.get()), Depth(node2.get()) + 1);
        node1->AddChild(std::move(node2));
        node1->SetParsedDepth(depth);
        return node1;
      }
      result = std::make_unique<TQLVExprNodeBoolean>(parent, op, std::move(node1), std::move(node2), true, false);
      break;
    case doADD:
      if (!both) missing(12530, false);
      if (IsStringOperand(node1.get()) || IsStringOperand(node2.get())) {
        result = std::make_unique<TQLVExprNodeStringFunction>(parent, doCONCAT, std::move(node1), std::move(node2),
                                                              attBoth, true, false);
        break;
      }
      // Sums are flattened like AND chains: 1 + 2 + 3 becomes one doADD node with three children.
      // Subtraction, multiplication, division and modulo get a new node for each operator instead.
      if (node1->DataOperator() == doADD && dynamic_cast<TQLVExprNodeArithmetic*>(node1.get()) != nullptr) {
        const int32_t depth = std::max(Depth(node1.get()), Depth(node2.get()) + 1);
        node1->AddChild(std::move(node2));
        node1->SetParsedDepth(depth);
        return node1;
      }
      result = std::make_unique<TQLVExprNodeArithmetic>(parent, op, std::move(node1));
      result->AddChild(std::move(node2));
      break;
    case doSUB:
    case doMUL:
    case doDIV:
    case doMOD:
      if (!both) missing(12530, false);
      result = std::make_unique<TQLVExprNodeArithmetic>(parent, op, std::move(node1));
      result->AddChild(std::move(node2));
      break;
    case doBitwiseNOT:
      // "~" takes one operand; a ~ b has no meaning.
      if (node1 == nullptr || node2 != nullptr) missing(12545, true);
      result = std::make_unique<TQLVExprNodeArithmetic>(parent, op, std::move(node1));
      break;
    case doBitwiseAND:
    case doBitwiseOR:
    case doSHL:
    case doSHR:
    case doXOR:
      if (!both) missing(12546, false);
      result = std::make_unique<TQLVExprNodeArithmetic>(parent, op, std::move(node1));
      result->AddChild(std::move(node2));
      break;
    // Predicates with operands of their own are built by ParseIn, ParseBetween and ParseLike, and
    // do not come through here.
    default: return nullptr;
  }
  CheckDepth(result.get());
  return result;
}

// ---- Expressions ----

TQLVExprNodePtr TQLVExprParser::ParseExpression(bool binary, bool required, bool concatOnly) {
  // A right parenthesis here means an empty place, and null is returned even when `required` is
  // set, so callers must still handle null. Without `binary`, only one unary operand is read.
  if (IsRightParen()) return nullptr;
  if (!binary) return ParseUnary(required);
  TQLVExprNodePtr node = ParseBinary(0, concatOnly);
  if (node == nullptr && required) RaiseExpected(12525);
  return node;
}

// Precedence climbing: operators of `minPriority` and above, left to right
// among equals, a higher priority on the right grouping first.
TQLVExprNodePtr TQLVExprParser::ParseBinary(int32_t minPriority, bool concatOnly) {
  TQLVExprNodePtr left = ReadOperand(minPriority == 0 ? 12524 : 12535);
  if (left == nullptr) return nullptr;
  for (;;) {
    const int32_t start = SaveTokenPosition();
    // For a LIKE pattern only + and || may continue the expression, so in x LIKE 'a' || 'b' AND y
    // the AND is left for the caller.
    if (concatOnly && !IsSymbol(u"+") && !IsSymbol(u"||")) break;
    const TQLVDataOperator op = GetOperator();
    if (op == doUNDEFINED) break;
    const int32_t priority = GetOperatorPriority(op);
    // A predicate left here (the IN that ends the first argument of POS)
    // is no operator between two operands.
    if (priority < minPriority || !IsBinaryOperator(op)) {
      RestoreTokenPosition(start);
      break;
    }
    NextToken();
    // Asking for one priority higher makes equals group to the left: in 10 - 4 - 3 the right side
    // takes only 4, giving (10 - 4) - 3 = 3. In 2 + 3 * 4 the right side accepts the product,
    // giving 14.
    TQLVExprNodePtr right = ParseBinary(priority + 1, concatOnly);
    left = CreateOperatorNode(std::move(left), std::move(right), op);
  }
  return left;
}

// One operand of the binary loop: a parenthesised expression or a unary
// one, with the postfix predicates that follow it.
TQLVExprNodePtr TQLVExprParser::ReadOperand(int32_t parenCode) {
  if (!IsLeftParen()) return ApplyPostfix(ParseUnary(false));
  TDepthGuard guard(*this);
  NextToken();
  if (AtEnd()) RaiseExpected(parenCode);
  // Parentheses lift the stop before IN, so an IN inside them is read as a predicate; the flag
  // comes back for the text after the right parenthesis.
  const bool stopBeforeIn = std::exchange(FStopBeforeIn, false);
  TQLVExprNodePtr inner = ParseBinary(0, false);
  FStopBeforeIn = stopBeforeIn;
  if (inner == nullptr) RaiseExpected(12527);
  if (!IsRightParen()) RaiseAtToken(12518, msg::SRightParenExpected);
  NextToken();
  return ApplyPostfix(std::move(inner));
}

TQLVExprNodePtr TQLVExprParser::ParseUnary(bool required) {
  if (IsRightParen()) return nullptr;
  if (AtEnd()) {
    if (required) RaiseExpected(12527);
    return nullptr;
  }
  // A run of prefix signs recurses once for each sign, so the levels are counted before there is a
  // node for CheckDepth to measure.
  TDepthGuard guard(*this);
  const int32_t start = SaveTokenPosition();
  TQLVExprNodePtr node;
  bool prefix = true;
  if (IsWord(rwNOT) || IsSymbol(u"!")) {
    const bool word = IsWord(rwNOT);
    NextToken();
    if (AtEnd()) RaiseExpected(12520);
    // NOT EXISTS is passed to the sub-query as a negation, with no doNOT node around it. If no
    // SELECT follows, node stays null and the text is read as an ordinary NOT.
    if (word && IsWord(rwEXISTS)) node = ParseExistsSubQuery(true);
    if (node == nullptr) node = CreateOperatorNode(ParseExpression(true, true), nullptr, doNOT);
  } else if (IsSymbol(u"~")) {
    NextToken();
    if (AtEnd()) RaiseExpected(12521);
    node = CreateOperatorNode(ParseExpression(true, true), nullptr, doBitwiseNOT);
  } else if (IsSymbol(u"+")) {
    NextToken();
    if (AtEnd()) RaiseExpected(12522);
    // A unary plus leaves no node: +x gives the tree of x.
    node = ParseUnary(false);
  } else if (IsSymbol(u"-")) {
    NextToken();
    if (AtEnd()) RaiseExpected(12523);
    TQLVExprNodePtr operand;
    if (IsLeftParen()) {
      NextToken();
      if (AtEnd()) RaiseExpected(12537);
      operand = ParseExpression(true, false);
      if (operand != nullptr) {
        if (!IsRightParen()) RaiseAtToken(12518, msg::SRightParenExpected);
        NextToken();
      }
    } else {
      operand = ParseUnary(false);
    }
    if (operand != nullptr) {
      // Negation is a doSUB node with one child, which tells it from the two-child subtraction.
      node = std::make_unique<TQLVExprNodeArithmetic>(FContext.ParentExpr, doSUB, std::move(operand));
    }
  } else {
    prefix = false;
  }
  // A prefix without an operand ends here with the position back on the prefix, and `prefix` keeps
  // that token from being tried as a simple operand. The caller gets null, or 12527 if an operand
  // was required.
  if (node == nullptr) {
    RestoreTokenPosition(start);
    if (!prefix) node = ParseSimpleOperand();
    if (node == nullptr) {
      if (required) RaiseExpected(12527);
      return nullptr;
    }
    node = ApplyPostfix(std::move(node));
  }
  CheckDepth(node.get());
  return node;
}

TQLVExprNodePtr TQLVExprParser::ParseSimpleOperand() {
  if (AtEnd()) return nullptr;
  // Arguments inside a call are whole expressions again.
  const bool stopBeforeIn = std::exchange(FStopBeforeIn, false);
  TQLVExprNodePtr node = ParseSimpleOperandGroups();
  FStopBeforeIn = stopBeforeIn;
  return node;
}

TQLVExprNodePtr TQLVExprParser::ParseSimpleOperandGroups() {
  // The first reader to return a node wins. A reader that returns null must leave the current
  // token where it found it, since the next one starts there.
  TQLVExprNodePtr node;
  if ((node = ParseNullConstant())) return node;
  if ((node = ParseBooleanConstant())) return node;
  if ((node = ParseConditionalGroup())) return node;
  if ((node = ParseNumericGroup())) return node;
  if ((node = ParseStringGroup())) return node;
  if ((node = ParseDateGroup())) return node;
  return ParseBLOBOrCast();
}

// Wraps the operand in the predicate that follows it and takes the result as the operand of the
// next one, until something else comes up. That token is put back, so ParseBinary can read it as
// an operator.
TQLVExprNodePtr TQLVExprParser::ApplyPostfix(TQLVExprNodePtr node) {
  if (node == nullptr) return node;
  for (;;) {
    const int32_t start = SaveTokenPosition();
    const TQLVDataOperator op = GetOperator();
    if (FStopBeforeIn && (op == doIN || op == doNOTIN)) {
      RestoreTokenPosition(start);
      return node;
    }
    switch (op) {
      case doISNULL:
      case doISNOTNULL:
      case doTRUE:
      case doFALSE:
        node = CreateOperatorNode(std::move(node), nullptr, op);
        NextToken();
        break;
      case doIN:
      case doNOTIN:
        NextToken();
        node = ParseIn(std::move(node), op);
        if (node == nullptr) RaiseExpected(12538);
        break;
      case doBETWEEN:
      case doNOTBETWEEN:
        NextToken();
        node = ParseBetween(std::move(node), op);
        if (node == nullptr) RaiseExpected(12539);
        break;
      case doLIKE:
      case doNOTLIKE:
        NextToken();
        node = ParseLike(std::move(node), op);
        if (node == nullptr) RaiseExpected(12540);
        break;
      // A comparison belongs here only when ANY, SOME or ALL with a SELECT follows. Otherwise the
      // position returns to the operator and ParseBinary builds the plain comparison.
      case doEQ:
      case doNE:
      case doGT:
      case doLT:
      case doGE:
      case doLE: {
        NextToken();
        bool bNot = false;
        if (IsWord(rwNOT)) {
          bNot = true;
          NextToken();
        }
        TQLVDataOperator subOp = doUNDEFINED;
        if (IsWord(rwANY) || IsWord(rwSOME)) subOp = doSubQueryANY;
        if (IsWord(rwALL)) subOp = doSubQueryALL;
        TQLVExprNodePtr sub;
        if (subOp != doUNDEFINED) {
          NextToken();
          // `node` goes by reference and is moved from only once a SELECT is found, so when other
          // text follows it is still whole and can be returned.
          sub = ParseSubQuery(subOp, bNot, node, op);
        }
        if (sub == nullptr) {
          RestoreTokenPosition(start);
          return node;
        }
        node = std::move(sub);
        break;
      }
      default: RestoreTokenPosition(start); return node;
    }
    // Nodes from ParseIn, ParseBetween, ParseLike and the sub-queries get their depth recorded
    // here, as they do not pass through CreateOperatorNode.
    CheckDepth(node.get());
  }
}

TQLVExprNodePtr TQLVExprParser::ParseIn(TQLVExprNodePtr node, TQLVDataOperator op) {
  // The sub-query form is tried first and outside the try block, so its errors reach the caller as
  // raised. The host is asked for an IN sub-query with doEQ as the comparison, and NOT IN is the
  // same request negated.
  TQLVExprNodePtr sub = ParseSubQuery(doSubQueryIN, op == doNOTIN, node, doEQ);
  if (sub != nullptr) return sub;
  if (!IsLeftParen()) return nullptr;
  try {
    // Child 0 is the tested value and the list values follow, so x IN (1, 2) has three children.
    auto list = std::make_unique<TQLVExprNodeBoolean>(FContext.ParentExpr, op, std::move(node), true, false);
    NextToken();
    while (!IsRightParen()) {
      if (AtEnd()) return nullptr;
      list->AddChild(ParseExpression(true, true));
      if (IsComma()) { NextToken(); }
    }
    NextToken();
    // An engine error inside the list becomes null, which ApplyPostfix reports as 12538.
    return list;
  } catch (const EQLVException&) { return nullptr; }
}

TQLVExprNodePtr TQLVExprParser::ParseBound(int32_t parenCode) {
  // A bound without parentheses is one unary operand, because a full expression would take the AND
  // that separates the bounds. So BETWEEN (a + 1) AND 9 needs its parentheses.
  if (!IsLeftParen()) return ParseExpression(false, false);
  NextToken();
  if (AtEnd()) RaiseExpected(parenCode);
  TQLVExprNodePtr bound = ParseExpression(true, false);
  if (bound == nullptr || !IsRightParen()) return nullptr;
  NextToken();
  return bound;
}

TQLVExprNodePtr TQLVExprParser::ParseBetween(TQLVExprNodePtr node, TQLVDataOperator op) {
  const int32_t start = SaveTokenPosition();
  // An engine error raised in a bound ends like a missing AND: position restored, null returned,
  // and 12539 from ApplyPostfix.
  try {
    TQLVExprNodePtr low = ParseBound(12533);
    if (low != nullptr && IsWord(rwAND)) {
      NextToken();
      TQLVExprNodePtr high = ParseBound(12534);
      if (high != nullptr) {
        // The children are the value, the low bound and the high bound, in that order.
        auto result =
            std::make_unique<TQLVExprNodeBoolean>(FContext.ParentExpr, op, std::move(node), std::move(low),
                                                  std::move(high), FContext.CaseInsensitive, FContext.PartialKey);
        return result;
      }
    }
  } catch (const EQLVException&) {}
  RestoreTokenPosition(start);
  return nullptr;
}

TQLVExprNodePtr TQLVExprParser::ParseLike(TQLVExprNodePtr node, TQLVDataOperator op) {
  const int32_t start = SaveTokenPosition();
  TQLVExprNodePtr pattern;
  if (IsLeftParen()) {
    NextToken();
    if (AtEnd()) RaiseExpected(12544);
    pattern = ParseExpression(true, false);
    if (pattern != nullptr) {
      if (!IsRightParen()) RaiseAtToken(12518, msg::SRightParenExpected);
      NextToken();
    }
  } else {
    pattern = ParseExpression(true, false, true);
  }
  if (pattern == nullptr) {
    RestoreTokenPosition(start);
    return nullptr;
  }
  auto result = std::make_unique<TQLVExprNodeBoolean>(FContext.ParentExpr, op, std::move(node), std::move(pattern),
                                                      FContext.CaseInsensitive, FContext.PartialKey);
  if (IsWord(rwESCAPE)) {
    NextToken();
    TQLVExprNodePtr escape = ParseExpression(false, false);
    if (escape == nullptr) return nullptr;
    // The escape character, when given, is the third child after the text and the pattern.
    result->AddChild(std::move(escape));
  }
  return result;
}

// Null comes back for an empty argument, as in F(), because ParseExpression tests for the right
// parenthesis first; other text that starts no expression raises.
TQLVExprNodePtr TQLVExprParser::ParseArgument() { return ParseExpression(true, true); }

// ---- Constants, parameters, fields ----

bool TQLVExprParser::IsOperatorText(std::u16string_view text) {
  // Tests the characters only, so a run such as +- counts as operator text although SymbolOperator
  // gives it no meaning. GetOperator then finds no operator, and ParseField refuses it as an
  // unquoted name.
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char16_t c) {
    switch (c) {
      case u'<':
      case u'>':
      case u'=':
      case u'!':
      case u'+':
      case u'-':
      case u'*':
      case u'/':
      case u'%':
      case u'&':
      case u'|':
      case u'^':
      case u'~': return true;
      default: return false;
    }
  });
}

TQLVExprNodePtr TQLVExprParser::ParseNullConstant() {
  if (!IsWord(rwNULL)) return nullptr;
  auto node = std::make_unique<TQLVExprNodeConst>(FContext.ParentExpr, true, false);
  TQLVVariant value(bftSignedInt32);
  node->SetDataValue(value, true);
  NextToken();
  return node;
}

TQLVExprNodePtr TQLVExprParser::ParseBooleanConstant() {
  if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
    auto node = std::make_unique<TQLVExprNodeConst>(FContext.ParentExpr, true, false);
    TQLVVariant value;
    value.SetAsBoolean(IsWord(rwTRUE));
    node->SetDataValue(value, true);
    NextToken();
    return node;
  }
  return ParseParameter(TParamGroup::Boolean);
}

TQLVExprNodePtr TQLVExprParser::ParseNumberConstant() {
  TQLVBaseFieldType type;
  if (Token().TokenType == tktInt) {
    type = bftSignedInt64;
  } else if (Token().TokenType == tktFloat) {
    type = bftDouble;
  } else {
    return nullptr;
  }
  auto node = std::make_unique<TQLVExprNodeConst>(FContext.ParentExpr, true, false);
  TQLVVariant value(type);
  const std::string text = WideToAnsi(Token().Text);
  int64_t integer = 0;
  long double real = 0;
  // The common forms directly; the value's own conversion reads (or
  // refuses) the rest.
  if (type == bftSignedInt64 && TextToInt64(text, integer)) {
    value.SetAsInt64(integer);
  } else if (type == bftDouble && TextToFloat(text, real)) {
    value.SetAsDouble(static_cast<double>(real));
  } else {
    value.SetAsString(text);
  }
  node->SetDataValue(value, true);
  NextToken();
  return node;
}

TQLVExprNodePtr TQLVExprParser::ParseStringConstant() {
  if (Token().TokenType != tktQuotedString) return nullptr;
  auto node = std::make_unique<TQLVExprNodeConst>(FContext.ParentExpr, true, false);
  TQLVVariant value;
  value.SetAsWideString(Token().Text);
  value.ConvertWideStringToAnsiStringIfNotUnicode();
  node->SetDataValue(value, true);
  NextToken();
  return node;
}

TQLVExprNodePtr TQLVExprParser::ParseParameter(TParamGroup group) {
  // Null with nothing consumed means the parameter's value is of another group, whose reader can
  // still take it.
  if (Token().TokenType != tktParameter) return nullptr;
  // A lexer without a parameter list gives no value: a null of no type.
  static const TQLVVariant kNoValue;
  const TQLVVariant& value = Token().ParamValue != nullptr ? *Token().ParamValue : kNoValue;
  bool member = false;
  switch (group) {
    case TParamGroup::Boolean: member = value.DataType() == bftLogical; break;
    case TParamGroup::Numeric:
      // A null belongs here whatever its type, except a null Boolean, which the Boolean group
      // takes. A null varchar parameter thus becomes a constant through the Numeric group and not
      // the String one.
      member = value.DataType() != bftLogical &&
               (value.IsNull() || value.IsNumericDataType() || value.DataType() == bftBytes);
      break;
    case TParamGroup::String: member = !value.IsNull() && (value.IsStringDataType() || value.IsBlob()); break;
    case TParamGroup::Date: member = !value.IsNull() && value.IsDateTimeDataType(); break;
  }
  if (!member) return nullptr;
  auto node = std::make_unique<TQLVExprNodeConst>(FContext.ParentExpr, true, false);
  // The conversion below may change the value, so it works on a copy and the parameter keeps its
  // value as given.
  TQLVVariant copy;
  copy.Assign(&value, true);
  if (group == TParamGroup::Numeric || group == TParamGroup::String) copy.ConvertWideStringToAnsiStringIfNotUnicode();
  node->SetDataValue(copy, true);
  node->SetParameter(true, WideNameCRC(Token().Text, true));
  NextToken();
  return node;
}

TQLVExprNodePtr TQLVExprParser::ParseField() {
  // A reserved word passes here because it may be a table name before a dot; as the column name it
  // is refused below unless bracketed or back-quoted.
  const auto isName = [](const TToken& t) {
    switch (t.TokenType) {
      case tktString: return !IsOperatorText(t.Text);
      case tktBracketedString:
      case tktBackQuotedString:
      case tktReservedWord: return true;
      default: return false;
    }
  };
  if (!isName(Token())) return nullptr;
  // The names are read where they lie in the command, not copied.
  const TSQLCommand& command = LLex.CurrentCommand();
  const int32_t start = SaveTokenPosition();
  const TToken* first = &command.Tokens[static_cast<size_t>(start)];
  const TToken* field = first;
  std::u16string_view tableName;
  NextToken();
  if (Token().TokenType == tktDot) {
    NextToken();
    // table.* stands for every column of that table in a select list.
    const bool allFields = Token().TokenType == tktString && Token().Text == u"*";
    if (!isName(Token()) && !allFields) {
      RestoreTokenPosition(start);
      return nullptr;
    }
    tableName = first->Text;
    field = &command.Tokens[static_cast<size_t>(SaveTokenPosition())];
    NextToken();
  }
  // A name followed by a left parenthesis is a function call and not a column, so LENGTH(x) leaves
  // here with the position restored.
  if (field->TokenType == tktReservedWord || IsLeftParen()) {
    RestoreTokenPosition(start);
    return nullptr;
  }
  return std::make_unique<TQLVExprNodeField>(FContext.ParentExpr, FContext.Cursor, field->Text, tableName);
}

// ---- Sub-queries ----

TQLVExprParserHost& TQLVExprParser::Host(int32_t line, int32_t column) const {
  // The context's own host is preferred to the shared one set by SetExprParserHost; with neither,
  // 12549 reports the place the caller passes in.
  TQLVExprParserHost* host = FContext.Host != nullptr ? FContext.Host : ExprParserHost();
  if (host == nullptr) RaiseQLV(12549, msg::SSQLLayerMissing, {Token().Text, line, column});
  return *host;
}

// A SELECT, in parentheses or not, at the current token; `sourceNode` is
// taken only when one is there.
TQLVExprNodePtr TQLVExprParser::ParseSubQuery(TQLVDataOperator op, bool bNot, TQLVExprNodePtr& sourceNode,
                                              TQLVDataOperator comparisonOp) {
  // Without a SELECT the position is restored and `sourceNode` stays with the caller, which lets
  // ParseIn go on to a value list and ApplyPostfix to a plain comparison.
  const int32_t start = SaveTokenPosition();
  const bool paren = IsLeftParen();
  if (paren) NextToken();
  if (!IsWord(rwSELECT)) {
    RestoreTokenPosition(start);
    return nullptr;
  }
  TQLVExprParserHost& host = Host(Token().LineNum, Token().ColumnNum);
  TQLVSQLDatabaseParams params;
  params.Session = FContext.Session;
  params.ParamsSet = true;
  params.DatabaseName = FContext.DatabaseName;
  params.SessionName = FContext.SessionName;
  params.InMemory = FContext.InMemory;
  params.RequestLive = true;
  params.Params = FContext.Params;
  params.CaseInsensitive = FContext.CaseInsensitive;
  TQLVExprNodePtr node = host.ParseSubQuery(FContext.ParentExpr, LLex, params, FContext.StoredFunction, op, bNot,
                                            std::move(sourceNode), comparisonOp);
  // The host has moved the lexer past the SELECT, so the parser must catch up with it before
  // testing for the right parenthesis.
  FollowLexer();
  if (paren) {
    if (!IsRightParen()) RaiseAtToken(12518, msg::SRightParenExpected);
    NextToken();
  }
  return node;
}

TQLVExprNodePtr TQLVExprParser::ParseExistsSubQuery(bool bNot) {
  if (!IsWord(rwEXISTS)) return nullptr;
  const int32_t start = SaveTokenPosition();
  NextToken();
  // EXISTS has no value to compare, so an empty source node is passed.
  TQLVExprNodePtr none;
  TQLVExprNodePtr node = ParseSubQuery(doSubQueryEXISTS, bNot, none, doEQ);
  if (node == nullptr) RestoreTokenPosition(start);
  return node;
}

// ---- Entry points ----

void TQLVExprParser::CheckEndOfCommand() const {
  if (!AtEnd()) RaiseAtToken(12547, msg::SUnexpectedToken);
}

TQLVExprNodePtr TQLVExprParser::ParseForFilter() {
  // A filter must be one whole expression: a = 1 b raises 12547 at b, and so does a leading right
  // parenthesis, for which ParseExpression returns null.
  TQLVExprNodePtr node = ParseExpression(true, true);
  CheckEndOfCommand();
  return node;
}

TQLVExprNodePtr ParseFilterText(std::u16string_view text, const TQLVSQLParams* params,
                                const TQLVExprParseContext& context) {
  TQLVLexer lexer(text, params);
  // Text in which the lexer finds no command gives null and no error.
  if (!lexer.GetNextCommand()) return nullptr;
  TQLVExprNodePtr node;
  {
    // The parser lives in its own block, so it is gone before the lexer is moved to the next
    // command.
    TQLVExprParser parser(lexer, context);
    node = parser.ParseForFilter();
  }
  // A second command is text the filter would silently leave out.
  if (lexer.GetNextCommand()) {
    TToken token;
    lexer.GetCurrentToken(token);
    RaiseQLV(12547, msg::SUnexpectedToken, {token.Text, token.LineNum, token.ColumnNum});
  }
  return node;
}

// ---- SQL type names ----

TQLVAdvancedFieldType SQLTypeNameToFieldType(std::string_view name) {
  std::string upper(name);
  // Only a to z are folded, independent of the locale, and the table is compared exactly, so its
  // names must be in upper case to be found.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const TSQLFieldType& row : SQLFieldTypes()) {
    if (row.SqlName == upper) return row.AdvancedFieldType;
  }
  return aftUnknown;
}

std::string_view FieldTypeToSQLTypeName(TQLVAdvancedFieldType fieldType) {
  // Where several names share a type the first row wins, so table order decides the name given
  // out. A type with no row gives an empty view.
  for (const TSQLFieldType& row : SQLFieldTypes()) {
    if (row.AdvancedFieldType == fieldType) return row.SqlName;
  }
  return {};
}

}  // namespace qlv
