#include "engine/sql/QLVHeldSubQueries.h"

#include <algorithm>

#include "engine/sql/QLVExprNodeSubQuery.h"

namespace qlv {

void TQLVHeldSubQueries::Add(TQLVExprNodeSubQuery* node) {
  if (std::find(FNodes.begin(), FNodes.end(), node) == FNodes.end()) FNodes.push_back(node);
}

void TQLVHeldSubQueries::Remove(TQLVExprNodeSubQuery* node) noexcept {
  FNodes.erase(std::remove(FNodes.begin(), FNodes.end(), node), FNodes.end());
}

void TQLVHeldSubQueries::ReleaseAll() noexcept {
  // A node lets go of itself (and nothing else) as it is released.
  while (!FNodes.empty()) {
    TQLVExprNodeSubQuery* node = FNodes.back();
    FNodes.pop_back();
    node->ReleaseTables();
  }
}

}  // namespace qlv
