#include "engine/tables/QLVRecordBufferCache.h"

#include <bit>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/tables/QLVTableManagerMessages.h"

namespace qlv {

namespace {

// The bits of a group's buffers that exist when `count` buffers do.
uint64_t MadeMask(int32_t group, int32_t count) {
  const int32_t made = count - group * TQLVRecordBufferCache::kGroupSize;
  if (made >= TQLVRecordBufferCache::kGroupSize) return ~uint64_t{0};
  return made <= 0 ? 0 : (uint64_t{1} << made) - 1;
}

}  // namespace

TQLVRecordBufferCache::TQLVRecordBufferCache(int32_t aBufferSize) : FBufferSize(aBufferSize) {
  if (aBufferSize <= 0) RaiseQLV(50173, msg::SInvalidRecordBufferSize, {aBufferSize});
}

TQLVRecordBufferCache::~TQLVRecordBufferCache() {
  for (TQLVMemoryBlock& block : FBlocks) {
    try {
      block.Release();
    } catch (...) {
      // A buffer damaged by its last user is the manager's to report; the
      // rest still go back.
    }
  }
}

uint8_t* TQLVRecordBufferCache::GetBuffer() {
  const int32_t count = FBufferCount.load(std::memory_order_acquire);
  const int32_t groups = (count + kGroupSize - 1) / kGroupSize;
  for (int32_t g = 0; g < groups; ++g) {
    TGroup* group = FGroups[static_cast<size_t>(g)].load(std::memory_order_acquire);
    const uint64_t made = MadeMask(g, count);
    uint64_t used = group->Used.load(std::memory_order_relaxed);
    for (;;) {
      const uint64_t free = ~used & made;
      if (free == 0) break;
      const int bit = std::countr_zero(free);
      // Acquire: the buffer's last user wrote it before it let it go.
      if (group->Used.compare_exchange_weak(used, used | (uint64_t{1} << bit), std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
        return group->Buffers[static_cast<size_t>(bit)];
      }
    }
  }
  return MakeBuffer();
}

uint8_t* TQLVRecordBufferCache::MakeBuffer() {
  std::lock_guard<std::mutex> lock(FSync);
  const int32_t n = FBufferCount.load(std::memory_order_relaxed);
  if (n >= kMaxBuffers) RaiseQLV(50176, msg::SRecordBufferPoolFull, {kMaxBuffers});
  const int32_t g = n / kGroupSize;
  const int32_t bit = n % kGroupSize;
  // Everything that can fail comes first, so that nothing half made is
  // ever published.
  FBlocks.reserve(FBlocks.size() + 1);
  TGroup* group = FGroups[static_cast<size_t>(g)].load(std::memory_order_relaxed);
  if (group == nullptr) {
    FOwnedGroups.reserve(FOwnedGroups.size() + 1);
    FOwnedGroups.push_back(std::make_unique<TGroup>());
    group = FOwnedGroups.back().get();
    FGroups[static_cast<size_t>(g)].store(group, std::memory_order_release);
  }
  TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(FBufferSize);
  uint8_t* data = block.Data();
  FBlocks.push_back(std::move(block));
  group->Buffers[static_cast<size_t>(bit)] = data;
  // Claimed before it is published: no other thread can take it first.
  group->Used.fetch_or(uint64_t{1} << bit, std::memory_order_relaxed);
  FBufferCount.store(n + 1, std::memory_order_release);
  return data;
}

void TQLVRecordBufferCache::FreeBuffer(const uint8_t* buffer) {
  if (buffer == nullptr) return;
  const int32_t count = FBufferCount.load(std::memory_order_acquire);
  for (int32_t n = 0; n < count; ++n) {
    TGroup* group = FGroups[static_cast<size_t>(n / kGroupSize)].load(std::memory_order_acquire);
    if (group->Buffers[static_cast<size_t>(n % kGroupSize)] == buffer) {
      // Release: the next user sees what this one wrote.
      group->Used.fetch_and(~(uint64_t{1} << (n % kGroupSize)), std::memory_order_release);
      return;
    }
  }
}

int32_t TQLVRecordBufferCache::UsedBufferCount() const {
  const int32_t count = FBufferCount.load(std::memory_order_acquire);
  int32_t used = 0;
  for (int32_t g = 0; g * kGroupSize < count; ++g) {
    const TGroup* group = FGroups[static_cast<size_t>(g)].load(std::memory_order_acquire);
    used += std::popcount(group->Used.load(std::memory_order_acquire) & MadeMask(g, count));
  }
  return used;
}

}  // namespace qlv
