#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVLocale.h"
#include "support/StreamBytes.h"

namespace qlv {
namespace {

using namespace test;

class VariantTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatLocale("en_US"); }
  void TearDown() override { SetFormatLocale(""); }
};

TEST_F(VariantTest, FreshValueIsNullOfItsType) {
  TQLVVariant v(bftSignedInt32);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.AdvDataType(), aftInteger);
  EXPECT_EQ(v.DataSize(), 0);
  EXPECT_EQ(v.StrLen(), -1);
  EXPECT_EQ(v.AsString(), "");
  EXPECT_EQ(v.AsWideString(), u"");
  EXPECT_EQ(ExpectCode(30016, [&] { v.AsInteger(); }), "Value is Null - Native error: 30016");
  TQLVVariant clob(bftClob);
  EXPECT_TRUE(clob.IsBlob());
  EXPECT_EQ(clob.StrLen(), 0);
}

TEST_F(VariantTest, SettersKeepOrTakeTheType) {
  TQLVVariant fresh;
  fresh.SetAsInteger(7);
  EXPECT_EQ(fresh.DataType(), bftSignedInt32);
  EXPECT_EQ(fresh.DataSize(), 4);
  EXPECT_FALSE(fresh.IsNull());

  TQLVVariant text(bftVarchar);
  text.SetAsInteger(7);  // converted into the value's own type
  EXPECT_EQ(text.DataType(), bftVarchar);
  EXPECT_EQ(text.AsString(), "7");
  EXPECT_EQ(text.DataSize(), 2);

  TQLVVariant num(bftSignedInt32);
  num.SetAsString("42");
  EXPECT_EQ(num.DataType(), bftSignedInt32);
  EXPECT_EQ(num.AsInteger(), 42);
  // A failed conversion leaves the value as it was.
  EXPECT_EQ(CodeOf([&] { num.SetAsString("x"); }), 30051);
  EXPECT_EQ(num.AsInteger(), 42);

  num.SetAsString("");  // an empty text is a null of the text type
  EXPECT_TRUE(num.IsNull());
  EXPECT_EQ(num.DataType(), bftVarchar);
  num.SetAsWideString(u"");
  EXPECT_EQ(num.DataType(), bftWideVarchar);
  EXPECT_TRUE(num.IsNull());

  TQLVVariant blob(bftBlob);
  blob.SetAsInteger(5);  // a large-object value becomes what is stored
  EXPECT_EQ(blob.DataType(), bftSignedInt32);
  EXPECT_FALSE(blob.IsBlob());

  // A text taken from the value's own buffer survives the replacement.
  TQLVVariant self;
  self.SetAsString("a text longer than the inline room");
  self.SetAsString(std::string_view(reinterpret_cast<const char*>(self.PData()) + 2, 4));
  EXPECT_EQ(self.AsString(), "text");

  TQLVVariant b;
  b.SetAsBoolean(true);
  uint16_t raw;
  std::memcpy(&raw, b.PData(), 2);
  EXPECT_EQ(raw, 0xFFFF);
}

TEST_F(VariantTest, SameTypeSetterRewritesInPlace) {
  TQLVVariant v;
  v.SetAsInt64(1);
  const uint8_t* before = v.PData();
  v.SetAsInt64(-9);
  EXPECT_EQ(v.PData(), before);
  EXPECT_EQ(v.AsInt64(), -9);
  v.SetAsExtended(2.5L);
  EXPECT_EQ(v.DataType(), bftSignedInt64);
  EXPECT_EQ(v.AsInt64(), 2);
}

// A value whose data size does not match its fixed type never moves more
// bytes than either side has.
TEST_F(VariantTest, MismatchedDataSizesStayInBounds) {
  const uint8_t big[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  TQLVVariant wide;
  wide.SetData(big, 12, bftSignedInt8, true);
  EXPECT_EQ(wide.AsShortint(), 1);
  wide.SetAsShortint(9);  // not in place: the value gets a buffer of its size
  EXPECT_EQ(wide.DataSize(), 1);
  EXPECT_EQ(wide.AsShortint(), 9);

  const uint8_t small[2] = {0x34, 0x12};
  TQLVVariant narrow;
  narrow.SetData(small, 2, bftSignedInt32, false);  // linked to 2 bytes only
  EXPECT_EQ(narrow.AsInteger(), 0x1234);
  EXPECT_EQ(narrow.AsString(), "4660");
  TQLVVariant other;
  other.SetAsInteger(0x1234);
  EXPECT_EQ(narrow.Compare(other), cmprEqual);
  EXPECT_NE(narrow.GetBinaryHash(), 0u);
  narrow.SetAsInteger(5);
  EXPECT_EQ(small[0], 0x34);  // a linked buffer is never written
  EXPECT_EQ(narrow.AsInteger(), 5);
}

// An integer of any width reads as a 64-bit integer as the cast to 64 bits
// gives it: at its extremes, from a buffer shorter or longer than its type,
// and a null raises.
TEST_F(VariantTest, AnIntegerOfAnyWidthReadsAsA64BitIntegerAsTheCastGivesIt) {
  const struct {
    TQLVBaseFieldType Type;
    std::vector<uint8_t> Bytes;
    bool Linked;
    int64_t Expected;
  } cases[] = {
      {bftSignedInt8, {0x80}, false, -128},
      {bftUnsignedInt8, {0xff}, false, 255},
      {bftSignedInt16, {0x00, 0x80}, false, -32768},
      {bftUnsignedInt16, {0xff, 0xff}, false, 65535},
      {bftSignedInt32, {0x00, 0x00, 0x00, 0x80}, false, INT32_MIN},
      {bftUnsignedInt32, {0xff, 0xff, 0xff, 0xff}, false, 4294967295LL},
      {bftSignedInt64, {0, 0, 0, 0, 0, 0, 0, 0x80}, false, INT64_MIN},
      {bftSignedInt64, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, false, INT64_MAX},
      {bftSignedInt32, {0x34, 0x12}, true, 0x1234},             // linked to 2 bytes only
      {bftSignedInt8, {0xfe, 1, 2, 3, 4, 5, 6, 7}, true, -2},  // more bytes than the type
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.Type)) + " " + std::to_string(c.Expected));
    TQLVVariant v;
    v.SetData(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size()), c.Type, !c.Linked);
    EXPECT_EQ(v.AsInt64(), c.Expected);
    TQLVVariant cast;
    cast.Assign(&v, true);
    cast.SetDataType(bftSignedInt64);
    EXPECT_EQ(cast.AsInt64(), c.Expected);
  }
  TQLVVariant none(bftSignedInt16);
  ExpectCode(30016, [&] { none.AsInt64(); });
}

TEST_F(VariantTest, TextAccessReadsUpToTerminatorOrDataEnd) {
  const char bytes[] = {'a', 'b', 0, 'c', 'd', 0};
  TQLVVariant v;
  v.SetData(bytes, 6, bftVarchar, true);
  EXPECT_EQ(v.AsString(), "ab");
  EXPECT_EQ(v.StrLen(), 2);
  v.SetData(bytes, 6, bftClob, true);
  EXPECT_EQ(v.AsString(), std::string(bytes, 6));
  EXPECT_EQ(v.StrLen(), 6);

  // No terminator in the data.
  const char open[] = {'x', 'y', 'z'};
  TQLVVariant u;
  u.SetData(open, 3, bftVarchar, false);
  EXPECT_EQ(u.AsString(), "xy");  // the last byte is the terminator's place
  EXPECT_EQ(u.StrLen(), 3);
  const char16_t wopen[] = {u'p', u'q'};
  TQLVVariant w;
  w.SetData(wopen, 4, bftWideVarchar, false);
  EXPECT_EQ(w.AsWideString(), u"pq");
  EXPECT_EQ(w.StrLen(), 2);
  w.SetData(wopen, 3, bftWideClob, false);
  EXPECT_EQ(w.AsWideString(), u"p");
}

TEST_F(VariantTest, CastAndDataTypeSetter) {
  TQLVVariant v;
  v.SetAsString("12");
  v.Cast(bftChar);
  const uint8_t* buf = v.PData();
  v.Cast(bftVarchar);  // only the type byte changes
  EXPECT_EQ(v.PData(), buf);
  v.Cast(bftSignedInt16);
  EXPECT_EQ(v.AsSmallint(), 12);
  EXPECT_EQ(v.DataSize(), 2);

  TQLVVariant n(bftSignedInt32);
  n.Cast(bftDouble);
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.DataType(), bftDouble);

  TQLVVariant s;
  s.SetAsString("abc");
  s.SetDataType(bftSignedInt32);  // failed cast: a null of the new type
  EXPECT_TRUE(s.IsNull());
  EXPECT_EQ(s.DataType(), bftSignedInt32);
  s.SetDataType(bftClob);
  EXPECT_TRUE(s.IsBlob());
}

TEST_F(VariantTest, AssignLinksCopiesAndCuts) {
  TQLVVariant src;
  src.SetAsString("abcdef");
  TQLVVariant link;
  link.Assign(&src, false);
  EXPECT_TRUE(link.IsDataLinked());
  EXPECT_EQ(link.PData(), src.PData());
  TQLVVariant copy;
  copy.Assign(&src, true);
  EXPECT_FALSE(copy.IsDataLinked());
  EXPECT_NE(copy.PData(), src.PData());
  EXPECT_EQ(copy.AsString(), "abcdef");

  TQLVVariant cut;
  cut.SetMaxStrLen(3);
  cut.Assign(&src, false);
  EXPECT_EQ(cut.DataSize(), 4);
  EXPECT_EQ(cut.AsString(), "abc");
  EXPECT_FALSE(cut.IsDataLinked());

  TQLVVariant wsrc;
  wsrc.SetAsWideString(u"abcdef");
  TQLVVariant wcut;
  wcut.SetMaxStrLen(3);
  wcut.Assign(&wsrc, true);
  EXPECT_EQ(wcut.DataSize(), 8);
  EXPECT_EQ(wcut.AsWideString(), u"abc");

  TQLVVariant nul(bftSignedInt32);
  TQLVVariant into;
  into.SetAsInteger(3);
  into.Assign(&nul, true);
  EXPECT_TRUE(into.IsNull());
  EXPECT_EQ(into.DataType(), bftSignedInt32);

  EXPECT_EQ(CodeOf([&] { into.Assign(nullptr, true); }), 12442);
}

TEST_F(VariantTest, SetDataAndSizes) {
  TQLVVariant v;
  v.SetData("hello", 6, bftVarchar, true);
  v.SetDataSize(3);
  EXPECT_EQ(v.DataSize(), 3);
  EXPECT_EQ(v.AsString(), "he");
  v.SetDataSize(0);
  EXPECT_TRUE(v.IsNull());

  const uint8_t ext[4] = {1, 2, 3, 4};
  TQLVVariant l;
  l.SetData(ext, 4, bftBytes, false);
  l.SetDataSize(6);  // a linked buffer is copied first
  EXPECT_FALSE(l.IsDataLinked());
  EXPECT_EQ(std::vector<uint8_t>(l.PData(), l.PData() + 6), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));

  uint8_t out[8] = {};
  EXPECT_TRUE(l.CopyDataToAddress(out, 2));
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 0);
  TQLVVariant n(bftBytes);
  EXPECT_FALSE(n.CopyDataToAddress(out, -1));

  TQLVValueBuffer buf;
  std::memcpy(buf.Allocate(4), "xyz", 4);
  TQLVVariant t(bftVarchar);
  t.InternalSetBuffer(std::move(buf));
  EXPECT_EQ(t.AsString(), "xyz");
  t.InternalSetBuffer(TQLVValueBuffer());
  EXPECT_TRUE(t.IsNull());
  EXPECT_EQ(t.DataType(), bftVarchar);
}

// Copying part of a value's own data into it: the source must survive until
// it is copied, whether the block is inline or on the heap and whether
// released blocks are wiped.
TEST_F(VariantTest, SetDataCopiesFromTheValuesOwnData) {
  const bool was = EncryptionInUse();
  for (bool wipe : {false, true}) {
    SetEncryptionInUse(wipe);
    for (const std::string& text : {std::string("abcdefgh"), std::string("abcdefghijklmnopqrstuvwxyz0123456789")}) {
      TQLVVariant v;
      v.SetAsString(text);
      v.SetData(v.PData() + 1, v.DataSize() - 1, bftVarchar, true);
      EXPECT_EQ(v.AsString(), text.substr(1)) << wipe;
      EXPECT_EQ(v.DataSize(), static_cast<int32_t>(text.size()));
      // The same size reuses nothing either.
      v.SetData(v.PData(), v.DataSize(), bftVarchar, true);
      EXPECT_EQ(v.AsString(), text.substr(1)) << wipe;
    }
  }
  SetEncryptionInUse(was);
}

// A copy of the size the value holds overwrites its own bytes in place and
// takes the new type; bytes it only links to are never written.
TEST_F(VariantTest, SetDataOfTheSameSizeRewritesOnlyOwnBytes) {
  const uint8_t seven[4] = {7, 0, 0, 0}, nine[4] = {9, 0, 0, 0};
  TQLVVariant own;
  own.SetData(seven, 4, bftSignedInt32, true);
  const uint8_t* place = own.PData();
  own.SetData(nine, 4, bftDate, true);
  EXPECT_EQ(own.PData(), place);
  EXPECT_EQ(own.DataType(), bftDate);
  EXPECT_EQ(own.AsQLVDate(), 9);
  own.SetNull();  // the buffer stays, the copy makes the value present again
  own.SetData(seven, 4, bftSignedInt32, true);
  EXPECT_FALSE(own.IsNull());
  EXPECT_EQ(own.AsInteger(), 7);

  uint8_t column[4] = {1, 0, 0, 0};
  TQLVVariant linked;
  linked.SetData(column, 4, bftSignedInt32, false);
  linked.SetData(nine, 4, bftSignedInt32, true);
  EXPECT_EQ(column[0], 1);
  EXPECT_FALSE(linked.IsDataLinked());
  EXPECT_NE(linked.PData(), column);
  EXPECT_EQ(linked.AsInteger(), 9);
  // Own bytes kept from before a link are not the value's data either.
  TQLVVariant relinked;
  relinked.SetAsInteger(5);
  relinked.Assign(&linked, false);
  relinked.SetData(column, 4, bftSignedInt32, false);
  relinked.SetData(seven, 4, bftSignedInt32, true);
  EXPECT_EQ(column[0], 1);
  EXPECT_EQ(relinked.AsInteger(), 7);
}

// Linking or copying nothing leaves a null: a present value always has data
// for the readers that follow.
TEST_F(VariantTest, SetDataOfNoBytesLeavesANull) {
  const uint8_t buf[16] = {1, 2, 3};
  TQLVVariant present;
  present.SetAsInteger(7);
  for (TQLVBaseFieldType t :
       {bftSignedInt16, bftSignedInt32, bftDouble, bftDateTime, bftVarchar, bftWideVarchar, bftClob, bftBytes}) {
    for (int32_t size : {0, -1}) {
      for (bool copy : {false, true}) {
        TQLVVariant v;
        v.SetAsString("old");
        v.SetData(buf, size, t, copy);
        EXPECT_TRUE(v.IsNull()) << t << " " << size;
        EXPECT_EQ(v.DataType(), t);
        EXPECT_FALSE(v.IsDataLinked());
        EXPECT_EQ(v.Compare(present), cmprLower);
        EXPECT_EQ(v.Compare(present, true), cmprLeftNull);
        (void)v.GetBinaryHash();
        TQLVVariant w;
        w.Assign(&v, true);
        EXPECT_TRUE(w.IsNull());
        w.Assign(&v, false);
        EXPECT_TRUE(w.IsNull());
        TQLVMemoryStream saved;
        v.SaveToStream(saved);
        EXPECT_EQ(saved.Size(), 2);  // type and null byte only
        v.Cast(bftVarchar);
        EXPECT_TRUE(v.IsNull());
      }
    }
    TQLVVariant n;
    n.SetData(nullptr, 4, t, false);
    EXPECT_TRUE(n.IsNull());
  }
}

TEST_F(VariantTest, TimeRoundingUpToAWholeDayIsMidnightOfTheNextDay) {
  struct Case {
    double value;
    TQLVDateTime expected;
  };
  const Case cases[] = {
      {5.99999999999, {6, 0}},
      {-0.99999999999, {-1, 0}},
      {5.5, {5, 43200000}},
  };
  for (const Case& c : cases) {
    TQLVVariant v;
    v.SetAsDouble(c.value);
    v.Cast(bftDateTime);
    const TQLVDateTime dt = v.AsQLVDateTime();
    EXPECT_EQ(dt.Date, c.expected.Date) << c.value;
    EXPECT_EQ(dt.Time, c.expected.Time) << c.value;
  }
  TQLVVariant next;
  next.SetAsQLVDateTime({6, 0});
  TQLVVariant rounded;
  rounded.SetAsDouble(5.99999999999);
  rounded.Cast(bftDateTime);
  EXPECT_EQ(rounded.Compare(next), cmprEqual);

  // A time of day alone wraps to midnight.
  TQLVVariant t;
  t.SetAsTTime(0.99999999999);
  EXPECT_EQ(t.AsQLVTime(), 0);
  t.SetAsTTime(0.5);
  EXPECT_EQ(t.AsQLVTime(), 43200000);
}

TEST_F(VariantTest, WideToAnsiWhenItFits) {
  TQLVVariant v;
  v.SetAsWideString(u"abc");
  v.ConvertWideStringToAnsiStringIfNotUnicode();
  EXPECT_EQ(v.DataType(), bftChar);
  EXPECT_EQ(v.AsString(), "abc");
  TQLVVariant u;
  u.SetAsWideString(u"a\u0101");
  u.ConvertWideStringToAnsiStringIfNotUnicode();
  EXPECT_EQ(u.DataType(), bftWideVarchar);
  TQLVVariant c;
  c.SetData(u"xy", 4, bftWideClob, true);
  c.ConvertWideStringToAnsiStringIfNotUnicode();
  EXPECT_EQ(c.DataType(), bftClob);
  EXPECT_EQ(c.AsString(), "xy");
}

TEST_F(VariantTest, PlatformVariantExchange) {
  TQLVVariant d;
  d.SetAsQLVDate(693596);
  EXPECT_EQ(d.AsVariant(), TQLVPlatformVariant::Double(2.0));  // a double, not a date
  TQLVVariant dt;
  dt.SetAsTDateTime(2.5);
  EXPECT_EQ(dt.AsVariant(), TQLVPlatformVariant::Date(2.5));
  TQLVVariant nb(bftBytes);
  EXPECT_TRUE(nb.AsVariant().IsEmpty());
  TQLVVariant nc(bftClob);
  EXPECT_TRUE(nc.AsVariant().IsNull());
  TQLVVariant clob;
  clob.SetData("x", 1, bftClob, true);
  EXPECT_EQ(CodeOf([&] { clob.AsVariant(); }), 30114);
  TQLVVariant ni(bftSignedInt32);
  EXPECT_EQ(CodeOf([&] { ni.AsVariant(); }), 30016);
  TQLVVariant ns(bftVarchar);
  EXPECT_EQ(ns.AsVariant(), TQLVPlatformVariant::String(""));

  TQLVVariant v;
  v.SetAsVariant(TQLVPlatformVariant::Currency(12345));
  EXPECT_EQ(v.DataType(), bftCurrency);
  EXPECT_EQ(v.AsCurrency(), 1.2345);
  v.Clear();
  v.SetAsVariant(TQLVPlatformVariant::LongWord(4000000000u));
  EXPECT_EQ(v.AsCardinal(), 4000000000u);
  v.Clear();
  v.SetAsVariant(TQLVPlatformVariant::ByteArray({9, 8, 7}));
  EXPECT_EQ(v.DataType(), bftBytes);
  EXPECT_EQ(v.AsVariant(), TQLVPlatformVariant::ByteArray({9, 8, 7}));
  v.SetAsVariant(TQLVPlatformVariant::Null());
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftBytes);
  TQLVVariant e;
  EXPECT_EQ(CodeOf([&] { e.SetAsVariant(TQLVPlatformVariant()); }), 30113);
  e.SetAsVariant(TQLVPlatformVariant::UString(u"w"));
  EXPECT_EQ(e.DataType(), bftWideVarchar);
}

std::vector<uint8_t> Saved(const TQLVVariant& v) {
  TQLVMemoryStream s;
  v.SaveToStream(s);
  return StreamBytes(s);
}

void LoadFrom(TQLVVariant& v, const std::vector<uint8_t>& bytes) {
  TQLVMemoryStream s;
  FillStream(s, bytes);
  v.LoadFromStream(s);
}

TEST_F(VariantTest, StreamForm) {
  TQLVVariant n(bftSignedInt32);
  EXPECT_EQ(Saved(n), (std::vector<uint8_t>{7, 0xFF}));
  TQLVVariant i;
  i.SetAsInteger(0x01020304);
  EXPECT_EQ(Saved(i), (std::vector<uint8_t>{7, 0, 4, 0, 0, 0, 4, 3, 2, 1}));

  TQLVVariant back;
  LoadFrom(back, Saved(i));
  EXPECT_EQ(back.AsInteger(), 0x01020304);
  TQLVVariant s;
  s.SetAsWideString(u"h\u00e9");
  LoadFrom(back, Saved(s));
  EXPECT_EQ(back.DataType(), bftWideVarchar);
  EXPECT_EQ(back.AsWideString(), u"h\u00e9");
  TQLVVariant c;
  c.SetData("abc", 3, bftClob, true);
  LoadFrom(back, Saved(c));
  EXPECT_EQ(back.AsString(), "abc");
  EXPECT_TRUE(back.IsBlob());

  // A size of 0 is a null with no data read; a non-zero null byte is kept.
  LoadFrom(back, {3, 0, 0, 0, 0, 0});
  EXPECT_TRUE(back.IsNull());
  EXPECT_EQ(back.DataType(), bftVarchar);
  LoadFrom(back, {3, 7});
  EXPECT_EQ(back.NullFlag(), 7);
  EXPECT_TRUE(back.IsNull());

  struct Bad {
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  const Bad bad[] = {
      {{}, 10183},
      {{7}, 10184},
      {{7, 0, 4, 0}, 10185},
      {{7, 0, 4, 0, 0, 0, 1, 2}, 10186},                     // fewer bytes than the size
      {{3, 0, 10, 0, 0, 0, 'a', 'b'}, 10186},                // text cut short
      {{7, 0, 2, 0, 0, 0, 1, 2}, 10185},                     // a 32-bit value of 2 bytes
      {{14, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 10185},  // extended needs 10
      {{26, 0xFF}, 10183},                                   // no such type
      {{0, 0, 1, 0, 0, 0, 1}, 10185},                        // no storage for unknown
      {{3, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1}, 10186},            // a huge size is not allocated
  };
  for (const Bad& b : bad) {
    TQLVVariant v;
    EXPECT_EQ(CodeOf([&] { LoadFrom(v, b.bytes); }), b.code) << b.bytes.size();
  }
  TQLVVariant cut;
  EXPECT_EQ(ExpectCode(10186,
                       [&] {
                         LoadFrom(cut, {3, 0, 10, 0, 0, 0, 'a', 'b'});
                       }),
            "Cannot read from stream. Position = 6, Stream size = 8, Block size = 10, Bytes Read = 2"
            " - Native error: 10186");
}

// A stream that claims far more bytes than it holds (a damaged length on a
// large file): its own bytes, then zeros up to 4 GB.
class TClaimingStream : public TStream {
 public:
  explicit TClaimingStream(std::vector<uint8_t> head) : FHead(std::move(head)) {}
  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0 || FPosition >= kSize) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < count; ++i, ++FPosition)
      out[i] = FPosition < static_cast<int64_t>(FHead.size()) ? FHead[static_cast<size_t>(FPosition)] : 0;
    return count;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t target = SeekTarget(offset, origin, FPosition, kSize);
    if (target >= 0) FPosition = target;
    return target;
  }
  void SetSize(int64_t) override {}

 private:
  static constexpr int64_t kSize = int64_t{1} << 32;
  std::vector<uint8_t> FHead;
  int64_t FPosition = 0;
};

TEST_F(VariantTest, LargeObjectSizeWithoutRoomForItsTerminatorIsRefused) {
  for (uint8_t size0 : {0xFE, 0xFF}) {
    TClaimingStream s({bftClob, 0, size0, 0xFF, 0xFF, 0x7F});
    TQLVVariant v;
    EXPECT_EQ(CodeOf([&] { v.LoadFromStream(s); }), 10185) << int{size0};
  }
}

// Random and cut streams either load or raise the engine's exception.
TEST_F(VariantTest, DamagedStreamsLoadOrRaise) {
  std::vector<std::vector<uint8_t>> seeds;
  {
    TQLVVariant v;
    v.SetAsString("some text");
    seeds.push_back(Saved(v));
    v.Clear();
    v.SetAsExtended(1.25L);
    seeds.push_back(Saved(v));
    v.Clear();
    v.SetAsQLVDateTime({700000, 5});
    seeds.push_back(Saved(v));
    v.Clear();
    v.SetData(u"wide large", 20, bftWideClob, true);
    seeds.push_back(Saved(v));
  }
  std::mt19937 rng(1234);
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = seeds[static_cast<size_t>(round) % seeds.size()];
    switch (round % 3) {
      case 0:  // cut
        bytes.resize(static_cast<size_t>(rng()) % (bytes.size() + 1));
        break;
      case 1:  // flip some bytes
        for (int k = 0; k < 3; ++k) bytes[static_cast<size_t>(rng()) % bytes.size()] ^= uint8_t(rng());
        break;
      default:  // pure noise
        bytes.resize(static_cast<size_t>(rng()) % 24);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        break;
    }
    TQLVVariant v;
    try {
      LoadFrom(v, bytes);
      ++loaded;
      // Whatever loaded can be used.
      (void)v.GetBinaryHash();
      (void)v.StrLen();
      if (!v.IsNull()) {
        try {
          (void)v.AsString();
          TQLVVariant other;
          other.SetAsInteger(1);
          (void)v.Compare(other);
        } catch (const EQLVException&) {}
      }
    } catch (const EQLVException&) {}
  }
  EXPECT_GT(loaded, 0);
}

TEST_F(VariantTest, ReleasedBuffersAreWipedWhileEncryptionIsInUse) {
  // Watch the bytes through a buffer that outlives its release.
  const bool was = EncryptionInUse();
  SetEncryptionInUse(true);
  {
    TQLVValueBuffer b;
    uint8_t* p = b.Allocate(8);
    std::memset(p, 0xAB, 8);
    b.Release();
    // Inline storage is still part of `b`: it must be zero now.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[7], 0);
  }
  SetEncryptionInUse(was);
}

}  // namespace
}  // namespace qlv
