// TQLVSQLUnion: a query expression, the statement of every query: SELECT
// (or GET) statements combined by UNION, EXCEPT (also MINUS) and
// INTERSECT, with ALL and CORRESPONDING, parentheses and a final ORDER BY.
// A single SELECT is a tree of one leaf.
//
// Grammar:
//   query expression: term {(UNION | EXCEPT | MINUS) [ALL]
//                            [CORRESPONDING [BY "(" name {, name} [")"]]] term}
//                     [ORDER BY ...]   (once a set operator was seen)
//   term:    operand {INTERSECT [ALL] [CORRESPONDING ...] operand}
//   operand: "(" query expression [")"] | SELECT ... | GET TABLES ...
// INTERSECT binds tighter than UNION and EXCEPT; one level combines from
// the left.
#pragma once

#include <memory>

#include "engine/sql/QLVSQLCursorCommand.h"

namespace qlv {

class TQLVSQLSelect;
class TQLVWideStringList;

enum TQLVQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

class TQLVQueryExprNode {
 public:
  // A SELECT leaf without a SELECT.
  TQLVQueryExprNode();
  virtual ~TQLVQueryExprNode();
  TQLVQueryExprNode(const TQLVQueryExprNode&) = delete;
  TQLVQueryExprNode& operator=(const TQLVQueryExprNode&) = delete;

  // Moves this node's contents into a new left operand and makes this node
  // the set operation of that operand and `right`.
  void MakeSetOperation(TQLVQueryExprType nodeType, std::unique_ptr<TQLVQueryExprNode> right, bool all,
                        bool corresponding, std::unique_ptr<TQLVWideStringList> correspondingFields);
  // Deep copy. 12194 for nullptr, 12195 for a node of another class.
  virtual void Assign(const TQLVQueryExprNode* source);
  virtual const char* ClassName() const { return "TQLVQueryExprNode"; }
  // The first SELECT, left before right, that has an INTO table; nullptr
  // when none has.
  const TQLVSQLSelect* FirstSelectWithInto() const;

  TQLVQueryExprType NodeType = qetSelect;
  std::unique_ptr<TQLVQueryExprNode> Left, Right;
  bool All = false;
  bool Corresponding = false;
  std::unique_ptr<TQLVWideStringList> CorrespondingFields;  // BY list, or nullptr
  std::unique_ptr<TQLVSQLSelect> SelectCommand;
};

class TQLVSQLUnion : public TQLVSQLCursorCommand {
 public:
  // A sub-query's SELECTs never read ORDER BY.
  TQLVSQLUnion(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams, TQLVStoredFunction* storedFunction,
               bool subQuery = false);
  ~TQLVSQLUnion() override;

  // 30194 for an operand that is neither "(" nor a SELECT or GET, 30193
  // for CORRESPONDING BY without "(", 12548 past the nesting limit.
  void Parse() override;
  std::unique_ptr<TQLVRelationalAO> BuildAOTree(TQLVBaseSession* session, TQLVSQLParams* params) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVSQLUnion"; }

  const TQLVQueryExprNode* RootNode() const { return FRootNode.get(); }
  // A set operator was seen while parsing.
  bool IsUnion() const { return FUnion; }

 private:
  std::unique_ptr<TQLVQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TQLVQueryExprNode> ParseQueryTerm();
  std::unique_ptr<TQLVQueryExprNode> ParseQueryOperand();
  // From the operator word: ALL, CORRESPONDING and its BY list, then the
  // right operand (a term, or for INTERSECT an operand), into `node`.
  void ParseSetOperation(std::unique_ptr<TQLVQueryExprNode>& node, TQLVQueryExprType nodeType);
  std::unique_ptr<TQLVRelationalAO> BuildNode(TQLVQueryExprNode& node, TQLVBaseSession* session,
                                              TQLVSQLParams* params);
  void TakeInto();

  std::unique_ptr<TQLVQueryExprNode> FRootNode;
  bool FUnion = false;
  // Bound the nesting of parentheses and the number of set operators: the
  // tree is walked recursively.
  int32_t FDepth = 0;
  int32_t FSetOperationCount = 0;
};

}  // namespace qlv
