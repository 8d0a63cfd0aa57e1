/*
 * Holds the slower paths of the value buffer: moving, growing, fresh allocation and release, with
 * FData telling which member of the union is live. Since FHeap shares its room with FInline, it is
 * constructed by hand when the buffer turns to heap form and destroyed by hand before that ends.
 * New contents therefore come only after a release, or are built in a separate buffer.
 */
#include "engine/values/QLVValueBuffer.h"

#include <cstring>
#include <memory>

#include "engine/base/QLVEncryptionFlag.h"

namespace qlv {

TQLVValueBuffer::TQLVValueBuffer(TQLVValueBuffer&& other) noexcept { TakeFrom(other); }

TQLVValueBuffer& TQLVValueBuffer::operator=(TQLVValueBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    TakeFrom(other);
  }
  return *this;
}

// Expects this buffer to be empty, since nothing held here is freed: a new object starts so, and
// assignment calls Release first. Leaves `other` empty, so its destructor frees nothing.
void TQLVValueBuffer::TakeFrom(TQLVValueBuffer& other) noexcept {
  if (other.FData == nullptr) return;
  if (other.IsInline()) {
    std::memcpy(FInline, other.FInline, kInlineSize);
    FData = FInline;
    ZeroFillIfEncrypted({other.FInline, kInlineSize});
  } else {
    std::construct_at(&FHeap, std::move(other.FHeap));
    std::destroy_at(&other.FHeap);
    FData = other.FData;
  }
  FSize = other.FSize;
  FCapacity = other.FCapacity;
  other.FData = nullptr;
  other.FSize = 0;
  other.FCapacity = 0;
}

uint8_t* TQLVValueBuffer::AllocateNew(int32_t size) {
  Release();
  if (size <= kInlineSize) {
    FData = FInline;
    FCapacity = kInlineSize;
  } else {
    std::construct_at(&FHeap, TQLVMemoryBlock::Allocate(size));
    FData = FHeap.Data();
    FCapacity = size;
  }
  FSize = size;
  return FData;
}

uint8_t* TQLVValueBuffer::AllocateZeroed(int32_t size) {
  uint8_t* p = Allocate(size);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

uint8_t* TQLVValueBuffer::Resize(int32_t size) {
  if (FData == nullptr) return AllocateZeroed(size);
  if (size <= FCapacity) {
    if (size > FSize) std::memset(FData + FSize, 0, static_cast<size_t>(size - FSize));
    FSize = size;
    return FData;
  }
  // Growth goes through a second buffer because Allocate here would release the old bytes before
  // they could be copied.
  TQLVValueBuffer grown;
  uint8_t* p = grown.Allocate(size);
  std::memcpy(p, FData, static_cast<size_t>(FSize));
  std::memset(p + FSize, 0, static_cast<size_t>(size - FSize));
  *this = std::move(grown);
  return FData;
}

void TQLVValueBuffer::ReleaseHeld() noexcept {
  if (IsInline()) {
    ZeroFillIfEncrypted({FData, static_cast<size_t>(FCapacity)});
  } else {
    try {
      FHeap.Release();  // wipes the whole block while encryption is in use
    } catch (...) {
      // A damaged block is reported by the manager's own checks; a release
      // path cannot raise.
    }
    std::destroy_at(&FHeap);
  }
  FData = nullptr;
  FSize = 0;
  FCapacity = 0;
}

}  // namespace qlv
