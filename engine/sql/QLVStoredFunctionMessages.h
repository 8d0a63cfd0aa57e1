// Message texts of the stored-function catalog and its file in the database.
#pragma once

#include <string_view>

namespace qlv::msg {

inline constexpr std::string_view SInvalidFunctionCount =
    "Error - invalid function count. FHeader.Count = %d, Count = %d";
inline constexpr std::string_view SStoredFunctionExists = "Error - stored function '%s' already exists";
inline constexpr std::string_view SCannotFindFunction = "Error - cannot find function '%s'";
inline constexpr std::string_view SStoredFunctionsTooSmall =
    "Error - cannot load stored functions from stream (too small size). Stream.Position = %d, Stream.Size = %d, "
    "headerSize = %d, FHeader.Count = %d";
inline constexpr std::string_view SErrorLoadingStoredFunctions = "Error loading stored functions: \r\n%s";

inline constexpr std::string_view SCannotLockStoredFunctionManager =
    "Error - cannot lock Stored Function Manager, database file name = %s";
inline constexpr std::string_view SNoStoredFunctionHeader =
    "Error - database has no stored-function header, database file name = %s";

}  // namespace qlv::msg
