// Opening, closing and moving a dataset, seen as the hooks it calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/VectorDataSet.h"

namespace qlv::test {
namespace {

using Trace = std::vector<std::string>;

// ID integer, NAME text(20); row i holds ID i.
class NavigationTest : public ::testing::Test {
 protected:
  // Rows are added in order from zero, so a row number in a trace or window is also the ID stored
  // there. The dataset stays closed, which lets a test choose whether the opening itself is
  // traced.
  void Fill(int32_t rows, int32_t buffers) {
    DS.SetName("DS1");
    DS.SetColumns({{"ID", ftInteger, 0}, {"NAME", ftString, 20}});
    for (int32_t i = 0; i < rows; ++i) {
      int32_t id = DS.AddRow();
      DS.SetRowInt(id, 0, i);
      DS.SetRowText(id, 1, "name" + std::to_string(i));
    }
    DS.SetBufferCount(buffers);
  }
  // Events are switched on after the open trace has been thrown away, so a test that uses this
  // sees the Before and After events of its own calls but nothing of the opening.
  void OpenQuiet() {
    DS.Open();
    DS.TakeTrace();
    DS.TraceEvents();
  }
  TVectorDataSet DS;
};

// Record sizes are asked for after InternalOpen, and the buffers are allocated from them, so the
// order matters. A window of three allocates four buffers: b0 to b2 receive rows 0 to 2 and b3
// stays free as the spare for the next fetch.
TEST_F(NavigationTest, OpenReadsSizesAfterTheOpenHookAndFillsTheWindow) {
  Fill(10, 3);
  DS.TraceEvents();
  DS.Open();
  EXPECT_EQ(DS.TakeTrace(), (Trace{"SetActive 1", "BeforeOpen", "OpenCursor", "InternalOpen", "InitFieldDefs",
                                   "GetRecordSize", "Alloc", "Alloc", "Alloc", "Alloc", "GetRecord next 1 b0: 0",
                                   "GetRecord next 1 b1: 1", "GetRecord next 1 b2: 2", "AfterOpen"}));
  EXPECT_EQ(DS.State(), dsBrowse);
  EXPECT_TRUE(DS.Bof());
  EXPECT_FALSE(DS.Eof());
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{0, 1, 2}));
  // The column is called NAME, so this lookup also shows that field names match without regard to
  // case.
  EXPECT_EQ(DS.FieldByName("name").AsString(), "name0");
  EXPECT_EQ(DS.Fields().size(), 2u);
  EXPECT_TRUE(DS.DefaultFields());
}

// The first fetch reports EOF and no second one is tried, although there is room for two records.
// Events are missing from this trace because their tracing was not switched on.
TEST_F(NavigationTest, OpenOfAnEmptyTableStopsAtTheFirstFetch) {
  Fill(0, 2);
  DS.Open();
  EXPECT_EQ(DS.TakeTrace(), (Trace{"SetActive 1", "OpenCursor", "InternalOpen", "InitFieldDefs", "GetRecordSize",
                                   "Alloc", "Alloc", "Alloc", "GetRecord next 1 b0: EOF"}));
  EXPECT_TRUE(DS.Bof());
  EXPECT_TRUE(DS.Eof());
  EXPECT_TRUE(DS.IsEmpty());
  EXPECT_TRUE(DS.FieldByName("ID").IsNull());
}

// Three buffers are freed for a window of two, since the spare goes as well. A second Close
// reaches SetActive but runs no events or hooks.
TEST_F(NavigationTest, CloseFreesTheBuffersAfterTheCloseHook) {
  Fill(5, 2);
  OpenQuiet();
  DS.Close();
  EXPECT_EQ(DS.TakeTrace(), (Trace{"SetActive 0", "BeforeClose", "CloseCursor", "InternalClose", "Free", "Free", "Free",
                                   "AfterClose"}));
  EXPECT_EQ(DS.LiveBuffers(), 0);
  EXPECT_TRUE(DS.Fields().empty());  // default fields go with the cursor
  DS.Close();
  EXPECT_EQ(DS.TakeTrace(), (Trace{"SetActive 0"}));
}

// InternalCancel runs before BeforeClose, and neither BeforeCancel nor AfterCancel appears, so
// user handlers for a cancel are not called on this path.
TEST_F(NavigationTest, ClosingWhileEditingRunsOnlyTheDataSetsOwnCancel) {
  Fill(5, 2);
  OpenQuiet();
  DS.Edit();
  DS.FieldByName("ID").SetAsInteger(99);
  DS.TakeTrace();
  DS.Close();
  EXPECT_EQ(DS.TakeTrace(), (Trace{"SetActive 0", "InternalCancel", "BeforeClose", "CloseCursor", "InternalClose",
                                   "Free", "Free", "Free", "AfterClose"}));
  DS.Open();
  EXPECT_EQ(DS.FieldByName("ID").AsInteger(), 0);  // the edit never reached the table
}

// Rows 0 to 2 are already buffered, so two steps change just the active position; the scroll
// events are raised all the same.
TEST_F(NavigationTest, MovesInsideTheWindowFetchNothing) {
  Fill(10, 3);
  OpenQuiet();
  DS.Next();
  DS.Next();
  EXPECT_EQ(DS.TakeTrace(), (Trace{"BeforeScroll", "AfterScroll", "BeforeScroll", "AfterScroll"}));
  EXPECT_EQ(DS.ActiveRow(), 2);
}

// The order of fetches depends on where the cursor was left. Next reads row 3 into the spare b3,
// and b0, which held row 0, becomes the new spare.
TEST_F(NavigationTest, MovesAtTheWindowEdgeFetchOneRecord) {
  Fill(10, 3);
  OpenQuiet();
  DS.MoveBy(2);
  DS.TakeTrace();
  DS.Next();  // the cursor already stands on the last buffer: no set-to-record
  EXPECT_EQ(DS.TakeTrace(), (Trace{"BeforeScroll", "GetRecord next 1 b3: 3", "AfterScroll"}));
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(DS.ActiveRow(), 3);
  // Brings the active record to row 1, the first of the window, while the cursor remains on row 3.
  // The next Prior therefore has to place the cursor on row 1 before it can read backwards.
  DS.MoveBy(-2);
  DS.TakeTrace();
  DS.Prior();  // the cursor stands on the last buffer, the prior record is before the first
  EXPECT_EQ(DS.TakeTrace(), (Trace{"BeforeScroll", "SetToRecord 1", "GetRecord prior 1 b0: 0", "AfterScroll"}));
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{0, 1, 2}));
  // The cursor already stands on row 0, so no SetToRecord is needed. The failed fetch turns Bof
  // on, but the scroll events have been raised by then.
  DS.Prior();
  EXPECT_EQ(DS.TakeTrace(), (Trace{"BeforeScroll", "GetRecord prior 1 b3: BOF", "AfterScroll"}));
  EXPECT_TRUE(DS.Bof());
  DS.Prior();
  EXPECT_TRUE(DS.TakeTrace().empty());  // at BOF a move back does nothing, not even events
}

// Last reads backwards, so b0 holds row 9, b1 row 8 and b2 row 7, and the buffers are then put in
// table order as b2, b1, b0. First fills them in that new order, which is why row 0 goes into b2.
TEST_F(NavigationTest, FirstAndLastRefillTheWindowFromTheirEnd) {
  Fill(10, 3);
  OpenQuiet();
  DS.Last();
  EXPECT_EQ(DS.TakeTrace(), (Trace{"BeforeScroll", "InternalLast", "GetRecord prior 1 b0: 9", "GetRecord prior 1 b1: 8",
                                   "GetRecord prior 1 b2: 7", "AfterScroll"}));
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{7, 8, 9}));
  EXPECT_EQ(DS.ActiveRow(), 9);
  EXPECT_TRUE(DS.Eof());
  DS.Next();
  EXPECT_TRUE(DS.TakeTrace().empty());
  DS.First();
  EXPECT_EQ(DS.TakeTrace(), (Trace{"BeforeScroll", "InternalFirst", "GetRecord next 1 b2: 0", "GetRecord next 1 b1: 1",
                                   "GetRecord next 1 b0: 2", "AfterScroll"}));
  EXPECT_EQ(DS.ActiveRow(), 0);
}

// Next turns Eof on when it finds no further record, not when it lands on the last one, so row 3
// is still visited; Prior and Bof work the same way at the other end.
TEST_F(NavigationTest, WindowOfOneWalksEveryRecordBothWays) {
  Fill(4, 1);
  OpenQuiet();
  DS.TraceEvents();
  DS.FTracing = false;
  std::vector<int32_t> seen;
  for (; !DS.Eof(); DS.Next()) seen.push_back(DS.FieldByName("ID").AsInteger());
  for (DS.Last(); !DS.Bof(); DS.Prior()) seen.push_back(DS.FieldByName("ID").AsInteger());
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3, 3, 2, 1, 0}));
}

// With five buffers the active record gets two neighbours on either side. After reading 49 and 48
// the cursor stands on row 48, so it must be set back to row 50 before 51 and 52 can be read
// forwards.
TEST_F(NavigationTest, ExactCentredResyncShowsTheNeighbours) {
  Fill(100, 5);
  OpenQuiet();
  DS.FTracing = false;
  DS.MoveBy(50);
  TBookmark fifty = DS.GetBookmark();
  ASSERT_EQ(fifty.size(), 7u);
  DS.First();
  DS.FTracing = true;
  // b3 is the spare after the moves above; the current record is read into it.
  DS.GotoBookmark(fifty);
  EXPECT_EQ(DS.TakeTrace(), (Trace{"BeforeScroll", "GotoBookmark 50", "GetRecord current 0 b3: 50",
                                   "GetRecord prior 1 b5: 49", "GetRecord prior 1 b0: 48", "SetToRecord 50",
                                   "GetRecord next 1 b1: 51", "GetRecord next 1 b2: 52", "AfterScroll"}));
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{48, 49, 50, 51, 52}));
  EXPECT_EQ(DS.ActiveRow(), 50);
}

// The bookmark still has the right length, so it passes the size check; what fails is the fetch of
// the record it points to.
TEST_F(NavigationTest, ExactResyncOnAVanishedRecordRaises) {
  Fill(100, 5);
  OpenQuiet();
  DS.FTracing = false;
  DS.MoveBy(50);
  TBookmark fifty = DS.GetBookmark();
  DS.First();
  DS.Vanish(50);
  EXPECT_THROW(DS.GotoBookmark(fifty), EDatabaseError);
  try {
    DS.Resync(rmExact);
  } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "DS1: Record not found"); }
}

// When the current record cannot be read, the following one takes its place. Row 5 lands in the
// third slot where row 4 was, and rows 3 and 2 fill the slots before it. Buffer numbers are not
// fixed here, so the trace entries are compared by their start and end.
TEST_F(NavigationTest, NonExactResyncRereadsTheCurrentRecordThenItsNeighbours) {
  Fill(10, 3);
  OpenQuiet();
  DS.FTracing = false;
  DS.MoveBy(4);  // window 2, 3, [4]
  DS.Vanish(4);
  DS.FTracing = true;
  DS.Resync(0);
  Trace trace = DS.TakeTrace();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[0].substr(0, 21), "GetRecord current 0 b");
  EXPECT_EQ(trace[0].substr(trace[0].size() - 7), ": error");
  EXPECT_EQ(trace[1].substr(0, 18), "GetRecord next 0 b");
  EXPECT_EQ(trace[1].substr(trace[1].size() - 3), ": 5");
  EXPECT_EQ(DS.ActiveRow(), 5);
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{2, 3, 5}));
}

// A real bookmark has seven bytes, so three, eight and zero are all refused by length alone,
// before any event or hook can run.
TEST_F(NavigationTest, BookmarksOfAnotherSizeAreRefusedUnread) {
  Fill(10, 3);
  OpenQuiet();
  TBookmark shortMark(3, 0xFF), longMark(8, 0);
  for (const TBookmark& mark : {shortMark, longMark, TBookmark{}}) {
    try {
      DS.GotoBookmark(mark);
      ADD_FAILURE() << "bookmark of " << mark.size() << " bytes accepted";
    } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "DS1: Invalid bookmark"); }
  }
  EXPECT_TRUE(DS.TakeTrace().empty());  // no scroll event, no hook
}

// Post reports the missing edit state even on a closed dataset, while Next, Edit and Delete report
// that it is closed. The buffer count and the field name are checked whether or not the dataset is
// open.
TEST_F(NavigationTest, CallsInTheWrongStateRaiseTheFrameworksErrors) {
  Fill(3, 2);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* text;
  };
  const std::vector<Case> closed = {
      {"Next", [&] { DS.Next(); }, "DS1: Cannot perform this operation on a closed dataset"},
      {"Edit", [&] { DS.Edit(); }, "DS1: Cannot perform this operation on a closed dataset"},
      {"Post", [&] { DS.Post(); }, "DS1: Dataset not in edit or insert mode"},
      {"Delete", [&] { DS.Delete(); }, "DS1: Cannot perform this operation on a closed dataset"},
      {"buffers", [&] { DS.SetBufferCount(0); }, "DS1: Buffer count must be at least 1"},
      {"field", [&] { DS.FieldByName("NOPE"); }, "DS1: Field 'NOPE' not found"},
  };
  for (const Case& c : closed) {
    try {
      c.call();
      ADD_FAILURE() << c.name;
    } catch (const EDatabaseError& e) { EXPECT_EQ(std::string(e.what()), c.text) << c.name; }
  }
  DS.Open();
  try {
    // Being open is not enough for a write: the field still refuses it until Edit or Insert has
    // been called.
    DS.FieldByName("ID").SetAsInteger(1);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "DS1: Dataset not in edit or insert mode"); }
}

// Outside design mode the call raises and leaves the dataset open; with designing set, the same
// call closes it without an error.
TEST_F(NavigationTest, MustBeInactiveClosesOnlyWhileDesigningOrLoading) {
  Fill(3, 1);
  DS.Open();
  try {
    DS.CheckClosed();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "DS1: Cannot perform this operation on an open dataset"); }
  EXPECT_TRUE(DS.Active());
  DS.SetDesigning(true);
  DS.CheckClosed();
  EXPECT_FALSE(DS.Active());
}

TEST_F(NavigationTest, ClosingInsideItsOwnScrollEventIsSafe) {
  Fill(10, 3);
  DS.Open();
  DS.AfterScroll = [](TDataSet& ds) { ds.Close(); };
  DS.Next();
  EXPECT_FALSE(DS.Active());
  DS.AfterScroll = nullptr;
  // A Close from within BeforeOpen finds nothing open yet and must not stop the opening that is
  // under way.
  DS.BeforeOpen = [](TDataSet& ds) { ds.Close(); };
  DS.Open();
  EXPECT_TRUE(DS.Active());
  bool once = true;
  DS.BeforeClose = [&once](TDataSet& ds) {
    // The exchange clears the flag before the nested Close runs, so the event raised by that inner
    // call does not recurse again. The buffers must be freed once even though two Close calls
    // overlap.
    if (std::exchange(once, false)) ds.Close();
  };
  DS.Close();
  EXPECT_FALSE(DS.Active());
  EXPECT_EQ(DS.LiveBuffers(), 0);
}

// Each case pairs an event with a call that raises it, both held as member pointers, so one loop
// can attach the deleting handler and start the operation. After any event the dataset has to find
// out whether it still exists before it touches its own members.
TEST(DataSetLifetimeTest, FreeingADataSetInsideItsOwnEventsIsSafe) {
  using TCall = void (TDataSet::*)();
  struct Case {
    const char* name;
    TDataSetNotifyEvent TDataSet::*event;
    TCall call;
  };
  const std::vector<Case> cases = {
      {"BeforeScroll", &TDataSet::BeforeScroll, &TDataSet::Next},
      {"AfterScroll", &TDataSet::AfterScroll, &TDataSet::Last},
      {"AfterInsert", &TDataSet::AfterInsert, &TDataSet::Insert},
      {"BeforeInsert", &TDataSet::BeforeInsert, &TDataSet::Append},
      {"BeforeEdit", &TDataSet::BeforeEdit, &TDataSet::Edit},
      {"AfterDelete", &TDataSet::AfterDelete, &TDataSet::Delete},
      {"BeforeDelete", &TDataSet::BeforeDelete, &TDataSet::Delete},
      {"BeforeClose", &TDataSet::BeforeClose, &TDataSet::Close},
  };
  for (const Case& c : cases) {
    // A raw pointer is used because the handler deletes the object; an owning pointer would delete
    // it a second time.
    auto* ds = new TVectorDataSet;
    ds->FTracing = false;
    ds->SetColumns({{"ID", ftInteger, 0}});
    for (int32_t i = 0; i < 5; ++i) ds->AddRow();
    ds->Open();
    bool freed = false;
    ds->*c.event = [&freed](TDataSet& self) {
      // Set before the delete, since the handler is stored in the dataset and its captures may be
      // destroyed along with it.
      freed = true;
      delete &self;
    };
    (ds->*c.call)();  // the sanitizer reports any touch of the freed dataset
    EXPECT_TRUE(freed) << c.name;
  }
}

// Growing from two buffers to five keeps rows 6 and 7 and adds 8 to 10 behind them. Shrinking to
// one keeps the active row 7, not the first of the window, and leaves two live buffers, the
// window's one and the spare.
TEST_F(NavigationTest, BufferCountChangesOnAnOpenDataSetKeepTheActiveRecord) {
  Fill(20, 2);
  DS.Open();
  DS.MoveBy(7);  // window 6, [7]
  DS.SetBufferCount(5);
  EXPECT_EQ(DS.ActiveRow(), 7);
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{6, 7, 8, 9, 10}));
  DS.SetBufferCount(1);
  EXPECT_EQ(DS.ActiveRow(), 7);
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{7}));
  EXPECT_EQ(DS.LiveBuffers(), 2);
  // While a new record is being inserted the window changes around it.
  DS.SetBufferCount(3);
  DS.Insert();
  DS.FieldByName("ID").SetAsInteger(700);
  // The new record exists nowhere but in its buffer, so shrinking must keep that buffer and
  // growing cannot reread it. The value 700 therefore has to survive both changes and the Post.
  DS.SetBufferCount(1);
  EXPECT_EQ(DS.WindowRows(), (std::vector<int32_t>{-1}));
  DS.SetBufferCount(4);
  EXPECT_EQ(DS.State(), dsInsert);
  EXPECT_EQ(DS.FieldByName("ID").AsInteger(), 700);
  DS.Post();
  EXPECT_EQ(DS.FieldByName("ID").AsInteger(), 700);
  EXPECT_EQ(DS.WindowRecordCount(), 4);
  // Four buffers for the window plus the spare.
  EXPECT_EQ(DS.LiveBuffers(), 5);
}

}  // namespace
}  // namespace qlv::test
