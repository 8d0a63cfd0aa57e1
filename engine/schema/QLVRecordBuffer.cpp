/*
 * Moves single field values between a caller's memory and a record, which holds null bits in front
 * and values at the offsets their definitions give. CheckedField turns a field number into a
 * usable definition for the three functions that take one; StoreFieldValueBytes is handed the
 * definition and checks nothing. Texts are measured up to their zero unit by TextBytes, other
 * types move at their full size.
 */
#include "engine/schema/QLVRecordBuffer.h"

#include <cstring>
#include <memory>
#include <span>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/values/QLVVariant.h"

namespace qlv {

namespace {

// Relies on the enum's order: each type from bftChar to bftWideVarchar counts as text.
bool IsTextField(const TQLVFieldDef& field) {
  return field.FBaseFieldType >= bftChar && field.FBaseFieldType <= bftWideVarchar;
}

int32_t TerminatorSize(const TQLVFieldDef& field) { return IsWideStringBaseFieldType(field.FBaseFieldType) ? 2 : 1; }

// Bytes before the terminator, looking at no more than `limit` bytes.
int32_t TextBytes(const uint8_t* p, int32_t limit, int32_t unit) {
  // A wide text ends only where both bytes of a unit are zero: 41 00 00 00 gives 2, not 1. An odd
  // byte at the end of the limit is not looked at.
  int32_t n = 0;
  if (unit == 2) {
    while (n + 1 < limit && (p[n] != 0 || p[n + 1] != 0)) n += 2;
  } else if (limit > 0) {
    // Set for every text field of every row: the library's scan goes a
    // vector at a time.
    const void* end = std::memchr(p, 0, static_cast<size_t>(limit));
    n = end != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - p) : limit;
  }
  return n;
}

const TQLVFieldDef& CheckedField(int32_t fieldNo, const TQLVFieldDefs& fieldDefs, int32_t rangeCode,
                                 int32_t layoutCode) {
  // Run for every field a record gives or takes: the definitions are read
  // in place.
  const std::span<const std::unique_ptr<TQLVMetaObjectDef>> defs = fieldDefs.Items();
  const auto count = static_cast<int32_t>(defs.size());
  if (fieldNo < 0 || fieldNo >= count) RaiseQLV(rangeCode, msg::SInvalidFieldNumber, {fieldNo, count});
  const auto* field = static_cast<const TQLVFieldDef*>(defs[static_cast<size_t>(fieldNo)].get());
  // An offset inside the null bitmap would let a value overwrite null bits, so such a field is
  // refused like an empty entry or one without a size.
  if (field == nullptr || field->FMemoryOffset < NullBitmapSize(count) || field->FMemoryDataSize <= 0)
    RaiseQLV(layoutCode, msg::SErrorGettingFieldData,
             {fieldNo, field ? field->FMemoryOffset : 0, field ? field->FMemoryDataSize : 0});
  return *field;
}

}  // namespace

bool GetRecordFieldData(int32_t fieldNo, const TQLVFieldDefs& fieldDefs, void* dest, const uint8_t* recordBuffer) {
  const TQLVFieldDef& field = CheckedField(fieldNo, fieldDefs, 10000, 10002);
  if (IsRecordFieldNull(recordBuffer, fieldNo)) return false;
  if (dest == nullptr || IsBLOBAdvancedFieldType(field.FAdvancedFieldType)) return true;
  const uint8_t* src = recordBuffer + field.FMemoryOffset;
  int32_t n = field.FMemoryDataSize;
  if (IsTextField(field)) {
    const int32_t unit = TerminatorSize(field);
    // A wide "ab" measures 4 bytes and is copied as 6 with its terminator.
    n = TextBytes(src, field.FMemoryDataSize, unit) + unit;
    // A text filling its field without a terminator would come out one unit too long and read into
    // whatever follows the field.
    if (n > field.FMemoryDataSize) n = field.FMemoryDataSize;
  }
  std::memcpy(dest, src, static_cast<size_t>(n));
  return true;
}

bool RecordFieldText(int32_t fieldNo, const TQLVFieldDefs& fieldDefs, const uint8_t* recordBuffer,
                     std::string_view& text) {
  const TQLVFieldDef& field = CheckedField(fieldNo, fieldDefs, 10000, 10002);
  // The type is tested before the null bit, so a NULL wide field answers false and leaves `text`
  // untouched.
  if (!IsTextField(field) || TerminatorSize(field) != 1) return false;
  if (IsRecordFieldNull(recordBuffer, fieldNo)) {
    text = {};
    return true;
  }
  const uint8_t* src = recordBuffer + field.FMemoryOffset;
  // The view points into the record, so it holds only while the buffer lives and the field is not
  // rewritten.
  text = {reinterpret_cast<const char*>(src), static_cast<size_t>(TextBytes(src, field.FMemoryDataSize, 1))};
  return true;
}

void SetRecordFieldData(int32_t fieldNo, const TQLVFieldDefs& fieldDefs, const void* source, uint8_t* recordBuffer) {
  const TQLVFieldDef& field = CheckedField(fieldNo, fieldDefs, 10004, 10732);
  if (source == nullptr) {
    // Only the bit changes; the old value bytes stay in the record.
    SetRecordNullBit(recordBuffer, fieldNo, true);
    return;
  }
  const auto* src = static_cast<const uint8_t*>(source);
  uint8_t* dest = recordBuffer + field.FMemoryOffset;
  if (IsTextField(field)) {
    const int32_t unit = TerminatorSize(field);
    // A one-byte field of 11 bytes has room for 10: a text of 12 is cut to 10 and its terminator
    // goes to offset 10.
    const int32_t room = field.FMemoryDataSize - unit;
    // The source is terminated; no need to look past what the field keeps.
    const int32_t n = TextBytes(src, room < 0 ? 0 : room, unit);
    // A field with no room beyond its terminator ends here too, as NULL.
    if (n == 0) {
      SetRecordNullBit(recordBuffer, fieldNo, true);
      return;
    }
    std::memcpy(dest, src, static_cast<size_t>(n));
    // Bytes after the terminator keep their former contents; reading stops before them.
    std::memset(dest + n, 0, static_cast<size_t>(unit));
  } else {
    // The source must hold at least FMemoryDataSize bytes.
    std::memcpy(dest, src, static_cast<size_t>(field.FMemoryDataSize));
  }
  SetRecordNullBit(recordBuffer, fieldNo, false);
}

void StoreFieldValueBytes(const TQLVVariant& value, const TQLVFieldDef& field, uint8_t* recordBuffer) {
  uint8_t* dest = recordBuffer + field.FMemoryOffset;
  int32_t limit = field.FMemoryDataSize;
  if (IsStringBaseFieldType(field.FBaseFieldType)) {
    // The zero fill leaves the terminator after whatever fits.
    std::memset(dest, 0, static_cast<size_t>(limit));
    limit -= TerminatorSize(field);
  }
  if (limit > 0) value.CopyDataToAddress(dest, limit);
}

}  // namespace qlv
