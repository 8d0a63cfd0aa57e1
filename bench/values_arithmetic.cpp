// Speed of value arithmetic, comparison, LIKE and date differences.
//
// Addition and comparison run in place on typed values (int, double,
// currency, date-time), the way the expression engine evaluates a node.
// LIKE matches a 100-character text against a two-"%" pattern, and runs
// this matcher's worst case (see BM_LikeWorstCase). DateDiff spans 1 and
// 100 years in days and in seconds; the 100-year figure is printed over the
// 1-year one, which shows the cost does not grow with the span (a ratio
// near 1).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchTiming.h"
#include "bench/RatioReporter.h"
#include "engine/values/QLVDateArithmetic.h"
#include "engine/values/QLVLike.h"
#include "engine/values/QLVVariantArithmetic.h"
#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVText.h"

namespace {

using namespace qlv;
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

// The matcher keeps only the last "%" as its resume point, so its worst case
// is a pattern whose part after that "%" matches almost everywhere and then
// fails: "%" + m x "a" + "b%" against n x "a" tries every start position and
// matches m characters at each before the "b" fails. Its bound is n x (m + 3)
// character steps: here 10,000 x 1,003 (about 10^7), and 1,000 x 103 for the
// smaller case, so the two times should differ by about the ratio of bounds.
void BM_LikeWorstCase(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0)), m = static_cast<size_t>(state.range(1));
  const std::string text(n, 'a');
  const std::string pattern = "%" + std::string(m, 'a') + "b%";
  bool matched = true;
  for (auto _ : state) {
    matched = MatchAnsiLikePattern(text, pattern, false);
    benchmark::DoNotOptimize(matched);
  }
  const double bound = static_cast<double>(n) * static_cast<double>(pattern.size());
  state.counters["bound_steps"] = bound;
  state.counters["time_per_bound_step"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * bound,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  state.SetLabel("\"%\" + " + std::to_string(m) + " x \"a\" + \"b%\" on " + std::to_string(n) + " x 'a'" +
                 (matched ? ", match (wrong)" : ", no match"));
}

BENCHMARK(BM_LikeWorstCase)->Args({1000, 100})->Args({10000, 1000})->Unit(benchmark::kMillisecond);

void BM_DateDiff(benchmark::State& state, TQLVDatePart part, int32_t years) {
  double from = 0, to = 0;
  TryEncodeDate(1950, 3, 17, from);
  TryEncodeDate(1950 + years, 9, 2, to);
  TQLVVariant result, start(bftDateTime), end(bftDateTime);
  start.SetAsTDateTime(from + 0.25);
  end.SetAsTDateTime(to + 0.75);
  for (auto _ : state) {
    DateDiff(result, part, start, end);
    benchmark::DoNotOptimize(result.PData());
  }
  NsPerOp(state);
  // 100 years of seconds pass 2^31: the result is null, found as fast.
  state.SetLabel(result.IsNull() ? "null (beyond 32 bits)" : std::to_string(result.AsInteger()) + " units");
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

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("DateDiff in days, 100 years / 1 year", "BM_DateDiff/Days100Years", "BM_DateDiff/Days1Year");
  reporter.Ratio("DateDiff in seconds, 100 years / 1 year", "BM_DateDiff/Seconds100Years", "BM_DateDiff/Seconds1Year");
  benchmark::Shutdown();
  return 0;
}
