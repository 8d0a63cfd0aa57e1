/*
 * Evaluates a sub-query as an operand of an outer expression, either as a single value or as an
 * EXISTS, IN, ANY or ALL test. Prepare sets up the query once; an uncorrelated one runs at that
 * point and its rows are reused until a parameter value changes, while a correlated one runs again
 * at each read. Execute or Probe records what the query found, and CalculateResult turns that into
 * FResult and, where wanted, Value. The Assign methods for operator, cursor and buffer pass the
 * outer record down, so a correlated node must be bound to an operator or cursor before it is
 * read.
 */
#include "engine/sql/QLVExprNodeSubQuery.h"

#include <algorithm>
#include <optional>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVHeldSubQueries.h"
#include "engine/sql/QLVRelationalAO.h"
#include "engine/sql/QLVSQLCursorCommand.h"
#include "engine/sql/QLVSQLMessages.h"

namespace qlv {

// Shared by all nodes and atomic, so that runs in several threads can be counted. It includes
// probes that gave an answer.
std::atomic<int64_t> TQLVExprNodeSubQuery::FExecutions{0};

namespace {

// Nulls first; texts by the node's case rule.
struct TValueLess {
  bool caseInsensitive;
  bool operator()(const TQLVVariant& a, const TQLVVariant& b) const {
    // Two nulls are not less than each other and so rank as equal, which keeps the ordering
    // strict, as sorting and binary search require.
    if (a.IsNull() || b.IsNull()) return a.IsNull() && !b.IsNull();
    return a.Compare(b, false, caseInsensitive, false) == cmprLower;
  }
  bool operator()(const std::unique_ptr<TQLVVariant>& a, const std::unique_ptr<TQLVVariant>& b) const {
    return (*this)(*a, *b);
  }
};

}  // namespace

TQLVExprNodeSubQuery::TQLVExprNodeSubQuery(TQLVExpression* parentExpr, TQLVDataOperator op,
                                           std::unique_ptr<TQLVSQLCursorCommand> query, bool bNot,
                                           TQLVExprNodePtr sourceNode, TQLVDataOperator comparisonOperator,
                                           bool caseInsensitive, bool partialKey)
    : TQLVExprNode(parentExpr, op, std::move(sourceNode), caseInsensitive, partialKey),
      FQuery(std::move(query)),
      FNot(bNot),
      FComparisonOperator(comparisonOperator) {
  // A borrowed pointer to the first child, which the base class owns. IN, ANY and ALL cannot work
  // without this left operand.
  FSourceNode = Children.empty() ? nullptr : Child(0);
  if (FSourceNode == nullptr && op != doSubQuery && op != doSubQueryEXISTS) RaiseQLV(10850, msg::SSubQueryWithoutArgument);
}

TQLVExprNodeSubQuery::~TQLVExprNodeSubQuery() {
  // The holder lists this node by pointer, so the node must leave it before it is destroyed.
  if (FHolder != nullptr) FHolder->Remove(this);
  FQuery.reset();
}

void TQLVExprNodeSubQuery::HoldTables(TQLVHeldSubQueries& holder) {
  if (FHolder == &holder) return;
  // A node has one holder at a time; moving to another first unlocks the tables held under the old
  // one.
  if (FHolder != nullptr) ReleaseTables();
  holder.Add(this);
  FHolder = &holder;
}

void TQLVExprNodeSubQuery::ReleaseTables() noexcept {
  if (FHolder == nullptr) return;
  FHolder->Remove(this);
  FHolder = nullptr;
  if (FQuery == nullptr) return;
  FQuery->ForgetHolder();
  if (FQuery->RootAO() == nullptr) return;
  // An exception leaving a noexcept function would end the program, so a failed unlock is
  // swallowed.
  try {
    FQuery->RootAO()->UnlockTable(false);
  } catch (...) {
    // The tables go back with the tree at the latest.
  }
}

// ---- Preparation and runs ----

void TQLVExprNodeSubQuery::Prepare() {
  if (FPrepared) return;
  if (FQuery == nullptr) RaiseQLV(12422, msg::SNilPointer);
  FCorrelated = FQuery->PrepareSubQuery(Operator == doSubQueryIN);
  TQLVRelationalAO* root = FQuery->RootAO();
  if (root == nullptr) RaiseQLV(12422, msg::SNilPointer);
  FParamNodes.clear();
  root->AppendParamNodes(FParamNodes);
  FResultFieldNo = root->GetFirstResultFieldNo();
  // Only a scalar sub-query takes the type of its result column; the tests are boolean whatever
  // the column holds.
  if (Operator == doSubQuery) {
    FDataType = root->GetFieldType(FResultFieldNo);
    FDataSize = root->GetFieldSize(FResultFieldNo);
  } else {
    FDataType = aftBoolean;
    FDataSize = 0;
  }
  FBaseType = AdvancedToBaseFieldType(FDataType);
  Value.Clear(FBaseType);
  // Set before the steps below, because LinkOuterColumns does nothing on an unprepared node. A
  // failure takes it back, so that the next read prepares again.
  FPrepared = true;
  try {
    if (FCorrelated) {
      LinkOuterColumns();
    } else {
      Execute();
      // With a left operand the result depends on the outer row, so it is left to the read.
      if (FSourceNode == nullptr) CalculateResult(true);
    }
  } catch (...) {
    FPrepared = false;
    throw;
  }
}

void TQLVExprNodeSubQuery::Execute() {
  FQuery->ExecuteSubQuery(FHolder);
  ++FExecutions;
  // Remembers the parameter values this run used; ParamsChanged compares against them to decide
  // whether the rows can be reused.
  FParamValues.clear();
  for (TQLVExprNode* node : FParamNodes) {
    FParamValues.push_back(std::make_unique<TQLVVariant>());
    if (const TQLVVariant* value = node->GetDataValue()) FParamValues.back()->Assign(value, true);
  }
  TQLVRelationalAO& root = *FQuery->RootAO();
  FHasRow = false;
  FFirstValue.Clear(FBaseType);
  FColumn.clear();
  root.First();
  FHasRow = !root.ReadEof();
  // EXISTS needs only the first row. A scalar sub-query takes its value from that row and does not
  // look at later ones, while the other operators collect the whole column.
  if (!FHasRow || Operator == doSubQueryEXISTS) return;
  if (Operator == doSubQuery) {
    root.GetFieldValue(FFirstValue, FResultFieldNo, true, true);
    return;
  }
  for (; !root.ReadEof(); root.Next()) {
    FColumn.push_back(std::make_unique<TQLVVariant>());
    root.GetFieldValue(*FColumn.back(), FResultFieldNo, true, true);
  }
  // Only IN searches by bisection and needs sorted values; ANY and ALL scan the column as it came.
  if (Operator == doSubQueryIN) std::stable_sort(FColumn.begin(), FColumn.end(), TValueLess{FCaseInsensitive});
}

// False means that the probe gave no answer, not that no row exists; the caller must then run
// Execute. The answer itself goes into FHasRow.
bool TQLVExprNodeSubQuery::Probe() {
  if (Operator != doSubQueryEXISTS) return false;
  const std::optional<bool> found = FQuery->ProbeSubQuery(FHolder);
  if (!found) return false;
  ++FExecutions;
  FHasRow = *found;
  return true;
}

bool TQLVExprNodeSubQuery::ParamsChanged() const {
  for (size_t i = 0; i < FParamNodes.size() && i < FParamValues.size(); ++i) {
    const TQLVVariant* value = FParamNodes[i]->GetDataValue();
    // A parameter that yields no value object counts as changed, which leads to a new run rather
    // than a stale result.
    if (value == nullptr || !SameStoredValue(*value, *FParamValues[i])) return true;
  }
  return false;
}

void TQLVExprNodeSubQuery::ExtractAllParameterNodes(std::vector<TQLVExprNode*>& nodeList) {
  TQLVExprNode::ExtractAllParameterNodes(nodeList);
  // The parameter nodes are known only after preparation, so merely collecting them can run an
  // uncorrelated query.
  Prepare();
  nodeList.insert(nodeList.end(), FParamNodes.begin(), FParamNodes.end());
}

void TQLVExprNodeSubQuery::CheckCorrelatedRun() {
  if (FQuery == nullptr || FQuery->RootAO() == nullptr) RaiseQLV(12423, msg::SNilPointer);
  // The outer columns are read through an operator or a cursor; one of the two is enough.
  if (LAO == nullptr && LCursor == nullptr) RaiseQLV(12426, msg::SNilPointer);
}

bool TQLVExprNodeSubQuery::CompareHolds(TQLVCompareResult result) const {
  switch (FComparisonOperator) {
    case doEQ: return result == cmprEqual;
    case doNE: return result != cmprEqual;
    case doGT: return result == cmprGreater;
    case doLT: return result == cmprLower;
    case doGE: return result == cmprEqual || result == cmprGreater;
    case doLE: return result == cmprEqual || result == cmprLower;
    default: return false;
  }
}

// Always sets FResult. Passing false for storeValue spares the tests from writing Value, but a
// scalar sub-query writes it regardless.
void TQLVExprNodeSubQuery::CalculateResult(bool storeValue) {
  switch (Operator) {
    case doSubQuery:
      if (FHasRow)
        Value.Assign(&FFirstValue, true);
      else
        Value.Clear(FBaseType);
      // Only a logical true counts as true: a null or a numeric 1 gives false.
      FResult = !Value.IsNull() && Value.DataType() == bftLogical && Value.AsBoolean();
      return;
    case doSubQueryEXISTS:
      // With a row found, EXISTS gives true and NOT EXISTS false; without one it is the reverse.
      FResult = FHasRow != FNot;
      break;
    case doSubQueryIN: {
      bool found = false;
      // An empty column leaves the left operand unevaluated: IN is false and NOT IN is true.
      if (!FColumn.empty()) {
        const TQLVVariant& source = *FSourceNode->GetDataValue();
        const TValueLess less{FCaseInsensitive};
        // Must use the same ordering as the sort in Execute. In 2, 5, 9 a source of 5 stops at 5
        // and matches; 4 also stops at 5, but is less than it and so is not found. A null source
        // matches a null row.
        auto at = std::lower_bound(FColumn.begin(), FColumn.end(), source,
                                   [&](const std::unique_ptr<TQLVVariant>& v, const TQLVVariant& s) { return less(*v, s); });
        found = at != FColumn.end() && !less(source, **at);
      }
      FResult = found != FNot;
      break;
    }
    case doSubQueryANY:
    case doSubQueryALL: {
      const bool any = Operator == doSubQueryANY;
      // ANY starts false and stops at the first comparison that holds; ALL starts true and stops
      // at the first that fails. For 5 > ALL (3, 7) the 3 changes nothing and the 7 makes it
      // false. With no rows ANY stays false and ALL true.
      bool holds = !any, nullSeen = false;
      if (!FColumn.empty()) {
        const TQLVVariant& source = *FSourceNode->GetDataValue();
        for (const auto& v : FColumn) {
          if (source.IsNull() || v->IsNull()) {
            nullSeen = true;
            continue;
          }
          if (CompareHolds(source.Compare(*v, false, FCaseInsensitive, FPartialKey)) == any) {
            holds = any;
            break;
          }
        }
      }
      // A null decides only what no other row decided.
      if (nullSeen && holds != any) {
        // NOT is not applied here, since the negation of an unknown is still unknown. 3 = ANY (1,
        // NULL) gives a null value and a false result, with or without NOT.
        FResult = false;
        if (storeValue) Value.Clear(bftLogical);
        return;
      }
      FResult = holds != FNot;
      break;
    }
    default: RaiseQLV(10850, msg::SSubQueryWithoutArgument);
  }
  if (storeValue) SetLogicalValue(FResult);
}

bool TQLVExprNodeSubQuery::Correlated() {
  Prepare();
  return FCorrelated;
}

// ---- Reading ----

TQLVVariant* TQLVExprNodeSubQuery::GetDataValue() {
  Prepare();
  if (FCorrelated) {
    CheckCorrelatedRun();
    if (!Probe()) Execute();
    CalculateResult(true);
  } else if (ParamsChanged()) {
    Execute();
    CalculateResult(true);
  } else if (Operator != doSubQuery) {
    // The rows are still good, but the left operand may have moved to another row, so the test is
    // worked out again. An unchanged scalar value needs nothing.
    CalculateResult(true);
  }
  return &Value;
}

// Chooses between running and reusing as GetDataValue does, but a test with a left operand
// refreshes only FResult. Value can then be older than FResult until GetDataValue is called.
bool TQLVExprNodeSubQuery::GetBooleanValue() {
  Prepare();
  if (FCorrelated) {
    CheckCorrelatedRun();
    if (!Probe()) Execute();
    CalculateResult(Operator == doSubQuery);
  } else if (ParamsChanged()) {
    Execute();
    CalculateResult(FSourceNode == nullptr);
  } else if (FSourceNode != nullptr) {
    CalculateResult(false);
  }
  return FResult;
}

TQLVAdvancedFieldType TQLVExprNodeSubQuery::GetDataType() {
  // Asking for the type prepares the node, which can already run an uncorrelated query.
  Prepare();
  return FDataType;
}

int32_t TQLVExprNodeSubQuery::GetDataSize() {
  Prepare();
  return FDataSize;
}

// ---- Binding to the outer query ----

bool TQLVExprNodeSubQuery::RecordFieldsRead(const TQLVCursor* cursor, std::vector<int32_t>& fieldNos) const {
  if (!FPrepared || Operator != doSubQueryEXISTS || FSourceNode != nullptr || cursor == nullptr || FQuery == nullptr ||
      FQuery->RootAO() == nullptr)
    return false;
  TQLVRelationalAO& root = *FQuery->RootAO();
  // A sub-query inside hands the record on in ways not listed here.
  if (root.ExpressionsHoldSubQuery()) return false;
  for (TQLVExprNode* node : root.ExternalFieldNodes()) {
    const auto* field = ExactNodeCast<TQLVExprNodeField>(node);
    // Only plain fields read directly from this cursor can be listed. A false return may leave
    // earlier field numbers in the list, so its content counts only after true.
    if (field == nullptr || field->Cursor() != cursor || field->AO() != nullptr || field->FieldNo() < 0) return false;
    fieldNos.push_back(field->FieldNo());
  }
  return true;
}

void TQLVExprNodeSubQuery::LinkOuterColumns() {
  // Catches up on bindings made before preparation, when the Assign methods could only store their
  // pointers.
  if (!FPrepared || !FCorrelated || FQuery == nullptr || FQuery->RootAO() == nullptr) return;
  TQLVRelationalAO* root = FQuery->RootAO();
  if (auto* outer = dynamic_cast<TQLVRelationalAO*>(LAO)) outer->AssignExternalFieldNodes(root);
  if (LCursor != nullptr) root->SetExternalFieldNodesCursor(LCursor);
  // The record a cursor's filter is looking at, handed over before the
  // tree existed.
  if (LBuffer != nullptr) root->SetExternalFieldNodesCursorBuffer(LBuffer);
}

void TQLVExprNodeSubQuery::AssignAO(TQLVAO* ao) {
  LAO = ao;
  // The buffer belonged to the earlier binding, so it is forgotten until a new one is handed over.
  LBuffer = nullptr;
  if (FSourceNode != nullptr) FSourceNode->AssignAO(ao);
  if (FPrepared && FCorrelated && ao != nullptr)
    if (auto* outer = dynamic_cast<TQLVRelationalAO*>(ao)) outer->AssignExternalFieldNodes(FQuery->RootAO());
}

void TQLVExprNodeSubQuery::AssignCursor(TQLVCursor* cursor) {
  LCursor = cursor;
  LBuffer = nullptr;
  if (cursor != nullptr) FCaseInsensitive = cursor->CaseInsensitive();
  if (FPrepared && FCorrelated) FQuery->RootAO()->SetExternalFieldNodesCursor(cursor);
  if (FSourceNode == nullptr) return;
  try {
    FSourceNode->AssignCursor(cursor);
  } catch (const EQLVException&) {
    // The left operand may read another table than the cursor's.
  }
}

void TQLVExprNodeSubQuery::AssignCursorBuffer(uint8_t* buffer) {
  // Kept even while unprepared, so that LinkOuterColumns can pass it on later.
  LBuffer = buffer;
  if (FPrepared && FCorrelated) FQuery->RootAO()->SetExternalFieldNodesCursorBuffer(buffer);
  if (FSourceNode != nullptr) FSourceNode->AssignCursorBuffer(buffer);
}

// ---- Copies and parameters ----

TQLVExprNodePtr TQLVExprNodeSubQuery::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  // A scalar sub-query is the kind the constructor accepts without a left operand; Assign then
  // fills in the query and the comparison.
  return std::make_unique<TQLVExprNodeSubQuery>(parentExpr, doSubQuery, nullptr, false, nullptr, doEQ, false, false);
}

void TQLVExprNodeSubQuery::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  const auto& from = static_cast<const TQLVExprNodeSubQuery&>(*source);
  // Whatever preparation derived belongs to the source's tree. This node gets its own copy of the
  // query and must prepare it itself.
  FPrepared = false;
  FCorrelated = false;
  FDataType = aftUnknown;
  FBaseType = bftUnknown;
  FDataSize = 0;
  FResultFieldNo = -1;
  FHasRow = false;
  FColumn.clear();
  FParamNodes.clear();
  FParamValues.clear();
  FQuery.reset();
  if (from.FQuery != nullptr) {
    std::unique_ptr<TQLVSQLCommand> copy =
        from.FQuery->MakeCopy(from.FQuery->DatabaseParams().Session, from.FQuery->Params());
    auto* cursorCommand = dynamic_cast<TQLVSQLCursorCommand*>(copy.get());
    if (cursorCommand == nullptr) RaiseQLV(12422, msg::SNilPointer);
    // Released only after the cast succeeded: until then the smart pointer frees the copy if the
    // raise above is taken.
    copy.release();
    FQuery.reset(cursorCommand);
  }
  FNot = from.FNot;
  FComparisonOperator = from.FComparisonOperator;
  // Must point at this node's own first child, not at the source's operand, which can have a
  // different lifetime.
  FSourceNode = Children.empty() ? nullptr : Child(0);
}

void TQLVExprNodeSubQuery::UpdateExpressionParams() {
  if (FQuery != nullptr && LParentExpr != nullptr) {
    // The new list is set before the refresh, so that the refresh does not work with the former
    // one.
    FQuery->SetParams(LParentExpr->Params());
    FQuery->UpdateExpressionParams();
  }
  TQLVExprNode::UpdateExpressionParams();
}

}  // namespace qlv
