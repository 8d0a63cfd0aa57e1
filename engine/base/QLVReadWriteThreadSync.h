// Reader/writer locks of the engine's shared objects.
//
// TQLVReadWriteThreadSyncByCriticalSections: many readers or one writer.
// The writer may take further write or read locks without waiting, even
// while others wait (it is never held back by their wait levels); a thread
// that holds only a read lock and asks for the write lock waits like any
// other writer (its own read lock keeps the lock busy), so it times out.
// Among waiters of one kind the one that has waited longest goes first: each
// refused waiter records its wait level (GetLockWaitLevel), and a newcomer of
// the same kind with a lower level is refused even when the lock is free.
// The recorded level drops to 0 when a waiter of that kind gets the lock,
// and also when the waiter that recorded it gives up, so a time-out never
// stalls the next waiter. A waiter gives up after MaxWait ms (40,960 unless
// set) with 12362 (read) or 12363 (write).
//
// TQLVReadWriteThreadSyncBySingleCriticalSection: every lock, read or write,
// is one re-entrant critical section; it waits without limit.
//
// Callers release with Unlock, once for every successful lock call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os/QLVThread.h"

namespace qlv {

// Maximum wait of the multi-reader locks before 12362/12363.
inline constexpr uint32_t kLockTimeoutMs = 40960;

class TQLVReadWriteThreadSync {
 public:
  virtual ~TQLVReadWriteThreadSync() = default;
  TQLVReadWriteThreadSync(const TQLVReadWriteThreadSync&) = delete;
  TQLVReadWriteThreadSync& operator=(const TQLVReadWriteThreadSync&) = delete;

  virtual void WaitAndLockForRead() = 0;
  virtual void WaitAndLockForWrite() = 0;
  virtual void Unlock() = 0;

  void Lock(bool exclusive) {
    if (exclusive) {
      WaitAndLockForWrite();
    } else {
      WaitAndLockForRead();
    }
  }

  // The owner's class name ("NULL Pointer" without an owner), " - " and the
  // description when one was given, " - " and the owner's address in hex.
  // For diagnostics only.
  const std::string& OwnerName() const { return FOwnerName; }

 protected:
  TQLVReadWriteThreadSync() = default;
  TQLVReadWriteThreadSync(const void* owner, std::string_view ownerClass, std::string_view ownerDesc);

 private:
  const void* const FOwner = nullptr;  // not owned
  const std::string FOwnerName;
};

// Holds a lock for its scope: the read or write lock, as asked.
class TQLVThreadSyncGuard {
 public:
  TQLVThreadSyncGuard(TQLVReadWriteThreadSync& sync, bool exclusive) : FSync(sync) { FSync.Lock(exclusive); }
  ~TQLVThreadSyncGuard() { FSync.Unlock(); }
  TQLVThreadSyncGuard(const TQLVThreadSyncGuard&) = delete;
  TQLVThreadSyncGuard& operator=(const TQLVThreadSyncGuard&) = delete;

 private:
  TQLVReadWriteThreadSync& FSync;
};

class TQLVReadWriteThreadSyncByCriticalSections final : public TQLVReadWriteThreadSync {
 public:
  using TickSource = std::function<uint32_t()>;

  TQLVReadWriteThreadSyncByCriticalSections() = default;
  TQLVReadWriteThreadSyncByCriticalSections(const void* owner, std::string_view ownerClass,
                                            std::string_view ownerDesc = {})
      : TQLVReadWriteThreadSync(owner, ownerClass, ownerDesc) {}
  // The lock must be free.
  // Waits for unlocks still leaving: a thread that takes the lock may free
  // its owner while the thread that gave it up is still waking waiters.
  ~TQLVReadWriteThreadSyncByCriticalSections() override;

  void WaitAndLockForRead() override;
  void WaitAndLockForWrite() override;
  // An Unlock of a free lock is ignored: it must not turn the lock into one
  // held by no one.
  void Unlock() override;

  // Set before the lock is used (tests shorten the wait or drive the clock).
  void SetMaxWait(uint32_t ms) { FMaxWait = ms; }
  uint32_t MaxWait() const { return FMaxWait; }
  void SetTickSource(TickSource ticks) { FTickSource = std::move(ticks); }

  // 0 free; n > 0: n read locks; -n: the writer holds n locks.
  int32_t Active() const { return FActive.load(std::memory_order_acquire); }
  // The writer's CurrentThreadId(), or -1 while no writer holds the lock.
  int64_t ActiveThreadID() const;
  uint8_t MaxWaitReadLevel() const { return FMaxWaitReadLevel.load(std::memory_order_relaxed); }
  uint8_t MaxWaitWriteLevel() const { return FMaxWaitWriteLevel.load(std::memory_order_relaxed); }
  // Threads waiting for the lock now.
  int32_t WaiterCount() const { return FWaiters.load(std::memory_order_relaxed); }

 private:
  bool TryRead(uint32_t me);
  bool TryWrite(uint32_t me);
  bool TryReenter(uint32_t me);
  void WaitAndLock(bool write);
  uint32_t Now() const;
  void WakeWaiters();

  std::atomic<int32_t> FActive{0};
  std::atomic<uint32_t> FWriter{0};  // CurrentThreadId() of the writer, 0 = none
  std::atomic<uint8_t> FMaxWaitReadLevel{0};
  std::atomic<uint8_t> FMaxWaitWriteLevel{0};
  std::atomic<int32_t> FWaiters{0};
  std::atomic<int32_t> FLeaving{0};  // threads inside Unlock

  std::mutex FSect;  // taken only by waiters and by unlocks that wake them
  std::condition_variable FWake;

  uint32_t FMaxWait = kLockTimeoutMs;
  TickSource FTickSource;
};

class TQLVReadWriteThreadSyncBySingleCriticalSection final : public TQLVReadWriteThreadSync {
 public:
  TQLVReadWriteThreadSyncBySingleCriticalSection() = default;

  void WaitAndLockForRead() override { FSect.Enter(); }
  void WaitAndLockForWrite() override { FSect.Enter(); }
  void Unlock() override { FSect.Leave(); }

 private:
  QLVCriticalSection FSect;
};

}  // namespace qlv
