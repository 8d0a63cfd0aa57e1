/*
 * Checks how one variant value orders against another and how its bytes are hashed. Operands are
 * filled through the typed setters, or through SetData where an exact byte image matters, and
 * Compare then gives an ordering, a null result or a raised engine error. Most hash expectations
 * are rebuilt from the value's bytes with a separate CRC routine, so they do not lean on the
 * engine's own arithmetic.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/base/QLVException.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVLocale.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using namespace test;

TEST(VariantCompareTest, NullsFoldUnlessThreeValuedLogicIsAsked) {
  TQLVVariant null(bftSignedInt32), five, null2(bftVarchar);
  five.SetAsInteger(5);
  // The second argument keeps nulls distinct. Without it a null sorts below a present value, and
  // two nulls are equal even when their types differ.
  EXPECT_EQ(null.Compare(five, true), cmprLeftNull);
  EXPECT_EQ(null.Compare(five, false), cmprLower);
  EXPECT_EQ(five.Compare(null, true), cmprRightNull);
  EXPECT_EQ(five.Compare(null, false), cmprGreater);
  EXPECT_EQ(null.Compare(null2, true), cmprBothNull);
  EXPECT_EQ(null.Compare(null2, false), cmprEqual);
  // Nulls are settled before types: no error for incomparable types.
  TQLVVariant blob(bftBlob);
  EXPECT_EQ(blob.Compare(five, true), cmprLeftNull);
}

TEST(VariantCompareTest, NumbersDatesAndFlags) {
  struct Case {
    void (*left)(TQLVVariant&);
    void (*right)(TQLVVariant&);
    TQLVCompareResult expected;
  };
  // Both operand orders and mixed signs matter here. Read as signed 32-bit, 4000000000 would be
  // -294967296 and sort below 1; read as an unsigned byte, -5 would be 251 and sort above 200.
  const Case cases[] = {
      {[](TQLVVariant& v) { v.SetAsCardinal(4000000000u); }, [](TQLVVariant& v) { v.SetAsCardinal(1); }, cmprGreater},
      {[](TQLVVariant& v) { v.SetAsInteger(-1); }, [](TQLVVariant& v) { v.SetAsInteger(1); }, cmprLower},
      {[](TQLVVariant& v) { v.SetAsInt64(-5); }, [](TQLVVariant& v) { v.SetAsByte(200); }, cmprLower},
      {[](TQLVVariant& v) { v.SetAsByte(200); }, [](TQLVVariant& v) { v.SetAsShortint(-5); }, cmprGreater},
      {[](TQLVVariant& v) { v.SetAsDouble(2.5); }, [](TQLVVariant& v) { v.SetAsInteger(2); }, cmprGreater},
      {[](TQLVVariant& v) { v.SetAsInteger(3); }, [](TQLVVariant& v) { v.SetAsCurrency(3.0); }, cmprEqual},
      // A currency amount meets a number as currency on either side.
      {[](TQLVVariant& v) { v.SetAsCurrency(2.5); }, [](TQLVVariant& v) { v.SetAsInteger(2); }, cmprGreater},
      {[](TQLVVariant& v) { v.SetAsInt64(2); }, [](TQLVVariant& v) { v.SetAsCurrency(2.5); }, cmprLower},
      {[](TQLVVariant& v) { v.SetAsCurrency(-0.5); }, [](TQLVVariant& v) { v.SetAsShortint(0); }, cmprLower},
      {[](TQLVVariant& v) { v.SetAsCurrency(2.5); }, [](TQLVVariant& v) { v.SetAsSingle(2.25f); }, cmprGreater},
      {[](TQLVVariant& v) { v.SetAsCurrency(2.5); }, [](TQLVVariant& v) { v.SetAsExtended(2.75L); }, cmprLower},
      {[](TQLVVariant& v) { v.SetAsExtended(1e4000L); }, [](TQLVVariant& v) { v.SetAsDouble(1e300); }, cmprGreater},
      {[](TQLVVariant& v) {
         v.SetAsQLVDateTime({5, 0});
       },
       [](TQLVVariant& v) {
         v.SetAsQLVDateTime({5, 1});
       },
       cmprLower},
      {[](TQLVVariant& v) {
         // The day decides before the time: {6, 0} is greater than {5, 9} although its time part
         // is smaller.
         v.SetAsQLVDateTime({6, 0});
       },
       [](TQLVVariant& v) {
         v.SetAsQLVDateTime({5, 9});
       },
       cmprGreater},
      {[](TQLVVariant& v) { v.SetAsQLVDate(-3); }, [](TQLVVariant& v) { v.SetAsQLVDate(2); }, cmprLower},
      {[](TQLVVariant& v) { v.SetAsBoolean(false); }, [](TQLVVariant& v) { v.SetAsBoolean(true); }, cmprLower},
      {[](TQLVVariant& v) { v.SetAsInteger(0); }, [](TQLVVariant& v) { v.SetAsBoolean(true); }, cmprLower},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case needs fresh values, because a setter on a variant that already has a type converts
    // into that type instead of taking the new one.
    TQLVVariant l, r;
    cases[i].left(l);
    cases[i].right(r);
    EXPECT_EQ(l.Compare(r), cases[i].expected) << "case " << i;
  }
  // Any two true flags are equal, whatever their bits.
  const uint16_t one = 1, all = 0xFFFF;
  TQLVVariant a, b;
  // SetAsBoolean(true) stores 0xFFFF, so a true flag holding 1 has to be written as raw bytes.
  a.SetData(&one, 2, bftLogical, true);
  b.SetData(&all, 2, bftLogical, true);
  EXPECT_EQ(a.Compare(b), cmprEqual);
}

TEST(VariantCompareTest, TextsFollowTheLocaleOrder) {
  TQLVVariant lower, upper;
  lower.SetAsString("abc");
  upper.SetAsString("ABC");
  // The third argument ignores case. By byte value 'a' (97) would come after 'A' (65), the reverse
  // of the locale order expected next.
  EXPECT_EQ(lower.Compare(upper, false, true), cmprEqual);
  EXPECT_EQ(lower.Compare(upper), cmprLower);  // lower case first
  EXPECT_EQ(upper.Compare(lower), cmprGreater);

  TQLVVariant wl, wu;
  wl.SetAsWideString(u"\u00e9t\u00e9");
  wu.SetAsWideString(u"\u00c9T\u00c9");
  EXPECT_EQ(wl.Compare(wu, false, true), cmprEqual);
  TQLVVariant plain;
  plain.SetAsWideString(u"ete");
  EXPECT_EQ(plain.Compare(wl), cmprLower);  // accents count, after the letters
  TQLVVariant zed;
  zed.SetAsString("f");
  // As code points U+00E9 (233) is above 'f' (102), but the locale sorts it with the letter e. The
  // operands also differ in width, wide against narrow.
  EXPECT_EQ(wl.Compare(zed), cmprLower);  // not code-point order

  TQLVVariant longer, key;
  longer.SetAsString("abcdef");
  key.SetAsString("abc");
  // The fourth argument cuts the left text to the length of the right one, so "abcdef" matches the
  // key "abc". It is one-sided: with the short text on the left the result stays lower.
  EXPECT_EQ(longer.Compare(key, false, false, true), cmprEqual);
  EXPECT_EQ(longer.Compare(key), cmprGreater);
  EXPECT_EQ(key.Compare(longer, false, false, true), cmprLower);

  // An integer meets a text as text: "2" sorts after "10".
  TQLVVariant two, ten;
  two.SetAsInteger(2);
  ten.SetAsString("10");
  EXPECT_EQ(two.Compare(ten), cmprGreater);
  EXPECT_EQ(ten.Compare(two), cmprLower);
}

TEST(VariantCompareTest, LargeValuesAgainstTexts) {
  TQLVVariant clob, text;
  // The length must come from the data size, 3, since no zero byte ends the text.
  clob.SetData("abc", 3, bftClob, true);  // no terminator in the data
  text.SetAsString("abc");
  EXPECT_EQ(clob.Compare(text), cmprEqual);
  EXPECT_EQ(text.Compare(clob), cmprEqual);
  TQLVVariant b;
  b.SetAsString("abd");
  EXPECT_EQ(clob.Compare(b), cmprLower);
  EXPECT_EQ(b.Compare(clob), cmprGreater);
  TQLVVariant key;
  key.SetAsString("ab");
  EXPECT_EQ(clob.Compare(key, false, false, true), cmprEqual);

  // A large text of the other width is read in the text's width.
  TQLVVariant wclob, wide;
  // The size counts bytes: three UTF-16 units take 6.
  wclob.SetData(u"abc", 6, bftWideClob, true);
  EXPECT_EQ(wclob.Compare(text), cmprEqual);
  wide.SetAsWideString(u"abc");
  EXPECT_EQ(clob.Compare(wide), cmprEqual);

  TQLVVariant nullClob(bftClob);
  // The first argument swaps the sides of the result, so the same null large text is reported as
  // left or right. Here the null result appears even with every later flag false, unlike Compare,
  // which folds nulls by default.
  EXPECT_EQ(nullClob.CompareMemoAndAnsiString(false, text, false, false, false), cmprLeftNull);
  EXPECT_EQ(nullClob.CompareMemoAndAnsiString(true, text, false, false, false), cmprRightNull);

  TQLVVariant b1, b2, i;
  b1.SetData("x", 1, bftBlob, true);
  b2.SetData("x", 1, bftBlob, true);
  i.SetAsInteger(1);
  // Two blobs raise even when their bytes are equal; a blob against another type raises a
  // different code, with both type names in the message.
  EXPECT_EQ(CodeOf([&] { b1.Compare(b2); }), 30047);
  EXPECT_EQ(ExpectCode(30044, [&] { b1.Compare(i); }),
            "Cannot compare Incompatible DataTypes: 'BLOB' and 'INTEGER' - Native error: 30044");
}

// The engine's CRC (reflected, polynomial 0xEDB88320, no inversions),
// bit by bit, as an independent reference.
uint32_t BitwiseCRC(uint32_t crc, std::string_view bytes) {
  // Bytes are taken as unsigned, since a sign-extended value of 0x80 or more would disturb the
  // upper 24 bits of the CRC.
  for (unsigned char c : bytes) {
    crc ^= c;
    // The low bit leaves first, and the polynomial is folded in only when that bit was 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
  }
  return crc;
}

TEST(VariantCompareTest, BinaryHash) {
  TQLVVariant null(bftVarchar);
  EXPECT_EQ(null.GetBinaryHash(), 0x73B58EAFu);
  TQLVVariant ab;
  ab.SetAsString("ab");
  EXPECT_EQ(ab.GetBinaryHash(), 0xBAE487A3u);
  // Short data also adds the sum of its bytes to the CRC, here 97 + 98 = 195.
  EXPECT_EQ(ab.GetBinaryHash(), BitwiseCRC(0xDE3C6A08, "ab") + 97 + 98);
  TQLVVariant eleven;
  eleven.SetAsString("hello world");
  // Eleven bytes get the plain CRC, while the ten digits below still add their sum, 525. The two
  // cases pin the limit from both sides.
  EXPECT_EQ(eleven.GetBinaryHash(), BitwiseCRC(0xDE3C6A08, "hello world"));
  TQLVVariant ten;
  ten.SetAsString("0123456789");
  uint32_t sum = 0;
  for (char c : std::string("0123456789")) sum += static_cast<unsigned char>(c);
  EXPECT_EQ(ten.GetBinaryHash(), BitwiseCRC(0xDE3C6A08, "0123456789") + sum);

  // Texts hash without their terminator and whatever follows it.
  TQLVVariant padded;
  // The six bytes are a, b, 0, z, z and the literal's own 0; only the first two are hashed.
  padded.SetData("ab\0zz", 6, bftVarchar, true);
  EXPECT_EQ(padded.GetBinaryHash(), ab.GetBinaryHash());
  TQLVVariant wide;
  wide.SetAsWideString(u"ab");
  // The explicit length 4 keeps the zero bytes, at which a string built from the pointer alone
  // would stop.
  EXPECT_EQ(wide.GetBinaryHash(), BitwiseCRC(0xDE3C6A08, std::string("a\0b\0", 4)) + 97 + 98);

  // The hash is of the type's byte form.
  TQLVVariant i32, i64;
  i32.SetAsInteger(1);
  i64.SetAsInt64(1);
  // Equal numbers of different widths hash differently, so hashes cannot replace Compare across
  // types.
  EXPECT_NE(i32.GetBinaryHash(), i64.GetBinaryHash());
  EXPECT_EQ(i32.GetBinaryHash(), BitwiseCRC(0xDE3C6A08, std::string("\1\0\0\0", 4)) + 1);
}

}  // namespace
}  // namespace qlv
