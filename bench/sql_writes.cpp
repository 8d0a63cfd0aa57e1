// The data-changing statements on disk files beside SQLite doing the same
// (journal DELETE, synchronous FULL; its locking mode EXCLUSIVE when ours is
// exclusive, NORMAL when shared), over rows t(id, val, txt) whose keys
// 0 .. N-1 went in in random order, each with an index on id:
//   - with no transaction open, one statement each: UPDATE, DELETE, and
//     INSERT ... SELECT of a key range of 10^4 rows;
//   - in one transaction: UPDATE and DELETE of a 10^4-row key range; 10^5
//     INSERTs of one prepared statement with new parameter values;
//   - one statement: INSERT ... SELECT of every row into an empty table;
//     CREATE INDEX over every row.
// Our side runs exclusive and shared, plain and encrypted; SQLite, which
// keeps its files plain, in the matching locking mode. Every run starts
// from its side's filled file copied afresh, untimed, and opened cold (the
// system's file cache is warm on both sides). The repetitions of all runs
// interleave in random order; the closing table gives our time divided by
// SQLite's, best and median, wall clock and CPU.
// QLV_BENCH_WRITE_ROWS sets N (10^6 by default; 10^5 is quicker while
// working on the statements).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/TableWorkload.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVSQLParams.h"
#include "engine/values/QLVVariant.h"
#include "platform/dataset/QLVParams.h"

namespace {

using namespace qlv;

// N is read from the environment once and kept, so the filled files, the key range and the
// expected counts agree for the whole process. Text that atoi turns into zero or less, such as
// "abc", counts as not set and gives 1000000.
int32_t Rows() {
  static const int32_t rows = [] {
    const char* text = std::getenv("QLV_BENCH_WRITE_ROWS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1000000;
  }();
  return rows;
}
// A tenth of the table at most: 10^5 rows or more give 10000, while 50000 rows give 5000.
int32_t RangeRows() { return std::min(10000, Rows() / 10); }
// Capped at Rows() because the insert loops use the row number as an index into Keys().
int32_t InsertRows() { return std::min(100000, Rows()); }

// The first key of the range each run changes: the same on both sides.
int32_t RangeStart() { return Rows() / 3; }

// Key of the i-th row put in: 0 .. N-1 in a fixed random order.
const std::vector<int32_t>& Keys() {
  // The fixed seed gives both sides the same order. The list is first needed while a file is
  // filled, which happens with the timer paused, so the timed inserts find it ready.
  static const std::vector<int32_t> keys = [] {
    std::vector<int32_t> k(static_cast<size_t>(Rows()));
    std::iota(k.begin(), k.end(), 0);
    std::shuffle(k.begin(), k.end(), std::mt19937(81));
    return k;
  }();
  return keys;
}

std::string PathOf(const std::string& name) { return (bench::BenchFolder("qlv_sql_writes") / name).string(); }

// Call it only while neither file is open: the source has to be complete on disk, and the target
// is replaced under its old name.
void CopyFile(const std::string& from, const std::string& to) {
  bench::RemoveDatabaseFiles(to);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Widens char by char, which is right for ASCII only; the SQL texts built here hold nothing else.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// BETWEEN takes in both ends, hence the - 1: with 1000000 rows the range is 333333 to 343332,
// exactly 10000 keys. It ends below N, since a third plus a tenth of the rows stays inside the
// table, so the number of matching rows is RangeRows().
std::string RangeWhere() {
  return " WHERE id BETWEEN " + std::to_string(RangeStart()) + " AND " + std::to_string(RangeStart() + RangeRows() - 1);
}

// Name becomes part of the benchmark names under which the samples are looked up later, so two
// settings must not share one.
struct TSetting {
  const char* Name;
  bool Exclusive;
  bool Encrypted;
};

// The order matters: main takes the entry just before an encrypted one as its plain partner, so
// each pair must stay together, plain first, with the same Exclusive. Ours() finds a setting by
// its address in this array.
const TSetting kSettings[] = {
    {"exclusive", true, false},
    {"exclusive, encrypted", true, true},
    {"shared", false, false},
    {"shared, encrypted", false, true},
};

// ---- Ours ----

class TOurs {
 public:
  // Each setting gets files of its own, because encryption changes what is on disk: exclusive and
  // encrypted makes "ours-xe.qdb", with "ours-xe.qdb.work" as the copy the runs change.
  explicit TOurs(const TSetting& setting) : FSetting(setting) {
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    FPrepared = PathOf(std::string("ours-") + (setting.Exclusive ? "x" : "s") + (setting.Encrypted ? "e" : "p") +
                       ".qdb");
    FWork = FPrepared + ".work";
  }
  ~TOurs() { Close(); }

  // The filled file, made on first use.
  void Prepare() {
    // The filling is paid for once per setting; later calls return here and only the copy is made
    // again.
    if (FReady) return;
    Open(FPrepared, true);
    Run(u"CREATE TABLE t (id INTEGER NOT NULL, val INTEGER, txt VARCHAR(40), PRIMARY KEY (id))");
    // Table u stays empty in the filled file. It is the target of the INSERT lines, so a fresh
    // copy never holds keys that would collide with theirs.
    Run(u"CREATE TABLE u (id INTEGER NOT NULL, val INTEGER, txt VARCHAR(40), PRIMARY KEY (id))");
    auto table = std::make_unique<TQLVTable>();
    table->SetDatabaseName("db");
    table->SetTableName(u"t");
    table->Open();
    // One transaction spans the whole filling, so the rows are not committed one at a time.
    FDatabase->StartTransaction();
    TQLVVariant v;
    char text[41];
    for (int32_t i = 0; i < Rows(); ++i) {
      const int32_t key = Keys()[static_cast<size_t>(i)];
      table->Insert();
      v.Clear(bftUnknown);
      v.SetAsInteger(key);
      table->SetFieldValue(v, 0, false);
      v.Clear(bftUnknown);
      // val holds the position in the insertion order and txt is made from the key, the same
      // contents TLite::Prepare writes.
      v.SetAsInteger(i);
      table->SetFieldValue(v, 1, false);
      bench::RowText(key, text);
      v.Clear(bftUnknown);
      v.SetAsString(text);
      table->SetFieldValue(v, 2, false);
      table->Post();
    }
    FDatabase->Commit(false);
    // The table was opened through the database named "db", so it goes before Close() destroys
    // that database.
    table.reset();
    Close();
    FReady = true;
  }

  // A fresh copy of the filled file, opened.
  void Start() {
    Prepare();
    // The copy comes before Open(), so the caller must have closed the previous work file; RunOurs
    // does so after each run.
    CopyFile(FPrepared, FWork);
    Open(FWork, false);
  }
  // Destroying the form destroys the database it owns; the raw pointer is cleared because it would
  // dangle. Calling this with nothing open does no harm, which Open() and the destructor rely on.
  void Close() {
    FForm.reset();
    FDatabase = nullptr;
  }

  // Needs an open database, as FDefaults is filled by Open(). The command is dropped once its row
  // count has been read.
  int32_t Run(std::u16string_view sql) {
    TQLVLexer lexer(sql, nullptr);
    lexer.GetNextCommand();
    return Run(lexer, FDefaults)->RowsAffected;
  }
  // The lexer must already stand on a command, that is, after GetNextCommand(). The statement is
  // parsed and executed once; the command is handed back and outlives the local processor, so that
  // a caller can execute it again with other parameters.
  static std::unique_ptr<TQLVSQLCommand> Run(TQLVLexer& lexer, const TQLVSQLDatabaseParams& params) {
    TQLVBaseSQLProcessor processor(nullptr, &params);
    TToken first;
    lexer.GetCurrentToken(first);
    std::unique_ptr<TQLVSQLCommand> command = processor.ParseSQLCommand(lexer, first);
    bool readOnly = false;
    command->ExecSQL(true, true, readOnly);
    return command;
  }

  TQLVDatabase& Database() { return *FDatabase; }
  const TQLVSQLDatabaseParams& Defaults() const { return FDefaults; }

 private:
  void Open(const std::string& path, bool create) {
    // The old component goes first, so this object does not hold two databases named "db" at once.
    Close();
    FForm = std::make_unique<TComponent>();
    FDatabase = new TQLVDatabase(FForm.get());
    FDatabase->SetName("db");
    FDatabase->SetDatabaseName("db");
    FDatabase->SetDatabaseFileNameAnsi(path);
    FDatabase->SetExclusive(FSetting.Exclusive);
    // The same cipher settings serve the filled file and its copies: a copy is the same bytes, so
    // it can be read only with the password it was created with.
    if (FSetting.Encrypted) {
      FDatabase->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
      FDatabase->CryptoParams().SetCryptoMode(acmCTS);
      FDatabase->CryptoParams().SetPassword("bench password");
    }
    if (create) {
      bench::RemoveDatabaseFiles(path);
      FDatabase->CreateDatabase();
    }
    FDatabase->Open();
    // Emptied before the open database fills it in, so nothing is carried over from the file
    // opened before.
    FDefaults = {};
    FDatabase->Handle()->SetDatabaseParams(FDefaults);
  }

  TSetting FSetting;
  std::string FPrepared;
  std::string FWork;
  // Set only after the filled file has been closed, when it can be copied.
  bool FReady = false;
  std::unique_ptr<TComponent> FForm;
  TQLVDatabase* FDatabase = nullptr;  // owned by the form
  TQLVSQLDatabaseParams FDefaults;
};

// The argument must be an element of kSettings itself: the search compares addresses, so an equal
// copy would end in abort(). The vector gets its full size once and holds pointers, so references
// handed out earlier stay valid.
TOurs& Ours(const TSetting& setting) {
  static std::vector<std::unique_ptr<TOurs>> sides;
  for (size_t i = 0; i < std::size(kSettings); ++i) {
    if (&kSettings[i] != &setting) continue;
    if (sides.empty()) sides.resize(std::size(kSettings));
    if (sides[i] == nullptr) sides[i] = std::make_unique<TOurs>(setting);
    return *sides[i];
  }
  std::abort();
}

// Row 0 goes in with the call that parses the statement, the others by executing the same command
// again: for 100000 rows, one Run and 99999 ReExecSQL. Opening the transaction, parsing and the
// commit all fall inside the timed part, as in TLite::PreparedInserts.
void OursPreparedInserts(TOurs& ours) {
  TParams params;
  params.CreateParam(ftInteger, "id");
  params.CreateParam(ftInteger, "val");
  params.CreateParam(ftString, "txt");
  TQLVSQLParams values;
  TQLVSQLParam* id = values.AddCreated();
  id->SetName(u"id");
  TQLVSQLParam* val = values.AddCreated();
  val->SetName(u"val");
  TQLVSQLParam* txt = values.AddCreated();
  txt->SetName(u"txt");
  char text[41];
  // Changes the three parameters in place; the command sees them when they are passed to it
  // through the list that holds them.
  auto bind = [&](int32_t i) {
    const int32_t key = Keys()[static_cast<size_t>(i)];
    id->SetAsInteger(key);
    val->SetAsInteger(i);
    bench::RowText(key, text);
    txt->SetAsString(text);
  };
  // A copy, so that the pointer to the local params does not stay behind in the defaults of ours.
  TQLVSQLDatabaseParams defaults = ours.Defaults();
  defaults.Params = &params;
  ours.Database().StartTransaction();
  // The first values must be in place before Run(), which executes the statement as well as
  // parsing it.
  bind(0);
  TQLVLexer lexer(u"INSERT INTO u (id, val, txt) VALUES (:id, :val, :txt)", &values);
  lexer.GetNextCommand();
  std::unique_ptr<TQLVSQLCommand> insert = TOurs::Run(lexer, defaults);
  bool readOnly = false;
  for (int32_t i = 1; i < InsertRows(); ++i) {
    bind(i);
    // Hands over the new values before the next execution; the SQL text is not parsed again.
    insert->UpdateParams(&values);
    insert->ReExecSQL(true, readOnly);
  }
  insert.reset();
  ours.Database().Commit(false);
}

// ---- SQLite ----

class TLite {
 public:
  // One pair of files serves both locking modes, since the mode belongs to the connection and not
  // to the file.
  TLite() : FPrepared(PathOf("sqlite.db")), FWork(PathOf("sqlite.db.work")) {}
  ~TLite() { Close(); }

  void Prepare() {
    if (FReady) return;
    Open(FPrepared, false);
    // INT and not INTEGER: in SQLite an INTEGER PRIMARY KEY is the rowid itself, whereas INT gets
    // a separate index on id, like the table on our side.
    Exec("CREATE TABLE t (id INT NOT NULL PRIMARY KEY, val INTEGER, txt VARCHAR(40))");
    Exec("CREATE TABLE u (id INT NOT NULL PRIMARY KEY, val INTEGER, txt VARCHAR(40))");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO t (id, val, txt) VALUES (?, ?, ?)", -1, &insert, nullptr);
    Exec("BEGIN");
    char text[41];
    for (int32_t i = 0; i < Rows(); ++i) {
      const int32_t key = Keys()[static_cast<size_t>(i)];
      bench::RowText(key, text);
      sqlite3_bind_int(insert, 1, key);
      sqlite3_bind_int(insert, 2, i);
      // SQLITE_STATIC means SQLite does not copy the text, so the buffer must stay unchanged until
      // the step is done; it is rewritten only after the reset.
      sqlite3_bind_text(insert, 3, text, 40, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    // Finalized before Close(), because sqlite3_close refuses a connection that still has a
    // prepared statement.
    sqlite3_finalize(insert);
    Close();
    FReady = true;
  }
  void Start(bool exclusive) {
    Prepare();
    CopyFile(FPrepared, FWork);
    Open(FWork, exclusive);
  }
  void Close() {
    if (FDb != nullptr) sqlite3_close(FDb);
    FDb = nullptr;
  }
  // Accepts several statements separated by semicolons. An error ends the process, so a failed
  // statement cannot pass for a fast one.
  void Exec(const std::string& sql) {
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(FDb));
      std::abort();
    }
  }
  // Counts the rows of the last finished INSERT, UPDATE or DELETE. Other statements leave the old
  // count standing, which is why the CREATE INDEX line does not ask for it.
  int32_t Changes() const { return sqlite3_changes(FDb); }

  void PreparedInserts() {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO u (id, val, txt) VALUES (?, ?, ?)", -1, &insert, nullptr);
    Exec("BEGIN");
    char text[41];
    for (int32_t i = 0; i < InsertRows(); ++i) {
      const int32_t key = Keys()[static_cast<size_t>(i)];
      bench::RowText(key, text);
      sqlite3_bind_int(insert, 1, key);
      sqlite3_bind_int(insert, 2, i);
      sqlite3_bind_text(insert, 3, text, 40, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }

 private:
  void Open(const std::string& path, bool exclusive) {
    Close();
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) std::abort();
    // Set at each open, as the synchronous and cache settings last only as long as the connection.
    // A negative cache_size is in KiB, here close to 1 GB.
    Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=-1000000");
    Exec(exclusive ? "PRAGMA locking_mode=EXCLUSIVE" : "PRAGMA locking_mode=NORMAL");
  }

  std::string FPrepared;
  std::string FWork;
  bool FReady = false;
  sqlite3* FDb = nullptr;
};

TLite& Lite() {
  static TLite lite;
  return lite;
}

// ---- The lines ----

struct TLine {
  const char* Name;
  // Our statement, SQLite's, and the rows each must change (0: not checked).
  std::function<int32_t(TOurs&)> Ours;
  std::function<int32_t(TLite&)> Reference;
  std::function<int32_t()> Expected;
};

// The commit is part of the measured work, on this side as in LiteInTransaction; only the row
// count is taken before it.
int32_t OursInTransaction(TOurs& ours, const std::string& sql) {
  ours.Database().StartTransaction();
  const int32_t rows = ours.Run(Wide(sql));
  ours.Database().Commit(false);
  return rows;
}

int32_t LiteStatement(TLite& lite, const std::string& sql) {
  lite.Exec(sql);
  return lite.Changes();
}

int32_t LiteInTransaction(TLite& lite, const std::string& sql) {
  lite.Exec("BEGIN");
  lite.Exec(sql);
  const int32_t rows = lite.Changes();
  lite.Exec("COMMIT");
  return rows;
}

// Both sides run these same texts, with RangeWhere() added for the range lines. SELECT * fits
// because t and u have the same columns in the same order.
const std::string kUpdate = "UPDATE t SET val = val + 1";
const std::string kDelete = "DELETE FROM t";
const std::string kCopyRange = "INSERT INTO u SELECT * FROM t";

const std::vector<TLine>& Lines() {
  // Static, because the registered benchmarks keep pointers to these elements until they run.
  static const std::vector<TLine> lines = {
      {"autocommit UPDATE of a 10^4-row key range", [](TOurs& o) { return o.Run(Wide(kUpdate + RangeWhere())); },
       [](TLite& l) { return LiteStatement(l, kUpdate + RangeWhere()); }, RangeRows},
      {"autocommit DELETE of a 10^4-row key range", [](TOurs& o) { return o.Run(Wide(kDelete + RangeWhere())); },
       [](TLite& l) { return LiteStatement(l, kDelete + RangeWhere()); }, RangeRows},
      {"autocommit INSERT ... SELECT of a 10^4-row key range",
       [](TOurs& o) { return o.Run(Wide(kCopyRange + RangeWhere())); },
       [](TLite& l) { return LiteStatement(l, kCopyRange + RangeWhere()); }, RangeRows},
      {"UPDATE of a 10^4-row key range in a transaction",
       [](TOurs& o) { return OursInTransaction(o, kUpdate + RangeWhere()); },
       [](TLite& l) { return LiteInTransaction(l, kUpdate + RangeWhere()); }, RangeRows},
      {"DELETE of a 10^4-row key range in a transaction",
       [](TOurs& o) { return OursInTransaction(o, kDelete + RangeWhere()); },
       [](TLite& l) { return LiteInTransaction(l, kDelete + RangeWhere()); }, RangeRows},
      {"10^5 prepared INSERTs in a transaction",
       [](TOurs& o) {
         OursPreparedInserts(o);
         return 0;
       },
       [](TLite& l) {
         l.PreparedInserts();
         return 0;
       },
       [] { return 0; }},
      {"INSERT ... SELECT of every row", [](TOurs& o) { return o.Run(Wide(kCopyRange)); },
       [](TLite& l) { return LiteStatement(l, kCopyRange); }, Rows},
      {"CREATE INDEX over every row",
       [](TOurs& o) {
         o.Run(u"CREATE INDEX ByVal ON t (val)");
         return 0;
       },
       [](TLite& l) {
         l.Exec("CREATE INDEX ByVal ON t (val)");
         return 0;
       },
       [] { return 0; }},
  };
  return lines;
}

std::string OursName(const TLine& line, const TSetting& setting) {
  return std::string("ours, ") + setting.Name + ": " + line.Name;
}
// Encryption is left out, so "shared" and "shared, encrypted" both give a name that starts with
// "SQLite, NORMAL". For that reason main registers it for the plain settings only.
std::string LiteName(const TLine& line, const TSetting& setting) {
  return std::string("SQLite, ") + (setting.Exclusive ? "EXCLUSIVE" : "NORMAL") + ": " + line.Name;
}

void RunOurs(benchmark::State& state, const TLine* line, const TSetting* setting) {
  TOurs& ours = Ours(*setting);
  for (auto _ : state) {
    // Copying and opening stay outside the measured time, and so does the filling on the first
    // run; Close() below is left out too, on both sides.
    state.PauseTiming();
    ours.Start();
    state.ResumeTiming();
    const int32_t rows = line->Ours(ours);
    state.PauseTiming();
    ours.Close();
    state.ResumeTiming();
    if (line->Expected() != 0 && rows != line->Expected()) state.SkipWithError("wrong row count");
  }
}

void RunLite(benchmark::State& state, const TLine* line, const TSetting* setting) {
  TLite& lite = Lite();
  for (auto _ : state) {
    state.PauseTiming();
    lite.Start(setting->Exclusive);
    state.ResumeTiming();
    const int32_t rows = line->Reference(lite);
    state.PauseTiming();
    lite.Close();
    state.ResumeTiming();
    if (line->Expected() != 0 && rows != line->Expected()) state.SkipWithError("wrong row count");
  }
}

// Needs at least one sample, as does Median(); main skips a line that has none on either side.
double Best(std::vector<double> times) { return *std::min_element(times.begin(), times.end()); }
// Sorts its own copy. Five samples give the third; four, such as 3, 1, 2, 4, give the mean of the
// middle two, 2.5.
double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::Initialize(argc, argv, 5)) return 1;
  // SQLite keeps its files plain: its runs of a locking mode stand beside
  // both our plain and our encrypted ones.
  for (const TSetting& setting : kSettings) {
    for (const TLine& line : Lines()) {
      // The pointers stay valid because line and setting are references to elements of static
      // arrays, not loop copies. One iteration per repetition means that each sample starts from a
      // fresh copy.
      benchmark::RegisterBenchmark(OursName(line, setting).c_str(), RunOurs, &line, &setting)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
      if (!setting.Encrypted)
        benchmark::RegisterBenchmark(LiteName(line, setting).c_str(), RunLite, &line, &setting)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
  }
  bench::RatioReporter reporter;
  reporter.SetRatioTitle("our time / SQLite's");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const TSetting& setting : kSettings) {
    // The pointer difference is the index in kSettings: "shared, encrypted" is 3, so its partner
    // is 2, "shared".
    const TSetting& plain = setting.Encrypted ? kSettings[&setting - kSettings - 1] : setting;
    for (const TLine& line : Lines()) {
      const auto& ours = reporter.Samples(OursName(line, setting));
      const auto& lite = reporter.Samples(LiteName(line, plain));
      // A benchmark filter on the command line can leave out one side, and then there is nothing
      // to divide by.
      if (ours.empty() || lite.empty()) continue;
      std::vector<double> oursWall, oursCpu, liteWall, liteCpu;
      for (const auto& [wall, cpu] : ours) {
        oursWall.push_back(wall);
        oursCpu.push_back(cpu);
      }
      for (const auto& [wall, cpu] : lite) {
        liteWall.push_back(wall);
        liteCpu.push_back(cpu);
      }
      const std::string label = std::string(setting.Name) + ": " + line.Name;
      // Best is set against best and median against median; single runs are not paired, as they
      // come in random order.
      reporter.RatioOf(label + ", wall best", Best(oursWall), Best(liteWall), 2);
      reporter.RatioOf(label + ", wall median", Median(oursWall), Median(liteWall), 2);
      reporter.RatioOf(label + ", CPU best", Best(oursCpu), Best(liteCpu), 2);
      reporter.RatioOf(label + ", CPU median", Median(oursCpu), Median(liteCpu), 2);
    }
  }
  benchmark::Shutdown();
  return 0;
}
