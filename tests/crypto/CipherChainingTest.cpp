#include <functional>
#include <random>

#include "CipherCheck.h"
#include "engine/crypto/CipherBlowfish.h"
#include "engine/crypto/CipherDES.h"
#include "engine/crypto/CipherTwofish.h"

namespace qlv {
namespace {

using testing::EcbEncode;
using testing::RandomBytes;
using testing::ToHex;

template <class T>
std::unique_ptr<TCryptCipher> Make() {
  return std::make_unique<T>();
}

const std::pair<const char*, std::function<std::unique_ptr<TCryptCipher>()>> kCiphers[] = {
    {"Twofish", Make<TCipher_Twofish>}, {"Blowfish", Make<TCipher_Blowfish>},
    {"1DES", Make<TCipher_1DES>},       {"2DES", Make<TCipher_2DES>},
    {"3DES", Make<TCipher_3DES>},       {"2DDES", Make<TCipher_2DDES>},
    {"3DDES", Make<TCipher_3DDES>},     {"3TDES", Make<TCipher_3TDES>},
};

// The chaining rules written out over single ECB blocks:
//   CBC  C := E(P xor F); F := C
//   CTS  C := E(P xor F); F := F xor C
std::string Model(TCryptCipher& ecb, const std::string& key, std::string f, const std::string& pt, bool cts) {
  const size_t b = f.size();
  std::string out;
  for (size_t p = 0; p < pt.size(); p += b) {
    std::string x = pt.substr(p, b);
    for (size_t i = 0; i < b; ++i) x[i] ^= f[i];
    const std::string c = EcbEncode(ecb, key, x);
    for (size_t i = 0; i < b; ++i) f[i] = cts ? static_cast<char>(f[i] ^ c[i]) : c[i];
    out += c;
  }
  return out;
}

// Whole blocks in the vault's page mode and in CBC, in one call and split
// over two calls (the feedback must carry over), then decoded in place.
TEST(CipherChainingTest, PageModeAndCbcFollowTheChainingRules) {
  std::mt19937 rng(81);
  for (const auto& [name, make] : kCiphers) {
    auto c = make();
    auto ecb = make();
    const auto b = static_cast<size_t>(c->BlockSize());
    for (TCipherMode mode : {cmCTSx, cmCBCx}) {
      for (int round = 0; round < 4; ++round) {
        const std::string key = RandomBytes(rng, 32), iv = RandomBytes(rng, b);
        const size_t blocks = 1 + rng() % 40, first = rng() % (blocks + 1);
        const std::string pt = RandomBytes(rng, blocks * b);
        const std::string expect = Model(*ecb, key, iv, pt, mode == cmCTSx);

        std::string out(pt.size(), '\0');
        c->Init(key.data(), 32, iv.data(), static_cast<int32_t>(b));
        c->SetMode(mode);
        c->Encode(pt.data(), out.data(), static_cast<int32_t>(first * b));
        c->Encode(pt.data() + first * b, out.data() + first * b, static_cast<int32_t>((blocks - first) * b));
        ASSERT_EQ(ToHex(out), ToHex(expect)) << name << " mode " << mode << " split " << first;

        c->Init(key.data(), 32, iv.data(), static_cast<int32_t>(b));
        c->SetMode(mode);
        c->Decode(out.data(), out.data(), static_cast<int32_t>(out.size()));
        ASSERT_EQ(out, pt) << name << " mode " << mode;
      }
    }
  }
}

}  // namespace
}  // namespace qlv
