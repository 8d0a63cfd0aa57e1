// The table list's Load, on a shared (not exclusive) plain database.
//
// Load with the stored State unchanged, the check every statement makes
// before it trusts the catalogue it holds: one read of the 12-byte header
// under the object's and the file's locks, against one bare 12-byte pread
// of the same bytes.
//
// Load after another process saved, the full re-read of a 1,000-table
// catalogue with one view (names, comments, items, views, the state map);
// printed, with no reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "RatioReporter.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/storage/QLVActiveSessionFile.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVSystemDirectory.h"
#include "engine/storage/QLVTableListFile.h"
#include "platform/os/QLVSystem.h"

namespace {

using namespace qlv;

constexpr TQLVLockParams kLockParams{10, 10};
constexpr auto kNone = TQLVDBStateType::dbstNone;
constexpr int kTableCount = 1000;

std::string TempPath(const std::string& name) {
  return TempFolder() + "qlv-bench-" + name + "-" + std::to_string(::getpid());
}

// A database whose catalogue holds `tables` tables and one view.
struct Database {
  std::string path;
  std::unique_ptr<TQLVDiskPageManager> manager;
  std::unique_ptr<TQLVTableListFile> list;

  Database(const std::string& name, int tables) : path(TempPath(name)) {
    {
      TQLVDiskPageManager creator(kLockParams);
      creator.CreateAndOpenDatabase(path, u"", 5, 4096, 8, true);
      TQLVSystemDirectory directory(&creator);
      TQLVActiveSessionFile sessions(&creator, kLockParams);
      directory.CreateDirectory();
      directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(5));
      TQLVTableListFile catalogue(&creator);
      directory.CreateFile(dbftTablesList, catalogue.CreateFile());
      TQLVInternalDBFile functions(&creator, static_cast<uint16_t>(TQLVPageTypeID::ptStoredFunctions), -1, false, false,
                                   nullptr);
      functions.CreateFile(0, -1, kNone, 0);
      directory.CreateFile(dbftStoredFunctionManager, functions.StartPageNo());
      directory.SaveDirectory();
      catalogue.Load();
      for (int i = 0; i < tables; ++i) {
        TQLVTableListItem item;
        item.TableID = catalogue.GetNewTableID();
        item.CreationDate = 45000 + i;
        const std::string tableName = "Table_" + std::to_string(i);
        catalogue.CreateTable(item, {}, std::u16string(tableName.begin(), tableName.end()), u"a comment");
        catalogue.SaveTableState(item, {});
      }
      TQLVWideStringList children;
      children.Add(u"Table_0");
      catalogue.CreateView(u"FirstTable",
                           std::make_unique<TQLVViewDef>(u"", u"SELECT * FROM Table_0", children, nullptr, false, u""));
      catalogue.Save();
      creator.CloseDatabase();
    }
    manager = std::make_unique<TQLVDiskPageManager>(kLockParams);
    bool readOnly = false;
    manager->OpenDatabase(path, u"", readOnly, false, false);
    TQLVSystemDirectory directory(manager.get());
    directory.LoadDirectory();
    list = std::make_unique<TQLVTableListFile>(manager.get());
    list->OpenFile(directory.GetFileFirstPageNo(dbftTablesList));
    list->Load();
  }
  ~Database() {
    list.reset();
    manager.reset();
    std::remove(path.c_str());
  }
};

void BM_LoadUnchanged(benchmark::State& state) {
  Database db("tl-unchanged", kTableCount);
  for (auto _ : state) db.list->Load();
  if (db.list->TableCount() != kTableCount) state.SkipWithError("tables lost");
}

void BM_BareHeaderRead(benchmark::State& state) {
  Database db("tl-pread", 1);
  const int fd = ::open(db.path.c_str(), O_RDONLY);
  const int64_t at = db.manager->OffsetToDBHeader() + kDBHeaderSize + kFSMHeaderSize;
  uint8_t header[kTLHeaderSize];
  for (auto _ : state) {
    if (::pread(fd, header, sizeof header, at) != kTLHeaderSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(header);
  }
  ::close(fd);
}

void BM_LoadChanged(benchmark::State& state) {
  Database db("tl-changed", kTableCount);
  TQLVTLHeader header = db.list->Header();
  for (auto _ : state) {
    // Another process's Save, as far as the reader can tell.
    state.PauseTiming();
    ++header.State;
    db.manager->WriteTLHeader(header);
    state.ResumeTiming();
    db.list->Load();
  }
  if (db.list->TableCount() != kTableCount) state.SkipWithError("tables lost");
  state.counters["tables"] = kTableCount;
}

BENCHMARK(BM_LoadUnchanged)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_BareHeaderRead)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_LoadChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("table list Load, State unchanged / one 12-byte pread", "BM_LoadUnchanged", "BM_BareHeaderRead", 1.5);
  if (const double ns = reporter.BestNs("BM_LoadChanged"); ns > 0) {
    std::printf("table list Load, full re-read of %d tables and a view: %s\n", kTableCount,
                qlv::bench::FormatTime(ns).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
