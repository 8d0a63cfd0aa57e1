// DATEADD and DATEDIFF: nodes that hand their operands to the calendar
// arithmetic of values (QLVDateArithmetic.h), which never raises: a failure
// there is a null result.
#pragma once

#include "engine/expressions/QLVExprNode.h"
#include "engine/values/QLVDateArithmetic.h"

namespace qlv {

// DATEADD(part, number, date): the date with `number` units added. The
// children are the date, then the number.
class TQLVExprNodeDateAddFunction : public TQLVExprNode {
 public:
  TQLVExprNodeDateAddFunction(TQLVExpression* parentExpr, TQLVDatePart datePart, TQLVExprNodePtr number,
                              TQLVExprNodePtr date);

  // 12438 without date or number; a null number raises 30016.
  TQLVVariant* GetDataValue() override;
  // The date's type; 12439 without date.
  TQLVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return 0; }
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  // The copy gets copies of the date and the number as its only children.
  void Assign(const TQLVExprNode* source) override;
  void Clear() override;
  const char* ClassName() const override { return "TQLVExprNodeDateAddFunction"; }

  TQLVDatePart DatePart() const { return FDatePart; }

 private:
  TQLVDatePart FDatePart;
  // Children, not owned here.
  TQLVExprNode* FNumber = nullptr;
  TQLVExprNode* FDate = nullptr;
};

// DATEDIFF(part, start, end): the unit boundaries from start to end, a
// 32-bit integer, negative when start is later.
class TQLVExprNodeDateDiffFunction : public TQLVExprNode {
 public:
  TQLVExprNodeDateDiffFunction(TQLVExpression* parentExpr, TQLVDatePart datePart, TQLVExprNodePtr startDate,
                               TQLVExprNodePtr endDate);

  // 12449 without start, 12450 without end. The operands' own values are
  // left as they are.
  TQLVVariant* GetDataValue() override;
  TQLVAdvancedFieldType GetDataType() override { return aftInteger; }
  int32_t GetDataSize() override { return 0; }
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  void Assign(const TQLVExprNode* source) override;
  void Clear() override;
  const char* ClassName() const override { return "TQLVExprNodeDateDiffFunction"; }

  TQLVDatePart DatePart() const { return FDatePart; }

 private:
  TQLVDatePart FDatePart;
  TQLVExprNode* FStartDate = nullptr;
  TQLVExprNode* FEndDate = nullptr;
  // The operands as the arithmetic reads them: it may cast them in place.
  TQLVVariant FStartValue;
  TQLVVariant FEndValue;
};

}  // namespace qlv
