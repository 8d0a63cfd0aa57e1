// A catalog for the tests: what the SQL layer will supply (compiling and
// running routines) is replaced by a record of the calls. A routine's name
// is the word after FUNCTION or PROCEDURE in its text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/QLVStoredFunctionManager.h"

namespace qlv::test {

inline std::u16string RoutineNameOf(std::u16string_view sqlScript) {
  for (std::u16string_view word : {std::u16string_view(u"FUNCTION "), std::u16string_view(u"PROCEDURE ")}) {
    const size_t at = sqlScript.find(word);
    if (at == std::u16string_view::npos) continue;
    const size_t from = at + word.size();
    const size_t to = sqlScript.find_first_of(u" (", from);
    return std::u16string(
        sqlScript.substr(from, to == std::u16string_view::npos ? std::u16string_view::npos : to - from));
  }
  return {};
}

template <class TCatalogBase>
class TTestCatalog : public TCatalogBase {
 public:
  using TCatalogBase::TCatalogBase;

  void CreateStoredFunction(TQLVBaseSession&, std::u16string_view sqlScript) override {
    this->AddStoredFunction(RoutineNameOf(sqlScript), sqlScript);
  }
  void CreateStoredFunction(TQLVStoredFunction*, std::u16string_view) override { ADD_FAILURE() << "not compiled here"; }
  void ParseStoredFunction(TQLVBaseSession&, TQLVLexer&, TToken&, TQLVStoredFunction*&, std::u16string&) override {
    ADD_FAILURE() << "not parsed here";
  }

  using TCatalogBase::FHeader;

  // The texts RunStoredFunction and CompileStoredFunction were handed.
  std::vector<std::u16string> Runs;
  std::vector<std::u16string> Compiles;
  int ParsedCalls = 0;

 protected:
  bool RunStoredFunction(TQLVBaseSession&, std::u16string_view, std::u16string_view sqlScript, TQLVVariant*,
                         TQLVSQLParams*) override {
    Runs.emplace_back(sqlScript);
    return true;
  }
  TQLVStoredFunction* CompileStoredFunction(TQLVBaseSession&, std::u16string_view,
                                            std::u16string_view sqlScript) override {
    Compiles.emplace_back(sqlScript);
    return nullptr;
  }
  TQLVStoredFunction* ParseStoredFunctionCall(TQLVBaseSession&, TQLVLexer&, TQLVStoredFunction*, TToken&,
                                              TQLVExpressions*&) override {
    ++ParsedCalls;
    return nullptr;
  }
};

using TMemoryTestCatalog = TTestCatalog<TQLVStoredFunctionManager>;

// Two functions the catalog tests store.
inline const std::u16string kF = u"CREATE FUNCTION f() RETURNS INTEGER BEGIN RETURN 1; END;";
inline const std::u16string kG = u"CREATE FUNCTION g() RETURNS INTEGER BEGIN RETURN 2; END;";

}  // namespace qlv::test
