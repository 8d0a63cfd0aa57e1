// A pool of record buffers of one table, shared by the sessions that search
// it. Buffers come from the engine memory manager and go back to it only
// when the pool is destroyed: the pool never shrinks while it lives. A
// buffer handed out again holds whatever its last user left.
//
// Thread-safe: every operation runs under the pool's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/containers/QLVBitsArray.h"

namespace qlv {

class TQLVRecordBufferCache {
 public:
  // `aBufferSize` bytes per buffer; at least 1 (50173 otherwise).
  explicit TQLVRecordBufferCache(int32_t aBufferSize);
  // Returns every buffer to the memory manager; a failure while releasing
  // one is ignored.
  ~TQLVRecordBufferCache();
  TQLVRecordBufferCache(const TQLVRecordBufferCache&) = delete;
  TQLVRecordBufferCache& operator=(const TQLVRecordBufferCache&) = delete;

  // The lowest-numbered free buffer, or a new one when all are handed out.
  uint8_t* GetBuffer();
  // Marks the buffer free; an address the pool did not hand out changes
  // nothing.
  void FreeBuffer(const uint8_t* buffer);

  int32_t BufferSize() const { return FBufferSize; }
  int32_t BufferCount() const;
  int32_t UsedBufferCount() const;

 private:
  const int32_t FBufferSize;
  mutable TQLVReadWriteThreadSyncBySingleCriticalSection FSync;
  // Guarded by FSync.
  std::vector<TQLVMemoryBlock> FBuffers;
  TQLVBitsArray FUsedBuffers;
};

}  // namespace qlv
