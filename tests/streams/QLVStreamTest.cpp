/*
 * Drives the in-memory stream, the file stream and the routines that read and write values over
 * them, then compares raw bytes, positions, sizes and error codes. Expected failures go through
 * ExpectCode, which takes the code and a callable and hands back the message, so the wording and
 * its figures are compared as well. FillStream sets a stream's content and leaves it at position
 * 0, which the reads straight after it rely on. Small subclasses that override Read, Write or Seek
 * record requests or force failures. The file tests share a fixture that gives each of them an
 * empty folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <limits>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/streams/QLVFileStream.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "support/StreamBytes.h"

namespace qlv {
namespace {

using namespace test;

TEST(StreamRoutines, WideStringForm) {
  // The stored form is a four-byte little-endian count of bytes, not characters, followed by
  // UTF-16 little-endian units. "Ab" therefore has count 4, and an empty string is just four zero
  // bytes.
  TQLVMemoryStream s;
  WriteStreamWideString(u"", s, 1);
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>{0, 0, 0, 0}));
  s.Reset();
  WriteStreamWideString(u"Ab", s, 1);
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>{4, 0, 0, 0, 0x41, 0, 0x62, 0}));
  // This string must land at offset 8, behind the first one, so StreamBytes may not disturb the
  // position. The two reads below then find the strings back to back.
  WriteStreamWideString(u"\u0416z", s, 1);
  s.SetPosition(0);
  EXPECT_EQ(ReadStreamWideString(s, 1), u"Ab");
  EXPECT_EQ(ReadStreamWideString(s, 1), u"\u0416z");
}

TEST(StreamRoutines, CorruptWideStringCountsAreRefusedWithCallersCode) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Lengths are passed explicitly because the literals contain zero bytes that would otherwise end
  // them. The odd count is followed by all 3 bytes it claims, so its oddness alone must cause the
  // refusal; the negative one is -2, which is even, so its sign must. The huge count is split into
  // two literals because A and b are hex digits and would be swallowed by the \x7F escape.
  const Case cases[] = {
      {"odd count", std::string("\x03\0\0\0AbC", 7)},
      {"negative count", std::string("\xFE\xFF\xFF\xFF", 4)},
      {"count beyond the stream", std::string("\x08\0\0\0Ab", 6)},
      // Must fail before allocating 2 GB.
      {"huge count", std::string("\xFE\xFF\xFF\x7F"
                                 "Ab",
                                 6)},
      {"truncated count", std::string("\x04\0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLVMemoryStream s;
    FillStream(s, c.bytes);
    std::u16string text = u"keep";
    const std::string what = ExpectCode(4242, [&] { ReadStreamWideString(text, s, 4242); });
    EXPECT_NE(what.find("Cannot read from stream. Position = "), std::string::npos) << what;
  }
}

// The text buffer is sized before it is read into, so a count the stream
// cannot fill must be refused before any read of it, however small it is.
TEST(StreamRoutines, WideStringCountBeyondTheStreamIsNotReadFor) {
  class ReadRecorder : public TQLVMemoryStream {
   public:
    // Notes the largest request before passing it on, so an oversized read shows up even if it
    // fails afterwards.
    int32_t Read(void* buffer, int32_t count) override {
      largest = std::max(largest, count);
      return TQLVMemoryStream::Read(buffer, count);
    }
    int32_t largest = 0;
  };
  ReadRecorder s;
  FillStream(s, std::string("\x60\xEA\0\0"
                            "Ab",
                            6));  // 60000 bytes claimed, 2 there
  std::u16string text;
  // rfind with start 0 matches just at the beginning, so a result of 0 means the message starts
  // with this text. Position 4 is the place after the count, and the 2 is what a read there could
  // have delivered.
  EXPECT_EQ(ExpectCode(77, [&] { ReadStreamWideString(text, s, 77); })
                .rfind("Cannot read from stream. Position = 4, Stream size = 6, Block size = 60000, Bytes Read = 2", 0),
            0u);
  // Reading the four-byte count is the largest request allowed; an attempt at the 60000 bytes
  // would show here.
  EXPECT_LE(s.largest, 4);
}

TEST(StreamRoutines, ShortReadAndWriteRaiseTheGivenCode) {
  TQLVMemoryStream s;
  FillStream(s, "abcde");
  s.SetPosition(2);
  char buf[10];
  // Three bytes remain from position 2 of 5, hence Bytes Read = 3. The message gives the position
  // from before the read, and the code is padded to five digits.
  EXPECT_EQ(ExpectCode(777, [&] { ReadStreamBuffer(buf, 10, s, 777); }),
            "Cannot read from stream. Position = 2, Stream size = 5, Block size = 10, Bytes Read = 3"
            " - Native error: 00777");
  s.SetPosition(0);
  ReadStreamBuffer(buf, 5, s, 777);
  EXPECT_EQ(std::string(buf, 5), "abcde");

  // A write that stops short names where it began, not where it stopped.
  class ShortWriter : public TQLVMemoryStream {
   public:
    // Starts high enough for FillStream to write its content unhindered; the limit is lowered to 3
    // afterwards.
    int32_t most = 1 << 30;
    int32_t Write(const void* buffer, int32_t count) override {
      return TQLVMemoryStream::Write(buffer, std::min(count, most));
    }
  } w;
  FillStream(w, "abcde");
  w.SetPosition(2);
  w.most = 3;
  // The three accepted bytes overwrite offsets 2 to 4, so the size stays 5 although the write
  // failed.
  EXPECT_EQ(ExpectCode(778, [&] { WriteStreamBuffer(buf, 10, w, 778); }),
            "Cannot write to stream. Position = 2, Stream size = 5, Block size = 10, Bytes Write = 3"
            " - Native error: 00778");
}

TEST(StreamRoutines, Booleans) {
  TQLVMemoryStream s;
  WriteStreamBoolean(true, s, 1);
  WriteStreamBoolean(false, s, 1);
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>{0xFF, 0x00}));
  // True is written as 0xFF, but a stored 1 must read as true too.
  FillStream(s, "\x01");
  bool v = false;
  EXPECT_TRUE(ReadStreamBoolean(v, s, 1));
  EXPECT_TRUE(v);
  // The single byte was consumed by the read above, so this one meets the end of the stream and
  // must raise the caller's code.
  ExpectCode(9, [&] { ReadStreamBoolean(v, s, 9); });
}

TEST(StreamRoutines, SetStreamPositionVerifies) {
  TQLVMemoryStream s;
  FillStream(s, "abc");
  SetStreamPosition(s, 5, 2);
  EXPECT_EQ(s.Position(), 2);
  // The second argument is the code to raise, the third the position. A refused move leaves the
  // stream at 2.
  EXPECT_EQ(ExpectCode(5, [&] { SetStreamPosition(s, 5, -1); }),
            "Cannot set stream position to -1. Position = 2, Size = 3 - Native error: 00005");
  EXPECT_EQ(s.Position(), 2);
}

TEST(MemoryStream, ReadStopsAtTheEnd) {
  TQLVMemoryStream s;
  s.SetSize(100);
  // The buffer is allocated in steps of at least 1024, so it can be larger than the stream; reads
  // must stop at the size of 100, not at the buffer's end.
  EXPECT_EQ(s.BufferSize(), 1024);
  std::vector<char> buf(200);
  s.SetPosition(0);
  EXPECT_EQ(s.Read(buf.data(), 200), 100);
  EXPECT_EQ(s.Read(buf.data(), 200), 0);
  EXPECT_EQ(s.Read(buf.data(), -1), 0);
}

TEST(MemoryStream, GrowthAndShrinkSteps) {
  TQLVMemoryStream a;
  a.Write("x", 1);
  EXPECT_EQ(a.BufferSize(), 1024);
  TQLVMemoryStream b;
  std::vector<char> big(2000, 'b');
  // A first write larger than the 1024 step gets a buffer of exactly its own size.
  b.Write(big.data(), 2000);
  EXPECT_EQ(b.BufferSize(), 2000);
  // Growing past 2000: the buffer doubles, more than the 1024 step.
  b.Write("c", 1);
  EXPECT_EQ(b.BufferSize(), 4000);
  EXPECT_EQ(b.ReallocDelta(), 2000);
  EXPECT_EQ(b.FastReallocCount(), 0);
  // Byte 2002 fits into the 4000 already allocated, so this write counts as a fast one and nothing
  // is reallocated.
  b.Write("d", 1);
  EXPECT_EQ(b.FastReallocCount(), 1);
  // Offsets 1998 to 2001 straddle the old buffer's end: two bytes from the first write, then c and
  // d. This shows that the content survived the move to the larger buffer.
  EXPECT_EQ(std::string(b.Buffer() + 1998, 4), "bbcd");

  TQLVMemoryStream c;
  c.SetSize(1000);
  c.SetSize(10);  // a shrink smaller than the step keeps the buffer
  EXPECT_EQ(c.BufferSize(), 1024);
  // Going from 10 to 0 is also a shrink below the step, yet size zero is a case of its own: the
  // buffer is released and its pointer becomes null.
  c.SetSize(0);
  EXPECT_EQ(c.BufferSize(), 0);
  EXPECT_EQ(c.Buffer(), nullptr);

  TQLVMemoryStream d;
  // The hint replaces the first growth step, so one byte allocates 50000. Outgrowing that by one
  // byte doubles it to 100000.
  d.SetApproximateSize(50000);
  d.Write("x", 1);
  EXPECT_EQ(d.BufferSize(), 50000);
  d.SetSize(50001);
  EXPECT_EQ(d.BufferSize(), 100000);

  // A small buffer still grows by the fixed step, which is more than double.
  TQLVMemoryStream e(TQLVMemoryBlock::Allocate(4), 4);
  // A stream built on a block starts at position 0. Without this seek the write would replace the
  // first byte and no growth would take place.
  e.Seek(0, soEnd);
  e.Write("y", 1);
  EXPECT_EQ(e.BufferSize(), 1024);
}

// Appending small records reallocates a number of times that grows with the
// logarithm of the size, not with the size.
TEST(MemoryStream, AppendsReallocateLogarithmically) {
  TQLVMemoryStream s;
  const char record[40] = {1, 2, 3};
  int reallocations = 0;
  int64_t buffer = 0;
  for (int i = 0; i < 200000; ++i) {
    s.Write(record, sizeof record);
    // The buffer starts at 0, so the first allocation is counted too. 1024 doubled 13 times is
    // 8388608, the first step that holds 8000000 bytes, which makes 14 changes.
    if (s.BufferSize() != buffer) ++reallocations;
    buffer = s.BufferSize();
  }
  EXPECT_EQ(s.StreamSize(), 8000000);
  EXPECT_LE(buffer, 2 * s.StreamSize());
  EXPECT_LE(reallocations, 14);  // 1 KiB doubled up to 8 MB
  // The last record begins 40 bytes before the end, and its first byte is 1.
  EXPECT_EQ(s.Buffer()[8000000 - 40], 1);
}

TEST(MemoryStream, NeverExposesStaleBytes) {
  TQLVMemoryStream s;
  std::vector<char> xs(100, 'X');
  s.Write(xs.data(), 100);
  s.SetSize(10);  // buffer kept, old bytes still in it
  // Shrinking below the position pulls it back from 100 to the new end.
  EXPECT_EQ(s.Position(), 10);
  s.Seek(50, soBeginning);
  // Writing beyond the end stretches the stream to 51 bytes. The gap from 10 to 49 must be
  // cleared, since the kept buffer still holds X there.
  s.Write("Y", 1);
  ASSERT_EQ(s.StreamSize(), 51);
  for (int i = 10; i < 50; ++i) ASSERT_EQ(s.Buffer()[i], 0) << i;
  // Growing by SetSize within the same buffer has to clear the added bytes 51 to 79 as well.
  s.SetSize(80);
  for (int i = 51; i < 80; ++i) ASSERT_EQ(s.Buffer()[i], 0) << i;
}

TEST(MemoryStream, RefusesNegativePositions) {
  TQLVMemoryStream s;
  FillStream(s, "abc");
  s.SetPosition(1);
  // From position 1 this would reach -1, and the next one 3 - 4 = -1. Both return -1 as a failure
  // mark and leave the position alone.
  EXPECT_EQ(s.Seek(-2, soCurrent), -1);
  EXPECT_EQ(s.Seek(-4, soEnd), -1);
  EXPECT_EQ(s.Position(), 1);
  EXPECT_EQ(s.Seek(10, soBeginning), 10);  // beyond the end is allowed
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0);
}

TEST(MemoryStream, TakesOverABuffer) {
  TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(8);
  std::memcpy(block.Data(), "12345678", 8);
  TQLVMemoryStream s(std::move(block), 8);
  // The stream now owns the memory; the moved-from block must be empty so that it is not released
  // twice.
  EXPECT_TRUE(block.Empty());
  EXPECT_EQ(s.StreamSize(), 8);
  char buf[8];
  EXPECT_EQ(s.Read(buf, 8), 8);
  EXPECT_EQ(std::string(buf, 8), "12345678");
  TQLVMemoryStream t(TQLVMemoryBlock::Allocate(12));  // size recorded by the memory manager
  EXPECT_EQ(t.StreamSize(), 12);
}

TEST(MemoryStream, SetBufferHandsTheOldBlockBack) {
  // Taken before any block exists, so the comparison after the inner scope shows that both the old
  // and the new block were given back.
  const int64_t before = SharedMemoryManager().TotalMemAllocated();
  {
    TQLVMemoryStream s;
    FillStream(s, "old");
    TQLVMemoryBlock fresh = TQLVMemoryBlock::Allocate(4);
    std::memcpy(fresh.Data(), "new!", 4);
    // A size of -1 means the size recorded for the block, here 4. The previous block comes back to
    // the caller, who then owns it and frees it when it goes out of scope.
    TQLVMemoryBlock old = s.SetBuffer(std::move(fresh), -1);
    ASSERT_FALSE(old.Empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(old.Data()), 3), "old");
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.StreamSize(), 4);
    EXPECT_EQ(s.BufferSize(), 4);
    EXPECT_EQ(std::string(s.Buffer(), 4), "new!");
  }
  EXPECT_EQ(SharedMemoryManager().TotalMemAllocated(), before);
}

struct ProgressLog {
  std::vector<double> calls;
  bool abortFirst = false;
  // The handler captures this object by pointer, so the log must outlive any copy that reports to
  // it. With abortFirst set, each call asks to stop, and the first is enough to end the copy.
  TQLVProgressEvent Handler() {
    return [this](TStream&, double pct, bool& abort) {
      calls.push_back(pct);
      if (abortFirst) abort = true;
    };
  }
};

TEST(BlockCopy, SaveToStreamCopiesInBlocksAndRestoresPositions) {
  TQLVMemoryStream src;
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  FillStream(src, data);
  // The copy takes the whole source whatever its position; 17 is there to show that it is put
  // back.
  src.SetPosition(17);
  src.SetBlockSize(300);
  ProgressLog log;
  src.SetOnProgress(log.Handler());
  TQLVMemoryStream dst;
  // Leaves the target at position 2, so the copy must begin there and return there, giving 2 +
  // 1000 = 1002 bytes.
  dst.Write("hd", 2);
  src.SaveToStream(dst);
  EXPECT_EQ(src.Position(), 17);
  EXPECT_EQ(dst.Position(), 2);
  EXPECT_EQ(dst.StreamSize(), 1002);
  EXPECT_EQ(std::memcmp(dst.Buffer() + 2, data.data(), 1000), 0);
  // One call before the first block, one after each block of 300, 300, 300 and 100 bytes, and a
  // closing 100.
  EXPECT_EQ(log.calls, (std::vector<double>{0, 30, 60, 90, 100, 100}));
}

TEST(BlockCopy, EmptyAndAbortedCopies) {
  TQLVMemoryStream empty, dst;
  ProgressLog log;
  empty.SetOnProgress(log.Handler());
  empty.SaveToStream(dst);
  // With no bytes there are no block calls, just the opening 0 and the closing 100, and no
  // division by the zero size may upset them.
  EXPECT_EQ(log.calls, (std::vector<double>{0, 100}));
  EXPECT_EQ(dst.StreamSize(), 0);

  TQLVMemoryStream src;
  FillStream(src, "abcdef");
  ProgressLog aborting;
  aborting.abortFirst = true;
  src.SetOnProgress(aborting.Handler());
  src.SaveToStream(dst);
  // The opening call comes before the first block is written, so aborting there leaves the target
  // empty, and no closing 100 follows.
  EXPECT_EQ(aborting.calls, (std::vector<double>{0}));
  EXPECT_EQ(dst.StreamSize(), 0);
}

TEST(BlockCopy, LoadFromStreamWithPositionShortSourceRestoresPositions) {
  TQLVMemoryStream src, dst;
  FillStream(src, "0123456789AB");
  src.SetPosition(3);
  dst.Write("old", 3);
  dst.SetPosition(1);
  // Arguments are the source, the start and the count. From 10 of 12 bytes only 2 of the 5 can be
  // read.
  EXPECT_EQ(ExpectCode(10148, [&] { dst.LoadFromStreamWithPosition(src, 10, 5); }),
            "Cannot read from stream. Position = 10, Stream size = 12, Block size = 5, Bytes Read = 2"
            " - Native error: 10148");
  EXPECT_EQ(src.Position(), 3);
  EXPECT_EQ(dst.Position(), 1);

  ExpectCode(10148, [&] { dst.LoadFromStreamWithPosition(src, -2, 4); });
  EXPECT_EQ(src.Position(), 3);
  // A size from damaged data that reaches past the largest position.
  for (int64_t from : {int64_t{0}, int64_t{10}}) {
    // From 10, start plus count would overflow int64_t; from 0 it would not. Both must end as an
    // ordinary failed read naming the start, with the positions restored.
    const std::string what =
        ExpectCode(10148, [&] { dst.LoadFromStreamWithPosition(src, from, std::numeric_limits<int64_t>::max()); });
    const std::string where = "Position = " + std::to_string(from) + ", Stream size = 12";
    EXPECT_NE(what.find(where), std::string::npos) << what;
    EXPECT_EQ(src.Position(), 3);
    EXPECT_EQ(dst.Position(), 1);
  }
  // A negative size is not an error: it copies nothing and leaves the target empty.
  dst.LoadFromStreamWithPosition(src, 5, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(dst.StreamSize(), 0);
  dst.LoadFromStreamWithPosition(src, 2, 4);
  EXPECT_EQ(std::string(dst.Buffer(), 4), "2345");
  // Unlike the call with a position, this one loads the whole source, although the source stands
  // at 3.
  dst.LoadFromStream(src);
  EXPECT_EQ(std::string(dst.Buffer(), 12), "0123456789AB");
}

TEST(BlockCopy, AStreamRefusingToGoBackAfterTheCopyReportsToTheCaller) {
  // The positions are put back as the copy's scope ends: a refused seek
  // there reaches the caller, and only the copy's own error when it failed.
  class TStuckStream : public TQLVMemoryStream {
   public:
    bool Refuse = false;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
      // Rejects just the absolute seek to 1, the position this stream holds before each copy, so
      // the copying itself goes through and the way back fails.
      if (Refuse && origin == soBeginning && offset == 1) RaiseQLV(4242, "stuck");
      return TQLVMemoryStream::Seek(offset, origin);
    }
  };
  TQLVMemoryStream src;
  FillStream(src, "abcdef");
  TStuckStream stuck;
  stuck.Write("x", 1);
  stuck.Refuse = true;
  ExpectCode(4242, [&] { src.SaveToStream(stuck); });
  // The data had arrived in full behind the x before the seek back raised its error.
  EXPECT_EQ(std::string(stuck.Buffer(), 7), "xabcdef");
  auto backToOne = [&] {
    // Lifted for the move, since 1 is the very offset the override rejects.
    stuck.Refuse = false;
    stuck.SetPosition(1);
    stuck.Refuse = true;
  };
  backToOne();
  ExpectCode(4242, [&] { stuck.LoadFromStreamWithPosition(src, 0, 6); });
  EXPECT_EQ(std::string(stuck.Buffer(), 6), "abcdef");
  // The copy failing first: its error arrives, not the seek's.
  backToOne();
  // Only 3 of the 5 bytes exist from position 3, so the copy fails while the seek back is still
  // refused; 10148 must win over 4242.
  ExpectCode(10148, [&] { stuck.LoadFromStreamWithPosition(src, 3, 5); });
}

TEST(BlockCopy, BlockSizeZeroIsRefused) {
  TQLVMemoryStream a, b;
  // Both streams are empty, so the block size must be checked even when there is nothing to copy.
  // Saving and loading have separate codes.
  a.SetBlockSize(0);
  ExpectCode(10418, [&] { a.SaveToStream(b); });
  ExpectCode(10419, [&] { a.LoadFromStream(b); });
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("qlv_streams_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(FileStreamTest, MissingFileNamesItselfAndTheMode) {
  const std::string name = Path("missing.bin");
  EXPECT_EQ(ExpectCode(10105, [&] { TQLVFileStream f(name, fmOpenRead); }),
            "Cannot open file. FileName = " + name + ", Mode = 0 - Native error: 10105");
  // Failing to create has its own code, 10104, as opposed to 10105 for opening.
  ExpectCode(10104, [&] { TQLVFileStream f(Path("no/such/dir.bin"), fmCreate); });
}

TEST_F(FileStreamTest, SaveLoadSizeAndZeroFill) {
  const std::string name = Path("data.bin");
  TQLVMemoryStream m;
  std::string data(250000, '\0');
  // A period of 251 does not divide the usual power-of-two block sizes, so a block copied to the
  // wrong place would not match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  FillStream(m, data);
  m.SaveToFile(name);
  TQLVMemoryStream back;
  back.LoadFromFile(name);
  ASSERT_EQ(back.StreamSize(), 250000);
  EXPECT_EQ(std::memcmp(back.Buffer(), data.data(), data.size()), 0);

  TQLVFileStream f(name, fmOpenReadWrite);
  EXPECT_EQ(f.Size(), 250000);
  f.SetPosition(200000);
  // Cutting the file below the position moves it from 200000 to the new end.
  f.SetSize(100);
  EXPECT_EQ(f.Position(), 100);
  EXPECT_EQ(f.Seek(-1, soBeginning), -1);
  f.SetSize(5000);
  // The first 100 bytes still hold old data, so this has to overwrite the file from its start, not
  // just the added part. It finishes at the end, position 5000.
  f.ZeroFill();
  EXPECT_EQ(f.Position(), 5000);
  f.SetPosition(0);
  // Filled with x so that a zero found later must have come from the file.
  std::vector<char> buf(6000, 'x');
  EXPECT_EQ(f.Read(buf.data(), 6000), 5000);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(buf[i], 0) << i;
}

// Sharing from the mode keeps out other file streams; what it refuses fails
// with the open or create code, and a refused create leaves the file alone.
TEST_F(FileStreamTest, SharingFromTheModeKeepsOutOtherStreams) {
  const std::string name = Path("shared.bin");
  {
    TQLVFileStream f(name, fmCreate);
    f.Write("abc", 3);
  }
  const std::string narrow = Path("shared.bin");
  // Widening char by char gives the same name only while the path is plain ASCII.
  const std::u16string wide(narrow.begin(), narrow.end());
  struct Case {
    const char* what;
    uint16_t held;
    uint16_t second;
    bool admitted;
  } cases[] = {
      {"deny write admits a reader", fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyNone, true},
      {"deny write refuses a writer", fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyNone, false},
      {"deny write refuses a write-only stream", fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
      {"deny read refuses a reader", fmOpenWrite | fmShareDenyRead, fmOpenRead | fmShareDenyNone, false},
      {"deny read admits a write-only stream", fmOpenWrite | fmShareDenyRead, fmOpenWrite | fmShareDenyNone, true},
      {"a writer refuses a stream denying writes", fmOpenReadWrite | fmShareDenyNone, fmOpenRead | fmShareDenyWrite,
       false},
      {"compatibility mode shares nothing", fmOpenRead | fmShareCompat, fmOpenRead | fmShareDenyNone, false},
      {"deny none shares everything", fmOpenReadWrite | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays open while the second stream is tried and closes at the end of each round, so the
    // cases do not affect one another.
    TQLVFileStream held(name, c.held);
    if (c.admitted) {
      EXPECT_NO_THROW(TQLVFileStream(name, c.second));
    } else {
      ExpectCode(10105, [&] { TQLVFileStream(name, c.second); });
    }
  }
  {
    TQLVFileStream reader(name, fmOpenRead | fmShareDenyWrite);
    ExpectCode(10104, [&] { TQLVFileStream(name, fmCreate); });
    // By a Unicode name $20 denies writing too (and $10 denies everything).
    ExpectCode(10105, [&] { TQLVFileStream(wide, fmOpenReadWrite); });
    EXPECT_NO_THROW(TQLVFileStream(wide, fmOpenRead));
    ExpectCode(10105, [&] { TQLVFileStream(wide, fmOpenRead | fmShareDenyRead); });
  }
  {
    // The holder is now opened by the Unicode name and the newcomer by the narrow one: sharing
    // must hold across both kinds of name.
    TQLVFileStream byWide(wide, fmOpenRead | fmShareDenyWrite);
    ExpectCode(10105, [&] { TQLVFileStream(name, fmOpenReadWrite | fmShareDenyNone); });
  }
  TQLVMemoryStream back;
  back.LoadFromFile(name);
  // The three bytes written at the start are still there, so the create refused above did not
  // truncate the file.
  EXPECT_EQ(back.StreamSize(), 3);
}

TEST_F(FileStreamTest, UnicodeNameAndInvalidModes) {
  { TQLVFileStream data(Path("data.bin"), fmCreate); }
  const std::u16string name = u"\u0416.bin";
  const std::string narrow = Path("x");
  // Drops the placeholder x from the path to keep the folder and its separator, then appends the
  // Unicode name.
  const std::u16string wide = std::u16string(narrow.begin(), narrow.end() - 1) + name;
  {
    TQLVFileStream f(wide, fmCreate);
    WriteStreamWideString(u"hi", f, 1);
    // The narrow file name stays empty for a stream opened by a Unicode name.
    EXPECT_TRUE(f.FileName().empty());
  }
  TQLVFileStream g(wide, fmOpenRead);
  EXPECT_EQ(ReadStreamWideString(g, 1), u"hi");
  // The file exists, so the refusal comes from the access value 3, which is no valid mode.
  ExpectCode(10105, [&] { TQLVFileStream f(Path("data.bin"), 3); });
  EXPECT_TRUE(WideFileExists(wide));
  EXPECT_TRUE(FileExistsAnsiOrUnicode("", wide));
  EXPECT_FALSE(FileExistsAnsiOrUnicode(Path("data.bin"), wide + u"x"));  // the Unicode name decides
  EXPECT_TRUE(AnsiFileExists(Path("data.bin")));
  EXPECT_FALSE(AnsiFileExists(dir_.string()));  // a folder is not a file
  EXPECT_FALSE(FileExistsAnsiOrUnicode("", u""));
}

}  // namespace
}  // namespace qlv
