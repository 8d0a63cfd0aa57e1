// Time sources of the engine: a wrapping millisecond tick for lock waits and
// cache sweeps, a high-resolution counter for measurements, the wall clock as
// a TDateTime, and a plain sleep.
#pragma once

#include <cstdint>

namespace qlv {

// Milliseconds from a monotonic clock, truncated to 32 bits: it wraps about
// every 49.7 days, so callers compare ticks by unsigned difference
// (`GetTickCount() - start >= timeout`), never by `<`.
uint32_t GetTickCount();

// The same milliseconds from a clock that advances only with the system's
// timer tick (a few milliseconds at a time) and costs a fraction of a
// precise read; for time stamps read on every use of a hot object.
uint32_t CoarseTickCount();

// A monotonic counter of `PerformanceFrequency()` units per second.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// The current time as a TDateTime (days since 1899-12-30, time of day as
// the fraction), rounded to whole milliseconds. NowLocal applies the
// environment's time zone and daylight saving in effect now.
double NowLocal();
double NowUTC();

// Sleeps at least `ms` milliseconds; signals do not cut it short.
void SleepMs(uint32_t ms);

}  // namespace qlv
