// The engine memory manager against the process heap, and the engine's
// multi-reader lock against std::shared_mutex, in one run. Each engine case
// prints its time as a ratio of the reference measured just before it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <shared_mutex>

#include "engine/base/QLVMemoryManager.h"
#include "engine/base/QLVReadWriteThreadSync.h"

namespace {

using qlv::SharedMemoryManager;

// Nanoseconds per iteration of `body`, measured once outside the framework
// so each engine case can report its ratio to the reference.
template <typename F>
double NsPerOp(F body) {
  constexpr int kOps = 200'000;
  double best = 1e300;
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kOps; ++i) body();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / kOps);
  }
  return best;
}

void MallocFree(size_t n) {
  void* p = std::malloc(n);
  benchmark::DoNotOptimize(p);
  std::free(p);
}

void EngineGetFree(qlv::TQLVMemoryManager& mm, int64_t n) {
  void* p = mm.GetMem(n);
  benchmark::DoNotOptimize(p);
  mm.FreeAndNilMem(p);
}

void BM_MallocFree(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) MallocFree(n);
}

void BM_EngineGetMemFree(benchmark::State& state) {
  auto& mm = SharedMemoryManager();
  int64_t n = state.range(0);
  for (auto _ : state) EngineGetFree(mm, n);
  double ref = NsPerOp([n] { MallocFree(static_cast<size_t>(n)); });
  double own = NsPerOp([&] { EngineGetFree(mm, n); });
  state.counters["malloc_ns"] = ref;
  state.counters["engine_ns"] = own;
  state.counters["ratio_vs_malloc"] = own / ref;
}

// 64 live blocks of mixed sizes up to `max`, released in another order:
// closer to how records, keys and pages come and go than one block at a time.
template <typename Get, typename Put>
void Batch(int64_t max, Get get, Put put) {
  void* blocks[64];
  for (int i = 0; i < 64; ++i) blocks[i] = get(1 + (i * 37) % max);
  for (int i = 0; i < 64; ++i) put(blocks[(i * 5) % 64]);
}

void BM_EngineBatch(benchmark::State& state) {
  auto& mm = SharedMemoryManager();
  int64_t max = state.range(0);
  auto get = [&](int64_t n) { return mm.GetMem(n); };
  auto put = [&](void* p) { mm.FreeAndNilMem(p); };
  auto mget = [](int64_t n) { return std::malloc(static_cast<size_t>(n)); };
  auto mput = [](void* p) { std::free(p); };
  for (auto _ : state) Batch(max, get, put);
  double ref = NsPerOp([&] { Batch(max, mget, mput); }) / 64;
  double own = NsPerOp([&] { Batch(max, get, put); }) / 64;
  state.counters["malloc_ns_per_block"] = ref;
  state.counters["engine_ns_per_block"] = own;
  state.counters["ratio_vs_malloc"] = own / ref;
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
  std::shared_mutex m;
  double ref = NsPerOp([&] {
    m.lock_shared();
    m.unlock_shared();
  });
  double own = NsPerOp([&] {
    sync.WaitAndLockForRead();
    sync.Unlock();
  });
  state.counters["shared_mutex_ns"] = ref;
  state.counters["engine_ns"] = own;
  state.counters["ratio_vs_shared_mutex"] = own / ref;
}

}  // namespace

BENCHMARK(BM_MallocFree)->Arg(32)->Arg(256)->Arg(4096);
BENCHMARK(BM_EngineGetMemFree)->Arg(32)->Arg(256)->Arg(4096);
BENCHMARK(BM_EngineBatch)->Arg(256)->Arg(4096);
BENCHMARK(BM_SharedMutexRead);
BENCHMARK(BM_EngineReadLock);

BENCHMARK_MAIN();
