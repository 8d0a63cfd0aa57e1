// The disk database object: opening on the first connect and closing on the
// last disconnect, session numbering and slots (also across processes),
// creating files, the probes, the executable-with-database file and the
// table-list operations with their lock errors.
#include "engine/tables/QLVDiskDatabaseData.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVStoredFunctionCatalog.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/schema/QLVViewDef.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVSystemDirectory.h"
#include "engine/storage/QLVTableListFile.h"
#include "engine/tables/QLVDiskTableData.h"
#include "platform/os/QLVText.h"
#include "tests/support/CatalogStandIn.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/InertSession.h"
#include "tests/support/TestTableData.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

// Goes into the options of each TDiskSession, so a file made here has five session slots, numbered
// 0 to 4. Some tests spell the number out, such as "MaxSessionCount = 5" in an error text and
// slots 2 to 4 in the two-process test. Those places must change together with it.
constexpr uint32_t kMaxSessions = 5;

// A session as the database component hands it over: names, open mode,
// options, lock and crypto parameters, not yet connected.
class TDiskSession : public test::TInertSession {
 public:
  // The ID starts at -1, which the tests read as "not connected". The base gets a pointer to the
  // session's own crypto member, so a later UsePassword takes effect without setting anything
  // again.
  explicit TDiskSession(const std::string& path, bool exclusive = false) : TInertSession(-1) {
    FCryptoParams = &FCrypto;
    SetDatabaseFileName(path);
    SetExclusive(exclusive);
    SetLockParams(test::kDiskLockParams);
    TQLVOptions options;
    options.MaxSessionCount = kMaxSessions;
    options.PageSize = 4096;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = 7;
    SetOptions(options);
  }
  // FCrypto is destroyed before the base destructor runs, so the base must not be left with a
  // pointer into it.
  ~TDiskSession() override { FCryptoParams = nullptr; }

  // Changes only the session's side, so it counts from the next create, connect or probe. A second
  // call replaces the first, which is how tests go from a wrong password to the right one.
  void UsePassword(const std::string& password, uint8_t algorithm = craRijndael_256) {
    FCrypto.Password = password;
    FCrypto.CryptoAlgorithm = algorithm;
    FCrypto.CryptoMode = acmCTS;
  }
  TQLVCryptoInfo& Crypto() { return FCrypto; }

 private:
  TQLVCryptoInfo FCrypto;
};

// A table object that tells when it is freed.
class TWatchedTable : public test::TTestTableData {
 public:
  // The flag belongs to the test and must outlive the table object, because the destructor writes
  // through the pointer.
  TWatchedTable(TQLVDatabaseData* database, bool* freed) : TTestTableData(database), FFreed(freed) {}
  ~TWatchedTable() override { *FFreed = true; }

 private:
  bool* FFreed;
};

// Kills a forked child unless it was waited for, and closes the parent's
// pipe ends: a parent that fails early must not leave it blocked.
struct TChildGuard {
  // A value of -1 means there is no child left to kill. Tests set it after their own waitpid,
  // since the system may then give the number to another process.
  pid_t Pid = -1;
  std::vector<int> Fds;
  // Kill comes before wait, since a child blocked on its pipe would otherwise keep the wait from
  // ending. A child that has already exited but was not waited for still owns its pid, so the
  // signal cannot hit another process.
  ~TChildGuard() {
    if (Pid > 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
    for (int fd : Fds) ::close(fd);
  }
};

// Gives each test a path in its own folder and two helpers: one makes a file and lets go of it,
// the other finds out whether somebody still holds it.
class QLVDiskDatabaseDataTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    // Only a name at this point; no file exists until a test creates one.
    FPath = PathOf("data.qdb");
  }

  // A new file through the object itself, as the database component makes
  // one.
  void CreateFile(const std::string& path, const std::string& password = {}) {
    // Session and database object both end with this method, so a test that connects afterwards
    // opens the file from its stored state and not from anything kept in memory.
    TDiskSession session(path);
    if (!password.empty()) session.UsePassword(password);
    TQLVDiskDatabaseData database;
    database.CreateDatabase(session);
    EXPECT_FALSE(database.IsOpen());
  }

  // Whether another page manager can open the file exclusively: only when
  // nobody has it open.
  bool OpensExclusively(const std::string& path, const std::string& password = {}) {
    // A separate page manager asks for the file, so the answer does not depend on what the tested
    // object believes about itself. An engine error counts as "no", which means an encrypted file
    // needs its password here; without it a refusal would say nothing about who holds the file.
    TQLVDiskPageManager manager(test::kDiskLockParams);
    if (!password.empty()) {
      manager.CryptoInfo().Password = password;
      manager.CryptoInfo().CryptoAlgorithm = craRijndael_256;
    }
    bool readOnly = false;
    try {
      manager.OpenDatabase(path, u"", readOnly, true, false);
    } catch (const EQLVException&) { return false; }
    // The probe must let go again, or it would itself block the next open in the test.
    manager.CloseDatabase();
    return true;
  }

  std::string FPath;
};

// ---- Creating and opening ---------------------------------------------------

TEST_F(QLVDiskDatabaseDataTest, CreatedFileHasTheSystemFilesAndOpensOnFirstConnect) {
  CreateFile(FPath);
  // The outside reader of the file format agrees it is a database.
  EXPECT_EQ(test::RunDbFileTool("recount", FPath), "ok");
  {
    // The inner block ends this reader before the session below connects to the same file.
    auto db = test::OpenDiskDatabaseFile(FPath);
    // A first page number of 0 or more is taken as proof that the directory has an entry for the
    // file.
    EXPECT_GE(db->Directory->GetFileFirstPageNo(dbftActiveSessionsList), 0);
    EXPECT_GE(db->Directory->GetFileFirstPageNo(dbftTablesList), 0);
    // The last of the reserved system pages holds the (empty) stored-function
    // catalog, so no table state can land on it.
    EXPECT_EQ(db->Directory->GetFileFirstPageNo(dbftStoredFunctionManager), 6);
    EXPECT_EQ(db->Manager->DBHeader().MaxSessionCount, kMaxSessions);
    EXPECT_EQ(db->Manager->DBHeader().PageSize, 4096);
  }

  TQLVDiskDatabaseData database;
  TDiskSession session(FPath);
  // The altered copy has to be handed back with SetOptions. It asks for 99 sessions and 1024-byte
  // pages, and connecting must replace both with the file's 5 and 4096.
  TQLVOptions asked = session.Options();
  asked.MaxSessionCount = 99;  // the file's settings win over the session's
  asked.PageSize = 1024;
  session.SetOptions(asked);
  EXPECT_FALSE(database.IsOpen());
  database.ConnectSession(session);
  EXPECT_TRUE(database.IsOpen());
  // A shared file numbers its sessions by slot, starting at 0, while an exclusive one starts at 1.
  EXPECT_EQ(session.SessionID(), 0);
  EXPECT_EQ(session.Options().MaxSessionCount, kMaxSessions);
  EXPECT_EQ(session.Options().PageSize, 4096u);
  EXPECT_EQ(session.Options().ExtentPageCount, 8);
  EXPECT_EQ(session.Options().RandomSearchRetryCount, 7u);
  EXPECT_EQ(database.Options().MaxSessionCount, kMaxSessions);
  TQLVWideStringList tables;
  database.GetTablesList(&session, tables);
  EXPECT_EQ(tables.Count(), 0);
  database.DisconnectSession(session);
  EXPECT_FALSE(database.IsOpen());
}

TEST_F(QLVDiskDatabaseDataTest, CreateRefusesAFileItHasOpenAndAnImpossiblePageSize) {
  CreateFile(FPath);
  TQLVDiskDatabaseData database;
  TDiskSession session(FPath);
  database.ConnectSession(session);
  // The bytes are read after the connect, so whatever connecting writes is already in them and a
  // difference later can only come from the refused create.
  const std::string before = test::ReadFileBytes(FPath);
  EXPECT_EQ(CodeOf([&] { database.CreateDatabase(session); }), 10498);
  EXPECT_EQ(test::ReadFileBytes(FPath), before);
  database.DisconnectSession(session);

  TDiskSession big(PathOf("big.qdb"));
  TQLVOptions options = big.Options();
  options.PageSize = 65536 + 4096;  // would wrap to 4096 in 16 bits
  big.SetOptions(options);
  // The object is closed by now, so the refusal concerns the size alone. 65536 + 4096 is 69632,
  // and cut to 16 bits it would pass as an ordinary 4096, so the full value has to be checked.
  EXPECT_EQ(CodeOf([&] { database.CreateDatabase(big); }), 50110);
  // The size must be refused before the file is made, so that no empty file stays behind.
  EXPECT_FALSE(std::filesystem::exists(PathOf("big.qdb")));
}

// ---- Sessions ---------------------------------------------------------------

TEST_F(QLVDiskDatabaseDataTest, SharedFileHandsOutSlotsAndRefusesTheSixthSession) {
  CreateFile(FPath);
  TQLVDiskDatabaseData database;
  std::vector<std::unique_ptr<TDiskSession>> sessions;
  for (uint32_t i = 0; i < kMaxSessions; ++i) {
    sessions.push_back(std::make_unique<TDiskSession>(FPath));
    database.ConnectSession(*sessions.back());
    // Slots are handed out in the order of connecting: 0, 1, 2, 3, 4.
    EXPECT_EQ(sessions.back()->SessionID(), static_cast<int32_t>(i));
  }
  TDiskSession sixth(FPath);
  EXPECT_EQ(ExpectCode(10842, [&] { database.ConnectSession(sixth); }),
            "Cannot connect session, maximum number of connections exceeded. MaxSessionCount = 5 - Native error: "
            "10842");
  // A refused session keeps its -1 and is not counted, and the five connected ones keep the file
  // open.
  EXPECT_EQ(sixth.SessionID(), -1);
  EXPECT_EQ(database.SessionsCount(), 5);
  EXPECT_TRUE(database.IsOpen());

  // A freed slot goes to the next session.
  database.DisconnectSession(*sessions[2]);
  // The other four slots are still taken, so slot 2 is the only one this session can get.
  database.ConnectSession(sixth);
  EXPECT_EQ(sixth.SessionID(), 2);
  database.DisconnectSession(sixth);
  for (auto& session : sessions) database.DisconnectSession(*session);
  EXPECT_FALSE(database.IsOpen());
  // Shows that the last disconnect gave back the locks as well as clearing the object's own state.
  EXPECT_TRUE(OpensExclusively(FPath));
}

TEST_F(QLVDiskDatabaseDataTest, ExclusiveFileNumbersSessionsFromOne) {
  CreateFile(FPath);
  TQLVDiskDatabaseData database;
  std::vector<std::unique_ptr<TDiskSession>> sessions;
  // More than the file's slots: an exclusive file needs none.
  for (int32_t id = 1; id <= 7; ++id) {
    sessions.push_back(std::make_unique<TDiskSession>(FPath, true));
    database.ConnectSession(*sessions.back());
    // Seven sessions on a file with five slots get the IDs 1 to 7, so the slot limit does not
    // apply here. The options still report the file's own limit of 5.
    EXPECT_EQ(sessions.back()->SessionID(), id);
    EXPECT_EQ(sessions.back()->Options().MaxSessionCount, kMaxSessions);
  }
  EXPECT_TRUE(database.DiskPageManager()->Exclusive());
  EXPECT_FALSE(OpensExclusively(FPath));
  database.DisconnectSession(*sessions[1]);
  // sessions[1] had ID 2, as the numbering starts at 1. The gap is filled before a new number such
  // as 8 is used.
  TDiskSession again(FPath, true);
  database.ConnectSession(again);
  EXPECT_EQ(again.SessionID(), 2);
  database.DisconnectSession(again);
  for (auto& session : sessions) database.DisconnectSession(*session);
  EXPECT_FALSE(database.IsOpen());
}

TEST_F(QLVDiskDatabaseDataTest, ConcurrentConnectsTakeDistinctIDs) {
  CreateFile(FPath);
  TQLVDiskDatabaseData database;
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<TDiskSession>> sessions;
  // All sessions exist before the first thread starts, so the vector does not change while threads
  // read it. Each thread then uses its own session, and only the database object is shared.
  for (int i = 0; i < kThreads; ++i) sessions.push_back(std::make_unique<TDiskSession>(FPath, true));
  // An exception leaving a thread's function would end the whole process, so failures are counted
  // in the threads and checked after the join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      try {
        database.ConnectSession(*sessions[static_cast<size_t>(i)]);
      } catch (...) { ++failures; }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(failures.load(), 0);
  std::vector<int32_t> ids;
  for (auto& session : sessions) ids.push_back(session->SessionID());
  // Which thread gets which ID depends on scheduling, so only the set is compared. The threads
  // also race for the first connect, the one that opens the file: two openings or a doubled ID
  // would show up here.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
  for (auto& session : sessions) database.DisconnectSession(*session);
  EXPECT_FALSE(database.IsOpen());
}

TEST_F(QLVDiskDatabaseDataTest, FailedFirstConnectLeavesNothingOpen) {
  struct Case {
    const char* name;
    bool createFile;
    std::string password;
    // 0 means that some error must come but its number is left open; any other value must match
    // exactly.
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"missing file", false, "", 0},
      {"wrong password", true, "wrong", 10712},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf(std::string(c.name) + ".qdb");
    // For the missing file, creation waits until after the failed connect further down.
    if (c.createFile) CreateFile(path, "right");
    TQLVDiskDatabaseData database;
    TDiskSession session(path);
    // An empty password in the table leaves the session without any crypto settings of its own.
    if (!c.password.empty()) session.UsePassword(c.password);
    const int32_t code = CodeOf([&] { database.ConnectSession(session); });
    EXPECT_NE(code, 0);
    if (c.code != 0) { EXPECT_EQ(code, c.code); }
    // A failed opening must undo everything it began: the page manager, the table list, the
    // session count and the session's ID all read as they did before the attempt.
    EXPECT_FALSE(database.IsOpen());
    EXPECT_EQ(database.PageManager(), nullptr);
    EXPECT_EQ(database.TableListFile(), nullptr);
    EXPECT_EQ(database.SessionsCount(), 0);
    EXPECT_EQ(session.SessionID(), -1);

    // The next connect opens the file afresh.
    if (!c.createFile) CreateFile(path, "right");
    // The same database object and session are used again on purpose, so anything left from the
    // failed attempt would get in the way of this connect.
    session.UsePassword("right");
    database.ConnectSession(session);
    EXPECT_TRUE(database.IsOpen());
    EXPECT_EQ(session.Crypto().CryptoAlgorithm, craRijndael_256);
    database.DisconnectSession(session);
    // Opened with the password, so a "no" can only mean that the file is still held.
    EXPECT_TRUE(OpensExclusively(path, "right"));
  }
}

// Damaged system pages or a cut file: an engine error, and nothing left
// open or locked.
TEST_F(QLVDiskDatabaseDataTest, DamagedFileIsRefusedAndLeftClosed) {
  struct Case {
    const char* name;
    int32_t pageNo;  // filled with 0xA5 past its first bytes; -1: cut the file
  };
  const std::vector<Case> cases = {{"cut file", -1}, {"system directory", 3}, {"session slots", 4}, {"table list", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf(std::string(c.name) + ".qdb");
    CreateFile(path);
    if (c.pageNo < 0) {
      // Keeps 5000 bytes, little more than one page of 4096, so the pages behind that are gone.
      test::WriteFileBytes(path, test::ReadFileBytes(path).substr(0, 5000));
    } else {
      int64_t at = 0;
      {
        // The page manager works out where the page lies, and the block closes it before the bytes
        // are changed underneath.
        auto db = test::OpenDiskDatabaseFile(path, false);
        at = db->Manager->GetPageFilePosition(c.pageNo);
      }
      // Bytes 4 to 4003 of the page are overwritten. The first four stay, and with 4096-byte pages
      // the damage ends 92 bytes before the next page.
      test::PatchFileBytes(path, at + 4, std::string(4000, '\xA5'));
    }
    TQLVDiskDatabaseData database;
    TDiskSession session(path);
    TQLVWideStringList names;
    // Damage may show at the connect or only when the table list is read, so both run under one
    // check. If the read fails, the session is already connected and must be disconnected before
    // the error goes on; otherwise the file would rightly still be open below.
    const int32_t code = CodeOf([&] {
      database.ConnectSession(session);
      try {
        database.GetTablesList(&session, names);
      } catch (...) {
        database.DisconnectSession(session);
        throw;
      }
      database.DisconnectSession(session);
    });
    EXPECT_NE(code, 0);
    EXPECT_FALSE(database.IsOpen());
    EXPECT_EQ(database.SessionsCount(), 0);
    // The cut file is left out because opening it could fail from the damage alone, which would
    // say nothing about locks.
    if (c.pageNo >= 0) { EXPECT_TRUE(OpensExclusively(path)); }
  }
}

TEST_F(QLVDiskDatabaseDataTest, LastDisconnectClosesTheFileAndFreesItsTables) {
  CreateFile(FPath);
  TQLVDiskDatabaseData database;
  TDiskSession first(FPath);
  TDiskSession second(FPath);
  database.ConnectSession(first);
  database.ConnectSession(second);
  bool freed = false;
  // The database takes over the object: the test never deletes it and expects it to be freed when
  // the file closes.
  database.AddTableData(new TWatchedTable(&database, &freed));

  database.DisconnectSession(first);
  EXPECT_TRUE(database.IsOpen());
  EXPECT_FALSE(freed);
  // A session that is not connected here changes nothing.
  TDiskSession stranger(FPath);
  // ID 1 is the one the second session holds, now the only session connected. If sessions were
  // matched by number, this disconnect would drop that one and close the file, so the object
  // itself has to be recognised.
  stranger.SetSessionID(1);
  database.DisconnectSession(stranger);
  EXPECT_TRUE(database.IsOpen());

  database.DisconnectSession(second);
  EXPECT_FALSE(database.IsOpen());
  EXPECT_TRUE(freed);
  // Tables go with the file, so a later connect starts with none in memory.
  EXPECT_EQ(database.TableDataCount(), 0);
  EXPECT_TRUE(OpensExclusively(FPath));

  // And the next connect reopens it.
  database.ConnectSession(first);
  EXPECT_TRUE(database.IsOpen());
  database.DisconnectSession(first);
}

TEST_F(QLVDiskDatabaseDataTest, TableObjectsAreSharedByNameAndGoWithTheFile) {
  CreateFile(FPath);
  TQLVDiskDatabaseData database;
  TDiskSession session(FPath);
  database.ConnectSession(session);
  test::TTestCursor first(&session);
  first.SetTableName(u"Items");
  test::TTestCursor second(&session);
  // Differs from the first name only in case and must lead to the same table object.
  second.SetTableName(u"ITEMS");
  test::TTestCursor other(&session);
  other.SetTableName(u"Other");
  TQLVTableData* items = database.FindOrCreateTableData(first);
  ASSERT_NE(items, nullptr);
  EXPECT_NE(dynamic_cast<TQLVDiskTableData*>(items), nullptr);
  // The shared object keeps the spelling it was first asked for, even after the second cursor uses
  // capitals.
  EXPECT_EQ(items->TableName(), u"Items");
  EXPECT_EQ(database.FindOrCreateTableData(second), items);
  EXPECT_NE(database.FindOrCreateTableData(other), items);
  // Three cursors, but two objects, since two of the names are equal without regard to case.
  EXPECT_EQ(database.TableDataCount(), 2);
  database.DisconnectSession(session);
  EXPECT_EQ(database.TableDataCount(), 0);
}

TEST_F(QLVDiskDatabaseDataTest, FreeIfNoSessionsConnectedFreesOnlyAnIdleObject) {
  CreateFile(FPath);
  // Made with new because FreeIfNoSessionsConnected frees the object itself. It must not be a
  // local variable here.
  auto* database = new TQLVDiskDatabaseData;
  // FindDatabaseData looks through this list, which is how the test can see whether the object
  // still exists.
  DatabaseDataList().Add(database);
  TDiskSession session(FPath);
  database->ConnectSession(session);
  database->FreeIfNoSessionsConnected();  // still in use: stays
  EXPECT_EQ(FindDatabaseData(false, false, FPath, u""), database);
  database->DisconnectSession(session);
  // From here on the pointer may not be used, so the check goes by file name.
  database->FreeIfNoSessionsConnected();
  EXPECT_EQ(FindDatabaseData(false, false, FPath, u""), nullptr);
}

// A child process holds sessions of its own on the file; the slots are
// shared between the processes.
TEST_F(QLVDiskDatabaseDataTest, SessionSlotsAreSharedWithAnotherProcess) {
  CreateFile(FPath);
  // One pipe carries the go-ahead to the child, the other brings the child's session IDs back.
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  // The fork comes before the parent makes its own database object, so the two processes share
  // nothing but the file.
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    // The exit status tells the parent what happened: 0 for a full run, 1 when a pipe transfer
    // failed, 2 for an exception. The child leaves through _exit, so it never returns into the
    // test runner it was copied from.
    int status = 1;
    ::close(toChild[1]);
    ::close(toParent[0]);
    try {
      TQLVDiskDatabaseData database;
      TDiskSession a(FPath);
      TDiskSession b(FPath);
      database.ConnectSession(a);
      database.ConnectSession(b);
      // One digit per ID is enough, as the slots end at 4.
      const char ids[2] = {static_cast<char>('0' + a.SessionID()), static_cast<char>('0' + b.SessionID())};
      // Sending the IDs also tells the parent that both sessions are connected, so it cannot take
      // a slot too early.
      if (::write(toParent[1], ids, 2) == 2) {
        char go = 0;
        // Holds both slots until the parent writes a byte. If the parent goes away, the read
        // returns 0, the status stays 1 and the sessions are still disconnected.
        if (::read(toChild[0], &go, 1) == 1) status = 0;
      }
      database.DisconnectSession(a);
      database.DisconnectSession(b);
    } catch (...) { status = 2; }
    ::_exit(status);
  }
  // From here on a failed ASSERT, which returns at once, still ends the child. The parent then
  // closes the ends it does not use, so its read sees the end of the pipe if the child dies early
  // instead of waiting forever.
  TChildGuard child{pid, {toChild[1], toParent[0]}};
  ::close(toChild[0]);
  ::close(toParent[1]);
  char ids[2] = {};
  ASSERT_EQ(::read(toParent[0], ids, 2), 2);
  EXPECT_EQ(std::string(ids, 2), "01");

  TQLVDiskDatabaseData database;
  std::vector<std::unique_ptr<TDiskSession>> sessions;
  // The child holds slots 0 and 1, so an object that knew only its own sessions would start at 0
  // and fail here.
  for (int32_t id = 2; id < 5; ++id) {
    sessions.push_back(std::make_unique<TDiskSession>(FPath));
    database.ConnectSession(*sessions.back());
    EXPECT_EQ(sessions.back()->SessionID(), id);
  }
  TDiskSession refused(FPath);
  // Three sessions here and two in the child fill the five slots, although this object counts only
  // three of its own.
  EXPECT_EQ(CodeOf([&] { database.ConnectSession(refused); }), 10842);

  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  int status = -1;
  // Waiting for the exit makes sure the child has let go of its slots before the next connect.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child has been waited for, so the guard must not signal this pid any more.
  child.Pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  database.ConnectSession(refused);
  // Slots 0 and 1 are both free again, and the lower one is taken.
  EXPECT_EQ(refused.SessionID(), 0);
  database.DisconnectSession(refused);
  for (auto& session : sessions) database.DisconnectSession(*session);
}

// ---- Stored-function catalog -------------------------------------------------

// A catalog kept in the file as the SQL layer's is: an internal file of its
// own, whose handle reaches the page manager until the catalog goes.
class TFileCatalog : public test::TCatalogStandIn {
 public:
  // The page number goes out when creating and comes in when opening. The caller has to keep the
  // number it gets, because it is the only way back to the catalog.
  TFileCatalog(TQLVDiskPageManager* manager, bool create, int32_t& startPageNo)
      : FHandle(std::make_unique<TQLVInternalDBFile>(manager, static_cast<uint16_t>(TQLVPageTypeID::ptStoredFunctions),
                                                     -1, false, false, nullptr)) {
    if (create) {
      FHandle->CreateFile(0, -1, TQLVDBStateType::dbstNone, 0);
      startPageNo = FHandle->StartPageNo();
    } else {
      FHandle->OpenFile(startPageNo);
    }
    // Creating is logged as {true, page} and opening as {false, page}.
    Calls().push_back({create, startPageNo});
  }
  // Freeing is logged with 1000 added to the page, so that it cannot be taken for an opening of
  // the same page: 6 becomes 1006.
  ~TFileCatalog() override {
    // Reads the page store: freed after it, this would be caught.
    Calls().push_back({false, FHandle->StartPageNo() + 1000});
  }

  // Static because the catalogs are gone by the time the test looks at the log. It lasts across
  // tests too, so it has to be cleared before each use.
  static std::vector<std::pair<bool, int32_t>>& Calls() {
    static std::vector<std::pair<bool, int32_t>> calls;
    return calls;
  }

  // Loading and saving do nothing, since only the time of making and freeing is under test.
  void Load(TStream&, bool) override {}
  void Save(TStream&) override {}

 private:
  std::unique_ptr<TQLVInternalDBFile> FHandle;
};

std::unique_ptr<TQLVStoredFunctionCatalog> MakeFileCatalog(TQLVDiskPageManager* manager, bool create,
                                                           int32_t& startPageNo) {
  return std::make_unique<TFileCatalog>(manager, create, startPageNo);
}

TEST_F(QLVDiskDatabaseDataTest, CatalogIsMadeWithTheFileAndLivesWhileItIsOpen) {
  TFileCatalog::Calls().clear();
  // The factory is one setting for the whole process. The Reset object below takes it back however
  // the test ends, or later tests would get this catalog as well.
  SetDiskStoredFunctionCatalogFactory(&MakeFileCatalog);
  struct Reset {
    ~Reset() { SetDiskStoredFunctionCatalogFactory(nullptr); }
  } reset;
  CreateFile(FPath);
  using Calls = std::vector<std::pair<bool, int32_t>>;
  // By the time creation is over, the catalog has been made on page 6 and freed again. Page 6 is
  // also where the file made without a factory has its entry.
  EXPECT_EQ(TFileCatalog::Calls(), (Calls{{true, 6}, {false, 1006}}));
  {
    auto db = test::OpenDiskDatabaseFile(FPath);
    EXPECT_EQ(db->Directory->GetFileFirstPageNo(dbftStoredFunctionManager), 6);
  }

  TFileCatalog::Calls().clear();
  TQLVDiskDatabaseData database;
  TDiskSession session(FPath);
  database.ConnectSession(session);
  EXPECT_NE(database.StoredFunctionsManager(), nullptr);
  // A connect opens the catalog on the page recorded in the file and does not make a new one.
  EXPECT_EQ(TFileCatalog::Calls(), (Calls{{false, 6}}));
  database.DisconnectSession(session);
  EXPECT_EQ(database.StoredFunctionsManager(), nullptr);
  // The freeing entry reads the internal file's handle, so the catalog has to go before the page
  // manager does.
  EXPECT_EQ(TFileCatalog::Calls(), (Calls{{false, 6}, {false, 1006}}));
}

// ---- Probes -----------------------------------------------------------------

TEST_F(QLVDiskDatabaseDataTest, ProbesOfAFileThatCannotBeOpened) {
  TQLVDiskDatabaseData database;
  TDiskSession session(PathOf("missing.qdb"));
  EXPECT_FALSE(database.IsDatabaseEncrypted(session));
  EXPECT_FALSE(database.IsDatabaseEncryptedByPassword(session));
  // A file that cannot be read gives no ground to reject the password, so the answer is true. The
  // yes-or-no probes give an answer here, while those that return a number raise an error.
  EXPECT_TRUE(database.IsCryptoParamsValid(session));
  EXPECT_FALSE(database.IsQuendalDatabaseFile(session));
  EXPECT_NE(CodeOf([&] { database.GetFormatVersion(session); }), 0);
  EXPECT_NE(CodeOf([&] { database.GetTotalPageCount(session); }), 0);
  EXPECT_FALSE(database.IsOpen());
  // The table list of a closed object cannot be locked.
  TQLVWideStringList names;
  // The same code GetTablesList gives when another process holds the list, so a caller cannot tell
  // the two apart by number.
  EXPECT_EQ(CodeOf([&] { database.GetTablesList(&session, names); }), 11798);

  // A file that is not a database.
  test::WriteFileBytes(PathOf("text.txt"), std::string(10000, 'a'));
  TDiskSession text(PathOf("text.txt"));
  EXPECT_FALSE(database.IsQuendalDatabaseFile(text));
  EXPECT_FALSE(database.IsDatabaseEncrypted(text));
  EXPECT_FALSE(database.IsOpen());
}

TEST_F(QLVDiskDatabaseDataTest, ProbesOfAClosedAndOfAnOpenFileAgree) {
  CreateFile(FPath, "right");
  TQLVDiskDatabaseData database;
  TDiskSession session(FPath);
  session.UsePassword("right");
  // Closed comes first, because the connect in the second round stays in force until the
  // disconnect after the loop.
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open) database.ConnectSession(session);
    EXPECT_DOUBLE_EQ(database.GetFormatVersion(session), 11.2);
    EXPECT_TRUE(database.IsDatabaseEncrypted(session));
    EXPECT_TRUE(database.IsQuendalDatabaseFile(session));
    EXPECT_TRUE(database.IsCryptoParamsValid(session));
    const int32_t total = database.GetTotalPageCount(session);
    EXPECT_GE(total, 4);
    EXPECT_LE(database.GetFreePageCount(session), total);
    // In the closed round each probe has to open the file for itself and close it again; in the
    // open round it must leave the connection alone.
    EXPECT_EQ(database.IsOpen(), open);
  }
  database.DisconnectSession(session);
  // Also shows that the probes made while the object was closed left no handle behind.
  EXPECT_TRUE(OpensExclusively(FPath, "right"));
}

TEST_F(QLVDiskDatabaseDataTest, CryptoCheckTakesTheFilesCipherAndTheSessionsSecret) {
  CreateFile(FPath, "right");
  TQLVDiskDatabaseData database;
  TDiskSession session(FPath);
  // The session names another cipher; the file's counts.
  session.UsePassword("right", craBlowfish);
  EXPECT_TRUE(database.IsCryptoParamsValid(session));
  // The check writes the file's cipher into the session's settings and leaves the password as it
  // was, so Blowfish turns into Rijndael here.
  EXPECT_EQ(session.Crypto().CryptoAlgorithm, craRijndael_256);
  EXPECT_EQ(session.Crypto().Password, "right");
  // The cipher is right this time, so only the password can cause the refusal.
  session.UsePassword("wrong", craRijndael_256);
  EXPECT_FALSE(database.IsCryptoParamsValid(session));

  CreateFile(PathOf("plain.qdb"));
  TDiskSession plain(PathOf("plain.qdb"));
  // An unencrypted file has nothing to test a password against, so any password passes.
  plain.UsePassword("anything");
  EXPECT_TRUE(database.IsCryptoParamsValid(plain));
  EXPECT_FALSE(database.IsDatabaseEncrypted(plain));
  EXPECT_FALSE(database.IsOpen());
}

// ---- Executable with database ----------------------------------------------

TEST_F(QLVDiskDatabaseDataTest, ExeDatabaseIsTheProgramThenTheDatabaseAndOpens) {
  CreateFile(FPath, "right");
  // 70001 is no multiple of the page size (17 pages of 4096 are 69632), so the database begins at
  // an uneven place in the combined file.
  std::string program(70001, '\0');
  // The bytes run 7, 138, 18 and so on, and repeat only after 251. A block copied twice or to the
  // wrong place would therefore show in the comparison.
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>((i * 131 + 7) % 251);
  const std::string exe = PathOf("program.bin");
  test::WriteFileBytes(exe, program);
  const std::string database = test::ReadFileBytes(FPath);
  const std::string output = PathOf("program-with-data.bin");
  // The output exists beforehand, so the comparison also proves that nothing of the old contents
  // survives.
  test::WriteFileBytes(output, "old contents that must go");

  TQLVDiskDatabaseData object;
  TDiskSession session(FPath);
  session.UsePassword("right");
  object.MakeExeDatabase(session, Utf8ToWide(exe), Utf8ToWide(output));
  // The result is the two files end to end, with nothing between or after them.
  EXPECT_EQ(test::ReadFileBytes(output), program + database);

  // Also while the database is open in this process.
  object.ConnectSession(session);
  const std::string second = PathOf("second.bin");
  object.MakeExeDatabase(session, Utf8ToWide(exe), Utf8ToWide(second));
  EXPECT_EQ(test::ReadFileBytes(second), program + database);
  object.DisconnectSession(session);

  TQLVDiskDatabaseData embedded;
  TDiskSession inExe(output);
  inExe.UsePassword("right");
  // The database has to be found behind 70001 bytes of program, with no offset given by the
  // caller.
  EXPECT_TRUE(embedded.IsQuendalDatabaseFile(inExe));
  embedded.ConnectSession(inExe);
  TQLVWideStringList tables;
  embedded.GetTablesList(&inExe, tables);
  EXPECT_EQ(tables.Count(), 0);
  // The open file is not cut.
  EXPECT_EQ(CodeOf([&] { embedded.RemoveDatabaseFromExe(inExe); }), 11832);
  // The removal refused above works once this disconnect has closed the file.
  embedded.DisconnectSession(inExe);

  // Taking the database out again leaves the program as it was.
  embedded.RemoveDatabaseFromExe(inExe);
  EXPECT_EQ(test::ReadFileBytes(output), program);
  EXPECT_FALSE(embedded.IsQuendalDatabaseFile(inExe));
}

TEST_F(QLVDiskDatabaseDataTest, UnicodeFileNameAloneNamesTheFile) {
  const std::string path = PathOf("d\xC3\xA4t\xC3\xA4 \xE2\x82\xAC.qdb");  // "dätä €.qdb"
  // The plain name stays empty, so each step below has to work from the wide name alone.
  TDiskSession session("");
  session.SetDatabaseFileNameUnicode(Utf8ToWide(path));
  TQLVDiskDatabaseData database;
  database.CreateDatabase(session);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(database.IsQuendalDatabaseFile(session));
  database.ConnectSession(session);
  // The wide name comes back as UTF-8, byte for byte the path it was made from.
  EXPECT_EQ(database.FileNameText(), path);
  database.DisconnectSession(session);

  const std::string exe = PathOf("program.bin");
  test::WriteFileBytes(exe, "program bytes");
  const std::string output = PathOf("out.bin");
  database.MakeExeDatabase(session, Utf8ToWide(exe), Utf8ToWide(output));
  EXPECT_EQ(test::ReadFileBytes(output), "program bytes" + test::ReadFileBytes(path));
}

TEST_F(QLVDiskDatabaseDataTest, ExeDatabaseNeverOverwritesItsInputs) {
  CreateFile(FPath);
  const std::string exe = PathOf("program.bin");
  test::WriteFileBytes(exe, std::string(5000, 'p'));
  const std::string database = test::ReadFileBytes(FPath);
  TQLVDiskDatabaseData object;
  TDiskSession session(FPath);
  // The output is once the program and once the database. Both inputs are compared each time,
  // because opening the output for writing before the check would already have emptied one of
  // them.
  for (const std::string& target : {exe, FPath}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(CodeOf([&] { object.MakeExeDatabase(session, Utf8ToWide(exe), Utf8ToWide(target)); }), 50304);
    EXPECT_EQ(test::ReadFileBytes(exe), std::string(5000, 'p'));
    EXPECT_EQ(test::ReadFileBytes(FPath), database);
  }
  // A missing program leaves an empty output, not a half-made one.
  const std::string output = PathOf("out.bin");
  EXPECT_NE(CodeOf([&] { object.MakeExeDatabase(session, u"/nonexistent/program", Utf8ToWide(output)); }), 0);
  EXPECT_EQ(test::ReadFileBytes(output), "");
}

// ---- Table list -------------------------------------------------------------

class QLVDiskDatabaseTableListTest : public QLVDiskDatabaseDataTest {
 protected:
  void SetUp() override {
    QLVDiskDatabaseDataTest::SetUp();
    CreateFile(FPath);
    FSession = std::make_unique<TDiskSession>(FPath);
    // The database stays connected for the whole test, so the list operations work on an open
    // file.
    FDatabase.ConnectSession(*FSession);
  }
  void TearDown() override {
    // Disconnects while the base fixture's folder is still in place.
    FDatabase.DisconnectSession(*FSession);
    QLVDiskDatabaseDataTest::TearDown();
  }

  // A table entered in the list as the disk table does: under the lock.
  TQLVTableListItem AddTable(const std::u16string& name, const TQLVTableState& state, const std::u16string& comment) {
    // The list is shared between processes, so it is loaded only once the lock is held and saved
    // before release. A list loaded earlier could be out of date, and saving it would undo another
    // process's change.
    TQLVTableListLock lock(FDatabase, true, 1);
    TQLVTableListFile& list = *FDatabase.TableListFile();
    list.Load();
    TQLVTableListItem item;
    // The new ID comes from the list just loaded, so it takes account of the tables already in the
    // file.
    item.TableID = list.GetNewTableID();
    list.CreateTable(item, state, name, comment);
    list.Save();
    // The state is saved in a step of its own after the list, for the entry that has just been
    // added, and still under the lock.
    FDatabase.SaveTableState(item, state);
    lock.Release(2);
    return item;
  }

  // The query and its one child are the same for every view; tests vary only the name.
  static std::unique_ptr<TQLVViewDef> View(const std::u16string& name) {
    TQLVWideStringList children;
    children.Add(u"Items");
    return std::make_unique<TQLVViewDef>(name, u"SELECT * FROM Items", children, nullptr, false, u"");
  }

  // Runs `body` while another process holds the table-list lock.
  template <class F>
  void WhileAnotherProcessHoldsTheList(F&& body) {
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    // The child inherits the fixture's connected database. It never touches it and leaves through
    // _exit, so no destructor runs on that copy.
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      int status = 1;
      ::close(toChild[1]);
      ::close(toParent[0]);
      try {
        auto db = test::OpenDiskDatabaseFile(FPath);
        // The byte is sent only once the lock is held. If the lock is not obtained, the child
        // exits with status 1 and the parent's read ends with nothing, so the body never runs
        // without the lock in place.
        if (db->Manager->LockTableList(true)) {
          char c = 0;
          if (::write(toParent[1], "L", 1) == 1 && ::read(toChild[0], &c, 1) == 1) status = 0;
          db->Manager->UnlockTableList();
        }
      } catch (...) { status = 2; }
      ::_exit(status);
    }
    TChildGuard child{pid, {toChild[1], toParent[0]}};
    ::close(toChild[0]);
    ::close(toParent[1]);
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    // Each look at the clock sees a second pass, so a wait for the held lock
    // ends after a few tries instead of after its budget.
    auto clock = std::make_shared<std::atomic<uint32_t>>(0);
    FDatabase.DiskPageManager()->SetTickSource([clock] { return clock->fetch_add(1000) + 1000; });
    body();
    // Sent only after the body, so the lock is held for all of it. Waiting for the exit then means
    // that the list is free again when the caller goes on.
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    child.Pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  TQLVDiskDatabaseData FDatabase;
  std::unique_ptr<TDiskSession> FSession;
};

TEST_F(QLVDiskDatabaseTableListTest, ListOperationsReadTheFilesList) {
  TQLVTableState state;
  state.TableState = 0x1234;
  state.LastTableOperation = 3;
  AddTable(u"Items", state, u"the items");
  AddTable(u"Other", {}, u"");

  TQLVWideStringList names;
  FDatabase.GetTablesList(FSession.get(), names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.GetStrings(0), u"Items");
  // Names are compared without regard to case, here and in the state lookup below.
  EXPECT_TRUE(FDatabase.TableExists(FSession.get(), u"ITEMS"));
  EXPECT_FALSE(FDatabase.TableExists(FSession.get(), u"Nothing"));
  EXPECT_EQ(FDatabase.GetTableState(u"items").TableState, 0x1234u);
  EXPECT_EQ(FDatabase.GetTableState(u"items").LastTableOperation, 3);
  // An unknown name gives an empty state and no error, so a caller cannot tell from this call
  // whether the table exists.
  const TQLVTableState none = FDatabase.GetTableState(u"Nothing");
  EXPECT_EQ(none.TableState, 0u);
  EXPECT_EQ(none.LastModificationDate, 0);
  EXPECT_EQ(FDatabase.GetTableComment(u"Items"), u"the items");
  FDatabase.SetTableComment(u"Other", u"now commented");
  EXPECT_EQ(FDatabase.GetTableComment(u"Other"), u"now commented");
  // Setting a comment on an unknown table is an error, unlike reading its state.
  EXPECT_EQ(CodeOf([&] { FDatabase.SetTableComment(u"Nothing", u"x"); }), 11964);

  const TQLVTableInfoArray info = FDatabase.GetTablesInfo(true);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[1].TableName, u"Other");
  EXPECT_EQ(info[1].Comment, u"now commented");

  // A second object on the same file (as another process would be) sees
  // the list as saved.
  TQLVDiskDatabaseData other;
  TDiskSession otherSession(FPath);
  // This object has its own page manager and list, so what it reports must have come from the file
  // and not from FDatabase's memory.
  other.ConnectSession(otherSession);
  EXPECT_EQ(other.GetTableComment(u"Other"), u"now commented");
  EXPECT_EQ(other.GetTableState(u"Items").TableState, 0x1234u);
  other.DisconnectSession(otherSession);
}

TEST_F(QLVDiskDatabaseTableListTest, ViewsShareTheTablesNames) {
  AddTable(u"Items", {}, u"");
  FDatabase.CreateView(*FSession, u"Cheap", View(u"Cheap"));
  // A view may not take a table's name, even in other letter case, and the message repeats the
  // name as the caller wrote it.
  EXPECT_EQ(ExpectCode(12568, [&] { FDatabase.CreateView(*FSession, u"ITEMS", View(u"ITEMS")); }),
            "Table 'ITEMS' already exists - Native error: 12568");
  // Views are held to the same rule among themselves.
  EXPECT_EQ(CodeOf([&] { FDatabase.CreateView(*FSession, u"cheap", View(u"cheap")); }), 12568);
  auto found = FDatabase.FindView(*FSession, u"Cheap");
  ASSERT_NE(found, nullptr);
  // A missing view gives null and no error, so callers have to check for it.
  EXPECT_EQ(FDatabase.FindView(*FSession, u"Nothing"), nullptr);
  // TableExists answers for views too, as both share one set of names.
  EXPECT_TRUE(FDatabase.TableExists(FSession.get(), u"Cheap"));
  FDatabase.DropView(*FSession, u"Cheap", false);
  EXPECT_EQ(FDatabase.FindView(*FSession, u"Cheap"), nullptr);
  EXPECT_FALSE(FDatabase.TableExists(FSession.get(), u"Cheap"));
}

TEST_F(QLVDiskDatabaseTableListTest, ListHeldElsewhereGivesEachOperationItsCode) {
  AddTable(u"Items", {}, u"");
  struct Case {
    const char* name;
    // Every operation has its own code for the same cause, so the number alone tells which one
    // failed to get the list.
    int32_t code;
    std::function<void()> call;
  };
  TQLVWideStringList names;
  const std::vector<Case> cases = {
      {"GetTablesList", 11798, [&] { FDatabase.GetTablesList(FSession.get(), names); }},
      {"GetTablesInfo", 11927, [&] { FDatabase.GetTablesInfo(false); }},
      {"GetTableState", 11929, [&] { FDatabase.GetTableState(u"Items"); }},
      {"TableExists", 10614, [&] { FDatabase.TableExists(FSession.get(), u"Items"); }},
      {"GetTableComment", 11965, [&] { FDatabase.GetTableComment(u"Items"); }},
      {"SetTableComment", 11967, [&] { FDatabase.SetTableComment(u"Items", u"c"); }},
      {"CreateView", 12567, [&] { FDatabase.CreateView(*FSession, u"V", View(u"V")); }},
      {"DropView", 12581, [&] { FDatabase.DropView(*FSession, u"V", false); }},
      {"FindView", 12572, [&] { FDatabase.FindView(*FSession, u"V"); }},
  };
  // All cases run under a single hold of the lock. None of them gets it, so none can change what
  // the next one sees.
  WhileAnotherProcessHoldsTheList([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string text = ExpectCode(c.code, c.call);
      EXPECT_NE(text.find("Error locking Tables in database '" + FPath + "'"), std::string::npos) << text;
    }
  });
  // The lock was never taken, so nothing is left held.
  EXPECT_TRUE(FDatabase.TableExists(FSession.get(), u"Items"));
  // The refused CreateView must not have entered its view.
  EXPECT_EQ(FDatabase.FindView(*FSession, u"V"), nullptr);
}

TEST_F(QLVDiskDatabaseTableListTest, PutBackRestoresATableOrSaysWhyNot) {
  TQLVTableState state;
  state.TableState = 77;
  // The entry is kept from before the deletion, because PutBackTable needs it together with the
  // state, name and comment.
  TQLVTableListItem item = AddTable(u"Items", state, u"kept");
  {
    TQLVTableListLock lock(FDatabase, true, 1);
    FDatabase.TableListFile()->Load();
    // The entry is removed from the list directly, which leaves the table in need of being put
    // back.
    FDatabase.TableListFile()->DeleteTable(item.TableNameCRC, u"Items");
    FDatabase.TableListFile()->Save();
    lock.Release(2);
  }
  EXPECT_FALSE(FDatabase.TableExists(FSession.get(), u"Items"));

  WhileAnotherProcessHoldsTheList([&] {
    // The failure has a code of its own, and its text names the table, so the user learns which
    // one is missing from the list.
    const std::string text =
        ExpectCode(kTableNotPutBackCode, [&] { FDatabase.PutBackTable(item, state, u"Items", u"kept"); });
    EXPECT_NE(text.find("Items"), std::string::npos);
    EXPECT_NE(text.find("50300"), std::string::npos) << text;
  });
  // The failed attempt must not leave a half-entered table.
  EXPECT_FALSE(FDatabase.TableExists(FSession.get(), u"Items"));

  // The same call with the same arguments succeeds once the list is free, so a failed attempt can
  // be repeated.
  FDatabase.PutBackTable(item, state, u"Items", u"kept");
  EXPECT_TRUE(FDatabase.TableExists(FSession.get(), u"Items"));
  EXPECT_EQ(FDatabase.GetTableState(u"Items").TableState, 77u);
  EXPECT_EQ(FDatabase.GetTableComment(u"Items"), u"kept");
}

}  // namespace
}  // namespace qlv
