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

void TQLVValueBuffer::TakeFrom(TQLVValueBuffer& other) noexcept {
  if (other.data_ == nullptr) return;
  if (other.IsInline()) {
    std::memcpy(inline_, other.inline_, kInlineSize);
    data_ = inline_;
    ZeroFillIfEncrypted({other.inline_, kInlineSize});
  } else {
    std::construct_at(&heap_, std::move(other.heap_));
    std::destroy_at(&other.heap_);
    data_ = other.data_;
  }
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

uint8_t* TQLVValueBuffer::Allocate(int32_t size) {
  if (data_ != nullptr && size <= capacity_) {
    // Bytes beyond the new size still hold old contents; they are wiped with
    // the whole block on release.
    size_ = size;
    return data_;
  }
  Release();
  if (size <= kInlineSize) {
    data_ = inline_;
    capacity_ = kInlineSize;
  } else {
    std::construct_at(&heap_, TQLVMemoryBlock::Allocate(size));
    data_ = heap_.Data();
    capacity_ = size;
  }
  size_ = size;
  return data_;
}

uint8_t* TQLVValueBuffer::AllocateZeroed(int32_t size) {
  uint8_t* p = Allocate(size);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

uint8_t* TQLVValueBuffer::Resize(int32_t size) {
  if (data_ == nullptr) return AllocateZeroed(size);
  if (size <= capacity_) {
    if (size > size_) std::memset(data_ + size_, 0, static_cast<size_t>(size - size_));
    size_ = size;
    return data_;
  }
  TQLVValueBuffer grown;
  uint8_t* p = grown.Allocate(size);
  std::memcpy(p, data_, static_cast<size_t>(size_));
  std::memset(p + size_, 0, static_cast<size_t>(size - size_));
  *this = std::move(grown);
  return data_;
}

void TQLVValueBuffer::Release() noexcept {
  if (data_ == nullptr) return;
  if (IsInline()) {
    ZeroFillIfEncrypted({data_, static_cast<size_t>(capacity_)});
  } else {
    try {
      heap_.Release();  // wipes the whole block while encryption is in use
    } catch (...) {
      // A damaged block is reported by the manager's own checks; a release
      // path cannot raise.
    }
    std::destroy_at(&heap_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace qlv
