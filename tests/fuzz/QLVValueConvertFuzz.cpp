// The value conversion engine on any bytes of any type pair. A conversion
// succeeds or raises 30051 / 30052 (30052 for every pair outside the
// supported ones), never reads beyond its source, and gives a value of the
// target's layout. Integers convert as a model written here says (signed
// sources wrap, unsigned ones must fit), and every conversion that loses
// nothing comes back: converted there and back, a value equals the source
// converted to its own type.
#include <cmath>
#include <cstring>
#include <optional>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVValueConvert.h"

namespace qlv::fuzz {

namespace {

constexpr bool IsText(TQLVBaseFieldType t) { return t >= bftChar && t <= bftWideVarchar; }
constexpr bool IsWideText(TQLVBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
constexpr bool IsInteger(TQLVBaseFieldType t) { return IsIntegerBaseFieldType(t); }
constexpr bool IsUnsigned(TQLVBaseFieldType t) { return t >= bftUnsignedInt8 && t <= bftUnsignedInt32; }

struct IntRange {
  int64_t lo, hi;
};
IntRange RangeOf(TQLVBaseFieldType t) {
  switch (t) {
    case bftSignedInt8: return {INT8_MIN, INT8_MAX};
    case bftSignedInt16: return {INT16_MIN, INT16_MAX};
    case bftSignedInt32: return {INT32_MIN, INT32_MAX};
    case bftSignedInt64: return {INT64_MIN, INT64_MAX};
    case bftUnsignedInt8: return {0, UINT8_MAX};
    case bftUnsignedInt16: return {0, UINT16_MAX};
    default: return {0, UINT32_MAX};
  }
}

// The integer a fixed-size source holds, zero-extended when it is short.
int64_t IntegerOf(std::span<const uint8_t> src, TQLVBaseFieldType t) {
  uint8_t raw[8] = {};
  const size_t width = static_cast<size_t>(FixedBaseFieldTypeSize(t));
  std::memcpy(raw, src.data(), std::min(width, src.size()));
  uint64_t u = 0;
  for (size_t i = 0; i < width; ++i) u |= uint64_t{raw[i]} << (8 * i);
  if (!IsUnsigned(t) && width < 8 && (u >> (8 * width - 1)) != 0) u |= ~uint64_t{0} << (8 * width);
  return static_cast<int64_t>(u);
}

// The integer an integer conversion must give; nullopt when it must fail.
std::optional<int64_t> ModelIntegerCast(int64_t v, TQLVBaseFieldType from, TQLVBaseFieldType to) {
  const IntRange r = RangeOf(to);
  if (IsUnsigned(from)) return v >= r.lo && v <= r.hi ? std::optional<int64_t>(v) : std::nullopt;
  const int width = FixedBaseFieldTypeSize(to) * 8;
  if (width == 64) return v;
  const uint64_t mask = (uint64_t{1} << width) - 1;
  uint64_t u = static_cast<uint64_t>(v) & mask;
  if (!IsUnsigned(to) && (u >> (width - 1)) != 0) u |= ~mask;
  return static_cast<int64_t>(u);
}

std::optional<Bytes> Convert(std::span<const uint8_t> src, TQLVBaseFieldType from, TQLVBaseFieldType to) {
  // An exact-size copy, so that a read beyond the source is a report.
  const Bytes exact(src.begin(), src.end());
  TQLVValueBuffer out;
  try {
    ConvertBaseFieldTypeValue(exact, from, to, out);
  } catch (const EQLVException& e) {
    Expect(e.NativeError() == 30051 || e.NativeError() == 30052, "a conversion fails with 30051 or 30052");
    Expect(IsConvertibleBaseFieldType(from, to) || e.NativeError() == 30052, "an unsupported pair raises 30052");
    Expect(out.Empty(), "a failed conversion leaves no result");
    return std::nullopt;
  }
  Expect(IsConvertibleBaseFieldType(from, to), "only supported pairs convert");
  const auto b = out.Bytes();
  return Bytes(b.begin(), b.end());
}

void CheckLayout(const Bytes& out, TQLVBaseFieldType to) {
  const int32_t fixed = FixedBaseFieldTypeSize(to);
  if (fixed != 0) {
    Expect(static_cast<int32_t>(out.size()) == fixed, "a fixed-size result has its type's size");
  } else if (IsWideText(to)) {
    Expect(out.size() >= 4 && out.size() % 2 == 0, "a wide text result holds a character and its terminator");
    for (size_t i = 0; i + 2 < out.size(); i += 2)
      Expect(out[i] != 0 || out[i + 1] != 0, "a wide text result ends at its only zero unit");
    Expect(out[out.size() - 2] == 0 && out.back() == 0, "a wide text result is zero-terminated");
  } else if (IsText(to)) {
    Expect(out.size() >= 2, "a text result holds a character and its terminator");
    Expect(std::memchr(out.data(), 0, out.size() - 1) == nullptr, "a text result ends at its only zero");
    Expect(out.back() == 0, "a text result is zero-terminated");
  } else {
    Expect(!out.empty(), "a large-object result is not empty");
  }
}

// Pairs that keep every value of the source exactly. Date-times and times
// keep only whole seconds through text; those sources are filtered by the
// caller.
bool Lossless(TQLVBaseFieldType from, TQLVBaseFieldType to) {
  if (IsInteger(from)) {
    if (IsText(to) || to == bftExtended) return true;
    if (IsInteger(to)) return RangeOf(to).lo <= RangeOf(from).lo && RangeOf(from).hi <= RangeOf(to).hi;
    if (to == bftDouble) return FixedBaseFieldTypeSize(from) <= 4;
    if (to == bftSingle) return FixedBaseFieldTypeSize(from) <= 2;
    return false;
  }
  if (from == bftSingle) return to == bftDouble || to == bftExtended || IsText(to);
  if (from == bftDouble) return to == bftExtended;
  if (from == bftDate) return IsText(to) || to == bftSignedInt32 || to == bftSignedInt64 || to == bftDateTime;
  if (from == bftTime || from == bftDateTime) return IsText(to);
  if (IsText(from) && !IsWideText(from)) return IsText(to) || to == bftClob || to == bftBlob;
  if (IsWideText(from)) return IsWideText(to) || to == bftWideClob;
  return false;
}

// A float whose value text and wider types keep: finite (the texts "NAN",
// "INF" and "-INF" are written but read as no number), not -0 (its text is
// "0").
bool Plain(long double v) { return std::isfinite(v) && !(v == 0 && std::signbit(v)); }

// Sources the lossless pairs hold exactly: real calendar dates, whole
// seconds of a day, plain numbers.
bool ExactSource(const Bytes& normal, TQLVBaseFieldType from) {
  auto int32At = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, normal.data() + at, 4);
    return v;
  };
  constexpr int32_t kLastDay = 3652059;
  switch (from) {
    case bftDate: return int32At(0) >= 1 && int32At(0) <= kLastDay;
    case bftTime: return int32At(0) >= 0 && int32At(0) < kQLVMSecsPerDay && int32At(0) % 1000 == 0;
    case bftDateTime:
      return int32At(0) >= 1 && int32At(0) <= kLastDay && int32At(4) >= 0 && int32At(4) < kQLVMSecsPerDay &&
             int32At(4) % 1000 == 0;
    case bftSingle: return Plain(LoadValueAs<float>(normal));
    case bftDouble: return Plain(LoadValueAs<double>(normal));
    default: return true;
  }
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  auto add = [&](TQLVBaseFieldType from, TQLVBaseFieldType to, std::span<const uint8_t> value) {
    Bytes b{from, to};
    Put(b, value);
    seeds.push_back(b);
  };
  // Values the conversion engine itself writes, as sources of further pairs.
  auto made = [&](TQLVBaseFieldType madeFrom, std::span<const uint8_t> value, TQLVBaseFieldType as,
                  TQLVBaseFieldType to) { add(as, to, ConvertBaseFieldTypeBuffer(value, madeFrom, as).Bytes()); };
  const int32_t i32 = -1234567;
  const auto i32Bytes = std::span(reinterpret_cast<const uint8_t*>(&i32), 4);
  made(bftSignedInt32, i32Bytes, bftVarchar, bftSignedInt32);
  made(bftSignedInt32, i32Bytes, bftWideVarchar, bftSignedInt16);
  made(bftSignedInt32, i32Bytes, bftExtended, bftSignedInt64);
  const double d = 1234.5678;
  const auto dBytes = std::span(reinterpret_cast<const uint8_t*>(&d), 8);
  made(bftDouble, dBytes, bftChar, bftDouble);
  made(bftDouble, dBytes, bftCurrency, bftVarchar);
  made(bftDouble, dBytes, bftDateTime, bftWideChar);
  made(bftDouble, dBytes, bftDate, bftVarchar);
  made(bftDouble, dBytes, bftTime, bftChar);
  const char text[] = "2024";
  made(bftChar, std::span(reinterpret_cast<const uint8_t*>(text), 5), bftUnsignedInt16, bftLogical);
  made(bftChar, std::span(reinterpret_cast<const uint8_t*>(text), 5), bftWideClob, bftChar);
  add(bftSignedInt8, bftUnsignedInt8, Bytes{0x80});
  add(bftUnsignedInt32, bftSignedInt32, Bytes{0xFF, 0xFF, 0xFF, 0xFF});
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const auto from = static_cast<TQLVBaseFieldType>(in.Byte() % kQLVBaseFieldTypeCount);
  const auto to = static_cast<TQLVBaseFieldType>(in.Byte() % kQLVBaseFieldTypeCount);
  const auto src = in.Rest();
  const std::optional<Bytes> out = Convert(src, from, to);
  if (!out) return;
  CheckLayout(*out, to);

  if (IsInteger(from) && IsInteger(to)) {
    const std::optional<int64_t> expected = ModelIntegerCast(IntegerOf(src, from), from, to);
    Expect(expected.has_value(), "an integer out of the target's range does not convert");
    Expect(IntegerOf(*out, to) == *expected, "an integer converts as the model says");
  }

  const std::optional<Bytes> normal = Convert(src, from, from);
  if (!normal || !Lossless(from, to) || !ExactSource(*normal, from)) return;
  const std::optional<Bytes> back = Convert(*out, to, from);
  Expect(back.has_value(), "a lossless conversion converts back");
  Expect(*back == *normal, "a lossless conversion comes back to the source's value");
}

}  // namespace qlv::fuzz
