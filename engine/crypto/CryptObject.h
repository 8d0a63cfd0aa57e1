// The common base of ciphers and hashes, the raise helper of the layer's
// exception (declared in engine/base) and the small memory routines every
// algorithm of this folder uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVCryptException.h"

namespace qlv {

// Throws ECryptException with `text`.
[[noreturn]] void RaiseCrypt(std::string_view text);

// Base of every cipher and hash object. Objects may hold key material, so
// the storage of an instance allocated with new is filled with zero bytes
// before it goes back to the heap (the sized operator delete below).
class TCryptObject {
 public:
  TCryptObject() = default;
  TCryptObject(const TCryptObject&) = delete;
  TCryptObject& operator=(const TCryptObject&) = delete;
  virtual ~TCryptObject() = default;

  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size);
};

// dest[i] := source1[i] xor source2[i] for i < size; `dest` may equal either
// source. Nothing happens for `size` <= 0.
void XorBytes(const void* source1, const void* source2, int32_t size, void* dest);

// Overwrites `size` bytes four times (0x55, 0xAA, 0xFF, then 0x00) so that
// key material does not survive in memory; the writes are never optimised
// away. Nothing happens for `size` <= 0.
void OverwriteBuffer(void* buffer, int32_t size);

// OverwriteBuffer over the bytes of `s`, then `s` becomes empty.
void OverwriteByteString(std::string& s);

// Reverses the byte order of a 32-bit word.
constexpr uint32_t SwapUInt32(uint32_t v) { return ByteSwap(v); }

// The big-endian block words of DES and Blowfish. Everything else this
// folder stores is little-endian (QLVCoding.h).
inline uint32_t LoadBE32(const uint8_t* p) { return SwapUInt32(DecodeFixed<uint32_t>(p)); }
inline void StoreBE32(uint8_t* p, uint32_t v) { EncodeFixed(p, SwapUInt32(v)); }

}  // namespace qlv
