/*
 * Runs the Rijndael rounds on AES instructions, for independent blocks and for chained ones. Each
 * entry point turns the run-time round count into a template argument, and the chosen routine
 * loads the whole key schedule once before it touches the data. Independent blocks and chained
 * decoding go eight at a time with a single-block loop for the rest, while chained encoding is
 * serial. Chained calls read the feedback block at the start and write it back at the end, so a
 * long message can be split over several calls.
 */
#include "engine/crypto/RijndaelHardware.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#include <wmmintrin.h>
#define QLV_HAVE_AESNI 1
#endif

namespace qlv {

#ifdef QLV_HAVE_AESNI

namespace {

// The intrinsics can only be inlined into functions compiled for these instruction sets. Marking
// each function lets the rest of the program be built for processors without them.
#define QLV_AESNI __attribute__((target("aes,sse4.1")))

// Eight blocks in flight hide the latency of the round instructions where
// the blocks are independent (ECB both ways, CBC and CTS decoding).
constexpr size_t kLanes = 8;

// Unaligned access, so callers need not align data, keys or feedback to 16 bytes.
QLV_AESNI inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QLV_AESNI inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The round count is a template parameter so the rounds unroll and the keys
// stay in registers.
template <int R>
struct Schedule {
  // R rounds need R + 1 keys: 11 keys or 176 bytes for 10 rounds, 15 keys or 240 bytes for 14.
  __m128i k[R + 1];
  QLV_AESNI explicit Schedule(const uint8_t* rk) {
    for (int r = 0; r <= R; ++r) k[r] = Load(rk + 16 * r);
  }
  QLV_AESNI __m128i Encrypt(__m128i b) const {
    b = _mm_xor_si128(b, k[0]);
    for (int r = 1; r < R; ++r) b = _mm_aesenc_si128(b, k[r]);
    return _mm_aesenclast_si128(b, k[R]);
  }
  // Uses the keys from k[0] upwards just as Encrypt does, so a decoding schedule must be stored in
  // the order of use, starting with the key that encoding applied last.
  QLV_AESNI __m128i Decrypt(__m128i b) const {
    b = _mm_xor_si128(b, k[0]);
    for (int r = 1; r < R; ++r) b = _mm_aesdec_si128(b, k[r]);
    return _mm_aesdeclast_si128(b, k[R]);
  }
  // Each round is applied to all lanes before the next begins, so no instruction has to wait for
  // the result of the one just issued.
  QLV_AESNI void EncryptLanes(__m128i* b) const {
    for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_xor_si128(b[j], k[0]);
    for (int r = 1; r < R; ++r)
      for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_aesenc_si128(b[j], k[r]);
    for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_aesenclast_si128(b[j], k[R]);
  }
  QLV_AESNI void DecryptLanes(__m128i* b) const {
    for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_xor_si128(b[j], k[0]);
    for (int r = 1; r < R; ++r)
      for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_aesdec_si128(b[j], k[r]);
    for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_aesdeclast_si128(b[j], k[R]);
  }
};

// For a count of 19, two groups of eight are followed by three single blocks. A group is loaded
// completely before it is stored, which keeps in-place work correct.
template <int R, bool Encode>
QLV_AESNI void Blocks(const uint8_t* rk, const uint8_t* s, uint8_t* d, size_t count) {
  const Schedule<R> ks(rk);
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    __m128i b[kLanes];
    for (size_t j = 0; j < kLanes; ++j) b[j] = Load(s + 16 * (i + j));
    if (Encode) {
      ks.EncryptLanes(b);
    } else {
      ks.DecryptLanes(b);
    }
    for (size_t j = 0; j < kLanes; ++j) Store(d + 16 * (i + j), b[j]);
  }
  for (; i < count; ++i) Store(d + 16 * i, Encode ? ks.Encrypt(Load(s + 16 * i)) : ks.Decrypt(Load(s + 16 * i)));
}

template <int R>
QLV_AESNI void EncodeChain(const uint8_t* rk, const uint8_t* s, uint8_t* d, size_t count, uint8_t* feedback,
                           bool cts) {
  const Schedule<R> ks(rk);
  __m128i f = Load(feedback);
  // With cts the feedback gathers every ciphertext block: after two blocks it is the initial value
  // ^ c0 ^ c1. Without it the feedback is just the last ciphertext block, as in CBC. Either way a
  // block needs the ciphertext before it, so lanes cannot be used here.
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
  // Handing the feedback back makes a call with 5 blocks and then one with 3 equal to a single
  // call with 8.
  Store(feedback, f);
}

template <int R>
QLV_AESNI void DecodeChain(const uint8_t* rk, const uint8_t* s, uint8_t* d, size_t count, uint8_t* feedback,
                           bool cts) {
  const Schedule<R> ks(rk);
  __m128i f = Load(feedback);
  size_t i = 0;
  // All ciphertext blocks of a group are loaded before any output is
  // stored, so Source may equal Dest.
  for (; i + kLanes <= count; i += kLanes) {
    __m128i c[kLanes], b[kLanes];
    for (size_t j = 0; j < kLanes; ++j) b[j] = c[j] = Load(s + 16 * (i + j));
    ks.DecryptLanes(b);
    for (size_t j = 0; j < kLanes; ++j) {
      Store(d + 16 * (i + j), _mm_xor_si128(b[j], f));
      // The feedback advances over the saved ciphertext, after it has been used for this block.
      // Reading it from the source again would pick up plaintext when working in place.
      f = cts ? _mm_xor_si128(f, c[j]) : c[j];
    }
  }
  for (; i < count; ++i) {
    const __m128i c = Load(s + 16 * i);
    Store(d + 16 * i, _mm_xor_si128(ks.Decrypt(c), f));
    f = cts ? _mm_xor_si128(f, c) : c;
  }
  Store(feedback, f);
}

}  // namespace

bool RijndaelHardwarePresent() {
  static const bool present = [] {
    // The processor data must be set up before it is queried, as the first call may come from a
    // static initializer. The static local keeps the answer, so detection runs once.
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  }();
  return present;
}

void RijndaelHardwareEncode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* Source, uint8_t* Dest,
                            size_t Count) {
  switch (rounds) {
    case 10: Blocks<10, true>(roundKeys, Source, Dest, Count); break;
    case 12: Blocks<12, true>(roundKeys, Source, Dest, Count); break;
    // Any count other than 10 or 12 runs 14 rounds and therefore reads 240 bytes of round keys.
    default: Blocks<14, true>(roundKeys, Source, Dest, Count); break;
  }
}

void RijndaelHardwareDecode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* Source, uint8_t* Dest,
                            size_t Count) {
  switch (rounds) {
    case 10: Blocks<10, false>(roundKeys, Source, Dest, Count); break;
    case 12: Blocks<12, false>(roundKeys, Source, Dest, Count); break;
    default: Blocks<14, false>(roundKeys, Source, Dest, Count); break;
  }
}

void RijndaelHardwareEncodeChain(const uint8_t* roundKeys, int32_t rounds, const uint8_t* Source,
                                 uint8_t* Dest, size_t Count, uint8_t* feedback, bool cts) {
  switch (rounds) {
    case 10: EncodeChain<10>(roundKeys, Source, Dest, Count, feedback, cts); break;
    case 12: EncodeChain<12>(roundKeys, Source, Dest, Count, feedback, cts); break;
    default: EncodeChain<14>(roundKeys, Source, Dest, Count, feedback, cts); break;
  }
}

void RijndaelHardwareDecodeChain(const uint8_t* roundKeys, int32_t rounds, const uint8_t* Source,
                                 uint8_t* Dest, size_t Count, uint8_t* feedback, bool cts) {
  switch (rounds) {
    case 10: DecodeChain<10>(roundKeys, Source, Dest, Count, feedback, cts); break;
    case 12: DecodeChain<12>(roundKeys, Source, Dest, Count, feedback, cts); break;
    default: DecodeChain<14>(roundKeys, Source, Dest, Count, feedback, cts); break;
  }
}

#else  // no AES instructions on this architecture

// The stubs leave Dest and feedback untouched, so a caller has to respect the false returned here
// and take another implementation.
bool RijndaelHardwarePresent() { return false; }
void RijndaelHardwareEncode(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t) {}
void RijndaelHardwareDecode(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t) {}
void RijndaelHardwareEncodeChain(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t, uint8_t*, bool) {}
void RijndaelHardwareDecodeChain(const uint8_t*, int32_t, const uint8_t*, uint8_t*, size_t, uint8_t*, bool) {}

#endif

}  // namespace qlv
