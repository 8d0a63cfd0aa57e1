// Message texts of the table object and its constraint checks.
#pragma once

#include <string_view>

#include "engine/base/QLVMessages.h"

namespace qlv::msg {

// The table object.
inline constexpr std::string_view SCannotDeleteTableOpened =
    "Cannot delete table '%s'. Table is open by another dataset";
// These texts are templates whose placeholders are filled by position from the arguments given
// where the error is raised, so changing the number, order or kind of placeholders means changing
// the callers too.
inline constexpr std::string_view SCannotRenameTableOpened =
    "Cannot rename table '%s'. Table is open by another dataset";
inline constexpr std::string_view SCannotLoadTableOpened = "Cannot load table '%s'. Table is open by another dataset";
inline constexpr std::string_view SCannotSaveTableOpened = "Cannot save table '%s'. Table is open by another dataset";
// Zero itself is refused, so the smallest size the text allows is 1.
inline constexpr std::string_view SBLOBBlockSizeZero = "BLOB block size should be > 0 for field %s";
// For a lookup by number, where there is no name to show; SIndexNotFound is the counterpart by
// name.
inline constexpr std::string_view SCannotFindIndexByID = "Cannot find index by ID = %d";
inline constexpr std::string_view SMultiplePrimaryIndexes =
    "Cannot create table '%s'. Error in indexes definition - multiple primary indexes are not allowed";
// The table comes first, then the repeated name. Both are strings, so swapped arguments would
// still format and only read wrongly.
inline constexpr std::string_view SDuplicateIndexName = "Cannot create table '%s'. Duplicate index name '%s'";
inline constexpr std::string_view SNoFieldsDefined = "Cannot create table '%s'. No fields were defined";
inline constexpr std::string_view SCreateDuplicateFieldName = "Cannot create table '%s'. Duplicate field name '%s'";
inline constexpr std::string_view SDuplicateConstraintName = "Cannot create table '%s'. Duplicate constraint name '%s'";
inline constexpr std::string_view SUnnamedField = "Cannot create table '%s'. Unnamed fields are not allowed";
inline constexpr std::string_view SUnnamedIndex = "Cannot create table '%s'. Unnamed indexes are not allowed";
inline constexpr std::string_view SNoFieldsInIndex = "Cannot create table '%s'. No fields defined in index '%s'";
inline constexpr std::string_view SForeignKeyViolatedOnDelete =
    "Cannot delete table '%s' - foreign key constraint(s) violated";
// Constraint first, table second: the reverse of the creation messages above, which start with the
// table.
inline constexpr std::string_view SConstraintNotExists = "Error - constraint '%s' does not exist in table '%s'";
// The table named is the one the foreign keys refer to, which need not be the one that declares
// them.
inline constexpr std::string_view SCannotDeletePrimaryKeyReferenced =
    "Cannot delete constraint primary key '%s' in table '%s' - foreign key(s) referencing this table exists";
// The arguments run field, table, foreign key; SRenameFieldInIndex keeps this order with the index
// last.
inline constexpr std::string_view SRenameFieldInForeignKey =
    "Cannot rename field '%s' in table '%s' - foreign key '%s' includes this field";
inline constexpr std::string_view SRenameFieldInIndex =
    "Cannot rename field '%s' in table '%s' - index '%s' includes this field";
inline constexpr std::string_view SInvalidForeignKeyTemporaryName = "Invalid foreign key tempoaray name = %s";
inline constexpr std::string_view SNoPageCache = "Table '%s' has no page cache";

// Constraint checks.
inline constexpr std::string_view SFieldNoNotFound = "Field #%d not found";
inline constexpr std::string_view SConstraintNullValue = "Constraint '%s' violated. Value in field '%s' cannot be null";
// Takes the constraint name alone, while SForeignKeyViolated also needs the table.
inline constexpr std::string_view SPrimaryKeyDuplicate = "Primary Key constraint '%s' violated. Duplicate found.";
inline constexpr std::string_view SForeignKeyViolated = "Constraint foreign key '%s' violated in table '%s'";
inline constexpr std::string_view SUniqueDuplicate = "Constraint unique '%s' violated. Duplicate found.";
// The third argument is the minimum, which is itself allowed: with a minimum of 10, 9 violates the
// constraint and 10 does not.
inline constexpr std::string_view SCheckLower =
    "Constraint '%s' violated. Value in field '%s' cannot be lower then '%s'";
// The maximum is allowed too: with 10 as the third argument, 11 is refused and 10 is not.
inline constexpr std::string_view SCheckGreater =
    "Constraint '%s' violated. Value in field '%s' cannot be greater then '%s'";
inline constexpr std::string_view SIndexNotFound = "Index '%s' not found";

}  // namespace qlv::msg
