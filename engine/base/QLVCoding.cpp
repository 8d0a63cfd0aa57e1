#include "engine/base/QLVCoding.h"

#include <algorithm>
#include <cmath>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

namespace coding_internal {

namespace {

constexpr int kExtendedBias = 16383;
constexpr int kExtendedMaxExponent = 0x7FFF;
constexpr uint16_t kExtendedSign = 0x8000;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;

}  // namespace

void EncodeExtendedPortable(uint8_t* dst, long double value) {
  uint16_t signExponent = std::signbit(value) ? kExtendedSign : 0;
  uint64_t mantissa = 0;
  if (std::isnan(value)) {
    signExponent |= kExtendedMaxExponent;
    mantissa = kIntegerBit | (kIntegerBit >> 1);  // the quiet NaN
  } else if (std::isinf(value)) {
    signExponent |= kExtendedMaxExponent;
    mantissa = kIntegerBit;
  } else if (value != 0) {
    int exponent = 0;
    const long double fraction = std::frexp(std::fabs(value), &exponent);  // in [0.5, 1)
    int biased = exponent - 1 + kExtendedBias;
    // A normal value's mantissa is the fraction times 2^64; below the
    // smallest normal exponent the mantissa shrinks instead (a denormal).
    long double scaled = std::nearbyint(std::ldexp(fraction, 63 + std::min(biased, 1)));
    if (scaled >= std::ldexp(1.0L, 64)) {  // rounded up into the next binade
      scaled = std::ldexp(1.0L, 63);
      ++biased;
    }
    mantissa = static_cast<uint64_t>(scaled);
    if (biased >= kExtendedMaxExponent) {
      mantissa = kIntegerBit;  // too large: infinity
      biased = kExtendedMaxExponent;
    }
    // A denormal that rounded up to the integer bit is the smallest normal.
    signExponent |= static_cast<uint16_t>(biased > 0 ? biased : ((mantissa & kIntegerBit) != 0 ? 1 : 0));
  }
  EncodeFixed(dst, mantissa);
  EncodeFixed(dst + 8, signExponent);
}

long double DecodeExtendedPortable(const uint8_t* src) {
  const uint64_t mantissa = DecodeFixed<uint64_t>(src);
  const uint16_t signExponent = DecodeFixed<uint16_t>(src + 8);
  const int biased = signExponent & kExtendedMaxExponent;
  long double magnitude;
  if (biased == kExtendedMaxExponent) {
    magnitude = (mantissa << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                     : std::numeric_limits<long double>::quiet_NaN();
  } else {
    // Denormals (exponent 0) share the smallest normal exponent.
    magnitude = std::ldexp(static_cast<long double>(mantissa), std::max(biased, 1) - kExtendedBias - 63);
  }
  return (signExponent & kExtendedSign) != 0 ? -magnitude : magnitude;
}

}  // namespace coding_internal

namespace {

// Sizes and positions go into the message as signed 64-bit numbers.
constexpr size_t kMaxArg = static_cast<size_t>(std::numeric_limits<int64_t>::max());

}  // namespace

void TQLVBoundedReader::Seek(size_t position) {
  if (position > FInput.size()) {
    RaiseQLV(FErrorCode, msg::SCannotSetStreamPosition,
             {static_cast<int64_t>(std::min<size_t>(position, kMaxArg)), static_cast<int64_t>(FPosition),
              static_cast<int64_t>(FInput.size())});
  }
  FPosition = position;
}

void TQLVBoundedReader::RaiseShortRead(size_t wanted) const {
  RaiseQLV(FErrorCode, msg::SCannotReadFromStream,
           {static_cast<int64_t>(FPosition), static_cast<int64_t>(FInput.size()),
            static_cast<int64_t>(std::min<size_t>(wanted, kMaxArg)), static_cast<int64_t>(Remaining())});
}

}  // namespace qlv
