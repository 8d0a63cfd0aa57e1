/*
 * Packs a table's change counters, failure flags, last operation and modification date into a
 * fixed block of bytes, reads them back, and advances the counters. The advance functions alter
 * only the state in memory, so a caller has to encode it again to get the new bytes.
 */
#include "engine/tables/QLVTableState.h"

#include "engine/base/QLVCoding.h"

namespace qlv {

// The fields lie without gaps at offsets 0, 4, 5, 7 and 8, sixteen bytes in all; DecodeTableState
// relies on the same offsets and widths.
void EncodeTableState(const TQLVTableState& state, std::span<uint8_t, kTableStateSize> dst) {
  EncodeFixed<uint32_t>(dst.data() + 0, state.TableState);
  EncodeFixed<uint8_t>(dst.data() + 4, state.TableMetaDataState);
  EncodeFixed<uint16_t>(dst.data() + 5, state.TableFailureFlags);
  EncodeFixed<uint8_t>(dst.data() + 7, state.LastTableOperation);
  EncodeFixed<double>(dst.data() + 8, state.LastModificationDate);
}

TQLVTableState DecodeTableState(std::span<const uint8_t, kTableStateSize> src) {
  TQLVTableState state;
  state.TableState = DecodeFixed<uint32_t>(src.data() + 0);
  state.TableMetaDataState = DecodeFixed<uint8_t>(src.data() + 4);
  state.TableFailureFlags = DecodeFixed<uint16_t>(src.data() + 5);
  state.LastTableOperation = DecodeFixed<uint8_t>(src.data() + 7);
  state.LastModificationDate = DecodeFixed<double>(src.data() + 8);
  return state;
}

void AdvanceTableState(TQLVTableState& state, TQLVLastTableOperation operation, double now) {
  // Unsigned arithmetic wraps 4294967295 to 0, which is the rule.
  state.TableState = state.TableState + 1u;
  state.LastTableOperation = operation;
  state.LastModificationDate = now;
}

void AdvanceTableMetaDataState(TQLVTableState& state, TQLVLastTableOperation operation, double now) {
  // The sum is computed in a wider type and cut back to eight bits, so 255 is followed by 0.
  state.TableMetaDataState = static_cast<uint8_t>(state.TableMetaDataState + 1u);
  state.LastTableOperation = operation;
  state.LastModificationDate = now;
}

}  // namespace qlv
