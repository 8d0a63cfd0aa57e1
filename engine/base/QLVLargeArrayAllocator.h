// The allocator of containers that grow to many megabytes, such as the
// page caches' maps of a large transaction. A block that large is asked to be
// backed with huge pages: filling it then costs a few page faults, not one
// per 4 KiB, and on a virtual machine each fault is dear.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/os/QLVVirtualMemory.h"

namespace qlv {

template <typename T>
struct TQLVLargeArrayAllocator {
  using value_type = T;

  TQLVLargeArrayAllocator() = default;
  template <typename U>
  TQLVLargeArrayAllocator(const TQLVLargeArrayAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    T* p = std::allocator<T>().allocate(n);
    if (n * sizeof(T) >= kHugePageAdviceSize) AdviseHugePages(p, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

  template <typename U>
  bool operator==(const TQLVLargeArrayAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace qlv
