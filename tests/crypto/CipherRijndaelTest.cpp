// Rijndael (AES) on every code path: the table code, and the processor's
// AES instructions on one, two and four blocks at a time. Known answers from
// the vector files, key padding and truncation, and random cross-checks
// against Crypto++.
#include <cryptopp/aes.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/crypto/CipherRijndael.h"
#include "support/CipherTestSupport.h"

namespace qlv {
namespace {

using testing::CryptAll;
using testing::DecodeOne;
using testing::EncodeOne;
using testing::FromHex;
using testing::KeyCipher;
using testing::RandomBytes;

using testing::RijndaelCode;

class RijndaelPathTest : public ::testing::TestWithParam<RijndaelCode> {
 protected:
  void SetUp() override {
    if (!testing::RijndaelCodeAvailable(GetParam())) GTEST_SKIP() << "not on this processor";
    path_ = std::make_unique<testing::RijndaelPath>(GetParam());
  }
  // A different random stream for each path.
  uint32_t Seed(uint32_t base) const { return base * 3 + static_cast<uint32_t>(GetParam()); }

  void TearDown() override { path_.reset(); }

 private:
  std::unique_ptr<testing::RijndaelPath> path_;
};

// Every vector both ways, through the single-block routines and through the
// multi-block ECB path (nine copies: a full group of eight and one more).
TEST_P(RijndaelPathTest, KnownAnswers) {
  for (const auto& v : testing::ReadKnownAnswers("aes.txt")) {
    SCOPED_TRACE("key=" + v.at("key") + " pt=" + v.at("pt"));
    const std::string key = FromHex(v.at("key")), pt = FromHex(v.at("pt")), ct = FromHex(v.at("ct"));
    testing::OpenCipher<TCipher_Rijndael> c;
    c.Init(key);
    EXPECT_EQ(c.Rounds(), static_cast<int32_t>(key.size() / 4 + 6));
    EXPECT_EQ(EncodeOne(c, pt), ct);
    EXPECT_EQ(DecodeOne(c, ct), pt);
    std::string inPlace = pt;
    c.EncodeBlock(inPlace.data(), inPlace.data(), 16);
    EXPECT_EQ(inPlace, ct);

    std::string many, manyCt;
    for (int i = 0; i < 9; ++i) {
      many += pt;
      manyCt += ct;
    }
    TCipher_Rijndael ecb;
    KeyCipher(ecb, cmECBx, key, "");
    EXPECT_EQ(CryptAll(ecb, true, many), manyCt);
    EXPECT_EQ(CryptAll(ecb, false, manyCt), many);
  }
}

// Keys of every length from 0 to 40 bytes: up to 16 is AES-128, up to 24
// AES-192, beyond AES-256; short keys are zero-padded, long ones cut.
TEST_P(RijndaelPathTest, KeyPaddingAndTruncation) {
  std::mt19937 rng(11);
  const std::string longKey = RandomBytes(rng, 40);
  const std::string pt = RandomBytes(rng, 16);
  for (size_t n = 0; n <= longKey.size(); ++n) {
    SCOPED_TRACE("key bytes " + std::to_string(n));
    const size_t full = n <= 16 ? 16 : n <= 24 ? 24 : 32;
    std::string padded = longKey.substr(0, std::min(n, full));
    padded.resize(full, '\0');
    testing::OpenCipher<TCipher_Rijndael> c;
    c.Init(longKey.substr(0, n));
    EXPECT_EQ(c.Rounds(), static_cast<int32_t>(full / 4 + 6));
    EXPECT_EQ(EncodeOne(c, pt), testing::OracleECB<CryptoPP::AES>(padded, pt));
  }
  // The published example: the 32-byte key 00..1F, and the same key with 24
  // more bytes after it.
  const std::string key = FromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  const std::string p = FromHex("00112233445566778899AABBCCDDEEFF");
  const std::string expected = FromHex("8EA2B7CA516745BFEAFC49904B496089");
  testing::OpenCipher<TCipher_Rijndael> a, b;
  a.Init(key);
  b.Init(key + std::string(24, '\x77'));
  EXPECT_EQ(EncodeOne(a, p), expected);
  EXPECT_EQ(EncodeOne(b, p), expected);
}

// Random keys, vectors and message lengths in each standard mode against
// Crypto++, then decoded back.
TEST_P(RijndaelPathTest, CrossCheckWithCryptoPP) {
  std::mt19937 rng(Seed(21));
  for (int trial = 0; trial < 24; ++trial) {
    const std::string key = RandomBytes(rng, 16 + 8 * (trial % 3));
    const std::string iv = RandomBytes(rng, 16);
    const size_t n = trial < 6 ? 16 * (1 + rng() % 300) : rng() % 700;
    const std::string pt = RandomBytes(rng, n);
    SCOPED_TRACE("trial " + std::to_string(trial) + " n=" + std::to_string(n));
    for (const auto& c : testing::StandardModeCases<CryptoPP::AES>(key, iv, pt)) {
      TCipher_Rijndael enc, dec;
      KeyCipher(enc, c.mode, key, iv);
      KeyCipher(dec, c.mode, key, iv);
      EXPECT_EQ(CryptAll(enc, true, pt), c.expected) << "mode " << c.mode;
      EXPECT_EQ(CryptAll(dec, false, c.expected), pt) << "mode " << c.mode;

      // In place at an odd address: the block routines take any alignment.
      const size_t offset = 1 + trial % 15;
      std::string shifted = std::string(offset, '\0') + pt;
      TCipher_Rijndael inPlace;
      KeyCipher(inPlace, c.mode, key, iv);
      inPlace.Encode(shifted.data() + offset, shifted.data() + offset, static_cast<int32_t>(n));
      EXPECT_EQ(shifted.substr(offset), c.expected) << "mode " << c.mode;
      inPlace.Done();
      inPlace.Decode(shifted.data() + offset, shifted.data() + offset, static_cast<int32_t>(n));
      EXPECT_EQ(shifted.substr(offset), pt) << "mode " << c.mode;
    }
  }
}

// Whole-block decoding runs in groups of 32 blocks (four per instruction),
// 16 and 8 (two per instruction) or of 8 and 4 (one), then single blocks:
// counts around those widths, every key size, both chaining modes, in place at an odd
// address, against the chaining model over Crypto++.
TEST_P(RijndaelPathTest, ChainedDecodeGroupRests) {
  std::mt19937 rng(Seed(31));
  for (size_t keyBytes : {16, 24, 32}) {
    const std::string key = RandomBytes(rng, keyBytes), iv = RandomBytes(rng, 16);
    const auto E = testing::OracleBlock<CryptoPP::AES>(key);
    for (TCipherMode mode : {cmCTSx, cmCBCx}) {
      for (size_t blocks :
           {1, 3, 4, 5, 7, 8, 9, 12, 13, 15, 16, 17, 20, 23, 24, 25, 27, 31, 32, 33, 48, 56, 63, 64, 65, 256}) {
        SCOPED_TRACE("key " + std::to_string(keyBytes) + " mode " + std::to_string(mode) + " blocks " +
                     std::to_string(blocks));
        const std::string pt = RandomBytes(rng, 16 * blocks);
        const std::string ct = testing::ModelEncode(mode, E, iv, pt);
        std::string shifted = "\x01" + ct;
        TCipher_Rijndael c;
        KeyCipher(c, mode, key, iv);
        c.Decode(shifted.data() + 1, shifted.data() + 1, static_cast<int32_t>(ct.size()));
        EXPECT_EQ(shifted.substr(1), pt);
        // The register left by the run carries into the next call.
        const std::string more = RandomBytes(rng, 16 * 5);
        const std::string moreCt = testing::ModelEncode(mode, E, iv, pt + more).substr(ct.size());
        EXPECT_EQ(CryptAll(c, false, moreCt), more);
      }
    }
  }
}

// ECB both ways over counts around the group widths, in place at an odd
// address and apart, against Crypto++.
TEST_P(RijndaelPathTest, BlockGroupRests) {
  std::mt19937 rng(Seed(51));
  for (size_t keyBytes : {16, 24, 32}) {
    const std::string key = RandomBytes(rng, keyBytes);
    for (size_t blocks :
         {1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 15, 16, 17, 19, 23, 24, 25, 31, 32, 33, 40, 48, 56, 63, 64, 65, 256}) {
      SCOPED_TRACE("key " + std::to_string(keyBytes) + " blocks " + std::to_string(blocks));
      const std::string pt = RandomBytes(rng, 16 * blocks);
      const std::string ct = testing::OracleECB<CryptoPP::AES>(key, pt);
      TCipher_Rijndael c;
      KeyCipher(c, cmECBx, key, "");
      EXPECT_EQ(CryptAll(c, true, pt), ct);
      EXPECT_EQ(CryptAll(c, false, ct), pt);
      std::string shifted = "\x02" + pt;
      c.Encode(shifted.data() + 1, shifted.data() + 1, static_cast<int32_t>(pt.size()));
      EXPECT_EQ(shifted.substr(1), ct);
      c.Decode(shifted.data() + 1, shifted.data() + 1, static_cast<int32_t>(ct.size()));
      EXPECT_EQ(shifted.substr(1), pt);
    }
  }
}

// Several messages coded side by side, one chain each, go in groups of
// sixteen chains (two per instruction, at either VAES width) or eight, and
// a rest of any size; within a wide group the chains start staggered by a
// few blocks, so message lengths shorter and longer than the stagger count
// too: counts around those widths, both chaining modes, every key size, in
// place and apart, each message against the chaining model over Crypto++.
TEST_P(RijndaelPathTest, ChainsSideBySideGroupRests) {
  std::mt19937 rng(Seed(61));
  for (size_t keyBytes : {16, 24, 32}) {
    const std::string key = RandomBytes(rng, keyBytes), iv = RandomBytes(rng, 16);
    const auto E = testing::OracleBlock<CryptoPP::AES>(key);
    for (TCipherMode mode : {cmCTSx, cmCBCx}) {
      for (size_t count : {1, 2, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 24, 25, 31, 32, 33, 41, 48, 49}) {
        for (size_t blocks : {1, 5, 13}) {
          for (bool inPlace : {true, false}) {
            SCOPED_TRACE("key " + std::to_string(keyBytes) + " mode " + std::to_string(mode) + " chains " +
                         std::to_string(count) + " blocks " + std::to_string(blocks) + (inPlace ? " in place" : ""));
            std::vector<std::string> plain, coded;
            for (size_t i = 0; i < count; ++i) plain.push_back(RandomBytes(rng, 16 * blocks));
            // Apart, the outputs start as filler: a message left unwritten or
            // coded from another's source shows.
            coded = inPlace ? plain : std::vector<std::string>(count, std::string(16 * blocks, '\xA5'));
            std::vector<const uint8_t*> sources;
            std::vector<uint8_t*> dests;
            for (size_t i = 0; i < count; ++i) {
              sources.push_back(inPlace ? testing::BytePtr(coded[i]) : testing::BytePtr(plain[i]));
              dests.push_back(testing::BytePtr(coded[i]));
            }
            TCipher_Rijndael c;
            KeyCipher(c, mode, key, iv);
            c.EncodeMessages(sources.data(), dests.data(), count, 16 * blocks);
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(coded[i], testing::ModelEncode(mode, E, iv, plain[i])) << i;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, RijndaelPathTest, ::testing::ValuesIn(testing::kRijndaelCodes),
                         [](const ::testing::TestParamInfo<RijndaelCode>& info) {
                           return testing::RijndaelCodeName(info.param);
                         });

// Both paths produce identical schedules and blocks, so a buffer written by
// one is read by the other (pages written on one machine, read on another).
TEST(RijndaelPaths, HardwareAndTablesInterchange) {
  if (!TCipher_Rijndael::HardwareAvailable()) GTEST_SKIP() << "no AES instructions";
  std::mt19937 rng(4);
  const std::string key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16);
  const std::string pt = RandomBytes(rng, 4096);
  std::string ct;
  {
    testing::RijndaelPath hw(true);
    TCipher_Rijndael c;
    KeyCipher(c, cmCTSx, key, iv);
    ct = CryptAll(c, true, pt);
  }
  testing::RijndaelPath tables(false);
  TCipher_Rijndael c;
  KeyCipher(c, cmCTSx, key, iv);
  EXPECT_EQ(CryptAll(c, false, ct), pt);
}

}  // namespace
}  // namespace qlv
