// The engine's CRC-32: the reflected table of polynomial EDB88320, started
// from the value the caller gives, with no inversion before or after. It is
// not the zip/PNG checksum: "abc" from start 0 gives 0xCA6598D0 and
// "123456789" gives 0x2DFD2D88. The name hash (QLVNameHash.h), the crypto
// header's control block and every packed block carry it, so the form may
// never change.
#pragma once

#include <cstdint>

namespace qlv {

// CRC-32 over `length` bytes from `crc` on, one table step per byte. A null
// buffer or a length of 0 or less gives `crc` back unchanged.
uint32_t UpdateCRC32(uint32_t crc, const void* buffer, int32_t length);

// The same value, for whole data blocks: buffers of 64 bytes and more go
// through carry-less multiplication where the processor has it. A negative
// size raises EQLVRangeError, size 0 answers `crc`. Callers pass the start
// value 0.
uint32_t CalcCRC32(uint32_t crc, const void* buffer, int32_t size);

}  // namespace qlv
