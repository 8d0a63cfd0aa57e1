// Threads and critical sections of the engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qlv {

// A re-entrant lock: the owning thread may Enter again and must Leave as
// often as it entered. Enter waits without limit.
class QLVCriticalSection {
 public:
  QLVCriticalSection() = default;
  QLVCriticalSection(const QLVCriticalSection&) = delete;
  QLVCriticalSection& operator=(const QLVCriticalSection&) = delete;

  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  // Enters only when no other thread holds the section.
  bool TryEnter() { return FMutex.try_lock(); }

  // Lets the section serve as a standard Lockable (std::scoped_lock).
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FMutex;
};

// Holds a critical section for its scope.
class QLVCriticalSectionGuard {
 public:
  explicit QLVCriticalSectionGuard(QLVCriticalSection& cs) : FCs(cs) { FCs.Enter(); }
  ~QLVCriticalSectionGuard() { FCs.Leave(); }
  QLVCriticalSectionGuard(const QLVCriticalSectionGuard&) = delete;
  QLVCriticalSectionGuard& operator=(const QLVCriticalSectionGuard&) = delete;

 private:
  QLVCriticalSection& FCs;
};

// A small number that names the calling thread for the life of the process:
// 1 for the first thread that asks, then counting up; never reused.
uint32_t CurrentThreadId();

// A thread that runs the derived class's Execute once. Execute polls
// Terminated() and returns when it turns true.
//
// A derived class whose Execute uses its own members must stop the thread in
// its own destructor (Terminate() and WaitFor()); the base destructor does the
// same as a last resort, but by then the derived part is gone.
class QLVThread {
 public:
  QLVThread();
  virtual ~QLVThread();
  QLVThread(const QLVThread&) = delete;
  QLVThread& operator=(const QLVThread&) = delete;

  // Starts Execute on a new thread; false when it was started before or the
  // system could not create the thread.
  bool Start();
  // Asks Execute to finish and wakes a SleepUnlessTerminated. Does not wait.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // Waits until Execute has returned; at once when it never started. Must
  // not be called from the thread itself.
  void WaitFor();
  bool Started() const { return FStarted; }
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  // CurrentThreadId() as seen by the thread; 0 before it runs.
  uint32_t ThreadId() const { return FThreadId.load(std::memory_order_acquire); }
  // An exception that escaped Execute ends the thread quietly; its text is
  // kept here.
  bool HasFatalError() const;
  std::string FatalErrorMessage() const;

 protected:
  virtual void Execute() = 0;
  // Sleeps `ms` milliseconds unless Terminate comes first; answers
  // Terminated().
  bool SleepUnlessTerminated(uint32_t ms);

 private:
  void Run();

  std::thread FThread;
  bool FStarted = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<uint32_t> FThreadId{0};

  mutable std::mutex FMutex;  // guards the fields below
  std::condition_variable FWake;
  bool FFatal = false;
  std::string FFatalMessage;
};

}  // namespace qlv
