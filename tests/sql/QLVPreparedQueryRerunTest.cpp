// A prepared query run again after its table changed shape: altered, or
// dropped and made anew, by the query's own session or by another session
// on the same file. Each run shows the table as it stands at that run (its
// columns, their names and types, its rows) or fails with the table's
// error, and a later run after a failure works again. Parameters given a
// value of another type between runs are taken as given.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/QLVDatabase.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "QueryComponentFixture.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

class PreparedQueryRerunTest : public test::TQueryComponentTest {
 protected:
  void SetUp() override {
    TQueryComponentTest::SetUp();
    EncryptedDiskDatabase("disk", "rerun.qdb");
    // Another session on the same file.
    auto* other = new TQLVDatabase(FForm.get());
    other->SetName("other");
    other->SetDatabaseName("other");
    other->SetDatabaseFileNameAnsi(PathOf("rerun.qdb"));
    other->LockParams().SetLockParams(test::kDiskLockParams);
    other->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
    other->CryptoParams().SetCryptoMode(acmCTS);
    other->CryptoParams().SetPassword("pw");
    other->Open();
    Exec("disk", "CREATE TABLE t (a INTEGER, b INTEGER, s VARCHAR(20))");
    for (int a = 1; a <= 5; ++a)
      Exec("disk", "INSERT INTO t VALUES (" + std::to_string(a) + ", " + std::to_string(10 * a) + ", 's" +
                       std::to_string(a) + "')");
  }

  void Exec(const std::string& database, const std::string& sql) { Query(database, false, sql).ExecSQL(); }

  // The field names and types, then the rows, of one run of `query`.
  static std::vector<std::string> Run(TQLVQuery& query) {
    query.Open();
    std::vector<std::string> shown;
    std::string header;
    for (TField* field : query.Fields())
      header += (header.empty() ? "" : "|") + field->FieldName() + ":" + std::to_string(field->DataType());
    shown.push_back(header);
    for (query.First(); !query.Eof(); query.Next()) {
      std::string line;
      for (TField* field : query.Fields()) line += (line.empty() ? "" : "|") + field->AsString();
      shown.push_back(line);
    }
    query.Close();
    return shown;
  }
};

// While a prepared query holds its table, neither its own session nor
// another may alter or drop it, and the query's runs go on showing it; once
// unprepared, the change goes through and the next run shows the table as
// it now stands.
TEST_F(PreparedQueryRerunTest, ATableChangedBetweenRunsIsSeenAsItStands) {
  Exec("disk", "DROP TABLE t");
  for (const std::string changer : {"disk", "other"}) {
    SCOPED_TRACE(changer);
    Exec("disk", "CREATE TABLE t (a INTEGER, b INTEGER, s VARCHAR(20))");
    Exec("disk", "INSERT INTO t VALUES (2, 20, 's2')");
    TQLVQuery& query = Query("disk", false, "SELECT * FROM t WHERE a = :a");
    query.ParamByName("a").SetAsInteger(2);
    query.Prepare();
    const std::vector<std::string> before = {"a:3|b:3|s:1", "2|20|s2"};
    EXPECT_EQ(Run(query), before);
    const struct {
      const char* Sql;
      int32_t Code;
    } refused[] = {{"ALTER TABLE t ADD (c INTEGER)", 30265}, {"DROP TABLE t", 30250}};
    for (const auto& ddl : refused) EXPECT_EQ(test::CodeOf([&] { Exec(changer, ddl.Sql); }), ddl.Code) << ddl.Sql;
    EXPECT_EQ(Run(query), before);
    EXPECT_EQ(query.FieldDefs().Count(), 3);

    query.UnPrepare();
    Exec(changer, "ALTER TABLE t ADD (c VARCHAR(5))");
    Exec(changer, "UPDATE t SET c = 'new'");
    query.Prepare();
    EXPECT_EQ(Run(query), (std::vector<std::string>{"a:3|b:3|s:1|c:1", "2|20|s2|new"}));
    EXPECT_EQ(Run(query), (std::vector<std::string>{"a:3|b:3|s:1|c:1", "2|20|s2|new"}));
    EXPECT_EQ(query.FieldDefs().Count(), 4);

    query.UnPrepare();
    Exec(changer, "DROP TABLE t");
    Exec(changer, "CREATE TABLE t (x FLOAT, a INTEGER)");
    Exec(changer, "INSERT INTO t VALUES (1.5, 2)");
    query.ParamByName("a").SetAsInteger(2);
    EXPECT_EQ(Run(query), (std::vector<std::string>{"x:6|a:3", "1.5|2"}));
    query.ParamByName("a").SetAsInteger(3);
    EXPECT_EQ(Run(query), (std::vector<std::string>{"x:6|a:3"}));

    query.UnPrepare();
    Exec(changer, "DROP TABLE t");
    EXPECT_NE(test::CodeOf([&] { Run(query); }), 0);
    Exec(changer, "CREATE TABLE t (a INTEGER, b INTEGER, s VARCHAR(20))");
    Exec(changer, "INSERT INTO t VALUES (2, 20, 's2')");
    query.ParamByName("a").SetAsInteger(2);
    EXPECT_EQ(Run(query), before);
    query.UnPrepare();
    Exec("disk", "DROP TABLE t");
  }
}

// A prepared query run with a parameter value of another type than the
// run before shows what a query parsed with that value shows: over a
// column of each type, one of them indexed.
TEST_F(PreparedQueryRerunTest, AParameterOfAnotherTypeGivesWhatAFreshQueryGives) {
  Exec("disk", "CREATE INDEX ByA ON t (a)");
  const struct {
    const char* What;
    std::function<void(TParam&)> Set;
  } values[] = {
      {"integer 2", [](TParam& p) { p.SetAsInteger(2); }}, {"text s3", [](TParam& p) { p.SetAsString("s3"); }},
      {"text 4", [](TParam& p) { p.SetAsString("4"); }},   {"float 5", [](TParam& p) { p.SetAsFloat(5.0); }},
      {"float 4.5", [](TParam& p) { p.SetAsFloat(4.5); }}, {"null", [](TParam& p) { p.Clear(); }},
      {"text s1", [](TParam& p) { p.SetAsString("s1"); }}, {"integer 3", [](TParam& p) { p.SetAsInteger(3); }},
  };
  const struct {
    const char* Sql;
    std::vector<std::vector<std::string>> Rows;  // for each value above
  } statements[] = {
      {"SELECT a, s FROM t WHERE s = :v OR a = :v", {{"2|s2"}, {"3|s3"}, {"4|s4"}, {"5|s5"}, {}, {}, {"1|s1"}, {"3|s3"}}},
      {"SELECT a FROM t WHERE a = :v", {{"2"}, {}, {"4"}, {"5"}, {}, {}, {}, {"3"}}},
      {"SELECT a FROM t WHERE s = :v", {{}, {"3"}, {}, {}, {}, {}, {"1"}, {}}},
  };
  for (const auto& statement : statements) {
    TQLVQuery& prepared = Query("disk", false, statement.Sql);
    prepared.Prepare();
    for (size_t v = 0; v < std::size(values); ++v) {
      SCOPED_TRACE(std::string(statement.Sql) + ", " + values[v].What);
      const auto rowsOf = [&](TQLVQuery& query) {
        values[v].Set(query.ParamByName("v"));
        std::vector<std::string> rows;
        try {
          rows = Run(query);
          rows.erase(rows.begin());
        } catch (const std::exception& e) { rows = {e.what()}; }
        return rows;
      };
      EXPECT_EQ(rowsOf(prepared), statement.Rows[v]);
      EXPECT_EQ(rowsOf(Query("disk", false, statement.Sql)), statement.Rows[v]);
    }
  }
}

// A join looks up the rows of its indexed side once for each key it meets
// in a run; the next run of the prepared query looks again, and sees the
// rows its own session and another one wrote, changed and deleted between.
TEST_F(PreparedQueryRerunTest, AJoinRunAgainSeesTheRowsItLooksUpAsTheyNowStand) {
  Exec("disk", "CREATE TABLE m (k INTEGER, g INTEGER)");
  Exec("disk", "CREATE TABLE c (g INTEGER, name VARCHAR(10))");
  Exec("disk", "CREATE INDEX c_g ON c (g)");
  for (const char* row : {"1, 1", "2, 2", "3, 1", "4, 2", "5, 1", "6, 3"})
    Exec("disk", std::string("INSERT INTO m VALUES (") + row + ")");
  Exec("disk", "INSERT INTO c VALUES (1, 'one')");
  Exec("disk", "INSERT INTO c VALUES (2, 'two')");
  TQLVQuery& query =
      Query("disk", false, "SELECT m.k, c.name FROM m LEFT JOIN c ON m.g = c.g WHERE m.k > :k ORDER BY m.k, c.name");
  query.ParamByName("k").SetAsInteger(1);
  query.Prepare();
  EXPECT_EQ(Run(query), (std::vector<std::string>{"k:3|name:1", "2|two", "3|one", "4|two", "5|one", "6|"}));
  for (const std::string changer : {"disk", "other"}) {
    SCOPED_TRACE(changer);
    Exec(changer, "INSERT INTO c VALUES (1, 'uno" + changer + "')");
    Exec(changer, "UPDATE c SET name = 'dos' WHERE name = 'two'");
    Exec(changer, "INSERT INTO c VALUES (3, 'three')");
    EXPECT_EQ(Run(query), (std::vector<std::string>{"k:3|name:1", "2|dos", "3|one", "3|uno" + changer, "4|dos",
                                                    "5|one", "5|uno" + changer, "6|three"}));
    Exec(changer, "DELETE FROM c WHERE g = 1 OR name = 'three'");
    Exec(changer, "UPDATE c SET name = 'two' WHERE g = 2");
    query.ParamByName("k").SetAsInteger(0);
    EXPECT_EQ(Run(query), (std::vector<std::string>{"k:3|name:1", "1|", "2|two", "3|", "4|two", "5|", "6|"}));
    Exec(changer, "INSERT INTO c VALUES (1, 'one')");
    query.ParamByName("k").SetAsInteger(1);
  }
  query.UnPrepare();
}

}  // namespace
}  // namespace qlv
