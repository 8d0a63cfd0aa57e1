/*
 * Pins down the field type tables and the conversions between the engine's dates and
 * floating-point date-times. The first tests cover the maps between base, advanced and framework
 * types, their names, sizes and classes, including ordinals that no enum contains. The later ones
 * convert dates and times in both directions, first with chosen edge values and then with rows
 * read from a data file. Many expectations depend on enum ordinals or table order, so inserting or
 * moving a type shows up here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/QLVException.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/values/QLVFieldTypes.h"
#include "platform/os/QLVCalendar.h"
#include "support/ErrorCodes.h"
#include "support/TestPaths.h"

namespace qlv {
namespace {

using namespace test;

// Several types share one target, so the maps do not invert each other: aftSingle becomes ftFloat,
// but ftFloat comes back as aftDouble.
TEST(FieldTypesTest, TypeMapsTakeTheFirstMatchingRow) {
  EXPECT_EQ(BaseToAdvancedFieldType(bftVarchar), aftString);
  EXPECT_EQ(BaseToAdvancedFieldType(bftSignedInt32), aftInteger);
  EXPECT_EQ(BaseToAdvancedFieldType(bftDouble), aftDouble);
  EXPECT_EQ(BaseToAdvancedFieldType(bftClob), aftMemo);
  EXPECT_EQ(BaseToAdvancedFieldType(bftWideClob), aftWideMemo);
  EXPECT_EQ(BaseToAdvancedFieldType(bftBFile), aftUnknown);
  EXPECT_EQ(AdvancedToBaseFieldType(aftAutoIncLargeint), bftSignedInt64);
  EXPECT_EQ(AdvancedToBaseFieldType(aftTimeStamp), bftDateTime);
  EXPECT_EQ(AdvancedToBaseFieldType(aftUnknown), bftUnknown);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftAutoIncLargeint), ftLargeint);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftSingle), ftFloat);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftExtended), ftFloat);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftUnknown), ftUnknown);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftGuid), aftChar);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftFloat), aftDouble);
}

// A type byte read from a damaged definition may lie beyond every enum.
TEST(FieldTypesTest, TypeBytesBeyondTheEnumsMapToUnknown) {
  for (int v : {200, 255}) {
    EXPECT_EQ(BaseToAdvancedFieldType(static_cast<TQLVBaseFieldType>(v)), aftUnknown) << v;
    EXPECT_EQ(AdvancedToBaseFieldType(static_cast<TQLVAdvancedFieldType>(v)), bftUnknown) << v;
    EXPECT_EQ(AdvancedFieldTypeToFieldType(static_cast<TQLVAdvancedFieldType>(v)), ftUnknown) << v;
    // Unlike the three maps above, this direction has no unknown result to fall back on and raises
    // 30289 with the raw number in its text.
    EXPECT_EQ(ExpectCode(30289, [&] { FieldTypeToAdvancedFieldType(static_cast<TFieldType>(v)); }),
              "Unknown DataType: '" + std::to_string(v) + "' - Native error: 30289");
  }
}

TEST(FieldTypesTest, FieldTypesWithoutRowRaise30289WithTheirOrdinal) {
  // ftUnknown is refused as well, although the opposite map does return it for aftUnknown.
  for (TFieldType t : {ftUnknown, ftBCD, ftSingle, ftExtended}) {
    EXPECT_EQ(ExpectCode(30289, [&] { FieldTypeToAdvancedFieldType(t); }),
              "Unknown DataType: '" + std::to_string(int(t)) + "' - Native error: 30289");
  }
  EXPECT_EQ(int(ftExtended), 45);  // the framework's ordinal shows in the text
}

TEST(FieldTypesTest, SqlNamesAreTheOnesErrorTextsShow) {
  const std::pair<TQLVBaseFieldType, const char*> cases[] = {
      {bftVarchar, "STRING"},    {bftSignedInt32, "INTEGER"},    {bftDouble, "FLOAT"},    {bftClob, "MEMO"},
      {bftWideClob, "WIDEMEMO"}, {bftWideVarchar, "WIDESTRING"}, {bftLogical, "LOGICAL"}, {bftSignedInt8, "SIGNEDINT8"},
      {bftBFile, "Unknown"},     {bftUnknown, "Unknown"}};
  for (auto [t, name] : cases) EXPECT_EQ(BaseFieldTypeToSQLName(t), name) << int(t);
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftTimeStamp), "TIMESTAMP");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftUnknown), "Unknown");
}

TEST(FieldTypesTest, DisplayNamesCoverEveryAdvancedTypeOnce) {
  // One flag per advanced type, indexed by ordinal. The first loop catches a type listed twice,
  // the second a type left out; it starts at 1 because aftUnknown must have no display name.
  bool seen[kQLVAdvancedFieldTypeCount] = {};
  for (const auto& d : FieldTypeDescs()) {
    EXPECT_FALSE(seen[d.AdvancedFieldType]) << d.Name;
    seen[d.AdvancedFieldType] = true;
  }
  for (int t = 1; t < kQLVAdvancedFieldTypeCount; ++t) EXPECT_TRUE(seen[t]) << t;
  EXPECT_FALSE(seen[aftUnknown]);
  // These two positions are fixed, so reordering the rows fails here even when every type is still
  // covered.
  EXPECT_EQ(FieldTypeDescs()[1].Name, "Varchar");
  EXPECT_EQ(FieldTypeDescs()[28].Name, "Memo");
}

TEST(FieldTypesTest, SqlNameLookupIgnoresCase) {
  EXPECT_EQ(SQLNameToBaseFieldType("varchar2"), bftVarchar);
  EXPECT_EQ(SQLNameToBaseFieldType("money"), bftCurrency);
  EXPECT_EQ(SQLNameToBaseFieldType("guid"), bftChar);
  EXPECT_EQ(SQLNameToBaseFieldType("WideClob"), bftWideClob);
  // A name without a match gives bftUnknown and raises nothing, so callers have to test for it.
  EXPECT_EQ(SQLNameToBaseFieldType("number"), bftUnknown);
  EXPECT_EQ(SQLNameToBaseFieldType(""), bftUnknown);
}

// Character types reserve room for a terminator: 10 wide characters need (10 + 1) x 2 = 22 bytes
// and 10 narrow ones 11, while bftVarBytes takes exactly its length. For the BLOB type checked
// here the length is ignored and the size is 8.
TEST(FieldTypesTest, DataSizes) {
  EXPECT_EQ(GetBaseFieldTypeDataSize(bftWideVarchar, 10), 22);
  EXPECT_EQ(GetBaseFieldTypeDataSize(bftVarchar, 10), 11);
  EXPECT_EQ(GetBaseFieldTypeDataSize(bftExtended, 0), 10);
  EXPECT_EQ(GetBaseFieldTypeDataSize(bftLogical, 0), 2);
  EXPECT_EQ(GetBaseFieldTypeDataSize(bftCurrency, 0), 8);
  EXPECT_EQ(GetBaseFieldTypeDataSize(bftVarBytes, 16), 16);
  EXPECT_EQ(GetBaseFieldTypeDataSize(bftWideClob, 1000), 8);
  EXPECT_EQ(CodeOf([] { GetBaseFieldTypeDataSize(bftBFile, 1); }), 30050);
  EXPECT_EQ(CodeOf([] { GetBaseFieldTypeDataSize(bftUnknown, 1); }), 30050);
  EXPECT_EQ(CodeOf([] { GetBaseFieldTypeDataSize(static_cast<TQLVBaseFieldType>(40), 1); }), 30050);
  EXPECT_THROW(GetBaseFieldTypeDataSize(bftChar, INT32_MAX), EQLVIntOverflow);
  // INT32_MAX / 2 is 1,073,741,823; with the terminator and two bytes each that makes 2^31, one
  // too many. A length one smaller gives 2,147,483,646, which still fits.
  EXPECT_THROW(GetBaseFieldTypeDataSize(bftWideChar, INT32_MAX / 2), EQLVIntOverflow);
  EXPECT_EQ(GetBaseFieldTypeDataSize(bftWideChar, INT32_MAX / 2 - 1), INT32_MAX - 1);
}

// The size is in bytes and leaves out the terminator, so two wide characters give 4. A null
// pointer counts as empty text.
TEST(FieldTypesTest, StringDataSize) {
  const char16_t wide[] = u"AB";
  EXPECT_EQ(GetStringDataSize(wide, aftWideString), 4);
  EXPECT_EQ(GetStringDataSize(wide, aftWideMemo), 4);
  EXPECT_EQ(GetStringDataSize("AB", aftString), 2);
  EXPECT_EQ(GetStringDataSize(nullptr, aftString), 0);
  // A wide text is only ended by a zero code unit at an even offset.
  const uint8_t odd[] = {'A', 0x01, 0, 'B', 0, 0};
  // Read in pairs, the bytes are 'A' 1, then 0 'B', then 0 0. The single zero at offset 2 belongs
  // to a character, so the text ends only at offset 4.
  EXPECT_EQ(GetStringDataSize(odd, aftWideChar), 4);
}

// Each predicate is run over every ordinal and gives one digit per type, so a string shows the
// whole set at once, including the types that must stay out.
TEST(FieldTypesTest, TypeClassesAreExactSets) {
  std::string blob, str, wide, num, integer, date;
  for (int i = 0; i < kQLVBaseFieldTypeCount; ++i) {
    const auto t = static_cast<TQLVBaseFieldType>(i);
    blob += IsBLOBBaseFieldType(t) ? '1' : '0';
    str += IsStringBaseFieldType(t) ? '1' : '0';
    wide += IsWideStringBaseFieldType(t) ? '1' : '0';
    num += IsNumericBaseFieldType(t) ? '1' : '0';
    integer += IsIntegerBaseFieldType(t) ? '1' : '0';
    date += IsDateTimeBaseFieldType(t) ? '1' : '0';
  }
  //          0         1         2
  //          01234567890123456789012345
  EXPECT_EQ(blob, "00000000000000000011100000");
  // Ordinals 19 and 20 are both BLOB and string types, while 18 is a BLOB only.
  EXPECT_EQ(str, "01111000000000000001100000");
  EXPECT_EQ(wide, "00101000000000000000100000");
  EXPECT_EQ(num, "00000111111111100000001000");
  EXPECT_EQ(integer, "00000111111100000000000000");
  EXPECT_EQ(date, "00000000000000011100000000");
  std::string scalar, autoinc, blobAdv;
  for (int i = 0; i < kQLVAdvancedFieldTypeCount; ++i) {
    const auto t = static_cast<TQLVAdvancedFieldType>(i);
    scalar += IsScalarAdvancedFieldType(t) ? '1' : '0';
    autoinc += IsAutoIncAdvancedFieldType(t) ? '1' : '0';
    blobAdv += IsBLOBAdvancedFieldType(t) ? '1' : '0';
  }
  // Scalar and BLOB are not complements: scalar ends in seven zeros but blobAdv in only five ones,
  // so the two types in between belong to neither.
  EXPECT_EQ(scalar, "011111111111111111111111111110000000");
  EXPECT_EQ(autoinc, "000000000000111111110000000000000000");
  EXPECT_EQ(blobAdv, "000000000000000000000000000000011111");
}

// Day 693594 is 1899-12-30, the zero of the floating-point form, so 693595 converts to 1.0. A time
// is a fraction of 86,400,000 ms, making 21,600,000 a quarter of a day. A negative time is
// expected to count as midnight.
TEST(FieldTypesTest, DateAndTimeConversions) {
  EXPECT_EQ(QLVDateToTDate(kQLVNullDate), 0.0);
  EXPECT_EQ(QLVDateToTDate(693595), 1.0);
  EXPECT_EQ(TDateToQLVDate(0.0), 693594);
  EXPECT_EQ(TDateToQLVDate(-0.5), 693594);  // toward zero
  EXPECT_EQ(TDateToQLVDate(2.99), 693596);
  EXPECT_EQ(TTimeToQLVTime(0.5), 43200000);
  EXPECT_EQ(QLVTimeToTTime(-1), 0.0);
  EXPECT_EQ(QLVTimeToTTime(43200000), 0.5);
  EXPECT_EQ(QLVDateTimeToTDateTime({693594, -1}), 0.0);
  EXPECT_EQ(QLVDateTimeToTDateTime({693596, 21600000}), 2.25);
  // A day number of three billion, positive or negative, does not fit 32 bits and has to raise
  // instead of wrapping.
  EXPECT_THROW(TDateToQLVDate(3e9), EQLVRangeError);
  EXPECT_THROW(TDateToQLVDate(-3e9), EQLVRangeError);
  // Before 1899-12-30 the fraction still counts forward from midnight.
  EXPECT_EQ(TDateTimeToQLVDateTime(-1.25), (TQLVDateTime{693593, 21600000}));
  EXPECT_EQ(QLVDateTimeToTDateTime({693593, 21600000}), -1.25);
  // A time that rounds up to a whole day carries into the date.
  EXPECT_EQ(TDateTimeToQLVDateTime(1.0 - 1e-10), (TQLVDateTime{693595, 0}));
  // 1899-12-29 at the very end of the day.
  EXPECT_EQ(TDateTimeToQLVDateTime(-1.0 - (1.0 - 1e-10)), (TQLVDateTime{693594, 0}));
}

// Days since 0001-01-01 and milliseconds of the day of random date-times,
// computed by Python's datetime (tests/data/values/gen_value_dates.py).
TEST(FieldTypesTest, DateTimesAgreeWithPythonDatetime) {
  std::ifstream in(std::string(QLV_TEST_DATA_DIR) + "/values/value_dates.txt");
  ASSERT_TRUE(in) << "missing value_dates.txt";
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    int32_t y, mo, d, h, mi, s, ms, day, msOfDay;
    ls >> y >> mo >> d >> h >> mi >> s >> ms >> day >> msOfDay;
    double date, time;
    ASSERT_TRUE(TryEncodeDate(y, mo, d, date)) << line;
    ASSERT_TRUE(TryEncodeTime(h, mi, s, ms, time)) << line;
    // For a negative date the time is subtracted, since the fraction counts forward from midnight
    // whatever the sign. Day -1 at 6:00 is -1.25; adding would give -0.75, which is 18:00 on day
    // 0.
    const double dt = date < 0 ? date - time : date + time;
    EXPECT_EQ(TDateTimeToQLVDateTime(dt), (TQLVDateTime{day, msOfDay})) << line;
    // And back through the platform calendar.
    const double back = QLVDateTimeToTDateTime({day, msOfDay});
    int32_t y2, mo2, d2, h2, mi2, s2, ms2;
    ASSERT_TRUE(DecodeDate(back, y2, mo2, d2)) << line;
    DecodeTime(back, h2, mi2, s2, ms2);
    // Comparing all seven parts as one array means a date off by a day cannot hide behind a
    // matching time.
    EXPECT_EQ((std::array{y2, mo2, d2, h2, mi2, s2, ms2}), (std::array{y, mo, d, h, mi, s, ms})) << line;
    ++rows;
  }
  // A data file cut short would otherwise pass with only a few rows checked.
  EXPECT_GT(rows, 1000);
}

}  // namespace
}  // namespace qlv
