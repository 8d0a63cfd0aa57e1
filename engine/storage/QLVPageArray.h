// The caches' lists of pages. None has a lock: the cache that owns one
// guards it.
//
// Growth of the two arrays (SetSize): growing past the capacity doubles the step
// (at most MaxAllocBy) and takes capacity + step, or the new size when that
// is more; shrinking releases storage only when the spare room exceeds the
// shrink step, which then doubles (at most MaxAllocBy); size 0 releases all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/base/QLVLargeArrayAllocator.h"

namespace qlv {

class TQLVPage;

// Page numbers in the order they were added; each number at most once.
//
// An `indexed` array also counts its numbers in a hash map, so that asking
// for an absent number costs the same whatever the count: a session's list
// of freed pages is asked on every page it reads. Such an array grows only
// through Insert, Append and the copying operations, never through SetSize.
class TQLVPageArray {
 public:
  TQLVPageArray(int32_t size = 0, int32_t defaultAllocBy = 1, int32_t maximumAllocBy = 100, bool indexed = false);

  int32_t ItemCount() const { return FItemCount; }
  int32_t GetAllocItemCount() const { return AllocItemCount; }
  void SetSize(int32_t newSize);

  // -1 for an index out of range.
  int32_t GetItem(int32_t itemIndex) const;
  // An index out of range is ignored.
  void SetItem(int32_t itemIndex, int32_t pageNo);
  int32_t Find(int32_t value) const;
  bool Contains(int32_t value) const { return Find(value) >= 0; }
  // Appends an absent number and answers its position. A present one
  // answers -1 with `insertIfNotExist`, else raises 11812.
  int32_t Insert(int32_t value, bool insertIfNotExist);
  // Appends without the search; for numbers known to be absent (fresh
  // from the store).
  void Append(int32_t value);
  void DeleteByPosition(int32_t pos);
  void Delete(int32_t value);
  void Assign(const TQLVPageArray& v);
  // Appends the last `numPagesToAdd` items of `v` (all for 0 or more than
  // v has) in their order; answers how many.
  int32_t AppendFrom(const TQLVPageArray& v, int32_t numPagesToAdd);
  // The same, and `v` loses them.
  int32_t MoveFrom(TQLVPageArray& v, int32_t numPagesToAdd);
  void Clear() { SetSize(0); }

 private:
  // SetSize without touching the counts.
  void Resize(int32_t newSize);
  void Count(int32_t value);
  void Uncount(int32_t value);

  std::vector<int32_t> FItems;
  int32_t FItemCount = 0;
  bool FIndexed;
  // Number -> how often it is among the items (indexed arrays only).
  std::unordered_map<int32_t, int32_t> FCounts;
  // The numbers below kBitmapLimit that FCounts holds, one bit each: most
  // asks are for absent numbers, which one load answers without hashing.
  // Page numbers are dense, so the bitmap stays near the store's size.
  static constexpr int32_t kBitmapLimit = 1 << 24;
  static bool InBitmap(int32_t value);
  std::vector<uint64_t> FPresent;
  int32_t AllocBy;
  int32_t deAllocBy;
  int32_t MaxAllocBy;
  int32_t AllocItemCount = 0;
};

// What a page object's parent names: the list it sits in.
class TQLVPageList {
 protected:
  TQLVPageList() = default;
  ~TQLVPageList() = default;
};

// Page number -> page object, keys unique and ascending. The pages are not
// owned.
class TQLVSortedPageArray : public TQLVPageList {
 public:
  TQLVSortedPageArray(int32_t size = 0, int32_t defaultAllocBy = 10, int32_t maximumAllocBy = 1000);

  int32_t ItemCount() const { return FItemCount; }
  int32_t GetAllocItemCount() const { return AllocItemCount; }
  void SetSize(int32_t newSize);

  // Position of `key` and its page; -1 and nullptr when absent.
  int32_t Find(int32_t key, TQLVPage*& value) const;
  TQLVPage* Find(int32_t key) const;
  int32_t IndexOfKey(int32_t key) const;
  // Raises 11802 (a one-item array) or 11803 for a key already present.
  void Insert(int32_t key, TQLVPage* value);
  // Without `ignoreErrors`: 11799 when empty, 11800 when absent.
  void Delete(int32_t key, bool ignoreErrors);
  // Closes the gap of `count` items from `pos` in both arrays.
  void DeleteAt(int32_t pos, int32_t count = 1);

  int32_t GetKey(int32_t itemIndex) const;
  TQLVPage* GetValue(int32_t itemIndex) const;
  void SetKey(int32_t itemIndex, int32_t key);
  void SetValue(int32_t itemIndex, TQLVPage* value);
  void Clear() { SetSize(0); }

 private:
  // Where `key` is or would go to keep the keys ascending.
  int32_t FindKeyPosition(int32_t key, bool& found) const;

  std::vector<int32_t> KeyItems;
  std::vector<TQLVPage*> ValueItems;
  int32_t FItemCount = 0;
  int32_t AllocBy;
  int32_t deAllocBy;
  int32_t MaxAllocBy;
  int32_t AllocItemCount = 0;
};

// Page number -> page object, keys unique, in no particular order; finding,
// adding and removing a key take the same time whatever the count, as a
// cache miss must not shift a list of thousands of pages. Positions
// 0..ItemCount-1 address the items; removing one moves the last item into
// its place, so a loop that removes while it walks goes from the end down.
// The pages are not owned.
class TQLVPageMap : public TQLVPageList {
 public:
  TQLVPageMap() = default;

  int32_t ItemCount() const { return static_cast<int32_t>(FKeys.size()); }

  TQLVPage* Find(int32_t key) const;
  // The same, and the buffer address given with the page (nullptr when
  // none was): a caller may ask the processor for the page's first bytes
  // while it reaches the page object, instead of one after the other. Only
  // a hint, never read through: the page may have taken another buffer.
  TQLVPage* Find(int32_t key, const uint8_t*& buffer) const;
  // Asks the processor for the slot `key` is looked for in first. A key of
  // the by-key array answers its page and buffer hint at once instead (else
  // nullptr), which the caller may ask for in turn.
  TQLVPage* PrefetchSlot(int32_t key, const uint8_t*& buffer) const;
  // -1 when absent.
  int32_t IndexOfKey(int32_t key) const;
  // Raises 11802 (a one-item map) or 11803 for a key already present.
  void Insert(int32_t key, TQLVPage* value, const uint8_t* buffer = nullptr);
  // The page already under `key`, nothing changed; else nullptr, and
  // `value` is in.
  TQLVPage* FindOrInsert(int32_t key, TQLVPage* value, const uint8_t* buffer = nullptr);
  void DeleteAt(int32_t pos);

  // nullptr / -1 for a position out of range.
  int32_t GetKey(int32_t itemIndex) const;
  TQLVPage* GetValue(int32_t itemIndex) const;
  // From now on each item keeps its page's table number as it came in (the
  // map reads the page object then); asked of an empty map. Without it
  // every item has -1 and the pages are never read.
  void TrackTableIDs() { FTracksTableIDs = true; }
  // The table the item's page belonged to when it came in (-1 for none, or
  // out of range): a walk for one table's pages reads this array instead
  // of every page object.
  int32_t GetTableID(int32_t itemIndex) const;
  void SetValue(int32_t itemIndex, TQLVPage* value, const uint8_t* buffer = nullptr);
  // Keeps the storage of a small map, for the next pages read.
  void Clear();
  // Room for `count` items without a rehash, asked of an empty map; a
  // failure to allocate leaves the map to grow as it would.
  void Reserve(std::size_t count) noexcept;

 private:
  // The slot `key` sits in, or the empty slot where it would go.
  std::size_t SlotOf(int32_t key) const;
  void Rehash(std::size_t slotCount);
  void Add(int32_t key, TQLVPage* value, const uint8_t* buffer, std::size_t slot);

  std::vector<int32_t> FKeys;
  std::vector<TQLVPage*> FValues;
  std::vector<int32_t> FTableIDs;  // beside FValues
  bool FTracksTableIDs = false;
  // Open addressing with linear probing, a power of two in size, at most
  // half full. A slot holds its item's key, page and buffer hint beside the
  // position, so a lookup in a map of many pages touches one line, not
  // three; aligned so that no slot straddles two.
  struct alignas(32) TSlot {
    int32_t Key = 0;
    int32_t Item = 0;  // position + 1 of the item; 0 for an empty slot
    TQLVPage* Value = nullptr;
    const uint8_t* Buffer = nullptr;
  };
  std::vector<TSlot, TQLVLargeArrayAllocator<TSlot>> FSlots;
  // The pages of keys 0..FDense.size()-1 once more, by key, beside the
  // slots: page numbers are dense, so this array is a fraction of the slots'
  // size and a look-up in it mostly stays in the processor's cache, where a
  // slot of a large map mostly does not. The slots stay the authority; a
  // key beyond the array is looked for there.
  struct TDense {
    TQLVPage* Value = nullptr;
    const uint8_t* Buffer = nullptr;
  };
  std::vector<TDense, TQLVLargeArrayAllocator<TDense>> FDense;
  bool InDense(int32_t key) const { return static_cast<uint32_t>(key) < FDense.size(); }
  // Widens the array to take `key` when the map is dense enough for it; a
  // failure leaves the key to the slots.
  void WidenDense(int32_t key) noexcept;
  void TrimDense() noexcept;
};

}  // namespace qlv
