// The expression grammar: grouping, prefixes, postfix predicates, constants,
// fields, and the errors of the parser, each as printed trees or codes.
#include <gtest/gtest.h>

#include <string>

#include "tests/expressions/ExprParserTestSupport.h"

namespace qlv::exprtest {
namespace {

// AND and OR share one priority and group left to right, so "a OR b AND c" is (AND (OR a b) c),
// not the usual SQL reading. Comparisons bind tighter than both, and arithmetic tighter still. A
// run of one operator such as + or AND becomes a single node with many operands, while
// subtractions nest in pairs because their order matters.
TEST(QLVExprParserTest, GroupsByPriorityLeftToRightAmongEquals) {
  ExpectTrees({
      {"a OR b AND c", "(AND (OR a b) c)"},
      {"a AND b OR c", "(OR (AND a b) c)"},
      {"a + b * c - d", "(SUB (ADD a (MUL b c)) d)"},
      {"(a + b) * c", "(MUL (ADD a b) c)"},
      {"a - b - c", "(SUB (SUB a b) c)"},
      // A rising third level groups on the right first.
      {"x = 1 AND y = a + 1", "(AND (EQ x 1) (EQ y (ADD a 1)))"},
      {"a = b + c * d", "(EQ a (ADD b (MUL c d)))"},
      {"a * b + c = d", "(EQ (ADD (MUL a b) c) d)"},
      {"a AND b AND c", "(AND a b c)"},
      {"1 + 2 + 3", "(ADD 1 2 3)"},
      {"a < b AND c >= d OR e <> f", "(OR (AND (LT a b) (GE c d)) (NE e f))"},
      {"a MOD b DIV c", "(DIV (MOD a b) c)"},
      {"a & b | c", "(BitwiseOR (BitwiseAND a b) c)"},
      {"a SHL 2 XOR b >> 1", "(XOR (SHL a 2) (SHR b 1))"},
  });
}

// Every spelling of an operator symbol, and runs of symbols that spell none.
TEST(QLVExprParserTest, OperatorSymbols) {
  // The symbols && and || give the same nodes as the words AND and OR when the operands are plain
  // fields. A comparison with NULL or an empty text becomes a null test at once, so in "x = NULL
  // AND y" the AND receives the finished (ISNULL x).
  ExpectTrees({
      {"a = b", "(EQ a b)"},
      {"a == b", "(EQ a b)"},
      {"a <> b", "(NE a b)"},
      {"a != b", "(NE a b)"},
      {"a < b", "(LT a b)"},
      {"a > b", "(GT a b)"},
      {"a <= b", "(LE a b)"},
      {"a >= b", "(GE a b)"},
      {"a << b", "(SHL a b)"},
      {"a >> b", "(SHR a b)"},
      {"a & b", "(BitwiseAND a b)"},
      {"a | b", "(BitwiseOR a b)"},
      {"a && b", "(AND a b)"},
      {"a || b", "(OR a b)"},
      {"a ^ b", "(XOR a b)"},
      {"a + b", "(ADD a b)"},
      {"a - b", "(SUB a b)"},
      {"a * b", "(MUL a b)"},
      {"a / b", "(DIV a b)"},
      {"a % b", "(MOD a b)"},
      {"x == NULL", "(ISNULL x)"},
      {"x != ''", "(ISNOTNULL x)"},
      {"x = NULL AND y", "(AND (ISNULL x) y)"},
  });
  // Runs the tokenizer splits into two operators: the first misses its
  // right operand. Symbols of no operator end the expression.
  const std::pair<const char*, const char*> errors[] = {
      {"a =< b", "E12528"}, {"a => b", "E12528"}, {"a <=> b", "E12528"}, {"a === b", "E12528"},
      {"a &| b", "E12546"}, {"a !! b", "E12547"}, {"a ! b", "E12547"},
  };
  for (const auto& [text, code] : errors) EXPECT_EQ(Parsed(text), code) << text;
}

// NOT and ~ take everything to their right: "~ a + 1" complements the sum. A minus takes only the
// next operand, so "-a * b" multiplies the negated a; it prints as SUB with one operand. A plus
// leaves no node. The space in "- - 1" is needed because "--" starts a comment.
TEST(QLVExprParserTest, PrefixOperators) {
  ExpectTrees({
      {"NOT a = 1 AND b = 2", "(NOT (AND (EQ a 1) (EQ b 2)))"},
      {"! a", "(NOT a)"},
      {"~ a + 1", "(BitwiseNOT (ADD a 1))"},
      {"-a * b", "(MUL (SUB a) b)"},
      {"- (a + b)", "(SUB (ADD a b))"},
      {"+a", "a"},
      {"a = - - 1", "(EQ a (SUB (SUB 1)))"},
  });
}

// Equality with NULL, '' or "" is parsed as IS NULL, and UNKNOWN is another word for NULL. The
// truth tests have no node of their own: IS TRUE and IS NOT FALSE both yield x itself, and the
// other two yield (NOT x).
TEST(QLVExprParserTest, NullAndTruthTests) {
  ExpectTrees({
      {"x = NULL", "(ISNULL x)"},
      {"x = ''", "(ISNULL x)"},
      {"x <> NULL", "(ISNOTNULL x)"},
      {"x != \"\"", "(ISNOTNULL x)"},
      {"x IS NULL", "(ISNULL x)"},
      {"x IS NOT UNKNOWN", "(ISNOTNULL x)"},
      {"x IS TRUE", "x"},
      {"x IS NOT FALSE", "x"},
      {"x IS FALSE", "(NOT x)"},
      {"x IS NOT TRUE", "(NOT x)"},
  });
}

// The operands decide what || and + mean: text gives CONCAT, numbers give OR or ADD. The priority
// of || stays that of OR even for text, so in "'a' || 'b' = 'ab'" the comparison is grouped first.
// One text operand is enough: "a + 'x'" is a CONCAT, whose text result makes the next + a CONCAT
// too.
TEST(QLVExprParserTest, ConcatenationAndOr) {
  ExpectTrees({
      {"'a' || 'b'", "(CONCAT 'a' 'b')"},
      {"'a' + 'b'", "(CONCAT 'a' 'b')"},
      {"1 || 0", "(OR 1 0)"},
      {"'a' || 'b' = 'ab'", "(CONCAT 'a' (EQ 'b' 'ab'))"},
      {"a + 'x' + b", "(CONCAT (CONCAT a 'x') b)"},
  });
}

// A predicate applies to the operand just before it, so "a + b IN (1, 2)" tests b and not the sum.
// Commas in a list are optional, but "1 -2" is then one subtraction, not two values. BETWEEN
// claims the first AND for itself, and a bound that is a sum needs parentheses. A LIKE pattern
// takes in a following chain of + or ||, and ESCAPE adds a third operand.
TEST(QLVExprParserTest, PostfixPredicates) {
  ExpectTrees({
      {"a + b IN (1, 2)", "(ADD a (IN b 1 2))"},
      {"x IN (1 2 3)", "(IN x 1 2 3)"},
      {"x IN (1 -2)", "(IN x (SUB 1 2))"},
      {"x NOT IN (1, 2)", "(NOTIN x 1 2)"},
      {"x BETWEEN 1 AND 5", "(BETWEEN x 1 5)"},
      {"x NOT BETWEEN (a + 1) AND b", "(NOTBETWEEN x (ADD a 1) b)"},
      {"x LIKE 'a%' AND y = 1", "(AND (LIKE x 'a%') (EQ y 1))"},
      {"x LIKE 'a' + '%'", "(LIKE x (CONCAT 'a' '%'))"},
      {"x LIKE 'a' || b || '%'", "(LIKE x (CONCAT (CONCAT 'a' b) '%'))"},
      {"x LIKE '5!%' ESCAPE '!'", "(LIKE x '5!%' '!')"},
      {"x NOT LIKE ('a' + b)", "(NOTLIKE x (CONCAT 'a' b))"},
      // A postfix predicate after a parenthesised operand applies to it.
      {"(a + b) IN (1, 2)", "(IN (ADD a b) 1 2)"},
      {"(a) LIKE 'x%'", "(LIKE a 'x%')"},
      {"(a) IS NULL AND b = 1", "(AND (ISNULL a) (EQ b 1))"},
      {"-(a) IS NULL", "(ISNULL (SUB a))"},
  });
}

// In "a = NULL + 1" the null test is complete as soon as NULL is read, so the + applies to its
// result. Brackets and backquotes turn reserved words into field names and are not part of the
// printed name; a bare "order" is error 12525.
TEST(QLVExprParserTest, ConstantsAndFields) {
  ExpectTrees({
      {"a = 12", "(EQ a 12)"},
      {"a = 1.5", "(EQ a 1.5)"},
      {"a = NULL + 1", "(ADD (ISNULL a) 1)"},
      {"t.a = [select]", "(EQ t.a select)"},
      {"`order` = TRUE", "(EQ order TRUE)"},
      {"[my field] > FALSE", "(GT my field FALSE)"},
  });
}

TEST(QLVExprParserTest, ErrorsCarryCodeAndPosition) {
  // A null Message means that only the code is checked for that row.
  struct TErrorCase {
    const char* Text;
    int32_t Code;
    const char* Message;
  };
  // Columns are counted from the start of the command, not of the text: in "a = 1; b = 2" the b is
  // reported at column 2, the count starting again after the semicolon. Without the semicolon, in
  // "a = 1 b = 2", it is at column 7.
  const TErrorCase cases[] = {
      {"a +", 12530,
       "Error parsing operator - some operands not parsed, operand1 = TQLVExprNodeField(.a), operand2 = nil, operator "
       "= '+', token = +, line = 1, column = 3 - Native error: 12530"},
      {"a = ", 12528, nullptr},
      {"a AND", 12530, nullptr},
      {"a | ", 12546, nullptr},
      {"x IN (1, 2", 30059, nullptr},
      {"a = 1; b = 2", 12547, "Unexpected token 'b' found at line 1, column 2 - Native error: 12547"},
      {"()", 12527, nullptr},
      {"- ()", 12525, nullptr},
      {"a LIKE ('x' 'y')", 12518, nullptr},
      {"x BETWEEN 1 5", 12539, nullptr},
      {"a + b *", 12530, nullptr},
      {"(a b)", 12518, "')' symbol expected, but 'b' found at line 1, column 4 - Native error: 12518"},
      {"a = 1 b = 2", 12547, "Unexpected token 'b' found at line 1, column 7 - Native error: 12547"},
      {"x IN 1", 12538, nullptr},
      {"x BETWEEN a + 1 AND b", 12539, nullptr},
      {"x LIKE", 12540, nullptr},
      {"order", 12525, nullptr},
      {"NOT", 12520, nullptr},
      {"a = -", 12523, nullptr},
      {"a ~ b", 12545, nullptr},
  };
  for (const TErrorCase& c : cases) {
    TParseOutcome outcome = ParseOutcome(std::string_view(c.Text));
    EXPECT_EQ(outcome.Code, c.Code) << c.Text << " gave " << outcome.Tree << outcome.Message;
    // The guard is needed because comparing a std::string with a null character pointer is
    // undefined.
    if (c.Message != nullptr) { EXPECT_EQ(outcome.Message, c.Message) << c.Text; }
  }
}

}  // namespace
}  // namespace qlv::exprtest
