// A memory table of (integer key, 40-character text) with a secondary index
// on the text, through a local session and cursor, against SQLite's
// ":memory:" database through its C API doing the same: 10^6 inserts in one
// transaction, 10^5 point lookups by key, a full scan, 10^5 deletes by key.
// Then the table's stream save and load in MB/s beside copying its bytes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/RatioReporter.h"
#include "bench/RowsTable.h"
#include "bench/TableWorkload.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVMemoryTableData.h"

namespace {

using namespace qlv;

// The benchmark names and ratio titles below spell these two counts out as 10^6 and 10^5, so a
// changed constant needs changed texts as well.
constexpr int32_t kRows = 1000000;
constexpr int32_t kProbes = 100000;

using bench::CreateRowsTable;

// Allocations of both kinds (the heap's and the engine memory manager's)
// made while it lives, shown per row as benchmark counters: the per-row
// paths of inserts and deletes should allocate nothing.
// Also the page faults (memory touched for the first time), which cost
// tens of microseconds each on some virtual machines.
class TAllocationCount {
 public:
  // The starting values are taken here, so the object has to be made after the untimed setup and
  // directly before the work it measures.
  TAllocationCount() : FNew(gAllocations.load()), FEngine(EngineCalls()), FFaults(Faults()) {}
  // Shows the growth since construction divided by the rows: 2,000,000 calls over 1,000,000 rows
  // would read 2. The counters are assigned, not added up, so with several iterations the last one
  // would stand.
  void Report(benchmark::State& state, int64_t rows) const {
    state.counters["new/row"] = static_cast<double>(gAllocations.load() - FNew) / static_cast<double>(rows);
    state.counters["engine/row"] = static_cast<double>(EngineCalls() - FEngine) / static_cast<double>(rows);
    state.counters["faults/row"] = static_cast<double>(Faults() - FFaults) / static_cast<double>(rows);
  }

 private:
  // Requests for memory and reallocations are summed; frees are not part of the figure.
  static int64_t EngineCalls() {
    const TQLVMemoryManager& m = SharedMemoryManager();
    return m.GetMemCallCount() + m.AllocMemCallCount() + m.ReallocMemCallCount();
  }
  // RUSAGE_SELF covers the whole process, so faults of other threads count too. Minor faults (no
  // disk read) and major ones are added together.
  static int64_t Faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
  }
  const int64_t FNew;
  const int64_t FEngine;
  const int64_t FFaults;
};
using bench::RowText;

// The keys must exist in the filled table, whose keys are multiples of 7, and must be distinct for
// the deletes: a repeated key would no longer be found there and would abort the run.
std::vector<int32_t> ProbeKeys() { return bench::ProbeKeys(kRows, kProbes); }

// ---- Ours ----

// A cursor that reaches its session's database object itself.
class TSessionCursor : public TQLVLocalCursor {
 protected:
  // The cast is unchecked, so this cursor may only be given a TQLVLocalSession, as NewCursor does.
  TQLVDatabaseData* SessionDatabaseData() override {
    return static_cast<TQLVLocalSession*>(Session())->DatabaseData();
  }
};

// One session with at most one cursor and the two record buffers that cursor allocated. The
// buffers go back to the same cursor, so they must be freed before it is closed and destroyed.
struct TOurs {
  std::unique_ptr<TQLVLocalSession> session;
  std::unique_ptr<TQLVLocalCursor> cursor;
  TQLVMemoryBlock buffer;
  TQLVMemoryBlock key;

  // Connected to the memory database `name`.
  explicit TOurs(const char* name) {
    session = std::make_unique<TQLVLocalSession>();
    session->SetInMemory(true);
    session->SetDatabaseName(name);
    session->SetDatabaseFileName(name);
    session->SetConnected(true);
  }
  // The cursor works through the session, so it is closed before the session disconnects.
  ~TOurs() {
    Close();
    session->SetConnected(false);
  }

  // Does nothing without a cursor, so Create, Load, the benchmarks and the destructor can each
  // call it in turn. The record buffer is detached before it is freed, and both buffers are freed
  // while the cursor still exists.
  void Close() {
    if (cursor == nullptr) return;
    cursor->SetCurrentRecordBuffer(nullptr);
    if (buffer.Data() != nullptr) cursor->FreeRecordBuffer(buffer);
    if (key.Data() != nullptr) cursor->FreeRecordBuffer(key);
    cursor->CloseTable();
    cursor.reset();
  }

  // Binds a cursor to the session and the table name but does not open it. Assigning over an
  // existing cursor would destroy it without CloseTable and without freeing its buffers, so
  // callers make sure there is none.
  TQLVLocalCursor& NewCursor() {
    cursor = std::make_unique<TSessionCursor>();
    cursor->SetSession(session.get());
    cursor->SetInMemory(true);
    cursor->SetTableName(u"ROWS");
    return *cursor;
  }

  // A new, empty ROWS(ID primary key, TXT indexed), open.
  void Create() {
    Close();
    TQLVLocalCursor& c = NewCursor();
    CreateRowsTable(c);
    Open();
  }

  // Serves two paths: after Create the cursor already exists and is reused, after Load there is
  // none and a new one is made for the loaded table.
  void Open() {
    if (cursor == nullptr) NewCursor();
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    buffer = cursor->AllocateRecordBuffer();
    // The search key has a buffer of its own, so that filling in a key and reading the row found
    // do not overwrite each other.
    key = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    // Find depends on this state: the primary key index is selected and one key field is compared.
    // The key buffer is initialised once; each search then replaces only field 0.
    cursor->SetIndexName(u"PK");
    cursor->InternalInitRecord(key.Data(), true);
    cursor->SetKeyBuffer(key.Data());
    cursor->SetKeyFieldCount(1);
  }

  // Adds rows from..to-1 in one transaction. Row i gets key i * 7, so keys run 0, 7, 14 and so on
  // up to 6,999,993 for the full table, which fits an int32_t. TSQLite::Insert must use the same
  // formula for the two sides to hold equal rows.
  void Insert(int32_t from, int32_t to) {
    const TQLVFieldDefs& defs = *cursor->FieldDefs();
    char text[41];
    session->StartTransaction();
    for (int32_t i = from; i < to; ++i) {
      cursor->InternalInitRecord(buffer.Data(), true);
      const int32_t id = i * 7;
      RowText(i, text);
      SetRecordFieldData(0, defs, &id, buffer.Data());
      SetRecordFieldData(1, defs, text, buffer.Data());
      cursor->InternalPost(true);
      // A failed post shows in ErrorCode, so it is checked after each row; going on would time a
      // table with rows missing.
      if (cursor->ErrorCode() != 0) std::abort();
    }
    session->Commit(false);
  }

  // Succeeds only if the key is found and its row is then read into the record buffer, so a lookup
  // includes fetching the row. It also leaves the cursor on that row, which the delete benchmark
  // relies on.
  bool Find(int32_t id) {
    SetRecordFieldData(0, *cursor->FieldDefs(), &id, key.Data());
    if (!cursor->FindKey(scEqual)) return false;
    return cursor->GetRecordBuffer(grmCurrent) == grrOK;
  }

  // Valid only while a cursor is open, and only because every cursor here is set to in-memory
  // tables; the cast itself checks nothing.
  TQLVMemoryTableData& Table() const { return static_cast<TQLVMemoryTableData&>(*cursor->TableData()); }

  // ROWS replaced by the table stream's table, through the database object
  // (a cursor leaves table streams to the dataset layer).
  void Load(TStream& stream) {
    // The cursor made here only tells FindTableData which table to look for and is never opened,
    // so it is dropped without CloseTable. Afterwards there is no cursor at all: Open must follow
    // before Find or Table is used.
    Close();
    auto& database = static_cast<TQLVMemoryDatabaseData&>(*session->DatabaseData());
    TQLVLocalCursor& finder = NewCursor();
    if (TQLVTableData* old = database.FindTableData(finder); old != nullptr) {
      old->DeleteTable(session.get(), true, false);
      delete old;
    }
    cursor.reset();
    database.CreateMemoryTable(u"ROWS", 1000)->LoadFromTableStream(stream);
  }
};

// Built on first use and kept until the program ends. Benchmarks that replace or change their
// table use a TOurs with another database name instead.
TOurs& Ours() {
  static TOurs ours("BENCH_MEMORY");
  return ours;
}

// The filled table, made once for the lookups, the scan and the stream.
TOurs& Filled() {
  // The first caller pays for the million inserts, so call this ahead of a timed loop. Users share
  // one cursor and must leave its rows and its selected index as they found them.
  static bool made = false;
  TOurs& ours = Ours();
  if (!made) {
    ours.Create();
    ours.Insert(0, kRows);
    made = true;
  }
  return ours;
}

// ---- SQLite ----

struct TSQLite {
  // The statements are null until Create prepares them, and Finalize makes them null again.
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* scan = nullptr;
  sqlite3_stmt* remove = nullptr;

  TSQLite() {
    // Each ":memory:" connection has a private database, so several TSQLite objects never see each
    // other's rows. With the journal off SQLite cannot roll back, and the code only ever begins
    // and commits.
    sqlite3_open(":memory:", &db);
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
  }
  // sqlite3_close refuses to close a connection that still has prepared statements, so they are
  // finalized first.
  ~TSQLite() {
    Finalize();
    sqlite3_close(db);
  }
  void Finalize() {
    // Finalizing a null statement is harmless, and each pointer is cleared afterwards, so repeated
    // calls do not free a statement twice.
    for (sqlite3_stmt** s : {&insert, &find, &scan, &remove}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void Create() {
    // Releases statements of an earlier table, whose pointers the prepares below would overwrite.
    Finalize();
    Exec("DROP TABLE IF EXISTS rows");
    // An INTEGER PRIMARY KEY is SQLite's row id itself, so the key needs no separate index and
    // ix_txt is the only extra one to maintain.
    Exec("CREATE TABLE rows(id INTEGER PRIMARY KEY, txt CHAR(40))");
    Exec("CREATE INDEX ix_txt ON rows(txt)");
    // Prepared only now because SQLite compiles a statement against the existing schema, which
    // must already contain the table.
    sqlite3_prepare_v2(db, "INSERT INTO rows VALUES(?, ?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT id, txt FROM rows WHERE id = ?", -1, &find, nullptr);
    sqlite3_prepare_v2(db, "SELECT id, txt FROM rows", -1, &scan, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM rows WHERE id = ?", -1, &remove, nullptr);
  }
  void Insert(int32_t from, int32_t to) {
    char text[41];
    Exec("BEGIN");
    for (int32_t i = from; i < to; ++i) {
      RowText(i, text);
      sqlite3_bind_int(insert, 1, i * 7);
      // SQLITE_STATIC makes SQLite use the text in place without copying it. That holds because
      // the array stays unchanged until the step below has finished.
      sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
  }
};

TSQLite& SQLite() {
  static TSQLite sqlite;
  return sqlite;
}

TSQLite& SQLiteFilled() {
  static bool made = false;
  TSQLite& s = SQLite();
  if (!made) {
    s.Create();
    s.Insert(0, kRows);
    made = true;
  }
  return s;
}

// ---- Inserts ----

void BM_OursInsert(benchmark::State& state) {
  static_cast<void>(Filled());  // the shared table exists before the timed one replaces it
  for (auto _ : state) {
    state.PauseTiming();
    TOurs ours("BENCH_INSERT");
    ours.Create();
    state.ResumeTiming();
    // Made after the table is created, so only the allocations of the inserts are counted; Report
    // reads them before Close adds its own work.
    const TAllocationCount count;
    ours.Insert(0, kRows);
    state.PauseTiming();
    count.Report(state, kRows);
    ours.Close();
    state.ResumeTiming();
  }
}

void BM_SQLiteInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TSQLite s;
    s.Create();
    state.ResumeTiming();
    s.Insert(0, kRows);
    state.PauseTiming();
    s.Finalize();
    state.ResumeTiming();
  }
}

// ---- Lookups ----

void BM_OursLookup(benchmark::State& state) {
  TOurs& ours = Filled();
  const std::vector<int32_t> keys = ProbeKeys();
  for (auto _ : state) {
    int64_t found = 0;
    for (int32_t key : keys) found += ours.Find(key) ? 1 : 0;
    if (found != kProbes) state.SkipWithError("a key was not found");
    benchmark::DoNotOptimize(found);
  }
}

void BM_SQLiteLookup(benchmark::State& state) {
  TSQLite& s = SQLiteFilled();
  const std::vector<int32_t> keys = ProbeKeys();
  for (auto _ : state) {
    int64_t found = 0;
    for (int32_t key : keys) {
      sqlite3_bind_int(s.find, 1, key);
      if (sqlite3_step(s.find) == SQLITE_ROW) {
        // Asking for the text's length makes SQLite reach the second column too, and a row counts
        // only if all 40 bytes are there.
        found += sqlite3_column_bytes(s.find, 1) == 40 ? 1 : 0;
      }
      sqlite3_reset(s.find);
    }
    if (found != kProbes) state.SkipWithError("a key was not found");
    benchmark::DoNotOptimize(found);
  }
}

// ---- Scan ----

void BM_OursScan(benchmark::State& state) {
  TOurs& ours = Filled();
  const TQLVFieldDefs& defs = *ours.cursor->FieldDefs();
  // Records in store order, as SQLite walks its table.
  ours.cursor->SetIndexName(u"");
  for (auto _ : state) {
    // Needs 64 bits: the keys add up to 7 * 499,999,500,000 = 3,499,996,500,000.
    int64_t sum = 0;
    int64_t rows = 0;
    // The loop reads with grmNext alone, so InternalFirst has to leave the cursor ahead of the
    // first record; a skipped row would fail the count check below.
    ours.cursor->InternalFirst();
    while (ours.cursor->GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      GetRecordFieldData(0, defs, &id, ours.buffer.Data());
      sum += id;
      ++rows;
    }
    if (rows != kRows) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(sum);
  }
  // The cursor is shared, and Find needs the primary key index again for later lookups.
  ours.cursor->SetIndexName(u"PK");
}

void BM_SQLiteScan(benchmark::State& state) {
  TSQLite& s = SQLiteFilled();
  for (auto _ : state) {
    int64_t sum = 0;
    int64_t rows = 0;
    while (sqlite3_step(s.scan) == SQLITE_ROW) {
      sum += sqlite3_column_int(s.scan, 0);
      // SQLite extracts columns on demand, so the text is asked for explicitly; our side reads
      // whole records into its buffer.
      benchmark::DoNotOptimize(sqlite3_column_text(s.scan, 1));
      ++rows;
    }
    sqlite3_reset(s.scan);
    if (rows != kRows) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(sum);
  }
}

// ---- Deletes: each run deletes from a fresh copy of the filled table ----

void BM_OursDelete(benchmark::State& state) {
  const std::vector<int32_t> keys = ProbeKeys();
  TQLVMemoryStream saved;
  {
    // The filled table is saved once, untimed, and every iteration loads its own copy, so the
    // shared table keeps all its rows.
    TOurs& filled = Filled();
    filled.Table().SaveTableToStream(saved, acaNone, 1, 0, true);
  }
  for (auto _ : state) {
    state.PauseTiming();
    TOurs ours("BENCH_DELETE");
    saved.SetPosition(0);
    ours.Load(saved);
    ours.Open();
    state.ResumeTiming();
    const TAllocationCount count;
    ours.session->StartTransaction();
    for (int32_t key : keys) {
      // InternalDelete removes the record the cursor stands on, so each delete needs a successful
      // Find first, and the search is part of the measured time.
      if (!ours.Find(key)) std::abort();
      ours.cursor->InternalDelete();
      if (ours.cursor->ErrorCode() != 0) std::abort();
    }
    ours.session->Commit(false);
    state.PauseTiming();
    count.Report(state, kProbes);
    // 1,000,000 - 100,000 = 900,000 rows must be left; checked while the timer is paused.
    if (ours.cursor->GetRecordCount() != kRows - kProbes) state.SkipWithError("deletes missing");
    ours.Close();
    state.ResumeTiming();
  }
}

void BM_SQLiteDelete(benchmark::State& state) {
  const std::vector<int32_t> keys = ProbeKeys();
  for (auto _ : state) {
    state.PauseTiming();
    TSQLite s;
    s.Create();
    s.Insert(0, kRows);
    state.ResumeTiming();
    s.Exec("BEGIN");
    for (int32_t key : keys) {
      sqlite3_bind_int(s.remove, 1, key);
      if (sqlite3_step(s.remove) != SQLITE_DONE) std::abort();
      sqlite3_reset(s.remove);
    }
    s.Exec("COMMIT");
    state.PauseTiming();
    s.Finalize();
    state.ResumeTiming();
  }
}

// ---- The table stream, beside copying its bytes ----

std::vector<uint8_t>& StreamBytesOf(TQLVCompressionAlgorithm algorithm) {
  // Slot 0 holds the uncompressed bytes and slot 1 those of any other algorithm. Only acaZLIB is
  // passed besides acaNone; a third algorithm would get whichever bytes filled slot 1 first, so it
  // needs a slot of its own.
  static std::vector<uint8_t> bytes[2];
  std::vector<uint8_t>& b = bytes[algorithm == acaNone ? 0 : 1];
  if (b.empty()) {
    TQLVMemoryStream stream;
    Filled().Table().SaveTableToStream(stream, algorithm, 1, 0, true);
    const auto* data = reinterpret_cast<const uint8_t*>(stream.Buffer());
    // Copied out because the stream and its buffer end with this block.
    b.assign(data, data + stream.Size());
  }
  return b;
}

void BM_StreamSave(benchmark::State& state) {
  TOurs& ours = Filled();
  const auto algorithm = static_cast<TQLVCompressionAlgorithm>(state.range(0));
  // Fetching the size before the loop also fills the cache, so the first save of this algorithm is
  // not timed here.
  const int64_t size = static_cast<int64_t>(StreamBytesOf(algorithm).size());
  TQLVMemoryStream stream;
  stream.SetApproximateSize(static_cast<int32_t>(size + 4096));
  for (auto _ : state) {
    // Going back to the start makes each save overwrite the last one instead of appending to it.
    stream.SetPosition(0);
    ours.Table().SaveTableToStream(stream, algorithm, 1, 0, true);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_StreamLoad(benchmark::State& state) {
  const auto algorithm = static_cast<TQLVCompressionAlgorithm>(state.range(0));
  const std::vector<uint8_t>& bytes = StreamBytesOf(algorithm);
  TQLVMemoryStream stream;
  WriteStreamBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), stream, 1);
  // Load replaces ROWS, so it gets a separate database and leaves the shared table alone. From the
  // second iteration on, the time includes deleting the table loaded before.
  TOurs ours("BENCH_LOAD");
  for (auto _ : state) {
    stream.SetPosition(0);
    ours.Load(stream);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_CopyBytes(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = StreamBytesOf(acaNone);
  // The vector is zero-filled on construction, so its memory has been touched before the timed
  // copies begin.
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// A fixed iteration count adds "/iterations:1" to the reported name, and main has to look the
// result up under that longer name.
BENCHMARK(BM_OursInsert)->Name("ours: 10^6 inserts, one transaction")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteInsert)->Name("SQLite: 10^6 inserts, one transaction")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursLookup)->Name("ours: 10^5 lookups by key")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteLookup)->Name("SQLite: 10^5 lookups by key")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursScan)->Name("ours: full scan")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScan)->Name("SQLite: full scan")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursDelete)->Name("ours: 10^5 deletes by key")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteDelete)->Name("SQLite: 10^5 deletes by key")->Iterations(1)->Unit(benchmark::kMillisecond);
// Arg adds its number to the name. The lookups of "stream save/0" and "stream load/0" in main
// therefore depend on acaNone being 0.
BENCHMARK(BM_StreamSave)->Name("stream save")->Arg(acaNone)->Arg(acaZLIB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamLoad)->Name("stream load")->Arg(acaNone)->Arg(acaZLIB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBytes)->Name("copy the stream's bytes")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the reported ones letter for letter, suffixes included. The comparisons
  // with SQLite pass 1.0 as their aim, while the two stream ratios pass none.
  reporter.Ratio("10^6 inserts (key, 40-char text), text index, one transaction",
                 "ours: 10^6 inserts, one transaction/iterations:1", "SQLite: 10^6 inserts, one transaction/iterations:1",
                 1.0);
  reporter.Ratio("10^5 point lookups by key", "ours: 10^5 lookups by key", "SQLite: 10^5 lookups by key", 1.0);
  reporter.Ratio("full scan of 10^6 rows", "ours: full scan", "SQLite: full scan", 1.0);
  reporter.Ratio("10^5 deletes by key, one transaction", "ours: 10^5 deletes by key/iterations:1",
                 "SQLite: 10^5 deletes by key/iterations:1", 1.0);
  reporter.Ratio("stream save, no compression, vs copying its bytes", "stream save/0", "copy the stream's bytes");
  reporter.Ratio("stream load, no compression, vs copying its bytes", "stream load/0", "copy the stream's bytes");
  benchmark::Shutdown();
  return 0;
}
