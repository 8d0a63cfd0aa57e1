#include "engine/expressions/QLVExprNodeComparison.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExprNodeArithmetic.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVMetaObjectDef.h"
#include "engine/values/QLVValueConvert.h"

namespace qlv {

namespace {

TQLVExprNodeField* AsField(TQLVExprNode* node) { return ExactNodeCast<TQLVExprNodeField>(node); }
TQLVExprNodeConst* AsConst(TQLVExprNode* node) { return ExactNodeCast<TQLVExprNodeConst>(node); }

// A value an index key can be built from before the scan starts.
bool IsKnownValue(TQLVExprNode* node) {
  return node != nullptr && (AsConst(node) != nullptr || node->IsStoredFunctionVariable());
}

// A value an index key can be computed from before the scan starts: a known
// value, or sums, differences and products of them (a correlated
// sub-query's outer column arrives as a constant, often inside such a
// term). Operators that can fail or change between evaluations stay out.
bool IsKeyValue(TQLVExprNode* node) {
  if (IsKnownValue(node)) return true;
  auto* arithmetic = ExactNodeCast<TQLVExprNodeArithmetic>(node);
  if (arithmetic == nullptr || arithmetic->ChildrenCount() != 2) return false;
  const TQLVDataOperator op = arithmetic->DataOperator();
  if (op != doADD && op != doSUB && op != doMUL) return false;
  return IsKeyValue(arithmetic->Child(0)) && IsKeyValue(arithmetic->Child(1));
}

bool IsIndexOperator(TQLVDataOperator op) { return op == doEQ || op == doGT || op == doLT || op == doGE || op == doLE; }

TQLVDataOperator Mirrored(TQLVDataOperator op) {
  switch (op) {
    case doGT: return doLT;
    case doLT: return doGT;
    case doGE: return doLE;
    case doLE: return doGE;
    default: return op;
  }
}

// Whether a column of integer type `t` stores `x` as it is.
bool IntegerTypeHolds(TQLVBaseFieldType t, int64_t x) {
  auto within = [x](auto lo, auto hi) { return x >= static_cast<int64_t>(lo) && x <= static_cast<int64_t>(hi); };
  switch (t) {
    case bftSignedInt8: return within(INT8_MIN, INT8_MAX);
    case bftSignedInt16: return within(INT16_MIN, INT16_MAX);
    case bftSignedInt32: return within(INT32_MIN, INT32_MAX);
    case bftUnsignedInt8: return within(0, UINT8_MAX);
    case bftUnsignedInt16: return within(0, UINT16_MAX);
    case bftUnsignedInt32: return within(0, UINT32_MAX);
    default: return true;  // 64 bits
  }
}

// Whether `column` is the field's column, with the index's case rule for
// texts. The names' hashes were taken when they were set; the names are
// compared only on a matching hash, and without copies.
bool IsIndexColumnOf(const TQLVIndexColumn& column, const TQLVExprNodeField& field, bool caseInsensitive) {
  if (column.NameCRC() != field.FieldNameCRC() || !SameObjectName(column.FieldName(), field.FieldName())) return false;
  return !IsStringBaseFieldType(field.BaseFieldType()) || (column.FCaseInsensitive != 0) == caseInsensitive;
}

// Whether a key of the column's type holds `v` exactly, so that a scan of
// the index finds the rows the comparison itself would accept.
bool ColumnHoldsUnchanged(const TQLVVariant& v, const TQLVExprNodeField& field) {
  if (v.IsNull() || v.IsBlob() || field.IsBlob()) return false;
  const TQLVBaseFieldType ft = field.BaseFieldType();
  const TQLVBaseFieldType vt = v.DataType();
  if (IsStringBaseFieldType(ft) || IsStringBaseFieldType(vt)) {
    // Texts meet texts of the same width only, and a key cut to the
    // column's width would find other rows.
    if (!IsStringBaseFieldType(ft) || !IsStringBaseFieldType(vt) || !IsSameStringKind(ft, vt)) return false;
    return field.CharLength() <= 0 || v.StrLen() <= field.CharLength();
  }
  if (vt == ft) return true;
  // Every integer type widens to 64 bits exactly: the column's range
  // decides, without a trial cast there and back.
  if (IsIntegerBaseFieldType(vt) && IsIntegerBaseFieldType(ft)) return IntegerTypeHolds(ft, v.AsInt64());
  if (GetCommonBaseFieldType(vt, ft) == bftUnknown) return false;
  try {
    TQLVVariant key(vt), back(vt);
    key.Assign(&v, true);
    key.Cast(ft);
    back.Assign(&key, true);
    back.Cast(vt);
    return !key.IsNull() && back.Compare(v) == cmprEqual;
  } catch (...) {
    return false;  // out of the column type's range, or no such conversion
  }
}

}  // namespace

TQLVExprNodeComparison::TQLVExprNodeComparison(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node1,
                                               TQLVExprNodePtr node2, bool trueFalseNullLogic, bool caseInsensitive,
                                               bool partialKey)
    : TQLVExprNode(parentExpr, op, std::move(node1), std::move(node2), caseInsensitive, partialKey),
      F3ValueLogic(trueFalseNullLogic) {
  // For = the value searched for is compared last: a column written second
  // moves left, and so does anything written after a constant or parameter
  // (a Locate's search value comes first). A partial key then takes the
  // value's length, as a dataset filter means it: UPPER(NAME) = 'AB' and
  // 'AB' = UPPER(NAME) both find the names that begin with AB.
  TQLVExprNode* first = OperandAt(0);
  TQLVExprNode* second = OperandAt(1);
  FOperandsSwapped = op == doEQ && second != nullptr && AsField(first) == nullptr &&
                     (AsField(second) != nullptr || (IsKnownValue(first) && !IsKnownValue(second)));
  SetLogicalValue(false);
}

void TQLVExprNodeComparison::AdjustConstantTypes() {
  TQLVExprNodeField* field = nullptr;
  TQLVExprNodeConst* constant = nullptr;
  for (auto& c : Children) {
    if (auto* f = AsField(c.get())) field = f;
    if (auto* k = AsConst(c.get())) constant = k;
  }
  if (field == nullptr || constant == nullptr) return;
  const TQLVAdvancedFieldType ft = field->GetDataType();
  const TQLVAdvancedFieldType kt = constant->GetDataType();
  if ((ft == aftChar || ft == aftString) && (kt == aftWideChar || kt == aftWideString || kt == aftWideMemo))
    constant->GetDataValue()->Cast(bftVarchar);
}

TQLVVariant* TQLVExprNodeComparison::GetDataValue() {
  SetLogicalValue(GetBooleanValue());
  return &Value;
}

bool TQLVExprNodeComparison::GetBooleanValue() {
  TQLVExprNode* node1 = Node1();
  TQLVExprNode* node2 = Node2();
  if (node1 == nullptr) RaiseQLV(12384, msg::SNilPointer);
  if (Operator == doISNULL || Operator == doISNOTNULL) {
    const TQLVVariant* v = node1->GetDataValue();
    const bool isNull = v == nullptr || v->IsNull();
    return Operator == doISNULL ? isNull : !isNull;
  }
  if (node2 == nullptr) RaiseQLV(12384, msg::SNilPointer);
  const TQLVVariant* left = node1->GetDataValue();
  const TQLVVariant* right = node2->GetDataValue();
  if (left == nullptr || right == nullptr) RaiseQLV(12384, msg::SNilPointer);
  const TQLVCompareResult r = left->Compare(*right, F3ValueLogic, FCaseInsensitive, FPartialKey);
  switch (Operator) {
    case doEQ: return r == cmprEqual;
    case doNE: return r != cmprEqual;
    case doGT: return r == cmprGreater;
    case doLT: return r == cmprLower;
    case doGE: return r == cmprEqual || r == cmprGreater;
    case doLE: return r == cmprEqual || r == cmprLower;
    default: RaiseQLV(12383, msg::SUnknownOperator, {OperatorDisplayName(Operator)});
  }
}

bool TQLVExprNodeComparison::IsJoinCondition(TQLVAO* ao1, TQLVAO* ao2) {
  if (Operator != doEQ || ChildrenCount() != 2) return false;
  TQLVExprNodeField* a = AsField(Child(0));
  TQLVExprNodeField* b = AsField(Child(1));
  if (a == nullptr || b == nullptr) return false;
  auto found = [](TQLVAO* ao, const TQLVExprNodeField& f) {
    return ao != nullptr && ao->FieldExists(f.FieldName(), f.TableName(), true, nullptr, false) > 0;
  };
  const bool a1 = found(ao1, *a), a2 = found(ao2, *a), b1 = found(ao1, *b), b2 = found(ao2, *b);
  return (a1 && !a2 && b2 && !b1) || (a2 && !a1 && b1 && !b2);
}

TQLVExprNodePtr TQLVExprNodeComparison::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return std::make_unique<TQLVExprNodeComparison>(parentExpr, doUNDEFINED, nullptr, nullptr, false, true, false);
}

void TQLVExprNodeComparison::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  const auto& s = static_cast<const TQLVExprNodeComparison&>(*source);
  F3ValueLogic = s.F3ValueLogic;
  FCaseInsensitive = s.FCaseInsensitive;
  FOperandsSwapped = s.FOperandsSwapped;
}

TQLVExprNode* TQLVExprNodeComparison::FindComaprisonEQWithField(uint32_t fieldNameCRC, TQLVExprNode*& node1,
                                                                TQLVExprNode*& node2) {
  TQLVExprNodeField* f = AsField(Node1());
  if (f == nullptr || f->FieldNameCRC() != fieldNameCRC) return nullptr;
  node1 = Node1();
  node2 = Node2();
  return this;
}

bool TQLVExprNodeComparison::IndexOperands(TQLVExprNodeField*& field, TQLVExprNode*& value, bool& fieldOnRight) const {
  field = nullptr;
  value = nullptr;
  fieldOnRight = false;
  if (ChildrenCount() != 2) return false;
  TQLVExprNode* first = Child(0);
  TQLVExprNode* second = Child(1);
  // A node is never both a column and a known value, so the order of the
  // tests is free: the column as written first, the common case, goes first.
  if (TQLVExprNodeField* f = AsField(first); f != nullptr) {
    if (IsKeyValue(second)) {
      field = f;
      value = second;
    }
  } else if (TQLVExprNodeField* g = AsField(second); g != nullptr && IsKeyValue(first)) {
    field = g;
    value = first;
    fieldOnRight = true;
  }
  return field != nullptr && value != nullptr;
}

bool TQLVExprNodeComparison::CanUseIndex(const TQLVIndexDef* indexDef) {
  if (indexDef == nullptr || indexDef->ColumnCount() == 0 || FPartialKey || !IsIndexOperator(Operator)) return false;
  TQLVExprNodeField* field;
  TQLVExprNode* value;
  bool fieldOnRight;
  if (!IndexOperands(field, value, fieldOnRight)) return false;
  if (!IsIndexColumnOf(indexDef->GetIndexColumn(0), *field, FCaseInsensitive)) return false;
  const TQLVVariant* v = value->GetDataValue();
  return v != nullptr && ColumnHoldsUnchanged(*v, *field);
}

void TQLVExprNodeComparison::AddAsIndexScanCondition(TQLVScanSearchConditionArray& scanConditions,
                                                     const TQLVIndexDef* indexDef, TQLVExtractedConditionsInfo& info,
                                                     TQLVExpression* expression) {
  TQLVExprNodeField* field;
  TQLVExprNode* value;
  bool fieldOnRight;
  if (!IndexOperands(field, value, fieldOnRight)) RaiseQLV(20055, msg::SPointerIsNil);
  if (field->Cursor() == nullptr) RaiseQLV(20054, msg::SPointerIsNil);
  if (indexDef == nullptr || indexDef->ColumnCount() == 0) RaiseQLV(20057, msg::SInvalidIndexForSearch);
  AppendScanCondition(scanConditions, *indexDef, info, expression, *field, *value, fieldOnRight);
}

bool TQLVExprNodeComparison::AddAsScanConditionOfFirstUsableIndex(const TQLVIndexDefs& indexDefs,
                                                                  TQLVScanSearchConditionArray& scanConditions,
                                                                  TQLVExtractedConditionsInfo& info,
                                                                  TQLVExpression* expression) {
  if (FPartialKey || !IsIndexOperator(Operator)) return false;
  TQLVExprNodeField* field;
  TQLVExprNode* value;
  bool fieldOnRight;
  if (!IndexOperands(field, value, fieldOnRight)) return false;
  for (int32_t i = 0; i < indexDefs.Count(); ++i) {
    const TQLVIndexDef* def = indexDefs.GetIndexDef(i);
    if (def == nullptr || def->ColumnCount() == 0 || !IsIndexColumnOf(def->GetIndexColumn(0), *field, FCaseInsensitive))
      continue;
    // Whether the value fits depends on the column alone, not on the index.
    const TQLVVariant* v = value->GetDataValue();
    if (v == nullptr || !ColumnHoldsUnchanged(*v, *field)) return false;
    if (field->Cursor() == nullptr) RaiseQLV(20054, msg::SPointerIsNil);
    AppendScanCondition(scanConditions, *def, info, expression, *field, *value, fieldOnRight);
    return true;
  }
  return false;
}

bool TQLVExprNodeComparison::MakeEqualityKey(const TQLVIndexDef& indexDef, uint8_t* keyBuffer) {
  return IsEqualityOn(indexDef) && WriteEqualityKey(keyBuffer);
}

bool TQLVExprNodeComparison::IsEqualityOn(const TQLVIndexDef& indexDef) const {
  if (Operator != doEQ || FPartialKey || indexDef.ColumnCount() == 0) return false;
  TQLVExprNodeField* field;
  TQLVExprNode* value;
  bool fieldOnRight;
  if (!IndexOperands(field, value, fieldOnRight) || field->Cursor() == nullptr) return false;
  return IsIndexColumnOf(indexDef.GetIndexColumn(0), *field, FCaseInsensitive);
}

bool TQLVExprNodeComparison::IsExactEqualityOn(const TQLVIndexDef& indexDef) const {
  TQLVExprNodeField* field;
  TQLVExprNode* value;
  bool fieldOnRight;
  // Integers compare as the index orders them: no case rule, no padding,
  // no rounding (a value the column does not hold exactly writes no key).
  return IsEqualityOn(indexDef) && IndexOperands(field, value, fieldOnRight) &&
         IsIntegerBaseFieldType(field->BaseFieldType());
}

bool TQLVExprNodeComparison::WriteEqualityKey(uint8_t* keyBuffer) {
  TQLVEqualityOperands operands;
  return EqualityOperands(operands) && WriteEqualityKey(operands, keyBuffer);
}

bool TQLVExprNodeComparison::EqualityOperands(TQLVEqualityOperands& operands) const {
  bool fieldOnRight;
  return IndexOperands(operands.Field, operands.Value, fieldOnRight);
}

bool TQLVExprNodeComparison::WriteEqualityKey(const TQLVEqualityOperands& operands, uint8_t* keyBuffer) {
  TQLVExprNodeField* field = operands.Field;
  if (field == nullptr || operands.Value == nullptr || field->Cursor() == nullptr) return false;
  const TQLVVariant* v = operands.Value->GetDataValue();
  if (v == nullptr) return false;
  // An integer into an integer column: the store itself refuses a value
  // out of the column's range, as ColumnHoldsUnchanged would.
  if (!v->IsNull() && IsIntegerBaseFieldType(v->DataType()) && IsIntegerBaseFieldType(field->BaseFieldType()))
    return field->Cursor()->SetIntegerFieldValue(v->AsInt64(), field->FieldNo(), keyBuffer);
  if (!ColumnHoldsUnchanged(*v, *field)) return false;
  WriteKeyValue(*field, *v, keyBuffer);
  return true;
}

void TQLVExprNodeComparison::WriteKey(TQLVExprNodeField& field, TQLVExprNode& value, uint8_t* keyBuffer) {
  const TQLVVariant* v = value.GetDataValue();
  if (v == nullptr) RaiseQLV(20055, msg::SPointerIsNil);
  WriteKeyValue(field, *v, keyBuffer);
}

void TQLVExprNodeComparison::WriteKeyValue(TQLVExprNodeField& field, const TQLVVariant& v, uint8_t* keyBuffer) {
  // An integer into an integer column: the bytes the cast would store,
  // without a value to cast (a key is written for every outer row).
  if (!v.IsNull() && IsIntegerBaseFieldType(v.DataType()) &&
      field.Cursor()->SetIntegerFieldValue(v.AsInt64(), field.FieldNo(), keyBuffer))
    return;
  // The cursor casts the value it stores in place: it gets a link to
  // cast, which leaves the constant's own bytes and type alone.
  TQLVVariant keyValue;
  keyValue.Assign(&v, false);
  field.Cursor()->SetFieldValue(keyValue, field.FieldNo(), true, keyBuffer);
}

void TQLVExprNodeComparison::AppendScanCondition(TQLVScanSearchConditionArray& scanConditions,
                                                 const TQLVIndexDef& indexDef, TQLVExtractedConditionsInfo& info,
                                                 TQLVExpression* expression, TQLVExprNodeField& field,
                                                 TQLVExprNode& value, bool fieldOnRight) {
  const TQLVDataOperator op = fieldOnRight ? Mirrored(Operator) : Operator;
  TQLVSearchCondition condition;
  switch (op) {
    case doEQ: condition = scEqual; break;
    case doGT: condition = scGreater; break;
    case doLT: condition = scLower; break;
    case doGE: condition = scGreaterEqual; break;
    case doLE: condition = scLowerEqual; break;
    default: RaiseQLV(12383, msg::SUnknownOperator, {OperatorDisplayName(Operator)});
  }
  AppendBoundCondition(scanConditions, indexDef, info, expression, this, field, value, condition, FKeyBuffer);
}

const TQLVIndexDef* TQLVExprNodeComparison::IndexForBound(const TQLVIndexDefs& indexDefs, TQLVExprNode* column,
                                                          TQLVExprNode* value, bool caseInsensitive) {
  TQLVExprNodeField* field = AsField(column);
  if (field == nullptr || !IsKeyValue(value)) return nullptr;
  for (int32_t i = 0; i < indexDefs.Count(); ++i) {
    const TQLVIndexDef* def = indexDefs.GetIndexDef(i);
    if (def == nullptr || def->ColumnCount() == 0 || !IsIndexColumnOf(def->GetIndexColumn(0), *field, caseInsensitive))
      continue;
    // Whether the value fits depends on the column alone, not on the index.
    const TQLVVariant* v = value->GetDataValue();
    return v != nullptr && ColumnHoldsUnchanged(*v, *field) ? def : nullptr;
  }
  return nullptr;
}

void TQLVExprNodeComparison::AppendBoundCondition(TQLVScanSearchConditionArray& scanConditions,
                                                  const TQLVIndexDef& indexDef, TQLVExtractedConditionsInfo& info,
                                                  TQLVExpression* expression, TQLVExprNode* node,
                                                  TQLVExprNodeField& field, TQLVExprNode& value,
                                                  TQLVSearchCondition condition, TQLVMemoryBlock& keyHome) {
  TQLVCursor* cursor = field.Cursor();
  if (cursor == nullptr) RaiseQLV(20054, msg::SPointerIsNil);
  if (indexDef.GetIndexColumn(0).FDescending != 0) {
    switch (condition) {
      case scGreater: condition = scLower; break;
      case scLower: condition = scGreater; break;
      case scGreaterEqual: condition = scLowerEqual; break;
      case scLowerEqual: condition = scGreaterEqual; break;
      default: break;
    }
  }

  // The buffer of the last extraction came back with the node
  // (ReturnConditionsToExpressions); it serves again while the cursor's
  // records keep their size. Only the key column is read from it.
  TQLVMemoryBlock key = std::move(keyHome);
  if (key.Empty() || key.Size() != cursor->RecordBufferSize()) key = cursor->AllocateRecordBuffer();
  uint8_t* const keyData = key.Data();
  try {
    WriteKey(field, value, keyData);
    TQLVScanSearchCondition c;
    c.Condition = condition;
    c.KeyRecordBuffer = keyData;
    c.KeyFieldCount = 1;
    c.IndexID = indexDef.ObjectID();
    scanConditions.AddCondition(c);
    TQLVExtractedConditionInfo& record = info.emplace_back();
    record.KeyRecordBuffer = std::move(key);
    record.KeyBufferHome = &keyHome;
    record.ComparisonNode = node;
    record.Expression = expression;
  } catch (...) {
    // Once its record is in `info` the condition's key lives there; until
    // then the condition must not outlive the block.
    if (info.empty() || info.back().KeyRecordBuffer.Data() != keyData) {
      for (int32_t i = scanConditions.Count() - 1; i >= 0; --i)
        if (scanConditions[i].KeyRecordBuffer == keyData) scanConditions.Delete(i);
    }
    throw;
  }
}

bool TQLVExprNodeComparison::IsIncompatible() {
  if (Operator != doEQ || ChildrenCount() != 2) return false;
  for (int32_t i = 0; i < 2; ++i) {
    TQLVExprNodeField* field = AsField(Child(i));
    TQLVExprNodeConst* constant = AsConst(Child(1 - i));
    if (field == nullptr || constant == nullptr || !IsStringBaseFieldType(field->BaseFieldType())) continue;
    const TQLVVariant* v = constant->GetDataValue();
    const int32_t limit = field->CharLength() > 0 ? field->CharLength() : field->GetDataSize();
    if (!v->IsNull() && v->StrLen() > limit && !field->IsBlob()) return true;
  }
  return false;
}

}  // namespace qlv
