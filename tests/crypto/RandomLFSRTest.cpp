#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/crypto/RandomLFSR.h"
#include "platform/os/QLVRandom.h"
#include "support/KnownAnswerFile.h"

namespace qlv {
namespace {

using testing::ToHex;

std::string Generate(TRandom_LFSR& g, size_t n) {
  std::string out(n, '\0');
  g.Buffer(std::span(reinterpret_cast<uint8_t*>(out.data()), n));
  return ToHex(out);
}

// Expected bytes come from a separate Python model of the register, its
// feedback table and the seeding, written from the algorithm's description.
TEST(RandomLfsrTest, SeededFromTextMatchesModelAcrossCalls) {
  TRandom_LFSR g("The quick brown fox", 2032, false);
  // Each call writes back to front and continues where the last one ended.
  EXPECT_EQ(Generate(g, 4), "D89D585F");
  EXPECT_EQ(Generate(g, 4), "5F360E24");
  EXPECT_EQ(Generate(g, 300),
            "B99F1F3F484DB71751B4602D8F24FF8E72729B786F400ED0002EE1955FD9DFA2C057F14B686A2BB1"
            "35DED73A16AB1657A0B0A37053588BE9745AB13E125EAC67A641E5B58EFF27343A4143CE7D934D91"
            "B089D093917E8F22FD9E832FE679233C3648442172A2007F4B507ABC846A79C1C91024FB5A455E44"
            "BBD088A7BB32B1478AF76EC3AB14EBDEFC05ED542AD7D11A3966C8710766D788E50E5AA3BD7217F6"
            "49E9149F6609D19287188641BCFB8755EB00FFE1261297BA3A2AB7F7DC177BC821EE8E0D16AC8372"
            "ACF657FE4DED333DCD88B28E8CEC1F3AF7A98049CDF26754C209D6B7709BB3E8ABBE91DBB4B9D2AF"
            "D3DC6E0D4F0CD5FCE1C8B91409C6C842E371899D6CE7F8F14B478CFF8C5DC2A0F50C6248CDFEFF89"
            "41748DA6CB4EF1503C92EBDEB02B222B689118B5");
  EXPECT_EQ(g.Count(), 308);

  TRandom_LFSR same("The quick brown fox", 2032, false);
  EXPECT_EQ(Generate(same, 8), "5F360E24D89D585F");
}

TEST(RandomLfsrTest, SeedLongerThanRegisterWrapsAround) {
  // 300 seed bytes on a 254-byte register: bytes 254..299 add onto 0..45.
  std::string seed;
  for (int i = 0; i < 300; ++i) seed.push_back(static_cast<char>(i & 0xFF));
  TRandom_LFSR g(seed, 2032, false);
  EXPECT_EQ(Generate(g, 16), "ABE0BD60C45EC4DE17AE36F600B96F8C");
}

TEST(RandomLfsrTest, SmallRegisterMatchesModel) {
  TRandom_LFSR g("abc", 128, false);
  EXPECT_EQ(g.Row(), 9);
  EXPECT_EQ(Generate(g, 20), "9D128020606970177CA0060B0092E2D111DECFF7");
}

TEST(RandomLfsrTest, FeedbackTableIsProductWithReversedPolynomial) {
  TRandom_LFSR g("", 2032, false);
  // $A3 reversed is $C5: 1 -> C5, 2 -> 18A, 3 -> 18A xor C5.
  EXPECT_EQ(g.Table()[0], 0x0000);
  EXPECT_EQ(g.Table()[1], 0x00C5);
  EXPECT_EQ(g.Table()[2], 0x018A);
  EXPECT_EQ(g.Table()[3], 0x014F);
  EXPECT_EQ(g.Table()[255], 0x4343);
}

TEST(RandomLfsrTest, SizeSetterPicksLargestRegisterThatFits) {
  struct Case {
    int32_t requested;
    int32_t row;
    int32_t bits;
  };
  const Case cases[] = {{2032, 33, 2032}, {5000, 33, 2032}, {2000, 32, 1232}, {32, 0, 32},
                        {39, 0, 32},      {0, 9, 128},      {-7, 9, 128},     {10, 9, 128}};
  for (const Case& c : cases) {
    TRandom_LFSR g("", 64, false);
    g.SetSize(c.requested);
    EXPECT_EQ(g.Row(), c.row) << c.requested;
    EXPECT_EQ(g.Size(), c.bits) << c.requested;
  }
}

TEST(RandomLfsrTest, TimeSeedMixesIntoTheState) {
  TRandom_LFSR plain("seed", 2032, false);
  TRandom_LFSR timed("seed", 2032, false);
  timed.SeedFromTime();
  EXPECT_NE(plain.Register(), timed.Register());
  // An empty seed resets to the fixed state, whatever came before.
  plain.Seed({});
  timed.Seed({});
  EXPECT_EQ(plain.Register(), timed.Register());
}

TEST(RandomLfsrTest, LcgMixReplacesBytesByTopOfSeed) {
  std::array<uint8_t, 4> b = {1, 2, 3, 0xFF};
  EXPECT_EQ(static_cast<uint32_t>(LcgMixBuffer(0x12345678, b)), 0xB9EADDD9u);
  EXPECT_EQ(b, (std::array<uint8_t, 4>{0xD3, 0x3E, 0x90, 0xB9}));
  EXPECT_EQ(LcgMixBuffer(77, {}), 77);
}

TEST(FillRandomBufferTest, FillsOnlyTheGivenBytesAndDiffersPerCall) {
  std::array<uint8_t, 64> a{};
  a.fill(0xEE);
  FillRandomBuffer(std::span(a).subspan(8, 1));
  for (size_t i = 0; i < a.size(); ++i) {
    if (i != 8) { EXPECT_EQ(a[i], 0xEE) << i; }
  }
  FillRandomBuffer({});

  std::array<uint8_t, 56> k1{}, k2{};
  FillRandomBuffer(k1);
  FillRandomBuffer(k2);
  EXPECT_NE(k1, k2);
  EXPECT_NE(k1, (std::array<uint8_t, 56>{}));
}

// The runtime generator is seedable and the tick is coarse: two seeds built
// from the same runtime state must still differ through the system entropy.
TEST(FillRandomBufferTest, SeedTextTakesSystemEntropy) {
  std::array<uint8_t, kRandomSeedEntropySize> zeros{}, other{};
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>(i * 37 + 11);
  SetRandomSeed(42);
  const std::string a = MakeRandomSeedText(zeros);
  SetRandomSeed(42);
  const std::string b = MakeRandomSeedText(other);
  ASSERT_EQ(a.size(), kRandomSeedTextLength);
  ASSERT_EQ(b.size(), kRandomSeedTextLength);
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    differing += a[i] != b[i];
    EXPECT_NE(a[i], '\0');
  }
  EXPECT_GE(differing, 90u);
  Randomize();
}

}  // namespace
}  // namespace qlv
