#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVCacheClock.h"
#include "engine/storage/QLVCacheManagerThread.h"
#include "storage/CacheTestStore.h"

namespace qlv {
namespace {

using test::CountingStore;
using enum TQLVDBStateType;

std::atomic<uint32_t> gNow{1000};
std::atomic<int64_t> gMemory{0};
uint32_t FakeTicks() { return gNow.load(); }
int64_t FakeMemory() { return gMemory.load(); }

// The cache's clock and memory figure under the test's control.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 1000;
    gMemory = 0;
    SetCacheTickSource(FakeTicks);
    SetCacheMemoryFigureSource(FakeMemory);
  }
  void TearDown() override {
    SetCacheTickSource(nullptr);
    SetCacheMemoryFigureSource(nullptr);
  }

  void Commit(int32_t count) {
    for (int32_t i = 0; i < count; ++i) cache.PutPage(cache.AddPage(1, dbstIndex, 1, false));
    cache.ApplyChanges(1, dbstNone, 0);
  }

  CountingStore store;
  TQLVCache& cache = store.Cache();
};

TEST_F(SweepTest, FreesIdleUnusedPagesOnly) {
  Commit(2);
  TQLVPage* held = cache.GetPage(2, 1, dbstIndex, 1, true, false, false);
  gNow += kPageIdleLimitMs;  // idle exactly the limit: kept
  cache.ClearSharedCache();
  EXPECT_EQ(cache.SharedPageCount(), 2);

  gNow += 1;
  cache.ClearSharedCache();
  EXPECT_EQ(cache.PeekSharedPage(0), nullptr);
  EXPECT_EQ(cache.PeekSharedPage(1), held);
  cache.PutPage(held);
}

TEST_F(SweepTest, FreesEveryUnusedPageWhileMemoryIsAtTheLimit) {
  Commit(3);
  TQLVPage* held = cache.GetPage(2, 2, dbstIndex, 1, true, false, false);
  gMemory = kCacheMemoryLimit - 1;
  cache.ClearSharedCache();
  EXPECT_EQ(cache.SharedPageCount(), 3);
  gMemory = 20971520;
  cache.ClearSharedCache();
  EXPECT_EQ(cache.SharedPageCount(), 1);
  EXPECT_EQ(cache.PeekSharedPage(2), held);
  cache.PutPage(held);
}

TEST_F(SweepTest, TheThreadSweepsOnlyAfterTheInterval) {
  TQLVCacheManagerThread thread;  // not started: driven by Tick
  thread.AddCache(&cache, true);
  Commit(1);
  gNow += kPageIdleLimitMs + 1;
  // Its last sweep was at construction, at 1000.
  gNow = 1000 + kCacheSweepIntervalMs;
  EXPECT_FALSE(thread.Tick());
  gNow = 1000 + kPageIdleLimitMs + 1;
  EXPECT_TRUE(thread.Tick());
  EXPECT_EQ(cache.SharedPageCount(), 0);
  EXPECT_FALSE(thread.Tick());
  thread.RemoveCache(&cache);
}

TEST(CacheManagerThreadTest, StartsWithTheFirstCacheAndIsJoinedOnStop) {
  StopCacheManagerThread();
  SetCacheManagerThreadAutoStart(true);
  {
    CountingStore store;
    EXPECT_TRUE(CacheManagerThreadRunning());
    StopCacheManagerThread();
    EXPECT_FALSE(CacheManagerThreadRunning());
  }  // the store's cache goes after the thread: nothing to unregister from
  SetCacheManagerThreadAutoStart(false);
  CountingStore quiet;
  EXPECT_FALSE(CacheManagerThreadRunning());
}

// Readers on eight threads, one committing session and a sweep in every
// round; the sanitizers watch. Each commit fills a whole page with one
// value. A reader holds each page for a while and reads it over and over:
// the bytes it was given must not change under it, nor be half written.
TEST_F(SweepTest, ReadersCommitAndSweepTogether) {
  Commit(16);
  gMemory = kCacheMemoryLimit;  // every sweep frees what nobody holds
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0};
  std::atomic<int64_t> changed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      int32_t session = 10 + t;
      for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        TQLVPage* page = cache.GetPage(session, static_cast<int32_t>((i + t) % 16), dbstIndex, 1, true, false, false);
        const uint8_t* bytes = page->PageBuffer();
        const uint8_t given = bytes[kDiskPageHeaderSize];
        for (int look = 0; look < 200; ++look) {
          if (bytes[kDiskPageHeaderSize + look * 17] != given || bytes[4095] != given) ++changed;
        }
        cache.PutPage(page);
        ++reads;
      }
    });
  }
  // On a busy or single core the rounds could end before any reader ran.
  while (reads.load() < 8) std::this_thread::yield();
  for (int round = 0; round < 200; ++round) {
    TQLVPage* page = cache.GetPage(1, round % 16, dbstIndex, 1, true, true, round % 2 == 0);
    std::memset(page->PageBuffer() + kDiskPageHeaderSize, round, 4096 - kDiskPageHeaderSize);
    cache.PutPage(page);
    cache.ApplyChanges(1, dbstNone, 0);
    cache.ClearSharedCache();
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(changed.load(), 0);
  EXPECT_EQ(cache.ActiveSessionID(), -1);
}

// A row operation holds one clock reading for its stamps; the sweep, on any
// thread, must compare with the clock itself, and another thread's stamps
// are its own.
TEST_F(SweepTest, PagesPutInsideATickScopeShareOneReadingWhileSweepsReadTheClock) {
  Commit(3);
  const auto putAgain = [&](int32_t pageNo) {
    TQLVPage* page = cache.GetPage(2, pageNo, dbstIndex, 1, true, false, false);
    cache.PutPage(page);
    return page->LastAccessTime();  // still in the shared list
  };
  {
    const TQLVCacheTickScope outer;
    gNow = 5000;
    {
      const TQLVCacheTickScope inner;
      EXPECT_EQ(putAgain(0), 1000u);
    }
    EXPECT_EQ(putAgain(0), 1000u);
    uint32_t otherThread = 0;
    std::thread([&] { otherThread = putAgain(1); }).join();
    EXPECT_EQ(otherThread, 5000u);

    gNow = 1000 + kPageIdleLimitMs + 1;
    cache.ClearSharedCache();
    EXPECT_EQ(cache.PeekSharedPage(0), nullptr);
    EXPECT_NE(cache.PeekSharedPage(1), nullptr);
    EXPECT_EQ(cache.PeekSharedPage(2), nullptr);
  }
  EXPECT_EQ(putAgain(1), gNow.load());
}

}  // namespace
}  // namespace qlv
