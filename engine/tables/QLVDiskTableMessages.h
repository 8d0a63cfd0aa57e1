// Message texts of disk tables.
#pragma once

#include <string_view>

#include "engine/base/QLVMessages.h"

namespace qlv::msg {

// Placeholders are filled by position, so changing the order of %s and %d in a text means changing
// the argument list where it is raised.
inline constexpr std::string_view SDiskTableInUse = "Error - table '%s' is in use";
inline constexpr std::string_view SDiskTableInvalidSessionID = "Error - invalid session ID = %d";
inline constexpr std::string_view SDiskTableDoesNotExist = "Table '%s' does not exist in the database file '%s'";
inline constexpr std::string_view SDiskTableAlreadyExclusive = "Error - table '%s' is already opened in exclusive mode";
inline constexpr std::string_view SDiskTableNotExclusive = "Error - table '%s' is not opened in exclusive mode";
// The lock mode comes before the table name. Both are strings, so swapped arguments would still
// format and only mislead the reader.
inline constexpr std::string_view SDiskTableCannotLock =
    "Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d";
inline constexpr std::string_view SDiskTableInTransaction = "Cannot perform this operation inside a transaction";
// The current name goes first, the name already taken second.
inline constexpr std::string_view SDiskTableRenameExists =
    "Cannot rename table '%s' to '%s' - table with such name already exists";
inline constexpr std::string_view SDiskTableCannotSetRecNo = "Error - cannot set RecNo = %d, TableName = '%s'";

// Refusals of damaged or inconsistent stored state.
inline constexpr std::string_view SDiskTableMetaDataTrailing =
    "Invalid metadata of table '%s' - %d bytes left after the definitions";
// The sequences and page maps must use up the stored bytes exactly: 120 bytes with 112 consumed
// reports 8.
inline constexpr std::string_view SDiskTableMostUpdatedTrailing =
    "Invalid most-updated data of table '%s' - %d bytes left after the page maps";
// Type and owner let a page of another table be told from a page of this table's other file.
inline constexpr std::string_view SDiskTableInvalidFilePage =
    "Invalid page %d in a file of table '%s' - page type = %d, owner = %d";
inline constexpr std::string_view SDiskTableInvalidState = "Invalid state of table '%s' - %s = %d";
inline constexpr std::string_view SDiskTableBLOBItemInvalid =
    "Invalid BLOB value in table '%s', field '%s' - %d blocks, uncompressed size = %d, stored size = %d";
// Carries two errors: in parentheses why the delete was refused, after the colon why putting the
// table back failed.
inline constexpr std::string_view SDiskTablePutBackFailed =
    "Table '%s' could not be put back into the table list after its delete was refused (%s): %s";

inline constexpr std::string_view SCannotEmptyTableFKActions =
    "Cannot empty table '%s' - foreign key(s) with delete action referencing this table exists";

}  // namespace qlv::msg
