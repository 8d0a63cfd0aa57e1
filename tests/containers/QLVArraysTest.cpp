/*
 * Checks an integer array, a record id array with three ways of comparing, and a pointer list by
 * exact numbers. The tests fill an object, resize or edit it, and compare both its live items and
 * its allocated capacity, since the two move separately. The record id tests set the comparison
 * mode before they sort, as sorting and searching must use the same order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/containers/QLVIntegerArray.h"
#include "engine/containers/QLVList.h"
#include "engine/containers/QLVRecordIDArray.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using namespace test;

// Items can hold spare slots past ItemCount, so just the live part is copied.
std::vector<int32_t> Contents(const TQLVIntegerArray& a) {
  return std::vector<int32_t>(a.Items.begin(), a.Items.begin() + a.ItemCount);
}

TEST(IntegerArray, GrowthSteps) {
  TQLVIntegerArray a(0, 10, 100);
  std::vector<int32_t> capacities;
  // The step starts at 10, doubles before each growth and stops at 100: steps of 20, 40, 80, 100,
  // 100 and 100 give the capacities below. Each sampled i is the first item that no longer fits,
  // such as 21 after a capacity of 20.
  for (int i = 1; i <= 341; ++i) {
    a.Append(i);
    if (i == 1 || i == 21 || i == 61 || i == 141 || i == 241 || i == 341) capacities.push_back(a.AllocItemCount());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{20, 60, 140, 240, 340, 440}));
  EXPECT_EQ(a.ItemCount, 341);
  a.SetSize(0);
  EXPECT_EQ(a.ItemCount, 0);
  EXPECT_EQ(a.AllocItemCount(), 0);
}

TEST(IntegerArray, ShrinkKeepsSmallTailsAndNewSlotsAreZero) {
  TQLVIntegerArray a(0, 10, 100);
  for (int i = 1; i <= 15; ++i) a.Append(i);  // capacity 20
  a.SetSize(12);                              // free tail 8 <= 10: kept
  EXPECT_EQ(a.AllocItemCount(), 20);
  // Slots 12 and 13 held 13 and 14 before the shrink and stayed allocated; growing over them again
  // must show zeros, not the old values.
  a.SetSize(14);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0}));
  a.SetSize(5);  // free tail 15 > 10: cut to 5, shrink step doubles
  EXPECT_EQ(a.AllocItemCount(), 5);
  EXPECT_EQ(a.deAllocBy, 20);
}

TEST(IntegerArray, InsertDeleteAddRemove) {
  TQLVIntegerArray a;
  a.Insert(5, 9);  // into an empty array: position 0
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{9}));
  a.Append(1);
  a.Append(2);
  a.Insert(7, 3);  // beyond the end: appended
  a.Insert(1, 4);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{9, 4, 1, 2, 3}));
  a.Delete(0);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{4, 1, 2, 3}));
  // Add refuses a value already present. Remove goes by value, not by position, and an absent 77
  // changes nothing.
  EXPECT_FALSE(a.Add(4));
  EXPECT_TRUE(a.Add(5));
  a.Remove(1);
  a.Remove(77);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{4, 2, 3, 5}));
  EXPECT_EQ(a.IndexOf(3), 2);
  EXPECT_EQ(a.IndexOf(8), -1);
  TQLVIntegerArray b(0, 10, 100);
  b.Assign(a);
  EXPECT_EQ(Contents(b), Contents(a));
}

TQLVRecordID R(int32_t page, uint16_t item) { return TQLVRecordID{page, item}; }

TEST(RecordIDArray, ComparisonModes) {
  struct Case {
    bool inMemory, temporary;
    TQLVRecordID a, b;
    int32_t expected;
  };
  const Case cases[] = {
      {false, false, R(1, 2), R(70000, 1), -1},  // disk: page first
      {false, true, R(1, 2), R(70000, 1), 1},    // temporary: item number is the high part
      {false, true, R(-1, 0), R(1, 0), 1},       // temporary: page taken unsigned
      {false, false, R(-1, 0), R(1, 0), -1},     // disk: page signed
      {true, false, R(5, 1), R(5, 9), 0},        // memory: page alone
      {true, true, R(-5, 1), R(5, 0), -1},       // memory wins over temporary
      {false, false, R(5, 1), R(5, 9), -1},
  };
  for (const Case& c : cases) {
    TQLVRecordIDArray a;
    a.SetInMemory(c.inMemory);
    a.SetTemporary(c.temporary);
    EXPECT_EQ(a.CompareRecordID(c.a, c.b), c.expected) << c.inMemory << c.temporary;
    EXPECT_EQ(a.CompareRecordID(c.b, c.a), -c.expected);
  }
}

TEST(RecordIDArray, SortAndFindInEveryMode) {
  std::mt19937 rng(3);
  // 0 is the disk order, 1 memory, 2 temporary. The pages run from -10000 to 10993, so signed and
  // unsigned comparison order them differently.
  for (int mode = 0; mode < 3; ++mode) {
    TQLVRecordIDArray a;
    a.SetInMemory(mode == 1);
    a.SetTemporary(mode == 2);
    std::vector<TQLVRecordID> ids;
    for (int i = 0; i < 3000; ++i) {
      // Distinct pages so that memory mode has no equal keys either.
      ids.push_back(R(static_cast<int32_t>(i * 7 - 10000), static_cast<uint16_t>(rng())));
    }
    std::shuffle(ids.begin(), ids.end(), rng);
    for (const auto& id : ids) a.Append(id);
    a.SetSorted(false);
    a.Sort();
    EXPECT_TRUE(a.Sorted());
    for (int32_t i = 1; i < a.ItemCount; ++i) ASSERT_LT(a.CompareRecordID(a.Items[i - 1], a.Items[i]), 0) << mode;
    for (const auto& id : ids) {
      const int32_t pos = a.FindRecordByID(id);
      ASSERT_GE(pos, 0);
      ASSERT_EQ(a.CompareRecordID(a.Items[pos], id), 0);
    }
    EXPECT_EQ(a.FindRecordByID(R(-10003, 0)), -1);
  }
}

TEST(RecordIDArray, FindOnElevenAndOnUnsorted) {
  TQLVRecordIDArray a;
  for (int32_t i = 0; i < 11; ++i) a.Append(R(10 * (i + 1), 1));
  for (int32_t i = 0; i < 11; ++i) EXPECT_EQ(a.FindRecordByID(R(10 * (i + 1), 1)), i);
  for (int32_t page : {5, 15, 55, 105, 115}) EXPECT_EQ(a.FindRecordByID(R(page, 1)), -1) << page;
  // Page 20 is held, but with item 1; in disk order the item number counts too.
  EXPECT_EQ(a.FindRecordByID(R(20, 2)), -1);
  a.Items[0] = R(999, 1);  // out of order: the owner clears Sorted
  a.SetSorted(false);
  // With Sorted cleared the search may not rely on order: 999 now stands before 20, where halving
  // the range would miss it.
  EXPECT_EQ(a.FindRecordByID(R(999, 1)), 0);
  EXPECT_EQ(a.FindRecordByID(R(110, 1)), 10);
}

TEST(PointerList, IndexErrorsNameIndexAndCount) {
  TQLVList l;
  int x = 0, y = 0;
  l.Add(&x);
  l.Add(&y);
  // Reading, writing, deleting and setting the capacity each have their own code. Valid indexes
  // run from 0 to count - 1, so 2 is already outside.
  EXPECT_EQ(ExpectCode(11611, [&] { l.GetItem(-1); }), "Invalid index -1, count = 2 - Native error: 11611");
  EXPECT_EQ(ExpectCode(11611, [&] { l.GetItem(2); }), "Invalid index 2, count = 2 - Native error: 11611");
  ExpectCode(11610, [&] { l.SetItem(2, &x); });
  ExpectCode(11612, [&] { l.Delete(5); });
  EXPECT_EQ(ExpectCode(11613, [&] { l.SetCapacity(-3); }), "Invalid capacity = -3 - Native error: 11613");
  EXPECT_EQ(l.GetItem(1), &y);
  l.Remove(&x);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.GetItem(0), &y);
  l.Delete(0);
  EXPECT_EQ(l.Capacity(), 0);
}

TEST(PointerList, CapacityFollowsTheCountBothWays) {
  TQLVList l(0, 10, 100);
  std::vector<int> v(300);
  l.Add(&v[0]);
  EXPECT_EQ(l.Capacity(), 20);
  for (size_t i = 1; i < v.size(); ++i) {
    l.Add(&v[i]);
    ASSERT_GE(l.Capacity(), l.Count());
  }
  EXPECT_EQ(l.IndexOf(&v[299]), 299);
  // Deleting at the front moves the others down, so the last pointer added ends up at index 0.
  while (l.Count() > 1) {
    l.Delete(0);
    ASSERT_GE(l.Capacity(), l.Count());
  }
  EXPECT_EQ(l.GetItem(0), &v[299]);
  l.SetCount(70);
  EXPECT_EQ(l.Count(), 70);
  EXPECT_EQ(l.GetItem(69), nullptr);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Capacity(), 0);
}

TEST(PointerList, CapacityNeverFallsBelowTheCount) {
  TQLVList l(0, 10, 100);
  std::vector<int> v(96);
  for (int i = 0; i < 95; ++i) l.Add(&v[static_cast<size_t>(i)]);
  ASSERT_GT(l.Capacity(), 105);  // room for a shrink step below the count
  // Each request may give up some free room but must stop at the 95 pointers held.
  for (int round = 0; round < 3; ++round) l.SetCapacity(1);
  EXPECT_EQ(l.Count(), 95);
  EXPECT_GE(l.Capacity(), 95);
  l.Add(&v[95]);
  // Reads back the old pointers and the one added after shrinking; a capacity below the count
  // would have lost some of them.
  for (int i = 0; i < 96; ++i) ASSERT_EQ(l.GetItem(i), &v[static_cast<size_t>(i)]) << i;
}

}  // namespace
}  // namespace qlv
