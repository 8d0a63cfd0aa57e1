// The benchmark pairs of the cipher programs: one of the engine's ciphers on
// 4,096-byte buffers in the page mode (cmCTSx) and in CBC, both directions,
// next to a reference cipher in CBC doing the same work: OpenSSL EVP, or
// Crypto++ for the ciphers OpenSSL lacks. Two pairs per cipher:
//  - keyed once, each buffer a new message (Done / the reference's vector
//    reset), as the pages of one database are;
//  - a new cipher keyed for every buffer against a new reference context
//    for every buffer.
#pragma once

#include <benchmark/benchmark.h>
#include <cryptopp/modes.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/crypto/CipherRijndael.h"
#include "engine/crypto/CryptCipher.h"

namespace qlv::bench {

// Bytes coded per iteration. It is a multiple of 16, which the reference needs because it runs CBC
// without padding: 4096 / 16 = 256 whole blocks.
inline constexpr size_t kBuffer = 4096;

// evp decides first: when it is set, RegisterPairs uses OpenSSL and cryptopp is not read.
struct Reference {
  const char* name;            // shown in the ratio table
  const EVP_CIPHER* (*evp)();  // OpenSSL cipher, or null
  int cryptopp;                // 1 Twofish, 2 Square (Crypto++), 0 none
};

// RegisterPairs hands the benchmarks a pointer to this object, so it must outlive the benchmark
// run. keySize is in bytes.
struct Cipher {
  const char* name;
  TCryptCipherClass create;
  int keySize;
  Reference ref;
  bool tables = false;  // Rijndael keyed without the AES instructions
};

// Repeatable filler for keys, vectors and buffers, each byte taken modulo 256: seed 7 gives 7,
// 138, then 269 - 256 = 13.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 131);
  return v;
}

inline void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBuffer));
}

// Builds a cipher ready for coding: create, Init with key and vector, then the mode. The vector is
// one block long, whatever block size the cipher reports.
inline std::unique_ptr<TCryptCipher> Keyed(const Cipher* c, TCipherMode mode, const std::vector<uint8_t>& key) {
  std::unique_ptr<TCryptCipher> cipher = c->create();
  const std::vector<uint8_t> iv = Pattern(static_cast<size_t>(cipher->BlockSize()), 3);
  // The hardware switch is shared by the whole class, not held per cipher, so its value is saved
  // here and put back after Init. Otherwise one entry with tables set would slow the Rijndael
  // benchmarks that run after it.
  const bool hardware = TCipher_Rijndael::HardwareEnabled();
  if (c->tables) TCipher_Rijndael::SetHardwareEnabled(false);  // the path is fixed when keyed
  cipher->Init(key.data(), c->keySize, iv.data(), static_cast<int32_t>(iv.size()));
  TCipher_Rijndael::SetHardwareEnabled(hardware);
  cipher->SetMode(mode);
  return cipher;
}

// Codes in place, so each iteration works on the output of the one before. The contents change
// from round to round, but the amount of data does not.
inline void Code(TCryptCipher& cipher, std::vector<uint8_t>& buf, bool encode) {
  if (encode) {
    cipher.Encode(buf.data(), buf.data(), static_cast<int32_t>(kBuffer));
  } else {
    cipher.Decode(buf.data(), buf.data(), static_cast<int32_t>(kBuffer));
  }
  benchmark::DoNotOptimize(buf.data());
}

// Keying happens before the loop and is not timed; an iteration covers Done and one buffer.
inline void BM_Ours(benchmark::State& state, const Cipher* c, TCipherMode mode, bool encode) {
  const std::vector<uint8_t> key = Pattern(static_cast<size_t>(c->keySize), 1);
  std::vector<uint8_t> buf = Pattern(kBuffer, 7);
  std::unique_ptr<TCryptCipher> cipher = Keyed(c, mode, key);
  for (auto _ : state) {
    cipher->Done();
    Code(*cipher, buf, encode);
  }
  SetBytes(state);
}

// Here the timed part includes creating the cipher, building its vector, the key setup and the
// release at the end of each iteration.
inline void BM_OursKeyedPerBuffer(benchmark::State& state, const Cipher* c, TCipherMode mode, bool encode) {
  const std::vector<uint8_t> key = Pattern(static_cast<size_t>(c->keySize), 1);
  std::vector<uint8_t> buf = Pattern(kBuffer, 7);
  for (auto _ : state) {
    std::unique_ptr<TCryptCipher> cipher = Keyed(c, mode, key);
    Code(*cipher, buf, encode);
  }
  SetBytes(state);
}

// The cipher is chosen in a first call without a key, because the key length has to be set before
// the key itself is loaded in the second. The caller frees the context.
inline EVP_CIPHER_CTX* OpenSSLContext(const Cipher* c, const EVP_CIPHER* evp, bool encode,
                                      const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, evp, nullptr, nullptr, nullptr, encode ? 1 : 0);
  EVP_CIPHER_CTX_set_key_length(ctx, c->keySize);
  EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), encode ? 1 : 0);
  // With padding on, decryption would hold back the last block; off, each update returns all 4,096
  // bytes.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return ctx;
}

inline void BM_OpenSSL(benchmark::State& state, const Cipher* c, bool encode, bool fresh) {
  const EVP_CIPHER* evp = c->ref.evp();
  // The lookup function can itself return null, which is different from a null evp pointer. The
  // benchmark is then reported as an error and the loop never starts.
  if (evp == nullptr) {
    state.SkipWithError("cipher not available in OpenSSL");
    return;
  }
  const std::vector<uint8_t> key = Pattern(static_cast<size_t>(c->keySize), 1);
  // The same bytes Keyed uses. A cipher with 8-byte blocks reads only the first 8, and those equal
  // Pattern(8, 3).
  const std::vector<uint8_t> iv = Pattern(16, 3);
  std::vector<uint8_t> buf = Pattern(kBuffer, 7);
  EVP_CIPHER_CTX* kept = fresh ? nullptr : OpenSSLContext(c, evp, encode, key, iv);
  for (auto _ : state) {
    int n = 0;
    if (fresh) {
      EVP_CIPHER_CTX* ctx = OpenSSLContext(c, evp, encode, key, iv);
      EVP_CipherUpdate(ctx, buf.data(), &n, buf.data(), static_cast<int>(kBuffer));
      EVP_CIPHER_CTX_free(ctx);
    } else {
      // Null cipher and key keep the key schedule, and -1 keeps the direction, so only the vector
      // is loaded again.
      EVP_CipherInit_ex(kept, nullptr, nullptr, nullptr, iv.data(), -1);  // new message
      EVP_CipherUpdate(kept, buf.data(), &n, buf.data(), static_cast<int>(kBuffer));
    }
    benchmark::DoNotOptimize(buf.data());
  }
  if (kept != nullptr) EVP_CIPHER_CTX_free(kept);
  SetBytes(state);
}

// MODE is a complete Crypto++ cipher object for one direction. kept is built even when fresh is
// set, but outside the timed loop; Resynchronize resets its vector without keying again.
template <class MODE>
void CryptoPPLoop(benchmark::State& state, const Cipher* c, bool fresh) {
  const std::vector<uint8_t> key = Pattern(static_cast<size_t>(c->keySize), 1);
  const std::vector<uint8_t> iv = Pattern(16, 3);
  std::vector<uint8_t> buf = Pattern(kBuffer, 7);
  MODE kept(key.data(), key.size(), iv.data());
  for (auto _ : state) {
    if (fresh) {
      MODE m(key.data(), key.size(), iv.data());
      m.ProcessData(buf.data(), buf.data(), kBuffer);
    } else {
      kept.Resynchronize(iv.data());
      kept.ProcessData(buf.data(), buf.data(), kBuffer);
    }
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state);
}

// In Crypto++ the two directions of CBC are separate types, so the run-time flag is turned into a
// type here, once, before the loop.
template <class CIPHER>
void CryptoPPCipher(benchmark::State& state, const Cipher* c, bool encode, bool fresh) {
  if (encode) {
    CryptoPPLoop<typename CryptoPP::CBC_Mode<CIPHER>::Encryption>(state, c, fresh);
  } else {
    CryptoPPLoop<typename CryptoPP::CBC_Mode<CIPHER>::Decryption>(state, c, fresh);
  }
}

// Reached only when evp is null, so cryptopp should be 1 or 2; every value other than 1 runs
// Square.
inline void BM_CryptoPP(benchmark::State& state, const Cipher* c, bool encode, bool fresh) {
  if (c->ref.cryptopp == 1) {
    CryptoPPCipher<CryptoPP::Twofish>(state, c, encode, fresh);
  } else {
    CryptoPPCipher<CryptoPP::Square>(state, c, encode, fresh);
  }
}

// Registers 12 benchmarks per cipher: for each of two directions and two keyings, our two modes
// and one reference. For a cipher named X, one of them is X/CTSx/KeyedPerBuffer/Encode.
inline void RegisterPairs(const Cipher& c) {
  const std::string n = c.name;
  for (bool enc : {true, false}) {
    const std::string dir = enc ? "/Encode" : "/Decode";
    for (bool fresh : {false, true}) {
      const std::string keyed = fresh ? "/KeyedPerBuffer" : "";
      for (TCipherMode mode : {cmCTSx, cmCBCx}) {
        const std::string m = mode == cmCTSx ? "/CTSx" : "/CBCx";
        benchmark::RegisterBenchmark((n + m + keyed + dir).c_str(), fresh ? BM_OursKeyedPerBuffer : BM_Ours, &c, mode,
                                     enc);
      }
      // The name carries no mode, since both of our modes are measured against this one CBC
      // reference.
      const std::string ref = n + (fresh ? "/ReferenceFresh" : "/Reference") + dir;
      if (c.ref.evp != nullptr) {
        benchmark::RegisterBenchmark(ref.c_str(), BM_OpenSSL, &c, enc, fresh);
      } else {
        benchmark::RegisterBenchmark(ref.c_str(), BM_CryptoPP, &c, enc, fresh);
      }
    }
  }
}

// The rows of one cipher; `aim` gives the aim of the keyed-once pair of a
// direction (the keyed-per-buffer pair has none).
inline void PrintPairs(RatioReporter& reporter, const Cipher& c, const std::function<double(bool encode)>& aim) {
  // These names must match those built in RegisterPairs letter for letter: the reporter finds no
  // time for an unknown name and silently leaves the row out.
  const std::string n = c.name;
  for (const char* mode : {"/CTSx", "/CBCx"}) {
    for (bool enc : {true, false}) {
      const std::string d = enc ? "/Encode" : "/Decode";
      reporter.Ratio(n + mode + d + " / " + c.ref.name, n + mode + d, n + "/Reference" + d, aim(enc));
      reporter.Ratio(n + mode + d + ", keyed per buffer / fresh reference", n + mode + "/KeyedPerBuffer" + d,
                     n + "/ReferenceFresh" + d);
    }
  }
}

}  // namespace qlv::bench
