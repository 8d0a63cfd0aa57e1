/*
 * Runs AES on 16-byte blocks, through the processor's AES routines or through lookup tables
 * computed at compile time. Keying expands the user key into one schedule that both paths read,
 * encryption round keys first and decryption keys after them, and fixes the path and width for
 * that cipher object. The block and chain methods then just branch on that stored choice, so a key
 * must be set up before they run. Two process-wide atomic switches supply the choice; changing
 * them leaves an already keyed object as it was until its next key setup.
 */
#include "engine/crypto/CipherRijndael.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "engine/base/QLVCoding.h"
#include "engine/crypto/CipherRijndaelAESNI.h"
#include "engine/crypto/GF256Tables.h"

namespace qlv {

namespace {

using gf256::ByteTable;
using gf256::WordTable;

constexpr uint16_t kPoly = 0x11B;
// AES-256 needs 15 round keys of 4 words, 60 in all, which exactly fills the space before this
// offset. Shorter keys leave a gap there, so the decryption keys start at the same place for each
// key length.
constexpr int kKeyOffsetDecode = 240 / 4;  // words: decryption keys follow the 15 encryption keys

// Builds each entry as the field inverse of x followed by the affine step: the inverse XORed with
// its rotations by 1 to 4 bits and with 0x63. For x = 0 the inverse is 0, so the entry is 0x63.
constexpr ByteTable MakeSBox() {
  const ByteTable inv = gf256::Inverses(kPoly);
  ByteTable s{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t b = inv[x];
    auto rot = [](uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); };
    s[x] = static_cast<uint8_t>(b ^ rot(b, 1) ^ rot(b, 2) ^ rot(b, 3) ^ rot(b, 4) ^ 0x63);
  }
  return s;
}

constexpr ByteTable kS = MakeSBox();
constexpr ByteTable kSi = gf256::InvertBox(kS);
// Each entry joins the S-box with one byte's MixColumns contribution, low byte first, so a round
// costs four lookups and XORs per column. The other three tables are rotations of this one for the
// remaining byte positions.
constexpr WordTable kTe0 = gf256::RoundTable(kS, {2, 1, 1, 3}, kPoly);
constexpr WordTable kTe1 = gf256::Rotated<1>(kTe0);
constexpr WordTable kTe2 = gf256::Rotated<2>(kTe0);
constexpr WordTable kTe3 = gf256::Rotated<3>(kTe0);
constexpr WordTable kTd0 = gf256::RoundTable(kSi, {14, 9, 13, 11}, kPoly);
constexpr WordTable kTd1 = gf256::Rotated<1>(kTd0);
constexpr WordTable kTd2 = gf256::Rotated<2>(kTd0);
constexpr WordTable kTd3 = gf256::Rotated<3>(kTd0);

static_assert(kS[0x00] == 0x63 && kS[0x53] == 0xED, "AES S-box");

inline uint32_t B0(uint32_t v) { return v & 0xFF; }
inline uint32_t B1(uint32_t v) { return (v >> 8) & 0xFF; }
inline uint32_t B2(uint32_t v) { return (v >> 16) & 0xFF; }
inline uint32_t B3(uint32_t v) { return v >> 24; }

uint32_t SubWord(uint32_t w) {
  return static_cast<uint32_t>(kS[B0(w)]) | static_cast<uint32_t>(kS[B1(w)]) << 8 |
         static_cast<uint32_t>(kS[B2(w)]) << 16 | static_cast<uint32_t>(kS[B3(w)]) << 24;
}

// The Td tables undo the S-box before they mix, so passing each byte through kS first cancels that
// substitution and leaves the inverse column mix alone.
uint32_t InvMixColumn(uint32_t w) { return kTd0[kS[B0(w)]] ^ kTd1[kS[B1(w)]] ^ kTd2[kS[B2(w)]] ^ kTd3[kS[B3(w)]]; }

// The state is four column words with row 0 in the low byte. Taking B1, B2 and B3 from the next
// columns along performs ShiftRows. The input is fully loaded before anything is stored, so in and
// out may be the same block.
void TableEncode(const uint32_t* rk, int32_t rounds, const uint8_t* in, uint8_t* out) {
  uint32_t s0 = DecodeFixed<uint32_t>(in) ^ rk[0];
  uint32_t s1 = DecodeFixed<uint32_t>(in + 4) ^ rk[1];
  uint32_t s2 = DecodeFixed<uint32_t>(in + 8) ^ rk[2];
  uint32_t s3 = DecodeFixed<uint32_t>(in + 12) ^ rk[3];
  for (int32_t r = 1; r < rounds; ++r) {
    rk += 4;
    const uint32_t t0 = kTe0[B0(s0)] ^ kTe1[B1(s1)] ^ kTe2[B2(s2)] ^ kTe3[B3(s3)] ^ rk[0];
    const uint32_t t1 = kTe0[B0(s1)] ^ kTe1[B1(s2)] ^ kTe2[B2(s3)] ^ kTe3[B3(s0)] ^ rk[1];
    const uint32_t t2 = kTe0[B0(s2)] ^ kTe1[B1(s3)] ^ kTe2[B2(s0)] ^ kTe3[B3(s1)] ^ rk[2];
    const uint32_t t3 = kTe0[B0(s3)] ^ kTe1[B1(s0)] ^ kTe2[B2(s1)] ^ kTe3[B3(s2)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // The final round has no MixColumns, so it uses the plain S-box instead of the combined tables.
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return static_cast<uint32_t>(kS[B0(a)]) | static_cast<uint32_t>(kS[B1(b)]) << 8 |
           static_cast<uint32_t>(kS[B2(c)]) << 16 | static_cast<uint32_t>(kS[B3(d)]) << 24;
  };
  EncodeFixed<uint32_t>(out, last(s0, s1, s2, s3) ^ rk[0]);
  EncodeFixed<uint32_t>(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
  EncodeFixed<uint32_t>(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
  EncodeFixed<uint32_t>(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// Expects the decryption half of the schedule. The columns are picked in the opposite direction,
// s0, s3, s2, s1, which undoes ShiftRows.
void TableDecode(const uint32_t* rk, int32_t rounds, const uint8_t* in, uint8_t* out) {
  uint32_t s0 = DecodeFixed<uint32_t>(in) ^ rk[0];
  uint32_t s1 = DecodeFixed<uint32_t>(in + 4) ^ rk[1];
  uint32_t s2 = DecodeFixed<uint32_t>(in + 8) ^ rk[2];
  uint32_t s3 = DecodeFixed<uint32_t>(in + 12) ^ rk[3];
  for (int32_t r = 1; r < rounds; ++r) {
    rk += 4;
    const uint32_t t0 = kTd0[B0(s0)] ^ kTd1[B1(s3)] ^ kTd2[B2(s2)] ^ kTd3[B3(s1)] ^ rk[0];
    const uint32_t t1 = kTd0[B0(s1)] ^ kTd1[B1(s0)] ^ kTd2[B2(s3)] ^ kTd3[B3(s2)] ^ rk[1];
    const uint32_t t2 = kTd0[B0(s2)] ^ kTd1[B1(s1)] ^ kTd2[B2(s0)] ^ kTd3[B3(s3)] ^ rk[2];
    const uint32_t t3 = kTd0[B0(s3)] ^ kTd1[B1(s2)] ^ kTd2[B2(s1)] ^ kTd3[B3(s0)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return static_cast<uint32_t>(kSi[B0(a)]) | static_cast<uint32_t>(kSi[B1(b)]) << 8 |
           static_cast<uint32_t>(kSi[B2(c)]) << 16 | static_cast<uint32_t>(kSi[B3(d)]) << 24;
  };
  EncodeFixed<uint32_t>(out, last(s0, s3, s2, s1) ^ rk[0]);
  EncodeFixed<uint32_t>(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
  EncodeFixed<uint32_t>(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
  EncodeFixed<uint32_t>(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

std::atomic<bool>& HardwareSwitch() {
  // Being a local static, the flag is initialised on first use, so it does not depend on the order
  // of static initialisation across files.
  static std::atomic<bool> enabled{RijndaelHardwarePresent()};
  return enabled;
}

std::atomic<int32_t>& WidthLimitSwitch() {
  static std::atomic<int32_t> limit{4};
  return limit;
}

}  // namespace

bool TCipher_Rijndael::HardwareAvailable() { return RijndaelHardwarePresent(); }

void TCipher_Rijndael::SetHardwareEnabled(bool enabled) {
  // Enabling has no effect on a processor without the instructions, so a true flag implies they
  // can be used.
  HardwareSwitch().store(enabled && RijndaelHardwarePresent());
}

bool TCipher_Rijndael::HardwareEnabled() { return HardwareSwitch().load(); }

int32_t TCipher_Rijndael::WidestAvailable() { return RijndaelHardwareWidth(); }

void TCipher_Rijndael::SetWidthLimit(int32_t blocks) { WidthLimitSwitch().store(blocks); }

int32_t TCipher_Rijndael::WidthLimit() { return WidthLimitSwitch().load(); }

void TCipher_Rijndael::SetupKey(const void* userKey, int32_t size) {
  int32_t nk;  // key words
  if (size <= 16) {
    nk = 4;
  } else if (size <= 24) {
    nk = 6;
  } else {
    nk = 8;
  }
  FRounds = nk + 6;
  FHardware = HardwareEnabled();
  // The limit is stored as given and combined with the processor's width here: a limit of 4 on a
  // processor of width 2 gives 2.
  FWidth = std::min(WidthLimit(), RijndaelHardwareWidth());

  uint8_t key[32] = {};
  // With a size of 0 the user key is not read and the key stays 16 zero bytes, giving AES-128.
  if (size > 0) std::memcpy(key, userKey, static_cast<size_t>(size < 32 ? size : 32));

  uint32_t* ek = UserAs<uint32_t>();
  // One round key more than there are rounds: 44 words for AES-128, 52 for AES-192, 60 for
  // AES-256.
  const int32_t total = 4 * (FRounds + 1);
  for (int32_t i = 0; i < nk; ++i) ek[i] = DecodeFixed<uint32_t>(key + 4 * i);
  uint32_t rcon = 1;
  for (int32_t i = nk; i < total; ++i) {
    uint32_t t = ek[i - 1];
    if (i % nk == 0) {
      // The right rotation by 8 bits is RotWord for words with the first byte lowest, and rcon
      // likewise goes into the low byte.
      t = SubWord((t >> 8) | (t << 24)) ^ rcon;
      // Doubling happens in the field, so after 0x80 comes 0x1B rather than an overflow; AES-128
      // reaches this at its ninth step.
      rcon = gf256::Mul(static_cast<uint8_t>(rcon), 2, kPoly);
    } else if (nk > 6 && i % nk == 4) {
      // AES-256 alone has this extra substitution, halfway through each group of eight words.
      t = SubWord(t);
    }
    ek[i] = ek[i - nk] ^ t;
  }
  OverwriteBuffer(key, sizeof(key));

  // Equivalent inverse cipher: keys in reverse order, the inner ones passed
  // through InvMixColumns.
  uint32_t* dk = ek + kKeyOffsetDecode;
  for (int32_t r = 0; r <= FRounds; ++r) {
    for (int32_t j = 0; j < 4; ++j) {
      const uint32_t w = ek[4 * (FRounds - r) + j];
      // The first and last keys are added outside the inverse column mix and stay unchanged. For
      // AES-128, dk[0..3] is ek[40..43] and dk[40..43] is ek[0..3].
      dk[4 * r + j] = (r == 0 || r == FRounds) ? w : InvMixColumn(w);
    }
  }
}

void TCipher_Rijndael::EncodeBlock(const void* source, void* dest, int32_t size) const {
  assert(size == 16);
  (void)size;
  if (FHardware) {
    RijndaelHardwareEncode(User(), FRounds, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest), 1, 1);
  } else {
    TableEncode(UserAs<uint32_t>(), FRounds, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest));
  }
}

void TCipher_Rijndael::DecodeBlock(const void* source, void* dest, int32_t size) const {
  assert(size == 16);
  (void)size;
  if (FHardware) {
    // User() is offset in bytes here, hence the factor 4; the table path counts the same offset in
    // words.
    RijndaelHardwareDecode(User() + 4 * kKeyOffsetDecode, FRounds, static_cast<const uint8_t*>(source),
                           static_cast<uint8_t*>(dest), 1, 1);
  } else {
    TableDecode(UserAs<uint32_t>() + kKeyOffsetDecode, FRounds, static_cast<const uint8_t*>(source),
                static_cast<uint8_t*>(dest));
  }
}

void TCipher_Rijndael::EncodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const {
  if (FHardware) {
    RijndaelHardwareEncode(User(), FRounds, source, dest, count, FWidth);
    return;
  }
  for (size_t i = 0; i < count; ++i) TableEncode(UserAs<uint32_t>(), FRounds, source + 16 * i, dest + 16 * i);
}

void TCipher_Rijndael::DecodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const {
  if (FHardware) {
    RijndaelHardwareDecode(User() + 4 * kKeyOffsetDecode, FRounds, source, dest, count, FWidth);
    return;
  }
  const uint32_t* dk = UserAs<uint32_t>() + kKeyOffsetDecode;
  for (size_t i = 0; i < count; ++i) TableDecode(dk, FRounds, source + 16 * i, dest + 16 * i);
}

void TCipher_Rijndael::EncodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                                   uint8_t* feedback) const {
  if (!FHardware) {
    TCryptCipher::EncodeChain(mode, source, dest, count, feedback);
    return;
  }
  // No width is passed: within one chain each block needs the previous result, so its blocks
  // cannot be encrypted side by side.
  RijndaelHardwareEncodeChain(User(), FRounds, source, dest, count, feedback, mode == cmCTSx);
}

void TCipher_Rijndael::EncodeChains(TCipherMode mode, const uint8_t* const* sources, uint8_t* const* dests,
                                    size_t count, size_t blocks, const uint8_t* vector) const {
  if (!FHardware) {
    TCryptCipher::EncodeChains(mode, sources, dests, count, blocks, vector);
    return;
  }
  // Separate chains do not depend on each other, so here the width limit applies.
  RijndaelHardwareEncodeChains(User(), FRounds, sources, dests, count, blocks, vector, mode == cmCTSx, FWidth);
}

void TCipher_Rijndael::DecodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                                   uint8_t* feedback) const {
  if (!FHardware) {
    TCryptCipher::DecodeChain(mode, source, dest, count, feedback);
    return;
  }
  // Takes the decryption keys and the width, since when decrypting, the cipher inputs are already
  // known and several blocks can be processed together.
  RijndaelHardwareDecodeChain(User() + 4 * kKeyOffsetDecode, FRounds, source, dest, count, feedback, mode == cmCTSx,
                              FWidth);
}

}  // namespace qlv
