// A pool of record buffers of one table, shared by the sessions that search
// it. Buffers come from the engine memory manager and go back to it only
// when the pool is destroyed: the pool never shrinks while it lives. A
// buffer handed out again holds whatever its last user left.
//
// Thread-safe. Every search takes and returns a few buffers, so handing out
// and taking back must not queue the sessions behind one lock: buffer n is
// bit n % 64 of the used word of group n / 64, and a thread claims a free
// buffer by setting its bit atomically (the lowest free one it sees). Only
// making a new buffer takes the pool's lock. Buffers and groups are made in
// order and published by the buffer count, so whatever lies below the count
// is complete and never moves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"

namespace qlv {

class TQLVRecordBufferCache {
 public:
  // `aBufferSize` bytes per buffer; at least 1 (50173 otherwise).
  explicit TQLVRecordBufferCache(int32_t aBufferSize);
  // Returns every buffer to the memory manager; a failure while releasing
  // one is ignored. No buffer may be in use.
  ~TQLVRecordBufferCache();
  TQLVRecordBufferCache(const TQLVRecordBufferCache&) = delete;
  TQLVRecordBufferCache& operator=(const TQLVRecordBufferCache&) = delete;

  // The lowest-numbered free buffer, or a new one when all are handed out
  // (50176 once the pool holds kMaxBuffers).
  uint8_t* GetBuffer();
  // Marks the buffer free; an address the pool did not hand out changes
  // nothing.
  void FreeBuffer(const uint8_t* buffer);

  int32_t BufferSize() const { return FBufferSize; }
  int32_t BufferCount() const { return FBufferCount.load(std::memory_order_acquire); }
  int32_t UsedBufferCount() const;

  static constexpr int32_t kGroupSize = 64;
  static constexpr int32_t kMaxGroups = 1024;
  static constexpr int32_t kMaxBuffers = kGroupSize * kMaxGroups;

 private:
  struct TGroup {
    std::atomic<uint64_t> Used{0};
    // Set once, before the buffer count that covers them is published.
    std::array<uint8_t*, kGroupSize> Buffers{};
  };

  // Makes buffer FBufferCount, already claimed by the caller.
  uint8_t* MakeBuffer();

  const int32_t FBufferSize;
  std::atomic<int32_t> FBufferCount{0};
  std::array<std::atomic<TGroup*>, kMaxGroups> FGroups{};

  std::mutex FSync;  // taken only to make a buffer
  // Guarded by FSync; own what FGroups points to.
  std::vector<std::unique_ptr<TGroup>> FOwnedGroups;
  std::vector<TQLVMemoryBlock> FBlocks;
};

}  // namespace qlv
