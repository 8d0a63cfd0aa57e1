/*
 * Checks how values of the 26 base types convert into each other and compare. A hand-written
 * matrix gives the common type of two operands; the pair tests cast and compare a sample of every
 * type with every other and expect either success or a given error code, where 30051 stands for a
 * value the target cannot take and 30052 for a refused pair or an empty result. The later tests
 * pin single rules for numbers, texts, dates and amounts. Type ordinals drive the loops, so
 * kLetters, the matrix and the ranges in Supported must follow the order of the enum.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/values/QLVValueConvert.h"
#include "engine/values/QLVValueText.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVLocale.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using namespace test;

// One letter per base type, in ordinal order.
constexpr char kLetters[] = ".cwvWbsilBSIfdeDTMomnL$yYF";

// The position of the letter is the enum value: '.' gives 0, bftUnknown, and 'i' gives 7,
// bftSignedInt32. Case matters, as 'b' and 'B' are the signed and the unsigned byte.
TQLVBaseFieldType TypeOf(char letter) {
  return static_cast<TQLVBaseFieldType>(std::string_view(kLetters).find(letter));
}

// The result-type matrix, first operand by row, second by column, written
// out from the type rules (columns in the order of kLetters).
const char* const kCommonMatrix[26] = {
    //. c w v W b s i l B S I f d e D T M o m n L $ y Y F
    "..........................",  // bftUnknown
    ".cwvWccccccccccDTM.cwcc...",  // bftChar
    ".wwwWwwwwwwwwwwDTM.cwww...",  // bftWideChar
    ".vwvWvvvvvvvvvvDTM.cwvv...",  // bftVarchar
    ".WWWWWWWWWWWWWWDTM.cwWW...",  // bftWideVarchar
    ".cwvWbsilsSIfdeDTM...b$...",  // bftSignedInt8
    ".cwvWssilsSIfdeDTM...s$...",  // bftSignedInt16
    ".cwvWiiiliilfdeDTM...i$...",  // bftSignedInt32
    ".cwvWlllllllfdeDTM...l$...",  // bftSignedInt64
    ".cwvWssilBSIfdeDTM...B$...",  // bftUnsignedInt8
    ".cwvWiiilSSIfdeDTM...S$...",  // bftUnsignedInt16
    ".cwvWllllIIIfdeDTM...I$...",  // bftUnsignedInt32
    ".cwvWffffffffdeDTM...f$...",  // bftSingle
    ".cwvWdddddddddeDTM...d$...",  // bftDouble
    ".cwvWeeeeeeeeeeDTM...e$...",  // bftExtended
    ".DDDDDDDDDDDDDDDMD........",  // bftDate
    ".TTTTTTTTTTTTTTMTT........",  // bftTime
    ".MMMMMMMMMMMMMMDTM........",  // bftDateTime
    "..........................",  // bftBlob
    ".cwvW..............mn.....",  // bftClob
    ".wwWW..............nn.....",  // bftWideClob
    ".cwvWbsilBSIfde......L....",  // bftLogical
    ".cwvWbsilBSIfde.......$...",  // bftCurrency
    "..........................",  // bftBytes
    "..........................",  // bftVarBytes
    "..........................",  // bftBFile
};

TEST(ValueConvertTest, CommonTypeMatrix) {
  for (int a = 0; a < 26; ++a) {
    // Checked before the columns are read, since a short row would be indexed past its end.
    ASSERT_EQ(std::strlen(kCommonMatrix[a]), 26u) << "row " << a;
    for (int b = 0; b < 26; ++b) {
      const auto ta = static_cast<TQLVBaseFieldType>(a);
      const auto tb = static_cast<TQLVBaseFieldType>(b);
      EXPECT_EQ(GetCommonBaseFieldType(ta, tb), TypeOf(kCommonMatrix[a][b]))
          << BaseFieldTypeToSQLName(ta) << " x " << BaseFieldTypeToSQLName(tb);
    }
  }
}

TEST(ValueConvertTest, CommonTypeNamedCases) {
  // The order of the operands matters: Int8 with UInt16 gives UInt16, while the reverse gives
  // Int32, which holds both ranges.
  EXPECT_EQ(GetCommonBaseFieldType(bftSignedInt8, bftUnsignedInt16), bftUnsignedInt16);
  EXPECT_EQ(GetCommonBaseFieldType(bftUnsignedInt16, bftSignedInt8), bftSignedInt32);
  // Between an amount and a number the second operand decides, so swapping them swaps the result.
  EXPECT_EQ(GetCommonBaseFieldType(bftSignedInt32, bftCurrency), bftCurrency);
  EXPECT_EQ(GetCommonBaseFieldType(bftCurrency, bftSignedInt32), bftSignedInt32);
  EXPECT_EQ(GetCommonBaseFieldType(bftWideVarchar, bftClob), bftChar);
  EXPECT_EQ(GetCommonBaseFieldType(bftDateTime, bftDate), bftDate);
  EXPECT_EQ(GetCommonBaseFieldType(bftSignedInt32, bftBlob), bftUnknown);
  // An ordinal past the last type has no row in the matrix and must come back as bftUnknown.
  EXPECT_EQ(GetCommonBaseFieldType(static_cast<TQLVBaseFieldType>(200), bftChar), bftUnknown);
  EXPECT_EQ(GetCommonAdvancedFieldType(aftAutoInc, aftInteger), aftAutoInc);
  EXPECT_EQ(GetCommonAdvancedFieldType(aftInteger, aftAutoInc), aftInteger);
  EXPECT_EQ(GetCommonAdvancedFieldType(aftSmallint, aftByte), aftSmallint);
  // Neither operand's own type would do, as 255 and -128 fit together only in a wider one.
  EXPECT_EQ(GetCommonAdvancedFieldType(aftByte, aftShortint), aftSmallint);
  EXPECT_EQ(GetCommonAdvancedFieldType(aftDate, aftTime), aftDateTime);
  EXPECT_TRUE(IsSameStringKind(bftChar, bftClob));
  EXPECT_TRUE(IsSameStringKind(bftWideClob, bftWideChar));
  EXPECT_FALSE(IsSameStringKind(bftVarchar, bftWideVarchar));
  // A blob is not text, so it is not of one string kind even with itself.
  EXPECT_FALSE(IsSameStringKind(bftBlob, bftBlob));
}

// The locale is set apart from the values and decides how numbers and dates are written and read.
// Each test starts under en_US, and TearDown sets it again even after a test that switched to
// de_DE or failed, so the switch does not reach later tests.
class ValueConvertLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatLocale("en_US"); }
  void TearDown() override { SetFormatLocale(""); }
};

// A present value of every base type (the types without storage get one
// byte of data so that their refusal is what is tested).
void SampleOf(TQLVBaseFieldType t, TQLVVariant& v) {
  const uint8_t one[] = {1};
  switch (t) {
    case bftChar:
    case bftVarchar:
    case bftBlob:
    // Sizes are in bytes and count the terminator here: "1" takes 2 bytes, and the u"1" below
    // takes 4.
    case bftClob: v.SetData("1", 2, t, true); break;
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: v.SetData(u"1", 4, t, true); break;
    case bftSignedInt8: v.SetAsShortint(1); break;
    case bftSignedInt16: v.SetAsSmallint(1); break;
    case bftSignedInt32: v.SetAsInteger(1); break;
    case bftSignedInt64: v.SetAsInt64(1); break;
    case bftUnsignedInt8: v.SetAsByte(1); break;
    case bftUnsignedInt16: v.SetAsWord(1); break;
    case bftUnsignedInt32: v.SetAsCardinal(1); break;
    case bftSingle: v.SetAsSingle(1.5f); break;
    case bftDouble: v.SetAsDouble(1.5); break;
    case bftExtended: v.SetAsExtended(1.5L); break;
    case bftDate: v.SetAsQLVDate(738000); break;
    case bftTime: v.SetAsQLVTime(1000); break;
    case bftDateTime: v.SetAsQLVDateTime({738000, 1000}); break;
    case bftLogical: v.SetAsBoolean(true); break;
    case bftCurrency: v.SetAsCurrency(2.5); break;
    default: v.SetData(one, 1, t, true); break;
  }
  // A failing ASSERT_EQ returns from this function alone; the calling test goes on with the value
  // as it is.
  ASSERT_EQ(v.DataType(), t);
}

bool IsTextOrLarge(int t) { return (t >= 1 && t <= 4) || (t >= 18 && t <= 20); }

// Which pairs the engine converts at all, by ordinal ranges of the types.
bool Supported(int from, int to) {
  if (IsTextOrLarge(from)) return to >= 1 && to <= 22;
  // Numbers and dates (5 to 17) reach the plain texts, each other, logical and currency, but not
  // the large types 18 to 20. Below, logical and currency also stop at 14 and so reach no date
  // type, and logical does not reach currency. The types 0 and 23 to 25 convert to nothing.
  if (from >= 5 && from <= 17) return (to >= 1 && to <= 17) || to == 21 || to == 22;
  if (from == 21) return (to >= 1 && to <= 14) || to == 21;
  if (from == 22) return (to >= 1 && to <= 14) || to == 21 || to == 22;
  return false;
}

// Supported pairs whose sample value does not fit the target.
bool SampleFails(int from, int to) {
  const auto f = static_cast<TQLVBaseFieldType>(from);
  const auto t = static_cast<TQLVBaseFieldType>(to);
  if (IsTextOrLarge(from)) return IsDateTimeBaseFieldType(t);  // "1" is no date
  // 738000 is above 65535, so the 8-bit and 16-bit targets refuse it, while the 32-bit ones take
  // it. For a date with time the day number counts, not the milliseconds.
  if (f == bftDate || f == bftDateTime)                        // day 738000
    return t == bftSignedInt8 || t == bftSignedInt16 || t == bftUnsignedInt8 || t == bftUnsignedInt16;
  if (f == bftTime) return t == bftSignedInt8 || t == bftUnsignedInt8;  // 1000 ms
  return false;
}

TEST_F(ValueConvertLocaleTest, EveryPairConvertsOrIsRefusedWithItsCode) {
  for (int from = 0; from < 26; ++from) {
    for (int to = 0; to < 26; ++to) {
      if (from == to) continue;
      TQLVVariant v;
      SampleOf(static_cast<TQLVBaseFieldType>(from), v);
      // The refused pair is tested first, because SampleFails speaks only of supported ones.
      // Logical to date gives 30052, as there is no such conversion; varchar to date gives 30051,
      // as there is one but "1" is no date.
      const int32_t expected = !Supported(from, to) ? 30052 : SampleFails(from, to) ? 30051 : 0;
      const int32_t code = CodeOf([&] { v.Cast(static_cast<TQLVBaseFieldType>(to)); });
      EXPECT_EQ(code, expected) << BaseFieldTypeToSQLName(static_cast<TQLVBaseFieldType>(from)) << " -> "
                                << BaseFieldTypeToSQLName(static_cast<TQLVBaseFieldType>(to)) << " (" << from << ","
                                << to << ")";
      // A failed cast leaves the value as it was.
      if (code != 0)
        EXPECT_EQ(v.DataType(), from);
      else
        EXPECT_EQ(v.DataType(), to);
    }
  }
}

TEST_F(ValueConvertLocaleTest, EveryPairComparesOrIsRefusedWithItsCode) {
  for (int a = 0; a < 26; ++a) {
    for (int b = 0; b < 26; ++b) {
      const auto ta = static_cast<TQLVBaseFieldType>(a);
      const auto tb = static_cast<TQLVBaseFieldType>(b);
      TQLVVariant l, r;
      SampleOf(ta, l);
      SampleOf(tb, r);
      int32_t expected = 0;
      // A large value against a plain text is compared without a common type. Char with Blob, for
      // example, has '.' in the matrix and is still expected to succeed.
      const bool memoPath =
          (IsBLOBBaseFieldType(ta) && a >= 1 && b >= 1 && b <= 4) || (IsBLOBBaseFieldType(tb) && a >= 1 && a <= 4);
      if (a == b) {
        // Two values of one type fail with a code of their own, 30047, if the type has no
        // comparison: unknown, blob, the two byte types and bftBFile.
        expected = (a == 0 || a == 18 || a >= 23) ? 30047 : 0;
      } else if (!memoPath) {
        // Int32 with Clob has no common type and gives 30044. Char with Date has Date, so the text
        // must be read as one and fails. Int32 with Date succeeds, since a number converts to a
        // day.
        const auto common = TypeOf(kCommonMatrix[a][b]);
        if (common == bftUnknown) {
          expected = 30044;
        } else if (IsDateTimeBaseFieldType(common) && (IsTextOrLarge(a) || IsTextOrLarge(b))) {
          expected = 30051;  // the text "1" does not read as a date or time
        }
      }
      const int32_t code = CodeOf([&] { l.Compare(r); });
      EXPECT_EQ(code, expected) << BaseFieldTypeToSQLName(ta) << " vs " << BaseFieldTypeToSQLName(tb);
    }
  }
}

TEST_F(ValueConvertLocaleTest, TextToNumbers) {
  TQLVVariant v(bftVarchar);
  v.SetAsString("12");
  v.Cast(bftSignedInt8);
  EXPECT_EQ(v.AsShortint(), 12);

  v.Clear(bftVarchar);
  v.SetAsString("200");
  // 200 is above 127, and a text out of range is refused, whereas a signed integer out of range
  // wraps.
  EXPECT_EQ(ExpectCode(30051, [&] { v.Cast(bftSignedInt8); }),
            "Cannot cast from 'STRING' to 'SIGNEDINT8' - Native error: 30051");
  EXPECT_EQ(v.AsString(), "200");

  struct Case {
    const char* text;
    TQLVBaseFieldType to;
    int32_t code;
  };
  // The rows sit on both sides of the limits: 2147483648 is one too many for Int32, and 1e39 is
  // too large for a single but not for a double. A leading blank is accepted and a trailing one
  // refused. "$FF" is hexadecimal for 255. An exponent without digits and "inf" are not numbers
  // here.
  const Case cases[] = {
      {"1.5", bftSignedInt32, 30051},
      {"x", bftSignedInt32, 30051},
      {"2147483648", bftSignedInt32, 30051},
      {" -2147483648", bftSignedInt32, 0},
      {"4294967295", bftUnsignedInt32, 0},
      {"4294967296", bftUnsignedInt32, 30051},
      {"-1", bftUnsignedInt32, 30051},
      {"65535", bftUnsignedInt16, 0},
      {"65536", bftUnsignedInt16, 30051},
      {"-128", bftSignedInt8, 0},
      {"$FF", bftSignedInt16, 0},
      {"9223372036854775807", bftSignedInt64, 0},
      {"1e39", bftSingle, 30051},
      {"1e39", bftDouble, 0},
      {"1e400", bftDouble, 30051},
      {"1.5e", bftDouble, 30051},
      {"inf", bftDouble, 30051},
      {"12 ", bftSignedInt32, 30051},
  };
  for (const Case& c : cases) {
    TQLVVariant t;
    t.SetAsString(c.text);
    EXPECT_EQ(CodeOf([&] { t.Cast(c.to); }), c.code) << c.text << " -> " << int(c.to);
  }
  TQLVVariant u;
  u.SetAsString("4294967295");
  u.Cast(bftUnsignedInt32);
  EXPECT_EQ(u.AsCardinal(), 4294967295u);
  u.Cast(bftVarchar);
  EXPECT_EQ(u.AsString(), "4294967295");
}

TEST_F(ValueConvertLocaleTest, FloatTextFollowsTheLocaleAndReadsBack) {
  TQLVVariant v;
  v.SetAsString("1.5");
  v.Cast(bftDouble);
  EXPECT_EQ(v.AsDouble(), 1.5);
  v.Cast(bftVarchar);
  EXPECT_EQ(v.AsString(), "1.5");

  SetFormatLocale("de_DE");
  TQLVVariant d;
  d.SetAsString("1.5");  // "." is taken under any locale
  d.Cast(bftDouble);
  EXPECT_EQ(d.AsDouble(), 1.5);
  d.Cast(bftVarchar);
  EXPECT_EQ(d.AsString(), "1,5");
  d.Cast(bftDouble);  // what was written reads back
  EXPECT_EQ(d.AsDouble(), 1.5);
  TQLVVariant c;
  c.SetAsCurrency(1234.5);
  EXPECT_EQ(c.AsString(), "1234,5");
  c.Cast(bftVarchar);
  c.Cast(bftCurrency);
  EXPECT_EQ(c.AsCurrency(), 1234.5);
}

TEST_F(ValueConvertLocaleTest, FloatAndCurrencyText) {
  struct Case {
    double v;
    const char* text;
  };
  // Fifteen significant digits are kept, so one third ends after fifteen threes. A number of
  // fifteen digits is still written out, while 1e15 takes the exponent form; at the small end
  // 0.0001 is written out and 0.00001 becomes "1E-5". The exponent has neither a plus sign nor
  // leading zeros.
  const Case cases[] = {
      {0, "0"},           {-2.5, "-2.5"},
      {1e15, "1E15"},     {123456789012345.0, "123456789012345"},
      {0.0001, "0.0001"}, {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"}, {1.0 / 3, "0.333333333333333"},
      {100, "100"},       {2.0 / 3 * 1e20, "6.66666666666667E19"},
  };
  for (const Case& c : cases) {
    TQLVVariant v;
    v.SetAsDouble(c.v);
    EXPECT_EQ(v.AsString(), c.text) << c.v;
  }
  struct CurCase {
    double v;
    const char* text;
  };
  // Amounts are rounded to four decimals and trailing zeros are dropped. -0.00004 rounds to
  // nothing and loses its sign as well, so that no "-0" appears.
  const CurCase cur[] = {{3, "3"},         {2.5, "2.5"},       {-0.00004, "0"}, {0.00016, "0.0002"},
                         {-12.3, "-12.3"}, {1.23456, "1.2346"}};
  for (const CurCase& c : cur) {
    TQLVVariant v;
    v.SetAsCurrency(c.v);
    EXPECT_EQ(v.AsString(), c.text) << c.v;
  }
  TQLVVariant t;
  t.SetAsString("1.23456");
  t.Cast(bftCurrency);
  EXPECT_EQ(t.AsCurrency(), 1.2346);
}

TEST_F(ValueConvertLocaleTest, IntegerNarrowingAndRanges) {
  TQLVVariant v;
  v.SetAsInteger(300);
  v.Cast(bftSignedInt8);  // signed sources wrap on purpose
  // 300 is 0x12C, and the low byte 0x2C is 44.
  EXPECT_EQ(v.AsShortint(), 44);
  v.Clear();
  v.SetAsInteger(-1);
  v.Cast(bftUnsignedInt16);
  // The low 16 bits of -1 are all set, which reads as 65535 without a sign.
  EXPECT_EQ(v.AsWord(), 65535);

  struct Case {
    TQLVBaseFieldType from;
    int64_t value;
    TQLVBaseFieldType to;
    int32_t code;
  };
  // Unsigned sources are checked against the target's range instead of wrapping: 127 fits Int8 and
  // 128 does not. 2147483648 is 2^31, too much for Int32 and for a date, but fine for Int64. The
  // last row has a signed source and therefore wraps even on the way to a date.
  const Case cases[] = {
      {bftUnsignedInt32, 300, bftSignedInt8, 30051},
      {bftUnsignedInt8, 127, bftSignedInt8, 0},
      {bftUnsignedInt8, 128, bftSignedInt8, 30051},
      {bftUnsignedInt16, 32768, bftSignedInt16, 30051},
      {bftUnsignedInt32, 2147483648, bftSignedInt32, 30051},
      {bftUnsignedInt32, 2147483648, bftSignedInt64, 0},
      {bftUnsignedInt32, 2147483648, bftDate, 30051},
      {bftUnsignedInt16, 255, bftUnsignedInt8, 0},
      {bftSignedInt64, 0x100000005, bftDate, 0},
  };
  for (const Case& c : cases) {
    TQLVVariant s;
    switch (c.from) {
      case bftUnsignedInt8: s.SetAsByte(static_cast<uint8_t>(c.value)); break;
      case bftUnsignedInt16: s.SetAsWord(static_cast<uint16_t>(c.value)); break;
      case bftUnsignedInt32: s.SetAsCardinal(static_cast<uint32_t>(c.value)); break;
      default: s.SetAsInt64(c.value); break;
    }
    EXPECT_EQ(CodeOf([&] { s.Cast(c.to); }), c.code) << c.value << " -> " << int(c.to);
  }
  TQLVVariant big;
  big.SetAsInt64(0x100000005);
  big.Cast(bftDate);  // the low 32 bits
  EXPECT_EQ(big.AsQLVDate(), 5);
  TQLVVariant u32;
  u32.SetAsCardinal(4000000000u);
  EXPECT_EQ(u32.AsString(), "4000000000");
  EXPECT_EQ(u32.AsDouble(), 4e9);
}

TEST_F(ValueConvertLocaleTest, FloatsToIntegersAndDates) {
  TQLVVariant v;
  v.SetAsDouble(1.75);
  // The whole part is the day and the fraction the time: 0.75 of 86400000 milliseconds is
  // 64800000.
  EXPECT_EQ(v.AsQLVDateTime(), (TQLVDateTime{1, 64800000}));
  v.SetAsDouble(-2.9);
  EXPECT_EQ(v.AsInteger(), -2);
  v.SetAsDouble(255.9);
  // The fraction is cut off before the range is checked, so 255.9 still fits a byte and 256 does
  // not.
  EXPECT_EQ(v.AsByte(), 255);
  v.SetAsDouble(256);
  EXPECT_EQ(CodeOf([&] { v.AsByte(); }), 30051);
  v.SetAsDouble(4294967295.0);
  EXPECT_EQ(v.AsCardinal(), 4294967295u);
  v.SetAsDouble(std::nan(""));
  EXPECT_EQ(CodeOf([&] { v.AsInteger(); }), 30051);
  v.SetAsDouble(1e300);
  EXPECT_EQ(CodeOf([&] { v.AsSingle(); }), 30051);
  EXPECT_EQ(CodeOf([&] { v.AsQLVDate(); }), 30051);

  TQLVVariant d;
  d.SetAsDouble(1.5);
  EXPECT_EQ(d.AsQLVTime(), 2);  // milliseconds rounded from a double
  TQLVVariant s;
  s.SetAsSingle(1.5f);
  EXPECT_EQ(s.AsQLVTime(), 1);  // and truncated from a single
  d.SetAsDouble(86400001.0);
  // Milliseconds wrap at a full day: 86400001 is one past 86400000.
  EXPECT_EQ(d.AsQLVTime(), 1);

  TQLVVariant dt;
  dt.SetAsQLVDateTime({3, 43200000});
  EXPECT_EQ(dt.AsDouble(), 3.5);
  EXPECT_EQ(dt.AsExtended(), 3.5L);
  EXPECT_EQ(dt.AsCurrency(), 3.5);
  // As an integer the value is its day alone; half a day is dropped. Under the null date, as the
  // next lines show, the day counts as 0 and the time remains.
  EXPECT_EQ(dt.AsInteger(), 3);
  dt.SetAsQLVDateTime({kQLVNullDate, 43200000});
  EXPECT_EQ(dt.AsDouble(), 0.5);
  EXPECT_EQ(dt.AsQLVTime(), 43200000);

  TQLVVariant date;
  date.SetAsQLVDate(86400005);
  // A date alone leaves the time part at -1, and a time alone leaves the day at kQLVNullDate, so
  // the absent half stays recognizable.
  EXPECT_EQ(date.AsQLVDateTime(), (TQLVDateTime{86400005, -1}));
  TQLVVariant time;
  time.SetAsQLVTime(7);
  EXPECT_EQ(time.AsQLVDateTime(), (TQLVDateTime{kQLVNullDate, 7}));
  time.SetAsQLVTime(-5);
  // A negative time is refused for an unsigned target, unlike the signed integers, where -1
  // becomes 65535.
  EXPECT_EQ(CodeOf([&] { time.AsCardinal(); }), 30051);
}

TEST_F(ValueConvertLocaleTest, DateAndTimeOfDayConvertAsTheMomentTheyName) {
  // A date alone is its midnight; a time of day alone lies on 1899-12-30,
  // day 0 of the platform's count. Neither count is read as the other.
  struct TCase {
    TQLVBaseFieldType from;
    int32_t value;
    TQLVBaseFieldType to;
    int32_t expected;
  };
  // The engine's day number is the platform's plus 693594: 2024-02-29 is day 45351 there and
  // 738945 here. 13:45:30 is 49530 seconds, hence 49530000. A null date or time stays null and
  // does not become midnight or day 693594.
  const TCase cases[] = {
      {bftDate, 693594, bftTime, 0},              // 1899-12-30
      {bftDate, 738945, bftTime, 0},              // 2024-02-29
      {bftDate, 86400005, bftTime, 0},            // past a day's milliseconds
      {bftDate, kQLVNullDate, bftTime, kQLVNullTime},
      {bftTime, 0, bftDate, 693594},              // midnight
      {bftTime, 49530000, bftDate, 693594},       // 13:45:30
      {bftTime, kQLVNullTime, bftDate, kQLVNullDate},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.value);
    TQLVVariant v;
    if (c.from == bftDate)
      v.SetAsQLVDate(c.value);
    else
      v.SetAsQLVTime(c.value);
    // The converting read and the Cast after it must agree, so the same result is expected twice.
    EXPECT_EQ(c.to == bftDate ? v.AsQLVDate() : v.AsQLVTime(), c.expected);
    v.Cast(c.to);
    EXPECT_EQ(v.DataType(), c.to);
    EXPECT_EQ(c.to == bftDate ? v.AsQLVDate() : v.AsQLVTime(), c.expected);
  }
}

TEST_F(ValueConvertLocaleTest, LogicalValues) {
  for (const char* t : {"true", "TRUE", "True", "1"}) {
    TQLVVariant v;
    v.SetAsString(t);
    EXPECT_TRUE(v.AsBoolean()) << t;
  }
  // A text that is not a known form of true reads as false without an error, and a leading blank
  // is enough for that.
  for (const char* t : {"yes", "0", "false", " true"}) {
    TQLVVariant v;
    v.SetAsString(t);
    EXPECT_FALSE(v.AsBoolean()) << t;
  }
  TQLVVariant b;
  b.SetAsBoolean(true);
  EXPECT_EQ(b.AsString(), "True");
  // As a number true is 1, although its stored bits are all set, as the end of this test shows.
  EXPECT_EQ(b.AsInteger(), 1);
  EXPECT_EQ(b.AsDouble(), 1.0);
  EXPECT_EQ(CodeOf([&] { b.AsQLVDate(); }), 30052);
  EXPECT_EQ(CodeOf([&] { b.AsCurrency(); }), 30052);
  TQLVVariant i;
  i.SetAsInteger(-7);
  i.Cast(bftLogical);
  int16_t raw;
  std::memcpy(&raw, i.PData(), 2);
  EXPECT_EQ(raw, -1);  // true is all bits set
}

TEST_F(ValueConvertLocaleTest, EmptyResultsAreRefused) {
  TQLVVariant d;
  d.SetAsQLVDate(kQLVNullDate);
  // A null date has no text form. The cast is refused instead of leaving an empty string in its
  // place.
  EXPECT_EQ(CodeOf([&] { d.Cast(bftVarchar); }), 30052);
  TQLVVariant t;
  t.SetAsQLVTime(-1);
  EXPECT_EQ(CodeOf([&] { t.Cast(bftWideVarchar); }), 30052);
  TQLVVariant e;
  // The one byte is the terminator, so the text is present but empty.
  e.SetData("", 1, bftVarchar, true);
  EXPECT_EQ(CodeOf([&] { e.Cast(bftWideVarchar); }), 30052);
  // The source is untouched by every failure.
  EXPECT_EQ(e.DataType(), bftVarchar);
  EXPECT_EQ(e.DataSize(), 1);
}

// A source of no bytes reads as zero-extended (fixed types) or empty
// (texts), never through its missing pointer.
TEST_F(ValueConvertLocaleTest, SourceOfNoBytes) {
  const TQLVValueBuffer zero = ConvertBaseFieldTypeBuffer({}, bftSignedInt32, bftVarchar);
  // The missing bytes count as zero, and the result is "0" with its terminator, two bytes. The
  // empty texts below fail in two ways: as text the result would be empty (30052), as a number
  // there is nothing to read (30051).
  ASSERT_EQ(zero.Size(), 2);
  EXPECT_EQ(zero.Data()[0], '0');
  EXPECT_EQ(CodeOf([] { (void)ConvertBaseFieldTypeBuffer({}, bftVarchar, bftWideVarchar); }), 30052);
  EXPECT_EQ(CodeOf([] { (void)ConvertBaseFieldTypeBuffer({}, bftVarchar, bftSignedInt32); }), 30051);
}

TEST_F(ValueConvertLocaleTest, DatesAsTextUnderTheLocale) {
  TQLVVariant d;
  d.SetAsTDate(45000.0);  // 2023-03-15
  EXPECT_EQ(d.AsString(), "3/15/2023");
  TQLVVariant t;
  t.SetAsTTime(0.75);
  EXPECT_EQ(t.AsString(), "6:00:00 PM");
  TQLVVariant dt;
  dt.SetAsTDateTime(45000.75);
  EXPECT_EQ(dt.AsString(), "3/15/2023 6:00:00 PM");
  dt.SetAsTDateTime(45000.0);
  EXPECT_EQ(dt.AsString(), "3/15/2023");  // no time at midnight

  // Text reads back into the same value.
  TQLVVariant r;
  r.SetAsString("3/15/2023 6:00:00 PM");
  r.Cast(bftDateTime);
  EXPECT_EQ(r.AsTDateTime(), 45000.75);
  r.Clear();
  r.SetAsString("18:30");
  r.Cast(bftTime);
  EXPECT_EQ(r.AsQLVTime(), (18 * 60 + 30) * 60000);

  SetFormatLocale("de_DE");
  // The text is formed on reading, so the value stored under en_US now follows de_DE.
  EXPECT_EQ(d.AsString(), "15.03.2023");
  TQLVVariant g;
  g.SetAsString("15.03.2023");
  g.Cast(bftDate);
  EXPECT_EQ(g.AsTDate(), 45000.0);
  g.Clear();
  g.SetAsString("31.02.2023");
  // February 31 is refused and not carried over into March.
  EXPECT_EQ(CodeOf([&] { g.Cast(bftDate); }), 30051);
}

TEST_F(ValueConvertLocaleTest, LargeTextsAreBoundedAndKeepTheirWidth) {
  // No terminator inside the data: reading stops at the data's end.
  const char text[] = {'a', 'b', 'c', 'X', 'X'};
  // The size given is 3, so the two "X" behind it must not show up in the text.
  TQLVVariant clob;
  clob.SetData(text, 3, bftClob, false);
  EXPECT_EQ(clob.AsWideString(), u"abc");
  TQLVVariant n;
  n.SetData("42", 2, bftClob, false);
  EXPECT_EQ(n.AsInteger(), 42);

  // A wide large text reads as UTF-16.
  const std::u16string w = u"\u00e9t\u00e9 1";
  TQLVVariant wclob;
  wclob.SetData(w.data(), static_cast<int32_t>(w.size() * 2), bftWideClob, false);
  EXPECT_EQ(wclob.AsString(), "\xe9t\xe9 1");
  TQLVVariant num;
  // These 4 bytes are the two digits alone, with no terminator to stop the reader.
  num.SetData(u"17", 4, bftWideClob, false);
  EXPECT_EQ(num.AsInteger(), 17);

  // Texts become large texts of the target's width, without a counted
  // terminator.
  TQLVVariant v;
  v.SetAsString("abc");
  v.Cast(bftWideClob);
  // Three characters of 2 bytes each; a counted terminator would make it 8. Back in the narrow
  // form the size is 3 for the same reason.
  EXPECT_EQ(v.DataSize(), 6);
  EXPECT_EQ(v.AsWideString(), u"abc");
  v.Cast(bftClob);
  EXPECT_EQ(v.DataSize(), 3);
  EXPECT_EQ(v.AsString(), "abc");
}

// Amounts are read digit by digit: a long double holds amounts from 2^62
// ten-thousandths on only to half a unit.
TEST_F(ValueConvertLocaleTest, CurrencyTextReadsToTheExactTenThousandth) {
  struct Case {
    const char* locale;
    const char* text;
    bool ok;
    int64_t scaled;
  };
  // scaled is the amount times 10000. The rows for INT64_MAX and INT64_MIN lie on the limits, and
  // one ten-thousandth above the upper one is refused. 0.00005 is half a unit and goes to the even
  // 0, 0.00015 is one and a half and goes to 2, while 0.000050001 is just over half and gives 1.
  // Leading zeros do not count towards overflow. Unlike the cast to double, amounts do not take
  // "." as the decimal sign under de_DE.
  const Case cases[] = {
      {"de_DE", "802722478478756,9017", true, 8027224784787569017},
      {"en_US", "922337203685477.5807", true, INT64_MAX},
      {"en_US", "-922337203685477.5808", true, INT64_MIN},
      {"en_US", "922337203685477.5808", false, 0},
      {"en_US", "99999999999999999999", false, 0},
      {"en_US", "1.23456", true, 12346},
      {"en_US", "0.00005", true, 0},  // ties to even, as the exponent form
      {"en_US", "0.00015", true, 2},
      {"en_US", "0.000050001", true, 1},
      {"en_US", "-0.00015", true, -2},
      {"en_US", "+12", true, 120000},
      {"en_US", "000000000000000000000000007.5", true, 75000},
      {"en_US", "1.5e3", true, 15000000},
      {"de_DE", "1.5", false, 0},
  };
  for (const Case& c : cases) {
    SetFormatLocale(c.locale);
    // No row expects -42, so a conversion that reports success without writing its result is
    // noticed.
    int64_t scaled = -42;
    EXPECT_EQ(TextToCurrency(c.text, scaled), c.ok) << c.text;
    if (c.ok) { EXPECT_EQ(scaled, c.scaled) << c.text; }
  }
}

}  // namespace
}  // namespace qlv
