/*
 * Checks the 128-bit and 256-bit RIPEMD classes against stored answers and against Crypto++, then
 * their behaviour as stateful objects. A hash runs through Init, any number of Calc calls and
 * Done, after which DigestStr gives the raw digest; CalcBuffer does all of this in one call. The
 * later tests cover restarting, wiping on destruction, the replaceable padding byte, misuse
 * errors, text formats and the carry of the bit counter.
 */
#include <cryptopp/ripemd.h>

#include <cstring>
#include <functional>
#include <new>
#include <random>

#include "engine/crypto/CryptHash.h"
#include "engine/crypto/HashRipeMD.h"
#include "support/KnownAnswerFile.h"

namespace qlv {
namespace {

using testing::FromHex;
using testing::RandomBytes;
using testing::ReadKnownAnswers;
using testing::ToHex;

// Returns raw digest bytes, which callers turn into hex to get readable failures. The length is
// passed as int32_t, so messages must stay below 2^31 bytes.
std::string Ripe(int bits, const std::string& m) {
  const auto size = static_cast<int32_t>(m.size());
  return bits == 128 ? THash_RipeMD128::CalcBuffer(m.data(), size) : THash_RipeMD256::CalcBuffer(m.data(), size);
}

// The string is sized to the digest first because Crypto++ writes straight into its buffer.
template <class H>
std::string Oracle(const std::string& m) {
  H h;
  std::string d(H::DIGESTSIZE, '\0');
  h.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(d.data()), reinterpret_cast<const CryptoPP::byte*>(m.data()),
                    m.size());
  return d;
}

TEST(HashRipeMDTest, PublishedVectorsWithRepeat) {
  for (int bits : {128, 256}) {
    for (const auto& v : ReadKnownAnswers("ripemd" + std::to_string(bits) + ".txt")) {
      const std::string unit = FromHex(v.at("msg_hex"));
      std::string message;
      // The file stores a unit and a count, so long messages stay short on disk: unit 61 with
      // repeat 3 hashes "aaa", and repeat 0 hashes the empty message.
      for (int i = std::stoi(v.at("repeat")); i > 0; --i) message += unit;
      EXPECT_EQ(ToHex(Ripe(bits, message)), v.at("digest"))
          << bits << " bits, " << message.size() << " bytes of " << v.at("msg_hex");
    }
  }
}

TEST(HashRipeMDTest, GeneratedBoundaryLengths) {
  for (const auto& v : ReadKnownAnswers("ripemd-generated.txt")) {
    const int bits = v.at("alg") == "RIPEMD-128" ? 128 : 256;
    // Needed because the choice above takes any name other than RIPEMD-128 as 256 bits.
    ASSERT_TRUE(v.at("alg") == "RIPEMD-128" || v.at("alg") == "RIPEMD-256");
    const std::string m = FromHex(v.at("msg_hex"));
    // Guards against a damaged line or a decoding error that would quietly test another length.
    ASSERT_EQ(m.size(), std::stoul(v.at("len")));
    EXPECT_EQ(ToHex(Ripe(bits, m)), v.at("digest")) << v.at("alg") << " len " << m.size();
  }
}

// Random messages around the padding boundaries, hashed in one call and in
// random pieces, against Crypto++.
TEST(HashRipeMDTest, MatchesCryptoppInOneCallAndInPieces) {
  // The fixed seed gives the same lengths, messages and pieces on each run, so a failure can be
  // repeated.
  std::mt19937 rng(20260412);
  // Padding takes one marker byte and an 8-byte bit count. 55 + 1 + 8 = 64 just fills a block,
  // while 56 spills into a second one; 119 and 120 are the same edge one block later.
  std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
  for (int i = 0; i < 40; ++i) lengths.push_back(rng() % 700);
  for (size_t len : lengths) {
    const std::string m = RandomBytes(rng, len);
    EXPECT_EQ(ToHex(Ripe(128, m)), ToHex(Oracle<CryptoPP::RIPEMD128>(m))) << len;
    EXPECT_EQ(ToHex(Ripe(256, m)), ToHex(Oracle<CryptoPP::RIPEMD256>(m))) << len;

    THash_RipeMD256 h;
    h.Init();
    for (size_t pos = 0; pos < len;) {
      // A piece can be 0 bytes long, so empty Calc calls in mid-message are covered too; the loop
      // then simply draws again.
      const size_t piece = std::min<size_t>(len - pos, rng() % 150);
      h.Calc(m.data() + pos, static_cast<int32_t>(piece));
      pos += piece;
    }
    h.Done();
    EXPECT_EQ(ToHex(h.DigestStr()), ToHex(Oracle<CryptoPP::RIPEMD256>(m))) << "pieces, " << len;
  }
}

TEST(HashRipeMDTest, PiecesOf1And63And65EqualOneCall) {
  std::mt19937 rng(7);
  const std::string m = RandomBytes(rng, 129);
  THash_RipeMD128 h;
  h.Init();
  // 1 + 63 bytes complete a partly filled block exactly, and the next 65 are one whole block plus
  // a byte left for Done.
  h.Calc(m.data(), 1);
  h.Calc(m.data() + 1, 63);
  h.Calc(m.data() + 64, 65);
  h.Done();
  EXPECT_EQ(h.DigestStr(), Ripe(128, m));
  EXPECT_EQ(h.DigestSize(), 16);
  EXPECT_EQ(h.BlockSize(), 64);
}

TEST(HashRipeMDTest, InitRestartsAfterDone) {
  THash_RipeMD256 h;
  h.Init();
  h.Calc("xyz", 3);
  h.Done();
  // The second Init has to discard all state from "xyz", since the expected digest is that of
  // "abc" alone.
  h.Init();
  h.Calc("abc", 3);
  h.Done();
  EXPECT_EQ(ToHex(h.DigestStr()), "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65");
}

// CalcBuffer's instance lives on the stack, where nothing zero-fills it on
// release: its destructor must leave neither the digest nor the message's
// bit count (a password's length) behind.
TEST(HashRipeMDTest, DestroyedInstanceLeavesOnlyItsTypeBehind) {
  for (bool wide : {false, true}) {
    // Zeroed for each pass, so the bytes behind a smaller 128-bit object also read as zero and the
    // whole buffer can be compared.
    alignas(THash_RipeMD256) unsigned char storage[sizeof(THash_RipeMD256)] = {};
    THashBaseMD4* h = wide ? static_cast<THashBaseMD4*>(::new (storage) THash_RipeMD256)
                           : static_cast<THashBaseMD4*>(::new (storage) THash_RipeMD128);
    // 1000 bytes make a bit count of 8000, and the padding byte set next is non-zero as well, so
    // both would be seen if left behind.
    const std::string password(1000, 'p');
    h->SetPaddingByte(0x01);
    h->Init();
    h->Calc(password.data(), static_cast<int32_t>(password.size()));
    h->Done();
    ASSERT_FALSE(h->DigestStr().empty());
    // Called explicitly because the object sits in local storage, which stays readable after the
    // destructor has run.
    h->~THashBaseMD4();
    // Everything after the vtable pointer is zero again.
    const std::string rest(reinterpret_cast<const char*>(storage) + sizeof(void*), sizeof(storage) - sizeof(void*));
    EXPECT_EQ(ToHex(rest), std::string(2 * rest.size(), '0')) << (wide ? 256 : 128);
  }
}

// The padding byte replaces 0x80: the empty message then compresses the
// single block 01 00 .. 00 with a zero bit count.
TEST(HashRipeMDTest, PaddingByteReplacesTheMarkerBit) {
  CryptoPP::word32 block[16] = {};
  // Words are little-endian, so this is the byte 01 followed by zeros. Calling Transform directly
  // avoids the 0x80 that Crypto++ would add in its own padding.
  block[0] = 0x01;
  CryptoPP::word32 s128[4];
  CryptoPP::RIPEMD128::InitState(s128);
  CryptoPP::RIPEMD128::Transform(s128, block);
  CryptoPP::word32 s256[8];
  CryptoPP::RIPEMD256::InitState(s256);
  CryptoPP::RIPEMD256::Transform(s256, block);

  THash_RipeMD128 h128;
  h128.Init();
  // Set after Init here but before Init for the 256-bit class below: both orders must work, so
  // Init may not reset the byte.
  h128.SetPaddingByte(0x01);
  h128.Done();
  EXPECT_EQ(ToHex(h128.DigestStr()), ToHex(std::string(reinterpret_cast<char*>(s128), 16)));
  EXPECT_NE(h128.DigestStr(), Ripe(128, ""));

  THash_RipeMD256 h256;
  h256.SetPaddingByte(0x01);
  h256.Init();
  h256.Done();
  EXPECT_EQ(ToHex(h256.DigestStr()), ToHex(std::string(reinterpret_cast<char*>(s256), 32)));
}

// Exposes the bit counter so its limits can be reached without hashing
// 2^61 bytes.
class CountedRipeMD128 : public THash_RipeMD128 {
 public:
  // FCount is the message length in bits, held in 32-bit words with the lowest first.
  void SetCount(int word, uint32_t value) { FCount[word] = value; }
  uint32_t Count(int word) const { return FCount[word]; }
};

TEST(HashRipeMDTest, MisuseRaisesTheHashTexts) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* text;
  };
  const Case cases[] = {
      {"Calc before Init",
       [] {
         THash_RipeMD128 h;
         h.Calc("a", 1);
       },
       "Hash must be initialized"},
      {"Calc after Done",
       [] {
         THash_RipeMD256 h;
         h.Init();
         h.Done();
         h.Calc("a", 1);
       },
       "Hash must be initialized"},
      {"Done without Init",
       [] {
         THash_RipeMD128 h;
         h.Done();
       },
       "Hash must be initialized"},
      {"256-bit counter overflow",
       [] {
         CountedRipeMD128 h;
         h.Init();
         // All eight words full is 2^256 - 1, so the 8 bits of one more byte overflow the counter.
         for (int w = 0; w < 8; ++w) h.SetCount(w, 0xFFFFFFFFu);
         h.Calc("a", 1);
       },
       "Hash function have to many bits processed"},
      {"2^64 bits or more at Done",
       [] {
         CountedRipeMD128 h;
         h.Init();
         // Word 2 stands for 2^64 bits, more than the 64-bit length field of the padding can hold.
         // Calc accepts such a count; the refusal comes at Done.
         h.SetCount(2, 1);
         h.Done();
       },
       "Hash function have to many bits processed"},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const ECryptException& e) { EXPECT_STREQ(e.what(), c.text) << c.name; }
  }
}

TEST(HashRipeMDTest, DigestTextThroughAFormat) {
  EXPECT_EQ(THash_RipeMD128::CalcBuffer("abc", 3, &TFormat_HEX::Instance()), "C14A12199C66E4BA84636B0F69144C77");
  EXPECT_EQ(THash_RipeMD128::CalcBuffer("abc", 3, &TFormat_MIME64::Instance()), "wUoSGZxm5LqEY2sPaRRMdw==");
  // The copy format changes nothing, so it must match the raw digest returned when no format is
  // given.
  EXPECT_EQ(THash_RipeMD256::CalcBuffer("abc", 3, &TFormat_Copy::Instance()), THash_RipeMD256::CalcBuffer("abc", 3));
}

TEST(HashRipeMDTest, NonPositiveSizeHashesNothing) {
  EXPECT_EQ(ToHex(THash_RipeMD128::CalcBuffer(nullptr, 0)), "CDF26213A150DC3ECB610F18F6B38B46");
  // A negative size counts as 0, giving the digest of the empty message although the pointer is
  // valid.
  EXPECT_EQ(ToHex(THash_RipeMD128::CalcBuffer("abc", -3)), "CDF26213A150DC3ECB610F18F6B38B46");
}

TEST(HashRipeMDTest, BitCountCarriesAcrossWords) {
  CountedRipeMD128 h;
  h.Init();
  h.SetCount(0, 0xFFFFFFF8u);
  // Two bytes add 16 bits: 0xFFFFFFF8 + 16 = 0x100000008, which leaves 8 in word 0 and carries 1
  // into word 1.
  h.Calc("ab", 2);
  EXPECT_EQ(h.Count(0), 8u);
  EXPECT_EQ(h.Count(1), 1u);
  h.SetCount(1, 0xFFFFFFFFu);
  // 8 + 8 = 16 does not overflow word 0, so the full word 1 must stay untouched.
  h.Calc("a", 1);
  EXPECT_EQ(h.Count(0), 16u);
  EXPECT_EQ(h.Count(1), 0xFFFFFFFFu);
  h.SetCount(0, 0xFFFFFFFFu);
  // 0xFFFFFFFF + 8 leaves 7 and a carry, which turns the full word 1 to 0 and moves on into word
  // 2.
  h.Calc("a", 1);
  EXPECT_EQ(h.Count(0), 7u);
  EXPECT_EQ(h.Count(1), 0u);
  EXPECT_EQ(h.Count(2), 1u);
}

}  // namespace
}  // namespace qlv
