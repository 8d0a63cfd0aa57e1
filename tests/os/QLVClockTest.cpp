#include "platform/os/QLVClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace qlv {
namespace {

TEST(QLVClock, TicksAndCounterMoveForwardAcrossASleep) {
  const uint32_t t0 = GetTickCount();
  const int64_t c0 = PerformanceCounter();
  SleepMs(5);
  const uint32_t t1 = GetTickCount();
  const int64_t c1 = PerformanceCounter();
  EXPECT_GE(t1 - t0, 5u);
  EXPECT_LT(t1 - t0, 60000u);
  EXPECT_GE(c1 - c0, PerformanceFrequency() * 5 / 1000);
  EXPECT_EQ(PerformanceFrequency(), 1000000000);
}

TEST(QLVClock, CoarseTicksFollowThePreciseOnes) {
  // Read after the precise ticks, the coarse ones lag them by at most a
  // timer tick (10 ms at the slowest common rate); a pause in between only
  // puts them ahead. A loaded machine may delay a timer tick now and then,
  // so one clean round out of a few is the proof.
  bool followed = false;
  for (int round = 0; round < 5 && !followed; ++round) {
    const uint32_t precise0 = GetTickCount();
    const uint32_t coarse0 = CoarseTickCount();
    SleepMs(30);
    const uint32_t precise1 = GetTickCount();
    const uint32_t coarse1 = CoarseTickCount();
    followed = static_cast<int32_t>(precise0 - coarse0) <= 10 && static_cast<int32_t>(precise1 - coarse1) <= 10 &&
               coarse1 - coarse0 >= 15u && coarse1 - coarse0 < 60000u;
  }
  EXPECT_TRUE(followed);
}

TEST(QLVClock, NowUTCIsTheUnixTimeInDaysSince1899) {
  const time_t before = std::time(nullptr);
  const double now = NowUTC();
  const time_t after = std::time(nullptr);
  // 25569 days from 1899-12-30 to 1970-01-01.
  const double secs = (now - 25569.0) * 86400.0;
  EXPECT_GE(secs, static_cast<double>(before) - 1.0);
  EXPECT_LE(secs, static_cast<double>(after) + 1.0);
  // Whole milliseconds.
  const double ms = (now - std::floor(now)) * 86400000.0;
  EXPECT_NEAR(ms, std::round(ms), 0.01);
}

TEST(QLVClock, NowLocalFollowsTheTimeZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "XYZ-3", 1);  // three hours east of UTC, no daylight saving
  tzset();
  const double diffHours = (NowLocal() - NowUTC()) * 24.0;
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_NEAR(diffHours, 3.0, 0.01);
}

}  // namespace
}  // namespace qlv
