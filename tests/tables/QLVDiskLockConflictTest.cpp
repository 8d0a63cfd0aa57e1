// Locks between processes on one file: a lock one process holds refuses the
// other's conflicting one with its code once the lock budget has passed,
// and a process killed while holding locks leaves nothing held. (Opening a
// table in one process and reading the other's rows is the process test's.)
//
// Both processes run the same small agent: the child reads its commands
// from a pipe, the parent calls it directly. An answer is "ok", "missing"
// or "error <code>".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/tables/QLVLocalSession.h"
#include "tests/support/DiskDatabaseChecker.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/support/ChildProcessTestSupport.h"
#include "tests/tables/DiskFileTestSupport.h"

namespace qlv {
namespace {

using disktest::FileSession;
using disktest::TItemsCursor;
using test::TChild;

// 20 tries 10 ms apart: a refusal comes after 200 ms, not before.
constexpr TQLVLockParams kConflictLockParams{20, 10};
constexpr auto kBudget = std::chrono::milliseconds(200);

class TAgent {
 public:
  explicit TAgent(const std::string& path) : FSession(FileSession(path, {}, kConflictLockParams)) {
    FSession->SetConnected(true);
  }
  ~TAgent() {
    FItems.reset();
    FExclusive.reset();
    FSession->SetConnected(false);
  }

  std::string Do(const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    int32_t id = 0;
    in >> verb >> id;
    try {
      if (verb == "open") {
        FItems = std::make_unique<TItemsCursor>(*FSession, u"Items");
      } else if (verb == "openx") {
        std::unique_ptr<TQLVCursor> cursor(FSession->CreateCursor(u"Items", false));
        cursor->SetExclusive(true);
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        FExclusive = std::move(cursor);
      } else if (verb == "close") {
        FItems.reset();
        FExclusive.reset();
      } else if (verb == "lockS" || verb == "lockRW") {
        FItems->Cursor().LockTable(verb == "lockRW");
      } else if (verb == "unlockS" || verb == "unlockRW") {
        FItems->Cursor().UnlockTable(verb == "unlockRW");
      } else if (verb == "insert") {
        FItems->Insert(id, "new", id);
      } else if (verb == "update") {
        if (!FItems->Update(id, "changed", id)) return "missing";
      } else if (verb == "edit" || verb == "delete") {
        if (!FItems->Seek(id)) return "missing";
        if (verb == "edit") {
          FItems->Cursor().InternalEdit();
        } else {
          FItems->Cursor().InternalDelete();
        }
        disktest::ThrowOnError(FItems->Cursor(), verb.c_str());
      } else if (verb == "begin") {
        FSession->StartTransaction();
      } else if (verb == "commit") {
        FSession->Commit(false);
      } else if (verb == "cancel") {
        FItems->Cursor().InternalCancel(false);
      } else if (verb == "count") {
        return std::to_string(FItems->ReadAll().size());
      } else {
        return "unknown " + verb;
      }
    } catch (const EQLVException& e) {
      return "error " + std::to_string(e.NativeError());
    } catch (const disktest::TCursorError& e) {
      return "error " + std::to_string(e.NativeError != 0 ? e.NativeError : e.Code);
    }
    return "ok";
  }

 private:
  std::unique_ptr<TQLVLocalSession> FSession;
  std::unique_ptr<TItemsCursor> FItems;
  std::unique_ptr<TQLVCursor> FExclusive;
};

// The child's end: commands until "quit".
int RunAgent(TChild& self, const std::string& path) {
  TAgent agent(path);
  for (std::string command = self.Receive(); command != "quit" && !command.empty(); command = self.Receive())
    self.Answer(agent.Do(command));
  return 0;
}

class QLVDiskLockConflictTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    FPath = PathOf("locks.qdb");
    FileSession(FPath)->CreateDatabase();
    auto session = FileSession(FPath);
    session->SetConnected(true);
    TItemsCursor::CreateTable(*session, u"Items");
    {
      TItemsCursor items(*session, u"Items");
      for (int32_t id = 1; id <= 3; ++id) items.Insert(id, "item", id);
    }
    session->SetConnected(false);
  }
  std::string FPath;
};

// Sends `command` to the child and expects `answer`.
void ChildDoes(TChild& child, const std::string& command, const std::string& answer = "ok") {
  child.Send(command);
  EXPECT_EQ(child.Reply(), answer) << "child: " << command;
}

// Runs `command` here and expects it refused with `code`, not before the
// lock budget has passed.
void RefusedAfterBudget(TAgent& agent, const std::string& command, int32_t code) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(agent.Do(command), "error " + std::to_string(code)) << command;
  EXPECT_GE(std::chrono::steady_clock::now() - start, kBudget * 9 / 10) << command;
}

TEST_F(QLVDiskLockConflictTest, SharedOpenAndExclusiveOpenRefuseEachOther) {
  TChild child([&](TChild& self) { return RunAgent(self, FPath); });
  ASSERT_TRUE(child.Started());
  TAgent here(FPath);

  ChildDoes(child, "openx");
  RefusedAfterBudget(here, "open", 10800);
  ChildDoes(child, "close");
  EXPECT_EQ(here.Do("open"), "ok");
  ChildDoes(child, "openx", "error 10799");
  EXPECT_EQ(here.Do("close"), "ok");
  ChildDoes(child, "openx");
  ChildDoes(child, "quit", "");
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(QLVDiskLockConflictTest, ReadAndWriteLocksAndRecordEditsConflict) {
  TChild child([&](TChild& self) { return RunAgent(self, FPath); });
  ASSERT_TRUE(child.Started());
  TAgent here(FPath);
  ChildDoes(child, "open");
  ASSERT_EQ(here.Do("open"), "ok");

  // A reader's S lock keeps writers out.
  ChildDoes(child, "lockS");
  RefusedAfterBudget(here, "insert 10", 11897);
  ChildDoes(child, "unlockS");
  EXPECT_EQ(here.Do("insert 10"), "ok");

  // A writer's RW lock keeps readers out.
  EXPECT_EQ(here.Do("lockRW"), "ok");
  child.Send("count");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(child.Reply(), "error 11896");
  EXPECT_GE(std::chrono::steady_clock::now() - start, kBudget * 9 / 10);
  EXPECT_EQ(here.Do("unlockRW"), "ok");
  ChildDoes(child, "count", "4");

  // A record in edit is refused to the other's edit and delete; another
  // record is not.
  ChildDoes(child, "edit 1");
  RefusedAfterBudget(here, "edit 1", 10583);
  RefusedAfterBudget(here, "delete 1", 10562);
  EXPECT_EQ(here.Do("edit 2"), "ok");
  EXPECT_EQ(here.Do("cancel"), "ok");
  ChildDoes(child, "cancel");
  EXPECT_EQ(here.Do("delete 1"), "ok");
  ChildDoes(child, "count", "3");

  ChildDoes(child, "quit", "");
  EXPECT_EQ(child.Wait(), 0);
}

// A transaction edits one record after another under its write lock: each
// record is refused to another process's delete from its edit to its post
// or cancel, and no longer; the delete then waits for the table instead.
TEST_F(QLVDiskLockConflictTest, ATransactionHoldsEachRecordFromItsEditToItsPost) {
  TChild child([&](TChild& self) { return RunAgent(self, FPath); });
  ASSERT_TRUE(child.Started());
  TAgent here(FPath);
  ChildDoes(child, "open");
  ASSERT_EQ(here.Do("open"), "ok");
  ChildDoes(child, "begin");
  ChildDoes(child, "update 1");
  RefusedAfterBudget(here, "delete 1", 11898);
  ChildDoes(child, "edit 2");
  RefusedAfterBudget(here, "delete 2", 10562);
  ChildDoes(child, "cancel");
  RefusedAfterBudget(here, "delete 2", 11898);
  ChildDoes(child, "update 3");
  ChildDoes(child, "commit");
  for (const char* command : {"delete 1", "delete 2", "edit 3"}) EXPECT_EQ(here.Do(command), "ok") << command;
  EXPECT_EQ(here.Do("cancel"), "ok");
  ChildDoes(child, "count", "1");
  ChildDoes(child, "quit", "");
  EXPECT_EQ(child.Wait(), 0);
}

// A transaction's first lock on a table is where it learns what other
// processes committed since this one last looked: its rows go next to
// theirs, not over them.
TEST_F(QLVDiskLockConflictTest, ATransactionBuildsOnWhatAnotherProcessCommittedBeforeIt) {
  TChild child([&](TChild& self) { return RunAgent(self, FPath); });
  ASSERT_TRUE(child.Started());
  TAgent here(FPath);
  ChildDoes(child, "open");
  ChildDoes(child, "count", "3");
  ASSERT_EQ(here.Do("open"), "ok");
  ASSERT_EQ(here.Do("insert 10"), "ok");
  ChildDoes(child, "begin");
  ChildDoes(child, "insert 11");
  ChildDoes(child, "commit");
  EXPECT_EQ(here.Do("count"), "5");
  ChildDoes(child, "count", "5");
  ChildDoes(child, "quit", "");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(here.Do("close"), "ok");
  const test::TDiskCheckReport report = test::TDiskDatabaseChecker::Check(FPath);
  EXPECT_TRUE(report.Sound()) << report.Text();
}

// Within a transaction the state read by its first lock on a table stands
// while its lock keeps the other process from committing; the next
// transaction reads again.
TEST_F(QLVDiskLockConflictTest, ATransactionsLockKeepsOtherCommitsOutUntilItEnds) {
  TChild child([&](TChild& self) { return RunAgent(self, FPath); });
  ASSERT_TRUE(child.Started());
  TAgent here(FPath);
  ChildDoes(child, "open");
  ASSERT_EQ(here.Do("open"), "ok");
  ASSERT_EQ(here.Do("begin"), "ok");
  EXPECT_EQ(here.Do("count"), "3");
  child.Send("insert 11");
  EXPECT_EQ(child.Reply(), "error 11897");
  EXPECT_EQ(here.Do("insert 12"), "ok");
  EXPECT_EQ(here.Do("count"), "4");
  ASSERT_EQ(here.Do("commit"), "ok");
  // Read-only this time, then the other commits between two transactions.
  ASSERT_EQ(here.Do("begin"), "ok");
  EXPECT_EQ(here.Do("count"), "4");
  ASSERT_EQ(here.Do("commit"), "ok");
  ChildDoes(child, "insert 13");
  ASSERT_EQ(here.Do("begin"), "ok");
  EXPECT_EQ(here.Do("count"), "5");
  EXPECT_EQ(here.Do("insert 14"), "ok");
  ASSERT_EQ(here.Do("commit"), "ok");
  ChildDoes(child, "count", "6");
  ChildDoes(child, "quit", "");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(here.Do("close"), "ok");
  const test::TDiskCheckReport report = test::TDiskDatabaseChecker::Check(FPath);
  EXPECT_TRUE(report.Sound()) << report.Text();
}

TEST_F(QLVDiskLockConflictTest, AKilledHoldersLocksGo) {
  struct TCase {
    const char* Name;
    std::vector<std::string> ChildHolds;
    std::string HereWants;
    int32_t Refused;
  };
  const std::vector<TCase> cases = {
      {"exclusive open", {"openx"}, "open", 10800},
      {"read lock", {"open", "lockS"}, "insert 20", 11897},
      {"record in edit", {"open", "edit 2"}, "edit 2", 10583},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TChild child([&](TChild& self) { return RunAgent(self, FPath); });
    ASSERT_TRUE(child.Started());
    TAgent here(FPath);
    if (c.HereWants != "open") { ASSERT_EQ(here.Do("open"), "ok"); }
    for (const std::string& command : c.ChildHolds) ChildDoes(child, command);
    EXPECT_EQ(here.Do(c.HereWants), "error " + std::to_string(c.Refused));
    child.Kill();
    EXPECT_EQ(here.Do(c.HereWants), "ok");
    if (c.HereWants == "edit 2") { EXPECT_EQ(here.Do("cancel"), "ok"); }
  }
}

}  // namespace
}  // namespace qlv
