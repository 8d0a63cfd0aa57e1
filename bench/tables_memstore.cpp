// A memory table of 10^5 rows (integer key, 40-character text) saved to and
// loaded from a table stream, beside copying the stream's bytes. The rows
// print MB/s of the stream and the time over the copy's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVMemoryRecordManager.h"
#include "engine/tables/QLVTableStream.h"
#include "tests/support/TestTableData.h"

namespace {

// The ratio titles in main spell this count out as 10^5, so both must change together. The largest
// number put into a text, 99999 * 7919 = 791892081, fits an int32_t; beyond 271182 rows the
// product would overflow.
constexpr int32_t kRows = 100000;

class TBenchTable : public qlv::test::TTestTableData {
 public:
  explicit TBenchTable(qlv::TQLVDatabaseData* db) : TTestTableData(db) {}
  void CreateRecordManager() override {
    // The old manager is let go before the new one is built, so the two do not hold memory at the
    // same time. The buffer size is read at this moment, so the new manager fits the record layout
    // in force now.
    FRecordManager.reset();
    SetRecordManager(std::make_unique<qlv::TQLVMemoryRecordManager>(this, GetRecordBufferSize(), 1000));
  }
};

// The returned reference is to a heap object registered with the database; no code here deletes
// it.
TBenchTable& NewTable(qlv::test::TTestDatabaseData& db) {
  auto* table = new TBenchTable(&db);
  table->SetTableName(u"ROWS");
  db.AddTableData(table);
  return *table;
}

struct TFixture {
  qlv::test::TTestDatabaseData db;
  // Must stay declared after db: members are initialised in this order, and NewTable needs a
  // finished database.
  TBenchTable& table = NewTable(db);
  std::vector<uint8_t> bytes;

  TFixture() {
    qlv::TQLVFieldDefs fields;
    qlv::TQLVFieldDef* id = fields.AddCreated();
    id->SetName(u"ID");
    id->SetFieldDefDataType(qlv::aftInteger, 0);
    qlv::TQLVFieldDef* txt = fields.AddCreated();
    txt->SetName(u"TXT");
    txt->SetFieldDefDataType(qlv::aftString, 40);
    qlv::TQLVIndexDefs indexes;
    qlv::TQLVConstraintDefs constraints;
    table.CreateTable(nullptr, &fields, &indexes, &constraints);
    const qlv::TQLVFieldDefs& defs = *table.FieldDefs();
    std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordBufferSize()), 0);
    char text[41];
    for (int32_t i = 0; i < kRows; ++i) {
      // Zero padding makes each text exactly 40 characters: row 1 gives 36 zeros and 7919. With
      // the terminator that fills all 41 bytes. The one record buffer can serve every row because
      // both fields are overwritten each time.
      std::snprintf(text, sizeof text, "%040d", i * 7919);
      qlv::SetRecordFieldData(0, defs, &i, record.data());
      qlv::SetRecordFieldData(1, defs, text, record.data());
      qlv::TQLVRecordID id;
      table.RecordManager()->AddRecord(record.data(), id, 1);
    }
    qlv::TQLVMemoryStream stream;
    qlv::SaveTableStream(table, stream, qlv::acaNone, 1, 0);
    const auto* data = reinterpret_cast<const uint8_t*>(stream.Buffer());
    // The stream ends with this constructor, so its bytes are copied out for the load and copy
    // benchmarks.
    bytes.assign(data, data + stream.Size());
  }
};

TFixture& Fixture() {
  // Built once, on the first call, and kept for the whole run. The benchmarks call this before
  // their loops, so filling the table is not timed.
  static TFixture fixture;
  return fixture;
}

void BM_Save(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    qlv::TQLVMemoryStream stream;
    // Keep these arguments equal to the fixture's: the throughput below takes f.bytes.size() as
    // the size of this save.
    qlv::SaveTableStream(f.table, stream, qlv::acaNone, 1, 0);
    benchmark::DoNotOptimize(stream.Buffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}

// The same into a stream told its final size first: the growth of a fresh
// memory stream costs more than the save itself.
void BM_SaveSized(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    qlv::TQLVMemoryStream stream;
    stream.SetApproximateSize(static_cast<int32_t>(f.bytes.size()));
    qlv::SaveTableStream(f.table, stream, qlv::acaNone, 1, 0);
    benchmark::DoNotOptimize(stream.Buffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}

void BM_Load(benchmark::State& state) {
  TFixture& f = Fixture();
  qlv::test::TTestDatabaseData db;
  TBenchTable& table = NewTable(db);
  qlv::TQLVMemoryStream stream;
  qlv::WriteStreamBuffer(f.bytes.data(), static_cast<int32_t>(f.bytes.size()), stream, 1);
  for (auto _ : state) {
    // Writing the bytes, and each load after that, leaves the position past the data, so every
    // pass has to go back to the start.
    stream.SetPosition(0);
    qlv::LoadTableStream(table, stream);
    benchmark::DoNotOptimize(table.RecordManager());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}

// The floor of either: the stream's bytes copied into a new buffer.
void BM_Copy(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    // Plain new[] leaves the bytes uninitialised, so no zero fill is timed, but the allocation
    // itself is, as it is in the saves.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[f.bytes.size()]);
    std::memcpy(copy.get(), f.bytes.data(), f.bytes.size());
    benchmark::DoNotOptimize(copy.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}

}  // namespace

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSized)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Decimal megabytes. If a filter kept all benchmarks from running, this call is what builds the
  // fixture.
  const double mb = static_cast<double>(Fixture().bytes.size()) / 1e6;
  for (const char* name : {"BM_Save", "BM_SaveSized", "BM_Load", "BM_Copy"}) {
    // The names must match the registered functions. A line is printed just for a positive time: 5
    // MB in 2000000 ns is 5 / 0.002 = 2500 MB/s.
    const double ns = reporter.BestNs(name);
    if (ns > 0) std::printf("%s: %.1f MB/s of a %.2f MB table stream\n", name, mb / (ns / 1e9), mb);
  }
  reporter.Ratio("10^5-row table stream, save / copying its bytes", "BM_Save", "BM_Copy");
  reporter.Ratio("10^5-row table stream, save into a sized stream / copying its bytes", "BM_SaveSized", "BM_Copy");
  reporter.Ratio("10^5-row table stream, load / copying its bytes", "BM_Load", "BM_Copy");
  benchmark::Shutdown();
  return 0;
}
