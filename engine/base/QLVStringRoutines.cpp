/*
 * Builds and splits names, compares and converts text, and settles a few number rules. Wide-text,
 * random, tick, thread and calendar work goes to the platform layer; the code here shapes the
 * arguments and results. Nothing is kept between calls, so the routines can be called in any
 * order.
 */
#include "engine/base/QLVStringRoutines.h"

#include <cstring>

#include "engine/base/QLVLockWait.h"
#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVRandom.h"
#include "platform/os/QLVText.h"
#include "platform/os/QLVThread.h"

namespace qlv {

std::string MakeUniqueObjectName(std::string_view name) {
  uint32_t r1 = static_cast<uint32_t>(RandomInt(2147483647));
  uint32_t t1 = GetTicks();
  uint32_t r2 = static_cast<uint32_t>(RandomInt(2147483647));
  uint32_t t2 = GetTicks();
  std::string s(name);
  s += std::to_string(r1 ^ t1 ^ r2 ^ t2);
  s += '_';
  s += std::to_string(CurrentThreadId());
  return s;
}

namespace {

// The cut-off is U+0020, so tabs and line ends go too, while U+00A0 stays. The result is a view
// into the caller's text; text of blanks alone gives an empty view.
std::u16string_view Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

std::vector<std::u16string> SplitNameList(std::u16string_view text) {
  std::vector<std::u16string> names;
  if (text.empty()) return names;
  if (text.find_first_of(u";,") == std::u16string_view::npos) {
    names.emplace_back(text);
    return names;
  }
  size_t start = 0;
  // With " A ;;B" start runs 0, 4, 5 and then 7, which is past the size of 6 and ends the loop;
  // the names are "A" and "B".
  while (start <= text.size()) {
    size_t end = text.find_first_of(u";,", start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) names.emplace_back(Trim(text.substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

bool HasNonLatin1Chars(std::u16string_view text) {
  for (char16_t c : text) {
    if (c > 0xFF) return true;
  }
  return false;
}

int32_t CompareWideStrings(std::u16string_view s1, std::u16string_view s2, bool caseSensitive) {
  int r = CompareWide(s1, s2, !caseSensitive);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::u16string UpperCaseWideString(std::u16string_view s) { return WideUpperCase(s); }
std::u16string LowerCaseWideString(std::u16string_view s) { return WideLowerCase(s); }

int32_t AnsiStrLen(const char* p) { return p == nullptr ? 0 : static_cast<int32_t>(std::strlen(p)); }

uint32_t CombineHash32(uint32_t a, uint32_t b, uint8_t counter) {
  // For each k: which byte of b goes into result bytes 3, 2, 1, 0.
  static constexpr uint8_t kPick[12][4] = {
      {0, 1, 2, 3}, {0, 3, 1, 2}, {3, 1, 2, 0}, {2, 3, 1, 0}, {2, 0, 3, 1}, {2, 1, 0, 3},
      {3, 0, 2, 1}, {1, 3, 0, 2}, {1, 0, 3, 2}, {0, 3, 2, 1}, {2, 1, 3, 0}, {1, 0, 2, 3},
  };
  const uint8_t* p = kPick[counter % 12];
  auto byteOf = [](uint32_t v, int n) { return (v >> (8 * n)) & 0xFF; };
  // Each row of kPick uses every byte of b once, so no part of b is lost. Counter 12 wraps to row
  // 0, where b = 0x11223344 gives mixed = 0x44332211.
  uint32_t mixed = byteOf(b, p[0]) << 24 | byteOf(b, p[1]) << 16 | byteOf(b, p[2]) << 8 | byteOf(b, p[3]);
  return a ^ mixed;
}

int32_t DaysInMonthOf(int32_t month, int32_t year) {
  switch (month) {
    case 2: return IsLeapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
  }
}

// The limits are inclusive and tested in rising order: 10240 gives 1024, and 10241 gives 10240.
int64_t GetReallocDelta(int64_t size) {
  if (size <= 10240) return 1024;
  if (size <= 102400) return 10240;
  if (size <= 1048576) return 102400;
  if (size <= 10485760) return 1048576;
  if (size <= 104857600) return 2097152;
  if (size <= 1073741824) return 10485760;
  return 104857600;
}

}  // namespace qlv
