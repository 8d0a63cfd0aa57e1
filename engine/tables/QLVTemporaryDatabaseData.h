// TQLVTemporaryDatabaseData: the process's "TEMP" database, home of the
// temporary tables of every thread. It has no pages, no file, no stored
// functions and no views; each table keeps its own stores.
#pragma once

#include <cstdint>

#include "engine/tables/QLVDatabaseData.h"

namespace qlv {

class TQLVTemporaryDatabaseData : public TQLVDatabaseData {
 public:
  // Records per buffer and per (nominal) page of the tables it makes.
  static constexpr int32_t kRecordsPerPage = 10;
  static constexpr int32_t kAllocRecordsBy = 1000;

  // `recordMemoryBudget` for the record buffers of each table it makes
  // (below 0: the engine's temporary budget).
  explicit TQLVTemporaryDatabaseData(int64_t recordMemoryBudget = -1);
  const char* ClassName() const override { return "TQLVTemporaryDatabaseData"; }

  // Every session on "TEMP" has ID 0.
  void ConnectSession(TQLVBaseSession& session) override;
  // A new temporary table under a name no table here has; the cursor takes
  // the name.
  TQLVTableData* CreateTableData(TQLVCursor& cursor) override;
  // A temporary database is never saved or loaded as a whole (11301).
  void LoadDatabaseFromStream(TQLVBaseSession& session, TStream& stream) override;
  void SaveDatabaseToStream(TQLVBaseSession& session, TStream& stream, uint8_t compressionAlgorithm,
                            uint8_t compressionMode, int32_t blockSize) override;

 private:
  const int64_t FRecordMemoryBudget;
};

}  // namespace qlv
