// INSERT, UPDATE, DELETE and transactions beside SQLite: where the two
// dialects agree (non-null values, every column named, equal widths), each
// statement must fail or succeed alike, change as many rows as SQLite's
// changes() and leave the same rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DataChangeFixture.h"

namespace qlv {
namespace {

using OracleRows = std::vector<std::string>;

class SQLDataChangeOracleTest : public test::TDataChangeTest {
 protected:
  void SetUp() override {
    TDataChangeTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &FLite), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(FLite);
    TDataChangeTest::TearDown();
  }

  // t(a, b, s) with a = 1..6, b = 10 * a, s = "s" + a, indexed on b and
  // s; u(k unique, v) with k = v = 1..3; the same in SQLite.
  void MakeTables() {
    MakeT(6, [](int32_t i) { return 10 * i; }, [](int32_t i) { return "s" + std::to_string(i); });
    Exec(u"CREATE INDEX ByS ON t (s)");
    auto u = Component(u"u");
    u->FieldDefs().Add("k", ftInteger);
    u->FieldDefs().Add("v", ftInteger);
    u->IndexDefs().Add({"ByK", "k", "", "", ixPrimary | ixUnique});
    u->CreateTable();
    std::string lite = "CREATE TABLE t (a INTEGER, b INTEGER, s VARCHAR(40)); CREATE INDEX ByB ON t (b);"
                       "CREATE INDEX ByS ON t (s);"
                       "CREATE TABLE u (k INTEGER NOT NULL UNIQUE, v INTEGER);";
    for (int i = 1; i <= 6; ++i) lite += "INSERT INTO t VALUES (" + Int(i) + ", " + Int(10 * i) + ", 's" + Int(i) + "');";
    Lite(lite);
    for (int i = 1; i <= 3; ++i) {
      Exec(AnsiToWide("INSERT INTO u VALUES (" + Int(i) + ", " + Int(i) + ")"));
      Lite("INSERT INTO u VALUES (" + Int(i) + ", " + Int(i) + ")");
    }
  }
  static std::string Int(int i) { return std::to_string(i); }

  // SQLite's answer to one statement: whether it ran.
  bool Lite(const std::string& sql) { return sqlite3_exec(FLite, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  OracleRows LiteRows(const std::string& table) {
    OracleRows rows;
    auto collect = [](void* out, int columns, char** values, char**) {
      std::string line;
      for (int c = 0; c < columns; ++c) line += (c ? "|" : "") + std::string(values[c] ? values[c] : "NULL");
      static_cast<OracleRows*>(out)->push_back(line);
      return 0;
    };
    EXPECT_EQ(sqlite3_exec(FLite, ("SELECT * FROM " + table).c_str(), collect, &rows, nullptr), SQLITE_OK);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  sqlite3* FLite = nullptr;
};

std::vector<std::string> SplitOracleScript(const std::string& script) {
  std::vector<std::string> commands;
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find(';', start);
    if (end == std::string::npos) end = script.size();
    commands.push_back(script.substr(start, end - start));
    start = end + 1;
  }
  return commands;
}

TEST_F(SQLDataChangeOracleTest, AgreesWithSQLite) {
  const char* scripts[] = {
      "INSERT INTO t VALUES (7, 70, 'q'); INSERT INTO t (a, b, s) VALUES (8, 80, 'r')",
      "INSERT INTO t (s, b, a) VALUES ('w', 5, 9)",
      "INSERT INTO t SELECT a + 100, b, s FROM t WHERE a > 3",
      "INSERT INTO t (b, a, s) SELECT a, b, s FROM t WHERE b <= 30",
      "UPDATE t SET b = 0 WHERE a > 4",
      "UPDATE t SET a = b, b = a WHERE a <= 3",
      "UPDATE t SET s = 'z', b = b * 2 WHERE a BETWEEN 2 AND 4",
      "UPDATE t SET a = a + 1 WHERE a = 1",
      "UPDATE t SET b = b + 10 WHERE b > 20",
      "UPDATE t SET s = 'none' WHERE s = 'missing'",
      "DELETE FROM t WHERE a IN (1, 3, 5)",
      "DELETE FROM t WHERE b > 100 OR s LIKE 's2'",
      "DELETE FROM t",
      "START TRANSACTION; INSERT INTO t VALUES (7, 70, 'q'); DELETE FROM t WHERE a < 3; ROLLBACK",
      "START TRANSACTION; UPDATE t SET b = 1 WHERE a <> 2; COMMIT",
      "INSERT INTO u VALUES (1, 5)",
      "INSERT INTO u (k, v) VALUES (4, 4); INSERT INTO u VALUES (4, 5)",
      "UPDATE u SET k = 2 WHERE k = 1",
      "UPDATE u SET k = k + 10",
      "UPDATE u SET v = v * 10 WHERE k >= 2",
      "INSERT INTO u SELECT k + 10, v FROM u",
      "START TRANSACTION; INSERT INTO u VALUES (5, 5); INSERT INTO u VALUES (5, 6); INSERT INTO u VALUES (6, 6); COMMIT",
      // Bounds on an indexed column: inclusive, exclusive, one-sided,
      // empty and upside down; NULL keys match no comparison.
      "UPDATE t SET s = 'in' WHERE b > 20 AND b < 50; DELETE FROM t WHERE b >= 50 AND b <= 60",
      "UPDATE t SET s = 'x' WHERE b BETWEEN 25 AND 29; DELETE FROM t WHERE b BETWEEN 40 AND 20; DELETE FROM t WHERE b > 60",
      "INSERT INTO t VALUES (7, NULL, 'n'); UPDATE t SET s = 'lo' WHERE b < 30; DELETE FROM t WHERE b >= 50",
      "INSERT INTO t VALUES (7, NULL, 'n'); DELETE FROM t WHERE b <= 10; UPDATE t SET b = 5 WHERE b IS NULL",
      "INSERT INTO t VALUES (7, NULL, 'n'); INSERT INTO u SELECT a + 10, b FROM t WHERE b BETWEEN 20 AND 40",
      "UPDATE u SET v = 0 WHERE k = 2; DELETE FROM u WHERE k >= 2 AND k < 3; UPDATE u SET v = 1 WHERE k = 9",
      // An UPDATE that moves the key it is picked by: each row once.
      "UPDATE t SET b = b + 100 WHERE b >= 20 AND b <= 40",
      "UPDATE t SET b = b - 15 WHERE b BETWEEN 30 AND 60",
      "UPDATE t SET b = b + 5 WHERE b > 10; UPDATE u SET k = k + 10 WHERE k >= 2",
      "INSERT INTO t SELECT a, b + 1, s FROM t WHERE b > 30",
      // BETWEEN on an indexed column walks the index between its bounds
      // (on a descending index they swap sides); where the index cannot
      // serve (a bound the column does not hold, NULL, NOT) the filter does.
      "CREATE INDEX ByA ON t (a DESC); UPDATE t SET s = 'd' WHERE a BETWEEN 2 AND 4; DELETE FROM t WHERE a BETWEEN 6 AND 5",
      "UPDATE t SET s = 'f' WHERE b BETWEEN 15.5 AND 30.5; DELETE FROM t WHERE b BETWEEN NULL AND 30",
      "DELETE FROM t WHERE b NOT BETWEEN 20 AND 40; UPDATE t SET s = 'e' WHERE b BETWEEN 30 AND 30",
      "UPDATE t SET s = 'c' WHERE b BETWEEN 20 AND 50 AND a <> 3; DELETE FROM t WHERE b BETWEEN 10 AND 40 AND s BETWEEN 's2' AND 's9'",
      "INSERT INTO t VALUES (7, NULL, 'n'); INSERT INTO u SELECT a + 10, b FROM t WHERE b BETWEEN 0 AND 20 OR b IS NULL",
      // Text keys, compared case by case.
      "DELETE FROM t WHERE s BETWEEN 's3' AND 's5'",
      "UPDATE t SET b = 0 WHERE s BETWEEN 's2' AND 's4'; DELETE FROM t WHERE s > 's5'",
      "INSERT INTO t VALUES (7, 70, 's35'); DELETE FROM t WHERE s > 's3' AND s <= 's4'",
      "UPDATE t SET s = 'a' WHERE s >= 's3' AND s < 's5'; UPDATE t SET s = 'z' WHERE s < 's3'",
      "INSERT INTO t VALUES (7, 70, 'S3'); UPDATE t SET b = 1 WHERE s = 's3'; DELETE FROM t WHERE s = 'S3'",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    TearDown();
    SetUp();
    MakeTables();
    for (const std::string& command : SplitOracleScript(script)) {
      SCOPED_TRACE(command);
      const bool change = command.find("START") == std::string::npos && command.find("COMMIT") == std::string::npos &&
                          command.find("ROLLBACK") == std::string::npos && command.find("CREATE") == std::string::npos;
      std::string lite = command;
      if (!change && command.find("START TRANSACTION") != std::string::npos) lite = "BEGIN";
      const bool liteRan = Lite(lite);
      int32_t rows = -1;
      bool ran = true;
      try {
        rows = Exec(AnsiToWide(command));
      } catch (const std::exception&) {
        ran = false;
      }
      EXPECT_EQ(ran, liteRan);
      if (ran && liteRan && change) {
        EXPECT_EQ(rows, sqlite3_changes(FLite));
      }
    }
    EXPECT_EQ(SortedRows(u"t"), LiteRows("t"));
    EXPECT_EQ(SortedRows(u"u"), LiteRows("u"));
  }
}

}  // namespace
}  // namespace qlv
