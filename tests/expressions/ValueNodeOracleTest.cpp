// Value nodes against outside answers: SQLite evaluates the same random
// expressions (with our dialect's traps mapped onto its answers), and the
// aggregates meet the groups Python computed (data/expressions/
// gen_aggregates.py).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "engine/expressions/QLVExprNodeAggregated.h"
#include "engine/expressions/QLVExprNodeCase.h"
#include "engine/expressions/QLVExprNodeCoalesceFunction.h"
#include "engine/expressions/QLVExprNodeNullIfFunction.h"
#include "platform/os/QLVLocale.h"
#include "support/MemoryScratchTable.h"
#include "support/TestPaths.h"
#include "tests/expressions/ValueNodeTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;

// SQLite's answer: null, a number or a text.
struct Answer {
  // Starts as null, so a statement that fails to prepare or gives no row reads as a null answer.
  int kind = SQLITE_NULL;
  double number = 0;
  std::string text;
};

// Holds one in-memory connection for the length of a test. No tables are made in it; it only
// evaluates expressions.
class Oracle {
 public:
  Oracle() { sqlite3_open(":memory:", &FDb); }
  ~Oracle() { sqlite3_close(FDb); }
  // Evaluates one expression as a single row with a single column. The prepare check is an EXPECT
  // because gtest's ASSERT macros need a function returning void; the null test on the statement
  // then keeps a failed prepare from being stepped.
  Answer Select(const std::string& expr) {
    sqlite3_stmt* q = nullptr;
    const std::string sql = "SELECT " + expr;
    EXPECT_EQ(sqlite3_prepare_v2(FDb, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sql;
    Answer a;
    if (q != nullptr && sqlite3_step(q) == SQLITE_ROW) {
      a.kind = sqlite3_column_type(q, 0);
      if (a.kind == SQLITE_INTEGER || a.kind == SQLITE_FLOAT) a.number = sqlite3_column_double(q, 0);
      // Copied into a string here, since SQLite's text pointer is no longer valid once the
      // statement is finalized.
      if (a.kind == SQLITE_TEXT) a.text = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    }
    sqlite3_finalize(q);
    return a;
  }

 private:
  sqlite3* FDb = nullptr;
};

// Our result against SQLite's: an empty text is our null; numbers match to
// 1e-12 relative.
void ExpectSame(const TQLVVariant& ours, const Answer& theirs, const std::string& sql) {
  switch (theirs.kind) {
    case SQLITE_NULL: EXPECT_TRUE(ours.IsNull()) << sql << " gave " << Show(ours); return;
    case SQLITE_TEXT:
      if (theirs.text.empty()) {
        EXPECT_TRUE(ours.IsNull()) << sql << " gave " << Show(ours);
      } else {
        ASSERT_FALSE(ours.IsNull()) << sql;
        EXPECT_EQ(ours.AsString(), theirs.text) << sql;
      }
      return;
    default: {
      ASSERT_FALSE(ours.IsNull()) << sql << " expected " << theirs.number;
      ASSERT_TRUE(ours.IsNumericDataType()) << sql << " gave " << Show(ours);
      // Integers and floats both end here, so only the value has to agree, not the width or kind.
      // The tolerance grows with the expected value but stays at 1e-12 below 1: for 250000 it is
      // 2.5e-7.
      const double x = static_cast<double>(ours.AsExtended());
      EXPECT_NEAR(x, theirs.number, 1e-12 * std::max(1.0, std::fabs(theirs.number))) << sql;
    }
  }
}

// Draws random operands as pairs: the node for our engine and the SQL spelling of the same value
// for SQLite. The seed is fixed by the test, so a failure comes back on the next run, but adding
// or reordering draws changes the cases after them.
class Gen {
 public:
  explicit Gen(uint32_t seed) : FRng(seed) {}
  // Gives 0 to n - 1, so `n` must not be 0.
  uint32_t Pick(uint32_t n) { return FRng() % n; }

  // A number operand: integer, double or (one in six) a null integer.
  std::pair<P, std::string> Number(bool allowNull = true, bool integersOnly = false) {
    if (allowNull && Pick(6) == 0) return {NullInt(), "NULL"};
    if (integersOnly || Pick(2) == 0) {
      const int32_t v = static_cast<int32_t>(Pick(2001)) - 1000;
      return {Int(v), std::to_string(v)};
    }
    // Quarters from -100.00 to 100.00: a draw of 401 gives 0.25. They are exact in binary and in
    // two decimals, so both sides start from the same double. The decimal point also makes SQLite
    // treat the value as real: 5.00 / 2 is 2.5, while 5 / 2 is 2.
    const double v = (static_cast<int32_t>(Pick(801)) - 400) / 4.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return {Dbl(v), text};
  }
  // A short text of letters and a blank; "" reads as our null.
  std::pair<P, std::string> Text(bool allowEmpty = true) {
    std::string s;
    // Zero to five characters, or one to six when empty is not allowed. The alphabet has no quote,
    // so the SQL literal needs no escaping, and it is plain ASCII, which SQLite's own upper and
    // lower cover.
    for (uint32_t i = 0, n = (allowEmpty ? 0 : 1) + Pick(6); i < n; ++i) s.push_back("aAbB c"[Pick(6)]);
    return {Str(s), "'" + s + "'"};
  }

 private:
  std::mt19937 FRng;
};

class ValueOracle : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatLocale("en_US"); }
  void TearDown() override { SetFormatLocale(""); }
};

TEST_F(ValueOracle, ArithmeticAgainstSQLite) {
  Oracle sqlite;
  Gen g(4242);
  // Parallel to `signs`: one index picks the operator and its SQL spelling, so both lists must
  // keep the same order.
  static const TQLVDataOperator ops[] = {doADD, doSUB, doMUL, doDIV, doMOD, doABS};
  static const char* const signs[] = {"+", "-", "*", "/", "%", "abs"};
  for (int i = 0; i < 3000; ++i) {
    const int k = static_cast<int>(g.Pick(6));
    // SQLite's % turns both operands into integers first, so MOD draws integers only and fractions
    // stay out of the comparison.
    const bool integers = ops[k] == doMOD;
    auto [a, as] = g.Number(true, integers);
    std::string sql;
    P n;
    bool leftNull = as == "NULL", rightNull = false, zero = false;
    std::string bs;
    if (ops[k] == doABS) {
      sql = "abs(" + as + ")";
      n = Arith(doABS, std::move(a));
    } else {
      auto [b, bText] = g.Number(true, integers);
      bs = bText;
      rightNull = bs == "NULL";
      // The null test comes first because std::stod throws on "NULL". Both "0" and "0.00" count as
      // zero.
      zero = !rightNull && std::stod(bs) == 0;
      // The blank after the sign matters for negative operands: 5 - -3 is a subtraction, but 5 --3
      // would start an SQL comment.
      sql = "(" + as + " " + signs[k] + " " + bs + ")";
      n = Arith(ops[k], std::move(a), std::move(b));
    }
    // Traps of the dialect: a zero divisor raises; a null integer divisor
    // of MOD raises 30016.
    if ((ops[k] == doDIV || ops[k] == doMOD) && zero && !leftNull) {
      // Only a left operand with a value gets here. NULL / 0 goes on to the ordinary comparison,
      // where our result must be null like SQLite's.
      EXPECT_ANY_THROW(n->GetDataValue()) << sql;
      EXPECT_EQ(sqlite.Select(sql).kind, SQLITE_NULL) << sql;
      continue;
    }
    if (ops[k] == doMOD && rightNull && !leftNull) {
      EXPECT_EQ(test::CodeOf([&] { n->GetDataValue(); }), 30016) << sql;
      continue;
    }
    // Division of two integers is held to SQLite's integer result: for 7 / 2 it answers 3, and 3.5
    // would be far outside the tolerance.
    ExpectSame(*n->GetDataValue(), sqlite.Select(sql), sql);
  }
}

TEST_F(ValueOracle, TextFunctionsAgainstSQLite) {
  Oracle sqlite;
  Gen g(777);
  for (int i = 0; i < 3000; ++i) {
    auto [s, ss] = g.Text();
    std::string sql;
    P n;
    switch (g.Pick(5)) {
      case 0:
        sql = "upper(" + ss + ")";
        n = StrFn(doUPPER, std::move(s));
        break;
      case 1:
        sql = "lower(" + ss + ")";
        n = StrFn(doLOWER, std::move(s));
        break;
      case 2: {
        // SQLite's LENGTH of NULL is NULL, ours 0; its '' is our null.
        sql = "coalesce(length(" + ss + "), 0)";
        n = StrFn(doLENGTH, std::move(s));
        break;
      }
      case 3: {
        // Starts run from 1 to 7 while the text has at most five characters, so some lie past the
        // end: substr('ab', 4) is '' in SQLite and must be null here. Zero and negative starts,
        // which SQLite counts differently, are not drawn.
        const int32_t start = 1 + static_cast<int32_t>(g.Pick(7));
        if (g.Pick(2) == 0) {
          sql = "substr(" + ss + ", " + std::to_string(start) + ")";
          n = StrFn(doSUBString, std::move(s), Int(start));
        } else {
          const int32_t count = static_cast<int32_t>(g.Pick(7));
          sql = "substr(" + ss + ", " + std::to_string(start) + ", " + std::to_string(count) + ")";
          n = StrFn(doSUBString, std::move(s), Int(start), Int(count));
        }
        break;
      }
      default: {
        // The pattern is never empty, because SQLite then returns the text unchanged while our
        // side would see a null pattern. The replacement may be empty and must then delete the
        // matches: replace('aA', 'a', '') is 'A'.
        auto [from, fs] = g.Text(false);
        auto [to, ts] = g.Text();
        sql = "replace(" + ss + ", " + fs + ", " + ts + ")";
        n = StrFn(doREPLACE, std::move(s), std::move(from), std::move(to));
      }
    }
    ExpectSame(*n->GetDataValue(), sqlite.Select(sql), sql);
  }
}

// Moves each node into the list in the order written, which is the argument order the node
// constructors get. An initializer list would have to copy the elements.
template <class... Ps>
std::vector<P> List(Ps... ps) {
  std::vector<P> l;
  (l.push_back(std::move(ps)), ...);
  return l;
}

TEST_F(ValueOracle, NullHandlingAndCaseAgainstSQLite) {
  Oracle sqlite;
  Gen g(99);
  // Null a quarter of the time, otherwise 0 to 3, so that two draws often match: 1/16 for two
  // nulls plus 4 * 9/256 for equal values, about one pair in five. Draws from Number() would
  // hardly ever reach the equal branches.
  auto small = [&]() -> std::pair<P, std::string> {
    if (g.Pick(4) == 0) return {NullInt(), "NULL"};
    const int32_t v = static_cast<int32_t>(g.Pick(4));
    return {Int(v), std::to_string(v)};
  };
  for (int i = 0; i < 3000; ++i) {
    std::string sql;
    P n;
    switch (g.Pick(4)) {
      case 0: {
        auto [a, as] = small();
        auto [b, bs] = small();
        auto [c, cs] = g.Number();
        sql = "coalesce(" + as + ", " + bs + ", " + cs + ")";
        n = std::make_unique<TQLVExprNodeCoalesceFunction>(nullptr, List(std::move(a), std::move(b), std::move(c)));
        break;
      }
      case 1: {
        if (g.Pick(2) == 0) {
          auto [a, as] = small();
          auto [b, bs] = small();
          sql = "nullif(" + as + ", " + bs + ")";
          n = std::make_unique<TQLVExprNodeNullIfFunction>(nullptr, doNULLIFFUNCTION, std::move(a), std::move(b));
        } else {
          // Empty texts are left out because '' is a value to SQLite but null to us. Letter case
          // must count in the comparison: nullif('a', 'A') is 'a'.
          auto [a, as] = g.Text(false);
          auto [b, bs] = g.Text(false);
          sql = "nullif(" + as + ", " + bs + ")";
          n = std::make_unique<TQLVExprNodeNullIfFunction>(nullptr, doNULLIFFUNCTION, std::move(a), std::move(b));
        }
        break;
      }
      case 2: {
        // The simple form matches NULL to NULL: SQLite's IS does the same.
        auto [x, xs] = small();
        auto [w1, w1s] = small();
        auto [r1, r1s] = small();
        auto [w2, w2s] = small();
        auto [r2, r2s] = small();
        // The operand comes first, then each WHEN value with its result. An ELSE value, if drawn,
        // goes last, making six entries instead of five; the 2 passed to the node counts the WHEN
        // pairs in both cases. Without an ELSE, no match gives null.
        std::vector<P> list = List(std::move(x), std::move(w1), std::move(r1), std::move(w2), std::move(r2));
        sql = "CASE WHEN " + xs + " IS " + w1s + " THEN " + r1s + " WHEN " + xs + " IS " + w2s + " THEN " + r2s;
        if (g.Pick(2) == 0) {
          auto [e, es] = small();
          list.push_back(std::move(e));
          sql += " ELSE " + es;
        }
        sql += " END";
        n = std::make_unique<TQLVExprNodeCase>(nullptr, true, 2, std::move(list));
        break;
      }
      default: {
        auto [a, as] = small();
        auto [b, bs] = small();
        auto [r1, r1s] = g.Number();
        auto [r2, r2s] = g.Number();
        sql = "CASE WHEN " + as + " > " + bs + " THEN " + r1s + " ELSE " + r2s + " END";
        // The searched form has no leading operand: the list is condition, result, ELSE. A null on
        // either side of the comparison makes it unknown, so NULL > 1 has to take the ELSE value.
        n = std::make_unique<TQLVExprNodeCase>(
            nullptr, false, 1, List(Cmp(doGT, std::move(a), std::move(b)), std::move(r1), std::move(r2)));
      }
    }
    ExpectSame(*n->GetDataValue(), sqlite.Select(sql), sql);
  }
}

// One group of the file through one aggregate.
std::string Aggregate(TQLVDataOperator op, bool distinct, bool desc, bool text, const std::vector<std::string>& rows) {
  auto c = Column(text ? aftString : aftInteger, 10);
  // Kept before the column moves into the aggregate, which owns it from then on. The loop feeds
  // rows through this pointer, so it is good only while `n` lives.
  ColumnNode* col = c.get();
  TQLVExprNodeAggregated n(nullptr, op, distinct, std::move(c), desc);
  n.Init();
  for (const std::string& r : rows) {
    // Cleared for each row, so that an "N" row is accumulated as null and not as the value of the
    // row before.
    col->SetNull();
    if (r != "N") {
      if (text)
        col->Set().SetAsString(r);
      else
        col->Set().SetAsInteger(std::stoi(r));
    }
    n.Accumulate(1);
  }
  const TQLVVariant* v = n.GetDataValue();
  return v->IsNull() ? "null" : v->AsString();
}

TEST_F(ValueOracle, AggregatesAgainstPython) {
  SetScratchTableFactory(&test::MakeMemoryScratchTable);
  std::ifstream in(std::string(QLV_TEST_DATA_DIR) + "/expressions/aggregates.txt");
  ASSERT_TRUE(in) << "aggregates.txt";
  std::string line;
  int groups = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line is a kind, the rows, a lone "|" and the expected results, split at blanks: "txt b N a
    // | x y z" gives the rows b, N, a and three expected words. The first loop consumes the bar,
    // so the second starts right after it.
    std::istringstream words(line);
    std::string kind, w;
    words >> kind;
    std::vector<std::string> rows, expected;
    while (words >> w && w != "|") rows.push_back(w);
    while (words >> w) expected.push_back(w);
    ++groups;
    if (kind == "txt") {
      // Guards the indexing below. The three texts are, in order, the plain, the descending and
      // the distinct concatenation.
      ASSERT_EQ(expected.size(), 3u) << line;
      EXPECT_EQ(Aggregate(doGROUP_CONCAT, false, false, true, rows), expected[0]) << line;
      EXPECT_EQ(Aggregate(doGROUP_CONCAT, false, true, true, rows), expected[1]) << line;
      EXPECT_EQ(Aggregate(doGROUP_CONCAT, true, false, true, rows), expected[2]) << line;
      continue;
    }
    ASSERT_EQ(expected.size(), 8u) << line;
    // These six results are compared as text, so their formatting must match the file too, not
    // just their value.
    EXPECT_EQ(Aggregate(doSUM, false, false, false, rows), expected[0]) << line;
    EXPECT_EQ(Aggregate(doAVG, false, false, false, rows), expected[1]) << line;
    EXPECT_EQ(Aggregate(doCOUNT, false, false, false, rows), expected[2]) << line;
    EXPECT_EQ(Aggregate(doCOUNT, true, false, false, rows), expected[3]) << line;
    EXPECT_EQ(Aggregate(doMIN, false, false, false, rows), expected[4]) << line;
    EXPECT_EQ(Aggregate(doMAX, false, false, false, rows), expected[5]) << line;
    // Round 0 takes all rows against expected[6], round 1 the distinct ones against expected[7]. A
    // deviation is parsed and compared within a tolerance, and "null" is sorted out first because
    // std::stod cannot read it.
    for (int d = 0; d < 2; ++d) {
      const std::string got = Aggregate(doSTDDEV, d == 1, false, false, rows);
      const std::string& want = expected[6 + static_cast<size_t>(d)];
      if (want == "null") {
        EXPECT_EQ(got, "null") << line;
        continue;
      }
      ASSERT_NE(got, "null") << line;
      const double a = std::stod(got), b = std::stod(want);
      EXPECT_NEAR(a, b, 1e-9 * std::max(1.0, b)) << line;
    }
  }
  // Keeps a cut-off or empty data file from passing with few or no groups checked.
  EXPECT_EQ(groups, 300);
  SetScratchTableFactory(nullptr);
}

}  // namespace
}  // namespace qlv
