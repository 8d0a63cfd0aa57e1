#include "engine/base/QLVCRC32.h"

#include <array>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVRuntimeErrors.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qlv {

namespace {

// Eight tables so the main loop takes eight bytes per step; table 0 is the
// classic byte-at-a-time table.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (int s = 1; s < 8; ++s) {
    for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr auto kTables = MakeTables();

uint32_t TableCRC32(uint32_t crc, const uint8_t* p, size_t n) {
  while (n >= 8) {
    const uint32_t lo = DecodeFixed<uint32_t>(p) ^ crc;
    const uint32_t hi = DecodeFixed<uint32_t>(p + 4);
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
          kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^ kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)

// Data blocks are checked in whole pages, so the bulk of the work goes
// through carry-less multiplication where the processor has it: four 128-bit
// lanes folded 64 bytes at a time, then folded into one lane and reduced
// (Barrett) to the 32-bit remainder. The constants are the powers of x
// modulo the reflected polynomial that the folding needs. The result is the
// same CRC as the table step, which handles the last
// len mod 16 bytes and every buffer shorter than 64 bytes.
inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// acc * x^128 folded onto `next` (k = the pair of fold constants).
__attribute__((target("sse4.1,pclmul"))) inline __m128i Fold128(__m128i acc, __m128i next, __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

__attribute__((target("sse4.1,pclmul"))) uint32_t FoldCRC32(uint32_t crc, const uint8_t* buf, size_t len) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

  __m128i x1 = Load128(buf);
  __m128i x2 = Load128(buf + 16);
  __m128i x3 = Load128(buf + 32);
  __m128i x4 = Load128(buf + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  buf += 64;
  len -= 64;

  while (len >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), Load128(buf));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), Load128(buf + 16));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), Load128(buf + 32));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), Load128(buf + 48));
    buf += 64;
    len -= 64;
  }

  // Four lanes into one.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold128(x1, x2, x0);
  x1 = Fold128(x1, x3, x0);
  x1 = Fold128(x1, x4, x0);
  while (len >= 16) {
    x1 = Fold128(x1, Load128(buf), x0);
    buf += 16;
    len -= 16;
  }

  // 128 bits to 64.
  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);

  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasCarryLessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

#endif

}  // namespace

uint32_t UpdateCRC32(uint32_t crc, const void* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return crc;
  return TableCRC32(crc, static_cast<const uint8_t*>(buffer), static_cast<size_t>(length));
}

uint32_t CalcCRC32(uint32_t crc, const void* buffer, int32_t size) {
  if (size < 0) throw EQLVRangeError();
  const auto* p = static_cast<const uint8_t*>(buffer);
#if defined(__x86_64__)
  if (size >= 64 && HasCarryLessMultiply()) {
    const auto bulk = static_cast<size_t>(size) & ~static_cast<size_t>(15);
    crc = FoldCRC32(crc, p, bulk);
    p += bulk;
    size -= static_cast<int32_t>(bulk);
  }
#endif
  return TableCRC32(crc, p, static_cast<size_t>(size));
}

}  // namespace qlv
