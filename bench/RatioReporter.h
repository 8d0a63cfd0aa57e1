// The console reporter of the benchmark programs, and the ratio rows they
// print after the run.
//
// Every ratio is our time divided by the reference's (below 1: ours is
// faster), each time the best over the repetitions of its benchmark. The
// time is CPU time per iteration: the machine is shared, and CPU time leaves
// out the time other programs hold the processor, which real time would add
// to whichever benchmark they happened to hit. None of the code measured
// here waits on anything but memory and the file system cache.
//
// With QLV_BENCH_SUMMARY naming a file, every row is appended there too
// (tab-separated: label, ours, reference, ratio, aim, met), for the closing
// table of scripts/bench.sh.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchmark::internal {
// The library's own reading of --benchmark_color and
// --benchmark_counters_tabular (exported by the library, though its public
// header does not declare it), so that a custom reporter honours them like
// the default one does.
ConsoleReporter::OutputOptions GetOutputOptions(bool force_no_color);
}  // namespace benchmark::internal

namespace qlv::bench {

// Parses the command line, with `repetitions` repetitions of every benchmark
// run in random order across benchmarks (so that a busy spell of the machine
// does not fall on one side of a pair only), unless the command line says
// otherwise. False after an unknown argument (the library has said which).
inline bool Initialize(int argc, char** argv, int repetitions) {
  std::vector<char*> args(argv, argv + argc);
  const auto given = [&](const std::string& flag) {
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]).rfind(flag, 0) == 0) return true;
    }
    return false;
  };
  std::string reps = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (!given("--benchmark_repetitions")) args.push_back(reps.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  return !benchmark::ReportUnrecognizedArguments(n, args.data());
}

// "812 ns", "12.3 us", "4.56 ms", "1.23 s".
inline std::string FormatTime(double ns) {
  char text[32];
  if (ns < 1e3) {
    std::snprintf(text, sizeof text, "%.1f ns", ns);
  } else if (ns < 1e6) {
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  } else if (ns < 1e9) {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f s", ns / 1e9);
  }
  return text;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Construct after Initialize: the output options come from the flags.
  RatioReporter() : ConsoleReporter(benchmark::internal::GetOutputOptions(false)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations <= 0) continue;
      const double unit = benchmark::GetTimeUnitMultiplier(r.time_unit);
      const double ns = r.GetAdjustedCPUTime() * 1e9 / unit;
      auto [best, fresh] = bestNs_.emplace(r.benchmark_name(), ns);
      if (!fresh) best->second = std::min(best->second, ns);
      allNs_[r.benchmark_name()].push_back(ns);
      samples_[r.run_name.function_name].emplace_back(r.GetAdjustedRealTime() * 1e9 / unit, ns);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The best CPU time per iteration of `name` in nanoseconds; 0 when it did
  // not run.
  double BestNs(const std::string& name) const {
    auto it = bestNs_.find(name);
    return it == bestNs_.end() ? 0.0 : it->second;
  }

  // The median CPU time per iteration of `name` over its repetitions; 0
  // when it did not run.
  double MedianNs(const std::string& name) const {
    auto it = allNs_.find(name);
    if (it == allNs_.end() || it->second.empty()) return 0.0;
    std::vector<double> times = it->second;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }

  // The row of the best times and one of the medians, labelled so.
  void RatioBestAndMedian(const std::string& label, const std::string& ours, const std::string& reference,
                          double aim = 0) {
    Ratio(label, ours, reference, aim);
    RatioOf(label + " (median)", MedianNs(ours), MedianNs(reference));
  }

  // Wall-clock and CPU time per iteration in nanoseconds, one pair per
  // repetition, of the benchmark registered as `name`.
  const std::vector<std::pair<double, double>>& Samples(const std::string& name) const {
    static const std::vector<std::pair<double, double>> none;
    auto it = samples_.find(name);
    return it == samples_.end() ? none : it->second;
  }

  // The heading of the ratio rows, for a program that passes RatioOf
  // times of another kind than the best CPU time.
  void SetRatioTitle(std::string title) { ratioTitle_ = std::move(title); }

  // One row for two benchmarks of this run: `aim` is the largest ratio
  // aimed at, 0 for none. Nothing when either did not run (filtered out).
  void Ratio(const std::string& label, const std::string& ours, const std::string& reference, double aim = 0) {
    RatioOf(label, BestNs(ours), BestNs(reference), aim);
  }

  // One row for two times measured some other way, in nanoseconds.
  void RatioOf(const std::string& label, double oursNs, double referenceNs, double aim = 0) {
    if (oursNs <= 0 || referenceNs <= 0) return;
    if (!headerDone_) {
      std::printf("\n%-72s %11s %11s %7s %5s %4s\n", ratioTitle_.c_str(), "ours", "reference",
                  "ratio", "aim", "met");
      headerDone_ = true;
    }
    // Decided on the figure shown, so that a row never reads "1.10 no".
    const double ratio = std::round(oursNs / referenceNs * 100) / 100;
    char aimText[16] = "-";
    if (aim > 0) std::snprintf(aimText, sizeof aimText, "%.2f", aim);
    const char* met = aim <= 0 ? "-" : ratio <= aim ? "yes" : "no";
    std::printf("%-72s %11s %11s %7.2f %5s %4s\n", label.c_str(), FormatTime(oursNs).c_str(),
                FormatTime(referenceNs).c_str(), ratio, aimText, met);
    std::fflush(stdout);
    if (const char* path = std::getenv("QLV_BENCH_SUMMARY"); path != nullptr && *path != '\0') {
      if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\t%s\t%s\t%.2f\t%s\t%s\n", label.c_str(), FormatTime(oursNs).c_str(),
                     FormatTime(referenceNs).c_str(), ratio, aimText, met);
        std::fclose(f);
      }
    }
  }

 private:
  std::map<std::string, double> bestNs_;
  std::map<std::string, std::vector<double>> allNs_;
  std::map<std::string, std::vector<std::pair<double, double>>> samples_;
  std::string ratioTitle_ = "our time / reference time (best CPU time)";
  bool headerDone_ = false;
};

}  // namespace qlv::bench
