// Throughput of RIPEMD-128 and RIPEMD-256 against Crypto++ on the same
// messages: a 16-byte password (hashed for every page of a database with a
// password), a 4,096-byte page and 1 MB. The last lines print each of our
// figures over Crypto++'s (1.0 = as fast; the aim is 0.67 or better).
#include <benchmark/benchmark.h>
#include <cryptopp/ripemd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/crypto/HashRipeMD.h"

namespace {

using namespace qlv;

std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937 rng(5);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

template <class H>
void Ours(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string d = H::CalcBuffer(data.data(), static_cast<int32_t>(data.size()));
    benchmark::DoNotOptimize(d.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

template <class H>
void Cryptopp(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
  H h;
  CryptoPP::byte d[H::DIGESTSIZE];
  for (auto _ : state) {
    h.CalculateDigest(d, data.data(), data.size());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK_TEMPLATE(Ours, THash_RipeMD128)->Name("Ours/RIPEMD-128")->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(Cryptopp, CryptoPP::RIPEMD128)->Name("Crypto++/RIPEMD-128")->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(Ours, THash_RipeMD256)->Name("Ours/RIPEMD-256")->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(Cryptopp, CryptoPP::RIPEMD256)->Name("Crypto++/RIPEMD-256")->Arg(16)->Arg(4096)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-28s %10s %-30s %10s %7s\n", "ours", "MB/s", "reference", "MB/s", "ratio");
  for (const char* alg : {"RIPEMD-128", "RIPEMD-256"}) {
    for (const char* size : {"16", "4096", "1048576"}) {
      const std::string ours = std::string("Ours/") + alg + "/" + size;
      const std::string ref = std::string("Crypto++/") + alg + "/" + size;
      const double a = reporter.MBps(ours), b = reporter.MBps(ref);
      if (a <= 0 || b <= 0) continue;
      std::printf("%-28s %10.1f %-30s %10.1f %7.2f\n", ours.c_str(), a, ref.c_str(), b, a / b);
    }
  }
  return 0;
}
