/*
 * Computes the reflected CRC-32 of buffers and names. Buffers go through Crc, which takes eight
 * bytes per round and finishes the tail with Step; names use Step alone, two bytes per UTF-16 unit
 * or one per 8-bit character. Both routes give the same value for the same bytes.
 */
#include "engine/runtime/QLVNameHash.h"

#include <array>
#include <bit>
#include <cstring>

#include "platform/QLVText.h"

namespace qlv {

namespace {

// Eight tables so the main loop takes eight bytes per step; table 0 is the
// classic byte-at-a-time table.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (int s = 1; s < 8; ++s) {
    // Entry t[s][i] is the CRC of byte i followed by s zero bytes, so Crc can look up each byte by
    // its distance from the block's end.
    for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr auto kTables = MakeTables();

inline uint32_t Step(uint32_t crc, uint8_t b) { return kTables[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n) {
  while (n >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    // The running CRC overlaps only the first four bytes. The block's first byte has seven after
    // it, hence table 7; the last has none, hence table 0.
    lo ^= crc;
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = Step(crc, *p++);
  return crc;
}

}  // namespace

uint32_t UpdateCRC32(uint32_t crc, const void* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return crc;
  return Crc(crc, static_cast<const uint8_t*>(buffer), static_cast<size_t>(length));
}

uint32_t UpdateCRC32(uint32_t crc, std::span<const uint8_t> data) {
  return Crc(crc, data.data(), data.size());
}

uint32_t WideNameCRC(std::u16string_view name, bool upperCase) {
  uint32_t crc = 0;
  for (char16_t c : name) {
    if (upperCase) c = WideCharUpper(c);
    // Low byte first: 'a' upper-cased is 0x0041 and feeds 41, then 00.
    crc = Step(crc, static_cast<uint8_t>(c & 0xFF));
    crc = Step(crc, static_cast<uint8_t>(c >> 8));
  }
  return crc;
}

uint32_t AnsiNameCRC(std::string_view name, bool upperCase) {
  uint32_t crc = 0;
  for (char c : name) crc = Step(crc, static_cast<uint8_t>(upperCase ? AnsiCharUpper(c) : c));
  return crc;
}

}  // namespace qlv
