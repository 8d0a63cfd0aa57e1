// The data-changing statements on a disk database beside SQLite files in
// journal mode with synchronous=FULL (our commits are durable too), over
// rows (key, 40-character text, g = key mod 10, n):
//   (1) 10^6 INSERTs, primary index on the key, in one transaction: one
//       prepared INSERT run again with new parameter values (inside the
//       transaction its table component stays open between runs), against
//       SQLite's bind, step and reset                                 (aim 10x)
//       INSERT ... SELECT of those rows into another table            (aim 3x)
//   (2) UPDATE of 10 % (WHERE g = 0): a constant in one cursor call   (aim 1x)
//       a computed value, a post per row                              (aim 5x)
//   (3) DELETE of 10 %                                                (aim 1x)
// A statement of ours commits each row on its own outside a transaction;
// SQLite's statement is one transaction. Our changes of many rows therefore
// run inside START TRANSACTION and COMMIT, as SQLite's inside BEGIN and
// COMMIT. QLV_BENCH_DML_ROWS changes the row count (10^6 by default; 10^5
// is quicker while working on the statements).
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
#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVSQLParams.h"
#include "engine/values/QLVVariant.h"
#include "platform/dataset/QLVParams.h"

namespace {

using namespace qlv;

// An unset, non-numeric, zero or negative value falls back to 1000000. The UPDATE and DELETE
// checks expect Rows() / 10 changed rows, 100000 by default, so a multiple of 10 suits them.
int32_t Rows() {
  static const int32_t rows = [] {
    const char* text = std::getenv("QLV_BENCH_DML_ROWS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1000000;
  }();
  return rows;
}

std::string PathOf(const char* name) { return (bench::BenchFolder("qlv_sql_dml") / name).string(); }

// ---- Ours ----

struct TEngine {
  std::unique_ptr<TComponent> form;
  TQLVDatabase* database = nullptr;  // owned by the form
  // Filled once from the open database's handle. Statements read it from here, and OursInsert
  // changes only a copy.
  TQLVSQLDatabaseParams defaults;

  // Leaves the database open and t filled. t is the source of INSERT ... SELECT and the target of
  // both UPDATEs, and it is not filled again afterwards.
  TEngine() {
    StartComponentsUnit();
    // Set before the first statement runs, as the commands get their datasets through this
    // factory.
    SetAODatasetFactory(CreateTableAODataset);
    form = std::make_unique<TComponent>();
    database = new TQLVDatabase(form.get());
    database->SetName("db");
    database->SetDatabaseName("db");
    database->SetDatabaseFileNameAnsi(PathOf("ours.qdb"));
    database->CreateDatabase();
    database->Open();
    database->Handle()->SetDatabaseParams(defaults);
    Fill(u"t");
  }

  // The caller owns the component, which is neither opened nor checked: the table itself need not
  // exist yet, which Create relies on.
  std::unique_ptr<TQLVTable> Table(const std::u16string& name) {
    auto table = std::make_unique<TQLVTable>();
    table->SetDatabaseName("db");
    table->SetTableName(name);
    return table;
  }
  // A new empty table `name`, keyed on k.
  void Create(const std::u16string& name) {
    auto table = Table(name);
    // A table left by an earlier call is deleted first, so the same name can be made again for
    // each run.
    if (table->Exists()) table->DeleteTable(false);
    // The order of these four definitions fixes the column numbers 0 to 3 that Fill writes to, and
    // lets SELECT * copy t into a table made the same way.
    table->FieldDefs().Add("k", ftInteger);
    table->FieldDefs().Add("s", ftString, 40);
    table->FieldDefs().Add("g", ftInteger);
    table->FieldDefs().Add("n", ftInteger);
    table->IndexDefs().Add({"ByK", "k", "", "", ixPrimary | ixUnique});
    table->CreateTable();
  }
  // `name` made anew with every row, through the component.
  void Fill(const std::u16string& name) {
    Create(name);
    auto table = Table(name);
    table->Open();
    // All rows go into one transaction, since outside one each Post would be a commit of its own.
    database->StartTransaction();
    TQLVVariant v;
    char text[41];
    for (int32_t i = 0; i < Rows(); ++i) {
      table->Insert();
      // One variant carries integers and text in turn, so it is cleared before each new value.
      v.Clear(bftUnknown);
      v.SetAsInteger(bench::RowKey(i));
      table->SetFieldValue(v, 0, false);
      bench::RowText(i, text);
      v.Clear(bftUnknown);
      v.SetAsString(text);
      table->SetFieldValue(v, 1, false);
      v.Clear(bftUnknown);
      // g is the last decimal digit of the key: key 37 gives 7, key 40 gives 0 and so belongs to
      // the rows that WHERE g = 0 picks.
      v.SetAsInteger(bench::RowKey(i) % 10);
      table->SetFieldValue(v, 2, false);
      v.Clear(bftUnknown);
      v.SetAsInteger(i);
      table->SetFieldValue(v, 3, false);
      table->Post();
    }
    database->Commit(false);
  }

  // One statement parsed and run; answers its row count.
  int32_t Run(std::u16string_view sql) {
    TQLVLexer lexer(sql, nullptr);
    lexer.GetNextCommand();
    // The command lives until the end of this full expression, so its row count is read before it
    // is destroyed.
    return Run(lexer, defaults)->RowsAffected;
  }
  // Parses the statement the lexer stands on and runs it once. The command goes back to the
  // caller, who can run it again, as OursInsert does; it outlives the local processor. The caller
  // must have called GetNextCommand, because the first token is taken as the current one.
  static std::unique_ptr<TQLVSQLCommand> Run(TQLVLexer& lexer, const TQLVSQLDatabaseParams& params) {
    TQLVBaseSQLProcessor processor(nullptr, &params);
    TToken first;
    lexer.GetCurrentToken(first);
    std::unique_ptr<TQLVSQLCommand> command = processor.ParseSQLCommand(lexer, first);
    bool readOnly = false;
    command->ExecSQL(true, true, readOnly);
    return command;
  }
  // `sql` in a transaction of its own.
  int32_t RunInTransaction(std::u16string_view sql) {
    // Without the surrounding transaction a statement of ours would commit row by row. The commit
    // is part of what the callers time, as it makes the changes durable.
    database->StartTransaction();
    const int32_t rows = Run(sql);
    database->Commit(false);
    return rows;
  }
};

TEngine& Engine() {
  static TEngine engine;
  return engine;
}

void OursInsert(benchmark::State& state) {
  TEngine& engine = Engine();
  for (auto _ : state) {
    state.PauseTiming();
    // Only the making of the empty table is left out of the time. Parameter set-up, parsing, the
    // inserts and the commit all count.
    engine.Create(u"ins");
    state.ResumeTiming();
    // Two sets describe the same four parameters: params declares their types and reaches the
    // parser through defaults.Params, while values holds the current values and is given to the
    // lexer. Their names must agree with :k, :s, :g and :n in the statement.
    TParams params;
    params.CreateParam(ftInteger, "k");
    params.CreateParam(ftString, "s");
    params.CreateParam(ftInteger, "g");
    params.CreateParam(ftInteger, "n");
    TQLVSQLParams values;
    TQLVSQLParam* k = values.AddCreated();
    k->SetName(u"k");
    TQLVSQLParam* s = values.AddCreated();
    s->SetName(u"s");
    TQLVSQLParam* g = values.AddCreated();
    g->SetName(u"g");
    TQLVSQLParam* n = values.AddCreated();
    n->SetName(u"n");
    char text[41];
    // Writes row i into the parameter objects through the pointers kept above, so nothing is
    // allocated or looked up by name here for a new row. The values match those that Fill writes.
    auto bind = [&](int32_t i) {
      k->SetAsInteger(bench::RowKey(i));
      bench::RowText(i, text);
      s->SetAsString(text);
      g->SetAsInteger(bench::RowKey(i) % 10);
      n->SetAsInteger(i);
    };
    // A copy, because Params points to a local of this iteration; put into engine.defaults, the
    // pointer would dangle once the iteration ends.
    TQLVSQLDatabaseParams defaults = engine.defaults;
    defaults.Params = &params;
    engine.database->StartTransaction();
    // Row 0 is bound before the statement is parsed, because TEngine::Run also executes it and
    // thereby inserts that row.
    bind(0);
    TQLVLexer lexer(u"INSERT INTO ins (k, s, g, n) VALUES (:k, :s, :g, :n)", &values);
    lexer.GetNextCommand();
    std::unique_ptr<TQLVSQLCommand> insert = TEngine::Run(lexer, defaults);
    bool readOnly = false;
    // Starts at 1, as row 0 is already in. With Rows() of 1000000 that makes 999999 repeated runs
    // and 1000000 rows in all.
    for (int32_t i = 1; i < Rows(); ++i) {
      bind(i);
      // The new values are handed to the command first and the statement is then run again without
      // another parse.
      insert->UpdateParams(&values);
      insert->ReExecSQL(true, readOnly);
    }
    // Inside the timed part, like the COMMIT in LiteInsertRows.
    engine.database->Commit(false);
  }
  // The counter is rows per iteration, multiplied by the iterations and divided by the time:
  // 1000000 rows in 2 seconds show as 500000 rows/s.
  state.counters["rows/s"] = benchmark::Counter(Rows(), benchmark::Counter::kIsIterationInvariantRate);
}

void OursInsertSelect(benchmark::State& state) {
  TEngine& engine = Engine();
  for (auto _ : state) {
    state.PauseTiming();
    engine.Create(u"copy");
    state.ResumeTiming();
    // The affected count must equal the row count of t, so a copy that loses rows is reported as
    // an error and not as a time.
    if (engine.RunInTransaction(u"INSERT INTO copy SELECT * FROM t") != Rows()) state.SkipWithError("rows lost");
  }
}

void OursUpdate(benchmark::State& state, const char16_t* sql) {
  // No refill is needed between runs: the statements change s or n but never g, so the same tenth
  // of t matches each time.
  TEngine& engine = Engine();
  for (auto _ : state)
    if (engine.RunInTransaction(sql) != Rows() / 10) state.SkipWithError("wrong row count");
}

void OursDelete(benchmark::State& state) {
  TEngine& engine = Engine();
  for (auto _ : state) {
    state.PauseTiming();
    // A DELETE uses up its rows, and a second one would find none with g = 0. The table is
    // therefore filled again, untimed, before each run.
    engine.Fill(u"del");
    state.ResumeTiming();
    if (engine.RunInTransaction(u"DELETE FROM del WHERE g = 0") != Rows() / 10) state.SkipWithError("wrong count");
  }
}

// ---- SQLite ----

sqlite3* SQLite() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    const std::string path = PathOf("sqlite.db");
    bench::RemoveDatabaseFiles(path);
    if (sqlite3_open(path.c_str(), &d) != SQLITE_OK) std::abort();
    // A rollback journal deleted at each commit, with syncs to disk, gives SQLite durable commits
    // to compare with ours.
    sqlite3_exec(d, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void Exec(const std::string& sql) {
  // A failing statement ends the program, so no time is reported for work that was not done.
  if (sqlite3_exec(SQLite(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// k INT (not INTEGER) keeps the key an index of its own, as ours.
void LiteCreate(const std::string& name) {
  Exec("DROP TABLE IF EXISTS " + name);
  Exec("CREATE TABLE " + name + " (k INT PRIMARY KEY, s VARCHAR(40), g INTEGER, n INTEGER)");
}

void LiteInsertRows(const std::string& name) {
  // Inserts the same rows as Fill into an existing table. Preparing and finalizing happen in here,
  // so SQLiteInsert times them just as OursInsert times its parse.
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(SQLite(), ("INSERT INTO " + name + " (k, s, g, n) VALUES (?, ?, ?, ?)").c_str(), -1, &insert,
                     nullptr);
  Exec("BEGIN");
  char text[41];
  for (int32_t i = 0; i < Rows(); ++i) {
    bench::RowText(i, text);
    sqlite3_bind_int(insert, 1, bench::RowKey(i));
    // SQLite reads text in place, so the buffer may change only between steps; the loop refills it
    // after the step and reset of the row before.
    sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, bench::RowKey(i) % 10);
    sqlite3_bind_int(insert, 4, i);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  Exec("COMMIT");
  sqlite3_finalize(insert);
}

void LiteReady() {
  // The static initializer fills t once per process, however many benchmarks ask for it. They call
  // this before their loops, which keeps the load out of the time.
  static const bool ready = [] {
    LiteCreate("t");
    LiteInsertRows("t");
    return true;
  }();
  (void)ready;
}

void SQLiteInsert(benchmark::State& state) {
  LiteReady();
  for (auto _ : state) {
    state.PauseTiming();
    LiteCreate("ins");
    state.ResumeTiming();
    LiteInsertRows("ins");
  }
  state.counters["rows/s"] = benchmark::Counter(Rows(), benchmark::Counter::kIsIterationInvariantRate);
}

void SQLiteInsertSelect(benchmark::State& state) {
  LiteReady();
  for (auto _ : state) {
    state.PauseTiming();
    LiteCreate("copy");
    state.ResumeTiming();
    Exec("INSERT INTO copy SELECT * FROM t");
  }
}

// Serves both UPDATEs and the DELETE. refill names a table to rebuild untimed before each run,
// "del" for the DELETE; null means the statement leaves its matching rows in place.
void SQLiteChange(benchmark::State& state, const char* sql, const char* refill) {
  LiteReady();
  for (auto _ : state) {
    if (refill != nullptr) {
      state.PauseTiming();
      LiteCreate(refill);
      LiteInsertRows(refill);
      state.ResumeTiming();
    }
    Exec(sql);
    // sqlite3_changes counts the rows of the latest INSERT, UPDATE or DELETE, so it must be asked
    // before another one runs on this connection.
    if (sqlite3_changes(SQLite()) != Rows() / 10) state.SkipWithError("wrong row count");
  }
}

}  // namespace

// The benchmarks run in the order registered here, so INSERT ... SELECT reads t before the UPDATEs
// change it.
BENCHMARK(OursInsert)->Name("ours: prepared INSERT")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SQLiteInsert)->Name("SQLite: prepared INSERT")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OursInsertSelect)->Name("ours: INSERT ... SELECT")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SQLiteInsertSelect)->Name("SQLite: INSERT ... SELECT")->Unit(benchmark::kMillisecond)->Iterations(1);
// Each captured UPDATE text appears twice, with u"" for ours and as plain characters for SQLite;
// the two must stay the same to be comparable.
BENCHMARK_CAPTURE(OursUpdate, constant, u"UPDATE t SET s = 'updated' WHERE g = 0")
    ->Name("ours: UPDATE a constant")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(SQLiteChange, constant, "UPDATE t SET s = 'updated' WHERE g = 0", nullptr)
    ->Name("SQLite: UPDATE a constant")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(OursUpdate, computed, u"UPDATE t SET n = n + 1 WHERE g = 0")
    ->Name("ours: UPDATE a computed value")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(SQLiteChange, computed, "UPDATE t SET n = n + 1 WHERE g = 0", nullptr)
    ->Name("SQLite: UPDATE a computed value")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(OursDelete)->Name("ours: DELETE")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SQLiteChange, del, "DELETE FROM del WHERE g = 0", "del")
    ->Name("SQLite: DELETE")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Names are matched as text: each is the registered name plus the "/iterations:1" that
  // Iterations(1) adds. The last argument is the aim, here 10 times.
  reporter.RatioBestAndMedian("(1) prepared INSERT of every row", "ours: prepared INSERT/iterations:1",
                 "SQLite: prepared INSERT/iterations:1", 10);
  reporter.RatioBestAndMedian("(1) INSERT ... SELECT of every row", "ours: INSERT ... SELECT/iterations:1",
                 "SQLite: INSERT ... SELECT/iterations:1", 3);
  reporter.RatioBestAndMedian("(2) UPDATE 10 % to a constant", "ours: UPDATE a constant/iterations:1",
                 "SQLite: UPDATE a constant/iterations:1", 1);
  reporter.RatioBestAndMedian("(2) UPDATE 10 % to a computed value", "ours: UPDATE a computed value/iterations:1",
                 "SQLite: UPDATE a computed value/iterations:1", 5);
  reporter.RatioBestAndMedian("(3) DELETE 10 %", "ours: DELETE/iterations:1", "SQLite: DELETE/iterations:1", 1);
  benchmark::Shutdown();
  return 0;
}
