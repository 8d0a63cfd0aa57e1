// Inserting through a dataset's post hook against its bare cursor: 10^4
// records into a plain disk table ROWS(ID primary key, TXT indexed) per
// iteration, one transaction each, the record buffer filled the same way on
// both sides. Ours posts through the dataset's post hook (its checks, the
// record events it looks for, the cursor's post); the reference calls the
// local cursor's InternalPost on its own buffer. The hook should add less
// than a third to the cursor's work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/DataSetBench.h"
#include "bench/RatioReporter.h"
#include "bench/TableWorkload.h"
#include "engine/schema/QLVRecordBuffer.h"

namespace {

using namespace qlv;

constexpr int32_t kInserts = 10000;
constexpr int32_t kIterations = 8;

bench::TBenchDatabase* gDatabase = nullptr;
int32_t gTables = 0;

// A table of its own for each run: both sides insert into tables of the
// same sizes.
std::u16string FreshTable() {
  const std::string name = "ROWS" + std::to_string(++gTables);
  std::u16string table(name.begin(), name.end());
  gDatabase->CreateTable(table);
  return table;
}

void FillRecord(TQLVCursor& cursor, uint8_t* buffer, int32_t i) {
  char text[41];
  cursor.InternalInitRecord(buffer, true);
  const int32_t id = bench::RowKey(i);
  bench::RowText(i, text);
  SetRecordFieldData(0, *cursor.FieldDefs(), &id, buffer);
  SetRecordFieldData(1, *cursor.FieldDefs(), text, buffer);
}

void DataSetPostHook(benchmark::State& state) {
  std::unique_ptr<bench::TBenchDataSet> dataSet = gDatabase->OpenDataSet(FreshTable(), 1);
  dataSet->Insert();
  TQLVCursor& cursor = *dataSet->Handle();
  int32_t next = 0;
  for (auto _ : state) {
    gDatabase->Database().StartTransaction();
    for (int32_t n = 0; n < kInserts; ++n) {
      FillRecord(cursor, dataSet->GetActiveRecordBuffer(), next++);
      dataSet->PostHook();
    }
    gDatabase->Database().Commit(false);
  }
  dataSet->Cancel();
  if (dataSet->RecordCount() != next) state.SkipWithError("not every record was stored");
  state.SetItemsProcessed(state.iterations() * kInserts);
}

void CursorPost(benchmark::State& state) {
  std::unique_ptr<TQLVCursor> cursor = gDatabase->OpenCursor(FreshTable());
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  cursor->SetCurrentRecordBuffer(buffer.Data());
  int32_t next = 0;
  for (auto _ : state) {
    gDatabase->Database().StartTransaction();
    for (int32_t n = 0; n < kInserts; ++n) {
      FillRecord(*cursor, buffer.Data(), next++);
      cursor->InternalPost(true);
      if (cursor->ErrorCode() != 0) std::abort();
    }
    gDatabase->Database().Commit(false);
  }
  if (cursor->GetRecordCount() != next) state.SkipWithError("not every record was stored");
  cursor->SetCurrentRecordBuffer(nullptr);
  cursor->FreeRecordBuffer(buffer);
  state.SetItemsProcessed(state.iterations() * kInserts);
}

}  // namespace

int main(int argc, char** argv) {
  bench::TBenchDatabase database("post.qdb");
  gDatabase = &database;
  benchmark::RegisterBenchmark("dataset post hook, 10^4 inserts", DataSetPostHook)
      ->Iterations(kIterations)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("local cursor InternalPost, 10^4 inserts", CursorPost)
      ->Iterations(kIterations)
      ->Unit(benchmark::kMillisecond);
  if (!bench::Initialize(argc, argv, 5)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A fixed iteration count shows in the run's name.
  const std::string suffix = "/iterations:" + std::to_string(kIterations);
  reporter.RatioBestAndMedian("10^4 disk inserts: dataset post hook / local cursor InternalPost",
                              "dataset post hook, 10^4 inserts" + suffix,
                              "local cursor InternalPost, 10^4 inserts" + suffix, 1.3);
  benchmark::Shutdown();
  gDatabase = nullptr;
  return 0;
}
