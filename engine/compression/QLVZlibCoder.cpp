#include "engine/compression/QLVZlibCoder.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/os/QLVVirtualMemory.h"

namespace qlv {

namespace {

constexpr int64_t kMaxOutput = std::numeric_limits<int32_t>::max();

// The coders' worst-case expansion, so that compression normally takes a
// single call: in + in/10 + 12, rounded up to 256.
size_t InitialCompressSize(size_t inSize) {
  const size_t n = inSize + inSize / 10 + 12;
  return (n + 255) / 256 * 256;
}

// Grows `out` to `size` bytes. A large new buffer is advised into huge pages
// before its zero fill touches it: per 4 KiB page, faults cost more than the
// coding.
void GrowTo(std::vector<uint8_t>& out, size_t size) {
  if (size > out.capacity() && size >= kHugePageAdviceSize) {
    out.reserve(std::max(size, out.capacity() * 2));
    AdviseHugePages(out.data(), out.capacity());
  }
  out.resize(size);
}

// The growth step of decompression when the size is not known.
size_t DecompressIncrement(size_t inSize) { return std::max<size_t>((inSize + 255) / 256 * 256, 256); }

// Where the next output chunk may go: at most up to `limit` + 1 bytes in
// total, so that one byte too many shows an over-long stream.
size_t GrowOutput(std::vector<uint8_t>& out, size_t used, size_t step, int64_t limit) {
  size_t target = used + step;
  if (limit >= 0) target = std::min<size_t>(target, static_cast<size_t>(limit) + 1);
  target = std::min<size_t>(target, static_cast<size_t>(kMaxOutput) + 1);
  if (out.size() < target) GrowTo(out, target);
  return out.size() - used;
}

// First output buffer. An unknown size starts with one increment. A known
// size, bound or hint, is trusted only as far as the input could expand
// (`maxRatio`), so a damaged size field cannot make a huge allocation; a
// real stream of that size cannot exceed the bound anyway.
size_t FirstRoom(size_t inSize, int32_t expectedSize, size_t maxRatio, size_t increment) {
  if (expectedSize <= 0) return increment;
  return std::min(static_cast<size_t>(expectedSize), std::max<size_t>(size_t{1} << 20, inSize * maxRatio + 1024));
}

// Growth step: the increment while the size is unknown; doubling once a
// known size turned out too small or was cut to the plausible bound.
size_t NextStep(size_t used, size_t increment, bool sizeKnown) {
  return sizeKnown ? std::max(used, increment) : increment;
}

// ---- the coders' own memory ----

// Each coder takes its working memory (zlib a few hundred kilobytes, bzip2
// up to megabytes) at its start and gives it back at its end, and a value or
// a table is coded in many small blocks one after another. Blocks the last
// coders of this thread gave back are kept, by size, for the next ones, and
// serve them as fresh heap memory would: neither is cleared, and the
// libraries never rely on it. Kept only up to a bound, to hold little idle.
class CoderMemory {
 public:
  ~CoderMemory() {
    for (const Kept& k : FKept) std::free(k.Block);
  }

  void* Take(size_t items, size_t size) {
    if (size != 0 && items > (std::numeric_limits<size_t>::max() - kHeader) / size) return nullptr;
    const size_t bytes = items * size;
    for (size_t i = FKept.size(); i-- > 0;) {
      if (FKept[i].Size != bytes) continue;
      uint8_t* block = FKept[i].Block;
      FKeptBytes -= bytes;
      FKept.erase(FKept.begin() + static_cast<std::ptrdiff_t>(i));
      return block + kHeader;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(kHeader + bytes));
    if (block == nullptr) return nullptr;
    *reinterpret_cast<size_t*>(block) = bytes;
    return block + kHeader;
  }

  void Give(void* p) noexcept {
    if (p == nullptr) return;
    uint8_t* block = static_cast<uint8_t*>(p) - kHeader;
    const size_t bytes = *reinterpret_cast<const size_t*>(block);
    if (FKept.size() < kMaxKept && FKeptBytes + bytes <= kMaxKeptBytes) {
      try {
        FKept.push_back({block, bytes});
        FKeptBytes += bytes;
        return;
      } catch (...) {
      }
    }
    std::free(block);
  }

 private:
  // Keeps the blocks handed out aligned as malloc's own.
  static constexpr size_t kHeader = alignof(std::max_align_t);
  static constexpr size_t kMaxKept = 16;
  static constexpr size_t kMaxKeptBytes = size_t{16} << 20;
  struct Kept {
    uint8_t* Block;
    size_t Size;
  };
  std::vector<Kept> FKept;
  size_t FKeptBytes = 0;
};
thread_local CoderMemory tCoderMemory;

voidpf ZlibTake(voidpf, uInt items, uInt size) { return tCoderMemory.Take(items, size); }
void ZlibGive(voidpf, voidpf p) { tCoderMemory.Give(p); }
void* BZip2Take(void*, int items, int size) {
  if (items < 0 || size < 0) return nullptr;
  return tCoderMemory.Take(static_cast<size_t>(items), static_cast<size_t>(size));
}
void BZip2Give(void*, void* p) { tCoderMemory.Give(p); }

z_stream ZlibStream() {
  z_stream zs{};
  zs.zalloc = ZlibTake;
  zs.zfree = ZlibGive;
  return zs;
}

bz_stream BZip2Stream() {
  bz_stream bs{};
  bs.bzalloc = BZip2Take;
  bs.bzfree = BZip2Give;
  return bs;
}

// ---- the two libraries behind one face, so that one loop drives both ----

enum class Step {
  End,           // the stream is complete
  Failed,        // a library error, or a stream that cannot go on
  OutputFull,    // the output room is used up: grow it and call again
  InputPending,  // room is left and input remains: call again
};

// Each coder owns its library stream from construction to destruction.
// Run codes into `room` bytes at `out` and adds the bytes written to `used`.
class Deflater {
 public:
  Deflater(std::span<const uint8_t> in, int level)
      : FReady(deflateInit2(&FZs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
    FZs.next_in = const_cast<Bytef*>(in.data());
    FZs.avail_in = static_cast<uInt>(in.size());
  }
  ~Deflater() {
    if (FReady) deflateEnd(&FZs);
  }
  bool Ready() const { return FReady; }
  Step Run(uint8_t* out, size_t room, size_t& used) {
    FZs.next_out = out;
    FZs.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&FZs, Z_FINISH);
    used += room - FZs.avail_out;
    if (rc == Z_STREAM_END) return Step::End;
    // Z_BUF_ERROR: no room was left to make progress in.
    return rc < 0 && rc != Z_BUF_ERROR ? Step::Failed : Step::OutputFull;
  }

 private:
  z_stream FZs = ZlibStream();
  const bool FReady;
};

class Inflater {
 public:
  explicit Inflater(std::span<const uint8_t> in) : FReady(inflateInit2(&FZs, 15) == Z_OK) {
    FZs.next_in = const_cast<Bytef*>(in.data());
    FZs.avail_in = static_cast<uInt>(in.size());
  }
  ~Inflater() {
    if (FReady) inflateEnd(&FZs);
  }
  bool Ready() const { return FReady; }
  Step Run(uint8_t* out, size_t room, size_t& used) {
    FZs.next_out = out;
    FZs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&FZs, Z_NO_FLUSH);
    used += room - FZs.avail_out;
    if (rc == Z_STREAM_END) return Step::End;
    // Z_BUF_ERROR here means no progress was possible: the input ended early.
    if (rc < 0 || rc == Z_NEED_DICT) return Step::Failed;
    return FZs.avail_out != 0 ? Step::InputPending : Step::OutputFull;
  }

 private:
  z_stream FZs = ZlibStream();
  const bool FReady;
};

class BZip2Compressor {
 public:
  BZip2Compressor(std::span<const uint8_t> in, int blockSize)
      : FReady(BZ2_bzCompressInit(&FBs, blockSize, 0, 0) == BZ_OK) {
    FBs.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
    FBs.avail_in = static_cast<unsigned>(in.size());
  }
  ~BZip2Compressor() {
    if (FReady) BZ2_bzCompressEnd(&FBs);
  }
  bool Ready() const { return FReady; }
  Step Run(uint8_t* out, size_t room, size_t& used) {
    FBs.next_out = reinterpret_cast<char*>(out);
    FBs.avail_out = static_cast<unsigned>(room);
    const int rc = BZ2_bzCompress(&FBs, BZ_FINISH);
    used += room - FBs.avail_out;
    if (rc == BZ_STREAM_END) return Step::End;
    return rc < 0 ? Step::Failed : Step::OutputFull;
  }

 private:
  bz_stream FBs = BZip2Stream();
  const bool FReady;
};

class BZip2Decompressor {
 public:
  explicit BZip2Decompressor(std::span<const uint8_t> in) : FReady(BZ2_bzDecompressInit(&FBs, 0, 0) == BZ_OK) {
    FBs.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
    FBs.avail_in = static_cast<unsigned>(in.size());
  }
  ~BZip2Decompressor() {
    if (FReady) BZ2_bzDecompressEnd(&FBs);
  }
  bool Ready() const { return FReady; }
  Step Run(uint8_t* out, size_t room, size_t& used) {
    FBs.next_out = reinterpret_cast<char*>(out);
    FBs.avail_out = static_cast<unsigned>(room);
    const int rc = BZ2_bzDecompress(&FBs);
    used += room - FBs.avail_out;
    if (rc == BZ_STREAM_END) return Step::End;
    if (rc < 0) return Step::Failed;
    // The library returns only when the output is full or the input is used
    // up; with room left, the stream was cut off and no progress is possible.
    return FBs.avail_out != 0 ? Step::Failed : Step::OutputFull;
  }

 private:
  bz_stream FBs = BZip2Stream();
  const bool FReady;
};

// Compression: one call normally suffices (InitialCompressSize); otherwise
// the output grows 256 bytes at a time up to the 32-bit limit.
template <class Coder>
bool Compress(Coder& coder, size_t inSize, std::vector<uint8_t>& out) {
  if (!coder.Ready()) return false;
  GrowTo(out, InitialCompressSize(inSize));
  size_t used = 0;
  for (;;) {
    const Step step = coder.Run(out.data() + used, out.size() - used, used);
    if (step == Step::End) {
      out.resize(used);
      return true;
    }
    if (step == Step::Failed || used + 256 > static_cast<size_t>(kMaxOutput)) break;
    GrowTo(out, out.size() + 256);
  }
  out.clear();
  return false;
}

// Decompression of one stream; see ZlibDecompressBuffer for the contract.
// `maxRatio` is the coder's largest possible expansion.
template <class Coder>
bool Decompress(Coder& coder, size_t inSize, int32_t expectedSize, bool sizeIsLimit, size_t maxRatio,
                std::vector<uint8_t>& out) {
  if (!coder.Ready()) return false;
  const int64_t limit = sizeIsLimit ? std::max<int32_t>(expectedSize, 0) : -1;
  const size_t increment = DecompressIncrement(inSize);
  size_t used = 0;
  const auto tooLong = [&] {
    return (limit >= 0 && static_cast<int64_t>(used) > limit) || static_cast<int64_t>(used) > kMaxOutput;
  };
  GrowOutput(out, 0, FirstRoom(inSize, expectedSize, maxRatio, increment), limit);
  bool ok = false;
  for (;;) {
    const Step step = coder.Run(out.data() + used, out.size() - used, used);
    if (step == Step::End) {
      ok = true;
      break;
    }
    if (step == Step::Failed) break;
    if (step == Step::InputPending) continue;
    if (tooLong()) break;
    if (GrowOutput(out, used, NextStep(used, increment, expectedSize > 0), limit) == 0) break;
  }
  if (!ok || tooLong()) {
    out.clear();
    return false;
  }
  out.resize(used);
  return true;
}

// One pass into a fixed buffer: running out of room is a failure.
template <class Coder>
int64_t CodeInto(Coder& coder, std::span<uint8_t> out) {
  if (!coder.Ready() || out.size() > static_cast<size_t>(kMaxOutput)) return -1;
  size_t used = 0;
  for (;;) {
    const Step step = coder.Run(out.data() + used, out.size() - used, used);
    if (step == Step::End) return static_cast<int64_t>(used);
    if (step != Step::InputPending) return -1;
  }
}

}  // namespace

int64_t ZlibCompressInto(std::span<const uint8_t> in, int level, std::span<uint8_t> out) {
  if (in.size() > static_cast<size_t>(kMaxOutput)) return -1;
  Deflater coder(in, level);
  return CodeInto(coder, out);
}

int64_t ZlibDecompressInto(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (in.empty() || in.size() > static_cast<size_t>(kMaxOutput)) return -1;
  Inflater coder(in);
  return CodeInto(coder, out);
}

bool ZlibCompressBuffer(std::span<const uint8_t> in, int level, std::vector<uint8_t>& out) {
  out.clear();
  if (in.size() > static_cast<size_t>(kMaxOutput)) return false;
  Deflater coder(in, level);
  return Compress(coder, in.size(), out);
}

bool ZlibDecompressBuffer(std::span<const uint8_t> in, int32_t expectedSize, bool sizeIsLimit,
                          std::vector<uint8_t>& out) {
  out.clear();
  if (in.empty() || in.size() > static_cast<size_t>(kMaxOutput)) return false;
  Inflater coder(in);
  // Deflate cannot expand beyond 1032:1.
  return Decompress(coder, in.size(), expectedSize, sizeIsLimit, 1032, out);
}

bool BZip2CompressBuffer(std::span<const uint8_t> in, int blockSize, std::vector<uint8_t>& out) {
  out.clear();
  if (in.size() > static_cast<size_t>(kMaxOutput)) return false;
  BZip2Compressor coder(in, blockSize);
  return Compress(coder, in.size(), out);
}

bool BZip2DecompressBuffer(std::span<const uint8_t> in, int32_t expectedSize, bool sizeIsLimit,
                           std::vector<uint8_t>& out) {
  out.clear();
  if (in.empty() || in.size() > static_cast<size_t>(kMaxOutput)) return false;
  BZip2Decompressor coder(in);
  return Decompress(coder, in.size(), expectedSize, sizeIsLimit, 64, out);
}

}  // namespace qlv
