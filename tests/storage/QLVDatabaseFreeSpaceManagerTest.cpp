#include "engine/storage/QLVDatabaseFreeSpaceManager.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVPageArray.h"
#include "storage/DiskTestSupport.h"
#include "support/ErrorCodes.h"
#include "support/FaultFileSystem.h"

extern char** environ;

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using test::RunDbFileTool;

constexpr TQLVLockParams kSpaceLockParams{10, 10};
constexpr std::string_view kAllocChildFlag = "--qlv-fsm-alloc-child";

// ---- The child program ----------------------------------------------------
// This test program started again with kAllocChildFlag opens a database
// shared, allocates pages one by one and writes their numbers to a file.
// Arguments: path, count, output path.
[[maybe_unused]] const bool kIsAllocChild = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  if (args.size() != 5 || args[1] != kAllocChildFlag) return false;
  int status = 0;
  try {
    TQLVDiskPageManager manager(kSpaceLockParams);
    bool readOnly = false;
    manager.OpenDatabase(args[2], u"", readOnly, false, false);
    std::ofstream out(args[4], std::ios::trunc);
    for (int i = std::stoi(args[3]); i > 0; --i) out << manager.DirectAddPage() << '\n';
    manager.CloseDatabase();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  ::_exit(status);
}();

std::vector<int32_t> ReadNumbers(const std::string& path) {
  std::ifstream in(path);
  std::vector<int32_t> numbers;
  for (int32_t n; in >> n;) numbers.push_back(n);
  return numbers;
}

class QLVDatabaseFreeSpaceManagerTest : public test::TDiskTestFolder {
 protected:
  // Creates `name` and leaves it open, exclusive.
  TQLVDiskPageManager& Create(const std::string& name, uint16_t pageSize, uint16_t extentPageCount,
                              QLVFileSystem& fileSystem = QLVFileSystem::Default()) {
    FManager = std::make_unique<TQLVDiskPageManager>(kSpaceLockParams, fileSystem);
    FManager->CreateAndOpenDatabase(PathOf(name), u"", 1, pageSize, extentPageCount, false);
    return *FManager;
  }
  TQLVDiskPageManager& Reopen(const std::string& name, bool exclusive) {
    FManager = std::make_unique<TQLVDiskPageManager>(kSpaceLockParams);
    bool readOnly = false;
    FManager->OpenDatabase(PathOf(name), u"", readOnly, exclusive, false);
    return *FManager;
  }
  TQLVDatabaseFreeSpaceManager& Maps() { return *FManager->FreeSpaceManager(); }
  // Bit `bit` of map page `pageNo`, read from the file.
  bool MapBit(int32_t pageNo, int32_t bit) {
    uint8_t byte = 0;
    FManager->ReadFromPage(&byte, pageNo, 21 + bit / 8, 1, true);
    return (byte >> (bit % 8)) & 1;
  }
  // Closes and lets the script recount the maps against `inUse`.
  std::string CloseAndRecount(const std::string& name, const std::vector<int32_t>& inUse) {
    FManager->CloseDatabase();
    return RunDbFileTool("recount", PathOf(name), test::WritePageList(PathOf(name + ".list"), inUse));
  }
  // Appends until TotalPageCount is `total`, keeping the pages in `inUse`.
  void AppendUpTo(int32_t total, std::vector<int32_t>& inUse) {
    while (FManager->GetTotalPageCount() < total) {
      TQLVPageArray pages;
      Maps().GetPages(pages, 1, true);
      inUse.push_back(pages.GetItem(0));
    }
  }

  std::unique_ptr<TQLVDiskPageManager> FManager;
};

// ---- Geometry and appending -------------------------------------------------

TEST_F(QLVDatabaseFreeSpaceManagerTest, FirstPageAppendsAfterTheMaps) {
  for (uint16_t extent : {4, 8}) {
    SCOPED_TRACE(extent);
    Create("first.db", 4096, extent);
    EXPECT_EQ(Maps().PagePerPFSPage(), 32600);
    EXPECT_EQ(Maps().PagePerExt(), 32600 * extent);
    EXPECT_EQ(Maps().GetPage(), 3);
    EXPECT_TRUE(MapBit(0, 3));
    EXPECT_TRUE(MapBit(1, 0));
    // Page 3 ends the first extent only when extents have four pages.
    EXPECT_EQ(MapBit(2, 0), extent == 4);
    EXPECT_EQ(FManager->GetTotalPageCount(), 4);
    EXPECT_EQ(FManager->GetFreePageCount(), 0);
    FManager.reset();
    std::filesystem::remove(PathOf("first.db"));
  }
}

TEST_F(QLVDatabaseFreeSpaceManagerTest, AppendsStartPFSPagesAndGroupsAtTheirBoundaries) {
  // 128-byte pages: 107 data bytes, 856 pages per PFS page, 3,424 per group.
  Create("small.db", 128, 4);
  std::vector<int32_t> inUse;
  AppendUpTo(856, inUse);
  EXPECT_EQ(Maps().GetPage(), 857);
  inUse.push_back(857);
  EXPECT_TRUE(MapBit(856, 0));
  EXPECT_TRUE(MapBit(856, 1));
  AppendUpTo(3424, inUse);
  EXPECT_EQ(Maps().GetPage(), 3427);
  inUse.push_back(3427);
  EXPECT_EQ(FManager->GetTotalPageCount(), 3428);
  for (int bit = 0; bit < 4; ++bit) EXPECT_TRUE(MapBit(3424, bit)) << bit;
  EXPECT_TRUE(MapBit(3425, 0));
  EXPECT_TRUE(MapBit(3426, 0));  // pages 3424 to 3427: one full extent

  // Map pages and pages outside the file are never freed.
  const std::string text = ExpectCode(11818, [&] { Maps().FreePage(856); });
  EXPECT_EQ(text,
            "Invalid PageNo = 856 - system page. TotalPageCount = 3428, PagePerExt = 3424, PagePerPFSPage = 856 - "
            "Native error: 11818");
  for (int32_t pageNo : {0, 1, 2, 1712, 3424, 3425, 3426}) ExpectCode(11818, [&] { Maps().FreePage(pageNo); });
  EXPECT_EQ(ExpectCode(11816, [&] { Maps().FreePage(3428); }),
            "Invalid PageNo = 3428, TotalPageCount = 3428 - Native error: 11816");
  ExpectCode(11816, [&] { Maps().FreePage(-7); });
  Maps().FreePage(100);
  inUse.erase(std::find(inUse.begin(), inUse.end(), 100));
  EXPECT_EQ(ExpectCode(11817, [&] { Maps().FreePage(100); }),
            "Error - page is already deleted. PageNo = 100 - Native error: 11817");
  EXPECT_EQ(CloseAndRecount("small.db", inUse), "ok");
}

TEST_F(QLVDatabaseFreeSpaceManagerTest, FreeingTheTailShrinksTheFile) {
  Create("tail.db", 4096, 8);
  for (int i = 0; i < 10; ++i) Maps().GetPage();  // 3 to 12
  Maps().FreePage(10);
  Maps().FreePage(11);
  EXPECT_EQ(FManager->GetTotalPageCount(), 13);
  EXPECT_EQ(FManager->GetFreePageCount(), 2);
  Maps().FreePage(12);
  EXPECT_EQ(FManager->GetTotalPageCount(), 10);
  EXPECT_EQ(FManager->GetFreePageCount(), 0);
  EXPECT_EQ(CloseAndRecount("tail.db", {3, 4, 5, 6, 7, 8, 9}), "ok");
  EXPECT_EQ(std::filesystem::file_size(PathOf("tail.db")), 333u + 10 * 4096);

  // A trailing group of free pages goes with its map pages, and comes back.
  Create("group.db", 128, 4);
  std::vector<int32_t> inUse;
  AppendUpTo(3424, inUse);
  EXPECT_EQ(Maps().GetPage(), 3427);
  Maps().FreePage(3427);
  EXPECT_EQ(FManager->GetTotalPageCount(), 3424);
  EXPECT_EQ(Maps().GetPage(), 3427);
  inUse.push_back(3427);
  EXPECT_EQ(CloseAndRecount("group.db", inUse), "ok");
}

TEST_F(QLVDatabaseFreeSpaceManagerTest, PageListsAllocateAndFree) {
  Create("lists.db", 4096, 8);
  TQLVPageArray first;
  Maps().GetPages(first, 8, false);  // 3 to 10
  ASSERT_EQ(first.ItemCount(), 8);
  EXPECT_EQ(first.GetItem(7), 10);
  Maps().FreePage(5);
  TQLVPageArray consecutive;
  Maps().GetPages(consecutive, 3, true);  // free page 5 is passed by
  EXPECT_EQ(consecutive.GetItem(0), 11);
  EXPECT_EQ(consecutive.GetItem(2), 13);
  TQLVPageArray mixed;
  Maps().GetPages(mixed, 2, false);
  EXPECT_EQ(mixed.GetItem(0), 5);
  EXPECT_EQ(mixed.GetItem(1), 14);
  // A number the caller's list holds already: nothing is allocated.
  TQLVPageArray holding;
  holding.Append(15);
  ExpectCode(11812, [&] { Maps().GetPages(holding, 1, false); });
  EXPECT_EQ(FManager->GetTotalPageCount(), 15);
  EXPECT_EQ(Maps().GetPage(), 15);

  // The last two of five, last first: 14, then 13.
  TQLVPageArray five;
  for (int32_t pageNo : {3, 4, 12, 13, 14}) five.Append(pageNo);
  Maps().FreePages(&five, 2);
  EXPECT_EQ(five.ItemCount(), 5);
  EXPECT_EQ(FManager->GetFreePageCount(), 2);
  Maps().FreePages(nullptr, 0);
  TQLVPageArray empty;
  Maps().FreePages(&empty, 0);
  EXPECT_EQ(CloseAndRecount("lists.db", {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15}), "ok");
}

// ---- Random sequences against the outside recount -------------------------

TEST_F(QLVDatabaseFreeSpaceManagerTest, RandomSequencesMatchTheRecount) {
  struct Geometry {
    uint16_t pageSize;
    uint16_t extent;
    int steps;
    uint32_t batch;  // largest GetPages
  };
  for (const Geometry g : {Geometry{4096, 8, 600, 20}, Geometry{128, 4, 500, 60}, Geometry{128, 107, 300, 20}}) {
    SCOPED_TRACE(g.pageSize * 1000 + g.extent);
    const std::string name = "random" + std::to_string(g.extent) + ".db";
    Create(name, g.pageSize, g.extent);
    std::mt19937 gen(g.extent);
    std::vector<int32_t> inUse;
    std::set<int32_t> seen;
    for (int step = 0; step < g.steps; ++step) {
      const int action = static_cast<int>(gen() % 10);
      if (action < 4 || inUse.empty()) {
        TQLVPageArray pages;
        Maps().GetPages(pages, 1 + gen() % g.batch, false);
        for (int32_t i = 0; i < pages.ItemCount(); ++i) {
          ASSERT_FALSE(Maps().IsMapPage(pages.GetItem(i)));
          ASSERT_EQ(std::count(inUse.begin(), inUse.end(), pages.GetItem(i)), 0);
          inUse.push_back(pages.GetItem(i));
        }
      } else if (action < 7) {
        inUse.push_back(Maps().GetPage());
        ASSERT_EQ(std::count(inUse.begin(), inUse.end(), inUse.back()), 1);
      } else if (action < 9) {
        const size_t at = gen() % inUse.size();
        Maps().FreePage(inUse[at]);
        inUse.erase(inUse.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        // The newest pages, last first: often the tail of the file.
        TQLVPageArray list;
        const size_t n = std::min<size_t>(inUse.size(), 1 + gen() % 30);
        for (size_t i = inUse.size() - n; i < inUse.size(); ++i) list.Append(inUse[i]);
        Maps().FreePages(&list, 0);
        inUse.resize(inUse.size() - n);
      }
    }
    if (g.pageSize == 128 && g.extent == 4) {
      EXPECT_GT(FManager->GetTotalPageCount(), 3424);  // two groups
    }
    EXPECT_EQ(CloseAndRecount(name, inUse), "ok");
  }
}

// ---- Damaged maps ---------------------------------------------------------

TEST_F(QLVDatabaseFreeSpaceManagerTest, FileEndingAtAPFSBoundaryWithAHiddenFreePageAppends) {
  Create("boundary.db", 128, 4);
  std::vector<int32_t> inUse;
  AppendUpTo(855, inUse);
  Maps().FreePage(852);
  // Appending 855 fills the extent 852..855 in the SGAM although 852 is free.
  TQLVPageArray last;
  Maps().GetPages(last, 1, true);
  EXPECT_EQ(last.GetItem(0), 855);
  EXPECT_EQ(FManager->GetTotalPageCount(), 856);
  EXPECT_EQ(FManager->GetFreePageCount(), 1);
  EXPECT_EQ(Maps().GetPage(), 857);  // the PFS page 856 is made, not read
  EXPECT_EQ(FManager->GetTotalPageCount(), 858);
}

TEST_F(QLVDatabaseFreeSpaceManagerTest, ExtentFullInThePFSButNotInTheSGAMIsMended) {
  Create("mend.db", 128, 4);
  std::vector<int32_t> inUse;
  AppendUpTo(3430, inUse);  // a second group
  FManager->CloseDatabase();
  // A crash between map writes: extent 1 of group 0 full, its SGAM bit
  // clear, and the header counting a free page.
  const std::string path = PathOf("mend.db");
  std::string bytes = test::ReadFileBytes(path);
  const int64_t sgamByte = 333 + 2 * 128 + 21;
  bytes[sgamByte] = static_cast<char>(bytes[sgamByte] & ~0x02);
  const int32_t one = 1;
  std::memcpy(bytes.data() + 302, &one, 4);
  test::WriteFileBytes(path, bytes);

  Reopen("mend.db", true);
  EXPECT_EQ(Maps().GetPage(), 3430);
  EXPECT_TRUE(MapBit(2, 1));
  EXPECT_EQ(FManager->GetFreePageCount(), 1);
}

// ---- Two processes ----------------------------------------------------------

TEST_F(QLVDatabaseFreeSpaceManagerTest, TwoProcessesNeverGetTheSamePage) {
  Create("shared.db", 128, 4);
  FManager->CloseDatabase();
  Reopen("shared.db", false);
  constexpr int kCount = 1000;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string count = std::to_string(kCount);
  const std::string childOut = PathOf("child.txt");
  const std::string path = PathOf("shared.db");
  std::vector<char*> argv = {const_cast<char*>(self.c_str()),     const_cast<char*>(kAllocChildFlag.data()),
                             const_cast<char*>(path.c_str()),     const_cast<char*>(count.c_str()),
                             const_cast<char*>(childOut.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  std::vector<int32_t> mine;
  for (int i = 0; i < kCount; ++i) mine.push_back(FManager->DirectAddPage());
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<int32_t> all = ReadNumbers(childOut);
  ASSERT_EQ(all.size(), static_cast<size_t>(kCount));
  all.insert(all.end(), mine.begin(), mine.end());
  EXPECT_EQ(std::set<int32_t>(all.begin(), all.end()).size(), all.size());
  EXPECT_EQ(CloseAndRecount("shared.db", all), "ok");
}

// ---- Failing writes ---------------------------------------------------------

TEST_F(QLVDatabaseFreeSpaceManagerTest, FailedWriteKeepsTheHeaderAndGivesNoPageTwice) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive);
    test::FaultFileSystem faults;
    Create("fault.db", 128, 4, faults);
    if (!exclusive) {
      FManager->CloseDatabase();
      FManager = std::make_unique<TQLVDiskPageManager>(kSpaceLockParams, faults);
      bool readOnly = false;
      FManager->OpenDatabase(PathOf("fault.db"), u"", readOnly, false, false);
    }
    // An exclusive file writes the maps with the next commit's frame, which
    // the failed write then undoes.
    auto allocate = [&] {
      const int32_t pageNo = Maps().GetPage();
      if (exclusive) {
        FManager->BeginChangeFrame();
        FManager->EndChangeFrame();
      }
      return pageNo;
    };
    std::vector<int32_t> given;
    int failures = 0;
    for (int round = 0; round < 40; ++round) {
      // The k-th write of the next allocation fails: the journal's, a map
      // page or the header (not the journal's emptying, which ends an
      // exclusive file's commit: a fault there leaves its frame hot and
      // the file refusing changes).
      faults.Plan().failWriteAt = faults.Plan().writes + 1 + round % (exclusive ? 3 : 4);
      int32_t pageNo = -1;
      if (CodeOf([&] { pageNo = allocate(); }) != 0) {
        ++failures;
        TQLVFSMHeader stored;
        FManager->ReadFSMHeader(stored);
        EXPECT_EQ(Maps().Header().TotalPageCount, stored.TotalPageCount);
        EXPECT_EQ(Maps().Header().FreePageCount, stored.FreePageCount);
      } else {
        given.push_back(pageNo);
      }
      faults.Plan().failWriteAt = 0;
      given.push_back(allocate());
      if (round % 5 == 4) {
        Maps().FreePage(given[given.size() / 2]);
        given.erase(given.begin() + static_cast<std::ptrdiff_t>(given.size() / 2));
      }
    }
    EXPECT_GT(failures, 10);
    EXPECT_EQ(std::set<int32_t>(given.begin(), given.end()).size(), given.size());
    FManager->CloseDatabase();
    FManager.reset();
    std::filesystem::remove(PathOf("fault.db"));
  }
}

TEST_F(QLVDatabaseFreeSpaceManagerTest, ReopeningAfterAnyFailedWriteIsSafe) {
  // Counts the writes of the whole scenario once, then fails each in turn.
  auto scenario = [&](QLVFileSystem& fileSystem) {
    TQLVDiskPageManager manager(kSpaceLockParams, fileSystem);
    manager.CreateAndOpenDatabase(PathOf("sweep.db"), u"", 1, 128, 4, false);
    // The exclusive file writes the maps with commits: one after each step.
    auto commit = [&] {
      manager.BeginChangeFrame();
      manager.EndChangeFrame();
    };
    TQLVPageArray pages;
    manager.FreeSpaceManager()->GetPages(pages, 40, false);
    commit();
    manager.FreeSpaceManager()->FreePages(&pages, 25);
    commit();
    TQLVPageArray more;
    manager.FreeSpaceManager()->GetPages(more, 2, true);
    for (int i = 0; i < 8; ++i) {
      TQLVPage page(&manager, nullptr);
      manager.InternalAddPage(&page);
      manager.DirectWritePage(&page);
      if (i % 3 == 2) manager.InternalRemovePage(page.PageNo() - 1);
      commit();
    }
    manager.CloseDatabase();
  };
  test::FaultFileSystem counting;
  scenario(counting);
  const int writes = counting.Plan().writes;
  ASSERT_GT(writes, 30);
  for (int failAt = 1; failAt <= writes; ++failAt) {
    SCOPED_TRACE(failAt);
    std::filesystem::remove(PathOf("sweep.db"));
    test::FaultFileSystem faults;
    faults.Plan().failWriteAt = failAt;
    const int32_t code = CodeOf([&] { scenario(faults); });
    // The last write empties the journal at the close, which keeps the
    // journal's complete frames for the next open when that fails. Zeros
    // written over an emptied journal's old frames or ahead of the file's
    // growth are an aid only, after the commit is durable or past what it
    // needs: their failure may pass.
    if (failAt < writes && !counting.Plan().zeroWrites[static_cast<size_t>(failAt - 1)]) {
      EXPECT_NE(code, 0);
    }
    if (!std::filesystem::exists(PathOf("sweep.db"))) continue;
    // Whatever the file holds now opens, allocates, or raises.
    TQLVDiskPageManager manager(kSpaceLockParams);
    bool readOnly = false;
    CodeOf([&] {
      manager.OpenDatabase(PathOf("sweep.db"), u"", readOnly, true, false);
      for (int i = 0; i < 5; ++i) manager.DirectAddPage();
      manager.CloseDatabase();
    });
  }
}

}  // namespace
}  // namespace qlv
