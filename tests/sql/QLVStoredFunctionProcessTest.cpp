// Two processes on one encrypted disk database: routines one of them
// creates, replaces or drops are what the other's next call runs or misses,
// also in a statement it parsed before the change.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/components/QLVDatabase.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/values/QLVVariant.h"
#include "support/ErrorCodes.h"
#include "RoutineQueryFixture.h"

namespace qlv {
namespace {

// A statement parsed once, run again each time.
std::vector<int32_t> ProcessRunCommand(TQLVSQLCommand& command) {
  bool readOnly = true;
  command.ExecSQL(true, false, readOnly);
  return test::FirstColumnOf(&command);
}

class StoredFunctionProcessTest : public test::TRoutineQueryTest {
 protected:
  // The database component `name` on the encrypted file, opened.
  TQLVDatabase* OpenShared(const std::string& name, const std::string& path) {
    auto* database = new TQLVDatabase(FForm.get());
    database->SetName(name);
    database->SetDatabaseName(name);
    database->SetDatabaseFileNameAnsi(path);
    database->LockParams().SetLockParams(test::kDiskLockParams);
    database->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
    database->CryptoParams().SetCryptoMode(acmCTS);
    database->CryptoParams().SetPassword("pw");
    database->Open();
    return database;
  }

  // `sql` parsed on `database`'s session, not yet run.
  static std::unique_ptr<TQLVSQLCommand> Parse(TQLVDatabase& database, const std::u16string& sql) {
    TQLVSQLDatabaseParams defaults;
    database.Handle()->SetDatabaseParams(defaults);
    TQLVBaseSQLProcessor processor(nullptr, &defaults);
    TQLVLexer lexer(sql, nullptr);
    if (!lexer.GetNextCommand()) return nullptr;
    TToken token;
    lexer.GetCurrentToken(token);
    return processor.ParseSQLCommand(lexer, token);
  }
  static std::vector<int32_t> Run(TQLVDatabase& database, const std::u16string& sql) {
    return test::RunScriptOn(database.Handle(), sql);
  }
};

// The child process A runs one statement per byte the parent sends and
// answers '+' for each that ran, '-' for one that failed.
void ProcessChildServe(TQLVDatabase& a, int commands, int answers, const std::vector<std::u16string>& statements) {
  char step = 0;
  while (::read(commands, &step, 1) == 1 && step >= 0 && static_cast<size_t>(step) < statements.size()) {
    char answer = '+';
    try {
      test::RunScriptOn(a.Handle(), statements[static_cast<size_t>(step)]);
    } catch (...) { answer = '-'; }
    if (::write(answers, &answer, 1) != 1) return;
  }
}

TEST_F(StoredFunctionProcessTest, TheOtherProcessesNextCallRunsOrMissesTheRoutine) {
  const std::string path = PathOf("shared.db");
  {
    TQLVDatabase* made = EncryptedDiskDatabase("made", "shared.db");
    Run(*made, u"CREATE TABLE t (a INTEGER)");
    for (int i = 1; i <= 5; ++i) Run(*made, u"INSERT INTO t (a) VALUES (" + std::u16string(1, u'0' + i) + u")");
    Run(*made, u"CREATE FUNCTION g(v: INTEGER): INTEGER;\nBEGIN RESULT := v;\nEND;");
    made->Close();  // A and B each open the file on their own
  }
  const std::vector<std::u16string> statements = {
      u"CREATE FUNCTION f(v: INTEGER): INTEGER;\nBEGIN RESULT := v * 10;\nEND;",
      u"ALTER FUNCTION f MODIFY 'CREATE FUNCTION f(v: INTEGER): INTEGER;\nBEGIN RESULT := v * 100;\nEND;'",
      u"DROP FUNCTION f"};
  int commands[2], answers[2];
  ASSERT_EQ(::pipe(commands), 0);
  ASSERT_EQ(::pipe(answers), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(commands[1]);
    ::close(answers[0]);
    int code = 0;
    try {
      ProcessChildServe(*OpenShared("A", path), commands[0], answers[1], statements);
    } catch (...) { code = 1; }
    _exit(code);
  }
  ::close(commands[0]);
  ::close(answers[1]);
  auto inA = [&](char step) {
    char answer = 0;
    return ::write(commands[1], &step, 1) == 1 && ::read(answers[0], &answer, 1) == 1 && answer == '+';
  };

  TQLVDatabase& b = *OpenShared("B", path);
  // B has read the catalogue: its next lookups rest on what it loaded.
  EXPECT_EQ(Run(b, u"SELECT a FROM t WHERE g(a) > 3 ORDER BY a"), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(test::CodeOf([&] { Run(b, u"SELECT a FROM t WHERE f(a) > 30"); }), 12525);

  ASSERT_TRUE(inA(0));  // A creates f
  EXPECT_EQ(Run(b, u"SELECT a FROM t WHERE f(a) > 30 ORDER BY a"), (std::vector<int32_t>{4, 5}));
  // Parsed while f runs its first text; run after each change of A's.
  std::unique_ptr<TQLVSQLCommand> kept = Parse(b, u"SELECT a FROM t WHERE f(a) > 300 ORDER BY a");
  EXPECT_TRUE(ProcessRunCommand(*kept).empty());

  ASSERT_TRUE(inA(1));  // A replaces it
  EXPECT_EQ(ProcessRunCommand(*kept), (std::vector<int32_t>{4, 5}));

  ASSERT_TRUE(inA(2));  // A drops it
  EXPECT_EQ(test::CodeOf([&] { ProcessRunCommand(*kept); }), 12472);
  TQLVVariant result;
  EXPECT_FALSE(b.Handle()->ExecuteStoredFunction(u"f", &result, nullptr));
  EXPECT_EQ(test::CodeOf([&] { Run(b, u"SELECT a FROM t WHERE f(a) > 30"); }), 12525);
  kept.reset();

  ::close(commands[1]);
  ::close(answers[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace qlv
