// The visible-record set of a cursor and the pool of record buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "engine/tables/QLVRecordBitmap.h"
#include "engine/tables/QLVRecordBufferCache.h"
#include "support/ErrorCodes.h"
#include "support/TestTableData.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

// The first half checks the list of record IDs that decides which rows a cursor shows and in what
// order; the second half checks the pool that lends out record buffers. The list is filled by
// ShowRecord or InsertVisibleRecord and then read by 1-based record number, by ID, or step by step
// through a navigation structure. Whether the IDs arrived in ascending order changes how the list
// treats duplicates, so several tests watch its sorted flag. The pool tests follow buffers by
// address through lending, return and reuse, at the end from several threads at once.
class RecordBitmap : public ::testing::Test {
 protected:
  test::TTestDatabaseData db;
  TQLVTableData* table = &db.NewTable(u"T");
};

TQLVRecordID Id(int32_t page, uint16_t item = 0) { return {page, item}; }

// Reads the list through the public record numbers, which run from 1 to the count inclusive.
std::vector<int32_t> Pages(const TQLVRecordBitmap& b) {
  std::vector<int32_t> pages;
  for (int64_t i = 1; i <= b.GetRecordCount(); ++i) pages.push_back(b.GetRecordIDByRecNo(i).PageNo);
  return pages;
}

TEST_F(RecordBitmap, StartsEmptySortedAndInactiveAndNeedsATable) {
  // A list without a table is refused in the constructor.
  EXPECT_EQ(CodeOf([] { TQLVRecordBitmap b(nullptr); }), 10425);
  TQLVRecordBitmap b(table);
  EXPECT_FALSE(b.Active());
  EXPECT_FALSE(b.Indexed());
  EXPECT_FALSE(b.Distinct());
  EXPECT_TRUE(b.Sorted());
  EXPECT_EQ(b.GetRecordCount(), 0);
}

TEST_F(RecordBitmap, ASortedListRefusesEveryIDItHoldsAnUnsortedOneTakesThemAgain) {
  TQLVRecordBitmap b(table);
  // Each ID is larger than the one before, so appending keeps the list sorted.
  for (int32_t p : {5, 7, 9}) b.ShowRecord(Id(p));
  EXPECT_TRUE(b.Sorted());
  // The largest and one before it alike.
  for (int32_t p : {9, 7, 5}) {
    const std::string text = ExpectCode(11328, [&] { b.ShowRecord(Id(p)); });
    EXPECT_NE(text.find("Error adding record to record map - duplicate record ID = " + std::to_string(p) + " 0"),
              std::string::npos);
  }
  EXPECT_EQ(Pages(b), (std::vector<int32_t>{5, 7, 9}));
  // 3 after 9 breaks the ascending order. The flag drops, and from then on duplicates are no
  // longer refused, so the second 3 is simply appended.
  b.ShowRecord(Id(3));
  EXPECT_FALSE(b.Sorted());
  b.ShowRecord(Id(3));
  EXPECT_EQ(Pages(b), (std::vector<int32_t>{5, 7, 9, 3, 3}));
}

TEST_F(RecordBitmap, ASortedListOfManyIDsFindsThemByHalving) {
  TQLVRecordBitmap b(table);
  // The IDs are the even numbers 2 to 80, so ID 2n has record number n: 62 is number 31. Odd
  // values such as 61 fall between two entries and must come back as -1.
  for (int32_t p = 1; p <= 40; ++p) b.ShowRecord(Id(p * 2));
  EXPECT_TRUE(b.Sorted());
  EXPECT_EQ(b.GetRecNoByRecordID(Id(2)), 1);
  EXPECT_EQ(b.GetRecNoByRecordID(Id(62)), 31);
  EXPECT_EQ(b.GetRecNoByRecordID(Id(80)), 40);
  EXPECT_EQ(b.GetRecNoByRecordID(Id(61)), -1);
  // 40 sits in the middle of the list, so the duplicate has to be found by searching and not just
  // by comparing with the last entry.
  EXPECT_EQ(CodeOf([&] { b.ShowRecord(Id(40)); }), 11328);
  EXPECT_TRUE(b.IsRecordVisible(Id(40)));
  EXPECT_FALSE(b.IsRecordVisible(Id(41)));
}

TEST_F(RecordBitmap, RecordNumbersOutsideTheListRaiseWithTheZeroBasedPosition) {
  TQLVRecordBitmap b(table);
  for (int32_t p : {5, 7, 9}) b.ShowRecord(Id(p));
  EXPECT_EQ(b.GetRecordIDByRecNo(1), Id(5));
  EXPECT_EQ(b.GetRecordIDByRecNo(3), Id(9));
  // Record number 0 becomes position -1 and 4 becomes position 3, one past the last valid position
  // 2. The message reports the position, not the number asked for.
  EXPECT_NE(ExpectCode(11326, [&] { b.GetRecordIDByRecNo(0); }).find("ItemNo = -1, ItemCount = 3"), std::string::npos);
  EXPECT_NE(ExpectCode(11326, [&] { b.GetRecordIDByRecNo(4); }).find("ItemNo = 3, ItemCount = 3"), std::string::npos);
  EXPECT_EQ(b.GetRecNoByRecordID(Id(7)), 2);
  EXPECT_EQ(b.GetRecNoByRecordID(Id(8)), -1);
}

TEST_F(RecordBitmap, InsertAndHideKeepTheShownOrder) {
  TQLVRecordBitmap b(table);
  for (int32_t p : {5, 7}) b.ShowRecord(Id(p));
  // Without a flag the new ID goes right after the given one; the first flag puts it at the front,
  // the second at the end. The list grows from 5, 7 to 5, 6, 7, then 1, 5, 6, 7 and finally 1, 5,
  // 6, 7, 20.
  b.InsertVisibleRecord(Id(6), Id(5), false, false);
  // ID 0 is not in the list, which does no harm here because the flag alone decides the place.
  b.InsertVisibleRecord(Id(1), Id(0), true, false);
  b.InsertVisibleRecord(Id(20), Id(0), false, true);
  EXPECT_FALSE(b.Sorted());
  EXPECT_EQ(Pages(b), (std::vector<int32_t>{1, 5, 6, 7, 20}));
  // With neither flag set the reference ID must be listed, and the refused insert leaves the list
  // as it was.
  const std::string text = ExpectCode(11332, [&] { b.InsertVisibleRecord(Id(8), Id(99, 2), false, false); });
  EXPECT_NE(text.find("Record does not exist, ID = 99, 2. Probably it was deleted by other sessions"),
            std::string::npos);
  b.HideRecord(Id(6));
  EXPECT_EQ(Pages(b), (std::vector<int32_t>{1, 5, 7, 20}));
  // Deleted meanwhile by another session: no longer listed.
  EXPECT_EQ(CodeOf([&] { b.HideRecord(Id(6)); }), 11327);
}

TEST_F(RecordBitmap, DeactivatingEmptiesAndDistinctModeRecordsWhatItIsAsked) {
  TQLVRecordBitmap b(table);
  b.SetActive(true);
  b.SetDistinct(true);
  // In distinct mode the question itself adds the ID: both answers are true, and 4 and 2 are
  // listed afterwards in the order they were asked.
  EXPECT_TRUE(b.IsRecordVisible(Id(4)));
  EXPECT_TRUE(b.IsRecordVisible(Id(2)));
  EXPECT_EQ(Pages(b), (std::vector<int32_t>{4, 2}));
  // Activating again switches distinct mode off but keeps the two entries. Asking for 3 now only
  // looks it up, so the answer is false and the count stays at 2.
  b.SetActive(true);
  EXPECT_FALSE(b.Distinct());
  EXPECT_FALSE(b.IsRecordVisible(Id(3)));
  EXPECT_EQ(b.GetRecordCount(), 2);
  // Deactivating drops the entries and also puts the sorted flag back, although 4, 2 was out of
  // order.
  b.SetActive(false);
  EXPECT_EQ(b.GetRecordCount(), 0);
  EXPECT_TRUE(b.Sorted());
}

TEST_F(RecordBitmap, NavigationOverTheList) {
  TQLVRecordBitmap b(table);
  // Each row gives the state before the call, the result expected and the page reached. A step
  // that fails or runs off either end leaves the record ID as it was: Next from 9 gives grrEOF and
  // stays on 9.
  struct Case {
    bool active;
    bool first, last;
    TQLVGetRecordMode mode;
    int32_t from;
    TQLVGetRecordResult result;
    int32_t reached;  // RecordID.PageNo afterwards
  } cases[] = {
      {false, false, false, grmCurrent, 5, grrError, 5}, {true, true, false, grmNext, 0, grrOK, 5},
      {true, true, false, grmPrior, 0, grrBOF, 0},       {true, true, false, grmCurrent, 0, grrError, 0},
      {true, false, true, grmPrior, 0, grrOK, 9},        {true, false, true, grmNext, 0, grrEOF, 0},
      {true, false, true, grmCurrent, 0, grrError, 0},   {true, false, false, grmCurrent, 7, grrOK, 7},
      {true, false, false, grmNext, 7, grrOK, 9},        {true, false, false, grmNext, 9, grrEOF, 9},
      {true, false, false, grmPrior, 7, grrOK, 5},       {true, false, false, grmPrior, 5, grrBOF, 5},
      {true, false, false, grmNext, 6, grrError, 6},  // not visible
  };
  for (int32_t p : {5, 7, 9}) b.ShowRecord(Id(p));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.active << c.first << c.last << int(c.mode) << " " << c.from);
    b.SetActive(c.active);
    // Switching to inactive empties the list, so it is refilled only when empty. Adding the IDs to
    // a list that still holds them would raise the duplicate error.
    if (b.GetRecordCount() == 0)
      for (int32_t p : {5, 7, 9}) b.ShowRecord(Id(p));
    TQLVNavigationInfo nav;
    nav.FirstPosition = c.first;
    nav.LastPosition = c.last;
    nav.GetRecordMode = c.mode;
    nav.RecordID = Id(c.from);
    b.GetRecord(nav);
    EXPECT_EQ(nav.GetRecordResult, c.result);
    EXPECT_EQ(nav.RecordID.PageNo, c.reached);
    // The position flags are the caller's.
    EXPECT_EQ(nav.FirstPosition, c.first);
    EXPECT_EQ(nav.LastPosition, c.last);
  }
  // On an empty list Next reports the end even though neither position flag is set.
  b.ClearVisibleRecords();
  TQLVNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  b.GetRecord(nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
}

// ---- Record-buffer cache ----

TEST(RecordBufferCache, AFreedBufferIsHandedOutAgainBeforeANewOne) {
  TQLVRecordBufferCache cache(48);
  uint8_t* a = cache.GetBuffer();
  uint8_t* b = cache.GetBuffer();
  uint8_t* c = cache.GetBuffer();
  EXPECT_EQ((std::set<uint8_t*>{a, b, c}).size(), 3u);
  // Each buffer is filled to its full 48 bytes with a value of its own, so overlapping buffers
  // would show up when b is read again.
  std::memset(a, 1, 48);
  std::memset(b, 2, 48);  // the whole buffer is ours to use
  std::memset(c, 3, 48);
  cache.FreeBuffer(b);
  EXPECT_EQ(cache.UsedBufferCount(), 2);
  EXPECT_EQ(cache.GetBuffer(), b);
  EXPECT_EQ(b[47], 2);  // as its last user left it
  EXPECT_EQ(cache.BufferCount(), 3);
  // The lowest free one first.
  cache.FreeBuffer(c);
  cache.FreeBuffer(a);
  // c was returned before a, yet a comes first: the order follows the place in the pool, not the
  // time of return.
  EXPECT_EQ(cache.GetBuffer(), a);
  EXPECT_EQ(cache.GetBuffer(), c);
  EXPECT_EQ(cache.BufferCount(), 3);
  // Addresses it did not hand out change nothing.
  uint8_t foreign[48];
  cache.FreeBuffer(foreign);
  cache.FreeBuffer(nullptr);
  // Still 3 in use, so neither the foreign address nor null was counted as a return. The next
  // request therefore has to create a fourth buffer.
  EXPECT_EQ(cache.UsedBufferCount(), 3);
  EXPECT_EQ(cache.GetBuffer() != nullptr, true);
  EXPECT_EQ(cache.BufferCount(), 4);
}

TEST(RecordBufferCache, BuffersBeyondTheFirstSixtyFourAreHandedOutAndTakenBackAlike) {
  TQLVRecordBufferCache cache(16);
  std::vector<uint8_t*> held;
  for (int i = 0; i < 150; ++i) held.push_back(cache.GetBuffer());
  EXPECT_EQ((std::set<uint8_t*>(held.begin(), held.end())).size(), 150u);
  // Buffers are returned from the highest place to the lowest, on both sides of the 64 and 128
  // marks. They come back in the order 3, 70, 140, so the search for a free one starts at the
  // bottom and crosses those marks correctly.
  for (int i : {140, 70, 3}) cache.FreeBuffer(held[static_cast<size_t>(i)]);
  EXPECT_EQ(cache.UsedBufferCount(), 147);
  EXPECT_EQ(cache.GetBuffer(), held[3]);
  EXPECT_EQ(cache.GetBuffer(), held[70]);
  EXPECT_EQ(cache.GetBuffer(), held[140]);
  EXPECT_EQ(cache.BufferCount(), 150);
  EXPECT_NE(cache.GetBuffer(), nullptr);  // all taken: a new one
  EXPECT_EQ(cache.BufferCount(), 151);
}

TEST(RecordBufferCache, RefusesBuffersOfNoBytes) {
  EXPECT_EQ(CodeOf([] { TQLVRecordBufferCache cache(0); }), 50173);
  EXPECT_EQ(CodeOf([] { TQLVRecordBufferCache cache(-8); }), 50173);
}

TEST(RecordBufferCache, ThreadsNeverShareABuffer) {
  TQLVRecordBufferCache cache(64);
  std::vector<std::thread> threads;
  std::atomic<int> clashes{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        uint8_t* held[3];
        for (uint8_t*& h : held) {
          h = cache.GetBuffer();
          // Each thread writes its own value, 1 to 8, over the whole buffer. If two threads held
          // the same buffer, one of them could find the other's value there.
          std::memset(h, t + 1, 64);
        }
        for (uint8_t* h : held) {
          for (int k = 0; k < 64; ++k)
            if (h[k] != t + 1) clashes++;
          // Returned only after the check, since another thread may take and overwrite the buffer
          // right away.
          cache.FreeBuffer(h);
        }
      }
    });
  }
  // All threads have to finish before the counters are read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(cache.UsedBufferCount(), 0);
  // Eight threads hold at most three buffers each, so at most 24 are in use at once. More than
  // that would mean a new one was made while a free one was available.
  EXPECT_LE(cache.BufferCount(), 24);
}

}  // namespace
}  // namespace qlv
