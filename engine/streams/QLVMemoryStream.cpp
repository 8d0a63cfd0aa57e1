#include "engine/streams/QLVMemoryStream.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/base/QLVStringRoutines.h"

namespace qlv {

namespace {

char* GetBlock(int64_t size) { return static_cast<char*>(SharedMemoryManager().GetMem(size)); }

void FreeBlock(char*& p) { SharedMemoryManager().FreeAndNilMem(p); }

// Geometric growth stops short of the memory manager's largest block; a
// size beyond it is refused by the memory manager as before.
constexpr int64_t kMaxBuffer = int64_t{UINT32_MAX} & ~int64_t{3};

}  // namespace

TQLVMemoryStream::TQLVMemoryStream(char* buffer, int32_t bufferSize) {
  if (buffer == nullptr) return;
  FBuffer = buffer;
  FBufferSize = bufferSize >= 0 ? bufferSize : SharedMemoryManager().GetMemoryBufferSize(buffer);
  FSize = FBufferSize;
}

TQLVMemoryStream::~TQLVMemoryStream() { ReleaseBuffer(); }

void TQLVMemoryStream::ReleaseBuffer() {
  if (FBuffer != nullptr) {
    if (EncryptionInUse()) SecureFill(FBuffer, 0, static_cast<size_t>(FBufferSize));
    FreeBlock(FBuffer);
  }
  FBufferSize = 0;
  FSize = 0;
  FFastReallocCount = 0;
  if (!FDeltaSet) FReallocDelta = 0;
}

void TQLVMemoryStream::Reallocate(int64_t newBufferSize, int64_t keep) {
  // A fresh block, the kept bytes copied over, then the old block wiped (while
  // encryption is in use) and released: an in-place resize could leave a
  // copy of the old content behind in freed memory.
  char* block = GetBlock(newBufferSize);
  if (FBuffer != nullptr) {
    std::memcpy(block, FBuffer, static_cast<size_t>(std::min(keep, newBufferSize)));
    if (EncryptionInUse()) SecureFill(FBuffer, 0, static_cast<size_t>(FBufferSize));
    FreeBlock(FBuffer);
  }
  FBuffer = block;
  FBufferSize = newBufferSize;
}

void TQLVMemoryStream::SetSize(int64_t newSize) { Resize(newSize, newSize); }

void TQLVMemoryStream::Resize(int64_t newSize, int64_t zeroEnd) {
  if (newSize == FSize) return;
  if (newSize <= 0) {
    ReleaseBuffer();
  } else if (FBuffer == nullptr) {
    const int64_t alloc = FDeltaSet ? std::max(newSize, FReallocDelta) : std::max<int64_t>(newSize, 1024);
    Reallocate(alloc, 0);
    std::memset(FBuffer, 0, static_cast<size_t>(zeroEnd));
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
      if (zeroEnd > FSize) std::memset(FBuffer + FSize, 0, static_cast<size_t>(zeroEnd - FSize));
    }
    FSize = newSize;
  }
  if (FPosition > FSize) FPosition = FSize;
}

int32_t TQLVMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || FPosition > INT64_MAX - count) return 0;
  const int64_t end = FPosition + count;
  if (end > FSize) {
    // Only a gap left by a seek beyond the end needs zeros; the part about
    // to be written is overwritten anyway.
    const int64_t position = FPosition;
    Resize(end, position);
    FPosition = position;
  }
  std::memcpy(FBuffer + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int32_t TQLVMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min<int64_t>(count, FSize - FPosition);
  std::memcpy(buffer, FBuffer + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int64_t TQLVMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base;
  switch (origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = FPosition; break;
    case soEnd: base = FSize; break;
    default: return -1;
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  FPosition = target;
  return FPosition;
}

void TQLVMemoryStream::SetBuffer(char* buffer, int32_t bufferSize) {
  FBuffer = buffer;
  FPosition = 0;
  FSize = bufferSize;
  FBufferSize = bufferSize;
  FFastReallocCount = 0;
  if (!FDeltaSet) FReallocDelta = 0;
}

void TQLVMemoryStream::SetApproximateSize(int32_t newSize) {
  if (newSize > FSize && newSize > FBufferSize) {
    FDeltaSet = true;
    FReallocDelta = newSize;
  }
}

}  // namespace qlv
