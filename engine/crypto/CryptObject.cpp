#include "engine/crypto/CryptObject.h"

#include <cstring>
#include <new>

#include "engine/base/QLVEncryptionFlag.h"

namespace qlv {

void RaiseCrypt(std::string_view text) { throw ECryptException(std::string(text)); }

void* TCryptObject::operator new(std::size_t size) { return ::operator new(size); }

void TCryptObject::operator delete(void* p, std::size_t size) {
  SecureFill(p, 0, size);
  ::operator delete(p, size);
}

void XorBytes(const void* Source1, const void* Source2, int32_t Size, void* Dest) {
  if (Size <= 0) return;
  auto* a = static_cast<const uint8_t*>(Source1);
  auto* b = static_cast<const uint8_t*>(Source2);
  auto* d = static_cast<uint8_t*>(Dest);
  int32_t i = 0;
  for (; i + 8 <= Size; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(d + i, &x, 8);
  }
  for (; i < Size; ++i) d[i] = a[i] ^ b[i];
}

void OverwriteBuffer(void* Buffer, int32_t Size) {
  if (Size <= 0 || Buffer == nullptr) return;
  for (uint8_t v : {0x55, 0xAA, 0xFF, 0x00}) SecureFill(Buffer, v, static_cast<size_t>(Size));
}

void OverwriteByteString(std::string& S) {
  if (!S.empty()) OverwriteBuffer(S.data(), static_cast<int32_t>(S.size()));
  S.clear();
}

}  // namespace qlv
