#include "engine/streams/QLVMemoryStream.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QLVStringRoutines.h"

namespace qlv {

namespace {

int64_t BufferSizeOf(const TQLVMemoryBlock& buffer, int32_t bufferSize) {
  return bufferSize >= 0 ? std::min<int64_t>(bufferSize, buffer.Size()) : buffer.Size();
}

// Geometric growth stops short of the memory manager's largest block; a
// size beyond it is refused by the memory manager as before.
constexpr int64_t kMaxBuffer = int64_t{UINT32_MAX} & ~int64_t{3};

}  // namespace

TQLVMemoryStream::TQLVMemoryStream(TQLVMemoryBlock buffer, int32_t bufferSize) {
  FBufferSize = BufferSizeOf(buffer, bufferSize);
  FBuffer = std::move(buffer);
  FSize = FBufferSize;
}

TQLVMemoryStream::~TQLVMemoryStream() { ReleaseBuffer(); }

void TQLVMemoryStream::ReleaseBuffer() {
  FBuffer.Release();
  FBufferSize = 0;
  FSize = 0;
  FFastReallocCount = 0;
  if (!FDeltaSet) FReallocDelta = 0;
}

void TQLVMemoryStream::Reallocate(int64_t newBufferSize, int64_t keep) {
  // A fresh block, the kept bytes copied over, then the old block wiped (while
  // encryption is in use) and released: an in-place resize could leave a
  // copy of the old content behind in freed memory.
  TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(newBufferSize);
  if (!FBuffer.Empty()) {
    std::memcpy(block.Data(), FBuffer.Data(), static_cast<size_t>(std::min(keep, newBufferSize)));
    FBuffer.Release();
  }
  FBuffer = std::move(block);
  FBufferSize = newBufferSize;
}

void TQLVMemoryStream::SetSize(int64_t newSize) { Resize(newSize, newSize); }

void TQLVMemoryStream::Resize(int64_t newSize, int64_t zeroEnd) {
  if (newSize == FSize) return;
  if (newSize <= 0) {
    ReleaseBuffer();
  } else if (FBuffer.Empty()) {
    const int64_t alloc = FDeltaSet ? std::max(newSize, FReallocDelta) : std::max<int64_t>(newSize, 1024);
    Reallocate(alloc, 0);
    std::memset(FBuffer.Data(), 0, static_cast<size_t>(zeroEnd));
    FSize = newSize;
    FFastReallocCount = 0;
  } else {
    // Only a reallocation needs the step, not an append that fits.
    const auto delta = [this]() -> int64_t {
      if (FDeltaSet) return FReallocDelta;
      if (FBufferSize <= 0) return 4;
      if (FBufferSize == 4) return 1020;
      return GetReallocDelta(FBufferSize);
    };
    if (newSize < FSize) {
      if (FBufferSize - newSize >= delta()) {
        Reallocate(newSize, newSize);
        FFastReallocCount = 0;
      }
    } else {
      if (newSize > FBufferSize) {
        // At least the buffer's own size again, so that a long run of small
        // appends copies each byte a bounded number of times; the fixed
        // step stays the least growth.
        const int64_t geometric = std::min(FBufferSize, kMaxBuffer - FBufferSize);
        FReallocDelta = std::max({delta(), geometric, newSize - FBufferSize});
        int64_t grown = FBufferSize + FReallocDelta;
        const int64_t rounding = (4 - grown % 4) % 4;
        grown += rounding;
        FReallocDelta += rounding;
        Reallocate(grown, FSize);
        FFastReallocCount = 0;
      } else {
        ++FFastReallocCount;
      }
      // The bytes between the old and the new end may be stale heap content
      // or the leftovers of an earlier truncation: never let them through.
      // A write fills its own part right after.
      if (zeroEnd > FSize) std::memset(FBuffer.Data() + FSize, 0, static_cast<size_t>(zeroEnd - FSize));
    }
    FSize = newSize;
  }
  if (FPosition > FSize) FPosition = FSize;
}

int32_t TQLVMemoryStream::WriteGrowing(const void* buffer, int32_t count) {
  if (count <= 0 || FPosition > INT64_MAX - count) return 0;
  const int64_t end = FPosition + count;
  if (end > FSize) {
    // Only a gap left by a seek beyond the end needs zeros; the part about
    // to be written is overwritten anyway.
    const int64_t position = FPosition;
    Resize(end, position);
    FPosition = position;
  }
  std::memcpy(FBuffer.Data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int32_t TQLVMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min<int64_t>(count, FSize - FPosition);
  std::memcpy(buffer, FBuffer.Data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int64_t TQLVMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t target = SeekTarget(offset, origin, FPosition, FSize);
  if (target >= 0) FPosition = target;
  return target;
}

TQLVMemoryBlock TQLVMemoryStream::SetBuffer(TQLVMemoryBlock buffer, int32_t bufferSize) {
  FPosition = 0;
  FBufferSize = BufferSizeOf(buffer, bufferSize);
  FSize = FBufferSize;
  FFastReallocCount = 0;
  if (!FDeltaSet) FReallocDelta = 0;
  std::swap(FBuffer, buffer);
  return buffer;
}

void TQLVMemoryStream::SetApproximateSize(int32_t newSize) {
  if (newSize > FSize && newSize > FBufferSize) {
    FDeltaSet = true;
    FReallocDelta = newSize;
  }
}

}  // namespace qlv
