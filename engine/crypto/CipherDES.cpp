#include "engine/crypto/CipherDES.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

namespace qlv {

namespace {

// clang-format off
constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3, 4,  9,  7,  2,  13, 12, 0,  5, 10, 3, 13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6, 9,  11, 5,  0,  14, 7,  11, 10, 4, 13, 1, 5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4, 2,  8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9, 8,  15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9, 10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1, 10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0, 6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2, 12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8, 15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3, 7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6, 1,  13, 0, 11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7, 1, 15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2, 0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit positions count from 1 at the most significant bit, as published.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// clang-format on

// kSP[i][x]: S-box i on the 6-bit group x (first bit most significant),
// placed in its nibble and passed through P. The halves are kept rotated
// left by one bit between the initial and final permutations, which lets
// every group be cut out with one rotation; the tables are rotated alike.
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSP() {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int i = 0; i < 8; ++i) {
    for (int x = 0; x < 64; ++x) {
      const int row = ((x >> 4) & 2) | (x & 1);
      const int col = (x >> 1) & 15;
      const uint32_t s = static_cast<uint32_t>(kSBox[i][row * 16 + col]) << (28 - 4 * i);
      uint32_t p = 0;
      for (int j = 0; j < 32; ++j) p |= ((s >> (32 - kP[j])) & 1u) << (31 - j);
      sp[static_cast<size_t>(i)][static_cast<size_t>(x)] = std::rotl(p, 1);
    }
  }
  return sp;
}

constexpr auto kSP = MakeSP();

constexpr int kScheduleWords = 32;  // 16 rounds of two packed words

// The initial permutation as a sequence of bit-group exchanges; leaves both
// halves rotated left by one bit.
inline void InitialPermutation(uint32_t& l, uint32_t& r) {
  uint32_t w = ((l >> 4) ^ r) & 0x0F0F0F0Fu;
  r ^= w;
  l ^= w << 4;
  w = ((l >> 16) ^ r) & 0x0000FFFFu;
  r ^= w;
  l ^= w << 16;
  w = ((r >> 2) ^ l) & 0x33333333u;
  l ^= w;
  r ^= w << 2;
  w = ((r >> 8) ^ l) & 0x00FF00FFu;
  l ^= w;
  r ^= w << 8;
  r = std::rotl(r, 1);
  w = (l ^ r) & 0xAAAAAAAAu;
  l ^= w;
  r ^= w;
  l = std::rotl(l, 1);
}

// The inverse of InitialPermutation, step by step in reverse; l and r are
// the preoutput halves (R16, L16), still rotated.
inline void FinalPermutation(uint32_t& l, uint32_t& r) {
  l = std::rotr(l, 1);
  uint32_t w = (l ^ r) & 0xAAAAAAAAu;
  l ^= w;
  r ^= w;
  r = std::rotr(r, 1);
  w = ((r >> 8) ^ l) & 0x00FF00FFu;
  l ^= w;
  r ^= w << 8;
  w = ((r >> 2) ^ l) & 0x33333333u;
  l ^= w;
  r ^= w << 2;
  w = ((l >> 16) ^ r) & 0x0000FFFFu;
  r ^= w;
  l ^= w << 16;
  w = ((l >> 4) ^ r) & 0x0F0F0F0Fu;
  r ^= w;
  l ^= w << 4;
}

inline uint32_t F(uint32_t r, const uint32_t* k) {
  uint32_t w = std::rotr(r, 4) ^ k[0];
  uint32_t f = kSP[6][w & 63] | kSP[4][(w >> 8) & 63] | kSP[2][(w >> 16) & 63] | kSP[0][(w >> 24) & 63];
  w = r ^ k[1];
  return f | kSP[7][w & 63] | kSP[5][(w >> 8) & 63] | kSP[3][(w >> 16) & 63] | kSP[1][(w >> 24) & 63];
}

// The 16 rounds between the permutations, ending with the halves in
// preoutput order (R16, L16), which is also the input order of a DES that
// follows directly.
inline void Rounds(uint32_t& l, uint32_t& r, const uint32_t* k) {
  uint32_t a = l, b = r;
  for (int i = 0; i < 8; ++i, k += 4) {
    a ^= F(b, k);
    b ^= F(a, k + 2);
  }
  l = b;
  r = a;
}

// Runs `stages` DES operations (schedules at ks[0..stages-1]) on one
// 8-byte block; the permutations between consecutive stages cancel out.
template <int Stages>
inline void CryptBlock(const uint32_t* const* ks, const uint8_t* src, uint8_t* dst) {
  uint32_t l = LoadBE32(src), r = LoadBE32(src + 4);
  InitialPermutation(l, r);
  for (int s = 0; s < Stages; ++s) Rounds(l, r, ks[s]);
  FinalPermutation(l, r);
  StoreBE32(dst, l);
  StoreBE32(dst + 4, r);
}

// N consecutive blocks interleaved, so that their table loads overlap.
template <int Stages, int N>
inline void CryptParallel(const uint32_t* const* ks, const uint8_t* src, uint8_t* dst) {
  uint32_t l[N], r[N];
  for (int n = 0; n < N; ++n) {
    l[n] = LoadBE32(src + 8 * n);
    r[n] = LoadBE32(src + 8 * n + 4);
    InitialPermutation(l[n], r[n]);
  }
  for (int s = 0; s < Stages; ++s) {
    const uint32_t* k = ks[s];
    for (int i = 0; i < 8; ++i, k += 4) {
      for (int n = 0; n < N; ++n) l[n] ^= F(r[n], k);
      for (int n = 0; n < N; ++n) r[n] ^= F(l[n], k + 2);
    }
    for (int n = 0; n < N; ++n) std::swap(l[n], r[n]);
  }
  for (int n = 0; n < N; ++n) {
    FinalPermutation(l[n], r[n]);
    StoreBE32(dst + 8 * n, l[n]);
    StoreBE32(dst + 8 * n + 4, r[n]);
  }
}

template <int Stages>
inline void CryptBlocks(const uint32_t* const* ks, const uint8_t* src, uint8_t* dst, size_t count) {
  for (; count >= 2; count -= 2, src += 16, dst += 16) CryptParallel<Stages, 2>(ks, src, dst);
  if (count > 0) CryptBlock<Stages>(ks, src, dst);
}

// CBC and CTS over 8-byte blocks. The permutations are linear, so the
// feedback is kept as its initial permutation: each block costs one initial
// permutation (of the plaintext) and one final (of the ciphertext).
template <int Stages>
void ChainBlocks(const uint32_t* const* ks, bool cts, const uint8_t* src, uint8_t* dst, size_t count,
                 uint8_t* feedback) {
  uint32_t fl = LoadBE32(feedback), fr = LoadBE32(feedback + 4);
  InitialPermutation(fl, fr);
  for (size_t i = 0; i < count; ++i, src += 8, dst += 8) {
    uint32_t l = LoadBE32(src), r = LoadBE32(src + 4);
    InitialPermutation(l, r);
    l ^= fl;
    r ^= fr;
    for (int s = 0; s < Stages; ++s) Rounds(l, r, ks[s]);
    fl = cts ? fl ^ l : l;
    fr = cts ? fr ^ r : r;
    FinalPermutation(l, r);
    StoreBE32(dst, l);
    StoreBE32(dst + 4, r);
  }
  FinalPermutation(fl, fr);
  StoreBE32(feedback, fl);
  StoreBE32(feedback + 4, fr);
}

// The encryption schedule of one 8-byte key, with the decryption schedule
// (the same subkeys in reverse round order) when `dec` is given.
void MakeSchedule(const uint8_t* key, uint32_t* enc, uint32_t* dec) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  uint64_t cd = 0;
  for (int j = 0; j < 56; ++j) cd = (cd << 1) | ((k >> (64 - kPC1[j])) & 1);
  uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0x0FFFFFFF);
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    cd = (static_cast<uint64_t>(c) << 28) | d;
    uint32_t group[8];
    for (int g = 0; g < 8; ++g) {
      uint32_t v = 0;
      for (int b = 0; b < 6; ++b) v = (v << 1) | static_cast<uint32_t>((cd >> (56 - kPC2[6 * g + b])) & 1);
      group[g] = v;
    }
    enc[2 * round] = group[6] | (group[4] << 8) | (group[2] << 16) | (group[0] << 24);
    enc[2 * round + 1] = group[7] | (group[5] << 8) | (group[3] << 16) | (group[1] << 24);
    OverwriteBuffer(group, sizeof(group));
  }
  if (dec != nullptr) {
    for (int round = 0; round < 16; ++round) {
      dec[2 * round] = enc[2 * (15 - round)];
      dec[2 * round + 1] = enc[2 * (15 - round) + 1];
    }
  }
  k = cd = 0;
  c = d = 0;
  OverwriteBuffer(&k, sizeof(k));
  OverwriteBuffer(&cd, sizeof(cd));
}

// The 16- and 24-byte forms: a word exchange between consecutive stages.
inline void SwapWords(uint8_t* block, int i, int j) {
  uint8_t t[4];
  std::memcpy(t, block + 4 * i, 4);
  std::memcpy(block + 4 * i, block + 4 * j, 4);
  std::memcpy(block + 4 * j, t, 4);
}

// One multi-block: each stage runs one DES on every 8-byte part; between
// stages words 1/2 and (for three parts) 3/4 are exchanged.
template <int Parts>
inline void CryptWide(const uint32_t* const* ks, const uint8_t* src, uint8_t* dst) {
  constexpr int kBytes = 8 * Parts;
  uint8_t block[kBytes];
  std::memcpy(block, src, kBytes);
  for (int s = 0; s < 3; ++s) {
    if (s > 0) {
      SwapWords(block, 1, 2);
      if constexpr (Parts == 3) SwapWords(block, 3, 4);
    }
    CryptParallel<1, Parts>(ks + s, block, block);
  }
  std::memcpy(dst, block, kBytes);
  OverwriteBuffer(block, kBytes);
}

}  // namespace

// ---- key schedules ----

void TCipher_1DES::SetupKey(const void* userKey, int32_t size) {
  const int32_t keySize = KeySize();  // 8, 16 or 24: the number of DES keys
  uint8_t key[24] = {};
  if (size > 0) std::memcpy(key, userKey, static_cast<size_t>(size < keySize ? size : keySize));
  uint32_t* u = UserAs<uint32_t>();
  auto sched = [u](int i) { return u + i * kScheduleWords; };
  switch (keySize) {
    case 8:  // E K1, D K1
      MakeSchedule(key, sched(0), sched(1));
      break;
    case 16:  // E K1, D K2, D K1, E K2
      MakeSchedule(key, sched(0), sched(2));
      MakeSchedule(key + 8, sched(3), sched(1));
      break;
    default:  // E K1, D K2, E K3, D K3, E K2, D K1
      MakeSchedule(key, sched(0), sched(5));
      MakeSchedule(key + 8, sched(4), sched(1));
      MakeSchedule(key + 16, sched(2), sched(3));
      break;
  }
  OverwriteBuffer(key, sizeof(key));
}

// ---- the block routines of the whole family ----

namespace {

struct Stages {
  const uint32_t* k[3];
};

// The schedules one direction runs, in order (see the class comments):
// one DES: E K1 / D K1; two-key: E K1, D K2, E K1 / D K1, E K2, D K1;
// three-key: E K1, D K2, E K3 / D K3, E K2, D K1, consecutive schedules.
inline Stages StagesOf(const uint32_t* u, int32_t keySize, bool encode) {
  switch (keySize) {
    case 8: return {{u + (encode ? 0 : 1) * kScheduleWords, nullptr, nullptr}};
    case 16: {
      const uint32_t* s0 = u + (encode ? 0 : 2) * kScheduleWords;
      const uint32_t* s1 = u + (encode ? 1 : 3) * kScheduleWords;
      return {{s0, s1, s0}};
    }
    default: {
      const uint32_t* s = u + (encode ? 0 : 3) * kScheduleWords;
      return {{s, s + kScheduleWords, s + 2 * kScheduleWords}};
    }
  }
}

// Count independent blocks of `blockSize` bytes.
inline void CryptFamily(const Stages& st, int32_t keySize, int32_t blockSize, const uint8_t* src, uint8_t* dst,
                        size_t count) {
  switch (blockSize) {
    case 8:
      if (keySize == 8) {
        CryptBlocks<1>(st.k, src, dst, count);
      } else {
        CryptBlocks<3>(st.k, src, dst, count);
      }
      break;
    case 16:
      for (size_t i = 0; i < count; ++i) CryptWide<2>(st.k, src + 16 * i, dst + 16 * i);
      break;
    default:
      for (size_t i = 0; i < count; ++i) CryptWide<3>(st.k, src + 24 * i, dst + 24 * i);
      break;
  }
}

}  // namespace

void TCipher_1DES::EncodeBlock(const void* source, void* dest, int32_t size) const {
  assert(size == BlockSize());
  (void)size;
  CryptFamily(StagesOf(UserAs<uint32_t>(), KeySize(), true), KeySize(), BlockSize(),
              static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest), 1);
}

void TCipher_1DES::DecodeBlock(const void* source, void* dest, int32_t size) const {
  assert(size == BlockSize());
  (void)size;
  CryptFamily(StagesOf(UserAs<uint32_t>(), KeySize(), false), KeySize(), BlockSize(),
              static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest), 1);
}

void TCipher_1DES::EncodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const {
  CryptFamily(StagesOf(UserAs<uint32_t>(), KeySize(), true), KeySize(), BlockSize(), source, dest, count);
}

void TCipher_1DES::DecodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const {
  CryptFamily(StagesOf(UserAs<uint32_t>(), KeySize(), false), KeySize(), BlockSize(), source, dest, count);
}

void TCipher_1DES::EncodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                               uint8_t* feedback) const {
  if (BlockSize() != 8) {
    TCryptCipher::EncodeChain(mode, source, dest, count, feedback);
    return;
  }
  const Stages st = StagesOf(UserAs<uint32_t>(), KeySize(), true);
  if (KeySize() == 8) {
    ChainBlocks<1>(st.k, mode == cmCTSx, source, dest, count, feedback);
  } else {
    ChainBlocks<3>(st.k, mode == cmCTSx, source, dest, count, feedback);
  }
}

}  // namespace qlv
