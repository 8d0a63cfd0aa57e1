/*
 * Orders record addresses by one of three rules, chosen by two flags, and looks them up. Sort and
 * the binary search in FindRecordByID share CompareRecordID, so that search is only right while
 * the items stand in the order of the flags now set. Set the flags first, then call Sort; nothing
 * here rechecks the order.
 */
#include "engine/containers/QLVRecordIDArray.h"

#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

TQLVRecordIDArray::TQLVRecordIDArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
    : TQLVGrowableArray<TQLVRecordID>(size, defaultAllocBy, maximumAllocBy) {}

int32_t TQLVRecordIDArray::CompareRecordID(const TQLVRecordID& a, const TQLVRecordID& b) const {
  if (FInMemory) return a.PageNo < b.PageNo ? -1 : (a.PageNo > b.PageNo ? 1 : 0);
  if (FTemporary) {
    // Shifted by 32 bits, the item number outweighs the page: page 1 item 2 sorts after page 5
    // item 1, the reverse of the disk order. A negative PageNo counts as a large unsigned number.
    const uint64_t ka = static_cast<uint64_t>(a.PageItemNo) << 32 | static_cast<uint32_t>(a.PageNo);
    const uint64_t kb = static_cast<uint64_t>(b.PageItemNo) << 32 | static_cast<uint32_t>(b.PageNo);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
  }
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  return a.PageItemNo < b.PageItemNo ? -1 : (a.PageItemNo > b.PageItemNo ? 1 : 0);
}

void TQLVRecordIDArray::QuickSort(int32_t lo, int32_t hi) {
  // Recurses into the smaller part and loops on the larger one, so the
  // stack stays logarithmic whatever the input.
  while (lo < hi) {
    const int32_t iLo = lo;
    const int32_t iHi = hi;
    // Held by value, since the swaps below may move the element it was read from.
    const TQLVRecordID pivot = Items[static_cast<size_t>((lo + hi) / 2)];
    int32_t i = lo;
    int32_t j = hi;
    do {
      while (CompareRecordID(Items[static_cast<size_t>(i)], pivot) < 0 && i < iHi) ++i;
      while (CompareRecordID(Items[static_cast<size_t>(j)], pivot) > 0 && j > 0) --j;
      if (i <= j) {
        std::swap(Items[static_cast<size_t>(i)], Items[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (iLo < j && j == iHi) { RaiseQLV(11329, msg::SRecordIDSortError, {j, i, iHi, iLo, ItemCount}); }
    if (j - iLo < iHi - i) {
      if (iLo < j) QuickSort(iLo, j);
      lo = i;
      hi = iHi;
    } else {
      if (i < iHi) QuickSort(i, iHi);
      lo = iLo;
      hi = j;
    }
  }
}

void TQLVRecordIDArray::Sort() {
  if (ItemCount >= 2) QuickSort(0, ItemCount - 1);
  FSorted = true;
}

int32_t TQLVRecordIDArray::FindRecordByID(const TQLVRecordID& recordID) const {
  if (FSorted && ItemCount > 10) {
    int32_t lo = 0;
    int32_t hi = ItemCount - 1;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int32_t c = CompareRecordID(Items[static_cast<size_t>(mid)], recordID);
      // Where several items compare equal, this is the one the halving meets first, not
      // necessarily the lowest index.
      if (c == 0) return mid;
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return -1;
  }
  for (int32_t i = 0; i < ItemCount; ++i) {
    if (Items[static_cast<size_t>(i)] == recordID) return i;
  }
  return -1;
}

}  // namespace qlv
