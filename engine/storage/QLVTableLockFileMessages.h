// Message texts of the table lock files.
#pragma once

#include <string_view>

namespace qlv::msg {

inline constexpr std::string_view SInvalidMaxSessionsCount = "Error - invalid MaxSessionsCount = %d";
inline constexpr std::string_view SInvalidLockSessionID =
    "Invalid session ID %d for the table lock file, MaxSessionCount = %d";

}  // namespace qlv::msg
