#include "engine/base/QLVMemoryManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "platform/os/QLVSystem.h"
#include "platform/os/QLVVirtualMemory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace qlv {

namespace {

constexpr uint32_t kLeadGuard = 0x5A17C0DEu;
constexpr uint32_t kTailGuard = 0xE11D0A7Bu;
constexpr uint32_t kSizeKey = 0x3C96A5F0u;
constexpr size_t kHeaderSize = 16;
constexpr size_t kOverhead = kHeaderSize + sizeof(uint32_t);
constexpr int64_t kMaxBlockSize = std::numeric_limits<uint32_t>::max();

// Released blocks of up to 4 KiB stay with the releasing thread for reuse,
// by size class: class c holds blocks whose whole allocation is c * 16
// bytes. Every allocation is rounded up to 16 bytes, so any block of a
// class can serve any request of it.
constexpr int64_t kMaxCachedSize = 4096;
constexpr int kClassCount = static_cast<int>((kMaxCachedSize + kOverhead + 15) / 16) + 1;
constexpr int kMaxCachedPerClass = 64;
constexpr int64_t kMaxCachedBytes = 512 * 1024;

inline size_t RawSize(int64_t bufferSize) { return (static_cast<size_t>(bufferSize) + kOverhead + 15) & ~size_t{15}; }
inline int ClassOf(int64_t bufferSize) { return static_cast<int>(RawSize(bufferSize) >> 4); }

// Cached blocks are marked unusable for the address sanitizer, so a use
// after release is still reported although the heap never saw the release.
inline void Poison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(p, n);
#endif
}
inline void Unpoison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(p, n);
#endif
}

constexpr int32_t kErrInvalidFree = 30001;
constexpr int32_t kErrInvalidRealloc = 30002;
constexpr int32_t kErrLimit = 30004;
constexpr int32_t kErrInvalidSize = 30005;
constexpr int32_t kErrRealloc = 30014;
constexpr int32_t kErrGetMem = 30015;
constexpr int32_t kErrOverrun = 30137;
constexpr int32_t kErrZeroBytes = 30286;

// A cached block's word 1: not a live block, so a second release of the
// same pointer is refused instead of corrupting the cache.
constexpr uint64_t kCachedWord1 = 0;

// The header as two 64-bit words, built in registers: Size | Size^key << 32,
// then Method (and the zero bytes) | LeadGuard << 32.
uint64_t HeaderWord0(uint32_t size) { return size | uint64_t{size ^ kSizeKey} << 32; }
constexpr uint64_t kHeaderWord1 = uint64_t{kLeadGuard} << 32;  // Method 0

uint8_t* HeaderOf(void* data) { return static_cast<uint8_t*>(data) - kHeaderSize; }

void WriteBlock(uint8_t* raw, uint32_t size) {
  uint64_t w0 = HeaderWord0(size);
  std::memcpy(raw, &w0, sizeof w0);
  std::memcpy(raw + 8, &kHeaderWord1, sizeof kHeaderWord1);
  std::memcpy(raw + kHeaderSize + size, &kTailGuard, sizeof kTailGuard);
}

#if defined(__SANITIZE_ADDRESS__)
// Reads the header in front of a pointer that may not be ours. Such a
// pointer may sit at the start of some other heap block, whose front is a
// sanitizer red zone: the check must still answer "not ours" there.
__attribute__((no_sanitize("address"))) void PeekHeader(const void* data, uint64_t& w0, uint64_t& w1) {
  const volatile uint64_t* p =
      reinterpret_cast<const volatile uint64_t*>(static_cast<const uint8_t*>(data) - kHeaderSize);
  w0 = p[0];
  w1 = p[1];
}
#else
void PeekHeader(const void* data, uint64_t& w0, uint64_t& w1) {
  const uint8_t* p = static_cast<const uint8_t*>(data) - kHeaderSize;
  std::memcpy(&w0, p, sizeof w0);
  std::memcpy(&w1, p + 8, sizeof w1);
}
#endif

bool ReadHeader(const void* data, uint32_t& size) {
  // Every block's data is 16-byte aligned: anything else is not ours (and
  // need not be read at all).
  auto addr = reinterpret_cast<uintptr_t>(data);
  if (addr < kHeaderSize || addr % kHeaderSize != 0) return false;
  uint64_t w0, w1;
  PeekHeader(data, w0, w1);
  // Only the lead guard half of word 1 identifies a block; the Method byte
  // and the zero bytes must match too.
  if (w1 != kHeaderWord1) return false;
  size = static_cast<uint32_t>(w0);
  return w0 == HeaderWord0(size);
}

bool TailIntact(const void* data, uint32_t size) {
  uint32_t tail;
  std::memcpy(&tail, static_cast<const uint8_t*>(data) + size, sizeof tail);
  return tail == kTailGuard;
}

// Validates a request; raises what GetMem raises for a bad size.
[[noreturn, gnu::cold, gnu::noinline]] void RaiseBadRequest(int64_t bufferSize) {
  if (bufferSize == 0) RaiseQLV(kErrZeroBytes, msg::SCannotAllocateZeroBytes);
  RaiseQLV(kErrGetMem, msg::SGetMemError, {msg::SRangeCheckError});
}

[[gnu::cold, gnu::noinline]] void RaiseOutOfMemory() { RaiseQLV(kErrGetMem, msg::SGetMemError, {msg::SOutOfMemory}); }

// One compare for 0, negative and too large alike (unsigned, so that the
// most negative size does not overflow).
inline bool BadRequest(int64_t bufferSize) {
  return static_cast<uint64_t>(bufferSize) - 1 >= static_cast<uint64_t>(kMaxBlockSize);
}

// Single-writer update: only the owning thread writes its slot, others
// only read it, so no locked instruction is needed.
void Bump(std::atomic<int64_t>& a, int64_t d) {
  a.store(a.load(std::memory_order_relaxed) + d, std::memory_order_relaxed);
}

void RaiseAtLeast(std::atomic<int64_t>& a, int64_t v) {
  int64_t cur = a.load(std::memory_order_relaxed);
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {}
}

std::atomic<uint64_t> gNextManagerId{1};

// Live managers by id, so a thread that ends can hand its slots back to
// those still alive. Never destroyed: threads may end during static
// destruction.
struct ManagerRegistry {
  std::mutex mutex;
  std::unordered_map<uint64_t, TQLVMemoryManager*> live;
};
ManagerRegistry& Registry() {
  static ManagerRegistry* r = new ManagerRegistry;
  return *r;
}

}  // namespace

struct TQLVMemoryManager::Slot {
  std::atomic<int64_t> bytes{0};
  // The other slots' bytes when this slot last became the owner (see
  // AddBytes). Touched only by the owning thread.
  int64_t others = 0;
  std::atomic<int64_t> counters[4] = {};
  Slot* next = nullptr;      // fixed once the slot is published
  Slot* nextFree = nullptr;  // guarded by the manager's mutex

  // The owning thread's cache of released blocks (raw addresses), linked
  // through their first data word. Touched only by the owner.
  uint8_t* cache[kClassCount] = {};
  uint8_t cached[kClassCount] = {};
  int64_t cachedBytes = 0;

  uint8_t* Pop(int c) {
    uint8_t* raw = cache[c];
    if (raw == nullptr) return nullptr;
    Unpoison(raw + kHeaderSize, sizeof(uint8_t*));
    std::memcpy(&cache[c], raw + kHeaderSize, sizeof(uint8_t*));
    Unpoison(raw, static_cast<size_t>(c) * 16);
    --cached[c];
    cachedBytes -= int64_t{c} * 16;
    return raw;
  }
  bool Push(uint8_t* raw, int c) {
    if (c >= kClassCount || cached[c] >= kMaxCachedPerClass || cachedBytes + int64_t{c} * 16 > kMaxCachedBytes) {
      return false;
    }
    std::memcpy(raw + 8, &kCachedWord1, sizeof kCachedWord1);
    std::memcpy(raw + kHeaderSize, &cache[c], sizeof(uint8_t*));
    Poison(raw + kHeaderSize, static_cast<size_t>(c) * 16 - kHeaderSize);
    cache[c] = raw;
    ++cached[c];
    cachedBytes += int64_t{c} * 16;
    return true;
  }
  void Flush() {
    for (int c = 0; c < kClassCount; ++c) {
      while (uint8_t* raw = Pop(c)) std::free(raw);
    }
  }
};

// The slots this thread owns, given back when it ends.
struct ThreadSlotOwner {
  struct Entry {
    uint64_t managerId;
    TQLVMemoryManager::Slot* slot;
  };
  std::vector<Entry> owned;
  ~ThreadSlotOwner();
};

namespace {

// Trivially destructible, so reaching it costs no guard on the hot path.
struct SlotCacheEntry {
  uint64_t managerId;
  TQLVMemoryManager::Slot* slot;
};
constexpr int kSlotCacheSize = 4;
thread_local SlotCacheEntry tSlotCache[kSlotCacheSize];
thread_local ThreadSlotOwner tSlotOwner;
// Set once this thread's owner is gone: thread-local objects destroyed
// after it may still release blocks, and must not touch returned slots.
thread_local bool tSlotOwnerGone = false;

}  // namespace

ThreadSlotOwner::~ThreadSlotOwner() {
  for (auto& e : tSlotCache) e = {0, nullptr};
  tSlotOwnerGone = true;
  {
    auto& reg = Registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (const auto& e : owned) {
      auto it = reg.live.find(e.managerId);
      if (it != reg.live.end()) it->second->ReturnSlot(e.slot);
    }
  }
}

TQLVMemoryManager::TQLVMemoryManager() : TQLVMemoryManager(0) {}

TQLVMemoryManager::TQLVMemoryManager(int64_t maxMemorySize)
    : FId(gNextManagerId.fetch_add(1, std::memory_order_relaxed)),
      FMaxMemorySize(maxMemorySize > 0 ? maxMemorySize : 0) {
  auto& reg = Registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.live[FId] = this;
}

TQLVMemoryManager::~TQLVMemoryManager() {
  {
    auto& reg = Registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.live.erase(FId);
  }
  Slot* s = FSlots.load(std::memory_order_acquire);
  while (s != nullptr) {
    Slot* next = s->next;
    s->Flush();
    delete s;
    s = next;
  }
}

void TQLVMemoryManager::ReturnSlot(Slot* slot) {
  slot->Flush();  // an ended thread keeps no memory
  std::lock_guard<std::mutex> lock(FMutex);
  slot->nextFree = FFreeSlots;
  FFreeSlots = slot;
}

TQLVMemoryManager::Slot& TQLVMemoryManager::ThisThreadSlot() {
  if (tSlotCache[0].managerId == FId) return *tSlotCache[0].slot;
  return AcquireSlot();
}

TQLVMemoryManager::Slot& TQLVMemoryManager::AcquireSlot() {
  Slot* slot = nullptr;
  int hit = -1;
  for (int i = 1; i < kSlotCacheSize; ++i) {
    if (tSlotCache[i].managerId == FId) {
      hit = i;
      slot = tSlotCache[i].slot;
      break;
    }
  }
  if (slot == nullptr && !tSlotOwnerGone) {
    for (const auto& e : tSlotOwner.owned) {
      if (e.managerId == FId) {
        slot = e.slot;
        break;
      }
    }
  }
  if (slot == nullptr) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FFreeSlots != nullptr) {
        // A slot of an ended thread keeps its balance: its blocks may still
        // be released here, and the sum stays right either way.
        slot = FFreeSlots;
        FFreeSlots = slot->nextFree;
        slot->nextFree = nullptr;
      } else {
        slot = new Slot;
        slot->next = FSlots.load(std::memory_order_relaxed);
        FSlots.store(slot, std::memory_order_release);
      }
    }
    // After the owner is gone the slot simply stays with the manager.
    if (!tSlotOwnerGone) tSlotOwner.owned.push_back({FId, slot});
  }
  // Move to the front, so the next call from this thread finds it at once.
  int from = hit >= 0 ? hit : kSlotCacheSize - 1;
  for (int i = from; i > 0; --i) tSlotCache[i] = tSlotCache[i - 1];
  tSlotCache[0] = {FId, slot};
  return *slot;
}

[[gnu::noinline]] void TQLVMemoryManager::NotePeak(int64_t total) { RaiseAtLeast(FPeak, total); }

[[gnu::noinline]] void TQLVMemoryManager::TakeOwnership(Slot& slot, int64_t delta) {
  if (delta < 0) {
    // A release only makes the owner's view of the others too high: drop
    // the ownership, and the next allocation counts afresh.
    if (FOwner.load(std::memory_order_relaxed) != nullptr) FOwner.store(nullptr, std::memory_order_relaxed);
    return;
  }
  FOwner.store(&slot, std::memory_order_relaxed);
  int64_t total = SumBytes();
  slot.others = total - slot.bytes.load(std::memory_order_relaxed);
  if (total > FPeak.load(std::memory_order_relaxed)) NotePeak(total);
}

void TQLVMemoryManager::SubtractLimited(int64_t delta) {
  // Never below 0, whatever the caller did before.
  int64_t cur = FLimitedTotal.load(std::memory_order_relaxed);
  while (!FLimitedTotal.compare_exchange_weak(cur, std::max<int64_t>(0, cur + delta), std::memory_order_relaxed)) {}
}

inline void TQLVMemoryManager::AddBytes(Slot& slot, int64_t delta) {
  if (FMaxMemorySize != 0) {
    // Growth was reserved before the block was obtained.
    if (delta < 0) SubtractLimited(delta);
    return;
  }
  int64_t b = slot.bytes.load(std::memory_order_relaxed) + delta;
  slot.bytes.store(b, std::memory_order_relaxed);
  // While this slot is the last one whose bytes changed, the others' sum it
  // noted is still right, and its own balance plus that sum is the total.
  if (FOwner.load(std::memory_order_relaxed) != &slot) [[unlikely]] {
    TakeOwnership(slot, delta);
  } else if (delta > 0 && b + slot.others > FPeak.load(std::memory_order_relaxed)) [[unlikely]] {
    NotePeak(b + slot.others);
  }
}

int64_t TQLVMemoryManager::SumBytes() const {
  if (FMaxMemorySize != 0) return FLimitedTotal.load(std::memory_order_relaxed);
  int64_t sum = 0;
  for (Slot* s = FSlots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    sum += s->bytes.load(std::memory_order_relaxed);
  }
  return std::max<int64_t>(0, sum);
}

int64_t TQLVMemoryManager::SumCounter(Counter c) const {
  int64_t sum = 0;
  for (Slot* s = FSlots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    sum += s->counters[static_cast<int>(c)].load(std::memory_order_relaxed);
  }
  return sum;
}

int64_t TQLVMemoryManager::TotalMemAllocated() const { return SumBytes(); }
int64_t TQLVMemoryManager::MaxMemAllocated() const {
  return std::max(FPeak.load(std::memory_order_relaxed), SumBytes());
}
int64_t TQLVMemoryManager::AllocMemCallCount() const { return SumCounter(Counter::kAlloc); }
int64_t TQLVMemoryManager::GetMemCallCount() const { return SumCounter(Counter::kGet); }
int64_t TQLVMemoryManager::FreeMemCallCount() const { return SumCounter(Counter::kFree); }
int64_t TQLVMemoryManager::ReallocMemCallCount() const { return SumCounter(Counter::kRealloc); }

// A size no block can have, replacing a block of `oldSize` bytes (0 for a
// new one). With a limit, a growth past it is reported as the limit first,
// as for any other request.
void TQLVMemoryManager::RejectRequest(int64_t bufferSize, int64_t oldSize) {
  if (FMaxMemorySize != 0 && bufferSize > 0 &&
      bufferSize - oldSize > FMaxMemorySize - FLimitedTotal.load(std::memory_order_relaxed)) {
    RaiseQLV(kErrLimit, msg::SMemoryLimitExceeded, {FMaxMemorySize});
  }
  RaiseBadRequest(bufferSize);
}

void TQLVMemoryManager::ReserveLimited(int64_t delta) {
  int64_t cur = FLimitedTotal.load(std::memory_order_relaxed);
  do {
    if (cur + delta > FMaxMemorySize) RaiseQLV(kErrLimit, msg::SMemoryLimitExceeded, {FMaxMemorySize});
  } while (!FLimitedTotal.compare_exchange_weak(cur, cur + delta, std::memory_order_relaxed));
  RaiseAtLeast(FPeak, cur + delta);
}

inline void* TQLVMemoryManager::NewBlock(int64_t bufferSize, Slot& slot) {
  if (BadRequest(bufferSize)) [[unlikely]]
    RejectRequest(bufferSize, 0);
  if (FMaxMemorySize != 0) ReserveLimited(bufferSize);
  int c = ClassOf(bufferSize);
  uint8_t* raw = c < kClassCount ? slot.Pop(c) : nullptr;
  if (raw == nullptr) raw = static_cast<uint8_t*>(std::malloc(RawSize(bufferSize)));
  if (raw == nullptr) [[unlikely]] {
    if (FMaxMemorySize != 0) AddBytes(slot, -bufferSize);
    RaiseOutOfMemory();
  }
  if (static_cast<size_t>(bufferSize) >= kHugePageAdviceSize) AdviseHugePages(raw, RawSize(bufferSize));
  WriteBlock(raw, static_cast<uint32_t>(bufferSize));
  AddBytes(slot, bufferSize);
  return raw + kHeaderSize;
}

void* TQLVMemoryManager::GetMem(int64_t bufferSize) {
  Slot& slot = ThisThreadSlot();
  Bump(slot.counters[static_cast<int>(Counter::kGet)], 1);
  return NewBlock(bufferSize, slot);
}

void* TQLVMemoryManager::AllocMem(int64_t bufferSize) {
  Slot& slot = ThisThreadSlot();
  Bump(slot.counters[static_cast<int>(Counter::kAlloc)], 1);
  void* p = NewBlock(bufferSize, slot);
  std::memset(p, 0, static_cast<size_t>(bufferSize));
  return p;
}

void TQLVMemoryManager::FreeAndNilMem(void*& buffer) {
  if (buffer == nullptr) return;
  Slot& slot = ThisThreadSlot();
  Bump(slot.counters[static_cast<int>(Counter::kFree)], 1);
  uint32_t size;
  if (!ReadHeader(buffer, size)) RaiseQLV(kErrInvalidFree, msg::SInvalidPointer);
  bool intact = TailIntact(buffer, size);
  AddBytes(slot, -static_cast<int64_t>(size));
  uint8_t* raw = HeaderOf(buffer);
  // A damaged block goes straight back to the heap, never to the cache.
  if (!intact || !slot.Push(raw, ClassOf(size))) std::free(raw);
  buffer = nullptr;
  if (!intact) RaiseQLV(kErrOverrun, msg::SMemoryOverrun);
}

void TQLVMemoryManager::ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail) {
  Slot& slot = ThisThreadSlot();
  Bump(slot.counters[static_cast<int>(Counter::kRealloc)], 1);
  try {
    uint32_t oldSize;
    if (!ReadHeader(buffer, oldSize)) RaiseQLV(kErrInvalidRealloc, msg::SInvalidPointer);
    if (!TailIntact(buffer, oldSize)) {
      AddBytes(slot, -static_cast<int64_t>(oldSize));
      std::free(HeaderOf(buffer));
      buffer = nullptr;
      RaiseQLV(kErrOverrun, msg::SMemoryOverrun);
    }
    if (BadRequest(bufferSize)) RejectRequest(bufferSize, oldSize);
    int64_t delta = bufferSize - oldSize;
    if (FMaxMemorySize != 0 && delta > 0) ReserveLimited(delta);
    auto* raw = static_cast<uint8_t*>(std::realloc(HeaderOf(buffer), RawSize(bufferSize)));
    if (raw == nullptr) {
      if (FMaxMemorySize != 0 && delta > 0) AddBytes(slot, -delta);
      RaiseOutOfMemory();
    }
    if (static_cast<size_t>(bufferSize) >= kHugePageAdviceSize && delta > 0) AdviseHugePages(raw, RawSize(bufferSize));
    WriteBlock(raw, static_cast<uint32_t>(bufferSize));
    if (clearTail && delta > 0) std::memset(raw + kHeaderSize + oldSize, 0, static_cast<size_t>(delta));
    if (FMaxMemorySize == 0 || delta < 0) AddBytes(slot, delta);
    buffer = raw + kHeaderSize;
  } catch (const std::exception& e) { RaiseQLV(kErrRealloc, msg::SReallocMemError, {e.what()}); }
}

int64_t TQLVMemoryManager::GetMemoryBufferSize(const void* buffer) const {
  if (buffer == nullptr) return 0;
  uint32_t size;
  if (!ReadHeader(buffer, size)) RaiseQLV(kErrInvalidSize, msg::SInvalidPointer);
  return size;
}

int64_t TQLVMemoryManager::GetFreeMemorySize() {
  uint64_t avail = AvailablePhysicalMemory();
  int64_t v = avail > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                 : static_cast<int64_t>(avail);
  FFreeSystemMemorySize.store(v, std::memory_order_relaxed);
  return FMaxMemorySize != 0 ? std::min(v, FMaxMemorySize) : v;
}

// ---- Page blocks ----

namespace {

constexpr int64_t kPageUnit = 4096;
constexpr int64_t kMaxPooledPage = 64 * 1024;
constexpr int kPageClassCount = static_cast<int>(kMaxPooledPage / kPageUnit);
// Aligned to the huge page size, so the system can back a region with
// huge pages.
constexpr size_t kRegionSize = size_t{2} << 20;
#if defined(__SANITIZE_ADDRESS__)
// A poisoned page after every block, so a write past a page's end is
// reported although its neighbour is another live page.
constexpr size_t kBlockGap = kPageUnit;
#else
constexpr size_t kBlockGap = 0;
#endif
constexpr size_t kMaxBlocksPerRegion = kRegionSize / kPageUnit;
// Wholly free regions kept per size for the next burst; more go back to
// the system.
constexpr int kKeptEmptyRegions = 2;
// Regions given back lazily keep their addresses for the next new regions,
// up to this many per size (1 GiB): memory the system has not taken back
// meanwhile serves a burst without page faults or a zero fill.
constexpr size_t kMaxRestingRegions = 512;

std::atomic<int64_t> gPageRegionBytes{0};

struct PageRegion {
  uint8_t* base = nullptr;
  uint32_t carved = 0;  // blocks handed out at least once, from the start
  uint32_t used = 0;
  uint8_t* free = nullptr;  // released blocks, linked through their first word
  PageRegion* prev = nullptr;  // in the list of regions with room
  PageRegion* next = nullptr;
  bool listed = false;
  uint64_t live[kMaxBlocksPerRegion / 64] = {};

  bool Live(size_t i) const { return (live[i / 64] >> (i % 64)) & 1; }
  void SetLive(size_t i, bool on) {
    if (on) live[i / 64] |= uint64_t{1} << (i % 64);
    else live[i / 64] &= ~(uint64_t{1} << (i % 64));
  }
};

// One size of page block: its regions and those of them with room.
class PageClass {
 public:
  void Init(size_t blockSize) {
    FBlockSize = blockSize;
    FStride = blockSize + kBlockGap;
    FCapacity = static_cast<uint32_t>(kRegionSize / FStride);
  }

  // nullptr when the system gives no region.
  uint8_t* Take() {
    std::lock_guard<std::mutex> lock(FMutex);
    PageRegion* r = FOpen;
    if (r == nullptr) {
      r = NewRegion();
      if (r == nullptr) return nullptr;
    }
    if (r->used == 0) --FEmpty;
    uint8_t* block;
    if (r->free != nullptr) {
      block = r->free;
      Unpoison(block, sizeof(uint8_t*));
      std::memcpy(&r->free, block, sizeof(uint8_t*));
    } else {
      block = r->base + size_t{r->carved} * FStride;
      ++r->carved;
    }
    r->SetLive(static_cast<size_t>(block - r->base) / FStride, true);
    if (++r->used == FCapacity) Unlist(r);
    Unpoison(block, FBlockSize);
    return block;
  }

  // False for a pointer that is not a live block of this size.
  bool Give(uint8_t* block) {
    std::lock_guard<std::mutex> lock(FMutex);
    auto addr = reinterpret_cast<uintptr_t>(block);
    auto it = FRegions.find(addr / kRegionSize);
    if (it == FRegions.end()) return false;
    PageRegion* r = it->second;
    size_t offset = static_cast<size_t>(block - r->base);
    size_t i = offset / FStride;
    if (offset % FStride != 0 || i >= r->carved || !r->Live(i)) return false;
    r->SetLive(i, false);
    std::memcpy(block, &r->free, sizeof(uint8_t*));
    r->free = block;
    Poison(block, FBlockSize);
    if (!r->listed) List(r);
    if (--r->used == 0 && ++FEmpty > kKeptEmptyRegions) {
      --FEmpty;
      Unlist(r);
      FRegions.erase(it);
      gPageRegionBytes.fetch_sub(static_cast<int64_t>(kRegionSize), std::memory_order_relaxed);
      if (FResting.size() < kMaxRestingRegions && ReleaseRegionLazily(r->base, kRegionSize)) {
        // Stays poisoned: none of its blocks is live.
        *r = PageRegion{.base = r->base};
        FResting.push_back(r);
      } else {
        Unpoison(r->base, kRegionSize);
        UnmapRegion(r->base, kRegionSize);
        delete r;
      }
    }
    return true;
  }

 private:
  PageRegion* NewRegion() {
    PageRegion* r;
    if (!FResting.empty()) {
      r = FResting.back();
      FResting.pop_back();
    } else {
      auto* base = static_cast<uint8_t*>(MapRegion(kRegionSize, kRegionSize));
      if (base == nullptr) return nullptr;
      // Blocks not yet handed out are as unusable as released ones.
      Poison(base, kRegionSize);
      r = new PageRegion;
      r->base = base;
    }
    uint8_t* const base = r->base;
    FRegions.emplace(reinterpret_cast<uintptr_t>(base) / kRegionSize, r);
    List(r);
    ++FEmpty;
    gPageRegionBytes.fetch_add(static_cast<int64_t>(kRegionSize), std::memory_order_relaxed);
    return r;
  }
  void List(PageRegion* r) {
    r->prev = nullptr;
    r->next = FOpen;
    if (FOpen != nullptr) FOpen->prev = r;
    FOpen = r;
    r->listed = true;
  }
  void Unlist(PageRegion* r) {
    if (r->prev != nullptr) r->prev->next = r->next;
    else FOpen = r->next;
    if (r->next != nullptr) r->next->prev = r->prev;
    r->prev = r->next = nullptr;
    r->listed = false;
  }

  std::mutex FMutex;
  size_t FBlockSize = 0;
  size_t FStride = 0;
  uint32_t FCapacity = 0;
  PageRegion* FOpen = nullptr;  // regions with room
  int FEmpty = 0;               // regions with no live block
  std::unordered_map<uintptr_t, PageRegion*> FRegions;  // by base / kRegionSize
  std::vector<PageRegion*> FResting;  // given back lazily, in no list
};

// Shared by all managers (each counts its own blocks) and never destroyed:
// page buffers may be released during static destruction.
PageClass& PageClassFor(int64_t bufferSize) {
  static PageClass* classes = [] {
    auto* c = new PageClass[kPageClassCount];
    for (int i = 0; i < kPageClassCount; ++i) c[i].Init(static_cast<size_t>(i + 1) * kPageUnit);
    return c;
  }();
  return classes[bufferSize / kPageUnit - 1];
}

}  // namespace

bool TQLVMemoryManager::IsPooledPageSize(int64_t bufferSize) {
  return bufferSize > 0 && bufferSize <= kMaxPooledPage && bufferSize % kPageUnit == 0;
}

int64_t TQLVMemoryManager::PageRegionBytes() { return gPageRegionBytes.load(std::memory_order_relaxed); }

void* TQLVMemoryManager::GetPageMem(int64_t bufferSize, bool zeroed) {
  if (!IsPooledPageSize(bufferSize)) return zeroed ? AllocMem(bufferSize) : GetMem(bufferSize);
  Slot& slot = ThisThreadSlot();
  Bump(slot.counters[static_cast<int>(zeroed ? Counter::kAlloc : Counter::kGet)], 1);
  if (FMaxMemorySize != 0) ReserveLimited(bufferSize);
  uint8_t* block = PageClassFor(bufferSize).Take();
  if (block == nullptr) [[unlikely]] {
    if (FMaxMemorySize != 0) AddBytes(slot, -bufferSize);
    RaiseOutOfMemory();
  }
  // A region's fresh blocks are zero already; released ones are not.
  if (zeroed) std::memset(block, 0, static_cast<size_t>(bufferSize));
  AddBytes(slot, bufferSize);
  return block;
}

void TQLVMemoryManager::FreePageMem(void*& buffer, int64_t bufferSize) {
  if (buffer == nullptr) return;
  if (!IsPooledPageSize(bufferSize)) return FreeAndNilMem(buffer);
  Slot& slot = ThisThreadSlot();
  Bump(slot.counters[static_cast<int>(Counter::kFree)], 1);
  if (!PageClassFor(bufferSize).Give(static_cast<uint8_t*>(buffer))) RaiseQLV(kErrInvalidFree, msg::SInvalidPointer);
  AddBytes(slot, -bufferSize);
  buffer = nullptr;
}

// ---- The shared instance ----

TQLVMemoryManagerHolder::~TQLVMemoryManagerHolder() { delete FInstance.load(std::memory_order_relaxed); }

void TQLVMemoryManagerHolder::InitLocked() {
  if (FRefCount == 0) {
    auto* m = new TQLVMemoryManager();
    FTempPageBudget.store(TempPageBudgetFor(m->GetFreeMemorySize()), std::memory_order_relaxed);
    FInstance.store(m, std::memory_order_release);
  }
  ++FRefCount;
}

void TQLVMemoryManagerHolder::Init() {
  std::lock_guard<std::mutex> lock(FMutex);
  InitLocked();
}

void TQLVMemoryManagerHolder::Free() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FRefCount <= 1) {
    FRefCount = 0;
    delete FInstance.exchange(nullptr, std::memory_order_acq_rel);
  } else {
    --FRefCount;
  }
}

TQLVMemoryManager& TQLVMemoryManagerHolder::InstanceOrCreate() {
  TQLVMemoryManager* m = FInstance.load(std::memory_order_acquire);
  if (m != nullptr) return *m;
  std::lock_guard<std::mutex> lock(FMutex);
  if (FInstance.load(std::memory_order_relaxed) == nullptr) InitLocked();
  return *FInstance.load(std::memory_order_relaxed);
}

int32_t TQLVMemoryManagerHolder::RefCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRefCount;
}

namespace {

// Never destroyed: engine buffers may be released by static destructors of
// other units, after this unit would have gone.
TQLVMemoryManagerHolder& ProcessHolder() {
  static TQLVMemoryManagerHolder* h = new TQLVMemoryManagerHolder;
  return *h;
}

}  // namespace

TQLVMemoryManager& SharedMemoryManager() { return ProcessHolder().InstanceOrCreate(); }
void InitMemoryManager() { ProcessHolder().Init(); }
void FreeMemoryManager() { ProcessHolder().Free(); }
int32_t MemoryManagerRefCount() { return ProcessHolder().RefCount(); }
int32_t TempPageBudget() { return ProcessHolder().TempPageBudget(); }

int32_t TempPageBudgetFor(int64_t freeMemory) {
  if (freeMemory <= 0) return 0;
  int64_t pages = freeMemory / 10 / 4096;
  return static_cast<int32_t>(std::min<int64_t>(pages, std::numeric_limits<int32_t>::max()));
}

void SafeMove(const void* source, void* dest, int32_t count) {
  if (count <= 0 || source == nullptr || dest == nullptr) return;
  std::memmove(dest, source, static_cast<size_t>(count));
}

}  // namespace qlv
