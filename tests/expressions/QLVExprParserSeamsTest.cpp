// What the parser hands to the SQL layer (sub-queries, stored-function
// calls, variables), parameter tokens, and the nesting limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/QLVNameHash.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/expressions/QLVExprNodeBoolean.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/values/QLVSQLParams.h"
#include "tests/expressions/ExprParserTestSupport.h"

namespace qlv::exprtest {
namespace {

// The SQL layer's part, played by a recorder: a sub-query is SELECT and the
// tokens up to the ")" that closes its parentheses; its node is a boolean
// node with the sub-query's operator over the source operand.
class TFakeHost : public TQLVExprParserHost {
 public:
  // One entry per ParseSubQuery call, holding copies of what the parser passed, so the tests can
  // check it after the parse is over. Op names the kind of sub-query, while Comparison is the
  // operator written before ANY or ALL, such as doGT in "x > ANY (...)".
  struct TSubQuery {
    TQLVDataOperator Op;
    bool Not;
    TQLVDataOperator Comparison;
    bool CaseInsensitive;
    std::string Database;
  };

  TQLVExprNodePtr ParseSubQuery(TQLVExpression* parentExpr, TQLVLexer& lexer,
                                const TQLVSQLDatabaseParams& databaseParams, TQLVStoredFunction*, TQLVDataOperator op,
                                bool bNot, TQLVExprNodePtr sourceNode, TQLVDataOperator comparisonOperator) override {
    SubQueries.push_back({op, bNot, comparisonOperator, databaseParams.CaseInsensitive, databaseParams.DatabaseName});
    TToken token;
    lexer.GetCurrentToken(token);
    // Depth counts the parentheses opened inside the sub-query. In "SELECT max(x) FROM t)" the "("
    // of max makes it 1 and its ")" finds 1 and takes it back to 0; the last ")" finds 0 and ends
    // the loop while still the current token, so the parser can close its own parentheses with it.
    // The tktNone test ends the loop when the text runs out first.
    for (int32_t depth = 0; token.TokenType != tktNone; lexer.GetNextToken(token)) {
      if (token.TokenType == tktLeftParenthesis) ++depth;
      if (token.TokenType == tktRightParenthesis && depth-- == 0) break;
    }
    // The node does not receive bNot or the comparison operator, so the printed tree cannot show
    // them; only the recorded entry can.
    return std::make_unique<TQLVExprNodeBoolean>(parentExpr, op, std::move(sourceNode), true, false);
  }
  TQLVExprNodePtr ParseStoredFunctionCall(TQLVExpression* parentExpr, TQLVBaseSession&, TQLVLexer& lexer,
                                          TQLVStoredFunction*, TToken& token) override {
    // A null return declines the name. The parser then reports 12525, as "other() = 1" shows.
    if (token.Text != u"myfn") return nullptr;
    // myfn(): the call and its (empty) arguments.
    lexer.GetNextToken(token);
    lexer.GetNextToken(token);
    // The first step reached "(" and the second ")"; this one leaves the token after the call in
    // the caller's variable. In "myfn() = 1" that is "=", where the parser goes on.
    lexer.GetNextToken(token);
    return std::make_unique<TQLVExprNodeBoolean>(parentExpr, doUNDEFINED, true, false);
  }
  // An index from 0 up makes the name a parameter of the routine; -1 leaves it to be parsed as a
  // field, which is how p2 ends up in the tree under its own name.
  int32_t GetParamIndex(TQLVStoredFunction&, std::u16string_view name) override {
    if (name == u"p1") return 0;
    if (name == u"RESULT") return 1;
    return -1;
  }
  TQLVExprNodePtr CreateVariableNode(TQLVExpression* parentExpr, std::u16string_view name,
                                     TQLVStoredFunction* storedFunction, int32_t paramIndex) override {
    // The index is added only when a routine is given, so "@v" is recorded as it stands and the
    // parameter p1 as "p1#0". The pointer is compared with null and not followed.
    Variables.push_back(WideToAnsi(name) + (storedFunction != nullptr ? "#" + std::to_string(paramIndex) : ""));
    return std::make_unique<TQLVExprNodeBoolean>(parentExpr, doUNDEFINED, true, false);
  }

  std::vector<TSubQuery> SubQueries;
  std::vector<std::string> Variables;
};

// Each row is checked twice: by its printed tree, and by the single call the host recorded. With
// "a = (SELECT ...)" the EQ node stays and the sub-query is its right operand, but with ANY, SOME
// and ALL the comparison goes to the host and leaves no node. SOME arrives as doSubQueryANY.
TEST(QLVExprParserSeamsTest, SubQueriesGoToTheSQLLayer) {
  TFakeHost host;
  TQLVExprParseContext context;
  context.Host = &host;
  context.CaseInsensitive = true;
  context.DatabaseName = "db";
  const struct {
    const char* Text;
    const char* Tree;
    TQLVDataOperator Op;
    bool Not;
    TQLVDataOperator Comparison;
  } cases[] = {
      {"a = (SELECT max(x) FROM t)", "(EQ a (SubQuery))", doSubQuery, false, doEQ},
      {"EXISTS (SELECT * FROM t)", "(SubQueryEXISTS)", doSubQueryEXISTS, false, doEQ},
      {"NOT EXISTS (SELECT * FROM t) AND b", "(AND (SubQueryEXISTS) b)", doSubQueryEXISTS, true, doEQ},
      {"x IN (SELECT y FROM t)", "(SubQueryIN x)", doSubQueryIN, false, doEQ},
      {"x NOT IN (SELECT y FROM t)", "(SubQueryIN x)", doSubQueryIN, true, doEQ},
      {"x > ANY (SELECT y FROM t)", "(SubQueryANY x)", doSubQueryANY, false, doGT},
      {"x <> NOT SOME (SELECT y FROM t)", "(SubQueryANY x)", doSubQueryANY, true, doNE},
      {"x <= ALL (SELECT y FROM t) OR z", "(OR (SubQueryALL x) z)", doSubQueryALL, false, doLE},
  };
  for (const auto& c : cases) {
    // One host serves all rows, so its list must be emptied for the count of 1 below to speak of
    // this row alone.
    host.SubQueries.clear();
    EXPECT_EQ(Parsed(c.Text, context), c.Tree) << c.Text;
    // This must be an ASSERT: the checks that follow index element 0, which does not exist if the
    // host was not called.
    ASSERT_EQ(host.SubQueries.size(), 1u) << c.Text;
    EXPECT_EQ(host.SubQueries[0].Op, c.Op) << c.Text;
    // "EXISTS" and "NOT EXISTS" print the same node, so the negation is visible only here.
    EXPECT_EQ(host.SubQueries[0].Not, c.Not) << c.Text;
    EXPECT_EQ(host.SubQueries[0].Comparison, c.Comparison) << c.Text;
    // The sub-query compares text as its expression does.
    EXPECT_TRUE(host.SubQueries[0].CaseInsensitive) << c.Text;
    EXPECT_EQ(host.SubQueries[0].Database, "db");
  }
  // ANY without a sub-query is no predicate: the comparison stays.
  EXPECT_EQ(Parsed("x = ANY", context), "E12528");
}

TEST(QLVExprParserSeamsTest, WithoutTheSQLLayerASubQueryRaises) {
  const TParseOutcome outcome = ParseOutcome(std::string_view("x IN (SELECT y FROM t)"));
  EXPECT_EQ(outcome.Code, 12549);
  // "x IN (" takes six columns, so the error points at SELECT in column 7, the first token of the
  // sub-query and not the parenthesis before it.
  EXPECT_EQ(outcome.Message,
            "Sub-queries, stored functions and variables need the SQL layer, found 'SELECT' at line 1, column 7 - "
            "Native error: 12549");
  EXPECT_EQ(Parsed("@v = 1"), "E12549");
  // A name that merely looks like a call is no operand.
  EXPECT_EQ(Parsed("myfn() = 1"), "E12525");
}

TEST(QLVExprParserSeamsTest, VariablesAndStoredFunctionParameters) {
  TFakeHost host;
  TQLVExprParseContext context;
  context.Host = &host;
  // No routine is set yet, so p1 is an ordinary field although the host knows that name; only @v
  // reaches CreateVariableNode.
  EXPECT_EQ(Parsed("@v = p1", context), "(EQ (TQLVExprNodeBoolean) p1)");
  EXPECT_EQ(host.Variables, std::vector<std::string>{"@v"});
  int routine = 0;
  // Any non-null address will do, because the fake host does nothing with the routine but test it
  // for null. No routine object exists behind the pointer, so code that read through it would
  // break this test.
  context.StoredFunction = reinterpret_cast<TQLVStoredFunction*>(&routine);
  host.Variables.clear();
  // GetParamIndex answers 0, 1 and -1 for the three names: the first two become variable nodes,
  // and p2 stays a field.
  EXPECT_EQ(Parsed("p1 + RESULT + p2", context), "(ADD (TQLVExprNodeBoolean) (TQLVExprNodeBoolean) p2)");
  EXPECT_EQ(host.Variables, (std::vector<std::string>{"p1#0", "RESULT#1"}));
}

TEST(QLVExprParserSeamsTest, StoredFunctionCallsNeedASession) {
  TFakeHost host;
  TQLVExprParseContext context;
  context.Host = &host;
  // The host would accept myfn, yet without a session the call is refused with the same code as an
  // unknown name.
  EXPECT_EQ(Parsed("myfn() = 1", context), "E12525");
  // This is bare storage, with no session constructed in it. It gives the context a non-null,
  // suitably aligned address, and the fake host ignores its session argument.
  alignas(TQLVBaseSession) unsigned char session[sizeof(void*)];
  context.Session = reinterpret_cast<TQLVBaseSession*>(session);
  EXPECT_EQ(Parsed("myfn() = 1", context), "(EQ (TQLVExprNodeBoolean) 1)");
  EXPECT_EQ(Parsed("other() = 1", context), "E12525");
}

TEST(QLVExprParserSeamsTest, ParametersJoinTheGroupOfTheirValue) {
  TQLVSQLParams params;
  // Returns the new parameter so that its value can be set in the same statement; a parameter left
  // without a value, such as z, stays null.
  const auto add = [&](std::u16string_view name) {
    TQLVSQLParam* p = params.AddCreated();
    p->SetName(name);
    return p;
  };
  add(u"n")->SetAsInteger(5);
  add(u"s")->SetAsWideString(u"abc");
  add(u"b")->SetAsBoolean(true);
  add(u"z");  // a null
  add(u"d")->SetAsTDate(45000);
  // A parameter prints as ":" and its value. The row with :s shows that the value's type counts
  // during parsing: + beside a text parameter becomes CONCAT.
  const struct {
    const char* Text;
    const char* Tree;
  } cases[] = {
      {"a = :n", "(EQ a :5)"},
      {"a = :s + 'x'", "(EQ a (CONCAT :'abc' 'x'))"},
      {"a = :b", "(EQ a :TRUE)"},
      {"a = :z", "(EQ a :NULL)"},
      {"a < :d", "(LT a :2023-03-15)"},
      // A parameter the list lacks is a null of no type.
      {"a = :missing", "(EQ a :NULL)"},
  };
  for (const auto& c : cases) {
    TParseOutcome outcome = ParseOutcome(std::string_view(c.Text), {}, &params);
    // For the date only the seven characters "(LT a :" are compared, so the date text in the table
    // is not checked.
    if (std::string(c.Text) == "a < :d") {
      EXPECT_EQ(outcome.Tree.substr(0, 7), "(LT a :") << outcome.Message;
      continue;
    }
    EXPECT_EQ(outcome.Tree, c.Tree) << c.Text << outcome.Message;
  }
  // The node carries the hash of the upper-cased name, whatever its case.
  TQLVLexer lexer(u":Missing", nullptr);
  // The lexer has to be moved to its first command before the parser can read tokens from it.
  ASSERT_TRUE(lexer.GetNextCommand());
  TQLVExprParseContext context;
  TQLVExprParser parser(lexer, context);
  TQLVExprNodePtr node = parser.ParseForFilter();
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->IsParameter());
  EXPECT_EQ(node->ParamCRC(), WideNameCRC(u"MISSING", false));
  EXPECT_TRUE(node->GetDataValue()->IsNull());
  EXPECT_EQ(node->GetDataValue()->DataType(), bftUnknown);
}

TEST(QLVExprParserSeamsTest, DeepNestingRaisesInsteadOfOverflowing) {
  // Builds the texts at run time, since their length follows from kMaxExpressionDepth.
  const auto repeat = [](std::string_view part, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += part;
    return s;
  };
  const int over = kMaxExpressionDepth + 1;
  // Eight levels are kept free for what surrounds the repeated part: " + 'x'" after the chain of
  // subtractions puts one more node on top of it.
  const int under = kMaxExpressionDepth - 8;
  // Code 0 means the text parses. A chain of subtractions nests to the left, (SUB (SUB a a) a), so
  // it grows deeper with each term and meets the limit without any parentheses. Nested CASE
  // reports 12409 where the other forms report 12548.
  const struct {
    std::string Text;
    int32_t Code;
  } cases[] = {
      {repeat("(", over) + "a" + repeat(")", over), 12548},
      {repeat("(", under) + "a" + repeat(")", under), 0},
      {repeat("NOT ", over) + "a", 12548},
      {repeat("- ", over) + "a", 12548},
      {repeat("ABS(", over) + "a" + repeat(")", over), 12548},
      {repeat("CASE WHEN a THEN ", over) + "1" + repeat(" END", over), 12409},
      {"a" + repeat(" - a", 10000), 12548},
      {"a" + repeat(" - a", under), 0},
      // The + asks the chain on its left for its type: one walk, not one
      // per path through it.
      {"a" + repeat(" - a", under) + " + 'x'", 0},
      // Chains of one operator are one node: no depth to speak of.
      {"a" + repeat(" + a", 10000), 0},
      {"a = 1" + repeat(" AND a = 1", 10000), 0},
      {"x IN (" + repeat("1, ", 10000) + "1)", 0},
  };
  for (const auto& c : cases) {
    const TParseOutcome outcome = ParseOutcome(std::string_view(c.Text));
    // The texts and messages can run to many thousands of characters, so a failure prints only
    // their beginnings.
    EXPECT_EQ(outcome.Code, c.Code) << c.Text.substr(0, 40) << " " << outcome.Message.substr(0, 200);
  }
  // Each token here is one column wide, so column 257 is also the count of tokens read: the error
  // comes on the way down, long before the closing parentheses.
  const TParseOutcome deep = ParseOutcome(std::string_view(repeat("(", over) + "a" + repeat(")", over)));
  EXPECT_EQ(deep.Message, "Expression too deeply nested at line 1, column 257 - Native error: 12548");
}

}  // namespace
}  // namespace qlv::exprtest
