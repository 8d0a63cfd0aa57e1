// Square: known answers, key padding and truncation, random cross-checks
// against Crypto++.
#include <cryptopp/square.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/crypto/CipherSquare.h"
#include "support/CipherTestSupport.h"

namespace qlv {
namespace {

using testing::CryptAll;
using testing::EncodeOne;
using testing::FromHex;
using testing::KeyCipher;
using testing::OpenCipher;
using testing::RandomBytes;

// Each vector goes through the single-block routines first and then through ECB on several blocks,
// so a fault in either route shows up against the same expected bytes.
TEST(CipherSquare, KnownAnswers) {
  for (const char* file : {"square.txt", "square-generated.txt"}) {
    for (const auto& v : testing::ReadKnownAnswers(file)) {
      SCOPED_TRACE(std::string(file) + " key=" + v.at("key") + " pt=" + v.at("pt"));
      const std::string key = FromHex(v.at("key")), pt = FromHex(v.at("pt")), ct = FromHex(v.at("ct"));
      OpenCipher<TCipher_Square> c;
      c.Init(key);
      EXPECT_EQ(EncodeOne(c, pt), ct);
      // Source and destination are the same buffer here, so this also checks that a block can be
      // decoded in place.
      std::string back = ct;
      c.DecodeBlock(back.data(), back.data(), 16);
      EXPECT_EQ(back, pt);

      TCipher_Square ecb;  // the multi-block routines
      KeyCipher(ecb, cmECBx, key, "");
      EXPECT_EQ(CryptAll(ecb, true, pt + pt + pt), ct + ct + ct);
      // The same object can turn to decoding without Done, because ECB does not fix a direction.
      EXPECT_EQ(CryptAll(ecb, false, ct + ct), pt + pt);
    }
  }
}

TEST(CipherSquare, KeyPaddingAndTruncation) {
  std::mt19937 rng(12);
  const std::string longKey = RandomBytes(rng, 40);
  const std::string pt = RandomBytes(rng, 16);
  for (size_t n = 0; n <= longKey.size(); ++n) {
    SCOPED_TRACE("key bytes " + std::to_string(n));
    // Square takes one key size, 16 bytes: with n = 5 the key is 5 bytes and 11 zeros, with n = 40
    // only the first 16 bytes count.
    std::string padded = longKey.substr(0, std::min<size_t>(n, 16));
    padded.resize(16, '\0');
    OpenCipher<TCipher_Square> c;
    c.Init(longKey.substr(0, n));
    EXPECT_EQ(EncodeOne(c, pt), testing::OracleECB<CryptoPP::Square>(padded, pt));
  }
}

TEST(CipherSquare, CrossCheckWithCryptoPP) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 16; ++trial) {
    const std::string key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16);
    // The first four trials use whole blocks, 16 to 1600 bytes; later ones take any length from 0
    // to 499, so partial last blocks occur too.
    const size_t n = trial < 4 ? 16 * (1 + rng() % 100) : rng() % 500;
    const std::string pt = RandomBytes(rng, n);
    SCOPED_TRACE("trial " + std::to_string(trial) + " n=" + std::to_string(n));
    for (const auto& c : testing::StandardModeCases<CryptoPP::Square>(key, iv, pt)) {
      // Two objects are needed, since outside ECB the first call fixes the direction until Done.
      TCipher_Square enc, dec;
      KeyCipher(enc, c.mode, key, iv);
      KeyCipher(dec, c.mode, key, iv);
      EXPECT_EQ(CryptAll(enc, true, pt), c.expected) << "mode " << c.mode;
      EXPECT_EQ(CryptAll(dec, false, c.expected), pt) << "mode " << c.mode;
    }
    // The engine's own chaining (page mode) against the model over Crypto++.
    TCipher_Square cts, back;
    KeyCipher(cts, cmCTSx, key, iv);
    KeyCipher(back, cmCTSx, key, iv);
    const std::string ct = CryptAll(cts, true, pt);
    // Plain CBC cannot be the reference: here each ciphertext block is XORed into the register
    // instead of replacing it. With n = 37, 32 bytes are chained as blocks and the last 5 follow
    // the byte-wise cmCFS8 rule.
    EXPECT_EQ(ct, testing::ModelEncode(cmCTSx, testing::OracleBlock<CryptoPP::Square>(key), iv, pt));
    EXPECT_EQ(CryptAll(back, false, ct), pt);
  }
}

}  // namespace
}  // namespace qlv
