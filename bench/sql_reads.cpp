// SELECT statements over disk files through the query component, beside
// SQLite over the same rows in a file, in four settings of ours: the
// database exclusive or shared (the component's default and the vault's),
// plain or encrypted (Rijndael 256). SQLite runs in the matching locking
// mode (EXCLUSIVE beside our exclusive, NORMAL beside our shared) and is
// never encrypted; both page caches keep every page read.
//
// Tables: t (10^6 rows), m (10^5 rows), each (k INTEGER primary key,
// s VARCHAR(40), d FLOAT, g INTEGER with g = row % 1000), and c (10^3 rows:
// g INTEGER primary key, name VARCHAR(20)). Lines:
//   lookup      SELECT k, s, d FROM t WHERE k = :k, prepared once, run
//               with 10^4 random keys of t (warm: after one untimed pass)
//   top         the 100 rows of t with the largest d (TOP 100 / LIMIT 100)
//   count       COUNT(*) of t
//   join        m JOIN c on c's key, every row read
//   group       COUNT and SUM of m grouped by g
//   exists      c's rows with a row of m under a correlated EXISTS
//   text order  m ORDER BY s, every row read
//   text top    the 100 rows of m first by s (TOP 100 / LIMIT 100)
//   vault list  the vault's entry list: one account's 500 entries LEFT JOIN
//               their categories, ordered by description (tables PW and
//               Category of bench/VaultEntries.h beside the others)
// Every statement but the lookup is prepared, run and read through each
// time, on both sides. Each benchmark runs one pass per repetition; the
// repetitions of all of them run interleaved in random order. The closing
// table gives our time over SQLite's: wall clock and CPU, best and median.
// The lock calls a lookup makes (fcntl locks and flock, counted in this
// process) close the run. QLV_BENCH_ROWS sets t's rows (m has a tenth).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/TableWorkload.h"
#include "bench/VaultEntries.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVQuery.h"
#include "engine/components/QLVTable.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/expressions/QLVScratchTable.h"
#include "engine/sql/QLVComponentScratchTable.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVTableAODataset.h"
#include "platform/dataset/QLVField.h"

// ---- Lock calls, counted for both engines ----

namespace {
std::atomic<int64_t> gLockCalls{0};

bool IsLockCommand(int cmd) {
  return cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW ||
         cmd == F_OFD_GETLK;
}

using TFcntl = int (*)(int, int, ...);

int CountedFcntl(const char* name, int fd, int cmd, void* arg) {
  static TFcntl real = reinterpret_cast<TFcntl>(dlsym(RTLD_NEXT, "fcntl64"));
  if (IsLockCommand(cmd)) ++gLockCalls;
  (void)name;
  return real(fd, cmd, arg);
}
}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  return CountedFcntl("fcntl", fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  return CountedFcntl("fcntl64", fd, cmd, arg);
}

extern "C" int flock(int fd, int operation) {
  using TFlock = int (*)(int, int);
  static TFlock real = reinterpret_cast<TFlock>(dlsym(RTLD_NEXT, "flock"));
  ++gLockCalls;
  return real(fd, operation);
}

namespace {

using namespace qlv;

constexpr int32_t kSmallRows = 1000;
constexpr int32_t kLookups = 100000;
constexpr const char* kPassword = "bench password";

int32_t Rows() {
  static const int32_t rows = [] {
    const char* text = std::getenv("QLV_BENCH_ROWS");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n >= 10000 ? static_cast<int32_t>(n) : 1000000;
  }();
  return rows;
}

int32_t MiddleRows() { return Rows() / 10; }

// d spreads over many values, so that the 100 largest are nearly ties-free.
double RowD(int32_t i) { return static_cast<double>((static_cast<uint32_t>(i) * 2654435761u) % 1000003u) / 100.0; }
int32_t RowG(int32_t i) { return i % kSmallRows; }

// The keys the lookups ask for: random rows of t.
const std::vector<int32_t>& LookupKeys() {
  static const std::vector<int32_t> keys = [] {
    std::mt19937 random(82);
    std::uniform_int_distribution<int32_t> row(0, Rows() - 1);
    std::vector<int32_t> k(kLookups);
    for (int32_t& key : k) key = bench::RowKey(row(random));
    return k;
  }();
  return keys;
}

const std::string kVaultList = bench::VaultListSql(false);

struct TStatement {
  const char* name;
  const char* ours;
  const char* lite;
};

const TStatement kStatements[] = {
    {"top", "SELECT TOP 100 k, d FROM t ORDER BY d DESC", "SELECT k, d FROM t ORDER BY d DESC LIMIT 100"},
    {"count", "SELECT COUNT(*) FROM t", "SELECT COUNT(*) FROM t"},
    {"join", "SELECT m.k, c.name FROM m JOIN c ON m.g = c.g", "SELECT m.k, c.name FROM m JOIN c ON m.g = c.g"},
    {"group", "SELECT g, COUNT(*), SUM(d) FROM m GROUP BY g", "SELECT g, COUNT(*), SUM(d) FROM m GROUP BY g"},
    {"exists", "SELECT c.g, c.name FROM c WHERE EXISTS (SELECT k FROM m WHERE m.k = c.g * 150)",
     "SELECT c.g, c.name FROM c WHERE EXISTS (SELECT k FROM m WHERE m.k = c.g * 150)"},
    {"text order", "SELECT k, s FROM m ORDER BY s", "SELECT k, s FROM m ORDER BY s"},
    {"text top", "SELECT TOP 100 k, s FROM m ORDER BY s", "SELECT k, s FROM m ORDER BY s LIMIT 100"},
    {"vault list", kVaultList.c_str(), kVaultList.c_str()},
};

struct TSetting {
  bool exclusive;
  bool encrypted;
  std::string Name() const {
    return std::string(exclusive ? "exclusive" : "shared") + (encrypted ? ", encrypted" : ", plain");
  }
  std::string Component() const { return std::string(exclusive ? "x" : "s") + (encrypted ? "e" : "p"); }
};

const TSetting kSettings[] = {{true, false}, {false, false}, {true, true}, {false, true}};

std::string PathIn(const std::string& file) { return (bench::BenchFolder("qlv-reads-") / file).string(); }

// ---- Ours ----

void SetCrypto(TQLVDatabase& database, bool encrypted) {
  if (!encrypted) return;
  database.CryptoParams().SetCryptoAlgorithm(craRijndael_256);
  database.CryptoParams().SetCryptoMode(acmCTS);
  database.CryptoParams().SetPassword(kPassword);
}

void RunOurs(const std::string& database, const std::string& sql) {
  TQLVQuery query;
  query.SetDatabaseName(database);
  query.SQL().SetText(std::u16string(sql.begin(), sql.end()));
  query.ExecSQL();
}

void FillOurs(const std::string& database, const char16_t* table, int32_t rows) {
  TQLVTable t;
  t.SetDatabaseName(database);
  t.SetTableName(table);
  t.Open();
  char text[41];
  for (int32_t i = 0; i < rows; ++i) {
    t.Append();
    t.FieldByName("k").SetAsInteger(bench::RowKey(i));
    bench::RowText(i, text);
    t.FieldByName("s").SetAsString(text);
    t.FieldByName("d").SetAsFloat(RowD(i));
    t.FieldByName("g").SetAsInteger(RowG(i));
    t.Post();
  }
  t.Close();
}

// Our file of a setting, filled once for plain and once for encrypted and
// copied for the other locking mode.
void MakeOurFile(TComponent& form, bool encrypted) {
  auto* database = new TQLVDatabase(&form);
  const std::string name = encrypted ? "fille" : "fillp";
  database->SetName(name);
  database->SetDatabaseName(name);
  database->SetDatabaseFileNameAnsi(PathIn(name + ".qdb"));
  SetCrypto(*database, encrypted);
  database->CreateDatabase();
  database->Open();
  for (const char* table : {"t", "m"})
    RunOurs(name, std::string("CREATE TABLE ") + table +
                      " (k INTEGER NOT NULL, s VARCHAR(40), d FLOAT, g INTEGER, PRIMARY KEY (k))");
  RunOurs(name, "CREATE TABLE c (g INTEGER NOT NULL, name VARCHAR(20), PRIMARY KEY (g))");
  RunOurs(name, bench::VaultTablesScript());
  database->StartTransaction();
  RunOurs(name, bench::VaultInsertScript(true));
  FillOurs(name, u"t", Rows());
  FillOurs(name, u"m", MiddleRows());
  {
    TQLVTable c;
    c.SetDatabaseName(name);
    c.SetTableName(u"c");
    c.Open();
    for (int32_t i = 0; i < kSmallRows; ++i) {
      c.Append();
      c.FieldByName("g").SetAsInteger(i);
      c.FieldByName("name").SetAsString("group " + std::to_string(i));
      c.Post();
    }
    c.Close();
  }
  database->Commit(true);
  database->Close();
  delete database;
}

// ---- SQLite ----

void Lite(sqlite3* lite, const std::string& sql) {
  if (sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(lite));
    std::abort();
  }
}

void MakeSQLiteFile(const std::string& path) {
  sqlite3* lite = nullptr;
  if (sqlite3_open(path.c_str(), &lite) != SQLITE_OK) std::abort();
  for (const char* table : {"t", "m"})
    Lite(lite, std::string("CREATE TABLE ") + table + " (k INTEGER PRIMARY KEY, s VARCHAR(40), d FLOAT, g INTEGER)");
  Lite(lite, "CREATE TABLE c (g INTEGER PRIMARY KEY, name VARCHAR(20))");
  for (const std::string& statement : bench::VaultLiteTableStatements()) Lite(lite, statement);
  Lite(lite, "BEGIN");
  const std::string vault = bench::VaultInsertScript(false);
  for (size_t from = 0, to; from < vault.size(); from = to + 1) {
    to = vault.find('\x01', from);
    Lite(lite, vault.substr(from, to - from));
  }
  sqlite3_stmt* insert = nullptr;
  char text[41];
  for (const char* table : {"t", "m"}) {
    sqlite3_prepare_v2(lite, (std::string("INSERT INTO ") + table + " VALUES(?, ?, ?, ?)").c_str(), -1, &insert,
                       nullptr);
    const int32_t rows = table[0] == 't' ? Rows() : MiddleRows();
    for (int32_t i = 0; i < rows; ++i) {
      bench::RowText(i, text);
      sqlite3_bind_int(insert, 1, bench::RowKey(i));
      sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, RowD(i));
      sqlite3_bind_int(insert, 4, RowG(i));
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  sqlite3_prepare_v2(lite, "INSERT INTO c VALUES(?, ?)", -1, &insert, nullptr);
  for (int32_t i = 0; i < kSmallRows; ++i) {
    const std::string name = "group " + std::to_string(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Lite(lite, "COMMIT");
  sqlite3_close(lite);
}

// ---- Both ----

struct TEngines {
  std::unique_ptr<TComponent> form;
  sqlite3* liteExclusive = nullptr;
  sqlite3* liteNormal = nullptr;

  TEngines() {
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    SetScratchTableFactory(CreateComponentScratchTable);
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
    InstallSQLExprParserHost();
    form = std::make_unique<TComponent>();
    for (bool encrypted : {false, true}) MakeOurFile(*form, encrypted);
    for (const TSetting& s : kSettings) {
      const std::string path = PathIn(s.Component() + ".qdb");
      std::filesystem::copy_file(PathIn(s.encrypted ? "fille.qdb" : "fillp.qdb"), path);
      auto* database = new TQLVDatabase(form.get());
      database->SetName(s.Component());
      database->SetDatabaseName(s.Component());
      database->SetDatabaseFileNameAnsi(path);
      database->SetExclusive(s.exclusive);
      SetCrypto(*database, s.encrypted);
      database->Open();
    }
    MakeSQLiteFile(PathIn("normal.sqlite"));
    std::filesystem::copy_file(PathIn("normal.sqlite"), PathIn("exclusive.sqlite"));
    for (bool exclusive : {true, false}) {
      sqlite3*& lite = exclusive ? liteExclusive : liteNormal;
      if (sqlite3_open(PathIn(exclusive ? "exclusive.sqlite" : "normal.sqlite").c_str(), &lite) != SQLITE_OK)
        std::abort();
      Lite(lite, "PRAGMA cache_size = -1000000");
      Lite(lite, exclusive ? "PRAGMA locking_mode = EXCLUSIVE" : "PRAGMA locking_mode = NORMAL");
    }
  }

  sqlite3* LiteOf(const TSetting& s) const { return s.exclusive ? liteExclusive : liteNormal; }
};

TEngines& Engines() {
  static TEngines engines;
  return engines;
}

// The lookup query of a setting, prepared once.
TQLVQuery& LookupQuery(const TSetting& s) {
  static std::unique_ptr<TQLVQuery> queries[4];
  std::unique_ptr<TQLVQuery>& query = queries[&s - kSettings];
  if (query == nullptr) {
    query = std::make_unique<TQLVQuery>();
    query->SetDatabaseName(s.Component());
    query->SQL().SetText(u"SELECT k, s, d FROM t WHERE k = :k");
    query->ParamByName("k").SetAsInteger(0);
    query->Prepare();
  }
  return *query;
}

// One pass of lookups; false when a key was not found.
bool OurLookups(TQLVQuery& query) {
  TParam& k = query.ParamByName("k");
  for (int32_t key : LookupKeys()) {
    k.SetAsInteger(key);
    query.Open();
    if (query.Eof() || query.Fields()[0]->AsInteger() != key) return false;
    benchmark::DoNotOptimize(query.Fields()[1]->AsString());
    benchmark::DoNotOptimize(query.Fields()[2]->AsFloat());
    query.Close();
  }
  return true;
}

bool LiteLookups(sqlite3_stmt* lookup) {
  for (int32_t key : LookupKeys()) {
    sqlite3_bind_int(lookup, 1, key);
    if (sqlite3_step(lookup) != SQLITE_ROW || sqlite3_column_int(lookup, 0) != key) return false;
    benchmark::DoNotOptimize(sqlite3_column_text(lookup, 1));
    benchmark::DoNotOptimize(sqlite3_column_double(lookup, 2));
    sqlite3_reset(lookup);
  }
  return true;
}

sqlite3_stmt* LiteLookup(const TSetting& s) {
  static sqlite3_stmt* statements[4] = {};
  sqlite3_stmt*& lookup = statements[&s - kSettings];
  if (lookup == nullptr) sqlite3_prepare_v2(Engines().LiteOf(s), "SELECT k, s, d FROM t WHERE k = ?", -1, &lookup, nullptr);
  return lookup;
}

void OursLookup(benchmark::State& state, const TSetting* s) {
  Engines();
  TQLVQuery& query = LookupQuery(*s);
  static bool warm[4] = {};
  if (!warm[s - kSettings]) warm[s - kSettings] = OurLookups(query);
  for (auto _ : state)
    if (!OurLookups(query)) state.SkipWithError("lookup found no row");
}

void SQLiteLookup(benchmark::State& state, const TSetting* s) {
  Engines();
  sqlite3_stmt* lookup = LiteLookup(*s);
  static bool warm[4] = {};
  if (!warm[s - kSettings]) warm[s - kSettings] = LiteLookups(lookup);
  for (auto _ : state)
    if (!LiteLookups(lookup)) state.SkipWithError("lookup found no row");
}

int64_t OurRun(const TSetting& s, const char* sql) {
  TQLVQuery query;
  query.SetDatabaseName(s.Component());
  const std::string text = sql;
  query.SQL().SetText(std::u16string(text.begin(), text.end()));
  query.Open();
  int64_t rows = 0;
  const size_t columns = query.Fields().size();
  for (; !query.Eof(); query.Next()) {
    for (size_t c = 0; c < columns; ++c) benchmark::DoNotOptimize(query.Fields()[c]->AsString());
    ++rows;
  }
  query.Close();
  return rows;
}

int64_t LiteRun(const TSetting& s, const char* sql) {
  sqlite3* lite = Engines().LiteOf(s);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(lite, sql, -1, &statement, nullptr) != SQLITE_OK) return -1;
  int64_t rows = 0;
  const int columns = sqlite3_column_count(statement);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
    ++rows;
  }
  sqlite3_finalize(statement);
  return rows;
}

void OursStatement(benchmark::State& state, const TSetting* s, const TStatement* statement) {
  Engines();
  int64_t rows = OurRun(*s, statement->ours);
  for (auto _ : state) rows = OurRun(*s, statement->ours);
  state.counters["rows"] = static_cast<double>(rows);
}

void SQLiteStatement(benchmark::State& state, const TSetting* s, const TStatement* statement) {
  Engines();
  int64_t rows = LiteRun(*s, statement->lite);
  if (rows < 0) state.SkipWithError(sqlite3_errmsg(Engines().LiteOf(*s)));
  for (auto _ : state) rows = LiteRun(*s, statement->lite);
  state.counters["rows"] = static_cast<double>(rows);
}

std::string Name(const char* engine, const char* line, const TSetting& s) {
  return std::string(engine) + ": " + line + " (" + s.Name() + ")";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Best and median, wall clock and CPU, of our time over SQLite's.
void Ratios(qlv::bench::RatioReporter& reporter, const std::string& line, const std::string& ours,
            const std::string& lite) {
  const auto& a = reporter.Samples(ours);
  const auto& b = reporter.Samples(lite);
  if (a.empty() || b.empty()) return;
  std::vector<double> wa, ca, wb, cb;
  for (const auto& [w, c] : a) wa.push_back(w), ca.push_back(c);
  for (const auto& [w, c] : b) wb.push_back(w), cb.push_back(c);
  reporter.RatioOf(line + ", wall best", *std::min_element(wa.begin(), wa.end()), *std::min_element(wb.begin(), wb.end()));
  reporter.RatioOf(line + ", wall median", Median(wa), Median(wb));
  reporter.RatioOf(line + ", CPU best", *std::min_element(ca.begin(), ca.end()), *std::min_element(cb.begin(), cb.end()));
  reporter.RatioOf(line + ", CPU median", Median(ca), Median(cb));
}

// Lock calls of one lookup, ours and SQLite's, in a setting.
void PrintLockCalls(const TSetting& s) {
  constexpr int32_t kCounted = 100;
  TQLVQuery& query = LookupQuery(s);
  TParam& k = query.ParamByName("k");
  int64_t before = gLockCalls;
  for (int32_t i = 0; i < kCounted; ++i) {
    k.SetAsInteger(LookupKeys()[static_cast<size_t>(i)]);
    query.Open();
    query.Close();
  }
  const double ours = static_cast<double>(gLockCalls - before) / kCounted;
  sqlite3_stmt* lookup = LiteLookup(s);
  before = gLockCalls;
  for (int32_t i = 0; i < kCounted; ++i) {
    sqlite3_bind_int(lookup, 1, LookupKeys()[static_cast<size_t>(i)]);
    sqlite3_step(lookup);
    sqlite3_reset(lookup);
  }
  const double lite = static_cast<double>(gLockCalls - before) / kCounted;
  std::printf("lock calls a lookup (%s): ours %.1f, SQLite %.1f\n", s.Name().c_str(), ours, lite);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  for (const TSetting& s : kSettings) {
    benchmark::RegisterBenchmark(Name("ours", "lookup", s).c_str(), OursLookup, &s)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(Name("SQLite", "lookup", s).c_str(), SQLiteLookup, &s)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    for (const TStatement& statement : kStatements) {
      benchmark::RegisterBenchmark(Name("ours", statement.name, s).c_str(), OursStatement, &s, &statement)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
      benchmark::RegisterBenchmark(Name("SQLite", statement.name, s).c_str(), SQLiteStatement, &s, &statement)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
  }
  qlv::bench::RatioReporter reporter;
  reporter.SetRatioTitle("our time / SQLite's");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<const char*> lines = {"lookup"};
  for (const TStatement& statement : kStatements) lines.push_back(statement.name);
  for (const char* line : lines)
    for (const TSetting& s : kSettings)
      Ratios(reporter, std::string(line) + " (" + s.Name() + ")", Name("ours", line, s), Name("SQLite", line, s));
  if (!reporter.Samples(Name("ours", "lookup", kSettings[0])).empty())
    for (const TSetting& s : kSettings) PrintLockCalls(s);
  benchmark::Shutdown();
  return 0;
}
