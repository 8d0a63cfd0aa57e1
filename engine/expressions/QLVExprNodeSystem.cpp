/*
 * Answers LASTAUTOINC from a table component that the node opens for itself. The table is opened
 * read-only at construction or in Assign and stays open between evaluations; OpenTable closes and
 * replaces it when it runs again. A copy is made in two steps: CreateNodeOfSameClass gives a node
 * with no table, and Assign must follow before the copy is evaluated.
 */
#include "engine/expressions/QLVExprNodeSystem.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

TQLVExprNodeSystem::TQLVExprNodeSystem(TQLVExpression* parentExpr) : TQLVExprNode(parentExpr, true, false) {}

TQLVExprNodeSystem::TQLVExprNodeSystem(TQLVExpression* parentExpr, TQLVDataOperator op, std::u16string_view tableName,
                                       std::u16string_view columnName, bool inMemory, std::string_view sessionName,
                                       std::string_view databaseName)
    : TQLVExprNode(parentExpr, op, true, false),
      FSessionName(sessionName),
      FDatabaseName(databaseName),
      FTableName(tableName),
      FColumnName(columnName),
      FInMemory(inMemory) {
  OpenTable();
  // The lookup also fills FFieldType, the type GetDataType reports. When this raises, the
  // destructor body does not run, and the unique_ptr alone releases the table.
  if (!FTable->FindFieldDef(FColumnName, FFieldType)) RaiseQLV(30337, msg::SFieldNotFound, {FColumnName});
}

TQLVExprNodeSystem::~TQLVExprNodeSystem() {
  if (!FTable) return;
  try {
    FTable->Close();
  } catch (...) {  // a destructor reports nothing; the component goes anyway
  }
}

void TQLVExprNodeSystem::OpenTable() {
  if (FTable) FTable->Close();
  FTable = CreateScratchTable();
  FTable->SetSessionName(FSessionName);
  FTable->SetTableName(FTableName);
  FTable->SetInMemory(FInMemory);
  if (!FDatabaseName.empty()) FTable->SetDatabaseName(FDatabaseName);
  FTable->SetReadOnly(true);
  FTable->Open();
}

TQLVVariant* TQLVExprNodeSystem::GetDataValue() {
  if (Operator != doLASTAUTOINC) RaiseQLV(30338, msg::SUnknownOperator, {OperatorDisplayName(Operator)});
  Value.SetNull();
  const int64_t last = FTable->LastAutoincValue(FColumnName);
  if (Value.DataType() == bftUnknown) Value.Clear(bftSignedInt64);
  Value.SetAsInt64(last);
  // The result is the node's own Value, so the next evaluation overwrites it.
  return &Value;
}

TQLVExprNodePtr TQLVExprNodeSystem::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return TQLVExprNodePtr(new TQLVExprNodeSystem(parentExpr));
}

void TQLVExprNodeSystem::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  const auto* s = static_cast<const TQLVExprNodeSystem*>(source);
  FSessionName = s->FSessionName;
  FDatabaseName = s->FDatabaseName;
  FTableName = s->FTableName;
  FColumnName = s->FColumnName;
  FInMemory = s->FInMemory;
  FFieldType = s->FFieldType;
  // OpenTable reads the names, so it must come after they are copied.
  OpenTable();
}

}  // namespace qlv
