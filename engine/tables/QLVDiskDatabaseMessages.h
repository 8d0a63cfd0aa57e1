// Message texts of the disk database object.
#pragma once

#include <string_view>

namespace qlv::msg {

// Each view refers to a string literal, which lives for the whole run, so it can be kept without
// copying.
inline constexpr std::string_view SDatabaseFileNotClosed = "Error - database file is not closed";
inline constexpr std::string_view SErrorLockingTables = "Error locking Tables in database '%s'";
inline constexpr std::string_view SErrorUnlockingTables = "Error unlocking Tables in database '%s'";
inline constexpr std::string_view SViewTableAlreadyExists = "Table '%s' already exists";
// The order of arguments matters: table name, database name, then the cause. Swapping the first
// two still gives a plausible but wrong text.
inline constexpr std::string_view STableNotPutBack =
    "Table '%s' was not deleted, but could not be put back into the table list of database '%s': %s";
inline constexpr std::string_view SDiskDatabaseNoStream =
    "Error - a database file is not loaded from or saved to a stream";
inline constexpr std::string_view SExeDatabaseWriteFailed = "Error writing executable database file '%s'";
// The one placeholder is the output file; the text does not tell which of the two inputs it
// collides with.
inline constexpr std::string_view SExeDatabaseOverInput =
    "Cannot write executable database file '%s' over the program or the database it is made from";

}  // namespace qlv::msg
