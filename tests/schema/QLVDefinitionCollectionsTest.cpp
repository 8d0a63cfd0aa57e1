// Definition collections: lookups, copies, streams, the record layout and
// default values; damaged and random streams.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <stdexcept>

#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVMetaObjectDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "support/CheckBounds.h"
#include "support/SchemaTestSupport.h"

namespace qlv {
namespace {

using namespace schematest;
using Bytes = std::vector<uint8_t>;

// ---- Record layout ----

TEST(RecordLayout, BitmapSizeAndOffsets) {
  // One null bit per field, rounded up to whole bytes: 8 fields need 1 byte, 9 need 2 and 17 need
  // 3.
  struct Case {
    int fields;
    int32_t bitmap;
  } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}};
  for (const Case& c : cases) {
    TQLVFieldDefs defs;
    for (int i = 0; i < c.fields; ++i) AddField(defs, u"F" + std::u16string(1, char16_t(u'A' + i)), aftInteger);
    defs.RecalcFieldOffsets();
    EXPECT_EQ(defs.NullBitmapSize(), c.bitmap);
    // Integers take 4 bytes each with no padding, so 9 fields give 2 + 36 = 38 bytes, with the
    // first field at offset 2 and the last at 34.
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), c.bitmap + 4 * c.fields);
    if (c.fields > 0) {
      EXPECT_EQ(defs.GetDef(0)->FMemoryOffset, c.bitmap);
      EXPECT_EQ(defs.GetDef(c.fields - 1)->FMemoryOffset, c.bitmap + 4 * (c.fields - 1));
    }
  }
}

TEST(RecordLayout, MixedFieldsPackWithoutGapsAndSetFlags) {
  TQLVFieldDefs defs;
  AddField(defs, u"A", aftSmallint);        // 2
  AddField(defs, u"B", aftString, 10);      // 11 in memory, 6 on disk
  AddField(defs, u"C", aftAutoIncInteger);  // 4
  AddField(defs, u"D", aftMemo);            // 8 in memory, 6 on disk
  AddField(defs, u"E", aftDouble);          // 8
  defs.RecalcFieldOffsets();
  // Each offset is the previous one plus that field's size, after one bitmap byte: 1, 1 + 2 = 3, 3
  // + 11 = 14, 14 + 4 = 18, 18 + 8 = 26, and 26 + 8 = 34 for the whole record.
  const int32_t memory[] = {1, 3, 14, 18, 26};
  // On disk the string and the memo take 6 bytes each, so the two layouts part after B: 3 + 6 = 9,
  // 9 + 4 = 13, 13 + 6 = 19.
  const int32_t disk[] = {1, 3, 9, 13, 19};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(defs.GetDef(i)->FMemoryOffset, memory[i]) << i;
    EXPECT_EQ(defs.GetDef(i)->FDiskOffset, disk[i]) << i;
  }
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 34);
  EXPECT_TRUE(defs.FVarcharOrBLOBFieldsExists);
  EXPECT_TRUE(defs.FAutoIncFieldsExists);
  EXPECT_FALSE(defs.FDefaultValuesExists);
}

// The record is 17 bytes: the bitmap at 0, N at 1 to 4, S with its terminator at 5 to 8, P at 9
// and 10, and W with three code units at 11 to 16. The checks below use these offsets directly.
TEST(RecordLayout, DefaultsAreCastAndBoundedByTheField) {
  TQLVFieldDefs defs;
  AddField(defs, u"N", aftInteger)->FDefaultValue.SetAsString("42");          // cast to the field's type
  AddField(defs, u"S", aftString, 3)->FDefaultValue.SetAsString("abcdefgh");  // cut, terminated
  AddField(defs, u"P", aftSmallint);                                          // no default
  AddField(defs, u"W", aftWideString, 2)->FDefaultValue.SetAsInteger(12345);
  defs.RecalcFieldOffsets();
  ASSERT_TRUE(defs.FDefaultValuesExists);
  // Four spare bytes follow the record, and the 0xEE filling reveals a write beyond it or into a
  // field that has no default.
  std::vector<uint8_t> rb(static_cast<size_t>(defs.GetMemoryRecordBufferSize()) + 4, 0xEE);
  // Every field starts out NULL; applying a default must clear that field's bit.
  rb[0] = 0xFF;
  defs.ApplyDefaultValuesToRecordBuffer(rb.data());
  // Bits 0, 1 and 3 belong to N, S and W. Clearing them takes 0x0B from 0xFF and leaves 0xF4.
  EXPECT_EQ(rb[0], 0xF4);  // only P keeps its null bit (and the unused high bits stay)
  int32_t n = 0;
  std::memcpy(&n, rb.data() + 1, 4);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(std::memcmp(rb.data() + 5, "abc\0", 4), 0);
  EXPECT_EQ(rb[9], 0xEE);  // P untouched
  // The integer 12345 is turned into text first and then cut to the field's two characters, with a
  // terminator after them.
  const char16_t expectedWide[] = {u'1', u'2', 0};
  EXPECT_EQ(std::memcmp(rb.data() + 11, expectedWide, 6), 0);
  for (size_t i = 17; i < rb.size(); ++i) EXPECT_EQ(rb[i], 0xEE) << "past the record at " << i;
  // The definitions keep their own defaults' types.
  EXPECT_EQ(defs.GetDef(0)->FDefaultValue.DataType(), bftVarchar);
}

TEST(RecordLayout, DefaultThatDoesNotConvertLeavesTheFieldAlone) {
  TQLVFieldDefs defs;
  AddField(defs, u"N", aftInteger)->FDefaultValue.SetAsString("not a number");
  defs.RecalcFieldOffsets();
  std::vector<uint8_t> rb(5, 0xFF);
  EXPECT_THROW(defs.ApplyDefaultValuesToRecordBuffer(rb.data()), EQLVException);
  // The null bit is still set as well, so a failed conversion leaves the field NULL and not half
  // written.
  EXPECT_EQ(rb, std::vector<uint8_t>(5, 0xFF));
}

TEST(RecordBufferFields, GetAndSetHonourNullBitsAndBounds) {
  TQLVFieldDefs defs;
  AddField(defs, u"I", aftInteger);
  AddField(defs, u"S", aftString, 4);
  AddField(defs, u"W", aftWideString, 2);
  defs.RecalcFieldOffsets();
  std::vector<uint8_t> rb(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
  rb[0] = 0xFF;
  int32_t v = 77;
  // Writing a value also clears the field's null bit, which was set by the 0xFF above.
  SetRecordFieldData(0, defs, &v, rb.data());
  SetRecordFieldData(1, defs, "abcdefg", rb.data());  // cut to 4 characters
  SetRecordFieldData(2, defs, u"", rb.data());        // empty text is NULL
  EXPECT_FALSE(IsRecordFieldNull(rb.data(), 0));
  EXPECT_TRUE(IsRecordFieldNull(rb.data(), 2));
  int32_t out = 0;
  EXPECT_TRUE(GetRecordFieldData(0, defs, &out, rb.data()));
  EXPECT_EQ(out, 77);
  char text[8];
  std::memset(text, 'x', sizeof text);
  EXPECT_TRUE(GetRecordFieldData(1, defs, text, rb.data()));
  EXPECT_STREQ(text, "abcd");
  EXPECT_EQ(text[5], 'x');  // copies up to the terminator only
  EXPECT_FALSE(GetRecordFieldData(2, defs, text, rb.data()));
  // With no destination the call only answers whether the field holds a value.
  EXPECT_TRUE(GetRecordFieldData(1, defs, nullptr, rb.data()));
  // A null source makes the field NULL, and the next read then reports no value.
  SetRecordFieldData(0, defs, nullptr, rb.data());
  EXPECT_FALSE(GetRecordFieldData(0, defs, &out, rb.data()));

  // Index 3 is the first one past the three fields. Reading and writing report a bad index under
  // different codes.
  for (int32_t bad : {-1, 3, 1000}) {
    ExpectCode(10000, [&] { GetRecordFieldData(bad, defs, &out, rb.data()); });
    ExpectCode(10004, [&] { SetRecordFieldData(bad, defs, &v, rb.data()); });
  }
  // RecalcFieldOffsets was not called on this collection, so its fields have no place in a record
  // yet and reading is refused.
  TQLVFieldDefs notLaidOut;
  AddField(notLaidOut, u"I", aftInteger);
  ExpectCode(10002, [&] { GetRecordFieldData(0, notLaidOut, &out, rb.data()); });
}

// ---- Lookups and copies ----

TEST(DefinitionLookup, SameObjectNameIgnoresCaseUnitByUnit) {
  struct Case {
    std::u16string_view a, b;
    bool same;
  } cases[] = {
      {u"", u"", true},
      {u"Price", u"pRICE", true},
      {u"\u00E4rger", u"\u00C4RGER", true},  // Latin-1 letters fold too
      {u"\u0436", u"\u0416", true},          // and Cyrillic ones
      {u"stra\u00DFe", u"STRASSE", false},   // no folding that changes the length
      {u"PRICE", u"PRICES", false},
      {u"PRICES", u"PRICE", false},
      {u"A_B", u"A-B", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameObjectName(c.a, c.b), c.same) << std::string(c.a.begin(), c.a.end());
    // Both orders are checked, so a shorter name is tried on either side of the comparison.
    EXPECT_EQ(SameObjectName(c.b, c.a), c.same);
  }
}

TEST(DefinitionLookup, ByNameHashConfirmedByName) {
  // Two different upper-case names with one CRC.
  ASSERT_EQ(WideNameCRC(u"JBCRUYLS", true), WideNameCRC(u"WODZEPLW", true));
  TQLVFieldDefs defs;
  // The object ids tell apart the definitions whose names are equal when case is ignored.
  AddField(defs, u"JBCRUYLS", aftInteger)->SetObjectID(10);
  AddField(defs, u"Name", aftInteger)->SetObjectID(11);
  AddField(defs, u"NAME", aftInteger)->SetObjectID(12);
  EXPECT_EQ(defs.GetDefNumberByName(u"jbcruyls"), 0);
  EXPECT_EQ(defs.GetDefNumberByName(u"WODZEPLW"), -1);  // the CRC alone is not enough
  EXPECT_EQ(defs.GetFieldDefByName(u"WODZEPLW"), nullptr);
  EXPECT_EQ(defs.GetDefNumberByCRC(WideNameCRC(u"WODZEPLW", true)), 0);  // a scan by CRC is by CRC
  EXPECT_EQ(defs.GetDefNumberByName(u"name"), 1);                        // the first of two
  EXPECT_EQ(defs.GetDefByObjectId(12)->Name(), u"NAME");
  EXPECT_EQ(defs.GetDefNumberByObjectId(99), -1);

  TQLVFieldDefs copy;
  // Assign copies in order and stops at the first repeat. Name is already copied when NAME is
  // refused, so two definitions remain in the target.
  EXPECT_EQ(ExpectCode(10424, [&] { copy.Assign(defs); }), "Duplicate field name NAME - Native error: 10424");
  EXPECT_EQ(copy.Count(), 2);

  TQLVFieldDefs colliding;
  AddField(colliding, u"JBCRUYLS", aftInteger);
  AddField(colliding, u"WODZEPLW", aftInteger);
  // The target still holds the two definitions of the failed copy; Assign replaces them and does
  // not add to them.
  copy.Assign(colliding);  // different names: no duplicate
  EXPECT_EQ(copy.Count(), 2);
  // A copy's names keep their hashes: a lookup by name still confirms.
  EXPECT_EQ(copy.GetDefNumberByName(u"wodzeplw"), 1);
  EXPECT_EQ(copy.GetDef(1)->NameCRC(), WideNameCRC(u"WODZEPLW", true));
}

// Narrow and wide collections are checked for repeated names in two ways:
// both find a repeat that differs in case only, wherever it stands, and
// neither takes two names of one hash for one name.
TEST(DefinitionLookup, RepeatedNamesFoundInNarrowAndWideCopies) {
  struct Case {
    int fields;    // before the two added last
    int repeatOf;  // the field whose name the last repeats, lower-cased; -1 none
  };
  // With the two fields added last, the collections hold 2, 4, 64, 65, 66 and 202 definitions. The
  // repeat refers to the first field, one in the middle or the one just before the last two.
  const Case cases[] = {{0, -1}, {2, 0}, {62, 61}, {63, 0}, {64, 30}, {200, 199}, {200, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    TQLVFieldDefs source;
    for (int i = 0; i < c.fields; ++i) {
      // The two letters count in base 26, so names stay distinct up to 676 fields: 0 gives FAA, 27
      // gives FBB and 199 gives FRH.
      const char16_t name[] = {u'F', char16_t(u'A' + i % 26), char16_t(u'A' + i / 26), 0};
      AddField(source, name, aftInteger);
    }
    AddField(source, u"JBCRUYLS", aftInteger);
    if (c.repeatOf >= 0) {
      std::u16string name = source.GetDef(c.repeatOf)->Name();
      // Adding the distance between the cases is enough because the repeated names consist of the
      // letters A to Z only.
      for (char16_t& ch : name) ch = char16_t(ch + (u'a' - u'A'));
      AddField(source, name, aftInteger);
    } else {
      AddField(source, u"WODZEPLW", aftInteger);  // the hash of the one before
    }
    TQLVFieldDefs copy;
    if (c.repeatOf >= 0) {
      ExpectCode(10424, [&] { copy.Assign(source); });
      // The repeat stands last, so the generated fields and JBCRUYLS have been copied by the time
      // it is found.
      EXPECT_EQ(copy.Count(), c.fields + 1);  // the definitions before the repeat stay
    } else {
      copy.Assign(source);
      EXPECT_EQ(copy.Count(), c.fields + 2);
      EXPECT_EQ(copy.GetDefNumberByName(u"wodzeplw"), c.fields + 1);
    }
  }
}

// Copies found distinct once are not searched for duplicates again, until
// either collection changes: a rename or an added name to a duplicate
// still refuses the next copy.
TEST(DefinitionLookup, ACollectionChangedAfterACopyIsCheckedAgain) {
  TQLVFieldDefs source;
  AddField(source, u"A", aftInteger);
  AddField(source, u"B", aftInteger);
  TQLVFieldDefs first, second, third;
  // These two copies succeed, so source, first and second have all been through a check that found
  // no repeat before the changes below.
  first.Assign(source);
  second.Assign(first);
  // Now source holds A and a. A result remembered from the first copy would let this pair through.
  source.GetDef(1)->SetName(u"a");
  ExpectCode(10424, [&] { third.Assign(source); });
  // Here the changed collection is itself a copy, so what it took over from first must no longer
  // count either.
  AddField(second, u"A", aftInteger);
  ExpectCode(10424, [&] { third.Assign(second); });
  first.Assign(first);  // itself: nothing happens
  // The rename in source did not reach first, which has its own definitions and still holds A and
  // B.
  third.Assign(first);
  EXPECT_EQ(third.Count(), 2);
  EXPECT_EQ(third.GetDefNumberByName(u"b"), 1);
}

TEST(DefinitionCollection, OwnershipMovesAndBounds) {
  TQLVSequenceDefs seqs;
  for (const char16_t* name : {u"A", u"B", u"C"}) seqs.AddCreated()->SetName(name);
  // The moved entry ends up at the target index and the others close up: A, B, C becomes B, C, A.
  seqs.Move(0, 2);
  EXPECT_EQ(seqs.GetDef(0)->Name(), u"B");
  EXPECT_EQ(seqs.GetDef(2)->Name(), u"A");
  auto replacement = std::make_unique<TQLVSequenceDef>();
  replacement->SetName(u"Z");
  // The collection takes ownership of the replacement, and the entry that was there, C, is gone.
  seqs.SetDef(1, std::move(replacement));
  EXPECT_EQ(seqs.GetSequenceDefByName(u"z"), seqs.GetDef(1));
  // Setting null empties the slot but keeps it, so A stays at index 2. Only Delete closes the gap.
  seqs.SetDef(1, nullptr);
  EXPECT_EQ(seqs.GetDefNumberByName(u"A"), 2);  // empty entries are skipped
  seqs.Delete(1);
  EXPECT_EQ(seqs.Count(), 2);
  EXPECT_THROW(seqs.GetDef(2), std::out_of_range);
  EXPECT_THROW(seqs.Delete(-1), std::out_of_range);
  EXPECT_THROW(seqs.Move(0, 5), std::out_of_range);

  // Constraints come in several kinds, each with its own Add method, so this collection cannot
  // make an entry without being told the kind. The error names the class it was raised for.
  TQLVConstraintDefs constraints;
  EXPECT_EQ(ExpectCode(30339, [&] { constraints.InternalAddCreated(); }),
            "The method 'InternalAddCreated' not overrided in class 'TQLVConstraintDefs' - Native error: 30339");
  TQLVMetaObjectDefs base;
  ExpectCode(30339, [&] { base.InternalAddCreated(); });
}

TEST(DefinitionCollection, StreamsOfFieldsAndSequences) {
  TQLVFieldDefs defs;
  defs.FEngineVersion = 2.098;
  AddField(defs, u"V", aftString, 5);
  AddField(defs, u"B", aftBlob);
  const Bytes old = Saved(defs);
  defs.FEngineVersion = 11.2;
  const Bytes current = Saved(defs);
  EXPECT_EQ(current.size(), old.size() + 6);  // only the varchar field gains its BLOB settings
  // The stream opens with the number of definitions as a 32-bit little-endian integer.
  EXPECT_EQ(Bytes(current.begin(), current.begin() + 4), (Bytes{2, 0, 0, 0}));

  TQLVFieldDefs back;
  // The version is set before loading because the stream's form depends on it: reader and writer
  // must agree on whether BLOB settings follow a varchar field.
  back.FEngineVersion = 2.098;
  LoadAll(back, old);
  EXPECT_EQ(back.FLoadedItemCount, 2);
  EXPECT_EQ(back.GetDef(1)->FMemoryOffset, 0);  // reading does not lay out
  back.RecalcFieldOffsets();
  // One bitmap byte, then five characters and their terminator.
  EXPECT_EQ(back.GetDef(1)->FMemoryOffset, 1 + 6);
  EXPECT_EQ(Saved(back), old);

  // Sequences are stored as their count alone.
  TQLVSequenceDefs seqs;
  seqs.AddCreated()->SetName(u"S");
  EXPECT_EQ(Saved(seqs), (Bytes{1, 0, 0, 0}));
  TQLVSequenceDefs seqsBack;
  LoadAll(seqsBack, Bytes{3, 0, 0, 0});
  // The stored count is reported in FLoadedItemCount, but no definitions are made from it, so
  // Count stays 0.
  EXPECT_EQ(seqsBack.FLoadedItemCount, 3);
  EXPECT_EQ(seqsBack.Count(), 0);
}

// The count-only form refuses a negative count like every other collection.
TEST(DefinitionCollection, NegativeCountIsRefusedByEveryForm) {
  // Read as little-endian 32-bit integers these are -1, the smallest value, and -256 followed by
  // one spare byte.
  const Bytes counts[] = {{0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0x80}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}};
  for (const Bytes& bytes : counts) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    TQLVMetaObjectDefs base;
    TQLVSequenceDefs sequences;
    TQLVFieldDefs fields;
    TQLVIndexDefs indexes;
    TQLVConstraintDefs constraints;
    TQLVViewDefs views;
    // Loading through the base pointer reaches each class's own reader. Every collection gets a
    // fresh stream, since a refused load may already have moved the position.
    for (TQLVMetaObjectDefs* defs :
         std::initializer_list<TQLVMetaObjectDefs*>{&base, &sequences, &fields, &indexes, &constraints, &views}) {
      TQLVMemoryStream s;
      FillStream(s, bytes);
      ExpectCode(10159, [&] { defs->LoadFromStream(s); });
      EXPECT_EQ(defs->Count(), 0);
    }
  }
}

// A field stream: no name, ObjectID 0, the types and size, a null default.
Bytes FieldBytes(int base, int advanced, int32_t size) {
  // The empty name and the object id 0 together take these eight zero bytes.
  Bytes b = {0, 0, 0, 0, 0, 0, 0, 0};
  Put(b, {base, advanced});
  // The size is written low byte first: 300, or 0x12C, becomes 2C 01 00 00. Shifting it as
  // unsigned keeps the sign out of the upper bytes.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i)));
  Put(b, {base, 0xFF});
  return b;
}

Bytes FieldsBytes(std::initializer_list<Bytes> fields) {
  // The count is written into a single byte with three zero bytes after it, which holds for up to
  // 255 fields.
  Bytes b = {static_cast<uint8_t>(fields.size()), 0, 0, 0};
  for (const Bytes& f : fields) b.insert(b.end(), f.begin(), f.end());
  return b;
}

// Records are held to kQLVMaxRecordSize (bitmap included): damaged
// definitions are refused when read (10190), oversized ones when made
// (10191).
TEST(RecordLayout, RecordsAreHeldToTheMaximumSize) {
  constexpr int kBytes = bftBytes, kAftBytes = aftBytes, kVarchar = bftVarchar, kAftString = aftString;
  constexpr int32_t kMax = kQLVMaxRecordSize;
  // The bitmap's one byte decides the edge cases. A field of kMax bytes makes a record of kMax + 1
  // and is refused, while kMax - 1 fits exactly. With two fields of half the maximum, the first is
  // kept and the second is refused.
  struct Case {
    const char* what;
    Bytes stream;
    int32_t code;    // 0: loads
    int32_t loaded;  // fields kept
  } cases[] = {
      {"one field declaring a 2,147,483,647-byte record", FieldsBytes({FieldBytes(kBytes, kAftBytes, INT32_MAX - 1)}),
       10190, 0},
      {"a field one byte past the maximum", FieldsBytes({FieldBytes(kBytes, kAftBytes, kMax + 1)}), 10190, 0},
      {"a record one byte past the maximum", FieldsBytes({FieldBytes(kBytes, kAftBytes, kMax)}), 10190, 0},
      {"a record of exactly the maximum", FieldsBytes({FieldBytes(kBytes, kAftBytes, kMax - 1)}), 0, 1},
      {"two fields that fit alone but not together",
       FieldsBytes({FieldBytes(kVarchar, kAftString, kMax / 2), FieldBytes(kVarchar, kAftString, kMax / 2)}), 10190, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQLVFieldDefs defs;
    defs.FEngineVersion = 2.098;  // no BLOB settings in the varchar fields
    TQLVMemoryStream s;
    FillStream(s, c.stream);
    if (c.code == 0) {
      defs.LoadFromStream(s);
      defs.RecalcFieldOffsets();
      EXPECT_EQ(defs.GetMemoryRecordBufferSize(), kMax);
    } else {
      // Only the start of the message is compared, because the size in it differs from case to
      // case.
      EXPECT_EQ(ExpectCode(c.code, [&] { defs.LoadFromStream(s); }).rfind("Invalid record size = ", 0), 0u);
    }
    EXPECT_EQ(defs.Count(), c.loaded);
  }

  // Made in code: a field alone, then the record its collection lays out.
  TQLVFieldDef field;
  EXPECT_EQ(ExpectCode(10191, [&] { field.SetFieldDefDataType(aftBytes, kMax + 1); }),
            "Invalid record size = 134217729. Maximum record size = 134217728 - Native error: 10191");
  // A varchar also needs room for its terminator, so kMax characters are already one byte too
  // many.
  ExpectCode(10191, [&] { field.SetFieldDefDataType(bftVarchar, kMax); });
  TQLVFieldDefs defs;
  AddField(defs, u"A", aftBytes, kMax / 2);
  AddField(defs, u"B", aftBytes, kMax / 2);  // each fits; with the bitmap the record does not
  // The sum is 1 + 67108864 + 67108864 = 134217729, one byte over. Asking for the buffer size
  // below is refused in the same way as laying out the offsets.
  ExpectCode(10191, [&] { defs.RecalcFieldOffsets(); });
  ExpectCode(10191, [&] { defs.GetMemoryRecordBufferSize(); });
  // One byte less in B brings the record to exactly 134217728.
  defs.GetDef(1)->SetFieldDefDataType(aftBytes, kMax / 2 - 1);
  defs.RecalcFieldOffsets();
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), kMax);
  EXPECT_EQ(defs.GetDef(1)->FMemoryOffset, 1 + kMax / 2);
}

TEST(IndexDefCollection, TemporaryIndexesStayOutOfTheStream) {
  TQLVIndexDefs defs;
  for (const char16_t* name : {u"I1", u"TMP", u"I2"}) {
    TQLVIndexDef* idx = defs.AddCreated();
    idx->SetName(name);
    idx->SetColumnCount(1);
    idx->GetIndexColumn(0).SetFieldName(u"A");
  }
  // The temporary index stands between the other two, so leaving it out also shifts the position
  // of I2.
  defs.GetIndexDef(1)->FTemporary = 1;
  defs.GetIndexDef(2)->FPrimary = 1;
  const Bytes saved = Saved(defs);
  // The count written must leave out the temporary index too, or a reader would look for a third
  // definition.
  EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 4), (Bytes{2, 0, 0, 0}));
  TQLVIndexDefs back;
  LoadAll(back, saved);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetIndexDef(1)->Name(), u"I2");
  // The primary flag set before saving has come back with I2, now at position 1 instead of 2.
  EXPECT_EQ(back.FindPrimaryIndex(), back.GetIndexDef(1));
  EXPECT_EQ(back.GetIndexDefByName(u"tmp"), nullptr);
}

// The results are object ids, not positions: the index with id 1 stands at position 0 and the one
// with id 2 at position 1. Where several indexes match, the first in the collection is returned,
// and -1 means that none does.
TEST(IndexDefCollection, FindIndexMatchesLeadingColumns) {
  TQLVIndexDefs defs;
  auto add = [&](int32_t id, std::vector<std::string> names, std::vector<std::string> dirs,
                 std::vector<std::string> cases) {
    TQLVIndexDef* idx = defs.AddCreated();
    idx->SetObjectID(id);
    idx->AssignByNames(names, dirs, cases);
  };
  add(1, {"NAME"}, {"DESC"}, {"CASE"});
  add(2, {"NAME", "CITY"}, {"ASC", "ASC"}, {"NO_CASE", "CASE"});
  TQLVWideStringList names, dirs, cases;
  // The three lists are captured by reference and keep their contents after the call. The checks
  // made directly on defs further down therefore use the columns of the latest search.
  auto find = [&](std::vector<std::u16string> n, std::vector<std::u16string> d, std::vector<std::u16string> c) {
    names.Clear();
    dirs.Clear();
    cases.Clear();
    for (auto& s : n) names.Add(s);
    for (auto& s : d) dirs.Add(s);
    for (auto& s : c) cases.Add(s);
    return defs.FindIndex(&names, &dirs, &cases);
  };
  EXPECT_EQ(find({u"name"}, {u"ASC"}, {u""}), 2);   // direction demanded
  EXPECT_EQ(find({u"name"}, {u"desc"}, {u""}), 1);  // lower-case word leaves it open
  // The first index has the same column but is case-sensitive, so the demand for NO_CASE rules it
  // out.
  EXPECT_EQ(find({u"name"}, {u""}, {u"NO_CASE"}), 2);
  EXPECT_EQ(find({u"Name", u"city"}, {u"", u""}, {u"", u"CASE"}), 2);
  EXPECT_EQ(find({u"city"}, {u""}, {u""}), -1);  // not a leading column
  // An index must have at least as many columns as are asked for, and neither has three.
  EXPECT_EQ(find({u"name", u"city", u"x"}, {u"", u"", u""}, {u"", u"", u""}), -1);
  EXPECT_FALSE(defs.IsIndexExists(&names, &dirs, &cases));

  // The result is not needed; the call only refills the lists with a search that succeeds.
  find({u"name"}, {u""}, {u""});
  EXPECT_TRUE(defs.IsIndexExists(&names, &dirs, &cases));
  // Each list that is not given has its own error code.
  ExpectCode(10389, [&] { defs.FindIndex(nullptr, &dirs, &cases); });
  ExpectCode(10390, [&] { defs.FindIndex(&names, nullptr, &cases); });
  ExpectCode(10391, [&] { defs.FindIndex(&names, &dirs, nullptr); });
  // The directions now have two entries for one name, and a difference in length is refused before
  // any matching.
  dirs.Add(u"ASC");
  EXPECT_EQ(ExpectCode(10276, [&] { defs.FindIndex(&names, &dirs, &cases); }),
            "Error - different lists length. L1 = 1, L2 = 2 - Native error: 10276");
  dirs.Clear();
  dirs.Add(u"");
  // The directions fit the single name again, so the empty case list is what gets reported, under
  // a code of its own.
  cases.Clear();
  ExpectCode(10277, [&] { defs.FindIndex(&names, &dirs, &cases); });
}

TEST(ConstraintDefCollection, FlagsCopiesAndForeignKeyExtraction) {
  TQLVConstraintDefs defs;
  defs.AddNotNull()->SetName(u"nn");
  defs.AddFK()->SetName(u"fk");
  auto* action = defs.AddFKAction();
  action->SetName(u"fka");
  // Update cascades while delete has no action, so only the update query below answers true:
  // cfkaNoAction does not count as an action.
  action->FUpdateAction = cfkaCascade;
  action->FDeleteAction = cfkaNoAction;
  defs.AddUnique()->SetName(u"nn");  // the same name twice: no check here
  EXPECT_TRUE(defs.FForeignKeysExists && defs.FForeignKeysActionsExists);
  EXPECT_TRUE(defs.ForeignKeysActionsUpdateExists());
  EXPECT_FALSE(defs.ForeignKeysActionsDeleteExists());

  TQLVConstraintDefs copy;
  copy.Assign(defs);
  // All four arrive, the repeated name nn included: unlike field definitions, constraints are not
  // refused for sharing a name.
  ASSERT_EQ(copy.Count(), 4);
  // Each copy keeps its own kind, and the foreign key flags are set in the target as well.
  EXPECT_EQ(copy.GetDef(1)->ConstraintType(), ctFK);
  EXPECT_TRUE(copy.FForeignKeysExists);

  // Deleting works the flags out from what is left. The foreign key is gone, but the action
  // definition remains, so only the first flag drops.
  copy.Delete(1);
  EXPECT_FALSE(copy.FForeignKeysExists);
  EXPECT_TRUE(copy.FForeignKeysActionsExists);

  TQLVConstraintDefs extracted;
  // Both kinds of foreign key definition leave the source, but only the key itself arrives in the
  // target; the action fka is in neither collection afterwards.
  defs.ExtractForeignKeys(&extracted);
  ASSERT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.GetDef(0)->ConstraintType(), ctNotNull);
  EXPECT_EQ(defs.GetDef(1)->ConstraintType(), ctUnique);
  EXPECT_FALSE(defs.FForeignKeysExists || defs.FForeignKeysActionsExists);
  ASSERT_EQ(extracted.Count(), 1);
  EXPECT_EQ(extracted.GetDef(0)->Name(), u"fk");

  // Emptying the collection, by Clear or by reading a stream without foreign
  // keys, drops both flags.
  EXPECT_TRUE(copy.FForeignKeysActionsExists);
  copy.Clear();
  EXPECT_FALSE(copy.FForeignKeysExists || copy.FForeignKeysActionsExists);
  ASSERT_TRUE(extracted.FForeignKeysExists);
  // Loading replaces the old contents. The extracted foreign key disappears, and the two
  // constraints from the stream take its place.
  LoadAll(extracted, Saved(defs));
  EXPECT_EQ(extracted.Count(), 2);
  EXPECT_FALSE(extracted.FForeignKeysExists || extracted.FForeignKeysActionsExists);
}

TEST(ViewDefCollection, ChildrenLookupAndDeletion) {
  TQLVWideStringList children1, children2;
  children1.Add(u"Orders");
  children1.Add(u"Items");
  children2.Add(u"Items");
  TQLVViewDefs views;
  views.Add(std::make_unique<TQLVViewDef>(u"V1", u"SELECT 1", children1, nullptr, false, u""));
  // The fourth argument supplies the column names. V1 passes none and V2 passes the two entries of
  // children1, hence the count of 2 below.
  views.Add(std::make_unique<TQLVViewDef>(u"V2", u"SELECT 2", children2, &children1, true, u"c"));
  views.AddCreated()->SetName(u"V3");
  // The constructor fills in the creation date itself, since none was passed.
  EXPECT_NE(views.GetDef(0)->FCreationDate, 0);
  EXPECT_EQ(views.GetDef(1)->FColumnNames.Count(), 2);
  EXPECT_TRUE(views.FindChildren(u"ORDERS"));
  EXPECT_FALSE(views.FindChildren(u"JBCRUYLS"));
  const Bytes saved = Saved(views);
  TQLVViewDefs back;
  LoadAll(back, saved);
  ASSERT_EQ(back.Count(), 3);
  // A child is looked up by the hash of its upper-cased name, so items finds Items, also after a
  // round trip through the stream.
  EXPECT_TRUE(back.GetDef(1)->FindChild(WideNameCRC(u"items", true)));
  // This removes the views that list the name as a child, not just the entries in their lists. V1
  // and V2 both use Items and go, and V3 has no children and stays.
  back.DeleteChildren(u"items");
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.GetDef(0)->Name(), u"V3");
}

// An emptied entry is neither written nor counted, so the stream reads back.
TEST(DefinitionCollection, EmptyEntriesAreLeftOutOfTheStream) {
  {
    TQLVFieldDefs defs, back;
    // Both sides need the same version, or the reader would expect a different form of the fields.
    defs.FEngineVersion = back.FEngineVersion = 11.2;
    AddField(defs, u"A", aftInteger);
    AddField(defs, u"B", aftInteger);
    defs.SetDef(0, nullptr);
    LoadAll(back, Saved(defs));
    // The emptied slot is not restored as a gap, so B moves from position 1 to 0.
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetDef(0)->Name(), u"B");
  }
  {
    // The same rule for a collection whose entries differ in kind: the kind read back must belong
    // to the entry that was kept.
    TQLVConstraintDefs defs, back;
    defs.AddNotNull()->SetName(u"nn");
    defs.AddUnique()->SetName(u"uq");
    defs.SetDef(0, nullptr);
    LoadAll(back, Saved(defs));
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetDef(0)->ConstraintType(), ctUnique);
  }
  {
    TQLVViewDefs defs, back;
    defs.AddCreated()->SetName(u"V1");
    defs.AddCreated()->SetName(u"V2");
    defs.SetDef(0, nullptr);
    LoadAll(back, Saved(defs));
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetDef(0)->Name(), u"V2");
  }
}

// ---- Damaged and random streams ----

// Loads `bytes` into a fresh collection of type T; only success or
// EQLVException may come back.
template <class T>
void LoadSurvives(const Bytes& bytes, double version = 11.2) {
  // The collection is made anew for each call, so nothing left by an earlier damaged stream can
  // affect the result.
  T defs;
  if constexpr (std::is_same_v<T, TQLVFieldDefs>) defs.FEngineVersion = version;
  TQLVMemoryStream s;
  FillStream(s, bytes);
  // Only EQLVException is caught. Any other exception, such as one from a huge allocation or a bad
  // index, escapes and fails the test.
  try {
    defs.LoadFromStream(s);
  } catch (const EQLVException&) {}
}

template <class T>
void Mutate(const Bytes& golden, uint32_t seed) {
  // Every truncation of a valid stream fails cleanly.
  for (size_t n = 0; n < golden.size(); ++n) {
    T defs;
    TQLVMemoryStream s;
    // The lengths start at 0, so an empty stream must be refused too and not be taken for an empty
    // collection.
    FillStream(s, Bytes(golden.begin(), golden.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_THROW(defs.LoadFromStream(s), EQLVException) << "truncated at " << n;
  }
  // A fixed seed gives the same streams on every run, so a failing one can be reproduced.
  std::mt19937 rng(seed);
  for (int round = 0; round < 400; ++round) {
    Bytes b = golden;
    // One to four bytes are overwritten. A new byte may equal the old one or leave the stream
    // valid, so loading is allowed to succeed here.
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    LoadSurvives<T>(b);
    // For field collections this reads the same bytes in the older form, where different positions
    // hold the sizes and counts.
    LoadSurvives<T>(b, 2.0);
  }
  for (int round = 0; round < 200; ++round) {
    Bytes b(rng() % 96);
    // Three bytes in four stay below 8. Such small values pass more often as counts and type
    // codes, so the reader gets further into the stream than evenly random bytes would let it.
    for (auto& x : b) x = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 8);
    LoadSurvives<T>(b);
  }
}

// ---- Editions ----

TEST(DefinitionEditions, ChangesThroughAnyDefinitionReachOnlyItsOwnCollection) {
  TQLVConstraintDefs defs;
  TQLVConstraintDefCheck* check = defs.AddCheck();
  TQLVConstraintDefs copy;
  copy.Assign(defs);
  // The editions are read after the copy, so only the edits below can change them.
  const uint64_t before = defs.Edition();
  const uint64_t copyBefore = copy.Edition();
  // These go through the definition itself and not through the collection, which still has to
  // notice each of them.
  const std::function<void()> edits[] = {
      [&] { check->SetColumnObjectID(4); },    [&] { SetCheckMax(*check, [](TQLVVariant& v) { v.SetAsInteger(9); }); },
      [&] { check->SetObjectID(12); },         [&] { check->SetName(u"C"); },
      [&] { check->Assign(*copy.GetDef(0)); },
  };
  uint64_t last = before;
  for (const auto& edit : edits) {
    edit();
    // Each edit is compared with the edition just before it, so one that changes nothing cannot
    // hide behind an earlier one.
    EXPECT_NE(defs.Edition(), last);
    last = defs.Edition();
  }
  // The copy owns separate definitions, and serving as the source of the last Assign does not
  // count as a change to it.
  EXPECT_EQ(copy.Edition(), copyBefore);
}

TEST(DefinitionEditions, AFieldsTypeChangeReachesItsCollection) {
  // A row layout worked out for one edition must not outlive a field's
  // new size.
  TQLVFieldDefs defs;
  AddField(defs, u"A", aftInteger);
  auto* field = static_cast<TQLVFieldDef*>(defs.GetDef(0));
  // The first edit makes the field wider and the second gives it another type, and either one
  // alters the record layout.
  const std::function<void()> edits[] = {
      [&] { field->SetFieldDefDataType(aftString, 20); },
      [&] { field->SetFieldDefDataType(bftSignedInt64, 0); },
  };
  for (const auto& edit : edits) {
    const uint64_t before = defs.Edition();
    edit();
    EXPECT_NE(defs.Edition(), before);
  }
}

TEST(DefinitionEditions, ACollectionMadeWhereAnotherWasFreedStartsAfresh) {
  // A check plan knows a collection by address and edition: one made at the
  // same address and changed in the same way must not pass for it.
  alignas(TQLVFieldDefs) unsigned char storage[sizeof(TQLVFieldDefs)];
  // Placement new puts both collections at the same address for certain, where the heap would do
  // so only by chance.
  auto* first = new (storage) TQLVFieldDefs;
  AddField(*first, u"A", aftInteger);
  // The number must be read now, because the collection is destroyed on the next line.
  const uint64_t edition = first->Edition();
  first->~TQLVFieldDefs();
  auto* second = new (storage) TQLVFieldDefs;
  AddField(*second, u"A", aftInteger);
  // The same steps were taken on both objects, so this holds only if edition numbers do not start
  // over with every collection.
  EXPECT_NE(second->Edition(), edition);
  second->~TQLVFieldDefs();
}

TEST(DefinitionStreamsDamaged, TruncatedMutatedAndRandomStreamsFailCleanly) {
  TQLVFieldDefs fields;
  fields.FEngineVersion = 11.2;
  AddField(fields, u"ID", aftAutoIncInteger);
  // The default value adds a part of variable length to the stream, which gives the cuts and
  // overwritten bytes more places to hit.
  AddField(fields, u"Name", aftWideString, 20)->FDefaultValue.SetAsString("x");
  AddField(fields, u"Memo", aftMemo);
  Mutate<TQLVFieldDefs>(Saved(fields), 1);

  TQLVIndexDefs indexes;
  indexes.AddCreated()->AssignByNames({"ID", "Name"}, {"ASC", "DESC"}, {"CASE", "NO_CASE"});
  Mutate<TQLVIndexDefs>(Saved(indexes), 2);

  TQLVConstraintDefs constraints;
  // The three kinds, one with a bound and two with column lists, are stored in one stream, so
  // damage can also turn one kind into another.
  SetCheckMin(*constraints.AddCheck(), [](TQLVVariant& v) { v.SetAsInteger(3); });
  constraints.AddFK()->Columns.push_back({u"A", 1});
  constraints.AddUnique()->Columns.push_back({u"B", 2});
  Mutate<TQLVConstraintDefs>(Saved(constraints), 3);

  TQLVWideStringList children;
  children.Add(u"T1");
  TQLVViewDefs views;
  // Children and column names are both filled, so the damaged streams contain nested lists with
  // counts of their own.
  views.Add(std::make_unique<TQLVViewDef>(u"V", u"SELECT * FROM T1", children, &children, true, u""));
  Mutate<TQLVViewDefs>(Saved(views), 4);
}

}  // namespace
}  // namespace qlv
