#include "engine/storage/QLVPageArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/storage/QLVPage.h"
#include "storage/CacheTestStore.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::ExpectCode;

std::vector<int32_t> Items(const TQLVPageArray& a) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < a.ItemCount(); ++i) out.push_back(a.GetItem(i));
  return out;
}

std::vector<int32_t> Keys(const TQLVSortedPageArray& a) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < a.ItemCount(); ++i) out.push_back(a.GetKey(i));
  return out;
}

TQLVPageArray Of(std::vector<int32_t> items) {
  TQLVPageArray a;
  for (int32_t v : items) a.Insert(v, false);
  return a;
}

TEST(QLVPageArrayTest, GrowsByDoublingStepsUpToTheMaximum) {
  TQLVPageArray a(0, 1, 100);
  std::vector<int32_t> capacities;
  for (int32_t i = 0; i < 300; ++i) {
    int32_t before = a.GetAllocItemCount();
    a.Insert(i, false);
    if (a.GetAllocItemCount() != before) capacities.push_back(a.GetAllocItemCount());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{2, 6, 14, 30, 62, 126, 226, 326}));
  EXPECT_EQ(a.ItemCount(), 300);
  EXPECT_EQ(a.GetItem(299), 299);

  // Shrinking releases storage only when the spare room exceeds the step,
  // which doubles each time.
  a.SetSize(299);
  EXPECT_EQ(a.GetAllocItemCount(), 299);
  a.SetSize(298);
  EXPECT_EQ(a.GetAllocItemCount(), 299);
  a.SetSize(296);
  EXPECT_EQ(a.GetAllocItemCount(), 296);
  a.SetSize(10);
  EXPECT_EQ(a.GetAllocItemCount(), 10);
  EXPECT_EQ(a.GetItem(9), 9);
  a.SetSize(0);
  EXPECT_EQ(a.GetAllocItemCount(), 0);
  EXPECT_EQ(a.GetItem(0), -1);
}

TEST(QLVPageArrayTest, InsertKeepsOrderAndRefusesDuplicates) {
  TQLVPageArray a = Of({7, 3, 9});
  EXPECT_EQ(Items(a), (std::vector<int32_t>{7, 3, 9}));
  EXPECT_EQ(a.Insert(3, true), -1);
  std::string text = ExpectCode(11812, [&] { a.Insert(3, false); });
  EXPECT_NE(text.find("Error - page already exists. PageNo = 3, index = 1"), std::string::npos) << text;
  EXPECT_EQ(a.ItemCount(), 3);

  a.Delete(7);
  a.Delete(42);  // absent: nothing
  EXPECT_EQ(Items(a), (std::vector<int32_t>{3, 9}));
  a.SetItem(5, 1);  // out of range: ignored
  a.SetItem(1, 4);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{3, 4}));
}

TEST(QLVPageArrayTest, AppendAndMoveTakeTheLastItems) {
  struct Case {
    int32_t numPages;
    std::vector<int32_t> taken;
  };
  for (const Case& c : {Case{3, {9, 10, 11}}, Case{0, {7, 8, 9, 10, 11}}, Case{5, {7, 8, 9, 10, 11}},
                        Case{9, {7, 8, 9, 10, 11}}, Case{1, {11}}}) {
    SCOPED_TRACE(c.numPages);
    TQLVPageArray source = Of({7, 8, 9, 10, 11});
    TQLVPageArray target = Of({1});
    EXPECT_EQ(target.AppendFrom(source, c.numPages), static_cast<int32_t>(c.taken.size()));
    std::vector<int32_t> expected{1};
    expected.insert(expected.end(), c.taken.begin(), c.taken.end());
    EXPECT_EQ(Items(target), expected);
    EXPECT_EQ(Items(source), (std::vector<int32_t>{7, 8, 9, 10, 11}));

    TQLVPageArray moved;
    EXPECT_EQ(moved.MoveFrom(source, c.numPages), static_cast<int32_t>(c.taken.size()));
    EXPECT_EQ(Items(moved), c.taken);
    EXPECT_EQ(source.ItemCount(), 5 - static_cast<int32_t>(c.taken.size()));
    if (source.ItemCount() > 0) { EXPECT_EQ(source.GetItem(0), 7); }
  }
  TQLVPageArray empty, target = Of({4});
  EXPECT_EQ(target.AppendFrom(empty, 0), 0);
  target.Assign(Of({5, 6}));
  EXPECT_EQ(Items(target), (std::vector<int32_t>{5, 6}));
}

// The indexed array answers from its counts: every operation must keep
// them in step with the items, or a freed page would be missed (and read
// again) or a reused one refused.
TEST(QLVPageArrayTest, AnIndexedArrayFindsWhatAPlainOneFinds) {
  std::mt19937 random(11);
  TQLVPageArray plain(0, 1, 100);
  TQLVPageArray indexed(0, 1, 100, true);
  TQLVPageArray plainOther, indexedOther(0, 1, 100, true);
  auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
  // Now and then a number at a word's edge of the presence bits, or one
  // they do not cover and the counts alone answer.
  const int32_t kEdges[] = {-7, -1, 127, 128, 4095, (1 << 24) - 1, 1 << 24, INT32_MAX};
  for (int step = 0; step < 4000; ++step) {
    const int32_t value = pick(6) == 0 ? kEdges[pick(8)] : pick(64);
    switch (pick(9)) {
      case 0:
      case 1:
        EXPECT_EQ(plain.Insert(value, true), indexed.Insert(value, true));
        break;
      case 2:
        if (plain.Find(value) < 0) {
          plain.Append(value);
          indexed.Append(value);
        }
        break;
      case 3: {
        const int32_t pos = pick(std::max(plain.ItemCount(), 1));
        plain.DeleteByPosition(pos);
        indexed.DeleteByPosition(pos);
        break;
      }
      case 4:
        plain.Delete(value);
        indexed.Delete(value);
        break;
      case 5: {
        // Numbers leave for the other array and come back, as freed pages
        // are taken for reuse and given back.
        const int32_t n = pick(4);
        EXPECT_EQ(plainOther.MoveFrom(plain, n), indexedOther.MoveFrom(indexed, n));
        break;
      }
      case 6: {
        for (int32_t i = plainOther.ItemCount() - 1; i >= 0; --i) {
          if (plain.Find(plainOther.GetItem(i)) >= 0) {
            plainOther.DeleteByPosition(i);
            indexedOther.DeleteByPosition(i);
          }
        }
        EXPECT_EQ(plain.AppendFrom(plainOther, 0), indexed.AppendFrom(indexedOther, 0));
        plainOther.Clear();
        indexedOther.Clear();
        break;
      }
      case 7: {
        const int32_t pos = pick(std::max(plain.ItemCount(), 1));
        if (plain.Find(value) < 0) {
          plain.SetItem(pos, value);
          indexed.SetItem(pos, value);
        }
        break;
      }
      case 8:
        if (pick(20) == 0) {
          plain.Clear();
          indexed.Clear();
        } else if (plain.ItemCount() > 0) {
          const int32_t size = pick(plain.ItemCount());
          plain.SetSize(size);
          indexed.SetSize(size);
        }
        break;
    }
    ASSERT_EQ(Items(plain), Items(indexed)) << "step " << step;
    for (int32_t v = 0; v < 64; ++v) {
      ASSERT_EQ(plain.Find(v), indexed.Find(v)) << "step " << step << " value " << v;
      ASSERT_EQ(plainOther.Find(v), indexedOther.Find(v)) << "step " << step << " value " << v;
    }
  }
  TQLVPageArray copy(0, 1, 100, true);
  copy.Insert(99, false);
  copy.Assign(plain);
  EXPECT_EQ(copy.Find(99), -1);
  for (int32_t i = 0; i < plain.ItemCount(); ++i) EXPECT_EQ(copy.Find(plain.GetItem(i)), i);
}

TEST(QLVSortedPageArrayTest, KeepsKeysAscendingWithTheirPages) {
  TQLVSortedPageArray a;
  auto* p5 = reinterpret_cast<TQLVPage*>(0x50);
  auto* p1 = reinterpret_cast<TQLVPage*>(0x10);
  auto* p3 = reinterpret_cast<TQLVPage*>(0x30);
  a.Insert(5, p5);
  a.Insert(1, p1);
  a.Insert(3, p3);
  EXPECT_EQ(Keys(a), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(a.GetValue(0), p1);
  EXPECT_EQ(a.GetValue(2), p5);
  TQLVPage* found = nullptr;
  EXPECT_EQ(a.Find(3, found), 1);
  EXPECT_EQ(found, p3);
  EXPECT_EQ(a.Find(4, found), -1);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(a.IndexOfKey(5), 2);
  EXPECT_EQ(a.GetKey(3), -1);
  EXPECT_EQ(a.GetValue(-1), nullptr);

  std::string text = ExpectCode(11803, [&] { a.Insert(3, p1); });
  EXPECT_NE(text.find("Error - page already exists. PageNo = 3, index = 1"), std::string::npos) << text;
  EXPECT_EQ(a.GetValue(1), p3);

  a.Delete(3, false);
  EXPECT_EQ(Keys(a), (std::vector<int32_t>{1, 5}));
  a.DeleteAt(0);
  EXPECT_EQ(Keys(a), (std::vector<int32_t>{5}));
  ExpectCode(11802, [&] { a.Insert(5, p5); });
}

TEST(QLVSortedPageArrayTest, DeleteReportsEmptyAndAbsentUnlessIgnored) {
  TQLVSortedPageArray a;
  a.Delete(4, true);
  std::string text = ExpectCode(11799, [&] { a.Delete(4, false); });
  EXPECT_NE(text.find("Invalid item count - ItemCount = 0"), std::string::npos) << text;

  a.Insert(2, nullptr);
  a.Delete(4, true);
  text = ExpectCode(11800, [&] { a.Delete(4, false); });
  EXPECT_NE(text.find("Error - element not found. Key = 4, itemCount = 1"), std::string::npos) << text;
  EXPECT_EQ(a.ItemCount(), 1);
}

TQLVPage* PageFor(int32_t key) { return reinterpret_cast<TQLVPage*>(static_cast<uintptr_t>(key) * 16 + 16); }
// The buffer hint given with a page: distinct for every page.
const uint8_t* BufferOf(const TQLVPage* page) { return reinterpret_cast<const uint8_t*>(page) + 3; }

// Every item of the map is found at its position with the buffer hint it
// was given, and nothing else is there.
void ExpectSame(const TQLVPageMap& map, const std::map<int32_t, TQLVPage*>& model) {
  ASSERT_EQ(map.ItemCount(), static_cast<int32_t>(model.size()));
  std::map<int32_t, TQLVPage*> seen;
  for (int32_t i = 0; i < map.ItemCount(); ++i) {
    ASSERT_EQ(map.IndexOfKey(map.GetKey(i)), i);
    seen.emplace(map.GetKey(i), map.GetValue(i));
    const uint8_t* buffer = nullptr;
    ASSERT_EQ(map.Find(map.GetKey(i), buffer), map.GetValue(i));
    ASSERT_EQ(buffer, BufferOf(map.GetValue(i))) << map.GetKey(i);
  }
  EXPECT_EQ(seen, model);
}

// Runs of neighbouring numbers (as a table's pages come) and scattered ones,
// so that probe chains wrap and a removal has to close them up.
TEST(QLVPageMapTest, AgreesWithAnOrderedMapThroughGrowthRemovalAndShrinking) {
  TQLVPageMap map;
  std::map<int32_t, TQLVPage*> model;
  std::mt19937 random(3);
  auto key = [&] {
    return random() % 2 ? static_cast<int32_t>(random() % 300) : static_cast<int32_t>(random() % 3000000);
  };
  auto removeSome = [&](int32_t count) {
    for (int32_t i = 0; i < count && map.ItemCount() > 0; ++i) {
      const int32_t pos = static_cast<int32_t>(random() % static_cast<uint32_t>(map.ItemCount()));
      model.erase(map.GetKey(pos));
      map.DeleteAt(pos);
    }
  };
  for (int round = 0; round < 4; ++round) {
    // Up past the size a cleared map keeps, then down far enough to shrink.
    for (int32_t i = 0; i < 6000; ++i) {
      const int32_t k = key();
      TQLVPage* before = map.FindOrInsert(k, PageFor(k), BufferOf(PageFor(k)));
      auto [it, fresh] = model.emplace(k, PageFor(k));
      EXPECT_EQ(before, fresh ? nullptr : it->second);
      if (i % 7 == 0) removeSome(1);
      // A page replaced in place is what a lookup finds next.
      if (i % 5 == 0 && map.ItemCount() > 0) {
        const int32_t pos = static_cast<int32_t>(random() % static_cast<uint32_t>(map.ItemCount()));
        TQLVPage* other = PageFor(map.GetKey(pos) + 1);
        map.SetValue(pos, other, BufferOf(other));
        model[map.GetKey(pos)] = other;
      }
    }
    ExpectSame(map, model);
    removeSome(map.ItemCount() - 50);
    ExpectSame(map, model);
    for (int32_t k = 0; k < 400; ++k) EXPECT_EQ(map.Find(k), model.contains(k) ? model[k] : nullptr) << k;
  }
  map.Clear();
  model.clear();
  ExpectSame(map, model);
  const uint8_t* buffer = BufferOf(PageFor(1));
  EXPECT_EQ(map.Find(7, buffer), nullptr);
  EXPECT_EQ(buffer, nullptr);
  map.Insert(7, PageFor(7), BufferOf(PageFor(7)));
  EXPECT_EQ(map.Find(7), PageFor(7));
  ExpectSame(map, {{7, PageFor(7)}});
}

// Page numbers near the start of a store are also kept by number: the pages
// listed before the map grew dense enough for them, those replaced in place
// and those left after most went must all be found with their buffer hints,
// and a gap or a negative number must find nothing.
TEST(QLVPageMapTest, FindsDenseNumbersWhateverOrderTheyCameIn) {
  TQLVPageMap map;
  std::map<int32_t, TQLVPage*> model;
  auto insert = [&](int32_t k) {
    map.Insert(k, PageFor(k), BufferOf(PageFor(k)));
    model.emplace(k, PageFor(k));
  };
  auto expectAll = [&](const char* step) {
    SCOPED_TRACE(step);
    ExpectSame(map, model);
    std::vector<int32_t> absent{-1, INT_MIN, 20000, 99999, INT_MAX};
    for (int32_t k = 0; k < 6000; ++k) absent.push_back(k);
    for (int32_t k : absent) {
      if (model.contains(k)) continue;
      const uint8_t* buffer = BufferOf(PageFor(1));
      EXPECT_EQ(map.Find(k, buffer), nullptr) << k;
      EXPECT_EQ(buffer, nullptr) << k;
      EXPECT_EQ(map.Find(k), nullptr) << k;
      EXPECT_EQ(map.IndexOfKey(k), -1) << k;
    }
    // The prefetch answers a page only where a look-up would find it.
    for (const auto& [k, page] : model) {
      const uint8_t* buffer = nullptr;
      TQLVPage* quick = map.PrefetchSlot(k, buffer);
      if (quick != nullptr) {
        EXPECT_EQ(quick, page) << k;
        EXPECT_EQ(buffer, BufferOf(page)) << k;
      }
    }
  };
  // Far out and few: listed before any by-number room could take them.
  for (int32_t k : {5000, 100000, 0, 7}) insert(k);
  expectAll("few");
  for (int32_t k = 2; k < 3000; k += 2) insert(k);
  expectAll("dense");
  for (int32_t k = 10; k < 3000; k += 10) {
    const int32_t pos = map.IndexOfKey(k);
    TQLVPage* other = PageFor(k + 1);
    map.SetValue(pos, other, BufferOf(other));
    model[k] = other;
  }
  expectAll("replaced");
  for (int32_t i = map.ItemCount() - 1; i >= 0; --i) {
    const int32_t k = map.GetKey(i);
    if (k != 5000 && k != 100000 && k % 500 != 0) {
      model.erase(k);
      map.DeleteAt(i);
    }
  }
  expectAll("most removed");
  for (int32_t k = 3001; k < 6000; k += 2) insert(k);
  expectAll("grown again");
  // A small map of a table's first pages answers at once.
  TQLVPageMap small;
  for (int32_t k = 0; k < 100; ++k) small.Insert(k, PageFor(k), BufferOf(PageFor(k)));
  const uint8_t* buffer = nullptr;
  EXPECT_EQ(small.PrefetchSlot(42, buffer), PageFor(42));
  EXPECT_EQ(buffer, BufferOf(PageFor(42)));
  // Emptied by removals (as a cache's list of changed pages is after each
  // write-out) and filled again, with other pages under the old numbers.
  while (small.ItemCount() > 0) small.DeleteAt(small.ItemCount() / 2);
  for (int32_t k = -1; k < 2000; ++k) EXPECT_EQ(small.Find(k), nullptr) << k;
  for (int32_t k = 0; k < 100; k += 3) small.Insert(k, PageFor(k + 1), BufferOf(PageFor(k + 1)));
  for (int32_t k = 0; k < 100; ++k) {
    buffer = nullptr;
    EXPECT_EQ(small.Find(k, buffer), k % 3 == 0 ? PageFor(k + 1) : nullptr) << k;
    EXPECT_EQ(buffer, k % 3 == 0 ? BufferOf(PageFor(k + 1)) : nullptr) << k;
  }
}

// A map that keeps table numbers answers each item's as its page had it
// when it came in, through removals that move the last item, replacements
// and a clear; one that does not answers -1 and never reads a page.
TEST(QLVPageMapTest, KeepsEachItemsTableNumberBesideIt) {
  test::CountingStore store;
  std::vector<std::unique_ptr<TQLVPage>> pages;
  auto page = [&](int32_t tableID) {
    pages.push_back(std::make_unique<TQLVPage>(&store, nullptr));
    pages.back()->SetTableID(tableID);
    return pages.back().get();
  };
  TQLVPageMap map;
  map.TrackTableIDs();
  std::map<int32_t, int32_t> model;  // key -> table
  for (int32_t k = 0; k < 200; ++k) {
    const int32_t tableID = k % 3 == 0 ? -1 : k % 7;
    map.Insert(k * 5, page(tableID));
    model[k * 5] = tableID;
  }
  for (int32_t i = map.ItemCount() - 1; i >= 0; i -= 3) {
    model.erase(map.GetKey(i));
    map.DeleteAt(i);
  }
  for (int32_t i = 0; i < map.ItemCount(); i += 4) {
    map.SetValue(i, page(42));
    model[map.GetKey(i)] = 42;
  }
  ASSERT_EQ(map.ItemCount(), static_cast<int32_t>(model.size()));
  for (int32_t i = 0; i < map.ItemCount(); ++i) {
    EXPECT_EQ(map.GetTableID(i), model[map.GetKey(i)]) << map.GetKey(i);
    EXPECT_EQ(map.GetTableID(i), map.GetValue(i)->TableID());
  }
  EXPECT_EQ(map.GetTableID(-1), -1);
  EXPECT_EQ(map.GetTableID(map.ItemCount()), -1);
  map.Clear();
  map.Insert(3, page(9));
  EXPECT_EQ(map.GetTableID(0), 9);

  TQLVPageMap plain;
  plain.Insert(1, PageFor(1));
  EXPECT_EQ(plain.GetTableID(0), -1);
}

TEST(QLVPageMapTest, RefusesDuplicatesAndAllowsRemovalWhileWalkingDown) {
  TQLVPageMap map;
  EXPECT_EQ(map.IndexOfKey(1), -1);
  EXPECT_EQ(map.GetValue(0), nullptr);
  map.Insert(5, PageFor(5));
  std::string text = ExpectCode(11802, [&] { map.Insert(5, PageFor(6)); });
  EXPECT_NE(text.find("Error - page already exists. PageNo = 5, index = 0"), std::string::npos) << text;
  for (int32_t k = 100; k < 200; ++k) map.Insert(k, PageFor(k));
  ExpectCode(11803, [&] { map.Insert(150, nullptr); });
  EXPECT_EQ(map.FindOrInsert(150, nullptr), PageFor(150));
  map.SetValue(map.IndexOfKey(150), PageFor(1));
  EXPECT_EQ(map.Find(150), PageFor(1));

  // The caches drop pages this way: every item is visited once.
  std::vector<int32_t> visited;
  for (int32_t i = map.ItemCount() - 1; i >= 0; --i) {
    visited.push_back(map.GetKey(i));
    if (map.GetKey(i) % 2 == 0) map.DeleteAt(i);
  }
  std::sort(visited.begin(), visited.end());
  std::vector<int32_t> all{5};
  for (int32_t k = 100; k < 200; ++k) all.push_back(k);
  EXPECT_EQ(visited, all);
  EXPECT_EQ(map.ItemCount(), 51);
  for (int32_t k = 100; k < 200; ++k) EXPECT_EQ(map.Find(k) != nullptr, k % 2 == 1) << k;
}

}  // namespace
}  // namespace qlv
