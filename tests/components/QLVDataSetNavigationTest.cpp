// The dataset base's record buffers: browsing through windows of one and of
// many buffers, record numbers and counts, bookmarks, and the move to the
// record another dataset shows.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "components/DataSetTestSupport.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TDataStore;
using componenttest::TTestDataSet;

// For the cases that choose their own store and window.
class QLVDataSetNavigationTest : public componenttest::TDataSetTest {};

// One run of the browse test: where the table is kept and how many record buffers the dataset
// gets. One buffer holds nothing but the shown record, while 20 let short steps stay inside the
// window.
struct TBrowseCase {
  TDataStore Store;
  int32_t Window;
};

class QLVDataSetBrowseTest : public componenttest::TDataSetTest, public ::testing::WithParamInterface<TBrowseCase> {};

// The IDs run from 1 to 1000 in index order, so a record's ID is also its number and one counter
// checks both. ASSERT inside the loops stops at the first mismatch instead of reporting hundreds.
TEST_P(QLVDataSetBrowseTest, ShowsEveryRecordInOrderBothWaysWithItsNumber) {
  constexpr int32_t kCount = 1000;
  TTestDataSet& dataSet = OpenByID(GetParam().Store, kCount, GetParam().Window);
  EXPECT_EQ(dataSet.RecordCount(), kCount);

  int32_t expected = 1;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
    ASSERT_EQ(ShownID(dataSet), expected);
    // Asks for the number at 1, 98, 195 and so on up to 971. These calls fall in the middle of the
    // browsing and must not move it.
    if (expected % 97 == 1) {
      ASSERT_EQ(dataSet.RecNo(), expected);
    }
    ++expected;
  }
  // One past the count, so each record came up exactly once. Reaching Eof leaves the dataset on
  // the last record, whose number it still gives.
  EXPECT_EQ(expected, kCount + 1);
  EXPECT_EQ(dataSet.RecNo(), kCount);

  expected = kCount;
  for (dataSet.Last(); !dataSet.Bof(); dataSet.Prior()) {
    ASSERT_EQ(ShownID(dataSet), expected);
    // Multiples of 89, from 979 down: none of them is a record sampled on the way up.
    if (expected % 89 == 0) {
      ASSERT_EQ(dataSet.RecNo(), expected);
    }
    --expected;
  }
  EXPECT_EQ(expected, 0);

  // A jump by number, then steps from there both ways.
  dataSet.SetRecNo(500);
  EXPECT_EQ(ShownID(dataSet), 500);
  EXPECT_EQ(dataSet.RecNo(), 500);
  dataSet.Next();
  EXPECT_EQ(ShownID(dataSet), 501);
  // 501 - 3 = 498, back past the record the jump landed on, so records before it must be reachable
  // as well.
  dataSet.MoveBy(-3);
  EXPECT_EQ(ShownID(dataSet), 498);
  dataSet.SetRecNo(kCount);
  EXPECT_EQ(ShownID(dataSet), kCount);
  dataSet.Next();
  EXPECT_TRUE(dataSet.Eof());
  // A number past the end is the cursor's to place; nothing breaks.
  dataSet.SetRecNo(kCount + 5);
  // Whether the jump ends on a record is left open, but a shown record's ID and number must still
  // agree.
  if (!dataSet.IsEmpty()) {
    EXPECT_EQ(ShownID(dataSet), dataSet.RecNo());
  }
}

INSTANTIATE_TEST_SUITE_P(StoresAndWindows, QLVDataSetBrowseTest,
                         ::testing::Values(TBrowseCase{TDataStore::Memory, 1}, TBrowseCase{TDataStore::Memory, 20},
                                           TBrowseCase{TDataStore::Plain, 1}, TBrowseCase{TDataStore::Plain, 20},
                                           TBrowseCase{TDataStore::Encrypted, 1}, TBrowseCase{TDataStore::Encrypted, 20}),
                         [](const ::testing::TestParamInfo<TBrowseCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the two
                           // parts are joined without a separator.
                           return std::string(componenttest::StoreName(info.param.Store)) + "Window" +
                                  std::to_string(info.param.Window);
                         });

TEST_F(QLVDataSetNavigationTest, RecordNumbersRefuseValuesBelowOneAndAnswerMinusOneWhileInserting) {
  MakeDatabase(TDataStore::Memory);
  CreateTable();
  Fill(10);
  TTestDataSet& dataSet = MakeDataSet();
  dataSet.Open();
  // ExpectCode returns the message, so the text with the refused value in it is checked along with
  // the code.
  EXPECT_EQ(test::ExpectCode(11622, [&] { dataSet.SetRecNo(0); }),
            "Invalid value = 0 for SetRecNo - Native error: 11622");
  test::ExpectCode(11622, [&] { dataSet.SetRecNo(-7); });
  EXPECT_EQ(dataSet.RecNo(), 1);

  dataSet.Insert();
  // A record being inserted has no place in the order yet, so -1 stands for its number.
  EXPECT_EQ(dataSet.RecNo(), -1);
  // The new record's buffer: inserted, record ID not stored yet.
  std::vector<uint8_t> bookmark(7, 0);
  const uint8_t* buffer = dataSet.GetActiveRecordBuffer();
  const int32_t offset = dataSet.Handle()->BookmarkOffset();
  // The bookmark lies inside the record buffer and takes 7 bytes: the record ID comes first,
  // starting with its page number, and this flag is the last byte.
  EXPECT_EQ(buffer[offset + 6], 3);
  int32_t page = 0;
  // Copied rather than read through a cast pointer, since the offset need not be aligned for an
  // int32_t.
  std::memcpy(&page, buffer + offset, 4);
  EXPECT_EQ(page, -1);
  dataSet.Cancel();
  EXPECT_EQ(dataSet.RecNo(), 1);

  // Closed, the count is 0 and the number has no cursor to ask.
  dataSet.Close();
  EXPECT_EQ(dataSet.RecordCount(), 0);
  EXPECT_EQ(test::ExpectCode(10043, [&] { dataSet.RecNo(); }), "Nil pointer occured - Native error: 10043");
  test::ExpectCode(10042, [&] { dataSet.SetRecNo(1); });
}

// On an open table without records these calls answer instead of raising: -1, a null pointer and
// false. A caller has to test for them.
TEST_F(QLVDataSetNavigationTest, AnEmptyTableHasNoRecordNumber) {
  MakeDatabase(TDataStore::Memory);
  CreateTable();
  TTestDataSet& dataSet = MakeDataSet();
  dataSet.Open();
  EXPECT_TRUE(dataSet.IsEmpty());
  EXPECT_EQ(dataSet.RecordCount(), 0);
  EXPECT_EQ(dataSet.RecNo(), -1);
  EXPECT_EQ(dataSet.GetActiveRecordBuffer(), nullptr);
  std::vector<uint8_t> buffer(static_cast<size_t>(dataSet.Handle()->RecordBufferSize()));
  EXPECT_FALSE(dataSet.GetCurrentRecord(buffer.data()));
}

TEST_F(QLVDataSetNavigationTest, BookmarksCompareByRecordNumberAndDeletedOnesAreInvalid) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Plain, 50, 5);
  dataSet.SetRecNo(10);
  const TBookmark b10 = dataSet.GetBookmark();
  dataSet.SetRecNo(20);
  const TBookmark b20 = dataSet.GetBookmark();
  dataSet.SetRecNo(30);
  const TBookmark b30 = dataSet.GetBookmark();
  ASSERT_EQ(b10.size(), 7u);

  // The sign places the first argument against the second. An empty bookmark equals another empty
  // one and sorts after a real one.
  EXPECT_EQ(dataSet.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(dataSet.CompareBookmarks({}, b10), 1);
  EXPECT_EQ(dataSet.CompareBookmarks(b10, {}), -1);
  EXPECT_EQ(dataSet.CompareBookmarks(b10, b20), -1);
  EXPECT_EQ(dataSet.CompareBookmarks(b20, b10), 1);
  EXPECT_EQ(dataSet.CompareBookmarks(b20, b20), 0);
  EXPECT_TRUE(dataSet.BookmarkValid(b10));
  EXPECT_FALSE(dataSet.BookmarkValid({}));
  EXPECT_FALSE(dataSet.BookmarkValid({1, 2, 3}));

  // Records 10 and 20 go through another cursor; the dataset still shows 30.
  DeleteRows([](int32_t id) { return id == 10 || id == 20; });
  // Compared again below: testing a bookmark must leave the dataset on the record it shows.
  const TQLVRecordID before = dataSet.GetCurrentRecordID();
  EXPECT_FALSE(dataSet.BookmarkValid(b10));
  EXPECT_FALSE(dataSet.BookmarkValid(b20));
  // Two deleted records compare as equal although their bookmarks were made from different ones,
  // so 0 does not prove that both mean the same record. Unlike an empty bookmark, a deleted one
  // sorts before a live one.
  EXPECT_EQ(dataSet.CompareBookmarks(b10, b20), 0);
  EXPECT_EQ(dataSet.CompareBookmarks(b10, b30), -1);
  EXPECT_TRUE(dataSet.BookmarkValid(b30));
  EXPECT_EQ(dataSet.GetCurrentRecordID(), before);
  EXPECT_EQ(ShownID(dataSet), 30);
  dataSet.Next();
  EXPECT_EQ(ShownID(dataSet), 31);
  dataSet.GotoBookmark(b30);
  EXPECT_EQ(ShownID(dataSet), 30);
  // Two records ahead of it are gone: 30 - 2 = 28, and the count falls from 50 to 48.
  EXPECT_EQ(dataSet.RecNo(), 28);
  EXPECT_EQ(dataSet.RecordCount(), 48);

  dataSet.Close();
  test::ExpectCode(10063, [&] { dataSet.CompareBookmarks(b10, b30); });
  test::ExpectCode(10064, [&] { dataSet.BookmarkValid(b30); });
  test::ExpectCode(11352, [&] { dataSet.GetCurrentRecordID(); });
}

TEST_F(QLVDataSetNavigationTest, GetCurrentRecordReadsTheShownRecordIntoAnotherBuffer) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Memory, 30, 10);
  // 1 + 12 = 13, then 13 - 4 = 9, which is still among the 10 buffers. The call must therefore go
  // by the shown record, not by the cursor's place.
  dataSet.MoveBy(12);
  dataSet.MoveBy(-4);  // inside the window: the cursor stands elsewhere
  ASSERT_EQ(ShownID(dataSet), 9);
  std::vector<uint8_t> buffer(static_cast<size_t>(dataSet.Handle()->RecordBufferSize()));
  ASSERT_TRUE(dataSet.GetCurrentRecord(buffer.data()));
  int32_t id = 0;
  // Field 0 is the ID, taken from the filled buffer and not from the dataset.
  ASSERT_TRUE(dataSet.Handle()->GetFieldData(0, reinterpret_cast<uint8_t*>(&id), buffer.data()));
  EXPECT_EQ(id, 9);
  // The window is untouched: the next record follows the shown one.
  dataSet.Next();
  EXPECT_EQ(ShownID(dataSet), 10);
}

TEST_F(QLVDataSetNavigationTest, RefreshDropsRowsOthersDeleted) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Memory, 3, 1);
  dataSet.Last();
  DeleteRows([](int32_t id) { return id == 2; });
  dataSet.Refresh();
  EXPECT_EQ(dataSet.RecordCount(), 2);
  EXPECT_EQ(ShownID(dataSet), 3);
  dataSet.Prior();
  // From 3 the step back lands on 1, because the deleted record 2 is gone from the order.
  EXPECT_EQ(ShownID(dataSet), 1);
}

TEST_F(QLVDataSetNavigationTest, GotoCurrentMovesToTheRecordAnotherDataSetShowsOnTheSameTable) {
  MakeDatabase(TDataStore::Plain);
  CreateTable();
  CreateTable(u"u");
  Fill(100);
  Fill(5, u"u");
  TTestDataSet& source = MakeDataSet("DS1", "db");
  source.IndexName = u"by_id";
  // The name differs from the source's in case only and must still find the same database. The
  // index differs as well, so the move has to find the record itself and cannot reuse its place in
  // the source's order.
  TTestDataSet& target = MakeDataSet("DS2", "DB");
  target.IndexName = u"by_name";
  TTestDataSet& other = MakeDataSet("DS3", "db");
  other.TableName = u"u";

  EXPECT_EQ(DatabaseErrorOf([&] { target.GotoCurrent(source); }), "Error in GoToCurrent - tables are not opened");
  source.SetBufferCount(20);
  source.Open();
  target.Open();
  other.Open();
  EXPECT_EQ(target.Database(), source.Database());

  // 1 + 40 = 41, and 10 back is 31, still among the 20 buffers. The target must follow what the
  // source shows, even where the source's cursor stands elsewhere.
  source.MoveBy(40);
  source.MoveBy(-10);  // within the window
  ASSERT_EQ(ShownID(source), 31);
  target.GotoCurrent(source);
  EXPECT_EQ(ShownID(target), 31);
  // The target steps in its own order from there: "n31" < "n32".
  target.Next();
  EXPECT_EQ(ShownID(target), 32);
  // The source only lends its position; neither the move nor the target's step shifts it.
  EXPECT_EQ(ShownID(source), 31);

  EXPECT_EQ(DatabaseErrorOf([&] { target.GotoCurrent(other); }), "Error in GoToCurrent - tables are different");
  other.Close();
  // Now the dataset that should move is the closed one and the source is open: one closed side is
  // enough for the refusal.
  EXPECT_EQ(DatabaseErrorOf([&] { other.GotoCurrent(source); }), "Error in GoToCurrent - tables are not opened");
}

TEST_F(QLVDataSetNavigationTest, HooksWithoutACursorRaiseTheirOwnCodes) {
  TTestDataSet& dataSet = MakeDataSet("DS1", "nowhere");
  // Pairs a call with the code it must raise. The codes differ from hook to hook, so an error
  // tells which one was called without a cursor.
  struct TCase {
    int32_t Code;
    std::function<void()> Call;
  };
  uint8_t buffer[16] = {};
  const std::vector<TCase> cases = {
      {10042, [&] { dataSet.SetRecNo(3); }},
      {10043, [&] { dataSet.RecNo(); }},
      {10063, [&] { dataSet.CompareBookmarks({}, {}); }},
      {10064, [&] { dataSet.BookmarkValid({}); }},
      {11352, [&] { dataSet.GetCurrentRecordID(); }},
      {10269, [&] { dataSet.ActivateFilters(); }},
  };
  for (const TCase& c : cases) test::ExpectCode(c.Code, c.Call);
  // These two answer without a cursor instead of raising.
  EXPECT_FALSE(dataSet.GetCurrentRecord(buffer));
  EXPECT_EQ(dataSet.RecordCount(), 0);
}

}  // namespace
}  // namespace qlv
