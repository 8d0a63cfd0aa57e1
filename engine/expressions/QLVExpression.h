// TQLVExpression: one expression tree (a filter, a condition, a value) with
// the context its nodes need; it owns the root node of its tree.
//
// Life of an expression: empty after construction, filled by one builder,
// bound (AssignAO for an operator's filter; AssignCursor, then per record
// AssignCursorBuffer for a dataset filter), evaluated any number of times,
// possibly taken apart by the condition analysis, destroyed with its tree.
//
// The condition analysis works on the top level only: an AND root is a list
// of conjuncts, any other root a single one. Conjuncts moved out of a tree
// keep their node objects; nothing is copied.
//
// An index scan borrows the comparisons an index can serve and gives them
// back afterwards (QLVScanSearchCondition.h). Those two operations are
// virtual so that a scan can be tested without building trees.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/QLVAO.h"
#include "engine/expressions/QLVExprNode.h"
#include "engine/expressions/QLVScanSearchCondition.h"

namespace qlv {

class TParams;
class TQLVBaseSession;
class TQLVConstraintDefForeignKeyAction;
class TQLVCursor;
class TQLVExprNodeField;
class TQLVFields;
class TQLVIndexDef;
class TQLVIndexDefs;
class TQLVLexer;
class TQLVPlatformVariant;
class TQLVSQLCommand;
class TQLVSQLParams;
class TQLVStoredFunction;
class TQLVWideStringList;


class TQLVExpression {
 public:
  // Empty; case-sensitive, no partial key, three-valued logic.
  explicit TQLVExpression(TQLVBaseSession* session = nullptr, TQLVSQLParams* params = nullptr);
  // The same, owning `rootNode`; the command and the stored function it runs
  // in belong to the SQL layer and are only kept.
  TQLVExpression(TQLVBaseSession* session, TQLVSQLParams* params, TQLVExprNodePtr rootNode,
                 TQLVSQLCommand* sqlCommand = nullptr, TQLVStoredFunction* storedFunction = nullptr);
  virtual ~TQLVExpression();
  TQLVExpression(const TQLVExpression&) = delete;
  TQLVExpression& operator=(const TQLVExpression&) = delete;

  // Takes the context and flags of `source`, and with `copyRootExprNode` a
  // deep copy of its tree (else this tree is just freed). The cursor and
  // the database parameters are not taken.
  void Assign(const TQLVExpression& source, bool copyRootExprNode);

  // ---- Builders ----
  // A condition from a dataset's filter text, bound to `cursor`. 30119 for a
  // text without a command; tokens left after the condition raise the
  // parser's 12547.
  void ParseForFilter(TQLVCursor* cursor, std::u16string_view filter, bool caseInsensitive, bool partialKey);
  // One condition from the lexer's current token on; the token after it
  // stays current. 30118 at the end of the command.
  void ParseForBooleanExpression(TQLVLexer& lexer);
  // One value expression, as above; 30136 at the end of the command.
  void ParseForValueExpression(TQLVLexer& lexer);
  // Field = value for each name of `fieldNames` (";" or "," separated), with
  // nulls sorting first and equal. 30112 when the value count (1, or the
  // length of a variant array) differs from the name count, 12389 without
  // names.
  void ParseForLocate(TQLVCursor* cursor, std::u16string_view fieldNames, const TQLVPlatformVariant& keyValues,
                      bool caseInsensitive, bool partialKey);
  // A Locate whose values are read from parameter i of the parameter list,
  // set by SetLocateParams. 12390 for an empty list.
  void ParseForLocate(TQLVCursor* cursor, const TQLVWideStringList& fieldNamesList, bool caseInsensitive,
                      bool partialKey);
  // 12391 without a parameter list, 12392 for a count that differs.
  void SetLocateParams(const TQLVPlatformVariant& keyValues);
  // The parent record of the child record current in `cursor`: primary
  // index column i = foreign-key value i, for the values that are not
  // null. Empty when all of them are null.
  void PrepareForeignKeyCheck(TQLVCursor* referencedCursor, TQLVCursor* cursor,
                              const TQLVConstraintDefForeignKeyAction& constraintDef, const TQLVIndexDef& primaryIndex);
  // The child records (in `referencedCursor`) of the parent record current
  // in `cursor`, for cascading actions; a partial match compares nulls too.
  void PrepareForeignKeyActionFilter(TQLVCursor* referencedCursor, TQLVCursor* cursor,
                                     const TQLVConstraintDefForeignKeyAction& constraintDef,
                                     const TQLVIndexDef& primaryIndex);
  // Dissolves AND children of an AND root into the root, so that no direct
  // child of the root is an AND.
  void MoveAndNodesToRoot();
  // Adds `node` (taken over) as one more conjunct: the root when empty, a
  // further child of an AND root, else a new AND of the old root and `node`.
  virtual void AddNode(TQLVExprNode* node);

  // ---- Evaluating ----
  // nullptr when empty. A null result reads as False unless
  // `trueFalseNullLogic`; the value is the root's and the next call
  // overwrites it.
  TQLVVariant* GetValue(bool trueFalseNullLogic);
  // The root read as a Boolean (null is False); 30110 when empty. Here and in
  // GetValue a runtime error of the evaluation (MOD by zero, an overflow)
  // becomes 12550 with its text; engine errors pass as they are.
  bool GetResult();
  TQLVAdvancedFieldType GetDataType();
  int32_t GetDataSize();
  int32_t GetPrecision();
  bool IsEmpty() const { return FRootExprNode == nullptr; }
  bool IsNullConst() const;
  bool IsField() const;
  bool IsConst() const;
  bool IsAggregated();
  bool IsCountAll();
  bool IsCountAllOnly() const;
  // A top-level equality no record can satisfy.
  bool IsIncompatible();
  // Names of a field root; 30198 for any other root.
  void GetFieldInfo(std::u16string& tableName, std::u16string& fieldName) const;

  // ---- Binding and aggregates ----
  // Binds the tree to `cursor` and takes its case rule and session.
  void AssignCursor(TQLVCursor* cursor);
  // Binds the tree to `ao` and takes its case rule, session and parameters.
  void AssignAO(TQLVAO* ao);
  // The record the tree reads next; constants are fitted to the columns
  // once per binding, not per record.
  void AssignCursorBuffer(uint8_t* buffer);
  // After AssignCursorBuffer: adds the numbers of the fields the tree reads
  // of the record (their bytes and null bits, nothing else of it) to
  // `fieldNos`. False when it may read more: a node other than a column
  // takes the record and cannot name what it reads of it (see
  // TQLVExprNode::RecordFieldsRead), or a column is bound to another cursor
  // than `cursor`.
  bool RecordFieldsRead(const TQLVCursor* cursor, std::vector<int32_t>& fieldNos) const;
  void Init();
  void Accumulate(int32_t increment);
  void UpdateExpressionParams();

  // ---- Condition analysis ----
  // Moves each top-level comparison that an index of `indexDefs` serves out
  // of the tree: one index condition appended to `scanConditions` and one
  // record naming this expression appended to `info` per comparison. The
  // records hold the nodes until ReturnConditionsToExpressions.
  virtual void ExtractIndexScanConditions(const TQLVIndexDefs* indexDefs, TQLVScanSearchConditionArray& scanConditions,
                                          TQLVExtractedConditionsInfo& info);
  // Takes the top-level equalities between a column of `ao1` and one of
  // `ao2` out of the tree (and frees them): the column of `ao1` goes to
  // `fieldList1`, that of `ao2` to `fieldList2`, whichever side it was
  // written on (entry i of one list pairs with entry i of the other).
  // Answers the number of pairs.
  int32_t ExtractJoinConditions(TQLVAO* ao1, TQLVAO* ao2, TQLVFields& fieldList1, TQLVFields& fieldList2);
  // Moves the tree of `expression` here as one more conjunct; 12168 for
  // nullptr.
  void AddJoinCondition(TQLVExpression* expression);
  // Pushes the conjuncts down the operator tree under `ao` to the deepest
  // operator that can evaluate them, into that operator's filter. An outer
  // join passes WHERE conjuncts only to its preserved input and ON
  // conjuncts only to its null-supplying one; HAVING stays at `ao`. Answers
  // whether a conjunct `ao` cannot evaluate was taken because it is the
  // root of a sub-query.
  bool ApplyFilterParts(TQLVAO* ao, bool bHaving, bool bJoinOn, bool bSubQuery, bool bRootAO);
  // The conjuncts that the source dataset of the table operator `ao` can
  // evaluate, moved into a new expression bound to its cursor; nullptr when
  // there are none.
  std::unique_ptr<TQLVExpression> ExtractFilterConditionsAssignedToSourceDataset(TQLVAO* ao);
  // The conjuncts `ao` can evaluate, appended without changing the tree.
  void ExtractFilterConditionsAssignedToAO(TQLVAO* ao, std::vector<TQLVExprNode*>& extractedConditions);
  // The conjuncts `ao` cannot evaluate row by row (an aggregate, a column
  // it lacks), moved into a new expression with this one's context, not
  // bound; nullptr when there are none.
  std::unique_ptr<TQLVExpression> ExtractConditionsBeyondAO(TQLVAO* ao);
  bool IsNodeFieldChildrenLinkedToAOExists(TQLVAO* ao);
  void ReplacePseudonyms(std::span<const TQLVSelectListItem> selectList);
  void ExtractAllParameterNodes(std::vector<TQLVExprNode*>& nodeList);
  // Takes the outer references out of the tree, each replaced by a constant
  // placeholder (a root that is one included); the caller owns the field
  // nodes in `fieldNodeList` and each placeholder until it is placed.
  bool ExtractAllExternalFieldNodes(std::vector<TQLVExprNode*>& fieldNodeList,
                                    std::vector<TQLVExprNode*>& constNodeList, TQLVAO* ao);
  bool CorrelatedSubQueriesExists();
  // 11764 for the first field node of the tree.
  void CheckInvalidFieldNames();

  // ---- Tree and context ----
  TQLVExprNode* RootExprNode() const { return FRootExprNode.get(); }
  // Replaces (and frees) the tree.
  void SetRootExprNode(TQLVExprNodePtr root) {
    TreeChanged();
    FRootExprNode = std::move(root);
  }
  // Hands the tree over; the expression becomes empty.
  TQLVExprNodePtr ReleaseRootExprNode() {
    TreeChanged();
    return std::move(FRootExprNode);
  }
  void FreeRootNode() {
    TreeChanged();
    FRootExprNode.reset();
  }

  TQLVLexer* Lexer() const { return LLex; }
  TQLVCursor* Cursor() const { return LCursor; }
  void SetCursor(TQLVCursor* cursor) { LCursor = cursor; }
  TQLVSQLCommand* SQLCommand() const { return LSQLCommand; }
  TQLVStoredFunction* StoredFunction() const { return LStoredFunction; }
  void SetStoredFunction(TQLVStoredFunction* storedFunction) { LStoredFunction = storedFunction; }
  TQLVBaseSession* Session() const { return LSession; }
  void SetSession(TQLVBaseSession* session) { LSession = session; }
  TQLVSQLParams* Params() const { return LParams; }
  void SetParams(TQLVSQLParams* params) { LParams = params; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool value) { FCaseInsensitive = value; }
  bool PartialKey() const { return FPartialKey; }
  void SetPartialKey(bool value) { FPartialKey = value; }
  bool ThreeValueLogic() const { return F3ValueLogic; }
  void SetThreeValueLogic(bool value) { F3ValueLogic = value; }
  bool InMemory() const { return FInMemory; }
  const std::string& DatabaseName() const { return FDatabaseName; }
  const std::string& SessionName() const { return FSessionName; }
  // Database parameters handed to sub-queries and system values.
  void SetDatabaseParams(bool inMemory, std::string_view databaseName, std::string_view sessionName);
  TParams* DatasetParams() const { return FParams.get(); }
  // Keeps a copy of the values of `params`; nullptr drops the copy.
  void SetDatasetParams(const TParams* params);

 private:
  // Drops what AssignCursorBuffer prepared for the tree and its binding.
  void TreeChanged() {
    FRecordBindingReady = false;
    LBoundCursor = nullptr;
    FBufferFields.clear();
    FBufferTakers.clear();
  }
  // `wholeCommand`: no token may follow the expression.
  void ParseRoot(TQLVLexer& lexer, bool boolean, bool wholeCommand);
  // The conjuncts of the tree: the children of an AND root, or the root.
  std::vector<TQLVExprNode*> Conjuncts() const;
  bool RootIsAnd() const;
  // Takes the listed top-level conjuncts out of the tree (not freed); an AND
  // root left without children is freed.
  std::vector<TQLVExprNodePtr> TakeConjuncts(const std::vector<TQLVExprNode*>& nodes);
  // The listed conjuncts moved into a new expression with this one's
  // context; nullptr for an empty list.
  std::unique_ptr<TQLVExpression> MoveConjuncts(const std::vector<TQLVExprNode*>& nodes);
  void BuildLocate(TQLVCursor* cursor, const std::vector<std::u16string>& names, std::vector<TQLVExprNodePtr> values,
                   bool andCaseInsensitive);
  void BuildForeignKeyFilter(TQLVCursor* referencedCursor, TQLVCursor* cursor,
                             const TQLVConstraintDefForeignKeyAction& constraintDef, const TQLVIndexDef& primaryIndex,
                             bool actionFilter);

  TQLVLexer* LLex = nullptr;
  TQLVCursor* LCursor = nullptr;
  TQLVSQLCommand* LSQLCommand = nullptr;
  TQLVStoredFunction* LStoredFunction = nullptr;
  TQLVBaseSession* LSession = nullptr;
  TQLVSQLParams* LParams = nullptr;
  TQLVExprNodePtr FRootExprNode;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool F3ValueLogic = true;
  bool FInMemory = false;
  std::string FDatabaseName;
  std::string FSessionName;
  std::unique_ptr<TParams> FParams;
  // The constants are fitted to the columns of the current binding, and
  // the nodes of the current tree that take a record buffer are listed
  // (the column nodes apart, reached without a virtual call): a record
  // buffer changes neither, so per record it only goes to those nodes.
  // Anything that changes the tree or its binding clears this
  // (TreeChanged) before a node may leave the tree.
  bool FRecordBindingReady = false;
  std::vector<TQLVExprNodeField*> FBufferFields;
  std::vector<TQLVExprNode*> FBufferTakers;
  // The cursor the tree was last bound to and the editions of its
  // definitions then: bound to it again unchanged (a prepared statement's
  // next run), the binding and the takers above stand.
  TQLVCursor* LBoundCursor = nullptr;
  uint64_t FBoundFieldsEdition = 0;
  uint64_t FBoundVisibleEdition = 0;
};

// An owning list of expressions (lists of values and arguments).
class TQLVExpressions {
 public:
  TQLVExpressions() = default;
  ~TQLVExpressions() { Clear(); }
  TQLVExpressions(const TQLVExpressions&) = delete;
  TQLVExpressions& operator=(const TQLVExpressions&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FExprList.size()); }
  // `index` in 0..Count-1.
  TQLVExpression* GetValue(int32_t index) const;
  // Frees the expression at `index` and keeps `value` there.
  void SetValue(int32_t index, std::unique_ptr<TQLVExpression> value);
  TQLVExpression* AddCreated(TQLVBaseSession* session, TQLVSQLParams* params);
  // Frees every expression; one that fails to go does not stop the rest.
  void Clear() noexcept;
  // Deep copies of the expressions of `source`, in order; 12094 for nullptr.
  void Assign(const TQLVExpressions* source);

 private:
  std::vector<std::unique_ptr<TQLVExpression>> FExprList;
};

}  // namespace qlv
