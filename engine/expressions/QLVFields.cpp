/*
 * Manages the items of a field list and the expressions they point to through raw pointers. Append
 * takes an expression over from the caller, Assign builds separate copies, and Clear, which the
 * destructor and Assign both run, deletes them. UpdateExpressionParams then hands the execution
 * context to the expressions held at that moment.
 */
#include "engine/expressions/QLVFields.h"

#include <memory>
#include <typeinfo>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/expressions/QLVExpression.h"

namespace qlv {

TQLVFields::~TQLVFields() { Clear(); }

// The caller's pointer is cleared only after push_back succeeds, so if that throws the caller
// still owns the expression.
void TQLVFields::Append(TQLVSelectListItem& item) {
  FItems.push_back(item);
  item.ValueExpr = nullptr;
}

void TQLVFields::Clear() {
  for (TQLVSelectListItem& item : FItems) {
    // A broken expression must not keep the list from releasing the rest.
    try {
      delete item.ValueExpr;
    } catch (...) {
    }
    item.ValueExpr = nullptr;
    WipeWideString(item.TableName, false);
    WipeWideString(item.FieldName, false);
    WipeWideString(item.Pseudonym, false);
  }
  FItems.clear();
}

void TQLVFields::Assign(const TQLVFields* source) {
  if (source == nullptr) RaiseQLV(12196, msg::SNilPointer);
  if (typeid(*source) != typeid(*this))
    RaiseQLV(12197, msg::SInvalidAssignSourceClass, {ClassName(), source->ClassName()});
  // Must come before Clear, which would otherwise empty the source as well.
  if (source == this) return;
  Clear();
  FItems.reserve(source->FItems.size());
  for (const TQLVSelectListItem& from : source->FItems) {
    TQLVSelectListItem& to = FItems.emplace_back();
    to.TableName = from.TableName;
    to.AllFields = from.AllFields;
    to.FieldName = from.FieldName;
    to.IsExpression = from.IsExpression;
    to.Pseudonym = from.Pseudonym;
    if (from.ValueExpr != nullptr) {
      // Until release, the unique_ptr frees the copy if a call below throws; items already copied
      // stay in the list.
      auto copy = std::make_unique<TQLVExpression>();
      copy->Assign(*from.ValueExpr, true);
      copy->SetCaseInsensitive(CaseInsensitive);
      to.ValueExpr = copy.release();
    }
  }
}

void TQLVFields::UpdateExpressionParams(TQLVStoredFunction* storedFunction, TQLVBaseSession* session,
                                        TQLVSQLParams* params) {
  for (TQLVSelectListItem& item : FItems) {
    if (item.ValueExpr == nullptr) continue;
    item.ValueExpr->SetStoredFunction(storedFunction);
    item.ValueExpr->SetSession(session);
    item.ValueExpr->SetParams(params);
  }
}

}  // namespace qlv
