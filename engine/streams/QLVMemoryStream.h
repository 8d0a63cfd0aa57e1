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

#include "engine/streams/QLVStream.h"

namespace qlv {

class TQLVMemoryStream : public TQLVStream {
 public:
  // Empty when `buffer` is null. Otherwise takes over `buffer`, which must be
  // a block of the engine memory manager, as the content: its size is
  // `bufferSize`, or the block's recorded size when `bufferSize` < 0.
  explicit TQLVMemoryStream(char* buffer = nullptr, int32_t bufferSize = 0);
  ~TQLVMemoryStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override { return FSize; }

  // Replaces the buffer pointer without releasing the old one (the caller
  // owns both): position 0, size = buffer size = `bufferSize`.
  void SetBuffer(char* buffer, int32_t bufferSize);
  // A writer that knows the final size calls this first so that an empty
  // stream allocates `newSize` bytes at once. No effect unless `newSize`
  // exceeds both the size and the buffer size.
  void SetApproximateSize(int32_t newSize);

  char* Buffer() const { return FBuffer; }
  int64_t StreamSize() const { return FSize; }
  int64_t BufferSize() const { return FBufferSize; }
  int32_t FastReallocCount() const { return FFastReallocCount; }
  int64_t ReallocDelta() const { return FReallocDelta; }

 private:
  // SetSize, except that new bytes at or past `zeroEnd` are left for the
  // caller to fill.
  void Resize(int64_t newSize, int64_t zeroEnd);
  // Resizes the buffer to `newBufferSize`, keeping the first `keep` bytes.
  void Reallocate(int64_t newBufferSize, int64_t keep);
  void ReleaseBuffer();

  char* FBuffer = nullptr;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FBufferSize = 0;
  int32_t FFastReallocCount = 0;
  int64_t FReallocDelta = 0;
  bool FDeltaSet = false;
};

}  // namespace qlv
