// Message texts of the table and index definition statements. Unless a
// text says otherwise, the placeholders take the offending token's text,
// line and column.
#pragma once

#include <string_view>

namespace qlv::msg {

// Raised with 30228 when the token after a column's name is of a kind that cannot be a type. A
// word of the right kind that names no type gets SUnknownFieldType instead.
inline constexpr std::string_view SFieldTypeExpected = "Field type expected, but '%s' found at line %d, column %d";
// the type's text, line, column
inline constexpr std::string_view SUnknownFieldType = "Unknown field type '%s' at line %d, column %d";
// Covers two cases with 30235: the length of a sized type is not an integer token, or it is above
// 2147483647.
inline constexpr std::string_view SDecimalConstantExpected =
    "Decimal constant expected, but '%s' found at line %d, column %d";
// Used inside DECIMAL(p, s) and NUMERIC(p, s): 12517 is for the precision and 12519 for the scale.
inline constexpr std::string_view SSizeExpected = "Error - size expected, but '%s' found at line %d, column %d";
// NOT followed by anything but a reserved word raises 30237, while NOT followed by another
// reserved word raises 2011.
inline constexpr std::string_view SNullExpectedForNotNull =
    "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d";
// The word inside AUTOINC(...) either names no type or names one with no counter type, such as a
// string type.
inline constexpr std::string_view SUnsupportedAutoincType =
    "Unsupported Autoinc DataType (%s) found at line %d, column %d";
// the column's name
inline constexpr std::string_view SDefaultDeclaredTwice = "default value for column '%s' declared twice";
// Raised when neither a name nor a reserved word follows COMMENT. NULL passes the check because it
// is a reserved word.
inline constexpr std::string_view STableCommentExpected =
    "Error - table comment expected, but ''%s'' found at line %d, column %d";
// Also raised for an algorithm whose name is known but which ranks above caPPM, as no BLOB could
// be stored with it.
inline constexpr std::string_view SUnsupportedCompressionAlgorithm =
    "Unsupported BLOB compression algorithm '%s' found at line %d, column %d";
// the table's name
inline constexpr std::string_view STableAlreadyExists = "Cannot create table. Table '%s' already exists";
// the cause's text
inline constexpr std::string_view SErrorCreatingTable = "Error creating table: '%s'";
// Takes a single text, with no line or column.
inline constexpr std::string_view SErrorDroppingTable = "Error dropping table: '%s'";
// Takes a single text here too, so passing a token's position as well would not match the
// placeholders.
inline constexpr std::string_view SErrorEmptyingTable = "Error in executing EMPTY TABLE SQL statement: %s";
inline constexpr std::string_view SIndexKeywordExpected = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SNotKeywordExpected = "'NOT' keyword expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SExistsKeywordExpected =
    "'EXISTS' keyword expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SIndexNameExpected = "index name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SOnKeywordExpected = "'ON' keyword expected, but '%s' found at line %d, column %d";

inline constexpr std::string_view SAddDropOrAlterExpected =
    "ADD, DROP or ALTER keyword expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SConstraintNameExpected =
    "Constraint name expected, but '%s' found at line %d, column %d";
// the column's name
inline constexpr std::string_view SFieldByNameExists = "Field by name '%s' already exists";
// the restructure's log
inline constexpr std::string_view SRestructureTableError = "Restructure table error: '%s'";
// the cause's text
inline constexpr std::string_view SErrorAlteringTable = "Error altering teble: '%s'";
inline constexpr std::string_view SViewNameExpected = "View name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SDatabaseNameExpected =
    "Error - database name or MEMORY keyword expected, but '%s' found at line %d, column %d";
// the file's name
inline constexpr std::string_view SDatabaseFileExists = "Cannot create database. File '%s' already exists";

}  // namespace qlv::msg
