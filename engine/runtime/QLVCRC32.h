// The data-block checksum: the engine's CRC-32 (UpdateCRC32 of
// QLVNameHash.h: reflected EDB88320 table, no inversion before or after).
// It is not the zip/PNG checksum: "123456789" from start 0 gives 0x2DFD2D88.
// The crypto header's control block and every packed block carry it, so the
// form may never change.
#pragma once

#include <cstdint>

#include "engine/runtime/QLVNameHash.h"

namespace qlv {

// UpdateCRC32 from `crc` over `size` bytes; a negative size raises
// EQLVRangeError, size 0 answers `crc`. Callers pass the start value 0.
uint32_t CalcCRC32(uint32_t crc, const void* buffer, int32_t size);

}  // namespace qlv
