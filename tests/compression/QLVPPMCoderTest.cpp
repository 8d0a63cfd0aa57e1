#include "engine/compression/QLVPPMCoder.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/compression/QLVCompression.h"
#include "support/CompressionTestData.h"

namespace qlv {
namespace {

using testing::Bytes;

Bytes Encode(const Bytes& in, int mode) {
  Bytes out;
  EXPECT_TRUE(CompressBuffer(acaPPM, static_cast<uint8_t>(mode), in, out)) << "mode " << mode;
  return out;
}

Bytes Decode(const Bytes& packed, size_t expected) {
  Bytes out;
  int32_t size = static_cast<int32_t>(expected);
  if (!DecompressBuffer(acaPPM, packed, out, size)) return {};
  return out;
}

Bytes MakeKind(const std::string& kind, size_t size) {
  if (kind == "text") return testing::MakeText(size);
  if (kind == "binary") return testing::MakeBinary(size);
  return testing::MakeRandom(size);
}

class PPMRoundTrip : public ::testing::TestWithParam<int> {};

// Every mode over every kind of data, at sizes from one byte to 1 MB; 1 MB
// with two megabytes of model memory also runs through model restarts.
TEST_P(PPMRoundTrip, TextBinaryRandom) {
  const int mode = GetParam();
  // Each call of modes 7 to 9 takes 45 or 100 MiB of model memory afresh.
  const std::vector<size_t> sizes = mode >= 7 ? std::vector<size_t>{1, 70000} : std::vector<size_t>{1, 2, 300, 70000};
  for (const std::string kind : {"text", "binary", "random"}) {
    for (size_t size : sizes) {
      const Bytes in = MakeKind(kind, size);
      EXPECT_EQ(Decode(Encode(in, mode), in.size()), in) << kind << " " << size;
    }
  }
  // Large inputs where they differ: restarts of the smallest model, and the
  // deepest model on text and on random data.
  struct Large {
    const char* kind;
    size_t size;
  };
  std::vector<Large> large;
  if (mode == 1) large = {{"text", 1 << 20}, {"random", 1 << 20}};
  if (mode == 5) large = {{"text", 1 << 20}};
  if (mode == 9) large = {{"text", 1 << 20}, {"random", 256 << 10}};
  for (const Large& l : large) {
    const Bytes in = MakeKind(l.kind, l.size);
    const Bytes packed = Encode(in, mode);
    EXPECT_LE(packed.size(), in.size() + in.size() / 20 + 50);
    EXPECT_EQ(Decode(packed, in.size()), in) << l.kind << " " << l.size;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PPMRoundTrip, ::testing::Range(1, 10));

TEST(PPMCoder, HeaderWordCarriesOrderMemoryAndVariant) {
  const uint32_t expected[9] = {0x6011, 0x6022, 0x6063, 0x60F4, 0x61D6, 0x61D7, 0x62C9, 0x663C, 0x663F};
  for (int mode = 1; mode <= 9; ++mode) {
    const Bytes packed = Encode(Bytes{'q'}, mode);
    ASSERT_GE(packed.size(), 4u);
    const uint32_t header = packed[0] | (packed[1] << 8) | (packed[2] << 16) | (uint32_t{packed[3]} << 24);
    EXPECT_EQ(header, expected[mode - 1]) << "mode " << mode;
  }
}

// A stream is decoded by a process that never encoded anything.
TEST(PPMCoder, DecodesInAFreshProcess) {
  const Bytes in = testing::MakeText(100000);
  const Bytes packed = Encode(in, 9);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(Decode(packed, in.size()) == in ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PPMCoder, SameInputSameBytes) {
  const Bytes in = testing::MakeBinary(50000);
  const Bytes first = Encode(in, 6);
  Encode(testing::MakeRandom(20000), 6);  // no state carries over between calls
  EXPECT_EQ(Encode(in, 6), first);
}

// Outputs of this coder are stored in databases: a change of its bytes must
// show. The inputs are fixed; the files were written by this coder.
TEST(PPMCoder, GoldenStreams) {
  const Bytes text = testing::ReadCompressionFile("text.in");
  const std::string abra = "abracadabra abracadabra abracadabra";
  struct Case {
    const char* file;
    Bytes input;
    int mode;
  } cases[] = {{"ppm_byte_m1.ppm", Bytes{'a'}, 1},
               {"ppm_byte_m9.ppm", Bytes{'a'}, 9},
               {"ppm_abra_m1.ppm", Bytes(abra.begin(), abra.end()), 1},
               {"ppm_abra_m9.ppm", Bytes(abra.begin(), abra.end()), 9},
               {"ppm_text4k_m1.ppm", Bytes(text.begin(), text.begin() + 4096), 1},
               {"ppm_text4k_m5.ppm", Bytes(text.begin(), text.begin() + 4096), 5},
               {"ppm_text4k_m9.ppm", Bytes(text.begin(), text.begin() + 4096), 9}};
  for (const Case& c : cases) {
    const Bytes golden = testing::ReadCompressionFile(c.file);
    EXPECT_EQ(Encode(c.input, c.mode), golden) << c.file;
    EXPECT_EQ(Decode(golden, c.input.size()), c.input) << c.file;
  }
}

// 48 two-byte contexts, each followed by random bytes, fill the 2 MiB model
// of mode 1 just as one of them grows its statistics to 128 units (past 248
// symbols). That request must be served from the reserve, which has just
// been added as 128-unit blocks, not from the text area: taking text space
// changes every byte coded after that point. The stream is too large to keep,
// so its SHA-256 is kept; the stream itself holds 183,268 bytes.
TEST(PPMCoder, FirstExhaustionOnAFullBlockTakesTheReserve) {
  std::mt19937 rng(1);
  Bytes in;
  while (in.size() < 200000) {
    in.push_back(static_cast<uint8_t>(rng() % 48));
    in.push_back(static_cast<uint8_t>(rng()));
  }
  const Bytes packed = Encode(in, 1);
  ASSERT_EQ(packed.size(), 183268u);
  std::string digest;
  CryptoPP::SHA256 sha;
  CryptoPP::ArraySource(
      packed.data(), packed.size(), true,
      new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
  const Bytes golden = testing::ReadCompressionFile("ppm_reserve_m1.sha256");
  EXPECT_EQ(digest, std::string(golden.begin(), golden.begin() + std::min<size_t>(64, golden.size())));
  EXPECT_EQ(Decode(packed, in.size()), in);
}

TEST(PPMCoder, EmptyInputCodesOnlyTheEnd) {
  Bytes out(64, 0);
  const int32_t n = PPMEncodeBuffer({}, out, 2, 2);
  ASSERT_GT(n, 4);
  Bytes decoded(16, 0);
  EXPECT_EQ(PPMDecodeBuffer(std::span(out).first(n), decoded), 0);
}

TEST(PPMCoder, RejectsOtherVariants) {
  Bytes packed = Encode(testing::MakeText(1000), 1);
  Bytes out(2000, 0);
  ASSERT_EQ(PPMDecodeBuffer(packed, out), 1000);
  for (const uint32_t header : {0x5011u, 0x7011u, 0x16011u}) {
    Bytes bad = packed;
    for (int i = 0; i < 4; ++i) bad[i] = static_cast<uint8_t>(header >> (8 * i));
    EXPECT_EQ(PPMDecodeBuffer(bad, out), 0) << std::hex << header;
  }
  EXPECT_EQ(PPMDecodeBuffer(std::span(packed).first(3), out), 0);
  // The header cannot name these.
  for (const auto& [saSize, maxOrder] : {std::pair{2, 0}, {2, 17}, {0, 4}, {257, 4}})
    EXPECT_EQ(PPMEncodeBuffer(packed, out, saSize, maxOrder), 0) << saSize << " " << maxOrder;
}

// Variant G streams with an order or a memory size no mode uses decode with
// what their header names: order 1, or more than the modes' 100 MiB.
TEST(PPMCoder, DecodesEveryOrderAndMemoryTheHeaderNames) {
  struct Case {
    int32_t saSize, maxOrder;
    uint32_t header;
  } cases[] = {{2, 1, 0x6010}, {101, 2, 0x6641}, {256, 2, 0x6FF1}, {1, 16, 0x600F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.header);
    for (const std::string kind : {"text", "random"}) {
      const Bytes in = MakeKind(kind, 20000);
      Bytes packed(in.size() + in.size() / 20 + 50);
      const int32_t n = PPMEncodeBuffer(in, packed, c.saSize, c.maxOrder);
      ASSERT_GT(n, 4) << kind;
      packed.resize(static_cast<size_t>(n));
      EXPECT_EQ(packed[0] | (packed[1] << 8) | (packed[2] << 16) | (uint32_t{packed[3]} << 24), c.header);
      Bytes out(in.size() + 10, 0);
      ASSERT_EQ(PPMDecodeBuffer(packed, out), static_cast<int32_t>(in.size())) << kind;
      out.resize(in.size());
      EXPECT_EQ(out, in) << kind;
    }
  }
  // Order 1 with the smallest model over a megabyte.
  const Bytes in = testing::MakeText(1 << 20);
  Bytes packed(in.size() + in.size() / 20 + 50);
  const int32_t n = PPMEncodeBuffer(in, packed, 1, 1);
  ASSERT_GT(n, 4);
  packed.resize(static_cast<size_t>(n));
  Bytes out(in.size(), 0);
  ASSERT_EQ(PPMDecodeBuffer(packed, out), static_cast<int32_t>(in.size()));
  EXPECT_EQ(out, in);
}

// Neither side writes past the buffer it was given; both report failure.
TEST(PPMCoder, OutputBoundsAreKept) {
  constexpr uint8_t kGuard = 0xA5;
  const Bytes random = testing::MakeRandom(5000);
  Bytes room(random.size() + 64, kGuard);
  std::span<uint8_t> tight(room.data(), random.size() / 2);
  EXPECT_EQ(PPMEncodeBuffer(random, tight, 2, 2), 0);
  for (size_t i = tight.size(); i < room.size(); ++i) ASSERT_EQ(room[i], kGuard) << i;

  const Bytes packed = Encode(random, 2);
  Bytes out(random.size() + 64, kGuard);
  EXPECT_EQ(PPMDecodeBuffer(packed, std::span(out).first(random.size() - 1)), 0);
  for (size_t i = random.size() - 1; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << i;
  int32_t size = static_cast<int32_t>(random.size()) - 1;
  EXPECT_FALSE(DecompressBuffer(acaPPM, packed, out, size));
  EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace qlv
