// Throughput of every cipher of the engine on 4,096-byte buffers, in the
// page mode (cmCTSx) and in CBC, both directions, next to a reference
// implementation doing the same work: OpenSSL EVP in CBC for AES, Blowfish
// and the DES family (the legacy provider supplies Blowfish and single DES),
// Crypto++ in CBC for Twofish and Square. The ciphers are keyed once; each
// buffer starts a new message (Done / IV reset), as a page does. After the
// run a table prints reference MB/s over ours (aim: at most 1.5).
#include <benchmark/benchmark.h>
#include <cryptopp/modes.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/crypto/CipherBlowfish.h"
#include "engine/crypto/CipherDES.h"
#include "engine/crypto/CipherRijndael.h"
#include "engine/crypto/CipherSquare.h"
#include "engine/crypto/CipherTwofish.h"

namespace {

using namespace qlv;

constexpr size_t kBuffer = 4096;

struct Reference {
  const char* name;            // shown in the ratio table
  const EVP_CIPHER* (*evp)();  // OpenSSL cipher, or null
  int cryptopp;                // 1 Twofish, 2 Square (Crypto++), 0 none
};

struct Cipher {
  const char* name;
  TCryptCipherClass create;
  int keySize;
  Reference ref;
  bool tables = false;  // Rijndael without the AES instructions
};

const EVP_CIPHER* Aes128() { return EVP_aes_128_cbc(); }
const EVP_CIPHER* Aes256() { return EVP_aes_256_cbc(); }
const EVP_CIPHER* Bf() { return EVP_bf_cbc(); }
const EVP_CIPHER* Des() { return EVP_des_cbc(); }
const EVP_CIPHER* Ede() { return EVP_des_ede_cbc(); }
const EVP_CIPHER* Ede3() { return EVP_des_ede3_cbc(); }

const Cipher kCiphers[] = {
    {"Rijndael_128", &CreateCipher<TCipher_Rijndael>, 16, {"OpenSSL AES-128-CBC", &Aes128, 0}},
    {"Rijndael_256", &CreateCipher<TCipher_Rijndael>, 32, {"OpenSSL AES-256-CBC", &Aes256, 0}},
    {"Rijndael_128_Tables", &CreateCipher<TCipher_Rijndael>, 16, {"OpenSSL AES-128-CBC", &Aes128, 0}, true},
    {"Square", &CreateCipher<TCipher_Square>, 16, {"Crypto++ Square-CBC", nullptr, 2}},
    {"Twofish_128", &CreateCipher<TCipher_Twofish>, 16, {"Crypto++ Twofish-128-CBC", nullptr, 1}},
    {"Twofish_256", &CreateCipher<TCipher_Twofish>, 32, {"Crypto++ Twofish-256-CBC", nullptr, 1}},
    {"Blowfish", &CreateCipher<TCipher_Blowfish>, 56, {"OpenSSL BF-CBC", &Bf, 0}},
    {"DES_Single_8", &CreateCipher<TCipher_1DES>, 8, {"OpenSSL DES-CBC", &Des, 0}},
    {"DES_Double_8", &CreateCipher<TCipher_2DES>, 16, {"OpenSSL DES-EDE-CBC", &Ede, 0}},
    {"DES_Triple_8", &CreateCipher<TCipher_3DES>, 24, {"OpenSSL DES-EDE3-CBC", &Ede3, 0}},
    {"DES_Double_16", &CreateCipher<TCipher_2DDES>, 16, {"OpenSSL DES-EDE-CBC", &Ede, 0}},
    {"DES_Triple_16", &CreateCipher<TCipher_3DDES>, 24, {"OpenSSL DES-EDE3-CBC", &Ede3, 0}},
    {"DES_Triple_24", &CreateCipher<TCipher_3TDES>, 24, {"OpenSSL DES-EDE3-CBC", &Ede3, 0}},
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 131);
  return v;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBuffer));
}

void BM_Ours(benchmark::State& state, const Cipher* c, TCipherMode mode, bool encode) {
  const std::vector<uint8_t> key = Pattern(static_cast<size_t>(c->keySize), 1);
  std::vector<uint8_t> buf = Pattern(kBuffer, 7);
  std::unique_ptr<TCryptCipher> cipher = c->create();
  const std::vector<uint8_t> iv = Pattern(static_cast<size_t>(cipher->BlockSize()), 3);
  const bool hardware = TCipher_Rijndael::HardwareEnabled();
  if (c->tables) TCipher_Rijndael::SetHardwareEnabled(false);  // the path is fixed when keyed
  cipher->Init(key.data(), c->keySize, iv.data(), static_cast<int32_t>(iv.size()));
  TCipher_Rijndael::SetHardwareEnabled(hardware);
  cipher->SetMode(mode);
  for (auto _ : state) {
    cipher->Done();
    if (encode) {
      cipher->Encode(buf.data(), buf.data(), static_cast<int32_t>(kBuffer));
    } else {
      cipher->Decode(buf.data(), buf.data(), static_cast<int32_t>(kBuffer));
    }
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state);
}

void BM_OpenSSL(benchmark::State& state, const Cipher* c, bool encode) {
  const EVP_CIPHER* evp = c->ref.evp();
  if (evp == nullptr) {
    state.SkipWithError("cipher not available in OpenSSL");
    return;
  }
  const std::vector<uint8_t> key = Pattern(static_cast<size_t>(c->keySize), 1);
  const std::vector<uint8_t> iv = Pattern(16, 3);
  std::vector<uint8_t> buf = Pattern(kBuffer, 7);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, evp, nullptr, nullptr, nullptr, encode ? 1 : 0);
  EVP_CIPHER_CTX_set_key_length(ctx, c->keySize);
  EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), encode ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int n = 0;
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv.data(), -1);  // new message
    EVP_CipherUpdate(ctx, buf.data(), &n, buf.data(), static_cast<int>(kBuffer));
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  SetBytes(state);
}

template <class CIPHER>
void CryptoPPLoop(benchmark::State& state, const Cipher* c, bool encode) {
  const std::vector<uint8_t> key = Pattern(static_cast<size_t>(c->keySize), 1);
  const std::vector<uint8_t> iv = Pattern(16, 3);
  std::vector<uint8_t> buf = Pattern(kBuffer, 7);
  typename CryptoPP::CBC_Mode<CIPHER>::Encryption e(key.data(), key.size(), iv.data());
  typename CryptoPP::CBC_Mode<CIPHER>::Decryption d(key.data(), key.size(), iv.data());
  for (auto _ : state) {
    if (encode) {
      e.Resynchronize(iv.data());
      e.ProcessData(buf.data(), buf.data(), kBuffer);
    } else {
      d.Resynchronize(iv.data());
      d.ProcessData(buf.data(), buf.data(), kBuffer);
    }
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state);
}

void BM_CryptoPP(benchmark::State& state, const Cipher* c, bool encode) {
  if (c->ref.cryptopp == 1) {
    CryptoPPLoop<CryptoPP::Twofish>(state, c, encode);
  } else {
    CryptoPPLoop<CryptoPP::Square>(state, c, encode);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Blowfish and single DES live in OpenSSL's legacy provider.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");

  for (const Cipher& c : kCiphers) {
    const std::string n = c.name;
    for (bool enc : {true, false}) {
      const std::string dir = enc ? "Encode" : "Decode";
      benchmark::RegisterBenchmark((n + "/CTSx/" + dir).c_str(), BM_Ours, &c, cmCTSx, enc);
      benchmark::RegisterBenchmark((n + "/CBCx/" + dir).c_str(), BM_Ours, &c, cmCBCx, enc);
      if (c.ref.evp != nullptr) {
        benchmark::RegisterBenchmark((n + "/Reference/" + dir).c_str(), BM_OpenSSL, &c, enc);
      } else {
        benchmark::RegisterBenchmark((n + "/Reference/" + dir).c_str(), BM_CryptoPP, &c, enc);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nAES instructions: %s\n", TCipher_Rijndael::HardwareEnabled() ? "used" : "not used");
  std::printf("%-26s %-8s %-24s %10s %10s %7s\n", "cipher / mode", "dir", "reference", "ours MB/s", "ref MB/s",
              "ratio");
  for (const Cipher& c : kCiphers) {
    const std::string n = c.name;
    for (const char* mode : {"CTSx", "CBCx"}) {
      for (const char* dir : {"Encode", "Decode"}) {
        const double ours = reporter.MBps(n + "/" + mode + "/" + dir);
        const double ref = reporter.MBps(n + "/Reference/" + dir);
        if (ours <= 0 || ref <= 0) continue;
        std::printf("%-26s %-8s %-24s %10.1f %10.1f %6.2fx\n", (n + " " + mode).c_str(), dir, c.ref.name, ours, ref,
                    ref / ours);
      }
    }
  }
  if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
  if (deflt != nullptr) OSSL_PROVIDER_unload(deflt);
  return 0;
}
