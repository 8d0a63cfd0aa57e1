// Doubles and helpers of the expression object and condition analysis
// tests: a printed form of trees, a table cursor with field and index
// definitions, and a plan of relational operators that owns its filters.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expressions/QLVExpression.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVIndexDefs.h"
#include "platform/os/QLVText.h"
#include "tests/expressions/ExprTestSupport.h"

namespace qlv::exprtest {

// "AND(=(I,1),>(T.S,2))": fields by (table.)name, constants by their text
// ('x' for texts, NULL), other nodes by operator and children.
inline std::string Print(const TQLVExprNode* n) {
  if (n == nullptr) return "-";
  if (auto* f = dynamic_cast<const TQLVExprNodeField*>(n))
    return (f->TableName().empty() ? "" : WideToUtf8(f->TableName()) + ".") + WideToUtf8(f->FieldName());
  if (auto* k = dynamic_cast<const TQLVExprNodeConst*>(n)) {
    TQLVVariant* v = const_cast<TQLVExprNodeConst*>(k)->GetDataValue();
    if (v->IsNull()) return "NULL";
    if (IsStringBaseFieldType(v->DataType())) return "'" + v->AsString() + "'";
    return v->AsString();
  }
  std::string s(OperatorDisplayName(n->DataOperator()));
  s += "(";
  for (int32_t i = 0; i < n->ChildrenCount(); ++i) s += (i ? "," : "") + Print(n->Child(i));
  return s + ")";
}
inline std::string Print(const TQLVExpression& e) { return Print(e.RootExprNode()); }

inline P FieldNode(std::u16string_view name, std::u16string_view table = u"") {
  return std::make_unique<TQLVExprNodeField>(nullptr, nullptr, name, table);
}
inline P And(std::vector<P> children) {
  auto n = std::make_unique<TQLVExprNodeBoolean>(nullptr, doAND, false, false);
  for (P& c : children) n->AddChild(std::move(c));
  return n;
}
template <class... Ps>
P AndOf(Ps... children) {
  std::vector<P> v;
  (v.push_back(std::move(children)), ...);
  return And(std::move(v));
}

// A table of integer columns I, A, B, S, a text column V of 10 characters
// and a wide text W of 10, with indexes added per test.
class TableFixture : public ::testing::Test {
 protected:
  enum : int32_t { kI, kA, kB, kS, kV, kW };
  void SetUp() override {
    for (std::u16string_view n : {u"I", u"A", u"B", u"S"}) Add(n, aftInteger, 0);
    Add(u"V", aftString, 10);
    Add(u"W", aftWideString, 10);
    fields.RecalcFieldOffsets();
    cursor.SetDefs(&fields, &fields);
    record.assign(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
    cursor.InternalInitRecord(record.data(), false);
    cursor.SetCurrentRecordBuffer(record.data());
  }
  void Add(std::u16string_view name, TQLVAdvancedFieldType t, int32_t size) {
    TQLVFieldDef* f = fields.AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(t, size);
    f->SetObjectID(100 + fields.GetCount());
  }
  void Set(int32_t fieldNo, P value) {
    TQLVVariant v;
    v.Assign(value->GetDataValue(), true);
    cursor.SetFieldValue(v, fieldNo, true, record.data());
  }
  TQLVIndexDef* Index(std::initializer_list<std::u16string_view> columns) {
    TQLVIndexDef* def = indexes.AddCreated();
    def->SetObjectID(40 + indexes.GetCount());
    def->SetColumnCount(static_cast<int32_t>(columns.size()));
    int32_t i = 0;
    for (std::u16string_view c : columns) def->GetIndexColumn(i++).SetFieldName(c);
    return def;
  }
  P Field(std::u16string_view name) { return std::make_unique<TQLVExprNodeField>(nullptr, &cursor, name, u""); }

  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  FakeCursor cursor;
  std::vector<uint8_t> record;
};

// A relational operator of a plan: its own fields (each of one table), and
// for a join, its inputs' fields after them. It owns its filter.
class PlanAO : public FakeAO {
 public:
  explicit PlanAO(std::vector<AOField> fields, TQLVCursor* source = nullptr)
      : FakeAO(std::move(fields)), LSource(source) {}
  PlanAO(TQLVJoinType joinType, PlanAO* left, PlanAO* right) : FJoinType(joinType) {
    FLeftAO = left;
    FRightAO = right;
    for (PlanAO* in : {left, right}) FFields.insert(FFields.end(), in->FFields.begin(), in->FFields.end());
  }
  ~PlanAO() override { delete FFilterExpr; }
  void SetFilter(TQLVExpression* filterExpr) override {
    delete FFilterExpr;
    FFilterExpr = filterExpr;
    ++filterSets;
  }
  std::optional<TQLVJoinType> JoinType() const override { return FJoinType; }
  TQLVCursor* SourceCursor() const override { return LSource; }
  std::string Filter() const { return FFilterExpr ? Print(*FFilterExpr) : "-"; }

  int filterSets = 0;

 private:
  std::optional<TQLVJoinType> FJoinType;
  TQLVCursor* LSource = nullptr;
};

}  // namespace qlv::exprtest
