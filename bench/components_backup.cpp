// Backup and restore of a 50 MB database through the database component:
// stored as it is against copying the file (made durable, as a backup is;
// aim: within 1.2x); ZLIB (level 1, the default mode) against zlib's own
// compress2 and uncompress of the same 102,400-byte blocks written to a file
// (aim: within 1.1x); a cipher (Rijndael_256, CBC) and SQLite's online
// backup of a 50 MB file of the same rows stand beside them for scale.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "bench/RowsTable.h"
#include "bench/TableWorkload.h"
#include "engine/components/QLVBackup.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"

namespace {

using namespace qlv;
using Bytes = std::vector<uint8_t>;

// Times the database component's backup and restore in three storage modes and sets them against a
// file copy, zlib and SQLite's backup. DatabaseFile builds the shared input on its first call, and
// DatabaseBytes holds its content in memory for the zlib cases and the throughput figures. The
// restore cases work on a component bound to that same shared file, so the other cases depend on a
// restore leaving it as it was. The components unit has to be started before the first component
// is made and stopped after the last is gone.
constexpr int64_t kFileSize = 50 * 1024 * 1024;
constexpr int32_t kBlockSize = 102400;

std::string FilePath(const char* name) { return (bench::BenchFolder("qlv-bench-backup-") / name).string(); }

// Gives the cursor its database data straight from the session. The cast is unchecked, so this
// cursor may be attached only to a TQLVLocalSession, as MakeDatabaseFile does.
class TBackupBenchCursor : public TQLVLocalCursor {
 protected:
  TQLVDatabaseData* SessionDatabaseData() override { return static_cast<TQLVLocalSession*>(Session())->DatabaseData(); }
};

// ROWS filled until the file holds 50 MB.
void MakeDatabaseFile(const std::string& path) {
  // Clears what an earlier run left, so that the file is created anew and the size loop below
  // starts from a new database.
  bench::RemoveDatabaseFiles(path);
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetDatabaseFileName(path);
  session->SetLockParams({1000, 1});
  TQLVOptions options;
  options.MaxSessionCount = kQLVDefaultMaxSessionCount;
  options.PageSize = 4096;
  options.ExtentPageCount = 8;
  options.RandomSearchRetryCount = 10;
  session->SetOptions(options);
  session->CreateDatabase();
  session->SetConnected(true);
  {
    // The inner scope ends the cursor's life before the session is disconnected and destroyed.
    TBackupBenchCursor cursor;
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
    // The size is checked only between transactions, so the file ends at 52,428,800 bytes or
    // somewhat more, depending on what the last 20,000 rows add.
    while (std::filesystem::file_size(path) < static_cast<uintmax_t>(kFileSize)) {
      session->StartTransaction();
      // The row number i is not reset with n: the second transaction starts at row 20,000, so the
      // rows carry on where the last batch stopped.
      for (int32_t n = 0; n < 20000; ++n, ++i) {
        cursor.InternalInitRecord(buffer.Data(), true);
        const int32_t id = bench::RowKey(i);
        bench::RowText(i, text);
        SetRecordFieldData(0, defs, &id, buffer.Data());
        SetRecordFieldData(1, defs, text, buffer.Data());
        cursor.InternalPost(true);
        // A failed post shows up in the error code, so it is checked for each row; the run stops
        // rather than measure a file with rows missing.
        if (cursor.ErrorCode() != 0) std::abort();
      }
      session->Commit(false);
    }
    // The cursor is detached from the buffer before the buffer is freed, so that it keeps no
    // pointer to released memory.
    cursor.SetCurrentRecordBuffer(nullptr);
    cursor.FreeRecordBuffer(buffer);
    cursor.CloseTable();
  }
  session->SetConnected(false);
}

const std::string& DatabaseFile() {
  // Built on the first call and reused afterwards, so that first call takes as long as filling the
  // whole database.
  static const std::string path = [] {
    std::string p = FilePath("rows.qdb");
    MakeDatabaseFile(p);
    return p;
  }();
  return path;
}

const Bytes& DatabaseBytes() {
  static const Bytes bytes = [] {
    std::ifstream in(DatabaseFile(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// Flushes the file to the disk through a descriptor of its own. fsync acts on the file and not on
// one descriptor's writes, so opening it read-only is enough.
void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

// The component on the file, closed, its backup parameters for `kind`:
// 0 stored as it is, 1 ZLIB, 2 Rijndael_256.
std::unique_ptr<TQLVDatabase> Component(TComponent& owner, int64_t kind) {
  // The owner must outlive the returned component, so callers declare the owner first. Kind 0
  // passes both tests below and keeps the default backup parameters.
  auto database = std::make_unique<TQLVDatabase>(&owner);
  database->SetDatabaseName("bench");
  database->SetDatabaseFileNameAnsi(DatabaseFile());
  database->LockParams().SetLockParams({1000, 1});
  if (kind == 1) database->BackupParams().SetCompressionAlgorithm(caZLIB);
  if (kind == 2) {
    database->BackupParams().CryptoParams().SetCryptoAlgorithm(craRijndael_256);
    database->BackupParams().CryptoParams().SetCryptoMode(acmCBC);
    database->BackupParams().CryptoParams().SetPassword("bench password");
  }
  return database;
}

void BM_Backup(benchmark::State& state) {
  TComponent owner;
  std::unique_ptr<TQLVDatabase> database = Component(owner, state.range(0));
  const std::string backup = FilePath("b.qbk");
  for (auto _ : state) database->Backup(backup);
  // Throughput counts the bytes of the database, not of the backup, so the stored, compressed and
  // encrypted rows share one scale.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DatabaseBytes().size()));
}

void BM_Restore(benchmark::State& state) {
  TComponent owner;
  std::unique_ptr<TQLVDatabase> database = Component(owner, state.range(0));
  const std::string backup = FilePath("r.qbk");
  // The backup to restore from is made once, ahead of the timed loop.
  database->Backup(backup);
  for (auto _ : state) database->Restore(backup);
  // Compares lengths only; a restore that changed the file's size marks the run as failed.
  if (std::filesystem::file_size(DatabaseFile()) != DatabaseBytes().size()) state.SkipWithError("restore differs");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DatabaseBytes().size()));
}

// A durable copy of the file, as a backup leaves one.
void BM_CopyFile(benchmark::State& state) {
  const std::string copy = FilePath("copy.qdb");
  for (auto _ : state) {
    // The target exists from the second iteration on, and without the overwrite option copy_file
    // would report an error there.
    std::filesystem::copy_file(DatabaseFile(), copy, std::filesystem::copy_options::overwrite_existing);
    // Copying alone may leave the data in the system's cache, so the flush belongs to the measured
    // work.
    SyncFile(copy);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DatabaseBytes().size()));
}

// zlib on the same blocks: compress2 at level 1 into a file, or uncompress
// the blocks of such a file into another, each written as it is made.
void BM_ZlibCompress(benchmark::State& state) {
  const Bytes& plain = DatabaseBytes();
  const std::string out = FilePath("zlib.out");
  // compressBound gives the worst-case output size for a full block, so one buffer serves each
  // block, even one that does not shrink.
  Bytes packed(compressBound(kBlockSize));
  for (auto _ : state) {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    for (size_t at = 0; at < plain.size(); at += kBlockSize) {
      // The last block may be short. 52,428,800 bytes make exactly 512 full blocks; whatever the
      // file holds beyond its last full block goes out as one smaller block.
      const uLong n = static_cast<uLong>(std::min<size_t>(kBlockSize, plain.size() - at));
      // This goes in as the buffer's capacity and comes back as the compressed length, so it has
      // to be set again for each block.
      uLongf size = static_cast<uLongf>(packed.size());
      if (compress2(packed.data(), &size, plain.data() + at, n, 1) != Z_OK) std::abort();
      // Each block is preceded by 8 bytes: its compressed length, then its plain length.
      const int32_t header[2] = {static_cast<int32_t>(size), static_cast<int32_t>(n)};
      std::fwrite(header, sizeof header, 1, f);
      std::fwrite(packed.data(), 1, size, f);
    }
    // Closing hands stdio's buffered tail to the system; a sync before it would miss those bytes.
    std::fclose(f);
    SyncFile(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}

void BM_ZlibUncompress(benchmark::State& state) {
  const Bytes& plain = DatabaseBytes();
  // The blocks are compressed up front and kept in memory, so the loop times only the unpacking
  // and the writing.
  std::vector<Bytes> blocks;
  for (size_t at = 0; at < plain.size(); at += kBlockSize) {
    const uLong n = static_cast<uLong>(std::min<size_t>(kBlockSize, plain.size() - at));
    Bytes packed(compressBound(n));
    uLongf size = static_cast<uLongf>(packed.size());
    compress2(packed.data(), &size, plain.data() + at, n, 1);
    // Trimmed to the real compressed length, because the loop below passes packed.size() as the
    // input length.
    packed.resize(size);
    blocks.push_back(std::move(packed));
  }
  const std::string out = FilePath("unzlib.out");
  Bytes block(kBlockSize);
  for (auto _ : state) {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    for (const Bytes& packed : blocks) {
      // Set to the full capacity each time, since uncompress replaces it with the length it
      // produced, which is smaller for a short last block.
      uLongf size = kBlockSize;
      if (uncompress(block.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK) std::abort();
      std::fwrite(block.data(), 1, size, f);
    }
    std::fclose(f);
    SyncFile(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}

// SQLite's online backup of a file of the same rows, about 50 MB.
const std::string& SQLiteFile() {
  static const std::string path = [] {
    std::string p = FilePath("rows.sqlite");
    sqlite3* db = nullptr;
    if (sqlite3_open(p.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "CREATE TABLE ROWS(ID INTEGER PRIMARY KEY, TXT VARCHAR(40)); CREATE INDEX IX_TXT ON ROWS(TXT);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ROWS VALUES(?, ?)", -1, &insert, nullptr);
    char text[41];
    // Grows the file in the same steps as MakeDatabaseFile: 20,000 rows per transaction, with the
    // size checked in between. The CREATE statements above have already written the file, so
    // file_size finds one.
    for (int32_t i = 0; std::filesystem::file_size(p) < static_cast<uintmax_t>(kFileSize); ) {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      for (int32_t n = 0; n < 20000; ++n, ++i) {
        bench::RowText(i, text);
        sqlite3_bind_int(insert, 1, bench::RowKey(i));
        // SQLite reads the buffer in place, so it must stay unchanged until the step is done;
        // RowText refills it only for the next row.
        sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return p;
  }();
  return path;
}

void BM_SQLiteOnlineBackup(benchmark::State& state) {
  const std::string target = FilePath("copy.sqlite");
  sqlite3* source = nullptr;
  if (sqlite3_open(SQLiteFile().c_str(), &source) != SQLITE_OK) std::abort();
  for (auto _ : state) {
    sqlite3* dest = nullptr;
    sqlite3_open(target.c_str(), &dest);
    sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
    // A page count of -1 copies all the pages in a single step, so anything but SQLITE_DONE means
    // the copy did not finish.
    if (backup == nullptr || sqlite3_backup_step(backup, -1) != SQLITE_DONE) std::abort();
    // Releases the backup object before its destination connection is closed.
    sqlite3_backup_finish(backup);
    sqlite3_close(dest);
  }
  sqlite3_close(source);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(SQLiteFile())));
}

// The arguments are the kinds that Component understands. They also end the reported names, as in
// "BM_Backup/2", which main uses for its lookups.
BENCHMARK(BM_Backup)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteOnlineBackup)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  // Has to run before the benchmarks, which create components; the inner scope below destroys the
  // reporter before the unit is stopped.
  qlv::StartComponentsUnit();
  {
    qlv::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.RatioBestAndMedian("50 MB backup, stored as it is / durable file copy", "BM_Backup/0", "BM_CopyFile", 1.2);
    reporter.RatioBestAndMedian("50 MB restore, stored as it is / durable file copy", "BM_Restore/0", "BM_CopyFile",
                                1.2);
    reporter.RatioBestAndMedian("50 MB backup, ZLIB / compress2 of the same blocks", "BM_Backup/1", "BM_ZlibCompress",
                                1.1);
    reporter.RatioBestAndMedian("50 MB restore, ZLIB / uncompress of the same blocks", "BM_Restore/1",
                                "BM_ZlibUncompress", 1.1);
    // The cipher and SQLite comparisons are given no aim; they are printed for scale only.
    reporter.RatioBestAndMedian("50 MB backup, Rijndael_256 CBC / durable file copy", "BM_Backup/2", "BM_CopyFile");
    reporter.RatioBestAndMedian("50 MB restore, Rijndael_256 CBC / durable file copy", "BM_Restore/2", "BM_CopyFile");
    reporter.RatioBestAndMedian("50 MB backup, stored as it is / SQLite online backup", "BM_Backup/0",
                                "BM_SQLiteOnlineBackup");
  }
  benchmark::Shutdown();
  qlv::StopComponentsUnit();
  return 0;
}
