// TQLVFields: a list of field references as the statement parsers fill it
// and the operators consume it (select lists, GROUP BY, join field pairs,
// CORRESPONDING BY). The list owns the expression of every item it holds.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/expressions/QLVAO.h"

namespace qlv {

class TQLVBaseSession;
class TQLVSQLParams;
class TQLVStoredFunction;

class TQLVFields {
 public:
  TQLVFields() = default;
  virtual ~TQLVFields();
  TQLVFields(const TQLVFields&) = delete;
  TQLVFields& operator=(const TQLVFields&) = delete;

  // Adds a copy of `item` at the end; its expression passes to the list
  // (the item's reference is cleared).
  void Append(TQLVSelectListItem& item);
  // Frees every expression (a failing destructor is ignored) and wipes the
  // names before they are released.
  void Clear();
  // Deep copy: each expression is copied with its tree and takes this
  // list's case rule. 12196 for nullptr, 12197 for a list of another class.
  void Assign(const TQLVFields* source);
  // Gives every expression the routine that runs the statement, the session
  // and the parameters.
  void UpdateExpressionParams(TQLVStoredFunction* storedFunction, TQLVBaseSession* session, TQLVSQLParams* params);

  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }
  TQLVSelectListItem& Items(int32_t index) { return FItems.at(static_cast<size_t>(index)); }
  const TQLVSelectListItem& Items(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
  auto begin() { return FItems.begin(); }
  auto end() { return FItems.end(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  virtual const char* ClassName() const { return "TQLVFields"; }

  bool CaseInsensitive = false;  // given to the expressions Assign copies

 private:
  std::vector<TQLVSelectListItem> FItems;
};

}  // namespace qlv
