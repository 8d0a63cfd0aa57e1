// Compile-time arithmetic in GF(2^8) (also Twofish's MDS and RS products) and
// the combined S-box/column-mix round tables shared by the two byte-oriented
// ciphers (Rijndael and Square).
//
// Words hold four state bytes little-endian: byte i of a column (Rijndael)
// or row (Square) sits at bits 8i..8i+7, so the round keys in memory are the
// published byte sequence and the hardware path can use them unchanged.
#pragma once

#include <array>
#include <cstdint>

namespace qlv::gf256 {

using ByteTable = std::array<uint8_t, 256>;
using WordTable = std::array<uint32_t, 256>;

// Product of a and b modulo the field polynomial `poly` (with its x^8 bit).
constexpr uint8_t Mul(uint8_t a, uint8_t b, uint16_t poly) {
  uint16_t x = a;
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= static_cast<uint8_t>(x);
    x <<= 1;
    if (x & 0x100) x ^= poly;
    b >>= 1;
  }
  return r;
}

// Multiplicative inverses; 0 maps to 0.
constexpr ByteTable Inverses(uint16_t poly) {
  ByteTable inv{};
  for (int a = 1; a < 256; ++a) {
    for (int b = 1; b < 256; ++b) {
      if (Mul(static_cast<uint8_t>(a), static_cast<uint8_t>(b), poly) == 1) {
        inv[a] = static_cast<uint8_t>(b);
        break;
      }
    }
  }
  return inv;
}

constexpr ByteTable InvertBox(const ByteTable& box) {
  ByteTable inv{};
  for (int i = 0; i < 256; ++i) inv[box[i]] = static_cast<uint8_t>(i);
  return inv;
}

constexpr uint32_t Rotl(uint32_t v, int n) { return n == 0 ? v : (v << n) | (v >> (32 - n)); }

// Entry x: the column c0..c3 of the mixing matrix times box[x], packed as
// c0*s | c1*s << 8 | c2*s << 16 | c3*s << 24. The tables for the other
// three input positions are this one rotated by 8, 16 and 24 bits.
constexpr WordTable RoundTable(const ByteTable& box, std::array<uint8_t, 4> c, uint16_t poly) {
  WordTable t{};
  for (int x = 0; x < 256; ++x) {
    uint32_t w = 0;
    for (int j = 0; j < 4; ++j) w |= static_cast<uint32_t>(Mul(c[j], box[x], poly)) << (8 * j);
    t[x] = w;
  }
  return t;
}

template <int N>
constexpr WordTable Rotated(const WordTable& t) {
  WordTable r{};
  for (int x = 0; x < 256; ++x) r[x] = Rotl(t[x], 8 * N);
  return r;
}

}  // namespace qlv::gf256
