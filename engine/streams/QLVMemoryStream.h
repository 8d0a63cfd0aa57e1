// A growable in-memory stream whose buffer is a block of the engine memory
// manager.
//
// Growth is geometric: a buffer that must grow at least doubles, and never
// by less than the step for its size (1 KiB to 100 MiB); small truncations
// keep the buffer, so repeated appends and resets reuse it.
// While the encryption-in-use flag is set, every buffer (or old copy of one)
// that goes back to the memory manager is zero-filled first.
//
// Unlike a plain heap buffer the stream never exposes stale bytes: growing
// the size, by SetSize or by a write past the end, zero-fills the new part.
// A seek to a negative position is refused (Seek answers -1, the position
// stays).
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/streams/QLVStream.h"

namespace qlv {

class TQLVMemoryStream : public TQLVStream {
 public:
  TQLVMemoryStream() = default;
  // Takes over `buffer` as the content (empty when the block is): its size
  // is `bufferSize`, at most the block's, or the whole block when
  // `bufferSize` < 0.
  explicit TQLVMemoryStream(TQLVMemoryBlock buffer, int32_t bufferSize = -1);
  ~TQLVMemoryStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  // A write that fits the buffer with no gap before it, the usual append of
  // a small record, stays inline: the call and the copy of a fixed-size
  // record cost more than the bytes.
  int32_t Write(const void* buffer, int32_t count) override {
    if (count > 0 && FPosition <= FSize && count <= FBufferSize - FPosition) {
      std::memcpy(FBuffer.Data() + FPosition, buffer, static_cast<size_t>(count));
      FPosition += count;
      if (FPosition > FSize) {
        FSize = FPosition;
        ++FFastReallocCount;
      }
      return count;
    }
    return WriteGrowing(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override { return FSize; }

  // Takes `buffer` as the content and hands the old one back unreleased:
  // position 0, size = buffer size = `bufferSize` as for the constructor.
  TQLVMemoryBlock SetBuffer(TQLVMemoryBlock buffer, int32_t bufferSize = -1);
  // A writer that knows the final size calls this first so that an empty
  // stream allocates `newSize` bytes at once. No effect unless `newSize`
  // exceeds both the size and the buffer size.
  void SetApproximateSize(int32_t newSize);

  char* Buffer() const { return FBuffer.As<char>(); }
  int64_t StreamSize() const { return FSize; }
  int64_t BufferSize() const { return FBufferSize; }
  int32_t FastReallocCount() const { return FFastReallocCount; }
  int64_t ReallocDelta() const { return FReallocDelta; }

 private:
  // Write when the buffer must grow or a gap before the position be zeroed.
  int32_t WriteGrowing(const void* buffer, int32_t count);
  // SetSize, except that new bytes at or past `zeroEnd` are left for the
  // caller to fill.
  void Resize(int64_t newSize, int64_t zeroEnd);
  // Resizes the buffer to `newBufferSize`, keeping the first `keep` bytes.
  void Reallocate(int64_t newBufferSize, int64_t keep);
  void ReleaseBuffer();

  TQLVMemoryBlock FBuffer;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FBufferSize = 0;
  int32_t FFastReallocCount = 0;
  int64_t FReallocDelta = 0;
  bool FDeltaSet = false;
};

}  // namespace qlv
