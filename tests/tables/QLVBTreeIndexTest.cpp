// The B-tree index of a table: navigation, record numbers, scans,
// uniqueness answers, entries of changed records, the per-session position
// cache, a failing page store and damaged pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "engine/tables/QLVTableState.h"
#include "tables/BTreeIndexTestSupport.h"

namespace qlv::btreeindextest {
namespace {

bool IsIntegrityCode(int32_t code) {
  return code == 20025 || code == 20033 || code == 20068 || code == 20083 || code == 20084 || code == 20085 ||
         code == 20086 || code == 20070 || code == 20071;
}

TQLVNavigationInfo Nav(int32_t session, int32_t indexID, TQLVGetRecordMode mode, std::vector<uint8_t>& buffer) {
  TQLVNavigationInfo nav;
  nav.SessionID = session;
  nav.IndexID = indexID;
  nav.GetRecordMode = mode;
  nav.RecordBuffer = buffer.data();
  return nav;
}

class BTreeIndexNavigation : public BTreeIndexTest {};

TEST_F(BTreeIndexNavigation, EdgesOfTheIndex) {
  Create();
  std::vector<uint8_t> buffer(static_cast<size_t>(table->GetRecordBufferSize()));
  TQLVNavigationInfo nav = Nav(1, indexID, grmCurrent, buffer);
  EXPECT_EQ(CodeOf([&] { Index().GetRecordBuffer(1, nav); }), 20053);

  // No tree yet: nothing to read.
  nav = Nav(1, indexID, grmNext, buffer);
  nav.FirstPosition = true;
  Index().GetRecordBuffer(1, nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_EQ(Index().RootPageNo(), -1);

  // A tree without entries: the first position does not exist.
  const TQLVRecordID only = Add(1, "a");
  EXPECT_NE(Index().RootPageNo(), -1);
  EXPECT_EQ(table->IndexDefs()->GetIndexDef(0)->FRootPageNo, Index().RootPageNo());
  Remove(only);
  nav = Nav(1, indexID, grmNext, buffer);
  nav.FirstPosition = true;
  Index().GetRecordBuffer(1, nav);
  EXPECT_EQ(nav.GetRecordResult, grrError);

  const TQLVRecordID r1 = Add(1, "a");
  Add(2, "b");
  const TQLVRecordID r3 = Add(3, "c");
  nav = Nav(1, indexID, grmNext, buffer);
  nav.RecordID = r3;
  std::vector<uint8_t> last = *table->Store()->Record(r3.PageNo);
  std::copy(last.begin(), last.end(), buffer.begin());
  Index().GetRecordBuffer(1, nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_TRUE(nav.LastPosition);
  EXPECT_FALSE(nav.FirstPosition);
  EXPECT_EQ(nav.RecordID, r3);

  nav = Nav(1, indexID, grmPrior, buffer);
  nav.RecordID = r1;
  std::vector<uint8_t> first = *table->Store()->Record(r1.PageNo);
  std::copy(first.begin(), first.end(), buffer.begin());
  Index().GetRecordBuffer(1, nav);
  EXPECT_EQ(nav.GetRecordResult, grrBOF);
  EXPECT_TRUE(nav.FirstPosition);
  EXPECT_FALSE(nav.LastPosition);
  EXPECT_EQ(nav.RecordID, r1);

  // A record the index does not hold has no neighbours.
  nav = Nav(1, indexID, grmNext, buffer);
  nav.RecordID = {999, 0};
  Index().GetRecordBuffer(1, nav);
  EXPECT_EQ(nav.GetRecordResult, grrError);
}

TEST_F(BTreeIndexNavigation, WalksBothWaysOverSeveralLevels) {
  nameSize = 200;
  Create();
  std::mt19937 random(7);
  const char* names[] = {"a", "b", "c", "dd", "e"};
  for (int32_t i = 0; i < 3000; ++i) {
    std::optional<int32_t> id = static_cast<int32_t>(random() % 400);
    if (random() % 20 == 0) id.reset();
    Add(id, names[random() % 5]);
  }
  Index().CheckIntegrity(1);
  TQLVKeyPath path;
  ASSERT_TRUE(Index().GoFirst(1, path));
  EXPECT_GE(path.Count(), 3) << "the walk should cross node levels";
  ExpectOrderMatchesModel(Walk(true));
  std::vector<int32_t> backward = Walk(false);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, Walk(true));
  EXPECT_TRUE(table->Balanced());
}

TEST_F(BTreeIndexNavigation, PositionsCompareInIndexOrder) {
  Create();
  const TQLVRecordID a = Add(1, "a");
  const TQLVRecordID b = Add(2, "a");
  TQLVKeyPath* pa = Index().CreateIndexPosition();
  TQLVKeyPath* pb = Index().CreateIndexPosition();
  ASSERT_TRUE(Index().GetIndexPosition(1, a, Record(1, "a").data(), pa));
  ASSERT_TRUE(Index().GetIndexPosition(1, b, Record(2, "a").data(), pb));
  EXPECT_LT(Index().CompareRecordPositionsInIndex(pa, pb), 0);
  EXPECT_GT(Index().CompareRecordPositionsInIndex(pb, pa), 0);
  EXPECT_EQ(Index().CompareRecordPositionsInIndex(pa, pa), 0);
  EXPECT_EQ(CodeOf([&] { Index().CompareRecordPositionsInIndex(nullptr, pb); }), 10384);
  EXPECT_EQ(CodeOf([&] { Index().CompareRecordPositionsInIndex(pa, nullptr); }), 10385);
  // The key in the buffer decides: the same record under another key is
  // not found.
  EXPECT_FALSE(Index().GetIndexPosition(1, a, Record(1, "b").data(), pa));
  Index().FreeIndexPosition(pa);
  Index().FreeIndexPosition(pb);
  EXPECT_EQ(pa, nullptr);
  TQLVKeyPath empty;
  EXPECT_EQ(CodeOf([&] { Index().GoNext(1, empty); }), 20069);
  EXPECT_EQ(CodeOf([&] { Index().GoPrior(1, empty); }), 20069);
  EXPECT_EQ(CodeOf([&] { Index().ReadReference(1, empty); }), 20068);
}

// ---- Record numbers ----

class BTreeIndexRecNo : public BTreeIndexTest {};

TEST_F(BTreeIndexRecNo, NumbersAndRecordsAgreeWithTheWalk) {
  Create();
  TQLVRecordID dummy;
  EXPECT_EQ(CodeOf([&] { Index().GetRecordIDByRecNo(1, 1, nullptr); }), 20074);
  const TQLVRecordID lone = Add(5, "x");
  Remove(lone);
  EXPECT_EQ(CodeOf([&] { Index().GetRecordIDByRecNo(1, 1, nullptr); }), 20074);

  std::mt19937 random(11);
  for (int32_t i = 0; i < 1200; ++i) Add(static_cast<int32_t>(random() % 300), "n");
  const std::vector<int32_t> walk = Walk(true);
  ASSERT_EQ(walk.size(), 1200u);

  // The first leaf and the third entry of the second one.
  const int32_t firstLeaf = FirstLeafPageNo();
  const int32_t inFirst = ReadEntryCount(firstLeaf);
  ASSERT_NE(ReadLink(firstLeaf, kRightLink), -1);
  const int32_t third = walk[static_cast<size_t>(inFirst + 2)];
  EXPECT_EQ(Index().GetRecNoByRecordID(1, {third, 0}, table->Store()->Record(third)->data(), nullptr), inFirst + 3);
  {
    // Four of those shown, the third of the second leaf among them.
    TQLVRecordBitmap four(table);
    four.SetActive(true);
    for (size_t at : {size_t{0}, size_t{5}, static_cast<size_t>(inFirst + 1), static_cast<size_t>(inFirst + 2)})
      four.ShowRecord({walk[at], 0});
    EXPECT_EQ(Index().GetRecNoByRecordID(1, {third, 0}, table->Store()->Record(third)->data(), &four), 4);
  }

  for (size_t i = 0; i < walk.size(); ++i) {
    const int32_t pageNo = walk[i];
    ASSERT_EQ(Index().GetRecNoByRecordID(1, {pageNo, 0}, table->Store()->Record(pageNo)->data(), nullptr),
              static_cast<int64_t>(i + 1));
    ASSERT_EQ(Index().GetRecordIDByRecNo(1, static_cast<int64_t>(i + 1), nullptr).PageNo, pageNo);
  }
  EXPECT_EQ(Index().GetRecNoByRecordID(1, {9999, 0}, Record(1, "n").data(), nullptr), -1);
  EXPECT_EQ(CodeOf([&] { Index().GetRecordIDByRecNo(1, 1201, nullptr); }), 20075);
  EXPECT_EQ(CodeOf([&] { Index().GetRecordIDByRecNo(1, 0, nullptr); }), 50200);
  EXPECT_EQ(CodeOf([&] { Index().GetRecordIDByRecNo(1, -3, nullptr); }), 50200);
  (void)dummy;

  // An active bitmap counts only what it shows.
  TQLVRecordBitmap bitmap(table);
  bitmap.SetActive(true);
  std::vector<int32_t> shown;
  for (int32_t pageNo = 1; pageNo <= 1201; ++pageNo) {
    if (table->Store()->Record(pageNo) != nullptr && pageNo % 3 == 0) { bitmap.ShowRecord({pageNo, 0}); }
  }
  for (int32_t pageNo : walk)
    if (pageNo % 3 == 0) shown.push_back(pageNo);
  for (size_t i = 0; i < shown.size(); ++i) {
    const int32_t pageNo = shown[i];
    ASSERT_EQ(Index().GetRecNoByRecordID(1, {pageNo, 0}, table->Store()->Record(pageNo)->data(), &bitmap),
              static_cast<int64_t>(i + 1));
    ASSERT_EQ(Index().GetRecordIDByRecNo(1, static_cast<int64_t>(i + 1), &bitmap).PageNo, pageNo);
  }
  EXPECT_EQ(CodeOf([&] { Index().GetRecordIDByRecNo(1, static_cast<int64_t>(shown.size() + 1), &bitmap); }), 20075);
  EXPECT_TRUE(table->Balanced());
}

// ---- Scans ----

class BTreeIndexScan : public BTreeIndexTest {
 protected:
  // ID 1..9, each with names "a" and "b".
  void Fill() {
    Create();
    for (int32_t round = 0; round < 2; ++round)
      for (int32_t id = 9; id >= 1; --id) Add(id, round == 0 ? "b" : "a");
  }
  TQLVScanSearchCondition Condition(TQLVSearchCondition kind, int32_t id) {
    keys.push_back(Record(id));
    TQLVScanSearchCondition condition;
    condition.Condition = kind;
    condition.KeyRecordBuffer = keys.back().data();
    condition.KeyFieldCount = 1;
    condition.IndexID = indexID;
    return condition;
  }
  // Every record of a scan, from its restart on.
  std::vector<int32_t> Scan(bool forward, const TQLVScanSearchCondition* start, const TQLVScanSearchCondition* end) {
    std::unique_ptr<TQLVIndexSearchInfo> info = Index().CreateSearchInfo();
    std::vector<int32_t> ids;
    TQLVRecordID rid;
    bool restart = true;
    while (Index().FindRecord(1, restart, forward, start, end, nullptr, rid, info.get())) {
      ids.push_back(*model.at(rid.PageNo).id);
      restart = false;
      if (ids.size() > model.size()) break;
    }
    Index().FreeSearchInfo(info);
    return ids;
  }
  std::vector<std::vector<uint8_t>> keys;
};

TEST_F(BTreeIndexScan, RangesInBothDirections) {
  Fill();
  struct Case {
    const char* name;
    bool forward;
    TQLVSearchCondition startKind;
    int32_t startKey;
    TQLVSearchCondition endKind;
    int32_t endKey;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {">=3..<=7 forward", true, scGreaterEqual, 3, scLowerEqual, 7, {3, 3, 4, 4, 5, 5, 6, 6, 7, 7}},
      {"<=7..>=3 backward", false, scLowerEqual, 7, scGreaterEqual, 3, {7, 7, 6, 6, 5, 5, 4, 4, 3, 3}},
      {">3..<7 forward", true, scGreater, 3, scLower, 7, {4, 4, 5, 5, 6, 6}},
      {"=5 forward", true, scEqual, 5, scNone, 0, {5, 5}},
      {"=5 backward", false, scEqual, 5, scNone, 0, {5, 5}},
      {">=8 forward", true, scGreaterEqual, 8, scNone, 0, {8, 8, 9, 9}},
      {"<2 backward", false, scLower, 2, scNone, 0, {1, 1}},
      {"=42 finds nothing", true, scEqual, 42, scNone, 0, {}},
      {"empty range", true, scGreaterEqual, 7, scLowerEqual, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLVScanSearchCondition start = Condition(c.startKind, c.startKey);
    TQLVScanSearchCondition end = Condition(c.endKind, c.endKey);
    EXPECT_EQ(Scan(c.forward, &start, c.endKind == scNone ? nullptr : &end), c.expected);
  }
  // Without conditions, the whole index.
  EXPECT_EQ(Scan(true, nullptr, nullptr).size(), 18u);
  EXPECT_TRUE(table->Balanced());
}

TEST_F(BTreeIndexScan, ContinuationsAndMisuse) {
  Fill();
  TQLVScanSearchCondition start = Condition(scGreaterEqual, 3);
  TQLVScanSearchCondition end = Condition(scLowerEqual, 7);
  const std::vector<int32_t> order = Walk(true);
  auto recordOf = [&](int32_t id, const char* name) {
    for (int32_t pageNo : order)
      if (*model.at(pageNo).id == id && *model.at(pageNo).name == name) return pageNo;
    return -1;
  };
  struct Case {
    int32_t fromID;
    const char* fromName;
    bool forward;
    int32_t nextID;
    const char* nextName;
  };
  const Case cases[] = {
      {1, "a", true, 3, "a"},   // before the range: its first record
      {4, "a", true, 4, "b"},   // inside: the next one
      {9, "b", false, 7, "b"},  // before a backward range: its first record
      {6, "a", false, 5, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fromID) + c.fromName);
    TQLVScanSearchCondition s = c.forward ? start : end;
    TQLVScanSearchCondition e = c.forward ? end : start;
    std::unique_ptr<TQLVIndexSearchInfo> info = Index().CreateSearchInfo();
    TQLVRecordID rid{recordOf(c.fromID, c.fromName), 0};
    std::vector<uint8_t> from = *table->Store()->Record(rid.PageNo);
    ASSERT_TRUE(Index().FindRecord(1, false, c.forward, &s, &e, from.data(), rid, info.get()));
    EXPECT_EQ(rid.PageNo, recordOf(c.nextID, c.nextName));
  }
  // A continuation from the range's last record ends the scan.
  {
    std::unique_ptr<TQLVIndexSearchInfo> info = Index().CreateSearchInfo();
    TQLVRecordID rid{recordOf(7, "b"), 0};
    std::vector<uint8_t> from = *table->Store()->Record(rid.PageNo);
    EXPECT_FALSE(Index().FindRecord(1, false, true, &start, &end, from.data(), rid, info.get()));
  }
  std::unique_ptr<TQLVIndexSearchInfo> info = Index().CreateSearchInfo();
  TQLVRecordID rid;
  ASSERT_TRUE(Index().FindRecord(1, true, true, &start, &end, nullptr, rid, info.get()));
  EXPECT_EQ(CodeOf([&] { Index().FindRecord(1, true, true, &start, &end, nullptr, rid, info.get()); }), 20078);
  EXPECT_EQ(CodeOf([&] { Index().FindRecord(1, true, true, &start, &end, nullptr, rid, nullptr); }), 20077);
  auto* state = dynamic_cast<TQLVBTreeSearchInfo*>(info.get());
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->Started);
  EXPECT_TRUE(state->Direction);
}

TEST_F(BTreeIndexScan, AnEqualityEndsWhereItsBandOfKeysEnds) {
  // 300 entries of ID 5 between 4s and 6s: a band over several leaves,
  // matched over the first of the two key columns.
  Create();
  for (int32_t i = 0; i < 300; ++i) {
    Add(4, "x");
    Add(5, i % 2 ? "a" : "b");
    Add(6, "x");
  }
  const std::vector<int32_t> walk = Walk(true);
  std::vector<int32_t> band;
  for (int32_t pageNo : walk)
    if (*model.at(pageNo).id == 5) band.push_back(pageNo);
  ASSERT_EQ(band.size(), 300u);
  ASSERT_GT(ReadEntryCount(FirstLeafPageNo()), 0);
  ASSERT_LT(ReadEntryCount(FirstLeafPageNo()), 300);

  TQLVScanSearchCondition eq5 = Condition(scEqual, 5);
  // Other calls between the steps use the index's own key buffers; the band
  // keeps its key apart from them.
  const std::vector<uint8_t> four = Record(4, "x");
  const std::vector<uint8_t> six = Record(6, "x");
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    std::unique_ptr<TQLVIndexSearchInfo> info = Index().CreateSearchInfo();
    std::vector<int32_t> found;
    TQLVRecordID rid;
    for (bool restart = true; Index().FindRecord(1, restart, forward, &eq5, nullptr, nullptr, rid, info.get());
         restart = false) {
      found.push_back(rid.PageNo);
      EXPECT_LT(Index().CompareRecordBuffersByIndex(four.data(), six.data(), 2), 0);
      if (found.size() > band.size()) break;
    }
    std::vector<int32_t> expected = band;
    if (!forward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    // A started band asked to step without its condition has no key to end at.
    EXPECT_EQ(CodeOf([&] { Index().FindRecord(1, false, forward, nullptr, nullptr, nullptr, rid, info.get()); }),
              20078);
  }

  // Continuations: from a record before the band its first entry, from one
  // inside the next, from its last or one after it nothing.
  auto continueFrom = [&](int32_t pageNo, bool forward) -> int32_t {
    std::unique_ptr<TQLVIndexSearchInfo> info = Index().CreateSearchInfo();
    TQLVRecordID rid{pageNo, 0};
    const std::vector<uint8_t> from = *table->Store()->Record(pageNo);
    return Index().FindRecord(1, false, forward, &eq5, nullptr, from.data(), rid, info.get()) ? rid.PageNo : -1;
  };
  const auto at = [&](int32_t pageNo) { return std::find(walk.begin(), walk.end(), pageNo) - walk.begin(); };
  const int32_t beforeBand = walk[static_cast<size_t>(at(band.front()) - 1)];
  const int32_t afterBand = walk[static_cast<size_t>(at(band.back()) + 1)];
  EXPECT_EQ(continueFrom(beforeBand, true), band.front());
  EXPECT_EQ(continueFrom(afterBand, false), band.back());
  EXPECT_EQ(continueFrom(band[150], true), band[151]);
  EXPECT_EQ(continueFrom(band[150], false), band[149]);
  EXPECT_EQ(continueFrom(band.back(), true), -1);
  EXPECT_EQ(continueFrom(band.front(), false), -1);
  EXPECT_EQ(continueFrom(afterBand, true), -1);
}

TEST_F(BTreeIndexScan, RangeEstimatesStayWithinTheTable) {
  Fill();
  TQLVScanSearchCondition eq5 = Condition(scEqual, 5);
  TQLVScanSearchCondition ge3 = Condition(scGreaterEqual, 3);
  TQLVScanSearchCondition le7 = Condition(scLowerEqual, 7);
  TQLVScanSearchCondition eq42 = Condition(scEqual, 42);
  EXPECT_EQ(Index().CompareConditions(ge3, le7), -1);
  EXPECT_EQ(Index().CompareConditions(le7, ge3), 1);
  EXPECT_EQ(Index().CompareConditions(eq5, ge3), 0);
  // One leaf: positions are entry fractions, the last entry excluded.
  EXPECT_EQ(Index().GetApproxRangeRecordCount(1, 18, &ge3, &le7), 9);
  EXPECT_EQ(Index().GetApproxRangeRecordCount(1, 18, &le7, &ge3), 9);
  EXPECT_EQ(Index().GetApproxRangeRecordCount(1, 18, &eq5, &eq5), 1);
  EXPECT_EQ(Index().GetApproxRangeRecordCount(1, 18, &eq42, &eq42), 0);
  EXPECT_EQ(Index().GetApproxRangeRecordCount(1, 18, &eq5, nullptr), 0);
  for (int64_t total : {0, 1, 5, 18, 1000000}) {
    const int64_t estimate = Index().GetApproxRangeRecordCount(1, total, &ge3, &le7);
    EXPECT_GE(estimate, 0);
    EXPECT_LE(estimate, total);
  }
}

// ---- Uniqueness and changes ----

class BTreeIndexChanges : public BTreeIndexTest {};

TEST_F(BTreeIndexChanges, UniqueIndexTreatsNullAsEqual) {
  Create({{u"ID"}, {u"NAME"}}, true);
  EXPECT_TRUE(Index().CanInsertRecord(1, Record(std::nullopt, "e").data()));  // no tree yet
  Add(std::nullopt, "e");
  Add(5, "f");
  EXPECT_FALSE(Index().CanInsertRecord(1, Record(std::nullopt, "e").data()));
  EXPECT_FALSE(Index().CanInsertRecord(1, Record(5, "f").data()));
  EXPECT_TRUE(Index().CanInsertRecord(1, Record(std::nullopt, "f").data()));
  EXPECT_TRUE(Index().CanInsertRecord(1, Record(5, std::nullopt).data()));
  EXPECT_TRUE(Index().CanUpdateRecord(1, Record(5, "f").data(), Record(5, "f").data()));
  EXPECT_FALSE(Index().CanUpdateRecord(1, Record(5, "g").data(), Record(5, "f").data()));
  EXPECT_TRUE(Index().CanUpdateRecord(1, Record(5, "f").data(), Record(6, "f").data()));

  // Equal keys answer without a page.
  const int64_t gets = table->gets;
  EXPECT_TRUE(Index().CanUpdateRecord(1, Record(std::nullopt, "e").data(), Record(std::nullopt, "e").data()));
  EXPECT_EQ(table->gets, gets);
}

// Keys of a unique index in ascending order: each check after the first
// reads only the rightmost leaf, and the place it keeps holds only while
// nothing else changed the tree (a delete, another session's entries, a
// rollback, the index emptied and its pages used again).
TEST_F(BTreeIndexChanges, AscendingUniqueKeysAreCheckedAtTheRightmostLeafWhileNothingElseChanged) {
  Create({{u"ID"}}, true);
  int32_t next = 0;
  std::vector<TQLVRecordID> added;
  const auto append = [&](int32_t count, int32_t session = 1) {
    for (int32_t i = 0; i < count; ++i, ++next) {
      ASSERT_TRUE(Index().CanInsertRecord(session, Record(next).data())) << next;
      added.push_back(Add(next, std::nullopt, session));
    }
  };
  const auto expectTreeAsModel = [&] {
    ASSERT_EQ(CodeOf([&] { Index().CheckIntegrity(1); }), 0);
    ExpectOrderMatchesModel(Walk(true));
  };
  append(2000);
  int64_t gets = table->gets;
  ASSERT_TRUE(Index().CanInsertRecord(1, Record(next).data()));
  EXPECT_EQ(table->gets - gets, 1) << "the leaf only";
  gets = table->gets;
  EXPECT_FALSE(Index().CanInsertRecord(1, Record(next - 1).data()));
  EXPECT_GT(table->gets - gets, 2) << "a descent";
  append(1);
  expectTreeAsModel();

  // The last entry deleted: its key is free again, the ones before not.
  Remove(added.back());
  added.pop_back();
  EXPECT_TRUE(Index().CanInsertRecord(1, Record(next - 1).data()));
  EXPECT_FALSE(Index().CanInsertRecord(1, Record(next - 2).data()));
  --next;
  append(300);
  expectTreeAsModel();

  // Another session's entries past the last ones.
  table->Commit();
  Add(next + 3, std::nullopt, 2);
  Add(next + 1, std::nullopt, 2);
  table->Commit();
  EXPECT_FALSE(Index().CanInsertRecord(1, Record(next + 3).data()));
  EXPECT_FALSE(Index().CanInsertRecord(1, Record(next + 1).data()));
  append(1);
  EXPECT_FALSE(Index().CanInsertRecord(1, Record(next).data()));
  next += 3;
  append(200);
  expectTreeAsModel();

  // A rolled-back run of keys: free again.
  table->Commit();
  const size_t kept = added.size();
  const int32_t from = next;
  append(400);
  table->CancelChanges();
  for (size_t i = kept; i < added.size(); ++i) model.erase(added[i].PageNo);
  added.resize(kept);
  for (int32_t id : {from, from + 1, from + 399}) EXPECT_TRUE(Index().CanInsertRecord(1, Record(id).data())) << id;
  EXPECT_FALSE(Index().CanInsertRecord(1, Record(from - 1).data()));
  next = from;
  append(10);
  expectTreeAsModel();

  // The index emptied and filled again from below: the pages it frees come
  // back as pages of the new tree.
  table->IndexManager()->EmptyIndex(1, indexID);
  model.clear();
  added.clear();
  next = -500;
  append(700);
  EXPECT_FALSE(Index().CanInsertRecord(1, Record(0).data()));
  expectTreeAsModel();
  EXPECT_TRUE(table->Balanced());
}

// Keys looked up one after another in ascending order, on the first column
// of a two-column index with every key twice: each answer agrees with the
// model, a run of them reads about one page a key, and whatever changed the
// tree between two look-ups (an entry added or removed in the leaf looked
// at, splits, merges, a rollback, another session's committed entries, the
// index emptied and filled again) is seen by the next.
TEST_F(BTreeIndexChanges, KeysLookedUpInOrderReadALeafEachAndSeeEveryChange) {
  Create();
  std::map<int32_t, std::vector<TQLVRecordID>> byID;
  const auto add = [&](int32_t id, int32_t session = 1) {
    for (const char* name : {"a", "b"}) byID[id].push_back(Add(id, std::string(name), session));
  };
  const auto remove = [&](int32_t id) {
    for (const TQLVRecordID& rid : byID[id]) Remove(rid);
    byID.erase(id);
  };
  const auto has = [&](int32_t id) { return Index().HasKeyPrefix(1, Record(id).data(), 1); };
  const auto expectModel = [&](int32_t from, int32_t to, int32_t step = 1) {
    for (int32_t id = from; id <= to; id += step) ASSERT_EQ(has(id), byID.count(id) == 1) << id;
  };
  for (int32_t id = 0; id < 3000; id += 3) add(id);
  table->Commit();
  const int64_t gets = table->gets;
  expectModel(-5, 3005);
  EXPECT_LT(table->gets - gets, 3011 * 6 / 5) << "a leaf a key, not a descent";
  // In the leaf just asked, and around it.
  ASSERT_FALSE(has(1501));
  add(1501);
  ASSERT_TRUE(has(1501));
  ASSERT_TRUE(has(1500));
  remove(1500);
  ASSERT_FALSE(has(1500));
  expectModel(1400, 1600);
  // Splits, then merges, between look-ups.
  for (int32_t id = 1502; id < 2100; id += 3) {
    ASSERT_FALSE(has(id));
    add(id);
    ASSERT_TRUE(has(id)) << id;
  }
  expectModel(1400, 2200);
  for (int32_t id = 1200; id < 2400; ++id) {
    if (byID.count(id) == 0) continue;
    remove(id);
    ASSERT_FALSE(has(id)) << id;
    ASSERT_EQ(has(id + 1), byID.count(id + 1) == 1) << id + 1;
  }
  expectModel(1100, 2500);
  // A rollback takes the new keys away again.
  table->Commit();
  ASSERT_TRUE(has(2700));
  for (int32_t id = 2701; id < 2800; id += 3) add(id);
  ASSERT_TRUE(has(2701));
  table->CancelChanges();
  for (int32_t id = 2701; id < 2800; id += 3) {
    for (const TQLVRecordID& rid : byID[id]) model.erase(rid.PageNo);
    byID.erase(id);
  }
  expectModel(2600, 2900);
  // Another session's entries, committed.
  ASSERT_FALSE(has(2702));
  add(2702, 2);
  table->Commit();
  expectModel(2600, 2900);
  // The index emptied and filled again: its old pages serve the new tree.
  ASSERT_TRUE(has(300));
  table->IndexManager()->EmptyIndex(1, indexID);
  model.clear();
  byID.clear();
  ASSERT_FALSE(has(300));
  for (int32_t id = 1; id < 2000; id += 2) add(id);
  expectModel(-5, 2005);
  EXPECT_TRUE(table->Balanced());
}

TEST_F(BTreeIndexChanges, NonUniqueIndexAcceptsEveryKey) {
  Create();
  Add(5, "f");
  EXPECT_TRUE(Index().CanInsertRecord(1, Record(5, "f").data()));
}

TEST_F(BTreeIndexChanges, UpdatesMoveEntriesAndUnchangedKeysTouchNothing) {
  Create();
  std::vector<TQLVRecordID> ids;
  for (int32_t i = 0; i < 500; ++i) ids.push_back(Add(i, "k"));
  table->Commit();
  const int64_t updates = table->updates;
  const int64_t gets = table->gets;
  const int64_t adds = table->adds;
  Change(ids[10], 10, "k");  // the QTY column is not in the key either
  EXPECT_EQ(table->updates, updates);
  EXPECT_EQ(table->gets, gets);
  EXPECT_EQ(table->adds, adds);
  for (int32_t i = 0; i < 500; i += 3) Change(ids[static_cast<size_t>(i)], 1000 - i, "z");
  ExpectOrderMatchesModel(Walk(true));
  Index().CheckIntegrity(1);

  // An entry that is not there cannot go.
  TTestCursor cursor(&session1);
  std::vector<uint8_t> ghost = Record(77, "nope");
  cursor.SetCurrentRecordID({ids[1].PageNo, 0});
  cursor.SetCurrentRecordBuffer(ghost.data());
  EXPECT_EQ(CodeOf([&] { Index().DeleteRecord(cursor); }), 20027);
  cursor.SetEditRecordBuffer(ghost.data());
  std::vector<uint8_t> other = Record(78, "nope");
  cursor.SetCurrentRecordBuffer(other.data());
  EXPECT_EQ(CodeOf([&] { Index().UpdateRecord(cursor); }), 20027);
  cursor.SetCurrentRecordBuffer(nullptr);
  EXPECT_EQ(CodeOf([&] { Index().InsertRecord(cursor); }), 50201);
  ExpectOrderMatchesModel(Walk(true));
  EXPECT_TRUE(table->Balanced());
}

TEST_F(BTreeIndexChanges, DropAndEmpty) {
  Create();
  for (int32_t i = 0; i < 800; ++i) Add(i, "d");
  const int32_t root = Index().RootPageNo();
  table->IndexManager()->EmptyIndex(1, indexID);
  EXPECT_EQ(Index().RootPageNo(), root);
  EXPECT_EQ(ReadEntryCount(root), 0);
  EXPECT_EQ(ReadLink(root, kLeftLink), -1);
  EXPECT_EQ(ReadLink(root, kRightLink), -1);
  TQLVPage* page = table->GetPage(1, root, TQLVDBStateType::dbstIndex, table->TableState(), true, false, false);
  EXPECT_EQ(page->PageBuffer()[0], 1);  // root
  EXPECT_EQ(page->PageBuffer()[1], 1);  // leaf
  table->PutPage(page);
  model.clear();
  EXPECT_TRUE(Walk(true).empty());
  Index().CheckIntegrity(1);
  Add(3, "again");
  EXPECT_EQ(Walk(true).size(), 1u);
  table->IndexManager()->DropIndex(1, indexID);
  EXPECT_EQ(table->IndexDefs()->Count(), 0);
  EXPECT_TRUE(table->Balanced());
}

TEST_F(BTreeIndexChanges, RootOnAGivenPageAndBuildOverAnEmptyTable) {
  Create();
  table->IndexManager()->CreateAllIndexes(1);
  const int32_t root = Index().RootPageNo();
  ASSERT_NE(root, -1);
  EXPECT_EQ(table->IndexDefs()->GetIndexDef(0)->FRootPageNo, root);
  EXPECT_EQ(ReadEntryCount(root), 0);
  Add(4, "r");
  EXPECT_EQ(Index().RootPageNo(), root);

  // A second index over the same table, built while the table has no
  // records.
  TQLVIndexDef def;
  def.SetName(u"IX2");
  def.SetColumnCount(1);
  def.GetIndexColumn(0).SetFieldName(u"NAME");
  TTestCursor cursor(&session1);
  table->Store()->Empty(1);
  const int32_t id2 = table->IndexManager()->CreateIndex(&cursor, def);
  EXPECT_NE(def.FRootPageNo, -1);
  auto& second = static_cast<TQLVBTreeIndex&>(*table->IndexManager()->OpenIndex(id2));
  EXPECT_EQ(second.RootPageNo(), def.FRootPageNo);
  EXPECT_EQ(ReadEntryCount(def.FRootPageNo), 0);
  EXPECT_TRUE(table->Balanced());
}

TEST_F(BTreeIndexChanges, CompareRecordBuffersOverAKeyPrefix) {
  Create({{u"ID"}, {u"NAME", true, true}});
  std::vector<uint8_t> a = Record(1, "b");
  std::vector<uint8_t> b = Record(1, "A");
  std::vector<uint8_t> c = Record(1, "B");
  EXPECT_EQ(Index().CompareRecordBuffersByIndex(a.data(), b.data(), 1), 0);
  EXPECT_LT(Index().CompareRecordBuffersByIndex(a.data(), b.data(), 2), 0);  // descending
  EXPECT_EQ(Index().CompareRecordBuffersByIndex(a.data(), c.data(), 2), 0);  // case-insensitive
  EXPECT_EQ(Index().KeyRef().CompareFieldCount(), 2);
}

// ---- Sessions and the position cache ----

// A finished search state serves the next search as a new one, also after
// the index changed under the same table state: the leaf the last scan
// kept and its band key are gone.
TEST_F(BTreeIndexScan, AReusedSearchStateStartsAfresh) {
  Create();
  for (int32_t i = 0; i < 300; ++i) {
    Add(4, "x");
    Add(5, i % 2 ? "a" : "b");
    Add(6, "x");
  }
  TQLVScanSearchCondition eq5 = Condition(scEqual, 5);
  TQLVScanSearchCondition ge4 = Condition(scGreaterEqual, 4);
  TQLVScanSearchCondition le4 = Condition(scLowerEqual, 4);
  auto idsOf = [&](int32_t id) {
    std::vector<int32_t> pageNos;
    for (int32_t pageNo : ModelOrder())
      if (*model.at(pageNo).id == id) pageNos.push_back(pageNo);
    return pageNos;
  };
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    // A few steps into the band, so the state keeps the references of the
    // band's first leaf, then given back unfinished.
    std::unique_ptr<TQLVIndexSearchInfo> info = Index().CreateSearchInfo();
    const TQLVIndexSearchInfo* kept = info.get();
    TQLVRecordID rid;
    for (int32_t i = 0; i < 3; ++i)
      ASSERT_TRUE(Index().FindRecord(1, i == 0, forward, &eq5, nullptr, nullptr, rid, info.get()));
    Index().FreeSearchInfo(info);
    EXPECT_EQ(info, nullptr);

    // New entries inside the band and some old ones gone, that first leaf's
    // among them, without a commit.
    for (int32_t i = 0; i < 40; ++i) Add(5, "ab");
    const std::vector<int32_t> band = idsOf(5);
    for (size_t i = 0; i < band.size(); i += 7) Remove({band[i], 0});

    std::unique_ptr<TQLVIndexSearchInfo> again = Index().CreateSearchInfo();
    EXPECT_EQ(again.get(), kept);
    std::vector<int32_t> found;
    for (bool restart = true; Index().FindRecord(1, restart, forward, &eq5, nullptr, nullptr, rid, again.get());
         restart = false) {
      found.push_back(rid.PageNo);
      if (found.size() > model.size()) break;
    }
    Index().FreeSearchInfo(again);
    std::vector<int32_t> expected = idsOf(5);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    // A range after a band, in the same state again.
    EXPECT_EQ(Scan(forward, forward ? &ge4 : &le4, forward ? &le4 : &ge4).size(), idsOf(4).size());
  }
  EXPECT_TRUE(table->Balanced());
}

class BTreeIndexSessions : public BTreeIndexTest {
 protected:
  // One grmNext step of `session` from `nav`; answers the page gets it took.
  int64_t Step(int32_t session, TQLVNavigationInfo& nav) {
    const int64_t before = table->gets;
    Index().GetRecordBuffer(session, nav);
    return table->gets - before;
  }
};

// A change clears the kept paths without taking their lock while nothing
// is kept; steps that keep paths again must have the next change drop them.
TEST_F(BTreeIndexSessions, EveryChangeDropsThePathsStepsKeptBeforeIt) {
  Create();
  for (int32_t i = 0; i < 600; ++i) Add(i, "s");
  table->Commit();
  std::vector<uint8_t> buffer(static_cast<size_t>(table->GetRecordBufferSize()));
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TQLVNavigationInfo nav = Nav(1 + round % 2, indexID, grmNext, buffer);
    nav.FirstPosition = true;
    for (int32_t k = 0; k < 3; ++k) Step(1 + round % 2, nav);
    ASSERT_EQ(nav.GetRecordResult, grrOK);
    EXPECT_GT(Index().KeptPathCount(), 0);
    const TQLVRecordID added = Add(1000 + round, "s");
    EXPECT_EQ(Index().KeptPathCount(), 0);
    Remove(added);
    EXPECT_EQ(Index().KeptPathCount(), 0);
  }
}

TEST_F(BTreeIndexSessions, EachSessionContinuesFromItsOwnRecord) {
  Create();
  for (int32_t i = 0; i < 3000; ++i) Add(i, "s");
  table->Commit();
  const std::vector<int32_t> order = Walk(true);
  std::vector<uint8_t> buffer1(static_cast<size_t>(table->GetRecordBufferSize()));
  std::vector<uint8_t> buffer2(buffer1.size());
  TQLVNavigationInfo nav1 = Nav(1, indexID, grmNext, buffer1);
  TQLVNavigationInfo nav2 = Nav(2, indexID, grmNext, buffer2);
  nav1.FirstPosition = true;
  nav2.LastPosition = true;
  nav2.GetRecordMode = grmPrior;
  size_t p1 = 0;
  size_t p2 = order.size() - 1;
  for (int32_t i = 0; i < 50; ++i) {
    Step(1, nav1);
    ASSERT_EQ(nav1.RecordID.PageNo, order[p1++]);
    Step(2, nav2);
    ASSERT_EQ(nav2.RecordID.PageNo, order[p2--]);
  }
  // A cached step reads at most its leaf, where a search reads the levels
  // above it too.
  const int64_t cached = Step(1, nav1);
  ASSERT_EQ(nav1.RecordID.PageNo, order[p1++]);
  EXPECT_LE(cached, 1);

  // An insert through the index manager drops every cached path: the next
  // step searches its record again, and still lands right.
  Add(-5, "s");
  const int64_t searched = Step(1, nav1);
  ASSERT_EQ(nav1.RecordID.PageNo, order[p1++]);
  EXPECT_GT(searched, 1);

  // Another session's commit: a new table state makes the cached path stale.
  EXPECT_LE(Step(1, nav1), 1);
  ASSERT_EQ(nav1.RecordID.PageNo, order[p1++]);
  table->IncrementTableState(ltoCommit);
  EXPECT_EQ(Step(1, nav1), searched);
  ASSERT_EQ(nav1.RecordID.PageNo, order[p1++]);

  // Clearing from another thread while the session steps keeps the cache
  // whole.
  std::thread clearer([&] {
    for (int32_t i = 0; i < 2000; ++i) Index().ClearIndexCache(i % 2 == 0 ? -1 : 1);
  });
  for (int32_t i = 0; i < 200; ++i) {
    Step(2, nav2);
    ASSERT_EQ(nav2.RecordID.PageNo, order[p2--]);
  }
  clearer.join();
}

// A walk keeps the record references of its leaf: steps inside the leaf
// read no page, and every change of the index between two steps, its own or
// a commit elsewhere, is seen by the next.
TEST_F(BTreeIndexSessions, AWalkKeepsItsLeafAndSeesChangesBetweenSteps) {
  Create();
  std::map<int32_t, TQLVRecordID> byID;
  for (int32_t id = 0; id < 3000; id += 10) byID[id] = Add(id, "w");
  table->Commit();
  std::vector<uint8_t> buffer(static_cast<size_t>(table->GetRecordBufferSize()));
  TQLVNavigationInfo nav = Nav(1, indexID, grmNext, buffer);
  nav.FirstPosition = true;
  for (int32_t i = 0; i < 6; ++i) Step(1, nav);
  ASSERT_EQ(nav.RecordID, byID.at(50));
  EXPECT_EQ(Step(1, nav), 0) << "a step inside the walk's leaf";
  ASSERT_EQ(nav.RecordID, byID.at(60));

  byID[65] = Add(65, "w");
  Step(1, nav);
  EXPECT_EQ(nav.RecordID, byID.at(65)) << "an entry added after the walk's position";
  Remove(byID.at(80));
  byID.erase(80);
  Step(1, nav);
  EXPECT_EQ(nav.RecordID, byID.at(70));
  Step(1, nav);
  EXPECT_EQ(nav.RecordID, byID.at(90)) << "an entry deleted ahead of the walk";

  // Back over the kept leaf, then on after a commit elsewhere.
  nav.GetRecordMode = grmPrior;
  for (const int32_t id : {70, 65, 60}) {
    Step(1, nav);
    EXPECT_EQ(nav.RecordID, byID.at(id));
  }
  byID[55] = Add(55, "w");
  table->IncrementTableState(ltoCommit);
  Step(1, nav);
  EXPECT_EQ(nav.RecordID, byID.at(55));
  nav.GetRecordMode = grmNext;
  const std::vector<int32_t> rest = {60, 65, 70, 90, 100};
  for (const int32_t id : rest) {
    Step(1, nav);
    EXPECT_EQ(nav.RecordID, byID.at(id));
  }
  ExpectOrderMatchesModel(Walk(true));
  ExpectOrderMatchesModel([&] {
    std::vector<int32_t> backward = Walk(false);
    std::reverse(backward.begin(), backward.end());
    return backward;
  }());
  EXPECT_TRUE(table->Balanced());
}

// Entries added straight through the index, as a session's uncommitted work:
// the walk's kept leaf and path must follow the change and its rollback
// without any commit or cache clear in between.
TEST_F(BTreeIndexSessions, AWalkFollowsUncommittedChangesAndTheirRollback) {
  Create();
  std::map<int32_t, TQLVRecordID> byID;
  for (int32_t id = 0; id < 3000; id += 10) byID[id] = Add(id, "w");
  table->Commit();
  const auto addDirect = [&](int32_t id, int32_t session) {
    std::vector<uint8_t> record = Record(id, "w");
    TQLVRecordID rid;
    table->Store()->AddRecord(record.data(), rid, session);
    TTestCursor cursor(Session(session));
    cursor.SetCurrentRecordID(rid);
    cursor.SetCurrentRecordBuffer(record.data());
    Index().InsertRecord(cursor);
    return rid;
  };
  std::vector<uint8_t> buffer(static_cast<size_t>(table->GetRecordBufferSize()));
  TQLVNavigationInfo nav = Nav(1, indexID, grmNext, buffer);
  nav.FirstPosition = true;
  for (int32_t i = 0; i < 6; ++i) Step(1, nav);
  ASSERT_EQ(nav.RecordID, byID.at(50));
  ASSERT_EQ(Step(1, nav), 0);
  ASSERT_EQ(nav.RecordID, byID.at(60));

  // Another session's uncommitted entries in the leaf stay out of this walk.
  addDirect(65, 2);
  addDirect(75, 2);
  Step(1, nav);
  EXPECT_EQ(nav.RecordID, byID.at(70));
  table->CancelChanges();
  Step(1, nav);
  EXPECT_EQ(nav.RecordID, byID.at(80));

  // The session's own entries behind and ahead of it, then their rollback.
  const TQLVRecordID r85 = addDirect(85, 1);
  addDirect(77, 1);
  Step(1, nav);
  EXPECT_EQ(nav.RecordID, r85);
  Step(1, nav);
  EXPECT_EQ(nav.RecordID, byID.at(90));
  table->CancelChanges();
  nav.GetRecordMode = grmPrior;
  for (const int32_t id : {80, 70, 60}) {
    Step(1, nav);
    EXPECT_EQ(nav.RecordID, byID.at(id)) << "a rolled-back entry came back";
  }
  nav.GetRecordMode = grmNext;
  for (const int32_t id : {70, 80, 90, 100}) {
    Step(1, nav);
    EXPECT_EQ(nav.RecordID, byID.at(id));
  }
  EXPECT_TRUE(table->Balanced());
}

// ---- A failing page store ----

class BTreeIndexFaults : public BTreeIndexTest {
 protected:
  // Inserts and deletes straight on the index, the records left alone.
  void Batch(std::mt19937& random, std::vector<TQLVRecordID>& live) {
    TTestCursor cursor(&session1);
    for (int32_t i = 0; i < 300; ++i) {
      if (i % 3 == 2 && !live.empty()) {
        const size_t at = random() % live.size();
        std::vector<uint8_t> record = *table->Store()->Record(live[at].PageNo);
        cursor.SetCurrentRecordID(live[at]);
        cursor.SetCurrentRecordBuffer(record.data());
        Index().DeleteRecord(cursor);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        std::vector<uint8_t> record = Record(static_cast<int32_t>(random() % 50), "f");
        cursor.SetCurrentRecordID({100000 + i, 0});
        cursor.SetCurrentRecordBuffer(record.data());
        Index().InsertRecord(cursor);
      }
    }
  }
  void Run(bool failAdds) {
    nameSize = 60;
    Create();
    std::vector<TQLVRecordID> committed;
    for (int32_t i = 0; i < 400; ++i) committed.push_back(Add(i % 50, "f"));
    table->Commit();
    const std::vector<int32_t> before = Walk(true);
    bool completed = false;
    int32_t failures = 0;
    for (int64_t n = 0; !completed && n < 100000; ++n) {
      SCOPED_TRACE(n);
      std::mt19937 random(3);
      std::vector<TQLVRecordID> live = committed;
      (failAdds ? table->addsLeft : table->getsLeft) = n;
      const int32_t code = CodeOf([&] { Batch(random, live); });
      table->addsLeft = table->getsLeft = -1;
      completed = code == 0;
      if (!completed) {
        ASSERT_EQ(code, 99001);
        ++failures;
      }
      table->CancelChanges();
      Index().ClearIndexCache(-1);
      ASSERT_TRUE(table->Balanced());
      ASSERT_EQ(Walk(true), before);
      ASSERT_EQ(CodeOf([&] { Index().CheckIntegrity(1); }), 0);
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failures, 0);
  }
};

TEST_F(BTreeIndexFaults, EveryFailedFetchIsUndoneByCancel) { Run(false); }

TEST_F(BTreeIndexFaults, EveryFailedAllocationIsUndoneByCancel) { Run(true); }

// ---- Damaged pages ----

class BTreeIndexDamage : public BTreeIndexTest {};

TEST_F(BTreeIndexDamage, BrokenLeafLinksRaiseTheIntegrityError) {
  Create();
  for (int32_t i = 0; i < 1500; ++i) Add(i, "m");
  const std::vector<int32_t> order = Walk(true);
  const int32_t leaf1 = FirstLeafPageNo();
  const int32_t leaf2 = ReadLink(leaf1, kRightLink);
  ASSERT_NE(leaf2, -1);
  const int32_t lastPageNo = order.back();
  const std::vector<uint8_t> lastRecord = *table->Store()->Record(lastPageNo);

  struct Damage {
    const char* name;
    int32_t pageNo;
    int32_t offset;
    int32_t value;
  };
  const Damage damages[] = {
      {"link -5", leaf1, kRightLink, -5},
      {"link past the store", leaf1, kRightLink, 1 << 20},
      {"sibling cycle", leaf2, kRightLink, leaf1},
      {"left link -5", leaf2, kLeftLink, -5},
      {"left link skips a leaf", ReadLink(leaf2, kRightLink), kLeftLink, leaf1},
  };
  struct Operation {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Operation> operations = {
      {"walk forward", [&] { Walk(true); }},
      {"walk backward", [&] { Walk(false); }},
      {"record number of the last",
       [&] {
         Index().GetRecNoByRecordID(1, {lastPageNo, 0}, lastRecord.data(), nullptr);
       }},
      {"record of the last number",
       [&] { Index().GetRecordIDByRecNo(1, static_cast<int64_t>(order.size()), nullptr); }},
      {"full scan",
       [&] {
         TQLVScanSearchCondition all;
         std::vector<uint8_t> key = Record(-1);
         all.Condition = scGreater;
         all.KeyRecordBuffer = key.data();
         all.KeyFieldCount = 1;
         std::unique_ptr<TQLVIndexSearchInfo> info = Index().CreateSearchInfo();
         TQLVRecordID rid;
         bool restart = true;
         size_t steps = 0;
         while (Index().FindRecord(1, restart, true, &all, nullptr, nullptr, rid, info.get()) &&
                steps++ <= order.size())
           restart = false;
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const int32_t saved = ReadLink(d.pageNo, d.offset);
    WriteLink(d.pageNo, d.offset, d.value);
    Index().ClearIndexCache(-1);
    int32_t failures = 0;
    for (const Operation& op : operations) {
      SCOPED_TRACE(op.name);
      const int32_t code = CodeOf(op.run);
      if (code != 0) {
        EXPECT_TRUE(IsIntegrityCode(code)) << code;
        ++failures;
      }
    }
    EXPECT_GT(failures, 0);
    EXPECT_NE(CodeOf([&] { Index().CheckIntegrity(1); }), 0);
    WriteLink(d.pageNo, d.offset, saved);
    EXPECT_TRUE(table->Balanced());
  }
  Index().ClearIndexCache(-1);
  EXPECT_EQ(Walk(true), order);
}

}  // namespace
}  // namespace qlv::btreeindextest
