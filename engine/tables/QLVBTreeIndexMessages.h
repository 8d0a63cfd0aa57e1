// Message texts of the B-tree index of a table.
#pragma once

#include <string_view>

namespace qlv::msg {

inline constexpr std::string_view SIndexInvalidSiblingPageNo = "Index error: invalid page number";
inline constexpr std::string_view SRecNoBelowOne = "Cannot set RecNo below 1. RecNo = %d";
inline constexpr std::string_view SIndexWithoutRecordBuffer = "Index error: no record buffer";
inline constexpr std::string_view SIndexBuildNeedsLocalCursor =
    "Cannot build an index over existing records: the table has no local cursor";

}  // namespace qlv::msg
