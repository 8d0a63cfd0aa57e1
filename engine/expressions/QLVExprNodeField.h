// TQLVExprNodeField: a column reference.
//
// Bound to a cursor, the node reads the column from a record buffer (the
// cursor's current one, or the one last given to AssignCursorBuffer): its
// value points into the buffer and is never copied; a set null bit reads
// as null. Bound to a relational operator, it asks the operator for the
// value. Binding again replaces the binding unless DoNotReassign is set.
#pragma once

#include <string>
#include <string_view>

#include "engine/expressions/QLVExprNode.h"

namespace qlv {

class TQLVExprNodeField final : public TQLVExprNode {
 public:
  // With a cursor the node binds at once (30115 for an unknown name).
  TQLVExprNodeField(TQLVExpression* parentExpr, TQLVCursor* cursor, std::u16string_view fieldName,
                    std::u16string_view tableName);
  // Both names are overwritten before their memory goes.
  ~TQLVExprNodeField() override;

  bool IsAssignedToSourceDataset(TQLVAO* ao) override;
  bool IsNodeFieldChildrenLinkedToAOExists(TQLVAO* ao) override { return CanBeAssigned(ao); }
  // 11300 with a buffer but no cursor; 30196 bound to nothing.
  TQLVVariant* GetDataValue() override;
  // Exactly one match among the operator's fields, else 30197.
  void AssignAO(TQLVAO* ao) override;
  // By name among the cursor's fields, else among its visible fields
  // (aliases of a projection); 30202 without a cursor, 30115 when neither
  // has the name.
  void AssignCursor(TQLVCursor* cursor) override;
  // Ignored while bound to an operator.
  void AssignCursorBuffer(uint8_t* buffer) override {
    if (LAO == nullptr) LRecordBuffer = buffer;
  }
  bool TakesRecordBuffer() const override { return true; }
  TQLVAdvancedFieldType GetDataType() override { return FFieldType; }
  int32_t GetDataSize() override { return FFieldSize; }
  bool CanBeAssigned(TQLVAO* ao) override;
  void ReplacePseudonyms(std::span<const TQLVSelectListItem> selectList) override;
  bool ExtractAllExternalFieldNodes(std::vector<TQLVExprNode*>& fieldNodeList,
                                    std::vector<TQLVExprNode*>& constNodeList, TQLVAO* ao) override;
  // Always 11764: a field node left over names an unknown column.
  void CheckInvalidFieldNames() override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  // Copies the names and the binding as well.
  void Assign(const TQLVExprNode* source) override;
  const char* ClassName() const override { return "TQLVExprNodeField"; }

  void FillItem(TQLVSelectListItem& item) const;

  const std::u16string& FieldName() const { return FFieldName; }
  const std::u16string& TableName() const { return FTableName; }
  uint32_t FieldNameCRC() const { return FFieldNameCRC; }
  uint32_t TableNameCRC() const { return FTableNameCRC; }
  int32_t FieldNo() const { return FFieldNo; }
  TQLVBaseFieldType BaseFieldType() const { return FBaseFieldType; }
  int32_t FieldPrecision() const { return FFieldPrecision; }
  bool IsBlob() const { return FIsBlob; }
  // The most characters a text column holds; 0 when not known.
  int32_t CharLength() const { return FCharLength; }
  TQLVCursor* Cursor() const { return LCursor; }
  TQLVAO* AO() const { return LAO; }
  uint8_t* RecordBuffer() const { return LRecordBuffer; }

 private:
  void SetNames(std::u16string_view fieldName, std::u16string_view tableName);
  // "table.column", or ".column" without a table name.
  std::u16string QualifiedName() const;

  TQLVCursor* LCursor = nullptr;
  TQLVAO* LAO = nullptr;
  uint8_t* LRecordBuffer = nullptr;
  std::u16string FTableName;
  uint32_t FTableNameCRC = 0;
  std::u16string FFieldName;
  uint32_t FFieldNameCRC = 0;
  int32_t FFieldNo = -1;
  int32_t FFieldOffsetInBuffer = 0;
  TQLVAdvancedFieldType FFieldType = aftUnknown;
  TQLVBaseFieldType FBaseFieldType = bftUnknown;
  int32_t FFieldSize = 0;
  int32_t FFieldPrecision = 0;
  bool FIsBlob = false;
  int32_t FCharLength = 0;
};

}  // namespace qlv
