// The record-buffer pool of a table against malloc / free, on one thread and
// on eight sharing one pool: a search takes a few record buffers, fills them
// and gives them back. The rows print the pool's time over the heap's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/RatioReporter.h"
#include "engine/tables/QLVRecordBufferCache.h"

namespace {

constexpr int32_t kRecordSize = 256;
constexpr int kHeld = 3;

qlv::TQLVRecordBufferCache& SharedPool() {
  static qlv::TQLVRecordBufferCache pool(kRecordSize);
  return pool;
}

void BM_MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* held[kHeld];
    for (void*& h : held) {
      h = std::malloc(kRecordSize);
      std::memset(h, 1, kRecordSize);
    }
    benchmark::DoNotOptimize(held);
    for (void* h : held) std::free(h);
  }
}

void BM_BufferCache(benchmark::State& state) {
  qlv::TQLVRecordBufferCache& pool = SharedPool();
  for (auto _ : state) {
    uint8_t* held[kHeld];
    for (uint8_t*& h : held) {
      h = pool.GetBuffer();
      std::memset(h, 1, kRecordSize);
    }
    benchmark::DoNotOptimize(held);
    for (uint8_t* h : held) pool.FreeBuffer(h);
  }
}

}  // namespace

BENCHMARK(BM_MallocFree)->Threads(1)->Threads(8);
BENCHMARK(BM_BufferCache)->Threads(1)->Threads(8);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* threads : {"1", "8"}) {
    reporter.Ratio(std::string("Record-buffer pool, 3 buffers, ") + threads + " thread(s) / malloc + free",
                   std::string("BM_BufferCache/threads:") + threads, std::string("BM_MallocFree/threads:") + threads);
  }
  benchmark::Shutdown();
  return 0;
}
