/*
 * Turns a date format text into a list of tokens and uses that one list in both directions: to
 * read a date-time out of a text and to write one as text. ParseFormat builds the list when the
 * formatter is constructed; ToDate walks it with a position in the input, while AppendString walks
 * it with the parts decoded once from the date-time. The calendar functions below share the same
 * decoding step, where a year of 0 stands for "no calendar date" and is tested before any day
 * arithmetic. Day numbers, week numbers and weekdays are derived from whole-day serials.
 */
#include "engine/expressions/QLVDateFormat.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVLocale.h"
#include "platform/os/QLVText.h"

namespace qlv {

// The order must match TDateFormatType entry by entry: ParseFormat casts an index in this table to
// the type, and DebugGetTokenList indexes it by type.
const std::array<std::u16string_view, dfText> FormatWords = {
    u"YYYY", u"YY",   u"YEAR", u"Q",  u"MONTH", u"MON", u"MM", u"M",  u"RM", u"DDD", u"DD", u"DAY", u"DY", u"DW",
    u"D",    u"HH12", u"HH24", u"HH", u"H12",   u"H24", u"H",  u"NN", u"N",  u"SS",  u"S",  u"ZZZ", u"Z",  u"AMPM"};

// Has to stay below FormatWords, since it is computed from that table at start-up. The result is
// 5, from "MONTH".
const int32_t MaxFormatWordLength = [] {
  size_t n = 0;
  for (std::u16string_view w : FormatWords) n = std::max(n, w.size());
  return static_cast<int32_t>(n);
}();

const std::array<std::u16string_view, 8> DayNames = {u"",          u"Sunday",   u"Monday", u"Tuesday",
                                                     u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
const std::array<std::u16string_view, 13> MonthNames = {u"",        u"January",  u"February", u"March",  u"April",
                                                        u"May",     u"June",     u"July",     u"August", u"September",
                                                        u"October", u"November", u"December"};

namespace {

// Indexed by month number. The empty entry 0 lets a date-time without a date write nothing for RM,
// with no test at the call.
constexpr std::u16string_view kRomanMonths[13] = {u"",    u"I",    u"II", u"III", u"IV", u"V",  u"VI",
                                                  u"VII", u"VIII", u"IX", u"X",   u"XI", u"XII"};

// The calendar parts of a date-time; all 0 when it has no calendar date.
struct DateParts {
  int32_t Year = 0, Month = 0, Day = 0;
  double Serial = 0;  // the day as a whole TDateTime
};

DateParts DecodeParts(double dt) {
  DateParts p;
  if (!DecodeDate(dt, p.Year, p.Month, p.Day)) return p;
  // Serial is encoded again from the parts, so it carries no time of day and differences between
  // serials are whole days.
  TryEncodeDate(p.Year, p.Month, p.Day, p.Serial);
  return p;
}

// Turns the Sunday-first number 1..7 into Monday-first: Sunday (1 + 5) % 7 + 1 = 7, Monday (2 + 5)
// % 7 + 1 = 1.
int32_t IsoDayOfSerial(double serial) { return (DayOfWeek(serial) + 5) % 7 + 1; }

// Counts from 1 January, which is day 1: 1 February lies 31 days later and gives 32. Without a
// date the answer is 0.
int32_t DayOfYearOf(const DateParts& p) {
  double start = 0;
  if (p.Year == 0 || !TryEncodeDate(p.Year, 1, 1, start)) return 0;
  return static_cast<int32_t>(p.Serial - start) + 1;
}

// A whole number of the characters of `s`: blanks before it, an optional
// plus sign, then only digits.
bool ParseNumber(std::u16string_view s, int32_t& value) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  if (i < s.size() && s[i] == u'+') ++i;
  // Nothing but blanks, or a plus sign alone, is no number. `value` is written only on success.
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    v = v * 10 + (s[i] - u'0');
    // Checked after each digit, so v is at most INT32_MAX before the next multiplication and the
    // 64-bit sum cannot overflow however long the text is.
    if (v > INT32_MAX) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

// The up to `count` characters at `p`, never past the end.
std::u16string_view Slice(std::u16string_view s, int32_t p, int32_t count) {
  // substr throws for a start beyond the end, and ToDate may move its position there. A count that
  // reaches too far is simply clipped by substr.
  if (p >= static_cast<int32_t>(s.size())) return {};
  return s.substr(static_cast<size_t>(p), static_cast<size_t>(count));
}

// Pads with zeros up to `width` but never cuts: 7 at width 2 gives "07", 123 at width 2 gives
// "123". Negative values are written as 0.
void AppendNumber(std::u16string& out, int32_t v, int width) {
  char16_t digits[12];
  int n = 0;
  uint32_t u = v < 0 ? 0u : static_cast<uint32_t>(v);
  // Digits come out lowest first and are then appended in reverse. The loop runs at least once so
  // that 0 still yields one digit.
  do {
    digits[n++] = static_cast<char16_t>(u'0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (int i = n; i < width; ++i) out.push_back(u'0');
  while (n > 0) out.push_back(digits[--n]);
}

// The 12-hour clock: noon and midnight are 12.
int32_t Hour12(int32_t hour) {
  const int32_t h = hour % 12;
  return h == 0 ? 12 : h;
}

// At least `size`, and room for the longest of the locale's `names`.
template <size_t N>
int32_t NameSize(int32_t size, const std::array<std::u16string, N>& names) {
  for (const std::u16string& n : names) size = std::max(size, static_cast<int32_t>(n.size()));
  return size;
}

// Upper bound for one token, not its usual length: Z is written without padding but can reach 999,
// RM can be "VIII", and the one-letter number words such as M or H can take two digits.
int32_t WordSize(const TDateFormatToken& t) {
  switch (t.TokenType) {
    case dfYYYY:
    case dfYEAR:
    case dfRM: return 4;
    case dfQ: return 1;
    case dfMONTH: return NameSize(9, FormatSettings().longMonthNames);
    case dfDAY: return NameSize(12, FormatSettings().longDayNames);
    case dfMON: return NameSize(3, FormatSettings().shortMonthNames);
    case dfDY: return NameSize(3, FormatSettings().shortDayNames);
    case dfDDD:
    case dfZZZ:
    case dfZ: return 3;
    case dfText: return static_cast<int32_t>(t.Text.size());
    default: return 2;
  }
}

}  // namespace

// ---- TDateFormater ----

TDateFormater::TDateFormater(std::u16string_view dateFormat) : FFormatText(dateFormat) { ParseFormat(dateFormat); }

void TDateFormater::ParseFormat(std::u16string_view f) {
  FDateFormat.clear();
  std::u16string pending;
  // Characters that begin no word gather in `pending`, so a run of them becomes one literal token.
  // It must be flushed before another token is added, or the literals would land out of order.
  auto flush = [&] {
    if (pending.empty()) return;
    FDateFormat.push_back({dfText, std::move(pending)});
    pending.clear();
  };
  const size_t n = f.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = f[i];
    if (c == u'\'' || c == u'"') {
      flush();
      const size_t close = f.find(c, i + 1);
      if (close == std::u16string_view::npos) {
        // An open quote takes the rest as literal text.
        pending.assign(f.substr(i + 1));
        break;
      }
      // An empty pair of quotes still adds a token and also parts words: D''D is two D words,
      // while DD is one.
      FDateFormat.push_back({dfText, std::u16string(f.substr(i + 1, close - i - 1))});
      i = close + 1;
      continue;
    }
    // The longest word at i wins.
    size_t len = std::min(static_cast<size_t>(MaxFormatWordLength), n - i);
    int word = -1;
    // Must have room for MaxFormatWordLength characters; a longer word in FormatWords needs a
    // larger buffer here.
    char16_t upper[8];
    for (size_t k = 0; k < len; ++k) upper[k] = WideCharUpper(f[i + k]);
    for (; len > 0 && word < 0; --len) {
      const std::u16string_view candidate(upper, len);
      for (int w = 0; w < dfText; ++w) {
        if (FormatWords[static_cast<size_t>(w)] == candidate) {
          word = w;
          break;
        }
      }
      // Leaves before the loop's --len runs, because `len` must still be the length of the matched
      // word for the token text and the step forward below.
      if (word >= 0) break;
    }
    if (word < 0) {
      // Only one character is given up, and the search starts again at the next. An unquoted "and"
      // therefore becomes the literal "a", the word N and the word D.
      pending.push_back(c);
      ++i;
      continue;
    }
    flush();
    FDateFormat.push_back({static_cast<TDateFormatType>(word), std::u16string(f.substr(i, len))});
    i += len;
  }
  flush();
}

void TDateFormater::RaiseNotADate(std::u16string_view str) const {
  RaiseQLV(30288, msg::SCannotConvertToDate, {str, std::u16string_view(FFormatText)});
}

// The first character is taken unread so that a blank or plus sign can stand before a digit: with
// maxSigns 2, " 5" reads as 5. A text "7.12" gives 7 and leaves `start` on the point, so one-digit
// days and months are accepted for DD and MM too.
void TDateFormater::ConvertStrToWord(int32_t maxSigns, std::u16string_view str, int32_t& start, uint16_t& w) const {
  const int32_t size = static_cast<int32_t>(str.size());
  if (start < 0 || start >= size) RaiseNotADate(str);
  int32_t end = start + 1;
  while (end < size && end - start < maxSigns && str[static_cast<size_t>(end)] >= u'0' &&
         str[static_cast<size_t>(end)] <= u'9')
    ++end;
  int32_t v = 0;
  if (!ParseNumber(str.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)), v) || v > UINT16_MAX)
    RaiseNotADate(str);
  w = static_cast<uint16_t>(v);
  start = end;
}

void TDateFormater::ConvertRMToWord(std::u16string_view str, int32_t& start, uint16_t& w) const {
  const int32_t size = static_cast<int32_t>(str.size());
  if (start < 0 || start >= size) RaiseNotADate(str);
  int32_t end = start + 1;
  auto roman = [](char16_t c) { return c == u'I' || c == u'V' || c == u'X'; };
  while (end < size && end - start < 4 && roman(str[static_cast<size_t>(end)])) ++end;
  const std::u16string_view run = str.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  for (uint16_t m = 1; m <= 12; ++m) {
    if (kRomanMonths[m] == run) {
      w = m;
      start = end;
      return;
    }
  }
  RaiseNotADate(str);
}

double TDateFormater::ToDate(std::u16string_view str) const {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  bool am = false, pm = false;
  int32_t p = 0;
  uint16_t w = 0;
  // Reads a place of fixed width and moves on by the full `count`. The position may pass the end
  // of the text; Slice then returns nothing and the number readers raise.
  auto fixed = [&](int32_t count) {
    int32_t v = 0;
    if (!ParseNumber(Slice(str, p, count), v)) RaiseNotADate(str);
    p += count;
    return v;
  };
  for (const TDateFormatToken& t : FDateFormat) {
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR: year = fixed(4); break;
      case dfYY: {
        const int32_t y = fixed(2);
        // Two-digit years cover 1930 to 2029: 29 becomes 2029, 30 becomes 1930.
        year = y < 30 ? 2000 + y : 1900 + y;
        break;
      }
      // A quarter stands for its first month: 2 gives 3 * 1 + 1 = 4, April.
      case dfQ: month = 3 * (fixed(1) - 1) + 1; break;
      case dfMM:
      case dfM:
        ConvertStrToWord(2, str, p, w);
        month = w;
        break;
      case dfRM:
        ConvertRMToWord(str, p, w);
        month = w;
        break;
      case dfDD:
      case dfD:
        ConvertStrToWord(2, str, p, w);
        day = w;
        break;
      case dfHH12:
      case dfHH24:
      case dfHH:
      case dfH12:
      case dfH24:
      case dfH:
        ConvertStrToWord(2, str, p, w);
        hour = w;
        break;
      case dfNN:
      case dfN:
        ConvertStrToWord(2, str, p, w);
        minute = w;
        break;
      case dfSS:
      case dfS:
        ConvertStrToWord(2, str, p, w);
        second = w;
        break;
      case dfZZZ:
      case dfZ:
        ConvertStrToWord(3, str, p, w);
        msec = w;
        break;
      case dfAMPM: {
        const std::u16string_view found = Slice(str, p, 2);
        const std::u16string upper = WideUpperCase(found);
        if (upper == u"PM") {
          pm = true;
        } else if (upper == u"AM") {
          am = true;
        } else {
          RaiseQLV(30129, msg::SAMPMExpected, {found});
        }
        p += 2;
        break;
      }
      // DDD and DW end up here as well, so a day of the year or a weekday number in the text has
      // no effect on the date.
      default:
        // Literal text and the name words are skipped by their length in the
        // format, unread.
        p += static_cast<int32_t>(t.Text.size());
        break;
    }
  }
  // The marker counts wherever it stands; 12 AM is midnight, 12 PM noon.
  if (pm && hour < 12) hour += 12;
  if (am && hour == 12) hour = 0;
  double date = 0;
  // Parts are checked as a date only when all three are there. With one of them missing or 0, the
  // date stays at serial 0 without an error.
  if (year != 0 && month != 0 && day != 0 && !TryEncodeDate(year, month, day, date)) RaiseNotADate(str);
  double time = 0;
  if (!TryEncodeTime(hour, minute, second, msec, time)) RaiseNotADate(str);
  // Before 1899-12-30 the serial is negative, but the fraction still counts the time forward from
  // midnight. Day -1 at 06:00 is therefore -1.25; adding would give -0.75, which is 18:00 on day
  // 0.
  return date < 0 ? date - time : date + time;
}

// Without a calendar date the number words write zeros and the name words write nothing. Time
// words do not depend on the date.
void TDateFormater::AppendString(double dt, std::u16string& out) const {
  const DateParts d = DecodeParts(dt);
  int32_t hour, minute, second, msec;
  DecodeTime(dt, hour, minute, second, msec);
  const bool hasDate = d.Year != 0;
  for (const TDateFormatToken& t : FDateFormat) {
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR: AppendNumber(out, d.Year, 4); break;
      case dfYY: AppendNumber(out, d.Year % 100, 2); break;
      // Months 1..3 give 1 and 4..6 give 2: May is (5 - 1) / 3 + 1 = 2.
      case dfQ: AppendNumber(out, hasDate ? (d.Month - 1) / 3 + 1 : 0, 1); break;
      case dfMONTH:
        // The locale arrays start at index 0, so month 0 must not get here.
        if (hasDate) out += FormatSettings().longMonthNames[static_cast<size_t>(d.Month - 1)];
        break;
      case dfMON:
        if (hasDate) out += FormatSettings().shortMonthNames[static_cast<size_t>(d.Month - 1)];
        break;
      case dfMM: AppendNumber(out, d.Month, 2); break;
      case dfM: AppendNumber(out, d.Month, 1); break;
      case dfRM: out += kRomanMonths[d.Month]; break;
      case dfDDD: AppendNumber(out, DayOfYearOf(d), 1); break;
      case dfDD: AppendNumber(out, d.Day, 2); break;
      case dfD: AppendNumber(out, d.Day, 1); break;
      case dfDAY:
        if (hasDate) out += FormatSettings().longDayNames[static_cast<size_t>(DayOfWeek(d.Serial) - 1)];
        break;
      case dfDY:
        if (hasDate) out += FormatSettings().shortDayNames[static_cast<size_t>(DayOfWeek(d.Serial) - 1)];
        break;
      case dfDW: AppendNumber(out, hasDate ? IsoDayOfSerial(d.Serial) : 0, 1); break;
      // HH and H write the 12-hour clock, yet ToDate takes their number as it is. 15:00 written as
      // "03" reads back as 3:00 unless the format also has AMPM.
      case dfHH12:
      case dfHH: AppendNumber(out, Hour12(hour), 2); break;
      case dfH12:
      case dfH: AppendNumber(out, Hour12(hour), 1); break;
      case dfHH24: AppendNumber(out, hour, 2); break;
      case dfH24: AppendNumber(out, hour, 1); break;
      case dfNN: AppendNumber(out, minute, 2); break;
      case dfN: AppendNumber(out, minute, 1); break;
      case dfSS: AppendNumber(out, second, 2); break;
      case dfS: AppendNumber(out, second, 1); break;
      case dfZZZ: AppendNumber(out, msec, 3); break;
      case dfZ: AppendNumber(out, msec, 1); break;
      case dfAMPM: out += hour >= 12 ? u"PM" : u"AM"; break;
      case dfText: out += t.Text; break;
    }
  }
}

std::u16string TDateFormater::TOString(double dt) const {
  std::u16string s;
  AppendString(dt, s);
  return s;
}

int32_t TDateFormater::GetStringMaxSize() const {
  int32_t n = 0;
  // For DD.MM.YYYY this is 2 + 1 + 2 + 1 + 4 = 10. Name widths come from the locale settings at
  // the time of the call.
  for (const TDateFormatToken& t : FDateFormat) n += WordSize(t);
  return n;
}

void TDateFormater::Assign(const TDateFormater* source) {
  if (source == nullptr) RaiseQLV(12200, msg::SNilPointer);
  if (source == this) return;
  FDateFormat = source->FDateFormat;
  FFormatText = source->FFormatText;
}

std::u16string TDateFormater::DebugGetTokenList() const {
  std::u16string s;
  int32_t n = 0;
  for (const TDateFormatToken& t : FDateFormat) {
    AppendNumber(s, ++n, 1);
    s += u" <df";
    // dfText has no entry in FormatWords; indexing with it would read one past the end.
    s += t.TokenType == dfText ? std::u16string_view(u"Text") : FormatWords[t.TokenType];
    s += u"> = '";
    s += t.Text;
    s += u"'\r\n";
  }
  return s;
}

// ---- Calendar functions ----

int32_t YearOfDate(double dt) { return DecodeParts(dt).Year; }

int32_t MonthOfDate(double dt) { return DecodeParts(dt).Month; }

double StartOfYearDate(double dt) {
  const DateParts p = DecodeParts(dt);
  double start = 0;
  if (p.Year != 0) TryEncodeDate(p.Year, 1, 1, start);
  return start;
}

int32_t DayOfYearNumber(double dt) { return DayOfYearOf(DecodeParts(dt)); }

int32_t ISODayOfWeek(double dt) {
  const DateParts p = DecodeParts(dt);
  return p.Year == 0 ? 0 : IsoDayOfSerial(p.Serial);
}

int32_t DayOfWeekSundayFirst(double dt) {
  const DateParts p = DecodeParts(dt);
  return p.Year == 0 ? 0 : DayOfWeek(p.Serial);
}

void DecodeISOWeek(double dt, int32_t& year, int32_t& week, int32_t& dayOfWeek) {
  year = week = dayOfWeek = 0;
  const DateParts p = DecodeParts(dt);
  if (p.Year == 0) return;
  dayOfWeek = IsoDayOfSerial(p.Serial);
  // The week belongs to the year of its Thursday; 0001-01-01 is a Monday
  // and 9999-12-31 a Friday, so that Thursday always has a date.
  const DateParts thursday = DecodeParts(p.Serial - dayOfWeek + 4);
  // Friday 2021-01-01 has weekday 5, so its Thursday is 2020-12-31, day 366 of 2020. 365 / 7 + 1 =
  // 53 makes it week 53 of 2020.
  year = thursday.Year;
  week = (DayOfYearOf(thursday) - 1) / 7 + 1;
}

int32_t ISOWeekNumber(double dt) {
  int32_t year, week, dayOfWeek;
  DecodeISOWeek(dt, year, week, dayOfWeek);
  return week;
}

int32_t WeekOfYearMondayStart(double dt) {
  const DateParts p = DecodeParts(dt);
  if (p.Year == 0) return 0;
  const int32_t doy = DayOfYearOf(p);
  // Going back doy - 1 days reaches 1 January; its weekday tells how many days of the first
  // Monday-to-Sunday row lie before the year.
  const int32_t firstIso = IsoDayOfSerial(p.Serial - (doy - 1));
  // 2021 begins on a Friday (5). Sunday 3 January gives (2 + 4) / 7 + 1 = 1, and Monday 4 January
  // gives (3 + 4) / 7 + 1 = 2.
  return (doy - 1 + firstIso - 1) / 7 + 1;
}

int32_t HourOfTime(double dt) {
  int32_t hour, minute, second, msec;
  DecodeTime(dt, hour, minute, second, msec);
  return hour;
}

}  // namespace qlv
