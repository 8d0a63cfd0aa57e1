// A long random run of inserts, deletes and key-changing updates through
// the index manager, checked after every batch against a model of the
// index's order: navigation both ways, record numbers both ways (with and
// without a bitmap), scans for every pair of condition kinds in both
// directions, uniqueness answers and range estimates; and after every
// change, whether a record with a given first column exists.
//
// QLV_BTREEINDEX_MODEL_OPS sets the number of operations; the sanitizer
// build runs fewer by default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "tables/BTreeIndexTestSupport.h"

namespace qlv::btreeindextest {
namespace {

int64_t ModelOperations() {
  if (const char* text = std::getenv("QLV_BTREEINDEX_MODEL_OPS")) return std::atoll(text);
#if defined(__SANITIZE_ADDRESS__)
  return 20000;
#else
  return 100000;
#endif
}

bool Matches(const std::optional<int32_t>& id, TQLVSearchCondition condition, int32_t key) {
  // NULL sorts below every value.
  const int32_t c = !id ? -1 : (*id < key ? -1 : (*id > key ? 1 : 0));
  switch (condition) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return true;
  }
}

class BTreeIndexModel : public BTreeIndexTest {
 protected:
  std::optional<int32_t> RandomID() {
    if (random() % 20 == 0) return std::nullopt;
    return static_cast<int32_t>(random() % 300);
  }
  std::optional<std::string> RandomName() {
    if (random() % 20 == 0) return std::nullopt;
    static const char letters[] = "aAbBcC";
    std::string name;
    const size_t length = 1 + random() % 3;
    for (size_t i = 0; i < length; ++i) name += letters[random() % 6];
    return name;
  }

  void CheckAgainstModel() {
    const std::vector<int32_t> walk = Walk(true);
    ExpectOrderMatchesModel(walk);
    std::vector<int32_t> backward = Walk(false);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, walk);
    ASSERT_EQ(CodeOf([&] { Index().CheckIntegrity(1); }), 0);

    // Record numbers both ways, all records and a random third of them.
    TQLVRecordBitmap bitmap(table);
    bitmap.SetActive(true);
    std::vector<int32_t> shown;
    for (const auto& [pageNo, key] : model) {
      if (random() % 3 == 0) bitmap.ShowRecord({pageNo, 0});
    }
    for (int32_t pageNo : walk)
      if (bitmap.GetRecNoByRecordID({pageNo, 0}) != -1) shown.push_back(pageNo);
    for (size_t i = 0; i < walk.size(); ++i) {
      const int32_t pageNo = walk[i];
      const uint8_t* record = table->Store()->Record(pageNo)->data();
      ASSERT_EQ(Index().GetRecNoByRecordID(1, {pageNo, 0}, record, nullptr), static_cast<int64_t>(i + 1));
      ASSERT_EQ(Index().GetRecordIDByRecNo(1, static_cast<int64_t>(i + 1), nullptr).PageNo, pageNo);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
      const int32_t pageNo = shown[i];
      const uint8_t* record = table->Store()->Record(pageNo)->data();
      ASSERT_EQ(Index().GetRecNoByRecordID(1, {pageNo, 0}, record, &bitmap), static_cast<int64_t>(i + 1));
      ASSERT_EQ(Index().GetRecordIDByRecNo(1, static_cast<int64_t>(i + 1), &bitmap).PageNo, pageNo);
    }
    if (!walk.empty()) {
      ASSERT_EQ(CodeOf([&] { Index().GetRecordIDByRecNo(1, static_cast<int64_t>(walk.size() + 1), nullptr); }), 20075);
    }

    // Scans for every pair of condition kinds, both ways; the expected
    // records are a slice of the walk, so equal keys keep the tree's order.
    const TQLVSearchCondition kinds[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
    for (TQLVSearchCondition startKind : kinds) {
      for (TQLVSearchCondition endKind : {scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
        for (bool forward : {true, false}) {
          const int32_t startKey = static_cast<int32_t>(random() % 300);
          const int32_t endKey = static_cast<int32_t>(random() % 300);
          SCOPED_TRACE(testing::Message() << "start " << startKind << " " << startKey << " end " << endKind << " "
                                          << endKey << (forward ? " forward" : " backward"));
          CheckScan(walk, forward, startKind, startKey, endKind, endKey);
        }
      }
    }

    // Uniqueness, NULL equal to NULL, asked of the same tree as a unique
    // index.
    Index().IndexDef().FUnique = 1;
    for (int32_t i = 0; i < 50; ++i) {
      const ModelKey probe{RandomID(), RandomName()};
      bool taken = false;
      for (const auto& [pageNo, key] : model) taken = taken || CompareModel(key, probe) == 0;
      ASSERT_EQ(Index().CanInsertRecord(1, Record(probe.id, probe.name).data()), !taken);
    }
    Index().IndexDef().FUnique = 0;

    for (int32_t i = 0; i < 20; ++i) {
      TQLVScanSearchCondition a = Condition(scGreaterEqual, static_cast<int32_t>(random() % 300));
      TQLVScanSearchCondition b = Condition(scLowerEqual, static_cast<int32_t>(random() % 300));
      const int64_t total = static_cast<int64_t>(model.size());
      const int64_t estimate = Index().GetApproxRangeRecordCount(1, total, &a, &b);
      ASSERT_GE(estimate, 0);
      ASSERT_LE(estimate, total);
    }
    keys.clear();
  }

  TQLVScanSearchCondition Condition(TQLVSearchCondition kind, int32_t id) {
    keys.push_back(Record(id));
    TQLVScanSearchCondition condition;
    condition.Condition = kind;
    condition.KeyRecordBuffer = keys.back().data();
    condition.KeyFieldCount = 1;
    return condition;
  }

  void CheckScan(const std::vector<int32_t>& walk, bool forward, TQLVSearchCondition startKind, int32_t startKey,
                 TQLVSearchCondition endKind, int32_t endKey) {
    const TQLVSearchCondition lastKind = endKind == scNone ? startKind : endKind;
    const int32_t lastKey = endKind == scNone ? startKey : endKey;
    const int64_t n = static_cast<int64_t>(walk.size());
    // The first position in scan order meeting the start condition, and the
    // last meeting the end one.
    int64_t from = -1;
    for (int64_t k = 0; k < n && from == -1; ++k) {
      const int64_t i = forward ? k : n - 1 - k;
      if (Matches(model.at(walk[static_cast<size_t>(i)]).id, startKind, startKey)) from = i;
    }
    int64_t to = -1;
    for (int64_t k = 0; k < n; ++k) {
      const int64_t i = forward ? n - 1 - k : k;
      if (Matches(model.at(walk[static_cast<size_t>(i)]).id, lastKind, lastKey)) {
        to = i;
        break;
      }
    }
    std::vector<int32_t> expected;
    if (from != -1 && to != -1) {
      if (forward) {
        for (int64_t i = from; i <= to; ++i) expected.push_back(walk[static_cast<size_t>(i)]);
      } else {
        for (int64_t i = from; i >= to; --i) expected.push_back(walk[static_cast<size_t>(i)]);
      }
    }
    TQLVScanSearchCondition start = Condition(startKind, startKey);
    TQLVScanSearchCondition end = Condition(endKind, endKey);
    std::unique_ptr<TQLVIndexSearchInfo> info = Index().CreateSearchInfo();
    std::vector<int32_t> got;
    TQLVRecordID rid;
    bool restart = true;
    while (
        Index().FindRecord(1, restart, forward, &start, endKind == scNone ? nullptr : &end, nullptr, rid, info.get())) {
      got.push_back(rid.PageNo);
      restart = false;
      if (got.size() > walk.size()) break;
    }
    ASSERT_EQ(got, expected);
  }

  std::mt19937 random{2026};
  std::vector<std::vector<uint8_t>> keys;
};

TEST_F(BTreeIndexModel, RandomChangesAgreeWithTheModel) {
  nameSize = 8;
  Create({{u"ID"}, {u"NAME", true, true}});
  const int64_t operations = ModelOperations();
  const int64_t batch = std::max<int64_t>(1, operations / 20);
  std::vector<TQLVRecordID> live;
  // Records of each ID (-1: NULL), and the ID whose existence is asked
  // after each change: it climbs in small steps, so that the leaf the last
  // question read usually answers the next, a change between the two.
  std::map<int32_t, int32_t> ids;
  const auto idOf = [&](const TQLVRecordID& rid) { return model.at(rid.PageNo).id.value_or(-1); };
  std::mt19937 probes(84);
  int32_t probe = -1;
  for (int64_t op = 1; op <= operations; ++op) {
    const uint32_t dice = random() % 100;
    const bool grow = live.size() < 2500;
    if (live.empty() || dice < (grow ? 50u : 35u)) {
      live.push_back(Add(RandomID(), RandomName()));
      ++ids[idOf(live.back())];
    } else if (dice < 70) {
      const size_t at = random() % live.size();
      --ids[idOf(live[at])];
      Remove(live[at]);
      live[at] = live.back();
      live.pop_back();
    } else {
      const TQLVRecordID rid = live[random() % live.size()];
      --ids[idOf(rid)];
      Change(rid, RandomID(), RandomName());
      ++ids[idOf(rid)];
    }
    probe = probe >= 300 ? -1 : probe + static_cast<int32_t>(probes() % 4);
    const std::vector<uint8_t> key = Record(probe < 0 ? std::nullopt : std::optional<int32_t>(probe));
    ASSERT_EQ(Index().HasKeyPrefix(1, key.data(), 1), ids[probe] > 0) << "op " << op << " id " << probe;
    if (op % batch == 0) {
      SCOPED_TRACE(op);
      ASSERT_NO_FATAL_FAILURE(CheckAgainstModel());
    }
  }
  EXPECT_TRUE(table->Balanced());
}

}  // namespace
}  // namespace qlv::btreeindextest
