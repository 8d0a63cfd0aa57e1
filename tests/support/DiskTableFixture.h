// A disk table for the tests of the disk row store: the test table over a
// table cache of a real database file, so that its pages end up in the file
// where the outside reader (tests/data/tables/disk_pages.py) can check them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "support/TestPaths.h"
#include "tests/support/TestTableData.h"

namespace qlv::test {

class TDiskTestTable : public TTestTableData {
 public:
  TDiskTestTable(TQLVDatabaseData* aDatabaseData, TQLVDiskPageManager* manager, int32_t tableID)
      : TTestTableData(aDatabaseData), LManager(manager), FTableID(tableID) {
    FCache = std::make_unique<TQLVTableCache>(manager, &manager->Cache());
    FInMemory = false;
  }
  TQLVPageManager* GetPageManager() override { return LManager; }
  int32_t GetTableID() override { return FTableID; }

  // Writes the session's pages to the file.
  void Commit() {
    ApplyChanges(TableState(), TQLVDBStateType::dbstNone, 0);
    LManager->FlushFileBuffers();
  }

 private:
  TQLVDiskPageManager* LManager;
  int32_t FTableID;
};

// Runs disk_pages.py with `args` and answers its output.
inline std::string RunDiskPagesTool(const std::string& args) {
  const std::string line = "python3 '" + std::string(QLV_TEST_DATA_DIR) + "/tables/disk_pages.py' " + args + " 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace qlv::test
