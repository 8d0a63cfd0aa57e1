/*
 * Checks that each listed cipher class chains whole blocks correctly in two modes. For every round
 * a model builds the expected text by applying the chaining rule to single ECB blocks from a
 * second object of the same class. The object under test then encodes the text in two calls, and
 * decodes the result in one call over its own buffer.
 */
#include <functional>
#include <random>

#include "engine/crypto/CipherBlowfish.h"
#include "engine/crypto/CipherDES.h"
#include "engine/crypto/CipherTwofish.h"
#include "support/CipherTestSupport.h"

namespace qlv {
namespace {

using testing::EcbEncode;
using testing::RandomBytes;
using testing::ToHex;

const std::pair<const char*, std::function<std::unique_ptr<TCryptCipher>()>> kCiphers[] = {
    {"Twofish", CreateCipher<TCipher_Twofish>}, {"Blowfish", CreateCipher<TCipher_Blowfish>},
    {"1DES", CreateCipher<TCipher_1DES>},       {"2DES", CreateCipher<TCipher_2DES>},
    {"3DES", CreateCipher<TCipher_3DES>},       {"2DDES", CreateCipher<TCipher_2DDES>},
    {"3DDES", CreateCipher<TCipher_3DDES>},     {"3TDES", CreateCipher<TCipher_3TDES>},
};

// Whole blocks in the vault's page mode and in CBC, in one call and split
// over two calls (the feedback must carry over), then decoded in place.
TEST(CipherChainingTest, PageModeAndCbcFollowTheChainingRules) {
  std::mt19937 rng(81);
  for (const auto& [name, make] : kCiphers) {
    auto c = make();
    // The model's block calls re-key this object and switch it to ECB, so they are kept off the
    // object whose chaining is tested.
    auto ecb = make();
    const auto b = static_cast<size_t>(c->BlockSize());
    for (TCipherMode mode : {cmCTSx, cmCBCx}) {
      for (int round = 0; round < 4; ++round) {
        const std::string key = RandomBytes(rng, 32), iv = RandomBytes(rng, b);
        // The split may be 0 or equal to blocks, so one of the two Encode calls can get a length
        // of zero and must leave the feedback as it was.
        const size_t blocks = 1 + rng() % 40, first = rng() % (blocks + 1);
        const std::string pt = RandomBytes(rng, blocks * b);
        // The chaining rules over single blocks of our own ECB.
        const std::string expect = testing::ModelEncode(
            mode, [&](const std::string& x) { return EcbEncode(*ecb, key, x); }, iv, pt);

        std::string out(pt.size(), '\0');
        c->Init(key.data(), 32, iv.data(), static_cast<int32_t>(b));
        c->SetMode(mode);
        c->Encode(pt.data(), out.data(), static_cast<int32_t>(first * b));
        c->Encode(pt.data() + first * b, out.data() + first * b, static_cast<int32_t>((blocks - first) * b));
        ASSERT_EQ(ToHex(out), ToHex(expect)) << name << " mode " << mode << " split " << first;

        // Keying again puts the chain back to iv; otherwise decoding would go on from the feedback
        // left by the last encoded block.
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
