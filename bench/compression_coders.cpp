// Compression throughput on 1 MB of text, next to the libraries called
// directly in the same run: CompressBuffer/DecompressBuffer over zlib (level
// 6) and bzip2 (block size 9) against deflate/inflate and the bzip2 buffer
// calls (aim: within 1.1x); the PPM coder in modes 1, 5 and 9 beside bzip2;
// temporary-file streams written and read in 4 KB pieces with and without
// block encryption; and a 10 MB ZLIB BLOB read in 4 KB pieces against one
// large read (aim: within 2x). After the run the rows print the ratios.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/compression/QLVCompression.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVTemporaryStream.h"

namespace {

using namespace qlv;
using Bytes = std::vector<uint8_t>;

// Words with varying frequency, like memo text; 1 MB unless asked otherwise.
const Bytes& Text(size_t size = 1 << 20) {
  // Kept per size for the whole run, so the generator never runs twice for one size. References
  // into a std::map stay valid when further sizes are added, so benchmarks can hold the result by
  // reference.
  static std::map<size_t, Bytes> cache;
  Bytes& out = cache[size];
  if (out.empty()) {
    static const char* const kWords[] = {"the ",   "vault ",    "keeps ",    "entries ", "in ",     "categories ",
                                         "and ",   "each ",     "password ", "expires ", "after ",  "ninety ",
                                         "days, ", "reminder ", "login ",    "user ",    "master ", "of ",
                                         "a ",     "page ",     "cipher ",   "block ",   "index ",  "\n"};
    // The fixed seed makes the text the same on every run, and a shorter text is a prefix of a
    // longer one.
    std::mt19937 rng(1);
    // Index 0 comes up in 15% of picks, index 1 in 12.75%, and so on down. About 2% of picks land
    // at 24 or above, and the modulo wraps them back into the 24 words.
    std::geometric_distribution<int> pick(0.15);
    while (out.size() < size) {
      const char* w = kWords[static_cast<size_t>(pick(rng)) % std::size(kWords)];
      while (*w) out.push_back(static_cast<uint8_t>(*w++));
      // After about one word in seven a digit follows with no space behind it, so it sticks to the
      // next word, as in "the 7vault ".
      if (rng() % 7 == 0) out.push_back(static_cast<uint8_t>('0' + rng() % 10));
    }
    // The last word usually overshoots. Cutting to the exact size matters to BM_TempStream, which
    // moves whole pieces and has no code for a remainder.
    out.resize(size);
  }
  return out;
}

// Runs the loop; `bytesPerIteration` gives the MB/s column.
template <typename F>
void Measure(benchmark::State& state, size_t bytesPerIteration, F&& body) {
  for (auto _ : state) body();
  // Callers pass the uncompressed size in both directions, so the MB/s of packing and unpacking
  // can be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytesPerIteration));
}

// ---- zlib ----

void BM_CompressBuffer_Zlib6(benchmark::State& state) {
  const Bytes& in = Text();
  Bytes out;
  Measure(state, in.size(), [&] {
    if (!CompressBuffer(acaZLIB, 6, in, out)) state.SkipWithError("compress failed");
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_Direct_Deflate6(benchmark::State& state) {
  const Bytes& in = Text();
  // compressBound is the worst case for these settings, so one deflate call with Z_FINISH can
  // write the whole stream. The buffer is allocated once, outside the timing.
  Bytes out(compressBound(static_cast<uLong>(in.size())));
  Measure(state, in.size(), [&] {
    // Zeroing leaves the allocator hooks null, which makes zlib use its own. Setup and teardown
    // are repeated in each iteration and so are part of the time.
    z_stream zs{};
    // 15 window bits and memory level 8 are zlib's defaults, so this equals a plain deflateInit at
    // level 6 with a zlib header.
    deflateInit2(&zs, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_DecompressBuffer_Zlib(benchmark::State& state) {
  const Bytes& plain = Text();
  Bytes packed, out;
  // Packed once before the timing starts. BM_Direct_Inflate prepares its input with the same call,
  // so both decode the same kind of data.
  CompressBuffer(acaZLIB, 6, plain, packed);
  Measure(state, plain.size(), [&] {
    int32_t size = static_cast<int32_t>(plain.size());
    if (!DecompressBuffer(acaZLIB, packed, out, size, true)) state.SkipWithError("decompress failed");
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_Direct_Inflate(benchmark::State& state) {
  const Bytes& plain = Text();
  Bytes packed, out(plain.size());
  CompressBuffer(acaZLIB, 6, plain, packed);
  Measure(state, plain.size(), [&] {
    // uncompress takes the capacity here and overwrites it with the size produced, so it is set
    // afresh for each call.
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size()));
    benchmark::DoNotOptimize(out.data());
  });
}

// ---- bzip2 ----

void BM_CompressBuffer_BZip9(benchmark::State& state) {
  const Bytes& in = Text();
  Bytes out;
  Measure(state, in.size(), [&] {
    if (!CompressBuffer(acaBZIP, 9, in, out)) state.SkipWithError("compress failed");
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_Direct_BZ2Compress9(benchmark::State& state) {
  const Bytes& in = Text();
  // libbz2 asks for 1% plus 600 bytes over the input to be sure the result fits: 1,048,576 +
  // 10,485 + 600 = 1,059,661 bytes.
  Bytes out(in.size() + in.size() / 100 + 600);
  Measure(state, in.size(), [&] {
    // Capacity on entry, packed size on return. Declared outside the body, it would offer the
    // second iteration only the first one's packed size.
    unsigned size = static_cast<unsigned>(out.size());
    // 9 selects blocks of 900,000 bytes, less than the 1 MB input; the zeros mean no diagnostics
    // and the default work factor.
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                             reinterpret_cast<char*>(const_cast<uint8_t*>(in.data())), static_cast<unsigned>(in.size()),
                             9, 0, 0);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_DecompressBuffer_BZip(benchmark::State& state) {
  const Bytes& plain = Text();
  Bytes packed, out;
  CompressBuffer(acaBZIP, 9, plain, packed);
  Measure(state, plain.size(), [&] {
    int32_t size = static_cast<int32_t>(plain.size());
    if (!DecompressBuffer(acaBZIP, packed, out, size, true)) state.SkipWithError("decompress failed");
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_Direct_BZ2Decompress(benchmark::State& state) {
  const Bytes& plain = Text();
  Bytes packed, out(plain.size());
  CompressBuffer(acaBZIP, 9, plain, packed);
  Measure(state, plain.size(), [&] {
    unsigned size = static_cast<unsigned>(out.size());
    // The first zero picks the faster decoder that uses more memory, the second turns diagnostics
    // off.
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size, reinterpret_cast<char*>(packed.data()),
                               static_cast<unsigned>(packed.size()), 0, 0);
    benchmark::DoNotOptimize(out.data());
  });
}

// ---- PPM ----

void BM_PPMCompress(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const Bytes& in = Text();
  Bytes out;
  Measure(state, in.size(), [&] {
    if (!CompressBuffer(acaPPM, static_cast<uint8_t>(mode), in, out)) state.SkipWithError("compress failed");
  });
  // Plain size over packed size, so higher is better. It comes from the output of the last
  // iteration and is worked out after the timing.
  state.counters["ratio"] = static_cast<double>(in.size()) / static_cast<double>(out.size());
}

void BM_PPMDecompress(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const Bytes& plain = Text();
  Bytes packed, out;
  CompressBuffer(acaPPM, static_cast<uint8_t>(mode), plain, packed);
  Measure(state, plain.size(), [&] {
    int32_t size = static_cast<int32_t>(plain.size());
    // The comparison with the plain text runs only if decoding succeeded, and its time counts
    // towards the result.
    if (!DecompressBuffer(acaPPM, packed, out, size) || out != plain) state.SkipWithError("decompress failed");
  });
}

// ---- temporary-file streams ----

void BM_TempStream(benchmark::State& state) {
  // The arguments are encryption first, then direction, so BM_TempStream/1/0 is the encrypted
  // write and /0/1 the plain read.
  const bool encrypt = state.range(0) != 0;
  const bool read = state.range(1) != 0;
  constexpr int32_t kPiece = 4096;
  const Bytes& data = Text(8 << 20);
  // The switch is global to the process, so the old value is put back at the end for the
  // benchmarks that run later.
  const bool saved = EncryptionInUse();
  SetEncryptionInUse(encrypt);
  TQLVTemporaryStream stream;
  stream.SetSize(TQLVTemporaryStream::kDefaultMemoryLimit + 1);  // into the file
  // Back to empty for the first fill. Growing past the memory limit beforehand keeps the move to
  // the file out of the timing.
  stream.SetSize(0);
  auto writeAll = [&] {
    stream.Seek(0, soBeginning);
    // Each call moves a full piece, so the data size must be a multiple of kPiece; 8 MB makes 2048
    // pieces.
    for (size_t at = 0; at < data.size(); at += kPiece) stream.Write(data.data() + at, kPiece);
  };
  // Gives the read case its data, and means the timed writes overwrite existing content instead of
  // extending the stream.
  writeAll();
  Bytes piece(kPiece);
  Measure(state, data.size(), [&] {
    if (!read) {
      writeAll();
      // Leaves only the lambda, ending this iteration and not the benchmark.
      return;
    }
    // The previous pass left the position at the end, so each one has to rewind first.
    stream.Seek(0, soBeginning);
    for (size_t at = 0; at < data.size(); at += kPiece) stream.Read(piece.data(), kPiece);
    benchmark::DoNotOptimize(piece.data());
  });
  SetEncryptionInUse(saved);
}

// ---- compressed BLOB reads ----

void BM_BLOBRead(benchmark::State& state) {
  const int32_t piece = static_cast<int32_t>(state.range(0));
  const Bytes& data = Text(10 << 20);
  TQLVMemoryStream stream;
  TQLVBLOBDescriptor d;
  d.CompressionAlgorithm = acaZLIB;
  d.CompressionMode = 1;
  {
    TQLVCompressedBLOBStream blob(stream, d, true, false);
    blob.Write(data.data(), static_cast<int32_t>(data.size()));
    // Taken after the write and before the stream goes away, because the readers below need the
    // descriptor of the stored data.
    d = blob.BLOBDescriptor();
  }
  Bytes out(data.size());
  Measure(state, data.size(), [&] {
    // A new reader per iteration starts again at the beginning of the BLOB, so opening it is timed
    // too.
    TQLVCompressedBLOBStream blob(stream, d, false, false);
    // With 4096 this makes 2560 reads, with 10 MB a single one. The minimum shortens the last read
    // for a piece size that does not divide the total.
    for (size_t at = 0; at < out.size(); at += static_cast<size_t>(piece))
      blob.Read(out.data() + at, static_cast<int32_t>(std::min<size_t>(piece, out.size() - at)));
    benchmark::DoNotOptimize(out.data());
  });
}

BENCHMARK(BM_CompressBuffer_Zlib6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Direct_Deflate6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressBuffer_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Direct_Inflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressBuffer_BZip9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Direct_BZ2Compress9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressBuffer_BZip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Direct_BZ2Decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PPMCompress)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PPMDecompress)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);
// The argument pairs become part of the names, as in BM_TempStream/1/0, and the ratios in main
// look them up in that form.
BENCHMARK(BM_TempStream)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);
// 10 << 20 shows up in the name as 10485760, so changing it here means changing the string in main
// as well.
BENCHMARK(BM_BLOBRead)->Arg(4096)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  // The ratios need this reporter to have seen the results, so they come after the run.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Names must match the registered benchmarks exactly. The closing number is the aim, left out
  // where a ratio is only informative.
  reporter.Ratio("zlib compress: CompressBuffer / deflate", "BM_CompressBuffer_Zlib6", "BM_Direct_Deflate6", 1.1);
  reporter.Ratio("zlib decompress: DecompressBuffer / inflate", "BM_DecompressBuffer_Zlib", "BM_Direct_Inflate", 1.1);
  reporter.Ratio("bzip2 compress: CompressBuffer / libbz2", "BM_CompressBuffer_BZip9", "BM_Direct_BZ2Compress9", 1.1);
  reporter.Ratio("bzip2 decompress: DecompressBuffer / libbz2", "BM_DecompressBuffer_BZip", "BM_Direct_BZ2Decompress",
                 1.1);
  // Every PPM mode is set against the same bzip2 run at block size 9, so the three ratios can be
  // compared with each other.
  for (const char* mode : {"1", "5", "9"}) {
    reporter.Ratio(std::string("PPM compress mode ") + mode + " / bzip2", std::string("BM_PPMCompress/") + mode,
                   "BM_Direct_BZ2Compress9");
    reporter.Ratio(std::string("PPM decompress mode ") + mode + " / bzip2", std::string("BM_PPMDecompress/") + mode,
                   "BM_Direct_BZ2Decompress");
  }
  reporter.Ratio("Temporary stream write, encrypted / plain", "BM_TempStream/1/0", "BM_TempStream/0/0");
  reporter.Ratio("Temporary stream read, encrypted / plain", "BM_TempStream/1/1", "BM_TempStream/0/1");
  reporter.Ratio("BLOB read, 4 KB pieces / one read", "BM_BLOBRead/4096", "BM_BLOBRead/10485760", 2.0);
  benchmark::Shutdown();
  return 0;
}
