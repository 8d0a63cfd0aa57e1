// Parsed expressions against SQLite: a seeded generator prints random
// expressions twice, in our dialect and in SQLite's (the dialect's traps
// mapped), and both answers must agree. A zero divisor (30128) and a null
// count or divisor (30016) are accepted against SQLite's NULL.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/base/QLVRuntimeErrors.h"
#include "engine/expressions/QLVExprParser.h"
#include "platform/os/QLVLocale.h"
#include "tests/expressions/ExprParserTestSupport.h"

namespace qlv::exprtest {
namespace {

// The kind decides how a parent maps its operands: texts are lowered before comparing, and a mix
// of Int and Float yields Float.
enum class TKind { Int, Float, Text, Bool };

// One expression in both dialects.
struct TPair {
  // A composite text is enclosed in parentheses, a call or CASE ... END, and a negative leaf in
  // parentheses, so it can be placed inside any other without regard to priorities.
  std::string Ours;
  std::string Theirs;
  TKind Kind;
};

// Each method builds both texts from the same draws and passes a smaller depth to its operands
// until only leaves remain. Divisors is a side output that only grows here, so the caller has to
// clear it before each call of Any.
class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : FRng(seed) {}

  TPair Any(int depth) {
    switch (Pick(4)) {
      case 0: return Number(depth, true);
      case 1: return Number(depth, false);
      case 2: return Text(depth);
      default: return Bool(depth);
    }
  }

  // An integer (integersOnly) or any number.
  TPair Number(int depth, bool integersOnly) {
    // Above depth 0 one in four still stops at a leaf, which gives trees of uneven shape. At depth
    // 0 the test short-circuits and draws nothing.
    if (depth <= 0 || Pick(4) == 0) return NumberLeaf(integersOnly);
    // The tenth choice multiplies by 1.5 and makes a Float, so it is left out where an integer is
    // required.
    const uint32_t choice = Pick(integersOnly ? 9 : 10);
    switch (choice) {
      case 0:
      case 1:
      case 2: {
        const char* op = choice == 0 ? " + " : choice == 1 ? " - " : " * ";
        TPair a = Number(depth - 1, integersOnly), b = Number(depth - 1, integersOnly);
        return {"(" + a.Ours + op + b.Ours + ")", "(" + a.Theirs + op + b.Theirs + ")", Wider(a.Kind, b.Kind)};
      }
      case 3: {
        TPair a = Number(depth - 1, integersOnly), b = Number(depth - 1, integersOnly);
        // Recorded in SQLite's text, since the test asks SQLite for its value if our side raises.
        // Nested divisions add theirs too, also those in a CASE branch that is never taken.
        Divisors.push_back(b.Theirs);
        // The kinds matter here: SQLite truncates 7 / 2 to 3 but answers 3.5 for 7 / 2.00.
        return {"(" + a.Ours + " / " + b.Ours + ")", "(" + a.Theirs + " / " + b.Theirs + ")", Wider(a.Kind, b.Kind)};
      }
      case 4: {
        // Operands are integers even where fractions are allowed: SQLite's % first converts to
        // integers, so 7.5 % 2 is 1 there.
        TPair a = Number(depth - 1, true), b = Number(depth - 1, true);
        Divisors.push_back(b.Theirs);
        return {"(" + a.Ours + " % " + b.Ours + ")", "(" + a.Theirs + " % " + b.Theirs + ")", TKind::Int};
      }
      case 5: {
        TPair a = Number(depth - 1, integersOnly);
        return {"(- " + a.Ours + ")", "(- " + a.Theirs + ")", a.Kind};
      }
      case 6: {
        TPair a = Number(depth - 1, integersOnly);
        return {"ABS(" + a.Ours + ")", "abs(" + a.Theirs + ")", a.Kind};
      }
      case 7: {  // LENGTH of null is 0.
        TPair s = Text(depth - 1);
        return {"LENGTH(" + s.Ours + ")", "coalesce(length(" + s.Theirs + "), 0)", TKind::Int};
      }
      // The lambda keeps integersOnly, so the branches of an integer conditional are integers too.
      case 8: return Conditional(depth, [&](int d) { return Number(d, integersOnly); });
      default: {
        TPair a = Number(depth - 1, false);
        return {"(" + a.Ours + " * 1.5)", "(" + a.Theirs + " * 1.5)", TKind::Float};
      }
    }
  }

  TPair Text(int depth) {
    if (depth <= 0 || Pick(4) == 0) return TextLeaf();
    // Choices 4 to 6 fall to the default, so a conditional comes up three times in seven.
    switch (Pick(7)) {
      case 0: {  // concatenation: a null counts as empty.
        TPair a = Text(depth - 1), b = Text(depth - 1);
        const char* op = Pick(2) == 0 ? " || " : " + ";
        // SQLite's || is NULL as soon as one side is, hence a coalesce on each: NULL and 'ab' give
        // 'ab'. Two nulls give '', which AskSQLite reports as null.
        return {"(" + a.Ours + op + b.Ours + ")", "(coalesce(" + a.Theirs + ", '') || coalesce(" + b.Theirs + ", ''))",
                TKind::Text};
      }
      case 1: {
        TPair a = Text(depth - 1);
        const bool upper = Pick(2) == 0;
        // The built-in upper and lower of SQLite change ASCII letters only; the generator makes no
        // others.
        return {std::string(upper ? "UPPER(" : "LOWER(") + a.Ours + ")",
                std::string(upper ? "upper(" : "lower(") + a.Theirs + ")", TKind::Text};
      }
      case 2: {
        TPair a = Text(depth - 1);
        // Starts at 1 to 4, so a short text can be left behind entirely: position 3 of 'ab' gives
        // ''. A count of 0 does the same, and both read as null.
        const std::string start = std::to_string(1 + Pick(4));
        if (Pick(2) == 0) {
          return {"SUBSTRING(" + a.Ours + ", " + start + ")", "substr(" + a.Theirs + ", " + start + ")", TKind::Text};
        }
        const std::string count = std::to_string(Pick(4));
        return {"SUBSTRING(" + a.Ours + " FROM " + start + " FOR " + count + ")",
                "substr(" + a.Theirs + ", " + start + ", " + count + ")", TKind::Text};
      }
      case 3: {
        TPair a = Text(depth - 1);
        // The searched text is one letter and never empty; the replacement may be longer and may
        // contain the searched letter.
        const std::string from = Letters(1), to = Letters(1 + Pick(2));
        return {"REPLACE(" + a.Ours + ", '" + from + "', '" + to + "')",
                "replace(" + a.Theirs + ", '" + from + "', '" + to + "')", TKind::Text};
      }
      default: return Conditional(depth, [&](int d) { return Text(d); });
    }
  }

  // SQLite's texts of the divisors of the last expression: where one is
  // null or zero our evaluation may raise.
  std::vector<std::string> Divisors;

  // Theirs is never NULL: the predicates are wrapped in coalesce, and AND, OR and NOT of values
  // that are not null stay so. CASE and the logical operators can therefore use it without a
  // mapping of their own.
  TPair Bool(int depth) {
    // Ends the recursion of the predicates; Comparison(0) takes leaves as operands.
    if (depth <= 0) return Comparison(0);
    switch (Pick(8)) {
      case 0:
      case 1: {
        TPair a = Bool(depth - 1), b = Bool(depth - 1);
        const char* op = Pick(2) == 0 ? " AND " : " OR ";
        return {"(" + a.Ours + op + b.Ours + ")", "(" + a.Theirs + op + b.Theirs + ")", TKind::Bool};
      }
      case 2: {
        TPair a = Bool(depth - 1);
        return {"(NOT " + a.Ours + ")", "(NOT " + a.Theirs + ")", TKind::Bool};
      }
      case 3: {  // IN, BETWEEN and LIKE answer False where SQLite has NULL.
        TPair x = Number(depth - 1, true);
        std::string list;
        for (uint32_t i = 0, n = 1 + Pick(4); i < n; ++i) list += (i ? ", " : "") + std::to_string(Small());
        // NOT IN and NOT BETWEEN of a null are True.
        const bool negated = Pick(3) == 0;
        const std::string in = negated ? " NOT IN (" : " IN (";
        // The list holds no nulls, so only a null x makes SQLite answer NULL, which becomes 0 for
        // IN and 1 for NOT IN.
        return {"(" + x.Ours + in + list + "))", "coalesce(" + x.Theirs + in + list + "), " + (negated ? "1)" : "0)"),
                TKind::Bool};
      }
      case 4: {
        TPair x = Number(depth - 1, true);
        // The bounds aren't sorted: 5 BETWEEN 8 AND 2 is a valid case and false on both sides.
        const std::string lo = std::to_string(Small()), hi = std::to_string(Small());
        const bool negated = Pick(3) == 0;
        const std::string between = negated ? " NOT BETWEEN " : " BETWEEN ";
        return {"(" + x.Ours + between + lo + " AND " + hi + ")",
                "coalesce(" + x.Theirs + between + lo + " AND " + hi + (negated ? ", 1)" : ", 0)"), TKind::Bool};
      }
      case 5: {
        TPair s = Lowered(Text(depth - 1));
        const std::string pattern = Pick(2) == 0 ? Letters(1) + "%" : "%" + Letters(1) + "%";
        return {"(" + s.Ours + " LIKE '" + pattern + "')", "coalesce(" + s.Theirs + " LIKE '" + pattern + "', 0)",
                TKind::Bool};
      }
      default: return Comparison(depth - 1);
    }
  }

 private:
  uint32_t Pick(uint32_t n) { return FRng() % n; }
  int32_t Small() { return static_cast<int32_t>(Pick(21)) - 10; }
  // Meant for numbers: a Text would come out as Int, so callers that may hold texts test for Text
  // first.
  static TKind Wider(TKind a, TKind b) { return a == TKind::Float || b == TKind::Float ? TKind::Float : TKind::Int; }

  std::string Letters(uint32_t n) {
    std::string s;
    // Letters a to d, so results can stand between quotes without escaping, and equal texts and
    // LIKE matches are frequent.
    for (uint32_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + Pick(4)));
    return s;
  }

  TPair NumberLeaf(bool integersOnly) {
    if (Pick(8) == 0) return {"NULL", "NULL", TKind::Int};
    if (integersOnly || Pick(2) == 0) {
      const int32_t v = static_cast<int32_t>(Pick(41)) - 20;
      // A predicate after -16 binds to 16: negative numbers stand in
      // parentheses.
      const std::string text = v < 0 ? "(" + std::to_string(v) + ")" : std::to_string(v);
      return {text, text, TKind::Int};
    }
    // Quarters from -20.00 to 20.00: a draw of 3 gives (3 - 80) / 4.0 = -19.25. Two decimals print
    // them exactly, and the decimal point keeps 5.00 from being read as an integer.
    const double v = (static_cast<int32_t>(Pick(161)) - 80) / 4.0;
    char text[32];
    std::snprintf(text, sizeof text, v < 0 ? "(%.2f)" : "%.2f", v);
    return {text, text, TKind::Float};
  }

  // Texts compare by the locale's collation, and our '' is null: compared
  // texts are lower case, and SQLite's '' becomes NULL.
  static TPair Lowered(TPair t) {
    return {"LOWER(" + t.Ours + ")", "nullif(lower(" + t.Theirs + "), '')", TKind::Text};
  }

  TPair TextLeaf() {
    if (Pick(8) == 0) return {"NULL", "NULL", TKind::Text};
    // At least one letter, so '' arises only from functions such as SUBSTRING.
    const std::string s = Letters(1 + Pick(4));
    return {"'" + s + "'", "'" + s + "'", TKind::Text};
  }

  // Comparisons of numbers or of texts. A comparison with null answers
  // False, <> True.
  TPair Comparison(int depth) {
    static const char* const kOps[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
    // The index is kept because k == 1, the <> operator, is the one whose null result maps to 1.
    const uint32_t k = Pick(6);
    const char* op = kOps[k];
    TPair a = Pick(3) == 0 ? Lowered(Text(depth)) : Number(depth, false);
    // The second operand follows the kind of the first, so numbers are never compared with texts.
    TPair b = a.Kind == TKind::Text ? Lowered(Text(depth)) : Number(depth, false);
    // Our x = NULL is IS NULL: a NULL right operand stays in parentheses.
    return {"(" + a.Ours + op + "(" + b.Ours + "))",
            "coalesce(" + a.Theirs + op + b.Theirs + (k == 1 ? ", 1)" : ", 0)"), TKind::Bool};
  }

  // The callable same draws an operand of the caller's family at a given depth, either numbers or
  // texts. Within one call the kinds can therefore differ only as Int and Float.
  template <class F>
  TPair Conditional(int depth, F&& same) {
    switch (Pick(3)) {
      case 0: {
        // Our '' is null; COALESCE converts to the common type.
        TPair a = same(depth - 1), b = same(depth - 1);
        std::string theirs = "coalesce(" + a.Theirs + ", " + b.Theirs + ")";
        if (a.Kind == TKind::Text) theirs = "coalesce(nullif(" + a.Theirs + ", ''), " + b.Theirs + ")";
        // SQLite returns the chosen argument with its own type. For COALESCE(7, 2.50) that is the
        // integer 7, and a division by 2 around it would give 3; times 1.0 it gives 3.5, as the
        // common type demands.
        if (a.Kind != b.Kind) theirs = "(" + theirs + " * 1.0)";
        return {"COALESCE(" + a.Ours + ", " + b.Ours + ")", theirs,
                a.Kind == TKind::Text ? TKind::Text : Wider(a.Kind, b.Kind)};
      }
      case 1: {
        TPair a = same(depth - 1), b = same(depth - 1);
        // NULLIF compares its arguments, so texts need the same lowering as in Comparison.
        if (a.Kind == TKind::Text) {
          a = Lowered(std::move(a));
          b = Lowered(std::move(b));
        }
        return {"NULLIF(" + a.Ours + ", " + b.Ours + ")", "nullif(" + a.Theirs + ", " + b.Theirs + ")", a.Kind};
      }
      default: {
        // The condition is never null, so ELSE is reached through false alone.
        TPair c = Bool(depth - 1), a = same(depth - 1), b = same(depth - 1);
        return {"CASE WHEN " + c.Ours + " THEN " + a.Ours + " ELSE " + b.Ours + " END",
                "CASE WHEN " + c.Theirs + " THEN " + a.Theirs + " ELSE " + b.Theirs + " END",
                a.Kind == TKind::Text ? TKind::Text : Wider(a.Kind, b.Kind)};
      }
    }
  }

  std::mt19937 FRng;
};

// SQLite's answer as text ("NULL" for null, '' counting as null), numbers
// as doubles.
struct TAnswer {
  // The defaults describe null, which is also what remains after a failed query. Value counts only
  // with Number set, and Text only if both flags are false.
  bool Null = true;
  bool Number = false;
  double Value = 0;
  std::string Text;
};

TAnswer AskSQLite(sqlite3* db, const std::string& expr) {
  TAnswer answer;
  sqlite3_stmt* q = nullptr;
  const std::string sql = "SELECT " + expr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sql << " " << sqlite3_errmsg(db);
  // A failed prepare leaves q null; the expectation above has reported it, and the answer stays
  // null.
  if (q != nullptr && sqlite3_step(q) == SQLITE_ROW) {
    const int type = sqlite3_column_type(q, 0);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      answer = {false, true, sqlite3_column_double(q, 0), {}};
    } else if (type == SQLITE_TEXT) {
      // Copied here because SQLite's buffer ends with the statement.
      answer.Text = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
      answer.Null = answer.Text.empty();
    }
  }
  sqlite3_finalize(q);
  return answer;
}

class ExprParserOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFormatLocale("en_US");
    sqlite3_open(":memory:", &FDb);
    // Our LIKE compares as the expression does: here case-sensitively.
    sqlite3_exec(FDb, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    sqlite3_close(FDb);
    SetFormatLocale("");
  }

  sqlite3* FDb = nullptr;
};

// Each round generates a pair, asks SQLite, then parses and evaluates our text and compares. A
// round that raises is judged by its divisors and ends without a comparison.
TEST_F(ExprParserOracleTest, RandomExpressionsAnswerAsSQLiteDoes) {
  TGenerator generator(20240611);
  TQLVExprParseContext context;
  context.ThreeValueLogic = true;
  int compared = 0;
  for (int i = 0; i < 4000; ++i) {
    generator.Divisors.clear();
    const TPair e = generator.Any(1 + i % 4);
    const TAnswer theirs = AskSQLite(FDb, e.Theirs);
    TQLVExprNodePtr node;
    try {
      node = ParseFilterText(AnsiToWide(e.Ours), nullptr, context);
    } catch (const EQLVException& x) {
      ADD_FAILURE() << e.Ours << " does not parse: " << x.what();
      continue;
    }
    ASSERT_NE(node, nullptr) << e.Ours;
    const TQLVVariant* ours = nullptr;
    try {
      // Constants are adjusted before the value is read. Both steps share the try, so an error
      // from either is judged the same way.
      node->AdjustConstantTypes();
      ours = node->GetDataValue();
    } catch (const EQLVException& x) {
      // Stays false for any other code, so the expectation below reports the error. One null or
      // zero divisor in the expression is enough, whether or not it is the one that raised.
      bool accepted = false;
      if (x.NativeError() == 30128 || x.NativeError() == 30016) {
        for (const std::string& divisor : generator.Divisors) {
          const TAnswer d = AskSQLite(FDb, divisor);
          accepted = accepted || d.Null || d.Value == 0;
        }
      }
      EXPECT_TRUE(accepted) << e.Ours << " raised " << x.what() << "\n  SQLite: " << e.Theirs;
      continue;
    } catch (const EQLVDivByZero&) {
      // MOD lets the integer division fault through.
      bool accepted = false;
      for (const std::string& divisor : generator.Divisors) {
        const TAnswer d = AskSQLite(FDb, divisor);
        // A null divisor doesn't excuse this exception; the value has to be an actual zero.
        accepted = accepted || (!d.Null && d.Value == 0);
      }
      EXPECT_TRUE(accepted) << e.Ours << " divided by zero\n  SQLite: " << e.Theirs;
      continue;
    } catch (const std::exception& x) {
      ADD_FAILURE() << e.Ours << " raised a foreign exception: " << x.what() << "\n  SQLite: " << e.Theirs;
      continue;
    }
    ++compared;
    // Nulls are settled first, because Value is 0 for a null too.
    if (theirs.Null) {
      EXPECT_TRUE(ours->IsNull()) << e.Ours << " gave " << ours->AsString() << "\n  SQLite: " << e.Theirs;
      continue;
    }
    ASSERT_FALSE(ours->IsNull()) << e.Ours << "\n  SQLite: " << e.Theirs;
    if (theirs.Number) {
      // SQLite has no logical type and answers predicates with 1 or 0, so a logical value of ours
      // counts as a number here.
      ASSERT_TRUE(ours->IsNumericDataType() || ours->DataType() == bftLogical)
          << e.Ours << " gave " << ours->AsString() << "\n  SQLite: " << e.Theirs;
      const double x =
          ours->DataType() == bftLogical ? (ours->AsBoolean() ? 1.0 : 0.0) : static_cast<double>(ours->AsExtended());
      // The tolerance is relative above 1 and absolute below: 2000 allows a difference of
      // 0.000002, and 0.5 allows 1e-9.
      EXPECT_NEAR(x, theirs.Value, 1e-9 * std::max(1.0, std::fabs(theirs.Value)))
          << e.Ours << "\n  SQLite: " << e.Theirs;
    } else {
      EXPECT_EQ(ours->AsString(), theirs.Text) << e.Ours << "\n  SQLite: " << e.Theirs;
    }
  }
  // Guards against a run that passes because most expressions raised: of 4000 rounds, fewer than
  // 1000 may end without a comparison.
  EXPECT_GT(compared, 3000);
}

}  // namespace
}  // namespace qlv::exprtest
