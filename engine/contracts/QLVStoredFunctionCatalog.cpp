#include "engine/contracts/QLVStoredFunctionCatalog.h"

#include <atomic>

namespace qlv {

namespace {

// Set at start-up and only read afterwards; atomic so that a database made
// on another thread sees it.
std::atomic<TQLVStoredFunctionCatalogFactory> gMemoryCatalogFactory{nullptr};

}  // namespace

// Out of line, so that the interface's type information lives in one place.
TQLVStoredFunctionCatalog::~TQLVStoredFunctionCatalog() = default;

void SetMemoryStoredFunctionCatalogFactory(TQLVStoredFunctionCatalogFactory factory) {
  gMemoryCatalogFactory.store(factory);
}

std::unique_ptr<TQLVStoredFunctionCatalog> CreateMemoryStoredFunctionCatalog() {
  const TQLVStoredFunctionCatalogFactory factory = gMemoryCatalogFactory.load();
  return factory != nullptr ? factory() : nullptr;
}

}  // namespace qlv
