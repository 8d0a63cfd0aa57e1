/*
 * Checks the re-entrant critical section, the thread ids and the QLVThread base class. A QLVThread
 * subclass supplies Execute; Start launches it, Terminate asks it to stop and WaitFor joins it,
 * after which its state can be read. An exception leaving Execute is kept as the fatal error and
 * does not end the process.
 */
#include "platform/os/QLVThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace qlv {
namespace {

TEST(QLVCriticalSection, ReEntrantForTheOwnerClosedToOthers) {
  QLVCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // same thread again
  bool otherGot = true;
  // The attempt needs another thread, because the owner is let in again.
  std::thread([&] { otherGot = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGot);
  // Two entries were made, so this first Leave brings the count to 1 and the section stays closed
  // to others.
  cs.Leave();
  std::thread([&] { otherGot = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGot) << "still entered once";
  cs.Leave();
  std::thread([&] {
    otherGot = cs.TryEnter();
    // The thread that got in must also leave, or the section would be destroyed while held.
    if (otherGot) cs.Leave();
  }).join();
  EXPECT_TRUE(otherGot);
}

TEST(QLVCriticalSection, GuardSerialisesCounting) {
  QLVCriticalSection cs;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        QLVCriticalSectionGuard outer(cs);
        // The inner guard would deadlock here if the section were not re-entrant.
        QLVCriticalSectionGuard inner(cs);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(QLVThreadId, StablePerThreadDistinctBetweenThreads) {
  const uint32_t mine = CurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(CurrentThreadId(), mine);
  uint32_t a = 0, b = 0;
  std::thread ta([&] { a = CurrentThreadId(); });
  // Joining before the second thread starts gives the system the chance to reuse its own id, which
  // CurrentThreadId must not show.
  ta.join();
  std::thread tb([&] { b = CurrentThreadId(); });
  tb.join();
  EXPECT_NE(a, mine);
  EXPECT_NE(b, mine);
  EXPECT_NE(a, b) << "ids are not reused";
}

class Sweeper : public QLVThread {
 public:
  // The thread is stopped here, in the subclass, because Execute uses rounds and seenId, which are
  // gone by the time the base destructor runs.
  ~Sweeper() override {
    Terminate();
    WaitFor();
  }
  std::atomic<int> rounds{0};
  std::atomic<uint32_t> seenId{0};

 protected:
  void Execute() override {
    seenId = CurrentThreadId();
    // A long sleep that Terminate must cut short.
    while (!SleepUnlessTerminated(60000)) ++rounds;
  }
};

TEST(QLVThread, RunsExecuteAndStopsOnTerminate) {
  Sweeper s;
  EXPECT_FALSE(s.Started());
  ASSERT_TRUE(s.Start());
  EXPECT_FALSE(s.Start());
  EXPECT_FALSE(s.Terminated());
  s.Terminate();
  s.WaitFor();
  EXPECT_TRUE(s.Finished());
  EXPECT_TRUE(s.Terminated());
  // Zero shows that the first 60-second sleep already reported termination, whether Terminate came
  // before it or during it.
  EXPECT_EQ(s.rounds, 0);
  EXPECT_EQ(s.ThreadId(), s.seenId.load());
  EXPECT_NE(s.ThreadId(), CurrentThreadId());
  EXPECT_FALSE(s.HasFatalError());
}

class Failing : public QLVThread {
 protected:
  void Execute() override { throw std::runtime_error("page store gone"); }
};

TEST(QLVThread, ExceptionEndsTheThreadAndIsKept) {
  Failing f;
  ASSERT_TRUE(f.Start());
  f.WaitFor();
  EXPECT_TRUE(f.Finished());
  EXPECT_TRUE(f.HasFatalError());
  EXPECT_EQ(f.FatalErrorMessage(), "page store gone");
}

TEST(QLVThread, NeverStartedWaitsForNothing) {
  Sweeper s;
  s.WaitFor();
  EXPECT_FALSE(s.Finished());
}

}  // namespace
}  // namespace qlv
