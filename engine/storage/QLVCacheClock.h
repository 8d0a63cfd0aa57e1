// The clock and the memory figure the page caches decide with. Both come
// from the process by default; tests install their own so that an hour of
// idleness or a full memory budget needs no waiting and no real allocation.
#pragma once

#include <cstdint>

namespace qlv {

using TQLVTickSource = uint32_t (*)();
using TQLVMemoryFigureSource = int64_t (*)();

// Milliseconds, wrapping like GetTickCount; the coarse clock by default,
// as every PutPage reads it and an idle limit of an hour needs no finer.
uint32_t CacheTicks();
// The time a page's use is stamped with: the reading of this thread's
// TQLVCacheTickScope while one is open, else CacheTicks().
uint32_t CacheStampTicks();
// Bytes the engine's memory manager has handed out.
int64_t CacheMemoryInUse();

// nullptr restores the process's own source.
void SetCacheTickSource(TQLVTickSource source);
void SetCacheMemoryFigureSource(TQLVMemoryFigureSource source);

// One clock reading for every page a short operation of this thread puts
// back (a row's delete puts a dozen): the ageing counts in minutes. A nested
// scope keeps the outer reading. Sweeps never use it: a held reading older
// than another thread's stamp would make that page look idle for weeks.
class TQLVCacheTickScope {
 public:
  TQLVCacheTickScope();
  ~TQLVCacheTickScope();
  TQLVCacheTickScope(const TQLVCacheTickScope&) = delete;
  TQLVCacheTickScope& operator=(const TQLVCacheTickScope&) = delete;

 private:
  bool FOuter;
};

// Milliseconds from `start` to `now` across a wrap of the tick counter.
inline uint32_t TicksElapsed(uint32_t now, uint32_t start) { return now - start; }

}  // namespace qlv
