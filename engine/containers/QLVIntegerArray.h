// Growable arrays of the engine's working sets.
//
// Growth rule shared by the array family (SetSize(n)):
//   n = 0         count and capacity 0, storage released;
//   n > capacity  AllocBy := min(2 x AllocBy, MaxAllocBy); capacity grows by
//                 AllocBy, or to n when that is not enough;
//   n < count     when capacity - n > deAllocBy, deAllocBy := min(2 x
//                 deAllocBy, MaxAllocBy) and the capacity is cut to n;
//                 otherwise the capacity stays.
// New slots hold zero. Positions are 0-based and not checked: callers pass
// valid positions. None of these arrays is thread-safe; owners serialise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qlv {

// The growth rule above over any item type; the arrays expose the fields
// under their historical names.
template <typename T>
class TQLVGrowableArray {
 public:
  TQLVGrowableArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
      : AllocBy(defaultAllocBy), deAllocBy(defaultAllocBy), MaxAllocBy(maximumAllocBy) {
    SetSize(size);
  }

  void SetSize(int32_t n);
  void Append(const T& value) {
    SetSize(ItemCount + 1);
    Items[static_cast<size_t>(ItemCount - 1)] = value;
  }
  // Past the end (ItemNo >= count after growing - 1) appends.
  void Insert(int32_t itemNo, const T& value);
  // The capacity stays.
  void Delete(int32_t itemNo);
  // Copies the items and the count; steps unchanged.
  void Assign(const TQLVGrowableArray& v);

  std::vector<T> Items;  // its size is the capacity
  int32_t ItemCount = 0;
  int32_t AllocBy;
  int32_t deAllocBy;
  int32_t MaxAllocBy;
  int32_t AllocItemCount() const { return static_cast<int32_t>(Items.size()); }
};

template <typename T>
void TQLVGrowableArray<T>::SetSize(int32_t n) {
  if (n <= 0) {
    std::vector<T>().swap(Items);
    ItemCount = 0;
    return;
  }
  const int32_t capacity = AllocItemCount();
  if (n > capacity) {
    AllocBy = std::min(2 * AllocBy, MaxAllocBy);
    const int64_t grown = static_cast<int64_t>(capacity) + AllocBy;
    Items.resize(static_cast<size_t>(grown > n ? grown : n));
  } else if (n < ItemCount) {
    if (capacity - n > deAllocBy) {
      deAllocBy = std::min(2 * deAllocBy, MaxAllocBy);
      Items.resize(static_cast<size_t>(n));
      Items.shrink_to_fit();
    }
  }
  // Slots that come back into use must read as zero, also when they were
  // kept from before a shrink.
  for (int32_t i = ItemCount; i < n; ++i) Items[static_cast<size_t>(i)] = T{};
  ItemCount = n;
}

template <typename T>
void TQLVGrowableArray<T>::Insert(int32_t itemNo, const T& value) {
  SetSize(ItemCount + 1);
  if (itemNo >= ItemCount - 1) {
    Items[static_cast<size_t>(ItemCount - 1)] = value;
  } else {
    for (int32_t i = ItemCount - 1; i > itemNo; --i) Items[static_cast<size_t>(i)] = Items[static_cast<size_t>(i - 1)];
    Items[static_cast<size_t>(itemNo)] = value;
  }
}

template <typename T>
void TQLVGrowableArray<T>::Delete(int32_t itemNo) {
  for (int32_t i = itemNo; i < ItemCount - 1; ++i) Items[static_cast<size_t>(i)] = Items[static_cast<size_t>(i + 1)];
  --ItemCount;
}

template <typename T>
void TQLVGrowableArray<T>::Assign(const TQLVGrowableArray& v) {
  SetSize(v.ItemCount);
  for (int32_t i = 0; i < v.ItemCount; ++i) Items[static_cast<size_t>(i)] = v.Items[static_cast<size_t>(i)];
}

class TQLVIntegerArray : public TQLVGrowableArray<int32_t> {
 public:
  // The engine mostly uses (0, 10, 100).
  TQLVIntegerArray(int32_t size = 0, int32_t defaultAllocBy = 10, int32_t maximumAllocBy = 100)
      : TQLVGrowableArray<int32_t>(size, defaultAllocBy, maximumAllocBy) {}

  // First position holding `value`, -1 when none (linear).
  int32_t IndexOf(int32_t value) const;
  bool IsValueExists(int32_t value) const { return IndexOf(value) >= 0; }
  // Deletes the first occurrence, if any.
  void Remove(int32_t value);
  // Appends only an absent value; answers whether it appended.
  bool Add(int32_t value);
};

}  // namespace qlv
