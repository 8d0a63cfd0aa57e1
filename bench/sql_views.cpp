// SELECT through a view beside the same query written out, over 10^5 rows
// (integer primary key k, 40-character text s, double d) of a MEMORY
// database: half the rows read through either way (aim 1.1x).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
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

// Half the rows have d below 50.
double Amount(int32_t i) { return static_cast<double>((static_cast<uint32_t>(i) * 37u) % 1000u) / 10.0; }

// The MEMORY database component "db" with t and the view v, made once.
struct TViewEngine {
  std::unique_ptr<TComponent> form;
  TQLVDatabase* database = nullptr;
  TViewEngine() {
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
    form = std::make_unique<TComponent>();
    database = new TQLVDatabase(form.get());
    database->SetName("db");
    database->SetDatabaseName("MEMORY");
    database->SetInMemory(true);
    database->Open();
    TQLVTable t;
    t.SetDatabaseName("db");
    t.SetInMemory(true);
    t.SetTableName(u"t");
    t.FieldDefs().Add("k", ftInteger);
    t.FieldDefs().Add("s", ftString, 40);
    t.FieldDefs().Add("d", ftFloat);
    t.IndexDefs().Add({"pk", "k", "", "", ixPrimary});
    t.CreateTable();
    t.Open();
    TQLVVariant v;
    char text[41];
    for (int32_t i = 0; i < kRows; ++i) {
      t.Insert();
      v.Clear(bftUnknown);
      v.SetAsInteger(bench::RowKey(i));
      t.SetFieldValue(v, 0, false);
      bench::RowText(i, text);
      v.Clear(bftUnknown);
      v.SetAsString(text);
      t.SetFieldValue(v, 1, false);
      v.Clear(bftUnknown);
      v.SetAsDouble(Amount(i));
      t.SetFieldValue(v, 2, false);
      t.Post();
    }
    t.Close();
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
