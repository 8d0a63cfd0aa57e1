// Message texts of the database objects and their registry.
#pragma once

#include <string_view>

namespace qlv::msg {

inline constexpr std::string_view SStoredFunctionManagerNotCreated =
    "Error - Stored Function Manager is not created. Probably you are using old database format (before "
    "v.5.10). Try to repair the database file. ClassName = %s, DatabaseName = '%s', DatabaseNameUnicode = '%s', "
    "InMemory = %s";

}  // namespace qlv::msg
