// Grouping and correlated sub-queries run as SELECT statements, in a MEMORY
// database against SQLite's ":memory:", then in a disk database against a
// SQLite file, on the same rows:
//   (1) GROUP BY with 10 groups over 10^5 rows, COUNT and SUM    (aim 3x)
//   (2) GROUP BY with 10^4 groups over 10^5 rows, COUNT and SUM  (aim 3x)
//   (3) COUNT(*) of 10^5 rows alone                               (aim 3x)
//   (4) a correlated EXISTS, 10^3 outer rows against 10^3 inner
//       rows whose key is indexed                                (aim 5x)
// Ours runs the statement into its result table; SQLite steps through the
// same statement's rows.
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
#include "engine/components/QLVTable.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLSelect.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVVariant.h"

namespace {

using namespace qlv;

// 10^5 rows make 10^4 rows for each of the few groups, and 10 on average for each of the many.
constexpr int32_t kRows = 100000;
constexpr int32_t kFewGroups = 10;
constexpr int32_t kManyGroups = 10000;
constexpr int32_t kOuterRows = 1000;

// Scatters the groups over the rows instead of leaving equal ones at a fixed distance. The product
// is taken unsigned, where wrapping at 2^32 is defined: i = 1 gives 2654435761 and group 5761, i =
// 2 wraps to 1013904226 and group 4226.
int32_t ManyGroup(int32_t i) { return static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) % kManyGroups); }
// A value from 0 to 999: i = 1 gives 503, i = 2 gives 81006 and so 6. The largest product, 99999 *
// 40503 = 4050259497, fits an unsigned 32-bit integer but not a signed one. A sum over 10^4 rows
// stays below 10^7.
int32_t Amount(int32_t i) { return static_cast<int32_t>((static_cast<uint32_t>(i) * 40503u) % 1000u); }
// Every other outer key has inner rows.
int32_t InnerKey(int32_t i) { return 2 * (i % (kOuterRows / 2)); }

enum class TStore { Memory, Disk };

std::string FilePath(const char* name) { return (bench::BenchFolder("qlv-bench-grouping-") / name).string(); }

// The engine with the MEMORY database and the disk database "disk", each
// holding g(k, few, many, v) and the pair o(k), i(k indexed, v).
class TEngine {
 public:
  // Factory and parser host are installed before any statement runs. Both databases then go
  // through the same Fill, so the two stores differ in where the rows are kept and not in the
  // rows.
  TEngine() {
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    InstallSQLExprParserHost();
    FMemory = std::make_unique<TQLVDatabase>(&FOwner);
    FMemory->SetName("mem");
    // Ours() names the databases as "MEMORY" and "disk" in its defaults; these settings must agree
    // with that.
    FMemory->SetDatabaseName("MEMORY");
    FMemory->SetInMemory(true);
    FMemory->Open();
    const std::string path = FilePath("grouping.qdb");
    // The database is created anew, so files of an earlier run are removed first.
    bench::RemoveDatabaseFiles(path);
    FDisk = std::make_unique<TQLVDatabase>(&FOwner);
    FDisk->SetDatabaseName("disk");
    FDisk->SetDatabaseFileNameAnsi(path);
    FDisk->CreateDatabase();
    FDisk->Open();
    for (TQLVDatabase* database : {FMemory.get(), FDisk.get()}) Fill(*database);
  }
  // The engine is a static object, so this runs at the normal end of the program.
  ~TEngine() {
    FMemory->Close();
    FDisk->Close();
  }

 private:
  void Fill(TQLVDatabase& database) {
    // Only the disk database is filled in a transaction, which saves a commit for each posted row;
    // the flag is kept for the matching Commit at the end.
    const bool disk = !database.InMemory();
    if (disk) database.StartTransaction();
    TQLVVariant v;
    // Writes one integer into a column of the row being inserted, by its number in the order of
    // the field definitions. The shared variant is cleared before each value.
    auto put = [&](TQLVTable& table, int32_t column, int32_t value) {
      v.Clear(bftUnknown);
      v.SetAsInteger(value);
      table.SetFieldValue(v, column, false);
    };
    TQLVTable g(&FOwner);
    Prepare(g, database, u"g");
    for (const char* name : {"k", "few", "many", "v"}) g.FieldDefs().Add(name, ftInteger);
    g.CreateTable();
    g.Open();
    for (int32_t i = 0; i < kRows; ++i) {
      g.Insert();
      // Row 7, for example, becomes k = 7, few = 7, many = 1143 and v = 521. SQLite() binds the
      // same four expressions.
      put(g, 0, i);
      put(g, 1, i % kFewGroups);
      put(g, 2, ManyGroup(i));
      put(g, 3, Amount(i));
      g.Post();
    }
    g.Close();
    TQLVTable o(&FOwner);
    Prepare(o, database, u"o");
    o.FieldDefs().Add("k", ftInteger);
    o.CreateTable();
    o.Open();
    // Outer keys run from 0 to 999, each once.
    for (int32_t i = 0; i < kOuterRows; ++i) {
      o.Insert();
      put(o, 0, i);
      o.Post();
    }
    o.Close();
    TQLVTable inner(&FOwner);
    Prepare(inner, database, u"i");
    inner.FieldDefs().Add("k", ftInteger);
    inner.FieldDefs().Add("v", ftInteger);
    // Option 0 makes the index neither primary nor unique, which it must not be, since each inner
    // key occurs twice.
    inner.IndexDefs().Add({"ByK", "k", "", "", 0});
    inner.CreateTable();
    inner.Open();
    for (int32_t i = 0; i < kOuterRows; ++i) {
      inner.Insert();
      // Rows 3 and 503 both get key 6. The 1000 rows thus cover the even keys 0 to 998, two rows
      // each, and leave the odd outer keys without a match.
      put(inner, 0, InnerKey(i));
      put(inner, 1, Amount(i));
      inner.Post();
    }
    inner.Close();
    if (disk) database.Commit(false);
  }
  // Ties a table component to its database before any field is defined or the table is created; a
  // table of the MEMORY database is marked as in memory too.
  static void Prepare(TQLVTable& table, TQLVDatabase& database, const std::u16string& name) {
    if (database.InMemory()) table.SetInMemory(true);
    table.SetDatabaseName(database.DatabaseName());
    table.SetTableName(name);
  }

  // Declared before the databases, hence destroyed after them: the databases are given this owner
  // and must be gone before it.
  TComponent FOwner;
  std::unique_ptr<TQLVDatabase> FMemory, FDisk;
};

TEngine& Engine() {
  static TEngine engine;
  return engine;
}

// Answers one connection per store, opened and filled on the first request. The static array
// starts out null, which marks a store as not yet made.
sqlite3* SQLite(TStore store) {
  static sqlite3* dbs[2] = {};
  // A reference into the array, so that sqlite3_open below stores the connection there for later
  // calls.
  sqlite3*& db = dbs[store == TStore::Memory ? 0 : 1];
  if (db != nullptr) return db;
  std::string name = ":memory:";
  if (store == TStore::Disk) {
    name = FilePath("grouping.sqlite");
    bench::RemoveDatabaseFiles(name);
  }
  if (sqlite3_open(name.c_str(), &db) != SQLITE_OK) std::abort();
  const auto exec = [&](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  };
  exec("CREATE TABLE g(k INTEGER, few INTEGER, many INTEGER, v INTEGER)");
  exec("CREATE TABLE o(k INTEGER)");
  exec("CREATE TABLE i(k INTEGER, v INTEGER)");
  // Here k is a plain column beside the rowid, so the index is a structure of its own, as in our
  // table i.
  exec("CREATE INDEX ByK ON i(k)");
  // One transaction for all three tables; for the file this avoids a commit per row.
  exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO g VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
  for (int32_t i = 0; i < kRows; ++i) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, i % kFewGroups);
    sqlite3_bind_int(insert, 3, ManyGroup(i));
    sqlite3_bind_int(insert, 4, Amount(i));
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  for (int32_t i = 0; i < kOuterRows; ++i) {
    exec(("INSERT INTO o VALUES(" + std::to_string(i) + ")").c_str());
    exec(("INSERT INTO i VALUES(" + std::to_string(InnerKey(i)) + ", " + std::to_string(Amount(i)) + ")").c_str());
  }
  exec("COMMIT");
  return db;
}

// The benchmarks must pass these very pointers, because Expected recognises a statement by its
// address.
const char* const kFewSQL = "SELECT few, COUNT(*), SUM(v) FROM g GROUP BY few";
const char* const kManySQL = "SELECT many, COUNT(*), SUM(v) FROM g GROUP BY many";
const char* const kCountSQL = "SELECT COUNT(*) FROM g";
const char* const kExistsSQL = "SELECT k FROM o WHERE EXISTS (SELECT k FROM i WHERE i.k = o.k)";

int64_t Expected(const char* sql) {
  // Compares addresses, not text: an equal string kept elsewhere would fall through to the last
  // return. That one belongs to the EXISTS query, where 500 of the 1000 outer keys, the even ones,
  // have inner rows.
  if (sql == kFewSQL) return kFewGroups;
  if (sql == kManySQL) return kManyGroups;
  if (sql == kCountSQL) return 1;
  return kOuterRows / 2;
}

void Ours(benchmark::State& state, TStore store, const char* sql) {
  // Builds and fills both databases on the first call, ahead of the timed loop.
  Engine();
  // Widens each character by itself, which is right for the plain ASCII of these statements.
  const std::u16string text(sql, sql + std::char_traits<char>::length(sql));
  TQLVSQLDatabaseParams defaults;
  defaults.ParamsSet = true;
  defaults.DatabaseName = store == TStore::Memory ? "MEMORY" : "disk";
  defaults.InMemory = store == TStore::Memory;
  for (auto _ : state) {
    // Lexing, parsing, execution and the release of the command are timed in each pass, as
    // SQLite's prepare and finalize are in Lite.
    TQLVLexer lexer(text, nullptr);
    lexer.GetNextCommand();
    auto select = TQLVSQLCommand::Create<TQLVSQLSelect>(&lexer, defaults, nullptr);
    bool readOnly = false;
    select->ExecSQL(true, false, readOnly);
    // The result table has one row per group, per matching outer key, or a single one for the bare
    // COUNT(*). A wrong number turns the run into an error.
    if (select->RootAO()->ResultDataset()->RecordCount() != Expected(sql)) state.SkipWithError("wrong row count");
  }
}

void Lite(benchmark::State& state, TStore store, const char* sql) {
  sqlite3* db = SQLite(store);
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    // If this failed, statement would stay null, the first step would not answer SQLITE_ROW, and
    // the zero rows would be reported below as a wrong count.
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    int64_t rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // Reading the first column and handing it to DoNotOptimize keeps the compiler from dropping
      // the read.
      benchmark::DoNotOptimize(sqlite3_column_int(statement, 0));
      ++rows;
    }
    sqlite3_finalize(statement);
    if (rows != Expected(sql)) state.SkipWithError("wrong row count");
  }
}

}  // namespace

// No fixed iteration count is set, so the library chooses one and the reported names carry no
// suffix. It may call the function several times to do so; the static engine and connections keep
// the load to the first call.
BENCHMARK_CAPTURE(Ours, memory_few, TStore::Memory, kFewSQL)->Name("ours memory: 10 groups")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lite, memory_few, TStore::Memory, kFewSQL)->Name("SQLite memory: 10 groups")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, memory_many, TStore::Memory, kManySQL)->Name("ours memory: 10^4 groups")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lite, memory_many, TStore::Memory, kManySQL)->Name("SQLite memory: 10^4 groups")->Unit(benchmark::kMillisecond);
// COUNT(*) is shown in microseconds, the other queries in milliseconds.
BENCHMARK_CAPTURE(Ours, memory_count, TStore::Memory, kCountSQL)->Name("ours memory: COUNT(*)")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Lite, memory_count, TStore::Memory, kCountSQL)->Name("SQLite memory: COUNT(*)")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, memory_exists, TStore::Memory, kExistsSQL)->Name("ours memory: correlated EXISTS")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lite, memory_exists, TStore::Memory, kExistsSQL)->Name("SQLite memory: correlated EXISTS")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, disk_few, TStore::Disk, kFewSQL)->Name("ours disk: 10 groups")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lite, disk_few, TStore::Disk, kFewSQL)->Name("SQLite disk: 10 groups")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, disk_many, TStore::Disk, kManySQL)->Name("ours disk: 10^4 groups")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lite, disk_many, TStore::Disk, kManySQL)->Name("SQLite disk: 10^4 groups")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, disk_count, TStore::Disk, kCountSQL)->Name("ours disk: COUNT(*)")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Lite, disk_count, TStore::Disk, kCountSQL)->Name("SQLite disk: COUNT(*)")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, disk_exists, TStore::Disk, kExistsSQL)->Name("ours disk: correlated EXISTS")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lite, disk_exists, TStore::Disk, kExistsSQL)->Name("SQLite disk: correlated EXISTS")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* store : {"memory", "disk"}) {
    const std::string s = store;
    // Puts the two names together from the store, for example "ours memory: 10 groups". They must
    // equal the registered names to the letter. The last argument is the aim.
    reporter.Ratio("(1) " + s + ": GROUP BY, 10 groups of 10^5 rows", "ours " + s + ": 10 groups", "SQLite " + s + ": 10 groups", 3);
    reporter.Ratio("(2) " + s + ": GROUP BY, 10^4 groups of 10^5 rows", "ours " + s + ": 10^4 groups", "SQLite " + s + ": 10^4 groups", 3);
    reporter.Ratio("(3) " + s + ": COUNT(*) of 10^5 rows", "ours " + s + ": COUNT(*)", "SQLite " + s + ": COUNT(*)", 3);
    reporter.Ratio("(4) " + s + ": correlated EXISTS, 10^3 x 10^3", "ours " + s + ": correlated EXISTS", "SQLite " + s + ": correlated EXISTS", 5);
  }
  benchmark::Shutdown();
  return 0;
}
