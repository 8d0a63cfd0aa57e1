// Message texts of the B-tree index of a table.
#pragma once

#include <string_view>

namespace qlv::msg {

inline constexpr std::string_view SIndexInvalidSiblingPageNo = "Index error: invalid page number";
inline constexpr std::string_view SRecNoBelowOne = "Cannot set RecNo below 1. RecNo = %d";
inline constexpr std::string_view SIndexWithoutRecordBuffer = "Index error: no record buffer";

}  // namespace qlv::msg
