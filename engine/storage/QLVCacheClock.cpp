#include "engine/storage/QLVCacheClock.h"

#include <atomic>

#include "engine/base/QLVMemoryManager.h"
#include "platform/os/QLVClock.h"

namespace qlv {

namespace {
std::atomic<TQLVTickSource> gTickSource{nullptr};
std::atomic<TQLVMemoryFigureSource> gMemorySource{nullptr};
}  // namespace

uint32_t CacheTicks() {
  TQLVTickSource source = gTickSource.load(std::memory_order_acquire);
  return source ? source() : CoarseTickCount();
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
