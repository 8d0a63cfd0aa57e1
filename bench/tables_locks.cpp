// The cost of a logical table lock where nobody contends for it.
//
// An S LockTable + UnlockTable of a session that has the table open (holds
// IS), against two bare enter/leave pairs of the manager's critical section
// (a request and a release each take it once). In file-server mode the
// same pair on a manager bound to a table lock file of a shared database,
// against the lock file's own S request and release, which it wraps.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "RatioReporter.h"
#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVTableLockFile.h"
#include "engine/tables/QLVTableLockManager.h"
#include "platform/os/QLVSystem.h"
#include "tests/support/TestTableData.h"

namespace {

using namespace qlv;

constexpr TQLVLockParams kLockParams{10, 10};
constexpr int32_t kTableID = 3;

struct Table {
  explicit Table(bool fileServer) {
    db.SetLockParams(kLockParams);
    manager = std::make_unique<TQLVTableLockManager>(&db.NewTable(u"T"), fileServer);
  }
  ~Table() { manager.reset(); }
  test::TTestDatabaseData db;
  std::unique_ptr<TQLVTableLockManager> manager;
};

struct SharedDatabase {
  std::string path = TempFolder() + "qlv-bench-tablelocks-" + std::to_string(::getpid());
  std::unique_ptr<TQLVDiskPageManager> pages;
  std::unique_ptr<TQLVTableLockFile> lockFile;

  SharedDatabase() {
    int32_t start = -1;
    {
      TQLVDiskPageManager creator(kLockParams);
      creator.CreateAndOpenDatabase(path, u"", 5, 4096, 8, true);
      start = TQLVTableLockFile(&creator, nullptr, kTableID, 100).CreateFile(-1, 0);
      creator.CloseDatabase();
    }
    pages = std::make_unique<TQLVDiskPageManager>(kLockParams);
    bool readOnly = false;
    pages->OpenDatabase(path, u"", readOnly, false, false);
    lockFile = std::make_unique<TQLVTableLockFile>(pages.get(), nullptr, kTableID, 100);
    lockFile->OpenFile(start);
  }
  ~SharedDatabase() {
    lockFile.reset();
    pages.reset();
    std::remove(path.c_str());
  }
};

void LockUnlockS(benchmark::State& state, TQLVTableLockManager& manager) {
  if (!manager.LockTable(1, TQLVLockType::ltIS, nullptr, false)) state.SkipWithError("IS refused");
  for (auto _ : state) {
    if (!manager.LockTable(1, TQLVLockType::ltS, nullptr, false)) state.SkipWithError("S refused");
    manager.UnlockTable(1, TQLVLockType::ltS);
  }
  manager.UnlockTable(1, TQLVLockType::ltIS);
}

void BM_LockTableS(benchmark::State& state) {
  Table table(false);
  LockUnlockS(state, *table.manager);
}

void BM_TwoCriticalSectionPairs(benchmark::State& state) {
  TQLVReadWriteThreadSyncBySingleCriticalSection sync;
  for (auto _ : state) {
    sync.WaitAndLockForWrite();
    sync.Unlock();
    sync.WaitAndLockForWrite();
    sync.Unlock();
  }
}

void BM_FileServerLockTableS(benchmark::State& state) {
  SharedDatabase shared;
  Table table(true);
  BindTableLockFile(*table.manager, *shared.lockFile);
  LockUnlockS(state, *table.manager);
}

void BM_LockFileS(benchmark::State& state) {
  SharedDatabase shared;
  TQLVSessionLockInfo info;
  info.SessionID = 1;
  info.WaitLockType = TQLVLockType::ltIS;
  info.WaitTime = GetTicks();
  if (!shared.lockFile->LockTable(info)) state.SkipWithError("IS refused");
  info.NumLocksIS = 1;
  info.WaitLockType = TQLVLockType::ltS;
  for (auto _ : state) {
    info.WaitTime = GetTicks();
    if (!shared.lockFile->LockTable(info)) state.SkipWithError("S refused");
    shared.lockFile->UnlockTable(info);
  }
}

BENCHMARK(BM_LockTableS);
BENCHMARK(BM_TwoCriticalSectionPairs);
BENCHMARK(BM_FileServerLockTableS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockFileS)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("S LockTable + UnlockTable / two bare critical-section pairs", "BM_LockTableS",
                 "BM_TwoCriticalSectionPairs", 3.0);
  reporter.Ratio("file-server S LockTable + UnlockTable / the lock file's S pair", "BM_FileServerLockTableS",
                 "BM_LockFileS", 1.2);
  benchmark::Shutdown();
  return 0;
}
