// Numbers and dates as text. Integer texts against a parser written here
// from the syntax the engine takes; every other text the parsers take is
// written back by the engine's formatters and must read back to the same
// value (floats to their 15 shown digits, date-times to the second), and so
// must numbers and date-times made from raw bytes.
//
// The locale is de_DE (a comma point, day-first dates, a 24-hour clock), or
// the one QLV_FUZZ_LOCALE names, e.g. en_US.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "FuzzSupport.h"
#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVValueText.h"
#include "platform/os/QLVLocale.h"

namespace qlv::fuzz {

namespace {

void UseFuzzLocale() {
  static const bool done = [] {
    const char* name = std::getenv("QLV_FUZZ_LOCALE");
    SetFormatLocale(name != nullptr && *name != '\0' ? name : "de_DE");
    return true;
  }();
  (void)done;
}

// The integer syntax: blanks, a sign, then decimal digits, or hex digits
// after "$", "0x" or "x"; nothing after. Decimal texts must fit the signed
// range; hex texts the unsigned one, then wrap.
std::optional<uint64_t> ModelInteger(std::string_view s, int bits) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (s.substr(i, 1) == "$" || s.substr(i, 1) == "x" || s.substr(i, 1) == "X") {
    base = 16;
    i += 1;
  } else if (s.substr(i, 2) == "0x" || s.substr(i, 2) == "0X") {
    base = 16;
    i += 2;
  }
  if (i == s.size()) return std::nullopt;
  unsigned __int128 v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (v > (static_cast<unsigned __int128>(1) << 64)) return std::nullopt;
  }
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (bits - 1);
  const unsigned __int128 limit = base == 16 ? 2 * half - 1 : (negative ? half : half - 1);
  if (v > limit) return std::nullopt;
  const auto u = static_cast<uint64_t>(v);
  return negative ? 0 - u : u;
}

void CheckIntegers(std::string_view s) {
  int32_t v32 = 0;
  const auto m32 = ModelInteger(s, 32);
  Expect(TextToInt32(s, v32) == m32.has_value(), "TextToInt32 takes the texts of the integer syntax");
  if (m32) Expect(v32 == static_cast<int32_t>(static_cast<uint32_t>(*m32)), "TextToInt32 reads the model's value");
  int64_t v64 = 0;
  const auto m64 = ModelInteger(s, 64);
  Expect(TextToInt64(s, v64) == m64.has_value(), "TextToInt64 takes the texts of the integer syntax");
  if (m64) Expect(v64 == static_cast<int64_t>(*m64), "TextToInt64 reads the model's value");
}

// FloatToText shows 15 significant digits.
void CheckFloatText(long double v) {
  if (!std::isfinite(v)) return;
  const std::string text = FloatToText(v);
  long double back = 0;
  Expect(TextToFloat(text, back), "FloatToText writes a text TextToFloat reads");
  const long double tolerance = std::max(std::fabs(v) * 1e-14L, LDBL_TRUE_MIN);
  Expect(std::fabs(back - v) <= tolerance, "a float reads back from its text to 15 digits");
}

void CheckCurrencyText(int64_t scaled) {
  const std::string text = CurrencyToText(scaled);
  int64_t back = 0;
  Expect(TextToCurrency(text, back), "CurrencyToText writes a text TextToCurrency reads");
  Expect(back == scaled, "a currency amount reads back from its text exactly");
}

// The text shows seconds: a date-time reads back without its milliseconds.
void CheckDateTimeText(const TQLVDateTime& dt) {
  const TDateTime value = QLVDateTimeToTDateTime(dt);
  std::string text;
  if (!DateTimeToText(value, text)) return;
  TDateTime back = 0;
  Expect(TextToDateTime(text, back), "DateTimeToText writes a text TextToDateTime reads");
  const TQLVDateTime expected{dt.Date, dt.Time - dt.Time % 1000};
  Expect(TDateTimeToQLVDateTime(back) == expected, "a date-time reads back from its text to the second");
  std::string date;
  Expect(DateToText(value, date) && TextToDate(date, back), "DateToText writes a text TextToDate reads");
  Expect(TDateToQLVDate(back) == dt.Date, "a date reads back from its text");
  std::string time;
  Expect(TimeToText(value, time) && TextToTime(time, back), "TimeToText writes a text TextToTime reads");
  Expect(TTimeToQLVTime(back) == expected.Time, "a time reads back from its text to the second");
}

constexpr int32_t kFirstDay = 1;       // 0001-01-01
constexpr int32_t kLastDay = 3652059;  // 9999-12-31

}  // namespace

std::vector<Bytes> Seeds() {
  UseFuzzLocale();
  std::vector<Bytes> seeds;
  auto text = [&](std::string_view s) {
    Bytes b{0};
    PutChars(b, s);
    seeds.push_back(b);
  };
  text(FloatToText(3.14159265358979L));
  text(FloatToText(-1.5e300L));
  text(FloatToText(0.000012345L));
  text(CurrencyToText(-1234567));
  text(CurrencyToText(INT64_MAX));
  std::string s;
  DateTimeToText(QLVDateTimeToTDateTime({738000, 45296000}), s);
  text(s);
  DateTimeToText(QLVDateTimeToTDateTime({1000, 3600000}), s);
  text(s);
  TimeToText(QLVTimeToTTime(86399000), s);
  text(s);
  text("  -2147483648");
  text("$FFFFFFFF");
  text("0x7fffffffffffffff");
  // Raw: a 10-byte extended, a double, a scaled currency, a day and a time.
  Bytes raw{1};
  PutInt<long double>(raw, 2.0L / 3);
  raw.resize(1 + 10);
  PutInt<double>(raw, -0.1);
  PutInt<int64_t>(raw, -99990001);
  PutInt<uint32_t>(raw, 693594 - kFirstDay);
  PutInt<uint32_t>(raw, 43200123);
  seeds.push_back(raw);
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  UseFuzzLocale();
  TFuzzInput in(data);
  if ((in.Byte() & 1) == 0) {
    // A text through every parser.
    const std::string_view s = Chars(in.Rest());
    CheckIntegers(s);
    long double f = 0;
    if (TextToFloat(s, f)) CheckFloatText(f);
    int64_t scaled = 0;
    if (TextToCurrency(s, scaled)) CheckCurrencyText(scaled);
    TDateTime dt = 0;
    if (TextToDateTime(s, dt)) {
      const TQLVDateTime parts = TDateTimeToQLVDateTime(dt);
      if (parts.Date >= kFirstDay && parts.Date <= kLastDay) CheckDateTimeText(parts);
    }
    if (TextToDate(s, dt)) Expect(dt == std::trunc(dt), "a date text has no time");
    if (TextToTime(s, dt)) Expect(dt >= 0 && dt < 1, "a time text is a time of day");
    return;
  }
  // Numbers and date-times from raw bytes.
  // An x87 value whose integer bit disagrees with its exponent is no
  // number any arithmetic makes; the processor and printf read it apart.
  uint8_t x[10] = {};
  const auto raw = in.Take(10);
  std::memcpy(x, raw.data(), raw.size());
  const bool zeroExponent = (x[8] | (x[9] & 0x7F)) == 0;
  if (zeroExponent == ((x[7] & 0x80) == 0)) CheckFloatText(LoadExtendedValue(x));
  CheckFloatText(in.Int<double>());
  CheckCurrencyText(in.Int<int64_t>());
  const auto date = static_cast<int32_t>(in.Range(kFirstDay, kLastDay));
  const auto time = static_cast<int32_t>(in.Range(0, kQLVMSecsPerDay - 1));
  CheckDateTimeText({date, time});
}

}  // namespace qlv::fuzz
