// libFuzzer target for the definitions of stored functions and procedures.
//
// The first byte chooses how the rest becomes a definition text:
//   bit 0  each byte picks a token from a list of the definitions' words,
//          names, types, numbers and symbols; otherwise each byte is one
//          character (Latin-1)
//   bit 1  the text is nested: the next two bytes give a depth up to
//          65,535, and BEGIN or IF ... THEN (bit 2) wraps the body that many
//          times
//   bit 3  a routine that compiles runs with null arguments
// Every text compiles to a routine or fails with a message; every run ends
// or fails with an EQLVException. Nothing recurses without end.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVStoredFunction.h"
#include "engine/sql/QLVStoredFunctionParser.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/os/QLVText.h"
#include "support/InertSession.h"

namespace {

using qlv::fuzz::Fail;

constexpr std::string_view kTokens[] = {
    "CREATE", "FUNCTION", "PROCEDURE", "f",  "a",      "b",        "x",       "RESULT", "@v",    "(",
    ")",      ",",        ";",         ":",  ":=",     "=",        "INTEGER", "VARCHAR", "GUID", "(20)",
    "VAR",    "BEGIN",    "END",       "IF", "THEN",   "ELSE",     "1",       "'x'",    "2.5",   "+",
    ">",      "NULL",     "SELECT",    "FROM", "t",    "EXECUTE",  "DROP",    "ALTER",  "\r\n",  "-- c\n",
};

std::u16string Wrapped(std::u16string body, uint32_t depth, bool withIf) {
  std::u16string open, close;
  for (uint32_t i = 0; i < depth; ++i) {
    open += withIf ? u"IF 1 = 1 THEN BEGIN " : u"BEGIN ";
    close += u"END; ";
  }
  return u"CREATE FUNCTION f(a: INTEGER): INTEGER;\nBEGIN " + open + body + close + u"END;";
}

}  // namespace

namespace qlv::fuzz {

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  for (std::string_view text : {
           "CREATE FUNCTION Add2(a, b: INTEGER): INTEGER;\r\nBEGIN RESULT := a + b;\r\nEND;",
           "CREATE PROCEDURE p(s: VARCHAR(20) = 'x'; i: INTEGER = 5);\nVAR v: INTEGER;\nBEGIN v := i; @x := s;\nEND;",
           "CREATE FUNCTION g(): GUID;\nBEGIN IF 1 > 0 THEN RESULT := 'a' ELSE BEGIN RESULT := 'b'; END;\nEND;",
       }) {
    Bytes b{0x08};
    b.insert(b.end(), text.begin(), text.end());
    seeds.push_back(b);
  }
  seeds.push_back({0x0A, 0xFF, 0x00, 'R', 'E', 'S', 'U', 'L', 'T', ':', '=', '1', ';', ' '});
  seeds.push_back({0x0E, 0x20, 0x00, 'R', 'E', 'S', 'U', 'L', 'T', ':', '=', 'a', ';', ' '});
  seeds.push_back({0x01, 0, 1, 3, 9, 4, 15, 16, 10, 14, 16, 12, 21, 7, 13, 4, 12, 22, 12});
  return seeds;
}

void FuzzOne(std::span<const uint8_t> input) {
  if (input.empty()) return;
  InstallSQLExprParserHost();
  TFuzzInput in(input);
  const uint8_t mode = in.Byte();
  uint32_t depth = 0;
  if (mode & 2) depth = in.Int<uint16_t>();
  std::u16string text;
  for (uint8_t b : in.Rest()) {
    if (mode & 1) {
      text += Utf8ToWide(kTokens[b % std::size(kTokens)]);
      text += u' ';
    } else {
      text += static_cast<char16_t>(b);
    }
  }
  if (mode & 2) text = Wrapped(text, depth, (mode & 4) != 0);
  test::TInertSession session;
  std::u16string error;
  std::unique_ptr<TQLVStoredFunction> routine = CompileStoredFunctionScript(&session, text, error);
  if (routine == nullptr) {
    Expect(!error.empty(), "a definition that fails to compile says why");
    return;
  }
  if ((mode & 8) == 0) return;
  try {
    std::unique_ptr<TQLVSQLParams> call = routine->GetParams();
    TQLVVariant result;
    routine->Execute(&session, call.get(), &result);
  } catch (const EQLVException&) {
  } catch (const std::exception& e) { Fail(std::string("a run fails outside the engine's errors: ") + e.what()); }
}

}  // namespace qlv::fuzz
