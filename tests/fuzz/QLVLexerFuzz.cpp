// libFuzzer target for the SQL tokenizer.
//
// The first byte chooses how the rest is read and what runs over it:
//   bit 0  the rest is UTF-16LE (an odd last byte dropped); otherwise each
//          byte is one character (Latin-1), which lets the fuzzer build SQL
//          text from a dictionary of keywords and punctuation
//   bit 1  the lexer gets a parameter list (":p" and ":Name" are in it)
//   bit 2  the "?" rewriting runs and must read back as the same tokens
//   bit 3  script captures run around the commands
// Every command must tokenize or fail with 30059-30062 at a line and column
// inside the script, and every token's position must lead back to the
// character that began it (support/LexerRunCheck.h). A violation aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/LexerRunCheck.h"
#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/expressions/QLVLexer.h"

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

void CheckCapture(const std::u16string& script) {
  qlv::TQLVLexer lexer(script, nullptr);
  for (int step = 0; step < 64; ++step) {
    lexer.StartSaveScript();
    bool more = false;
    try {
      more = lexer.GetNextCommand();
    } catch (const qlv::EQLVException&) { more = true; }
    const std::u16string captured = lexer.StopSaveScript(true);
    if (captured.size() > script.size() || script.find(captured) == std::u16string::npos)
      Fail("a capture holds text that is not the script's");
    if (!more) break;
  }
}

}  // namespace

namespace qlv::fuzz {

// A mode byte (bit 0 UTF-16 text, bit 1 a parameter list, bit 2 the "?"
// rewrite, bit 3 script capture), then the script.
std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  for (std::string_view script :
       {"SELECT a, b FROM t WHERE a = :p AND b LIKE 'x%'; SELECT 2", "INSERT INTO t VALUES (0x1F, 'It''s', [a]]b])",
        "f(a; b) -- note\n/* block */ x := 1.5E+3", "SELECT * FROM t WHERE a = ? AND b = ?;;SELECT 3"}) {
    Bytes b{0x0E};
    b.insert(b.end(), script.begin(), script.end());
    seeds.push_back(b);
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> input) {
  if (input.empty()) return;
  const uint8_t mode = input[0];
  const uint8_t* data = input.data() + 1;
  const size_t size = input.size() - 1;

  std::u16string script;
  if (mode & 1) {
    script.resize(size / 2);
    for (size_t i = 0; i < script.size(); ++i) script[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  } else {
    script.assign(data, data + size);
  }

  const auto report = ::qlv::testing::CheckLexerRun(script, (mode & 2) ? &Params() : nullptr);
  if (!report.failure.empty()) Fail(report.failure);
  if (mode & 4) {
    const std::string failure = ::qlv::testing::CheckQuestionMarkRewrite(script);
    if (!failure.empty()) Fail(failure);
  }
  if (mode & 8) CheckCapture(script);
}

}  // namespace qlv::fuzz
