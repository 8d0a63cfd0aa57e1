/*
 * Checks how DateAdd and DateDiff treat variants holding dates, times, date-times and text.
 * Expected results come partly from a table read from the test data directory and partly from
 * cases written out by hand. Both functions write into their first argument: DateAdd changes the
 * value it is given, while DateDiff stores a count there and may cast its operands. A result that
 * cannot be formed is expected as a null of type bftUnknown, whereas an undefined date part leaves
 * the target as it was.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/values/QLVDateArithmetic.h"
#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVLocale.h"
#include "support/TestPaths.h"

namespace qlv {
namespace {

// The locale is fixed because some tests cast text such as "1/31/2021", which reads as a date only
// with the month first. An empty name is set again afterwards so that later tests do not inherit
// en_US.
class DateArithmeticTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatLocale("en_US"); }
  void TearDown() override { SetFormatLocale(""); }
};

// The engine's day number of a calendar date (0001-01-01 is day 1).
int32_t Day(int32_t y, int32_t m, int32_t d) {
  // TryEncodeDate counts from 1899-12-30 as day 0, and adding kQLVDateDelta moves that to the
  // engine's count. EXPECT is used because ASSERT cannot appear in a function that returns a
  // value.
  double dt = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, dt));
  return static_cast<int32_t>(dt) + kQLVDateDelta;
}

// Milliseconds since midnight: Ms(23, 30) is 1410 minutes, or 84,600,000.
int32_t Ms(int32_t h, int32_t n, int32_t s = 0, int32_t ms = 0) { return ((h * 60 + n) * 60 + s) * 1000 + ms; }

void SetDateTime(TQLVVariant& v, int32_t day, int32_t ms) {
  v.Clear(bftDateTime);
  v.SetAsQLVDateTime({day, ms});
}

// Every case of the table Python's datetime and calendar computed.
TEST_F(DateArithmeticTest, AgreesWithPythonCalendar) {
  std::ifstream in(std::string(QLV_TEST_DATA_DIR) + "/values/date_arithmetic.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    char kind;
    row >> kind;
    TQLVVariant v;
    std::string first;
    // An A row holds day, milliseconds, unit and number, then the expected day and milliseconds.
    // Any other row holds two moments and a unit, then the expected count. NULL may stand in place
    // of the result, which is why its first word is read as text.
    if (kind == 'A') {
      int32_t day, ms, unit, number;
      row >> day >> ms >> unit >> number >> first;
      SetDateTime(v, day, ms);
      // The unit in the table is the ordinal of TQLVDatePart, so renumbering that enum would make
      // the rows test the wrong parts.
      DateAdd(v, static_cast<TQLVDatePart>(unit), number);
      if (first == "NULL") {
        EXPECT_TRUE(v.IsNull()) << line;
        EXPECT_EQ(v.DataType(), bftUnknown) << line;
      } else {
        int32_t ms2;
        row >> ms2;
        ASSERT_FALSE(v.IsNull()) << line;
        EXPECT_EQ(v.DataType(), bftDateTime) << line;
        EXPECT_EQ(v.AsQLVDateTime(), (TQLVDateTime{std::stoi(first), ms2})) << line;
      }
    } else {
      int32_t day1, ms1, day2, ms2, unit;
      row >> day1 >> ms1 >> day2 >> ms2 >> unit >> first;
      TQLVVariant s, e;
      SetDateTime(s, day1, ms1);
      SetDateTime(e, day2, ms2);
      // A leftover string in the target shows that DateDiff replaces both the old value and its
      // type.
      v.SetAsString("stale");
      DateDiff(v, static_cast<TQLVDatePart>(unit), s, e);
      if (first == "NULL") {
        EXPECT_TRUE(v.IsNull()) << line;
        EXPECT_EQ(v.DataType(), bftUnknown) << line;
      } else {
        ASSERT_FALSE(v.IsNull()) << line;
        EXPECT_EQ(v.DataType(), bftSignedInt32) << line;
        EXPECT_EQ(v.AsInteger(), std::stoi(first)) << line;
      }
    }
    ++cases;
  }
  // Without this, a table holding nothing but comments would pass.
  EXPECT_GT(cases, 0);
}

TEST_F(DateArithmeticTest, AddCutsMonthEndsAndKeepsTheType) {
  struct Case {
    TQLVDatePart part;
    int32_t number;
    int32_t from, fromMs, to, toMs;
  };
  // A quarter back from May 31 lands in February and is cut to the 28th, with its 5 ms kept. The
  // last row adds 2,000,000,000 seconds, which is 23,148 days and 12,800 seconds, hence 3:33:20.
  const Case cases[] = {
      {dpMONTH, 1, Day(2021, 1, 31), 0, Day(2021, 2, 28), 0},
      {dpMONTH, 1, Day(2020, 1, 31), 0, Day(2020, 2, 29), 0},
      {dpQUARTER, -1, Day(2021, 5, 31), 5, Day(2021, 2, 28), 5},
      {dpYEAR, 1, Day(2020, 2, 29), 0, Day(2021, 2, 28), 0},
      {dpDAY, -1, Day(2021, 3, 1), 0, Day(2021, 2, 28), 0},
      {dpDAY, -1, Day(2021, 1, 1), 0, Day(2020, 12, 31), 0},
      {dpWEEK, 2, Day(2021, 12, 25), 0, Day(2022, 1, 8), 0},
      {dpHOUR, 1, Day(2020, 12, 31), Ms(23, 30), Day(2021, 1, 1), Ms(0, 30)},
      {dpMILLISECOND, -1, Day(2021, 1, 1), 0, Day(2020, 12, 31), Ms(23, 59, 59, 999)},
      {dpSECOND, 2000000000, Day(2000, 1, 1), 0, Day(2063, 5, 18), Ms(3, 33, 20)},
  };
  for (const Case& c : cases) {
    TQLVVariant v;
    SetDateTime(v, c.from, c.fromMs);
    DateAdd(v, c.part, c.number);
    EXPECT_EQ(v.AsQLVDateTime(), (TQLVDateTime{c.to, c.toMs})) << int(c.part) << " " << c.number;
  }

  TQLVVariant d(bftDate);
  d.SetAsQLVDate(Day(2021, 1, 31));
  DateAdd(d, dpDAY, 1);
  EXPECT_EQ(d.DataType(), bftDate);
  EXPECT_EQ(d.AsQLVDate(), Day(2021, 2, 1));

  // A time has no date to carry into, so 23:30 plus an hour wraps round to 0:30.
  TQLVVariant t(bftTime);
  t.SetAsQLVTime(Ms(23, 30));
  DateAdd(t, dpHOUR, 1);
  EXPECT_EQ(t.DataType(), bftTime);
  EXPECT_EQ(t.AsQLVTime(), Ms(0, 30));

  // Text is cast before the addition, and the variant stays a date-time afterwards.
  TQLVVariant text(bftVarchar);
  text.SetAsString("1/31/2021");
  DateAdd(text, dpDAY, 1);
  EXPECT_EQ(text.DataType(), bftDateTime);
  EXPECT_EQ(text.AsQLVDateTime().Date, Day(2021, 2, 1));

  // Failures leave a null bftUnknown; dpUNDEFINED leaves the value alone.
  TQLVVariant v;
  v.Clear(bftDateTime);
  DateAdd(v, dpDAY, 1);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftUnknown);
  // Day 1 is the earliest date, so one day less has no valid result.
  SetDateTime(v, Day(1, 1, 1), 0);
  DateAdd(v, dpDAY, -1);
  EXPECT_EQ(v.DataType(), bftUnknown);
  SetDateTime(v, Day(2000, 1, 1), 0);
  DateAdd(v, dpWEEK, 400000000);  // 7 x 400,000,000 leaves 32 bits
  EXPECT_EQ(v.DataType(), bftUnknown);
  text.Clear(bftVarchar);
  text.SetAsString("no date");
  DateAdd(text, dpDAY, 1);
  EXPECT_EQ(text.DataType(), bftUnknown);
  SetDateTime(v, Day(2000, 1, 1), 7);
  DateAdd(v, dpUNDEFINED, 1);
  EXPECT_EQ(v.AsQLVDateTime(), (TQLVDateTime{Day(2000, 1, 1), 7}));
}

// The count is of unit boundaries passed, not of elapsed time. From 23:59 to 0:01 only two minutes
// go by, yet one day and one hour boundary are crossed. The sign turns negative when the second
// moment is earlier.
TEST_F(DateArithmeticTest, DiffCountsBoundaries) {
  struct Case {
    TQLVDatePart part;
    int32_t d1, ms1, d2, ms2;
    int32_t count;
  };
  const Case cases[] = {
      {dpDAY, Day(2021, 1, 1), Ms(23, 59), Day(2021, 1, 2), Ms(0, 1), 1},
      {dpHOUR, Day(2021, 1, 1), Ms(23, 59), Day(2021, 1, 2), Ms(0, 1), 1},
      {dpMINUTE, Day(2021, 1, 1), Ms(23, 59), Day(2021, 1, 2), Ms(0, 1), 2},
      {dpDAY, Day(2021, 1, 2), 0, Day(2021, 1, 1), 0, -1},
      {dpDAY, Day(2021, 1, 2), 5, Day(2021, 1, 2), 5, 0},
      {dpYEAR, Day(2020, 12, 31), 0, Day(2021, 1, 1), 0, 1},
      {dpWEEK, Day(2021, 1, 2), 0, Day(2021, 1, 3), 0, 1},  // Saturday to Sunday
      {dpWEEK, Day(2021, 1, 3), 0, Day(2021, 1, 9), 0, 0},  // Sunday to Saturday
      {dpWEEK, Day(2021, 1, 9), 0, Day(2021, 1, 3), 0, 0},
      {dpQUARTER, Day(2021, 3, 31), 0, Day(2021, 4, 1), 0, 1},
      {dpQUARTER, Day(2021, 1, 1), 0, Day(2021, 3, 31), 0, 0},
      {dpSECOND, Day(1, 1, 1), 0, Day(9999, 12, 31), 0, 0},  // beyond 32 bits: null
  };
  for (const Case& c : cases) {
    TQLVVariant v, s, e;
    SetDateTime(s, c.d1, c.ms1);
    SetDateTime(e, c.d2, c.ms2);
    DateDiff(v, c.part, s, e);
    // This row expects a null, so its count column is never compared.
    if (c.part == dpSECOND) {
      EXPECT_TRUE(v.IsNull());
      continue;
    }
    EXPECT_EQ(v.DataType(), bftSignedInt32);
    EXPECT_EQ(v.AsInteger(), c.count) << int(c.part) << " " << c.d1 << " " << c.d2;
  }

  // 30 days in milliseconds pass 2^31: a null, at once.
  TQLVVariant v, s, e;
  // 30 x 86,400,000 is 2,592,000,000, above the limit of 2,147,483,647; the 24 days tried next
  // give 2,073,600,000.
  SetDateTime(s, Day(2021, 1, 1), 0);
  SetDateTime(e, Day(2021, 1, 31), 0);
  DateDiff(v, dpMILLISECOND, s, e);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftUnknown);
  // 24 days fit.
  SetDateTime(e, Day(2021, 1, 25), 0);
  DateDiff(v, dpMILLISECOND, s, e);
  EXPECT_EQ(v.AsInteger(), 24 * 86400000);

  e.Clear(bftDateTime);
  DateDiff(v, dpDAY, s, e);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftUnknown);

  // Operands of other types are cast in place; dates mix with date-times.
  TQLVVariant text(bftVarchar), date(bftDate);
  text.SetAsString("1/1/2021");
  date.SetAsQLVDate(Day(2021, 3, 1));
  DateDiff(v, dpMONTH, text, date);
  EXPECT_EQ(text.DataType(), bftDateTime);
  EXPECT_EQ(date.DataType(), bftDate);
  EXPECT_EQ(v.AsInteger(), 2);

  v.SetAsInteger(77);
  DateDiff(v, dpUNDEFINED, text, date);
  EXPECT_EQ(v.AsInteger(), 77);
}

// A date, a time and a date-time meet in a type that may drop the time of
// day; the count still runs between the moments themselves.
TEST_F(DateArithmeticTest, DiffOrdersMixedTypesByTheirMoments) {
  // Were both operands reduced to plain dates, the time of day would vanish and the first
  // difference would be 0 instead of -10.
  TQLVVariant v, at10(bftDateTime), midnight(bftDate), noon(bftTime);
  at10.SetAsQLVDateTime({Day(2024, 1, 1), Ms(10, 0)});
  midnight.SetAsQLVDate(Day(2024, 1, 1));
  DateDiff(v, dpHOUR, at10, midnight);
  ASSERT_FALSE(v.IsNull());
  EXPECT_EQ(v.AsInteger(), -10);
  DateDiff(v, dpMINUTE, midnight, at10);
  EXPECT_EQ(v.AsInteger(), 600);
  // A time is a moment of 1899-12-30.
  noon.SetAsQLVTime(Ms(12, 0));
  DateDiff(v, dpHOUR, noon, at10);
  // The whole days between the two dates times 24, less 2 because the clock goes from 12:00 back
  // to 10:00: 45,292 x 24 - 2 = 1,087,006.
  EXPECT_EQ(v.AsInteger(), (Day(2024, 1, 1) - kQLVDateDelta) * 24 - 2);
}

}  // namespace
}  // namespace qlv
