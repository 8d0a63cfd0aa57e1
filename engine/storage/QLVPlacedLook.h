// A look at a few bytes of a database file in place, kept by a caller
// that looks at the same bytes again and again (TQLVDatabaseFile::LookAt
// makes it).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

namespace qlv {

// Where TQLVDatabaseFile::LookAt found bytes in place: while Holds(), a
// copy from Bytes is the same look, with no call and no lock. The view
// under it stays mapped until the file closes (or is opened afresh); that,
// and a cut of the file past the bytes, changes what Epoch reads. So a
// caller on any thread may copy as long as the file stays open, which
// every reader of the file needs anyway.
struct TQLVPlacedLook {
  const volatile uint8_t* Bytes = nullptr;
  const std::atomic<uint64_t>* Epoch = nullptr;
  uint64_t Seen = 0;
  int32_t Count = 0;
  // The caller's own: which bytes these are to it.
  uint64_t Mark = 0;
  bool Holds() const { return Bytes != nullptr && Epoch->load(std::memory_order_acquire) == Seen; }
  void CopyTo(void* buffer) const {
    // Loaded afresh each time (the view is shared with the processes that
    // write the file); a torn copy is the caller's to judge, as a read's is.
    std::atomic_thread_fence(std::memory_order_acquire);
    std::memcpy(buffer, const_cast<const uint8_t*>(Bytes), static_cast<size_t>(Count));
  }
};

}  // namespace qlv
