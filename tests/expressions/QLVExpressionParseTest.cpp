// The expression object's text builders: filters, conditions and values of
// a statement, and the condition analysis over parsed filters.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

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
// answer computed here. A null a or b makes the sum null and the row fail.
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
        const bool expected = a >= 0 && b >= 0 && a + b * 2 > 10 && v[0] == 'x';
        ASSERT_EQ(e.GetResult(), expected) << a << " " << b << " " << v;
      }
    }
  }
}

}  // namespace
}  // namespace qlv

namespace qlv {
namespace {

using namespace exprtest;

// Columns M currency, I integer, L largeint, F float, E extended.
class CurrencyComparisonTest : public ::testing::Test {
 protected:
  enum : int32_t { kM, kI, kL, kF, kE };
  void SetUp() override {
    const std::pair<std::u16string_view, TQLVAdvancedFieldType> columns[] = {
        {u"M", aftCurrency}, {u"I", aftInteger}, {u"L", aftLargeint}, {u"F", aftDouble}, {u"E", aftExtended}};
    for (const auto& [name, type] : columns) {
      TQLVFieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, 0);
    }
    fields.RecalcFieldOffsets();
    cursor.SetDefs(&fields, &fields);
    record.assign(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
    cursor.InternalInitRecord(record.data(), false);
    cursor.SetCurrentRecordBuffer(record.data());
  }
  void Set(int32_t fieldNo, TQLVVariant& v) { cursor.SetFieldValue(v, fieldNo, true, record.data()); }
  bool Result(const std::string& text) {
    TQLVExpression e;
    e.ParseForFilter(&cursor, Utf8ToWide(text), false, false);
    return e.GetResult();
  }

  TQLVFieldDefs fields;
  FakeCursor cursor;
  std::vector<uint8_t> record;
};

// A currency amount against each kind of number, as a constant and as a
// column, under every operator and in both orders: the answer is the one of
// the two amounts themselves, so 2.5 is never equal to 2.
TEST_F(CurrencyComparisonTest, CurrencyMeetsEveryNumberAsCurrencyOnEitherSide) {
  struct TOther {
    const char* Name;
    int32_t FieldNo;
    const char* ConstantFormat;  // %s is the value's text
    void (*Store)(TQLVVariant&, double);
  };
  const TOther others[] = {
      {"integer", kI, "CAST(%s AS INTEGER)", [](TQLVVariant& v, double x) { v.SetAsInteger(static_cast<int32_t>(x)); }},
      {"large integer", kL, "%s", [](TQLVVariant& v, double x) { v.SetAsInt64(static_cast<int64_t>(x)); }},
      {"float", kF, "%s", [](TQLVVariant& v, double x) { v.SetAsDouble(x); }},
      {"extended", kE, "CAST(%s AS EXTENDED)", [](TQLVVariant& v, double x) { v.SetAsExtended(x); }},
  };
  // The currency amount and the number; each number is exact in every type
  // that holds it.
  const std::pair<double, double> amounts[] = {{2.5, 2}, {2, 2}, {1.5, 2}, {-0.5, 0}, {3000000000.5, 3000000000.0}};
  const std::pair<const char*, std::function<bool(double, double)>> ops[] = {
      {"=", std::equal_to<>()}, {"<>", std::not_equal_to<>()}, {"<", std::less<>()},
      {"<=", std::less_equal<>()}, {">", std::greater<>()}, {">=", std::greater_equal<>()}};
  auto text = [](double x) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f", x);
    return std::string(s);
  };
  int checked = 0;
  for (const TOther& other : others) {
    for (const auto& [money, number] : amounts) {
      if (other.FieldNo == kI && number > INT32_MAX) continue;
      const bool integral = other.FieldNo == kI || other.FieldNo == kL;
      const std::string numberText = integral ? std::to_string(static_cast<int64_t>(number)) : text(number);
      char constant[64];
      std::snprintf(constant, sizeof constant, other.ConstantFormat, numberText.c_str());
      TQLVVariant m, n;
      m.SetAsCurrency(money);
      other.Store(n, number);
      Set(kM, m);
      Set(other.FieldNo, n);
      const std::string moneyForms[] = {"M", "CAST(" + text(money) + " AS MONEY)"};
      const std::string numberForms[] = {WideToUtf8(fields.GetDef(other.FieldNo)->Name()), constant};
      for (const std::string& a : moneyForms) {
        for (const std::string& b : numberForms) {
          for (const auto& [op, holds] : ops) {
            const std::string forward = a + " " + op + " " + b;
            const std::string backward = b + " " + op + " " + a;
            EXPECT_EQ(Result(forward), holds(money, number)) << other.Name << ": " << forward;
            EXPECT_EQ(Result(backward), holds(number, money)) << other.Name << ": " << backward;
            checked += 2;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 900);
}

// A comparison that cannot be made names the types in the order it compares
// them: for = the column first, a constant last.
TEST_F(CurrencyComparisonTest, IncompatibleTypesAreNamedInTheOrderCompared) {
  TQLVVariant m;
  m.SetAsCurrency(1);
  Set(kM, m);
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"TRUE = M", "Cannot compare Incompatible DataTypes: 'CURRENCY' and 'LOGICAL' - Native error: 30044"},
      {u"M = TRUE", "Cannot compare Incompatible DataTypes: 'CURRENCY' and 'LOGICAL' - Native error: 30044"},
      {u"TRUE < M", "Cannot compare Incompatible DataTypes: 'LOGICAL' and 'CURRENCY' - Native error: 30044"},
      {u"TRUE = CAST(1 AS MONEY)",
       "Cannot compare Incompatible DataTypes: 'CURRENCY' and 'LOGICAL' - Native error: 30044"},
      {u"CAST(1 AS MONEY) = TRUE",
       "Cannot compare Incompatible DataTypes: 'CURRENCY' and 'LOGICAL' - Native error: 30044"},
  };
  for (const auto& [filter, message] : cases) {
    TQLVExpression e;
    e.ParseForFilter(&cursor, filter, false, false);
    EXPECT_EQ(ExpectCode(30044, [&] { e.GetResult(); }), message) << WideToUtf8(filter);
  }
}

}  // namespace
}  // namespace qlv

namespace qlv {
namespace {

using namespace exprtest;

class PartialKeyFilterTest : public TableFixture {};

// A dataset filter compares partially by default: the value, written on
// either side of =, gives the length, and the text it is compared with must
// begin with it.
TEST_F(PartialKeyFilterTest, TheValueGivesTheLengthOnEitherSideOfEquals) {
  Set(kV, Str("abc"));
  const std::pair<const char16_t*, bool> cases[] = {
      {u"UPPER(V) = 'AB'", true},    {u"'AB' = UPPER(V)", true},  {u"V = 'ab'", true},
      {u"'ab' = V", true},           {u"UPPER(V) = 'ABCD'", false}, {u"'ABCD' = UPPER(V)", false},
      {u"'AB' = UPPER(V) || ''", true},
  };
  for (const auto& [filter, holds] : cases) {
    TQLVExpression e;
    e.ParseForFilter(&cursor, filter, false, true);
    EXPECT_EQ(e.GetResult(), holds) << WideToUtf8(filter);
  }
}

}  // namespace
}  // namespace qlv
