/*
 * Run wraps the derived Execute on the new thread: it records the thread's number, keeps the text
 * of an escaped exception under FMutex, and sets FFinished last. Terminate and
 * SleepUnlessTerminated meet over the same mutex and FWake, and WaitFor joins.
 */
#include "platform/os/QLVThread.h"

#include <chrono>
#include <exception>
#include <system_error>

namespace qlv {

uint32_t CurrentThreadId() {
  static std::atomic<uint32_t> next{1};
  // Each thread draws its number on its first call and keeps it; relaxed order is enough because
  // only uniqueness matters.
  thread_local const uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

QLVThread::QLVThread() = default;

QLVThread::~QLVThread() {
  Terminate();
  WaitFor();
}

bool QLVThread::Start() {
  if (FStarted) return false;
  try {
    FThread = std::thread(&QLVThread::Run, this);
  } catch (const std::system_error&) { return false; }
  FStarted = true;
  return true;
}

void QLVThread::Run() {
  FThreadId.store(CurrentThreadId(), std::memory_order_release);
  try {
    Execute();
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(FMutex);
    FFatal = true;
    FFatalMessage = e.what();
  } catch (...) {
    std::lock_guard<std::mutex> lock(FMutex);
    FFatal = true;
    FFatalMessage = "unknown exception";
  }
  FFinished.store(true, std::memory_order_release);
}

void QLVThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Set under the mutex so that a sleeper between testing the flag and blocking cannot miss the
    // notify and sleep out its full time.
    FTerminated.store(true, std::memory_order_release);
  }
  FWake.notify_all();
}

void QLVThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool QLVThread::HasFatalError() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFatal;
}

std::string QLVThread::FatalErrorMessage() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFatalMessage;
}

bool QLVThread::SleepUnlessTerminated(uint32_t ms) {
  std::unique_lock<std::mutex> lock(FMutex);
  FWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Terminated(); });
  return Terminated();
}

}  // namespace qlv
