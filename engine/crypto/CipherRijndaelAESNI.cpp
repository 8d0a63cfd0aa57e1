#include "engine/crypto/CipherRijndaelAESNI.h"

#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#include <wmmintrin.h>
#define QLV_HAVE_AESNI 1
#endif

namespace qlv {

#ifdef QLV_HAVE_AESNI

namespace {

#define QLV_AESNI __attribute__((target("aes,sse4.1")))

// Eight blocks in flight hide the latency of the round instructions where
// the blocks are independent (ECB both ways, CBC and CTS decoding); a rest
// of four or more still goes four at a time.
constexpr size_t kLanes = 8;
constexpr size_t kHalfLanes = 4;

QLV_AESNI inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QLV_AESNI inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The round count is a template parameter and every loop over rounds or
// lanes is unrolled: -O2 would otherwise keep the lanes in a stack array
// and put a store and a load around each round instruction.
template <int R>
struct Schedule {
  __m128i k[R + 1];
  QLV_AESNI explicit Schedule(const uint8_t* rk) {
#pragma GCC unroll 16
    for (int r = 0; r <= R; ++r) k[r] = Load(rk + 16 * r);
  }
  QLV_AESNI __m128i Encrypt(__m128i b) const {
    b = _mm_xor_si128(b, k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < R; ++r) b = _mm_aesenc_si128(b, k[r]);
    return _mm_aesenclast_si128(b, k[R]);
  }
  QLV_AESNI __m128i Decrypt(__m128i b) const {
    b = _mm_xor_si128(b, k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < R; ++r) b = _mm_aesdec_si128(b, k[r]);
    return _mm_aesdeclast_si128(b, k[R]);
  }
  template <size_t N>
  QLV_AESNI void EncryptLanes(__m128i* b) const {
#pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) b[j] = _mm_xor_si128(b[j], k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < R; ++r) {
#pragma GCC unroll 8
      for (size_t j = 0; j < N; ++j) b[j] = _mm_aesenc_si128(b[j], k[r]);
    }
#pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) b[j] = _mm_aesenclast_si128(b[j], k[R]);
  }
  template <size_t N>
  QLV_AESNI void DecryptLanes(__m128i* b) const {
#pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) b[j] = _mm_xor_si128(b[j], k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < R; ++r) {
#pragma GCC unroll 8
      for (size_t j = 0; j < N; ++j) b[j] = _mm_aesdec_si128(b[j], k[r]);
    }
#pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) b[j] = _mm_aesdeclast_si128(b[j], k[R]);
  }
};

template <int R, bool Encode, size_t N>
QLV_AESNI inline void BlockLanes(const Schedule<R>& ks, const uint8_t* s, uint8_t* d) {
  __m128i b[N];
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) b[j] = Load(s + 16 * j);
  if (Encode) {
    ks.template EncryptLanes<N>(b);
  } else {
    ks.template DecryptLanes<N>(b);
  }
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) Store(d + 16 * j, b[j]);
}

template <int R, bool Encode>
QLV_AESNI void Blocks(const uint8_t* rk, const uint8_t* s, uint8_t* d, size_t count) {
  const Schedule<R> ks(rk);
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) BlockLanes<R, Encode, kLanes>(ks, s + 16 * i, d + 16 * i);
  if (i + kHalfLanes <= count) {
    BlockLanes<R, Encode, kHalfLanes>(ks, s + 16 * i, d + 16 * i);
    i += kHalfLanes;
  }
  for (; i < count; ++i) Store(d + 16 * i, Encode ? ks.Encrypt(Load(s + 16 * i)) : ks.Decrypt(Load(s + 16 * i)));
}

template <int R>
QLV_AESNI void EncodeChain(const uint8_t* rk, const uint8_t* s, uint8_t* d, size_t count, uint8_t* feedback, bool cts) {
  const Schedule<R> ks(rk);
  __m128i f = Load(feedback);
  if (cts) {
    for (size_t i = 0; i < count; ++i) {
      const __m128i c = ks.Encrypt(_mm_xor_si128(Load(s + 16 * i), f));
      Store(d + 16 * i, c);
      f = _mm_xor_si128(f, c);
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      f = ks.Encrypt(_mm_xor_si128(Load(s + 16 * i), f));
      Store(d + 16 * i, f);
    }
  }
  Store(feedback, f);
}

// Chains of separate messages are independent of each other: N of them
// advance one block each per step, so the round instructions of one chain
// run while the others wait for theirs. A source is read block by block
// before its destination block is written, so the two may be one buffer.
template <int R, bool Cts, size_t N>
QLV_AESNI void EncodeChainLanes(const Schedule<R>& ks, const uint8_t* const* sources, uint8_t* const* dests,
                                size_t blocks, __m128i vector) {
  __m128i f[N];
  const uint8_t* from[N];
  uint8_t* to[N];
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) {
    f[j] = vector;
    from[j] = sources[j];
    to[j] = dests[j];
  }
  for (size_t i = 0; i < blocks; ++i) {
    __m128i b[N];
#pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) b[j] = _mm_xor_si128(Load(from[j] + 16 * i), f[j]);
    ks.template EncryptLanes<N>(b);
#pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) {
      Store(to[j] + 16 * i, b[j]);
      f[j] = Cts ? _mm_xor_si128(f[j], b[j]) : b[j];
    }
  }
}

// A group of fewer chains takes as long as a full one (each step waits for
// the latency of its rounds), so the rest after the full groups goes as one
// group of its own size.
template <int R, bool Cts>
QLV_AESNI void EncodeChains(const uint8_t* rk, const uint8_t* const* sources, uint8_t* const* dests, size_t count,
                            size_t blocks, const uint8_t* vector) {
  const Schedule<R> ks(rk);
  const __m128i v = Load(vector);
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) EncodeChainLanes<R, Cts, kLanes>(ks, sources + i, dests + i, blocks, v);
  const uint8_t* const* s = sources + i;
  uint8_t* const* d = dests + i;
  switch (count - i) {
    case 7: EncodeChainLanes<R, Cts, 7>(ks, s, d, blocks, v); break;
    case 6: EncodeChainLanes<R, Cts, 6>(ks, s, d, blocks, v); break;
    case 5: EncodeChainLanes<R, Cts, 5>(ks, s, d, blocks, v); break;
    case 4: EncodeChainLanes<R, Cts, 4>(ks, s, d, blocks, v); break;
    case 3: EncodeChainLanes<R, Cts, 3>(ks, s, d, blocks, v); break;
    case 2: EncodeChainLanes<R, Cts, 2>(ks, s, d, blocks, v); break;
    case 1: EncodeChainLanes<R, Cts, 1>(ks, s, d, blocks, v); break;
    default: break;
  }
}

// Each ciphertext block is read again just before the plaintext goes over
// it, so Source may equal Dest without keeping a copy of the group in
// registers.
template <int R, bool Cts, size_t N>
QLV_AESNI inline __m128i DecodeLanes(const Schedule<R>& ks, const uint8_t* s, uint8_t* d, __m128i f) {
  __m128i b[N];
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) b[j] = Load(s + 16 * j);
  ks.template DecryptLanes<N>(b);
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) {
    const __m128i c = Load(s + 16 * j);
    Store(d + 16 * j, _mm_xor_si128(b[j], f));
    f = Cts ? _mm_xor_si128(f, c) : c;
  }
  return f;
}

template <int R, bool Cts>
QLV_AESNI void DecodeChain(const uint8_t* rk, const uint8_t* s, uint8_t* d, size_t count, uint8_t* feedback) {
  const Schedule<R> ks(rk);
  __m128i f = Load(feedback);
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) f = DecodeLanes<R, Cts, kLanes>(ks, s + 16 * i, d + 16 * i, f);
  if (i + kHalfLanes <= count) {
    f = DecodeLanes<R, Cts, kHalfLanes>(ks, s + 16 * i, d + 16 * i, f);
    i += kHalfLanes;
  }
  for (; i < count; ++i) f = DecodeLanes<R, Cts, 1>(ks, s + 16 * i, d + 16 * i, f);
  Store(feedback, f);
}

// ---- two blocks per instruction: VAES on 256-bit registers ----
//
// For processors with VAES and no AVX-512, for the rests of the 512-bit code
// and for chains side by side at either width: 32 chains on 512-bit
// registers ran twice as fast on pages in cache, but slower on a commit's
// pages, so many page streams at once. Each width keeps its own copy of the
// round loops: the target of the function decides the encoding of every
// instruction in it, so code shared with a wider target could not run where
// only the narrower one exists.

#define QLV_VAES __attribute__((target("aes,sse4.1,avx2,vaes")))

// Eight registers (sixteen blocks) in flight cover the latency of the round
// instruction at two per cycle; a rest of eight blocks or more goes four
// registers at a time, anything shorter through the 128-bit code.
constexpr size_t kWideLanes = 8;
constexpr size_t kWideHalfLanes = 4;
constexpr size_t kWideBlocks = 2 * kWideLanes;

QLV_VAES inline __m256i Load2(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
QLV_VAES inline void Store2(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
QLV_VAES inline __m256i Both(__m128i v) { return _mm256_broadcastsi128_si256(v); }
QLV_VAES inline __m128i High(__m256i v) { return _mm256_extracti128_si256(v, 1); }

template <int R>
struct WideSchedule {
  __m256i k[R + 1];
  QLV_VAES explicit WideSchedule(const uint8_t* rk) {
#pragma GCC unroll 16
    for (int r = 0; r <= R; ++r) k[r] = Both(Load(rk + 16 * r));
  }
  template <size_t N>
  QLV_VAES void EncryptLanes(__m256i* b) const {
#pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) b[j] = _mm256_xor_si256(b[j], k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < R; ++r) {
#pragma GCC unroll 8
      for (size_t j = 0; j < N; ++j) b[j] = _mm256_aesenc_epi128(b[j], k[r]);
    }
#pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) b[j] = _mm256_aesenclast_epi128(b[j], k[R]);
  }
  template <size_t N>
  QLV_VAES void DecryptLanes(__m256i* b) const {
#pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) b[j] = _mm256_xor_si256(b[j], k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < R; ++r) {
#pragma GCC unroll 8
      for (size_t j = 0; j < N; ++j) b[j] = _mm256_aesdec_epi128(b[j], k[r]);
    }
#pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) b[j] = _mm256_aesdeclast_epi128(b[j], k[R]);
  }
};

template <int R, bool Encode, size_t N>
QLV_VAES inline void WideBlockLanes(const WideSchedule<R>& ks, const uint8_t* s, uint8_t* d) {
  __m256i b[N];
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) b[j] = Load2(s + 32 * j);
  if (Encode) {
    ks.template EncryptLanes<N>(b);
  } else {
    ks.template DecryptLanes<N>(b);
  }
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) Store2(d + 32 * j, b[j]);
}

template <int R, bool Encode>
QLV_VAES void WideBlocks(const uint8_t* rk, const uint8_t* s, uint8_t* d, size_t count) {
  const WideSchedule<R> ks(rk);
  size_t i = 0;
  for (; i + kWideBlocks <= count; i += kWideBlocks) WideBlockLanes<R, Encode, kWideLanes>(ks, s + 16 * i, d + 16 * i);
  if (i + 2 * kWideHalfLanes <= count) {
    WideBlockLanes<R, Encode, kWideHalfLanes>(ks, s + 16 * i, d + 16 * i);
    i += 2 * kWideHalfLanes;
  }
  if (i < count) Blocks<R, Encode>(rk, s + 16 * i, d + 16 * i, count - i);
}

// The feedback of a register's two blocks [c0, c1] is [f, c0] for CBC,
// where `f` holds the block before in its high half, and [f, f ^ c0] for
// CTS, where `f` holds the register in both halves; the next f is then
// f ^ c0 ^ c1, the only step that waits for the register before. As in the
// 128-bit code the ciphertext is read again just before the plaintext goes
// over it, so Source may equal Dest.
template <int R, bool Cts, size_t N>
QLV_VAES inline __m256i WideDecodeLanes(const WideSchedule<R>& ks, const uint8_t* s, uint8_t* d, __m256i f) {
  __m256i b[N];
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) b[j] = Load2(s + 32 * j);
  ks.template DecryptLanes<N>(b);
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) {
    const __m256i c = Load2(s + 32 * j);
    if (Cts) {
      const __m256i low = _mm256_permute2x128_si256(c, c, 0x08);  // [0, c0]
      const __m256i both = _mm256_xor_si256(low, c);              // [c0, c0 ^ c1]
      Store2(d + 32 * j, _mm256_xor_si256(b[j], _mm256_xor_si256(f, low)));
      f = _mm256_xor_si256(f, _mm256_permute2x128_si256(both, both, 0x11));
    } else {
      Store2(d + 32 * j, _mm256_xor_si256(b[j], _mm256_permute2x128_si256(f, c, 0x21)));
      f = c;
    }
  }
  return f;
}

template <int R, bool Cts>
QLV_VAES void WideDecodeChain(const uint8_t* rk, const uint8_t* s, uint8_t* d, size_t count, uint8_t* feedback) {
  const WideSchedule<R> ks(rk);
  __m256i f = Both(Load(feedback));
  size_t i = 0;
  for (; i + kWideBlocks <= count; i += kWideBlocks) {
    f = WideDecodeLanes<R, Cts, kWideLanes>(ks, s + 16 * i, d + 16 * i, f);
  }
  if (i + 2 * kWideHalfLanes <= count) {
    f = WideDecodeLanes<R, Cts, kWideHalfLanes>(ks, s + 16 * i, d + 16 * i, f);
    i += 2 * kWideHalfLanes;
  }
  Store(feedback, High(f));
  if (i < count) DecodeChain<R, Cts>(rk, s + 16 * i, d + 16 * i, count - i, feedback);
}

// Two chains per register, 2 * M chains in all: a block of each chain is
// gathered into its half, and the halves are stored back to their pages.
// Pages lie a multiple of 4 KiB apart, so the same block of every page falls
// into one set of the first-level cache, too few ways for all the lanes'
// sources and destinations: each pair of registers runs a cache line behind
// the pair before, the pairs starting and ending one after another.
constexpr size_t kChainSkew = 4;  // blocks, a cache line

template <int R, bool Cts, size_t M, bool Edge>
QLV_VAES inline void WideEncodeChainStep(const WideSchedule<R>& ks, const uint8_t* const* sources,
                                         uint8_t* const* dests, size_t step, size_t blocks, __m256i* f) {
  __m256i b[M];
  bool on[M];
#pragma GCC unroll 8
  for (size_t j = 0; j < M; ++j) {
    const size_t delay = kChainSkew * (j / 2);
    on[j] = !Edge || (step >= delay && step - delay < blocks);
    if (on[j]) {
      const size_t i = step - delay;
      const __m256i p = _mm256_inserti128_si256(_mm256_castsi128_si256(Load(sources[2 * j] + 16 * i)),
                                                Load(sources[2 * j + 1] + 16 * i), 1);
      b[j] = _mm256_xor_si256(p, f[j]);
    } else {
      b[j] = f[j];
    }
  }
  ks.template EncryptLanes<M>(b);
#pragma GCC unroll 8
  for (size_t j = 0; j < M; ++j) {
    if (!on[j]) continue;
    const size_t i = step - kChainSkew * (j / 2);
    Store(dests[2 * j] + 16 * i, _mm256_castsi256_si128(b[j]));
    Store(dests[2 * j + 1] + 16 * i, High(b[j]));
    f[j] = Cts ? _mm256_xor_si256(f[j], b[j]) : b[j];
  }
}

template <int R, bool Cts, size_t M>
QLV_VAES void WideEncodeChainLanes(const WideSchedule<R>& ks, const uint8_t* const* sources, uint8_t* const* dests,
                                   size_t blocks, __m256i vector) {
  __m256i f[M];
#pragma GCC unroll 8
  for (size_t j = 0; j < M; ++j) f[j] = vector;
  constexpr size_t kSpan = kChainSkew * ((M - 1) / 2);
  size_t step = 0;
  for (; step < kSpan; ++step) WideEncodeChainStep<R, Cts, M, true>(ks, sources, dests, step, blocks, f);
  for (; step < blocks; ++step) WideEncodeChainStep<R, Cts, M, false>(ks, sources, dests, step, blocks, f);
  for (; step < blocks + kSpan; ++step) WideEncodeChainStep<R, Cts, M, true>(ks, sources, dests, step, blocks, f);
}

// Up to eight chains the 128-bit code already waits only for the latency of
// its rounds; a rest of nine to fifteen goes as one group, an odd last
// chain coded twice over the same bytes.
template <int R, bool Cts>
QLV_VAES void WideEncodeChains(const uint8_t* rk, const uint8_t* const* sources, uint8_t* const* dests, size_t count,
                               size_t blocks, const uint8_t* vector) {
  const WideSchedule<R> ks(rk);
  const __m256i v = Both(Load(vector));
  size_t i = 0;
  for (; i + kWideBlocks <= count; i += kWideBlocks) {
    WideEncodeChainLanes<R, Cts, kWideLanes>(ks, sources + i, dests + i, blocks, v);
  }
  const size_t rest = count - i;
  if (rest <= kLanes) {
    EncodeChains<R, Cts>(rk, sources + i, dests + i, rest, blocks, vector);
    return;
  }
  const uint8_t* from[kWideBlocks];
  uint8_t* to[kWideBlocks];
  for (size_t j = 0; j < rest; ++j) {
    from[j] = sources[i + j];
    to[j] = dests[i + j];
  }
  from[rest] = from[rest - 1];
  to[rest] = to[rest - 1];
  switch ((rest + 1) / 2) {
    case 8: WideEncodeChainLanes<R, Cts, 8>(ks, from, to, blocks, v); break;
    case 7: WideEncodeChainLanes<R, Cts, 7>(ks, from, to, blocks, v); break;
    case 6: WideEncodeChainLanes<R, Cts, 6>(ks, from, to, blocks, v); break;
    default: WideEncodeChainLanes<R, Cts, 5>(ks, from, to, blocks, v); break;
  }
}

// ---- four blocks per instruction: VAES on 512-bit registers ----

#define QLV_VAES512 __attribute__((target("aes,sse4.1,avx2,vaes,avx512f")))

// Eight registers (32 blocks) in flight; a rest goes through the 256-bit
// code.
constexpr size_t kWide512Lanes = 8;
constexpr size_t kWide512Blocks = 4 * kWide512Lanes;

QLV_VAES512 inline __m512i Load4(const uint8_t* p) { return _mm512_loadu_si512(p); }
QLV_VAES512 inline void Store4(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
// The zero-masked forms with every lane kept: the plain ones trip GCC 12's
// uninitialized warnings.
QLV_VAES512 inline __m512i All4(__m128i v) { return _mm512_maskz_broadcast_i32x4(0xFFFF, v); }
// [x0, x1, x2, x3] moved up by one block, the last block of `before` coming
// in, or by two blocks, zeros coming in.
QLV_VAES512 inline __m512i Up1(__m512i x, __m512i before) { return _mm512_maskz_alignr_epi64(0xFF, x, before, 6); }
QLV_VAES512 inline __m512i Up2(__m512i x) { return _mm512_maskz_alignr_epi64(0xFF, x, _mm512_setzero_si512(), 4); }

template <int R>
struct Wide512Schedule {
  __m512i k[R + 1];
  QLV_VAES512 explicit Wide512Schedule(const uint8_t* rk) {
#pragma GCC unroll 16
    for (int r = 0; r <= R; ++r) k[r] = All4(Load(rk + 16 * r));
  }
  template <bool Encode>
  QLV_VAES512 void Lanes(__m512i* b) const {
#pragma GCC unroll 8
    for (size_t j = 0; j < kWide512Lanes; ++j) b[j] = _mm512_xor_si512(b[j], k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < R; ++r) {
#pragma GCC unroll 8
      for (size_t j = 0; j < kWide512Lanes; ++j) {
        b[j] = Encode ? _mm512_aesenc_epi128(b[j], k[r]) : _mm512_aesdec_epi128(b[j], k[r]);
      }
    }
#pragma GCC unroll 8
    for (size_t j = 0; j < kWide512Lanes; ++j) {
      b[j] = Encode ? _mm512_aesenclast_epi128(b[j], k[R]) : _mm512_aesdeclast_epi128(b[j], k[R]);
    }
  }
};

template <int R, bool Encode>
QLV_VAES512 void Wide512Blocks(const uint8_t* rk, const uint8_t* s, uint8_t* d, size_t count) {
  const Wide512Schedule<R> ks(rk);
  size_t i = 0;
  for (; i + kWide512Blocks <= count; i += kWide512Blocks) {
    __m512i b[kWide512Lanes];
#pragma GCC unroll 8
    for (size_t j = 0; j < kWide512Lanes; ++j) b[j] = Load4(s + 16 * i + 64 * j);
    ks.template Lanes<Encode>(b);
#pragma GCC unroll 8
    for (size_t j = 0; j < kWide512Lanes; ++j) Store4(d + 16 * i + 64 * j, b[j]);
  }
  if (i < count) WideBlocks<R, Encode>(rk, s + 16 * i, d + 16 * i, count - i);
}

// As the 256-bit decoding: a register [c0, c1, c2, c3] takes the feedback
// [f, c0, c1, c2] for CBC, `f` holding the block before in its last
// quarter, and f ^ [0, c0, c0 ^ c1, c0 ^ c1 ^ c2] for CTS, `f` holding the
// register in every quarter.
template <int R, bool Cts>
QLV_VAES512 void Wide512DecodeChain(const uint8_t* rk, const uint8_t* s, uint8_t* d, size_t count, uint8_t* feedback) {
  const Wide512Schedule<R> ks(rk);
  const __m512i zero = _mm512_setzero_si512();
  __m512i f = All4(Load(feedback));
  size_t i = 0;
  for (; i + kWide512Blocks <= count; i += kWide512Blocks) {
    const uint8_t* from = s + 16 * i;
    uint8_t* to = d + 16 * i;
    __m512i b[kWide512Lanes];
#pragma GCC unroll 8
    for (size_t j = 0; j < kWide512Lanes; ++j) b[j] = Load4(from + 64 * j);
    ks.template Lanes<false>(b);
#pragma GCC unroll 8
    for (size_t j = 0; j < kWide512Lanes; ++j) {
      const __m512i c = Load4(from + 64 * j);
      if (Cts) {
        __m512i sums = _mm512_xor_si512(c, Up1(c, zero));  // [c0, c0 ^ c1, c1 ^ c2, c2 ^ c3]
        sums = _mm512_xor_si512(sums, Up2(sums));          // running sums from c0
        Store4(to + 64 * j, _mm512_xor_si512(b[j], _mm512_xor_si512(f, Up1(sums, zero))));
        f = _mm512_xor_si512(f, _mm512_maskz_shuffle_i64x2(0xFF, sums, sums, 0xFF));
      } else {
        Store4(to + 64 * j, _mm512_xor_si512(b[j], Up1(c, f)));
        f = c;
      }
    }
  }
  Store(feedback, _mm512_maskz_extracti32x4_epi32(0xF, f, 3));
  if (i < count) WideDecodeChain<R, Cts>(rk, s + 16 * i, d + 16 * i, count - i, feedback);
}

// Calls `code` with the round count as a compile-time constant.
template <typename Code>
void WithRounds(int32_t rounds, Code code) {
  switch (rounds) {
    case 10: code(std::integral_constant<int, 10>{}); break;
    case 12: code(std::integral_constant<int, 12>{}); break;
    default: code(std::integral_constant<int, 14>{}); break;
  }
}

// ... and with whether the chain is CTS (else CBC).
template <typename Code>
void WithRounds(int32_t rounds, bool cts, Code code) {
  WithRounds(rounds, [&](auto r) {
    if (cts) {
      code(r, std::true_type{});
    } else {
      code(r, std::false_type{});
    }
  });
}

}  // namespace

bool RijndaelHardwarePresent() {
  static const bool present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  }();
  return present;
}

namespace {

// Asked of the processor itself: not every compiler's feature test knows
// VAES. The AVX tests beside it also tell whether the system keeps the
// wide registers.
bool VAESPresent() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (c & (1u << 9)) != 0;
}

}  // namespace

int32_t RijndaelHardwareWidth() {
  static const int32_t width = [] {
    __builtin_cpu_init();
    if (!RijndaelHardwarePresent()) return 0;
    if (!VAESPresent() || !__builtin_cpu_supports("avx2")) return 1;
    return __builtin_cpu_supports("avx512f") ? 4 : 2;
  }();
  return width;
}

void RijndaelHardwareEncode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                            size_t count, int32_t width) {
  WithRounds(rounds, [&](auto r) {
    constexpr int R = decltype(r)::value;
    (width == 4  ? Wide512Blocks<R, true>
     : width > 1 ? WideBlocks<R, true>
                 : Blocks<R, true>)(roundKeys, source, dest, count);
  });
}

void RijndaelHardwareDecode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                            size_t count, int32_t width) {
  WithRounds(rounds, [&](auto r) {
    constexpr int R = decltype(r)::value;
    (width == 4  ? Wide512Blocks<R, false>
     : width > 1 ? WideBlocks<R, false>
                 : Blocks<R, false>)(roundKeys, source, dest, count);
  });
}

void RijndaelHardwareEncodeChain(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                                 size_t count, uint8_t* feedback, bool cts) {
  WithRounds(rounds, [&](auto r) { EncodeChain<decltype(r)::value>(roundKeys, source, dest, count, feedback, cts); });
}

void RijndaelHardwareEncodeChains(const uint8_t* roundKeys, int32_t rounds, const uint8_t* const* sources,
                                  uint8_t* const* dests, size_t count, size_t blocks, const uint8_t* vector, bool cts,
                                  int32_t width) {
  WithRounds(rounds, cts, [&](auto r, auto c) {
    constexpr int R = decltype(r)::value;
    constexpr bool Cts = decltype(c)::value;
    (width > 1 ? WideEncodeChains<R, Cts> : EncodeChains<R, Cts>)(roundKeys, sources, dests, count, blocks, vector);
  });
}

void RijndaelHardwareDecodeChain(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                                 size_t count, uint8_t* feedback, bool cts, int32_t width) {
  WithRounds(rounds, cts, [&](auto r, auto c) {
    constexpr int R = decltype(r)::value;
    constexpr bool Cts = decltype(c)::value;
    (width == 4  ? Wide512DecodeChain<R, Cts>
     : width > 1 ? WideDecodeChain<R, Cts>
                 : DecodeChain<R, Cts>)(roundKeys, source, dest, count, feedback);
  });
}

#else  // no AES instructions on this architecture

bool RijndaelHardwarePresent() { return false; }
int32_t RijndaelHardwareWidth() { return 0; }
void RijndaelHardwareEncode(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t, int32_t) {}
void RijndaelHardwareDecode(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t, int32_t) {}
void RijndaelHardwareEncodeChain(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t, uint8_t*, bool) {}
void RijndaelHardwareEncodeChains(const uint8_t*, int32_t, const uint8_t* const*, uint8_t* const*, size_t, size_t,
                                  const uint8_t*, bool, int32_t) {}
void RijndaelHardwareDecodeChain(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t, uint8_t*, bool, int32_t) {}

#endif

}  // namespace qlv
