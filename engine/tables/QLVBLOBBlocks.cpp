#include "engine/tables/QLVBLOBBlocks.h"

#include <limits>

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
  reader(FBlocks[handle - 1].Span());
  return true;
}

int64_t TQLVBLOBBlocks::LiveCount() {
  std::lock_guard lock(FSync);
  return FLiveCount;
}

}  // namespace qlv
