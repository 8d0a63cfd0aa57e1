// TQLVSQLUpdate: UPDATE table SET column = expression {, column = expression}
//   [WHERE condition [further clauses of a SELECT]]
//
// The statement rewrites its command into SELECT * FROM table [WHERE ...]
// and runs that query live, its table locked for writing; the rows of the
// live result are then changed. Constant values without row events go in
// one cursor call; otherwise row by row: the rows are fixed (bookmarks)
// before the first change, and every value of a row is evaluated before
// any is stored, so each matching row changes once, as it was.
#pragma once

#include <memory>
#include <vector>

#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVSQLCommand.h"

namespace qlv {

class TQLVDataSet;
class TQLVSQLSelect;

class TQLVSQLUpdate : public TQLVSQLCommand {
 public:
  TQLVSQLUpdate(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams, TQLVStoredFunction* storedFunction);
  ~TQLVSQLUpdate() override;

  void Parse() override;
  // RowsAffected: the rows changed. 12431 when the query's result is not
  // the live table, 11590 for a column the table lacks.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVSQLUpdate"; }

  // Empties the SET lists.
  void Clear();

  TQLVWideStringList FieldNames;
  TQLVExpressions FieldValues;
  std::unique_ptr<TQLVSQLSelect> InternalSelecter;

 private:
  void ParseSetList();
  // Binds the values to the row being changed and answers whether they
  // can go in one call.
  bool PrepareValues(TQLVDataSet& dataset);
  void UpdateAllAtOnce(TQLVDataSet& dataset);
  void UpdateRecordByRecord(TQLVDataSet& dataset);

  std::unique_ptr<std::vector<TQLVExprNode*>> FParamNodes;
};

}  // namespace qlv
