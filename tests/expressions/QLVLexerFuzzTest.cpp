// Hostile and random scripts for the lexer: each command tokenizes or fails
// with one of the lexer's own errors at a place inside the script, every
// token's line and column lead back to the character that began it, reading
// on after an error always moves forward, and the "?" rewriting reads back
// as the same tokens. Seeds are fixed so a failure repeats; the long
// scripts keep any slide into quadratic time from passing unnoticed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/expressions/QLVLexer.h"
#include "platform/os/QLVText.h"
#include "support/LexerRunCheck.h"

namespace qlv {
namespace {

constexpr size_t kMegabyte = 1 << 20;
// Scripts of one token per character or two: big enough to leave any
// quadratic step far behind, small enough for the sanitizers (the speed of
// a megabyte of them is the benchmark's business).
constexpr size_t kDense = 1 << 16;

std::u16string Repeat(std::u16string_view piece, size_t totalChars) {
  std::u16string out;
  out.reserve(totalChars + piece.size());
  while (out.size() < totalChars) out.append(piece);
  return out;
}

std::u16string Name() { return std::u16string(kMegabyte, u'n'); }

struct HostileCase {
  const char* name;
  std::u16string (*make)();
  int32_t code;  // the first error, 0 for none
};

const HostileCase kHostileCases[] = {
    {"OpeningParentheses", [] { return Repeat(u"(", kDense); }, 30059},
    {"ClosingParentheses", [] { return Repeat(u")", kDense); }, 30060},
    {"NestedCalls", [] { return Repeat(u"f(", kDense) + Repeat(u")", kDense / 2); }, 0},
    {"SemicolonsInsideParentheses", [] { return u"(" + Repeat(u"a;", kMegabyte) + u")"; }, 0},
    {"QuotedLiteral", [] { return u"'" + Name() + u"'"; }, 0},
    {"BracketedName", [] { return u"[" + Name() + u"]"; }, 0},
    {"DoubledQuotes", [] { return u"'" + Repeat(u"''", kMegabyte) + u"'"; }, 0},
    {"Name", [] { return Name(); }, 0},
    {"Number", [] { return std::u16string(kMegabyte, u'7'); }, 0},
    {"Float", [] { return Repeat(u"7", kMegabyte / 2) + u"." + Repeat(u"7", kMegabyte / 2) + u"e+5"; }, 0},
    {"LeadingZerosOfAHexadecimalLiteral", [] { return u"0x" + Repeat(u"0", kMegabyte) + u"1F"; }, 0},
    {"EndlessHexadecimalLiteral", [] { return u"$" + Repeat(u"F", kMegabyte); }, 30062},
    {"UnterminatedQuote", [] { return u"x = '" + Name(); }, 30061},
    {"UnterminatedDoubleQuote", [] { return u"\"" + Name(); }, 30061},
    {"UnterminatedBackQuote", [] { return u"`" + Name(); }, 30061},
    {"UnterminatedBracket", [] { return u"[" + Name(); }, 30061},
    {"UnterminatedBlockComment", [] { return u"x /*" + Name(); }, 0},
    {"UnterminatedLineComment", [] { return u"x --" + Name(); }, 0},
    {"BlockCommentStarts", [] { return Repeat(u"/*/", kMegabyte); }, 0},
    {"LineComments", [] { return Repeat(u"--x\n", kMegabyte); }, 0},
    {"EmptyCommands", [] { return Repeat(u";", kMegabyte); }, 0},
    {"ShortCommands", [] { return Repeat(u"a;", kDense); }, 0},
    {"Colons", [] { return Repeat(u":", kDense); }, 0},
    {"ColonsAndBlanks", [] { return Repeat(u": ", kDense); }, 0},
    {"QuestionMarks", [] { return Repeat(u"? ", kDense); }, 0},
    // Each "$" fails on the next: one error per character.
    {"Dollars", [] { return Repeat(u"$", kDense); }, 30062},
    {"NulCharacters", [] { return std::u16string(kMegabyte, u'\0'); }, 0},
    {"LoneSurrogates", [] { return Repeat(u"\xD800 \xDC00", kDense); }, 0},
    {"LineFeedsThenABadNumber", [] { return Repeat(u"\n", kMegabyte) + u"12g"; }, 30062},
    {"CarriageReturnsThenAName", [] { return Repeat(u"\r", kMegabyte) + u"x"; }, 0},
    {"BlanksThenALoneColon", [] { return Repeat(u" \t", kMegabyte) + u":"; }, 0},
    {"BlanksThen0x", [] { return Repeat(u" ", kMegabyte) + u"0x"; }, 30062},
    {"BlanksThenDollar", [] { return Repeat(u" ", kMegabyte) + u"$"; }, 30062},
    {"Operators", [] { return Repeat(u"<<>>==!=||&&<=>=", kDense); }, 0},
};

class LexerHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(LexerHostile, TokenizesOrFailsInPlace) {
  const auto report = testing::CheckLexerRun(GetParam().make());
  EXPECT_EQ(report.failure, "");
  EXPECT_EQ(report.errorCode, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(OneKind, LexerHostile, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pieces random scripts are made of: every token start, every quote,
// comment markers, blanks, and characters no SQL text should hold.
const std::vector<std::u16string> kPieces = {
    u"SELECT",   u"from",
    u"a",        u"b1",
    u"_",        u"1",
    u"12",       u"0x",
    u"0x1F",     u"$",
    u"$ff",      u"e",
    u"E",        u"x",
    u"X",        u".",
    u"..",       u"5",
    u"+",        u"-",
    u"*",        u"/",
    u"=",        u"<",
    u">",        u"!",
    u"~",        u"&",
    u"|",        u"^",
    u"%",        u"@",
    u"#",        u"?",
    u":",        u":=",
    u";",        u",",
    u"(",        u")",
    u"'",        u"\"",
    u"`",        u"[",
    u"]",        u"''",
    u"]]",       u"--",
    u"//",       u"/*",
    u"*/",       u" ",
    u"\t",       u"\r",
    u"\n",       u"\r\n",
    u"\f",       std::u16string(1, u'\0'),
    u"\xD800",   u"\xDFFF",
    u"\u00E9",   u"\u017F",
    u"END-EXEC", u"absolute",
    u"NOT",      u"LIKE",
    u"N'x'",     u":'p q'",
    u":`p`",     u"[a]]b]",
};

const std::vector<std::u16string> kSeeds = {
    u"SELECT a, b FROM t WHERE c = 'x''y' AND d <> 0x1F; INSERT INTO t VALUES (1, 2.5e-3, :p)",
    u"CREATE TABLE [my table] (`id` AUTOINC, name VARCHAR(20)) -- note\r\nUPDATE t SET a = ? WHERE b = ?",
    u"SELECT f(a; b), $FF, 'it''s' /* c */ FROM t WHERE a!=b OR x LIKE 'a%' AND NOT y IS NULL;;SELECT 2",
    u"x := 1; DELETE FROM t WHERE a = : name AND b = :'my param'\n\t; SELECT [a]]b], END-EXEC FROM t",
};

std::u16string RandomScript(std::mt19937& rng) {
  std::u16string s;
  for (size_t n = rng() % 60; n > 0; --n) s += kPieces[rng() % kPieces.size()];
  return s;
}

std::u16string Mutate(std::u16string s, std::mt19937& rng) {
  for (int edits = 1 + static_cast<int>(rng() % 6); edits > 0; --edits) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0: s.insert(at, kPieces[rng() % kPieces.size()]); break;
      case 1:
        if (!s.empty()) s.erase(at == s.size() ? at - 1 : at, 1 + rng() % 4);
        break;
      case 2:
        if (at < s.size()) s[at] = static_cast<char16_t>(rng() % 0x10000);
        break;
      default: {
        const size_t from = s.empty() ? 0 : rng() % s.size();
        s.insert(at, s.substr(from, rng() % 16));
      }
    }
  }
  return s;
}

TEST(LexerFuzz, RandomAndMutatedScripts) {
  TQLVSQLParams params;
  TQLVSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(1);

  std::mt19937 rng(20240611);
  for (int round = 0; round < 6000; ++round) {
    const std::u16string script = round % 2 == 0 ? RandomScript(rng) : Mutate(kSeeds[rng() % kSeeds.size()], rng);
    const auto report = testing::CheckLexerRun(script, round % 3 == 0 ? &params : nullptr);
    ASSERT_EQ(report.failure, "") << "round " << round << ": " << WideToUtf8(script);
    ASSERT_EQ(testing::CheckQuestionMarkRewrite(script), "") << "round " << round << ": " << WideToUtf8(script);
  }
}

// Script capture over random scripts: whatever the commands, the start and
// the position, the text answered is a piece of the script.
TEST(LexerFuzz, CaptureStaysInsideTheScript) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const std::u16string script = round % 2 == 0 ? RandomScript(rng) : Mutate(kSeeds[rng() % kSeeds.size()], rng);
    TQLVLexer lexer(script, nullptr);
    for (int step = 0; step < 8; ++step) {
      if (rng() % 2) lexer.StartSaveScript();
      try {
        lexer.GetNextCommand();
      } catch (const EQLVException&) {}
      const std::u16string captured = lexer.StopSaveScript(rng() % 4 != 0);
      ASSERT_NE(script.find(captured), std::u16string::npos) << "round " << round << ": " << WideToUtf8(script);
    }
  }
}

}  // namespace
}  // namespace qlv
