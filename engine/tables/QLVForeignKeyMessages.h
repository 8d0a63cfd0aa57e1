// Message texts of foreign keys: their definitions, the check of a child
// record and the actions on child records.
#pragma once

#include <string_view>

#include "engine/base/QLVMessages.h"

namespace qlv::msg {

// Placeholders are positional, so the code that raises a text must pass arguments in its order and
// of its kind. The "Error checking constraint" and "Invalid foreign key" texts begin with the
// key's name, then the table holding it.
inline constexpr std::string_view SForeignKeyInvalidMatchType =
    "Error checking constraint foreign key '%s' in table '%s' - invalid match type = %d";
// Takes two numbers after the names: the column's index first, then its object ID.
inline constexpr std::string_view SForeignKeyInvalidColumn =
    "Error checking constraint foreign key '%s' in table '%s' - invalid column specification, column index = %d, "
    "column object id = %d";
// The last argument is the text of the underlying error; the referenced table is not named
// separately.
inline constexpr std::string_view SForeignKeyCannotOpenParent =
    "Error checking constraint foreign key '%s' in table '%s' - cannot open referenced table due to error: %s";
inline constexpr std::string_view SForeignKeyNoParentPrimaryKey =
    "Error checking constraint foreign key '%s' in table '%s' - primary key not found in referenced table '%s'";
// The third argument is the primary key's name and the fourth the referenced table. The literal is
// split in two, so the blank ending its first half must stay.
inline constexpr std::string_view SForeignKeyParentKeyColumns =
    "Error checking constraint foreign key '%s' in table '%s' - primary key '%s' has invalid number of columns in "
    "referenced table '%s'";
// The same condition as SForeignKeyNoParentPrimaryKey, but worded for a definition being refused
// rather than a record being checked.
inline constexpr std::string_view SForeignKeyDefNoPrimaryKey =
    "Invalid foreign key '%s' definition in table '%s' - referenced table '%s' has no primary key";
inline constexpr std::string_view SForeignKeyDefFieldCount =
    "Invalid foreign key '%s' definition in table '%s' - referenced table '%s' has primary key that does not "
    "correspond foreign key by number of fields";
inline constexpr std::string_view SForeignKeyDefNoField =
    "Invalid foreign key '%s' definition in table '%s' - field '%s' does not exist";
inline constexpr std::string_view SForeignKeyDefNoPrimaryKeyField =
    "Invalid foreign key '%s' definition in table '%s' - primary key field '%s' does not exist in referenced table "
    "'%s'";
// Argument order is key, its table, key field, primary key field, referenced table.
inline constexpr std::string_view SForeignKeyDefTypesMismatch =
    "Invalid foreign key '%s' definition in table '%s' - types of foreign key field '%s' and primary key field '%s' "
    "of the referenced table '%s' mismatches";
// Here the table being changed comes first; the foreign key and the table named with it follow.
inline constexpr std::string_view SForeignKeyUpdateViolated =
    "Cannot update record(s) in table '%s' - constraint foreign key '%s' in table '%s' violated";
inline constexpr std::string_view SForeignKeyDeleteViolated =
    "Cannot delete record(s) in table '%s' - constraint foreign key '%s' in table '%s' violated";
// The action number precedes all names, unlike in the other texts.
inline constexpr std::string_view SForeignKeyInvalidAction =
    "Error - invalid foreign key action (%d) in table '%s' referencing foreign key '%s' in table '%s'";
// The column comes before the table here, so the second argument is not the table as it is in
// SForeignKeyNameExists.
inline constexpr std::string_view SForeignKeyColumnMissing =
    "Cannot create foreign key '%s' - column '%s' does not exist in table '%s'";
inline constexpr std::string_view SForeignKeyNameExists =
    "Cannot create foreign key '%s' in table '%s' - constraint with such name already exists";
// Sound-behaviour refusals of this engine.
inline constexpr std::string_view SForeignKeyScopeWithoutTransactions =
    "Cannot change table '%s' - session cannot hold the changes its foreign key actions make in other tables";

}  // namespace qlv::msg
