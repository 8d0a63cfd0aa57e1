// The setting of the dataset benchmarks: a database component on a plain
// disk file in the benchmark folder, a dataset whose cursor is a local
// cursor on a table of it, and the bare local cursor the dataset is
// measured against.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchFolder.h"
#include "bench/RowsTable.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDataSet.h"
#include "engine/components/QLVDatabase.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/tables/QLVLocalCursor.h"

namespace qlv::bench {

// A dataset over one table of its database, in physical order.
class TBenchDataSet : public TQLVDataSet {
 public:
  TBenchDataSet(TComponent* owner, std::u16string table) : TQLVDataSet(owner), FTable(std::move(table)) {}
  // The post hook, as Post reaches it once its checks and events are done.
  void PostHook() { InternalPost(); }

 protected:
  TQLVCursor* CreateHandle() override {
    std::unique_ptr<TQLVCursor> cursor(GetBaseSession()->CreateCursor(FTable, false));
    cursor->SetInMemory(false);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return cursor.release();
  }

 private:
  std::u16string FTable;
};

// The database component "db" on a new plain file, open, for the whole run.
class TBenchDatabase {
 public:
  explicit TBenchDatabase(const std::string& file) {
    StartComponentsUnit();
    FOwner = std::make_unique<TComponent>();
    const std::string path = (BenchFolder("qlv-bench-dataset-") / file).string();
    RemoveDatabaseFiles(path);
    FDatabase = new TQLVDatabase(FOwner.get());
    FDatabase->SetName("db");
    FDatabase->SetDatabaseName("db");
    FDatabase->SetDatabaseFileNameAnsi(path);
    FDatabase->CreateDatabase();
    FDatabase->Open();
  }
  ~TBenchDatabase() {
    FOwner.reset();
    StopComponentsUnit();
  }
  TBenchDatabase(const TBenchDatabase&) = delete;
  TBenchDatabase& operator=(const TBenchDatabase&) = delete;

  TQLVDatabase& Database() { return *FDatabase; }
  TComponent& Owner() { return *FOwner; }

  // A local cursor on `table`, open.
  std::unique_ptr<TQLVCursor> OpenCursor(const std::u16string& table) {
    std::unique_ptr<TQLVCursor> cursor(FDatabase->Handle()->CreateCursor(table, false));
    cursor->SetInMemory(false);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return cursor;
  }

  // ROWS-shaped `table`, empty.
  void CreateTable(const std::u16string& table) {
    std::unique_ptr<TQLVCursor> cursor(FDatabase->Handle()->CreateCursor(table, false));
    auto* local = dynamic_cast<TQLVLocalCursor*>(cursor.get());
    if (local == nullptr) std::abort();
    local->SetInMemory(false);
    CreateRowsTable(*local);
  }

  // A dataset on `table` with a window of `window` records, open.
  std::unique_ptr<TBenchDataSet> OpenDataSet(const std::u16string& table, int32_t window) {
    auto dataSet = std::make_unique<TBenchDataSet>(FOwner.get(), table);
    dataSet->SetDatabaseName("db");
    dataSet->SetBufferCount(window);
    dataSet->Open();
    return dataSet;
  }

 private:
  std::unique_ptr<TComponent> FOwner;
  TQLVDatabase* FDatabase = nullptr;  // owned by FOwner
};

}  // namespace qlv::bench
