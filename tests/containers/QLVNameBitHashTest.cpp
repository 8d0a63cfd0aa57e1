/*
 * Pins down the stored bytes of a name array and a bit array and the memory use of a hash array.
 * For the first two the tests save an object, compare the bytes, load them into another object and
 * then feed in damaged bytes, expecting a given error code and an object left usable or empty. The
 * hash array tests append values picked so that their bucket is known, then follow the counts and
 * page sizes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/containers/QLVBitsArray.h"
#include "engine/containers/QLVHashArray.h"
#include "engine/containers/QLVObjectNameArray.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "support/StreamBytes.h"

namespace qlv {
namespace {

using namespace test;

// The stored form of the names AB and C. The damage cases change single bytes in a copy and rely
// on its offsets: the count at 4, the length of the first entry at 8.
const std::vector<uint8_t> kABandC = {0x16, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0x41, 0, 0x42, 0, 2, 0, 0, 0, 0x43, 0};

TEST(ObjectNameArray, StreamFormAndRoundTrip) {
  TQLVObjectNameArray a;
  TQLVMemoryStream s;
  a.SaveToStream(s, false);
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>{8, 0, 0, 0, 0, 0, 0, 0}));
  a.Add(u"AB");
  a.Add(u"C");
  // With true the size is worked out and returned without writing: 8 for the header, 4 + 4 for AB
  // and 4 + 2 for C make 22.
  EXPECT_EQ(a.SaveToStream(s, true), 22);
  EXPECT_EQ(s.StreamSize(), 8);  // counting writes nothing
  s.Reset();
  a.SaveToStream(s, false);
  EXPECT_EQ(StreamBytes(s), kABandC);

  WriteStreamInt32(0x5A5A, s, 1);  // whatever follows stays unread
  s.SetPosition(0);
  TQLVObjectNameArray b;
  b.Add(u"old");
  b.LoadFromStream(s);
  EXPECT_EQ(s.Position(), 22);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(b.GetString(0), u"AB");
  EXPECT_EQ(b.GetString(1), u"C");
  EXPECT_EQ(b.ItemOffset(1), 16);
  // An index out of range gives an empty string, not an exception.
  EXPECT_EQ(b.GetString(5), u"");
  EXPECT_EQ(b.GetString(-1), u"");
}

TEST(ObjectNameArray, EditsMoveLaterEntries) {
  {
    TQLVObjectNameArray a;
    a.Add(u"AB");
    a.Add(u"C");
    a.SetString(0, u"ABCD");
    // ABCD takes 4 + 8 bytes from offset 8, which moves C from 16 to 20; its own 6 bytes end at
    // 26.
    EXPECT_EQ(a.ItemOffset(1), 20);
    EXPECT_EQ(a.TotalSize(), 26);
    a.Delete(0);
    EXPECT_EQ(a.ItemOffset(0), 8);
    EXPECT_EQ(a.TotalSize(), 14);
    EXPECT_EQ(a.GetString(0), u"C");
  }
  TQLVObjectNameArray a;
  a.Add(u"AB");
  a.Add(u"C");
  a.SetString(0, u"ABCD");
  EXPECT_EQ(a.ItemOffset(1), 20);
  EXPECT_EQ(a.TotalSize(), 26);
  EXPECT_EQ(a.GetString(1), u"C");
  a.SetString(1, u"");
  // One UTF-16 unit, so the entry shrinks to 4 + 2 bytes and the next starts at 14.
  a.SetString(0, u"\u0416");
  EXPECT_EQ(a.GetString(0), u"\u0416");
  EXPECT_EQ(a.ItemOffset(1), 14);
  EXPECT_EQ(a.GetString(1), u"");
  a.SetString(1, u"xyz");
  a.SetString(7, u"ignored");
  a.Delete(0);
  EXPECT_EQ(a.Count(), 1);
  EXPECT_EQ(a.ItemOffset(0), 8);
  EXPECT_EQ(a.TotalSize(), 18);
  EXPECT_EQ(a.GetString(0), u"xyz");
  a.Delete(3);
  a.Delete(0);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.TotalSize(), 8);

  // Many names force several regrowths; all must survive them.
  TQLVObjectNameArray big;
  for (int i = 0; i < 2000; ++i) big.Add(u"name" + std::u16string(static_cast<size_t>(i % 37), u'x'));
  TQLVObjectNameArray copy;
  copy.Assign(&big);
  // Clearing the source shows that the copy has its own storage.
  big.Clear();
  EXPECT_EQ(big.Count(), 0);
  big.Add(u"Z");
  EXPECT_EQ(big.ItemOffset(0), 8);
  ASSERT_EQ(copy.Count(), 2000);
  for (int i = 0; i < 2000; i += 97) {
    EXPECT_EQ(copy.GetString(i), u"name" + std::u16string(static_cast<size_t>(i % 37), u'x'));
  }
  // A null source leaves the copy as it was.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 2000);
}

TEST(ObjectNameArray, DamagedStreamsAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  auto with = [](size_t at, uint8_t v) {
    std::vector<uint8_t> b = kABandC;
    b[at] = v;
    return b;
  };
  // Worked from the 22 good bytes: a count of 3 asks for an entry where the data ends, a count of
  // 1 leaves the last 6 bytes unclaimed, and 0x80 at offset 7 sets the sign bit of the
  // little-endian count.
  const Case cases[] = {
      {"no TotalSize", {0x16, 0}, 11955},
      {"TotalSize beyond the stream", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, 11956},
      {"TotalSize below the header", {6, 0, 0, 0, 0, 0}, 11956},
      {"truncated entries", std::vector<uint8_t>(kABandC.begin(), kABandC.end() - 1), 11956},
      {"count too large", with(4, 3), 11956},
      {"count negative", with(7, 0x80), 11956},
      {"entry length beyond TotalSize", with(8, 40), 11956},
      {"odd entry length", with(8, 3), 11956},
      {"entries short of TotalSize", with(4, 1), 11956},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLVMemoryStream s;
    FillStream(s, c.bytes);
    TQLVObjectNameArray a;
    a.Add(u"before");
    ExpectCode(c.code, [&] { a.LoadFromStream(s); });
    // Refused loads leave a usable array.
    a.Add(u"after");
    EXPECT_EQ(a.GetString(a.Count() - 1), u"after");
  }
  TQLVMemoryStream s;
  FillStream(s, {0, 0, 0, 0});
  TQLVObjectNameArray a;
  a.Add(u"x");
  a.LoadFromStream(s);  // TotalSize 0 gives an empty array
  EXPECT_EQ(a.Count(), 0);
}

TEST(BitsArray, StreamFormAndRoundTrip) {
  TQLVBitsArray a;
  a.SetSize(10);
  a.SetBit(0, true);
  a.SetBit(9, true);
  TQLVMemoryStream s;
  a.SaveToStream(s);
  // Bit count 10, set bits 2, then the bits from the lowest up: bit 0 is 0x01 in the first byte
  // and bit 9, being 8 + 1, is 0x02 in the second.
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>{0x0A, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x02}));
  s.SetPosition(0);
  TQLVBitsArray b;
  b.LoadFromStream(s);
  EXPECT_EQ(b.Size(), 10);
  EXPECT_EQ(b.NonZeroBitCount(), 2);
  EXPECT_TRUE(b.GetBit(9));
  EXPECT_FALSE(b.GetBit(8));

  TQLVBitsArray empty;
  s.Reset();
  empty.SaveToStream(s);
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>(8, 0)));
  s.SetPosition(0);
  b.LoadFromStream(s);
  EXPECT_EQ(b.Size(), 0);
}

TEST(BitsArray, SizeChangesKeepTheCount) {
  TQLVBitsArray a;
  a.SetSize(20);
  a.SetBit(3, true);
  a.SetBit(15, true);
  a.SetBit(4, true);
  a.SetBit(4, true);  // no change, no count
  EXPECT_EQ(a.NonZeroBitCount(), 3);
  a.SetBit(4, false);
  // Bit 15 goes with the cut, and bit 4 was cleared, so bit 3 alone is counted.
  a.SetSize(8);
  EXPECT_EQ(a.NonZeroBitCount(), 1);
  a.SetSize(6);
  a.SetSize(4);  // bit 3 survives, nothing beyond the size may come back
  a.SetSize(20);
  EXPECT_EQ(a.NonZeroBitCount(), 1);
  int32_t n = -1;
  ASSERT_TRUE(a.Find(true, n));
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(a.GetBit(15));

  TQLVBitsArray b;
  EXPECT_FALSE(b.Find(false, n));
  b.SetSize(16);
  for (int i = 0; i <= 4; ++i) b.SetBit(i, true);
  ASSERT_TRUE(b.Find(false, n));
  EXPECT_EQ(n, 5);
  for (int i = 5; i < 16; ++i) b.SetBit(i, true);
  EXPECT_FALSE(b.Find(false, n));
  EXPECT_EQ(ExpectCode(10394, [&] { b.GetBit(16); }), "Invalid bit no = 16, number of bits = 16 - Native error: 10394");
  ExpectCode(10395, [&] { b.SetBit(-1, true); });
}

TEST(BitsArray, DamagedStreamsAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // The set-bit count is checked against the bits: 0x01 and 0x02 hold two set bits, so a stored 1
  // is refused. Ten bits need two bytes, so a single one is too few.
  const Case cases[] = {
      {"short BitCount", {10, 0}, 10401},
      {"short count", {10, 0, 0, 0, 2}, 10426},
      {"negative BitCount", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 10401},
      {"count above BitCount", {2, 0, 0, 0, 3, 0, 0, 0, 0xFF}, 10426},
      {"count disagrees with the bits", {10, 0, 0, 0, 1, 0, 0, 0, 0x01, 0x02}, 10426},
      {"huge BitCount", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0}, 10402},
      {"missing bit bytes", {10, 0, 0, 0, 1, 0, 0, 0, 0x01}, 10402},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLVMemoryStream s;
    FillStream(s, c.bytes);
    TQLVBitsArray a;
    ExpectCode(c.code, [&] { a.LoadFromStream(s); });
    EXPECT_EQ(a.Size(), 0);
  }
}

TEST(HashArray, AppendAnswersNewOrSeen) {
  // The low 8 bits choose the bucket: 257 and 513 both end in 0x01, while 2 opens another. Two
  // buckets with room for 100 values of 4 bytes each come to 800.
  TQLVHashArray h(0, 100, 0, 8);
  EXPECT_EQ(h.MaxKeyCount(), 255u);
  EXPECT_TRUE(h.Append(257));
  EXPECT_FALSE(h.Append(257));
  EXPECT_EQ(h.ValueElementCount(), 1u);
  EXPECT_EQ(h.KeyElementCount(), 1u);
  EXPECT_TRUE(h.Append(513));  // same bucket
  EXPECT_EQ(h.KeyElementCount(), 1u);
  EXPECT_TRUE(h.Append(2));
  EXPECT_EQ(h.KeyElementCount(), 2u);
  EXPECT_EQ(h.DataMemAllocated(), 800);

  // The 101st value of one bucket enlarges its page from 400 to 800 bytes.
  TQLVHashArray g(0, 100, 0, 8);
  // Shifting by 8 leaves the low 8 bits zero, so the values all share bucket 0.
  for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(g.Append(i << 8));
  EXPECT_EQ(g.ReallocMemCount(), 0);
  EXPECT_EQ(g.DataMemAllocated(), 400);
  EXPECT_TRUE(g.Append(100u << 8));
  EXPECT_EQ(g.ReallocMemCount(), 1);
  EXPECT_EQ(g.DataMemAllocated(), 800);
  for (uint32_t i = 0; i <= 100; ++i) ASSERT_FALSE(g.Append(i << 8));
  EXPECT_EQ(g.TotalMemAllocated(), g.KeyMemAllocated() + 800);
}

// A bucket grows by doubling, never by less than AllocBy: with a step of 1
// (a row estimate far below the real count) 10,000 values of one bucket take
// 14 enlargements, not 9,999.
TEST(HashArray, BucketsGrowGeometrically) {
  TQLVHashArray g(0, 100, 0, 8);
  for (uint32_t i = 0; i <= 200; ++i) ASSERT_TRUE(g.Append(i << 8));
  EXPECT_EQ(g.ReallocMemCount(), 2);  // 100 -> 200 -> 400 values
  EXPECT_EQ(g.DataMemAllocated(), 1600);

  TQLVHashArray one(0, 1, 0, 8);
  for (uint32_t i = 0; i < 10000; ++i) ASSERT_TRUE(one.Append(i << 8));
  // The 8193rd value causes the last doubling, as 2^13 is 8192 and 2^14 is 16384.
  EXPECT_EQ(one.ReallocMemCount(), 14);  // 1, 2, 4, ... 16384 values
  EXPECT_EQ(one.DataMemAllocated(), 16384 * 4);
  for (uint32_t i = 0; i < 10000; ++i) ASSERT_FALSE(one.Append(i << 8));
  EXPECT_TRUE(one.Append(10000u << 8));
}

TEST(HashArray, BucketBitsAndErrors) {
  // Bits 4..5 select one of four buckets.
  TQLVHashArray h(4, 10, 4, 2);
  const uint32_t data = 0xDEADBEEF;
  // The first constructor argument gives each value 4 bytes of data. 0x10, 0x0F and 0x30 go to
  // buckets 1, 0 and 3, which makes three in use.
  EXPECT_TRUE(h.Append(0x10, &data));
  EXPECT_TRUE(h.Append(0x0F, &data));
  EXPECT_TRUE(h.Append(0x30, &data));
  EXPECT_EQ(h.KeyElementCount(), 3u);
  ExpectCode(11662, [] { TQLVHashArray bad(0, 10, 0, 0); });
  ExpectCode(11662, [] { TQLVHashArray bad(0, 10, 0, 32); });
  // Made without room for data, so appending a value with data is refused and FindData has nothing
  // to give.
  TQLVHashArray noData(0, 10, 0, 4);
  ExpectCode(11665, [&] { noData.Append(1, &data); });
  EXPECT_EQ(noData.FindData(1), nullptr);

  // The data kept beside a value is found by the value and can be changed.
  ASSERT_NE(h.FindData(0x30), nullptr);
  uint32_t read;
  std::memcpy(&read, h.FindData(0x30), 4);
  EXPECT_EQ(read, data);
  const uint32_t other = 7;
  // FindData points into the stored data, so writing through it changes what is kept; memcpy asks
  // nothing of the pointer's alignment.
  std::memcpy(h.FindData(0x30), &other, 4);
  std::memcpy(&read, h.FindData(0x30), 4);
  EXPECT_EQ(read, 7u);
  EXPECT_EQ(h.FindData(0x20), nullptr);  // same bucket, not held
  EXPECT_EQ(h.FindData(0x00), nullptr);  // empty bucket
}

}  // namespace
}  // namespace qlv
