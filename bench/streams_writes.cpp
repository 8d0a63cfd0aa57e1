// Writing through the engine streams, each next to the simplest thing that
// does the same work:
//  - appending 40-byte records to a memory stream up to 1 MB, 64 MB and
//    256 MB against the same appends to a std::vector (aim: within 1.5x),
//    and the same after SetApproximateSize against a reserved vector;
//  - overwriting a temporary file in whole 32 KB blocks against appending
//    the same bytes to it (aim: within 1.1x), with and without block
//    encryption: a block the write replaces whole is never read back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVTempFileStream.h"

namespace {

using namespace qlv;

constexpr int64_t kMB = 1 << 20;
constexpr char kRecord[40] = {'r', 'e', 'c', 'o', 'r', 'd'};

void SetBytes(benchmark::State& state, int64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void BM_MemoryStreamAppend(benchmark::State& state, bool presized) {
  const int64_t total = state.range(0) * kMB;
  for (auto _ : state) {
    TQLVMemoryStream s;
    if (presized) s.SetApproximateSize(static_cast<int32_t>(total));
    for (int64_t written = 0; written < total; written += sizeof kRecord) s.Write(kRecord, sizeof kRecord);
    benchmark::DoNotOptimize(s.Buffer());
  }
  SetBytes(state, total);
}

void BM_VectorAppend(benchmark::State& state, bool reserved) {
  const int64_t total = state.range(0) * kMB;
  for (auto _ : state) {
    std::vector<char> v;
    if (reserved) v.reserve(static_cast<size_t>(total));
    for (int64_t written = 0; written < total; written += sizeof kRecord)
      v.insert(v.end(), kRecord, kRecord + sizeof kRecord);
    benchmark::DoNotOptimize(v.data());
  }
  SetBytes(state, total);
}

// 8 MB in whole blocks: appended to an emptied file, or written over the
// file's existing 8 MB from the start.
void BM_TempFile(benchmark::State& state, bool encrypted, bool overwrite) {
  constexpr int32_t kBlock = TQLVTempFileStream::kBlockSize;
  constexpr int64_t kTotal = 8 * kMB;
  const bool saved = EncryptionInUse();
  SetEncryptionInUse(encrypted);
  TQLVMemoryStream empty;
  TQLVTempFileStream stream(empty);
  SetEncryptionInUse(saved);
  std::vector<uint8_t> block(kBlock);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + i / 251);
  auto writeAll = [&] {
    for (int64_t at = 0; at < kTotal; at += kBlock) stream.Write(block.data(), kBlock);
  };
  writeAll();
  for (auto _ : state) {
    if (!overwrite) stream.SetSize(0);
    stream.Seek(0, soBeginning);
    writeAll();
  }
  // Every encrypted block sets the flag again; left set, it would make the
  // memory streams wipe what they release in the benchmarks that follow.
  SetEncryptionInUse(saved);
  SetBytes(state, kTotal);
}

const int64_t kAppendSizesMB[] = {1, 64, 256};

}  // namespace

int main(int argc, char** argv) {
  // The C library's allocator raises its thresholds for keeping memory with
  // the first large blocks freed (below 32 MB). Settle them first, so that
  // neither side of a pair gets its memory back from the system in every
  // iteration only for having run first.
  void* const settle = std::malloc(size_t{16} << 20);
  benchmark::DoNotOptimize(settle);
  std::free(settle);

  for (bool presized : {false, true}) {
    const std::string how = presized ? "Presized" : "";
    auto* ours = benchmark::RegisterBenchmark(("MemoryStreamAppend" + how).c_str(), BM_MemoryStreamAppend, presized);
    auto* ref = benchmark::RegisterBenchmark(("VectorAppend" + how).c_str(), BM_VectorAppend, presized);
    for (int64_t mb : kAppendSizesMB) {
      ours->Arg(mb)->Unit(benchmark::kMillisecond);
      ref->Arg(mb)->Unit(benchmark::kMillisecond);
    }
  }
  for (bool encrypted : {false, true}) {
    const std::string how = encrypted ? "Encrypted" : "Plain";
    benchmark::RegisterBenchmark(("TempFileOverwrite/" + how).c_str(), BM_TempFile, encrypted, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("TempFileAppend/" + how).c_str(), BM_TempFile, encrypted, false)
        ->Unit(benchmark::kMillisecond);
  }
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  for (int64_t mb : kAppendSizesMB) {
    const std::string arg = "/" + std::to_string(mb);
    reporter.Ratio("Memory stream, 40-byte appends to " + std::to_string(mb) + " MB / std::vector",
                   "MemoryStreamAppend" + arg, "VectorAppend" + arg, 1.5);
  }
  for (int64_t mb : kAppendSizesMB) {
    const std::string arg = "/" + std::to_string(mb);
    reporter.Ratio("Memory stream presized, " + std::to_string(mb) + " MB / reserved std::vector",
                   "MemoryStreamAppendPresized" + arg, "VectorAppendPresized" + arg);
  }
  for (const char* how : {"Plain", "Encrypted"}) {
    reporter.Ratio(std::string("Temporary file, 32 KB block overwrite / append, ") + how,
                   std::string("TempFileOverwrite/") + how, std::string("TempFileAppend/") + how, 1.1);
  }
  benchmark::Shutdown();
  return 0;
}
