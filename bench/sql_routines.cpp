// A stored function called per row in WHERE beside the same condition
// written inline, over 10^4 rows (integer primary key k, 40-character text
// s, double d) of a MEMORY database: Add2(k, 1) > 63000 keeps the last
// thousand rows (aim 3x the inline form). SQLite with add2 as an
// application function is printed beside.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "bench/RatioReporter.h"
#include "bench/SQLMemoryDatabase.h"
#include "bench/SQLiteRows.h"
#include "bench/TableWorkload.h"
#include "engine/sql/QLVDiskStoredFunctionManager.h"
#include "engine/sql/QLVSQLCursorCommand.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVStoredFunctionManager.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/values/QLVVariant.h"

namespace {

using namespace qlv;

// Times one filter in three forms over the same rows: a stored function, its inline equivalent,
// and SQLite with a C callback. The engine and the SQLite database are each built on first use and
// then shared by the later runs. Every pass reads its result to the end and checks the row count,
// so a filter that kept the wrong rows is reported as an error instead of a time. main then pairs
// the times by benchmark name.
constexpr int32_t kRows = 10000;
// Integer keys pass from 63000 up: 63000 + 1 = 63001 is above the limit, while 62999 + 1 = 63000
// is not.
constexpr int64_t kKept = 1000;

// The catalogues' factories come before the MEMORY database is made.
bool SetCatalogFactories() {
  SetMemoryStoredFunctionCatalogFactory(CreateStoredFunctionManager);
  SetDiskStoredFunctionCatalogFactory(CreateDiskStoredFunctionManager);
  // The result exists only so that the call can initialize a member.
  return true;
}

struct TRoutineEngine {
  // Members are initialized in declaration order, so this has to stay above db for the factories
  // to be set before the database is made.
  bool factories = SetCatalogFactories();
  bench::TSQLMemoryDatabase db{kRows};

  TRoutineEngine() {
    InstallSQLExprParserHost();
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
    // Runs after the parser host and processor factory are installed, and once per process, so the
    // benchmarks find Add2 already in the catalogue.
    Processor(u"CREATE FUNCTION Add2(a, b: INTEGER): INTEGER;\r\nBEGIN RESULT := a + b;\r\nEND;")->OpenQuery(nullptr);
  }

  std::unique_ptr<TQLVLocalSQLProcessor> Processor(const char16_t* sql) {
    TQLVSQLDatabaseParams defaults;
    db.database->Handle()->SetDatabaseParams(defaults);
    auto processor = std::make_unique<TQLVLocalSQLProcessor>(nullptr, false, &defaults);
    processor->PrepareStatement(sql);
    return processor;
  }
};

TRoutineEngine& Engine() {
  static TRoutineEngine engine;
  return engine;
}

int64_t ReadThrough(TQLVLocalSQLProcessor& processor) {
  auto* command = dynamic_cast<TQLVSQLCursorCommand*>(processor.CurrentCommand());
  // -1 can't equal kKept, so a statement that yields no cursor ends as a wrong row count.
  if (command == nullptr || command->RootAO() == nullptr) return -1;
  TQLVAODataset& result = *command->RootAO()->ResultDataset();
  TQLVVariant k;
  int64_t read = 0;
  for (result.First(); !result.Eof(); result.Next()) {
    result.GetFieldValue(k, 0, false);
    ++read;
  }
  return read;
}

void OursQuery(benchmark::State& state, const char16_t* sql) {
  // Builds the database before the loop, which keeps the filling out of the measured time.
  Engine();
  for (auto _ : state) {
    // A new processor on each pass puts preparing the statement inside the measured time, along
    // with running and reading it.
    auto processor = Engine().Processor(sql);
    processor->OpenQuery(nullptr);
    if (ReadThrough(*processor) != kKept) {
      state.SkipWithError("wrong row count");
      break;
    }
  }
}

void SQLiteAdd2(sqlite3_context* context, int, sqlite3_value** argv) {
  sqlite3_result_int64(context, sqlite3_value_int64(argv[0]) + sqlite3_value_int64(argv[1]));
}

sqlite3* SQLite() {
  static sqlite3* db = [] {
    sqlite3* d = bench::OpenSQLiteRows(kRows);
    // Registered for exactly two arguments, which is why the callback ignores its count. The null
    // step and final pointers make it a scalar function.
    sqlite3_create_function(d, "add2", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &SQLiteAdd2, nullptr, nullptr);
    return d;
  }();
  return db;
}

void SQLiteQuery(benchmark::State& state) {
  sqlite3_stmt* statement = nullptr;
  // Prepared once, so the loop measures stepping and resetting only.
  sqlite3_prepare_v2(SQLite(), "SELECT * FROM t WHERE add2(k, 1) > 63000", -1, &statement, nullptr);
  for (auto _ : state) {
    int64_t read = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(statement, 0));
      ++read;
    }
    // Rewinds the statement so that the next pass starts again at the first row.
    sqlite3_reset(statement);
    if (read != kKept) {
      state.SkipWithError("wrong row count");
      break;
    }
  }
  sqlite3_finalize(statement);
}

}  // namespace

BENCHMARK_CAPTURE(OursQuery, routine, u"SELECT * FROM t WHERE Add2(k, 1) > 63000")
    ->Name("ours: Add2(k, 1) in WHERE")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursQuery, inline, u"SELECT * FROM t WHERE k + 1 > 63000")
    ->Name("ours: k + 1 in WHERE")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SQLiteQuery)->Name("sqlite: add2(k, 1) in WHERE")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("a stored function per row against the inline condition", "ours: Add2(k, 1) in WHERE",
                 "ours: k + 1 in WHERE", 3.0);
  reporter.Ratio("a stored function per row against SQLite's application function", "ours: Add2(k, 1) in WHERE",
                 "sqlite: add2(k, 1) in WHERE", 0);
  benchmark::Shutdown();
  return 0;
}
