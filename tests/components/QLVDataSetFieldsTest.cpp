// The dataset base's field data: the types whose engine form differs,
// calculated fields, engine values, BLOB streams and wide memos.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "components/DataSetTestSupport.h"
#include "engine/components/QLVBlobStream.h"
#include "support/VectorDataSet.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TDataStore;
using componenttest::TStoreWindow;
using componenttest::TTestDataSet;

// Field numbers of the full table among the cursor's fields.
constexpr int32_t kMemoNo = 8;
// Wide text stored below under this number is read back through the field wmemo, so the two must
// name the same column.
constexpr int32_t kWideMemoNo = 9;

// Gives the days since 1899-12-30 with the time of day as the fraction. A stamp that cannot be
// converted fails the test but does not stop it, since a function that returns a value cannot use
// ASSERT; the caller then goes on with whatever moment holds.
double MomentOf(const TSQLTimeStamp& stamp) {
  double moment = 0;
  EXPECT_TRUE(TrySQLTimeStampToDateTime(stamp, moment));
  return moment;
}

// The way back from MomentOf. Moments are compared as stamps where possible, because a stamp holds
// whole numbers down to the millisecond and compares exactly, while a day fraction is only near
// its value.
TSQLTimeStamp StampOf(double moment) {
  TSQLTimeStamp stamp;
  EXPECT_TRUE(TryDateTimeToSQLTimeStamp(moment, stamp));
  return stamp;
}

// The seed is fixed, so the same count gives the same bytes on each call and a failure can be
// repeated. Only the low 8 bits of each generated number are kept.
std::vector<uint8_t> RandomBytes(size_t count) {
  std::mt19937 random(58);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// The exception handler is set for the whole application, not for one fixture, so it is cleared
// before the base class tears down: a handler that captured a test's locals must not be called
// once they are gone.
class QLVDataSetFieldsTest : public componenttest::TDataSetTest {
 protected:
  void TearDown() override {
    SetApplicationExceptionHandler(nullptr);
    TDataSetTest::TearDown();
  }
};

// Its tests run once for each pair of store and buffer count that StoresAndWindows gives at the
// instantiation below, so their expectations must hold for every pair.
class QLVDataSetFieldsMatrixTest : public QLVDataSetFieldsTest, public ::testing::WithParamInterface<TStoreWindow> {};

// Follows one value per type from the edit buffer through the post to the refreshed record. What a
// type cannot keep is lost as soon as it is set, not at the post: the single rounds, the date
// drops the time and the time drops the day.
TEST_P(QLVDataSetFieldsMatrixTest, ConvertedTypesRoundTripThroughTheTable) {
  TTestDataSet& dataSet = OpenFull(GetParam().Store, 3, GetParam().Window);
  TField& amount = dataSet.FieldByName("amount");
  TField& ext = dataSet.FieldByName("ext");
  TField& date = dataSet.FieldByName("d");
  TField& time = dataSet.FieldByName("tm");
  TField& dateTime = dataSet.FieldByName("dt");
  TField& stamp = dataSet.FieldByName("ts");
  EXPECT_EQ(amount.DataType(), ftFloat);
  EXPECT_EQ(stamp.DataType(), ftTimeStamp);

  // 2024-02-29 is day 45,351 after 1899-12-30; 13:45:30.123 is
  // 49,530,123 ms after midnight.
  const TSQLTimeStamp leapDay{2024, 2, 29, 13, 45, 30, 123};
  const double moment = MomentOf(leapDay);
  // ASSERT, because the expectations below are built on this number. The time of day is a fraction
  // of about 0.5732653.
  ASSERT_NEAR(moment, 45351 + 49530123.0 / 86400000.0, 1e-9);

  dataSet.First();
  dataSet.Edit();
  amount.SetAsFloat(0.1);
  ext.SetAsFloat(1.0 / 3.0);
  // The date and the time get the same full moment, so each has to pick its own part: 45351 for
  // the date, the fraction for the time.
  date.SetAsDateTime(moment);
  time.SetAsDateTime(moment);
  dateTime.SetAsDateTime(moment);
  stamp.SetAsSQLTimeStamp(leapDay);
  // Read back before and after the post: the buffer holds engine forms.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // The double 0.1 has become the nearest single, so a comparison with 0.1 itself would fail.
    // The field ext keeps its third to the last bit.
    EXPECT_EQ(amount.AsFloat(), static_cast<double>(0.1f));
    EXPECT_NEAR(amount.AsFloat(), 0.100000001490116, 1e-15);
    EXPECT_EQ(ext.AsFloat(), 1.0 / 3.0);
    EXPECT_EQ(date.AsDateTime(), 45351.0);
    // Multiplying the fraction back may give a double just beside the whole number, hence the
    // rounding. It also shows that the day is gone: with 45351 still in it the product would be
    // about 3.9e12.
    EXPECT_EQ(std::lround(time.AsDateTime() * 86400000.0), 49530123);
    EXPECT_EQ(StampOf(dateTime.AsDateTime()), leapDay);
    EXPECT_EQ(stamp.AsSQLTimeStamp(), leapDay);
    if (pass == 0) dataSet.Post();
  }
  dataSet.Refresh();
  EXPECT_EQ(ShownID(dataSet), 1);
  EXPECT_EQ(stamp.AsSQLTimeStamp(), leapDay);

  // The first and the last day the types hold.
  for (const TSQLTimeStamp& edge : {TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0}, TSQLTimeStamp{9999, 12, 31, 23, 59, 59, 999}}) {
    SCOPED_TRACE(edge.Year);
    dataSet.Edit();
    date.SetAsDateTime(MomentOf(edge));
    dateTime.SetAsDateTime(MomentOf(edge));
    stamp.SetAsSQLTimeStamp(edge);
    dataSet.Post();
    // Only the year is compared, because the date field drops the time of day and the second edge
    // has one.
    EXPECT_EQ(StampOf(date.AsDateTime()).Year, edge.Year);
    // The last millisecond survives the way through a double: near day 2,958,465 doubles lie about
    // 5e-10 of a day apart, and a millisecond is about 1.2e-8 of a day.
    EXPECT_EQ(StampOf(dateTime.AsDateTime()), edge);
    EXPECT_EQ(stamp.AsSQLTimeStamp(), edge);
  }

  // A single refuses what it cannot hold and keeps its value.
  dataSet.Edit();
  // The largest single is about 3.4028e38. Both refused values lie beyond it, one on each side of
  // zero, while 3.4e38 still fits and is only rounded.
  test::ExpectCode(50481, [&] { amount.SetAsFloat(1e300); });
  test::ExpectCode(50481, [&] { amount.SetAsFloat(-1e39); });
  amount.SetAsFloat(3.4e38);
  EXPECT_EQ(amount.AsFloat(), static_cast<double>(3.4e38f));
  // Drops the 3.4e38. The edge loop posted other fields only, so the amount is still the rounded
  // 0.1 of the first post.
  dataSet.Cancel();
  EXPECT_EQ(amount.AsFloat(), static_cast<double>(0.1f));

  // Nulls stay nulls; Lookup reads through the same path.
  dataSet.Next();
  EXPECT_TRUE(stamp.IsNull());
  EXPECT_TRUE(date.IsNull());
  // Lookup answers from the row named n1 while the dataset stands on row 2; the next line checks
  // that the search did not move it.
  EXPECT_EQ(dataSet.Lookup("name", TQLVPlatformVariant::String("n1"), "id"), TQLVPlatformVariant::Integer(1));
  EXPECT_EQ(ShownID(dataSet), 2);
}

// A browsed row's values are read from the record where they lie, an
// edited row's are copied out field by field: both give the same for
// every number and text type, at the types' limits, for nulls, and for a
// text read after a longer one into the same string.
TEST_P(QLVDataSetFieldsMatrixTest, ABrowsedRowReadsAsTheSameRowWhileEdited) {
  MakeDatabase(GetParam().Store);
  const struct {
    const char16_t* name;
    TQLVAdvancedFieldType type;
    int32_t size;
  } columns[] = {{u"i", aftInteger, 0},   {u"si", aftShortint, 0}, {u"sm", aftSmallint, 0}, {u"lg", aftLargeint, 0},
                 {u"by", aftByte, 0},     {u"wo", aftWord, 0},     {u"ca", aftCardinal, 0}, {u"db", aftDouble, 0},
                 {u"cu", aftCurrency, 0}, {u"sg", aftSingle, 0},   {u"bo", aftBoolean, 0},  {u"d", aftDate, 0},
                 {u"s", aftString, 12},   {u"c", aftChar, 4}};
  {
    // The table is made through an engine cursor, since the column types are the engine's own. The
    // block ends the cursor and the definitions before the dataset opens the table.
    TQLVFieldDefs fields;
    for (const auto& column : columns) {
      TQLVFieldDef* field = fields.AddCreated();
      field->SetName(column.name);
      field->SetFieldDefDataType(column.type, column.size);
    }
    TQLVIndexDefs indexes;
    TQLVConstraintDefs constraints;
    std::unique_ptr<TQLVCursor> maker(FDatabase->Handle()->CreateCursor(u"t", false));
    // Taken from the database, because the store changes with the test's parameter.
    maker->SetInMemory(FDatabase->InMemory());
    maker->CreateTable(&fields, &indexes, &constraints);
  }
  TTestDataSet& dataSet = MakeDataSet();
  dataSet.SetBufferCount(GetParam().Window);
  dataSet.Open();
  // Each row's values as text, the date's as a number; "" for a null, set
  // to the first row's value and cleared, so that a null's bytes are not
  // zeros.
  const std::vector<std::vector<std::string>> rows = {
      {"2147483647", "-128", "-32768", "-9223372036854775808", "255", "65535", "4294967295", "0.1", "12.34", "0.5",
       "True", "45351.5", "twelve chars", "abcd"},
      {"", "", "", "", "", "", "", "", "", "", "", "", "", ""},
      {"-2147483648", "127", "32767", "9223372036854775807", "0", "0", "0", "-1e+300", "-0.01", "-2", "False", "2",
       "a", "z"}};
  for (const auto& row : rows) {
    dataSet.Append();
    for (size_t f = 0; f < row.size(); ++f) {
      TField& field = *dataSet.Fields()[f];
      const std::string& value = row[f].empty() ? rows[0][f] : row[f];
      // A date goes in as a number, so that no date text format takes part. The other types are
      // set from text, which also tests how they parse it.
      if (field.DataType() == ftDate) {
        field.SetAsDateTime(std::stod(value));
      } else {
        field.SetAsString(value);
      }
      if (row[f].empty()) field.Clear();
    }
    dataSet.Post();
  }
  // Builds one string per field: a null mark, the text and, for types that are not text, the value
  // as a double. Whole numbers and the Boolean add their 64-bit form. A null is read in the same
  // ways, so what it answers is compared too.
  const auto values = [&] {
    std::vector<std::string> seen;
    for (TField* field : dataSet.Fields()) {
      std::string value = field->IsNull() ? "null:" : "";
      value += field->AsString();
      if (field->DataType() != ftString && field->DataType() != ftFixedChar)
        value += "|" + std::to_string(field->AsFloat());
      if (field->DataType() != ftString && field->DataType() != ftFixedChar && field->DataType() != ftFloat &&
          field->DataType() != ftCurrency && field->DataType() != ftDate)
        value += "|" + std::to_string(field->AsLargeInt());
      seen.push_back(value);
    }
    return seen;
  };
  std::vector<std::vector<std::string>> browsed;
  // Each row is read twice, browsed and then in edit state, with nothing set in between. Cancel
  // ends the edit before Next, so the pass leaves the table as it was.
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
    browsed.push_back(values());
    dataSet.Edit();
    EXPECT_EQ(values(), browsed.back()) << browsed.size();
    dataSet.Cancel();
  }
  // The loop alone would also pass if both ways of reading were wrong alike, so literals pin down
  // the values themselves. The count is asserted first because they index into browsed.
  ASSERT_EQ(browsed.size(), 3u);
  // The lowest 64-bit value is -2^63, a power of two, so even its double prints exactly.
  EXPECT_EQ(browsed[0][3], "-9223372036854775808|-9223372036854775808.000000|-9223372036854775808");
  EXPECT_EQ(browsed[0][6], "4294967295|4294967295.000000|4294967295");
  EXPECT_EQ(browsed[0][12], "twelve chars");
  // A null reads as empty text and as zero, although 2147483647 was set in this field before it
  // was cleared.
  EXPECT_EQ(browsed[1][0], "null:|0.000000|0");
  EXPECT_EQ(browsed[1][12], "null:");
  EXPECT_EQ(browsed[2][1], "127|127.000000|127");
  // The first row filled this column with twelve characters; a tail left over from them would read
  // as "awelve chars".
  EXPECT_EQ(browsed[2][12], "a");
  EXPECT_EQ(browsed[2][13], "z");
}

// One value goes in as an engine value and must come out alike by the dataset's field number, by
// the table's and through the framework's field. After that the field does the writing.
TEST_P(QLVDataSetFieldsMatrixTest, BlobValuesGoWholeThroughStreamsAndEngineValues) {
  TTestDataSet& dataSet = OpenFull(GetParam().Store, 3, GetParam().Window);
  TField& memo = dataSet.FieldByName("memo");
  dataSet.First();
  TQLVVariant value;
  dataSet.GetFieldValue(value, kMemoNo, false, true);
  EXPECT_TRUE(value.IsNull());

  const std::vector<uint8_t> bytes = RandomBytes(1 << 20);
  dataSet.Edit();
  TQLVVariant blob;
  blob.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
  dataSet.SetFieldValue(blob, kMemoNo, false);
  dataSet.Post();
  // Makes the dataset fetch the record again, so that the read tests what was stored and not what
  // a buffer still held.
  dataSet.Refresh();
  dataSet.GetFieldValue(value, kMemoNo, false, true);
  ASSERT_FALSE(value.IsNull());
  ASSERT_EQ(value.DataSize(), static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), value.PData()));
  // By the table's numbering, the same.
  TQLVVariant direct;
  dataSet.GetFieldValue(direct, kMemoNo, true, true);
  EXPECT_EQ(direct.DataSize(), value.DataSize());

  // Through the framework's field, which reads the dataset's stream.
  EXPECT_EQ(memo.AsBytes(), bytes);
  dataSet.Next();
  EXPECT_TRUE(memo.IsNull());
  dataSet.Edit();
  // Written to the second row and much shorter than its neighbour: a length kept from the first
  // row would show as bytes past 1000.
  memo.SetAsBytes(std::span(bytes.data(), 1000));
  dataSet.Post();
  EXPECT_EQ(memo.AsBytes(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000));

  // Cancelled edits leave the stored value, also after a re-read.
  for (int round = 0; round < 2; ++round) {
    // Each round cancels twice, once after writing the memo and once with nothing changed. Neither
    // may free or replace the stored bytes, and the second round starts from a record read afresh.
    dataSet.Edit();
    memo.SetAsString("not kept");
    dataSet.Cancel();
    dataSet.Edit();
    dataSet.Cancel();
    dataSet.Refresh();
    EXPECT_EQ(memo.AsBytes(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000));
  }

  // A text value stores its characters, not its terminator.
  dataSet.Edit();
  TQLVVariant text;
  // Nine characters; a stored terminator would come back as a tenth.
  text.SetAsWideString(u"wide text");
  dataSet.SetFieldValue(text, kWideMemoNo, false);
  dataSet.Post();
  EXPECT_EQ(dataSet.GetWideMemoField(dataSet.FieldByName("wmemo")), u"wide text");
}

INSTANTIATE_TEST_SUITE_P(StoresAndWindows, QLVDataSetFieldsMatrixTest, componenttest::StoresAndWindows(),
                         componenttest::StoreWindowName);

TEST_F(QLVDataSetFieldsTest, ACalculatedTextKeepsWhatItsSizeHolds) {
  MakeDatabase(TDataStore::Memory);
  CreateTable();
  Fill(2);
  TTestDataSet& dataSet = MakeDataSet();
  // Fields attached before Open take the place of the default ones. A calculated field has to be
  // made by hand like this, as no table column stands behind it.
  TField* id = CreateField(FForm.get(), ftInteger, 0);
  id->SetFieldName("id");
  id->SetDataSet(&dataSet);
  TField* calc = CreateField(FForm.get(), ftString, 10);
  calc->SetFieldName("calc");
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(&dataSet);
  TField* number = CreateField(FForm.get(), ftInteger, 0);
  number->SetFieldName("twice");
  number->SetFieldKind(fkCalculated);
  number->SetDataSet(&dataSet);
  // Writes twelve letters into a field of size 10 for each row, but sets the number for row 2
  // only. Row 1 thus shows that a calculated field left unset is null.
  dataSet.OnCalcFields = [&](TDataSet&) {
    calc->SetAsString("abcdefghijkl");
    if (id->AsInteger() == 2) number->SetAsInteger(id->AsInteger() * 2);
  };
  dataSet.Open();
  EXPECT_EQ(calc->AsString(), "abcdefghij");
  EXPECT_TRUE(number->IsNull());
  dataSet.Next();
  EXPECT_EQ(id->AsInteger(), 2);
  EXPECT_EQ(number->AsInteger(), 4);
  EXPECT_EQ(calc->AsString(), "abcdefghij");
  // Buffers of every size go through the calculated area unharmed.
  dataSet.OnCalcFields = [&](TDataSet&) {
    // SetData gets a bare pointer and no length, so the field alone decides how much is taken. The
    // 64 bytes are more than size 10 needs and hold no terminator, yet the text read back must end
    // after ten.
    std::vector<uint8_t> full(64, 'x');
    calc->SetData(full.data());
  };
  // Has the rows calculated again, now by the new handler.
  dataSet.Refresh();
  EXPECT_EQ(calc->AsString(), "xxxxxxxxxx");
}

// The counts are checked after each stream's block has closed, so that whatever a stream does when
// it is freed is included.
TEST_F(QLVDataSetFieldsTest, WriteStreamsStartEmptyAndReportChangesOnlyWhenWritten) {
  TTestDataSet& dataSet = OpenFull(TDataStore::Memory, 2, 1);
  auto& memo = static_cast<TBlobField&>(dataSet.FieldByName("memo"));
  int32_t changes = 0;
  memo.OnChange = [&](TField&) { ++changes; };
  dataSet.Edit();
  memo.SetAsString("old text");
  dataSet.Post();
  // Setting the text above counted as a change too; from here on only the streams can add to it.
  changes = 0;

  // A read stream, and a write of no bytes, change nothing.
  dataSet.Edit();
  // Clears the mark, so that a true Modified further down can only come from a stream.
  memo.SetModified(false);
  {
    std::unique_ptr<TStream> stream = dataSet.CreateBlobStream(memo, bmRead);
    EXPECT_EQ(stream->Size(), 8);
  }
  {
    std::unique_ptr<TStream> stream = dataSet.CreateBlobStream(memo, bmReadWrite);
    EXPECT_EQ(stream->Write("x", 0), 0);
  }
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(memo.Modified());
  EXPECT_FALSE(dataSet.Modified());

  // A write stream starts empty; unwritten, it empties the field.
  {
    std::unique_ptr<TStream> stream = dataSet.CreateBlobStream(memo, bmWrite);
    EXPECT_EQ(stream->Size(), 0);
  }
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(memo.Modified());
  EXPECT_TRUE(dataSet.Modified());
  dataSet.Post();
  // The emptied BLOB is not kept as a value of length 0 but reads as null.
  EXPECT_TRUE(memo.IsNull());
}

// The caller owns each stream and may hold it longer than the record, the open table or the
// dataset lasts. Use after that must raise 50480, and freeing must still work.
TEST_F(QLVDataSetFieldsTest, AStreamKeptPastItsRecordRaisesInsteadOfReachingTheCursor) {
  TTestDataSet& dataSet = OpenFull(TDataStore::Plain, 2, 1);
  TField& memo = dataSet.FieldByName("memo");
  uint8_t byte = 0;
  // Uses memo, a default field, so it must not be called once the dataset has closed; after the
  // reopening the field is looked up again.
  const auto kept = [&](TBlobStreamMode mode) { return dataSet.CreateBlobStream(memo, mode); };

  // Posting stores what a write stream holds; the stream is done.
  dataSet.Edit();
  std::unique_ptr<TStream> written = kept(bmWrite);
  written->Write("posted", 6);
  dataSet.Post();
  EXPECT_EQ(memo.AsString(), "posted");
  test::ExpectCode(50480, [&] { written->Write("more", 4); });
  written.reset();

  // Cancelling drops it unwritten.
  dataSet.Edit();
  std::unique_ptr<TStream> dropped = kept(bmWrite);
  dropped->Write("dropped", 7);
  dataSet.Cancel();
  EXPECT_EQ(memo.AsString(), "posted");
  test::ExpectCode(50480, [&] { dropped->Size(); });
  dropped.reset();

  // Two readers of one field: the one freed first ends the other's
  // cursor stream too.
  std::unique_ptr<TStream> first = kept(bmRead);
  std::unique_ptr<TStream> second = kept(bmRead);
  // Proves that two readers can be open together, so the error below comes from freeing the first
  // one.
  EXPECT_EQ(second->Read(&byte, 1), 1);
  first.reset();
  test::ExpectCode(50480, [&] { second->Read(&byte, 1); });
  second.reset();
  // A whole read of the field ends a reader as a reader freed does.
  std::unique_ptr<TStream> open = kept(bmRead);
  EXPECT_EQ(memo.AsString(), "posted");
  test::ExpectCode(50480, [&] { open->Read(&byte, 1); });
  open.reset();

  // Closing the dataset: later calls raise, freeing raises nothing.
  std::unique_ptr<TStream> reader = kept(bmRead);
  dataSet.Edit();
  std::unique_ptr<TStream> writer = kept(bmWrite);
  dataSet.Close();
  test::ExpectCode(50480, [&] { reader->Read(&byte, 1); });
  test::ExpectCode(50480, [&] { writer->Write(&byte, 1); });
  // A stream has to know by itself that it is cut off, because the dataset it came from may no
  // longer exist when it is used, as in the last case below.
  EXPECT_FALSE(static_cast<TQLVBlobStream&>(*reader).Attached());
  reader.reset();
  writer.reset();
  dataSet.Open();
  // Default fields are made anew with each open.
  EXPECT_EQ(dataSet.FieldByName("memo").AsString(), "posted");

  // Freeing the dataset under a stream.
  std::unique_ptr<TStream> orphan = dataSet.CreateBlobStream(dataSet.FieldByName("memo"), bmRead);
  // The fixture's list must let go of the dataset before it is deleted here, or it would keep a
  // pointer to a freed object.
  FDataSets.clear();
  delete &dataSet;
  test::ExpectCode(50480, [&] { orphan->Read(&byte, 1); });
}

TEST_F(QLVDataSetFieldsTest, StreamsAndFieldDataRefuseTheWrongStateOrDataSet) {
  TTestDataSet& dataSet = OpenFull(TDataStore::Memory, 2, 1);
  TField& memo = dataSet.FieldByName("memo");
  test::ExpectCode(10007, [&] { dataSet.FieldByName("amount").SetAsFloat(1); });
  // Streams that write need a dataset in edit state, and this one is only browsing.
  test::ExpectCode(10111, [&] { dataSet.CreateBlobStream(memo, bmWrite); });
  test::ExpectCode(10111, [&] { dataSet.CreateBlobStream(memo, bmReadWrite); });
  dataSet.SetReadOnly(true);
  // Still browsing, yet the code is no longer 10111: read-only is tested before the state. The
  // stream's constructor refuses with a code of its own, and reading stays allowed.
  test::ExpectCode(10107, [&] { dataSet.CreateBlobStream(memo, bmWrite); });
  test::ExpectCode(10106, [&] { TQLVBlobStream(static_cast<TBlobField&>(memo), bmWrite); });
  EXPECT_NO_THROW(dataSet.CreateBlobStream(memo, bmRead));

  test::TVectorDataSet other(FForm.get());
  other.SetColumns({{"b", ftBlob}});
  other.Open();
  // A BLOB field alone is not enough; it must belong to a dataset of the right class.
  test::ExpectCode(11633, [&] { TQLVBlobStream(static_cast<TBlobField&>(other.FieldByName("b")), bmRead); });

  // Without a cursor.
  TTestDataSet& closed = MakeDataSet("DS2", "nowhere");
  TQLVVariant value;
  test::ExpectCode(10315, [&] { closed.GetFieldValue(value, 0, false, true); });
  test::ExpectCode(10316, [&] { closed.SetFieldValue(value, 0, false); });
  test::ExpectCode(11233, [&] { closed.IsWideMemoField(memo); });
  test::ExpectCode(10108, [&] { closed.CloseBlob(memo); });
  // Answers false where the calls above raise.
  EXPECT_FALSE(closed.GetFieldData(memo, {}));
}

TEST_F(QLVDataSetFieldsTest, WideMemosTakeUtf16TextAndRefuseOtherFields) {
  TTestDataSet& dataSet = OpenFull(TDataStore::Plain, 1, 1);
  TField& wide = dataSet.FieldByName("wmemo");
  // Goes beyond ASCII and, with its last two characters, beyond Latin-1, so a detour through a
  // narrow character set would damage it.
  const std::u16string text = u"Grüße, \u4e16\u754c";
  dataSet.Edit();
  dataSet.SetWideMemoField(wide, text);
  dataSet.Post();
  EXPECT_EQ(dataSet.GetWideMemoField(wide), text);
  EXPECT_EQ(wide.AsWideString(), text);
  dataSet.Edit();
  // Empty text and null are one here: storing it leaves the field null, and reading the null gives
  // empty text instead of an error.
  dataSet.SetWideMemoField(wide, u"");
  dataSet.Post();
  EXPECT_TRUE(wide.IsNull());
  EXPECT_EQ(dataSet.GetWideMemoField(wide), u"");

  // An odd byte count drops its half character.
  dataSet.Edit();
  // Four bytes make the little-endian characters a and b; the fifth has no partner.
  wide.SetAsBytes(std::vector<uint8_t>{'a', 0, 'b', 0, 'c'});
  dataSet.Post();
  EXPECT_EQ(dataSet.GetWideMemoField(wide), u"ab");

  // The dataset is browsing, so the field's kind is refused before the missing edit state is.
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.SetWideMemoField(dataSet.FieldByName("memo"), u"x"); }),
            "Field memo is not a wide memo field");
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.GetWideMemoField(dataSet.FieldByName("memo")); }),
            "Field memo is not a wide memo field");
}

}  // namespace
}  // namespace qlv
