// TQLVExprNodeDateFunction: the current date and time (SYSDATE,
// CURRENT_DATE, CURRENT_TIME), TODATE and TOSTRING through a format model
// compiled once per node, and the parts of a date-time (YEAR .. MSECOND,
// QUARTER, WEEKDAY, DAYOFWEEK, DAYOFYEAR, ISOWEEK, WEEK, DAYNAME,
// MONTHNAME). The operator selects the function; the only child is its
// argument (none for the current time).
#pragma once

#include <string>
#include <string_view>

#include "engine/expressions/QLVDateFormat.h"
#include "engine/expressions/QLVExprNode.h"

namespace qlv {

class TQLVExprNodeDateFunction : public TQLVExprNode {
 public:
  TQLVExprNodeDateFunction(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node,
                           std::u16string_view formatStr);

  // 30130 for an operator that is no date function; 11606 for a date part
  // without argument. A null argument gives null.
  TQLVVariant* GetDataValue() override;
  // 30287 for an operator that is no date function.
  TQLVAdvancedFieldType GetDataType() override;
  // TOSTRING: the format's longest text; the names: 9.
  int32_t GetDataSize() override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  void Assign(const TQLVExprNode* source) override;
  const char* ClassName() const override { return "TQLVExprNodeDateFunction"; }

  const TDateFormater& Formater() const { return DateFormater; }

 private:
  void EvaluateToDate();
  void EvaluateToString();
  void EvaluateDatePart();

  TDateFormater DateFormater;
  // TOSTRING's text, kept between rows so that it is not allocated anew.
  std::u16string FText;
  std::string FNarrow;
};

}  // namespace qlv
