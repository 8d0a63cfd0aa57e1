/*
 * Turns tick counts and lock parameters into waiting times and a wait level from 0 to 255, keeping
 * no state of its own.
 */
#include "engine/base/QLVLockWait.h"

#include <limits>

#include "engine/base/QLVRuntimeErrors.h"
#include "platform/os/QLVClock.h"

namespace qlv {

uint32_t GetTicks() { return GetTickCount(); }

uint32_t TicksElapsed(uint32_t now, uint32_t start) {
  // Unsigned arithmetic is exactly "one wrap": (max - start) + 1 + now.
  return now - start;
}

int32_t GetMaxLockWaitTime(const TQLVLockParams& lockParams) {
  // Widened before multiplying, so the product of two 32-bit values cannot overflow ahead of the
  // range check.
  int64_t wait =
      lockParams.Delay != 0 ? static_cast<int64_t>(lockParams.RetryCount) * lockParams.Delay : lockParams.RetryCount;
  if (wait > std::numeric_limits<int32_t>::max() || wait < std::numeric_limits<int32_t>::min()) {
    throw EQLVIntOverflow();
  }
  if (wait < 0) throw EQLVRangeError();
  return static_cast<int32_t>(wait);
}

uint8_t LockWaitLevelAt(uint32_t nowTicks, uint32_t startTicks, uint32_t maxWait) {
  if (maxWait == 0) return 255;
  uint32_t e = TicksElapsed(nowTicks, startTicks);
  if (e <= 1) return 0;
  if (e >= maxWait) return 255;
  // Rounding the step up reserves 255 for expired waits: for 40960 the step is 161, and 40959 /
  // 161 gives 254.
  uint32_t step = maxWait <= 255 ? 1 : maxWait / 255 + 1;
  return static_cast<uint8_t>(e / step);
}

uint8_t GetLockWaitLevel(uint32_t startTicks, uint32_t maxWait) {
  return LockWaitLevelAt(GetTicks(), startTicks, maxWait);
}

}  // namespace qlv
