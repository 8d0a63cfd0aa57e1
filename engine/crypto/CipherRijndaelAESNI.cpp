#include "engine/crypto/CipherRijndaelAESNI.h"

#if defined(__x86_64__) || defined(__i386__)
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

template <int R>
QLV_AESNI void EncodeChains(const uint8_t* rk, const uint8_t* const* sources, uint8_t* const* dests, size_t count,
                            size_t blocks, const uint8_t* vector, bool cts) {
  if (cts) {
    EncodeChains<R, true>(rk, sources, dests, count, blocks, vector);
  } else {
    EncodeChains<R, false>(rk, sources, dests, count, blocks, vector);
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

template <int R>
QLV_AESNI void DecodeChain(const uint8_t* rk, const uint8_t* s, uint8_t* d, size_t count, uint8_t* feedback, bool cts) {
  if (cts) {
    DecodeChain<R, true>(rk, s, d, count, feedback);
  } else {
    DecodeChain<R, false>(rk, s, d, count, feedback);
  }
}

}  // namespace

bool RijndaelHardwarePresent() {
  static const bool present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  }();
  return present;
}

void RijndaelHardwareEncode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                            size_t count) {
  switch (rounds) {
    case 10: Blocks<10, true>(roundKeys, source, dest, count); break;
    case 12: Blocks<12, true>(roundKeys, source, dest, count); break;
    default: Blocks<14, true>(roundKeys, source, dest, count); break;
  }
}

void RijndaelHardwareDecode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                            size_t count) {
  switch (rounds) {
    case 10: Blocks<10, false>(roundKeys, source, dest, count); break;
    case 12: Blocks<12, false>(roundKeys, source, dest, count); break;
    default: Blocks<14, false>(roundKeys, source, dest, count); break;
  }
}

void RijndaelHardwareEncodeChain(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                                 size_t count, uint8_t* feedback, bool cts) {
  switch (rounds) {
    case 10: EncodeChain<10>(roundKeys, source, dest, count, feedback, cts); break;
    case 12: EncodeChain<12>(roundKeys, source, dest, count, feedback, cts); break;
    default: EncodeChain<14>(roundKeys, source, dest, count, feedback, cts); break;
  }
}

void RijndaelHardwareEncodeChains(const uint8_t* roundKeys, int32_t rounds, const uint8_t* const* sources,
                                  uint8_t* const* dests, size_t count, size_t blocks, const uint8_t* vector, bool cts) {
  switch (rounds) {
    case 10: EncodeChains<10>(roundKeys, sources, dests, count, blocks, vector, cts); break;
    case 12: EncodeChains<12>(roundKeys, sources, dests, count, blocks, vector, cts); break;
    default: EncodeChains<14>(roundKeys, sources, dests, count, blocks, vector, cts); break;
  }
}

void RijndaelHardwareDecodeChain(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                                 size_t count, uint8_t* feedback, bool cts) {
  switch (rounds) {
    case 10: DecodeChain<10>(roundKeys, source, dest, count, feedback, cts); break;
    case 12: DecodeChain<12>(roundKeys, source, dest, count, feedback, cts); break;
    default: DecodeChain<14>(roundKeys, source, dest, count, feedback, cts); break;
  }
}

#else  // no AES instructions on this architecture

bool RijndaelHardwarePresent() { return false; }
void RijndaelHardwareEncode(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t) {}
void RijndaelHardwareDecode(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t) {}
void RijndaelHardwareEncodeChain(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t, uint8_t*, bool) {}
void RijndaelHardwareDecodeChain(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t, uint8_t*, bool) {}
void RijndaelHardwareEncodeChains(const uint8_t*, int32_t, const uint8_t* const*, uint8_t* const*, size_t, size_t,
                                  const uint8_t*, bool) {}

#endif

}  // namespace qlv
