// UPDATE and DELETE run end to end over a MEMORY table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataChangeFixture.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/dataset/QLVParams.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::ExpectCode;
using ChangeRows = std::vector<std::string>;

// Runs UPDATE and DELETE as SQL text through `Exec`, then checks both the returned row count and
// the whole table, read back as "a|b|s" strings. Each test starts from the five rows that `SetUp`
// makes; within a test the statements build on one another, so their order matters. Row events are
// observed through handlers set on `FDatabase`. The last test leaves `Exec` aside and drives
// lexer, parser and command by hand, so that one parsed command can run twice with different
// parameter values.
class SQLUpdateDeleteTest : public test::TDataChangeTest {
 protected:
  // a = 1..5, b = 10 * a, s = "x".
  void SetUp() override {
    TDataChangeTest::SetUp();
    MakeT(5);
  }
};

TEST_F(SQLUpdateDeleteTest, UpdateConstantsAndComputedValues) {
  // Rows 4 and 5 match (b = 40 and 50). The SET list names s before a, so assignments go by column
  // name and not by table position.
  EXPECT_EQ(Exec(u"UPDATE t SET s = 'y', a = 0 WHERE b >= 40"), 2);
  EXPECT_EQ(TableRows(), (ChangeRows{"1|10|x", "2|20|x", "3|30|x", "0|40|y", "0|50|y"}));
  // Each changed row leaves the filter; none is skipped or changed twice.
  EXPECT_EQ(Exec(u"UPDATE t SET a = a + 1 WHERE a = 0"), 2);
  EXPECT_EQ(TableRows(), (ChangeRows{"1|10|x", "2|20|x", "3|30|x", "1|40|y", "1|50|y"}));
  // The alias x serves both the SET expression and the WHERE, while the target column stays
  // unqualified. Three rows match because the previous statement raised two more rows to a = 1.
  EXPECT_EQ(Exec(u"UPDATE t x SET s = x.s + '!' WHERE x.a = 1"), 3);
  EXPECT_EQ(TableRows(), (ChangeRows{"1|10|x!", "2|20|x", "3|30|x", "1|40|y!", "1|50|y!"}));
  // No row has a = 7; an empty match answers 0 and is not an error.
  EXPECT_EQ(Exec(u"UPDATE t SET s = NULL WHERE a = 7"), 0);
}

// Every value of a row is read before any is stored.
TEST_F(SQLUpdateDeleteTest, SwapReadsTheRowAsItWas) {
  // Row 1 goes from (1, 10) to (10, 1). Storing a before reading it for b would give (10, 10).
  EXPECT_EQ(Exec(u"UPDATE t SET a = b, b = a WHERE a <= 2"), 2);
  EXPECT_EQ(SortedRows(), (ChangeRows{"10|1|x", "20|2|x", "3|30|x", "4|40|x", "5|50|x"}));
}

// The rows are fixed before the first change: walking b's index while b
// grows ends, and each row grows once.
TEST_F(SQLUpdateDeleteTest, ChangingTheOrderKeyEnds) {
  // Row 1 goes from 10 to 20, which moves it ahead in b's order, and b > 0 still accepts it. A
  // scan that followed the live index would meet it again without end.
  EXPECT_EQ(Exec(u"UPDATE t SET b = b + 10 WHERE b > 0 ORDER BY b"), 5);
  EXPECT_EQ(TableRows(), (ChangeRows{"1|20|x", "2|30|x", "3|40|x", "4|50|x", "5|60|x"}));
  // The same key as a constant, in one call.
  EXPECT_EQ(Exec(u"UPDATE t SET b = 7 WHERE b > 30 ORDER BY b"), 3);
  // The first statement left b = 20..60, so b > 30 picked 40, 50 and 60. The value 7 moves those
  // rows to the front of the order and out of the filter.
  EXPECT_EQ(TableRows(), (ChangeRows{"1|20|x", "2|30|x", "3|7|x", "4|7|x", "5|7|x"}));
}

TEST_F(SQLUpdateDeleteTest, UpdateWithRowEventsSeesEveryRow) {
  std::vector<std::string> seen;
  FDatabase->BeforeUpdateRecord = [&](TComponent&, const std::u16string& table, TQLVFieldValues oldValues,
                                      TQLVFieldValues, bool&) {
    // Field 0 is a, which this UPDATE leaves alone, so "t:3" identifies the row with a = 3.
    seen.push_back(WideToAnsi(table) + ":" + oldValues[0]->AsString());
  };
  EXPECT_EQ(Exec(u"UPDATE t SET s = 'z' WHERE a > 2"), 3);
  // The exact list proves one event for each matching row, in table order, and none for rows 1 and
  // 2.
  EXPECT_EQ(seen, (ChangeRows{"t:3", "t:4", "t:5"}));
  EXPECT_EQ(TableRows().back(), "5|50|z");
}

TEST_F(SQLUpdateDeleteTest, UpdateIntoMemoGoesRowByRow) {
  auto m = Component(u"m");
  m->FieldDefs().Add("k", ftInteger);
  m->FieldDefs().Add("note", ftMemo);
  m->CreateTable();
  // One `Exec` call takes two statements separated by a semicolon.
  Exec(u"INSERT INTO m VALUES (1, 'a'); INSERT INTO m VALUES (2, 'b')");
  EXPECT_EQ(Exec(u"UPDATE m SET note = 'long text' WHERE k = 2"), 1);
  // The two updates hit different rows, so the check below also shows that neither disturbed the
  // other's memo.
  EXPECT_EQ(Exec(u"UPDATE m SET note = NULL WHERE k = 1"), 1);
  EXPECT_EQ(TableRows(u"m"), (ChangeRows{"1|NULL", "2|long text"}));
}

TEST_F(SQLUpdateDeleteTest, DeleteAnswersTheRowsItRemoved) {
  // The two halves of the OR match different rows: a = 2, and b = 50, which is row 5.
  EXPECT_EQ(Exec(u"DELETE FROM t WHERE a = 2 OR b = 50"), 2);
  EXPECT_EQ(TableRows(), (ChangeRows{"1|10|x", "3|30|x", "4|40|x"}));
  EXPECT_EQ(Exec(u"DELETE FROM t WHERE a = 9"), 0);
  // Without a WHERE the count is what was still there: three rows, not the original five.
  EXPECT_EQ(Exec(u"DELETE FROM t"), 3);
  EXPECT_TRUE(TableRows().empty());
}

TEST_F(SQLUpdateDeleteTest, DeleteWithRowEventsCountsEachRow) {
  int32_t before = 0;
  FDatabase->BeforeDeleteRecord = [&](TComponent&, const std::u16string&, TQLVFieldValues, bool&) { ++before; };
  EXPECT_EQ(Exec(u"DELETE FROM t WHERE a >= 2 ORDER BY b"), 4);
  // The event count has to equal the count the statement returned.
  EXPECT_EQ(before, 4);
  EXPECT_EQ(TableRows(), (ChangeRows{"1|10|x"}));
}

// Nothing changes when a statement fails to parse or its rows are a copy.
TEST_F(SQLUpdateDeleteTest, ErrorsChangeNothing) {
  // Code 0 means that any exception will do, with neither code nor text compared.
  struct TCase {
    const char16_t* Sql;
    int32_t Code;
    const char* Text;  // nullptr: only the code is checked
  } cases[] = {
      {u"UPDATE t SET x = 1", 11590, "Cannot find field x in table t - Native error: 11590"},
      {u"UPDATE t SET x = a + 1", 11590, nullptr},
      {u"UPDATE t a = 1", 30220, "Token 'SET' expected, but '=' found at line 1, column 12 - Native error: 30220"},
      {u"UPDATE t SET a 1", 30221, nullptr},
      {u"UPDATE t SET a = 1 b = 2", 30222, nullptr},
      {u"UPDATE t SET a = 1,", 30223, nullptr},
      {u"UPDATE", 30161, nullptr},
      {u"UPDATE t SET a = 1 WHERE a = 1 b = 2", 50510, nullptr},
      {u"UPDATE t SET a = 1 ORDER BY s", 30222, nullptr},
      {u"UPDATE t SET a = 1 WHERE a > 0 ORDER BY s", 12431,
       "Error in SQL UPDATE statement. Read-only dataset returned, TableName = t - Native error: 12431"},
      {u"UPDATE t SET a = 1 WHERE a > 0 GROUP BY a", 12431,
       "Error in SQL UPDATE statement. Read-only dataset returned, TableName = t - Native error: 12431"},
      {u"UPDATE t SET a = 1 WHERE a > 0 GROUP BY a, b, s", 12431, nullptr},
      {u"DELETE t WHERE a = 1", 30184, "Token 'FROM' expected, but 't' found at line 1, column 8 - Native error: 30184"},
      {u"DELETE FROM t WHERE a = 1 b = 2", 50510,
       "Unexpected token 'b' found at line 1, column 27 - Native error: 50510"},
      {u"DELETE FROM t WHERE a > 0 ORDER BY s", 12431,
       "Error in SQL DELETE statement. Read-only dataset returned, TableName = t - Native error: 12431"},
      {u"DELETE FROM t GROUP BY a", 12431,
       "Error in SQL DELETE statement. Read-only dataset returned, TableName = t - Native error: 12431"},
      {u"DELETE FROM t GROUP BY a, b, s HAVING a > 0", 12431, nullptr},
      {u"DELETE FROM t y JOIN t x ON y.a = x.a", 12431, nullptr},
      {u"DELETE FROM t y LEFT JOIN t x ON y.a = x.a WHERE y.a > 0", 12431, nullptr},
      {u"DELETE FROM t y, t x WHERE y.a = x.a", 12431, nullptr},
      {u"DELETE FROM missing", 0, nullptr},
  };
  // One snapshot serves all cases, since none of them may change the table.
  const ChangeRows before = TableRows();
  for (const TCase& c : cases) {
    SCOPED_TRACE(WideToAnsi(c.Sql));
    if (c.Code == 0) {
      EXPECT_ANY_THROW(Exec(c.Sql));
    } else {
      const std::string text = ExpectCode(c.Code, [&] { Exec(c.Sql); });
      if (c.Text != nullptr) {
        // Columns count from 1. In `UPDATE t a = 1` the a is taken as an alias, so the complaint
        // falls on '=' at column 12.
        EXPECT_EQ(text, c.Text);
      }
    }
    EXPECT_EQ(TableRows(), before);
  }
}

}  // namespace
}  // namespace qlv

namespace qlv {
namespace {

// A statement with parameters keeps its parts: run again with new values,
// it changes the rows of each run.
TEST_F(SQLUpdateDeleteTest, ParametersRunAgainWithNewValues) {
  TQLVSQLParams values;
  TQLVSQLParam* p = values.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(2);
  TParams params;
  params.CreateParam(ftInteger, "p");
  TQLVSQLDatabaseParams defaults = Defaults();
  defaults.Params = &params;
  auto run = [&](std::u16string_view sql) {
    // The lexer copies the values as it reads the command.
    p->SetAsInteger(2);
    auto lexer = std::make_unique<TQLVLexer>(sql, &values);
    lexer->GetNextCommand();
    std::unique_ptr<TQLVSQLCommand> command = Parse(*lexer, defaults);
    bool readOnly = false;
    command->ExecSQL(true, true, readOnly);
    // Read before the second run, which leaves its own count in the same field.
    const int32_t firstCount = command->RowsAffected;
    p->SetAsInteger(4);
    // Setting p alone does not reach the command, which works on copied values; the new ones must
    // be handed over before `ReExecSQL`.
    command->UpdateParams(&values);
    command->ReExecSQL(true, readOnly);
    return std::vector<int32_t>{firstCount, command->RowsAffected};
  };
  EXPECT_EQ(run(u"UPDATE t SET s = 'p' WHERE a = :p"), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(TableRows(), (ChangeRows{"1|10|x", "2|20|p", "3|30|x", "4|40|p", "5|50|x"}));
  // The parameter is the stored value here, so both runs change rows 4 and 5: b becomes 2, then 4.
  EXPECT_EQ(run(u"UPDATE t SET b = :p WHERE a >= 4"), (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(TableRows(), (ChangeRows{"1|10|x", "2|20|p", "3|30|x", "4|4|p", "5|4|x"}));
  EXPECT_EQ(run(u"DELETE FROM t WHERE a = :p"), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(TableRows(), (ChangeRows{"1|10|x", "3|30|x", "5|4|x"}));
  // The runs add a = 2 and a = 4; s is not named in the column list and stays NULL.
  EXPECT_EQ(run(u"INSERT INTO t (a, b) VALUES (:p, 0)"), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(TableRows(), (ChangeRows{"1|10|x", "3|30|x", "5|4|x", "2|0|NULL", "4|0|NULL"}));
}

}  // namespace
}  // namespace qlv
