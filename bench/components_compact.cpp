// Compaction of a disk database holding t(k integer primary key, s of 40
// characters) with 10^5 rows of which every other one was deleted, against
// SQLite's VACUUM of a file (journal, synchronous=FULL) with the same rows
// (aim 3x). Each run rebuilds the whole file again.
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

namespace {

using namespace qlv;

// Builds the same half-emptied table once in an engine database and once in a SQLite file, then
// times how long each takes to rebuild its file. Both are statics set up on first use, and each
// benchmark triggers its setup before the timed loop. The engine database is closed after setup
// and compacted in that state, while SQLite keeps its connection open for VACUUM.
constexpr int32_t kRows = 100000;

std::string PathIn(const std::string& file) { return (bench::BenchFolder("qlv-compact-") / file).string(); }

// The exclusive disk database component "disk" with t, made once.
struct TEngine {
  std::unique_ptr<TComponent> form;
  // Created with form as its owner and not deleted in this struct, so the pointer is usable only
  // while form lives.
  TQLVDatabase* database = nullptr;
  TEngine() {
    StartComponentsUnit();
    form = std::make_unique<TComponent>();
    database = new TQLVDatabase(form.get());
    database->SetName("disk");
    database->SetDatabaseName("disk");
    database->SetDatabaseFileNameAnsi(PathIn("compact.qdb"));
    database->SetExclusive(true);
    database->CreateDatabase();
    database->Open();
    // The table finds its database through the name "disk", which must equal the one set on the
    // component above.
    TQLVTable t;
    t.SetDatabaseName("disk");
    t.SetTableName(u"t");
    t.FieldDefs().Add("k", ftInteger, 0, true);
    t.FieldDefs().Add("s", ftString, 40);
    t.IndexDefs().Add({"pk", "k", "", "", ixPrimary});
    t.CreateTable();
    t.Open();
    // The field references are fetched once and reused for each row, which saves a lookup by name
    // per value.
    TField& k = t.FieldByName("k");
    TField& s = t.FieldByName("s");
    char text[41];
    database->StartTransaction();
    for (int32_t i = 0; i < kRows; ++i) {
      bench::RowText(i, text);
      t.Append();
      k.SetAsInteger(bench::RowKey(i));
      s.SetAsString(text);
      t.Post();
    }
    database->Commit(true);
    database->StartTransaction();
    t.First();
    for (int32_t i = 0; !t.Eof(); ++i) {
      if (i % 2 == 0) {
        // Deleting leaves the table on the following row, so only the other branch calls Next.
        // Rows 0, 2, 4 go and rows 1, 3, 5 stay; a Next after Delete would skip a row and break
        // the alternation. Of 100,000 rows, 50,000 remain.
        t.Delete();
      } else {
        t.Next();
      }
    }
    database->Commit(true);
    t.Close();
    database->Close();
  }
};

TEngine& Engine() {
  static TEngine engine;
  return engine;
}

// The DELETE near the end picks its rows by whether k / 7 is even: k = 14 gives 2 and goes, k = 21
// gives 3 and stays.
sqlite3* SQLite() {
  static sqlite3* db = [] {
    const std::string path = PathIn("compact.sqlite");
    bench::RemoveDatabaseFiles(path);
    sqlite3* d = nullptr;
    if (sqlite3_open(path.c_str(), &d) != SQLITE_OK) std::abort();
    // A rollback journal with full syncing makes VACUUM pay for durable writes.
    sqlite3_exec(d, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "CREATE TABLE t (k INTEGER NOT NULL, s VARCHAR(40), PRIMARY KEY (k))", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    char text[41];
    for (int32_t i = 0; i < kRows; ++i) {
      bench::RowText(i, text);
      sqlite3_bind_int(insert, 1, bench::RowKey(i));
      sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The load must be committed before the benchmark, as VACUUM fails inside an open transaction.
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    // Every other row in key order, as on our side.
    sqlite3_exec(d, "DELETE FROM t WHERE (k / 7) % 2 = 0", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void OursCompact(benchmark::State& state) {
  // Fetching the engine here keeps the table's construction out of the timed loop.
  TEngine& engine = Engine();
  for (auto _ : state) engine.database->CompactDatabase();
}

void SQLiteVacuum(benchmark::State& state) {
  // Called for its side effect: it builds the file before timing starts, and the calls in the loop
  // just return the open connection.
  SQLite();
  for (auto _ : state) {
    if (sqlite3_exec(SQLite(), "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
}

}  // namespace

// The report in main finds these rows by their full text, so a name changed here must be changed
// there too.
BENCHMARK(OursCompact)->Name("ours: compaction, 5*10^4 of 10^5 rows left")->Unit(benchmark::kMillisecond);
BENCHMARK(SQLiteVacuum)->Name("SQLite: VACUUM, 5*10^4 of 10^5 rows left")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("compaction against VACUUM, 5*10^4 rows", "ours: compaction, 5*10^4 of 10^5 rows left",
                 "SQLite: VACUUM, 5*10^4 of 10^5 rows left", 3);
  benchmark::Shutdown();
  return 0;
}
