#include "engine/values/QLVDateArithmetic.h"

#include <cstdint>

#include "engine/base/QLVRuntimeErrors.h"
#include "platform/os/QLVCalendar.h"

namespace qlv {

namespace {

constexpr int64_t kMSecsPerDay = kQLVMSecsPerDay;
constexpr int64_t kMaxCount = INT32_MAX;

// Thrown inside this unit for anything that leaves the calendar; the
// public operations turn every failure into a null result.
struct DateFailure {};

struct DateParts {
  int64_t Year, Month, Day;  // the calendar date
  int64_t Serial;            // days since 1899-12-30
  int64_t MSec;              // milliseconds since midnight
};

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t SerialOf(int64_t year, int64_t month, int64_t day) {
  double d;
  if (!TryEncodeDate(static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day), d))
    throw DateFailure{};
  return static_cast<int64_t>(d);
}

// The calendar date of a day count; years 1..9999 only.
void SetSerial(DateParts& p, int64_t serial) {
  // Far outside the calendar: refused before it reaches the double decode.
  if (serial < -800000 || serial > 3000000) throw DateFailure{};
  int32_t y, m, d;
  if (!DecodeDate(static_cast<double>(serial), y, m, d)) throw DateFailure{};
  p.Year = y;
  p.Month = m;
  p.Day = d;
  p.Serial = serial;
}

DateParts Decode(const TQLVVariant& v) {
  const TDateTime dt = v.AsTDateTime();
  DateParts p{};
  int32_t y, m, d;
  if (!DecodeDate(dt, y, m, d)) throw DateFailure{};
  int32_t h, n, s, ms;
  DecodeTime(dt, h, n, s, ms);
  p.Year = y;
  p.Month = m;
  p.Day = d;
  p.Serial = SerialOf(y, m, d);
  p.MSec = ((int64_t{h} * 60 + n) * 60 + s) * 1000 + ms;
  return p;
}

// Year and month moved by whole months, the day cut to the new month's
// length when it is above 28.
void AddMonths(DateParts& p, int64_t months) {
  const int64_t total = p.Year * 12 + (p.Month - 1) + months;
  const int64_t year = FloorDiv(total, 12);
  if (year < 1 || year > 9999) throw DateFailure{};
  p.Year = year;
  p.Month = total - year * 12 + 1;
  if (p.Day > 28) {
    const int64_t last = DaysInMonth(static_cast<int32_t>(p.Year), static_cast<int32_t>(p.Month));
    if (p.Day > last) p.Day = last;
  }
  p.Serial = SerialOf(p.Year, p.Month, p.Day);
}

// `count` units of `unitMSecs` added to the moment.
void AddMSecs(DateParts& p, int64_t count, int64_t unitMSecs) {
  const int64_t total = p.Serial * kMSecsPerDay + p.MSec + count * unitMSecs;
  const int64_t serial = FloorDiv(total, kMSecsPerDay);
  SetSerial(p, serial);
  p.MSec = total - serial * kMSecsPerDay;
}

// |n| times `factor` as a 32-bit count, with the sign of n.
int64_t ScaledCount(int32_t n, int64_t factor) {
  if (n == INT32_MIN) throw EQLVIntOverflow();
  const int64_t k = (n < 0 ? -int64_t{n} : int64_t{n}) * factor;
  if (k > kMaxCount) throw EQLVIntOverflow();
  return n < 0 ? -k : k;
}

int64_t UnitMSecs(TQLVDatePart part) {
  switch (part) {
    case dpHOUR: return 3600000;
    case dpMINUTE: return 60000;
    case dpSECOND: return 1000;
    default: return 1;
  }
}

void AddUnits(DateParts& p, TQLVDatePart part, int32_t number) {
  switch (part) {
    case dpYEAR: AddMonths(p, int64_t{number} * 12); return;
    case dpQUARTER: AddMonths(p, ScaledCount(number, 3)); return;
    case dpMONTH: AddMonths(p, ScaledCount(number, 1)); return;
    case dpDAY: SetSerial(p, p.Serial + ScaledCount(number, 1)); return;
    case dpWEEK: SetSerial(p, p.Serial + ScaledCount(number, 7)); return;
    default: AddMSecs(p, ScaledCount(number, 1), UnitMSecs(part)); return;
  }
}

// The unit boundaries from `e` forward to `l`; negative when `l` lies
// before `e` in the parts that count (stepping would never reach it).
int64_t CountBoundaries(const DateParts& e, const DateParts& l, TQLVDatePart part) {
  switch (part) {
    case dpYEAR: return l.Year - e.Year;
    case dpMONTH: return (l.Year * 12 + l.Month) - (e.Year * 12 + e.Month);
    case dpQUARTER: return (l.Year * 4 + (l.Month - 1) / 3) - (e.Year * 4 + (e.Month - 1) / 3);
    case dpDAY: return l.Serial - e.Serial;
    case dpWEEK: {
      // Steps that leave a Saturday: Sundays in (e, l].
      const int64_t days = l.Serial - e.Serial;
      if (days < 0) return days;
      const int64_t sinceSunday = DayOfWeek(static_cast<double>(e.Serial)) - 1;
      return (sinceSunday + days) / 7;
    }
    default: {
      const int64_t unit = UnitMSecs(part);
      const int64_t le = l.Serial * (kMSecsPerDay / unit) + l.MSec / unit;
      const int64_t ee = e.Serial * (kMSecsPerDay / unit) + e.MSec / unit;
      return le - ee;
    }
  }
}

}  // namespace

void DateAdd(TQLVVariant& self, TQLVDatePart datePart, int32_t number) {
  if (datePart >= dpUNDEFINED) return;
  try {
    if (!self.IsDateTimeDataType()) self.Cast(bftDateTime);
    DateParts p = Decode(self);
    AddUnits(p, datePart, number);
    // Stored as parts of the engine's date-time: a bftDate keeps the date,
    // a bftTime the time of day.
    self.SetAsQLVDateTime({static_cast<int32_t>(p.Serial + kQLVDateDelta), static_cast<int32_t>(p.MSec)});
  } catch (...) { self.Clear(bftUnknown); }
}

void DateDiff(TQLVVariant& self, TQLVDatePart datePart, TQLVVariant& startDate, TQLVVariant& endDate) {
  if (datePart >= dpUNDEFINED) return;
  try {
    if (!startDate.IsDateTimeDataType()) startDate.Cast(bftDateTime);
    if (!endDate.IsDateTimeDataType()) endDate.Cast(bftDateTime);
    // Ordered by the moments themselves: a date, a time and a date-time
    // compare in their common type, which may drop the time of day.
    const DateParts s = Decode(startDate);
    const DateParts t = Decode(endDate);
    const bool reversed = s.Serial > t.Serial || (s.Serial == t.Serial && s.MSec > t.MSec);
    const DateParts& e = reversed ? t : s;
    const DateParts& l = reversed ? s : t;
    const int64_t count = CountBoundaries(e, l, datePart);
    // Stepping would pass the 32-bit range (or never arrive) before it
    // gave up with a null.
    if (count < 0 || count > kMaxCount) {
      self.Clear(bftUnknown);
      return;
    }
    self.Clear(bftSignedInt32);
    self.SetAsInteger(static_cast<int32_t>(reversed ? -count : count));
  } catch (...) { self.Clear(bftUnknown); }
}

}  // namespace qlv
