/*
 * Checks the password generator for length, choice of characters and evenness. GeneratePassword is
 * compared with its two companions: CanGeneratePassword must foretell whether it throws, and
 * PasswordClassesAccept must agree with the characters it draws. Since the output is random, the
 * last test judges it by statistics over many passwords.
 */
#include "app/vault/PasswordGenerator.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace qlv::vault {
namespace {

// The flags stand for digits, specials and the two letter cases, in that order. The empty braces
// of kPwGenAll take the defaults, which switch all four on.
constexpr TPasswordClasses kPwGenDigitsOnly{true, false, false, false};
constexpr TPasswordClasses kPwGenSpecialsOnly{false, true, false, false};
constexpr TPasswordClasses kPwGenNone{false, false, false, false};
constexpr TPasswordClasses kPwGenAll{};

TEST(PasswordGeneratorTest, DigitsAtTheLargestLengthGiveThatManyDigits) {
  const std::string password = GeneratePassword(kMaxPasswordLength, kPwGenDigitsOnly);
  ASSERT_EQ(password.size(), 50u);
  for (char c : password) EXPECT_TRUE(c >= '0' && c <= '9') << password;
}

TEST(PasswordGeneratorTest, SpecialsAreExactlyThePrintablePunctuation) {
  // ASCII has 95 printable characters; without the blank, 10 digits and 52 letters, 32 remain.
  const std::string listed = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  ASSERT_EQ(listed.size(), 32u);
  std::map<char, int> seen;
  // 200 passwords of 50 characters give 10,000 draws, about 312 for each special.
  for (int i = 0; i < 200; ++i)
    for (char c : GeneratePassword(kMaxPasswordLength, kPwGenSpecialsOnly)) ++seen[c];
  for (const auto& [c, count] : seen) EXPECT_NE(listed.find(c), std::string::npos) << int(c);
  EXPECT_EQ(seen.size(), 32u) << "10,000 draws leave none of the 32 out";
  for (int code = 0; code < 128; ++code)
    EXPECT_EQ(PasswordClassesAccept(kPwGenSpecialsOnly, char(code)), listed.find(char(code)) != std::string::npos)
        << code;
}

TEST(PasswordGeneratorTest, NoClassOrALengthOutsideOneToFiftyMakesNoPassword) {
  struct {
    int32_t Length;
    TPasswordClasses Classes;
    bool Can;
  } cases[] = {{0, kPwGenAll, false},  {1, kPwGenAll, true},  {50, kPwGenAll, true}, {51, kPwGenAll, false},
               {-1, kPwGenAll, false}, {12, kPwGenNone, false}, {12, kPwGenDigitsOnly, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(CanGeneratePassword(c.Length, c.Classes), c.Can) << c.Length;
    if (c.Can)
      EXPECT_EQ(GeneratePassword(c.Length, c.Classes).size(), size_t(c.Length));
    else
      EXPECT_THROW(GeneratePassword(c.Length, c.Classes), std::invalid_argument) << c.Length;
  }
}

// Every character of the chosen classes comes equally often: a chi-square
// test over 100,000 characters, failing by chance once in ten million runs.
TEST(PasswordGeneratorTest, CharactersAreUniformOverTheChosenClasses) {
  struct {
    const char* Name;
    TPasswordClasses Classes;
    int Size;
    double Critical;  // the chi-square distribution's 1 - 10^-7 quantile at Size - 1 degrees
  } sets[] = {{"digits", kPwGenDigitsOnly, 10, 50.172},
              {"specials", kPwGenSpecialsOnly, 32, 90.443},
              {"letters", {false, false, true, true}, 52, 121.81},
              {"letters and digits", {true, false, true, true}, 62, 136.661},
              {"all", kPwGenAll, 94, 181.999}};
  constexpr int kDraws = 100000;
  for (const auto& set : sets) {
    std::map<char, int> counts;
    // 2,000 passwords of 50 make exactly 100,000 characters. The number of draws must stay a
    // multiple of the length, or more would be counted than `expected` assumes.
    for (int drawn = 0; drawn < kDraws; drawn += kMaxPasswordLength)
      for (char c : GeneratePassword(kMaxPasswordLength, set.Classes)) ++counts[c];
    // A character that never came has no entry in the map and would add nothing to the sum below,
    // so the number of entries is checked first.
    ASSERT_EQ(int(counts.size()), set.Size) << set.Name;
    const double expected = double(kDraws) / set.Size;
    double chi2 = 0;
    for (const auto& [c, count] : counts) {
      EXPECT_TRUE(PasswordClassesAccept(set.Classes, c)) << set.Name << " " << int(c);
      // For digits 10,000 of each are expected, so a count of 10,100 adds 100 * 100 / 10,000 = 1.
      chi2 += (count - expected) * (count - expected) / expected;
    }
    EXPECT_LT(chi2, set.Critical) << set.Name;
  }
}

}  // namespace
}  // namespace qlv::vault
