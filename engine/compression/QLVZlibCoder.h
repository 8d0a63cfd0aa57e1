// The zlib and bzip2 coders behind CompressBuffer/DecompressBuffer. Both
// libraries are called, never reimplemented; their errors come back as a
// false result, never as an exception.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qlv {

// Deflate at `level` (0..9) into a zlib stream: windowBits 15, memLevel 8,
// default strategy.
bool ZlibCompressBuffer(std::span<const uint8_t> in, int level, std::vector<uint8_t>& out);
// Inflates one zlib stream. `expectedSize` sizes the first output buffer (0:
// unknown) as far as the input can expand to it; past that the buffer grows.
// With `sizeIsLimit`, producing more than `expectedSize` bytes is a failure. A truncated or damaged stream is a
// failure; bytes after the end of the stream are ignored.
bool ZlibDecompressBuffer(std::span<const uint8_t> in, int32_t expectedSize, bool sizeIsLimit,
                          std::vector<uint8_t>& out);

// bzip2 with blockSize100k = `blockSize` (1..9), verbosity 0, work factor 0.
bool BZip2CompressBuffer(std::span<const uint8_t> in, int blockSize, std::vector<uint8_t>& out);
// Decodes one bzip2 stream; the same contract as ZlibDecompressBuffer. A
// stream that ends early (no more progress) is a failure.
bool BZip2DecompressBuffer(std::span<const uint8_t> in, int32_t expectedSize, bool sizeIsLimit,
                           std::vector<uint8_t>& out);

// Zlib streams coded straight into a caller's buffer of known size: the
// bytes written, or -1 when the stream is damaged or does not fit `out`.
// Nothing is allocated for the output.
int64_t ZlibCompressInto(std::span<const uint8_t> in, int level, std::span<uint8_t> out);
int64_t ZlibDecompressInto(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace qlv
