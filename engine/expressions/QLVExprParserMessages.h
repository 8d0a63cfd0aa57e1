// The texts of the expression parser's errors. Unless a text says
// otherwise, its placeholders take the current token's text, line and
// column.
#pragma once

#include <string_view>

namespace qlv::msg {

// The arguments are matched to the placeholders by position, so a change in the order or number of
// placeholders needs the same change where the error is raised.
inline constexpr std::string_view SExpressionExpected = "Expression expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SRightParenExpected = "')' symbol expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SLeftParenExpected = "'(' symbol expected, but '%s' found at line %d, column %d";
// operand1, operand2, operator, token, line, column.
inline constexpr std::string_view SOperandsNotParsed =
    "Error parsing operator - some operands not parsed, operand1 = %s, operand2 = %s, operator = '%s', token = %s, "
    "line = %d, column = %d";
inline constexpr std::string_view SUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
// Gives the position alone, without the token's text.
inline constexpr std::string_view SExpressionTooDeep = "Expression too deeply nested at line %d, column %d";
inline constexpr std::string_view SSQLLayerMissing =
    "Sub-queries, stored functions and variables need the SQL layer, found '%s' at line %d, column %d";

// Function calls. The expected token or the function's name comes first.
inline constexpr std::string_view STokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
// Takes the function's name and the position. The found token is not named, unlike in the string
// and numeric texts below.
inline constexpr std::string_view SArgumentExpected = "Argument expected for function '%s' at line %d, column %d";
inline constexpr std::string_view SMissingRightParen = "Missing symbol ')' at line %d, column %d";
// Four arguments: the function's name, then the found token, its line and its column.
inline constexpr std::string_view SStringArgumentExpected =
    "String argument expected for function '%s', but '%s' found at line %d, column %d";
inline constexpr std::string_view SNumericArgumentExpected =
    "Numeric argument expected for function '%s', but '%s' found at line %d, column %d";
// Raised by TODATE and TOSTRING, which accept a quoted literal and no expression as their format.
inline constexpr std::string_view SDateFormatExpected =
    "Const DateFormat string expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SBLOBValueExpected =
    "Const BLOB value as quoted string expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SBLOBFormatExpected =
    "BLOB value format expected, but '%s' found at line %d, column %d";
// Belongs to EXTRACT, where either separator may follow the date part.
inline constexpr std::string_view SFromOrCommaExpected = "FROM or ',' expected, but '%s' found at line %d, column %d";
// The single placeholder is the SQL name of the refused type; ParseCast supplies it and gives no
// position.
inline constexpr std::string_view SCannotConvertToType = "Cannot convert an expression to specified type: '%s'";
inline constexpr std::string_view SCoalesceParamsMissed =
    "Error - cannot parse COALESCE. Parameters missed at line %d, column %d.";
// Here the position comes first and the text last: the third placeholder takes the inner error,
// shown on a line of its own.
inline constexpr std::string_view SCoalesceError =
    "Error - cannot parse COALESCE parameters at line %d, column %d. Error: \r\n%s";
inline constexpr std::string_view SCaseParamsMissed =
    "Error - cannot parse CASE. Parameters missed at line %d, column %d.";
// Same argument order as for COALESCE: line, column, inner error.
inline constexpr std::string_view SCaseError =
    "Error - cannot parse CASE operator at line %d, column %d. Error: \r\n%s";
inline constexpr std::string_view SParserNilPointer = "Nil pointer occured";

}  // namespace qlv::msg
