/*
 * Drives the read/write lock with real threads: sharing among readers, re-entry by a writer,
 * time-outs, and the order in which waiters get in. Most checks rest on Active(), which is
 * positive for the number of read locks held, negative for the depth of the one writer, and 0 when
 * free. A waiter's level rises with the time it has waited, and a newcomer with a lower level
 * stands back for it. Tests with a fake clock start a waiter, see it counted, move the clock, and
 * then look for the new level or the time-out.
 */
#include "engine/base/QLVReadWriteThreadSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVException.h"

namespace qlv {
namespace {

using Lock = TQLVReadWriteThreadSyncByCriticalSections;

// A clock the test moves by hand, so time-outs and wait levels need no
// real waiting.
struct FakeClock {
  // Atomic because waiting threads read it while the test adds to it. A first step of 2000 takes
  // it from 4294966295 past the wrap to 999, so elapsed time comes out right only with unsigned
  // subtraction.
  std::atomic<uint32_t> now{4294967295u - 1000};  // runs across the wrap
  // The returned function keeps a pointer to this clock, so the clock must outlive the lock that
  // uses it. The tests declare the clock before the lock, which destroys it after the lock.
  Lock::TickSource Source() {
    return [this] { return now.load(); };
  }
};

// Waits (briefly, in real time) until `pred` holds.
template <typename P>
bool Eventually(P pred) {
  // Up to 2000 tries with a pause of at least 1 ms, then a last one. `pred` runs on each pass and
  // may have a side effect: two tests move the clock in it until a reader gives up.
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

TEST(ReadWriteThreadSyncTest, ReadersShareWriterWaitsForAll) {
  Lock lock;
  lock.WaitAndLockForRead();
  std::thread second([&] { lock.WaitAndLockForRead(); });
  second.join();
  EXPECT_EQ(lock.Active(), 2);
  EXPECT_EQ(lock.ActiveThreadID(), -1);

  std::atomic<bool> written{false};
  std::thread writer([&] {
    lock.WaitAndLockForWrite();
    written = true;
    EXPECT_EQ(lock.Active(), -1);
    EXPECT_EQ(lock.ActiveThreadID(), CurrentThreadId());
    lock.Unlock();
  });
  // The sleep gives a wrongly admitted writer time to show itself. A writer thread that is slow to
  // start passes as well, so the check cannot fail by bad timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(written);
  lock.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(written) << "one reader still holds it";
  lock.Unlock();  // the other thread's read lock; the count is shared
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(lock.Active(), 0);
}

TEST(ReadWriteThreadSyncTest, WriterReentersForReadAndWrite) {
  Lock lock;
  lock.WaitAndLockForWrite();
  lock.WaitAndLockForRead();
  // Write, read and write by one thread deepen the same hold, hence -3. Each needs its own Unlock,
  // and the owner's ID returns to -1 only with the last.
  lock.Lock(true);
  EXPECT_EQ(lock.Active(), -3);
  EXPECT_EQ(lock.ActiveThreadID(), CurrentThreadId());
  // Nobody else gets in meanwhile.
  lock.SetMaxWait(10);
  std::thread other([&] { EXPECT_THROW(lock.WaitAndLockForRead(), EQLVException); });
  other.join();
  lock.Unlock();
  lock.Unlock();
  EXPECT_EQ(lock.ActiveThreadID(), CurrentThreadId());
  lock.Unlock();
  EXPECT_EQ(lock.Active(), 0);
  EXPECT_EQ(lock.ActiveThreadID(), -1);
  lock.Unlock();  // one too many: ignored, the lock stays free
  EXPECT_EQ(lock.Active(), 0);
  lock.WaitAndLockForWrite();
  lock.Unlock();
}

TEST(ReadWriteThreadSyncTest, TimeOutsCarryCodeAndTimes) {
  FakeClock clock;
  Lock lock;
  lock.SetTickSource(clock.Source());
  lock.WaitAndLockForRead();
  {
    std::string what;
    int32_t code = 0;
    // Caught inside the thread, since an exception leaving a thread function would end the
    // program. `code` and `what` may be plain variables because they are read only after join.
    std::thread waiter([&] {
      try {
        lock.WaitAndLockForWrite();
      } catch (const EQLVException& e) {
        code = e.NativeError();
        what = e.what();
      }
    });
    // The clock must stand still until the waiter is counted. A wait begun after the step would
    // miss those 2000 ms and its level would stay 0.
    ASSERT_TRUE(Eventually([&] { return lock.WaiterCount() == 1; }));
    clock.now += 2000;
    // 2000 * 255 / 40960 is 12.45, so level 12 shows that the waiter has seen the first step. The
    // second step then brings the wait to one millisecond past the maximum.
    ASSERT_TRUE(Eventually([&] { return lock.MaxWaitWriteLevel() == 12; }));
    clock.now += 38961;  // 40,961 ms in all
    waiter.join();
    EXPECT_EQ(code, 12363);
    EXPECT_EQ(what,
              "Error - critical section timeout exceeded. Elapsed time, ms = 40961. Maximum wait time, ms = 40960."
              " - Native error: 12363");
    EXPECT_EQ(lock.Active(), 1) << "the counters are unchanged";
    ASSERT_EQ(lock.MaxWaitWriteLevel(), 0) << "a waiter that gave up holds no one back";
  }
  lock.Unlock();

  // A reader times out behind a writer.
  lock.WaitAndLockForWrite();
  // Atomic, unlike the code above, because it is polled while the reader still runs. Steps of 4000
  // ms pass the 40960 ms maximum at the eleventh, whenever the reader began.
  std::atomic<int32_t> code = 0;
  std::thread reader([&] {
    try {
      lock.WaitAndLockForRead();
    } catch (const EQLVException& e) { code = e.NativeError(); }
  });
  ASSERT_TRUE(Eventually([&] {
    clock.now += 4000;  // keep moving until the reader gives up
    return code != 0;
  }));
  reader.join();
  EXPECT_EQ(code, 12362);
  lock.Unlock();
}

TEST(ReadWriteThreadSyncTest, WriterReentersPastLongWaiters) {
  FakeClock clock;
  Lock lock;
  lock.SetTickSource(clock.Source());
  lock.WaitAndLockForWrite();
  auto waiter = [&](bool write) {
    try {
      TQLVThreadSyncGuard g(lock, write);
    } catch (const EQLVException& e) { ADD_FAILURE() << e.what(); }
  };
  std::thread reader(waiter, false);
  std::thread writer(waiter, true);
  ASSERT_TRUE(Eventually([&] { return lock.WaiterCount() == 2; }));
  clock.now += 2000;
  ASSERT_TRUE(Eventually([&] { return lock.MaxWaitReadLevel() == 12 && lock.MaxWaitWriteLevel() == 12; }));
  // The clock stands still: a holder made to wait for level 12 would never
  // get it. Should that happen, a watchdog frees it by moving time past the
  // time-out, and the test fails instead of hanging.
  std::atomic<bool> done{false}, rescued{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done) {
      rescued = true;
      clock.now += 50000;
    }
  });
  // Both calls begin at level 0 while others wait at level 12, so only the fact that this thread
  // owns the lock can let them through.
  lock.WaitAndLockForRead();
  lock.WaitAndLockForWrite();
  done = true;
  watchdog.join();
  EXPECT_FALSE(rescued) << "the holder waited behind the waiters";
  EXPECT_EQ(lock.Active(), -3);
  for (int i = 0; i < 3; ++i) lock.Unlock();
  reader.join();
  writer.join();
  EXPECT_EQ(lock.Active(), 0);
}

// A read hold is not turned into a write hold: the caller's own read lock keeps it out until the
// time-out. That read lock survives the failure and still needs its Unlock.
TEST(ReadWriteThreadSyncTest, ReaderAskingForWriteTimesOut) {
  Lock lock;
  lock.SetMaxWait(20);  // real clock, short wait
  lock.WaitAndLockForRead();
  try {
    lock.WaitAndLockForWrite();
    ADD_FAILURE();
  } catch (const EQLVException& e) { EXPECT_EQ(e.NativeError(), 12363); }
  EXPECT_EQ(lock.Active(), 1);
  lock.Unlock();
}

TEST(ReadWriteThreadSyncTest, TimedOutWaiterDoesNotStallTheNext) {
  FakeClock clock;
  Lock lock;
  lock.SetTickSource(clock.Source());
  lock.WaitAndLockForWrite();
  std::atomic<int32_t> code{0};
  std::thread reader([&] {
    try {
      lock.WaitAndLockForRead();
    } catch (const EQLVException& e) { code = e.NativeError(); }
  });
  ASSERT_TRUE(Eventually([&] {
    clock.now += 4000;
    return code != 0;
  }));
  reader.join();
  EXPECT_EQ(code, 12362);
  ASSERT_EQ(lock.MaxWaitReadLevel(), 0) << "the level left with its waiter";
  lock.Unlock();
  // The clock stands still: a stale level would keep this reader out forever.
  std::thread next([&] {
    lock.WaitAndLockForRead();
    lock.Unlock();
  });
  next.join();
  EXPECT_EQ(lock.Active(), 0);
}

TEST(ReadWriteThreadSyncTest, OlderWriterGoesFirst) {
  // Repeated because a lock that ignores age could still admit the older writer first by luck.
  for (int round = 0; round < 5; ++round) {
    FakeClock clock;
    Lock lock;
    lock.SetTickSource(clock.Source());
    lock.WaitAndLockForRead();
    std::vector<int> order;
    std::mutex orderMutex;
    auto writer = [&](int id) {
      lock.WaitAndLockForWrite();
      {
        std::lock_guard<std::mutex> g(orderMutex);
        order.push_back(id);
      }
      lock.Unlock();
    };
    std::thread older(writer, 1);
    ASSERT_TRUE(Eventually([&] { return lock.WaiterCount() == 1; }));
    clock.now += 2000;
    ASSERT_TRUE(Eventually([&] { return lock.MaxWaitWriteLevel() == 12; }));
    std::thread newer(writer, 2);  // level 0: held back by the older one's level
    ASSERT_TRUE(Eventually([&] { return lock.WaiterCount() == 2; }));
    // Only now can a writer get in. The clock no longer moves, so the newer one stays at level 0
    // against 12 and has to let the older one pass.
    lock.Unlock();
    older.join();
    newer.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(lock.MaxWaitWriteLevel(), 0);
  }
}

TEST(ReadWriteThreadSyncTest, ExclusionUnderContention) {
  Lock lock;
  int64_t guarded = 0;         // changed only under the write lock
  std::atomic<int> inside{0};  // readers inside, or -1000 for a writer
  std::atomic<bool> broken{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread writes on every fourth pass, shifted by `t`, which makes 500 writes in 2000
        // passes.
        bool write = (i + t) % 4 == 0;
        TQLVThreadSyncGuard g(lock, write);
        if (write) {
          // A writer must find 0 here, and a reader must not find a negative number. Three readers
          // adding 1 each cannot lift -1000 to 0, so an overlap shows from either side.
          if (inside.exchange(-1000) != 0) broken = true;
          // True only in thread 0: `i` divisible by 8 together with `(i + t) % 4 == 0` needs `t`
          // to be 0. If the nested release freed the whole lock, the lines after it would run
          // unprotected.
          if ((i & 7) == 0) {
            TQLVThreadSyncGuard nested(lock, false);  // the writer may read
          }
          ++guarded;
          // Reset while the guard still holds the lock; otherwise the next thread could find -1000
          // and report a false overlap.
          inside = 0;
        } else {
          if (inside.fetch_add(1) < 0) broken = true;
          inside.fetch_sub(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(broken);
  EXPECT_EQ(guarded, 4 * 500);
  EXPECT_EQ(lock.Active(), 0);
}

// Here read followed by write on one thread succeeds, where the other lock times out. Even a
// reader on another thread waits until both holds are released.
TEST(ReadWriteThreadSyncTest, SingleCriticalSectionIsReentrant) {
  TQLVReadWriteThreadSyncBySingleCriticalSection lock;
  TQLVReadWriteThreadSync& sync = lock;
  sync.WaitAndLockForRead();
  sync.WaitAndLockForWrite();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    sync.Lock(false);
    entered = true;
    sync.Unlock();
  });
  sync.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  EXPECT_FALSE(entered) << "still held once";
  sync.Unlock();
  other.join();
  EXPECT_TRUE(entered);
}

TEST(ReadWriteThreadSyncTest, OwnerName) {
  EXPECT_EQ(Lock().OwnerName(), "");
  int owner = 0;
  Lock named(&owner, "TQLVCache", "table cache");
  // `rfind` with position 0 matches only at the start, so the rest of the name is left open.
  EXPECT_EQ(named.OwnerName().rfind("TQLVCache - table cache - ", 0), 0u) << named.OwnerName();
  // With a null owner the class name is dropped from the result.
  Lock none(nullptr, "TQLVCache");
  EXPECT_EQ(none.OwnerName(), "NULL Pointer - 00000000");
}

}  // namespace
}  // namespace qlv
