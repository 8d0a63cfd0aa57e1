/*
 * Checks the little-endian storage of fixed-size integers, characters and floats, the ten-byte
 * extended format, and the writer and reader that string such fields together. Single values go
 * through templates that compare bytes in both directions, so an encoder and a decoder sharing one
 * mistake cannot hide each other. The record test then writes a mixed sequence of fields into one
 * vector and reads it back in the same order. The last test drives the reader past its end and
 * expects the owner's error code, the exact message and an unmoved position.
 */
#include "engine/base/QLVCoding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

// These run at compile time, so ByteSwap has to stay usable in constant expressions. One byte
// swaps to itself, and the char16_t case covers a character type beside the plain integers.
static_assert(ByteSwap(uint8_t{0x12}) == 0x12);
static_assert(ByteSwap(uint16_t{0x1234}) == 0x3412);
static_assert(ByteSwap(char16_t{0x00FF}) == 0xFF00);
static_assert(ByteSwap(uint32_t{0x12345678}) == 0x78563412);
static_assert(ByteSwap(uint64_t{0x0102030405060708}) == 0x0807060504030201);

// The value at an odd address between guard bytes: exactly its own bytes
// are written, and they read back bit for bit.
template <class T>
Bytes EncodedBetweenGuards(T value) {
  // One guard on each side: a 4-byte value gets a 6-byte buffer and occupies indices 1 to 4.
  Bytes buffer(sizeof(T) + 2, 0x5A);
  EncodeFixed(buffer.data() + 1, value);
  EXPECT_EQ(buffer.front(), 0x5A);
  EXPECT_EQ(buffer.back(), 0x5A);
  // Compared as integers of the same width, because as floats a NaN would never equal itself and
  // -0.0 would equal 0.0.
  EXPECT_EQ(std::bit_cast<coding_internal::Bits<T>>(DecodeFixed<T>(buffer.data() + 1)),
            std::bit_cast<coding_internal::Bits<T>>(value));
  // The guards are cut off, so callers compare the value's own bytes only.
  return Bytes(buffer.begin() + 1, buffer.end() - 1);
}

// Checks each direction against the literal bytes on its own: the value must encode to them, and
// they must decode to the value even though the encoder never produced this copy.
template <class T>
void ExpectKnown(T value, const Bytes& expected) {
  // The unary plus promotes one-byte types to int, so the trace shows a number and not a
  // character.
  SCOPED_TRACE(testing::Message() << sizeof(T) << "-byte " << +value);
  EXPECT_EQ(EncodedBetweenGuards(value), expected);
  EXPECT_EQ(std::bit_cast<coding_internal::Bits<T>>(DecodeFixed<T>(expected.data())),
            std::bit_cast<coding_internal::Bits<T>>(value));
}

// Each expected list has the least significant byte first. For example -2 as int16_t is 0xFFFE and
// is stored FE FF, while 1.0f has the bits 0x3F800000 and is stored 00 00 80 3F.
TEST(Coding, FixedKnownAnswers) {
  ExpectKnown<uint8_t>(0xAB, {0xAB});
  ExpectKnown<int8_t>(-128, {0x80});
  ExpectKnown<uint16_t>(0x1234, {0x34, 0x12});
  ExpectKnown<int16_t>(-2, {0xFE, 0xFF});
  ExpectKnown<char16_t>(u'\u0100', {0x00, 0x01});
  ExpectKnown<uint32_t>(0x12345678, {0x78, 0x56, 0x34, 0x12});
  ExpectKnown<int32_t>(std::numeric_limits<int32_t>::min(), {0x00, 0x00, 0x00, 0x80});
  ExpectKnown<uint64_t>(0x0102030405060708, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
  ExpectKnown<int64_t>(-2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ExpectKnown<float>(1.0f, {0x00, 0x00, 0x80, 0x3F});
  ExpectKnown<float>(-0.1f, {0xCD, 0xCC, 0xCC, 0xBD});
  ExpectKnown<double>(-2.5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0});
  ExpectKnown<double>(0.1, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F});
}

// The typed suite runs its body once for each type in the list, so a newly supported type is
// covered by adding it there.
template <class T>
class CodingLimits : public testing::Test {};
using FixedTypes =
    testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t, int64_t, float, double>;
TYPED_TEST_SUITE(CodingLimits, FixedTypes);

// Byte i of an integer is bits 8i..8i+7 of its two's complement, whatever
// the host; floats keep every bit (signed zero, infinities, NaN payloads).
TYPED_TEST(CodingLimits, RoundTripAtTheLimits) {
  using T = TypeParam;
  using L = std::numeric_limits<T>;
  // For integers lowest() and min() are the same value; for floats min() is the smallest positive
  // normal number and lowest() the most negative finite one, so both are needed.
  std::vector<T> values = {T{0}, L::max(), L::lowest(), L::min()};
  // In two's complement -1 has every bit set, which shows up any lost or sign-damaged byte.
  if constexpr (std::is_signed_v<T>) values.push_back(T(-1));
  if constexpr (std::is_floating_point_v<T>) {
    // Setting the lowest bit gives a NaN that differs from the default one, 0x7FC00001 for float,
    // so a conversion that replaced NaNs by a standard one would fail.
    values.insert(values.end(), {T(-0.0), L::denorm_min(), L::infinity(), -L::infinity(),
                                 std::bit_cast<T>(std::bit_cast<coding_internal::Bits<T>>(L::quiet_NaN()) | 1)});
  }
  for (const T value : values) {
    const Bytes bytes = EncodedBetweenGuards(value);
    // The expected bytes come from shifts and not from memory, so the host's byte order cannot
    // leak in: for 0x1234, i = 0 gives 0x34 and i = 1 gives 0x12.
    const auto bits = std::bit_cast<coding_internal::Bits<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) EXPECT_EQ(bytes[i], static_cast<uint8_t>(bits >> (8 * i))) << i;
  }
}

// A value with its ten stored bytes, lowest first. For -2.5 the mantissa is 0xA000000000000000,
// which is 1.25 with the integer bit explicit, and the last two bytes form 0xC000: the sign bit
// plus exponent 0x4000, one above the bias 0x3FFF, so -1.25 * 2.
struct ExtendedCase {
  long double value;
  Bytes bytes;
};

// 80-bit values: mantissa with its integer bit, then sign and exponent.
const ExtendedCase kExtendedCases[] = {
    {1.0L, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x3F}},
    {-2.5L, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x00, 0xC0}},
    {3.14159265358979323846264338327950288L, {0x35, 0xC2, 0x68, 0x21, 0xA2, 0xDA, 0x0F, 0xC9, 0x00, 0x40}},
    {0.0L, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {-0.0L, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
    {std::numeric_limits<long double>::infinity(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x7F}},
    {-std::numeric_limits<long double>::infinity(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF}},
    {std::numeric_limits<long double>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F}},
    {-std::numeric_limits<long double>::min(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x80}},
    {std::numeric_limits<long double>::denorm_min(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {std::numeric_limits<long double>::min() - std::numeric_limits<long double>::denorm_min(),
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00}},
};

// Both the host's own form and the conversion other hosts use give the
// stored bytes, and read them back to the same value.
TEST(Coding, ExtendedKnownAnswers) {
  // On a host whose long double has another precision the literals would round differently and
  // could not match the bytes, so the build stops here.
  static_assert(std::numeric_limits<long double>::digits == 64, "the cases are x87 values");
  using Encode = void (*)(uint8_t*, long double);
  using Decode = long double (*)(const uint8_t*);
  // Each encoder is paired with its own decoder, and both pairs must meet the same table. The
  // native pair has to stay first, since the trace label below compares against paths[0].
  const std::pair<Encode, Decode> paths[] = {
      {EncodeExtended, DecodeExtended},
      {coding_internal::EncodeExtendedPortable, coding_internal::DecodeExtendedPortable},
  };
  for (const auto& [encode, decode] : paths) {
    for (const ExtendedCase& c : kExtendedCases) {
      SCOPED_TRACE(testing::Message() << c.value << (encode == paths[0].first ? " native" : " portable"));
      // One byte more than the format needs: a long double takes up more than ten bytes in memory,
      // so copying the whole object would hit the guard.
      Bytes out(kExtendedSize + 1, 0x5A);
      encode(out.data(), c.value);
      EXPECT_EQ(out.back(), 0x5A);
      out.pop_back();
      EXPECT_EQ(out, c.bytes);
      const long double back = decode(c.bytes.data());
      EXPECT_EQ(back, c.value);
      // The comparison above treats -0.0 and 0.0 as equal, so the sign is checked separately.
      EXPECT_EQ(std::signbit(back), std::signbit(c.value));
    }
    // NaN is kept out of the table because it does not compare equal to itself. Its stored form is
    // fixed here as a positive quiet NaN, and reading that back is tested with isnan.
    Bytes nan(kExtendedSize);
    encode(nan.data(), std::numeric_limits<long double>::quiet_NaN());
    EXPECT_EQ(nan, (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xFF, 0x7F}));
    EXPECT_TRUE(std::isnan(decode(nan.data())));
  }
}

// One record through the writer: the bytes are known, and the reader gives
// back every field with the position moving by each field's size.
TEST(Coding, WriterAppendsAndReaderReadsBack) {
  Bytes out = {0xEE};  // the writer appends after what is there
  TQLVByteWriter w(out);
  w.Write<uint8_t>(0xAB);
  w.Write<int16_t>(-2);
  w.Write<uint32_t>(0x12345678);
  w.Write<int64_t>(std::numeric_limits<int64_t>::min());
  w.Write<char16_t>(u'\u0100');
  w.Write<float>(-0.1f);
  w.Write<double>(0.1);
  w.WriteExtended(-2.5L);
  const uint8_t tail[] = {1, 2, 3};
  w.WriteBytes(tail);
  w.WriteBytes({});
  // The position counts the byte that was there before: 1 + 1 + 2 + 4 + 8 + 2 + 4 + 8 + 10 + 3 =
  // 43. Nothing needs flushing before the vector is inspected.
  EXPECT_EQ(w.Position(), out.size());
  EXPECT_EQ(out, FromHex("EE"
                         "AB"
                         "FEFF"
                         "78563412"
                         "0000000000000080"
                         "0001"
                         "CDCCCCBD"
                         "9A9999999999B93F"
                         "00000000000000A000C0"
                         "010203"));

  // The second argument is the error code to raise on a short read; no read in this test should
  // reach it.
  TQLVBoundedReader r(out, 1);
  r.Skip(1);
  EXPECT_EQ(r.Read<uint8_t>(), 0xAB);
  EXPECT_EQ(r.Read<int16_t>(), -2);
  EXPECT_EQ(r.Read<uint32_t>(), 0x12345678u);
  EXPECT_EQ(r.Read<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r.Read<char16_t>(), u'\u0100');
  // The skipped byte plus the fields so far: 1 + 1 + 2 + 4 + 8 + 2 = 18.
  EXPECT_EQ(r.Position(), 18u);
  EXPECT_EQ(r.Read<float>(), -0.1f);
  EXPECT_EQ(r.Read<double>(), 0.1);
  EXPECT_EQ(r.ReadExtended(), -2.5L);
  EXPECT_EQ(r.Remaining(), 3u);
  const std::span<const uint8_t> view = r.ReadSpan(2);
  // Since the span points into the vector, it is valid only while the vector keeps its storage.
  EXPECT_EQ(view.data(), out.data() + out.size() - 3);  // in place, not a copy
  uint8_t last[1] = {};
  r.ReadBytes(last);
  EXPECT_EQ(last[0], 3);
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_EQ(r.Position(), r.Size());
  EXPECT_TRUE(r.ReadSpan(0).empty());  // nothing is always there
  r.Skip(0);
}

// Whatever would pass the end raises the owner's code with the short read's
// text and leaves the reader as it was; reads that fit still work after.
TEST(Coding, ReaderRaisesItsCodeAtTheEndAndStaysUsable) {
  const Bytes input = {0x01, 0x02, 0x03, 0x04, 0x05};
  TQLVBoundedReader r(input, 777);
  // Three of the five bytes remain, so every request in the table asks for more than is left.
  r.Skip(2);
  uint8_t out[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  // Pairs the block size expected in the message with the failing call. SIZE_MAX is reported as
  // the largest signed 64-bit number; adding it to position 2 would wrap round to 1 and look in
  // range, so the check cannot rely on that sum.
  const std::pair<const char*, std::function<void()>> tooFar[] = {
      {"4", [&] { (void)r.Read<uint32_t>(); }},
      {"4", [&] { r.ReadBytes(out); }},
      {"4", [&] { (void)r.ReadSpan(4); }},
      {"4", [&] { r.Skip(4); }},
      {"8", [&] { (void)r.Read<double>(); }},
      {"10", [&] { (void)r.ReadExtended(); }},
      {"9223372036854775807", [&] { r.Skip(SIZE_MAX); }},  // no wrap-around past the end
  };
  for (const auto& [wanted, read] : tooFar) {
    SCOPED_TRACE(wanted);
    // The message gives the bytes still available as bytes read, although the reader consumes none
    // of them.
    EXPECT_EQ(ExpectCode(777, read),
              std::string("Cannot read from stream. Position = 2, Stream size = 5, Block size = ") + wanted +
                  ", Bytes Read = 3 - Native error: 00777");
    EXPECT_EQ(r.Position(), 2u);
    EXPECT_EQ(r.Remaining(), 3u);
  }
  // The failed ReadBytes did not hand over even the three bytes it could have supplied.
  EXPECT_EQ(Bytes(out, out + 4), Bytes(4, 0xCC));

  EXPECT_EQ(r.Read<uint16_t>(), 0x0403);
  EXPECT_EQ(r.Read<uint8_t>(), 0x05);
  EXPECT_EQ(
      ExpectCode(777, [&] { (void)r.Read<uint8_t>(); }),
      "Cannot read from stream. Position = 5, Stream size = 5, Block size = 1, Bytes Read = 0 - Native error: 00777");

  // Seeking may reach the end but not pass it; a failed seek moves nothing.
  EXPECT_EQ(ExpectCode(777, [&] { r.Seek(6); }),
            "Cannot set stream position to 6. Position = 5, Size = 5 - Native error: 00777");
  // The largest possible target is refused too and leaves the position at the end.
  EXPECT_EQ(CodeOf([&] { r.Seek(SIZE_MAX); }), 777);
  EXPECT_EQ(r.Position(), 5u);
  r.Seek(0);
  EXPECT_EQ(r.Read<uint32_t>(), 0x04030201u);
  r.Seek(5);
  EXPECT_EQ(r.Remaining(), 0u);

  // A reader over no bytes begins at its end: the smallest read fails, while an empty span can
  // still be taken.
  TQLVBoundedReader empty({}, 30);
  EXPECT_EQ(
      ExpectCode(30, [&] { (void)empty.Read<uint8_t>(); }),
      "Cannot read from stream. Position = 0, Stream size = 0, Block size = 1, Bytes Read = 0 - Native error: 00030");
  EXPECT_TRUE(empty.ReadSpan(0).empty());
}

}  // namespace
}  // namespace qlv
