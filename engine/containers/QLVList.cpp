/*
 * Keeps untyped pointers in a vector whose size is the capacity: the first FCount slots are in use
 * and the rest are spare. Add and Delete both pass through SetCapacity, which decides whether
 * storage grows, shrinks by a step or is released. The objects pointed to are not owned, so
 * dropping an entry never frees one.
 */
#include "engine/containers/QLVList.h"

#include <algorithm>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

TQLVList::TQLVList(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
    : FDeAllocBy(defaultAllocBy), FAllocBy(defaultAllocBy), FMaxAllocBy(maximumAllocBy) {
  SetCount(0);
  SetCapacity(size);
}

void TQLVList::SetCapacity(int32_t value) {
  if (value < 0) RaiseQLV(11613, msg::SInvalidCapacity, {value});
  if (value == 0) {
    FCount = 0;
    std::vector<void*>().swap(FItems);
    return;
  }
  int32_t capacity = Capacity();
  if (value > capacity) {
    // The step doubles before it is used: with the defaults 10 and 100 the first growth from
    // capacity 0 adds 20, the next 40, then 80, then 100.
    FAllocBy = std::min(2 * FAllocBy, FMaxAllocBy);
    capacity = std::max(capacity + FAllocBy, value);
  } else if (capacity - value > FDeAllocBy) {
    // One step at a time, not down to the value, and never below the items
    // held.
    capacity = std::max(capacity - FDeAllocBy, FCount);
    FDeAllocBy = std::min(2 * FDeAllocBy, FMaxAllocBy);
  }
  FItems.resize(static_cast<size_t>(capacity), nullptr);
}

void TQLVList::SetCount(int32_t value) {
  if (value <= 0) {
    FCount = 0;
    return;
  }
  if (value > Capacity()) SetCapacity(value);
  // Slots past the count may still hold pointers from before an earlier cut, so they are cleared
  // before they count as items again.
  for (int32_t i = FCount; i < value; ++i) FItems[static_cast<size_t>(i)] = nullptr;
  FCount = value;
}

void TQLVList::Clear() { SetCapacity(0); }

int32_t TQLVList::IndexOf(void* item) const {
  for (int32_t i = 0; i < FCount; ++i) {
    if (FItems[static_cast<size_t>(i)] == item) return i;
  }
  return -1;
}

int32_t TQLVList::Add(void* item) {
  SetCapacity(FCount + 1);
  FItems[static_cast<size_t>(FCount)] = item;
  return FCount++;
}

void TQLVList::Remove(void* item) {
  const int32_t i = IndexOf(item);
  if (i >= 0) Delete(i);
}

void TQLVList::Delete(int32_t index) {
  if (index < 0 || index >= FCount) RaiseQLV(11612, msg::SInvalidListIndex, {index, FCount});
  if (FCount == 1) {
    SetCapacity(0);
    return;
  }
  FItems.erase(FItems.begin() + index);
  // Erasing shortens the vector, whose size is the capacity, so a null slot goes back on the end
  // before SetCapacity weighs a shrink.
  FItems.push_back(nullptr);
  --FCount;
  SetCapacity(FCount);
}

void* TQLVList::GetItem(int32_t index) const {
  if (index < 0 || index >= FCount) RaiseQLV(11611, msg::SInvalidListIndex, {index, FCount});
  return FItems[static_cast<size_t>(index)];
}

void TQLVList::SetItem(int32_t index, void* item) {
  if (index < 0 || index >= FCount) RaiseQLV(11610, msg::SInvalidListIndex, {index, FCount});
  FItems[static_cast<size_t>(index)] = item;
}

}  // namespace qlv
