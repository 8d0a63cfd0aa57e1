#include "engine/storage/QLVDatabaseFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "platform/os/QLVSystem.h"
#include "support/ErrorCodes.h"
#include "support/FaultFileSystem.h"

extern char** environ;

namespace qlv {
namespace {

namespace fs = std::filesystem;
using test::ExpectCode;
using test::FaultFileSystem;

constexpr std::string_view kChildFlag = "--qlv-db-lock-child";

// ---- The child program --------------------------------------------------
// This test program started again with kChildFlag opens a database file
// and reports on stdout:
//   E<code>   the open failed with that code
//   L / R     the lock of the byte was granted / refused
//   O         opened (no lock asked)
// then holds everything until its stdin closes. Arguments: path, "ro" or
// "rw", "ex" or "sh", the byte to lock or -1.
int RunChild(const std::vector<std::string>& args) {
  TQLVDatabaseFile file;
  TQLVAccessMode access = args[1] == "ro" ? TQLVAccessMode::amReadOnly : TQLVAccessMode::amReadWrite;
  TQLVShareMode share = args[2] == "ex" ? TQLVShareMode::smExclusive : TQLVShareMode::smShared;
  const int64_t offset = std::stoll(args[3]);
  try {
    file.OpenFile(args[0], u"", access, share, false);
  } catch (const EQLVException& e) {
    std::printf("E%d\n", e.NativeError());
    std::fflush(stdout);
    return 0;
  }
  if (offset >= 0)
    std::printf("%s\n", file.LockByte(offset, 1, true) ? "L" : "R");
  else
    std::printf("O\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {}
  return 0;
}

// Runs before the test framework when the program is started as a child.
[[maybe_unused]] const bool kIsChild = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  if (args.size() == 6 && args[1] == kChildFlag) ::_exit(RunChild({args.begin() + 2, args.end()}));
  return false;
}();

class Child {
 public:
  Child(const std::string& path, const char* access, const char* share, int64_t offset) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string off = std::to_string(offset);
    std::vector<char*> argv = {const_cast<char*>(self.c_str()),
                               const_cast<char*>(kChildFlag.data()),
                               const_cast<char*>(path.c_str()),
                               const_cast<char*>(access),
                               const_cast<char*>(share),
                               const_cast<char*>(off.c_str()),
                               nullptr};
    EXPECT_EQ(::posix_spawn(&FPid, self.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    FToChild = in[1];
    FFromChild = out[0];
  }
  ~Child() {
    if (FToChild >= 0) ::close(FToChild);
    ::close(FFromChild);
    if (FPid > 0) ::waitpid(FPid, nullptr, 0);
  }
  // The child's one-line report.
  std::string Report() {
    std::string line;
    char c;
    while (::read(FFromChild, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  void Kill() {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  int FToChild = -1;
  int FFromChild = -1;
};

// ---- Fixtures -----------------------------------------------------------

// A valid database header (signature and version) followed by `tail` bytes.
std::string DatabaseBytes(double version = 11.2, size_t tail = 100) {
  std::string bytes(QLVDBHeaderSize + tail, '\0');
  std::memcpy(bytes.data(), "QLV5", 4);
  EncodeFixed<double>(reinterpret_cast<uint8_t*>(bytes.data()) + 4, version);
  return bytes;
}

// Random bytes without a 'Q', so they hold no signature by chance.
std::string NoiseBytes(size_t size, uint32_t seed = 7) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) {
    b = static_cast<char>(gen());
    if (b == 'Q') b = 'q';
  }
  return bytes;
}

// Byte-range (open-file-description) locks of /proc/locks on one file:
// "WRITE 330" for an exclusive lock from byte 330.
std::vector<std::string> LocksOn(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  const auto read = [&] {
    std::ifstream in("/proc/locks");
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string number, kind, advisory, mode, pid, where, start;
      fields >> number >> kind;
      if (kind == "->") continue;  // a waiter holds nothing
      fields >> advisory >> mode >> pid >> where >> start;
      if (where != id || kind != "OFDLCK") continue;
      std::string lock = mode + " " + start;
      // No two write locks of a byte can be held at once: a second line is
      // the listing's, not a lock.
      if (mode == "WRITE" && std::find(found.begin(), found.end(), lock) != found.end()) continue;
      found.push_back(std::move(lock));
    }
    return found;
  };
  // The kernel lists the locks in pieces: while other processes lock and
  // unlock, one read may show a line twice or miss it. Two reads that
  // agree are the list.
  std::vector<std::string> last = read();
  for (int tries = 0; tries < 100; ++tries) {
    std::vector<std::string> again = read();
    if (again == last) break;
    last = std::move(again);
  }
  return last;
}

class QLVDatabaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = TempFolder() + "qlvdbfile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl + "/";
  }
  void TearDown() override {
    // The sidecars outlive their files by design; these files are ours.
    for (const auto& entry : fs::directory_iterator(FDir)) fs::remove(QLVFile::SidecarPathFor(entry.path()));
    fs::remove_all(FDir);
  }

  std::string PathOf(const std::string& name) const { return FDir + name; }
  std::string MakeFile(const std::string& name, const std::string& content) const {
    std::ofstream(PathOf(name), std::ios::binary) << content;
    return PathOf(name);
  }
  static void Open(TQLVDatabaseFile& file, const std::string& path, TQLVAccessMode access,
                   TQLVShareMode share = TQLVShareMode::smShared) {
    file.OpenFile(path, u"", access, share, false);
  }

  std::string FDir;
};

// ---- Create, open, close, delete, rename ----------------------------------

TEST_F(QLVDatabaseFileTest, CreateEmptiesAndRefusesAFileOpenElsewhere) {
  const std::string path = MakeFile("a.qlv", std::string(100, 'x'));
  TQLVDatabaseFile file;
  file.CreateAndOpenFile(path, u"");
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(file.AccessMode(), TQLVAccessMode::amReadWrite);
  EXPECT_EQ(file.ShareMode(), TQLVShareMode::smExclusive);
  file.CloseFile();

  // A file held by a shared handle keeps its bytes.
  MakeFile("b.qlv", std::string(100, 'y'));
  TQLVDatabaseFile holder;
  Open(holder, PathOf("b.qlv"), TQLVAccessMode::amReadOnly);
  TQLVDatabaseFile other;
  const std::string text = ExpectCode(30361, [&] { other.CreateAndOpenFile(PathOf("b.qlv"), u""); });
  EXPECT_EQ(text.rfind("Cannot create file: '" + PathOf("b.qlv") + "' Error code: " + std::to_string(EBUSY), 0), 0)
      << text;
  EXPECT_EQ(fs::file_size(PathOf("b.qlv")), 100u);
  EXPECT_FALSE(other.IsOpened());
}

TEST_F(QLVDatabaseFileTest, StateAndNameErrors) {
  const std::string path = MakeFile("a.qlv", DatabaseBytes());
  TQLVDatabaseFile file;
  EXPECT_EQ(ExpectCode(30374, [&] { file.CreateAndOpenFile("", u""); }),
            "Cannot create file with blank FileName - Native error: 30374");

  TQLVAccessMode access = TQLVAccessMode::amReadWrite;
  TQLVShareMode share = TQLVShareMode::smShared;
  // The 8-bit name runs straight into the UTF-16 one.
  EXPECT_EQ(ExpectCode(11351, [&] { file.OpenFile(PathOf("missing"), u"-wide", access, share, false); }),
            "Error - database file '" + PathOf("missing") + "-wide' does not exists - Native error: 11351");
  ExpectCode(30364, [&] { file.OpenFile(PathOf("missing"), u"", access, share, true); });

  uint8_t byte = 0;
  EXPECT_EQ(ExpectCode(30376, [&] { file.ReadBuffer(&byte, 1, 0, 1234); }),
            "Cannot perform this operation (ReadBuffer) on a closed file - Native error: 30376");
  const struct {
    const char* name;
    std::function<void()> call;
  } closedCalls[] = {
      {"WriteBuffer", [&] { file.WriteBuffer(&byte, 1, 0, 1234); }},
      {"GetSize", [&] { file.GetSize(); }},
      {"SetSize", [&] { file.SetSize(1); }},
      {"GetPosition", [&] { file.GetPosition(); }},
      {"SetPosition", [&] { file.SetPosition(1); }},
      {"FlushFileBuffers", [&] { file.FlushFileBuffers(); }},
      {"LockByte", [&] { file.LockByte(0, 1, true); }},
      {"UnlockByte", [&] { file.UnlockByte(0, 1, true); }},
      {"IsByteLocked", [&] { file.IsByteLocked(0); }},
      {"IsRegionLocked", [&] { file.IsRegionLocked(0, 1); }},
      {"CloseFile", [&] { file.CloseFile(); }},
  };
  for (const auto& c : closedCalls) {
    EXPECT_NE(ExpectCode(30376, c.call).find(std::string("(") + c.name + ")"), std::string::npos) << c.name;
  }

  Open(file, path, TQLVAccessMode::amReadWrite);
  EXPECT_EQ(ExpectCode(30377, [&] { file.OpenFile(path, u"", access, share, false); }),
            "Cannot perform this operation (OpenFile) on a opened file - Native error: 30377");
  ExpectCode(30377, [&] { file.CreateAndOpenFile(path, u""); });
  ExpectCode(30377, [&] { file.DeleteFile(); });
  file.CloseFile();

  access = static_cast<TQLVAccessMode>(7);
  EXPECT_EQ(ExpectCode(30366, [&] { file.OpenFile(path, u"", access, share, false); }),
            "Unknown Access mode: '7' - Native error: 30366");
  access = TQLVAccessMode::amReadWrite;
  share = static_cast<TQLVShareMode>(9);
  ExpectCode(30367, [&] { file.OpenFile(path, u"", access, share, false); });
}

TEST_F(QLVDatabaseFileTest, WideNameOutsideTheAnsiCodePage) {
  const std::u16string wide = u"данные-数据.qlv";
  TQLVDatabaseFile file;
  file.CreateAndOpenFile("", fs::path(FDir).u16string() + wide);
  file.WriteBuffer("abc", 3, 0, 1);
  file.CloseFile();
  const fs::path made = fs::path(FDir) / fs::path(wide);
  EXPECT_EQ(fs::file_size(made), 3u);
  EXPECT_TRUE(fs::exists(PathOf("\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5-\xE6\x95\xB0\xE6\x8D\xAE.qlv")));
  file.DeleteFile();
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(QLVDatabaseFileTest, DeleteRemovesOnlyTheFileItNames) {
  MakeFile("ansi.qlv", "a");
  MakeFile("wide.qlv", "w");
  TQLVDatabaseFile file;
  file.CreateAndOpenFile(PathOf("ansi.qlv"), fs::path(PathOf("wide.qlv")).u16string());
  file.CloseFile();
  file.DeleteFile();
  EXPECT_FALSE(fs::exists(PathOf("wide.qlv")));
  EXPECT_EQ(fs::file_size(PathOf("ansi.qlv")), 1u);  // the other name is not touched

  TQLVDatabaseFile ansiOnly;
  ansiOnly.CreateAndOpenFile(PathOf("ansi.qlv"), u"");
  ansiOnly.CloseFile();
  ansiOnly.DeleteFile();
  EXPECT_FALSE(fs::exists(PathOf("ansi.qlv")));
  const std::string text = ExpectCode(30362, [&] { ansiOnly.DeleteFile(); });
  EXPECT_EQ(text.rfind("Cannot delete file: '" + PathOf("ansi.qlv") + "' Error code: " + std::to_string(ENOENT), 0), 0)
      << text;
}

TEST_F(QLVDatabaseFileTest, RenameNeverReplacesAFile) {
  MakeFile("old.qlv", "old");
  MakeFile("new.qlv", "newer");
  TQLVDatabaseFile file;
  const std::string text = ExpectCode(30378, [&] { file.RenameFile(PathOf("old.qlv"), PathOf("new.qlv")); });
  EXPECT_EQ(text.rfind("Cannot rename file '" + PathOf("old.qlv") + "' to '" + PathOf("new.qlv") +
                           "' ErrorCode:" + std::to_string(EEXIST),
                       0),
            0)
      << text;
  EXPECT_EQ(fs::file_size(PathOf("old.qlv")), 3u);
  EXPECT_EQ(fs::file_size(PathOf("new.qlv")), 5u);

  file.RenameFile(PathOf("old.qlv"), PathOf("moved.qlv"));
  EXPECT_FALSE(fs::exists(PathOf("old.qlv")));
  EXPECT_EQ(fs::file_size(PathOf("moved.qlv")), 3u);
}

// ---- Reads, writes, length --------------------------------------------------

TEST_F(QLVDatabaseFileTest, ReadWritePositionAndSize) {
  TQLVDatabaseFile file;
  file.CreateAndOpenFile(PathOf("a.qlv"), u"");
  file.WriteBuffer("0123456789", 10, 5, 1);  // past the end: lengthens
  EXPECT_EQ(file.GetSize(), 15);
  EXPECT_EQ(file.GetPosition(), 15);
  char got[6] = {};
  file.ReadBuffer(got, 5, 8, 1);
  EXPECT_STREQ(got, "34567");
  EXPECT_EQ(file.GetPosition(), 13);
  file.SetPosition(100);  // beyond the end is a position like any other
  EXPECT_EQ(file.GetPosition(), 100);

  file.SetSize(4);
  EXPECT_EQ(file.GetSize(), 4);
  file.SetSize(4096);
  EXPECT_EQ(file.GetSize(), 4096);
  file.FlushFileBuffers();

  // A second handle lengthens the file: the first reads the new bytes.
  file.CloseFile();
  TQLVDatabaseFile a, b;
  Open(a, PathOf("a.qlv"), TQLVAccessMode::amReadWrite);
  Open(b, PathOf("a.qlv"), TQLVAccessMode::amReadWrite);
  b.WriteBuffer("tail", 4, 4096, 1);
  a.ReadBuffer(got, 4, 4096, 1);
  EXPECT_EQ(std::string(got, 4), "tail");
}

// How many views of `path` this process holds.
int ViewsOf(const std::string& file) {
  const std::string path = fs::canonical(file).string();
  std::ifstream in("/proc/self/maps");
  int views = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) ++views;
  }
  return views;
}

// A look at bytes another handle rewrites: in place through a view of the
// file where the handle gives one (made at a span's fourth look, kept while
// the file is open), by a read at the looks before, where it gives none or
// the bytes cross a view's span or its span reaches past the file's end;
// the same answers every way.
TEST_F(QLVDatabaseFileTest, LookAtSeesAnotherHandlesWritesThroughAViewOrARead) {
  const std::string path = MakeFile("a.qlv", std::string(9000, 'a'));
  TQLVDatabaseFile reader, writer;
  Open(reader, path, TQLVAccessMode::amReadWrite);
  Open(writer, path, TQLVAccessMode::amReadWrite);
  const auto look = [](TQLVDatabaseFile& file, int32_t count, int64_t pos) {
    std::string bytes(static_cast<size_t>(count), '\0');
    file.LookAt(bytes.data(), count, pos, 1);
    return bytes;
  };
  // Each write, then the look after it and the views there are then.
  const struct {
    const char* bytes;
    int64_t at;
    const char* seen;
    int views;
  } looks[] = {{"0123456789", 4100, "0123456789", 0},
               {"XY", 4104, "0123XY6789", 0},
               {"Z", 4109, "0123XY678Z", 0},
               {"W", 4100, "W123XY678Z", 1},
               {"0", 4100, "0123XY678Z", 1}};
  for (const auto& step : looks) {
    writer.WriteBuffer(step.bytes, static_cast<int64_t>(std::strlen(step.bytes)), step.at, 1);
    EXPECT_EQ(look(reader, 10, 4100), step.seen) << step.bytes;
    EXPECT_EQ(ViewsOf(path), step.views) << step.bytes;
  }
  writer.WriteBuffer("bc", 2, 4095, 1);
  EXPECT_EQ(look(reader, 4, 4094), "abca");  // across two spans: read
  EXPECT_EQ(look(reader, 4, 8996), "aaaa");  // a span past the end: read
  EXPECT_EQ(ViewsOf(path), 1);
  writer.SetSize(12288);
  writer.WriteBuffer("tail", 4, 8996, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(look(reader, 4, 8996), "tail");
  EXPECT_EQ(ViewsOf(path), 2);
  ExpectCode(11673, [&] { look(reader, 1, 12288); });
  reader.CloseFile();
  EXPECT_EQ(ViewsOf(path), 0);

  FaultFileSystem faults;
  TQLVDatabaseFile viewless(faults);
  Open(viewless, path, TQLVAccessMode::amReadWrite);
  EXPECT_EQ(look(viewless, 10, 4100), "0123XY678Z");
  writer.WriteBuffer("zz", 2, 4100, 1);
  EXPECT_EQ(look(viewless, 10, 4100), "zz23XY678Z");
  EXPECT_EQ(faults.Plan().readSizes, (std::vector<size_t>{10, 10}));
  EXPECT_EQ(ViewsOf(path), 0);
}

// A placed look (what a reader keeps to look at a few bytes again and
// again without a call) is handed out once the bytes have a view, on a
// shared file only; a copy from it sees another handle's writes. A cut of
// the file past its bytes makes it fail but keeps its view mapped (a copy
// under way still loads from a mapping), the span's bytes read again once
// the file has grown back; the close makes it fail too.
TEST_F(QLVDatabaseFileTest, APlacedLookSeesWritesOutlivesCutsAndFailsOnceTheFileCloses) {
  const std::string path = MakeFile("a.qlv", std::string(12288, 'a'));
  TQLVDatabaseFile reader, writer;
  Open(reader, path, TQLVAccessMode::amReadWrite);
  Open(writer, path, TQLVAccessMode::amReadWrite);
  TQLVPlacedLook place;
  std::string bytes(4, '\0');
  for (int look = 1; look <= 3; ++look) {
    reader.LookAt(bytes.data(), 4, 4100, 1, &place);
    EXPECT_FALSE(place.Holds()) << look;  // read, no view yet
  }
  reader.LookAt(bytes.data(), 4, 4100, 1, &place);
  ASSERT_TRUE(place.Holds());
  const auto copied = [&] {
    std::string out(4, '\0');
    place.CopyTo(out.data());
    return out;
  };
  writer.WriteBuffer("wxyz", 4, 4100, 1);
  EXPECT_EQ(copied(), "wxyz");
  // Cut inside, then past the span, and grown back: the view stays mapped.
  reader.SetSize(8192);
  EXPECT_TRUE(place.Holds());
  reader.SetSize(4096);
  EXPECT_FALSE(place.Holds());
  EXPECT_EQ(ViewsOf(path), 1);
  writer.SetSize(12288);
  writer.WriteBuffer("back", 4, 4100, 1);
  EXPECT_EQ(copied(), "back");
  // A view the cut took that no place pointed into goes.
  for (int look = 0; look < 4; ++look) reader.LookAt(bytes.data(), 4, 8200, 1);
  EXPECT_EQ(ViewsOf(path), 2);
  reader.SetSize(8192);
  EXPECT_EQ(ViewsOf(path), 1);
  reader.CloseFile();
  EXPECT_FALSE(place.Holds());
  EXPECT_EQ(ViewsOf(path), 0);

  // An exclusive file may hold writes back: its looks are never placed.
  writer.CloseFile();
  TQLVDatabaseFile alone;
  Open(alone, path, TQLVAccessMode::amReadWrite, TQLVShareMode::smExclusive);
  for (int look = 0; look < 5; ++look) alone.LookAt(bytes.data(), 4, 4100, 1, &place);
  EXPECT_EQ(bytes, "back");
  EXPECT_FALSE(place.Holds());
}

// A journal's playback cuts the file back to the length its frame began
// with, through the handle: when this handle's frame is undone (one that
// only lengthened the file, and one that also changed bytes before), when
// a frame a dead writer left is played back at a look of the journal, and
// at an open. The views made of the bytes the frame added must not outlive
// the cut (a load or store beyond the file's end stops the process): a
// look there reads, and fails as any read past the end (11673), a live
// write lengthens the file as a write would, and a placed look into them
// no longer holds. Looks below the cut still go through their views.
TEST_F(QLVDatabaseFileTest, AFilePlaybackCutHasNoViewBeyondItsEnd) {
  constexpr int64_t kStart = 8192;   // the length the frame began with
  constexpr int64_t kGrown = 24576;  // four more spans, added by the frame
  enum class TCut { UndoneGrowth, UndoneChange, DeadWriterFoundByALook, DeadWriterFoundAtOpen };
  for (const TCut cut :
       {TCut::UndoneGrowth, TCut::UndoneChange, TCut::DeadWriterFoundByALook, TCut::DeadWriterFoundAtOpen}) {
    SCOPED_TRACE(static_cast<int>(cut));
    const std::string path = MakeFile("cut" + std::to_string(static_cast<int>(cut)) + ".qlv", std::string(kStart, 'a'));
    const auto open = [&](TQLVDatabaseFile& file) {
      Open(file, path, TQLVAccessMode::amReadWrite);
      file.OpenJournal(4096, 4096, false, 1000);
    };
    auto looker = std::make_unique<TQLVDatabaseFile>();
    open(*looker);
    auto writer = std::make_unique<TQLVDatabaseFile>();
    open(*writer);
    const bool undone = cut == TCut::UndoneGrowth || cut == TCut::UndoneChange;
    TQLVDatabaseFile& grower = undone ? *looker : *writer;
    ASSERT_TRUE(grower.TryBeginFrame());
    // A frame that changed no byte the file had needs no playback: its
    // undo only cuts, and a dead writer's is left as it is.
    if (cut != TCut::UndoneGrowth) grower.WriteBuffer("c", 1, 100, 1);
    const std::string added(static_cast<size_t>(kGrown - kStart), 'b');
    grower.WriteBuffer(added.data(), static_cast<int64_t>(added.size()), kStart, 1);
    // Four looks make a span's view: one below the start, and every added one.
    TQLVPlacedLook low, high;
    std::string bytes(4, '\0');
    for (int look = 0; look < 4; ++look) {
      looker->LookAt(bytes.data(), 4, 4100, 1, &low);
      for (int64_t at = kStart + 10; at < kGrown; at += 4096) looker->LookAt(bytes.data(), 4, at, 1, &high);
    }
    ASSERT_TRUE(high.Holds());
    ASSERT_EQ(ViewsOf(path), 5);
    switch (cut) {
      case TCut::UndoneGrowth:
      case TCut::UndoneChange: looker->AbortFrame(); break;
      case TCut::DeadWriterFoundByALook:
        writer.reset();  // its frame stays, hot once its locks go
        EXPECT_TRUE(looker->CheckJournal());
        break;
      case TCut::DeadWriterFoundAtOpen:
        writer.reset();
        high = {};
        looker = std::make_unique<TQLVDatabaseFile>();
        open(*looker);
        for (int look = 0; look < 4; ++look) looker->LookAt(bytes.data(), 4, 4100, 1, &low);
        break;
    }
    EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(kStart));
    EXPECT_EQ(looker->GetSize(), kStart);
    char first = '\0';
    looker->ReadBuffer(&first, 1, 100, 1);
    EXPECT_EQ(first, 'a');
    EXPECT_FALSE(high.Holds());
    for (int64_t at = kStart + 10; at < kGrown; at += 4096) {
      for (int look = 0; look < 5; ++look) ExpectCode(11673, [&] { looker->LookAt(bytes.data(), 4, at, 1); });
    }
    bytes.assign(4, '\0');
    looker->LookAt(bytes.data(), 4, 4100, 1, &low);
    EXPECT_EQ(bytes, "aaaa");
    EXPECT_TRUE(low.Holds()) << "looks below the cut go through a view again";
    looker->WriteLive("L", 1, kGrown - 10, 1);
    EXPECT_EQ(looker->GetSize(), kGrown - 9);
    looker->CloseFile();
    if (writer) writer->CloseFile();
    EXPECT_EQ(ViewsOf(path), 0);
  }
}

// A live write (the bytes of lock files) lands where a write call would put
// it, whether it goes in place through the view LookAt reads or, where the
// handle gives none, the bytes cross a span or reach past the end, by a
// write: another handle reads it at once, and the file keeps it once
// closed.
TEST_F(QLVDatabaseFileTest, ALiveWriteLandsAsAWriteCallsWouldThroughAViewOrAWrite) {
  const std::string path = MakeFile("a.qlv", std::string(9000, 'a'));
  TQLVDatabaseFile writer, reader;
  Open(writer, path, TQLVAccessMode::amReadWrite);
  Open(reader, path, TQLVAccessMode::amReadWrite);
  const auto read = [&](int32_t count, int64_t pos) {
    std::string bytes(static_cast<size_t>(count), '\0');
    reader.ReadBuffer(bytes.data(), count, pos, 1);
    return bytes;
  };
  writer.WriteLive("0123456789", 10, 4100, 1);
  EXPECT_EQ(ViewsOf(path), 0);  // a span's first uses go by a write or a read
  EXPECT_EQ(read(12, 4099), "a0123456789a");
  writer.WriteLive("XY", 2, 4104, 1);
  std::string looked(10, '\0');
  writer.LookAt(looked.data(), 10, 4100, 1);
  EXPECT_EQ(looked, "0123XY6789");
  writer.WriteLive("Q", 1, 4109, 1);  // the fourth: through a view
  EXPECT_EQ(ViewsOf(path), 1);
  EXPECT_EQ(read(12, 4099), "a0123XY678Qa");
  writer.WriteLive("bc", 2, 4095, 1);  // across two spans
  writer.WriteLive("end", 3, 8999, 1);  // past the end
  EXPECT_EQ(read(4, 4094), "abca");
  EXPECT_EQ(writer.GetSize(), 9002);
  EXPECT_EQ(read(4, 8998), "aend");
  writer.WriteLive("7", 1, 0, 1);
  writer.CloseFile();
  reader.CloseFile();
  std::string expected(9002, 'a');
  expected.replace(0, 1, "7").replace(4095, 2, "bc").replace(4100, 10, "0123XY678Q").replace(8999, 3, "end");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);

  FaultFileSystem faults;
  TQLVDatabaseFile viewless(faults);
  Open(viewless, path, TQLVAccessMode::amReadWrite);
  viewless.WriteLive("zz", 2, 4100, 1);
  EXPECT_EQ(faults.Plan().writeSizes, (std::vector<size_t>{2}));
  Open(reader, path, TQLVAccessMode::amReadWrite);
  EXPECT_EQ(read(4, 4100), "zz23");
}

TEST_F(QLVDatabaseFileTest, BadRangesRaiseTheirCodes) {
  TQLVDatabaseFile file;
  file.CreateAndOpenFile(PathOf("a.qlv"), u"");
  file.WriteBuffer("abc", 3, 0, 1);
  uint8_t buf[8];
  EXPECT_EQ(ExpectCode(11673, [&] { file.ReadBuffer(buf, 1, 3, 555); }),
            "Disk file read error - cannot read beyond EOF. Position = 3, Count = 1, File size = 3 - Native error: "
            "11673");
  ExpectCode(11673, [&] { file.ReadBuffer(buf, 4, 0, 555); });
  ExpectCode(11673, [&] { file.ReadBuffer(buf, INT64_MAX, 1, 555); });
  EXPECT_EQ(ExpectCode(555, [&] { file.ReadBuffer(buf, 1, -1, 555); }),
            "Cannot Set File Position to -1. FileName='" + PathOf("a.qlv") +
                "'. FilePosition = 3, FileSize = 3 - Native error: 00555");
  ExpectCode(555, [&] { file.ReadBuffer(buf, -1, 0, 555); });
  ExpectCode(556, [&] { file.WriteBuffer(buf, 1, -5, 556); });
  ExpectCode(556, [&] { file.WriteBuffer(buf, -1, 0, 556); });
  ExpectCode(30372, [&] { file.SetPosition(-1); });
  ExpectCode(30372, [&] { file.SetSize(-1); });
  EXPECT_EQ(file.GetSize(), 3);
  EXPECT_EQ(file.GetPosition(), 3);
}

TEST_F(QLVDatabaseFileTest, SparseLengthWithAllLowBitsSet) {
  constexpr int64_t kSize = INT64_C(0x1FFFFFFFF);
  TQLVDatabaseFile file;
  file.CreateAndOpenFile(PathOf("sparse.qlv"), u"");
  file.SetSize(kSize);
  file.CloseFile();
  TQLVAccessMode access = TQLVAccessMode::amReadOnly;
  TQLVShareMode share = TQLVShareMode::smShared;
  file.OpenFile(PathOf("sparse.qlv"), u"", access, share, false);
  EXPECT_EQ(file.GetSize(), kSize);
  uint8_t last = 1;
  file.ReadBuffer(&last, 1, kSize - 1, 1);
  EXPECT_EQ(last, 0);
}

// ---- Faults underneath --------------------------------------------------------

TEST_F(QLVDatabaseFileTest, FailedOrShortWritesAndFlushesRaise) {
  for (const bool shortWrite : {false, true}) {
    SCOPED_TRACE(shortWrite ? "short write" : "failed write");
    FaultFileSystem faults;
    faults.Plan().failWriteAt = shortWrite ? 0 : 2;
    faults.Plan().shortWriteAt = shortWrite ? 2 : 0;
    TQLVDatabaseFile file(faults);
    file.CreateAndOpenFile(PathOf("w.qlv"), u"");
    file.WriteBuffer("abcd", 4, 0, 1);
    const std::string text = ExpectCode(4242, [&] { file.WriteBuffer("efgh", 4, 4, 4242); });
    EXPECT_EQ(text.rfind("Cannot Write to file: '" + PathOf("w.qlv") +
                             "' Position = 4, Count = 4, FilePosition = " + (shortWrite ? "6" : "4"),
                         0),
              0)
        << text;
    file.CloseFile();
  }
  FaultFileSystem faults;
  faults.Plan().failFlush = true;
  TQLVDatabaseFile file(faults);
  file.CreateAndOpenFile(PathOf("f.qlv"), u"");
  const std::string text = ExpectCode(30379, [&] { file.FlushFileBuffers(); });
  EXPECT_EQ(text.rfind("Cannot flush file buffers for file: '" + PathOf("f.qlv") +
                           "'. ErrorCode:" + std::to_string(EIO) + ". ErrorMessage: ",
                       0),
            0)
      << text;
}

TEST_F(QLVDatabaseFileTest, ReadPastTheEndTouchesNothing) {
  const std::string path = MakeFile("a.qlv", std::string(50, 'z'));
  FaultFileSystem faults;
  TQLVDatabaseFile file(faults);
  Open(file, path, TQLVAccessMode::amReadWrite);
  uint8_t byte;
  ExpectCode(11673, [&] { file.ReadBuffer(&byte, 1, 50, 7); });
  EXPECT_TRUE(faults.Plan().readSizes.empty());
  file.ReadBuffer(&byte, 1, 49, 7);
  EXPECT_EQ(faults.Plan().readSizes, std::vector<size_t>{1});
}

TEST_F(QLVDatabaseFileTest, RefusedReadWriteOpenFallsBackToReadOnlyWithWorkingLocks) {
  const std::string path = MakeFile("a.qlv", DatabaseBytes());
  FaultFileSystem faults;
  faults.Plan().refuseReadWriteOpen = true;
  TQLVDatabaseFile file(faults);
  TQLVAccessMode access = TQLVAccessMode::amReadWrite;
  TQLVShareMode share = TQLVShareMode::smShared;
  file.OpenFile(path, u"", access, share, false);
  EXPECT_EQ(access, TQLVAccessMode::amReadOnly);
  EXPECT_EQ(file.AccessMode(), TQLVAccessMode::amReadOnly);
  EXPECT_TRUE(file.IsDBHeaderValid(0));
  ASSERT_TRUE(file.LockByte(330, 1, true));

  TQLVDatabaseFile writer, reader;
  Open(writer, path, TQLVAccessMode::amReadWrite);
  Open(reader, path, TQLVAccessMode::amReadOnly);
  EXPECT_FALSE(writer.LockByte(330, 1, true));
  EXPECT_FALSE(reader.LockByte(330, 1, true));
  EXPECT_TRUE(file.UnlockByte(330, 1, true));
  EXPECT_TRUE(reader.LockByte(330, 1, true));
}

// ---- Byte locks ---------------------------------------------------------------

TEST_F(QLVDatabaseFileTest, LocksOfOneHandle) {
  const std::string path = MakeFile("a.qlv", DatabaseBytes());
  for (const auto access : {TQLVAccessMode::amReadWrite, TQLVAccessMode::amReadOnly}) {
    const bool readOnly = access == TQLVAccessMode::amReadOnly;
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    TQLVDatabaseFile file;
    Open(file, path, access);
    EXPECT_FALSE(file.UnlockByte(330, 1, true));  // nothing held
    EXPECT_FALSE(file.IsByteLocked(330));
    ASSERT_TRUE(file.LockByte(330, 1, true));
    EXPECT_FALSE(file.LockByte(330, 1, true));  // the same handle again
    EXPECT_TRUE(file.IsRegionLocked(329, 3));
    EXPECT_TRUE(file.IsByteLocked(330));
    // Asking did not drop the lock.
    const std::string lockFile = readOnly ? QLVFile::SidecarPathFor(path) : path;
    EXPECT_EQ(LocksOn(lockFile), std::vector<std::string>{"WRITE 330"});
    if (readOnly) {
      EXPECT_EQ(LocksOn(path), std::vector<std::string>{"READ 330"});
    }
    TQLVDatabaseFile other;
    Open(other, path, TQLVAccessMode::amReadWrite);
    EXPECT_FALSE(other.LockByte(330, 1, true));
    EXPECT_TRUE(other.LockByte(331, 1, true));
    EXPECT_TRUE(file.UnlockByte(330, 1, true));
    EXPECT_FALSE(file.UnlockByte(330, 1, true));
    EXPECT_TRUE(other.LockByte(330, 1, true));
  }
  struct stat st {};
  ASSERT_EQ(::stat(QLVFile::SidecarPathFor(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(QLVDatabaseFileTest, EveryPairOfHandlesExcludesTheOther) {
  const std::string path = MakeFile("a.qlv", DatabaseBytes());
  const struct {
    const char* holder;
    const char* taker;
    bool holderInChild;
  } cases[] = {
      {"rw", "rw", false}, {"rw", "ro", false}, {"ro", "rw", false}, {"ro", "ro", false},
      {"rw", "rw", true},  {"rw", "ro", true},  {"ro", "rw", true},  {"ro", "ro", true},
  };
  auto mode = [](const char* access) {
    return std::string(access) == "ro" ? TQLVAccessMode::amReadOnly : TQLVAccessMode::amReadWrite;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.holder) + " holds, " + c.taker + " takes, holder in " +
                 (c.holderInChild ? "another process" : "this process"));
    TQLVDatabaseFile taker;
    Open(taker, path, mode(c.taker));
    if (c.holderInChild) {
      Child holder(path, c.holder, "sh", 330);
      ASSERT_EQ(holder.Report(), "L");
      EXPECT_FALSE(taker.LockByte(330, 1, true));
      EXPECT_TRUE(taker.IsByteLocked(330));
      holder.Kill();
      EXPECT_TRUE(taker.LockByte(330, 1, true));
      // And the other way round: the child is refused while we hold it.
      Child late(path, c.holder, "sh", 330);
      EXPECT_EQ(late.Report(), "R");
    } else {
      TQLVDatabaseFile holder;
      Open(holder, path, mode(c.holder));
      ASSERT_TRUE(holder.LockByte(330, 1, true));
      EXPECT_FALSE(taker.LockByte(330, 1, true));
      holder.CloseFile();  // closing releases
      EXPECT_TRUE(taker.LockByte(330, 1, true));
    }
  }
}

TEST_F(QLVDatabaseFileTest, KilledHolderReleasesAndARefusalIsImmediate) {
  const std::string path = MakeFile("a.qlv", DatabaseBytes());
  Child a(path, "rw", "sh", 330);
  ASSERT_EQ(a.Report(), "L");
  TQLVDatabaseFile b;
  Open(b, path, TQLVAccessMode::amReadWrite);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(b.LockByte(330, 1, true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  a.Kill();
  EXPECT_TRUE(b.LockByte(330, 1, true));
}

TEST_F(QLVDatabaseFileTest, ExclusiveOpenKeepsEveryOtherOpenOut) {
  const std::string path = MakeFile("a.qlv", DatabaseBytes());
  for (const auto access : {TQLVAccessMode::amReadWrite, TQLVAccessMode::amReadOnly}) {
    SCOPED_TRACE(access == TQLVAccessMode::amReadOnly ? "read-only" : "read-write");
    TQLVDatabaseFile file;
    Open(file, path, access, TQLVShareMode::smExclusive);
    EXPECT_TRUE(file.LockByte(330, 1, true));
    EXPECT_TRUE(file.LockByte(330, 1, true));
    EXPECT_FALSE(file.IsByteLocked(330));
    EXPECT_TRUE(file.UnlockByte(330, 1, true));
    EXPECT_TRUE(LocksOn(path).empty());

    for (const auto otherAccess : {TQLVAccessMode::amReadWrite, TQLVAccessMode::amReadOnly}) {
      for (const auto otherShare : {TQLVShareMode::smShared, TQLVShareMode::smExclusive}) {
        TQLVDatabaseFile other;
        ExpectCode(30364, [&] { Open(other, path, otherAccess, otherShare); });
      }
    }
    for (const char* childAccess : {"rw", "ro"}) {
      for (const char* childShare : {"sh", "ex"}) {
        Child child(path, childAccess, childShare, -1);
        EXPECT_EQ(child.Report(), "E30364") << childAccess << " " << childShare;
      }
    }
    ExpectCode(30361, [&] { TQLVDatabaseFile().CreateAndOpenFile(path, u""); });
  }
  EXPECT_EQ(fs::file_size(path), DatabaseBytes().size());

  // Shared opens live side by side, across processes too, and keep out an
  // exclusive one.
  TQLVDatabaseFile a, b;
  Open(a, path, TQLVAccessMode::amReadWrite);
  Open(b, path, TQLVAccessMode::amReadOnly);
  Child shared(path, "rw", "sh", -1);
  EXPECT_EQ(shared.Report(), "O");
  Child exclusive(path, "ro", "ex", -1);
  EXPECT_EQ(exclusive.Report(), "E30364");
}

// ---- Header check and signature search ------------------------------------------

TEST_F(QLVDatabaseFileTest, HeaderNeedsSignatureVersionAndOneMoreByte) {
  const struct {
    const char* what;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"header only", DatabaseBytes(11.2, 0), false},
      {"one byte more", DatabaseBytes(11.2, 1), true},
      {"version 5.0", DatabaseBytes(5.0), true},
      {"version 99.999999", DatabaseBytes(99.999999), true},
      {"version 4.9", DatabaseBytes(4.9), false},
      {"version 100.0", DatabaseBytes(100.0), false},
      {"version NaN", DatabaseBytes(std::nan("")), false},
      {"other signature", "QLV4" + DatabaseBytes().substr(4), false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TQLVDatabaseFile file;
    Open(file, MakeFile("h.qlv", c.bytes), TQLVAccessMode::amReadOnly);
    EXPECT_EQ(file.IsDBHeaderValid(0), c.valid);
    EXPECT_EQ(file.GetOffsetToSignature(QLVDBSignature, 0), c.valid ? 0 : -1);
    EXPECT_FALSE(file.IsDBHeaderValid(-1));
  }
}

TEST_F(QLVDatabaseFileTest, SignatureFoundAfterAnyPrefix) {
  for (const size_t prefix : {size_t{1000}, size_t{4093}, size_t{4094}, size_t{4095}, size_t{4096}, size_t{10000}}) {
    SCOPED_TRACE(prefix);
    FaultFileSystem faults;
    TQLVDatabaseFile file(faults);
    Open(file, MakeFile("p.qlv", NoiseBytes(prefix) + DatabaseBytes()), TQLVAccessMode::amReadOnly);
    EXPECT_EQ(file.GetOffsetToSignature(QLVDBSignature, 0), static_cast<int64_t>(prefix));
    // From a later start, counted from there.
    EXPECT_EQ(file.GetOffsetToSignature(QLVDBSignature, 10), static_cast<int64_t>(prefix) - 10);
  }
  // A plain database is recognised by its header alone.
  FaultFileSystem faults;
  TQLVDatabaseFile file(faults);
  Open(file, MakeFile("d.qlv", DatabaseBytes(11.2, 8000)), TQLVAccessMode::amReadOnly);
  EXPECT_EQ(file.GetOffsetToSignature(QLVDBSignature, 0), 0);
  EXPECT_EQ(faults.Plan().readSizes, std::vector<size_t>{QLVDBHeaderSize});
}

TEST_F(QLVDatabaseFileTest, NoSignatureAndOtherSignatures) {
  TQLVDatabaseFile file;
  Open(file, MakeFile("n.qlv", NoiseBytes(1 << 20)), TQLVAccessMode::amReadOnly);
  EXPECT_EQ(file.GetOffsetToSignature(QLVDBSignature, 0), -1);
  file.CloseFile();

  // Any other signature counts without a header check, also when cut by a
  // block's end; the start offset itself is searched.
  std::string bytes = NoiseBytes(9000);
  std::memcpy(bytes.data() + 4094, "ACSP", 4);
  Open(file, MakeFile("o.qlv", bytes), TQLVAccessMode::amReadOnly);
  const TQLVSignature page = {'A', 'C', 'S', 'P'};
  EXPECT_EQ(file.GetOffsetToSignature(page, 0), 4094);
  EXPECT_EQ(file.GetOffsetToSignature(page, 4094), 0);
  EXPECT_EQ(file.GetOffsetToSignature(page, 4095), -1);
  EXPECT_EQ(file.GetOffsetToSignature(page, 9000), -1);
  ExpectCode(30372, [&] { file.GetOffsetToSignature(page, -1); });
}

TEST_F(QLVDatabaseFileTest, FalseSignatureHidesNothingBehindIt) {
  // A "QLV5" with a bad version ends 1 to 3 bytes before the first block's
  // end; the real header starts right after it (cut by the block's end) or
  // a little later, inside the 298 bytes the check of the false one read.
  for (const int64_t gap : {1, 2, 3}) {
    for (const int64_t after : {0, 10, 200}) {
      SCOPED_TRACE(testing::Message() << "gap " << gap << ", real header " << after << " bytes later");
      const int64_t falseStart = 4096 - gap - 4;
      const int64_t realStart = falseStart + 4 + after;
      std::string bytes = NoiseBytes(static_cast<size_t>(realStart));
      std::memcpy(bytes.data() + falseStart, "QLV5", 4);
      bytes += DatabaseBytes();
      // The false signature's version is whatever noise and header follow:
      // make sure it is out of range.
      TQLVDatabaseFile file;
      Open(file, MakeFile("f.qlv", bytes), TQLVAccessMode::amReadOnly);
      ASSERT_FALSE(file.IsDBHeaderValid(falseStart));
      EXPECT_EQ(file.GetOffsetToSignature(QLVDBSignature, 0), realStart);
    }
  }
}

}  // namespace
}  // namespace qlv
