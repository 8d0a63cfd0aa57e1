#include "engine/base/QLVReentrantSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace qlv {
namespace {

// Threads fight over the section, half of their takes nested; plain
// counters changed only inside show a lost update (and ThreadSanitizer a
// race) if two ever hold it together or a give-back misses a sleeper.
TEST(ReentrantSectionTest, ExcludesUnderContentionNestedOrNot) {
  TQLVReentrantSection section;
  int64_t guarded = 0;
  int32_t inside = 0;
  bool overlapped = false;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard outer(section);
        if (++inside != 1) overlapped = true;
        if ((i + t) % 2 == 0) {
          std::lock_guard nested(section);
          ++guarded;
        } else {
          ++guarded;
        }
        // A sleeper now and then, so that the contended path is taken.
        if (i % 1000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        --inside;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(guarded, int64_t{kThreads} * kRounds);
}

// Another thread gets in only after the holder's last Leave, however deep
// the holder went; and the section is taken again after it was handed over.
// HeldByCaller answers for the calling thread alone, at every depth.
TEST(ReentrantSectionTest, OtherThreadWaitsForTheLastLeave) {
  TQLVReentrantSection section;
  EXPECT_FALSE(section.HeldByCaller());
  section.Enter();
  section.Enter();
  section.Enter();
  EXPECT_TRUE(section.HeldByCaller());
  std::atomic<bool> entered{false};
  std::atomic<bool> heldBeforeEnter{true};
  std::atomic<bool> heldInside{false};
  std::thread other([&] {
    heldBeforeEnter = section.HeldByCaller();
    section.Enter();
    heldInside = section.HeldByCaller();
    entered = true;
    section.Leave();
  });
  section.Leave();
  section.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered) << "still held once";
  EXPECT_TRUE(section.HeldByCaller());
  section.Leave();
  EXPECT_FALSE(section.HeldByCaller());
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_FALSE(heldBeforeEnter) << "another thread's hold is not the caller's";
  EXPECT_TRUE(heldInside);
  EXPECT_FALSE(section.HeldByCaller());
  // Free again, for this thread as for any.
  section.Enter();
  std::thread third([&] {
    section.Enter();
    section.Leave();
  });
  section.Leave();
  third.join();
}

}  // namespace
}  // namespace qlv
