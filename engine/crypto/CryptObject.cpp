/*
 * Supplies the exception helper, the zero-on-delete heap storage and the overwrite and xor
 * routines that the ciphers and hashes share.
 */
#include "engine/crypto/CryptObject.h"

#include <cstring>
#include <new>

#include "engine/base/QLVEncryptionFlag.h"

namespace qlv {

void RaiseCrypt(std::string_view text) { throw ECryptException(std::string(text)); }

void* TCryptObject::operator new(std::size_t size) { return ::operator new(size); }

void TCryptObject::operator delete(void* p, std::size_t size) {
  // The virtual destructor of the base makes `size` that of the object's real class, so the fields
  // of derived classes are covered too.
  SecureFill(p, 0, size);
  ::operator delete(p, size);
}

void XorBytes(const void* source1, const void* source2, int32_t size, void* dest) {
  if (size <= 0) return;
  auto* a = static_cast<const uint8_t*>(source1);
  auto* b = static_cast<const uint8_t*>(source2);
  auto* d = static_cast<uint8_t*>(dest);
  int32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t x, y;
    // Both words are read before the store, which lets `dest` equal a source; memcpy needs no
    // alignment.
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(d + i, &x, 8);
  }
  for (; i < size; ++i) d[i] = a[i] ^ b[i];
}

void OverwriteBuffer(void* buffer, int32_t size) {
  if (size <= 0 || buffer == nullptr) return;
  for (uint8_t v : {0x55, 0xAA, 0xFF, 0x00}) SecureFill(buffer, v, static_cast<size_t>(size));
}

void OverwriteByteString(std::string& s) {
  if (!s.empty()) OverwriteBuffer(s.data(), static_cast<int32_t>(s.size()));
  s.clear();
}

}  // namespace qlv
