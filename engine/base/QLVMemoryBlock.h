// TQLVMemoryBlock: the owner of one block of the shared engine memory
// manager (SharedMemoryManager).
//
// Whoever owns an engine buffer holds it in this type: the block goes back
// to the manager when its owner drops it, zero-filled first while encryption
// is in use, so no owner can forget either step. It is one pointer wide, so
// it fits wherever a raw block pointer did; its size is the one the manager
// recorded in the block.
//
// Only owners hold it. Code that is handed a buffer it does not own keeps a
// plain pointer (or a span) into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace qlv {

class TQLVMemoryBlock {
 public:
  // Empty: owns nothing.
  TQLVMemoryBlock() noexcept = default;

  // A block of `size` bytes, contents undefined (GetMem) or zero (AllocMem);
  // raises what those raise (30286, 30004, 30015).
  [[nodiscard]] static TQLVMemoryBlock Allocate(int64_t size);
  [[nodiscard]] static TQLVMemoryBlock AllocateZeroed(int64_t size);

  // A block that is found damaged here, where no error can be raised, ends
  // the process: the heap can no longer be trusted.
  ~TQLVMemoryBlock() {
    if (FData != nullptr) Release();
  }

  TQLVMemoryBlock(TQLVMemoryBlock&& other) noexcept : FData(std::exchange(other.FData, nullptr)) {}
  // Releases the current block first (see the destructor for a damaged one).
  TQLVMemoryBlock& operator=(TQLVMemoryBlock&& other) noexcept {
    if (this != &other) {
      Release();
      FData = std::exchange(other.FData, nullptr);
    }
    return *this;
  }
  TQLVMemoryBlock(const TQLVMemoryBlock&) = delete;
  TQLVMemoryBlock& operator=(const TQLVMemoryBlock&) = delete;

  // Zero-fills the block while encryption is in use and returns it to the
  // manager. Empty afterwards, also when the manager then raises 30137 for a
  // write past the block's end. Nothing happens to an empty block.
  void Release();
  // The same without the zero-fill, for an owner whose bytes all lie in
  // clear elsewhere (records of a database file without a cipher).
  void ReleaseInClear();

  // The manager's ReallocMem: the first min(old, new) bytes are kept, with
  // `clearTail` the added ones are zero. Raises 30014 (the block is empty
  // afterwards only when it was found overrun). A moved block leaves its
  // old bytes unwiped in freed memory: owners of secrets take a fresh block
  // and release the old one instead.
  void Resize(int64_t size, bool clearTail = false);

  bool Empty() const noexcept { return FData == nullptr; }
  // Like a smart pointer, constness of the owner does not reach the bytes.
  uint8_t* Data() const noexcept { return FData; }
  // The bytes as an array of `T` (trivial types, or objects the owner
  // constructs in the block itself).
  template <typename T>
  T* As() const noexcept {
    return static_cast<T*>(static_cast<void*>(FData));
  }
  // The size recorded in the block; 0 when empty.
  int64_t Size() const;
  std::span<uint8_t> Span() const { return {FData, static_cast<size_t>(Size())}; }

 private:
  explicit TQLVMemoryBlock(void* data) noexcept : FData(static_cast<uint8_t*>(data)) {}

  uint8_t* FData = nullptr;
};

static_assert(sizeof(TQLVMemoryBlock) == sizeof(void*));

}  // namespace qlv
