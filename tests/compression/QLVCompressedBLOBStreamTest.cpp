#include "engine/compression/QLVCompressedBLOBStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/base/QLVCRC32.h"
#include "engine/compression/QLVCompression.h"
#include "engine/streams/QLVMemoryStream.h"
#include "support/CompressionTestData.h"
#include "support/SeekCases.h"
#include "support/StreamBytes.h"

namespace qlv {
namespace {

using test::StreamBytes;
using testing::Bytes;

constexpr int64_t kStart = 100;  // a BLOB need not start at the stream's beginning

TQLVBLOBDescriptor NewDescriptor(uint8_t algorithm, uint8_t mode, int32_t blockSize = 0) {
  TQLVBLOBDescriptor d;
  d.BlockSize = blockSize;
  d.StartPosition = kStart;
  d.CompressionAlgorithm = algorithm;
  d.CompressionMode = mode;
  d.Reserved = {0xAB, 0xCD};
  return d;
}

void SetStreamBytes(TQLVMemoryStream& s, const Bytes& bytes) {
  test::FillStream(s, bytes);
  ASSERT_EQ(s.StreamSize(), static_cast<int64_t>(bytes.size()));
}

Bytes ReadAll(TQLVCompressedBLOBStream& blob, int32_t piece) {
  Bytes out(static_cast<size_t>(blob.Size()));
  blob.Seek(0, soBeginning);
  size_t done = 0;
  while (done < out.size()) {
    const int32_t n = blob.Read(out.data() + done, static_cast<int32_t>(std::min<size_t>(piece, out.size() - done)));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

// A stream with kStart bytes of foreign data in front and one BLOB written.
struct StoredBLOB {
  TQLVMemoryStream stream;
  TQLVBLOBDescriptor descriptor;
  Bytes data;

  StoredBLOB(uint8_t algorithm, uint8_t mode, int32_t blockSize, Bytes content) : data(std::move(content)) {
    const Bytes prefix(kStart, 0xEE);
    stream.Write(prefix.data(), kStart);
    TQLVCompressedBLOBStream blob(stream, NewDescriptor(algorithm, mode, blockSize), true, false);
    EXPECT_EQ(blob.Write(data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
    descriptor = blob.BLOBDescriptor();
  }
  std::unique_ptr<TQLVCompressedBLOBStream> Open(bool repair = false) {
    return std::make_unique<TQLVCompressedBLOBStream>(stream, descriptor, false, repair);
  }
};

TEST(BLOBDescriptor, PacksTo32LittleEndianBytes) {
  TQLVBLOBDescriptor d = NewDescriptor(acaBZIP, 9, 0x01020304);
  d.NumBlocks = 0x0506070809LL;
  d.UncompressedSize = 0x1122334455LL;
  Bytes raw(32);
  PackBLOBDescriptor(d, std::span<uint8_t, 32>(raw.data(), 32));
  const Bytes expected = {0x04, 0x03, 0x02, 0x01, 0x09, 0x08, 0x07, 0x06, 0x05, 0, 0, 0, 0x55, 0x44, 0x33, 0x22,
                          0x11, 0,    0,    0,    100,  0,    0,    0,    0,    0, 0, 0, 2,    9,    0xAB, 0xCD};
  EXPECT_EQ(raw, expected);
  const TQLVBLOBDescriptor back = UnpackBLOBDescriptor(std::span<const uint8_t, 32>(raw.data(), 32));
  EXPECT_EQ(back.NumBlocks, d.NumBlocks);
  EXPECT_EQ(back.UncompressedSize, d.UncompressedSize);
  EXPECT_EQ(back.BlockSize, d.BlockSize);
  EXPECT_EQ(back.Reserved, d.Reserved);
}

TEST(CompressedBLOBStream, NewBLOBTakesTheDefaultBlockSizeOfItsMode) {
  const std::pair<uint8_t, int32_t> cases[] = {{1, 524288},  {3, 524288},  {4, 1048576},
                                               {6, 1048576}, {7, 1572864}, {9, 1572864}};
  for (auto [mode, expected] : cases) {
    TQLVMemoryStream s;
    TQLVCompressedBLOBStream blob(s, NewDescriptor(acaZLIB, mode), true, false);
    EXPECT_EQ(blob.BLOBDescriptor().BlockSize, expected) << int(mode);
    EXPECT_EQ(blob.BlockSize(), expected);
  }
  EXPECT_EQ(DefaultBLOBBlockSize(0), 102400);
}

TEST(CompressedBLOBStream, WritesBlocksOfTheBlockSize) {
  StoredBLOB stored(acaZLIB, 1, 0, testing::MakeText(1500000));
  const TQLVBLOBDescriptor& d = stored.descriptor;
  EXPECT_EQ(d.BlockSize, 524288);
  EXPECT_EQ(d.NumBlocks, 3);
  EXPECT_EQ(d.UncompressedSize, 1500000);
  EXPECT_EQ(d.Reserved, (std::array<uint8_t, 2>{0xAB, 0xCD}));

  auto blob = stored.Open();
  const auto& headers = blob->Headers();
  ASSERT_EQ(headers.ItemCount(), 3);
  const int32_t sizes[3] = {524288, 524288, 451424};
  int64_t position = kStart;
  for (int i = 0; i < 3; ++i) {
    const auto& h = headers.Items.Items[static_cast<size_t>(i)];
    EXPECT_EQ(h.UncompressedSize, sizes[i]);
    EXPECT_EQ(headers.Positions.Items[static_cast<size_t>(i)], position);
    EXPECT_EQ(h.OffsetToNextHeader, 20 + h.CompressedSize);
    EXPECT_EQ(h.Crc32, CalcCRC32(0, stored.data.data() + i * 524288, sizes[i]));
    // The block data is a plain zlib stream of the block.
    Bytes inflated;
    int32_t size = sizes[i];
    const Bytes raw = StreamBytes(stored.stream);
    ASSERT_TRUE(DecompressBuffer(acaZLIB, std::span(raw).subspan(position + 20, h.CompressedSize), inflated, size));
    EXPECT_TRUE(std::equal(inflated.begin(), inflated.end(), stored.data.begin() + i * 524288));
    position += h.OffsetToNextHeader;
  }
  EXPECT_EQ(StreamBytes(stored.stream)[kStart - 1], 0xEE);  // nothing before StartPosition touched
  EXPECT_EQ(ReadAll(*blob, 1 << 20), stored.data);
  EXPECT_GT(blob->CompressionRate(), 50.0);
}

// Every algorithm, read back in large and in odd small pieces across block
// boundaries.
TEST(CompressedBLOBStream, RoundTripsEachAlgorithm) {
  for (uint8_t algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    StoredBLOB stored(algorithm, 1, 4096, testing::MakeBinary(20000));
    auto blob = stored.Open();
    EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 5);
    EXPECT_EQ(ReadAll(*blob, 100000), stored.data) << int(algorithm);
    EXPECT_EQ(ReadAll(*blob, 1000), stored.data) << int(algorithm);
    EXPECT_EQ(blob->Seek(-5, soBeginning), -1);
    EXPECT_EQ(blob->Position(), 20000);
  }
}

// The cases every stream answers alike, compressed and stored; the BLOB
// starts its stream so that the largest position exists for both.
TEST(CompressedBLOBStream, SeekKeepsToTheStreamContract) {
  for (uint8_t algorithm : {acaZLIB, acaNone}) {
    SCOPED_TRACE(int(algorithm));
    TQLVMemoryStream stream;
    TQLVBLOBDescriptor d = NewDescriptor(algorithm, algorithm == acaNone ? 0 : 1, 4096);
    d.StartPosition = 0;
    TQLVCompressedBLOBStream blob(stream, d, true, false);
    const Bytes data = testing::MakeText(test::kSeekSize);
    ASSERT_EQ(blob.Write(data.data(), test::kSeekSize), test::kSeekSize);
    test::ExpectSeekCases(blob);
  }
}

// Behind foreign bytes a stored BLOB moves neither into them nor to a
// position its stream cannot hold.
TEST(CompressedBLOBStream, StoredBLOBSeeksStayBehindItsStart) {
  StoredBLOB stored(acaNone, 0, 0, testing::MakeText(8));
  auto blob = stored.Open();
  ASSERT_EQ(blob->Seek(4, soBeginning), 4);
  EXPECT_EQ(blob->Seek(-1, soBeginning), -1);
  EXPECT_EQ(blob->Seek(-5, soCurrent), -1);
  EXPECT_EQ(blob->Seek(INT64_MAX - kStart + 1, soBeginning), -1);
  EXPECT_EQ(blob->Seek(INT64_MAX, soCurrent), -1);
  EXPECT_EQ(blob->Position(), 4);
  EXPECT_EQ(stored.stream.Position(), kStart + 4);
  EXPECT_EQ(blob->Seek(INT64_MAX - kStart, soBeginning), INT64_MAX - kStart);
  EXPECT_EQ(stored.stream.Position(), INT64_MAX);
}

TEST(CompressedBLOBStream, AppendRewritesOnlyTheLastBlock) {
  StoredBLOB stored(acaZLIB, 1, 0, testing::MakeText(1500000));
  auto blob = stored.Open();
  const int64_t lastHeader = blob->Headers().Positions.Items[2];
  const Bytes before = StreamBytes(stored.stream);

  const Bytes extra = testing::MakeRandom(10);
  blob->Seek(0, soEnd);
  ASSERT_EQ(blob->Write(extra.data(), 10), 10);
  EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 3);
  EXPECT_EQ(blob->BLOBDescriptor().UncompressedSize, 1500010);
  EXPECT_EQ(blob->Headers().Positions.Items[2], lastHeader);
  EXPECT_EQ(blob->Headers().Items.Items[2].UncompressedSize, 451434);
  const Bytes after = StreamBytes(stored.stream);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + lastHeader, after.begin()));

  Bytes expected = stored.data;
  expected.insert(expected.end(), extra.begin(), extra.end());
  stored.descriptor = blob->BLOBDescriptor();
  EXPECT_EQ(ReadAll(*stored.Open(), 65536), expected);
}

// An append starts from the bytes of the partial last block the previous
// write left, held since then: appends of every reach, a cut into a block, a
// write past the end and a read in between all leave the bytes a fresh open
// of the stream decodes, in each coder.
TEST(CompressedBLOBStream, AppendsAfterWritesCutsAndReadsKeepEveryByte) {
  const Bytes source = testing::MakeText(40000);
  for (uint8_t algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    TQLVMemoryStream stream;
    const Bytes prefix(kStart, 0xEE);
    stream.Write(prefix.data(), kStart);
    TQLVCompressedBLOBStream blob(stream, NewDescriptor(algorithm, 1, 4096), true, false);
    Bytes model;
    size_t from = 0;
    const auto append = [&](size_t n) {
      ASSERT_EQ(blob.Write(source.data() + from, static_cast<int32_t>(n)), static_cast<int32_t>(n));
      model.insert(model.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                   source.begin() + static_cast<std::ptrdiff_t>(from + n));
      from += n;
    };
    // Inside a block, up to its end exactly, across two block edges, then a
    // piece left partial.
    for (size_t n : {size_t{1000}, size_t{1000}, size_t{2096}, size_t{9000}, size_t{700}}) append(n);
    EXPECT_EQ(ReadAll(blob, 3000), model);
    append(50);
    blob.SetSize(10000);  // into the third block
    model.resize(10000);
    append(100);
    blob.Seek(12500, soBeginning);  // beyond the end: zeros fill the gap
    model.resize(12500, 0);
    append(10);
    append(3);
    ASSERT_EQ(blob.Size(), static_cast<int64_t>(model.size()));
    EXPECT_EQ(ReadAll(blob, 777), model);
    TQLVCompressedBLOBStream fresh(stream, blob.BLOBDescriptor(), false, false);
    EXPECT_EQ(ReadAll(fresh, 4096), model);
  }
}

TEST(CompressedBLOBStream, WritesOnlyAtTheEnd) {
  StoredBLOB stored(acaZLIB, 6, 0, testing::MakeText(1000));
  auto blob = stored.Open();
  const Bytes ten(10, 'Z');
  blob->Seek(100, soBeginning);
  EXPECT_EQ(blob->Write(ten.data(), 10), 0);
  EXPECT_EQ(ReadAll(*blob, 4096), stored.data);

  blob->Seek(1100, soBeginning);
  ASSERT_EQ(blob->Write(ten.data(), 10), 10);
  Bytes expected = stored.data;
  expected.resize(1100, 0);
  expected.insert(expected.end(), ten.begin(), ten.end());
  EXPECT_EQ(blob->Size(), 1110);
  EXPECT_EQ(ReadAll(*blob, 4096), expected);
}

TEST(CompressedBLOBStream, TruncationKeepsWholeBlocksAndCutsAPartialOne) {
  {
    StoredBLOB stored(acaZLIB, 1, 0, testing::MakeText(1500000));
    auto blob = stored.Open();
    const int64_t length = stored.stream.StreamSize();
    blob->SetSize(524288);
    EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 1);
    EXPECT_EQ(blob->BLOBDescriptor().UncompressedSize, 524288);
    EXPECT_EQ(stored.stream.StreamSize(), length);
    EXPECT_EQ(ReadAll(*blob, 1 << 20), Bytes(stored.data.begin(), stored.data.begin() + 524288));
  }
  StoredBLOB stored(acaZLIB, 1, 0, testing::MakeText(1500000));
  auto blob = stored.Open();
  blob->Seek(0, soEnd);
  blob->SetSize(524289);
  EXPECT_EQ(blob->Position(), 524289);
  EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 2);
  const auto& h = blob->Headers().Items.Items[1];
  EXPECT_EQ(h.UncompressedSize, 1);
  EXPECT_EQ(stored.stream.StreamSize(), blob->Headers().Positions.Items[1] + 20 + h.CompressedSize);
  stored.descriptor = blob->BLOBDescriptor();
  EXPECT_EQ(ReadAll(*stored.Open(), 1 << 20), Bytes(stored.data.begin(), stored.data.begin() + 524289));
}

// The inherited BlockSize only sizes stream copies; a caller tuning it, even
// to 0, leaves the blocks where the descriptor put them.
TEST(CompressedBLOBStream, InheritedBlockSizeOnlySizesCopies) {
  for (int32_t tuned : {0, 1000, 65536}) {
    StoredBLOB stored(acaZLIB, 1, 4096, testing::MakeText(10000));  // 3 blocks
    auto blob = stored.Open();
    blob->SetBlockSize(tuned);
    EXPECT_EQ(ReadAll(*blob, 3000), stored.data) << tuned;
    const Bytes extra = testing::MakeRandom(5000);
    blob->Seek(0, soEnd);
    ASSERT_EQ(blob->Write(extra.data(), 5000), 5000) << tuned;
    EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 4) << tuned;
    EXPECT_EQ(blob->Headers().Items.Items[2].UncompressedSize, 4096) << tuned;
    blob->SetSize(9000);
    EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 3) << tuned;
    EXPECT_EQ(ReadAll(*blob, 3000), Bytes(stored.data.begin(), stored.data.begin() + 9000)) << tuned;
    if (tuned > 0) {
      TQLVMemoryStream copy;
      blob->SaveToStream(copy);
      EXPECT_EQ(StreamBytes(copy), Bytes(stored.data.begin(), stored.data.begin() + 9000)) << tuned;
    }
  }
}

// Extending by several blocks adds zero blocks of the block size; a BLOB
// without compression grows and shrinks its stream.
TEST(CompressedBLOBStream, SetSizeExtendsBySeveralBlocks) {
  StoredBLOB stored(acaZLIB, 1, 4096, testing::MakeText(5000));
  auto blob = stored.Open();
  blob->SetSize(5000 + 3 * 4096 + 7);
  EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(blob->Headers().Items.Items[static_cast<size_t>(i)].UncompressedSize, 4096);
  Bytes expected = stored.data;
  expected.resize(5000 + 3 * 4096 + 7, 0);
  stored.descriptor = blob->BLOBDescriptor();
  EXPECT_EQ(ReadAll(*stored.Open(), 3000), expected);

  StoredBLOB plain(acaNone, 0, 0, testing::MakeText(1000));
  auto raw = plain.Open();
  raw->SetSize(3000);
  EXPECT_EQ(plain.stream.Size(), kStart + 3000);
  raw->SetSize(400);
  EXPECT_EQ(plain.stream.Size(), kStart + 400);
  EXPECT_EQ(ReadAll(*raw, 1000), Bytes(plain.data.begin(), plain.data.begin() + 400));
}

// A memory stream that stops taking bytes once it holds `limit` of them.
class ShortWriteStream : public TQLVMemoryStream {
 public:
  int64_t limit = INT64_MAX;
  int32_t Write(const void* buffer, int32_t count) override {
    const int64_t room = std::max<int64_t>(limit - Position(), 0);
    return TQLVMemoryStream::Write(buffer, static_cast<int32_t>(std::min<int64_t>(count, room)));
  }
};

// A stream that takes fewer bytes than given fails the write with the code of
// the part that fell short: a block header or its data, when a block is
// appended or when truncation rewrites the cut block.
TEST(CompressedBLOBStream, ShortWritesOfTheCompressedStreamFail) {
  const Bytes data = testing::MakeText(10000);
  const Bytes prefix(kStart, 0xEE);
  for (const auto& [limit, code] : {std::pair<int64_t, int32_t>{kStart + 10, 10100}, {kStart + 25, 10101}}) {
    ShortWriteStream s;
    s.Write(prefix.data(), kStart);
    s.limit = limit;
    TQLVCompressedBLOBStream blob(s, NewDescriptor(acaZLIB, 1, 4096), true, false);
    EXPECT_EQ(test::CodeOf([&] { blob.Write(data.data(), 10000); }), code) << limit;
  }
  for (const auto& [room, code] : {std::pair<int64_t, int32_t>{10, 10095}, {25, 10096}}) {
    ShortWriteStream s;
    s.Write(prefix.data(), kStart);
    TQLVBLOBDescriptor d;
    {
      TQLVCompressedBLOBStream blob(s, NewDescriptor(acaZLIB, 1, 4096), true, false);
      ASSERT_EQ(blob.Write(data.data(), 10000), 10000);
      d = blob.BLOBDescriptor();
    }
    TQLVCompressedBLOBStream blob(s, d, false, false);
    const int64_t cutAt = blob.Headers().Positions.Items[1];
    s.limit = cutAt + room;
    EXPECT_EQ(test::CodeOf([&] { blob.SetSize(5000); }), code) << room;
  }
}

TEST(CompressedBLOBStream, DamagedBlockDataIsNeverReturned) {
  for (uint8_t algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    StoredBLOB stored(algorithm, 1, 8192, testing::MakeText(20000));
    const Bytes good = StreamBytes(stored.stream);
    const int64_t data0 = kStart + 20;
    const int32_t cs = stored.Open()->Headers().Items.Items[0].CompressedSize;
    for (int64_t at : {data0, data0 + cs / 2, data0 + cs - 1, int64_t{kStart + 8} /* Crc32 */}) {
      Bytes bad = good;
      bad[static_cast<size_t>(at)] ^= 0x10;
      SetStreamBytes(stored.stream, bad);
      auto blob = stored.Open();
      Bytes out(20000);
      const int32_t code = test::CodeOf([&] { blob->Read(out.data(), 20000); });
      // A bit the decoder never looks at (the memory field of a PPM header
      // for a small block, the coder's last flush byte) may leave the data
      // intact; anything else fails.
      if (code == 0)
        EXPECT_EQ(out, stored.data) << int(algorithm) << " at " << at;
      else
        EXPECT_TRUE(code >= 10087 && code <= 10089) << int(algorithm) << " at " << at << " code " << code;
    }
  }
}

TEST(CompressedBLOBStream, ShortChainFailsOrIsCutInRepairMode) {
  StoredBLOB stored(acaZLIB, 1, 4096, testing::MakeText(10000));  // 3 blocks
  stored.descriptor.NumBlocks = 5;
  EXPECT_EQ(test::CodeOf([&] { stored.Open(); }), 10082);
  auto repaired = stored.Open(true);
  EXPECT_EQ(repaired->BLOBDescriptor().NumBlocks, 3);
  EXPECT_EQ(ReadAll(*repaired, 4096), stored.data);

  // The stream ends inside the second block's header.
  stored.descriptor.NumBlocks = 3;
  const int64_t second = stored.Open()->Headers().Positions.Items[1];
  stored.stream.SetSize(second + 10);
  EXPECT_EQ(test::CodeOf([&] { stored.Open(); }), 10082);
  EXPECT_EQ(stored.Open(true)->BLOBDescriptor().NumBlocks, 1);
}

// Headers are checked against what the block and the stream can hold before
// anything is allocated or sought.
TEST(CompressedBLOBStream, ImpossibleHeadersAreRejectedAtOpen) {
  StoredBLOB stored(acaZLIB, 1, 4096, testing::MakeText(10000));
  const Bytes good = StreamBytes(stored.stream);
  struct Case {
    const char* what;
    int offset;  // within the first header
    int bytes;
    int64_t value;
    int64_t keptInRepair;  // blocks before the one found damaged
  } cases[] = {{"compressed size beyond the stream", 0, 4, 0x7FFFFFF0, 0},
               {"negative compressed size", 0, 4, -1, 0},
               {"zero compressed size", 0, 4, 0, 0},
               {"uncompressed size above the block size", 4, 4, 4097, 0},
               {"huge uncompressed size", 4, 4, 0x7FFFFFFF, 0},
               {"short inner block", 4, 4, 4000, 1},
               {"next header far away", 12, 8, int64_t{1} << 40, 0},
               {"next header backwards", 12, 8, -20, 0}};
  for (const Case& c : cases) {
    Bytes bad = good;
    for (int i = 0; i < c.bytes; ++i) bad[kStart + c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
    SetStreamBytes(stored.stream, bad);
    EXPECT_EQ(test::CodeOf([&] { stored.Open(); }), 10084) << c.what;
    std::unique_ptr<TQLVCompressedBLOBStream> repaired;
    EXPECT_NO_THROW(repaired = stored.Open(true)) << c.what;  // repair cuts the chain there
    if (repaired) { EXPECT_EQ(repaired->BLOBDescriptor().NumBlocks, c.keptInRepair) << c.what; }
  }
  SetStreamBytes(stored.stream, good);
  TQLVBLOBDescriptor zeroBlock = stored.descriptor;
  zeroBlock.BlockSize = 0;
  EXPECT_EQ(test::CodeOf([&] { TQLVCompressedBLOBStream(stored.stream, zeroBlock, false, false); }), 10084);
}

// A descriptor and a header that claim a block of almost 2 GB for a few
// hundred bytes of coder output are consistent with each other; the read
// fails on the size without allocating what they claim.
TEST(CompressedBLOBStream, HugeClaimedBlockFailsWithoutItsAllocation) {
  for (uint8_t algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    StoredBLOB stored(algorithm, 1, 4096, testing::MakeText(1000));  // one block
    Bytes bad = StreamBytes(stored.stream);
    for (int i = 0; i < 4; ++i) bad[kStart + 4 + i] = static_cast<uint8_t>(0x7FFFFF00u >> (8 * i));
    SetStreamBytes(stored.stream, bad);
    stored.descriptor.BlockSize = 0x7FFFFFFF;
    auto blob = stored.Open();
    Bytes out(1000);
    EXPECT_EQ(test::CodeOf([&] { blob->Read(out.data(), 1000); }), 10088) << int(algorithm);
  }
}

// A stream of 1 TiB that stores only its first bytes; the rest reads as
// zeros. It stands for a large temporary file without writing one.
class SparseStream : public TStream {
 public:
  explicit SparseStream(Bytes head) : head_(std::move(head)) {}
  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0 || position_ >= kSize) return 0;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, kSize - position_));
    auto* out = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < n; ++i) {
      const int64_t at = position_ + i;
      out[i] = at < static_cast<int64_t>(head_.size()) ? head_[static_cast<size_t>(at)] : 0;
    }
    position_ += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t target = SeekTarget(offset, origin, position_, kSize);
    if (target >= 0) position_ = target;
    return target;
  }
  void SetSize(int64_t) override {}
  int64_t GetSize() override { return kSize; }

 private:
  static constexpr int64_t kSize = int64_t{1} << 40;
  Bytes head_;
  int64_t position_ = 0;
};

// In a stream large enough to hold it, a header may claim almost 2 GB of
// coder output for a small block, with a next-header offset that matches:
// no coder writes that, so it is refused at open, before any allocation.
TEST(CompressedBLOBStream, CompressedSizeBeyondAnyCoderOutputIsRefused) {
  for (const int32_t compressedSize : {0x7FFFFFF0, 0x7FFFFFFF, 100000}) {
    Bytes head(kBLOBBlockHeaderSize, 0);
    const int64_t next = int64_t{compressedSize} + kBLOBBlockHeaderSize;
    for (int i = 0; i < 4; ++i) {
      head[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(compressedSize) >> (8 * i));
      head[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(4096u >> (8 * i));
    }
    for (int i = 0; i < 8; ++i) head[static_cast<size_t>(12 + i)] = static_cast<uint8_t>(next >> (8 * i));
    SparseStream stream(head);
    TQLVBLOBDescriptor d = NewDescriptor(acaZLIB, 1, 4096);
    d.StartPosition = 0;
    d.NumBlocks = 1;
    d.UncompressedSize = 4096;
    EXPECT_EQ(test::CodeOf([&] { TQLVCompressedBLOBStream(stream, d, false, false); }), 10084) << compressedSize;
    TQLVCompressedBLOBStream repaired(stream, d, false, true);
    EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, 0) << compressedSize;
  }
}

TEST(CompressedBLOBStream, UncompressedBLOBUsesTheStreamDirectly) {
  TQLVMemoryStream s;
  const Bytes prefix(kStart, 0xEE);
  s.Write(prefix.data(), kStart);
  const Bytes data = testing::MakeText(5000);
  TQLVBLOBDescriptor d;
  {
    TQLVCompressedBLOBStream blob(s, NewDescriptor(acaNone, 0), true, false);
    ASSERT_EQ(blob.Write(data.data(), 5000), 5000);
    d = blob.BLOBDescriptor();
    EXPECT_EQ(blob.CompressionRate(), 0.0);
  }
  EXPECT_EQ(d.UncompressedSize, 5000);
  EXPECT_EQ(Bytes(s.Buffer() + kStart, s.Buffer() + kStart + 5000), data);
  const Bytes trailer(50, 0x77);  // foreign bytes after the BLOB
  s.Seek(0, soEnd);
  s.Write(trailer.data(), 50);
  TQLVCompressedBLOBStream blob(s, d, false, false);
  Bytes out(6000);
  EXPECT_EQ(blob.Read(out.data(), 6000), 5000);
  out.resize(5000);
  EXPECT_EQ(out, data);
  d.UncompressedSize = 6000;
  EXPECT_EQ(test::CodeOf([&] { TQLVCompressedBLOBStream(s, d, false, false); }), 10081);
}

// Bytes stored after an uncompressed BLOB are not the BLOB's: its size comes
// from the descriptor and from what was written, never from where the
// compressed stream ends.
TEST(CompressedBLOBStream, UncompressedWriteGrowsOnlyByWhatItWrote) {
  struct Case {
    const char* what;
    int64_t stored;    // BLOB size before the write
    int64_t position;  // where the write starts
    int32_t count;
    int64_t size;  // BLOB size after it
  } cases[] = {{"5 bytes into an empty BLOB", 0, 0, 5, 5},
               {"3 bytes at the start of 20", 20, 0, 3, 20},
               {"4 bytes straddling the end of 20", 20, 18, 4, 22},
               {"5 bytes appended to 20", 20, 20, 5, 25},
               {"nothing written", 20, 20, 0, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoredBLOB stored(acaNone, 0, 0, testing::MakeText(static_cast<size_t>(c.stored)));
    const Bytes foreign(8, 0x77);
    stored.stream.Seek(0, soEnd);
    stored.stream.Write(foreign.data(), 8);
    auto blob = stored.Open();
    blob->Seek(c.position, soBeginning);
    const Bytes data(static_cast<size_t>(c.count), 0x41);
    EXPECT_EQ(blob->Write(data.data(), c.count), c.count);
    EXPECT_EQ(blob->GetSize(), c.size);
    EXPECT_EQ(blob->BLOBDescriptor().UncompressedSize, c.size);
    EXPECT_EQ(blob->Position(), c.position + c.count);
  }

  // A position before the BLOB's start is not the BLOB's to write: the
  // BLOB refuses to seek there, and a write after its owner moved the
  // stream there writes nothing.
  StoredBLOB stored(acaNone, 0, 0, testing::MakeText(20));
  const Bytes before = StreamBytes(stored.stream);
  auto blob = stored.Open();
  EXPECT_EQ(blob->Seek(-10, soBeginning), -1);
  stored.stream.Seek(kStart - 10, soBeginning);
  EXPECT_EQ(blob->Write("abc", 3), 0);
  EXPECT_EQ(blob->GetSize(), 20);
  EXPECT_EQ(StreamBytes(stored.stream), before);
}

// A compressed stream that lost bytes after the chain was read fails the
// block's read with the count of the bytes that really came.
TEST(CompressedBLOBStream, ShortBlockReadReportsTheBytesRead) {
  StoredBLOB stored(acaZLIB, 1, 4096, testing::MakeText(3000));  // one block
  auto blob = stored.Open();
  const int32_t packed = blob->Headers().Items.Items[0].CompressedSize;
  ASSERT_GT(packed, 10);
  const int64_t data0 = kStart + kBLOBBlockHeaderSize;
  for (const int64_t kept : {int64_t{7}, int64_t{0}}) {
    stored.stream.SetSize(data0 + kept);
    Bytes out(3000);
    const std::string text = test::ExpectCode(10086, [&] { blob->Read(out.data(), 3000); });
    EXPECT_EQ(text, "Cannot read from stream. Position = " + std::to_string(data0) +
                        ", Stream size = " + std::to_string(data0 + kept) + ", Block size = " + std::to_string(packed) +
                        ", Bytes Read = " + std::to_string(kept) + " - Native error: 10086");
  }
}

// A start beyond the stream cannot be a stored BLOB, in any mode; an empty
// BLOB may start right at the end.
TEST(CompressedBLOBStream, StartBeyondTheStreamIsRefused) {
  for (uint8_t algorithm : {acaNone, acaZLIB}) {
    StoredBLOB stored(algorithm, 1, 4096, {});
    const int64_t end = stored.stream.Size();
    EXPECT_NO_THROW(stored.Open()) << int(algorithm);
    for (int64_t start : {end + 1, INT64_MAX}) {
      stored.descriptor.StartPosition = start;
      EXPECT_EQ(test::CodeOf([&] { stored.Open(); }), 10103) << int(algorithm) << " " << start;
      EXPECT_EQ(test::CodeOf([&] { stored.Open(true); }), 10103) << int(algorithm) << " " << start;
    }
  }
}

// A stored size the stream cannot hold, or a negative one, is refused; in
// repair mode it is cut to what the stream holds.
TEST(CompressedBLOBStream, UncompressedSizeBeyondTheStreamIsCutInRepairMode) {
  StoredBLOB stored(acaNone, 0, 0, testing::MakeText(1000));
  for (const auto& [claimed, repaired] : {std::pair<int64_t, int64_t>{5000, 1000}, {-5, 0}, {INT64_MAX, 1000}}) {
    stored.descriptor.UncompressedSize = claimed;
    EXPECT_EQ(test::CodeOf([&] { stored.Open(); }), 10081) << claimed;
    auto blob = stored.Open(true);
    EXPECT_EQ(blob->GetSize(), repaired) << claimed;
    EXPECT_EQ(blob->BLOBDescriptor().UncompressedSize, repaired) << claimed;
    Bytes out(2000);
    out.resize(static_cast<size_t>(blob->Read(out.data(), 2000)));
    EXPECT_EQ(out, Bytes(stored.data.begin(), stored.data.begin() + repaired)) << claimed;
  }
}

}  // namespace
}  // namespace qlv
