// The common base of ciphers and hashes, the raise helper of the layer's
// exception (declared in engine/base) and the small memory routines every
// algorithm of this folder uses.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// Dest[i] := Source1[i] xor Source2[i] for i < Size; Dest may equal either
// source. Nothing happens for Size <= 0.
void XorBytes(const void* Source1, const void* Source2, int32_t Size, void* Dest);

// Overwrites Size bytes four times (0x55, 0xAA, 0xFF, then 0x00) so that
// key material does not survive in memory; the writes are never optimised
// away. Nothing happens for Size <= 0.
void OverwriteBuffer(void* Buffer, int32_t Size);

// OverwriteBuffer over the bytes of S, then S becomes empty.
void OverwriteByteString(std::string& S);

// Reverses the byte order of a 32-bit word.
constexpr uint32_t SwapUInt32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Integers at any address in a stated byte order: the ciphers' block words
// and every integer this folder stores (password check header, BLOB chain,
// PPM header) go through these.
inline uint32_t LoadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return std::endian::native == std::endian::little ? v : SwapUInt32(v);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native != std::endian::little) v = SwapUInt32(v);
  std::memcpy(p, &v, sizeof v);
}
inline uint32_t LoadBE32(const uint8_t* p) { return SwapUInt32(LoadLE32(p)); }
inline void StoreBE32(uint8_t* p, uint32_t v) { StoreLE32(p, SwapUInt32(v)); }
inline uint64_t LoadLE64(const uint8_t* p) { return LoadLE32(p) | static_cast<uint64_t>(LoadLE32(p + 4)) << 32; }
inline void StoreLE64(uint8_t* p, uint64_t v) {
  StoreLE32(p, static_cast<uint32_t>(v));
  StoreLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace qlv
