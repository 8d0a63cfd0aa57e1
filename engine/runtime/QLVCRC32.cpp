/*
 * Computes block checksums through UpdateCRC32, but raises on a negative size, which that function
 * would silently ignore.
 */
#include "engine/runtime/QLVCRC32.h"

#include "engine/runtime/QLVNameHash.h"
#include "engine/runtime/QLVRuntimeErrors.h"

namespace qlv {

uint32_t CalcCRC32(uint32_t crc, const void* buffer, int32_t size) {
  if (size < 0) throw EQLVRangeError();
  return UpdateCRC32(crc, buffer, size);
}

}  // namespace qlv
