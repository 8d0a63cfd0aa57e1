/*
 * Wraps mmap, munmap and madvise for whole regions: mapping trims an oversized span to an aligned
 * one, so the caller later unmaps exactly `size` bytes from the returned address.
 */
#include "platform/os/QLVVirtualMemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace qlv {

void* MapRegion(std::size_t size, std::size_t alignment) {
  // Map more than asked and cut the ends off, so the start is aligned.
  const std::size_t span = size + alignment;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  // Rounds up to the next multiple. With start 0x7000, alignment 0x4000 and size 0x8000, `at` is
  // 0x8000; 0x1000 bytes go from the front and 0x3000 from the back.
  const std::uintptr_t at = (start + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
  if (at > start) munmap(p, at - start);
  const std::uintptr_t end = start + span;
  if (end > at + size) munmap(reinterpret_cast<void*>(at + size), end - (at + size));
#ifdef MADV_HUGEPAGE
  // Only advice: without transparent huge pages the region works the same.
  madvise(reinterpret_cast<void*>(at), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(at);
}

void UnmapRegion(void* region, std::size_t size) {
  if (region != nullptr) munmap(region, size);
}

bool ReleaseRegionLazily(void* region, std::size_t size) {
#ifdef MADV_FREE
  return region != nullptr && madvise(region, size, MADV_FREE) == 0;
#else
  (void)region;
  (void)size;
  return false;
#endif
}

void AdviseHugePages(void* block, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  // Rounds inward so only whole 2 MiB pages are advised: a 4 MiB block at 3 MiB gives 4 to 6 MiB.
  // A block holding no whole page gets no advice.
  const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = (start + size) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace qlv
