// Little-endian coding of stored values, and a reader that cannot pass the
// end of its input.
//
// Everything the engine stores (files, streams, value and record buffers)
// holds its integers, floats and 80-bit extended values little-endian,
// whatever the host. EncodeFixed / DecodeFixed work at any address and cost
// one store or load on a little-endian host; they check nothing, so they are
// for bytes whose extent the caller has already checked. Bytes taken from a
// file or stream are decoded through TQLVBoundedReader instead: it knows
// where its input ends and raises its owner's error code rather than read
// past it.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

namespace qlv {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// The types stored as sizeof(T) little-endian bytes: the integers (char16_t
// as a UTF-16 code unit), float and double. The 10-byte extended value has
// functions of its own; bool and long double have no stored form.
template <class T>
concept FixedCodable =
    (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, float> || std::is_same_v<T, double>;

// Where the memory of an integer, and so of UTF-16 text, already is its
// stored form: arrays of them may be copied as they are.
inline constexpr bool kStoredFormIsNative = std::endian::native == std::endian::little;

// Reverses the byte order; the coding below needs it only on a big-endian host.
template <std::unsigned_integral T>
constexpr T ByteSwap(T v) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(__builtin_bswap16(v));
  } else if constexpr (sizeof(T) == 4) {
    return static_cast<T>(__builtin_bswap32(v));
  } else {
    return static_cast<T>(__builtin_bswap64(v));
  }
}

namespace coding_internal {
template <class T>
using Bits = std::conditional_t<
    sizeof(T) == 1, uint8_t,
    std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
}  // namespace coding_internal

// sizeof(T) bytes at `dst`, least significant first.
template <FixedCodable T>
inline void EncodeFixed(uint8_t* dst, T value) {
  auto bits = std::bit_cast<coding_internal::Bits<T>>(value);
  if constexpr (!kStoredFormIsNative) bits = ByteSwap(bits);
  std::memcpy(dst, &bits, sizeof bits);
}

template <FixedCodable T>
inline T DecodeFixed(const uint8_t* src) {
  coding_internal::Bits<T> bits;
  std::memcpy(&bits, src, sizeof bits);
  if constexpr (!kStoredFormIsNative) bits = ByteSwap(bits);
  return std::bit_cast<T>(bits);
}

// The extended value (bftExtended): the x87 80-bit format, a 64-bit mantissa
// with an explicit integer bit, then 16 bits of sign and biased exponent.
inline constexpr size_t kExtendedSize = 10;

namespace coding_internal {
// Where long double is that format in memory its first 10 bytes are the
// stored form; elsewhere the value is converted (and a narrower long double
// rounds on the way in).
inline constexpr bool kNativeExtended = kStoredFormIsNative && std::numeric_limits<long double>::digits == 64;
void EncodeExtendedPortable(uint8_t* dst, long double value);
long double DecodeExtendedPortable(const uint8_t* src);
}  // namespace coding_internal

inline void EncodeExtended(uint8_t* dst, long double value) {
  if constexpr (coding_internal::kNativeExtended) {
    std::memcpy(dst, &value, kExtendedSize);
  } else {
    coding_internal::EncodeExtendedPortable(dst, value);
  }
}

inline long double DecodeExtended(const uint8_t* src) {
  if constexpr (coding_internal::kNativeExtended) {
    long double v = 0;
    std::memcpy(&v, src, kExtendedSize);
    return v;
  } else {
    return coding_internal::DecodeExtendedPortable(src);
  }
}

// Appends stored forms to the end of a vector it does not own.
class TQLVByteWriter {
 public:
  explicit TQLVByteWriter(std::vector<uint8_t>& out) : FOut(out) {}

  template <FixedCodable T>
  void Write(T value) {
    uint8_t bytes[sizeof(T)];
    EncodeFixed(bytes, value);
    WriteBytes(bytes);
  }
  void WriteExtended(long double value) {
    uint8_t bytes[kExtendedSize];
    EncodeExtended(bytes, value);
    WriteBytes(bytes);
  }
  void WriteBytes(std::span<const uint8_t> bytes) { FOut.insert(FOut.end(), bytes.begin(), bytes.end()); }

  // The vector's size: what it held before plus what was written.
  size_t Position() const { return FOut.size(); }

 private:
  std::vector<uint8_t>& FOut;
};

// Reads stored forms from bytes it does not own, never past their end.
//
// A read, skip or seek that would pass the end raises EQLVException with
// the code given here and the stream routines' texts ("Cannot read from
// stream. ..." with the position, the input's size, the bytes wanted and the
// bytes left; "Cannot set stream position to ..." for Seek). It changes
// nothing before it raises: the position stays, no output byte is written,
// and the reader may go on with reads that fit.
class TQLVBoundedReader {
 public:
  TQLVBoundedReader(std::span<const uint8_t> input, int32_t errorCode) : FInput(input), FErrorCode(errorCode) {}

  template <FixedCodable T>
  [[nodiscard]] T Read() {
    return DecodeFixed<T>(Take(sizeof(T)));
  }
  [[nodiscard]] long double ReadExtended() { return DecodeExtended(Take(kExtendedSize)); }
  // Copies the next out.size() bytes.
  void ReadBytes(std::span<uint8_t> out) {
    const uint8_t* p = Take(out.size());
    if (!out.empty()) std::memcpy(out.data(), p, out.size());
  }
  // The next n bytes in place, valid as long as the input is.
  [[nodiscard]] std::span<const uint8_t> ReadSpan(size_t n) { return {Take(n), n}; }
  void Skip(size_t n) { Take(n); }
  // Moves to `position`, which may be Size() but not beyond.
  void Seek(size_t position);

  size_t Position() const { return FPosition; }
  size_t Remaining() const { return FInput.size() - FPosition; }
  size_t Size() const { return FInput.size(); }

 private:
  // The next n bytes, and the position past them.
  const uint8_t* Take(size_t n) {
    if (n > Remaining()) RaiseShortRead(n);
    const uint8_t* p = FInput.data() + FPosition;
    FPosition += n;
    return p;
  }
  [[noreturn]] void RaiseShortRead(size_t wanted) const;

  const std::span<const uint8_t> FInput;
  const int32_t FErrorCode;
  size_t FPosition = 0;
};

}  // namespace qlv
