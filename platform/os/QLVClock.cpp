/*
 * Reads the system clocks and converts them to the units callers use. Ticks and the performance
 * counter come from monotonic clocks, so setting the wall clock does not disturb measured spans.
 * NowUTC and NowLocal read the real-time clock and share UnixMsToDateTime.
 */
#include "platform/os/QLVClock.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace qlv {

namespace {

// TDateTime of the Unix epoch (1970-01-01).
constexpr double kUnixEpochDays = 25569.0;
constexpr int64_t kMsPerDay = 86400000;

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t CoarseMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double UnixMsToDateTime(int64_t ms) {
  // Whole days and the millisecond of the day apart, so the fraction carries
  // no rounding error of a large product.
  int64_t days = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ms becomes day -1 with
  // 86399999 ms.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  return kUnixEpochDays + static_cast<double>(days) + static_cast<double>(rest) / static_cast<double>(kMsPerDay);
}

}  // namespace

uint32_t GetTickCount() { return static_cast<uint32_t>(static_cast<uint64_t>(MonotonicNs() / 1000000)); }

// This clock can lag behind the precise one; subtracting a GetTickCount start from it may wrap to
// a huge unsigned value.
uint32_t CoarseTickCount() { return static_cast<uint32_t>(static_cast<uint64_t>(CoarseMonotonicNs() / 1000000)); }

int64_t PerformanceCounter() { return MonotonicNs(); }

int64_t PerformanceFrequency() { return 1000000000; }

double NowUTC() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return UnixMsToDateTime(ms);
}

double NowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  // tm_gmtoff is in seconds east of UTC, for example 7200 at UTC+2.
  int64_t ms = (static_cast<int64_t>(ts.tv_sec) + local.tm_gmtoff) * 1000 + ts.tv_nsec / 1000000;
  return UnixMsToDateTime(ms);
}

void SleepMs(uint32_t ms) {
  // nanosleep demands less than a full second of nanoseconds: 1500 ms splits into 1 s and
  // 500000000 ns.
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace qlv
