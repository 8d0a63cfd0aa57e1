// The platform's calendar over its date-time value (TDateTime: days since
// 1899-12-30 as a double, the time of day as the fraction): the proleptic
// Gregorian calendar for years 1 to 9999 with millisecond times.
#pragma once

#include <cstdint>

namespace qlv {

bool IsLeapYear(int32_t year);
// 1..31 for a valid year and month; 0 otherwise.
int32_t DaysInMonth(int32_t year, int32_t month);

// Day count since 1899-12-30 of a calendar date; false (and `out` untouched)
// for a year outside 1..9999, a month outside 1..12 or a day the month lacks.
bool TryEncodeDate(int32_t year, int32_t month, int32_t day, double& out);
// Fraction of a day; false for hour > 23, min or sec > 59, msec > 999 or any
// negative part.
bool TryEncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec, double& out);

// The calendar date of the integer part of `dt` (truncated toward zero, as
// the platform does). False when it falls outside years 1..9999 or is not
// finite; the outputs are then 0.
bool DecodeDate(double dt, int32_t& year, int32_t& month, int32_t& day);
// The time of day of the fraction of `dt`, rounded to whole milliseconds
// (sign ignored; a fraction that rounds to a full day gives 23:59:59.999).
void DecodeTime(double dt, int32_t& hour, int32_t& min, int32_t& sec, int32_t& msec);

// 1 (Sunday) .. 7 (Saturday) of the day `dt` falls on.
int32_t DayOfWeek(double dt);

}  // namespace qlv
