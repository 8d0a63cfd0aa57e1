// The date function, DATEADD, DATEDIFF and TOBLOB nodes over constant
// operands.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <random>
#include <string>

#include "engine/expressions/QLVExprNodeBLOBFunction.h"
#include "engine/expressions/QLVExprNodeDateArithmetic.h"
#include "engine/expressions/QLVExprNodeDateFunction.h"
#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVLocale.h"
#include "tests/expressions/ExprTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;

// The nodes read the format locale when they are evaluated, so each test starts from en_US: texts
// such as "3/15/2024" then read month first, and month names are English. A test that switches the
// locale affects every node evaluated afterwards.
class DateNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatLocale("en_US"); }
  void TearDown() override { SetFormatLocale(""); }
};

// Builds a TDateTime: whole days from 1899-12-30 plus the time as a fraction of a day. The
// fraction counts away from zero, so before that day it is subtracted: 1899-12-29 06:00 is -1 and
// 0.25, which gives -1.25, whereas adding would give -0.75, a different moment.
double Date(int32_t y, int32_t m, int32_t d, int32_t h = 0, int32_t n = 0, int32_t s = 0, int32_t ms = 0) {
  double date = 0, time = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, date));
  EXPECT_TRUE(TryEncodeTime(h, n, s, ms, time));
  return date < 0 ? date - time : date + time;
}

// A constant of type `t` (bftDateTime, bftDate or bftTime) at `dt`.
P At(double dt, TQLVBaseFieldType t = bftDateTime) {
  TQLVVariant v(t);
  v.SetAsTDateTime(dt);
  return ConstOf(v);
}

// Builds a function node that owns `arg`; a null `arg` stands for a call without argument. The
// format matters to TODATE and TOSTRING, and the date parts are built without one.
std::unique_ptr<TQLVExprNodeDateFunction> Fn(TQLVDataOperator op, P arg = nullptr, std::u16string_view format = {}) {
  return std::make_unique<TQLVExprNodeDateFunction>(nullptr, op, std::move(arg), format);
}

// Null gets a text of its own, so that a failed check shows it apart from an empty or zero result.
std::string Text(const TQLVVariant* v) { return v->IsNull() ? "<null>" : WideToUtf8(v->AsWideString()); }

TEST_F(DateNodeTest, DateParts) {
  const double sunday = Date(2023, 12, 31, 23, 59, 58, 999);
  const double sep30 = Date(2024, 9, 30, 7, 8, 9, 10);
  const double oct1 = Date(2024, 10, 1);
  // The rows pin where each count starts. WEEKDAY runs from Sunday = 1 and DAYOFWEEK from Monday =
  // 1, so the Sunday gives 1 and 7. The ISO week follows the year that holds most of the week:
  // 2021-01-01 is still in week 53 and 2024-12-30 already in week 1. WEEK starts with 1 on January
  // 1 and steps on Monday: Sunday 2023-01-01 is 1, the next day 2.
  const struct {
    TQLVDataOperator op;
    double at;
    std::string want;
  } cases[] = {
      {doYEAR, sunday, "2023"},
      {doMONTH, sunday, "12"},
      {doDAY, sunday, "31"},
      {doQUARTER, sep30, "3"},
      {doQUARTER, oct1, "4"},
      {doQUARTER, Date(2024, 1, 1), "1"},
      {doWEEKDAY, sunday, "1"},
      {doDAYOFWEEK, sunday, "7"},
      {doDAYNAME, sunday, "Sunday"},
      {doWEEKDAY, sep30, "2"},
      {doDAYOFWEEK, sep30, "1"},
      {doDAYNAME, sep30, "Monday"},
      {doMONTHNAME, sep30, "September"},
      {doMONTHNAME, oct1, "October"},
      {doHOUR, sunday, "23"},
      {doMINUTE, sunday, "59"},
      {doSECOND, sunday, "58"},
      {doMSECOND, sunday, "999"},
      {doHOUR, sep30, "7"},
      {doMSECOND, sep30, "10"},
      {doDAYOFYEAR, sunday, "365"},
      {doDAYOFYEAR, oct1, "275"},
      {doISOWEEK, Date(2021, 1, 1), "53"},
      {doISOWEEK, Date(2024, 12, 30), "1"},
      {doWEEK, Date(2023, 1, 1), "1"},
      {doWEEK, Date(2023, 1, 2), "2"},
      {doYEAR, Date(1, 1, 1), "1"},
      {doDAYNAME, Date(1, 1, 1), "Monday"},
      {doYEAR, Date(9999, 12, 31), "9999"},
  };
  for (const auto& c : cases) {
    auto n = Fn(c.op, At(c.at));
    const TQLVVariant* v = n->GetDataValue();
    EXPECT_EQ(Text(v), c.want) << OperatorDisplayName(c.op) << int(c.op);
    // The two name functions give wide text and report size 9, the length of the longest names,
    // "September" and "Wednesday". The numeric parts are unsigned 16-bit values and report size 0.
    const bool name = c.op == doDAYNAME || c.op == doMONTHNAME;
    EXPECT_EQ(v->DataType(), name ? bftWideVarchar : bftUnsignedInt16) << int(c.op);
    EXPECT_EQ(n->GetDataType(), name ? aftString : aftWord);
    EXPECT_EQ(n->GetDataSize(), name ? 9 : 0);
    // The names stay English whatever the locale.
    if (name) {
      SetFormatLocale("de_DE");
      EXPECT_EQ(Text(n->GetDataValue()), c.want);
      SetFormatLocale("en_US");
    }
  }
  // A date part of a text reads it as a date-time; of a time, 1899-12-30.
  EXPECT_EQ(Text(Fn(doMONTH, Str("3/15/2024"))->GetDataValue()), "3");
  EXPECT_EQ(Text(Fn(doYEAR, At(0.75, bftTime))->GetDataValue()), "1899");
  // A time is a fraction of a day: 0.75 * 24 = 18.
  EXPECT_EQ(Text(Fn(doHOUR, At(0.75, bftTime))->GetDataValue()), "18");
}

TEST_F(DateNodeTest, NullsAndMissingArguments) {
  for (TQLVDataOperator op : {doYEAR, doMONTH, doDAY, doDAYNAME, doMONTHNAME, doHOUR, doMSECOND, doDAYOFYEAR, doISOWEEK,
                              doWEEK, doTODATE, doTOString}) {
    auto n = Fn(op, Null(bftDateTime), u"YYYY");
    EXPECT_TRUE(n->GetDataValue()->IsNull()) << int(op);
    // A row after a present value is null again.
    auto m = Fn(op, At(Date(2024, 5, 6)), u"YYYY");
    // TODATE parses its operand by the format, so it gets a text that fits "YYYY" instead of the
    // date constant.
    if (op == doTODATE) m = Fn(op, Str("2024"), u"YYYY");
    EXPECT_FALSE(m->GetDataValue()->IsNull()) << int(op);
  }
  // One node is evaluated twice here, with its operand replaced in between; the result of the
  // first evaluation must not survive into the null row.
  auto n = Fn(doYEAR, At(Date(2024, 5, 6)));
  EXPECT_FALSE(n->GetDataValue()->IsNull());
  n->ReplaceChild(0, Null());
  EXPECT_TRUE(n->GetDataValue()->IsNull());

  // A date part without argument.
  for (TQLVDataOperator op : {doYEAR, doDAYNAME, doMSECOND, doWEEK}) ExpectCode(11606, [&] { Fn(op)->GetDataValue(); });
  // A value outside the calendar has no parts.
  TQLVVariant far(bftDateTime);
  // The pair is a day number and the milliseconds within that day; this day number lies far beyond
  // year 9999.
  far.SetAsQLVDateTime({INT32_MAX - 1, 0});
  EXPECT_TRUE(Fn(doYEAR, ConstOf(far))->GetDataValue()->IsNull());
  // A null count in DATEADD is an error, not a null.
  TQLVExprNodeDateAddFunction add(nullptr, dpDAY, Null(bftSignedInt32), At(Date(2024, 1, 1)));
  ExpectCode(30016, [&] { add.GetDataValue(); });
}

TEST_F(DateNodeTest, OperatorsOutsideTheFunctions) {
  // None of these operators belongs to the date function node. It can still be built with one:
  // reading the value or the type raises, each with its own code, while the size is just 0.
  for (TQLVDataOperator op : {doADD, doUNDEFINED, doTOBLOB, doSubQuery}) {
    auto n = Fn(op, At(1));
    ExpectCode(30130, [&] { n->GetDataValue(); });
    ExpectCode(30287, [&] { n->GetDataType(); });
    EXPECT_EQ(n->GetDataSize(), 0);
  }
  // The hex text "41" is well formed, so the constructor accepts it; the operator is checked only
  // when the value is read.
  TQLVExprNodeBLOBFunction blob(nullptr, doHEX, "41", bvfHEX);
  ExpectCode(11343, [&] { blob.GetDataValue(); });
}

TEST_F(DateNodeTest, CurrentDateAndTime) {
  // The clock is read before and after the three evaluations, so the moment of SYSDATE must lie
  // between the two readings. Moving either reading inside would break the bounds.
  const double before = NowLocal();
  auto now = Fn(doSYSDATE);
  auto today = Fn(doCURRENT_DATE);
  auto time = Fn(doCURRENT_TIME);
  const double t = now->GetDataValue()->AsTDateTime();
  const double d = today->GetDataValue()->AsTDateTime();
  const double h = time->GetDataValue()->AsTDateTime();
  const double after = NowLocal();
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(now->GetDataValue()->DataType(), bftDateTime);
  EXPECT_EQ(today->GetDataValue()->DataType(), bftDate);
  EXPECT_EQ(time->GetDataValue()->DataType(), bftTime);
  // Midnight may pass between the two clock readings, so the date may be that of either one.
  EXPECT_TRUE(d == std::trunc(before) || d == std::trunc(after));
  // A current time has no day part, so its whole-number part is zero.
  EXPECT_EQ(std::trunc(h), 0);
  // All three nodes declare aftDateTime, although their values carry three different base types.
  for (auto* n : {now.get(), today.get(), time.get()}) {
    EXPECT_EQ(n->GetDataType(), aftDateTime);
    EXPECT_EQ(n->GetDataSize(), 0);
  }
}

TEST_F(DateNodeTest, ToDateTypesFollowWhatWasRead) {
  // The result type follows the value read, not the elements of the format. A zero time gives a
  // date, even when the format asks for hours; a time on day 0 gives a time; both together give a
  // date-time. So "31.01.2024 00:00" is a date, and "00:00" alone is also a date, of value 0.
  const struct {
    std::u16string_view format;
    std::string text;
    TQLVBaseFieldType type;
    double want;
  } cases[] = {
      {u"HH24:NN", "13:45", bftTime, Date(1899, 12, 30, 13, 45)},
      {u"DD.MM.YYYY", "31.01.2024", bftDate, Date(2024, 1, 31)},
      {u"DD.MM.YYYY HH24:NN", "31.01.2024 00:00", bftDate, Date(2024, 1, 31)},
      {u"DD.MM.YYYY HH24:NN", "31.01.2024 06:30", bftDateTime, Date(2024, 1, 31, 6, 30)},
      {u"DD.MM.YYYY HH24:NN", "31.01.1024 06:30", bftDateTime, Date(1024, 1, 31, 6, 30)},
      {u"HH24:NN", "00:00", bftDate, 0},
  };
  for (const auto& c : cases) {
    auto n = Fn(doTODATE, Str(c.text), c.format);
    const TQLVVariant* v = n->GetDataValue();
    EXPECT_EQ(v->DataType(), c.type) << c.text;
    EXPECT_EQ(v->AsTDateTime(), c.want) << c.text;
    EXPECT_EQ(n->GetDataType(), aftDateTime);
  }
  // Each row starts from a date-time: a time, then a date, then a moment.
  auto n = Fn(doTODATE, Str("12:00"), u"HH24:NN");
  EXPECT_EQ(n->GetDataValue()->DataType(), bftTime);
  // The same node runs through all rows, so a type set by one row must not leak into the next: the
  // null row reports a date-time, although the row before it was a time.
  const std::pair<std::string, TQLVBaseFieldType> rows[] = {
      {"12:00", bftTime}, {"", bftDateTime}, {"00:00", bftDate}, {"23:59", bftTime}};
  for (const auto& [text, type] : rows) {
    // The cast relies on child 0 being the constant node that Str created; changing its value in
    // place plays the part of moving to the next row.
    static_cast<TQLVExprNodeConst*>(n->Child(0))->SetDataValue(*Str(text)->GetDataValue(), true);
    EXPECT_EQ(n->GetDataValue()->DataType(), type) << text;
  }
  // Errors of the format model pass through.
  ExpectCode(30129, [] { Fn(doTODATE, Str("01:30 XX"), u"HH12:NN AMPM")->GetDataValue(); });
  // April has 30 days, so this text fits the format but names no real date, which has its own
  // error code.
  ExpectCode(30288, [] { Fn(doTODATE, Str("31.04.2024"), u"DD.MM.YYYY")->GetDataValue(); });
}

TEST_F(DateNodeTest, ToStringWritesTheFormat) {
  // With AMPM in the format, HH writes the 12-hour clock: 14:05 becomes "02:05 PM". The operand's
  // seconds are dropped because no element asks for them.
  auto n = Fn(doTOString, At(Date(2024, 4, 3, 14, 5, 9)), u"DAY, DD MONTH YYYY HH:NN AMPM");
  const TQLVVariant* v = n->GetDataValue();
  EXPECT_EQ(Text(v), "Wednesday, 03 April 2024 02:05 PM");
  EXPECT_EQ(v->DataType(), bftChar);
  EXPECT_EQ(n->GetDataType(), aftString);
  // The declared size adds up the widest result of each element plus the literals between them: 12
  // for DAY, 2 for ", ", 2 for DD, 9 for MONTH and so on, 40 in all. The text above takes only 33,
  // so the size is an upper bound and not the length of this value.
  EXPECT_EQ(n->GetDataSize(), 12 + 2 + 2 + 1 + 9 + 1 + 4 + 1 + 2 + 1 + 2 + 1 + 2);
  // A text operand is first read by the rules of the locale, month first in en_US, and only then
  // written in the format.
  EXPECT_EQ(Text(Fn(doTOString, Str("1/31/2024"), u"DD.MM.YYYY")->GetDataValue()), "31.01.2024");
  // An empty text is null.
  EXPECT_TRUE(Fn(doTOString, At(1), u"")->GetDataValue()->IsNull());

  // Latin names become 8-bit text; names beyond it stay wide, row by row.
  auto names = Fn(doTOString, At(Date(2024, 3, 1)), u"MONTH");
  // `names` was built under en_US and is not rebuilt, so the changes below show that the month
  // name is looked up at each evaluation.
  SetFormatLocale("de_DE");
  EXPECT_EQ(Text(names->GetDataValue()), "M\xC3\xA4rz");
  EXPECT_EQ(names->GetDataValue()->DataType(), bftChar);
  SetFormatLocale("ru_RU");
  // Kept as a string of its own, because `names` is evaluated again under en_US before the
  // comparison at the end.
  const std::u16string russian = names->GetDataValue()->AsWideString();
  EXPECT_EQ(names->GetDataValue()->DataType(), bftWideVarchar);
  // The month names are indexed from 0, so March is at 2.
  EXPECT_EQ(russian, FormatSettings().longMonthNames[2]);
  SetFormatLocale("en_US");
  EXPECT_EQ(Text(names->GetDataValue()), "March");
  EXPECT_EQ(names->GetDataValue()->DataType(), bftChar);
  SetFormatLocale("ru_RU");
  EXPECT_EQ(names->GetDataValue()->AsWideString(), russian);
}

// TODATE over TOSTRING of the same format gives the moment back, typed by
// what the format holds.
TEST_F(DateNodeTest, ToDateReadsWhatToStringWrote) {
  // The hour after midnight tests the 12-hour formats: 00:41 is written as 12:41 AM and must come
  // back as hour 0, not 12.
  const double at = Date(1987, 11, 29, 0, 41, 7, 250);
  // `want` holds only what survives the format. Without seconds in it, 00:41:07.250 comes back as
  // 00:41:00; without a date, the time lands on day 0, 1899-12-30. With YY the year travels as two
  // digits and must return as 1987.
  const struct {
    std::u16string_view format;
    double want;
    TQLVBaseFieldType type;
  } cases[] = {
      {u"YYYY-MM-DD HH24:NN:SS.ZZZ", at, bftDateTime},
      {u"D. RM YY H:NN AMPM", Date(1987, 11, 29, 0, 41), bftDateTime},
      {u"DD/MM/YYYY", Date(1987, 11, 29), bftDate},
      {u"HH12:NN:SS AMPM", Date(1899, 12, 30, 0, 41, 7), bftTime},
  };
  for (const auto& c : cases) {
    // The TOSTRING node is the operand of the TODATE node, so one evaluation of the outer node
    // runs the whole round trip.
    auto n = Fn(doTODATE, Fn(doTOString, At(at), c.format), c.format);
    const TQLVVariant* v = n->GetDataValue();
    EXPECT_EQ(v->DataType(), c.type);
    EXPECT_EQ(v->AsTDateTime(), c.want) << WideToUtf8(std::u16string(c.format));
  }
}

// SQLite's strftime over random moments of years 1 to 9999: the text of
// TOSTRING, the day of the year and the day of the week.
TEST_F(DateNodeTest, AgreesWithSQLiteStrftime) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  // The first column matches the TOSTRING format below, milliseconds included. The second holds a
  // three-digit day of the year, a space and the weekday from 0 for Sunday, such as "365 0" for
  // 2023-12-31.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT strftime('%Y-%m-%d %H:%M:%f', ?1), strftime('%j %w', ?1)", -1, &q, nullptr),
            SQLITE_OK);
  // The three nodes are built once with a placeholder operand, and the loop gives them each new
  // moment, so reuse across rows is tested as well.
  auto text = Fn(doTOString, At(0), u"YYYY-MM-DD HH24:NN:SS.ZZZ");
  auto dayOfYear = Fn(doDAYOFYEAR, At(0));
  auto weekday = Fn(doWEEKDAY, At(0));
  // The fixed seed yields the same 3000 moments on every run, so a failure can be repeated.
  std::mt19937 rng(20261212);
  for (int i = 0; i < 3000; ++i) {
    // Years 1 to 9999 have 3652059 days. The remainder plus 1 gives a day number from 1 to
    // 3652059, and taking off kQLVDateDelta makes it relative to 1899-12-30, as the Julian day
    // below needs. SetAsQLVDateTime wants the unshifted number, so the delta is added back there.
    const int32_t day = static_cast<int32_t>(rng() % 3652059) + 1 - kQLVDateDelta;
    const int32_t ms = static_cast<int32_t>(rng() % 86400000);
    TQLVVariant v(bftDateTime);
    v.SetAsQLVDateTime({day + kQLVDateDelta, ms});
    for (auto* n : {text.get(), dayOfYear.get(), weekday.get()})
      static_cast<TQLVExprNodeConst*>(n->Child(0))->SetDataValue(v, true);
    // The Julian day of the moment; 1899-12-30 00:00 is 2415018.5.
    sqlite3_bind_double(q, 1, 2415018.5 + day + ms / 86400000.0);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    // The column texts belong to the statement and end with its reset, so both are copied into
    // strings first.
    const std::string want(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    const std::string parts(reinterpret_cast<const char*>(sqlite3_column_text(q, 1)));
    // A statement that has been stepped must be reset before the next round can bind a new value
    // to it.
    sqlite3_reset(q);
    EXPECT_EQ(Text(text->GetDataValue()), want);
    EXPECT_EQ(dayOfYear->GetDataValue()->AsInteger(), std::stoi(parts.substr(0, 3))) << want;
    // The weekday starts at position 4, after three digits and the space. SQLite counts Sunday as
    // 0 and WEEKDAY counts it as 1, hence the + 1.
    EXPECT_EQ(weekday->GetDataValue()->AsInteger(), std::stoi(parts.substr(4)) + 1) << want;
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}

TEST_F(DateNodeTest, CopiesOfDateFunctions) {
  auto n = Fn(doTOString, At(Date(2024, 4, 3)), u"DD.MM.YYYY");
  // The copy must carry the operator, the format and the operand: a lost format would change both
  // the text and the size, which is 2 + 1 + 2 + 1 + 4 = 10.
  TQLVExprNodePtr copy = n->MakeCopy(nullptr);
  EXPECT_EQ(copy->DataOperator(), doTOString);
  EXPECT_EQ(Text(copy->GetDataValue()), "03.04.2024");
  EXPECT_EQ(copy->GetDataSize(), 10);
  EXPECT_TRUE(copy->CaseInsensitive());
  auto other = Fn(doYEAR, At(1));
  TQLVExprNodeDateAddFunction add(nullptr, dpDAY, Int(1), At(1));
  // Assign takes only a node of a matching class; a DATEADD node is refused as the source of a
  // date function node.
  ExpectCode(12192, [&] { other->Assign(&add); });
}

TEST_F(DateNodeTest, DateAdd) {
  // When the target month is too short, months, quarters and years fall back to its last day:
  // January 31 plus one month is February 29 in 2024 and 28 in 2023. The time of day is kept, as
  // the quarter row shows with 08:00. The last row would land in year 0, outside the calendar, and
  // gives null.
  const struct {
    TQLVDatePart part;
    int32_t n;
    double from;
    double want;  // -1: null
  } cases[] = {
      {dpMONTH, 1, Date(2024, 1, 31), Date(2024, 2, 29)},
      {dpMONTH, 1, Date(2023, 1, 31), Date(2023, 2, 28)},
      {dpYEAR, 1, Date(2020, 2, 29), Date(2021, 2, 28)},
      {dpQUARTER, -1, Date(2024, 5, 31, 8), Date(2024, 2, 29, 8)},
      {dpDAY, -1, Date(2021, 1, 1), Date(2020, 12, 31)},
      {dpWEEK, 2, Date(2024, 12, 25), Date(2025, 1, 8)},
      {dpHOUR, 1, Date(2020, 12, 31, 23, 30), Date(2021, 1, 1, 0, 30)},
      {dpMILLISECOND, 1, Date(2020, 12, 31, 23, 59, 59, 999), Date(2021, 1, 1)},
      // An unknown part leaves the date.
      {dpUNDEFINED, 5, Date(2024, 7, 1), Date(2024, 7, 1)},
      {dpYEAR, -1, Date(1, 6, 1), -1},
  };
  for (const auto& c : cases) {
    TQLVExprNodeDateAddFunction n(nullptr, c.part, Int(c.n), At(c.from));
    const TQLVVariant* v = n.GetDataValue();
    // As a date, -1 would be 1899-12-29, so no row of this table can expect that day.
    if (c.want == -1) {
      EXPECT_TRUE(v->IsNull());
      continue;
    }
    EXPECT_EQ(v->AsTDateTime(), c.want) << int(c.part);
    EXPECT_EQ(v->DataType(), bftDateTime);
    EXPECT_EQ(n.GetDataType(), aftDateTime);
  }
  // A date stays a date; a text is read as a date-time.
  TQLVExprNodeDateAddFunction onDate(nullptr, dpDAY, Int(1), At(Date(2024, 2, 28), bftDate));
  EXPECT_EQ(onDate.GetDataValue()->DataType(), bftDate);
  EXPECT_EQ(onDate.GetDataType(), aftDate);
  TQLVExprNodeDateAddFunction onText(nullptr, dpDAY, Int(1), Str("2/28/2024"));
  EXPECT_EQ(onText.GetDataValue()->DataType(), bftDateTime);
  EXPECT_EQ(onText.GetDataValue()->AsTDateTime(), Date(2024, 2, 29));
  // The text was converted for the calculation only; the operand node still holds its own text
  // value.
  EXPECT_EQ(onText.Child(0)->GetDataValue()->DataType(), bftVarchar);

  TQLVExprNodeDateAddFunction empty(nullptr, dpDAY, nullptr, nullptr);
  // Both operands are missing here, yet the error is the one that `noNumber` below gives for a
  // missing count alone, so the count is checked before the date. The type depends on the date
  // operand, hence the other code for GetDataType.
  ExpectCode(12438, [&] { empty.GetDataValue(); });
  ExpectCode(12439, [&] { empty.GetDataType(); });
  EXPECT_EQ(empty.ChildrenCount(), 0);
  TQLVExprNodeDateAddFunction noNumber(nullptr, dpDAY, nullptr, At(1));
  ExpectCode(12438, [&] { noNumber.GetDataValue(); });
}

TEST_F(DateNodeTest, CopyOfDateAddHasItsOwnOperands) {
  // The constructor takes the count before the date, but the children are stored the other way
  // round: Child(0) is the date and Child(1) the count, as the checks below show. Code that
  // replaces a child must use this order.
  TQLVExprNodeDateAddFunction n(nullptr, dpMONTH, Int(1), At(Date(2024, 1, 31)));
  TQLVExprNodePtr copy = n.MakeCopy(nullptr);
  auto* c = static_cast<TQLVExprNodeDateAddFunction*>(copy.get());
  EXPECT_EQ(c->DatePart(), dpMONTH);
  ASSERT_EQ(c->ChildrenCount(), 2);
  EXPECT_NE(c->Child(0), n.Child(0));
  EXPECT_EQ(c->Child(0)->GetDataValue()->AsTDateTime(), Date(2024, 1, 31));
  EXPECT_EQ(c->Child(1)->GetDataValue()->AsInteger(), 1);
  // Changing the copy's operands leaves the source as it was.
  static_cast<TQLVExprNodeConst*>(c->Child(1))->SetDataValue(*Int(2)->GetDataValue(), true);
  // The copy now adds 2 months to January 31 and gives March 31, while the source still adds 1 and
  // gives February 29.
  EXPECT_EQ(c->GetDataValue()->AsTDateTime(), Date(2024, 3, 31));
  EXPECT_EQ(n.GetDataValue()->AsTDateTime(), Date(2024, 2, 29));
  // Destroying the copy must not touch the operands of the source, which would happen if the two
  // shared them.
  copy.reset();
  EXPECT_EQ(n.GetDataValue()->AsTDateTime(), Date(2024, 2, 29));
  // An operand the source lacks stays missing in the copy.
  TQLVExprNodeDateAddFunction half(nullptr, dpDAY, Int(3), nullptr);
  TQLVExprNodePtr halfCopy = half.MakeCopy(nullptr);
  ExpectCode(12439, [&] { halfCopy->GetDataType(); });
}

TEST_F(DateNodeTest, DateDiff) {
  const double sat = Date(2024, 1, 6, 22);  // a Saturday
  // DATEDIFF counts the boundaries crossed, not the full units elapsed: January 1 23:00 to January
  // 2 01:00 is two hours but one day. Here a week turns on Sunday, unlike in WEEK above: Saturday
  // to Sunday is 1, Sunday to the next Saturday 0. An earlier end gives a negative count. In the
  // last row, 31 days of January and 29 of February make 60.
  const struct {
    TQLVDatePart part;
    P start, end;
    int32_t want;
  } cases[] = {
      {dpDAY, At(Date(2024, 1, 1, 23)), At(Date(2024, 1, 2, 1)), 1},
      {dpDAY, At(Date(2024, 1, 2, 1)), At(Date(2024, 1, 1, 23)), -1},
      {dpWEEK, At(sat), At(sat + 1), 1},
      {dpWEEK, At(sat + 1), At(sat + 7), 0},
      {dpYEAR, At(Date(2023, 12, 31)), At(Date(2024, 1, 1)), 1},
      {dpQUARTER, At(Date(2024, 3, 31)), At(Date(2024, 4, 1)), 1},
      {dpMINUTE, At(Date(2024, 1, 1, 23, 59)), At(Date(2024, 1, 2, 0, 1)), 2},
      // Dates, times and date-times mix.
      {dpHOUR, At(Date(2024, 1, 1, 10)), At(Date(2024, 1, 1), bftDate), -10},
      {dpHOUR, At(Date(2024, 1, 1), bftDate), At(Date(2024, 1, 1, 10)), 10},
      {dpMINUTE, At(Date(1899, 12, 30, 8), bftTime), At(Date(1899, 12, 30, 9, 30), bftTime), 90},
      {dpDAY, Str("1/1/2024"), At(Date(2024, 3, 1), bftDate), 60},
  };
  for (const auto& c : cases) {
    // The node takes ownership of its operands, so it gets copies; the table is const, and its
    // originals are still needed for the type checks below.
    TQLVExprNodeDateDiffFunction n(nullptr, c.part, c.start->MakeCopy(nullptr), c.end->MakeCopy(nullptr));
    const TQLVVariant* v = n.GetDataValue();
    ASSERT_FALSE(v->IsNull()) << int(c.part) << " want " << c.want;
    EXPECT_EQ(v->DataType(), bftSignedInt32);
    EXPECT_EQ(v->AsInteger(), c.want) << int(c.part);
    // The operands keep their own types.
    EXPECT_EQ(n.Child(0)->GetDataValue()->DataType(), c.start->GetDataValue()->DataType());
    EXPECT_EQ(n.Child(1)->GetDataValue()->DataType(), c.end->GetDataValue()->DataType());
    EXPECT_EQ(n.GetDataType(), aftInteger);
    EXPECT_EQ(n.GetDataSize(), 0);
  }
  // Nulls and texts that are no date give null.
  TQLVExprNodeDateDiffFunction withNull(nullptr, dpDAY, At(1), Null(bftDateTime));
  EXPECT_TRUE(withNull.GetDataValue()->IsNull());
  TQLVExprNodeDateDiffFunction garbage(nullptr, dpDAY, At(1), Str("garbage"));
  EXPECT_TRUE(garbage.GetDataValue()->IsNull());
  // Beyond 32 bits is null.
  TQLVExprNodeDateDiffFunction far(nullptr, dpMILLISECOND, At(Date(2021, 1, 1)), At(Date(2021, 1, 31)));
  // Thirty days are 30 * 86400000 = 2592000000 milliseconds, more than the 2147483647 that a
  // signed 32-bit result can hold.
  EXPECT_TRUE(far.GetDataValue()->IsNull());

  // A missing operand is an error, unlike a null one, and each side has its own code.
  TQLVExprNodeDateDiffFunction noStart(nullptr, dpDAY, nullptr, At(1));
  ExpectCode(12449, [&] { noStart.GetDataValue(); });
  TQLVExprNodeDateDiffFunction noEnd(nullptr, dpDAY, At(1), nullptr);
  ExpectCode(12450, [&] { noEnd.GetDataValue(); });

  TQLVExprNodeDateDiffFunction n(nullptr, dpWEEK, At(sat), At(sat + 8));
  TQLVExprNodePtr copy = n.MakeCopy(nullptr);
  EXPECT_EQ(static_cast<TQLVExprNodeDateDiffFunction*>(copy.get())->DatePart(), dpWEEK);
  // Eight days after the Saturday is Sunday, January 14, so the Sundays of January 7 and 14 are
  // both crossed.
  EXPECT_EQ(copy->GetDataValue()->AsInteger(), 2);
  EXPECT_NE(copy->Child(0), n.Child(0));
  EXPECT_EQ(n.GetDataValue()->AsInteger(), 2);
}

TEST_F(DateNodeTest, ToBlob) {
  // Hex digits may be lower case, as in "00ff". That row decodes to a zero byte and 0xFF, so the
  // expected string is built with an explicit length; otherwise it would end at the zero.
  const struct {
    std::string text;
    TQLVBLOBValueFormat format;
    std::string want;
  } cases[] = {
      {"414243", bvfHEX, "ABC"},
      {"QUJD", bvfMIME64, "ABC"},
      {"00ff", bvfHEX, std::string("\0\xFF", 2)},
      {"SGVsbG8sIHdvcmxkIQ==", bvfMIME64, "Hello, world!"},
      // Base64 skips what is not of its alphabet.
      {"Q U*J\nD", bvfMIME64, "ABC"},
  };
  for (const auto& c : cases) {
    TQLVExprNodeBLOBFunction n(nullptr, doTOBLOB, c.text, c.format);
    const TQLVVariant* v = n.GetDataValue();
    ASSERT_FALSE(v->IsNull()) << c.text;
    EXPECT_EQ(v->DataType(), bftBlob);
    // The bytes are compared by DataSize, since a blob may hold zeros and has no terminator to
    // rely on.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->PData()), static_cast<size_t>(v->DataSize())), c.want);
    EXPECT_EQ(n.GetDataType(), aftBlob);
    EXPECT_EQ(n.GetDataSize(), 0);
    TQLVExprNodePtr copy = n.MakeCopy(nullptr);
    // The copy holds its own buffer with the same content, so neither node depends on the lifetime
    // of the other.
    EXPECT_NE(copy->GetDataValue()->PData(), v->PData());
    EXPECT_EQ(copy->GetDataValue()->DataSize(), v->DataSize());
  }
  TQLVExprNodeBLOBFunction empty(nullptr, doTOBLOB, "", bvfHEX);
  EXPECT_TRUE(empty.GetDataValue()->IsNull());
  // The null result is still typed as a blob.
  EXPECT_EQ(empty.GetDataValue()->DataType(), bftBlob);

  // The text is decoded in the constructor, so a bad digit raises before any value is read. The
  // message quotes the text and gives the format as a number, 1 for bvfHEX.
  const std::string hexError = ExpectCode(11344, [] { TQLVExprNodeBLOBFunction(nullptr, doTOBLOB, "4G", bvfHEX); });
  EXPECT_NE(hexError.find("\"4G\", format = 1"), std::string::npos) << hexError;
}

}  // namespace
}  // namespace qlv
