#include "engine/storage/QLVSharedPagesSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qlv {
namespace {

TEST(QLVSharedPagesSyncTest, AWriterExcludesReadersAndMayReenter) {
  TQLVSharedPagesSync sync(nullptr, "Test", "Sync");
  sync.WaitAndLockForWrite();
  sync.WaitAndLockForWrite();  // again by the writer
  sync.WaitAndLockForRead();   // a read inside the write lock
  { TQLVSharedPagesReadGuard lookup(sync); }  // and a lookup's, which must not end the write lock

  std::atomic<bool> read{false};
  std::thread reader([&] {
    sync.WaitAndLockForRead();
    read = true;
    sync.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(read);
  sync.Unlock();
  sync.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(read);  // one write lock still held
  sync.Unlock();
  reader.join();
  EXPECT_TRUE(read);
}

TEST(QLVSharedPagesSyncTest, ReadersShareAndAWriterWaitsForAllOfThem) {
  TQLVSharedPagesSync sync(nullptr, "Test", "Sync");
  sync.WaitAndLockForRead();
  std::atomic<int> readers{0};
  std::thread other([&] {
    sync.WaitAndLockForRead();
    ++readers;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sync.Unlock();
  });
  while (readers == 0) std::this_thread::yield();

  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    sync.WaitAndLockForWrite();
    wrote = true;
    sync.Unlock();
  });
  other.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(wrote);  // this thread still reads
  sync.Unlock();
  writer.join();
  EXPECT_TRUE(wrote);
}

TEST(QLVSharedPagesSyncTest, WriterNeverOverlapsReadersOfAnyThread) {
  // Threads first seen while others hold or wait for the lock: each brings
  // a stripe the writer has not scanned before. Reads take both forms of
  // the read lock.
  TQLVSharedPagesSync sync(nullptr, "Test", "Sync");
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 8 == 0) {
          sync.WaitAndLockForWrite();
          if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++overlaps;
          std::this_thread::yield();
          if (readersInside.load() != 0) ++overlaps;
          writersInside.fetch_sub(1);
          sync.Unlock();
        } else if (i % 2 == 0) {
          sync.WaitAndLockForRead();
          readersInside.fetch_add(1);
          if (writersInside.load() != 0) ++overlaps;
          readersInside.fetch_sub(1);
          sync.Unlock();
        } else {
          TQLVSharedPagesReadGuard lookup(sync);
          readersInside.fetch_add(1);
          if (writersInside.load() != 0) ++overlaps;
          readersInside.fetch_sub(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace qlv
