// Opening and closing a database component on an encrypted file of 10 MB
// (Rijndael, 256-bit key, CTS; a table of 40-character rows), against a bare
// local session connecting and disconnecting with the same settings: what
// the component adds (finding its session, the session lock, building the
// engine session, copying the file's settings back, the open count) should
// stay within a tenth of the engine's own work. Each side builds its engine
// session afresh on every open, as the component does.
//
// Two cases: cold (the first open of the file in the process: the file is
// opened, its header read and the password checked), and with another
// session keeping the file connected (the shared database object is
// joined). SQLite opening a plain file of the same rows and reading its
// first row stands beside them for scale, without an aim.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/RowsTable.h"
#include "bench/TableWorkload.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"

namespace {

using namespace qlv;

constexpr const char* kPassword = "bench password";
constexpr int64_t kFileSize = 10 * 1024 * 1024;

std::string FilePath(const char* name) { return (bench::BenchFolder("qlv-bench-open-") / name).string(); }

TQLVOptions BenchOptions() {
  TQLVOptions options;
  options.MaxSessionCount = kQLVDefaultMaxSessionCount;
  options.PageSize = 4096;
  options.ExtentPageCount = 8;
  options.RandomSearchRetryCount = 10;
  return options;
}

// An engine session with the settings the component hands over.
std::unique_ptr<TQLVLocalSession> BareSession(const std::string& path) {
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetDatabaseFileName(path);
  session->SetOptions(BenchOptions());
  session->SetLockParams({1000, 1});
  session->CryptoParams()->Password = kPassword;
  session->CryptoParams()->CryptoAlgorithm = craRijndael_256;
  session->CryptoParams()->CryptoMode = acmCTS;
  return session;
}

class TSessionCursor : public TQLVLocalCursor {
 protected:
  TQLVDatabaseData* SessionDatabaseData() override { return static_cast<TQLVLocalSession*>(Session())->DatabaseData(); }
};

// ROWS filled until the file holds 10 MB.
void MakeEncryptedFile(const std::string& path) {
  bench::RemoveDatabaseFiles(path);
  std::unique_ptr<TQLVLocalSession> session = BareSession(path);
  session->CreateDatabase();
  session->SetConnected(true);
  {
    TSessionCursor cursor;
    cursor.SetSession(session.get());
    cursor.SetInMemory(false);
    cursor.SetTableName(u"ROWS");
    bench::CreateRowsTable(cursor);
    cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
    cursor.SetCurrentRecordBuffer(buffer.Data());
    const TQLVFieldDefs& defs = *cursor.FieldDefs();
    char text[41];
    int32_t i = 0;
    while (std::filesystem::file_size(path) < static_cast<uintmax_t>(kFileSize)) {
      session->StartTransaction();
      for (int32_t n = 0; n < 10000; ++n, ++i) {
        cursor.InternalInitRecord(buffer.Data(), true);
        const int32_t id = bench::RowKey(i);
        bench::RowText(i, text);
        SetRecordFieldData(0, defs, &id, buffer.Data());
        SetRecordFieldData(1, defs, text, buffer.Data());
        cursor.InternalPost(true);
        if (cursor.ErrorCode() != 0) std::abort();
      }
      session->Commit(true);
    }
    cursor.SetCurrentRecordBuffer(nullptr);
    cursor.FreeRecordBuffer(buffer);
    cursor.CloseTable();
  }
  session->SetConnected(false);
}

void MakeSQLiteFile(const std::string& path) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_exec(db, "CREATE TABLE ROWS(ID INTEGER PRIMARY KEY, TXT VARCHAR(40)); CREATE INDEX IX_TXT ON ROWS(TXT);",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO ROWS VALUES(?, ?)", -1, &insert, nullptr);
  char text[41];
  for (int32_t i = 0; std::filesystem::file_size(path) < static_cast<uintmax_t>(kFileSize) || i % 10000 != 0; ++i) {
    bench::RowText(i, text);
    sqlite3_bind_int(insert, 1, bench::RowKey(i));
    sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
    if (i % 10000 == 9999) {
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

const std::string& EncryptedFile() {
  static const std::string path = [] {
    std::string p = FilePath("encrypted.qdb");
    MakeEncryptedFile(p);
    return p;
  }();
  return path;
}

const std::string& SQLiteFile() {
  static const std::string path = [] {
    std::string p = FilePath("plain.sqlite");
    MakeSQLiteFile(p);
    return p;
  }();
  return path;
}

// The component as a program sets it up: on the default session, with the
// file name and the password.
std::unique_ptr<TQLVDatabase> Component(TComponent& owner, const std::string& path) {
  auto database = std::make_unique<TQLVDatabase>(&owner);
  database->SetDatabaseFileNameAnsi(path);
  database->Options().SetOptions(BenchOptions());
  database->CryptoParams().SetPassword(kPassword);
  database->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
  database->CryptoParams().SetCryptoMode(acmCTS);
  return database;
}

// Another session on the file for the whole run, when `kept`.
std::unique_ptr<TQLVLocalSession> Keeper(bool kept) {
  if (!kept) return nullptr;
  std::unique_ptr<TQLVLocalSession> keeper = BareSession(EncryptedFile());
  keeper->SetConnected(true);
  return keeper;
}

void ComponentOpenClose(benchmark::State& state, bool kept) {
  const std::string& path = EncryptedFile();
  std::unique_ptr<TQLVLocalSession> keeper = Keeper(kept);
  TComponent owner;
  std::unique_ptr<TQLVDatabase> database = Component(owner, path);
  for (auto _ : state) {
    database->Open();
    database->Close();
  }
  if (database->Options().PageSize() != 4096) state.SkipWithError("not the file's settings");
  database.reset();
  if (keeper) keeper->SetConnected(false);
}

void SessionConnectDisconnect(benchmark::State& state, bool kept) {
  const std::string& path = EncryptedFile();
  std::unique_ptr<TQLVLocalSession> keeper = Keeper(kept);
  for (auto _ : state) {
    std::unique_ptr<TQLVLocalSession> session = BareSession(path);
    session->SetReadOnly(false);
    session->SetExclusive(false);
    session->SetConnected(true);
    session->SetConnected(false);
  }
  if (keeper) keeper->SetConnected(false);
}

void SQLiteOpenFirstRead(benchmark::State& state) {
  const std::string& path = SQLiteFile();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT ID, TXT FROM ROWS LIMIT 1", -1, &select, nullptr);
    if (sqlite3_step(select) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
}

void Register() {
  benchmark::RegisterBenchmark("component Open+Close, cold", ComponentOpenClose, false);
  benchmark::RegisterBenchmark("component Open+Close, file kept connected", ComponentOpenClose, true);
  benchmark::RegisterBenchmark("local session connect+disconnect, cold", SessionConnectDisconnect, false);
  benchmark::RegisterBenchmark("local session connect+disconnect, file kept connected", SessionConnectDisconnect, true);
  benchmark::RegisterBenchmark("SQLite open+first read, plain file", SQLiteOpenFirstRead);
}

}  // namespace

int main(int argc, char** argv) {
  StartComponentsUnit();
  Register();
  // Nine: a cold open waits on the file system, and the machine's other
  // work moves single repetitions by a third.
  if (!bench::Initialize(argc, argv, 9)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("encrypted 10 MB, cold: component Open+Close / local session", "component Open+Close, cold",
                 "local session connect+disconnect, cold", 1.1);
  reporter.Ratio("encrypted 10 MB, kept connected: component Open+Close / local session",
                 "component Open+Close, file kept connected", "local session connect+disconnect, file kept connected",
                 1.1);
  reporter.Ratio("component Open+Close, cold (encrypted) / SQLite open+first read (plain)",
                 "component Open+Close, cold", "SQLite open+first read, plain file");
  benchmark::Shutdown();
  StopComponentsUnit();
  return 0;
}
