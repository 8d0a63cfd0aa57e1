// Per-iteration figures shared by the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace qlv::bench {

// Reports the time per iteration as the counter "ns_per_op".
inline void NsPerOp(benchmark::State& state) {
  state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Wall time per iteration of the loop just run, for the ratio labels.
inline double Elapsed(std::chrono::steady_clock::time_point t0, benchmark::State& state) {
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  return state.iterations() ? ns / static_cast<double>(state.iterations()) : 0;
}

}  // namespace qlv::bench
