// The date format model: cutting formats into words, reading and writing
// date-times, the longest text, and the calendar functions against Python's
// datetime.
#include "engine/expressions/QLVDateFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/values/QLVFieldTypes.h"
#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVLocale.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "support/TestPaths.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

class DateFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatLocale("en_US"); }
  void TearDown() override { SetFormatLocale(""); }
};

struct Moment {
  int32_t y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  friend bool operator==(const Moment&, const Moment&) = default;
  // The moment as read: 1899-12-30 when there is no date.
  Moment Read() const { return y != 0 ? *this : Moment{1899, 12, 30, h, n, s, ms}; }
};

std::ostream& operator<<(std::ostream& os, const Moment& t) {
  return os << t.y << '-' << t.m << '-' << t.d << ' ' << t.h << ':' << t.n << ':' << t.s << '.' << t.ms;
}

// Days and time as the platform composes them: before 1899-12-30 the time
// is subtracted from the (negative) day.
double At(const Moment& t) {
  double date = 0, time = 0;
  if (t.y != 0) { EXPECT_TRUE(TryEncodeDate(t.y, t.m, t.d, date)) << t; }
  EXPECT_TRUE(TryEncodeTime(t.h, t.n, t.s, t.ms, time)) << t;
  return date < 0 ? date - time : date + time;
}

// The parts of a date-time, with 1899-12-30 for a time alone.
Moment Parts(double dt) {
  Moment t;
  if (!DecodeDate(dt, t.y, t.m, t.d)) ADD_FAILURE() << dt;
  DecodeTime(dt, t.h, t.n, t.s, t.ms);
  return t;
}

std::string Narrow(const std::u16string& s) { return WideToUtf8(s); }

TEST_F(DateFormatTest, CutsFormatsIntoWordsAndLiterals) {
  const struct {
    std::u16string_view format;
    std::string tokens;  // "<type>text" per token, separated by |
  } cases[] = {
      {u"DD.MM.YYYY", "DD:DD|Text:.|MM:MM|Text:.|YYYY:YYYY"},
      {u"dd.mm.yyyy", "DD:dd|Text:.|MM:mm|Text:.|YYYY:yyyy"},
      // The longest word wins.
      {u"MONTH MON M", "MONTH:MONTH|Text: |MON:MON|Text: |M:M"},
      {u"HH24HH12HHH", "HH24:HH24|HH12:HH12|HH:HH|H:H"},
      {u"DDDDDD", "DDD:DDD|DDD:DDD"},
      {u"YYYYY", "YYYY:YYYY|Text:Y"},  // no word Y: the fifth Y is literal
      {u"Date: DD", "D:D|Text:ate: |DD:DD"},
      {u"YYYY\"Y\"MM", "YYYY:YYYY|Text:Y|MM:MM"},
      {u"'It''s' HH", "Text:It|Text:s|Text: |HH:HH"},
      {u"''", "Text:"},
      {u"'a\"b' \"c'd\"", "Text:a\"b|Text: |Text:c'd"},
      // An open quote takes the rest.
      {u"DD 'at HH", "DD:DD|Text: |Text:at HH"},
      {u"", ""},
      {u"xyw", "Text:xyw"},
      {u"xyz", "Text:xy|Z:z"},
      {u"AmPm ZZZ z", "AMPM:AmPm|Text: |ZZZ:ZZZ|Text: |Z:z"},
      {u"Q RM DW DY", "Q:Q|Text: |RM:RM|Text: |DW:DW|Text: |DY:DY"},
  };
  for (const auto& c : cases) {
    TDateFormater f(c.format);
    std::string got;
    for (const TDateFormatToken& t : f.Tokens()) {
      if (!got.empty()) got += '|';
      got += t.TokenType == dfText ? "Text" : Narrow(std::u16string(FormatWords[t.TokenType]));
      got += ':' + Narrow(t.Text);
    }
    EXPECT_EQ(got, c.tokens) << Narrow(std::u16string(c.format));
  }
  EXPECT_EQ(TDateFormater(u"Date: DD").DebugGetTokenList(),
            u"1 <dfD> = 'D'\r\n2 <dfText> = 'ate: '\r\n3 <dfDD> = 'DD'\r\n");
  EXPECT_EQ(MaxFormatWordLength, 5);
}

TEST_F(DateFormatTest, ReadsDatesAndTimes) {
  const struct {
    std::u16string_view format, text;
    Moment want;
  } cases[] = {
      {u"DD.MM.YYYY", u"31.01.2024", {2024, 1, 31}},
      {u"dd.mm.yyyy", u"31.01.2024", {2024, 1, 31}},
      {u"D/M/YYYY", u"1/2/2024", {2024, 2, 1}},
      {u"YYYYMMDD", u"20240131", {2024, 1, 31}},
      {u"YY-MM-DD", u"29-06-15", {2029, 6, 15}},
      {u"YY-MM-DD", u"30-06-15", {1930, 6, 15}},
      {u"YYYY Q DD", u"2024 1 05", {2024, 1, 5}},
      {u"YYYY Q DD", u"2024 3 05", {2024, 7, 5}},
      {u"YYYY Q", u"2024 3", {}},
      {u"DD RM YYYY", u"05 IV 2024", {2024, 4, 5}},
      {u"DD RM YYYY", u"05 XII 2024", {2024, 12, 5}},
      {u"DD-RM-YYYY", u"05-VIII-2024", {2024, 8, 5}},
      {u"HH:NN", u"13:45", {0, 0, 0, 13, 45}},
      {u"HH12:NN AMPM", u"01:30 PM", {0, 0, 0, 13, 30}},
      {u"HH12:NN AMPM", u"01:30 am", {0, 0, 0, 1, 30}},
      // Noon and midnight on the 12-hour clock.
      {u"HH12:NN AMPM", u"12:00 PM", {0, 0, 0, 12, 0}},
      {u"HH12:NN AMPM", u"12:10 AM", {0, 0, 0, 0, 10}},
      // The marker counts wherever it stands.
      {u"AMPM H:NN", u"PM 3:05", {0, 0, 0, 15, 5}},
      {u"MONTH DD YYYY", u"XXXXX 31 2024", {}},
      {u"DAY DD.MM.YYYY", u"Mon 05.02.2024", {2024, 2, 5}},
      {u"YYYY-MM-DD HH24:NN:SS.ZZZ", u"2024-02-29 23:59:58.123", {2024, 2, 29, 23, 59, 58, 123}},
      {u"YYYY-MM-DD HH24:NN:SS.Z", u"0001-01-01 00:00:00.7", {1, 1, 1, 0, 0, 0, 7}},
      {u"YYYY-MM-DD", u"9999-12-31", {9999, 12, 31}},
      {u"YYYY-M-D H:N:S", u"2024-2-3 4:5:6", {2024, 2, 3, 4, 5, 6}},
      // A number place takes one character whatever it is, then digits.
      {u"DD.MM.YYYY", u" 5. 2.2024", {2024, 2, 5}},
      // A year place shorter at the end of the text.
      {u"DD.MM.YYYY", u"05.02.24", {24, 2, 5}},
      {u"", u"anything", {}},
  };
  for (const auto& c : cases) {
    TDateFormater f(c.format);
    const std::string label = Narrow(std::u16string(c.format)) + " <- " + Narrow(std::u16string(c.text));
    double got = 0;
    ASSERT_NO_THROW(got = f.ToDate(c.text)) << label;
    EXPECT_EQ(Parts(got), c.want.Read()) << label;
    EXPECT_EQ(got, At(c.want)) << label;
  }
}

TEST_F(DateFormatTest, RefusesTextThatIsNoDate) {
  const struct {
    std::u16string_view format, text;
    int32_t code;
  } cases[] = {
      {u"HH12:NN AMPM", u"01:30 XX", 30129},
      {u"HH12:NN AMPM", u"01:30 P", 30129},
      {u"HH12:NN AMPM", u"01:30", 30129},
      // Not a number.
      {u"DD.MM.YYYY", u"xx.01.2024", 30288},
      {u"DD.MM.YYYY", u"01.01.20x4", 30288},
      {u"DD.MM.YYYY", u"-1.01.2024", 30288},
      {u"YY", u"+", 30288},
      // The text ends before a number place.
      {u"DD.MM.YYYY", u"01.01.", 30288},
      {u"DD.MM.YYYY", u"01", 30288},
      {u"DD.MM.YYYY", u"", 30288},
      {u"MONTH DD", u"May 1", 30288},
      // No Roman month.
      {u"RM", u"IIII", 30288},
      {u"RM", u"iv", 30288},
      {u"RM", u"XIII", 30288},
      {u"RM", u"", 30288},
      // No valid date or time.
      {u"DD.MM.YYYY", u"31.04.2024", 30288},
      {u"DD.MM.YYYY", u"29.02.2023", 30288},
      {u"DD.MM.YYYY", u"01.13.2024", 30288},
      {u"YYYY Q DD", u"2024 5 01", 30288},
      {u"HH24:NN", u"24:00", 30288},
      {u"HH24:NN", u"23:60", 30288},
      {u"HH12:NN AMPM", u"13:00 PM", 0},
      {u"SS", u"99", 30288},
  };
  for (const auto& c : cases) {
    TDateFormater f(c.format);
    const std::string label = Narrow(std::u16string(c.format)) + " <- " + Narrow(std::u16string(c.text));
    EXPECT_EQ(CodeOf([&] { f.ToDate(c.text); }), c.code) << label;
  }
  // The message names what was found, or the text and the format.
  const std::string ampm = ExpectCode(30129, [] { TDateFormater(u"HH AMPM").ToDate(u"01 xY"); });
  EXPECT_NE(ampm.find("'xY'"), std::string::npos) << ampm;
  const std::string date = ExpectCode(30288, [] { TDateFormater(u"DD.MM.YYYY").ToDate(u"31.04.2024"); });
  EXPECT_NE(date.find("31.04.2024"), std::string::npos) << date;
  EXPECT_NE(date.find("DD.MM.YYYY"), std::string::npos) << date;
}

TEST_F(DateFormatTest, WritesEveryWord) {
  const Moment wed{2024, 4, 3, 14, 5, 9, 7};  // a Wednesday afternoon
  const Moment midnight{2023, 12, 31};        // a Sunday
  const Moment noon{1, 1, 1, 12, 0, 0, 0};    // a Monday
  const struct {
    std::u16string_view format;
    Moment at;
    std::u16string_view want;
  } cases[] = {
      {u"DD.MM.YYYY", {2024, 1, 31}, u"31.01.2024"},
      {u"YYYY-MM-DD HH24:NN:SS.ZZZ", wed, u"2024-04-03 14:05:09.007"},
      {u"YEAR YY Q M D H24 N S Z", wed, u"2024 24 2 4 3 14 5 9 7"},
      {u"MONTH MON DAY DY", wed, u"April Apr Wednesday Wed"},
      {u"RM DDD DW", wed, u"IV 94 3"},
      {u"HH12 HH H12 H AMPM", wed, u"02 02 2 2 PM"},
      {u"HH12 H AMPM", midnight, u"12 12 AM"},
      {u"HH12 H AMPM", noon, u"12 12 PM"},
      {u"DAY DDD DW RM", midnight, u"Sunday 365 7 XII"},
      {u"YYYY-MM-DD DAY", noon, u"0001-01-01 Monday"},
      {u"YYYY-MM-DD", {9999, 12, 31}, u"9999-12-31"},
      {u"'Day' DD \"of\" MONTH", wed, u"Day 03 of April"},
      {u"", wed, u""},
  };
  for (const auto& c : cases) {
    TDateFormater f(c.format);
    EXPECT_EQ(Narrow(f.TOString(At(c.at))), Narrow(std::u16string(c.want))) << Narrow(std::u16string(c.format));
  }
  // The names are the locale's.
  SetFormatLocale("de_DE");
  EXPECT_EQ(Narrow(TDateFormater(u"DAY, DD. MONTH").TOString(At(wed))), "Mittwoch, 03. April");
}

TEST_F(DateFormatTest, LongestText) {
  const struct {
    std::u16string_view format;
    int32_t size;
  } cases[] = {
      {u"DD.MM.YYYY", 10},
      {u"DAY, DD MONTH YYYY", 31},
      // 4 + 1 + 3 + 3 + 3 + 3 + 3 + 4 and seven blanks
      {u"YEAR Q MON DDD DY ZZZ Z RM", 31},
      {u"HH12 HH24 HH H12 H24 H NN N SS S MM M DD D YY DW AMPM", 17 * 2 + 16},
      {u"'quoted'", 6},
      {u"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TDateFormater(c.format).GetStringMaxSize(), c.size) << Narrow(std::u16string(c.format));
  // Names longer than the usual widths widen the text rather than be cut.
  for (const char* locale : {"es_ES", "pt_PT", "fr_FR", "pl_PL", "de_DE"}) {
    SetFormatLocale(locale);
    for (std::u16string_view format : {u"MONTH", u"DAY", u"MON", u"DY"}) {
      const TDateFormater f(format);
      for (int m = 1; m <= 12; ++m)
        EXPECT_LE(static_cast<int32_t>(f.TOString(At({2024, m, m})).size()), f.GetStringMaxSize())
            << locale << " " << Narrow(std::u16string(format)) << " " << m;
    }
  }
  SetFormatLocale("es_ES");
  EXPECT_EQ(TDateFormater(u"MONTH").GetStringMaxSize(), 10);  // septiembre
  SetFormatLocale("pt_PT");
  EXPECT_EQ(TDateFormater(u"DAY").GetStringMaxSize(), 13);  // segunda-feira
  SetFormatLocale("en_US");
  EXPECT_EQ(TDateFormater(u"MONTH DAY MON DY").GetStringMaxSize(), 9 + 12 + 3 + 3 + 3);
}

TEST_F(DateFormatTest, AssignCopiesTheTokens) {
  TDateFormater a(u"DD.MM.YYYY"), b(u"HH:NN");
  b.Assign(&a);
  EXPECT_EQ(b.DebugGetTokenList(), a.DebugGetTokenList());
  EXPECT_EQ(b.ToDate(u"01.02.2024"), At({2024, 2, 1}));
  ExpectCode(12200, [&] { b.Assign(nullptr); });
}

// Reading back what was written gives the date-time to the format's
// precision, for random date-times and random formats of the numeric words
// between literal texts; no text is longer than the longest the format
// declares, names included.
TEST_F(DateFormatTest, ReadsBackWhatItWrites) {
  std::mt19937 rng(20261212);
  auto pick = [&](std::initializer_list<std::u16string_view> words) { return *(words.begin() + rng() % words.size()); };
  const std::u16string_view separators[] = {u"-", u"/", u".", u" ", u":", u", ", u"'T'", u"\"at\"", u"_"};
  for (int i = 0; i < 3000; ++i) {
    Moment t;
    const bool shortYear = rng() % 4 == 0;
    t.y = shortYear ? 1930 + static_cast<int32_t>(rng() % 100) : 1 + static_cast<int32_t>(rng() % 9999);
    t.m = 1 + static_cast<int32_t>(rng() % 12);
    t.d = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(DaysInMonth(t.y, t.m)));
    t.h = static_cast<int32_t>(rng() % 24);
    t.n = static_cast<int32_t>(rng() % 60);
    t.s = static_cast<int32_t>(rng() % 60);
    t.ms = static_cast<int32_t>(rng() % 1000);
    // Each part written by one of its words, or left out.
    std::vector<std::u16string> words;
    Moment want;
    const bool withDate = rng() % 5 != 0;
    if (withDate) {
      words.emplace_back(shortYear ? u"YY" : pick({u"YYYY", u"YEAR", u"yyyy"}));
      words.emplace_back(pick({u"MM", u"M", u"RM"}));
      words.emplace_back(pick({u"DD", u"D", u"dd"}));
      want.y = t.y;
      want.m = t.m;
      want.d = t.d;
    }
    if (rng() % 4 != 0) {
      const bool twelve = rng() % 2 == 0;
      words.emplace_back(twelve ? pick({u"HH12", u"HH", u"H12", u"H", u"hh"}) : pick({u"HH24", u"H24"}));
      if (twelve) words.emplace_back(pick({u"AMPM", u"ampm"}));
      want.h = t.h;
      if (rng() % 4 != 0) {
        words.emplace_back(pick({u"NN", u"N"}));
        want.n = t.n;
        if (rng() % 3 != 0) {
          words.emplace_back(pick({u"SS", u"S"}));
          want.s = t.s;
          if (rng() % 2 == 0) {
            words.emplace_back(pick({u"ZZZ", u"Z"}));
            want.ms = t.ms;
          }
        }
      }
    }
    std::shuffle(words.begin(), words.end(), rng);
    std::u16string format;
    for (size_t k = 0; k < words.size(); ++k) {
      if (k > 0 || rng() % 4 == 0) format += separators[rng() % std::size(separators)];
      format += words[k];
    }
    // Names add nothing to read but must fit the longest text.
    const bool named = rng() % 3 == 0;
    if (named) format += pick({u" DAY", u" DY", u" MONTH", u" MON", u" DDD", u" DW", u" Q"});
    const TDateFormater f(format);
    const std::u16string text = f.TOString(At(t));
    const std::string label = Narrow(format) + " -> " + Narrow(text);
    EXPECT_LE(static_cast<int32_t>(text.size()), f.GetStringMaxSize()) << label;
    // The name words are skipped by their length in the format, so only
    // texts without them are read back.
    if (named) continue;
    double back = 0;
    ASSERT_NO_THROW(back = f.ToDate(text)) << label;
    EXPECT_EQ(Parts(back), want.Read()) << label;
  }
}

// Python's datetime over random date-times of years 1 to 9999: the
// calendar functions, and a text with every word of TOSTRING.
TEST_F(DateFormatTest, AgreesWithPythonCalendar) {
  std::ifstream in(std::string(QLV_TEST_DATA_DIR) + "/expressions/calendar.txt");
  ASSERT_TRUE(in.good());
  std::string line, format;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.rfind("# format ", 0) == 0) format = line.substr(9);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int64_t ordinal;
    int32_t ms, y, m, d, doy, isoYear, isoWeek, isoDay, sundayDay, week;
    std::string text;
    row >> ordinal >> ms >> y >> m >> d >> doy >> isoYear >> isoWeek >> isoDay >> sundayDay >> week >> text;
    ASSERT_FALSE(row.fail()) << line;
    const double day = static_cast<double>(ordinal - kQLVDateDelta);
    const double time = ms / 86400000.0;
    const double dt = day < 0 ? day - time : day + time;
    EXPECT_EQ(YearOfDate(dt), y) << line;
    EXPECT_EQ(MonthOfDate(dt), m) << line;
    EXPECT_EQ(StartOfYearDate(dt), day - (doy - 1)) << line;
    EXPECT_EQ(DayOfYearNumber(dt), doy) << line;
    EXPECT_EQ(ISODayOfWeek(dt), isoDay) << line;
    EXPECT_EQ(DayOfWeekSundayFirst(dt), sundayDay) << line;
    int32_t wy, ww, wd;
    DecodeISOWeek(dt, wy, ww, wd);
    EXPECT_EQ(wy, isoYear) << line;
    EXPECT_EQ(ww, isoWeek) << line;
    EXPECT_EQ(wd, isoDay) << line;
    EXPECT_EQ(ISOWeekNumber(dt), isoWeek) << line;
    EXPECT_EQ(WeekOfYearMondayStart(dt), week) << line;
    EXPECT_EQ(HourOfTime(dt), ms / 3600000) << line;
    EXPECT_EQ(Narrow(TDateFormater(Utf8ToWide(format)).TOString(dt)), text) << line;
    ++rows;
  }
  EXPECT_GT(rows, 2000);
}

TEST_F(DateFormatTest, CalendarEdges) {
  int32_t y, w, d;
  DecodeISOWeek(At({2021, 1, 1}), y, w, d);  // a Friday
  EXPECT_EQ(y, 2020);
  EXPECT_EQ(w, 53);
  EXPECT_EQ(d, 5);
  DecodeISOWeek(At({2024, 12, 30}), y, w, d);  // a Monday
  EXPECT_EQ(y, 2025);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(WeekOfYearMondayStart(At({2023, 1, 1})), 1);  // a Sunday
  EXPECT_EQ(WeekOfYearMondayStart(At({2023, 1, 2})), 2);
  // Outside the calendar there are no parts, and nothing breaks.
  for (double bad : {1e300, -1e300, 3e6, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(YearOfDate(bad), 0);
    EXPECT_EQ(DayOfYearNumber(bad), 0);
    EXPECT_EQ(ISOWeekNumber(bad), 0);
    EXPECT_EQ(WeekOfYearMondayStart(bad), 0);
    EXPECT_EQ(DayOfWeekSundayFirst(bad), 0);
    const TDateFormater f(u"YYYY-MM-DD DAY MONTH RM DDD DW Q HH24:NN");
    EXPECT_LE(static_cast<int32_t>(f.TOString(bad).size()), f.GetStringMaxSize());
  }
  EXPECT_EQ(DayNames[1], u"Sunday");
  EXPECT_EQ(DayNames[7], u"Saturday");
  EXPECT_EQ(MonthNames[1], u"January");
  EXPECT_EQ(MonthNames[12], u"December");
}

}  // namespace
}  // namespace qlv
