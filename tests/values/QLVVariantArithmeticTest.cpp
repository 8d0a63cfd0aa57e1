/*
 * Checks the arithmetic, bit, rounding and mathematical functions on TQLVVariant, mostly by
 * walking tables of operands and wanted results. A case fills one or two variants, calls a free
 * function that writes its result over the first operand, then compares the value and often the
 * data type as well. Failures pass through RaisedBy, which turns an exception into a number, so a
 * table row can hold either a result or an error. Many tests reuse their variants from step to
 * step, so a step may depend on the type or null state that the one before it left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "engine/base/QLVException.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/values/QLVValueConvert.h"
#include "engine/values/QLVVariantArithmetic.h"
#include "platform/os/QLVLocale.h"
#include "platform/os/QLVRandom.h"

namespace qlv {
namespace {

// The format locale is shared state outside the variants, and the decimal separator in rounded
// text follows it. It is set anew before each test because RoundAndTruncate switches to de_DE
// midway and ends there. TearDown runs even when an assertion has ended a test early.
class ArithmeticTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatLocale("en_US"); }
  void TearDown() override { SetFormatLocale(""); }
};

// A present integer value of type `t`.
void SetInt(TQLVVariant& v, TQLVBaseFieldType t, int64_t x) {
  // The order matters: Clear gives the variant its type and leaves it null, then the setter fills
  // in the value under that type. Calling Clear alone is how the tests build a typed null.
  v.Clear(t);
  v.SetAsInt64(x);
}

// The long double parameter lets one helper serve the single, double, extended and currency types
// without losing digits before the variant stores the value.
void SetFloat(TQLVVariant& v, TQLVBaseFieldType t, long double x) {
  v.Clear(t);
  v.SetAsExtended(x);
}

// What an operation raised: the engine code, or -1..-6 for the runtime
// errors, with the text.
struct Raised {
  // Zero stands for "nothing was raised", so a table row with error 0 expects success.
  int32_t code = 0;
  std::string text;
};

// Runs `fn` and reports its exception as a value, which lets the tests compare errors with
// EXPECT_EQ instead of needing one throw assertion per type. An exception outside the listed types
// is not caught here and leaves the helper.
Raised RaisedBy(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EQLVException& e) { return {e.NativeError(), e.what()}; } catch (const EQLVRangeError& e) {
    return {-1, e.what()};
  } catch (const EQLVIntOverflow& e) { return {-2, e.what()}; } catch (const EQLVDivByZero& e) {
    return {-3, e.what()};
  } catch (const EQLVZeroDivide& e) { return {-4, e.what()}; } catch (const EQLVInvalidOp& e) {
    return {-5, e.what()};
  } catch (const EQLVOverflow& e) { return {-6, e.what()}; }
  return {};
}
// Negative numbers keep the runtime errors apart from the engine codes expected in the tables,
// which are all positive.
constexpr int32_t kRange = -1, kIntOverflow = -2, kDivByZero = -3, kZeroDivide = -4, kInvalidOp = -5, kOverflow = -6;

using BinaryOp = void (*)(TQLVVariant&, const TQLVVariant&);

// The width decides what happens when a result does not fit. The 32- and 64-bit types wrap, so
// 2147483647 + 1 gives -2147483648, while the 8- and 16-bit types raise a range error, so 200 +
// 100 = 300 fails against the limit of 255. Division truncates toward zero: -7 / 2 is -3.
TEST_F(ArithmeticTest, IntegerOperatorsWrapOrCheckByWidth) {
  struct Case {
    const char* what;
    BinaryOp op;
    TQLVBaseFieldType ta;
    int64_t a;
    TQLVBaseFieldType tb;
    int64_t b;
    TQLVBaseFieldType resultType;
    int64_t result;  // or the error
    int32_t error;
  };
  const Case cases[] = {
      {"int32 wraps", Add, bftSignedInt32, 2147483647, bftSignedInt32, 1, bftSignedInt32, -2147483648LL, 0},
      {"int64 wraps", Add, bftSignedInt64, INT64_MAX, bftSignedInt64, 1, bftSignedInt64, INT64_MIN, 0},
      {"uint32 wraps", Sub, bftUnsignedInt32, 0, bftUnsignedInt32, 1, bftUnsignedInt32, 4294967295LL, 0},
      {"int32 mul wraps", Mul, bftSignedInt32, 65536, bftSignedInt32, 65536, bftSignedInt32, 0, 0},
      {"uint8 range", Add, bftUnsignedInt8, 200, bftUnsignedInt8, 100, bftUnsignedInt8, 0, kRange},
      {"uint16 below 0", Sub, bftUnsignedInt16, 0, bftUnsignedInt16, 1, bftUnsignedInt16, 0, kRange},
      {"int8 fits", Mul, bftSignedInt8, -8, bftSignedInt8, 16, bftSignedInt8, -128, 0},
      {"int16 mul range", Mul, bftSignedInt16, 300, bftSignedInt16, 300, bftSignedInt16, 0, kRange},
      {"uint16 mul range", Mul, bftUnsignedInt16, 65535, bftUnsignedInt16, 65535, bftUnsignedInt16, 0, kRange},
      {"7 div 2", Division, bftSignedInt32, 7, bftSignedInt32, 2, bftSignedInt32, 3, 0},
      {"-7 div 2", Division, bftSignedInt32, -7, bftSignedInt32, 2, bftSignedInt32, -3, 0},
      {"uint32 div unsigned", Division, bftUnsignedInt32, 4294967294LL, bftUnsignedInt32, 2, bftUnsignedInt32,
       2147483647, 0},
      {"int8 div", Division, bftSignedInt8, -128, bftSignedInt8, 3, bftSignedInt8, -42, 0},
      {"mixed widths", Add, bftSignedInt16, 1000, bftSignedInt32, 100000, bftSignedInt32, 101000, 0},
      {"date days", Sub, bftDate, 700000, bftDate, 1, bftDate, 699999, 0},
  };
  for (const Case& c : cases) {
    TQLVVariant a, b;
    SetInt(a, c.ta, c.a);
    SetInt(b, c.tb, c.b);
    const Raised r = RaisedBy([&] { c.op(a, b); });
    EXPECT_EQ(r.code, c.error) << c.what;
    // After an error there is no result to compare; the result column of such a row is only a
    // filler.
    if (c.error != 0) continue;
    EXPECT_EQ(a.DataType(), c.resultType) << c.what;
    // Dates and unsigned 32-bit values are read through their own accessors. The wanted 4294967295
    // is cast to uint32_t so that both sides compare as the same unsigned type.
    if (c.resultType == bftDate)
      EXPECT_EQ(a.AsQLVDate(), c.result) << c.what;
    else if (c.resultType == bftUnsignedInt32)
      EXPECT_EQ(a.AsCardinal(), static_cast<uint32_t>(c.result)) << c.what;
    else
      EXPECT_EQ(a.AsInt64(), c.result) << c.what;
  }
}

// The quick integer forms against exact arithmetic: every pair of integer
// widths at the edges of its range. Where the common type is a 32- or
// 64-bit signed one the quick form answers, wrapping as that type does (and
// the operator agrees); for every other pair it declines and leaves `self`.
TEST_F(ArithmeticTest, QuickIntegerFormsAgreeWithTheCommonType) {
  struct Width {
    TQLVBaseFieldType t;
    int64_t lo, hi;
  };
  const Width widths[] = {
      {bftSignedInt8, INT8_MIN, INT8_MAX},    {bftSignedInt16, INT16_MIN, INT16_MAX},
      {bftSignedInt32, INT32_MIN, INT32_MAX}, {bftSignedInt64, INT64_MIN, INT64_MAX},
      {bftUnsignedInt8, 0, UINT8_MAX},        {bftUnsignedInt16, 0, UINT16_MAX},
      {bftUnsignedInt32, 0, UINT32_MAX},
  };
  using Quick = bool (*)(TQLVVariant&, const TQLVVariant&, const TQLVVariant&);
  struct Op {
    Quick quick;
    BinaryOp general;
    // Selects the reference formula below, so the expected value is computed independently of the
    // functions under test.
    int kind;  // 0 +, 1 -, 2 *
  };
  const Op ops[] = {{AddIntegers, Add, 0}, {SubIntegers, Sub, 1}, {MulIntegers, Mul, 2}};
  // Differs from SetInt in that unsigned 32-bit values go in through SetAsCardinal, which takes
  // the full range up to 4294967295 in its own type.
  const auto set = [](TQLVVariant& v, TQLVBaseFieldType t, int64_t x) {
    v.Clear(t);
    if (t == bftUnsignedInt32)
      v.SetAsCardinal(static_cast<uint32_t>(x));
    else
      v.SetAsInt64(x);
  };
  for (const Width& wa : widths) {
    for (const Width& wb : widths) {
      const TQLVBaseFieldType common = GetCommonBaseFieldType(wa.t, wb.t);
      // The expectation comes from GetCommonBaseFieldType itself, not from a table here, so a
      // change to the common type of a pair also moves what this test demands of the quick forms.
      const bool quickPair = common == bftSignedInt32 || common == bftSignedInt64;
      for (const int64_t a : {wa.lo, wa.hi, int64_t{0}, int64_t{7}}) {
        // The third value is -1 for signed widths and 1 for unsigned ones: with a lower bound of
        // 0, -1 < 0 holds and 1 is taken; with -128 it does not, and -1 is. Paired with the lowest
        // left value, -1 reaches the product that overflows.
        for (const int64_t b : {wb.lo, wb.hi, int64_t{-1} < wb.lo ? int64_t{1} : int64_t{-1}, int64_t{3}}) {
          for (const Op& op : ops) {
            TQLVVariant left, right, self;
            set(left, wa.t, a);
            set(right, wb.t, b);
            // The marker text shows whether a form that declines has written to its target. It
            // also makes the type check further down meaningful, since a successful call has to
            // replace a text type with the common one.
            self.SetAsString("untouched");
            const bool quick = op.quick(self, left, right);
            // A fatal assertion, because the checks that follow only make sense once the form has
            // answered as expected.
            ASSERT_EQ(quick, quickPair) << int(wa.t) << " " << int(wb.t);
            if (!quick) {
              EXPECT_EQ(self.AsString(), "untouched");
              continue;
            }
            // The exact result, wrapped to the common width.
            const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
            // Unsigned arithmetic is defined modulo 2^64, whereas the same sums in int64_t could
            // overflow, which is undefined in C++. The low bits are the same either way.
            const uint64_t exact = op.kind == 0 ? ua + ub : op.kind == 1 ? ua - ub : ua * ub;
            // For a 32-bit common type only the low 32 bits count: 2147483647 + 3 is 2147483650,
            // which reads back as -2147483646.
            const int64_t wrapped = common == bftSignedInt64 ? static_cast<int64_t>(exact)
                                                             : static_cast<int32_t>(static_cast<uint32_t>(exact));
            EXPECT_EQ(self.DataType(), common);
            EXPECT_EQ(self.AsInt64(), wrapped) << a << " op" << op.kind << " " << b;
            // The operator on a copy of the left operand agrees.
            TQLVVariant general;
            // The general operators overwrite their first operand, so they get a copy, while the
            // quick forms write to a separate target and leave both operands as they were.
            general.Assign(&left, true);
            op.general(general, right);
            EXPECT_EQ(general.DataType(), common);
            EXPECT_EQ(general.AsInt64(), wrapped) << a << " op" << op.kind << " " << b;
          }
        }
      }
    }
  }
  // A null operand is no integer pair.
  TQLVVariant self, five, none(bftSignedInt32);
  five.SetAsInteger(5);
  EXPECT_FALSE(AddIntegers(self, five, none));
  EXPECT_FALSE(MulIntegers(self, none, five));
  // `self` started as a null, so this shows that neither declined call stored anything in it.
  EXPECT_TRUE(self.IsNull());
}

// The expected texts are German although the fixture sets an en_US format locale, so that locale
// does not choose the message language. They are compared whole, umlauts included, which makes the
// encoding of this source file part of the expectation.
TEST_F(ArithmeticTest, RuntimeErrorsCarryTheirTexts) {
  TQLVVariant a, b;
  SetInt(a, bftUnsignedInt8, 200);
  SetInt(b, bftUnsignedInt8, 100);
  Raised r = RaisedBy([&] { Add(a, b); });
  EXPECT_EQ(r.code, kRange);
  EXPECT_EQ(r.text, "Fehler bei Bereichsprüfung");

  struct Case {
    TQLVBaseFieldType t;
    // One pair of columns serves integer and floating rows; the loop casts the integer ones back
    // to int64_t before storing them.
    long double a, b;
    const char* text;
  };
  // The rows reach six different causes. -2147483648 / -1 would be 2147483648, one past the int32
  // maximum, and gives an integer overflow; -128 / -1 would be 128 and gives a range error. 1 / 0
  // and 0 / 0 are told apart as zero divide and invalid operation, and 1e30 / 1e-30 = 1e60 is past
  // the single range of about 3.4e38.
  const Case divisions[] = {
      {bftSignedInt32, 7, 0, "Division error: Division durch Null - Native error: 30128"},
      {bftSignedInt32, -2147483648.0L, -1, "Division error: Integerüberlauf - Native error: 30128"},
      {bftSignedInt8, -128, -1, "Division error: Fehler bei Bereichsprüfung - Native error: 30128"},
      {bftDouble, 1, 0, "Division error: Gleitkommadivision durch Null - Native error: 30128"},
      {bftDouble, 0, 0, "Division error: Ungültige Gleitkommaoperation - Native error: 30128"},
      {bftSingle, 1e30L, 1e-30L, "Division error: Gleitkommaüberlauf - Native error: 30128"},
  };
  for (const Case& c : divisions) {
    if (IsIntegerBaseFieldType(c.t)) {
      SetInt(a, c.t, static_cast<int64_t>(c.a));
      SetInt(b, c.t, static_cast<int64_t>(c.b));
    } else {
      SetFloat(a, c.t, c.a);
      SetFloat(b, c.t, c.b);
    }
    r = RaisedBy([&] { Division(a, b); });
    // Division reports all of these under one engine code, so only the text still tells the causes
    // apart.
    EXPECT_EQ(r.code, 30128) << c.text;
    EXPECT_EQ(r.text, c.text);
  }
  // Outside Division the runtime errors pass as they are.
  SetFloat(a, bftDouble, 1e300L);
  SetFloat(b, bftDouble, 1e300L);
  // The product would be 1e600, far past the double limit of about 1.8e308, and an error is raised
  // instead of an infinity being stored.
  EXPECT_EQ(RaisedBy([&] { Mul(a, b); }).code, kOverflow);
}

TEST_F(ArithmeticTest, FloatingAndMixedOperands) {
  TQLVVariant a, b;
  SetInt(a, bftSignedInt16, 3);
  SetFloat(b, bftDouble, 0.5L);
  // The common type of int16 and double is double, so the first operand changes its type along
  // with its value.
  Add(a, b);
  EXPECT_EQ(a.DataType(), bftDouble);
  EXPECT_EQ(a.AsDouble(), 3.5);

  SetFloat(a, bftExtended, 1.0L);
  SetFloat(b, bftExtended, 3.0L);
  Division(a, b);
  // The comparison is exact on purpose: where long double is wider than double, a quotient that
  // passed through a double would differ in its last bits.
  EXPECT_EQ(a.AsExtended(), 1.0L / 3.0L);  // extended precision kept
}

// A currency amount is an IEEE double: results are neither cut to four
// decimals nor bounded by a scaled 64-bit integer.
TEST_F(ArithmeticTest, CurrencyKeepsTheDouble) {
  // The wanted values are compared exactly, down to the rounding tail of 3.0000000000000004e-05.
  // With amounts cut to four decimals 0.00001 would become 0, and 1e15 scaled by 10000 would be
  // 1e19, above the int64 maximum of about 9.2e18.
  struct Case {
    const char* what;
    BinaryOp op;
    double a, b, want;
  } cases[] = {
      {"10 / 3", Division, 10.0, 3.0, 3.3333333333333335},
      {"0.00001 + 0.00002", Add, 0.00001, 0.00002, 3.0000000000000004e-05},
      {"1.23456 + 0", Add, 1.23456, 0.0, 1.23456},
      {"1e15 + 1e15", Add, 1e15, 1e15, 2e15},
      {"1e300 * 10 (past any scaled integer)", Mul, 1e300, 10.0, 1e301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQLVVariant a, b;
    a.Clear(bftCurrency);
    a.SetAsCurrency(c.a);
    b.Clear(bftCurrency);
    b.SetAsCurrency(c.b);
    c.op(a, b);
    EXPECT_EQ(a.DataType(), bftCurrency);
    EXPECT_EQ(a.AsCurrency(), c.want);
  }

  TQLVVariant v;
  v.Clear(bftCurrency);
  v.SetAsCurrency(1.23456);
  SqrData(v);
  EXPECT_EQ(v.DataType(), bftCurrency);
  EXPECT_EQ(v.AsCurrency(), 1.5241383936000001);

  TQLVVariant big;
  big.Clear(bftCurrency);
  big.SetAsCurrency(1e308);
  v.SetAsCurrency(10.0);
  // `v` is still a currency from the square above, so setting it to 10 needs no Clear. Both
  // operands fit a double, but their product of 1e309 does not.
  EXPECT_EQ(RaisedBy([&] { Mul(v, big); }).code, kOverflow);  // past the double
}

TEST_F(ArithmeticTest, NullRulesAndTextConcatenation) {
  TQLVVariant a, b;
  a.Clear(bftVarchar);
  a.SetAsString("ab");
  b.Clear(bftVarchar);
  // Text treats a null second operand as nothing to append, unlike numbers, where x + NULL is
  // NULL.
  Add(a, b);
  EXPECT_EQ(a.AsString(), "ab");

  a.Clear(bftVarchar);
  // `b` is still the null from above, so this is null plus null, the case in which text addition
  // does give a null.
  Add(a, b);
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(a.DataType(), bftVarchar);

  a.Clear(bftWideVarchar);
  a.SetAsWideString(u"\u0100");
  b.Clear(bftVarchar);
  b.SetAsString("y");
  Add(a, b);
  EXPECT_EQ(a.AsWideString(), u"\u0100y");  // joined as wide text
  EXPECT_EQ(a.DataType(), bftWideVarchar);
  // The joined text lands in the first operand's type.
  SetInt(a, bftSignedInt32, 1);
  b.SetAsString("2");
  // `b` kept its text type, so the operands are joined as "1" and "2" to "12" and then read back
  // as an integer. The result is 12, not 3.
  Add(a, b);
  EXPECT_EQ(a.DataType(), bftSignedInt32);
  EXPECT_EQ(a.AsInteger(), 12);

  // NULL + x is x, x + NULL is NULL; NULL - x, NULL * x, NULL / x are NULL.
  a.Clear(bftSignedInt32);
  SetInt(b, bftSignedInt32, 5);
  Add(a, b);
  EXPECT_EQ(a.AsInteger(), 5);
  b.Clear(bftSignedInt32);
  // `a` holds 5 from the step before, and the null second operand wipes it while the type stays.
  Add(a, b);
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(a.DataType(), bftSignedInt32);
  for (BinaryOp op : {Sub, Mul, Division}) {
    a.Clear(bftSignedInt32);
    SetInt(b, bftSignedInt32, 5);
    op(a, b);
    EXPECT_TRUE(a.IsNull());
  }
}

TEST_F(ArithmeticTest, NotNumericOperandsRaiseWithTheSign) {
  struct Case {
    BinaryOp op;
    int32_t code;
    const char* sign;
  };
  // Text is refused even when it reads as a number, since only Add has a meaning for it. Each
  // operator has its own code and names its sign in the message.
  for (const Case& c : {Case{Sub, 30125, "'-'"}, Case{Mul, 30126, "'*'"}, Case{Division, 30127, "'/'"}}) {
    TQLVVariant a, b;
    a.Clear(bftVarchar);
    a.SetAsString("1");
    b.Clear(bftVarchar);
    b.SetAsString("2");
    const Raised r = RaisedBy([&] { c.op(a, b); });
    EXPECT_EQ(r.code, c.code);
    // Only this part of the message is checked, so other text may stand around it.
    EXPECT_NE(r.text.find(std::string("Not numeric argument in numeric operator ") + c.sign), std::string::npos)
        << r.text;
  }
  TQLVVariant a, b;
  const uint8_t bytes[2] = {1, 2};
  a.SetData(bytes, 2, bftBytes, true);
  b.SetData(bytes, 2, bftBytes, true);
  EXPECT_EQ(RaisedBy([&] { Add(a, b); }).code, 30052);  // no common type: the cast fails
}

TEST_F(ArithmeticTest, DateTimeAndLogicalOperators) {
  TQLVVariant a, b;
  a.Clear(bftDateTime);
  a.SetAsQLVDateTime({10, 80000000});
  b.Clear(bftDateTime);
  b.SetAsQLVDateTime({1, 10000000});
  // The times of day add up to 90000000 ms, which is one day of 86400000 ms plus 3600000. The
  // extra day moves into the date: 10 + 1 + 1 = 12.
  Add(a, b);
  EXPECT_EQ(a.AsQLVDateTime(), (TQLVDateTime{12, 3600000}));

  // A negative time of day borrows from the date.
  a.SetAsQLVDateTime({10, 0});
  b.SetAsQLVDateTime({0, 1000});
  Sub(a, b);
  EXPECT_EQ(a.AsQLVDateTime(), (TQLVDateTime{9, 86399000}));
  a.SetAsQLVDateTime({10, 0});
  // A time part may span more than one day. Here 0 - 259199999 needs three days of 86400000 ms to
  // become non-negative, which leaves 1 ms and takes the date from 10 to 7.
  b.SetAsQLVDateTime({0, 3 * 86400000 - 1});
  Sub(a, b);
  EXPECT_EQ(a.AsQLVDateTime(), (TQLVDateTime{7, 1}));

  // With a false first operand the four operators give back the second one, so even Division by
  // false raises no zero divide.
  for (BinaryOp op : {Add, Sub, Mul, Division}) {
    a.Clear(bftLogical);
    a.SetAsBoolean(false);
    b.Clear(bftLogical);
    b.SetAsBoolean(true);
    op(a, b);
    EXPECT_TRUE(a.AsBoolean());
    b.SetAsBoolean(false);
    a.SetAsBoolean(false);
    op(a, b);
    EXPECT_FALSE(a.AsBoolean());
  }
}

TEST_F(ArithmeticTest, InvertValue) {
  struct Case {
    TQLVBaseFieldType t;
    int64_t v;
    int64_t result;
    int32_t error;
  };
  // The lowest value of a signed type has no positive counterpart: -(-128) is 128, one above 127.
  // The narrow types report this as a range error, the 32- and 64-bit ones as an integer overflow.
  // For unsigned types 0 can be inverted, while 200 and 2147483649 fail.
  const Case cases[] = {
      {bftSignedInt8, 127, -127, 0},
      {bftSignedInt8, -128, 0, kRange},
      {bftSignedInt16, -32768, 0, kRange},
      {bftSignedInt32, INT32_MIN, 0, kIntOverflow},
      {bftSignedInt64, INT64_MIN, 0, kIntOverflow},
      {bftSignedInt64, -5, 5, 0},
      {bftUnsignedInt8, 200, 0, kRange},
      {bftUnsignedInt8, 0, 0, 0},
      {bftUnsignedInt32, 2147483649LL, 0, kRange},
  };
  for (const Case& c : cases) {
    TQLVVariant v;
    SetInt(v, c.t, c.v);
    EXPECT_EQ(RaisedBy([&] { InvertValue(v); }).code, c.error) << int(c.t) << " " << c.v;
    if (c.error == 0) { EXPECT_EQ(v.AsInt64(), c.result); }
  }
  TQLVVariant v(bftTime);
  v.SetAsQLVTime(1000);
  InvertValue(v);
  // An inverted time wraps within the day: 86400000 - 1000 = 86399000.
  EXPECT_EQ(v.AsQLVTime(), 86399000);
  v.Clear(bftDateTime);
  v.SetAsQLVDateTime({3, 4});
  InvertValue(v);
  // Here both parts simply change sign, without the borrowing that Sub does.
  EXPECT_EQ(v.AsQLVDateTime(), (TQLVDateTime{-3, -4}));
  v.Clear(bftLogical);
  v.SetAsBoolean(true);
  InvertValue(v);
  EXPECT_FALSE(v.AsBoolean());
  SetFloat(v, bftCurrency, 2.5L);
  InvertValue(v);
  EXPECT_EQ(v.AsCurrency(), -2.5);
  v.Clear(bftVarchar);
  InvertValue(v);  // null: nothing
  // The variant is still of the text type, now with a value, which separates the silent null case
  // from the error.
  v.SetAsString("x");
  const Raised r = RaisedBy([&] { InvertValue(v); });
  EXPECT_EQ(r.code, 30123);
  EXPECT_NE(r.text.find("Cannot invert value with not numeric type '"), std::string::npos);
}

TEST_F(ArithmeticTest, AbsSignAndSqr) {
  TQLVVariant v;
  SetInt(v, bftSignedInt8, -128);
  EXPECT_EQ(RaisedBy([&] { AbsData(v); }).code, kRange);
  SetInt(v, bftSignedInt32, INT32_MIN);
  EXPECT_EQ(RaisedBy([&] { AbsData(v); }).code, kIntOverflow);
  SetInt(v, bftSignedInt64, -9);
  AbsData(v);
  EXPECT_EQ(v.AsInt64(), 9);
  SetFloat(v, bftExtended, -0.0L);
  AbsData(v);
  // Testing the sign bit is needed because -0.0 compares equal to 0.0, so an equality check could
  // not notice a sign left behind.
  EXPECT_FALSE(std::signbit(v.AsExtended()));
  v.Clear(bftDate);
  v.SetAsQLVDate(5);
  EXPECT_EQ(RaisedBy([&] { AbsData(v); }).code, 11651);
  // The failed AbsData call left a variant that is used again here; dates are refused by both
  // functions, each with its own code.
  EXPECT_EQ(RaisedBy([&] { SignData(v); }).code, 11652);

  SetInt(v, bftSignedInt16, -300);
  SignData(v);
  EXPECT_EQ(v.DataType(), bftSignedInt16);
  EXPECT_EQ(v.AsInt64(), -1);
  SetFloat(v, bftDouble, 0.25L);
  SignData(v);
  EXPECT_EQ(v.AsDouble(), 1.0);

  struct Case {
    TQLVBaseFieldType t;
    int64_t v;
    int64_t result;
    int32_t error;
  };
  // Rows come in pairs around each limit. 46340 squared is 2147395600 and fits int32, while 46341
  // squared is 2147488281 and does not. A square may outgrow its own type: 181 as uint8 gives
  // 32761, and 182 fails because 33124 is above 32767. Likewise uint16 stops at the int32 limit,
  // although 2147488281 would fit an unsigned 32-bit value.
  const Case squares[] = {
      {bftSignedInt32, 46340, 2147395600, 0},
      {bftSignedInt32, 46341, 0, kIntOverflow},
      {bftUnsignedInt8, 181, 32761, 0},
      {bftUnsignedInt8, 182, 0, kRange},
      {bftSignedInt8, -11, 121, 0},
      {bftUnsignedInt16, 46340, 2147395600, 0},
      {bftUnsignedInt16, 46341, 0, kRange},
      {bftUnsignedInt32, 65535, 4294836225LL, 0},
      {bftUnsignedInt32, 65536, 0, kIntOverflow},
      {bftSignedInt64, 3037000499LL, 9223372030926249001LL, 0},
      {bftSignedInt64, 3037000500LL, 0, kIntOverflow},
  };
  for (const Case& c : squares) {
    SetInt(v, c.t, c.v);
    EXPECT_EQ(RaisedBy([&] { SqrData(v); }).code, c.error) << int(c.t) << " " << c.v;
    if (c.error == 0) { EXPECT_EQ(v.AsInt64(), c.result) << int(c.t) << " " << c.v; }
  }
  SetInt(v, bftSignedInt8, -11);
  SqrData(v);
  EXPECT_EQ(v.DataType(), bftSignedInt8);  // fits its own type: stays
  SetFloat(v, bftSingle, 1.5L);
  SqrData(v);
  EXPECT_EQ(v.AsSingle(), 2.25f);
  v.Clear(bftVarchar);
  v.SetAsString("3");
  EXPECT_EQ(RaisedBy([&] { SqrData(v); }).code, 12511);
}

TEST_F(ArithmeticTest, RoundAndTruncate) {
  struct Case {
    long double x;
    bool round;
    int64_t result;
  };
  // Without a decimals operand, halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
  // Truncation cuts toward zero, so -2.7 gives -2.
  for (const Case& c : {Case{2.5L, true, 2}, Case{3.5L, true, 4}, Case{-2.5L, true, -2}, Case{-2.7L, false, -2},
                        Case{2.7L, false, 2}, Case{-3.5L, true, -4}}) {
    TQLVVariant v;
    SetFloat(v, bftDouble, c.x);
    if (c.round)
      RoundData(v, nullptr);
    else
      TruncateData(v, nullptr);
    EXPECT_EQ(v.DataType(), bftSignedInt64);
    EXPECT_EQ(v.AsInt64(), c.result) << static_cast<double>(c.x);
  }

  struct TextCase {
    long double x;
    int64_t decimals;
    bool round;
    const char* text;
  };
  // With a decimals operand the result is text and halves are not rounded to even: 1234.5 gives
  // "1235" and 123456789.125 ends in ".13". Zeros fill up to the requested places, a negative
  // count acts as 0, as 7.25 with -3 shows, and a value that shrinks to zero loses its minus sign.
  const TextCase texts[] = {
      {2.567L, 2, true, "2.57"},
      {2.567L, 2, false, "2.56"},
      {-2.567L, 2, false, "-2.56"},
      {-2.99L, 1, false, "-2.9"},
      {-2.567L, 2, true, "-2.57"},
      {2.0L, 3, true, "2.000"},
      {0.0001L, 2, true, "0.00"},
      {-0.001L, 2, false, "0.00"},
      {9.996L, 2, true, "10.00"},
      {1234.5L, 0, true, "1235"},
      {7.25L, -3, true, "7"},
      {123456789.125L, 2, true, "123456789.13"},
  };
  for (const TextCase& c : texts) {
    TQLVVariant v, n;
    SetFloat(v, bftExtended, c.x);
    SetInt(n, bftSignedInt32, c.decimals);
    if (c.round)
      RoundData(v, &n);
    else
      TruncateData(v, &n);
    EXPECT_EQ(v.DataType(), bftVarchar);
    EXPECT_EQ(v.AsString(), c.text) << static_cast<double>(c.x) << " " << c.decimals;
    EXPECT_EQ(n.DataType(), bftSignedInt64);  // cast in place
  }

  // The locale's decimal separator; nulls take the result types.
  SetFormatLocale("de_DE");
  TQLVVariant v, n;
  SetFloat(v, bftDouble, 2.567L);
  SetInt(n, bftSignedInt64, 2);
  RoundData(v, &n);
  EXPECT_EQ(v.AsString(), "2,57");
  v.Clear(bftDouble);
  // The second operand alone picks the type of the null result: text when it is given, int64 when
  // it is absent.
  RoundData(v, &n);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftVarchar);
  v.Clear(bftDouble);
  TruncateData(v, nullptr);
  EXPECT_EQ(v.DataType(), bftSignedInt64);
  EXPECT_TRUE(v.IsNull());

  SetFloat(v, bftDouble, 1.5L);
  SetInt(n, bftSignedInt64, 10);  // 10^10 leaves the 32-bit scale
  EXPECT_EQ(RaisedBy([&] { RoundData(v, &n); }).code, kIntOverflow);
  SetFloat(v, bftDouble, 1.5L);
  SetInt(n, bftSignedInt64, 1LL << 33);
  // 2^33 is 8589934592, so the count itself is beyond the 32-bit range and fails before any scale
  // matters, hence a different error from the case above.
  EXPECT_EQ(RaisedBy([&] { RoundData(v, &n); }).code, kRange);
  SetFloat(v, bftDouble, 1e30L);
  // 1e30 is beyond int64, and here the error is an invalid operation, not a range error.
  EXPECT_EQ(RaisedBy([&] { RoundData(v, nullptr); }).code, kInvalidOp);
}

TEST_F(ArithmeticTest, CeilingFloorModPowerRandom) {
  TQLVVariant v, w;
  SetFloat(v, bftDouble, -2.5L);
  // The result is int32, whatever numeric type went in, and the direction shows on negative
  // values: the ceiling of -2.5 is -2 and its floor is -3.
  CeilingData(v);
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.AsInteger(), -2);
  SetFloat(v, bftCurrency, -2.5L);
  FloorData(v);
  EXPECT_EQ(v.AsInteger(), -3);
  SetInt(v, bftUnsignedInt8, 7);
  FloorData(v);
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  v.Clear(bftDouble);
  CeilingData(v);
  EXPECT_TRUE(v.IsNull());
  // A null keeps its own type here, unlike in RoundData and TruncateData.
  EXPECT_EQ(v.DataType(), bftDouble);
  v.Clear(bftVarchar);
  v.SetAsString("1.5");
  CeilingData(v);
  // Text gives a null without an error, even when it reads as a number.
  EXPECT_TRUE(v.IsNull());
  SetFloat(v, bftDouble, 3e9L);
  // 3e9 is above the int32 maximum of 2147483647, so it cannot be held by the result type.
  EXPECT_EQ(RaisedBy([&] { CeilingData(v); }).code, kRange);

  struct ModCase {
    int64_t a, b, r;
  };
  // The remainder takes the sign of the dividend: -7 mod 3 is -1 and 7 mod -3 is 1. The last row
  // matters because the quotient of INT64_MIN and -1 overflows, which makes a plain C++ %
  // undefined, while the wanted remainder is 0.
  for (const ModCase& c : {ModCase{7, 3, 1}, ModCase{-7, 3, -1}, ModCase{7, -3, 1}, ModCase{INT64_MIN, -1, 0}}) {
    SetInt(v, bftSignedInt32, c.a);
    SetInt(w, bftSignedInt16, c.b);
    // This dividend needs the 64-bit type, so it replaces the int32 setting before the call.
    if (c.a == INT64_MIN) SetInt(v, bftSignedInt64, c.a);
    ModData(v, w);
    EXPECT_EQ(v.DataType(), bftSignedInt64);
    // The divisor is cast in place too, so the caller's second variant changes its type.
    EXPECT_EQ(w.DataType(), bftSignedInt64);
    EXPECT_EQ(v.AsInt64(), c.r) << c.a << " mod " << c.b;
  }
  SetInt(v, bftSignedInt32, 7);
  SetInt(w, bftSignedInt32, 0);
  EXPECT_EQ(RaisedBy([&] { ModData(v, w); }).code, kDivByZero);
  SetInt(v, bftSignedInt32, 7);
  w.Clear(bftSignedInt32);
  // A null divisor is an error of its own, while a text divisor, tried next, turns the result into
  // a null.
  EXPECT_EQ(RaisedBy([&] { ModData(v, w); }).code, 30016);
  w.Clear(bftVarchar);
  w.SetAsString("2");
  ModData(v, w);
  EXPECT_TRUE(v.IsNull());

  SetInt(v, bftSignedInt32, 2);
  SetInt(w, bftSignedInt32, -1);
  PowerData(v, w);
  EXPECT_EQ(v.DataType(), bftSignedInt64);
  // Integer operands keep an integer result, so 2 to the power -1 = 0.5 is cut to 0.
  EXPECT_EQ(v.AsInt64(), 0);
  SetInt(v, bftSignedInt32, 3);
  SetInt(w, bftSignedInt32, 39);
  PowerData(v, w);
  // This odd number is far above 2^53, so a double could not hold it and a calculation through one
  // would miss the last digits.
  EXPECT_EQ(v.AsInt64(), 4052555153018976267LL);  // exact by squaring
  SetFloat(v, bftDouble, 2.0L);
  SetFloat(w, bftDouble, 0.5L);
  PowerData(v, w);
  EXPECT_EQ(v.DataType(), bftExtended);
  EXPECT_NEAR(static_cast<double>(v.AsExtended()), std::sqrt(2.0), 1e-15);
  SetInt(v, bftSignedInt32, 0);
  SetInt(w, bftSignedInt32, -2);
  // A negative exponent means a reciprocal, so a zero base ends in a division by zero.
  EXPECT_EQ(RaisedBy([&] { PowerData(v, w); }).code, kZeroDivide);
  SetFloat(v, bftDouble, -8.0L);
  SetFloat(w, bftDouble, 0.5L);
  EXPECT_EQ(RaisedBy([&] { PowerData(v, w); }).code, kInvalidOp);
  SetInt(v, bftSignedInt32, 2);
  SetInt(w, bftSignedInt32, 63);
  EXPECT_EQ(RaisedBy([&] { PowerData(v, w); }).code, kInvalidOp);  // beyond Int64

  // The fixed seed makes the 200 rounds repeatable.
  SetRandomSeed(42);
  for (int i = 0; i < 200; ++i) {
    // `v` starts each round as a double so that the change to int32 can be seen. A bound of 1
    // leaves 0 as the only possible result, since the bound itself is excluded.
    SetInt(v, bftDouble, 0);
    SetInt(w, bftSignedInt16, 1);
    RandomData(v, &w);
    EXPECT_EQ(v.DataType(), bftSignedInt32);
    EXPECT_EQ(v.AsInteger(), 0);
    EXPECT_EQ(w.DataType(), bftSignedInt32);
    SetInt(w, bftSignedInt32, 6);
    RandomData(v, &w);
    EXPECT_GE(v.AsInteger(), 0);
    EXPECT_LT(v.AsInteger(), 6);
    RandomData(v, nullptr);
    EXPECT_EQ(v.DataType(), bftExtended);
    EXPECT_GE(v.AsExtended(), 0.0L);
    EXPECT_LT(v.AsExtended(), 1.0L);
  }
}

TEST_F(ArithmeticTest, BitOperators) {
  struct Case {
    BinaryOp op;
    TQLVBaseFieldType t;
    int64_t a, b, result;
    int32_t error;
  };
  // Shr shifts in zeros after widening to 32 bits: -2 becomes 0xFFFFFFFE, and one step gives
  // 2147483647, which int32 holds but int8 does not. The count is taken modulo the working width,
  // so 32 leaves the value alone, 33 acts as 1, and 64 + 40 acts as 40 for int64. Shl drops high
  // bits for int32 but raises a range error for narrow types, as 0x81 shifted to 0x102 does for
  // uint8.
  const Case cases[] = {
      {ShrData, bftSignedInt32, -2, 1, 2147483647, 0},
      {ShrData, bftSignedInt8, -2, 1, 0, kRange},
      {ShrData, bftSignedInt8, -2, 32, -2, 0},
      {ShlData, bftSignedInt32, 1, 33, 2, 0},
      {ShlData, bftSignedInt32, 3, 31, INT32_MIN, 0},
      {ShlData, bftUnsignedInt8, 0x81, 1, 0, kRange},
      {ShlData, bftSignedInt16, 0x1000, 3, 0, kRange},
      {ShlData, bftSignedInt64, 1, 64 + 40, 1LL << 40, 0},
      {ShrData, bftSignedInt64, -1, 60, 15, 0},
      {AndData, bftSignedInt16, -1, 0x1234, 0x1234, 0},
      {OrData, bftUnsignedInt8, 0xF0, 0x0F, 0xFF, 0},
      {XorData, bftSignedInt8, -1, 1, -2, 0},
      {XorData, bftUnsignedInt32, 0xFFFFFFFFLL, 1, 0xFFFFFFFELL, 0},
  };
  for (const Case& c : cases) {
    TQLVVariant a, b;
    SetInt(a, c.t, c.a);
    SetInt(b, c.t, c.b);
    EXPECT_EQ(RaisedBy([&] { c.op(a, b); }).code, c.error) << int(c.t) << " " << c.a << " " << c.b;
    if (c.error == 0) {
      EXPECT_EQ(a.DataType(), c.t);
      if (c.t == bftUnsignedInt32)
        EXPECT_EQ(a.AsCardinal(), static_cast<uint32_t>(c.result));
      else
        EXPECT_EQ(a.AsInt64(), c.result) << int(c.t) << " " << c.a << " " << c.b;
    }
  }
  TQLVVariant a, b;
  SetInt(a, bftUnsignedInt8, 5);
  NotData(a);
  // The complement stays within the operand's own width: 255 - 5 = 250, where the signed 16-bit
  // case below gives -6.
  EXPECT_EQ(a.AsInt64(), 250);
  SetInt(a, bftSignedInt16, 5);
  NotData(a);
  EXPECT_EQ(a.AsInt64(), -6);
  a.Clear(bftLogical);
  a.SetAsBoolean(true);
  b.Clear(bftLogical);
  b.SetAsBoolean(true);
  XorData(a, b);
  EXPECT_FALSE(a.AsBoolean());
  // Logical values take part in Xor but not in shifts.
  EXPECT_EQ(RaisedBy([&] { ShlData(a, b); }).code, 11648);
  // A null second operand clears the first to a null of its type.
  SetInt(a, bftSignedInt32, 5);
  b.Clear(bftSignedInt32);
  AndData(a, b);
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(a.DataType(), bftSignedInt32);

  struct Code {
    BinaryOp op;
    int32_t code;
  };
  for (const Code& c :
       {Code{AndData, 11645}, Code{OrData, 11646}, Code{ShlData, 11648}, Code{ShrData, 11649}, Code{XorData, 11650}}) {
    SetFloat(a, bftDouble, 1.0L);
    SetFloat(b, bftDouble, 1.0L);
    EXPECT_EQ(RaisedBy([&] { c.op(a, b); }).code, c.code);
  }
  SetFloat(a, bftDouble, 1.0L);
  EXPECT_EQ(RaisedBy([&] { NotData(a); }).code, 11647);
}

TEST_F(ArithmeticTest, HexText) {
  struct Case {
    TQLVBaseFieldType t;
    int64_t v;
    TQLVHexStringFormat f;
    const char16_t* text;
  };
  // Padding follows the width of the type: two digits for uint8, four for int16, eight for int32
  // and sixteen for int64. A negative int8 is widened with its sign first, so -1 shows eight
  // digits. The C++ form uses lower case, the other two upper case.
  const Case cases[] = {
      {bftSignedInt16, 255, ahexfCPP, u"0x00ff"},
      {bftSignedInt8, -1, ahexfDefault, u"FFFFFFFF"},
      {bftUnsignedInt8, 10, ahexfDollar, u"$0A"},
      {bftSignedInt32, 48879, ahexfDefault, u"0000BEEF"},
      {bftSignedInt64, -2, ahexfDefault, u"FFFFFFFFFFFFFFFE"},
      {bftSignedInt64, 255, ahexfDefault, u"00000000000000FF"},
  };
  for (const Case& c : cases) {
    TQLVVariant v;
    SetInt(v, c.t, c.v);
    HexData(v, c.f);
    EXPECT_EQ(v.DataType(), bftWideChar);
    EXPECT_EQ(v.AsWideString(), c.text);
  }
  TQLVVariant v(bftVarchar);
  v.SetAsString("AB");
  HexData(v, ahexfDollar);
  EXPECT_EQ(v.AsWideString(), u"$4142");
  v.Clear(bftWideVarchar);
  v.SetAsWideString(u"A\u0100");
  HexData(v, ahexfCPP);
  // Wide text is dumped byte by byte with the low byte of each unit first: 0x0041 gives 4100 and
  // 0x0100 gives 0001.
  EXPECT_EQ(v.AsWideString(), u"0x41000001");
  SetFloat(v, bftDouble, 1.0L);
  HexData(v, ahexfDefault);
  // A floating value has no hex form and yields a null of a text type instead of an error, while
  // the null integer below keeps its type.
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftChar);
  v.Clear(bftSignedInt32);
  HexData(v, ahexfDefault);
  EXPECT_EQ(v.DataType(), bftSignedInt32);
}

TEST_F(ArithmeticTest, MathematicalFunctions) {
  TQLVVariant v, base;
  SetFloat(v, bftDouble, 8.0L);
  SetFloat(base, bftDouble, 2.0L);
  // The second argument is the base; with nullptr the natural logarithm is taken, as the e^2 case
  // below shows.
  LogData(v, &base);
  EXPECT_EQ(v.AsDouble(), 3.0);
  SetInt(v, bftSignedInt32, 8);
  LogData(v, &base);
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.AsInteger(), 3);
  SetFloat(v, bftExtended, std::exp(2.0L));
  LogData(v, nullptr);
  EXPECT_NEAR(static_cast<double>(v.AsExtended()), 2.0, 1e-15);

  SetFloat(v, bftExtended, 1.0L);
  SetFloat(base, bftExtended, 0.0L);
  Atan2Data(v, base);
  // The first argument is the ordinate and the second the abscissa. A zero abscissa is a valid
  // input and gives a quarter turn.
  EXPECT_EQ(v.AsExtended(), kQLVPi / 2);
  base.Clear(bftDouble);
  SetFloat(v, bftExtended, 1.0L);
  Atan2Data(v, base);
  EXPECT_EQ(v.AsExtended(), 1.0L);  // a null abscissa leaves it alone

  struct Case {
    void (*fn)(TQLVVariant&);
    long double x;
    long double y;
  };
  const Case cases[] = {
      {ExpData, 1.0L, std::exp(1.0L)},
      {Log10Data, 1000.0L, 3.0L},
      {CosData, 0.0L, 1.0L},
      {SinData, 0.0L, 0.0L},
      {AcosData, 1.0L, 0.0L},
      {AcosData, 0.0L, kQLVPi / 2},
      {AsinData, 1.0L, kQLVPi / 2},
      {AtanData, 1.0L, kQLVPi / 4},
      {TanData, 0.0L, 0.0L},
      {CotData, 1.0L, 1.0L / std::tan(1.0L)},
      {SqrtData, 2.0L, std::sqrt(2.0L)},
      {DegreesData, kQLVPi, 180.0L},
      {RadiansData, 180.0L, kQLVPi},
  };
  for (const Case& c : cases) {
    SetFloat(v, bftExtended, c.x);
    c.fn(v);
    // The tolerance is absolute. Neighbouring doubles near 180 lie about 2.8e-14 apart, so the
    // DEGREES row has to match exactly once rounded to double.
    EXPECT_NEAR(static_cast<double>(v.AsExtended()), static_cast<double>(c.y), 1e-15);
  }
  SetInt(v, bftUnsignedInt8, 2);
  ExpData(v);
  EXPECT_EQ(v.AsByte(), 7);  // e^2 = 7.39 rounded
  SetInt(v, bftUnsignedInt8, 6);
  // e^6 is about 403.4, and the result must go back into a uint8, which ends at 255.
  EXPECT_EQ(RaisedBy([&] { ExpData(v); }).code, kRange);

  struct Fault {
    void (*fn)(TQLVVariant&);
    long double x;
    int32_t error;
  };
  // The kind of error follows the mathematics: a pole such as log10(0) or cot(0) is a zero divide,
  // an argument outside the domain such as asin(2) is an invalid operation, and e^1000000 is too
  // large even for an extended value.
  const Fault faults[] = {
      {SqrtData, -1.0L, kInvalidOp}, {Log10Data, 0.0L, kZeroDivide}, {Log10Data, -1.0L, kInvalidOp},
      {AsinData, 2.0L, kInvalidOp},  {ExpData, 1e6L, kOverflow},     {CotData, 0.0L, kZeroDivide},
  };
  for (const Fault& f : faults) {
    SetFloat(v, bftExtended, f.x);
    EXPECT_EQ(RaisedBy([&] { f.fn(v); }).code, f.error) << static_cast<double>(f.x);
  }
  SetFloat(v, bftDouble, 1e300L);
  EXPECT_EQ(RaisedBy([&] { ExpData(v); }).code, kOverflow);

  struct Code {
    void (*fn)(TQLVVariant&);
    int32_t code;
    const char* name;
  };
  const Code codes[] = {{ExpData, 12488, "EXP"},   {Log10Data, 12490, "LOG10"},     {CosData, 12491, "COS"},
                        {SinData, 12492, "SIN"},   {AcosData, 12495, "ACOS"},       {AsinData, 12496, "ASIN"},
                        {AtanData, 12502, "ATAN"}, {CotData, 12506, "COT"},         {TanData, 12507, "TAN"},
                        {SqrtData, 12512, "SQRT"}, {DegreesData, 12513, "DEGREES"}, {RadiansData, 12514, "RADIANS"}};
  for (const Code& c : codes) {
    v.Clear(bftVarchar);
    v.SetAsString("0.5");  // read as a number, refused as a result type
    const Raised r = RaisedBy([&] { c.fn(v); });
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_NE(r.text.find(std::string("'") + c.name + "'"), std::string::npos) << r.text;
  }
  v.Clear(bftVarchar);
  v.SetAsString("8");
  // LogData needs its own check because its second parameter keeps it out of the table above.
  EXPECT_EQ(RaisedBy([&] { LogData(v, nullptr); }).code, 12489);
  v.Clear(bftVarchar);
  SetFloat(base, bftDouble, 1.0L);
  EXPECT_EQ(RaisedBy([&] { Atan2Data(v, base); }).code, 0);  // null: nothing

  v.Clear(bftUnknown);
  PiData(v);
  EXPECT_EQ(v.DataType(), bftExtended);
  EXPECT_EQ(v.AsExtended(), kQLVPi);
  // PiData takes the type of a variant that already has one, so the result is rounded to double
  // here; the untyped variant above became extended.
  SetFloat(v, bftDouble, 7.0L);
  PiData(v);
  EXPECT_EQ(v.AsDouble(), static_cast<double>(kQLVPi));
}

}  // namespace
}  // namespace qlv
