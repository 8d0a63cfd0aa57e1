#include "engine/storage/QLVSharedPagesSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qlv {
namespace {

TEST(QLVSharedPagesSyncTest, AWriterExcludesReadersAndMayReenter) {
  TQLVSharedPagesSync sync(nullptr, "Test", "Sync");
  sync.WaitAndLockForWrite();
  sync.WaitAndLockForWrite();  // again by the writer
  sync.WaitAndLockForRead();   // a read inside the write lock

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

}  // namespace
}  // namespace qlv
