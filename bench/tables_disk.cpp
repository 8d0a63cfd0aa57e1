// A disk table of (integer key, 40-character text) with a secondary index on
// the text, through a local session and cursor, against SQLite on a file
// through its C API doing the same: inserts in one transaction, 10^5 point
// lookups by key, a full scan, 10^5 deletes by key. Ours plain and encrypted
// (Rijndael, 256-bit key, CTS), each with the sessions' default
// RandomSearchRetryCount of 0 and with 10.
//
// Durability, like for like: our commit flushes the file once (Commit(true));
// SQLite keeps its defaults, a rollback journal and synchronous FULL, the
// setting under which its commit, too, is on the disk when COMMIT returns.
// Both keep every page they have read in their page caches, and both hold
// the file exclusively. Every run of a line starts from the filled file
// opened afresh (copied from one made once), untimed.
// Times are CPU times (see RatioReporter.h), so the waits of the flushes
// themselves count on neither side.
//
// Only the retry count of 10 has aims: the option's range is 1 to 100 and
// the vault runs with 10. With the default retry count every row takes two
// pages of its own, so 10^5 rows write some 800 MB at their commit, and the
// time of those inserts follows the system's handling of the writes (its
// share moved a run from 0.8 to 2.4 s) more than our code; the ratios of
// the default are shown for what they are.
//
// The short set of scripts/bench.sh runs 10^5 rows (10^4 lookups and
// deletes); 10^6 rows run only under --full, and only with the retry count
// of 10.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/RowsTable.h"
#include "bench/TableWorkload.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "platform/os/QLVFile.h"

namespace {

using namespace qlv;
using bench::ProbeKeys;
using bench::RowKey;
using bench::BenchFolder;
using bench::CreateRowsTable;
using bench::RemoveDatabaseFiles;
using bench::RowText;

constexpr int32_t kProbes = 100000;

namespace fs = std::filesystem;

std::string PathOf(const std::string& name) { return (BenchFolder("qlv_bench_disk_") / name).string(); }

void Remove(const std::string& path) { RemoveDatabaseFiles(path); }

// Writes the file's bytes out to the disk. A file left with bytes only in
// the system's cache is written back later, while other benchmarks run, and
// that writing would be timed as theirs.
void Settle(const std::string& path) {
  QLVFile file;
  if (!file.Open(path, QLVFileAccess::ReadOnly) || !file.Flush(true)) {
    std::fprintf(stderr, "cannot write %s out to the disk (error %d)\n", path.c_str(), file.LastError());
    std::abort();
  }
}

void Copy(const std::string& from, const std::string& to) {
  Remove(to);
  fs::copy_file(from, to);
  Settle(to);
}

// The file one run works on, removed when the run ends: its bytes are never
// written back while later runs are timed, and the system's cache does not
// fill up with the files of runs that are over.
class TRunFile {
 public:
  explicit TRunFile(std::string path) : FPath(std::move(path)) {}
  ~TRunFile() { Remove(FPath); }
  TRunFile(const TRunFile&) = delete;
  TRunFile& operator=(const TRunFile&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Allocations of both kinds (the heap's and the engine memory manager's)
// made while it lives, shown per row as benchmark counters. New pages take
// their buffers and objects, so a row's share of those stays.
class TAllocationCount {
 public:
  TAllocationCount() : FNew(gAllocations.load()), FEngine(EngineCalls()) {}
  void Report(benchmark::State& state, int64_t rows) const {
    state.counters["new/row"] = static_cast<double>(gAllocations.load() - FNew) / static_cast<double>(rows);
    state.counters["engine/row"] = static_cast<double>(EngineCalls() - FEngine) / static_cast<double>(rows);
  }

 private:
  static int64_t EngineCalls() {
    const TQLVMemoryManager& m = SharedMemoryManager();
    return m.GetMemCallCount() + m.AllocMemCallCount() + m.ReallocMemCallCount();
  }
  const int64_t FNew;
  const int64_t FEngine;
};

// ---- Ours ----

struct TConfig {
  bool encrypted;
  uint32_t retries;
  std::string Tag() const {
    return std::string(encrypted ? "encrypted" : "plain") + ", retries " + std::to_string(retries);
  }
};

// A cursor that reaches its session's database object itself.
class TSessionCursor : public TQLVLocalCursor {
 protected:
  TQLVDatabaseData* SessionDatabaseData() override {
    return static_cast<TQLVLocalSession*>(Session())->DatabaseData();
  }
};

struct TOurs {
  std::unique_ptr<TQLVLocalSession> session;
  std::unique_ptr<TQLVLocalCursor> cursor;
  TQLVMemoryBlock buffer;
  TQLVMemoryBlock key;

  // A session on the file `path`, not yet connected. The page size is
  // SQLite's default one.
  TOurs(const std::string& path, const TConfig& config) {
    session = std::make_unique<TQLVLocalSession>();
    session->SetDatabaseFileName(path);
    session->SetExclusive(true);
    TQLVOptions options;
    options.MaxSessionCount = 100;
    options.PageSize = 4096;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = config.retries;
    session->SetOptions(options);
    if (config.encrypted) {
      session->CryptoParams()->Password = "bench password";
      session->CryptoParams()->CryptoAlgorithm = craRijndael_256;
      session->CryptoParams()->CryptoMode = acmCTS;
    }
  }
  ~TOurs() {
    Close();
    session->SetConnected(false);
  }

  void Close() {
    if (cursor == nullptr) return;
    cursor->SetCurrentRecordBuffer(nullptr);
    if (buffer.Data() != nullptr) cursor->FreeRecordBuffer(buffer);
    if (key.Data() != nullptr) cursor->FreeRecordBuffer(key);
    cursor->CloseTable();
    cursor.reset();
  }

  TQLVLocalCursor& NewCursor() {
    cursor = std::make_unique<TSessionCursor>();
    cursor->SetSession(session.get());
    cursor->SetInMemory(false);
    cursor->SetTableName(u"ROWS");
    return *cursor;
  }

  // A new database file with an empty ROWS(ID primary key, TXT indexed), open.
  void Create() {
    session->CreateDatabase();
    session->SetConnected(true);
    TQLVLocalCursor& c = NewCursor();
    CreateRowsTable(c);
    Open();
  }

  // Connected and ROWS open, keyed by its primary index.
  void Open() {
    if (!session->Connected()) session->SetConnected(true);
    if (cursor == nullptr) NewCursor();
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    buffer = cursor->AllocateRecordBuffer();
    key = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    cursor->SetIndexName(u"PK");
    cursor->InternalInitRecord(key.Data(), true);
    cursor->SetKeyBuffer(key.Data());
    cursor->SetKeyFieldCount(1);
  }

  void Insert(int32_t rows) {
    const TQLVFieldDefs& defs = *cursor->FieldDefs();
    char text[41];
    session->StartTransaction();
    for (int32_t i = 0; i < rows; ++i) {
      cursor->InternalInitRecord(buffer.Data(), true);
      const int32_t id = RowKey(i);
      RowText(i, text);
      SetRecordFieldData(0, defs, &id, buffer.Data());
      SetRecordFieldData(1, defs, text, buffer.Data());
      cursor->InternalPost(true);
      if (cursor->ErrorCode() != 0) std::abort();
    }
    session->Commit(true);
  }

  bool Find(int32_t id) {
    SetRecordFieldData(0, *cursor->FieldDefs(), &id, key.Data());
    if (!cursor->FindKey(scEqual)) return false;
    return cursor->GetRecordBuffer(grmCurrent) == grrOK;
  }
};

std::string OurFileName(const TConfig& config, int32_t rows, const char* use) {
  return PathOf(std::string("ours_") + (config.encrypted ? "enc_" : "plain_") + std::to_string(config.retries) +
                "_" + std::to_string(rows) + "_" + use + ".qdb");
}

// The filled file of each setting and size, made once and closed: the
// deletes start from copies of it, the lookups and the scan open it.
const std::string& OursTemplate(const TConfig& config, int32_t rows) {
  static std::map<std::tuple<bool, uint32_t, int32_t>, std::string> templates;
  std::string& path = templates[{config.encrypted, config.retries, rows}];
  if (path.empty()) {
    path = OurFileName(config, rows, "template");
    Remove(path);
    {
      TOurs ours(path, config);
      ours.Create();
      ours.Insert(rows);
      if (ours.session->IsDatabaseEncrypted() != config.encrypted) std::abort();
    }
    Settle(path);
  }
  return path;
}

// The filled file opened for one run of the lookups or the scan as `file`,
// closed when the run ends (and then removed with `file`). Nothing stays open
// between runs: an encrypted database left open makes the process wipe every
// buffer it releases (the wipes follow a process-wide flag), so a plain run
// after it would pay the encrypted one's wipes, or not, as the random order
// of the runs fell; and each run starts from the same fresh open, whatever
// ran before.
std::unique_ptr<TOurs> OursOpened(const TConfig& config, int32_t rows, const TRunFile& file) {
  Copy(OursTemplate(config, rows), file.Path());
  auto ours = std::make_unique<TOurs>(file.Path(), config);
  ours->Open();
  return ours;
}

// ---- SQLite ----

struct TSQLite {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* scan = nullptr;
  sqlite3_stmt* remove = nullptr;

  explicit TSQLite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    // Our cache keeps every page it has read; SQLite's default 2 MB one would
    // send most lookups to the file.
    Exec("PRAGMA cache_size=-1048576");
    // Our sessions here are exclusive ones, which lock nothing per call.
    Exec("PRAGMA locking_mode=EXCLUSIVE");
  }
  ~TSQLite() {
    Finalize();
    sqlite3_close(db);
  }
  void Finalize() {
    for (sqlite3_stmt** s : {&insert, &find, &scan, &remove}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void Create() {
    Exec("CREATE TABLE rows(id INTEGER PRIMARY KEY, txt CHAR(40))");
    Exec("CREATE INDEX ix_txt ON rows(txt)");
    Prepare();
  }
  void Prepare() {
    sqlite3_prepare_v2(db, "INSERT INTO rows VALUES(?, ?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT id, txt FROM rows WHERE id = ?", -1, &find, nullptr);
    sqlite3_prepare_v2(db, "SELECT id, txt FROM rows", -1, &scan, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM rows WHERE id = ?", -1, &remove, nullptr);
  }
  void Insert(int32_t rows) {
    char text[41];
    Exec("BEGIN");
    for (int32_t i = 0; i < rows; ++i) {
      RowText(i, text);
      sqlite3_bind_int(insert, 1, RowKey(i));
      sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
  }
};

std::string SQLiteFileName(int32_t rows, const char* use) {
  return PathOf("sqlite_" + std::to_string(rows) + "_" + use + ".db");
}

const std::string& SQLiteTemplate(int32_t rows) {
  static std::map<int32_t, std::string> templates;
  std::string& path = templates[rows];
  if (path.empty()) {
    path = SQLiteFileName(rows, "template");
    Remove(path);
    {
      TSQLite s(path);
      s.Create();
      s.Insert(rows);
    }
    Settle(path);
  }
  return path;
}

// As OursOpened: the filled file opened afresh for one run.
std::unique_ptr<TSQLite> SQLiteOpened(int32_t rows, const TRunFile& file) {
  Copy(SQLiteTemplate(rows), file.Path());
  auto s = std::make_unique<TSQLite>(file.Path());
  s->Prepare();
  return s;
}

// ---- The benchmarks, per side ----

void OursInsert(benchmark::State& state, TConfig config, int32_t rows) {
  const TRunFile file(OurFileName(config, rows, "insert"));
  const std::string& path = file.Path();
  for (auto _ : state) {
    state.PauseTiming();
    Remove(path);
    auto ours = std::make_unique<TOurs>(path, config);
    ours->Create();
    state.ResumeTiming();
    const TAllocationCount allocations;
    ours->Insert(rows);
    allocations.Report(state, rows);
    state.PauseTiming();
    ours.reset();
    state.ResumeTiming();
  }
}

void SQLiteInsert(benchmark::State& state, int32_t rows) {
  const TRunFile file(SQLiteFileName(rows, "insert"));
  const std::string& path = file.Path();
  for (auto _ : state) {
    state.PauseTiming();
    Remove(path);
    auto s = std::make_unique<TSQLite>(path);
    s->Create();
    state.ResumeTiming();
    s->Insert(rows);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}

// The lookups and the scan of a run first make one untimed pass, which
// brings the pages the timed ones touch into the cache, on both sides.

int64_t OursFound(TOurs& ours, const std::vector<int32_t>& keys) {
  int64_t found = 0;
  for (int32_t key : keys) found += ours.Find(key) ? 1 : 0;
  return found;
}

void OursLookup(benchmark::State& state, TConfig config, int32_t rows) {
  const std::vector<int32_t> keys = ProbeKeys(rows, std::min(kProbes, rows / 10));
  const TRunFile file(OurFileName(config, rows, "filled"));
  const std::unique_ptr<TOurs> ours = OursOpened(config, rows, file);
  OursFound(*ours, keys);
  for (auto _ : state) {
    const int64_t found = OursFound(*ours, keys);
    if (found != static_cast<int64_t>(keys.size())) state.SkipWithError("a key was not found");
    benchmark::DoNotOptimize(found);
  }
}

int64_t SQLiteFound(TSQLite& s, const std::vector<int32_t>& keys) {
  int64_t found = 0;
  for (int32_t key : keys) {
    sqlite3_bind_int(s.find, 1, key);
    if (sqlite3_step(s.find) == SQLITE_ROW) found += sqlite3_column_bytes(s.find, 1) == 40 ? 1 : 0;
    sqlite3_reset(s.find);
  }
  return found;
}

void SQLiteLookup(benchmark::State& state, int32_t rows) {
  const std::vector<int32_t> keys = ProbeKeys(rows, std::min(kProbes, rows / 10));
  const TRunFile file(SQLiteFileName(rows, "filled"));
  const std::unique_ptr<TSQLite> s = SQLiteOpened(rows, file);
  SQLiteFound(*s, keys);
  for (auto _ : state) {
    const int64_t found = SQLiteFound(*s, keys);
    if (found != static_cast<int64_t>(keys.size())) state.SkipWithError("a key was not found");
    benchmark::DoNotOptimize(found);
  }
}

// The sum of the keys in store order, as SQLite walks its table; `count`
// takes the number of rows.
int64_t OursScanned(TOurs& ours, int64_t& count) {
  const TQLVFieldDefs& defs = *ours.cursor->FieldDefs();
  int64_t sum = 0;
  count = 0;
  ours.cursor->InternalFirst();
  while (ours.cursor->GetRecordBuffer(grmNext) == grrOK) {
    int32_t id = 0;
    GetRecordFieldData(0, defs, &id, ours.buffer.Data());
    sum += id;
    ++count;
  }
  return sum;
}

void OursScan(benchmark::State& state, TConfig config, int32_t rows) {
  const TRunFile file(OurFileName(config, rows, "filled"));
  const std::unique_ptr<TOurs> ours = OursOpened(config, rows, file);
  ours->cursor->SetIndexName(u"");
  int64_t count = 0;
  OursScanned(*ours, count);
  for (auto _ : state) {
    const int64_t sum = OursScanned(*ours, count);
    if (count != rows) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(sum);
  }
}

int64_t SQLiteScanned(TSQLite& s, int64_t& count) {
  int64_t sum = 0;
  count = 0;
  while (sqlite3_step(s.scan) == SQLITE_ROW) {
    sum += sqlite3_column_int(s.scan, 0);
    benchmark::DoNotOptimize(sqlite3_column_text(s.scan, 1));
    ++count;
  }
  sqlite3_reset(s.scan);
  return sum;
}

void SQLiteScan(benchmark::State& state, int32_t rows) {
  const TRunFile file(SQLiteFileName(rows, "filled"));
  const std::unique_ptr<TSQLite> s = SQLiteOpened(rows, file);
  int64_t count = 0;
  SQLiteScanned(*s, count);
  for (auto _ : state) {
    const int64_t sum = SQLiteScanned(*s, count);
    if (count != rows) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(sum);
  }
}

// Each run deletes from a fresh copy of the filled file, opened untimed.
void OursDelete(benchmark::State& state, TConfig config, int32_t rows) {
  const std::vector<int32_t> keys = ProbeKeys(rows, std::min(kProbes, rows / 10));
  const std::string& from = OursTemplate(config, rows);
  const TRunFile file(OurFileName(config, rows, "delete"));
  const std::string& path = file.Path();
  for (auto _ : state) {
    state.PauseTiming();
    Copy(from, path);
    auto ours = std::make_unique<TOurs>(path, config);
    ours->Open();
    state.ResumeTiming();
    ours->session->StartTransaction();
    const TAllocationCount count;
    for (int32_t key : keys) {
      if (!ours->Find(key)) std::abort();
      ours->cursor->InternalDelete();
      if (ours->cursor->ErrorCode() != 0) std::abort();
    }
    state.PauseTiming();
    count.Report(state, static_cast<int64_t>(keys.size()));
    state.ResumeTiming();
    ours->session->Commit(true);
    state.PauseTiming();
    if (ours->cursor->GetRecordCount() != rows - static_cast<int32_t>(keys.size())) {
      state.SkipWithError("deletes missing");
    }
    ours.reset();
    state.ResumeTiming();
  }
}

void SQLiteDelete(benchmark::State& state, int32_t rows) {
  const std::vector<int32_t> keys = ProbeKeys(rows, std::min(kProbes, rows / 10));
  const std::string& from = SQLiteTemplate(rows);
  const TRunFile file(SQLiteFileName(rows, "delete"));
  const std::string& path = file.Path();
  for (auto _ : state) {
    state.PauseTiming();
    Copy(from, path);
    auto s = std::make_unique<TSQLite>(path);
    s->Prepare();
    state.ResumeTiming();
    s->Exec("BEGIN");
    for (int32_t key : keys) {
      sqlite3_bind_int(s->remove, 1, key);
      if (sqlite3_step(s->remove) != SQLITE_DONE) std::abort();
      sqlite3_reset(s->remove);
    }
    s->Exec("COMMIT");
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}

// ---- Registration and the ratios ----

const TConfig kConfigs[] = {{false, 0}, {true, 0}, {false, 10}, {true, 10}};

// The default retry count holds two new pages per row until the commit (some
// 9 KB a row): 10^6 rows would want about 9 GB, so that size runs with 10 only.
bool Registered(const TConfig& config, int32_t rows) { return rows < 1000000 || config.retries > 0; }

std::string SizeText(int32_t rows) { return rows == 1000000 ? "10^6" : "10^5"; }

struct TLine {
  const char* what;
  bool once;  // a single iteration per repetition (the file is made anew each time)
  void (*ours)(benchmark::State&, TConfig, int32_t);
  void (*sqlite)(benchmark::State&, int32_t);
};

const TLine kLines[] = {
    {"inserts, one transaction", true, OursInsert, SQLiteInsert},
    {"lookups by key", false, OursLookup, SQLiteLookup},
    {"full scan", false, OursScan, SQLiteScan},
    {"deletes by key, one transaction", true, OursDelete, SQLiteDelete},
};

std::string Name(const std::string& side, const TLine& line, int32_t rows) {
  return side + ": " + SizeText(rows) + " rows, " + line.what;
}

// The name the run reports, which a fixed iteration count extends.
std::string RunName(const std::string& side, const TLine& line, int32_t rows) {
  return Name(side, line, rows) + (line.once ? "/iterations:1" : "");
}

void Register() {
  for (int32_t rows : {100000, 1000000}) {
    for (const TLine& line : kLines) {
      auto* s = benchmark::RegisterBenchmark(Name("SQLite", line, rows).c_str(),
                                             [&line, rows](benchmark::State& st) { line.sqlite(st, rows); });
      s->Unit(benchmark::kMillisecond);
      if (line.once) s->Iterations(1);
      for (const TConfig& config : kConfigs) {
        if (!Registered(config, rows)) continue;
        auto* b = benchmark::RegisterBenchmark(Name("ours (" + config.Tag() + ")", line, rows).c_str(),
                                               [&line, config, rows](benchmark::State& st) { line.ours(st, config, rows); });
        b->Unit(benchmark::kMillisecond);
        if (line.once) b->Iterations(1);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  // Nine. The lines wait on memory, and the machine's other work slows a
  // whole run by up to nine tenths. With five, about every second program
  // run left one side of some ratio without an undisturbed run.
  if (!qlv::bench::Initialize(argc, argv, 9)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int32_t rows : {100000, 1000000}) {
    for (const TLine& line : kLines) {
      const std::string what = SizeText(rows) + " rows, " + line.what;
      for (const TConfig& config : kConfigs) {
        if (config.encrypted || !Registered(config, rows)) continue;
        reporter.Ratio(what + ", plain, retries " + std::to_string(config.retries) + " / SQLite",
                       RunName("ours (" + config.Tag() + ")", line, rows), RunName("SQLite", line, rows),
                       config.retries > 0 ? 1.0 : 0);
        const TConfig encrypted{true, config.retries};
        reporter.Ratio(what + ", encrypted / plain, retries " + std::to_string(config.retries),
                       RunName("ours (" + encrypted.Tag() + ")", line, rows),
                       RunName("ours (" + config.Tag() + ")", line, rows), config.retries > 0 ? 1.2 : 0);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
