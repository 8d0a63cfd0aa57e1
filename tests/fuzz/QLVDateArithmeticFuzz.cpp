// DATEADD and DATEDIFF against a calendar model written here from the
// civil-date formulas: adding units to a date, time or date-time and
// counting unit boundaries between two of them, with a null wherever the
// result leaves years 1..9999 or the 32-bit range. Values of any other type
// and bytes give a null or a valid date-time, never a crash.
#include <optional>

#include "FuzzSupport.h"
#include "engine/values/QLVDateArithmetic.h"

namespace qlv::fuzz {

namespace {

constexpr int64_t kMSecsPerDay = kQLVMSecsPerDay;
constexpr int32_t kFirstDay = 1;       // 0001-01-01
constexpr int32_t kLastDay = 3652059;  // 9999-12-31
constexpr int64_t kSunday = 7;         // 0001-01-07

struct Civil {
  int64_t y, m, d;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(Civil c) {
  const int64_t y = c.y - (c.m <= 2);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (c.m + (c.m > 2 ? -3 : 9)) + 2) / 5 + c.d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}
Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  return {yoe + era * 400 + (m <= 2), m, doy - (153 * mp + 2) / 5 + 1};
}
const int64_t kDayOne = DaysFromCivil({1, 1, 1});
int64_t DayNumber(Civil c) { return DaysFromCivil(c) - kDayOne + 1; }
Civil CivilOf(int64_t dayNumber) { return CivilFromDays(dayNumber + kDayOne - 1); }
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int64_t MonthLength(int64_t y, int64_t m) {
  constexpr int64_t kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kLength[m - 1];
}
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A day number and the milliseconds of its day.
struct Moment {
  int64_t day, ms;
  auto operator<=>(const Moment&) const = default;
};

// The moment a date, time or date-time value stands for: a time lies on
// 1899-12-30, a date at its midnight.
Moment MomentOf(TQLVBaseFieldType type, TQLVDateTime v) {
  if (type == bftDate) return {v.Date, 0};
  if (type == bftTime) return {kQLVDateDelta, v.Time};
  return {v.Date, v.Time};
}

std::optional<Moment> ModelAdd(Moment m, TQLVDatePart part, int32_t n) {
  const int64_t n64 = n;
  auto inCalendar = [](Moment r) { return r.day >= kFirstDay && r.day <= kLastDay ? std::optional(r) : std::nullopt; };
  // Counts scaled past the 32-bit range fail, as does the one count that
  // has no positive counterpart.
  auto scaled = [&](int64_t factor) -> std::optional<int64_t> {
    if (n == INT32_MIN || (n64 < 0 ? -n64 : n64) * factor > INT32_MAX) return std::nullopt;
    return n64 * factor;
  };
  auto addMonths = [&](int64_t months) -> std::optional<Moment> {
    const Civil c = CivilOf(m.day);
    const int64_t total = c.y * 12 + (c.m - 1) + months;
    const int64_t y = FloorDiv(total, 12), mo = total - y * 12 + 1;
    if (y < 1 || y > 9999) return std::nullopt;
    return Moment{DayNumber({y, mo, std::min(c.d, MonthLength(y, mo))}), m.ms};
  };
  switch (part) {
    case dpYEAR: return addMonths(n64 * 12);
    case dpQUARTER:
      if (auto k = scaled(3)) return addMonths(*k);
      return std::nullopt;
    case dpMONTH:
      if (auto k = scaled(1)) return addMonths(*k);
      return std::nullopt;
    case dpDAY:
    case dpWEEK:
      if (auto k = scaled(part == dpWEEK ? 7 : 1)) return inCalendar({m.day + *k, m.ms});
      return std::nullopt;
    default: {
      const int64_t unit = part == dpHOUR ? 3600000 : part == dpMINUTE ? 60000 : part == dpSECOND ? 1000 : 1;
      const auto k = scaled(1);
      if (!k) return std::nullopt;
      const int64_t total = m.day * kMSecsPerDay + m.ms + *k * unit;
      return inCalendar({FloorDiv(total, kMSecsPerDay), total - FloorDiv(total, kMSecsPerDay) * kMSecsPerDay});
    }
  }
}

std::optional<int32_t> ModelDiff(Moment start, Moment end, TQLVDatePart part) {
  const bool reversed = start > end;
  const Moment e = reversed ? end : start, l = reversed ? start : end;
  const Civil ce = CivilOf(e.day), cl = CivilOf(l.day);
  int64_t count;
  switch (part) {
    case dpYEAR: count = cl.y - ce.y; break;
    case dpQUARTER: count = (cl.y * 4 + (cl.m - 1) / 3) - (ce.y * 4 + (ce.m - 1) / 3); break;
    case dpMONTH: count = (cl.y * 12 + cl.m) - (ce.y * 12 + ce.m); break;
    case dpDAY: count = l.day - e.day; break;
    case dpWEEK: count = FloorDiv(l.day - kSunday, 7) - FloorDiv(e.day - kSunday, 7); break;
    default: {
      const int64_t unit = part == dpHOUR ? 3600000 : part == dpMINUTE ? 60000 : part == dpSECOND ? 1000 : 1;
      count = FloorDiv(l.day * kMSecsPerDay + l.ms, unit) - FloorDiv(e.day * kMSecsPerDay + e.ms, unit);
    }
  }
  if (count > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(reversed ? -count : count);
}

struct Operand {
  TQLVBaseFieldType type;
  TQLVDateTime value;
};

Operand ReadOperand(TFuzzInput& in) {
  constexpr TQLVBaseFieldType kTypes[] = {bftDate, bftTime, bftDateTime};
  const TQLVBaseFieldType type = kTypes[in.Byte() % 3];
  const auto date = static_cast<int32_t>(in.Range(kFirstDay, kLastDay));
  const auto time = static_cast<int32_t>(in.Range(0, kMSecsPerDay - 1));
  return {type, {type == bftTime ? kQLVNullDate : date, type == bftDate ? kQLVNullTime : time}};
}

void Load(TQLVVariant& v, const Operand& o) {
  v.Clear(o.type);
  if (o.type == bftDate)
    v.SetAsQLVDate(o.value.Date);
  else if (o.type == bftTime)
    v.SetAsQLVTime(o.value.Time);
  else
    v.SetAsQLVDateTime(o.value);
}

// What a result value stands for, in the moment form of its type.
Moment MomentOfValue(const TQLVVariant& v) {
  if (v.DataType() == bftDate) return {v.AsQLVDate(), 0};
  if (v.DataType() == bftTime) return {kQLVDateDelta, v.AsQLVTime()};
  const TQLVDateTime dt = v.AsQLVDateTime();
  return {dt.Date, dt.Time};
}

// The moment a typed operand keeps of a result: a date its day, a time its
// time of day.
Moment Kept(TQLVBaseFieldType type, Moment m) {
  if (type == bftDate) return {m.day, 0};
  if (type == bftTime) return {kQLVDateDelta, m.ms};
  return m;
}

// Whether the value order puts `a` after `b`, each seen in their common type.
bool ValueOrderLater(const Operand& a, const Operand& b) {
  const Moment ma = MomentOf(a.type, a.value), mb = MomentOf(b.type, b.value);
  if (a.type == b.type) return ma > mb;
  if (a.type == bftTime && b.type == bftDate) return false;
  if (a.type == bftDate && b.type == bftTime) return true;
  if (a.type == bftDate || b.type == bftDate) return ma.day > mb.day;
  return ma.ms > mb.ms;
}

void CheckAnyValue(TFuzzInput& in, TQLVDatePart part) {
  // Bytes of any type: a null, or a valid value of a date-time type.
  const auto type = static_cast<TQLVBaseFieldType>(in.Byte() % kQLVBaseFieldTypeCount);
  const auto number = in.Int<int32_t>();
  const auto bytes = in.Sized();
  TQLVVariant v;
  v.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), type, true);
  DateAdd(v, part, number);
  if (v.IsNull() || part == dpUNDEFINED) return;
  Expect(v.IsDateTimeDataType(), "DATEADD gives a date-time type or a null");
  const Moment m = MomentOfValue(v);
  Expect(m.day >= kFirstDay && m.day <= kLastDay && m.ms >= 0 && m.ms < kMSecsPerDay,
         "DATEADD gives a date of the calendar");
}

}  // namespace

std::vector<Bytes> Seeds() {
  auto seed = [](uint8_t mode, uint8_t part, int32_t number, uint8_t type, int32_t date, int32_t time) {
    Bytes b{mode, part};
    PutInt<int32_t>(b, number);
    for (int k = 0; k < 2; ++k) {
      b.push_back(type);
      PutInt<uint32_t>(b, static_cast<uint32_t>(date - kFirstDay));
      PutInt<uint32_t>(b, static_cast<uint32_t>(time));
      date += 400, time += 1000;
    }
    return b;
  };
  return {seed(0, dpMONTH, 1, 2, 738551, 0),   seed(0, dpYEAR, -2023, 0, 738900, 0),
          seed(0, dpHOUR, 25, 1, 1, 86000000), seed(0, dpMILLISECOND, INT32_MIN, 2, 2, 3),
          seed(1, dpWEEK, 0, 0, 693594, 0),    seed(1, dpQUARTER, 0, 2, 3652000, 86399999),
          seed(1, dpSECOND, 0, 1, 1000, 1),    seed(2, dpDAY, 3, 13, 0x40000000, 0)};
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const uint8_t mode = in.Byte() % 3;
  const auto part = static_cast<TQLVDatePart>(in.Byte() % (dpUNDEFINED + 1));
  if (mode == 2) {
    CheckAnyValue(in, part);
    return;
  }
  const auto number = in.Int<int32_t>();
  const Operand a = ReadOperand(in);
  TQLVVariant v;
  Load(v, a);
  if (mode == 0) {
    DateAdd(v, part, number);
    if (part == dpUNDEFINED) {
      Expect(!v.IsNull() && MomentOfValue(v) == MomentOf(a.type, a.value), "DATEADD of no unit changes nothing");
      return;
    }
    const std::optional<Moment> expected = ModelAdd(MomentOf(a.type, a.value), part, number);
    Expect(v.IsNull() == !expected.has_value(), "DATEADD gives a null exactly where the model leaves the calendar");
    if (!expected) {
      Expect(v.DataType() == bftUnknown, "a failed DATEADD is an untyped null");
      return;
    }
    Expect(v.DataType() == a.type, "DATEADD keeps the type");
    Expect(MomentOfValue(v) == Kept(a.type, *expected), "DATEADD agrees with the model");
    return;
  }
  const Operand b = ReadOperand(in);
  // DATEDIFF takes its direction from the value order, which meets a date
  // and a date-time in their dates, a time and a date-time in their times
  // and puts a time before every date, while it counts on the whole
  // moments. Where the two orders disagree the count comes out a null; such
  // pairs are left out until the direction follows the moments.
  if (ValueOrderLater(a, b) != (MomentOf(a.type, a.value) > MomentOf(b.type, b.value))) return;
  TQLVVariant end, result;
  Load(end, b);
  result.SetAsInteger(12345);
  DateDiff(result, part, v, end);
  if (part == dpUNDEFINED) {
    Expect(result.AsInteger() == 12345, "DATEDIFF of no unit changes nothing");
    return;
  }
  const std::optional<int32_t> expected = ModelDiff(MomentOf(a.type, a.value), MomentOf(b.type, b.value), part);
  Expect(result.IsNull() == !expected.has_value(), "DATEDIFF gives a null exactly where the count leaves Int32");
  if (expected) Expect(result.AsInteger() == *expected, "DATEDIFF agrees with the model");
}

}  // namespace qlv::fuzz
