#include "engine/base/QLVNameHash.h"

#include <cstddef>

#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCoding.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Names are hashed through a small stack buffer in runs, so that the CRC
// takes its eight-bytes-per-step path without a heap copy of the name.
constexpr size_t kRunBytes = 128;

}  // namespace

uint32_t WideNameCRC(std::u16string_view name, bool upperCase) {
  uint32_t crc = 0;
  uint8_t run[kRunBytes];
  size_t filled = 0;
  for (char16_t c : name) {
    if (upperCase) c = WideCharUpper(c);
    EncodeFixed(run + filled, c);
    filled += 2;
    if (filled == kRunBytes) {
      crc = UpdateCRC32(crc, run, static_cast<int32_t>(filled));
      filled = 0;
    }
  }
  return UpdateCRC32(crc, run, static_cast<int32_t>(filled));
}

uint32_t AnsiNameCRC(std::string_view name, bool upperCase) {
  if (!upperCase) return UpdateCRC32(0, name.data(), static_cast<int32_t>(name.size()));
  uint32_t crc = 0;
  uint8_t run[kRunBytes];
  size_t filled = 0;
  for (char c : name) {
    run[filled++] = static_cast<uint8_t>(AnsiCharUpper(c));
    if (filled == kRunBytes) {
      crc = UpdateCRC32(crc, run, static_cast<int32_t>(filled));
      filled = 0;
    }
  }
  return UpdateCRC32(crc, run, static_cast<int32_t>(filled));
}

}  // namespace qlv
