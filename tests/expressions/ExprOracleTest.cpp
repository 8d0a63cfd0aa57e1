// Random trees of comparisons, AND, OR, NOT, IN, BETWEEN, LIKE and IS NULL
// over integers, doubles, lower-case texts and NULL, evaluated here and by
// SQLite. Where the dialects differ the SQL is rewritten to ours: a
// comparison is never null (= and the orderings read null as false, <> as
// true), nor is a predicate (null reads as false, its NOT form as true);
// for the two-valued evaluation a null logical leaf reads as false.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>

#include "tests/expressions/ExprTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;

// sql3 and sql2 differ only through a null logical leaf, written NULL in the first and 0 in the
// second; AND, OR and NOT carry both texts upwards unchanged.
struct Built {
  P node;
  std::string sql3;  // for the three-valued evaluation
  std::string sql2;  // for the two-valued one
};

// Every choice draws from FRng in a fixed order, so one seed gives the same series of trees on
// each run. Adding or moving a single Pick changes all trees after it.
class TreeMaker {
 public:
  explicit TreeMaker(uint32_t seed) : FRng(seed) {}

  Built Boolean(int depth) {
    // At depth 0 only kinds 0 to 5 can come up, which hold no logical subtree, so the recursion
    // ends there. Kinds 6, 7 and 8 are NOT, AND and OR.
    const int kind = static_cast<int>(Pick(depth <= 0 ? 6 : 9));
    switch (kind) {
      case 0: return Comparison();
      case 1: return In();
      case 2: return Between();
      case 3: return Like();
      case 4: return IsNull();
      case 5: return LogicalLeaf();
      case 6: {
        Built a = Boolean(depth - 1);
        return {Bool(doNOT, std::move(a.node)), "(NOT " + a.sql3 + ")", "(NOT " + a.sql2 + ")"};
      }
      default: {
        const bool isAnd = kind == 7;
        // Two declarators are evaluated left to right, so a draws before b. As arguments of one
        // call their order would be left to the compiler, and the series of trees with it.
        Built a = Boolean(depth - 1), b = Boolean(depth - 1);
        const std::string op = isAnd ? " AND " : " OR ";
        return {Bool(isAnd ? doAND : doOR, std::move(a.node), std::move(b.node)), "(" + a.sql3 + op + b.sql3 + ")",
                "(" + a.sql2 + op + b.sql2 + ")"};
      }
    }
  }

 private:
  uint32_t Pick(uint32_t n) { return FRng() % n; }

  // A value of one kind: 0 numbers, 1 texts; one in six is NULL.
  std::pair<P, std::string> Value(int kind) {
    if (Pick(6) == 0) return {Null(), "NULL"};
    if (kind == 0) {
      if (Pick(2) == 0) {
        const int v = static_cast<int>(Pick(7)) - 3;
        return {Int(v), std::to_string(v)};
      }
      // Halves from -3.0 to 3.0: a draw of 1 gives (1 - 6) / 2.0 = -2.5. They are exact in binary
      // and in the six decimals of to_string, so both sides read the same number, and ties with
      // the integers occur.
      const double v = (static_cast<int>(Pick(13)) - 6) / 2.0;
      return {Dbl(v), std::to_string(v)};
    }
    std::string s;
    for (uint32_t i = 0, n = 1 + Pick(3); i < n; ++i) s.push_back("abc"[Pick(3)]);
    return {Str(s), "'" + s + "'"};
  }

  // Replaces SQLite's NULL by the answer of our dialect: (NULL = 2) becomes 0, (NULL <> 2) becomes
  // 1. An answer that is not null passes unchanged.
  static std::string Wrap(const std::string& p, bool negatedForm) {
    return "coalesce(" + p + ", " + (negatedForm ? "1" : "0") + ")";
  }

  // Both operands are of one kind, because SQLite orders any number before any text. The arrays
  // ops and names run in parallel under the index k.
  Built Comparison() {
    static const TQLVDataOperator ops[] = {doEQ, doNE, doLT, doGT, doLE, doGE};
    static const char* const names[] = {"=", "<>", "<", ">", "<=", ">="};
    const uint32_t k = Pick(6);
    const int kind = static_cast<int>(Pick(2));
    auto [a, as] = Value(kind);
    auto [b, bs] = Value(kind);
    const std::string sql = Wrap("(" + as + " " + names[k] + " " + bs + ")", ops[k] == doNE);
    // The wrapped text can't be NULL, so it serves both evaluations.
    return {Cmp(ops[k], std::move(a), std::move(b), true), sql, sql};
  }

  // A null in the list matters only without a match: 2 IN (1, NULL) is NULL in SQLite and becomes
  // 0, its NOT IN form becomes 1, while 1 IN (1, NULL) stays 1.
  Built In() {
    const bool negated = Pick(2) == 0;
    const int kind = static_cast<int>(Pick(2));
    auto [v, vs] = Value(kind);
    auto n = std::make_unique<TQLVExprNodeBoolean>(nullptr, negated ? doNOTIN : doIN, std::move(v), false, false);
    std::string list;
    for (uint32_t i = 0, count = 1 + Pick(3); i < count; ++i) {
      auto [item, is] = Value(kind);
      n->AddChild(std::move(item));
      list += (i ? ", " : "") + is;
    }
    const std::string sql = Wrap("(" + vs + (negated ? " NOT IN (" : " IN (") + list + "))", negated);
    return {std::move(n), sql, sql};
  }

  // The bounds are drawn independently, so the lower may exceed the upper, and either may be null:
  // 2 BETWEEN 1 AND NULL is NULL in SQLite and becomes 0.
  Built Between() {
    const bool negated = Pick(2) == 0;
    const int kind = static_cast<int>(Pick(2));
    auto [v, vs] = Value(kind);
    auto [lo, los] = Value(kind);
    auto [hi, his] = Value(kind);
    const std::string sql =
        Wrap("(" + vs + (negated ? " NOT BETWEEN " : " BETWEEN ") + los + " AND " + his + ")", negated);
    return {Bool(negated ? doNOTBETWEEN : doBETWEEN, std::move(v), std::move(lo), std::move(hi)), sql, sql};
  }

  Built Like() {
    const bool negated = Pick(2) == 0;
    auto [v, vs] = Value(1);
    P pattern;
    std::string ps;
    if (Pick(8) == 0) {
      pattern = Null(bftVarchar);
      ps = "NULL";
    } else {
      std::string p;
      // Letters and wildcards are equally likely. No quote or backslash can occur, so the pattern
      // goes into the SQL literal unescaped.
      for (uint32_t i = 0, n = 1 + Pick(4); i < n; ++i) p.push_back("ab%_"[Pick(4)]);
      pattern = Str(p);
      ps = "'" + p + "'";
    }
    const std::string sql = Wrap("(" + vs + (negated ? " NOT LIKE " : " LIKE ") + ps + ")", negated);
    return {Bool(negated ? doNOTLIKE : doLIKE, std::move(v), std::move(pattern)), sql, sql};
  }

  Built IsNull() {
    const bool negated = Pick(2) == 0;
    auto [v, vs] = Value(static_cast<int>(Pick(2)));
    // IS NULL answers 1 or 0 even for a null, so no coalesce is needed.
    const std::string sql = "(" + vs + (negated ? " IS NOT NULL)" : " IS NULL)");
    return {Bool(negated ? doISNOTNULL : doISNULL, std::move(v)), sql, sql};
  }

  // The one source of NULL in a finished tree. Under NOT the two readings part: NOT NULL stays
  // NULL, but NOT 0 is 1.
  Built LogicalLeaf() {
    switch (Pick(3)) {
      case 0: return {Logic(true), "1", "1"};
      case 1: return {Logic(false), "0", "0"};
      default: return {Logic(std::nullopt), "NULL", "0"};
    }
  }

  std::mt19937 FRng;
};

class ExprOracle {
 public:
  ExprOracle() {
    EXPECT_EQ(sqlite3_open(":memory:", &FDb), SQLITE_OK);
    sqlite3_exec(FDb, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
  }
  ~ExprOracle() { sqlite3_close(FDb); }
  // 1, 0 or -1 for NULL.
  int Answer(const std::string& expr) {
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT " + expr;
    EXPECT_EQ(sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW) << sql;
    // The type is tested first, because sqlite3_column_int reads NULL as 0 and would merge it with
    // false.
    const int r = sqlite3_column_type(st, 0) == SQLITE_NULL ? -1 : sqlite3_column_int(st, 0) != 0 ? 1 : 0;
    // An unfinalized statement would keep sqlite3_close from closing the database.
    sqlite3_finalize(st);
    return r;
  }

 private:
  sqlite3* FDb = nullptr;
};

TEST(ExprOracle, RandomTreesAgreeWithSQLite) {
  ExprOracle oracle;
  TreeMaker maker(20261212);
  for (int i = 0; i < 3000; ++i) {
    Built t = maker.Boolean(1 + i % 4);
    // The first difference ends the test. The same node then answers the two-valued evaluation as
    // well.
    ASSERT_EQ(Tri(*t.node), oracle.Answer(t.sql3)) << t.sql3;
    ASSERT_EQ(t.node->GetBooleanValue() ? 1 : 0, oracle.Answer(t.sql2)) << t.sql2;
  }
}

}  // namespace
}  // namespace qlv
