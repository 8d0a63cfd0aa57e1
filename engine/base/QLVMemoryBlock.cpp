/*
 * Hands the work of an owned block to the shared memory manager, which records the size in the
 * block's header, so none is stored here.
 */
#include "engine/base/QLVMemoryBlock.h"

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVMemoryManager.h"

namespace qlv {

TQLVMemoryBlock TQLVMemoryBlock::Allocate(int64_t size) { return TQLVMemoryBlock(SharedMemoryManager().GetMem(size)); }

TQLVMemoryBlock TQLVMemoryBlock::AllocateZeroed(int64_t size) {
  return TQLVMemoryBlock(SharedMemoryManager().AllocMem(size));
}

void TQLVMemoryBlock::Release() {
  if (FData == nullptr) return;
  // Emptied first: whatever the checks below raise, this owner is done.
  void* data = std::exchange(FData, nullptr);
  TQLVMemoryManager& mm = SharedMemoryManager();
  // The size must be read before the block is freed, as it comes from the block's own header.
  if (EncryptionInUse()) SecureFill(data, 0, static_cast<size_t>(mm.GetMemoryBufferSize(data)));
  mm.FreeAndNilMem(data);
}

void TQLVMemoryBlock::ReleaseInClear() {
  if (FData == nullptr) return;
  void* data = std::exchange(FData, nullptr);
  SharedMemoryManager().FreeAndNilMem(data);
}

// An empty block cannot be resized: ReallocMem finds no header for null and raises 30014.
void TQLVMemoryBlock::Resize(int64_t size, bool clearTail) { SharedMemoryManager().ReallocMem(FData, size, clearTail); }

int64_t TQLVMemoryBlock::Size() const {
  return FData == nullptr ? 0 : SharedMemoryManager().GetMemoryBufferSize(FData);
}

}  // namespace qlv
