// The lock of a cache's shared pages: many readers or one writer, where a
// reader touches only a counter of its own stripe, so readers on different
// threads never write the same cache line. The writer announces itself,
// then waits for every stripe readers have used to drain; readers that see it back off and
// wait. The writer may take further read or write locks; a reader that asks
// for the write lock waits like any writer. Waits give up after
// kLockTimeoutMs with 12362 (read) or 12363 (write).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "engine/base/QLVReadWriteThreadSync.h"

namespace qlv {

class TQLVSharedPagesSync final : public TQLVReadWriteThreadSync {
 public:
  TQLVSharedPagesSync(const void* owner, std::string_view ownerClass, std::string_view ownerDesc)
      : TQLVReadWriteThreadSync(owner, ownerClass, ownerDesc) {}

  void WaitAndLockForRead() override { LockForRead(); }
  void WaitAndLockForWrite() override;
  void Unlock() override;

  // The read lock of a cache lookup, without the virtual calls: answers
  // the reader count it was taken in, which UnlockRead releases without
  // looking up the thread again; nullptr when the calling thread is the
  // writer, for whom it is one more write lock.
  std::atomic<int32_t>* LockForRead();
  void UnlockRead(std::atomic<int32_t>* readers);

 private:
  static constexpr uint32_t kStripes = 32;
  // A pair of cache lines each, as the processor fetches lines in pairs.
  struct alignas(128) Stripe {
    std::atomic<int32_t> readers{0};
  };

  bool Drained() const;
  // LockForRead when a writer is seen: backs off, waits, tries again.
  std::atomic<int32_t>* LockForReadBehindWriter(uint32_t me, std::atomic<int32_t>& mine);

  Stripe FStripes[kStripes];
  // A bit for each stripe a reader has ever used, set before its first
  // count there and never cleared: the writer scans only those. Written
  // once per stripe, so readers do not contend on it.
  std::atomic<uint32_t> FUsedStripes{0};
  std::atomic<uint32_t> FWriter{0};  // CurrentThreadId() of the writer, 0 for none
  int32_t FWriterDepth = 0;          // touched by the writer only
};

// Holds a cache's shared-pages read lock for its scope.
class TQLVSharedPagesReadGuard {
 public:
  explicit TQLVSharedPagesReadGuard(TQLVSharedPagesSync& sync) : FSync(sync), FReaders(sync.LockForRead()) {}
  ~TQLVSharedPagesReadGuard() { FSync.UnlockRead(FReaders); }
  TQLVSharedPagesReadGuard(const TQLVSharedPagesReadGuard&) = delete;
  TQLVSharedPagesReadGuard& operator=(const TQLVSharedPagesReadGuard&) = delete;

 private:
  TQLVSharedPagesSync& FSync;
  std::atomic<int32_t>* const FReaders;
};

}  // namespace qlv
