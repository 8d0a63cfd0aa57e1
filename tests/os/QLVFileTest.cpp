#include "platform/os/QLVFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/QLVSystem.h"

namespace qlv {
namespace {

class QLVFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = TempFolder() + "qlvfiletest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
  }
  void TearDown() override {
    for (const auto& f : made_) ::unlink(f.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string PathOf(const std::string& name) {
    made_.push_back(dir_ + name);
    return dir_ + name;
  }
  // A file of `content` opened read-write.
  std::string MakeFile(const std::string& name, const std::string& content) {
    const std::string p = PathOf(name);
    QLVFile f;
    EXPECT_TRUE(f.Create(p));
    EXPECT_TRUE(f.Write(0, content.data(), content.size()));
    return p;
  }
  static std::string ReadAll(QLVFile& f) {
    int64_t size = 0;
    EXPECT_TRUE(f.GetSize(size));
    std::string s(static_cast<size_t>(size), '\0');
    size_t got = 0;
    EXPECT_TRUE(f.Read(0, s.data(), s.size(), got));
    s.resize(got);
    return s;
  }

  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(QLVFileTest, WriteReadSizeAndTruncate) {
  const std::string p = PathOf("a.db");
  QLVFile f;
  ASSERT_TRUE(f.Create(p));
  EXPECT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Access(), QLVFileAccess::ReadWrite);
  ASSERT_TRUE(f.Write(0, "hello world", 11));
  ASSERT_TRUE(f.Write(6, "WORLD!", 6));
  EXPECT_EQ(ReadAll(f), "hello WORLD!");

  // A read across the end stops there; one at the end reads nothing.
  char buf[16];
  size_t got = 99;
  ASSERT_TRUE(f.Read(10, buf, sizeof buf, got));
  EXPECT_EQ(got, 2u);
  ASSERT_TRUE(f.Read(12, buf, 1, got));
  EXPECT_EQ(got, 0u);

  ASSERT_TRUE(f.SetSize(5));
  EXPECT_EQ(ReadAll(f), "hello");
  ASSERT_TRUE(f.SetSize(8));
  EXPECT_EQ(ReadAll(f), std::string("hello\0\0\0", 8));
  EXPECT_TRUE(f.Flush());
  EXPECT_TRUE(f.Flush(true));

  EXPECT_FALSE(f.Read(-1, buf, 1, got));
  EXPECT_EQ(f.LastError(), EINVAL);
  EXPECT_FALSE(f.SetSize(-1));
  EXPECT_EQ(f.LastError(), EINVAL);
  EXPECT_TRUE(f.Close());
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(f.Close());
  EXPECT_FALSE(f.Write(0, "x", 1));
  EXPECT_EQ(f.LastError(), EBADF);
}

// A view shows the bytes as they stand, rewritten later through another
// handle or by another process, at any offset; what it cannot show is
// refused.
TEST_F(QLVFileTest, AViewSeesLaterWritesOfOtherHandlesAndProcesses) {
  const std::string p = MakeFile("v.db", std::string(10000, 'a'));
  QLVFile reader, writer;
  ASSERT_TRUE(reader.Open(p, QLVFileAccess::ReadOnly));
  ASSERT_TRUE(writer.Open(p, QLVFileAccess::ReadWrite));
  const auto seen = [](const QLVFileView& view) {
    std::string bytes(view.Size(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(view.Data()[i]);
    return bytes;
  };
  std::unique_ptr<QLVFileView> view = reader.MapView(5000, 6);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(seen(*view), "aaaaaa");
  ASSERT_TRUE(writer.Write(4998, "0123456789", 10));
  EXPECT_EQ(seen(*view), "234567");
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    QLVFile other;
    ::_exit(other.Open(p, QLVFileAccess::ReadWrite) && other.Write(5002, "XY", 2) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(seen(*view), "23XY67");
  // A writable view's stores are the file's bytes for every reader; a
  // read-only view takes none.
  EXPECT_EQ(view->WritableData(), nullptr);
  std::unique_ptr<QLVFileView> out = writer.MapView(5001, 2, true);
  ASSERT_NE(out, nullptr);
  out->WritableData()[0] = 'w';
  out->WritableData()[1] = 'v';
  EXPECT_EQ(seen(*view), "2wvY67");
  char got[4] = {};
  size_t read = 0;
  ASSERT_TRUE(reader.Read(5000, got, 4, read));
  EXPECT_EQ(std::string(got, read), "2wvY");
  // A view stays good once its handle is closed.
  ASSERT_TRUE(reader.Close());
  EXPECT_EQ(seen(*view), "2wvY67");

  EXPECT_EQ(reader.MapView(0, 1), nullptr);
  EXPECT_EQ(reader.LastError(), EBADF);
  ASSERT_TRUE(reader.Open(p, QLVFileAccess::ReadOnly));
  EXPECT_EQ(reader.MapView(-1, 1), nullptr);
  EXPECT_EQ(reader.LastError(), EINVAL);
  EXPECT_EQ(reader.MapView(0, 0), nullptr);
  EXPECT_EQ(reader.LastError(), EINVAL);
}

// A gathered write lands its parts one after the other, however many
// (more than one system call takes), with empty ones among them.
TEST_F(QLVFileTest, WritePartsPutsThePartsBackToBack) {
  const std::string p = PathOf("parts.db");
  QLVFile f;
  ASSERT_TRUE(f.Create(p));
  ASSERT_TRUE(f.Write(0, std::string(10, '.').data(), 10));
  std::vector<std::string> pieces;
  std::string expected = "..";
  for (int i = 0; i < 2500; ++i) {
    const size_t length = i % 7 == 3 ? 0 : static_cast<size_t>(i % 5 + 1);
    pieces.push_back(std::string(length, static_cast<char>('a' + i % 26)));
    expected += pieces.back();
  }
  std::vector<QLVWritePart> parts;
  for (const std::string& piece : pieces) parts.push_back({piece.data(), piece.size()});
  ASSERT_TRUE(f.WriteParts(2, parts));
  EXPECT_EQ(ReadAll(f), expected);
  EXPECT_TRUE(f.WriteParts(0, {}));
  EXPECT_EQ(ReadAll(f), expected);

  EXPECT_FALSE(f.WriteParts(-1, parts));
  EXPECT_EQ(f.LastError(), EINVAL);
  ASSERT_TRUE(f.Close());
  EXPECT_FALSE(f.WriteParts(0, parts));
  EXPECT_EQ(f.LastError(), EBADF);
}

TEST_F(QLVFileTest, SparseFileBeyondFourGiB) {
  const std::string p = PathOf("sparse.db");
  QLVFile f;
  ASSERT_TRUE(f.Create(p));
  const int64_t pos = (INT64_C(5) << 30) + 7;  // past 2^32, not block aligned
  const std::string data = "beyond four gigabytes";
  ASSERT_TRUE(f.Write(pos, data.data(), data.size())) << OsErrorMessage(f.LastError());
  int64_t size = 0;
  ASSERT_TRUE(f.GetSize(size));
  EXPECT_EQ(size, pos + static_cast<int64_t>(data.size()));

  // A fresh handle reads it back at the same position; the hole reads zeros.
  QLVFile g;
  ASSERT_TRUE(g.Open(p, QLVFileAccess::ReadOnly));
  std::string back(data.size() + 4, 'x');
  size_t got = 0;
  ASSERT_TRUE(g.Read(pos - 4, back.data(), back.size(), got));
  EXPECT_EQ(got, back.size());
  EXPECT_EQ(back, std::string(4, '\0') + data);
  // The low 32 bits of the position alone would land here: must be empty.
  ASSERT_TRUE(g.Read(pos & 0xFFFFFFFF, back.data(), 4, got));
  EXPECT_EQ(std::string(back.data(), 4), std::string(4, '\0'));
}

// Asking the length must not count as asking the file's times: a file
// system that stamps finely once they were asked gives the next write a
// new time then, and every flush after such a write writes the inode too.
// A write after a stat gets a fine time; one after GetSize alone keeps the
// coarse clock, which lags the real one, so the file keeps the first
// write's time unless a clock tick falls between the two writes.
TEST_F(QLVFileTest, GetSizeDoesNotAskForTheTimes) {
  const std::string p = PathOf("times.db");
  QLVFile f;
  ASSERT_TRUE(f.Create(p));
  auto modified = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mtim;
  };
  auto before = [](const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
  };
  bool kept = false;
  for (int attempt = 0; attempt < 10 && !kept; ++attempt) {
    modified();
    ASSERT_TRUE(f.Write(0, "a", 1));
    timespec between {};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &between), 0);
    int64_t size = 0;
    ASSERT_TRUE(f.GetSize(size));
    EXPECT_EQ(size, 1);
    ASSERT_TRUE(f.Write(0, "b", 1));
    kept = before(modified(), between);
  }
  EXPECT_TRUE(kept) << "each write after GetSize got a time of its own";
}

TEST_F(QLVFileTest, CreateEmptiesCreateNewRefusesOpenMissingFails) {
  const std::string p = MakeFile("c.db", "old content");
  QLVFile f;
  EXPECT_FALSE(f.CreateNew(p));
  EXPECT_EQ(f.LastError(), EEXIST);
  ASSERT_TRUE(f.Create(p));
  int64_t size = -1;
  ASSERT_TRUE(f.GetSize(size));
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(f.Create(p)) << "already open";

  QLVFile g;
  EXPECT_FALSE(g.Open(dir_ + "missing.db", QLVFileAccess::ReadOnly));
  EXPECT_EQ(g.LastError(), ENOENT);
  EXPECT_FALSE(g.IsOpen());
  EXPECT_FALSE(g.Open(dir_, QLVFileAccess::ReadOnly));
  EXPECT_EQ(g.LastError(), EISDIR);
  ASSERT_TRUE(g.CreateNew(PathOf("new.db")));
}

// The length an open found is kept without a later look: another handle's
// growth shows in GetSize only; an emptying open found 0; a closed file has
// none.
TEST_F(QLVFileTest, TheOpenedSizeIsWhatTheOpenFound) {
  const std::string p = MakeFile("o.db", "12345");
  QLVFile f, g;
  ASSERT_TRUE(f.Open(p, QLVFileAccess::ReadWrite));
  ASSERT_TRUE(g.Open(p, QLVFileAccess::ReadWrite));
  ASSERT_TRUE(g.Write(5, "67890", 5));
  int64_t opened = -1, now = -1;
  ASSERT_TRUE(f.OpenedSize(opened));
  ASSERT_TRUE(f.GetSize(now));
  EXPECT_EQ(opened, 5);
  EXPECT_EQ(now, 10);
  ASSERT_TRUE(g.Close());
  ASSERT_TRUE(f.Close());
  EXPECT_FALSE(f.OpenedSize(opened));

  QLVFile h;
  ASSERT_TRUE(h.Create(p));
  ASSERT_TRUE(h.OpenedSize(opened));
  EXPECT_EQ(opened, 0);
}

TEST_F(QLVFileTest, ReadOnlyFile) {
  const std::string p = MakeFile("ro.db", "frozen");
  ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
  QLVFile rw;
  const bool opened = rw.Open(p, QLVFileAccess::ReadWrite);
  if (geteuid() != 0) {
    // Root writes whatever the permission bits say.
    EXPECT_FALSE(opened);
    EXPECT_EQ(rw.LastError(), EACCES);
  }
  QLVFile ro;
  ASSERT_TRUE(ro.Open(p, QLVFileAccess::ReadOnly));
  EXPECT_EQ(ro.Access(), QLVFileAccess::ReadOnly);
  EXPECT_EQ(ReadAll(ro), "frozen");
  EXPECT_FALSE(ro.Write(0, "x", 1));
  EXPECT_EQ(ro.LastError(), EBADF);
  EXPECT_FALSE(ro.SetSize(0));
}

TEST_F(QLVFileTest, ExistsDeleteAndRenameWithoutReplacing) {
  const std::string a = MakeFile("a.txt", "A");
  const std::string b = MakeFile("b.txt", "B");
  const std::string c = PathOf("c.txt");
  EXPECT_TRUE(FileExists(a));
  EXPECT_FALSE(FileExists(c));
  EXPECT_FALSE(FileExists(dir_)) << "a directory is not a file";

  int err = 0;
  EXPECT_FALSE(RenameFile(a, b, &err));
  EXPECT_EQ(err, EEXIST);
  QLVFile check;
  ASSERT_TRUE(check.Open(b, QLVFileAccess::ReadOnly));
  EXPECT_EQ(ReadAll(check), "B") << "target must survive";

  ASSERT_TRUE(RenameFile(a, c, &err));
  EXPECT_FALSE(FileExists(a));
  EXPECT_TRUE(FileExists(c));
  ASSERT_TRUE(DeleteFile(c, &err));
  EXPECT_FALSE(FileExists(c));
  EXPECT_FALSE(DeleteFile(c, &err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_FALSE(OsErrorMessage(ENOENT).empty());
}

TEST_F(QLVFileTest, ReplaceAndExchangeNamesInOneStepAndTheFolderIsListed) {
  const std::string a = MakeFile("a.txt", "A");
  const std::string b = MakeFile("b.txt", "B");
  const std::string c = MakeFile("c.txt", "C");
  auto content = [](const std::string& path) {
    QLVFile file;
    return file.Open(path, QLVFileAccess::ReadOnly) ? ReadAll(file) : std::string("<none>");
  };
  int err = 0;
  ASSERT_TRUE(ExchangeFiles(a, b, &err)) << OsErrorMessage(err);
  EXPECT_EQ(content(a), "B");
  EXPECT_EQ(content(b), "A");
  // A handle open on the replaced file keeps reading its old bytes.
  QLVFile held;
  ASSERT_TRUE(held.Open(b, QLVFileAccess::ReadOnly));
  ASSERT_TRUE(ReplaceFile(c, b, &err)) << OsErrorMessage(err);
  EXPECT_EQ(content(b), "C");
  EXPECT_FALSE(FileExists(c));
  EXPECT_EQ(ReadAll(held), "A");
  EXPECT_FALSE(ReplaceFile(c, b, &err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_FALSE(ExchangeFiles(c, b, &err));
  EXPECT_EQ(err, ENOENT);
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(dir_, names, &err));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_FALSE(ListFolder(PathOf("missing"), names, &err));
  EXPECT_EQ(err, ENOENT);
}

TEST(QLVFilePaths, EngineNamesBecomeUtf8) {
  EXPECT_EQ(PathFromAnsi("/tmp/M\xFC"
                         "ller\x80.db"),
            "/tmp/M\xC3\xBCller\xE2\x82\xAC.db");
  EXPECT_EQ(PathFromWide(u"/tmp/\u00E4.db"), "/tmp/\xC3\xA4.db");
  EXPECT_EQ(WideFromPath("/tmp/\xC3\xA4.db"), u"/tmp/\u00E4.db");
}

// Every way of naming one file gives one canonical path; names that differ
// only in letter case are two files.
// A file kept beside a database is opened only at its own name: a link
// there, dangling or not, and anything but a plain file are refused
// without touching what they point at.
TEST_F(QLVFileTest, RefusingLinksOpensOnlyAPlainFileAtThatName) {
  const std::string target = MakeFile("target", "keep me");
  const std::string missing = PathOf("missing");
  const struct {
    const char* Name;
    std::function<void(const std::string&)> Plant;
    int Error;
  } cases[] = {
      {"link to a file", [&](const std::string& at) { ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0); }, ELOOP},
      {"dangling link", [&](const std::string& at) { ASSERT_EQ(::symlink(missing.c_str(), at.c_str()), 0); }, ELOOP},
      {"FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string at = PathOf(std::string("beside-") + std::to_string(&c - cases));
    c.Plant(at);
    for (QLVFileAccess access : {QLVFileAccess::ReadOnly, QLVFileAccess::ReadWrite}) {
      QLVFile f;
      EXPECT_FALSE(f.OpenLockable(at, access, false, QLVLinks::Refuse));
      EXPECT_EQ(f.LastError(), c.Error);
    }
    QLVFile made;
    EXPECT_FALSE(made.CreateLockableNew(at, 0600));
    EXPECT_EQ(made.LastError(), EEXIST);
  }
  QLVFile t;
  ASSERT_TRUE(t.Open(target, QLVFileAccess::ReadOnly));
  EXPECT_EQ(ReadAll(t), "keep me");
  EXPECT_FALSE(FileExists(missing));
  QLVFile plain;
  EXPECT_TRUE(plain.OpenLockable(target, QLVFileAccess::ReadWrite, false, QLVLinks::Refuse));
}

// A new file beside a database gets exactly the bits asked for, whatever
// the umask narrows or leaves.
TEST_F(QLVFileTest, CreateNewGivesExactlyThePermissionBitsAskedFor) {
  const struct {
    mode_t Umask;
    int32_t Mode;
    uint32_t Expected;
  } cases[] = {{022, 0600, 0600}, {022, 0640, 0640}, {077, 0640, 0640}, {0, 0600, 0600}, {027, -1, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.Umask) + " mode " + std::to_string(c.Mode));
    const std::string p = PathOf("new-" + std::to_string(&c - cases));
    const mode_t old = ::umask(c.Umask);
    QLVFile f;
    const bool made = f.CreateLockableNew(p, c.Mode);
    ::umask(old);
    ASSERT_TRUE(made) << OsErrorMessage(f.LastError());
    uint32_t bits = 0;
    ASSERT_TRUE(f.GetPermissions(bits));
    EXPECT_EQ(bits, c.Expected);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.Expected);
    QLVFile again;
    EXPECT_FALSE(again.CreateLockableNew(p, c.Mode));
    EXPECT_EQ(again.LastError(), EEXIST);
  }
}

TEST_F(QLVFileTest, CanonicalPathsTellFilesApart) {
  const std::string file = MakeFile("Data.db", "D");
  const std::string otherCase = MakeFile("data.db", "d");
  const std::string canonical = CanonicalFilePath(file);
  ASSERT_FALSE(canonical.empty());
  EXPECT_EQ(canonical.front(), '/');

  const std::string dirLink = PathOf("dirlink");
  ASSERT_EQ(::symlink(dir_.c_str(), dirLink.c_str()), 0);
  const std::string fileLink = PathOf("filelink.db");
  ASSERT_EQ(::symlink(file.c_str(), fileLink.c_str()), 0);
  const std::string relative = std::filesystem::relative(file).string();
  ASSERT_FALSE(relative.empty());
  ASSERT_NE(relative.front(), '/');

  for (const std::string& name : {dir_ + "./Data.db", dir_ + "/missing/../Data.db", dir_ + "//Data.db",
                                  dirLink + "/Data.db", fileLink, relative}) {
    EXPECT_EQ(CanonicalFilePath(name), canonical) << name;
    EXPECT_TRUE(IsSameFile(name, file)) << name;
  }

  EXPECT_NE(CanonicalFilePath(otherCase), canonical);
  EXPECT_FALSE(IsSameFile(otherCase, file));

  const std::string hardLink = PathOf("hard.db");
  ASSERT_EQ(::link(file.c_str(), hardLink.c_str()), 0);
  EXPECT_TRUE(IsSameFile(hardLink, file)) << "a second name of one inode";

  // A file not made yet: the existing folders resolve, the rest stays.
  const std::string later = dir_ + "later.db";
  EXPECT_EQ(CanonicalFilePath(dirLink + "/later.db"), CanonicalFilePath(later));
  EXPECT_TRUE(IsSameFile(dirLink + "/later.db", later));
  EXPECT_FALSE(IsSameFile(dir_ + "Later.db", later));
  EXPECT_EQ(CanonicalFilePath(dir_), CanonicalFilePath(dir_ + "."));

  EXPECT_EQ(CanonicalFilePath(""), "");
  EXPECT_FALSE(IsSameFile("", ""));
}

// --- byte-range locks ------------------------------------------------------

class QLVFileLockTest : public QLVFileTest {
 protected:
  void SetUp() override {
    QLVFileTest::SetUp();
    path_ = MakeFile("locks.db", std::string(400, 'x'));
  }
  QLVFile OpenRW(QLVFileShare share = QLVFileShare::Shared) {
    QLVFile f;
    EXPECT_TRUE(f.Open(path_, QLVFileAccess::ReadWrite, share)) << OsErrorMessage(f.LastError());
    return f;
  }
  std::string path_;
};

TEST_F(QLVFileLockTest, SecondHandleInTheSameProcessIsRefused) {
  QLVFile a = OpenRW();
  QLVFile b = OpenRW();
  ASSERT_TRUE(a.LockRange(330, 1));
  EXPECT_FALSE(b.LockRange(330, 1));
  EXPECT_EQ(b.LastError(), EAGAIN);
  EXPECT_FALSE(b.LockRange(320, 20)) << "overlap";
  EXPECT_TRUE(b.LockRange(331, 1)) << "the neighbour byte is free";
  EXPECT_TRUE(b.IsRangeLocked(330, 1));
  EXPECT_TRUE(a.IsRangeLocked(331, 1));
  EXPECT_FALSE(a.IsRangeLocked(332, 1));
  // Elsewhere: another handle's locks only, however the range is cut.
  EXPECT_FALSE(a.IsRangeLockedElsewhere(330, 1));
  EXPECT_TRUE(a.IsRangeLockedElsewhere(331, 1));
  EXPECT_TRUE(a.IsRangeLockedElsewhere(300, 100));
  EXPECT_FALSE(a.IsRangeLockedElsewhere(332, 10));
  EXPECT_TRUE(a.IsRangeLockedElsewhere(-1, 1)) << "a look that fails counts as locked";
  ASSERT_TRUE(a.UnlockRange(330, 1));
  EXPECT_TRUE(b.LockRange(330, 1));
}

TEST_F(QLVFileLockTest, AHandleDoesNotStackLocksOnItsOwnRange) {
  QLVFile a = OpenRW();
  ASSERT_TRUE(a.LockRange(100, 10));
  EXPECT_FALSE(a.LockRange(105, 1));
  EXPECT_TRUE(a.IsRangeLocked(100, 1)) << "own locks count";
  // An unlock must name a range exactly as locked.
  EXPECT_FALSE(a.UnlockRange(100, 5));
  EXPECT_EQ(a.LastError(), ENOLCK);
  EXPECT_FALSE(a.UnlockRange(200, 1));
  ASSERT_TRUE(a.UnlockRange(100, 10));
  EXPECT_FALSE(a.UnlockRange(100, 10));

  // Adjacent ranges are separate locks: freeing one keeps the other.
  ASSERT_TRUE(a.LockRange(0, 1));
  ASSERT_TRUE(a.LockRange(1, 1));
  ASSERT_TRUE(a.UnlockRange(0, 1));
  QLVFile b = OpenRW();
  EXPECT_TRUE(b.LockRange(0, 1));
  EXPECT_FALSE(b.LockRange(1, 1));
}

TEST_F(QLVFileLockTest, IsRangeLockedLeavesNoLockBehind) {
  QLVFile a = OpenRW();
  QLVFile b = OpenRW();
  EXPECT_FALSE(a.IsRangeLocked(50, 4));
  EXPECT_TRUE(b.LockRange(50, 4));
}

TEST_F(QLVFileLockTest, InvalidRanges) {
  QLVFile a = OpenRW();
  const std::pair<int64_t, int64_t> bad[] = {
      {0, 0}, {0, -1}, {-1, 1}, {QLVFile::kShareLockOffset, 1}, {INT64_MAX, 1}, {INT64_MAX - 10, 100}};
  for (const auto& [off, len] : bad) {
    EXPECT_FALSE(a.LockRange(off, len)) << off << "+" << len;
    EXPECT_EQ(a.LastError(), EINVAL);
  }
  // Far beyond the end of the file is fine: a lock is only a byte range.
  EXPECT_TRUE(a.LockRange(INT64_C(1) << 40, INT32_MAX));
}

TEST_F(QLVFileLockTest, ClosingTheHandleFreesItsLocksButClosingAnotherDescriptorDoesNot) {
  QLVFile a = OpenRW();
  ASSERT_TRUE(a.LockRange(330, 3));
  {
    // Some other part of the process opens and closes the same file.
    QLVFile c = OpenRW();
    const int fd = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  QLVFile b = OpenRW();
  EXPECT_FALSE(b.LockRange(331, 1));

  // Moving the handle keeps its locks; closing it frees them.
  QLVFile moved = std::move(a);
  EXPECT_FALSE(a.IsOpen());
  EXPECT_FALSE(b.LockRange(331, 1));
  ASSERT_TRUE(moved.Close());
  EXPECT_TRUE(b.LockRange(331, 1));
}

TEST_F(QLVFileLockTest, ReadOnlyHandlesExcludeWritersButNotEachOther) {
  QLVFile ro1;
  QLVFile ro2;
  ASSERT_TRUE(ro1.Open(path_, QLVFileAccess::ReadOnly));
  ASSERT_TRUE(ro2.Open(path_, QLVFileAccess::ReadOnly));
  QLVFile rw = OpenRW();
  ASSERT_TRUE(ro1.LockRange(10, 1));
  EXPECT_FALSE(rw.LockRange(10, 1));
  EXPECT_TRUE(rw.IsRangeLocked(10, 1));
  EXPECT_TRUE(ro2.LockRange(10, 1));
  ASSERT_TRUE(rw.LockRange(20, 1));
  EXPECT_FALSE(ro1.LockRange(20, 1));
  EXPECT_TRUE(ro1.IsRangeLocked(20, 1));
}

TEST_F(QLVFileLockTest, ShareModes) {
  {
    QLVFile ex = OpenRW(QLVFileShare::Exclusive);
    QLVFile other;
    EXPECT_FALSE(other.Open(path_, QLVFileAccess::ReadOnly));
    EXPECT_EQ(other.LastError(), EBUSY);
    EXPECT_FALSE(other.Open(path_, QLVFileAccess::ReadWrite, QLVFileShare::Exclusive));
    // Creating over a file held exclusively leaves its content alone.
    EXPECT_FALSE(other.Create(path_));
    EXPECT_EQ(other.LastError(), EBUSY);
    EXPECT_EQ(ReadAll(ex).size(), 400u);
  }
  {
    QLVFile shared = OpenRW();
    QLVFile ex;
    EXPECT_FALSE(ex.Open(path_, QLVFileAccess::ReadWrite, QLVFileShare::Exclusive));
    EXPECT_EQ(ex.LastError(), EBUSY);
    EXPECT_FALSE(ex.Open(path_, QLVFileAccess::ReadOnly, QLVFileShare::Exclusive));
    EXPECT_EQ(ex.LastError(), EBUSY);
    QLVFile second = OpenRW();
    EXPECT_TRUE(second.IsOpen());
  }
  QLVFile ex = OpenRW(QLVFileShare::Exclusive);
  EXPECT_TRUE(ex.IsOpen()) << "free again once the others closed";
}

// A second handle is admitted when neither handle denies what the other
// does: reading, writing, or both.
TEST_F(QLVFileLockTest, DenyReadAndDenyWriteKeepOutTheOtherHandles) {
  using A = QLVFileAccess;
  using S = QLVFileShare;
  struct Case {
    const char* what;
    A firstAccess;
    S firstShare;
    A secondAccess;
    S secondShare;
    bool admitted;
  } cases[] = {
      {"reader denying writes, then a reader", A::ReadOnly, S::DenyWrite, A::ReadOnly, S::Shared, true},
      {"reader denying writes, then a writer", A::ReadOnly, S::DenyWrite, A::ReadWrite, S::Shared, false},
      {"reader denying writes, then a write-only handle", A::ReadOnly, S::DenyWrite, A::WriteOnly, S::Shared, false},
      {"two readers denying writes", A::ReadOnly, S::DenyWrite, A::ReadOnly, S::DenyWrite, true},
      {"a writer, then a reader denying writes", A::ReadWrite, S::Shared, A::ReadOnly, S::DenyWrite, false},
      {"a reader, then a reader denying writes", A::ReadOnly, S::Shared, A::ReadOnly, S::DenyWrite, true},
      {"writer denying reads, then a reader", A::WriteOnly, S::DenyRead, A::ReadOnly, S::Shared, false},
      {"writer denying reads, then a writer", A::WriteOnly, S::DenyRead, A::WriteOnly, S::Shared, true},
      {"a write-only handle, then one denying reads", A::WriteOnly, S::Shared, A::WriteOnly, S::DenyRead, true},
      {"a reader, then one denying reads", A::ReadOnly, S::Shared, A::WriteOnly, S::DenyRead, false},
      {"read-only exclusive, then a reader", A::ReadOnly, S::Exclusive, A::ReadOnly, S::Shared, false},
      {"a reader, then read-only exclusive", A::ReadOnly, S::Shared, A::ReadOnly, S::Exclusive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QLVFile first;
    ASSERT_TRUE(first.Open(path_, c.firstAccess, c.firstShare)) << OsErrorMessage(first.LastError());
    QLVFile second;
    EXPECT_EQ(second.Open(path_, c.secondAccess, c.secondShare), c.admitted);
    if (!c.admitted) {
      EXPECT_EQ(second.LastError(), EBUSY);
      EXPECT_FALSE(second.IsOpen());
    }
    first.Close();
    second.Close();
    QLVFile later;
    EXPECT_TRUE(later.Open(path_, c.secondAccess, c.secondShare)) << "free again once the first closed";
  }

  // Creating over a file a reader holds against writers leaves it alone.
  QLVFile reader;
  ASSERT_TRUE(reader.Open(path_, QLVFileAccess::ReadOnly, QLVFileShare::DenyWrite));
  QLVFile creator;
  EXPECT_FALSE(creator.Create(path_));
  EXPECT_EQ(creator.LastError(), EBUSY);
  EXPECT_EQ(ReadAll(reader).size(), 400u);
}

// Reads one byte from `fd`; '\0' on end of pipe.
char ReadByte(int fd) {
  char c = 0;
  while (::read(fd, &c, 1) < 0 && errno == EINTR) {}
  return c;
}

void WriteByte(int fd, char c) {
  while (::write(fd, &c, 1) < 0 && errno == EINTR) {}
}

TEST_F(QLVFileLockTest, AnotherProcessWaitsForTheUnlock) {
  QLVFile parent = OpenRW();
  ASSERT_TRUE(parent.LockRange(330, 1));
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's own handle; the parent's inherited descriptor is another
    // open file description.
    QLVFile mine;
    if (!mine.Open(path_, QLVFileAccess::ReadWrite)) _exit(10);
    WriteByte(toParent[1], mine.LockRange(330, 1) ? 'Y' : 'N');
    WriteByte(toParent[1], mine.IsRangeLocked(330, 1) ? 'Y' : 'N');
    if (ReadByte(toChild[0]) != 'u') _exit(11);
    WriteByte(toParent[1], mine.LockRange(330, 1) ? 'Y' : 'N');
    _exit(0);
  }
  EXPECT_EQ(ReadByte(toParent[0]), 'N') << "child got the byte the parent holds";
  EXPECT_EQ(ReadByte(toParent[0]), 'Y') << "child does not see the parent's lock";
  ASSERT_TRUE(parent.UnlockRange(330, 1));
  WriteByte(toChild[1], 'u');
  EXPECT_EQ(ReadByte(toParent[0]), 'Y') << "child could not lock after the unlock";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The child exited holding the byte; its process end freed it.
  EXPECT_TRUE(parent.LockRange(330, 1));
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

TEST_F(QLVFileLockTest, KillingTheHolderFreesItsLock) {
  int toParent[2];
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    QLVFile mine;
    const bool ok = mine.Open(path_, QLVFileAccess::ReadWrite) && mine.LockRange(331, 1);
    WriteByte(toParent[1], ok ? 'L' : 'F');
    for (;;) ::pause();
  }
  EXPECT_EQ(ReadByte(toParent[0]), 'L');
  QLVFile parent = OpenRW();
  EXPECT_FALSE(parent.LockRange(331, 1));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(parent.LockRange(331, 1));
  ::close(toParent[0]);
  ::close(toParent[1]);
}

TEST_F(QLVFileLockTest, ShareModeHoldsAcrossProcesses) {
  QLVFile ex = OpenRW(QLVFileShare::Exclusive);
  QLVFile reader;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    QLVFile mine;
    _exit(!mine.Open(path_, QLVFileAccess::ReadOnly) && mine.LastError() == EBUSY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A reader denying writes: another process may read, not write.
  ex.Close();
  ASSERT_TRUE(reader.Open(path_, QLVFileAccess::ReadOnly, QLVFileShare::DenyWrite));
  const pid_t pid2 = ::fork();
  ASSERT_GE(pid2, 0);
  if (pid2 == 0) {
    QLVFile r, w;
    const bool ok =
        r.Open(path_, QLVFileAccess::ReadOnly) && !w.Open(path_, QLVFileAccess::ReadWrite) && w.LastError() == EBUSY;
    _exit(ok ? 0 : 1);
  }
  ASSERT_EQ(::waitpid(pid2, &status, 0), pid2);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(QLVFileLockTest, SidecarIsNeitherFollowedNorTrustedAndOpenToEveryUser) {
  const std::string sidecar = QLVFile::SidecarPathFor(path_);
  ASSERT_FALSE(sidecar.empty());
  ::unlink(sidecar.c_str());
  const std::string target = dir_ + "target";

  // A symbolic link planted under the sidecar's name is not followed.
  ASSERT_EQ(::symlink(target.c_str(), sidecar.c_str()), 0);
  QLVFile ro;
  EXPECT_FALSE(ro.OpenLockable(path_, QLVFileAccess::ReadOnly, false));
  EXPECT_EQ(ro.LastError(), ELOOP);
  EXPECT_FALSE(FileExists(target));
  QLVFile rw;  // a read-write handle needs no sidecar
  EXPECT_TRUE(rw.OpenLockable(path_, QLVFileAccess::ReadWrite, false));
  rw.Close();
  ::unlink(sidecar.c_str());

  // Nor does a FIFO hang the open.
  ASSERT_EQ(::mkfifo(sidecar.c_str(), 0666), 0);
  EXPECT_FALSE(ro.OpenLockable(path_, QLVFileAccess::ReadOnly, false));
  EXPECT_EQ(ro.LastError(), EINVAL);
  ::unlink(sidecar.c_str());

  // Read-only handles of other users must be able to open it.
  const mode_t old = ::umask(077);
  EXPECT_TRUE(ro.OpenLockable(path_, QLVFileAccess::ReadOnly, false)) << OsErrorMessage(ro.LastError());
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(sidecar.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_TRUE(ro.LockRange(330, 1));
  ro.Close();
  ::unlink(sidecar.c_str());
}

TEST_F(QLVFileLockTest, LockableShareModesAreWholeFileLocks) {
  QLVFile ex;
  ASSERT_TRUE(ex.OpenLockable(path_, QLVFileAccess::ReadOnly, true));
  QLVFile other;
  EXPECT_FALSE(other.OpenLockable(path_, QLVFileAccess::ReadOnly, false));
  EXPECT_EQ(other.LastError(), EBUSY);
  EXPECT_FALSE(other.CreateLockable(path_));
  EXPECT_EQ(other.LastError(), EBUSY);
  EXPECT_EQ(ReadAll(ex), std::string(400, 'x'));  // the refused create truncated nothing
  ex.Close();
  QLVFile a, b;
  EXPECT_TRUE(a.OpenLockable(path_, QLVFileAccess::ReadWrite, false));
  EXPECT_TRUE(b.OpenLockable(path_, QLVFileAccess::ReadOnly, false));
  EXPECT_FALSE(other.OpenLockable(path_, QLVFileAccess::WriteOnly, false));
  EXPECT_EQ(other.LastError(), EINVAL);
  ::unlink(QLVFile::SidecarPathFor(path_).c_str());
}

}  // namespace
}  // namespace qlv
