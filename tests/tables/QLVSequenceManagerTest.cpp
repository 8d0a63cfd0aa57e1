// Sequences of a table and the automatic-increment values records take from
// them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/tables/QLVFieldManager.h"
#include "engine/tables/QLVSequenceManager.h"
#include "support/ErrorCodes.h"
#include "support/InertSession.h"
#include "support/SchemaTestSupport.h"
#include "support/StreamBytes.h"

namespace qlv {
namespace {

using schematest::AddField;
using test::CodeOf;
using test::ExpectCode;
using test::TInertSession;

// Object IDs from a counter in place of the database object's.
class CountingSequenceManager : public TQLVBaseSequenceManager {
 public:
  // The base gets no database object. That works because NewObjectID, overridden below, supplies
  // the IDs.
  CountingSequenceManager() : TQLVBaseSequenceManager(nullptr) {}
  // Starting at 100 makes IDs predictable, the first sequence being 100 and the next 101, and
  // keeps small numbers such as 7 free for lookups that must fail.
  int32_t nextID = 100;

 protected:
  int32_t NewObjectID() override { return nextID++; }
};

// The manager keeps the definition and the caller only borrows the pointer. A name already in use
// returns the existing sequence, whose settings are then overwritten. Unless given, the bounds are
// 0 to 1000, not those of a new sequence.
TQLVSequenceDef* AddSequence(CountingSequenceManager& m, std::u16string_view name, int64_t last, int64_t increment = 1,
                             int64_t minValue = 0, int64_t maxValue = 1000, bool cycled = false) {
  TQLVSequenceDef* s = m.GetOrCreateSequenceDefByName(name);
  s->FLastValue = last;
  s->FIncrement = increment;
  s->FMinValue = minValue;
  s->FMaxValue = maxValue;
  s->FCycled = cycled ? 1 : 0;
  return s;
}

TEST(SequenceManager, CreatesByNameOnceWithNewObjectIDs) {
  CountingSequenceManager m;
  TQLVSequenceDef* a = m.GetOrCreateSequenceDefByName(u"$S_Autoinc$T$ID");
  // Differs from the first name only in case, so it must find the same sequence and use up no ID:
  // the next new one gets 101, not 102.
  TQLVSequenceDef* b = m.GetOrCreateSequenceDefByName(u"$s_autoinc$t$id");
  TQLVSequenceDef* c = m.GetOrCreateSequenceDefByName(u"$S_Autoinc$T$Other");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a->ObjectID(), 100);
  EXPECT_EQ(c->ObjectID(), 101);
  EXPECT_EQ(m.GetSequenceDef(101), c);
  // The defaults of a new sequence.
  EXPECT_EQ(a->FLastValue, 0);
  EXPECT_EQ(a->FIncrement, 1);
  // The highest unsigned 32-bit value, 2^32 - 1.
  EXPECT_EQ(a->FMaxValue, 4294967295LL);
}

TEST(SequenceManager, ExplicitValuesMoveTheLastValueOnlyInTheStepDirection) {
  struct Case {
    // nextAfter is what the draw following the explicit value must return. For last 10 and given 5
    // it is 11, because the sequence stayed at 10.
    int64_t increment, last, given, nextAfter;
  } cases[] = {
      {1, 10, 100, 101},      // beyond the last value: taken over
      {1, 10, 5, 11},         // behind it: the sequence keeps its value
      {1, 10, 10, 11},        // equal: nothing moves
      {-1, -10, -100, -101},  // a falling sequence moves down only
      {-1, -10, -5, -11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.increment) + " " + std::to_string(c.given));
    CountingSequenceManager m;
    // The bounds reach from -1000 to 1000 so that neither direction meets a limit in these cases.
    TQLVSequenceDef* s = AddSequence(m, u"SEQ", c.last, c.increment, -1000, 1000);
    TInertSession session;
    // The third argument reports a value chosen by the caller instead of drawing one.
    m.GetNextVal(session, s->ObjectID(), c.given);
    // The session remembers the value it gave, not the sequence's.
    EXPECT_EQ(m.GetLastVal(session, s->ObjectID()), c.given);
    EXPECT_EQ(m.GetNextVal(session, s->ObjectID()), c.nextAfter);
    // The ordinary draw replaces the explicit value as the session's last one.
    EXPECT_EQ(m.GetLastVal(session, s->ObjectID()), c.nextAfter);
  }
}

TEST(SequenceManager, LastValueBelongsToTheAskingSession) {
  CountingSequenceManager m;
  TQLVSequenceDef* s = AddSequence(m, u"SEQ", 0);
  // Two sessions draw from one sequence. They share its counter, which runs 1, 2, 3 across both,
  // but each has its own last value.
  TInertSession first(1), second(2);
  EXPECT_EQ(m.GetNextVal(first, s->ObjectID()), 1);
  EXPECT_EQ(m.GetNextVal(first, s->ObjectID()), 2);
  // The sequence already stands at 2, but this session has drawn nothing yet, so asking is an
  // error and not a way to read the counter.
  const std::string text = ExpectCode(30012, [&] { m.GetLastVal(second, s->ObjectID()); });
  EXPECT_NE(text.find("No SequenceLastValue in session for sequence 'SEQ'. Call GetNextVal first"), std::string::npos);
  EXPECT_EQ(m.GetNextVal(second, s->ObjectID()), 3);
  // The draw of 3 by the other session has not touched what this one remembers.
  EXPECT_EQ(m.GetLastVal(first, s->ObjectID()), 2);
  EXPECT_EQ(m.GetLastVal(second, s->ObjectID()), 3);
}

TEST(SequenceManager, AtTheMaximumCycledWrapsOthersOverflow) {
  CountingSequenceManager m;
  // Last value 9, step 1, bounds 3 to 10. The first draw gives 10, since the maximum itself is
  // allowed. The next would be 11, so the cycled sequence goes back to its minimum, 3.
  TQLVSequenceDef* cycled = AddSequence(m, u"C", 9, 1, 3, 10, true);
  TQLVSequenceDef* bounded = AddSequence(m, u"B", 9, 1, 3, 10, false);
  TInertSession session;
  EXPECT_EQ(m.GetNextVal(session, cycled->ObjectID()), 10);
  EXPECT_EQ(m.GetNextVal(session, cycled->ObjectID()), 3);
  EXPECT_EQ(m.GetNextVal(session, bounded->ObjectID()), 10);
  // The same numbers without cycling: the draw past 10 raises an error.
  const std::string text = ExpectCode(30009, [&] { m.GetNextVal(session, bounded->ObjectID()); });
  EXPECT_NE(text.find("Sequence 'B' overflow"), std::string::npos);
  // The failed draw left the session at its last good value.
  EXPECT_EQ(m.GetLastVal(session, bounded->ObjectID()), 10);
}

TEST(SequenceManager, UnknownSequenceIDsRaiseTheirOperationsCodes) {
  CountingSequenceManager m;
  TInertSession session;
  struct Case {
    // The message is the same for all four calls, so the code alone tells which operation failed.
    // Drawing a value and reporting an explicit one have different codes although both go through
    // GetNextVal.
    int32_t code;
    std::function<void()> call;
  } cases[] = {
      {30010, [&] { m.GetNextVal(session, 7); }},
      {12296, [&] { m.GetNextVal(session, 7, 5); }},
      {30011, [&] { m.GetLastVal(session, 7); }},
      {30013, [&] { m.GetSequenceDef(7); }},
  };
  for (const Case& c : cases) {
    const std::string text = ExpectCode(c.code, c.call);
    EXPECT_NE(text.find("Sequence #7 not found"), std::string::npos) << text;
  }
}

TEST(SequenceManager, GeneratedNamesAreFreeAndTakeARandomNumberWhenTaken) {
  CountingSequenceManager m;
  // The field is passed before the table, but the name has the table first. The flag chooses
  // between the Autoinc and Linked prefixes.
  EXPECT_EQ(m.GenerateSequenceName(true, u"ID", u"Orders"), u"$S_Autoinc$Orders$ID");
  EXPECT_EQ(m.GenerateSequenceName(false, u"ID", u"Orders"), u"$S_Linked$Orders$ID");
  // Generating a name does not reserve it. Only creating the sequence makes the plain name taken
  // and forces a suffix from here on.
  m.GetOrCreateSequenceDefByName(u"$S_Autoinc$Orders$ID");
  for (int i = 0; i < 20; ++i) {
    const std::u16string name = m.GenerateSequenceName(true, u"ID", u"Orders");
    const std::u16string base = u"$S_Autoinc$Orders$ID";
    // A suffix must be present before the name is cut apart, since std::stol below throws on an
    // empty string.
    ASSERT_GT(name.size(), base.size());
    ASSERT_EQ(name.substr(0, base.size()), base);
    std::string digits;
    for (char16_t ch : name.substr(base.size())) {
      ASSERT_TRUE(ch >= u'0' && ch <= u'9');
      digits.push_back(static_cast<char>(ch));
    }
    EXPECT_LE(std::stol(digits), 65534);
    // Checked before the name is created on the next line; afterwards the lookup would find it.
    EXPECT_EQ(m.SequenceDefs().GetDefNumberByName(name), -1);
    m.GetOrCreateSequenceDefByName(name);  // the next one must avoid it too
  }
}

// ---- The sequence block of a table stream ----

// Hand-packed: count, then one sequence "S" (ID 5, type 11, bounds 1..9,
// last 4, step 2, cycled).
std::vector<uint8_t> OneSequenceBlock() {
  // Numbers are stored lowest byte first. The name's length counts bytes, so the single UTF-16
  // character S has length 2. The whole block takes 48 bytes: 4 + 6 + 4 + 1 + 4 * 8 + 1.
  std::vector<uint8_t> v;
  schematest::Put(v, {1, 0, 0, 0});              // count
  schematest::Put(v, {2, 0, 0, 0, 'S', 0});      // name
  schematest::Put(v, {5, 0, 0, 0});              // ObjectID
  schematest::Put(v, {11});                      // bftUnsignedInt32
  schematest::Put(v, {1, 0, 0, 0, 0, 0, 0, 0});  // min
  schematest::Put(v, {9, 0, 0, 0, 0, 0, 0, 0});  // max
  schematest::Put(v, {4, 0, 0, 0, 0, 0, 0, 0});  // last
  schematest::Put(v, {2, 0, 0, 0, 0, 0, 0, 0});  // increment
  schematest::Put(v, {1});                       // cycled
  return v;
}

TEST(SequenceManager, SequenceBlockReadsAndWritesItsLayout) {
  CountingSequenceManager m;
  schematest::LoadAll(m, OneSequenceBlock());
  ASSERT_EQ(m.SequenceDefs().Count(), 1);
  const TQLVSequenceDef* s = m.GetSequenceDef(5);
  EXPECT_EQ(s->Name(), u"S");
  EXPECT_EQ(s->FMinValue, 1);
  EXPECT_EQ(s->FMaxValue, 9);
  EXPECT_EQ(s->FLastValue, 4);
  EXPECT_EQ(s->FIncrement, 2);
  // Writing must give back the same bytes. This also covers the type and the cycled flag, which
  // have no check of their own above.
  EXPECT_EQ(schematest::Saved(m), OneSequenceBlock());
}

TEST(SequenceManager, DamagedSequenceBlocksRaiseWithACode) {
  const std::vector<uint8_t> good = OneSequenceBlock();
  // Every cut of a good block.
  for (size_t n = 0; n < good.size(); ++n) {
    CountingSequenceManager m;
    TQLVMemoryStream s;
    test::FillStream(s, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_NE(CodeOf([&] { m.LoadFromStream(s); }), 0) << n;
  }
  // Counts no block can hold: refused before anything is made.
  for (int32_t count : {-1, INT32_MIN, INT32_MAX, 2}) {
    std::vector<uint8_t> bad = good;
    // The count is the first four bytes. All the rest stays valid, so the error can only come from
    // the count.
    std::memcpy(bad.data(), &count, 4);
    CountingSequenceManager m;
    TQLVMemoryStream s;
    test::FillStream(s, bad);
    EXPECT_EQ(CodeOf([&] { m.LoadFromStream(s); }), 10218) << count;
    EXPECT_EQ(m.SequenceDefs().Count(), 0);
  }
}

// ---- Automatic-increment values of a record ----

struct AutoIncTable {
  // The field manager keeps a pointer to the sequences, so that member is declared, and thus
  // constructed, before it.
  AutoIncTable() : fields(nullptr, &sequences) {
    TQLVFieldDefs& defs = fields.FieldDefs();
    AddField(defs, u"NAME", aftString, 10);
    id = AddField(defs, u"ID", aftAutoInc);
    small = AddField(defs, u"SMALL", aftAutoIncShortint);
    // Both sequences stand at 10, so the next value is 11. The second is bounded by what a signed
    // byte can hold, -128 to 127.
    idSeq = AddSequence(sequences, u"$S_Autoinc$T$ID", 10, 1, 0, 100000);
    smallSeq = AddSequence(sequences, u"$S_Autoinc$T$SMALL", 10, 1, -128, 127);
    // A field refers to its sequence by object ID, so the sequences have to exist before the
    // fields can be linked.
    id->FSequenceDefObjectId = idSeq->ObjectID();
    small->FSequenceDefObjectId = smallSeq->ObjectID();
    // Offsets are valid only after this call, which must follow the last added field. The record
    // size and every access through FMemoryOffset depend on it.
    defs.RecalcFieldOffsets();
    defs.FAutoIncFieldsExists = true;
    record.assign(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
    // The first byte holds one null bit per field, set for null. Three of the eight bits are in
    // use here.
    record[0] = 0xFF;  // every field null
  }
  // The bytes are copied out because an offset need not be aligned for a 32-bit read.
  int32_t IntAt(const TQLVFieldDef* f) const {
    int32_t v = 0;
    std::memcpy(&v, record.data() + f->FMemoryOffset, 4);
    return v;
  }

  CountingSequenceManager sequences;
  TQLVBaseFieldManager fields;
  // These four point into definitions held by the two managers above and are not freed here.
  TQLVFieldDef* id;
  TQLVFieldDef* small;
  TQLVSequenceDef* idSeq;
  TQLVSequenceDef* smallSeq;
  std::vector<uint8_t> record;
  TInertSession session;
};

TEST(FieldManager, NullAutoIncFieldsTakeTheNextValueAndLoseTheirNullBit) {
  AutoIncTable t;
  t.fields.ApplyAutoIncValuesToRecordBuffer(t.session, t.record.data());
  EXPECT_EQ(t.IntAt(t.id), 11);
  // This column takes one byte, so it is read as a signed byte and not through IntAt, which would
  // take in the bytes after it.
  EXPECT_EQ(static_cast<int8_t>(t.record[static_cast<size_t>(t.small->FMemoryOffset)]), 11);
  EXPECT_FALSE(IsRecordFieldNull(t.record.data(), 1));
  EXPECT_FALSE(IsRecordFieldNull(t.record.data(), 2));
  EXPECT_TRUE(IsRecordFieldNull(t.record.data(), 0));  // not an automatic-increment field
  EXPECT_EQ(t.sequences.GetLastVal(t.session, t.idSeq->ObjectID()), 11);
}

TEST(FieldManager, ExplicitValuesAreKeptAndReportedToTheSequence) {
  AutoIncTable t;
  const int32_t hundred = 100;
  std::memcpy(t.record.data() + t.id->FMemoryOffset, &hundred, 4);
  // The value counts only once its null bit is cleared. Otherwise the field would be treated as
  // null and 100 overwritten with 11.
  SetRecordNullBit(t.record.data(), 1, false);
  // -5 in a one-byte signed column is -5, not 251.
  t.record[static_cast<size_t>(t.small->FMemoryOffset)] = static_cast<uint8_t>(-5);
  SetRecordNullBit(t.record.data(), 2, false);
  t.fields.ApplyAutoIncValuesToRecordBuffer(t.session, t.record.data());
  EXPECT_EQ(t.IntAt(t.id), 100);
  // 100 lies beyond the last value 10 and is taken over, while -5 lies behind it and leaves the
  // other sequence at 10. Read as 251, it would have moved that sequence too.
  EXPECT_EQ(t.idSeq->FLastValue, 100);
  EXPECT_EQ(t.smallSeq->FLastValue, 10);
  EXPECT_EQ(static_cast<int8_t>(t.record[static_cast<size_t>(t.small->FMemoryOffset)]), -5);
  // The session still remembers the explicit value, although the sequence did not move.
  EXPECT_EQ(t.sequences.GetLastVal(t.session, t.smallSeq->ObjectID()), -5);
  // The next null record continues after the explicit value.
  t.record.assign(t.record.size(), 0);
  t.record[0] = 0xFF;
  t.fields.ApplyAutoIncValuesToRecordBuffer(t.session, t.record.data());
  EXPECT_EQ(t.IntAt(t.id), 101);
}

TEST(FieldManager, NothingHappensWithoutAutoIncFieldsAndFieldsThatCannotTakeAValueRaise) {
  AutoIncTable t;
  // The flag alone decides. The two automatic-increment fields are still defined and null, yet the
  // record must stay as it is.
  t.fields.FieldDefs().FAutoIncFieldsExists = false;
  const std::vector<uint8_t> before = t.record;
  t.fields.ApplyAutoIncValuesToRecordBuffer(t.session, t.record.data());
  EXPECT_EQ(t.record, before);

  // A field laid out beyond the record (a damaged definition) is refused
  // before anything is written.
  t.fields.FieldDefs().FAutoIncFieldsExists = true;
  // Two bytes before the end of the record is too little room for a four-byte value.
  t.id->FMemoryOffset = static_cast<int32_t>(t.record.size()) - 2;
  EXPECT_EQ(CodeOf([&] { t.fields.ApplyAutoIncValuesToRecordBuffer(t.session, t.record.data()); }), 50172);

  // Here the layout is sound but there is no sequence manager to draw from, which raises the same
  // code.
  TQLVBaseFieldManager noSequences(nullptr, nullptr);
  AddField(noSequences.FieldDefs(), u"ID", aftAutoInc);
  noSequences.FieldDefs().RecalcFieldOffsets();
  noSequences.FieldDefs().FAutoIncFieldsExists = true;
  std::vector<uint8_t> record(8, 0xFF);
  EXPECT_EQ(CodeOf([&] { noSequences.ApplyAutoIncValuesToRecordBuffer(t.session, record.data()); }), 50172);
}

TEST(FieldManager, StreamsTheFieldDefinitionsWithItsEngineVersion) {
  AutoIncTable t;
  EXPECT_DOUBLE_EQ(t.fields.EngineVersion(), 11.2);
  TQLVMemoryStream s;
  t.fields.SaveToStream(s);
  // Saving leaves the position at the end of the data, so it is moved back before reading.
  s.SetPosition(0);
  TQLVBaseFieldManager copy(nullptr, nullptr);
  copy.LoadFromStream(s);
  // Reading must stop exactly where writing did. Bytes left over would mean that the two disagree
  // on the layout.
  EXPECT_EQ(s.Position(), s.StreamSize());
  ASSERT_EQ(copy.FieldDefs().Count(), 3);
  EXPECT_EQ(copy.FieldDefs().GetDef(1)->Name(), u"ID");
  EXPECT_EQ(copy.FieldDefs().GetDef(2)->FAdvancedFieldType, aftAutoIncShortint);
}

}  // namespace
}  // namespace qlv
