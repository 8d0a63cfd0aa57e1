#include "engine/expressions/QLVLexer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVNameHash.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

constexpr int32_t kMaxPosition = std::numeric_limits<int32_t>::max();

bool IsDigitChar(char16_t c) { return c >= u'0' && c <= u'9'; }

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Characters that end any open token and begin the next one.
bool AlwaysStartsToken(char16_t c) {
  switch (c) {
    case u'>':
    case u'<':
    case u'=':
    case u'(':
    case u')':
    case u',':
    case u'/':
    case u'*':
    case u':':
    case u'|': return true;
    default: return false;
  }
}

// The characters at which an open name stops: blanks, ";", every token
// start, and the ".", "+" and "-" that follow a name as tokens of their own.
// Everything else, any character beyond ASCII included, joins the name.
constexpr auto kNameStops = [] {
  std::array<bool, 128> stops{};
  for (char c : std::string_view(" \t\r\n;><=(),/*:|.+-")) stops[static_cast<unsigned char>(c)] = true;
  return stops;
}();

bool StopsName(char16_t c) { return c < 128 && kNameStops[c]; }

// WideNameCRC(text, true), with the upper-casing of ASCII text done here:
// keywords are ASCII, and nearly every name a script holds is too.
uint32_t UpperNameHash(std::u16string_view text) {
  constexpr size_t kShort = 32;
  if (text.size() > kShort) return WideNameCRC(text, true);
  uint8_t bytes[2 * kShort];
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0x80) return WideNameCRC(text, true);
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
    bytes[2 * i] = static_cast<uint8_t>(c);
    bytes[2 * i + 1] = 0;
  }
  return UpdateCRC32(0, bytes, static_cast<int32_t>(2 * text.size()));
}

// A hash match alone would make some plain names (QVUWM, YZBKRB) keywords,
// so the text is compared too.
TReservedWord WordOfHashedName(std::u16string_view text) {
  const TReservedWord word = FindReservedWordByHash(UpperNameHash(text));
  if (word == rwNone) return rwNone;
  const std::u16string_view wordText = GetReservedWordText(word);
  if (wordText.size() != text.size()) return rwNone;
  for (size_t i = 0; i < text.size(); ++i) {
    if (WideCharUpper(text[i]) != wordText[i]) return rwNone;
  }
  return word;
}

// The word a name reads as. Scripts repeat their keywords and short names
// over and over, so for texts of up to eight ASCII characters the answer is
// remembered per thread, keyed by the upper-cased text itself: it depends on
// nothing else.
TReservedWord WordOfName(std::u16string_view text) {
  struct Entry {
    uint64_t key;  // 7 bits a character, the length above them; 0 = empty
    TReservedWord word;
  };
  thread_local std::array<Entry, 1024> memo{};
  if (text.empty() || text.size() > 8) return WordOfHashedName(text);
  uint64_t key = 0;
  for (char16_t c : text) {
    if (c >= 0x80) return WordOfHashedName(text);
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
    key = key << 7 | c;
  }
  key |= static_cast<uint64_t>(text.size()) << 56;
  Entry& entry = memo[(key * 0x9E3779B97F4A7C15u) >> 54];
  if (entry.key != key) entry = {key, WordOfHashedName(text)};
  return entry.word;
}

// Texts the lexer builds and throws away hold script text: a growing string
// leaves its old buffer behind unwiped, so growth goes through a copy whose
// source is wiped.
void ReserveWiping(std::u16string& s, size_t needed) {
  if (needed <= s.capacity()) return;
  std::u16string bigger;
  bigger.reserve(std::max(needed, 2 * s.capacity()));
  bigger.append(s);
  WipeWideString(s, false);
  s.swap(bigger);
}

bool IsPlainParamName(std::u16string_view name) {
  if (name.empty() || (name[0] >= u'0' && name[0] <= u'9')) return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) {
    return c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  });
}

void AppendQuoted(std::u16string& out, std::u16string_view text, char16_t opening, char16_t closing) {
  ReserveWiping(out, out.size() + 2 * text.size() + 3);
  out.push_back(opening);
  for (char16_t c : text) {
    out.push_back(c);
    if (c == closing) out.push_back(c);
  }
  out.push_back(closing);
}

}  // namespace

// The token being built. Names and numbers are runs of the script, so their
// text is cut out once when they end instead of growing character by
// character.
struct TQLVLexer::TOpenToken {
  bool active = false;
  TToken* token = nullptr;  // the last of the command's tokens; stays put as more are added
  int32_t textStart = 0;    // first character of the text in the script
  int32_t textEnd = 0;      // one past the last character taken
  bool colon = false;       // a ":" before the run belongs to the text
  bool skippedSemicolon = false;
  bool fraction = false;  // "." or an exponent letter: a float
  bool hex = false;
  bool hexDigits = false;
  int64_t hexValue = 0;
  char16_t hexMark = 0;  // the "$" or "x", blamed when no digit follows
  int32_t hexMarkLine = 0;
  int32_t hexMarkColumn = 0;
};

TQLVLexer::TQLVLexer(std::u16string_view sqlScript, const TQLVSQLParams* sqlParams) : FSQLParams(sqlParams) {
  if (sqlScript.size() > static_cast<size_t>(kMaxPosition)) throw EQLVRangeError();
  FSQL.assign(sqlScript);
  FSQLScriptLength = static_cast<int32_t>(FSQL.size());
}

TQLVLexer::~TQLVLexer() {
  ReleaseCommand();
  WipeWideString(FSQL, false);
}

void TQLVLexer::ReleaseCommand() {
  for (TToken& token : FCurrentCommand.Tokens) {
    token.ParamValue.reset();
    // A short text kept inside the token goes with the token's block, which
    // the array's allocator overwrites; a text of its own is wiped here.
    const auto* text = reinterpret_cast<const char*>(token.Text.data());
    const auto* self = reinterpret_cast<const char*>(&token);
    if (text < self || text >= self + sizeof(TToken)) WipeWideString(token.Text, false);
  }
  TTokenArray().swap(FCurrentCommand.Tokens);
  FCurrentCommand.CurrentTokenNo = 0;
}

bool TQLVLexer::GetNextCommand() {
  ReleaseCommand();
  ++FCurrentCommandNo;
  // Columns count from where this read starts, skipped commands included.
  FColumn = 1;
  try {
    // An empty command (";;", or nothing but comments) separates nothing:
    // only the end of the script ends the reading.
    while (!TokenizeCommand())
      if (FCurrentPos >= FSQLScriptLength) return false;
    return true;
  } catch (...) {
    ReleaseCommand();
    throw;
  }
}

bool TQLVLexer::TokenizeCommand() {
  const char16_t* s = FSQL.data();
  const int32_t len = FSQLScriptLength;
  int32_t pos = FCurrentPos;
  FDepth = 0;
  FStringOpen = false;
  bool anyToken = false;
  TOpenToken open;
  char16_t previous = u' ';

  try {
    while (pos < len) {
      const char16_t c = s[pos];
      if (open.active && !StopsName(c)) {
        // The bulk of a script: the rest of a name, or the digits of a
        // number, taken in one run.
        const TTokenType kind = open.token->TokenType;
        if (kind == tktString) {
          int32_t end = pos + 1;
          while (end < len && !StopsName(s[end])) ++end;
          FColumn += end - pos;
          open.textEnd = end;
          previous = s[end - 1];
          pos = end;
          continue;
        }
        if (kind == tktInt && !open.hex && IsDigitChar(c)) {
          int32_t end = pos + 1;
          while (end < len && IsDigitChar(s[end])) ++end;
          FColumn += end - pos;
          open.textEnd = end;
          previous = s[end - 1];
          pos = end;
          continue;
        }
      }
      if (c == u';') {
        ++pos;
        ++FColumn;
        if (FDepth <= 0) break;
        // Inside parentheses it separates nothing: the open token goes on.
        if (open.active) open.skippedSemicolon = true;
        continue;
      }
      const char16_t next = pos + 1 < len ? s[pos + 1] : u'\0';
      if ((c == u'-' || c == u'/') && next == c) {
        FinishToken(open);
        const char16_t* lf = std::char_traits<char16_t>::find(s + pos + 2, static_cast<size_t>(len - pos - 2), u'\n');
        if (lf == nullptr) {
          pos = len;
        } else {
          pos = static_cast<int32_t>(lf - s) + 1;
          ++FLine;
          FColumn = 1;
        }
        continue;
      }
      if (c == u'/' && next == u'*') {
        FinishToken(open);
        pos += 2;
        FColumn += 2;
        while (pos < len) {
          if (s[pos] == u'*' && pos + 1 < len && s[pos + 1] == u'/') {
            pos += 2;
            FColumn += 2;
            break;
          }
          Advance(s[pos++]);
        }
        continue;
      }
      if (IsBlankChar(c)) {
        FinishToken(open);
        Advance(c);
        ++pos;
        continue;
      }
      if (open.active && !StartsNewToken(open, c, previous)) {
        ContinueToken(pos, c, previous, open);
        ++FColumn;
        previous = c;
        ++pos;
        continue;
      }
      FinishToken(open);
      anyToken = true;
      StartToken(pos, c, open);
      previous = c;
    }
  } catch (...) {
    // A later call goes on at the character that failed: the line count
    // stands there, and it lies behind the command's start.
    FCurrentPos = pos;
    throw;
  }

  FCurrentPos = pos;
  FinishToken(open);
  if (FDepth > 0) RaiseQLV(30059, "Missing symbol ')' at line %d, column %d", {FOpenParenLine, FOpenParenColumn});
  if (FDepth < 0)
    RaiseQLV(30060, "Unexpected symbol ')' found at line %d, column %d", {FCloseParenLine, FCloseParenColumn});
  if (FStringOpen) RaiseQLV(30061, "Unterminated string at line %d, column %d", {FStringLine, FStringColumn});
  return anyToken;
}

bool TQLVLexer::StartsNewToken(const TOpenToken& open, char16_t c, char16_t previous) const {
  if (AlwaysStartsToken(c)) return true;
  const TTokenType kind = open.token->TokenType;
  if (kind == tktDot) return !IsDigitChar(c);
  if (c == u'.') return kind != tktInt;
  if (c == u'+' || c == u'-') {
    if (kind != tktInt) return true;
    // A sign belongs to a decimal exponent only; a hexadecimal E is a digit.
    return open.hex || (previous != u'E' && previous != u'e');
  }
  return false;
}

TToken& TQLVLexer::AppendToken() {
  TToken& token = FCurrentCommand.Tokens.emplace_back();
  token.LineNum = FLine;
  token.ColumnNum = FColumn;
  return token;
}

void TQLVLexer::StartToken(int32_t& pos, char16_t c, TOpenToken& open) {
  const char16_t* s = FSQL.data();
  const int32_t len = FSQLScriptLength;
  TToken& token = AppendToken();
  char16_t ch = c;
  bool colon = false;
  if (c == u':') {
    ++pos;
    ++FColumn;
    while (pos < len && IsBlankChar(s[pos])) Advance(s[pos++]);
    if (pos >= len) {
      // Nothing follows: a name the parser refuses, never a read past the end.
      token.TokenType = tktString;
      token.Text = u":";
      CompleteToken(token);
      return;
    }
    if (s[pos] == u'=') {
      token.TokenType = tktAssign;
      token.Text = u":=";
      ++pos;
      ++FColumn;
      return;
    }
    colon = true;
    token.Parameter = 1;
    ch = s[pos];
  }
  const char16_t next = pos + 1 < len ? s[pos + 1] : u'\0';
  auto finished = [&](TTokenType kind, int32_t length) {
    token.TokenType = kind;
    if (colon) token.Text.push_back(u':');
    token.Text.append(s + pos, static_cast<size_t>(length));
    pos += length;
    FColumn += length;
  };
  auto leaveOpen = [&](TTokenType kind) {
    token.TokenType = kind;
    open = TOpenToken{};
    open.active = true;
    open.token = &token;
    open.colon = colon;
    open.textStart = pos;
    open.textEnd = pos + 1;
    ++pos;
    ++FColumn;
  };

  switch (ch) {
    case u'\'':
    case u'"': ReadQuoted(pos, ch, colon, tktQuotedString); break;
    case u'`': ReadQuoted(pos, u'`', colon, tktBackQuotedString); break;
    case u'[': ReadQuoted(pos, u']', colon, tktBracketedString); break;
    case u'$':
      leaveOpen(tktInt);
      open.colon = false;
      open.hex = true;
      open.hexMark = u'$';
      open.hexMarkLine = FLine;
      open.hexMarkColumn = FColumn - 1;
      open.textStart = open.textEnd = pos;
      break;
    case u'!': finished(tktString, next == u'=' ? 2 : 1); break;
    case u'~': finished(tktString, 1); break;
    case u'(':
      FOpenParenLine = token.LineNum;
      FOpenParenColumn = token.ColumnNum;
      ++FDepth;
      finished(tktLeftParenthesis, 1);
      break;
    case u')':
      FCloseParenLine = token.LineNum;
      FCloseParenColumn = token.ColumnNum;
      --FDepth;
      finished(tktRightParenthesis, 1);
      break;
    case u',': finished(tktComma, 1); break;
    case u'.': leaveOpen(tktDot); break;
    case u'+':
    case u'-':
    case u'*':
    case u'/':
    case u'=': finished(tktString, 1); break;
    case u'|': finished(tktString, next == u'|' ? 2 : 1); break;
    case u'<': finished(tktString, next == u'=' || next == u'>' ? 2 : 1); break;
    case u'>': finished(tktString, next == u'=' ? 2 : 1); break;
    default: leaveOpen(IsDigitChar(ch) ? tktInt : tktString); break;
  }

  // Doubled operators: "<<", ">>", "&&", "||", "==", each checked against
  // the character after what the start already took.
  if ((c == u'<' || c == u'>' || c == u'&' || c == u'|' || c == u'=') && pos < len && s[pos] == c) {
    if (open.active)
      open.textEnd = pos + 1;
    else
      token.Text.push_back(c);
    ++pos;
    ++FColumn;
  }
  if (!open.active) CompleteToken(token);
}

void TQLVLexer::ReadQuoted(int32_t& pos, char16_t closing, bool colon, TTokenType kind) {
  const char16_t* s = FSQL.data();
  const int32_t len = FSQLScriptLength;
  TToken& token = FCurrentCommand.Tokens.back();
  token.TokenType = kind;
  const int32_t quoteLine = FLine;
  const int32_t quoteColumn = FColumn;
  ++pos;
  ++FColumn;

  // Measure first, so the text is allocated once at its final size.
  int32_t end = pos;
  size_t length = 0;
  bool closed = false;
  while (end < len) {
    if (s[end] == closing) {
      if (end + 1 < len && s[end + 1] == closing) {
        end += 2;
        ++length;
        continue;
      }
      closed = true;
      break;
    }
    ++end;
    ++length;
  }

  token.Text.reserve(length + (colon ? 1 : 0));
  if (colon) token.Text.push_back(u':');
  while (pos < end) {
    // A run up to the next closing character, then that character once for
    // the doubled pair.
    int32_t run = pos;
    while (run < end && s[run] != closing) Advance(s[run++]);
    token.Text.append(s + pos, static_cast<size_t>(run - pos));
    pos = run;
    if (pos < end) {
      token.Text.push_back(closing);
      pos += 2;
      FColumn += 2;
    }
  }
  if (closed) {
    ++pos;
    ++FColumn;
  } else {
    FStringOpen = true;
    FStringLine = quoteLine;
    FStringColumn = quoteColumn;
  }
}

void TQLVLexer::ContinueToken(int32_t pos, char16_t c, char16_t previous, TOpenToken& open) {
  TToken& token = *open.token;
  switch (token.TokenType) {
    case tktDot:  // only a digit gets here: .5 is a number
      token.TokenType = tktInt;
      open.fraction = true;
      break;
    case tktInt:
      if (open.hex) {
        const int digit = HexDigitValue(c);
        if (digit < 0) RaiseInvalidNumeric(c, FLine, FColumn);
        if (open.hexValue > (std::numeric_limits<int64_t>::max() - digit) / 16) RaiseInvalidNumeric(c, FLine, FColumn);
        open.hexValue = open.hexValue * 16 + digit;
        open.hexDigits = true;
        break;
      }
      if (HexDigitValue(c) >= 0) {
        if (c == u'E' || c == u'e') open.fraction = true;
        break;
      }
      if (c == u'.') {
        open.fraction = true;
        break;
      }
      if ((c == u'+' || c == u'-') && (previous == u'E' || previous == u'e')) break;
      if (c == u'x' && open.textEnd - open.textStart == 1 && FSQL[open.textStart] == u'0') {
        // Only "0x" starts a hexadecimal literal; the digits come after it.
        open.hex = true;
        open.hexMark = c;
        open.hexMarkLine = FLine;
        open.hexMarkColumn = FColumn;
        open.textStart = open.textEnd = pos + 1;
        return;
      }
      RaiseInvalidNumeric(c, FLine, FColumn);
    default: break;
  }
  open.textEnd = pos + 1;
}

void TQLVLexer::FinishToken(TOpenToken& open) {
  if (!open.active) return;
  open.active = false;
  TToken& token = *open.token;
  if (token.TokenType == tktInt && open.hex) {
    if (!open.hexDigits) RaiseInvalidNumeric(open.hexMark, open.hexMarkLine, open.hexMarkColumn);
    const std::string digits = std::to_string(open.hexValue);
    token.Text.assign(digits.begin(), digits.end());
    return;
  }
  if (token.TokenType == tktInt && open.fraction) token.TokenType = tktFloat;

  const char16_t* s = FSQL.data();
  const bool keepColon = open.colon && !(token.TokenType == tktString);
  const size_t runLength = static_cast<size_t>(open.textEnd - open.textStart);
  token.Text.reserve(runLength + (keepColon ? 1 : 0));
  if (keepColon) token.Text.push_back(u':');
  if (!open.skippedSemicolon) {
    token.Text.append(s + open.textStart, runLength);
  } else {
    // A ";" dropped inside parentheses is no part of the text; only the
    // first character can be one taken on purpose (": ;").
    token.Text.push_back(s[open.textStart]);
    for (int32_t i = open.textStart + 1; i < open.textEnd; ++i)
      if (s[i] != u';') token.Text.push_back(s[i]);
  }
  if (token.TokenType == tktString && open.colon) {
    token.TokenType = tktParameter;
    AttachParamValue(token);
    return;
  }
  CompleteToken(token);
}

void TQLVLexer::CompleteToken(TToken& token) {
  if (token.Parameter != 0 &&
      (token.TokenType == tktString || token.TokenType == tktQuotedString || token.TokenType == tktBackQuotedString)) {
    token.Text.erase(0, 1);
    token.TokenType = tktParameter;
    AttachParamValue(token);
    return;
  }
  if (token.TokenType != tktString) return;
  const TReservedWord word = WordOfName(token.Text);
  // ABSOLUTE is never a keyword: it stays usable as a name.
  if (word != rwNone && word != rwABSOLUTE) {
    token.TokenType = tktReservedWord;
    token.ReservedWord = word;
  }
}

void TQLVLexer::AttachParamValue(TToken& token) {
  if (FSQLParams == nullptr) return;
  auto value = std::make_shared<TQLVSQLParam>();
  if (const TQLVSQLParam* param = FSQLParams->GetParamByName(token.Text)) value->Assign(param, true, true);
  token.ParamValue = std::move(value);
}

void TQLVLexer::RaiseInvalidNumeric(char16_t c, int32_t line, int32_t column) {
  RaiseQLV(30062, "Invalid numeric symbol '%s' at line %d, column %d", {std::u16string_view(&c, 1), line, column});
}

bool TQLVLexer::GetCurrentToken(TToken& token) const {
  const int32_t no = FCurrentCommand.CurrentTokenNo;
  if (no >= 0 && no < FCurrentCommand.NumTokens()) {
    token = FCurrentCommand.Tokens[static_cast<size_t>(no)];
    return true;
  }
  token.TokenType = tktNone;
  return false;
}

bool TQLVLexer::LookNextToken(TToken& token) const {
  const int32_t no = FCurrentCommand.CurrentTokenNo;
  if (no >= -1 && no < FCurrentCommand.NumTokens() - 1) {
    token = FCurrentCommand.Tokens[static_cast<size_t>(no + 1)];
    return true;
  }
  token.TokenType = tktNone;
  return false;
}

bool TQLVLexer::GetNextToken(TToken& token) {
  const bool found = LookNextToken(token);
  StepToNextToken();
  return found;
}

bool TQLVLexer::SetCurrentTokenNo(int32_t tokenNo, TToken& token) {
  SetCurrentTokenNo(tokenNo);
  return GetCurrentToken(token);
}

void TQLVLexer::SetNumTokensInCurrentCommand(int32_t newNumTokens) {
  TTokenArray& tokens = FCurrentCommand.Tokens;
  const size_t n = static_cast<size_t>(std::max(newNumTokens, 0));
  for (size_t i = n; i < tokens.size(); ++i) {
    tokens[i].ParamValue.reset();
    WipeWideString(tokens[i].Text, false);
  }
  tokens.resize(n);
  FCurrentCommand.CurrentTokenNo = 0;
}

void TQLVLexer::StartSaveScript() {
  if (FSaveScript) return;
  FSaveScript = true;
  int32_t start = FCurrentPos;
  while (start < FSQLScriptLength && (FSQL[start] == u';' || IsBlankChar(FSQL[start]))) ++start;
  FSaveScriptStart = start;
}

std::u16string TQLVLexer::StopSaveScript(bool getResult) {
  if (!FSaveScript) return {};
  const int64_t start = FSaveScriptStart;
  const int64_t current = FCurrentPos;
  const int64_t len = FSQLScriptLength;
  FSaveScript = false;
  FSaveScriptStart = -1;
  if (!getResult) return {};
  // The text from the start through the character at the current position;
  // a ";" there brings the character after it, and a CR taken last its LF.
  int64_t n = current - start + 1;
  if (start + n < len) {
    if (FSQL[static_cast<size_t>(current)] == u';') n = current - start + 2;
    if (start + n < len && FSQL[static_cast<size_t>(start + n - 1)] == u'\r') ++n;
  }
  n = std::min(n, len - start);
  if (n <= 0) return {};
  return FSQL.substr(static_cast<size_t>(start), static_cast<size_t>(n));
}

bool TQLVLexer::QLVIsBoooleanOperator() const {
  const TSQLCommand& command = FCurrentCommand;
  const int32_t no = command.CurrentTokenNo;
  if (no < 0 || no >= command.NumTokens()) return false;
  const TToken& token = command.Tokens[static_cast<size_t>(no)];
  if (IsReservedWord(token, rwNOT))
    return no + 1 < command.NumTokens() && IsReservedWord(command.Tokens[static_cast<size_t>(no + 1)], rwLIKE);
  for (TReservedWord word : {rwAND, rwBETWEEN, rwIN, rwIS, rwLIKE, rwOR})
    if (IsReservedWord(token, word)) return true;
  for (std::u16string_view op : {u">", u"<", u"=", u"==", u"<>", u"!=", u">=", u"<="})
    if (token.Text == op) return true;
  return false;
}

bool IsNameToken(const TToken& token) {
  return token.TokenType == tktString || token.TokenType == tktQuotedString || token.TokenType == tktBracketedString ||
         token.TokenType == tktBackQuotedString;
}

bool IsQuotedStringToken(const TToken& token) {
  return token.TokenType == tktQuotedString || token.TokenType == tktBackQuotedString;
}

bool IsEmptyQuotedString(const TToken& token) { return token.TokenType == tktQuotedString && token.Text.empty(); }

bool IsOperatorToken(const TToken& token, std::u16string_view text) {
  return token.Text == text && token.TokenType != tktQuotedString && token.TokenType != tktBracketedString &&
         token.TokenType != tktBackQuotedString;
}

bool IsBlankChar(char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\n' || ch == u'\r'; }

std::u16string ReplaceQuestionMarkParams(std::u16string_view sql) {
  if (sql.find(u'?') == std::u16string_view::npos) return std::u16string(sql);
  TQLVLexer lexer(sql, nullptr);
  std::u16string out;
  ReserveWiping(out, sql.size() + sql.size() / 2 + 16);
  int32_t counter = 0;
  while (lexer.GetNextCommand()) {
    for (const TToken& token : lexer.CurrentCommand().Tokens) {
      switch (token.TokenType) {
        case tktParameter:
          ReserveWiping(out, out.size() + 1 + token.Text.size());
          out.push_back(u':');
          // A plain name stays plain: the parameter list of the rewritten
          // text is read from ":name" markers.
          if (IsPlainParamName(token.Text))
            out.append(token.Text);
          else
            AppendQuoted(out, token.Text, u'`', u'`');
          break;
        case tktQuotedString: AppendQuoted(out, token.Text, u'"', u'"'); break;
        case tktBackQuotedString: AppendQuoted(out, token.Text, u'`', u'`'); break;
        // A "]" doubled too, so the name reads back as the same name.
        case tktBracketedString: AppendQuoted(out, token.Text, u'[', u']'); break;
        default:
          if (token.TokenType == tktString && token.Text == u"?") {
            const std::string number = std::to_string(counter++);
            ReserveWiping(out, out.size() + 13 + number.size());
            out.append(u":QLV_MS_Param");
            out.append(number.begin(), number.end());
          } else {
            ReserveWiping(out, out.size() + token.Text.size());
            out.append(token.Text);
          }
      }
      ReserveWiping(out, out.size() + 1);
      out.push_back(u' ');
    }
    ReserveWiping(out, out.size() + 2);
    out.append(u"; ");
  }
  return out;
}

}  // namespace qlv
