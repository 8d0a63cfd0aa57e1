// Per-iteration figures shared by the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

namespace qlv::bench {

// Reports the time per iteration as the counter "ns_per_op".
inline void NsPerOp(benchmark::State& state) {
  state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace qlv::bench
