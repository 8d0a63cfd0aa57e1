// The stored form of a table's state and the rules by which it advances.
//
// The 16 bytes, little-endian, the same in the table list file and in every
// stream that carries a state:
//
//   offset  width  field
//   0       4      TableState (UInt32)          data version
//   4       1      TableMetaDataState (UInt8)   definition version
//   5       2      TableFailureFlags (UInt16)   bit 0: a write was cut short
//   7       1      LastTableOperation (UInt8)   a TQLVLastTableOperation
//   8       8      LastModificationDate (Double, TDateTime, local time)
//
// The counters only have to differ from what another session saw last, so
// both wrap to 0 instead of overflowing.
#pragma once

#include <cstdint>
#include <span>

#include "engine/schema/QLVTableInfo.h"

namespace qlv {

inline constexpr uint16_t kTableFailureFlagWriting = 0x0001;

void EncodeTableState(const TQLVTableState& state, std::span<uint8_t, kTableStateSize> dst);
TQLVTableState DecodeTableState(std::span<const uint8_t, kTableStateSize> src);

// Advance one counter, record the operation and stamp `now` (TDateTime).
void AdvanceTableState(TQLVTableState& state, TQLVLastTableOperation operation, double now);
void AdvanceTableMetaDataState(TQLVTableState& state, TQLVLastTableOperation operation, double now);

}  // namespace qlv
