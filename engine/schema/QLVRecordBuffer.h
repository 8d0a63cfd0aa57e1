// Field access inside a memory record buffer laid out by TQLVFieldDefs (see
// QLVFieldDefs.h for the layout): the null bitmap and the value bytes of one
// field. Used by cursors and the table engine.
#pragma once

#include <cstdint>
#include <string_view>

namespace qlv {

class TQLVFieldDef;
class TQLVFieldDefs;
class TQLVVariant;

// Field i's null bit (byte i div 8, bit i mod 8 from the least significant).
// The caller passes a field number inside the record.
inline bool IsRecordFieldNull(const uint8_t* recordBuffer, int32_t fieldNo) {
  return (recordBuffer[fieldNo / 8] & (1u << (fieldNo % 8))) != 0;
}
inline void SetRecordNullBit(uint8_t* recordBuffer, int32_t fieldNo, bool isNull) {
  const auto mask = static_cast<uint8_t>(1u << (fieldNo % 8));
  if (isNull)
    recordBuffer[fieldNo / 8] |= mask;
  else
    recordBuffer[fieldNo / 8] &= static_cast<uint8_t>(~mask);
}

// False when the field is NULL. True without copying when `dest` is null or
// the field is of a BLOB advanced type. Otherwise copies the value into
// `dest`: texts up to and including their terminator (at most
// FMemoryDataSize bytes), other types FMemoryDataSize bytes. A field number
// outside 0..Count-1 raises 10000; a field not laid out after the bitmap
// raises 10002.
bool GetRecordFieldData(int32_t fieldNo, const TQLVFieldDefs& fieldDefs, void* dest, const uint8_t* recordBuffer);

// The text of a one-byte text field where it lies in the record, up to its
// terminator and at most FMemoryDataSize bytes; empty for a NULL. False for
// any other type. Raises as GetRecordFieldData does.
bool RecordFieldText(int32_t fieldNo, const TQLVFieldDefs& fieldDefs, const uint8_t* recordBuffer,
                     std::string_view& text);

// A null `source`, or an empty text for a text field, sets the null bit.
// Otherwise copies the value (texts cut to FMemoryDataSize less the
// terminator, then terminated; other types FMemoryDataSize bytes) and clears
// the bit. `source` texts are zero-terminated. A field number outside
// 0..Count-1 raises 10004; a field not laid out after the bitmap raises
// 10732.
void SetRecordFieldData(int32_t fieldNo, const TQLVFieldDefs& fieldDefs, const void* source, uint8_t* recordBuffer);

// Stores the bytes of `value` (not null, already of the field's base type)
// at the field's memory offset: at most FMemoryDataSize bytes, and a text is
// cut so that its terminator always fits. The null bit is left alone.
void StoreFieldValueBytes(const TQLVVariant& value, const TQLVFieldDef& field, uint8_t* recordBuffer);

}  // namespace qlv
