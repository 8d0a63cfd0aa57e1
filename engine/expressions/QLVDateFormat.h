// The date format model of TODATE and TOSTRING, and the calendar functions
// of the date-part functions.
//
// A format text such as 'DD.MM.YYYY HH24:NN' is cut once into format words
// and literal texts. Words are found case-insensitively, the longest first
// ("MONTH" before "MON" and "M"); letters meant literally must be quoted, in
// single or double quotes (never doubled: '' is an empty literal). ToDate
// reads the numeric words of a text laid out in the format and skips the
// others by the length they have in the format; TOString writes every word.
//
// A date-time is the platform's TDateTime: days since 1899-12-30, the time
// of day as the fraction; dates are proleptic Gregorian, years 1 to 9999.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlv {

enum TDateFormatType : uint8_t {
  dfYYYY,
  dfYY,
  dfYEAR,
  dfQ,
  dfMONTH,
  dfMON,
  dfMM,
  dfM,
  dfRM,
  dfDDD,
  dfDD,
  dfDAY,
  dfDY,
  dfDW,
  dfD,
  dfHH12,
  dfHH24,
  dfHH,
  dfH12,
  dfH24,
  dfH,
  dfNN,
  dfN,
  dfSS,
  dfS,
  dfZZZ,
  dfZ,
  dfAMPM,
  dfText  // literal text, no word
};

// The word texts at the indexes of their types (all but dfText).
extern const std::array<std::u16string_view, dfText> FormatWords;
// The length of the longest word.
extern const int32_t MaxFormatWordLength;

// English names for DAYNAME and MONTHNAME, whatever the locale:
// DayNames[1] = "Sunday" .. [7], MonthNames[1] = "January" .. [12]; entry 0
// is empty.
extern const std::array<std::u16string_view, 8> DayNames;
extern const std::array<std::u16string_view, 13> MonthNames;

struct TDateFormatToken {
  TDateFormatType TokenType = dfText;
  // The word as written in the format (its own case), or the literal text.
  std::u16string Text;
};

class TDateFormater final {
 public:
  explicit TDateFormater(std::u16string_view dateFormat = {});

  // Reads a date-time laid out in the format. A date without year, month or
  // day is 1899-12-30; the time read is added. Never reads past `str`.
  // Raises 30129 for an AM/PM place holding something else and 30288 for a
  // number place without a number, a Roman month other than I..XII, or
  // parts that make no valid date or time.
  double ToDate(std::u16string_view str) const;
  // The date-time written in the format; never fails. Month and day names
  // are the locale's.
  std::u16string TOString(double dt) const;
  // TOString appended to `out`, which keeps its capacity between calls.
  void AppendString(double dt, std::u16string& out) const;
  // Characters a TOString result takes at most. The names count 9 (MONTH),
  // 12 (DAY) and 3 (MON, DY), or the locale's longest when that is more, so
  // that no name is ever cut.
  int32_t GetStringMaxSize() const;
  // Takes copies of the tokens of `source`; 12200 without one.
  void Assign(const TDateFormater* source);

  // The number readers of ToDate. Both take the character at `start`
  // whatever it is; ConvertStrToWord then up to maxSigns - 1 further digits,
  // ConvertRMToWord up to three further characters of I, V and X. `start`
  // moves past what was taken. 30288 when that is no number, or no Roman
  // numeral I..XII.
  void ConvertStrToWord(int32_t maxSigns, std::u16string_view str, int32_t& start, uint16_t& w) const;
  void ConvertRMToWord(std::u16string_view str, int32_t& start, uint16_t& w) const;

  // One line per token: "<n> <dfWORD> = '<text>'" and CR LF.
  std::u16string DebugGetTokenList() const;

  const std::vector<TDateFormatToken>& Tokens() const { return FDateFormat; }

 private:
  void ParseFormat(std::u16string_view dateFormat);
  [[noreturn]] void RaiseNotADate(std::u16string_view str) const;

  std::vector<TDateFormatToken> FDateFormat;
  // The format as given, for error messages.
  std::u16string FFormatText;
};

// ---- Calendar functions ----
// Each takes a date-time. A value outside years 1..9999 (or not finite)
// has no calendar date: the date functions then answer 0.
int32_t YearOfDate(double dt);
int32_t MonthOfDate(double dt);
// 1 January of the year of `dt`, 00:00.
double StartOfYearDate(double dt);
// 1..366.
int32_t DayOfYearNumber(double dt);
// Monday 1 .. Sunday 7.
int32_t ISODayOfWeek(double dt);
// Sunday 1 .. Saturday 7.
int32_t DayOfWeekSundayFirst(double dt);
// The ISO 8601 week date: week-numbering year, week 1..53, Monday 1 ..
// Sunday 7.
void DecodeISOWeek(double dt, int32_t& year, int32_t& week, int32_t& dayOfWeek);
int32_t ISOWeekNumber(double dt);
// Week 1 holds 1 January; each Monday after it starts the next week.
int32_t WeekOfYearMondayStart(double dt);
// 0..23.
int32_t HourOfTime(double dt);

}  // namespace qlv
