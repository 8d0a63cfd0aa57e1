/*
 * Keeps page numbers and page pointers in three containers: an unsorted array, an array sorted by
 * key, and a hash map. Both arrays get their capacity from NewCapacity and use only the first
 * FItemCount places of their vectors, so searches and copies stop there, not at the vector's end.
 * An indexed unsorted array keeps counts in step with its items, so that absent numbers are
 * answered without a scan. The map keeps its items in parallel vectors, finds them through FSlots
 * and repeats low keys in FDense; an insertion, replacement or removal has to update all of them,
 * as lookups trust whichever they read.
 */
#include "engine/storage/QLVPageArray.h"

#include <algorithm>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/storage/QLVPage.h"

namespace qlv {

namespace {

// The growth policy shared by both arrays; answers the new capacity.
int32_t NewCapacity(int32_t newSize, int32_t count, int32_t capacity, int32_t& allocBy, int32_t& deAllocBy,
                    int32_t maxAllocBy) {
  if (newSize <= 0) return 0;
  if (newSize > capacity) {
    // The step doubles before it is used: an array with a default step of 1 that is filled one by
    // one goes through capacities 2, 6, 14 and 30.
    allocBy = std::min(allocBy * 2, maxAllocBy);
    int64_t grown = static_cast<int64_t>(capacity) + allocBy;
    return grown > newSize ? static_cast<int32_t>(grown) : newSize;
  }
  // With capacity 6, five items and a shrink step of 1, going to 4 leaves 2 spare places, so the
  // capacity drops to 4 and the step becomes 2. Going on to 3 leaves only 1 spare, and the
  // capacity stays.
  if (newSize < count && capacity - newSize > deAllocBy) {
    deAllocBy = std::min(deAllocBy * 2, maxAllocBy);
    return newSize;
  }
  return capacity;
}

}  // namespace

TQLVPageArray::TQLVPageArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy, bool indexed)
    : FIndexed(indexed), AllocBy(defaultAllocBy), deAllocBy(defaultAllocBy), MaxAllocBy(maximumAllocBy) {
  SetSize(size);
  // The places SetSize has just made hold 0 and are items like others, so an indexed array built
  // with size 3 counts the number 0 three times.
  for (int32_t i = 0; i < FItemCount; ++i) Count(FItems[static_cast<size_t>(i)]);
}

bool TQLVPageArray::InBitmap(int32_t value) { return value >= 0 && value < kBitmapLimit; }

void TQLVPageArray::Count(int32_t value) {
  if (!FIndexed) return;
  // Only the first occurrence sets the bit; further ones just raise the count. Number 130 has its
  // bit in word 2 at position 2, and FPresent grows to three words if it is shorter.
  if (++FCounts[value] == 1 && InBitmap(value)) {
    const auto word = static_cast<size_t>(value) / 64;
    if (word >= FPresent.size()) FPresent.resize(word + 1, 0);
    FPresent[word] |= uint64_t{1} << (value % 64);
  }
}

void TQLVPageArray::Uncount(int32_t value) {
  if (!FIndexed) return;
  auto it = FCounts.find(value);
  // The bit goes only with the last occurrence, so a number that Append put in twice is still
  // found after one is removed. No size check is needed for FPresent, as Count widened it when it
  // set the bit.
  if (it != FCounts.end() && --it->second <= 0) {
    FCounts.erase(it);
    if (InBitmap(value)) FPresent[static_cast<size_t>(value) / 64] &= ~(uint64_t{1} << (value % 64));
  }
}

void TQLVPageArray::SetSize(int32_t newSize) {
  if (FIndexed) {
    if (newSize <= 0) {
      FCounts.clear();
      FPresent.clear();
    } else {
      // The numbers cut off have to be uncounted before Resize, which may drop them from the
      // vector.
      for (int32_t i = newSize; i < FItemCount; ++i) Uncount(FItems[static_cast<size_t>(i)]);
    }
  }
  Resize(newSize);
}

void TQLVPageArray::Resize(int32_t newSize) {
  int32_t capacity = NewCapacity(newSize, FItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy);
  if (capacity != AllocItemCount) {
    FItems.resize(static_cast<size_t>(capacity));
    // Resizing a vector to 0 keeps its memory, so giving it back is asked for separately.
    if (capacity == 0) FItems.shrink_to_fit();
    AllocItemCount = capacity;
  }
  FItemCount = std::max(newSize, 0);
}

int32_t TQLVPageArray::GetItem(int32_t itemIndex) const {
  return itemIndex >= 0 && itemIndex < FItemCount ? FItems[static_cast<size_t>(itemIndex)] : -1;
}

// Does not look whether pageNo already sits at another position; keeping numbers unique is up to
// the caller. The old number is uncounted first, while it can still be read from its place.
void TQLVPageArray::SetItem(int32_t itemIndex, int32_t pageNo) {
  if (itemIndex < 0 || itemIndex >= FItemCount) return;
  Uncount(FItems[static_cast<size_t>(itemIndex)]);
  FItems[static_cast<size_t>(itemIndex)] = pageNo;
  Count(pageNo);
}

int32_t TQLVPageArray::Find(int32_t value) const {
  // A session's freed-page list is asked on every page it reads, and is
  // mostly empty.
  if (FItemCount == 0) return -1;
  // The index only proves absence: a number that is present still costs a scan for its position.
  // Negative numbers and those from kBitmapLimit up have no bit and are looked up in FCounts.
  if (FIndexed) {
    if (InBitmap(value)) {
      const auto word = static_cast<size_t>(value) / 64;
      if (word >= FPresent.size() || (FPresent[word] & (uint64_t{1} << (value % 64))) == 0) return -1;
    } else if (!FCounts.contains(value)) {
      return -1;
    }
  }
  // Places past FItemCount may still hold numbers deleted earlier, which a search to the vector's
  // end would find.
  auto end = FItems.begin() + FItemCount;
  auto it = std::find(FItems.begin(), end, value);
  return it == end ? -1 : static_cast<int32_t>(it - FItems.begin());
}

int32_t TQLVPageArray::Insert(int32_t value, bool insertIfNotExist) {
  int32_t pos = Find(value);
  if (pos >= 0) {
    if (insertIfNotExist) return -1;
    RaiseQLV(11812, msg::SPageAlreadyExists, {value, pos});
  }
  pos = FItemCount;
  Append(value);
  return pos;
}

void TQLVPageArray::Append(int32_t value) {
  // The position is taken before Resize, which already moves FItemCount past it.
  int32_t pos = FItemCount;
  Resize(FItemCount + 1);
  FItems[static_cast<size_t>(pos)] = value;
  Count(value);
}

void TQLVPageArray::DeleteByPosition(int32_t pos) {
  if (pos < 0 || pos >= FItemCount) return;
  Uncount(FItems[static_cast<size_t>(pos)]);
  // Deleting position 0 of 5, 7, 9 gives 7, 9, 9 and then a size of 2. SetSize in place of Resize
  // would uncount the 9 that is still an item.
  std::copy(FItems.begin() + pos + 1, FItems.begin() + FItemCount, FItems.begin() + pos);
  // The dropped last place repeats the item before it, which stays counted.
  Resize(FItemCount - 1);
}

// For an absent number Find answers -1, which DeleteByPosition ignores.
void TQLVPageArray::Delete(int32_t value) { DeleteByPosition(Find(value)); }

void TQLVPageArray::Assign(const TQLVPageArray& v) {
  // Empties the counts along with the items. They are rebuilt below when this array is indexed,
  // whether or not `v` is, and the growth steps stay this array's own.
  SetSize(0);
  Resize(v.FItemCount);
  std::copy(v.FItems.begin(), v.FItems.begin() + v.FItemCount, FItems.begin());
  for (int32_t i = 0; i < FItemCount; ++i) Count(FItems[static_cast<size_t>(i)]);
}

int32_t TQLVPageArray::AppendFrom(const TQLVPageArray& v, int32_t numPagesToAdd) {
  int32_t count = (numPagesToAdd <= 0 || numPagesToAdd >= v.FItemCount) ? v.FItemCount : numPagesToAdd;
  if (count == 0) return 0;
  int32_t at = FItemCount;
  Resize(FItemCount + count);
  // With five items in `v` and two asked for, this starts at position 3. The numbers are not
  // checked against those already here.
  auto from = v.FItems.begin() + (v.FItemCount - count);
  std::copy(from, from + count, FItems.begin() + at);
  for (int32_t i = at; i < FItemCount; ++i) Count(FItems[static_cast<size_t>(i)]);
  return count;
}

int32_t TQLVPageArray::MoveFrom(TQLVPageArray& v, int32_t numPagesToAdd) {
  int32_t count = AppendFrom(v, numPagesToAdd);
  // AppendFrom took the items from the end of `v`, so cutting the same count off its end removes
  // just those, and their counts too if `v` is indexed.
  v.SetSize(v.FItemCount - count);
  return count;
}

TQLVSortedPageArray::TQLVSortedPageArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
    : AllocBy(defaultAllocBy), deAllocBy(defaultAllocBy), MaxAllocBy(maximumAllocBy) {
  SetSize(size);
}

// Both vectors change size together, so one position is valid in both. Dropped pages are only
// forgotten, not deleted.
void TQLVSortedPageArray::SetSize(int32_t newSize) {
  int32_t capacity = NewCapacity(newSize, FItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy);
  if (capacity != AllocItemCount) {
    KeyItems.resize(static_cast<size_t>(capacity));
    ValueItems.resize(static_cast<size_t>(capacity));
    if (capacity == 0) {
      KeyItems.shrink_to_fit();
      ValueItems.shrink_to_fit();
    }
    AllocItemCount = capacity;
  }
  FItemCount = std::max(newSize, 0);
}

int32_t TQLVSortedPageArray::FindKeyPosition(int32_t key, bool& found) const {
  auto end = KeyItems.begin() + FItemCount;
  // A binary search, right only while the keys ascend. Among keys 3, 8, 12, key 8 gives position 1
  // as found, 10 gives 2 as absent, and 20 gives 3, the end, which is tested before it is read.
  auto it = std::lower_bound(KeyItems.begin(), end, key);
  found = it != end && *it == key;
  return static_cast<int32_t>(it - KeyItems.begin());
}

int32_t TQLVSortedPageArray::Find(int32_t key, TQLVPage*& value) const {
  bool found;
  int32_t pos = FindKeyPosition(key, found);
  value = found ? ValueItems[static_cast<size_t>(pos)] : nullptr;
  return found ? pos : -1;
}

TQLVPage* TQLVSortedPageArray::Find(int32_t key) const {
  TQLVPage* value;
  Find(key, value);
  return value;
}

int32_t TQLVSortedPageArray::IndexOfKey(int32_t key) const {
  bool found;
  int32_t pos = FindKeyPosition(key, found);
  return found ? pos : -1;
}

void TQLVSortedPageArray::Insert(int32_t key, TQLVPage* value) {
  bool found;
  int32_t pos = FindKeyPosition(key, found);
  if (found) RaiseQLV(FItemCount == 1 ? 11802 : 11803, msg::SPageAlreadyExists, {key, pos});
  int32_t count = FItemCount;
  SetSize(count + 1);
  // Copied from the back, as source and target overlap. Adding 10 to 3, 8, 12 moves 12 from
  // position 2 to 3 and frees position 2; a key above all others moves nothing.
  std::copy_backward(KeyItems.begin() + pos, KeyItems.begin() + count, KeyItems.begin() + count + 1);
  std::copy_backward(ValueItems.begin() + pos, ValueItems.begin() + count, ValueItems.begin() + count + 1);
  KeyItems[static_cast<size_t>(pos)] = key;
  ValueItems[static_cast<size_t>(pos)] = value;
}

void TQLVSortedPageArray::Delete(int32_t key, bool ignoreErrors) {
  if (FItemCount == 0) {
    if (ignoreErrors) return;
    RaiseQLV(11799, msg::SInvalidItemCount, {FItemCount});
  }
  int32_t pos = IndexOfKey(key);
  if (pos < 0) {
    if (ignoreErrors) return;
    RaiseQLV(11800, msg::SElementNotFound, {key, FItemCount});
  }
  DeleteAt(pos);
}

void TQLVSortedPageArray::DeleteAt(int32_t pos, int32_t count) {
  if (pos < 0 || pos >= FItemCount || count <= 0) return;
  // A count reaching past the end is cut: five items, position 3 and count 10 delete two.
  count = std::min(count, FItemCount - pos);
  std::copy(KeyItems.begin() + pos + count, KeyItems.begin() + FItemCount, KeyItems.begin() + pos);
  std::copy(ValueItems.begin() + pos + count, ValueItems.begin() + FItemCount, ValueItems.begin() + pos);
  SetSize(FItemCount - count);
}

int32_t TQLVSortedPageArray::GetKey(int32_t itemIndex) const {
  return itemIndex >= 0 && itemIndex < FItemCount ? KeyItems[static_cast<size_t>(itemIndex)] : -1;
}

TQLVPage* TQLVSortedPageArray::GetValue(int32_t itemIndex) const {
  return itemIndex >= 0 && itemIndex < FItemCount ? ValueItems[static_cast<size_t>(itemIndex)] : nullptr;
}

// The items are not sorted again, so the new key must still fit between its neighbours, or
// FindKeyPosition goes astray.
void TQLVSortedPageArray::SetKey(int32_t itemIndex, int32_t key) {
  if (itemIndex >= 0 && itemIndex < FItemCount) KeyItems[static_cast<size_t>(itemIndex)] = key;
}

void TQLVSortedPageArray::SetValue(int32_t itemIndex, TQLVPage* value) {
  if (itemIndex >= 0 && itemIndex < FItemCount) ValueItems[static_cast<size_t>(itemIndex)] = value;
}

// ---- TQLVPageMap ----

namespace {

// Slot counts must be powers of two, because probing wraps with a mask of size - 1. Starting here
// and only doubling or quartering keeps them so.
constexpr size_t kMinSlots = 64;
// Cleared maps keep slots up to this many (16 KiB), shrinking ones go down
// to it.
constexpr size_t kKeptSlots = 1024;
// The keys the by-key array may take beyond four times the item count.
constexpr size_t kDenseSlack = 1024;

inline size_t HashSlot(int32_t key, size_t mask) {
  // Page numbers come in runs: a multiplicative hash spreads them.
  return (static_cast<uint32_t>(key) * 0x9E3779B1u >> 7) & mask;
}

}  // namespace

// Needs a slot array that is not empty. The probe ends because at least half of the slots are
// free. Item, not Key, marks a free slot, since 0 is a valid key.
size_t TQLVPageMap::SlotOf(int32_t key) const {
  const size_t mask = FSlots.size() - 1;
  size_t slot = HashSlot(key, mask);
  while (FSlots[slot].Item != 0 && FSlots[slot].Key != key) slot = (slot + 1) & mask;
  return slot;
}

TQLVPage* TQLVPageMap::Find(int32_t key) const {
  // The answer is final for a key in this range: nullptr means absent, and the slots are not
  // asked. So each item whose key is below FDense.size() must be entered there too.
  if (InDense(key)) return FDense[static_cast<size_t>(key)].Value;
  if (FKeys.empty()) return nullptr;
  const TSlot& slot = FSlots[SlotOf(key)];
  return slot.Item != 0 ? slot.Value : nullptr;
}

TQLVPage* TQLVPageMap::Find(int32_t key, const uint8_t*& buffer) const {
  if (InDense(key)) {
    const TDense& dense = FDense[static_cast<size_t>(key)];
    buffer = dense.Buffer;
    return dense.Value;
  }
  buffer = nullptr;
  if (FKeys.empty()) return nullptr;
  const TSlot& slot = FSlots[SlotOf(key)];
  if (slot.Item == 0) return nullptr;
  buffer = slot.Buffer;
  return slot.Value;
}

// For a key outside the by-key array nullptr does not mean absent; Find has to be called for the
// real answer.
TQLVPage* TQLVPageMap::PrefetchSlot(int32_t key, const uint8_t*& buffer) const {
  if (InDense(key)) return Find(key, buffer);
  buffer = nullptr;
  if (!FSlots.empty()) __builtin_prefetch(&FSlots[HashSlot(key, FSlots.size() - 1)]);
  return nullptr;
}

void TQLVPageMap::WidenDense(int32_t key) noexcept {
  // Room for keys up to a few times the item count: a map of a few pages
  // far out in a large store keeps them in its slots only.
  const size_t limit = FKeys.size() * 4 + kDenseSlack;
  if (key < 0 || static_cast<size_t>(key) >= limit) return;
  const size_t from = FDense.size();
  // The first item with key 5 gives a limit of 1028 and an array of 1024. To step from there to
  // 1536, the least the next check accepts, the map needs 128 items.
  const size_t to = std::min(limit, std::max({static_cast<size_t>(key) + 1, from * 2, kDenseSlack}));
  // Steps of at least half, so each slot is walked a few times over the
  // map's life; a key the step would not reach waits in the slots.
  if (to < from + from / 2) return;
  try {
    FDense.resize(to);
  } catch (...) {
    return;
  }
  // Keys that waited in the slots must be copied now that the array covers them, or Find would
  // call them absent. The key being added comes along, as Add has already written its slot.
  for (const TSlot& slot : FSlots) {
    if (slot.Item != 0 && slot.Key >= 0 && static_cast<size_t>(slot.Key) >= from &&
        static_cast<size_t>(slot.Key) < to) {
      FDense[static_cast<size_t>(slot.Key)] = {slot.Value, slot.Buffer};
    }
  }
}

void TQLVPageMap::TrimDense() noexcept {
  const size_t limit = FKeys.size() * 4 + kDenseSlack;
  // Cutting only above twice the limit keeps the array from being trimmed and widened in turn.
  // With 300 items the limit is 2224, and nothing happens up to 4448. Keys cut off are still in
  // the slots.
  if (FDense.size() <= limit * 2) return;
  FDense.resize(limit);
  try {
    FDense.shrink_to_fit();
  } catch (...) {
    // the larger array still serves
  }
}

int32_t TQLVPageMap::IndexOfKey(int32_t key) const {
  if (FKeys.empty()) return -1;
  // A free slot has Item 0, which gives the -1 for an absent key.
  return FSlots[SlotOf(key)].Item - 1;
}

void TQLVPageMap::Rehash(size_t slotCount) {
  // Allocated before anything changes, so a failure leaves the map as it was. Item positions are
  // copied unchanged, and slotCount must leave free slots for probing to end.
  decltype(FSlots) slots(slotCount);
  const size_t mask = slotCount - 1;
  // From the old slots, which carry the buffer hints the items lack.
  for (const TSlot& old : FSlots) {
    if (old.Item == 0) continue;
    size_t slot = HashSlot(old.Key, mask);
    while (slots[slot].Item != 0) slot = (slot + 1) & mask;
    slots[slot] = old;
  }
  FSlots.swap(slots);
}

// `slot` must be the free slot SlotOf gave for this key. The three item vectors grow together or
// not at all, so each failure takes back what was pushed before it.
void TQLVPageMap::Add(int32_t key, TQLVPage* value, const uint8_t* buffer, size_t slot) {
  FKeys.push_back(key);
  try {
    FValues.push_back(value);
    try {
      FTableIDs.push_back(FTracksTableIDs && value != nullptr ? value->TableID() : -1);
    } catch (...) {
      FValues.pop_back();
      throw;
    }
  } catch (...) {
    FKeys.pop_back();
    throw;
  }
  // With 64 slots the 33rd item doubles them to 128. Every slot number may change then, so the
  // free slot is searched for again.
  if (FKeys.size() * 2 > FSlots.size()) {
    try {
      Rehash(FSlots.size() * 2);
    } catch (...) {
      // the old slots still index every item but this one
      FKeys.pop_back();
      FValues.pop_back();
      FTableIDs.pop_back();
      throw;
    }
    slot = SlotOf(key);
  }
  // The key is already in FKeys, so its size is the new position + 1, as Item wants it. The slot
  // is written before WidenDense, which copies from the slots.
  FSlots[slot] = {key, static_cast<int32_t>(FKeys.size()), value, buffer};
  if (InDense(key)) {
    FDense[static_cast<size_t>(key)] = {value, buffer};
  } else {
    WidenDense(key);
  }
}

TQLVPage* TQLVPageMap::FindOrInsert(int32_t key, TQLVPage* value, const uint8_t* buffer) {
  if (FSlots.empty()) Rehash(kMinSlots);
  // One probe serves both outcomes: it ends at the key's slot or at the free one that Add then
  // fills.
  const size_t slot = SlotOf(key);
  if (FSlots[slot].Item != 0) return FSlots[slot].Value;
  Add(key, value, buffer, slot);
  return nullptr;
}

void TQLVPageMap::Insert(int32_t key, TQLVPage* value, const uint8_t* buffer) {
  if (FSlots.empty()) Rehash(kMinSlots);
  const size_t slot = SlotOf(key);
  if (FSlots[slot].Item != 0)
    RaiseQLV(FKeys.size() == 1 ? 11802 : 11803, msg::SPageAlreadyExists, {key, FSlots[slot].Item - 1});
  Add(key, value, buffer, slot);
}

void TQLVPageMap::DeleteAt(int32_t pos) {
  if (pos < 0 || pos >= ItemCount()) return;
  const size_t mask = FSlots.size() - 1;
  // Backward-shift deletion: the probe runs behind the freed slot close up,
  // so no search ever stops early at a hole.
  const int32_t key = FKeys[static_cast<size_t>(pos)];
  if (InDense(key)) FDense[static_cast<size_t>(key)] = {};
  size_t hole = SlotOf(key);
  // Say slots 10 and 11 hold keys with home 10 and slot 12 one with home 12. Deleting the first
  // moves slot 11 to 10, leaves slot 12 where it is, and frees slot 11.
  for (size_t next = (hole + 1) & mask; FSlots[next].Item != 0; next = (next + 1) & mask) {
    const size_t home = HashSlot(FSlots[next].Key, mask);
    // The item at `next` may move to the hole when its home is not within
    // the cyclic range (hole, next].
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      FSlots[hole] = FSlots[next];
      hole = next;
    }
  }
  FSlots[hole] = {};
  const size_t last = FKeys.size() - 1;
  if (static_cast<size_t>(pos) != last) {
    // Done after the shift, which may have moved the last item's slot, and before its key leaves
    // the end of FKeys. FDense holds no positions and needs no change.
    FSlots[SlotOf(FKeys[last])].Item = pos + 1;
    FKeys[static_cast<size_t>(pos)] = FKeys[last];
    FValues[static_cast<size_t>(pos)] = FValues[last];
    FTableIDs[static_cast<size_t>(pos)] = FTableIDs[last];
  }
  FKeys.pop_back();
  FValues.pop_back();
  FTableIDs.pop_back();
  if (FKeys.empty()) {
    // The slots and the by-key entries are empty already: a small map keeps
    // them as they are, so that a map emptied and refilled for every record
    // written does not clear or grow its arrays each time.
    if (FSlots.size() > kKeptSlots) Clear();
  } else if (FSlots.size() > kKeptSlots && FKeys.size() * 8 < FSlots.size()) {
    try {
      // Below one item in eight slots, a quarter of them is still at most half full: 255 items in
      // 2048 slots go to 512.
      Rehash(FSlots.size() / 4);
    } catch (...) {
      // the larger slots still serve
    }
    TrimDense();
  }
}

int32_t TQLVPageMap::GetKey(int32_t itemIndex) const {
  return itemIndex >= 0 && itemIndex < ItemCount() ? FKeys[static_cast<size_t>(itemIndex)] : -1;
}

TQLVPage* TQLVPageMap::GetValue(int32_t itemIndex) const {
  return itemIndex >= 0 && itemIndex < ItemCount() ? FValues[static_cast<size_t>(itemIndex)] : nullptr;
}

int32_t TQLVPageMap::GetTableID(int32_t itemIndex) const {
  return itemIndex >= 0 && itemIndex < ItemCount() ? FTableIDs[static_cast<size_t>(itemIndex)] : -1;
}

// The key and position stay, and the table number is read anew from the new page. The page is
// stored in three places, and both lookup arrays must change or Find would go on answering the old
// one.
void TQLVPageMap::SetValue(int32_t itemIndex, TQLVPage* value, const uint8_t* buffer) {
  if (itemIndex < 0 || itemIndex >= ItemCount()) return;
  FValues[static_cast<size_t>(itemIndex)] = value;
  FTableIDs[static_cast<size_t>(itemIndex)] = FTracksTableIDs && value != nullptr ? value->TableID() : -1;
  const int32_t key = FKeys[static_cast<size_t>(itemIndex)];
  TSlot& slot = FSlots[SlotOf(key)];
  slot.Value = value;
  slot.Buffer = buffer;
  if (InDense(key)) FDense[static_cast<size_t>(key)] = {value, buffer};
}

void TQLVPageMap::Reserve(size_t count) noexcept {
  // The slots are replaced without carrying items over, so this must not run on a map that has
  // some. A count of 100 asks for 256 slots.
  if (!FKeys.empty()) return;
  size_t slots = kMinSlots;
  while (slots < count * 2) slots *= 2;
  try {
    if (slots > FSlots.size()) decltype(FSlots)(slots).swap(FSlots);
    FKeys.reserve(count);
    FValues.reserve(count);
    FTableIDs.reserve(count);
  } catch (...) {
    // grown item by item instead
  }
}

void TQLVPageMap::Clear() {
  FKeys.clear();
  FValues.clear();
  FTableIDs.clear();
  if (FSlots.size() > kKeptSlots) {
    FKeys.shrink_to_fit();
    FValues.shrink_to_fit();
    FTableIDs.shrink_to_fit();
    // Without slots the next insertion starts again at kMinSlots; until then the lookups return
    // early on the empty FKeys.
    FSlots = {};
    FDense = {};
  } else {
    // The slots stay in use, so old entries must be blanked or a later probe would take them for
    // items.
    std::fill(FSlots.begin(), FSlots.end(), TSlot{});
    FDense.clear();
  }
}

}  // namespace qlv
