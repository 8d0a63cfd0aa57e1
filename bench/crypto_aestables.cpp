// The table-only Rijndael path (no AES instructions) against OpenSSL
// without the AES instructions either, in the pairs of CipherPairs.h (aim
// for the keyed-once pair: within 1.5x).
//
// OpenSSL reads its processor capabilities when the library is loaded,
// before main runs; so the program starts itself again with
// OPENSSL_ia32cap masking AES-NI and PCLMULQDQ. OpenSSL then takes its
// software paths (vector-permute or bit-sliced code where the processor
// has SSSE3, plain tables otherwise).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/CipherPairs.h"
#include "engine/crypto/CipherRijndael.h"

namespace {

using namespace qlv;
using qlv::bench::Cipher;

constexpr const char* kNoAesInstructions = "~0x200000200000000";

const EVP_CIPHER* Aes128() { return EVP_aes_128_cbc(); }
const EVP_CIPHER* Aes256() { return EVP_aes_256_cbc(); }

const Cipher kCiphers[] = {
    {"Rijndael_128_Tables", &CreateCipher<TCipher_Rijndael>, 16, {"OpenSSL AES-128-CBC, no AES-NI", &Aes128, 0}, true},
    {"Rijndael_256_Tables", &CreateCipher<TCipher_Rijndael>, 32, {"OpenSSL AES-256-CBC, no AES-NI", &Aes256, 0}, true},
};

}  // namespace

int main(int argc, char** argv) {
  const char* cap = std::getenv("OPENSSL_ia32cap");
  if (cap == nullptr || std::string(cap) != kNoAesInstructions) {
    setenv("OPENSSL_ia32cap", kNoAesInstructions, 1);
    execv("/proc/self/exe", argv);
    std::perror("cannot restart with OPENSSL_ia32cap set");
    return 1;
  }
  for (const Cipher& c : kCiphers) qlv::bench::RegisterPairs(c);
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nOpenSSL started with OPENSSL_ia32cap=%s\n", kNoAesInstructions);
  for (const Cipher& c : kCiphers) qlv::bench::PrintPairs(reporter, c, [](bool) { return 1.5; });
  benchmark::Shutdown();
  return 0;
}
