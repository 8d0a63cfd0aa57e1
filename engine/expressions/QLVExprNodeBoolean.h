// TQLVExprNodeBoolean: NOT, AND, OR and the predicates [NOT] IN with a
// value list, [NOT] BETWEEN, [NOT] LIKE (with an optional ESCAPE value as
// third child) and IS [NOT] NULL.
//
// GetDataValue keeps nulls (AND and OR by the three-valued rules: False
// wins over null in AND, True in OR); GetBooleanValue, which filters use,
// reads every null as False before NOT applies. A predicate is never null:
// a null operand makes IN, BETWEEN and LIKE False and their NOT forms
// True. IN compares case-sensitively whatever the node's flag; BETWEEN and
// LIKE follow it. Other operators raise 30116.
#pragma once

#include <string>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/expressions/QLVExprNode.h"
#include "engine/expressions/QLVScanSearchCondition.h"

namespace qlv {

class TQLVIndexDefs;

class TQLVExprNodeBoolean : public TQLVExprNode {
 public:
  using TQLVExprNode::TQLVExprNode;

  TQLVVariant* GetDataValue() override;
  bool GetBooleanValue() override;
  TQLVAdvancedFieldType GetDataType() override { return aftBoolean; }
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  const char* ClassName() const override { return "TQLVExprNodeBoolean"; }

  // A column BETWEEN two known values an index on that column can take
  // appends the range as two scan conditions, a lower and an upper bound,
  // as comparisons of the column with the bounds would (the bounds hold
  // for no NULL, as BETWEEN does not). Their records in `info` put this
  // node back; false, nothing appended, for anything else.
  bool AddBetweenAsScanConditions(const TQLVIndexDefs& indexDefs, TQLVScanSearchConditionArray& scanConditions,
                                  TQLVExtractedConditionsInfo& info, TQLVExpression* expression);

 private:
  [[noreturn]] void RaiseUnknownOperator() const;
  bool EvaluateIn();
  bool EvaluateBetween();
  bool EvaluateLike();

  // Texts of LIKE operands that are not held as text of the match's width;
  // kept so that their storage is reused from row to row.
  std::string FAnsiScratch[3];
  std::u16string FWideScratch[3];
  // The key buffers of the last extraction of the bounds, between
  // extractions.
  TQLVMemoryBlock FBoundKeys[2];
};

}  // namespace qlv
