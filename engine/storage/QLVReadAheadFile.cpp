#include "engine/storage/QLVReadAheadFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/os/QLVVirtualMemory.h"

namespace qlv {

namespace {

// A table's internal files take pages in extents of 8: a page's neighbours
// in the file are mostly its own file's, soon wanted. A window never reads
// more than kWindowBytes, so large pages read alone.
constexpr int64_t kWindowPages = 8;
constexpr int64_t kWindowBytes = INT64_C(64) << 10;
// What the store may hold: a whole file of a few ten thousand rows, whose
// random deletes touch nearly every page; larger files keep what was read
// last. Mapped in huge pages where the system can: a page fault per 4 KiB
// would cost about what the saved read did.
constexpr int64_t kStoreLimit = INT64_C(32) << 20;
// Nor more pages than this: small pages would make the index large.
constexpr int64_t kMaxStoredPages = 16384;
// A store starts with room for this many windows and doubles each time its
// ring has gone round, up to the bounds above: a short session's store is
// small enough for a closed file's to serve the next open.
constexpr int64_t kFirstWindows = 32;
constexpr size_t kHugePage = size_t{2} << 20;
// The index's first size; it doubles as pages come in.
constexpr size_t kFirstIndexSize = 64;
// Every time this many pages left the store unused, the windows are judged:
// when under a quarter of as many were asked for meanwhile, the next
// kPausedReads page reads go alone (a window costs the copying of all its
// pages; what pays is the call it saves).
constexpr int64_t kJudgedPages = 1024;
constexpr int64_t kPausedReads = 8192;

// Stores of closed files, kept for the next opens of the process: the
// system faults a fresh store in and zeroes it as it fills, which in a short
// session costs about what its windows save. Past its first huge page a
// kept store is given back lazily, so the system takes that memory when it
// runs short; the first stays, as a page given back lazily faults in afresh
// when written, and the next open's first windows land there (a cold open
// and one lookup took three times as long).
constexpr size_t kResidentHead = kHugePage;
class TRestingStores {
 public:
  // The smallest kept store of at least `size` bytes, else a fresh one of
  // `size`; `taken` is its whole size, to give it back with.
  uint8_t* Take(size_t size, size_t& taken) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      size_t best = FKept.size();
      for (size_t i = 0; i < FKept.size(); ++i) {
        if (FKept[i].second >= size && (best == FKept.size() || FKept[i].second < FKept[best].second)) best = i;
      }
      if (best < FKept.size()) {
        const auto [region, kept] = FKept[best];
        FKept.erase(FKept.begin() + static_cast<std::ptrdiff_t>(best));
        taken = kept;
        return static_cast<uint8_t*>(region);
      }
    }
    taken = size;
    return static_cast<uint8_t*>(MapRegion(size, kHugePage));
  }
  // Kept are the largest: a large store serves any later size, and a store
  // that grows inside its region copies nothing.
  void Give(uint8_t* region, size_t size) {
    std::pair<void*, size_t> dropped{region, size};
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (size <= kResidentHead || ReleaseRegionLazily(region + kResidentHead, size - kResidentHead)) {
        if (FKept.size() < kKeptStores) {
          FKept.push_back(dropped);
          return;
        }
        auto smallest = std::min_element(FKept.begin(), FKept.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
        if (smallest->second < size) std::swap(*smallest, dropped);
      }
    }
    UnmapRegion(dropped.first, dropped.second);
  }

 private:
  static constexpr size_t kKeptStores = 2;
  std::mutex FMutex;
  std::vector<std::pair<void*, size_t>> FKept;
};

// Never destroyed: a file closed by another static's destructor still
// gives its store back.
TRestingStores& RestingStores() {
  static auto* const stores = new TRestingStores;
  return *stores;
}

}  // namespace

void TQLVReadAheadFile::SetPageSize(int64_t pageSize) {
  Release();
  FPageSize = std::max<int64_t>(pageSize, 0);
  FWindowPages = FPageSize > 0 ? std::min(kWindowPages, kWindowBytes / FPageSize) : 0;
  FAsked = 0;
  FUnused = 0;
  FPausedReads = 0;
}

bool TQLVReadAheadFile::Read(int64_t pos, void* buffer, size_t count, size_t& bytesRead) {
  if (Take(pos, buffer, count)) {
    bytesRead = count;
    return true;
  }
  return FFile->Read(pos, buffer, count, bytesRead);
}

bool TQLVReadAheadFile::ReadPage(int64_t pos, void* buffer, size_t count, size_t& bytesRead) {
  if (FWindowPages < 2 || pos < 0 || static_cast<int64_t>(count) != FPageSize) {
    return FFile->Read(pos, buffer, count, bytesRead);
  }
  if (Take(pos, buffer, count)) {
    bytesRead = count;
    return true;
  }
  if (FPhase < 0) FPhase = pos % FPageSize;
  const int64_t length = FWindowPages * FPageSize;
  if (FPausedReads > 0 || pos % FPageSize != FPhase || pos > std::numeric_limits<int64_t>::max() - length) {
    if (FPausedReads > 0) --FPausedReads;
    return FFile->Read(pos, buffer, count, bytesRead);
  }
  const int32_t first = NextWindow();
  if (first < 0) return FFile->Read(pos, buffer, count, bytesRead);
  uint8_t* const window = FSlots + static_cast<size_t>(first) * count;
  // Aligned to the window's size, so any page of one starts the same window.
  const int64_t before = pos / FPageSize % FWindowPages * FPageSize;
  const int64_t start = pos - before;
  size_t done = 0;
  // Past the file's end a window falls short; only the page itself must be
  // there.
  if (!FFile->Read(start, window, static_cast<size_t>(length), done) ||
      static_cast<int64_t>(done) < before + FPageSize) {
    return FFile->Read(pos, buffer, count, bytesRead);
  }
  std::memcpy(buffer, window + before, count);
  bytesRead = count;
  const int64_t whole = std::min<int64_t>(static_cast<int64_t>(done), length) / FPageSize;
  for (int64_t i = 0; i < whole; ++i) {
    const int64_t at = start + i * FPageSize;
    // A page stored already holds the same bytes.
    if (at == pos || Find(at) >= 0) continue;
    const int32_t slot = first + static_cast<int32_t>(i);
    FSlotPage[static_cast<size_t>(slot)] = at;
    Insert(at, slot);
  }
  return true;
}

bool TQLVReadAheadFile::Write(int64_t pos, const void* buffer, size_t count, size_t& written) {
  // A failed write may have reached any of its bytes: dropped all the same.
  Drop(pos, static_cast<int64_t>(count));
  return FFile->Write(pos, buffer, count, written);
}

bool TQLVReadAheadFile::WriteParts(int64_t pos, std::span<const QLVWritePart> parts, size_t& written) {
  int64_t count = 0;
  for (const QLVWritePart& part : parts) count += static_cast<int64_t>(part.Size);
  Drop(pos, count);
  return FFile->WriteParts(pos, parts, written);
}

bool TQLVReadAheadFile::SetSize(int64_t size) {
  // A cut file holds nothing past its end, a lengthened one zeros there.
  Drop(size, std::numeric_limits<int64_t>::max() - std::max<int64_t>(size, 0));
  return FFile->SetSize(size);
}

bool TQLVReadAheadFile::Close() {
  Release();
  return FFile->Close();
}

bool TQLVReadAheadFile::Take(int64_t pos, void* buffer, size_t count) {
  if (FStored == 0 || static_cast<int64_t>(count) != FPageSize) return false;
  const int32_t slot = Find(pos);
  if (slot < 0) return false;
  std::memcpy(buffer, FSlots + static_cast<size_t>(slot) * count, count);
  Forget(slot);
  ++FAsked;
  return true;
}

void TQLVReadAheadFile::Drop(int64_t pos, int64_t count) {
  if (FStored == 0 || count <= 0) return;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t end = pos > kMax - count ? kMax : pos + count;
  // No page lies before the file's start.
  pos = std::max<int64_t>(pos, 0);
  if (end <= pos) return;
  if ((end - pos) / FPageSize >= FStored) {
    for (size_t slot = 0; slot < FSlotPage.size(); ++slot) {
      const int64_t at = FSlotPage[slot];
      if (at != kNoPage && at + FPageSize > pos && at < end) Forget(static_cast<int32_t>(slot));
    }
    return;
  }
  // Stored pages start FPhase past a multiple of the page size; those from
  // a page before `pos` on reach into the range.
  const int64_t from = pos - FPageSize + 1;
  int64_t at = from <= FPhase ? FPhase : FPhase + (from - FPhase + FPageSize - 1) / FPageSize * FPageSize;
  for (; at < end; at += FPageSize) {
    const int32_t slot = Find(at);
    if (slot >= 0) Forget(slot);
    if (at > kMax - FPageSize) break;
  }
}

int32_t TQLVReadAheadFile::MostSlots() const {
  return static_cast<int32_t>(std::min(kStoreLimit / FPageSize, kMaxStoredPages) / FWindowPages * FWindowPages);
}

bool TQLVReadAheadFile::Grow() {
  const int32_t most = MostSlots();
  if (FSlotCount >= most) return false;
  const int32_t slots = std::min(FSlotCount * 2, most);
  const size_t size = static_cast<size_t>(slots) * static_cast<size_t>(FPageSize);
  if (size > FSlotsSize) {
    size_t taken = 0;
    uint8_t* const larger = RestingStores().Take(size, taken);
    // Without memory the ring goes round as it is.
    if (larger == nullptr) return false;
    const auto page = static_cast<size_t>(FPageSize);
    for (int32_t slot = 0; slot < FSlotCount; ++slot) {
      if (FSlotPage[static_cast<size_t>(slot)] != kNoPage) {
        std::memcpy(larger + static_cast<size_t>(slot) * page, FSlots + static_cast<size_t>(slot) * page, page);
      }
    }
    RestingStores().Give(FSlots, FSlotsSize);
    FSlots = larger;
    FSlotsSize = taken;
  }
  // Slots keep their numbers, so the index stays as it is.
  FSlotCount = slots;
  FSlotPage.resize(static_cast<size_t>(slots), kNoPage);
  return true;
}

int32_t TQLVReadAheadFile::NextWindow() {
  if (FSlots == nullptr) {
    FSlotCount = static_cast<int32_t>(std::min<int64_t>(kFirstWindows * FWindowPages, MostSlots()));
    FSlots = RestingStores().Take(static_cast<size_t>(FSlotCount) * static_cast<size_t>(FPageSize), FSlotsSize);
    if (FSlots == nullptr) {
      FSlotCount = 0;
      FSlotsSize = 0;
      FWindowPages = 0;
      return -1;
    }
    FSlotPage.assign(static_cast<size_t>(FSlotCount), kNoPage);
    FIndex.assign(kFirstIndexSize, TEntry{});
    FNextWindow = 0;
  }
  if (FNextWindow >= FSlotCount && !Grow()) FNextWindow = 0;
  const int32_t first = FNextWindow;
  FNextWindow += static_cast<int32_t>(FWindowPages);
  for (int32_t slot = first; slot < first + FWindowPages; ++slot) {
    if (FSlotPage[static_cast<size_t>(slot)] == kNoPage) continue;
    Forget(slot);
    if (++FUnused < kJudgedPages) continue;
    if (FAsked * 4 < FUnused) FPausedReads = kPausedReads;
    FAsked = 0;
    FUnused = 0;
  }
  return first;
}
void TQLVReadAheadFile::Forget(int32_t slot) {
  int64_t& at = FSlotPage[static_cast<size_t>(slot)];
  Erase(at);
  at = kNoPage;
}

size_t TQLVReadAheadFile::Home(int64_t pos) const {
  return static_cast<size_t>((static_cast<uint64_t>(pos) * UINT64_C(0x9E3779B97F4A7C15)) >> 32) & (FIndex.size() - 1);
}

int32_t TQLVReadAheadFile::Find(int64_t pos) const {
  if (FIndex.empty()) return -1;
  const size_t mask = FIndex.size() - 1;
  for (size_t i = Home(pos);; i = (i + 1) & mask) {
    const TEntry& entry = FIndex[i];
    if (entry.Pos == pos) return entry.Slot;
    if (entry.Pos == kNoPage) return -1;
  }
}

void TQLVReadAheadFile::Insert(int64_t pos, int32_t slot) {
  // At most half full, so a run stays short and a miss meets a gap.
  if ((static_cast<size_t>(FStored) + 1) * 2 > FIndex.size()) {
    std::vector<TEntry> entries(FIndex.size() * 2);
    entries.swap(FIndex);
    FStored = 0;
    for (const TEntry& entry : entries) {
      if (entry.Pos != kNoPage) Insert(entry.Pos, entry.Slot);
    }
  }
  const size_t mask = FIndex.size() - 1;
  size_t i = Home(pos);
  while (FIndex[i].Pos != kNoPage) i = (i + 1) & mask;
  FIndex[i] = {pos, slot};
  ++FStored;
}

void TQLVReadAheadFile::Erase(int64_t pos) {
  const size_t mask = FIndex.size() - 1;
  size_t i = Home(pos);
  while (FIndex[i].Pos != pos) i = (i + 1) & mask;
  // Later entries of the run move up into the gap when their home allows,
  // so a look-up never stops short of them.
  for (size_t next = (i + 1) & mask; FIndex[next].Pos != kNoPage; next = (next + 1) & mask) {
    const size_t home = Home(FIndex[next].Pos);
    if (((next - home) & mask) >= ((next - i) & mask)) {
      FIndex[i] = FIndex[next];
      i = next;
    }
  }
  FIndex[i] = TEntry{};
  --FStored;
}

void TQLVReadAheadFile::Release() {
  if (FSlots != nullptr) RestingStores().Give(FSlots, FSlotsSize);
  FSlots = nullptr;
  FSlotsSize = 0;
  FSlotCount = 0;
  FNextWindow = 0;
  FSlotPage.clear();
  FIndex.clear();
  FStored = 0;
  FPhase = -1;
}

}  // namespace qlv
