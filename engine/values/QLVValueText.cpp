/*
 * Turns text into integers, decimals, scaled currency amounts and date-times, and writes such
 * values back as text. Decimals are parsed in two steps: the syntax is checked and copied with '.'
 * as the point, then the copy goes to strtold or, for currency without an exponent, to exact
 * integer arithmetic. Dates and times are read by scanners that move an index through the text, so
 * that the public parsers can chain them and then insist that nothing is left over. Those parsers
 * write their result only on success.
 */
#include "engine/values/QLVValueText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVLocale.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The locale's decimal separator as a Windows-1252 byte ('.' when it has none).
char DecimalSeparator() {
  char c;
  return WideCharToAnsi(FormatSettings().decimalSeparator, c) ? c : '.';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Magnitude and sign of an integer text; `limitPos`/`limitNeg` bound decimal
// texts, `hexLimit` hex texts.
bool ParseInteger(std::string_view s, uint64_t limitPos, uint64_t limitNeg, uint64_t hexLimit, bool& negative,
                  uint64_t& magnitude) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  negative = false;
  // The sign may also stand before a hex prefix, so "-$10" gives -16.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  }
  // A sign or prefix with nothing behind it ("-", "$", "0x") ends here, as does an empty text.
  if (i >= s.size()) return false;
  uint64_t v = 0;
  // Two's complement reaches one further below zero, hence the separate negative limit. Hex texts
  // have one limit whatever their sign.
  const uint64_t limit = hex ? hexLimit : (negative ? limitNeg : limitPos);
  for (; i < s.size(); ++i) {
    const int d = hex ? HexDigit(s[i]) : ((s[i] >= '0' && s[i] <= '9') ? s[i] - '0' : -1);
    // A trailing blank fails here too, unlike in the decimal parsers, which trim both ends.
    if (d < 0) return false;
    const uint64_t base = hex ? 16 : 10;
    // Tested before the multiplication so that v cannot wrap. With limit 2147483647 and v =
    // 214748364, a next digit 7 gives (limit - 7) / 10 = 214748364 and passes; an 8 gives
    // 214748363 and is refused.
    if (v > (limit - static_cast<uint64_t>(d)) / base) return false;
    v = v * base + static_cast<uint64_t>(d);
  }
  magnitude = v;
  return true;
}

// Checks the decimal syntax and copies it with '.' as the point.
bool NormalizeDecimal(std::string_view s, bool allowExponent, std::string& out) {
  s = Trim(s);
  const char sep = DecimalSeparator();
  out.clear();
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.push_back(s[i++]);
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    out.push_back(s[i++]);
    ++digits;
  }
  if (i < s.size() && (s[i] == '.' || s[i] == sep)) {
    out.push_back('.');
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      out.push_back(s[i++]);
      ++digits;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." fails. The words and
  // hex floats that strtold would take never get past this check.
  if (digits == 0) return false;
  if (allowExponent && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    out.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.push_back(s[i++]);
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      out.push_back(s[i++]);
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// Ten-thousandths of a plain decimal ("[-+]digits[.digits]"), rounded half to
// even as the exponent path's nearbyint is. Exact where a long double is not:
// from 2^62 units on it holds an amount to half a unit only.
bool PlainDecimalToScaled(std::string_view norm, int64_t& scaled) {
  using Wide = unsigned __int128;
  // Units stay below 2^64 while digits are read, so scaling them by at most 10,000 afterwards fits
  // easily in 128 bits.
  constexpr Wide kCap = Wide{1} << 64;
  size_t i = 0;
  bool neg = false;
  // norm[0] is read without a size test: NormalizeDecimal has already made sure of at least one
  // digit.
  if (norm[i] == '+' || norm[i] == '-') neg = norm[i++] == '-';
  Wide units = 0;
  int fractionDigits = -1;  // -1 until the point
  int roundDigit = -1;
  bool sticky = false;
  for (; i < norm.size(); ++i) {
    if (norm[i] == '.') {
      fractionDigits = 0;
      continue;
    }
    const int d = norm[i] - '0';
    // Integer digits come this way too, as fractionDigits is still -1 before the point. The fifth
    // decimal decides the rounding, and later ones only tell whether an exact half was exceeded.
    if (fractionDigits < 4) {
      units = units * 10 + static_cast<unsigned>(d);
      if (units >= kCap) return false;
      if (fractionDigits >= 0) ++fractionDigits;
    } else if (roundDigit < 0) {
      roundDigit = d;
    } else {
      sticky |= d != 0;
    }
  }
  // Fills up missing decimals: "12.5" arrives as units 125 with one decimal, and three more
  // factors of ten make it 125000.
  for (int k = fractionDigits < 0 ? 0 : fractionDigits; k < 4; ++k) units *= 10;
  // "12.34565" is a tie at 123456, which is even and stays; "12.34575" is a tie at 123457 and goes
  // to 123458; "12.345651" is past the half and becomes 123457.
  if (roundDigit > 5 || (roundDigit == 5 && (sticky || (units & 1) != 0))) ++units;
  const Wide limit = neg ? Wide{1} << 63 : (Wide{1} << 63) - 1;
  if (units > limit) return false;
  // Negated as unsigned, since 2^63 units are allowed below zero but have no positive int64_t.
  scaled = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(units)) : static_cast<int64_t>(units);
  return true;
}

}  // namespace

bool TextToInt32(std::string_view s, int32_t& out) {
  bool neg;
  uint64_t m;
  if (!ParseInteger(s, 2147483647u, 2147483648u, 0xFFFFFFFFu, neg, m)) return false;
  const uint32_t u = static_cast<uint32_t>(m);
  // Unsigned wrapping gives -1 for "$FFFFFFFF" and reaches -2147483648 without a signed overflow.
  out = static_cast<int32_t>(neg ? 0u - u : u);
  return true;
}

bool TextToInt64(std::string_view s, int64_t& out) {
  bool neg;
  uint64_t m;
  if (!ParseInteger(s, 9223372036854775807ull, 9223372036854775808ull, ~0ull, neg, m)) return false;
  out = static_cast<int64_t>(neg ? 0ull - m : m);
  return true;
}

bool TextToFloat(std::string_view s, long double& out) {
  std::string norm;
  if (!NormalizeDecimal(s, true, norm)) return false;
  errno = 0;
  char* end = nullptr;
  const long double v = std::strtold(norm.c_str(), &end);
  // strtold has to use up the whole copy; it stops early if the C library's own locale has another
  // point than '.'.
  if (end != norm.c_str() + norm.size()) return false;
  // ERANGE also reports underflow, which is accepted with the tiny or zero result; only overflow
  // fails.
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

bool TextToCurrency(std::string_view s, int64_t& scaled) {
  s = Trim(s);
  // Only the locale's separator is the point here; a '.' under a comma
  // locale is refused, as the platform's currency parse does.
  const char sep = DecimalSeparator();
  if (sep != '.' && s.find('.') != std::string_view::npos) return false;
  std::string norm;
  if (!NormalizeDecimal(s, true, norm)) return false;
  if (norm.find('e') == std::string::npos) return PlainDecimalToScaled(norm, scaled);
  errno = 0;
  char* end = nullptr;
  const long double v = std::strtold(norm.c_str(), &end);
  if (end != norm.c_str() + norm.size() || !std::isfinite(v)) return false;
  const long double r = std::nearbyint(v * 10000.0L);
  // The upper bound is strict because 2^63 itself does not fit. The test has to come before the
  // cast, which is undefined for values out of range.
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) return false;
  scaled = static_cast<int64_t>(r);
  return true;
}

std::string FloatToText(long double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  // Catches negative zero as well, which would otherwise be written with a minus sign.
  if (v == 0) return "0";
  char buf[64];
  // The exponent is later taken from this rounded text, not from the value: 9.9999999999999999
  // prints as 1.00000000000000e+01 and so is laid out with two integer digits.
  std::snprintf(buf, sizeof buf, "%.14Le", v);
  // buf: [-]d.ddddddddddddddde[+-]x
  std::string_view b(buf);
  const bool neg = b[0] == '-';
  if (neg) b.remove_prefix(1);
  std::string digits;
  size_t i = 0;
  for (; i < b.size() && b[i] != 'e'; ++i)
    if (b[i] != '.') digits.push_back(b[i]);
  const int e = std::atoi(std::string(b.substr(i + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const char sep = DecimalSeparator();
  std::string out;
  if (neg) out.push_back('-');
  if (e >= 15 || e < -4) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back(sep);
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('E');
    out.append(std::to_string(e));
  } else if (e < 0) {
    out.push_back('0');
    out.push_back(sep);
    // For 0.00012 the digits are "12" and e is -4, so three zeros follow the separator.
    out.append(static_cast<size_t>(-e - 1), '0');
    out.append(digits);
  } else {
    const size_t intLen = static_cast<size_t>(e) + 1;
    // 1200 has digits "12" and intLen 4, so two zeros are put back. 1234.5 has digits "12345" and
    // is split after the fourth.
    if (digits.size() <= intLen) {
      out.append(digits);
      out.append(intLen - digits.size(), '0');
    } else {
      out.append(digits, 0, intLen);
      out.push_back(sep);
      out.append(digits, intLen, std::string::npos);
    }
  }
  return out;
}

std::string CurrencyToText(int64_t scaled) {
  const bool neg = scaled < 0;
  const uint64_t m = neg ? 0ull - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  // The sign is written apart from the digits: for -5000 the integer part is 0 and could not carry
  // the minus of "-0.5".
  std::string out = neg ? "-" : "";
  out += std::to_string(m / 10000);
  uint64_t frac = m % 10000;
  if (frac != 0) {
    char f[8];
    // Padding keeps the zeros after the point: 500 becomes "0500", then "05", so the amount reads
    // 0.05.
    std::snprintf(f, sizeof f, "%04u", static_cast<unsigned>(frac));
    std::string fs(f);
    while (fs.back() == '0') fs.pop_back();
    out += DecimalSeparator();
    out += fs;
  }
  return out;
}

bool FormatDateTimeText(std::u16string_view format, TDateTime dt, std::string& out) {
  int32_t y, mo, d, h, mi, s, ms;
  if (!DecodeDate(dt, y, mo, d)) return false;
  DecodeTime(dt, h, mi, s, ms);
  const QLVFormatSettings& fs = FormatSettings();
  // Looked up before the loop because the marker usually stands behind the hours it affects.
  const bool twelveHour = format.find(u"AMPM") != std::u16string_view::npos;
  std::u16string r;
  auto num = [&r](int32_t v, size_t width) {
    std::string t = std::to_string(v);
    if (t.size() < width) t.insert(0, width - t.size(), '0');
    r += AnsiToWide(t);
  };
  size_t i = 0;
  while (i < format.size()) {
    const char16_t c = format[i];
    // Quoted text is copied without its quotes. If the closing quote is missing, the rest of the
    // format is taken and i ends past its size, which stops the loop.
    if (c == u'"') {
      size_t j = i + 1;
      while (j < format.size() && format[j] != u'"') r.push_back(format[j++]);
      i = j + 1;
      continue;
    }
    // Must come before the run count below, which would see a single 'A' and copy it as a literal.
    if (format.substr(i, 4) == u"AMPM") {
      r += h < 12 ? fs.timeAMString : fs.timePMString;
      i += 4;
      continue;
    }
    // The run length picks the form: for March, "M" gives 3, "MM" 03, "MMM" the short name and
    // "MMMM" the long one.
    size_t n = 1;
    while (i + n < format.size() && format[i + n] == c) ++n;
    switch (c) {
      case u'd':
        if (n >= 4)
          r += fs.longDayNames[static_cast<size_t>(DayOfWeek(dt) - 1)];
        else if (n == 3)
          r += fs.shortDayNames[static_cast<size_t>(DayOfWeek(dt) - 1)];
        else
          num(d, n);
        break;
      case u'M':
        if (n >= 4)
          r += fs.longMonthNames[static_cast<size_t>(mo - 1)];
        else if (n == 3)
          r += fs.shortMonthNames[static_cast<size_t>(mo - 1)];
        else
          num(mo, n);
        break;
      case u'y':
        if (n <= 2)
          num(y % 100, 2);
        else
          num(y, 4);
        break;
      case u'h': {
        int32_t hh = h;
        if (twelveHour) {
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          hh = h % 12;
          if (hh == 0) hh = 12;
        }
        num(hh, n >= 2 ? 2 : 1);
        break;
      }
      case u'm': num(mi, n >= 2 ? 2 : 1); break;
      case u's': num(s, n >= 2 ? 2 : 1); break;
      case u'z': num(ms, n >= 3 ? 3 : 1); break;
      default: r.append(n, c); break;
    }
    i += n;
  }
  out = WideToAnsi(r);
  return true;
}

bool DateToText(TDateTime dt, std::string& out) {
  return FormatDateTimeText(FormatSettings().shortDateFormat, dt, out);
}

bool TimeToText(TDateTime dt, std::string& out) { return FormatDateTimeText(FormatSettings().longTimeFormat, dt, out); }

bool DateTimeToText(TDateTime dt, std::string& out) {
  if (!DateToText(dt, out)) return false;
  int32_t h, mi, s, ms;
  DecodeTime(dt, h, mi, s, ms);
  if (h == 0 && mi == 0 && s == 0 && ms == 0) return true;
  std::string t;
  if (!TimeToText(dt, t)) return false;
  out += ' ';
  out += t;
  return true;
}

namespace {

// Reads an unsigned decimal number of at most `maxDigits` digits.
bool ScanNumber(std::string_view s, size_t& i, int32_t& v, size_t& digits, size_t maxDigits) {
  v = 0;
  digits = 0;
  // The digit limit also keeps v from overflowing; digits beyond it stay in the text for the
  // caller's next check.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < maxDigits) {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++digits;
  }
  return digits > 0;
}

void SkipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
}

char AnsiOf(char16_t c, char fallback) {
  char a;
  return WideCharToAnsi(c, a) ? a : fallback;
}

int32_t CurrentYear() {
  int32_t y, m, d;
  DecodeDate(NowLocal(), y, m, d);
  return y;
}

// Date part at s[i..]; advances i past it.
bool ScanDate(std::string_view s, size_t& i, TDateTime& out) {
  const QLVFormatSettings& fs = FormatSettings();
  const char sep = AnsiOf(fs.dateSeparator, '/');
  // Field order from the first of d, M, y in the short date format.
  std::string order;
  for (char16_t c : fs.shortDateFormat) {
    // The first occurrence of each letter counts, so "dd.MM.yyyy" gives "DMY". A format that lacks
    // one of the three falls back to "MDY".
    const char a = c == u'd' ? 'D' : c == u'M' ? 'M' : c == u'y' ? 'Y' : 0;
    if (a != 0 && order.find(a) == std::string::npos) order.push_back(a);
  }
  if (order.size() != 3) order = "MDY";
  int32_t n[3];
  size_t digits[3];
  int count = 0;
  SkipBlanks(s, i);
  for (; count < 3; ++count) {
    if (count > 0) {
      SkipBlanks(s, i);
      // No separator after the second number ends the date, which leaves the "10:30" of "5/6
      // 10:30" to the time scanner. Once a separator is read a number must follow, so "5/6/"
      // fails.
      if (i >= s.size() || s[i] != sep) break;
      ++i;
      SkipBlanks(s, i);
    }
    if (!ScanNumber(s, i, n[count], digits[count], 4)) return false;
  }
  if (count < 2) return false;
  int32_t y = 0, m = 0, d = 0;
  size_t yDigits = 0;
  if (count == 3) {
    for (int k = 0; k < 3; ++k) {
      if (order[static_cast<size_t>(k)] == 'Y') {
        y = n[k];
        yDigits = digits[k];
      }
      if (order[static_cast<size_t>(k)] == 'M') m = n[k];
      if (order[static_cast<size_t>(k)] == 'D') d = n[k];
    }
  } else {
    // Day and month only, in the order they have without the year.
    std::string dm;
    for (char c : order)
      if (c != 'Y') dm.push_back(c);
    m = dm[0] == 'M' ? n[0] : n[1];
    d = dm[0] == 'M' ? n[1] : n[0];
    y = CurrentYear();
    yDigits = 4;
  }
  // The digits typed decide, not the value: "0030" stays year 30. With 2024 as the current year,
  // "80" becomes 2080, lies above 2073 and drops to 1980, while "30" stays 2030.
  if (yDigits <= 2) {
    const int32_t now = CurrentYear();
    y += (now / 100) * 100;
    if (y < now - 50)
      y += 100;
    else if (y > now + 49)
      y -= 100;
  }
  return TryEncodeDate(y, m, d, out);
}

bool MatchWord(std::string_view s, size_t& i, const std::u16string& word) {
  // An empty marker would match anywhere and turn a plain 24-hour time into an AM one.
  if (word.empty()) return false;
  const std::string w = AnsiUpperCase(WideToAnsi(word));
  const std::string_view rest = s.substr(i);
  if (rest.size() < w.size() || AnsiUpperCase(rest.substr(0, w.size())) != w) return false;
  i += w.size();
  return true;
}

// Time part at s[i..]; advances i past it.
bool ScanTime(std::string_view s, size_t& i, TDateTime& out) {
  const QLVFormatSettings& fs = FormatSettings();
  const char sep = AnsiOf(fs.timeSeparator, ':');
  SkipBlanks(s, i);
  int32_t h, mi = 0, sec = 0, ms = 0;
  size_t dg;
  if (!ScanNumber(s, i, h, dg, 2)) return false;
  if (i >= s.size() || s[i] != sep) return false;
  ++i;
  if (!ScanNumber(s, i, mi, dg, 2)) return false;
  if (i < s.size() && s[i] == sep) {
    ++i;
    if (!ScanNumber(s, i, sec, dg, 2)) return false;
    const char dec = DecimalSeparator();
    if (i < s.size() && (s[i] == '.' || s[i] == dec)) {
      ++i;
      // Read as a count of milliseconds, so ".5" means 5 ms, just as a single 'z' writes it.
      if (!ScanNumber(s, i, ms, dg, 3)) return false;
    }
  }
  SkipBlanks(s, i);
  int ampm = 0;  // 1 = AM, 2 = PM
  if (MatchWord(s, i, fs.timeAMString) || MatchWord(s, i, u"AM"))
    ampm = 1;
  else if (MatchWord(s, i, fs.timePMString) || MatchWord(s, i, u"PM"))
    ampm = 2;
  if (ampm != 0) {
    if (h < 1 || h > 12) return false;
    // 12 AM becomes 0, 12 PM becomes 12 and 3 PM becomes 15.
    if (h == 12) h = 0;
    if (ampm == 2) h += 12;
  }
  return TryEncodeTime(h, mi, sec, ms, out);
}

}  // namespace

bool TextToDate(std::string_view s, TDateTime& out) {
  size_t i = 0;
  TDateTime d;
  if (!ScanDate(s, i, d)) return false;
  SkipBlanks(s, i);
  if (i != s.size()) return false;
  out = d;
  return true;
}

bool TextToTime(std::string_view s, TDateTime& out) {
  size_t i = 0;
  TDateTime t;
  if (!ScanTime(s, i, t)) return false;
  SkipBlanks(s, i);
  if (i != s.size()) return false;
  out = t;
  return true;
}

bool TextToDateTime(std::string_view s, TDateTime& out) {
  size_t i = 0;
  TDateTime d;
  // When the scan fails, TextToTime starts again from the beginning of the text. Once a date has
  // been read there is no way back: a bad time behind it fails the whole text.
  if (ScanDate(s, i, d)) {
    SkipBlanks(s, i);
    if (i == s.size()) {
      out = d;
      return true;
    }
    // For a day before the base date, d = -2 and t = 0.25 (06:00) combine to -2.25, not -1.75.
    TDateTime t;
    if (!ScanTime(s, i, t)) return false;
    SkipBlanks(s, i);
    if (i != s.size()) return false;
    // Dates before 1899-12-30 are negative: the time moves away from zero.
    out = d < 0 ? d - t : d + t;
    return true;
  }
  return TextToTime(s, out);
}

}  // namespace qlv
