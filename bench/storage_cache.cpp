// The page cache's hit path on one and on eight threads, the active
// session's lookups of changed and of committed pages, and a memory-store
// commit of 1,000 new pages against filling a std::vector with as many
// 4,096-byte blocks, in one run.
//
// Thread scaling is judged by wall time per operation over all threads
// (from the items per second), not by CPU time. Beside it runs what the
// machine gives at the same time to a loop with the same number of atomic
// updates, each thread on a line of its own: on a machine other programs
// keep busy, that loop shows how far any code can scale there and then.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVMemoryPageManager.h"

namespace {

using qlv::TQLVDBStateType;

constexpr uint32_t kState = 1;
constexpr int32_t kPages = 64;

// A store with kPages committed pages, shared by every thread of a run.
qlv::TQLVMemoryPageManager& WarmStore() {
  static qlv::TQLVMemoryPageManager* store = [] {
    auto* s = new qlv::TQLVMemoryPageManager;
    for (int32_t i = 0; i < kPages; ++i) s->PutPage(s->Cache().AddPage(1, TQLVDBStateType::dbstIndex, kState, false));
    s->ApplyChanges(kState, TQLVDBStateType::dbstNone, 0);
    return s;
  }();
  return *store;
}

// Each thread asks for its own page, so what is measured is the cache's
// locking, not a page's use count shared by all.
void BM_CacheHit(benchmark::State& state) {
  qlv::TQLVCache& cache = WarmStore().Cache();
  const int32_t session = 10 + state.thread_index();
  const int32_t pageNo = state.thread_index() % kPages;
  for (auto _ : state) {
    qlv::TQLVPage* page = cache.GetPage(session, pageNo, TQLVDBStateType::dbstIndex, kState, true, false, false);
    benchmark::DoNotOptimize(page);
    cache.PutPage(page);
  }
  state.SetItemsProcessed(state.iterations());
}

// The active session asking for a page it has changed, and for one it has
// not: its lookups go through its own list first.
void BM_ActiveSessionHit(benchmark::State& state) {
  qlv::TQLVMemoryPageManager store;
  qlv::TQLVCache& cache = store.Cache();
  for (int32_t i = 0; i < kPages; ++i) cache.PutPage(cache.AddPage(1, TQLVDBStateType::dbstIndex, kState, false));
  cache.ApplyChanges(kState, TQLVDBStateType::dbstNone, 0);
  for (int32_t i = 0; i < kPages / 2; ++i)
    cache.PutPage(cache.GetPage(1, i, TQLVDBStateType::dbstIndex, kState, true, true, false));
  const int32_t first = state.range(0) == 0 ? 0 : kPages / 2;
  int32_t next = 0;
  for (auto _ : state) {
    qlv::TQLVPage* page =
        cache.GetPage(1, first + next, TQLVDBStateType::dbstIndex, kState, true, false, false);
    benchmark::DoNotOptimize(page);
    cache.PutPage(page);
    next = (next + 1) % (kPages / 2);
  }
  cache.CancelChanges();
}

// A cache hit's four atomic updates (reader stripe in and out, hold and
// release), on a line pair of the thread's own.
struct alignas(128) PrivateLine {
  std::atomic<int64_t> value{0};
};
PrivateLine gLines[64];

void BM_PrivateAtomics(benchmark::State& state) {
  std::atomic<int64_t>& mine = gLines[state.thread_index() % 64].value;
  for (auto _ : state) {
    mine.fetch_add(1);
    mine.fetch_add(1);
    mine.fetch_sub(1);
    mine.fetch_sub(1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MemoryStoreCommit(benchmark::State& state) {
  for (auto _ : state) {
    qlv::TQLVMemoryPageManager store;
    qlv::TQLVCache& cache = store.Cache();
    for (int i = 0; i < 1000; ++i) cache.PutPage(cache.AddPage(1, TQLVDBStateType::dbstIndex, kState, false));
    cache.ApplyChanges(kState, TQLVDBStateType::dbstNone, 0);
    benchmark::DoNotOptimize(store.GetPageCount());
  }
}

void BM_VectorOfBlocks(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(std::make_unique<uint8_t[]>(4096));
    benchmark::DoNotOptimize(blocks.data());
  }
}

BENCHMARK(BM_CacheHit)->Name("CacheHit")->Threads(1)->Threads(8)->UseRealTime();
// 0: the session's changed pages, 1: committed pages it has not changed.
BENCHMARK(BM_ActiveSessionHit)->Name("ActiveSessionHit")->Arg(0)->Arg(1);
BENCHMARK(BM_PrivateAtomics)->Name("PrivateAtomics")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MemoryStoreCommit)->Name("MemoryStoreCommit1000");
BENCHMARK(BM_VectorOfBlocks)->Name("VectorOfBlocks1000");

// The ratio reporter, also keeping the best items per second of each
// benchmark: the wall time per operation of a threaded run.
class Reporter : public qlv::bench::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations <= 0) continue;
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      auto [top, added] = bestRate_.emplace(r.benchmark_name(), it->second.value);
      if (!added) top->second = std::max(top->second, it->second.value);
    }
    RatioReporter::ReportRuns(runs);
  }
  // Wall nanoseconds per operation over all threads; 0 when it did not run.
  double WallNs(const std::string& name) const {
    auto it = bestRate_.find(name);
    return it == bestRate_.end() || it->second <= 0 ? 0.0 : 1e9 / it->second;
  }

 private:
  std::map<std::string, double> bestRate_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\ncores: %u\n", std::thread::hardware_concurrency());
  const double one = reporter.WallNs("CacheHit/real_time/threads:1");
  const double eight = reporter.WallNs("CacheHit/real_time/threads:8");
  const double machineOne = reporter.WallNs("PrivateAtomics/real_time/threads:1");
  const double machineEight = reporter.WallNs("PrivateAtomics/real_time/threads:8");
  if (one > 0 && eight > 0) {
    std::printf("cache hit: 1 thread %.1f ns/op, 8 threads %.1f ns/op overall, %.2fx the throughput of 1 thread\n", one,
                eight, one / eight);
  }
  if (machineOne > 0 && machineEight > 0) {
    std::printf("machine now: 4 atomic updates on a thread's own line, 8 threads %.2fx the throughput of 1\n",
                machineOne / machineEight);
  }
  reporter.RatioOf("cache hit GetPage + PutPage, 1 thread / a budget of 100 ns", one, 100.0, 1.0);
  reporter.RatioOf("cache hit, wall time per op: 8 threads / 1 thread (aim: 4x the throughput)", eight, one, 0.25);
  reporter.RatioOf("4 private atomic updates, wall time per op: 8 threads / 1 thread", machineEight, machineOne);
  reporter.Ratio("memory store 1000 x AddPage + ApplyChanges / std::vector of 1000 4,096-byte blocks",
                 "MemoryStoreCommit1000", "VectorOfBlocks1000");
  benchmark::Shutdown();
  return 0;
}
