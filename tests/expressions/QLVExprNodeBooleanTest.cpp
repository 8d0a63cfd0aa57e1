// Logic and predicates: the null rules of both evaluations, IN, BETWEEN
// and LIKE, with their case rules and errors.
#include "engine/expressions/QLVExprNodeBoolean.h"

#include <gtest/gtest.h>

#include "tests/expressions/ExprTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;

constexpr int N = -1;  // null in the three-valued answers
// Maps a table cell to an operand: N becomes no value, 1 becomes True and any other number False,
// so {doAND, N, 0, ...} is built as null AND False.
std::optional<bool> L(int v) { return v == N ? std::nullopt : std::optional<bool>(v == 1); }

// Each row holds the operator, two operands and two expected answers, because the evaluations part
// ways on null: Tri keeps it, while GetBooleanValue has to settle on True or False. For {doAND, N,
// 1, N, 0}, null AND True stays null in the first and becomes False in the second.
TEST(BooleanNode, AndOrNotFollowThreeValuedLogic) {
  struct Case {
    TQLVDataOperator op;
    int a, b, value, boolean;
  };
  const Case cases[] = {
      {doAND, N, 0, 0, 0}, {doAND, 0, N, 0, 0}, {doAND, N, 1, N, 0}, {doAND, 1, N, N, 0},
      {doAND, N, N, N, 0}, {doAND, 1, 1, 1, 1}, {doOR, N, 1, 1, 1},  {doOR, 1, N, 1, 1},
      {doOR, N, 0, N, 0},  {doOR, 0, N, N, 0},  {doOR, N, N, N, 0},  {doOR, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto n = Bool(c.op, Logic(L(c.a)), Logic(L(c.b)));
    EXPECT_EQ(Tri(*n), c.value) << OperatorDisplayName(c.op) << " " << c.a << " " << c.b;
    EXPECT_EQ(n->GetBooleanValue(), c.boolean == 1) << OperatorDisplayName(c.op) << " " << c.a << " " << c.b;
  }
  // NOT keeps a null value, but a filter reads the null leaf as False
  // first, so NOT over it passes.
  auto notNull = Bool(doNOT, Logic(std::nullopt));
  EXPECT_EQ(Tri(*notNull), N);
  EXPECT_TRUE(notNull->GetBooleanValue());
  EXPECT_EQ(Tri(*Bool(doNOT, Logic(true))), 0);
}

TEST(BooleanNode, AndStopsAtTheFirstFalse) {
  // The second operand would raise if it were evaluated.
  auto n = Bool(doAND, Logic(false), Bool(doTRUE, Logic(true)));
  EXPECT_EQ(Tri(*n), 0);
  EXPECT_FALSE(n->GetBooleanValue());
  // OR mirrors this: a True on the left settles the answer, so the raising right operand is not
  // reached.
  auto o = Bool(doOR, Logic(true), Bool(doTRUE, Logic(true)));
  EXPECT_EQ(Tri(*o), 1);
  // With True on the left, AND needs its right operand and the error comes out. This shows that
  // the operand does raise, without which the two short-circuit checks above would prove nothing.
  EXPECT_EQ(ExpectCode(30116, [] { Tri(*Bool(doAND, Logic(true), Bool(doTRUE, Logic(true)))); }),
            "Unknown operator: 'unknown' - Native error: 30116");
  ExpectCode(30116, [] { Bool(doEQ, Logic(true))->GetBooleanValue(); });
}

// A predicate never gives null: both evaluations agree on it.
void ExpectPredicate(P node, bool expected, const char* what) {
  // Tri can also answer -1 for null, so comparing it with exactly 0 or 1 also checks that the
  // predicate did not return null.
  EXPECT_EQ(Tri(*node), expected ? 1 : 0) << what;
  EXPECT_EQ(node->GetBooleanValue(), expected) << what;
}

TEST(BooleanNode, NullOperandsMakePredicatesFalseAndTheirNegationsTrue) {
  // The first flag of In negates the test and the second ignores case; then come the tested value
  // and the list.
  ExpectPredicate(In(false, false, Null(), Int(1), Int(2)), false, "NULL IN (1, 2)");
  ExpectPredicate(In(true, false, Null(), Int(1), Int(2)), true, "NULL NOT IN (1, 2)");
  // Standard SQL would leave this unknown. Here a null list item simply matches nothing, so 2 is
  // not found and the negation is True.
  ExpectPredicate(In(true, false, Int(2), Int(1), Null()), true, "2 NOT IN (1, NULL)");
  ExpectPredicate(In(false, false, Int(2), Null(), Int(2)), true, "2 IN (NULL, 2)");
  ExpectPredicate(Bool(doBETWEEN, Null(), Int(1), Int(3)), false, "NULL BETWEEN 1 AND 3");
  // The null upper bound makes the BETWEEN inside False, although 2 >= 1 holds, and the negation
  // turns that into True.
  ExpectPredicate(Bool(doNOTBETWEEN, Int(2), Int(1), Null()), true, "2 NOT BETWEEN 1 AND NULL");
  ExpectPredicate(Bool(doLIKE, Null(bftVarchar), Str("%")), false, "NULL LIKE '%'");
  ExpectPredicate(Bool(doNOTLIKE, Str("a"), Null(bftVarchar)), true, "'a' NOT LIKE NULL");
  // The empty string is null.
  ExpectPredicate(Bool(doLIKE, Str(""), Str("%")), false, "'' LIKE '%'");
  ExpectPredicate(Bool(doISNULL, Str("")), true, "'' IS NULL");
  ExpectPredicate(Bool(doISNOTNULL, Int(0)), true, "0 IS NOT NULL");
  ExpectPredicate(Bool(doISNULL, Null()), true, "NULL IS NULL");
}

TEST(BooleanNode, InAndBetween) {
  ExpectPredicate(In(false, false, Int(3), Int(1), Dbl(3.0)), true, "3 IN (1, 3.0)");
  ExpectPredicate(In(false, false, Int(4), Int(1), Int(3)), false, "4 IN (1, 3)");
  ExpectPredicate(Bool(doBETWEEN, Int(5), Int(5), Int(5)), true, "5 BETWEEN 5 AND 5");
  // The bounds are taken as written and not swapped: 5 >= 6 fails, so the range 6 to 4 holds
  // nothing and its negation below is True.
  ExpectPredicate(Bool(doBETWEEN, Int(5), Int(6), Int(4)), false, "5 BETWEEN 6 AND 4");
  ExpectPredicate(Bool(doNOTBETWEEN, Int(5), Int(6), Int(4)), true, "5 NOT BETWEEN 6 AND 4");
  ExpectPredicate(Bool(doBETWEEN, Dbl(1.5), Int(1), Int(2)), true, "1.5 BETWEEN 1 AND 2");
  // Texts order by the collation, not by code: 'B' sorts after 'a'.
  ExpectPredicate(Bool(doBETWEEN, Str("B"), Str("a"), Str("c")), true, "'B' BETWEEN 'a' AND 'c'");
  // Types that have no common comparison raise an error instead of counting as "not equal", so
  // this IN does not quietly give False.
  TQLVVariant date;
  date.SetAsQLVDate(700000);
  EXPECT_EQ(ExpectCode(30044, [&] { In(false, false, Logic(true), ConstOf(date))->GetBooleanValue(); }),
            "Cannot compare Incompatible DataTypes: 'LOGICAL' and 'DATE' - Native error: 30044");
}

TEST(BooleanNode, InIgnoresTheCaseFlagWhileBetweenAndLikeFollowIt) {
  for (bool ci : {false, true}) {
    // The expected answer is a fixed False for IN, while the checks below expect `ci` itself, so
    // they must change with the flag.
    ExpectPredicate(In(false, ci, Str("abc"), Str("ABC")), false, "'abc' IN ('ABC')");
    ExpectPredicate(Bool(doBETWEEN, Str("abc"), Str("ABC"), Str("ABD"), ci), ci, "'abc' BETWEEN 'ABC' AND 'ABD'");
    // The fourth argument of Bool is the escape text of LIKE; nullptr means that the predicate has
    // no ESCAPE clause.
    ExpectPredicate(Bool(doLIKE, Str("abc"), Str("AB%"), nullptr, ci), ci, "'abc' LIKE 'AB%'");
    ExpectPredicate(Bool(doLIKE, WStr(u"abc"), WStr(u"A_C"), nullptr, ci), ci, "N'abc' LIKE N'A_C'");
  }
}

TEST(BooleanNode, LikePatterns) {
  struct Case {
    const char* value;
    const char* pattern;
    bool match;
  };
  // The pattern must cover the whole value, so "abc" fails against "ab". A % may stand for
  // nothing, as in "ab" LIKE "ab%", but _ needs exactly one character, so "ab" fails against
  // "ab_".
  const Case cases[] = {{"ab", "ab%", true},  {"ab", "%", true},   {"abc", "ab", false},  {"ab", "ab_", false},
                        {"abc", "a_c", true}, {"abc", "%c", true}, {"xabcx", "%b%", true}};
  for (const Case& c : cases) {
    ExpectPredicate(Bool(doLIKE, Str(c.value), Str(c.pattern)), c.match, c.pattern);
    ExpectPredicate(Bool(doNOTLIKE, Str(c.value), Str(c.pattern)), !c.match, c.pattern);
  }
  // A number meets a text pattern as text; a wide side makes the match wide.
  ExpectPredicate(Bool(doLIKE, Int(123), Str("12%")), true, "123 LIKE '12%'");
  ExpectPredicate(Bool(doLIKE, Str("abc"), WStr(u"a%")), true, "'abc' LIKE N'a%'");
  // One text side is enough for LIKE, as in 123 LIKE '12%' above; with a number against a logical
  // there is none, and the node raises.
  EXPECT_EQ(ExpectCode(30120, [] { Bool(doLIKE, Int(5), Logic(true))->GetBooleanValue(); }),
            "Not string argument in function 'LIKE' - Native error: 30120");
  TQLVVariant date;
  date.SetAsQLVDate(700000);
  ExpectCode(30120, [&] { Bool(doLIKE, Dbl(5.5), ConstOf(date))->GetBooleanValue(); });
}

TEST(BooleanNode, LikeEscapeMakesTheNextCharacterLiteral) {
  struct Case {
    const char* value;
    const char* pattern;
    bool match;
  };
  // The escape character is "!". In "5!%%" the first % is literal and the second a wildcard, so
  // "5% off" matches. "!!" stands for one "!", and a "!" that ends the pattern stands for itself:
  // "x!" matches "x!" but not "x".
  const Case cases[] = {{"5%", "5!%", true}, {"50", "5!%", false},     {"a_c", "a!_c", true}, {"abc", "a!_c", false},
                        {"a!", "a!!", true}, {"5% off", "5!%%", true}, {"x", "x!", false},    {"x!", "x!", true}};
  for (const Case& c : cases) {
    ExpectPredicate(Bool(doLIKE, Str(c.value), Str(c.pattern), Str("!")), c.match, c.pattern);
    // The same rows run again with wide texts, so that the 8-bit and the wide matching must agree.
    ExpectPredicate(Bool(doLIKE, WStr(AnsiToWide(c.value)), WStr(AnsiToWide(c.pattern)), WStr(u"!")), c.match,
                    c.pattern);
  }
  // An escape that is present but null makes the predicate False, unlike an absent one; with "!"
  // the same value and pattern match in the table above.
  ExpectPredicate(Bool(doLIKE, Str("5%"), Str("5!%"), Null(bftVarchar)), false, "ESCAPE NULL");
  ExpectPredicate(Bool(doNOTLIKE, Str("5%"), Str("5!%"), Null(bftVarchar)), true, "NOT LIKE ... ESCAPE NULL");
  // The escape must be a single character: "!!" is refused even though the pattern "a" has nothing
  // to escape.
  EXPECT_EQ(ExpectCode(30122, [] { Bool(doLIKE, Str("a"), Str("a"), Str("!!"))->GetBooleanValue(); }),
            "Invalid escape character in function 'LIKE' - Native error: 30122");
  ExpectCode(30122, [] { Bool(doLIKE, WStr(u"a"), WStr(u"a"), WStr(u"ab"))->GetBooleanValue(); });
}

}  // namespace
}  // namespace qlv
