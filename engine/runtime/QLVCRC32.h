// The engine's CRC-32: the reflected table of polynomial 0xEDB88320 stepped
// one byte at a time as crc := table[(crc ^ byte) & 0xFF] ^ (crc >> 8), with
// no inversion before or after. This is not the zip/PNG checksum (which
// starts from 0xFFFFFFFF and inverts the result): "123456789" from start 0
// gives 0x2DFD2D88. Stored control blocks and packed blocks carry it, so the
// form may never change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlv {

// Continues `crc` over `len` bytes; `len` 0 answers `crc` unchanged.
uint32_t UpdateCRC32(uint32_t crc, const void* data, size_t len) noexcept;

// The same over `size` bytes; a negative size raises EQLVRangeError. Callers
// pass the start value 0.
uint32_t CalcCRC32(uint32_t crc, const void* buffer, int32_t size);

}  // namespace qlv
