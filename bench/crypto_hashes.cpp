// Throughput of RIPEMD-128 and RIPEMD-256 against Crypto++ on the same
// messages: a 16-byte password (hashed whenever a record's key is
// prepared), a 4,096-byte page and 1 MB. The rows print our time over
// Crypto++'s (aim: within 1.5x).
#include <benchmark/benchmark.h>
#include <cryptopp/ripemd.h>

#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/crypto/HashRipeMD.h"

namespace {

using namespace qlv;

// The seed is fixed, so for a given size Ours and Cryptopp hash the same message.
std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937 rng(5);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The static call takes the whole message and returns the digest as a string, so each iteration
// also pays for building and destroying that string.
template <class H>
void Ours(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string d = H::CalcBuffer(data.data(), static_cast<int32_t>(data.size()));
    benchmark::DoNotOptimize(d.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// One hash object serves all iterations: CalculateDigest restarts it after each digest, so no
// state carries over to the next message. The digest goes into a stack array sized by the
// algorithm, with no string to build.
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

// Name replaces the default name, and the library appends the argument, giving for example
// "Ours/RIPEMD-128/4096". The lookup in main builds the same strings, so a renamed benchmark or
// changed size must be changed there too.
BENCHMARK_TEMPLATE(Ours, THash_RipeMD128)->Name("Ours/RIPEMD-128")->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(Cryptopp, CryptoPP::RIPEMD128)->Name("Crypto++/RIPEMD-128")->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(Ours, THash_RipeMD256)->Name("Ours/RIPEMD-256")->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(Cryptopp, CryptoPP::RIPEMD256)->Name("Crypto++/RIPEMD-256")->Arg(16)->Arg(4096)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Two algorithms at three sizes give six rows; "1048576" is the 1 << 20 argument as it appears
  // in the names.
  for (const char* alg : {"RIPEMD-128", "RIPEMD-256"}) {
    for (const char* size : {"16", "4096", "1048576"}) {
      reporter.Ratio(std::string(alg) + ", " + size + " bytes / Crypto++", std::string("Ours/") + alg + "/" + size,
                     std::string("Crypto++/") + alg + "/" + size, 1.5);
    }
  }
  benchmark::Shutdown();
  return 0;
}
