#include "app/vault/RecordKey.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/os/QLVClock.h"

namespace qlv::vault {

namespace {

constexpr size_t kTimeDigits = 15;

std::mutex GKeyLock;
uint64_t GLastKey = 0;  // guarded by GKeyLock

}  // namespace

std::string KeyTimeDigits(double dateTime) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", dateTime);
  std::string digits;
  for (const char* p = text; *p != 0 && digits.size() < kTimeDigits; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  return digits;
}

std::u16string NewRecordKey(std::u16string_view name, std::u16string_view prefix) {
  // Filled to 15 digits the moments compare as numbers, so a key that
  // would repeat the last one (the clock is coarser than the callers)
  // counts on from it instead.
  std::string digits = KeyTimeDigits(NowLocal());
  digits.resize(kTimeDigits, '0');
  uint64_t value = std::stoull(digits);
  {
    std::lock_guard<std::mutex> guard(GKeyLock);
    if (value <= GLastKey) value = GLastKey + 1;
    GLastKey = value;
  }
  digits = std::to_string(value).substr(0, kTimeDigits);
  std::u16string key(digits.begin(), digits.end());
  if (!TrimBlanks(name).empty()) key += u"_" + std::u16string(name.substr(0, prefix.empty() ? 9 : 5));
  if (!prefix.empty()) key = std::u16string(prefix.substr(0, 3)) + u"_" + key;
  return key;
}

}  // namespace qlv::vault
