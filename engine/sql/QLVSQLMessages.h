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
// Join: table name, field name, item index, number of matches
inline constexpr std::string_view SInvalidJoinField =
    "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
// item count
inline constexpr std::string_view SEmptyFieldList = "Empty field list, item count = %d";
// both field names, both field numbers
inline constexpr std::string_view SJoinFieldsFromSameTable =
    "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.";
// Set operations: set-operation number, class name, the input's class name and identity
inline constexpr std::string_view SUnionLeftInputWithoutFields =
    "Error in executing SELECT statement (UnionType = %d): ClassName = %s, LeftAO.ClassName = %s, LeftAO = %s";
inline constexpr std::string_view SUnionRightInputWithoutFields =
    "Error in executing SELECT statement (UnionType = %d): ClassName = %s, RightAO.ClassName = %s, RightAO = %s";
// column name
inline constexpr std::string_view SSetOperationColumnType = "Column '%s' cannot be combined by the set operation";
inline constexpr std::string_view SCorrespondingColumnMissing = "Column '%s' is not in both inputs of CORRESPONDING";
// the column counts of the left and the right input
inline constexpr std::string_view SSetOperationColumnCounts =
    "The inputs of a set operation have %d and %d columns";
// The lines of a table operator's open failure: table, database, session,
// in memory (True or False), sub-query text, cause.
inline constexpr std::string_view SCannotOpenTableOrSubQuery =
    "Cannot open table or sub-query. \r\nTableName = %s\r\nDatabaseName = %s\r\nSessionName = %s\r\n"
    "InMemory = %s\r\nSubQuery SQL: \r\n%s\r\nError: \r\n%s";

// Grouping: table name, field name.
inline constexpr std::string_view SFieldNotInGroupBy =
    "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s'";

// Sub-query expressions.
inline constexpr std::string_view SSubQueryWithoutArgument = "Error parsing subquery - no argumnet passed";

// Data changes and transactions.
inline constexpr std::string_view SRightParenOrCommaExpected =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SErrorParsingParameter = "Error parsing parameter '%s' at line %d, column %d";
// field name, SQL type name
inline constexpr std::string_view SParameterValueUndefined = "Parameter Value undefined (FieldName='%s', Type='%s')";
// table name, error log
inline constexpr std::string_view SInsertFromSelectFailed =
    "Error - INSERT from SELECT failed, table name = %s, error log: %s";
// number of columns named, number of values or query columns
inline constexpr std::string_view SColumnCountMismatch =
    "The column list names %d columns, but %d values are given";
// table name, number of its columns, number of values
inline constexpr std::string_view STooManyValues = "Table %s has %d columns, but %d values are given";
// statement word, table name
inline constexpr std::string_view SReadOnlyDatasetReturned =
    "Error in SQL %s statement. Read-only dataset returned, TableName = %s";
inline constexpr std::string_view SNoSessionForTransaction = "A transaction statement needs a session";

}  // namespace qlv::msg
