// The expression object's text builders: filters, conditions and values of
// a statement, and the condition analysis over parsed filters.
#include <gtest/gtest.h>

#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVLexer.h"
#include "tests/expressions/ExprObjectTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;

class FilterTest : public TableFixture {
 protected:
  std::string Filter(std::u16string_view text) {
    TQLVExpression e;
    e.ParseForFilter(&cursor, text, false, false);
    return Print(e);
  }
};

TEST_F(FilterTest, ParsesBindsAndFlattensTheConjuncts) {
  const std::pair<std::u16string_view, const char*> cases[] = {
      {u"I = 1", "=(I,1)"},
      {u"I = 1 AND (A = 2 AND (B = 3 AND S = 4))", "AND(=(I,1),=(A,2),=(B,3),=(S,4))"},
      {u"(I = 1 AND A = 2) AND B = 3", "AND(=(I,1),=(A,2),=(B,3))"},
      {u"I = 1 OR A = 2 AND B = 3", "AND(OR(=(I,1),=(A,2)),=(B,3))"},  // AND and OR share a priority
      {u"/* head */ I = 1 -- tail", "=(I,1)"},
  };
  for (const auto& [text, tree] : cases) EXPECT_EQ(Filter(text), tree) << WideToUtf8(text);

  Set(kI, Int(1));
  Set(kV, Str("Abc"));
  TQLVExpression e;
  e.ParseForFilter(&cursor, u"I = 1 AND V = 'abc'", false, false);
  EXPECT_FALSE(e.GetResult());
  e.ParseForFilter(&cursor, u"I = 1 AND V = 'abc'", true, false);
  EXPECT_TRUE(e.GetResult());
  EXPECT_EQ(e.Cursor(), &cursor);
  EXPECT_EQ(e.Lexer(), nullptr);  // the filter's lexer is gone with the call
  cursor.SetCaseInsensitive(true);
  e.ParseForFilter(&cursor, u"V = 'ABC'", false, false);
  EXPECT_TRUE(e.CaseInsensitive());  // the cursor's own flag counts as well
}

TEST_F(FilterTest, BlankFiltersAndLeftoverTokens) {
  for (std::u16string_view blank : {u"", u"   ", u"/* nothing */", u"-- nothing", u";"}) {
    TQLVExpression e;
    EXPECT_EQ(ExpectCode(30119, [&] { e.ParseForFilter(&cursor, blank, false, false); }),
              "Blank SQL command - Native error: 30119")
        << WideToUtf8(blank);
  }
  TQLVExpression e;
  EXPECT_EQ(ExpectCode(12547, [&] { e.ParseForFilter(&cursor, u"I = 1 A = 2", false, false); }),
            "Unexpected token 'A' found at line 1, column 7 - Native error: 12547");
  ExpectCode(12547, [&] { e.ParseForFilter(&cursor, u"I = 1 (A)", false, false); });
  ExpectCode(30060, [&] { e.ParseForFilter(&cursor, u"I = 1)", false, false); });  // the tokenizer's first
  ExpectCode(30115, [&] { e.ParseForFilter(&cursor, u"NOPE = 1", false, false); });
}

TEST(StatementExpressions, ConditionAndValueStopBeforeTheRest) {
  TQLVLexer lexer(u"A = 1 AND B = 2 ORDER BY A", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TQLVExpression condition;
  condition.ParseForBooleanExpression(lexer);
  EXPECT_EQ(Print(condition), "AND(=(A,1),=(B,2))");
  TToken token;
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.Text, u"ORDER");
  EXPECT_EQ(condition.Lexer(), &lexer);

  TQLVLexer values(u"A + 1, 'x'", nullptr);
  ASSERT_TRUE(values.GetNextCommand());
  TQLVExpression first, second;
  first.ParseForValueExpression(values);
  EXPECT_EQ(Print(first), "+(A,1)");
  values.GetNextToken(token);  // the comma
  second.ParseForValueExpression(values);
  EXPECT_EQ(Print(second), "'x'");
  EXPECT_EQ(second.GetValue(false)->AsString(), "x");
}

TEST(StatementExpressions, EndOfCommandHasCodesOfItsOwn) {
  TQLVLexer lexer(u"SELECT\n  A", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken token;
  lexer.GetNextToken(token);
  lexer.GetNextToken(token);  // past A
  TQLVExpression e;
  EXPECT_EQ(ExpectCode(30118, [&] { e.ParseForBooleanExpression(lexer); }),
            "Unexpected end of SQL command found at line 2, column 3 - Native error: 30118");
  EXPECT_EQ(ExpectCode(30136, [&] { e.ParseForValueExpression(lexer); }),
            "Unexpected end of SQL command found at line 2, column 3 - Native error: 30136");
}

TEST(StatementExpressions, ParserErrorsPassThroughAndLeaveTheOldValueTree) {
  TQLVLexer lexer(u"A +", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TQLVExpression e(nullptr, nullptr, Int(5));
  EXPECT_THROW(e.ParseForValueExpression(lexer), EQLVException);
  EXPECT_EQ(Print(e), "5");  // a value builder does not free the tree first
}

class ParsedScanTest : public TableFixture {};

TEST_F(ParsedScanTest, IndexedConjunctsOfAFilterAreLentAndReturned) {
  Index({u"A"});
  Index({u"B"});
  TQLVExpression e;
  e.ParseForFilter(&cursor, u"A = 1 AND B > 2", false, false);
  TQLVScanSearchConditionArray conditions;
  TQLVExtractedConditionsInfo info;
  conditions.AddExpression(&e);
  conditions.ExtractConditionsFromExpressions(&indexes, info);
  EXPECT_EQ(conditions.Count(), 3);
  EXPECT_TRUE(e.IsEmpty());
  conditions.ReturnConditionsToExpressions(info);
  EXPECT_EQ(Print(e), "AND(=(A,1),>(B,2))");

  // Nested conjuncts reach the top level by the flattening of the parse.
  e.ParseForFilter(&cursor, u"S = 0 AND (A = 1 AND (B > 2 OR I = 3))", false, false);
  conditions.ExtractConditionsFromExpressions(&indexes, info);
  EXPECT_EQ(info.size(), 1u);
  EXPECT_EQ(Print(e), "AND(=(S,0),OR(>(B,2),=(I,3)))");
  conditions.ReturnConditionsToExpressions(info);
}

}  // namespace
}  // namespace qlv

namespace qlv {
namespace {

using namespace exprtest;

class ParsedFilterRowsTest : public TableFixture {};

// The benchmark's filter over every small case of its columns, against the
// answer computed here. A null a is the dialect's NULL + x = x; a null b
// makes the sum null and the row fail.
TEST_F(ParsedFilterRowsTest, ArithmeticAndLikeOverRecordBuffers) {
  TQLVExpression e;
  e.ParseForFilter(&cursor, u"(a + b * 2 > 10) AND (v LIKE 'x%')", false, false);
  SCOPED_TRACE(Print(e));
  std::vector<uint8_t> row = record;
  for (int a = -1; a < 10; ++a) {
    for (int b = -1; b < 10; ++b) {
      for (const char* v : {"xa", "ax", "x", "Xb"}) {
        std::fill(row.begin(), row.end(), 0);
        cursor.InternalInitRecord(row.data(), false);
        TQLVVariant x;
        if (a >= 0) {
          x.SetAsInteger(a);
          cursor.SetFieldValue(x, kA, true, row.data());
        }
        if (b >= 0) {
          x.SetAsInteger(b);
          cursor.SetFieldValue(x, kB, true, row.data());
        }
        TQLVVariant s(bftVarchar);
        s.SetAsString(v);
        cursor.SetFieldValue(s, kV, true, row.data());
        e.AssignCursorBuffer(row.data());
        const bool expected = b >= 0 && (a >= 0 ? a : 0) + b * 2 > 10 && v[0] == 'x';
        ASSERT_EQ(e.GetResult(), expected) << a << " " << b << " " << v;
      }
    }
  }
}

}  // namespace
}  // namespace qlv
