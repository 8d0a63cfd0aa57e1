/*
 * Turns binary data into text and back in three forms: unchanged bytes, hexadecimal and MIME base
 * 64. Encode and Decode take a string view and hand its bytes to EncodeData and DecodeData, which
 * do the conversion. Decoding looks each input byte up in a 256-entry table built at compile time
 * from the same alphabet the encoder writes with. The formats hold no state between calls and are
 * reached through one shared instance each. Hexadecimal decoding raises on a foreign character,
 * while base 64 decoding skips it.
 */
#include "engine/base/QLVCryptFormat.h"

#include <array>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVRuntimeErrors.h"

namespace qlv {

namespace {

constexpr std::string_view kHexTable = "0123456789ABCDEFX$";
constexpr std::string_view kMime64Table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Both markers are negative so that they cannot collide with a digit's value, which starts at 0.
constexpr int kNotInTable = -1;
constexpr int kDollar = -2;

// Value of a hexadecimal input character: 0..15, kDollar, or kNotInTable.
// The upper-case "X" of the alphabet is not a digit and is refused: taken as
// one it would put 16 into a nibble.
constexpr std::array<int8_t, 256> MakeHexValues() {
  std::array<int8_t, 256> v{};
  // Without this fill the zeroed entries would make every foreign character read as the digit 0.
  for (auto& x : v) x = kNotInTable;
  for (int i = 0; i < 16; ++i) {
    const auto c = static_cast<unsigned char>(kHexTable[static_cast<size_t>(i)]);
    v[c] = static_cast<int8_t>(i);
    // Lower-case digits are accepted on input too: 'b' gets 11 just as 'B' does.
    if (c >= 'A' && c <= 'F') v[c - 'A' + 'a'] = static_cast<int8_t>(i);
  }
  v['$'] = kDollar;
  return v;
}

constexpr std::array<int8_t, 256> MakeMime64Values() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = kNotInTable;
  // The 65th character, '=', is entered as well and gets 64, the value kMime64Pad tests for.
  for (int i = 0; i < 65; ++i)
    v[static_cast<unsigned char>(kMime64Table[static_cast<size_t>(i)])] = static_cast<int8_t>(i);
  return v;
}

constexpr auto kHexValues = MakeHexValues();
constexpr auto kMime64Values = MakeMime64Values();
constexpr int kMime64Pad = 64;

[[noreturn]] void RaiseInvalidFormat(std::string_view shortName) {
  std::string text;
  FormatMessage(msg::SInvalidFormat, {shortName}, text);
  throw ECryptFormatException(text);
}

}  // namespace

std::string TCryptFormat::EncodeData(const void*, int32_t) const { return {}; }
std::string TCryptFormat::DecodeData(const void*, int32_t) const { return {}; }
bool TCryptFormat::IsValidData(const void*, int32_t) const { return false; }

std::string TCryptFormat::Encode(std::string_view value) const {
  return EncodeData(value.data(), static_cast<int32_t>(value.size()));
}

std::string TCryptFormat::Decode(std::string_view value) const {
  // Empty text is refused here, although DecodeData itself answers a size of 0 with an empty
  // string.
  if (value.empty()) throw EQLVRangeError();
  return DecodeData(value.data(), static_cast<int32_t>(value.size()));
}

// The instance is built on the first call and lives until the program ends, so callers may keep
// the reference.
const TFormat_Copy& TFormat_Copy::Instance() {
  static const TFormat_Copy instance;
  return instance;
}

std::string TFormat_Copy::EncodeData(const void* value, int32_t size) const {
  if (size <= 0) return {};
  return std::string(static_cast<const char*>(value), static_cast<size_t>(size));
}

std::string TFormat_Copy::DecodeData(const void* value, int32_t size) const { return EncodeData(value, size); }

bool TFormat_Copy::IsValidData(const void*, int32_t) const { return true; }

const TFormat_HEX& TFormat_HEX::Instance() {
  static const TFormat_HEX instance;
  return instance;
}

std::string_view TFormat_HEX::CharTable() const { return kHexTable; }

std::string TFormat_HEX::EncodeData(const void* value, int32_t size) const {
  if (size <= 0) return {};
  const auto* p = static_cast<const uint8_t*>(value);
  // The size is widened before doubling, since twice a large int32_t would overflow.
  std::string out(static_cast<size_t>(size) * 2, '\0');
  for (size_t i = 0; i < static_cast<size_t>(size); ++i) {
    out[2 * i] = kHexTable[p[i] >> 4];
    out[2 * i + 1] = kHexTable[p[i] & 0x0F];
  }
  return out;
}

// Digits pair up high nibble first, so "4A" gives the byte 0x4A. A foreign character, a space
// included, raises.
std::string TFormat_HEX::DecodeData(const void* value, int32_t size) const {
  if (size <= 0) return {};
  const auto* p = static_cast<const uint8_t*>(value);
  std::string out;
  out.reserve(static_cast<size_t>(size) / 2 + 1);
  bool dollarSeen = false;
  bool highNibble = true;
  for (int32_t i = 0; i < size; ++i) {
    const int v = kHexValues[p[i]];
    if (v == kNotInTable) RaiseInvalidFormat(ShortName());
    if (v == kDollar) {
      // The first '$' drops whatever was decoded before it and starts on a fresh byte: "12$4A"
      // gives only 0x4A. Later ones are skipped.
      if (!dollarSeen) {
        dollarSeen = true;
        out.clear();
        highNibble = true;
      }
      continue;
    }
    if (highNibble) {
      out.push_back(static_cast<char>(v << 4));
    } else {
      out.back() = static_cast<char>(static_cast<uint8_t>(out.back()) | v);
    }
    highNibble = !highNibble;
  }
  // A lone last digit never completed its byte.
  if (!highNibble) out.pop_back();
  return out;
}

// A '$' passes, as does an odd number of digits; a size of 0 gives true.
bool TFormat_HEX::IsValidData(const void* value, int32_t size) const {
  const auto* p = static_cast<const uint8_t*>(value);
  for (int32_t i = 0; i < size; ++i) {
    if (kHexValues[p[i]] == kNotInTable) return false;
  }
  return true;
}

const TFormat_MIME64& TFormat_MIME64::Instance() {
  static const TFormat_MIME64 instance;
  return instance;
}

std::string_view TFormat_MIME64::CharTable() const { return kMime64Table; }

std::string TFormat_MIME64::EncodeData(const void* value, int32_t size) const {
  if (size <= 0) return {};
  const auto* p = static_cast<const uint8_t*>(value);
  const size_t n = static_cast<size_t>(size);
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes form a 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5 and 46, or "TWFu".
    const uint32_t g = static_cast<uint32_t>(p[i]) << 16 | static_cast<uint32_t>(p[i + 1]) << 8 | p[i + 2];
    out.push_back(kMime64Table[g >> 18]);
    out.push_back(kMime64Table[(g >> 12) & 63]);
    out.push_back(kMime64Table[(g >> 6) & 63]);
    out.push_back(kMime64Table[g & 63]);
  }
  if (i < n) {
    const bool two = i + 1 < n;
    // Absent bytes count as zero bits: "M" alone gives 0x4D0000, hence 'T', 'Q' and two pads.
    const uint32_t g = static_cast<uint32_t>(p[i]) << 16 | (two ? static_cast<uint32_t>(p[i + 1]) << 8 : 0);
    out.push_back(kMime64Table[g >> 18]);
    out.push_back(kMime64Table[(g >> 12) & 63]);
    out.push_back(two ? kMime64Table[(g >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string TFormat_MIME64::DecodeData(const void* value, int32_t size) const {
  if (size <= 0) return {};
  const auto* p = static_cast<const uint8_t*>(value);
  std::string out;
  out.reserve(static_cast<size_t>(size) / 4 * 3 + 3);
  uint32_t group = 0;
  int values = 0;
  for (int32_t i = 0; i < size; ++i) {
    const int v = kMime64Values[p[i]];
    if (v == kNotInTable) continue;  // separators and other noise
    // The first pad ends the decoding, and anything after it is ignored.
    if (v == kMime64Pad) break;
    group = group << 6 | static_cast<uint32_t>(v);
    if (++values == 4) {
      // The casts keep the low eight bits, so no masks are needed.
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      values = 0;
    }
  }
  // A last group of 2 values gives 1 byte, of 3 values 2 bytes, of 1 none.
  if (values >= 2) {
    // Moves the bits to where a full group has them: "TQ" holds 1232, which shifted by 12 is
    // 0x4D0000, so the top byte is 'M'.
    group <<= 6 * (4 - values);
    out.push_back(static_cast<char>(group >> 16));
    if (values == 3) out.push_back(static_cast<char>(group >> 8));
  }
  return out;
}

// Stricter than DecodeData: a line break, which decoding skips, makes this false.
bool TFormat_MIME64::IsValidData(const void* value, int32_t size) const {
  const auto* p = static_cast<const uint8_t*>(value);
  for (int32_t i = 0; i < size; ++i) {
    if (kMime64Values[p[i]] == kNotInTable) return false;
  }
  return true;
}

// A null format stands for no conversion, so callers can use the result without a test of their
// own.
const TCryptFormat& FormatOrCopy(const TCryptFormat* format) {
  return format != nullptr ? *format : TFormat_Copy::Instance();
}

}  // namespace qlv
