/*
 * Checks the seeded generator behind RandomInt and RandomDouble, and the separate byte source
 * OsRandomBytes. The two number functions share one seed, so a repeatable sequence needs the same
 * seed and the same order of calls.
 */
#include "platform/os/QLVRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace qlv {
namespace {

TEST(QLVRandom, SeedMakesTheSequenceRepeatable) {
  SetRandomSeed(12345);
  std::vector<int32_t> first;
  for (int i = 0; i < 20; ++i) first.push_back(RandomInt(1000));
  const double d1 = RandomDouble();
  SetRandomSeed(12345);
  std::vector<int32_t> second;
  for (int i = 0; i < 20; ++i) second.push_back(RandomInt(1000));
  EXPECT_EQ(first, second);
  EXPECT_EQ(RandomDouble(), d1);
  // The generator steps seed * 134775813 + 1.
  SetRandomSeed(1);
  // One draw advances the seed once, from 1 to 1 * 134775813 + 1 = 134775814.
  RandomInt(10);
  EXPECT_EQ(RandomSeed(), 134775814u);
}

TEST(QLVRandom, ResultsStayInRangeAndCoverIt) {
  Randomize();
  std::array<int, 10> seen{};
  for (int i = 0; i < 2000; ++i) {
    const int32_t r = RandomInt(10);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
    ++seen[static_cast<size_t>(r)];
    const double d = RandomDouble();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  // 2000 draws over 10 values give about 200 each, so 100 leaves wide room for chance.
  for (int n : seen) EXPECT_GT(n, 100);
  // A zero or negative bound yields 0 instead of failing.
  EXPECT_EQ(RandomInt(0), 0);
  EXPECT_EQ(RandomInt(-7), 0);
  EXPECT_EQ(RandomInt(1), 0);
  const int32_t big = RandomInt(INT32_MAX);
  EXPECT_GE(big, 0);
  EXPECT_LT(big, INT32_MAX);
}

TEST(QLVRandom, OsBytesFillTheBuffer) {
  std::array<uint8_t, 64> a{}, b{};
  ASSERT_TRUE(OsRandomBytes(a));
  ASSERT_TRUE(OsRandomBytes(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<uint8_t, 64>{}));
  EXPECT_TRUE(OsRandomBytes({}));
}

}  // namespace
}  // namespace qlv
