// SELECT through a view beside the same query written out, over 10^5 rows
// (integer primary key k, 40-character text s, double d) of a MEMORY
// database: half the rows read through either way (aim 1.1x).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#include "bench/SQLMemoryDatabase.h"
#include "bench/TableWorkload.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/sql/QLVSQLCursorCommand.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVVariant.h"

namespace {

using namespace qlv;

constexpr int32_t kRows = 100000;

// The MEMORY database component "db" with t and the view v (half the rows
// have d below 50), made once.
struct TViewEngine : bench::TSQLMemoryDatabase {
  TViewEngine() : TSQLMemoryDatabase(kRows) {
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
    Processor(u"CREATE VIEW v AS SELECT k, s FROM t WHERE d < 50")->OpenQuery(nullptr);
  }

  std::unique_ptr<TQLVLocalSQLProcessor> Processor(const char16_t* sql) {
    TQLVSQLDatabaseParams defaults;
    database->Handle()->SetDatabaseParams(defaults);
    auto processor = std::make_unique<TQLVLocalSQLProcessor>(nullptr, false, &defaults);
    processor->PrepareStatement(sql);
    return processor;
  }
};

TViewEngine& Engine() {
  static TViewEngine engine;
  return engine;
}

// Reads every row of the processor's result (two columns); answers the
// count.
int64_t ReadThrough(TQLVLocalSQLProcessor& processor) {
  auto* command = dynamic_cast<TQLVSQLCursorCommand*>(processor.CurrentCommand());
  if (command == nullptr || command->RootAO() == nullptr) return -1;
  TQLVAODataset& result = *command->RootAO()->ResultDataset();
  TQLVVariant a, b;
  int64_t read = 0;
  for (result.First(); !result.Eof(); result.Next()) {
    result.GetFieldValue(a, 0, false);
    result.GetFieldValue(b, 1, false);
    ++read;
  }
  return read;
}

void ReadQuery(benchmark::State& state, const char16_t* sql) {
  Engine();
  for (auto _ : state) {
    auto processor = Engine().Processor(sql);
    processor->OpenQuery(nullptr);
    if (ReadThrough(*processor) != kRows / 2) {
      state.SkipWithError("wrong row count");
      break;
    }
  }
}

}  // namespace

BENCHMARK_CAPTURE(ReadQuery, view, u"SELECT * FROM v")->Name("ours: through the view")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadQuery, written, u"SELECT k, s FROM t WHERE d < 50")
    ->Name("ours: the query written out")
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("half the rows through a view", "ours: through the view", "ours: the query written out", 1.1);
  benchmark::Shutdown();
  return 0;
}
