/*
 * Keeps one 32-bit generator state for all threads and scales each new state to an integer or a
 * fraction; the kernel's random source supplies seeds.
 */
#include "platform/os/QLVRandom.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "platform/os/QLVClock.h"

namespace qlv {

namespace {

std::atomic<uint32_t> gSeed{0};

uint32_t NextSeed() {
  uint32_t old = gSeed.load(std::memory_order_relaxed);
  uint32_t next;
  // A failed exchange reloads `old`, so `next` is recomputed and no two calls consume the same
  // step.
  do { next = old * 134775813u + 1u; } while (!gSeed.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

}  // namespace

void Randomize() {
  uint32_t seed = 0;
  if (!OsRandomBytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&seed), sizeof seed))) { seed = GetTickCount(); }
  SetRandomSeed(seed);
}

void SetRandomSeed(uint32_t seed) { gSeed.store(seed, std::memory_order_relaxed); }

uint32_t RandomSeed() { return gSeed.load(std::memory_order_relaxed); }

int32_t RandomInt(int32_t range) {
  if (range <= 0) return 0;
  // The high half of the 64-bit product scales without division: state 0x80000000 with range 10
  // gives 5.
  return static_cast<int32_t>((static_cast<uint64_t>(NextSeed()) * static_cast<uint32_t>(range)) >> 32);
}

double RandomDouble() { return static_cast<double>(NextSeed()) / 4294967296.0; }

bool OsRandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // May deliver fewer bytes than asked, hence the loop.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace qlv
