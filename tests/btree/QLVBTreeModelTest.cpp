// The tree against a model: random inserts and deletes, with duplicates and
// NULLs, in descending and case-insensitive parts, checked against a
// std::multimap ordered by the same comparator, by the tree's own
// verification and by the raw page walker after every batch; some batches
// are rolled back and must leave the tree as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "btree/BTreeTestTree.h"
#include "engine/storage/QLVCacheManagerThread.h"

namespace qlv {
namespace {

using btreetest::Column;
using btreetest::I32;
using btreetest::I64;
using btreetest::kSession;
using btreetest::TestTree;

struct Layout {
  const char* name;
  std::vector<Column> columns;
  int64_t operations;
  int32_t liveTarget;
  int32_t minDepth;
  // Texts of this many zeros and a short tail, as serial numbers give, with
  // many equal ones; 0 for short texts.
  int32_t sharedPrefix = 0;
  // The tree keeps its upper pages from one call to the next, the session
  // making the changes too.
  bool keepPages = false;
};

class KeyOrder {
 public:
  explicit KeyOrder(const TQLVBTreeKeyRef* keyRef) : LKeyRef(keyRef) {}
  bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    return LKeyRef->CompareKeys(a.data(), b.data()) < 0;
  }

 private:
  const TQLVBTreeKeyRef* LKeyRef;
};

using Model = std::multimap<std::vector<uint8_t>, TQLVRecordID, KeyOrder>;

std::vector<std::tuple<std::vector<uint8_t>, int32_t, int32_t>> Sorted(const std::vector<TestTree::Entry>& entries) {
  std::vector<std::tuple<std::vector<uint8_t>, int32_t, int32_t>> out;
  for (const auto& e : entries) out.emplace_back(e.key, e.rid.PageNo, e.rid.PageItemNo);
  std::sort(out.begin(), out.end());
  return out;
}

class RandomKeys {
 public:
  RandomKeys(TestTree& tree, uint32_t seed, int32_t sharedPrefix = 0)
      : FTree(tree), FRng(seed), FSharedPrefix(sharedPrefix) {}

  std::vector<uint8_t> Next() {
    std::vector<TestTree::Part> parts;
    for (int32_t i = 0; i < FTree.KeyRef().PartCount(); ++i) {
      const TQLVKeyPart& p = FTree.KeyRef().Part(i);
      TestTree::Part part;
      part.null = FRng() % 16 == 0;
      if (p.DataType == bftSignedInt32) {
        part.bytes = I32(static_cast<int32_t>(FRng() % 400) - 200);
      } else if (p.DataType == bftSignedInt64) {
        part.bytes = I64(static_cast<int64_t>(FRng() % 100000) * 7919 - 300000);
      } else if (FSharedPrefix > 0) {
        // Tails of printable characters (case pairs among them) and now and
        // then one the collation table leaves to the collator.
        static const char kTail[] = "09aAzZ-' ~\xE9";
        part.bytes.assign(static_cast<size_t>(FSharedPrefix), '0');
        for (int c = 0; c < 3; ++c) part.bytes.push_back(static_cast<uint8_t>(kTail[FRng() % 11]));
      } else {
        static const char kLetters[] = "aAbBcC-' \xE9\xC9";
        const int len = static_cast<int>(FRng() % 6);
        for (int c = 0; c < len; ++c) part.bytes.push_back(static_cast<uint8_t>(kLetters[FRng() % 11]));
        // A few long texts, so that separators differ in more than a prefix.
        if (FRng() % 8 == 0) part.bytes.resize(std::min<size_t>(p.Size - 1, 60), 'z');
      }
      parts.push_back(part);
    }
    return FTree.Key(parts);
  }
  uint32_t Draw() { return static_cast<uint32_t>(FRng()); }

 private:
  TestTree& FTree;
  std::mt19937_64 FRng;
  const int32_t FSharedPrefix;
};

class BTreeModelTest : public ::testing::TestWithParam<Layout> {};

TEST_P(BTreeModelTest, RandomChangesKeepTheTreeEqualToTheModel) {
  const Layout& layout = GetParam();
  TestTree t(layout.columns);
  t.source.keepPages = layout.keepPages;
  t.Create();
  t.source.Commit();
  Model model(KeyOrder(&t.KeyRef()));
  // The live entries again, for drawing one in constant time.
  std::vector<std::pair<std::vector<uint8_t>, TQLVRecordID>> live;
  const auto eraseFromModel = [&](const std::vector<uint8_t>& key, const TQLVRecordID& rid) {
    auto [from, to] = model.equal_range(key);
    for (auto it = from; it != to; ++it) {
      if (it->second == rid) {
        model.erase(it);
        return;
      }
    }
    FAIL() << "not in the model";
  };
  RandomKeys keys(t, 1234, layout.sharedPrefix);
  uint16_t nextItem = 0;
  int32_t nextPage = 1;
  constexpr int32_t kBatch = 4000;
  int64_t done = 0;
  int32_t batchNo = 0;
  int32_t rollbacks = 0;
  int32_t maxDepth = 0;
  while (done < layout.operations) {
    const bool rollback = batchNo++ % 4 == 3;
    Model before(KeyOrder(&t.KeyRef()));
    std::vector<std::pair<std::vector<uint8_t>, TQLVRecordID>> liveBefore;
    std::vector<std::tuple<std::vector<uint8_t>, int32_t, int32_t>> snapshot;
    if (rollback) {
      before = model;
      liveBefore = live;
      snapshot = Sorted(t.Walk());
    }
    for (int32_t i = 0; i < kBatch; ++i, ++done) {
      const bool grow = static_cast<int32_t>(live.size()) < layout.liveTarget;
      const uint32_t roll = keys.Draw() % 100;
      if (live.empty() || roll < (grow ? 70u : 35u)) {
        std::vector<uint8_t> key = keys.Next();
        if (++nextItem == 0) ++nextPage;
        TQLVRecordID rid{nextPage, nextItem};
        t.Insert(key, rid);
        model.emplace(key, rid);
        live.emplace_back(key, rid);
      } else if (roll < 95u) {
        const size_t at = keys.Draw() % live.size();
        ASSERT_TRUE(t.Delete(live[at].first, live[at].second)) << "batch " << batchNo << " op " << i;
        eraseFromModel(live[at].first, live[at].second);
        live[at] = live.back();
        live.pop_back();
      } else {
        // An existing key with a record ID it was never stored with.
        ASSERT_FALSE(t.Delete(live[keys.Draw() % live.size()].first, TQLVRecordID{-7, 1}));
      }
    }
    ASSERT_NO_THROW(t.tree.CheckIntegrity(kSession)) << "batch " << batchNo;
    const auto entries = t.Walk();
    ASSERT_FALSE(::testing::Test::HasFailure()) << "batch " << batchNo;
    ASSERT_EQ(entries.size(), model.size());
    size_t i = 0;
    for (const auto& [key, rid] : model) {
      ASSERT_EQ(t.Cmp(entries[i].key, key), 0) << "entry " << i;
      ++i;
    }
    std::vector<TestTree::Entry> fromModel;
    for (const auto& [key, rid] : model) fromModel.push_back({key, rid});
    ASSERT_EQ(Sorted(entries), Sorted(fromModel));
    TQLVKeyPath path;
    maxDepth = std::max(maxDepth, t.tree.GetFirstPosition(kSession, path) ? path.Count() : 0);
    if (rollback) {
      t.source.Rollback();
      model = before;
      live = liveBefore;
      ++rollbacks;
      ASSERT_EQ(Sorted(t.Walk()), snapshot) << "rollback of batch " << batchNo;
      ASSERT_NO_THROW(t.tree.CheckIntegrity(kSession));
    } else {
      t.source.Commit();
    }
    // Kept pages stay held across the commit or rollback, to be asked again.
    if (!layout.keepPages) { ASSERT_TRUE(t.source.Balanced()); }
  }
  t.tree.PageAccess().DropKeptNodes();
  ASSERT_TRUE(t.source.Balanced());
  EXPECT_GT(rollbacks, 0);
  EXPECT_GE(maxDepth, layout.minDepth) << "the changes should have grown a tree of several levels";

  // Searches against the walked order, for every operator, first and last.
  const auto entries = t.Walk();
  for (int n = 0; n < 300; ++n) {
    std::vector<uint8_t> probe =
        n % 2 == 0 || model.empty() ? keys.Next() : std::next(model.begin(), keys.Draw() % model.size())->first;
    for (TQLVSearchCondition cond : {scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
      for (bool first : {true, false}) {
        int64_t expected = -1;
        for (size_t k = 0; k < entries.size(); ++k) {
          const size_t at = first ? k : entries.size() - 1 - k;
          const int32_t c = t.Cmp(probe, entries[at].key);
          const bool match = cond == scNone || (cond == scEqual && c == 0) || (cond == scLower && c > 0) ||
                             (cond == scGreater && c < 0) || (cond == scLowerEqual && c >= 0) ||
                             (cond == scGreaterEqual && c <= 0);
          if (match) {
            expected = static_cast<int64_t>(at);
            break;
          }
        }
        TQLVKeyPath position;
        const bool found = t.tree.FindByCondition(kSession, first, probe.data(), cond, position);
        ASSERT_EQ(found, expected >= 0) << "condition " << cond << " first " << first;
        if (!found) continue;
        const TQLVKeyPathItem& leaf = position.Item(position.Count() - 1);
        EXPECT_EQ(leaf.PageNo, entries[static_cast<size_t>(expected)].pageNo) << "condition " << cond;
        EXPECT_EQ(leaf.EntryNo, entries[static_cast<size_t>(expected)].entryNo) << "condition " << cond;
      }
    }
  }
  // Every entry is found by key and record ID.
  for (const auto& e : entries) {
    TQLVKeyPath position;
    ASSERT_TRUE(t.tree.FindEntry(kSession, e.key.data(), e.rid, position));
    EXPECT_EQ(position.Item(position.Count() - 1).PageNo, e.pageNo);
  }

  t.tree.DropIndex(kSession, true);
  t.source.Commit();
  EXPECT_EQ(t.source.StorePages(), 1);
  EXPECT_TRUE(t.Walk().empty());
  t.tree.CheckIntegrity(kSession);
}

const Layout kLayouts[] = {
    {"NullableDescendingIntegerThenCaseInsensitiveText",
     {{u"N", aftInteger, 0, true, false}, {u"T", aftString, 150, false, true}},
     400000,
     3000,
     3},
    {"CaseSensitiveTextThenInteger", {{u"T", aftString, 200}, {u"N", aftInteger}}, 300000, 2500, 3},
    {"Integer64", {{u"K", aftLargeint}}, 300000, 8000, 2},
    {"TextsSharingLongPrefixesThenInteger", {{u"T", aftString, 40}, {u"N", aftInteger}}, 200000, 8000, 3, 37},
    {"TextsWithUpperPagesKept", {{u"T", aftString, 40}}, 16000, 8000, 3, 30, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, BTreeModelTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return info.param.name; });

}  // namespace
}  // namespace qlv
