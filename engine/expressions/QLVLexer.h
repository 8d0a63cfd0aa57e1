// The SQL tokenizer.
//
// A script (UTF-16) holds commands separated by ";". The lexer tokenizes one
// whole command at a time into a token array, then hands the tokens out by
// index: parsers move forward, look ahead and return to a saved index
// without re-scanning the text.
//
// Tokens. Names and operators are tktString unless their text is a reserved
// word; '…' and "…" give tktQuotedString, […] tktBracketedString, `…`
// tktBackQuotedString (text without the quotes, a doubled closing character
// read as one); a colon before a name or a quoted text makes a tktParameter.
// A number with "." or an exponent is tktFloat, any other tktInt; a
// hexadecimal literal ($1F, 0x1F) is tktInt whose text holds its value in
// decimal digits.
//
// Positions. Lines count from 1 over the whole script; columns from 1 at the
// start of each command. LF moves to the next line and column 1, CR moves
// nothing, every other character (tab included) one column; a token carries
// the line and column of its first character. Every message of the lexer
// ends "at line %d, column %d".
//
// The dialect's traps, kept on purpose:
// - Without blanks, "!", "%", "&", "^", "?", "@", "#", "$" and quotes join
//   the name before them: a!=b is the name a!, then = and b.
// - ";" ends a command only outside parentheses; inside them it is dropped
//   without separating anything (f(a;b) holds the name ab). An empty command
//   answers False, so readers stop there.
// - "--" and "//" start line comments, "/*" a block comment; an unterminated
//   block comment runs to the end of the script.
// - A token beginning with a digit is a number (12ab is tktInt, 1e tktFloat).
// - ABSOLUTE is never a keyword; a reserved word used as a name needs [ ] or
//   back quotes; "$" starts a hexadecimal literal, so a name beginning with
//   "$" must be bracketed.
//
// Not thread-safe: a lexer belongs to the thread that parses with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/expressions/QLVReservedWords.h"
#include "engine/values/QLVSQLParams.h"

namespace qlv {

enum TTokenType : uint8_t {
  tktNone,              // no token: answered past the end of a command
  tktString,            // a name or an operator that is no reserved word
  tktQuotedString,      // '…' or "…": a string constant
  tktBracketedString,   // […]: a quoted name
  tktInt,               // decimal or hexadecimal integer
  tktFloat,             // a number with "." or an exponent
  tktReservedWord,      // see ReservedWord
  tktParameter,         // ":" and a name; Text without the colon
  tktLeftParenthesis,   // (
  tktRightParenthesis,  // )
  tktComma,             // ,
  tktDot,               // .
  tktBackQuotedString,  // `…`: a quoted name
  tktAssign,            // :=
};

// The value names of TTokenType, for the parsers' "invalid token type"
// messages.
inline constexpr std::array<std::string_view, 14> TokenTypeNames = {
    "tktNone",  "tktString",       "tktQuotedString",     "tktBracketedString", "tktInt",
    "tktFloat", "tktReservedWord", "tktParameter",        "tktLeftParenthesis", "tktRightParenthesis",
    "tktComma", "tktDot",          "tktBackQuotedString", "tktAssign"};

// One token, copied by value. ParamValue is shared: a copy handed out keeps
// the value alive after the lexer has moved to the next command.
struct TToken {
  TTokenType TokenType = tktNone;
  uint8_t Parameter = 0;  // 1 when written with a leading ":"
  TReservedWord ReservedWord = rwNone;
  std::u16string Text;
  // Only on tktParameter tokens of a lexer given a parameter list: a copy of
  // the parameter of that name (its name included), or a null bftUnknown
  // value when the list has none.
  std::shared_ptr<const TQLVSQLParam> ParamValue;
  int32_t LineNum = 0;
  int32_t ColumnNum = 0;
};

// The allocator of token arrays: memory given back is overwritten first, so
// that the short texts a token keeps inside itself leave no copy behind.
template <class T>
class TTokenArrayAllocator {
 public:
  using value_type = T;

  TTokenArrayAllocator() noexcept = default;
  template <class U>
  TTokenArrayAllocator(const TTokenArrayAllocator<U>&) noexcept {}

  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    SecureFill(p, 0xFF, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  friend bool operator==(const TTokenArrayAllocator&, const TTokenArrayAllocator&) noexcept { return true; }
};

// Indexed like an array; grown in blocks that never move, so a command of a
// million tokens costs no copies and no fresh pages each time it grows.
using TTokenArray = std::deque<TToken, TTokenArrayAllocator<TToken>>;

// The tokens of the current command and the parser's position among them.
struct TSQLCommand {
  TTokenArray Tokens;
  int32_t CurrentTokenNo = 0;

  int32_t NumTokens() const { return static_cast<int32_t>(Tokens.size()); }
};

class TQLVLexer {
 public:
  // Keeps a copy of the script and the (not owned, possibly null) parameter
  // list, which must outlive the lexer. Nothing is tokenized yet. A script
  // longer than a 32-bit position can count raises EQLVRangeError.
  TQLVLexer(std::u16string_view sqlScript, const TQLVSQLParams* sqlParams);
  // Wipes the script copy and the current command's texts (0xFF, always).
  ~TQLVLexer();
  TQLVLexer(const TQLVLexer&) = delete;
  TQLVLexer& operator=(const TQLVLexer&) = delete;

  // Releases the previous command (its texts wiped, its parameter values
  // let go) and tokenizes the next one; the position goes to token 0. Empty
  // commands (";;", only comments) are passed over; false only when no token
  // came before the end of the script.
  //
  // Raises at the end of the command, in this order: 30059 "Missing symbol
  // ')' at line %d, column %d" (at the last "("), 30060 "Unexpected symbol
  // ')' found …" (at the last ")"), 30061 "Unterminated string …" (at the
  // opening quote); and at once 30062 "Invalid numeric symbol '%s' …" for a
  // character a number cannot hold (at that character). After an error the
  // command holds no tokens and a further call goes on from the character
  // that failed (or, at the end of a command, behind it).
  bool GetNextCommand();
  // Index of the character the next command starts at.
  int32_t CurrentPos() const { return FCurrentPos; }

  // The token at CurrentTokenNo. Past the end only token.TokenType becomes
  // tktNone (the rest is left as it was) and the answer is False.
  bool GetCurrentToken(TToken& token) const;
  // The same for the token after the current one, without moving.
  bool LookNextToken(TToken& token) const;
  // LookNextToken, then one step forward in every case (even past the end).
  bool GetNextToken(TToken& token);
  int32_t GetCurrentTokenNo() const { return FCurrentCommand.CurrentTokenNo; }
  // Moves to `tokenNo` and answers GetCurrentToken.
  bool SetCurrentTokenNo(int32_t tokenNo, TToken& token);
  // The token at CurrentTokenNo where it lies, nullptr past either end; it
  // stays put until the command changes. A parser reads tokens so, without
  // a copy per step.
  const TToken* CurrentTokenInPlace() const {
    const int32_t no = FCurrentCommand.CurrentTokenNo;
    if (no < 0 || no >= FCurrentCommand.NumTokens()) return nullptr;
    return &FCurrentCommand.Tokens[static_cast<size_t>(no)];
  }
  // The step of GetNextToken alone.
  void StepToNextToken() {
    if (FCurrentCommand.CurrentTokenNo < std::numeric_limits<int32_t>::max()) ++FCurrentCommand.CurrentTokenNo;
  }
  void SetCurrentTokenNo(int32_t tokenNo) { FCurrentCommand.CurrentTokenNo = tokenNo; }
  // Cuts the command to `newNumTokens` tokens (the cut ones wiped) or
  // extends it with empty ones; the position goes to token 0.
  void SetNumTokensInCurrentCommand(int32_t newNumTokens);

  const TSQLCommand& CurrentCommand() const { return FCurrentCommand; }
  // For the statements that rewrite the command they stand in (UPDATE and
  // DELETE turn themselves into a SELECT over the same tokens).
  TSQLCommand& MutableCurrentCommand() { return FCurrentCommand; }

  // Capture of the source text of the commands that follow (view and
  // stored-function bodies). Start does nothing while a capture runs; it
  // starts at the character after the command just read, past ";" and
  // blanks. Stop answers the text from there through the current position,
  // with a ";" there and the following character, and an LF after a final
  // CR; empty without getResult or without a capture. Never reads beyond the
  // script.
  void StartSaveScript();
  std::u16string StopSaveScript(bool getResult);
  bool SaveScript() const { return FSaveScript; }

  // True when the current token is NOT followed by LIKE, or is (not being
  // NOT) one of the reserved words AND, BETWEEN, IN, IS, LIKE, OR, or has the
  // text ">", "<", "=", "==", "<>", "!=", ">=" or "<=" whatever its kind.
  bool QLVIsBoooleanOperator() const;

 private:
  struct TOpenToken;

  bool TokenizeCommand();
  bool StartsNewToken(const TOpenToken& open, char16_t c, char16_t previous) const;
  TToken& AppendToken();
  // From the character `c` at `pos` on; `pos` ends behind what it took.
  void StartToken(int32_t& pos, char16_t c, TOpenToken& open);
  void ReadQuoted(int32_t& pos, char16_t closing, bool colon, TTokenType kind);
  void ContinueToken(int32_t pos, char16_t c, char16_t previous, TOpenToken& open);
  void FinishToken(TOpenToken& open);
  // Parameter or reserved word, for a token whose text is complete.
  void CompleteToken(TToken& token);
  void AttachParamValue(TToken& token);
  void ReleaseCommand();
  void Advance(char16_t c) {
    if (c == u'\n') {
      ++FLine;
      FColumn = 1;
    } else if (c != u'\r') {
      ++FColumn;
    }
  }
  [[noreturn]] static void RaiseInvalidNumeric(char16_t c, int32_t line, int32_t column);

  std::u16string FSQL;
  int32_t FSQLScriptLength = 0;
  const TQLVSQLParams* FSQLParams;  // not owned
  int32_t FCurrentPos = 0;
  int32_t FCurrentCommandNo = -1;
  TSQLCommand FCurrentCommand;
  bool FSaveScript = false;
  int32_t FSaveScriptStart = -1;
  int32_t FLine = 1;
  int32_t FColumn = 1;
  int32_t FDepth = 0;  // parentheses open in the command being read
  // The last "(" and ")" and the opening quote of an unterminated text, for
  // the end-of-command messages.
  int32_t FOpenParenLine = 0, FOpenParenColumn = 0;
  int32_t FCloseParenLine = 0, FCloseParenColumn = 0;
  bool FStringOpen = false;
  int32_t FStringLine = 0, FStringColumn = 0;
};

// A reserved word, and `word` itself or any word when `word` is rwNone. The
// parsers test keywords only through this.
inline bool IsReservedWord(const TToken& token, TReservedWord word) {
  return token.TokenType == tktReservedWord && (token.ReservedWord == word || word == rwNone);
}
// A kind that may stand for an object name: plain, quoted, bracketed or
// back-quoted.
bool IsNameToken(const TToken& token);
// Quoted or back-quoted: where a script text is expected.
bool IsQuotedStringToken(const TToken& token);
bool IsEmptyQuotedString(const TToken& token);
// The text is exactly `text` and the token is no quoted, bracketed or
// back-quoted text (a quoted "<" is no operator).
bool IsOperatorToken(const TToken& token, std::u16string_view text);
// Tab, CR, LF and space; nothing else (no form feed, no no-break space).
bool IsBlankChar(char16_t ch);

// Rewrites each "?" token as ":QLV_MS_Param<n>", n counting from 0 over the
// whole text. A text without any "?" comes back unchanged. Otherwise the
// result is rebuilt from the tokens of the commands the lexer delivers, each
// token followed by a blank and each command by "; " (comments and layout
// are lost): parameters as ":name" (":`name`" unless the name is letters,
// digits and "_" not led by a digit), quoted texts in double quotes, quoted
// names in back quotes or brackets (closing characters doubled), every other
// token by its text, so hexadecimal literals come out in decimal. Lexer
// errors pass to the caller.
std::u16string ReplaceQuestionMarkParams(std::u16string_view sql);

}  // namespace qlv
