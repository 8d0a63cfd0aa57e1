// The data-changing statements over encrypted disk databases: a database
// named in the statement is the one changed, a commit outlives the
// connection, a statement outside a transaction commits once at its end,
// and a prepared INSERT run again inside a transaction holds its table no
// longer than the transaction.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "DataChangeFixture.h"
#include "engine/components/QLVDatabase.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/dataset/QLVParams.h"
#include "platform/os/QLVScopeEnd.h"
#include "support/ChildProcessTestSupport.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using DiskRows = std::vector<std::string>;

class SQLDataChangeDiskTest : public test::TDataChangeTest {
 protected:
  void SetUp() override {
    TDataChangeTest::SetUp();
    FDisk = DiskDatabase("disk");
    FOther = DiskDatabase("other");
    for (const char* database : {"disk", "other"}) {
      auto t = DiskTable(database);
      t->FieldDefs().Add("a", ftInteger);
      t->FieldDefs().Add("b", ftInteger);
      t->CreateTable();
    }
    FDisk->Handle()->SetDatabaseParams(FDefaults);
  }

  // The database component `name` on file `file`.qdb (made unless `existing`).
  TQLVDatabase* DiskDatabase(const std::string& name, const std::string& file = {}, bool existing = false) {
    auto* database = new TQLVDatabase(FForm.get());
    database->SetName(name);
    database->SetDatabaseName(name);
    database->SetDatabaseFileNameAnsi(PathOf((file.empty() ? name : file) + ".qdb"));
    database->LockParams().SetLockParams(test::kDiskLockParams);
    database->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
    database->CryptoParams().SetCryptoMode(acmCTS);
    database->CryptoParams().SetPassword("x");
    if (!existing) database->CreateDatabase();
    database->Open();
    return database;
  }
  std::unique_ptr<TQLVTable> DiskTable(const std::string& database, const std::u16string& name = u"t") {
    auto table = std::make_unique<TQLVTable>();
    table->SetDatabaseName(database);
    table->SetTableName(name);
    return table;
  }
  DiskRows DiskTableRows(const std::string& database, const std::u16string& name = u"t") {
    auto table = DiskTable(database, name);
    table->Open();
    DiskRows rows;
    for (table->First(); !table->Eof(); table->Next())
      rows.push_back(table->Fields()[0]->AsString() + "|" + table->Fields()[1]->AsString());
    return rows;
  }
  std::vector<int32_t> DiskScript(std::u16string_view sql) {
    withDefaults = &FDefaults;
    return Script(sql);
  }

  TQLVDatabase* FDisk = nullptr;
  TQLVDatabase* FOther = nullptr;
  TQLVSQLDatabaseParams FDefaults;
};

TEST_F(SQLDataChangeDiskTest, NamedDatabaseIsTheOneChanged) {
  DiskScript(u"INSERT INTO t VALUES (1, 10); INSERT INTO other.t VALUES (1, 10); INSERT INTO other.t VALUES (2, 20)");
  EXPECT_EQ(DiskScript(u"UPDATE other.t SET b = b + 1"), (std::vector<int32_t>{2}));
  EXPECT_EQ(DiskScript(u"UPDATE other.t o SET b = 0 WHERE o.a = 2"), (std::vector<int32_t>{1}));
  EXPECT_EQ(DiskTableRows("other"), (DiskRows{"1|11", "2|0"}));
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10"}));
  EXPECT_EQ(DiskScript(u"DELETE FROM other.t WHERE a = 1"), (std::vector<int32_t>{1}));
  EXPECT_EQ(DiskTableRows("other"), (DiskRows{"2|0"}));
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10"}));
}

TEST_F(SQLDataChangeDiskTest, CommitOutlivesTheConnection) {
  DiskScript(u"START TRANSACTION; INSERT INTO t VALUES (1, 10); INSERT INTO t VALUES (2, 20); COMMIT");
  DiskScript(u"START TRANSACTION; DELETE FROM t WHERE a = 1; ROLLBACK");
  FDisk->Close();
  FDisk->Open();
  FDisk->Handle()->SetDatabaseParams(FDefaults);
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20"}));
}

// A statement outside a transaction commits once at its end. A row it
// cannot store ends it: the rows before stay changed and committed, for
// every session and after the file is opened again, and the rows after
// stay as they were.
TEST_F(SQLDataChangeDiskTest, FailingRowKeepsTheRowsBeforeIt) {
  const DiskRows before{"1|10", "2|20", "3|30", "4|40", "5|50", "6|35"};
  struct TCase {
    const char16_t* Sql;
    bool InTransaction;
    DiskRows After;
  } cases[] = {
      // A computed value posts row by row: the third row's 35 is taken.
      {u"UPDATE u SET b = b + 5", false, {"1|15", "2|25", "3|30", "4|40", "5|50", "6|35"}},
      // A constant goes in one call: its second row repeats the first's.
      {u"UPDATE u SET b = 99 WHERE a <= 2", false, {"1|99", "2|20", "3|30", "4|40", "5|50", "6|35"}},
      // Inside a transaction the rows before stay for its commit.
      {u"UPDATE u SET b = 99 WHERE a <= 2", true, {"1|99", "2|20", "3|30", "4|40", "5|50", "6|35"}},
      {u"UPDATE u SET b = b + 5", true, {"1|15", "2|25", "3|30", "4|40", "5|50", "6|35"}},
  };
  TQLVDatabase* second = DiskDatabase("second", "disk", true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(WideToAnsi(c.Sql) + (c.InTransaction ? " in a transaction" : ""));
    DiskScript(u"DROP TABLE IF EXISTS u; CREATE TABLE u (a INTEGER, b INTEGER UNIQUE)");
    for (const std::string& row : before) {
      const size_t bar = row.find('|');
      DiskScript(AnsiToWide("INSERT INTO u VALUES (" + row.substr(0, bar) + ", " + row.substr(bar + 1) + ")"));
    }
    if (c.InTransaction) FDisk->StartTransaction();
    // A row posted on its own fails through the dataset, with the
    // engine's text.
    std::string failure;
    try {
      DiskScript(c.Sql);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    EXPECT_NE(failure.find("Native error: 30320"), std::string::npos) << failure;
    if (c.InTransaction) FDisk->Commit(false);
    EXPECT_FALSE(FDisk->InTransaction());
    EXPECT_EQ(DiskTableRows("second", u"u"), c.After);
    FDisk->Close();
    FDisk->Open();
    FDisk->Handle()->SetDatabaseParams(FDefaults);
    EXPECT_EQ(DiskTableRows("disk", u"u"), c.After);
  }
  second->Close();
}

// A process killed inside a long statement leaves the file with every
// statement committed before it and nothing of its own.
TEST_F(SQLDataChangeDiskTest, KilledStatementLeavesNoHalfOfIt) {
  constexpr int32_t kRows = 200;
  std::u16string fill = u"START TRANSACTION";
  for (int32_t a = 1; a <= kRows; ++a) fill += AnsiToWide("; INSERT INTO t VALUES (" + std::to_string(a) + ", 0)");
  DiskScript(fill + u"; COMMIT");
  FDisk->Close();
  FOther->Close();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 1;
    try {
      TQLVDatabase* child = DiskDatabase("child", "disk", true);
      TQLVSQLDatabaseParams defaults;
      child->Handle()->SetDatabaseParams(defaults);
      withDefaults = &defaults;
      Script(u"UPDATE t SET b = b + 1");
      Script(u"DELETE FROM t WHERE a > 190");
      int32_t seen = 0;
      // Killed on the hundredth row of the third statement.
      child->BeforeUpdateRecord = [&](TComponent&, const std::u16string&, TQLVFieldValues, TQLVFieldValues, bool&) {
        if (++seen == kRows / 2) ::kill(::getpid(), SIGKILL);
      };
      Script(u"UPDATE t SET b = b + 1000");
      code = 2;
    } catch (...) {}
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  FDisk->Open();
  DiskRows expected;
  for (int32_t a = 1; a <= 190; ++a) expected.push_back(std::to_string(a) + "|1");
  EXPECT_EQ(DiskTableRows("disk"), expected);
}

// Two processes change the same rows at once, each with statements of its
// own outside a transaction: every statement that reports a row changed
// added its one to it, both columns of a row change together, and a row a
// DELETE reported gone stays gone. The sub-query keeps a statement busy
// between reading a row and writing it back.
TEST_F(SQLDataChangeDiskTest, ConcurrentStatementsLoseNoChange) {
  constexpr int32_t kRuns = 8;
  constexpr int32_t kRows = 8;
  InstallSQLExprParserHost();
  TScopeEnd noSubQueries([] { SetExprParserHost(nullptr); });
  DiskScript(u"CREATE TABLE c (a INTEGER, v INTEGER, w INTEGER); CREATE TABLE f (x INTEGER)");
  std::u16string fill = u"START TRANSACTION";
  for (int32_t a = 1; a <= kRows; ++a) fill += AnsiToWide("; INSERT INTO c VALUES (" + std::to_string(a) + ", 0, 0)");
  for (int32_t x = 0; x < 200; ++x) fill += AnsiToWide("; INSERT INTO f VALUES (" + std::to_string(x) + ")");
  DiskScript(fill + u"; COMMIT");
  FDisk->Close();
  FOther->Close();
  using TCounts = std::vector<int32_t>;
  // The rows each run of `statement(i)` reported, -1 for a refused run, in
  // a session of its own.
  const auto runs = [&](const std::string& name, const auto& statement) {
    TQLVDatabase* database = DiskDatabase(name, "disk", true);
    TQLVSQLDatabaseParams defaults;
    database->Handle()->SetDatabaseParams(defaults);
    withDefaults = &defaults;
    TCounts counts;
    for (int32_t i = 0; i < kRuns; ++i) {
      // A row the other process holds too long refuses the statement: from
      // the engine itself or, for a row edited through the dataset, with
      // the engine's text.
      try {
        counts.push_back(Exec(AnsiToWide(statement(i))));
      } catch (const EQLVException&) {
        counts.push_back(-1);
      } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Native error: "), std::string::npos) << e.what();
        counts.push_back(-1);
      }
    }
    database->Close();
    withDefaults = nullptr;
    return counts;
  };
  const auto raiseOne = [](int32_t i) {
    return "UPDATE c SET v = v + 1 + 0 * (SELECT COUNT(*) FROM f WHERE f.x > c.v), w = w + 1 WHERE a = " +
           std::to_string(1 + i % 2);
  };
  const auto raiseRest = [](int32_t) {
    return std::string("UPDATE c SET v = v + 1 + 0 * (SELECT COUNT(*) FROM f WHERE f.x > c.v), w = w + 1 WHERE a > 2");
  };
  const auto deleteOne = [](int32_t i) { return "DELETE FROM c WHERE a = " + std::to_string(3 + i % (kRows - 2)); };
  const auto text = [](const TCounts& counts) {
    std::string line;
    for (int32_t count : counts) line += std::to_string(count) + " ";
    return line;
  };

  // Both raise rows 1 and 2 in turn; then the child deletes the others
  // while the parent raises them.
  test::TChild child([&](test::TChild& self) {
    self.Answer("ready");
    if (self.Receive() != "go") return 1;
    const TCounts raised = runs("child1", raiseOne);
    self.Answer(text(raised) + "| " + text(runs("child2", deleteOne)));
    return 0;
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Reply(), "ready");
  child.Send("go");
  const TCounts mine = runs("parent1", raiseOne);
  const TCounts rest = runs("parent2", raiseRest);
  const std::string answer = child.Reply();
  ASSERT_EQ(child.Wait(), 0);
  const size_t bar = answer.find('|');
  ASSERT_NE(bar, std::string::npos) << answer;
  TCounts theirs, deletes;
  std::istringstream raisedText(answer.substr(0, bar)), deletedText(answer.substr(bar + 1));
  for (int32_t count = 0; raisedText >> count;) theirs.push_back(count);
  for (int32_t count = 0; deletedText >> count;) deletes.push_back(count);
  ASSERT_EQ(theirs.size(), size_t{kRuns});
  ASSERT_EQ(deletes.size(), size_t{kRuns});

  int32_t raised[3] = {0, 0, 0};
  std::vector<bool> deleted(kRows + 1, false);
  for (int32_t i = 0; i < kRuns; ++i) {
    raised[1 + i % 2] += std::max(0, mine[static_cast<size_t>(i)]) + std::max(0, theirs[static_cast<size_t>(i)]);
    if (deletes[static_cast<size_t>(i)] == 1) deleted[static_cast<size_t>(3 + i % (kRows - 2))] = true;
  }
  EXPECT_GT(raised[1] + raised[2], 0) << text(mine) << "/ " << text(theirs);
  const std::string trace = text(mine) + "/ " + text(theirs) + "/ " + text(rest) + "/ " + text(deletes);
  FDisk->Open();
  auto table = DiskTable("disk", u"c");
  table->Open();
  for (table->First(); !table->Eof(); table->Next()) {
    const int32_t a = table->Fields()[0]->AsInteger();
    const int32_t v = table->Fields()[1]->AsInteger();
    SCOPED_TRACE("row " + std::to_string(a) + ": " + trace);
    EXPECT_EQ(v, table->Fields()[2]->AsInteger());
    if (a <= 2) {
      EXPECT_EQ(v, raised[a]);
    } else {
      EXPECT_FALSE(deleted[static_cast<size_t>(a)]);
    }
  }
}

// INSERT INTO t (a, b) VALUES (:a, :b) on "disk", parsed once and run again
// with new values, as a prepared query runs it.
class DiskPreparedInsert {
 public:
  explicit DiskPreparedInsert(const TQLVSQLDatabaseParams& defaults,
                              std::u16string sql = u"INSERT INTO t (a, b) VALUES (:a, :b)")
      : FDefaults(defaults), FSql(std::move(sql)) {
    FParams.CreateParam(ftInteger, "a");
    FParams.CreateParam(ftInteger, "b");
    FDefaults.Params = &FParams;
    FA = FValues.AddCreated();
    FA->SetName(u"a");
    FB = FValues.AddCreated();
    FB->SetName(u"b");
  }
  void Run(int32_t a) {
    FA->SetAsInteger(a);
    FB->SetAsInteger(a * 10);
    bool readOnly = false;
    if (FCommand == nullptr) {
      FLexer = std::make_unique<TQLVLexer>(FSql, &FValues);
      FLexer->GetNextCommand();
      TQLVBaseSQLProcessor processor(nullptr, &FDefaults);
      TToken first;
      FLexer->GetCurrentToken(first);
      FCommand = processor.ParseSQLCommand(*FLexer, first);
      FCommand->ExecSQL(true, true, readOnly);
    } else {
      FCommand->UpdateParams(&FValues);
      FCommand->ReExecSQL(true, readOnly);
    }
    EXPECT_EQ(FCommand->RowsAffected, 1);
  }
  void Free() { FCommand.reset(); }

 private:
  TQLVSQLDatabaseParams FDefaults;
  std::u16string FSql;
  TParams FParams;
  TQLVSQLParams FValues;
  TQLVSQLParam* FA = nullptr;
  TQLVSQLParam* FB = nullptr;
  std::unique_ptr<TQLVLexer> FLexer;
  std::unique_ptr<TQLVSQLCommand> FCommand;
};

class SQLPreparedInsertDiskTest : public SQLDataChangeDiskTest {
 protected:
  // Whether a session of another database component, on the same file, can
  // open t exclusively (it cannot while any other session has t open).
  bool OtherSessionGetsTableExclusively() {
    if (FSecond == nullptr) FSecond = DiskDatabase("second", "disk", true);
    auto table = DiskTable("second");
    table->SetExclusive(true);
    try {
      table->Open();
    } catch (const EQLVException&) {
      return false;
    }
    return true;
  }

  TQLVDatabase* FSecond = nullptr;
};

TEST_F(SQLPreparedInsertDiskTest, TableIsLetGoWhenTheTransactionEnds) {
  DiskPreparedInsert insert(FDefaults);
  FDisk->StartTransaction();
  for (int32_t a = 1; a <= 3; ++a) insert.Run(a);
  EXPECT_FALSE(OtherSessionGetsTableExclusively());
  FDisk->Commit(false);
  EXPECT_TRUE(OtherSessionGetsTableExclusively());
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20", "3|30"}));

  FDisk->StartTransaction();
  for (int32_t a = 4; a <= 6; ++a) insert.Run(a);
  FDisk->Rollback();
  EXPECT_TRUE(OtherSessionGetsTableExclusively());
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20", "3|30"}));

  // Outside a transaction every run commits its row and closes the table.
  insert.Run(7);
  EXPECT_TRUE(OtherSessionGetsTableExclusively());
  insert.Run(8);
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20", "3|30", "7|70", "8|80"}));
}

// SQL COMMIT and ROLLBACK end the transaction as the component's calls do;
// a statement freed before the end leaves nothing behind.
TEST_F(SQLPreparedInsertDiskTest, StatementsOfTheTransactionEndIt) {
  DiskPreparedInsert insert(FDefaults);
  DiskScript(u"START TRANSACTION");
  for (int32_t a = 1; a <= 3; ++a) insert.Run(a);
  DiskScript(u"COMMIT");
  EXPECT_TRUE(OtherSessionGetsTableExclusively());

  DiskScript(u"START TRANSACTION");
  insert.Run(4);
  insert.Run(5);
  insert.Free();
  EXPECT_TRUE(FDisk->InTransaction());
  DiskScript(u"ROLLBACK");
  EXPECT_TRUE(OtherSessionGetsTableExclusively());

  DiskPreparedInsert again(FDefaults);
  DiskScript(u"START TRANSACTION");
  again.Run(6);
  again.Run(7);
  again.Free();
  DiskScript(u"COMMIT");
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20", "3|30", "6|60", "7|70"}));
}

// A refused row leaves the kept table usable for the next run.
TEST_F(SQLPreparedInsertDiskTest, RefusedRowKeepsTheRunsGoing) {
  auto index = DiskTable("disk");
  index->AddIndex(u"ByA", u"a", ixPrimary | ixUnique);
  DiskPreparedInsert insert(FDefaults);
  FDisk->StartTransaction();
  insert.Run(1);
  insert.Run(2);
  EXPECT_ANY_THROW(insert.Run(1));
  insert.Run(3);
  FDisk->Commit(false);
  EXPECT_TRUE(OtherSessionGetsTableExclusively());
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20", "3|30"}));
}

// A column list the table does not have fails every run, not the first only.
TEST_F(SQLPreparedInsertDiskTest, BadColumnListFailsEveryRun) {
  for (const char16_t* sql : {u"INSERT INTO t (a, zz) VALUES (:a, :b)", u"INSERT INTO t (a, b)"}) {
    SCOPED_TRACE(WideToAnsi(sql));
    DiskPreparedInsert insert(FDefaults, sql);
    FDisk->StartTransaction();
    for (int32_t a = 1; a <= 3; ++a) EXPECT_ANY_THROW(insert.Run(a));
    FDisk->Commit(false);
  }
  EXPECT_TRUE(DiskTableRows("disk").empty());
}

// MEMORY tables may be emptied inside a transaction: a prepared INSERT on
// one keeps nothing open between its runs.
TEST_F(SQLPreparedInsertDiskTest, MemoryTableIsNotKeptOpen) {
  MakeT(1);
  DiskPreparedInsert insert(Defaults());
  FDatabase->StartTransaction();
  insert.Run(2);
  insert.Run(3);
  Script(u"EMPTY TABLE t");
  insert.Run(4);
  FDatabase->Commit(false);
  EXPECT_EQ(TableRows(), (DiskRows{"4|40|NULL"}));
}

}  // namespace
}  // namespace qlv
