// Query expressions run end to end over MEMORY tables: UNION, INTERSECT
// and EXCEPT with their ALL and CORRESPONDING forms, FROM sub-queries, and
// SQLite as the oracle where both dialects agree.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/expressions/QLVFields.h"
#include "engine/sql/QLVAOUnion.h"
#include "engine/sql/QLVSQLUnion.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "TableOperatorFixture.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using SetOpRows = std::vector<std::string>;

// Checks the rows of set operations and FROM sub-queries, as "|"-joined text, against literal
// lists or against SQLite's answer to the same statement. `MakeTable` writes one list of values
// into a MEMORY table and its SQLite twin, so tables must be made before a statement names them.
// `Run` parses and executes a statement, `RowsOf` reads its result as text, and
// `ExpectSameAsOracle` compares both engines. Sorting a copy of the rows here lets results be
// compared where their order is not under test.
SetOpRows SetOpSorted(SetOpRows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// One column of a fixture table: a name and its type.
struct TSetOpColumn {
  const char* Name;
  TFieldType Type;
};

// SQLite's rows of `sql`, columns joined by "|".
class SetOpOracle {
 public:
  // ":memory:" gives each oracle a database of its own that vanishes on close.
  SetOpOracle() { EXPECT_EQ(sqlite3_open(":memory:", &FDb), SQLITE_OK); }
  ~SetOpOracle() { sqlite3_close(FDb); }
  // A copy would close the same SQLite handle a second time.
  SetOpOracle(const SetOpOracle&) = delete;
  SetOpOracle& operator=(const SetOpOracle&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
    // SQLite allocates the message, so it has to free it; on success the pointer is still null,
    // which `sqlite3_free` ignores.
    sqlite3_free(error);
  }
  SetOpRows Rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    SetOpRows out;
    // The length -1 makes SQLite read up to the terminating zero.
    EXPECT_EQ(sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // SQLite converts numbers to text here and returns a null pointer for NULL. The text is
        // copied at once because the pointer does not outlive the next step. "NULL" is the same
        // spelling the fixtures use.
        const unsigned char* text = sqlite3_column_text(st, c);
        line += (c ? "|" : "") + (text == nullptr ? std::string("NULL") : std::string(reinterpret_cast<const char*>(text)));
      }
      out.push_back(line);
    }
    // `sqlite3_close` refuses to close a connection that still has an unfinalized statement.
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* FDb = nullptr;
};

class SetOperationRunTest : public test::TTableOperatorTest {
 protected:
  // A MEMORY table (and the same in SQLite) with `rows`, values given as
  // text; "NULL" leaves a value null.
  void MakeTable(const std::u16string& name, const std::vector<TSetOpColumn>& columns,
                 const std::vector<std::vector<std::string>>& rows) {
    auto table = Component(name);
    std::string create = "CREATE TABLE " + WideToUtf8(name) + " (";
    for (size_t c = 0; c < columns.size(); ++c) {
      table->FieldDefs().Add(columns[c].Name, columns[c].Type, columns[c].Type == ftString ? 20 : 0);
      // NUMERIC affinity stores a literal such as 1.0 as the integer 1, so SQLite's text for it is
      // "1".
      create += std::string(c ? ", " : "") + columns[c].Name + (columns[c].Type == ftString ? " TEXT" : " NUMERIC");
    }
    oracle.Exec(create + ")");
    table->CreateTable();
    table->Open();
    for (const std::vector<std::string>& row : rows) {
      table->Insert();
      std::string insert = "INSERT INTO " + WideToUtf8(name) + " VALUES (";
      for (size_t c = 0; c < row.size(); ++c) {
        insert += c ? ", " : "";
        // A new variant for each value, so nothing carries over from the previous column.
        TQLVVariant v;
        if (row[c] == "NULL") {
          insert += "NULL";
          // The SQL text already has its NULL; skipping `SetFieldValue` leaves the field as
          // `Insert` made it.
          continue;
        }
        switch (columns[c].Type) {
          case ftInteger:
            v.SetAsInteger(std::stoi(row[c]));
            insert += row[c];
            break;
          case ftFloat:
            v.SetAsDouble(std::stod(row[c]));
            insert += row[c];
            break;
          default:
            v.SetAsString(row[c]);
            // The text is put between quotes unchanged, so fixture strings must not contain a
            // single quote.
            insert += "'" + row[c] + "'";
        }
        table->SetFieldValue(v, static_cast<int32_t>(c), false);
      }
      table->Post();
      // The row goes to both engines in the same pass, which keeps the two tables in the same
      // order.
      oracle.Exec(insert + ")");
    }
    table->Close();
  }

  std::unique_ptr<TQLVSQLUnion> Run(std::u16string_view sql) {
    TQLVSQLDatabaseParams defaults;
    defaults.ParamsSet = true;
    defaults.DatabaseName = "MEMORY";
    defaults.InMemory = true;
    // The member keeps the lexer alive after this function returns the query that was built on it;
    // the next call replaces it.
    lexer = std::make_unique<TQLVLexer>(sql, nullptr);
    lexer->GetNextCommand();
    auto query = TQLVSQLCommand::Create<TQLVSQLUnion>(lexer.get(), defaults, nullptr);
    bool readOnly = false;
    query->ExecSQL(true, false, readOnly);
    // Each statement run through here must report a read-only result, including a plain one such
    // as `SELECT a FROM r`.
    EXPECT_TRUE(readOnly);
    return query;
  }
  // The temporary query lives until the end of the full expression, so its dataset is still there
  // while `Rows` reads it.
  SetOpRows RowsOf(std::u16string_view sql) { return Rows(*Run(sql)->RootAO()->ResultDataset()); }
  // One text goes to both engines, so it must be valid in both dialects. Row order is ignored.
  void ExpectSameAsOracle(const std::string& sql) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(SetOpSorted(RowsOf(Utf8ToWide(sql))), SetOpSorted(oracle.Rows(sql)));
  }

  // gtest builds a new fixture object for each test, so table names such as x and y can be reused
  // with other columns.
  SetOpOracle oracle;
  std::unique_ptr<TQLVLexer> lexer;
};

TEST_F(SetOperationRunTest, UnionAllKeepsBothInputsInOrder) {
  MakeTable(u"x", {{"a", ftInteger}}, {{"1"}, {"2"}});
  // The value 2 occurs in both inputs and twice in this one, so UNION has to remove duplicates
  // within an input as well as across the two.
  MakeTable(u"y", {{"a", ftInteger}}, {{"2"}, {"3"}, {"2"}});
  EXPECT_EQ(RowsOf(u"SELECT a FROM x UNION ALL SELECT a FROM y"), (SetOpRows{"1", "2", "2", "3", "2"}));
  EXPECT_EQ(SetOpSorted(RowsOf(u"SELECT a FROM x UNION SELECT a FROM y")), (SetOpRows{"1", "2", "3"}));
  // The 1 is the position of a result column, and the sort applies to the combined rows.
  EXPECT_EQ(RowsOf(u"SELECT a FROM x UNION SELECT a FROM y ORDER BY 1 DESC"), (SetOpRows{"3", "2", "1"}));
  // The first SELECT's ORDER BY sorts the whole result.
  EXPECT_EQ(RowsOf(u"SELECT a FROM y ORDER BY a DESC UNION ALL SELECT a FROM x"),
            (SetOpRows{"3", "2", "2", "2", "1"}));
  // An empty left input gives the right one alone.
  MakeTable(u"e", {{"a", ftInteger}}, {});
  EXPECT_EQ(RowsOf(u"SELECT a FROM e UNION ALL SELECT a FROM x"), (SetOpRows{"1", "2"}));
  EXPECT_EQ(RowsOf(u"SELECT a FROM x UNION ALL SELECT a FROM e"), (SetOpRows{"1", "2"}));
  // Two empty inputs give an empty result and no error.
  EXPECT_TRUE(RowsOf(u"SELECT a FROM e UNION SELECT a FROM e").empty());
}

TEST_F(SetOperationRunTest, IntersectAndExceptEdges) {
  // Three copies of 1 meet one copy in `one` and two in `two`, so the ALL forms can be told apart
  // by count.
  MakeTable(u"ones", {{"a", ftInteger}}, {{"1"}, {"1"}, {"1"}, {"2"}});
  MakeTable(u"one", {{"a", ftInteger}}, {{"1"}});
  MakeTable(u"two", {{"a", ftInteger}}, {{"1"}, {"1"}, {"3"}});
  MakeTable(u"e", {{"a", ftInteger}}, {});
  // INTERSECT ALL: min(m, n) copies, whichever input is scanned.
  EXPECT_EQ(RowsOf(u"SELECT a FROM ones INTERSECT ALL SELECT a FROM one"), (SetOpRows{"1"}));
  EXPECT_EQ(RowsOf(u"SELECT a FROM one INTERSECT ALL SELECT a FROM ones"), (SetOpRows{"1"}));
  // min(3, 2) = 2 copies of 1; the values 2 and 3 each lack a partner.
  EXPECT_EQ(RowsOf(u"SELECT a FROM ones INTERSECT ALL SELECT a FROM two"), (SetOpRows{"1", "1"}));
  EXPECT_EQ(RowsOf(u"SELECT a FROM two INTERSECT ALL SELECT a FROM ones"), (SetOpRows{"1", "1"}));
  EXPECT_EQ(RowsOf(u"SELECT a FROM ones INTERSECT SELECT a FROM two"), (SetOpRows{"1"}));
  EXPECT_TRUE(RowsOf(u"SELECT a FROM ones INTERSECT SELECT a FROM e").empty());
  EXPECT_TRUE(RowsOf(u"SELECT a FROM e INTERSECT ALL SELECT a FROM ones").empty());
  // EXCEPT with an empty right: every left row, distinct unless ALL.
  EXPECT_EQ(SetOpSorted(RowsOf(u"SELECT a FROM ones EXCEPT SELECT a FROM e")), (SetOpRows{"1", "2"}));
  EXPECT_EQ(SetOpSorted(RowsOf(u"SELECT a FROM ones EXCEPT ALL SELECT a FROM e")), (SetOpRows{"1", "1", "1", "2"}));
  // EXCEPT ALL drops every copy of a row the right input has.
  EXPECT_EQ(RowsOf(u"SELECT a FROM ones EXCEPT ALL SELECT a FROM one"), (SetOpRows{"2"}));
  // MINUS acts as EXCEPT: 1 is in both inputs and goes, 2 stays, and 3, found on the right alone,
  // does not appear.
  EXPECT_EQ(RowsOf(u"SELECT a FROM ones MINUS SELECT a FROM two"), (SetOpRows{"2"}));
  EXPECT_TRUE(RowsOf(u"SELECT a FROM e EXCEPT SELECT a FROM ones").empty());
}

TEST_F(SetOperationRunTest, PrecedenceShowsInTheRows) {
  // The sets are chosen so that each grouping gives another answer. With {1, 2}, {2, 3} and {3},
  // INTERSECT first gives {1, 2} plus {3}, which is {1, 2, 3}; working from left to right would
  // give just {3}.
  MakeTable(u"a1", {{"a", ftInteger}}, {{"1"}, {"2"}});
  MakeTable(u"b1", {{"a", ftInteger}}, {{"2"}, {"3"}});
  MakeTable(u"c1", {{"a", ftInteger}}, {{"3"}});
  // a1 UNION (b1 INTERSECT c1), not (a1 UNION b1) INTERSECT c1.
  EXPECT_EQ(SetOpSorted(RowsOf(u"SELECT a FROM a1 UNION SELECT a FROM b1 INTERSECT SELECT a FROM c1")),
            (SetOpRows{"1", "2", "3"}));
  // (a1 EXCEPT b1) UNION c1, not a1 EXCEPT (b1 UNION c1).
  EXPECT_EQ(SetOpSorted(RowsOf(u"SELECT a FROM a1 EXCEPT SELECT a FROM b1 UNION SELECT a FROM c1")),
            (SetOpRows{"1", "3"}));
  // The brackets force the other grouping: {1, 2} without {2, 3} leaves {1}.
  EXPECT_EQ(SetOpSorted(RowsOf(u"SELECT a FROM a1 EXCEPT (SELECT a FROM b1 UNION SELECT a FROM c1)")),
            (SetOpRows{"1"}));
}

// Values match only when they are the same: nulls with nulls, an integer
// with a float of its value, and a shared hash is not enough.
TEST_F(SetOperationRunTest, MatchesAreConfirmedByValue) {
  MakeTable(u"i", {{"v", ftInteger}}, {{"1"}, {"2"}, {"NULL"}});
  MakeTable(u"f", {{"v", ftFloat}}, {{"1.0"}, {"2.5"}, {"NULL"}});
  // 1 matches 1.0, and NULL matches NULL, which an ordinary = comparison would not grant.
  EXPECT_EQ(SetOpSorted(RowsOf(u"SELECT v FROM i INTERSECT SELECT v FROM f")), (SetOpRows{"1", "NULL"}));
  EXPECT_EQ(RowsOf(u"SELECT v FROM i EXCEPT SELECT v FROM f"), (SetOpRows{"2"}));
  EXPECT_EQ(RowsOf(u"SELECT v FROM f EXCEPT SELECT v FROM i"), (SetOpRows{"2.5"}));
  // The distinct values are 1, 2, 2.5 and NULL, so the six input rows shrink to four.
  EXPECT_EQ(RowsOf(u"SELECT v FROM f UNION SELECT v FROM i").size(), 4u);

  TQLVVariant plum, bucker;
  plum.SetAsString("plumlessxyz");
  bucker.SetAsString("buckerooxyz");
  // The two texts differ but must share a hash, or the checks below would prove nothing about
  // collisions. ASSERT stops the test if the hash ever tells them apart.
  ASSERT_EQ(plum.GetBinaryHash(), bucker.GetBinaryHash());
  MakeTable(u"p", {{"s", ftString}}, {{"plumlessxyz"}});
  MakeTable(u"b", {{"s", ftString}}, {{"buckerooxyz"}});
  EXPECT_EQ(SetOpSorted(RowsOf(u"SELECT s FROM p UNION SELECT s FROM b")), (SetOpRows{"buckerooxyz", "plumlessxyz"}));
  // Trusting the hash alone would report a common row here, and would lose the row in the UNION
  // and EXCEPT checks.
  EXPECT_TRUE(RowsOf(u"SELECT s FROM p INTERSECT SELECT s FROM b").empty());
  EXPECT_EQ(RowsOf(u"SELECT s FROM p EXCEPT SELECT s FROM b"), (SetOpRows{"plumlessxyz"}));
}

TEST_F(SetOperationRunTest, CorrespondingPairsByName) {
  MakeTable(u"x", {{"a", ftInteger}, {"s", ftString}}, {{"1", "p"}, {"2", "q"}});
  // The columns stand in the opposite order to x, so pairing by position would set integers
  // against texts.
  MakeTable(u"y", {{"s", ftString}, {"a", ftInteger}}, {{"r", "3"}, {"q", "2"}});
  EXPECT_EQ(RowsOf(u"SELECT a, s FROM x UNION ALL CORRESPONDING SELECT s, a FROM y"),
            (SetOpRows{"1|p", "2|q", "3|r", "2|q"}));
  // The `*` yields s, a and is still matched by name to a, s.
  EXPECT_EQ(RowsOf(u"SELECT a, s FROM x INTERSECT CORRESPONDING SELECT * FROM y"), (SetOpRows{"2|q"}));
  // BY (s) narrows comparison and result to that one column: p and q on the left, r and q on the
  // right, so p remains.
  EXPECT_EQ(RowsOf(u"SELECT * FROM x EXCEPT CORRESPONDING BY (s) SELECT * FROM y"), (SetOpRows{"p"}));
  // The list says A while the columns are called a, so names are matched without regard to case.
  EXPECT_EQ(RowsOf(u"SELECT * FROM x UNION ALL CORRESPONDING BY (A, s) SELECT * FROM y"),
            (SetOpRows{"1|p", "2|q", "3|r", "2|q"}));
  // The result takes the left input's names.
  auto query = Run(u"SELECT a AS k FROM x UNION SELECT a FROM y");
  // The query is held in a variable because its dataset is read after `Run` returns. The left
  // alias k wins over the right input's a.
  EXPECT_EQ(query->RootAO()->ResultDataset()->FieldName(0), u"k");
  // A name one side lacks is an error naming it, not a dropped column.
  EXPECT_EQ(ExpectCode(50531, [&] { Run(u"SELECT a, s AS t FROM x UNION CORRESPONDING SELECT a, s FROM y"); }),
            "Column 't' is not in both inputs of CORRESPONDING - Native error: 50531");
  // The BY list is checked too: nope exists in neither input.
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT * FROM x UNION CORRESPONDING BY (a, nope) SELECT * FROM y"); }), 50531);
  // The surplus column is on the right this time, and it is reported just the same.
  EXPECT_EQ(ExpectCode(50531, [&] { Run(u"SELECT a FROM x UNION CORRESPONDING SELECT a, s FROM y"); }),
            "Column 's' is not in both inputs of CORRESPONDING - Native error: 50531");
}

TEST_F(SetOperationRunTest, ColumnsThatCannotBeCombined) {
  MakeTable(u"x", {{"a", ftInteger}, {"s", ftString}}, {{"1", "p"}});
  // This table is made by hand on the engine's side alone and gets no rows, so the errors below
  // come from the column type and not from any value.
  auto blobs = Component(u"bl");
  blobs->FieldDefs().Add("data", ftBlob);
  blobs->CreateTable();
  EXPECT_EQ(ExpectCode(50530, [&] { Run(u"SELECT data FROM bl UNION ALL SELECT data FROM bl"); }),
            "Column 'data' cannot be combined by the set operation - Native error: 50530");
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT data FROM bl INTERSECT SELECT data FROM bl"); }), 50530);
  // One blob among the paired columns is enough for the refusal, even against an integer.
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT a FROM x EXCEPT SELECT data FROM bl"); }), 50530);
  // A column without a partner is not dropped unseen.
  EXPECT_EQ(ExpectCode(50532, [&] { Run(u"SELECT a, s FROM x UNION ALL SELECT a FROM x"); }),
            "The inputs of a set operation have 2 and 1 columns - Native error: 50532");
  // The `*` counts as the two columns it expands to, so this is 1 against 2.
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT a FROM x INTERSECT SELECT * FROM x"); }), 50532);
}

// The operator's own checks, below what SQL can reach.
TEST_F(SetOperationRunTest, OperatorChecks) {
  MakeT(3);
  // An empty list is not the same as a null pointer: passed as the column list it is refused,
  // while the second check below passes null and fails for another reason.
  TQLVFields empty;
  EXPECT_EQ(ExpectCode(10337,
                       [&] {
                         auto left = Operator(false), right = Operator(false);
                         std::vector<TQLVSelectListItem> all;
                         // Both inputs get their result fields first, so that the empty list is
                         // what the constructor rejects.
                         left->SetResultFields(all, false);
                         right->SetResultFields(all, false);
                         TQLVAOUnion ao(nullptr, nullptr, std::move(left), std::move(right), autUnion, true, false,
                                        &empty);
                       }),
            "Empty field list, item count = 0 - Native error: 10337");
  const std::string text = ExpectCode(11985, [&] {
    TQLVAOUnion ao(nullptr, nullptr, Operator(false), Operator(false), autExcept, false, false, nullptr);
  });
  // `rfind` from position 0 can match nowhere but at the start, which makes this a prefix test;
  // what follows "LeftAO = " is not compared. autExcept appears in the message as 2.
  EXPECT_EQ(text.rfind("Error in executing SELECT statement (UnionType = 2): ClassName = TQLVAOUnion, "
                       "LeftAO.ClassName = TQLVAOTable, LeftAO = ",
                       0),
            0u)
      << text;
}

TEST_F(SetOperationRunTest, IntoAndRunningAgain) {
  MakeTable(u"x", {{"a", ftInteger}}, {{"1"}, {"2"}});
  MakeTable(u"y", {{"a", ftInteger}}, {{"3"}});
  // INTO stands in the second SELECT, yet r receives the sorted result of the whole union.
  auto query = Run(u"SELECT a FROM x UNION SELECT a INTO MEMORY r FROM y ORDER BY a DESC");
  const SetOpRows expected{"3", "2", "1"};
  EXPECT_EQ(Rows(*query->RootAO()->ResultDataset()), expected);
  bool readOnly = false;
  // The second run has to produce the same three rows; if it added to those of the first, the
  // reads below would find more.
  query->ExecSQL(true, false, readOnly);
  EXPECT_EQ(Rows(*query->RootAO()->ResultDataset()), expected);
  // The query is destroyed before r is read, which shows that the INTO table outlives the
  // statement that made it.
  query.reset();
  EXPECT_EQ(RowsOf(u"SELECT a FROM r"), expected);
}

TEST_F(SetOperationRunTest, FromSubQueries) {
  MakeT(20);
  // `MakeT` fills the engine's table alone, so SQLite's t is built by hand with the same rule: b =
  // 10 * a and s = 'x'.
  oracle.Exec("CREATE TABLE t (a NUMERIC, b NUMERIC, s TEXT)");
  for (int i = 1; i <= 20; ++i) oracle.Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(10 * i) + ", 'x')");
  // 2 is already among t's values 1 to 20 and 30 is not, so the UNION with u below adds a single
  // row.
  MakeTable(u"u", {{"a", ftInteger}, {"k", ftString}}, {{"2", "two"}, {"30", "thirty"}});
  for (const char* sql : {
           "SELECT * FROM (SELECT a, b FROM t WHERE a > 15) q",
           "SELECT q.a FROM (SELECT a, b FROM t WHERE a > 3) q WHERE q.b < 95",
           "SELECT n FROM (SELECT a + b AS n FROM t) q WHERE n > 150",
           "SELECT q.a, q.b FROM (SELECT a, b FROM t WHERE a < 5 UNION SELECT a, b FROM t WHERE a > 18) q",
           "SELECT a FROM (SELECT a FROM (SELECT a FROM t WHERE a < 10) i WHERE a > 5) o",
           "SELECT a FROM (SELECT a FROM t) q UNION SELECT a FROM u",
           "SELECT DISTINCT s FROM (SELECT s, a FROM t) q",
       })
    ExpectSameAsOracle(sql);
  EXPECT_EQ(RowsOf(u"SELECT q.a FROM (SELECT a FROM t WHERE a > 17) q ORDER BY a DESC"),
            (SetOpRows{"20", "19", "18"}));
  // Only the sub-query's own columns, and under its alias.
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT b FROM (SELECT a FROM t) q"); }), 10305);
  // The inner table's name is not visible outside the sub-query. The check asks for some error
  // without fixing its code.
  EXPECT_NE(CodeOf([&] { Run(u"SELECT t.a FROM (SELECT a FROM t) q"); }), 0);
  // A table missing inside the sub-query surfaces as an error of the outer statement.
  EXPECT_EQ(CodeOf([&] { Run(u"SELECT * FROM (SELECT a FROM nope) q"); }), 11505);
  // The sub-query is read to its end; positions are those of its text.
  EXPECT_EQ(ExpectCode(50510, [&] { Run(u"SELECT * FROM (SELECT a FROM t x y) q"); }),
            "Unexpected token 'y' found at line 1, column 19 - Native error: 50510");
}

TEST_F(SetOperationRunTest, ParameterisedQueriesRunAgainWithNewValues) {
  MakeTable(u"x", {{"a", ftInteger}}, {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}});
  MakeTable(u"y", {{"a", ftInteger}}, {{"4"}, {"5"}, {"6"}, {"7"}});
  TQLVSQLDatabaseParams defaults;
  defaults.ParamsSet = true;
  defaults.DatabaseName = "MEMORY";
  defaults.InMemory = true;
  // Each tuple holds a statement, its rows for p = 5 and its rows for p = 6. For the EXCEPT, y =
  // {4, 5, 6, 7} loses 4 and 5 in the first run and 6 as well in the second. The last one ends
  // empty, so a rerun must also discard the earlier rows.
  for (const auto& [sql, first, second] : {
           std::tuple{u"SELECT a FROM x WHERE a <= :p INTERSECT SELECT a FROM y", SetOpRows{"4", "5"},
                      SetOpRows{"4", "5", "6"}},
           std::tuple{u"SELECT a FROM y EXCEPT SELECT a FROM x WHERE a <= :p ORDER BY 1", SetOpRows{"6", "7"},
                      SetOpRows{"7"}},
           std::tuple{u"SELECT q.a FROM (SELECT a FROM x WHERE a > :p) q ORDER BY a", SetOpRows{"6"},
                      SetOpRows{}},
       }) {
    SCOPED_TRACE(WideToUtf8(sql));
    // As the processor runs a command with parameters: parsed once, then
    // run again with the new values bound.
    TQLVSQLParams params;
    TQLVSQLParam* p = params.AddCreated();
    p->SetName(u"p");
    p->SetAsInteger(5);
    TQLVLexer paramLexer(sql, &params);
    paramLexer.GetNextCommand();
    // Built directly and not through `Run`, because the parameters have to be set between
    // construction and `Parse`.
    auto query = std::make_unique<TQLVSQLUnion>(&paramLexer, defaults, nullptr);
    query->SetParams(&params);
    query->Parse();
    bool readOnly = false;
    query->ExecSQL(true, false, readOnly);
    EXPECT_EQ(SetOpSorted(Rows(*query->RootAO()->ResultDataset())), first);
    p->Clear(bftUnknown);
    p->SetAsInteger(6);
    // The new value must be bound before `ReExecSQL`; changing p alone touches just the test's own
    // list.
    query->UpdateParams(&params);
    query->ReExecSQL(false, readOnly);
    EXPECT_EQ(SetOpSorted(Rows(*query->RootAO()->ResultDataset())), second);
  }
}

// Random fixtures without NULLs: the four operations agree with SQLite.
TEST_F(SetOperationRunTest, AgreesWithSQLite) {
  // A fixed seed yields the same rows on each run, so a failure can be repeated.
  std::mt19937 random(61);
  auto fixture = [&](int rows) {
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < rows; ++i)
      out.push_back({std::to_string(random() % 6), std::string(1, static_cast<char>('p' + random() % 3))});
    return out;
  };
  // There are 6 * 3 = 18 possible rows, so 40 rows are bound to contain duplicates, and so are the
  // 25 below.
  MakeTable(u"x", {{"a", ftInteger}, {"s", ftString}}, fixture(40));
  MakeTable(u"y", {{"a", ftInteger}, {"s", ftString}}, fixture(25));
  // A single row covers the case of very unequal input sizes.
  MakeTable(u"z", {{"a", ftInteger}, {"s", ftString}}, fixture(1));
  for (const char* op : {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"})
    for (const char* pair : {"x|y", "y|x", "x|z", "z|y", "x|x"}) {
      // The pair is spelled "x|y": characters 0 and 2 are the table names.
      const std::string left(1, pair[0]), right(1, pair[2]);
      ExpectSameAsOracle("SELECT a, s FROM " + left + " " + op + " SELECT a, s FROM " + right);
      // Dropping a from the list leaves three possible values, so duplicates abound, and the
      // filter applies to the left input alone.
      ExpectSameAsOracle("SELECT s FROM " + left + " WHERE a > 2 " + op + " SELECT s FROM " + right);
    }
  // The ALL forms SQLite lacks, from its rows of each input: INTERSECT ALL
  // keeps min(m, n) copies, EXCEPT ALL every copy of a row the right lacks.
  for (const char* pair : {"x|y", "y|x", "x|z", "x|x"}) {
    const std::string left(1, pair[0]), right(1, pair[2]);
    // Both lists are sorted because `set_intersection` and `binary_search` require it.
    const SetOpRows l = SetOpSorted(oracle.Rows("SELECT a, s FROM " + left));
    const SetOpRows r = SetOpSorted(oracle.Rows("SELECT a, s FROM " + right));
    SetOpRows both, only;
    // For repeated elements `set_intersection` keeps the smaller of the two counts, which is the
    // INTERSECT ALL rule.
    std::set_intersection(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(both));
    for (const std::string& row : l)
      if (!std::binary_search(r.begin(), r.end(), row)) only.push_back(row);
    SCOPED_TRACE(pair);
    EXPECT_EQ(SetOpSorted(RowsOf(Utf8ToWide("SELECT a, s FROM " + left + " INTERSECT ALL SELECT a, s FROM " + right))),
              both);
    EXPECT_EQ(SetOpSorted(RowsOf(Utf8ToWide("SELECT a, s FROM " + left + " EXCEPT ALL SELECT a, s FROM " + right))),
              only);
  }
}

}  // namespace
}  // namespace qlv
