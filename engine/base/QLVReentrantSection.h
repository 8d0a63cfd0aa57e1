// TQLVReentrantSection: a re-entrant mutex for a lock taken on every record
// operation. Free, a take and a give-back are one atomic instruction each
// (a critical section costs a call into the thread library and its owner
// bookkeeping on both); a thread that finds it held sleeps on the state
// word. Like QLVCriticalSection it waits without limit and promises no
// order among waiters; the holder may enter again and leaves as often.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os/QLVThread.h"

namespace qlv {

class TQLVReentrantSection {
 public:
  TQLVReentrantSection() = default;
  TQLVReentrantSection(const TQLVReentrantSection&) = delete;
  TQLVReentrantSection& operator=(const TQLVReentrantSection&) = delete;

  void Enter() {
    if (TryEnter()) return;
    EnterContended();
    FOwner.store(CurrentThreadId(), std::memory_order_relaxed);
    FDepth = 1;
  }

  // Enter without waiting: false, and nothing taken, when another thread
  // holds it.
  bool TryEnter() {
    const uint32_t me = CurrentThreadId();
    // Relaxed: only the holder stores its own ID, and clears it before it
    // gives the section back, so a thread reads its own ID only while it
    // holds the section (its own last store); any other value means "not me".
    if (FOwner.load(std::memory_order_relaxed) == me) {
      ++FDepth;
      return true;
    }
    uint32_t expected = kFree;
    // Acquire pairs with Leave's release: the last holder's writes are seen.
    if (!FState.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      return false;
    }
    FOwner.store(me, std::memory_order_relaxed);
    FDepth = 1;
    return true;
  }

  // Whether the calling thread holds it now.
  bool HeldByCaller() const { return FOwner.load(std::memory_order_relaxed) == CurrentThreadId(); }

  // Only by the holder.
  void Leave() {
    if (--FDepth != 0) return;
    FOwner.store(0, std::memory_order_relaxed);
    // Release: everything done while holding it goes before the next
    // holder's acquire. Only a word marked contended may have sleepers.
    if (FState.exchange(kFree, std::memory_order_release) == kContended) FState.notify_one();
  }

  // Standard Lockable, for std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kContended = 2;  // held, and a thread may sleep on it

  void EnterContended() {
    // Marked contended before sleeping, so the holder's Leave wakes this
    // thread; taken when the exchange found it free. A thread that takes
    // it so leaves it marked: at worst one wake-up too many.
    while (FState.exchange(kContended, std::memory_order_acquire) != kFree) {
      FState.wait(kContended, std::memory_order_relaxed);
    }
  }

  std::atomic<uint32_t> FState{kFree};
  std::atomic<uint32_t> FOwner{0};  // CurrentThreadId() of the holder, 0 = none
  uint32_t FDepth = 0;              // the holder's; touched only by it
};

}  // namespace qlv
