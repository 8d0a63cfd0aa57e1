// Table lock requests against the byte locks they stand on.
//
// LockTable + UnlockTable of IS, and of S, by session 0 of a shared
// database while session 1 of another open holds IS (a table in use by two
// sessions: the range is set, nothing is reset), against one bare lock and
// unlock of a byte of the same file. A request also takes and releases the
// file lock, probes the bytes of the modes it waits for and reads the
// header.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "RatioReporter.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVTableLockFile.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVSystem.h"

namespace {

using namespace qlv;

constexpr TQLVLockParams kLockParams{10, 10};
constexpr uint32_t kMaxWait = 40960;
constexpr int32_t kTableID = 3;

std::unique_ptr<TQLVDiskPageManager> OpenShared(const std::string& path) {
  auto manager = std::make_unique<TQLVDiskPageManager>(kLockParams);
  bool readOnly = false;
  manager->OpenDatabase(path, u"", readOnly, false, false);
  return manager;
}

TQLVSessionLockInfo Request(int32_t session, TQLVLockType type) {
  TQLVSessionLockInfo info;
  info.SessionID = session;
  info.WaitLockType = type;
  info.WaitTime = GetTicks();
  return info;
}

struct Database {
  std::string path = TempFolder() + "qlv-bench-tablelock-" + std::to_string(::getpid());
  int32_t start = -1;
  std::unique_ptr<TQLVDiskPageManager> other;
  std::unique_ptr<TQLVTableLockFile> otherLock;
  std::unique_ptr<TQLVDiskPageManager> manager;
  std::unique_ptr<TQLVTableLockFile> lock;

  Database() {
    {
      TQLVDiskPageManager creator(kLockParams);
      creator.CreateAndOpenDatabase(path, u"", 5, 4096, 8, true);
      start = TQLVTableLockFile(&creator, nullptr, kTableID, kMaxWait).CreateFile(-1, 0);
      creator.CloseDatabase();
    }
    other = OpenShared(path);
    otherLock = std::make_unique<TQLVTableLockFile>(other.get(), nullptr, kTableID, kMaxWait);
    otherLock->OpenFile(start);
    manager = OpenShared(path);
    lock = std::make_unique<TQLVTableLockFile>(manager.get(), nullptr, kTableID, kMaxWait);
    lock->OpenFile(start);
    otherLock->LockTable(Request(1, TQLVLockType::ltIS));
  }
  ~Database() {
    lock.reset();
    manager.reset();
    otherLock.reset();
    other.reset();
    std::remove(path.c_str());
  }
  // Where file byte `n` of the lock file lies in the database file.
  int64_t BytePosition(int32_t n) const {
    return manager->GetPageFilePosition(start) + kDiskPageHeaderSize + kInternalFileHeaderSize + n;
  }
};

void BM_LockTableIS(benchmark::State& state) {
  Database db;
  const TQLVSessionLockInfo info = Request(0, TQLVLockType::ltIS);
  for (auto _ : state) {
    if (!db.lock->LockTable(info) || !db.lock->UnlockTable(info)) state.SkipWithError("IS refused");
  }
}

void BM_LockTableS(benchmark::State& state) {
  Database db;
  db.lock->LockTable(Request(0, TQLVLockType::ltIS));
  const TQLVSessionLockInfo info = Request(0, TQLVLockType::ltS);
  for (auto _ : state) {
    if (!db.lock->LockTable(info) || !db.lock->UnlockTable(info)) state.SkipWithError("S refused");
  }
}

// The platform's byte lock itself: one fcntl each way.
void BM_BareByteLock(benchmark::State& state) {
  Database db;
  QLVFile file;
  if (!file.Open(db.path, QLVFileAccess::ReadWrite)) state.SkipWithError("cannot open");
  const int64_t offset = db.BytePosition(14);
  for (auto _ : state) {
    if (!file.LockRange(offset, 1) || !file.UnlockRange(offset, 1)) state.SkipWithError("byte refused");
  }
}

BENCHMARK(BM_LockTableIS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockTableS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareByteLock)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("LockTable + UnlockTable of IS / one bare byte lock and unlock", "BM_LockTableIS", "BM_BareByteLock",
                 4.0);
  reporter.Ratio("LockTable + UnlockTable of S / one bare byte lock and unlock", "BM_LockTableS", "BM_BareByteLock",
                 4.0);
  benchmark::Shutdown();
  return 0;
}
