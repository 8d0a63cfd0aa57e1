#include "engine/base/QLVReadWriteThreadSync.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/base/QLVException.h"
#include "engine/base/QLVLockWait.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

namespace {

constexpr int32_t kErrReadTimeout = 12362;
constexpr int32_t kErrWriteTimeout = 12363;

std::string MakeOwnerName(const void* owner, std::string_view ownerClass, std::string_view ownerDesc) {
  std::string name = owner == nullptr ? std::string("NULL Pointer") : std::string(ownerClass);
  if (!ownerDesc.empty()) {
    name += " - ";
    name += ownerDesc;
  }
  // As "%08llX" would write it, without a formatted print: every cache and
  // table object makes several of these names.
  char digits[16];
  int count = 0;
  for (auto value = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(owner)); value != 0 || count < 8;
       value >>= 4)
    digits[count++] = "0123456789ABCDEF"[value & 15];
  name += " - ";
  while (count > 0) name += digits[--count];
  return name;
}

}  // namespace

TQLVReadWriteThreadSync::TQLVReadWriteThreadSync(const void* owner, std::string_view ownerClass,
                                                 std::string_view ownerDesc)
    : FOwner(owner), FOwnerName(MakeOwnerName(owner, ownerClass, ownerDesc)) {}

int64_t TQLVReadWriteThreadSyncByCriticalSections::ActiveThreadID() const {
  uint32_t w = FWriter.load(std::memory_order_acquire);
  return w == 0 || FActive.load(std::memory_order_acquire) >= 0 ? -1 : static_cast<int64_t>(w);
}

uint32_t TQLVReadWriteThreadSyncByCriticalSections::Now() const { return FTickSource ? FTickSource() : GetTicks(); }

// Readers only wait for a writer: any count >= 0 admits one more; the
// writer itself may also read.
bool TQLVReadWriteThreadSyncByCriticalSections::TryRead(uint32_t me) {
  int32_t a = FActive.load(std::memory_order_relaxed);
  while (a >= 0) {
    if (FActive.compare_exchange_weak(a, a + 1, std::memory_order_seq_cst, std::memory_order_relaxed)) return true;
  }
  return TryReenter(me);
}

bool TQLVReadWriteThreadSyncByCriticalSections::TryWrite(uint32_t me) {
  int32_t a = 0;
  if (FActive.compare_exchange_strong(a, -1, std::memory_order_seq_cst, std::memory_order_relaxed)) {
    FWriter.store(me, std::memory_order_relaxed);
    return true;
  }
  return TryReenter(me);
}

bool TQLVReadWriteThreadSyncByCriticalSections::TryReenter(uint32_t me) {
  // Only the writer changes a negative count.
  if (FActive.load(std::memory_order_relaxed) < 0 && FWriter.load(std::memory_order_relaxed) == me) {
    FActive.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void TQLVReadWriteThreadSyncByCriticalSections::WaitAndLockForRead() {
  // Uncontended: one compare-and-swap, no thread identity, no clock.
  int32_t a = FActive.load(std::memory_order_relaxed);
  if (a >= 0 && FMaxWaitReadLevel.load(std::memory_order_relaxed) == 0 &&
      FActive.compare_exchange_strong(a, a + 1, std::memory_order_seq_cst, std::memory_order_relaxed)) {
    return;
  }
  WaitAndLock(false);
}

void TQLVReadWriteThreadSyncByCriticalSections::WaitAndLockForWrite() {
  if (FMaxWaitWriteLevel.load(std::memory_order_relaxed) == 0 || FActive.load(std::memory_order_relaxed) < 0) {
    if (TryWrite(CurrentThreadId())) return;
  }
  WaitAndLock(true);
}

void TQLVReadWriteThreadSyncByCriticalSections::WaitAndLock(bool write) {
  const uint32_t me = CurrentThreadId();
  std::atomic<uint8_t>& recorded = write ? FMaxWaitWriteLevel : FMaxWaitReadLevel;
  const uint32_t maxWait = FMaxWait;
  const uint32_t start = Now();
  uint8_t mine = 0;  // the highest level this waiter has recorded

  // The writer taking a further lock never waits: the levels order the
  // waiters among themselves, and holding it back behind them would let it
  // wait for its own release until it times out.
  if (TryReenter(me)) return;

  std::unique_lock<std::mutex> lock(FSect);
  FWaiters.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    const uint32_t now = Now();
    const uint8_t level = LockWaitLevelAt(now, start, maxWait);
    if (level >= recorded.load(std::memory_order_relaxed) && (write ? TryWrite(me) : TryRead(me))) {
      FWaiters.fetch_sub(1, std::memory_order_relaxed);
      // Newer waiters of this kind may have been held back by the level.
      if (recorded.exchange(0, std::memory_order_relaxed) != 0) FWake.notify_all();
      return;
    }
    if (level > recorded.load(std::memory_order_relaxed)) recorded.store(level, std::memory_order_relaxed);
    mine = std::max(mine, level);

    const uint32_t elapsed = TicksElapsed(now, start);
    if (elapsed > maxWait) {
      FWaiters.fetch_sub(1, std::memory_order_relaxed);
      // The level this waiter recorded leaves with it; the others record
      // theirs again on their next attempt.
      if (mine >= recorded.load(std::memory_order_relaxed)) {
        recorded.store(0, std::memory_order_relaxed);
        FWake.notify_all();
      }
      lock.unlock();
      RaiseQLV(write ? kErrWriteTimeout : kErrReadTimeout, msg::SCriticalSectionTimeout,
               {static_cast<int32_t>(elapsed), static_cast<int32_t>(maxWait)});
    }
    // Unlocks wake us; the timed wait only serves the time-out and a clock
    // that the caller drives.
    uint32_t pollMs = FTickSource ? 1 : std::min<uint32_t>(maxWait - elapsed + 1, 100);
    FWake.wait_for(lock, std::chrono::milliseconds(pollMs));
  }
}

TQLVReadWriteThreadSyncByCriticalSections::~TQLVReadWriteThreadSyncByCriticalSections() {
  while (FLeaving.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void TQLVReadWriteThreadSyncByCriticalSections::Unlock() {
  // Counted before the release, so that whoever takes the lock next and
  // frees this object waits in the destructor until this call is done.
  FLeaving.fetch_add(1, std::memory_order_seq_cst);
  int32_t a = FActive.load(std::memory_order_relaxed);
  int32_t next = 0;
  bool released = false;
  while (a != 0) {
    next = a < 0 ? a + 1 : a - 1;
    if (next == 0 && a < 0) FWriter.store(0, std::memory_order_relaxed);
    if (FActive.compare_exchange_weak(a, next, std::memory_order_seq_cst, std::memory_order_relaxed)) {
      released = true;
      break;
    }
  }
  if (released && next == 0 && FWaiters.load(std::memory_order_seq_cst) > 0) WakeWaiters();
  FLeaving.fetch_sub(1, std::memory_order_release);
}

void TQLVReadWriteThreadSyncByCriticalSections::WakeWaiters() {
  // Taking the mutex orders this wake after a waiter's failed attempt, so
  // the waiter is either about to retry or already waiting.
  std::lock_guard<std::mutex> lock(FSect);
  FWake.notify_all();
}

}  // namespace qlv
