// TQLVSQLInsert: INSERT INTO table [(column {, column})]
//   (VALUES (expression {, expression}) | query expression)
//
// One row from the values, or every row of the query, goes into the table
// through a table component opened for the run (a prepared statement run
// again inside a transaction keeps it open until the transaction ends),
// whose post enforces the constraints and commits unless a transaction is
// open. A column list must
// name existing columns and match the values (or the query's columns) in
// number; both are checked before any row is stored. Without VALUES or a
// query (INSERT INTO t) one row of defaults is added.
#pragma once

#include <memory>
#include <vector>

#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVKeptTable.h"
#include "engine/sql/QLVSQLCommand.h"

namespace qlv {

class TDataSet;
class TField;
class TQLVSQLCursorCommand;

class TQLVSQLInsert : public TQLVSQLCommand {
 public:
  TQLVSQLInsert(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams, TQLVStoredFunction* storedFunction);
  ~TQLVSQLInsert() override;

  void Parse() override;
  // RowsAffected: 1 for VALUES, the table's growth for a query.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVSQLInsert"; }

  TQLVWideStringList FieldNames;
  TQLVExpressions FieldValues;
  // The query of INSERT ... SELECT; nullptr for VALUES.
  std::unique_ptr<TQLVSQLCursorCommand> InternalSelecter;

 private:
  // The values after "(", up to the ")" that closes them (current after).
  void ParseValues();
  // The named columns exist and are as many as `valueCount`.
  void CheckColumnList(TQLVTable& table, int32_t valueCount) const;
  void InsertFromQuery(TQLVTable& table);
  // Runs the query, asking for a live result when `live`; `live` then says
  // whether the result is one.
  TDataSet* RunQuery(bool& live);
  // Whether the query's live result reads the table written.
  static bool SameTable(TDataSet* result, TQLVTable* table);
  // The fields the values go to, in order, checked first.
  void ResolveTargetFields(TQLVTable& table);
  void InsertValues(TQLVTable& table);

  std::unique_ptr<std::vector<TQLVExprNode*>> FParamNodes;
  // The component of a run, kept between the runs of a prepared statement
  // while its transaction holds.
  TQLVKeptTable FTable;
  // The fields of FTable the values go to; looked up again with each newly
  // opened component.
  std::vector<TField*> FTargetFields;
  bool FTargetFieldsResolved = false;
  // The query read the table written: each run copies it out first.
  bool FSourceIsTarget = false;
  // What the query's last run asked for: a run again with the other kind
  // of result builds the query anew.
  bool FQueryLive = false;
};

}  // namespace qlv
