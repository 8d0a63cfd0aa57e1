// Field types of the engine and the tables that tie them together.
//
// A value carries a base field type (how its bytes are laid out) and a column
// carries an advanced field type (what SQL or a dataset declared). Both
// enumerations are stored by ordinal in schema and value streams, so their
// order is part of the file format.
//
// Layout of a value of each base type for a declared size n (little-endian):
//
//   type                          size        contents
//   bftChar, bftVarchar           n + 1       8-bit text, zero-terminated
//   bftWideChar, bftWideVarchar   2(n + 1)    UTF-16 text, zero code unit
//   bftSignedInt8..64             1/2/4/8     two's complement integer
//   bftUnsignedInt8..32           1/2/4       unsigned integer
//   bftSingle, bftDouble          4/8         IEEE 754
//   bftExtended                   10          x87 80-bit extended
//   bftDate                       4           Int32 day number (TQLVDateTime::Date)
//   bftTime                       4           Int32 ms since midnight
//   bftDateTime                   8           TQLVDateTime: Date, then Time
//   bftBlob, bftClob, bftWideClob 8           the slot a record gives a large object;
//                                             as a value the whole content
//   bftLogical                    2           16-bit flag, 0 false, else true
//   bftCurrency                   8           the amount as a double
//   bftBytes, bftVarBytes         n           raw bytes
//   bftUnknown, bftBFile          -           no storage (error 30050)
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/QLVCoding.h"
#include "platform/dataset/QLVDataFieldType.h"

namespace qlv {

// clang-format off
enum TQLVBaseFieldType : uint8_t {
  bftUnknown,       // 0
  bftChar,          // 1
  bftWideChar,      // 2
  bftVarchar,       // 3
  bftWideVarchar,   // 4
  bftSignedInt8,    // 5
  bftSignedInt16,   // 6
  bftSignedInt32,   // 7
  bftSignedInt64,   // 8
  bftUnsignedInt8,  // 9
  bftUnsignedInt16, // 10
  bftUnsignedInt32, // 11
  bftSingle,        // 12
  bftDouble,        // 13
  bftExtended,      // 14
  bftDate,          // 15
  bftTime,          // 16
  bftDateTime,      // 17
  bftBlob,          // 18
  bftClob,          // 19
  bftWideClob,      // 20
  bftLogical,       // 21
  bftCurrency,      // 22
  bftBytes,         // 23
  bftVarBytes,      // 24
  bftBFile          // 25
};
inline constexpr int kQLVBaseFieldTypeCount = 26;

enum TQLVAdvancedFieldType : uint8_t {
  aftUnknown,          // 0
  aftChar,             // 1
  aftString,           // 2
  aftWideChar,         // 3
  aftWideString,       // 4
  aftShortint,         // 5
  aftSmallint,         // 6
  aftInteger,          // 7
  aftLargeint,         // 8
  aftByte,             // 9
  aftWord,             // 10
  aftCardinal,         // 11
  aftAutoInc,          // 12
  aftAutoIncShortint,  // 13
  aftAutoIncSmallint,  // 14
  aftAutoIncInteger,   // 15
  aftAutoIncLargeint,  // 16
  aftAutoIncByte,      // 17
  aftAutoIncWord,      // 18
  aftAutoIncCardinal,  // 19
  aftSingle,           // 20
  aftDouble,           // 21
  aftExtended,         // 22
  aftBoolean,          // 23
  aftCurrency,         // 24
  aftDate,             // 25
  aftTime,             // 26
  aftDateTime,         // 27
  aftTimeStamp,        // 28
  aftBytes,            // 29
  aftVarBytes,         // 30
  aftBlob,             // 31
  aftGraphic,          // 32
  aftMemo,             // 33
  aftFormattedMemo,    // 34
  aftWideMemo          // 35
};
inline constexpr int kQLVAdvancedFieldTypeCount = 36;

// The engine's date and time: a proleptic Gregorian day number with
// 0001-01-01 as day 1 and the milliseconds since midnight. Packed on disk as
// Date then Time, each a little-endian Int32 (8 bytes).
struct TQLVDateTime {
  int32_t Date;
  int32_t Time;
  friend bool operator==(const TQLVDateTime&, const TQLVDateTime&) = default;
};
inline constexpr int32_t kQLVNullDate = INT32_MIN;  // no date
inline constexpr int32_t kQLVNullTime = -1;         // no time
inline constexpr int32_t kQLVDateDelta = 693594;    // day of 1899-12-30
inline constexpr int32_t kQLVMSecsPerDay = 86400000;

// The platform's date-time: days since 1899-12-30, time of day as fraction.
using TDateTime = double;

// One row of the SQL type-name table.
struct TSQLFieldType {
  std::string_view SqlName;
  TQLVAdvancedFieldType AdvancedFieldType;
  TQLVBaseFieldType BaseFieldType;
  TFieldType FieldType;
};

// Display name of an advanced type.
struct TQLVFieldTypeDesc {
  std::string_view Name;
  TQLVAdvancedFieldType AdvancedFieldType;
};
// clang-format on

// The 59 rows of the SQL type-name table, in lookup order (row 1 first).
// Every map below takes the first matching row, so the order decides them.
std::span<const TSQLFieldType> SQLFieldTypes();
// The 35 display names (every advanced type except aftUnknown).
std::span<const TQLVFieldTypeDesc> FieldTypeDescs();

// ---- Type maps ----
TQLVBaseFieldType AdvancedToBaseFieldType(TQLVAdvancedFieldType t);
TQLVAdvancedFieldType BaseToAdvancedFieldType(TQLVBaseFieldType t);
// Raises 30289 "Unknown DataType: '%s'" (the ordinal) for a field type no
// row carries.
TQLVAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType t);
TFieldType AdvancedFieldTypeToFieldType(TQLVAdvancedFieldType t);
// "Unknown" when no row matches. These names appear in error texts.
std::string_view AdvancedFieldTypeToSQLName(TQLVAdvancedFieldType t);
std::string_view BaseFieldTypeToSQLName(TQLVBaseFieldType t);
// Case-insensitive, matched through the upper-cased name hash only;
// bftUnknown when no row matches.
TQLVBaseFieldType SQLNameToBaseFieldType(std::string_view name);

// ---- Sizes ----
// Bytes a value of `t` occupies for a declared size `n` (see the table at
// the top). Raises 30050 "Unknown DataType: '%s'" for bftUnknown, bftBFile
// and any higher ordinal, and EQLVIntOverflow when n + 1 or its doubling
// leaves the Int32 range.
int32_t GetBaseFieldTypeDataSize(TQLVBaseFieldType t, int32_t n);

// The size of a fixed-size base type's value (independent of any declared
// size), or 0 for the text, large-object and byte types.
constexpr int32_t FixedBaseFieldTypeSize(TQLVBaseFieldType t) {
  switch (t) {
    case bftSignedInt8:
    case bftUnsignedInt8: return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical: return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime: return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    case bftCurrency: return 8;
    case bftExtended: return 10;
    default: return 0;
  }
}

// The value of type T (an integer or floating type of the table above) at
// the start of `bytes`; a shorter span reads as if zero-extended. Inline:
// value comparison and conversion read every operand through it.
template <typename T>
inline T LoadValueAs(std::span<const uint8_t> bytes) {
  if (bytes.size() >= sizeof(T)) return DecodeFixed<T>(bytes.data());
  uint8_t raw[sizeof(T)] = {};
  std::copy(bytes.begin(), bytes.end(), raw);
  return DecodeFixed<T>(raw);
}
// The 10-byte bftExtended value at the start of `bytes`, zero-extended alike.
inline long double LoadExtendedValue(std::span<const uint8_t> bytes) {
  if (bytes.size() >= kExtendedSize) return DecodeExtended(bytes.data());
  uint8_t raw[kExtendedSize] = {};
  std::copy(bytes.begin(), bytes.end(), raw);
  return DecodeExtended(raw);
}

// Bytes before the terminator of a zero-terminated text: for the wide
// advanced types (aftWideChar, aftWideString, aftWideMemo) counted in 2-byte
// steps up to the first zero code unit, otherwise up to the first zero byte.
// 0 for nullptr. The caller guarantees a terminator.
int32_t GetStringDataSize(const void* buffer, TQLVAdvancedFieldType t);

// ---- Date and time conversions (pure) ----
TDateTime QLVDateToTDate(int32_t date);  // 0.0 for the null date
// Truncates toward zero; EQLVRangeError when the day number leaves Int32.
int32_t TDateToQLVDate(TDateTime d);
TDateTime QLVTimeToTTime(int32_t time);  // 0.0 for -1
// The fraction as milliseconds, ties to even; a fraction that rounds up to
// a whole day is midnight (0).
int32_t TTimeToQLVTime(TDateTime d);
TDateTime QLVDateTimeToTDateTime(const TQLVDateTime& dt);
TQLVDateTime TDateTimeToQLVDateTime(TDateTime d);

// ---- Type classes ----
constexpr bool IsBLOBBaseFieldType(TQLVBaseFieldType t) { return t == bftBlob || t == bftClob || t == bftWideClob; }
constexpr bool IsBLOBAdvancedFieldType(TQLVAdvancedFieldType t) {
  return t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo || t == aftWideMemo;
}
constexpr bool IsVarcharBaseFieldType(TQLVBaseFieldType t) { return t == bftVarchar || t == bftWideVarchar; }
constexpr bool IsVarcharAdvancedFieldType(TQLVAdvancedFieldType t) { return t == aftString || t == aftWideString; }
constexpr bool IsStringBaseFieldType(TQLVBaseFieldType t) {
  return (t >= bftChar && t <= bftWideVarchar) || t == bftClob || t == bftWideClob;
}
constexpr bool IsStringAdvancedFieldType(TQLVAdvancedFieldType t) { return t >= aftChar && t <= aftWideString; }
constexpr bool IsWideStringBaseFieldType(TQLVBaseFieldType t) {
  return t == bftWideChar || t == bftWideVarchar || t == bftWideClob;
}
constexpr bool IsWideStringAdvancedFieldType(TQLVAdvancedFieldType t) {
  return t == aftWideChar || t == aftWideString || t == aftWideMemo;
}
constexpr bool IsBytesAdvancedFieldType(TQLVAdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }
constexpr bool IsAutoIncAdvancedFieldType(TQLVAdvancedFieldType t) {
  return t >= aftAutoInc && t <= aftAutoIncCardinal;
}
constexpr bool IsNumericBaseFieldType(TQLVBaseFieldType t) {
  return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency;
}
constexpr bool IsIntegerBaseFieldType(TQLVBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
constexpr bool IsDateTimeBaseFieldType(TQLVBaseFieldType t) { return t >= bftDate && t <= bftDateTime; }
constexpr bool IsScalarAdvancedFieldType(TQLVAdvancedFieldType t) { return t >= aftChar && t <= aftTimeStamp; }

}  // namespace qlv
