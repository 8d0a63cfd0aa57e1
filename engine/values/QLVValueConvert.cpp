/*
 * Converts the stored bytes of a value from one base field type to another, and finds the common
 * type of two operands. A conversion enters through ConvertBaseFieldTypeValue, which refuses
 * unsupported pairs; Dispatch then picks a reader by the source's family, and the reader decodes
 * the bytes and writes the result through the Store helpers. Inside, a failure travels as an
 * exception and an empty result as false; the entry point turns them into errors 30051 and 30052
 * and leaves the output empty. Common types come from a table filled at compile time. Many tests
 * compare type ids as ranges, so they depend on the order of the enumeration.
 */
#include "engine/values/QLVValueConvert.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/values/QLVValueText.h"
#include "platform/os/QLVText.h"

namespace qlv {

static_assert(LDBL_MANT_DIG == 64, "bftExtended needs the x87 80-bit long double");

namespace {

constexpr bool IsS(TQLVBaseFieldType t) { return t >= bftChar && t <= bftWideVarchar; }
constexpr bool IsI(TQLVBaseFieldType t) { return IsIntegerBaseFieldType(t); }
constexpr bool IsF(TQLVBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }
constexpr bool IsD(TQLVBaseFieldType t) { return IsDateTimeBaseFieldType(t); }
constexpr bool IsClob(TQLVBaseFieldType t) { return t == bftClob || t == bftWideClob; }
constexpr bool IsUnsigned(TQLVBaseFieldType t) { return t >= bftUnsignedInt8 && t <= bftUnsignedInt32; }

// clang-format off
constexpr TQLVBaseFieldType kIntMatrix[7][7] = {
    // S8             S16             S32             S64             U8               U16               U32
    {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftSignedInt16, bftUnsignedInt16, bftUnsignedInt32},
    {bftSignedInt16, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftSignedInt16, bftUnsignedInt16, bftUnsignedInt32},
    {bftSignedInt32, bftSignedInt32, bftSignedInt32, bftSignedInt64, bftSignedInt32, bftSignedInt32, bftSignedInt64},
    {bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64},
    {bftSignedInt16, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32},
    {bftSignedInt32, bftSignedInt32, bftSignedInt32, bftSignedInt64, bftUnsignedInt16, bftUnsignedInt16, bftUnsignedInt32},
    {bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64, bftUnsignedInt32, bftUnsignedInt32, bftUnsignedInt32},
};
// clang-format on

constexpr TQLVBaseFieldType CommonType(TQLVBaseFieldType a, TQLVBaseFieldType b) {
  // Logical and currency count as numbers only for the rule that text wins over a number; further
  // down they have rules of their own. The rules run top to bottom and the first match decides.
  const bool aNum = IsI(a) || IsF(a) || a == bftLogical || a == bftCurrency;
  const bool bNum = IsI(b) || IsF(b) || b == bftLogical || b == bftCurrency;
  if (IsS(a) && IsS(b)) {
    if (a == bftWideVarchar || b == bftWideVarchar) return bftWideVarchar;
    if (a == bftChar) return b;
    if (b == bftChar) return a;
    if (a != b) return bftWideChar;  // bftWideChar with bftVarchar
    return a;
  }
  if (IsS(a) && bNum) return a;
  if (aNum && IsS(b)) return b;
  if (IsS(a) && IsD(b)) return b;
  if (IsD(a) && IsS(b)) return a;
  // The order of the operands matters here: bftVarchar with bftClob gives bftChar, while bftClob
  // with bftVarchar gives bftVarchar.
  if (IsS(a) && b == bftClob) return bftChar;
  if (IsS(a) && b == bftWideClob) return bftWideChar;
  if (a == bftClob && IsS(b)) return b;
  if (a == bftWideClob && IsS(b)) return (b == bftChar || b == bftWideChar) ? bftWideChar : bftWideVarchar;
  if (IsClob(a) && IsClob(b)) return (a == bftWideClob || b == bftWideClob) ? bftWideClob : bftClob;
  // Rows belong to the left operand, columns to the right one, both counted from bftSignedInt8, so
  // the table must follow the order of the enumeration. It is not symmetric: signed 8-bit with
  // unsigned 16-bit gives bftUnsignedInt16, the reverse gives bftSignedInt32.
  if (IsI(a) && IsI(b)) return kIntMatrix[a - bftSignedInt8][b - bftSignedInt8];
  if (IsI(a) && IsF(b)) return b;
  if (IsF(a) && IsI(b)) return a;
  // The larger id wins, which is the wider type as long as the ids rise from bftSingle to
  // bftExtended.
  if (IsF(a) && IsF(b)) return a > b ? a : b;
  if ((IsI(a) || IsF(a)) && IsD(b)) return b;
  if (IsD(a) && (IsI(b) || IsF(b))) return a;
  if ((IsI(a) || IsF(a)) && b == bftLogical) return a;
  if (a == bftLogical && (IsI(b) || IsF(b))) return b;
  if (a == bftLogical && b == bftLogical) return bftLogical;
  if ((IsI(a) || IsF(a)) && b == bftCurrency) return bftCurrency;
  if (a == bftCurrency && (IsI(b) || IsF(b))) return b;
  if (a == bftCurrency && b == bftCurrency) return bftCurrency;
  // A date and a time complete each other to bftDateTime, but bftDateTime with one of them narrows
  // to that one: bftDate with bftDateTime gives bftDate.
  if (IsD(a) && IsD(b)) {
    if (a == b) return a;
    if ((a == bftDate && b == bftTime) || (a == bftTime && b == bftDate)) return bftDateTime;
    if (a == bftDate || b == bftDate) return bftDate;
    return bftTime;
  }
  // Reached by pairs that have no rule, such as bftLogical with bftCurrency or with a date, and
  // also by two bftBlob operands.
  return bftUnknown;
}

// Evaluates CommonType for every pair of ids while compiling, so a lookup at run time is just two
// index steps and a changed rule needs no second edit here.
constexpr auto kCommonTypes = [] {
  std::array<std::array<TQLVBaseFieldType, kQLVBaseFieldTypeCount>, kQLVBaseFieldTypeCount> m{};
  for (int a = 0; a < kQLVBaseFieldTypeCount; ++a)
    for (int b = 0; b < kQLVBaseFieldTypeCount; ++b)
      m[a][b] = CommonType(static_cast<TQLVBaseFieldType>(a), static_cast<TQLVBaseFieldType>(b));
  return m;
}();

// ---- Failure signalling inside the engine ----
// A supported conversion that fails throws CastFailure (or lets any other
// exception through); an unsupported pair or an empty result returns false.
struct CastFailure {};

// Carries no details, because ConvertBaseFieldTypeValue catches it and raises 30051 with the names
// of both types.
[[noreturn]] void Fail() { throw CastFailure{}; }

template <typename T>
void Store(TQLVValueBuffer& out, T v) {
  EncodeFixed(out.Allocate(sizeof(T)), v);
}

void StoreExtended(TQLVValueBuffer& out, long double v) { EncodeExtended(out.Allocate(kExtendedSize), v); }

void StoreDateTime(TQLVValueBuffer& out, int32_t date, int32_t time) {
  uint8_t* p = out.Allocate(8);
  EncodeFixed(p, date);
  EncodeFixed(p + 4, time);
}

// True is stored as -1, all 16 bits set. Readers must test for nonzero, not compare with 1.
void StoreLogical(TQLVValueBuffer& out, bool v) { Store<int16_t>(out, v ? int16_t(-1) : int16_t(0)); }

// The stored size counts the terminator: "abc" takes 4 bytes. An empty text stores nothing and
// returns false, which the caller sees as error 30052.
bool StoreAnsiText(TQLVValueBuffer& out, std::string_view s) {
  if (s.empty()) return false;
  uint8_t* p = out.Allocate(static_cast<int32_t>(s.size()) + 1);
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = 0;
  return true;
}

// As for 8-bit text, the two terminator bytes are part of the size, so three characters take 8
// bytes.
bool StoreWideText(TQLVValueBuffer& out, std::u16string_view s) {
  if (s.empty()) return false;
  const size_t bytes = s.size() * 2;
  uint8_t* p = out.Allocate(static_cast<int32_t>(bytes) + 2);
  std::memcpy(p, s.data(), bytes);
  p[bytes] = p[bytes + 1] = 0;
  return true;
}

// A large-object result: the content without its terminator in the size,
// but followed by one in the buffer so that it also reads as a text.
bool StoreLargeText(TQLVValueBuffer& out, const void* data, size_t bytes) {
  if (bytes == 0) return false;
  // The limit leaves room for the two terminator bytes, so the addition in the next step cannot
  // overflow Int32.
  if (bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 2)) Fail();
  uint8_t* p = out.Allocate(static_cast<int32_t>(bytes) + 2);
  std::memcpy(p, data, bytes);
  p[bytes] = p[bytes + 1] = 0;
  // Shrinking only lowers the recorded size. The block stays as it is, and the zero bytes remain
  // readable just past the content.
  out.Resize(static_cast<int32_t>(bytes));
  return true;
}

// Text of a value, bounded by its data size.
std::string_view AnsiTextOf(std::span<const uint8_t> src) {
  const char* p = reinterpret_cast<const char*>(src.data());
  const void* z = std::memchr(p, 0, src.size());
  return {p, z ? static_cast<size_t>(static_cast<const char*>(z) - p) : src.size()};
}

std::u16string WideTextOf(std::span<const uint8_t> src) {
  std::u16string s;
  // An odd last byte is dropped: 7 bytes give at most 3 characters. The units are decoded into a
  // new string, unlike the 8-bit form, which is a view of the source bytes.
  const size_t units = src.size() / 2;
  s.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = DecodeFixed<char16_t>(src.data() + 2 * i);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// ---- Integer targets ----
bool InRange(TQLVBaseFieldType t, int64_t v) {
  switch (t) {
    case bftSignedInt8: return v >= -128 && v <= 127;
    case bftSignedInt16: return v >= -32768 && v <= 32767;
    case bftSignedInt32: return v >= INT32_MIN && v <= INT32_MAX;
    case bftSignedInt64: return true;
    case bftUnsignedInt8: return v >= 0 && v <= 255;
    case bftUnsignedInt16: return v >= 0 && v <= 65535;
    case bftUnsignedInt32: return v >= 0 && v <= 4294967295LL;
    default: return false;
  }
}

// Stores the low bytes of `v` (two's complement), as wide as the target.
void StoreIntWrapped(TQLVValueBuffer& out, TQLVBaseFieldType t, int64_t v) {
  // Storing 300 as bftUnsignedInt8 gives 44, and 200 as bftSignedInt8 gives -56. Callers that must
  // not lose the value use StoreIntChecked.
  switch (t) {
    case bftSignedInt8: Store<int8_t>(out, static_cast<int8_t>(v)); break;
    case bftSignedInt16: Store<int16_t>(out, static_cast<int16_t>(v)); break;
    case bftSignedInt32: Store<int32_t>(out, static_cast<int32_t>(v)); break;
    case bftSignedInt64: Store<int64_t>(out, v); break;
    case bftUnsignedInt8: Store<uint8_t>(out, static_cast<uint8_t>(v)); break;
    case bftUnsignedInt16: Store<uint16_t>(out, static_cast<uint16_t>(v)); break;
    case bftUnsignedInt32: Store<uint32_t>(out, static_cast<uint32_t>(v)); break;
    default: Fail();
  }
}

void StoreIntChecked(TQLVValueBuffer& out, TQLVBaseFieldType t, int64_t v) {
  if (!InRange(t, v)) Fail();
  StoreIntWrapped(out, t, v);
}

// Truncates a float toward zero into an integer target, range-checked.
void StoreIntFromFloat(TQLVValueBuffer& out, TQLVBaseFieldType t, long double v) {
  if (!std::isfinite(v)) Fail();
  const long double r = std::trunc(v);
  // Checked before the cast, since casting a float outside the Int64 range is undefined. The upper
  // bound is excluded because 2^63 itself does not fit. As truncation comes first, 255.9 still
  // fits bftUnsignedInt8 as 255, and -0.9 becomes 0.
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) Fail();
  StoreIntChecked(out, t, static_cast<int64_t>(r));
}

// A float in the target's precision; a finite value beyond it fails.
void StoreFloat(TQLVValueBuffer& out, TQLVBaseFieldType t, long double v) {
  switch (t) {
    case bftSingle: {
      const float f = static_cast<float>(v);
      // Only an infinity made by the narrowing is a failure: 1e300 does not fit bftSingle. An
      // infinity or NaN already in the source is stored as it is.
      if (std::isinf(f) && std::isfinite(v)) Fail();
      Store<float>(out, f);
      break;
    }
    case bftDouble:
    case bftCurrency: {
      const double d = static_cast<double>(v);
      if (std::isinf(d) && std::isfinite(v)) Fail();
      Store<double>(out, d);
      break;
    }
    case bftExtended: StoreExtended(out, v); break;
    default: Fail();
  }
}

int32_t ToInt32Checked(long double v) {
  // Written as a negated range test so that NaN, for which both comparisons are false, fails as
  // well.
  if (!(v >= static_cast<long double>(INT32_MIN) && v <= static_cast<long double>(INT32_MAX))) Fail();
  return static_cast<int32_t>(v);
}

// ---- Sources ----

bool FromText(std::span<const uint8_t> src, TQLVBaseFieldType from, TQLVBaseFieldType to, TQLVValueBuffer& out) {
  // Texts and large objects share this reader. The source is decoded once, in its own width, and
  // turned into the other width only for a target that needs it.
  const bool wideSource = IsWideStringBaseFieldType(from);
  std::u16string wide;
  std::string ansiStore;
  std::string_view ansi;
  if (wideSource) {
    wide = WideTextOf(src);
  } else {
    ansi = AnsiTextOf(src);
  }
  // The 8-bit form, for parsing and 8-bit targets.
  auto ansiText = [&]() -> std::string_view {
    // Converts on first use and keeps the result, so wide targets never pay for it. The returned
    // view points into ansiStore or the source bytes and is valid only during this call.
    if (wideSource) {
      if (ansiStore.empty()) ansiStore = WideToAnsi(wide);
      return ansiStore;
    }
    return ansi;
  };
  switch (to) {
    case bftChar:
    case bftVarchar: return StoreAnsiText(out, ansiText());
    case bftWideChar:
    case bftWideVarchar: return wideSource ? StoreWideText(out, wide) : StoreWideText(out, AnsiToWide(ansi));
    case bftSignedInt8:
    case bftSignedInt16:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftSignedInt32: {
      // The narrow types are parsed as Int32 and then range-checked, so the text "300" fails for
      // bftUnsignedInt8, where a signed integer 300 would wrap to 44.
      int32_t v;
      if (!TextToInt32(ansiText(), v)) Fail();
      StoreIntChecked(out, to, v);
      return true;
    }
    case bftUnsignedInt32: {
      // The whole unsigned range, as bftUnsignedInt32 prints it.
      int64_t v;
      if (!TextToInt64(ansiText(), v)) Fail();
      StoreIntChecked(out, to, v);
      return true;
    }
    case bftSignedInt64: {
      int64_t v;
      if (!TextToInt64(ansiText(), v)) Fail();
      Store<int64_t>(out, v);
      return true;
    }
    case bftSingle:
    case bftDouble:
    case bftExtended: {
      long double v;
      if (!TextToFloat(ansiText(), v)) Fail();
      StoreFloat(out, to, v);
      return true;
    }
    case bftDate: {
      TDateTime d;
      if (!TextToDate(ansiText(), d)) Fail();
      Store<int32_t>(out, TDateToQLVDate(d));
      return true;
    }
    case bftTime: {
      TDateTime d;
      if (!TextToTime(ansiText(), d)) Fail();
      Store<int32_t>(out, TTimeToQLVTime(d));
      return true;
    }
    case bftDateTime: {
      TDateTime d;
      if (!TextToDateTime(ansiText(), d)) Fail();
      const TQLVDateTime dt = TDateTimeToQLVDateTime(d);
      StoreDateTime(out, dt.Date, dt.Time);
      return true;
    }
    case bftLogical: {
      const std::string u = AnsiUpperCase(ansiText());
      // Only "1" and "true", in any letter case, give true. Other texts, "yes" and "-1" included,
      // give false rather than a failure.
      StoreLogical(out, u == "1" || u == "TRUE");
      return true;
    }
    case bftCurrency: {
      // The parsed amount counts ten-thousandths while the value is stored as a double: 12.5
      // arrives as 125000 and is divided back to 12.5.
      int64_t scaled;
      if (!TextToCurrency(ansiText(), scaled)) Fail();
      Store<double>(out, static_cast<double>(scaled) / 10000.0);
      return true;
    }
    case bftBlob:
      // Bytes keep the source's width.
      if (wideSource) return StoreLargeText(out, wide.data(), wide.size() * 2);
      return StoreLargeText(out, ansi.data(), ansi.size());
    case bftClob: {
      const std::string_view a = ansiText();
      return StoreLargeText(out, a.data(), a.size());
    }
    case bftWideClob: {
      if (!wideSource) wide = AnsiToWide(ansi);
      return StoreLargeText(out, wide.data(), wide.size() * 2);
    }
    default: return false;
  }
}

bool FromInteger(std::span<const uint8_t> src, TQLVBaseFieldType from, TQLVBaseFieldType to, TQLVValueBuffer& out) {
  // Int64 holds the full range of all seven integer types, so after this switch the targets need
  // no case per source type.
  int64_t v = 0;
  switch (from) {
    case bftSignedInt8: v = LoadValueAs<int8_t>(src); break;
    case bftSignedInt16: v = LoadValueAs<int16_t>(src); break;
    case bftSignedInt32: v = LoadValueAs<int32_t>(src); break;
    case bftSignedInt64: v = LoadValueAs<int64_t>(src); break;
    case bftUnsignedInt8: v = LoadValueAs<uint8_t>(src); break;
    case bftUnsignedInt16: v = LoadValueAs<uint16_t>(src); break;
    case bftUnsignedInt32: v = LoadValueAs<uint32_t>(src); break;
    default: return false;
  }
  const bool unsignedSource = IsUnsigned(from);
  switch (to) {
    case bftChar:
    case bftVarchar: return StoreAnsiText(out, std::to_string(v));
    case bftWideChar:
    case bftWideVarchar: return StoreWideText(out, AnsiToWide(std::to_string(v)));
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      // Signed sources wrap to the target's width on purpose; unsigned ones
      // must fit.
      if (unsignedSource)
        StoreIntChecked(out, to, v);
      else
        StoreIntWrapped(out, to, v);
      return true;
    case bftSingle:
    case bftDouble:
    case bftExtended:
    // The 64-bit mantissa of long double holds any Int64 exactly, so rounding can happen only
    // once, when StoreFloat narrows to the target.
    case bftCurrency: StoreFloat(out, to, static_cast<long double>(v)); return true;
    case bftDate:
    case bftTime:
    case bftDateTime: {
      // The integer is taken directly as a day count or, for bftTime, as milliseconds. An unsigned
      // value above INT32_MAX fails here, because the cast below would make it negative. For
      // bftDateTime it becomes the date, and the time is marked null.
      if (from == bftUnsignedInt32 && v > INT32_MAX) Fail();
      const int32_t n = static_cast<int32_t>(v);  // low 32 bits of a 64-bit source
      if (to == bftDateTime)
        StoreDateTime(out, n, kQLVNullTime);
      else
        Store<int32_t>(out, n);
      return true;
    }
    case bftLogical: StoreLogical(out, v != 0); return true;
    default: return false;
  }
}

bool FromFloat(std::span<const uint8_t> src, TQLVBaseFieldType from, TQLVBaseFieldType to, TQLVValueBuffer& out) {
  long double v = 0;
  switch (from) {
    case bftSingle: v = LoadValueAs<float>(src); break;
    case bftDouble: v = LoadValueAs<double>(src); break;
    case bftExtended: v = LoadExtendedValue(src); break;
    default: return false;
  }
  // Milliseconds are rounded from doubles and truncated from the others.
  auto toMs = [from](long double x) { return from == bftDouble ? std::nearbyint(x) : std::trunc(x); };
  switch (to) {
    case bftChar:
    case bftVarchar: return StoreAnsiText(out, FloatToText(from == bftSingle ? static_cast<float>(v) : v));
    case bftWideChar:
    case bftWideVarchar: return StoreWideText(out, AnsiToWide(FloatToText(v)));
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: StoreIntFromFloat(out, to, v); return true;
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: StoreFloat(out, to, v); return true;
    case bftDate:
      if (!std::isfinite(v)) Fail();
      Store<int32_t>(out, ToInt32Checked(std::trunc(v)));
      return true;
    case bftTime: {
      if (!std::isfinite(v)) Fail();
      // The number itself is a count of milliseconds, not a fraction of a day. Whole days are
      // dropped by the remainder: kQLVMSecsPerDay + 5 gives 5, and a negative count keeps its
      // sign. With 1.75, a bftDouble source gives 2 and a bftSingle source gives 1.
      const long double ms = toMs(v);
      if (!(ms >= -9223372036854775808.0L && ms < 9223372036854775808.0L)) Fail();
      Store<int32_t>(out, static_cast<int32_t>(static_cast<int64_t>(ms) % kQLVMSecsPerDay));
      return true;
    }
    case bftDateTime: {
      if (!std::isfinite(v)) Fail();
      // Here the number counts days: the whole part is the date, and the fraction is scaled to
      // milliseconds. 2.75 gives date 2 and three quarters of kQLVMSecsPerDay. Truncation goes
      // toward zero, so -1.25 gives date -1 and a negative time of a quarter day.
      const long double day = std::trunc(v);
      int32_t date = ToInt32Checked(day);
      int32_t time = static_cast<int32_t>(toMs((v - day) * kQLVMSecsPerDay));
      // A fraction that rounds to a whole day is midnight of the next day
      // (of the previous one below zero): the same instant, a valid time.
      if (time == kQLVMSecsPerDay || time == -kQLVMSecsPerDay) {
        // The step is added in long double and checked again, so a date already at the Int32 limit
        // fails instead of overflowing.
        date = ToInt32Checked(static_cast<long double>(date) + (time > 0 ? 1 : -1));
        time = 0;
      }
      StoreDateTime(out, date, time);
      return true;
    }
    case bftLogical: StoreLogical(out, v != 0); return true;
    default: return false;
  }
}

// Every target other than the two 8-bit types is written as wide text, so callers must pass one of
// the four text types.
bool StoreDateText(TQLVValueBuffer& out, TQLVBaseFieldType to, const std::string& text) {
  if (to == bftChar || to == bftVarchar) return StoreAnsiText(out, text);
  return StoreWideText(out, AnsiToWide(text));
}

bool FromDateTime(std::span<const uint8_t> src, TQLVBaseFieldType from, TQLVBaseFieldType to, TQLVValueBuffer& out) {
  // A half that the source type lacks keeps its null marker, and the cases below test for that
  // marker.
  int32_t date = kQLVNullDate, time = kQLVNullTime;
  if (from == bftDate)
    date = LoadValueAs<int32_t>(src);
  else if (from == bftTime)
    time = LoadValueAs<int32_t>(src);
  else {
    date = LoadValueAs<int32_t>(src);
    // A source too short to hold the time half counts as midnight, not as a null time.
    time = src.size() >= 8 ? LoadValueAs<int32_t>(src.subspan(4)) : 0;
  }
  // The number of a date or time value: its day count or its milliseconds.
  const int32_t number = from == bftTime ? time : date;
  switch (to) {
    case bftChar:
    case bftVarchar:
    case bftWideChar:
    case bftWideVarchar: {
      std::string text;
      if (from == bftDate) {
        // A null marker has no text, so it ends as an empty result, error 30052. A date that
        // cannot be formatted fails with 30051 instead.
        if (date == kQLVNullDate) return false;
        if (!DateToText(QLVDateToTDate(date), text)) Fail();
      } else if (from == bftTime) {
        if (time == kQLVNullTime) return false;
        if (!TimeToText(QLVTimeToTTime(time), text)) Fail();
      } else {
        // One null half is not enough to be empty here; both must be null.
        if (date == kQLVNullDate && time == kQLVNullTime) return false;
        if (!DateTimeToText(QLVDateTimeToTDateTime({date, time}), text)) Fail();
      }
      return StoreDateText(out, to, text);
    }
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    // Unlike signed integer sources, dates do not wrap: day 45000 fits bftUnsignedInt16 but fails
    // for bftSignedInt16.
    case bftUnsignedInt32: StoreIntChecked(out, to, number); return true;
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      if (from != bftDateTime) {
        StoreFloat(out, to, static_cast<long double>(number));
        return true;
      }
      // The reverse of the split in FromFloat: date 2 with a time of a quarter of kQLVMSecsPerDay
      // gives 2.25. A null half adds nothing.
      long double v = date == kQLVNullDate ? 0 : date;
      if (time != kQLVNullTime) v += static_cast<long double>(time) / kQLVMSecsPerDay;
      // Currency keeps four decimals, so a third of a day is stored as 0.3333; times closer than
      // about 8.6 seconds can fall together.
      if (to == bftCurrency) v = std::nearbyint(v * 10000.0L) / 10000.0L;
      StoreFloat(out, to, v);
      return true;
    }
    // A time of day alone lies on day 0 of the platform's count, a date
    // alone at its midnight: a day count is no millisecond count, nor the
    // other way round.
    case bftDate:
      if (from == bftTime)
        Store<int32_t>(out, time == kQLVNullTime ? kQLVNullDate : TDateToQLVDate(0.0));
      else
        Store<int32_t>(out, date);
      return true;
    case bftTime:
      if (from == bftDate)
        Store<int32_t>(out, date == kQLVNullDate ? kQLVNullTime : 0);
      else
        Store<int32_t>(out, time);
      return true;
    case bftDateTime:
      // The missing half is stored as its null marker, not as zero, so a later conversion to text
      // or logical can still tell it from midnight or day 0.
      if (from == bftDate)
        StoreDateTime(out, date, kQLVNullTime);
      else
        StoreDateTime(out, date, time);
      return true;
    case bftLogical:
      // True means that a value is present, not that it is nonzero: midnight, stored as 0, gives
      // true.
      if (from == bftDate)
        StoreLogical(out, date != kQLVNullDate);
      else if (from == bftTime)
        StoreLogical(out, time != kQLVNullTime);
      else
        StoreLogical(out, date != kQLVNullDate || time != kQLVNullTime);
      return true;
    default: return false;
  }
}

bool FromLogical(std::span<const uint8_t> src, TQLVBaseFieldType to, TQLVValueBuffer& out) {
  const int16_t raw = LoadValueAs<int16_t>(src);
  const bool v = raw != 0;
  switch (to) {
    case bftChar:
    case bftVarchar: return StoreAnsiText(out, v ? "True" : "False");
    case bftWideChar:
    case bftWideVarchar: return StoreWideText(out, v ? u"True" : u"False");
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    // True becomes 1 in integer targets, although the stored logical is -1.
    case bftUnsignedInt32: StoreIntWrapped(out, to, v ? 1 : 0); return true;
    case bftSingle:
    case bftDouble:
    case bftExtended: StoreFloat(out, to, v ? 1.0L : 0.0L); return true;
    // Copies the stored number unchanged, so a true value other than -1 stays what it was.
    case bftLogical: Store<int16_t>(out, raw); return true;
    default: return false;
  }
}

bool FromCurrency(std::span<const uint8_t> src, TQLVBaseFieldType to, TQLVValueBuffer& out) {
  const double a = LoadValueAs<double>(src);
  switch (to) {
    case bftChar:
    case bftVarchar:
    case bftWideChar:
    case bftWideVarchar: {
      if (!std::isfinite(a)) Fail();
      // Scales to whole ten-thousandths and rounds, which hides the small errors of a double:
      // 0.30000000000000004 becomes 3000. The range test must come before the cast to Int64, which
      // is undefined beyond it.
      const long double r = std::nearbyint(static_cast<long double>(a) * 10000.0L);
      if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) Fail();
      const std::string text = CurrencyToText(static_cast<int64_t>(r));
      if (to == bftChar || to == bftVarchar) return StoreAnsiText(out, text);
      return StoreWideText(out, AnsiToWide(text));
    }
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    // Integer targets truncate and do not round: 12.99 gives 12.
    case bftUnsignedInt32: StoreIntFromFloat(out, to, a); return true;
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: StoreFloat(out, to, a); return true;
    case bftLogical: StoreLogical(out, a != 0); return true;
    default: return false;
  }
}

bool Dispatch(std::span<const uint8_t> src, TQLVBaseFieldType from, TQLVBaseFieldType to, TQLVValueBuffer& out) {
  // The families do not overlap, so the order of these tests affects only speed. Large objects
  // take the text reader.
  if (IsS(from) || IsBLOBBaseFieldType(from)) return FromText(src, from, to, out);
  if (IsI(from)) return FromInteger(src, from, to, out);
  if (IsF(from)) return FromFloat(src, from, to, out);
  if (IsD(from)) return FromDateTime(src, from, to, out);
  if (from == bftLogical) return FromLogical(src, to, out);
  if (from == bftCurrency) return FromCurrency(src, to, out);
  return false;
}

// The callers choose between two codes: 30051 for a supported conversion that failed on this
// value, 30052 for an unsupported pair or an empty result.
[[noreturn]] void RaiseCast(int32_t code, TQLVBaseFieldType from, TQLVBaseFieldType to) {
  RaiseQLV(code, msg::SCannotCast,
           {std::string(BaseFieldTypeToSQLName(from)), std::string(BaseFieldTypeToSQLName(to))});
}

}  // namespace

TQLVBaseFieldType GetCommonBaseFieldType(TQLVBaseFieldType a, TQLVBaseFieldType b) {
  // Ids at or past the count would index outside the table, so they are answered as having no
  // common type.
  if (a >= kQLVBaseFieldTypeCount || b >= kQLVBaseFieldTypeCount) return bftUnknown;
  return kCommonTypes[a][b];
}

TQLVAdvancedFieldType GetCommonAdvancedFieldType(TQLVAdvancedFieldType a, TQLVAdvancedFieldType b) {
  const TQLVBaseFieldType ba = AdvancedToBaseFieldType(a);
  const TQLVBaseFieldType bb = AdvancedToBaseFieldType(b);
  const TQLVBaseFieldType c = GetCommonBaseFieldType(ba, bb);
  // When the common type is that of an operand, the operand's own advanced type is returned, so
  // nothing is lost by mapping through the base type; `a` wins when both fit. Only a third type,
  // such as bftDateTime from a date and a time, is mapped back.
  if (c == ba) return a;
  if (c == bb) return b;
  return BaseToAdvancedFieldType(c);
}

bool IsSameStringKind(TQLVBaseFieldType a, TQLVBaseFieldType b) {
  if (!IsStringBaseFieldType(a) || !IsStringBaseFieldType(b)) return false;
  return IsWideStringBaseFieldType(a) == IsWideStringBaseFieldType(b);
}

bool IsConvertibleBaseFieldType(TQLVBaseFieldType from, TQLVBaseFieldType to) {
  // This check must stay in step with the switches of the readers: a pair refused here never
  // reaches them, and a pair accepted here without a case there still ends in 30052.
  if (to < bftChar || to > bftCurrency) return false;
  if (IsS(from) || IsBLOBBaseFieldType(from)) return true;
  // Leaves out the ids between bftDateTime and bftLogical; the first test has already limited the
  // upper end to bftCurrency.
  if (IsI(from) || IsF(from) || IsD(from)) return to <= bftDateTime || to >= bftLogical;
  // Logical values convert neither to dates nor to bftCurrency, and currency values do not convert
  // to dates.
  if (from == bftLogical) return to <= bftExtended || to == bftLogical;
  if (from == bftCurrency) return to <= bftExtended || to >= bftLogical;
  return false;
}

void ConvertBaseFieldTypeValue(std::span<const uint8_t> source, TQLVBaseFieldType fromType, TQLVBaseFieldType toType,
                               TQLVValueBuffer& out) {
  // Releases the old result before the source is read, so `source` must not point into `out`. It
  // also ensures that a refused pair leaves `out` empty.
  out.Release();
  if (!IsConvertibleBaseFieldType(fromType, toType)) RaiseCast(30052, fromType, toType);
  // The readers copy and scan through the span's pointer even for no bytes.
  static constexpr uint8_t kNoBytes[1] = {};
  if (source.data() == nullptr) source = {kNoBytes, 0};
  bool produced = false;
  try {
    produced = Dispatch(source, fromType, toType, out);
  } catch (...) {
    // A reader may have stored part of a result before it failed. Any exception, not just
    // CastFailure, ends here and is reported as 30051.
    out.Release();
    RaiseCast(30051, fromType, toType);
  }
  // Covers a reader without a case for the target as well as a source with no content, such as an
  // empty text converted to text.
  if (!produced || out.Empty()) {
    out.Release();
    RaiseCast(30052, fromType, toType);
  }
}

TQLVValueBuffer ConvertBaseFieldTypeBuffer(std::span<const uint8_t> source, TQLVBaseFieldType fromType,
                                           TQLVBaseFieldType toType) {
  TQLVValueBuffer out;
  ConvertBaseFieldTypeValue(source, fromType, toType, out);
  return out;
}

}  // namespace qlv
