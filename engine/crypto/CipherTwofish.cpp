/*
 * Runs Twofish from a schedule that is expanded once per key. Compile-time tables hold the fixed
 * permutations and their products with the MDS matrix; SetupKey mixes them with the key into 40
 * subkeys followed by four 256-word tables, all in the area UserAs returns. The block, multi-block
 * and chain methods read that area without changing it, so SetupKey must have run before them.
 * Encryption goes through EncryptWords and decryption through Decrypt, both of which reduce g() to
 * four lookups per word. EncodeChain calls EncryptWords directly and so keeps its feedback as
 * words between blocks.
 */
#include "engine/crypto/CipherTwofish.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include "engine/base/QLVCoding.h"
#include "engine/crypto/GF256Tables.h"

namespace qlv {

namespace {

using Table = std::array<uint8_t, 256>;

// The fixed permutations q0 and q1, built from their 4-bit tables.
constexpr Table MakeQ(const uint8_t (&t0)[16], const uint8_t (&t1)[16], const uint8_t (&t2)[16],
                      const uint8_t (&t3)[16]) {
  Table q{};
  // Rotates a 4-bit value right by one; the mask drops what the left shift pushes above bit 3, so
  // 1 becomes 8 and 14 becomes 7.
  auto ror4 = [](uint8_t v) { return static_cast<uint8_t>(((v >> 1) | (v << 3)) & 15); };
  for (int x = 0; x < 256; ++x) {
    uint8_t a = static_cast<uint8_t>(x >> 4), b = static_cast<uint8_t>(x & 15);
    // After the mask, a << 3 contributes just the lowest bit of a, moved to bit 3. For q0 and x =
    // 0 both nibbles stay 0, the first tables give 8 and 14, the second mix gives 6 and 15, and
    // the last tables give 9 and 10, so q0[0] is 0xA9.
    uint8_t a1 = a ^ b, b1 = static_cast<uint8_t>((a ^ ror4(b) ^ (a << 3)) & 15);
    uint8_t a2 = t0[a1], b2 = t1[b1];
    uint8_t a3 = a2 ^ b2, b3 = static_cast<uint8_t>((a2 ^ ror4(b2) ^ (a2 << 3)) & 15);
    uint8_t a4 = t2[a3], b4 = t3[b3];
    q[static_cast<size_t>(x)] = static_cast<uint8_t>((b4 << 4) | a4);
  }
  return q;
}

constexpr uint8_t kQ0t[4][16] = {{8, 1, 7, 13, 6, 15, 3, 2, 0, 11, 5, 9, 14, 12, 10, 4},
                                 {14, 12, 11, 8, 1, 2, 3, 5, 15, 4, 10, 6, 7, 0, 9, 13},
                                 {11, 10, 5, 14, 6, 13, 9, 0, 12, 8, 15, 3, 2, 4, 7, 1},
                                 {13, 7, 15, 4, 1, 2, 6, 14, 9, 11, 3, 0, 8, 5, 12, 10}};
constexpr uint8_t kQ1t[4][16] = {{2, 8, 11, 13, 15, 7, 6, 14, 3, 1, 9, 4, 0, 10, 12, 5},
                                 {1, 14, 2, 11, 4, 12, 3, 7, 6, 13, 10, 5, 15, 9, 0, 8},
                                 {4, 12, 7, 5, 1, 6, 9, 10, 0, 14, 13, 8, 2, 11, 3, 15},
                                 {11, 9, 5, 1, 12, 3, 13, 14, 6, 4, 7, 15, 2, 0, 8, 10}};

constexpr Table kQ0 = MakeQ(kQ0t[0], kQ0t[1], kQ0t[2], kQ0t[3]);
constexpr Table kQ1 = MakeQ(kQ1t[0], kQ1t[1], kQ1t[2], kQ1t[3]);

// Reduction polynomials with bit 8 included. The MDS products and the RS products use different
// fields, so the two constants must not be exchanged.
constexpr uint16_t kMdsPoly = 0x169;
constexpr uint16_t kRsPoly = 0x14D;
constexpr uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
constexpr uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// kMdsQ[j][y]: the last q permutation of byte position j (q1, q0, q1, q0)
// followed by column j of the MDS matrix, as a 32-bit word.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeMdsQ() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int j = 0; j < 4; ++j) {
    // The permutation is folded in here, so Chain must stop just before it; applying it in both
    // places would change the cipher.
    const Table& q = (j == 0 || j == 2) ? kQ1 : kQ0;
    for (int y = 0; y < 256; ++y) {
      const uint8_t v = q[static_cast<size_t>(y)];
      uint32_t w = 0;
      // Row i of the column lands in byte i of the word. That lets the matrix product of four
      // bytes be formed by xoring one word from each of the four tables.
      for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(gf256::Mul(kMds[i][j], v, kMdsPoly)) << (8 * i);
      t[static_cast<size_t>(j)][static_cast<size_t>(y)] = w;
    }
  }
  return t;
}

constexpr auto kMdsQ = MakeMdsQ();

inline uint8_t Byte(uint32_t w, int i) { return static_cast<uint8_t>(w >> (8 * i)); }

// The q chain of h() for byte position j before the last q permutation,
// with the key words l[0..k-1].
inline uint8_t Chain(int j, uint8_t y, const uint32_t* l, int k) {
  // Each array lists the permutation per byte position for one key word. A k of 4 enters at stage
  // 4, 3 at stage 3 and 2 at stage 2, so key words are consumed from l[k-1] down to l[0] and k
  // must lie in 2..4.
  static constexpr const Table* kStage4[4] = {&kQ1, &kQ0, &kQ0, &kQ1};
  static constexpr const Table* kStage3[4] = {&kQ1, &kQ1, &kQ0, &kQ0};
  static constexpr const Table* kStage2[4] = {&kQ0, &kQ1, &kQ0, &kQ1};
  static constexpr const Table* kStage1[4] = {&kQ0, &kQ0, &kQ1, &kQ1};
  if (k == 4) y = (*kStage4[j])[y] ^ Byte(l[3], j);
  if (k >= 3) y = (*kStage3[j])[y] ^ Byte(l[2], j);
  y = (*kStage2[j])[y] ^ Byte(l[1], j);
  return (*kStage1[j])[y] ^ Byte(l[0], j);
}

// Feeds the same byte x into all four positions, which is the form the subkeys need. G is the
// counterpart for a word with four separate bytes, with the key words already folded into its
// tables.
inline uint32_t H(uint8_t x, const uint32_t* l, int k) {
  return kMdsQ[0][Chain(0, x, l, k)] ^ kMdsQ[1][Chain(1, x, l, k)] ^ kMdsQ[2][Chain(2, x, l, k)] ^
         kMdsQ[3][Chain(3, x, l, k)];
}

constexpr int kSubkeys = 40;

// g() through the key-dependent tables.
inline uint32_t G(const uint32_t* s, uint32_t x) {
  const uint32_t* s1 = s + 256;
  const uint32_t* s2 = s + 512;
  const uint32_t* s3 = s + 768;
  // The lowest byte indexes the first table and the highest the last, matching the order in which
  // SetupKey writes them.
  return s[x & 0xFF] ^ s1[(x >> 8) & 0xFF] ^ s2[(x >> 16) & 0xFF] ^ s3[x >> 24];
}

// Two rounds per step, without the swap: a, b feed c, d, then back. The
// words are the plaintext before whitening and the ciphertext after.
inline void EncryptWords(const uint32_t* key, uint32_t (&w)[4]) {
  const uint32_t* k = key;
  const uint32_t* s = key + kSubkeys;
  // Subkeys 0..3 whiten the input and 4..7 the output. The rounds take 8..39, four per loop step:
  // r = 0 uses 8..11 and r = 14 uses 36..39.
  uint32_t a = w[0] ^ k[0], b = w[1] ^ k[1], c = w[2] ^ k[2], d = w[3] ^ k[3];
  for (int r = 0; r < 16; r += 2) {
    uint32_t t0 = G(s, a), t1 = G(s, std::rotl(b, 8));
    // The two halves rotate on opposite sides of the xor: c after it, d before it. Decrypt undoes
    // them with the mirrored order, so a change here needs its inverse there. Sums wrap modulo
    // 2^32.
    c = std::rotr(c ^ (t0 + t1 + k[2 * r + 8]), 1);
    d = std::rotl(d, 1) ^ (t0 + 2 * t1 + k[2 * r + 9]);
    t0 = G(s, c);
    t1 = G(s, std::rotl(d, 8));
    a = std::rotr(a ^ (t0 + t1 + k[2 * r + 10]), 1);
    b = std::rotl(b, 1) ^ (t0 + 2 * t1 + k[2 * r + 11]);
  }
  // The loop never exchanges the halves, so the output takes c, d first and a, b second.
  w[0] = c ^ k[4];
  w[1] = d ^ k[5];
  w[2] = a ^ k[6];
  w[3] = b ^ k[7];
}

inline void Encrypt(const uint32_t* key, const uint8_t* src, uint8_t* dst) {
  // All four words are loaded before anything is stored, so src and dst may be the same block.
  uint32_t w[4] = {DecodeFixed<uint32_t>(src), DecodeFixed<uint32_t>(src + 4), DecodeFixed<uint32_t>(src + 8),
                   DecodeFixed<uint32_t>(src + 12)};
  EncryptWords(key, w);
  for (int i = 0; i < 4; ++i) EncodeFixed<uint32_t>(dst + 4 * i, w[i]);
}

// One block at a time: decrypting two side by side needs more registers
// than the processor has, and the spills cost more than the overlap gains.
inline void Decrypt(const uint32_t* key, const uint8_t* src, uint8_t* dst) {
  const uint32_t* k = key;
  const uint32_t* s = key + kSubkeys;
  // Ciphertext starts with c and d, as EncryptWords stores them, so subkeys 4 and 5 come off those
  // words first.
  uint32_t c = DecodeFixed<uint32_t>(src) ^ k[4], d = DecodeFixed<uint32_t>(src + 4) ^ k[5];
  uint32_t a = DecodeFixed<uint32_t>(src + 8) ^ k[6], b = DecodeFixed<uint32_t>(src + 12) ^ k[7];
  // Walks the round pairs backwards and, inside each step, undoes a and b before c and d, because
  // the encryption changed a and b last using the final c and d.
  for (int r = 14; r >= 0; r -= 2) {
    uint32_t t0 = G(s, c), t1 = G(s, std::rotl(d, 8));
    a = std::rotl(a, 1) ^ (t0 + t1 + k[2 * r + 10]);
    b = std::rotr(b ^ (t0 + 2 * t1 + k[2 * r + 11]), 1);
    t0 = G(s, a);
    t1 = G(s, std::rotl(b, 8));
    c = std::rotl(c, 1) ^ (t0 + t1 + k[2 * r + 8]);
    d = std::rotr(d ^ (t0 + 2 * t1 + k[2 * r + 9]), 1);
  }
  EncodeFixed<uint32_t>(dst, a ^ k[0]);
  EncodeFixed<uint32_t>(dst + 4, b ^ k[1]);
  EncodeFixed<uint32_t>(dst + 8, c ^ k[2]);
  EncodeFixed<uint32_t>(dst + 12, d ^ k[3]);
}

}  // namespace

void TCipher_Twofish::SetupKey(const void* userKey, int32_t size) {
  // Rounds the length up to a supported key size: 20 bytes select a 24-byte key, k = 3, whose last
  // four bytes stay zero.
  const int32_t bytes = size <= 16 ? 16 : size <= 24 ? 24 : 32;
  const int k = bytes / 8;
  uint8_t key[32] = {};
  // The test keeps a null userKey away from memcpy when size is 0.
  if (size > 0) std::memcpy(key, userKey, static_cast<size_t>(size < bytes ? size : bytes));

  uint32_t even[4] = {}, odd[4] = {}, sbox[4] = {};
  for (int i = 0; i < k; ++i) {
    // Each 8-byte group supplies one word to even and one to odd, while the whole group goes
    // through the RS matrix to give one S word.
    even[i] = DecodeFixed<uint32_t>(key + 8 * i);
    odd[i] = DecodeFixed<uint32_t>(key + 8 * i + 4);
    uint32_t w = 0;
    for (int r = 0; r < 4; ++r) {
      uint8_t v = 0;
      for (int c = 0; c < 8; ++c) v ^= gf256::Mul(kRs[r][c], key[8 * i + c], kRsPoly);
      w |= static_cast<uint32_t>(v) << (8 * r);
    }
    // With a 16-byte key, bytes 0..7 fill sbox[1] and bytes 8..15 fill sbox[0].
    sbox[k - 1 - i] = w;  // the S words are used in reverse order
  }

  uint32_t* sub = UserAs<uint32_t>();
  for (int i = 0; i < kSubkeys / 2; ++i) {
    // The H inputs are the subkey numbers themselves, 0..39: even numbers go with the even key
    // words, odd numbers with the odd ones.
    const uint32_t a = H(static_cast<uint8_t>(2 * i), even, k);
    const uint32_t b = std::rotl(H(static_cast<uint8_t>(2 * i + 1), odd, k), 8);
    sub[2 * i] = a + b;
    sub[2 * i + 1] = std::rotl(a + 2 * b, 9);
  }
  // The tables follow the 40 subkeys directly: 160 + 4096 bytes make up the 4256 declared in
  // Context(). G relies on this offset and on the 256-word spacing.
  uint32_t* s = sub + kSubkeys;
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 256; ++x)
      s[256 * j + x] = kMdsQ[static_cast<size_t>(j)][Chain(j, static_cast<uint8_t>(x), sbox, k)];

  // These arrays hold the key or words derived from it, so they are overwritten before the stack
  // frame is released.
  OverwriteBuffer(key, sizeof(key));
  OverwriteBuffer(even, sizeof(even));
  OverwriteBuffer(odd, sizeof(odd));
  OverwriteBuffer(sbox, sizeof(sbox));
}

void TCipher_Twofish::EncodeBlock(const void* source, void* dest, int32_t size) const {
  assert(size == 16);
  (void)size;
  Encrypt(UserAs<uint32_t>(), static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest));
}

void TCipher_Twofish::DecodeBlock(const void* source, void* dest, int32_t size) const {
  assert(size == 16);
  (void)size;
  Decrypt(UserAs<uint32_t>(), static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest));
}

void TCipher_Twofish::EncodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const {
  const uint32_t* key = UserAs<uint32_t>();
  for (size_t i = 0; i < count; ++i) Encrypt(key, source + 16 * i, dest + 16 * i);
}

void TCipher_Twofish::DecodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const {
  const uint32_t* key = UserAs<uint32_t>();
  for (size_t i = 0; i < count; ++i) Decrypt(key, source + 16 * i, dest + 16 * i);
}

void TCipher_Twofish::EncodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                                  uint8_t* feedback) const {
  const uint32_t* key = UserAs<uint32_t>();
  // Modes other than cmCTSx are treated as CBC here, so callers must pass one of these two.
  const bool cts = mode == cmCTSx;
  uint32_t f[4];
  for (int j = 0; j < 4; ++j) f[j] = DecodeFixed<uint32_t>(feedback + 4 * j);
  for (size_t i = 0; i < count; ++i, source += 16, dest += 16) {
    uint32_t w[4];
    // The source block is copied into w before dest is written, which makes in-place coding work.
    for (int j = 0; j < 4; ++j) w[j] = DecodeFixed<uint32_t>(source + 4 * j) ^ f[j];
    EncryptWords(key, w);
    for (int j = 0; j < 4; ++j) {
      EncodeFixed<uint32_t>(dest + 4 * j, w[j]);
      // CTS accumulates the ciphertext into the register, whereas CBC replaces the register with
      // it.
      f[j] = cts ? f[j] ^ w[j] : w[j];
    }
  }
  // Stores the register back so that a following call, or the byte-wise tail, continues the chain.
  // With count 0 it writes back what was loaded.
  for (int j = 0; j < 4; ++j) EncodeFixed<uint32_t>(feedback + 4 * j, f[j]);
}

}  // namespace qlv
