// Fields: calculated-field layout and computation, typed access, dates,
// validation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/os/QLVCalendar.h"
#include "support/VectorDataSet.h"

namespace qlv::test {
namespace {

// Exercises the fields of a dataset: how calculated values are laid out and refreshed, how typed
// reads and writes convert or refuse a value, and how blobs pass through streams. Calculated-field
// tests build their fields by hand with this helper before the dataset opens, while the value
// tests let Open create default fields from the columns. The component passed as owner frees the
// field, so the returned pointer must not be deleted by the caller. Most value tests need the
// dataset in edit mode first, because a write outside it raises.
TField* MakeField(TComponent& owner, TDataSet& ds, const char* name, TFieldType type, int32_t size,
                  TFieldKind kind = fkData) {
  TField* field = CreateField(&owner, type, size);
  field->SetFieldName(name);
  field->SetFieldKind(kind);
  field->SetDataSet(&ds);
  return field;
}

// Owner is declared before DS because DS receives its address on construction and, as a member,
// must be destroyed before the owner that would otherwise free it.
class CalcFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DS.SetColumns({{"ID", ftInteger, 0}});
    for (int32_t i = 0; i < 6; ++i) DS.SetRowInt(DS.AddRow(), 0, i);
    Id = MakeField(Owner, DS, "ID", ftInteger, 0);
    Text = MakeField(Owner, DS, "CT", ftString, 10, fkCalculated);
    Number = MakeField(Owner, DS, "CI", ftInteger, 0, fkCalculated);
    // For an even ID the handler writes neither field, which lets the tests tell a properly
    // cleared value from one left over by an earlier record.
    DS.OnCalcFields = [this](TDataSet&) {
      ++Calls;
      if (Id->AsInteger() % 2 == 1) {
        Text->SetAsString("odd " + Id->AsString());
        Number->SetAsInteger(Id->AsInteger() * 10);
      }
    };
  }
  TComponent Owner;
  TVectorDataSet DS{&Owner};
  TField* Id = nullptr;
  TField* Text = nullptr;
  TField* Number = nullptr;
  int32_t Calls = 0;
};

// CT takes one flag byte plus ten characters and a terminator, 12 bytes, so CI starts at offset
// 12; its flag byte and four data bytes end the area at 17. Calculated fields get negative numbers
// counting down from -1, so they cannot collide with the data field numbered from 1.
TEST_F(CalcFieldsTest, AreaHoldsAFlagByteAndTheDataOfEachField) {
  DS.Open();
  EXPECT_EQ(DS.CalcFieldsSize(), 17);  // 1 + 11, then 1 + 4
  EXPECT_EQ(Text->Offset(), 0);
  EXPECT_EQ(Number->Offset(), 12);
  EXPECT_EQ(Text->FieldNo(), -1);
  EXPECT_EQ(Number->FieldNo(), -2);
  EXPECT_EQ(Id->FieldNo(), 1);
  EXPECT_FALSE(DS.DefaultFields());
}

TEST_F(CalcFieldsTest, ComputedOncePerFetchAndASkippedFieldIsNull) {
  // With one buffer in the window, moving to the next record needs a new fetch, so fetches and
  // computations can be compared one to one.
  DS.SetBufferCount(1);
  DS.Open();
  DS.FTracing = true;
  DS.TakeTrace();
  Calls = 0;
  std::vector<std::string> texts;
  std::vector<bool> nulls;
  for (; !DS.Eof(); DS.Next()) {
    texts.push_back(Text->AsString());
    nulls.push_back(Number->IsNull());
  }
  // Open had already fetched row 0 before the trace was cleared, so the walk over six records
  // needs five successful fetches. The last attempt, which reports EOF, is left out because there
  // is no record to compute.
  int32_t fetched = 0;
  for (const std::string& entry : DS.TakeTrace())
    if (entry.find("GetRecord") == 0 && entry.find("EOF") == std::string::npos) ++fetched;
  EXPECT_EQ(fetched, 5);
  EXPECT_EQ(Calls, fetched);
  // The even records follow odd ones through the same buffer: their text is
  // null, not the previous record's.
  EXPECT_EQ(texts, (std::vector<std::string>{"", "odd 1", "", "odd 3", "", "odd 5"}));
  EXPECT_EQ(nulls, (std::vector<bool>{true, false, true, false, true, false}));
}

// Row 0 is active, so its text starts out null. Writing 7 makes the handler run once and gives
// "odd 7"; after the cancel, writing 9 with the automatic computation off leaves the text null
// although 9 is odd.
TEST_F(CalcFieldsTest, AFieldWriteRecomputesOnlyWithAutoCalcFields) {
  DS.Open();
  DS.Edit();
  Calls = 0;
  Id->SetAsInteger(7);
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Text->AsString(), "odd 7");
  DS.Cancel();
  DS.SetAutoCalcFields(false);
  DS.Edit();
  Calls = 0;
  Id->SetAsInteger(9);
  EXPECT_EQ(Calls, 0);
  EXPECT_TRUE(Text->IsNull());
}

// Sixteen characters go into a field of size 10, so the first ten are kept, as with a data field.
TEST_F(CalcFieldsTest, ALongCalculatedTextIsCutToTheFieldSize) {
  DS.OnCalcFields = [this](TDataSet&) { Text->SetAsString("0123456789ABCDEF"); };
  DS.Open();
  EXPECT_EQ(Text->AsString(), "0123456789");
}

// The dataset outlives the form here, so the field has to be removed from its list when the owner
// frees it, or the list would keep a dangling pointer. With that list empty, Open falls back to
// creating default fields.
TEST(FieldOwnershipTest, AFreedOwnerFreesItsComponentsAndTheDataSetForgetsThem) {
  TVectorDataSet ds;
  ds.SetColumns({{"ID", ftInteger, 0}});
  {
    TComponent form;
    TField* id = MakeField(form, ds, "ID", ftInteger, 0);
    EXPECT_EQ(form.ComponentCount(), 1);
    EXPECT_EQ(ds.Fields().size(), 1u);
    EXPECT_EQ(id->Owner(), &form);
  }
  EXPECT_TRUE(ds.Fields().empty());
  ds.Open();  // default fields now
  EXPECT_TRUE(ds.DefaultFields());
  EXPECT_EQ(ds.Fields().size(), 1u);
}

// ---------------------------------------------------------------- values

class FieldValueTest : public ::testing::Test {
 protected:
  // The dataset is left in edit mode on its single row, so the tests can write fields at once; a
  // test that posts must call Edit again before its next write.
  void SetUp() override {
    DS.SetName("DS1");
    DS.SetColumns({{"I", ftInteger, 0},
                   {"S", ftString, 5},
                   {"W", ftWideString, 4},
                   {"B", ftBoolean, 0},
                   {"F", ftFloat, 0},
                   {"SI", ftSmallint, 0},
                   {"L", ftLargeint, 0},
                   {"DT", ftDateTime, 0},
                   {"D", ftDate, 0},
                   {"T", ftTime, 0},
                   {"TS", ftTimeStamp, 0}});
    DS.AddRow();
    DS.Open();
    DS.Edit();
  }
  TField& F(const char* name) { return DS.FieldByName(name); }
  TVectorDataSet DS;
};

// A text comes back whole and no further, in a field short enough to be
// read on the stack or longer, and never past its field's size.
TEST(FieldTextTest, AsStringGivesTheWholeTextUpToTheFieldSize) {
  TVectorDataSet ds;
  ds.SetColumns({{"S", ftString, 63}, {"L", ftString, 300}});
  ds.AddRow();
  ds.Open();
  ds.Edit();
  struct TCase {
    const char* Field;
    size_t Length;  // of the text set
    size_t Kept;    // of the text read back
  };
  // The lengths sit on both sides of the field sizes and of the short-text limits: for S, 63
  // characters come back whole, while 64 and 200 both come back as 63.
  const TCase cases[] = {{"S", 1, 1},     {"S", 15, 15},    {"S", 16, 16},    {"S", 62, 62},
                         {"S", 63, 63},   {"S", 64, 63},    {"S", 200, 63},   {"L", 1, 1},
                         {"L", 64, 64},   {"L", 65, 65},    {"L", 299, 299},  {"L", 300, 300},
                         {"L", 400, 300}};
  for (const TCase& c : cases) {
    TField& field = ds.FieldByName(c.Field);
    std::string text(c.Length, 'x');
    // The distinct last character exposes a lost end. For 64 characters in S the y is the one cut
    // off, so 63 x characters must come back.
    text.back() = 'y';
    field.SetAsString(text);
    EXPECT_EQ(field.AsString(), text.substr(0, c.Kept)) << c.Field << " " << c.Length;
    // Writing an empty text over a long one shows that a read does not pick up remains of the
    // previous value.
    field.SetAsString("");
    EXPECT_EQ(field.AsString(), "") << c.Field;
  }
}

TEST_F(FieldValueTest, TypedAccessConvertsBetweenKinds) {
  F("I").SetAsString("42");
  EXPECT_EQ(F("I").AsInteger(), 42);
  EXPECT_EQ(F("I").AsString(), "42");
  EXPECT_EQ(F("I").AsVariant(), TQLVPlatformVariant::Integer(42));
  F("S").SetAsString("abcdefgh");  // cut to its size
  EXPECT_EQ(F("S").AsString(), "abcde");
  // Five UTF-16 units are written to a field of size 4, so the exclamation mark is dropped; the
  // size counts units, not bytes.
  F("W").SetAsWideString(u"\u00e9t\u00e9s!");
  EXPECT_EQ(F("W").AsWideString(), u"\u00e9t\u00e9s");
  F("B").SetAsString("true");
  EXPECT_TRUE(F("B").AsBoolean());
  EXPECT_EQ(F("B").AsString(), "True");
  // The currency variant is given in ten-thousandths, so 12345 reads back as 1.2345.
  F("F").SetAsVariant(TQLVPlatformVariant::Currency(12345));
  EXPECT_DOUBLE_EQ(F("F").AsFloat(), 1.2345);
  // This value lies below the 32-bit range, so a detour through a 32-bit integer would change it.
  F("L").SetAsVariant(TQLVPlatformVariant::Int64(-5000000000));
  EXPECT_EQ(F("L").AsLargeInt(), -5000000000);
  F("SI").SetAsVariant(TQLVPlatformVariant::Null());
  EXPECT_TRUE(F("SI").IsNull());
  EXPECT_EQ(F("SI").AsVariant(), TQLVPlatformVariant::Null());
}

// Each write must throw, otherwise the failure after it is recorded; the exact text also proves
// which field and value were blamed. 40000 exceeds the 16-bit maximum of 32767, and 1 shifted left
// by 40 exceeds a 32-bit integer.
TEST_F(FieldValueTest, ValuesOutOfRangeOrUnreadableRaise) {
  struct Case {
    const char* field;
    std::function<void(TField&)> write;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"SI", [](TField& f) { f.SetAsInteger(40000); }, "DS1: '40000' is not a valid value for field 'SI'"},
      {"I", [](TField& f) { f.SetAsString("12x"); }, "DS1: '12x' is not a valid value for field 'I'"},
      {"I", [](TField& f) { f.SetAsLargeInt(int64_t{1} << 40); },
       "DS1: '1099511627776' is not a valid value for field 'I'"},
      {"B", [](TField& f) { f.SetAsString("maybe"); }, "DS1: 'maybe' is not a valid value for field 'B'"},
      {"F",
       [](TField& f) {
         // Empty text is accepted by the float field; were it refused, the message would quote ''
         // instead of '1e'.
         f.SetAsString("");
         f.SetAsString("1e");
       },
       "DS1: '1e' is not a valid value for field 'F'"},
      {"D", [](TField& f) { f.SetAsBoolean(true); }, "DS1: Field 'D' cannot be read or written as Boolean"},
      {"TS", [](TField& f) { f.SetAsDateTime(-700000.0); }, "DS1: '-700000' is not a valid value for field 'TS'"},
  };
  for (const Case& c : cases) {
    try {
      c.write(F(c.field));
      ADD_FAILURE() << c.text;
    } catch (const EDatabaseError& e) { EXPECT_EQ(std::string(e.what()), c.text); }
  }
}

// A failed encoding is reported by the expectation but does not stop the test; that part then
// stays at whatever the call left in it, starting from zero.
double Encode(int y, int mo, int d, int h, int mi, int s, int ms) {
  double date = 0, time = 0;
  EXPECT_TRUE(TryEncodeDate(y, mo, d, date));
  EXPECT_TRUE(TryEncodeTime(h, mi, s, ms, time));
  return CombineDateTime(date, time);
}

// One value is written to four fields and read back after Post, so the comparison covers the
// stored form and not just the edit buffer. D keeps the whole days and T the time of day, and
// joining them must give the exact double again. The cases include both ends of the year range, 1
// and 9999, and a leap day.
TEST_F(FieldValueTest, DatesRoundTripThroughEveryDateField) {
  struct Case {
    double value;
    TSQLTimeStamp stamp;
  };
  const std::vector<Case> cases = {
      {Encode(2024, 2, 29, 13, 45, 30, 123), {2024, 2, 29, 13, 45, 30, 123}},
      {Encode(1, 1, 1, 0, 0, 0, 1), {1, 1, 1, 0, 0, 0, 1}},
      {Encode(1, 3, 1, 18, 0, 0, 0), {1, 3, 1, 18, 0, 0, 0}},
      {Encode(9999, 12, 31, 23, 59, 59, 999), {9999, 12, 31, 23, 59, 59, 999}},
  };
  for (const Case& c : cases) {
    for (const char* name : {"DT", "D", "T", "TS"}) F(name).SetAsDateTime(c.value);
    DS.Post();
    EXPECT_EQ(F("DT").AsDateTime(), c.value);
    EXPECT_EQ(CombineDateTime(F("D").AsDateTime(), F("T").AsDateTime()), c.value);
    EXPECT_EQ(F("D").AsDateTime(), std::trunc(c.value));
    EXPECT_EQ(F("TS").AsSQLTimeStamp(), c.stamp);
    EXPECT_EQ(F("TS").AsDateTime(), c.value);
    EXPECT_EQ(F("DT").AsSQLTimeStamp(), c.stamp);
    DS.Edit();
  }
  // These texts belong to the last case in the list and show that milliseconds are kept.
  EXPECT_EQ(F("DT").AsString(), "9999-12-31 23:59:59.999");
  EXPECT_EQ(F("T").AsString(), "23:59:59.999");
}

// Character fields add a terminator: 10 gives 11 bytes, and 4 wide characters give (4 + 1) * 2 =
// 10. Fixed-size types ignore the size, so an integer with 99 is still 4 bytes. A size of -5
// counts as zero and leaves the terminator, and INT32_MAX is capped at kMaxFieldSize, so adding
// one and doubling cannot wrap.
TEST(FieldDataSizeTest, BuffersHoldTheTerminatorAndNeverOverflow) {
  struct Case {
    TFieldType type;
    int32_t size;
    int32_t bytes;
  };
  for (const Case& c :
       {Case{ftString, 10, 11}, Case{ftWideString, 4, 10}, Case{ftInteger, 99, 4}, Case{ftSmallint, 0, 2},
        Case{ftBoolean, 0, 2}, Case{ftTimeStamp, 0, 16}, Case{ftVarBytes, 8, 10}, Case{ftBlob, 100, 0},
        Case{ftString, -5, 1}, Case{ftWideString, INT32_MAX, (kMaxFieldSize + 1) * 2}})
    EXPECT_EQ(FieldDataSize(c.type, c.size), c.bytes) << int(c.type) << " " << c.size;
}

TEST(SQLTimeStampTest, OutOfRangeRecordsAreRefused) {
  const std::vector<TSQLTimeStamp> bad = {
      {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0}, {2023, 2, 29, 0, 0, 0, 0},   {2024, 13, 1, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 0, 1000},
  };
  for (const TSQLTimeStamp& ts : bad) {
    // A recognizable start value shows that a refused record leaves the output untouched.
    double out = 12345;
    EXPECT_FALSE(TrySQLTimeStampToDateTime(ts, out)) << ts.Year << "-" << ts.Month << "-" << ts.Day;
    EXPECT_EQ(out, 12345);
  }
  TSQLTimeStamp out;
  EXPECT_FALSE(TryDateTimeToSQLTimeStamp(1e10, out));
  // NaN fails every ordered comparison, so a check that merely rejects values below or above the
  // limits would let it through.
  EXPECT_FALSE(TryDateTimeToSQLTimeStamp(NAN, out));
}

// The value 5 is posted first so that the new edit starts unmodified. The handler sees the
// candidate 11 through the field itself, yet after its exception the field reads 5 again and
// Modified is still false; 9 passes and sets it.
TEST_F(FieldValueTest, ARejectingValidateEventLeavesTheRecordUnchanged) {
  F("I").SetAsInteger(5);
  DS.Post();
  DS.Edit();
  int32_t seen = 0;
  F("I").OnValidate = [&seen](TField& field) {
    seen = field.AsInteger();  // the new value, not the stored one
    if (seen > 10) throw EDatabaseError("too big");
  };
  EXPECT_THROW(F("I").SetAsInteger(11), EDatabaseError);
  EXPECT_EQ(seen, 11);
  EXPECT_EQ(F("I").AsInteger(), 5);
  EXPECT_FALSE(DS.Modified());
  F("I").SetAsInteger(9);
  EXPECT_EQ(F("I").AsInteger(), 9);
  EXPECT_TRUE(DS.Modified());
}

}  // namespace
}  // namespace qlv::test

namespace qlv::test {
namespace {

// Follows a blob and a wide memo from null through cancel, post and clearing. A value written
// during an edit is visible in the table only after Post, and writing no bytes at all makes the
// field null again.
TEST(BlobFieldTest, ValuesGoThroughTheDataSetsStreams) {
  TVectorDataSet ds;
  ds.SetName("DS1");
  ds.FTracing = false;
  ds.SetColumns({{"ID", ftInteger, 0}, {"DATA", ftBlob, 0}, {"NOTE", ftWideMemo, 0}});
  ds.AddRow();
  ds.Open();
  auto& data = dynamic_cast<TBlobField&>(ds.FieldByName("DATA"));
  TField& note = ds.FieldByName("NOTE");
  EXPECT_TRUE(data.IsNull());
  try {
    ds.CreateBlobStream(data, bmWrite);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "DS1: Dataset not in edit or insert mode"); }
  ds.Edit();
  // The zero in the middle shows that the length is carried with the data and that the value does
  // not end at a zero byte.
  const std::vector<uint8_t> bytes = {1, 2, 0, 3};
  data.SetAsBytes(bytes);
  EXPECT_TRUE(data.Modified());
  EXPECT_TRUE(ds.Modified());
  note.SetAsWideString(u"h\u00e9llo");
  ds.Cancel();
  EXPECT_TRUE(data.IsNull());  // a cancel drops the new value
  ds.Edit();
  data.SetAsBytes(bytes);
  note.SetAsWideString(u"h\u00e9llo");
  ds.Post();
  EXPECT_EQ(data.AsBytes(), bytes);
  EXPECT_EQ(note.AsWideString(), u"h\u00e9llo");
  EXPECT_EQ(note.AsVariant(), TQLVPlatformVariant::UString(u"h\u00e9llo"));
  // The caller owns the returned stream. Reading is allowed in browse mode, unlike the write
  // stream refused above.
  std::unique_ptr<TStream> read = ds.CreateBlobStream(data, bmRead);
  EXPECT_EQ(read->Write("x", 1), 0);  // a read stream takes no bytes
  // A seek to before the start is answered with -1 and does not raise.
  EXPECT_EQ(read->Seek(-1, soBeginning), -1);
  ds.Edit();
  data.SetAsBytes({});
  ds.Post();
  EXPECT_TRUE(data.IsNull());
}

}  // namespace
}  // namespace qlv::test
