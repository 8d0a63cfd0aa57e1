// TQLVExpression: one expression tree (a filter, a condition, a value) with
// the context its nodes need; it owns the root node of its tree.
//
// An index scan borrows the comparisons an index can serve and gives them
// back afterwards (QLVScanSearchCondition.h). Those two operations are
// virtual so that a scan can be tested without building trees.
#pragma once

#include "engine/expressions/QLVScanSearchCondition.h"

namespace qlv {

class TQLVExprNode;
class TQLVIndexDefs;

class TQLVExpression {
 public:
  TQLVExpression() = default;
  virtual ~TQLVExpression() = default;
  TQLVExpression(const TQLVExpression&) = delete;
  TQLVExpression& operator=(const TQLVExpression&) = delete;

  // Adds `node` as one more conjunct; the expression takes it over.
  virtual void AddNode(TQLVExprNode* node) = 0;
  // Moves each top-level comparison that an index of `indexDefs` can serve
  // out of the tree: one index condition appended to `scanConditions` and
  // one record naming this expression appended to `info` per comparison.
  virtual void ExtractIndexScanConditions(const TQLVIndexDefs* indexDefs, TQLVScanSearchConditionArray& scanConditions,
                                          TQLVExtractedConditionsInfo& info) = 0;
};

}  // namespace qlv
