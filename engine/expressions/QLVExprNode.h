// TQLVExprNode: one node of an expression tree.
//
// A node owns its children and its result value. Evaluation writes the
// result into the node's own `Value` and answers it, so the next evaluation
// overwrites it and nothing is allocated per call. The base gives every
// operation a default that walks the children; node classes override what
// they compute.
//
// Users of a tree: build it; bind it (AssignCursor or AssignAO, then
// AdjustConstantTypes); per record AssignCursorBuffer when the record lives
// elsewhere than the cursor's current buffer; then GetDataValue or
// GetBooleanValue. Aggregates: Init per group, Accumulate per record.
//
// A tree is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/expressions/QLVAO.h"
#include "engine/expressions/QLVDataOperator.h"
#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVVariant.h"

namespace qlv {

class TQLVCursor;
class TQLVExpression;
class TQLVExprNode;

using TQLVExprNodePtr = std::unique_ptr<TQLVExprNode>;

class TQLVExprNode {
 public:
  // Null operands are left out, so the later ones move up.
  TQLVExprNode(TQLVExpression* parentExpr, bool caseInsensitive, bool partialKey);
  TQLVExprNode(TQLVExpression* parentExpr, TQLVDataOperator op, bool caseInsensitive, bool partialKey);
  TQLVExprNode(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node, bool caseInsensitive,
               bool partialKey);
  TQLVExprNode(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node1, TQLVExprNodePtr node2,
               bool caseInsensitive, bool partialKey);
  TQLVExprNode(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node1, TQLVExprNodePtr node2,
               TQLVExprNodePtr node3, bool caseInsensitive, bool partialKey);
  // Frees the subtree without recursion, however deep it is.
  virtual ~TQLVExprNode();
  TQLVExprNode(const TQLVExprNode&) = delete;
  TQLVExprNode& operator=(const TQLVExprNode&) = delete;

  // ---- Operations, in slot order ----
  virtual void AdjustConstantTypes();
  virtual bool IsAssignedToSourceDataset(TQLVAO* ao);
  virtual bool IsNodeFieldChildrenLinkedToAOExists(TQLVAO* ao);
  // Evaluates the node into its own value and answers that value.
  virtual TQLVVariant* GetDataValue() = 0;
  // The value read as a Boolean; null reads as False. 12384 when the node
  // gives no value object.
  virtual bool GetBooleanValue();
  virtual bool IsAggregated();
  virtual bool IsCountAll();
  virtual void Init();
  virtual void Accumulate(int32_t increment);
  virtual void AssignAO(TQLVAO* ao);
  // Takes the cursor's case-insensitivity, then binds the children.
  virtual void AssignCursor(TQLVCursor* cursor);
  virtual void AssignCursorBuffer(uint8_t* buffer);
  // Whether the node's AssignCursorBuffer does more than hand the buffer to
  // its children; a class that overrides it answers true, and then hands
  // the buffer on to its own children itself. An expression gathers these
  // nodes once per binding and gives each record buffer only to them.
  virtual bool TakesRecordBuffer() const { return false; }
  // For a node that TakesRecordBuffer: adds the numbers of the fields of
  // `cursor`'s records it reads of a record handed to it (their bytes and
  // null bits, nothing else). False when it may read more, or cannot tell.
  virtual bool RecordFieldsRead(const TQLVCursor* /*cursor*/, std::vector<int32_t>& /*fieldNos*/) const {
    return false;
  }
  // The children's types folded left to right into their common type.
  virtual TQLVAdvancedFieldType GetDataType();
  // Character size of a text result: sums for +, ||, MIN, MAX, CAST (a
  // child counting 1024 in a varchar result or when its size is unknown),
  // the hexadecimal width for HEX, 1024 for GROUP_CONCAT, else 0.
  virtual int32_t GetDataSize();
  virtual int32_t GetPrecision();
  virtual bool CanBeAssigned(TQLVAO* ao);
  virtual bool IsJoinCondition(TQLVAO* ao1, TQLVAO* ao2);
  virtual void ReplacePseudonyms(std::span<const TQLVSelectListItem> selectList);
  // Appends the parameter nodes of the subtree (not owned).
  virtual void ExtractAllParameterNodes(std::vector<TQLVExprNode*>& nodeList);
  // Takes every field node that `ao` cannot supply out of the subtree and
  // puts the constant placeholder paired with it in `constNodeList` in its
  // place. The caller owns the field nodes taken out, and each placeholder
  // until it is placed.
  virtual bool ExtractAllExternalFieldNodes(std::vector<TQLVExprNode*>& fieldNodeList,
                                            std::vector<TQLVExprNode*>& constNodeList, TQLVAO* ao);
  virtual void CheckInvalidFieldNames();
  // True when the node's own value or any value below it is null.
  virtual bool HasNullValues();
  // A new, empty node of the same class; nullptr in classes that cannot be
  // copied.
  virtual TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const;
  // Deep copy of `source`, of the same class (12192 otherwise; 12191 for
  // none). The parent expression and the do-not-reassign mark stay.
  virtual void Assign(const TQLVExprNode* source);
  // Frees every child.
  virtual void Clear();
  virtual TQLVExprNode* FindComaprisonEQWithField(uint32_t fieldNameCRC, TQLVExprNode*& node1, TQLVExprNode*& node2);
  virtual TQLVExprNode* GetParameterNode();
  virtual TQLVExprNode* GetFieldNode();
  virtual void UpdateExpressionParams();

  // The class name in messages.
  virtual const char* ClassName() const { return "TQLVExprNode"; }
  // Answered by the SQL layer's sub-query node.
  virtual bool IsCorrelatedSubQuery() { return false; }
  // Answered by the SQL layer's variable node for a stored-function
  // parameter: a value known before a scan starts.
  virtual bool IsStoredFunctionVariable() const { return false; }

  // ---- Non-virtual ----
  // CreateNodeOfSameClass then Assign; 12193 for a class without a copy.
  TQLVExprNodePtr MakeCopy(TQLVExpression* parentExpr) const;
  bool CorrelatedSubQueriesExists();
  // Appends the topmost nodes of the subtree that TakesRecordBuffer (not
  // owned), in tree order; walks without recursion.
  void CollectRecordBufferTakers(std::vector<TQLVExprNode*>& nodes);

  int32_t ChildrenCount() const { return static_cast<int32_t>(Children.size()); }
  TQLVExprNode* Child(int32_t i) const { return Children[static_cast<size_t>(i)].get(); }
  void AddChild(TQLVExprNodePtr node);
  // Puts `node` in place of child `i` and hands the old child back.
  TQLVExprNodePtr ReplaceChild(int32_t i, TQLVExprNodePtr node);
  // Takes child `i` out of the node and hands it over; the later ones move up.
  TQLVExprNodePtr RemoveChild(int32_t i);
  // Takes every child out, in order.
  std::vector<TQLVExprNodePtr> TakeChildren() { return std::exchange(Children, {}); }

  TQLVDataOperator DataOperator() const { return Operator; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool value) { FCaseInsensitive = value; }
  bool PartialKey() const { return FPartialKey; }
  bool IsParameter() const { return FIsParameter; }
  uint32_t ParamCRC() const { return FParamCRC; }
  // Marks the node as standing for the parameter of that name hash.
  void SetParameter(bool isParameter, uint32_t paramCRC) {
    FIsParameter = isParameter;
    FParamCRC = paramCRC;
  }
  TQLVExpression* ParentExpr() const { return LParentExpr; }
  bool DoNotReassign() const { return FDoNotReassign; }
  void SetDoNotReassign(bool value) { FDoNotReassign = value; }
  // Levels of the subtree (1 for a leaf) as the parser that built it
  // counted them; 0 until one has. Neither copied nor kept up to date by
  // anything but the parser.
  int32_t ParsedDepth() const { return FParsedDepth; }
  void SetParsedDepth(int32_t depth) { FParsedDepth = depth; }

 protected:
  // The result as a Boolean, or null, of type bftLogical; neither allocates.
  void SetLogicalValue(bool value) { Value.SetAsBoolean(value); }
  void SetLogicalNull();

  std::vector<TQLVExprNodePtr> Children;
  TQLVDataOperator Operator = doUNDEFINED;
  TQLVVariant Value;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool FIsParameter = false;
  uint32_t FParamCRC = 0;
  TQLVExpression* LParentExpr = nullptr;
  bool FDoNotReassign = false;

 private:
  int32_t FParsedDepth = 0;

  void FreeChildren() noexcept;
};

// `node` as a T when it is one, for a node class nothing derives from: one
// type comparison, where a dynamic_cast walks the class graph. The search
// path asks this of every comparison it looks at.
template <typename T>
T* ExactNodeCast(TQLVExprNode* node) {
  static_assert(std::is_final_v<T>, "a class with descendants needs dynamic_cast");
  return node != nullptr && typeid(*node) == typeid(T) ? static_cast<T*>(node) : nullptr;
}

}  // namespace qlv
