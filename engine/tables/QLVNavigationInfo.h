// The record-fetch request that the table object, its record store, the
// record bitmap and the indexes pass to one another: where the caller stands,
// which way to move, and where it arrived.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/containers/QLVRecordID.h"
#include "engine/contracts/QLVRecordFetch.h"

namespace qlv {

struct TQLVNavigationInfo {
  int32_t SessionID = -1;
  TQLVGetRecordMode GetRecordMode = grmCurrent;
  // Object ID of the index to navigate by; -1 for storage order.
  int32_t IndexID = -1;
  // The current record on entry, the record reached on return.
  TQLVRecordID RecordID;
  // The caller's record buffer that receives the record; not owned.
  uint8_t* RecordBuffer = nullptr;
  // When set, the fields (table field numbers) the caller reads of the
  // record: a store may put only those and the null bitmap into the
  // buffer, and leave the rest as it was. Not owned.
  const std::vector<int32_t>* Fields = nullptr;
  // The caller stands before the first or after the last record.
  bool FirstPosition = false;
  bool LastPosition = false;
  TQLVGetRecordResult GetRecordResult = grrOK;
};

}  // namespace qlv
