/*
 * Sets up the "TEMP" database, gives its sessions the ID 0 and makes temporary tables under
 * generated names, while loading or saving it as a whole raises 11301.
 */
#include "engine/tables/QLVTemporaryDatabaseData.h"

#include <memory>
#include <string>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/tables/QLVTemporaryTableData.h"

namespace qlv {

TQLVTemporaryDatabaseData::TQLVTemporaryDatabaseData(int64_t recordMemoryBudget)
    : FRecordMemoryBudget(recordMemoryBudget) {
  SetKind(false, true);
  SetDatabaseNames("TEMP", u"TEMP");
}

// The ID is set after the base class has connected the session, so that 0 is what remains.
void TQLVTemporaryDatabaseData::ConnectSession(TQLVBaseSession& session) {
  TQLVDatabaseData::ConnectSession(session);
  session.SetSessionID(0);
}

TQLVTableData* TQLVTemporaryDatabaseData::CreateTableData(TQLVCursor& cursor) {
  // The pointer owns the table until the last line, so a failure in naming or adding it frees it.
  auto table = std::make_unique<TQLVTemporaryTableData>(this, kRecordsPerPage, kAllocRecordsBy, FRecordMemoryBudget);
  // Held from the search for a free name until AddTableData, so that no other thread under this
  // guard can take the name in between.
  TQLVThreadSyncGuard guard(ThreadSync(), true);
  std::u16string name;
  do {
    const std::string ansi = MakeUniqueObjectName("TEMPORARY_TABLE_");
    name.assign(ansi.begin(), ansi.end());
  } while (InternalFindTableData(name) != nullptr);
  table->SetTableName(name);
  cursor.SetTableName(name);
  AddTableData(table.get());
  return table.release();
}

void TQLVTemporaryDatabaseData::LoadDatabaseFromStream(TQLVBaseSession& /*session*/, TStream& /*stream*/) {
  RaiseQLV(11301, msg::SOperationNotSupported);
}

void TQLVTemporaryDatabaseData::SaveDatabaseToStream(TQLVBaseSession& /*session*/, TStream& /*stream*/,
                                                     uint8_t /*compressionAlgorithm*/, uint8_t /*compressionMode*/,
                                                     int32_t /*blockSize*/) {
  RaiseQLV(11301, msg::SOperationNotSupported);
}

}  // namespace qlv
