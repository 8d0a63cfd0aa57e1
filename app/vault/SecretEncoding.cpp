/*
 * Converts bytes to Base64 text without "=" padding and back, and wraps that for UTF-16 strings by
 * way of UTF-8. Both directions collect bits in a small buffer and give out a unit as soon as
 * enough are there. Decoding comes in two forms over one loop: one keeps what precedes the first
 * foreign character, the other refuses the whole text.
 */
#include "app/vault/SecretEncoding.h"

#include <array>

#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time: 'A' gives 0, '/' gives 63 and characters outside the alphabet give -1.
// The cast to uint8_t keeps characters from 128 up from becoming negative indexes.
constexpr std::array<int8_t, 256> MakeIndexTable() {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kIndex = MakeIndexTable();

// Decodes until the first character outside the alphabet; answers where it
// stopped and the bits it could not use.
size_t Decode(std::string_view text, std::vector<uint8_t>& out, uint32_t& leftBits, int& leftCount) {
  uint32_t bits = 0;
  int count = 0;
  size_t i = 0;
  out.reserve(text.size() * 3 / 4);
  for (; i < text.size(); ++i) {
    const int8_t p = kIndex[static_cast<uint8_t>(text[i])];
    if (p < 0) break;
    bits = (bits << 6) | static_cast<uint32_t>(p);
    count += 6;
    // For "QUI" the values are 16, 20 and 8: the second makes 12 bits, giving byte 65 and leaving
    // 4 bits; the third makes 10, giving 66 and leaving 2 zero bits.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  leftBits = bits;
  leftCount = count;
  return i;
}

}  // namespace

std::string EncodeBase64(std::span<const uint8_t> bytes) {
  std::string out;
  // Rounds 4/3 up: 1 byte needs 2 characters, 2 need 3, 3 need 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t bits = 0;
  int count = 0;
  for (uint8_t byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(kAlphabet[(bits >> count) & 63]);
    }
    bits &= (1u << count) - 1;
  }
  // Fills the last bits up with zeros on the right. Byte 65 gives 'Q' and leaves the bits 01,
  // which become 010000, again 'Q'. DecodeBase64Exact insists on these zeros, so "QR" is refused.
  if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 63]);
  return out;
}

std::vector<uint8_t> DecodeBase64Prefix(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t leftBits;
  int leftCount;
  Decode(text, out, leftBits, leftCount);
  return out;
}

std::optional<std::vector<uint8_t>> DecodeBase64Exact(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t leftBits;
  int leftCount;
  // A lone last character (6 bits) never comes from whole bytes.
  if (Decode(text, out, leftBits, leftCount) != text.size() || leftCount >= 6 || leftBits != 0) return std::nullopt;
  return out;
}

std::u16string EncodeSecret(std::u16string_view s) {
  const std::string bytes = WideToUtf8(s);
  const std::string text =
      EncodeBase64({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return {text.begin(), text.end()};
}

std::u16string DecodeSecret(std::u16string_view t) {
  // Only ASCII characters can be in the alphabet: stop at the first other.
  std::string text;
  for (char16_t c : t) {
    // The cast below would cut a wider character to its low byte, and U+0141 would pass as 'A'.
    if (c >= 128) break;
    text.push_back(static_cast<char>(c));
  }
  const std::vector<uint8_t> bytes = DecodeBase64Prefix(text);
  return Utf8ToWide({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace qlv::vault
