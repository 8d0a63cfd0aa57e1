/*
 * Checks how index keys are laid out, built from records and ordered. Layout and key-building
 * tests open a real index through TestTree, while most comparison tests shape a one-part layout by
 * hand and feed it raw key bytes. The order is pinned in three ways: by a table of expected
 * answers, by ICU's root collator for texts, and by holding TQLVSearchKey to the answers of
 * CompareKeys, since a page search must agree with the order in which entries are stored. Random
 * tests use fixed seeds, so a failure repeats.
 */
#include "engine/btree/QLVBTreeKeyRef.h"

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "btree/BTreeTestTree.h"
#include "engine/base/QLVCoding.h"
#include "engine/btree/QLVBTreePage.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using btreetest::Column;
using btreetest::I32;
using btreetest::kSession;
using btreetest::TestTree;
using btreetest::Text;
using test::ExpectCode;

// An index on (8-bit text of memory size 11, 32-bit integer).
std::vector<Column> TextAndInteger() { return {{u"NAME", aftChar, 10}, {u"NUM", aftInteger}}; }

// A part is one NULL flag byte followed by the value: 1 + 11 for the text and 1 + 4 for the
// integer, so the second part starts at 12 and the key takes 17 bytes. Field numbers count from
// zero, which makes NUM field 1.
TEST(BTreeKeyLayout, TextAndIntegerGivesTheDocumentedSizesAndCapacities) {
  TestTree t(TextAndInteger());
  t.Create();
  const TQLVBTreeKeyRef& k = t.KeyRef();
  EXPECT_EQ(k.KeySize(), 17);
  EXPECT_EQ(k.PartCount(), 2);
  EXPECT_EQ(k.CompareFieldCount(), 2);
  EXPECT_EQ(k.ReferenceSize(), 6);
  EXPECT_EQ(k.Part(0).OffsetInKeyBuffer, 0);
  EXPECT_EQ(k.Part(0).Size, 12);
  EXPECT_EQ(k.Part(1).OffsetInKeyBuffer, 12);
  EXPECT_EQ(k.Part(1).Size, 5);
  EXPECT_EQ(k.Part(1).FieldNo, 1);
  EXPECT_EQ(k.Part(0).OffsetInRecordBuffer, t.source.fieldDefs.GetDef(0)->FMemoryOffset);

  // The root as InitAsRoot leaves it.
  TQLVBTreePage root = t.tree.PageAccess().GetIndexPage(kSession, t.tree.RootPageNo(), 0);
  // The header is compared as raw bytes rather than through the page's accessors, so a field that
  // moved would show even if reading and writing still agreed with each other.
  EXPECT_EQ(std::vector<uint8_t>(root.PageBuffer(), root.PageBuffer() + 18),
            test::FromHex("0101FFFFFFFFFFFFFFFF01001100000000"
                          "00"));
  // A leaf entry is the 17-byte key and a 6-byte record ID. The 4078 bytes behind the header hold
  // 177 of them, using 4071.
  EXPECT_EQ(root.EntrySize(), 23);
  EXPECT_EQ((4096 - 18) / root.EntrySize(), 177);
  root.Mark(kSession);
  // As a node, the same page stores 4-byte child numbers in place of record IDs, so the entry size
  // must follow the leaf flag: 17 + 4 = 21 bytes, and 4078 / 21 gives 194 entries.
  root.SetIsLeaf(false);
  EXPECT_EQ(root.EntrySize(), 21);
  EXPECT_EQ((4096 - 18) / root.EntrySize(), 194);
}

TEST(BTreeKeyLayout, AssignNamesWhatIsMissing) {
  TestTree t(TextAndInteger());
  // Only the index definition is renamed; the table still has NUM. The lookup by name therefore
  // fails, and the message has to carry the name that was asked for.
  t.def.GetIndexColumn(1).SetFieldName(u"NOPE");
  const std::string text = ExpectCode(20043, [&] { t.tree.OpenIndex(t.def, -1); });
  EXPECT_NE(text.find("Cannot find index field 'NOPE'"), std::string::npos) << text;

  // A fresh tree for each missing piece, so that the wrong column name above cannot be what raises
  // the error.
  TestTree noManager(TextAndInteger());
  noManager.source.hasFieldManager = false;
  ExpectCode(20044, [&] { noManager.tree.OpenIndex(noManager.def, -1); });
  TestTree noDefs(TextAndInteger());
  noDefs.source.hasFieldDefs = false;
  EXPECT_NE(ExpectCode(20045, [&] { noDefs.tree.OpenIndex(noDefs.def, -1); }).find("Pointer is nil"),
            std::string::npos);
}

TEST(BTreeKeyLayout, MakeKeyCopiesValuesAndFlagsNulls) {
  TestTree t(TextAndInteger());
  t.Create();
  const TQLVFieldDefs& defs = t.source.fieldDefs;
  // The record ends with the 4-byte integer. The 0xEE filling makes bytes that no field was
  // written to stand out from zeros, which matters for the text's tail below.
  std::vector<uint8_t> record(static_cast<size_t>(defs.GetDef(1)->FMemoryOffset + 4), 0xEE);
  SetRecordFieldData(0, defs, "abc", record.data());
  int32_t n = 77;
  SetRecordFieldData(1, defs, &n, record.data());
  TQLVMemoryBlock key = t.tree.MakeKey(record.data());
  std::vector<uint8_t> bytes(key.Data(), key.Data() + 17);
  // Key pads the text with zeros, but the key under test takes all 11 bytes of the field from the
  // record. The copy below puts those bytes into the expected key, one past its start to leave the
  // NULL flag alone.
  std::vector<uint8_t> expected = t.Key({{Text("abc")}, {I32(77)}});
  // The text's bytes after its terminator are copied as the record holds them.
  std::copy(record.begin() + defs.GetDef(0)->FMemoryOffset, record.begin() + defs.GetDef(0)->FMemoryOffset + 11,
            expected.begin() + 1);
  EXPECT_EQ(bytes, expected);

  // The key buffer is used again while it still holds 77. A NULL part must set its flag at byte 12
  // and clear the four value bytes behind it, or old values would stay in the key.
  SetRecordFieldData(1, defs, nullptr, record.data());
  t.KeyRef().MakeKeyFromRecordBuffer(record.data(), key.Data());
  EXPECT_EQ(key.Data()[12], 1);
  EXPECT_EQ(std::vector<uint8_t>(key.Data() + 13, key.Data() + 17), std::vector<uint8_t>(4, 0));
}

// One-part layouts made by hand, for the comparison table.
TQLVBTreeKeyRef OnePart(TQLVBaseFieldType type, int32_t valueBytes, bool descending = false,
                        bool caseInsensitive = false) {
  // Builds the layout without an index or table. A part's Size includes the NULL flag, so callers
  // pass the value bytes alone, and RecalcOffsets has to come after the size is set because
  // offsets depend on it.
  TQLVBTreeKeyRef k;
  k.SetPartCount(1);
  k.Part(0).Size = valueBytes + 1;
  k.Part(0).DataType = type;
  k.Part(0).Descending = descending;
  k.Part(0).CaseInsensitive = caseInsensitive;
  k.RecalcOffsets();
  return k;
}

// A key for a OnePart layout: flag 0, then the value, cut to `size` or padded with zeros. Text
// "abc" with size 10 gives 11 bytes: the flag, three letters and seven zeros, the first of which
// ends the text.
std::vector<uint8_t> Value(const std::vector<uint8_t>& bytes, int32_t size) {
  std::vector<uint8_t> key(static_cast<size_t>(size + 1), 0);
  std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), size), key.begin() + 1);
  return key;
}
// The counterpart of Value for NULL: flag 1 and a zeroed value of the same length, so both kinds
// of key fit one layout.
std::vector<uint8_t> Null(int32_t size) {
  std::vector<uint8_t> key(static_cast<size_t>(size + 1), 0);
  key[0] = 1;
  return key;
}
template <typename T>
std::vector<uint8_t> Fixed(T v) {
  std::vector<uint8_t> b(sizeof(T));
  EncodeFixed<T>(b.data(), v);
  return b;
}
std::vector<uint8_t> Extended(long double v) {
  std::vector<uint8_t> b(10);
  EncodeExtended(b.data(), v);
  return b;
}
// The date takes the first four bytes and the time the last four. The comparison must read them as
// two integers, the date first.
std::vector<uint8_t> DateTime(int32_t date, int32_t time) {
  std::vector<uint8_t> b = Fixed<int32_t>(date);
  std::vector<uint8_t> t = Fixed<int32_t>(time);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// Answers are compared exactly, as -1, 0 or 1, not just by sign. Adding a type means adding rows
// here; the swapped and search-key checks then come with them.
TEST(BTreeKeyCompare, TableOfTypes) {
  struct Case {
    const char* what;
    TQLVBaseFieldType type;
    int32_t size;
    bool descending;
    bool caseInsensitive;
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    int32_t expected;
  };
  const auto v = [](const std::vector<uint8_t>& bytes, int32_t size) { return Value(bytes, size); };
  // Some rows go against intuition. Descending turns NULL round as well, putting it above the
  // values. The collator places "abc" before "ABC", though the byte for "a" is the larger. Any
  // nonzero logical counts as true, so 1 equals 255. The extended pair differs by less than a
  // double could tell. A part too short for its integer type compares equal instead of being read
  // past its end.
  const std::vector<Case> cases = {
      {"NULL below a value", bftSignedInt32, 4, false, false, Null(4), v(Fixed<int32_t>(-5), 4), -1},
      {"NULL above a value, descending", bftSignedInt32, 4, true, false, Null(4), v(Fixed<int32_t>(-5), 4), 1},
      {"NULL = NULL", bftSignedInt32, 4, false, false, Null(4), Null(4), 0},
      {"NULL = NULL, descending", bftSignedInt32, 4, true, false, Null(4), Null(4), 0},
      {"abc = ABC case-insensitive", bftChar, 10, false, true, v(Text("abc"), 10), v(Text("ABC"), 10), 0},
      {"abc < ABC case-sensitive", bftChar, 10, false, false, v(Text("abc"), 10), v(Text("ABC"), 10), -1},
      {"wide abc = ABC case-insensitive", bftWideVarchar, 10, false, true, v({'a', 0, 'b', 0, 'c', 0}, 10),
       v({'A', 0, 'B', 0, 'C', 0}, 10), 0},
      {"text descending", bftVarchar, 10, true, false, v(Text("a"), 10), v(Text("b"), 10), 1},
      {"text above NULL", bftVarchar, 10, false, false, v(Text("a"), 10), Null(10), 1},
      {"text below NULL, descending", bftVarchar, 10, true, true, v(Text("a"), 10), Null(10), -1},
      {"logical 1 = 255", bftLogical, 2, false, false, v(Fixed<uint16_t>(1), 2), v(Fixed<uint16_t>(255), 2), 0},
      {"logical 0 < 1", bftLogical, 2, false, false, v(Fixed<uint16_t>(0), 2), v(Fixed<uint16_t>(1), 2), -1},
      {"date-time by date", bftDateTime, 8, false, false, v(DateTime(5, 999), 8), v(DateTime(6, 0), 8), -1},
      {"date-time then time", bftDateTime, 8, false, false, v(DateTime(6, 2), 8), v(DateTime(6, 1), 8), 1},
      {"unsigned all bits > 1", bftUnsignedInt32, 4, false, false, v(Fixed<uint32_t>(4294967295u), 4),
       v(Fixed<uint32_t>(1), 4), 1},
      {"signed -1 < 1", bftSignedInt32, 4, false, false, v(Fixed<int32_t>(-1), 4), v(Fixed<int32_t>(1), 4), -1},
      {"int64", bftSignedInt64, 8, false, false, v(Fixed<int64_t>(INT64_MIN), 8), v(Fixed<int64_t>(0), 8), -1},
      {"int8", bftSignedInt8, 1, false, false, v({0x80}, 1), v({0x7F}, 1), -1},
      {"uint8", bftUnsignedInt8, 1, false, false, v({0x80}, 1), v({0x7F}, 1), 1},
      {"int16", bftSignedInt16, 2, false, false, v(Fixed<int16_t>(-300), 2), v(Fixed<int16_t>(300), 2), -1},
      {"uint16", bftUnsignedInt16, 2, false, false, v(Fixed<uint16_t>(65000), 2), v(Fixed<uint16_t>(300), 2), 1},
      {"single", bftSingle, 4, false, false, v(Fixed<float>(-0.5f), 4), v(Fixed<float>(0.25f), 4), -1},
      {"double", bftDouble, 8, false, false, v(Fixed<double>(1e300), 8), v(Fixed<double>(-1e300), 8), 1},
      {"extended", bftExtended, 10, false, false, v(Extended(1.0L + 1e-18L), 10), v(Extended(1.0L), 10), 1},
      {"currency", bftCurrency, 8, false, false, v(Fixed<double>(12.34), 8), v(Fixed<double>(12.34), 8), 0},
      {"date", bftDate, 4, false, false, v(Fixed<int32_t>(700000), 4), v(Fixed<int32_t>(700001), 4), -1},
      {"time", bftTime, 4, false, false, v(Fixed<int32_t>(1000), 4), v(Fixed<int32_t>(999), 4), 1},
      // Integers a byte-wise or unsigned order would get wrong, both ways.
      {"int32 min < max", bftSignedInt32, 4, false, false, v(Fixed<int32_t>(INT32_MIN), 4),
       v(Fixed<int32_t>(INT32_MAX), 4), -1},
      {"int32 256 > 255", bftSignedInt32, 4, false, false, v(Fixed<int32_t>(256), 4), v(Fixed<int32_t>(255), 4), 1},
      {"int32 equal", bftSignedInt32, 4, false, false, v(Fixed<int32_t>(-7), 4), v(Fixed<int32_t>(-7), 4), 0},
      {"int32 descending", bftSignedInt32, 4, true, false, v(Fixed<int32_t>(-1), 4), v(Fixed<int32_t>(1), 4), 1},
      {"int32 NULL descending", bftSignedInt32, 4, true, false, v(Fixed<int32_t>(INT32_MIN), 4), Null(4), -1},
      {"int32 in a part too short compares equal", bftSignedInt32, 2, false, false, v(Fixed<int16_t>(1), 2),
       v(Fixed<int16_t>(2), 2), 0},
      {"int64 beyond 32 bits", bftSignedInt64, 8, false, false, v(Fixed<int64_t>(int64_t{1} << 32), 8),
       v(Fixed<int64_t>(INT32_MAX), 8), 1},
      {"int64 descending", bftSignedInt64, 8, true, false, v(Fixed<int64_t>(-1), 8), v(Fixed<int64_t>(INT64_MAX), 8),
       1},
      {"int64 in a part too short compares equal", bftSignedInt64, 4, false, false, v(Fixed<int32_t>(1), 4),
       v(Fixed<int32_t>(2), 4), 0},
      {"date descending", bftDate, 4, true, false, v(Fixed<int32_t>(-2), 4), v(Fixed<int32_t>(3), 4), 1},
  };
  for (const Case& c : cases) {
    TQLVBTreeKeyRef k = OnePart(c.type, c.size, c.descending, c.caseInsensitive);
    EXPECT_EQ(k.CompareKeys(c.a.data(), c.b.data()), c.expected) << c.what;
    // Swapping the sides must negate the answer. An order that failed this would place a key
    // differently depending on which side of the comparison it came in.
    EXPECT_EQ(k.CompareKeys(c.b.data(), c.a.data()), -c.expected) << c.what << " (swapped)";
    // A page search orders by the same answers, whichever way it prepares
    // its key.
    EXPECT_EQ(TQLVSearchKey(k, c.a.data()).Compare(c.b.data()), c.expected) << c.what << " (search key)";
    EXPECT_EQ(TQLVSearchKey(k, c.b.data()).Compare(c.a.data()), -c.expected) << c.what << " (search key, swapped)";
  }
}

// The keys are (1, 5) and (1, 9). Comparing one part sees 1 and 1 and answers equal; two parts
// reach 5 against 9 and answer -1; with none, any two keys are equal.
TEST(BTreeKeyCompare, CompareFieldCountLimitsTheParts) {
  TestTree t({{u"A", aftInteger}, {u"B", aftInteger}});
  t.tree.OpenIndex(t.def, -1);
  TQLVBTreeKeyRef& k = t.tree.KeyRef();
  const std::vector<uint8_t> a = t.Key({{I32(1)}, {I32(5)}});
  const std::vector<uint8_t> b = t.Key({{I32(1)}, {I32(9)}});
  k.SetCompareFieldCount(1);
  EXPECT_EQ(k.CompareKeys(a.data(), b.data()), 0);
  k.SetCompareFieldCount(2);
  EXPECT_EQ(k.CompareKeys(a.data(), b.data()), -1);
  k.SetCompareFieldCount(0);
  EXPECT_EQ(k.CompareKeys(a.data(), b.data()), 0);
}

TEST(BTreeKeyCompare, PartsWithoutOrderRaise30047) {
  for (TQLVBaseFieldType type : {bftBlob, bftBytes, bftVarBytes, bftUnknown}) {
    TQLVBTreeKeyRef k = OnePart(type, 8);
    const std::vector<uint8_t> a = Value({1}, 8);
    // The key is compared with itself, so equal bytes do not get round the type check. The rfind
    // from position 0 tests that the message begins with this text.
    const std::string text = ExpectCode(30047, [&] { k.CompareKeys(a.data(), a.data()); });
    EXPECT_EQ(text.rfind("Unknown DataType: '", 0), 0u) << text;
    // NULL parts decide before the type is looked at.
    const std::vector<uint8_t> n = Null(8);
    EXPECT_EQ(k.CompareKeys(n.data(), a.data()), -1);
  }
}

TEST(BTreeKeyCompare, TextsStopAtTheirPartEvenWithoutTerminator) {
  // Keys in buffers of exactly their size, every value byte set: a compare
  // that looked for a terminator past the part would read past the buffer.
  for (TQLVBaseFieldType type : {bftChar, bftVarchar, bftClob, bftWideChar, bftWideVarchar, bftWideClob}) {
    // Five value bytes are a full part for 8-bit text, but for UTF-16 they make two code units and
    // one byte over. The arrays hold the flag and those five bytes, nothing more.
    TQLVBTreeKeyRef k = OnePart(type, 5);
    auto a = std::make_unique<uint8_t[]>(6);
    auto b = std::make_unique<uint8_t[]>(6);
    a[0] = b[0] = 0;
    for (int i = 1; i < 6; ++i) a[i] = b[i] = 'x';
    EXPECT_EQ(k.CompareKeys(a.get(), b.get()), 0) << static_cast<int>(type);
    // This changes the last value byte only. An 8-bit text now ends in "y" against "x" and orders
    // as less.
    b[5] = 'y';
    const int32_t wide = IsWideStringBaseFieldType(type) ? 1 : 0;
    // The odd fifth byte of a UTF-16 part is no whole code unit.
    EXPECT_EQ(k.CompareKeys(a.get(), b.get()), wide ? 0 : -1) << static_cast<int>(type);
  }
}

// Random texts of letters, accents, hyphens, apostrophes and spaces, in both
// cases: the key order agrees with ICU's root collator called directly.
TEST(BTreeKeyCompare, TextOrderAgreesWithTheRootCollator) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status));
  // Non-ignorable handling gives hyphens, apostrophes and spaces a weight of their own, so "a-b"
  // and "ab" differ at the first level of comparison.
  collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  const std::string alphabet = "aAbBeE\xE9\xC9\xE8\xE0\xC0zZ-' o\xF6\xD6";
  std::mt19937 rng(20);
  for (bool caseInsensitive : {false, true}) {
    // Secondary strength still tells accents apart but not case; tertiary strength tells both.
    // These are the collator's equivalents of the key part's two case modes.
    collator->setStrength(caseInsensitive ? icu::Collator::SECONDARY : icu::Collator::TERTIARY);
    TQLVBTreeKeyRef narrow = OnePart(bftVarchar, 8, false, caseInsensitive);
    TQLVBTreeKeyRef wide = OnePart(bftWideVarchar, 16, false, caseInsensitive);
    for (int n = 0; n < 2000; ++n) {
      std::string s[2];
      icu::UnicodeString u[2];
      std::vector<uint8_t> narrowKey[2], wideKey[2];
      for (int j = 0; j < 2; ++j) {
        // Lengths run from 0 to 7 in a part of 8 characters, so empty texts occur and a terminator
        // fits in each key.
        const int len = static_cast<int>(rng() % 8);
        for (int c = 0; c < len; ++c) s[j].push_back(alphabet[rng() % alphabet.size()]);
        // Random texts seldom match, so every fifth pair is made equal to exercise the answer 0.
        if (n % 5 == 0 && j == 1) s[1] = s[0];
        // The cast to uint8_t comes first because char may be signed: 0xE9 would otherwise widen
        // to 0xFFE9 instead of U+00E9. Latin-1 bytes and the first 256 code points have the same
        // numbers, so narrow and wide keys hold the same text.
        for (char c : s[j]) u[j].append(static_cast<char16_t>(static_cast<uint8_t>(c)));
        narrowKey[j] = Value(Text(s[j]), 8);
        std::vector<uint8_t> w;
        for (char c : s[j]) {
          w.push_back(static_cast<uint8_t>(c));
          w.push_back(0);
        }
        wideKey[j] = Value(w, 16);
      }
      const int expected = static_cast<int>(collator->compare(u[0], u[1], status));
      EXPECT_EQ(narrow.CompareKeys(narrowKey[0].data(), narrowKey[1].data()), expected) << s[0] << " / " << s[1];
      EXPECT_EQ(wide.CompareKeys(wideKey[0].data(), wideKey[1].data()), expected) << s[0] << " / " << s[1];
      // As a page search compares them, from either side.
      EXPECT_EQ(TQLVSearchKey(narrow, narrowKey[0].data()).Compare(narrowKey[1].data()), expected) << s[0] << " / " << s[1];
      EXPECT_EQ(TQLVSearchKey(narrow, narrowKey[1].data()).Compare(narrowKey[0].data()), -expected) << s[1] << " / " << s[0];
    }
  }
}

// Texts sharing prefixes of every length up to the whole part, some filling
// it without a terminator, the bytes after a terminator random: the key
// order still agrees with the collator, whatever the bytes past the text.
TEST(BTreeKeyCompare, LongSharedPrefixesAndBytesAfterTheTerminator) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status));
  collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  const std::string alphabet = "0019aAzZ-' \xE9\xC9";
  constexpr int kChars = 40;
  std::mt19937 rng(41);
  for (bool caseInsensitive : {false, true}) {
    collator->setStrength(caseInsensitive ? icu::Collator::SECONDARY : icu::Collator::TERTIARY);
    TQLVBTreeKeyRef narrow = OnePart(bftVarchar, kChars, false, caseInsensitive);
    TQLVBTreeKeyRef wide = OnePart(bftWideVarchar, 2 * kChars, false, caseInsensitive);
    // Runs from texts with nothing in common to a prefix that fills the part, where both texts are
    // the same 40 characters.
    for (int shared = 0; shared <= kChars; ++shared) {
      for (int n = 0; n < 30; ++n) {
        std::string prefix;
        for (int c = 0; c < shared; ++c) prefix.push_back(alphabet[rng() % 4]);  // digits: one table rank each
        std::string s[2];
        icu::UnicodeString u[2];
        std::vector<uint8_t> narrowKey[2], wideKey[2];
        for (int j = 0; j < 2; ++j) {
          s[j] = prefix;
          const int room = kChars - shared;
          // The tail may take up all the room that is left, which gives a text of 40 characters
          // with no terminator. The comparison then has to stop at the end of the part.
          const int tail = room == 0 ? 0 : static_cast<int>(rng() % (room + 1));
          for (int c = 0; c < tail; ++c) s[j].push_back(alphabet[rng() % alphabet.size()]);
          if (n % 6 == 0 && j == 1) s[1] = s[0];
          for (char c : s[j]) u[j].append(static_cast<char16_t>(static_cast<uint8_t>(c)));
          narrowKey[j] = Value(Text(s[j]), kChars);
          wideKey[j] = Value({}, 2 * kChars);
          // The characters go straight into the low byte of each UTF-16 unit; the high bytes are
          // zero already from the empty Value.
          for (size_t c = 0; c < s[j].size(); ++c) wideKey[j][1 + 2 * c] = static_cast<uint8_t>(s[j][c]);
          // Past the terminator: anything but zero.
          for (size_t c = s[j].size() + 1; c < kChars; ++c) narrowKey[j][1 + c] = static_cast<uint8_t>(1 + rng() % 255);
          // Starts after the two-byte terminator. For a text of 10 characters, bytes 20 and 21
          // stay zero and random bytes fill 22 to 79; the narrow key keeps byte 10 and fills 11 to
          // 39.
          for (size_t c = 2 * (s[j].size() + 1); c < 2 * kChars; ++c)
            wideKey[j][1 + c] = static_cast<uint8_t>(1 + rng() % 255);
        }
        const int expected = static_cast<int>(collator->compare(u[0], u[1], status));
        EXPECT_EQ(narrow.CompareKeys(narrowKey[0].data(), narrowKey[1].data()), expected) << s[0] << " / " << s[1];
        EXPECT_EQ(wide.CompareKeys(wideKey[0].data(), wideKey[1].data()), expected) << s[0] << " / " << s[1];
        EXPECT_EQ(TQLVSearchKey(narrow, narrowKey[0].data()).Compare(narrowKey[1].data()), expected)
            << s[0] << " / " << s[1];
        EXPECT_EQ(TQLVSearchKey(narrow, narrowKey[1].data()).Compare(narrowKey[0].data()), -expected)
            << s[1] << " / " << s[0];
      }
    }
  }
}

// A search key finds whether its text is printable ASCII sixteen, then
// eight bytes at a time: a byte just outside the range (control, DEL,
// Latin-1) or at its edges, at every place of a text that fills its part
// or ends early, must send the key down the same path CompareKeys takes,
// and leave the entries' order as CompareKeys gives it. Parts of 24 and 40
// bytes put such bytes on either side of every step the scan takes.
TEST(BTreeKeyCompare, SearchKeyTellsPrintableTextsAtEveryByte) {
  // Printable ASCII runs from 0x20 to 0x7E. The list holds both limits, the bytes just outside
  // them (0x1F and 0x7F), and some further in and further out.
  const std::vector<uint8_t> edges = {0x01, 0x09, 0x1F, 0x20, 0x21, 0x30, 0x7E, 0x7F, 0x80, 0xB7, 0xC9, 0xE9, 0xFF};
  // Each fills its part.
  for (const std::string base : {"0000000000000000000042aZ", "000000000000000000000000000000004217aZ~ "}) {
    // The lengths are sums of the scan's steps: 24 is 16 + 8, and 40 is 16 + 16 + 8.
    const auto size = static_cast<int32_t>(base.size());
    for (bool caseInsensitive : {false, true}) {
      TQLVBTreeKeyRef k = OnePart(bftVarchar, size, false, caseInsensitive);
      // The entries: the base text, shortened at every place, and with one
      // of the edge bytes at every place.
      std::vector<std::vector<uint8_t>> entries;
      std::vector<std::string> texts;
      // Includes cut 0, the empty text, and the full length, where no terminator follows.
      for (size_t cut = 0; cut <= base.size(); ++cut) texts.push_back(base.substr(0, cut));
      for (size_t at = 0; at < base.size(); ++at) {
        for (uint8_t e : edges) {
          std::string t = base;
          t[at] = static_cast<char>(e);
          texts.push_back(t);
          // The same text ended right behind the edge byte, so that byte is also met as the last
          // one before the terminator.
          texts.push_back(t.substr(0, at + 1));
        }
      }
      for (const std::string& t : texts) entries.push_back(Value(Text(t), size));
      for (const std::vector<uint8_t>& key : entries) {
        // Built once and used against all entries, as in a page search. The 24-byte base makes 25
        // + 24 * 13 * 2 = 649 keys, so about 421,000 pairs in each case mode.
        const TQLVSearchKey search(k, key.data());
        for (const std::vector<uint8_t>& entry : entries) {
          // ASSERT rather than EXPECT: one broken rule could fail for thousands of pairs, and the
          // first is enough to find it.
          ASSERT_EQ(search.Compare(entry.data()), k.CompareKeys(key.data(), entry.data()))
              << "size " << size << " case-insensitive " << caseInsensitive << ": "
              << std::string(key.begin() + 1, key.end()).c_str() << " / "
              << std::string(entry.begin() + 1, entry.end()).c_str();
        }
      }
    }
  }
}

// Where a key and an entry first part, every pair of bytes, followed in
// the entry by a byte that ends the text, takes it outside printable
// ASCII or forms a contraction with the one before ("l" + 0xB7), and
// either way round, orders as CompareKeys orders it, in both case modes
// and descending too.
TEST(BTreeKeyCompare, SearchKeyOrdersEveryFirstDifferingBytePair) {
  const std::string prefix = "0123456789abcdefghijKLMNOPQRSTUVWXYZ";
  const std::vector<uint8_t> after = {0x00, 0x41, 0x61, 0x01, 0x7F, 0xB7, 0xE9};
  // 36 characters of prefix, the differing byte, the byte after it, and one zero left over as a
  // terminator.
  const int32_t size = static_cast<int32_t>(prefix.size()) + 3;
  for (const auto& [caseInsensitive, descending] : {std::pair{false, false}, {true, false}, {false, true}}) {
    TQLVBTreeKeyRef k = OnePart(bftVarchar, size, descending, caseInsensitive);
    // The key's byte starts at 1, since 0 would end the text before its "m". The entry's byte
    // below does include 0, which makes the entry a pure prefix of the key.
    for (int x = 1; x < 256; ++x) {
      const std::vector<uint8_t> key = Value(Text(prefix + static_cast<char>(x) + "m"), size);
      const TQLVSearchKey search(k, key.data());
      for (int y = 0; y < 256; ++y) {
        for (uint8_t z : after) {
          // When y equals x the texts part one byte later, at "m" against z, so that place is
          // covered too. std::string keeps an embedded zero, so the bytes behind it still reach
          // the key.
          const std::vector<uint8_t> entry = Value(Text(prefix + static_cast<char>(y) + static_cast<char>(z)), size);
          const int32_t expected = k.CompareKeys(key.data(), entry.data());
          ASSERT_EQ(search.Compare(entry.data()), expected)
              << "bytes " << x << ", " << y << " then " << int{z} << " ci " << caseInsensitive;
          // Here the entry is the prepared side, so unprintable bytes, early ends and contractions
          // also pass through the building of a search key.
          ASSERT_EQ(TQLVSearchKey(k, entry.data()).Compare(key.data()), -expected)
              << "bytes " << y << " then " << int{z} << ", " << x << " ci " << caseInsensitive;
        }
      }
    }
  }
}

// A search key answers what CompareKeys answers over layouts of several
// parts: texts either side of other types, descending and case-insensitive
// ones, NULLs, more 8-bit texts than it prepares, and a compare count below
// the part count. The texts share long printable prefixes and differ in
// printable and other characters, past which the bytes are random.
TEST(BTreeKeyCompare, SearchKeyAgreesWithCompareKeysOverLayouts) {
  struct LayoutCase {
    const char* what;
    std::vector<Column> columns;
    int32_t compareCount;  // 0: all parts
  };
  const std::vector<LayoutCase> layouts = {
      {"text, integer", {{u"T", aftString, 40}, {u"N", aftInteger}}, 0},
      {"integer, descending case-insensitive text",
       {{u"N", aftInteger}, {u"T", aftString, 24, true, true}}, 0},
      {"wide text, 8-bit text", {{u"W", aftWideString, 12}, {u"T", aftString, 20, false, true}}, 0},
      {"six 8-bit texts", {{u"A", aftString, 6}, {u"B", aftString, 6, true}, {u"C", aftString, 6, false, true},
                           {u"D", aftString, 6}, {u"E", aftString, 6, true}, {u"F", aftString, 6}}, 0},
      {"text, text compared by the first only", {{u"T", aftString, 16}, {u"U", aftString, 16}}, 1},
  };
  const std::string common = "0aAzZ-' ~";
  const std::string other = "\xE9\xC9\x7F\x01\t\xB7l";
  std::mt19937 rng(77);
  for (const LayoutCase& layout : layouts) {
    TestTree t(layout.columns);
    // -1 opens the index without a root page. That is enough for the key layout, and no pages are
    // needed because keys are compared directly.
    t.tree.OpenIndex(t.def, -1);
    TQLVBTreeKeyRef& k = t.tree.KeyRef();
    if (layout.compareCount > 0) k.SetCompareFieldCount(layout.compareCount);
    for (int n = 0; n < 3000; ++n) {
      std::vector<TestTree::Part> parts[2];
      for (int32_t p = 0; p < k.PartCount(); ++p) {
        const TQLVKeyPart& part = k.Part(p);
        TestTree::Part a;
        TestTree::Part b;
        a.null = rng() % 12 == 0;
        b.null = rng() % 12 == 0;
        if (part.DataType == bftSignedInt32) {
          // Only three values, so that integers often tie and the parts after them get to decide.
          a.bytes = I32(static_cast<int32_t>(rng() % 3));
          b.bytes = I32(static_cast<int32_t>(rng() % 3));
        } else {
          const bool wide = IsWideStringBaseFieldType(part.DataType);
          // Counts the terminator's place as well: a 40-character column has 41 value bytes, so a
          // text may fill its part completely.
          const size_t chars = static_cast<size_t>(part.Size - 1) / (wide ? 2 : 1);
          std::string text;
          // Both texts begin with the same run and then get tails of their own, one character in
          // five coming from the set that is not plain printable text.
          const size_t shared = rng() % (chars + 1);
          for (size_t c = 0; c < shared; ++c) text.push_back(common[rng() % 4]);
          std::string tb = text;
          for (std::string* s : {&text, &tb}) {
            const size_t tail = rng() % (chars - shared + 1);
            for (size_t c = 0; c < tail; ++c)
              s->push_back(rng() % 5 == 0 ? other[rng() % other.size()] : common[rng() % common.size()]);
          }
          // One pair in six is made equal, so the comparison has to go on to the next part.
          if (rng() % 6 == 0) tb = text;
          for (auto [out, s] : {std::pair{&a, &text}, std::pair{&b, &tb}}) {
            for (char c : *s) {
              out->bytes.push_back(static_cast<uint8_t>(c));
              if (wide) out->bytes.push_back(0);
            }
          }
        }
        parts[0].push_back(a);
        parts[1].push_back(b);
      }
      std::vector<uint8_t> keys[2] = {t.Key(parts[0]), t.Key(parts[1])};
      // Bytes after a text's terminator take no part in the order.
      for (std::vector<uint8_t>& key : keys) {
        for (int32_t p = 0; p < k.PartCount(); ++p) {
          const TQLVKeyPart& part = k.Part(p);
          // Skips wide texts and integers, whose zero bytes do not mark an end, and NULL parts,
          // whose flag is nonzero.
          if (IsWideStringBaseFieldType(part.DataType) || part.DataType == bftSignedInt32 || key[part.OffsetInKeyBuffer])
            continue;
          uint8_t* text = key.data() + part.OffsetInKeyBuffer + 1;
          const size_t n = static_cast<size_t>(part.Size - 1);
          // Finds the terminator. In a text that fills its part `end` reaches n and the loop below
          // has nothing to overwrite.
          size_t end = 0;
          while (end < n && text[end] != 0) ++end;
          for (size_t c = end + 1; c < n; ++c) text[c] = static_cast<uint8_t>(1 + rng() % 255);
        }
      }
      // Takes each key once as the prepared side, since preparation depends on that key's own text
      // and NULLs.
      for (int side = 0; side < 2; ++side) {
        const uint8_t* a = keys[side].data();
        const uint8_t* b = keys[1 - side].data();
        ASSERT_EQ(TQLVSearchKey(k, a).Compare(b), k.CompareKeys(a, b)) << layout.what << " pair " << n;
        // A key must equal itself, whatever random bytes lie behind its terminators.
        ASSERT_EQ(TQLVSearchKey(k, a).Compare(a), 0) << layout.what << " pair " << n;
      }
    }
  }
}

}  // namespace
}  // namespace qlv
