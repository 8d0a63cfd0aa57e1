/*
 * Table-driven checks of small helpers: tick arithmetic and wait levels for locks, name splitting,
 * text case and comparison, hash mixing, calendar days and buffer growth. The tests share no state
 * and can run in any order. Most rows sit on either side of a limit, so a change in rounding or in
 * a comparison shows up as one failing row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVLockWait.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/base/QLVStringRoutines.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using namespace test;

TEST(LockWaitTest, TicksAndLevels) {
  // From 4294967290 the counter takes 6 ticks to reach 0 and 5 more to reach 5, which makes 11.
  EXPECT_EQ(TicksElapsed(5, 4294967295u - 5), 11u);
  EXPECT_EQ(TicksElapsed(1000, 400), 600u);
  EXPECT_EQ(TicksElapsed(7, 7), 0u);
  // With a maximum of 40960 the level is elapsed * 255 / maximum, rounded down: 160 gives 0.996
  // and so 0, 161 gives 1.002 and so 1. 255 is kept for a wait that has reached its maximum, which
  // a maximum of 0 does at once. The row 50 of 100 expects 50, not 127, so a short maximum is not
  // stretched over the full range.
  struct Case {
    uint32_t elapsed, maxWait;
    uint8_t level;
  } cases[] = {{1, 40960, 0}, {2000, 40960, 12}, {40959, 40960, 254}, {40960, 40960, 255}, {50000, 40960, 255},
               {50, 100, 50}, {0, 0, 255},       {160, 40960, 0},     {161, 40960, 1},     {2, 255, 2}};
  for (const auto& c : cases) {
    // Also across the wrap of the counter.
    for (uint32_t start : {1000u, 4294967295u - 10}) {
      EXPECT_EQ(LockWaitLevelAt(start + c.elapsed, start, c.maxWait), c.level) << c.elapsed << "/" << c.maxWait;
    }
  }
  EXPECT_EQ(GetLockWaitLevel(GetTicks(), 0), 255);
}

// The result is the product of the two numbers, with a second number of 0 counted as 1. A negative
// first number is refused even then, and 100000 * 100000 is reported as an overflow since it does
// not fit in 32 bits.
TEST(LockWaitTest, MaxLockWaitTime) {
  EXPECT_EQ(GetMaxLockWaitTime({1000, 1}), 1000);
  EXPECT_EQ(GetMaxLockWaitTime({1000, 0}), 1000);
  EXPECT_EQ(GetMaxLockWaitTime({100, 25}), 2500);
  EXPECT_THROW(GetMaxLockWaitTime({-1, 10}), EQLVRangeError);
  EXPECT_THROW(GetMaxLockWaitTime({-1, 0}), EQLVRangeError);
  EXPECT_THROW(GetMaxLockWaitTime({100000, 100000}), EQLVIntOverflow);
}

TEST(StringRoutinesTest, SplitNameList) {
  using V = std::vector<std::u16string>;
  // Items are tested for emptiness before they are trimmed. Two adjacent separators therefore
  // yield nothing, while an item of blanks yields an empty name. Trimming also removes control
  // characters such as \x01 and \x1F.
  struct Case {
    std::u16string text;
    V names;
  } cases[] = {
      {u"a; b,,c", V{u"a", u"b", u"c"}},
      {u" x ", V{u" x "}},  // no separator: kept whole
      {u"", V{}},
      {u";a;", V{u"a"}},
      {u"a;\t ;b", V{u"a", u"", u"b"}},  // a blank item is kept, trimmed to empty
      {u",,", V{}},
      {u"\x01q\x1F,r", V{u"q", u"r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitNameList(c.text), c.names);
}

TEST(StringRoutinesTest, TextRoutines) {
  EXPECT_FALSE(HasNonLatin1Chars(u""));
  // U+00FF is the last Latin-1 character and U+0100 the first beyond it.
  EXPECT_FALSE(HasNonLatin1Chars(u"abc\u00FF"));
  EXPECT_TRUE(HasNonLatin1Chars(u"ab\u0100"));
  EXPECT_EQ(CompareWideStrings(u"abc", u"ABC", false), 0);
  EXPECT_NE(CompareWideStrings(u"abc", u"ABC", true), 0);
  EXPECT_EQ(CompareWideStrings(u"a", u"b", true), -1);
  EXPECT_EQ(CompareWideStrings(u"b", u"A", false), 1);
  EXPECT_EQ(UpperCaseWideString(u"stra\u00DFe \u00E4"), u"STRA\u00DFE \u00C4");
  EXPECT_EQ(LowerCaseWideString(u"ABC\u00C4"), u"abc\u00E4");
  EXPECT_EQ(AnsiStrLen(nullptr), 0);
  EXPECT_EQ(AnsiStrLen("abc"), 3);

  std::string name = MakeUniqueObjectName("TMP");
  // TMP, 1 to 10 digits, "_", the thread's number.
  size_t sep = name.find('_');
  // Stops the test here, because the slicing below needs a real separator position.
  ASSERT_NE(sep, std::string::npos) << name;
  std::string number = name.substr(3, sep - 3), thread = name.substr(sep + 1);
  EXPECT_EQ(name.substr(0, 3), "TMP");
  EXPECT_TRUE(!number.empty() && number.size() <= 10 && number.find_first_not_of("0123456789") == std::string::npos)
      << name;
  EXPECT_TRUE(!thread.empty() && thread.find_first_not_of("0123456789") == std::string::npos) << name;
}

TEST(StringRoutinesTest, CombineHash32) {
  // A zero second value leaves the first unchanged for each counter, over two full cycles of 12.
  for (int k = 0; k < 24; ++k) EXPECT_EQ(CombineHash32(0xA1B2C3D4u, 0, static_cast<uint8_t>(k)), 0xA1B2C3D4u);
  EXPECT_EQ(CombineHash32(0, 0x11223344u, 0), 0x44332211u);
  EXPECT_EQ(CombineHash32(0, 0x11223344u, 12), 0x44332211u);  // counter mod 12
  // k = 2: (p3, p2, p1, p0) = (3, 1, 2, 0).
  EXPECT_EQ(CombineHash32(0, 0x11223344u, 2), 0x11332244u);
  // k = 7: (1, 3, 0, 2), with A's bytes xored in place.
  EXPECT_EQ(CombineHash32(0xFF000000u, 0x11223344u, 7), (0x33114422u ^ 0xFF000000u));
}

TEST(StringRoutinesTest, DaysAndReallocDelta) {
  // 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 is. Months outside 1 to
  // 12 give 31 instead of an error.
  EXPECT_EQ(DaysInMonthOf(2, 1900), 28);
  EXPECT_EQ(DaysInMonthOf(2, 2000), 29);
  EXPECT_EQ(DaysInMonthOf(2, 2024), 29);
  EXPECT_EQ(DaysInMonthOf(2, 2023), 28);
  EXPECT_EQ(DaysInMonthOf(4, 2001), 30);
  EXPECT_EQ(DaysInMonthOf(13, 2001), 31);
  EXPECT_EQ(DaysInMonthOf(0, 2001), 31);

  // After the first row, sizes come in pairs: the last of one band and the first of the next. The
  // limit itself belongs to the lower band, so 10240 still grows by 1024 and 10241 by 10240.
  struct Case {
    int64_t size, delta;
  } cases[] = {{0, 1024},
               {10240, 1024},
               {10241, 10240},
               {102400, 10240},
               {102401, 102400},
               {1048576, 102400},
               {1048577, 1048576},
               {10485760, 1048576},
               {10485761, 2097152},
               {104857600, 2097152},
               {104857601, 10485760},
               {1073741824, 10485760},
               {1073741825, 104857600}};
  for (const auto& c : cases) EXPECT_EQ(GetReallocDelta(c.size), c.delta) << c.size;
}

}  // namespace
}  // namespace qlv
