#include "engine/storage/QLVSharedPagesSync.h"

#include <bit>
#include <thread>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVThread.h"

namespace qlv {

namespace {

// Waits while `busy` holds: yields first, then sleeps briefly; raises `code`
// once the wait passes the limit.
template <class Busy>
void WaitWhile(Busy busy, int32_t code) {
  uint32_t start = 0;
  for (uint32_t round = 0; busy(); ++round) {
    if (round < 64) {
      std::this_thread::yield();
      continue;
    }
    if (round == 64) start = GetTickCount();
    uint32_t elapsed = GetTickCount() - start;
    if (elapsed >= kLockTimeoutMs) {
      RaiseQLV(code, msg::SCriticalSectionTimeout,
               {static_cast<int32_t>(elapsed), static_cast<int32_t>(kLockTimeoutMs)});
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace

bool TQLVSharedPagesSync::Drained() const {
  // A reader marks its stripe before it counts there and only then looks
  // for a writer, so one that has not backed off is in a stripe seen here.
  for (uint32_t used = FUsedStripes.load(std::memory_order_seq_cst); used != 0; used &= used - 1) {
    if (FStripes[std::countr_zero(used)].readers.load(std::memory_order_seq_cst) != 0) return false;
  }
  return true;
}

std::atomic<int32_t>* TQLVSharedPagesSync::LockForRead() {
  const uint32_t me = CurrentThreadId();
  const uint32_t stripe = me % kStripes;
  std::atomic<int32_t>& mine = FStripes[stripe].readers;
  if ((FUsedStripes.load(std::memory_order_seq_cst) & (1u << stripe)) == 0) {
    FUsedStripes.fetch_or(1u << stripe, std::memory_order_seq_cst);
  }
  mine.fetch_add(1, std::memory_order_seq_cst);
  if (FWriter.load(std::memory_order_seq_cst) == 0) return &mine;
  return LockForReadBehindWriter(me, mine);
}

std::atomic<int32_t>* TQLVSharedPagesSync::LockForReadBehindWriter(uint32_t me, std::atomic<int32_t>& mine) {
  for (;;) {
    mine.fetch_sub(1, std::memory_order_seq_cst);
    const uint32_t writer = FWriter.load(std::memory_order_seq_cst);
    if (writer == me) {
      ++FWriterDepth;
      return nullptr;
    }
    if (writer != 0) WaitWhile([&] { return FWriter.load(std::memory_order_acquire) != 0; }, 12362);
    mine.fetch_add(1, std::memory_order_seq_cst);
    if (FWriter.load(std::memory_order_seq_cst) == 0) return &mine;
  }
}

void TQLVSharedPagesSync::UnlockRead(std::atomic<int32_t>* readers) {
  if (readers) {
    // Counted by LockForRead, so the count is above zero.
    readers->fetch_sub(1, std::memory_order_release);
  } else if (--FWriterDepth == 0) {
    FWriter.store(0, std::memory_order_release);
  }
}

void TQLVSharedPagesSync::WaitAndLockForWrite() {
  const uint32_t me = CurrentThreadId();
  if (FWriter.load(std::memory_order_acquire) == me) {
    ++FWriterDepth;
    return;
  }
  WaitWhile(
      [&] {
        uint32_t none = 0;
        return !FWriter.compare_exchange_weak(none, me, std::memory_order_seq_cst, std::memory_order_relaxed);
      },
      12363);
  try {
    WaitWhile([&] { return !Drained(); }, 12363);
  } catch (...) {
    FWriter.store(0, std::memory_order_release);
    throw;
  }
  FWriterDepth = 1;
}

void TQLVSharedPagesSync::Unlock() {
  const uint32_t me = CurrentThreadId();
  if (FWriter.load(std::memory_order_acquire) == me) {
    if (--FWriterDepth == 0) FWriter.store(0, std::memory_order_release);
    return;
  }
  std::atomic<int32_t>& mine = FStripes[me % kStripes].readers;
  // An Unlock without a lock must not leave a stripe negative.
  int32_t n = mine.load(std::memory_order_relaxed);
  while (n > 0 && !mine.compare_exchange_weak(n, n - 1, std::memory_order_seq_cst, std::memory_order_relaxed)) {}
}

}  // namespace qlv
