// Small types the dataset components share: the compression algorithms as
// the components publish them, and the operations their progress events
// name.
#pragma once

#include <cstdint>

namespace qlv {

// The engine's compression algorithms (TQLVCompressionAlgorithm) in the
// same order.
enum TCompressionAlgorithm : uint8_t { caNone, caZLIB, caBZIP, caPPM };

enum TQLVDatabaseOperation : uint8_t {
  dbopCompact,
  dbopRepair,
  dbopCopy,
  dbopChangeDatabaseSettings,
  dbopBackup,
  dbopRestore
};

enum TQLVTableOperation : uint8_t {
  tbopImport,
  tbopExport,
  tbopCopy,
  tbopRestructure,
  tbopRepair,
  tbopBatchAppend,
  tbopBatchUpdate,
  tbopBatchAppendUpdate,
  tbopBatchCopy,
  tbopBatchDelete
};

}  // namespace qlv
