/*
 * Supplies the caches' tick count and memory figure from an installed function or else the
 * process's own, and lets the outermost tick scope of a thread freeze its stamping time in
 * thread-local variables.
 */
#include "engine/storage/QLVCacheClock.h"

#include <atomic>

#include "engine/base/QLVMemoryManager.h"
#include "platform/os/QLVClock.h"

namespace qlv {

namespace {
std::atomic<TQLVTickSource> gTickSource{nullptr};
std::atomic<TQLVMemoryFigureSource> gMemorySource{nullptr};
thread_local bool tHeld = false;
thread_local uint32_t tHeldTicks = 0;
}  // namespace

uint32_t CacheTicks() {
  // Loaded once into a local: a source reset to nullptr by another thread after the test cannot
  // turn the call into one through a null pointer.
  TQLVTickSource source = gTickSource.load(std::memory_order_acquire);
  return source ? source() : CoarseTickCount();
}

uint32_t CacheStampTicks() { return tHeld ? tHeldTicks : CacheTicks(); }

TQLVCacheTickScope::TQLVCacheTickScope() : FOuter(!tHeld) {
  if (!FOuter) return;
  tHeldTicks = CacheTicks();
  tHeld = true;
}

TQLVCacheTickScope::~TQLVCacheTickScope() {
  if (FOuter) tHeld = false;
}

int64_t CacheMemoryInUse() {
  TQLVMemoryFigureSource source = gMemorySource.load(std::memory_order_acquire);
  return source ? source() : SharedMemoryManager().TotalMemAllocated();
}

void SetCacheTickSource(TQLVTickSource source) { gTickSource.store(source, std::memory_order_release); }
void SetCacheMemoryFigureSource(TQLVMemoryFigureSource source) {
  gMemorySource.store(source, std::memory_order_release);
}

}  // namespace qlv
