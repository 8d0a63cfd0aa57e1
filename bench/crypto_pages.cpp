// Page encryption as the database file does it: EncryptBuffer and
// DecryptBuffer of 4,096-byte pages with a password, for every algorithm in
// the page mode acmCTS.
//
// Pairs that do the same work:
//  - a record used for page after page (its key schedule prepared once)
//    against an OpenSSL aes-256-cbc context keyed once and reset to the
//    vector for every page;
//  - a fresh record per page (a password digest and a key schedule per page)
//    against a fresh OpenSSL context per page;
//  - the page call against the bare cipher on the same buffer (keyed once,
//    no digest, no record, rewound per page): what the record adds;
//  - a write of 32 pages coded together (EncryptBuffers) against the same
//    pages coded one by one: what keeping several chains in flight gains;
//  - the runs of a commit (1 to 15 pages each, more cache pages than the
//    processor's caches hold) coded from the pages into a write buffer
//    against copied into it and coded there: what leaving out the copy gains;
//  - 2 and 8 threads sharing one record against as many threads with a
//    record each (aim: within 1.1x): sharing must cost nothing;
//  - where the processor has VAES, the Rijndael page decryption, the run of
//    32 pages and the runs of a commit against the same with the 128-bit AES
//    code forced: what the wider instructions gain.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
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
const Algorithm& kAes256 = kAlgorithms[0];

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

void CodePage(const TQLVCryptoInfo& info, std::vector<uint8_t>& page, bool encrypt) {
  if (encrypt) {
    EncryptBuffer(info, page);
  } else {
    DecryptBuffer(info, page);
  }
  benchmark::DoNotOptimize(page.data());
}

void BM_Page(benchmark::State& state, const Algorithm* alg, bool encrypt) {
  const TQLVCryptoInfo info = VaultInfo(alg->id);
  std::vector<uint8_t> page = Page();
  for (auto _ : state) CodePage(info, page, encrypt);
  SetPages(state);
}

constexpr size_t kRunPages = 32;

// A run of pages as a page write codes it: together, or page by page.
void BM_Run(benchmark::State& state, bool together) {
  const TQLVCryptoInfo info = VaultInfo(craRijndael_256);
  std::vector<std::vector<uint8_t>> pages(kRunPages, Page());
  std::vector<uint8_t*> starts;
  for (auto& page : pages) starts.push_back(page.data());
  for (auto _ : state) {
    if (together) {
      EncryptBuffers(info, starts, kPage);
    } else {
      for (auto& page : pages) EncryptBuffer(info, page);
    }
    benchmark::DoNotOptimize(starts.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRunPages));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRunPages * kPage));
}

// Runs of 1 to 15 pages, 960 pages in all (3.75 MiB), as a commit writes
// them: from the cache's pages into one write buffer, coded from the pages
// or copied first and coded in place.
void BM_CommitRuns(benchmark::State& state, bool fromPages) {
  const TQLVCryptoInfo info = VaultInfo(craRijndael_256);
  constexpr size_t kRuns = 120;
  std::vector<std::vector<uint8_t>> pages;
  std::vector<size_t> lengths;
  for (size_t r = 0; r < kRuns; ++r) lengths.push_back(1 + (r * 7) % 15);
  size_t longest = 0;
  for (size_t n : lengths) {
    longest = std::max(longest, n);
    for (size_t i = 0; i < n; ++i) pages.push_back(Page());
  }
  std::vector<uint8_t> out(longest * kPage);
  std::vector<const uint8_t*> sources;
  std::vector<uint8_t*> dests;
  for (auto _ : state) {
    size_t at = 0;
    for (size_t n : lengths) {
      sources.clear();
      dests.clear();
      for (size_t i = 0; i < n; ++i, ++at) {
        sources.push_back(pages[at].data());
        dests.push_back(out.data() + i * kPage);
        if (!fromPages) std::memcpy(dests.back(), sources.back(), kPage);
      }
      if (fromPages) {
        EncryptBuffers(info, sources, dests, kPage);
      } else {
        EncryptBuffers(info, dests, kPage);
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pages.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pages.size() * kPage));
}

void BM_PageUncached(benchmark::State& state, const Algorithm* alg, bool encrypt) {
  const TQLVCryptoInfo proto = VaultInfo(alg->id);
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    const TQLVCryptoInfo info = proto;  // a copy starts without a prepared cipher
    CodePage(info, page, encrypt);
  }
  SetPages(state);
}

// One record for all threads of the run, prepared before any of them times.
const TQLVCryptoInfo& SharedRecord() {
  static const TQLVCryptoInfo info = [] {
    TQLVCryptoInfo i = VaultInfo(kAes256.id);
    std::vector<uint8_t> page = Page();
    EncryptBuffer(i, page);
    return i;
  }();
  return info;
}

void BM_PageSharedRecord(benchmark::State& state, bool encrypt) {
  const TQLVCryptoInfo& info = SharedRecord();
  std::vector<uint8_t> page = Page();
  for (auto _ : state) CodePage(info, page, encrypt);
  SetPages(state);
}

void BM_PageOwnRecord(benchmark::State& state, bool encrypt) {
  const TQLVCryptoInfo info = VaultInfo(kAes256.id);
  std::vector<uint8_t> page = Page();
  CodePage(info, page, encrypt);  // prepared before timing, as the shared one
  for (auto _ : state) CodePage(info, page, encrypt);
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

constexpr unsigned char kKey[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr unsigned char kIV[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void OpenSSLPage(EVP_CIPHER_CTX* ctx, std::vector<uint8_t>& page) {
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, page.data(), &n, page.data(), static_cast<int>(kPage));
  EVP_CipherFinal_ex(ctx, page.data() + n, &m);
  benchmark::DoNotOptimize(page.data());
}

void BM_OpenSSL_KeptContext(benchmark::State& state, bool encrypt) {
  std::vector<uint8_t> page = Page();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIV, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kIV, -1);  // back to the vector, key kept
    OpenSSLPage(ctx, page);
  }
  EVP_CIPHER_CTX_free(ctx);
  SetPages(state);
}

void BM_OpenSSL_FreshContext(benchmark::State& state, bool encrypt) {
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIV, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    OpenSSLPage(ctx, page);
    EVP_CIPHER_CTX_free(ctx);
  }
  SetPages(state);
}

const int kThreadCounts[] = {2, 8};

// Rijndael keyed within `bench` uses the 128-bit AES code.
template <typename Bench>
auto OneBlockPerInstruction(Bench bench) {
  return [bench](benchmark::State& state) {
    const int32_t limit = TCipher_Rijndael::WidthLimit();
    TCipher_Rijndael::SetWidthLimit(1);
    bench(state);
    TCipher_Rijndael::SetWidthLimit(limit);
  };
}

}  // namespace

int main(int argc, char** argv) {
  for (const Algorithm& alg : kAlgorithms) {
    const std::string n = alg.name;
    for (bool enc : {true, false}) {
      const std::string dir = enc ? "/Encrypt" : "/Decrypt";
      benchmark::RegisterBenchmark(("Page/" + n + dir).c_str(), BM_Page, &alg, enc);
      benchmark::RegisterBenchmark(("Raw/" + n + dir).c_str(), BM_RawCipher, &alg, enc);
    }
  }
  for (bool enc : {true, false}) {
    const std::string dir = enc ? "/Encrypt" : "/Decrypt";
    benchmark::RegisterBenchmark(("PageUncached/Rijndael_256" + dir).c_str(), BM_PageUncached, &kAes256, enc);
    benchmark::RegisterBenchmark(("OpenSSL/KeptContext" + dir).c_str(), BM_OpenSSL_KeptContext, enc);
    benchmark::RegisterBenchmark(("OpenSSL/FreshContext" + dir).c_str(), BM_OpenSSL_FreshContext, enc);
    for (int threads : kThreadCounts) {
      benchmark::RegisterBenchmark(("SharedRecord/Rijndael_256" + dir).c_str(), BM_PageSharedRecord, enc)
          ->Threads(threads);
      benchmark::RegisterBenchmark(("OwnRecord/Rijndael_256" + dir).c_str(), BM_PageOwnRecord, enc)->Threads(threads);
    }
  }
  benchmark::RegisterBenchmark("Run32/Rijndael_256/Encrypt/together", BM_Run, true);
  benchmark::RegisterBenchmark("Run32/Rijndael_256/Encrypt/one_by_one", BM_Run, false);
  benchmark::RegisterBenchmark("CommitRuns/Rijndael_256/Encrypt/from_pages", BM_CommitRuns, true);
  benchmark::RegisterBenchmark("CommitRuns/Rijndael_256/Encrypt/copied", BM_CommitRuns, false);
  const bool wide = TCipher_Rijndael::WidestAvailable() > 1;
  if (wide) {
    benchmark::RegisterBenchmark("Page/Rijndael_256/Decrypt/aes128",
                                 OneBlockPerInstruction([](benchmark::State& s) { BM_Page(s, &kAes256, false); }));
    benchmark::RegisterBenchmark("Run32/Rijndael_256/Encrypt/together/aes128",
                                 OneBlockPerInstruction([](benchmark::State& s) { BM_Run(s, true); }));
    benchmark::RegisterBenchmark("CommitRuns/Rijndael_256/Encrypt/from_pages/aes128",
                                 OneBlockPerInstruction([](benchmark::State& s) { BM_CommitRuns(s, true); }));
  }
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  for (const char* dir : {"/Encrypt", "/Decrypt"}) {
    const std::string d = dir;
    reporter.Ratio("Rijndael_256 page" + d + ", cached / OpenSSL kept context", "Page/Rijndael_256" + d,
                   "OpenSSL/KeptContext" + d);
    reporter.Ratio("Rijndael_256 page" + d + ", uncached / OpenSSL fresh context", "PageUncached/Rijndael_256" + d,
                   "OpenSSL/FreshContext" + d);
    for (int threads : kThreadCounts) {
      const std::string t = "/threads:" + std::to_string(threads);
      reporter.Ratio("Rijndael_256 page" + d + ", " + std::to_string(threads) + " threads on one record / own records",
                     "SharedRecord/Rijndael_256" + d + t, "OwnRecord/Rijndael_256" + d + t, 1.1);
    }
  }
  reporter.Ratio("Rijndael_256 run of 32 pages, encrypted together / page by page",
                 "Run32/Rijndael_256/Encrypt/together", "Run32/Rijndael_256/Encrypt/one_by_one");
  reporter.Ratio("Rijndael_256 runs of a commit, coded from the pages / copied, then coded",
                 "CommitRuns/Rijndael_256/Encrypt/from_pages", "CommitRuns/Rijndael_256/Encrypt/copied");
  for (const Algorithm& alg : kAlgorithms) {
    const std::string n = alg.name;
    for (const char* dir : {"/Encrypt", "/Decrypt"}) {
      reporter.Ratio(n + " page" + dir + " / bare cipher", "Page/" + n + dir, "Raw/" + n + dir);
    }
  }
  if (wide) {
    for (const char* name : {"Page/Rijndael_256/Decrypt", "Run32/Rijndael_256/Encrypt/together",
                             "CommitRuns/Rijndael_256/Encrypt/from_pages"}) {
      reporter.Ratio(std::string(name) + ", VAES / 128-bit AES", name, std::string(name) + "/aes128");
    }
  }
  benchmark::Shutdown();
  return 0;
}
