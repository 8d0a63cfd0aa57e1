// TQLVSQLDelete: DELETE FROM table [WHERE condition [further clauses of a
// SELECT]]
//
// The command becomes SELECT * FROM table ..., run live with its table
// locked for writing; its rows go in one cursor call, or one by one when
// the database component has row events for deletes.
#pragma once

#include <memory>
#include <vector>

#include "engine/sql/QLVSQLCommand.h"

namespace qlv {

class TQLVDataSet;
class TQLVSQLSelect;

class TQLVSQLDelete : public TQLVSQLCommand {
 public:
  TQLVSQLDelete(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams, TQLVStoredFunction* storedFunction);
  ~TQLVSQLDelete() override;

  void Parse() override;
  // RowsAffected: the rows deleted. 12431 when the query's result is not
  // the live table.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVSQLDelete"; }

  std::unique_ptr<TQLVSQLSelect> InternalSelecter;
  bool FullDelete = false;

 private:
  void DeleteAllAtOnce(TQLVDataSet& dataset);
  void DeleteRecordByRecord(TQLVDataSet& dataset);

  std::unique_ptr<std::vector<TQLVExprNode*>> FParamNodes;
};

}  // namespace qlv
