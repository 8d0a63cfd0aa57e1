/*
 * Forms groups from an input that delivers equal group keys next to each other, holding one group
 * at a time. The constructor asks the input for that order; InternalFirst and InternalNext then
 * have ComputeGroup save the key values, feed the aggregates and stop on the first record of the
 * next group. GetFieldValue therefore answers group columns from the saved values, not from the
 * input's current record. Without a GROUP BY list the whole input is one row, and a lone count of
 * all records can come from the input's record count without reading the records.
 */
#include "engine/sql/QLVAOGroupBy.h"

#include <limits>

#include "engine/base/QLVException.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVFields.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/values/QLVVariant.h"

namespace qlv {

namespace {

bool SameName(std::u16string_view a, std::u16string_view b) { return CompareWideStrings(a, b, false) == 0; }

// Adds the fields of `ao` that `node` and its children read to `fields`;
// false when a node may read otherwise.
bool AddFieldsRead(TQLVExprNode* node, const TQLVAO* ao, std::vector<int32_t>& fields) {
  if (node == nullptr) return true;
  if (std::string_view(node->ClassName()) == "TQLVExprNodeSubQuery") return false;
  if (auto* field = dynamic_cast<TQLVExprNodeField*>(node)) {
    if (field->AO() != ao || field->FieldNo() < 0) return false;
    fields.push_back(field->FieldNo());
  }
  for (int32_t i = 0; i < node->ChildrenCount(); ++i)
    if (!AddFieldsRead(node->Child(i), ao, fields)) return false;
  return true;
}

}  // namespace

TQLVAOGroupBy::TQLVAOGroupBy(TQLVBaseSession* session, TQLVSQLParams* params, std::unique_ptr<TQLVRelationalAO> child,
                             const TQLVFields* fieldList)
    : TQLVRelationalAO(session, params, std::move(child), nullptr, u"", u"") {
  FIsAOGroupBy = true;
  FAllFields = fieldList == nullptr || fieldList->ItemCount() == 0;
  TQLVRelationalAO& input = *Left();
  for (int32_t i = 0; i < input.FieldCount(); ++i) {
    // The input's description of the field, read through the input.
    TQLVFieldLink link = input.FieldLink(i);
    link.DisplayName.clear();
    link.AO = &input;
    link.Dataset = nullptr;
    link.FieldNo = i;
    link.IsHidden = true;
    link.IsExpression = false;
    link.IsAggregate = false;
    link.Expr = nullptr;
    AddField(link);
  }
  if (FAllFields) return;
  // The input delivers its records in group order: ascending and
  // case-sensitive, so that 'a' and 'A' stay apart.
  auto lists = std::make_unique<TResultIndexLists>();
  for (int32_t i = 0; i < fieldList->ItemCount(); ++i) {
    const TQLVSelectListItem& item = fieldList->Items(i);
    std::vector<int32_t> matches;
    const int32_t count = FieldExists(item.FieldName, item.TableName, true, &matches, false);
    // A count of 0 means an unknown column, 2 or more an ambiguous one.
    if (count != 1 || matches.size() != 1)
      RaiseQLV(10343, msg::SInvalidJoinField, {item.TableName, item.FieldName, i, count});
    const int32_t fieldNo = matches[0];
    FFields.push_back(fieldNo);
    // FValues runs parallel to FFields: entry k keeps the current group's value of group field k.
    FValues.push_back(std::make_unique<TQLVVariant>());
    const int32_t inputFieldNo = FieldLink(fieldNo).FieldNo;
    lists->Fields.push_back(input.GetResultFieldName(inputFieldNo));
    lists->AscDesc.push_back(u"ASC");
    lists->CaseIns.push_back(u"CASE");
    lists->FieldNumbers.push_back(inputFieldNo);
    input.AddOrderByField(inputFieldNo);
  }
  // ComputeGroup closes a group at the first differing key, so the input has to be sorted: keys 1,
  // 2, 1 read as they stand would come out as three groups instead of two.
  input.FResultIndexLists = std::move(lists);
  input.FActivateIndexAfterMaterialize = true;
  input.FReadByGroupOnly = true;
}

TQLVAOGroupBy::~TQLVAOGroupBy() = default;

// Returns the input's field numbers that the group fields, the expressions and the filter read, or
// an empty list when that cannot be told. Grouping by field 0 with an aggregate over field 1 gives
// {0, 1}; a field used twice appears twice.
std::vector<int32_t> TQLVAOGroupBy::InputFieldsRead() {
  TQLVRelationalAO& input = *Left();
  std::vector<int32_t> own = FFields;
  std::vector<TQLVExpression*> expressions;
  for (const TQLVFieldLink& link : FFieldLinks)
    if (link.Expr != nullptr) expressions.push_back(link.Expr);
  if (FFilterExpr != nullptr) expressions.push_back(FFilterExpr);
  for (TQLVExpression* expression : expressions)
    if (!AddFieldsRead(expression->RootExprNode(), this, own)) return {};
  std::vector<int32_t> read;
  for (int32_t fieldNo : own) {
    if (fieldNo >= FieldCount()) return {};
    const TQLVFieldLink& link = FieldLink(fieldNo);
    if (link.IsExpression) continue;
    if (link.AO != &input || link.FieldNo < 0 || link.FieldNo >= input.FieldCount()) return {};
    read.push_back(link.FieldNo);
  }
  return read;
}

void TQLVAOGroupBy::Execute(bool isRootAO) {
  TQLVRelationalAO& input = *Left();
  // With a GROUP BY list a successful result holds at least the group fields, so an empty one only
  // means that the fields could not be told. A list already present is kept.
  if (!FAllFields && input.FResultFieldCount == 0 && input.FFieldsReadByGroup.empty())
    input.FFieldsReadByGroup = InputFieldsRead();
  TQLVRelationalAO::Execute(isRootAO);
}

// ---- Result fields ----

void TQLVAOGroupBy::SetResultFields(std::vector<TQLVSelectListItem>& fieldRefs, bool /*distinct*/) {
  // The shortcut needs one result item, no GROUP BY list and an expression that IsCountAll
  // accepts. FCountAllOnly then tells GetFieldValue whether the record count is itself the answer
  // or must first be accumulated into the expression.
  FRecordCountOnly = FAllFields && fieldRefs.size() == 1;
  FCountAllOnly = true;
  if (FRecordCountOnly) {
    const TQLVSelectListItem& item = fieldRefs.front();
    if (item.IsExpression && item.ValueExpr != nullptr) {
      FRecordCountOnly = item.ValueExpr->IsCountAll();
      FCountAllOnly = item.ValueExpr->IsCountAllOnly();
    } else {
      FRecordCountOnly = false;  // a plain field: refused below
    }
  }
  for (const TQLVSelectListItem& item : fieldRefs)
    if (!item.IsExpression && !CheckFieldInGroupBy(item))
      RaiseQLV(10342, msg::SFieldNotInGroupBy, {item.TableName, item.FieldName});
  TQLVRelationalAO::SetResultFields(fieldRefs, false);
  if (FRecordCountOnly)
    for (int32_t i = 0; i < FieldCount(); ++i) MutableFieldLink(i).IsHidden = false;
}

bool TQLVAOGroupBy::CheckFieldInGroupBy(const TQLVSelectListItem& item) const {
  for (int32_t fieldNo : FFields) {
    const TQLVFieldLink& link = FieldLink(fieldNo);
    if (!SameName(link.FieldName, item.FieldName) && !SameName(link.DisplayName, item.FieldName)) continue;
    // The search goes on after a table mismatch, because two group fields may share a name, as in
    // GROUP BY a.id, b.id.
    if (item.TableName.empty() || LinkGoesBy(link, item.TableName)) return true;
  }
  return false;
}

int32_t TQLVAOGroupBy::GroupFieldIndex(int32_t fieldNo) const {
  for (size_t i = 0; i < FFields.size(); ++i)
    if (FFields[i] == fieldNo) return static_cast<int32_t>(i);
  return -1;
}

// ---- Aggregates ----

void TQLVAOGroupBy::InitAggregates() {
  for (const TQLVFieldLink& link : FFieldLinks)
    if (link.IsAggregate && link.Expr != nullptr) link.Expr->Init();
  if (FFilterExpr != nullptr && FFilterExpr->IsAggregated()) FFilterExpr->Init();
  FCountAccumulated = false;
}

void TQLVAOGroupBy::AccumulateAggregates(int32_t increment) {
  // While the flag is set, GetFieldValue leaves field reads to the base class instead of answering
  // from the saved group values; left set after an exception, it would keep doing so for result
  // rows.
  FAccumulating = true;
  try {
    for (const TQLVFieldLink& link : FFieldLinks)
      if (link.IsAggregate && link.Expr != nullptr) link.Expr->Accumulate(increment);
    if (FFilterExpr != nullptr && FFilterExpr->IsAggregated()) FFilterExpr->Accumulate(increment);
  } catch (...) {
    FAccumulating = false;
    throw;
  }
  FAccumulating = false;
}

// ---- Streaming ----

bool TQLVAOGroupBy::ReadGroupValues(bool takeOnly) {
  // With takeOnly the current record's key is copied into FValues and the answer is false;
  // otherwise the key is compared with FValues, ending at the first difference. The copies must
  // outlast the input's move to the next record, while FReadValue is compared at once.
  bool differs = false;
  for (size_t i = 0; i < FFields.size(); ++i) {
    const int32_t inputFieldNo = FieldLink(FFields[i]).FieldNo;
    if (takeOnly) {
      Left()->GetFieldValue(*FValues[i], inputFieldNo, true, false);
      continue;
    }
    Left()->GetFieldValue(*FReadValue, inputFieldNo, false, false);
    // Case-sensitive, and two nulls are one group.
    if (FReadValue->Compare(*FValues[i], false, false, false) != cmprEqual &&
        !(FReadValue->IsNull() && FValues[i]->IsNull())) {
      differs = true;
      break;
    }
  }
  return differs;
}

// The input must stand on the first record of a group; both callers check for its end beforehand.
// For keys 1, 1, 2 the first call accumulates two records and stops on the 2, where the next call
// begins. The key is taken before Next, as the loop compares later records with it.
void TQLVAOGroupBy::ComputeGroup() {
  InitAggregates();
  ReadGroupValues(true);
  AccumulateAggregates(1);
  TQLVRelationalAO& input = *Left();
  input.Next();
  while (!input.ReadEof() && !ReadGroupValues(false)) {
    AccumulateAggregates(1);
    input.Next();
  }
}

void TQLVAOGroupBy::InternalFirst() {
  TQLVRelationalAO& input = *Left();
  input.First();
  FEof = false;
  FAllFieldsNull = false;
  if (input.ReadEof()) {
    // No record, no group; without a GROUP BY list the aggregates still
    // answer for the empty input.
    if (FAllFields && FAggregateExpressionsExists) {
      FAllFieldsNull = true;
      InitAggregates();
    } else {
      FEof = true;
    }
    return;
  }
  if (!FAllFields) {
    ComputeGroup();
    return;
  }
  InitAggregates();
  // A HAVING with aggregates of its own needs the records.
  if (FRecordCountOnly && (FFilterExpr == nullptr || !FFilterExpr->IsAggregated())) return;
  // The aggregates are about to be fed record by record; with the flag still set, GetFieldValue
  // would go by the record count instead.
  FRecordCountOnly = false;
  for (; !input.ReadEof(); input.Next()) AccumulateAggregates(1);
}

void TQLVAOGroupBy::InternalNext() {
  // ComputeGroup does not set FEof when it reaches the input's end, since its group is still to be
  // read; the step after that group ends the result here.
  if (FAllFields || Left()->ReadEof()) {
    FEof = true;
    return;
  }
  ComputeGroup();
}

void TQLVAOGroupBy::FinishMaterialization() {
  TQLVRelationalAO::FinishMaterialization();
  // The row of an empty input is stored: its aggregates read from the
  // result table like any other column.
  FAllFieldsNull = false;
}

int64_t TQLVAOGroupBy::InternalGetRecordCount() { return Left() != nullptr ? Left()->GetRecordCount() : 0; }

// ---- Fields ----

void TQLVAOGroupBy::GetFieldValue(TQLVVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) {
  if (FIsMaterialized || FAccumulating) {
    TQLVRelationalAO::GetFieldValue(value, fieldNo, copy, accessToHidden);
    return;
  }
  CheckFieldNo(fieldNo, 10307);
  const TQLVFieldLink& link = FieldLink(fieldNo);
  if (FRecordCountOnly && link.IsExpression && !FAllFieldsNull) {
    const int64_t count = Left()->GetRecordCount();
    if (FCountAllOnly) {
      value.Clear(bftUnknown);
      if (count <= std::numeric_limits<int32_t>::max())
        value.SetAsInteger(static_cast<int32_t>(count));
      else
        value.SetAsInt64(count);
      return;
    }
    // The count goes in once per InitAggregates: for 5 records, reading the row twice would
    // otherwise accumulate 10.
    if (!FCountAccumulated) {
      AccumulateAggregates(static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max())));
      FCountAccumulated = true;
    }
    TQLVRelationalAO::GetFieldValue(value, fieldNo, true, accessToHidden);
    return;
  }
  if (link.IsExpression || link.AO != Left() || FAllFieldsNull) {
    TQLVRelationalAO::GetFieldValue(value, fieldNo, copy, accessToHidden);
    return;
  }
  // The input already stands past the group: only its group values and
  // the aggregates describe it.
  const int32_t group = GroupFieldIndex(fieldNo);
  if (group < 0) RaiseQLV(10342, msg::SFieldNotInGroupBy, {link.TableName, link.FieldName});
  value.Clear(bftUnknown);
  value.Assign(FValues[static_cast<size_t>(group)].get(), true);
}

}  // namespace qlv
