// TQLVExprNodeCase: both forms of CASE.
//
// Children, simple form: operand, then each WHEN value with its result,
// then the ELSE result when written. Searched form: each condition with
// its result, then the ELSE result. Only the results decide the declared
// type; the value taken keeps its own type.
#pragma once

#include <vector>

#include "engine/expressions/QLVExprNodeVarcharResultFunction.h"

namespace qlv {

class TQLVExprNodeCase : public TQLVExprNodeVarcharResultFunction {
 public:
  TQLVExprNodeCase(TQLVExpression* parentExpr, bool simpleForm, int32_t numWhen, std::vector<TQLVExprNodePtr> nodeList);

  // Simple form: the first WHEN value equal to the operand (two nulls are
  // equal here); searched form: the first true condition. Neither: the
  // ELSE result, or null.
  TQLVVariant* GetDataValue() override;
  bool IsIgnoredChild(int32_t index) override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  void Assign(const TQLVExprNode* source) override;
  const char* ClassName() const override { return "TQLVExprNodeCase"; }

  bool SimpleForm() const { return FSimpleForm; }
  int32_t NumWhen() const { return FNumWhen; }

 private:
  int32_t ElseIndex() const { return FSimpleForm ? 2 * FNumWhen + 1 : 2 * FNumWhen; }

  bool FSimpleForm;
  bool FElseExists = false;
  int32_t FNumWhen;
};

}  // namespace qlv
