/*
 * Gives stored-routine variables and routine calls their values inside an expression tree. Both
 * node kinds work on a session and a parameter list, which their base class takes from the parent
 * expression, the bound operator or the cursor. A call node evaluates its children into a kept
 * call list, runs the routine on it and returns its own Value; the session's generation number
 * decides whether the routine must be looked up first. The parsing function at the end produces
 * argument expressions in the form that the call node's constructor takes.
 */
#include "engine/sql/QLVExprNodeStoredFunction.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVAO.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVStoredFunction.h"
#include "engine/sql/QLVStoredFunctionMessages.h"
#include "engine/values/QLVSQLParams.h"

namespace qlv {

// ---- TQLVRoutineExprNode ----

TQLVRoutineExprNode::TQLVRoutineExprNode(TQLVExpression* parentExpr) : TQLVExprNode(parentExpr, false, false) {
  if (parentExpr == nullptr) return;
  LSession = parentExpr->Session();
  LParams = parentExpr->Params();
}

// A null operator leaves the session and list as they were; only the base class sees the null.
void TQLVRoutineExprNode::AssignAO(TQLVAO* ao) {
  if (ao != nullptr) {
    LSession = ao->Session();
    LParams = ao->Params();
  }
  TQLVExprNode::AssignAO(ao);
}

void TQLVRoutineExprNode::AssignCursor(TQLVCursor* cursor) {
  // A cursor supplies a session but no list, so LParams keeps what the expression or operator gave
  // it.
  if (cursor != nullptr && cursor->Session() != nullptr) LSession = cursor->Session();
  TQLVExprNode::AssignCursor(cursor);
}

void TQLVRoutineExprNode::UpdateExpressionParams() {
  if (LParentExpr != nullptr) {
    LSession = LParentExpr->Session();
    LParams = LParentExpr->Params();
  }
  TQLVExprNode::UpdateExpressionParams();
}

void TQLVRoutineExprNode::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  // The source's own pointers are not copied: a node copied into another expression must read that
  // expression's session and list.
  if (LParentExpr != nullptr) {
    LSession = LParentExpr->Session();
    LParams = LParentExpr->Params();
  }
}

// ---- TQLVExprNodeVariable ----

TQLVExprNodeVariable::TQLVExprNodeVariable(TQLVExpression* parentExpr, std::u16string_view name,
                                           TQLVStoredFunction* storedFunction, int32_t paramIndex)
    : TQLVRoutineExprNode(parentExpr),
      FName(name),
      FIsSessionVar(storedFunction == nullptr && IsSessionVariableName(name)),
      LStoredFunction(storedFunction),
      FParamIndex(paramIndex) {}

// A name counts as a session variable only when the constructor got no routine. With a routine,
// even a name beginning with "@" is resolved by position.
TQLVSQLParam* TQLVExprNodeVariable::Entry(int32_t code) {
  if (LParentExpr == nullptr) RaiseQLV(code, msg::SNilPointer);
  if (FIsSessionVar) {
    TQLVSQLParams* variables = LSession ? LSession->SessionVariables() : nullptr;
    if (variables == nullptr) RaiseQLV(code, msg::SNilPointer);
    TQLVSQLParam* entry = variables->GetParamByName(FName);
    if (entry == nullptr) {
      entry = variables->AddCreated();
      entry->SetName(FName);
    }
    // Never assigned: a null typed as the literal NULL, so that a column
    // can hold it and arithmetic sees a null. An assignment sets its type.
    if (entry->DataType() == bftUnknown) entry->Clear(bftSignedInt32);
    return entry;
  }
  // With three entries, positions 0 to 2 are valid and 3 gives nullptr. The caller chooses whether
  // that is an error.
  if (LParams == nullptr || FParamIndex < 0 || FParamIndex >= LParams->Count()) return nullptr;
  return LParams->GetValue(FParamIndex);
}

TQLVVariant* TQLVExprNodeVariable::GetDataValue() {
  TQLVSQLParam* entry = Entry(12120);
  if (entry != nullptr) return entry;
  // Entry gave nullptr either for a missing list or for a bad position. The missing list must be
  // ruled out first, because the next message reads its count.
  if (LParams == nullptr) RaiseQLV(12123, msg::SNilPointer);
  RaiseQLV(12121, msg::SInvalidParameterIndex, {FName, FParamIndex, LParams->Count()});
}

// Unlike the value and the size, the type of a routine variable without an entry is reported as
// unknown instead of raising. A missing parent still raises.
TQLVAdvancedFieldType TQLVExprNodeVariable::GetDataType() {
  TQLVSQLParam* entry = Entry(12124);
  return entry ? BaseToAdvancedFieldType(entry->DataType()) : aftUnknown;
}

int32_t TQLVExprNodeVariable::GetDataSize() {
  TQLVSQLParam* entry = Entry(12125);
  if (entry != nullptr) return entry->MaxStrLen();
  if (LParams == nullptr) RaiseQLV(12128, msg::SNilPointer);
  RaiseQLV(12129, msg::SInvalidParameterIndex, {FName, FParamIndex, LParams->Count()});
}

TQLVExprNodePtr TQLVExprNodeVariable::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return std::make_unique<TQLVExprNodeVariable>(parentExpr, u"", nullptr, 0);
}

void TQLVExprNodeVariable::Assign(const TQLVExprNode* source) {
  TQLVRoutineExprNode::Assign(source);
  // The cast is unchecked, so the source must be a node of this same class.
  const auto* s = static_cast<const TQLVExprNodeVariable*>(source);
  FName = s->FName;
  FIsSessionVar = s->FIsSessionVar;
  FParamIndex = s->FParamIndex;
  LStoredFunction = s->LStoredFunction;
}

// ---- TQLVExprNodeStoredFunction ----

TQLVExprNodeStoredFunction::TQLVExprNodeStoredFunction(TQLVExpression* parentExpr,
                                                       std::u16string_view storedFunctionName,
                                                       std::unique_ptr<TQLVExpressions> params)
    : TQLVRoutineExprNode(parentExpr), FStoredFunctionName(storedFunctionName) {
  // No list means a call without arguments, which is also what the parser returns for empty
  // parentheses.
  if (params == nullptr) return;
  for (int32_t i = 0; i < params->Count(); ++i) {
    TQLVExprNode* root = params->GetValue(i)->RootExprNode();
    // Bound to this node's expression, so that the call list, the session
    // and the row reach the arguments.
    if (root != nullptr) AddChild(root->MakeCopy(parentExpr));
  }
}

namespace {

// Raises instead of returning an empty hold, so callers can use the result untested. A missing
// session is reported like an unknown routine, under the caller's code.
TQLVStoredFunctionHold FindRoutine(TQLVBaseSession* session, const std::u16string& name, int32_t code) {
  TQLVStoredFunctionHold routine(session ? session->GetStoredFunctionByName(name) : nullptr);
  if (!routine) RaiseQLV(code, msg::SCannotFindFunction, {name});
  return routine;
}

}  // namespace

TQLVVariant* TQLVExprNodeStoredFunction::GetDataValue() {
  if (LParentExpr == nullptr) RaiseQLV(12122, msg::SNilPointer);
  // Read before any lookup: a change during the lookup leaves the kept
  // generation behind, and the next call looks again.
  const uint64_t generation = LSession ? LSession->StoredFunctionGeneration() : 0;
  // Generation 0 never counts as unchanged. If 7 was kept and the session now reports 8, the
  // routine is looked up, but when the same one comes back for the same session, its list and
  // copies stay in use.
  if (generation == 0 || generation != FPreparedGeneration || LPreparedSession != LSession || !FPrepared ||
      FCallParams == nullptr) {
    TQLVStoredFunctionHold routine;
    try {
      routine = FindRoutine(LSession, FStoredFunctionName, 12472);
    } catch (...) {
      // Gone: what was kept for it goes too.
      FCopies.clear();
      FCallParams.reset();
      FPrepared.Reset();
      throw;
    }
    if (FPrepared.Get() != routine.Get() || LPreparedSession != LSession || FCallParams == nullptr) {
      // The statement copies were made against the old call list, so they go before that list is
      // replaced.
      FCopies.clear();
      FCallParams = routine->GetParams();
      FPrepared = std::move(routine);
      LPreparedSession = LSession;
      if (FCallParams != nullptr) FCopies = FPrepared->MakeReusableCopies(LSession, FCallParams.get());
    } else {
      FPrepared->ResetCallParams(*FCallParams);
    }
    FPreparedGeneration = generation;
  } else {
    // The list still carries the previous call's values, so it is reset before this row's
    // arguments are assigned.
    FPrepared->ResetCallParams(*FCallParams);
  }
  TQLVStoredFunction* routine = FPrepared.Get();
  const int32_t available = FCallParams ? FCallParams->Count() : 0;
  // Parsing checks the count too, but the routine may have been replaced since: a call parsed with
  // three arguments raises here once the routine takes two.
  if (ChildrenCount() > routine->ParamCount() || ChildrenCount() > available)
    RaiseQLV(12119, msg::SInvalidParamCountPassed, {FStoredFunctionName, ChildrenCount(), routine->ParamCount()});
  // Arguments are evaluated left to right, child i into position i. Parameters beyond the last
  // child keep what the list already holds.
  for (int32_t i = 0; i < ChildrenCount(); ++i) FCallParams->GetValue(i)->Assign(Child(i)->GetDataValue(), true, true);
  // The result lands in this node's Value, so the next evaluation overwrites what an earlier
  // returned pointer shows.
  routine->ExecutePrepared(LSession, FCallParams.get(), &FCopies, &Value);
  return &Value;
}

TQLVAdvancedFieldType TQLVExprNodeStoredFunction::GetDataType() {
  if (LParentExpr == nullptr) RaiseQLV(12122, msg::SNilPointer);
  // Looked up afresh rather than read from FPrepared, so the type can be asked before the first
  // call and follows a replaced routine.
  TQLVStoredFunctionHold routine = FindRoutine(LSession, FStoredFunctionName, 12473);
  return routine->ResultType() == bftUnknown ? aftUnknown : BaseToAdvancedFieldType(routine->ResultType());
}

int32_t TQLVExprNodeStoredFunction::GetDataSize() {
  if (LParentExpr == nullptr) RaiseQLV(12122, msg::SNilPointer);
  return FindRoutine(LSession, FStoredFunctionName, 12474)->ResultTypeSize();
}

TQLVExprNodePtr TQLVExprNodeStoredFunction::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return std::make_unique<TQLVExprNodeStoredFunction>(parentExpr, u"", nullptr);
}

void TQLVExprNodeStoredFunction::Assign(const TQLVExprNode* source) {
  TQLVRoutineExprNode::Assign(source);
  // Only the name is taken over. A newly made copy has no prepared routine and finds its own at
  // its first evaluation.
  FStoredFunctionName = static_cast<const TQLVExprNodeStoredFunction*>(source)->FStoredFunctionName;
}

// ---- The call's argument list ----

std::unique_ptr<TQLVExpressions> ParseStoredFunctionCallParams(TQLVBaseSession* session, TQLVLexer& lexer,
                                                               TQLVStoredFunction& storedFunction, TToken& token,
                                                               TQLVStoredFunction* parentFunction) {
  std::unique_ptr<TQLVExpressions> params;
  // On entry the token is the routine's name. If no parenthesis follows, the token just read stays
  // in place for the caller.
  if (lexer.GetNextToken(token) && token.TokenType == tktLeftParenthesis) {
    TToken next;
    if (lexer.LookNextToken(next) && next.TokenType == tktRightParenthesis) {
      lexer.GetNextToken(token);
    } else {
      params = std::make_unique<TQLVExpressions>();
      // Each round starts on the opening parenthesis or a comma and ends on the delimiter after
      // the argument. For (a, b) the first round ends on the comma and the second on the closing
      // parenthesis, which stops the loop.
      while (token.TokenType != tktRightParenthesis) {
        if (!lexer.GetNextToken(token)) RaiseQLV(12091, msg::SCallArgumentCut, {token.LineNum, token.ColumnNum});
        TQLVExpression* argument = params->AddCreated(session, nullptr);
        // Attached before the parse, so the enclosing routine is already known while the argument
        // is read.
        argument->SetStoredFunction(parentFunction);
        argument->ParseForValueExpression(lexer);
        if (!lexer.GetCurrentToken(token)) RaiseQLV(12096, msg::SCallArgumentCut, {token.LineNum, token.ColumnNum});
        if (token.TokenType != tktRightParenthesis && token.TokenType != tktComma)
          RaiseQLV(12098, msg::SCommaOrParenExpected, {token.Text, token.LineNum, token.ColumnNum});
      }
    }
    // Steps past the closing parenthesis. At the end of the text there is no further token, which
    // is no error here.
    lexer.GetNextToken(token);
  }
  const int32_t passed = params ? params->Count() : 0;
  const int32_t paramCount = storedFunction.ParamCount();
  if (passed > paramCount)
    RaiseQLV(12119, msg::SInvalidParamCountPassed, {storedFunction.FunctionName(), passed, paramCount});
  TQLVSQLParams* list = storedFunction.Params();
  // With two arguments for four parameters, positions 2 and 3 are checked. The message counts from
  // one, so position 2 is reported as parameter 3.
  for (int32_t i = passed; i < paramCount && list != nullptr; ++i) {
    if (list->GetValue(i)->DataType() == bftUnknown) {
      RaiseQLV(12097, msg::SMissingParameter,
               {i + 1, storedFunction.FunctionName(), paramCount, token.LineNum, token.ColumnNum});
    }
  }
  return params;
}

}  // namespace qlv
