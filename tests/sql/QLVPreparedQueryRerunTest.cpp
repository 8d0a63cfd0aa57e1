// A prepared query run again after its table changed shape: altered, or
// dropped and made anew, by the query's own session or by another session
// on the same file. Each run shows the table as it stands at that run (its
// columns, their names and types, its rows) or fails with the table's
// error, and a later run after a failure works again. Parameters given a
// value of another type between runs are taken as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "QueryComponentFixture.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

class PreparedQueryRerunTest : public test::TQueryComponentTest {
 protected:
  void SetUp() override {
    TQueryComponentTest::SetUp();
    FDisk = EncryptedDiskDatabase("disk", "rerun.qdb");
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
    FOther = other;
    Exec("disk", "CREATE TABLE t (a INTEGER, b INTEGER, s VARCHAR(20))");
    for (int a = 1; a <= 5; ++a)
      Exec("disk", "INSERT INTO t VALUES (" + std::to_string(a) + ", " + std::to_string(10 * a) + ", 's" +
                       std::to_string(a) + "')");
  }

  void Exec(const std::string& database, const std::string& sql) { Query(database, false, sql).ExecSQL(); }

  TQLVDatabase* FDisk = nullptr;
  TQLVDatabase* FOther = nullptr;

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

// A prepared query whose condition names every column of a unique index
// (the primary key, a unique text column) finds its row by that key: each
// run shows the rows as they stand then, changed by either session or in
// an open transaction, and the rest of the condition still holds.
TEST_F(PreparedQueryRerunTest, ALookupByAUniqueKeySeesTheRowsAsTheyStandAtEachRun) {
  Exec("disk", "CREATE TABLE u (k INTEGER NOT NULL, name VARCHAR(10), n INTEGER, PRIMARY KEY (k))");
  Exec("disk", "CREATE UNIQUE INDEX ByName ON u (name)");
  for (int k = 1; k <= 4; ++k)
    Exec("disk", "INSERT INTO u VALUES (" + std::to_string(k) + ", 'n" + std::to_string(k) + "', " +
                     std::to_string(k % 2) + ")");
  TQLVQuery* queries[] = {&Query("disk", false, "SELECT k, name FROM u WHERE k = :v AND n = 1"),
                          &Query("disk", false, "SELECT k FROM u WHERE name = :v")};
  for (TQLVQuery* query : queries) query->Prepare();
  const auto integer = [](int32_t v) { return [v](TParam& p) { p.SetAsInteger(v); }; };
  const auto text = [](const char* v) { return [v](TParam& p) { p.SetAsString(v); }; };
  const struct {
    std::function<void()> Change;  // made before the run
    size_t Query;
    std::function<void(TParam&)> Set;
    std::vector<std::string> Rows;
  } steps[] = {
      {nullptr, 0, integer(1), {"1|n1"}},
      {nullptr, 0, integer(2), {}},  // n = 0
      {nullptr, 0, integer(9), {}},
      {nullptr, 0, [](TParam& p) { p.Clear(); }, {}},
      {nullptr, 0, [](TParam& p) { p.SetAsFloat(3.5); }, {}},
      {nullptr, 0, [](TParam& p) { p.SetAsFloat(3.0); }, {"3|n3"}},
      {nullptr, 0, text("3"), {"3|n3"}},
      {[&] { Exec("other", "UPDATE u SET k = 30 WHERE k = 3"); }, 0, integer(3), {}},
      {nullptr, 0, integer(30), {"30|n3"}},
      {[&] { Exec("disk", "DELETE FROM u WHERE k = 1"); }, 0, integer(1), {}},
      {[&] { Exec("other", "INSERT INTO u VALUES (5, 'n5', 1)"); }, 0, integer(5), {"5|n5"}},
      {[&] { Exec("disk", "UPDATE u SET n = 1 WHERE k = 2"); }, 0, integer(2), {"2|n2"}},
      {[&] {
         FDisk->StartTransaction();
         Exec("disk", "INSERT INTO u VALUES (6, 'n6', 1)");
       },
       0, integer(6), {"6|n6"}},
      {[&] { FDisk->Rollback(); }, 0, integer(6), {}},
      {nullptr, 1, text("n2"), {"2"}},
      {nullptr, 1, text("N2"), {}},
      {nullptr, 1, text("n"), {}},
      {[&] { Exec("other", "UPDATE u SET name = 'm2' WHERE k = 2"); }, 1, text("n2"), {}},
      {nullptr, 1, text("m2"), {"2"}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    if (steps[i].Change) steps[i].Change();
    TQLVQuery& query = *queries[steps[i].Query];
    steps[i].Set(query.ParamByName("v"));
    std::vector<std::string> rows = Run(query);
    rows.erase(rows.begin());
    EXPECT_EQ(rows, steps[i].Rows);
  }
}

// A lookup's result is a copy of the row its run found: while it is open,
// either session may change that row, and the result goes on showing the
// copy and refuses edits; the next run shows the change. Asked live, each
// run's result is the row itself, which the query edits. Runs alternate
// with keys that find nothing.
TEST_F(PreparedQueryRerunTest, ALookupsResultIsACopyThatLeavesTheTableFree) {
  Exec("disk", "CREATE TABLE u (k INTEGER NOT NULL, name VARCHAR(10), PRIMARY KEY (k))");
  std::map<int32_t, std::string> names;
  for (int32_t k = 1; k <= 3; ++k) {
    names[k] = "n" + std::to_string(k);
    Exec("disk", "INSERT INTO u VALUES (" + std::to_string(k) + ", '" + names[k] + "')");
  }
  TQLVQuery& copy = Query("disk", false, "SELECT name, k FROM u WHERE k = :k");
  TQLVQuery& live = Query("disk", false, "SELECT name, k FROM u WHERE k = :k", true);
  copy.Prepare();
  live.Prepare();
  int32_t change = 0;
  for (const std::string changer : {"disk", "other", "disk", "other"}) {
    for (const int32_t k : {2, 9, 3, 2}) {
      SCOPED_TRACE(changer + ", key " + std::to_string(k));
      copy.ParamByName("k").SetAsInteger(k);
      copy.Open();
      ASSERT_EQ(copy.Fields().size(), 2u);
      EXPECT_EQ(copy.Fields()[0]->FieldName(), "name");
      EXPECT_EQ(copy.Fields()[1]->FieldName(), "k");
      EXPECT_FALSE(copy.CanModify());
      if (names.count(k) == 0) {
        EXPECT_TRUE(copy.Eof());
        copy.Close();
        continue;
      }
      EXPECT_EQ(copy.FieldByName("name").AsString(), names[k]);
      EXPECT_ANY_THROW(copy.Edit());
      const std::string changed = "c" + std::to_string(++change);
      Exec(changer, "UPDATE u SET name = '" + changed + "' WHERE k = " + std::to_string(k));
      EXPECT_EQ(copy.FieldByName("name").AsString(), names[k]);
      copy.Close();
      names[k] = changed;

      live.ParamByName("k").SetAsInteger(k);
      live.Open();
      EXPECT_TRUE(live.CanModify());
      EXPECT_EQ(live.FieldByName("name").AsString(), names[k]);
      live.Edit();
      names[k] = "l" + std::to_string(change);
      live.FieldByName("name").SetAsString(names[k]);
      live.Post();
      live.Close();
      for (const std::string reader : {"disk", "other"})
        EXPECT_EQ(Rows(reader, false, "SELECT name FROM u WHERE k = " + std::to_string(k)),
                  std::vector<std::string>{names[k]})
            << reader;
    }
  }
  copy.UnPrepare();
  live.UnPrepare();
}

// A prepared query whose correlated EXISTS (and NOT EXISTS) looks the inner
// table's rows up by key sees that table as it stands at each run: empty,
// changed by either session, in an open transaction and after its
// rollback, without the changes of the other session's open transaction
// and with them once committed; an outer row with a null key finds
// nothing.
TEST_F(PreparedQueryRerunTest, ACorrelatedExistsRunAgainSeesTheInnerTableAsItNowStands) {
  InstallSQLExprParserHost();
  Exec("disk", "CREATE TABLE i (k INTEGER NOT NULL, v INTEGER, PRIMARY KEY (k))");
  Exec("disk", "INSERT INTO t (b) VALUES (60)");
  TQLVQuery* queries[] = {
      &Query("disk", false, "SELECT a FROM t WHERE EXISTS (SELECT k FROM i WHERE i.k = t.a) ORDER BY a"),
      &Query("disk", false, "SELECT b FROM t WHERE NOT EXISTS (SELECT v FROM i WHERE t.a = i.k AND i.v >= 0) ORDER BY b")};
  for (TQLVQuery* query : queries) query->Prepare();
  const struct {
    std::function<void()> Change;  // made before the runs
    std::vector<std::string> Found, NotFound;
  } steps[] = {
      {nullptr, {}, {"10", "20", "30", "40", "50", "60"}},
      {[&] {
         Exec("disk", "INSERT INTO i VALUES (2, 0)");
         Exec("other", "INSERT INTO i VALUES (4, 0)");
       },
       {"2", "4"}, {"10", "30", "50", "60"}},
      {[&] { Exec("other", "UPDATE i SET v = -1 WHERE k = 4"); }, {"2", "4"}, {"10", "30", "40", "50", "60"}},
      {[&] {
         Exec("other", "DELETE FROM i WHERE k = 2");
         Exec("disk", "INSERT INTO i VALUES (5, 0)");
       },
       {"4", "5"}, {"10", "20", "30", "40", "60"}},
      {[&] {
         FDisk->StartTransaction();
         Exec("disk", "INSERT INTO i VALUES (1, 0)");
         Exec("disk", "DELETE FROM i WHERE k = 5");
       },
       {"1", "4"}, {"20", "30", "40", "50", "60"}},
      {[&] { FDisk->Rollback(); }, {"4", "5"}, {"10", "20", "30", "40", "60"}},
      {[&] {
         FOther->StartTransaction();
         Exec("other", "INSERT INTO i VALUES (1, 0)");
         Exec("other", "DELETE FROM i WHERE k = 5");
       },
       {"4", "5"}, {"10", "20", "30", "40", "60"}},
      {[&] { FOther->Commit(true); }, {"1", "4"}, {"20", "30", "40", "50", "60"}},
      {[&] { Exec("disk", "DELETE FROM i"); }, {}, {"10", "20", "30", "40", "50", "60"}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    if (steps[i].Change) steps[i].Change();
    for (size_t q = 0; q < std::size(queries); ++q) {
      std::vector<std::string> rows = Run(*queries[q]);
      rows.erase(rows.begin());
      EXPECT_EQ(rows, q == 0 ? steps[i].Found : steps[i].NotFound) << "query " << q;
    }
  }
  for (TQLVQuery* query : queries) query->UnPrepare();
}

// A prepared query whose correlated EXISTS computes its key from the outer
// row finds the same rows whatever serves the inner table between runs: no
// index, an index made by either session, the index dropped, and the inner
// table made anew with the key as a wider column.
TEST_F(PreparedQueryRerunTest, ACorrelatedExistsOnAKeyTermFollowsTheIndexesBetweenRuns) {
  InstallSQLExprParserHost();
  Exec("disk", "CREATE TABLE j (k INTEGER, v INTEGER)");
  for (int k : {12, 24, 35, 53}) Exec("disk", "INSERT INTO j VALUES (" + std::to_string(k) + ", 0)");
  TQLVQuery& query =
      Query("disk", false, "SELECT a FROM t WHERE EXISTS (SELECT k FROM j WHERE j.k = t.a * 5 + t.a) ORDER BY a");
  const std::vector<std::string> found = {"a:3", "2", "4"};
  query.Prepare();
  EXPECT_EQ(Run(query), found);
  const struct {
    const char* Changer;
    const char* Sql;
  } changes[] = {
      {"disk", "CREATE UNIQUE INDEX ByK ON j (k)"},
      {"other", "DROP INDEX j.ByK"},
      {"other", "CREATE INDEX ByK ON j (k)"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.Sql);
    Exec(change.Changer, change.Sql);
    EXPECT_EQ(Run(query), found);
    EXPECT_EQ(Run(query), found);
  }
  query.UnPrepare();
  Exec("other", "DROP TABLE j");
  Exec("other", "CREATE TABLE j (k LARGEINT, v INTEGER)");
  Exec("other", "CREATE UNIQUE INDEX ByK ON j (k)");
  for (int k : {12, 35, 53}) Exec("other", "INSERT INTO j VALUES (" + std::to_string(k) + ", 0)");
  EXPECT_EQ(Run(query), (std::vector<std::string>{"a:3", "2"}));
  query.UnPrepare();
}

// A prepared query without ORDER BY or TOP keeps its result table between
// runs and stores each run's rows into it afresh: a run shows its own rows
// only, NULLs stay NULL, DISTINCT drops the duplicates of that run alone,
// and moves and bookmarks work over the rows as stored.
TEST_F(PreparedQueryRerunTest, AKeptResultHoldsTheRowsOfEachRunAlone) {
  Exec("disk", "INSERT INTO t VALUES (6, NULL, NULL)");
  Exec("disk", "INSERT INTO t VALUES (7, 20, 's2')");
  TQLVQuery* queries[] = {&Query("disk", false, "SELECT a, b, s FROM t WHERE a > :v"),
                          &Query("disk", false, "SELECT DISTINCT b, s FROM t WHERE a > :v")};
  for (TQLVQuery* query : queries) query->Prepare();
  const struct {
    size_t Query;
    int32_t V;
    std::vector<std::string> Rows;
  } steps[] = {  // a row of two NULLs shows as ""
      {0, 4, {"5|50|s5", "6||", "7|20|s2"}},
      {0, 6, {"7|20|s2"}},
      {0, 9, {}},
      {0, 0, {"1|10|s1", "2|20|s2", "3|30|s3", "4|40|s4", "5|50|s5", "6||", "7|20|s2"}},
      {1, 0, {"10|s1", "20|s2", "30|s3", "40|s4", "50|s5", ""}},
      {1, 5, {"", "20|s2"}},
      {1, 6, {"20|s2"}},
      {1, 1, {"20|s2", "30|s3", "40|s4", "50|s5", ""}},
      {0, 5, {"6||", "7|20|s2"}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    TQLVQuery& query = *queries[steps[i].Query];
    query.ParamByName("v").SetAsInteger(steps[i].V);
    std::vector<std::string> rows = Run(query);
    rows.erase(rows.begin());
    EXPECT_EQ(rows, steps[i].Rows);
  }

  TQLVQuery& query = *queries[0];
  for (const int32_t v : {0, 3}) {
    SCOPED_TRACE(v);
    query.ParamByName("v").SetAsInteger(v);
    query.Open();
    EXPECT_EQ(query.RecordCount(), 7 - v);
    query.Last();
    EXPECT_EQ(query.FieldByName("a").AsInteger(), 7);
    query.Prior();
    EXPECT_TRUE(query.FieldByName("b").IsNull());
    const TBookmark sixth = query.GetBookmark();
    query.First();
    EXPECT_EQ(query.FieldByName("a").AsInteger(), v + 1);
    query.GotoBookmark(sixth);
    EXPECT_EQ(query.FieldByName("a").AsInteger(), 6);
    query.Next();
    EXPECT_EQ(query.FieldByName("s").AsString(), "s2");
    query.Next();
    EXPECT_TRUE(query.Eof());
    query.Close();
  }

  // An INSERT takes each run's rows from the kept result as they stand.
  Exec("disk", "CREATE TABLE w (a INTEGER, s VARCHAR(20))");
  TQLVQuery& copy = Query("disk", false, "INSERT INTO w SELECT a, s FROM t WHERE a > :v");
  copy.Prepare();
  for (const int32_t v : {5, 3}) {
    copy.ParamByName("v").SetAsInteger(v);
    copy.ExecSQL();
    EXPECT_EQ(copy.RowsAffected(), 7 - v);
  }
  std::vector<std::string> copied = Run(Query("disk", false, "SELECT a, s FROM w"));
  copied.erase(copied.begin());
  EXPECT_EQ(copied, (std::vector<std::string>{"6|", "7|s2", "4|s4", "5|s5", "6|", "7|s2"}));
}

// A reopened query's fields are as if made for that open: what was set on
// a field during the last open is gone, and a select list of the same
// width but other names, types or order gives its own fields and values.
TEST_F(PreparedQueryRerunTest, AReopenedQueryShowsItsFieldsAsMadeForThatOpen) {
  TQLVQuery& query = Query("disk", false, "SELECT a, b, s FROM t WHERE a = :a");
  query.ParamByName("a").SetAsInteger(2);
  query.Prepare();
  query.Open();
  TField& b = query.FieldByName("b");
  EXPECT_EQ(b.AsInteger(), 20);
  b.SetDisplayLabel("B of t");
  b.SetReadOnly(true);
  b.SetRequired(true);
  b.OnValidate = [](TField&) {};
  b.OnChange = [](TField&) {};
  query.Close();
  query.ParamByName("a").SetAsInteger(3);
  query.Open();
  TField& again = query.FieldByName("b");
  EXPECT_EQ(again.DisplayName(), "b");
  EXPECT_FALSE(again.ReadOnly());
  EXPECT_FALSE(again.Required());
  EXPECT_FALSE(again.OnValidate);
  EXPECT_FALSE(again.OnChange);
  EXPECT_EQ(again.AsInteger(), 30);
  EXPECT_EQ(query.Fields().size(), 3u);
  query.Close();
  EXPECT_TRUE(query.Fields().empty());

  const struct {
    const char* Sql;
    std::vector<std::string> Shown;
  } lists[] = {
      {"SELECT b AS x, a, s FROM t WHERE a = :a", {"x:3|a:3|s:1", "30|3|s3"}},
      {"SELECT s AS b, a, b AS s FROM t WHERE a = :a", {"b:1|a:3|s:3", "s3|3|30"}},
      {"SELECT a, b, s FROM t WHERE a = :a", {"a:3|b:3|s:1", "3|30|s3"}},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.Sql);
    query.SQL().SetText(AnsiToWide(list.Sql));
    query.ParamByName("a").SetAsInteger(3);
    query.Prepare();
    EXPECT_EQ(Run(query), list.Shown);
    EXPECT_EQ(Run(query), list.Shown);
  }
}

// A lookup by key shows each column of its row as the table holds it,
// whatever the column's type: texts filled to their size, empty or of
// 16-bit characters, NULLs, numbers and truth values, under any order of
// the select list; a key that finds nothing between two that do shows no
// row, and the row after it is whole again. The table component reading
// the same rows is the reference.
TEST_F(PreparedQueryRerunTest, ALookupShowsEachColumnAsTheTableHoldsIt) {
  Exec("disk",
       "CREATE TABLE x (k INTEGER NOT NULL, c CHAR(4), v VARCHAR(6), w WIDEVARCHAR(5), f DOUBLE, m CURRENCY, "
       "b BOOLEAN, g LARGEINT, s SMALLINT, PRIMARY KEY (k))");
  TQLVQuery& insert = Query("disk", false, "INSERT INTO x VALUES (:k, :c, :v, :w, :f, :m, :b, :g, :s)");
  const std::vector<std::string> names = {"k", "c", "v", "w", "f", "m", "b", "g", "s"};
  const auto add = [&](int32_t k, const std::function<void()>& set) {
    for (const std::string& name : names) insert.ParamByName(name).Clear();
    insert.ParamByName("k").SetAsInteger(k);
    set();
    insert.ExecSQL();
  };
  const auto param = [&](const char* name) -> TParam& { return insert.ParamByName(name); };
  add(1, [&] {
    param("c").SetAsString("abcd");
    param("v").SetAsString("abcdef");
    param("w").SetAsWideString(u"\u00e4\u00f6\u00fc\u00df\u20ac");
    param("f").SetAsFloat(1.5);
    param("m").SetAsFloat(12.34);
    param("b").SetAsBoolean(true);
    param("g").SetAsString("9000000000");
    param("s").SetAsInteger(-7);
  });
  add(2, [] {});
  add(3, [&] {
    param("c").SetAsString("a");
    param("v").SetAsString("");
    param("w").SetAsWideString(u"x");
    param("f").SetAsFloat(-0.25);
    param("m").SetAsFloat(0);
    param("b").SetAsBoolean(false);
    param("g").SetAsInteger(-1);
    param("s").SetAsInteger(0);
  });
  add(4, [&] {
    param("v").SetAsString("abc");
    param("w").SetAsWideString(u"");
    param("g").SetAsInteger(0);
  });

  // Each row as the table component reads it, by key: per column its type
  // and its text, or "NULL".
  std::map<int32_t, std::vector<std::string>> stored;
  const auto shown = [](TField& field) {
    return std::to_string(field.DataType()) + ":" + (field.IsNull() ? std::string("NULL") : field.AsString());
  };
  {
    TQLVTable table;
    table.SetDatabaseName("disk");
    table.SetTableName(u"x");
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) {
      std::vector<std::string>& row = stored[table.FieldByName("k").AsInteger()];
      for (const std::string& name : names) row.push_back(shown(table.FieldByName(name)));
    }
    table.Close();
  }
  ASSERT_EQ(stored.size(), 4u);

  const std::vector<std::vector<std::string>> lists = {names, {"w", "s", "k", "v"}, {"v"}};
  for (const std::vector<std::string>& list : lists) {
    std::string sql;
    for (const std::string& name : list) sql += (sql.empty() ? "SELECT " : ", ") + name;
    SCOPED_TRACE(sql);
    TQLVQuery& lookup = Query("disk", false, sql + " FROM x WHERE k = :k");
    lookup.ParamByName("k").SetAsInteger(0);
    lookup.Prepare();
    for (const int32_t k : {1, 9, 2, 3, 1, 4, 2, 4}) {
      SCOPED_TRACE(k);
      lookup.ParamByName("k").SetAsInteger(k);
      lookup.Open();
      const auto found = stored.find(k);
      ASSERT_EQ(lookup.RecordCount(), found == stored.end() ? 0 : 1);
      if (found != stored.end()) {
        ASSERT_FALSE(lookup.Eof());
        for (const std::string& name : list) {
          const size_t column = static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
          EXPECT_EQ(shown(lookup.FieldByName(name)), found->second[column]) << name;
        }
        lookup.Next();
      }
      EXPECT_TRUE(lookup.Eof());
      lookup.Close();
    }
  }
}

}  // namespace
}  // namespace qlv
