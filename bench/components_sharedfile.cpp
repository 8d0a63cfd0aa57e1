// A disk table of 10^6 rows as a program meets it, against SQLite in the
// same locking mode in the same run: ROWS(ID integer primary key, TXT
// varchar(40) with an index, VAL double), through the database component's
// session, its cursors and the table component on our side, prepared
// statements on SQLite's.
//
// Modes: ours exclusive against SQLite with locking_mode EXCLUSIVE, ours
// shared (the component's default and the vault's) against SQLite's NORMAL
// locking. Both durable (ours Commit(true), SQLite synchronous FULL,
// journal DELETE), page size 4096, SQLite's cache raised to 1 GB.
//
// Lines, each on keys drawn at random over all rows:
// - lookups by key, each a read of its own (ours: the cursor holds no lock
//   between them; SQLite: one statement each);
// - the same lookups under one held read lock (ours: the cursor's table
//   lock; SQLite: one read transaction);
// - a scan through the bare cursor, without and with a held lock (SQLite:
//   one statement, which holds its lock for the statement);
// - a scan through the table component, First..Next reading ID and TXT;
// - updates of VAL by key and deletes by key, each in one transaction;
// - cold open: the file opened afresh and one lookup (the system's file
//   cache warm on both sides).
// Reads run warm: one untimed pass over the same rows first.
//
// Each benchmark runs one pass per repetition (5 by default), all
// repetitions interleaved in random order. The closing tables give best and
// median of wall-clock and CPU time, their ratios, and the lock calls
// (fcntl) our side made per row of each line. QLV_BENCH_ROWS sets the
// number of rows; lookups, updates and deletes touch a tenth of them, at
// most 10^5.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/RowsTable.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVLocalCursor.h"

// ---- Lock calls ----

// Every fcntl of the process passes here on its way to the C library's, so
// that a line can count the lock calls of our side. Declared by hand: the
// system header may name the 64-bit entry instead.
namespace {
std::atomic<int64_t> gFcntlCalls{0};

using TFcntl = int (*)(int, int, ...);

int ForwardFcntl(const char* name, int fd, int cmd, void* arg) {
  static TFcntl plain = reinterpret_cast<TFcntl>(dlsym(RTLD_NEXT, "fcntl"));
  static TFcntl wide = reinterpret_cast<TFcntl>(dlsym(RTLD_NEXT, "fcntl64"));
  gFcntlCalls.fetch_add(1, std::memory_order_relaxed);
  TFcntl real = name[5] == '6' && wide != nullptr ? wide : plain;
  return real(fd, cmd, arg);
}
}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
  va_list list;
  va_start(list, cmd);
  void* arg = va_arg(list, void*);
  va_end(list);
  return ForwardFcntl("fcntl", fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
  va_list list;
  va_start(list, cmd);
  void* arg = va_arg(list, void*);
  va_end(list);
  return ForwardFcntl("fcntl64", fd, cmd, arg);
}

namespace {

using namespace qlv;
namespace fs = std::filesystem;

int32_t Rows() {
  static const int32_t rows = [] {
    const char* text = std::getenv("QLV_BENCH_ROWS");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n >= 1000 ? static_cast<int32_t>(n) : 1000000;
  }();
  return rows;
}

// Rows i: key i * 7, a text of 12 to 40 characters starting with a number
// unique to the row, the double i / 2.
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

// The rows lookups, updates and deletes touch: distinct, drawn at random
// over all rows, in random order.
const std::vector<int32_t>& ProbeRows() {
  static const std::vector<int32_t> rows = [] {
    std::vector<int32_t> all(static_cast<size_t>(Rows()));
    std::iota(all.begin(), all.end(), 0);
    std::shuffle(all.begin(), all.end(), std::mt19937(29));
    all.resize(static_cast<size_t>(std::min(100000, Rows() / 10)));
    return all;
  }();
  return rows;
}

std::string PathOf(const std::string& name) { return (bench::BenchFolder("qlv_bench_sharedfile_") / name).string(); }

void Copy(const std::string& from, const std::string& to) {
  bench::RemoveDatabaseFiles(to);
  fs::copy_file(from, to);
}

// ---- Ours ----

struct TOurs {
  TComponent owner;
  TQLVDatabase* database = nullptr;  // owned by owner
  std::unique_ptr<TQLVCursor> cursor;
  TQLVMemoryBlock buffer, key, old;

  TOurs(const std::string& path, bool exclusive) {
    database = new TQLVDatabase(&owner);
    database->SetDatabaseName("rows");
    database->SetDatabaseFileNameAnsi(path);
    database->SetExclusive(exclusive);
  }
  ~TOurs() {
    CloseCursor();
    database->Close();
  }
  TQLVLocalCursor& Local() { return static_cast<TQLVLocalCursor&>(*cursor); }

  void Create() {
    database->CreateDatabase();
    database->Open();
    std::unique_ptr<TQLVCursor> maker(database->Handle()->CreateCursor(u"ROWS", false));
    auto& local = dynamic_cast<TQLVLocalCursor&>(*maker);
    local.SetInMemory(false);
    bench::CreateRowsTable(local, true);
    maker.reset();
    OpenCursor();
    database->StartTransaction();
    for (int32_t i = 0; i < Rows(); ++i) Post(i);
    database->Commit(true);
  }

  void OpenCursor() {
    if (!database->Connected()) database->Open();
    cursor.reset(database->Handle()->CreateCursor(u"ROWS", false));
    cursor->SetInMemory(false);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    buffer = cursor->AllocateRecordBuffer();
    key = cursor->AllocateRecordBuffer();
    old = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    Local().SetIndexName(u"PK");
    Local().InternalInitRecord(key.Data(), true);
    Local().SetKeyBuffer(key.Data());
    Local().SetKeyFieldCount(1);
  }

  void CloseCursor() {
    if (cursor == nullptr) return;
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->SetEditRecordBuffer(nullptr);
    for (TQLVMemoryBlock* b : {&buffer, &key, &old}) {
      if (b->Data() != nullptr) cursor->FreeRecordBuffer(*b);
    }
    cursor->CloseTable();
    cursor.reset();
  }

  void Check() const {
    if (cursor->ErrorCode() != 0) {
      std::fprintf(stderr, "engine error %d\n", cursor->ErrorCode());
      std::abort();
    }
  }

  void Post(int32_t i) {
    const TQLVFieldDefs& defs = *cursor->FieldDefs();
    Local().InternalInitRecord(buffer.Data(), true);
    const int32_t id = RowKey(i);
    const double value = RowValue(i);
    const std::string text = RowText(i);
    SetRecordFieldData(0, defs, &id, buffer.Data());
    SetRecordFieldData(1, defs, text.c_str(), buffer.Data());
    SetRecordFieldData(2, defs, &value, buffer.Data());
    Local().InternalPost(true);
    Check();
  }

  bool Find(int32_t i) {
    const int32_t id = RowKey(i);
    SetRecordFieldData(0, *cursor->FieldDefs(), &id, key.Data());
    return Local().FindKey(scEqual) && cursor->GetRecordBuffer(grmCurrent) == grrOK;
  }

  void Update(int32_t i) {
    if (!Find(i)) std::abort();
    std::copy_n(buffer.Data(), cursor->RecordBufferSize(), old.Data());
    cursor->SetEditRecordBuffer(old.Data());
    Local().InternalEdit();
    Check();
    const double value = -RowValue(i);
    SetRecordFieldData(2, *cursor->FieldDefs(), &value, buffer.Data());
    Local().InternalPost(false);
    Check();
    cursor->SetEditRecordBuffer(nullptr);
  }

  void Delete(int32_t i) {
    if (!Find(i)) std::abort();
    Local().InternalDelete();
    Check();
  }

  int64_t CursorScan() {
    Local().SetIndexName(u"");
    int64_t n = 0;
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) ++n;
    Local().SetIndexName(u"PK");
    return n;
  }

  // The table component's walk, reading two fields of every row.
  int64_t TableScan() {
    TQLVTable table(&owner);
    table.SetDatabaseName("rows");
    table.SetTableName(u"ROWS");
    table.Open();
    TField& id = table.FieldByName("ID");
    TField& txt = table.FieldByName("TXT");
    int64_t n = 0, sum = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      sum += id.AsInteger() + static_cast<int64_t>(txt.AsString().size());
      ++n;
    }
    benchmark::DoNotOptimize(sum);
    table.Close();
    return n;
  }

  template <class F>
  auto Held(F body) {
    cursor->LockTable(false);
    struct TUnlock {
      TQLVCursor& Cursor;
      ~TUnlock() { Cursor.UnlockTable(false); }
    } unlock{*cursor};
    return body();
  }
};

// ---- SQLite ----

struct TSQLite {
  sqlite3* db = nullptr;
  sqlite3_stmt *insert = nullptr, *byKey = nullptr, *scan = nullptr, *update = nullptr, *remove = nullptr;

  TSQLite(const std::string& path, bool exclusive) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(db, 1000);
    Exec("PRAGMA cache_size=-1048576");
    if (exclusive) Exec("PRAGMA locking_mode=EXCLUSIVE");
  }
  ~TSQLite() {
    for (sqlite3_stmt* s : {insert, byKey, scan, update, remove}) sqlite3_finalize(s);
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
    Exec("BEGIN");
    for (int32_t i = 0; i < Rows(); ++i) {
      const std::string text = RowText(i);
      sqlite3_bind_int(insert, 1, RowKey(i));
      sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, RowValue(i));
      Done(insert);
    }
    Exec("COMMIT");
  }
  void Prepare() {
    const auto prepare = [&](const char* sql, sqlite3_stmt** s) {
      if (sqlite3_prepare_v2(db, sql, -1, s, nullptr) != SQLITE_OK) std::abort();
    };
    prepare("INSERT INTO rows VALUES(?, ?, ?)", &insert);
    prepare("SELECT id, txt, val FROM rows WHERE id = ?", &byKey);
    prepare("SELECT id, txt FROM rows", &scan);
    prepare("UPDATE rows SET val = ? WHERE id = ?", &update);
    prepare("DELETE FROM rows WHERE id = ?", &remove);
  }
  static void Done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  }
  bool Find(int32_t i) {
    sqlite3_bind_int(byKey, 1, RowKey(i));
    const bool found = sqlite3_step(byKey) == SQLITE_ROW && sqlite3_column_bytes(byKey, 1) >= 12;
    sqlite3_reset(byKey);
    return found;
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
    int64_t n = 0, sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      sum += sqlite3_column_int(scan, 0) + sqlite3_column_bytes(scan, 1);
      ++n;
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_reset(scan);
    return n;
  }
};

// ---- Files ----

// The filled file of each side, made once; every run works on a copy.
const std::string& Template(bool ours) {
  static std::map<bool, std::string> made;
  std::string& path = made[ours];
  if (path.empty()) {
    path = PathOf(ours ? "template.qdb" : "template.db");
    bench::RemoveDatabaseFiles(path);
    if (ours) {
      TOurs(path, true).Create();
    } else {
      TSQLite(path, false).Create();
    }
  }
  return path;
}

// ---- Lines ----

enum class TLine { Lookups, HeldLookups, Scan, HeldScan, TableScan, Updates, Deletes, ColdOpen };

struct TLineInfo {
  TLine line;
  const char* what;
  bool warm;      // an untimed pass over the same rows first
  bool changes;   // needs a copy of its own
};

const TLineInfo kLines[] = {
    {TLine::Lookups, "lookups by key, each its own read", true, false},
    {TLine::HeldLookups, "lookups by key, under one held read lock", true, false},
    {TLine::Scan, "scan, bare cursor, no held lock", true, false},
    {TLine::HeldScan, "scan, bare cursor, held lock", true, false},
    {TLine::TableScan, "scan, table component First..Next", true, false},
    {TLine::Updates, "updates by key, one transaction", true, true},
    {TLine::Deletes, "deletes by key, one transaction", true, true},
    {TLine::ColdOpen, "cold open and first lookup", false, false},
};

int64_t RowsOf(TLine line) {
  switch (line) {
    case TLine::Scan:
    case TLine::HeldScan:
    case TLine::TableScan:
      return Rows();
    case TLine::ColdOpen:
      return 1;
    default:
      return static_cast<int64_t>(ProbeRows().size());
  }
}

// Our side's fcntl calls per row, summed and counted over its runs.
std::map<std::string, std::pair<double, int>> gLockCalls;

void Fail(benchmark::State& state, bool ok, const char* what) {
  if (!ok) state.SkipWithError(what);
}

void RunOurs(benchmark::State& state, const TLineInfo& info, bool exclusive, const std::string& name) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = info.changes ? PathOf("run.qdb") : Template(true);
    if (info.changes) Copy(Template(true), path);
    if (info.line == TLine::ColdOpen) {
      const int64_t calls = gFcntlCalls.load();
      state.ResumeTiming();
      {
        TOurs ours(path, exclusive);
        ours.OpenCursor();
        Fail(state, ours.Find(ProbeRows()[0]), "a key was not found");
        state.PauseTiming();
      }
      auto& [sum, runs] = gLockCalls[name];
      sum += static_cast<double>(gFcntlCalls.load() - calls);
      ++runs;
      state.ResumeTiming();
      continue;
    }
    {
      TOurs ours(path, exclusive);
      ours.OpenCursor();
      const auto lookups = [&] {
        int64_t found = 0;
        for (int32_t i : ProbeRows()) found += ours.Find(i) ? 1 : 0;
        return found;
      };
      const auto pass = [&] {
        switch (info.line) {
          case TLine::Lookups: Fail(state, lookups() == RowsOf(info.line), "a key was not found"); break;
          case TLine::HeldLookups:
            Fail(state, ours.Held(lookups) == RowsOf(info.line), "a key was not found");
            break;
          case TLine::Scan: Fail(state, ours.CursorScan() == Rows(), "rows missing"); break;
          case TLine::HeldScan:
            Fail(state, ours.Held([&] { return ours.CursorScan(); }) == Rows(), "rows missing");
            break;
          case TLine::TableScan: Fail(state, ours.TableScan() == Rows(), "rows missing"); break;
          case TLine::Updates:
            ours.database->StartTransaction();
            for (int32_t i : ProbeRows()) ours.Update(i);
            ours.database->Commit(true);
            break;
          case TLine::Deletes:
            ours.database->StartTransaction();
            for (int32_t i : ProbeRows()) ours.Delete(i);
            ours.database->Commit(true);
            break;
          case TLine::ColdOpen: break;
        }
      };
      if (info.line == TLine::Updates || info.line == TLine::Deletes) {
        lookups();
      } else if (info.warm) {
        pass();
      }
      const int64_t calls = gFcntlCalls.load();
      state.ResumeTiming();
      pass();
      state.PauseTiming();
      auto& [sum, runs] = gLockCalls[name];
      sum += static_cast<double>(gFcntlCalls.load() - calls) / static_cast<double>(RowsOf(info.line));
      ++runs;
    }
    if (info.changes) bench::RemoveDatabaseFiles(path);
    state.ResumeTiming();
  }
}

void RunSQLite(benchmark::State& state, const TLineInfo& info, bool exclusive) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = info.changes ? PathOf("run.db") : Template(false);
    if (info.changes) Copy(Template(false), path);
    if (info.line == TLine::ColdOpen) {
      state.ResumeTiming();
      {
        TSQLite s(path, exclusive);
        s.Prepare();
        Fail(state, s.Find(ProbeRows()[0]), "a key was not found");
        state.PauseTiming();
      }
      state.ResumeTiming();
      continue;
    }
    {
      TSQLite s(path, exclusive);
      s.Prepare();
      const auto lookups = [&] {
        int64_t found = 0;
        for (int32_t i : ProbeRows()) found += s.Find(i) ? 1 : 0;
        return found;
      };
      const auto pass = [&] {
        switch (info.line) {
          case TLine::Lookups: Fail(state, lookups() == RowsOf(info.line), "a key was not found"); break;
          case TLine::HeldLookups: {
            s.Exec("BEGIN");
            const int64_t found = lookups();
            s.Exec("COMMIT");
            Fail(state, found == RowsOf(info.line), "a key was not found");
            break;
          }
          case TLine::Scan:
          case TLine::HeldScan:
          case TLine::TableScan: Fail(state, s.Scan() == Rows(), "rows missing"); break;
          case TLine::Updates:
            s.Exec("BEGIN");
            for (int32_t i : ProbeRows()) s.Update(i);
            s.Exec("COMMIT");
            break;
          case TLine::Deletes:
            s.Exec("BEGIN");
            for (int32_t i : ProbeRows()) s.Delete(i);
            s.Exec("COMMIT");
            break;
          case TLine::ColdOpen: break;
        }
      };
      if (info.line == TLine::Updates || info.line == TLine::Deletes) {
        lookups();
      } else if (info.warm) {
        pass();
      }
      state.ResumeTiming();
      pass();
      state.PauseTiming();
    }
    if (info.changes) bench::RemoveDatabaseFiles(path);
    state.ResumeTiming();
  }
}

const char* ModeOf(bool exclusive) { return exclusive ? "exclusive" : "shared"; }

std::string BenchName(const TLineInfo& info, bool exclusive, bool ours) {
  return std::string(info.what) + " | " + (ours ? "ours, " : "SQLite, ") +
         (exclusive ? (ours ? "exclusive" : "EXCLUSIVE") : (ours ? "shared" : "NORMAL"));
}

void Register() {
  for (const TLineInfo& info : kLines) {
    for (bool exclusive : {true, false}) {
      for (bool ours : {true, false}) {
        const std::string name = BenchName(info, exclusive, ours);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [&info, exclusive, ours, name](benchmark::State& st) {
                                       if (ours) {
                                         RunOurs(st, info, exclusive, name);
                                       } else {
                                         RunSQLite(st, info, exclusive);
                                       }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
      }
    }
  }
}

// ---- Report ----

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct TFigures {
  double wallBest = 0, wallMedian = 0, cpuBest = 0, cpuMedian = 0;
};

TFigures FiguresOf(const bench::RatioReporter& reporter, const std::string& name) {
  std::vector<double> wall, cpu;
  for (auto [w, c] : reporter.Samples(name)) {
    wall.push_back(w);
    cpu.push_back(c);
  }
  if (wall.empty()) return {};
  return {*std::min_element(wall.begin(), wall.end()), Median(wall), *std::min_element(cpu.begin(), cpu.end()),
          Median(cpu)};
}

void PrintReport(bench::RatioReporter& reporter) {
  std::printf("\n%d rows, %zu keys drawn at random; SQLite %s\n", Rows(), ProbeRows().size(), sqlite3_libversion());
  std::printf("%-66s %9s %9s %9s %9s %11s\n", "per run (ms)", "wall best", "wall med", "CPU best", "CPU med",
              "fcntl / row");
  for (const TLineInfo& info : kLines) {
    for (bool exclusive : {true, false}) {
      for (bool ours : {true, false}) {
        const std::string name = BenchName(info, exclusive, ours);
        const TFigures f = FiguresOf(reporter, name);
        if (f.wallBest == 0) continue;
        char calls[32] = "";
        if (auto it = gLockCalls.find(name); ours && it != gLockCalls.end() && it->second.second > 0)
          std::snprintf(calls, sizeof calls, "%.4f", it->second.first / it->second.second);
        std::printf("%-66s %9.2f %9.2f %9.2f %9.2f %11s\n", name.c_str(), f.wallBest / 1e6, f.wallMedian / 1e6,
                    f.cpuBest / 1e6, f.cpuMedian / 1e6, calls);
      }
    }
  }
  std::printf("\n%-66s %9s %9s %9s %9s\n", "ours / SQLite, same locking", "wall best", "wall med", "CPU best",
              "CPU med");
  for (const TLineInfo& info : kLines) {
    for (bool exclusive : {true, false}) {
      const TFigures o = FiguresOf(reporter, BenchName(info, exclusive, true));
      const TFigures s = FiguresOf(reporter, BenchName(info, exclusive, false));
      if (o.wallBest == 0 || s.wallBest == 0) continue;
      const std::string label = std::string(info.what) + ", " + ModeOf(exclusive);
      std::printf("%-66s %9.2f %9.2f %9.2f %9.2f\n", label.c_str(), o.wallBest / s.wallBest,
                  o.wallMedian / s.wallMedian, o.cpuBest / s.cpuBest, o.cpuMedian / s.cpuMedian);
    }
  }
  // The aims, on the best wall-clock times.
  reporter.SetRatioTitle("our time / SQLite's, same locking (best wall clock)");
  for (const TLineInfo& info : kLines) {
    for (bool exclusive : {true, false}) {
      double aim = 0;
      switch (info.line) {
        case TLine::Scan:
        case TLine::TableScan: aim = exclusive ? 0 : 1.5; break;
        case TLine::Updates:
        case TLine::Deletes: aim = exclusive ? 1.0 : 1.3; break;
        case TLine::ColdOpen: aim = 1.5; break;
        default: break;
      }
      reporter.RatioOf(std::string(info.what) + ", " + ModeOf(exclusive),
                       FiguresOf(reporter, BenchName(info, exclusive, true)).wallBest,
                       FiguresOf(reporter, BenchName(info, exclusive, false)).wallBest, aim);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  StartComponentsUnit();
  Register();
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  // Made before the timed runs, each once.
  Template(true);
  Template(false);
  {
    qlv::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintReport(reporter);
  }
  benchmark::Shutdown();
  StopComponentsUnit();
  return 0;
}
