// How a key compares with the records a search looks for: the condition of a
// cursor's FindKey and of an index scan.
#pragma once

#include <cstdint>

namespace qlv {

enum TQLVSearchCondition : int32_t { scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual };

}  // namespace qlv
