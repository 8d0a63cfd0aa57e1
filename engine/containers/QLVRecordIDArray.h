// A growable array of record identifiers (the growth rule of
// QLVIntegerArray.h), sortable and searchable in the order of its table kind.
#pragma once

#include <cstdint>

#include "engine/containers/QLVIntegerArray.h"
#include "engine/containers/QLVRecordID.h"

namespace qlv {

class TQLVRecordIDArray : public TQLVGrowableArray<TQLVRecordID> {
 public:
  // Starts out Sorted.
  TQLVRecordIDArray(int32_t size = 0, int32_t defaultAllocBy = 10, int32_t maximumAllocBy = 100);

  // -1, 0 or 1. In memory: by PageNo alone. Temporary (not in memory): the
  // six bytes read as one unsigned 48-bit little-endian number (PageItemNo x
  // 2^32 + PageNo as unsigned). Disk tables: PageNo, then PageItemNo.
  int32_t CompareRecordID(const TQLVRecordID& a, const TQLVRecordID& b) const;
  // Sorts by CompareRecordID and sets Sorted; raises 11329 when a partition
  // makes no progress.
  void Sort();
  // Position of an equal identifier, or -1. Logarithmic when Sorted and more
  // than 10 identifiers are held; a linear scan on both fields otherwise.
  int32_t FindRecordByID(const TQLVRecordID& recordID) const;

  bool Sorted() const { return FSorted; }
  void SetSorted(bool value) { FSorted = value; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  // Kept by the owner; the array never reads or writes it.
  TQLVRecordID MaxRecordID;

 private:
  void QuickSort(int32_t lo, int32_t hi);

  bool FSorted = true;
  bool FInMemory = false;
  bool FTemporary = false;
};

}  // namespace qlv
