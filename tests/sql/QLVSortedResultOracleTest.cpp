// ORDER BY and GROUP BY orders against SQLite on the same rows: SQLite
// sorts texts by a collation that calls the engine's own text comparison,
// so that both sides order by the same rule while only ours sorts with its
// own keys. Every statement orders totally (k is unique), except where the
// order of equal keys is the point.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine/sql/QLVRelationalAO.h"
#include "OracleTableFixture.h"
#include "platform/os/QLVText.h"

namespace qlv {
namespace {

int CollateCase(void*, int na, const void* a, int nb, const void* b) {
  return CompareAnsi({static_cast<const char*>(a), static_cast<size_t>(na)},
                     {static_cast<const char*>(b), static_cast<size_t>(nb)}, false);
}

int CollateNoCase(void*, int na, const void* a, int nb, const void* b) {
  return CompareAnsi({static_cast<const char*>(a), static_cast<size_t>(na)},
                     {static_cast<const char*>(b), static_cast<size_t>(nb)}, true);
}

class SortedResultTest : public test::TOracleTableTest {
 protected:
  void SetUp() override {
    test::TOracleTableTest::SetUp();
    ASSERT_EQ(sqlite3_create_collation(FLite, "QLV", SQLITE_UTF8, nullptr, CollateCase), SQLITE_OK);
    ASSERT_EQ(sqlite3_create_collation(FLite, "QLVNOCASE", SQLITE_UTF8, nullptr, CollateNoCase), SQLITE_OK);
    // Texts differing in case and accents only, punctuation, prefixes of
    // each other, duplicates and nulls, in no order; g repeats, with nulls.
    const char* texts[] = {"apple", "Apple",    "\xE4pple", "APPLE", "apple", "a-b",   "ab",    "a b",
                           "abc",   "NULL",     "Zebra",    "zebra", "\xC9" "clair", "eclair", "Eclair", "\xE9" "clair",
                           "Ab",    "NULL",     "b",        "B",     "apple", "10",    "9",     "-1"};
    test::TOracleRows rows;
    for (int k = 0; k < static_cast<int>(std::size(texts)); ++k)
      rows.push_back({std::to_string(k), texts[k], k % 5 == 3 ? "NULL" : std::to_string(k % 4)});
    MakeTable("t", {{"k"}, {"s", true}, {"g"}}, rows);
  }
  void TearDown() override {
    SetSortMemoryBound(-1);
    test::TOracleTableTest::TearDown();
  }
  // Ours in order against SQLite's statement `lite`.
  void ExpectOrder(const std::string& ours, const std::string& lite) {
    EXPECT_EQ(Ours(ours), Lite(lite)) << ours;
  }
  struct TCase {
    const char* Ours;
    const char* Lite;
  };
  void ExpectOrders(const std::vector<TCase>& cases) {
    for (const TCase& c : cases) ExpectOrder(c.Ours, c.Lite);
  }

  // ORDER BY: texts under the collation, either case rule, NULLs first
  // ascending and last descending, several keys of mixed types, an
  // unselected key, an expression, a filter, a window.
  const std::vector<TCase> FOrderCases = {
      {"SELECT s, k FROM t ORDER BY s, k", "SELECT s, k FROM t ORDER BY s COLLATE QLV, k"},
      {"SELECT s, k FROM t ORDER BY s DESC, k", "SELECT s, k FROM t ORDER BY s COLLATE QLV DESC, k"},
      {"SELECT s, k FROM t ORDER BY s NOCASE, k DESC", "SELECT s, k FROM t ORDER BY s COLLATE QLVNOCASE, k DESC"},
      {"SELECT g, s, k FROM t ORDER BY g DESC, s, k DESC",
       "SELECT g, s, k FROM t ORDER BY g DESC, s COLLATE QLV, k DESC"},
      {"SELECT k FROM t ORDER BY g, s DESC, k", "SELECT k FROM t ORDER BY g, s COLLATE QLV DESC, k"},
      {"SELECT k * 2 AS d, s FROM t WHERE k > 3 ORDER BY s, d DESC",
       "SELECT k * 2 AS d, s FROM t WHERE k > 3 ORDER BY s COLLATE QLV, d DESC"},
      {"SELECT s, k FROM t ORDER BY 1 DESC, 2", "SELECT s, k FROM t ORDER BY 1 COLLATE QLV DESC, 2"},
      {"SELECT TOP 7 s, k FROM t ORDER BY s, k", "SELECT s, k FROM t ORDER BY s COLLATE QLV, k LIMIT 7"},
  };
  // GROUP BY: groups come ascending and case-sensitive, NULL first.
  const std::vector<TCase> FGroupCases = {
      {"SELECT s, COUNT(*), SUM(k) FROM t GROUP BY s",
       "SELECT s, COUNT(*), SUM(k) FROM t GROUP BY s ORDER BY s COLLATE QLV"},
      {"SELECT g, COUNT(s), MIN(k) FROM t GROUP BY g", "SELECT g, COUNT(s), MIN(k) FROM t GROUP BY g ORDER BY g"},
      {"SELECT g, s, MAX(k) FROM t GROUP BY g, s",
       "SELECT g, s, MAX(k) FROM t GROUP BY g, s ORDER BY g, s COLLATE QLV"},
      {"SELECT s, SUM(k) FROM t GROUP BY s HAVING COUNT(*) > 1",
       "SELECT s, SUM(k) FROM t GROUP BY s HAVING COUNT(*) > 1 ORDER BY s COLLATE QLV"},
      {"SELECT s, COUNT(*) AS n FROM t GROUP BY s ORDER BY n DESC, s",
       "SELECT s, COUNT(*) AS n FROM t GROUP BY s ORDER BY n DESC, s COLLATE QLV"},
      // Columns read only by aggregates, by expressions under them (nulls
      // inside), by HAVING, by WHERE, by a sub-query, over a join.
      {"SELECT g, SUM(k * 2), COUNT(s), MAX(k - g) FROM t GROUP BY g",
       "SELECT g, SUM(k * 2), COUNT(s), MAX(k - g) FROM t GROUP BY g ORDER BY g"},
      {"SELECT g, COUNT(*) FROM t GROUP BY g HAVING MAX(k) > 20",
       "SELECT g, COUNT(*) FROM t GROUP BY g HAVING MAX(k) > 20 ORDER BY g"},
      {"SELECT g, SUM(k) AS n FROM t WHERE s > 'a' GROUP BY g ORDER BY n DESC, g",
       "SELECT g, SUM(k) AS n FROM t WHERE s COLLATE QLV > 'a' GROUP BY g ORDER BY n DESC, g"},
      {"SELECT g, COUNT(*) FROM t GROUP BY g HAVING MIN(k) < (SELECT COUNT(*) FROM t WHERE k < 3)",
       "SELECT g, COUNT(*) FROM t GROUP BY g HAVING MIN(k) < (SELECT COUNT(*) FROM t WHERE k < 3) ORDER BY g"},
      {"SELECT t.g, COUNT(*), SUM(u.k) FROM t JOIN t AS u ON t.k = u.g GROUP BY t.g",
       "SELECT t.g, COUNT(*), SUM(u.k) FROM t JOIN t AS u ON t.k = u.g GROUP BY t.g ORDER BY t.g"},
  };
};

TEST_F(SortedResultTest, OrderByAgreesWithSQLite) { ExpectOrders(FOrderCases); }

// Texts that share a long start and part only after it, in ASCII (a
// column of printable ASCII alone) and with accents.
TEST_F(SortedResultTest, TextsSharingALongStartOrderByTheirRest) {
  const char* tails[] = {"Ab", "ab", "", "a", "NULL", "a b", "a-b", "aB", "b", "A", "ab", "zz~", "a0", "a"};
  test::TOracleRows rows;
  for (int k = 0; k < static_cast<int>(std::size(tails)); ++k) {
    const std::string tail = tails[k];
    const bool null = tail == "NULL";
    rows.push_back({std::to_string(k), null ? tail : "commonstart " + tail,
                    null ? tail : "commonstart " + (k % 3 == 0 ? "\xE4" + tail : tail)});
  }
  MakeTable("p", {{"k"}, {"s", true}, {"u", true}}, rows);
  ExpectOrders({
      {"SELECT s, k FROM p ORDER BY s, k", "SELECT s, k FROM p ORDER BY s COLLATE QLV, k"},
      {"SELECT s, k FROM p ORDER BY s DESC, k", "SELECT s, k FROM p ORDER BY s COLLATE QLV DESC, k"},
      {"SELECT s, k FROM p ORDER BY s NOCASE, k", "SELECT s, k FROM p ORDER BY s COLLATE QLVNOCASE, k"},
      {"SELECT u, k FROM p ORDER BY u, k", "SELECT u, k FROM p ORDER BY u COLLATE QLV, k"},
      {"SELECT u, k FROM p ORDER BY u DESC NOCASE, k", "SELECT u, k FROM p ORDER BY u COLLATE QLVNOCASE DESC, k"},
  });
}

TEST_F(SortedResultTest, GroupsComeInTheirOrder) { ExpectOrders(FGroupCases); }

// Keys equal under the case rule (or equal outright) keep the order the
// rows came in.
TEST_F(SortedResultTest, EqualKeysKeepTheirRowsOrder) {
  ExpectOrder("SELECT s, k FROM t ORDER BY s NOCASE", "SELECT s, k FROM t ORDER BY s COLLATE QLVNOCASE, k");
  ExpectOrder("SELECT k, s FROM t ORDER BY s DESC", "SELECT k, s FROM t ORDER BY s COLLATE QLV DESC, k");
  ExpectOrder("SELECT k FROM t ORDER BY g", "SELECT k FROM t ORDER BY g, k");
}

// TOP over text keys keeps only the window's rows as they come: every
// window length cuts through the groups of equal keys somewhere, and each
// must hold the rows the whole sort puts there (ties in arrival order).
TEST_F(SortedResultTest, ATopWindowOverTextsHoldsTheRowsOfTheWholeSort) {
  const char* orders[][2] = {
      {"g", "g"},
      {"s", "s COLLATE QLV"},
      {"s DESC", "s COLLATE QLV DESC"},
      {"s NOCASE", "s COLLATE QLVNOCASE"},
      {"s DESC NOCASE", "s COLLATE QLVNOCASE DESC"},
      {"g DESC, s NOCASE", "g DESC, s COLLATE QLVNOCASE"},
  };
  for (const auto& [ours, lite] : orders)
    for (int n = 1; n <= 25; n += 2)
      ExpectOrder("SELECT TOP " + std::to_string(n) + " s, k FROM t ORDER BY " + ours,
                  "SELECT s, k FROM t ORDER BY " + std::string(lite) + ", k LIMIT " + std::to_string(n));
  ExpectOrders({
      {"SELECT TOP 4, 3 s, k FROM t ORDER BY s DESC NOCASE",
       "SELECT s, k FROM t ORDER BY s COLLATE QLVNOCASE DESC, k LIMIT 4 OFFSET 2"},
      {"SELECT TOP 6 CAST(s AS WIDESTRING(20)) AS w, k FROM t ORDER BY w DESC",
       "SELECT s AS w, k FROM t ORDER BY w COLLATE QLV DESC, k LIMIT 6"},
  });
}

// One integer key, sorted by its bytes: negatives, the extremes, keys
// that differ only in a high byte, ties and NULLs, in both directions and
// as groups.
TEST_F(SortedResultTest, IntegerKeysOrderAcrossTheirWholeRange) {
  const char* values[] = {"-5",    "3",   "NULL", "2147483647", "-2147483648", "0",  "3",   "-5", "256",
                          "65536", "-1",  "NULL", "255",        "16777216",    "1",  "-256", "3", "-2147483647"};
  test::TOracleRows rows;
  for (int k = 0; k < static_cast<int>(std::size(values)); ++k) rows.push_back({std::to_string(k), values[k]});
  MakeTable("n", {{"k"}, {"v"}}, rows);
  ExpectOrders({
      {"SELECT k, v FROM n ORDER BY v", "SELECT k, v FROM n ORDER BY v, k"},
      {"SELECT k, v FROM n ORDER BY v DESC", "SELECT k, v FROM n ORDER BY v DESC, k"},
      {"SELECT v, COUNT(*), SUM(k) FROM n GROUP BY v", "SELECT v, COUNT(*), SUM(k) FROM n GROUP BY v ORDER BY v"},
  });
  // The indexed table puts ties its own way: the keys are made whole.
  SetSortMemoryBound(0);
  ExpectOrders({
      {"SELECT k, v FROM n ORDER BY v DESC, k", "SELECT k, v FROM n ORDER BY v DESC, k"},
      {"SELECT v, COUNT(*), SUM(k) FROM n GROUP BY v", "SELECT v, COUNT(*), SUM(k) FROM n GROUP BY v ORDER BY v"},
  });
}

// Integer keys of each width are read from their bytes: each type's
// extremes, negatives, ties and NULLs, either way, as groups too.
TEST_F(SortedResultTest, IntegerKeysOfEveryWidthOrderByTheirValue) {
  const test::TOracleRows rows = {
      {"0", "-128", "-32768", "-9223372036854775807", "0", "0", "4294967295"},
      {"1", "127", "32767", "9223372036854775807", "255", "65535", "0"},
      {"2", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
      {"3", "-1", "-1", "-1", "1", "1", "1"},
      {"4", "0", "256", "4294967296", "128", "256", "65536"},
      {"5", "-1", "-256", "-4294967296", "127", "255", "2147483648"},
      {"6", "1", "0", "0", "1", "32768", "2147483647"},
      {"7", "127", "-32768", "4294967296", "255", "0", "1"},
  };
  MakeTable("w", {{"k"}, {"i8", false, ftShortint}, {"i16", false, ftSmallint}, {"i64", false, ftLargeint},
                  {"u8", false, ftByte}, {"u16", false, ftWord}, {"u32", false, ftLongWord}},
            rows);
  for (const char* column : {"i8", "i16", "i64", "u8", "u16", "u32"}) {
    const std::string c = column;
    ExpectOrder("SELECT k, " + c + " FROM w ORDER BY " + c, "SELECT k, " + c + " FROM w ORDER BY " + c + ", k");
    ExpectOrder("SELECT k, " + c + " FROM w ORDER BY " + c + " DESC",
                "SELECT k, " + c + " FROM w ORDER BY " + c + " DESC, k");
    ExpectOrder("SELECT " + c + ", COUNT(*), SUM(k) FROM w GROUP BY " + c,
                "SELECT " + c + ", COUNT(*), SUM(k) FROM w GROUP BY " + c + " ORDER BY " + c);
  }
}

// A table of many more rows than one read of the scan takes, with gaps
// left by deleted rows: every row is sorted or grouped once, also where a
// sub-query reads the row being scanned.
TEST_F(SortedResultTest, ATableOfManyRowsSortsAndGroupsEveryRowOnce) {
  const char* words[] = {"pear", "Pear", "fig", "apple", "NULL", "kiwi", "fig", "lime"};
  test::TOracleRows rows;
  for (int k = 0; k < 1500; ++k) {
    const int v = (k * 7919) % 211 - 100;
    rows.push_back({std::to_string(k), k % 13 == 5 ? "NULL" : std::to_string(v), words[(k * 5) % 8],
                    k % 17 == 2 ? "NULL" : std::to_string(k % 37)});
  }
  MakeTable("d", {{"k"}, {"v"}, {"s", true}, {"g"}}, rows);
  test::TOracleRows names;
  for (int g = 0; g < 37; g += 3) names.push_back({std::to_string(g), "name" + std::to_string(g)});
  MakeTable("c", {{"g"}, {"name", true}}, names);
  {
    auto table = Component(u"d");
    table->Open();
    TQLVVariant k;
    while (!table->Eof()) {
      table->GetFieldValue(k, 0, false, true);
      if (k.AsInt64() % 7 == 0 || (k.AsInt64() >= 300 && k.AsInt64() < 600))
        table->Delete();
      else
        table->Next();
    }
    table->Close();
  }
  ASSERT_EQ(sqlite3_exec(FLite, "DELETE FROM d WHERE k % 7 = 0 OR (k >= 300 AND k < 600)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ExpectOrders({
      {"SELECT TOP 10 k, v FROM d ORDER BY v DESC", "SELECT k, v FROM d ORDER BY v DESC, k LIMIT 10"},
      {"SELECT TOP 300 k, v FROM d ORDER BY v", "SELECT k, v FROM d ORDER BY v, k LIMIT 300"},
      {"SELECT TOP 20 s, k FROM d ORDER BY s DESC", "SELECT s, k FROM d ORDER BY s COLLATE QLV DESC, k LIMIT 20"},
      {"SELECT s, v, k FROM d ORDER BY s, v DESC", "SELECT s, v, k FROM d ORDER BY s COLLATE QLV, v DESC, k"},
      {"SELECT g, COUNT(*), SUM(v), MIN(s) FROM d GROUP BY g",
       "SELECT g, COUNT(*), SUM(v), MIN(s COLLATE QLV) FROM d GROUP BY g ORDER BY g"},
      {"SELECT k, (SELECT name FROM c WHERE c.g = d.g) AS n FROM d ORDER BY n DESC, k",
       "SELECT k, (SELECT name FROM c WHERE c.g = d.g) AS n FROM d ORDER BY n COLLATE QLV DESC, k"},
  });
}

// The entry list of the vault: rows of one table LEFT JOIN another,
// ordered by one column, every other column carried along into its row's
// place: texts of every length up to the column's width (an empty one
// would be NULL here), NULLs, and rows with no partner (or a partner
// found by key) whose other side reads NULL; the same in memory and
// beyond its bound.
TEST_F(SortedResultTest, JoinedRowsCarryTheirColumnsIntoTheirPlace) {
  const std::string full = "twenty characters ok";
  test::TOracleRows entries, categories;
  for (int k = 0; k < 45; ++k)
    entries.push_back({std::to_string(k), k % 11 == 6 ? "NULL" : "entry " + std::to_string((k * 17) % 45),
                       k % 5 == 4 ? "NULL" : std::to_string(k % 7), k % 9 == 1 ? "NULL" : full.substr(0, 1 + k % 20),
                       k % 3 == 0 ? "NULL" : std::to_string(k * 3)});
  for (int c : {0, 1, 2, 3, 5}) categories.push_back({std::to_string(c), c == 2 ? full : "name " + std::to_string(c)});
  MakeTable("e", {{"k"}, {"d", true}, {"c"}, {"note", true}, {"n"}}, entries);
  MakeTable("cat", {{"c"}, {"name", true}}, categories, {"c"});
  MakeTable("cat2", {{"c"}, {"name", true}}, categories);
  const std::vector<TCase> cases = {
      {"SELECT e.*, cat.name FROM e LEFT JOIN cat ON e.c = cat.c WHERE e.k > 2 ORDER BY e.d, e.k",
       "SELECT e.*, cat.name FROM e LEFT JOIN cat ON e.c = cat.c WHERE e.k > 2 ORDER BY e.d COLLATE QLV, e.k"},
      {"SELECT e.*, cat2.name FROM e LEFT JOIN cat2 ON e.c = cat2.c ORDER BY e.d DESC, e.k",
       "SELECT e.*, cat2.name FROM e LEFT JOIN cat2 ON e.c = cat2.c ORDER BY e.d COLLATE QLV DESC, e.k"},
      {"SELECT cat.name, e.note, e.n, e.k FROM e LEFT JOIN cat ON e.c = cat.c ORDER BY e.n DESC, e.k",
       "SELECT cat.name, e.note, e.n, e.k FROM e LEFT JOIN cat ON e.c = cat.c ORDER BY e.n DESC, e.k"},
      {"SELECT note, k * 2 AS j, d FROM e WHERE n > 20 ORDER BY j DESC",
       "SELECT note, k * 2 AS j, d FROM e WHERE n > 20 ORDER BY j DESC"},
  };
  for (const int64_t bound : {int64_t{-1}, int64_t{0}, int64_t{600}}) {
    SetSortMemoryBound(bound);
    ExpectOrders(cases);
  }
}

// A memo column goes along with the rows sorted in memory and stored as
// they lie: each row gets its own memo (NULL, short or long),
// whether its partner was found or not, in either direction, in memory
// and beyond the bound.
TEST_F(SortedResultTest, AMemoColumnStaysWithItsRow) {
  test::TOracleRows entries, categories;
  for (int k = 0; k < 40; ++k)
    entries.push_back({std::to_string(k), k % 13 == 4 ? "NULL" : "entry " + std::to_string((k * 7) % 10),
                       k % 6 == 5 ? "NULL" : std::to_string(k % 4),
                       k % 7 == 3 ? "NULL" : "note " + std::to_string(k) + std::string(static_cast<size_t>(k * 9), 'x')});
  for (int c : {0, 1, 3}) categories.push_back({std::to_string(c), "name " + std::to_string(c)});
  MakeTable("e", {{"k"}, {"d", true}, {"c"}, {"remark", true, ftInteger, true}}, entries);
  MakeTable("cat", {{"c"}, {"name", true}}, categories, {"c"});
  const std::vector<TCase> cases = {
      {"SELECT e.*, cat.name FROM e LEFT JOIN cat ON e.c = cat.c ORDER BY e.d, e.k",
       "SELECT e.*, cat.name FROM e LEFT JOIN cat ON e.c = cat.c ORDER BY e.d COLLATE QLV, e.k"},
      {"SELECT cat.name, e.remark, e.k FROM e LEFT JOIN cat ON e.c = cat.c ORDER BY cat.name DESC, e.k DESC",
       "SELECT cat.name, e.remark, e.k FROM e LEFT JOIN cat ON e.c = cat.c ORDER BY cat.name COLLATE QLV DESC, e.k DESC"},
      {"SELECT remark, k FROM e WHERE c > 0 ORDER BY k DESC", "SELECT remark, k FROM e WHERE c > 0 ORDER BY k DESC"},
  };
  for (const int64_t bound : {int64_t{-1}, int64_t{0}, int64_t{900}}) {
    SetSortMemoryBound(bound);
    ExpectOrders(cases);
  }
}

// A TOP window judges a row on the bytes its sort columns hold in the
// source records, through a join too: a row without a partner reads NULL
// there, whatever record the other table last stood on.
TEST_F(SortedResultTest, ATopWindowOverAnOuterJoinReadsAMissingPartnerAsNull) {
  test::TOracleRows left, right;
  for (int k = 0; k < 30; ++k) left.push_back({std::to_string(k), std::to_string((k * 11) % 7)});
  for (int c : {1, 3, 4, 6}) right.push_back({std::to_string(c), "name " + std::to_string((c * 5) % 7)});
  MakeTable("l", {{"k"}, {"c"}}, left);
  MakeTable("r", {{"c"}, {"name", true}}, right, {"c"});
  const char* orders[][2] = {
      {"r.name", "r.name COLLATE QLV"},
      {"r.name DESC", "r.name COLLATE QLV DESC"},
      {"r.c DESC, r.name", "r.c DESC, r.name COLLATE QLV"},
  };
  for (const auto& [ours, lite] : orders)
    for (const int n : {1, 5, 12, 20})
      ExpectOrder("SELECT TOP " + std::to_string(n) + " l.k, r.name FROM l LEFT JOIN r ON l.c = r.c ORDER BY " + ours,
                  "SELECT l.k, r.name FROM l LEFT JOIN r ON l.c = r.c ORDER BY " + std::string(lite) + ", l.k LIMIT " +
                      std::to_string(n));
}

// Rows beyond the memory bound are sorted by the indexed result table, as
// before: the same rows in the same order (no duplicates here).
TEST_F(SortedResultTest, ARowSetBeyondTheMemoryBoundSortsAllTheSame) {
  for (const int64_t bound : {int64_t{0}, int64_t{600}}) {
    SetSortMemoryBound(bound);
    ExpectOrders(FOrderCases);
    ExpectOrders(FGroupCases);
  }
}

}  // namespace
}  // namespace qlv
