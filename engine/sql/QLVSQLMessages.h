// Message texts of the statements and the relational operators. Unless a
// text says otherwise, the placeholders of a parser's message take the
// offending token's text, line and column.
#pragma once

#include <string_view>

namespace qlv::msg {

// Statement parsers.
inline constexpr std::string_view STableNameExpected = "Table name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SFieldPseudonymExpected =
    "Field pseudonym expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SFieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SSQLTokenExpected = "SQL token expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SObjectTypeKeywordExpected =
    "Object type keyword expected, but '%s' found at line %d, column %d";
// line, column
inline constexpr std::string_view SIntoBeforeFrom = "INTO clause should be before FROM, line %d, column %d";
// the sub-query's text
inline constexpr std::string_view SInvalidSubQuery = "Error parsing sub-query - invalid SQL statement: \r\n%s";
inline constexpr std::string_view SSearchConditionNotApplicable = "Search condition is not applicable";
// the operator's name
inline constexpr std::string_view SOperatorNotAvailable = "The %s operator is not available";

// Operators.
inline constexpr std::string_view SCannotFindSelectField = "Cannot find field %s";
// field name, table name
inline constexpr std::string_view SCannotFindOuterField = "Cannot find field %s in table %s";
// table name, field number
inline constexpr std::string_view SInvalidFieldLink = "Invalid field link: table name = %s, FieldNo = %d";
// table name, field name, display name, field number
inline constexpr std::string_view SCannotAccessHiddenField =
    "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d";
// table name, field name, field number
inline constexpr std::string_view SEmptyFieldDisplayName =
    "Error - empty field display name, table name = %s, field name = %s, field no = %d";
// column number - 1, number of result fields
inline constexpr std::string_view SInvalidOrderByFieldNo =
    "Invalid field number in ORDER BY clause. FieldNo = %d, number of fields = %d";
inline constexpr std::string_view SOrderByColumnNotFound = "Column '%s' from ORDER BY clause not found";
inline constexpr std::string_view SInvalidIndexCount = "Invalid index count = %d";
// index name, table name
inline constexpr std::string_view SOrderByIndexNotExists = "Error - index '%s' does not exist in table '%s'";
inline constexpr std::string_view STableNotExists = "Table '%s' does not exist";
// The lines of a table operator's open failure: table, database, session,
// in memory (True or False), sub-query text, cause.
inline constexpr std::string_view SCannotOpenTableOrSubQuery =
    "Cannot open table or sub-query. \r\nTableName = %s\r\nDatabaseName = %s\r\nSessionName = %s\r\n"
    "InMemory = %s\r\nSubQuery SQL: \r\n%s\r\nError: \r\n%s";

}  // namespace qlv::msg
