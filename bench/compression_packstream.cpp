// Packed streams, as a backup writes and a restore reads them: 10 MB of text
// packed and unpacked with zlib (level 6) and with Rijndael_256/CTS alone,
// beside the same compression and cipher calls made directly on the same
// blocks into buffers sized once (aim: within 1.1x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/compression/QLVCompression.h"
#include "engine/compression/QLVStreamPacker.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/streams/QLVMemoryStream.h"

namespace {

using namespace qlv;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kBlockSize = TQLVStream::kDefaultBlockSize;
constexpr size_t kSize = 10u << 20;

// Words with varying frequency, like memo text.
const Bytes& Text() {
  static const Bytes text = [] {
    static const char* const kWords[] = {"the ", "vault ", "keeps ", "entries ", "in ", "categories ", "and ",
                                         "each ", "password ", "expires ", "after ", "ninety ", "days, ", "\n"};
    Bytes out;
    std::mt19937 rng(1);
    std::geometric_distribution<int> pick(0.15);
    while (out.size() < kSize) {
      for (const char* w = kWords[static_cast<size_t>(pick(rng)) % std::size(kWords)]; *w; ++w)
        out.push_back(static_cast<uint8_t>(*w));
      if (rng() % 7 == 0) out.push_back(static_cast<uint8_t>('0' + rng() % 10));
    }
    out.resize(kSize);
    return out;
  }();
  return text;
}

TQLVCryptoInfo Cipher(bool on) {
  TQLVCryptoInfo info;
  if (on) {
    info.Password = "correct horse";
    info.CryptoAlgorithm = craRijndael_256;
    info.CryptoMode = acmCTS;
  }
  return info;
}

// Arg 0: zlib, no cipher; arg 1: Rijndael, no compression.
uint8_t Algorithm(const benchmark::State& state) { return state.range(0) == 0 ? acaZLIB : acaNone; }

void BM_PackUnpackStream(benchmark::State& state) {
  const TQLVCryptoInfo info = Cipher(state.range(0) == 1);
  const uint8_t algorithm = Algorithm(state);
  TQLVMemoryStream source, packed, plain;
  source.Write(Text().data(), static_cast<int32_t>(kSize));
  const auto roundTrip = [&] {
    source.SetPosition(0);
    packed.SetPosition(0);
    PackStream(info, algorithm, 6, kBlockSize, source, packed, {});
    packed.SetPosition(0);
    plain.SetPosition(0);
    UnpackStream(info, algorithm, 6, kBlockSize, packed, plain, {});
    benchmark::DoNotOptimize(plain.Buffer());
  };
  // Once untimed, so that both streams have grown to their size, as the
  // reference's buffers are sized before its loop.
  roundTrip();
  for (auto _ : state) roundTrip();
  if (plain.Size() != static_cast<int64_t>(kSize) || !std::equal(Text().begin(), Text().end(), plain.Buffer()))
    state.SkipWithError("round trip failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

// The same calls per block, without streams: compress (or copy and
// encipher) every block into one buffer, then decompress (or decipher)
// every block into another.
void BM_DirectCalls(benchmark::State& state) {
  const TQLVCryptoInfo info = Cipher(state.range(0) == 1);
  const uint8_t algorithm = Algorithm(state);
  const Bytes& text = Text();
  Bytes packed(kSize + kSize / 8), plain(kSize), block, out;
  std::vector<std::pair<size_t, int32_t>> blocks;  // offset in `packed`, plain size
  for (auto _ : state) {
    blocks.clear();
    size_t end = 0;
    for (size_t at = 0; at < kSize; at += kBlockSize) {
      const auto n = static_cast<int32_t>(std::min<size_t>(kBlockSize, kSize - at));
      const std::span<const uint8_t> in(text.data() + at, static_cast<size_t>(n));
      if (algorithm != acaNone) {
        CompressBuffer(algorithm, 6, in, block);
      } else {
        block.assign(in.begin(), in.end());
        EncryptBuffer(info, block);
      }
      std::copy(block.begin(), block.end(), packed.begin() + static_cast<std::ptrdiff_t>(end));
      blocks.emplace_back(end, n);
      end += block.size();
    }
    for (size_t i = 0, at = 0; i < blocks.size(); ++i, at += kBlockSize) {
      const size_t from = blocks[i].first, to = i + 1 < blocks.size() ? blocks[i + 1].first : end;
      const std::span<const uint8_t> stored(packed.data() + from, to - from);
      int32_t size = blocks[i].second;
      if (algorithm != acaNone) {
        DecompressBuffer(algorithm, stored, out, size, true);
      } else {
        out.assign(stored.begin(), stored.end());
        DecryptBuffer(info, out);
      }
      std::copy(out.begin(), out.begin() + size, plain.begin() + static_cast<std::ptrdiff_t>(at));
    }
    benchmark::DoNotOptimize(plain.data());
  }
  if (plain != text) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

BENCHMARK(BM_PackUnpackStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("10 MB packed + unpacked, zlib: streams / direct calls", "BM_PackUnpackStream/0", "BM_DirectCalls/0",
                 1.1);
  reporter.Ratio("10 MB packed + unpacked, Rijndael: streams / direct calls", "BM_PackUnpackStream/1",
                 "BM_DirectCalls/1", 1.1);
  benchmark::Shutdown();
  return 0;
}
