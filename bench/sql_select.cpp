// SELECT through the SQL processor over 10^6 rows (integer primary key k,
// 40-character text s, double d) in a MEMORY database, beside SQLite's
// ":memory:" with the same table:
//   (1) point lookups by key, one prepared query re-run with a new value
//       each time, beside SQLite's bind, step and reset:
//       without RequestLive (a new temporary table a run; aim: under 50 us a
//       lookup) and with RequestLive (the kept tree, live; aim 5x)
//   (2) 10^4 keys ORDER BY the text (a temporary index; aim 3x), and ORDER
//       BY the key, live on its index (aim 1.5x), read through
//   (3) a 1 % filter read through beside SQLite's count(*) (aim 2x)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#include "bench/SQLMemoryDatabase.h"
#include "bench/TableWorkload.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/sql/QLVSQLCursorCommand.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVSQLParams.h"
#include "engine/values/QLVVariant.h"

namespace {

using namespace qlv;

constexpr int32_t kRows = 1000000;
constexpr int32_t kOrderedKeys = 10000;  // rows with k below RowKey(kOrderedKeys)

// The MEMORY database, made once; 1 % of the rows have d below 1.
bench::TSQLMemoryDatabase& Engine() {
  static bench::TSQLMemoryDatabase engine(kRows);
  return engine;
}

// A processor over `sql` with the parameter k, when the text names it.
std::unique_ptr<TQLVLocalSQLProcessor> Processor(const char16_t* sql, bool requestLive) {
  TQLVSQLDatabaseParams defaults;
  Engine().database->Handle()->SetDatabaseParams(defaults);
  auto processor = std::make_unique<TQLVLocalSQLProcessor>(nullptr, false, &defaults);
  processor->SetRequestLive(requestLive);
  processor->PrepareStatement(sql);
  if (std::u16string_view(sql).find(u":k") != std::u16string_view::npos) {
    TQLVSQLParam* k = processor->SQLParams()->AddCreated();
    k->SetName(u"k");
    k->SetAsInteger(0);
  }
  return processor;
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

sqlite3* SQLite() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
    sqlite3_exec(d, "CREATE TABLE t(k INTEGER PRIMARY KEY, s VARCHAR(40), d DOUBLE)", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    char text[41];
    for (int32_t i = 0; i < kRows; ++i) {
      bench::RowText(i, text);
      sqlite3_bind_int(insert, 1, bench::RowKey(i));
      sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, bench::RowAmount(i));
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

// The rows of a prepared SQLite statement, two columns read each.
int64_t SQLiteReadThrough(sqlite3_stmt* statement) {
  int64_t read = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int(statement, 0));
    benchmark::DoNotOptimize(sqlite3_column_text(statement, 1));
    ++read;
  }
  sqlite3_reset(statement);
  return read;
}

// The i-th key a lookup asks for: spread over the table.
int32_t LookupKey(int64_t i) { return bench::RowKey(static_cast<int32_t>((i * 7919) % kRows)); }

// ---- (1) point lookups ----

void OursLookup(benchmark::State& state, bool requestLive) {
  Engine();
  auto processor = Processor(u"SELECT k, s, d FROM t WHERE k = :k", requestLive);
  TQLVSQLParam* k = processor->SQLParams()->GetValue(0);
  int64_t i = 0;
  for (auto _ : state) {
    k->Clear(bftUnknown);
    k->SetAsInteger(LookupKey(i++));
    TQLVCursor* cursor = processor->OpenQuery(nullptr);
    if (cursor == nullptr || cursor->GetRecordCount() != 1) {
      state.SkipWithError("lookup found no row");
      break;
    }
  }
}

void SQLiteLookup(benchmark::State& state) {
  sqlite3_stmt* lookup = nullptr;
  sqlite3_prepare_v2(SQLite(), "SELECT k, s, d FROM t WHERE k = ?", -1, &lookup, nullptr);
  int64_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(lookup, 1, LookupKey(i++));
    if (sqlite3_step(lookup) != SQLITE_ROW) {
      state.SkipWithError("lookup found no row");
      break;
    }
    benchmark::DoNotOptimize(sqlite3_column_text(lookup, 1));
    sqlite3_reset(lookup);
  }
  sqlite3_finalize(lookup);
}

// ---- (2) ORDER BY over 10^4 keys, (3) a 1 % filter ----

void OursReadThrough(benchmark::State& state, const char16_t* sql, bool requestLive, int64_t rows) {
  Engine();
  for (auto _ : state) {
    auto processor = Processor(sql, requestLive);
    processor->OpenQuery(nullptr);
    if (ReadThrough(*processor) != rows) {
      state.SkipWithError("wrong row count");
      break;
    }
  }
}

void SQLiteReadThroughQuery(benchmark::State& state, const char* sql, int64_t rows) {
  SQLite();
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(SQLite(), sql, -1, &statement, nullptr);
    if (SQLiteReadThrough(statement) != rows) state.SkipWithError("wrong row count");
    sqlite3_finalize(statement);
  }
}

void SQLiteCount(benchmark::State& state) {
  SQLite();
  for (auto _ : state) {
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(SQLite(), "SELECT count(*) FROM t WHERE d < 1", -1, &count, nullptr);
    if (sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int(count, 0) != kRows / 100)
      state.SkipWithError("wrong count");
    sqlite3_finalize(count);
  }
}

const std::u16string kBelow = [] {
  const std::string digits = std::to_string(bench::RowKey(kOrderedKeys));
  return std::u16string(digits.begin(), digits.end());
}();
const std::u16string kOrderByText = u"SELECT k, s FROM t WHERE k < " + kBelow + u" ORDER BY s";
const std::u16string kOrderByKey = u"SELECT k, s FROM t WHERE k < " + kBelow + u" ORDER BY k";
const std::string kBelowAnsi = std::to_string(bench::RowKey(kOrderedKeys));
const std::string kSQLiteOrderByText = "SELECT k, s FROM t WHERE k < " + kBelowAnsi + " ORDER BY s";
const std::string kSQLiteOrderByKey = "SELECT k, s FROM t WHERE k < " + kBelowAnsi + " ORDER BY k";

}  // namespace

BENCHMARK_CAPTURE(OursLookup, copied, false)->Name("ours: lookup by key, copied")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OursLookup, live, true)->Name("ours: lookup by key, live")->Unit(benchmark::kMicrosecond);
BENCHMARK(SQLiteLookup)->Name("SQLite: lookup by key")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OursReadThrough, text, kOrderByText.c_str(), false, kOrderedKeys)
    ->Name("ours: 10^4 keys ORDER BY text")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLiteReadThroughQuery, text, kSQLiteOrderByText.c_str(), kOrderedKeys)
    ->Name("SQLite: 10^4 keys ORDER BY text")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursReadThrough, key, kOrderByKey.c_str(), true, kOrderedKeys)
    ->Name("ours: 10^4 keys ORDER BY key, live")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLiteReadThroughQuery, key, kSQLiteOrderByKey.c_str(), kOrderedKeys)
    ->Name("SQLite: 10^4 keys ORDER BY key")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursReadThrough, filter, u"SELECT k, s FROM t WHERE d < 1", false, kRows / 100)
    ->Name("ours: 1 % filter read through")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SQLiteCount)->Name("SQLite: count(*) of a 1 % filter")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("(1) lookup by key, live", "ours: lookup by key, live", "SQLite: lookup by key", 5);
  reporter.Ratio("(2) 10^4 keys ORDER BY text", "ours: 10^4 keys ORDER BY text", "SQLite: 10^4 keys ORDER BY text", 3);
  reporter.Ratio("(2) 10^4 keys ORDER BY key, live", "ours: 10^4 keys ORDER BY key, live",
                 "SQLite: 10^4 keys ORDER BY key", 1.5);
  reporter.Ratio("(3) 1 % filter read through", "ours: 1 % filter read through", "SQLite: count(*) of a 1 % filter", 2);
  const double copied = reporter.BestNs("ours: lookup by key, copied");
  if (copied > 0)
    std::printf("(1) lookup by key, copied: %s a lookup (aim: under 50 us)\n", qlv::bench::FormatTime(copied).c_str());
  benchmark::Shutdown();
  return 0;
}
