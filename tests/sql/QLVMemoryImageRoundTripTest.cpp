// The image of an in-memory database (the predefined one and one a
// component names) after rows were deleted, changed and added through SQL:
// loaded into a fresh in-memory database it gives the same rows and the
// same COUNT(*), and an image taken before the changes, loaded back into
// the database it came from, undoes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/streams/QLVMemoryStream.h"
#include "QueryComponentFixture.h"

namespace qlv {
namespace {

class MemoryImageRoundTripTest : public test::TQueryComponentTest {
 protected:
  void SetUp() override {
    TQueryComponentTest::SetUp();
    FSource = MemoryDatabase("source", "SOURCE");
    FCopy = MemoryDatabase("copy", "COPY");
  }
  TQLVDatabase* MemoryDatabase(const std::string& name, const std::string& databaseName) {
    auto* database = new TQLVDatabase(FForm.get());
    database->SetName(name);
    database->SetDatabaseName(databaseName);
    database->SetInMemory(true);
    database->Open();
    return database;
  }
  // The predefined in-memory database and one made by its component.
  std::vector<std::pair<std::string, TQLVDatabase*>> Sources() { return {{"MEMORY", FDatabase}, {"SOURCE", FSource}}; }

  void Exec(const std::string& database, const std::string& sql) { Query(database, true, sql).ExecSQL(); }
  std::vector<std::string> Rows(const std::string& database, const std::string& sql) {
    return TQueryComponentTest::Rows(database, true, sql);
  }

  // Owned by the form; "MEMORY" is the one every process has.
  TQLVDatabase* FSource = nullptr;
  TQLVDatabase* FCopy = nullptr;
};

TEST_F(MemoryImageRoundTripTest, TheLoadedImageHoldsTheRowsLeftByChanges) {
  const struct {
    const char* Name;
    std::vector<std::string> Changes;
  } cases[] = {
      {"one row deleted", {"DELETE FROM t WHERE a = 1"}},
      {"rows deleted here and there", {"DELETE FROM t WHERE a IN (2, 5, 7)", "DELETE FROM t WHERE a > 18"}},
      {"every row deleted", {"DELETE FROM t"}},
      {"rows changed", {"UPDATE t SET b = b + 1000, s = 'changed' WHERE a < 4"}},
      {"rows deleted, then added", {"DELETE FROM t WHERE a < 6", "INSERT INTO t VALUES (100, 1, 'new', 'm')"}},
      {"deleted, changed and added",
       {"DELETE FROM t WHERE a = 1", "UPDATE t SET s = 'x2' WHERE a = 2", "INSERT INTO t VALUES (30, 0, 'n', NULL)",
        "DELETE FROM t WHERE a = 30", "INSERT INTO t VALUES (31, 0, 'm', 'x')"}},
  };
  for (const auto& [db, source] : Sources())
    for (const auto& c : cases) {
      SCOPED_TRACE(db + ": " + c.Name);
      Exec(db, "DROP TABLE IF EXISTS t");
      Exec(db, "CREATE TABLE t (a INTEGER NOT NULL, b INTEGER, s VARCHAR(20), m MEMO)");
      Exec(db, "CREATE UNIQUE INDEX ta ON t (a)");
      for (int a = 1; a <= 20; ++a)
        Exec(db, "INSERT INTO t VALUES (" + std::to_string(a) + ", " + std::to_string(100 - a) + ", 's" +
                     std::to_string(a) + "', " + (a % 2 ? "NULL" : "'memo'") + ")");
      const std::string all = "SELECT a, b, s FROM t ORDER BY a";
      TQLVMemoryStream before;
      source->SaveDatabaseToStream(before, caNone, 0, 65536);
      const std::vector<std::string> rowsBefore = Rows(db, all);
      for (int round = 0; round < 2; ++round) {
        for (const std::string& change : c.Changes) Exec(db, change);

        TQLVMemoryStream image;
        source->SaveDatabaseToStream(image, caNone, 0, 65536);
        image.SetPosition(0);
        FCopy->LoadDatabaseFromStream(image);

        const std::vector<std::string> rows = Rows(db, all);
        EXPECT_EQ(Rows("COPY", all), rows);
        EXPECT_EQ(Rows("COPY", "SELECT COUNT(*) FROM t"), (std::vector<std::string>{std::to_string(rows.size())}));
        EXPECT_EQ(Rows(db, "SELECT COUNT(*) FROM t"), (std::vector<std::string>{std::to_string(rows.size())}));
        before.SetPosition(0);
        source->LoadDatabaseFromStream(before);
        EXPECT_EQ(Rows(db, all), rowsBefore);
        EXPECT_EQ(Rows(db, "SELECT COUNT(*) FROM t"), (std::vector<std::string>{std::to_string(rowsBefore.size())}));
      }
    }
}

// The image loaded back into the database it came from, as often as the
// database changes, with a view and a routine made again after each load.
TEST_F(MemoryImageRoundTripTest, LoadedBackAfterADeleteTheImageHoldsItsRows) {
  for (const auto& [db, source] : Sources()) {
    SCOPED_TRACE(db);
    for (const char* sql : {"CREATE TABLE t (a INTEGER NOT NULL, b INTEGER, s VARCHAR(20), m MEMO)",
                            "CREATE UNIQUE INDEX ta ON t (a)", "CREATE TABLE u (id INTEGER, ta INTEGER)",
                            "INSERT INTO t VALUES (1, 9, 'odd', 'one')", "INSERT INTO t VALUES (2, 8, 'Even', NULL)",
                            "INSERT INTO t VALUES (3, 7, 'odd', 'three')", "INSERT INTO u VALUES (10, 1)"})
      Exec(db, sql);
    TQLVMemoryStream image;
    source->SaveDatabaseToStream(image, caNone, 0, 65536);
    const auto reload = [this, &image, &db = db, &source = source] {
      image.SetPosition(0);
      source->LoadDatabaseFromStream(image);
      Exec(db, "DROP VIEW IF EXISTS v");
      Exec(db, "CREATE VIEW v AS SELECT a, s FROM t WHERE b > 7");
    };
    reload();
    const std::vector<std::string> rows = Rows(db, "SELECT a, b, s FROM t ORDER BY a");
    Exec(db, "DELETE FROM t WHERE a = 1");
    reload();
    EXPECT_EQ(Rows(db, "SELECT a, b, s FROM t ORDER BY a"), rows);
    EXPECT_EQ(Rows(db, "SELECT COUNT(*) FROM t"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(Rows(db, "SELECT COUNT(*) FROM t, v"), (std::vector<std::string>{"6"}));
  }
}

}  // namespace
}  // namespace qlv
