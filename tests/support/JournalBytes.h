// What a test may ask of a journal's bytes without the journal's reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCoding.h"

namespace qlv::test {

// Whether the journal holds no frame: it is too short for a header, or
// the header at its start has no signature or fails its checksum. An
// emptied journal may keep its length and its old bytes.
template <class TBytes>
bool JournalHoldsNoFrame(const TBytes& journal) {
  constexpr size_t kHeader = 56;
  if (journal.size() < kHeader) return true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(journal.data());
  if (std::memcmp(bytes, "QLVJRNL\x1A", 8) != 0) return true;
  return DecodeFixed<uint32_t>(bytes + 32) != CalcCRC32(0, bytes, 32);
}

}  // namespace qlv::test
