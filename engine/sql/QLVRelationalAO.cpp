/*
 * Implements the shared part of an operator in a query tree: it binds select items, sort columns
 * and filters to a list of field links, runs the inputs and then itself, and serves rows from the
 * result. A link reads a dataset, a field of an input operator or an expression, and
 * FResultFieldsOrder lists the links that make up the output by index. SetResultFields has to come
 * before SetOrderBy, which resolves column numbers against its count. Execute runs the inputs
 * before Materialize, after which reads go to FResultDataset if the operator is materialized.
 * ReleaseInputs later turns the links towards the result table, or frees the whole tree.
 */
#include "engine/sql/QLVRelationalAO.h"

#include <algorithm>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVExprNodeSubQuery.h"
#include "engine/sql/QLVRecordComparison.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/sql/QLVSQLOptimizer.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

bool SameName(std::u16string_view a, std::u16string_view b) { return CompareWideStrings(a, b, false) == 0; }

bool Contains(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

void AppendOnce(std::vector<int32_t>& list, int32_t value) {
  if (!Contains(list, value)) list.push_back(value);
}

// Frees an expression whose destruction may fail; the failure is of no use
// to a caller that is letting the expression go.
void FreeExpression(TQLVExpression*& expr) noexcept {
  try {
    delete expr;
  } catch (...) {
  }
  expr = nullptr;
}

}  // namespace

TQLVRelationalAO::TQLVRelationalAO(TQLVBaseSession* session, TQLVSQLParams* params,
                                   std::unique_ptr<TQLVRelationalAO> leftAO, std::unique_ptr<TQLVRelationalAO> rightAO,
                                   std::u16string_view tableName, std::u16string_view tableAlias)
    : FTableName(tableName), FTableAlias(tableAlias) {
  LSession = session;
  LParams = params;
  // From here the inputs are raw pointers owned by this operator; FreeInputs deletes them, either
  // when ReleaseInputs(false) no longer needs them or at destruction.
  FLeftAO = leftAO.release();
  FRightAO = rightAO.release();
}

TQLVRelationalAO::~TQLVRelationalAO() { ReleaseInputs(true); }

void TQLVRelationalAO::FreeLinkExpressions(std::vector<TQLVFieldLink>& links) {
  for (TQLVFieldLink& link : links) FreeExpression(link.Expr);
}

void TQLVRelationalAO::FreeInputs() {
  // Each pointer is cleared after its delete because the destructor comes through here again after
  // ReleaseInputs(false) may already have freed the inputs.
  delete FLeftAO;
  FLeftAO = nullptr;
  delete FRightAO;
  FRightAO = nullptr;
}

// ---- Configuration ----

void TQLVRelationalAO::SetFilter(TQLVExpression* filterExpr) {
  // The operator owns its filter, so setting the same pointer again must change nothing: without
  // this test the expression would be freed and then stored.
  if (filterExpr == FFilterExpr) return;
  FreeExpression(FFilterExpr);
  FFilterExpr = filterExpr;
  if (FFilterExpr != nullptr) FFilterExpr->SetCaseInsensitive(FCaseInsensitive);
}

void TQLVRelationalAO::SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) {
  FTopRowCount = topRowCount;
  // A negative first row means the first one, so -1 becomes 1; zero is stored as given.
  FFirstRowNo = firstRowNo < 0 ? 1 : firstRowNo;
}

void TQLVRelationalAO::SetResultTable(bool inMemory, std::u16string_view tableName, std::string_view databaseName) {
  FResultInMemory = inMemory;
  FResultTableName = tableName;
  FResultDatabaseName = databaseName;
}

void TQLVRelationalAO::SetResultFields(std::vector<TQLVSelectListItem>& fieldRefs, bool distinct) {
  if (fieldRefs.empty()) {
    // An empty select list acts as `*`, and the matches are written straight into the result
    // order.
    FieldExists(u"*", u"", true, &FResultFieldsOrder, false);
  } else {
    // Take a table with links 0 to 2 and the list `a, a + 1 AS b, a`, where a is link 0. The first
    // item gives the order [0], the expression is added as link 3, and the repeated column gets a
    // copy as link 4, so the order ends as [0, 3, 4].
    for (TQLVSelectListItem& item : fieldRefs) {
      const std::u16string name = item.AllFields ? std::u16string(u"*") : item.FieldName;
      if (item.IsExpression && item.ValueExpr != nullptr) {
        TQLVFieldLink link;
        // Ownership leaves the caller's item, which is left with a null pointer so that the
        // expression is not freed from both sides.
        link.Expr = std::exchange(item.ValueExpr, nullptr);
        FFieldLinks.push_back(link);  // owned from here, also if binding fails
        TQLVFieldLink& added = FFieldLinks.back();
        added.Expr->AssignAO(this);
        added.FieldName = !item.Pseudonym.empty() ? item.Pseudonym : AnsiToWide(MakeUniqueObjectName("Expr"));
        added.DisplayName = added.FieldName;
        added.OriginalFieldName = added.FieldName;
        added.FieldType = added.Expr->GetDataType();
        added.FieldSize = added.Expr->GetDataSize();
        added.FieldPrecision = added.Expr->GetPrecision();
        if (IsBLOBAdvancedFieldType(added.FieldType)) added.BLOBBlockSize = 102400;
        added.AO = this;
        added.IsExpression = true;
        added.IsAggregate = added.Expr->IsAggregated();
        FExpressionsExists = true;
        if (added.IsAggregate) FAggregateExpressionsExists = true;
        FResultFieldsOrder.push_back(FieldCount() - 1);
        continue;
      }
      std::vector<int32_t> matches;
      FieldExists(name, item.TableName, true, &matches, false);
      if (matches.empty()) RaiseQLV(10305, msg::SCannotFindSelectField, {name});
      if (name != u"*") {
        AppendResultField(matches[0], &item);
        continue;
      }
      for (int32_t fieldNo : matches) {
        // Expressions of this same list were appended as links by earlier items, so `a + 1 AS b,
        // *` would otherwise deliver b twice. A lone `*` keeps the computed columns, since nothing
        // else in the list could have added them.
        if (fieldRefs.size() > 1 && FFieldLinks[static_cast<size_t>(fieldNo)].IsExpression) continue;
        AppendResultField(fieldNo, &item);
      }
    }
  }
  for (int32_t fieldNo : FResultFieldsOrder) {
    TQLVFieldLink& link = MutableFieldLink(fieldNo);
    if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
  }
  if (distinct) ApplyDistinct();
  // Sort columns that AddOrderByField appends later lie beyond this count, and ReleaseInputs uses
  // it to tell the visible columns from those kept only for sorting.
  FResultFieldCount = static_cast<int32_t>(FResultFieldsOrder.size());
}

void TQLVRelationalAO::AppendResultField(int32_t fieldNo, const TQLVSelectListItem* item) {
  if (Contains(FResultFieldsOrder, fieldNo)) {
    // The same column again: a link of its own, with a tree of its own when
    // it is computed, so that every expression keeps one owner.
    TQLVFieldLink copy = FFieldLinks[static_cast<size_t>(fieldNo)];
    // The copied link still holds the source's pointer; stored like that, two links would own one
    // expression and FreeLinkExpressions would delete it twice.
    copy.Expr = nullptr;
    FFieldLinks.push_back(copy);
    // The source is looked up again by index because the push_back above may have moved the links
    // in memory.
    const TQLVExpression* source = FFieldLinks[static_cast<size_t>(fieldNo)].Expr;
    if (source != nullptr) {
      FFieldLinks.back().Expr = new TQLVExpression();
      FFieldLinks.back().Expr->Assign(*source, true);
      FFieldLinks.back().Expr->AssignAO(this);
    }
    fieldNo = FieldCount() - 1;
  }
  FResultFieldsOrder.push_back(fieldNo);
  if (item == nullptr) return;
  TQLVFieldLink& link = MutableFieldLink(fieldNo);
  if (!item->Pseudonym.empty())
    link.DisplayName = item->Pseudonym;
  else if (!item->AllFields && item->FieldName != u"*")
    link.DisplayName = item->FieldName;
}

void TQLVRelationalAO::SetOrderBy(const std::vector<TQLVSortSpecification>& orderBySpecs,
                                  std::u16string_view orderByIndex) {
  FActivateIndexAfterMaterialize = true;
  // A named index wins: the sort specifications are then not looked at, and no index lists are
  // built.
  if (!orderByIndex.empty()) {
    FResultIndexName = orderByIndex;
    return;
  }
  if (FResultIndexLists == nullptr) FResultIndexLists = std::make_unique<TResultIndexLists>();
  TResultIndexLists& lists = *FResultIndexLists;
  lists = TResultIndexLists();
  for (const TQLVSortSpecification& spec : orderBySpecs) {
    int32_t fieldNo;
    // Column numbers count from 1 over the visible result. With the order [0, 3, 4], `ORDER BY 2`
    // becomes index 1 and so link 3. Anything below 1 means that the column is given by name.
    if (spec.ColumnNumber >= 1) {
      const int32_t index = spec.ColumnNumber - 1;
      if (index >= FResultFieldCount) RaiseQLV(11666, msg::SInvalidOrderByFieldNo, {index, FResultFieldCount});
      fieldNo = FResultFieldsOrder[static_cast<size_t>(index)];
    } else {
      std::vector<int32_t> matches;
      // A group-by operator looks the name up without unhiding; AddOrderByField below unhides the
      // one link it really adds.
      FieldExists(spec.ColumnName, spec.TableName, !FIsAOGroupBy, &matches, false);
      if (matches.empty()) RaiseQLV(30195, msg::SOrderByColumnNotFound, {spec.ColumnName});
      fieldNo = matches[0];
    }
    const TQLVFieldLink& link = FieldLink(fieldNo);
    // The name the column has where the index is looked for: the source's
    // own name while the operator reads a dataset; result tables rename the
    // entry when they name the column.
    std::u16string name;
    if (link.Dataset != nullptr && link.Dataset != FResultDataset)
      name = link.Dataset->FieldName(link.FieldNo);
    else
      name = link.DisplayName.empty() ? link.FieldName : link.DisplayName;
    // The field has to be in the result order to be sorted on. The four lists filled after it run
    // in parallel, one entry in each per specification, so they must grow together.
    AddOrderByField(fieldNo);
    lists.Fields.push_back(name);
    lists.AscDesc.push_back(spec.Descending ? u"DESC" : u"ASC");
    lists.CaseIns.push_back(spec.CaseInsensitive ? u"NO_CASE" : u"CASE");
    lists.FieldNumbers.push_back(fieldNo);
  }
}

void TQLVRelationalAO::AddOrderByField(int32_t fieldNo) {
  // A column that is already delivered keeps its place; one used only for sorting goes to the end,
  // past FResultFieldCount, so the visible positions do not shift.
  if (Contains(FResultFieldsOrder, fieldNo)) return;
  MutableFieldLink(fieldNo).IsHidden = false;
  FResultFieldsOrder.push_back(fieldNo);
}

void TQLVRelationalAO::FreeResultIndexLists() { FResultIndexLists.reset(); }

// ---- Running ----

void TQLVRelationalAO::LockTable(bool writeMode) {
  if (Left() != nullptr) Left()->LockTable(writeMode);
  if (Right() != nullptr) Right()->LockTable(writeMode);
}

void TQLVRelationalAO::UnlockTable(bool writeMode) {
  if (Left() != nullptr) Left()->UnlockTable(writeMode);
  if (Right() != nullptr) Right()->UnlockTable(writeMode);
}

void TQLVRelationalAO::SetRestartMaterialization(bool value) {
  FRestartMaterialization = value;
  if (Left() != nullptr) Left()->SetRestartMaterialization(value);
  if (Right() != nullptr) Right()->SetRestartMaterialization(value);
}

namespace {

bool HoldSubQueries(TQLVExprNode* node, TQLVHeldSubQueries& holder) {
  if (node == nullptr) return false;
  bool any = false;
  if (auto* subQuery = ExactNodeCast<TQLVExprNodeSubQuery>(node)) {
    subQuery->HoldTables(holder);
    any = true;
  }
  // The recursive call stands before `|| any` so that it runs for each child. The other way round,
  // the first sub-query found would stop the walk and the tables of later ones would not be held.
  for (int32_t i = 0; i < node->ChildrenCount(); ++i) any = HoldSubQueries(node->Child(i), holder) || any;
  return any;
}

}  // namespace

bool TQLVRelationalAO::HoldSubQueryTables(TQLVHeldSubQueries& holder) {
  std::vector<TExpressionOwner> expressions;
  CollectExpressions(expressions, true);
  bool any = false;
  // As in HoldSubQueries, the call comes first so that a hit in one expression does not skip the
  // rest.
  for (const TExpressionOwner& e : expressions) any = HoldSubQueries(e.Expression->RootExprNode(), holder) || any;
  return any;
}

bool TQLVRelationalAO::ExpressionsHoldSubQuery() {
  std::vector<TExpressionOwner> expressions;
  CollectExpressions(expressions, true);
  std::vector<TQLVExprNode*> pending;
  for (const TExpressionOwner& e : expressions)
    if (e.Expression->RootExprNode() != nullptr) pending.push_back(e.Expression->RootExprNode());
  // This only answers whether a sub-query exists, so it can stop at the first one, unlike
  // HoldSubQueryTables, which has to reach them all. The order in which the nodes are visited does
  // not matter.
  while (!pending.empty()) {
    TQLVExprNode* node = pending.back();
    pending.pop_back();
    if (dynamic_cast<TQLVExprNodeSubQuery*>(node) != nullptr) return true;
    for (int32_t i = 0; i < node->ChildrenCount(); ++i) pending.push_back(node->Child(i));
  }
  return false;
}

void TQLVRelationalAO::CollectExpressions(std::vector<TExpressionOwner>& out, bool withFieldLinks) {
  // Inputs are asked with false, so below the starting operator only filters are gathered. An
  // operator with two computed columns and a filter, over an input with one computed column and a
  // filter, yields four entries: the input's computed column is left out.
  if (withFieldLinks)
    for (TQLVFieldLink& link : FFieldLinks)
      if (link.Expr != nullptr) out.push_back({link.Expr, this});
  if (FFilterExpr != nullptr) out.push_back({FFilterExpr, this});
  if (Left() != nullptr) Left()->CollectExpressions(out, false);
  if (Right() != nullptr) Right()->CollectExpressions(out, false);
}

void TQLVRelationalAO::CollectParamNodes() {
  std::vector<TExpressionOwner> expressions;
  CollectExpressions(expressions, true);
  for (const TExpressionOwner& e : expressions) {
    // The list is made for the first expression, before it is known to contain a parameter. A
    // non-null FParamNodes therefore means that the tree has expressions, even if the list stays
    // empty, and Execute depends on that.
    if (FParamNodes == nullptr) FParamNodes = std::make_unique<std::vector<TQLVExprNode*>>();
    e.Expression->ExtractAllParameterNodes(*FParamNodes);
  }
}

void TQLVRelationalAO::AppendParamNodes(std::vector<TQLVExprNode*>& nodeList) {
  std::vector<TExpressionOwner> expressions;
  CollectExpressions(expressions, true);
  for (const TExpressionOwner& e : expressions) e.Expression->ExtractAllParameterNodes(nodeList);
}

void TQLVRelationalAO::MoveParamNodes(std::vector<TQLVExprNode*>& nodeList) {
  // The nodes change lists, not owners: they still belong to their expressions. Dropping the local
  // list keeps a second call from appending the same nodes again.
  if (FParamNodes != nullptr) {
    nodeList.insert(nodeList.end(), FParamNodes->begin(), FParamNodes->end());
    FParamNodes.reset();
  }
  if (Left() != nullptr) Left()->MoveParamNodes(nodeList);
  if (Right() != nullptr) Right()->MoveParamNodes(nodeList);
}

void TQLVRelationalAO::Execute(bool isRootAO) {
  FIsRootAO = isRootAO;
  try {
    // A tree that was kept after an earlier run starts from its saved state, which takes the place
    // of binding the filter and of the root's preparation.
    if (FParametrized && FMaterializationDataSaved) {
      RestoreMaterializationData();
    } else {
      if (FFilterExpr != nullptr) FFilterExpr->AssignAO(this);
      if (isRootAO) BeforeRootExecute();
    }
    if (!FParametrized && FParamNodes == nullptr) {
      CollectParamNodes();
      // Any expression in the walk makes the tree one to keep.
      if (FParamNodes != nullptr) FParametrized = true;
    }
    // Inputs run left before right and are finished before Materialize. The flag FParametrized
    // travels upwards: one input that must be kept makes this operator, and so its parents, kept
    // as well. The root also gathers the parameter nodes of the whole tree, but only until the
    // state has been saved.
    for (TQLVRelationalAO* input : {Left(), Right()}) {
      if (input == nullptr) continue;
      input->FRestartMaterialization = FRestartMaterialization;
      input->Execute(false);
      if (input->FParametrized) FParametrized = true;
      if (isRootAO && input->FParamNodes != nullptr && !FMaterializationDataSaved) {
        if (FParamNodes == nullptr) FParamNodes = std::make_unique<std::vector<TQLVExprNode*>>();
        input->MoveParamNodes(*FParamNodes);
      }
    }
    Materialize();
  } catch (...) {
    // A parametrized tree will run again and needs its index lists then, so they are dropped only
    // for a tree that runs once, whether the run succeeds or fails.
    if (!FParametrized) FreeResultIndexLists();
    throw;
  }
  if (!FParametrized) FreeResultIndexLists();
}

// ---- Reading ----

void TQLVRelationalAO::First() {
  // First, Next, ReadEof and GetRecordCount make the same choice between the result table and the
  // Internal methods, so position and end of data come from one source. Materializing in the
  // middle of a scan would switch that source.
  if (FIsMaterialized)
    FResultDataset->First();
  else
    InternalFirst();
}

void TQLVRelationalAO::Next() {
  if (FIsMaterialized)
    FResultDataset->Next();
  else
    InternalNext();
}

bool TQLVRelationalAO::ReadEof() { return FIsMaterialized ? FResultDataset->Eof() : InternalGetEof(); }

int64_t TQLVRelationalAO::GetRecordCount() {
  return FIsMaterialized ? FResultDataset->RecordCount() : InternalGetRecordCount();
}

int64_t TQLVRelationalAO::InternalGetRecordCount() {
  // GetRecordCount comes here only while nothing is materialized, so by that path the answer is 0.
  return FIsMaterialized && FResultDataset != nullptr ? FResultDataset->RecordCount() : 0;
}

// ---- Fields ----

bool LinkGoesBy(const TQLVFieldLink& link, std::u16string_view tableName) {
  return SameName(link.TableAlias, tableName) || (!link.TableNameHidden && SameName(link.TableName, tableName));
}

void TQLVRelationalAO::HideTableName() {
  // Without an alias the table name is the only name there is, and hiding it would leave the
  // columns with no qualifier to go by. For `orders o`, `o.id` still matches afterwards while
  // `orders.id` does not.
  if (FTableAlias.empty()) return;
  FTableNameHidden = true;
  for (TQLVFieldLink& link : FFieldLinks) link.TableNameHidden = true;
}

bool TQLVRelationalAO::GoesBy(std::u16string_view tableName) const {
  return SameName(tableName, FTableAlias) || (!FTableNameHidden && SameName(tableName, FTableName));
}

int32_t TQLVRelationalAO::FieldExists(std::u16string_view fieldName, std::u16string_view tableName, bool unhide,
                                      std::vector<int32_t>* fieldNumbers, bool unhideChildrenOnly) {
  // The result is the number of matches, and the link numbers are appended to the caller's list. A
  // table asked under a name it does not go by answers 0 at once. With `unhide` set this is more
  // than a lookup, since it makes the matched links visible here and in the inputs.
  if (FIsAOTable && !tableName.empty() && !GoesBy(tableName)) return 0;
  // Without a list the matches are still counted: callers ask whether a
  // name is unique here.
  std::vector<int32_t> scratch;
  std::vector<int32_t>& numbers = fieldNumbers != nullptr ? *fieldNumbers : scratch;
  // With `unhideChildrenOnly` the links here stay as they are, but the inputs are still called
  // with `unhide`, and with false for their own last argument.
  const bool unhideOwn = unhide && !unhideChildrenOnly;
  int32_t count = 0;
  const auto take = [&](int32_t fieldNo, bool mayUnhide) {
    if (!Contains(numbers, fieldNo)) {
      numbers.push_back(fieldNo);
      ++count;
    }
    // This also runs for a link that is already listed: fromInput lists name matches without
    // unhiding them, and the later pass over the own links makes the first match visible here.
    if (mayUnhide) MutableFieldLink(fieldNo).IsHidden = false;
  };
  const auto fromInput = [&](TQLVRelationalAO* input, bool star) {
    if (input == nullptr) return;
    std::vector<int32_t> inputMatches;
    const int32_t inputCount = input->FieldExists(fieldName, tableName, unhide, &inputMatches, false);
    // For a name the input's own count is added, so a column found in both inputs counts as two
    // and shows as ambiguous. For `*` the count comes from `take`, one for each link newly listed.
    if (!star) count += inputCount;
    for (int32_t i = 0; i < FieldCount(); ++i) {
      const TQLVFieldLink& link = FieldLink(i);
      // Input field numbers are translated into links of this operator. If the input matched its
      // field 2, and link 5 here has that input as AO and 2 as FieldNo, then 5 is the number
      // reported.
      if (link.IsExpression || link.AO != input || !Contains(inputMatches, link.FieldNo)) continue;
      if (star) {
        take(i, unhideOwn && !FIsAOGroupBy);
      } else {
        AppendOnce(numbers, i);
      }
    }
  };

  if (fieldName != u"*") {
    fromInput(Left(), false);
    fromInput(Right(), false);
    // Only the first fitting link is taken. If it was already found through an input, `take` does
    // not count it again, so a column passed up from one table still counts as one.
    for (int32_t i = 0; i < FieldCount(); ++i) {
      const TQLVFieldLink& link = FieldLink(i);
      if (!SameName(link.FieldName, fieldName) && !SameName(link.DisplayName, fieldName)) continue;
      if (!tableName.empty() && !LinkGoesBy(link, tableName)) continue;
      take(i, unhideOwn);
      break;
    }
    return count;
  }

  if (FIsAOTable) {
    for (int32_t i = 0; i < FieldCount(); ++i) take(i, unhideOwn);
    return count;
  }
  std::vector<int32_t> leftMatches;
  if (Left() != nullptr) Left()->FieldExists(fieldName, tableName, unhide, &leftMatches, false);
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const TQLVFieldLink& link = FieldLink(i);
    // A computed column belongs to `*` when the qualifier equals this operator's table name; an
    // unqualified `*` therefore takes it where FTableName is empty.
    const bool ownExpression = link.IsExpression && SameName(tableName, FTableName);
    const bool fromLeft = !link.IsExpression && link.AO != nullptr && link.AO == FLeftAO &&
                          Contains(leftMatches, link.FieldNo);
    // Own expressions and left columns are taken in one pass to keep their link order, and the
    // right input's columns follow. In a group-by operator the links are listed but stay hidden if
    // they were.
    if (ownExpression || fromLeft) take(i, unhideOwn && !FIsAOGroupBy);
  }
  fromInput(Right(), true);
  return count;
}

void TQLVRelationalAO::CheckFieldNo(int32_t fieldNo, int32_t code) const {
  if (fieldNo < 0 || fieldNo >= FieldCount()) RaiseQLV(code, msg::SInvalidFieldNumber, {fieldNo, FieldCount()});
}

TQLVAdvancedFieldType TQLVRelationalAO::GetFieldType(int32_t fieldNo) {
  CheckFieldNo(fieldNo, 10376);
  return FieldLink(fieldNo).FieldType;
}

int32_t TQLVRelationalAO::GetFieldSize(int32_t fieldNo) {
  CheckFieldNo(fieldNo, 10377);
  return FieldLink(fieldNo).FieldSize;
}

int32_t TQLVRelationalAO::GetFieldPrecision(int32_t fieldNo) {
  CheckFieldNo(fieldNo, 10378);
  return FieldLink(fieldNo).FieldPrecision;
}

std::u16string TQLVRelationalAO::GetFieldName(int32_t fieldNo, bool applyOrderBy) {
  CheckFieldNo(fieldNo, 10306);
  const TQLVFieldLink& link = FieldLink(fieldNo);
  // A link to the result table uses the link's name, as that table's columns may have been
  // renamed; a link to a source dataset asks the dataset.
  if (link.Dataset != nullptr)
    return link.Dataset == FResultDataset ? link.FieldName : link.Dataset->FieldName(link.FieldNo);
  // Otherwise the name is looked for down the inputs, each step using the field number valid in
  // that input. `applyOrderBy` stops the descent at this operator.
  if (applyOrderBy || link.IsExpression || link.AO == nullptr || link.AO == this) return link.FieldName;
  return static_cast<TQLVRelationalAO*>(link.AO)->GetFieldName(link.FieldNo, false);
}

std::u16string TQLVRelationalAO::GetResultFieldName(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= FieldCount()) return {};
  const TQLVFieldLink& link = FieldLink(fieldNo);
  return link.DisplayName.empty() ? link.FieldName : link.DisplayName;
}

void TQLVRelationalAO::GetFieldValue(TQLVVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) {
  CheckFieldNo(fieldNo, 10307);
  // The value is cleared before the early returns below, so a caller that reuses one variant does
  // not see the previous field in it.
  value.Clear(bftUnknown);
  const TQLVFieldLink& link = FieldLink(fieldNo);
  // Aggregates are let through, so they can still be computed when the plain columns have no row
  // to read.
  if (FAllFieldsNull && !link.IsAggregate) return;
  if (link.Dataset == nullptr && link.AO == nullptr) RaiseQLV(10309, msg::SInvalidFieldLink, {FTableName, fieldNo});
  if (!accessToHidden && link.IsHidden)
    RaiseQLV(10310, msg::SCannotAccessHiddenField, {link.TableName, link.FieldName, link.DisplayName, fieldNo});
  if (link.IsExpression) {
    if (link.Expr == nullptr) RaiseQLV(10309, msg::SInvalidFieldLink, {FTableName, fieldNo});
    if (const TQLVVariant* result = link.Expr->GetValue(true)) value.Assign(result, true);
    return;
  }
  if (link.Dataset != nullptr) {
    link.Dataset->GetFieldValue(value, link.FieldNo, copy);
    return;
  }
  // When a side is marked null, its fields keep the cleared value and the input is not read, since
  // its current row does not belong to this result row.
  if ((FLeftAONull && link.AO == FLeftAO) || (FRightAONull && link.AO == FRightAO)) return;
  link.AO->GetFieldValue(value, link.FieldNo, copy, accessToHidden);
}

int32_t TQLVRelationalAO::GetFirstResultFieldNo() const {
  return FResultFieldsOrder.empty() ? -1 : FResultFieldsOrder.front();
}

int32_t TQLVRelationalAO::GetFirstResultDatasetFieldNo() const {
  // This is the number inside the link's source, not the link's index. If the order starts with
  // link 4, whose FieldNo is 1, GetFirstResultFieldNo returns 4 and this returns 1.
  return FResultFieldsOrder.empty() ? -1 : FieldLink(FResultFieldsOrder.front()).FieldNo;
}

// ---- Correlated sub-queries ----

void TQLVRelationalAO::SetupSubQuery() {
  FSubQuery = true;
  // Marking the inputs as parametrized too makes ReleaseInputs(false) keep them, so the sub-query
  // can be run again for another outer row.
  FParametrized = true;
  if (Left() != nullptr) Left()->SetupSubQuery();
  if (Right() != nullptr) Right()->SetupSubQuery();
}

bool TQLVRelationalAO::FindExternalFieldNodes() {
  std::vector<TExpressionOwner> expressions;
  CollectExpressions(expressions, true);
  bool any = false;
  // Both lists are filled by the same calls and are read in pairs by SetExternalFieldValues, so
  // their order must not be changed separately. This operator owns the field nodes and deletes
  // them in ReleaseInputs; the constants are only forgotten there.
  for (const TExpressionOwner& e : expressions)
    if (e.Expression->ExtractAllExternalFieldNodes(FExternalFieldNodes, FExternalConstNodes, e.AO)) any = true;
  return any;
}

void TQLVRelationalAO::AssignExternalFieldNodes(TQLVRelationalAO* subQueryAO) {
  for (TQLVExprNode* node : subQueryAO->FExternalFieldNodes) {
    auto* field = dynamic_cast<TQLVExprNodeField*>(node);
    if (field == nullptr) continue;
    TQLVCursor* cursor = SourceCursor();
    // Called on the outer operator. A plain column of a table is bound straight to the table's
    // cursor, while a computed column, a table without a cursor or another kind of operator is
    // read through the operator itself.
    if (FIsAOTable) {
      std::vector<int32_t> matches;
      FieldExists(field->FieldName(), field->TableName(), true, &matches, false);
      if (matches.empty()) RaiseQLV(12432, msg::SCannotFindOuterField, {field->FieldName(), FTableName});
      if (FieldLink(matches[0]).IsExpression || cursor == nullptr) {
        field->AssignAO(this);
      } else {
        try {
          field->AssignCursor(cursor);
        } catch (const EQLVException& e) {
          RaiseQLV(12433, msg::SCannotFindOuterField,
                   {field->FieldName(), FTableName + u"\r\n" + Utf8ToWide(e.Message())});
        }
      }
    } else {
      field->AssignAO(this);
    }
    field->SetDoNotReassign(true);
    // These nodes are borrowed, because the sub-query owns them; ReleaseInputs clears this list
    // without deleting anything.
    FExternalFieldNodesLinkedToSubQueryAO.push_back(node);
  }
}

void TQLVRelationalAO::SetExternalFieldNodesCursor(TQLVCursor* cursor) {
  if (cursor == nullptr) return;
  const uint32_t tableCRC = WideNameCRC(cursor->TableName(), true);
  for (TQLVExprNode* node : FExternalFieldNodes) {
    auto* field = dynamic_cast<TQLVExprNodeField*>(node);
    // Only fields that name this cursor's table are bound, and only within the same session; the
    // others keep the binding they have.
    if (field == nullptr || field->TableNameCRC() != tableCRC || cursor->Session() != LSession) continue;
    try {
      field->AssignCursor(cursor);
    } catch (const EQLVException&) {
      // A column the cursor lacks stays unbound; its own read reports it.
    }
  }
}

void TQLVRelationalAO::SetExternalFieldNodesCursorBuffer(uint8_t* buffer) {
  for (TQLVExprNode* node : FExternalFieldNodes) node->AssignCursorBuffer(buffer);
}

void TQLVRelationalAO::SetExternalFieldValues() {
  const size_t n = std::min(FExternalFieldNodes.size(), FExternalConstNodes.size());
  // Copies the current outer row into the sub-query: if the outer field now reads 7, its paired
  // constant becomes 7. It has to run after the outer row moves and before the sub-query executes,
  // or the sub-query works with the previous row's values.
  for (size_t i = 0; i < n; ++i) {
    auto* constant = ExactNodeCast<TQLVExprNodeConst>(FExternalConstNodes[i]);
    const TQLVVariant* value = FExternalFieldNodes[i]->GetDataValue();
    if (constant != nullptr && value != nullptr) constant->SetDataValue(*value, true);
  }
}

// ---- Tree ----

void TQLVRelationalAO::GetTableNames(TQLVBaseSession* session, TQLVWideStringList& tableNames) const {
  if (session == nullptr) return;
  std::vector<TTableRead> tables;
  CollectTablesRead(tables);
  // Tables read through another session or database are left out, as a bare table name would mean
  // a different table there.
  for (const TTableRead& table : tables)
    if (session->InMemory() == table.InMemory && session->SessionName() == table.SessionName &&
        session->DatabaseName() == table.DatabaseName)
      tableNames.Add(table.TableName, true);
}

void TQLVRelationalAO::CollectTablesRead(std::vector<TTableRead>& out) const {
  if (Left() != nullptr) Left()->CollectTablesRead(out);
  if (Right() != nullptr) Right()->CollectTablesRead(out);
  // Inputs that were already freed can no longer be asked, so the tables noted by ReleaseInputs
  // stand in for them.
  out.insert(out.end(), FTablesReadByFreedInputs.begin(), FTablesReadByFreedInputs.end());
}

void TQLVRelationalAO::ResetRootAOCursorInResultDataset() {
  if (FIsRootAO && FResultDataset != nullptr) FResultDataset->ResetHandle();
  // The cursor is the caller's now: a later run makes a table of its own.
  FKeptResultDefs.clear();
}

void TQLVRelationalAO::ReleaseInputs(bool freeAll) {
  if (freeAll) {
    // The saved links own the expressions once they exist; the live ones
    // only borrow them then.
    FreeLinkExpressions(FMaterializationDataSaved ? FSavedFieldLinks : FFieldLinks);
    FSavedFieldLinks.clear();
    FFieldLinks.clear();
    FParamNodes.reset();
    // Field nodes, filter and links are freed before the inputs further down, because they may be
    // bound to those inputs.
    for (TQLVExprNode* node : FExternalFieldNodes) delete node;
    FExternalFieldNodes.clear();
    FExternalConstNodes.clear();
    FreeExpression(FFilterExpr);
    FResultDataset = nullptr;
    FOwnedResultDataset.reset();
    FKeptResultDefs.clear();
    FResultFieldsOrder.clear();
    FreeResultIndexLists();
    FSQLOptimizer.reset();
    FreeInputs();
    FExternalFieldNodesLinkedToSubQueryAO.clear();
    return;
  }
  DetachFromInputs();
  const bool inputsGo = !FParametrized;
  // The columns of the result table a link can read: the visible ones.
  const size_t readable = FResultFieldCount > 0 && FResultDataset != nullptr
                              ? std::min<size_t>(FResultFieldsOrder.size(), static_cast<size_t>(FResultFieldCount))
                              : FResultFieldsOrder.size();
  int32_t running = 0;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TQLVFieldLink& link = MutableFieldLink(i);
    if (FMaterializationDataSaved)
      link.Expr = nullptr;
    else if (inputsGo)
      FreeExpression(link.Expr);
    // A link that read an input or an expression now reads the result
    // table, or nothing: none may point at a freed input or expression.
    if (link.IsHidden && !inputsGo) continue;
    int32_t position = -1;
    if (!link.IsHidden) {
      if (FResultFieldsOrder.empty()) {
        // Without a result order the visible links are numbered in turn, so hidden ones leave no
        // gap in the positions.
        position = running++;
      } else {
        auto at = std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(), i);
        if (at != FResultFieldsOrder.end() && static_cast<size_t>(at - FResultFieldsOrder.begin()) < readable)
          position = static_cast<int32_t>(at - FResultFieldsOrder.begin());
      }
    }
    link.Dataset = position >= 0 ? FResultDataset : nullptr;
    link.FieldNo = position >= 0 ? position : link.FieldNo;
    link.AO = nullptr;
    link.IsExpression = false;
    link.IsAggregate = false;
    link.Expr = nullptr;
  }
  if (!FParametrized) {
    // The table names have to be gathered before FreeInputs, or CollectTablesRead could not report
    // them afterwards.
    std::vector<TTableRead> tables;
    if (Left() != nullptr) Left()->CollectTablesRead(tables);
    if (Right() != nullptr) Right()->CollectTablesRead(tables);
    FTablesReadByFreedInputs.insert(FTablesReadByFreedInputs.end(), tables.begin(), tables.end());
    FreeInputs();
  }
}

bool SameStoredValue(const TQLVVariant& a, const TQLVVariant& b) {
  // Two nulls count as the same value here, unlike in an SQL comparison, so DISTINCT can treat
  // them as one.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.DataType() != b.DataType()) return false;
  std::span<const uint8_t> x = a.Data(), y = b.Data();
  if (IsStringBaseFieldType(a.DataType())) {
    // A text ends at its terminator, whatever the buffer holds after it.
    const size_t unit = a.DataType() == bftWideChar || a.DataType() == bftWideVarchar ? 2 : 1;
    // The text is measured in whole characters: a wide one ends only where both bytes are zero, so
    // the single zero byte in a wide `A` does not cut it short. Buffers holding `ab`, a terminator
    // and different leftovers compare as equal.
    const auto textLength = [unit](std::span<const uint8_t> s) {
      size_t n = 0;
      while (n + unit <= s.size() && !(s[n] == 0 && (unit == 1 || s[n + 1] == 0))) n += unit;
      return n;
    };
    x = x.first(textLength(x));
    y = y.first(textLength(y));
  }
  // Both ends are passed, so values of different length are unequal and neither span is read past
  // its end.
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace qlv
