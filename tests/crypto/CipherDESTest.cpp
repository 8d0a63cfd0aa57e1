/*
 * Checks the six DES classes against answer files and against Crypto++. The classes with 8-byte
 * blocks have direct Crypto++ counterparts; the wider ones are compared with WideReference, which
 * rebuilds them from single DES stages. Two tables of factories drive the shared loops: kWide for
 * the stage structure, kKeyed for key padding and page round trips. Random inputs come from fixed
 * seeds, so a failing case repeats on the next run.
 */
#include <cryptopp/des.h>
#include <cryptopp/modes.h>

#include <functional>
#include <random>

#include "engine/crypto/CipherDES.h"
#include "support/CipherTestSupport.h"

namespace qlv {
namespace {

using testing::EcbDecode;
using testing::EcbEncode;
using testing::FromHex;
using testing::RandomBytes;
using testing::ReadKnownAnswers;
using testing::ToHex;

// The overload is picked by constness: a const string can only be read by Crypto++, a non-const
// one can also be written in place. The pointer lasts only as long as the string keeps its buffer.
const CryptoPP::byte* B(const std::string& s) { return reinterpret_cast<const CryptoPP::byte*>(s.data()); }
CryptoPP::byte* B(std::string& s) { return reinterpret_cast<CryptoPP::byte*>(s.data()); }

TEST(CipherDESTest, KnownAnswersBothDirections) {
  auto make1 = [](size_t) -> std::unique_ptr<TCryptCipher> { return std::make_unique<TCipher_1DES>(); };
  // The count must be above 0, since a filter that admits no vector would otherwise let the test
  // pass without checking anything.
  EXPECT_GT(testing::CheckKnownAnswers("des.txt", make1, [](size_t n) { return n == 8; }), 0);
  // The key length selects the class. The ede filter below admits only 16 and 24, so the
  // fallthrough is reached with 24 alone.
  auto makeEde = [](size_t n) -> std::unique_ptr<TCryptCipher> {
    if (n == 16) return std::make_unique<TCipher_2DES>();
    return std::make_unique<TCipher_3DES>();
  };
  auto ede = [](size_t n) { return n == 16 || n == 24; };
  EXPECT_GT(testing::CheckKnownAnswers("tdes.txt", makeEde, ede), 0);
  EXPECT_GT(testing::CheckKnownAnswers("tdes-generated.txt", makeEde, ede), 0);
}

// Triple DES with all keys equal collapses to single DES.
TEST(CipherDESTest, EqualKeysGiveSingleDES) {
  TCipher_2DES two;
  TCipher_3DES three;
  for (const auto& v : ReadKnownAnswers("des.txt")) {
    const std::string k = FromHex(v.at("key")), pt = FromHex(v.at("pt"));
    // The stages are encrypt, decrypt, encrypt; under one key the first two cancel, and the single
    // DES answer remains.
    EXPECT_EQ(ToHex(EcbEncode(two, k + k, pt)), v.at("ct")) << v.at("key");
    EXPECT_EQ(ToHex(EcbEncode(three, k + k + k, pt)), v.at("ct")) << v.at("key");
  }
}

// The 16- and 24-byte forms rebuilt from Crypto++ single DES: each stage
// transforms every 8-byte part, words 1/2 (and 3/4) exchange between stages.
std::string WideReference(const std::string& key24, const std::string& block, bool threeKeys, bool encode) {
  // With two keys the first 8 bytes serve again as the third key, and bytes 16 to 23 of key24 are
  // not read.
  const std::string k1 = key24.substr(0, 8), k2 = key24.substr(8, 8);
  const std::string k3 = threeKeys ? key24.substr(16, 8) : k1;
  struct Stage {
    std::string key;
    bool enc;
  };
  std::vector<Stage> stages = {{k1, true}, {k2, false}, {k3, true}};
  // Decoding undoes the stages last to first, each in the opposite direction. The exchanges need
  // no change, because swapping two words twice restores them and they sit between the same
  // stages.
  if (!encode) stages = {{k3, false}, {k2, true}, {k1, false}};
  std::string b = block;
  for (size_t s = 0; s < stages.size(); ++s) {
    if (s > 0) {
      // For w = 1, bytes 4-7 trade places with bytes 8-11; for w = 3, bytes 12-15 with bytes
      // 16-19. A 16-byte block skips the second exchange, since 4 * 3 + 8 = 20 exceeds its size.
      for (size_t w : {size_t{1}, size_t{3}}) {
        if (4 * w + 8 > b.size()) continue;
        std::swap_ranges(b.begin() + 4 * w, b.begin() + 4 * w + 4, b.begin() + 4 * w + 4);
      }
    }
    // All 8-byte parts of a stage use the same key and do not affect each other; only the
    // exchanges carry data across parts.
    for (size_t part = 0; part < b.size(); part += 8) {
      if (stages[s].enc) {
        CryptoPP::DES::Encryption e(B(stages[s].key), 8);
        e.ProcessBlock(B(b) + part);
      } else {
        CryptoPP::DES::Decryption d(B(stages[s].key), 8);
        d.ProcessBlock(B(b) + part);
      }
    }
  }
  return b;
}

struct WideCase {
  const char* name;
  std::function<std::unique_ptr<TCryptCipher>()> make;
  size_t keySize;
  size_t blockSize;
};

const WideCase kWide[] = {
    {"2DDES", [] { return std::make_unique<TCipher_2DDES>(); }, 16, 16},
    {"3DDES", [] { return std::make_unique<TCipher_3DDES>(); }, 24, 16},
    {"3TDES", [] { return std::make_unique<TCipher_3TDES>(); }, 24, 24},
};

TEST(CipherDESTest, WideBlocksMatchStagesWithWordExchanges) {
  std::mt19937 rng(61);
  for (const auto& w : kWide) {
    auto c = w.make();
    EXPECT_EQ(c->BlockSize(), static_cast<int32_t>(w.blockSize)) << w.name;
    for (int i = 0; i < 20; ++i) {
      std::string key = RandomBytes(rng, w.keySize);
      const std::string pt = RandomBytes(rng, w.blockSize * 3);
      std::string key24 = key;
      // WideReference takes a 24-byte string; for the two-key class the added zeros are never used
      // as a key.
      key24.resize(24, '\0');
      std::string expect;
      // ECB treats the three blocks separately, so the reference is run on each one and the
      // results are joined.
      for (size_t p = 0; p < pt.size(); p += w.blockSize)
        expect += WideReference(key24, pt.substr(p, w.blockSize), w.keySize == 24, true);
      EXPECT_EQ(ToHex(EcbEncode(*c, key, pt)), ToHex(expect)) << w.name << " case " << i;
      // Tests the reference against itself: its decoding must invert its encoding, here on the
      // first block only.
      EXPECT_EQ(ToHex(WideReference(key24, expect.substr(0, w.blockSize), w.keySize == 24, false)),
                ToHex(pt.substr(0, w.blockSize)));
      EXPECT_EQ(ToHex(EcbDecode(*c, key, expect)), ToHex(pt)) << w.name << " case " << i;
    }
  }
}

// With K1 = K2 the exchanges still mix the halves: one changed plaintext
// byte changes every ciphertext byte, and neither half is plain DES.
TEST(CipherDESTest, TwoKeyWideBlockMixesBothHalves) {
  const std::string k = FromHex("133457799BBCDFF1");
  // Both halves are equal, so without the exchanges each would come out as plain DES under k: the
  // first two stages would cancel.
  const std::string pt = FromHex("0123456789ABCDEF0123456789ABCDEF");
  TCipher_2DDES c;
  const std::string ct = EcbEncode(c, k + k, pt);
  TCipher_1DES single;
  EXPECT_NE(ToHex(ct.substr(0, 8)), "85E813540F0AB405");
  EXPECT_NE(ct.substr(0, 8), EcbEncode(single, k, pt.substr(0, 8)));
  std::string pt2 = pt;
  pt2[3] ^= 0x01;
  const std::string ct2 = EcbEncode(c, k + k, pt2);
  // This holds for these fixed inputs. With others, a byte may stay the same by chance, about 1 in
  // 256 for each, so a new key or text can fail here without any fault in the cipher.
  for (size_t i = 0; i < 16; ++i) EXPECT_NE(ct[i], ct2[i]) << "byte " << i;
}

// keySize is both the value KeySize() must report and the length to which a key is padded or cut
// before reference sees it.
struct KeyedCase {
  const char* name;
  std::function<std::unique_ptr<TCryptCipher>()> make;
  size_t keySize;
  // The expected encryption of one block under the padded key.
  std::function<std::string(const std::string& key, const std::string& block)> reference;
};

// The key must already have its full 8 bytes, because Crypto++ reads that many from the pointer;
// the same goes for the 16 and 24 bytes of the two functions below.
std::string RefDES(const std::string& key, const std::string& block) {
  CryptoPP::DES::Encryption e(B(key), 8);
  std::string out(8, '\0');
  e.ProcessBlock(B(block), B(out));
  return out;
}
std::string RefEDE2(const std::string& key, const std::string& block) {
  CryptoPP::DES_EDE2::Encryption e(B(key), 16);
  std::string out(8, '\0');
  e.ProcessBlock(B(block), B(out));
  return out;
}
std::string RefEDE3(const std::string& key, const std::string& block) {
  CryptoPP::DES_EDE3::Encryption e(B(key), 24);
  std::string out(8, '\0');
  e.ProcessBlock(B(block), B(out));
  return out;
}

const KeyedCase kKeyed[] = {
    {"1DES", [] { return std::make_unique<TCipher_1DES>(); }, 8, RefDES},
    {"2DES", [] { return std::make_unique<TCipher_2DES>(); }, 16, RefEDE2},
    {"3DES", [] { return std::make_unique<TCipher_3DES>(); }, 24, RefEDE3},
    {"2DDES", [] { return std::make_unique<TCipher_2DDES>(); }, 16,
     [](const std::string& k, const std::string& b) {
       return WideReference(k + std::string(8, '\0'), b, false, true);
     }},
    {"3DDES", [] { return std::make_unique<TCipher_3DDES>(); }, 24,
     [](const std::string& k, const std::string& b) { return WideReference(k, b, true, true); }},
    {"3TDES", [] { return std::make_unique<TCipher_3TDES>(); }, 24,
     [](const std::string& k, const std::string& b) { return WideReference(k, b, true, true); }},
};

// Any key length: zero-padded to the class's key size, extra bytes ignored.
TEST(CipherDESTest, KeysArePaddedOrTruncated) {
  std::mt19937 rng(62);
  for (const auto& kc : kKeyed) {
    auto c = kc.make();
    EXPECT_EQ(c->KeySize(), static_cast<int32_t>(kc.keySize)) << kc.name;
    // The range runs from the empty key, which acts as all zeros, to well past the longest key
    // size of 24.
    for (size_t n = 0; n <= 40; ++n) {
      const std::string key = RandomBytes(rng, n);
      const std::string pt = RandomBytes(rng, static_cast<size_t>(c->BlockSize()));
      // For single DES, a 5-byte key gains three zeros, while a 12-byte key keeps its first 8
      // bytes.
      std::string full = key.substr(0, kc.keySize);
      full.resize(kc.keySize, '\0');
      const std::string expect = kc.reference(full, pt);
      EXPECT_EQ(ToHex(EcbEncode(*c, key, pt)), ToHex(expect)) << kc.name << " key length " << n;
      EXPECT_EQ(EcbDecode(*c, key, expect), pt) << kc.name << " key length " << n;
    }
  }
}

TEST(CipherDESTest, CbcMatchesCryptopp) {
  std::mt19937 rng(63);
  TCipher_1DES one;
  TCipher_2DES two;
  TCipher_3DES three;
  // The key length is a constant here because each Crypto++ DES type accepts just one.
  testing::CheckCbcAgainstOracle<CryptoPP::DES>(
      one, rng, 30, [] { return size_t{8}; }, 40, "DES");
  testing::CheckCbcAgainstOracle<CryptoPP::DES_EDE2>(
      two, rng, 30, [] { return size_t{16}; }, 40, "DES-EDE2");
  testing::CheckCbcAgainstOracle<CryptoPP::DES_EDE3>(
      three, rng, 30, [] { return size_t{24}; }, 40, "DES-EDE3");
}

// The vault's page mode on a page and on a length with a partial block,
// encrypted and decrypted in place.
TEST(CipherDESTest, PageModeRoundTripsEveryClass) {
  std::mt19937 rng(64);
  for (const auto& kc : kKeyed) {
    auto c = kc.make();
    // 4096 is whole for blocks of 8 and 16 but leaves 16 bytes over with blocks of 24. 4109 leaves
    // 5, 13 and 5 bytes for blocks of 8, 16 and 24, and 5 is shorter than any block.
    for (size_t len : {size_t{4096}, size_t{4096 + 13}, size_t{5}}) {
      const std::string key = RandomBytes(rng, 32), pt = RandomBytes(rng, len);
      std::string buf = pt;
      // SetMode is not called, so the mode is the one the cipher has from its construction and
      // Init.
      c->Init(key.data(), 32, nullptr, 0);
      c->Encode(buf.data(), buf.data(), static_cast<int32_t>(len));
      EXPECT_NE(buf, pt) << kc.name;
      // Decoding must start from the same vector as encoding, hence the second Init with the same
      // arguments.
      c->Init(key.data(), 32, nullptr, 0);
      c->Decode(buf.data(), buf.data(), static_cast<int32_t>(len));
      EXPECT_EQ(buf, pt) << kc.name << " length " << len;
    }
  }
}

}  // namespace
}  // namespace qlv
