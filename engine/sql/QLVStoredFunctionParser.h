// The definition parser of stored functions and procedures:
//
//   CREATE FUNCTION|PROCEDURE name [ ( declarations ) ] [ : type [ (size) ] ] ;
//   [ VAR declaration ; { declaration ; } ]
//   BEGIN statement ; { statement ; } END ;
//
// where a declaration is name {, name} : type [ (size) ] [ = default ] and
// the parameter declarations are separated by "," or ";". A definition
// spans several lexer commands. The words FUNCTION and PROCEDURE are
// interchangeable: a result clause makes a function.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qlv {

class TQLVBaseSession;
class TQLVLexer;
class TQLVStoredFunction;
struct TToken;

// The compiled routine, or nullptr with `errorText` holding the message of
// the error that stopped the parse. In statement mode `token` stands on
// FUNCTION or PROCEDURE and `sqlScript` receives the statement's source
// text (the lexer's capture); in script mode the lexer is at the start of
// a complete definition text and `sqlScript` stays empty.
std::unique_ptr<TQLVStoredFunction> ParseStoredFunctionDefinition(bool statementMode, TQLVBaseSession* session,
                                                                  TQLVLexer& lexer, TToken& token,
                                                                  std::u16string& sqlScript, std::u16string& errorText);
// A complete definition text on a lexer of its own.
std::unique_ptr<TQLVStoredFunction> CompileStoredFunctionScript(TQLVBaseSession* session, std::u16string_view sqlScript,
                                                                std::u16string& errorText);
// The definition text with the name it declares replaced by `newName`
// (bracketed when it is not a plain name); the text unchanged when it
// declares none.
std::u16string RenameDeclaredFunction(std::u16string_view sqlScript, std::u16string_view newName);

// Bodies, blocks and IF statements nested deeper than this raise 50612:
// an IF parses its THEN statement within its own parse.
inline constexpr int32_t kMaxStatementNesting = 100;

// True while this thread parses the body of a routine or a BEGIN ... END
// or IF statement: a CREATE FUNCTION there raises 12113.
bool InsideRoutineBodyOrBlock();
class TQLVBodyParseScope {
 public:
  // 50612 beyond kMaxStatementNesting, at `token`.
  explicit TQLVBodyParseScope(const TToken& token);
  ~TQLVBodyParseScope();
  TQLVBodyParseScope(const TQLVBodyParseScope&) = delete;
  TQLVBodyParseScope& operator=(const TQLVBodyParseScope&) = delete;
};

}  // namespace qlv
