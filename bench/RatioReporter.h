// The console reporter of the benchmarks that print a figure against a
// reference after the run: it remembers, per benchmark name, the throughput
// and the best time of the runs, so the ratio lines can be printed at the
// end of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace qlv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations <= 0) continue;
      const std::string name = r.benchmark_name();
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) bytesPerSecond_[name] = it->second.value;
      // On a shared machine the minimum over repetitions is the stable figure.
      const double t = r.GetAdjustedRealTime();
      auto [best, fresh] = bestTime_.emplace(name, t);
      if (!fresh) best->second = std::min(best->second, t);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Bytes per second of the last run of `name`; 0 when it did not run.
  double BytesPerSecond(const std::string& name) const { return Find(bytesPerSecond_, name); }
  double MBps(const std::string& name) const { return BytesPerSecond(name) / 1e6; }
  // The best time per iteration of `name` in the benchmark's time unit; 0
  // when it did not run.
  double BestTime(const std::string& name) const { return Find(bestTime_, name); }

 private:
  static double Find(const std::map<std::string, double>& m, const std::string& name) {
    auto it = m.find(name);
    return it == m.end() ? 0.0 : it->second;
  }

  std::map<std::string, double> bytesPerSecond_;
  std::map<std::string, double> bestTime_;
};

}  // namespace qlv::bench
