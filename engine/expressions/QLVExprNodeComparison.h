// TQLVExprNodeComparison: =, <>, <, >, <=, >= (and IS [NOT] NULL) between
// two operands; the node index scans and joins are built from.
//
// A comparison is never null. With three-valued logic a null operand makes
// every operator False except <>, which is True; without it (Locate,
// foreign-key checks) nulls sort first and two nulls are equal. Texts
// compare in the fixed collation, ignoring case with the node's flag, and
// with a partial key only as many characters as the right operand has.
#pragma once

#include "engine/base/QLVMemoryBlock.h"
#include "engine/expressions/QLVExprNode.h"
#include "engine/expressions/QLVScanSearchCondition.h"

namespace qlv {

class TQLVExprNodeField;
class TQLVIndexDef;
class TQLVIndexDefs;

class TQLVExprNodeComparison final : public TQLVExprNode {
 public:
  // For = a column written second, or anything written after a constant or
  // parameter, becomes the left operand: the value searched for is compared
  // (and named in errors) last, and a partial key takes its length.
  TQLVExprNodeComparison(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node1, TQLVExprNodePtr node2,
                         bool trueFalseNullLogic, bool caseInsensitive, bool partialKey);

  // An 8-bit text column compared with a wide constant: the constant
  // becomes 8-bit text.
  void AdjustConstantTypes() override;
  TQLVVariant* GetDataValue() override;
  // 30044 for types without a common type, 30047 for one without order,
  // 12383 for an operator that is no comparison.
  bool GetBooleanValue() override;
  TQLVAdvancedFieldType GetDataType() override { return aftBoolean; }
  int32_t GetDataSize() override { return 0; }
  // An equality between a column only of `ao1` and one only of `ao2`.
  bool IsJoinCondition(TQLVAO* ao1, TQLVAO* ao2) override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  void Assign(const TQLVExprNode* source) override;
  TQLVExprNode* FindComaprisonEQWithField(uint32_t fieldNameCRC, TQLVExprNode*& node1, TQLVExprNode*& node2) override;
  TQLVExprNode* GetParameterNode() override { return Node2(); }
  TQLVExprNode* GetFieldNode() override { return Node1(); }
  const char* ClassName() const override { return "TQLVExprNodeComparison"; }

  // Whether the first column of `indexDef` can serve the comparison
  // without changing its answer: a column against a known value, =, <, >,
  // <= or >=, no partial key, the index's case rule for texts, and a value
  // that is not null and that the column's type holds unchanged.
  bool CanUseIndex(const TQLVIndexDef* indexDef);
  // Appends the comparison as a scan condition on `indexDef` with its key
  // in a record buffer of the column's cursor, and the record to put it
  // back by to `info`; the buffer comes back with the comparison and
  // serves its next extraction. 20055 without operands, 20054 without a cursor,
  // 20057 for an index without columns.
  void AddAsIndexScanCondition(TQLVScanSearchConditionArray& scanConditions, const TQLVIndexDef* indexDef,
                               TQLVExtractedConditionsInfo& info, TQLVExpression* expression);
  // For the first index of `indexDefs` that CanUseIndex accepts, what
  // AddAsIndexScanCondition does, with the operands looked up once for all
  // indexes; false, with nothing appended, when none serves. 20054 when
  // one serves but the column has no cursor.
  bool AddAsScanConditionOfFirstUsableIndex(const TQLVIndexDefs& indexDefs,
                                            TQLVScanSearchConditionArray& scanConditions,
                                            TQLVExtractedConditionsInfo& info, TQLVExpression* expression);
  // An equality that CanUseIndex(`indexDef`) accepts writes its value as
  // the key column into `keyBuffer` (a record buffer of the column's
  // cursor): the index's entries with that key are then the records the
  // comparison holds for. False, the buffer untouched, for anything else.
  bool MakeEqualityKey(const TQLVIndexDef& indexDef, uint8_t* keyBuffer);
  // The two halves of MakeEqualityKey: whether the comparison is an
  // equality of the index's first column with a value, whatever the value;
  // then, once that holds, the value's key if the column holds it
  // unchanged.
  bool IsEqualityOn(const TQLVIndexDef& indexDef) const;
  // IsEqualityOn of an integer column: an entry of the index with the key
  // WriteEqualityKey wrote is a record the comparison holds for, and no
  // other record is.
  bool IsExactEqualityOn(const TQLVIndexDef& indexDef) const;
  bool WriteEqualityKey(uint8_t* keyBuffer);
  // WriteEqualityKey in two steps, for a caller that writes many keys of
  // one comparison whose operands stay as they are: its column and value
  // (false when it has none), then the key from them.
  struct TQLVEqualityOperands {
    TQLVExprNodeField* Field = nullptr;
    TQLVExprNode* Value = nullptr;
  };
  bool EqualityOperands(TQLVEqualityOperands& operands) const;
  static bool WriteEqualityKey(const TQLVEqualityOperands& operands, uint8_t* keyBuffer);
  // An equality of a text column with a constant longer than the column:
  // no record can match.
  bool IsIncompatible();

  // The first index of `indexDefs` whose first column is `column` (with
  // that case rule for texts), when `value` is a known value that column
  // holds unchanged: a bound of an index scan. nullptr otherwise.
  static const TQLVIndexDef* IndexForBound(const TQLVIndexDefs& indexDefs, TQLVExprNode* column, TQLVExprNode* value,
                                           bool caseInsensitive);
  // Appends `column condition value` (read on an ascending column) as a
  // scan condition on `indexDef`, and to `info` the record that puts `node`
  // back (nullptr: a second bound of the node before) with its key buffer,
  // taken from and given back to `keyHome`. 20054 for a column without a
  // cursor.
  static void AppendBoundCondition(TQLVScanSearchConditionArray& scanConditions, const TQLVIndexDef& indexDef,
                                   TQLVExtractedConditionsInfo& info, TQLVExpression* expression, TQLVExprNode* node,
                                   TQLVExprNodeField& field, TQLVExprNode& value, TQLVSearchCondition condition,
                                   TQLVMemoryBlock& keyHome);

  bool ThreeValueLogic() const { return F3ValueLogic; }

 private:
  // The column and the value operand an index could take, or false.
  bool IndexOperands(TQLVExprNodeField*& field, TQLVExprNode*& value, bool& fieldOnRight) const;
  // AddAsIndexScanCondition once its operands, cursor and index are known.
  void AppendScanCondition(TQLVScanSearchConditionArray& scanConditions, const TQLVIndexDef& indexDef,
                           TQLVExtractedConditionsInfo& info, TQLVExpression* expression, TQLVExprNodeField& field,
                           TQLVExprNode& value, bool fieldOnRight);
  // The value as the key column of `keyBuffer`.
  static void WriteKey(TQLVExprNodeField& field, TQLVExprNode& value, uint8_t* keyBuffer);
  static void WriteKeyValue(TQLVExprNodeField& field, const TQLVVariant& value, uint8_t* keyBuffer);

  bool F3ValueLogic = false;
  // The left and right operand, looked up each time so that they follow
  // children replaced in the tree (outer references, scan conditions).
  TQLVExprNode* Node1() const { return OperandAt(FOperandsSwapped ? 1 : 0); }
  TQLVExprNode* Node2() const { return OperandAt(FOperandsSwapped ? 0 : 1); }
  TQLVExprNode* OperandAt(int32_t i) const { return i < ChildrenCount() ? Child(i) : nullptr; }

  // The = had its value first: the children are compared in the other
  // order.
  bool FOperandsSwapped = false;
  // The key buffer of the last extraction, between extractions: a search
  // repeated with the same filter allocates none.
  TQLVMemoryBlock FKeyBuffer;
};

}  // namespace qlv
