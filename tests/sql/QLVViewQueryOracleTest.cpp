// Queries that read views through the query component, over a MEMORY and
// an encrypted disk database, with SQLite as the oracle of the rows: the
// view's own condition and the query's both hold, whichever of them is
// missing, for a view over a view and for a view joined with a table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QueryComponentFixture.h"

namespace qlv {
namespace {

class ViewQueryOracleTest : public test::TQueryComponentTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TQueryComponentTest::SetUp();
    if (Disk()) EncryptedDiskDatabase("disk", "views.qdb");
    ASSERT_EQ(sqlite3_open(":memory:", &FLite), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(FLite);
    TQueryComponentTest::TearDown();
  }

  bool Disk() const { return GetParam(); }
  std::string Database() const { return Disk() ? "disk" : "MEMORY"; }

  // The same statement here and in SQLite.
  void BothExec(const std::string& sql) {
    Query(Database(), !Disk(), sql).ExecSQL();
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(FLite, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
    sqlite3_free(error);
  }
  std::vector<std::string> Lite(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(FLite, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::vector<std::string> rows;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        line += (c ? "|" : "") + std::string(text != nullptr ? text : "");
      }
      rows.push_back(line);
    }
    sqlite3_finalize(statement);
    return rows;
  }

  sqlite3* FLite = nullptr;
};

TEST_P(ViewQueryOracleTest, TheViewsConditionAndTheQuerysBothHold) {
  // a = 1..20, b = 100 - a, s = "s" + a; v holds a = 1..14.
  BothExec("CREATE TABLE t (a INTEGER, b INTEGER, s VARCHAR(20))");
  for (int a = 1; a <= 20; ++a)
    BothExec("INSERT INTO t VALUES (" + std::to_string(a) + ", " + std::to_string(100 - a) + ", 's" +
             std::to_string(a) + "')");
  BothExec("CREATE VIEW v AS SELECT a, s FROM t WHERE b > 85");
  BothExec("CREATE VIEW w AS SELECT a, b FROM t");
  BothExec("CREATE VIEW vv AS SELECT a FROM v WHERE a > 5");
  BothExec("CREATE VIEW vo AS SELECT a FROM t WHERE b > 97 OR a = 20");

  const struct {
    const char* Sql;
    bool Ordered;
  } cases[] = {
      {"SELECT a FROM v WHERE a IN (1, 3)", false},
      {"SELECT a, s FROM v WHERE a = 4", false},
      {"SELECT a FROM v WHERE a = 20", false},
      {"SELECT a FROM v WHERE a >= 10 AND a < 18", false},
      {"SELECT a FROM v WHERE s LIKE 's1%'", false},
      {"SELECT a FROM v", false},
      {"SELECT a, b FROM w WHERE a > 17", false},
      {"SELECT a FROM vv WHERE a < 8", false},
      {"SELECT a FROM vv", false},
      {"SELECT a FROM vo WHERE a > 1", false},
      {"SELECT v.a, t.b FROM v JOIN t ON v.a = t.a WHERE t.b < 90", false},
      {"SELECT a FROM v WHERE a > 10 ORDER BY a DESC", true},
      {"SELECT COUNT(*) FROM v WHERE a < 5", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected = Lite(c.Sql);
    if (!c.Ordered) std::sort(expected.begin(), expected.end());
    for (const bool live : {false, true}) {
      std::vector<std::string> ours = Rows(Database(), !Disk(), c.Sql, live);
      if (!c.Ordered) std::sort(ours.begin(), ours.end());
      EXPECT_EQ(ours, expected) << c.Sql << (live ? " (live)" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, ViewQueryOracleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace qlv
