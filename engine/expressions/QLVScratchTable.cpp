/*
 * Keeps one process-wide factory pointer in an atomic and builds scratch tables through it; an
 * unset factory and a factory that returns null both end in error 30348.
 */
#include "engine/expressions/QLVScratchTable.h"

#include <atomic>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

namespace {

std::atomic<TQLVScratchTableFactory> gFactory{nullptr};

}  // namespace

void SetScratchTableFactory(TQLVScratchTableFactory factory) { gFactory.store(factory); }

std::unique_ptr<TQLVScratchTable> CreateScratchTable() {
  const TQLVScratchTableFactory factory = gFactory.load();
  std::unique_ptr<TQLVScratchTable> table = factory != nullptr ? factory() : nullptr;
  if (!table) RaiseQLV(30348, msg::SNilPointer);
  return table;
}

}  // namespace qlv
