/*
 * Parses a query expression into a binary tree with SELECTs as leaves and set operations as inner
 * nodes, then builds one operator tree from it, operands first. Parsing descends from expression
 * to term to operand, which makes INTERSECT bind tighter than UNION and EXCEPT. The levels share
 * the current token, and each leaves it on the first token it did not take. FUnion, set at the
 * first set operator, moves the reading of ORDER BY from the SELECTs to the statement. Parse or
 * Assign has to supply the root before a tree can be built.
 */
#include "engine/sql/QLVSQLUnion.h"

#include <typeinfo>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/expressions/QLVFields.h"
#include "engine/sql/QLVAOUnion.h"
#include "engine/sql/QLVSQLSelect.h"

namespace qlv {

// ---- Query expression nodes ----

TQLVQueryExprNode::TQLVQueryExprNode() = default;

TQLVQueryExprNode::~TQLVQueryExprNode() = default;

// The node itself becomes the operation and its old content moves into a new left child, so
// operators of one level group to the left. For A UNION B EXCEPT C the node holds A, then UNION(A,
// B), then EXCEPT(UNION(A, B), C).
void TQLVQueryExprNode::MakeSetOperation(TQLVQueryExprType nodeType, std::unique_ptr<TQLVQueryExprNode> right,
                                         bool all, bool corresponding,
                                         std::unique_ptr<TQLVWideStringList> correspondingFields) {
  auto left = std::make_unique<TQLVQueryExprNode>();
  left->NodeType = NodeType;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->All = All;
  left->Corresponding = Corresponding;
  left->CorrespondingFields = std::move(CorrespondingFields);
  // The move leaves this node's SelectCommand null, so an operation node carries no SELECT of its
  // own.
  left->SelectCommand = std::move(SelectCommand);
  NodeType = nodeType;
  Left = std::move(left);
  Right = std::move(right);
  All = all;
  Corresponding = corresponding;
  CorrespondingFields = std::move(correspondingFields);
}

void TQLVQueryExprNode::Assign(const TQLVQueryExprNode* source) {
  if (source == nullptr) RaiseQLV(12194, msg::SNilPointer);
  if (typeid(*source) != typeid(*this))
    RaiseQLV(12195, msg::SInvalidAssignSourceClass, {ClassName(), source->ClassName()});
  NodeType = source->NodeType;
  All = source->All;
  Corresponding = source->Corresponding;
  // Copies a whole subtree by recursion through Assign; a missing operand stays null, which ends
  // the recursion at the leaves.
  auto copyOperand = [](const std::unique_ptr<TQLVQueryExprNode>& operand) {
    std::unique_ptr<TQLVQueryExprNode> copy;
    if (operand != nullptr) {
      copy = std::make_unique<TQLVQueryExprNode>();
      copy->Assign(operand.get());
    }
    return copy;
  };
  Left = copyOperand(source->Left);
  Right = copyOperand(source->Right);
  CorrespondingFields.reset();
  if (source->CorrespondingFields != nullptr) {
    CorrespondingFields = std::make_unique<TQLVWideStringList>(0, 10, 100);
    CorrespondingFields->Assign(source->CorrespondingFields.get());
  }
  SelectCommand.reset();
  if (const TQLVSQLSelect* select = source->SelectCommand.get()) {
    // Needs no lexer, because the clauses come from Assign and are not parsed again. The copy
    // starts with the source's database parameters and stored function; UpdateExpressionParams
    // brings them in line with the new owner.
    SelectCommand = std::make_unique<TQLVSQLSelect>(nullptr, select->DatabaseParams(), select->StoredFunction());
    SelectCommand->Assign(select);
  }
}

// Searches depth first, left before right: if both sides of A UNION B have an INTO, A's SELECT is
// returned.
const TQLVSQLSelect* TQLVQueryExprNode::FirstSelectWithInto() const {
  if (NodeType == qetSelect)
    return SelectCommand != nullptr && !SelectCommand->IntoTable.empty() ? SelectCommand.get() : nullptr;
  for (const TQLVQueryExprNode* operand : {Left.get(), Right.get()})
    if (operand != nullptr)
      if (const TQLVSQLSelect* found = operand->FirstSelectWithInto()) return found;
  return nullptr;
}

namespace {

// Each SELECT of the tree, left before right.
template <class F>
void ForEachSelect(TQLVQueryExprNode* node, F&& visit) {
  if (node == nullptr) return;
  if (node->SelectCommand != nullptr) visit(*node->SelectCommand);
  ForEachSelect(node->Left.get(), visit);
  ForEachSelect(node->Right.get(), visit);
}

}  // namespace

// ---- Statement ----

TQLVSQLUnion::TQLVSQLUnion(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                           TQLVStoredFunction* storedFunction, bool subQuery)
    : TQLVSQLCursorCommand(lexer, databaseParams, storedFunction) {
  FSubQuery = subQuery;
}

TQLVSQLUnion::~TQLVSQLUnion() = default;

void TQLVSQLUnion::Parse() {
  if (!ReadCurrentToken()) RaiseQLV(30155, msg::SBlankSQLCommand);
  FRootNode = ParseQueryExpression();
  TakeInto();
}

std::unique_ptr<TQLVQueryExprNode> TQLVSQLUnion::ParseQueryExpression() {
  // The node read here is the left operand of the first operator; each pass then turns it into the
  // operation that serves as the left operand of the next.
  std::unique_ptr<TQLVQueryExprNode> node = ParseQueryTerm();
  for (;;) {
    if (IsReservedWord(Token, rwUNION))
      ParseSetOperation(node, qetUnion);
    else if (IsReservedWord(Token, rwEXCEPT) || IsReservedWord(Token, rwMINUS))
      ParseSetOperation(node, qetExcept);
    else
      break;
  }
  // Without a set operator the SELECT has read its own ORDER BY. A parenthesised union may already
  // have stored one here, so the lists are emptied before the outer one is read: (A UNION B ORDER
  // BY x) ORDER BY y keeps only y.
  if (FUnion && IsReservedWord(Token, rwORDER)) {
    // The last ORDER BY written is the one that sorts.
    OrderBySpecs.clear();
    OrderByIndex.clear();
    ParseOrderBy();
  }
  return node;
}

std::unique_ptr<TQLVQueryExprNode> TQLVSQLUnion::ParseQueryTerm() {
  std::unique_ptr<TQLVQueryExprNode> node = ParseQueryOperand();
  while (IsReservedWord(Token, rwINTERSECT)) ParseSetOperation(node, qetIntersect);
  return node;
}

std::unique_ptr<TQLVQueryExprNode> TQLVSQLUnion::ParseQueryOperand() {
  if (Token.TokenType == tktLeftParenthesis) {
    // Counts the parentheses open at the same time, since it is decremented on the way out; this
    // bounds the parser's recursion.
    if (++FDepth > kMaxExpressionDepth) RaiseQLV(12548, msg::SExpressionTooDeep, {Token.LineNum, Token.ColumnNum});
    ExpectNextToken(0, 30161, {});
    std::unique_ptr<TQLVQueryExprNode> node = ParseQueryExpression();
    if (Token.TokenType == tktRightParenthesis) ReadNextToken();
    --FDepth;
    return node;
  }
  if (!IsReservedWord(Token, rwSELECT) && !IsReservedWord(Token, rwGET)) {
    if (Token.TokenType == tktNone) RaiseQLV(30161, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
    RaiseQLV(30194, msg::STokenExpected, {"SELECT", Token.Text, Token.LineNum, Token.ColumnNum});
  }
  auto node = std::make_unique<TQLVQueryExprNode>();
  // FUnion is still false for a SELECT read before any set operator, so that one may take an ORDER
  // BY itself.
  node->SelectCommand =
      std::make_unique<TQLVSQLSelect>(LLex, DatabaseParams(), StoredFunction(), FUnion, FSubQuery);
  node->SelectCommand->SetParams(Params());
  node->SelectCommand->Parse();
  // The SELECT advanced the shared lexer through its own reads, so this command's Token has to be
  // refreshed before the callers test it for an operator.
  ReadCurrentToken();
  return node;
}

void TQLVSQLUnion::ParseSetOperation(std::unique_ptr<TQLVQueryExprNode>& node, TQLVQueryExprType nodeType) {
  // Unlike FDepth this is never decremented: a chain of operators deepens the tree to the left by
  // one level each, and the recursive copy and build go as deep as the tree.
  if (++FSetOperationCount > kMaxExpressionDepth)
    RaiseQLV(12548, msg::SExpressionTooDeep, {Token.LineNum, Token.ColumnNum});
  // Set before the right operand is parsed, so that its SELECTs leave a trailing ORDER BY to the
  // whole expression.
  FUnion = true;
  ExpectNextToken(0, 30161, {});
  bool all = false, corresponding = false;
  std::unique_ptr<TQLVWideStringList> fields;
  if (IsReservedWord(Token, rwALL)) {
    all = true;
    ExpectNextToken(0, 30161, {});
  }
  if (IsReservedWord(Token, rwCORRESPONDING)) {
    corresponding = true;
    ExpectNextToken(0, 30161, {});
    if (IsReservedWord(Token, rwBY)) {
      ExpectNextToken(0, 30161, {});
      if (Token.TokenType != tktLeftParenthesis)
        RaiseQLV(30193, msg::STokenExpected, {"(", Token.Text, Token.LineNum, Token.ColumnNum});
      ExpectNextToken(0, 30161, {});
      ParseNameList(fields);
      if (Token.TokenType == tktRightParenthesis) ExpectNextToken(0, 30161, {});
    }
  }
  // UNION and EXCEPT take a full term on the right, INTERSECT a single operand. A UNION B
  // INTERSECT C thus becomes UNION(A, INTERSECT(B, C)), while A INTERSECT B UNION C becomes
  // UNION(INTERSECT(A, B), C).
  std::unique_ptr<TQLVQueryExprNode> right = nodeType == qetIntersect ? ParseQueryOperand() : ParseQueryTerm();
  node->MakeSetOperation(nodeType, std::move(right), all, corresponding, std::move(fields));
}

void TQLVSQLUnion::TakeInto() {
  // Only the root's type is tested: an INTO below a root EXCEPT or INTERSECT is not taken over,
  // but one in an EXCEPT nested under a root UNION is.
  if (FRootNode->NodeType != qetSelect && FRootNode->NodeType != qetUnion) return;
  const TQLVSQLSelect* select = FRootNode->FirstSelectWithInto();
  if (select == nullptr) return;
  IntoTable = select->IntoTable;
  IntoDatabase = select->IntoDatabase;
  IntoMemory = select->IntoMemory;
}

// ---- Operator tree ----

std::unique_ptr<TQLVRelationalAO> TQLVSQLUnion::BuildAOTree(TQLVBaseSession* session, TQLVSQLParams* params) {
  if (FRootNode == nullptr) RaiseQLV(12424, msg::SNilPointer);
  std::unique_ptr<TQLVRelationalAO> root = BuildNode(*FRootNode, session, params);
  // A single SELECT has sorted its own tree.
  if (FRootNode->NodeType != qetSelect) ApplyOrderBy(*root);
  return root;
}

std::unique_ptr<TQLVRelationalAO> TQLVSQLUnion::BuildNode(TQLVQueryExprNode& node, TQLVBaseSession* session,
                                                          TQLVSQLParams* params) {
  if (node.NodeType == qetSelect) {
    if (node.SelectCommand == nullptr) RaiseQLV(12424, msg::SNilPointer);
    TQLVSQLSelect& select = *node.SelectCommand;
    // A live result is requested only when the whole statement is one SELECT; operands of a set
    // operation get false. It is set before the SELECT builds its tree.
    select.SetRequestLive(FRequestLive && FRootNode->NodeType == qetSelect);
    std::unique_ptr<TQLVRelationalAO> ao = select.BuildAOTree(session, params);
    CopyOrderBy(select);
    return ao;
  }
  std::unique_ptr<TQLVRelationalAO> left = BuildNode(*node.Left, session, params);
  std::unique_ptr<TQLVRelationalAO> right = BuildNode(*node.Right, session, params);
  const TQLVUnionType unionType =
      node.NodeType == qetExcept ? autExcept : node.NodeType == qetIntersect ? autIntersect : autUnion;
  std::unique_ptr<TQLVFields> fields;
  // Without a BY list the pointer stays null, which is distinct from an empty list.
  if (node.CorrespondingFields != nullptr) {
    fields = std::make_unique<TQLVFields>();
    for (int32_t i = 0; i < node.CorrespondingFields->Count(); ++i) {
      TQLVSelectListItem item;
      item.FieldName = node.CorrespondingFields->GetStrings(i);
      fields->Append(item);
    }
  }
  // The operand trees are handed over, but the field list is lent and freed when this method
  // returns. The flag after Corresponding is the reverse of ALL: true for UNION, false for UNION
  // ALL.
  auto ao = std::make_unique<TQLVAOUnion>(session, params, std::move(left), std::move(right), unionType,
                                          node.Corresponding, !node.All, fields.get());
  ao->SetCaseInsensitive(DatabaseParams().CaseInsensitive);
  return ao;
}

// ---- Copying ----

std::unique_ptr<TQLVSQLCommand> TQLVSQLUnion::CreateCopy() const {
  return std::make_unique<TQLVSQLUnion>(nullptr, DatabaseParams(), StoredFunction());
}

// The source must be a TQLVSQLUnion, as the cast is unchecked. Its tree is copied in depth, so the
// two statements share no nodes.
void TQLVSQLUnion::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCursorCommand::Assign(source);
  if (source == nullptr) return;
  const auto& query = static_cast<const TQLVSQLUnion&>(*source);
  FRootNode.reset();
  if (query.FRootNode != nullptr) {
    FRootNode = std::make_unique<TQLVQueryExprNode>();
    FRootNode->Assign(query.FRootNode.get());
  }
  FUnion = query.FUnion;
}

void TQLVSQLUnion::UpdateExpressionParams() {
  ForEachSelect(FRootNode.get(), [&](TQLVSQLSelect& select) {
    select.SetStoredFunction(StoredFunction());
    // Starts from the SELECT's own parameters and lets the session, if there is one, update them.
    // All setters run before the SELECT's UpdateExpressionParams, which passes the context on.
    TQLVSQLDatabaseParams databaseParams = select.DatabaseParams();
    if (DatabaseParams().Session != nullptr) DatabaseParams().Session->SetDatabaseParams(databaseParams);
    select.SetDatabaseParams(databaseParams);
    select.SetParams(Params());
    select.UpdateExpressionParams();
  });
}

}  // namespace qlv
