#include "engine/crypto/RijndaelHardware.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#include <wmmintrin.h>
#define QLV_HAVE_AESNI 1
#endif

namespace qlv {

#ifdef QLV_HAVE_AESNI

namespace {

#define QLV_AESNI __attribute__((target("aes,sse4.1")))

// Eight blocks in flight hide the latency of the round instructions.
constexpr size_t kLanes = 8;

QLV_AESNI inline void LoadKeys(const uint8_t* rk, int32_t rounds, __m128i* k) {
  for (int32_t r = 0; r <= rounds; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * r));
}

}  // namespace

bool RijndaelHardwarePresent() {
  static const bool present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  }();
  return present;
}

QLV_AESNI void RijndaelHardwareEncode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* Source,
                                      uint8_t* Dest, size_t Count) {
  __m128i k[15];
  LoadKeys(roundKeys, rounds, k);
  size_t i = 0;
  for (; i + kLanes <= Count; i += kLanes) {
    __m128i b[kLanes];
    for (size_t j = 0; j < kLanes; ++j)
      b[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + 16 * (i + j))), k[0]);
    for (int32_t r = 1; r < rounds; ++r)
      for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_aesenc_si128(b[j], k[r]);
    for (size_t j = 0; j < kLanes; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + 16 * (i + j)), _mm_aesenclast_si128(b[j], k[rounds]));
  }
  for (; i < Count; ++i) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + 16 * i)), k[0]);
    for (int32_t r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, k[r]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + 16 * i), _mm_aesenclast_si128(b, k[rounds]));
  }
}

QLV_AESNI void RijndaelHardwareDecode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* Source,
                                      uint8_t* Dest, size_t Count) {
  __m128i k[15];
  LoadKeys(roundKeys, rounds, k);
  size_t i = 0;
  for (; i + kLanes <= Count; i += kLanes) {
    __m128i b[kLanes];
    for (size_t j = 0; j < kLanes; ++j)
      b[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + 16 * (i + j))), k[0]);
    for (int32_t r = 1; r < rounds; ++r)
      for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_aesdec_si128(b[j], k[r]);
    for (size_t j = 0; j < kLanes; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + 16 * (i + j)), _mm_aesdeclast_si128(b[j], k[rounds]));
  }
  for (; i < Count; ++i) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + 16 * i)), k[0]);
    for (int32_t r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, k[r]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + 16 * i), _mm_aesdeclast_si128(b, k[rounds]));
  }
}

#else  // no AES instructions on this architecture

bool RijndaelHardwarePresent() { return false; }
void RijndaelHardwareEncode(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t) {}
void RijndaelHardwareDecode(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t) {}

#endif

}  // namespace qlv
