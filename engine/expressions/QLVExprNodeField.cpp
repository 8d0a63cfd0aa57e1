/*
 * Resolves a column name to a field number and reads that column for the current row. AssignCursor
 * and AssignAO are the two ways to bind: each looks the name up, stores the field's number, type
 * and size, and drops the other source. GetDataValue then follows the binding: with a record
 * buffer it reads the row's own bytes, otherwise it asks the operator. Before binding, the names
 * can still be rewritten from a select list, and columns an operator does not know can be
 * collected together with constants that take their place.
 */
#include "engine/expressions/QLVExprNodeField.h"

#include <algorithm>
#include <memory>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Characters a text column holds: its declared size (none for BLOBs).
int32_t TextCharLength(TQLVBaseFieldType t, int32_t declaredSize) {
  return IsStringBaseFieldType(t) && !IsBLOBBaseFieldType(t) ? declaredSize : 0;
}

// The first definition named `name` (the hash first, then the name itself,
// so that two names of one hash are never mixed up); -1 when none.
int32_t FindDef(const TQLVFieldDefs* defs, std::u16string_view name, uint32_t nameCRC) {
  // A missing list counts as no match, so callers can pass on whatever a cursor returns.
  if (defs == nullptr) return -1;
  for (int32_t i = 0; i < defs->GetCount(); ++i)
    if (defs->GetDef(i)->HasName(name, nameCRC)) return i;
  return -1;
}

bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // The length test avoids making two upper-case copies for names that cannot match.
  return a.size() == b.size() && WideUpperCase(a) == WideUpperCase(b);
}

// Restores the cursor's current record buffer on every way out.
class TCurrentBufferSwitch {
 public:
  // The old buffer is saved in the initialiser list, before the body sets the new one.
  TCurrentBufferSwitch(TQLVCursor& cursor, uint8_t* buffer) : FCursor(cursor), FSaved(cursor.CurrentRecordBuffer()) {
    cursor.SetCurrentRecordBuffer(buffer);
  }
  ~TCurrentBufferSwitch() { FCursor.SetCurrentRecordBuffer(FSaved); }
  // A copy would restore the buffer a second time, perhaps after another switch.
  TCurrentBufferSwitch(const TCurrentBufferSwitch&) = delete;
  TCurrentBufferSwitch& operator=(const TCurrentBufferSwitch&) = delete;

 private:
  TQLVCursor& FCursor;
  uint8_t* FSaved;
};

void Wipe(std::u16string& s) {
  // The fill must come before clear, which leaves no characters to overwrite. shrink_to_fit then
  // asks for the memory to be given back.
  std::fill(s.begin(), s.end(), char16_t(0xFFFF));
  s.clear();
  s.shrink_to_fit();
}

}  // namespace

TQLVExprNodeField::TQLVExprNodeField(TQLVExpression* parentExpr, TQLVCursor* cursor, std::u16string_view fieldName,
                                     std::u16string_view tableName)
    : TQLVExprNode(parentExpr, true, false) {
  // The names must be in place before binding, because AssignCursor searches by them.
  SetNames(fieldName, tableName);
  if (cursor != nullptr) AssignCursor(cursor);
}

TQLVExprNodeField::~TQLVExprNodeField() {
  Wipe(FFieldName);
  Wipe(FTableName);
}

// Name and hash change together, since FindDef hands both to HasName and a stale hash would miss
// the field. The views must not point into the node's own names, which are overwritten while the
// views are still being read.
void TQLVExprNodeField::SetNames(std::u16string_view fieldName, std::u16string_view tableName) {
  FFieldName.assign(fieldName);
  FFieldNameCRC = WideNameCRC(fieldName, true);
  FTableName.assign(tableName);
  FTableNameCRC = WideNameCRC(tableName, true);
}

std::u16string TQLVExprNodeField::QualifiedName() const { return FTableName + u"." + FFieldName; }

void TQLVExprNodeField::AssignCursor(TQLVCursor* cursor) {
  // This test comes first, so a node with a fixed binding ignores even a null cursor.
  if (FDoNotReassign) return;
  if (cursor == nullptr) RaiseQLV(30202, msg::SValueIsNull);
  const TQLVFieldDefs* defs = cursor->FieldDefs();
  int32_t fieldNo = FindDef(defs, FFieldName, FFieldNameCRC);
  if (fieldNo < 0) {
    const int32_t visible = FindDef(cursor->VisibleFieldDefs(), FFieldName, FFieldNameCRC);
    // An alias leads to the number of the real field: if visible entry 0 refers to field 4, the
    // node binds to field 4 of the table.
    if (visible >= 0) fieldNo = cursor->VisibleFieldDefs()->GetDef(visible)->FFieldNoReference;
  }
  // A visible definition may name a field the table does not have.
  if (defs == nullptr || fieldNo < 0 || fieldNo >= defs->GetCount()) RaiseQLV(30115, msg::SFieldNotFound, {FFieldName});
  // The checks are behind us here, so a failed lookup leaves the earlier binding untouched.
  const TQLVFieldDef& def = *defs->GetDef(fieldNo);
  FFieldNo = fieldNo;
  FFieldOffsetInBuffer = def.FMemoryOffset;
  FFieldType = def.FAdvancedFieldType;
  FBaseFieldType = def.FBaseFieldType;
  FIsBlob = IsBLOBBaseFieldType(def.FBaseFieldType);
  FFieldSize = def.FMemoryDataSize;
  FCharLength = TextCharLength(def.FBaseFieldType, def.FFieldSize);
  LCursor = cursor;
  // The operator must be cleared first, because AssignCursorBuffer ignores the buffer while one is
  // set.
  LAO = nullptr;
  AssignCursorBuffer(cursor->CurrentRecordBuffer());
}

void TQLVExprNodeField::AssignAO(TQLVAO* ao) {
  if (FDoNotReassign) return;
  LCursor = nullptr;
  // GetDataValue looks at the buffer before the operator, so a buffer left here would hide the new
  // binding.
  LRecordBuffer = nullptr;
  LAO = ao;
  // A null operator only unbinds the node; its names and field data stay.
  if (ao == nullptr) return;
  std::vector<int32_t> matches;
  const int32_t n = ao->FieldExists(FFieldName, FTableName, true, &matches, true);
  if (n != 1 || matches.size() != 1) RaiseQLV(30197, msg::SFieldNotFound, {QualifiedName()});
  FFieldNo = matches[0];
  FFieldOffsetInBuffer = 0;
  FFieldType = ao->GetFieldType(FFieldNo);
  FFieldSize = ao->GetFieldSize(FFieldNo);
  FFieldPrecision = ao->GetFieldPrecision(FFieldNo);
  FBaseFieldType = AdvancedToBaseFieldType(FFieldType);
  FIsBlob = IsBLOBBaseFieldType(FBaseFieldType);
  FCharLength = TextCharLength(FBaseFieldType, FFieldSize);
}

TQLVVariant* TQLVExprNodeField::GetDataValue() {
  if (LRecordBuffer != nullptr) {
    // An unbound node has no null bit to read.
    if (FFieldNo < 0) RaiseQLV(11300, msg::SNilPointer);
    // The record starts with one null bit per field, lowest bit first: field 10 is bit 2 of byte
    // 1. A null is answered before the cursor is needed.
    if ((LRecordBuffer[FFieldNo / 8] >> (FFieldNo % 8)) & 1) {
      Value.SetNull();
      return &Value;
    }
    if (LCursor == nullptr) RaiseQLV(11300, msg::SNilPointer);
    if (FIsBlob) {
      // GetBLOBValue takes no buffer, so the cursor is pointed at this node's row for the length
      // of the call. The old buffer returns even if the call throws.
      TCurrentBufferSwitch use(*LCursor, LRecordBuffer);
      LCursor->GetBLOBValue(Value, FFieldNo);
    } else {
      // The value is good only as long as the buffer holds this row.
      Value.SetData(LRecordBuffer + FFieldOffsetInBuffer, FFieldSize, FBaseFieldType, false);
    }
    return &Value;
  }
  if (LAO == nullptr || FFieldNo == -1) RaiseQLV(30196, msg::SDatasetAndAONotAssigned);
  LAO->GetFieldValue(Value, FFieldNo, true, true);
  return &Value;
}

bool TQLVExprNodeField::CanBeAssigned(TQLVAO* ao) {
  // Unlike AssignAO, an unknown or ambiguous name just gives false, and the binding is not
  // touched.
  return ao != nullptr && ao->FieldExists(FFieldName, FTableName, false, nullptr, false) == 1;
}

bool TQLVExprNodeField::IsAssignedToSourceDataset(TQLVAO* ao) {
  if (ao == nullptr || ao != LAO) return false;
  const TQLVCursor* source = ao->SourceCursor();
  // The table name plays no part in this search, only the column name.
  return source != nullptr && FindDef(source->FieldDefs(), FFieldName, FFieldNameCRC) >= 0;
}

void TQLVExprNodeField::ReplacePseudonyms(std::span<const TQLVSelectListItem> selectList) {
  for (const TQLVSelectListItem& item : selectList) {
    // Only names without a table are replaced. Once a match brings a table name, the remaining
    // items are skipped by the same test; if it brings none, they are compared with the new field
    // name.
    if (item.IsExpression || !FTableName.empty() || !SameNameIgnoringCase(FFieldName, item.Pseudonym)) continue;
    const std::u16string fieldName = item.FieldName, tableName = item.TableName;
    SetNames(fieldName, tableName);
  }
}

bool TQLVExprNodeField::ExtractAllExternalFieldNodes(std::vector<TQLVExprNode*>& fieldNodeList,
                                                     std::vector<TQLVExprNode*>& constNodeList, TQLVAO* ao) {
  // A column this operator can supply is not external.
  if (CanBeAssigned(ao)) return false;
  auto placeholder = std::make_unique<TQLVExprNodeConst>(LParentExpr, true, false);
  // Room is made before either list grows, so the last push_back cannot fail and both lists gain
  // one entry or neither does. Until release, the unique_ptr frees the constant on failure;
  // afterwards the list holds a plain pointer.
  constNodeList.reserve(constNodeList.size() + 1);
  fieldNodeList.push_back(this);
  constNodeList.push_back(placeholder.release());
  return true;
}

void TQLVExprNodeField::CheckInvalidFieldNames() {
  RaiseQLV(11764, msg::SFieldNotFound, {FTableName.empty() ? FFieldName : QualifiedName()});
}

TQLVExprNodePtr TQLVExprNodeField::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  // A null cursor keeps the constructor from binding, which the empty name could not do.
  return std::make_unique<TQLVExprNodeField>(parentExpr, nullptr, u"", u"");
}

void TQLVExprNodeField::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  const auto& s = static_cast<const TQLVExprNodeField&>(*source);
  // Only the pointers are copied, so both nodes read the same cursor, operator and row buffer, and
  // neither frees them.
  LCursor = s.LCursor;
  LAO = s.LAO;
  LRecordBuffer = s.LRecordBuffer;
  FTableName = s.FTableName;
  FTableNameCRC = s.FTableNameCRC;
  FFieldName = s.FFieldName;
  FFieldNameCRC = s.FFieldNameCRC;
  FFieldNo = s.FFieldNo;
  FFieldOffsetInBuffer = s.FFieldOffsetInBuffer;
  FFieldType = s.FFieldType;
  FBaseFieldType = s.FBaseFieldType;
  FFieldSize = s.FFieldSize;
  FFieldPrecision = s.FFieldPrecision;
  FIsBlob = s.FIsBlob;
  FCharLength = s.FCharLength;
}

void TQLVExprNodeField::FillItem(TQLVSelectListItem& item) const {
  item.TableName = FTableName;
  item.FieldName = FFieldName;
  // Pseudonym and IsExpression keep what the caller put there.
  item.ValueExpr = nullptr;
}

}  // namespace qlv
