// Message texts of the stored-function catalog and its file in the database.
#pragma once

#include <string_view>

#include "engine/expressions/QLVExprParserMessages.h"

namespace qlv::msg {

// The text does not say which list disagrees with the header. In the manager, CheckCounts
// separates the cases by error code: firstCode for names, + 1 for texts, + 2 for compiled
// routines, + 3 for headers.
inline constexpr std::string_view SInvalidFunctionCount =
    "Error - invalid function count. FHeader.Count = %d, Count = %d";
// Names are compared by the CRC of their upper-cased form, so 'total' is taken once 'TOTAL'
// exists.
inline constexpr std::string_view SStoredFunctionExists = "Error - stored function '%s' already exists";
inline constexpr std::string_view SCannotFindFunction = "Error - cannot find function '%s'";
// The adjacent literals join into one format with four numbers, filled in the order position,
// size, headerSize, Count. Each routine header takes 24 bytes, so a Count of 3 needs 72 bytes of
// headers left in the stream.
inline constexpr std::string_view SStoredFunctionsTooSmall =
    "Error - cannot load stored functions from stream (too small size). Stream.Position = %d, Stream.Size = %d, "
    "headerSize = %d, FHeader.Count = %d";
// Wraps another error: the inner text is the argument and starts on its own line.
inline constexpr std::string_view SErrorLoadingStoredFunctions = "Error loading stored functions: \r\n%s";

inline constexpr std::string_view SCannotLockStoredFunctionManager =
    "Error - cannot lock Stored Function Manager, database file name = %s";
inline constexpr std::string_view SNoStoredFunctionHeader =
    "Error - database has no stored-function header, database file name = %s";

// The inner error comes first and the script second. Both are strings, so swapping them would
// still format but print each under the wrong label.
inline constexpr std::string_view SErrorParsingStoredFunction =
    "Error parsing stored function: \r\n%s\r\nSQLScript: \r\n%s";
inline constexpr std::string_view SEmptyStoredFunctionScript =
    "Error parsing stored function '%s' - empty SQL script. Token.Text = '%s', line = %d, column = %d";
// The pointer is a %s, so the caller must turn the address into text first; the same holds for
// Self in SCannotCopyCommand.
inline constexpr std::string_view SInvalidClassName =
    "Error - invalid class name = '%s', expected class name = '%s'. Pointer = %s";
// The passed count comes before the declared one: 3 arguments for a routine with 2 parameters read
// "passed: 3", then "parameters: 2".
inline constexpr std::string_view SInvalidParamCountPassed =
    "Error executing function '%s' - invalid number of parameters passed: %d. The number of function parameters: %d";
inline constexpr std::string_view SNoResultVariable =
    "Error executing function '%s' - no RESULT variable in parameters list";
inline constexpr std::string_view SCannotCopyCommand = "Error in %s object - cannot make a copy of the command. Self = %s";
// The limit is an argument, so the text stays right when the limit changes.
inline constexpr std::string_view SStoredFunctionsTooDeep =
    "Error - stored function '%s' called deeper than %d nested calls";
// The first name is the catalog's, the second the one found in the new text: replacing F by a text
// that declares G gives 'F', then 'G'. A catalog name and its text must agree, so a new name has
// to come through a rename.
inline constexpr std::string_view SModifyDeclaresOtherName =
    "Error - the new text of function '%s' declares another name '%s'";
inline constexpr std::string_view SStatementsTooDeep =
    "Error - statements nested deeper than %d levels at line %d, column %d";
inline constexpr std::string_view SCreateFunctionInBody = "Error - CREATE FUNCTION is not allowed inside function body";

// The definition parser.
inline constexpr std::string_view STokenExpectedFound = "Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SFunctionNameExpected = "Error - function name expected at line %d, column %d";
// The token type is passed as text, not as its enum number.
inline constexpr std::string_view SInvalidTokenTypeAt =
    "Error in SQL statement - invalid token type = %s. Token.Text = %s, line %d, column %d";
inline constexpr std::string_view SFunctionBodyExpected =
    "Error - function body (BEGIN ... END;) expected at line %d, column %d";
// The two counts show how far the parentheses are out of balance: ((A) has 2 left and 1 right.
inline constexpr std::string_view SRightParenNotFound =
    "Error in SQL statement - right parenthesis ')' not found. Token.Text = %s, line %d, column %d, LeftCount = %d, "
    "RightCount = %d";
inline constexpr std::string_view SParamTypeExpected =
    "Error parsing function parameters or variables - type expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SParamSizeExpected =
    "Error parsing function parameters - size epected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SDefaultValueExpected =
    "Error parsing function parameters or variables - default value expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SResultTypeExpected =
    "Error parsing function result - type expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SResultSizeExpected =
    "Error parsing function result - size epected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SUnexpectedTokenAt = "Unexpected token '%s' found at line %d, column %d";
// The position stands before the missing command here, so line and column are the first arguments.
inline constexpr std::string_view SMissingCommandEnd =
    "Error parsing function body at line %d, column %d - missing command: END;";
inline constexpr std::string_view SIdentifierRedeclared = "Error - identifier '%s' is redeclared";
inline constexpr std::string_view SCannotParseCommand =
    "Error - cannot parse SQL command, token = '%s', line = %d, column = %d";

// Procedural statements and variables.
inline constexpr std::string_view SVariableNotDefined = "Error - variable '%s' is not defined in this function";
inline constexpr std::string_view SVariableNameExpected =
    "Error - variable name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SInvalidParameterIndex = "Error - invalid parameter '%s' index %d, params.count = %d";
inline constexpr std::string_view SCallArgumentCut =
    "Error - parameter expression, comma or right parenthesis expected, but command is termniated at line %d, "
    "column %d";
inline constexpr std::string_view SCommaOrParenExpected =
    "Error - comma or right parenthesis expected, but '%s' found at line %d, column %d";
// The parameter number precedes the function name, unlike in SInvalidParameterIndex, where the
// name comes first. Mixing up the two orders would hand a number to %s.
inline constexpr std::string_view SMissingParameter =
    "Error - missing parameter #%d in function %s. ParamCount = %d, line = %d, column = %d";

// The routine statements.
inline constexpr std::string_view SNoActiveSession =
    "Error - active session does not exist. Check DatabaseName, InMemory properties of TQLVQuery / TQLVTable";
// Takes a position alone, for use where there is no token text to quote; SAlterTypeExpected also
// quotes the token found.
inline constexpr std::string_view SAlterTypeExpectedAt =
    "Error - the type of ALTER FUNCTION is expected at line %d, column %d";
inline constexpr std::string_view SAlterTypeExpected =
    "Error - the type of ALTER FUNCTION is expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SNewFunctionNameExpected =
    "Error - new function name in ALTER FUNCTION is expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SNewFunctionScriptExpected =
    "Error - new function script in ALTER FUNCTION is expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SAlterTypeNotParsed =
    "Error - error in ALTER FUNCTION, the type is not parsed at line %d, column %d";
// The space that ends the first literal keeps the two sentences apart once the literals are
// joined.
inline constexpr std::string_view SCallNotParsed =
    "Error - cannot execute function as its call was not parsed correctly. Check function name and parameters. "
    "Token = '%s', line = %d, column = %d";
inline constexpr std::string_view SNoDefaultSession =
    "Error - cannot execute function as current SQL processor has no default session. Check SQL script and "
    "database settings of TQLVQuery. Token = '%s', line = %d, column = %d";

}  // namespace qlv::msg
