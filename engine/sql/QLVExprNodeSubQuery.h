// TQLVExprNodeSubQuery: a SELECT inside an expression: a scalar value,
// IN and NOT IN, EXISTS and NOT EXISTS, or a comparison with ANY or ALL.
//
// The node owns its statement and prepares it on first use: it builds the
// statement's operator tree and learns whether the tree refers to columns
// of the enclosing query (correlated). An uncorrelated sub-query runs once,
// at preparation; a correlated one runs again for every evaluation, with
// the outer columns taken from the operator, cursor or record buffer the
// node is bound to. After each run the node keeps what its operator needs
// (whether there is a row, the first value, or the first column's values),
// so evaluations read no table. New values of the statement's parameters
// (which the enclosing statement's parameter list reaches through the
// node) make an uncorrelated sub-query run again.
//
// Comparisons are never null, as elsewhere in the engine, except that ANY
// and ALL give null when a null took part and decided nothing: = ANY over
// (NULL, 2) is null for 1 and true for 2. IN finds a null source among
// null values. Over an empty result IN is false, ALL true, ANY false.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expressions/QLVExprNode.h"

namespace qlv {

class TQLVHeldSubQueries;
class TQLVSQLCursorCommand;

class TQLVExprNodeSubQuery final : public TQLVExprNode {
 public:
  // `query` is the parsed sub-query statement, taken over. 10850 when IN,
  // ANY or ALL come without `sourceNode` (their left operand).
  TQLVExprNodeSubQuery(TQLVExpression* parentExpr, TQLVDataOperator op, std::unique_ptr<TQLVSQLCursorCommand> query,
                       bool bNot, TQLVExprNodePtr sourceNode, TQLVDataOperator comparisonOperator,
                       bool caseInsensitive, bool partialKey);
  ~TQLVExprNodeSubQuery() override;

  TQLVVariant* GetDataValue() override;
  bool GetBooleanValue() override;
  void AssignAO(TQLVAO* ao) override;
  void AssignCursor(TQLVCursor* cursor) override;
  void AssignCursorBuffer(uint8_t* buffer) override;
  bool TakesRecordBuffer() const override { return true; }
  // A prepared EXISTS reads the outer columns its statement names, when
  // each is a column of `cursor` and the statement holds no sub-query of
  // its own; anything else may read more.
  bool RecordFieldsRead(const TQLVCursor* cursor, std::vector<int32_t>& fieldNos) const override;
  TQLVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  // Becomes an unprepared copy of `source`.
  void Assign(const TQLVExprNode* source) override;
  void UpdateExpressionParams() override;
  bool IsCorrelatedSubQuery() override { return Correlated(); }
  // The node's own operand's parameters and those of its statement, so
  // that new values reach the statement too.
  void ExtractAllParameterNodes(std::vector<TQLVExprNode*>& nodeList) override;
  const char* ClassName() const override { return "TQLVExprNodeSubQuery"; }

  // The boolean answer, and with `storeValue` the value too, from the
  // results of the last run.
  void CalculateResult(bool storeValue);
  bool Correlated();
  bool Prepared() const { return FPrepared; }
  TQLVSQLCursorCommand* Query() const { return FQuery.get(); }
  bool Not() const { return FNot; }
  TQLVDataOperator ComparisonOperator() const { return FComparisonOperator; }

  // From its next run on, the statement keeps its tables locked until
  // `holder` releases it (the enclosing statement's run ends).
  void HoldTables(TQLVHeldSubQueries& holder);
  // Unlocks the statement's tables; runs lock them per run again.
  void ReleaseTables() noexcept;

  // Runs of sub-queries in this process, for tests and diagnostics.
  static int64_t ExecutionCount() { return FExecutions.load(); }

 private:
  void Prepare();
  // Runs the statement and keeps what the operator reads of its result.
  void Execute();
  // EXISTS and NOT EXISTS of a correlated run: whether there is a row,
  // found without running the statement where its table's index tells
  // (TQLVSQLCursorCommand::ProbeSubQuery); false when a run must tell.
  bool Probe();
  // Binds the outer columns of a correlated tree to what the node is bound
  // to.
  void LinkOuterColumns();
  // 12423 without a tree, 12426 before the node is bound.
  void CheckCorrelatedRun();
  bool CompareHolds(TQLVCompareResult result) const;
  // Whether a parameter of the statement has another value than in its
  // last run.
  bool ParamsChanged() const;

  bool FResult = false;
  std::unique_ptr<TQLVSQLCursorCommand> FQuery;
  bool FNot = false;
  TQLVExprNode* FSourceNode = nullptr;  // one of the children
  TQLVAdvancedFieldType FDataType = aftUnknown;
  TQLVBaseFieldType FBaseType = bftUnknown;
  int32_t FDataSize = 0;
  bool FPrepared = false;
  bool FCorrelated = false;
  TQLVAO* LAO = nullptr;
  TQLVCursor* LCursor = nullptr;
  uint8_t* LBuffer = nullptr;
  int32_t FResultFieldNo = -1;
  TQLVDataOperator FComparisonOperator = doEQ;
  TQLVHeldSubQueries* FHolder = nullptr;

  // The last run's result: whether it had a row, its first value, and for
  // IN, ANY and ALL the first column (sorted for IN).
  bool FHasRow = false;
  TQLVVariant FFirstValue;
  std::vector<std::unique_ptr<TQLVVariant>> FColumn;
  // The statement's parameter nodes (not owned) and their values in the
  // last run.
  std::vector<TQLVExprNode*> FParamNodes;
  std::vector<std::unique_ptr<TQLVVariant>> FParamValues;

  static std::atomic<int64_t> FExecutions;
};

}  // namespace qlv
