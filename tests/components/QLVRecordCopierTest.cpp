// The record copier: field matching, the per-record and per-field log,
// progress and abort through a table component, and the source's place
// however the copy ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "components/TableTestSupport.h"
#include "engine/components/QLVRecordCopier.h"
#include "engine/containers/QLVWideStringList.h"
#include "support/VectorDataSet.h"

namespace qlv {
namespace {

using test::TVectorColumn;
using test::TVectorDataSet;

// Shared base of the copier tests: Ints makes small integer datasets, Column reads back what
// arrived in one destination column, and FLog takes the log of the latest copy.
class QLVRecordCopierTest : public componenttest::TTableTest {
 protected:
  // A vector dataset named `name` with integer columns `names`, rows 1 ..
  // `rows` holding row * (column + 1), open.
  static std::unique_ptr<TVectorDataSet> Ints(const std::string& name, const std::vector<std::string>& names,
                                              int32_t rows) {
    auto dataSet = std::make_unique<TVectorDataSet>();
    dataSet->SetName(name);
    std::vector<TVectorColumn> columns;
    for (const std::string& column : names) columns.push_back({column, ftInteger});
    dataSet->SetColumns(columns);
    for (int32_t row = 1; row <= rows; ++row) {
      const int32_t id = dataSet->AddRow();
      // With three columns, row 2 holds 2, 4 and 6. The list of a column's values therefore tells
      // which source field it came from: {1, 2}, {2, 4} or {3, 6} for two rows.
      for (int32_t c = 0; c < static_cast<int32_t>(names.size()); ++c) dataSet->SetRowInt(id, c, row * (c + 1));
    }
    dataSet->FTracing = false;
    dataSet->Open();
    return dataSet;
  }
  // The values of `column` in the order the rows were added (an insert goes
  // before the current record, so the dataset's order is the other way).
  static std::vector<int32_t> Column(TVectorDataSet& dataSet, int32_t column) {
    std::vector<int32_t> rows = dataSet.Order();
    // Sorting relies on AddRow handing out ascending row ids, so that id order is the order of
    // adding.
    std::sort(rows.begin(), rows.end());
    std::vector<int32_t> values;
    // A null shows as -1, which stays unambiguous only as long as no test copies a negative value
    // into a column read through here.
    for (int32_t row : rows) values.push_back(dataSet.RowNull(row, column) ? -1 : dataSet.RowInt(row, column));
    return values;
  }
  // Starts with a text no copy produces, so a test that expects an empty log also proves that the
  // copy has set it.
  std::u16string FLog = u"unset";
};

TEST_F(QLVRecordCopierTest, ARefusedRecordIsLoggedAndTheCopyGoesOn) {
  auto source = Ints("SRC", {"id"}, 5);
  auto dest = Ints("DEST", {"id"}, 0);
  int32_t posts = 0;
  // The counter runs over attempts, refused ones included, so records 4 and 5 are posts 4 and 5
  // and pass. Handing over &d puts the dataset's name before the message, which is where "DEST: "
  // in the log comes from.
  dest->BeforePost = [&](TDataSet& d) {
    if (++posts == 3) DatabaseError("refused", &d);
  };
  // The third argument chooses the side that reports progress, true for the source. The fifth
  // matches the fields by name; when it is false, the list of names passed after it is used.
  CopyDataSetRecords(*source, *dest, true, tbopCopy, true, nullptr, FLog);
  EXPECT_EQ(FLog, u"Error copying table. Record #3 was not imported due to error: DEST: refused\r\n");
  EXPECT_EQ(Column(*dest, 0), (std::vector<int32_t>{1, 2, 4, 5}));
  // The refused post must not leave its insert pending: the next record needs a fresh insert, and
  // the caller gets the destination back in browse state.
  EXPECT_EQ(dest->State(), dsBrowse);
}

// A source that cannot move on ends the copy; the log says why, with the
// error's code, so that an operation reporting the log names its reason.
TEST_F(QLVRecordCopierTest, ASourceThatCannotMoveEndsTheCopyAndTheLogGivesTheReason) {
  struct TCase {
    const char* Name;
    int32_t FailingScroll;  // 1: First
    std::u16string Log;
    // Rows expected in the destination, that is, the records posted before the failing move.
    size_t Copied;
  };
  const TCase cases[] = {
      {"first", 1, u"Cannot retrieve first record\r\nunreadable page - Native error: 10105\r\n", 0},
      {"third",
       3,
       u"\r\nCannot retieve record #3, operation aborted. 2 records were successfully copied\r\n"
       u"unreadable page - Native error: 10105\r\n",
       2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto source = Ints("SRC", {"id"}, 5);
    auto dest = Ints("DEST", {"id"}, 0);
    int32_t scrolls = 0;
    // Attached after Ints has opened the source, so scroll 1 is the copier's First, scroll 2 the
    // step to record 2 and scroll 3 the step to record 3. Failing at 3 thus leaves two records
    // copied, the number the second log names.
    source->AfterScroll = [&](TDataSet&) {
      if (++scrolls == c.FailingScroll) RaiseQLV(10105, "unreadable page");
    };
    CopyDataSetRecords(*source, *dest, true, tbopRepair, true, nullptr, FLog);
    EXPECT_EQ(WideToAnsi(FLog), WideToAnsi(c.Log));
    EXPECT_EQ(Column(*dest, 0).size(), c.Copied);
  }
}

TEST_F(QLVRecordCopierTest, AValueThatDoesNotConvertIsCopiedAsNull) {
  auto source = std::make_unique<TVectorDataSet>();
  // The destination below has the same names in the opposite order and x as an integer, so the
  // copy has to match by name and convert the text "1" to 1.
  source->SetColumns({{"x", ftString, 8}, {"y", ftInteger}});
  for (const char* text : {"1", "abc", "3"}) {
    const int32_t row = source->AddRow();
    source->SetRowText(row, 0, text);
    source->SetRowInt(row, 1, 7);
  }
  source->Open();
  auto dest = Ints("DEST", {"y", "x"}, 0);
  CopyDataSetRecords(*source, *dest, false, tbopImport, true, nullptr, FLog);
  const std::u16string line = u"Error copying table. Record #2, field 'x' was copied with Null value due to error: ";
  // Only the start of the log is compared, since the text after it is the conversion error's own.
  ASSERT_EQ(FLog.rfind(line, 0), 0u) << WideToUtf8(FLog);
  EXPECT_EQ(FLog.substr(FLog.size() - 2), u"\r\n");
  // The first line break is also the last two characters, so the log has a single line: one
  // failing field gives one entry.
  EXPECT_EQ(FLog.find(u"\r\n"), FLog.size() - 2);
  // Only the failing field becomes null. Its record is still posted, and the 7 in y beside it
  // arrives, as the next check shows.
  EXPECT_EQ(Column(*dest, 1), (std::vector<int32_t>{1, -1, 3}));
  EXPECT_EQ(Column(*dest, 0), (std::vector<int32_t>{7, 7, 7}));
}

// Fields of the same type and size go over as their bytes: values and nulls
// as they were, and a text as far as its terminator with zeros after it,
// as a copy through the text leaves it.
TEST_F(QLVRecordCopierTest, SameTypeFieldsKeepTheirValuesAndTextsEndAtTheirTerminator) {
  const std::vector<TVectorColumn> columns = {
      {"t", ftString, 6}, {"i", ftInteger}, {"l", ftLargeint}, {"f", ftFloat}, {"w", ftSmallint}};
  auto source = std::make_unique<TVectorDataSet>();
  source->SetColumns(columns);
  // Column t takes six characters and a terminator, hence seven bytes. The bytes after the zero
  // are leftovers that must not reach the destination.
  const uint8_t trailing[7] = {'a', 'b', 0, 'x', 'y', 'z', 'q'};
  // No terminator at all: the seventh byte is a character where the zero belongs, so the copy has
  // to cut the text to six characters and end it itself.
  const uint8_t full[7] = {'1', '2', '3', '4', '5', '6', '7'};
  // Written as a subtraction because 2147483648 does not fit an int literal. The smallest values
  // of the integer and smallint columns show up a copy that loses the sign or narrows the value.
  const int32_t i = -2147483647 - 1;
  const int64_t l = -1234567890123456789;
  const double f = -0.125;
  const int16_t w = -32768;
  int32_t row = source->AddRow();
  source->SetRowValue(row, 0, trailing);
  source->SetRowValue(row, 1, &i);
  source->SetRowValue(row, 2, &l);
  source->SetRowValue(row, 3, &f);
  source->SetRowValue(row, 4, &w);
  // The second record sets its text only; its other four fields stay null and have to arrive as
  // nulls, not as zeros.
  row = source->AddRow();
  source->SetRowValue(row, 0, full);
  source->Open();
  auto dest = std::make_unique<TVectorDataSet>();
  dest->SetColumns(columns);
  dest->FTracing = false;
  dest->Open();
  CopyDataSetRecords(*source, *dest, true, tbopCopy, true, nullptr, FLog);
  EXPECT_EQ(FLog, u"");
  std::vector<int32_t> rows = dest->Order();
  std::sort(rows.begin(), rows.end());
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<uint8_t>& first = dest->RowImage(rows[0]);
  auto bytes = [](const std::vector<uint8_t>& image, int32_t offset, size_t n) {
    return std::vector<uint8_t>(image.begin() + offset, image.begin() + offset + static_cast<std::ptrdiff_t>(n));
  };
  EXPECT_EQ(bytes(first, dest->ColumnOffset(0), 7), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0, 0}));
  // Compares stored bytes instead of converted values, so a change made by a detour through text
  // would be seen. Row 0 of the source is the record added first.
  EXPECT_EQ(bytes(first, dest->ColumnOffset(1), 4), bytes(source->RowImage(0), source->ColumnOffset(1), 4));
  EXPECT_EQ(bytes(first, dest->ColumnOffset(2), 8), bytes(source->RowImage(0), source->ColumnOffset(2), 8));
  EXPECT_EQ(bytes(first, dest->ColumnOffset(3), 8), bytes(source->RowImage(0), source->ColumnOffset(3), 8));
  EXPECT_EQ(bytes(first, dest->ColumnOffset(4), 2), bytes(source->RowImage(0), source->ColumnOffset(4), 2));
  for (int32_t c = 0; c < 5; ++c) EXPECT_FALSE(dest->RowNull(rows[0], c)) << c;
  EXPECT_EQ(bytes(dest->RowImage(rows[1]), dest->ColumnOffset(0), 7),
            (std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', 0}));
  for (int32_t c = 1; c < 5; ++c) EXPECT_TRUE(dest->RowNull(rows[1], c)) << c;
}

TEST_F(QLVRecordCopierTest, FieldNamesShorterThanTheSourceGoByNameThenByPosition) {
  auto source = Ints("SRC", {"a", "b", "c"}, 2);
  auto dest = Ints("DEST", {"d1", "d2", "d3"}, 0);
  TQLVWideStringList names(0, 100, 10);
  // Entry n of the list names the destination of source field n: a goes to d2, and b goes to d1
  // although the list says "D1", so case does not matter. Field c is past the end of the list and
  // takes the third position, d3.
  names.Add(u"d2", false);
  names.Add(u"D1", false);
  CopyDataSetRecords(*source, *dest, true, tbopCopy, false, &names, FLog);
  EXPECT_EQ(FLog, u"");
  EXPECT_EQ(Column(*dest, 0), (std::vector<int32_t>{2, 4}));  // from b
  EXPECT_EQ(Column(*dest, 1), (std::vector<int32_t>{1, 2}));  // from a
  EXPECT_EQ(Column(*dest, 2), (std::vector<int32_t>{3, 6}));  // from c

  // By name, a source field the destination does not have is left out; a
  // name naming nothing leaves its source field out too.
  auto other = Ints("OTHER", {"c", "zz"}, 0);
  CopyDataSetRecords(*source, *other, true, tbopCopy, true, nullptr, FLog);
  EXPECT_EQ(Column(*other, 0), (std::vector<int32_t>{3, 6}));
  EXPECT_EQ(Column(*other, 1), (std::vector<int32_t>{-1, -1}));
  names.Clear();
  names.Add(u"nothing", false);
  auto third = Ints("THIRD", {"p", "q"}, 0);
  // Field a is dropped by its unknown name, b has no entry and goes by position to q, and c has no
  // third column to go to. Hence p stays null and q holds 2 and 4.
  CopyDataSetRecords(*source, *third, true, tbopCopy, false, &names, FLog);
  EXPECT_EQ(Column(*third, 0), (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(Column(*third, 1), (std::vector<int32_t>{2, 4}));
}

TEST_F(QLVRecordCopierTest, TheSourceGoesBackToItsRecordAlsoWhenAnInsertRaises) {
  auto source = Ints("SRC", {"id"}, 4);
  // Moves off the first record, so a copy that merely rewound the source would end on row 0 and
  // fail the checks for row 1.
  source->Next();
  auto dest = Ints("DEST", {"id"}, 0);
  CopyDataSetRecords(*source, *dest, true, tbopCopy, true, nullptr, FLog);
  EXPECT_EQ(source->ActiveRow(), 1);
  int32_t inserts = 0;
  // An error from the insert itself is not logged and skipped like a refused post; it leaves the
  // copy and reaches the caller.
  dest->BeforeInsert = [&](TDataSet& d) {
    if (++inserts == 2) DatabaseError("no room", &d);
  };
  EXPECT_EQ(componenttest::DatabaseErrorOf(
                [&] { CopyDataSetRecords(*source, *dest, true, tbopCopy, true, nullptr, FLog); }),
            "DEST: no room");
  EXPECT_EQ(source->ActiveRow(), 1);
  // Four records from the first copy and one from the second, inserted before the failing insert:
  // what was copied stays.
  EXPECT_EQ(Column(*dest, 0).size(), 5u);
}

class QLVRecordCopierProgressTest : public QLVRecordCopierTest {
 protected:
  // The table t of `rows` records in memory as the source, reporting.
  TQLVTable& Source(int32_t rows) {
    MakeDatabase(componenttest::TDataStore::Memory);
    CreateTable();
    Fill(rows);
    TQLVTable& table = MakeTable();
    table.Open();
    table.OnProgress = [this](TComponent&, double progress, TQLVTableOperation operation, bool& abort) {
      EXPECT_EQ(operation, tbopExport);
      FReports.push_back(progress);
      // FAbortAt is a zero-based index into the reports. The report is stored before the test, so
      // index 1 matches when the list holds two entries; -1 lets every copy run to its end.
      abort = FAbortAt >= 0 && FReports.size() == static_cast<size_t>(FAbortAt) + 1;
    };
    return table;
  }
  std::vector<double> FReports;
  int32_t FAbortAt = -1;
};

TEST_F(QLVRecordCopierProgressTest, ReportsEachNewWholePercentAndAHundredAtTheEnd) {
  TQLVTable& table = Source(3);
  auto dest = Ints("DEST", {"other"}, 0);
  CopyDataSetRecords(table, *dest, true, tbopExport, true, nullptr, FLog);
  ASSERT_EQ(FReports.size(), 5u);
  EXPECT_EQ(FReports[0], 0.0);
  EXPECT_NEAR(FReports[1], 100.0 / 3, 1e-9);
  EXPECT_NEAR(FReports[2], 200.0 / 3, 1e-9);
  // The third record brings the progress to 100, and the end of the copy reports 100 once more,
  // which makes five reports for three records.
  EXPECT_EQ(FReports[3], 100.0);
  EXPECT_EQ(FReports[4], 100.0);
  EXPECT_EQ(FLog, u"");
  EXPECT_EQ(Column(*dest, 0).size(), 3u);

  // Reported by a side that is no table component: nothing.
  FReports.clear();
  // With false the destination is the reporting side, and it is a plain vector dataset.
  CopyDataSetRecords(table, *dest, false, tbopExport, true, nullptr, FLog);
  EXPECT_TRUE(FReports.empty());
}

TEST_F(QLVRecordCopierProgressTest, AnEmptySourceReportsTheEndsOnly) {
  TQLVTable& table = Source(0);
  auto dest = Ints("DEST", {"other"}, 0);
  CopyDataSetRecords(table, *dest, true, tbopExport, true, nullptr, FLog);
  EXPECT_EQ(FReports, (std::vector<double>{0, 100}));
  EXPECT_EQ(FLog, u"");
  EXPECT_TRUE(Column(*dest, 0).empty());
}

TEST_F(QLVRecordCopierProgressTest, AnAbortStopsTheCopyAndIsLogged) {
  TQLVTable& table = Source(3);
  auto dest = Ints("DEST", {"other"}, 0);
  FAbortAt = 0;
  CopyDataSetRecords(table, *dest, true, tbopExport, true, nullptr, FLog);
  // Aborted at the opening report, before a record was read: the message has no line break in
  // front, and no closing 100 follows.
  EXPECT_EQ(FLog, u"Operation aborted");
  EXPECT_EQ(FReports.size(), 1u);
  EXPECT_TRUE(Column(*dest, 0).empty());

  // The handler compares the size of this list with FAbortAt, so a report left from the first copy
  // would make the abort come one report early.
  FReports.clear();
  FAbortAt = 1;
  CopyDataSetRecords(table, *dest, true, tbopExport, true, nullptr, FLog);
  EXPECT_EQ(FLog, u"\r\nOperation aborted");
  // The second report comes after the first record was posted, so that record stays in the
  // destination.
  EXPECT_EQ(Column(*dest, 0).size(), 1u);
  // The end is reported all the same.
  EXPECT_EQ(FReports.back(), 100.0);
}

}  // namespace
}  // namespace qlv
