/*
 * Sends byte buffers through PackStream and UnpackStream and compares the result with the input,
 * for zlib and Rijndael used alone, together and not at all. Small helpers carry data between byte
 * vectors and memory streams: Fill loads and rewinds a source, and Content copies a result out
 * whole. Tests that need a progress handler, a source position or the output left after a refusal
 * drive the streams directly. The damage tests edit a good packed stream at offsets worked out
 * from its first block header.
 */
#include "engine/compression/QLVStreamPacker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/compression/QLVCompression.h"
#include "engine/streams/QLVMemoryStream.h"
#include "support/CompressionTestData.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using testing::Bytes;
using testing::MakeRandom;
using testing::MakeText;
using test::ExpectCode;

constexpr int32_t kBlock = 4096;

TQLVCryptoInfo Rijndael() {
  TQLVCryptoInfo info;
  info.Password = "correct horse";
  info.CryptoAlgorithm = craRijndael_256;
  info.CryptoMode = acmCTS;
  return info;
}

struct TForm {
  const char* Name;
  uint8_t Algorithm;
  bool Cipher;
};

// Tests pick entries by index, so the order counts: 1 is zlib alone, 2 is zlib with the cipher, 3
// is the cipher alone.
const TForm kForms[] = {
    {"plain", acaNone, false},
    {"zlib", acaZLIB, false},
    {"zlib+Rijndael", acaZLIB, true},
    {"Rijndael", acaNone, true},
};

// Drops the former content, writes the bytes and rewinds, because packing starts at the current
// position. The write is skipped for an empty vector, whose data pointer may be null.
void Fill(TQLVMemoryStream& stream, const Bytes& bytes) {
  stream.SetSize(0);
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
}

Bytes Content(TQLVMemoryStream& stream) {
  const auto* data = reinterpret_cast<const uint8_t*>(stream.Buffer());
  return Bytes(data, data + stream.Size());
}

Bytes PackBytes(const TForm& form, const Bytes& plain, int32_t blockSize = kBlock, TQLVProgressEvent progress = {}) {
  TQLVMemoryStream source, packed;
  Fill(source, plain);
  PackStream(form.Cipher ? Rijndael() : TQLVCryptoInfo{}, form.Algorithm, 6, blockSize, source, packed, std::move(progress));
  return Content(packed);
}

Bytes UnpackBytes(const TForm& form, const Bytes& stored, int32_t blockSize = kBlock) {
  TQLVMemoryStream source, plain;
  Fill(source, stored);
  UnpackStream(form.Cipher ? Rijndael() : TQLVCryptoInfo{}, form.Algorithm, 6, blockSize, source, plain, {});
  return Content(plain);
}

// Text and noise, so that blocks compress unevenly.
Bytes Mixed(size_t size) {
  // The noise lands on every sixth byte: for size 10, noise bytes 0 and 2 go to positions 0 and 6.
  // The bound on 3 * i matters when size divides by 3: for size 6, i = 2 would write one past the
  // end.
  Bytes bytes = MakeText(size);
  const Bytes noise = MakeRandom(size / 3 + 1);
  for (size_t i = 0; i < noise.size() && 3 * i < size; i += 2) bytes[3 * i] = noise[i];
  return bytes;
}

TEST(StreamPacker, EveryFormRoundTripsAtTheBlockEdges) {
  const size_t sizes[] = {0, 1, kBlock, kBlock + 1, 10u << 20};
  for (const TForm& form : kForms) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::string(form.Name) + " " + std::to_string(size));
      const Bytes plain = Mixed(size);
      const Bytes stored = PackBytes(form, plain);
      // Without compression the stored form gains no bytes, with or without the cipher, even when
      // the last block is a single byte.
      if (form.Algorithm == acaNone) {
        EXPECT_EQ(stored.size(), plain.size());
      }
      if (form.Cipher && size > 0) {
        EXPECT_NE(stored, plain);
      }
      EXPECT_EQ(UnpackBytes(form, stored), plain);
    }
  }
}

TEST(StreamPacker, BlocksAreTakenFromTheSourcePosition) {
  const Bytes plain = Mixed(10000);
  TQLVMemoryStream source, packed;
  Fill(source, plain);
  // The first 1000 bytes must be left out: 9000 remain, packed as blocks of 4096, 4096 and 808.
  source.SetPosition(1000);
  PackStream(TQLVCryptoInfo{}, acaZLIB, 6, kBlock, source, packed, {});
  EXPECT_EQ(UnpackBytes(kForms[1], Content(packed)), Bytes(plain.begin() + 1000, plain.end()));
}

// An outside reader: Python walks the (CS, OS) headers and inflates each
// block with its own zlib.
TEST(StreamPacker, PythonReadsTheCompressedForm) {
  const Bytes plain = Mixed(300000);
  const Bytes stored = PackBytes(kForms[1], plain, 65536);
  const auto dir = std::filesystem::temp_directory_path();
  const std::string pid = std::to_string(::getpid());
  const std::string packedPath = (dir / ("qlv_packed_stream_" + pid + ".bin")).string();
  const std::string plainPath = (dir / ("qlv_plain_stream_" + pid + ".bin")).string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(packedPath, std::ios::binary).write(reinterpret_cast<const char*>(stored.data()), stored.size());
  std::ofstream(plainPath, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), plain.size());
  // Standard error is joined to the output, so a Python traceback or failed assertion ends up in
  // the answer and shows in the comparison.
  const std::string line =
      "python3 -c \"import struct,sys,zlib\n"
      "d=open(sys.argv[1],'rb').read(); p=0; out=b''; n=0\n"
      "while p < len(d):\n"
      "  cs, os_ = struct.unpack_from('<ii', d, p); p += 8\n"
      "  b = zlib.decompress(d[p:p+cs]); p += cs; n += 1\n"
      "  assert len(b) == os_ and os_ <= 65536\n"
      "  out += b\n"
      "print(n, out == open(sys.argv[2],'rb').read())\" '" +
      packedPath + "' '" + plainPath + "' 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string answer;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) answer.append(buffer, n);
  ::pclose(pipe);
  std::filesystem::remove(packedPath);
  std::filesystem::remove(plainPath);
  // 300000 bytes in blocks of 65536 make four full blocks and one of 37856.
  EXPECT_EQ(answer, "5 True\n");
}

// Records the percentages and can set the abort flag at one call, counted from 0; -1 matches no
// call. The handler keeps a pointer to this object, so the log must outlive the packing or
// unpacking that uses it.
struct TProgressLog {
  std::vector<double> Calls;
  int AbortAt = -1;  // the call that sets the abort flag
  TQLVProgressEvent Handler(const TStream* expectedSender) {
    return [this, expectedSender](TStream& sender, double percent, bool& abort) {
      EXPECT_EQ(&sender, expectedSender);
      if (static_cast<int>(Calls.size()) == AbortAt) abort = true;
      Calls.push_back(percent);
    };
  }
};

TEST(StreamPacker, ProgressNamesTheSourceAndAbortStopsAfterTheBlock) {
  for (const TForm& form : {kForms[1], kForms[2], kForms[3]}) {
    SCOPED_TRACE(form.Name);
    const Bytes plain = Mixed(4 * 1000);
    TQLVMemoryStream source, packed;
    Fill(source, plain);
    TProgressLog log;
    PackStream(form.Cipher ? Rijndael() : TQLVCryptoInfo{}, form.Algorithm, 6, 1000, source, packed, log.Handler(&source));
    // One call comes at 0 before a block is done, one after each of the four blocks, and a closing
    // one repeats 100.
    EXPECT_EQ(log.Calls, (std::vector<double>{0, 25, 50, 75, 100, 100}));

    TQLVMemoryStream stored, unpacked;
    Fill(stored, Content(packed));
    TProgressLog unpackLog;
    unpackLog.AbortAt = 1;  // after the first block
    UnpackStream(form.Cipher ? Rijndael() : TQLVCryptoInfo{}, form.Algorithm, 6, 1000, stored, unpacked,
                 unpackLog.Handler(&stored));
    EXPECT_EQ(unpackLog.Calls.size(), 2u);
    EXPECT_EQ(Content(unpacked), Bytes(plain.begin(), plain.begin() + 1000));

    TQLVMemoryStream again, repacked;
    Fill(again, plain);
    TProgressLog packLog;
    packLog.AbortAt = 1;
    PackStream(form.Cipher ? Rijndael() : TQLVCryptoInfo{}, form.Algorithm, 6, 1000, again, repacked, packLog.Handler(&again));
    // An aborted packing leaves a well-formed stream that holds just the first block.
    EXPECT_EQ(UnpackBytes(form, Content(repacked), 1000), Bytes(plain.begin(), plain.begin() + 1000));
  }
}

// Damaged compressed streams: each is refused with a code, and the blocks
// before the damaged one are all that was written.
TEST(StreamPacker, DamagedHeadersAreRefusedBeforeAnythingIsSized) {
  const Bytes plain = Mixed(3 * kBlock);
  const Bytes good = PackBytes(kForms[1], plain);
  const int32_t firstPacked = DecodeFixed<int32_t>(good.data());
  const size_t second = 8 + static_cast<size_t>(firstPacked);  // the second block's header
  struct TCase {
    const char* Name;
    size_t Offset;
    int32_t Value;
    int32_t Code;
  } cases[] = {
      {"compressed size 2 GB", second, 0x7FFFFFFF, 11367},
      {"compressed size negative", second, -5, 11367},
      {"compressed size 0", second, 0, 11367},
      {"uncompressed size 2 GB", second + 4, 0x7FFFFFFF, 50161},
      {"uncompressed size negative", second + 4, -1, 50161},
      {"uncompressed size 0", second + 4, 0, 50161},
      {"uncompressed size one less", second + 4, kBlock - 1, 50161},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes bad = good;
    EncodeFixed<int32_t>(bad.data() + c.Offset, c.Value);
    TQLVMemoryStream source, out;
    Fill(source, bad);
    ExpectCode(c.Code, [&] { UnpackStream(TQLVCryptoInfo{}, acaZLIB, 6, kBlock, source, out, {}); });
    EXPECT_EQ(Content(out), Bytes(plain.begin(), plain.begin() + kBlock));
  }

  Bytes garbled = good;
  garbled[second + 8 + 2] ^= 0xFF;
  EXPECT_NE(test::CodeOf([&] { UnpackBytes(kForms[1], garbled); }), 0);
  // Ends one byte into the uncompressed size, so the header itself is incomplete.
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(second + 5));
  ExpectCode(11366, [&] { UnpackBytes(kForms[1], truncated); });
  // resize appends zero bytes instead of the old ones, so the header reads an uncompressed size of
  // 0. The answer is still 11367, because the compressed size exceeds the 3 bytes left and that is
  // checked first.
  truncated.resize(second + 8 + 3);
  ExpectCode(11367, [&] { UnpackBytes(kForms[1], truncated); });
}

TEST(StreamPacker, ABlockSizeIsNeededForAPackedForm) {
  const Bytes plain = Mixed(100);
  ExpectCode(50162, [&] { PackBytes(kForms[1], plain, 0); });
  ExpectCode(50162, [&] { PackBytes(kForms[3], plain, -1); });
  // The inner call packs with the default block size and succeeds, so the code comes from
  // unpacking.
  ExpectCode(50163, [&] { UnpackBytes(kForms[2], PackBytes(kForms[2], plain), 0); });
}

}  // namespace
}  // namespace qlv
