// Message texts of the local cursor.
#pragma once

#include <string_view>

namespace qlv::msg {

// Message texts for errors raised by operations on a table cursor, each a compile-time constant
// with one definition shared by the sources that include it. The %s and %d marks stand for values
// supplied where the error is raised, so a change to the number, order or kind of marks in a text
// needs the same change there.
inline constexpr std::string_view SCursorTableNotFound = "Table not found, table name = %s";
inline constexpr std::string_view SCursorInsideTransaction = "Cannot perform this operation inside a transaction";
inline constexpr std::string_view SCursorNotExclusive = "Error - table '%s' is not opened in exclusive mode";
inline constexpr std::string_view SCursorTableDoesNotExist = "Table '%s' does not exist";
// Takes two values, the field number before the field name.
inline constexpr std::string_view SCursorBLOBFieldAlreadyOpened = "BLOB field already opened. FieldNo = %d, FieldName = %s";
inline constexpr std::string_view SCursorNoFieldsForProjection = "No fields were specified while setting projection";
inline constexpr std::string_view SCursorCannotFindField = "Cannot find field %s";
inline constexpr std::string_view SCursorIndexNotFound = "Cannot delete index '%s'. Index not found";
inline constexpr std::string_view SCursorIndexExists = "Cannot create index '%s'. Index already exists";
inline constexpr std::string_view SCursorErrorAddingRecord =
    "Error adding record, table name = %s, InMemory = %s, Temporary = %s";
// Has no mark; it ends in a colon and a space so that further text can follow directly.
inline constexpr std::string_view SCursorErrorUpdatingRecord = "Error updating record: ";
inline constexpr std::string_view SCursorNoDatabaseObject = "The session of the cursor has no database object";
inline constexpr std::string_view SCursorNotOpen = "The cursor is not open on a table, table name = %s";

}  // namespace qlv::msg
