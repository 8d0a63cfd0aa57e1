// The operations of TQLVExpression that take a condition apart: index-scan
// conditions, join field pairs, push-down of conjuncts into the operator
// tree and into a table operator's source dataset.
#include <algorithm>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/expressions/QLVExprNodeBoolean.h"
#include "engine/expressions/QLVExprNodeComparison.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/expressions/QLVFields.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/schema/QLVIndexDefs.h"

namespace qlv {

namespace {

// Accepts null, so callers can test an empty tree directly. Both the operator and the node class
// must match.
bool IsAnd(const TQLVExprNode* node) {
  return node != nullptr && node->DataOperator() == doAND && dynamic_cast<const TQLVExprNodeBoolean*>(node) != nullptr;
}

// Compares by identity, not by content, and looks at direct children only; -1 means not found.
int32_t IndexOfChild(const TQLVExprNode& parent, const TQLVExprNode* child) {
  for (int32_t i = 0; i < parent.ChildrenCount(); ++i)
    if (parent.Child(i) == child) return i;
  return -1;
}

bool Contains(const std::vector<TQLVExprNode*>& nodes, const TQLVExprNode* node) {
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

// Only asks: nothing is unhidden and no field numbers are collected. A null operator supplies no
// field.
bool IsFieldOf(TQLVAO* ao, const TQLVExprNodeField& field) {
  return ao != nullptr && ao->FieldExists(field.FieldName(), field.TableName(), false, nullptr, false) > 0;
}

// Appends the two columns of a join equality, the one `ao1` supplies first.
void AddJoinPair(TQLVExprNode& comparison, TQLVAO* ao1, TQLVFields& fieldList1, TQLVFields& fieldList2) {
  // Both operands must be field nodes, as the casts are used without a test; ExtractJoinConditions
  // gets here only after IsJoinCondition has accepted the comparison.
  auto* a = dynamic_cast<TQLVExprNodeField*>(comparison.Child(0));
  auto* b = dynamic_cast<TQLVExprNodeField*>(comparison.Child(1));
  // For "b.id = a.id" with `ao1` supplying a, the operands are swapped so that a.id goes to the
  // first list and b.id to the second.
  if (!IsFieldOf(ao1, *a)) std::swap(a, b);
  TQLVSelectListItem item1, item2;
  a->FillItem(item1);
  b->FillItem(item2);
  fieldList1.Append(item1);
  fieldList2.Append(item2);
}

}  // namespace

bool TQLVExpression::RootIsAnd() const { return IsAnd(FRootExprNode.get()); }

// Splits only the top-level AND: "x AND (y OR z)" gives two entries, while "x OR y" gives one, the
// root itself. The pointers are borrowed from the tree and must not be used after the node they
// name has been freed.
std::vector<TQLVExprNode*> TQLVExpression::Conjuncts() const {
  std::vector<TQLVExprNode*> out;
  if (!FRootExprNode) return out;
  if (!RootIsAnd()) {
    out.push_back(FRootExprNode.get());
    return out;
  }
  out.reserve(static_cast<size_t>(FRootExprNode->ChildrenCount()));
  for (int32_t i = 0; i < FRootExprNode->ChildrenCount(); ++i) out.push_back(FRootExprNode->Child(i));
  return out;
}

// Moves the listed conjuncts out of the tree and hands their ownership to the caller. Nodes that
// are not top-level conjuncts are ignored.
std::vector<TQLVExprNodePtr> TQLVExpression::TakeConjuncts(const std::vector<TQLVExprNode*>& nodes) {
  std::vector<TQLVExprNodePtr> taken;
  if (nodes.empty() || !FRootExprNode) return taken;
  TreeChanged();
  if (!RootIsAnd()) {
    if (Contains(nodes, FRootExprNode.get())) taken.push_back(std::move(FRootExprNode));
    return taken;
  }
  // One pass keeps the order of both the taken and the remaining conjuncts.
  std::vector<TQLVExprNodePtr> children = FRootExprNode->TakeChildren();
  for (TQLVExprNodePtr& c : children) {
    if (Contains(nodes, c.get()))
      taken.push_back(std::move(c));
    else
      FRootExprNode->AddChild(std::move(c));
  }
  // An AND without children has no meaning as a condition, so the tree becomes empty. An AND left
  // with a single child is kept as it is.
  if (FRootExprNode->ChildrenCount() == 0) FRootExprNode.reset();
  return taken;
}

// ---- Index-scan conditions ----

void TQLVExpression::ExtractIndexScanConditions(const TQLVIndexDefs* indexDefs,
                                                TQLVScanSearchConditionArray& scanConditions,
                                                TQLVExtractedConditionsInfo& info) {
  if (!FRootExprNode || indexDefs == nullptr) return;
  TreeChanged();
  // Records already in `info` belong to earlier calls, so the clean-up starts behind them.
  const size_t first = info.size();

  // The records appended so far name nodes that must leave the tree even
  // when a later comparison fails, or two owners would hold them.
  auto removeExtracted = [&] {
    for (size_t i = first; i < info.size(); ++i) {
      const TQLVExtractedConditionInfo* record = &info[i];
      // A second bound goes with the node of the record before it.
      if (record->Expression != this || record->ComparisonNode == nullptr) continue;
      // The whole condition was a single comparison. Its pointer has to be let go without freeing
      // it, because the record now owns the node.
      if (record->ComparisonNode == FRootExprNode.get()) {
        (void)FRootExprNode.release();  // the record holds it now
        continue;
      }
      // The position is looked up afresh for each record, since every removal shifts the children
      // behind it.
      const int32_t at = FRootExprNode ? IndexOfChild(*FRootExprNode, record->ComparisonNode) : -1;
      if (at < 0) RaiseQLV(20059, msg::SInvalidIndexOf);
      (void)FRootExprNode->RemoveChild(at).release();
    }
    if (RootIsAnd() && FRootExprNode->ChildrenCount() == 0) FRootExprNode.reset();
  };
  try {
    // The conjuncts in place: nothing leaves the tree before the loop ends.
    TQLVExprNode* root = FRootExprNode.get();
    const bool conjunction = RootIsAnd();
    const int32_t count = conjunction ? root->ChildrenCount() : 1;
    for (int32_t i = 0; i < count; ++i) {
      TQLVExprNode* node = conjunction ? root->Child(i) : root;
      // An ordinary comparison yields one scan condition, whereas BETWEEN is a boolean node and
      // has its own routine for its bounds. Other conjuncts are passed over and stay in the tree
      // as a filter.
      if (auto* c = ExactNodeCast<TQLVExprNodeComparison>(node)) {
        c->AddAsScanConditionOfFirstUsableIndex(*indexDefs, scanConditions, info, this);
      } else if (node->DataOperator() == doBETWEEN) {
        if (auto* between = dynamic_cast<TQLVExprNodeBoolean*>(node))
          between->AddBetweenAsScanConditions(*indexDefs, scanConditions, info, this);
      }
    }
  } catch (...) {
    // Nodes recorded before the failure are detached first, then the original exception continues
    // to the caller.
    removeExtracted();
    throw;
  }
  removeExtracted();
}

// ---- Joins ----

int32_t TQLVExpression::ExtractJoinConditions(TQLVAO* ao1, TQLVAO* ao2, TQLVFields& fieldList1,
                                              TQLVFields& fieldList2) {
  // Collected first and removed together later, because the loop still reads the nodes and
  // AddJoinPair takes its column names from them.
  std::vector<TQLVExprNode*> pairs;
  for (TQLVExprNode* c : Conjuncts()) {
    if (c->DataOperator() != doEQ || !c->IsJoinCondition(ao1, ao2)) continue;
    // Both lists grow in step, so the columns of one equality are appended by the same call. From
    // "a.id = b.id AND a.x > 5" one pair is taken, the result is 1 and "a.x > 5" remains.
    AddJoinPair(*c, ao1, fieldList1, fieldList2);
    pairs.push_back(c);
  }
  TakeConjuncts(pairs);  // freed here: the join operator compares the columns itself
  return static_cast<int32_t>(pairs.size());
}

// Takes the tree of `expression` over and joins it to this one with AND, leaving the other
// expression without a tree. A null argument raises 12168; passing this expression itself, or an
// empty one, changes nothing.
void TQLVExpression::AddJoinCondition(TQLVExpression* expression) {
  if (expression == nullptr) RaiseQLV(12168, msg::SNilPointer);
  if (expression == this || !expression->FRootExprNode) return;
  TreeChanged();
  TQLVExprNodePtr root = expression->ReleaseRootExprNode();
  if (!FRootExprNode) {
    FRootExprNode = std::move(root);
  } else if (RootIsAnd()) {
    FRootExprNode->AddChild(std::move(root));
  } else {
    // A root such as "x OR y" has to become one operand of a new AND, or the added condition would
    // bind to part of it. The existing condition stays first.
    auto both = std::make_unique<TQLVExprNodeBoolean>(this, doAND, true, false);
    both->AddChild(std::move(FRootExprNode));
    both->AddChild(std::move(root));
    FRootExprNode = std::move(both);
  }
}

// ---- Push-down ----

bool TQLVExpression::ApplyFilterParts(TQLVAO* ao, bool bHaving, bool bJoinOn, bool bSubQuery, bool bRootAO) {
  // Works from the bottom up: the inputs choose first, and this operator gets only what they left,
  // so a conjunct ends up as deep in the plan as it can go. The left input is asked before the
  // right. The result is true only if the root operator took a conjunct it cannot supply itself,
  // on behalf of a subquery.
  if (ao == nullptr) return false;
  // A WHERE conjunct goes below an outer join only on the preserved side,
  // an ON conjunct only on the null-supplying side: filtering the other
  // side would drop rows that must come back null-extended.
  bool toLeft = true, toRight = true;
  if (const std::optional<TQLVJoinType> joinType = ao->JoinType()) {
    switch (*joinType) {
      case ajtFullOuter: toLeft = toRight = false; break;
      case ajtLeftOuter:
        toLeft = !bJoinOn;
        toRight = bJoinOn;
        break;
      case ajtRightOuter:
        toLeft = bJoinOn;
        toRight = !bJoinOn;
        break;
      case ajtCross:
      case ajtInner: break;
    }
  }
  // HAVING applies to grouped rows, so none of its conjuncts may move to an input, where rows are
  // not grouped yet.
  if (bHaving) toLeft = toRight = false;
  // Below the join an ON conjunct is an ordinary row filter, so the flag is not passed on. The
  // inputs are not the root either, so the subquery rule cannot apply to them and their results
  // can be dropped.
  if (toLeft && ao->LeftAO() != nullptr) ApplyFilterParts(ao->LeftAO(), bHaving, false, bSubQuery, false);
  if (toRight && ao->RightAO() != nullptr) ApplyFilterParts(ao->RightAO(), bHaving, false, bSubQuery, false);
  // The inputs may have taken the last conjunct.
  if (!FRootExprNode) return false;

  bool takenForSubQuery = false;
  std::vector<TQLVExprNode*> chosen;
  for (TQLVExprNode* c : Conjuncts()) {
    if (c->CanBeAssigned(ao)) {
      // A subquery's root operator also accepts conjuncts it cannot supply, since no operator
      // above it in this pass could take them. Only those set the result.
      chosen.push_back(c);
    } else if (bSubQuery && bRootAO) {
      chosen.push_back(c);
      takenForSubQuery = true;
    }
  }
  if (chosen.empty()) return false;

  TQLVExpression* oldFilter = ao->FilterExpr();
  // The old tree is detached before SetFilter frees the old expression, otherwise the conditions
  // merged below would be freed with it.
  TQLVExprNodePtr filter = oldFilter != nullptr ? oldFilter->ReleaseRootExprNode() : nullptr;
  for (TQLVExprNodePtr& c : TakeConjuncts(chosen)) {
    if (!filter) {
      filter = std::move(c);
    } else if (IsAnd(filter.get())) {
      filter->AddChild(std::move(c));
    } else {
      auto both = std::make_unique<TQLVExprNodeBoolean>(this, doAND, true, false);
      both->AddChild(std::move(filter));
      both->AddChild(std::move(c));
      filter = std::move(both);
    }
  }
  auto expr = std::make_unique<TQLVExpression>(LSession, LParams, std::move(filter), LSQLCommand, LStoredFunction);
  ao->SetFilter(expr.release());
  return takenForSubQuery;
}

std::unique_ptr<TQLVExpression> TQLVExpression::MoveConjuncts(const std::vector<TQLVExprNode*>& nodes) {
  if (nodes.empty()) return nullptr;
  // Read before the conjuncts are taken, because taking all of them empties the tree and the root
  // could no longer be tested.
  const bool wasAnd = RootIsAnd();
  std::vector<TQLVExprNodePtr> taken = TakeConjuncts(nodes);
  TQLVExprNodePtr root;
  // Moving a and c out of "a AND b AND c" builds a new AND of the two and leaves b behind; a
  // single conjunct becomes the root without a wrapper. The nodes must come from Conjuncts() of
  // this expression, so that at least one is found.
  if (taken.size() == 1 || !wasAnd) {
    root = std::move(taken.front());
  } else {
    root = std::make_unique<TQLVExprNodeBoolean>(nullptr, doAND, true, false);
    for (TQLVExprNodePtr& c : taken) root->AddChild(std::move(c));
  }
  auto expr = std::make_unique<TQLVExpression>();
  // The root is installed after Assign, so nothing Assign does can replace it.
  expr->Assign(*this, false);
  expr->SetRootExprNode(std::move(root));
  return expr;
}

std::unique_ptr<TQLVExpression> TQLVExpression::ExtractFilterConditionsAssignedToSourceDataset(TQLVAO* ao) {
  std::vector<TQLVExprNode*> chosen;
  for (TQLVExprNode* c : Conjuncts())
    if (c->IsAssignedToSourceDataset(ao)) chosen.push_back(c);
  std::unique_ptr<TQLVExpression> expr = MoveConjuncts(chosen);
  // The moved conditions are bound to the cursor of the table operator's own dataset. With no
  // match the result is null and the tree is unchanged.
  if (expr != nullptr) expr->AssignCursor(ao->SourceCursor());
  return expr;
}

// Moves out what `ao` cannot evaluate: aggregated conjuncts, even if their fields belong to it,
// and those it cannot be assigned. The others stay in this expression.
std::unique_ptr<TQLVExpression> TQLVExpression::ExtractConditionsBeyondAO(TQLVAO* ao) {
  std::vector<TQLVExprNode*> chosen;
  for (TQLVExprNode* c : Conjuncts())
    if (c->IsAggregated() || !c->CanBeAssigned(ao)) chosen.push_back(c);
  return MoveConjuncts(chosen);
}

// Only lists the matching conjuncts, appending to what the vector holds. Nothing is removed, so
// the tree still owns the nodes.
void TQLVExpression::ExtractFilterConditionsAssignedToAO(TQLVAO* ao, std::vector<TQLVExprNode*>& extractedConditions) {
  for (TQLVExprNode* c : Conjuncts())
    if (c->CanBeAssigned(ao)) extractedConditions.push_back(c);
}

// ---- Forwarded to the tree ----

bool TQLVExpression::IsNodeFieldChildrenLinkedToAOExists(TQLVAO* ao) {
  return FRootExprNode && FRootExprNode->IsNodeFieldChildrenLinkedToAOExists(ao);
}

void TQLVExpression::ReplacePseudonyms(std::span<const TQLVSelectListItem> selectList) {
  if (FRootExprNode) FRootExprNode->ReplacePseudonyms(selectList);
}

void TQLVExpression::ExtractAllParameterNodes(std::vector<TQLVExprNode*>& nodeList) {
  if (FRootExprNode) FRootExprNode->ExtractAllParameterNodes(nodeList);
}

bool TQLVExpression::ExtractAllExternalFieldNodes(std::vector<TQLVExprNode*>& fieldNodeList,
                                                  std::vector<TQLVExprNode*>& constNodeList, TQLVAO* ao) {
  if (!FRootExprNode) return false;
  TreeChanged();
  // Only entries added by this call are examined. Field node and placeholder are matched by index,
  // so both lists have to be equally long on entry.
  const size_t first = fieldNodeList.size();
  const bool any = FRootExprNode->ExtractAllExternalFieldNodes(fieldNodeList, constNodeList, ao);
  // A root that is itself an outer reference is the caller's now, like
  // every other listed field node: its placeholder takes its place.
  for (size_t i = first; i < fieldNodeList.size() && i < constNodeList.size(); ++i) {
    if (fieldNodeList[i] != FRootExprNode.get()) continue;
    (void)FRootExprNode.release();
    // The release above has to come first: resetting directly would delete the field node the
    // caller now owns.
    FRootExprNode.reset(constNodeList[i]);
    break;
  }
  return any;
}

bool TQLVExpression::CorrelatedSubQueriesExists() {
  return FRootExprNode && FRootExprNode->CorrelatedSubQueriesExists();
}

void TQLVExpression::CheckInvalidFieldNames() {
  // An empty expression has no names to check, so this passes silently.
  if (FRootExprNode) FRootExprNode->CheckInvalidFieldNames();
}

}  // namespace qlv
