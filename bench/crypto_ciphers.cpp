// Throughput of every cipher of the engine against its reference, in the
// pairs of CipherPairs.h (aim for the keyed-once pair: within 1.5x; Twofish
// decoding within 1.1x). Blowfish and the DES family are compared with
// OpenSSL (its legacy provider supplies Blowfish and single DES), Twofish
// and Square with Crypto++. Rijndael runs here with the AES instructions
// where the processor has them, as OpenSSL does; the table-only path has
// its own program (crypto_aestables), as OpenSSL must start without the AES
// instructions to be its reference.
#include <benchmark/benchmark.h>
#include <openssl/provider.h>

#include <cstdio>
#include <string>

#include "bench/CipherPairs.h"
#include "engine/crypto/CipherBlowfish.h"
#include "engine/crypto/CipherDES.h"
#include "engine/crypto/CipherRijndael.h"
#include "engine/crypto/CipherSquare.h"
#include "engine/crypto/CipherTwofish.h"

namespace {

using namespace qlv;
using qlv::bench::Cipher;

const EVP_CIPHER* Aes128() { return EVP_aes_128_cbc(); }
const EVP_CIPHER* Aes256() { return EVP_aes_256_cbc(); }
const EVP_CIPHER* Bf() { return EVP_bf_cbc(); }
const EVP_CIPHER* Des() { return EVP_des_cbc(); }
const EVP_CIPHER* Ede() { return EVP_des_ede_cbc(); }
const EVP_CIPHER* Ede3() { return EVP_des_ede3_cbc(); }

const Cipher kCiphers[] = {
    {"Rijndael_128", &CreateCipher<TCipher_Rijndael>, 16, {"OpenSSL AES-128-CBC", &Aes128, 0}},
    {"Rijndael_256", &CreateCipher<TCipher_Rijndael>, 32, {"OpenSSL AES-256-CBC", &Aes256, 0}},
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

}  // namespace

int main(int argc, char** argv) {
  // Blowfish and single DES live in OpenSSL's legacy provider.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");

  for (const Cipher& c : kCiphers) qlv::bench::RegisterPairs(c);
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nAES instructions: %s\n", TCipher_Rijndael::HardwareEnabled() ? "used" : "not used");
  for (const Cipher& c : kCiphers) {
    const bool twofish = std::string(c.name).rfind("Twofish", 0) == 0;
    qlv::bench::PrintPairs(reporter, c, [twofish](bool encode) { return twofish && !encode ? 1.1 : 1.5; });
  }
  benchmark::Shutdown();
  if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
  if (deflt != nullptr) OSSL_PROVIDER_unload(deflt);
  return 0;
}
