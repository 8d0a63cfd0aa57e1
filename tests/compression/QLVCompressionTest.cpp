#include "engine/compression/QLVCompression.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/CompressionTestData.h"

namespace qlv {
namespace {

using testing::Bytes;
using testing::ReadCompressionFile;

struct KnownAnswerCase {
  const char* file;  // compressed by Python's zlib / bz2 (make_vectors.py)
  uint8_t algorithm;
  uint8_t mode;
};

class CompressionKnownAnswer : public ::testing::TestWithParam<std::tuple<const char*, KnownAnswerCase>> {};

// Both directions against an independent implementation: our compressed
// bytes equal Python's, and Python's bytes decompress to the input, with the
// size known and unknown (the unknown size grows the buffer step by step).
TEST_P(CompressionKnownAnswer, MatchesPythonBothWays) {
  const auto [input, c] = GetParam();
  const Bytes plain = ReadCompressionFile(std::string(input) + ".in");
  const Bytes reference = ReadCompressionFile(std::string(input) + "." + c.file);

  Bytes out;
  ASSERT_TRUE(CompressBuffer(c.algorithm, c.mode, plain, out));
  EXPECT_EQ(out, reference);

  for (int32_t hint : {0, static_cast<int32_t>(plain.size())}) {
    int32_t size = hint;
    ASSERT_TRUE(DecompressBuffer(c.algorithm, reference, out, size)) << "hint " << hint;
    EXPECT_EQ(size, static_cast<int32_t>(plain.size()));
    EXPECT_EQ(out, plain);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CompressionKnownAnswer,
    ::testing::Combine(::testing::Values("text", "random"),
                       ::testing::Values(KnownAnswerCase{"zlib6", acaZLIB, 6}, KnownAnswerCase{"zlib1", acaZLIB, 1},
                                         KnownAnswerCase{"bz9", acaBZIP, 9}, KnownAnswerCase{"bz1", acaBZIP, 1})));

TEST(CompressBuffer, StreamsStartWithTheirFormatSignature) {
  const Bytes zeros(1000, 0);
  Bytes out;
  ASSERT_TRUE(CompressBuffer(acaZLIB, 6, zeros, out));
  EXPECT_EQ(out[0], 0x78);
  EXPECT_EQ(out[1], 0x9C);
  ASSERT_TRUE(CompressBuffer(acaBZIP, 9, zeros, out));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x42, 0x5A, 0x68, 0x39}));
  ASSERT_TRUE(CompressBuffer(acaPPM, 1, zeros, out));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x11, 0x60, 0x00, 0x00}));
  // ZLIB mode 0 is level 0: stored blocks, still a valid stream.
  ASSERT_TRUE(CompressBuffer(acaZLIB, 0, zeros, out));
  Bytes back;
  int32_t size = 0;
  ASSERT_TRUE(DecompressBuffer(acaZLIB, out, back, size));
  EXPECT_EQ(back, zeros);
}

TEST(CompressBuffer, RejectsWhatNoCoderTakes) {
  const Bytes data = testing::MakeText(500);
  struct Case {
    uint8_t algorithm, mode;
    bool empty;
  } cases[] = {{acaNone, 6, false},  {4, 6, false},      {5, 1, false},       {255, 9, false},
               {acaZLIB, 6, true},   {acaBZIP, 9, true}, {acaPPM, 1, true},   {acaBZIP, 0, false},
               {acaBZIP, 10, false}, {acaPPM, 0, false}, {acaPPM, 10, false}, {acaZLIB, 10, false}};
  for (const Case& c : cases) {
    Bytes out{1, 2, 3};
    const std::span<const uint8_t> in = c.empty ? std::span<const uint8_t>() : std::span<const uint8_t>(data);
    EXPECT_FALSE(CompressBuffer(c.algorithm, c.mode, in, out)) << int(c.algorithm) << "/" << int(c.mode);
    EXPECT_TRUE(out.empty());
    int32_t size = 500;
    EXPECT_FALSE(DecompressBuffer(c.algorithm, in, out, size));
    EXPECT_EQ(size, 0);
  }
}

TEST(DecompressBuffer, DamagedStreamsFailWithSizeZero) {
  const Bytes plain = ReadCompressionFile("text.in");
  for (uint8_t algorithm : {acaZLIB, acaBZIP}) {
    Bytes packed;
    ASSERT_TRUE(CompressBuffer(algorithm, 9, plain, packed));
    for (size_t cut : {size_t{1}, size_t{10}, packed.size() / 2, packed.size() - 1}) {
      Bytes out;
      int32_t size = 0;
      EXPECT_FALSE(DecompressBuffer(algorithm, std::span(packed).first(cut), out, size)) << cut;
      EXPECT_EQ(size, 0);
      EXPECT_TRUE(out.empty());
    }
    Bytes flipped = packed;
    flipped[flipped.size() / 2] ^= 0x55;
    Bytes out;
    int32_t size = static_cast<int32_t>(plain.size());
    EXPECT_FALSE(DecompressBuffer(algorithm, flipped, out, size));  // both formats carry a checksum
    EXPECT_FALSE(DecompressBuffer(algorithm, testing::MakeRandom(3000), out, size));
  }
}

// A caller that knows the size bounds the output: more is a failure, found
// without inflating a bomb to its full size.
TEST(DecompressBuffer, ExpectedSizeAsLimit) {
  const Bytes plain(8 * 1024 * 1024, 'x');
  for (uint8_t algorithm : {acaZLIB, acaBZIP}) {
    Bytes packed, out;
    ASSERT_TRUE(CompressBuffer(algorithm, 9, plain, packed));
    int32_t size = 4096;
    EXPECT_FALSE(DecompressBuffer(algorithm, packed, out, size, true));
    EXPECT_EQ(size, 0);
    size = static_cast<int32_t>(plain.size()) - 1;
    EXPECT_FALSE(DecompressBuffer(algorithm, packed, out, size, true));
    size = static_cast<int32_t>(plain.size());
    ASSERT_TRUE(DecompressBuffer(algorithm, packed, out, size, true));
    EXPECT_EQ(out, plain);
  }
}

// A stored size no input of that length could expand to (a damaged or
// hostile size field) is not allocated up front, whether it is a bound or
// a hint; the data still decodes. A size the data really has is found by
// growing the output.
TEST(DecompressBuffer, ImplausibleSizeIsNotAllocated) {
  constexpr size_t kSmall = 64 << 20;
  const Bytes text = testing::MakeText(1000);
  const Bytes zeros(8 << 20, 0);
  for (uint8_t algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    for (const Bytes* plain : {&text, &zeros}) {
      Bytes packed;
      ASSERT_TRUE(CompressBuffer(algorithm, 9, *plain, packed));
      struct {
        int32_t size;
        bool isLimit;
      } cases[] = {{0x7FFFFFF0, false}, {0x7FFFFFF0, true}, {static_cast<int32_t>(plain->size()), false}};
      for (const auto& c : cases) {
        Bytes out;
        int32_t size = c.size;
        ASSERT_TRUE(DecompressBuffer(algorithm, packed, out, size, c.isLimit))
            << int(algorithm) << " " << plain->size() << " " << c.size << " " << c.isLimit;
        EXPECT_EQ(size, static_cast<int32_t>(plain->size()));
        EXPECT_TRUE(out == *plain);
        EXPECT_LT(out.capacity(), kSmall) << int(algorithm) << " " << plain->size() << " " << c.size;
      }
    }
  }
}

TEST(CompressionAlgorithmNames, TableLookups) {
  EXPECT_EQ(StrToCompressionAlgorithm("bzip"), acaBZIP);
  EXPECT_EQ(StrToCompressionAlgorithm("ZLIB"), acaZLIB);
  EXPECT_EQ(StrToCompressionAlgorithm("Ppm"), acaPPM);
  EXPECT_EQ(StrToCompressionAlgorithm("ppmi"), 4);
  EXPECT_EQ(StrToCompressionAlgorithm("gzip"), acaNone);
  EXPECT_EQ(StrToCompressionAlgorithm(""), acaNone);
  EXPECT_EQ(CompressionAlgorithmToStr(3), "PPM");
  EXPECT_EQ(CompressionAlgorithmToStr(4), "PPMI");
  EXPECT_THROW(CompressionAlgorithmToStr(5), std::out_of_range);
}

}  // namespace
}  // namespace qlv
