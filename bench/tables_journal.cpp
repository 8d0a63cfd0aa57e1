// What durable commits cost: rows of (integer key, 40-character text) go
// into a disk table with a primary and a secondary index, as single-row
// auto-commits and as transactions of 100 rows, three ways:
//   - ours with the rollback journal (every commit durable when it returns),
//   - ours without it (pages written in place, no flush per commit),
//   - SQLite with a rollback journal (journal_mode=DELETE) and
//     synchronous=FULL, through its C API.
// Ours runs with the sessions' default RandomSearchRetryCount of 0 (every
// row takes pages of its own) and with 10 (rows fill the pages they find).
// Only 10 has an aim against SQLite: the option's range is 1 to 100 and the
// vault runs with 10; a page per row is a layout SQLite has no counterpart
// of.
// Plus the bulk load of the disk-table benchmark (10^5 rows in one
// transaction, retries 10) with the journal on and off.
//
// Every file lies in one folder under the system's temporary folder, so all
// three flush to the same file system. Both sides hold their file
// exclusively, keep every page in their caches and run the same rows; each
// repetition starts from a new file, made untimed.
//
// Times here are real (wall-clock) times, unlike the other table
// benchmarks: the flushes wait for the disk, and that wait is what is
// measured. The ratio rows use the best real time of the repetitions; on a
// disk other programs write to as well, flush times swing widely, hence
// five repetitions, interleaved. The
// flushes are counted in this program itself: it defines fsync and
// fdatasync, so that its own code and the SQLite library both reach the
// counting versions.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/RowsTable.h"
#include "bench/TableWorkload.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"

namespace {
std::atomic<int64_t> GFlushes{0};
}  // namespace

extern "C" int fsync(int fd) {
  GFlushes.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  GFlushes.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

using namespace qlv;
using bench::RowKey;
using bench::BenchFolder;
using bench::CreateRowsTable;
using bench::RemoveDatabaseFiles;
using bench::RowText;


constexpr int32_t kTransactionRows = 100;
constexpr int32_t kSingleCommits = 200;
constexpr int32_t kTransactionCommits = 40;
constexpr int32_t kBulkRows = 100000;

std::string PathOf(const std::string& name) { return (BenchFolder("qlv_bench_journal_") / name).string(); }

void Remove(const std::string& path) { RemoveDatabaseFiles(path); }

// ---- Ours ----

class TSessionCursor : public TQLVLocalCursor {
 protected:
  TQLVDatabaseData* SessionDatabaseData() override { return static_cast<TQLVLocalSession*>(Session())->DatabaseData(); }
};

struct TOurs {
  std::unique_ptr<TQLVLocalSession> session;
  std::unique_ptr<TQLVLocalCursor> cursor;
  TQLVMemoryBlock buffer;

  // A new file at `path` with an empty ROWS(ID primary key, TXT indexed),
  // open exclusively, with the journal on or off.
  TOurs(const std::string& path, bool journal, uint32_t retries) {
    Remove(path);
    TQLVDiskPageManager::SetJournalByDefault(journal);
    session = std::make_unique<TQLVLocalSession>();
    session->SetDatabaseFileName(path);
    session->SetExclusive(true);
    TQLVOptions options;
    options.MaxSessionCount = 100;
    options.PageSize = 4096;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = retries;
    session->SetOptions(options);
    session->CreateDatabase();
    session->SetConnected(true);
    cursor = std::make_unique<TSessionCursor>();
    cursor->SetSession(session.get());
    cursor->SetInMemory(false);
    cursor->SetTableName(u"ROWS");
    CreateRowsTable(*cursor);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    buffer = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
  }
  ~TOurs() {
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->FreeRecordBuffer(buffer);
    cursor->CloseTable();
    cursor.reset();
    session->SetConnected(false);
  }

  // Posts row i; outside a transaction the post is its own commit.
  void Post(int32_t i) {
    const TQLVFieldDefs& defs = *cursor->FieldDefs();
    char text[41];
    cursor->InternalInitRecord(buffer.Data(), true);
    const int32_t id = RowKey(i);
    RowText(i, text);
    SetRecordFieldData(0, defs, &id, buffer.Data());
    SetRecordFieldData(1, defs, text, buffer.Data());
    cursor->InternalPost(true);
    if (cursor->ErrorCode() != 0) std::abort();
  }

  void Transaction(int32_t first, int32_t rows) {
    session->StartTransaction();
    for (int32_t i = first; i < first + rows; ++i) Post(i);
    session->Commit(true);
  }

  // Journal flushes so far; 0 without a journal.
  uint64_t JournalFlushes() {
    auto* store = dynamic_cast<TQLVDiskPageManager*>(session->DatabaseData()->PageManager());
    if (store == nullptr || store->DatabaseFile().Journal() == nullptr) return 0;
    return store->DatabaseFile().Journal()->FlushCount();
  }
};

// ---- SQLite ----

struct TSQLite {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;

  explicit TSQLite(const std::string& path) {
    Remove(path);
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    Exec("PRAGMA cache_size=-1048576");
    Exec("PRAGMA locking_mode=EXCLUSIVE");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    Exec("CREATE TABLE rows(id INTEGER PRIMARY KEY, txt CHAR(40))");
    Exec("CREATE INDEX ix_txt ON rows(txt)");
    if (sqlite3_prepare_v2(db, "INSERT INTO rows VALUES(?, ?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
  }
  ~TSQLite() {
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void Post(int32_t i) {
    char text[41];
    RowText(i, text);
    sqlite3_bind_int(insert, 1, RowKey(i));
    sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  void Transaction(int32_t first, int32_t rows) {
    Exec("BEGIN");
    for (int32_t i = first; i < first + rows; ++i) Post(i);
    Exec("COMMIT");
  }
};

// ---- The benchmarks ----

struct TSide {
  bool sqlite;
  bool journal;
  uint32_t retries;
  std::string Name() const {
    if (sqlite) return "SQLite, rollback journal, synchronous=FULL";
    return std::string("ours, ") + (journal ? "journal" : "no journal") + ", retries " + std::to_string(retries);
  }
};

const TSide kSides[] = {{false, true, 0}, {false, false, 0}, {false, true, 10}, {false, false, 10}, {true, false, 0}};
constexpr TSide kSQLite{true, false, 0};

// Flushes per commit, and the journal's share of ours.
void Count(benchmark::State& state, int64_t flushes, uint64_t journalFlushes) {
  const double commits = static_cast<double>(state.iterations());
  state.counters["fsyncs/commit"] = static_cast<double>(flushes) / commits;
  state.counters["journal/commit"] = static_cast<double>(journalFlushes) / commits;
}

// One commit per iteration: `rows` rows, as an auto-commit when 1.
void Commits(benchmark::State& state, TSide side, int32_t rows) {
  const std::string path = PathOf(side.sqlite ? "commits_sqlite.db"
                                              : std::string("commits_") + (side.journal ? "journal_" : "plain_") +
                                                    std::to_string(side.retries) + ".db");
  int32_t next = 0;
  auto run = [&](auto& db, auto journalFlushes) {
    const int64_t flushesBefore = GFlushes.load();
    const uint64_t journalBefore = journalFlushes();
    for (auto _ : state) {
      if (rows == 1) {
        db.Post(next);
      } else {
        db.Transaction(next, rows);
      }
      next += rows;
    }
    Count(state, GFlushes.load() - flushesBefore, journalFlushes() - journalBefore);
  };
  if (side.sqlite) {
    TSQLite db(path);
    run(db, [] { return uint64_t{0}; });
  } else {
    TOurs db(path, side.journal, side.retries);
    run(db, [&db] { return db.JournalFlushes(); });
  }
  Remove(path);
}

void BulkLoad(benchmark::State& state, bool journal) {
  const std::string path = PathOf(std::string("bulk_") + (journal ? "journal" : "plain") + ".db");
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<TOurs>(path, journal, 10);
    const int64_t flushesBefore = GFlushes.load();
    state.ResumeTiming();
    db->Transaction(0, kBulkRows);
    state.PauseTiming();
    state.counters["fsyncs"] = static_cast<double>(GFlushes.load() - flushesBefore);
    db.reset();
    Remove(path);
    state.ResumeTiming();
  }
}

std::string CommitName(const TSide& side, int32_t rows) {
  return side.Name() + ": " + (rows == 1 ? "single-row auto-commits" : std::to_string(rows) + "-row transactions");
}

std::string BulkName(bool journal) {
  return std::string("ours, ") + (journal ? "journal" : "no journal") +
         ", retries 10: bulk load, 10^5 rows, one transaction";
}

// The real time per iteration, best of the repetitions, besides the CPU
// times the base reporter keeps.
class TRealTimeReporter : public bench::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations <= 0) continue;
      const double ns = r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      auto [best, fresh] = FBestNs.emplace(r.benchmark_name(), ns);
      if (!fresh) best->second = std::min(best->second, ns);
    }
    RatioReporter::ReportRuns(runs);
  }
  double BestRealNs(const std::string& name) const {
    auto it = FBestNs.find(name);
    return it == FBestNs.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> FBestNs;
};

// The name a run reports: a fixed iteration count and real time extend it.
std::string RunName(const std::string& name, int32_t iterations) {
  return name + "/iterations:" + std::to_string(iterations) + "/real_time";
}

}  // namespace

int main(int argc, char** argv) {
  for (int32_t rows : {1, kTransactionRows}) {
    const int32_t iterations = rows == 1 ? kSingleCommits : kTransactionCommits;
    for (const TSide& side : kSides) {
      benchmark::RegisterBenchmark(CommitName(side, rows).c_str(),
                                   [side, rows](benchmark::State& st) { Commits(st, side, rows); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(iterations)
          ->UseRealTime();
    }
  }
  for (bool journal : {true, false}) {
    benchmark::RegisterBenchmark(BulkName(journal).c_str(), [journal](benchmark::State& st) { BulkLoad(st, journal); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  TRealTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int32_t rows : {1, kTransactionRows}) {
    const int32_t iterations = rows == 1 ? kSingleCommits : kTransactionCommits;
    const std::string sqlite = RunName(CommitName(kSQLite, rows), iterations);
    for (uint32_t retries : {0u, 10u}) {
      const std::string journal = RunName(CommitName({false, true, retries}, rows), iterations);
      const std::string plain = RunName(CommitName({false, false, retries}, rows), iterations);
      const std::string what = std::string(rows == 1 ? "single-row auto-commit" : "100-row transaction") +
                               ", retries " + std::to_string(retries);
      reporter.RatioOf(what + ", ours with journal / SQLite (real time)", reporter.BestRealNs(journal),
                       reporter.BestRealNs(sqlite), retries > 0 ? 1.0 : 0);
      reporter.RatioOf(what + ", ours with journal / without (real time)", reporter.BestRealNs(journal),
                       reporter.BestRealNs(plain));
    }
  }
  std::printf("\n%-72s %12s %12s\n", "real time per commit, best of the repetitions", "latency", "commits/s");
  for (int32_t rows : {1, kTransactionRows}) {
    const int32_t iterations = rows == 1 ? kSingleCommits : kTransactionCommits;
    for (const TSide& side : kSides) {
      const std::string name = CommitName(side, rows);
      const double ns = reporter.BestRealNs(RunName(name, iterations));
      if (ns <= 0) continue;
      std::printf("%-72s %12s %12.0f\n", name.c_str(), bench::FormatTime(ns).c_str(), 1e9 / ns);
    }
  }
  reporter.RatioOf("bulk load 10^5 rows, journal on / off (real time)", reporter.BestRealNs(RunName(BulkName(true), 1)),
                   reporter.BestRealNs(RunName(BulkName(false), 1)));
  benchmark::Shutdown();
  return 0;
}
