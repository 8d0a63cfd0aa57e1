// The page cache's hit path on one and on eight threads, and a memory-store
// commit of 1,000 new pages against filling a std::vector with as many
// 4,096-byte blocks, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

BENCHMARK(BM_CacheHit)->Name("cache hit")->Threads(1)->Threads(8)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_MemoryStoreCommit)->Name("memory store: 1000 x AddPage + ApplyChanges")->Repetitions(3);
BENCHMARK(BM_VectorOfBlocks)->Name("std::vector: 1000 x 4096-byte block")->Repetitions(3);

// Keeps the best figures of each benchmark for the lines printed after the
// run.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations <= 0) continue;
      const std::string name = r.benchmark_name();
      const double t = r.GetAdjustedRealTime();
      auto [best, fresh] = bestTime_.emplace(name, t);
      if (!fresh) best->second = std::min(best->second, t);
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) {
        auto [top, added] = bestRate_.emplace(name, it->second.value);
        if (!added) top->second = std::max(top->second, it->second.value);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double BestTime(const std::string& name) const { return Find(bestTime_, name); }
  double BestRate(const std::string& name) const { return Find(bestRate_, name); }

 private:
  static double Find(const std::map<std::string, double>& m, const std::string& name) {
    auto it = m.find(name);
    return it == m.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> bestTime_;
  std::map<std::string, double> bestRate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\ncores: %u\n", std::thread::hardware_concurrency());
  const double one = reporter.BestRate("cache hit/repeats:3/real_time/threads:1");
  const double eight = reporter.BestRate("cache hit/repeats:3/real_time/threads:8");
  if (one > 0) std::printf("cache hit, 1 thread: %.1f ns/op (aim < 100)\n", 1e9 / one);
  if (one > 0 && eight > 0)
    std::printf("cache hit, 8 threads: %.1f ns/op overall, %.2fx the throughput of 1 thread (aim >= 4 on 8 cores)\n",
                1e9 / eight, eight / one);
  const double ours = reporter.BestTime("memory store: 1000 x AddPage + ApplyChanges/repeats:3");
  const double reference = reporter.BestTime("std::vector: 1000 x 4096-byte block/repeats:3");
  if (ours > 0 && reference > 0)
    std::printf("memory store commit of 1000 pages / std::vector of 1000 blocks: %.2f\n", ours / reference);
  return 0;
}
