// Message texts of table repair, table streams through the cursor and SQL
// export (the cursor's own texts are in QLVLocalCursorMessages.h).
#pragma once

#include <string_view>

namespace qlv::msg {

// The third argument, the table's name, stays out of the text.
inline constexpr std::string_view SRepairCannotGetRecord =
    "Error during table repairing. Cannot get record, PageNo = %d, PageItemNo = %d, talbeName = ";
inline constexpr std::string_view SMaintenanceDatabaseDataNotFound =
    "DatabaseData not found. DatabaseName = %s, DatabaseFileName = %s, DatabaseFileNameUnicode = %s, InMemory = %s, "
    "Temporary = %s";
inline constexpr std::string_view SExportCannotReadRecord =
    "Cannot read a record of table %s for the SQL export, PageNo = %d, PageItemNo = %d";

// Lines of the repair log.
inline constexpr std::string_view SRepairLogCannotCreate = "Error - repair table failed. Cannot create new table: ";
inline constexpr std::string_view SRepairLogFromFirst =
    "Error during table repairing. Cannot get records from first, table: ";
inline constexpr std::string_view SRepairLogFromLast =
    "Error during table repairing. Cannot get records from last, table: ";
inline constexpr std::string_view SRepairLogBLOB = "Error during table repairing. Cannot read BLOB values, field: ";
inline constexpr std::string_view SRepairLogInsert = "Error during table repairing. Cannot insert recird, field :";
inline constexpr std::string_view SRepairLogNotCopied = "Error during table repairing. Records not copied: ";
inline constexpr std::string_view SRepairLogRefused = "Error during table repairing. Record refused, table: ";

}  // namespace qlv::msg
