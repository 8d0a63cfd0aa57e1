// Set operations of two 10^4-row tables (integer key, 40-character text)
// sharing half their rows, as whole statements, against SQLite on the same
// rows: first a MEMORY database against ":memory:", then disk files. Each
// side materializes its result (ours a temporary result table, SQLite's
// CREATE TEMP TABLE ... AS):
//   UNION, EXCEPT and INTERSECT (aim 3x each).
// A 10^4-row SELECT * stands beside them as the floor.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/TableWorkload.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVSQLUnion.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVVariant.h"

namespace {

using namespace qlv;

// Compares whole set-operation statements in two engines, each holding tables l and r once in
// memory and once on disk. main registers a benchmark for each operation, engine and storage kind;
// the first one to run on a side builds that side's databases, outside the timed loop. Each run
// materializes its result and compares the row count with the one worked out from the overlap. The
// ratios are then looked up by names that Register and main build separately, so both must follow
// the same pattern.
constexpr int32_t kRows = 10000;

std::string FilePath(const char* name) { return (bench::BenchFolder("qlv-bench-setops-") / name).string(); }

// l holds rows 0 .. kRows - 1, r rows kRows / 2 .. kRows * 3 / 2 - 1.
int32_t FirstRow(bool right) { return right ? kRows / 2 : 0; }

// Word goes into both the SQL text and the benchmark name.
struct TSetOperation {
  const char* Word;
  int64_t Rows;  // in the result
};
// l has rows 0 to 9999 and r rows 5000 to 14999, so 5000 are shared. UNION drops the duplicates:
// 10000 + 10000 - 5000 = 15000.
constexpr TSetOperation kUnion{"UNION", kRows * 3 / 2};
// Rows 0 to 4999, those of l that r lacks. INTERSECT keeps 5000 to 9999, the same number.
constexpr TSetOperation kExcept{"EXCEPT", kRows / 2};
constexpr TSetOperation kIntersect{"INTERSECT", kRows / 2};

// l stays on the left, which decides which rows EXCEPT keeps. Both engines get this same text.
std::string SetOperationSQL(const TSetOperation& op) {
  return std::string("SELECT k, s FROM l ") + op.Word + " SELECT k, s FROM r";
}

// The engine with the MEMORY database and the disk database "dsk", each
// with l and r; made once, freed before the engine's units stop.
class TEngine {
 public:
  TEngine() {
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    FMemory = std::make_unique<TQLVDatabase>(&FOwner);
    FMemory->SetName("mem");
    FMemory->SetDatabaseName("MEMORY");
    FMemory->SetInMemory(true);
    FMemory->Open();
    const std::string path = FilePath("setops.qlv");
    // Clears the files of an earlier run, so that CreateDatabase starts from nothing.
    bench::RemoveDatabaseFiles(path);
    FDisk = std::make_unique<TQLVDatabase>(&FOwner);
    FDisk->SetDatabaseName("dsk");
    FDisk->SetDatabaseFileNameAnsi(path);
    FDisk->CreateDatabase();
    FDisk->Open();
    for (TQLVDatabase* database : {FMemory.get(), FDisk.get()}) {
      Fill(*database, u"l", FirstRow(false));
      Fill(*database, u"r", FirstRow(true));
    }
  }

  // The statement's rows, run as a whole statement in `database`.
  int64_t Run(const std::string& sql, bool inMemory) {
    TQLVSQLDatabaseParams defaults;
    defaults.ParamsSet = true;
    // These names must match the ones the constructor gave the two databases.
    defaults.DatabaseName = inMemory ? "MEMORY" : "dsk";
    defaults.InMemory = inMemory;
    // Widens byte by byte, which is right only for ASCII statements such as these.
    const std::u16string text(sql.begin(), sql.end());
    TQLVLexer lexer(text, nullptr);
    lexer.GetNextCommand();
    // The plain SELECT * of the floor takes this path too, so it carries the same parsing and
    // result-table cost as the set operations.
    auto query = TQLVSQLCommand::Create<TQLVSQLUnion>(&lexer, defaults, nullptr);
    bool readOnly = false;
    query->ExecSQL(true, false, readOnly);
    return query->RootAO()->ResultDataset()->RecordCount();
  }

 private:
  // Adds a table of kRows rows starting at row `first`. No index is defined here, and the SQLite
  // tables have none either.
  void Fill(TQLVDatabase& database, const std::u16string& name, int32_t first) {
    TQLVTable t(&FOwner);
    if (database.InMemory()) t.SetInMemory(true);
    t.SetDatabaseName(database.DatabaseName());
    t.SetTableName(name);
    t.FieldDefs().Add("k", ftInteger);
    t.FieldDefs().Add("s", ftString, 40);
    t.CreateTable();
    t.Open();
    // On disk all the inserts share one transaction, so they aren't committed row by row.
    if (!database.InMemory()) database.StartTransaction();
    TQLVVariant v;
    char text[41];
    for (int32_t i = first; i < first + kRows; ++i) {
      t.Insert();
      // v is used for both columns in turn, so it is cleared before it changes from text to
      // integer and back.
      v.Clear(bftUnknown);
      v.SetAsInteger(bench::RowKey(i));
      t.SetFieldValue(v, 0, false);
      bench::RowText(i, text);
      v.Clear(bftUnknown);
      v.SetAsString(text);
      t.SetFieldValue(v, 1, false);
      t.Post();
    }
    if (!database.InMemory()) database.Commit(false);
    t.Close();
  }

  // Declared first and so destroyed last: both databases go before their owner.
  TComponent FOwner;
  std::unique_ptr<TQLVDatabase> FMemory, FDisk;
};

// A global pointer and not a function static, so that main can free the engine at a moment of its
// choosing.
std::unique_ptr<TEngine> gEngine;

TEngine& Engine() {
  if (!gEngine) gEngine = std::make_unique<TEngine>();
  return *gEngine;
}

class TSQLite {
 public:
  explicit TSQLite(bool inMemory) {
    const std::string path = inMemory ? ":memory:" : FilePath("setops.sqlite");
    // Leftover tables from an earlier run would make CREATE TABLE fail, and Exec aborts on
    // failure.
    if (!inMemory) bench::RemoveDatabaseFiles(path);
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) std::abort();
    Exec("CREATE TABLE l(k INTEGER, s VARCHAR(40)); CREATE TABLE r(k INTEGER, s VARCHAR(40)); BEGIN");
    for (const char* table : {"l", "r"}) {
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(FDb, (std::string("INSERT INTO ") + table + " VALUES(?, ?)").c_str(), -1, &insert, nullptr);
      const int32_t first = FirstRow(table[0] == 'r');
      char text[41];
      for (int32_t i = first; i < first + kRows; ++i) {
        bench::RowText(i, text);
        sqlite3_bind_int(insert, 1, bench::RowKey(i));
        // SQLITE_STATIC means SQLite keeps the pointer without copying, so text must not change
        // before the step. It is rewritten only after the reset.
        sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    Exec("COMMIT");
  }
  ~TSQLite() { sqlite3_close(FDb); }
  // The destructor closes FDb, so a copy would close the same connection twice.
  TSQLite(const TSQLite&) = delete;
  TSQLite& operator=(const TSQLite&) = delete;

  void Exec(const std::string& sql) {
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  int64_t Count(const char* table) {
    sqlite3_stmt* st = nullptr;
    // The table name is joined into the text because SQL parameters can't stand for identifiers.
    sqlite3_prepare_v2(FDb, (std::string("SELECT COUNT(*) FROM ") + table).c_str(), -1, &st, nullptr);
    sqlite3_step(st);
    const int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  }

 private:
  sqlite3* FDb = nullptr;
};

TSQLite& SQLite(bool inMemory) {
  // The first call builds both databases, whichever is asked for, so callers fetch theirs before
  // the timed loop.
  static TSQLite memory(true), disk(false);
  return inMemory ? memory : disk;
}

void Ours(benchmark::State& state, const std::string& sql, int64_t rows, bool inMemory) {
  TEngine& engine = Engine();
  for (auto _ : state)
    if (engine.Run(sql, inMemory) != rows) state.SkipWithError("wrong row count");
}

void Theirs(benchmark::State& state, const std::string& sql, int64_t rows, bool inMemory) {
  TSQLite& db = SQLite(inMemory);
  for (auto _ : state) {
    db.Exec("CREATE TEMP TABLE x AS " + sql);
    // Only the CREATE is timed. The count and the drop happen with the clock stopped, and without
    // the drop the next pass would fail because x already exists.
    state.PauseTiming();
    if (db.Count("x") != rows) state.SkipWithError("wrong row count");
    db.Exec("DROP TABLE x");
    state.ResumeTiming();
  }
}

const std::string kFloorSQL = "SELECT * FROM l";

void Register(bool inMemory) {
  const std::string where = inMemory ? "MEMORY" : "disk";
  for (const TSetOperation& op : {kUnion, kExcept, kIntersect}) {
    const std::string sql = SetOperationSQL(op);
    // RegisterBenchmark copies its arguments into the benchmark, so the local sql may go out of
    // scope before the run.
    benchmark::RegisterBenchmark(("ours: " + std::string(op.Word) + ", " + where).c_str(), Ours, sql, op.Rows, inMemory)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("SQLite: " + std::string(op.Word) + ", " + where).c_str(), Theirs, sql, op.Rows,
                                 inMemory)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark(("ours: SELECT *, " + where).c_str(), Ours, kFloorSQL, int64_t{kRows}, inMemory)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  Register(true);
  Register(false);
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* where : {"MEMORY", "disk"})
    for (const char* word : {"UNION", "EXCEPT", "INTERSECT"}) {
      const std::string suffix = std::string(word) + ", " + where;
      reporter.Ratio(suffix + " of 10^4 x 10^4 rows, half shared", "ours: " + suffix, "SQLite: " + suffix, 3);
    }
  for (const char* where : {"MEMORY", "disk"}) {
    const double floor = reporter.BestNs(std::string("ours: SELECT *, ") + where);
    // Without a positive time, as when a filter left the floor out, nothing is printed.
    if (floor > 0) std::printf("floor: SELECT * of 10^4 rows, %s: %s\n", where, qlv::bench::FormatTime(floor).c_str());
  }
  // Frees the databases while main is still running, ahead of static destruction. If no engine
  // benchmark ran, the pointer is null and this does nothing.
  gEngine.reset();
  benchmark::Shutdown();
  return 0;
}
