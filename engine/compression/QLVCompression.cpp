/*
 * Routes a whole buffer to the coder picked by an algorithm number and turns each failure into one
 * result: false with an empty output. CompressBuffer and DecompressBuffer clear the output first,
 * call the coder inside a catch-all, and treat an empty result as failure too. The PPM coder
 * writes into a fixed buffer, so two helpers size that buffer beforehand and trim it to the count
 * the coder returns. The name functions map between numbers and positions in one table.
 */
#include "engine/compression/QLVCompression.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "engine/compression/QLVPPMCoder.h"
#include "engine/compression/QLVZlibCoder.h"

namespace qlv {

namespace {

constexpr std::array<std::string_view, 5> kAlgorithmNames = {"NONE", "ZLIB", "BZIP", "PPM", "PPMI"};

// An order of 0 marks a mode without parameters and is refused. 1,000 input bytes get 1,000 + 50 +
// 50 = 1,100 bytes of room.
bool CompressPPM(uint8_t mode, std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  const TQLVPPMParams params = PPMParamsForMode(mode);
  if (params.MaxOrder == 0) return false;
  // Sized once and never grown: data that does not fit fails.
  out.assign(in.size() + in.size() / 20 + 50, 0);
  const int32_t n = PPMEncodeBuffer(in, out, params.SASize, params.MaxOrder);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return n > 0;
}

// PPM cannot expand beyond about 2,840:1 (its likeliest binary symbol still
// costs 32/16384 of the coder's range), so a stored size far beyond what the
// input can hold is never allocated: such data cannot fit and fails.
constexpr size_t kPPMMaxRatio = 4096;

bool DecompressPPM(std::span<const uint8_t> in, int32_t expectedSize, std::vector<uint8_t>& out) {
  if (expectedSize <= 0) return false;
  // For 100 input bytes, 100 x 4096 = 409,600 is below 1 MiB, so an expected size of 50,000,000
  // allocates only 1,048,576 bytes.
  out.assign(std::min(static_cast<size_t>(expectedSize), std::max<size_t>(size_t{1} << 20, in.size() * kPPMMaxRatio)),
             0);
  const int32_t n = PPMDecodeBuffer(in, out);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return n > 0;
}

}  // namespace

bool CompressBuffer(uint8_t algorithm, uint8_t mode, std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  out.clear();
  if (algorithm == acaNone || in.empty()) return false;
  bool ok = false;
  try {
    switch (algorithm) {
      case acaZLIB: ok = mode <= 9 && ZlibCompressBuffer(in, mode, out); break;
      case acaBZIP: ok = mode >= 1 && mode <= 9 && BZip2CompressBuffer(in, mode, out); break;
      case acaPPM: ok = CompressPPM(mode, in, out); break;
      default: ok = false;
    }
  } catch (...) {  // out of memory: the coders report failure, never raise
    ok = false;
  }
  if (!ok || out.empty()) {
    out.clear();
    out.shrink_to_fit();
    return false;
  }
  return true;
}

bool DecompressBuffer(uint8_t algorithm, std::span<const uint8_t> in, std::vector<uint8_t>& out, int32_t& outSize,
                      bool sizeIsLimit) {
  out.clear();
  // The expected size is saved before outSize is zeroed, so each early return and failure leaves 0
  // there.
  const int32_t expected = std::max<int32_t>(outSize, 0);
  outSize = 0;
  if (algorithm == acaNone || in.empty()) return false;
  bool ok = false;
  try {
    switch (algorithm) {
      case acaZLIB: ok = ZlibDecompressBuffer(in, expected, sizeIsLimit, out); break;
      case acaBZIP: ok = BZip2DecompressBuffer(in, expected, sizeIsLimit, out); break;
      // PPM needs no sizeIsLimit: its output buffer never exceeds the expected size.
      case acaPPM: ok = DecompressPPM(in, expected, out); break;
      default: ok = false;
    }
  } catch (...) { ok = false; }
  if (!ok || out.empty()) {
    out.clear();
    out.shrink_to_fit();
    return false;
  }
  outSize = static_cast<int32_t>(out.size());
  return true;
}

uint8_t StrToCompressionAlgorithm(std::string_view name) {
  std::string upper(name);
  // toupper takes an unsigned char value; for a negative plain char it is undefined.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (size_t i = 0; i < kAlgorithmNames.size(); ++i)
    if (kAlgorithmNames[i] == upper) return static_cast<uint8_t>(i);
  return acaNone;
}

std::string CompressionAlgorithmToStr(uint8_t algorithm) {
  if (algorithm >= kAlgorithmNames.size()) throw std::out_of_range("compression algorithm index out of range");
  return std::string(kAlgorithmNames[algorithm]);
}

}  // namespace qlv
