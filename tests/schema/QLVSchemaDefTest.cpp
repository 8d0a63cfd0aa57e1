// Definition objects: stream layouts (expected bytes written out from the
// documented layouts), version differences, copies and sequences.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <typeinfo>

#include "engine/base/QLVNameHash.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDef.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVSequenceDef.h"
#include "engine/schema/QLVViewDef.h"
#include "support/CheckBounds.h"
#include "support/SchemaTestSupport.h"

namespace qlv {
namespace {

using namespace schematest;
using Bytes = std::vector<uint8_t>;

// ---- Field definitions ----

TEST(FieldDefStream, VarcharFieldAtCurrentVersionCarriesBLOBSettings) {
  // SetFieldDefDataType derives the base type from the advanced one: aftString gives bftVarchar,
  // the 0x03 byte of the expected stream.
  TQLVFieldDef f;
  f.SetName(u"A");
  f.SetObjectID(5);
  f.SetFieldDefDataType(aftString, 10);
  f.FBLOBCompressionAlgorithm = 1;
  f.FBLOBCompressionMode = 6;
  f.FEngineVersion = 11.2;
  // Strings are stored as a length in bytes followed by UTF-16 units, so "A" has length 2.
  // Integers are little-endian: 0x00, 0x90, 0x01, 0 is 0x00019000, or 102400. The default starts
  // with its own type byte, which is 0x00 here although the field is a varchar, and 0xFF marks it
  // as null.
  const Bytes expected = {0x02, 0,    0,    0,    0x41, 0,  // name "A"
                          0x05, 0,    0,    0,              // ObjectID
                          0x03, 0x02, 0x0A, 0,    0,    0,  // bftVarchar, aftString, size 10
                          0x01, 0x06, 0x00, 0x90, 0x01, 0,  // zlib, mode 6, block 102400
                          0x00, 0xFF};                      // default: null value
  EXPECT_EQ(Saved(f), expected);

  // The engine version is not part of the stream, so the reader has to be given the same version
  // before it loads.
  TQLVFieldDef back;
  back.FEngineVersion = 11.2;
  LoadAll(back, expected);
  EXPECT_EQ(back.Name(), u"A");
  // The hash is not stored either; it has to be rebuilt from the loaded name. With true as the
  // second argument, "a" and "A" hash alike.
  EXPECT_EQ(back.NameCRC(), WideNameCRC(u"a", true));
  EXPECT_EQ(back.FBLOBCompressionMode, 6);
  EXPECT_EQ(back.FMemoryDataSize, 11);  // text plus terminator
  EXPECT_EQ(back.FDiskDataSize, 6);     // kept outside the row
  EXPECT_EQ(Saved(back), expected);
}

TEST(FieldDefStream, BLOBSettingsFollowTypeAndEngineVersion) {
  // Text types carry the six bytes of settings from 2.099 on, and 2.0989999 is not rounded up to
  // that. Memo and BLOB types carry them at the older versions tried as well, even at 0, while
  // char and integer fields have none at 11.2.
  struct Case {
    double version;
    TQLVAdvancedFieldType type;
    int32_t size;
    bool hasSettings;
  } cases[] = {
      {2.098, aftString, 10, false},   {2.099, aftString, 10, true},
      {11.2, aftString, 10, true},     {2.0989999, aftWideString, 10, false},
      {11.2, aftWideString, 10, true}, {2.098, aftMemo, 0, true},
      {0, aftBlob, 0, true},           {11.2, aftChar, 10, false},
      {11.2, aftInteger, 0, false},
  };
  for (const Case& c : cases) {
    TQLVFieldDef f;
    f.SetName(u"F");
    f.SetFieldDefDataType(c.type, c.size);
    // Values other than the defaults, so that the reader can show whether they really went through
    // the stream.
    f.FBLOBCompressionAlgorithm = 2;
    f.FBLOBBlockSize = 4096;
    f.FEngineVersion = c.version;
    const Bytes saved = Saved(f);
    // name and ObjectID 10 + types and size 6 + settings 6 + null default 2
    EXPECT_EQ(saved.size(), c.hasSettings ? 24u : 18u) << c.version << " " << int(c.type);

    TQLVFieldDef back;
    back.FEngineVersion = c.version;
    LoadAll(back, saved);
    // Without settings in the stream, the reader must end up with algorithm 0 and block size
    // 102400, not with the writer's 2 and 4096.
    EXPECT_EQ(back.FBLOBCompressionAlgorithm, c.hasSettings ? 2 : 0);
    EXPECT_EQ(back.FBLOBBlockSize, c.hasSettings ? 4096 : 102400);
  }
}

TEST(FieldDefStream, OldVarcharStreamReadAtOldVersionOnly) {
  // A 2.098 varchar field: no BLOB settings between size and default.
  const Bytes old = {0x02, 0, 0, 0, 0x41, 0, 0x05, 0, 0, 0, 0x03, 0x02, 0x0A, 0, 0, 0, 0x03, 0xFF};
  // From 2.099 on, a varchar field is expected to have six bytes of settings where this stream
  // already has its two-byte default, so the version must be set before loading.
  TQLVFieldDef f;
  f.FEngineVersion = 2.098;
  LoadAll(f, old);
  EXPECT_EQ(f.FBaseFieldType, bftVarchar);
  EXPECT_TRUE(f.FDefaultValue.IsNull());
  // A null default still has a type: the byte 0x03 before the null flag is read back as bftVarchar
  // and written again on saving.
  EXPECT_EQ(f.FDefaultValue.DataType(), bftVarchar);
  EXPECT_EQ(Saved(f), old);
}

TEST(FieldDefStream, AutoIncFieldWritesSequenceSettingsAndNoDefault) {
  // For an auto-increment field the sequence settings take the place of the default value.
  // FEngineVersion stays at its initial value in both writer and reader here, as these bytes hold
  // no BLOB settings.
  TQLVFieldDef f;
  f.SetName(u"ID");
  f.SetObjectID(1);
  f.SetFieldDefDataType(aftAutoIncLargeint, 0);
  // Increment, bounds and cycling are left as a new definition has them, so the expected bytes
  // also pin those initial values.
  f.FSequenceDefObjectId = 2;
  f.FDefaultValue.SetAsInteger(99);                                        // never written for an auto-increment field
  const Bytes expected = {0x04, 0,    0,    0,    0x49, 0,    0x44, 0,     // "ID"
                          0x01, 0,    0,    0,                             // ObjectID
                          0x08, 0x10, 0,    0,    0,    0,                 // bftSignedInt64, aftAutoIncLargeint
                          0x02, 0,    0,    0,                             // sequence ObjectID
                          0x01, 0,    0,    0,    0,    0,    0,    0,     // increment
                          0,    0,    0,    0,    0,    0,    0,    0,     // initial value
                          0,    0,    0,    0,    0,    0,    0,    0,     // minimum
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,  // maximum
                          0x00};                                           // not cycled
  EXPECT_EQ(Saved(f), expected);
  TQLVFieldDef back;
  LoadAll(back, expected);
  EXPECT_EQ(back.FAutoincMaxValue, std::numeric_limits<int64_t>::max());
  // The 99 set on the writer has no bytes in the stream, so the loaded field has to keep a null
  // default.
  EXPECT_TRUE(back.FDefaultValue.IsNull());
  EXPECT_EQ(Saved(back), expected);
}

TEST(FieldDefStream, IntegerFieldWithDefaultValue) {
  // No ObjectID is set, and a new field definition writes -1, four bytes of 0xFF.
  TQLVFieldDef f;
  f.SetName(u"N");
  f.SetFieldDefDataType(aftInteger, 0);
  f.FDefaultValue.SetAsInteger(7);
  // A default that is not null has a type byte, the flag 0x00, a length of 4 and then the value. A
  // null one ends right after its flag.
  const Bytes expected = {0x02, 0,    0,    0, 0x4E, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // "N", ObjectID -1
                          0x07, 0x07, 0,    0, 0,    0,                          // bftSignedInt32, aftInteger
                          0x07, 0x00, 0x04, 0, 0,    0, 0x07, 0,    0,    0};    // default 7
  EXPECT_EQ(Saved(f), expected);
  TQLVFieldDef back;
  LoadAll(back, expected);
  EXPECT_EQ(back.FDefaultValue.AsInteger(), 7);
  EXPECT_EQ(back.FMemoryDataSize, 4);
}

TEST(FieldDefStream, DamagedTypesAndSizesAreRefused) {
  // Builds a field stream around the values under test: name "A", ObjectID 0, the two type bytes,
  // four bytes of size and a null default. No BLOB settings are put in, whatever the type.
  auto field = [](int base, int adv, std::initializer_list<int> size) {
    Bytes b = {0x02, 0, 0, 0, 0x41, 0, 0, 0, 0, 0};
    Put(b, {base, adv});
    Put(b, size);
    Put(b, {0x00, 0xFF});
    return b;
  };
  // Wrong types have a code each, while sizes that are negative, zero for bytes or too large share
  // 10189. The size 0x7FFFFFFF fits Int32 by itself, but at two bytes per character the text does
  // not.
  struct Case {
    Bytes bytes;
    int32_t code;
  } cases[] = {
      {field(26, 2, {1, 0, 0, 0}), 10187},             // base type beyond the enumeration
      {field(3, 36, {1, 0, 0, 0}), 10188},             // advanced type beyond it
      {field(1, 1, {0xFF, 0xFF, 0xFF, 0xFF}), 10189},  // negative size
      {field(23, 29, {0, 0, 0, 0}), 10189},            // bytes field of no bytes
      {field(2, 3, {0xFF, 0xFF, 0xFF, 0x7F}), 10189},  // wide text beyond Int32
      {field(0, 0, {0, 0, 0, 0}), 30050},              // no storage type
  };
  // Loading is stricter than setting the type in code: a bytes field of size 0 is refused here
  // with 10189, but SetFieldDefDataType accepts it.
  for (const Case& c : cases) {
    TQLVFieldDef f;
    f.FEngineVersion = 11.2;
    TQLVMemoryStream s;
    FillStream(s, c.bytes);
    ExpectCode(c.code, [&] { f.LoadFromStream(s); });
  }
}

TEST(FieldDef, TypeSettersDeriveTheOtherTypeAndSizes) {
  TQLVFieldDef f;
  // Wide text takes two bytes per character and a two-byte terminator in memory: (5 + 1) * 2 = 12.
  // On disk it takes the same 6 bytes as a varchar, whatever its length.
  f.SetFieldDefDataType(aftWideString, 5);
  EXPECT_EQ(f.FBaseFieldType, bftWideVarchar);
  EXPECT_EQ(f.FMemoryDataSize, 12);
  EXPECT_EQ(f.FDiskDataSize, 6);
  // The overload for base types works the other way round and derives the advanced type. Calling
  // it on a field that already has a type must replace both types and the sizes.
  f.SetFieldDefDataType(bftDouble, 0);
  EXPECT_EQ(f.FAdvancedFieldType, aftDouble);
  EXPECT_EQ(f.FDiskDataSize, 8);

  TQLVFieldDef bad;
  // ExpectCode returns the message of the error it caught. The whole text is compared, so a change
  // of wording in the engine shows up here. The two overloads report an unknown type with
  // different codes, 30007 and 30008.
  EXPECT_EQ(ExpectCode(30007, [&] { bad.SetFieldDefDataType(aftUnknown, 0); }),
            "Unsuported data type 'Unknown' - Native error: 30007");
  EXPECT_EQ(bad.FAdvancedFieldType, aftUnknown);
  ExpectCode(30008, [&] { bad.SetFieldDefDataType(bftUnknown, 0); });
}

// A size of 0 is the caller's to give (byte fields of no bytes); only a size
// no record can lay out is refused, and not as an unsupported type.
TEST(FieldDef, TypeSettersTakeEverySizeARecordCanHold) {
  struct Case {
    TQLVAdvancedFieldType type;
    int32_t size;
    int32_t memory;
  };
  // Text needs size + 1 characters in memory, so aftString gives 1 for size 0 and 0 for size -1,
  // and aftWideString gives 2 for size 0. Byte types have no terminator and take just their size.
  const Case cases[] = {
      {aftBytes, 0, 0}, {aftVarBytes, 0, 0}, {aftString, 0, 1}, {aftString, -1, 0}, {aftWideString, 0, 2},
  };
  for (const Case& c : cases) {
    TQLVFieldDef f;
    f.SetFieldDefDataType(c.type, c.size);
    // The size is kept as given, even -1; it is not raised to 0.
    EXPECT_EQ(f.FFieldSize, c.size);
    EXPECT_EQ(f.FMemoryDataSize, c.memory) << c.type << " " << c.size;
  }
  TQLVFieldDef b;
  b.SetFieldDefDataType(bftBytes, 0);
  EXPECT_EQ(b.FMemoryDataSize, 0);
  EXPECT_EQ(b.FAdvancedFieldType, aftBytes);

  TQLVFieldDef bad;
  // With -3 even the terminator does not bring the memory size up to 0, so the size is out of
  // range.
  EXPECT_THROW(bad.SetFieldDefDataType(aftVarBytes, -3), EQLVRangeError);
  EXPECT_THROW(bad.SetFieldDefDataType(aftChar, -3), EQLVRangeError);
  // INT32_MAX / 2 is 1073741823, and (1073741823 + 1) * 2 is 2147483648, one more than Int32
  // holds. This is reported as an overflow, not as a range error.
  EXPECT_THROW(bad.SetFieldDefDataType(aftWideString, INT32_MAX / 2), EQLVIntOverflow);
}

TEST(FieldDef, AssignCopiesAllButReferenceAndVersion) {
  TQLVFieldDef src;
  src.SetName(u"Price");
  src.SetFieldDefDataType(aftCurrency, 0);
  src.FDefaultValue.SetAsInteger(3);
  src.FFieldNoReference = 4;
  src.FEngineVersion = 11.2;
  src.FMemoryOffset = 12;
  // The reference number and engine version of a new definition are 0, so finding 0 after Assign
  // shows that 4 and 11.2 were left behind. A copy that is to be streamed needs its own engine
  // version set.
  TQLVFieldDef dst;
  dst.Assign(src);
  EXPECT_EQ(dst.NameCRC(), WideNameCRC(u"PRICE", true));
  EXPECT_EQ(dst.FAdvancedFieldType, aftCurrency);
  EXPECT_EQ(dst.FMemoryOffset, 12);
  EXPECT_EQ(dst.FDefaultValue.AsInteger(), 3);
  EXPECT_EQ(dst.FFieldNoReference, 0);
  EXPECT_EQ(dst.FEngineVersion, 0);
  // An own copy of the default.
  src.FDefaultValue.SetAsInteger(8);
  EXPECT_EQ(dst.FDefaultValue.AsInteger(), 3);

  // Assign accepts other kinds of definition at compile time, so a wrong kind is noticed at run
  // time, as std::bad_cast.
  TQLVSequenceDef notAField;
  EXPECT_THROW(dst.Assign(notAField), std::bad_cast);
}

// ---- Index definitions ----

const Bytes kIndexBytes = {0x02, 0,    0,    0, 0x49, 0, 0x03, 0,    0,    0,      // "I", ObjectID 3
                           0x00, 0x01, 0x00,                                       // B-tree, unique, not primary
                           0x02, 0,    0,    0, 0x09, 0, 0,    0,                  // 2 columns, root page 9
                           0x02, 0,    0,    0, 0x41, 0, 0x01, 0x00,               // A descending
                           0x04, 0,    0,    0, 0x42, 0, 0x43, 0,    0x00, 0x01};  // BC no case

TEST(IndexDefStream, GoldenBytesRoundTrip) {
  TQLVIndexDef idx;
  idx.SetName(u"I");
  idx.SetObjectID(3);
  idx.FUnique = 1;
  idx.FRootPageNo = 9;
  idx.FTemporary = 1;  // never stored
  // The columns must exist before they are filled in, because GetIndexColumn throws for a position
  // outside the current count.
  idx.SetColumnCount(2);
  idx.GetIndexColumn(0).SetFieldName(u"A");
  idx.GetIndexColumn(0).FDescending = 1;
  idx.GetIndexColumn(1).SetFieldName(u"BC");
  idx.GetIndexColumn(1).FCaseInsensitive = 1;
  EXPECT_EQ(Saved(idx), kIndexBytes);

  TQLVIndexDef back;
  // Set before loading to show that LoadFromStream resets the flag; a new object with 0 would
  // prove nothing.
  back.FTemporary = 1;
  LoadAll(back, kIndexBytes);
  EXPECT_EQ(back.FTemporary, 0);
  EXPECT_EQ(back.ColumnCount(), 2);
  // FindField ignores case and returns a position counted from 0, or -1 when no column has the
  // name.
  EXPECT_EQ(back.FindField(u"bc"), 1);
  EXPECT_EQ(back.FindField(u"X"), -1);
  EXPECT_EQ(Saved(back), kIndexBytes);
}

TEST(IndexDefStream, ColumnCountIsCheckedBeforeColumnsAreMade) {
  // The counts are -1, 1073741824 and 5. A column takes at least 6 bytes, a length and two flags,
  // so 5 columns need 30 bytes, but just 22 follow the count, root page included.
  for (const Bytes& count : {Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0x00, 0x00, 0x00, 0x40}, Bytes{0x05, 0, 0, 0}}) {
    // Name, ObjectID and the three flags fill bytes 0 to 12 and the column count bytes 13 to 16.
    // The rest is taken over unchanged from byte 17, the root page.
    Bytes b(kIndexBytes.begin(), kIndexBytes.begin() + 13);
    b.insert(b.end(), count.begin(), count.end());
    b.insert(b.end(), kIndexBytes.begin() + 17, kIndexBytes.end());
    TQLVIndexDef idx;
    TQLVMemoryStream s;
    FillStream(s, b);
    ExpectCode(10352, [&] { idx.LoadFromStream(s); });
    // A refused count must leave no columns behind, not even some of them.
    EXPECT_EQ(idx.ColumnCount(), 0);
  }
}

TEST(IndexDef, AssignByNamesAndCopies) {
  TQLVIndexDef idx;
  // The three lists run in parallel, one entry per column. Exactly "DESC" makes a column
  // descending and exactly "NO_CASE" makes it case-insensitive; the other words used here leave
  // the flag at 0.
  idx.AssignByNames({"A", "B", "C"}, {"DESC", "desc", "ASC"}, {"NO_CASE", "CASE", "no_case"});
  ASSERT_EQ(idx.ColumnCount(), 3);
  EXPECT_EQ(idx.GetIndexColumn(0).FDescending, 1);
  EXPECT_EQ(idx.GetIndexColumn(1).FDescending, 0);  // the words are case-sensitive
  EXPECT_EQ(idx.GetIndexColumn(0).FCaseInsensitive, 1);
  EXPECT_EQ(idx.GetIndexColumn(2).FCaseInsensitive, 0);
  // Columns made by names are found by name.
  EXPECT_EQ(idx.FindField(u"c"), 2);
  EXPECT_THROW(idx.GetIndexColumn(3), EQLVRangeError);
  EXPECT_THROW(idx.GetIndexColumn(-1), EQLVRangeError);

  // Both other lists must be as long as the list of names. A wrong number of directions gives
  // 10278, a wrong number of case words 10279.
  ExpectCode(10278, [&] { idx.AssignByNames({"A", "B"}, {"ASC"}, {"CASE", "CASE"}); });
  ExpectCode(10279, [&] { idx.AssignByNames({"A"}, {"ASC"}, {}); });

  // The target starts with more columns than the source, so Assign has to drop the surplus and not
  // just overwrite the first three.
  TQLVIndexDef wider;
  wider.SetColumnCount(5);
  wider.Assign(idx);
  EXPECT_EQ(wider.ColumnCount(), 3);
  EXPECT_EQ(wider.GetIndexColumn(1).FieldName(), u"B");
  EXPECT_EQ(wider.FindField(u"A"), 0);
}

// ---- Sequences ----

TEST(SequenceDefStream, GoldenBytesRoundTrip) {
  // Just name and ObjectID are set, so the other bytes pin the initial values of a new sequence,
  // among them the unsigned 32-bit type and its maximum.
  TQLVSequenceDef seq;
  seq.SetName(u"S");
  seq.SetObjectID(4);
  const Bytes expected = {0x02, 0,    0,    0,    0x53, 0, 0x04, 0, 0, 0,  // "S", ObjectID 4
                          0x0B,                                            // bftUnsignedInt32
                          0,    0,    0,    0,    0,    0, 0,    0,        // min 0
                          0xFF, 0xFF, 0xFF, 0xFF, 0,    0, 0,    0,        // max 4294967295
                          0,    0,    0,    0,    0,    0, 0,    0,        // last 0
                          0x01, 0,    0,    0,    0,    0, 0,    0,        // increment 1
                          0x01};                                           // cycled
  EXPECT_EQ(Saved(seq), expected);
  TQLVSequenceDef back;
  // A new sequence is cycled, so the flag is cleared first; otherwise a loader that skipped the
  // last byte would pass.
  back.FCycled = 0;
  LoadAll(back, expected);
  EXPECT_EQ(back.FMaxValue, 4294967295LL);
  EXPECT_TRUE(back.FCycled);
  EXPECT_EQ(Saved(back), expected);
}

TEST(SequenceDef, NextValueStepsCyclesAndOverflows) {
  // The next value is last + increment. Past a bound, a cycled sequence restarts at the opposite
  // end: with bounds 0 and 3, 3 + 1 gives 0; with bounds -5 and 3, -5 - 1 gives 3. Reaching a
  // bound exactly is allowed, and an increment of 0 repeats the last value.
  struct Case {
    int64_t min, max, last, increment;
    bool cycled;
    int64_t expected;  // or 0 with overflow
    bool overflow;
  } cases[] = {
      {0, 10, 4, 1, false, 5, false},    {0, 3, 3, 1, true, 0, false},      {0, 3, 3, 1, false, 0, true},
      {5, 100, 10, 5, false, 15, false}, {-5, 3, -4, -1, false, -5, false}, {-5, 3, -5, -1, true, 3, false},
      {-5, 3, -5, -1, false, 0, true},   {0, 10, 10, 0, false, 10, false},
  };
  for (const Case& c : cases) {
    TQLVSequenceDef seq;
    seq.SetName(u"Seq");
    seq.FMinValue = c.min;
    seq.FMaxValue = c.max;
    seq.FLastValue = c.last;
    seq.FIncrement = c.increment;
    seq.FCycled = c.cycled;
    if (c.overflow) {
      const std::string text = ExpectCode(30009, [&] { seq.GetNextVal(); });
      EXPECT_EQ(text, "Sequence 'Seq' overflow - Native error: 30009");
      EXPECT_EQ(seq.FLastValue, c.last + c.increment);  // keeps the value beyond the bound
    } else {
      EXPECT_EQ(seq.GetNextVal(), c.expected) << c.last << " " << c.increment;
      EXPECT_EQ(seq.FLastValue, c.expected);
    }
  }
  // The sequence is cycled by default, but INT64_MAX + 1 cannot be computed at all, so the
  // addition fails before any bound is compared. Unlike the overflow with code 30009, this leaves
  // FLastValue as it was.
  TQLVSequenceDef big;
  big.FMaxValue = std::numeric_limits<int64_t>::max();
  big.FLastValue = std::numeric_limits<int64_t>::max();
  EXPECT_THROW(big.GetNextVal(), EQLVIntOverflow);
  EXPECT_EQ(big.FLastValue, std::numeric_limits<int64_t>::max());
}

// ---- Views ----

TEST(ViewDefStream, GoldenBytesRoundTripAndChildHashesRebuilt) {
  TQLVViewDef view;
  view.SetName(u"V");
  view.FSelectStatement = u"S";
  view.FWithCheckOption = true;
  view.FChildrenNames.Add(u"T");
  view.FColumnNames.Add(u"C");
  // Each name list starts with its size in bytes, counting the size itself: 4 for the size, 4 for
  // the number of names, 4 for the length and 2 for the text make 14, or 0x0E. Unlike a field, a
  // new view has ObjectID 0.
  const Bytes expected = {0x02, 0, 0, 0, 0x56, 0, 0, 0, 0,    0,                  // "V", ObjectID 0
                          0x02, 0, 0, 0, 0x53, 0,                                 // select "S"
                          0,    0, 0, 0,                                          // no comment
                          0xFF,                                                   // check option
                          0x0E, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x54, 0,   // children: "T"
                          0x0E, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x43, 0};  // columns: "C"
  EXPECT_EQ(Saved(view), expected);

  Bytes other = expected;
  // Name and ObjectID take 10 bytes, the select statement 6 and the empty comment 4, so the check
  // option is byte 20. Saving writes true as 0xFF again, which is why the result is compared with
  // expected and not with other.
  other[20] = 0x01;  // any non-zero byte is true
  TQLVViewDef back;
  LoadAll(back, other);
  EXPECT_TRUE(back.FWithCheckOption);
  // The stream holds just the names of the children, so finding one by hash shows that loading
  // rebuilt the hashes. Column names such as "C" must not be among them.
  EXPECT_TRUE(back.FindChild(WideNameCRC(u"t", true)));
  EXPECT_TRUE(back.FindChildByName(u"t"));
  EXPECT_FALSE(back.FindChild(WideNameCRC(u"C", true)));
  EXPECT_EQ(Saved(back), expected);

  TQLVViewDef copy;
  copy.Assign(back);
  // Assign has to carry over the hashes along with the names, or lookups by hash would fail in the
  // copy.
  EXPECT_TRUE(copy.FindChild(WideNameCRC(u"T", true)));
  EXPECT_EQ(copy.FColumnNames.GetString(0), u"C");
}

// ---- Constraints (through their collection, which writes the type byte) ----

const Bytes kConstraintBytes = {
    0x04, 0,    0,    0,                                                         // 4 constraints
    0x03, 0x02, 0,    0, 0,    0x4E, 0,    0,    0,    0,    0,                  // NOT NULL "N", ObjectID 0
    0x07, 0,    0,    0, 0x02, 0,    0,    0,    0x41, 0,                        //   column 7 "A"
    0x04, 0x02, 0,    0, 0,    0x43, 0,    0,    0,    0,    0,                  // CHECK "C"
    0x01, 0,    0,    0, 0x02, 0,    0,    0,    0x41, 0,                        //   column 1 "A"
    0x07, 0x00, 0x04, 0, 0,    0,    0x01, 0,    0,    0,                        //   min 1
    0x00, 0xFF,                                                                  //   no max
    0x00, 0x02, 0,    0, 0,    0x50, 0,    0xFF, 0xFF, 0xFF, 0xFF,               // PK "P", ObjectID -1
    0x02, 0,    0,    0, 0x02, 0,    0,    0,    0x49, 0,                        //   index 2 "I"
    0x01, 0,    0,    0, 0x07, 0,    0,    0,    0x02, 0,    0,    0, 0x41, 0,   //   1 column: 7 "A"
    0x05, 0x02, 0,    0, 0,    0x46, 0,    0xFF, 0xFF, 0xFF, 0xFF,               // FK with actions "F"
    0x02, 0,    0,    0, 0x54, 0,    0x0A, 0,    0,    0,                        //   table "T" 10
    0x02, 0,    0,    0, 0x50, 0,    0x0B, 0,    0,    0,                        //   key "P" 11
    0x01, 0x04, 0x01,                                                            //   cascade, no action, full
    0x01, 0,    0,    0, 0x07, 0,    0,    0,    0x02, 0,    0,    0, 0x41, 0};  //   1 column: 7 "A"

TEST(ConstraintDefStream, GoldenBytesRoundTrip) {
  // The definitions are written in the order they were added. Each Add method returns a pointer to
  // the definition inside the collection, so what is set through it afterwards is saved with defs.
  TQLVConstraintDefs defs;
  auto* nn = defs.AddNotNull();
  nn->SetName(u"N");
  nn->SetColumnObjectID(7);
  nn->SetNames(u"A");
  auto* check = defs.AddCheck();
  check->SetName(u"C");
  check->SetColumnObjectID(1);
  check->SetNames(u"A");
  SetCheckMin(*check, [](TQLVVariant& v) { v.SetAsInteger(1); });
  auto* pk = defs.AddPK();
  pk->SetName(u"P");
  pk->FIndexObjectID = 2;
  pk->FIndexName = u"I";
  pk->Columns.push_back({u"A", 7});
  auto* fk = defs.AddFKAction();
  fk->SetName(u"F");
  fk->FReferencedTableName = u"T";
  fk->FReferencedTableObjectID = 10;
  fk->FReferencedFKName = u"P";
  fk->FReferencedFKObjectID = 11;
  // The delete action is stored before the update action. They differ here so that swapping them
  // would change the bytes.
  fk->FDeleteAction = cfkaCascade;
  fk->FUpdateAction = cfkaNoAction;
  fk->FMatchType = cfkmtFull;
  fk->Columns.push_back({u"A", 7});
  EXPECT_EQ(Saved(defs), kConstraintBytes);

  TQLVConstraintDefs back;
  LoadAll(back, kConstraintBytes);
  ASSERT_EQ(back.Count(), 4);
  EXPECT_EQ(back.GetDef(0)->ConstraintType(), ctNotNull);
  // The static_cast relies on the type byte: a definition loaded as CHECK has to be an object of
  // the CHECK class.
  EXPECT_EQ(static_cast<TQLVConstraintDefCheck*>(back.GetDef(1))->MinValue().AsInteger(), 1);
  EXPECT_EQ(back.GetDef(2)->ConstraintType(), ctPK);
  EXPECT_NE(dynamic_cast<TQLVConstraintDefPrimary*>(back.GetDef(2)), nullptr);
  // Foreign keys with and without actions are flagged separately, and the one here was added with
  // AddFKAction. Its update action is cfkaNoAction, which does not count as an existing update
  // action.
  EXPECT_TRUE(back.FForeignKeysActionsExists);
  EXPECT_FALSE(back.FForeignKeysExists);
  EXPECT_TRUE(back.ForeignKeysActionsDeleteExists());
  EXPECT_FALSE(back.ForeignKeysActionsUpdateExists());
  EXPECT_EQ(Saved(back), kConstraintBytes);
}

TEST(ConstraintDefStream, UnknownTypeAndDamagedBytesAreRefused) {
  TQLVConstraintDefs defs;
  TQLVMemoryStream s;
  // One constraint is announced, and its type byte is 9, which no constraint type uses.
  FillStream(s, {0x01, 0, 0, 0, 0x09});
  EXPECT_EQ(ExpectCode(30316, [&] { defs.LoadFromStream(s); }), "Unknown Constraint Type: '9' - Native error: 30316");

  // Offsets count from the start of kConstraintBytes. 124 and 126 are the delete action and match
  // type of the foreign key. 130 and 82 are the high bytes of column counts: 0xFF makes the first
  // negative, and 0x40 turns the second from 1 into 1073741825. Any change to the bytes before
  // them moves these offsets.
  struct Case {
    size_t offset;
    uint8_t value;
    int32_t code;
    int32_t kept;  // complete definitions before the damaged one
  } cases[] = {
      {124, 0x05, 11402, 3},  // delete action beyond the enumeration
      {126, 0x03, 11401, 3},  // match type beyond it
      {130, 0xFF, 11404, 3},  // negative column count
      {82, 0x40, 30309, 2},   // primary-key column count beyond the stream
  };
  for (const Case& c : cases) {
    Bytes b = kConstraintBytes;
    b[c.offset] = c.value;
    FillStream(s, b);
    // The same collection is loaded again for each case. The exact count afterwards shows that a
    // load drops earlier definitions and that a failing one keeps those it had completed.
    ExpectCode(c.code, [&] { defs.LoadFromStream(s); });
    EXPECT_EQ(defs.Count(), c.kept);
  }
}

TEST(ConstraintDef, CopiesKeepKindAndColumns) {
  TQLVConstraintDefForeignKey fk;
  fk.SetName(u"fk1");
  fk.FUpdateAction = cfkaSetNull;
  fk.Columns = {{u"A", 1}, {u"B", 2}};
  TQLVConstraintDefForeignKey copy;
  copy.Assign(fk);
  EXPECT_EQ(copy.ConstraintType(), ctFK);
  // Compares names and ObjectIDs of the columns, in order.
  EXPECT_EQ(copy.Columns, fk.Columns);
  EXPECT_EQ(copy.FUpdateAction, cfkaSetNull);

  TQLVConstraintDefCheck check;
  SetCheckMax(check, [](TQLVVariant& v) { v.SetAsInteger(9); });
  TQLVConstraintDefCheck checkCopy;
  checkCopy.Assign(check);
  // Changing the source after the copy shows that the bounds are copied by value: the copy keeps
  // 9.
  SetCheckMax(check, [](TQLVVariant& v) { v.SetAsInteger(1); });
  EXPECT_EQ(checkCopy.MaxValue().AsInteger(), 9);
}

TEST(ConstraintDef, CopyTakesTheTypeOfItsSourceOnlyWithinItsClass) {
  // Code that reads a definition by its type casts to the type's class: a
  // NOT NULL that took CHECK as its type would be read as having bounds.
  struct Case {
    // Creates the target of the copy. A new one is made for each case, as Assign may change its
    // type.
    std::function<std::unique_ptr<TQLVConstraintDef>()> make;
    TQLVConstraintType source;
    TQLVConstraintType expected;
  };
  const auto notNull = [] { return std::make_unique<TQLVConstraintDefNotNull>(); };
  const auto check = [] { return std::make_unique<TQLVConstraintDefCheck>(); };
  const auto unique = [] { return std::make_unique<TQLVConstraintDefUnique>(); };
  const auto fkAction = [] { return std::make_unique<TQLVConstraintDefForeignKeyAction>(); };
  // Makes a source whose class belongs to its type, so that Assign gets a consistent definition.
  const auto sourceOf = [](TQLVConstraintType type) -> std::unique_ptr<TQLVConstraintDef> {
    switch (type) {
      case ctPK: return std::make_unique<TQLVConstraintDefPrimary>();
      case ctUnique: return std::make_unique<TQLVConstraintDefUnique>();
      case ctFK: return std::make_unique<TQLVConstraintDefForeignKey>();
      case ctFKAction: return std::make_unique<TQLVConstraintDefForeignKeyAction>();
      case ctNotNull: return std::make_unique<TQLVConstraintDefNotNull>();
      case ctCheck: return std::make_unique<TQLVConstraintDefCheck>();
    }
    return nullptr;
  };
  // Types are taken over within two pairs: UNIQUE accepts PK, and a foreign key with actions
  // accepts a plain one. A definition may thus report ctPK while its object is a
  // TQLVConstraintDefUnique, so code that casts by type has to use the class the pair shares.
  // Between other kinds the target keeps its own type.
  const Case cases[] = {
      {notNull, ctCheck, ctNotNull}, {check, ctNotNull, ctCheck}, {notNull, ctPK, ctNotNull},
      {check, ctFK, ctCheck},        {unique, ctCheck, ctUnique}, {fkAction, ctUnique, ctFKAction},
      {unique, ctPK, ctPK},          {fkAction, ctFK, ctFK},      {check, ctCheck, ctCheck},
  };
  for (const Case& c : cases) {
    auto def = c.make();
    auto source = sourceOf(c.source);
    source->SetName(u"SRC");
    def->Assign(*source);
    EXPECT_EQ(def->ConstraintType(), c.expected) << "source type " << int(c.source);
    // The common part, such as the name, is copied even when the type of the source is not taken.
    EXPECT_EQ(def->Name(), u"SRC");
  }
}

}  // namespace
}  // namespace qlv
