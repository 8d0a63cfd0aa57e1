/*
 * Compiles the text of a routine definition into a TQLVStoredFunction, and can swap the name
 * inside such a text. The parse runs forward once over a lexer and token owned by the caller:
 * header, parameters, result type, VAR section, then the body, whose statements go to the SQL
 * processor. Parameters and VAR entries land in one list, so the parameter count is taken between
 * the two. Errors are raised as exceptions inside the parser and become a null result plus a
 * message at the entry function. A per-thread depth counter tracks nested bodies.
 */
#include "engine/sql/QLVStoredFunctionParser.h"

#include <vector>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/expressions/QLVReservedWords.h"
#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVStoredFunction.h"
#include "engine/sql/QLVStoredFunctionMessages.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Number of TQLVBodyParseScope objects alive on this thread; zero means no body or block is being
// parsed.
thread_local int32_t tBodyParseDepth = 0;

// A colon joined to a word comes as one parameter token whose text is the word, so callers test
// for tktParameter separately.
bool IsColon(const TToken& token) { return token.TokenType != tktParameter && token.Text == u":"; }
bool IsCharacterType(TQLVBaseFieldType type) { return IsStringBaseFieldType(type); }

[[noreturn]] void RaiseAt(int32_t code, std::string_view message, const TToken& token) {
  RaiseQLV(code, message, {token.Text, token.LineNum, token.ColumnNum});
}
// For places where no further token could be read: it reports the position only, without a token
// text.
[[noreturn]] void RaiseEndAt(int32_t code, std::string_view message, const TToken& token) {
  RaiseQLV(code, message, {token.LineNum, token.ColumnNum});
}

TQLVBaseFieldType TypeOfName(std::u16string_view name) { return SQLNameToBaseFieldType(WideToUtf8(name)); }

// One definition's parse: the lexer, the list being declared and the
// position in the text.
class TDefinitionParser {
 public:
  TDefinitionParser(TQLVBaseSession* session, TQLVLexer& lexer, TToken& token)
      : LSession(session), FLexer(lexer), FToken(token) {}

  // Both modes meet with FToken on FUNCTION or PROCEDURE; script mode first has to read its way
  // there.
  std::unique_ptr<TQLVStoredFunction> Parse(bool statementMode) {
    if (!statementMode) ParseScriptStart();
    if (!FLexer.GetNextToken(FToken)) RaiseEndAt(12026, msg::SFunctionNameExpected, FToken);
    if (!IsNameToken(FToken)) {
      RaiseQLV(12027, msg::SInvalidTokenTypeAt,
               {TokenTypeNames[FToken.TokenType], FToken.Text, FToken.LineNum, FToken.ColumnNum});
    }
    FName = FToken.Text;
    int32_t paramCount = 0;
    TQLVBaseFieldType resultType = bftUnknown;
    int32_t resultSize = 0;
    TToken next;
    // When the command ends right after the name there is no parameter list and no result, so
    // paramCount stays 0 and the type stays bftUnknown.
    if (!FLexer.LookNextToken(next)) {
      if (!FLexer.GetNextCommand()) RaiseEndAt(12062, msg::SFunctionBodyExpected, FToken);
      FLexer.GetCurrentToken(FToken);
    } else {
      FLexer.GetNextToken(FToken);
      ParseFunctionParams(true);
      // Must be read before the VAR section is parsed, because that appends to the same list. With
      // (a, b: INTEGER) and VAR c: INTEGER, the list ends with 3 entries and paramCount is 2.
      paramCount = FParams ? FParams->Count() : 0;
      if (FToken.TokenType == tktRightParenthesis) {
        // Nothing after ")" means no result clause, and resultType stays bftUnknown.
        if (FLexer.GetNextToken(FToken)) ParseFunctionResult(resultType, resultSize);
      } else {
        ParseFunctionResult(resultType, resultSize);
      }
      if (!FLexer.GetNextCommand()) RaiseEndAt(12063, msg::SUnexpectedEndOfCommand, FToken);
      if (!FLexer.GetCurrentToken(FToken)) RaiseEndAt(12066, msg::SUnexpectedEndOfCommand, FToken);
      ParseFunctionParams(false);
    }
    // The routine has to exist, with its parameters and variables, before the body is parsed,
    // since the processor receives a pointer to it.
    auto routine = std::make_unique<TQLVStoredFunction>(FName, std::move(FParams), paramCount, resultType, resultSize);
    routine->SetCommands(ParseFunctionBody(*routine));
    return routine;
  }

  ~TDefinitionParser() { WipeWideString(FName, false); }

 private:
  // Leaves FToken on FUNCTION or PROCEDURE, which is where statement mode starts.
  void ParseScriptStart() {
    if (!FLexer.GetNextCommand()) RaiseQLV(12021, msg::SBlankSQLCommand);
    if (!FLexer.GetCurrentToken(FToken)) RaiseQLV(12022, msg::SBlankSQLCommand);
    if (!IsReservedWord(FToken, rwCREATE))
      RaiseQLV(12023, msg::STokenExpectedFound, {"CREATE", FToken.Text, FToken.LineNum, FToken.ColumnNum});
    if (!FLexer.GetNextToken(FToken)) RaiseEndAt(12024, msg::SUnexpectedEndOfCommand, FToken);
    if (!IsReservedWord(FToken, rwFUNCTION) && !IsReservedWord(FToken, rwPROCEDURE))
      RaiseQLV(12025, msg::STokenExpectedFound, {"FUNCTION", FToken.Text, FToken.LineNum, FToken.ColumnNum});
  }

  // The parameter list (from its "(") or the VAR section (from VAR or
  // BEGIN), into FParams.
  void ParseFunctionParams(bool parameters) {
    int32_t opened = 0;
    int32_t closed = 0;
    if (parameters) {
      // A name followed at once by its result type has no list; the token is left for
      // ParseFunctionResult.
      if (IsColon(FToken) || FToken.TokenType == tktParameter) return;
      if (FToken.TokenType != tktLeftParenthesis) RaiseAt(12028, msg::SLeftParenExpected, FToken);
      // The caller has already read the opening parenthesis, so it is counted here and the loop
      // runs until the counts match.
      opened = 1;
    } else {
      if (IsReservedWord(FToken, rwBEGIN)) return;
      if (!IsReservedWord(FToken, rwVAR))
        RaiseQLV(12044, msg::STokenExpectedFound, {"VAR", FToken.Text, FToken.LineNum, FToken.ColumnNum});
    }
    // Names collect in pending until a type arrives, which then applies to all of them. For "a, b:
    // INTEGER; c: FLOAT", a and b wait, the colon ends the names, INTEGER declares both, and c
    // starts again with an empty list.
    bool namesExpected = true;
    bool colonSeen = false;
    std::vector<std::u16string> pending;
    while (parameters ? opened != closed : !IsReservedWord(FToken, rwBEGIN)) {
      // Declarations separated by ";" lie in different lexer commands, so the end of one command
      // is not the end of the list. A command without a token is skipped.
      if (!FLexer.GetNextToken(FToken)) {
        if (!FLexer.GetNextCommand()) break;
        if (!FLexer.GetCurrentToken(FToken)) continue;
      }
      if (!parameters && IsReservedWord(FToken, rwBEGIN)) break;
      if (FToken.TokenType == tktLeftParenthesis) {
        ++opened;
      } else if (FToken.TokenType == tktRightParenthesis) {
        ++closed;
        // The lexer writes a colon right before ")" into that token: a
        // name declared without a type.
        if (FToken.Text.size() > 1 && FToken.Text.front() == u':') {
          namesExpected = false;
          colonSeen = true;
        }
      } else if (FToken.TokenType == tktComma) {
      } else if (IsColon(FToken)) {
        namesExpected = false;
        colonSeen = true;
      } else if (namesExpected && FToken.TokenType != tktParameter) {
        // Only plain word tokens can be names here; a reserved word or a number raises 12030.
        if (FToken.TokenType != tktString)
          RaiseQLV(12030, msg::SInvalidTokenTypeAt,
                   {TokenTypeNames[FToken.TokenType], FToken.Text, FToken.LineNum, FToken.ColumnNum});
        pending.push_back(FToken.Text);
      } else if (colonSeen || FToken.TokenType == tktParameter || FToken.TokenType == tktReservedWord) {
        // Reached either after a separate colon or directly through a parameter token (":INTEGER"
        // in one piece), in which case namesExpected is still true. Reserved words are accepted
        // because a type name may be one.
        if (FToken.TokenType != tktString && FToken.TokenType != tktParameter &&
            FToken.TokenType != tktReservedWord)
          RaiseAt(12031, msg::SParamTypeExpected, FToken);
        const TQLVBaseFieldType type = TypeOfName(FToken.Text);
        // The size comes before the default, as in name: CHAR(10) = 'x', so these two calls must
        // keep this order.
        const int32_t size = ParseOptionalSize();
        std::unique_ptr<TQLVVariant> defaultValue = ParseOptionalDefault();
        Declare(pending, type, size, defaultValue.get());
        namesExpected = true;
        colonSeen = false;
      }
    }
    if (parameters) {
      // The counts differ here only when the text ran out. "(a" still waits for a colon and raises
      // 12032; "(a:" has seen it and raises 12029 with the counts 1 and 0.
      if (namesExpected && opened != closed)
        RaiseQLV(12032, msg::STokenExpectedFound, {":", FToken.Text, FToken.LineNum, FToken.ColumnNum});
      if (opened != closed)
        RaiseQLV(12029, msg::SRightParenNotFound, {FToken.Text, FToken.LineNum, FToken.ColumnNum, opened, closed});
    }
    // Names whose colon was the last thing before the end, as in "(a:)", are declared with an
    // unknown type.
    if (colonSeen) Declare(pending, bftUnknown, 0, nullptr);
  }

  // Peeks first, so a comma, semicolon or closing parenthesis after an unsized type stays for the
  // caller's loop. The parentheses of a size are consumed here and never enter the opened and
  // closed counts. Returns 0 when there is no size.
  int32_t ParseOptionalSize() {
    TToken next;
    if (!FLexer.LookNextToken(next) || next.TokenType != tktLeftParenthesis) return 0;
    FLexer.GetNextToken(FToken);
    if (!FLexer.GetNextToken(FToken)) RaiseAt(12033, msg::SParamSizeExpected, FToken);
    if (FToken.TokenType != tktInt) RaiseAt(12034, msg::SParamSizeExpected, FToken);
    const int32_t size = SizeOf(FToken);
    if (!FLexer.GetNextToken(FToken)) RaiseAt(12035, msg::SRightParenExpected, FToken);
    if (FToken.TokenType != tktRightParenthesis) RaiseAt(12036, msg::SRightParenExpected, FToken);
    return size;
  }

  // Returns null without consuming anything when no "=" follows. Only a literal is accepted, not
  // an expression, and it is kept as text; Declare converts it to the declared type.
  std::unique_ptr<TQLVVariant> ParseOptionalDefault() {
    TToken next;
    if (!FLexer.LookNextToken(next) || next.Text != u"=") return nullptr;
    FLexer.GetNextToken(FToken);
    if (!FLexer.GetNextToken(FToken)) RaiseAt(12038, msg::SDefaultValueExpected, FToken);
    if (FToken.TokenType != tktQuotedString && FToken.TokenType != tktInt && FToken.TokenType != tktFloat)
      RaiseAt(12039, msg::SDefaultValueExpected, FToken);
    auto value = std::make_unique<TQLVVariant>();
    value->SetAsWideString(FToken.Text);
    return value;
  }

  // Decimal digits to a number, with 0 standing for "no usable size". "255" builds 2, 25, 255. The
  // limit is tested after each digit, so the 64-bit sum cannot overflow, and 2147483648 gives 0.
  static int32_t SizeOf(const TToken& token) {
    int64_t value = 0;
    for (char16_t c : token.Text) {
      if (c < u'0' || c > u'9') return 0;
      value = value * 10 + (c - u'0');
      if (value > INT32_MAX) return 0;
    }
    return static_cast<int32_t>(value);
  }

  void Declare(std::vector<std::u16string>& pending, TQLVBaseFieldType type, int32_t size,
               const TQLVVariant* defaultValue) {
    for (const std::u16string& name : pending) {
      // Earlier entries include the parameters and the names just added from this same group, so
      // both a VAR entry named like a parameter and "a, a: INTEGER" raise 12054.
      if (FParams != nullptr && FParams->GetParamIndexByName(name) >= 0)
        RaiseQLV(12054, msg::SIdentifierRedeclared, {name});
      if (FParams == nullptr) FParams = std::make_unique<TQLVSQLParams>();
      TQLVSQLParam* entry = FParams->AddCreated();
      if (defaultValue != nullptr) {
        entry->Assign(defaultValue, true);
        // The default was assigned as text, so an INTEGER declared with = 5 is cast from "5".
        // Character types keep the text as it is.
        if (type != bftUnknown && type != entry->DataType() && !IsCharacterType(type)) entry->Cast(type);
      } else {
        entry->Clear(type);
      }
      entry->SetName(name);
      if (size > 0) entry->SetMaxStrLen(size);
    }
    // Without this the next type would declare the same names again and raise 12054.
    pending.clear();
  }

  // Expects FToken on the first token after the name or after ")". Both outputs are set on each
  // path that returns.
  void ParseFunctionResult(TQLVBaseFieldType& resultType, int32_t& resultSize) {
    resultType = bftUnknown;
    resultSize = 0;
    TToken next;
    std::u16string typeName;
    if (IsColon(FToken)) {
      if (!FLexer.GetNextToken(FToken)) RaiseEndAt(12040, msg::SUnexpectedEndOfCommand, FToken);
      typeName = FToken.Text;
    } else if (FToken.TokenType == tktParameter) {
      typeName = FToken.Text;
    } else {
      if (FLexer.LookNextToken(next)) RaiseAt(12061, msg::SUnexpectedTokenAt, next);
      return;
    }
    // GUID is handled before the type lookup: it becomes a 38-character bftChar, and the early
    // return means it takes no size clause.
    if (WideUpperCase(typeName) == u"GUID") {
      resultType = bftChar;
      resultSize = 38;
      FLexer.GetNextToken(FToken);
      return;
    }
    resultType = TypeOfName(typeName);
    if (resultType == bftUnknown) RaiseAt(12041, msg::SResultTypeExpected, FToken);
    // The size is optional, but once a token follows the type it must be a complete "(n)" with
    // nothing behind it.
    if (FLexer.LookNextToken(next)) {
      FLexer.GetNextToken(FToken);
      if (FToken.TokenType != tktLeftParenthesis) RaiseAt(12064, msg::SLeftParenExpected, FToken);
      if (!FLexer.GetNextToken(FToken) || FToken.TokenType != tktInt)
        RaiseAt(12042, msg::SResultSizeExpected, FToken);
      resultSize = SizeOf(FToken);
      if (!FLexer.GetNextToken(FToken) || FToken.TokenType != tktRightParenthesis)
        RaiseAt(12065, msg::SRightParenExpected, FToken);
      if (FLexer.LookNextToken(next)) RaiseAt(12043, msg::SUnexpectedTokenAt, next);
    }
    // A character result without a usable size gets 1024, while CHAR(20) keeps 20. Other types
    // without a size keep 0.
    if (IsCharacterType(resultType) && resultSize <= 0) resultSize = 1024;
  }

  // The first statement shares its lexer command with BEGIN, and each later one starts a new
  // command. For "BEGIN x; y; END" the loop parses x, moves to y, then moves to END and stops.
  // Text that runs out before END raises 12052 or 12053.
  std::vector<std::unique_ptr<TQLVSQLCommand>> ParseFunctionBody(TQLVStoredFunction& routine) {
    std::vector<std::unique_ptr<TQLVSQLCommand>> commands;
    if (!IsReservedWord(FToken, rwBEGIN))
      RaiseQLV(12048, msg::STokenExpectedFound, {"BEGIN", FToken.Text, FToken.LineNum, FToken.ColumnNum});
    if (!FLexer.GetNextToken(FToken)) RaiseEndAt(12049, msg::SFunctionBodyExpected, FToken);
    if (IsReservedWord(FToken, rwEND)) return commands;
    // Counts this body as one nesting level until the method returns or throws, so statements
    // parsed below can tell that they are inside a routine.
    TQLVBodyParseScope scope(FToken);
    TQLVBaseSQLProcessor processor(&routine, LSession);
    while (!IsReservedWord(FToken, rwEND)) {
      std::unique_ptr<TQLVSQLCommand> command = processor.ParseSQLCommand(FLexer, FToken);
      // The processor has moved the lexer, so the token is read again before it is used for an
      // error position.
      FLexer.GetCurrentToken(FToken);
      if (command == nullptr) RaiseAt(12238, msg::SCannotParseCommand, FToken);
      commands.push_back(std::move(command));
      if (!FLexer.GetNextCommand()) RaiseEndAt(12052, msg::SMissingCommandEnd, FToken);
      if (!FLexer.GetCurrentToken(FToken)) RaiseEndAt(12053, msg::SMissingCommandEnd, FToken);
    }
    return commands;
  }

  TQLVBaseSession* LSession;
  // Lexer and token belong to the caller and must outlive the parser; the caller's token is moved
  // along by the parse.
  TQLVLexer& FLexer;
  TToken& FToken;
  std::u16string FName;
  // Parameters first, then VAR entries. Null until something is declared, and moved into the
  // routine before the body is parsed.
  std::unique_ptr<TQLVSQLParams> FParams;
};

// Tells whether a name can stand in SQL without brackets: "Total2" can, while "2Total", "my func",
// an empty name and a reserved word cannot. Any character above 127 counts as a letter.
bool IsPlainName(std::u16string_view name) {
  if (name.empty()) return false;
  for (char16_t c : name) {
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c > 127;
    if (!letter && !(c >= u'0' && c <= u'9')) return false;
  }
  if (name.front() >= u'0' && name.front() <= u'9') return false;
  return FindReservedWordByHash(WideNameCRC(name, true)) == rwNone;
}

// Where a token written at (line, column) of the script's first command
// starts in the text: lines count LF, columns count from the line's start
// (or the script's start on line 1).
size_t OffsetOf(std::u16string_view text, int32_t line, int32_t column) {
  size_t at = 0;
  for (int32_t l = 1; l < line; ++l) {
    const size_t lf = text.find(u'\n', at);
    if (lf == std::u16string_view::npos) return text.size();
    at = lf + 1;
  }
  // CR moves no column.
  for (int32_t c = 1; c < column && at < text.size(); ++at)
    if (text[at] != u'\r') ++c;
  while (at < text.size() && text[at] == u'\r') ++at;
  return at;
}

// The length of the name token written at `at`.
size_t RawNameLength(std::u16string_view text, size_t at) {
  // Measures the name as written, with its delimiters and doubled closing characters, which is
  // longer than the name itself. "[a]]b]" gives 6: the doubled "]]" is stepped over and the last
  // "]" ends it.
  if (at >= text.size()) return 0;
  const char16_t open = text[at];
  const char16_t close = open == u'[' ? u']' : open;
  if (open == u'[' || open == u'"' || open == u'\'' || open == u'`') {
    size_t i = at + 1;
    while (i < text.size()) {
      if (text[i] == close) {
        if (i + 1 < text.size() && text[i + 1] == close) {
          i += 2;
          continue;
        }
        return i + 1 - at;
      }
      ++i;
    }
    // An unclosed name extends to the end of the text.
    return text.size() - at;
  }
  size_t i = at;
  while (i < text.size() && std::u16string_view(u" \t\r\n();,:=").find(text[i]) == std::u16string_view::npos) ++i;
  return i - at;
}

}  // namespace

bool InsideRoutineBodyOrBlock() { return tBodyParseDepth > 0; }
TQLVBodyParseScope::TQLVBodyParseScope(const TToken& token) {
  // Tested before the increment because a constructor that throws gets no destructor call, and the
  // counter would stay too high. With a limit of 100, the 101st nested level raises.
  if (tBodyParseDepth >= kMaxStatementNesting)
    RaiseQLV(50612, msg::SStatementsTooDeep, {kMaxStatementNesting, token.LineNum, token.ColumnNum});
  ++tBodyParseDepth;
}
TQLVBodyParseScope::~TQLVBodyParseScope() { --tBodyParseDepth; }

std::unique_ptr<TQLVStoredFunction> ParseStoredFunctionDefinition(bool statementMode, TQLVBaseSession* session,
                                                                  TQLVLexer& lexer, TToken& token,
                                                                  std::u16string& sqlScript, std::u16string& errorText) {
  std::unique_ptr<TQLVStoredFunction> routine;
  errorText.clear();
  try {
    TDefinitionParser parser(session, lexer, token);
    routine = parser.Parse(statementMode);
  } catch (const std::exception& e) {
    // Each std::exception ends here, so such a parse error reaches the caller as text and not as
    // an exception.
    errorText = Utf8ToWide(e.what());
    routine.reset();
  }
  // Runs after a failed parse too, so the lexer's capture is stopped either way.
  if (statementMode) sqlScript = lexer.StopSaveScript(true);
  return routine;
}

std::unique_ptr<TQLVStoredFunction> CompileStoredFunctionScript(TQLVBaseSession* session, std::u16string_view sqlScript,
                                                                std::u16string& errorText) {
  TQLVLexer lexer(sqlScript, nullptr);
  TToken token;
  // Script mode does not write the source text, so this only fills the argument.
  std::u16string unused;
  return ParseStoredFunctionDefinition(false, session, lexer, token, unused, errorText);
}

std::u16string RenameDeclaredFunction(std::u16string_view sqlScript, std::u16string_view newName) {
  std::u16string text(sqlScript);
  TQLVLexer lexer(sqlScript, nullptr);
  TToken token;
  try {
    // Walks the same header as ParseScriptStart, but a mismatch returns the text unchanged where
    // the parser would raise.
    if (!lexer.GetNextCommand() || !lexer.GetCurrentToken(token) || !IsReservedWord(token, rwCREATE)) return text;
    if (!lexer.GetNextToken(token) || !(IsReservedWord(token, rwFUNCTION) || IsReservedWord(token, rwPROCEDURE))) return text;
    if (!lexer.GetNextToken(token) || !IsNameToken(token)) return text;
  } catch (const EQLVException&) {
    return text;
  }
  // The token knows its line and column, not its offset, and its text may differ from what was
  // written, so both place and length are worked out from the source.
  const size_t at = OffsetOf(text, token.LineNum, token.ColumnNum);
  std::u16string written;
  if (IsPlainName(newName)) {
    written = newName;
  } else {
    // A "]" inside the name is doubled, so a]b is written [a]]b], the form RawNameLength reads
    // back as one name.
    written = u"[";
    for (char16_t c : newName) {
      written += c;
      if (c == u']') written += c;
    }
    written += u"]";
  }
  // Only the declared name changes. Renaming f to "my f" turns "CREATE FUNCTION f: INTEGER" into
  // "CREATE FUNCTION [my f]: INTEGER"; uses of the name in the body stay as they are.
  text.replace(at, RawNameLength(text, at), written);
  return text;
}

}  // namespace qlv
