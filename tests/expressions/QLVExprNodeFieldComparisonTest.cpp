// Field nodes bound to a cursor double or an operator double, and the
// comparisons over them: answers, null rules, type pairs, index conditions,
// joins.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/expressions/QLVExprNodeComparison.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/values/QLVValueConvert.h"
#include "tests/expressions/ExprTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;
using Bytes = std::vector<uint8_t>;

// These numbers are field positions in `fields`, so they must stay in the order of the Add calls
// in SetUp. The BLOB tests also use them as bit positions in the record's null bits.
enum : int32_t { kI, kD, kTS, kC, kV, kM, kS };

// A table I integer, D double, TS date-time, C char(3), V varchar(10),
// M memo, S smallint; the cursor also shows I under the alias NUM.
class FieldTest : public ::testing::Test {
 protected:
  // The order matters: all columns are added before the offsets are worked out, and the cursor
  // gets its definitions before NewRecord, which takes the record size from `fields` and lets the
  // cursor initialise the bytes.
  void SetUp() override {
    Add(fields, u"I", aftInteger, 0);
    Add(fields, u"D", aftDouble, 0);
    Add(fields, u"TS", aftDateTime, 0);
    Add(fields, u"C", aftChar, 3);
    Add(fields, u"V", aftString, 10);
    Add(fields, u"M", aftMemo, 0);
    Add(fields, u"S", aftSmallint, 0);
    fields.RecalcFieldOffsets();
    Add(visible, u"NUM", aftInteger, 0)->FFieldNoReference = kI;
    cursor.SetDefs(&fields, &visible);
    rec1 = NewRecord();
    rec2 = NewRecord();
    // rec1 is the cursor's current record. rec2 is seen by a node only after AssignCursorBuffer
    // hands it over, which lets the tests tell the two sources apart.
    cursor.SetCurrentRecordBuffer(rec1.data());
  }
  // Returns the new definition so that the caller can go on setting it up, as SetUp does for the
  // alias.
  static TQLVFieldDef* Add(TQLVFieldDefs& defs, std::u16string_view name, TQLVAdvancedFieldType t, int32_t size) {
    TQLVFieldDef* f = defs.AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(t, size);
    return f;
  }
  // InternalInitRecord runs over the zeroed bytes, and a field that has not been Set afterwards
  // reads as null. The cursor must already have its definitions.
  Bytes NewRecord() {
    Bytes r(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
    cursor.InternalInitRecord(r.data(), false);
    return r;
  }
  // Writes into the record passed in, not the cursor's current one, so rec2 can be filled while
  // rec1 stays current.
  void Set(Bytes& rec, int32_t fieldNo, P value) {
    TQLVVariant v;
    v.Assign(value->GetDataValue(), true);
    cursor.SetFieldValue(v, fieldNo, true, rec.data());
  }
  // The name is looked up in the constructor, so an unknown one raises 30115 here and not at the
  // first read.
  std::unique_ptr<TQLVExprNodeField> Field(std::u16string_view name, std::u16string_view table = u"") {
    return std::make_unique<TQLVExprNodeField>(nullptr, &cursor, name, table);
  }

  // The cursor is given the addresses of both definition lists, and the cursor and nodes hold raw
  // pointers into the record vectors. Resizing rec1 or rec2 after SetUp would leave those pointers
  // dangling.
  TQLVFieldDefs fields, visible;
  FakeCursor cursor;
  Bytes rec1, rec2;
};

TEST_F(FieldTest, BindsByNameInAnyCaseOrByAlias) {
  Set(rec1, kI, Int(42));
  for (std::u16string_view name : {u"I", u"i", u"num", u"NUM"}) {
    auto f = Field(name);
    EXPECT_EQ(f->FieldNo(), kI);
    EXPECT_EQ(f->GetDataType(), aftInteger);
    EXPECT_EQ(f->GetDataValue()->AsInteger(), 42);
  }
  EXPECT_EQ(ExpectCode(30115, [&] { Field(u"NOPE"); }), "Field 'NOPE' not found - Native error: 30115");
  // With no cursor the constructor does not look the name up and does not raise: the field number
  // stays -1, and the errors come from the later calls.
  TQLVExprNodeField unbound(nullptr, nullptr, u"I", u"");
  EXPECT_EQ(unbound.FieldNo(), -1);
  ExpectCode(30202, [&] { unbound.AssignCursor(nullptr); });
  EXPECT_EQ(ExpectCode(30196, [&] { unbound.GetDataValue(); }), "Dataset and AO not assigned - Native error: 30196");
  // A buffer without a cursor behind it cannot be read.
  unbound.AssignCursorBuffer(rec1.data());
  ExpectCode(11300, [&] { unbound.GetDataValue(); });
}

TEST_F(FieldTest, ValuesPointIntoTheRecordAndNullBitsGiveNull) {
  auto c = Field(u"C");
  auto d = Field(u"D");
  // Nothing has been Set in rec1 yet, so this covers the state InternalInitRecord leaves behind.
  EXPECT_TRUE(c->GetDataValue()->IsNull());
  Set(rec1, kC, Str("ab"));
  Set(rec1, kD, Dbl(2.5));
  const TQLVVariant* v = c->GetDataValue();
  EXPECT_TRUE(v->IsDataLinked());
  // The address must be the column's own place in the record. Comparing the text alone would also
  // pass for a copied value.
  EXPECT_EQ(v->PData(), rec1.data() + fields.GetDef(kC)->FMemoryOffset);
  EXPECT_EQ(v->AsString(), "ab");
  EXPECT_EQ(d->GetDataValue()->AsDouble(), 2.5);
  // Another record: only the buffer changes, the node follows it.
  Set(rec2, kD, Dbl(-1));
  d->AssignCursorBuffer(rec2.data());
  EXPECT_EQ(d->GetDataValue()->AsDouble(), -1);
  // C was Set only in rec1. A node that kept its earlier value would still answer "ab" here
  // instead of null.
  c->AssignCursorBuffer(rec2.data());
  EXPECT_TRUE(c->GetDataValue()->IsNull());
}

TEST_F(FieldTest, BlobReadsTheGivenRecordAndRestoresTheCurrentBuffer) {
  auto m = Field(u"M");
  // The memo's content comes from the cursor double, by field number. The record only tells
  // whether the memo is null.
  cursor.blobs[kM] = "memo text";
  Set(rec2, kI, Int(1));
  // kM is 5, so this clears bit 5 of byte 0 (mask 0xDF). A set bit means null, and without this
  // step the node would report null and the BLOB would not be read.
  rec2[kM / 8] &= static_cast<uint8_t>(~(1u << (kM % 8)));  // the slot's null bit off: a BLOB is there
  m->AssignCursorBuffer(rec2.data());
  // Comparing as C strings stops at the first zero byte, so a terminator counted in the value's
  // length does not matter.
  EXPECT_STREQ(m->GetDataValue()->AsString().c_str(), "memo text");
  // The read has to see rec2 as the current buffer, yet rec1 must be current again afterwards.
  // Otherwise reading one memo would move the cursor for every other node on it.
  EXPECT_EQ(cursor.blobReadFrom, rec2.data());
  EXPECT_EQ(cursor.CurrentRecordBuffer(), rec1.data());
  // The same swap with a read that raises: the current buffer has to be put back on the error path
  // too.
  cursor.failBlobs = true;
  ExpectCode(10146, [&] { m->GetDataValue(); });
  EXPECT_EQ(cursor.CurrentRecordBuffer(), rec1.data());
}

TEST(FieldAO, OneMatchBindsNoneOrTwoRaise) {
  FakeAO ao(std::vector<AOField>{
      {u"T1", u"A", aftInteger, 4, 7}, {u"T2", u"A", aftInteger, 4, 8}, {u"T2", u"B", aftString, 12, 9}});
  // The name and the table are given in lower case and still match. T2.A is the second entry,
  // hence field number 1 and the value 8, where T1.A would give 7.
  TQLVExprNodeField a(nullptr, nullptr, u"a", u"t2");
  a.AssignAO(&ao);
  EXPECT_EQ(a.FieldNo(), 1);
  EXPECT_EQ(a.GetDataValue()->AsInteger(), 8);
  // The address serves only as a pointer that is not null. If the node took it as a record, the
  // value below would no longer come from the operator.
  a.AssignCursorBuffer(reinterpret_cast<uint8_t*>(&ao));  // ignored while bound to the operator
  EXPECT_EQ(a.GetDataValue()->AsInteger(), 8);
  TQLVExprNodeField b(nullptr, nullptr, u"B", u"");
  b.AssignAO(&ao);
  EXPECT_EQ(b.GetDataType(), aftString);
  EXPECT_EQ(b.GetDataSize(), 12);
  EXPECT_TRUE(b.CanBeAssigned(&ao));
  EXPECT_FALSE(b.CanBeAssigned(nullptr));

  // Without a table name, A matches both T1.A and T2.A. Two matches raise the same 30197 as none,
  // and the empty table name leaves the leading dot in the message.
  TQLVExprNodeField ambiguous(nullptr, nullptr, u"A", u"");
  EXPECT_EQ(ExpectCode(30197, [&] { ambiguous.AssignAO(&ao); }), "Field '.A' not found - Native error: 30197");
  // CanBeAssigned answers the same question without raising, so a caller can probe an operator
  // first.
  EXPECT_FALSE(ambiguous.CanBeAssigned(&ao));
  TQLVExprNodeField missing(nullptr, nullptr, u"Z", u"T1");
  EXPECT_EQ(ExpectCode(30197, [&] { missing.AssignAO(&ao); }), "Field 'T1.Z' not found - Native error: 30197");
  // Not reassigned once the SQL layer has fixed the binding.
  a.SetDoNotReassign(true);
  // Once the flag is set, even a null operator leaves the binding as it was: the value is still
  // the 8 of T2.A.
  a.AssignAO(nullptr);
  EXPECT_EQ(a.GetDataValue()->AsInteger(), 8);
}

// A table operator reading the fixture's cursor.
class TableAO : public FakeAO {
 public:
  // The cursor pointer is borrowed, so the cursor must outlive this operator.
  TableAO(std::vector<AOField> fields, TQLVCursor* source) : FakeAO(std::move(fields)), LSource(source) {}
  TQLVCursor* SourceCursor() const override { return LSource; }

 private:
  TQLVCursor* LSource;
};

TEST_F(FieldTest, AssignedToSourceDatasetOnlyThroughItsOwnOperator) {
  // Both operators share one cursor and both list T.I. The false answer for `other` below
  // therefore depends on which operator the node is bound to, not on the dataset.
  TableAO table(std::vector<AOField>{{u"T", u"I"}, {u"T", u"EXPR"}}, &cursor);
  TableAO other(std::vector<AOField>{{u"T", u"I"}}, &cursor);
  TQLVExprNodeField i(nullptr, nullptr, u"I", u"");
  TQLVExprNodeField calculated(nullptr, nullptr, u"EXPR", u"");
  EXPECT_FALSE(i.IsAssignedToSourceDataset(&table));  // not bound yet
  i.AssignAO(&table);
  calculated.AssignAO(&table);
  EXPECT_TRUE(i.IsAssignedToSourceDataset(&table));
  EXPECT_FALSE(i.IsAssignedToSourceDataset(&other));
  // EXPR is found in the operator's list, so the binding succeeds, but the cursor has no field of
  // that name.
  EXPECT_FALSE(calculated.IsAssignedToSourceDataset(&table));  // not a column of the dataset
  // Only the AND node gets AssignAO. The field below it is created unbound, so the true answers
  // show that the call is passed down to the children.
  auto both = Bool(doAND, std::make_unique<TQLVExprNodeField>(nullptr, nullptr, u"I", u""), Logic(true));
  both->AssignAO(&table);
  EXPECT_TRUE(both->IsAssignedToSourceDataset(&table));  // a constant stands in the way of nothing
  EXPECT_TRUE(both->IsNodeFieldChildrenLinkedToAOExists(&table));
}

TEST(FieldNames, LeftoversAliasesAndItems) {
  EXPECT_EQ(ExpectCode(11764, [] { TQLVExprNodeField(nullptr, nullptr, u"X", u"T").CheckInvalidFieldNames(); }),
            "Field 'T.X' not found - Native error: 11764");
  // Without a table name this message has no leading dot, unlike the one AssignAO raises with
  // 30197.
  EXPECT_EQ(ExpectCode(11764, [] { TQLVExprNodeField(nullptr, nullptr, u"X", u"").CheckInvalidFieldNames(); }),
            "Field 'X' not found - Native error: 11764");

  // Two items carry the alias in different case. The expression comes first, so a search that
  // stopped at the first matching alias would yield REAL1.
  std::vector<TQLVSelectListItem> list(3);
  list[0] = {u"T", false, u"REAL1", true, nullptr, u"ALIAS"};  // an expression: skipped
  list[1] = {u"T", false, u"REAL2", false, nullptr, u"alias"};
  list[2] = {u"", false, u"OTHER", false, nullptr, u"B"};
  TQLVExprNodeField aliased(nullptr, nullptr, u"Alias", u"");
  aliased.ReplacePseudonyms(list);
  EXPECT_EQ(aliased.FieldName(), u"REAL2");
  EXPECT_EQ(aliased.TableName(), u"T");
  // The checksum has to follow the new name. It ignores case, and the table name plays no part:
  // this node has none, while `aliased` now has T.
  EXPECT_EQ(aliased.FieldNameCRC(), TQLVExprNodeField(nullptr, nullptr, u"real2", u"").FieldNameCRC());
  // A name qualified with a table is not taken for an alias, although ALIAS is in the list.
  TQLVExprNodeField qualified(nullptr, nullptr, u"ALIAS", u"Q");
  qualified.ReplacePseudonyms(list);
  EXPECT_EQ(qualified.FieldName(), u"ALIAS");

  TQLVSelectListItem item;
  item.IsExpression = true;
  // The item receives the names as they stand after the replacement, so it gets the real column
  // and not the alias.
  aliased.FillItem(item);
  EXPECT_EQ(item.FieldName, u"REAL2");
  EXPECT_EQ(item.TableName, u"T");
}

TEST_F(FieldTest, CaseAndPartialKeyOfAFilter) {
  Set(rec1, kV, Str("ABC"));
  cursor.SetCaseInsensitive(true);
  // The comparison takes its case rule from the cursor during AssignCursor. Changing the cursor
  // alone does not reach an existing node, which is why the call is repeated after each change.
  auto eq = Cmp(doEQ, Field(u"V"), Str("abc"));
  eq->AssignCursor(&cursor);
  EXPECT_TRUE(eq->GetBooleanValue());
  cursor.SetCaseInsensitive(false);
  eq->AssignCursor(&cursor);
  EXPECT_FALSE(eq->GetBooleanValue());
  // The three flags of Cmp are three-valued logic, ignore case and partial key. With the last one
  // on, "AB" matches the stored "ABC"; with it off the whole values must be equal.
  auto partial = Cmp(doEQ, Field(u"V"), Str("AB"), true, false, true);
  EXPECT_TRUE(partial->GetBooleanValue());
  auto whole = Cmp(doEQ, Field(u"V"), Str("AB"), true, false, false);
  EXPECT_FALSE(whole->GetBooleanValue());
  // A column on the right of = becomes the left operand; both evaluations agree.
  Set(rec1, kI, Int(5));
  auto five = Cmp(doEQ, Int(5), Field(u"I"));
  EXPECT_EQ(five->GetFieldNode(), five->Child(1));
  EXPECT_EQ(five->GetParameterNode(), five->Child(0));
  EXPECT_TRUE(five->GetBooleanValue());
  EXPECT_EQ(Tri(*five), 1);
  // The copy must find its field among its own children. A pointer taken over from `five` would
  // dangle once the original is gone.
  auto copy = five->MakeCopy(nullptr);
  EXPECT_EQ(copy->GetFieldNode(), copy->Child(1));
  EXPECT_TRUE(copy->GetBooleanValue());
}

TEST(Comparison, NullOperandsWithAndWithoutThreeValuedLogic) {
  // Answers for =, <>, <, >, <=, >= with the left, the right, both null.
  struct Case {
    bool leftNull, rightNull, threeValued;
    bool eq, ne, lt, gt, le, ge;
  };
  // With three-valued logic a null operand makes only <> true, even when both are null. Without it
  // null sorts below every value and equals null: null against 5 gives true for <>, < and <=, and
  // null against null for =, <= and >=.
  const Case cases[] = {
      {true, false, true, false, true, false, false, false, false},
      {false, true, true, false, true, false, false, false, false},
      {true, true, true, false, true, false, false, false, false},
      {true, false, false, false, true, true, false, true, false},
      {false, true, false, false, true, false, true, false, true},
      {true, true, false, true, false, false, false, true, true},
  };
  const TQLVDataOperator ops[] = {doEQ, doNE, doLT, doGT, doLE, doGE};
  for (const Case& c : cases) {
    const bool expected[] = {c.eq, c.ne, c.lt, c.gt, c.le, c.ge};
    for (int k = 0; k < 6; ++k) {
      // Whichever side is present is 5, so each answer in the table is decided by the nulls alone.
      auto n = Cmp(ops[k], c.leftNull ? Null() : Int(5), c.rightNull ? Null() : Int(5), c.threeValued);
      EXPECT_EQ(n->GetBooleanValue(), expected[k])
          << OperatorDisplayName(ops[k]) << " l=" << c.leftNull << " r=" << c.rightNull << " 3v=" << c.threeValued;
      EXPECT_EQ(Tri(*n), expected[k] ? 1 : 0);  // never null
    }
  }
  // The null tests take one operand, so the right child is a null pointer and not a null constant.
  EXPECT_TRUE(Cmp(doISNULL, Null(), nullptr)->GetBooleanValue());
  EXPECT_TRUE(Cmp(doISNOTNULL, Int(1), nullptr)->GetBooleanValue());
  // Building the node with LIKE does not fail. The error comes when it is evaluated, because this
  // comparison does not know the operator.
  EXPECT_EQ(ExpectCode(12383, [] { Cmp(doLIKE, Int(1), Int(1))->GetBooleanValue(); }),
            "Unknown operator: 'LIKE' - Native error: 12383");
}

// One present value of each base type that has a constant form.
std::vector<std::pair<std::string, P>> SampleOfEveryType() {
  std::vector<std::pair<std::string, P>> out;
  // The variant gets its base type before the setter fills it, and the name serves only to
  // identify the pair in failure messages.
  auto add = [&](const char* name, TQLVBaseFieldType t, auto set) {
    TQLVVariant v(t);
    set(v);
    out.emplace_back(name, ConstOf(v));
  };
  add("char", bftChar, [](TQLVVariant& v) { v.SetAsString("7"); });
  add("wchar", bftWideChar, [](TQLVVariant& v) { v.SetAsWideString(u"7"); });
  add("varchar", bftVarchar, [](TQLVVariant& v) { v.SetAsString("12"); });
  add("wvarchar", bftWideVarchar, [](TQLVVariant& v) { v.SetAsWideString(u"12"); });
  add("int8", bftSignedInt8, [](TQLVVariant& v) { v.SetAsShortint(-3); });
  add("int16", bftSignedInt16, [](TQLVVariant& v) { v.SetAsSmallint(300); });
  add("int32", bftSignedInt32, [](TQLVVariant& v) { v.SetAsInteger(7); });
  // 2 to the 40th does not fit into 32 bits, so a comparison that narrowed it would lose the
  // value.
  add("int64", bftSignedInt64, [](TQLVVariant& v) { v.SetAsInt64(1LL << 40); });
  add("uint8", bftUnsignedInt8, [](TQLVVariant& v) { v.SetAsByte(200); });
  add("uint16", bftUnsignedInt16, [](TQLVVariant& v) { v.SetAsWord(7); });
  // Above 2147483647, so it would turn negative if it were read as a signed 32-bit number.
  add("uint32", bftUnsignedInt32, [](TQLVVariant& v) { v.SetAsCardinal(4000000000u); });
  add("single", bftSingle, [](TQLVVariant& v) { v.SetAsSingle(7.0f); });
  add("double", bftDouble, [](TQLVVariant& v) { v.SetAsDouble(7.5); });
  add("extended", bftExtended, [](TQLVVariant& v) { v.SetAsExtended(-1.25L); });
  add("date", bftDate, [](TQLVVariant& v) { v.SetAsQLVDate(730000); });
  add("time", bftTime, [](TQLVVariant& v) { v.SetAsQLVTime(3600000); });
  add("datetime", bftDateTime, [](TQLVVariant& v) { v.SetAsQLVDateTime({730000, 5}); });
  add("blob", bftBlob, [](TQLVVariant& v) {
    // The array is gone when the setter returns, while the variant is read afterwards, so the
    // variant must hold its own copy of the bytes.
    const uint8_t b[] = {1, 2, 3};
    v.SetData(b, 3, bftBlob, true);
  });
  // The length of 3 counts the closing zero byte as part of the content.
  add("clob", bftClob, [](TQLVVariant& v) { v.SetData("12\0", 3, bftClob, true); });
  add("logical", bftLogical, [](TQLVVariant& v) { v.SetAsBoolean(true); });
  add("currency", bftCurrency, [](TQLVVariant& v) { v.SetAsCurrency(7); });
  return out;
}

// Every pair either orders consistently under all six operators, or
// raises the same one of 30044 (no common type), 30047 (no order) or a
// conversion error, in every mode.
TEST(Comparison, EveryTypePairOrdersConsistentlyOrRaises) {
  auto left = SampleOfEveryType(), right = SampleOfEveryType();
  const TQLVDataOperator ops[] = {doEQ, doNE, doLT, doGT, doLE, doGE};
  int ordered = 0;
  for (auto& [ln, l] : left) {
    for (auto& [rn, r] : right) {
      const TQLVBaseFieldType lt = l->GetDataValue()->DataType(), rt = r->GetDataValue()->DataType();
      // The common type is looked up only for differing types; a type paired with itself is its
      // own common type.
      const TQLVBaseFieldType common = lt == rt ? lt : GetCommonBaseFieldType(lt, rt);
      for (int mode = 0; mode < 8; ++mode) {
        // Each bit of the mode is one flag: mode 5 (binary 101) means three-valued logic and
        // partial key on, ignore case off.
        const bool threeValued = mode & 1, ci = mode & 2, partial = mode & 4;
        int answers[6];
        int code = 0;
        for (int k = 0; k < 6; ++k) {
          // The node takes over its operands, so it gets fresh copies and the samples survive for
          // the next round.
          auto n = Cmp(ops[k], l->MakeCopy(nullptr), r->MakeCopy(nullptr), threeValued, ci, partial);
          // CodeOf gives 0 when nothing was raised. After an error answers[k] stays unset, so the
          // answers may be read only once the code is known to be 0.
          const int got = CodeOf([&] { answers[k] = n->GetBooleanValue(); });
          // The first operator has nothing to be compared with. From the second on, each must end
          // with the same code as the one before, so one code stands for all six.
          if (k > 0) { ASSERT_EQ(got, code) << ln << " " << rn; }
          code = got;
        }
        if (common == bftUnknown) {
          // Only a large object against plain text has no common type and
          // still compares.
          const bool lobText = (IsBLOBBaseFieldType(lt) && rt >= bftChar && rt <= bftWideVarchar) ||
                               (IsBLOBBaseFieldType(rt) && lt >= bftChar && lt <= bftWideVarchar);
          if (!lobText) {
            EXPECT_EQ(code, 30044) << ln << " " << rn;
            continue;
          }
        }
        // Reached by pairs with a common type and by a large object against text. Neither may
        // claim that there is no common type.
        EXPECT_NE(code, 30044) << ln << " " << rn;
        if (code == 30047) {
          EXPECT_TRUE(common == bftBlob || lt == bftBlob || rt == bftBlob) << ln << " " << rn;
          continue;
        }
        if (code != 0) {
          // Text that reads as no date, or a number beyond the calendar,
          // fails its conversion to the date type they meet in.
          EXPECT_EQ(code, 30051) << ln << " " << rn;
          EXPECT_TRUE(IsDateTimeBaseFieldType(common)) << ln << " " << rn;
          continue;
        }
        ++ordered;
        const bool eq = answers[0], lo = answers[2], gr = answers[3];
        // Exactly one of =, < and > must hold. The other three answers are then fully determined
        // by these.
        EXPECT_EQ(int(eq) + int(lo) + int(gr), 1) << ln << " " << rn;
        EXPECT_EQ(answers[1], !eq) << ln << " " << rn;
        EXPECT_EQ(answers[4], eq || lo) << ln << " " << rn;
        EXPECT_EQ(answers[5], eq || gr) << ln << " " << rn;
      }
    }
  }
  // Pairs that raise skip the checks above, so without this the test would also pass if every pair
  // raised.
  EXPECT_GT(ordered, 0);
}

TEST(Comparison, KnownAnswersAcrossTypes) {
  EXPECT_TRUE(Cmp(doLT, Int(1), Dbl(2.5))->GetBooleanValue());
  EXPECT_TRUE(Cmp(doEQ, Int(3), Dbl(3.0))->GetBooleanValue());
  // A number against text compares as text.
  EXPECT_TRUE(Cmp(doLT, Str("10"), Int(9))->GetBooleanValue());
  // Texts order by the collation: 'a' < 'B' although 'B' has the lower code.
  EXPECT_TRUE(Cmp(doLT, Str("a"), Str("B"))->GetBooleanValue());
  // A wide text against a narrow one must follow the same collation as two narrow ones.
  EXPECT_TRUE(Cmp(doLT, WStr(u"a"), Str("B"))->GetBooleanValue());
  // A partial key compares only the right operand's length.
  EXPECT_TRUE(Cmp(doEQ, Str("abcdef"), Str("abc"), true, false, true)->GetBooleanValue());
  // Only the left operand is cut to the key's length. "ab" is shorter than "abc" and so cannot
  // match it.
  EXPECT_FALSE(Cmp(doEQ, Str("ab"), Str("abc"), true, false, true)->GetBooleanValue());
  TQLVVariant date, stamp;
  date.SetAsQLVDate(730000);
  stamp.SetAsQLVDateTime({730000, 1});
  // A date meets a date-time as a date: the time of day plays no part.
  EXPECT_TRUE(Cmp(doEQ, ConstOf(date), ConstOf(stamp))->GetBooleanValue());
}

TEST_F(FieldTest, ClobAgainstTextBothWays) {
  cursor.blobs[kM] = "beta";
  // Clears the memo's null bit in rec1, the record the nodes read here by default.
  rec1[kM / 8] &= static_cast<uint8_t>(~(1u << (kM % 8)));
  for (bool ci : {false, true}) {
    EXPECT_TRUE(Cmp(doEQ, Field(u"M"), Str("beta"), true, ci)->GetBooleanValue());
    EXPECT_TRUE(Cmp(doEQ, Str("beta"), Field(u"M"), true, ci)->GetBooleanValue());
    EXPECT_TRUE(Cmp(doGT, Field(u"M"), Str("alpha"), true, ci)->GetBooleanValue());
    EXPECT_TRUE(Cmp(doLT, Str("alpha"), Field(u"M"), true, ci)->GetBooleanValue());
    EXPECT_FALSE(Cmp(doLT, Field(u"M"), Str("alpha"), true, ci)->GetBooleanValue());
    // The expected answer is the flag itself: "beta" equals "BETA" only when case is ignored.
    EXPECT_EQ(Cmp(doEQ, Field(u"M"), Str("BETA"), true, ci)->GetBooleanValue(), ci);
  }
}

TEST_F(FieldTest, WideConstantAgainstTextColumnBecomesText) {
  // C is a plain char column, so the wide constant is converted to the narrow text type.
  auto n = Cmp(doEQ, Field(u"C"), WStr(u"ab"));
  n->AdjustConstantTypes();
  EXPECT_EQ(n->Child(1)->GetDataValue()->DataType(), bftVarchar);
  // The column is an integer here, so the constant keeps its wide type: the conversion applies to
  // text columns only.
  auto numeric = Cmp(doEQ, Field(u"I"), WStr(u"1"));
  numeric->AdjustConstantTypes();
  EXPECT_EQ(numeric->Child(1)->GetDataValue()->DataType(), bftWideVarchar);
}

class IndexTest : public FieldTest {
 protected:
  // The count already includes the new definition, so the identifiers start at 41 and differ
  // between indexes. Direction and case rule apply to all columns of the index alike.
  TQLVIndexDef* Index(std::initializer_list<std::u16string_view> columns, bool descending = false, bool ci = false) {
    TQLVIndexDef* def = indexes.AddCreated();
    def->SetObjectID(40 + indexes.GetCount());
    def->SetColumnCount(static_cast<int32_t>(columns.size()));
    int32_t i = 0;
    for (std::u16string_view c : columns) {
      def->GetIndexColumn(i).SetFieldName(c);
      def->GetIndexColumn(i).FDescending = descending;
      def->GetIndexColumn(i).FCaseInsensitive = ci;
      ++i;
    }
    return def;
  }
  void TearDown() override {
    TQLVScanSearchConditionArray none;
    (void)none;
    // The key buffers are released by way of `info`. `conditions` holds key buffer pointers as
    // well and must not be used after this.
    for (auto& record : info) cursor.FreeRecordBuffer(record.KeyRecordBuffer);
  }
  TQLVIndexDefs indexes;
  TQLVScanSearchConditionArray conditions;
  TQLVExtractedConditionsInfo info;
};

TEST_F(IndexTest, ConstantFirstBecomesMirroredCondition) {
  const TQLVIndexDef* asc = Index({u"I"});
  const TQLVIndexDef* desc = Index({u"I"}, true);
  const std::tuple<TQLVDataOperator, TQLVSearchCondition, TQLVSearchCondition> cases[] = {
      {doLT, scGreater, scLower},
      {doGT, scLower, scGreater},
      {doLE, scGreaterEqual, scLowerEqual},
      {doGE, scLowerEqual, scGreaterEqual},
      {doEQ, scEqual, scEqual}};
  for (const auto& [op, ascending, descending] : cases) {
    auto n = Cmp(op, Int(5), Field(u"I"));  // 5 op I
    // An assertion that ends the test, because adding a condition for an unusable index would make
    // the checks below meaningless.
    ASSERT_TRUE(n->CanUseIndex(asc));
    n->AddAsIndexScanCondition(conditions, asc, info, nullptr);
    n->AddAsIndexScanCondition(conditions, desc, info, nullptr);
    // The ascending condition was added first, so it is the last but one. Both references are used
    // up before the next round appends again.
    const auto& a = conditions[conditions.Count() - 2];
    const auto& d = conditions[conditions.Count() - 1];
    EXPECT_EQ(a.Condition, ascending) << OperatorDisplayName(op);
    EXPECT_EQ(d.Condition, descending) << OperatorDisplayName(op);
    EXPECT_EQ(a.IndexID, asc->ObjectID());
    EXPECT_EQ(a.KeyFieldCount, 1);
    EXPECT_EQ(info.back().ComparisonNode, n.get());
    // The key is laid out like a table record: the column's null bit is cleared and its value
    // stands at the column's own offset.
    EXPECT_FALSE(IsRecordFieldNull(a.KeyRecordBuffer, kI));
    int32_t key;
    // Copied byte by byte because the offset in the record need not be aligned for an int32_t.
    std::memcpy(&key, a.KeyRecordBuffer + fields.GetDef(kI)->FMemoryOffset, 4);
    EXPECT_EQ(key, 5);
  }
  // The constant node keeps its own type: the key got a copy to cast.
  auto d = Cmp(doEQ, Field(u"D"), Int(2));
  const TQLVIndexDef* onD = Index({u"D"});
  ASSERT_TRUE(d->CanUseIndex(onD));
  d->AddAsIndexScanCondition(conditions, onD, info, nullptr);
  // The key for the double column needs 2 as a double, but the constant in the tree must still be
  // a 32-bit integer.
  EXPECT_EQ(d->Child(1)->GetDataValue()->DataType(), bftSignedInt32);
}

TEST_F(IndexTest, KeysThatWouldChangeTheAnswerAreRefused) {
  const TQLVIndexDef* onI = Index({u"I"});
  const TQLVIndexDef* onC = Index({u"C"});
  const TQLVIndexDef* onCci = Index({u"C"}, false, true);
  const TQLVIndexDef* onS = Index({u"S"});
  const TQLVIndexDef* second = Index({u"D", u"I"});
  EXPECT_FALSE(Cmp(doEQ, Field(u"I"), Int(5))->CanUseIndex(second));
  // <> leaves out one value and keeps both sides of it, which is no single range.
  EXPECT_FALSE(Cmp(doNE, Field(u"I"), Int(5))->CanUseIndex(onI));
  EXPECT_FALSE(Cmp(doEQ, Field(u"C"), Str("ab"), true, false, true)->CanUseIndex(onC));
  // The index treats "ab" and "AB" as one key, while this comparison tells them apart. Below, the
  // comparison ignores case as well and the index is accepted.
  EXPECT_FALSE(Cmp(doEQ, Field(u"C"), Str("ab"), true, false)->CanUseIndex(onCci));
  EXPECT_TRUE(Cmp(doEQ, Field(u"C"), Str("ab"), true, true)->CanUseIndex(onCci));
  EXPECT_TRUE(Cmp(doEQ, Field(u"C"), Str("abc"))->CanUseIndex(onC));
  // Four characters do not fit into char(3). A key cut to "abc" would find rows that do not equal
  // the constant.
  EXPECT_FALSE(Cmp(doEQ, Field(u"C"), Str("abcd"))->CanUseIndex(onC));
  // 5.5 has no exact integer form, so the key would hold another value. 5.0 becomes 5 without loss
  // and is accepted.
  EXPECT_FALSE(Cmp(doGT, Field(u"I"), Dbl(5.5))->CanUseIndex(onI));
  EXPECT_TRUE(Cmp(doGT, Field(u"I"), Dbl(5.0))->CanUseIndex(onI));
  // 100000 is beyond the smallint limit of 32767, while -300 fits.
  EXPECT_FALSE(Cmp(doEQ, Field(u"S"), Int(100000))->CanUseIndex(onS));
  EXPECT_TRUE(Cmp(doEQ, Field(u"S"), Int(-300))->CanUseIndex(onS));
  EXPECT_FALSE(Cmp(doEQ, Field(u"I"), Null())->CanUseIndex(onI));
  // A number against text compares as text, where "10" comes before "9", so the numeric order of
  // the index does not serve it.
  EXPECT_FALSE(Cmp(doEQ, Field(u"I"), Str("5"))->CanUseIndex(onI));
  EXPECT_FALSE(Cmp(doEQ, Field(u"I"), Field(u"D"))->CanUseIndex(onI));
  EXPECT_FALSE(Cmp(doEQ, Field(u"D"), Int(1))->CanUseIndex(onI));  // another column

  auto noOperands = Cmp(doEQ, Field(u"I"), Field(u"D"));
  // AddAsIndexScanCondition does its own checks. Two columns leave no constant for the key
  // (20055), and a field without a cursor has no record layout to build one in (20054).
  ExpectCode(20055, [&] { noOperands->AddAsIndexScanCondition(conditions, onI, info, nullptr); });
  auto unbound = Cmp(doEQ, std::make_unique<TQLVExprNodeField>(nullptr, nullptr, u"I", u""), Int(1));
  ExpectCode(20054, [&] { unbound->AddAsIndexScanCondition(conditions, onI, info, nullptr); });
  // An index definition without any column.
  TQLVIndexDef empty;
  EXPECT_EQ(
      ExpectCode(20057,
                 [&] { Cmp(doEQ, Field(u"I"), Int(1))->AddAsIndexScanCondition(conditions, &empty, info, nullptr); }),
      "Invalid index for search - Native error: 20057");
  // The failed calls must not leave a half-built condition behind.
  EXPECT_EQ(conditions.Count(), 0);
}

TEST_F(FieldTest, TooLongConstantIsIncompatible) {
  // Five characters can never equal a value of a char(3) column. The answer needs no record and is
  // the same with the operands swapped.
  EXPECT_TRUE(Cmp(doEQ, Field(u"C"), Str("abcde"))->IsIncompatible());
  EXPECT_TRUE(Cmp(doEQ, Str("abcd"), Field(u"C"))->IsIncompatible());
  EXPECT_FALSE(Cmp(doEQ, Field(u"C"), Str("abc"))->IsIncompatible());
  // The same length makes <> true rather than impossible, so only equality is reported.
  EXPECT_FALSE(Cmp(doNE, Field(u"C"), Str("abcde"))->IsIncompatible());
  EXPECT_FALSE(Cmp(doEQ, Field(u"V"), Str("abcde"))->IsIncompatible());
  // The length rule is for text. An integer constant with many digits is not measured against the
  // column.
  EXPECT_FALSE(Cmp(doEQ, Field(u"I"), Int(123456))->IsIncompatible());
}

TEST(Comparison, JoinNeedsOneColumnFromEachSide) {
  FakeAO t1(std::vector<AOField>{{u"T1", u"A"}, {u"T1", u"B"}, {u"T1", u"K"}});
  FakeAO t2(std::vector<AOField>{{u"T2", u"C"}, {u"T2", u"K"}});
  // The helper takes the table first, while the constructor takes the name first. The nodes stay
  // unbound, so the check has to work from the names alone.
  auto f = [](std::u16string_view table, std::u16string_view name) {
    return std::make_unique<TQLVExprNodeField>(nullptr, nullptr, name, table);
  };
  EXPECT_TRUE(Cmp(doEQ, f(u"T1", u"A"), f(u"T2", u"C"))->IsJoinCondition(&t1, &t2));
  // The operands may stand in either order relative to the two operators.
  EXPECT_TRUE(Cmp(doEQ, f(u"T2", u"C"), f(u"T1", u"A"))->IsJoinCondition(&t1, &t2));
  EXPECT_FALSE(Cmp(doEQ, f(u"T1", u"A"), f(u"T1", u"B"))->IsJoinCondition(&t1, &t2));
  EXPECT_FALSE(Cmp(doEQ, f(u"", u"K"), f(u"T2", u"C"))->IsJoinCondition(&t1, &t2));  // K on both sides
  EXPECT_FALSE(Cmp(doLT, f(u"T1", u"A"), f(u"T2", u"C"))->IsJoinCondition(&t1, &t2));
  EXPECT_FALSE(Cmp(doEQ, f(u"T1", u"A"), Int(1))->IsJoinCondition(&t1, &t2));
}

TEST_F(FieldTest, EqualityWithAFieldIsFoundThroughAnd) {
  // The equality sits in the right branch with its constant first, so the search has to go down
  // through AND and also handle a field on the right.
  auto tree = Bool(doAND, Cmp(doLT, Field(u"I"), Int(1)), Cmp(doEQ, Int(2), Field(u"D")));
  TQLVExprNode *n1 = nullptr, *n2 = nullptr;
  // The search goes by the checksum of the field name. GetFieldNode returns the base node type,
  // hence the cast to reach it.
  const uint32_t crcD = static_cast<TQLVExprNodeField*>(tree->Child(1)->GetFieldNode())->FieldNameCRC();
  EXPECT_EQ(tree->FindComaprisonEQWithField(crcD, n1, n2), tree->Child(1));
  // The first result is the field and the second the other operand, whatever their order in the
  // tree: in 2 = D the field is child 1.
  EXPECT_EQ(n1, tree->Child(1)->Child(1));
  EXPECT_EQ(n2, tree->Child(1)->Child(0));
  const uint32_t crcI = static_cast<TQLVExprNodeField*>(tree->Child(0)->GetFieldNode())->FieldNameCRC();
  EXPECT_EQ(tree->FindComaprisonEQWithField(crcI, n1, n2), nullptr);  // < is no equality
}

}  // namespace
}  // namespace qlv
