// INSERT run end to end over a MEMORY table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DataChangeFixture.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLInsert.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/dataset/QLVParams.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::ExpectCode;
using InsertRows = std::vector<std::string>;

class SQLInsertTest : public test::TDataChangeTest {
 protected:
  void SetUp() override {
    TDataChangeTest::SetUp();
    MakeT(2);
  }
};

TEST_F(SQLInsertTest, ValuesGoByPositionOrByTheColumnList) {
  EXPECT_EQ(Exec(u"INSERT INTO t VALUES (3, 30, 'c')"), 1);
  EXPECT_EQ(Exec(u"INSERT INTO t (b, a) VALUES (1, 2)"), 1);
  EXPECT_EQ(Exec(u"INSERT INTO MEMORY t (s, a) VALUES ('n', NULL)"), 1);
  // Nothing after the table: one row as the component makes it.
  EXPECT_EQ(Exec(u"INSERT INTO t"), 1);
  EXPECT_EQ(TableRows(), (InsertRows{"1|10|x", "2|20|x", "3|30|c", "2|1|NULL", "NULL|NULL|n", "NULL|NULL|NULL"}));
}

// Every check comes before a row is stored: the table keeps its two rows.
TEST_F(SQLInsertTest, ErrorsStoreNothing) {
  struct TCase {
    const char16_t* Sql;
    int32_t Code;
    const char* Text;  // nullptr: only the code is checked
  } cases[] = {
      {u"INSERT t VALUES (1)", 30206,
       "Token 'INTO' expected, but 't' found at line 1, column 8 - Native error: 30206"},
      {u"INSERT INTO t (a) VALUS (1)", 50560,
       "Token 'VALUES' expected, but 'VALUS' found at line 1, column 19 - Native error: 50560"},
      {u"INSERT INTO t x WHERE a = 1", 50560, nullptr},
      {u"INSERT INTO t (a b) VALUES (1)", 30212, nullptr},
      {u"INSERT INTO t (a, 1) VALUES (1, 2)", 2156, nullptr},
      {u"INSERT INTO t VALUES 1", 30214, nullptr},
      {u"INSERT INTO t VALUES (1 2)", 30212, nullptr},
      {u"INSERT INTO t (a) VALUES", 30161, nullptr},
      {u"INSERT INTO t VALUES ()", 30357, nullptr},
      {u"INSERT", 30205, nullptr},
      {u"INSERT INTO t VALUES (1) 2", 50510, "Unexpected token '2' found at line 1, column 26 - Native error: 50510"},
      {u"INSERT INTO t (a, b) VALUES (1)", 50561, nullptr},
      {u"INSERT INTO t (a) VALUES (1, 2)", 50561, nullptr},
      {u"INSERT INTO t (a, x) VALUES (1, 2)", 50562, "Cannot find field x in table t - Native error: 50562"},
      {u"INSERT INTO t VALUES (1, 2, 'c', 4)", 50564, nullptr},
      {u"INSERT INTO t (a) SELECT a, b FROM t", 50561, nullptr},
      {u"INSERT INTO t (x) SELECT a FROM t", 50562, nullptr},
      {u"INSERT INTO t SELECT a FROM t x y", 50510, nullptr},
      {u"INSERT INTO missing VALUES (1)", 0, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(WideToAnsi(c.Sql));
    if (c.Code == 0) {
      EXPECT_ANY_THROW(Exec(c.Sql));
    } else {
      const std::string text = ExpectCode(c.Code, [&] { Exec(c.Sql); });
      if (c.Text != nullptr) {
        EXPECT_EQ(text, c.Text);
      }
    }
    EXPECT_EQ(TableRows().size(), 2u);
  }
}

TEST_F(SQLInsertTest, FromAQueryReportsTheGrowth) {
  EXPECT_EQ(Exec(u"INSERT INTO t SELECT a + 10, b, s FROM t WHERE a <= 2"), 2);
  EXPECT_EQ(Exec(u"INSERT INTO t (s, a) SELECT s, b FROM t WHERE a > 10"), 2);
  EXPECT_EQ(SortedRows(), (InsertRows{"10|NULL|x", "11|10|x", "12|20|x", "1|10|x", "20|NULL|x", "2|20|x"}));
}

// The source is a whole query expression: set operators, parentheses and
// joins; a copy of the statement inserts the same rows.
TEST_F(SQLInsertTest, FromAQueryExpression) {
  auto u = Component(u"u");
  u->FieldDefs().Add("k", ftInteger);
  u->FieldDefs().Add("n", ftString, 10);
  u->CreateTable();
  EXPECT_EQ(Exec(u"INSERT INTO u SELECT a, s FROM t UNION SELECT b, s FROM t WHERE a = 1 UNION SELECT a, s FROM t"), 3);
  Exec(u"UPDATE u SET n = 'y' WHERE k = 10");
  EXPECT_EQ(SortedRows(u"u"), (InsertRows{"10|y", "1|x", "2|x"}));
  EXPECT_EQ(Exec(u"INSERT INTO u (k) SELECT a FROM t EXCEPT (SELECT k FROM u UNION ALL SELECT 7 FROM t)"), 0);
  EXPECT_EQ(Exec(u"INSERT INTO u (k) SELECT a FROM t EXCEPT SELECT k FROM u WHERE n = 'y' UNION ALL SELECT 7 FROM t"), 4);
  EXPECT_EQ(SortedRows(u"u"), (InsertRows{"10|y", "1|NULL", "1|x", "2|NULL", "2|x", "7|NULL", "7|NULL"}));
  Exec(u"EMPTY TABLE u");
  EXPECT_EQ(Exec(u"INSERT INTO u SELECT x.b, y.s FROM t x JOIN t y ON x.a = y.a WHERE x.a = 2"), 1);
  EXPECT_EQ(Exec(u"INSERT INTO u (k) SELECT a FROM t INTERSECT SELECT a FROM t WHERE a > 1"), 1);
  EXPECT_EQ(SortedRows(u"u"), (InsertRows{"20|x", "2|NULL"}));

  TQLVLexer lexer(u"INSERT INTO u (n, k) SELECT s, a FROM t UNION ALL SELECT s, b FROM t WHERE a = 2", nullptr);
  lexer.GetNextCommand();
  std::unique_ptr<TQLVSQLCommand> insert = Parse(lexer, Defaults());
  std::unique_ptr<TQLVSQLCommand> copy = insert->CreateCopy();
  copy->Assign(insert.get());
  copy->UpdateExpressionParams();
  bool readOnly = false;
  copy->ExecSQL(true, false, readOnly);
  EXPECT_EQ(copy->RowsAffected, 3);
  EXPECT_EQ(SortedRows(u"u"), (InsertRows{"1|x", "20|x", "20|x", "2|NULL", "2|x"}));
}

// Run inside another statement (not as a root), the query still reads the
// table as it was before the first row went in.
TEST_F(SQLInsertTest, FromItsOwnTableReadsTheRowsAsTheyWere) {
  TQLVLexer lexer(u"INSERT INTO t SELECT * FROM t", nullptr);
  lexer.GetNextCommand();
  std::unique_ptr<TQLVSQLCommand> insert = Parse(lexer, Defaults());
  bool readOnly = false;
  insert->ExecSQL(false, false, readOnly);
  EXPECT_EQ(insert->RowsAffected, 2);
  EXPECT_EQ(TableRows(), (InsertRows{"1|10|x", "2|20|x", "1|10|x", "2|20|x"}));
}

// A query over another table is read as the copy goes: its columns come in
// the query's order, its condition picks every row before the first one
// goes in (also where it reads the table written), a prepared run picks by
// its new values, and a view over the table written is copied out first.
TEST_F(SQLInsertTest, FromAnotherTableAsTheQueryPicksIt) {
  InstallSQLExprParserHost();
  auto u = Component(u"u");
  u->FieldDefs().Add("k", ftInteger);
  u->FieldDefs().Add("n", ftString, 10);
  u->CreateTable();
  Exec(u"INSERT INTO t VALUES (1, 30, 'z')");
  EXPECT_EQ(Exec(u"INSERT INTO u (n, k) SELECT s, b FROM t WHERE a = 2"), 1);
  EXPECT_EQ(Exec(u"INSERT INTO u SELECT b, s FROM t WHERE b < 25"), 2);
  EXPECT_EQ(SortedRows(u"u"), (InsertRows{"10|x", "20|x", "20|x"}));
  // Each row of t has an a that no k of u had before the statement.
  EXPECT_EQ(Exec(u"INSERT INTO u SELECT a, s FROM t WHERE NOT EXISTS (SELECT * FROM u WHERE u.k = t.a)"), 3);
  EXPECT_EQ(SortedRows(u"u"), (InsertRows{"10|x", "1|x", "1|z", "20|x", "20|x", "2|x"}));

  TParams params;
  params.CreateParam(ftInteger, "p");
  TQLVSQLDatabaseParams defaults = Defaults();
  defaults.Params = &params;
  TQLVSQLParams values;
  TQLVSQLParam* p = values.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(30);
  TQLVLexer lexer(u"INSERT INTO u SELECT b, s FROM t WHERE b = :p", &values);
  lexer.GetNextCommand();
  std::unique_ptr<TQLVSQLCommand> insert = Parse(lexer, defaults);
  bool readOnly = false;
  insert->ExecSQL(true, true, readOnly);
  EXPECT_EQ(insert->RowsAffected, 1);
  p->SetAsInteger(10);
  insert->UpdateParams(&values);
  insert->ReExecSQL(true, readOnly);
  EXPECT_EQ(insert->RowsAffected, 1);
  insert.reset();
  EXPECT_EQ(SortedRows(u"u"), (InsertRows{"10|x", "10|x", "1|x", "1|z", "20|x", "20|x", "2|x", "30|z"}));

  // A view is made and opened through the session's SQL processor.
  SetSQLProcessorFactory(&CreateLocalSQLProcessor);
  Exec(u"CREATE VIEW v AS SELECT * FROM u WHERE k > 15");
  const int32_t copied = Exec(u"INSERT INTO u SELECT * FROM v");
  SetSQLProcessorFactory(nullptr);
  EXPECT_EQ(copied, 3);
  EXPECT_EQ(TableRows(u"u").size(), 11u);
}

TEST_F(SQLInsertTest, DuplicateKeyInMemoryNamesTheTable) {
  auto u = Component(u"u");
  u->FieldDefs().Add("k", ftInteger);
  u->IndexDefs().Add({"ByK", "k", "", "", ixPrimary | ixUnique});
  u->CreateTable();
  Exec(u"INSERT INTO u VALUES (1)");
  try {
    Exec(u"INSERT INTO u VALUES (1)");
    ADD_FAILURE() << "a duplicate key was stored";
  } catch (const std::exception& e) {
    const std::string text = e.what();
    const std::string head = "Error adding record, table name = u, InMemory = -1, Temporary = 0";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_GT(text.size(), head.size() + 2) << text;
    EXPECT_NE(text.find('\n', head.size()), std::string::npos) << text;
  }
  EXPECT_EQ(TableRows(u"u"), (InsertRows{"1"}));
}

// A row the table refuses is reported after the copy; the others stay.
TEST_F(SQLInsertTest, FromAQueryReportsRefusedRowsAndKeepsTheRest) {
  auto u = Component(u"u");
  u->FieldDefs().Add("k", ftInteger);
  u->IndexDefs().Add({"ByK", "k", "", "", ixPrimary | ixUnique});
  u->CreateTable();
  Exec(u"INSERT INTO u VALUES (10)");
  const std::string text = ExpectCode(11350, [&] { Exec(u"INSERT INTO u SELECT b FROM t"); });
  EXPECT_EQ(text.rfind("Error - INSERT from SELECT failed, table name = u, error log: ", 0), 0u) << text;
  EXPECT_EQ(SortedRows(u"u"), (InsertRows{"10", "20"}));
}

// A text into a memo is its characters: the terminating zero stays out.
TEST_F(SQLInsertTest, TextIntoMemoStopsAtItsEnd) {
  auto m = Component(u"m");
  m->FieldDefs().Add("k", ftInteger);
  m->FieldDefs().Add("note", ftMemo);
  m->CreateTable();
  Exec(u"INSERT INTO m VALUES (1, 'abc')");
  m->Open();
  m->First();
  TQLVVariant v;
  m->GetFieldValue(v, 1, false, true);
  EXPECT_EQ(v.DataSize(), 3);
  EXPECT_EQ(v.AsString(), "abc");
}

}  // namespace
}  // namespace qlv
