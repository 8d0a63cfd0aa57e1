// The SQL processor over real SELECT statements and a MEMORY table: results
// of scripts, parameterised re-runs, views and cursors made through the
// session, sub-queries driven by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/schema/QLVViewDef.h"
#include "engine/sql/QLVSQLCommandTable.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVSQLSelect.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "TableOperatorFixture.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

// Each test gets a fresh table t in a MEMORY database and puts real SELECT commands through the
// processor. The expected rows follow from the fill: a holds the ids, so a condition such as a >
// 18 picks the rows 19 and 20.
class SQLProcessorRunTest : public test::TTableOperatorTest {
 protected:
  void SetUp() override {
    TTableOperatorTest::SetUp();
    // Ids 1 to 20, b = 100 - id.
    MakeT(20, [](int32_t i) { return 100 - i; });
    // The tests that build a TQLVLocalSQLProcessor themselves do not go through this factory. The
    // session's view and cursor calls do, so it has to be set before they run.
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
  }
  void TearDown() override {
    // Taken out before the base class tears down, the reverse of SetUp, so that no later test
    // finds this factory still installed.
    SetSQLProcessorFactory(nullptr);
    TTableOperatorTest::TearDown();
  }

  static TQLVSQLDatabaseParams MemoryDefaults() {
    TQLVSQLDatabaseParams defaults;
    defaults.ParamsSet = true;
    defaults.DatabaseName = "MEMORY";
    defaults.InMemory = true;
    return defaults;
  }
  // Hands back a processor that is prepared but not yet run; the caller opens it. The view is
  // copied into a string first because the call takes a bare pointer, and a string view need not
  // end in a terminator.
  std::unique_ptr<TQLVLocalSQLProcessor> Processor(std::u16string_view sql, bool requestLive = false) {
    const TQLVSQLDatabaseParams defaults = MemoryDefaults();
    auto processor = std::make_unique<TQLVLocalSQLProcessor>(nullptr, false, &defaults);
    processor->PrepareStatement(std::u16string(sql).c_str());
    processor->SetRequestLive(requestLive);
    return processor;
  }
  // The rows of the processor's current command.
  static std::vector<std::string> CurrentRows(TQLVLocalSQLProcessor& processor) {
    // The cast gives null both for no command at all and for a command that makes no rows. Either
    // way the answer is an empty list, so callers compare with rows they expect to be there.
    auto* command = dynamic_cast<TQLVSQLCursorCommand*>(processor.CurrentCommand());
    if (command == nullptr || command->RootAO() == nullptr) return {};
    return Rows(*command->RootAO()->ResultDataset());
  }
  // Gives the message of an EQLVException, or "no error" when the statement runs. Other exception
  // types are not caught here and fail the test that called.
  std::string ErrorOf(std::u16string_view sql) {
    try {
      Processor(sql)->OpenQuery(nullptr);
    } catch (const EQLVException& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST_F(SQLProcessorRunTest, ScriptAnswersTheLastCommandsRows) {
  // Both commands select two rows, 1 and 2 against 19 and 20. The count alone would not tell which
  // command answered, so the values are compared as well.
  auto processor = Processor(u"SELECT a FROM t WHERE a < 3; SELECT a FROM t WHERE a > 18 ORDER BY a");
  TQLVCursor* cursor = processor->OpenQuery(nullptr);
  ASSERT_NE(cursor, nullptr);
  // The processor holds on to the cursor it returns, which is why the test does not delete it.
  EXPECT_EQ(cursor, processor->Cursor());
  EXPECT_EQ(cursor->GetRecordCount(), 2);
  EXPECT_EQ(CurrentRows(*processor), (std::vector<std::string>{"19", "20"}));
  EXPECT_TRUE(processor->ReadOnly());
  // Opened again, the script is parsed again and gives the same rows.
  ASSERT_NE(processor->OpenQuery(nullptr), nullptr);
  EXPECT_EQ(CurrentRows(*processor), (std::vector<std::string>{"19", "20"}));
}

// Stands for a statement without rows: reads its command, changes five.
class TRunNoCursorCommand : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  void Parse() override {
    // The tokens are read and dropped, so the values written in the INSERT play no part in the
    // result.
    while (ReadNextToken()) {
    }
  }
  // The count is fixed, so a test can tell from the total how many of these commands ran: two give
  // 10.
  void ExecSQL(bool, bool, bool&) override { RowsAffected = 5; }
};

TEST_F(SQLProcessorRunTest, LastCommandWithoutRowsGivesNoCursor) {
  struct TInsertRow {
    TQLVSQLCommandMaker Saved = SetSQLCommandMaker(TQLVSQLCommandKind::Insert, &MakeSQLCommand<TRunNoCursorCommand>);
    ~TInsertRow() { SetSQLCommandMaker(TQLVSQLCommandKind::Insert, Saved); }
  } insertRow;
  auto processor = Processor(u"SELECT a FROM t; INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)");
  EXPECT_EQ(processor->OpenQuery(nullptr), nullptr);
  // The first SELECT did have rows, but only the last command decides whether the script has a
  // cursor.
  EXPECT_EQ(processor->Cursor(), nullptr);
  // The two INSERTs give 5 + 5, and the SELECT adds nothing.
  EXPECT_EQ(processor->RowsAffected(), 10);
  // Rows after the statement without them: the SELECT's.
  processor->PrepareStatement(u"INSERT INTO t VALUES (1); SELECT a FROM t WHERE a < 4");
  TQLVCursor* cursor = processor->OpenQuery(nullptr);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  // The total belongs to one run: it is 5 here, not 15, although the same processor ran two
  // INSERTs before.
  EXPECT_EQ(processor->RowsAffected(), 5);
}

TEST_F(SQLProcessorRunTest, LiveResultIsEditableUnlessCopied) {
  auto live = Processor(u"SELECT a, b FROM t WHERE a > 1", true);
  live->OpenQuery(nullptr);
  EXPECT_FALSE(live->ReadOnly());
  // DISTINCT makes the result a copy of the rows, so it is read-only although a live result was
  // asked for.
  auto copied = Processor(u"SELECT DISTINCT a, b FROM t WHERE a > 1", true);
  copied->OpenQuery(nullptr);
  EXPECT_TRUE(copied->ReadOnly());
}

TEST_F(SQLProcessorRunTest, ParameterisedQueryRunsAgainWithNewValue) {
  auto processor = Processor(u"SELECT a FROM t WHERE a <= :p");
  // The parameter is named without the colon it has in the SQL. It stays in the processor's list,
  // so changing it through this pointer is enough to give the next open another value.
  TQLVSQLParam* p = processor->SQLParams()->AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(3);
  // This open with a <= 3 also leaves the parsed command with the processor, to be run again by
  // the opens below.
  EXPECT_EQ(processor->OpenQuery(nullptr)->GetRecordCount(), 3);
  p->Clear(bftUnknown);
  p->SetAsInteger(12);
  TQLVCursor* cursor = processor->OpenQuery(nullptr);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->GetRecordCount(), 12);
  // Still one command after two opens: the second ran the kept one and did not add another.
  EXPECT_EQ(processor->PreparedCommandCount(), 1);
  p->Clear(bftUnknown);
  p->SetAsInteger(0);
  // No row has a <= 0. The empty result still comes with a cursor, and none of the 12 rows of the
  // run before are left in it.
  EXPECT_EQ(processor->OpenQuery(nullptr)->GetRecordCount(), 0);
}

TEST_F(SQLProcessorRunTest, CommandIsReadToItsEnd) {
  // Columns count from 1 and point at the offending token. In the first case "SELECT * FROM t
  // WHERE a = 1 " takes 28 characters, so b stands at 29. In the second, x is taken as the table's
  // alias and only y is too much. The large TOP values do not fit 32 bits: 4294967296 would wrap
  // to 0, so it has to be refused like a word that is no number.
  const struct {
    const char16_t* Sql;
    const char* Text;
  } cases[] = {
      {u"SELECT * FROM t WHERE a = 1 b = 2", "Unexpected token 'b' found at line 1, column 29 - Native error: 50510"},
      {u"SELECT a FROM t x y", "Unexpected token 'y' found at line 1, column 19 - Native error: 50510"},
      {u"SELECT a FROM t ORDER BY a NOCASE DESC",
       "Unexpected token 'DESC' found at line 1, column 35 - Native error: 50510"},
      {u"GET TABLES 2 x", "Unexpected token 'x' found at line 1, column 14 - Native error: 50510"},
      {u"GET TABLES x", "Unexpected token 'x' found at line 1, column 12 - Native error: 50510"},
      {u"GET TABLES ORDER BY 1", "Unexpected token 'ORDER' found at line 1, column 12 - Native error: 50510"},
      {u"SELECT a b c", "Token 'FROM' expected, but 'c' found at line 1, column 12 - Native error: 30184"},
      {u"SELECT a FROM t INTO r", "INTO clause should be before FROM, line 1, column 17 - Native error: 11337"},
      {u"SELECT TOP x * FROM t", "Integer expected, but 'x' found at line 1, column 12 - Native error: 30158"},
      {u"SELECT TOP 4294967296 * FROM t",
       "Integer expected, but '4294967296' found at line 1, column 12 - Native error: 30158"},
      {u"SELECT TOP 1, 3000000000 * FROM t",
       "Integer expected, but '3000000000' found at line 1, column 15 - Native error: 30159"},
      {u"SELECT a FROM t ORDER BY INDEX WHERE",
       "Unexpected token 'WHERE' found at line 1, column 32 - Native error: 11244"},
      {u"SELECT a FROM t HAVING a > 1", "Search condition is not applicable - Native error: 12428"},
      {u"SELECT * FROM t INNER OUTER JOIN t u",
       "Token 'JOIN' expected, but 'OUTER' found at line 1, column 23 - Native error: 30175"},
  };
  // The statement is printed with a failure, since the loop gives all cases the same source line.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.Sql), c.Text) << WideToAnsi(c.Sql);
  // What a command may end with is still read.
  EXPECT_EQ(ErrorOf(u"SELECT a FROM t x ORDER BY a ASC NOCASE"), "no error");
}

TEST_F(SQLProcessorRunTest, TableNamesOfTheScript) {
  TQLVWideStringList names(0, 10, 100);
  TQLVSQLDatabaseParams defaults;
  // Called on the session with a blank struct, this fills defaults in spite of its name, so that
  // the processor looks for t in the fixture's database.
  FDatabase->Handle()->SetDatabaseParams(defaults);
  TQLVLocalSQLProcessor processor(nullptr, false, &defaults);
  processor.PrepareStatement(u"SELECT a FROM t");
  ASSERT_NE(processor.OpenQuery(&names), nullptr);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.GetStrings(0), u"t");
}

TEST_F(SQLProcessorRunTest, SessionViewsAndCursorsThroughTheProcessor) {
  TQLVBaseSession* session = FDatabase->Handle();
  ASSERT_NE(session, nullptr);
  session->CreateView(u"low", u"SELECT a, b FROM t WHERE a < 5", nullptr, false, u"");
  // FindView hands over an object the caller has to delete, hence the unique_ptr; the same goes
  // for CreateCursor below.
  std::unique_ptr<TQLVViewDef> view(session->FindView(u"low"));
  ASSERT_NE(view, nullptr);
  // The view records the tables its query reads, here t alone.
  ASSERT_EQ(view->FChildrenNames.Count(), 1);
  EXPECT_EQ(view->FChildrenNames.GetString(0), u"t");
  // The view's cursor outlives the processor that made it.
  std::unique_ptr<TQLVCursor> cursor(session->CreateCursor(u"low", true));
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(cursor->IsView());
  EXPECT_EQ(cursor->GetRecordCount(), 4);
  // A view over nothing the database holds is refused.
  EXPECT_NE(CodeOf([&] { session->CreateView(u"bad", u"SELECT a FROM nope", nullptr, false, u""); }), 0);
}

class SQLSubQueryByHandTest : public SQLProcessorRunTest {
 protected:
  // The lexer belongs to the fixture because the command works through a plain pointer to it. Each
  // call replaces it, so a test has to be done with one sub-query before it asks for the next.
  // GetNextCommand must come before Create, to put the lexer on the command to be read.
  std::unique_ptr<TQLVSQLSelect> SubQuery(std::u16string_view sql) {
    lexer = std::make_unique<TQLVLexer>(sql, nullptr);
    lexer->GetNextCommand();
    return TQLVSQLCommand::Create<TQLVSQLSelect>(lexer.get(), MemoryDefaults(), nullptr, false, true);
  }
  std::unique_ptr<TQLVLexer> lexer;
};

TEST_F(SQLSubQueryByHandTest, InSubQueryIsOrderedByItsFirstColumn) {
  // The table's order gives 82, 81, 80 for the ids 18, 19, 20. Prepared with true, for IN, the
  // same query must answer 80, 81, 82.
  auto sub = SubQuery(u"SELECT b FROM t WHERE a > 17");
  EXPECT_FALSE(sub->PrepareSubQuery(true));
  sub->ExecuteSubQuery();
  const std::vector<std::string> expected{"80", "81", "82"};
  EXPECT_EQ(Rows(*sub->RootAO()->ResultDataset()), expected);
  // A second run restarts the materialized tree.
  sub->ExecuteSubQuery();
  EXPECT_EQ(Rows(*sub->RootAO()->ResultDataset()), expected);
  // Not an IN sub-query: the table's order.
  auto plain = SubQuery(u"SELECT b FROM t WHERE a > 17");
  plain->PrepareSubQuery(false);
  plain->ExecuteSubQuery();
  EXPECT_EQ(Rows(*plain->RootAO()->ResultDataset()), (std::vector<std::string>{"82", "81", "80"}));
}

// A statement whose tree cannot be built.
class TNoTreeSelect : public TQLVSQLSelect {
 public:
  using TQLVSQLSelect::TQLVSQLSelect;
  std::unique_ptr<TQLVRelationalAO> BuildAOTree(TQLVBaseSession*, TQLVSQLParams*) override { return nullptr; }
};

TEST_F(SQLSubQueryByHandTest, RunWithoutTreeIsRefused) {
  // Never prepared, so there is no tree to run, and ExecuteSubQuery refuses with its own code,
  // 12426.
  auto sub = SubQuery(u"SELECT b FROM t");
  EXPECT_EQ(ExpectCode(12426, [&] { sub->ExecuteSubQuery(); }), "Nil pointer occured - Native error: 12426");
  lexer = std::make_unique<TQLVLexer>(u"SELECT b FROM t", nullptr);
  lexer->GetNextCommand();
  // Created by hand because SubQuery makes a plain TQLVSQLSelect. Here the preparing itself fails
  // with 12424, and a run after that failure still ends in 12426, as no tree was left behind.
  auto noTree = TQLVSQLCommand::Create<TNoTreeSelect>(lexer.get(), MemoryDefaults(), nullptr, false, true);
  EXPECT_EQ(ExpectCode(12424, [&] { noTree->PrepareSubQuery(false); }), "Nil pointer occured - Native error: 12424");
  EXPECT_EQ(CodeOf([&] { noTree->ExecuteSubQuery(); }), 12426);
}

}  // namespace
}  // namespace qlv
