/*
 * Checks temp folders and files, memory figures, version numbers and the disabling of core dumps
 * against the running system. The temp tests steer the code through TMPDIR, which ScopedTmpDir
 * swaps for one block at a time. The core dump test works in a forked child, which reports its
 * result through its exit code.
 */
#include "platform/os/QLVSystem.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qlv {
namespace {

// Sets TMPDIR for one test and restores it.
class ScopedTmpDir {
 public:
  // Null removes the variable and an empty string sets it to nothing; the two are different
  // states, and both are tested.
  explicit ScopedTmpDir(const char* value) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    // A copy is needed, since the setenv below may overwrite what getenv pointed to.
    if (had_) old_ = old;
    if (value) {
      setenv("TMPDIR", value, 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // An originally unset variable is removed again, not left behind as an empty one.
  ~ScopedTmpDir() {
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(QLVSystem, TempFolderFromTheEnvironment) {
  {
    ScopedTmpDir t(nullptr);
    EXPECT_EQ(TempFolder(), "/tmp/");
  }
  {
    ScopedTmpDir t("");
    EXPECT_EQ(TempFolder(), "/tmp/");
  }
  {
    ScopedTmpDir t("/var/tmp");
    EXPECT_EQ(TempFolder(), "/var/tmp/");
  }
  {
    // A slash already present is not doubled.
    ScopedTmpDir t("/var/tmp/");
    EXPECT_EQ(TempFolder(), "/var/tmp/");
  }
}

TEST(QLVSystem, TempFilesCarryThePrefixInTheFolder) {
  std::string tmpl = "/tmp/qlvsystest-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl + "/";
  {
    ScopedTmpDir t(tmpl.c_str());
    std::string p1, p2;
    QLVFile f1, f2;
    ASSERT_TRUE(CreateTempFile("QLV", p1, f1));
    ASSERT_TRUE(CreateTempFile("QLV", p2, f2));
    EXPECT_NE(p1, p2);
    for (const std::string& p : {p1, p2}) {
      // rfind with start 0 can match only at the front, so 0 means the path begins with the folder
      // and prefix.
      EXPECT_EQ(p.rfind(dir + "QLV", 0), 0u) << p;
      EXPECT_EQ(p.substr(p.size() - 4), ".tmp");
      EXPECT_TRUE(FileExists(p));
    }
    EXPECT_EQ(f1.Path(), p1);
    ASSERT_TRUE(f1.Write(0, "abc", 3));
    int64_t size = 0;
    ASSERT_TRUE(f1.GetSize(size));
    EXPECT_EQ(size, 3);
    EXPECT_TRUE(DeleteFile(p1));
    EXPECT_TRUE(DeleteFile(p2));
  }
  {
    // The folder does not exist, so creation fails with ENOENT and must leave both the path and
    // the file object untouched.
    ScopedTmpDir t((dir + "missing").c_str());
    std::string p = "unchanged";
    QLVFile f;
    int err = 0;
    EXPECT_FALSE(CreateTempFile("QLV", p, f, &err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(p, "unchanged");
    EXPECT_FALSE(f.IsOpen());
  }
  ::rmdir(tmpl.c_str());
}

TEST(QLVSystem, MemoryFigures) {
  const uint64_t total = TotalPhysicalMemory();
  const uint64_t avail = AvailablePhysicalMemory();
  EXPECT_GT(total, uint64_t{16} << 20);
  EXPECT_GT(avail, 0u);
  EXPECT_LE(avail, total);
}

TEST(QLVSystem, NTVersionTest) {
  struct Case {
    uint32_t version;
    bool nt;
  } cases[] = {{0x0003, true},      {0x0004, true}, {0x80000004, false}, {0x0A04, false},
               {0x80005A04, false}, {0x0005, true}, {0x0105, true},      {0x0205, true},
               {0x0305, false},     {0x0006, true}, {0x020A, true},      {0x0002, false}};
  for (const auto& c : cases) EXPECT_EQ(IsNTVersion(c.version), c.nt) << std::hex << c.version;
}

}  // namespace
}  // namespace qlv

namespace qlv {
namespace {

TEST(SystemCoreDumpTest, AProcessThatDisablesCoreDumpsWritesNoneAndCannotBeDumped) {
  // In a child: the test program itself stays dumpable for its tools.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The struct starts at zero, so the limits prove something only after getrlimit has succeeded;
    // that is why its result is tested first.
    rlimit limit{};
    const bool ok = DisableCoreDumps() && ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0 &&
                    limit.rlim_max == 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so WIFEXITED must hold before the code is read.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qlv
