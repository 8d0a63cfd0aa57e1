// A condition checked on each record an index or a scan of a disk table
// finds reads that record's columns as the table stores them: every type a
// condition compares, NULLs among set values, text case, sub-queries that
// read the outer columns they name, and conditions that read more of a
// record than its columns (a sub-query, a second index's key). The same
// rows in the in-memory database, whose records are always read whole,
// give the expected answer; each record that passes stands beside one that
// fails, so a column left as the record before had it would show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QueryComponentFixture.h"
#include "engine/components/QLVDatabase.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/sql/QLVSQLExprParserHost.h"

namespace qlv {
namespace {

constexpr int32_t kRows = 40;

class DiskFilterColumnsTest : public test::TQueryComponentTest {
 protected:
  void SetUp() override {
    TQueryComponentTest::SetUp();
    InstallSQLExprParserHost();
    EncryptedDiskDatabase("disk", "filter.qdb");
    for (const auto& [database, inMemory] : {std::pair{"disk", false}, std::pair{"db", true}}) {
      Exec(database, inMemory,
           "CREATE TABLE t (g INTEGER, k INTEGER, si SMALLINT, li LARGEINT, f FLOAT, cur CURRENCY, c CHAR(12), "
           "w WIDECHAR(12), v VARCHAR(20), wv WIDEVARCHAR(20), d DATE, ts TIMESTAMP, b BOOLEAN, m MEMO)");
      Exec(database, inMemory, "CREATE INDEX ByG ON t (g)");
      Exec(database, inMemory, "CREATE UNIQUE INDEX ByK ON t (k)");
      Exec(database, inMemory, "CREATE TABLE u (k INTEGER)");
      for (int32_t k = 0; k < kRows; ++k) Exec(database, inMemory, Insert(k));
      for (int32_t k : {2, 8, 9, 14}) Exec(database, inMemory, "INSERT INTO u VALUES (" + std::to_string(k) + ")");
    }
  }

  void TearDown() override {
    SetExprParserHost(nullptr);
    TQueryComponentTest::TearDown();
  }

  void Exec(const std::string& database, bool inMemory, const std::string& sql) {
    Query(database, inMemory, sql).ExecSQL();
  }

  // Row k: g alternates, so an index on g finds every other row; each
  // column is NULL in a pattern of its own and otherwise varies with k.
  static std::string Insert(int32_t k) {
    const std::string n = std::to_string(k);
    const auto value = [k](int32_t every, const std::string& text) { return k % every == 3 ? "NULL" : text; };
    return "INSERT INTO t VALUES (" + std::to_string(k % 2) + ", " + n + ", " + value(5, std::to_string(k * 3 - 40)) +
           ", " + value(6, std::to_string(int64_t{k} * 1000000007)) + ", " + value(7, std::to_string(k) + ".25") +
           ", " + value(4, std::to_string(k % 9)) + ", " +
           value(5, k % 4 == 0 ? "'Name " + n + "'" : "'name " + n + "'") + ", " +
           value(6, "'Wide " + std::to_string(k % 5) + "'") + ", " + value(7, "'v" + n + "'") + ", " +
           value(8, "'x" + std::to_string(k % 3) + "'") + ", " +
           value(5, "TODATE('2024-01-" + std::to_string(10 + k % 12) + "', 'YYYY-MM-DD')") + ", " +
           value(6, "TODATE('2024-03-" + std::to_string(10 + k % 19) + "', 'YYYY-MM-DD')") + ", " +
           value(4, k % 3 == 0 ? "TRUE" : "FALSE") + ", " + value(9, "'note " + std::to_string(k % 4) + "'") + ")";
  }
};

TEST_F(DiskFilterColumnsTest, ConditionsOnTheFoundRecordsReadTheirColumnsAsStored) {
  // Each beside an equality an index serves, and alone (a scan in storage
  // order).
  const char* const conditions[] = {
      "si > 0",
      "si <= -31",
      "li = 12000000084",
      "li > 20000000000",
      "f < 9.5",
      "cur = 4",
      "c = 'Name 4'",
      "c = 'name 6'",
      "c = 'NAME 6'",
      "UPPER(c) = 'NAME 10'",
      "c LIKE 'name 1%'",
      "w = 'Wide 2'",
      "v = 'v12'",
      "v > 'v3'",
      "wv = 'x1'",
      "d = TODATE('2024-01-14', 'YYYY-MM-DD')",
      "ts >= TODATE('2024-03-20', 'YYYY-MM-DD')",
      "b = TRUE",
      "b = FALSE",
      "m = 'note 2'",
      "si IS NULL",
      "c IS NULL",
      "v IS NOT NULL AND m IS NULL",
      "m IS NULL",
      "si > k",
      "NOT (cur = 0)",
      "d > TODATE('2024-01-15', 'YYYY-MM-DD')",
      "si IS NULL OR f > 30",
      // Sub-queries: an EXISTS reads the outer columns it names, unless a
      // sub-query of its own may read more; the others read more.
      "k IN (SELECT k FROM u)",
      "EXISTS (SELECT k FROM u WHERE u.k = t.k)",
      "EXISTS (SELECT k FROM u WHERE u.k = t.cur + 2)",
      "EXISTS (SELECT k FROM u WHERE u.k = t.k AND t.m IS NOT NULL)",
      "NOT EXISTS (SELECT k FROM u WHERE u.k = t.k) AND v > 'v3'",
      "EXISTS (SELECT k FROM u WHERE u.k = t.k AND u.k IN (SELECT k FROM u))",
      // A second index's key.
      "k > 9 AND k < 31",
      "k = 10",
  };
  size_t kept = 0;
  for (const char* condition : conditions) {
    for (const std::string& where : {"g = 0 AND (" + std::string(condition) + ")", std::string(condition)}) {
      // In storage order, then in the order of k's index (whose scan reads
      // each record whole).
      for (const char* order : {"cur, k", "k"}) {
        const std::string sql = "SELECT k, si, c, v, m FROM t WHERE " + where + " ORDER BY " + order;
        SCOPED_TRACE(sql);
        const std::vector<std::string> expected = Rows("db", true, sql);
        EXPECT_EQ(Rows("disk", false, sql), expected);
        // Every condition drops some of the rows the index finds.
        if (where[0] == 'g') { EXPECT_LT(expected.size(), static_cast<size_t>(kRows / 2)); }
        if (!expected.empty()) ++kept;
      }
    }
  }
  // All but one text case keep some rows.
  EXPECT_GE(kept, 4 * std::size(conditions) - 4);
}

// The records read for a check hold only what the check reads: the rows
// the query gives are read whole, every column, after it.
TEST_F(DiskFilterColumnsTest, RowsThatPassAreReadWholeAfterTheirCheck) {
  const std::string sql =
      "SELECT g, k, si, li, f, cur, c, w, v, wv, d, ts, b, m FROM t WHERE g = 1 AND v > 'v3' ORDER BY k DESC";
  const std::vector<std::string> expected = Rows("db", true, sql);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Rows("disk", false, sql), expected);
  // As the vault lists its entries.
  const std::string joined =
      "SELECT t.*, u.k AS listed FROM t LEFT JOIN u ON t.k = u.k WHERE t.g = 0 AND t.si > -20 ORDER BY t.c";
  EXPECT_EQ(Rows("disk", false, joined), Rows("db", true, joined));
}

// A join and a sort read a filtered table in runs of records: the rows
// that pass, over more than one run, with their memo values (kept as they
// are, packed, NULL) and those of the table joined.
TEST_F(DiskFilterColumnsTest, AFilteredTableReadInRunsGivesEveryRowThatPasses) {
  for (const auto& [database, inMemory] : {std::pair{"disk", false}, std::pair{"db", true}}) {
    Exec(database, inMemory,
         "CREATE TABLE r (g INTEGER, k INTEGER, c CHAR(30), m MEMO, z MEMO BLOBCOMPRESSIONALGORITHM ZLIB)");
    Exec(database, inMemory, "CREATE INDEX ByG ON r (g)");
    TQLVQuery& insert = Query(database, inMemory, "INSERT INTO r VALUES (:g, :k, :c, :m, :z)");
    for (int32_t k = 0; k < 700; ++k) {
      insert.ParamByName("g").SetAsInteger(k % 3 == 0 ? 1 : 0);
      insert.ParamByName("k").SetAsInteger(k);
      insert.ParamByName("c").SetAsString("c" + std::to_string((k * 37) % 701));
      for (const char* name : {"m", "z"}) {
        if (k % 11 == 5)
          insert.ParamByName(name).Clear();
        else
          insert.ParamByName(name).SetAsString(std::string(name) + " note " + std::to_string(k));
      }
      insert.ExecSQL();
    }
  }
  for (const char* sql : {"SELECT k, c, m, z FROM r WHERE g = 0 ORDER BY c",
                          "SELECT r.k, r.m, u.k FROM r LEFT JOIN u ON r.k = u.k WHERE g = 0 AND k > 1 ORDER BY r.c",
                          "SELECT k, z FROM r WHERE c < 'c5' ORDER BY c DESC"}) {
    SCOPED_TRACE(sql);
    const std::vector<std::string> expected = Rows("db", true, sql);
    EXPECT_GT(expected.size(), 300u);
    EXPECT_EQ(Rows("disk", false, sql), expected);
  }
}

}  // namespace
}  // namespace qlv
