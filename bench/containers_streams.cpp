// CRC-32 throughput against zlib, memory-stream append growth, and record
// identifier lookup in a large sorted array.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/base/QLVCRC32.h"
#include "engine/containers/QLVRecordIDArray.h"
#include "engine/streams/QLVMemoryStream.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937 rng(11);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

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

// Same-run comparison: bytes per second of ours over zlib's, as a counter.
void BM_CRC32RatioToZlib(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
  const int reps = state.range(0) >= (1 << 20) ? 50 : 20000;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
      benchmark::DoNotOptimize(qlv::CalcCRC32(0, data.data(), static_cast<int32_t>(data.size())));
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) { benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size()))); }
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["time_ratio_ours_to_zlib"] = ours / theirs;
  char label[64];
  std::snprintf(label, sizeof label, "CalcCRC32 takes %.2fx zlib crc32's time", ours / theirs);
  state.SetLabel(label);
}
BENCHMARK(BM_CRC32RatioToZlib)->Arg(4096)->Arg(1 << 20)->Iterations(5);

// Appending small records one at a time: the geometric growth keeps this
// linear overall.
void BM_MemoryStreamAppend(benchmark::State& state) {
  const int64_t total = state.range(0);
  const char record[40] = {};
  for (auto _ : state) {
    qlv::TQLVMemoryStream s;
    for (int64_t written = 0; written < total; written += sizeof record) s.Write(record, sizeof record);
    benchmark::DoNotOptimize(s.Buffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK(BM_MemoryStreamAppend)->Arg(1 << 16)->Arg(1 << 20)->Arg(16 << 20);

// Reference: the same appends into a std::vector (doubling growth, heap).
void BM_VectorAppendReference(benchmark::State& state) {
  const int64_t total = state.range(0);
  const char record[40] = {};
  for (auto _ : state) {
    std::vector<char> v;
    for (int64_t written = 0; written < total; written += sizeof record)
      v.insert(v.end(), record, record + sizeof record);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK(BM_VectorAppendReference)->Arg(1 << 16)->Arg(1 << 20)->Arg(16 << 20);

// Appends after SetApproximateSize: one allocation.
void BM_MemoryStreamAppendPresized(benchmark::State& state) {
  const int64_t total = state.range(0);
  const char record[40] = {};
  for (auto _ : state) {
    qlv::TQLVMemoryStream s;
    s.SetApproximateSize(static_cast<int32_t>(total));
    for (int64_t written = 0; written < total; written += sizeof record) s.Write(record, sizeof record);
    benchmark::DoNotOptimize(s.Buffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK(BM_MemoryStreamAppendPresized)->Arg(1 << 20)->Arg(16 << 20);

void BM_FindRecordByID(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  qlv::TQLVRecordIDArray a;
  for (int32_t i = 0; i < n; ++i) a.Append(qlv::TQLVRecordID{i / 16, static_cast<uint16_t>(i % 16)});
  std::mt19937 rng(5);
  int64_t found = 0;
  for (auto _ : state) {
    const int32_t i = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
    found += a.FindRecordByID(qlv::TQLVRecordID{i / 16, static_cast<uint16_t>(i % 16)}) >= 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetComplexityN(n);
}
BENCHMARK(BM_FindRecordByID)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oLogN);

}  // namespace

BENCHMARK_MAIN();
