// CRC-32 throughput against zlib's, and record identifier lookup in a large
// sorted array. (Memory-stream appends are measured in streams_writes.)
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/base/QLVCRC32.h"
#include "engine/containers/QLVRecordIDArray.h"

namespace {

// The fixed seed makes the bytes a function of the size alone, so both CRC benchmarks read
// identical data at each size.
std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937 rng(11);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The buffer is filled before the timed loop, so only the checksum is timed. It starts from 0, as
// the zlib call does; a change here has to be made there too.
void BM_CalcCRC32(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) { benchmark::DoNotOptimize(qlv::CalcCRC32(0, data.data(), static_cast<int32_t>(data.size()))); }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CalcCRC32)->Arg(4096)->Arg(1 << 20);

void BM_ZlibCrc32(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) { benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size()))); }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZlibCrc32)->Arg(4096)->Arg(1 << 20);

// Identifiers are appended in ascending order: i = 35 gives {2, 3}, and i = 36 gives {2, 4}.
void BM_FindRecordByID(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  qlv::TQLVRecordIDArray a;
  for (int32_t i = 0; i < n; ++i) a.Append(qlv::TQLVRecordID{i / 16, static_cast<uint16_t>(i % 16)});
  std::mt19937 rng(5);
  int64_t found = 0;
  for (auto _ : state) {
    // The remainder keeps i below n, so each lookup is for an identifier that was appended. The
    // draw itself is inside the timed loop.
    const int32_t i = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
    // Counting the hits uses every result, so the compiler cannot drop the lookups.
    found += a.FindRecordByID(qlv::TQLVRecordID{i / 16, static_cast<uint16_t>(i % 16)}) >= 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetComplexityN(n);
}
// Runs 1,000, 10,000, 100,000 and 1,000,000 identifiers; the fit to log n needs the SetComplexityN
// call.
BENCHMARK(BM_FindRecordByID)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oLogN);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The sizes are spelled as the library prints the arguments in benchmark names, so 1 << 20
  // becomes 1048576. Change them together with the Arg calls.
  for (const char* size : {"4096", "1048576"}) {
    reporter.Ratio(std::string("CalcCRC32, ") + size + " bytes / zlib crc32", std::string("BM_CalcCRC32/") + size,
                   std::string("BM_ZlibCrc32/") + size);
  }
  benchmark::Shutdown();
  return 0;
}
