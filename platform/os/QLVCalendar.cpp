/*
 * Converts between calendar parts and a day count with a fraction, in integer arithmetic apart
 * from the final double. Encoding checks the parts, counts days from 0001-01-01 and shifts the
 * count to the 1899-12-30 base; DecodeDate undoes the shift and peels off 400-year, 100-year,
 * 4-year and single years, then months. Date and time are handled apart, so a full value is the
 * sum of both encodings for dates from the base on.
 */
#include "platform/os/QLVCalendar.h"

#include <cmath>

namespace qlv {

namespace {

constexpr int64_t kDateDelta = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30
constexpr int64_t kMaxDay = 3652059;    // 9999-12-31 as a day number from 0001-01-01
constexpr double kMSecsPerDay = 86400000.0;

// Day number (0001-01-01 = 1) of a valid date.
int64_t DayNumber(int64_t y, int64_t m, int64_t d) {
  static constexpr int kCum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t days = kCum[m - 1] + d;
  if (m > 2 && IsLeapYear(static_cast<int32_t>(y))) ++days;
  const int64_t py = y - 1;
  // Whole years before y, with their leap days. For 1970-01-01: 1969 * 365 + 492 - 19 + 4 + 1 =
  // 719163, and less kDateDelta that is 25569.
  return py * 365 + py / 4 - py / 100 + py / 400 + days;
}

}  // namespace

bool IsLeapYear(int32_t year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int32_t DaysInMonth(int32_t year, int32_t month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12) return 0;
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int32_t year, int32_t month, int32_t day, double& out) {
  const int32_t dim = DaysInMonth(year, month);
  if (dim == 0 || day < 1 || day > dim) return false;
  out = static_cast<double>(DayNumber(year, month, day) - kDateDelta);
  return true;
}

bool TryEncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec, double& out) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  const int64_t ms = ((static_cast<int64_t>(hour) * 60 + min) * 60 + sec) * 1000 + msec;
  out = static_cast<double>(ms) / kMSecsPerDay;
  return true;
}

bool DecodeDate(double dt, int32_t& year, int32_t& month, int32_t& day) {
  year = month = day = 0;
  if (!std::isfinite(dt)) return false;
  const double t = std::trunc(dt) + static_cast<double>(kDateDelta);
  if (t < 1 || t > static_cast<double>(kMaxDay)) return false;
  // Civil-from-days over 400-year cycles, counted from 0001-01-01.
  int64_t n = static_cast<int64_t>(t) - 1;
  int64_t y = 1;
  y += 400 * (n / 146097);
  n %= 146097;
  int64_t c = n / 36524;
  // The last day of a 400-year cycle has n = 146096, and 146096 / 36524 gives 4; it still belongs
  // to the fourth century, index 3.
  if (c == 4) c = 3;
  y += 100 * c;
  n -= c * 36524;
  y += 4 * (n / 1461);
  n %= 1461;
  int64_t a = n / 365;
  // Likewise, day 1460 of a 4-year block is December 31 of its leap year, not the start of a fifth
  // year.
  if (a == 4) a = 3;
  y += a;
  n -= a * 365;
  int32_t m = 1;
  while (true) {
    const int32_t dim = DaysInMonth(static_cast<int32_t>(y), m);
    if (n < dim) break;
    n -= dim;
    ++m;
  }
  year = static_cast<int32_t>(y);
  month = m;
  day = static_cast<int32_t>(n) + 1;
  return true;
}

void DecodeTime(double dt, int32_t& hour, int32_t& min, int32_t& sec, int32_t& msec) {
  hour = min = sec = msec = 0;
  if (!std::isfinite(dt)) return;
  // The fraction counts forward even before the base date: -1.25 is 06:00 on 1899-12-29.
  const double frac = std::fabs(dt - std::trunc(dt));
  int64_t ms = static_cast<int64_t>(std::nearbyint(frac * kMSecsPerDay));
  if (ms >= 86400000) ms = 86399999;
  msec = static_cast<int32_t>(ms % 1000);
  ms /= 1000;
  sec = static_cast<int32_t>(ms % 60);
  ms /= 60;
  min = static_cast<int32_t>(ms % 60);
  hour = static_cast<int32_t>(ms / 60);
}

int32_t DayOfWeek(double dt) {
  // 1899-12-30 was a Saturday.
  int64_t d = static_cast<int64_t>(std::trunc(dt));
  // The added 7 keeps the remainder from going negative: day -1 gives 5, so the result is 6, a
  // Friday.
  int64_t r = ((d - 1) % 7 + 7) % 7;  // 1899-12-31 (Sunday) gives 0
  return static_cast<int32_t>(r) + 1;
}

}  // namespace qlv
