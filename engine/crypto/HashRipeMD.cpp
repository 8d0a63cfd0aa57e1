/*
 * Compresses 64-byte blocks for the 128-bit and 256-bit digests; buffering, bit counting and
 * padding come from the base classes, which call TransformBlock. A block is loaded as sixteen
 * words and run through 64 steps on two lines of four registers, and the results are added into
 * FDigest. The 128-bit form starts both lines from one state and crosses them at the end, while
 * the 256-bit form keeps two states and exchanges a register after each round.
 */
#include "engine/crypto/HashRipeMD.h"

#include <bit>
#include <cstring>
#include <utility>

#include "engine/base/QLVCoding.h"

namespace qlv {

namespace {

// Message word order and rotation amounts of the left and right lines,
// 16 steps per round, four rounds.
constexpr uint8_t kRL[64] = {0,  1,  2,  3,  4, 5, 6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 7,  4, 13, 1, 10, 6,
                             15, 3,  12, 0,  9, 5, 2,  14, 11, 8, 3,  10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,
                             13, 11, 5,  12, 1, 9, 11, 10, 0,  8, 12, 4,  13, 3,  7,  15, 14, 5, 6,  2};
constexpr uint8_t kRR[64] = {5,  14, 7,  0,  9, 2,  11, 4, 13, 6,  15, 8, 1, 10, 3, 12, 6, 11, 3,  7, 0,  13,
                             5,  10, 14, 15, 8, 12, 4,  9, 1,  2,  15, 5, 1, 3,  7, 14, 6, 9,  11, 8, 12, 2,
                             10, 0,  4,  13, 8, 6,  4,  1, 3,  11, 15, 0, 5, 12, 2, 13, 9, 7,  10, 14};
constexpr uint8_t kSL[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6, 7,  9,  8, 7,  6,  8,  13, 11, 9,
                             7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6, 7,  14, 9, 13, 15, 14, 8,  13, 6,
                             5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9, 14, 5,  6, 8,  6,  5,  12};
constexpr uint8_t kSR[64] = {8,  9,  9, 11, 13, 15, 15, 5,  7,  7,  8, 11, 14, 14, 12, 6, 9,  13, 15, 7,  12, 8,
                             9,  11, 7, 7,  12, 7,  6,  15, 13, 11, 9, 7,  15, 11, 8,  6, 6,  14, 12, 13, 5,  14,
                             13, 13, 7, 5,  15, 5,  8,  11, 14, 14, 6, 14, 6,  9,  12, 9, 12, 5,  15, 8};
constexpr uint32_t kKL[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr uint32_t kKR[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// The four boolean functions; the right line uses them in reverse order.
template <int F>
inline uint32_t Fn(uint32_t x, uint32_t y, uint32_t z) {
  if constexpr (F == 0) {
    return x ^ y ^ z;
  } else if constexpr (F == 1) {
    // Bitwise choice: where x has a 1 the bit comes from y, elsewhere from z. In the last branch z
    // chooses between x and y.
    return (x & y) | (~x & z);
  } else if constexpr (F == 2) {
    return (x | ~y) ^ z;
  } else {
    return (x & z) | (y & ~z);
  }
}

struct Line {
  uint32_t a, b, c, d;
};

// One step of both lines; the registers rotate (a,b,c,d) := (d,t,b,c).
template <size_t J>
inline void Step(Line& l, Line& r, const uint32_t* x) {
  // Step 17, for example, is in round 1: the left line uses Fn<1> with kKL[1], the right one Fn<2>
  // with kKR[1].
  constexpr int round = static_cast<int>(J / 16);
  uint32_t t = std::rotl(l.a + Fn<round>(l.b, l.c, l.d) + x[kRL[J]] + kKL[round], kSL[J]);
  // The order matters: each old value is passed on before its register is overwritten, and t
  // already holds the new b.
  l.a = l.d;
  l.d = l.c;
  l.c = l.b;
  l.b = t;
  t = std::rotl(r.a + Fn<3 - round>(r.b, r.c, r.d) + x[kRR[J]] + kKR[round], kSR[J]);
  r.a = r.d;
  r.d = r.c;
  r.c = r.b;
  r.b = t;
}

// RIPEMD-256 exchanges one register between the lines after each round.
template <size_t J>
inline void Step256(Line& l, Line& r, const uint32_t* x) {
  Step<J>(l, r, x);
  // Without these exchanges the lines would never influence each other, as TransformBlock adds
  // them into separate halves of the state.
  if constexpr (J == 15) std::swap(l.a, r.a);
  if constexpr (J == 31) std::swap(l.b, r.b);
  if constexpr (J == 47) std::swap(l.c, r.c);
  if constexpr (J == 63) std::swap(l.d, r.d);
}

inline void LoadBlock(const uint8_t* block, uint32_t* x) {
  for (int i = 0; i < 16; ++i) x[i] = DecodeFixed<uint32_t>(block + 4 * i);
}

// The comma fold runs the steps in ascending J, which is required because each step builds on the
// registers left by the one before.
template <size_t... J>
inline void Steps128(Line& l, Line& r, const uint32_t* x, std::index_sequence<J...>) {
  (Step<J>(l, r, x), ...);
}

template <size_t... J>
inline void Steps256(Line& l, Line& r, const uint32_t* x, std::index_sequence<J...>) {
  (Step256<J>(l, r, x), ...);
}

}  // namespace

std::string THash_RipeMD128::CalcBuffer(const void* buffer, int32_t bufferSize, const TCryptFormat* format) {
  THash_RipeMD128 hash;
  return CalcWith(hash, buffer, bufferSize, format);
}

void THash_RipeMD128::TransformBlock(const uint8_t* block) {
  uint32_t x[16];
  LoadBlock(block, x);
  uint32_t* h = FDigest;
  Line l{h[0], h[1], h[2], h[3]};
  Line r = l;
  Steps128(l, r, x, std::make_index_sequence<64>{});
  // The new h[0] waits in t because the old h[0] is still needed for h[3].
  const uint32_t t = h[1] + l.c + r.d;
  h[1] = h[2] + l.d + r.a;
  h[2] = h[3] + l.a + r.b;
  h[3] = h[0] + l.b + r.c;
  h[0] = t;
}

std::string THash_RipeMD256::CalcBuffer(const void* buffer, int32_t bufferSize, const TCryptFormat* format) {
  THash_RipeMD256 hash;
  return CalcWith(hash, buffer, bufferSize, format);
}

// The first four words start the left line and the next four the right. The 32-byte digest does
// not reach the last two, which are filled because FDigest has ten words.
void THash_RipeMD256::InitState() {
  static constexpr uint32_t kInit[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0x76543210,
                                         0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x01234567, 0x3C2D1E0F};
  std::memcpy(FDigest, kInit, sizeof(FDigest));
}

void THash_RipeMD256::TransformBlock(const uint8_t* block) {
  uint32_t x[16];
  LoadBlock(block, x);
  uint32_t* h = FDigest;
  Line l{h[0], h[1], h[2], h[3]};
  Line r{h[4], h[5], h[6], h[7]};
  Steps256(l, r, x, std::make_index_sequence<64>{});
  h[0] += l.a;
  h[1] += l.b;
  h[2] += l.c;
  h[3] += l.d;
  h[4] += r.a;
  h[5] += r.b;
  h[6] += r.c;
  h[7] += r.d;
}

}  // namespace qlv
