// A sorted result whose every column is a copy of a column stored in a
// disk file without a cipher holds nothing secret: its record store goes
// back unwiped. Anything else (a cipher, a memory table, a computed
// column) keeps the wipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/QueryComponentFixture.h"

namespace qlv {
namespace {

class ResultsInClearTest : public test::TPlainAndSecretQueryTest {
 protected:
  void SetUp() override {
    TPlainAndSecretQueryTest::SetUp();
    for (const char* database : kDatabases) {
      Query(database, false, "CREATE TABLE t (k INTEGER, s CHAR(20), n MEMO)").ExecSQL();
      Query(database, false, "CREATE TABLE c (k INTEGER NOT NULL, name CHAR(10), PRIMARY KEY (k))").ExecSQL();
      for (int32_t k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k);
        Query(database, false, "INSERT INTO t VALUES (" + n + ", 's" + std::to_string(2 - k) + "', 'note')").ExecSQL();
        if (k > 0) Query(database, false, "INSERT INTO c VALUES (" + n + ", 'c" + n + "')").ExecSQL();
      }
    }
    MakeT(3);
  }
};

TEST_F(ResultsInClearTest, OnlyColumnsStoredInAPlainFileAreTakenInClear) {
  struct Case {
    const char* database;
    bool inMemory;
    const char* sql;
    std::vector<std::string> rows;
    bool inClear;
  };
  const std::vector<std::string> sorted = {"2|s0|note", "1|s1|note", "0|s2|note"};
  const Case cases[] = {
      {"plain", false, "SELECT k, s, n FROM t ORDER BY s", sorted, true},
      {"plain", false, "SELECT t.k, t.s, t.n, c.name FROM t LEFT JOIN c ON t.k = c.k ORDER BY t.s",
       {"2|s0|note|c2", "1|s1|note|c1", "0|s2|note|"}, true},
      {"secret", false, "SELECT k, s, n FROM t ORDER BY s", sorted, false},
      {"plain", false, "SELECT k, s, n || '!' AS n FROM t ORDER BY s", {"2|s0|note!", "1|s1|note!", "0|s2|note!"},
       false},
      {"MEMORY", true, "SELECT a, s FROM t ORDER BY a DESC", {"3|x", "2|x", "1|x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    SCOPED_TRACE(c.database);
    TQLVQuery& query = Query(c.database, c.inMemory, c.sql);
    for (int run = 0; run < 2; ++run) {
      query.Open();
      EXPECT_EQ(test::Shown(query), c.rows);
      const TQLVTemporaryRecordManager* store = ResultStore(query);
      ASSERT_NE(store, nullptr);
      EXPECT_EQ(store->RecordsInClear(), c.inClear);
      query.Close();
    }
  }
}

}  // namespace
}  // namespace qlv
