#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/crypto/CipherBlowfish.h"
#include "engine/crypto/CipherDES.h"
#include "engine/crypto/CipherRijndael.h"
#include "engine/crypto/CryptObject.h"
#include "engine/crypto/HashRipeMD.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "support/CipherTestSupport.h"
#include "support/CryptoModel.h"

namespace qlv {
namespace {

using testing::Bytes;
using testing::PasswordInfo;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes Encrypted(const TQLVCryptoInfo& info, Bytes data) {
  EncryptBuffer(info, data);
  return data;
}

Bytes Decrypted(const TQLVCryptoInfo& info, Bytes data) {
  DecryptBuffer(info, data);
  return data;
}

// Every algorithm with a password, on a 4,096-byte page and on a length
// that leaves a partial block, against the Crypto++ model.
TEST(CryptoBufferTest, PasswordPagesMatchIndependentModelForEveryAlgorithm) {
  const std::string password = "S3cret vault pass";
  for (uint8_t alg = craRijndael_128; alg <= craDES_Triple_24; ++alg) {
    const TQLVCryptoInfo info = PasswordInfo(alg, acmCTS, password);
    const testing::ModelCipher model = testing::ModelFor(alg, testing::ModelDigest(alg, password));
    const Bytes iv = testing::ModelStartVector(model);
    for (size_t size : {size_t{4096}, size_t{1000}}) {
      const Bytes plain = RandomBytes(size, alg * 7919u + static_cast<uint32_t>(size));
      const Bytes cipher = Encrypted(info, plain);
      EXPECT_EQ(cipher, testing::ModelEncryptCTS(model, iv, plain)) << "algorithm " << int(alg) << " size " << size;
      EXPECT_EQ(Decrypted(info, cipher), plain) << "algorithm " << int(alg);
    }
  }
}

// Every stored mode number on every algorithm, keyed by a password and by
// a raw key, at lengths around the 8-, 16- and 24-byte blocks: the tails and
// the x-mode ends of each block size against the model.
TEST(CryptoBufferTest, EveryModeAndTailMatchesIndependentModel) {
  const TCipherMode modeOf[] = {cmCTSx, cmCBCx, cmCFBx, cmOFBx, cmCFSx, cmECBx, cmCFB8, cmOFB8, cmOFB8};
  const size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 47, 48, 49, 100, 256, 1030};
  const Bytes rawKey = RandomBytes(56, 77);
  for (uint8_t alg = craRijndael_128; alg <= craDES_Triple_24; ++alg) {
    for (bool password : {true, false}) {
      TQLVCryptoInfo info = PasswordInfo(alg, 0, password ? "tails" : "");
      if (!password) {
        std::copy(rawKey.begin(), rawKey.end(), info.KeyInfo.Key.begin());
        info.KeyInfo.KeySize = 56;
      }
      const testing::ModelCipher model = testing::ModelFor(alg, password ? testing::ModelDigest(alg, "tails") : rawKey);
      for (uint8_t mode = 0; mode <= acmCFS8; ++mode) {
        info.CryptoMode = mode;
        for (size_t size : sizes) {
          if (mode == acmECB && size % model.size != 0) continue;
          const Bytes plain = RandomBytes(size, static_cast<uint32_t>(size * 31 + mode));
          testing::ModelChain chain{model, modeOf[mode], testing::ModelStartVector(model)};
          EXPECT_EQ(Encrypted(info, plain), chain.Encrypt(plain))
              << "algorithm " << int(alg) << " mode " << int(mode) << " size " << size << " password " << password;
        }
      }
    }
  }
}

// A message cut into pieces, against the model of the whole message, for the
// 8-byte ciphers and the 24-byte triple DES, in every mode that carries state
// from one call to the next.
TEST(CryptoBufferTest, ContinuationOfEightAndTwentyFourByteBlocks) {
  struct Case {
    uint8_t algorithm;
    std::function<std::unique_ptr<TCryptCipher>()> make;
  };
  const Case cases[] = {{craBlowfish, [] { return std::make_unique<TCipher_Blowfish>(); }},
                        {craDES_Single_8, [] { return std::make_unique<TCipher_1DES>(); }},
                        {craDES_Triple_24, [] { return std::make_unique<TCipher_3TDES>(); }}};
  const std::vector<size_t> pieces = {10, 22, 1, 24, 8, 3, 40};
  size_t total = 0;
  for (size_t n : pieces) total += n;
  const Bytes plain = RandomBytes(total, 99);
  for (const Case& c : cases) {
    for (TCipherMode mode : {cmCFBx, cmOFBx, cmCFSx, cmCFB8, cmOFB8, cmCFS8}) {
      std::unique_ptr<TCryptCipher> cipher = c.make();
      const Bytes key = RandomBytes(static_cast<size_t>(cipher->KeySize()), c.algorithm);
      const testing::ModelCipher model = testing::ModelFor(c.algorithm, key);
      const Bytes iv = RandomBytes(model.size, 5);
      cipher->Init(key.data(), static_cast<int32_t>(key.size()), iv.data(), static_cast<int32_t>(iv.size()));
      cipher->SetMode(mode);
      Bytes out = plain;
      size_t at = 0;
      for (size_t n : pieces) {
        cipher->Encode(out.data() + at, out.data() + at, static_cast<int32_t>(n));
        at += n;
      }
      testing::ModelChain chain{model, mode, iv};
      EXPECT_EQ(out, chain.Encrypt(plain)) << "algorithm " << int(c.algorithm) << " mode " << int(mode);
      cipher->Done();
      at = 0;
      for (size_t n : pieces) {
        cipher->Decode(out.data() + at, out.data() + at, static_cast<int32_t>(n));
        at += n;
      }
      EXPECT_EQ(out, plain) << "algorithm " << int(c.algorithm) << " mode " << int(mode);
    }
  }
}

// Whole blocks in acmCBC are standard CBC with the vector E_K(FF..FF): a
// second oracle for the key and vector, with Crypto++'s own mode code.
TEST(CryptoBufferTest, VaultSettingKeyAndVectorMatchCryptoppCbc) {
  const std::string password = "correct horse";
  const Bytes key = testing::ModelDigest(craRijndael_256, password);
  ASSERT_EQ(key.size(), 32u);
  Bytes iv(16, 0xFF);
  CryptoPP::AES::Encryption(key.data(), key.size()).ProcessBlock(iv.data());
  const Bytes plain = RandomBytes(4096, 1);
  Bytes expected(plain.size());
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cbc(key.data(), key.size(), iv.data());
  cbc.ProcessData(expected.data(), plain.data(), plain.size());
  EXPECT_EQ(Encrypted(PasswordInfo(craRijndael_256, acmCBC, password), plain), expected);
}

TEST(CryptoBufferTest, RawKeyAndExplicitVector) {
  TQLVCryptoInfo info;
  info.CryptoAlgorithm = craRijndael_256;
  info.CryptoMode = acmCTS;
  for (uint8_t i = 0; i < 10; ++i) info.KeyInfo.Key[i] = static_cast<uint8_t>(0xA0 + i);
  info.KeyInfo.Key[20] = 0x77;  // beyond KeySize: must not count
  info.KeyInfo.KeySize = 10;
  const Bytes rawKey(info.KeyInfo.Key.begin(), info.KeyInfo.Key.begin() + 10);
  const testing::ModelCipher model = testing::ModelFor(craRijndael_256, rawKey);
  const Bytes plain = RandomBytes(333, 2);
  EXPECT_EQ(Encrypted(info, plain), testing::ModelEncryptCTS(model, testing::ModelStartVector(model), plain));

  // An explicit vector of three bytes: those bytes, then 0xFF, not encrypted.
  info.UseInitVector = true;
  info.InitVector[0] = 1;
  info.InitVector[1] = 2;
  info.InitVector[2] = 3;
  info.InitVector[3] = 4;
  info.InitVectorSize = 3;
  Bytes iv(16, 0xFF);
  iv[0] = 1, iv[1] = 2, iv[2] = 3;
  EXPECT_EQ(Encrypted(info, plain), testing::ModelEncryptCTS(model, iv, plain));

  // UseInitVector with size 0 is the same as no explicit vector.
  info.InitVectorSize = 0;
  TQLVCryptoInfo noVector = info;
  noVector.UseInitVector = false;
  EXPECT_EQ(Encrypted(info, plain), Encrypted(noVector, plain));
}

TEST(CryptoBufferTest, PasswordIsHashedRawKeyIsNot) {
  TQLVCryptoInfo pwd = PasswordInfo(craRijndael_128, acmCTS, "x");
  TQLVCryptoInfo raw;
  raw.CryptoAlgorithm = craRijndael_128;
  raw.KeyInfo.Key[0] = 'x';
  raw.KeyInfo.KeySize = 1;
  const Bytes plain = RandomBytes(64, 3);
  EXPECT_NE(Encrypted(pwd, plain), Encrypted(raw, plain));
  // A password wins over a raw key that is also set.
  TQLVCryptoInfo both = pwd;
  both.KeyInfo = raw.KeyInfo;
  EXPECT_EQ(Encrypted(both, plain), Encrypted(pwd, plain));
}

// Each stored mode number against the cipher mode it must run, through the
// cipher framework directly.
TEST(CryptoBufferTest, ModeNumbersSelectTheirChainingModes) {
  const TCipherMode expected[] = {cmCTSx, cmCBCx, cmCFBx, cmOFBx, cmCFSx, cmECBx, cmCFB8, cmOFB8, cmOFB8};
  const std::string password = "modes";
  const std::string key = THash_RipeMD256::CalcBuffer(password.data(), 5);
  const Bytes plain = RandomBytes(160, 4);
  for (uint8_t mode = 0; mode <= acmCFS8; ++mode) {
    TCipher_Rijndael c;
    c.Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0, 0xFF);
    c.SetMode(expected[mode]);
    Bytes direct = plain;
    c.Encode(direct.data(), direct.data(), static_cast<int32_t>(direct.size()));
    const TQLVCryptoInfo info = PasswordInfo(craRijndael_256, mode, password);
    const Bytes viaInfo = Encrypted(info, plain);
    EXPECT_EQ(viaInfo, direct) << "mode " << int(mode);
    EXPECT_EQ(Decrypted(info, viaInfo), plain) << "mode " << int(mode);
  }
  EXPECT_NE(Encrypted(PasswordInfo(craRijndael_256, acmCFB8, password), plain),
            Encrypted(PasswordInfo(craRijndael_256, acmOFB8, password), plain));
}

// A write of several pages codes them side by side: each page must come out
// as its own message, against the model, whatever the number of pages (the
// groups of eight and every size of rest), the mode and the Rijndael path;
// coded in place or from the plain pages into others, which stay unchanged.
TEST(CryptoBufferTest, PagesCodedTogetherMatchIndependentModel) {
  const TCipherMode modeOf[] = {cmCTSx, cmCBCx, cmCFBx, cmOFBx, cmCFSx, cmECBx, cmCFB8, cmOFB8, cmOFB8};
  for (uint8_t alg = craRijndael_128; alg <= craDES_Triple_24; ++alg) {
    const testing::ModelCipher model = testing::ModelFor(alg, testing::ModelDigest(alg, "pages"));
    for (uint8_t mode = 0; mode <= acmCFS8; ++mode) {
      // The chained modes go side by side on whole blocks; the others, and
      // a partial block, go page by page.
      const bool chained = mode == acmCTS || mode == acmCBC;
      for (size_t size : {size_t{4096}, size_t{48}, size_t{1000}}) {
        if ((mode == acmECB && size % model.size != 0) || (!chained && size == 4096)) continue;
        // A page's plain bytes and the model's answer for it do not depend
        // on how many pages go with it nor on how they are coded: drawn and
        // modelled once for every way below.
        const size_t most = chained ? 23 : 4;
        std::vector<Bytes> plain, expected;
        for (size_t i = 0; i < most; ++i) {
          plain.push_back(RandomBytes(size, static_cast<uint32_t>(i * 977 + size)));
          testing::ModelChain chain{model, modeOf[mode], testing::ModelStartVector(model)};
          expected.push_back(chain.Encrypt(plain[i]));
        }
        for (bool hardware : {true, false}) {
          const testing::RijndaelPath path(hardware);
          // Settings of their own: the cipher they prepare takes the path.
          const TQLVCryptoInfo info = PasswordInfo(alg, mode, "pages");
          for (size_t count : {1, 2, 3, 4, 5, 6, 7, 8, 13, 14, 15, 17, 23}) {
            if (count > most) continue;
            for (bool inPlace : {true, false}) {
              std::vector<Bytes> pages(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(count));
              // Filled apart from the plain pages: a page coded from the
              // wrong source or left unwritten shows.
              std::vector<Bytes> coded(count, Bytes(size, 0xA5));
              std::vector<const uint8_t*> sources;
              std::vector<uint8_t*> dests;
              for (size_t i = 0; i < count; ++i) {
                sources.push_back(pages[i].data());
                dests.push_back(inPlace ? pages[i].data() : coded[i].data());
              }
              if (inPlace) {
                EncryptBuffers(info, dests, size);
              } else {
                EncryptBuffers(info, sources, dests, size);
                EXPECT_TRUE(std::equal(pages.begin(), pages.end(), plain.begin())) << "the plain pages were written to";
              }
              for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(inPlace ? pages[i] : coded[i], expected[i])
                    << "algorithm " << int(alg) << " mode " << int(mode) << " size " << size << " pages " << count
                    << " page " << i << " hardware " << hardware << " in place " << inPlace;
              }
            }
          }
        }
      }
    }
  }
}

// Every algorithm, mode and awkward length round-trips in place, and every
// buffer starts from the same vector.
TEST(CryptoBufferTest, AnyLengthRoundTripsAndBuffersAreIndependent) {
  const size_t sizes[] = {0, 1, 7, 8, 15, 16, 17, 23, 24, 25, 255, 256, 4095, 4097};
  for (uint8_t alg = craRijndael_128; alg <= craDES_Triple_24; ++alg) {
    for (uint8_t mode = 0; mode <= acmCFS8; ++mode) {
      if (mode == acmECB) continue;
      const TQLVCryptoInfo info = PasswordInfo(alg, mode, "pw");
      for (size_t size : sizes) {
        const Bytes plain = RandomBytes(size, static_cast<uint32_t>(size));
        const Bytes first = Encrypted(info, plain);
        EXPECT_EQ(Encrypted(info, plain), first) << int(alg) << "/" << int(mode) << "/" << size;
        EXPECT_EQ(Decrypted(info, first), plain) << int(alg) << "/" << int(mode) << "/" << size;
      }
    }
  }
}

TEST(CryptoBufferTest, EcbNeedsWholeBlocks) {
  const TQLVCryptoInfo info = PasswordInfo(craDES_Triple_24, acmECB, "pw");
  const Bytes plain = RandomBytes(48, 5);
  EXPECT_EQ(Decrypted(info, Encrypted(info, plain)), plain);
  Bytes partial = RandomBytes(40, 6);
  const Bytes before = partial;
  EXPECT_THROW(EncryptBuffer(info, partial), ECryptException);
  // The whole block before the partial one is already transformed.
  EXPECT_NE(Bytes(partial.begin(), partial.begin() + 24), Bytes(before.begin(), before.begin() + 24));
  EXPECT_EQ(Bytes(partial.begin() + 24, partial.end()), Bytes(before.begin() + 24, before.end()));
  // The failed call leaves nothing behind that spoils the next one.
  EXPECT_EQ(Encrypted(info, plain), Encrypted(PasswordInfo(craDES_Triple_24, acmECB, "pw"), plain));
}

TEST(CryptoBufferTest, NoneLeavesBufferAndFlagAlone) {
  SetEncryptionInUse(false);
  ASSERT_FALSE(EncryptionInUse());
  for (uint8_t mode : {uint8_t{0}, uint8_t{5}, uint8_t{200}}) {
    TQLVCryptoInfo info = PasswordInfo(craNone, mode, "pw");
    info.KeyInfo.KeySize = 9999;  // nonsense that must not be looked at
    const Bytes plain = RandomBytes(100, 7);
    EXPECT_EQ(Encrypted(info, plain), plain);
    EXPECT_EQ(Decrypted(info, plain), plain);
  }
  EXPECT_FALSE(EncryptionInUse());

  EncryptBuffer(PasswordInfo(craSquare, acmCTS, "pw"), std::span<uint8_t>());
  EXPECT_TRUE(EncryptionInUse());
  SetEncryptionInUse(false);
}

TEST(CryptoBufferTest, UnknownAlgorithmOrModeRaisesAndSetsFlag) {
  struct Case {
    uint8_t algorithm, mode;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {{13, 0, 10027, "Error - unknown crypto algorithm = 13"},
                        {255, 0, 10027, "Error - unknown crypto algorithm = 255"},
                        {2, 9, 10028, "Error - unknown crypto mode = 9"},
                        {7, 255, 10028, "Error - unknown crypto mode = 255"}};
  for (const Case& c : cases) {
    SetEncryptionInUse(false);
    Bytes data = RandomBytes(32, 8);
    const Bytes before = data;
    const TQLVCryptoInfo info = PasswordInfo(c.algorithm, c.mode, "pw");
    try {
      DecryptBuffer(info, data);
      ADD_FAILURE() << "no error for " << int(c.algorithm) << "/" << int(c.mode);
    } catch (const EQLVException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    EXPECT_EQ(data, before);
    EXPECT_TRUE(EncryptionInUse());
  }
  SetEncryptionInUse(false);
}

// The prepared cipher kept with a record must follow every change of the
// record's settings, and copies must behave exactly like fresh records.
TEST(CryptoBufferKeyCacheTest, FollowsChangesOfTheRecord) {
  const Bytes plain = RandomBytes(4096, 9);
  TQLVCryptoInfo info = PasswordInfo(craRijndael_256, acmCTS, "first");
  const Bytes c1 = Encrypted(info, plain);
  info.Password = "second";
  EXPECT_EQ(Encrypted(info, plain), Encrypted(PasswordInfo(craRijndael_256, acmCTS, "second"), plain));
  info.CryptoAlgorithm = craTwofish_256;
  EXPECT_EQ(Encrypted(info, plain), Encrypted(PasswordInfo(craTwofish_256, acmCTS, "second"), plain));
  info.CryptoMode = acmCBC;
  EXPECT_EQ(Encrypted(info, plain), Encrypted(PasswordInfo(craTwofish_256, acmCBC, "second"), plain));
  info.Password.clear();
  info.KeyInfo.KeySize = 4;
  const Bytes rawFour = Encrypted(info, plain);
  info.KeyInfo.Key[3] = 1;
  EXPECT_NE(Encrypted(info, plain), rawFour);
  info.KeyInfo.Key[3] = 0;
  EXPECT_EQ(Encrypted(info, plain), rawFour);

  TQLVCryptoInfo back = PasswordInfo(craRijndael_256, acmCTS, "first");
  TQLVCryptoInfo copy = back;
  EXPECT_EQ(Encrypted(back, plain), c1);
  EXPECT_EQ(Encrypted(copy, plain), c1);
  copy = info;
  EXPECT_EQ(Encrypted(copy, plain), rawFour);
  back.Cache.Release();
  EXPECT_EQ(Decrypted(back, c1), plain);

  // Back to settings the record had before, then on to new ones again.
  const TQLVCryptoInfo first = PasswordInfo(craRijndael_256, acmCTS, "first");
  const TQLVCryptoKey raw = info.KeyInfo;
  info.KeyInfo = first.KeyInfo;
  info.Password = first.Password;
  info.CryptoAlgorithm = first.CryptoAlgorithm;
  info.CryptoMode = first.CryptoMode;
  EXPECT_EQ(Encrypted(info, plain), c1);
  EXPECT_EQ(Decrypted(info, c1), plain);
  info.KeyInfo = raw;
  info.Password.clear();
  info.CryptoAlgorithm = craTwofish_256;
  info.CryptoMode = acmCBC;
  EXPECT_EQ(Encrypted(info, plain), rawFour);
}

// Threads sharing one record share its prepared cipher: each call must
// still chain from the starting vector on its own, in every kind of mode
// (whole blocks, byte-wise tails, partial keystream blocks), so the pages
// come out exactly as one thread alone makes them.
TEST(CryptoBufferKeyCacheTest, OneRecordSharedByThreads) {
  struct Case {
    uint8_t algorithm;
    uint8_t mode;
    size_t size;
  };
  const Case cases[] = {{craRijndael_256, acmCTS, 4096},
                        {craTwofish_128, acmCBC, 4100},
                        {craBlowfish, acmCFB8, 300},
                        {craDES_Triple_24, acmOFB, 1001},
                        {craSquare, acmCFS, 999}};
  constexpr size_t kThreads = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE("algorithm " + std::to_string(c.algorithm) + " mode " + std::to_string(c.mode));
    const TQLVCryptoInfo info = PasswordInfo(c.algorithm, c.mode, "shared");
    std::vector<Bytes> plains, expected;
    for (uint32_t i = 0; i < kThreads; ++i) {
      plains.push_back(RandomBytes(c.size, 100 + i));
      expected.push_back(Encrypted(PasswordInfo(c.algorithm, c.mode, "shared"), plains.back()));
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 50; ++round) {
          Bytes page = plains[t];
          EncryptBuffer(info, page);
          if (page != expected[t]) ++failures[t];
          DecryptBuffer(info, page);
          if (page != plains[t]) ++failures[t];
        }
      });
    }
    for (auto& th : threads) th.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  }
  SetEncryptionInUse(false);
}

}  // namespace
}  // namespace qlv
