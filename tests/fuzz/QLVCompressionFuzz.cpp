// zlib and bzip2 through the engine's dispatch against the libraries called
// directly. Any bytes decompress exactly when the library finishes a
// stream from them, to the library's bytes, within a size bound when one is
// given; any bytes compress to the library's own stream at that level,
// which decompresses back to them.
#include <bzlib.h>
#include <zlib.h>

#include <optional>

#include "FuzzSupport.h"
#include "engine/compression/QLVCompression.h"

namespace qlv::fuzz {

namespace {

// Past this much output a stream is not decoded without a bound: it costs
// the run more than it tells.
constexpr size_t kOracleCap = size_t{1} << 20;

// The library's reading of one stream: its bytes when the stream ends
// within `in`, nullopt when it fails or stops early; `capped` when it went
// on past kOracleCap.
std::optional<Bytes> ZlibOracle(std::span<const uint8_t> in, bool& capped) {
  z_stream zs{};
  if (inflateInit2(&zs, 15) != Z_OK) Fail("inflateInit2");
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  Bytes out;
  int rc = Z_OK;
  while (rc == Z_OK && out.size() <= kOracleCap) {
    uint8_t chunk[65536];
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) break;
  }
  inflateEnd(&zs);
  capped = rc == Z_OK && out.size() > kOracleCap;
  return rc == Z_STREAM_END ? std::optional(out) : std::nullopt;
}

std::optional<Bytes> BZip2Oracle(std::span<const uint8_t> in, bool& capped) {
  bz_stream bs{};
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) Fail("BZ2_bzDecompressInit");
  bs.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
  bs.avail_in = static_cast<unsigned>(in.size());
  Bytes out;
  int rc = BZ_OK;
  while (rc == BZ_OK && out.size() <= kOracleCap) {
    char chunk[65536];
    bs.next_out = chunk;
    bs.avail_out = sizeof chunk;
    rc = BZ2_bzDecompress(&bs);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - bs.avail_out));
    if (rc == BZ_OK && bs.avail_in == 0 && bs.avail_out != 0) break;
  }
  BZ2_bzDecompressEnd(&bs);
  capped = rc == BZ_OK && out.size() > kOracleCap;
  return rc == BZ_STREAM_END ? std::optional(out) : std::nullopt;
}

std::optional<Bytes> ZlibCompressed(std::span<const uint8_t> in, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  Bytes out(deflateBound(&zs, static_cast<uLong>(in.size())));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? std::optional(out) : std::nullopt;
}

std::optional<Bytes> BZip2Compressed(std::span<const uint8_t> in, int blockSize) {
  Bytes out(in.size() + in.size() / 100 + 600);
  auto size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                               reinterpret_cast<char*>(const_cast<uint8_t*>(in.data())),
                               static_cast<unsigned>(in.size()), blockSize, 0, 0) != BZ_OK)
    return std::nullopt;
  out.resize(size);
  return out;
}

// The input as a stream to decompress.
void CheckDecompress(uint8_t algorithm, std::span<const uint8_t> stream, int32_t expected, bool sizeIsLimit) {
  bool capped = false;
  const std::optional<Bytes> oracle = algorithm == acaZLIB ? ZlibOracle(stream, capped) : BZip2Oracle(stream, capped);
  if (!capped || sizeIsLimit) {
    Bytes out;
    int32_t size = expected;
    const bool ok = DecompressBuffer(algorithm, stream, out, size, sizeIsLimit);
    const bool fits = oracle && !oracle->empty() && (!sizeIsLimit || oracle->size() <= static_cast<size_t>(expected));
    Expect(ok == fits, "a stream decompresses exactly when the library ends it within the bound");
    Expect(ok ? out == *oracle && size == static_cast<int32_t>(out.size()) : out.empty() && size == 0,
           "a stream decompresses to the library's bytes");
  }
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  const std::string text = "the vault keeps entries in categories and each password expires after ninety days ";
  std::string plain;
  for (int i = 0; i < 8; ++i) plain += text;
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  for (uint8_t algorithm : {acaZLIB, acaBZIP}) {
    for (uint8_t mode : {1, 9}) {
      Bytes packed;
      CompressBuffer(algorithm, mode, bytes, packed);
      // Algorithm and leg, mode and bound flag, the bound, the stream.
      Bytes seed{static_cast<uint8_t>(algorithm - 1), static_cast<uint8_t>(mode << 1 | (mode == 9))};
      PutInt<uint16_t>(seed, static_cast<uint16_t>(plain.size()));
      Put(seed, packed);
      seeds.push_back(seed);
    }
    Bytes data{static_cast<uint8_t>(algorithm - 1 + 2), 6 << 1, 0, 0};
    PutChars(data, text);
    seeds.push_back(data);
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const uint8_t which = in.Byte();
  const bool zlib = (which & 1) == 0;
  const bool compress = (which & 2) != 0;
  const uint8_t algorithm = zlib ? acaZLIB : acaBZIP;
  const uint8_t flags = in.Byte();
  const bool sizeIsLimit = (flags & 1) != 0;
  const auto mode = static_cast<uint8_t>((flags >> 1) % 11);
  const int32_t expected = in.Int<uint16_t>();
  const auto stream = in.Rest();

  if (!compress) {
    CheckDecompress(algorithm, stream, expected, sizeIsLimit);
    return;
  }
  // The input as data to compress (a leg of its own: bzip2's block memory
  // makes it the slow one).
  Bytes packed;
  const bool ok = CompressBuffer(algorithm, mode, stream, packed);
  const std::optional<Bytes> library = stream.empty() || (!zlib && mode == 0) || mode > 9
                                           ? std::nullopt
                                           : (zlib ? ZlibCompressed(stream, mode) : BZip2Compressed(stream, mode));
  Expect(ok == library.has_value(), "data compresses exactly where the library compresses it");
  if (!ok) return;
  Expect(packed == *library, "data compresses to the library's stream");
  Bytes back;
  int32_t size = static_cast<int32_t>(stream.size());
  Expect(DecompressBuffer(algorithm, packed, back, size, true) &&
             std::equal(back.begin(), back.end(), stream.begin()) && back.size() == stream.size(),
         "compressed data decompresses back");
}

}  // namespace qlv::fuzz
