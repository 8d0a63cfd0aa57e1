// TQLVExprNodeAggregated: COUNT(*), COUNT, SUM, AVG, MIN, MAX, STDDEV and
// GROUP_CONCAT over the records of a group, optionally over distinct values.
//
// The grouping operator calls Init once per group, Accumulate once per
// record (or once with the record count when it only counts), then reads
// GetDataValue, as often as it likes. Distinct values and the values of
// STDDEV and GROUP_CONCAT live in a scratch table ordered by value; the
// other aggregates keep no per-value storage.
#pragma once

#include <memory>
#include <string>

#include "engine/expressions/QLVExprNode.h"
#include "engine/expressions/QLVScratchTable.h"

namespace qlv {

class TQLVExprNodeAggregated : public TQLVExprNode {
 public:
  // COUNT(*).
  TQLVExprNodeAggregated(TQLVExpression* parentExpr, TQLVDataOperator op);
  TQLVExprNodeAggregated(TQLVExpression* parentExpr, TQLVDataOperator op, bool aDistinct, TQLVExprNodePtr node,
                         bool aDesc);
  // GROUP_CONCAT with its separator.
  TQLVExprNodeAggregated(TQLVExpression* parentExpr, TQLVDataOperator op, bool aDistinct, TQLVExprNodePtr node1,
                         TQLVExprNodePtr node2, bool aDesc);
  ~TQLVExprNodeAggregated() override;

  bool IsAggregated() override { return true; }
  bool IsCountAll() override { return Operator == doCOUNTALL; }
  // Starts a group; a distinct, STDDEV or GROUP_CONCAT aggregate makes a
  // fresh scratch table (11338 without an argument).
  void Init() override;
  // 30132 (SUM) and 30133 (AVG) for a non-numeric value, 30134 for an
  // operator outside the node's set.
  void Accumulate(int32_t increment) override;
  // The group's result; the accumulated state stays as it is.
  TQLVVariant* GetDataValue() override;
  TQLVAdvancedFieldType GetDataType() override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  // The scratch table is not copied (Init makes a new one).
  void Assign(const TQLVExprNode* source) override;
  const char* ClassName() const override { return "TQLVExprNodeAggregated"; }

  bool Distinct() const { return distinct; }
  bool Desc() const { return desc; }

 private:
  void MakeTempTable();
  // Whether `v` is not in the scratch table yet.
  bool IsNew(const TQLVVariant& v);
  void AddToTable(const TQLVVariant& v);
  // A present value starts the sum: integers as 64-bit ones.
  static void AddToSum(TQLVVariant& sum, const TQLVVariant& v);
  void BuildGroupConcat();
  void StdDev();

  int32_t count = 0;
  double xm = 0;
  bool distinct = false;
  bool desc = false;
  std::unique_ptr<TQLVVariant> AvgSum;
  std::unique_ptr<TQLVScratchTable> FTempTable;
  std::string FGroupConcatSeparatorAnsi;
  std::u16string FGroupConcatSeparatorWide;
  // The text of GROUP_CONCAT is built when read, after values came in.
  bool FConcatStale = false;
  std::string FConcatAnsi;
  std::u16string FConcatWide;
  TQLVVariant FArg;
  TQLVVariant FRead;
};

}  // namespace qlv
