#include "engine/tables/QLVRecordBufferCache.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/tables/QLVTableManagerMessages.h"

namespace qlv {

TQLVRecordBufferCache::TQLVRecordBufferCache(int32_t aBufferSize) : FBufferSize(aBufferSize) {
  if (aBufferSize <= 0) RaiseQLV(50173, msg::SInvalidRecordBufferSize, {aBufferSize});
}

TQLVRecordBufferCache::~TQLVRecordBufferCache() {
  for (TQLVMemoryBlock& buffer : FBuffers) {
    try {
      buffer.Release();
    } catch (...) {
      // A buffer damaged by its last user is the manager's to report; the
      // rest still go back.
    }
  }
}

uint8_t* TQLVRecordBufferCache::GetBuffer() {
  TQLVThreadSyncGuard guard(FSync, true);
  if (FUsedBuffers.NonZeroBitCount() < static_cast<int32_t>(FBuffers.size())) {
    int32_t bufferNo = -1;
    if (!FUsedBuffers.Find(false, bufferNo) || bufferNo >= static_cast<int32_t>(FBuffers.size()))
      RaiseQLV(11763, msg::SNilPointer);
    FUsedBuffers.SetBit(bufferNo, true);
    return FBuffers[static_cast<size_t>(bufferNo)].Data();
  }
  TQLVMemoryBlock buffer = TQLVMemoryBlock::Allocate(FBufferSize);
  uint8_t* data = buffer.Data();
  const int32_t bufferNo = static_cast<int32_t>(FBuffers.size());
  // Everything that can fail comes first, so the list and its bits never
  // disagree.
  FBuffers.reserve(FBuffers.size() + 1);
  FUsedBuffers.SetSize(bufferNo + 1);
  FUsedBuffers.SetBit(bufferNo, true);
  FBuffers.push_back(std::move(buffer));
  return data;
}

void TQLVRecordBufferCache::FreeBuffer(const uint8_t* buffer) {
  if (buffer == nullptr) return;
  TQLVThreadSyncGuard guard(FSync, true);
  for (size_t i = 0; i < FBuffers.size(); ++i) {
    if (FBuffers[i].Data() == buffer) {
      FUsedBuffers.SetBit(static_cast<int32_t>(i), false);
      return;
    }
  }
}

int32_t TQLVRecordBufferCache::BufferCount() const {
  TQLVThreadSyncGuard guard(FSync, false);
  return static_cast<int32_t>(FBuffers.size());
}

int32_t TQLVRecordBufferCache::UsedBufferCount() const {
  TQLVThreadSyncGuard guard(FSync, false);
  return FUsedBuffers.NonZeroBitCount();
}

}  // namespace qlv
