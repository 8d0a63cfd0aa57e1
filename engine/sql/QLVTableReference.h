// TQLVTableReference: one item of a FROM list. A plain table (or view, or
// the TABLES list), a sub-query written in the FROM clause, or a joined
// table made of two references. The SELECT statement parses the items; its
// operator tree is built from them.
#pragma once

#include <memory>
#include <string>

#include "engine/expressions/QLVAO.h"

namespace qlv {

class TParams;
class TQLVBaseSession;
class TQLVExpression;
class TQLVSQLParams;
class TQLVStoredFunction;
class TQLVWideStringList;

enum TQLVTableType : uint8_t { attTable, attJoinedTable, attSubQuery };

class TQLVTableReference {
 public:
  // A plain table with empty names.
  TQLVTableReference();
  virtual ~TQLVTableReference();
  TQLVTableReference(const TQLVTableReference&) = delete;
  TQLVTableReference& operator=(const TQLVTableReference&) = delete;

  // This reference moves into a new left operand; it becomes the join of
  // that operand and `rightNode` (both owned). Its names stay.
  void MakeJoin(std::unique_ptr<TQLVTableReference> rightNode, TQLVJoinType joinType, bool isNatural,
                std::unique_ptr<TQLVWideStringList> usingFields, std::unique_ptr<TQLVExpression> onCondition);
  // Deep copy. 12189 for nullptr, 12190 for another class.
  virtual void Assign(const TQLVTableReference* source);
  // The ON conditions of the tree take the context; a reference outside
  // the in-memory database takes the session's database.
  void UpdateExpressionParams(TQLVStoredFunction* storedFunction, TQLVBaseSession* session, TQLVSQLParams* params);
  virtual const char* ClassName() const { return "TQLVTableReference"; }

  TQLVTableType TableType = attTable;
  std::string SessionName;
  std::string DatabaseName;
  std::u16string TableName;  // a joined table keeps its leftmost table's
  std::u16string SubQuerySQL;
  std::unique_ptr<TParams> Params;  // a FROM sub-query's parameters
  std::u16string Pseudonym;
  bool InMemory = false;
  bool NaturalJoin = false;
  TQLVJoinType JoinType = ajtInner;
  std::unique_ptr<TQLVTableReference> LeftTable;
  std::unique_ptr<TQLVTableReference> RightTable;
  std::unique_ptr<TQLVWideStringList> UsingFields;
  std::unique_ptr<TQLVExpression> SearchCondition;  // ON
  bool SystemTable = false;
};

// A new list holding the parameters of `source` (names, types and values).
std::unique_ptr<TParams> CopyParams(const TParams& source);

}  // namespace qlv
