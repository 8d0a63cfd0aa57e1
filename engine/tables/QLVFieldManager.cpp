/*
 * Loads and saves a table's field definitions and fills automatic-increment columns in a record
 * buffer. Both stream methods hand the manager's engine version to the definitions first, so it
 * must be set before either call. Filling draws on the sequence manager, for null and supplied
 * values alike.
 */
#include "engine/tables/QLVFieldManager.h"

#include <cstring>

#include "engine/base/QLVException.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVSequenceManager.h"
#include "engine/tables/QLVTableManagerMessages.h"

namespace qlv {

// A null sequence manager is tolerated until a record with an automatic-increment column is
// filled, which then raises 50172.
TQLVBaseFieldManager::TQLVBaseFieldManager(TQLVTableData* tableData, TQLVBaseSequenceManager* sequenceManager)
    : FTableData(tableData), FSequenceManager(sequenceManager) {}

void TQLVBaseFieldManager::LoadFromStream(TStream& stream) {
  FFieldDefs.FEngineVersion = FEngineVersion;
  FFieldDefs.LoadFromStream(stream);
}

void TQLVBaseFieldManager::SaveToStream(TStream& stream) {
  FFieldDefs.FEngineVersion = FEngineVersion;
  FFieldDefs.SaveToStream(stream);
}

void TQLVBaseFieldManager::ApplyAutoIncValuesToRecordBuffer(TQLVBaseSession& session, uint8_t* recordBuffer) {
  if (!FFieldDefs.FAutoIncFieldsExists) return;
  const int32_t recordSize = FFieldDefs.GetMemoryRecordBufferSize();
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TQLVFieldDef* field = FFieldDefs.GetDef(i);
    // The loop index also selects the null bit, so skipped fields still count.
    if (field == nullptr || !IsAutoIncAdvancedFieldType(field->FAdvancedFieldType)) continue;
    // The value travels through an Int64: a wider slot, or one outside the
    // record, would be written past what was read.
    const int32_t size = field->FMemoryDataSize;
    // The lower bound keeps values off the null bitmap, and the 64-bit sum cannot overflow. With a
    // record size of 12, offset 4 and size 8 just fit.
    const bool fits = size > 0 && size <= static_cast<int32_t>(sizeof(int64_t)) &&
                      field->FMemoryOffset >= FFieldDefs.NullBitmapSize() &&
                      static_cast<int64_t>(field->FMemoryOffset) + size <= recordSize;
    if (FSequenceManager == nullptr || !fits)
      RaiseQLV(50172, msg::SAutoIncFieldInvalid, {field->Name(), field->FMemoryOffset, size, recordSize});
    uint8_t* slot = recordBuffer + field->FMemoryOffset;
    int64_t value = 0;
    if (IsRecordFieldNull(recordBuffer, i)) {
      value = FSequenceManager->GetNextVal(session, field->FSequenceDefObjectId);
    } else {
      std::memcpy(&value, slot, static_cast<size_t>(size));
      // A negative value of a narrow signed column stays negative, or the
      // sequence would jump to a huge last value.
      const bool isSigned = field->FBaseFieldType >= bftSignedInt8 && field->FBaseFieldType <= bftSignedInt64;
      const int32_t bits = size * 8;
      // For a signed 16-bit -5 the slot reads 65531; bit 15 is set, so subtracting 65536 restores
      // -5.
      if (isSigned && bits < 64 && (value >> (bits - 1)) != 0) value -= int64_t{1} << bits;
      FSequenceManager->GetNextVal(session, field->FSequenceDefObjectId, value);
    }
    std::memcpy(slot, &value, static_cast<size_t>(size));
    // Without this a generated value would still read as null.
    SetRecordNullBit(recordBuffer, i, false);
  }
}

}  // namespace qlv
