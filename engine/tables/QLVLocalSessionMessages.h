// Message texts of the local session.
#pragma once

#include <string_view>

namespace qlv::msg {

// The single %s stands for the database, so this text and the next one need one string argument
// before they are shown.
inline constexpr std::string_view STransactionAlreadyStarted = "Transaction already started in database '%s'";
inline constexpr std::string_view STransactionNotStarted = "Transaction is not started in database '%s'";
inline constexpr std::string_view STransactionOnlyDiskDatabases =
    "Cannot start transaction. Only disk databases are allowed for this";
inline constexpr std::string_view SCannotCreateOpenDatabase = "Cannot create database. Database is already open";
// Two strings fill this in order: the view's name, then the SQL statement, which the \r\n puts on
// its own line.
inline constexpr std::string_view SViewNoTablesReturned =
    "Error - cannot create view '%s'. Invalid SQL statement - no tables returned: \r\n%s";
inline constexpr std::string_view SViewNoCursorReturned =
    "Error - cannot create view '%s'. Invalid SQL statement - no cursor returned: \r\n%s";
// Arguments go name, specified count, returned count, statement. Swapping the two integers would
// still format but reverse the report: 3 and 5 give "specified ( 3 ), query returns 5 columns".
inline constexpr std::string_view SViewInvalidColumnsCount =
    "Error - cannot create view '%s'. Invalid columns count specified ( %d ), query returns %d columns, SQL "
    "statement: \r\n%s";
inline constexpr std::string_view SEmptySQLStatement = "Error - SQL statement is empty";
inline constexpr std::string_view STemporaryDatabaseMissing = "Error - temporary database is not registered";
inline constexpr std::string_view SNoSQLProcessor = "Error - SQL statements are not available in this engine";

}  // namespace qlv::msg
