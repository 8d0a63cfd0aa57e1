// The table component over 100,000 rows (ID integer primary key, TXT of 20
// characters), against SQLite on the same rows:
//
// - a scan reading both columns of every row through the component's
//   fields, against SQLite stepping SELECT ID, TXT FROM ROWS: on a plain
//   file (aim: within 3x), beside it on a Rijndael-encrypted file and in
//   MEMORY (against ":memory:"). The scans run in a transaction: SQLite's
//   SELECT takes its read lock once, and so does our transaction, where
//   outside one every fetch checks the file for other processes' changes
//   (that scan stands beside, once); in MEMORY the engine cursor read
//   directly stands beside as well, for what the component adds;
// - 10,000 FindKey calls on the primary key reading TXT, against a prepared
//   SQLite point query (aim: within 3x);
// - the record copier moving the rows into an empty table in one
//   transaction, against a hand loop of insert, field copy and post over the
//   same components (aim: within 1.2x), SQLite's INSERT ... SELECT beside.
//
// Every side commits what it copied within its timing; emptying the target
// is left out of it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/TableWorkload.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVRecordCopier.h"
#include "engine/components/QLVTable.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"

namespace {

using namespace qlv;

constexpr int32_t kRows = 100000;
constexpr int32_t kProbes = 10000;
constexpr int32_t kTextSize = 20;

enum class TStore { Plain, Encrypted, Memory };

std::string FilePath(const char* name) { return (bench::BenchFolder("qlv-bench-table-") / name).string(); }

void RowText20(int32_t i, char (&text)[kTextSize + 1]) {
  char full[41];
  bench::RowText(i, full);
  std::snprintf(text, sizeof text, "%s", full + 40 - kTextSize);
}

// The program's components: one database component per store, each with
// ROWS filled and an empty COPY of the same columns.
class TComponents {
 public:
  TComponents() {
    FPlain = FileDatabase("plain", FilePath("plain.qdb"), false);
    FEncrypted = FileDatabase("encrypted", FilePath("encrypted.qdb"), true);
    FMemory = std::make_unique<TQLVDatabase>(&FOwner);
    FMemory->SetDatabaseName("MEMORY");
    FMemory->SetInMemory(true);
    FMemory->Open();
    for (TQLVDatabase* database : {FPlain.get(), FEncrypted.get(), FMemory.get()}) {
      Create(*database, u"ROWS", true);
      Create(*database, u"COPY", false);
    }
  }
  ~TComponents() {
    FTables.clear();
    for (TQLVDatabase* database : {FPlain.get(), FEncrypted.get(), FMemory.get()}) database->Close();
  }

  TQLVDatabase& Database(TStore store) {
    return store == TStore::Plain ? *FPlain : store == TStore::Encrypted ? *FEncrypted : *FMemory;
  }
  // A table component on `name` of the store's database, not open.
  TQLVTable& Table(TStore store, const std::u16string& name) {
    TQLVDatabase& database = Database(store);
    auto table = std::make_unique<TQLVTable>(&FOwner);
    if (database.InMemory()) table->SetInMemory(true);
    table->SetDatabaseName(database.DatabaseName());
    table->SetTableName(name);
    FTables.push_back(std::move(table));
    return *FTables.back();
  }

 private:
  std::unique_ptr<TQLVDatabase> FileDatabase(const std::string& name, const std::string& path, bool encrypted) {
    bench::RemoveDatabaseFiles(path);
    auto database = std::make_unique<TQLVDatabase>(&FOwner);
    database->SetDatabaseName(name);
    database->SetDatabaseFileNameAnsi(path);
    if (encrypted) {
      database->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
      database->CryptoParams().SetCryptoMode(acmCTS);
      database->CryptoParams().SetPassword("bench password");
    }
    database->CreateDatabase();
    database->Open();
    return database;
  }

  void Create(TQLVDatabase& database, const std::u16string& name, bool fill) {
    TQLVTable table(&FOwner);
    if (database.InMemory()) table.SetInMemory(true);
    table.SetDatabaseName(database.DatabaseName());
    table.SetTableName(name);
    table.FieldDefs().Add("ID", ftInteger, 0, true);
    table.FieldDefs().Add("TXT", ftString, kTextSize);
    table.IndexDefs().Add({"PK", "ID", "", "", ixPrimary});
    table.CreateTable();
    if (!fill) return;
    table.Open();
    TField& id = table.FieldByName("ID");
    TField& txt = table.FieldByName("TXT");
    if (!database.InMemory()) database.StartTransaction();
    char text[kTextSize + 1];
    for (int32_t i = 0; i < kRows; ++i) {
      RowText20(i, text);
      table.Append();
      id.SetAsInteger(bench::RowKey(i));
      txt.SetAsString(text);
      table.Post();
    }
    if (!database.InMemory()) database.Commit(false);
    table.Close();
  }

  TComponent FOwner;
  std::unique_ptr<TQLVDatabase> FPlain, FEncrypted, FMemory;
  std::vector<std::unique_ptr<TQLVTable>> FTables;
};

// Made on first use, freed before the engine's units stop.
std::unique_ptr<TComponents> gComponents;

TComponents& Components() {
  if (!gComponents) gComponents = std::make_unique<TComponents>();
  return *gComponents;
}

// ---------------------------------------------------------------- SQLite

class TSQLite {
 public:
  explicit TSQLite(bool inMemory) {
    const std::string path = inMemory ? ":memory:" : FilePath("plain.sqlite");
    if (!inMemory) bench::RemoveDatabaseFiles(path);
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) std::abort();
    Exec("CREATE TABLE ROWS(ID INTEGER PRIMARY KEY, TXT VARCHAR(20)); CREATE TABLE COPY(ID INTEGER PRIMARY KEY, "
         "TXT VARCHAR(20)); BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO ROWS VALUES(?, ?)");
    char text[kTextSize + 1];
    for (int32_t i = 0; i < kRows; ++i) {
      RowText20(i, text);
      sqlite3_bind_int(insert, 1, bench::RowKey(i));
      sqlite3_bind_text(insert, 2, text, kTextSize, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~TSQLite() { sqlite3_close(FDb); }
  void Exec(const char* sql) {
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    return statement;
  }

 private:
  sqlite3* FDb = nullptr;
};

TSQLite& SQLite(bool inMemory) {
  static TSQLite file(false);
  static TSQLite memory(true);
  return inMemory ? memory : file;
}

// ---------------------------------------------------------------- scans

// In a transaction the scan checks the file for other processes' changes
// once, as SQLite's SELECT takes its read lock once; outside one every
// fetch does.
void TableScan(benchmark::State& state, TStore store, bool inTransaction) {
  TQLVDatabase& database = Components().Database(store);
  TQLVTable& table = Components().Table(store, u"ROWS");
  table.Open();
  if (inTransaction) database.StartTransaction();
  TField& id = table.FieldByName("ID");
  TField& txt = table.FieldByName("TXT");
  for (auto _ : state) {
    int64_t sum = 0;
    size_t chars = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      sum += id.AsInteger();
      chars += txt.AsString().size();
    }
    benchmark::DoNotOptimize(sum);
    if (chars != static_cast<size_t>(kRows) * kTextSize) state.SkipWithError("rows missing");
  }
  if (inTransaction) database.Commit(false);
  table.Close();
}

// The engine cursor the component reads through, on its own: what the
// component adds is the difference.
void CursorScan(benchmark::State& state, TStore store) {
  TQLVDatabase& database = Components().Database(store);
  std::unique_ptr<TQLVCursor> cursor(database.Handle()->CreateCursor(u"ROWS", false));
  cursor->SetInMemory(database.InMemory());
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  cursor->SetCurrentRecordBuffer(buffer.Data());
  for (auto _ : state) {
    int64_t sum = 0;
    size_t chars = 0;
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      char text[kTextSize + 1] = {};
      cursor->GetFieldData(0, reinterpret_cast<uint8_t*>(&id), buffer.Data());
      cursor->GetFieldData(1, reinterpret_cast<uint8_t*>(text), buffer.Data());
      sum += id;
      chars += std::string(text).size();
    }
    benchmark::DoNotOptimize(sum);
    if (chars != static_cast<size_t>(kRows) * kTextSize) state.SkipWithError("rows missing");
  }
  cursor->SetCurrentRecordBuffer(nullptr);
  cursor->FreeRecordBuffer(buffer);
}

void SQLiteScan(benchmark::State& state, bool inMemory) {
  sqlite3_stmt* select = SQLite(inMemory).Prepare("SELECT ID, TXT FROM ROWS");
  for (auto _ : state) {
    int64_t sum = 0;
    size_t chars = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0);
      chars += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))).size();
    }
    sqlite3_reset(select);
    benchmark::DoNotOptimize(sum);
    if (chars != static_cast<size_t>(kRows) * kTextSize) state.SkipWithError("rows missing");
  }
  sqlite3_finalize(select);
}

// ---------------------------------------------------------------- point lookups

void TableFindKey(benchmark::State& state) {
  TQLVTable& table = Components().Table(TStore::Plain, u"ROWS");
  table.SetIndexName(u"PK");
  table.Open();
  TField& txt = table.FieldByName("TXT");
  const std::vector<int32_t> keys = bench::ProbeKeys(kRows, kProbes);
  std::vector<TQLVPlatformVariant> key(1);
  for (auto _ : state) {
    size_t chars = 0;
    for (int32_t k : keys) {
      key[0] = TQLVPlatformVariant::Integer(k);
      if (table.FindKey(key)) chars += txt.AsString().size();
    }
    if (chars != keys.size() * kTextSize) state.SkipWithError("keys missing");
  }
  table.Close();
}

void SQLiteFindKey(benchmark::State& state) {
  sqlite3_stmt* select = SQLite(false).Prepare("SELECT TXT FROM ROWS WHERE ID = ?");
  const std::vector<int32_t> keys = bench::ProbeKeys(kRows, kProbes);
  for (auto _ : state) {
    size_t chars = 0;
    for (int32_t k : keys) {
      sqlite3_bind_int(select, 1, k);
      if (sqlite3_step(select) == SQLITE_ROW)
        chars += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))).size();
      sqlite3_reset(select);
    }
    if (chars != keys.size() * kTextSize) state.SkipWithError("keys missing");
  }
  sqlite3_finalize(select);
}

// ---------------------------------------------------------------- copies

// Copies ROWS into an emptied COPY of the plain file in one transaction.
template <typename Copy>
void TableCopy(benchmark::State& state, Copy&& copy) {
  TQLVDatabase& database = Components().Database(TStore::Plain);
  TQLVTable& source = Components().Table(TStore::Plain, u"ROWS");
  TQLVTable& dest = Components().Table(TStore::Plain, u"COPY");
  source.Open();
  for (auto _ : state) {
    state.PauseTiming();
    dest.Close();
    dest.EmptyTable();
    dest.Open();
    state.ResumeTiming();
    database.StartTransaction();
    copy(source, dest);
    database.Commit(false);
  }
  if (dest.RecordCount() != kRows) state.SkipWithError("rows missing");
  dest.Close();
  source.Close();
}

void CopierCopy(benchmark::State& state) {
  TableCopy(state, [](TQLVTable& source, TQLVTable& dest) {
    std::u16string log;
    CopyDataSetRecords(source, dest, true, tbopCopy, true, nullptr, log);
    if (!log.empty()) std::abort();
  });
}

void HandLoopCopy(benchmark::State& state) {
  TableCopy(state, [](TQLVTable& source, TQLVTable& dest) {
    TField& id = source.FieldByName("ID");
    TField& txt = source.FieldByName("TXT");
    TField& destID = dest.FieldByName("ID");
    TField& destTxt = dest.FieldByName("TXT");
    for (source.First(); !source.Eof(); source.Next()) {
      dest.Insert();
      destID.SetAsVariant(id.AsVariant());
      destTxt.SetAsVariant(txt.AsVariant());
      dest.Post();
    }
  });
}

void SQLiteInsertSelect(benchmark::State& state) {
  TSQLite& sqlite = SQLite(false);
  for (auto _ : state) {
    state.PauseTiming();
    sqlite.Exec("DELETE FROM COPY");
    state.ResumeTiming();
    sqlite.Exec("BEGIN; INSERT INTO COPY SELECT ID, TXT FROM ROWS; COMMIT");
  }
}

void Register() {
  benchmark::RegisterBenchmark("table scan in a transaction, plain file", TableScan, TStore::Plain, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("table scan in a transaction, encrypted file", TableScan, TStore::Encrypted, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("table scan, each fetch checking the plain file", TableScan, TStore::Plain, false)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("table scan, MEMORY", TableScan, TStore::Memory, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("engine cursor scan, MEMORY", CursorScan, TStore::Memory)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SQLite scan, file", SQLiteScan, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SQLite scan, :memory:", SQLiteScan, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("table FindKey x10^4, plain file", TableFindKey)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SQLite point query x10^4, file", SQLiteFindKey)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("CopyDataSetRecords, plain file", CopierCopy)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("hand loop insert+copy+post, plain file", HandLoopCopy)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SQLite INSERT ... SELECT, file", SQLiteInsertSelect)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  StartComponentsUnit();
  Register();
  if (!bench::Initialize(argc, argv, 5)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("10^5 rows, plain file: table scan / SQLite scan", "table scan in a transaction, plain file",
                 "SQLite scan, file", 3);
  reporter.Ratio("10^5 rows, encrypted file: table scan / SQLite scan (plain)",
                 "table scan in a transaction, encrypted file", "SQLite scan, file");
  reporter.Ratio("10^5 rows, plain file, each fetch checking the file: table scan / SQLite scan",
                 "table scan, each fetch checking the plain file/iterations:1", "SQLite scan, file");
  reporter.Ratio("10^5 rows, MEMORY: table scan / SQLite :memory: scan", "table scan, MEMORY",
                 "SQLite scan, :memory:");
  reporter.Ratio("10^5 rows, MEMORY: table scan / engine cursor scan", "table scan, MEMORY",
                 "engine cursor scan, MEMORY");
  reporter.Ratio("10^4 primary-key lookups: FindKey / SQLite point query", "table FindKey x10^4, plain file",
                 "SQLite point query x10^4, file", 3);
  reporter.Ratio("10^5 rows in one transaction: CopyDataSetRecords / hand loop", "CopyDataSetRecords, plain file",
                 "hand loop insert+copy+post, plain file", 1.2);
  reporter.Ratio("10^5 rows in one transaction: CopyDataSetRecords / SQLite INSERT ... SELECT",
                 "CopyDataSetRecords, plain file", "SQLite INSERT ... SELECT, file");
  benchmark::Shutdown();
  gComponents.reset();
  StopComponentsUnit();
  return 0;
}
