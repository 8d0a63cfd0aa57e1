// Finding where two byte ranges part, sixteen bytes a step where the
// processor has the instructions: page images and index keys mostly share
// long stretches.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qlv {

#if defined(__SSE2__)
// Bit k set where a[k] and b[k] differ, over 16 bytes.
inline uint32_t DifferingBytes16(const uint8_t* a, const uint8_t* b) {
  const __m128i wa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i wb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(wa, wb))) ^ 0xFFFFu;
}
#endif

// How many bytes `a` and `b` share within `n` before they part or, with
// `kStopAtZero`, before the zero byte that ends a text in `a`. A text
// compared without that test must hold no zero byte before `n`: where the
// other ends early it then differs anyway.
template <bool kStopAtZero>
[[gnu::always_inline]] inline size_t SharedBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i wa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i wb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i same = _mm_cmpeq_epi8(wa, wb);
    if constexpr (kStopAtZero) same = _mm_andnot_si128(_mm_cmpeq_epi8(wa, _mm_setzero_si128()), same);
    const auto stop = static_cast<uint32_t>(_mm_movemask_epi8(same)) ^ 0xFFFFu;
    if (stop != 0) return i + static_cast<size_t>(std::countr_zero(stop));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t wa;
    uint64_t wb;
    std::memcpy(&wa, a + i, 8);
    std::memcpy(&wb, b + i, 8);
    // The lowest flagged byte of the zero test is exact, and so is the
    // lowest differing one: in memory order they are the first.
    uint64_t stop = wa ^ wb;
    if constexpr (kStopAtZero) stop |= (wa - 0x0101010101010101ull) & ~wa & 0x8080808080808080ull;
    if (stop == 0) continue;
    if constexpr (std::endian::native == std::endian::little)
      return i + static_cast<size_t>(std::countr_zero(stop)) / 8;
    break;
  }
  while (i < n && a[i] == b[i] && (!kStopAtZero || a[i] != 0)) ++i;
  return i;
}

}  // namespace qlv
