// The temporary page store, each part next to what it stands on, in one run:
//  - 10,000 pages beyond the budget written, then read, against the same
//    4,096-byte pieces written to and read from a temporary stream directly
//    at the same offsets (aim: within 1.2x). Both grow the stream by setting
//    its size, which is what moves it out of memory once it passes 1 MB.
//  - 10,000 pages below the budget against the memory store alone doing the
//    same (aim: within 1.1x).
// Each iteration starts with an empty store or stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/storage/QLVMemoryPageManager.h"
#include "engine/storage/QLVTemporaryPageManager.h"
#include "engine/streams/QLVTemporaryStream.h"

namespace {

using namespace qlv;

constexpr int32_t kPages = 10000;
constexpr int32_t kPageSize = kTemporaryPageSize;

const std::vector<uint8_t>& Content() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kPageSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
  }();
  return bytes;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPages * kPageSize * 2);
}

// Adds kPages pages, writes each, reads each back, releases them.
void WriteThenRead(TQLVPageManager& store) {
  TQLVPage page(&store, nullptr);
  page.SetStateType(TQLVDBStateType::dbstIndex);
  for (int32_t i = 0; i < kPages; ++i) {
    store.InternalAddPage(&page);
    std::memcpy(page.PageBuffer(), Content().data(), kPageSize);
    store.DirectWritePage(&page);
  }
  for (int32_t i = 0; i < kPages; ++i) {
    page.SetPageNo(i);
    store.DirectReadPage(&page);
    benchmark::DoNotOptimize(page.PageBuffer()[i % kPageSize]);
  }
  for (int32_t i = 0; i < kPages; ++i) store.InternalRemovePage(i);
}

void BM_TemporaryStoreFilePart(benchmark::State& state) {
  for (auto _ : state) {
    TQLVTemporaryPageManager store(0);
    WriteThenRead(store);
  }
  SetBytes(state);
}

void BM_TemporaryStreamDirect(benchmark::State& state) {
  std::vector<uint8_t> buffer(kPageSize);
  for (auto _ : state) {
    TQLVTemporaryStream stream;
    for (int32_t i = 0; i < kPages; ++i) {
      const int64_t offset = static_cast<int64_t>(i) * kPageSize;
      if (offset + kPageSize > stream.Size()) stream.SetSize(offset + kPageSize);
      stream.Seek(offset, soBeginning);
      stream.Write(Content().data(), kPageSize);
    }
    for (int32_t i = 0; i < kPages; ++i) {
      stream.Seek(static_cast<int64_t>(i) * kPageSize, soBeginning);
      stream.Read(buffer.data(), kPageSize);
      benchmark::DoNotOptimize(buffer[static_cast<size_t>(i % kPageSize)]);
    }
  }
  SetBytes(state);
}

void BM_TemporaryStoreMemoryPart(benchmark::State& state) {
  for (auto _ : state) {
    TQLVTemporaryPageManager store(kPages);
    WriteThenRead(store);
  }
  SetBytes(state);
}

void BM_MemoryStore(benchmark::State& state) {
  for (auto _ : state) {
    TQLVMemoryPageManager store;
    WriteThenRead(store);
  }
  SetBytes(state);
}

BENCHMARK(BM_TemporaryStoreFilePart)->Name("TemporaryStoreFilePart")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemporaryStreamDirect)->Name("TemporaryStreamDirect")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemporaryStoreMemoryPart)->Name("TemporaryStoreMemoryPart")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryStore)->Name("MemoryStore")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("Temporary store, 10,000 pages beyond the budget / temporary stream at the same offsets",
                 "TemporaryStoreFilePart", "TemporaryStreamDirect", 1.2);
  reporter.Ratio("Temporary store, 10,000 pages below the budget / memory store", "TemporaryStoreMemoryPart",
                 "MemoryStore", 1.1);
  benchmark::Shutdown();
  return 0;
}
