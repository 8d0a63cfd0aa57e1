// ALTER TABLE t ADD (c INTEGER) over 10^5 rows (integer key, 40-character
// text), on a MEMORY and on a disk database, beside SQLite doing the same
// by copying (CREATE TABLE n, INSERT INTO n SELECT, DROP TABLE t, ALTER
// TABLE n RENAME TO t) in memory and in a file (journal, synchronous=FULL)
// (aim 3x). SQLite's own ADD COLUMN, which changes only the schema, is
// printed beside. The column is dropped again untimed after every run.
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
#include "engine/sql/QLVSQLCommandTable.h"

namespace {

using namespace qlv;

// Times adding a column to a filled table, in the engine and in SQLite, each with one database in
// memory and one on disk. Engine() and SQLite() build their databases on first use and fill them
// from the same row generator, so the tables match. Every timed change is undone with the clock
// stopped, which returns t to its two columns for the next iteration. main then pairs the results
// by their full benchmark names.
constexpr int32_t kRows = 100000;

std::string PathIn(const std::string& file) { return (bench::BenchFolder("qlv-alter-") / file).string(); }

// The database components "MEMORY" and "disk", each with t(k, s) of 10^5
// rows, made once.
struct TEngine {
  std::unique_ptr<TComponent> form;
  TQLVDatabase* memory = nullptr;
  TQLVDatabase* disk = nullptr;
  // The components unit is started before any component is made, and form exists before the
  // databases that are constructed with it. Both databases are open before Run is first called,
  // because Run takes its session from them.
  TEngine() {
    StartComponentsUnit();
    form = std::make_unique<TComponent>();
    memory = new TQLVDatabase(form.get());
    memory->SetName("mem");
    memory->SetDatabaseName("MEMORY");
    memory->SetInMemory(true);
    memory->Open();
    disk = new TQLVDatabase(form.get());
    disk->SetName("disk");
    disk->SetDatabaseName("disk");
    disk->SetDatabaseFileNameAnsi(PathIn("alter.qdb"));
    disk->CreateDatabase();
    disk->Open();
    for (bool onDisk : {false, true}) {
      Run(onDisk, u"CREATE TABLE t (k INTEGER NOT NULL, s VARCHAR(40), PRIMARY KEY (k))");
      TQLVTable t;
      t.SetDatabaseName(onDisk ? "disk" : "MEMORY");
      t.SetInMemory(!onDisk);
      t.SetTableName(u"t");
      t.Open();
      // The two fields are looked up once after Open and used for all the rows, up to Close.
      TField& k = t.FieldByName("k");
      TField& s = t.FieldByName("s");
      // 40 characters and the terminator.
      char text[41];
      // On disk all the rows go into one transaction, committed before the table is closed.
      if (onDisk) disk->StartTransaction();
      for (int32_t i = 0; i < kRows; ++i) {
        bench::RowText(i, text);
        t.Append();
        k.SetAsInteger(bench::RowKey(i));
        s.SetAsString(text);
        t.Post();
      }
      if (onDisk) disk->Commit(true);
      t.Close();
    }
  }
  // One ALTER or CREATE TABLE statement as the processor's dispatch makes it.
  void Run(bool onDisk, std::u16string_view sql) {
    // The command gets a pointer to this lexer. It is declared later and so destroyed first, which
    // keeps the lexer alive for as long as the command may read from it.
    TQLVLexer lexer(sql, nullptr);
    lexer.GetNextCommand();
    TToken first, second;
    lexer.GetCurrentToken(first);
    lexer.GetNextToken(second);
    // Only the first word decides: ALTER gives AlterTable and everything else CreateTable, so no
    // other kind of statement may be passed in.
    const TQLVSQLCommandKind kind =
        IsReservedWord(first, rwALTER) ? TQLVSQLCommandKind::AlterTable : TQLVSQLCommandKind::CreateTable;
    TQLVSQLDatabaseParams defaults;
    defaults.Session = (onDisk ? disk : memory)->Handle();
    defaults.ParamsSet = true;
    defaults.DatabaseName = onDisk ? "disk" : "MEMORY";
    defaults.InMemory = !onDisk;
    std::unique_ptr<TQLVSQLCommand> command = SQLCommandMaker(kind)(&lexer, defaults, nullptr);
    bool readOnly = false;
    command->ExecSQL(true, false, readOnly);
  }
};

// OursAdd calls this before its loop, so creating and filling the databases is not timed.
TEngine& Engine() {
  static TEngine engine;
  return engine;
}

// t(k, s) with the same rows, in memory or in a file.
sqlite3* SQLite(bool onDisk) {
  auto make = [](bool file) {
    const std::string path = file ? PathIn("alter.sqlite") : ":memory:";
    // A file left by an earlier run would still contain t, and inserting the same keys again would
    // fail.
    if (file) bench::RemoveDatabaseFiles(path);
    sqlite3* d = nullptr;
    if (sqlite3_open(path.c_str(), &d) != SQLITE_OK) std::abort();
    sqlite3_exec(d, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    // A single INTEGER primary key is SQLite's rowid itself, so the table has no separate key
    // index to fill or copy.
    sqlite3_exec(d, "CREATE TABLE t (k INTEGER NOT NULL, s VARCHAR(40), PRIMARY KEY (k))", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    char text[41];
    for (int32_t i = 0; i < kRows; ++i) {
      bench::RowText(i, text);
      sqlite3_bind_int(insert, 1, bench::RowKey(i));
      // The buffer is overwritten for the next row, which is allowed without a copy because the
      // step that reads it has finished and the statement has been reset by then.
      sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
      // A repeated key would end the program here, so RowKey has to give a different value for
      // each i.
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  };
  // Both databases are made at the first call, whichever one is asked for.
  static sqlite3* memory = make(false);
  static sqlite3* file = make(true);
  return onDisk ? file : memory;
}

void SQLiteExec(bool onDisk, const char* sql) {
  // Stops the program on an error, so that a failed statement can't be counted as a fast run.
  if (sqlite3_exec(SQLite(onDisk), sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void OursAdd(benchmark::State& state, bool onDisk) {
  TEngine& engine = Engine();
  for (auto _ : state) {
    engine.Run(onDisk, u"ALTER TABLE t ADD (c INTEGER)");
    state.PauseTiming();
    // Without this the next ADD would meet a column c that already exists.
    engine.Run(onDisk, u"ALTER TABLE t DROP COLUMN c");
    state.ResumeTiming();
  }
}

void SQLiteCopy(benchmark::State& state, bool onDisk) {
  // Called for its side effect: the databases are built here and not inside the first timed
  // statement.
  SQLite(onDisk);
  for (auto _ : state) {
    // The old table has to go before n can take its name, and the rename frees n for the next
    // iteration. One transaction around it all means a single commit per run.
    SQLiteExec(onDisk,
               "BEGIN; CREATE TABLE n (k INTEGER NOT NULL, s VARCHAR(40), c INTEGER, PRIMARY KEY (k)); "
               "INSERT INTO n SELECT k, s, NULL FROM t; DROP TABLE t; ALTER TABLE n RENAME TO t; COMMIT");
    state.PauseTiming();
    // SQLite rewrites the table's rows to drop a column, a cost that would distort the result if
    // it were timed.
    SQLiteExec(onDisk, "ALTER TABLE t DROP COLUMN c");
    state.ResumeTiming();
  }
}

void SQLiteInPlace(benchmark::State& state, bool onDisk) {
  SQLite(onDisk);
  for (auto _ : state) {
    SQLiteExec(onDisk, "ALTER TABLE t ADD COLUMN c INTEGER");
    state.PauseTiming();
    SQLiteExec(onDisk, "ALTER TABLE t DROP COLUMN c");
    state.ResumeTiming();
  }
}

}  // namespace

// Name replaces the generated name, and no argument is appended, so the strings in main must
// repeat these exactly.
BENCHMARK_CAPTURE(OursAdd, memory, false)->Name("ours: ADD over 10^5 rows, MEMORY")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLiteCopy, memory, false)
    ->Name("SQLite: copy route over 10^5 rows, memory")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLiteInPlace, memory, false)
    ->Name("SQLite: ADD COLUMN in place, memory")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursAdd, disk, true)->Name("ours: ADD over 10^5 rows, disk")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLiteCopy, disk, true)->Name("SQLite: copy route over 10^5 rows, file")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLiteInPlace, disk, true)->Name("SQLite: ADD COLUMN in place, file")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("ALTER TABLE ADD, 10^5 rows, MEMORY: copy route", "ours: ADD over 10^5 rows, MEMORY",
                 "SQLite: copy route over 10^5 rows, memory", 3);
  reporter.Ratio("ALTER TABLE ADD, 10^5 rows, disk: copy route", "ours: ADD over 10^5 rows, disk",
                 "SQLite: copy route over 10^5 rows, file", 3);
  reporter.Ratio("ALTER TABLE ADD, 10^5 rows, MEMORY: SQLite in place", "ours: ADD over 10^5 rows, MEMORY",
                 "SQLite: ADD COLUMN in place, memory");
  reporter.Ratio("ALTER TABLE ADD, 10^5 rows, disk: SQLite in place", "ours: ADD over 10^5 rows, disk",
                 "SQLite: ADD COLUMN in place, file");
  benchmark::Shutdown();
  return 0;
}
