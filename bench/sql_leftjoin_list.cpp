// The vault's entry list as the main window asks for it, over a disk
// database of 1,000 entries (21 columns) in 20 categories of two accounts,
// with the tables' own indexes (PW: PW_KEY primary, OP_KEY; Category:
// CA_KEY primary, CA_Name), against SQLite over the same rows and indexes
// in a file:
//   (1) one account's 500 entries LEFT JOIN their categories     (aim 3x)
//   (2) one category's 50 entries of that account                (aim 3x)
// Both sides prepare, run and walk every row of the statement each time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/VaultEntries.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVQuery.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVSQLSelect.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/expressions/QLVLexer.h"

namespace {

using namespace qlv;

// Builds both databases once, in the constructor, and leaves them open for the benchmarks. The
// order is fixed: factories first, then our database with its tables and rows, then SQLite's.
// Inside the struct, Ours and Lite mean the members that run one SQL text, not the benchmark
// functions of the same names below.
struct TEngines {
  std::unique_ptr<TComponent> form;
  sqlite3* lite = nullptr;

  TEngines() {
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
    form = std::make_unique<TComponent>();
    const std::string folder = bench::BenchFolder("qlv-leftjoin-").string();
    auto* disk = new TQLVDatabase(form.get());
    disk->SetName("vault");
    disk->SetDatabaseName("vault");
    disk->SetDatabaseFileNameAnsi(folder + "/vault.qdb");
    disk->CreateDatabase();
    disk->Open();
    Ours(bench::VaultTablesScript());
    // The inserts share one transaction, as BEGIN and COMMIT give the SQLite side; the tables are
    // created before it starts.
    disk->StartTransaction();
    Ours(bench::VaultInsertScript(true));
    disk->Commit(true);

    const std::string path = folder + "/vault.sqlite";
    // sqlite3_open takes an existing file as it is, so a file left at this path would bring its
    // old tables and rows into the CREATE and INSERT statements.
    bench::RemoveDatabaseFiles(path);
    if (sqlite3_open(path.c_str(), &lite) != SQLITE_OK) std::abort();
    for (const std::string& statement : bench::VaultLiteTableStatements()) Lite(statement);
    Lite("BEGIN");
    std::string script = bench::VaultInsertScript(false);
    // Runs the pieces between \x01 marks one by one. The script must end with a mark: for
    // "A\x01B\x01" the pieces start at 0 and 2, and from then reaches 4, the size. Without the
    // last mark find returns npos, to + 1 wraps to 0 and the loop starts over.
    for (size_t from = 0, to; from < script.size(); from = to + 1) {
      to = script.find('\x01', from);
      Lite(script.substr(from, to - from));
    }
    Lite("COMMIT");
  }

  void Ours(const std::string& sql) {
    TQLVQuery query;
    query.SetDatabaseName("vault");
    // Widens char by char, which is right for ASCII text only.
    query.SQL().SetText(std::u16string(sql.begin(), sql.end()));
    query.ExecSQL();
  }
  void Lite(const std::string& sql) {
    if (sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
};

TEngines& Engines() {
  // Built on the first call. Both benchmarks call this before their timing loops, so filling the
  // databases is not timed.
  static TEngines engines;
  return engines;
}

void Ours(benchmark::State& state, bool oneCategory) {
  Engines();
  TQLVSQLDatabaseParams defaults;
  defaults.ParamsSet = true;
  defaults.DatabaseName = "vault";
  const std::string text = bench::VaultListSql(oneCategory);
  const std::u16string sql(text.begin(), text.end());
  int64_t rows = 0;
  for (auto _ : state) {
    // Lexing, parsing and execution stay inside the loop because the SQLite side also prepares its
    // statement anew in each iteration.
    TQLVLexer lexer(sql, nullptr);
    lexer.GetNextCommand();
    auto select = TQLVSQLCommand::Create<TQLVSQLSelect>(&lexer, defaults, nullptr);
    bool readOnly = false;
    select->ExecSQL(true, false, readOnly);
    TQLVAODataset& result = *select->RootAO()->ResultDataset();
    // Restarted in each iteration, so the counter shows the rows of one pass, not the sum over 20.
    rows = 0;
    for (result.First(); !result.Eof(); result.Next()) ++rows;
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void Lite(benchmark::State& state, bool oneCategory) {
  sqlite3* lite = Engines().lite;
  const std::string sql = bench::VaultListSql(oneCategory);
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(lite, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(lite));
      return;
    }
    rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    // Finalizing is timed too, as the destruction of select is on our side.
    sqlite3_finalize(statement);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

const char* const kNames[] = {"account's entries LEFT JOIN categories", "one category's entries LEFT JOIN"};

std::string Name(const char* engine, bool oneCategory) {
  return std::string(engine) + ": " + kNames[oneCategory ? 1 : 0];
}

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  for (bool oneCategory : {false, true}) {
    // The iteration and repetition counts become part of the reported name. Changing 20 or 7 here
    // means changing the "/iterations:20/repeats:7" suffix in the ratio calls below, which find
    // their samples by that name.
    benchmark::RegisterBenchmark(Name("ours", oneCategory).c_str(), Ours, oneCategory)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(20)
        ->Repetitions(7);
    benchmark::RegisterBenchmark(Name("SQLite", oneCategory).c_str(), Lite, oneCategory)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(20)
        ->Repetitions(7);
  }
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (bool oneCategory : {false, true})
    reporter.RatioBestAndMedian(std::string(oneCategory ? "(2) " : "(1) ") + kNames[oneCategory ? 1 : 0],
                                Name("ours", oneCategory) + "/iterations:20/repeats:7",
                                Name("SQLite", oneCategory) + "/iterations:20/repeats:7", 3);
  benchmark::Shutdown();
  return 0;
}
