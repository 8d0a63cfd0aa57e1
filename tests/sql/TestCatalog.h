// The catalog tests' helpers: the real catalog with its header in reach,
// and small definitions it stores.
#pragma once

#include <string>

#include "engine/sql/QLVStoredFunctionManager.h"

namespace qlv::test {

template <class TCatalogBase>
class TTestCatalog : public TCatalogBase {
 public:
  using TCatalogBase::TCatalogBase;
  using TCatalogBase::FHeader;
};

using TMemoryTestCatalog = TTestCatalog<TQLVStoredFunctionManager>;

// Two functions and a procedure the catalog tests store.
inline const std::u16string kF = u"CREATE FUNCTION f(): INTEGER;\r\nBEGIN RESULT := 1;\r\nEND;";
inline const std::u16string kG = u"CREATE FUNCTION g(): INTEGER;\r\nBEGIN RESULT := 2;\r\nEND;";
inline const std::u16string kP = u"CREATE PROCEDURE p();\r\nBEGIN END;";

}  // namespace qlv::test
