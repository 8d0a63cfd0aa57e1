// Throughput of Twofish, Blowfish and the DES family on 4,096-byte pages, in
// the vault's page mode (cmCTSx) and in CBC, encrypting and decrypting, next
// to the same work done by OpenSSL's EVP (Blowfish, DES, two- and three-key
// EDE) and by Crypto++ (Twofish). The last lines print each of our figures
// over its reference's (1.0 = as fast; the aim is 0.67 or better).
//
// Each iteration processes one page and ends the message (Done, or a fresh
// vector for the references), as the page encryption does per page; the
// key schedule is built once outside the loop on both sides.
#include <benchmark/benchmark.h>
#include <cryptopp/modes.h>
#include <cryptopp/twofish.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/crypto/CipherBlowfish.h"
#include "engine/crypto/CipherDES.h"
#include "engine/crypto/CipherTwofish.h"

namespace {

using namespace qlv;

constexpr size_t kPage = 4096;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void OurCipher(benchmark::State& state, std::function<std::unique_ptr<TCryptCipher>()> make,
               TCipherMode mode, bool encode) {
  auto c = make();
  const auto key = RandomBytes(32, 1);
  auto buf = RandomBytes(kPage, 2);
  c->Init(key.data(), c->KeySize(), nullptr, 0);
  c->SetMode(mode);
  for (auto _ : state) {
    if (encode) {
      c->Encode(buf.data(), buf.data(), static_cast<int32_t>(kPage));
    } else {
      c->Decode(buf.data(), buf.data(), static_cast<int32_t>(kPage));
    }
    c->Done();
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}

void OpenSslCbc(benchmark::State& state, const char* name, bool encode) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (cipher == nullptr) {
    state.SkipWithError("cipher not available in OpenSSL");
    return;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto key = RandomBytes(32, 1);
  const auto iv = RandomBytes(16, 3);
  auto buf = RandomBytes(kPage, 2);
  std::vector<uint8_t> out(kPage + 32);
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encode ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv.data(), -1);
    int len = 0;
    EVP_CipherUpdate(ctx, out.data(), &len, buf.data(), static_cast<int>(kPage));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}

void CryptoppTwofishCbc(benchmark::State& state, bool encode) {
  const auto key = RandomBytes(32, 1);
  const auto iv = RandomBytes(16, 3);
  auto buf = RandomBytes(kPage, 2);
  CryptoPP::CBC_Mode<CryptoPP::Twofish>::Encryption enc(key.data(), 32, iv.data());
  CryptoPP::CBC_Mode<CryptoPP::Twofish>::Decryption dec(key.data(), 32, iv.data());
  for (auto _ : state) {
    if (encode) {
      enc.Resynchronize(iv.data());
      enc.ProcessData(buf.data(), buf.data(), kPage);
    } else {
      dec.Resynchronize(iv.data());
      dec.ProcessData(buf.data(), buf.data(), kPage);
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}

struct OurCase {
  const char* name;
  std::function<std::unique_ptr<TCryptCipher>()> make;
  const char* reference;  // name of the reference benchmark family
};

template <class T>
std::unique_ptr<TCryptCipher> Make() {
  return std::make_unique<T>();
}

const OurCase kOurs[] = {
    {"Twofish", Make<TCipher_Twofish>, "Crypto++/Twofish-CBC"},
    {"Blowfish", Make<TCipher_Blowfish>, "OpenSSL/BF-CBC"},
    {"1DES", Make<TCipher_1DES>, "OpenSSL/DES-CBC"},
    {"2DES", Make<TCipher_2DES>, "OpenSSL/DES-EDE-CBC"},
    {"3DES", Make<TCipher_3DES>, "OpenSSL/DES-EDE3-CBC"},
    // The wide forms do three DES operations per 8 bytes, like EDE3.
    {"2DDES", Make<TCipher_2DDES>, "OpenSSL/DES-EDE3-CBC"},
    {"3DDES", Make<TCipher_3DDES>, "OpenSSL/DES-EDE3-CBC"},
    {"3TDES", Make<TCipher_3TDES>, "OpenSSL/DES-EDE3-CBC"},
};

// Records bytes per second of every run so the ratios can be printed at
// the end of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  // Blowfish and single DES live in OpenSSL's legacy provider.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");

  const char* dirs[] = {"encrypt", "decrypt"};
  for (const auto& o : kOurs) {
    for (auto [mode, modeName] : {std::pair{cmCTSx, "CTSx"}, std::pair{cmCBCx, "CBCx"}}) {
      for (int d = 0; d < 2; ++d) {
        const std::string name = std::string("Ours/") + o.name + "/" + modeName + "/" + dirs[d];
        benchmark::RegisterBenchmark(name.c_str(), OurCipher, o.make, mode, d == 0);
      }
    }
  }
  for (const char* evp : {"BF-CBC", "DES-CBC", "DES-EDE-CBC", "DES-EDE3-CBC"}) {
    for (int d = 0; d < 2; ++d) {
      const std::string name = std::string("OpenSSL/") + evp + "/" + dirs[d];
      benchmark::RegisterBenchmark(name.c_str(), OpenSslCbc, evp, d == 0);
    }
  }
  for (int d = 0; d < 2; ++d) {
    const std::string name = std::string("Crypto++/Twofish-CBC/") + dirs[d];
    benchmark::RegisterBenchmark(name.c_str(), CryptoppTwofishCbc, d == 0);
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-30s %10s %-30s %10s %7s\n", "ours", "MB/s", "reference", "MB/s", "ratio");
  for (const auto& o : kOurs) {
    for (const char* modeName : {"CTSx", "CBCx"}) {
      for (const char* dir : dirs) {
        const std::string ours = std::string("Ours/") + o.name + "/" + modeName + "/" + dir;
        const std::string ref = std::string(o.reference) + "/" + dir;
        auto a = reporter.rates.find(ours), b = reporter.rates.find(ref);
        if (a == reporter.rates.end() || b == reporter.rates.end()) continue;
        std::printf("%-30s %10.1f %-30s %10.1f %7.2f\n", ours.c_str(), a->second / 1e6, ref.c_str(),
                    b->second / 1e6, a->second / b->second);
      }
    }
  }
  if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
  if (deflt != nullptr) OSSL_PROVIDER_unload(deflt);
  return 0;
}
