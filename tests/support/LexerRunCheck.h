// What the lexer must answer for any script, good or bad: every command
// either tokenizes or fails with one of its own four errors, and every
// position it reports (token or error) names a character of the script that
// fits what began there, counted independently of the lexer: lines over the
// whole script, columns from the command's start or the line's start, CR not
// counted. Plain C++ without GoogleTest, so a fuzz target can use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/expressions/QLVLexer.h"

namespace qlv::testing {

// The script's lines and columns as the lexer counts them, with a lookup
// from (line, column) back to the character in O(log n).
class ScriptPositions {
 public:
  explicit ScriptPositions(std::u16string_view script) : FScript(script), FCounted(script.size() + 1) {
    // Plain loops over raw pointers: the tests run this unoptimised over
    // megabyte scripts.
    uint32_t* counted = FCounted.data();
    counted[0] = 0;
    for (size_t i = 0; i < script.size(); ++i) {
      const char16_t c = script[i];
      if (c == u'\n') FLineFeeds.push_back(i);
      counted[i + 1] = counted[i] + (c != u'\r' ? 1 : 0);
    }
  }

  // The index of the character at `line`, `column` of a command starting at
  // `commandStart`; -1 when no character of the script is there.
  int64_t IndexAt(size_t commandStart, int32_t line, int32_t column) const {
    if (line < 1 || column < 1 || commandStart > FScript.size()) return -1;
    const size_t startLine = LineOf(commandStart);
    const size_t wanted = static_cast<size_t>(line);
    if (wanted < startLine || wanted - 1 > FLineFeeds.size()) return -1;
    const size_t base = wanted == startLine ? commandStart : FLineFeeds[wanted - 2] + 1;
    const size_t lineEnd = wanted - 1 < FLineFeeds.size() ? FLineFeeds[wanted - 1] : FScript.size();
    // The character whose column is `column` is the first one after `base`
    // with column - 1 counted characters before it, skipping CRs.
    const uint64_t target = static_cast<uint64_t>(FCounted[base]) + static_cast<uint64_t>(column) - 1;
    const uint32_t* first = FCounted.data() + base;
    const uint32_t* last = FCounted.data() + lineEnd;
    size_t i = static_cast<size_t>(std::lower_bound(first, last, target) - FCounted.data());
    while (i < lineEnd && FScript[i] == u'\r') ++i;
    if (i >= lineEnd || FCounted[i] != target) return -1;
    return static_cast<int64_t>(i);
  }

  // 1-based line of the character at `index`.
  size_t LineOf(size_t index) const {
    const size_t* first = FLineFeeds.data();
    return 1 + static_cast<size_t>(std::lower_bound(first, first + FLineFeeds.size(), index) - first);
  }

 private:
  std::u16string_view FScript;
  std::vector<size_t> FLineFeeds;
  std::vector<uint32_t> FCounted;  // characters before index i that move the column
};

struct LexerRunReport {
  std::string failure;    // empty when every answer fits
  int32_t errorCode = 0;  // the first error raised, 0 for none
  int32_t errors = 0;
  int32_t commands = 0;  // commands delivered
  int64_t tokens = 0;
};

namespace detail {

inline bool FitsTokenStart(const TToken& token, char16_t c) {
  if (token.Parameter != 0 || token.TokenType == tktParameter || token.TokenType == tktAssign) return c == u':';
  switch (token.TokenType) {
    case tktString:
    case tktReservedWord: return !token.Text.empty() && token.Text[0] == c;
    case tktQuotedString: return c == u'\'' || c == u'"';
    case tktBracketedString: return c == u'[';
    case tktBackQuotedString: return c == u'`';
    case tktInt: return (c >= u'0' && c <= u'9') || c == u'$' || c == u'.';
    case tktFloat: return (c >= u'0' && c <= u'9') || c == u'.';
    case tktLeftParenthesis: return c == u'(';
    case tktRightParenthesis: return c == u')';
    case tktComma: return c == u',';
    case tktDot: return c == u'.';
    default: return false;
  }
}

// "... at line L, column C - Native error: NNNNN" -> L, C.
inline bool ParseErrorPosition(const std::string& message, int32_t& line, int32_t& column) {
  const size_t at = message.rfind(" at line ");
  return at != std::string::npos && std::sscanf(message.c_str() + at, " at line %d, column %d", &line, &column) == 2;
}

// The character a 30062 message names, when it is one ASCII character.
inline int ReportedCharacter(const std::string& message) {
  const size_t open = message.find("symbol '");
  if (open == std::string::npos || open + 9 >= message.size() || message[open + 9] != '\'') return -1;
  const auto c = static_cast<unsigned char>(message[open + 8]);
  return c < 0x80 ? c : -1;
}

}  // namespace detail

// Reads every command of `script` (with `params` as the lexer's parameter
// list) and checks every answer. After an error it reads on, as a caller
// that skips a bad command would, up to `errorsToReadPast` errors; the lexer
// must move forward each time.
inline LexerRunReport CheckLexerRun(std::u16string_view script, const TQLVSQLParams* params = nullptr,
                                    int32_t errorsToReadPast = 1000) {
  LexerRunReport report;
  const ScriptPositions positions(script);
  TQLVLexer lexer(script, params);
  auto fail = [&](const std::string& what) {
    if (report.failure.empty()) report.failure = what;
    return report;
  };
  for (;;) {
    const int32_t start = lexer.CurrentPos();
    bool more = false;
    try {
      more = lexer.GetNextCommand();
    } catch (const EQLVException& e) {
      const int32_t code = e.NativeError();
      if (code < 30059 || code > 30062) return fail(std::string("unexpected error: ") + e.what());
      if (report.errorCode == 0) report.errorCode = code;
      ++report.errors;
      int32_t line = 0, column = 0;
      if (!detail::ParseErrorPosition(e.Message(), line, column)) return fail(std::string("no position: ") + e.what());
      const int64_t at = positions.IndexAt(static_cast<size_t>(start), line, column);
      if (at < 0) return fail(std::string("error position outside the script: ") + e.what());
      const char16_t c = script[static_cast<size_t>(at)];
      bool fits = true;
      switch (code) {
        case 30059: fits = c == u'(' || c == u':'; break;
        case 30060: fits = c == u')' || c == u':'; break;
        case 30061: fits = c == u'\'' || c == u'"' || c == u'`' || c == u'['; break;
        default: {
          const int reported = detail::ReportedCharacter(e.Message());
          fits = reported < 0 || reported == c;
        }
      }
      if (!fits) return fail("error position at character " + std::to_string(c) + ": " + e.what());
      if (!lexer.CurrentCommand().Tokens.empty()) return fail("tokens left after an error");
      if (lexer.CurrentPos() <= start && start < static_cast<int32_t>(script.size()))
        return fail("no progress after an error");
      if (lexer.CurrentPos() > static_cast<int32_t>(script.size())) return fail("position beyond the script");
      if (report.errors > errorsToReadPast) return report;
      continue;
    }
    const TSQLCommand& command = lexer.CurrentCommand();
    if (more != (command.NumTokens() > 0)) return fail("answer and token count disagree");
    if (!more) break;
    ++report.commands;
    int64_t previous = -1;
    for (const TToken& token : command.Tokens) {
      ++report.tokens;
      const int64_t at = positions.IndexAt(static_cast<size_t>(start), token.LineNum, token.ColumnNum);
      if (at < 0)
        return fail("token outside the script at line " + std::to_string(token.LineNum) + ", column " +
                    std::to_string(token.ColumnNum));
      if (at <= previous) return fail("tokens out of order at index " + std::to_string(at));
      previous = at;
      if (!detail::FitsTokenStart(token, script[static_cast<size_t>(at)]))
        return fail("token of kind " + std::string(TokenTypeNames[token.TokenType]) + " at index " +
                    std::to_string(at) + " begins with character " + std::to_string(script[static_cast<size_t>(at)]));
      if (token.TokenType == tktReservedWord && (token.ReservedWord == rwNone || token.ReservedWord == rwABSOLUTE))
        return fail("reserved-word token without a word");
      if (token.TokenType != tktReservedWord && token.ReservedWord != rwNone) return fail("word on another kind");
      if ((token.ParamValue != nullptr) != (token.TokenType == tktParameter && params != nullptr))
        return fail("parameter value where none belongs, or missing");
    }
    if (lexer.CurrentPos() <= start || lexer.CurrentPos() > static_cast<int32_t>(script.size()))
      return fail("command did not move the position forward");
  }
  if (lexer.CurrentPos() > static_cast<int32_t>(script.size())) return fail("position beyond the script");
  return report;
}

// The commands' tokens as kind and text, each command closed by a tktNone
// entry; "?" tokens numbered as the rewriting names them. False when a
// lone ":" (the name a ":" at the end of the script becomes) makes the
// rewritten text read otherwise.
inline bool TokensForRewrite(std::u16string_view script, std::vector<std::pair<TTokenType, std::u16string>>& out) {
  TQLVLexer lexer(script, nullptr);
  int32_t marks = 0;
  while (lexer.GetNextCommand()) {
    for (const TToken& token : lexer.CurrentCommand().Tokens) {
      if (token.TokenType == tktString && token.Text == u":") return false;
      if (token.TokenType == tktString && token.Text == u"?") {
        const std::string n = std::to_string(marks++);
        out.emplace_back(tktParameter, u"QLV_MS_Param" + std::u16string(n.begin(), n.end()));
      } else {
        out.emplace_back(token.TokenType, token.Text);
      }
    }
    out.emplace_back(tktNone, u"");
  }
  return true;
}

// ReplaceQuestionMarkParams either fails with a lexer error or gives a text
// that reads back as the same tokens with every "?" a numbered parameter;
// a text without "?" comes back unchanged. Empty when all holds.
inline std::string CheckQuestionMarkRewrite(std::u16string_view script) {
  std::u16string rewritten;
  try {
    rewritten = ReplaceQuestionMarkParams(script);
  } catch (const EQLVException& e) {
    return e.NativeError() >= 30059 && e.NativeError() <= 30062 ? "" : std::string("unexpected error: ") + e.what();
  }
  if (script.find(u'?') == std::u16string_view::npos)
    return rewritten == script ? "" : "a text without \"?\" was changed";
  std::vector<std::pair<TTokenType, std::u16string>> expected, actual;
  if (!TokensForRewrite(script, expected)) return "";
  try {
    TokensForRewrite(rewritten, actual);
  } catch (const EQLVException& e) { return std::string("the rewritten text does not read back: ") + e.what(); }
  if (actual.size() != expected.size()) return "the rewritten text reads back as another number of tokens";
  for (size_t i = 0; i < actual.size(); ++i)
    if (actual[i] != expected[i]) return "token " + std::to_string(i) + " of the rewritten text reads back otherwise";
  return "";
}

}  // namespace qlv::testing
