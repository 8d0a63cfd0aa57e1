/*
 * Holds the process-wide factory that makes datasets; each creation loads the atomic pointer once,
 * so the pointer tested is the pointer called.
 */
#include "engine/sql/QLVAODataset.h"

#include <atomic>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

namespace {
std::atomic<TQLVAODatasetFactory> gFactory{nullptr};
}

void SetAODatasetFactory(TQLVAODatasetFactory factory) { gFactory.store(factory); }

std::unique_ptr<TQLVAODataset> CreateAODataset() {
  TQLVAODatasetFactory factory = gFactory.load();
  if (factory == nullptr) RaiseQLV(30348, msg::SNilPointer);
  return factory();
}

}  // namespace qlv
