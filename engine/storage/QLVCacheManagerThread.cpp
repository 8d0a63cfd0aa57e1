/*
 * Sweeps the registered page caches from one thread per process. Caches come and go through
 * RegisterCache and UnregisterCache, which reach the thread under a process-wide mutex that also
 * covers its start and stop. The thread keeps database and table caches in separate lists, each
 * under its own lock, and holds that lock while it calls into the caches.
 */
#include "engine/storage/QLVCacheManagerThread.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVCacheClock.h"

namespace qlv {

TQLVCacheManagerThread::TQLVCacheManagerThread() : FLastSweep(CacheTicks()) {}

TQLVCacheManagerThread::~TQLVCacheManagerThread() {
  // Joined here, while the lists and their locks still exist: Execute uses them until it ends.
  Terminate();
  WaitFor();
}

void TQLVCacheManagerThread::AddCache(TQLVCache* cache, bool databaseCache) {
  if (Terminated()) return;
  TQLVReadWriteThreadSync& sync = databaseCache ? static_cast<TQLVReadWriteThreadSync&>(FDatabaseThreadSync)
                                                : static_cast<TQLVReadWriteThreadSync&>(FTableThreadSync);
  TQLVThreadSyncGuard lock(sync, true);
  (databaseCache ? FDatabaseCacheList : FTableCacheList).push_back(cache);
}

// The caller does not say which list holds the cache, so both are searched, one lock at a time. As
// a sweep holds the list's lock throughout, none is still using the cache once this returns.
void TQLVCacheManagerThread::RemoveCache(TQLVCache* cache) {
  {
    TQLVThreadSyncGuard lock(FDatabaseThreadSync, true);
    std::erase(FDatabaseCacheList, cache);
  }
  TQLVThreadSyncGuard lock(FTableThreadSync, true);
  std::erase(FTableCacheList, cache);
}

void TQLVCacheManagerThread::SweepAll() {
  {
    TQLVThreadSyncGuard lock(FTableThreadSync, false);
    for (TQLVCache* cache : FTableCacheList) {
      try {
        cache->ClearSharedCache();
      } catch (...) {
        // a busy cache is swept next time
      }
    }
  }
  TQLVThreadSyncGuard lock(FDatabaseThreadSync, false);
  for (TQLVCache* cache : FDatabaseCacheList) {
    try {
      cache->ClearSharedCache();
    } catch (...) {}
  }
}

bool TQLVCacheManagerThread::Tick() {
  uint32_t now = CacheTicks();
  // Unsigned subtraction survives the wrap: a last sweep at 4294960000 and a reading of 3000 give
  // 10296, which sweeps. Exactly 10000 does not.
  if (TicksElapsed(now, FLastSweep) <= kCacheSweepIntervalMs) return false;
  SweepAll();
  FLastSweep = now;
  return true;
}

void TQLVCacheManagerThread::Execute() {
  FLastSweep = CacheTicks();
  while (!Terminated()) {
    Tick();
    SleepUnlessTerminated(kCacheManagerPauseMs);
  }
}

namespace {

struct ProcessThread {
  std::mutex mutex;  // guards the fields below and the thread's start and stop
  std::unique_ptr<TQLVCacheManagerThread> thread;
  bool autoStart = true;
};

ProcessThread& Process() {
  static ProcessThread* process = new ProcessThread;  // outlives every cache
  return *process;
}

}  // namespace

void RegisterCache(TQLVCache* cache, bool databaseCache) {
  ProcessThread& process = Process();
  std::lock_guard<std::mutex> guard(process.mutex);
  if (!process.thread) {
    // A cache turned away here is in no list, and a thread started later does not pick it up
    // unless it registers again.
    if (!process.autoStart) return;
    process.thread = std::make_unique<TQLVCacheManagerThread>();
    process.thread->Start();
  }
  process.thread->AddCache(cache, databaseCache);
}

void UnregisterCache(TQLVCache* cache) {
  ProcessThread& process = Process();
  std::lock_guard<std::mutex> guard(process.mutex);
  if (process.thread) process.thread->RemoveCache(cache);
}

void StopCacheManagerThread() {
  ProcessThread& process = Process();
  // Joined under the lock: a cache that goes meanwhile must not be swept by
  // a thread nobody can reach any more.
  std::lock_guard<std::mutex> guard(process.mutex);
  if (process.thread) {
    process.thread->Terminate();
    process.thread->WaitFor();
    process.thread.reset();
  }
}

void SetCacheManagerThreadAutoStart(bool value) {
  ProcessThread& process = Process();
  std::lock_guard<std::mutex> guard(process.mutex);
  process.autoStart = value;
}

bool CacheManagerThreadRunning() {
  ProcessThread& process = Process();
  std::lock_guard<std::mutex> guard(process.mutex);
  return process.thread != nullptr;
}

}  // namespace qlv
