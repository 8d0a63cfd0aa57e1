// The engine memory manager: every engine buffer (values, records, keys,
// pages, stream blocks, container storage) comes from it and goes back to it.
//
// Each block carries a header in front of the data and a guard word behind
// it, so a release can tell a foreign or damaged pointer and a write past the
// end of the block. The layout lives in memory only:
//
//   offset   width  content
//   data-16  4      Size, the size asked for
//   data-12  4      Size xor a fixed key (a second check on the header)
//   data-8   1      Method: 0 = the process heap (the only one used here)
//   data-7   3      zero
//   data-4   4      LeadGuard, the same for every block
//   data     Size   what the caller sees; 16-byte aligned
//   data+Size 4     TailGuard, a second constant different from LeadGuard
//
// The manager keeps the bytes handed out and their peak (the page caches read
// them to decide when to give memory back), can enforce an upper limit, and
// counts its calls. One shared instance serves the process; see
// SharedMemoryManager.
//
// Released blocks of up to 4 KiB stay with the releasing thread (at most 64
// per size class and 512 KiB per thread) and serve its next requests of that
// class; they go back to the heap when the thread ends. A released block's
// lead word is cleared, so releasing it again is refused as a foreign
// pointer. Counting is per thread as well, so while one thread at a time
// allocates, the allocation path writes no shared memory unless a limit is
// set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qlv {

class TQLVMemoryManager {
 public:
  // No limit.
  TQLVMemoryManager();
  // `maxMemorySize` bytes may be live at once; 0 or less means no limit.
  explicit TQLVMemoryManager(int64_t maxMemorySize);
  // All blocks must have been returned before.
  ~TQLVMemoryManager();

  TQLVMemoryManager(const TQLVMemoryManager&) = delete;
  TQLVMemoryManager& operator=(const TQLVMemoryManager&) = delete;

  // A new block of `bufferSize` bytes, contents undefined, 16-byte aligned.
  // Raises 30286 for 0 bytes, 30004 when the limit would be passed (also by
  // a size no block can have), 30015 when the size is negative or above
  // 4 GiB - 1 or the heap is exhausted.
  // After a failure only the call counter has changed.
  void* GetMem(int64_t bufferSize);
  // GetMem with the data zero-filled; counts as an AllocMem call only.
  void* AllocMem(int64_t bufferSize);

  // Resizes a block; `buffer` becomes the new block, whose first
  // min(old, new) bytes are the old ones. With `clearTail` the bytes added
  // by growing are zero. Every failure is raised as 30014 with the inner
  // error's text (30002 for a pointer that is not a block of this manager);
  // when the old block's tail guard was damaged it is released, `buffer`
  // becomes nullptr and the inner text is the one of 30137.
  void ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail = false);
  void ReallocMemAndClearTail(void*& buffer, int64_t bufferSize) { ReallocMem(buffer, bufferSize, true); }

  // Checks and releases a block and sets `buffer` to nullptr. nullptr is
  // accepted and left alone. Raises 30001 for a pointer that is not a block
  // of this manager (nothing released), and 30137 when the tail guard was
  // overwritten: the block is released, the totals are lowered and
  // `buffer` is nullptr before that error is raised.
  void FreeAndNilMem(void*& buffer);

  // Page buffers. Sizes that are multiples of 4 KiB up to 64 KiB come from
  // large regions mapped from the system, aligned to 4 KiB and carved with
  // no header, so a fresh page costs no heap page fault of its own; other
  // sizes are ordinary blocks. Counted like GetMem/AllocMem/FreeAndNilMem
  // (calls, bytes, limit, with the same errors). A page block goes back
  // only through FreePageMem with the size it was asked for; 30001 for a
  // pointer that is not such a live block (nothing released).
  void* GetPageMem(int64_t bufferSize, bool zeroed = false);
  void FreePageMem(void*& buffer, int64_t bufferSize);
  template <typename T>
  void FreePageMem(T*& buffer, int64_t bufferSize) {
    TypedBuffer<T> typed{buffer, buffer};
    FreePageMem(typed.untyped, bufferSize);
  }
  // Whether GetPageMem serves `bufferSize` from its regions.
  static bool IsPooledPageSize(int64_t bufferSize);
  // Bytes of the system held for page blocks now, in all managers. Wholly
  // free regions beyond a few are given back: lazily where the system
  // can, their addresses kept for the next regions.
  static int64_t PageRegionBytes();

  // The Size of a block; 0 for nullptr; 30005 for a foreign pointer.
  int64_t GetMemoryBufferSize(const void* buffer) const;

  // Available physical memory now; with a limit, at most the limit.
  int64_t GetFreeMemorySize();

  // Typed forms, so callers need no casts around the pointer they own.
  template <typename T>
  void FreeAndNilMem(T*& buffer) {
    TypedBuffer<T> typed{buffer, buffer};
    FreeAndNilMem(typed.untyped);
  }
  template <typename T>
  void ReallocMem(T*& buffer, int64_t bufferSize, bool clearTail = false) {
    TypedBuffer<T> typed{buffer, buffer};
    ReallocMem(typed.untyped, bufferSize, clearTail);
  }

  int64_t MaxMemorySize() const { return FMaxMemorySize; }
  // Sum of the sizes of all live blocks.
  int64_t TotalMemAllocated() const;
  // Highest total reached. Exact while calls from different threads do not
  // overlap in time; calls that do may shift it by the blocks in flight.
  int64_t MaxMemAllocated() const;
  int64_t FreeSystemMemorySize() const { return FFreeSystemMemorySize.load(std::memory_order_relaxed); }
  int64_t AllocMemCallCount() const;
  int64_t GetMemCallCount() const;
  int64_t FreeMemCallCount() const;
  int64_t ReallocMemCallCount() const;

  // Per-thread counters; public only so the thread-local cache can name it.
  struct Slot;

 private:
  // Writes the untyped pointer back to the caller's typed one, also when the
  // call raises (a damaged block is gone then).
  template <typename T>
  struct TypedBuffer {
    T*& typed;
    void* untyped;
    ~TypedBuffer() { typed = static_cast<T*>(untyped); }
  };

  enum class Counter { kAlloc, kGet, kFree, kRealloc };

  Slot& ThisThreadSlot();
  Slot& AcquireSlot();
  void* NewBlock(int64_t bufferSize, Slot& slot);
  void AddBytes(Slot& slot, int64_t delta);
  [[noreturn, gnu::cold, gnu::noinline]] void RejectRequest(int64_t bufferSize, int64_t oldSize);
  void ReserveLimited(int64_t delta);
  void SubtractLimited(int64_t delta);
  void NotePeak(int64_t total);
  void TakeOwnership(Slot& slot, int64_t delta);
  int64_t SumCounter(Counter c) const;
  int64_t SumBytes() const;

  friend struct ThreadSlotOwner;
  void ReturnSlot(Slot* slot);

  const uint64_t FId;            // unique for the life of the process
  const int64_t FMaxMemorySize;  // 0 = no limit

  // With a limit every block passes through one shared total, so the limit
  // is never overrun by racing threads. Without one, each thread keeps its
  // own balance in a Slot and the total is their sum. The slot that changed
  // last owns the count: it knows the others' sum, so it sees every new
  // peak without a shared write; a change by another thread takes the
  // ownership over.
  std::atomic<int64_t> FLimitedTotal{0};
  std::atomic<int64_t> FPeak{0};
  std::atomic<Slot*> FOwner{nullptr};
  std::atomic<int64_t> FFreeSystemMemorySize{0};

  std::atomic<Slot*> FSlots{nullptr};  // append-only list, read without lock
  std::mutex FMutex;                   // guards adding slots and FFreeSlots
  Slot* FFreeSlots = nullptr;          // slots left behind by ended threads
};

// Holds a reference-counted shared manager. The process has one (behind
// the functions below); a separate holder serves tests.
class TQLVMemoryManagerHolder {
 public:
  TQLVMemoryManagerHolder() = default;
  ~TQLVMemoryManagerHolder();
  TQLVMemoryManagerHolder(const TQLVMemoryManagerHolder&) = delete;
  TQLVMemoryManagerHolder& operator=(const TQLVMemoryManagerHolder&) = delete;

  // Adds a reference, creating the instance (and setting the temporary-page
  // budget) when the count is 0.
  void Init();
  // Drops a reference; a count of 1 or less becomes 0 and frees the
  // instance.
  void Free();
  // The instance, or nullptr while the count is 0.
  TQLVMemoryManager* Instance() const { return FInstance.load(std::memory_order_acquire); }
  // The instance, created (with a reference that is never dropped) when
  // there is none.
  TQLVMemoryManager& InstanceOrCreate();
  int32_t RefCount() const;
  // 1,000 until the instance is first created, then
  // TempPageBudgetFor(its GetFreeMemorySize()).
  int32_t TempPageBudget() const { return FTempPageBudget.load(std::memory_order_relaxed); }

 private:
  void InitLocked();

  mutable std::mutex FMutex;  // guards FRefCount and creation/destruction
  std::atomic<TQLVMemoryManager*> FInstance{nullptr};
  int32_t FRefCount = 0;
  std::atomic<int32_t> FTempPageBudget{1000};
};

// The process's shared instance, created on first use (which takes the
// memory unit's own reference, kept until the process ends). Every engine
// buffer comes from here.
TQLVMemoryManager& SharedMemoryManager();

// Reference counting of the shared instance by the engine units.
void InitMemoryManager();
void FreeMemoryManager();
int32_t MemoryManagerRefCount();

// Temporary pages that may stay in memory (the shared holder's budget).
int32_t TempPageBudget();
// freeMemory div 10 div 4096, clamped to 0 .. INT32_MAX.
int32_t TempPageBudgetFor(int64_t freeMemory);

// Copies `count` bytes; the areas may overlap. Does nothing for a count of
// 0 or less or a null pointer.
void SafeMove(const void* source, void* dest, int32_t count);

}  // namespace qlv
