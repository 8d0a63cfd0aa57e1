/*
 * Keeps BLOB value blocks in one process-wide vector and hands out numbers for them. Adding moves
 * a block into a freed slot or a new one, reading lends its bytes to a callback, and releasing
 * empties the slot and queues its number for reuse. One mutex guards the slots, the free list and
 * the live count.
 */
#include "engine/tables/QLVBLOBBlocks.h"

#include <limits>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/tables/QLVTableRecordsMessages.h"

namespace qlv {

TQLVBLOBBlocks& TQLVBLOBBlocks::Instance() {
  static TQLVBLOBBlocks instance;
  return instance;
}

uint32_t TQLVBLOBBlocks::Add(TQLVMemoryBlock block) {
  std::lock_guard lock(FSync);
  uint32_t handle;
  if (!FFreeHandles.empty()) {
    handle = FFreeHandles.back();
    FFreeHandles.pop_back();
  } else {
    // The last handle that can be given out is 4294967294, so the cast below cannot wrap round to
    // 0, which names no block.
    if (FBlocks.size() >= std::numeric_limits<uint32_t>::max() - 1) {
      RaiseQLV(50220, msg::SBLOBBlockTableFull, {FLiveCount});
    }
    FBlocks.emplace_back();
    handle = static_cast<uint32_t>(FBlocks.size());
  }
  FBlocks[handle - 1] = std::move(block);
  ++FLiveCount;
  return handle;
}

bool TQLVBLOBBlocks::Release(uint32_t handle) {
  TQLVMemoryBlock released;
  {
    std::lock_guard lock(FSync);
    // The emptiness test also refuses a second release; without it the handle would enter
    // FFreeHandles twice and later name two values.
    if (handle == kNilBLOBHandle || handle > FBlocks.size() || FBlocks[handle - 1].Empty()) return false;
    released = std::move(FBlocks[handle - 1]);
    FFreeHandles.push_back(handle);
    --FLiveCount;
  }
  // The block wipes itself as it goes; outside the lock, readers need not
  // wait for it.
  released.Release();
  return true;
}

bool TQLVBLOBBlocks::Read(uint32_t handle, const std::function<void(std::span<const uint8_t>)>& reader) {
  std::lock_guard lock(FSync);
  if (handle == kNilBLOBHandle || handle > FBlocks.size() || FBlocks[handle - 1].Empty()) return false;
  // Runs with FSync held, which one thread cannot take twice: a reader must not call back into
  // this object, nor keep the span after it returns.
  reader(FBlocks[handle - 1].Span());
  return true;
}

bool TQLVBLOBBlocks::LoadValue(uint32_t handle, TStream& dest, int32_t& numBlocks, int64_t& uncompressedSize) {
  return Read(handle, [&](std::span<const uint8_t> block) {
    if (block.size() < static_cast<size_t>(kBLOBBlockHeaderBytes)) {
      RaiseQLV(50221, msg::SBLOBBlockDamaged, {handle, static_cast<int64_t>(block.size()), 0});
    }
    numBlocks = DecodeFixed<int32_t>(block.data());
    uncompressedSize = DecodeFixed<int64_t>(block.data() + 4);
    const auto compressed = block.subspan(static_cast<size_t>(kBLOBBlockHeaderBytes));
    // Blocks are made at most 2 GiB long.
    if (!compressed.empty() && dest.Write(compressed.data(), static_cast<int32_t>(compressed.size())) !=
                                   static_cast<int32_t>(compressed.size())) {
      RaiseQLV(50221, msg::SBLOBBlockDamaged,
               {handle, static_cast<int64_t>(block.size()), static_cast<int64_t>(compressed.size())});
    }
  });
}

int64_t TQLVBLOBBlocks::LiveCount() {
  std::lock_guard lock(FSync);
  return FLiveCount;
}

}  // namespace qlv
