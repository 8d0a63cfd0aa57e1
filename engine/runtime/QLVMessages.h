// The engine's message texts. Raise sites name a text here and pass their
// own code with it (see EQLVException). Grouped by the concern that raises
// them; add a text to its group, keep the group's order.
#pragma once

#include <string_view>

namespace qlv::msg {

// ---- Exception reporting, locks, memory manager, utilities ----
inline constexpr std::string_view SCriticalSectionTimeout =
    "Error - critical section timeout exceeded. Elapsed time, ms = %d. Maximum wait time, ms = %d.";

}  // namespace qlv::msg
