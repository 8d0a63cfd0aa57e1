// The dataset's buffer window against the plainest possible walk.
//
// A 10-field vector dataset of 10^6 records is walked to the end with Next
// and back with Prior, reading an integer and a 20-character text of every
// record, with windows of 1 and 20 records and once with a data link
// attached. The floor is a loop over the same vector that copies each record
// into a buffer and reads the same two fields. The ratio printed at the end
// is our best time divided by the floor's.
//
// Also printed: the heap bytes an open dataset holds beyond its record
// buffers (counted by a replaced operator new).
// GCC 12 at -O1 with the sanitizers takes a variant returned by value for
// uninitialised (a known false positive of its std::variant).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "platform/dataset/QLVDataSource.h"
#include "tests/support/VectorDataSet.h"

namespace {

std::atomic<int64_t> gLiveBytes{0};

}  // namespace

// Every allocation carries its size in front, so the live bytes are known.
// The compiler sees the header read before the pointer it was handed out at.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  auto* p = static_cast<std::size_t*>(std::malloc(size + 16));
  if (p == nullptr) throw std::bad_alloc();
  *p = size;
  gLiveBytes += static_cast<int64_t>(size);
  return reinterpret_cast<char*>(p) + 16;
}
void operator delete(void* ptr) noexcept {
  if (ptr == nullptr) return;
  auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(ptr) - 16);
  gLiveBytes -= static_cast<int64_t>(*p);
  std::free(p);
}
void operator delete(void* ptr, std::size_t) noexcept { operator delete(ptr); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* ptr) noexcept { operator delete(ptr); }
void operator delete[](void* ptr, std::size_t) noexcept { operator delete(ptr); }

namespace {

using qlv::test::TVectorDataSet;

constexpr int32_t kRecords = 1'000'000;

TVectorDataSet& Table() {
  static TVectorDataSet* table = [] {
    auto* ds = new TVectorDataSet;
    ds->FTracing = false;
    ds->SetColumns({{"ID", qlv::ftInteger, 0},
                    {"NAME", qlv::ftString, 20},
                    {"F2", qlv::ftInteger, 0},
                    {"F3", qlv::ftFloat, 0},
                    {"F4", qlv::ftString, 10},
                    {"F5", qlv::ftLargeint, 0},
                    {"F6", qlv::ftBoolean, 0},
                    {"F7", qlv::ftDateTime, 0},
                    {"F8", qlv::ftSmallint, 0},
                    {"F9", qlv::ftString, 30}});
    for (int32_t i = 0; i < kRecords; ++i) {
      int32_t row = ds->AddRow();
      ds->SetRowInt(row, 0, i);
      ds->SetRowText(row, 1, "record number " + std::to_string(i) + "......");
      ds->SetRowInt(row, 2, -i);
    }
    return ds;
  }();
  return *table;
}

class TNullLink : public qlv::TDataLink {
 public:
  int64_t Events = 0;

 protected:
  void DataSetScrolled(int32_t) override { ++Events; }
  void DataSetChanged() override { ++Events; }
};

void BM_DataSet(benchmark::State& state, int32_t window, bool withLink) {
  TVectorDataSet& ds = Table();
  ds.SetBufferCount(window);
  qlv::TDataSource source;
  TNullLink link;
  if (withLink) {
    source.SetDataSet(&ds);
    link.SetDataSource(&source);
  }
  ds.Open();
  qlv::TField& id = ds.FieldByName("ID");
  qlv::TField& name = ds.FieldByName("NAME");
  int64_t sum = 0;
  for (auto _ : state) {
    for (ds.First(); !ds.Eof(); ds.Next()) sum += id.AsInteger() + static_cast<int64_t>(name.AsString().size());
    for (ds.Last(); !ds.Bof(); ds.Prior()) sum += id.AsInteger() + static_cast<int64_t>(name.AsString().size());
  }
  benchmark::DoNotOptimize(sum);
  ds.Close();
  link.SetDataSource(nullptr);
  source.SetDataSet(nullptr);
  state.SetItemsProcessed(state.iterations() * 2 * kRecords);
}

void BM_Floor(benchmark::State& state) {
  const TVectorDataSet& ds = Table();
  const size_t size = static_cast<size_t>(ds.ImageSize());
  const size_t idAt = static_cast<size_t>(ds.ColumnOffset(0));
  const size_t nameAt = static_cast<size_t>(ds.ColumnOffset(1));
  std::vector<uint8_t> buffer(size + 7);
  int64_t sum = 0;
  auto read = [&](int32_t row) {
    std::memcpy(buffer.data(), ds.RowImage(row).data(), size);
    if (buffer[0] == 0) {
      int32_t v = 0;
      std::memcpy(&v, buffer.data() + idAt, 4);
      sum += v;
    }
    if (buffer[1] == 0) {
      char text[21];
      std::memcpy(text, buffer.data() + nameAt, 21);
      text[20] = 0;
      sum += static_cast<int64_t>(std::string(text).size());
    }
  };
  for (auto _ : state) {
    for (int32_t i = 0; i < kRecords; ++i) read(ds.Order()[static_cast<size_t>(i)]);
    for (int32_t i = kRecords; i-- > 0;) read(ds.Order()[static_cast<size_t>(i)]);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 2 * kRecords);
}

// Heap bytes an open dataset holds beyond its record buffers.
int64_t OpenOverhead(int32_t window) {
  TVectorDataSet& ds = Table();
  ds.SetBufferCount(window);
  const int64_t before = gLiveBytes;
  ds.Open();
  const int64_t held = gLiveBytes - before;
  const int64_t buffers = int64_t{window + 1} * (ds.ImageSize() + 7 + ds.CalcFieldsSize());
  ds.Close();
  return held - buffers;
}

}  // namespace

int main(int argc, char** argv) {
  Table();
  for (int32_t window : {1, 20}) {
    benchmark::RegisterBenchmark(("Window" + std::to_string(window)).c_str(), BM_DataSet, window, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Window" + std::to_string(window) + "Link").c_str(), BM_DataSet, window, true)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Floor", BM_Floor)->Unit(benchmark::kMillisecond);
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("dataset walk, window 1 / plain loop over the vector", "Window1", "Floor", 4.0);
  reporter.Ratio("dataset walk, window 1 with a data link / plain loop", "Window1Link", "Floor");
  reporter.Ratio("dataset walk, window 20 / plain loop", "Window20", "Floor");
  reporter.Ratio("dataset walk, window 20 with a data link / plain loop", "Window20Link", "Floor");
  std::printf("heap bytes of an open dataset beyond its record buffers: window 1: %lld, window 20: %lld\n",
              static_cast<long long>(OpenOverhead(1)), static_cast<long long>(OpenOverhead(20)));
  return 0;
}
