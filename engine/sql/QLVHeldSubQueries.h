// TQLVHeldSubQueries: the sub-queries whose tables stay locked for one run
// of the enclosing statement. A correlated sub-query runs once per outer
// row; taking and giving back its tables' locks each time would cost more
// than the run. Held, it locks them at its first run and the statement
// gives them back with its own tables.
#pragma once

#include <vector>

namespace qlv {

class TQLVExprNodeSubQuery;

class TQLVHeldSubQueries {
 public:
  TQLVHeldSubQueries() = default;
  ~TQLVHeldSubQueries() { ReleaseAll(); }
  TQLVHeldSubQueries(const TQLVHeldSubQueries&) = delete;
  TQLVHeldSubQueries& operator=(const TQLVHeldSubQueries&) = delete;

  // Called by the node as it becomes held, and as it goes.
  void Add(TQLVExprNodeSubQuery* node);
  void Remove(TQLVExprNodeSubQuery* node) noexcept;
  // Every node unlocks its tables and runs unheld from now on.
  void ReleaseAll() noexcept;

 private:
  std::vector<TQLVExprNodeSubQuery*> FNodes;  // not owned
};

}  // namespace qlv
