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

constexpr int32_t kEntries = 1000;
constexpr int32_t kCategories = 20;

const char* const kPWColumns =
    "PW_KEY CHAR(25) NOT NULL, OP_KEY CHAR(25) NOT NULL, CA_KEY CHAR(25), PW_Desc CHAR(100), PW_Desc2 CHAR(100), "
    "PW_Username CHAR(50), PW_PW CHAR(300), PW_Text MEMO, PW_URL1 CHAR(120), PW_URL2 CHAR(120), PW_Mail1 CHAR(80), "
    "PW_Mail2 CHAR(80), PW_Attach1 CHAR(255), PW_Attach2 CHAR(255), PW_Expiration INTEGER, PW_ExpirationDate DATE, "
    "PW_RememberExpireDate INTEGER, PW_CP BOOLEAN, PW_PIN VARCHAR(300), PW_PUK VARCHAR(300), PW_PUK2 VARCHAR(300)";
const char* const kCategoryColumns =
    "CA_KEY CHAR(25) NOT NULL, CA_Name CHAR(50), CA_Created DATETIME, CA_CP BOOLEAN, OP_KEY CHAR(25)";

std::string Account(int32_t a) { return "OP" + std::to_string(1000 + a); }
std::string CategoryKey(int32_t c) { return "CA" + std::to_string(1000 + c); }

// Entry i belongs to account i % 2; categories 0..9 are account 0's and
// 10..19 account 1's, 50 entries each.
int32_t CategoryOf(int32_t i) { return (i % 2) * (kCategories / 2) + (i / 2) % (kCategories / 2); }

// The INSERTs of every row, the same text for both engines.
std::string InsertScript(bool separated) {
  const std::string end = separated ? ";\n" : "";
  std::string script;
  for (int32_t c = 0; c < kCategories; ++c)
    script += "INSERT INTO Category VALUES ('" + CategoryKey(c) + "', 'Category " + std::to_string(c) +
              "', NULL, NULL, '" + Account(c / (kCategories / 2)) + "')" + end + (separated ? "" : "\x01");
  for (int32_t i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    script += "INSERT INTO PW VALUES ('PW" + std::to_string(100000 + i) + "', '" + Account(i % 2) + "', '" +
              CategoryKey(CategoryOf(i)) + "', 'Entry " + n + "', 'Second line " + n + "', 'user" + n +
              "', 'c2VjcmV0IG9mIGVudHJ5IA==" + n + "', 'A note on entry " + n + "', 'https://example.org/" + n +
              "', NULL, 'user" + n + "@example.org', NULL, NULL, NULL, 0, NULL, 0, NULL, NULL, NULL, NULL)" + end +
              (separated ? "" : "\x01");
  }
  return script;
}

std::string ListSql(bool oneCategory) {
  std::string where = "(p.OP_KEY = '" + Account(0) + "')";
  if (oneCategory) where = "(" + where + " AND (p.CA_KEY = '" + CategoryKey(3) + "'))";
  return "SELECT p.*, c.CA_Name FROM PW p LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY WHERE " + where +
         " ORDER BY p.PW_Desc";
}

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
    Ours(std::string("CREATE TABLE Category (") + kCategoryColumns + ", PRIMARY KEY IDX_PRIMARY (CA_KEY));\n" +
         "CREATE INDEX IDX_Cat ON Category (CA_Name);\n" + "CREATE TABLE PW (" + kPWColumns +
         ", PRIMARY KEY IDX_PRIMARY (PW_KEY));\n" + "CREATE INDEX IDX_User ON PW (OP_KEY);\n");
    disk->StartTransaction();
    Ours(InsertScript(true));
    disk->Commit(true);

    const std::string path = folder + "/vault.sqlite";
    bench::RemoveDatabaseFiles(path);
    if (sqlite3_open(path.c_str(), &lite) != SQLITE_OK) std::abort();
    Lite(std::string("CREATE TABLE Category (") + kCategoryColumns + ", PRIMARY KEY (CA_KEY))");
    Lite("CREATE INDEX IDX_Cat ON Category (CA_Name)");
    Lite(std::string("CREATE TABLE PW (") + kPWColumns + ", PRIMARY KEY (PW_KEY))");
    Lite("CREATE INDEX IDX_User ON PW (OP_KEY)");
    Lite("BEGIN");
    std::string script = InsertScript(false);
    for (size_t from = 0, to; from < script.size(); from = to + 1) {
      to = script.find('\x01', from);
      Lite(script.substr(from, to - from));
    }
    Lite("COMMIT");
  }

  void Ours(const std::string& sql) {
    TQLVQuery query;
    query.SetDatabaseName("vault");
    query.SQL().SetText(std::u16string(sql.begin(), sql.end()));
    query.ExecSQL();
  }
  void Lite(const std::string& sql) {
    if (sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
};

TEngines& Engines() {
  static TEngines engines;
  return engines;
}

void Ours(benchmark::State& state, bool oneCategory) {
  Engines();
  TQLVSQLDatabaseParams defaults;
  defaults.ParamsSet = true;
  defaults.DatabaseName = "vault";
  const std::string text = ListSql(oneCategory);
  const std::u16string sql(text.begin(), text.end());
  int64_t rows = 0;
  for (auto _ : state) {
    TQLVLexer lexer(sql, nullptr);
    lexer.GetNextCommand();
    auto select = TQLVSQLCommand::Create<TQLVSQLSelect>(&lexer, defaults, nullptr);
    bool readOnly = false;
    select->ExecSQL(true, false, readOnly);
    TQLVAODataset& result = *select->RootAO()->ResultDataset();
    rows = 0;
    for (result.First(); !result.Eof(); result.Next()) ++rows;
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void Lite(benchmark::State& state, bool oneCategory) {
  sqlite3* lite = Engines().lite;
  const std::string sql = ListSql(oneCategory);
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(lite, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(lite));
      return;
    }
    rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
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
