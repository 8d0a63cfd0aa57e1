#include "platform/os/QLVThread.h"

#include <chrono>
#include <exception>
#include <system_error>

namespace qlv {

uint32_t CurrentThreadId() {
  static std::atomic<uint32_t> next{1};
  thread_local const uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

QLVThread::QLVThread() = default;

QLVThread::~QLVThread() {
  Terminate();
  WaitFor();
}

bool QLVThread::Start() {
  if (started_) return false;
  try {
    thread_ = std::thread(&QLVThread::Run, this);
  } catch (const std::system_error&) { return false; }
  started_ = true;
  return true;
}

void QLVThread::Run() {
  threadId_.store(CurrentThreadId(), std::memory_order_release);
  try {
    Execute();
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    fatal_ = true;
    fatalMessage_ = e.what();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    fatal_ = true;
    fatalMessage_ = "unknown exception";
  }
  finished_.store(true, std::memory_order_release);
}

void QLVThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

void QLVThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool QLVThread::HasFatalError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fatal_;
}

std::string QLVThread::FatalErrorMessage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fatalMessage_;
}

bool QLVThread::SleepUnlessTerminated(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Terminated(); });
  return Terminated();
}

}  // namespace qlv
