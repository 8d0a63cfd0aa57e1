#include "engine/crypto/QLVZlibCoder.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace qlv {

namespace {

constexpr int64_t kMaxOutput = std::numeric_limits<int32_t>::max();

// The coders' worst-case expansion, so that compression normally takes a
// single call: in + in/10 + 12, rounded up to 256.
size_t InitialCompressSize(size_t inSize) {
  const size_t n = inSize + inSize / 10 + 12;
  return (n + 255) / 256 * 256;
}

// The growth step of decompression when the size is not known.
size_t DecompressIncrement(size_t inSize) { return std::max<size_t>((inSize + 255) / 256 * 256, 256); }

// Where the next output chunk may go: at most up to `limit` + 1 bytes in
// total, so that one byte too many shows an over-long stream.
size_t GrowOutput(std::vector<uint8_t>& out, size_t used, size_t step, int64_t limit) {
  size_t target = used + step;
  if (limit >= 0) target = std::min<size_t>(target, static_cast<size_t>(limit) + 1);
  target = std::min<size_t>(target, static_cast<size_t>(kMaxOutput) + 1);
  if (out.size() < target) out.resize(target);
  return out.size() - used;
}

// First output buffer. An unknown size starts with one increment. A known
// size is trusted only as far as the input could plausibly expand
// (`maxRatio`), so a damaged size field cannot make a huge allocation; a
// real block of that size then grows geometrically to it.
size_t FirstRoom(size_t inSize, int32_t expectedSize, bool sizeIsLimit, size_t maxRatio, size_t increment) {
  if (expectedSize <= 0) return increment;
  const size_t expected = static_cast<size_t>(expectedSize);
  if (!sizeIsLimit) return expected;
  return std::min(expected, std::max<size_t>(size_t{1} << 20, inSize * maxRatio + 1024));
}

// Growth step: the increment while the size is unknown; doubling toward a
// known bound.
size_t NextStep(size_t used, size_t increment, bool sizeIsLimit) {
  return sizeIsLimit ? std::max(used, increment) : increment;
}

}  // namespace

bool ZlibCompressBuffer(std::span<const uint8_t> in, int level, std::vector<uint8_t>& out) {
  out.clear();
  if (in.size() > static_cast<size_t>(kMaxOutput)) return false;
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(InitialCompressSize(in.size()));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  bool ok = false;
  for (;;) {
    const int rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (rc < 0 && rc != Z_BUF_ERROR) break;
    if (zs.total_out + 256 > static_cast<uLong>(kMaxOutput)) break;
    const size_t used = zs.total_out;
    out.resize(out.size() + 256);
    zs.next_out = out.data() + used;
    zs.avail_out = static_cast<uInt>(out.size() - used);
  }
  const size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (!ok) {
    out.clear();
    return false;
  }
  out.resize(produced);
  return true;
}

bool ZlibDecompressBuffer(std::span<const uint8_t> in, int32_t expectedSize, bool sizeIsLimit,
                          std::vector<uint8_t>& out) {
  out.clear();
  if (in.empty() || in.size() > static_cast<size_t>(kMaxOutput)) return false;
  const int64_t limit = sizeIsLimit ? std::max<int32_t>(expectedSize, 0) : -1;
  const size_t increment = DecompressIncrement(in.size());
  z_stream zs{};
  if (inflateInit2(&zs, 15) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  size_t used = 0;
  // Deflate cannot expand beyond 1032:1.
  size_t room = GrowOutput(out, 0, FirstRoom(in.size(), expectedSize, sizeIsLimit, 1032, increment), limit);
  bool ok = false;
  for (;;) {
    zs.next_out = out.data() + used;
    zs.avail_out = static_cast<uInt>(out.size() - used);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    used = zs.total_out;
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    // Z_BUF_ERROR here means no progress was possible: the input ended early.
    if (rc < 0 || rc == Z_NEED_DICT) break;
    if (zs.avail_out != 0) continue;  // more input to take; output still has room
    if ((limit >= 0 && static_cast<int64_t>(used) > limit) || static_cast<int64_t>(used) > kMaxOutput) break;
    room = GrowOutput(out, used, NextStep(used, increment, sizeIsLimit), limit);
    if (room == 0) break;
  }
  inflateEnd(&zs);
  if (ok && ((limit >= 0 && static_cast<int64_t>(used) > limit) || static_cast<int64_t>(used) > kMaxOutput))
    ok = false;
  if (!ok) {
    out.clear();
    return false;
  }
  out.resize(used);
  return true;
}

bool BZip2CompressBuffer(std::span<const uint8_t> in, int blockSize, std::vector<uint8_t>& out) {
  out.clear();
  if (in.size() > static_cast<size_t>(kMaxOutput)) return false;
  bz_stream bs{};
  if (BZ2_bzCompressInit(&bs, blockSize, 0, 0) != BZ_OK) return false;
  out.resize(InitialCompressSize(in.size()));
  bs.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
  bs.avail_in = static_cast<unsigned>(in.size());
  size_t used = 0;
  bool ok = false;
  for (;;) {
    bs.next_out = reinterpret_cast<char*>(out.data() + used);
    bs.avail_out = static_cast<unsigned>(out.size() - used);
    const int rc = BZ2_bzCompress(&bs, BZ_FINISH);
    used = out.size() - bs.avail_out;
    if (rc == BZ_STREAM_END) {
      ok = true;
      break;
    }
    if (rc < 0) break;
    if (used + 256 > static_cast<size_t>(kMaxOutput)) break;
    out.resize(out.size() + 256);
  }
  BZ2_bzCompressEnd(&bs);
  if (!ok) {
    out.clear();
    return false;
  }
  out.resize(used);
  return true;
}

bool BZip2DecompressBuffer(std::span<const uint8_t> in, int32_t expectedSize, bool sizeIsLimit,
                           std::vector<uint8_t>& out) {
  out.clear();
  if (in.empty() || in.size() > static_cast<size_t>(kMaxOutput)) return false;
  const int64_t limit = sizeIsLimit ? std::max<int32_t>(expectedSize, 0) : -1;
  const size_t increment = DecompressIncrement(in.size());
  bz_stream bs{};
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return false;
  bs.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
  bs.avail_in = static_cast<unsigned>(in.size());
  size_t used = 0;
  size_t room = GrowOutput(out, 0, FirstRoom(in.size(), expectedSize, sizeIsLimit, 64, increment), limit);
  bool ok = false;
  for (;;) {
    bs.next_out = reinterpret_cast<char*>(out.data() + used);
    bs.avail_out = static_cast<unsigned>(room);
    const int rc = BZ2_bzDecompress(&bs);
    used += room - bs.avail_out;
    if (rc == BZ_STREAM_END) {
      ok = true;
      break;
    }
    if (rc < 0) break;
    // The library returns only when the output is full or the input is used
    // up; with room left, the stream was cut off and no progress is possible.
    if (bs.avail_out != 0) break;
    if ((limit >= 0 && static_cast<int64_t>(used) > limit) || static_cast<int64_t>(used) > kMaxOutput) break;
    room = GrowOutput(out, used, NextStep(used, increment, sizeIsLimit), limit);
    if (room == 0) break;
  }
  BZ2_bzDecompressEnd(&bs);
  if (ok && ((limit >= 0 && static_cast<int64_t>(used) > limit) || static_cast<int64_t>(used) > kMaxOutput))
    ok = false;
  if (!ok) {
    out.clear();
    return false;
  }
  out.resize(used);
  return true;
}

}  // namespace qlv
