/*
 * Adds operations by value to the growable integer array; all rest on one linear search, so Add
 * slows as the array fills.
 */
#include "engine/containers/QLVIntegerArray.h"

namespace qlv {

int32_t TQLVIntegerArray::IndexOf(int32_t value) const {
  for (int32_t i = 0; i < ItemCount; ++i) {
    if (Items[static_cast<size_t>(i)] == value) return i;
  }
  return -1;
}

void TQLVIntegerArray::Remove(int32_t value) {
  const int32_t i = IndexOf(value);
  if (i >= 0) Delete(i);
}

bool TQLVIntegerArray::Add(int32_t value) {
  if (IsValueExists(value)) return false;
  Append(value);
  return true;
}

}  // namespace qlv
