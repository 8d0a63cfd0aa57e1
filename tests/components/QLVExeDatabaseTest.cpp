// A database appended to a program, and the database component's questions
// about encryption, open or closed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <set>

#include "components/DataSetTestSupport.h"
#include "engine/containers/QLVWideStringList.h"
#include "support/TestPaths.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TDataStore;

// An exit code of -1 stands for a run that gave none: the pipe could not be opened, or the process
// did not exit normally.
struct TExeRun {
  std::string Output;
  int ExitCode = -1;
};

// The command goes through the shell. Single quotes keep blanks in the path together, but a path
// with a single quote in it would break the command. Error output is merged into the same pipe, so
// a loader's complaint shows up in the compared text.
TExeRun RunExeProbe(const std::string& path) {
  TExeRun run;
  FILE* pipe = ::popen(("'" + path + "' one 'two words' 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  // The loop reads until the pipe is empty, before pclose waits for the end; closing earlier could
  // cut the program off while it is still writing.
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.Output.append(buffer, n);
  const int status = ::pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit.
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class QLVExeDatabaseTest : public componenttest::TDataSetTest {
 protected:
  // "db" on t.qdb with t (20 rows) and u, closed.
  TQLVDatabase& Database(TDataStore store = TDataStore::Plain) {
    MakeDatabase(store);
    CreateTable(u"t");
    Fill(20);
    CreateTable(u"u");
    // The database is handed over closed because building the program refuses an open one, and the
    // tests compare the bytes of the file.
    FDatabase->Close();
    return *FDatabase;
  }
  static std::u16string TableNames(TQLVDatabase& db) {
    TQLVWideStringList list;
    // The list's text ends each name with a line break, so two tables read as "t\r\nu\r\n".
    db.GetTablesList(&list);
    return list.GetText();
  }
};

TEST_F(QLVExeDatabaseTest, AProgramWithADatabaseAppendedRunsAlikeAndOpensWithTheSameTables) {
  TQLVDatabase& db = Database();
  const std::string program = test::ReadFileBytes(QLV_EXE_PROBE);
  const std::string database = test::ReadFileBytes(PathOf("t.qdb"));
  // Without exclusive mode the next call is refused with 11287.
  db.SetExclusive(true);
  db.MakeExeDatabase(QLV_EXE_PROBE, PathOf("probe.exe"));
  // The result must be the program's bytes followed directly by the database's, with nothing
  // between or after. Comparing inside EXPECT_TRUE keeps a failure from printing both binaries.
  EXPECT_TRUE(test::ReadFileBytes(PathOf("probe.exe")) == program + database);

  // Running the file needs the execute bits, whatever mode it was written with.
  ASSERT_EQ(::chmod(PathOf("probe.exe").c_str(), 0755), 0);
  const TExeRun original = RunExeProbe(QLV_EXE_PROBE);
  const TExeRun combined = RunExeProbe(PathOf("probe.exe"));
  EXPECT_EQ(original.Output, "probe [one] [two words]\n");
  // The probe's own code is 3, which cannot be confused with a plain success or with the -1 of a
  // failed start.
  EXPECT_EQ(original.ExitCode, 3);
  EXPECT_EQ(combined.Output, original.Output);
  EXPECT_EQ(combined.ExitCode, original.ExitCode);

  // The combined file is opened through a second component, as a database in its own right.
  TQLVDatabase* exe = FileDatabase("exe", "probe.exe");
  EXPECT_TRUE(exe->IsQuendalDatabaseFile());
  exe->Open();
  EXPECT_EQ(TableNames(*exe), u"t\r\nu\r\n");
  EXPECT_TRUE(exe->IsQuendalDatabaseFile());
  exe->Close();

  // Removal also needs a closed database in exclusive mode, hence the Close before it.
  exe->SetExclusive(true);
  exe->RemoveDatabaseFromExe();
  // Cutting the database off restores the program byte for byte, after which the file no longer
  // counts as a database.
  EXPECT_TRUE(test::ReadFileBytes(PathOf("probe.exe")) == program);
  EXPECT_FALSE(exe->IsQuendalDatabaseFile());
  EXPECT_EQ(RunExeProbe(PathOf("probe.exe")).Output, original.Output);
}

TEST_F(QLVExeDatabaseTest, RefusalsWriteNoFile) {
  TQLVDatabase& db = Database();
  test::ExpectCode(11287, [&] { db.MakeExeDatabase(QLV_EXE_PROBE, PathOf("probe.exe")); });
  test::ExpectCode(11299, [&] { db.RemoveDatabaseFromExe(); });
  db.SetExclusive(true);
  db.Open();
  // Exclusive mode is now set, so it is the open state that gets refused, with a component error
  // instead of an engine code.
  EXPECT_EQ(DatabaseErrorOf([&] { db.MakeExeDatabase(QLV_EXE_PROBE, PathOf("probe.exe")); }),
            "db: Cannot perform this operation on an open database 2");
  db.Close();
  EXPECT_FALSE(std::filesystem::exists(PathOf("probe.exe")));

  TQLVDatabase* missing = FileDatabase("missing", "missing.qdb");
  // Exclusive mode is set here so that the missing file is the reason for both refusals.
  missing->SetExclusive(true);
  const std::string text = test::ExpectCode(11286, [&] { missing->MakeExeDatabase(QLV_EXE_PROBE, PathOf("probe.exe")); });
  EXPECT_EQ(text, "Database file '" + PathOf("missing.qdb") + "' does not exists - Native error: 11286");
  test::ExpectCode(11297, [&] { missing->RemoveDatabaseFromExe(); });
  EXPECT_FALSE(std::filesystem::exists(PathOf("probe.exe")));
  EXPECT_FALSE(std::filesystem::exists(PathOf("missing.qdb")));
}

TEST_F(QLVExeDatabaseTest, AFailedCopyLeavesAnEarlierOutputAndNoOutputGoesOverAnInput) {
  TQLVDatabase& db = Database();
  db.SetExclusive(true);
  test::WriteFileBytes(PathOf("probe.exe"), "earlier output");
  // The program to copy does not exist, so the call fails after an output of that name is already
  // there; its content must survive.
  EXPECT_ANY_THROW(db.MakeExeDatabase(PathOf("no such program"), PathOf("probe.exe")));
  EXPECT_EQ(test::ReadFileBytes(PathOf("probe.exe")), "earlier output");
  const std::string database = test::ReadFileBytes(PathOf("t.qdb"));
  // The output may be neither the program nor the database it is built from. Both cases share one
  // code, and both inputs are compared afterwards.
  test::ExpectCode(50639, [&] { db.MakeExeDatabase(PathOf("probe.exe"), PathOf("probe.exe")); });
  test::ExpectCode(50639, [&] { db.MakeExeDatabase(QLV_EXE_PROBE, PathOf("t.qdb")); });
  EXPECT_EQ(test::ReadFileBytes(PathOf("probe.exe")), "earlier output");
  EXPECT_TRUE(test::ReadFileBytes(PathOf("t.qdb")) == database);
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(FDir)) files.insert(entry.path().filename());
  EXPECT_EQ(files.count("probe.exe"), 1u);
  // A temporary file left by one of the failed calls would make the count four.
  EXPECT_EQ(files.size(), 3u);  // the database, its journal and the output
}

TEST_F(QLVExeDatabaseTest, AMissingDatabaseIsNoDatabaseFileAndHasNoEncryption) {
  MakeDatabase(TDataStore::Plain);
  TQLVDatabase* missing = FileDatabase("missing", "missing.qdb");
  // This question answers false for a missing file, while the three encryption questions raise,
  // each with its own code.
  EXPECT_FALSE(missing->IsQuendalDatabaseFile());
  test::ExpectCode(10735, [&] { missing->IsDatabaseEncrypted(); });
  test::ExpectCode(10736, [&] { missing->IsDatabaseEncryptedByPassword(); });
  test::ExpectCode(10737, [&] { missing->IsCryptoParamsValid(); });
  EXPECT_FALSE(std::filesystem::exists(PathOf("missing.qdb")));
}

TEST_F(QLVExeDatabaseTest, EncryptionQueriesUseTheParametersAsSetNow) {
  TQLVDatabase& db = Database(TDataStore::Encrypted);
  EXPECT_TRUE(db.IsDatabaseEncrypted());
  EXPECT_TRUE(db.IsDatabaseEncryptedByPassword());
  EXPECT_TRUE(db.IsCryptoParamsValid());
  // The questions are answered on a closed database and must leave it closed.
  EXPECT_FALSE(db.Connected());
  db.CryptoParams().SetPassword("y");
  EXPECT_FALSE(db.IsCryptoParamsValid());

  db.CryptoParams().SetPassword("x");
  db.Open();
  // Changing the password on an open database affects the next check but not the running session,
  // which goes on reading tables below.
  db.CryptoParams().SetPassword("y");
  EXPECT_FALSE(db.IsCryptoParamsValid());
  EXPECT_TRUE(db.IsDatabaseEncrypted());
  // The open session keeps working with its own parameters.
  EXPECT_EQ(TableNames(db), u"t\r\nu\r\n");
  db.CryptoParams().SetPassword("x");
  EXPECT_TRUE(db.IsCryptoParamsValid());
  db.Close();

  TQLVDatabase* plain = FileDatabase("plain", "plain.qdb");
  plain->CreateDatabase();
  EXPECT_FALSE(plain->IsDatabaseEncrypted());
  // Without encryption the parameters count as valid although no password was set.
  EXPECT_TRUE(plain->IsCryptoParamsValid());
  EXPECT_TRUE(plain->IsQuendalDatabaseFile());
}

}  // namespace
}  // namespace qlv
