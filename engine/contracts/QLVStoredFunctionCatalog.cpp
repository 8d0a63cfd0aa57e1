#include "engine/contracts/QLVStoredFunctionCatalog.h"

namespace qlv {

// Out of line, so that the interface's type information lives in one place.
TQLVStoredFunctionCatalog::~TQLVStoredFunctionCatalog() = default;

}  // namespace qlv
