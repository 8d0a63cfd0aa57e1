// The SQL processor: which statement class each command reaches, the
// dispatch errors, and how scripts run, re-run and fail.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/sql/QLVSQLCommandTable.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using Kind = TQLVSQLCommandKind;

// What the recording statements saw, in order.
struct TProcEvent {
  char What;  // 'p' parsed, 'x' executed, 'u' parameters bound
  Kind CommandKind;
  std::u16string Start;  // the token the statement's parser started at
};

// The link between the tests and the recording commands, which the processor makes by itself and
// the tests never hold. Everything adds up over the opens of one test until the fixture's SetUp
// resets the journal.
struct TProcJournal {
  std::vector<TProcEvent> Events;
  std::vector<std::u16string> Captures;  // the lexer's capture at each parse's end
  std::u16string FailOn;                 // a statement starting with it fails to run
  // Counts over the whole journal, not the last open, so the expected numbers in the tests are
  // running totals.
  int32_t Count(char what) const {
    int32_t n = 0;
    for (const TProcEvent& e : Events) n += e.What == what;
    return n;
  }
};

// One object for the whole process: the makers are plain functions and have no way to pass a
// journal to the commands they create.
TProcJournal& ProcJournal() {
  static TProcJournal journal;
  return journal;
}

// Notes its kind and first token, reads its command to the end and counts
// one row per run.
template <Kind K>
class TProcRecordingCommand : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  void Parse() override {
    ReadCurrentToken();
    // Kept apart from Token, which moves on as the command is read. ExecSQL and UpdateParams still
    // need the first token later, also in a re-run that does not parse at all.
    FStart = Token.Text;
    ProcJournal().Events.push_back({'p', K, FStart});
    while (ReadNextToken()) {
    }
    // Ends the lexer's capture to take its text and starts a new one straight away, so that the
    // next command's capture does not hold this command's text.
    ProcJournal().Captures.push_back(LLex->StopSaveScript(true));
    LLex->StartSaveScript();
  }
  void ExecSQL(bool, bool, bool& readOnly) override {
    // Noted before the failure check, so a command that fails still counts as executed.
    ProcJournal().Events.push_back({'x', K, FStart});
    // An empty FailOn matches no command, because each parsed command starts with some token. The
    // code 99 is what the failure tests look for.
    if (FStart == ProcJournal().FailOn) RaiseQLV(99, "fails");
    readOnly = true;
    // Two rows for each run: three commands add up to 6, two commands to 4.
    RowsAffected = 2;
  }
  void UpdateParams(const TQLVSQLParams* params) override {
    ProcJournal().Events.push_back({'u', K, FStart});
    // The base class still binds the values; the override only adds the event.
    TQLVSQLCommand::UpdateParams(params);
  }

 private:
  std::u16string FStart;
};

// Expands to one maker for each statement kind, with element i holding the class for
// static_cast<Kind>(i). This relies on the kinds being numbered from 0 to kSQLCommandKindCount -
// 1, the same numbers SetUp uses as indexes.
template <size_t... I>
std::array<TQLVSQLCommandMaker, kSQLCommandKindCount> ProcRecordingMakers(std::index_sequence<I...>) {
  return {&MakeSQLCommand<TProcRecordingCommand<static_cast<Kind>(I)>>...};
}

// Every row of the statement table routed to a recording class while the
// fixture lives.
class SQLProcessorDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The journal outlives the single test, so events, captures and FailOn of the test before have
    // to go first.
    ProcJournal() = {};
    const auto makers = ProcRecordingMakers(std::make_index_sequence<kSQLCommandKindCount>());
    // SetSQLCommandMaker returns the maker it replaces, so a single pass both saves the table and
    // fills it.
    for (int32_t i = 0; i < kSQLCommandKindCount; ++i) FSaved[i] = SetSQLCommandMaker(static_cast<Kind>(i), makers[i]);
  }
  void TearDown() override {
    // Restores every row from FSaved, which also undoes a change made inside a test, such as the
    // missing CREATE VIEW maker.
    for (int32_t i = 0; i < kSQLCommandKindCount; ++i) SetSQLCommandMaker(static_cast<Kind>(i), FSaved[i]);
  }

  // Prepares the text each time, even when it is the same as before. Preparing an unchanged script
  // does not drop the commands kept for it; the re-run tests depend on that.
  TQLVCursor* Open(TQLVLocalSQLProcessor& processor, std::u16string_view sql) {
    processor.PrepareStatement(std::u16string(sql).c_str());
    return processor.OpenQuery(nullptr);
  }
  // The parse events of one run of `sql` on a fresh processor.
  std::vector<TProcEvent> Parsed(std::u16string_view sql) {
    // Clears the events alone, so that one test can call this for many statements. The processor
    // is new as well, hence nothing kept from an earlier statement can run instead of being
    // parsed.
    ProcJournal().Events.clear();
    TQLVLocalSQLProcessor processor(nullptr, false);
    Open(processor, sql);
    std::vector<TProcEvent> out;
    for (const TProcEvent& e : ProcJournal().Events)
      if (e.What == 'p') out.push_back(e);
    return out;
  }

  std::array<TQLVSQLCommandMaker, kSQLCommandKindCount> FSaved{};
};

TEST_F(SQLProcessorDispatchTest, EveryRowIsReachedAtItsStartingToken) {
  // CREATE, DROP, ALTER, EXECUTE and EMPTY are read by the processor to choose the class, so the
  // parser starts at the word after them: CREATE UNIQUE INDEX starts at UNIQUE. Statements such as
  // INSERT or COMMIT start at their own first word. Keywords match in either case, and the token
  // keeps its spelling, as "view" shows. A name followed by := is an assignment.
  const struct {
    const char16_t* Sql;
    Kind CommandKind;
    const char16_t* Start;
  } cases[] = {
      {u"SELECT a FROM t", Kind::QueryExpression, u"SELECT"},
      {u"GET TABLES", Kind::QueryExpression, u"GET"},
      {u"(SELECT a FROM t)", Kind::QueryExpression, u"("},
      {u"INSERT INTO t VALUES (1)", Kind::Insert, u"INSERT"},
      {u"UPDATE t SET a = 1", Kind::Update, u"UPDATE"},
      {u"DELETE FROM t", Kind::Delete, u"DELETE"},
      {u"CREATE TABLE t (a INTEGER)", Kind::CreateTable, u"TABLE"},
      {u"CREATE UNIQUE INDEX i ON t (a)", Kind::CreateIndex, u"UNIQUE"},
      {u"CREATE INDEX i ON t (a)", Kind::CreateIndex, u"INDEX"},
      {u"create view v as select a from t", Kind::CreateView, u"view"},
      {u"CREATE DATABASE d", Kind::CreateDatabase, u"DATABASE"},
      {u"CREATE FUNCTION f", Kind::CreateStoredFunction, u"FUNCTION"},
      {u"CREATE PROCEDURE p", Kind::CreateStoredFunction, u"PROCEDURE"},
      {u"DROP TABLE t", Kind::DropTable, u"TABLE"},
      {u"DROP INDEX t.i", Kind::DropIndex, u"INDEX"},
      {u"DROP VIEW v", Kind::DropView, u"VIEW"},
      {u"DROP DATABASE d", Kind::DropDatabase, u"DATABASE"},
      {u"DROP FUNCTION f", Kind::DropStoredFunction, u"FUNCTION"},
      {u"DROP PROCEDURE p", Kind::DropStoredFunction, u"PROCEDURE"},
      {u"ALTER TABLE t ADD b INTEGER", Kind::AlterTable, u"TABLE"},
      {u"ALTER FUNCTION f", Kind::AlterStoredFunction, u"FUNCTION"},
      {u"ALTER PROCEDURE p", Kind::AlterStoredFunction, u"PROCEDURE"},
      // RENAME's parser starts at the table's name, TABLE written or not.
      {u"RENAME TABLE a TO b", Kind::RenameTable, u"a"},
      {u"RENAME a TO b", Kind::RenameTable, u"a"},
      {u"EMPTY TABLE t", Kind::EmptyTable, u"TABLE"},
      {u"START TRANSACTION", Kind::StartTransaction, u"START"},
      {u"COMMIT", Kind::Commit, u"COMMIT"},
      {u"ROLLBACK", Kind::Rollback, u"ROLLBACK"},
      {u"EXECUTE FUNCTION f(1)", Kind::ExecuteStoredFunction, u"FUNCTION"},
      {u"EXECUTE PROCEDURE p", Kind::ExecuteStoredFunction, u"PROCEDURE"},
      {u"IF a = 1 THEN COMMIT", Kind::IfThenElse, u"IF"},
      {u"BEGIN COMMIT END", Kind::BeginEndBlock, u"BEGIN"},
      {u"x := 1", Kind::Assign, u"x"},
      {u"RESULT := 2", Kind::Assign, u"RESULT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToAnsi(c.Sql));
    const std::vector<TProcEvent> parsed = Parsed(c.Sql);
    // Exactly one parse: the COMMIT inside IF or BEGIN is read by the recording parser as part of
    // its command and is not dispatched by itself.
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].CommandKind, c.CommandKind);
    EXPECT_EQ(parsed[0].Start, c.Start);
  }
}

TEST_F(SQLProcessorDispatchTest, DispatchErrorsNameTheToken) {
  // Where a command ends too early, the position is that of its last word: in "  EMPTY" that is
  // column 3. The texts leave out the native error suffix, which the loop adds from the code.
  const struct {
    const char16_t* Sql;
    int32_t Code;
    const char* Text;
  } cases[] = {
      {u"foo 1", 30154, "SQL token expected, but 'foo' found at line 1, column 1"},
      {u"x = 1", 30154, "SQL token expected, but 'x' found at line 1, column 1"},
      {u"RESULT", 30154, "SQL token expected, but 'RESULT' found at line 1, column 1"},
      {u"FROM t", 30153, "SQL token expected, but 'FROM' found at line 1, column 1"},
      {u"CREATE", 30148, "Unexpected end of SQL command found at line 1, column 1"},
      {u"CREATE TRIGGER x", 30147, "Object type keyword expected, but 'TRIGGER' found at line 1, column 8"},
      {u"DROP", 30150, "Unexpected end of SQL command found at line 1, column 1"},
      {u"DROP x", 30149, "Object type keyword expected, but 'x' found at line 1, column 6"},
      {u"ALTER", 30152, "Unexpected end of SQL command found at line 1, column 1"},
      {u"ALTER INDEX i", 30151, "Object type keyword expected, but 'INDEX' found at line 1, column 7"},
      {u"EXECUTE", 12177, "Unexpected end of SQL command found at line 1, column 1"},
      {u"EXECUTE x", 12176, "Object type keyword expected, but 'x' found at line 1, column 9"},
      {u"EMPTY INDEX x", 12459, "Object type keyword expected, but 'INDEX' found at line 1, column 7"},
      {u"  EMPTY", 12460, "Unexpected end of SQL command found at line 1, column 3"},
      {u"RENAME", 30353, "Unexpected end of SQL command found at line 1, column 1"},
      {u"", 30146, "Blank SQL command"},
      {u" ; ", 30146, "Blank SQL command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToAnsi(c.Sql));
    TQLVLocalSQLProcessor processor(nullptr, false);
    EXPECT_EQ(ExpectCode(c.Code, [&] { Open(processor, c.Sql); }),
              std::string(c.Text) + " - Native error: " + std::to_string(c.Code));
  }
  // The journal is not cleared between the cases, so zero here means that none of them got as far
  // as a parser.
  EXPECT_EQ(ProcJournal().Count('p'), 0);
}

TEST_F(SQLProcessorDispatchTest, StatementWithoutClassNamesItself) {
  // An empty row in the table stands for a statement whose class is absent. The message still
  // names the whole statement, CREATE VIEW, although its parser would have started at VIEW.
  SetSQLCommandMaker(Kind::CreateView, nullptr);
  TQLVLocalSQLProcessor processor(nullptr, false);
  EXPECT_EQ(ExpectCode(12551, [&] { Open(processor, u"CREATE VIEW v AS SELECT a FROM t"); }),
            "The CREATE VIEW operator is not available - Native error: 12551");
}

TEST_F(SQLProcessorDispatchTest, ScriptRunsEachCommandInTurnAndSumsRows) {
  TQLVLocalSQLProcessor processor(nullptr, false);
  EXPECT_EQ(Open(processor, u"INSERT a;\nDELETE b;  COMMIT"), nullptr);
  const std::vector<TProcEvent>& events = ProcJournal().Events;
  // Three commands with one parse and one run each.
  ASSERT_EQ(events.size(), 6u);
  // Parsed, then run, one command after the other.
  const std::u16string order[] = {u"INSERT", u"INSERT", u"DELETE", u"DELETE", u"COMMIT", u"COMMIT"};
  for (size_t i = 0; i < events.size(); ++i) {
    // Even places are parses and odd ones runs. A command is parsed only after the one before it
    // has run, so it can build on what that one did.
    EXPECT_EQ(events[i].What, i % 2 ? 'x' : 'p');
    EXPECT_EQ(events[i].Start, order[i]);
  }
  // Two rows from each of the three commands.
  EXPECT_EQ(processor.RowsAffected(), 6);
  EXPECT_TRUE(processor.ReadOnly());
  // Each command's capture begins at its own text.
  const std::vector<std::u16string>& captures = ProcJournal().Captures;
  ASSERT_EQ(captures.size(), 3u);
  EXPECT_EQ(captures[1].find(u"INSERT"), std::u16string::npos);
  EXPECT_EQ(captures[1].find(u"DELETE b"), 0u) << WideToAnsi(captures[1]);
  EXPECT_EQ(captures[2].find(u"COMMIT"), 0u) << WideToAnsi(captures[2]);
  // Without parameters nothing is kept: the next open parses again.
  EXPECT_EQ(processor.PreparedCommandCount(), 0);
  Open(processor, u"INSERT a;\nDELETE b;  COMMIT");
  // Three parses from each of the two opens, while the row total below is 6 again and not 12, as
  // it starts anew with each open.
  EXPECT_EQ(ProcJournal().Count('p'), 6);
  EXPECT_EQ(processor.RowsAffected(), 6);
}

class SQLProcessorParamsTest : public SQLProcessorDispatchTest {
 protected:
  // The parameter is added before the first open because it decides the path taken: with
  // parameters the processor keeps its parsed commands, without them it parses on every open.
  void SetUp() override {
    SQLProcessorDispatchTest::SetUp();
    processor = std::make_unique<TQLVLocalSQLProcessor>(nullptr, false);
    TQLVSQLParam* p = processor->SQLParams()->AddCreated();
    p->SetName(u"p");
    p->SetAsInteger(1);
  }
  void SetP(int32_t value) {
    // The fixture's only parameter, so index 0. The old value is cleared before the new one is
    // set.
    TQLVSQLParam* p = processor->SQLParams()->GetValue(0);
    p->Clear(bftUnknown);
    p->SetAsInteger(value);
  }
  std::unique_ptr<TQLVLocalSQLProcessor> processor;
};

TEST_F(SQLProcessorParamsTest, ReRunsKeptCommandsAndBindsOnlyChangedValues) {
  const char16_t* script = u"INSERT :p; UPDATE :p";
  Open(*processor, script);
  EXPECT_EQ(processor->PreparedCommandCount(), 2);
  // The commands now sit in the kept list, and none of them is left as the current one.
  EXPECT_EQ(processor->CurrentCommand(), nullptr);
  EXPECT_EQ(ProcJournal().Count('p'), 2);
  // Equal values: run again, neither parsed nor bound.
  Open(*processor, script);
  EXPECT_EQ(ProcJournal().Count('p'), 2);
  EXPECT_EQ(ProcJournal().Count('u'), 0);
  // Two runs from each open. The row total below stays at 4, not 8, because it too is counted per
  // open.
  EXPECT_EQ(ProcJournal().Count('x'), 4);
  EXPECT_EQ(processor->RowsAffected(), 4);
  // A changed value reaches every kept command before the run.
  SetP(7);
  Open(*processor, script);
  EXPECT_EQ(ProcJournal().Count('p'), 2);
  EXPECT_EQ(ProcJournal().Count('u'), 2);
  EXPECT_EQ(ProcJournal().Count('x'), 6);
  // The first open left four events (p, x, p, x) and the second two (x, x), so index 6 is the
  // first event of the third open. It has to be a binding, not a run.
  EXPECT_EQ(ProcJournal().Events[6].What, 'u');
}

TEST_F(SQLProcessorParamsTest, NewScriptIsParsedNotTheKeptOneRerun) {
  Open(*processor, u"INSERT :p");
  Open(*processor, u"DELETE :p; COMMIT");
  // The two commands of the new script have replaced the single INSERT kept before, which would
  // otherwise make three.
  EXPECT_EQ(processor->PreparedCommandCount(), 2);
  // One parse for the first script and two for the second.
  ASSERT_EQ(ProcJournal().Count('p'), 3);
  EXPECT_EQ(ProcJournal().Events.back().Start, u"COMMIT");
}

TEST_F(SQLProcessorParamsTest, FailingCommandMakesTheNextOpenParseAgain) {
  const char16_t* script = u"INSERT :p; UPDATE :p; DELETE :p; COMMIT";
  ProcJournal().FailOn = u"DELETE";
  // The failure comes out of OpenQuery unchanged, with the command's own code.
  EXPECT_EQ(CodeOf([&] { Open(*processor, script); }), 99);
  // The first two ran; COMMIT was never reached.
  EXPECT_EQ(ProcJournal().Count('x'), 3);
  // Since parsing and running alternate, COMMIT was not even parsed when DELETE failed. The two
  // commands that did succeed are not kept either.
  EXPECT_EQ(ProcJournal().Count('p'), 3);
  EXPECT_EQ(processor->PreparedCommandCount(), 0);
  ProcJournal().FailOn.clear();
  Open(*processor, script);
  // The three parses before the failure plus all four now.
  EXPECT_EQ(ProcJournal().Count('p'), 7);
  EXPECT_EQ(processor->PreparedCommandCount(), 4);
  // A failure in a re-run also drops the kept commands.
  ProcJournal().FailOn = u"INSERT";
  EXPECT_EQ(CodeOf([&] { Open(*processor, script); }), 99);
  EXPECT_EQ(processor->PreparedCommandCount(), 0);
  ProcJournal().FailOn.clear();
  Open(*processor, script);
  // The 7 from before plus four new ones. The failed re-run added none, as it ran a kept command.
  EXPECT_EQ(ProcJournal().Count('p'), 11);
}

TEST(SQLProcessorFactoryTest, MakesLocalProcessorsWithTheGivenDefaults) {
  SetSQLProcessorFactory(&CreateLocalSQLProcessor);
  TQLVSQLDatabaseParams params;
  params.ParamsSet = true;
  params.DatabaseName = "db";
  params.InMemory = true;
  std::unique_ptr<TQLVSQLProcessor> made = CreateSQLProcessor(nullptr, true, &params);
  // Removed as soon as the processor is made, so that a failing ASSERT below cannot leave the
  // factory installed for other tests. There is no fixture here to do it.
  SetSQLProcessorFactory(nullptr);
  // The factory returns the base class; the cast shows that the local processor is behind it and
  // opens up its own getters.
  auto* local = dynamic_cast<TQLVLocalSQLProcessor*>(made.get());
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->CaseInsensitive());
  EXPECT_EQ(local->DefaultDatabaseParams().DatabaseName, "db");
  EXPECT_TRUE(local->DefaultDatabaseParams().InMemory);
  // Without parameters, the defaults name no database.
  TQLVLocalSQLProcessor bare(nullptr, false);
  EXPECT_FALSE(bare.DefaultDatabaseParams().ParamsSet);
  EXPECT_TRUE(bare.DefaultDatabaseParams().DatabaseName.empty());
}

}  // namespace
}  // namespace qlv
