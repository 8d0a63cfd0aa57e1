/*
 * Checks the CRC-32 routines and the hex and base64 text formats. Vector files are read into rows
 * of named fields, whose messages are unhexed by a helper separate from the codec under test. The
 * CRC tests compare CalcCRC32 and UpdateCRC32 with those rows, with Crypto++ and with each other,
 * using fixed seeds so that a failure repeats. The format tests cover exact encodings first, then
 * what the decoders tolerate, cut short or reject.
 */
#include <cryptopp/crc.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCryptFormat.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "support/ErrorCodes.h"
#include "support/TestPaths.h"

namespace qlv {
namespace {

using namespace test;

// Lines of a vector file as name -> value maps (split at the first "=").
std::vector<std::map<std::string, std::string>> ReadVectors(const std::string& file) {
  std::ifstream in(std::string(QLV_VECTORS_DIR) + "/" + file);
  // Only an EXPECT, since a function that returns a value cannot use ASSERT; a file that fails to
  // open gives no rows, and the row-count ASSERT in the calling test stops it there.
  EXPECT_TRUE(in.good()) << file;
  std::vector<std::map<std::string, std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::map<std::string, std::string> row;
    std::string field;
    while (fields >> field) {
      const size_t eq = field.find('=');
      // Only the first "=" splits, so base64 padding stays in the value: "b64=Zg==" gives "b64"
      // and "Zg==". An empty value such as "hex=" is kept as an empty string.
      row[field.substr(0, eq)] = field.substr(eq + 1);
    }
    rows.push_back(row);
  }
  return rows;
}

// Not through TFormat_HEX: its encoder and decoder are under test here.
std::string Unhex(const std::string& hex) {
  const std::vector<uint8_t> bytes = FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// The standard CRC-32 (started from FFFFFFFF, inverted at the end) by an
// independent implementation.
uint32_t ReferenceCrc32(const uint8_t* data, size_t len) {
  CryptoPP::CRC32 oracle;
  uint8_t digest[4];
  oracle.CalculateDigest(digest, data, len);
  // The digest holds the least significant byte first: bytes 78 56 34 12 become 0x12345678.
  return static_cast<uint32_t>(digest[0]) | static_cast<uint32_t>(digest[1]) << 8 |
         static_cast<uint32_t>(digest[2]) << 16 | static_cast<uint32_t>(digest[3]) << 24;
}

TEST(CRC32, KnownAnswers) {
  const auto rows = ReadVectors("crc32.txt");
  ASSERT_GE(rows.size(), 12u);
  for (const auto& row : rows) {
    const std::string msg = Unhex(row.at("msg_hex"));
    SCOPED_TRACE(row.at("msg_hex"));
    const int32_t n = static_cast<int32_t>(msg.size());
    // Both columns hold the running value without the final inversion, which is what CalcCRC32
    // returns, so nothing is xored here.
    EXPECT_EQ(CalcCRC32(0, msg.data(), n), std::stoul(row.at("crc32_init0_noxor"), nullptr, 16));
    EXPECT_EQ(CalcCRC32(0xFFFFFFFF, msg.data(), n), std::stoul(row.at("crc32_initFFFFFFFF_noxor"), nullptr, 16));
  }
  // Zero bytes hand the start value back unchanged. A negative length throws here, whereas
  // UpdateCRC32 returns the running value for it.
  EXPECT_EQ(CalcCRC32(0x12345678, "", 0), 0x12345678u);
  EXPECT_THROW(CalcCRC32(0, "abc", -1), EQLVRangeError);
}

// The byte-table form behind the name hash: published vectors, also when
// continued from a running value.
TEST(CRC32, UpdateKnownAnswers) {
  const auto rows = ReadVectors("crc32.txt");
  ASSERT_GE(rows.size(), 12u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at("msg_hex"));
    const std::vector<uint8_t> msg = FromHex(row.at("msg_hex"));
    const auto expected = static_cast<uint32_t>(std::stoul(row.at("crc32_init0_noxor"), nullptr, 16));
    EXPECT_EQ(UpdateCRC32(0, msg.data(), static_cast<int32_t>(msg.size())), expected);
    // Split anywhere, the running value carries over.
    const size_t half = msg.size() / 3;
    // The first part is a third of the message, so 10 bytes split into 3 and 7; below 3 bytes it
    // is empty, which must leave the value at 0.
    const uint32_t crc = UpdateCRC32(0, msg.data(), static_cast<int32_t>(half));
    EXPECT_EQ(UpdateCRC32(crc, msg.data() + half, static_cast<int32_t>(msg.size() - half)), expected);
  }
  EXPECT_EQ(UpdateCRC32(0, "abc", 3), 0xCA6598D0u);
}

TEST(CRC32, UpdateAgreesWithCryptoppOnRandomData) {
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(300);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  for (int len = 0; len < 100; ++len) {
    size_t off = rng() % 16;  // unaligned starts reach the 8-byte loop too
    const uint32_t want = ReferenceCrc32(buf.data() + off, static_cast<size_t>(len));
    // The reference inverts its result at the end and UpdateCRC32 does not, so the xor brings both
    // to the same form.
    EXPECT_EQ(UpdateCRC32(0xFFFFFFFFu, buf.data() + off, len) ^ 0xFFFFFFFFu, want) << len;
  }
}

TEST(CRC32, UpdateLeavesTheCrcOnInvalidArguments) {
  EXPECT_EQ(UpdateCRC32(0x1234u, nullptr, 10), 0x1234u);
  EXPECT_EQ(UpdateCRC32(0x1234u, "abc", 0), 0x1234u);
  EXPECT_EQ(UpdateCRC32(0x1234u, "abc", -5), 0x1234u);
}

// The eight-bytes-at-a-time path against an independent implementation, on
// every length and alignment around the step, and continued in parts.
TEST(CRC32, AgreesWithIndependentCrcOnRandomData) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 9; ++offset) {
    // The largest offset and length, 8 + 4987 = 4995, stay within the 5000 bytes of data.
    for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4987}) {
      const uint32_t expected = ReferenceCrc32(data.data() + offset, len);
      const auto n = static_cast<int32_t>(len);
      ASSERT_EQ(CalcCRC32(0xFFFFFFFF, data.data() + offset, n) ^ 0xFFFFFFFF, expected) << offset << " " << len;
      const int32_t cut = n / 3;
      const uint32_t inParts = CalcCRC32(CalcCRC32(0, data.data() + offset, cut), data.data() + offset + cut, n - cut);
      ASSERT_EQ(inParts, CalcCRC32(0, data.data() + offset, n));
    }
  }
}

// The bulk path (whole 16-byte blocks from 64 bytes on) against the
// byte-table step, from arbitrary start values.
TEST(CRC32, BulkPathMatchesTableStep) {
  std::mt19937 rng(9);
  std::vector<uint8_t> data(700);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // Every length up to 200, then steps of 37 up to 570; with an offset of at most 15 that stays
  // inside the 700 bytes.
  for (int32_t len = 0; len < 600; len += (len < 200 ? 1 : 37)) {
    const uint32_t seed = static_cast<uint32_t>(rng());
    const size_t offset = static_cast<size_t>(rng() % 16);
    ASSERT_EQ(CalcCRC32(seed, data.data() + offset, len), UpdateCRC32(seed, data.data() + offset, len)) << len;
  }
}

TEST(TextFormats, KnownAnswers) {
  const auto rows = ReadVectors("base64-base16.txt");
  ASSERT_GE(rows.size(), 17u);
  const auto& hex = TFormat_HEX::Instance();
  const auto& b64 = TFormat_MIME64::Instance();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at("hex"));
    const std::string bytes = Unhex(row.at("hex"));
    EXPECT_EQ(hex.Encode(bytes), row.at("b16"));
    EXPECT_EQ(b64.Encode(bytes), row.at("b64"));
    // Empty text encodes to empty text but does not decode back: Decode throws EQLVRangeError on
    // it, as the lenient tests below check.
    if (bytes.empty()) continue;
    EXPECT_EQ(hex.Decode(row.at("b16")), bytes);
    EXPECT_EQ(b64.Decode(row.at("b64")), bytes);
  }
}

TEST(TextFormats, LenientHexDecoding) {
  const auto& hex = TFormat_HEX::Instance();
  const std::pair<std::string, std::string> cases[] = {
      {"00abff", std::string("\x00\xAB\xFF", 3)},
      {"$1F", "\x1F"},
      {"12$34", "\x34"},       // the first "$" restarts the output
      {"$12$34", "\x12\x34"},  // later ones are ignored
      {"ABC", "\xAB"},         // the lone last digit is dropped
      {"A", ""},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(hex.Decode(text), bytes) << text;
  for (const char* bad : {"12 34", "0x1F", "1X", "G0"}) {
    try {
      hex.Decode(bad);
      // Reached only when Decode accepts the bad text; a plain EXPECT_THROW would not let the
      // message be checked as well.
      ADD_FAILURE() << bad;
    } catch (const ECryptException& e) {  // the layer's one exception sees format errors too
      EXPECT_STREQ(e.what(), "Input is not an valid HEX format.");
    }
  }
  EXPECT_THROW(hex.Decode(""), EQLVRangeError);
  EXPECT_TRUE(hex.IsValidData("$0aF", 4));
  EXPECT_FALSE(hex.IsValidData("0 a", 3));
}

TEST(TextFormats, LenientBase64Decoding) {
  const auto& b64 = TFormat_MIME64::Instance();
  EXPECT_EQ(b64.Decode("Zm9v\r\nYm Fy"), "foobar");
  // Spaces are skipped, and the first "=" ends the input: "Zm9v" gives "foo", "YmE" gives "ba",
  // and the later "Zm9v" is not read.
  EXPECT_EQ(b64.Decode(" Z m 9 v YmE= trailing Zm9v"), "fooba");
  // Padding may be missing: two characters carry 12 bits and yield one byte, three carry 18 and
  // yield two, while a single one has only 6 bits and yields none.
  EXPECT_EQ(b64.Decode("Zg"), "f");
  EXPECT_EQ(b64.Decode("Zm8"), "fo");
  EXPECT_EQ(b64.Decode("Z"), "");
  EXPECT_EQ(b64.Decode("=Zm9v"), "");
  EXPECT_EQ(b64.Decode("!!"), "");
  EXPECT_THROW(b64.Decode(""), EQLVRangeError);
  const auto& copy = FormatOrCopy(nullptr);
  // A null format stands for plain copying in both directions; the explicit lengths keep the inner
  // zero byte in the comparison.
  EXPECT_EQ(copy.Encode(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(copy.Decode(std::string("x\0y", 3)), std::string("x\0y", 3));
}

}  // namespace
}  // namespace qlv
