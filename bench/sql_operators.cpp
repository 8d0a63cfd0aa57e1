// The operator core over 10^6 rows (integer key, 40-character text,
// double, and a group column of 10^5 distinct values) in a MEMORY
// database, against SQLite's ":memory:" doing the same into a temporary
// table:
//   (1) materializing every row         vs CREATE TEMP TABLE r AS SELECT *  (aim 3x)
//   (2) DISTINCT over the group column  vs the same with SELECT DISTINCT   (aim 1x)
//   (3) ORDER BY a column without index vs the same with ORDER BY          (aim 3x)
//   (4) TOP 10 without ORDER BY, a new temporary table each time: over 10^6
//       rows against over 10^3 rows (aim 1.2x; no SQLite match)
//   (5) a live filtered projection read through vs SQLite's scan with the
//       same WHERE                                                         (aim 2x)
//   (6) DISTINCT from an operator that estimates 150 rows and delivers
//       10^6, against (2)                                                  (aim 1.2x)
// Rows per second are printed beside each of ours.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/TableWorkload.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVAOTable.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVVariant.h"

namespace {

using namespace qlv;

constexpr int32_t kRows = 1000000;
constexpr int32_t kSmallRows = 1000;
constexpr int32_t kGroups = kRows / 10;

// Scatters row numbers over 0 to kGroups - 1. The product is unsigned, so it wraps modulo 2^32
// without undefined behaviour: row 1 gives 2654435761 % 100000 = 35761, and row 2 wraps to
// 1013904226 and gives 4226.
int32_t Group(int32_t i) { return static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) % kGroups); }
// Gives values from 0 to about 142857.4 in an order unrelated to the row number, so ORDER BY d has
// real sorting to do. Row 1 gives 40503 / 7, about 5786.14.
double Amount(int32_t i) { return static_cast<double>((static_cast<uint32_t>(i) * 40503u) % 1000003u) / 7.0; }

// The engine with the MEMORY database component "db" and the tables t
// (10^6 rows) and small (10^3 rows), made once.
struct TEngine {
  std::unique_ptr<TComponent> form;
  TEngine() {
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    form = std::make_unique<TComponent>();
    auto* database = new TQLVDatabase(form.get());
    // Fill refers to this database as "db" while Source passes "MEMORY", so a change to either
    // string here needs the matching change there.
    database->SetName("db");
    database->SetDatabaseName("MEMORY");
    database->SetInMemory(true);
    database->Open();
    Fill(u"t", kRows);
    Fill(u"small", kSmallRows);
  }
  // Creates one table and fills it row by row through the table component. Row i depends on i
  // alone, so small holds the same rows as the first 1,000 of t.
  static void Fill(const std::u16string& name, int32_t rows) {
    TQLVTable t;
    t.SetDatabaseName("db");
    t.SetInMemory(true);
    t.SetTableName(name);
    // The order of these definitions fixes the field numbers 0 to 3 that SetFieldValue uses below.
    t.FieldDefs().Add("k", ftInteger);
    t.FieldDefs().Add("s", ftString, 40);
    t.FieldDefs().Add("d", ftFloat);
    t.FieldDefs().Add("g", ftInteger);
    t.CreateTable();
    t.Open();
    TQLVVariant v;
    // Room for the 40 characters of column s and a terminator.
    char text[41];
    for (int32_t i = 0; i < rows; ++i) {
      t.Insert();
      // One variant serves all four columns, so it is cleared before it takes a value of another
      // type.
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
      v.Clear(bftUnknown);
      v.SetAsInteger(Group(i));
      t.SetFieldValue(v, 3, false);
      t.Post();
    }
    t.Close();
  }
};

TEngine& Engine() {
  static TEngine engine;
  return engine;
}

sqlite3* SQLite() {
  // Filled once, on the first call, with the values Fill gives t, from the same four row
  // functions. There is no small table here because the TOP lines compare ours with ours.
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
    sqlite3_exec(d, "CREATE TABLE t(k INTEGER, s VARCHAR(40), d DOUBLE, g INTEGER)", nullptr, nullptr, nullptr);
    // Without an explicit transaction SQLite would commit after each of the 10^6 inserts.
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    char text[41];
    for (int32_t i = 0; i < kRows; ++i) {
      bench::RowText(i, text);
      sqlite3_bind_int(insert, 1, bench::RowKey(i));
      // SQLITE_STATIC makes SQLite keep the pointer instead of copying. That holds because the row
      // is stepped and the statement reset before RowText overwrites the buffer.
      sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, Amount(i));
      sqlite3_bind_int(insert, 4, Group(i));
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void Exec(const char* sql) {
  if (sqlite3_exec(SQLite(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// A table operator whose row estimate is far below what it delivers.
class TUnderestimatingTable : public TQLVAOTable {
 public:
  using TQLVAOTable::TQLVAOTable;

 protected:
  int64_t InternalGetRecordCount() override { return 150; }
};

// T needs the constructors of TQLVAOTable, which is why TUnderestimatingTable inherits them. Each
// call makes a fresh operator that the caller owns; only the table and the wish for a live result
// vary.
template <class T = TQLVAOTable>
std::unique_ptr<T> Source(const std::u16string& table, bool requestLive) {
  return std::make_unique<T>(nullptr, nullptr, "MEMORY", "", table, u"", true, requestLive, false);
}

// An empty list of names passes no items; the callers use that where SQLite's side says SELECT *.
void Select(TQLVRelationalAO& ao, std::vector<std::u16string> names, bool distinct = false) {
  std::vector<TQLVSelectListItem> items;
  for (const std::u16string& n : names) {
    TQLVSelectListItem item;
    item.FieldName = n;
    items.push_back(item);
  }
  ao.SetResultFields(items, distinct);
}

void RowsPerSecond(benchmark::State& state, int64_t rows) {
  // The library multiplies the value by the iterations and divides by the elapsed time, so rows is
  // the count for one iteration: 10^6 rows in half a second show as 2,000,000 per second.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- (1) every row ----

void OursMaterialize(benchmark::State& state) {
  // Called for its side effect: the tables are built before the timing loop starts.
  Engine();
  for (auto _ : state) {
    // The operator dies at the end of each iteration, so releasing its result is timed, as DROP
    // TABLE is on the SQLite side.
    auto ao = Source(u"t", false);
    Select(*ao, {});
    ao->Execute(true);
    benchmark::DoNotOptimize(ao->ResultDataset());
  }
  RowsPerSecond(state, kRows);
}

void SQLiteMaterialize(benchmark::State& state) {
  SQLite();
  for (auto _ : state) {
    Exec("CREATE TEMP TABLE r AS SELECT * FROM t");
    // Also needed for the next iteration, whose CREATE would fail while r exists.
    Exec("DROP TABLE r");
  }
}

// ---- (2) and (6) DISTINCT ----

template <class T>
void OursDistinct(benchmark::State& state) {
  // Runs the same pass for both operator types, so (6) differs from (2) only in the row estimate.
  Engine();
  for (auto _ : state) {
    auto ao = Source<T>(u"t", false);
    Select(*ao, {u"g"}, true);
    ao->Execute(true);
    // Guards the comparison: a result with other than 100,000 groups marks the run as failed
    // instead of reporting its time.
    if (ao->ResultDataset()->RecordCount() != kGroups) state.SkipWithError("wrong distinct count");
  }
  // Counts the rows read, not the groups delivered.
  RowsPerSecond(state, kRows);
}

void SQLiteDistinct(benchmark::State& state) {
  SQLite();
  for (auto _ : state) {
    Exec("CREATE TEMP TABLE r AS SELECT DISTINCT g FROM t");
    Exec("DROP TABLE r");
  }
}

// ---- (3) ORDER BY without an index ----

void OursOrderBy(benchmark::State& state) {
  Engine();
  for (auto _ : state) {
    auto ao = Source(u"t", false);
    Select(*ao, {});
    TQLVSortSpecification byD;
    byD.ColumnName = u"d";
    // The sort is set before Execute, which produces the result.
    ao->SetOrderBy({byD}, u"");
    ao->Execute(true);
    benchmark::DoNotOptimize(ao->ResultDataset());
  }
  RowsPerSecond(state, kRows);
}

void SQLiteOrderBy(benchmark::State& state) {
  SQLite();
  for (auto _ : state) {
    Exec("CREATE TEMP TABLE r AS SELECT * FROM t ORDER BY d");
    Exec("DROP TABLE r");
  }
}

// ---- (4) TOP 10 ----

void OursTop(benchmark::State& state, const std::u16string& table) {
  Engine();
  for (auto _ : state) {
    auto ao = Source(table, false);
    Select(*ao, {});
    ao->SetTopRowCount(-1, 10);
    ao->Execute(true);
    // Both tables hold more than 10 rows, so exactly 10 must come back from either.
    if (ao->ResultDataset()->RecordCount() != 10) state.SkipWithError("wrong TOP count");
  }
}

// ---- (5) a live filtered projection read through ----

// The digits of a number as UTF-16, for the filter text.
std::u16string AnsiToWideDigits(int32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The bound is 3,500,000. Both readers expect 499,999 rows above it, which is what the keys 0, 7,
// 14 up to 6,999,993 give. A change to the row keys or to kRows has to keep bound and count in
// step.
constexpr int32_t kLiveBound = kRows / 2 * 7;

void OursLive(benchmark::State& state) {
  Engine();
  int64_t read = 0;
  for (auto _ : state) {
    auto ao = Source(u"t", true);
    Select(*ao, {u"k", u"s"});
    // The filter is built from text in each iteration, since release() below hands the expression
    // to an operator that lives for one iteration only.
    TQLVLexer lexer(u"k > " + std::u16string(AnsiToWideDigits(kLiveBound)), nullptr);
    lexer.GetNextCommand();
    auto filter = std::make_unique<TQLVExpression>();
    filter->ParseForBooleanExpression(lexer);
    ao->SetFilter(filter.release());
    ao->Execute(true);
    // Checked after Execute, since a result that is not live would time something other than
    // reading through the filter.
    if (!ao->Live()) state.SkipWithError("not live");
    TQLVAODataset& result = *ao->ResultDataset();
    TQLVVariant k, s;
    read = 0;
    for (result.First(); !result.Eof(); result.Next()) {
      // Field numbers count within the projection k, s, not within the table. Both values are
      // fetched, as the SQLite scan fetches both columns.
      result.GetFieldValue(k, 0, false);
      result.GetFieldValue(s, 1, false);
      ++read;
    }
  }
  if (read != kRows / 2 - 1) state.SkipWithError("wrong live count");
  // The rate is based on all rows of t, though only about half pass the filter.
  RowsPerSecond(state, kRows);
}

void SQLiteScan(benchmark::State& state) {
  SQLite();
  for (auto _ : state) {
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(SQLite(), "SELECT k, s FROM t WHERE k > ?", -1, &scan, nullptr);
    sqlite3_bind_int(scan, 1, kLiveBound);
    int64_t read = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(scan, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
      ++read;
    }
    sqlite3_finalize(scan);
    if (read != kRows / 2 - 1) state.SkipWithError("wrong scan count");
  }
}

}  // namespace

// A fixed iteration count appends "/iterations:1" to the name, and main looks the results up by
// that full name.
BENCHMARK(OursMaterialize)->Name("ours: materialize 10^6 rows")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SQLiteMaterialize)->Name("SQLite: CREATE TEMP TABLE AS SELECT *")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OursDistinct<TQLVAOTable>)->Name("ours: DISTINCT 10^6 rows")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OursDistinct<TUnderestimatingTable>)
    ->Name("ours: DISTINCT, estimate 150")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(SQLiteDistinct)->Name("SQLite: SELECT DISTINCT into a temp table")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OursOrderBy)->Name("ours: ORDER BY d")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SQLiteOrderBy)->Name("SQLite: ORDER BY d into a temp table")->Unit(benchmark::kMillisecond)->Iterations(1);
// No iteration count is set for the two TOP lines, so the library chooses it and their names carry
// no suffix. The time per run is too short for a single iteration to measure well.
BENCHMARK_CAPTURE(OursTop, big, u"t")->Name("ours: TOP 10 of 10^6")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OursTop, small, u"small")->Name("ours: TOP 10 of 10^3")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursLive)->Name("ours: live filtered projection")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SQLiteScan)->Name("SQLite: scan with WHERE")->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("(1) materialize every row", "ours: materialize 10^6 rows/iterations:1", "SQLite: CREATE TEMP TABLE AS SELECT */iterations:1", 3);
  reporter.Ratio("(2) DISTINCT, 10 % distinct", "ours: DISTINCT 10^6 rows/iterations:1", "SQLite: SELECT DISTINCT into a temp table/iterations:1", 1);
  reporter.Ratio("(3) ORDER BY a column without index", "ours: ORDER BY d/iterations:1", "SQLite: ORDER BY d into a temp table/iterations:1", 3);
  // Both sides are ours here: a ratio near 1 means the cost of TOP 10 does not grow with the
  // table.
  reporter.Ratio("(4) TOP 10: over 10^6 rows / over 10^3 rows", "ours: TOP 10 of 10^6", "ours: TOP 10 of 10^3", 1.2);
  reporter.Ratio("(5) live filtered projection read through", "ours: live filtered projection/iterations:1", "SQLite: scan with WHERE/iterations:1", 2);
  reporter.Ratio("(6) DISTINCT, estimate 150 / estimate right", "ours: DISTINCT, estimate 150/iterations:1", "ours: DISTINCT 10^6 rows/iterations:1", 1.2);
  const double top = reporter.BestNs("ours: TOP 10 of 10^6");
  // Left out when there is no positive time for the line.
  if (top > 0) std::printf("(4) TOP 10 of 10^6 rows: %s (aim: under 100 us)\n", qlv::bench::FormatTime(top).c_str());
  benchmark::Shutdown();
  return 0;
}
