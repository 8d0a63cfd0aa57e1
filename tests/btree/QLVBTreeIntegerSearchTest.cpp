// Searches in indexes of one integer column, whose pages are searched from
// the keys' values before halving: keys spread evenly, bunched, repeated,
// NULL, descending and too close together for a double to tell apart, each
// probe checked against the walked order for every operator, first and last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "btree/BTreeTestTree.h"

namespace qlv {
namespace {

using btreetest::Column;
using btreetest::I32;
using btreetest::I64;
using btreetest::kSession;
using btreetest::TestTree;

struct KeySet {
  const char* name;
  TQLVAdvancedFieldType type;
  bool descending;
  // The values in insert order; nullopt for NULL.
  std::vector<std::optional<int64_t>> values;
};

void PrintTo(const KeySet& set, std::ostream* os) { *os << set.name; }

std::vector<std::optional<int64_t>> Values(int32_t count, int64_t (*value)(int32_t)) {
  std::vector<std::optional<int64_t>> out;
  for (int32_t i = 0; i < count; ++i) out.emplace_back(value(i));
  return out;
}

std::vector<KeySet> KeySets() {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  std::vector<KeySet> sets;
  sets.push_back({"EvenlySpaced", aftInteger, false, Values(5000, [](int32_t i) { return int64_t{i} * 7; })});
  sets.push_back({"EvenlySpacedDescending", aftInteger, true, Values(5000, [](int32_t i) { return int64_t{i} * 7; })});
  // Dense at the low end, ever sparser after: a guess from the ends of a
  // page lands far off.
  sets.push_back({"Cubes", aftLargeint, false, Values(4000, [](int32_t i) { return int64_t{i} * i * i - 5000; })});
  sets.push_back({"RunsOfEqualKeys", aftInteger, false, Values(6000, [](int32_t i) { return int64_t{i % 97} * 3; })});
  sets.push_back({"TwoDenseClusters", aftInteger, false, Values(5000, [](int32_t i) {
                    return i % 2 == 0 ? int64_t{i} : int64_t{2000000000} - i;
                  })});
  // Neighbours a double rounds to one value, at both ends of the range.
  sets.push_back({"CloserThanADoubleTells", aftLargeint, false, Values(5000, [](int32_t i) {
                    return i % 2 == 0 ? kMax - i : kMin + i;
                  })});
  KeySet nulls{"SomeNull", aftInteger, false, Values(5000, [](int32_t i) { return int64_t{i} * 5 - 9000; })};
  for (size_t i = 0; i < nulls.values.size(); i += 9) nulls.values[i].reset();
  sets.push_back(nulls);
  KeySet nullsDescending = nulls;
  nullsDescending.name = "SomeNullDescending";
  nullsDescending.descending = true;
  sets.push_back(nullsDescending);
  return sets;
}

class BTreeIntegerSearchTest : public ::testing::TestWithParam<KeySet> {};

TEST_P(BTreeIntegerSearchTest, FindsWhatTheWalkedOrderHolds) {
  const KeySet& set = GetParam();
  TestTree t({{u"K", set.type, 0, set.descending}});
  t.Create();
  const bool wide = set.type == aftLargeint;
  const auto key = [&](std::optional<int64_t> v) {
    if (!v) return t.Key({{{}, true}});
    return t.Key({{wide ? I64(*v) : I32(static_cast<int32_t>(*v))}});
  };
  for (size_t i = 0; i < set.values.size(); ++i) {
    // Spread over the insert order, so that pages fill from both sides.
    const size_t at = (i * 7919) % set.values.size();
    t.Insert(key(set.values[at]), {static_cast<int32_t>(at / 1000 + 1), static_cast<uint16_t>(at % 1000)});
  }
  t.source.Commit();
  const auto entries = t.Walk();
  ASSERT_EQ(entries.size(), set.values.size());
  TQLVKeyPath depth;
  ASSERT_TRUE(t.tree.GetFirstPosition(kSession, depth));
  ASSERT_GE(depth.Count(), 2) << "the keys should fill several leaves";

  std::vector<std::optional<int64_t>> probes{std::nullopt};
  const int64_t low = wide ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int32_t>::min();
  const int64_t high = wide ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int32_t>::max();
  for (const std::optional<int64_t>& v : set.values) {
    if (!v) continue;
    probes.push_back(v);
    if (*v > low) probes.push_back(*v - 1);
    if (*v < high) probes.push_back(*v + 1);
  }
  probes.push_back(low);
  probes.push_back(high);

  const auto firstWhere = [&](const std::vector<uint8_t>& probe, bool orEqual) {
    // The first entry after the probe (or equal to it) in index order.
    const auto it = std::partition_point(entries.begin(), entries.end(), [&](const TestTree::Entry& e) {
      const int32_t c = t.Cmp(probe, e.key);
      return orEqual ? c > 0 : c >= 0;
    });
    return static_cast<int64_t>(it - entries.begin());
  };
  const int64_t n = static_cast<int64_t>(entries.size());
  for (const std::optional<int64_t>& value : probes) {
    const std::vector<uint8_t> probe = key(value);
    const int64_t ge = firstWhere(probe, true);
    const int64_t gt = firstWhere(probe, false);
    struct Case {
      TQLVSearchCondition condition;
      bool first;
      int64_t expected;  // -1: none
    };
    const Case cases[] = {
        {scEqual, true, ge < gt ? ge : -1},       {scEqual, false, ge < gt ? gt - 1 : -1},
        {scLower, true, ge > 0 ? 0 : -1},         {scLower, false, ge - 1},
        {scGreater, true, gt < n ? gt : -1},      {scGreater, false, gt < n ? n - 1 : -1},
        {scLowerEqual, true, gt > 0 ? 0 : -1},    {scLowerEqual, false, gt - 1},
        {scGreaterEqual, true, ge < n ? ge : -1}, {scGreaterEqual, false, ge < n ? n - 1 : -1},
    };
    for (const Case& c : cases) {
      TQLVKeyPath position;
      const bool found = t.tree.FindByCondition(kSession, c.first, probe.data(), c.condition, position);
      const std::string what = "probe " + (value ? std::to_string(*value) : std::string("NULL")) + " condition " +
                               std::to_string(c.condition) + (c.first ? " first" : " last");
      ASSERT_EQ(found, c.expected >= 0) << what;
      if (!found) continue;
      const TQLVKeyPathItem& leaf = position.Item(position.Count() - 1);
      const TestTree::Entry& expected = entries[static_cast<size_t>(c.expected)];
      ASSERT_EQ(leaf.PageNo, expected.pageNo) << what;
      ASSERT_EQ(leaf.EntryNo, expected.entryNo) << what;
      // Read back in place of a second fetch of the leaf.
      TQLVRecordID reference;
      ASSERT_TRUE(position.LeafReference(reference)) << what;
      ASSERT_TRUE(reference == expected.rid) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeySets, BTreeIntegerSearchTest, ::testing::ValuesIn(KeySets()),
                         [](const ::testing::TestParamInfo<KeySet>& info) { return info.param.name; });

}  // namespace
}  // namespace qlv
