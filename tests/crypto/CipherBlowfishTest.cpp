#include <cryptopp/blowfish.h>
#include <cryptopp/modes.h>

#include <random>

#include "engine/crypto/CipherBlowfish.h"
#include "support/CipherTestSupport.h"

namespace qlv {
namespace {

using testing::EcbDecode;
using testing::EcbEncode;
using testing::FromHex;
using testing::RandomBytes;
using testing::ToHex;

std::unique_ptr<TCryptCipher> MakeBlowfish(size_t) { return std::make_unique<TCipher_Blowfish>(); }

TEST(CipherBlowfishTest, KnownAnswersBothDirections) {
  auto any = [](size_t) { return true; };
  EXPECT_GT(testing::CheckKnownAnswers("blowfish.txt", MakeBlowfish, any), 0);
  EXPECT_GT(testing::CheckKnownAnswers("blowfish-keylen-generated.txt", MakeBlowfish, any), 0);
}

// Blocks are big-endian words: the published all-zero answer, not its
// byte-swapped form.
TEST(CipherBlowfishTest, BlocksAreBigEndianWords) {
  TCipher_Blowfish c;
  EXPECT_EQ(ToHex(EcbEncode(c, std::string(8, '\0'), std::string(8, '\0'))), "4EF997456198DD78");
}

// Crypto++ keyed below its checks: the key bytes repeat cyclically over the
// 18 subkeys, so bytes past the 56th still count up to the 72nd.
std::string Reference(const std::string& key, const std::string& pt) {
  CryptoPP::Blowfish::Encryption ref;
  ref.UncheckedSetKey(reinterpret_cast<const CryptoPP::byte*>(key.data()), static_cast<unsigned>(key.size()),
                      CryptoPP::g_nullNameValuePairs);
  std::string out(8, '\0');
  ref.ProcessBlock(reinterpret_cast<const CryptoPP::byte*>(pt.data()), reinterpret_cast<CryptoPP::byte*>(out.data()));
  return out;
}

TEST(CipherBlowfishTest, EveryKeyLengthAgainstCryptopp) {
  std::mt19937 rng(51);
  TCipher_Blowfish c;
  for (size_t n = 1; n <= 80; ++n) {
    const std::string key = RandomBytes(rng, n), pt = RandomBytes(rng, 8);
    const std::string expect = Reference(key, pt);
    EXPECT_EQ(ToHex(EcbEncode(c, key, pt)), ToHex(expect)) << "key length " << n;
    EXPECT_EQ(EcbDecode(c, key, expect), pt) << "key length " << n;
  }
}

// An empty key leaves the initial subkeys as they are, which is what a key
// of zero bytes xored into them does too.
TEST(CipherBlowfishTest, EmptyKeyActsAsZeroKey) {
  TCipher_Blowfish c;
  const std::string pt = FromHex("0123456789ABCDEF");
  const std::string empty = EcbEncode(c, "", pt);
  EXPECT_EQ(ToHex(empty), ToHex(Reference(std::string(4, '\0'), pt)));
  EXPECT_EQ(EcbDecode(c, "", empty), pt);
}

TEST(CipherBlowfishTest, CbcMatchesCryptopp) {
  std::mt19937 rng(52);
  TCipher_Blowfish c;
  testing::CheckCbcAgainstOracle<CryptoPP::Blowfish>(
      c, rng, 60, [&] { return size_t{4} + rng() % 53; }, 40, "Blowfish");
}

}  // namespace
}  // namespace qlv
