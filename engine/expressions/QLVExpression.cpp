/*
 * Builds a tree of expression nodes from text, from the key values of a search or from a foreign
 * key, binds it to a cursor or an AO and evaluates it. The builders pass the expression's case,
 * partial-key and null-logic settings on to what they create, so these are set first. AssignCursor
 * or AssignAO then binds the tree, AssignCursorBuffer hands it a record, and GetResult or GetValue
 * evaluates. AssignCursorBuffer keeps raw pointers to nodes, which is why code that rebuilds or
 * rebinds the tree calls TreeChanged.
 */
#include "engine/expressions/QLVExpression.h"

#include <algorithm>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExprNodeBoolean.h"
#include "engine/expressions/QLVExprNodeComparison.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/schema/QLVConstraintDef.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/dataset/QLVParams.h"
#include "platform/dataset/QLVPlatformVariant.h"

namespace qlv {

namespace {

// Tests the class as well as the operator, so that callers may treat the node as a plain AND whose
// children are conjuncts. A null pointer is no AND.
bool IsAndNode(const TQLVExprNode* node) {
  return node != nullptr && node->DataOperator() == doAND && dynamic_cast<const TQLVExprNodeBoolean*>(node) != nullptr;
}

TQLVExprNodePtr NewAnd(TQLVExpression* expr, bool caseInsensitive, bool partialKey = false) {
  return std::make_unique<TQLVExprNodeBoolean>(expr, doAND, caseInsensitive, partialKey);
}

// Appends `node` as a conjunct of `filter`: the filter itself when there is
// none, a further child of an AND, else a new AND of the two in this order.
void AppendConjunct(TQLVExprNodePtr& filter, TQLVExprNodePtr node, TQLVExpression* expr, bool caseInsensitive,
                    bool partialKey = false) {
  // Adding nothing leaves the filter as it is, so callers need not test first.
  if (!node) return;
  if (!filter) {
    filter = std::move(node);
  } else if (IsAndNode(filter.get())) {
    // Keeps the AND flat: a AND b with c appended becomes one AND of three children, not an AND
    // within an AND.
    filter->AddChild(std::move(node));
  } else {
    TQLVExprNodePtr both = NewAnd(expr, caseInsensitive, partialKey);
    // `filter` is moved into the new node and empty until the last line puts the new AND in its
    // place.
    both->AddChild(std::move(filter));
    both->AddChild(std::move(node));
    filter = std::move(both);
  }
}

// Parameter i of the expression's parameter list: the values of a prepared
// Locate, set again before each search. A missing parameter reads as null.
class TQLVExprNodeLocateParam : public TQLVExprNode {
 public:
  TQLVExprNodeLocateParam(TQLVExpression* parentExpr, int32_t paramIndex)
      : TQLVExprNode(parentExpr, false, false), FParamIndex(paramIndex) {}

  TQLVVariant* GetDataValue() override {
    const TQLVSQLParams* params = LParentExpr != nullptr ? LParentExpr->Params() : nullptr;
    if (params != nullptr && FParamIndex < params->Count()) {
      // Answers the parameter itself, not a copy. That is how a value set by SetLocateParams
      // reaches the comparison without a new tree.
      if (TQLVSQLParam* p = params->GetValue(FParamIndex)) return p;
    }
    // Reset on each call, since the caller gets a pointer it could have written through the last
    // time.
    Value.SetNull();
    return &Value;
  }
  // Follows the value held now, so the type can differ from one search to the next.
  TQLVAdvancedFieldType GetDataType() override { return BaseToAdvancedFieldType(GetDataValue()->DataType()); }
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override {
    // The copy takes the index alone and reads the parameters of the expression it now belongs to.
    return std::make_unique<TQLVExprNodeLocateParam>(parentExpr, FParamIndex);
  }
  const char* ClassName() const override { return "TQLVExprNodeLocateParam"; }

 private:
  const int32_t FParamIndex;
};

bool IsVariantArray(const TQLVPlatformVariant& v) { return v.VarType() == varVariantArray; }

// A value that is no array counts as one, so a search on a single field can pass it bare. An empty
// array counts as zero.
int32_t VariantValueCount(const TQLVPlatformVariant& values) {
  return IsVariantArray(values) ? static_cast<int32_t>(values.Array().Items.size()) : 1;
}

TQLVExprNodePtr ConstFromVariant(TQLVExpression* expr, const TQLVPlatformVariant& v) {
  auto node = std::make_unique<TQLVExprNodeConst>(expr, false, false);
  TQLVVariant value;
  value.SetAsVariant(v);
  // Done before the value goes into the node, so that the constant is of the converted type.
  value.ConvertWideStringToAnsiStringIfNotUnicode();
  node->SetDataValue(value, true);
  return node;
}

}  // namespace

// ---- Construction ----

TQLVExpression::TQLVExpression(TQLVBaseSession* session, TQLVSQLParams* params) : LSession(session), LParams(params) {}

// Takes ownership of a finished tree. The session, parameters, command and routine are just
// pointed to and must outlive the expression.
TQLVExpression::TQLVExpression(TQLVBaseSession* session, TQLVSQLParams* params, TQLVExprNodePtr rootNode,
                               TQLVSQLCommand* sqlCommand, TQLVStoredFunction* storedFunction)
    : LSQLCommand(sqlCommand),
      LStoredFunction(storedFunction),
      LSession(session),
      LParams(params),
      FRootExprNode(std::move(rootNode)) {}

// Defined here, where the node and parameter classes are complete, as destroying their owning
// pointers requires.
TQLVExpression::~TQLVExpression() = default;

void TQLVExpression::Assign(const TQLVExpression& source, bool copyRootExprNode) {
  // Without this, FreeRootNode below would destroy the very tree that is to be copied.
  if (&source == this) return;
  TreeChanged();
  LSQLCommand = source.LSQLCommand;
  LStoredFunction = source.LStoredFunction;
  LSession = source.LSession;
  FreeRootNode();
  LParams = source.LParams;
  // The copied nodes get this expression as their parent. Without copyRootExprNode, or with an
  // empty source, the expression ends with no tree.
  if (copyRootExprNode && source.FRootExprNode) FRootExprNode = source.FRootExprNode->MakeCopy(this);
  LLex = source.LLex;
  FCaseInsensitive = source.FCaseInsensitive;
  FPartialKey = source.FPartialKey;
  F3ValueLogic = source.F3ValueLogic;
  // The dataset parameters are copied in depth, whereas the pointers above are shared with the
  // source.
  SetDatasetParams(source.FParams.get());
}

void TQLVExpression::SetDatabaseParams(bool inMemory, std::string_view databaseName, std::string_view sessionName) {
  FInMemory = inMemory;
  FDatabaseName = databaseName;
  FSessionName = sessionName;
}

// Keeps a copy of its own, so the caller's list may change or go afterwards. A nullptr removes the
// parameters.
void TQLVExpression::SetDatasetParams(const TParams* params) {
  if (params == nullptr) {
    FParams.reset();
    return;
  }
  // Handed its own list, the function must stop here: the next line would destroy it before it is
  // read.
  if (params == FParams.get()) return;
  FParams = std::make_unique<TParams>();
  for (int32_t i = 0; i < params->Count(); ++i) {
    const TParam& p = params->Items(i);
    FParams->CreateParam(p.DataType(), p.Name(), p.ParamType()).AssignValue(p);
  }
}

// ---- Builders ----

void TQLVExpression::ParseForFilter(TQLVCursor* cursor, std::u16string_view filter, bool caseInsensitive,
                                    bool partialKey) {
  // Set before parsing, because ParseRoot copies the cursor and the settings below into the
  // parser's context.
  LCursor = cursor;
  // Either side can ask for it: a case-insensitive cursor cannot be overruled by the argument.
  FCaseInsensitive = caseInsensitive || (cursor != nullptr && cursor->CaseInsensitive());
  FPartialKey = partialKey;
  TQLVLexer lexer(filter, nullptr);
  // Steps the lexer onto the first command, which ParseRoot expects to be current. A filter
  // without one is refused here.
  if (!lexer.GetNextCommand()) RaiseQLV(30119, msg::SBlankSQLCommand);
  ParseRoot(lexer, true, true);
  // The lexer goes with this call: the tree must not point at it.
  LLex = nullptr;
}

// Common to the filter, boolean and value builders. `boolean` selects the error code and drops the
// old tree in advance; `wholeCommand` selects the parser's entry for a filter. For a value the old
// tree stays until the parsed one replaces it, so an error while parsing leaves it in place.
void TQLVExpression::ParseRoot(TQLVLexer& lexer, bool boolean, bool wholeCommand) {
  if (boolean) FreeRootNode();
  TreeChanged();
  LLex = &lexer;
  TToken token;
  if (!lexer.GetCurrentToken(token)) {
    // Past the end: the position is that of the command's last token.
    const TSQLCommand& command = lexer.CurrentCommand();
    // A command without tokens keeps the default token, and the error then carries its line and
    // column.
    if (command.NumTokens() > 0) token = command.Tokens.back();
    RaiseQLV(boolean ? 30118 : 30136, msg::SUnexpectedEndOfCommand, {token.LineNum, token.ColumnNum});
  }
  TQLVExprParseContext context;
  context.ParentExpr = this;
  context.Cursor = LCursor;
  context.Session = LSession;
  context.StoredFunction = LStoredFunction;
  context.CaseInsensitive = FCaseInsensitive;
  context.PartialKey = FPartialKey;
  context.ThreeValueLogic = F3ValueLogic;
  context.InMemory = FInMemory;
  context.DatabaseName = FDatabaseName;
  context.SessionName = FSessionName;
  context.Params = FParams.get();
  TQLVExprParser parser(lexer, context);
  FRootExprNode = wholeCommand ? parser.ParseForFilter() : parser.ParseExpression(true, true);
  // No tree is a possible result; GetResult later raises on it and GetValue answers nullptr.
  if (!FRootExprNode) return;
  MoveAndNodesToRoot();
  // Fitting the constants needs the columns' types. Without a cursor it is left to AssignCursor or
  // AssignAO.
  if (LCursor != nullptr) FRootExprNode->AdjustConstantTypes();
}

// Parses at the caller's lexer and leaves it after the expression. LLex goes on pointing at that
// lexer, unlike after ParseForFilter.
void TQLVExpression::ParseForBooleanExpression(TQLVLexer& lexer) { ParseRoot(lexer, true, false); }

void TQLVExpression::ParseForValueExpression(TQLVLexer& lexer) { ParseRoot(lexer, false, false); }

// Builds a search from values known now: each becomes a constant in the tree. Two field names need
// an array of two values; one name may have its value bare.
void TQLVExpression::ParseForLocate(TQLVCursor* cursor, std::u16string_view fieldNames,
                                    const TQLVPlatformVariant& keyValues, bool caseInsensitive, bool partialKey) {
  FreeRootNode();
  LCursor = cursor;
  // Must precede BuildLocate, which passes the setting into each comparison.
  F3ValueLogic = false;
  FCaseInsensitive = caseInsensitive || (cursor != nullptr && cursor->CaseInsensitive());
  FPartialKey = partialKey;
  const std::vector<std::u16string> names = SplitNameList(fieldNames);
  const int32_t valueCount = VariantValueCount(keyValues);
  if (valueCount != static_cast<int32_t>(names.size()))
    RaiseQLV(30112, msg::SLocateCountMismatch, {static_cast<int32_t>(names.size()), valueCount});
  // Reached when both counts are zero, that is with an empty array. No names and a bare value make
  // 0 against 1 and fail in the check above.
  if (names.empty()) RaiseQLV(12389, msg::SEmptyStringPassed);
  std::vector<TQLVExprNodePtr> values;
  if (IsVariantArray(keyValues)) {
    for (const TQLVPlatformVariant& v : keyValues.Array().Items) values.push_back(ConstFromVariant(this, v));
  } else {
    values.push_back(ConstFromVariant(this, keyValues));
  }
  BuildLocate(cursor, names, std::move(values), true);
}

// The prepared variant: the tree holds parameter nodes in place of constants, so it can be built
// once and searched with many times. Parameter i belongs to field name i, and SetLocateParams
// fills them in that order.
void TQLVExpression::ParseForLocate(TQLVCursor* cursor, const TQLVWideStringList& fieldNamesList, bool caseInsensitive,
                                    bool partialKey) {
  FreeRootNode();
  LCursor = cursor;
  F3ValueLogic = false;
  FCaseInsensitive = caseInsensitive || (cursor != nullptr && cursor->CaseInsensitive());
  FPartialKey = partialKey;
  if (fieldNamesList.Count() == 0) RaiseQLV(12390, msg::SEmptyStringPassed);
  std::vector<std::u16string> names;
  std::vector<TQLVExprNodePtr> values;
  for (int32_t i = 0; i < fieldNamesList.Count(); ++i) {
    names.push_back(fieldNamesList.GetStrings(i));
    values.push_back(std::make_unique<TQLVExprNodeLocateParam>(this, i));
  }
  BuildLocate(cursor, names, std::move(values), FCaseInsensitive);
}

// Joins one equality per field name. `values` must be as long as `names`, and both callers have
// refused an empty list.
void TQLVExpression::BuildLocate(TQLVCursor* cursor, const std::vector<std::u16string>& names,
                                 std::vector<TQLVExprNodePtr> values, bool andCaseInsensitive) {
  TreeChanged();
  auto compare = [&](size_t i) -> TQLVExprNodePtr {
    auto field = std::make_unique<TQLVExprNodeField>(this, cursor, names[i], u"");
    // The value is moved out of the list, so `compare` may run once for each index. The value is
    // the left operand, the field the right.
    return std::make_unique<TQLVExprNodeComparison>(this, doEQ, std::move(values[i]), std::move(field), F3ValueLogic,
                                                    FCaseInsensitive, FPartialKey);
  };
  // A single comparison is the root itself; an AND is made for two or more.
  if (names.size() == 1) {
    FRootExprNode = compare(0);
  } else {
    TQLVExprNodePtr root = NewAnd(this, andCaseInsensitive);
    for (size_t i = 0; i < names.size(); ++i) root->AddChild(compare(i));
    FRootExprNode = std::move(root);
  }
  if (cursor != nullptr) FRootExprNode->AdjustConstantTypes();
}

// Supplies the values for the next search of a prepared Locate. Their number must match the
// parameter list exactly, as there is no other link between value and field than the position.
void TQLVExpression::SetLocateParams(const TQLVPlatformVariant& keyValues) {
  if (LParams == nullptr) RaiseQLV(12391, msg::SNilPointer);
  const int32_t valueCount = VariantValueCount(keyValues);
  if (valueCount != LParams->Count()) RaiseQLV(12392, msg::SLocateCountMismatch, {LParams->Count(), valueCount});
  for (int32_t i = 0; i < valueCount; ++i) {
    TQLVSQLParam* p = LParams->GetValue(i);
    // Remembers the type before it is overwritten. If a parameter that was not wide receives wide
    // text, it is cast to bftChar below; one that was wide already stays so.
    const bool wasWide = p->IsWideStringDataType();
    p->SetAsVariant(IsVariantArray(keyValues) ? keyValues.Array().Items[static_cast<size_t>(i)] : keyValues);
    if (!wasWide && p->IsWideStringDataType()) p->Cast(bftChar);
  }
}

// Reads the constraint's own columns from `cursor` and looks for them in the primary index's
// columns of `referencedCursor`.
void TQLVExpression::PrepareForeignKeyCheck(TQLVCursor* referencedCursor, TQLVCursor* cursor,
                                            const TQLVConstraintDefForeignKeyAction& constraintDef,
                                            const TQLVIndexDef& primaryIndex) {
  BuildForeignKeyFilter(referencedCursor, cursor, constraintDef, primaryIndex, false);
}

// The opposite direction to PrepareForeignKeyCheck: values come from the primary index's columns
// of `cursor` and are compared with the constraint's columns in `referencedCursor`.
void TQLVExpression::PrepareForeignKeyActionFilter(TQLVCursor* referencedCursor, TQLVCursor* cursor,
                                                   const TQLVConstraintDefForeignKeyAction& constraintDef,
                                                   const TQLVIndexDef& primaryIndex) {
  BuildForeignKeyFilter(referencedCursor, cursor, constraintDef, primaryIndex, true);
}

void TQLVExpression::BuildForeignKeyFilter(TQLVCursor* referencedCursor, TQLVCursor* cursor,
                                           const TQLVConstraintDefForeignKeyAction& constraintDef,
                                           const TQLVIndexDef& primaryIndex, bool actionFilter) {
  FreeRootNode();
  TreeChanged();
  LCursor = referencedCursor;
  // Partial matching in an action filter is the one case with three-valued logic, and it also
  // decides below whether nulls take part.
  F3ValueLogic = actionFilter && constraintDef.FMatchType == cfkmtPartial;
  FCaseInsensitive = actionFilter ? false : cursor->CaseInsensitive();
  FPartialKey = false;
  const bool andCaseInsensitive = !actionFilter;
  const size_t count = constraintDef.Columns.size();
  // Definitions come from the database file: a key with more columns than
  // the primary index has is damaged.
  if (count > static_cast<size_t>(primaryIndex.ColumnCount())) throw EQLVRangeError();
  const TQLVFieldDefs* defs = cursor->FieldDefs();
  for (size_t i = 0; i < count; ++i) {
    const TQLVIndexColumn& column = primaryIndex.GetIndexColumn(static_cast<int32_t>(i));
    // The check finds its source field by object id, the action by the index column's name.
    // Without definitions the number is -1 and raises like an unknown field.
    const int32_t fieldNo = defs == nullptr ? -1
                            : actionFilter  ? defs->GetDefNumberByName(column.FieldName())
                                            : defs->GetDefNumberByObjectId(constraintDef.Columns[i].ColumnObjectID);
    if (fieldNo < 0) RaiseQLV(11764, msg::SFieldNotFound, {constraintDef.Columns[i].ColumnName});
    TQLVVariant value;
    cursor->GetFieldValue(value, fieldNo, true, true);
    // A null key column sets no condition, except under partial matching, where the comparison is
    // built with it.
    if (value.IsNull() && !F3ValueLogic) continue;
    value.ConvertWideStringToAnsiStringIfNotUnicode();
    auto constant = std::make_unique<TQLVExprNodeConst>(this, false, false);
    constant->SetDataValue(value, true);
    const std::u16string& name = actionFilter ? constraintDef.Columns[i].ColumnName : column.FieldName();
    auto field = std::make_unique<TQLVExprNodeField>(this, referencedCursor, name, u"");
    TQLVExprNodePtr comparison = std::make_unique<TQLVExprNodeComparison>(
        this, doEQ, std::move(constant), std::move(field), F3ValueLogic, FCaseInsensitive, false);
    // For a key of two columns with values 5 and null, the first pass makes an AND with one child
    // and the second adds nothing. With null and 7, the second pass finds no root at the last
    // column and the comparison becomes the root itself.
    if (!FRootExprNode && i + 1 == count) {
      FRootExprNode = std::move(comparison);
    } else {
      if (!FRootExprNode) FRootExprNode = NewAnd(this, andCaseInsensitive);
      FRootExprNode->AddChild(std::move(comparison));
    }
  }
  // With every column null there is no root to fit.
  if (FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

// Flattens nested ANDs so that the conjuncts are direct children of the root, which is where
// IsIncompatible looks. (a AND b) AND c starts as the children [AND, c] and ends as [c, a, b].
void TQLVExpression::MoveAndNodesToRoot() {
  if (!IsAndNode(FRootExprNode.get())) return;
  TreeChanged();
  TQLVExprNode& root = *FRootExprNode;
  int32_t i = 0;
  // The count is read again on each pass, because the list shrinks and grows inside the loop. It
  // ends since each nested AND is removed once and its children are added once.
  while (i < root.ChildrenCount()) {
    if (!IsAndNode(root.Child(i))) {
      ++i;
      continue;
    }
    // The nested AND's children go to the end, in order; the walk stays
    // here to look at what moved up into this place.
    TQLVExprNodePtr nested = root.RemoveChild(i);
    for (TQLVExprNodePtr& c : nested->TakeChildren()) root.AddChild(std::move(c));
  }
}

// Takes ownership of the raw pointer, so the caller must not delete it. The node is joined to the
// existing tree by AND.
void TQLVExpression::AddNode(TQLVExprNode* node) {
  TreeChanged();
  AppendConjunct(FRootExprNode, TQLVExprNodePtr(node), this, FCaseInsensitive, FPartialKey);
}

// ---- Evaluating ----

namespace {

// Evaluates with the runtime's own errors (an integer division by zero in
// MOD, an overflow, a floating-point fault) turned into an engine error, so
// that a filter or a value that fails reaches every caller, whatever read
// or statement evaluates it, with a code and a message.
template <class F>
auto Evaluated(F&& evaluate) {
  // Engine errors are caught first and passed on unchanged; the second handler would replace their
  // code and message with its own.
  try {
    return evaluate();
  } catch (const EQLVException&) {
    throw;
  } catch (const std::exception& e) {
    RaiseQLV(12550, msg::SCalculationError, {e.what()});
  }
}

}  // namespace

// Answers nullptr without a tree, where GetResult raises. The pointer is the one the root node
// gave, not a copy.
TQLVVariant* TQLVExpression::GetValue(bool trueFalseNullLogic) {
  if (!FRootExprNode) return nullptr;
  TQLVVariant* v = Evaluated([this] { return FRootExprNode->GetDataValue(); });
  // Unless the caller wants to see nulls, a null result turns into false, written into the variant
  // the node answered.
  if (v != nullptr && v->IsNull() && !trueFalseNullLogic) v->SetAsBoolean(false);
  return v;
}

// For conditions: a missing tree is an error here, because there is no truth value to give back
// for it.
bool TQLVExpression::GetResult() {
  if (!FRootExprNode) RaiseQLV(30110, msg::SValueIsNull);
  return Evaluated([this] { return FRootExprNode->GetBooleanValue(); });
}

TQLVAdvancedFieldType TQLVExpression::GetDataType() {
  return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}

int32_t TQLVExpression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }

int32_t TQLVExpression::GetPrecision() { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }

// True for a literal null. A field that happens to be null in the current record does not count,
// since the root must be a constant.
bool TQLVExpression::IsNullConst() const {
  auto* c = dynamic_cast<TQLVExprNodeConst*>(FRootExprNode.get());
  return c != nullptr && c->GetDataValue()->IsNull();
}

// Looks at the root alone: a field inside a function or a calculation does not make the expression
// a field.
bool TQLVExpression::IsField() const { return dynamic_cast<TQLVExprNodeField*>(FRootExprNode.get()) != nullptr; }

bool TQLVExpression::IsConst() const { return dynamic_cast<TQLVExprNodeConst*>(FRootExprNode.get()) != nullptr; }

bool TQLVExpression::IsAggregated() { return FRootExprNode && FRootExprNode->IsAggregated(); }

bool TQLVExpression::IsCountAll() { return FRootExprNode && FRootExprNode->IsCountAll(); }

// Asks for the root's own operator, while IsCountAll leaves the answer to the node. In COUNT(*) +
// 1 the root is the addition, so this is false.
bool TQLVExpression::IsCountAllOnly() const { return FRootExprNode && FRootExprNode->DataOperator() == doCOUNTALL; }

// One incompatible comparison among the root's conjuncts is enough. Comparisons deeper down, under
// an OR for example, are not looked at.
bool TQLVExpression::IsIncompatible() {
  if (IsAndNode(FRootExprNode.get())) {
    for (int32_t i = 0; i < FRootExprNode->ChildrenCount(); ++i) {
      auto* c = dynamic_cast<TQLVExprNodeComparison*>(FRootExprNode->Child(i));
      if (c != nullptr && c->IsIncompatible()) return true;
    }
    return false;
  }
  auto* c = dynamic_cast<TQLVExprNodeComparison*>(FRootExprNode.get());
  return c != nullptr && c->IsIncompatible();
}

void TQLVExpression::GetFieldInfo(std::u16string& tableName, std::u16string& fieldName) const {
  auto* f = dynamic_cast<const TQLVExprNodeField*>(FRootExprNode.get());
  // Callers ask IsField first or are ready for the error; on an error neither output is changed.
  if (f == nullptr) RaiseQLV(30198, msg::SNodeIsNotField);
  tableName = f->TableName();
  fieldName = f->FieldName();
}

// ---- Binding and aggregates ----

namespace {

// Missing definitions count as edition 0, so that two bindings without definitions compare equal.
uint64_t EditionOf(const TQLVMetaObjectDefs* defs) { return defs != nullptr ? defs->Edition() : 0; }

}  // namespace

// Binds the tree to a cursor, with a short way for running again on the same one. The editions
// recorded at the last full binding show whether the field definitions have changed since.
void TQLVExpression::AssignCursor(TQLVCursor* cursor) {
  // Only columns take records (a sub-query's binding reaches further), and
  // nothing the binding read has changed: the parameters of this run are
  // the one thing to fit.
  if (cursor != nullptr && cursor == LBoundCursor && FRecordBindingReady && FBufferTakers.empty() && FRootExprNode &&
      FCaseInsensitive == cursor->CaseInsensitive() && LSession == cursor->Session() &&
      FBoundFieldsEdition == EditionOf(cursor->FieldDefs()) &&
      FBoundVisibleEdition == EditionOf(cursor->VisibleFieldDefs())) {
    // The nodes are bound already; their fields just need the cursor's present record buffer.
    for (TQLVExprNodeField* field : FBufferFields) field->AssignCursorBuffer(cursor->CurrentRecordBuffer());
    FRootExprNode->AdjustConstantTypes();
    return;
  }
  TreeChanged();
  if (cursor != nullptr) {
    FCaseInsensitive = cursor->CaseInsensitive();
    LSession = cursor->Session();
  }
  if (!FRootExprNode) return;
  // Binding comes before fitting the constants, because the types to fit them to are those of the
  // bound columns.
  FRootExprNode->AssignCursor(cursor);
  FRootExprNode->AdjustConstantTypes();
  // A nullptr is passed through the tree but not recorded, so there is nothing for the short way
  // to match.
  if (cursor == nullptr) return;
  // Recorded after the binding has succeeded; an error above must not leave a cursor that looks
  // bound.
  LBoundCursor = cursor;
  FBoundFieldsEdition = EditionOf(cursor->FieldDefs());
  FBoundVisibleEdition = EditionOf(cursor->VisibleFieldDefs());
}

// The counterpart of AssignCursor for an AO. It takes over the parameters too and always walks the
// whole tree.
void TQLVExpression::AssignAO(TQLVAO* ao) {
  TreeChanged();
  if (ao != nullptr) {
    FCaseInsensitive = ao->CaseInsensitive();
    LSession = ao->Session();
    LParams = ao->Params();
  }
  if (!FRootExprNode) return;
  FRootExprNode->AssignAO(ao);
  FRootExprNode->AdjustConstantTypes();
}

void TQLVExpression::AssignCursorBuffer(uint8_t* buffer) {
  if (!FRootExprNode) return;
  // From the second record on, the buffer goes straight to the nodes gathered below instead of
  // through the whole tree. This runs for each record, so the saving counts.
  if (FRecordBindingReady) {
    for (TQLVExprNodeField* field : FBufferFields) field->AssignCursorBuffer(buffer);
    for (TQLVExprNode* node : FBufferTakers) node->AssignCursorBuffer(buffer);
    return;
  }
  // The whole tree once: fitting the constants may wrap nodes in others,
  // so the takers are gathered from the tree it leaves.
  FRootExprNode->AssignCursorBuffer(buffer);
  FRootExprNode->AdjustConstantTypes();
  std::vector<TQLVExprNode*> takers;
  FRootExprNode->CollectRecordBufferTakers(takers);
  for (TQLVExprNode* node : takers) {
    // Fields are listed apart from other takers: the short way in AssignCursor depends on there
    // being no others, and RecordFieldsRead asks a field directly for its number.
    if (auto* field = ExactNodeCast<TQLVExprNodeField>(node))
      FBufferFields.push_back(field);
    else
      FBufferTakers.push_back(node);
  }
  // Set last, when both lists are complete.
  FRecordBindingReady = true;
}

// Adds the numbers of the fields the expression reads from `cursor`. False means that the reading
// cannot be told in full, and `fieldNos` may then be partly filled. A field that occurs twice is
// added twice.
bool TQLVExpression::RecordFieldsRead(const TQLVCursor* cursor, std::vector<int32_t>& fieldNos) const {
  if (!FRootExprNode) return true;
  // The lists exist after the first AssignCursorBuffer; before it there is no knowing what is
  // read.
  if (!FRecordBindingReady) return false;
  for (const TQLVExprNodeField* field : FBufferFields) {
    // One field bound elsewhere, to an AO or to no valid number spoils the whole answer.
    if (field->Cursor() != cursor || cursor == nullptr || field->AO() != nullptr || field->FieldNo() < 0) return false;
    fieldNos.push_back(field->FieldNo());
  }
  for (const TQLVExprNode* node : FBufferTakers)
    if (!node->RecordFieldsRead(cursor, fieldNos)) return false;
  return true;
}

void TQLVExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}

// Passes the increment unchanged to the tree, where the nodes do the counting; an expression
// without a tree ignores it.
void TQLVExpression::Accumulate(int32_t increment) {
  if (FRootExprNode) FRootExprNode->Accumulate(increment);
}

void TQLVExpression::UpdateExpressionParams() {
  if (FRootExprNode) FRootExprNode->UpdateExpressionParams();
}

// ---- TQLVExpressions ----

TQLVExpression* TQLVExpressions::GetValue(int32_t index) const {
  // The check in at() also catches a negative index, which becomes a huge number in the cast. The
  // list keeps ownership of what is returned.
  return FExprList.at(static_cast<size_t>(index)).get();
}

void TQLVExpressions::SetValue(int32_t index, std::unique_ptr<TQLVExpression> value) {
  // Destroys the expression that was there. The slot must exist already, as at() does not extend
  // the list.
  FExprList.at(static_cast<size_t>(index)) = std::move(value);
}

TQLVExpression* TQLVExpressions::AddCreated(TQLVBaseSession* session, TQLVSQLParams* params) {
  FExprList.push_back(std::make_unique<TQLVExpression>(session, params));
  // The pointer stays good when the list grows, since the list moves its owning pointers and not
  // the expressions.
  return FExprList.back().get();
}

void TQLVExpressions::Clear() noexcept {
  for (auto& e : FExprList) {
    try {
      e.reset();
    } catch (...) {
      // One expression that fails to go must not keep the rest alive.
    }
  }
  FExprList.clear();
}

void TQLVExpressions::Assign(const TQLVExpressions* source) {
  if (source == nullptr) RaiseQLV(12094, msg::SNilPointer);
  // Tested before Clear, which would otherwise empty the source.
  if (source == this) return;
  Clear();
  for (const auto& e : source->FExprList) {
    // An empty slot in the source becomes an expression without a tree, so that the indexes of
    // both lists agree.
    TQLVExpression* copy = AddCreated(e ? e->Session() : nullptr, e ? e->Params() : nullptr);
    if (e) copy->Assign(*e, true);
  }
}

}  // namespace qlv
