#include <cryptopp/modes.h>
#include <cryptopp/twofish.h>

#include <random>

#include "engine/crypto/CipherTwofish.h"
#include "support/CipherTestSupport.h"

namespace qlv {
namespace {

using testing::EcbDecode;
using testing::EcbEncode;
using testing::RandomBytes;
using testing::ToHex;

std::unique_ptr<TCryptCipher> MakeTwofish(size_t) { return std::make_unique<TCipher_Twofish>(); }

TEST(CipherTwofishTest, KnownAnswersBothDirections) {
  auto any = [](size_t) { return true; };
  EXPECT_GT(testing::CheckKnownAnswers("twofish.txt", MakeTwofish, any), 0);
  EXPECT_GT(testing::CheckKnownAnswers("twofish-generated.txt", MakeTwofish, any), 0);
}

// A key of any length acts as the zero-padded 16-, 24- or 32-byte key, and
// only its first 32 bytes count.
TEST(CipherTwofishTest, KeysArePaddedOrTruncated) {
  std::mt19937 rng(41);
  TCipher_Twofish c;
  for (size_t n = 0; n <= 40; ++n) {
    const std::string key = RandomBytes(rng, n), pt = RandomBytes(rng, 16);
    std::string full = key.substr(0, 32);
    full.resize(n <= 16 ? 16 : n <= 24 ? 24 : 32, '\0');
    CryptoPP::Twofish::Encryption ref(reinterpret_cast<const CryptoPP::byte*>(full.data()), full.size());
    std::string expect(16, '\0');
    ref.ProcessBlock(reinterpret_cast<const CryptoPP::byte*>(pt.data()),
                     reinterpret_cast<CryptoPP::byte*>(expect.data()));
    EXPECT_EQ(ToHex(EcbEncode(c, key, pt)), ToHex(expect)) << "key length " << n;
    EXPECT_EQ(EcbDecode(c, key, expect), pt) << "key length " << n;
  }
}

// CBC over whole blocks is standard CBC: random keys, vectors and lengths.
TEST(CipherTwofishTest, CbcMatchesCryptopp) {
  std::mt19937 rng(42);
  TCipher_Twofish c;
  testing::CheckCbcAgainstOracle<CryptoPP::Twofish>(
      c, rng, 60, [&] { return size_t{16} + 8 * (rng() % 3); }, 20, "Twofish");
}

}  // namespace
}  // namespace qlv
