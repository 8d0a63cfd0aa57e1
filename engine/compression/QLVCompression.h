// Compression of whole buffers by algorithm number and mode.
//
// The compressed bytes are the plain output of the chosen coder, with no
// header of the engine's own:
//   1 ZLIB  a zlib stream (RFC 1950), windowBits 15, memLevel 8, default
//           strategy; the mode is the deflate level.
//   2 BZIP  a bzip2 stream; the mode is the block size in 100,000 bytes.
//   3 PPM   the engine's PPM stream with its 4-byte header (QLVPPMCoder.h);
//           the mode picks the model order and memory.
// Algorithm numbers and modes are stored in every BLOB descriptor and packed
// block, so they never change meaning.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlv {

enum TQLVCompressionAlgorithm : uint8_t {
  acaNone = 0,
  acaZLIB = 1,
  acaBZIP = 2,
  acaPPM = 3,
};

enum TQLVCompressionLevel : uint8_t { aclNone, aclFastest, aclNormal, aclMaximum };

// The compression settings of a table or stream; nothing here reads the level.
struct TQLVCompression {
  uint8_t CompressionAlgorithm = acaNone;
  uint8_t CompressionMode = 0;
  TQLVCompressionLevel CompressionLevel = aclNone;
};

// `out` must not share memory with `in`.
//
// Compresses `in` with `algorithm` (1..3) at `mode` (1..9; 0 is also taken by
// ZLIB as stored blocks). Never throws. On success `out` holds exactly the
// compressed bytes; on failure (algorithm 0 or unknown, empty input, a bad
// mode, a coder error, an empty result) it is empty and the result is false.
bool CompressBuffer(uint8_t algorithm, uint8_t mode, std::span<const uint8_t> in, std::vector<uint8_t>& out);

// Decompresses `in`. `outSize` enters as the expected size (0 when unknown)
// and leaves as the real size (0 on failure). When `sizeIsLimit` is set, the
// expected size is a bound: a stream that decodes to more is a failure, and
// decoding stops there instead of growing the output. PPM decodes into
// exactly the expected size and fails when the data does not fit. Never
// throws.
bool DecompressBuffer(uint8_t algorithm, std::span<const uint8_t> in, std::vector<uint8_t>& out, int32_t& outSize,
                      bool sizeIsLimit = false);

// Index of the upper-cased name in "NONE", "ZLIB", "BZIP", "PPM", "PPMI";
// 0 (acaNone) when it is not there.
uint8_t StrToCompressionAlgorithm(std::string_view name);
// The name of an algorithm index 0..4; a larger index throws std::out_of_range.
std::string CompressionAlgorithmToStr(uint8_t algorithm);

}  // namespace qlv
