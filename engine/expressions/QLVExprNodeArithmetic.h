// TQLVExprNodeArithmetic: the arithmetic and bitwise operators and the
// numeric and mathematical functions.
//
// Each evaluation takes the first operand into the node's value (numbers
// copied into its own buffer, anything else linked) and computes in place
// with the typed value's operations, so numbers never allocate; two
// integer operands of +, - and * meet straight in the node's value. CUMSUM
// and CUMPROD keep a running total across evaluations; a copy of the node
// starts a new one.
#pragma once

#include <memory>

#include "engine/expressions/QLVExprNode.h"

namespace qlv {

class TQLVExprNodeArithmetic final : public TQLVExprNode {
 public:
  // `node` is the first operand; the parser adds the others.
  TQLVExprNodeArithmetic(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node);
  ~TQLVExprNodeArithmetic() override;

  // 30121 for an operator outside the node's set; the mathematical
  // functions and the running totals check their operand count first. An
  // operand the parser left out reads as null.
  TQLVVariant* GetDataValue() override;
  TQLVAdvancedFieldType GetDataType() override;
  // 324 for the text results of ROUND and TRUNCATE with decimals.
  int32_t GetDataSize() override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  // The running total is not copied.
  void Assign(const TQLVExprNode* source) override;
  const char* ClassName() const override { return "TQLVExprNodeArithmetic"; }

 private:
  const TQLVVariant& Operand(int32_t i);
  // Value := `v`: a fixed-size value copied into the value's own buffer,
  // anything else linked.
  void Take(const TQLVVariant& v);
  // Value := the first operand, as Take.
  void TakeFirst();
  // Value := Value + `v`: texts join (a null one counting as empty), any
  // other null term gives null.
  void AddOperand(const TQLVVariant& v);
  // ADD, SUB and MUL of exactly two operands: both are evaluated first, so
  // that two integers need not pass through the node's value on the way.
  TQLVVariant* BinaryValue();
  // A copy of operand `i` the typed value's operation may cast in place,
  // leaving the child's own value alone.
  TQLVVariant& ScratchOf(int32_t i);
  void CheckCount(int32_t code, int32_t expected);
  void RunningTotal(bool product);

  std::unique_ptr<TQLVVariant> FPriorValue;
  TQLVVariant FScratch;
  TQLVVariant FMissing;
};

}  // namespace qlv
