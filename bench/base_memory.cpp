// The engine memory manager against the process heap, and the engine's
// multi-reader lock against std::shared_mutex, in one run. The rows print
// each engine case's time over its reference's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <shared_mutex>
#include <string>

#include "bench/RatioReporter.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/base/QLVReadWriteThreadSync.h"

namespace {

using qlv::SharedMemoryManager;

void BM_MallocFree(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(n);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

void BM_EngineGetMemFree(benchmark::State& state) {
  auto& mm = SharedMemoryManager();
  const int64_t n = state.range(0);
  for (auto _ : state) {
    void* p = mm.GetMem(n);
    benchmark::DoNotOptimize(p);
    mm.FreeAndNilMem(p);
  }
}

// 64 live blocks of mixed sizes up to `max`, released in another order:
// closer to how records, keys and pages come and go than one block at a time.
template <typename Get, typename Put>
void Batch(int64_t max, Get get, Put put) {
  void* blocks[64];
  for (int i = 0; i < 64; ++i) blocks[i] = get(1 + (i * 37) % max);
  for (int i = 0; i < 64; ++i) put(blocks[(i * 5) % 64]);
}

void BM_MallocBatch(benchmark::State& state) {
  const int64_t max = state.range(0);
  for (auto _ : state) {
    Batch(
        max, [](int64_t n) { return std::malloc(static_cast<size_t>(n)); }, [](void* p) { std::free(p); });
  }
}

void BM_EngineBatch(benchmark::State& state) {
  auto& mm = SharedMemoryManager();
  const int64_t max = state.range(0);
  for (auto _ : state) {
    Batch(
        max, [&](int64_t n) { return mm.GetMem(n); }, [&](void* p) { mm.FreeAndNilMem(p); });
  }
}

void BM_SharedMutexRead(benchmark::State& state) {
  std::shared_mutex m;
  for (auto _ : state) {
    m.lock_shared();
    m.unlock_shared();
  }
}

void BM_EngineReadLock(benchmark::State& state) {
  qlv::TQLVReadWriteThreadSyncByCriticalSections lock;
  qlv::TQLVReadWriteThreadSync& sync = lock;  // callers hold the abstract type
  for (auto _ : state) {
    sync.WaitAndLockForRead();
    sync.Unlock();
  }
}

}  // namespace

BENCHMARK(BM_MallocFree)->Arg(32)->Arg(256)->Arg(4096);
BENCHMARK(BM_EngineGetMemFree)->Arg(32)->Arg(256)->Arg(4096);
BENCHMARK(BM_MallocBatch)->Arg(256)->Arg(4096);
BENCHMARK(BM_EngineBatch)->Arg(256)->Arg(4096);
BENCHMARK(BM_SharedMutexRead);
BENCHMARK(BM_EngineReadLock);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"32", "256", "4096"}) {
    reporter.Ratio(std::string("GetMem + FreeAndNilMem, ") + size + " bytes / malloc + free",
                   std::string("BM_EngineGetMemFree/") + size, std::string("BM_MallocFree/") + size);
  }
  for (const char* size : {"256", "4096"}) {
    reporter.Ratio(std::string("64 mixed blocks up to ") + size + " bytes / malloc + free",
                   std::string("BM_EngineBatch/") + size, std::string("BM_MallocBatch/") + size);
  }
  reporter.Ratio("Read lock and unlock / std::shared_mutex", "BM_EngineReadLock", "BM_SharedMutexRead");
  benchmark::Shutdown();
  return 0;
}
