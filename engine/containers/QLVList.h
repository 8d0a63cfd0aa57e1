// A list of untyped pointers with its own growth rule: the capacity grows by
// a doubling step (capped) and shrinks by one step at a time once the free
// tail exceeds the shrink step. Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

namespace qlv {

class TQLVList {
 public:
  // `size` is an initial capacity, not a count.
  TQLVList(int32_t size = 0, int32_t defaultAllocBy = 10, int32_t maximumAllocBy = 100);
  virtual ~TQLVList() = default;

  // 0 empties the list; above the capacity the capacity is raised first.
  virtual void SetCount(int32_t value);
  // Raises 11613 for a negative value.
  virtual void SetCapacity(int32_t value);
  // Empties the list and releases the storage.
  virtual void Clear();
  virtual int32_t IndexOf(void* item) const;
  virtual int32_t Add(void* item);
  virtual void Remove(void* item);
  // Raises 11612 for an index outside 0..Count-1.
  virtual void Delete(int32_t index);

  // Raise 11611 / 11610 for an index outside 0..Count-1.
  void* GetItem(int32_t index) const;
  void SetItem(int32_t index, void* item);

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }

 private:
  std::vector<void*> FItems;  // its size is the capacity
  int32_t FCount = 0;
  int32_t FDeAllocBy;
  int32_t FAllocBy;
  int32_t FMaxAllocBy;
};

}  // namespace qlv
