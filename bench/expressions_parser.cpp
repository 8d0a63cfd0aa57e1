// Parsing a 2 KB filter, tokenizing included, beside SQLite's
// sqlite3_prepare_v2 of a SELECT with the same expression over a table of
// those columns (which also resolves the names, as our binding does
// later). Both dialects read the text alike: comparisons, arithmetic,
// parentheses, AND/OR/NOT, IN lists, BETWEEN, LIKE, CASE and a few
// functions. A chain of 10,000 terms and 10,000 IN elements show the parse
// stays linear.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench/RatioReporter.h"
#include "engine/expressions/QLVExprParser.h"

namespace {

std::string MakeExpression(size_t bytes) {
  std::mt19937 rng(7);
  const auto pick = [&](std::initializer_list<const char*> words) {
    return std::string(words.begin()[rng() % words.size()]);
  };
  const auto column = [&] { return pick({"a", "b", "c", "d"}); };
  const auto number = [&] { return std::to_string(rng() % 1000); };
  std::string text;
  // Appended part after part: g++ 12 warns wrongly about "(" + string.
  const auto add = [&](std::initializer_list<std::string> parts) {
    for (const std::string& part : parts) text += part;
  };
  while (text.size() < bytes) {
    if (!text.empty()) add({pick({" AND ", " OR "})});
    switch (rng() % 7) {
      case 0: add({"(", column(), " + ", column(), " * ", number(), " > ", number(), ")"}); break;
      case 1: add({"(name LIKE '", pick({"x", "ab", "Q"}), "%')"}); break;
      case 2: add({"(", column(), " IN (", number(), ", ", number(), ", ", number(), "))"}); break;
      case 3: add({"(", column(), " BETWEEN ", number(), " AND ", number(), ")"}); break;
      case 4:
        add({"(CASE WHEN ", column(), " > ", number(), " THEN ", column(), " ELSE ", column(), " END <> ", number(),
             ")"});
        break;
      case 5: add({"(ABS(", column(), " - ", column(), ") <= COALESCE(", column(), ", ", number(), "))"}); break;
      default: add({"(NOT (UPPER(name) = 'ABC') AND LENGTH(name) >= ", number(), ")"}); break;
    }
  }
  return text;
}

const std::string& Expression() {
  static const std::string text = MakeExpression(2048);
  return text;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void ParseOurs(benchmark::State& state, const std::u16string& text) {
  const qlv::TQLVExprParseContext context;
  for (auto _ : state) {
    qlv::TQLVExprNodePtr node = qlv::ParseFilterText(text, nullptr, context);
    benchmark::DoNotOptimize(node.get());
  }
}

void BM_ParseOurs(benchmark::State& state) { ParseOurs(state, Wide(Expression())); }

void BM_PrepareSQLite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER, d INTEGER, name TEXT)", nullptr, nullptr, nullptr);
  const std::string sql = "SELECT count(*) FROM t WHERE " + Expression();
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}

// 10,000 terms of one chain, and an IN list of 10,000 elements.
void BM_ParseLong(benchmark::State& state) {
  std::string text = state.range(0) == 0 ? "a" : "a IN (0";
  for (int i = 1; i < 10000; ++i) {
    text += state.range(0) == 0 ? " + " : ", ";
    text += std::to_string(i);
  }
  if (state.range(0) != 0) text += ")";
  state.SetLabel(state.range(0) == 0 ? "10,000 terms" : "10,000 IN elements");
  ParseOurs(state, Wide(text));
}

}  // namespace

BENCHMARK(BM_ParseOurs)->Name("parse 2 KB filter")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareSQLite)->Name("sqlite3_prepare_v2 2 KB filter")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseLong)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nexpression: %zu bytes\n", Expression().size());
  reporter.Ratio("parse a 2 KB filter / sqlite3_prepare_v2 of it", "parse 2 KB filter",
                 "sqlite3_prepare_v2 2 KB filter", 1);
  return 0;
}
