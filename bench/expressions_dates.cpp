// TOSTRING(d, 'YYYY-MM-DD HH24:NN:SS') over a million record buffers with
// random date-times of years 1900 to 2100: the expression tree (bound once,
// then per row AssignCursorBuffer and GetDataValue), beside SQLite's
// strftime('%Y-%m-%d %H:%M:%S', d) over an in-memory table of the same
// moments as Julian day numbers. Both read every text. Prints the time per
// row, the ratio and the allocations per row of the tree.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/RatioReporter.h"
#include "engine/expressions/QLVExprNodeDateFunction.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/schema/QLVFieldDefs.h"
#include "platform/os/QLVLocale.h"
#include "tests/support/InertCursor.h"

namespace qlv {
namespace {

constexpr int kRows = 1000000;
// Julian day number of 1899-12-30 00:00, the platform's day 0.
constexpr double kJulianDay0 = 2415018.5;
// Every text is 19 characters long.
constexpr int64_t kExpectedLength = int64_t{19} * kRows;

struct Table {
  Table() {
    TQLVFieldDef* f = fields.AddCreated();
    f->SetName(u"D");
    f->SetFieldDefDataType(aftDateTime, 0);
    fields.RecalcFieldOffsets();
    cursor.SetDefs(&fields);
    size = static_cast<size_t>(fields.GetMemoryRecordBufferSize());
    rows.assign(size * kRows, 0);
    std::mt19937 rng(20261212);
    for (int i = 0; i < kRows; ++i) {
      uint8_t* r = Row(i);
      cursor.InternalInitRecord(r, false);
      // Whole seconds, so that both sides write the same text.
      const int64_t seconds = static_cast<int64_t>(rng() % (73049ull * 86400));
      const double dt = static_cast<double>(seconds / 86400) + static_cast<double>(seconds % 86400) / 86400.0;
      moments.push_back(dt);
      TQLVVariant v(bftDateTime);
      v.SetAsQLVDateTime(
          {static_cast<int32_t>(seconds / 86400) + kQLVDateDelta, static_cast<int32_t>(seconds % 86400) * 1000});
      cursor.SetFieldValue(v, 0, true, r);
    }
  }
  uint8_t* Row(int i) { return rows.data() + size * static_cast<size_t>(i); }

  TQLVFieldDefs fields;
  qlv::test::TInertCursor cursor;
  size_t size = 0;
  std::vector<uint8_t> rows;
  std::vector<double> moments;
};

Table& Rows() {
  static Table t;
  return t;
}

void BM_ToString(benchmark::State& state) {
  Table& t = Rows();
  t.cursor.SetCurrentRecordBuffer(t.Row(0));
  TQLVExprNodeDateFunction node(nullptr, doTOString, std::make_unique<TQLVExprNodeField>(nullptr, &t.cursor, u"D", u""),
                                u"YYYY-MM-DD HH24:NN:SS");
  node.AssignCursor(&t.cursor);
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = gAllocations.load(std::memory_order_relaxed);
    int64_t length = 0;
    for (int i = 0; i < kRows; ++i) {
      node.AssignCursorBuffer(t.Row(i));
      length += node.GetDataValue()->StrLen();
    }
    allocations = gAllocations.load(std::memory_order_relaxed) - before;
    if (length != kExpectedLength) state.SkipWithError("wrong texts");
    benchmark::DoNotOptimize(length);
  }
  state.counters["allocations/row"] = static_cast<double>(allocations) / kRows;
}

void BM_SQLiteStrftime(benchmark::State& state) {
  Table& t = Rows();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(d REAL); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &ins, nullptr);
  for (double dt : t.moments) {
    sqlite3_bind_double(ins, 1, dt + kJulianDay0);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT strftime('%Y-%m-%d %H:%M:%S', d) FROM t", -1, &q, nullptr);
  for (auto _ : state) {
    int64_t length = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(q, 0));
      length += sqlite3_column_bytes(q, 0);
    }
    sqlite3_reset(q);
    if (length != kExpectedLength) state.SkipWithError("wrong texts");
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}

BENCHMARK(BM_ToString)->Name("tostring")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteStrftime)->Name("sqlite strftime")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  qlv::SetFormatLocale("en_US");
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.Ratio("TOSTRING(d, 'YYYY-MM-DD HH24:NN:SS') over 10^6 rows / SQLite strftime", "tostring", "sqlite strftime",
                 2.0);
  return 0;
}
