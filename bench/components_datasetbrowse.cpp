// Browsing through a dataset against its bare cursor: 10^5 records of a
// plain disk table ROWS(ID, TXT), walked from the first to the end with
// Next, reading the integer and the 40-character text of each record
// through the framework's fields, with windows of 1 and 20 records. The
// reference is the same local cursor driven directly: GetRecordBuffer for
// the next record, GetFieldData for the two fields. What the dataset adds
// (the window's fetch hook, positioning, the field-data hook) should stay
// within half the cursor's own work with a window of one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "bench/DataSetBench.h"
#include "bench/RatioReporter.h"
#include "bench/TableWorkload.h"
#include "engine/schema/QLVRecordBuffer.h"

namespace {

using namespace qlv;

constexpr int32_t kRows = 100000;

bench::TBenchDatabase* gDatabase = nullptr;

void FillRows() {
  TQLVDatabase& database = gDatabase->Database();
  gDatabase->CreateTable(u"ROWS");
  std::unique_ptr<TQLVCursor> cursor = gDatabase->OpenCursor(u"ROWS");
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  cursor->SetCurrentRecordBuffer(buffer.Data());
  const TQLVFieldDefs& defs = *cursor->FieldDefs();
  char text[41];
  database.StartTransaction();
  for (int32_t i = 0; i < kRows; ++i) {
    cursor->InternalInitRecord(buffer.Data(), true);
    const int32_t id = bench::RowKey(i);
    bench::RowText(i, text);
    SetRecordFieldData(0, defs, &id, buffer.Data());
    SetRecordFieldData(1, defs, text, buffer.Data());
    cursor->InternalPost(true);
    if (cursor->ErrorCode() != 0) std::abort();
  }
  database.Commit(true);
  cursor->SetCurrentRecordBuffer(nullptr);
  cursor->FreeRecordBuffer(buffer);
}

void DataSetWalk(benchmark::State& state, int32_t window) {
  std::unique_ptr<bench::TBenchDataSet> dataSet = gDatabase->OpenDataSet(u"ROWS", window);
  TField& id = dataSet->FieldByName("ID");
  TField& txt = dataSet->FieldByName("TXT");
  uint8_t idValue[4];
  uint8_t textValue[41];
  int64_t seen = 0;
  for (auto _ : state) {
    int32_t rows = 0;
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
      benchmark::DoNotOptimize(id.GetData(idValue));
      benchmark::DoNotOptimize(txt.GetData(textValue));
      ++rows;
    }
    seen = rows;
  }
  if (seen != kRows) state.SkipWithError("not every record was shown");
  state.SetItemsProcessed(state.iterations() * kRows);
}

void CursorWalk(benchmark::State& state) {
  std::unique_ptr<TQLVCursor> cursor = gDatabase->OpenCursor(u"ROWS");
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  cursor->SetCurrentRecordBuffer(buffer.Data());
  uint8_t idValue[4];
  uint8_t textValue[41];
  int64_t seen = 0;
  for (auto _ : state) {
    int32_t rows = 0;
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      benchmark::DoNotOptimize(cursor->GetFieldData(0, idValue, buffer.Data()));
      benchmark::DoNotOptimize(cursor->GetFieldData(1, textValue, buffer.Data()));
      ++rows;
    }
    seen = rows;
  }
  if (seen != kRows) state.SkipWithError("not every record was read");
  cursor->SetCurrentRecordBuffer(nullptr);
  cursor->FreeRecordBuffer(buffer);
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

int main(int argc, char** argv) {
  bench::TBenchDatabase database("browse.qdb");
  gDatabase = &database;
  FillRows();
  benchmark::RegisterBenchmark("dataset Next to the end, window 1", DataSetWalk, 1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("dataset Next to the end, window 20", DataSetWalk, 20)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("local cursor GetRecordBuffer to the end", CursorWalk)->Unit(benchmark::kMillisecond);
  if (!bench::Initialize(argc, argv, 5)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.RatioBestAndMedian("10^5 disk records, window 1: dataset Next / local cursor",
                              "dataset Next to the end, window 1", "local cursor GetRecordBuffer to the end", 1.5);
  reporter.RatioBestAndMedian("10^5 disk records, window 20: dataset Next / local cursor",
                              "dataset Next to the end, window 20", "local cursor GetRecordBuffer to the end");
  benchmark::Shutdown();
  gDatabase = nullptr;
  return 0;
}
