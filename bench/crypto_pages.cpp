// Page encryption as the database file does it: EncryptBuffer and
// DecryptBuffer of 4,096-byte pages with a password, for every algorithm in
// the page mode acmCTS, next to the bare cipher on the same buffer (keyed
// once, no digest, no record, rewound per page) and OpenSSL EVP aes-256-cbc with a fresh
// context per page. "Uncached" repeats the vault's case with a fresh record
// per page, i.e. one password digest and one key schedule per page. After
// the run a table prints each page time as a ratio of its bare cipher's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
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
#include "engine/crypto/HashRipeMD.h"
#include "engine/crypto/QLVBufferEncryption.h"

namespace {

using namespace qlv;

constexpr size_t kPage = 4096;
const std::string kPassword = "vault master password";

struct Algorithm {
  uint8_t id;
  const char* name;
  TCryptCipherClass create;
  bool ripemd128;
};

const Algorithm kAlgorithms[] = {
    {craRijndael_256, "Rijndael_256", &CreateCipher<TCipher_Rijndael>, false},
    {craRijndael_128, "Rijndael_128", &CreateCipher<TCipher_Rijndael>, true},
    {craBlowfish, "Blowfish", &CreateCipher<TCipher_Blowfish>, false},
    {craTwofish_128, "Twofish_128", &CreateCipher<TCipher_Twofish>, true},
    {craTwofish_256, "Twofish_256", &CreateCipher<TCipher_Twofish>, false},
    {craSquare, "Square", &CreateCipher<TCipher_Square>, false},
    {craDES_Single_8, "DES_Single_8", &CreateCipher<TCipher_1DES>, false},
    {craDES_Double_8, "DES_Double_8", &CreateCipher<TCipher_2DES>, false},
    {craDES_Double_16, "DES_Double_16", &CreateCipher<TCipher_2DDES>, false},
    {craDES_Triple_8, "DES_Triple_8", &CreateCipher<TCipher_3DES>, false},
    {craDES_Triple_16, "DES_Triple_16", &CreateCipher<TCipher_3DDES>, false},
    {craDES_Triple_24, "DES_Triple_24", &CreateCipher<TCipher_3TDES>, false},
};

TQLVCryptoInfo VaultInfo(uint8_t algorithm) {
  TQLVCryptoInfo info;
  info.CryptoAlgorithm = algorithm;
  info.CryptoMode = acmCTS;
  info.Password = kPassword;
  return info;
}

std::vector<uint8_t> Page() {
  std::vector<uint8_t> page(kPage);
  for (size_t i = 0; i < kPage; ++i) page[i] = static_cast<uint8_t>(i * 131 + 7);
  return page;
}

void SetPages(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}

void BM_Page(benchmark::State& state, const Algorithm* alg, bool encrypt) {
  const TQLVCryptoInfo info = VaultInfo(alg->id);
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    if (encrypt) {
      EncryptBuffer(info, page);
    } else {
      DecryptBuffer(info, page);
    }
    benchmark::DoNotOptimize(page.data());
  }
  SetPages(state);
}

void BM_PageUncached(benchmark::State& state, const Algorithm* alg, bool encrypt) {
  const TQLVCryptoInfo proto = VaultInfo(alg->id);
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    const TQLVCryptoInfo info = proto;  // a copy starts without a prepared cipher
    if (encrypt) {
      EncryptBuffer(info, page);
    } else {
      DecryptBuffer(info, page);
    }
    benchmark::DoNotOptimize(page.data());
  }
  SetPages(state);
}

void BM_RawCipher(benchmark::State& state, const Algorithm* alg, bool encrypt) {
  const std::string key = alg->ripemd128 ? THash_RipeMD128::CalcBuffer(kPassword.data(), int32_t(kPassword.size()))
                                         : THash_RipeMD256::CalcBuffer(kPassword.data(), int32_t(kPassword.size()));
  std::unique_ptr<TCryptCipher> cipher = alg->create();
  cipher->Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0, 0xFF);
  cipher->SetMode(cmCTSx);
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    cipher->Done();  // each page starts from the vector (and 24-byte blocks leave a tail)
    if (encrypt) {
      cipher->Encode(page.data(), page.data(), static_cast<int32_t>(kPage));
    } else {
      cipher->Decode(page.data(), page.data(), static_cast<int32_t>(kPage));
    }
    benchmark::DoNotOptimize(page.data());
  }
  SetPages(state);
}

void BM_OpenSSL_AES256CBC_FreshContext(benchmark::State& state, bool encrypt) {
  unsigned char key[32], iv[16];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 16; ++i) iv[i] = 0xFF;
  std::vector<uint8_t> page = Page();
  std::vector<uint8_t> out(kPage + 16);
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, page.data(), static_cast<int>(kPage));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  SetPages(state);
}

void Ratio(const qlv::bench::RatioReporter& rep, const std::string& label, const std::string& a, const std::string& b) {
  const double x = rep.BestTime(a), y = rep.BestTime(b);
  if (x > 0 && y > 0) {
    std::printf("%-44s %10.0f pages/s  %10.0f pages/s  %6.2fx\n", label.c_str(), 1e9 / x, 1e9 / y, x / y);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Algorithm& alg : kAlgorithms) {
    const std::string n = alg.name;
    benchmark::RegisterBenchmark(("Page/" + n + "/Encrypt").c_str(), BM_Page, &alg, true);
    benchmark::RegisterBenchmark(("Page/" + n + "/Decrypt").c_str(), BM_Page, &alg, false);
    benchmark::RegisterBenchmark(("Raw/" + n + "/Encrypt").c_str(), BM_RawCipher, &alg, true);
    benchmark::RegisterBenchmark(("Raw/" + n + "/Decrypt").c_str(), BM_RawCipher, &alg, false);
  }
  benchmark::RegisterBenchmark("PageUncached/Rijndael_256/Encrypt", BM_PageUncached, &kAlgorithms[0], true);
  benchmark::RegisterBenchmark("PageUncached/Rijndael_256/Decrypt", BM_PageUncached, &kAlgorithms[0], false);
  benchmark::RegisterBenchmark("OpenSSL/AES256CBC_FreshContext/Encrypt", BM_OpenSSL_AES256CBC_FreshContext, true);
  benchmark::RegisterBenchmark("OpenSSL/AES256CBC_FreshContext/Decrypt", BM_OpenSSL_AES256CBC_FreshContext, false);

  // Five repetitions unless the caller asks otherwise; the table takes the
  // best of them.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=5";
  bool hasReps = false;
  for (int i = 1; i < argc; ++i) hasReps |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  if (!hasReps) args.push_back(reps.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-44s %18s  %18s  %7s\n", "page time / reference time", "page", "reference", "ratio");
  for (const Algorithm& alg : kAlgorithms) {
    const std::string n = alg.name;
    for (const char* dir : {"Decrypt", "Encrypt"}) {
      Ratio(reporter, n + " " + dir + " / raw cipher", "Page/" + n + "/" + dir, "Raw/" + n + "/" + dir);
    }
  }
  for (const char* dir : {"Decrypt", "Encrypt"}) {
    const std::string d = dir;
    Ratio(reporter, "Rijndael_256 " + d + " / OpenSSL aes-256-cbc", "Page/Rijndael_256/" + d,
          "OpenSSL/AES256CBC_FreshContext/" + d);
    Ratio(reporter, "Rijndael_256 uncached " + d + " / cached", "PageUncached/Rijndael_256/" + d,
          "Page/Rijndael_256/" + d);
  }
  benchmark::Shutdown();
  return 0;
}
