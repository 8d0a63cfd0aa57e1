/*
 * Turns a FROM item into a join in place, deep-copies such trees and gives them their session
 * context. The object the caller holds becomes the join and its former content moves one level
 * down, so chained joins nest to the left. Copying and context setting both recurse through
 * LeftTable and RightTable, which each node owns.
 */
#include "engine/sql/QLVTableReference.h"

#include <typeinfo>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/expressions/QLVExpression.h"
#include "platform/dataset/QLVParams.h"

namespace qlv {

TQLVTableReference::TQLVTableReference() = default;

TQLVTableReference::~TQLVTableReference() = default;

// Joining b and then c to a reference for a gives ((a, b), c): the second call moves the a-b join
// into the new left operand. Everything the old content needs is copied or moved out before the
// first member is overwritten.
void TQLVTableReference::MakeJoin(std::unique_ptr<TQLVTableReference> rightNode, TQLVJoinType joinType,
                                  bool isNatural, std::unique_ptr<TQLVWideStringList> usingFields,
                                  std::unique_ptr<TQLVExpression> onCondition) {
  auto left = std::make_unique<TQLVTableReference>();
  left->TableType = TableType;
  left->SessionName = SessionName;
  left->DatabaseName = DatabaseName;
  left->TableName = TableName;
  left->SubQuerySQL = std::move(SubQuerySQL);
  left->Params = std::move(Params);
  left->Pseudonym = Pseudonym;
  left->InMemory = InMemory;
  left->NaturalJoin = NaturalJoin;
  left->JoinType = JoinType;
  left->LeftTable = std::move(LeftTable);
  left->RightTable = std::move(RightTable);
  left->UsingFields = std::move(UsingFields);
  left->SearchCondition = std::move(SearchCondition);
  left->SystemTable = SystemTable;

  TableType = attJoinedTable;
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  SubQuerySQL.clear();
  SystemTable = false;
  LeftTable = std::move(left);
  RightTable = std::move(rightNode);
  JoinType = joinType;
  NaturalJoin = isNatural;
  UsingFields = std::move(usingFields);
  SearchCondition = std::move(onCondition);
}

void TQLVTableReference::Assign(const TQLVTableReference* source) {
  if (source == nullptr) RaiseQLV(12189, msg::SNilPointer);
  // typeid compares exact classes, so a source of a derived class is refused too.
  if (typeid(*source) != typeid(*this))
    RaiseQLV(12190, msg::SInvalidAssignSourceClass, {ClassName(), source->ClassName()});
  TableType = source->TableType;
  SessionName = source->SessionName;
  DatabaseName = source->DatabaseName;
  TableName = source->TableName;
  SubQuerySQL = source->SubQuerySQL;
  Params = source->Params != nullptr ? CopyParams(*source->Params) : nullptr;
  Pseudonym = source->Pseudonym;
  InMemory = source->InMemory;
  NaturalJoin = source->NaturalJoin;
  JoinType = source->JoinType;
  // Recurses through Assign to duplicate whole subtrees; a null operand gives null, which drops
  // the one held before. Copies are made as the base class, so an operand of a derived class
  // raises 12190.
  auto copyOperand = [](const std::unique_ptr<TQLVTableReference>& operand) {
    std::unique_ptr<TQLVTableReference> copy;
    if (operand != nullptr) {
      copy = std::make_unique<TQLVTableReference>();
      copy->Assign(operand.get());
    }
    return copy;
  };
  LeftTable = copyOperand(source->LeftTable);
  RightTable = copyOperand(source->RightTable);
  if (source->UsingFields != nullptr) {
    if (UsingFields == nullptr) UsingFields = std::make_unique<TQLVWideStringList>(0, 10, 100);
    UsingFields->Assign(source->UsingFields.get());
  } else {
    UsingFields.reset();
  }
  SearchCondition.reset();
  if (source->SearchCondition != nullptr) {
    SearchCondition = std::make_unique<TQLVExpression>();
    SearchCondition->Assign(*source->SearchCondition, true);
  }
  SystemTable = source->SystemTable;
}

void TQLVTableReference::UpdateExpressionParams(TQLVStoredFunction* storedFunction, TQLVBaseSession* session,
                                                TQLVSQLParams* params) {
  if (LeftTable != nullptr) LeftTable->UpdateExpressionParams(storedFunction, session, params);
  if (RightTable != nullptr) RightTable->UpdateExpressionParams(storedFunction, session, params);
  if (SearchCondition != nullptr) {
    SearchCondition->SetStoredFunction(storedFunction);
    SearchCondition->SetSession(session);
    SearchCondition->SetParams(params);
    SearchCondition->UpdateExpressionParams();
  }
  // Without a session only the ON conditions are updated; the names stay as they are.
  if (session == nullptr) return;
  TQLVSQLDatabaseParams sessionParams;
  session->SetDatabaseParams(sessionParams);
  SessionName = sessionParams.SessionName;
  // A reference already in memory keeps its database name, and the session's fills it only when
  // empty. Otherwise the session's name replaces even a non-empty one: "a" with session "b"
  // becomes "b".
  if (!InMemory) {
    InMemory = sessionParams.InMemory;
    DatabaseName = sessionParams.DatabaseName;
  }
  if (DatabaseName.empty()) DatabaseName = sessionParams.DatabaseName;
}

std::unique_ptr<TParams> CopyParams(const TParams& source) {
  auto copy = std::make_unique<TParams>();
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TParam& param = source.Items(i);
    copy->CreateParam(param.DataType(), param.Name(), param.ParamType()).AssignValue(param);
  }
  return copy;
}

}  // namespace qlv
