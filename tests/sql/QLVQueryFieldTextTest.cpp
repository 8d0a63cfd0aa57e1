// A query's columns read as text by its fields, as a program that lists
// every cell of every row reads them: each type, NULL and the empty text,
// a CHAR's trailing spaces, Windows-1252 bytes, on a plain and an
// encrypted file, from a sorted result and from a live table; the same
// while the row is edited, and after the query runs another statement
// whose columns lie elsewhere in its records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QueryComponentFixture.h"

namespace qlv {
namespace {

class QueryFieldTextTest : public test::TQueryComponentTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TQueryComponentTest::SetUp();
    EncryptedDiskDatabase("disk", "text.qdb", GetParam());
  }
  void Exec(const std::string& sql) { Query("disk", false, sql).ExecSQL(); }

  // Every field of the shown row as text, "null:" before a null's.
  static std::string Row(TDataSet& query) {
    std::string line;
    for (TField* field : query.Fields()) {
      if (!line.empty()) line += "|";
      line += (field->IsNull() ? "null:" : "") + field->AsString();
    }
    return line;
  }
  static std::vector<std::string> Rows(TDataSet& query) {
    std::vector<std::string> rows;
    for (query.First(); !query.Eof(); query.Next()) rows.push_back(Row(query));
    return rows;
  }
};

TEST_P(QueryFieldTextTest, EveryTypeReadsAsTheSameTextBrowsedSortedAndEdited) {
  Exec(
      "CREATE TABLE t (k INTEGER, c CHAR(6), v VARCHAR(8), m MEMO, si SMALLINT, li LARGEINT, f FLOAT, d DATE, "
      "tm TIME, ts TIMESTAMP, b BOOLEAN)");
  const auto at = [](const char* moment) { return std::string("TODATE('") + moment + "', 'YYYY-MM-DD H24:NN:SS')"; };
  Exec("INSERT INTO t VALUES (1, 'ab  ', ' x ', 'a memo', -32768, 9223372036854775807, 0.5, " +
       at("2024-02-29 00:00:00") + ", " + at("1899-12-30 13:45:30") + ", " + at("2024-02-29 13:45:30") + ", TRUE)");
  Exec("INSERT INTO t VALUES (2, '', '', '', 0, -9223372036854775807, -1e300, " + at("0001-01-01 00:00:00") + ", " +
       at("1899-12-30 00:00:01") + ", " + at("9999-12-31 23:59:59") + ", FALSE)");
  Exec("INSERT INTO t VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  // Windows-1252 bytes (e acute, the euro sign, i diaeresis) in the
  // statement, the file and the text alike.
  Exec("INSERT INTO t VALUES (4, 'caf\xe9', '\x80 5', 'na\xefve', 1, 2, 3, " + at("2000-01-01 00:00:00") + ", " +
       at("1899-12-30 23:59:59") + ", " + at("2000-01-01 00:00:00") + ", TRUE)");
  // Midnight into a TIME column and a time of day into a DATE column: the
  // first is TODATE's date 1899-12-30, the second its time.
  Exec("INSERT INTO t VALUES (5, NULL, NULL, NULL, NULL, NULL, NULL, TODATE('13:45:30', 'H24:NN:SS'), " +
       at("1899-12-30 00:00:00") + ", NULL, NULL)");
  // An empty text is stored as NULL; a CHAR keeps its trailing spaces.
  const std::vector<std::string> rows = {
      "1|ab  | x |a memo|-32768|9223372036854775807|0.5|2024-02-29|13:45:30.000|2024-02-29 13:45:30.000|True",
      "2|null:|null:|null:|0|-9223372036854775807|-1e+300|0001-01-01|00:00:01.000|9999-12-31 23:59:59.000|False",
      "3|null:|null:|null:|null:|null:|null:|null:|null:|null:|null:",
      "4|caf\xe9|\x80 5|na\xefve|1|2|3|2000-01-01|23:59:59.000|2000-01-01 00:00:00.000|True",
      "5|null:|null:|null:|null:|null:|null:|1899-12-30|00:00:00.000|null:|null:",
  };
  struct TCase {
    const char* sql;
    bool live;
  };
  const TCase cases[] = {{"SELECT * FROM t ORDER BY k", false}, {"SELECT * FROM t", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    TQLVQuery& query = Query("disk", false, c.sql, c.live);
    query.Open();
    EXPECT_EQ(Rows(query), rows);
    // A window of several rows: each row's text is its own, read again
    // after the others.
    query.SetBufferCount(3);
    query.First();
    query.Next();
    query.Next();
    query.Prior();
    EXPECT_EQ(Row(query), rows[1]);
    if (c.live) {
      query.First();
      query.Edit();
      EXPECT_EQ(Row(query), rows[0]);
      query.FieldByName("c").SetAsString("zz");
      EXPECT_EQ(query.FieldByName("c").AsString(), "zz");
      query.Cancel();
      EXPECT_EQ(Row(query), rows[0]);
    }
    query.Close();
  }
}

TEST_P(QueryFieldTextTest, AQueryRunAgainReadsEachColumnWhereItsNewRecordsHoldIt) {
  // Columns of the same names and types at other places in the records: the
  // fields a close keeps for the next open must not read the old places.
  Exec("CREATE TABLE a (s CHAR(10), n INTEGER)");
  Exec("CREATE TABLE b (pad CHAR(40), n INTEGER, s CHAR(10))");
  Exec("INSERT INTO a VALUES ('in a', 1)");
  Exec("INSERT INTO b VALUES ('padding', 2, 'in b')");
  TQLVQuery& query = Query("disk", false, "SELECT s, n FROM a", true);
  const std::string sqls[] = {"SELECT s, n FROM a", "SELECT s, n FROM b", "SELECT s, n FROM a ORDER BY s"};
  const std::string shown[] = {"in a|1", "in b|2", "in a|1"};
  for (size_t i = 0; i < std::size(sqls); ++i) {
    query.SQL().SetText(AnsiToWide(sqls[i]));
    query.Open();
    EXPECT_EQ(Rows(query), std::vector<std::string>{shown[i]}) << sqls[i];
    query.Close();
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, QueryFieldTextTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace qlv
