// TQLVExprParser: builds an expression tree from the tokens of a lexer.
//
// It reads from the lexer's current token and stops at the first token that
// cannot continue the expression, leaving it current for the caller (a
// statement parser goes on from there). The tree it answers is the
// caller's; on an error nothing built is left behind.
//
// Grouping. Binary operators group by priority, left to right among equals
// (precedence climbing):
//   4  NOT
//   3  * / % MOD DIV & << >> SHL SHR
//   2  + - || (as concatenation) | ^ XOR
//   1  comparisons, and the postfix predicates
//   0  AND OR && || (AND does not bind tighter than OR)
// The dialect's traps, kept on purpose:
// - a OR b AND c is (a OR b) AND c.
// - NOT, "!" and "~" take the whole rest of the expression or parenthesis:
//   NOT a = 1 AND b = 2 is NOT (a = 1 AND b = 2).
// - "||" is OR; it concatenates only when an operand is a string or a
//   string function. "+" concatenates strings at priority 2.
// - x = NULL and x = '' test IS NULL, x <> NULL and x <> '' IS NOT NULL;
//   IS TRUE is the operand, IS FALSE and IS NOT TRUE are NOT.
// - Postfix predicates (IS, IN, BETWEEN, LIKE, comparisons with ANY, SOME,
//   ALL) bind to the operand just before them: a + b IN (1, 2) is
//   a + (b IN (1, 2)). A BETWEEN bound is one operand; a LIKE pattern takes
//   only + and ||.
// - IN lists need no commas: x IN (1 -2) holds one element, -1.
//
// Limits. Parentheses, prefix operators, calls and CASE nest at most
// kMaxExpressionDepth levels, and no tree grows deeper than that: deeper
// input raises 12548 "Expression too deeply nested …", so parsing and
// evaluation never run out of stack.
//
// Not thread-safe: a parser belongs to the thread of its lexer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/QLVExprNode.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/values/QLVDateArithmetic.h"
#include "engine/values/QLVFieldTypes.h"

namespace qlv {

class TParams;
class TQLVBaseSession;
class TQLVCursor;
class TQLVExprParserHost;
class TQLVStoredFunction;

inline constexpr int32_t kMaxExpressionDepth = 256;

// What the nodes a parse builds take from the expression that owns them.
struct TQLVExprParseContext {
  TQLVExpression* ParentExpr = nullptr;          // the owner of the nodes
  TQLVCursor* Cursor = nullptr;                  // field nodes bind to it
  TQLVBaseSession* Session = nullptr;            // stored-function calls
  TQLVStoredFunction* StoredFunction = nullptr;  // the routine being compiled
  bool CaseInsensitive = false;
  bool PartialKey = false;
  bool ThreeValueLogic = false;
  bool InMemory = false;
  std::string DatabaseName;
  std::string SessionName;
  TParams* Params = nullptr;  // handed to sub-queries
  // The SQL layer's nodes; nullptr takes the one registered at start-up.
  TQLVExprParserHost* Host = nullptr;
};

class TQLVExprParser {
 public:
  // Starts at the lexer's current token. Both must outlive the parser.
  TQLVExprParser(TQLVLexer& lexer, const TQLVExprParseContext& context);
  TQLVExprParser(const TQLVExprParser&) = delete;
  TQLVExprParser& operator=(const TQLVExprParser&) = delete;

  // `binary` false reads one operand (prefixes, a simple operand and its
  // postfix predicates), true a whole operator expression. `required`
  // makes a missing expression an error (12525, 12527), else nullptr.
  // `concatOnly` accepts only "+" and "||" between operands. nullptr at
  // once, without error, when the current token is ")".
  TQLVExprNodePtr ParseExpression(bool binary, bool required, bool concatOnly = false);
  // A whole filter or condition: a required expression, and nothing after
  // it (12547 "Unexpected token …" otherwise).
  TQLVExprNodePtr ParseForFilter();
  // Raises 12547 when a token is left in the command.
  void CheckEndOfCommand() const;

  const TToken& CurrentToken() const { return *FToken; }

 private:
  class TDepthGuard;

  // ---- Tokens ----
  const TToken& Token() const { return *FToken; }
  // Takes the lexer's current token where it lies. Past the end the token
  // becomes `previous` with the kind tktNone, as the lexer leaves a copy
  // there: errors at the end name its text and position.
  bool FollowLexer(const TToken& previous) {
    if (const TToken* t = LLex.CurrentTokenInPlace()) {
      FToken = t;
      return true;
    }
    if (&previous != &FEndToken) FEndToken = previous;
    FEndToken.TokenType = tktNone;
    FToken = &FEndToken;
    return false;
  }
  bool FollowLexer() { return FollowLexer(*FToken); }
  bool NextToken() {
    LLex.StepToNextToken();
    return FollowLexer();
  }
  bool AtEnd() const { return Token().TokenType == tktNone; }
  int32_t SaveTokenPosition() const { return LLex.GetCurrentTokenNo(); }
  void RestoreTokenPosition(int32_t pos) {
    if (pos == LLex.GetCurrentTokenNo()) return;
    LLex.SetCurrentTokenNo(pos);
    FollowLexer();
  }
  bool IsWord(TReservedWord word) const { return IsReservedWord(Token(), word); }
  bool IsSymbol(std::u16string_view text) const { return !AtEnd() && IsOperatorToken(Token(), text); }
  bool IsLeftParen() const { return Token().TokenType == tktLeftParenthesis; }
  bool IsRightParen() const { return Token().TokenType == tktRightParenthesis; }
  bool IsComma() const { return Token().TokenType == tktComma; }

  // ---- Errors, at the current token ----
  [[noreturn]] void RaiseExpected(int32_t code) const;
  [[noreturn]] void RaiseTokenExpected(int32_t code, std::string_view expected) const;
  [[noreturn]] void RaiseArgumentExpected(int32_t code, std::string_view function) const;
  [[noreturn]] void RaiseAtToken(int32_t code, std::string_view message) const;
  [[noreturn]] void RaiseWithFunction(int32_t code, std::string_view message, std::string_view function) const;
  [[noreturn]] void RaiseAtPosition(int32_t code, std::string_view message) const;
  void CheckDepth(TQLVExprNode* node);

  // ---- Operators ----
  TQLVDataOperator GetOperator();
  // The operator an operator token's text stands for; doUNDEFINED for none.
  static TQLVDataOperator SymbolOperator(std::u16string_view text);
  static int32_t GetOperatorPriority(TQLVDataOperator op);
  // Operators the binary loop reads between two operands ("~" only to
  // refuse it there).
  static bool IsBinaryOperator(TQLVDataOperator op);
  TQLVExprNodePtr CreateOperatorNode(TQLVExprNodePtr node1, TQLVExprNodePtr node2, TQLVDataOperator op);
  TQLVExprNodePtr ParseBinary(int32_t minPriority, bool concatOnly);
  TQLVExprNodePtr ReadOperand(int32_t parenCode);
  TQLVExprNodePtr ParseUnary(bool required);
  TQLVExprNodePtr ParseSimpleOperand();
  TQLVExprNodePtr ParseSimpleOperandGroups();
  TQLVExprNodePtr ApplyPostfix(TQLVExprNodePtr node);
  TQLVExprNodePtr ParseIn(TQLVExprNodePtr node, TQLVDataOperator op);
  TQLVExprNodePtr ParseBetween(TQLVExprNodePtr node, TQLVDataOperator op);
  TQLVExprNodePtr ParseBound(int32_t parenCode);
  TQLVExprNodePtr ParseLike(TQLVExprNodePtr node, TQLVDataOperator op);
  // An argument of a function: a whole required expression, or nullptr
  // (without error) when the token cannot start one.
  TQLVExprNodePtr ParseArgument();
  // The depth of `node`'s subtree: recorded in each node built, so that a
  // deep tree is found without walking it again.
  static int32_t Depth(TQLVExprNode* node);
  // Operators are plain tokens too; they never name a column or a routine.
  static bool IsOperatorText(std::u16string_view text);

  // ---- Simple operands ----
  TQLVExprNodePtr ParseNullConstant();
  TQLVExprNodePtr ParseBooleanConstant();
  TQLVExprNodePtr ParseNumberConstant();
  TQLVExprNodePtr ParseStringConstant();
  enum class TParamGroup { Boolean, Numeric, String, Date };
  // A parameter token whose value belongs to `group`.
  TQLVExprNodePtr ParseParameter(TParamGroup group);
  TQLVExprNodePtr ParseField();
  // `sourceNode` is taken only when a sub-query is there.
  TQLVExprNodePtr ParseSubQuery(TQLVDataOperator op, bool bNot, TQLVExprNodePtr& sourceNode,
                                TQLVDataOperator comparisonOp);
  TQLVExprNodePtr ParseExistsSubQuery(bool bNot);
  TQLVExprParserHost& Host(int32_t line, int32_t column) const;

  // ---- Function groups (one file each) ----
  TQLVExprNodePtr ParseConditionalGroup();
  TQLVExprNodePtr ParseNumericGroup();
  TQLVExprNodePtr ParseStringGroup();
  TQLVExprNodePtr ParseDateGroup();
  TQLVExprNodePtr ParseBLOBOrCast();

  TQLVExprNodePtr ParseIsNullFunction();
  TQLVExprNodePtr ParseNullIf();
  TQLVExprNodePtr ParseCoalesce();
  TQLVExprNodePtr ParseCase();
  TQLVExprNodePtr ParseStoredFunctionCall();
  TQLVExprNodePtr ParseVariable();
  TQLVExprNodePtr ParseCountAll();
  TQLVExprNodePtr ParseAggregate();
  TQLVExprNodePtr ParseMathFunction();
  TQLVExprNodePtr ParsePos();
  TQLVExprNodePtr ParseLength();
  TQLVExprNodePtr ParseLastAutoInc();
  TQLVExprNodePtr ParseStringFunction();
  TQLVExprNodePtr ParseDateFunction();
  TQLVDatePart ParseDatePart();
  TQLVExprNodePtr ParseToDate();
  TQLVExprNodePtr ParseDateAdd();
  TQLVExprNodePtr ParseDateDiff();
  TQLVExprNodePtr ParseDatePartFunction();
  TQLVExprNodePtr ParseToBlob();
  TQLVExprNodePtr ParseCast();

  TQLVLexer& LLex;
  const TQLVExprParseContext& FContext;
  // Past the end of the command: see FollowLexer.
  TToken FEndToken;
  // The current token, in the lexer's command or FEndToken.
  const TToken* FToken = &FEndToken;
  int32_t FNesting = 0;
  // Set while the first argument of POS reads: its IN is the separator.
  bool FStopBeforeIn = false;
};

// Tokenizes the first command of `text` (with `params` for its parameter
// tokens, may be nullptr) and parses it with ParseForFilter. nullptr when
// the text holds no token (empty or comments only).
TQLVExprNodePtr ParseFilterText(std::u16string_view text, const TQLVSQLParams* params,
                                const TQLVExprParseContext& context);

// The advanced type of the first row of the SQL type-name table named
// `name` (any letter case), aftUnknown when none.
TQLVAdvancedFieldType SQLTypeNameToFieldType(std::string_view name);
// The name of the first row of that table with type `fieldType`; empty when
// none.
std::string_view FieldTypeToSQLTypeName(TQLVAdvancedFieldType fieldType);

}  // namespace qlv
