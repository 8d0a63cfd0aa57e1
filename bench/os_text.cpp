// Cost of the engine's text comparison against a bare ICU collator call on
// the same two 20-character strings: the wrapper should add next to nothing.
#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <string>

#include "bench/RatioReporter.h"
#include "platform/os/QLVText.h"

namespace {

// Times single comparisons of one fixed pair of strings, through the engine's wrappers and through
// ICU directly. Collators and converted strings are prepared before each loop, so only the
// comparison is measured. There are two pairs, one with an umlaut and one in plain ASCII, and each
// wrapper is set against the ICU run on its own pair. The strings agree up to "Ma" or its umlaut
// form, so a comparison has to work through most of the common prefix before "i" meets "r".
const std::u16string kA = u"Kontoauszug Mai 2024";
const std::u16string kB = u"Kontoauszug M\u00E4rz 202";

void BM_IcuStrcoll(benchmark::State& state) {
  // ICU calls return at once when the status passed in already holds a failure, so it must start
  // at zero; one variable then carries an error through the whole setup.
  UErrorCode err = U_ZERO_ERROR;
  UCollator* coll = ucol_open("root", &err);
  // Spaces and punctuation count as characters in their own right instead of being skipped.
  ucol_setAttribute(coll, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
  ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_TERTIARY, &err);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ucol_strcoll(coll, kA.data(), static_cast<int32_t>(kA.size()), kB.data(), static_cast<int32_t>(kB.size())));
  }
  ucol_close(coll);
  // The rate is iterations per second, and inverting it gives seconds per comparison: 100 million
  // in 2 s is 50 million per second, shown as 20n.
  state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CompareWide(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qlv::CompareWide(kA, kB, false));
  state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CompareWideCaseInsensitive(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qlv::CompareWide(kA, kB, true));
  state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CompareAnsi(benchmark::State& state) {
  // Converted ahead of the loop, so that the conversion is not part of the time.
  const std::string a = qlv::WideToAnsi(kA);
  const std::string b = qlv::WideToAnsi(kB);
  for (auto _ : state) benchmark::DoNotOptimize(qlv::CompareAnsi(a, b, false));
  state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Plain ASCII, the commonest key text.
void BM_CompareAnsiAscii(benchmark::State& state) {
  const std::string a = "Kontoauszug Mai 2024";
  const std::string b = "Kontoauszug Marz 202";
  for (auto _ : state) benchmark::DoNotOptimize(qlv::CompareAnsi(a, b, false));
}

void BM_IcuStrcollAscii(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* coll = ucol_open("root", &status);
  ucol_setAttribute(coll, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_TERTIARY, &status);
  // The same text as in BM_CompareAnsiAscii, but in UTF-16, which ucol_strcoll takes.
  const std::u16string a = u"Kontoauszug Mai 2024";
  const std::u16string b = u"Kontoauszug Marz 202";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ucol_strcoll(coll, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size())));
  }
  ucol_close(coll);
}

BENCHMARK(BM_IcuStrcoll);
BENCHMARK(BM_IcuStrcollAscii);
BENCHMARK(BM_CompareAnsiAscii);
BENCHMARK(BM_CompareWide);
BENCHMARK(BM_CompareWideCaseInsensitive);
BENCHMARK(BM_CompareAnsi);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("CompareWide / ICU ucol_strcoll", "BM_CompareWide", "BM_IcuStrcoll");
  reporter.Ratio("CompareWide ignoring case / ICU ucol_strcoll", "BM_CompareWideCaseInsensitive", "BM_IcuStrcoll");
  reporter.Ratio("CompareAnsi / ICU ucol_strcoll", "BM_CompareAnsi", "BM_IcuStrcoll");
  reporter.Ratio("CompareAnsi, ASCII / ICU ucol_strcoll of the same", "BM_CompareAnsiAscii", "BM_IcuStrcollAscii");
  benchmark::Shutdown();
  return 0;
}
