/*
 * Static tables tie SQL type names, advanced types, base types and platform field types together,
 * and the maps take the first matching row of one of them. Maps from a type go through row indexes
 * built at compile time, names are found through hashes computed on first use, and the two
 * functions giving SQL names scan the rows. The rest computes value sizes and converts between the
 * engine's day number plus milliseconds and the platform's fractional days. Nothing here changes
 * after it is set up, so no call depends on an earlier one.
 */
#include "engine/values/QLVFieldTypes.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/base/QLVRuntimeErrors.h"

namespace qlv {

namespace {

// Row order is behaviour: where rows share a type, the upper one answers for it. FLOAT stands
// before DOUBLE, so aftDouble is named "FLOAT", and INTEGER stands before AUTOINC, so
// bftSignedInt32 maps to aftInteger. The three extra BLOB rows can only be reached through their
// platform field type. The array size must follow the rows: with too few, zeroed rows fill the
// end, with too many it does not compile.
constexpr std::array<TSQLFieldType, 59> kSQLFieldTypes = {{
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftFixedWideChar},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftShortint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftShortint},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftByte},
    {"BYTE", aftByte, bftUnsignedInt8, ftByte},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLongWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLongWord},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftChar, bftChar, ftGuid},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
}};

// Names for display, which no map in this file reads; they differ from the SQL names, as aftString
// is "Varchar" here and "STRING" above.
constexpr std::array<TQLVFieldTypeDesc, 35> kFieldTypeDescs = {{
    {"Char", aftChar},
    {"Varchar", aftString},
    {"WideChar", aftWideChar},
    {"WideVarchar", aftWideString},
    {"ShortInt", aftShortint},
    {"SmallInt", aftSmallint},
    {"Integer", aftInteger},
    {"LargeInt", aftLargeint},
    {"Byte", aftByte},
    {"Word", aftWord},
    {"Cardinal", aftCardinal},
    {"AutoInc", aftAutoInc},
    {"AutoIncShortInt", aftAutoIncShortint},
    {"AutoIncSmallInt", aftAutoIncSmallint},
    {"AutoIncInteger", aftAutoIncInteger},
    {"AutoIncLargeInt", aftAutoIncLargeint},
    {"AutoIncByte", aftAutoIncByte},
    {"AutoIncWord", aftAutoIncWord},
    {"AutoIncCardinal", aftAutoIncCardinal},
    {"Single", aftSingle},
    {"Double", aftDouble},
    {"Extended", aftExtended},
    {"Boolean", aftBoolean},
    {"Currency", aftCurrency},
    {"Date", aftDate},
    {"Time", aftTime},
    {"DateTime", aftDateTime},
    {"TimeStamp", aftTimeStamp},
    {"Memo", aftMemo},
    {"WideMemo", aftWideMemo},
    {"FormattedMemo", aftFormattedMemo},
    {"BLOB", aftBlob},
    {"Graphic", aftGraphic},
    {"Bytes", aftBytes},
    {"VarBytes", aftVarBytes},
}};

// By the value of the type looked up (every type is one byte): the first
// row of kSQLFieldTypes with that type, or -1. Types are mapped for every
// value a statement fits or casts: a scan of the rows each time shows.
template <class Type>
constexpr std::array<int8_t, 256> FirstRowOf(Type TSQLFieldType::*column) {
  std::array<int8_t, 256> rows{};
  // Row 0 is a real row, so "no row" needs a value of its own; with 59 rows every index fits
  // int8_t.
  rows.fill(-1);
  for (size_t i = 0; i < kSQLFieldTypes.size(); ++i) {
    int8_t& row = rows[static_cast<uint8_t>(kSQLFieldTypes[i].*column)];
    // Only an empty slot is filled, which keeps the first row: aftDateTime has one row, but for
    // bftDateTime the DATETIME row stays and TIMESTAMP is passed over.
    if (row < 0) row = static_cast<int8_t>(i);
  }
  return rows;
}

constexpr std::array<int8_t, 256> kRowOfAdvanced = FirstRowOf(&TSQLFieldType::AdvancedFieldType);
constexpr std::array<int8_t, 256> kRowOfBase = FirstRowOf(&TSQLFieldType::BaseFieldType);
constexpr std::array<int8_t, 256> kRowOfFieldType = FirstRowOf(&TSQLFieldType::FieldType);

// The pointer leads into the static table, so it stays valid and is never freed; callers must
// handle nullptr for a type without a row.
template <class Type>
const TSQLFieldType* FirstRow(const std::array<int8_t, 256>& rows, Type t) {
  const int8_t row = rows[static_cast<uint8_t>(t)];
  return row < 0 ? nullptr : &kSQLFieldTypes[static_cast<size_t>(row)];
}

}  // namespace

// The span views the static table itself, without a copy, so it may be kept.
std::span<const TSQLFieldType> SQLFieldTypes() { return kSQLFieldTypes; }
std::span<const TQLVFieldTypeDesc> FieldTypeDescs() { return kFieldTypeDescs; }

// Not the inverse of BaseToAdvancedFieldType: aftTimeStamp gives bftDateTime, which maps back to
// aftDateTime.
TQLVBaseFieldType AdvancedToBaseFieldType(TQLVAdvancedFieldType t) {
  const TSQLFieldType* row = FirstRow(kRowOfAdvanced, t);
  return row != nullptr ? row->BaseFieldType : bftUnknown;
}

// Several advanced types share one base type, so the result is the plain form: bftSignedInt8 gives
// aftShortint, never aftAutoIncShortint. bftUnknown and bftBFile have no row and give aftUnknown.
TQLVAdvancedFieldType BaseToAdvancedFieldType(TQLVBaseFieldType t) {
  const TSQLFieldType* row = FirstRow(kRowOfBase, t);
  return row != nullptr ? row->AdvancedFieldType : aftUnknown;
}

// Unlike the other maps it raises when no row matches. Types sharing a field type fall together:
// ftFloat gives aftDouble, although SINGLE and EXTENDED carry ftFloat too.
TQLVAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType t) {
  const TSQLFieldType* row = FirstRow(kRowOfFieldType, t);
  if (row == nullptr) RaiseQLV(30289, msg::SUnknownDataType, {std::to_string(static_cast<int>(t))});
  return row->AdvancedFieldType;
}

// A detour through the field type can lose detail: aftAutoIncLargeint gives ftLargeint, which
// leads back to aftLargeint.
TFieldType AdvancedFieldTypeToFieldType(TQLVAdvancedFieldType t) {
  const TSQLFieldType* row = FirstRow(kRowOfAdvanced, t);
  return row != nullptr ? row->FieldType : ftUnknown;
}

// The view points at a string literal and stays valid. Among synonyms the first name wins, so
// aftSmallint reads "SIGNEDINT16".
std::string_view AdvancedFieldTypeToSQLName(TQLVAdvancedFieldType t) {
  for (const auto& row : kSQLFieldTypes)
    if (row.AdvancedFieldType == t) return row.SqlName;
  return "Unknown";
}

std::string_view BaseFieldTypeToSQLName(TQLVBaseFieldType t) {
  for (const auto& row : kSQLFieldTypes)
    if (row.BaseFieldType == t) return row.SqlName;
  return "Unknown";
}

namespace {

// The name hashes of the table's rows, computed once.
const std::array<uint32_t, 59>& SQLNameCRCs() {
  // A local static is filled on the first call, once even when threads race for it. Entry i
  // belongs to row i, which the lookup below relies on.
  static const std::array<uint32_t, 59> crcs = [] {
    std::array<uint32_t, 59> a{};
    for (size_t i = 0; i < kSQLFieldTypes.size(); ++i) a[i] = AnsiNameCRC(kSQLFieldTypes[i].SqlName, true);
    return a;
  }();
  return crcs;
}

}  // namespace

// The flag passed to AnsiNameCRC must be the one used for the table's hashes, or no name would
// match. Synonyms such as VARCHAR and STRING each find their own row and give the same base type.
TQLVBaseFieldType SQLNameToBaseFieldType(std::string_view name) {
  if (name.empty()) return bftUnknown;
  const uint32_t crc = AnsiNameCRC(name, true);
  const auto& crcs = SQLNameCRCs();
  for (size_t i = 0; i < crcs.size(); ++i)
    if (crcs[i] == crc) return kSQLFieldTypes[i].BaseFieldType;
  return bftUnknown;
}

int32_t GetBaseFieldTypeDataSize(TQLVBaseFieldType t, int32_t n) {
  switch (t) {
    case bftChar:
    case bftVarchar:
    case bftWideChar:
    case bftWideVarchar: {
      int32_t r;
      // The added one is the terminator, counted in characters before the doubling: n = 10 takes
      // 11 bytes as bftChar and 22 as bftWideChar. Both steps are checked, since for wide text n =
      // 1073741823 passes the addition and overflows only when doubled.
      if (__builtin_add_overflow(n, 1, &r)) throw EQLVIntOverflow();
      if ((t == bftWideChar || t == bftWideVarchar) && __builtin_mul_overflow(r, 2, &r)) throw EQLVIntOverflow();
      return r;
    }
    case bftBlob:
    case bftClob:
    case bftWideClob: return 8;  // the slot a record gives a large object
    case bftBytes:
    case bftVarBytes: return n;
    default:
      // FixedBaseFieldTypeSize gives 0 for types without a fixed size; those with a size of their
      // own were handled above, so 0 here means a type without storage.
      if (const int32_t fixed = FixedBaseFieldTypeSize(t); fixed != 0) return fixed;
      RaiseQLV(30050, msg::SUnknownDataType, {std::string(BaseFieldTypeToSQLName(t))});
  }
}

int32_t GetStringDataSize(const void* buffer, TQLVAdvancedFieldType t) {
  if (buffer == nullptr) return 0;
  const auto* p = static_cast<const unsigned char*>(buffer);
  if (IsWideStringAdvancedFieldType(t)) {
    // Both bytes of a unit must be zero, and the step of two keeps to unit boundaries: in 41 00 00
    // 01 the two middle zeros belong to different units and do not end the text. The bytes 41 00
    // 42 00 00 00 give 4.
    int32_t i = 0;
    while (p[i] != 0 || p[i + 1] != 0) i += 2;
    return i;
  }
  return static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(p)));
}

TDateTime QLVDateToTDate(int32_t date) {
  if (date == kQLVNullDate) return 0.0;
  // Day 693595 gives 1.0, which is 1899-12-31. The subtraction is done in double, so very early
  // days cannot overflow.
  return static_cast<double>(date) - kQLVDateDelta;
}

int32_t TDateToQLVDate(TDateTime d) {
  // For -1.25 the day is -1 + 693594 = 693593, or 1899-12-29. The range is tested before the cast
  // because converting a double outside int32_t is undefined.
  const double r = std::trunc(d) + kQLVDateDelta;
  // NaN fails both tests and is refused as well.
  if (!(r >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
        r <= static_cast<double>(std::numeric_limits<int32_t>::max())))
    throw EQLVRangeError();
  return static_cast<int32_t>(r);
}

TDateTime QLVTimeToTTime(int32_t time) {
  if (time == kQLVNullTime) return 0.0;
  const double v = static_cast<double>(time) / kQLVMSecsPerDay;
  // Whole days are dropped, so 86400000 gives 0.0 and 21600000 gives 0.25.
  return v - std::trunc(v);
}

namespace {

// Milliseconds since midnight, rounded; a fraction within half a
// millisecond of a whole day gives kQLVMSecsPerDay, which the caller wraps
// or carries.
int32_t RoundedTimeOfDay(TDateTime d) {
  // Infinity minus its own whole part is NaN, whose cast to an integer is undefined.
  // TTimeToQLVTime comes here without the range test of TDateToQLVDate.
  if (!std::isfinite(d)) throw EQLVRangeError();
  // Before 1899-12-30 the platform value is negative but its fraction still
  // counts forward from midnight: -1.25 is 1899-12-29 06:00.
  const double frac = std::fabs(d - std::trunc(d));
  return static_cast<int32_t>(std::nearbyint(frac * kQLVMSecsPerDay));
}

}  // namespace

int32_t TTimeToQLVTime(TDateTime d) {
  const int32_t t = RoundedTimeOfDay(d);
  // RoundedTimeOfDay never exceeds one whole day, so a single subtraction is enough;
  // 0.999999999999 rounds to 86400000 and becomes 0.
  return t >= kQLVMSecsPerDay ? t - kQLVMSecsPerDay : t;
}

TDateTime QLVDateTimeToTDateTime(const TQLVDateTime& dt) {
  const TDateTime r = QLVDateToTDate(dt.Date);
  if (dt.Time == kQLVNullTime) return r;
  const TDateTime t = QLVTimeToTTime(dt.Time);
  // Before day zero the time moves the value further from zero: day 693593 at 06:00 is -1 - 0.25 =
  // -1.25. Adding would give -0.75, which reads as 18:00 on 1899-12-30.
  return r < 0 ? r - t : r + t;
}

TQLVDateTime TDateTimeToQLVDateTime(TDateTime d) {
  TQLVDateTime r{TDateToQLVDate(d), RoundedTimeOfDay(d)};
  // A fraction that rounds up to a whole day is midnight of the next day.
  if (r.Time >= kQLVMSecsPerDay) {
    r.Time -= kQLVMSecsPerDay;
    // Tested before the increment, since signed overflow is undefined.
    if (r.Date == std::numeric_limits<int32_t>::max()) throw EQLVRangeError();
    ++r.Date;
  }
  return r;
}

}  // namespace qlv
