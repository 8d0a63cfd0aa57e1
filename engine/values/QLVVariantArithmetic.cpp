/*
 * Carries out arithmetic, bit operators, rounding and mathematical functions on TQLVVariant
 * values, with the result left in the first operand. The general binary operators settle nulls
 * first, cast the left operand to the common type of the pair and then compute in that type, while
 * the right operand is converted as it is read. Overflow rules depend on the width: 8- and 16-bit
 * results are range-checked, 32- and 64-bit sums, differences and products wrap, and floating
 * results are tested for faults. The mathematical functions compute in long double and store the
 * result back in the value's own type. AddIntegers, SubIntegers and MulIntegers are a quick path
 * that returns false with the target untouched when it does not apply, so that a caller can go on
 * to the general operators.
 */
#include "engine/values/QLVVariantArithmetic.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVCryptFormat.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/values/QLVValueConvert.h"
#include "engine/values/QLVValueText.h"
#include "platform/os/QLVLocale.h"
#include "platform/os/QLVRandom.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

enum class ArithOp { Add, Sub, Mul, Div };
enum class BitOp { And, Or, Xor, Shl, Shr };

constexpr int32_t kMSecsPerDay = kQLVMSecsPerDay;

// The type switches end here when a type has no such operation: `code` tells the operators and
// functions apart, and `name` fills the message text.
[[noreturn]] void RaiseNotNumeric(int32_t code, const char* name) { RaiseQLV(code, msg::SNotNumericArgument, {name}); }

int32_t ArithCode(ArithOp op) {
  switch (op) {
    case ArithOp::Add: return 30124;
    case ArithOp::Sub: return 30125;
    case ArithOp::Mul: return 30126;
    case ArithOp::Div: return 30127;
  }
  // Reached only by a value outside the enumeration, since the switch names every operator.
  return 30124;
}

const char* ArithSign(ArithOp op) {
  switch (op) {
    case ArithOp::Add: return "+";
    case ArithOp::Sub: return "-";
    case ArithOp::Mul: return "*";
    case ArithOp::Div: return "/";
  }
  return "+";
}

// Relies on the signed types being neighbours in TQLVBaseFieldType: a type inserted between
// bftSignedInt8 and bftSignedInt64 would count as signed too.
bool IsSigned(TQLVBaseFieldType t) { return t >= bftSignedInt8 && t <= bftSignedInt64; }
bool IsFloatOrCurrency(TQLVBaseFieldType t) {
  return t == bftSingle || t == bftDouble || t == bftExtended || t == bftCurrency;
}

// Both bounds belong to the range. The value comes as 64 bits so that it is tested before it is
// narrowed.
void CheckRange(int64_t v, int64_t lo, int64_t hi) {
  if (v < lo || v > hi) throw EQLVRangeError();
}

// The range of an 8- or 16-bit integer type.
void SmallRange(TQLVBaseFieldType t, int64_t& lo, int64_t& hi) {
  switch (t) {
    case bftSignedInt8:
      lo = INT8_MIN;
      hi = INT8_MAX;
      return;
    case bftSignedInt16:
      lo = INT16_MIN;
      hi = INT16_MAX;
      return;
    case bftUnsignedInt8:
      lo = 0;
      hi = UINT8_MAX;
      return;
    // Every type not named above gets the unsigned 16-bit range, so callers must have chosen a
    // small integer type before they ask.
    default:
      lo = 0;
      hi = UINT16_MAX;
      return;
  }
}

bool IsSmallInt(TQLVBaseFieldType t) {
  return t == bftSignedInt8 || t == bftSignedInt16 || t == bftUnsignedInt8 || t == bftUnsignedInt16;
}

// An 8- or 16-bit value widened to 32 bits (sign- or zero-extended).
int32_t ReadSmall(const TQLVVariant& v, TQLVBaseFieldType t) {
  // The getter converts, so `v` may be of another type than `t`. That is how a right operand is
  // read in the common type without being changed.
  switch (t) {
    case bftSignedInt8: return v.AsShortint();
    case bftSignedInt16: return v.AsSmallint();
    case bftUnsignedInt8: return v.AsByte();
    default: return v.AsWord();
  }
}

// Checks before it narrows, because the casts below would wrap silently: 200 cast to 8 signed bits
// is -56. The setter stores into the type `v` already has, so callers pass that type as `t`.
void WriteSmall(TQLVVariant& v, TQLVBaseFieldType t, int64_t x) {
  int64_t lo, hi;
  SmallRange(t, lo, hi);
  CheckRange(x, lo, hi);
  switch (t) {
    case bftSignedInt8: v.SetAsShortint(static_cast<int8_t>(x)); return;
    case bftSignedInt16: v.SetAsSmallint(static_cast<int16_t>(x)); return;
    case bftUnsignedInt8: v.SetAsByte(static_cast<uint8_t>(x)); return;
    default: v.SetAsWord(static_cast<uint16_t>(x)); return;
  }
}

// ---- Floating point ----
// The processor would trap these under default settings; C++ does not, so
// each result is checked where a trap would have occurred.

[[noreturn]] void RaiseFloatFault(long double r, long double a, long double b) {
  // A NaN made from operands that are not NaN, such as infinity minus infinity, is an invalid
  // operation; anything else that gets here is an overflow.
  if (std::isnan(r) && !std::isnan(a) && !std::isnan(b)) throw EQLVInvalidOp();
  throw EQLVOverflow();
}

// Inline so that the hot path keeps its operands in registers: 80-bit
// values passed through memory cost more than the arithmetic.
[[gnu::always_inline]] inline long double CheckFloat(long double r, long double a, long double b = 0) {
  // One test keeps the normal case cheap. Two finite operands whose product is infinite raise
  // EQLVOverflow, while infinity + 1 stays infinite without a fault. Functions of one argument
  // leave `b` at 0, which is finite and so does not affect the decision.
  if (__builtin_expect(!std::isfinite(r), 0)) {
    // Faults only where finite operands gave a non-finite result (an
    // infinite operand carries through quietly).
    if (std::isnan(r) ? !std::isnan(a) && !std::isnan(b) : std::isfinite(a) && std::isfinite(b))
      RaiseFloatFault(r, a, b);
  }
  return r;
}

// A zero divisor must be caught before the division, which would quietly give infinity or NaN. 0 /
// 0 is an invalid operation, 5 / 0 a zero divide; other quotients can still overflow and go
// through CheckFloat.
long double FloatDiv(long double a, long double b) {
  if (b == 0) {
    if (a == 0 || std::isnan(a)) throw EQLVInvalidOp();
    throw EQLVZeroDivide();
  }
  return CheckFloat(a / b, a, b);
}

// Widens the operand to long double, so that a calculation runs in extended precision and is
// narrowed just once, in WriteFloat.
long double ReadFloat(const TQLVVariant& v, TQLVBaseFieldType t) {
  switch (t) {
    case bftSingle: return v.AsSingle();
    case bftDouble: return v.AsDouble();
    case bftCurrency: return v.AsCurrency();
    default: return v.AsExtended();
  }
}

// Narrows `r` into the floating type `t` and stores it into `v`.
[[gnu::always_inline]] inline void WriteFloat(TQLVVariant& v, TQLVBaseFieldType t, long double r) {
  switch (t) {
    case bftSingle: {
      // The cast turns a finite value that is too large, such as 1e39, into infinity; this is
      // raised as an overflow. An `r` that was already infinite is stored as it is. The double
      // branch below follows the same rule.
      const float f = static_cast<float>(r);
      if (std::isinf(f) && std::isfinite(r)) throw EQLVOverflow();
      v.SetAsSingle(f);
      return;
    }
    case bftDouble:
    case bftCurrency: {
      // A currency amount is a plain double: no scaling, no four-decimal cut.
      const double d = static_cast<double>(r);
      if (std::isinf(d) && std::isfinite(r)) throw EQLVOverflow();
      if (t == bftCurrency)
        v.SetAsCurrency(d);
      else
        v.SetAsDouble(d);
      return;
    }
    default: v.SetAsExtended(r); return;
  }
}

// Extended to Int64 as the processor converts: out of range is invalid.
int64_t FloatToInt64(long double r) {
  // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
  // The upper bound is exclusive because 2^63 does not fit while -2^63 does. The cast cuts any
  // fraction, so callers round or truncate first.
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) throw EQLVInvalidOp();
  return static_cast<int64_t>(r);
}

// ---- Integer operators ----

template <typename U>
U WrapOp(U a, U b, ArithOp op) {
  // Works on unsigned types because their overflow wraps by definition, where signed overflow
  // would be undefined. Division must be handled before the call: the default branch multiplies.
  switch (op) {
    case ArithOp::Add: return static_cast<U>(a + b);
    case ArithOp::Sub: return static_cast<U>(a - b);
    default: return static_cast<U>(a * b);
  }
}

// Truncating signed division with the faults of the processor's idiv.
template <typename S>
S SignedDiv(S a, S b) {
  if (b == 0) throw EQLVDivByZero();
  // The smallest value has no positive counterpart: -2147483648 / -1 would be 2147483648, one more
  // than 32 signed bits hold.
  if (a == std::numeric_limits<S>::min() && b == -1) throw EQLVIntOverflow();
  return static_cast<S>(a / b);
}

// Sums, differences and products are formed on the unsigned bit patterns and wrap: in 32 bits,
// 2147483647 + 1 gives -2147483648. Only division can raise.
template <typename S>
S SignedArith(S a, S b, ArithOp op) {
  using U = std::make_unsigned_t<S>;
  if (op == ArithOp::Div) return SignedDiv(a, b);
  return static_cast<S>(WrapOp(static_cast<U>(a), static_cast<U>(b), op));
}

// Rounds the quotient down, where C++ rounds it towards zero: -1 / 86,400,000 gives -1 here and
// not 0. NormalizeDateTime needs this to turn a negative time into a borrowed day. `b` must not be
// 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The time of day back into 0..86,399,999 with its whole days carried into
// the date (the date wraps like the other 32-bit parts).
TQLVDateTime NormalizeDateTime(int32_t date, int32_t time) {
  // A date of 10 with a time of -1 gives -1 days, hence the date 9 and the time 86,399,999. The
  // date is added in unsigned arithmetic so that it can wrap without undefined behaviour.
  const int64_t days = FloorDiv(time, kMSecsPerDay);
  TQLVDateTime r;
  r.Date = static_cast<int32_t>(static_cast<uint32_t>(date) + static_cast<uint32_t>(days));
  r.Time = static_cast<int32_t>(time - days * kMSecsPerDay);
  return r;
}

// An integer value of any width, read as its getters read it. Inline, as
// the rest of the quick integer path: it runs once per operand and row.
[[gnu::always_inline]] inline int64_t IntegerOf(const TQLVVariant& v) {
  // Reads the bytes directly without the conversion engine, so the value must be a present
  // integer. The default branch takes whatever is not named as unsigned 32 bits, which is why
  // SignedIntegerArithmetic tests both types first.
  const std::span<const uint8_t> d = v.Data();
  switch (v.DataType()) {
    case bftSignedInt8: return LoadValueAs<int8_t>(d);
    case bftSignedInt16: return LoadValueAs<int16_t>(d);
    case bftSignedInt32: return LoadValueAs<int32_t>(d);
    case bftSignedInt64: return LoadValueAs<int64_t>(d);
    case bftUnsignedInt8: return LoadValueAs<uint8_t>(d);
    case bftUnsignedInt16: return LoadValueAs<uint16_t>(d);
    default: return LoadValueAs<uint32_t>(d);
  }
}

template <typename S>
[[gnu::always_inline]] inline void StoreInteger(TQLVVariant& self, TQLVBaseFieldType t, S r) {
  // Encodes into a small stack buffer and lets SetData copy it. This sets the type to `t` directly
  // instead of converting into the old type of `self`, and overwrites an own buffer of the same
  // size in place.
  uint8_t raw[sizeof(S)];
  EncodeFixed(raw, r);
  self.SetData(raw, int32_t{sizeof(S)}, t, true);
}

// self := left op right for two present integers whose common type `t` is
// a 32- or 64-bit signed one: every integer type widens into it exactly,
// so neither operand needs a cast first. False, with `self` unchanged, for
// any other pair. `left` may be `self`.
[[gnu::always_inline]] inline bool SignedIntegerArithmetic(TQLVVariant& self, const TQLVVariant& left,
                                                           const TQLVVariant& right, TQLVBaseFieldType t, ArithOp op) {
  // IntegerOf would misread the bytes of any other type, so both operands are tested here and not
  // inferred from `t`. Both are read completely before StoreInteger writes, which is what lets an
  // operand be `self`.
  if (!IsIntegerBaseFieldType(left.DataType()) || !IsIntegerBaseFieldType(right.DataType())) return false;
  if (t == bftSignedInt64) {
    StoreInteger(self, t, SignedArith<int64_t>(IntegerOf(left), IntegerOf(right), op));
    return true;
  }
  if (t == bftSignedInt32) {
    StoreInteger(
        self, t,
        SignedArith<int32_t>(static_cast<int32_t>(IntegerOf(left)), static_cast<int32_t>(IntegerOf(right)), op));
    return true;
  }
  return false;
}

[[gnu::always_inline]] inline bool IntegersAt(TQLVVariant& self, const TQLVVariant& left, const TQLVVariant& right,
                                              ArithOp op) {
  // Nulls are left to the caller, because the general operators treat them differently: Add has
  // rules of its own. A pair whose common type is neither signed 32 nor signed 64 bits ends in
  // false as well.
  if (left.IsNull() || right.IsNull()) return false;
  // Columns and constants mostly: 32- and 64-bit operands meet in the
  // wider of the two without a look-up.
  const TQLVBaseFieldType lt = left.DataType(), rt = right.DataType();
  const auto wide = [](TQLVBaseFieldType t) { return t == bftSignedInt32 || t == bftSignedInt64; };
  const TQLVBaseFieldType t = !wide(lt) || !wide(rt)                         ? GetCommonBaseFieldType(lt, rt)
                              : lt == bftSignedInt64 || rt == bftSignedInt64 ? bftSignedInt64
                                                                             : bftSignedInt32;
  return SignedIntegerArithmetic(self, left, right, t, op);
}

// Steps 3 to 5 of the arithmetic operators, once both operands are present.
void ArithmeticOnPresent(TQLVVariant& self, const TQLVVariant& value, ArithOp op) {
  const TQLVBaseFieldType common = GetCommonBaseFieldType(self.DataType(), value.DataType());
  // Must run before the cast below: it reads both operands in their own types and saves the
  // conversion of `self`.
  if (SignedIntegerArithmetic(self, self, value, common, op)) return;
  // Only `self` is cast; `value` is const and is converted by each getter as it is read. If the
  // operation raises later, `self` already has the common type.
  self.Cast(common);
  const TQLVBaseFieldType t = self.DataType();
  switch (t) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftUnsignedInt8:
    case bftUnsignedInt16: {
      // Computed in 64 bits, where no intermediate result can overflow, then checked by
      // WriteSmall. In bftSignedInt8, 100 + 100 gives 200 and raises EQLVRangeError, unlike the
      // wider types, which wrap. -128 / -1 gives 128 and raises the same way.
      const int64_t a = ReadSmall(self, t), b = ReadSmall(value, t);
      int64_t r;
      switch (op) {
        case ArithOp::Add: r = a + b; break;
        case ArithOp::Sub: r = a - b; break;
        case ArithOp::Mul: r = a * b; break;
        default:
          if (b == 0) throw EQLVDivByZero();
          r = a / b;
      }
      WriteSmall(self, t, r);
      return;
    }
    // Integer pairs with a signed 32- or 64-bit common type were already finished by the quick
    // path, so these two cases serve pairs in which at least one operand is not an integer.
    case bftSignedInt32: self.SetAsInteger(SignedArith<int32_t>(self.AsInteger(), value.AsInteger(), op)); return;
    case bftSignedInt64: self.SetAsInt64(SignedArith<int64_t>(self.AsInt64(), value.AsInt64(), op)); return;
    // Wraps within 32 unsigned bits: 3 - 5 gives 4294967294.
    case bftUnsignedInt32: {
      const uint32_t a = self.AsCardinal(), b = value.AsCardinal();
      if (op == ArithOp::Div) {
        if (b == 0) throw EQLVDivByZero();
        self.SetAsCardinal(a / b);
      } else {
        self.SetAsCardinal(WrapOp(a, b, op));
      }
      return;
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      // Both operands are read before anything is written, so `value` may be `self`. Each operator
      // has its fault check here, and WriteFloat adds the one for narrowing.
      const long double a = ReadFloat(self, t), b = ReadFloat(value, t);
      long double r;
      switch (op) {
        case ArithOp::Add: r = CheckFloat(a + b, a, b); break;
        case ArithOp::Sub: r = CheckFloat(a - b, a, b); break;
        case ArithOp::Mul: r = CheckFloat(a * b, a, b); break;
        default: r = FloatDiv(a, b);
      }
      WriteFloat(self, t, r);
      return;
    }
    // Dates and times calculate on their raw 32-bit numbers, with the same wrapping and division
    // faults as integers.
    case bftDate: self.SetAsQLVDate(SignedArith<int32_t>(self.AsQLVDate(), value.AsQLVDate(), op)); return;
    case bftTime: self.SetAsQLVTime(SignedArith<int32_t>(self.AsQLVTime(), value.AsQLVTime(), op)); return;
    case bftDateTime: {
      // The two parts are combined separately and the time is carried over afterwards: 80,000,000
      // + 10,000,000 is 90,000,000, which becomes the time 3,600,000 with one day added to the
      // date.
      const TQLVDateTime a = self.AsQLVDateTime(), b = value.AsQLVDateTime();
      const int32_t date = SignedArith<int32_t>(a.Date, b.Date, op);
      const int32_t time = SignedArith<int32_t>(a.Time, b.Time, op);
      self.SetAsQLVDateTime(NormalizeDateTime(date, time));
      return;
    }
    case bftLogical: self.SetAsBoolean(self.AsBoolean() || value.AsBoolean()); return;
    default: RaiseNotNumeric(ArithCode(op), ArithSign(op));
  }
}

// The null rule of Sub, Mul and Division: a null on either side gives null. `self` keeps its type,
// because the common type is not looked up before both operands are present.
void Arithmetic(TQLVVariant& self, const TQLVVariant& value, ArithOp op) {
  if (value.IsNull()) {
    self.SetNull();
    return;
  }
  if (self.IsNull()) return;
  ArithmeticOnPresent(self, value, op);
}

// ---- Fixed-point text ----

// `x` with exactly `decimals` digits after the point (0..18), the way the
// platform's fixed format writes it: from its 18 significant digits, the
// last kept digit rounded half away from zero.
std::string FixedText(long double x, int32_t decimals) {
  // Infinities and NaN have no digits for the layout below.
  if (!std::isfinite(x)) return FloatToText(x);
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  constexpr int kDigits = 18;
  char buf[64];
  // One digit before the point and 17 after it make the 18 significant digits. The sign is dropped
  // here and put back at the end, when it is known whether the text is zero.
  std::snprintf(buf, sizeof buf, "%.17Le", std::fabs(x));
  // buf: d.ddddddddddddddddde[+-]xx
  std::string digits;
  const char* p = buf;
  for (; *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  // The decimal exponent gives the place of the point: 123.456 is written with e+02 and has 3
  // digits before it, while 0.05 with e-02 gives -1, which means one zero between the point and
  // the first digit.
  int32_t intDigits = std::atoi(p + 1) + 1;  // digits before the point
  if (x == 0) intDigits = 1;
  // For 123.456 with 2 decimals this is 3 + 2 = 5, so the digits 12345 stay and the 6 decides the
  // rounding. At 18 or more nothing is rounded, and missing places are filled with zeros.
  const int32_t keep = intDigits + decimals;  // significant digits kept
  // The first digit lies at least one place beyond the last one kept, so the value cannot round
  // up: 0.05 with 0 decimals gives -1 and becomes 0.
  if (keep < 0) {
    digits.assign(kDigits, '0');
  } else if (keep < kDigits) {
    const bool up = digits[static_cast<size_t>(keep)] >= '5';
    for (size_t i = static_cast<size_t>(keep); i < digits.size(); ++i) digits[i] = '0';
    if (up) {
      // Carries through trailing nines. 9.99 with 1 decimal keeps 99, the next 9 rounds up, both
      // digits turn to 0 and no digit is left to raise.
      int32_t i = keep - 1;
      while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
      if (i >= 0) {
        ++digits[static_cast<size_t>(i)];
      } else {
        // The carry went past the first digit, so a new one is put in front and the point moves:
        // 9.99 becomes 10.0. With no digit kept it also makes the first one, as when 0.05 with 1
        // decimal becomes 0.1.
        digits.insert(digits.begin(), '1');
        ++intDigits;
      }
    }
  }
  // Supplies zeros on both sides of the known digits. For 0.05, index -1 gives the zero after the
  // point and index 0 the 5.
  auto digitAt = [&](int32_t i) {
    return i >= 0 && i < static_cast<int32_t>(digits.size()) ? digits[static_cast<size_t>(i)] : '0';
  };
  std::string out;
  if (intDigits <= 0) {
    out.push_back('0');
  } else {
    for (int32_t i = 0; i < intDigits; ++i) out.push_back(digitAt(i));
  }
  if (decimals > 0) {
    char sep = '.';
    // The separator comes from the format settings; one that has no single-byte form is replaced
    // by a point.
    if (!WideCharToAnsi(FormatSettings().decimalSeparator, sep)) sep = '.';
    out.push_back(sep);
    for (int32_t i = 0; i < decimals; ++i) out.push_back(digitAt(intDigits + i));
  }
  // A value that rounds to zero loses its sign.
  if (x < 0 && out.find_first_of("123456789") != std::string::npos) out.insert(out.begin(), '-');
  return out;
}

// The result has one of two forms: without `decimals` a bftSignedInt64, with it a bftVarchar text
// of that many decimals. A null `self` gives a null of the matching type. `decimals` is cast in
// place, so the caller's value may change its type.
void RoundOrTruncate(TQLVVariant& self, TQLVVariant* decimals, bool round) {
  if (decimals == nullptr) {
    if (self.IsNull()) {
      self.Clear(bftSignedInt64);
      return;
    }
    self.Cast(bftExtended);
    const long double x = self.AsExtended();
    // std::rint follows the current rounding mode, by default half to even, so 2.5 gives 2 and 3.5
    // gives 4. With `decimals` halves go away from zero instead, and 2.5 with 0 decimals gives 3.
    const int64_t r = FloatToInt64(round ? std::rint(x) : std::trunc(x));
    // The type must be set before the store: a setter converts into the type the value has, which
    // is still bftExtended here.
    self.Clear(bftSignedInt64);
    self.SetAsInt64(r);
    return;
  }
  if (self.IsNull()) {
    self.Clear(bftVarchar);
    return;
  }
  self.Cast(bftExtended);
  if (decimals->DataType() != bftSignedInt64) decimals->Cast(bftSignedInt64);
  // A null `decimals` raises 30016 here, since the cast above only changed its type.
  const int64_t n64 = decimals->AsInt64();
  CheckRange(n64, INT32_MIN, INT32_MAX);
  const int32_t n = static_cast<int32_t>(n64);
  long double x = self.AsExtended();
  // Truncation cuts negative values too; rounding leaves them to the text.
  const long double fraction = x - std::trunc(x);
  if (round ? fraction > 0 : fraction != 0) {
    // Rounding adds half a unit of the last place and then cuts. 2.346 with 2 decimals gives r =
    // 0.005 and c = 100, then 235.1 is cut to 235 and gives 2.35. Truncating -2.349 cuts -234.9 to
    // -234 and gives -2.34. A negative `n` skips the loop, and FixedText treats it as 0.
    long double r = round ? 0.5L : 0.0L;
    int32_t c = 1;
    for (int32_t i = 0; i < n; ++i) {
      if (round) r /= 10;
      // The factor is a 32-bit integer: 9 decimals reach 1,000,000,000 and a tenth raises. Values
      // without a fraction never come here, so they can have more decimals.
      if (__builtin_mul_overflow(c, 10, &c)) throw EQLVIntOverflow();
    }
    // Truncated in extended precision: no Int64 limit on the scaled value.
    x = std::trunc((x + r) * c) / c;
  }
  const std::string text = FixedText(x, n);
  self.Clear(bftVarchar);
  self.SetAsString(text);
}

// ---- Bit operators ----

int32_t BitCode(BitOp op) {
  switch (op) {
    case BitOp::And: return 11645;
    case BitOp::Or: return 11646;
    case BitOp::Shl: return 11648;
    case BitOp::Shr: return 11649;
    case BitOp::Xor: return 11650;
  }
  return 11645;
}

const char* BitName(BitOp op) {
  switch (op) {
    case BitOp::And: return "AND";
    case BitOp::Or: return "OR";
    case BitOp::Shl: return "SHL";
    case BitOp::Shr: return "SHR";
    case BitOp::Xor: return "XOR";
  }
  return "AND";
}

template <typename U>
U BitwiseOp(U a, U b, BitOp op, unsigned countMask) {
  // Keeps the shift below the width of `U`, as a larger one would be undefined: with the mask 31 a
  // count of 33 shifts by 1. `U` is unsigned, so SHR fills with zeros, and a signed 32-bit -8
  // shifted right by 1 gives 2147483644.
  const unsigned count = static_cast<unsigned>(b) & countMask;
  switch (op) {
    case BitOp::And: return a & b;
    case BitOp::Or: return a | b;
    case BitOp::Xor: return a ^ b;
    case BitOp::Shl: return static_cast<U>(a << count);
    case BitOp::Shr: return static_cast<U>(a >> count);
  }
  return a;
}

void Bitwise(TQLVVariant& self, const TQLVVariant& value, BitOp op) {
  if (value.IsNull()) {
    // A null right operand releases the buffer of `self` but keeps its type.
    self.Clear(self.DataType());
    return;
  }
  if (self.IsNull()) return;
  self.Cast(GetCommonBaseFieldType(self.DataType(), value.DataType()));
  const TQLVBaseFieldType t = self.DataType();
  switch (t) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftUnsignedInt8:
    case bftUnsignedInt16: {
      // Shifted as the 32-bit pattern; the result must still fit the type.
      const uint32_t a = static_cast<uint32_t>(ReadSmall(self, t));
      const uint32_t b = static_cast<uint32_t>(ReadSmall(value, t));
      // An 8-bit -8 AND 15 gives 8 and fits. The same -8 SHR 1 gives 2147483644 and raises
      // EQLVRangeError, because the sign bits were extended to 32 bits before the shift.
      WriteSmall(self, t, static_cast<int32_t>(BitwiseOp<uint32_t>(a, b, op, 31)));
      return;
    }
    case bftSignedInt32:
      self.SetAsInteger(static_cast<int32_t>(BitwiseOp<uint32_t>(static_cast<uint32_t>(self.AsInteger()),
                                                                 static_cast<uint32_t>(value.AsInteger()), op, 31)));
      return;
    case bftUnsignedInt32:
      self.SetAsCardinal(BitwiseOp<uint32_t>(self.AsCardinal(), value.AsCardinal(), op, 31));
      return;
    case bftSignedInt64:
      self.SetAsInt64(static_cast<int64_t>(
          BitwiseOp<uint64_t>(static_cast<uint64_t>(self.AsInt64()), static_cast<uint64_t>(value.AsInt64()), op, 63)));
      return;
    case bftLogical:
      // Logical values have no shifts: SHL and SHR leave the switch and raise as for a type
      // without bits.
      if (op == BitOp::And || op == BitOp::Or || op == BitOp::Xor) {
        const bool a = self.AsBoolean(), b = value.AsBoolean();
        self.SetAsBoolean(op == BitOp::And ? (a && b) : op == BitOp::Or ? (a || b) : (a != b));
        return;
      }
      break;
    default: break;
  }
  RaiseNotNumeric(BitCode(op), BitName(op));
}

// ---- Mathematical functions ----

// Stores the result of a mathematical function by the value's own type.
void StoreMathResult(TQLVVariant& self, long double y, int32_t code, const char* name) {
  // The type of `self` is kept, so an integer gets a rounded result: the square root of 2 in a
  // bftSignedInt32 is stored as 1. Types that are not numeric are refused only here, after the
  // calculation, so a conversion or mathematical fault is raised before that.
  const TQLVBaseFieldType t = self.DataType();
  switch (t) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftSignedInt32:
    case bftUnsignedInt32: {
      // Every type of this group fits into Int64, so one conversion serves them all before the
      // range check of the own type.
      const int64_t r = FloatToInt64(std::rint(y));
      if (IsSmallInt(t)) {
        WriteSmall(self, t, r);
      } else if (t == bftSignedInt32) {
        CheckRange(r, INT32_MIN, INT32_MAX);
        self.SetAsInteger(static_cast<int32_t>(r));
      } else {
        CheckRange(r, 0, UINT32_MAX);
        self.SetAsCardinal(static_cast<uint32_t>(r));
      }
      return;
    }
    case bftSignedInt64: self.SetAsInt64(FloatToInt64(std::rint(y))); return;
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: WriteFloat(self, t, y); return;
    default: RaiseNotNumeric(code, name);
  }
}

// Reads `self` as long double, lets `f` compute and check for faults, and hands the result to
// StoreMathResult. A null stays as it is and `f` is not called.
template <typename F>
void MathFunction(TQLVVariant& self, int32_t code, const char* name, F f) {
  if (self.IsNull()) return;
  const long double x = self.AsExtended();
  StoreMathResult(self, f(x), code, name);
}

// Zero is a pole and raises a zero divide; negative numbers and NaN have no logarithm and are
// invalid. Infinity passes through.
long double CheckedLog2(long double x) {
  if (x == 0) throw EQLVZeroDivide();
  if (x < 0 || std::isnan(x)) throw EQLVInvalidOp();
  return std::log2(x);
}

long double CheckedSqrt(long double x) {
  if (x < 0 || std::isnan(x)) throw EQLVInvalidOp();
  return std::sqrt(x);
}

long double CheckedTan(long double x) {
  if (!std::isfinite(x)) throw EQLVInvalidOp();
  return std::tan(x);
}

// x to the power y: integral exponents by repeated squaring, others through
// logarithms (so a negative base with a fractional exponent is invalid).
long double Power(long double x, long double y) {
  // Takes only whole exponents that fit 32 bits; larger ones go through logarithms.
  if (y == std::trunc(y) && std::fabs(y) <= 2147483647.0L) {
    int64_t n = static_cast<int64_t>(std::fabs(y));
    long double result = 1, base = x;
    // Each set bit of `n` multiplies in the matching square. For 3 to the power 5, binary 101,
    // `result` becomes 3, `base` goes through 9 to 81, and 3 * 81 gives 243.
    while (n != 0) {
      if (n & 1) result = CheckFloat(result * base, result, base);
      n >>= 1;
      // The square after the last bit is skipped: it is not needed, and it could overflow and
      // raise although the result itself fits.
      if (n != 0) base = CheckFloat(base * base, base, base);
    }
    // A negative exponent takes the reciprocal, so zero to a negative whole power raises a zero
    // divide. An exponent of 0 gives 1 for every base.
    return y < 0 ? FloatDiv(1, result) : result;
  }
  // Answered before the logarithm, which raises for zero.
  if (x == 0) return 0;
  return CheckFloat(std::exp2(y * CheckedLog2(x)), x, y);
}

bool IsCeilFloorCandidate(const TQLVVariant& v) { return !v.IsNull() && v.IsNumericDataType(); }

void CeilOrFloor(TQLVVariant& self, bool ceiling) {
  // Values that are null or not numeric give null here, where most functions of this group raise
  // for a wrong type.
  if (!IsCeilFloorCandidate(self)) {
    self.SetNull();
    return;
  }
  if (self.IsIntegerDataType()) {
    self.Cast(bftSignedInt32);
    return;
  }
  // For -2.5 the ceiling is -2 and the floor is -3. NaN gets a fault of its own; the range test
  // below would otherwise report it as a range error.
  const long double x = self.AsExtended();
  if (std::isnan(x)) throw EQLVInvalidOp();
  const long double r = ceiling ? std::ceil(x) : std::floor(x);
  if (!(r >= INT32_MIN && r <= INT32_MAX)) throw EQLVRangeError();
  // Bounds are checked before the old value is dropped, so a range error leaves `self` as it was.
  self.Clear(bftSignedInt32);
  self.SetAsInteger(static_cast<int32_t>(r));
}

}  // namespace

// ---- Operators ----

void Add(TQLVVariant& self, const TQLVVariant& value) {
  // One text operand is enough to make this a concatenation, and one wide operand makes it a wide
  // one. A null counts as empty text here, so 'ab' plus null stays 'ab'. Two nulls join to an
  // empty text, which the setter stores as null.
  if (self.IsStringDataType() || value.IsStringDataType()) {
    if (self.IsWideStringDataType() || value.IsWideStringDataType()) {
      std::u16string joined = self.IsNull() ? std::u16string() : self.AsWideString();
      if (!value.IsNull()) joined += value.AsWideString();
      self.SetAsWideString(joined);
    } else {
      std::string joined = self.IsNull() ? std::string() : self.AsString();
      if (!value.IsNull()) joined += value.AsString();
      self.SetAsString(joined);
    }
    return;
  }
  if (value.IsNull()) {
    self.SetNull();
    return;
  }
  // Differs from the other operators: null + 5 gives 5 with the type of the right operand, while 5
  // + null gives null. The test of `value` must come first so that two nulls stay null. The data
  // is copied, not linked, so `self` does not depend on the lifetime of `value`.
  if (self.IsNull()) {
    self.Assign(&value, true);
    return;
  }
  ArithmeticOnPresent(self, value, ArithOp::Add);
}

void Sub(TQLVVariant& self, const TQLVVariant& value) { Arithmetic(self, value, ArithOp::Sub); }

// On false, for a null or a pair without a signed 32- or 64-bit common type, `self` still holds
// its old value. This applies to SubIntegers and MulIntegers as well.
bool AddIntegers(TQLVVariant& self, const TQLVVariant& left, const TQLVVariant& right) {
  return IntegersAt(self, left, right, ArithOp::Add);
}

bool SubIntegers(TQLVVariant& self, const TQLVVariant& left, const TQLVVariant& right) {
  return IntegersAt(self, left, right, ArithOp::Sub);
}

bool MulIntegers(TQLVVariant& self, const TQLVVariant& left, const TQLVVariant& right) {
  return IntegersAt(self, left, right, ArithOp::Mul);
}

void Mul(TQLVVariant& self, const TQLVVariant& value) { Arithmetic(self, value, ArithOp::Mul); }

// An EQLVException passes through with its own code, and any other standard exception becomes
// 30128 with its text as the argument. The handler for EQLVException stands first so that such an
// error is not wrapped a second time.
void Division(TQLVVariant& self, const TQLVVariant& value) {
  try {
    Arithmetic(self, value, ArithOp::Div);
  } catch (const EQLVException&) { throw; } catch (const std::exception& e) {
    RaiseQLV(30128, msg::SDivisionError, {e.what()});
  }
}

void InvertValue(TQLVVariant& self) {
  if (self.IsNull()) return;
  const TQLVBaseFieldType t = self.DataType();
  switch (t) {
    case bftSignedInt8:
    // Negated in 64 bits, so that -128 becomes 128 and fails the range check instead of wrapping
    // back to -128.
    case bftSignedInt16: WriteSmall(self, t, -static_cast<int64_t>(ReadSmall(self, t))); return;
    case bftSignedInt32: {
      const int32_t a = self.AsInteger();
      // The smallest value has no positive counterpart. Negation raises for it, whereas a
      // subtraction from 0 in ArithmeticOnPresent would wrap.
      if (a == INT32_MIN) throw EQLVIntOverflow();
      self.SetAsInteger(-a);
      return;
    }
    case bftSignedInt64: {
      const int64_t a = self.AsInt64();
      if (a == INT64_MIN) throw EQLVIntOverflow();
      self.SetAsInt64(-a);
      return;
    }
    // Unsigned values negate as signed numbers of their width and go back
    // into their own type through the conversion engine.
    case bftUnsignedInt8: {
      const int64_t r = -static_cast<int64_t>(self.AsByte());
      // The limits are those of the signed type of the same width: 128 gives -128 and goes on to
      // the conversion, while 129 gives -129 and raises here.
      CheckRange(r, INT8_MIN, INT8_MAX);
      self.SetAsShortint(static_cast<int8_t>(r));
      return;
    }
    case bftUnsignedInt16: {
      const int64_t r = -static_cast<int64_t>(self.AsWord());
      CheckRange(r, INT16_MIN, INT16_MAX);
      self.SetAsSmallint(static_cast<int16_t>(r));
      return;
    }
    case bftUnsignedInt32: {
      const int64_t r = -static_cast<int64_t>(self.AsCardinal());
      CheckRange(r, INT32_MIN, INT32_MAX);
      self.SetAsInteger(static_cast<int32_t>(r));
      return;
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: WriteFloat(self, t, -ReadFloat(self, t)); return;
    case bftDate: {
      const int32_t d = self.AsQLVDate();
      if (d == INT32_MIN) throw EQLVIntOverflow();
      self.SetAsQLVDate(-d);
      return;
    }
    case bftTime: {
      int32_t r;
      // A time is inverted to the rest of its day: 21,600,000 gives 86,400,000 - 21,600,000 =
      // 64,800,000.
      if (__builtin_sub_overflow(kMSecsPerDay, self.AsQLVTime(), &r)) throw EQLVIntOverflow();
      self.SetAsQLVTime(r);
      return;
    }
    case bftDateTime: {
      const TQLVDateTime dt = self.AsQLVDateTime();
      if (dt.Date == INT32_MIN || dt.Time == INT32_MIN) throw EQLVIntOverflow();
      self.SetAsQLVDateTime({-dt.Date, -dt.Time});
      return;
    }
    case bftLogical: self.SetAsBoolean(!self.AsBoolean()); return;
    default: RaiseQLV(30123, msg::SCannotInvertValue, {BaseFieldTypeToSQLName(t)});
  }
}

// ---- Numeric functions ----

void AbsData(TQLVVariant& self) {
  if (self.IsNull()) return;
  const TQLVBaseFieldType t = self.DataType();
  switch (t) {
    case bftSignedInt8:
    case bftSignedInt16: {
      // Widened before the sign changes: -128 gives 128, which WriteSmall refuses with
      // EQLVRangeError.
      const int64_t a = ReadSmall(self, t);
      WriteSmall(self, t, a < 0 ? -a : a);
      return;
    }
    case bftSignedInt32: {
      const int32_t a = self.AsInteger();
      if (a == INT32_MIN) throw EQLVIntOverflow();
      self.SetAsInteger(a < 0 ? -a : a);
      return;
    }
    case bftSignedInt64: {
      const int64_t a = self.AsInt64();
      if (a == INT64_MIN) throw EQLVIntOverflow();
      self.SetAsInt64(a < 0 ? -a : a);
      return;
    }
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: return;
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: WriteFloat(self, t, std::fabs(ReadFloat(self, t))); return;
    default: RaiseNotNumeric(11651, "ABS");
  }
}

// The result is -1, 0 or 1 in the value's own type. Integers are compared as 64-bit values, so a
// large unsigned 32-bit number is not taken for a negative one.
void SignData(TQLVVariant& self) {
  if (self.IsNull()) return;
  const TQLVBaseFieldType t = self.DataType();
  if (IsSmallInt(t) || t == bftSignedInt32 || t == bftSignedInt64 || t == bftUnsignedInt32) {
    int64_t a;
    if (t == bftSignedInt64)
      a = self.AsInt64();
    else if (t == bftUnsignedInt32)
      a = self.AsCardinal();
    else if (t == bftSignedInt32)
      a = self.AsInteger();
    else
      a = ReadSmall(self, t);
    const int64_t s = a > 0 ? 1 : a < 0 ? -1 : 0;
    if (IsSmallInt(t))
      WriteSmall(self, t, s);
    else if (t == bftSignedInt64)
      self.SetAsInt64(s);
    else if (t == bftUnsignedInt32)
      self.SetAsCardinal(static_cast<uint32_t>(s));
    else
      self.SetAsInteger(static_cast<int32_t>(s));
    return;
  }
  if (IsFloatOrCurrency(t)) {
    const long double a = ReadFloat(self, t);
    // NaN fails both comparisons and gives 0.
    WriteFloat(self, t, a > 0 ? 1.0L : a < 0 ? -1.0L : 0.0L);
    return;
  }
  RaiseNotNumeric(11652, "SIGN");
}

// The square through its carrier: back in the value's own type when it fits
// there, else the value takes the carrier's type (a square the range check
// let through is never lost to a failing conversion).
void SqrData(TQLVVariant& self) {
  if (self.IsNull()) return;
  const TQLVBaseFieldType t = self.DataType();
  // An 11 in a bftSignedInt8 gives 121, which fits and is converted back into that type. A 12
  // gives 144, so `self` is cleared to bftUnsignedInt16 and takes 144 there. The switch must read
  // the type after the Clear to see the change.
  auto store = [&](int64_t r, int64_t lo, int64_t hi, TQLVBaseFieldType carrier) {
    if (r < lo || r > hi) self.Clear(carrier);
    switch (self.DataType()) {
      case bftUnsignedInt16: self.SetAsWord(static_cast<uint16_t>(r)); return;
      case bftUnsignedInt32: self.SetAsCardinal(static_cast<uint32_t>(r)); return;
      case bftSignedInt64: self.SetAsInt64(r); return;
      default: self.SetAsInt64(r); return;  // converted into the own type
    }
  };
  switch (t) {
    case bftSignedInt8:
    case bftUnsignedInt8:
    case bftSignedInt16:
    case bftUnsignedInt16: {
      const int64_t a = ReadSmall(self, t);
      int64_t lo, hi;
      SmallRange(t, lo, hi);
      const bool bytes = t == bftSignedInt8 || t == bftUnsignedInt8;
      // The limit is the signed range of twice the width, for unsigned values as well: an unsigned
      // 8-bit 181 gives 32,761 and passes, while 182 gives 33,124 and raises.
      CheckRange(a * a, bytes ? INT16_MIN : INT32_MIN, bytes ? INT16_MAX : INT32_MAX);
      store(a * a, lo, hi, bytes ? bftUnsignedInt16 : bftUnsignedInt32);
      return;
    }
    case bftSignedInt32: {
      // Widened first, so that the product of two 32-bit values cannot overflow before it is
      // tested: 46,340 is the largest value that passes, and 46,341 raises.
      const int64_t a = self.AsInteger();
      if (a * a > INT32_MAX) throw EQLVIntOverflow();
      self.SetAsInteger(static_cast<int32_t>(a * a));
      return;
    }
    case bftUnsignedInt32: {
      // Unsigned 64 bits are needed here, because the square of the largest 32-bit value is above
      // the Int64 maximum.
      const uint64_t a = self.AsCardinal();
      if (a * a > UINT32_MAX) throw EQLVIntOverflow();
      self.SetAsCardinal(static_cast<uint32_t>(a * a));
      return;
    }
    case bftSignedInt64: {
      const int64_t a = self.AsInt64();
      int64_t r;
      if (__builtin_mul_overflow(a, a, &r)) throw EQLVIntOverflow();
      self.SetAsInt64(r);
      return;
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      const long double a = self.AsExtended();
      WriteFloat(self, t, CheckFloat(a * a, a));
      return;
    }
    default: RaiseNotNumeric(12511, "SQR");
  }
}

void CeilingData(TQLVVariant& self) { CeilOrFloor(self, true); }

void FloorData(TQLVVariant& self) { CeilOrFloor(self, false); }

void ModData(TQLVVariant& self, TQLVVariant& value) {
  if (self.IsNull() || !self.IsNumericDataType() || !value.IsNumericDataType()) {
    self.SetNull();
    return;
  }
  // Both operands become Int64, the caller's `value` included. A null `value` of a numeric type
  // passes the test above and raises 30016 when it is read. The remainder has the sign of the
  // dividend: -7 and 3 give -1.
  self.Cast(bftSignedInt64);
  value.Cast(bftSignedInt64);
  const int64_t a = self.AsInt64(), b = value.AsInt64();
  if (b == 0) throw EQLVDivByZero();
  // The one quotient Int64 cannot hold has the remainder 0.
  self.SetAsInt64(b == -1 ? 0 : a % b);
}

void PowerData(TQLVVariant& self, TQLVVariant& value) {
  if (self.IsNull() || !self.IsNumericDataType() || !value.IsNumericDataType()) {
    self.SetNull();
    return;
  }
  // Two integers give a bftSignedInt64, any other numeric pair a bftExtended. Both operands are
  // cast in place.
  if (self.IsIntegerDataType() && value.IsIntegerDataType()) {
    self.Cast(bftSignedInt64);
    value.Cast(bftSignedInt64);
    const long double a = static_cast<long double>(self.AsInt64());
    const long double b = static_cast<long double>(value.AsInt64());
    // Fractions are cut, so 2 to the power -1 gives 0. A result of 2^63 or more raises
    // EQLVInvalidOp in FloatToInt64.
    self.SetAsInt64(FloatToInt64(std::trunc(Power(a, b))));
    return;
  }
  self.Cast(bftExtended);
  value.Cast(bftExtended);
  const long double a = self.AsExtended();
  const long double b = value.AsExtended();
  self.SetAsExtended(Power(a, b));
}

// A null `self` or a missing `value` asks for a random bftExtended; otherwise `value` is passed to
// RandomInt as a 32-bit integer and the result is an integer. Apart from being null or not, the
// old content of `self` has no influence.
void RandomData(TQLVVariant& self, TQLVVariant* value) {
  if (self.IsNull() || value == nullptr) {
    self.Clear(bftExtended);
    self.SetAsExtended(RandomDouble());
    return;
  }
  value->Cast(bftSignedInt32);
  const int32_t n = value->AsInteger();
  // Sets the result type, so that the setter does not convert into the old one. `n` was read
  // before this.
  self.Clear(bftSignedInt32);
  self.SetAsInteger(RandomInt(n));
}

void RoundData(TQLVVariant& self, TQLVVariant* decimals) { RoundOrTruncate(self, decimals, true); }

void TruncateData(TQLVVariant& self, TQLVVariant* decimals) { RoundOrTruncate(self, decimals, false); }

// ---- Bit operators ----

void AndData(TQLVVariant& self, const TQLVVariant& value) { Bitwise(self, value, BitOp::And); }
void OrData(TQLVVariant& self, const TQLVVariant& value) { Bitwise(self, value, BitOp::Or); }
void XorData(TQLVVariant& self, const TQLVVariant& value) { Bitwise(self, value, BitOp::Xor); }
void ShlData(TQLVVariant& self, const TQLVVariant& value) { Bitwise(self, value, BitOp::Shl); }
void ShrData(TQLVVariant& self, const TQLVVariant& value) { Bitwise(self, value, BitOp::Shr); }

void NotData(TQLVVariant& self) {
  if (self.IsNull()) return;
  const TQLVBaseFieldType t = self.DataType();
  switch (t) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftUnsignedInt8:
    case bftUnsignedInt16: {
      int64_t lo, hi;
      SmallRange(t, lo, hi);
      // An unsigned 8-bit 5 gives 250 and a signed one -6. The complement is formed in 32 bits, so
      // without the mask an unsigned value would turn negative and fail the range check in
      // WriteSmall.
      const int32_t a = ReadSmall(self, t);
      // The complement within the type's width.
      WriteSmall(self, t, IsSigned(t) ? ~a : (~a & hi));
      return;
    }
    case bftSignedInt32: self.SetAsInteger(~self.AsInteger()); return;
    case bftUnsignedInt32: self.SetAsCardinal(~self.AsCardinal()); return;
    case bftSignedInt64: self.SetAsInt64(~self.AsInt64()); return;
    case bftLogical: self.SetAsBoolean(!self.AsBoolean()); return;
    default: RaiseNotNumeric(11647, "NOT");
  }
}

void HexData(TQLVVariant& self, TQLVHexStringFormat format) {
  if (self.IsNull()) return;
  const TQLVBaseFieldType t = self.DataType();
  // Types that are neither text nor integers do not raise; they become a null of bftChar.
  if (!self.IsStringDataType() && !self.IsIntegerDataType()) {
    self.Clear(bftChar);
    return;
  }
  std::string text = format == ahexfDollar ? "$" : format == ahexfCPP ? "0x" : "";
  if (self.IsStringDataType()) {
    // The bytes before the terminator, never beyond the value's data.
    const auto data = self.Data();
    // Wide text advances by whole code units, because a single zero byte is part of ordinary
    // characters: 'A' is stored as 41 00. The bytes are encoded in their stored order.
    size_t n = 0;
    if (self.IsWideStringDataType()) {
      while (n + 1 < data.size() && (data[n] != 0 || data[n + 1] != 0)) n += 2;
    } else {
      while (n < data.size() && data[n] != 0) ++n;
    }
    text += TFormat_HEX::Instance().Encode(data.data(), static_cast<int32_t>(n));
  } else {
    char buf[24];
    switch (t) {
      case bftSignedInt64:
        std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(self.AsInt64()));
        break;
      case bftUnsignedInt32: std::snprintf(buf, sizeof buf, "%08X", self.AsCardinal()); break;
      default: {
        // Negative values print as the 8 digits of their 32-bit pattern.
        const int32_t v = t == bftSignedInt32 ? self.AsInteger() : ReadSmall(self, t);
        // The width is a minimum, not a limit: a bftSignedInt8 of 10 prints as 0A, but -1 as
        // FFFFFFFF.
        const int width = (t == bftSignedInt8 || t == bftUnsignedInt8)     ? 2
                          : (t == bftSignedInt16 || t == bftUnsignedInt16) ? 4
                                                                           : 8;
        std::snprintf(buf, sizeof buf, "%0*X", width, static_cast<uint32_t>(v));
      }
    }
    text += buf;
  }
  if (format == ahexfCPP) text = AnsiLowerCase(text);
  // The text is complete before the old value is released, and the new type must be set before the
  // store, or the text would be converted back into the original type.
  self.Clear(bftWideChar);
  self.SetAsWideString(AnsiToWide(text));
}

// ---- Mathematical functions ----

void ExpData(TQLVVariant& self) {
  // A large finite argument such as 12,000 gives infinity in extended precision, and CheckFloat
  // raises it as an overflow.
  MathFunction(self, 12488, "EXP", [](long double x) { return CheckFloat(std::exp(x), x); });
}

void LogData(TQLVVariant& self, const TQLVVariant* base) {
  if (self.IsNull()) return;
  // Without a base, or with a null one, this is the natural logarithm.
  const long double b = (base == nullptr || base->IsNull()) ? std::exp(1.0L) : base->AsExtended();
  const long double x = self.AsExtended();
  // The quotient of two base-2 logarithms: 8 with base 2 gives 3 / 1 = 3. A base of 1 has the
  // logarithm 0 and ends in a fault of FloatDiv.
  StoreMathResult(self, FloatDiv(CheckedLog2(x), CheckedLog2(b)), 12489, "LOG");
}

void Log10Data(TQLVVariant& self) {
  MathFunction(self, 12490, "LOG10", [](long double x) {
    CheckedLog2(x);  // the faults of a logarithm
    return std::log10(x);
  });
}

void CosData(TQLVVariant& self) {
  // The cosine of infinity is NaN, which CheckFloat raises as an invalid operation; SinData
  // behaves alike.
  MathFunction(self, 12491, "COS", [](long double x) { return CheckFloat(std::cos(x), x); });
}

void SinData(TQLVVariant& self) {
  MathFunction(self, 12492, "SIN", [](long double x) { return CheckFloat(std::sin(x), x); });
}

void AcosData(TQLVVariant& self) {
  // The angle comes from atan2 of the sine and the cosine: for 0 it is atan2(1, 0), half of pi.
  // Outside -1..1 the product is negative, as 3 * -1 for 2, and CheckedSqrt raises. AsinData uses
  // the same relation with the arguments exchanged.
  MathFunction(self, 12495, "ACOS", [](long double x) { return std::atan2(CheckedSqrt((1 + x) * (1 - x)), x); });
}

void AsinData(TQLVVariant& self) {
  MathFunction(self, 12496, "ASIN", [](long double x) { return std::atan2(x, CheckedSqrt(1 - x * x)); });
}

void AtanData(TQLVVariant& self) {
  MathFunction(self, 12502, "ATAN", [](long double x) { return std::atan(x); });
}

void Atan2Data(TQLVVariant& self, const TQLVVariant& yCoord) {
  if (self.IsNull() || yCoord.IsNull()) return;
  // `self` supplies the first argument of std::atan2 and `yCoord` the second; exchanging them
  // would give a different angle.
  const long double y = self.AsExtended();
  const long double x = yCoord.AsExtended();
  StoreMathResult(self, std::atan2(y, x), 12503, "ATAN2");
}

void CotData(TQLVVariant& self) {
  // At 0 the tangent is 0, so the reciprocal raises a zero divide.
  MathFunction(self, 12506, "COT", [](long double x) { return FloatDiv(1, CheckedTan(x)); });
}

void TanData(TQLVVariant& self) {
  MathFunction(self, 12507, "TAN", [](long double x) { return CheckFloat(CheckedTan(x), x); });
}

void SqrtData(TQLVVariant& self) {
  MathFunction(self, 12512, "SQRT", [](long double x) { return CheckedSqrt(x); });
}

void DegreesData(TQLVVariant& self) {
  MathFunction(self, 12513, "DEGREES", [](long double x) { return CheckFloat(x / kQLVPi * 180, x); });
}

void RadiansData(TQLVVariant& self) {
  // The result keeps the type of the value, so 180 in an integer type is stored as 3 and not as
  // 3.14159.
  MathFunction(self, 12514, "RADIANS", [](long double x) { return CheckFloat(x / 180 * kQLVPi, x); });
}

// There is no Clear first, so a typed `self` receives pi converted into its type.
void PiData(TQLVVariant& self) { self.SetAsExtended(kQLVPi); }

}  // namespace qlv
