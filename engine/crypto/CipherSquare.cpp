#include "engine/crypto/CipherSquare.h"

#include <cassert>
#include <cstring>

#include "engine/base/QLVCoding.h"
#include "engine/crypto/GF256Tables.h"

namespace qlv {

namespace {

using gf256::ByteTable;
using gf256::WordTable;

// The state is four rows of four bytes (row i = block bytes 4i..4i+3), each
// held as a little-endian word. A round is the byte substitution, the
// transposition and the row mixing theta (the circulant 2, 3, 1, 1 over
// the field x^8+x^7+x^6+x^5+x^4+x^2+1), then the round key.
constexpr uint16_t kPoly = 0x1F5;
constexpr int kRounds = 8;
constexpr int kKeyWords = 4 * (kRounds + 1);

constexpr ByteTable MakeSBox() {
  // Inversion followed by the affine map whose output bit j is the parity of
  // (input and kAffine[j]), plus the constant 0xB1.
  constexpr uint8_t kAffine[8] = {0x01, 0x03, 0x05, 0x0F, 0x1F, 0x3D, 0x7B, 0xD6};
  const ByteTable inv = gf256::Inverses(kPoly);
  ByteTable s{};
  for (int x = 0; x < 256; ++x) {
    uint8_t y = 0;
    for (int j = 0; j < 8; ++j) {
      uint8_t v = inv[x] & kAffine[j];
      v ^= v >> 4;
      v ^= v >> 2;
      v ^= v >> 1;
      y |= static_cast<uint8_t>((v & 1) << j);
    }
    s[x] = static_cast<uint8_t>(y ^ 0xB1);
  }
  return s;
}

constexpr ByteTable kS = MakeSBox();
constexpr ByteTable kSi = gf256::InvertBox(kS);
constexpr WordTable kTe0 = gf256::RoundTable(kS, {2, 1, 1, 3}, kPoly);
constexpr WordTable kTe1 = gf256::Rotated<1>(kTe0);
constexpr WordTable kTe2 = gf256::Rotated<2>(kTe0);
constexpr WordTable kTe3 = gf256::Rotated<3>(kTe0);
constexpr WordTable kTd0 = gf256::RoundTable(kSi, {14, 9, 13, 11}, kPoly);
constexpr WordTable kTd1 = gf256::Rotated<1>(kTd0);
constexpr WordTable kTd2 = gf256::Rotated<2>(kTd0);
constexpr WordTable kTd3 = gf256::Rotated<3>(kTd0);

static_assert(kS[0] == 0xB1 && kS[1] == 0xCE && kS[2] == 0xC3 && kS[3] == 0x95, "Square S-box");

// Byte i of each of the four rows, through the four rotated tables: one
// output row of the combined substitution, transposition and mixing.
template <int I>
inline uint32_t Mix(const WordTable& t0, const WordTable& t1, const WordTable& t2, const WordTable& t3, uint32_t y0,
                    uint32_t y1, uint32_t y2, uint32_t y3) {
  constexpr int sh = 8 * I;
  return t0[(y0 >> sh) & 0xFF] ^ t1[(y1 >> sh) & 0xFF] ^ t2[(y2 >> sh) & 0xFF] ^ t3[(y3 >> sh) & 0xFF];
}

template <int I>
inline uint32_t Last(const ByteTable& s, uint32_t y0, uint32_t y1, uint32_t y2, uint32_t y3) {
  constexpr int sh = 8 * I;
  return static_cast<uint32_t>(s[(y0 >> sh) & 0xFF]) | static_cast<uint32_t>(s[(y1 >> sh) & 0xFF]) << 8 |
         static_cast<uint32_t>(s[(y2 >> sh) & 0xFF]) << 16 | static_cast<uint32_t>(s[(y3 >> sh) & 0xFF]) << 24;
}

template <bool Decode>
void Transform(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  const WordTable& t0 = Decode ? kTd0 : kTe0;
  const WordTable& t1 = Decode ? kTd1 : kTe1;
  const WordTable& t2 = Decode ? kTd2 : kTe2;
  const WordTable& t3 = Decode ? kTd3 : kTe3;
  const ByteTable& s = Decode ? kSi : kS;
  uint32_t y0 = DecodeFixed<uint32_t>(in) ^ rk[0];
  uint32_t y1 = DecodeFixed<uint32_t>(in + 4) ^ rk[1];
  uint32_t y2 = DecodeFixed<uint32_t>(in + 8) ^ rk[2];
  uint32_t y3 = DecodeFixed<uint32_t>(in + 12) ^ rk[3];
  for (int r = 1; r < kRounds; ++r) {
    rk += 4;
    const uint32_t z0 = Mix<0>(t0, t1, t2, t3, y0, y1, y2, y3) ^ rk[0];
    const uint32_t z1 = Mix<1>(t0, t1, t2, t3, y0, y1, y2, y3) ^ rk[1];
    const uint32_t z2 = Mix<2>(t0, t1, t2, t3, y0, y1, y2, y3) ^ rk[2];
    const uint32_t z3 = Mix<3>(t0, t1, t2, t3, y0, y1, y2, y3) ^ rk[3];
    y0 = z0;
    y1 = z1;
    y2 = z2;
    y3 = z3;
  }
  rk += 4;
  EncodeFixed<uint32_t>(out, Last<0>(s, y0, y1, y2, y3) ^ rk[0]);
  EncodeFixed<uint32_t>(out + 4, Last<1>(s, y0, y1, y2, y3) ^ rk[1]);
  EncodeFixed<uint32_t>(out + 8, Last<2>(s, y0, y1, y2, y3) ^ rk[2]);
  EncodeFixed<uint32_t>(out + 12, Last<3>(s, y0, y1, y2, y3) ^ rk[3]);
}

// theta on one row: byte j of the result is 2*r[j] ^ 3*r[j+1] ^ r[j+2] ^ r[j+3].
uint32_t Theta(uint32_t row) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const uint8_t x = static_cast<uint8_t>(row >> (8 * k));
    const uint32_t col = static_cast<uint32_t>(gf256::Mul(2, x, kPoly)) | static_cast<uint32_t>(x) << 8 |
                         static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(gf256::Mul(3, x, kPoly)) << 24;
    out ^= gf256::Rotl(col, 8 * k);
  }
  return out;
}

}  // namespace

void TCipher_Square::SetupKey(const void* userKey, int32_t size) {
  uint32_t* ek = UserAs<uint32_t>();
  uint32_t* dk = ek + kKeyWords;
  uint8_t key[16] = {};
  if (size > 0) std::memcpy(key, userKey, static_cast<size_t>(size < 16 ? size : 16));
  uint32_t k[kKeyWords];
  for (int i = 0; i < 4; ++i) k[i] = DecodeFixed<uint32_t>(key + 4 * i);
  for (int t = 1; t <= kRounds; ++t) {
    const uint32_t* p = k + 4 * (t - 1);
    uint32_t* n = k + 4 * t;
    n[0] = p[0] ^ ((p[3] >> 8) | (p[3] << 24)) ^ (1u << (t - 1));
    n[1] = p[1] ^ n[0];
    n[2] = p[2] ^ n[1];
    n[3] = p[3] ^ n[2];
  }
  // theta is linear, so it moves from the rounds into keys 0..7; the
  // decryption keys are the plain keys in reverse order with theta(key 0)
  // last.
  for (int t = 0; t <= kRounds; ++t) {
    for (int j = 0; j < 4; ++j) {
      const uint32_t w = k[4 * t + j];
      ek[4 * t + j] = t < kRounds ? Theta(w) : w;
      dk[4 * (kRounds - t) + j] = t > 0 ? w : Theta(w);
    }
  }
  OverwriteBuffer(key, sizeof(key));
  OverwriteBuffer(k, sizeof(k));
}

void TCipher_Square::EncodeBlock(const void* source, void* dest, int32_t size) const {
  assert(size == 16);
  (void)size;
  Transform<false>(UserAs<uint32_t>(), static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest));
}

void TCipher_Square::DecodeBlock(const void* source, void* dest, int32_t size) const {
  assert(size == 16);
  (void)size;
  Transform<true>(UserAs<uint32_t>() + kKeyWords, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest));
}

void TCipher_Square::EncodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const {
  for (size_t i = 0; i < count; ++i) Transform<false>(UserAs<uint32_t>(), source + 16 * i, dest + 16 * i);
}

void TCipher_Square::DecodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const {
  const uint32_t* dk = UserAs<uint32_t>() + kKeyWords;
  for (size_t i = 0; i < count; ++i) Transform<true>(dk, source + 16 * i, dest + 16 * i);
}

}  // namespace qlv
