// A dataset filter as the table engine runs it: the text
// (a + b * 2 > 10) AND (name LIKE 'x%') parsed once by the expression
// object, then per record buffer AssignCursorBuffer and GetResult, over a
// million rows; beside SQLite's count(*) with the same WHERE over an
// in-memory table of the same rows, and a hand-written loop over the
// buffers (the floor). A run is a million rows, so its milliseconds are
// nanoseconds per row; prints both ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/RatioReporter.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/schema/QLVFieldDefs.h"
#include "tests/support/InertCursor.h"

namespace qlv {
namespace {

constexpr int kRows = 1000000;

// The rows: a and b from 0 to 9, name of 3 to 12 letters, a third of them
// starting with x; every twentieth b is NULL, which makes the sum NULL
// here as in SQLite.
struct Table {
  Table() {
    auto add = [&](std::u16string_view name, TQLVAdvancedFieldType t, int32_t size) {
      TQLVFieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(t, size);
    };
    add(u"A", aftInteger, 0);
    add(u"B", aftInteger, 0);
    add(u"NAME", aftString, 20);
    fields.RecalcFieldOffsets();
    cursor.SetDefs(&fields);
    size = static_cast<size_t>(fields.GetMemoryRecordBufferSize());
    rows.assign(size * kRows, 0);
    std::mt19937 rng(99);
    for (int i = 0; i < kRows; ++i) {
      uint8_t* r = Row(i);
      cursor.InternalInitRecord(r, false);
      a.push_back(static_cast<int>(rng() % 10));
      b.push_back(i % 20 == 0 ? -1 : static_cast<int>(rng() % 10));
      std::string n(1, rng() % 3 == 0 ? 'x' : "abcdefghijklmnopqrstuvwyz"[rng() % 25]);
      for (uint32_t k = 0, len = 2 + rng() % 10; k < len; ++k) n.push_back("abcdefghijklmnopqrstuvwxyz"[rng() % 26]);
      names.push_back(n);
      TQLVVariant v;
      v.SetAsInteger(a.back());
      cursor.SetFieldValue(v, 0, true, r);
      if (b.back() >= 0) {
        v.SetAsInteger(b.back());
        cursor.SetFieldValue(v, 1, true, r);
      }
      TQLVVariant s(bftVarchar);
      s.SetAsString(n);
      cursor.SetFieldValue(s, 2, true, r);
    }
    aOffset = fields.GetDef(0)->FMemoryOffset;
    bOffset = fields.GetDef(1)->FMemoryOffset;
    nameOffset = fields.GetDef(2)->FMemoryOffset;
  }
  uint8_t* Row(int i) { return rows.data() + size * static_cast<size_t>(i); }

  TQLVFieldDefs fields;
  qlv::test::TInertCursor cursor;
  size_t size = 0;
  std::vector<uint8_t> rows;
  std::vector<int> a, b;
  std::vector<std::string> names;
  int32_t aOffset = 0, bOffset = 0, nameOffset = 0;
};

Table& Rows() {
  static Table t;
  return t;
}

int64_t ExpectedCount() {
  int64_t n = 0;
  for (int i = 0; i < kRows; ++i)
    n += Rows().b[i] >= 0 && Rows().a[i] + Rows().b[i] * 2 > 10 && Rows().names[i][0] == 'x';
  return n;
}

void BM_ParsedFilter(benchmark::State& state) {
  Table& t = Rows();
  t.cursor.SetCurrentRecordBuffer(t.Row(0));
  TQLVExpression filter;
  filter.ParseForFilter(&t.cursor, u"(a + b * 2 > 10) AND (name LIKE 'x%')", false, false);
  const int64_t expected = ExpectedCount();
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = gAllocations.load(std::memory_order_relaxed);
    int64_t n = 0;
    for (int i = 0; i < kRows; ++i) {
      filter.AssignCursorBuffer(t.Row(i));
      n += filter.GetResult();
    }
    allocations = gAllocations.load(std::memory_order_relaxed) - before;
    if (n != expected) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(n);
  }
  state.counters["allocations"] = static_cast<double>(allocations);
}

void BM_SQLite(benchmark::State& state) {
  Table& t = Rows();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "PRAGMA case_sensitive_like = ON; CREATE TABLE t(a INTEGER, b INTEGER, name TEXT); BEGIN", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &ins, nullptr);
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int(ins, 1, t.a[i]);
    if (t.b[i] < 0)
      sqlite3_bind_null(ins, 2);
    else
      sqlite3_bind_int(ins, 2, t.b[i]);
    sqlite3_bind_text(ins, 3, t.names[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE (a + b * 2 > 10) AND (name LIKE 'x%')", -1, &q, nullptr);
  const int64_t expected = ExpectedCount();
  for (auto _ : state) {
    sqlite3_step(q);
    const int64_t n = sqlite3_column_int64(q, 0);
    sqlite3_reset(q);
    if (n != expected) state.SkipWithError("wrong count");
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}

void BM_HandLoop(benchmark::State& state) {
  Table& t = Rows();
  const int64_t expected = ExpectedCount();
  for (auto _ : state) {
    int64_t n = 0;
    for (int i = 0; i < kRows; ++i) {
      const uint8_t* r = t.Row(i);
      if (r[0] & 2) continue;  // b is NULL
      int32_t a, b;
      std::memcpy(&a, r + t.aOffset, 4);
      std::memcpy(&b, r + t.bOffset, 4);
      n += a + b * 2 > 10 && (r[0] & 6) == 0 && r[t.nameOffset] == 'x';
    }
    if (n != expected) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(n);
  }
}

BENCHMARK(BM_ParsedFilter)->Name("filter")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite)->Name("sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandLoop)->Name("loop")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.Ratio("parsed filter (a + b * 2 > 10) AND (name LIKE 'x%') / SQLite count(*)", "filter", "sqlite", 1.0);
  reporter.Ratio("the same, parsed filter / hand-written loop", "filter", "loop");
  return 0;
}
