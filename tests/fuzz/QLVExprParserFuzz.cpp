// libFuzzer target for the expression parser.
//
// The first byte chooses how the rest becomes a filter text:
//   bit 0  the rest is UTF-16LE (an odd last byte dropped); otherwise each
//          byte is one character (Latin-1)
//   bit 1  the lexer gets a parameter list (":p" and ":Name" are in it)
//   bit 2  each byte picks a token from a list of keywords, operators and
//          operands instead, so that random token sequences come quickly
//   bit 3  the text is repeated up to 64 times, to reach deep nesting and
//          long chains
// Every text must parse, or fail with an EQLVException that carries a code;
// the parser's own messages name a line and column. Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/values/QLVSQLParams.h"

namespace {

using qlv::fuzz::Fail;

const qlv::TQLVSQLParams& Params() {
  static const qlv::TQLVSQLParams* params = [] {
    auto* list = new qlv::TQLVSQLParams();
    qlv::TQLVSQLParam* p = list->AddCreated();
    p->SetName(u"p");
    p->SetAsInteger(1);
    qlv::TQLVSQLParam* name = list->AddCreated();
    name->SetName(u"Name");
    name->SetAsWideString(u"text");
    return list;
  }();
  return *params;
}

constexpr std::string_view kTokens[] = {
    "a",        "b",      "t.c",     "1",        "2.5",         "'x'",    "''",      "NULL",    "TRUE",
    ":p",       ":Name",  ":q",      "(",        ")",           ",",      "+",       "-",       "*",
    "/",        "%",      "=",       "<>",       "<",           ">=",     "||",      "|",       "&",
    "~",        "!",      "AND",     "OR",       "NOT",         "IS",     "IN",      "BETWEEN", "LIKE",
    "ESCAPE",   "CASE",   "WHEN",    "THEN",     "ELSE",        "END",    "COUNT",   "SUM",     "DISTINCT",
    "COALESCE", "ISNULL", "NULLIF",  "POSITION", "SUBSTRING",   "FROM",   "FOR",     "TRIM",    "BOTH",
    "CAST",     "AS",     "INTEGER", "VARCHAR",  "DATEADD",     "DAY",    "EXTRACT", "YEAR",    "TODATE",
    "TOSTRING", "TOBLOB", "HEX",     "RANDOM",   "PI",          "ROUND",  "MOD",     "ABS",     "EXISTS",
    "SELECT",   "ANY",    "ALL",     "UNKNOWN",  "LASTAUTOINC", "MEMORY", "UPPER",   "REPLACE", "@v",
};

// The codes the parser raises itself: their messages end with a position.
bool IsPositionedParserCode(int32_t code) {
  if (code == 12413 || code == 12416 || code == 12420) return false;  // "Nil pointer occured"
  return (code >= 12518 && code <= 12549) || (code >= 30073 && code <= 30109 && code != 30077) ||
         (code >= 11597 && code <= 11605) || (code >= 12403 && code <= 12484) || (code >= 11639 && code <= 11644) ||
         code == 30334 || (code >= 11345 && code <= 11348);
}

}  // namespace

namespace qlv::fuzz {

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  for (std::string_view text :
       {"(a + b * 2 > 10) AND (name LIKE 'x%')", "x = 1 AND y = a + 1 OR NOT z IN (1, 2 3) AND :p IS NOT NULL",
        "CASE WHEN a BETWEEN 1 AND 5 THEN COALESCE(b,,c) ELSE SUBSTRING(s FROM 2 FOR 3) END",
        "POSITION('a' IN s) + COUNT(DISTINCT a) - DATEADD(DAY, 1, d) || CAST(x AS VARCHAR(20))", "((((((((a))))))))",
        "NOT NOT NOT - - ~ a", "a +", "IS", ")", "(a b)"}) {
    Bytes b{0x02};
    b.insert(b.end(), text.begin(), text.end());
    seeds.push_back(b);
  }
  // Repeated: deep parentheses and a long chain.
  seeds.push_back({0x0A, '('});
  const std::string_view chain = " - a + 'x' - a";
  Bytes repeated{0xF8};
  repeated.insert(repeated.end(), chain.begin(), chain.end());
  seeds.push_back(repeated);
  // Token soup.
  seeds.push_back({0x04, 0, 15, 1, 29, 2, 13, 3, 14, 39, 40, 0, 41, 1, 43});
  return seeds;
}

void FuzzOne(std::span<const uint8_t> input) {
  if (input.empty()) return;
  const uint8_t mode = input[0];
  const std::u16string text = FuzzSQLText(mode, input.subspan(1), kTokens, 100000);

  TQLVExprParseContext context;
  context.CaseInsensitive = (mode & 0x10) != 0;
  try {
    TQLVExprNodePtr node = ParseFilterText(text, (mode & 2) ? &Params() : nullptr, context);
  } catch (const EQLVException& e) {
    if (e.NativeError() <= 0) Fail("an error without a code");
    if (IsPositionedParserCode(e.NativeError()) && e.Message().find("line") == std::string::npos) {
      Fail("a parser error without its position: " + e.Message());
    }
  }
}

}  // namespace qlv::fuzz
