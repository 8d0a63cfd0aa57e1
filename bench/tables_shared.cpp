// A disk table in the settings users run, against SQLite doing the same in
// the same run: ROWS(ID integer primary key, TXT varchar(40) of 12 to 40
// characters with an index, VAL double), through a local session and cursor
// on our side and prepared statements on SQLite's.
//
// Settings of our side: the session exclusive, or shared (the database
// component's default and the vault's) alone, or shared while a second
// process holds the file open and reads a row every millisecond; each with
// RandomSearchRetryCount 1 and 10. SQLite runs in the same locking mode as
// the side it is set beside: locking_mode EXCLUSIVE beside our exclusive
// session, its default NORMAL beside our shared ones, alone and with the
// same second reader (journal DELETE, synchronous FULL throughout). Both
// page caches keep every page read (SQLite's cache_size is raised to 1 GB).
//
// Lines: inserts in one transaction; lookups by key and by the text index;
// a full scan; updates of the double by key and deletes by key, each in one
// transaction; 1,000 durable transactions of 10 inserts. Each of our lookups
// and our scan is one statement: the cursor holds the table's lock around
// its moves, as SQLite holds its shared lock for a statement. Lookups, scan,
// updates and deletes run cold (the file opened afresh, nothing read yet;
// the system's file cache is warm on both sides) and warm (after one
// untimed pass over the same rows). Every run of a line starts from the
// filled file copied afresh, untimed.
//
// Each benchmark runs one pass per repetition; the repetitions of all of
// them run interleaved in random order. The closing tables give best and
// median of wall-clock and CPU time (all threads of this process) and the
// ratios of the wall-clock bests, with the aims where they have one.
// QLV_BENCH_ROWS sets the number of rows (10^5 by default); lookups,
// updates and deletes touch a tenth of them, at most 10^5, drawn at random
// over all rows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/RowsTable.h"
#include "engine/base/QLVException.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "platform/os/QLVFile.h"

extern char** environ;

namespace {

using namespace qlv;
namespace fs = std::filesystem;

constexpr const char* kReaderFlag = "--qlv-second-reader";
constexpr int32_t kTransactions = 1000;
constexpr int32_t kRowsPerTransaction = 10;

int32_t Rows() {
  static const int32_t rows = [] {
    const char* text = std::getenv("QLV_BENCH_ROWS");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n >= 1000 ? static_cast<int32_t>(n) : 100000;
  }();
  return rows;
}

int32_t Probes() { return std::min(100000, Rows() / 10); }

// ---- Rows ----

// Row i: key i * 7; a text of 12 to 40 characters that starts with a number
// unique to the row; the double i / 2.
int32_t RowKey(int32_t i) { return i * 7; }
double RowValue(int32_t i) { return i * 0.5; }

std::string RowText(int32_t i) {
  const uint32_t mixed = static_cast<uint32_t>(i) * 2654435761u;
  char text[48];
  const int length = 12 + static_cast<int>((mixed >> 7) % 29);
  int n = std::snprintf(text, sizeof text, "%010u", mixed);
  for (; n < length; ++n) text[n] = static_cast<char>('a' + (mixed >> (n % 24)) % 26);
  return std::string(text, static_cast<size_t>(length));
}

// The rows the lookups, updates and deletes touch: distinct, drawn at
// random over all rows, in random order.
const std::vector<int32_t>& ProbeRows() {
  static const std::vector<int32_t> rows = [] {
    std::vector<int32_t> all(static_cast<size_t>(Rows()));
    std::iota(all.begin(), all.end(), 0);
    std::shuffle(all.begin(), all.end(), std::mt19937(29));
    all.resize(static_cast<size_t>(Probes()));
    return all;
  }();
  return rows;
}

// ---- Files ----

std::string PathOf(const std::string& name) { return (bench::BenchFolder("qlv_bench_shared_") / name).string(); }

// Writes the file's bytes to the disk, so that no later run pays for them.
void Settle(const std::string& path) {
  QLVFile file;
  if (!file.Open(path, QLVFileAccess::ReadOnly) || !file.Flush(true)) std::abort();
}

void Copy(const std::string& from, const std::string& to) {
  bench::RemoveDatabaseFiles(to);
  fs::copy_file(from, to);
  Settle(to);
}

// ---- Settings ----

enum class TMode { Exclusive, Shared, SharedWithReader };

struct TSetting {
  TMode mode;
  uint32_t retries;  // ours only
  bool ours;
  std::string Tag() const {
    const char* m = mode == TMode::Exclusive ? "exclusive" : mode == TMode::Shared ? "shared" : "shared + reader";
    if (!ours) {
      return std::string("SQLite, ") +
             (mode == TMode::Exclusive ? "EXCLUSIVE" : mode == TMode::SharedWithReader ? "+ reader" : "alone");
    }
    return std::string("ours, ") + m + ", retries " + std::to_string(retries);
  }
};

// ---- The second process ----

// A process that opens the file and reads one row every millisecond until
// it is killed; started for one run, after the file is in place.
class TReader {
 public:
  TReader(bool ours, const std::string& path) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    std::string side = ours ? "ours" : "sqlite";
    std::vector<char*> argv = {self, const_cast<char*>(kReaderFlag), side.data(), const_cast<char*>(path.c_str()),
                               nullptr};
    if (::posix_spawn(&FPid, self, &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[16] = {};
    const ssize_t got = ::read(out[0], line, sizeof line - 1);
    ::close(out[0]);
    if (got <= 0 || std::strncmp(line, "ready", 5) != 0) std::abort();
  }
  ~TReader() {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

 private:
  pid_t FPid = -1;
};

// ---- Ours ----

class TSessionCursor : public TQLVLocalCursor {
 protected:
  TQLVDatabaseData* SessionDatabaseData() override {
    return static_cast<TQLVLocalSession*>(Session())->DatabaseData();
  }
};

void Check(const TQLVLocalCursor& cursor) {
  if (cursor.ErrorCode() != 0) {
    std::fprintf(stderr, "engine error %d\n", cursor.ErrorCode());
    std::abort();
  }
}

struct TOurs {
  std::unique_ptr<TQLVLocalSession> session;
  std::unique_ptr<TQLVLocalCursor> cursor;
  TQLVMemoryBlock buffer;
  TQLVMemoryBlock key;
  TQLVMemoryBlock old;

  TOurs(const std::string& path, bool exclusive, uint32_t retries) {
    session = std::make_unique<TQLVLocalSession>();
    session->SetDatabaseFileName(path);
    session->SetExclusive(exclusive);
    // The database component's lock wait: 1,000 tries a millisecond apart.
    session->SetLockParams({1000, 1});
    TQLVOptions options;
    options.MaxSessionCount = 100;
    options.PageSize = 4096;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = retries;
    session->SetOptions(options);
  }
  ~TOurs() {
    if (cursor != nullptr) {
      cursor->SetCurrentRecordBuffer(nullptr);
      cursor->SetEditRecordBuffer(nullptr);
      for (TQLVMemoryBlock* b : {&buffer, &key, &old}) {
        if (b->Data() != nullptr) cursor->FreeRecordBuffer(*b);
      }
      cursor->CloseTable();
      cursor.reset();
    }
    session->SetConnected(false);
  }

  TQLVLocalCursor& NewCursor() {
    cursor = std::make_unique<TSessionCursor>();
    cursor->SetSession(session.get());
    cursor->SetInMemory(false);
    cursor->SetTableName(u"ROWS");
    return *cursor;
  }

  void Create() {
    session->CreateDatabase();
    session->SetConnected(true);
    bench::CreateRowsTable(NewCursor(), true);
    Open();
  }

  void Open() {
    if (!session->Connected()) session->SetConnected(true);
    if (cursor == nullptr) NewCursor();
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    buffer = cursor->AllocateRecordBuffer();
    key = cursor->AllocateRecordBuffer();
    old = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    UseIndex(u"PK");
  }

  void UseIndex(const char16_t* name) {
    cursor->SetIndexName(name);
    cursor->InternalInitRecord(key.Data(), true);
    cursor->SetKeyBuffer(key.Data());
    cursor->SetKeyFieldCount(1);
  }

  void Post(int32_t i) {
    const TQLVFieldDefs& defs = *cursor->FieldDefs();
    cursor->InternalInitRecord(buffer.Data(), true);
    const int32_t id = RowKey(i);
    const double value = RowValue(i);
    const std::string text = RowText(i);
    SetRecordFieldData(0, defs, &id, buffer.Data());
    SetRecordFieldData(1, defs, text.c_str(), buffer.Data());
    SetRecordFieldData(2, defs, &value, buffer.Data());
    cursor->InternalPost(true);
    Check(*cursor);
  }

  void Insert(int32_t from, int32_t count, bool durable) {
    session->StartTransaction();
    for (int32_t i = from; i < from + count; ++i) Post(i);
    session->Commit(durable);
  }

  // One statement outside a transaction: its cursor moves share one table
  // lock, taken by the cursor as the SQL layer takes it for a statement.
  template <class F>
  auto Statement(F body) {
    cursor->LockTable(false);
    struct TUnlock {
      TQLVLocalCursor& Cursor;
      ~TUnlock() { Cursor.UnlockTable(false); }
    } unlock{*cursor};
    return body();
  }

  bool Seek() { return cursor->FindKey(scEqual) && cursor->GetRecordBuffer(grmCurrent) == grrOK; }

  bool SeekKey(int32_t i) {
    const int32_t id = RowKey(i);
    SetRecordFieldData(0, *cursor->FieldDefs(), &id, key.Data());
    return Seek();
  }

  bool FindKey(int32_t i) {
    return Statement([&] { return SeekKey(i); });
  }

  bool FindText(int32_t i) {
    const std::string text = RowText(i);
    SetRecordFieldData(1, *cursor->FieldDefs(), text.c_str(), key.Data());
    return Statement([&] { return Seek(); });
  }

  // Updates and deletes run in a transaction, which holds its lock.
  void Update(int32_t i) {
    if (!SeekKey(i)) std::abort();
    std::copy_n(buffer.Data(), cursor->RecordBufferSize(), old.Data());
    cursor->SetEditRecordBuffer(old.Data());
    cursor->InternalEdit();
    Check(*cursor);
    const double value = -RowValue(i);
    SetRecordFieldData(2, *cursor->FieldDefs(), &value, buffer.Data());
    cursor->InternalPost(false);
    Check(*cursor);
    cursor->SetEditRecordBuffer(nullptr);
  }

  void Delete(int32_t i) {
    if (!SeekKey(i)) std::abort();
    cursor->InternalDelete();
    Check(*cursor);
  }

  int64_t Scan() {
    cursor->SetIndexName(u"");
    const int64_t count = Statement([&] {
      int64_t n = 0;
      cursor->InternalFirst();
      while (cursor->GetRecordBuffer(grmNext) == grrOK) ++n;
      return n;
    });
    UseIndex(u"PK");
    return count;
  }
};

// ---- SQLite ----

struct TSQLite {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* byKey = nullptr;
  sqlite3_stmt* byText = nullptr;
  sqlite3_stmt* scan = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* remove = nullptr;

  explicit TSQLite(const std::string& path, bool exclusive = false) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(db, 1000);
    Exec("PRAGMA cache_size=-1048576");
    if (exclusive) Exec("PRAGMA locking_mode=EXCLUSIVE");
  }
  ~TSQLite() {
    for (sqlite3_stmt* s : {insert, byKey, byText, scan, update, remove}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(db));
      std::abort();
    }
  }
  void Create() {
    Exec("CREATE TABLE rows(id INTEGER PRIMARY KEY, txt VARCHAR(40), val DOUBLE)");
    Exec("CREATE INDEX ix_txt ON rows(txt)");
    Prepare();
  }
  void Prepare() {
    const auto prepare = [&](const char* sql, sqlite3_stmt** s) {
      if (sqlite3_prepare_v2(db, sql, -1, s, nullptr) != SQLITE_OK) std::abort();
    };
    prepare("INSERT INTO rows VALUES(?, ?, ?)", &insert);
    prepare("SELECT id, txt, val FROM rows WHERE id = ?", &byKey);
    prepare("SELECT id, txt, val FROM rows WHERE txt = ?", &byText);
    prepare("SELECT id, txt, val FROM rows", &scan);
    prepare("UPDATE rows SET val = ? WHERE id = ?", &update);
    prepare("DELETE FROM rows WHERE id = ?", &remove);
  }
  static void Done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  }
  void Insert(int32_t from, int32_t count) {
    Exec("BEGIN");
    for (int32_t i = from; i < from + count; ++i) {
      const std::string text = RowText(i);
      sqlite3_bind_int(insert, 1, RowKey(i));
      sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, RowValue(i));
      Done(insert);
    }
    Exec("COMMIT");
  }
  static bool Row(sqlite3_stmt* s) {
    const bool found = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 1) >= 12;
    sqlite3_reset(s);
    return found;
  }
  bool FindKey(int32_t i) {
    sqlite3_bind_int(byKey, 1, RowKey(i));
    return Row(byKey);
  }
  bool FindText(int32_t i) {
    const std::string text = RowText(i);
    sqlite3_bind_text(byText, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return Row(byText);
  }
  void Update(int32_t i) {
    sqlite3_bind_double(update, 1, -RowValue(i));
    sqlite3_bind_int(update, 2, RowKey(i));
    Done(update);
  }
  void Delete(int32_t i) {
    sqlite3_bind_int(remove, 1, RowKey(i));
    Done(remove);
  }
  int64_t Scan() {
    int64_t count = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
      ++count;
    }
    sqlite3_reset(scan);
    return count;
  }
};

// ---- One side of a run ----

// What a line does, whichever side runs it.
class TSide {
 public:
  virtual ~TSide() = default;
  virtual bool FindKey(int32_t i) = 0;
  virtual bool FindText(int32_t i) = 0;
  virtual void UseTextIndex() {}
  virtual int64_t Scan() = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Update(int32_t i) = 0;
  virtual void Delete(int32_t i) = 0;
  virtual void Insert(int32_t from, int32_t count, bool durable) = 0;
};

class TOurSide : public TSide {
 public:
  TOurSide(const std::string& path, const TSetting& s, bool create)
      : FOurs(path, s.mode == TMode::Exclusive, s.retries) {
    if (create) {
      FOurs.Create();
    } else {
      FOurs.Open();
    }
  }
  bool FindKey(int32_t i) override { return FOurs.FindKey(i); }
  bool FindText(int32_t i) override { return FOurs.FindText(i); }
  void UseTextIndex() override { FOurs.UseIndex(u"IX_TXT"); }
  int64_t Scan() override { return FOurs.Scan(); }
  void Begin() override { FOurs.session->StartTransaction(); }
  void Commit() override { FOurs.session->Commit(true); }
  void Update(int32_t i) override { FOurs.Update(i); }
  void Delete(int32_t i) override { FOurs.Delete(i); }
  void Insert(int32_t from, int32_t count, bool durable) override { FOurs.Insert(from, count, durable); }

 private:
  TOurs FOurs;
};

class TSQLiteSide : public TSide {
 public:
  TSQLiteSide(const std::string& path, bool create, bool exclusive = false) : FSQLite(path, exclusive) {
    if (create) {
      FSQLite.Create();
    } else {
      FSQLite.Prepare();
    }
  }
  bool FindKey(int32_t i) override { return FSQLite.FindKey(i); }
  bool FindText(int32_t i) override { return FSQLite.FindText(i); }
  int64_t Scan() override { return FSQLite.Scan(); }
  void Begin() override { FSQLite.Exec("BEGIN"); }
  void Commit() override { FSQLite.Exec("COMMIT"); }
  void Update(int32_t i) override { FSQLite.Update(i); }
  void Delete(int32_t i) override { FSQLite.Delete(i); }
  // SQLite's COMMIT is durable under synchronous FULL.
  void Insert(int32_t from, int32_t count, bool /*durable*/) override { FSQLite.Insert(from, count); }

 private:
  TSQLite FSQLite;
};

std::string FileName(const TSetting& s, const char* use) {
  if (!s.ours) return PathOf(std::string("sqlite_") + use + ".db");
  return PathOf("ours_" + std::to_string(s.retries) + "_" + use + ".qdb");
}

// The filled file of a side, made once. Ours depends on the retry count
// only: the mode is how the file is opened, not what it holds.
const std::string& Template(const TSetting& s) {
  static std::map<std::pair<bool, uint32_t>, std::string> made;
  std::string& path = made[{s.ours, s.ours ? s.retries : 0}];
  if (path.empty()) {
    path = FileName(s, "template");
    bench::RemoveDatabaseFiles(path);
    {
      std::unique_ptr<TSide> side;
      if (s.ours) {
        side = std::make_unique<TOurSide>(path, TSetting{TMode::Exclusive, s.retries, true}, true);
      } else {
        side = std::make_unique<TSQLiteSide>(path, true);
      }
      side->Insert(0, Rows(), true);
    }
    Settle(path);
  }
  return path;
}

// A run's own copy of the filled file (or a new one), the side open on it
// and, with that mode, the second reader; all gone with the object.
class TRun {
 public:
  TRun(const TSetting& s, bool filled) : FPath(FileName(s, "run")) {
    if (filled) {
      Copy(Template(s), FPath);
    } else {
      bench::RemoveDatabaseFiles(FPath);
    }
    if (s.ours) {
      FSide = std::make_unique<TOurSide>(FPath, s, !filled);
    } else {
      FSide = std::make_unique<TSQLiteSide>(FPath, !filled, s.mode == TMode::Exclusive);
    }
    if (s.mode == TMode::SharedWithReader) FReader = std::make_unique<TReader>(s.ours, FPath);
  }
  ~TRun() {
    FReader.reset();
    FSide.reset();
    bench::RemoveDatabaseFiles(FPath);
  }
  TRun(const TRun&) = delete;
  TRun& operator=(const TRun&) = delete;
  TSide& Side() { return *FSide; }

 private:
  std::string FPath;
  std::unique_ptr<TSide> FSide;
  std::unique_ptr<TReader> FReader;
};

// ---- Lines ----

enum class TCache { None, Cold, Warm };

struct TLine {
  const char* what;
  bool filled;  // starts from the filled file
  // The pass that warms the cache (nullptr: the timed pass itself).
  void (*warm)(TSide&);
  void (*timed)(TSide&, benchmark::State&);
};

void ProbeKeys(TSide& side) {
  for (int32_t i : ProbeRows()) side.FindKey(i);
}

void LookupKeys(TSide& side, benchmark::State& state) {
  int64_t found = 0;
  for (int32_t i : ProbeRows()) found += side.FindKey(i) ? 1 : 0;
  if (found != static_cast<int64_t>(ProbeRows().size())) state.SkipWithError("a key was not found");
}

void ProbeTexts(TSide& side) {
  side.UseTextIndex();
  for (int32_t i : ProbeRows()) side.FindText(i);
}

void LookupTexts(TSide& side, benchmark::State& state) {
  side.UseTextIndex();
  int64_t found = 0;
  for (int32_t i : ProbeRows()) found += side.FindText(i) ? 1 : 0;
  if (found != static_cast<int64_t>(ProbeRows().size())) state.SkipWithError("a text was not found");
}

void ScanAll(TSide& side) { side.Scan(); }

void Scan(TSide& side, benchmark::State& state) {
  if (side.Scan() != Rows()) state.SkipWithError("rows missing");
}

void Updates(TSide& side, benchmark::State&) {
  side.Begin();
  for (int32_t i : ProbeRows()) side.Update(i);
  side.Commit();
}

void Deletes(TSide& side, benchmark::State&) {
  side.Begin();
  for (int32_t i : ProbeRows()) side.Delete(i);
  side.Commit();
}

void Inserts(TSide& side, benchmark::State&) { side.Insert(0, Rows(), true); }

void SmallTransactions(TSide& side, benchmark::State&) {
  for (int32_t t = 0; t < kTransactions; ++t) side.Insert(Rows() + t * kRowsPerTransaction, kRowsPerTransaction, true);
}

const TLine kLines[] = {
    {"inserts, one transaction", false, nullptr, Inserts},
    {"lookups by key", true, ProbeKeys, LookupKeys},
    {"lookups by text index", true, ProbeTexts, LookupTexts},
    {"full scan", true, ScanAll, Scan},
    {"updates by key, one transaction", true, ProbeKeys, Updates},
    {"deletes by key, one transaction", true, ProbeKeys, Deletes},
    {"1000 durable transactions of 10 inserts", true, nullptr, SmallTransactions},
};

const TSetting kSettings[] = {
    {TMode::Shared, 0, false},          {TMode::SharedWithReader, 0, false}, {TMode::Exclusive, 1, true},
    {TMode::Exclusive, 10, true},       {TMode::Shared, 1, true},            {TMode::Shared, 10, true},
    {TMode::SharedWithReader, 10, true}, {TMode::Exclusive, 0, false},
};

void RunLine(benchmark::State& state, const TLine& line, TCache cache, const TSetting& setting) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      TRun run(setting, line.filled);
      if (cache == TCache::Warm) line.warm(run.Side());
      state.ResumeTiming();
      line.timed(run.Side(), state);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}

std::string LineName(const TLine& line, TCache cache) {
  return std::string(line.what) + (cache == TCache::Warm ? ", warm" : cache == TCache::Cold ? ", cold" : "");
}

std::string BenchName(const TLine& line, TCache cache, const TSetting& s) {
  return LineName(line, cache) + " | " + s.Tag();
}

std::vector<TCache> CachesOf(const TLine& line) {
  if (line.warm == nullptr) return {TCache::None};
  return {TCache::Cold, TCache::Warm};
}

void Register() {
  for (const TLine& line : kLines) {
    for (TCache cache : CachesOf(line)) {
      for (const TSetting& s : kSettings) {
        benchmark::RegisterBenchmark(BenchName(line, cache, s).c_str(),
                                     [&line, cache, s](benchmark::State& st) { RunLine(st, line, cache, s); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
      }
    }
  }
}

// ---- The second reader's own program ----

int RunReader(const std::string& side, const std::string& path) {
  std::mt19937 pick(7);
  const auto ready = [] {
    if (::write(STDOUT_FILENO, "ready\n", 6) != 6) std::abort();
  };
  if (side == "ours") {
    TOurs ours(path, false, 10);
    ours.Open();
    ready();
    for (;;) {
      try {
        ours.FindKey(static_cast<int32_t>(pick() % static_cast<uint32_t>(Rows())));
      } catch (const EQLVException& e) {
        // A read refused after the whole lock wait: the writer's commit ran
        // longer. The next one tries again.
        std::fprintf(stderr, "second reader: %s\n", e.what());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  TSQLite s(path);
  s.Prepare();
  ready();
  for (;;) {
    s.FindKey(static_cast<int32_t>(pick() % static_cast<uint32_t>(Rows())));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---- Report ----

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintSettings() {
  std::printf("settings: %d rows, %d lookups / updates / deletes, page size 4096 both sides;\n", Rows(), Probes());
  std::printf("  ours: MaxSessionCount 100, extent 8 pages, lock wait 1000 x 1 ms, durable commits (Commit(true));\n");
  std::printf("  SQLite %s: locking EXCLUSIVE beside our exclusive session, NORMAL beside our shared ones;\n"
              "    journal DELETE, synchronous FULL, cache_size 1 GB;\n",
              sqlite3_libversion());
  std::printf("  the second reader reads one row by key every millisecond.\n");
  for (const TSetting& s : {kSettings[2], kSettings[3], kSettings[0]}) {
    std::error_code ignored;
    const double size = static_cast<double>(fs::file_size(Template(s), ignored)) / 1048576.0;
    const std::string name = s.ours ? "ours, retries " + std::to_string(s.retries) : std::string("SQLite");
    std::printf("  file size with the rows: %-18s %8.1f MB\n", name.c_str(), size);
  }
  std::fflush(stdout);
}

void PrintTimes(const bench::RatioReporter& reporter) {
  std::printf("\n%-72s %10s %10s %10s %10s\n", "wall clock and CPU time per run (ms)", "wall best", "wall med",
              "CPU best", "CPU med");
  for (const TLine& line : kLines) {
    for (TCache cache : CachesOf(line)) {
      for (const TSetting& s : kSettings) {
        const std::string name = BenchName(line, cache, s);
        const auto& runs = reporter.Samples(name);
        if (runs.empty()) continue;
        std::vector<double> wall, cpu;
        for (auto [w, c] : runs) {
          wall.push_back(w / 1e6);
          cpu.push_back(c / 1e6);
        }
        std::printf("%-72s %10.1f %10.1f %10.1f %10.1f\n", BenchName(line, cache, s).c_str(),
                    *std::min_element(wall.begin(), wall.end()), Median(wall),
                    *std::min_element(cpu.begin(), cpu.end()), Median(cpu));
      }
    }
  }
}

double BestWall(const bench::RatioReporter& reporter, const TLine& line, TCache cache, const TSetting& s) {
  const auto& runs = reporter.Samples(BenchName(line, cache, s));
  double best = 0;
  for (auto [w, c] : runs) best = best == 0 ? w : std::min(best, w);
  return best;
}

void PrintRatios(bench::RatioReporter& reporter) {
  reporter.SetRatioTitle("our time / reference time (best wall clock)");
  const TSetting sqliteAlone = kSettings[0];
  const TSetting sqliteReader = kSettings[1];
  const TSetting sqliteExclusive = kSettings[7];
  for (const TLine& line : kLines) {
    for (TCache cache : CachesOf(line)) {
      const std::string what = LineName(line, cache);
      for (const TSetting& s : kSettings) {
        if (!s.ours) continue;
        const TSetting& reference = s.mode == TMode::SharedWithReader ? sqliteReader
                                    : s.mode == TMode::Exclusive        ? sqliteExclusive
                                                                        : sqliteAlone;
        double aim = 0;
        if (s.retries == 10 && s.mode == TMode::Exclusive) aim = 1.0;
        if (s.retries == 10 && s.mode == TMode::Shared) aim = 1.3;
        reporter.RatioOf(what + ", " + s.Tag().substr(6) + " / " + reference.Tag(),
                         BestWall(reporter, line, cache, s), BestWall(reporter, line, cache, reference), aim);
      }
      // A second process that only reads: what it costs the shared side.
      const bool reads = line.timed == LookupKeys || line.timed == LookupTexts || line.timed == Scan;
      reporter.RatioOf(what + ", shared + reader / shared, retries 10",
                       BestWall(reporter, line, cache, kSettings[6]), BestWall(reporter, line, cache, kSettings[5]),
                       reads ? 2.0 : 0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kReaderFlag) == 0) return RunReader(argv[2], argv[3]);
  Register();
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  PrintSettings();
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTimes(reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
