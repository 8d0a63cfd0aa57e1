/*
 * Checks the secret encoding in two ways: random strings are compared with an outside oracle's
 * output and decoded back, and small literals pin the lengths and edge cases. The lenient decoder
 * stops at the first character it can't use and keeps what it has, while the exact decoder refuses
 * such input whole.
 */
#include "app/vault/SecretEncoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/os/QLVText.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

using vaulttest::RunOracle;

std::string HexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, so bytes from 0x80 up give indexes 0 to 15: 0xE4 becomes "e4".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

TEST(SecretEncodingTest, EncodingAgreesWithPythonsBase64WithoutPaddingOnRandomStrings) {
  std::mt19937 random(67);
  std::vector<std::u16string> strings;
  // ASCII, Latin-1, other BMP characters and pairs beyond it, 0 to 60 long.
  for (int i = 0; i < 1000; ++i) {
    std::u16string s;
    const int length = static_cast<int>(random() % 61);
    for (int j = 0; j < length; ++j) {
      switch (random() % 4) {
        case 0: s.push_back(static_cast<char16_t>(32 + random() % 95)); break;
        case 1: s.push_back(static_cast<char16_t>(1 + random() % 255)); break;
        // Ends at 0xD7FF, just below the surrogates, so no unpaired half gets in.
        case 2: s.push_back(static_cast<char16_t>(0x100 + random() % 0xD700)); break;
        default:
          s.push_back(static_cast<char16_t>(0xD800 + random() % 0x400));
          s.push_back(static_cast<char16_t>(0xDC00 + random() % 0x400));
      }
    }
    strings.push_back(s);
  }
  // Runs of other checkouts share the temporary folder.
  const std::string file =
      testing::TempDir() + "vault_b64_cases_" + std::to_string(std::random_device{}()) + ".txt";
  {
    // The block closes the stream, so the file is complete before the oracle reads it.
    std::ofstream out(file);
    // Hex keeps each string on one line, even one holding a line break.
    for (const auto& s : strings) out << HexOf(WideToUtf8(s)) << '\n';
  }
  std::istringstream expected(RunOracle({"b64", file}));
  std::string line;
  for (const auto& s : strings) {
    ASSERT_TRUE(std::getline(expected, line));
    const std::u16string encoded = EncodeSecret(s);
    EXPECT_EQ(WideToUtf8(encoded), line);
    EXPECT_EQ(DecodeSecret(encoded), s);
  }
  std::remove(file.c_str());
}

TEST(SecretEncodingTest, LengthsAndWhereDecodingStops) {
  EXPECT_EQ(EncodeSecret(u""), u"");
  EXPECT_EQ(DecodeSecret(u""), u"");
  EXPECT_EQ(EncodeSecret(u"a").size(), 2u);
  EXPECT_EQ(EncodeSecret(u"ab").size(), 3u);
  EXPECT_EQ(EncodeSecret(u"abc").size(), 4u);
  // 0x70 0x77 splits into 011100 000111 0111, filled up with 00: 28, 7, 28.
  EXPECT_EQ(EncodeSecret(u"pw"), u"cHc");
  // A fixed-width column hands values back padded with blanks.
  EXPECT_EQ(DecodeSecret(u"cHc   "), u"pw");
  EXPECT_EQ(DecodeSecret(u"cHc=junk"), u"pw");
  EXPECT_EQ(DecodeSecret(u"cHc\u00e4AAAA"), u"pw");
  // Bits short of a whole byte are dropped.
  EXPECT_EQ(DecodeSecret(u"cA"), u"p");
  EXPECT_EQ(DecodeSecret(u"c"), u"");
  // The explicit length keeps the zero byte, which would otherwise end the literal.
  EXPECT_EQ(DecodeSecret(u"cHcA"), std::u16string(u"pw\0", 3));
}

TEST(SecretEncodingTest, ExactDecodingRefusesWhatNoByteStringEncodesTo) {
  const std::vector<uint8_t> bytes{0, 1, 2, 250, 255};
  EXPECT_EQ(DecodeBase64Exact(EncodeBase64(bytes)), bytes);
  // Empty input succeeds with no bytes.
  EXPECT_EQ(DecodeBase64Exact(""), std::vector<uint8_t>());
  // "cHd" fails on its leftover bits 01, which must be zero; "cHcAB" leaves one character, too few
  // for a byte.
  for (const char* bad : {"cHc ", "cHd", "cHcAA=", "A", "cHcAB", "c-c"}) EXPECT_FALSE(DecodeBase64Exact(bad)) << bad;
}

}  // namespace
}  // namespace qlv::vault
