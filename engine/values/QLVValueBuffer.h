// The owned byte buffer behind a value.
//
// Values are mostly small fixed-size numbers, so the buffer keeps up to
// kInlineSize bytes inside itself and only larger contents (texts, large
// objects, byte strings) go to engine memory. Released contents are
// zero-filled first while encryption is in use: over the whole allocated
// block, which for heap blocks may be larger than the current size.
#pragma once

#include <cstdint>
#include <span>

#include "engine/base/QLVMemoryBlock.h"

namespace qlv {

class TQLVValueBuffer {
 public:
  static constexpr int32_t kInlineSize = 16;

  TQLVValueBuffer() noexcept {}
  ~TQLVValueBuffer() { Release(); }
  TQLVValueBuffer(TQLVValueBuffer&& other) noexcept;
  TQLVValueBuffer& operator=(TQLVValueBuffer&& other) noexcept;
  TQLVValueBuffer(const TQLVValueBuffer&) = delete;
  TQLVValueBuffer& operator=(const TQLVValueBuffer&) = delete;

  // Drops the old contents and gives `size` bytes of undefined contents.
  // `size` must be > 0. Reuses the current block when it is large enough.
  uint8_t* Allocate(int32_t size) {
    if (FData != nullptr && size <= FCapacity) {
      // Bytes beyond the new size still hold old contents; they are wiped
      // with the whole block on release.
      FSize = size;
      return FData;
    }
    return AllocateNew(size);
  }
  // The same, zero-filled.
  uint8_t* AllocateZeroed(int32_t size);
  // Changes the size keeping the leading min(old, new) bytes; new bytes are
  // zero. `size` must be > 0.
  uint8_t* Resize(int32_t size);
  // Wipes (while encryption is in use) and frees; empty afterwards. Inline
  // for the empty case, which every value that links its data meets.
  void Release() noexcept {
    if (FData != nullptr) ReleaseHeld();
  }

  bool Empty() const noexcept { return FData == nullptr; }
  uint8_t* Data() noexcept { return FData; }
  const uint8_t* Data() const noexcept { return FData; }
  int32_t Size() const noexcept { return FSize; }
  // Bytes of the block behind Data(): at least Size().
  int32_t Capacity() const noexcept { return FCapacity; }
  std::span<const uint8_t> Bytes() const noexcept { return {FData, static_cast<size_t>(FSize)}; }

 private:
  bool IsInline() const noexcept { return FData == FInline; }
  void TakeFrom(TQLVValueBuffer& other) noexcept;
  void ReleaseHeld() noexcept;
  uint8_t* AllocateNew(int32_t size);

  uint8_t* FData = nullptr;  // FInline, FHeap's block, or nullptr when empty
  int32_t FSize = 0;
  int32_t FCapacity = 0;
  // FHeap exists only while FData points into its block, so a value costs
  // no more room than the inline bytes and reaches its data in one load.
  union {
    alignas(8) uint8_t FInline[kInlineSize];
    TQLVMemoryBlock FHeap;
  };
};

}  // namespace qlv
