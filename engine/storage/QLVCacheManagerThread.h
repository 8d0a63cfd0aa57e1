// The one background thread of the engine: every 10 seconds it sweeps the
// registered caches, freeing shared pages nobody holds that are idle for an
// hour, or all of them while the engine's memory is over its limit.
//
// The thread is made with the first cache of the process and runs until
// StopCacheManagerThread, which the engine calls when it stops; that call
// waits for the thread to end.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/QLVReadWriteThreadSync.h"
#include "platform/os/QLVThread.h"

namespace qlv {

class TQLVCache;

class TQLVCacheManagerThread : public QLVThread {
 public:
  TQLVCacheManagerThread();
  ~TQLVCacheManagerThread() override;

  // Nothing once the thread is terminated.
  void AddCache(TQLVCache* cache, bool databaseCache);
  void RemoveCache(TQLVCache* cache);

  // One round of the loop: sweeps when more than 10,000 ms passed since the
  // last sweep (by the cache clock); answers whether it swept.
  bool Tick();
  // Sweeps every registered cache now: table caches first.
  void SweepAll();

 protected:
  void Execute() override;

 private:
  TQLVReadWriteThreadSyncByCriticalSections FDatabaseThreadSync{this, "TQLVCacheManagerThread", "DatabaseSync"};
  std::vector<TQLVCache*> FDatabaseCacheList;  // guarded by FDatabaseThreadSync
  TQLVReadWriteThreadSyncByCriticalSections FTableThreadSync{this, "TQLVCacheManagerThread", "TableSync"};
  std::vector<TQLVCache*> FTableCacheList;  // guarded by FTableThreadSync
  uint32_t FLastSweep;
};

// Registration of the process's caches; the first registration starts the
// thread (while starting is allowed).
void RegisterCache(TQLVCache* cache, bool databaseCache);
void UnregisterCache(TQLVCache* cache);
// Ends the thread and waits for it. Later caches start a new one unless
// SetCacheManagerThreadAutoStart(false) was called.
void StopCacheManagerThread();
void SetCacheManagerThreadAutoStart(bool value);
bool CacheManagerThreadRunning();

}  // namespace qlv
