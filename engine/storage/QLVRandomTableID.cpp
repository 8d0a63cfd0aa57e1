/*
 * Makes a table ID by drawing afresh until the mixed value differs from -1.
 */
#include "engine/storage/QLVRandomTableID.h"

#include <limits>

#include "engine/base/QLVLockWait.h"
#include "platform/os/QLVRandom.h"

namespace qlv {

int32_t NewRandomTableID() {
  constexpr int32_t kRange = std::numeric_limits<int32_t>::max();
  int32_t result = -1;
  while (result == -1) {
    const int32_t r1 = RandomInt(kRange);
    const auto ticks = static_cast<int32_t>(GetTicks());
    const int32_t r2 = RandomInt(kRange);
    // The loop rejects only -1, so zero or another negative mix would be returned as it is.
    result = r1 ^ ticks ^ r2;
  }
  return result;
}

}  // namespace qlv
