// Speed of the SQL tokenizer over a 1 MB script (UTF-16) of CREATE TABLE,
// INSERT with literals and SELECT with WHERE, beside a plain loop over the
// same text that finds every ";" (the least work any tokenizer does). The
// ratio printed is the tokenizer's best time over the loop's. A megabyte of
// each hostile kind (a token per character, one huge literal or name, an
// open comment) shows the time stays linear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/expressions/QLVLexer.h"

namespace {

constexpr size_t kScriptBytes = 1 << 20;

// The generator writes Latin-1; each byte is one UTF-16 character.
std::u16string Wide(const std::string& s) {
  std::u16string out(s.size(), u'\0');
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  return out;
}

// A script as an application writes it: statements over several lines with
// CRLF, indentation, comments, quoted texts with doubled quotes, numbers of
// every form and parameters.
std::u16string MakeScript() {
  std::mt19937 rng(42);
  auto pick = [&](std::initializer_list<const char*> words) {
    return std::string(words.begin()[rng() % words.size()]);
  };
  auto number = [&](int limit) { return std::to_string(rng() % limit); };
  std::string text;
  int table = 0;
  while (text.size() * 2 < kScriptBytes) {
    const unsigned kind = rng() % 10;
    const std::string name = "customers_" + std::to_string(table);
    if (kind == 0) {
      ++table;
      text += "CREATE TABLE customers_" + std::to_string(table) +
              " (\r\n"
              "  id AUTOINC,\r\n"
              "  name VARCHAR(40) NOT NULL,\r\n"
              "  email VARCHAR(80),\r\n"
              "  balance CURRENCY DEFAULT 0,\r\n"
              "  created DATETIME,\r\n"
              "  flags INTEGER,\r\n"
              "  note MEMO,\r\n"
              "  PRIMARY KEY (id)\r\n"
              ");\r\n";
    } else if (kind < 7) {
      text += "INSERT INTO " + name + " (name, email, balance, created, flags, note)\r\n  VALUES ('" +
              pick({"O''Brien", "M\xFCller", "Smith", "de la Cruz"}) + " " + number(10000) + "', 'user" +
              number(100000) + "@example.com', " + number(100000) + "." + number(100) + ", '2024-0" + number(9) + "-1" +
              number(9) + " 10:" + number(60) + ":00', " + pick({"0x1F", "$FF", "12", "0"}) + ", " +
              pick({"NULL", "'paid; 2 items'", "'call back -- later'"}) + ");\r\n";
    } else {
      text += "SELECT c.name, c.email, c.balance * 1.19 AS gross, COUNT(*)\r\n  FROM " + name +
              " c -- active customers only\r\n  WHERE c.balance >= " + number(1000) + ".5 AND c.name LIKE '" +
              pick({"A", "M", "S"}) + "%' AND (c.flags <> " + pick({"0x10", "2", "$0A"}) +
              " OR c.created < :since)\r\n  GROUP BY c.name, c.email, c.balance ORDER BY c.name;\r\n";
    }
  }
  std::u16string script = Wide(text);
  script.resize(kScriptBytes / 2);
  // End on a whole statement.
  script.resize(script.rfind(u';') + 1);
  return script;
}

const std::u16string& Script() {
  static const std::u16string script = MakeScript();
  return script;
}

void BM_ScanForSemicolons(benchmark::State& state) {
  const std::u16string& script = Script();
  std::vector<size_t> ends;
  ends.reserve(script.size());
  for (auto _ : state) {
    ends.clear();
    const char16_t* s = script.data();
    for (size_t i = 0, n = script.size(); i < n; ++i)
      if (s[i] == u';') ends.push_back(i);
    benchmark::DoNotOptimize(ends.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size() * 2));
}

void BM_TokenizeScript(benchmark::State& state) {
  const std::u16string& script = Script();
  int64_t tokens = 0;
  for (auto _ : state) {
    qlv::TQLVLexer lexer(script, nullptr);
    tokens = 0;
    while (lexer.GetNextCommand()) tokens += lexer.CurrentCommand().NumTokens();
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size() * 2));
  state.counters["tokens"] = static_cast<double>(tokens);
}

// A megabyte of one hostile kind each: a token per character, one huge
// literal, one huge name, an unterminated comment. Time must stay linear.
std::u16string Hostile(int kind) {
  const size_t chars = kScriptBytes / 2;
  switch (kind) {
    case 0: return std::u16string(chars, u'(') + std::u16string(chars, u')');
    case 1: {
      std::u16string s;
      while (s.size() < chars) s += u"? ";
      return s;
    }
    case 2: return u"'" + std::u16string(chars, u'x') + u"'";
    case 3: return std::u16string(chars, u'n');
    default: return u"/*" + std::u16string(chars, u'*');
  }
}

void BM_TokenizeHostile(benchmark::State& state) {
  const std::u16string script = Hostile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qlv::TQLVLexer lexer(script, nullptr);
    int64_t tokens = 0;
    while (lexer.GetNextCommand()) tokens += lexer.CurrentCommand().NumTokens();
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size() * 2));
  static const char* const kNames[] = {"parentheses", "question marks", "one literal", "one name", "open comment"};
  state.SetLabel(kNames[state.range(0)]);
}

}  // namespace

BENCHMARK(BM_TokenizeHostile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanForSemicolons)->Name("scan for ;");
BENCHMARK(BM_TokenizeScript)->Name("tokenize");

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nscript: %zu bytes of UTF-16\n", Script().size() * 2);
  reporter.Ratio("tokenize a 1 MB script / scan it for \";\"", "tokenize", "scan for ;", 20);
  return 0;
}
