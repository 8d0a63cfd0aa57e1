// Damaged and random input for every decoder and for BLOB chains: each case
// decodes or fails cleanly (a false result, an engine error), never a crash,
// a hang or an output beyond its bound. Seeds are fixed so a failure repeats.
#include <gtest/gtest.h>

#include <random>

#include "engine/base/QLVException.h"
#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/compression/QLVCompression.h"
#include "engine/compression/QLVPPMCoder.h"
#include "engine/streams/QLVMemoryStream.h"
#include "support/CompressionTestData.h"
#include "support/StreamBytes.h"

namespace qlv {
namespace {

using testing::Bytes;

// One random damage: bit flips, a cut, a run of garbage, a duplicated slice.
Bytes Damage(const Bytes& in, std::mt19937& rng, size_t keepPrefix) {
  // The input must be longer than keepPrefix, or the modulo below divides by zero. Two flips can
  // hit the same bit and cancel out, so the result may equal the input and callers cannot demand
  // that decoding fails.
  Bytes out = in;
  switch (rng() % 4) {
    case 0:
      for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i)
        out[keepPrefix + rng() % (out.size() - keepPrefix)] ^= static_cast<uint8_t>(1u << (rng() % 8));
      break;
    // The new length is at most one byte short of the old, so a cut always loses something.
    case 1: out.resize(keepPrefix + rng() % (out.size() - keepPrefix)); break;
    case 2: {
      const size_t at = keepPrefix + rng() % (out.size() - keepPrefix);
      // The condition draws a new limit on each pass, so the run is 1 to 64 bytes long and the
      // number of draws varies with it.
      for (size_t i = at; i < std::min(out.size(), at + 1 + rng() % 64); ++i) out[i] = static_cast<uint8_t>(rng());
      break;
    }
    default: {
      const size_t at = keepPrefix + rng() % (out.size() - keepPrefix);
      // The slice is copied from the untouched input, because inserting into a vector from its own
      // range is not allowed.
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + keepPrefix,
                 in.begin() + static_cast<std::ptrdiff_t>(std::min(in.size(), keepPrefix + 40)));
    }
  }
  return out;
}

TEST(CompressionFuzz, DamagedStreamsDecodeOrFailWithinTheirBound) {
  struct Case {
    uint8_t algorithm, mode;
    size_t keepPrefix;  // the PPM header stays valid, or nothing past it is tested
    int rounds;
  } cases[] = {{acaZLIB, 6, 0, 300}, {acaBZIP, 9, 0, 120}, {acaPPM, 1, 4, 100}, {acaPPM, 3, 4, 20}};
  const Bytes plain = testing::MakeText(6000);
  // One generator serves all cases in turn, so changing a case or its rounds also changes the
  // damage that later cases get.
  std::mt19937 rng(20261212);
  for (const Case& c : cases) {
    Bytes packed;
    ASSERT_TRUE(CompressBuffer(c.algorithm, c.mode, plain, packed));
    for (int round = 0; round < c.rounds; ++round) {
      const Bytes bad = Damage(packed, rng, c.keepPrefix);
      Bytes out;
      int32_t size = static_cast<int32_t>(plain.size());
      const bool ok = DecompressBuffer(c.algorithm, bad, out, size, true);
      // The plain text is not empty, so a success must report a positive size and a failure zero.
      // The content is not compared, since damaged data may still decode to something else.
      ASSERT_EQ(ok, size > 0);
      ASSERT_LE(size, static_cast<int32_t>(plain.size()));
      ASSERT_EQ(out.size(), static_cast<size_t>(size));
      if (c.algorithm != acaPPM) {
        size = 0;  // size unknown: bounded by what the stream can really hold
        DecompressBuffer(c.algorithm, bad, out, size);
        // For 2000 damaged bytes the bound is 2,065,024. The product is computed in 32 bits, so
        // inputs must stay below about 2 MB.
        ASSERT_LE(size, 1032 * static_cast<int32_t>(bad.size()) + 1024);
      }
    }
  }
}

TEST(CompressionFuzz, RandomBytesAreRejectedOrBounded) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Bytes junk = testing::MakeRandom(1 + rng() % 3000, static_cast<uint32_t>(round));
    if (round % 4 == 0 && junk.size() >= 4) {  // a valid PPM header over random data
      // Read as a little-endian word, the four bytes give 0x6011 or 0x6012: order 2 or 3 with a 2
      // MiB model. The decoder thus gets past its header check and works on noise.
      junk[0] = static_cast<uint8_t>(0x11 + (rng() % 2));
      junk[1] = 0x60;
      junk[2] = junk[3] = 0;
    }
    for (uint8_t algorithm : {acaZLIB, acaBZIP, acaPPM}) {
      Bytes out;
      int32_t size = 5000;
      const bool ok = DecompressBuffer(algorithm, junk, out, size, true);
      ASSERT_EQ(ok, size > 0);
      ASSERT_LE(size, 5000);
    }
    Bytes out(300);
    ASSERT_LE(PPMDecodeBuffer(junk, out), 300);
  }
}

TEST(CompressionFuzz, DamagedBLOBChainsOpenAndReadOrRaiseEngineErrors) {
  std::mt19937 rng(99);
  for (uint8_t algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    const Bytes data = testing::MakeBinary(5000);
    TQLVMemoryStream stream;
    TQLVBLOBDescriptor descriptor;
    descriptor.BlockSize = 2048;
    descriptor.StartPosition = 16;
    descriptor.CompressionAlgorithm = algorithm;
    descriptor.CompressionMode = 1;
    // The chain starts at offset 16, and Damage later keeps these same 16 bytes, so the damage
    // falls on the chain itself.
    const Bytes lead(16, 0);
    stream.Write(lead.data(), 16);
    {
      TQLVCompressedBLOBStream blob(stream, descriptor, true, false);
      ASSERT_EQ(blob.Write(data.data(), 5000), 5000);
      descriptor = blob.BLOBDescriptor();
    }
    const Bytes good = test::StreamBytes(stream);
    const int rounds = algorithm == acaPPM ? 40 : 150;
    for (int round = 0; round < rounds; ++round) {
      const Bytes bad = Damage(good, rng, 16);
      TQLVBLOBDescriptor d = descriptor;
      // Four draws in six also falsify one descriptor field, for example NumBlocks from -2 to 7 or
      // BlockSize from -100 to 4899. The other two leave the descriptor matching the original
      // chain.
      switch (rng() % 6) {
        case 0: d.NumBlocks = static_cast<int64_t>(rng() % 10) - 2; break;
        case 1: d.BlockSize = static_cast<int32_t>(rng() % 5000) - 100; break;
        case 2: d.StartPosition = static_cast<int64_t>(rng() % 64); break;
        case 3: d.UncompressedSize = static_cast<int64_t>(rng()); break;
        default: break;
      }
      // Filled once a round, so the repair pass gets the stream as the plain pass left it.
      test::FillStream(stream, bad);
      for (bool repair : {false, true}) {
        try {
          TQLVCompressedBLOBStream blob(stream, d, false, repair);
          // The ten spare bytes let a read beyond Size() show up in the final check.
          Bytes out(static_cast<size_t>(std::max<int64_t>(blob.Size(), 0)) + 10);
          // A falsified UncompressedSize must not exceed what the blocks could hold: 3 blocks of
          // 2048 allow 6144 bytes.
          ASSERT_LE(blob.Size(), static_cast<int64_t>(d.BlockSize) * std::max<int64_t>(d.NumBlocks, 0));
          size_t done = 0;
          while (done < out.size()) {
            const int32_t n =
                blob.Read(out.data() + done, static_cast<int32_t>(std::min<size_t>(700, out.size() - done)));
            // Each pass adds at least one byte or leaves the loop, so it always ends.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
          }
          ASSERT_LE(done, static_cast<size_t>(blob.Size()));
        } catch (const EQLVException&) {
          // a clean refusal
        }
      }
    }
  }
}

}  // namespace
}  // namespace qlv
