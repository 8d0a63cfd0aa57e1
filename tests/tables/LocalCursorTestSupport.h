// A local cursor bound to a database object the test chooses, so the cursor
// can be tested against any engine without a full session; and a session
// whose transaction flag the test sets.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVIndex.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVTableData.h"
#include "support/InertSession.h"

namespace qlv::cursortest {

class TBoundCursor : public TQLVLocalCursor {
 public:
  TBoundCursor(TQLVBaseSession* session, TQLVDatabaseData* databaseData) : LBoundDatabaseData(databaseData) {
    FSession = session;
  }

 protected:
  TQLVDatabaseData* SessionDatabaseData() override { return LBoundDatabaseData; }

 private:
  TQLVDatabaseData* LBoundDatabaseData;
};

class TCursorTransactionSession : public test::TInertSession {
 public:
  using TInertSession::TInertSession;
  bool GetInTransaction() const override { return FInTransaction; }
  bool FInTransaction = false;
};

// The values of field `fieldNo` (an Integer) of the records in the order of
// index `indexID`, read through the index.
inline std::vector<int32_t> IndexOrder(TQLVTableData& table, int32_t indexID, int32_t sessionID, int32_t fieldNo) {
  TQLVIndex* index = table.IndexManager()->OpenIndex(indexID);
  std::vector<int32_t> values;
  std::vector<uint8_t> buffer(static_cast<size_t>(table.GetRecordBufferSize()));
  TQLVNavigationInfo nav;
  nav.SessionID = sessionID;
  nav.IndexID = indexID;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = buffer.data();
  for (;;) {
    index->GetRecordBuffer(sessionID, nav);
    if (nav.GetRecordResult != grrOK) break;
    nav.FirstPosition = false;
    int32_t value = -1;
    GetRecordFieldData(fieldNo, *table.FieldDefs(), &value, buffer.data());
    values.push_back(value);
  }
  return values;
}

}  // namespace qlv::cursortest
