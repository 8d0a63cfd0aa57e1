/*
 * Tests what SQL statements share: reading table names, name lists and field lists from tokens,
 * copying, rerunning, and passing on parameters and storage settings. A small statement class runs
 * a step supplied by the test as its parser, so one parsing method can be tried alone on a short
 * text. The fixture creates the lexer, moves it to the first command and builds the statement on
 * it. The tests then look at the names the statement holds, at the token where parsing stopped, or
 * at the error code and message.
 */
#include "engine/sql/QLVSQLCommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "engine/base/QLVNameHash.h"
#include "engine/components/QLVDataSet.h"
#include "engine/components/QLVTable.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVFields.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "support/InertSession.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

// A statement whose parser is the step a test gives it.
class TStepStatement : public TQLVSQLCommand {
 public:
  using Step = std::function<void(TStepStatement&)>;
  // The step is optional: copies are made without one, and parsing them would do no more than read
  // the current token.
  TStepStatement(TQLVLexer* lexer, const TQLVSQLDatabaseParams& params, Step step = {})
      : TQLVSQLCommand(lexer, params, nullptr), FStep(std::move(step)) {}

  // Loads the lexer's current token first, because the parsing methods start from the token
  // already in Token and do not fetch the first one themselves.
  void Parse() override {
    ReadCurrentToken();
    if (FStep) FStep(*this);
  }
  void ExecSQL(bool, bool, bool& readOnly) override {
    ++Runs;
    // Taken during the run because the flag is cleared again by the time ReExecSQL returns.
    ReopenSeen = Reopen();
    readOnly = true;
    if (FailRun) RaiseQLV(99999, "run failed");
  }
  // Makes a bare statement without lexer or step. Filling in the table names and settings is left
  // to MakeCopy, as the copy test shows.
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override {
    return std::make_unique<TStepStatement>(nullptr, DatabaseParams());
  }
  const char* ClassName() const override { return "TStepStatement"; }

  int32_t Runs = 0;
  bool ReopenSeen = false;
  bool FailRun = false;

 private:
  Step FStep;
};

// A second statement class for the tests that need a source of the wrong class. It does not
// override CreateCopy, so it also shows what the base does.
class TOtherStatement : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  void ExecSQL(bool, bool, bool&) override {}
  const char* ClassName() const override { return "TOtherStatement"; }
};

// Disk defaults: database "db0" of session "S0".
TQLVSQLDatabaseParams DiskDefaults() {
  TQLVSQLDatabaseParams p;
  p.ParamsSet = true;
  p.DatabaseName = "db0";
  p.SessionName = "S0";
  return p;
}

class SQLCommandTest : public ::testing::Test {
 protected:
  // Parses `sql` with `step`; the lexer stays for the statement's life.
  std::unique_ptr<TStepStatement> Parsed(std::u16string_view sql, TStepStatement::Step step,
                                         const TQLVSQLDatabaseParams& params = DiskDefaults()) {
    // One lexer is kept at a time. The next call replaces it, so a statement parsed earlier may
    // from then on be used only for what it has already read.
    lexer = std::make_unique<TQLVLexer>(sql, nullptr);
    lexer->GetNextCommand();
    return TQLVSQLCommand::Create<TStepStatement>(lexer.get(), params, std::move(step));
  }
  // The statement is dropped at once; what counts is the error code its parser raises.
  int32_t CodeOfParse(std::u16string_view sql, TStepStatement::Step step) {
    return CodeOf([&] { Parsed(sql, std::move(step)); });
  }
  static void TableName(TStepStatement& s) { s.ParseTableName(); }

  std::unique_ptr<TQLVLexer> lexer;
};

TEST_F(SQLCommandTest, TableNamesWithDatabaseAndAlias) {
  struct Case {
    std::u16string_view sql;
    bool memory;
    std::string database;
    std::u16string table, alias, next;
  };
  // Each case lists the text, whether the table is in memory, its database, name and alias, and
  // the token left for the caller. An empty last entry means that the text was used up.
  const Case cases[] = {
      {u"MEMORY t", true, "", u"t", u"", u""},  // no database under disk defaults
      {u"db1.t AS x", false, "db1", u"t", u"x", u""},
      {u"t x WHERE", false, "db0", u"t", u"x", u"WHERE"},
      {u"t WHERE a", false, "db0", u"t", u"", u"WHERE"},  // a reserved word is no alias
      {u"TABLES", false, "db0", u"TABLES", u"", u""},
      {u"[my table] AS `y`", false, "db0", u"my table", u"y", u""},
      {u"MEMORY m.t", true, "m", u"t", u"", u""},
  };
  for (const Case& c : cases) {
    auto s = Parsed(c.sql, TableName);
    EXPECT_EQ(s->IntoMemory, c.memory) << WideToUtf8(c.sql);
    EXPECT_EQ(s->DatabaseName, c.database) << WideToUtf8(c.sql);
    EXPECT_EQ(s->TableName, c.table) << WideToUtf8(c.sql);
    EXPECT_EQ(s->TableAlias, c.alias) << WideToUtf8(c.sql);
    // At the end of the text the token type is what tells, so the token's text is compared only
    // when there is a token.
    EXPECT_EQ(s->Token.TokenType == tktNone ? u"" : s->Token.Text, c.next) << WideToUtf8(c.sql);
  }

  // Under in-memory defaults every table is in memory and takes the default
  // database.
  TQLVSQLDatabaseParams memory = DiskDefaults();
  // The same plain name t as under disk defaults, but now without the word MEMORY in the text.
  memory.InMemory = true;
  auto s = Parsed(u"t", TableName, memory);
  EXPECT_TRUE(s->IntoMemory);
  EXPECT_EQ(s->DatabaseName, "db0");
}

TEST_F(SQLCommandTest, TableNameErrors) {
  // The codes tell the causes apart: 30161 for text that ends too early, 30230 for a token that
  // cannot be a name, and 30231 for a reserved word after MEMORY.
  EXPECT_EQ(CodeOfParse(u"MEMORY SELECT", TableName), 30231);
  EXPECT_EQ(CodeOfParse(u"MEMORY", TableName), 30161);
  EXPECT_EQ(CodeOfParse(u"( t )", TableName), 30230);
  EXPECT_EQ(CodeOfParse(u"db.", TableName), 30161);
  EXPECT_EQ(CodeOfParse(u"db.(x)", TableName), 30230);
  EXPECT_EQ(CodeOfParse(u"t AS", TableName), 30161);
  // Columns count from 1, so the comma after the four characters and the space of the text "t AS "
  // is at 6.
  EXPECT_EQ(ExpectCode(12430, [&] { Parsed(u"t AS ,", TableName); }),
            "Field pseudonym expected, but ',' found at line 1, column 6 - Native error: 12430");
}

TEST_F(SQLCommandTest, NameLists) {
  std::unique_ptr<TQLVWideStringList> list;
  // The lists stand in parentheses, as in USING (a, b).
  const auto inParens = [&](TStepStatement& st) {
    // Steps over the opening parenthesis, since ParseNameList expects to start on the first name.
    st.ReadNextToken();
    st.ParseNameList(list);
  };
  auto s = Parsed(u"(a, b, a)", inParens);
  ASSERT_NE(list, nullptr);
  // The list was null before the call and is created by the parser. A repeated name is kept, so a,
  // b, a gives three entries.
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->GetStrings(2), u"a");
  // The closing parenthesis is left as the current token for the caller to check and consume.
  EXPECT_EQ(s->Token.TokenType, tktRightParenthesis);

  list.reset();
  EXPECT_EQ(ExpectCode(10406, [&] { Parsed(u"(a, )", inParens); }),
            "Unexpected token ')' found at line 1, column 5 - Native error: 10406");
  // An empty list has a code of its own, distinct from 10406 for a name missing after a comma.
  EXPECT_EQ(CodeOfParse(u"()", inParens), 10408);
  EXPECT_EQ(CodeOfParse(u"a,", [&](TStepStatement& st) { st.ParseNameList(list); }), 30161);
}

TEST_F(SQLCommandTest, FieldLists) {
  TQLVFields fields;
  auto s = Parsed(u"t.a, b HAVING", [&](TStepStatement& st) { st.ParseFieldList(fields); });
  ASSERT_EQ(fields.ItemCount(), 2);
  EXPECT_EQ(fields.Items(0).TableName, u"t");
  EXPECT_EQ(fields.Items(0).FieldName, u"a");
  EXPECT_EQ(fields.Items(1).TableName, u"");
  EXPECT_EQ(fields.Items(1).FieldName, u"b");
  // A plain column carries no expression, which sets it apart from a computed item.
  EXPECT_EQ(fields.Items(1).ValueExpr, nullptr);
  EXPECT_EQ(s->Token.ReservedWord, rwHAVING);

  TQLVFields more;
  // The message points at the start of the item, the a in column 1, and not at the plus sign that
  // makes it an expression.
  EXPECT_EQ(ExpectCode(10409, [&] { Parsed(u"a + 1", [&](TStepStatement& st) { st.ParseFieldList(more); }); }),
            "Field name expected, but 'a' found at line 1, column 1 - Native error: 10409");
  EXPECT_EQ(CodeOfParse(u"a, 5", [&](TStepStatement& st) { st.ParseFieldList(more); }), 10410);
  EXPECT_EQ(CodeOfParse(u"a,", [&](TStepStatement& st) { st.ParseFieldList(more); }), 30161);
}

TEST_F(SQLCommandTest, ExpectNextToken) {
  // -1 never raises: a wrong kind and the end both answer False, moving on.
  Parsed(u"a 5", [](TStepStatement& st) {
    // The current token is a, so the call moves to 5 and judges that one. It has advanced even
    // though the answer is False.
    EXPECT_FALSE(st.ExpectNextToken(kNameTokens, -1, "unused"));
    EXPECT_EQ(st.Token.Text, u"5");
    EXPECT_FALSE(st.ExpectNextToken(kNameTokens, -1, "unused"));
    EXPECT_EQ(st.Token.TokenType, tktNone);
  });
  // The end of a command is 30161 at the last token, whatever the code.
  EXPECT_EQ(ExpectCode(30161, [&] { Parsed(u"\n  abc", [](TStepStatement& st) {
                         // The mask and the code do not matter here: the text ends after abc, so
                         // the given format is not used. The position is that of abc, after one
                         // line break and two spaces.
                         st.ExpectNextToken(kNameTokens, 12345, "never %s %d %d");
                       }); }),
            "Unexpected end of SQL command found at line 2, column 3 - Native error: 30161");
  EXPECT_EQ(ExpectCode(12345, [&] { Parsed(u"a 5", [](TStepStatement& st) {
                         // The format receives the token's text, its line and its column in this
                         // order, so a caller's message must have matching placeholders.
                         st.ExpectNextToken(kNameTokens, 12345, "Bad '%s' at %d, %d");
                       }); }),
            "Bad '5' at 1, 3 - Native error: 12345");
  // An empty mask takes any token.
  Parsed(u"a 5", [](TStepStatement& st) { EXPECT_TRUE(st.ExpectNextToken(0, 12345, "x")); });
}

TEST_F(SQLCommandTest, CopiesAndAssign) {
  auto s = Parsed(u"db1.t AS x", TableName);
  s->IntoTable = u"into";
  s->IntoDatabase = "intodb";
  test::TInertSession session;
  session.SetDatabaseName("sdb");
  session.SetSessionName("S1");
  TQLVSQLParams local;
  // The session supplies the defaults, so the copy's parameters say sdb and S1. The names already
  // read from the text stay, and DatabaseName is still db1.
  std::unique_ptr<TQLVSQLCommand> copy = s->MakeCopy(&session, &local);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Lexer(), nullptr);
  EXPECT_EQ(copy->Params(), &local);
  EXPECT_EQ(copy->DatabaseParams().Session, &session);
  EXPECT_EQ(copy->DatabaseParams().DatabaseName, "sdb");
  EXPECT_EQ(copy->DatabaseParams().SessionName, "S1");
  EXPECT_TRUE(copy->DatabaseParams().RequestLive);
  EXPECT_EQ(copy->DatabaseName, "db1");
  EXPECT_EQ(copy->TableName, u"t");
  EXPECT_EQ(copy->IntoTable, u"into");
  EXPECT_EQ(copy->IntoDatabase, "intodb");
  EXPECT_EQ(copy->TableAlias, u"");  // the alias stays behind

  std::unique_ptr<TQLVSQLCommand> plain = s->MakeCopy(nullptr, nullptr);
  // Without a session the copy keeps the defaults of the original statement.
  EXPECT_EQ(plain->DatabaseParams().DatabaseName, "db0");
  EXPECT_FALSE(plain->DatabaseParams().RequestLive);

  EXPECT_EQ(ExpectCode(12184, [&] { s->Assign(nullptr); }), "Nil pointer occured - Native error: 12184");
  TOtherStatement other(nullptr, DiskDefaults(), nullptr);
  EXPECT_EQ(ExpectCode(12185, [&] { s->Assign(&other); }),
            "Error in Assign method - invalid source class. Self.ClassName = TStepStatement, Source.ClassName = "
            "TOtherStatement - Native error: 12185");
  // The base makes no copy.
  EXPECT_EQ(other.MakeCopy(nullptr, nullptr), nullptr);
}

TEST_F(SQLCommandTest, ReExecSQLMarksTheRerunAlsoOnFailure) {
  auto s = Parsed(u"t", TableName);
  bool readOnly = false;
  s->ReExecSQL(false, readOnly);
  EXPECT_TRUE(s->ReopenSeen);
  EXPECT_TRUE(readOnly);
  EXPECT_FALSE(s->Reopen());
  s->FailRun = true;
  EXPECT_EQ(CodeOf([&] { s->ReExecSQL(false, readOnly); }), 99999);
  // The flag must be cleared on the error path too, or the next ordinary run would be taken for a
  // rerun.
  EXPECT_FALSE(s->Reopen());
}

TEST_F(SQLCommandTest, UpdateParamsFillsTheNodesOfMatchingNames) {
  auto s = Parsed(u"t", TableName);
  TQLVExprNodeConst known(nullptr, false, false), unknown(nullptr, false, false);
  // A node knows its parameter by a hash of the name, not by the name. P1 here and p1 below must
  // meet, so letter case may not matter.
  known.SetParameter(true, WideNameCRC(u"P1", true));
  unknown.SetParameter(true, WideNameCRC(u"P2", true));
  std::vector<TQLVExprNode*> nodes{&known, &unknown};
  // The statement is given the address of a local vector of local nodes, so they have to stay
  // alive until UpdateParams is done.
  s->SetParamExprNodes(&nodes);
  TQLVSQLParams params;
  TQLVSQLParam* p = params.AddCreated();
  p->SetName(u"p1");
  p->SetAsInteger(42);
  s->UpdateParams(&params);
  EXPECT_EQ(known.GetDataValue()->AsInteger(), 42);
  // There is no value for P2. Its node is passed over without an error and stays NULL.
  EXPECT_TRUE(unknown.GetDataValue()->IsNull());
}

TEST_F(SQLCommandTest, SetupTableDatasetGivesTheStatementsStorage) {
  auto s = Parsed(u"db1.t", TableName);
  TQLVDataSet dataset;
  s->SetupTableDataset(&dataset);
  EXPECT_FALSE(dataset.InMemory());
  EXPECT_EQ(dataset.DatabaseName(), "db1");
  // The text names a database but no session, so the session comes from the defaults.
  EXPECT_EQ(dataset.SessionName(), "S0");

  auto m = Parsed(u"MEMORY t", TableName);
  TQLVDataSet memory;
  m->SetupTableDataset(&memory);
  EXPECT_TRUE(memory.InMemory());
  m->SetupTableDataset(nullptr);  // not a dataset component: left alone

  std::unique_ptr<TQLVTable> target = s->CreateTargetTable();
  EXPECT_EQ(target->TableName(), u"t");
  EXPECT_EQ(target->DatabaseName(), "db1");
  // With no owning component, the unique_ptr alone frees the table; an owner would free it a
  // second time.
  EXPECT_EQ(target->Owner(), nullptr);
}

// Random token sequences give a parsed name or a coded error, never a crash.
TEST_F(SQLCommandTest, RandomTokensRaiseCodedErrorsOrParse) {
  const std::u16string_view words[] = {u"t", u"MEMORY", u"AS", u".", u",", u"(", u")", u"5", u"'q'", u"[b]",
                                       u"SELECT", u"+", u"WHERE", u"TABLES", u"x.y"};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(60);
  for (int run = 0; run < 400; ++run) {
    std::u16string sql;
    // Zero to five words, so the empty text is tried as well.
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      sql += words[rng() % std::size(words)];
      sql += u" ";
    }
    // The same text goes through all three parsers, each time with a fresh list and field set, so
    // nothing left by a failed parse carries over.
    for (int kind = 0; kind < 3; ++kind) {
      std::unique_ptr<TQLVWideStringList> list;
      TQLVFields fields;
      try {
        Parsed(sql, [&](TStepStatement& st) {
          if (kind == 0) st.ParseTableName();
          if (kind == 1) st.ParseNameList(list);
          if (kind == 2) st.ParseFieldList(fields);
        });
      } catch (const EQLVException& e) {
        // Other exception types are not caught and fail the test, so an error has to be of this
        // class and carry a code other than 0.
        EXPECT_NE(e.NativeError(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace qlv
