// The disk page store against what it stands on.
//
// Page reads with an empty cache (every read makes the page object and its
// buffer, reads the file, decrypts, and the page is released later), and by
// the store alone into one page object, plain and Rijndael_256/CTS with a
// password and with a raw key, against a bare pread of the same pages plus
// the same decryption of the buffer.
//
// Allocation: GetPage + FreePage through the free-space maps (each a locked,
// committed change of the maps and the header), on an exclusive file, on a
// shared one (byte lock and header read per operation), and on a shared one
// while a second process does the same; real time per pair, as ratios to
// the exclusive figure.
//
// Commits: 1,000 changed pages written by the database cache's commit, with
// and without FlushFileBuffers (fsync) after it; real time, as a ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVDatabaseFreeSpaceManager.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVJournal.h"
#include "engine/storage/QLVPage.h"
#include "platform/os/QLVSystem.h"

extern char** environ;

namespace {

using namespace qlv;

constexpr TQLVLockParams kLockParams{10, 10};
constexpr int32_t kPages = 2048;  // 8 MB of pages to read
constexpr const char* kChildFlag = "--alloc-child";

std::string TempPath(const std::string& name) {
  return TempFolder() + "qlv-bench-" + name + "-" + std::to_string(::getpid());
}

// The database and the journal that lies beside it.
void RemoveDatabase(const std::string& path) {
  std::remove(path.c_str());
  std::remove(TQLVJournal::PathFor(path).c_str());
}

TQLVCryptoInfo Crypto(int kind) {
  TQLVCryptoInfo info;
  if (kind == 0) return info;
  info.CryptoAlgorithm = craRijndael_256;
  info.CryptoMode = acmCTS;
  if (kind == 1) {
    info.Password = "correct horse battery staple";
  } else {
    for (int i = 0; i < 32; ++i) info.KeyInfo.Key[i] = static_cast<uint8_t>(i * 13 + 5);
    info.KeyInfo.KeySize = 32;
  }
  return info;
}

// One database per cipher setting with kPages pages written, made once.
struct ReadFile {
  std::string path;
  TQLVCryptoInfo crypto;
};

const ReadFile& FileFor(int kind) {
  static std::map<int, ReadFile> files;
  auto it = files.find(kind);
  if (it != files.end()) return it->second;
  ReadFile file{TempPath("read" + std::to_string(kind)), Crypto(kind)};
  TQLVDiskPageManager manager(kLockParams);
  manager.CryptoInfo() = file.crypto;
  manager.CreateAndOpenDatabase(file.path, u"", 1, 4096, 8, false);
  TQLVPageArray pages;
  manager.InternalAddPages(pages, kPages, true);
  TQLVPage page(&manager, nullptr);
  for (int32_t i = 0; i < pages.ItemCount(); ++i) {
    page.SetPageNo(pages.GetItem(i));
    manager.InitPage(&page);
    std::memset(page.PageData(), i & 0xFF, static_cast<size_t>(page.PageDataSize()));
    manager.DirectWritePage(&page);
  }
  manager.CloseDatabase();
  return files.emplace(kind, std::move(file)).first->second;
}

std::vector<int32_t> ShuffledDataPages(TQLVDiskPageManager& manager) {
  std::vector<int32_t> pages;
  for (int32_t p = 3; p < manager.GetTotalPageCount(); ++p) {
    if (!manager.FreeSpaceManager()->IsMapPage(p)) pages.push_back(p);
  }
  std::shuffle(pages.begin(), pages.end(), std::mt19937(7));
  return pages;
}

void BM_StoreRead(benchmark::State& state) {
  const ReadFile& file = FileFor(static_cast<int>(state.range(0)));
  TQLVDiskPageManager manager(kLockParams);
  manager.CryptoInfo() = file.crypto;
  bool readOnly = false;
  manager.OpenDatabase(file.path, u"", readOnly, true, false);
  const std::vector<int32_t> pages = ShuffledDataPages(manager);
  size_t next = 0;
  for (auto _ : state) {
    // The pages read go again now and then, their release counted: the
    // cache stays nearly empty.
    if (next % 64 == 0) manager.ClearCache();
    if (next == pages.size()) next = 0;
    TQLVPage* page = manager.GetPage(1, pages[next++], TQLVDBStateType::dbstData, 0, true, false, false);
    benchmark::DoNotOptimize(page->PageData()[7]);
    manager.PutPage(page);
  }
}

// The store alone: one page object read again and again, no cache.
void BM_StoreReadDirect(benchmark::State& state) {
  const ReadFile& file = FileFor(static_cast<int>(state.range(0)));
  TQLVDiskPageManager manager(kLockParams);
  manager.CryptoInfo() = file.crypto;
  bool readOnly = false;
  manager.OpenDatabase(file.path, u"", readOnly, true, false);
  const std::vector<int32_t> pages = ShuffledDataPages(manager);
  TQLVPage page(&manager, nullptr);
  manager.InitPage(&page);
  size_t next = 0;
  for (auto _ : state) {
    if (next == pages.size()) next = 0;
    page.SetPageNo(pages[next++]);
    manager.InternalReadPage(&page);
    benchmark::DoNotOptimize(page.PageData()[7]);
  }
}

void BM_PreadDecrypt(benchmark::State& state) {
  const ReadFile& file = FileFor(static_cast<int>(state.range(0)));
  TQLVDiskPageManager manager(kLockParams);
  manager.CryptoInfo() = file.crypto;
  bool readOnly = true;
  manager.OpenDatabase(file.path, u"", readOnly, true, false);
  const std::vector<int32_t> pages = ShuffledDataPages(manager);
  const int64_t first = manager.OffsetToFirstPage();
  const TQLVCryptoInfo& crypto = manager.CryptoInfo();
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buffer(4096);
  size_t next = 0;
  for (auto _ : state) {
    if (next == pages.size()) next = 0;
    if (::pread(fd, buffer.data(), 4096, first + int64_t{pages[next++]} * 4096) != 4096) std::abort();
    if (crypto.CryptoAlgorithm != craNone) DecryptBuffer(crypto, buffer);
    benchmark::DoNotOptimize(buffer[7]);
  }
  ::close(fd);
}

// A read is a few microseconds, most of them in the kernel, whose share
// moves with whatever else the machine runs: the best of many short
// repetitions, the same number on both sides of every ratio.
constexpr int kReadRepetitions = 12;
constexpr double kReadMinTime = 0.1;

BENCHMARK(BM_StoreRead)->Arg(0)->Arg(1)->Arg(2)->MinTime(kReadMinTime)->Repetitions(kReadRepetitions);
BENCHMARK(BM_StoreReadDirect)->Arg(0)->Arg(1)->Arg(2)->MinTime(kReadMinTime)->Repetitions(kReadRepetitions);
BENCHMARK(BM_PreadDecrypt)->Arg(0)->Arg(1)->Arg(2)->MinTime(kReadMinTime)->Repetitions(kReadRepetitions);

// The run name the library gives a read benchmark with these settings.
std::string ReadRun(const std::string& name, int kind) {
  char settings[64];
  std::snprintf(settings, sizeof settings, "/min_time:%0.3f/repeats:%d", kReadMinTime, kReadRepetitions);
  return name + "/" + std::to_string(kind) + settings;
}

// ---- Allocation -------------------------------------------------------------

// Best real time per GetPage + FreePage pair, by benchmark name.
std::map<std::string, double>& RealNs() {
  static std::map<std::string, double> best;
  return best;
}

void NoteReal(const std::string& name, double ns) {
  auto [it, fresh] = RealNs().emplace(name, ns);
  if (!fresh) it->second = std::min(it->second, ns);
}

void AllocLoop(TQLVDiskPageManager& manager, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const int32_t pageNo = manager.DirectAddPage();
    manager.InternalRemovePage(pageNo);
  }
}

// The second process: the same loop until killed.
int RunChild(const std::string& path) {
  TQLVDiskPageManager manager(kLockParams);
  bool readOnly = false;
  manager.OpenDatabase(path, u"", readOnly, false, false);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) AllocLoop(manager, 1000);
}

void BM_GetFreePage(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));  // 0 exclusive, 1 shared, 2 two processes
  const std::string path = TempPath("alloc" + std::to_string(mode));
  {
    TQLVDiskPageManager maker(kLockParams);
    maker.CreateAndOpenDatabase(path, u"", 1, 4096, 8, false);
    TQLVPageArray pages;
    maker.InternalAddPages(pages, 100, false);
  }
  TQLVDiskPageManager manager(kLockParams);
  bool readOnly = false;
  manager.OpenDatabase(path, u"", readOnly, mode == 0, false);
  pid_t child = -1;
  FILE* fromChild = nullptr;
  if (mode == 2) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    std::vector<char*> argv = {self, const_cast<char*>(kChildFlag), const_cast<char*>(path.c_str()), nullptr};
    if (::posix_spawn(&child, self, &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    fromChild = ::fdopen(out[0], "r");
    char line[16];
    if (!std::fgets(line, sizeof line, fromChild)) std::abort();
  }
  int64_t pairs = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    AllocLoop(manager, 1);
    ++pairs;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (pairs > 0) NoteReal("alloc" + std::to_string(mode), ns / static_cast<double>(pairs));
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::fclose(fromChild);
  }
  manager.CloseDatabase();
  RemoveDatabase(path);
}

BENCHMARK(BM_GetFreePage)->Arg(0)->Arg(1)->Arg(2)->MinTime(0.5);

// ---- Commits --------------------------------------------------------------

void BM_Commit1000(benchmark::State& state) {
  const bool flush = state.range(0) != 0;
  const std::string path = TempPath(flush ? "commitf" : "commit");
  TQLVDiskPageManager manager(kLockParams);
  manager.CreateAndOpenDatabase(path, u"", 1, 4096, 8, false);
  TQLVPageArray pages;
  manager.InternalAddPages(pages, 1000, true);
  uint8_t round = 0;
  int64_t commits = 0;
  double ns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ++round;
    for (int32_t i = 0; i < pages.ItemCount(); ++i) {
      TQLVPage* page = manager.GetPage(1, pages.GetItem(i), TQLVDBStateType::dbstData, 0, false, true, false);
      std::memset(page->PageData(), round, 64);
      manager.PutPage(page);
    }
    manager.ApplyChanges(0, TQLVDBStateType::dbstNone, 0);
    if (flush) manager.FlushFileBuffers();
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    ++commits;
  }
  if (commits > 0) NoteReal(flush ? "commit+flush" : "commit", ns / static_cast<double>(commits));
  state.counters["commits/s"] = benchmark::Counter(static_cast<double>(commits), benchmark::Counter::kIsRate);
  manager.CloseDatabase();
  RemoveDatabase(path);
}

BENCHMARK(BM_Commit1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kChildFlag) return RunChild(argv[2]);
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("page read, empty cache, plain / pread", ReadRun("BM_StoreRead", 0), ReadRun("BM_PreadDecrypt", 0),
                 1.2);
  reporter.Ratio("page read, empty cache, Rijndael_256/CTS password / pread + decrypt", ReadRun("BM_StoreRead", 1),
                 ReadRun("BM_PreadDecrypt", 1), 1.2);
  reporter.Ratio("page read, empty cache, Rijndael_256/CTS raw key / pread + decrypt", ReadRun("BM_StoreRead", 2),
                 ReadRun("BM_PreadDecrypt", 2), 1.2);
  reporter.Ratio("page read by the store alone, plain / pread", ReadRun("BM_StoreReadDirect", 0),
                 ReadRun("BM_PreadDecrypt", 0), 1.2);
  reporter.Ratio("page read by the store alone, Rijndael_256/CTS password / pread + decrypt",
                 ReadRun("BM_StoreReadDirect", 1), ReadRun("BM_PreadDecrypt", 1), 1.2);
  reporter.Ratio("page read by the store alone, Rijndael_256/CTS raw key / pread + decrypt",
                 ReadRun("BM_StoreReadDirect", 2), ReadRun("BM_PreadDecrypt", 2), 1.2);
  auto real = [](const std::string& name) {
    auto it = RealNs().find(name);
    return it == RealNs().end() ? 0.0 : it->second;
  };
  reporter.RatioOf("GetPage + FreePage, shared file / exclusive (real time)", real("alloc1"), real("alloc0"));
  reporter.RatioOf("GetPage + FreePage, shared, two processes / exclusive (real time)", real("alloc2"), real("alloc0"));
  reporter.RatioOf("commit of 1,000 pages with FlushFileBuffers / without (real time)", real("commit+flush"),
                   real("commit"));
  // alloc0/1/2: GetPage + FreePage pairs exclusive, shared, shared beside a
  // second process; commit: 1,000-page commits without and with the flush.
  for (const auto& [name, ns] : RealNs()) std::printf("%-20s %12.1f per second\n", name.c_str(), 1e9 / ns);
  for (int kind = 0; kind < 3; ++kind) RemoveDatabase(TempPath("read" + std::to_string(kind)));
  benchmark::Shutdown();
  return 0;
}
