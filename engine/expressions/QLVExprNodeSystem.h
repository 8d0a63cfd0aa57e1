// TQLVExprNodeSystem: a system value, LASTAUTOINC(table, column): the last
// auto-increment value of a table column, read through a table component
// the node keeps open for its life.
#pragma once

#include <memory>
#include <string>

#include "engine/expressions/QLVExprNode.h"
#include "engine/expressions/QLVScratchTable.h"

namespace qlv {

class TQLVExprNodeSystem : public TQLVExprNode {
 public:
  // Opens the table read-only; 30337 when it has no such column. Errors of
  // the table component pass through.
  TQLVExprNodeSystem(TQLVExpression* parentExpr, TQLVDataOperator op, std::u16string_view tableName,
                     std::u16string_view columnName, bool inMemory, std::string_view sessionName,
                     std::string_view databaseName);
  ~TQLVExprNodeSystem() override;

  // 30338 for an operator other than LASTAUTOINC.
  TQLVVariant* GetDataValue() override;
  TQLVAdvancedFieldType GetDataType() override { return FFieldType; }
  int32_t GetDataSize() override { return 0; }
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  // Copies the names and opens its own table by them.
  void Assign(const TQLVExprNode* source) override;
  const char* ClassName() const override { return "TQLVExprNodeSystem"; }

 private:
  // An empty node for copies: no table opened yet.
  explicit TQLVExprNodeSystem(TQLVExpression* parentExpr);
  void OpenTable();

  std::string FSessionName;
  std::string FDatabaseName;
  std::u16string FTableName;
  std::u16string FColumnName;
  bool FInMemory = false;
  std::unique_ptr<TQLVScratchTable> FTable;
  TQLVAdvancedFieldType FFieldType = aftUnknown;
};

}  // namespace qlv
