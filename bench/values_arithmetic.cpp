// Speed of value arithmetic, comparison, LIKE and date differences.
//
// Addition and comparison run in place on typed values (int, double,
// currency, date-time), the way the expression engine evaluates a node.
// LIKE matches a 100-character text against a two-"%" pattern, and texts of
// 100 and 10,000 characters against a pattern that is exponential for a
// backtracking matcher. DateDiff
// spans 1 and 100 years in days and in seconds; the 100-year figure is
// printed against the 1-year one, which shows the cost does not grow with
// the span (a ratio near 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/BenchTiming.h"
#include "engine/values/QLVDateArithmetic.h"
#include "engine/values/QLVLike.h"
#include "engine/values/QLVVariantArithmetic.h"
#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVText.h"

namespace {

using namespace qlv;
using qlv::bench::Elapsed;
using qlv::bench::NsPerOp;

void MakeOperands(TQLVBaseFieldType t, TQLVVariant& a, TQLVVariant& b) {
  a.Clear(t);
  b.Clear(t);
  switch (t) {
    case bftSignedInt32:
      a.SetAsInteger(1);
      b.SetAsInteger(3);
      break;
    case bftDouble:
      a.SetAsDouble(1.5);
      b.SetAsDouble(0.25);
      break;
    case bftCurrency:
      a.SetAsCurrency(10.5);
      b.SetAsCurrency(0.01);
      break;
    default:
      a.SetAsQLVDateTime({738000, 1000});
      b.SetAsQLVDateTime({0, 1});
      break;
  }
}

void BM_Add(benchmark::State& state, TQLVBaseFieldType t) {
  TQLVVariant a, b;
  MakeOperands(t, a, b);
  for (auto _ : state) {
    Add(a, b);
    benchmark::DoNotOptimize(a.PData());
  }
  NsPerOp(state);
}

void BM_Compare(benchmark::State& state, TQLVBaseFieldType t) {
  TQLVVariant a, b;
  MakeOperands(t, a, b);
  for (auto _ : state) benchmark::DoNotOptimize(a.Compare(b));
  NsPerOp(state);
}

BENCHMARK_CAPTURE(BM_Add, Int32, bftSignedInt32);
BENCHMARK_CAPTURE(BM_Add, Double, bftDouble);
BENCHMARK_CAPTURE(BM_Add, Currency, bftCurrency);
BENCHMARK_CAPTURE(BM_Add, DateTime, bftDateTime);
BENCHMARK_CAPTURE(BM_Compare, Int32, bftSignedInt32);
BENCHMARK_CAPTURE(BM_Compare, Double, bftDouble);
BENCHMARK_CAPTURE(BM_Compare, Currency, bftCurrency);
BENCHMARK_CAPTURE(BM_Compare, DateTime, bftDateTime);

// 100 characters; the pattern's literal parts sit near the end so the
// matcher scans the whole text.
const std::string kText =
    "Kontoauszug Mai 2024 Miete, Strom, Wasser, Versicherung, Internet, Telefon und Rundfunkbeitrag. Ende";
const std::string kPattern = "%rundfunk%ende";

void BM_Like(benchmark::State& state, bool wide, bool caseInsensitive) {
  const std::u16string wText = AnsiToWide(kText), wPattern = AnsiToWide(kPattern);
  bool matched = false;
  for (auto _ : state) {
    matched = wide ? MatchWideLikePattern(wText, wPattern, caseInsensitive)
                   : MatchAnsiLikePattern(kText, kPattern, caseInsensitive);
    benchmark::DoNotOptimize(matched);
  }
  NsPerOp(state);
  state.SetLabel(std::to_string(kText.size()) + " chars, " + (matched ? "match" : "no match"));
}

BENCHMARK_CAPTURE(BM_Like, Ansi, false, false);
BENCHMARK_CAPTURE(BM_Like, AnsiNoCase, false, true);
BENCHMARK_CAPTURE(BM_Like, Wide, true, false);
BENCHMARK_CAPTURE(BM_Like, WideNoCase, true, true);

// Patterns that drive a backtracking matcher into exponential time, on a
// text of n characters: the cost here stays within n times the pattern.
void BM_LikeWorstCase(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  const std::string pattern = "%a%a%a%a%a%a%a%a%b";
  for (auto _ : state) benchmark::DoNotOptimize(MatchAnsiLikePattern(text, pattern, false));
  NsPerOp(state);
  state.SetLabel("\"" + pattern + "\" on " + std::to_string(text.size()) + " x 'a'");
}

BENCHMARK(BM_LikeWorstCase)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

double gOneYearNs[2] = {0, 0};

void BM_DateDiff(benchmark::State& state, TQLVDatePart part, int32_t years) {
  double from = 0, to = 0;
  TryEncodeDate(1950, 3, 17, from);
  TryEncodeDate(1950 + years, 9, 2, to);
  TQLVVariant result, start(bftDateTime), end(bftDateTime);
  start.SetAsTDateTime(from + 0.25);
  end.SetAsTDateTime(to + 0.75);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DateDiff(result, part, start, end);
    benchmark::DoNotOptimize(result.PData());
  }
  const double ns = Elapsed(t0, state);
  NsPerOp(state);
  const int slot = part == dpDAY ? 0 : 1;
  // 100 years of seconds pass 2^31: the result is null, found as fast.
  std::string label = result.IsNull() ? "null (beyond 32 bits)" : std::to_string(result.AsInteger()) + " units";
  if (years == 1)
    gOneYearNs[slot] = ns;
  else if (gOneYearNs[slot] > 0)
    label += ", " + std::to_string(ns / gOneYearNs[slot]).substr(0, 4) + "x the 1-year span";
  state.SetLabel(label);
}

BENCHMARK_CAPTURE(BM_DateDiff, Days1Year, dpDAY, 1);
BENCHMARK_CAPTURE(BM_DateDiff, Days100Years, dpDAY, 100);
BENCHMARK_CAPTURE(BM_DateDiff, Seconds1Year, dpSECOND, 1);
BENCHMARK_CAPTURE(BM_DateDiff, Seconds100Years, dpSECOND, 100);

void BM_DateAdd(benchmark::State& state, TQLVDatePart part, int32_t number) {
  TQLVVariant v(bftDateTime);
  double d = 0;
  TryEncodeDate(1950, 3, 17, d);
  for (auto _ : state) {
    v.Clear(bftDateTime);
    v.SetAsTDateTime(d);
    DateAdd(v, part, number);
    benchmark::DoNotOptimize(v.PData());
  }
  NsPerOp(state);
}

BENCHMARK_CAPTURE(BM_DateAdd, Month, dpMONTH, 1);
BENCHMARK_CAPTURE(BM_DateAdd, TwoBillionMSecs, dpMILLISECOND, 2000000000);

}  // namespace

BENCHMARK_MAIN();
