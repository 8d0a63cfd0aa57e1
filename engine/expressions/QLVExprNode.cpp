/*
 * Holds the base behaviour of a node in an expression tree that owns its children. Many methods
 * pass a call down to the children and combine the answers: some questions need every child to
 * agree, others are settled by the first that says yes. Result type and text width are likewise
 * derived from the operands. Copying goes from MakeCopy through CreateNodeOfSameClass to Assign,
 * which calls MakeCopy again for each child. Nodes change owner only through the child methods and
 * the field extraction, which swaps nodes in place.
 */
#include "engine/expressions/QLVExprNode.h"

#include <cstdio>
#include <string>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExprNodeComparison.h"
#include "engine/values/QLVValueConvert.h"

namespace qlv {

namespace {

// A child's size in a text result whose width the node cannot know.
constexpr int32_t kUnknownTextSize = 1024;

// Width of HEX over a value of type `t` of `size` characters, without prefix.
int32_t HexTextSize(TQLVAdvancedFieldType t, int32_t size) {
  // Integer types need two digits for each byte and one place more: 2 + 1, 4 + 1, 8 + 1 and 16 +
  // 1. Text of 10 characters gives 22, and text of unknown size falls back to kUnknownTextSize.
  // Other types give 0.
  switch (t) {
    case aftChar:
    case aftString:
    case aftWideChar:
    case aftWideString:
    case aftMemo:
    case aftFormattedMemo:
    case aftWideMemo: return size * 2 > 0 ? size * 2 + 2 : kUnknownTextSize;
    case aftShortint:
    case aftByte:
    case aftAutoIncShortint:
    case aftAutoIncByte: return 3;
    case aftSmallint:
    case aftWord:
    case aftAutoIncSmallint:
    case aftAutoIncWord: return 5;
    case aftInteger:
    case aftCardinal:
    case aftAutoInc:
    case aftAutoIncInteger:
    case aftAutoIncCardinal: return 9;
    case aftLargeint:
    case aftAutoIncLargeint: return 17;
    default: return 0;
  }
}

}  // namespace

TQLVExprNode::TQLVExprNode(TQLVExpression* parentExpr, bool caseInsensitive, bool partialKey)
    : FCaseInsensitive(caseInsensitive), FPartialKey(partialKey), LParentExpr(parentExpr) {}

TQLVExprNode::TQLVExprNode(TQLVExpression* parentExpr, TQLVDataOperator op, bool caseInsensitive, bool partialKey)
    : TQLVExprNode(parentExpr, caseInsensitive, partialKey) {
  Operator = op;
}

TQLVExprNode::TQLVExprNode(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node, bool caseInsensitive,
                           bool partialKey)
    : TQLVExprNode(parentExpr, op, caseInsensitive, partialKey) {
  AddChild(std::move(node));
}

TQLVExprNode::TQLVExprNode(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node1,
                           TQLVExprNodePtr node2, bool caseInsensitive, bool partialKey)
    : TQLVExprNode(parentExpr, op, caseInsensitive, partialKey) {
  AddChild(std::move(node1));
  AddChild(std::move(node2));
}

TQLVExprNode::TQLVExprNode(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node1,
                           TQLVExprNodePtr node2, TQLVExprNodePtr node3, bool caseInsensitive, bool partialKey)
    : TQLVExprNode(parentExpr, op, caseInsensitive, partialKey) {
  AddChild(std::move(node1));
  AddChild(std::move(node2));
  AddChild(std::move(node3));
}

TQLVExprNode::~TQLVExprNode() { FreeChildren(); }

// Children are moved onto one work list before their parent goes, so no
// destructor ever runs more than one level deep.
void TQLVExprNode::FreeChildren() noexcept {
  if (Children.empty()) return;
  std::vector<TQLVExprNodePtr> work = std::move(Children);
  Children.clear();
  while (!work.empty()) {
    TQLVExprNodePtr node = std::move(work.back());
    work.pop_back();
    // A slot may be empty, for instance after ReplaceChild was given a null node.
    if (!node) continue;
    for (TQLVExprNodePtr& c : node->Children) work.push_back(std::move(c));
    // The node is destroyed at the end of this turn. With its list already empty, its destructor
    // returns from FreeChildren at once.
    node->Children.clear();
  }
}

// Takes ownership. A null node is dropped without leaving a slot, so operands after it move up:
// with a null first operand, the second becomes Children[0].
void TQLVExprNode::AddChild(TQLVExprNodePtr node) {
  if (!node) return;
  // Most nodes have two operands: room for both at once spares a regrowth.
  if (Children.capacity() == 0) Children.reserve(2);
  Children.push_back(std::move(node));
}

// `i` must be a valid index; it is not checked. The old child passes to the caller, and ignoring
// the result destroys its whole subtree. `node` should not be null, since the passes over Children
// call through each slot without a test.
TQLVExprNodePtr TQLVExprNode::ReplaceChild(int32_t i, TQLVExprNodePtr node) {
  TQLVExprNodePtr old = std::move(Children[static_cast<size_t>(i)]);
  Children[static_cast<size_t>(i)] = std::move(node);
  return old;
}

// Later children move down by one index, so a loop that removes while counting upwards must not
// advance after a removal. The index is not checked.
TQLVExprNodePtr TQLVExprNode::RemoveChild(int32_t i) {
  TQLVExprNodePtr old = std::move(Children[static_cast<size_t>(i)]);
  Children.erase(Children.begin() + i);
  return old;
}

void TQLVExprNode::SetLogicalNull() {
  if (Value.DataType() != bftLogical) Value.Clear(bftLogical);
  Value.SetNull();
}

void TQLVExprNode::AdjustConstantTypes() {
  for (auto& c : Children) c->AdjustConstantTypes();
}

// Every child must agree; a node without children answers true.
bool TQLVExprNode::IsAssignedToSourceDataset(TQLVAO* ao) {
  for (auto& c : Children)
    if (!c->IsAssignedToSourceDataset(ao)) return false;
  return true;
}

// One child is enough here, so a node without children answers false.
bool TQLVExprNode::IsNodeFieldChildrenLinkedToAOExists(TQLVAO* ao) {
  for (auto& c : Children)
    if (c->IsNodeFieldChildrenLinkedToAOExists(ao)) return true;
  return false;
}

// SQL NULL counts as false, so a condition with an unknown result does not hold. A missing value
// object is a different case and raises 12384.
bool TQLVExprNode::GetBooleanValue() {
  const TQLVVariant* v = GetDataValue();
  if (v == nullptr) RaiseQLV(12384, msg::SNilPointer);
  if (v->IsNull()) return false;
  return v->AsBoolean();
}

bool TQLVExprNode::IsAggregated() {
  for (auto& c : Children)
    if (c->IsAggregated()) return true;
  return false;
}

bool TQLVExprNode::IsCountAll() {
  for (auto& c : Children)
    if (c->IsCountAll()) return true;
  return false;
}

void TQLVExprNode::Init() {
  for (auto& c : Children) c->Init();
}

void TQLVExprNode::Accumulate(int32_t increment) {
  for (auto& c : Children) c->Accumulate(increment);
}

void TQLVExprNode::AssignAO(TQLVAO* ao) {
  for (auto& c : Children) c->AssignAO(ao);
}

void TQLVExprNode::AssignCursor(TQLVCursor* cursor) {
  // The cursor's setting replaces the one given to the constructor, on this node and on those
  // below that use this version. A null cursor keeps the setting but is still passed down.
  if (cursor != nullptr) FCaseInsensitive = cursor->CaseInsensitive();
  for (auto& c : Children) c->AssignCursor(cursor);
}

void TQLVExprNode::AssignCursorBuffer(uint8_t* buffer) {
  for (auto& c : Children) c->AssignCursorBuffer(buffer);
}

// Walks the tree with its own work list instead of recursion, depth first, so the nodes found are
// in left-to-right order.
void TQLVExprNode::CollectRecordBufferTakers(std::vector<TQLVExprNode*>& nodes) {
  std::vector<TQLVExprNode*> work{this};
  while (!work.empty()) {
    TQLVExprNode* node = work.back();
    work.pop_back();
    if (node->TakesRecordBuffer()) {
      nodes.push_back(node);
      // The search stops at a taker and its children are not listed. The base AssignCursorBuffer
      // hands the buffer on to them.
      continue;
    }
    // Pushed last to first, so that the first child comes off first.
    for (auto c = node->Children.rbegin(); c != node->Children.rend(); ++c)
      if (*c) work.push_back(c->get());
  }
}

// Folds the operand types from left to right into one common type. A single child passes its type
// through, and no children give aftUnknown.
TQLVAdvancedFieldType TQLVExprNode::GetDataType() {
  if (Children.empty()) return aftUnknown;
  TQLVAdvancedFieldType t = Children[0]->GetDataType();
  for (size_t i = 1; i < Children.size(); ++i) t = GetCommonAdvancedFieldType(t, Children[i]->GetDataType());
  return t;
}

int32_t TQLVExprNode::GetDataSize() {
  // The width counts only for text; for all other result types the answer is 0.
  const TQLVBaseFieldType t = AdvancedToBaseFieldType(GetDataType());
  if (!IsStringBaseFieldType(t)) return 0;
  switch (Operator) {
    case doGROUP_CONCAT: return kUnknownTextSize;
    case doADD:
    case doCONCAT:
    case doMIN:
    case doMAX:
    case doCAST: {
      int32_t sum = 0;
      for (auto& c : Children) {
        const int32_t s = c->GetDataSize();
        // With a varchar result each child counts 1024 whatever its own size. Otherwise known
        // sizes add up: 10 and 20 give 30. MIN and MAX use the sum too, which is more than either
        // operand needs but never too little.
        sum += IsVarcharBaseFieldType(t) || s <= 0 ? kUnknownTextSize : s;
      }
      return sum;
    }
    case doHEX: {
      if (Children.empty()) return 0;
      int32_t size = HexTextSize(Children[0]->GetDataType(), Children[0]->GetDataSize());
      // The second operand picks the prefix: 1 is "$", 2 is "0x".
      if (Children.size() > 1 && !Children[1]->Value.IsNull()) {
        // Reads the stored Value without evaluating the operand, so the prefix is counted only if
        // the format is already in the node. An integer operand with format 2 gives 9 + 2 = 11;
        // other formats add nothing.
        const int32_t format = Children[1]->Value.AsInteger();
        if (format == 1) size += 1;
        if (format == 2) size += 2;
      }
      return size;
    }
    default: return 0;
  }
}

int32_t TQLVExprNode::GetPrecision() { return 0; }

bool TQLVExprNode::CanBeAssigned(TQLVAO* ao) {
  for (auto& c : Children)
    if (!c->CanBeAssigned(ao)) return false;
  return true;
}

bool TQLVExprNode::IsJoinCondition(TQLVAO*, TQLVAO*) { return false; }

void TQLVExprNode::ReplacePseudonyms(std::span<const TQLVSelectListItem> selectList) {
  for (auto& c : Children) c->ReplacePseudonyms(selectList);
}

void TQLVExprNode::ExtractAllParameterNodes(std::vector<TQLVExprNode*>& nodeList) {
  for (auto& c : Children) c->ExtractAllParameterNodes(nodeList);
}

// The two lists run in parallel: constNodeList[i] takes the place of fieldNodeList[i] in the tree.
// After the swap the tree owns the constant and no longer the field node. The result tells whether
// any child reported a match.
bool TQLVExprNode::ExtractAllExternalFieldNodes(std::vector<TQLVExprNode*>& fieldNodeList,
                                                std::vector<TQLVExprNode*>& constNodeList, TQLVAO* ao) {
  bool any = false;
  for (auto& c : Children) {
    if (!c->ExtractAllExternalFieldNodes(fieldNodeList, constNodeList, ao)) continue;
    any = true;
    // Looks for the child itself. If the match lay deeper, the child is not in the list and the
    // call below has already made the swap.
    for (size_t i = 0; i < fieldNodeList.size() && i < constNodeList.size(); ++i) {
      if (fieldNodeList[i] != c.get()) continue;
      (void)c.release();  // now the list's
      // The release has to come first: reset would otherwise delete the field node that the list
      // still points to.
      c.reset(constNodeList[i]);
      break;
    }
  }
  return any;
}

void TQLVExprNode::CheckInvalidFieldNames() {
  for (auto& c : Children) c->CheckInvalidFieldNames();
}

// A non-null result does not settle it: the operands are searched as well, so an expression that
// hides a NULL operand still answers true. A missing value counts as NULL.
bool TQLVExprNode::HasNullValues() {
  const TQLVVariant* v = GetDataValue();
  if (v == nullptr || v->IsNull()) return true;
  for (auto& c : Children)
    if (c->HasNullValues()) return true;
  return false;
}

TQLVExprNodePtr TQLVExprNode::CreateNodeOfSameClass(TQLVExpression*) const { return nullptr; }

void TQLVExprNode::Assign(const TQLVExprNode* source) {
  if (source == nullptr) RaiseQLV(12191, msg::SNilPointer);
  if (std::string_view(ClassName()) != source->ClassName())
    RaiseQLV(12192, msg::SInvalidAssignSourceClass, {ClassName(), source->ClassName()});
  // Frees the present children before `source` is read, so `source` must be neither this node nor
  // one below it.
  Clear();
  // The copies get this node's expression as parent, not that of `source`; LParentExpr itself is
  // left as it is.
  for (const auto& c : source->Children) Children.push_back(c->MakeCopy(LParentExpr));
  Operator = source->Operator;
  Value.Assign(&source->Value, true, true);
  FCaseInsensitive = source->FCaseInsensitive;
  FPartialKey = source->FPartialKey;
  FIsParameter = source->FIsParameter;
  FParamCRC = source->FParamCRC;
}

void TQLVExprNode::Clear() { FreeChildren(); }

TQLVExprNode* TQLVExprNode::FindComaprisonEQWithField(uint32_t fieldNameCRC, TQLVExprNode*& node1,
                                                      TQLVExprNode*& node2) {
  for (auto& c : Children) {
    // Both tests are needed: the operator alone does not prove the class. Children of another kind
    // are not entered, so an equality below an AND child is not found from here.
    if (c->Operator != doEQ || dynamic_cast<TQLVExprNodeComparison*>(c.get()) == nullptr) continue;
    if (TQLVExprNode* found = c->FindComaprisonEQWithField(fieldNameCRC, node1, node2)) return found;
  }
  return nullptr;
}

TQLVExprNode* TQLVExprNode::GetParameterNode() { return nullptr; }

TQLVExprNode* TQLVExprNode::GetFieldNode() { return nullptr; }

void TQLVExprNode::UpdateExpressionParams() {
  for (auto& c : Children) c->UpdateExpressionParams();
}

TQLVExprNodePtr TQLVExprNode::MakeCopy(TQLVExpression* parentExpr) const {
  TQLVExprNodePtr copy = CreateNodeOfSameClass(parentExpr);
  // The base CreateNodeOfSameClass returns null, so a class that does not supply its own cannot be
  // copied and raises 12193.
  if (!copy) {
    char self[16];
    // The message gets the low 32 bits of the node's address as 8 hex digits, which fit the buffer
    // with the closing zero.
    std::snprintf(self, sizeof self, "%08X", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
    RaiseQLV(12193, msg::SCannotMakeCopy, {ClassName(), self});
  }
  // Assign copies the children through MakeCopy, so one class without copy support anywhere below
  // makes the whole copy fail.
  copy->Assign(this);
  return copy;
}

bool TQLVExprNode::CorrelatedSubQueriesExists() {
  // The node itself is asked before its children, so a subquery at the top ends the search at
  // once.
  if (IsCorrelatedSubQuery()) return true;
  for (auto& c : Children)
    if (c->CorrelatedSubQueriesExists()) return true;
  return false;
}

}  // namespace qlv
