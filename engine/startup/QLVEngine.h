// The engine's process-wide start-up and shut-down. A program starts the
// engine before it makes any component and stops it after the last one is
// gone, so the engine always outlives the program's components.
#pragma once

namespace qlv {

// In order: the temporary folder is fixed, the memory manager, the "MEMORY"
// and "TEMP" databases and the session list with "Default" come up, and the
// factories the lower layers call are set. A second call while started does
// nothing but count.
void StartEngine();
// Undoes one StartEngine; the last one, in order: unsets the factories,
// frees the session list and every database object, then ends the cache
// manager's thread and waits for it.
void StopEngine() noexcept;
bool EngineStarted();

// Starts the engine for its lifetime: the first object of a program's main.
class TQLVEngineScope {
 public:
  TQLVEngineScope() { StartEngine(); }
  ~TQLVEngineScope() { StopEngine(); }
  TQLVEngineScope(const TQLVEngineScope&) = delete;
  TQLVEngineScope& operator=(const TQLVEngineScope&) = delete;
};

}  // namespace qlv
