// CREATE INDEX over 10^6 rows (integer key, 40-character text in an order
// unrelated to the key) of an encrypted disk table, beside SQLite's file
// database (journal, synchronous=FULL) doing the same: an index on the text
// built and dropped again, its build timed (aim 2x). Both statements run as
// SQL text.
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
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/sql/QLVSQLCommandTable.h"

namespace {

using namespace qlv;

// QLV_BENCH_DML_ROWS (shared with the data-change benchmarks) changes the
// row count, for quicker runs while working on the build.
int32_t Rows() {
  // Read once, so the tables on both sides get the same number of rows. An unset, non-numeric,
  // zero or negative value gives 1000000; "50000" gives 50000.
  static const int32_t rows = [] {
    const char* text = std::getenv("QLV_BENCH_DML_ROWS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1000000;
  }();
  return rows;
}

std::string PathIn(const std::string& file) { return (bench::BenchFolder("qlv-ddl-") / file).string(); }

// The disk database component "disk" with t(k, s) of 10^6 rows, made once.
struct TEngine {
  std::unique_ptr<TComponent> form;
  TQLVDatabase* database = nullptr;
  // Leaves an open database with a filled t and no index on s. The name "disk" must match the one
  // Run puts into its defaults, for that is how the statements and the table component name their
  // database.
  TEngine() {
    StartComponentsUnit();
    form = std::make_unique<TComponent>();
    database = new TQLVDatabase(form.get());
    database->SetName("disk");
    database->SetDatabaseName("disk");
    database->SetDatabaseFileNameAnsi(PathIn("ddl.qdb"));
    // Algorithm, mode and password are set before CreateDatabase, so that the file is created with
    // them.
    database->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
    database->CryptoParams().SetCryptoMode(acmCTS);
    database->CryptoParams().SetPassword("bench password");
    database->CreateDatabase();
    database->Open();
    Run(u"CREATE TABLE t (k INTEGER NOT NULL, s VARCHAR(40), PRIMARY KEY (k))");
    TQLVTable t;
    t.SetDatabaseName("disk");
    t.SetTableName(u"t");
    t.Open();
    // Both fields are looked up by name once, outside the loop, and then written for each appended
    // row.
    TField& k = t.FieldByName("k");
    TField& s = t.FieldByName("s");
    // 40 characters and the terminating null that SetAsString(text) needs.
    char text[41];
    // One transaction spans the whole load, so the rows are not committed one by one.
    database->StartTransaction();
    for (int32_t i = 0; i < Rows(); ++i) {
      bench::RowText(i, text);
      t.Append();
      k.SetAsInteger(bench::RowKey(i));
      s.SetAsString(text);
      t.Post();
    }
    database->Commit(true);
    t.Close();
  }
  // One statement as the processor's dispatch makes it.
  static void Run(std::u16string_view sql) {
    // Static and free of Engine(), because the constructor calls it for CREATE TABLE: asking for
    // Engine() there would re-enter the initialization of its own static object.
    TQLVLexer lexer(sql, nullptr);
    lexer.GetNextCommand();
    TToken first, second;
    lexer.GetCurrentToken(first);
    lexer.GetNextToken(second);
    // The first two words choose the command, for the three statement forms used here. "CREATE
    // TABLE t" keeps the default, "CREATE INDEX ix" is recognised by its second word and "DROP
    // INDEX t.ix" by its first alone.
    TQLVSQLCommandKind kind = TQLVSQLCommandKind::CreateTable;
    if (IsReservedWord(first, rwDROP))
      kind = TQLVSQLCommandKind::DropIndex;
    else if (IsReservedWord(second, rwINDEX))
      kind = TQLVSQLCommandKind::CreateIndex;
    TQLVSQLDatabaseParams defaults;
    defaults.ParamsSet = true;
    defaults.DatabaseName = "disk";
    std::unique_ptr<TQLVSQLCommand> command = SQLCommandMaker(kind)(&lexer, defaults, nullptr);
    bool readOnly = false;
    command->ExecSQL(true, false, readOnly);
  }
};

TEngine& Engine() {
  // Built on the first call, which includes loading the rows. The benchmark therefore calls
  // Engine() before its loop.
  static TEngine engine;
  return engine;
}

sqlite3* SQLite() {
  static sqlite3* db = [] {
    const std::string path = PathIn("ddl.sqlite");
    // Files of an earlier run go first, as CREATE TABLE would fail on a t that is already there.
    bench::RemoveDatabaseFiles(path);
    sqlite3* d = nullptr;
    if (sqlite3_open(path.c_str(), &d) != SQLITE_OK) std::abort();
    sqlite3_exec(d, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    // A single INTEGER primary key is SQLite's rowid itself, so t has no separate key index, and
    // an entry of the later index holds s and k.
    sqlite3_exec(d, "CREATE TABLE t (k INTEGER NOT NULL, s VARCHAR(40), PRIMARY KEY (k))", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    char text[41];
    for (int32_t i = 0; i < Rows(); ++i) {
      bench::RowText(i, text);
      sqlite3_bind_int(insert, 1, bench::RowKey(i));
      // SQLITE_STATIC makes SQLite read the buffer in place. That holds because text changes only
      // after the step that used it; the length 40 leaves out the null.
      sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void SQLiteExec(const char* sql) {
  // Aborts on failure, so that a CREATE INDEX that did not run cannot show up as a fast one.
  if (sqlite3_exec(SQLite(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void OursCreateIndex(benchmark::State& state) {
  Engine();
  for (auto _ : state) {
    TEngine::Run(u"CREATE INDEX ix ON t (s)");
    // The drop is not timed. It frees the name ix, so that a further run builds the same index
    // over the same rows.
    state.PauseTiming();
    TEngine::Run(u"DROP INDEX t.ix");
    state.ResumeTiming();
  }
}

void SQLiteCreateIndex(benchmark::State& state) {
  SQLite();
  for (auto _ : state) {
    SQLiteExec("CREATE INDEX ix ON t (s)");
    state.PauseTiming();
    SQLiteExec("DROP INDEX ix");
    state.ResumeTiming();
  }
}

}  // namespace

// Iterations(1) makes the library append "/iterations:1" to the reported name; main has to look
// the results up with that suffix.
BENCHMARK(OursCreateIndex)->Name("ours: CREATE INDEX over 10^6 rows")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SQLiteCreateIndex)->Name("SQLite: CREATE INDEX over 10^6 rows")->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.RatioBestAndMedian("(4) CREATE INDEX over 10^6 rows", "ours: CREATE INDEX over 10^6 rows/iterations:1",
                 "SQLite: CREATE INDEX over 10^6 rows/iterations:1", 2);
  benchmark::Shutdown();
  return 0;
}
