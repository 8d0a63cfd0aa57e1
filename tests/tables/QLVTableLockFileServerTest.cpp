// Two processes whose lock managers share one table lock file: they exclude
// each other as two sessions of one process do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "engine/storage/QLVTableLockFile.h"
#include "engine/tables/QLVTableLockManager.h"
#include "support/DiskDatabaseFiles.h"
#include "tables/LockTestSupport.h"

namespace qlv {
namespace {

using LT = TQLVLockType;
using locktest::TFlushCountingDatabase;

constexpr int32_t kServerTableID = 41;
// 50 ms of lock wait, real time.
constexpr TQLVLockParams kServerLockParams{50, 0};
const TQLVRecordID kRow53{5, 3};
const TQLVRecordID kRow54{5, 4};

// One process's side: its open of the database, the table's lock file and a
// file-server lock manager bound to it.
struct TProcessSide {
  TProcessSide(const std::string& path, int32_t start) {
    database = test::OpenDiskDatabaseFile(path, false);
    lockFile = std::make_unique<TQLVTableLockFile>(database->Manager.get(), nullptr, kServerTableID, 50);
    lockFile->OpenFile(start);
    db.SetLockParams(kServerLockParams);
    table = &db.NewTransactionTable(u"T", true);
    BindTableLockFile(table->LockManager(), *lockFile);
  }
  ~TProcessSide() {
    db.FreeAllTableData();
    lockFile.reset();
  }

  // Lower case locks, upper case unlocks: i/I IS, s/S S, w/W RW, x/X X,
  // u U on (5, 3), v U on (5, 4), U unlock U.
  bool Do(int32_t sessionID, char command) {
    TQLVTableLockManager& m = table->LockManager();
    switch (command) {
      case 'i': return m.LockTable(sessionID, LT::ltIS, nullptr, false);
      case 's': return m.LockTable(sessionID, LT::ltS, nullptr, false);
      case 'w': return m.LockTable(sessionID, LT::ltRW, nullptr, false);
      case 'x': return m.LockTable(sessionID, LT::ltX, nullptr, false);
      case 'u': return m.LockTable(sessionID, LT::ltU, &kRow53, false);
      case 'v': return m.LockTable(sessionID, LT::ltU, &kRow54, false);
      case 'I': m.UnlockTable(sessionID, LT::ltIS); return true;
      case 'S': m.UnlockTable(sessionID, LT::ltS); return true;
      case 'W': m.UnlockTable(sessionID, LT::ltRW); return true;
      case 'X': m.UnlockTable(sessionID, LT::ltX); return true;
      case 'U': m.UnlockTable(sessionID, LT::ltU); return true;
    }
    return false;
  }

  std::unique_ptr<test::TDiskDatabase> database;
  std::unique_ptr<TQLVTableLockFile> lockFile;
  TFlushCountingDatabase db;
  locktest::TTransactionTestTable* table = nullptr;
};

// A child process that runs commands of session 2 and answers '1' (granted
// or done), '0' (refused) or 'e' (an exception).
class TServerChild {
 public:
  TServerChild(const std::string& path, int32_t start) {
    if (::pipe(FToChild) != 0 || ::pipe(FToParent) != 0) return;
    FPid = ::fork();
    if (FPid != 0) return;
    int status = 0;
    try {
      TProcessSide side(path, start);
      for (char c = 0; ::read(FToChild[0], &c, 1) == 1 && c != 'q';) {
        char answer = 'e';
        try {
          answer = side.Do(2, c) ? '1' : '0';
        } catch (...) {
        }
        if (::write(FToParent[1], &answer, 1) != 1) break;
      }
    } catch (...) {
      status = 91;
    }
    ::_exit(status);
  }
  ~TServerChild() {
    if (FPid > 0 && !FReaped) Kill();
    for (int fd : {FToChild[0], FToChild[1], FToParent[0], FToParent[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  char Do(char command) {
    char answer = '?';
    if (::write(FToChild[1], &command, 1) != 1) return '?';
    return ::read(FToParent[0], &answer, 1) == 1 ? answer : '?';
  }
  void Kill() {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FReaped = true;
  }

 private:
  int FToChild[2] = {-1, -1};
  int FToParent[2] = {-1, -1};
  pid_t FPid = -1;
  bool FReaped = false;
};

class LockFileServerTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    path = PathOf("shared.db");
    test::CreateDiskDatabaseFile(path, [this](TQLVDiskPageManager& manager, TQLVSystemDirectory&) {
      start = TQLVTableLockFile(&manager, nullptr, kServerTableID, 50).CreateFile(-1, 0);
    });
  }

  std::string path;
  int32_t start = -1;
};

TEST_F(LockFileServerTest, TwoProcessesExcludeEachOtherAsTwoSessionsDo) {
  TServerChild child(path, start);
  TProcessSide parent(path, start);
  ASSERT_TRUE(parent.Do(1, 'i'));
  ASSERT_EQ(child.Do('i'), '1');
  // IS and X.
  EXPECT_EQ(child.Do('x'), '0');
  EXPECT_FALSE(parent.Do(1, 'x'));
  // S and RW.
  ASSERT_TRUE(parent.Do(1, 's'));
  EXPECT_EQ(child.Do('w'), '0');
  parent.Do(1, 'S');
  EXPECT_EQ(child.Do('w'), '1');
  EXPECT_FALSE(parent.Do(1, 's'));
  EXPECT_FALSE(parent.Do(1, 'w'));
  EXPECT_EQ(child.Do('W'), '1');
  EXPECT_TRUE(parent.Do(1, 's'));
  parent.Do(1, 'S');
  // U on one record.
  ASSERT_TRUE(parent.Do(1, 'u'));
  EXPECT_EQ(child.Do('u'), '0');
  EXPECT_EQ(child.Do('v'), '1');
  parent.Do(1, 'U');
  EXPECT_EQ(child.Do('U'), '1');
  EXPECT_EQ(child.Do('u'), '1');
  // Nothing stayed waiting on either side of this process.
  EXPECT_EQ(parent.table->LockManager().WaitingCount(), 0);
  EXPECT_TRUE(parent.table->LockManager().FileServer());
}

TEST_F(LockFileServerTest, AKilledHoldersLocksAreGone) {
  TServerChild child(path, start);
  TProcessSide parent(path, start);
  ASSERT_EQ(child.Do('i'), '1');
  ASSERT_EQ(child.Do('x'), '1');
  EXPECT_FALSE(parent.Do(1, 'i'));
  child.Kill();
  EXPECT_TRUE(parent.Do(1, 'i'));
  EXPECT_TRUE(parent.Do(1, 'x'));
}

}  // namespace
}  // namespace qlv
