// Large anonymous memory regions straight from the system, for allocators
// that carve them into blocks themselves.
#pragma once

#include <cstddef>

namespace qlv {

// A region of `size` bytes at an address that is a multiple of `alignment`
// (a power of two, at least the system page size), zero-filled, read-write;
// nullptr when the system gives none. The system is asked to back it with
// huge pages where it can, so a region costs few page faults and TLB
// entries.
void* MapRegion(std::size_t size, std::size_t alignment);

// Gives a region of MapRegion back; `size` as mapped.
void UnmapRegion(void* region, std::size_t size);

// Gives the memory of a region of MapRegion back to the system lazily: the
// system takes it when it needs it, without writing it anywhere, and until
// then a write to the region costs no page fault and no zero fill. The
// range stays mapped and usable; its bytes are undefined until written.
// False, and nothing done, where the system cannot.
bool ReleaseRegionLazily(void* region, std::size_t size);

// Asks the system to back the huge-page-aligned part of a large block not yet
// touched with huge pages: a fresh block of many megabytes then costs a few
// page faults instead of one per 4 KiB. Only advice; the bytes are unchanged.
void AdviseHugePages(void* block, std::size_t size);

// The size from which a fresh block is worth that advice.
inline constexpr std::size_t kHugePageAdviceSize = std::size_t{4} << 20;

}  // namespace qlv
