/*
 * Answers lookups from a constant name table and a version-number test, and keeps one process-wide
 * flag in an atomic.
 */
#include "engine/base/QLVSettings.h"

#include <algorithm>
#include <atomic>

namespace qlv {

namespace {

constexpr std::string_view kTableOperationNames[] = {
    "CREATE TABLE",    "INSERT",          "UPDATE",
    "DELETE",          "COMMIT",          "EMPTY TABLE",
    "ADD INDEX",       "DELETE INDEX",    "EMPTY INDEX",
    "ADD FOREIGN KEY", "DROP CONSTRAINT", "RENAME REFERENCED TABLE",
    "RENAME TABLE",    "RENAME FIELD",    "SET AUTO-INC VALUE",
    "CREATE VIEW",
};
// Checks only the count: names are indexed by enum value, so a reordering on either side compiles
// and mislabels operations.
static_assert(std::size(kTableOperationNames) == ltoCreateView + 1);

std::atomic<bool> gDesignState{false};

}  // namespace

std::string_view GetTableOperationName(uint8_t operation) {
  return operation <= ltoCreateView ? kTableOperationNames[operation] : "UNKNOWN OPERATION";
}

int32_t MaxTableOperationNameLength() {
  static const int32_t longest = [] {
    size_t n = 0;
    for (auto s : kTableOperationNames) n = std::max(n, s.size());
    return static_cast<int32_t>(n);
  }();
  return longest;
}

bool IsNTVersion(uint32_t getVersion) {
  uint32_t major = getVersion & 0xFF;
  uint32_t minor = (getVersion >> 8) & 0xFF;
  bool nonNT = (getVersion & 0x80000000u) != 0;
  // Major 3 passes whatever bit 31 says; only major 4 consults it. 0xC0000A04 gives major 4, minor
  // 10, so false.
  if (major == 3) return true;
  if (major == 4) return minor == 0 && !nonNT;
  if (major == 5) return minor <= 2;
  return major >= 6;
}

bool IsWindowsNT() { return true; }

// Relaxed order suffices for the flag itself, but it publishes no other data written before it was
// set.
bool DesignState() { return gDesignState.load(std::memory_order_relaxed); }
void SetDesignState(bool value) { gDesignState.store(value, std::memory_order_relaxed); }

}  // namespace qlv
