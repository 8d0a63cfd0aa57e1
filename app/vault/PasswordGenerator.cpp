#include "app/vault/PasswordGenerator.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace qlv::vault {

namespace {

bool IsSpecial(unsigned char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

constexpr size_t kPoolSize = 1024;

// Each call of the random source costs far more than the bytes it gives:
// one call asks for what the rest of the password is expected to take
// (each byte is kept with the chance accepted / 128), with a margin.
size_t DrawSize(size_t remaining, const TPasswordClasses& classes) {
  const size_t accepted = (classes.Digits ? 10 : 0) + (classes.Specials ? 32 : 0) + (classes.Upper ? 26 : 0) +
                          (classes.Lower ? 26 : 0);
  const size_t expected = remaining * 128 / accepted;
  return std::min(kPoolSize, expected + expected / 4 + 16);
}

}  // namespace

bool PasswordClassesAccept(const TPasswordClasses& classes, char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (classes.Digits && c >= '0' && c <= '9') || (classes.Specials && IsSpecial(c)) ||
         (classes.Upper && c >= 'A' && c <= 'Z') || (classes.Lower && c >= 'a' && c <= 'z');
}

bool CanGeneratePassword(int32_t length, const TPasswordClasses& classes) {
  return length > 0 && length <= kMaxPasswordLength &&
         (classes.Digits || classes.Specials || classes.Upper || classes.Lower);
}

std::string GeneratePassword(int32_t length, const TPasswordClasses& classes) {
  if (!CanGeneratePassword(length, classes)) throw std::invalid_argument("No password can be made of these choices");
  std::string password;
  password.reserve(static_cast<size_t>(length));
  std::array<unsigned char, kPoolSize> pool;
  size_t used = 0, drawn = 0;
  while (password.size() < static_cast<size_t>(length)) {
    if (used == drawn) {
      drawn = DrawSize(static_cast<size_t>(length) - password.size(), classes);
      if (RAND_bytes(pool.data(), static_cast<int>(drawn)) != 1) throw std::runtime_error("The random source failed");
      used = 0;
    }
    // The low 7 bits give 0 to 127; dropping 127 leaves 1 to 127 uniform
    // after the shift, and the classes then reject what they do not hold.
    const unsigned draw = pool[used++] & 0x7Fu;
    if (draw == 127) continue;
    const char c = static_cast<char>(draw + 1);
    if (PasswordClassesAccept(classes, c)) password += c;
  }
  OPENSSL_cleanse(pool.data(), drawn);
  return password;
}

}  // namespace qlv::vault
