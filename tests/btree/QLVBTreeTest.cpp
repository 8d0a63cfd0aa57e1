// Tree shapes by hand: an index of 1,000-byte leaf entries, four to a page,
// so that a handful of keys shows every split and merge.
#include "engine/btree/QLVBTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "btree/BTreeTestTree.h"
#include "engine/base/QLVCoding.h"
#include "engine/btree/QLVBTreePage.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using btreetest::Column;
using btreetest::kSession;
using btreetest::RawPage;
using btreetest::TestTree;
using btreetest::Text;
using test::ExpectCode;

class FourPerPage : public ::testing::Test {
 protected:
  FourPerPage() : t({{u"T", aftString, 992}}) {}
  void SetUp() override {
    t.Create();
    ASSERT_EQ(t.KeyRef().KeySize(), 994);
  }
  std::vector<uint8_t> K(const std::string& s) { return t.Key({{Text(s)}}); }
  void Insert(const std::string& s, uint16_t item = 1) { t.Insert(K(s), {1, item}); }
  bool Delete(const std::string& s, uint16_t item = 1) { return t.Delete(K(s), {1, item}); }
  std::vector<std::string> Texts(const RawPage& p) {
    std::vector<std::string> out;
    for (const auto& key : p.keys) out.emplace_back(reinterpret_cast<const char*>(key.data() + 1));
    return out;
  }

  TestTree t;
};

TEST_F(FourPerPage, TheFifthInsertSplitsTheRootInPlace) {
  const int32_t rootNo = t.tree.RootPageNo();
  for (const char* s : {"d", "b", "a", "c"}) Insert(s);
  RawPage root = t.Read(rootNo);
  EXPECT_TRUE(root.isLeaf);
  EXPECT_EQ(Texts(root), (std::vector<std::string>{"a", "b", "c", "d"}));

  Insert("e");
  EXPECT_EQ(t.tree.RootPageNo(), rootNo);
  root = t.Read(rootNo);
  EXPECT_TRUE(root.isRoot);
  EXPECT_FALSE(root.isLeaf);
  ASSERT_EQ(root.count, 2);
  EXPECT_EQ(root.keys[0], std::vector<uint8_t>(994, 0));
  EXPECT_EQ(root.keys[1], K("c"));
  RawPage left = t.Read(root.Child(0));
  RawPage right = t.Read(root.Child(1));
  EXPECT_EQ(Texts(left), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Texts(right), (std::vector<std::string>{"c", "d", "e"}));
  EXPECT_FALSE(left.isRoot);
  EXPECT_FALSE(right.isRoot);
  EXPECT_TRUE(left.isLeaf && right.isLeaf);
  EXPECT_EQ(left.left, -1);
  EXPECT_EQ(left.right, right.pageNo);
  EXPECT_EQ(right.left, left.pageNo);
  EXPECT_EQ(right.right, -1);
  t.Walk();
}

TEST_F(FourPerPage, ASplitWithARightNeighbourRelinksThreePages) {
  for (const char* s : {"a", "b", "c", "d", "e"}) Insert(s);
  const int32_t leftNo = t.Read(t.tree.RootPageNo()).Child(0);
  const int32_t rightNo = t.Read(t.tree.RootPageNo()).Child(1);
  for (const char* s : {"a1", "a2", "a3"}) Insert(s);  // into the left leaf, which splits
  RawPage root = t.Read(t.tree.RootPageNo());
  ASSERT_EQ(root.count, 3);
  EXPECT_EQ(root.Child(0), leftNo);
  EXPECT_EQ(root.Child(2), rightNo);
  EXPECT_EQ(root.keys[1], K("a2"));
  RawPage left = t.Read(leftNo);
  RawPage fresh = t.Read(root.Child(1));
  RawPage right = t.Read(rightNo);
  EXPECT_EQ(Texts(left), (std::vector<std::string>{"a", "a1"}));
  EXPECT_EQ(Texts(fresh), (std::vector<std::string>{"a2", "a3", "b"}));
  EXPECT_EQ(left.right, fresh.pageNo);
  EXPECT_EQ(fresh.left, leftNo);
  EXPECT_EQ(fresh.right, rightNo);
  EXPECT_EQ(right.left, fresh.pageNo);
  t.Walk();
}

// Keys arriving in ascending order leave full pages behind: the last page
// of a level that overflows at its end gives only the new entry to a new
// right neighbour. Any other overflow halves the page.
TEST_F(FourPerPage, AnOverflowAtTheEndOfALevelMovesOnlyTheNewEntry) {
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("k" + std::to_string(10 + i));
  for (const std::string& key : keys) Insert(key);
  // Level by level from the root; the first page of a level is the left
  // half of a root split.
  std::vector<std::vector<RawPage>> levels{{t.Read(t.tree.RootPageNo())}};
  while (!levels.back().front().isLeaf) {
    std::vector<RawPage> below;
    for (const RawPage& p : levels.back()) {
      for (int32_t k = 0; k < p.count; ++k) below.push_back(t.Read(p.Child(k)));
    }
    levels.push_back(std::move(below));
  }
  ASSERT_GE(levels.size(), 3u);
  for (size_t level = 1; level < levels.size(); ++level) {
    const std::vector<RawPage>& pages = levels[level];
    EXPECT_EQ(pages.front().count, 2) << "level " << level;
    for (size_t i = 1; i + 1 < pages.size(); ++i) EXPECT_EQ(pages[i].count, 4) << "level " << level << " page " << i;
  }
  const RawPage last = levels.back().back();
  EXPECT_EQ(Texts(last), (std::vector<std::string>{"k48", "k49"}));
  EXPECT_EQ(t.Walk().size(), keys.size());

  // Inside the last leaf: halves.
  for (const char* s : {"k485", "k486", "k487"}) Insert(s);
  const RawPage halved = t.Read(last.pageNo);
  EXPECT_EQ(Texts(halved), (std::vector<std::string>{"k48", "k485"}));
  EXPECT_EQ(Texts(t.Read(halved.right)), (std::vector<std::string>{"k486", "k487", "k49"}));
  EXPECT_EQ(t.Walk().size(), keys.size() + 3);
}

TEST_F(FourPerPage, KeysEqualToASeparatorGoRight) {
  for (const char* s : {"a", "b", "c", "d", "e"}) Insert(s);
  Insert("c", 2);
  Insert("bb", 3);
  RawPage root = t.Read(t.tree.RootPageNo());
  EXPECT_EQ(t.Read(root.Child(1)).count, 4);
  EXPECT_EQ(Texts(t.Read(root.Child(0))), (std::vector<std::string>{"a", "b", "bb"}));
}

TEST_F(FourPerPage, ADeleteWithAnotherRecordIDAnswersFalseAndMarksNothing) {
  for (const char* s : {"a", "b", "c", "d", "e", "f", "g"}) Insert(s);
  t.source.Commit();
  const int64_t updates = t.source.updates;
  EXPECT_FALSE(Delete("c", 2));
  EXPECT_FALSE(Delete("zz"));
  EXPECT_EQ(t.source.updates, updates);
  EXPECT_EQ(t.source.cache.UpdatedPageCount(), 0);
  EXPECT_TRUE(t.source.Balanced());
  EXPECT_TRUE(Delete("c", 1));
  EXPECT_GT(t.source.cache.UpdatedPageCount(), 0);
}

TEST_F(FourPerPage, EqualKeysAcrossLeavesAreFoundByDeleteAndByTheLastEqualSearch) {
  for (const char* s : {"a", "z"}) Insert(s);
  for (uint16_t i = 1; i <= 9; ++i) Insert("m", static_cast<uint16_t>(10 + i));
  const auto entries = t.Walk();
  std::set<int32_t> leaves;
  for (const auto& e : entries) {
    if (t.Cmp(e.key, K("m")) == 0) leaves.insert(e.pageNo);
  }
  ASSERT_GE(leaves.size(), 3u);

  TQLVKeyPath last;
  ASSERT_TRUE(t.tree.FindByCondition(kSession, false, K("m").data(), scEqual, last));
  EXPECT_EQ(last.Item(last.Count() - 1).PageNo, entries[entries.size() - 2].pageNo);
  EXPECT_EQ(last.Item(last.Count() - 1).EntryNo, entries[entries.size() - 2].entryNo);
  TQLVKeyPath first;
  ASSERT_TRUE(t.tree.FindByCondition(kSession, true, K("m").data(), scEqual, first));
  EXPECT_EQ(t.tree.ReadReference(kSession, first), entries[1].rid);

  for (uint16_t i : {19, 11, 15, 12, 18, 13, 17, 14, 16}) {
    EXPECT_TRUE(Delete("m", i)) << i;
    t.Walk();
  }
  EXPECT_EQ(t.Walk().size(), 2u);
}

// Removing at a position a search found: among equal keys only the entry
// of the record the position names goes, and a position that names
// another record (or none) changes nothing.
TEST_F(FourPerPage, ADeleteAtAFoundPositionRemovesThatRecordsEntryOnly) {
  for (const char* s : {"a", "z"}) Insert(s);
  for (uint16_t i = 1; i <= 9; ++i) Insert("m", static_cast<uint16_t>(10 + i));
  t.source.Commit();
  TQLVKeyPath position;
  ASSERT_TRUE(t.tree.FindEntry(kSession, K("m").data(), {1, 15}, position));
  const int64_t updates = t.source.updates;
  EXPECT_FALSE(t.tree.DeleteEntryAt(kSession, {1, 14}, position));
  TQLVKeyPath elsewhere = position;
  elsewhere.Item(elsewhere.Count() - 1).EntryNo = 999;
  EXPECT_FALSE(t.tree.DeleteEntryAt(kSession, {1, 15}, elsewhere));
  EXPECT_FALSE(t.tree.DeleteEntryAt(kSession, {1, 15}, TQLVKeyPath()));
  EXPECT_EQ(t.source.updates, updates);
  EXPECT_TRUE(t.source.Balanced());

  // An insert place given for another key is refused as well.
  TQLVKeyPath place;
  ASSERT_EQ(t.tree.FindInsertPosition(kSession, K("b").data(), place), TQLVBTree::TQLVHasKey::kNo);
  EXPECT_FALSE(t.tree.InsertEntryAt(kSession, K("0").data(), {1, 40}, place));
  EXPECT_EQ(t.source.updates, updates);

  ASSERT_TRUE(t.tree.DeleteEntryAt(kSession, {1, 15}, position));
  // Equal keys keep no particular order among themselves.
  std::vector<uint16_t> left;
  for (const auto& e : t.Walk()) {
    if (t.Cmp(e.key, K("m")) == 0) left.push_back(e.rid.PageItemNo);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<uint16_t>{11, 12, 13, 14, 16, 17, 18, 19}));
  EXPECT_FALSE(t.tree.FindEntry(kSession, K("m").data(), {1, 15}, position));
  t.tree.CheckIntegrity(kSession);
}

// A place given to InsertEntryAt by hand in a leaf of "a c e g": taken only
// where the leaf's own search would put the key, whether the neighbours
// show it or, next to an equal key, the search does; the walk then holds
// the key there and in order.
TEST(BTreeInsertAt, TakesAPlaceOnlyWhereTheSearchWouldPutTheKey) {
  struct Case {
    const char* key;
    int32_t entryNo;
    bool taken;
  };
  const Case cases[] = {
      {"0", 0, true},  {"0", 1, false}, {"b", 1, true},  {"b", 0, false}, {"b", 2, false},
      {"f", 3, true},  {"f", 4, false}, {"h", 4, true},  {"h", 3, false}, {"c", 1, true},
      {"c", 2, false}, {"c", 0, false},
  };
  for (const Case& c : cases) {
    TestTree t({{u"T", aftString, 992}});
    t.Create();
    const auto key = [&](const std::string& s) { return t.Key({{Text(s)}}); };
    uint16_t item = 1;
    for (const char* s : {"a", "c", "e", "g"}) t.Insert(key(s), {1, item++});
    TQLVKeyPath place;
    t.tree.FindInsertPosition(kSession, key("a").data(), place);
    ASSERT_EQ(place.Count(), 1) << "one leaf";
    place.Item(0).EntryNo = c.entryNo;
    const int64_t updates = t.source.updates;
    EXPECT_EQ(t.tree.InsertEntryAt(kSession, key(c.key).data(), {2, 1}, place), c.taken) << c.key << " at " << c.entryNo;
    const auto entries = t.Walk();
    if (!c.taken) {
      EXPECT_EQ(t.source.updates, updates) << c.key << " at " << c.entryNo;
      EXPECT_EQ(entries.size(), 4u);
      continue;
    }
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[static_cast<size_t>(c.entryNo)].rid, (TQLVRecordID{2, 1})) << c.key << " at " << c.entryNo;
    EXPECT_EQ(t.Cmp(entries[static_cast<size_t>(c.entryNo)].key, key(c.key)), 0);
  }
}

// Runs of equal keys hundreds long, inside one leaf and across leaves: a
// delete by key and record takes that record's entry and no other,
// wherever in the run the search lands, and one already taken is not found.
TEST(BTreeEqualKeys, ADeleteTakesItsRecordsEntryWhereverTheSearchLandsInItsRun) {
  TestTree t({{u"N", aftInteger}});
  t.Create();
  std::vector<std::pair<int32_t, TQLVRecordID>> live;
  uint16_t item = 0;
  for (const auto& [key, count] : {std::pair{1, 40}, std::pair{2, 900}, std::pair{3, 40}}) {
    for (int32_t i = 0; i < count; ++i) live.emplace_back(key, TQLVRecordID{key, ++item});
  }
  std::mt19937 rng(11);
  std::shuffle(live.begin(), live.end(), rng);
  for (const auto& [key, rid] : live) t.Insert(t.Key({{btreetest::I32(key)}}), rid);
  std::set<int32_t> leaves;
  for (const auto& e : t.Walk()) leaves.insert(e.pageNo);
  ASSERT_GE(leaves.size(), 3u);

  const auto holds = [&] {
    std::vector<std::pair<int32_t, uint16_t>> expected;
    std::vector<std::pair<int32_t, uint16_t>> actual;
    for (const auto& [key, rid] : live) expected.emplace_back(key, rid.PageItemNo);
    for (const auto& e : t.Walk()) actual.emplace_back(DecodeFixed<int32_t>(e.key.data() + 1), e.rid.PageItemNo);
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    return actual == expected;
  };
  std::shuffle(live.begin(), live.end(), rng);
  while (!live.empty()) {
    const auto [key, rid] = live.back();
    live.pop_back();
    ASSERT_TRUE(t.Delete(t.Key({{btreetest::I32(key)}}), rid)) << key << " " << rid.PageItemNo;
    ASSERT_FALSE(t.Delete(t.Key({{btreetest::I32(key)}}), rid)) << key << " " << rid.PageItemNo;
    if (live.size() % 97 == 0) {
      ASSERT_TRUE(holds()) << live.size() << " left";
    }
  }
  EXPECT_TRUE(t.Walk().empty());
}

// The append check reads the leaf a kept place ends with and vouches for a
// key only where the descent would put it: after every entry of the
// rightmost leaf, as many entries in it as the place says.
TEST_F(FourPerPage, AnAppendPlaceHoldsOnlyAtTheRightEndOfItsLeafAsItWas) {
  const std::vector<std::string> keys{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  for (const std::string& key : keys) Insert(key);
  TQLVKeyPath last;
  ASSERT_EQ(t.tree.FindInsertPosition(kSession, K("k").data(), last), TQLVBTree::TQLVHasKey::kNo);
  ASSERT_GT(last.Count(), 1);
  const TQLVKeyPathItem leaf = last.Item(last.Count() - 1);
  ASSERT_EQ(leaf.EntryNo, leaf.EntryCount);
  TQLVKeyPath inner;
  ASSERT_EQ(t.tree.FindInsertPosition(kSession, K("b0").data(), inner), TQLVBTree::TQLVHasKey::kNo);
  inner.Item(inner.Count() - 1).EntryNo = inner.Item(inner.Count() - 1).EntryCount;

  const int64_t gets = t.source.gets;
  EXPECT_TRUE(t.tree.AppendsAt(kSession, K("k").data(), last));
  EXPECT_EQ(t.source.gets, gets + 1) << "the leaf only";
  struct Case {
    const char* what;
    std::string key;
    std::function<void(TQLVKeyPath&)> change;
  };
  const Case cases[] = {
      {"the last key again", "j", [](TQLVKeyPath&) {}},
      {"a key before the last", "i5", [](TQLVKeyPath&) {}},
      {"an entry fewer than the leaf holds", "k",
       [](TQLVKeyPath& p) {
         --p.Item(p.Count() - 1).EntryCount;
         --p.Item(p.Count() - 1).EntryNo;
       }},
      {"a place inside the leaf", "k", [](TQLVKeyPath& p) { --p.Item(p.Count() - 1).EntryNo; }},
      {"another root", "k", [](TQLVKeyPath& p) { ++p.Item(0).PageNo; }},
      {"no levels", "k", [](TQLVKeyPath& p) { p.Clear(); }},
  };
  for (const Case& c : cases) {
    TQLVKeyPath place = last;
    c.change(place);
    EXPECT_FALSE(t.tree.AppendsAt(kSession, K(c.key).data(), place)) << c.what;
  }
  // A leaf with a right neighbour, whatever its own last key.
  EXPECT_FALSE(t.tree.AppendsAt(kSession, K("zz").data(), inner));
  // The leaf split since: it keeps fewer entries and gets a neighbour.
  Insert("k");
  Insert("l");
  TQLVKeyPath grown = last;
  grown.Item(grown.Count() - 1).EntryNo = leaf.EntryCount + 2;
  grown.Item(grown.Count() - 1).EntryCount = leaf.EntryCount + 2;
  EXPECT_FALSE(t.tree.AppendsAt(kSession, K("m").data(), grown));
  // Its entries gone and the page freed: a leaf no longer.
  for (const char* key : {"k", "l"}) ASSERT_TRUE(Delete(key));
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) ASSERT_TRUE(Delete(*it));
  EXPECT_FALSE(t.tree.AppendsAt(kSession, K("k").data(), last));
  EXPECT_TRUE(t.source.Balanced());
}

// A removal that names the entries beside it from its own leaf: every
// entry of a tree of several leaves with equal keys, and of a root that is
// a leaf; the sides must be the walk's neighbours, and where one lies in
// another leaf nothing may change (the caller steps there first).
TEST(BTreeDeleteNamingSides, AgreesWithTheWalk) {
  for (const bool oneLeaf : {true, false}) {
    TestTree t({{u"T", aftString, 992}});
    t.Create();
    const auto key = [&](const std::string& s) { return t.Key({{Text(s)}}); };
    uint16_t item = 0;
    for (const char* s : {"b", "a", "c"}) t.Insert(key(s), {1, ++item});
    if (!oneLeaf) {
      for (const char* s : {"d", "e", "f", "g", "h", "i", "j", "k"}) t.Insert(key(s), {1, ++item});
      for (int i = 0; i < 6; ++i) t.Insert(key("m"), {1, ++item});
    }
    t.source.Commit();
    const auto entries = t.Walk();
    ASSERT_EQ(entries.size(), oneLeaf ? 3u : 17u);
    int beyond = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(std::to_string(oneLeaf) + " entry " + std::to_string(i));
      TQLVKeyPath position;
      ASSERT_TRUE(t.tree.FindEntry(kSession, entries[i].key.data(), entries[i].rid, position));
      const bool hasPrior = i > 0;
      const bool hasNext = i + 1 < entries.size();
      const bool inLeaf = (!hasPrior || entries[i - 1].pageNo == entries[i].pageNo) &&
                          (!hasNext || entries[i + 1].pageNo == entries[i].pageNo);
      const int64_t updates = t.source.updates;
      TQLVBTree::TQLVEntrySides sides;
      const auto result = t.tree.DeleteEntryNamingSides(kSession, entries[i].rid, position, i % 2 == 0, sides);
      if (!inLeaf) {
        ++beyond;
        EXPECT_EQ(result, TQLVBTree::TQLVSidesResult::kBeyondLeaf);
        EXPECT_EQ(t.source.updates, updates);
        EXPECT_EQ(t.Walk().size(), entries.size());
        continue;
      }
      ASSERT_EQ(result, TQLVBTree::TQLVSidesResult::kDeleted);
      EXPECT_EQ(sides.HasPrior, hasPrior);
      EXPECT_EQ(sides.HasNext, hasNext);
      if (hasPrior) { EXPECT_EQ(sides.Prior, entries[i - 1].rid); }
      if (hasNext) { EXPECT_EQ(sides.Next, entries[i + 1].rid); }
      const auto left = t.Walk();
      ASSERT_EQ(left.size(), entries.size() - 1);
      for (size_t k = 0; k < left.size(); ++k) EXPECT_EQ(left[k].rid, entries[k < i ? k : k + 1].rid);
      t.tree.CheckIntegrity(kSession);
      t.source.Rollback();
    }
    EXPECT_EQ(beyond > 0, !oneLeaf);
  }
}

// A kept position is checked before use when asked: after its leaf
// changed (same entry count, another record at its place), or under
// another record, nothing is removed.
TEST_F(FourPerPage, ADeleteNamingItsSidesRefusesAStalePosition) {
  Insert("a", 1);
  Insert("b", 2);
  Insert("c", 3);
  t.source.Commit();
  TQLVKeyPath position;
  ASSERT_TRUE(t.tree.FindEntry(kSession, K("c").data(), {1, 3}, position));
  TQLVBTree::TQLVEntrySides sides;
  EXPECT_EQ(t.tree.DeleteEntryNamingSides(kSession, {1, 2}, position, false, sides),
            TQLVBTree::TQLVSidesResult::kRefused);
  ASSERT_TRUE(Delete("a", 1));
  Insert("d", 4);
  int64_t updates = t.source.updates;
  EXPECT_EQ(t.tree.DeleteEntryNamingSides(kSession, {1, 3}, position, true, sides),
            TQLVBTree::TQLVSidesResult::kRefused);
  EXPECT_EQ(t.source.updates, updates);
  ASSERT_TRUE(Delete("b", 2));
  // Now "c" is entry 0 of two: the count differs.
  position.Item(position.Count() - 1).EntryNo = 0;
  updates = t.source.updates;
  EXPECT_EQ(t.tree.DeleteEntryNamingSides(kSession, {1, 3}, position, true, sides),
            TQLVBTree::TQLVSidesResult::kRefused);
  EXPECT_EQ(t.source.updates, updates);
  EXPECT_EQ(t.Walk().size(), 2u);
  // Without the route check the same position is taken as it is.
  EXPECT_EQ(t.tree.DeleteEntryNamingSides(kSession, {1, 3}, position, false, sides),
            TQLVBTree::TQLVSidesResult::kDeleted);
  EXPECT_TRUE(sides.HasNext);
  EXPECT_EQ(sides.Next, (TQLVRecordID{1, 4}));
  EXPECT_FALSE(sides.HasPrior);
}

// The levels above a checked leaf are read only where the removal needs
// them: a position whose node level no longer holds (its entry count
// differs) still removes an entry with both sides in a leaf that keeps
// more than half its room, and leaves the tree a search's removal would;
// one that would merge the leaf or name a side beyond it is refused, with
// nothing changed.
TEST_F(FourPerPage, ADeleteNamingItsSidesReadsTheNodeLevelsOnlyWhenItNeedsThem) {
  uint16_t item = 0;
  for (const char* s : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}) Insert(s, ++item);
  // A leaf of four entries, where a removal from its middle does not merge.
  for (const char* s : {"ea", "eb"}) Insert(s, ++item);
  t.source.Commit();
  const auto entries = t.Walk();
  std::map<int32_t, int32_t> leafCounts;
  for (const auto& e : entries) ++leafCounts[e.pageNo];
  int deleted = 0;
  int refused = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    TQLVKeyPath position;
    ASSERT_TRUE(t.tree.FindEntry(kSession, entries[i].key.data(), entries[i].rid, position));
    ASSERT_GT(position.Count(), 1);
    position.Item(0).EntryCount += 1;
    const int32_t count = leafCounts[entries[i].pageNo];
    const bool inLeaf = entries[i].entryNo > 0 && entries[i].entryNo + 1 < count;
    // Four to a page: a leaf left with two entries or fewer is under half.
    const bool merges = count - 1 <= 2;
    const int64_t updates = t.source.updates;
    TQLVBTree::TQLVEntrySides sides;
    const auto result = t.tree.DeleteEntryNamingSides(kSession, entries[i].rid, position, true, sides);
    if (!inLeaf || merges) {
      ++refused;
      EXPECT_EQ(result, TQLVBTree::TQLVSidesResult::kRefused);
      EXPECT_EQ(t.source.updates, updates);
      continue;
    }
    ++deleted;
    ASSERT_EQ(result, TQLVBTree::TQLVSidesResult::kDeleted);
    EXPECT_EQ(sides.Prior, entries[i - 1].rid);
    EXPECT_EQ(sides.Next, entries[i + 1].rid);
    const auto left = t.Walk();
    t.tree.CheckIntegrity(kSession);
    t.source.Rollback();
    ASSERT_TRUE(t.Delete(entries[i].key, entries[i].rid));
    const auto bySearch = t.Walk();
    ASSERT_EQ(left.size(), bySearch.size());
    for (size_t k = 0; k < left.size(); ++k) {
      EXPECT_EQ(left[k].rid, bySearch[k].rid);
      EXPECT_EQ(left[k].pageNo, bySearch[k].pageNo);
      EXPECT_EQ(left[k].entryNo, bySearch[k].entryNo);
    }
    t.source.Rollback();
  }
  EXPECT_GT(deleted, 0);
  EXPECT_GT(refused, 0);
}

// Twin trees given the same changes, one by search, the other at the
// places FindInsertPosition and FindEntry found: every page, splits, merges
// and separator repairs included, must come out the same, also over
// rolled-back batches; and the insert descent's answer about an equal key
// must hold whenever it claims to be sure.
TEST(BTreeChangeAt, LeavesTheTreeAChangeBySearchLeaves) {
  const std::vector<Column> columns{{u"T", aftString, 300}, {u"N", aftInteger, 0, true}};
  TestTree bySearch(columns);
  TestTree atPosition(columns);
  for (TestTree* t : {&bySearch, &atPosition}) {
    t->Create();
    t->source.Commit();
  }
  std::mt19937 rng(77);
  std::vector<std::pair<std::vector<uint8_t>, TQLVRecordID>> live;
  uint16_t item = 0;
  for (int batch = 0; batch < 24; ++batch) {
    for (int op = 0; op < 300; ++op) {
      if (live.size() < 200 || rng() % 3 == 0) {
        // Few distinct texts: long runs of equal leading parts.
        const std::vector<uint8_t> text = Text(std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 4)));
        const std::vector<uint8_t> key = bySearch.Key({{text}, {btreetest::I32(static_cast<int32_t>(rng() % 3))}});
        const TQLVRecordID rid{batch, ++item};
        const bool present = std::any_of(live.begin(), live.end(), [&](const auto& e) { return e.first == key; });
        TQLVKeyPath position;
        switch (atPosition.tree.FindInsertPosition(kSession, key.data(), position)) {
          case TQLVBTree::TQLVHasKey::kYes: ASSERT_TRUE(present) << "batch " << batch << " op " << op; break;
          case TQLVBTree::TQLVHasKey::kNo: ASSERT_FALSE(present) << "batch " << batch << " op " << op; break;
          case TQLVBTree::TQLVHasKey::kMaybe: break;
        }
        bySearch.Insert(key, rid);
        ASSERT_TRUE(atPosition.tree.InsertEntryAt(kSession, key.data(), rid, position));
        live.emplace_back(key, rid);
        continue;
      }
      const size_t at = rng() % live.size();
      const auto& [key, rid] = live[at];
      ASSERT_TRUE(bySearch.Delete(key, rid));
      TQLVKeyPath position;
      ASSERT_TRUE(atPosition.tree.FindEntry(kSession, key.data(), rid, position));
      ASSERT_TRUE(atPosition.tree.DeleteEntryAt(kSession, rid, position)) << "batch " << batch << " op " << op;
      live[at] = live.back();
      live.pop_back();
    }
    if (batch % 5 == 4) {
      for (TestTree* t : {&bySearch, &atPosition}) t->source.Rollback();
      // The rolled-back batch's changes are gone from both: start over
      // from what the trees hold.
      live.clear();
      for (const auto& e : bySearch.Walk()) live.emplace_back(e.key, e.rid);
    } else {
      for (TestTree* t : {&bySearch, &atPosition}) t->source.Commit();
    }
    ASSERT_NO_THROW(atPosition.tree.CheckIntegrity(kSession));
    const auto expected = bySearch.Walk();
    const auto actual = atPosition.Walk();
    ASSERT_FALSE(::testing::Test::HasFailure()) << "batch " << batch;
    ASSERT_EQ(actual.size(), expected.size()) << "batch " << batch;
    for (size_t i = 0; i < actual.size(); ++i) {
      ASSERT_EQ(actual[i].key, expected[i].key) << "batch " << batch << " entry " << i;
      ASSERT_EQ(actual[i].rid, expected[i].rid) << "batch " << batch << " entry " << i;
      ASSERT_EQ(actual[i].pageNo, expected[i].pageNo) << "batch " << batch << " entry " << i;
      ASSERT_EQ(actual[i].entryNo, expected[i].entryNo) << "batch " << batch << " entry " << i;
    }
    EXPECT_EQ(atPosition.source.StorePages(), bySearch.source.StorePages());
  }
}

// A run of equal keys wider than a node: an equality search goes on from
// child to child only while the next separator equals the key, at every
// level, and stops at the first child that cannot hold it.
TEST_F(FourPerPage, ARunOfEqualKeysAcrossNodesIsWalkedChildByChild) {
  for (const char* s : {"a", "l", "n", "z"}) Insert(s);
  constexpr uint16_t kRun = 40;
  std::vector<uint16_t> items;
  for (uint16_t i = 0; i < kRun; ++i) items.push_back(static_cast<uint16_t>(100 + i));
  std::mt19937 rng(7);
  std::shuffle(items.begin(), items.end(), rng);
  for (uint16_t item : items) Insert("m", item);
  TQLVKeyPath depth;
  ASSERT_TRUE(t.tree.GetFirstPosition(kSession, depth));
  ASSERT_GE(depth.Count(), 3) << "the run should span several nodes";

  std::shuffle(items.begin(), items.end(), rng);
  for (size_t n = 0; n < items.size(); ++n) {
    const auto entries = t.Walk();
    for (size_t k = n; k < items.size(); ++k) {
      TQLVKeyPath position;
      ASSERT_TRUE(t.tree.FindEntry(kSession, K("m").data(), {1, items[k]}, position)) << items[k];
      EXPECT_EQ(t.tree.ReadReference(kSession, position), (TQLVRecordID{1, items[k]}));
    }
    TQLVKeyPath first;
    ASSERT_TRUE(t.tree.FindByCondition(kSession, true, K("m").data(), scEqual, first));
    EXPECT_EQ(t.tree.ReadReference(kSession, first), entries[2].rid);
    TQLVKeyPath none;
    EXPECT_FALSE(t.tree.FindEntry(kSession, K("m").data(), {1, 99}, none));
    EXPECT_FALSE(t.tree.FindByCondition(kSession, true, K("mm").data(), scEqual, none));
    EXPECT_FALSE(Delete("m", 99));
    ASSERT_TRUE(Delete("m", items[n])) << items[n];
  }
  EXPECT_EQ(t.Walk().size(), 4u);
  t.tree.CheckIntegrity(kSession);
}

// Without a key every child is visited and an entry is known by its record
// alone, in whichever leaf it lies.
TEST_F(FourPerPage, WithoutAKeyAnEntryIsFoundAndDeletedByItsRecord) {
  std::vector<std::string> texts;
  for (char c = 'a'; c <= 'y'; ++c) texts.emplace_back(1, c);
  for (size_t i = 0; i < texts.size(); ++i) Insert(texts[i], static_cast<uint16_t>(10 + i));
  TQLVKeyPath depth;
  ASSERT_TRUE(t.tree.GetFirstPosition(kSession, depth));
  ASSERT_GE(depth.Count(), 3);
  for (size_t i = 0; i < texts.size(); ++i) {
    TQLVKeyPath position;
    ASSERT_TRUE(t.tree.FindEntry(kSession, nullptr, {1, static_cast<uint16_t>(10 + i)}, position)) << texts[i];
    EXPECT_EQ(t.tree.ReadReference(kSession, position), (TQLVRecordID{1, static_cast<uint16_t>(10 + i)}));
  }
  // Nor does a search by condition narrow anything: it lands on either end.
  for (TQLVSearchCondition c : {scEqual, scLower, scGreaterEqual}) {
    TQLVKeyPath first;
    TQLVKeyPath last;
    ASSERT_TRUE(t.tree.FindByCondition(kSession, true, nullptr, c, first));
    ASSERT_TRUE(t.tree.FindByCondition(kSession, false, nullptr, c, last));
    EXPECT_EQ(t.tree.ReadReference(kSession, first), (TQLVRecordID{1, 10}));
    EXPECT_EQ(t.tree.ReadReference(kSession, last), (TQLVRecordID{1, 34}));
  }
  TQLVKeyPath none;
  EXPECT_FALSE(t.tree.FindEntry(kSession, nullptr, {1, 99}, none));
  EXPECT_FALSE(t.tree.DeleteEntry(kSession, nullptr, {1, 99}));
  ASSERT_TRUE(t.tree.DeleteEntry(kSession, nullptr, {1, 34}));  // "y", in the last leaf
  ASSERT_TRUE(t.tree.DeleteEntry(kSession, nullptr, {1, 10}));  // "a", in the first
  std::vector<std::string> left;
  for (const auto& e : t.Walk()) left.emplace_back(reinterpret_cast<const char*>(e.key.data() + 1));
  EXPECT_EQ(left, std::vector<std::string>(texts.begin() + 1, texts.end() - 1));
  t.tree.CheckIntegrity(kSession);
}

TEST_F(FourPerPage, ConditionsBeyondTheEndsFindNothing) {
  for (const char* s : {"b", "c", "d", "e", "f", "g", "h"}) Insert(s);
  TQLVKeyPath p;
  EXPECT_FALSE(t.tree.FindByCondition(kSession, true, K("h").data(), scGreater, p));
  EXPECT_FALSE(t.tree.FindByCondition(kSession, false, K("h").data(), scGreater, p));
  EXPECT_FALSE(t.tree.FindByCondition(kSession, true, K("a").data(), scLowerEqual, p));
  EXPECT_FALSE(t.tree.FindByCondition(kSession, false, K("a").data(), scLower, p));
  EXPECT_TRUE(t.tree.FindByCondition(kSession, false, K("h").data(), scLowerEqual, p));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.Walk().back().key.data() + 1)), "h");
}

// A leaf that is the first child of its node merges into its left
// neighbour under another node: the nearest ancestor separator that is not
// an entry 0 takes the node's new lowest key.
TEST_F(FourPerPage, AMergeAcrossParentsRepairsTheAncestorSeparator) {
  bool tested = false;
  for (uint32_t seed = 1; seed < 200 && !tested; ++seed) {
    TestTree tree({{u"T", aftString, 992}});
    tree.Create();
    std::mt19937 rng(seed);
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i) {
      std::string s = std::to_string(1000 + rng() % 9000);
      keys.push_back(s);
      tree.Insert(tree.Key({{Text(s)}}), {1, 1});
    }
    RawPage root = tree.Read(tree.tree.RootPageNo());
    if (root.isLeaf || root.count < 2 || tree.Read(root.Child(0)).isLeaf) continue;
    for (int32_t j = 1; j < root.count && !tested; ++j) {
      RawPage node = tree.Read(root.Child(j));
      RawPage cousin = tree.Read(tree.Read(root.Child(j - 1)).Child(tree.Read(root.Child(j - 1)).count - 1));
      RawPage child = tree.Read(node.Child(0));
      if (node.count < 4 || child.count > 3 || child.count + cousin.count - 1 > 4 || !child.isLeaf) continue;
      const std::vector<uint8_t> newLowest = node.keys[1];
      ASSERT_TRUE(tree.Delete(child.keys[0], child.Record(0)));
      RawPage after = tree.Read(tree.tree.RootPageNo());
      EXPECT_EQ(after.keys[static_cast<size_t>(j)], newLowest) << "seed " << seed;
      EXPECT_EQ(tree.Read(after.Child(j)).count, node.count - 1);
      EXPECT_EQ(tree.Read(cousin.pageNo).count, cousin.count + child.count - 1);
      tree.Walk();
      tree.tree.CheckIntegrity(kSession);
      tested = true;
    }
  }
  EXPECT_TRUE(tested) << "no tree of the wanted shape came about";
}

TEST_F(FourPerPage, FreeAllPagesLeavesTheRootOrNothing) {
  for (int i = 0; i < 60; ++i) Insert(std::to_string(100 + i * 7 % 60));
  t.source.Commit();
  EXPECT_GT(t.source.StorePages(), 10);
  t.tree.DropIndex(kSession, true);
  t.source.Commit();
  EXPECT_EQ(t.source.StorePages(), 1);
  RawPage root = t.Read(t.tree.RootPageNo());
  EXPECT_TRUE(root.isRoot && root.isLeaf);
  EXPECT_EQ(root.count, 0);
  Insert("again");
  EXPECT_EQ(t.Walk().size(), 1u);
  t.tree.DropIndex(kSession, false);
  t.source.Commit();
  EXPECT_EQ(t.source.StorePages(), 0);
}

// A page is marked before its first change: when a split cannot get its
// new page, the rollback gives back the tree as it was committed.
TEST_F(FourPerPage, AFailedSplitIsUndoneByTheRollback) {
  for (int i = 0; i < 24; ++i) Insert(std::to_string(100 + i * 5 % 24));
  t.source.Commit();
  const auto before = t.Walk();
  for (int32_t allowed = 0; allowed < 3; ++allowed) {
    // Inserts into the fullest part of the tree until one needs more pages
    // than allowed.
    t.source.failAddAfter = static_cast<int32_t>(t.source.adds) + allowed;
    int32_t code = 0;
    for (int i = 0; i < 8 && code == 0; ++i) code = test::CodeOf([&] { Insert("1" + std::to_string(i), 9); });
    EXPECT_EQ(code, 99002) << allowed;
    t.source.failAddAfter = -1;
    EXPECT_TRUE(t.source.Balanced());
    // Another session still sees every committed page as it was.
    for (const auto& e : before) {
      const RawPage shared = t.Read(e.pageNo, kSession + 1);
      ASSERT_LT(e.entryNo, shared.count);
      EXPECT_EQ(shared.keys[static_cast<size_t>(e.entryNo)], e.key);
    }
    t.source.Rollback();
    const auto after = t.Walk();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].key, before[i].key);
    t.tree.CheckIntegrity(kSession);
  }
}

// A leaf found before answers for the keys its first and last entries
// enclose, a neighbour for the keys just past either end and the gap
// before it, and the ends of the level for everything beyond them; the
// place moves to a neighbour that answered. Anything further, or a leaf
// whose entry count changed, is left to a descent.
TEST_F(FourPerPage, ALeafAndItsNeighboursAnswerForTheKeysTheyEnclose) {
  for (const char* s : {"n", "d", "v", "b", "r", "h", "x", "f", "l", "t", "j", "p"}) Insert(s);
  std::vector<int32_t> leaves;
  std::vector<std::vector<std::string>> texts;
  for (const auto& e : t.Walk()) {
    if (leaves.empty() || leaves.back() != e.pageNo) {
      leaves.push_back(e.pageNo);
      texts.emplace_back();
    }
    texts.back().emplace_back(reinterpret_cast<const char*>(e.key.data() + 1));
  }
  ASSERT_GE(leaves.size(), 4u);
  const size_t last = leaves.size() - 1;
  using THasKey = TQLVBTree::TQLVHasKey;
  const struct {
    size_t from;
    std::string key;
    THasKey answer;
    size_t at;  // the leaf the place names afterwards
    int32_t countOff = 0;
  } cases[] = {
      {1, texts[1].front(), THasKey::kYes, 1},
      {1, texts[1].back(), THasKey::kYes, 1},
      {1, texts[1].front() + "a", THasKey::kNo, 1},
      {1, texts[2].front(), THasKey::kYes, 2},
      {1, texts[2].back(), THasKey::kYes, 2},
      {1, texts[1].back() + "a", THasKey::kNo, 2},
      {1, texts[3].front(), THasKey::kMaybe, 1},
      {1, texts[0].back(), THasKey::kYes, 0},
      {1, texts[0].back() + "a", THasKey::kNo, 0},
      {1, "a", THasKey::kNo, 0},
      {0, "a", THasKey::kNo, 0},
      {last, "z", THasKey::kNo, last},
      {last - 1, "z", THasKey::kNo, last},
      {1, texts[1].front(), THasKey::kMaybe, 1, 1},
      {1, texts[1].front(), THasKey::kMaybe, 1, -1},
  };
  t.source.Commit();
  for (bool keep : {false, true}) {
    t.source.keepPages = keep;
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "from leaf " << c.from << ", key " << c.key << ", count off by "
                                      << c.countOff << (keep ? ", kept" : ""));
      const int32_t count = static_cast<int32_t>(texts[c.from].size()) + c.countOff;
      TQLVBTree::TQLVLeafPlace place{leaves[c.from], 1, count};
      EXPECT_EQ(t.tree.LeafHasKey(kSession, K(c.key).data(), place), c.answer);
      EXPECT_EQ(place.PageNo, leaves[c.at]);
      if (c.at != c.from) { EXPECT_EQ(place.EntryCount, static_cast<int32_t>(texts[c.at].size())); }
    }
    t.tree.PageAccess().DropKeptNodes();
    EXPECT_TRUE(t.source.Balanced());
  }
  // A kept leaf asked again is not fetched again while it stays current.
  t.source.keepPages = true;
  TQLVBTree::TQLVLeafPlace place{leaves[1], 1, static_cast<int32_t>(texts[1].size())};
  ASSERT_EQ(t.tree.LeafHasKey(kSession, K(texts[1].front()).data(), place), THasKey::kYes);
  const int64_t gets = t.source.gets;
  EXPECT_EQ(t.tree.LeafHasKey(kSession, K(texts[1].back()).data(), place), THasKey::kYes);
  EXPECT_EQ(t.source.gets, gets);
  t.tree.PageAccess().DropKeptNodes();
  EXPECT_TRUE(t.source.Balanced());
}

TEST(BTreePage, EntriesMoveBetweenPagesWithTheirHeaderRules) {
  TestTree t({{u"N", aftInteger}});
  t.Create();
  for (int32_t v : {60, 10, 40, 20, 50, 30}) t.Insert(t.Key({{btreetest::I32(v)}}), {1, static_cast<uint16_t>(v)});
  TQLVBTreePageAccess& access = t.tree.PageAccess();
  TQLVBTreePage root = access.GetIndexPage(kSession, t.tree.RootPageNo(), 0);
  const auto values = [](const TQLVBTreePage& p) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < p.EntryCount(); ++i) out.push_back(DecodeFixed<int32_t>(p.GetPKey(i) + 1));
    return out;
  };
  TQLVBTreePage a = access.AddIndexPage(kSession, 1);
  a.CopyFrom(root, 3, 3);
  EXPECT_TRUE(a.IsRoot() && a.IsLeaf());
  EXPECT_EQ(a.LeftPageNo(), -1);
  EXPECT_EQ(a.RightPageNo(), -1);
  EXPECT_EQ(values(a), (std::vector<int32_t>{40, 50, 60}));
  EXPECT_EQ(DecodeRecordID(a.GetPReference(0)), (TQLVRecordID{1, 40}));

  TQLVBTreePage b = access.AddIndexPage(kSession, 1);
  b.CopyFrom(root, 0, 1);
  b.SetIsRoot(false);
  b.SetLeftPageNo(7);
  std::vector<uint8_t> header(b.PageBuffer(), b.PageBuffer() + 14);
  b.AppendFrom(root, 4, 2);
  EXPECT_EQ(values(b), (std::vector<int32_t>{10, 50, 60}));
  b.InsertFrom(root, 1, 2);
  EXPECT_EQ(values(b), (std::vector<int32_t>{20, 30, 10, 50, 60}));
  EXPECT_EQ(std::vector<uint8_t>(b.PageBuffer(), b.PageBuffer() + 14), header);

  TQLVKeyPath path;
  ExpectCode(20020, [&] { root.InsertNodeEntry(kSession, nullptr, b.GetPReference(0), path); });
  ExpectCode(20024, [&] { root.DeleteNodeEntry(kSession, path, true); });
}

TEST(BTreeLayoutChecks, ImpossibleLayoutsAreRefusedWhereTheIndexIsDefined) {
  // Eight columns over one 9,000-byte text: a key KeyPrefixSize cannot hold.
  TestTree huge({{u"T", aftString, 9000}});
  huge.def.SetColumnCount(8);
  for (int i = 0; i < 8; ++i) huge.def.GetIndexColumn(i).SetFieldName(u"T");
  ExpectCode(20080, [&] { huge.Create(); });
  EXPECT_EQ(huge.tree.RootPageNo(), -1);

  TestTree oneAPage({{u"T", aftString, 2100}});
  ExpectCode(20081, [&] { oneAPage.Create(); });
  TestTree twoAPage({{u"T", aftString, 2000}});
  twoAPage.Create();

  TestTree memo({{u"N", aftInteger}, {u"M", aftMemo}});
  EXPECT_NE(ExpectCode(20082, [&] { memo.Create(); }).find("'M'"), std::string::npos);
  EXPECT_EQ(memo.source.adds, 0);

  // An existing index of that size opens, and fails at its first change
  // before any page is touched.
  TestTree existing({{u"T", aftString, 2100}});
  existing.tree.OpenIndex(existing.def, -1);
  ExpectCode(20081, [&] { existing.Insert(existing.Key({{Text("x")}}), {1, 1}); });
  EXPECT_EQ(existing.source.adds + existing.source.gets, 0);
}

TEST(BTreeLayoutChecks, AnExistingIndexOverALargeObjectStillComparesBounded) {
  TestTree memo({{u"M", aftMemo}});
  memo.tree.OpenIndex(memo.def, -1);
  for (uint8_t i = 0; i < 20; ++i) {
    std::vector<uint8_t> slot(8, static_cast<uint8_t>('a' + i % 7));
    memo.Insert(memo.Key({{slot}}), {1, i});
  }
  EXPECT_EQ(memo.Walk().size(), 20u);
  memo.tree.CheckIntegrity(kSession);
}

}  // namespace
}  // namespace qlv
