// Millisecond ticks and lock-wait arithmetic shared by every lock of the
// engine: the in-process reader/writer locks, the byte-range locks of the
// database file and the sessions' table and record locks.
#pragma once

#include <cstdint>

namespace qlv {

// The platform's millisecond tick count; wraps at 2^32.
uint32_t GetTicks();

// Milliseconds from `start` to `now` across at most one wrap of the counter.
uint32_t TicksElapsed(uint32_t now, uint32_t start);

// How long a session waits for a lock: RetryCount tries, Delay ms apart.
struct TQLVLockParams {
  int32_t RetryCount = 0;
  int32_t Delay = 0;
};

// RetryCount * Delay ms, or RetryCount ms when Delay is 0. A negative
// result raises EQLVRangeError, a product beyond 32 bits EQLVIntOverflow.
int32_t GetMaxLockWaitTime(const TQLVLockParams& lockParams);

// How long a waiter has waited, as a level from 0 to 255: 0 for the first
// millisecond, 255 once `maxWait` ms have passed (and always for a `maxWait`
// of 0), and in between the elapsed time divided by a step of
// maxWait div 255 + 1 ms (1 ms when maxWait <= 255). With the lock time-out
// of 40,960 ms the step is 161 ms. The second form takes "now" from the
// caller, for waiters with their own tick source.
uint8_t GetLockWaitLevel(uint32_t startTicks, uint32_t maxWait);
uint8_t LockWaitLevelAt(uint32_t nowTicks, uint32_t startTicks, uint32_t maxWait);

}  // namespace qlv
