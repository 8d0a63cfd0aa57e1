/*
 * Searches, changes, splits, merges and checks index pages. The shared base works on the sorted
 * entries of a single page; a leaf finishes an operation there, while a node picks a child,
 * records the choice in the key path and lets the child's page continue. Splits and merges travel
 * the other way: they step the path back one level and change the parent through the entry number
 * recorded there. A page is marked before its first change. The key in entry 0 of a node is not
 * kept true, so node searches start at entry 1.
 */
#include "engine/btree/QLVBTreePageController.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/btree/QLVBTree.h"
#include "engine/btree/QLVBTreeKeyRef.h"
#include "engine/btree/QLVBTreeMessages.h"
#include "engine/btree/QLVBTreePage.h"
#include "engine/btree/QLVBTreePageAccess.h"

namespace qlv {

namespace {

// Below this many entries halving takes few probes anyway.
constexpr int32_t kEstimatedSearchFrom = 16;
// Guesses from the key's value before halving takes over: keys that are
// not spread evenly cost at most these probes more.
constexpr int32_t kEstimatedProbes = 2;
constexpr size_t kCacheLine = 64;

// Halfway between two positions of a page, neither negative.
int32_t Middle(int32_t from, int32_t to) {
  // Added as unsigned, the sum of two non-negative int32 values cannot overflow.
  return static_cast<int32_t>((static_cast<uint32_t>(from) + static_cast<uint32_t>(to)) / 2);
}

}  // namespace

// ---- In-page work ----

const TQLVBTreeKeyRef& TQLVBTreePageController::KeyRef() const { return FPage->KeyRef(); }

uint8_t* TQLVBTreePageController::GetPKey(int32_t keyPosition) const { return FPage->GetPKey(keyPosition); }

uint8_t* TQLVBTreePageController::GetPReference(int32_t refPosition) const { return FPage->GetPReference(refPosition); }

// Counts the page as if it held one entry more; an entry that fills the page to its last byte
// still fits.
bool TQLVBTreePageController::HasFreeSpace() const {
  return (FPage->EntryCount() + 1) * FPage->EntrySize() + FPage->PagePrefixSize() + kBTreePageHeaderSize <=
         FPage->PageSize();
}

// Asked after the entry is already in the enlarged buffer. With 4096-byte pages, an 18-byte
// header, no prefix and 14-byte entries, 291 entries take 4092 bytes and stay, while 292 take 4106
// and force a split.
bool TQLVBTreePageController::IsOverflow() const {
  return FPage->EntryCount() * FPage->EntrySize() + FPage->PagePrefixSize() + kBTreePageHeaderSize > FPage->PageSize();
}

bool TQLVBTreePageController::IsUnderflow() const { return FPage->UnderflowsAt(FPage->EntryCount()); }

// Uses this page's entry size for both pages, so it holds only for siblings of equal shape, which
// MergeWithSibling checks first. The strict comparison leaves at least one byte free after a
// merge.
bool TQLVBTreePageController::CanMergeWith(const TQLVBTreePage& other) const {
  return (FPage->EntryCount() + other.EntryCount()) * FPage->EntrySize() + kBTreePageHeaderSize +
             FPage->PagePrefixSize() <
         other.PageSize();
}

// Positive when `key` sorts behind the entry, negative when it sorts before it.
int32_t TQLVBTreePageController::CompareWithEntry(const uint8_t* key, int32_t position) const {
  return KeyRef().CompareKeys(key, GetPKey(position));
}

// Compares as many bytes as this kind of page stores per reference, so `reference` must be a
// record ID on a leaf and a child's page number on a node.
bool TQLVBTreePageController::ReferenceEquals(const uint8_t* reference, int32_t position) const {
  return TQLVBTreeKeyRef::CompareReferences(reference, GetPReference(position), FPage->ReferenceSize());
}

int32_t TQLVBTreePageController::SearchEntry(const uint8_t* key, int32_t low, TQLVSearchMode mode,
                                             TQLVKeyPathPosition& kind) const {
  // An empty page is answered before the search key is prepared, as there is nothing to compare it
  // with.
  if (FPage->EntryCount() == 0) {
    kind = kppEOF;
    return 0;
  }
  return SearchEntry(TQLVSearchKey(KeyRef(), key), low, mode, kind);
}

// Needs the entries from `low` on in ascending order. A hit gives kppOnKey and the position `mode`
// asks for; otherwise kppBeforeKey and the first greater entry, which is the entry count when
// there is none. With keys 10, 20, 20, 30, a search for 20 gives 1 for First and 2 for Last, 25
// gives 3 and 40 gives 4. Callers must therefore test the result against the count before reading
// an entry there.
int32_t TQLVBTreePageController::SearchEntry(const TQLVSearchKey& searchKey, int32_t low, TQLVSearchMode mode,
                                             TQLVKeyPathPosition& kind) const {
  const int32_t count = FPage->EntryCount();
  if (count == 0) {
    kind = kppEOF;
    return 0;
  }
  const uint8_t* entries = GetPKey(0);
  const int32_t entrySize = FPage->EntrySize();
  // The offset of the key's last byte; the lower bound of 0 keeps a key size of 0 from pointing
  // before the entry.
  const int32_t keyEnd = std::max(FPage->KeyPrefixSize() - 1, 0);
  // Positive means the searched key is greater than the entry, so the search goes on to the right.
  const auto compareWithEntry = [&](int32_t position) { return searchKey.Compare(entries + position * entrySize); };
  // An entry may straddle two cache lines; its key bytes are read to the
  // end when keys share long prefixes. Forced inline: a call that does
  // nothing but prefetch counts as one without effect and is dropped.
  const auto prefetchMid = [&](int32_t from, int32_t to) __attribute__((always_inline)) {
    if (from > to) return;
    const uint8_t* entry = entries + Middle(from, to) * entrySize;
    __builtin_prefetch(entry);
    __builtin_prefetch(entry + keyEnd);
  };
  // Each probe of a leaf is a miss of its own: leaves are too many to stay
  // in the cache. The probes are asked for two halvings ahead (the four
  // entries the probe after the next may be), so two misses are waited for
  // at once. The few node pages above mostly stay cached, and there the
  // prefetches would only cost instructions; so would they on the last
  // few lines of a range, which its next probes read anyway.
  const bool coldPage = FPage->IsLeaf();
  const auto prefetch = [&](int32_t from, int32_t to) {
    // True when the range spans more than 256 bytes. For 14-byte entries that begins at a distance
    // of 19 (266 bytes); 18 gives 252.
    return coldPage && (to - from) * entrySize > 4 * static_cast<int32_t>(kCacheLine);
  };
  const auto prefetchAfterNext = [&](int32_t from, int32_t to) __attribute__((always_inline)) {
    // Given one half of the current range, asks for the middle entries of that half's own two
    // halves. Called for both halves, this makes the four candidates.
    const int32_t m = Middle(from, to);
    prefetchMid(from, m - 1);
    prefetchMid(m + 1, to);
  };
  // The run of equal entries is found by halving too, not walked: an
  // index may hold many equal keys. Most keys are held once, so the
  // neighbour is asked first.
  const auto onKey = [&](int32_t at) {
    kind = kppOnKey;
    if (mode == TQLVSearchMode::First) {
      // If the left neighbour is smaller, `at` already starts the run. The search stops at `low`,
      // so a node's entry 0 is not taken as part of a run.
      if (at == low || compareWithEntry(at - 1) > 0) return at;
      int32_t a = low;
      int32_t b = at - 1;  // entry b is equal
      // Entry b stays equal throughout, and entries before a are smaller. Rounding the middle down
      // keeps m below b, so each round shrinks the range.
      while (a < b) {
        const int32_t m = (a + b) / 2;
        if (compareWithEntry(m) > 0) {
          a = m + 1;
        } else {
          b = m;
        }
      }
      return b;
    }
    if (mode == TQLVSearchMode::Last) {
      if (at == count - 1 || compareWithEntry(at + 1) < 0) return at;
      int32_t a = at + 1;  // entry a is equal
      int32_t b = count - 1;
      while (a < b) {
        // Rounded up, because the branch below sets a to m: with a = 3 and b = 4, rounding down
        // would give 3 again and the loop would not end.
        const int32_t m = (a + b + 1) / 2;
        if (compareWithEntry(m) < 0) {
          b = m - 1;
        } else {
          a = m;
        }
      }
      return a;
    }
    return at;
  };
  // From here on, entries from `low` to lo - 1 are known to be smaller than the key and entries
  // behind hi greater. Each step below keeps this, so halving can take over at any point.
  int32_t lo = low;
  int32_t hi = count - 1;
  // Integer keys mostly come spread evenly over their range (numbers handed
  // out in turn): the key's place between the values of two entries lands
  // on it or next to it, a miss or two where halving waits for several. A
  // guess that only narrows the range a little leaves the rest to halving.
  // A leaf's first guess goes by the step between entries the leaf searched
  // before showed, so its last entry need not be waited for first.
  if (searchKey.HasIntValue() && hi - lo >= kEstimatedSearchFrom) {
    // Only leaves share the remembered step. The separators of a node lie much further apart in
    // value, so a leaf's step says nothing about them.
    const bool leaf = LTableData != nullptr && FPage->IsLeaf();
    const double step = leaf ? LTableData->LeafKeyStep() : 0;
    const int32_t last = hi;
    const uint8_t* lastEntry = entries + last * entrySize;
    // Without a usable step the last entry's value is needed to interpolate, so its line is
    // requested while the first entry is read.
    if (!(step > 0)) {
      __builtin_prefetch(lastEntry);
      __builtin_prefetch(lastEntry + keyEnd);
    }
    const double key = searchKey.OrderedIntValue();
    double first = 0;
    double below = 0;
    double above = 0;
    bool bounded = false;
    // Entries lo - 1 and, once bounded, hi + 1 hold the key between them,
    // by value too.
    if (searchKey.OrderedIntValue(entries + lo * entrySize, first) && first < key) {
      // Entry lo is proven smaller and leaves the range, but its value stays as the lower bound.
      // When the first entry is not below the key, no estimate is made and halving does the work.
      below = first;
      ++lo;
      // The number of entries between the first one and the key by the remembered step. With first
      // = 1000, step = 2 and key = 1050 this is 25; lo has become 1, so the guess is entry 25.
      const double ahead = step > 0 ? (key - first) / step : -1;
      // The range is tested as a double before the conversion, since a key far outside the page
      // could give a number an int32 cannot hold. Such a key falls through to the look at the last
      // entry.
      if (ahead >= 0 && ahead < static_cast<double>(hi - lo + 1)) {
        const int32_t guess = std::clamp(lo - 1 + static_cast<int32_t>(ahead + 0.5), lo, hi);
        const int32_t c = compareWithEntry(guess);
        if (c == 0) return onKey(guess);
        double value = 0;
        if (!searchKey.OrderedIntValue(entries + guess * entrySize, value)) {
          // The comparison still holds where the entry yields no integer value, so the range is
          // narrowed by it.
          hi = c < 0 ? guess - 1 : hi;
          lo = c > 0 ? guess + 1 : lo;
          below = above = key;  // no estimate: halving only
        } else if (c < 0) {
          hi = guess - 1;
          above = value;
          // The key now lies between two known values, and the last entry need not be read.
          bounded = true;
        } else {
          lo = guess + 1;
          below = value;
        }
      }
      // Still no upper bound: either no step was usable or the guess fell short of the key. The
      // last entry supplies the bound.
      if (!bounded && hi == last && below < key) {
        double value = 0;
        if (searchKey.OrderedIntValue(lastEntry, value)) {
          // The step is learned only when `first` belongs to entry 0, so that dividing by `last`
          // gives the mean over the whole page: 1000 at entry 0 and 1198 at entry 99 give 198 / 99
          // = 2.
          if (leaf && low == 0 && last > 0) LTableData->SetLeafKeyStep((value - first) / last);
          // A key at or beyond the last value leaves `bounded` false, and the halving below
          // decides, including the case of equality.
          if (key < value) {
            above = value;
            --hi;
            bounded = true;
          }
        }
      }
    }
    for (int32_t round = 0; bounded && round < kEstimatedProbes && lo <= hi; ++round) {
      // Values apart by less than a double tells may have rounded together.
      if (!(below < key && key < above)) break;
      // Linear interpolation between entries lo - 1 and hi + 1, which are hi - lo + 2 apart. With
      // 1000 at entry 0, 1200 at entry 100 and key 1050, the share is 0.25 of 100 and the guess is
      // entry 25.
      const double share = (key - below) / (above - below);
      const double span = static_cast<double>(hi - lo + 2);
      // The clamp is needed because a share near 0 truncates to lo - 1, an entry already excluded.
      const int32_t guess = std::clamp(lo - 1 + static_cast<int32_t>(share * span), lo, hi);
      const int32_t c = compareWithEntry(guess);
      if (c == 0) return onKey(guess);
      double value = 0;
      // Without a value there is nothing to interpolate from; lo and hi are still valid, so
      // halving goes on with them.
      if (!searchKey.OrderedIntValue(entries + guess * entrySize, value)) break;
      if (c < 0) {
        hi = guess - 1;
        above = value;
      } else {
        lo = guess + 1;
        below = value;
      }
    }
  }
  // The loop below prefetches for the probe after the next, so the first probe and the two
  // candidates for the second are requested here.
  if (prefetch(lo, hi)) {
    const int32_t mid = (lo + hi) / 2;
    prefetchMid(lo, hi);
    prefetchMid(lo, mid - 1);
    prefetchMid(mid + 1, hi);
  }
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    if (prefetch(lo, hi)) {
      // Tested first because Middle takes no negative position, and mid - 1 is -1 when mid is 0.
      if (mid - 1 >= lo) prefetchAfterNext(lo, mid - 1);
      if (mid + 1 <= hi) prefetchAfterNext(mid + 1, hi);
    }
    const int32_t c = compareWithEntry(mid);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      return onKey(mid);
    }
  }
  // Here lo has passed hi, so lo is the first entry greater than the key and thus the place where
  // the key would be inserted.
  kind = kppBeforeKey;
  return lo;
}

// `key` and `reference` must point outside this page's buffer: the buffer may be replaced, and the
// entries from `position` on are shifted and overwritten before the two are copied.
void TQLVBTreePageController::InsertEntryAt(const uint8_t* key, const uint8_t* reference, int32_t position) {
  const int32_t count = FPage->EntryCount();
  // The count is stored in 16 bits, so one more than 65535 would be written as 0 and the page
  // would look empty.
  if (count >= 65535) RaiseQLV(20083, msg::SIndexPageHeaderDamaged, {FPage->PageNo(), count});
  // A full page takes the entry in an enlarged buffer until it is split.
  FPage->EnsureCapacity(count + 1);
  const int32_t entrySize = FPage->EntrySize();
  // Taken only after EnsureCapacity, since growing may give the page another buffer.
  uint8_t* at = GetPKey(position);
  // The ranges overlap, hence memmove. With 5 entries and position 2, entries 2 to 4 move one
  // place; at position 5 nothing moves.
  std::memmove(at + entrySize, at, static_cast<size_t>(count - position) * entrySize);
  // Clears what the shifted entry left behind, so a null key and a suffix pointer read as zeros
  // instead of another entry's bytes.
  std::memset(at, 0, static_cast<size_t>(entrySize));
  // SplitRoot passes a null key for entry 0 of the new root, whose key is not compared.
  if (key != nullptr) std::memcpy(at, key, FPage->KeyPrefixSize());
  std::memcpy(at + FPage->KeyPrefixSize(), reference, static_cast<size_t>(FPage->ReferenceSize()));
  FPage->SetEntryCount(count + 1);
}

void TQLVBTreePageController::DeleteEntryAt(int32_t position) {
  const int32_t count = FPage->EntryCount();
  if (count <= 0) RaiseQLV(20025, msg::SIndexPageIsEmpty);
  const int32_t entrySize = FPage->EntrySize();
  uint8_t* at = GetPKey(position);
  // Zero when the last entry is deleted; then only the count changes.
  const size_t bytes = static_cast<size_t>(count - position - 1) * entrySize;
  // The search read a few lines of the page; the entries behind the removed
  // one are mostly not in the cache. Asked for all at once they arrive
  // together, not one after another as the move reaches them.
  const uint8_t* moved = at + entrySize;
  for (size_t k = 0; k < bytes; k += kCacheLine) __builtin_prefetch(moved + k);
  // The steps of 64 bytes start wherever the entry lies and can miss the last line. For 70 bytes
  // that start at offset 60 of a line, the steps touch offsets 60 and 124, but the last byte is at
  // 129, one line further.
  if (bytes > 0) __builtin_prefetch(moved + bytes - 1);
  std::memmove(at, at + entrySize, bytes);
  FPage->SetEntryCount(count - 1);
}

bool TQLVBTreePageController::KeyMatch(int32_t keyPosition, const uint8_t* searchKey,
                                       TQLVSearchCondition condition) const {
  if (condition == scNone || searchKey == nullptr) return true;
  // The entry against the key: CompareKeys(key, entry) > 0 means entry < key.
  const int32_t c = CompareWithEntry(searchKey, keyPosition);
  // For an entry 10 and the key 20, c is positive, so scLower and scLowerEqual match and the
  // others do not.
  switch (condition) {
    case scEqual: return c == 0;
    case scLower: return c > 0;
    case scGreater: return c < 0;
    case scLowerEqual: return c >= 0;
    case scGreaterEqual: return c <= 0;
    default: return true;
  }
}

// Finds the entry that belongs to one particular record, as equal keys are told apart by reference
// alone. Returns -1 if the page does not hold it.
int32_t TQLVBTreePageController::FindEntryPosition(const TQLVSearchKey* searchKey, const uint8_t* reference) const {
  const int32_t count = FPage->EntryCount();
  // Without a key the order of the entries is no help, so the references are read one after
  // another.
  if (searchKey == nullptr) {
    for (int32_t p = 0; p < count; ++p) {
      if (ReferenceEquals(reference, p)) return p;
    }
    return -1;
  }
  TQLVKeyPathPosition kind;
  // Most keys are held once: the equal entry the search lands on is asked
  // first, and only when it is another record's is the run of equal keys
  // walked from its start.
  const int32_t hit = SearchEntry(*searchKey, 0, TQLVSearchMode::Any, kind);
  if (kind != kppOnKey) return -1;
  if (ReferenceEquals(reference, hit)) return hit;
  int32_t p = SearchEntry(*searchKey, 0, TQLVSearchMode::First, kind);
  // The walk ends with the run of equal keys, which may continue on the next leaf; the node above
  // goes on there through NextEqualChild.
  for (; p < count && searchKey->Compare(GetPKey(p)) == 0; ++p) {
    if (ReferenceEquals(reference, p)) return p;
  }
  return -1;
}

// Gives the lowest entry that meets the condition, or -1. For the two lower conditions that can
// only be entry 0, so it is enough to learn whether anything meets them.
int32_t TQLVBTreePageController::FindFirstByCondition(const TQLVSearchKey* searchKey,
                                                      TQLVSearchCondition condition) const {
  const int32_t count = FPage->EntryCount();
  if (count == 0) return -1;
  if (searchKey == nullptr || condition == scNone) return 0;
  TQLVKeyPathPosition kind;
  switch (condition) {
    case scEqual: {
      const int32_t p = SearchEntry(*searchKey, 0, TQLVSearchMode::First, kind);
      return kind == kppOnKey ? p : -1;
    }
    // The position found is also the number of entries below the key, so a position of 0 means
    // there is none.
    case scLower: return SearchEntry(*searchKey, 0, TQLVSearchMode::First, kind) - 1 >= 0 ? 0 : -1;
    case scGreater: {
      // Skips the whole run of equal keys: with 10, 20, 20, 30 and key 20, Last gives 2 and the
      // answer is 3. For 25 the search itself already gives 3.
      const int32_t p = SearchEntry(*searchKey, 0, TQLVSearchMode::Last, kind);
      const int32_t q = kind == kppOnKey ? p + 1 : p;
      return q < count ? q : -1;
    }
    case scLowerEqual: {
      const int32_t p = SearchEntry(*searchKey, 0, TQLVSearchMode::First, kind);
      const int32_t q = kind == kppBeforeKey ? p - 1 : p;
      return q >= 0 ? 0 : -1;
    }
    case scGreaterEqual: {
      // The first equal entry and, failing that, the first greater one both meet the condition, so
      // `kind` does not matter.
      const int32_t p = SearchEntry(*searchKey, 0, TQLVSearchMode::First, kind);
      return p < count ? p : -1;
    }
    default: return 0;
  }
}

// The mirror of FindFirstByCondition: for the two greater conditions the answer can only be the
// last entry, provided any entry qualifies.
int32_t TQLVBTreePageController::FindLastByCondition(const TQLVSearchKey* searchKey,
                                                     TQLVSearchCondition condition) const {
  const int32_t count = FPage->EntryCount();
  if (count == 0) return -1;
  if (searchKey == nullptr || condition == scNone) return count - 1;
  TQLVKeyPathPosition kind;
  switch (condition) {
    case scEqual: {
      const int32_t p = SearchEntry(*searchKey, 0, TQLVSearchMode::Last, kind);
      return kind == kppOnKey ? p : -1;
    }
    case scLower: {
      // The entry before the run of equal keys: with 10, 20, 20, 30 and key 20, First gives 1 and
      // the answer is 0.
      const int32_t q = SearchEntry(*searchKey, 0, TQLVSearchMode::First, kind) - 1;
      return q >= 0 ? q : -1;
    }
    case scGreater: {
      const int32_t p = SearchEntry(*searchKey, 0, TQLVSearchMode::Last, kind);
      const int32_t q = kind == kppOnKey ? p + 1 : p;
      return q < count ? count - 1 : -1;
    }
    case scLowerEqual: {
      // On a hit the end of the run is the answer; otherwise it is the entry before the insertion
      // place. With 10, 20, 20, 30 and key 25 the search gives 3 and the answer is 2.
      const int32_t p = SearchEntry(*searchKey, 0, TQLVSearchMode::Last, kind);
      const int32_t q = kind == kppBeforeKey ? p - 1 : p;
      return q >= 0 ? q : -1;
    }
    case scGreaterEqual: {
      // Which of several equal entries is hit does not matter here, only whether the position lies
      // inside the page.
      const int32_t p = SearchEntry(*searchKey, 0, TQLVSearchMode::Any, kind);
      return p < count ? count - 1 : -1;
    }
    default: return count - 1;
  }
}

// ---- Splits ----

void TQLVBTreePageController::Split(int32_t sessionID, TQLVKeyPath& keyPath, int32_t insertedAt) {
  // The root keeps its page number and moves its entries into two new children, so no reference to
  // the root has to change. Other pages give their upper part to a new right neighbour and
  // register it in the parent.
  if (FPage->IsRoot()) {
    SplitRoot(sessionID, keyPath);
  } else {
    SplitPage(sessionID, keyPath, insertedAt);
  }
  // The buffer grew for the entry that overflowed; a page-sized one is
  // what a commit can publish as it is.
  FPage->Page()->TrimPageBuffer();
}

// Reads the parent's page number from the path and so must be called before DecLevel. The path has
// to stand at this page's own level: for a page at level 2 the parent is item 1.
int32_t TQLVBTreePageController::ParentLevelPageNo(const TQLVKeyPath& keyPath) const {
  // The path stands one past the parent's level; one that does not reach
  // the parent would address an item outside it.
  const int32_t parentLevel = keyPath.ItemNo() - 1;
  if (parentLevel < 0 || parentLevel >= keyPath.Count() || parentLevel != FPage->Level() - 1)
    RaiseQLV(20020, msg::SInternalIndexError);
  return keyPath.Item(parentLevel).PageNo;
}

void TQLVBTreePageController::SplitRoot(int32_t sessionID, TQLVKeyPath& keyPath) {
  (void)keyPath;
  const int32_t level = FPage->Level() + 1;
  // Tested before the page is marked or a new one is added, so a refused split leaves the tree's
  // structure as it was.
  if (level >= kMaxKeyPathItems) RaiseQLV(20085, msg::SIndexTooDeep, {kMaxKeyPathItems, FPage->PageNo()});
  FPage->Mark(sessionID);
  TQLVBTreePage left = LTableData->AddIndexPage(sessionID, level);
  TQLVBTreePage right = LTableData->AddIndexPage(sessionID, level);
  const int32_t count = FPage->EntryCount();
  // An odd entry goes to the right page: 5 entries become 2 and 3.
  const int32_t n = count / 2;
  left.CopyFrom(*FPage, 0, n);
  right.CopyFrom(*FPage, n, count - n);
  // CopyFrom brought the root's whole header along, including its root flag, which must stand on
  // one page only.
  left.SetIsRoot(false);
  right.SetIsRoot(false);
  left.SetRightPageNo(right.PageNo());
  right.SetLeftPageNo(left.PageNo());

  // The entry size changes with IsLeaf; the old entries are gone.
  FPage->SetIsLeaf(false);
  // InsertEntryAt shifts and counts by this number, so it has to be 0 before the first child is
  // entered.
  FPage->SetEntryCount(0);
  uint8_t reference[kBTreeNodeReferenceSize];
  EncodeFixed<int32_t>(reference, left.PageNo());
  InsertEntryAt(nullptr, reference, 0);
  EncodeFixed<int32_t>(reference, right.PageNo());
  // The separator is the lowest key of the right page: smaller keys go left, and equal keys may
  // lie on both sides.
  InsertEntryAt(right.GetPKey(0), reference, 1);
}

void TQLVBTreePageController::SplitPage(int32_t sessionID, TQLVKeyPath& keyPath, int32_t insertedAt) {
  // Taken while the path still stands at this page's level; after DecLevel the same call would
  // look one level too high.
  const int32_t parentPageNo = ParentLevelPageNo(keyPath);
  FPage->Mark(sessionID);
  const int32_t level = FPage->Level();
  TQLVBTreePage fresh = LTableData->AddIndexPage(sessionID, level);
  const int32_t count = FPage->EntryCount();
  // Halves would stay half full for good where keys arrive in ascending
  // order: nothing is inserted below the new entry again.
  const bool appended = insertedAt == count - 1 && FPage->RightPageNo() == -1;
  // An appended entry moves alone: of 292 entries, 291 stay and 1 starts the new page. In other
  // cases 292 are divided into 146 and 146.
  const int32_t n = appended ? count - 1 : count / 2;
  fresh.CopyFrom(*FPage, n, count - n);
  fresh.SetRightPageNo(FPage->RightPageNo());
  fresh.SetLeftPageNo(FPage->PageNo());
  if (fresh.RightPageNo() != -1) {
    // The old right neighbour must point back to the new page, as MergeWithSibling and
    // CheckIntegrity raise an error on links that do not agree.
    TQLVBTreePage right = LTableData->GetIndexPage(sessionID, fresh.RightPageNo(), level);
    right.Mark(sessionID);
    right.SetLeftPageNo(fresh.PageNo());
  }
  FPage->SetRightPageNo(fresh.PageNo());
  // The moved entries are cut off by the count alone. This has to come before Split trims the
  // buffer, which until now was larger than a page.
  FPage->SetEntryCount(n);

  // InsertNodeEntry reads the split child's entry number from the path's current item, so the path
  // has to stand at the parent's level first.
  keyPath.DecLevel();
  {
    TQLVBTreePage parent = LTableData->GetIndexPage(sessionID, parentPageNo, level - 1);
    uint8_t reference[kBTreeNodeReferenceSize];
    EncodeFixed<int32_t>(reference, fresh.PageNo());
    // The parent may overflow in turn and split by the same steps, so one insertion can climb to
    // the root. `fresh` stays held meanwhile, because the separator is read from its buffer.
    parent.InsertNodeEntry(sessionID, fresh.GetPKey(0), reference, keyPath);
  }
  keyPath.IncLevel();
}

// ---- Merges ----

bool TQLVBTreePageController::TryMerge(int32_t sessionID, TQLVKeyPath& keyPath) {
  // The root has no sibling and may hold any number of entries. For other pages the left sibling
  // is tried first; if neither has room, the page simply stays less than half full.
  if (FPage->IsRoot()) return false;
  bool merged = false;
  if (FPage->LeftPageNo() != -1) merged = MergeWithSibling(sessionID, FPage->LeftPageNo(), keyPath);
  if (!merged && FPage->RightPageNo() != -1) merged = MergeWithSibling(sessionID, FPage->RightPageNo(), keyPath);
  return merged;
}

bool TQLVBTreePageController::MergeWithSibling(int32_t sessionID, int32_t siblingPageNo, TQLVKeyPath& keyPath) {
  TQLVBTreePage sibling = LTableData->GetIndexPage(sessionID, siblingPageNo, FPage->Level());
  const bool toLeft = siblingPageNo == FPage->LeftPageNo();
  // A neighbour of another kind or shape, or one that does not link back,
  // is a damaged level: moving entries there would corrupt it further.
  if (sibling.IsLeaf() != FPage->IsLeaf() || sibling.EntrySize() != FPage->EntrySize() ||
      sibling.EntriesOffset() != FPage->EntriesOffset())
    RaiseQLV(20083, msg::SIndexPageHeaderDamaged, {siblingPageNo, sibling.EntryCount()});
  if (toLeft && sibling.RightPageNo() != FPage->PageNo())
    RaiseQLV(20034, msg::SIndexInvalidLeafLink, {siblingPageNo, sibling.EntryCount()});
  if (!toLeft && sibling.LeftPageNo() != FPage->PageNo())
    RaiseQLV(20033, msg::SIndexInvalidLeafLink, {siblingPageNo, 0});
  // Returned before anything is marked or moved, so TryMerge can go on to the other sibling with
  // page and path unchanged.
  if (!CanMergeWith(sibling)) return false;
  if (toLeft) {
    MergeIntoLeft(sessionID, sibling, keyPath);
  } else {
    MergeIntoRight(sessionID, sibling, keyPath);
  }
  // By now the entries, the neighbour links and the parent no longer need this page. After a
  // successful merge a caller must not go on working with it.
  LTableData->RemoveIndexPage(sessionID, FPage->PageNo());
  return true;
}

void TQLVBTreePageController::MergeIntoLeft(int32_t sessionID, TQLVBTreePage& left, TQLVKeyPath& keyPath) {
  const int32_t level = FPage->Level();
  const int32_t parentPageNo = ParentLevelPageNo(keyPath);
  FPage->Mark(sessionID);
  // Takes this page out of the level's chain on its right side; the left sibling's link follows
  // once the entries have moved.
  if (FPage->RightPageNo() != -1) {
    TQLVBTreePage right = LTableData->GetIndexPage(sessionID, FPage->RightPageNo(), level);
    right.Mark(sessionID);
    right.SetLeftPageNo(FPage->LeftPageNo());
  }
  // Lets DeleteNodeEntry find this page's entry as the path's current item. Unlike SplitPage, the
  // level is not raised again afterwards.
  keyPath.DecLevel();
  TQLVBTreePage parent = LTableData->GetIndexPage(sessionID, parentPageNo, level - 1);
  if (!FPage->IsLeaf() && FPage->EntryCount() > 0) {
    // Entry 0 stops being an entry 0: it needs its subtree's real lowest key.
    TQLVMemoryBlock key = KeyRef().AllocKeyBuffer();
    // The key is fetched by descending to the first leaf below. Without it, entry 0's stale key
    // would become a real separator in the middle of the left page and misdirect searches.
    if (FPage->GetFirstKey(sessionID, key.Data())) FPage->UpdateKey(0, key.Data());
  }
  left.Mark(sessionID);
  left.AppendFrom(*FPage, 0, FPage->EntryCount());
  left.SetRightPageNo(FPage->RightPageNo());
  // Removes this page's entry from the parent. The left page keeps its own entry, as its lowest
  // key has not changed.
  parent.DeleteNodeEntry(sessionID, keyPath, true);
}

void TQLVBTreePageController::MergeIntoRight(int32_t sessionID, TQLVBTreePage& right, TQLVKeyPath& keyPath) {
  const int32_t level = FPage->Level();
  const int32_t parentPageNo = ParentLevelPageNo(keyPath);
  FPage->Mark(sessionID);
  // Only reached with a left neighbour when merging into it failed for lack of room; its right
  // link must now skip this page.
  if (FPage->LeftPageNo() != -1) {
    TQLVBTreePage left = LTableData->GetIndexPage(sessionID, FPage->LeftPageNo(), level);
    left.Mark(sessionID);
    left.SetRightPageNo(FPage->RightPageNo());
  }
  keyPath.DecLevel();
  TQLVBTreePage parent = LTableData->GetIndexPage(sessionID, parentPageNo, level - 1);
  right.Mark(sessionID);
  if (!right.IsLeaf() && right.EntryCount() > 0) {
    TQLVMemoryBlock key = KeyRef().AllocKeyBuffer();
    // Has to be done before InsertFrom: afterwards the right page's former entry 0 lies behind the
    // inserted ones, and GetFirstKey would follow a different child.
    if (right.GetFirstKey(sessionID, key.Data())) right.UpdateKey(0, key.Data());
  }
  right.InsertFrom(*FPage, 0, FPage->EntryCount());
  right.SetLeftPageNo(FPage->LeftPageNo());
  // The right page now begins with lower keys, so its separator has to be lowered too; `false`
  // makes DeleteNodeEntry do that.
  parent.DeleteNodeEntry(sessionID, keyPath, false);
}

// ---- Leaf pages ----

void TQLVBTreeLeafController::InsertLeafEntry(int32_t sessionID, const uint8_t* key, const TQLVSearchKey& searchKey,
                                              const uint8_t* reference, TQLVKeyPath& keyPath) {
  bool equal = false;
  // Among equal keys the new entry goes in front of whichever one the search hits, so equal keys
  // stand in no particular order by insertion.
  InsertLeafEntryAt(sessionID, key, reference, InsertPosition(searchKey, equal), keyPath);
}

// On an empty leaf the search reports kppEOF and position 0, so `equal` is false and the first
// entry goes to the front.
int32_t TQLVBTreeLeafController::InsertPosition(const TQLVSearchKey& searchKey, bool& equal) const {
  TQLVKeyPathPosition kind;
  const int32_t p = SearchEntry(searchKey, 0, TQLVSearchMode::Any, kind);
  equal = kind == kppOnKey;
  return p;
}

void TQLVBTreeLeafController::InsertLeafEntryAt(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                                                int32_t position, TQLVKeyPath& keyPath) {
  // Must come first, since marking may move the buffer and InsertEntryAt takes its pointers from
  // it.
  FPage->Mark(sessionID);
  InsertEntryAt(key, reference, position);
  // `position` tells SplitPage whether the entry was appended. After a split the entry may be on
  // the new page, so the position is no longer valid for this one.
  if (IsOverflow()) Split(sessionID, keyPath, position);
}

bool TQLVBTreeLeafController::DeleteLeafEntry(int32_t sessionID, const TQLVSearchKey* searchKey,
                                              const uint8_t* reference, TQLVKeyPath& keyPath) {
  const int32_t p = FindEntryPosition(searchKey, reference);
  // When the record is not on this leaf, the page stays unmarked and the node above tries the next
  // child.
  if (p < 0) return false;
  DeleteLeafEntryAt(sessionID, p, keyPath);
  return true;
}

void TQLVBTreeLeafController::DeleteLeafEntryAt(int32_t sessionID, int32_t position, TQLVKeyPath& keyPath) {
  FPage->Mark(sessionID);
  DeleteEntryAt(position);
  // May remove this page altogether, so nothing here touches it afterwards.
  if (IsUnderflow()) TryMerge(sessionID, keyPath);
}

void TQLVBTreeLeafController::FreeAllPages(int32_t sessionID, int32_t rootPageNo) {
  // The root page itself survives when its number is passed. Nodes pass -1 for their children,
  // which matches no page, so those are removed.
  if (FPage->PageNo() != rootPageNo) LTableData->RemoveIndexPage(sessionID, FPage->PageNo());
}

void TQLVBTreeLeafController::CheckIntegrity(int32_t sessionID, TQLVKeyPath& keyPath) {
  (void)sessionID;
  (void)keyPath;
  for (int32_t k = 0; k + 1 < FPage->EntryCount(); ++k) {
    // Equal neighbours are allowed, as an index may hold a key several times. Writing k + 1 in the
    // loop test keeps leaves with 0 or 1 entries out.
    if (KeyRef().CompareKeys(GetPKey(k), GetPKey(k + 1)) > 0)
      RaiseQLV(20028, msg::SIndexIntegrityViolated, {FPage->PageNo(), k});
  }
}

bool TQLVBTreeLeafController::FindEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference,
                                        TQLVKeyPath& position) {
  (void)sessionID;
  const int32_t p = FindEntryPosition(searchKey, reference);
  if (p < 0) return false;
  // Added only on success, so a failed try leaves the path as the node above built it.
  position.AddItem(FPage->PageNo(), p, FPage->EntryCount());
  return true;
}

bool TQLVBTreeLeafController::GetFirstPosition(int32_t sessionID, TQLVKeyPath& position) {
  (void)sessionID;
  if (FPage->EntryCount() == 0) return false;
  position.AddItem(FPage->PageNo(), 0, FPage->EntryCount());
  return true;
}

bool TQLVBTreeLeafController::GetLastPosition(int32_t sessionID, TQLVKeyPath& position) {
  (void)sessionID;
  if (FPage->EntryCount() == 0) return false;
  position.AddItem(FPage->PageNo(), FPage->EntryCount() - 1, FPage->EntryCount());
  return true;
}

bool TQLVBTreeLeafController::FindByCondition(int32_t sessionID, bool first, const TQLVSearchKey* searchKey,
                                              TQLVSearchCondition condition, TQLVKeyPath& position) {
  (void)sessionID;
  const int32_t p = first ? FindFirstByCondition(searchKey, condition) : FindLastByCondition(searchKey, condition);
  // No entry here does not mean none in the tree: ScanChildrenByCondition continues with the
  // neighbouring child.
  if (p < 0) return false;
  position.AddItem(FPage->PageNo(), p, FPage->EntryCount());
  // Mostly read next, and on the line the search compared last.
  if (FPage->ReferenceSize() >= kRecordIDSize) position.SetLeafReference(DecodeRecordID(GetPReference(p)));
  return true;
}

bool TQLVBTreeLeafController::GetFirstKey(int32_t sessionID, uint8_t* key) {
  (void)sessionID;
  if (FPage->EntryCount() == 0) return false;
  // `key` must have room for KeyPrefixSize bytes; for an empty leaf it is left untouched.
  std::memcpy(key, GetPKey(0), FPage->KeyPrefixSize());
  return true;
}

bool TQLVBTreeLeafController::GetLastKey(int32_t sessionID, uint8_t* key) {
  (void)sessionID;
  if (FPage->EntryCount() == 0) return false;
  std::memcpy(key, GetPKey(FPage->EntryCount() - 1), FPage->KeyPrefixSize());
  return true;
}

// ---- Node pages ----

int32_t TQLVBTreeNodeController::ChildPageNo(int32_t position) const {
  const int32_t childNo = DecodeFixed<int32_t>(GetPReference(position));
  // A damaged entry could name a page outside the store or this very page; it is stopped here,
  // before the page is requested.
  LTableData->CheckPageNo(childNo, FPage->PageNo());
  return childNo;
}

// Gives the first and last child that may hold a match. Child i holds keys from separator i up to
// separator i + 1, and a key equal to a separator may lie on both sides of it. The result is a set
// of candidates: a child in it may still turn out to have no match.
std::pair<int32_t, int32_t> TQLVBTreeNodeController::GetChildRange(const TQLVSearchKey* searchKey,
                                                                   TQLVSearchCondition condition) const {
  const int32_t count = FPage->EntryCount();
  if (searchKey == nullptr || condition == scNone) return {0, count - 1};
  TQLVKeyPathPosition kind;
  switch (condition) {
    case scEqual: {
      const int32_t p = SearchEntry(*searchKey, 1, TQLVSearchMode::First, kind);
      if (kind != kppOnKey) return {p - 1, p - 1};
      // With separators 20, 20, 40 at entries 1 to 3 and key 20, First gives 1 and Last gives 2,
      // so children 0 to 2 are candidates. Child 0 is included because it may end with 20s.
      return {std::max(p - 1, 0), SearchEntry(*searchKey, 1, TQLVSearchMode::Last, kind)};
    }
    // The child at the first separator not below the key starts too high. For separators 20, 20,
    // 40, key 20 leaves child 0 alone, while key 30 gives children 0 to 2.
    case scLower: return {0, SearchEntry(*searchKey, 1, TQLVSearchMode::First, kind) - 1};
    case scGreater: {
      const int32_t p = SearchEntry(*searchKey, 1, TQLVSearchMode::Last, kind);
      // For separators 20, 20, 40 and key 20 the range starts at child 2, the last that begins
      // with 20. Key 30 stands before entry 3 and starts at child 2 as well.
      return {kind == kppBeforeKey ? p - 1 : p, count - 1};
    }
    case scLowerEqual: {
      const int32_t p = SearchEntry(*searchKey, 1, TQLVSearchMode::Last, kind);
      return {0, kind == kppBeforeKey ? p - 1 : p};
    }
    // Steps back one child from the first equal separator, because the child to its left may end
    // with equal keys.
    case scGreaterEqual: return {SearchEntry(*searchKey, 1, TQLVSearchMode::First, kind) - 1, count - 1};
    default: return {0, count - 1};
  }
}

int32_t TQLVBTreeNodeController::FirstEqualChild(const TQLVSearchKey* searchKey) const {
  if (searchKey == nullptr) return 0;
  TQLVKeyPathPosition kind;
  // Entry 0's key is never compared: the search starts at 1, so p >= 1.
  return SearchEntry(*searchKey, 1, TQLVSearchMode::First, kind) - 1;
}

bool TQLVBTreeNodeController::NextEqualChild(const TQLVSearchKey* searchKey, int32_t child) const {
  if (child + 1 >= FPage->EntryCount()) return false;
  // Going right makes sense only while the next separator equals the key; a greater one means that
  // child and those behind it start beyond it.
  return searchKey == nullptr || searchKey->Compare(GetPKey(child + 1)) == 0;
}

void TQLVBTreeNodeController::InsertLeafEntry(int32_t sessionID, const uint8_t* key, const TQLVSearchKey& searchKey,
                                              const uint8_t* reference, TQLVKeyPath& keyPath) {
  const int32_t count = FPage->EntryCount();
  // Without entries there is no child to descend to, and position 0 would read bytes that are not
  // an entry.
  if (count == 0) RaiseQLV(20083, msg::SIndexPageHeaderDamaged, {FPage->PageNo(), count});
  bool equal = false;
  const int32_t p = InsertChild(searchKey, equal);
  // Recorded before the descent, because a split further down finds its parent page and the entry
  // to insert behind through this item.
  keyPath.AddItem(FPage->PageNo(), p, count);
  TQLVBTreePage child = LTableData->GetIndexPage(sessionID, ChildPageNo(p), FPage->Level() + 1);
  // A split below changes this node through a page object of its own, so `p` and `count` may be
  // out of date once this returns.
  child.InsertLeafEntry(sessionID, key, searchKey, reference, keyPath);
}

int32_t TQLVBTreeNodeController::InsertChild(const TQLVSearchKey& searchKey, bool& equal) const {
  TQLVKeyPathPosition kind;
  const int32_t p = SearchEntry(searchKey, 1, TQLVSearchMode::Any, kind);
  equal = kind == kppOnKey;
  // Between separators the child to the left takes the key; on a hit it is the child that begins
  // with it. For separators 20, 20, 40, key 30 goes to child 2, key 40 to child 3 and key 5 to
  // child 0.
  return kind == kppBeforeKey ? p - 1 : p;
}

void TQLVBTreeNodeController::InsertNodeEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                                              TQLVKeyPath& keyPath) {
  const int32_t count = FPage->EntryCount();
  int32_t position = count;
  if (count > 1) {
    if (keyPath.ItemNo() < 0 || keyPath.ItemNo() >= keyPath.Count()) RaiseQLV(20020, msg::SInternalIndexError);
    // The new page belongs directly behind the one that was split. The place comes from the path
    // and not from a search by key, which could not tell equal separators apart.
    position = keyPath.Item(keyPath.ItemNo()).EntryNo + 1;
    if (position < 0 || position > count) RaiseQLV(20020, msg::SInternalIndexError);
  }
  FPage->Mark(sessionID);
  InsertEntryAt(key, reference, position);
  // The path already stands at this node's level, as Split expects, so the node can split the same
  // way its child did.
  if (IsOverflow()) Split(sessionID, keyPath, position);
}

bool TQLVBTreeNodeController::DeleteLeafEntry(int32_t sessionID, const TQLVSearchKey* searchKey,
                                              const uint8_t* reference, TQLVKeyPath& keyPath) {
  if (FPage->EntryCount() == 0) return false;
  for (int32_t i = FirstEqualChild(searchKey);; ++i) {
    // The item must be in place before the child deletes, since a merge below looks up the parent
    // and the entry number in it.
    keyPath.AddItem(FPage->PageNo(), i, FPage->EntryCount());
    {
      TQLVBTreePage child = LTableData->GetIndexPage(sessionID, ChildPageNo(i), FPage->Level() + 1);
      // Leaves at once after a deletion: a merge below may have changed this node, so neither `i`
      // nor the entries can be relied on any more.
      if (child.DeleteLeafEntry(sessionID, searchKey, reference, keyPath)) return true;
    }
    keyPath.DeleteLastItem();
    // Equal keys may spread over several children, so the search moves right as long as the
    // separators allow it; without a key it goes through them all.
    if (!NextEqualChild(searchKey, i)) return false;
  }
}

// Removes the entry of a child whose content went to a sibling, and corrects the separator the
// merge made wrong. The path must stand at this node's level, with the child's entry number in its
// item.
void TQLVBTreeNodeController::DeleteNodeEntry(int32_t sessionID, TQLVKeyPath& keyPath, bool mergeWithLeft) {
  const int32_t level = keyPath.ItemNo();
  const int32_t count = FPage->EntryCount();
  if (level < 0 || level >= keyPath.Count() || level != FPage->Level()) RaiseQLV(20020, msg::SInternalIndexError);
  const int32_t e = keyPath.Item(level).EntryNo;
  if (e < 0 || e >= count) RaiseQLV(20020, msg::SInternalIndexError);
  FPage->Mark(sessionID);

  // The separator that bounds this subtree from the left, in the nearest
  // ancestor where it is not an entry 0, follows the lowest key that moved.
  const auto setAncestorKey = [&](int32_t i, int32_t entryNo, const uint8_t* key) {
    if (i == level) {
      // This node is already open and marked, so its own separator is changed directly and not
      // through a second page object.
      if (entryNo >= count) RaiseQLV(20020, msg::SInternalIndexError);
      FPage->UpdateKey(entryNo, key);
      return;
    }
    TQLVBTreePage ancestor = LTableData->GetIndexPage(sessionID, keyPath.Item(i).PageNo, i);
    if (entryNo >= ancestor.EntryCount()) RaiseQLV(20020, msg::SInternalIndexError);
    ancestor.Mark(sessionID);
    ancestor.UpdateKey(entryNo, key);
  };
  TQLVMemoryBlock key = KeyRef().AllocKeyBuffer();
  if (mergeWithLeft) {
    // When the first child goes to the left, this subtree begins with what was entry 1. Its key is
    // saved now, as it becomes entry 0 on deletion.
    if (e == 0 && count > 1) {
      std::memcpy(key.Data(), GetPKey(1), FPage->KeyPrefixSize());
      for (int32_t i = level - 1; i >= 0; --i) {
        // An ancestor entered through its entry 0 has no real key there, so the search climbs on.
        // For path entries 2, 0, 0 from the root down, the root's entry 2 is changed.
        if (keyPath.Item(i).EntryNo > 0) {
          setAncestorKey(i, keyPath.Item(i).EntryNo, key.Data());
          break;
        }
      }
    }
  } else {
    // The right sibling takes over the removed child's range, so it also takes over its separator.
    // That must be copied before DeleteEntryAt overwrites it.
    std::memcpy(key.Data(), GetPKey(e), FPage->KeyPrefixSize());
    for (int32_t i = level; i >= 0; --i) {
      const TQLVKeyPathItem& item = keyPath.Item(i);
      const int32_t entryCount = i == level ? count : item.EntryCount;
      // Behind a last entry the right sibling lies under another parent, so its separator stands
      // further up. With entry 1 of 3 in the root and the last entry here, the root's entry 2
      // receives the key.
      if (item.EntryNo == entryCount - 1) continue;
      setAncestorKey(i, item.EntryNo + 1, key.Data());
      break;
    }
  }
  DeleteEntryAt(e);
  // Lets a merge climb level by level; it ends at the root at the latest, which does not count as
  // underfull.
  if (IsUnderflow()) TryMerge(sessionID, keyPath);
}

void TQLVBTreeNodeController::FreeAllPages(int32_t sessionID, int32_t rootPageNo) {
  // Children go first, because their page numbers are read from this page, which must still exist
  // then.
  for (int32_t i = 0; i < FPage->EntryCount(); ++i) {
    TQLVBTreePage child = LTableData->GetIndexPage(sessionID, ChildPageNo(i), FPage->Level() + 1);
    child.FreeAllPages(sessionID, -1);
  }
  if (FPage->PageNo() != rootPageNo) LTableData->RemoveIndexPage(sessionID, FPage->PageNo());
}

void TQLVBTreeNodeController::CheckIntegrity(int32_t sessionID, TQLVKeyPath& keyPath) {
  const int32_t pageNo = FPage->PageNo();
  const int32_t count = FPage->EntryCount();
  for (int32_t i = 0; i < count; ++i) {
    // Asked before this page's own item is added and after the previous round's was deleted, so a
    // hit means the page is its own ancestor.
    if (keyPath.PageExists(pageNo)) RaiseQLV(20032, msg::SIndexCircularLinks, {pageNo, i});
    keyPath.AddItem(pageNo, i, count);
    {
      TQLVBTreePage child = LTableData->GetIndexPage(sessionID, ChildPageNo(i), FPage->Level() + 1);
      // Compares the child's links with the neighbouring entries of this node. Links that cross to
      // a child of another parent are not compared here.
      if (i > 0 && child.LeftPageNo() != DecodeFixed<int32_t>(GetPReference(i - 1)))
        RaiseQLV(20033, msg::SIndexInvalidLeafLink, {pageNo, i});
      if (i < count - 1 && child.RightPageNo() != DecodeFixed<int32_t>(GetPReference(i + 1)))
        RaiseQLV(20034, msg::SIndexInvalidLeafLink, {pageNo, i});
      child.CheckIntegrity(sessionID, keyPath);
    }
    keyPath.DeleteLastItem();
  }
  // Every separator against its neighbours and the two children it stands
  // between; a two-entry node has one separator to check too.
  TQLVMemoryBlock key = KeyRef().AllocKeyBuffer();
  const TQLVBTreeKeyRef& keyRef = KeyRef();
  for (int32_t i = 1; i < count; ++i) {
    if (i + 1 < count && keyRef.CompareKeys(GetPKey(i), GetPKey(i + 1)) > 0)
      RaiseQLV(20029, msg::SIndexIntegrityViolated, {pageNo, i});
    {
      TQLVBTreePage left = LTableData->GetIndexPage(sessionID, ChildPageNo(i - 1), FPage->Level() + 1);
      // The left child's highest key may equal the separator but not exceed it; an empty child
      // yields no key and is passed over.
      if (left.GetLastKey(sessionID, key.Data()) && keyRef.CompareKeys(key.Data(), GetPKey(i)) > 0)
        RaiseQLV(20030, msg::SIndexIntegrityViolated, {pageNo, i});
    }
    TQLVBTreePage right = LTableData->GetIndexPage(sessionID, ChildPageNo(i), FPage->Level() + 1);
    // The counterpart on the right: with separator 20, a first key of 20 or 25 passes and 15
    // raises 20031.
    if (right.GetFirstKey(sessionID, key.Data()) && keyRef.CompareKeys(key.Data(), GetPKey(i)) < 0)
      RaiseQLV(20031, msg::SIndexIntegrityViolated, {pageNo, i});
  }
}

bool TQLVBTreeNodeController::FindEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference,
                                        TQLVKeyPath& position) {
  if (FPage->EntryCount() == 0) return false;
  for (int32_t i = FirstEqualChild(searchKey);; ++i) {
    position.AddItem(FPage->PageNo(), i, FPage->EntryCount());
    {
      TQLVBTreePage child = LTableData->GetIndexPage(sessionID, ChildPageNo(i), FPage->Level() + 1);
      if (child.FindEntry(sessionID, searchKey, reference, position)) return true;
    }
    // The failed child's item is taken back before the next is added, so a successful path holds
    // exactly one item per level.
    position.DeleteLastItem();
    if (!NextEqualChild(searchKey, i)) return false;
  }
}

bool TQLVBTreeNodeController::ScanChildrenByCondition(int32_t sessionID, bool first, const TQLVSearchKey* searchKey,
                                                      TQLVSearchCondition condition, TQLVKeyPath& position) {
  // The common lookup of a first equal key goes child by child and stops at the first hit, which
  // saves the second search for the end of the range.
  if (first && condition == scEqual && searchKey != nullptr) {
    for (int32_t i = FirstEqualChild(searchKey);; ++i) {
      position.AddItem(FPage->PageNo(), i, FPage->EntryCount());
      {
        TQLVBTreePage child = LTableData->GetIndexPage(sessionID, ChildPageNo(i), FPage->Level() + 1);
        if (child.FindByCondition(sessionID, first, searchKey, condition, position)) return true;
      }
      position.DeleteLastItem();
      if (!NextEqualChild(searchKey, i)) return false;
    }
  }
  const auto [low, high] = GetChildRange(searchKey, condition);
  const int32_t step = first ? 1 : -1;
  // Runs upwards for the first match and downwards for the last. More than one round is needed
  // when a candidate has no match: for scGreater 20, a child that holds only 20s is passed over.
  for (int32_t i = first ? low : high; first ? i <= high : i >= low; i += step) {
    position.AddItem(FPage->PageNo(), i, FPage->EntryCount());
    {
      TQLVBTreePage child = LTableData->GetIndexPage(sessionID, ChildPageNo(i), FPage->Level() + 1);
      if (child.FindByCondition(sessionID, first, searchKey, condition, position)) return true;
    }
    position.DeleteLastItem();
  }
  return false;
}

bool TQLVBTreeNodeController::FindByCondition(int32_t sessionID, bool first, const TQLVSearchKey* searchKey,
                                              TQLVSearchCondition condition, TQLVKeyPath& position) {
  return ScanChildrenByCondition(sessionID, first, searchKey, condition, position);
}

bool TQLVBTreeNodeController::GetFirstPosition(int32_t sessionID, TQLVKeyPath& position) {
  const int32_t count = FPage->EntryCount();
  if (count == 0) return false;
  // The path is built from the root down, so this node's item has to be added before the child
  // adds its own.
  position.AddItem(FPage->PageNo(), 0, count);
  TQLVBTreePage child = LTableData->GetIndexPage(sessionID, ChildPageNo(0), FPage->Level() + 1);
  return child.GetFirstPosition(sessionID, position);
}

bool TQLVBTreeNodeController::GetLastPosition(int32_t sessionID, TQLVKeyPath& position) {
  const int32_t count = FPage->EntryCount();
  if (count == 0) return false;
  // Records the last entry, so that the path leads to the rightmost leaf.
  position.AddItem(FPage->PageNo(), count - 1, count);
  TQLVBTreePage child = LTableData->GetIndexPage(sessionID, ChildPageNo(count - 1), FPage->Level() + 1);
  return child.GetLastPosition(sessionID, position);
}

bool TQLVBTreeNodeController::GetFirstKey(int32_t sessionID, uint8_t* key) {
  if (FPage->EntryCount() == 0) return false;
  // Descends to the leaf instead of reading entry 0 here, whose key may be zeros or out of date.
  TQLVBTreePage child = LTableData->GetIndexPage(sessionID, ChildPageNo(0), FPage->Level() + 1);
  return child.GetFirstKey(sessionID, key);
}

bool TQLVBTreeNodeController::GetLastKey(int32_t sessionID, uint8_t* key) {
  const int32_t count = FPage->EntryCount();
  if (count == 0) return false;
  // The last separator is only the lower bound of the last child, so the highest key has to be
  // read from the leaf below it.
  TQLVBTreePage child = LTableData->GetIndexPage(sessionID, ChildPageNo(count - 1), FPage->Level() + 1);
  return child.GetLastKey(sessionID, key);
}

}  // namespace qlv
