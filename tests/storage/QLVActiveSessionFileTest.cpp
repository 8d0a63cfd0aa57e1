/*
 * Checks how sessions claim numbered slots in a database's session file, where a taken slot is a
 * lock on one byte. The tests reopen a new database shared and connect through one or more
 * openings, which must agree on the free slots. For a second process the program runs itself
 * again; the two sides meet through the child's printed line, a release file and its exit.
 */
#include "engine/storage/QLVActiveSessionFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/QLVClock.h"
#include "storage/DiskDatabaseFixture.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

constexpr std::string_view kSessionChildFlag = "--qlv-session-child";

// ---- The child program ----------------------------------------------------
// This test program started again with kSessionChildFlag opens a database
// shared, connects `count` sessions, prints their IDs on one line and holds
// them until the file `release` exists (at most 20 s).
// Arguments: path, count, release.
[[maybe_unused]] const bool kIsSessionChild = [] {
  // Runs as a static initializer, before main and the tests, so the arguments come from /proc,
  // where each ends in a zero byte. A normal run gets false and goes on to the tests; a child
  // leaves through _exit and never reaches them.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  if (args.size() != 5 || args[1] != kSessionChildFlag) return false;
  int status = 0;
  try {
    auto db = test::OpenDiskDatabaseAt(args[2], false);
    for (int i = std::stoi(args[3]); i > 0; --i) std::printf("%d ", db->Sessions->Connect());
    std::printf("\n");
    // Output to a pipe is buffered, and the parent waits for this line while the child still holds
    // its slots.
    std::fflush(stdout);
    for (int i = 0; i < 20000 && !std::filesystem::exists(args[4]); ++i) SleepMs(1);
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    status = 1;
  }
  ::_exit(status);
}();

class QLVActiveSessionFileTest : public test::TDiskTestFolder {
 protected:
  std::unique_ptr<test::OpenDiskDatabase> CreateShared(uint32_t maxSessionCount, uint16_t pageSize = 4096) {
    FPath = PathOf("sessions.db");
    test::DiskDatabaseSettings settings;
    settings.MaxSessionCount = maxSessionCount;
    settings.PageSize = pageSize;
    test::CreateDiskDatabase(FPath, settings);
    return test::OpenDiskDatabaseAt(FPath, false);
  }
  // The starts of the write locks /proc/locks shows on the database file.
  std::vector<int64_t> LockedOffsets() {
    struct stat st {};
    ::stat(FPath.c_str(), &st);
    // A /proc/locks line names the file as major:minor:inode, then gives the range's start and
    // end. The colon and space keep inode 12 from matching 112 or 123. The process is not checked,
    // so a child's locks are returned too.
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::ifstream in("/proc/locks");
    std::vector<int64_t> offsets;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(inode);
      if (at == std::string::npos) continue;
      std::istringstream rest(line.substr(at + inode.size()));
      int64_t start = 0;
      rest >> start;
      offsets.push_back(start);
    }
    return offsets;
  }

  std::string FPath;
};

TEST_F(QLVActiveSessionFileTest, SlotsGoToTheLowestFreeNumber) {
  auto db = CreateShared(5);
  EXPECT_FALSE(db->Sessions->IsAnySessionConnected());
  for (int32_t id = 0; id < 5; ++id) EXPECT_EQ(db->Sessions->Connect(), id);
  EXPECT_TRUE(db->Sessions->IsAnySessionConnected());
  EXPECT_EQ(ExpectCode(10842, [&] { db->Sessions->Connect(); }),
            "Cannot connect session, maximum number of connections exceeded. MaxSessionCount = 5 - Native error: "
            "10842");
  db->Sessions->Disconnect(2);
  EXPECT_EQ(db->Sessions->Connect(), 2);
  for (int32_t id = 0; id < 5; ++id) db->Sessions->Disconnect(id);
  EXPECT_FALSE(db->Sessions->IsAnySessionConnected());
  EXPECT_EQ(ExpectCode(20095, [&] { db->Sessions->Disconnect(3); }), "Cannot disconnect session - Native error: 20095");
  EXPECT_EQ(CodeOf([&] { db->Sessions->Disconnect(5000); }), 10656);
}

TEST_F(QLVActiveSessionFileTest, SlotsAreByteLocksOfTheFileSharedWithOtherProcesses) {
  auto db = CreateShared(5);
  EXPECT_EQ(db->Sessions->Connect(), 0);
  EXPECT_EQ(db->Sessions->Connect(), 1);
  EXPECT_EQ(db->Sessions->Connect(), 2);
  // Linux lists adjacent locks of one owner as a single range, so without this gap slot 2 would
  // have no start of its own to find.
  db->Sessions->Disconnect(1);
  // Page 4 of 4 KB pages, past its header and the file header.
  const int64_t slot0 = db->Manager->GetPageFilePosition(4) + kDiskPageHeaderSize + kInternalFileHeaderSize;
  // The two headers take 4096 - 4065 = 31 bytes, so page 4 starts at 16717 and slot 0 lies 31
  // bytes on.
  EXPECT_EQ(slot0, 16748);
  const std::vector<int64_t> mine = LockedOffsets();
  EXPECT_NE(std::find(mine.begin(), mine.end(), slot0), mine.end());
  EXPECT_NE(std::find(mine.begin(), mine.end(), slot0 + 2), mine.end());
  EXPECT_EQ(std::find(mine.begin(), mine.end(), slot0 + 1), mine.end());

  const std::string release = PathOf("release");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  FILE* child = ::popen(
      ("'" + self + "' " + std::string(kSessionChildFlag) + " '" + FPath + "' 2 '" + release + "'").c_str(), "r");
  ASSERT_NE(child, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, child), nullptr);
  // The lowest free in both processes: 1, then 3.
  EXPECT_STREQ(line, "1 3 \n");
  EXPECT_EQ(db->Sessions->Connect(), 4);
  EXPECT_EQ(CodeOf([&] { db->Sessions->Connect(); }), 10842);
  const std::vector<int64_t> all = LockedOffsets();
  EXPECT_NE(std::find(all.begin(), all.end(), slot0 + 3), all.end());
  // A slot another process holds is not ours to release.
  EXPECT_EQ(CodeOf([&] { db->Sessions->Disconnect(3); }), 20095);
  // The file lets the child end, and pclose waits until it has, so slots 1 and 3 are free before
  // the next Connect.
  std::ofstream(release).put('x');
  EXPECT_EQ(::pclose(child), 0);
  EXPECT_EQ(db->Sessions->Connect(), 1);
}

TEST_F(QLVActiveSessionFileTest, LargestSessionCountOfAPageWorks) {
  // 4,065 slots and the file header fill the data area exactly: the last
  // slot must not ask for a second page.
  auto db = CreateShared(4065);
  // The session file starts at page 4, so a table list at 5 shows it took one page: slot 4064 is
  // that page's byte 31 + 4064 = 4095.
  EXPECT_EQ(db->Directory->GetFileFirstPageNo(dbftTablesList), 5);
  EXPECT_FALSE(db->Sessions->IsAnySessionConnected());
  auto other = test::OpenDiskDatabaseAt(FPath, false);
  TQLVInternalDBFile slots(other->Manager.get(), static_cast<uint16_t>(TQLVPageTypeID::ptActiveSessions), -1, true,
                           false, nullptr);
  slots.OpenFile(4);
  slots.ReadFile(-1, TQLVDBStateType::dbstNone, 0);
  // Locks the last slot directly, without connecting the 4,064 before it. The check for connected
  // sessions must look as far as this byte.
  ASSERT_TRUE(slots.LockByte(4064));
  EXPECT_TRUE(db->Sessions->IsAnySessionConnected());
  EXPECT_EQ(db->Sessions->Connect(), 0);
  db->Sessions->Disconnect(0);
  slots.UnlockByte(4064);
  EXPECT_FALSE(db->Sessions->IsAnySessionConnected());
}

TEST_F(QLVActiveSessionFileTest, SlotsSpanSeveralPages) {
  // 1 KB pages hold 993 slots on the first page.
  auto db = CreateShared(1200, 1024);
  auto other = test::OpenDiskDatabaseAt(FPath, false);
  // Slots 0 to 992 fill the first page, so this run crosses to the next at 993; 995 and 1000 lie
  // beyond it too.
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(other->Sessions->Connect(), i);
  EXPECT_EQ(db->Sessions->Connect(), 1000);
  other->Sessions->Disconnect(995);
  EXPECT_EQ(db->Sessions->Connect(), 995);
  // Closing this opening releases its remaining 999 slots without a Disconnect, so 0 is the lowest
  // free again.
  other.reset();
  EXPECT_EQ(db->Sessions->Connect(), 0);
}

}  // namespace
}  // namespace qlv
