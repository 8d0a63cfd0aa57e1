// Edit, insert, append, post, cancel and delete, seen as the hooks they call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VectorDataSet.h"

namespace qlv::test {
namespace {

using Trace = std::vector<std::string>;

// Checks the editing calls of a dataset against the order of the hooks and events they run, the
// window of buffered records they leave behind and the values that reach the stored table. The
// fixture opens ten rows through a window of three, with the fetch cursor one row past the active
// record, so a call that needs the cursor on the active record has to show a SetToRecord. Tests
// act on the shared dataset, take its trace, then compare WindowRows and ActiveRow with the stored
// IDs. TakeTrace also empties the log, so it is called after preparation steps to keep them out of
// the next comparison.
class EditingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DS.SetName("DS1");
    DS.SetColumns({{"ID", ftInteger, 0, true}, {"NAME", ftString, 10}});
    for (int32_t i = 0; i < 10; ++i) DS.SetRowInt(DS.AddRow(), 0, i);
    DS.SetBufferCount(3);
    DS.Open();
    DS.TraceEvents();
    DS.MoveBy(1);  // window 0, [1], 2; the cursor on 2
    DS.TakeTrace();
  }
  // Reads the stored rows in table order, not the record buffers, so a value typed into a field
  // shows up here only after a successful Post.
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (int32_t row : DS.Order()) ids.push_back(DS.RowInt(row, 0));
    return ids;
  }
  TField& Id() { return DS.FieldByName("ID"); }
  TVectorDataSet DS;
};

// The open fetched rows 0 to 2, which left the cursor on row 2 while row 1 is active; hence the
// SetToRecord 1 before InternalEdit.
TEST_F(EditingTest, EditAsksCanModifyAndBringsTheCursorToTheActiveRecord) {
  DS.Edit();
  EXPECT_EQ(DS.TakeTrace(), (Trace{"CanModify", "BeforeEdit", "SetToRecord 1", "InternalEdit", "AfterEdit"}));
  EXPECT_EQ(DS.State(), dsEdit);
  DS.Edit();  // already editing: nothing
  EXPECT_TRUE(DS.TakeTrace().empty());
}

TEST_F(EditingTest, PostRereadsTheCurrentRecordIntoTheActiveBufferFirst) {
  DS.Edit();
  Id().SetAsInteger(100);
  // The buffer number is taken before Post, because the trace must show the reread going into the
  // buffer that was active at that moment.
  const int32_t active = DS.ActiveBufferId();
  DS.TakeTrace();
  DS.Post();
  Trace trace = DS.TakeTrace();
  ASSERT_GE(trace.size(), 4u);
  EXPECT_EQ(trace[0], "BeforePost");
  EXPECT_EQ(trace[1], "InternalPost");
  EXPECT_EQ(trace[2], "GetRecord current 0 b" + std::to_string(active) + ": 1");
  EXPECT_EQ(trace.back(), "AfterPost");
  EXPECT_EQ(DS.State(), dsBrowse);
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{0, 1, 2}));
  // Row numbers identify storage, not content: row 1 stays the active row although its ID is now
  // 100.
  EXPECT_EQ(DS.ActiveRow(), 1);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{0, 100, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(EditingTest, CancelOfAnEditRestoresTheStoredValues) {
  DS.Edit();
  Id().SetAsInteger(100);
  DS.TakeTrace();
  DS.Cancel();
  Trace trace = DS.TakeTrace();
  EXPECT_EQ(trace.front(), "BeforeCancel");
  EXPECT_EQ(trace[1], "InternalCancel");
  EXPECT_EQ(trace.back(), "AfterCancel");
  EXPECT_EQ(Id().AsInteger(), 1);
  EXPECT_EQ(Ids()[1], 1);
}

// The new record takes the active slot and pushes row 1 down, so row 2 drops out of the window of
// three: 0, 1, 2 becomes 0, -1, 1. A row of -1 stands for a record that is not stored yet.
TEST_F(EditingTest, InsertPutsANewRecordAtTheActivePosition) {
  DS.Insert();
  EXPECT_EQ(DS.TakeTrace(), (Trace{"CanModify", "BeforeInsert", "BeforeScroll", "SetToRecord 1", "InitRecord",
                                   "InternalInsert", "AfterInsert", "AfterScroll"}));
  EXPECT_EQ(DS.State(), dsInsert);
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{0, -1, 1}));
  EXPECT_EQ(DS.GetBookmark(), TBookmark{});  // an inserted record has none
  EXPECT_TRUE(Id().IsNull());
  Id().SetAsInteger(50);
  DS.Post();
  EXPECT_EQ(Ids(), (std::vector<int32_t>{0, 50, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Id().AsInteger(), 50);
  // Once posted, the record has a bookmark of the normal seven bytes.
  EXPECT_EQ(DS.GetBookmark().size(), 7u);
}

// The slot given up by the cancelled record is refilled, so row 2 is back at the end of the window
// and the table still has ten rows.
TEST_F(EditingTest, CancelOfAnInsertTakesTheRecordOutOfTheWindow) {
  DS.Insert();
  Id().SetAsInteger(50);
  DS.Cancel();
  EXPECT_EQ(DS.State(), dsBrowse);
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(DS.ActiveRow(), 1);
  EXPECT_EQ(Ids().size(), 10u);
}

// With a single buffer the inserted record displaces the one it was inserted at, so no neighbour
// is left in the window to fall back on. The cursor moves from row 1 to row 6, and a cancelled
// insert must find row 6 again.
TEST_F(EditingTest, CancelInAWindowOfOneGoesBackToTheRecordItLeft) {
  DS.SetBufferCount(1);
  DS.MoveBy(5);
  const int32_t row = DS.ActiveRow();
  DS.Insert();
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{-1}));
  DS.Cancel();
  EXPECT_EQ(DS.ActiveRow(), row);
  DS.Append();
  DS.Cancel();
  EXPECT_EQ(DS.ActiveRow(), 9);  // an append leaves the last record
  EXPECT_FALSE(DS.Eof());
}

// InternalLast puts the cursor behind the end, then two backward fetches bring rows 9 and 8, which
// leaves the third slot for the new record.
TEST_F(EditingTest, AppendAddsAtTheEndWithTheLastRecordsBeforeIt) {
  DS.Append();
  Trace trace = DS.TakeTrace();
  // Entries 5 and 6 are copied from the trace itself because their buffer numbers are not fixed
  // here; the comparison pins their position and the total count, and the row each one fetched is
  // checked below.
  EXPECT_EQ(trace, (Trace{"CanModify", "BeforeInsert", "BeforeScroll", "InitRecord", "InternalLast", trace[5], trace[6],
                          "InternalInsert", "AfterInsert", "AfterScroll"}));
  EXPECT_EQ(trace[5].substr(trace[5].size() - 3), ": 9");
  EXPECT_EQ(trace[6].substr(trace[6].size() - 3), ": 8");
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{8, 9, -1}));
  Id().SetAsInteger(77);
  DS.Post();
  EXPECT_EQ(Ids().back(), 77);
  EXPECT_EQ(Id().AsInteger(), 77);
}

// Also covers a cancelled insert in a table of one row, which must bring that row back instead of
// leaving the window empty.
TEST_F(EditingTest, InsertIntoAnEmptyDataSet) {
  TVectorDataSet empty;
  empty.SetColumns({{"ID", ftInteger, 0}});
  empty.Open();
  empty.Edit();  // nothing to edit: it inserts
  EXPECT_EQ(empty.State(), dsInsert);
  empty.FieldByName("ID").SetAsInteger(1);
  empty.Post();
  EXPECT_EQ(empty.Order().size(), 1u);
  EXPECT_FALSE(empty.IsEmpty());
  empty.Insert();
  empty.Cancel();
  EXPECT_EQ(empty.WindowRows(), (std::vector<int32_t>{0}));
}

// After InternalDelete the current record is reread, and the following row moves into the active
// slot: 0, 1, 2 becomes 0, 2, 3.
TEST_F(EditingTest, DeleteLeavesTheWindowOnTheNextRecord) {
  DS.Delete();
  Trace trace = DS.TakeTrace();
  EXPECT_EQ(trace[0], "BeforeDelete");
  EXPECT_EQ(trace[1], "BeforeScroll");
  EXPECT_EQ(trace[2], "SetToRecord 1");
  EXPECT_EQ(trace[3], "InternalDelete");
  EXPECT_EQ(trace[4].substr(0, 19), "GetRecord current 0");
  EXPECT_EQ(trace[trace.size() - 2], "AfterDelete");
  EXPECT_EQ(trace.back(), "AfterScroll");
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "CanModify"), 0);  // left to the descendant
  EXPECT_EQ(DS.ActiveRow(), 2);
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{0, 2, 3}));
  DS.Last();
  // Deleting the last row, 9, has no successor to show, so the active record falls back to row 8.
  DS.Delete();
  EXPECT_EQ(DS.ActiveRow(), 8);
  while (!DS.IsEmpty()) DS.Delete();
  EXPECT_TRUE(DS.Eof());
  try {
    DS.Delete();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DS1: Cannot perform this operation on an empty dataset");
  }
}

// The state is checked after each refusal, since a failed call must leave the dataset browsing and
// not half way into an edit.
TEST_F(EditingTest, AReadOnlyDataSetRefusesEditInsertAndAppend) {
  DS.FReadOnly = true;
  for (auto call : {&TDataSet::Edit, &TDataSet::Insert, &TDataSet::Append}) {
    try {
      (DS.*call)();
      ADD_FAILURE();
    } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "DS1: Cannot modify a read-only dataset"); }
    EXPECT_EQ(DS.State(), dsBrowse);
  }
}

TEST_F(EditingTest, PostLeavesRequiredFieldsToTheDescendant) {
  DS.Insert();
  EXPECT_TRUE(Id().Required());
  // The new row sits at position 1 of the table order, where the insert was made, and its ID is
  // stored as null.
  DS.Post();  // ID is null and required: the framework does not check
  EXPECT_TRUE(DS.RowNull(DS.Order()[1], 0));
}

// The first Next finds an edit with no field written and cancels it, landing on row 2. The second
// edit writes 200 there, so Prior has to post before it moves.
TEST_F(EditingTest, MovingWhileEditingPostsAChangeAndCancelsNoChange) {
  DS.Edit();
  DS.TakeTrace();
  DS.Next();
  Trace trace = DS.TakeTrace();
  EXPECT_EQ(trace[0], "BeforeCancel");
  DS.Edit();
  Id().SetAsInteger(200);
  DS.TakeTrace();
  DS.Prior();
  trace = DS.TakeTrace();
  EXPECT_EQ(trace[0], "BeforePost");
  EXPECT_EQ(Ids()[2], 200);
}

TEST_F(EditingTest, PostErrorHandlersRetryOrAbort) {
  DS.Edit();
  Id().SetAsInteger(5);
  std::vector<std::string> seen;
  // The handler captures this by reference, so changing it later switches the reply without
  // installing a new handler.
  TDataAction answer = daRetry;
  DS.OnPostError = [&](TDataSet&, const EDatabaseError& e, TDataAction& action) {
    seen.push_back(e.what());
    action = answer;
  };
  // Two failures answered with daRetry lead to a third attempt that succeeds, all inside one Post
  // call, so the handler runs twice and the value 5 is stored.
  DS.FFailPosts = 2;
  DS.Post();
  EXPECT_EQ(seen, (std::vector<std::string>{"DS1: Record locked", "DS1: Record locked"}));
  EXPECT_EQ(Ids()[1], 5);

  DS.Edit();
  Id().SetAsInteger(6);
  DS.FFailPosts = 1;
  answer = daAbort;
  EXPECT_THROW(DS.Post(), EAbort);
  EXPECT_EQ(DS.State(), dsEdit);  // still editing, nothing stored
  EXPECT_EQ(Ids()[1], 5);

  // With daFail the original error reaches the caller and the edit stays open with its value. The
  // single failure is then used up, so the next Post stores 6 without another write to the field.
  DS.FFailPosts = 1;
  answer = daFail;
  EXPECT_THROW(DS.Post(), EDatabaseError);
  DS.Post();
  EXPECT_EQ(Ids()[1], 6);
}

}  // namespace
}  // namespace qlv::test
