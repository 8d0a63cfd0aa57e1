/*
 * Exercises the route a search leaves through an index tree, one item of page, entry and entry
 * count per level from the root down, and the per-session store that hands such a route back. A
 * path is filled with AddItem and then walked, compared or turned into a fraction; a leaf
 * reference rides on it until the path changes. The store must be asked for a session's path
 * before one can be saved for that session, and a request with another record or state number
 * empties what was saved.
 */
#include "engine/btree/QLVKeyPath.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::ExpectCode;

TQLVKeyPath Path(std::initializer_list<TQLVKeyPathItem> items) {
  TQLVKeyPath p;
  for (const TQLVKeyPathItem& i : items) p.AddItem(i.PageNo, i.EntryNo, i.EntryCount);
  return p;
}

TEST(KeyPath, AThirtyThirdLevelIsRefusedWithItsNumbers) {
  TQLVKeyPath p;
  for (int i = 0; i < 32; ++i) p.AddItem(i, 0, 1);
  // Items are numbered from 0, so 32 of them fill 0 to 31 and the refused one is reported as
  // ItemNo 32.
  const std::string text = ExpectCode(11660, [&] { p.AddItem(99, 3, 7); });
  EXPECT_NE(text.find("invalid ItemNo = 32. PageNo = 99, EntryNo = 3, EntryCount = 7"), std::string::npos) << text;
  EXPECT_EQ(p.Count(), 32);
  // The refusal leaves the path usable: dropping item 31 frees its place, and the next AddItem
  // lands there.
  p.DeleteLastItem();
  p.AddItem(5, 1, 2);
  EXPECT_EQ(p.Item(31).PageNo, 5);
}

TEST(KeyPath, LevelsMoveWithoutChangingTheCount) {
  TQLVKeyPath p = Path({{10, 1, 3}, {20, 2, 5}});
  // After AddItem the current level stands one past the last item, so the first step up reaches
  // the leaf, page 20, and the second the root, page 10.
  p.DecLevel();
  EXPECT_EQ(p.CurrentPageNo(), 20);
  p.DecLevel();
  EXPECT_EQ(p.CurrentPageNo(), 10);
  p.IncLevel();
  EXPECT_EQ(p.Count(), 2);
  EXPECT_TRUE(p.PageExists(20));
  EXPECT_FALSE(p.PageExists(30));
  p.Clear();
  EXPECT_EQ(p.Count(), 0);
  EXPECT_FALSE(p.PageExists(10));
}

TEST(KeyPath, FractionOfTheIndexBeforeAPosition) {
  // A level's share is its entry number over the product of the counts down to it: 1/4 + 2/(4*10)
  // = 0.25 + 0.05 = 0.3.
  EXPECT_DOUBLE_EQ(Path({{1, 1, 4}, {2, 2, 10}}).GetApproxRecNoInPercents(), 0.3);
  EXPECT_EQ(TQLVKeyPath().GetApproxRecNoInPercents(), 0.0);
  // An entry count of zero yields 0 instead of a division by zero.
  EXPECT_EQ(Path({{1, 0, 0}}).GetApproxRecNoInPercents(), 0.0);
  // Past the 64-bit range of the entry-count product the figure still comes.
  TQLVKeyPath deep;
  deep.AddItem(1, 32767, 65535);
  for (int i = 1; i < 32; ++i) deep.AddItem(i + 1, 1, 65535);
  // The root decides the figure; the second level adds 1/65535², about 2.3e-10, which stays inside
  // the tolerance.
  EXPECT_NEAR(deep.GetApproxRecNoInPercents(), 32767.0 / 65535.0, 1e-9);
}

TEST(KeyPath, ALeafReferenceHoldsOnlyWhereItWasFound) {
  const TQLVRecordID reference{42, 7};
  struct Case {
    const char* move;
    void (*apply)(TQLVKeyPath&);
    bool kept;
  };
  // Moving between levels keeps the reference, while a change to the leaf item or a rebuild of the
  // path drops it, even when the new values equal the old.
  const Case cases[] = {
      {"none", [](TQLVKeyPath&) {}, true},
      {"levels up and back", [](TQLVKeyPath& p) { p.DecLevel(); p.IncLevel(); }, true},
      {"entry moved in place", [](TQLVKeyPath& p) { ++p.Item(1).EntryNo; }, false},
      {"entry count changed", [](TQLVKeyPath& p) { ++p.Item(1).EntryCount; }, false},
      {"other leaf", [](TQLVKeyPath& p) { p.Item(1).PageNo = 21; }, false},
      // Back on the same entry, but no longer the search's word on it.
      {"last item dropped and added again", [](TQLVKeyPath& p) { p.DeleteLastItem(); p.AddItem(20, 2, 5); }, false},
      {"cleared and rebuilt", [](TQLVKeyPath& p) { p.Clear(); p.AddItem(10, 1, 3); p.AddItem(20, 2, 5); }, false},
      {"assigned the same route", [](TQLVKeyPath& p) { p.Assign(Path({{10, 1, 3}, {20, 2, 5}})); }, false},
  };
  for (const Case& c : cases) {
    TQLVKeyPath p = Path({{10, 1, 3}, {20, 2, 5}});
    p.SetLeafReference(reference);
    c.apply(p);
    TQLVRecordID got{-1, 0};
    ASSERT_EQ(p.LeafReference(got), c.kept) << c.move;
    if (c.kept) {
      EXPECT_TRUE(got == reference) << c.move;
    }
  }
  TQLVRecordID got;
  EXPECT_FALSE(Path({{10, 1, 3}}).LeafReference(got)) << "a path no search placed";
}

TEST(KeyPath, CompareOrdersPositionsOfOneTree) {
  EXPECT_EQ(Path({{1, 1, 4}, {7, 3, 9}}).Compare(Path({{1, 1, 4}, {7, 5, 9}})), -1);
  // The first difference from the root decides: entry 2 against 1 gives 1, although the leaf entry
  // 0 is below 5.
  EXPECT_EQ(Path({{1, 2, 4}, {8, 0, 9}}).Compare(Path({{1, 1, 4}, {7, 5, 9}})), 1);
  EXPECT_EQ(Path({{1, 1, 4}, {7, 5, 9}}).Compare(Path({{1, 1, 4}, {7, 5, 9}})), 0);
  ExpectCode(20051, [] { Path({{1, 1, 4}}).Compare(Path({{1, 1, 4}, {7, 5, 9}})); });
  // The same root entry cannot lead to page 7 in one path and page 8 in the other, so these are
  // not paths of one tree.
  ExpectCode(20052, [] { Path({{1, 1, 4}, {7, 5, 9}}).Compare(Path({{1, 1, 4}, {8, 5, 9}})); });
}

TEST(KeyPathCache, APathComesBackOnlyForItsRecordAndState) {
  TQLVKeyPathCache cache;
  const TQLVRecordID r1{3, 4};
  const TQLVRecordID r2{3, 5};
  constexpr uint32_t S = 40;
  // The first request makes the session's item with an empty path; SetKeyPath needs that item to
  // exist.
  EXPECT_EQ(cache.GetKeyPath(7, r1, false, S)->Count(), 0);
  cache.SetKeyPath(7, r1, Path({{1, 1, 4}, {2, 2, 10}}), S);
  EXPECT_EQ(cache.GetKeyPath(7, r1, false, S)->Count(), 2);
  EXPECT_EQ(cache.GetKeyPath(7, r1, true, S)->Count(), 0);  // a jump to the first or last record
  // The jump emptied the stored path for good, so an ordinary request no longer finds it.
  EXPECT_EQ(cache.GetKeyPath(7, r1, false, S)->Count(), 0);

  cache.SetKeyPath(7, r1, Path({{1, 1, 4}}), S);
  EXPECT_EQ(cache.GetKeyPath(7, r2, false, S)->Count(), 0);
  EXPECT_EQ(cache.GetKeyPath(7, r1, false, S)->Count(), 0) << "another record empties the stored path";

  // A change committed meanwhile: the path is not walked again.
  cache.SetKeyPath(7, r1, Path({{1, 1, 4}}), S);
  EXPECT_EQ(cache.GetKeyPath(7, r1, false, S + 1)->Count(), 0);
  cache.SetKeyPath(7, r1, Path({{1, 1, 4}}), S + 1);
  EXPECT_EQ(cache.GetKeyPath(7, r1, false, S + 1)->Count(), 1);
}

TEST(KeyPathCache, ClearAndUnknownSessions) {
  TQLVKeyPathCache cache;
  cache.GetKeyPath(7, {1, 1}, false, 0);
  cache.GetKeyPath(8, {1, 1}, false, 0);
  EXPECT_EQ(cache.ItemCount(), 2);
  cache.Clear(7);
  EXPECT_EQ(cache.ItemCount(), 1);
  // Session 7 was just cleared and has no item to store into; the count of 1 in the text is
  // session 8's.
  const std::string text = ExpectCode(11630, [&] { cache.SetKeyPath(7, {12, 34}, TQLVKeyPath(), 0); });
  EXPECT_NE(text.find("SessionID = 7, RecordID.PageNo = 12, RecordID.PageItemNo = 34, Items.Count = 1"),
            std::string::npos)
      << text;
  // -1 stands for all sessions, which here leaves nothing of session 8.
  cache.Clear(-1);
  EXPECT_EQ(cache.ItemCount(), 0);
}

}  // namespace
}  // namespace qlv
