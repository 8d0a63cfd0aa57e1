// CREATE DATABASE and DROP DATABASE over files of a test folder and
// in-memory databases: the settings written into a new file's header, the
// options' clamps, deletion, and the parsed settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/sql/QLVDatabaseStatements.h"
#include "platform/os/QLVText.h"
#include "support/DiskDatabaseFiles.h"
#include "support/ErrorCodes.h"
#include "ParsedStatement.h"

namespace qlv {
namespace {

using test::CodeOf;
using TCreateDatabaseStatement = test::TParsedStatement<TQLVCreateDatabase>;
using TDropDatabaseStatement = test::TParsedStatement<TQLVDropDatabase>;

// The page size and session count a database file's header holds (at 12,
// two bytes, and at 18, four bytes, little-endian).
struct TStoredGeometry {
  // The stored page size has only two bytes, so it cannot exceed 65535, the value the largest case
  // below expects.
  uint32_t PageSize = 0;
  uint32_t MaxSessionCount = 0;
};

TStoredGeometry ReadStoredGeometry(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // 22 bytes reach just to the end of the session count, which starts at 18 and takes four. A
  // shorter file fails the read and is reported by the check on good().
  std::vector<unsigned char> header(22);
  file.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
  EXPECT_TRUE(file.good()) << path;
  TStoredGeometry geometry;
  // The shift binds tighter than the |, so no parentheses are needed. The bytes 00 20 give 0x20 <<
  // 8 = 8192.
  geometry.PageSize = header[12] | header[13] << 8;
  // The top byte is cast to unsigned before its shift, since shifting an int by 24 could run into
  // the sign bit.
  geometry.MaxSessionCount = header[18] | header[19] << 8 | header[20] << 16 | static_cast<uint32_t>(header[21]) << 24;
  return geometry;
}

class DatabaseStatementsTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    StartComponentsUnit();
  }
  // The reverse of SetUp: the component unit stops before the folder is taken down.
  void TearDown() override {
    StopComponentsUnit();
    TDiskTestFolder::TearDown();
  }

  // The settings are appended directly after the closing quote, so a non-empty text has to begin
  // with a space, as in " PAGESIZE 8192".
  std::u16string FileSql(const char* verb, const std::string& name, const char* settings = "") {
    return Utf8ToWide(std::string(verb) + " DATABASE FILE '" + PathOf(name) + "'" + settings);
  }
  void Create(const std::string& name, const char* settings) {
    // The statement is a temporary: it is parsed, executed and dropped in one expression.
    TCreateDatabaseStatement(FileSql("CREATE", name, settings)).Exec();
  }
};

TEST_F(DatabaseStatementsTest, ANewFileHoldsTheSettingsWrittenClampedByTheOptions) {
  struct TCase {
    const char* Settings;
    TStoredGeometry Expected;
  };
  // The empty case shows the defaults, 4096 and 405. A page size of 64 is raised to 128, and one
  // too large for any integer type ends at 65535. A session count of 0 is not stored but gives the
  // default 405.
  const std::vector<TCase> cases = {
      {" PAGESIZE 8192 MAXSESSIONSCOUNT 10", {8192, 10}},
      {"", {4096, 405}},
      {" PAGESIZE 64", {128, 405}},
      {" MAXSESSIONSCOUNT 0", {4096, 405}},
      // Any order, the last one winning.
      {" MAXSESSIONSCOUNT 7 PAGESIZE 1024 MAXSESSIONSCOUNT 3", {1024, 3}},
      {" PAGESIZE 99999999999999999999999", {65535, 405}},
  };
  int32_t n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Settings);
    // Each case needs its own file, made1.db, made2.db and so on, because an existing file is
    // refused.
    const std::string name = "made" + std::to_string(++n) + ".db";
    Create(name, c.Settings);
    ASSERT_TRUE(std::filesystem::exists(PathOf(name)));
    const TStoredGeometry stored = ReadStoredGeometry(PathOf(name));
    EXPECT_EQ(stored.PageSize, c.Expected.PageSize);
    EXPECT_EQ(stored.MaxSessionCount, c.Expected.MaxSessionCount);
  }
  // The file opens as a database.
  TQLVDatabase database;
  // made1.db comes from the first case, so this opens a file with a page size other than the
  // default.
  database.SetDatabaseName("made1");
  database.SetDatabaseFileNameAnsi(PathOf("made1.db"));
  database.LockParams().SetLockParams(test::kDiskLockParams);
  database.Open();
  EXPECT_TRUE(database.Connected());
  database.Close();
}

TEST_F(DatabaseStatementsTest, DropDeletesTheFileAndAnExistingFileIsNotMadeAgain) {
  Create("x.db", " PAGESIZE 8192");
  // The second statement asks for a different page size, so the header read below shows whether
  // the refused statement touched the file: it must still say 8192.
  EXPECT_EQ(test::ExpectCode(50591, [&] { Create("x.db", " PAGESIZE 1024"); }),
            "Cannot create database. File '" + PathOf("x.db") + "' already exists - Native error: 50591");
  EXPECT_EQ(ReadStoredGeometry(PathOf("x.db")).PageSize, 8192u);
  TDropDatabaseStatement(FileSql("DROP", "x.db")).Exec();
  EXPECT_FALSE(std::filesystem::exists(PathOf("x.db")));
}

// A user component holds the database open. Dropping it meanwhile gives 11945 and must leave it
// usable, and once the user has closed it the same statement succeeds.
TEST_F(DatabaseStatementsTest, AnInMemoryDatabaseInUseIsNotReleased) {
  TCreateDatabaseStatement(u"CREATE DATABASE MEMORY m1").Exec();
  auto user = std::make_unique<TQLVDatabase>();
  user->SetDatabaseName("m1");
  user->SetInMemory(true);
  user->Open();
  EXPECT_EQ(CodeOf([] { TDropDatabaseStatement(u"DROP DATABASE MEMORY m1").Exec(); }), 11945);
  user->Close();
  TDropDatabaseStatement(u"DROP DATABASE MEMORY m1").Exec();
  // Released: the name may be created again.
  TCreateDatabaseStatement(u"CREATE DATABASE MEMORY m1").Exec();
  // Drops the second m1 too, so that it does not stay behind after the test.
  TDropDatabaseStatement(u"DROP DATABASE MEMORY m1").Exec();
}

TEST_F(DatabaseStatementsTest, ParsedSettingsAndTheirCopy) {
  // Nothing is executed here, so no file is made. The settings come in the opposite order to the
  // first case above, and the brackets allow a space in the name.
  TCreateDatabaseStatement file(u"CREATE DATABASE FILE [my file.db] MAXSESSIONSCOUNT 12 PAGESIZE 2048");
  EXPECT_FALSE(file.Command->InMemory());
  EXPECT_EQ(file.Command->DatabaseFileName(), "my file.db");
  // ManagedDatabaseName holds the file name for a file database and the given name for a memory
  // one, while DatabaseFileName stays empty for memory.
  EXPECT_EQ(file.Command->ManagedDatabaseName(), "my file.db");
  EXPECT_EQ(file.Command->PageSize(), 2048);
  EXPECT_EQ(file.Command->MaxSessionsCount(), 12);
  std::unique_ptr<TQLVSQLCommand> copy = file.Command->CreateCopy();
  copy->Assign(file.Command.get());
  // The cast is valid because the copy comes from a TQLVCreateDatabase, though CreateCopy returns
  // the base type.
  const auto& copied = static_cast<const TQLVCreateDatabase&>(*copy);
  EXPECT_EQ(copied.DatabaseFileName(), "my file.db");
  EXPECT_EQ(copied.PageSize(), 2048);
  EXPECT_EQ(copied.MaxSessionsCount(), 12);

  TDropDatabaseStatement memory(u"DROP DATABASE MEMORY m1");
  EXPECT_TRUE(memory.Command->InMemory());
  EXPECT_EQ(memory.Command->ManagedDatabaseName(), "m1");
  EXPECT_EQ(memory.Command->DatabaseFileName(), "");
}

}  // namespace
}  // namespace qlv
