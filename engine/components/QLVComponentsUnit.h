// Start-up and shut-down of the dataset components' process-wide state, in
// their fixed order. The engine's start-up calls them; so do the tests.
#pragma once

namespace qlv {

// Takes a reference on the engine memory manager, registers the in-memory
// database "MEMORY" and the temporary database "TEMP", and makes the session
// list with its default session "Default" (inactive).
void StartComponentsUnit();
// After every component of the program is gone: frees the session list
// (every session closes or frees its database components), every database
// object left in the registry, and the memory-manager reference.
void StopComponentsUnit() noexcept;

}  // namespace qlv
