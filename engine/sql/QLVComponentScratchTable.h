// The scratch tables of aggregates and system values as table components.
#pragma once

#include <memory>

#include "engine/expressions/QLVScratchTable.h"

namespace qlv {

// The factory the engine's start-up hands SetScratchTableFactory.
std::unique_ptr<TQLVScratchTable> CreateComponentScratchTable();

}  // namespace qlv
