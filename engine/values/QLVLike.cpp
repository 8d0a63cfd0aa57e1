#include "engine/values/QLVLike.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The pattern up to its first zero character. Patterns are short: a loop
// costs less than the library's search.
template <typename Ch>
std::basic_string_view<Ch> UpToZero(std::basic_string_view<Ch> s) {
  size_t n = 0;
  while (n < s.size() && s[n] != Ch(0)) ++n;
  return s.substr(0, n);
}

// Printable ASCII characters differ in the locale order unless they are
// the two cases of one letter, so they need no collator.
bool AsciiCaseEqual(char16_t a, char16_t b, bool& decided) {
  decided = a >= 0x20 && a < 0x7F && b >= 0x20 && b < 0x7F;
  if (!decided) return false;
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c; };
  return fold(a) == fold(b);
}

// Case-insensitive equality of two Windows-1252 bytes, each pair asked of
// the collator once per process: 0 unknown, 1 equal, 2 different.
std::array<std::atomic<uint8_t>, 256 * 256>& AnsiPairCache() {
  static std::array<std::atomic<uint8_t>, 256 * 256> cache{};
  return cache;
}

bool AnsiCharsEqualIgnoringCase(char a, char b) {
  if (a == b) return true;
  bool decided;
  const bool ascii = AsciiCaseEqual(static_cast<uint8_t>(a), static_cast<uint8_t>(b), decided);
  if (decided) return ascii;
  std::atomic<uint8_t>& slot = AnsiPairCache()[static_cast<uint8_t>(a) * 256u + static_cast<uint8_t>(b)];
  uint8_t known = slot.load(std::memory_order_relaxed);
  if (known == 0) {
    known = CompareAnsi(std::string_view(&a, 1), std::string_view(&b, 1), true) == 0 ? 1 : 2;
    slot.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

bool WideCharsEqualIgnoringCase(char16_t a, char16_t b) {
  if (a == b) return true;
  bool decided;
  const bool ascii = AsciiCaseEqual(a, b, decided);
  if (decided) return ascii;
  return CompareWide(std::u16string_view(&a, 1), std::u16string_view(&b, 1), true) == 0;
}

// Wildcard match that keeps only the last "%" as a resume point: when a
// later character fails, the text position after that "%" moves on by one
// and matching resumes behind it. Earlier "%" never need revisiting, since
// the last one can absorb whatever they would have, so the work is bounded
// by text length times pattern length. An escape character makes the next
// pattern character literal; resuming always lands on a pattern position
// after a "%", never inside an escape pair. An escape that ends the pattern
// stands for itself. The text ends at its first zero, found on the way:
// a match decided early (a prefix and a closing "%") never reads the rest
// of a column's buffer.
template <typename Ch, typename Eq>
bool MatchLike(std::basic_string_view<Ch> s, std::basic_string_view<Ch> p, Eq equal, std::optional<Ch> escape) {
  constexpr Ch kAny = Ch('%'), kOne = Ch('_');
  constexpr size_t kNone = static_cast<size_t>(-1);
  const bool hasEscape = escape.has_value();
  const Ch esc = hasEscape ? *escape : Ch(0);
  size_t i = 0, j = 0, starJ = kNone, starI = 0;
  // The position only ever moves on by one or back, so it meets the first
  // zero before any character past it.
  while (i < s.size() && s[i] != Ch(0)) {
    bool literal = false;
    size_t width = 1;
    if (hasEscape && j < p.size() && p[j] == esc) {
      literal = true;
      width = j + 1 < p.size() ? 2 : 1;
    }
    if (j < p.size() && !literal && p[j] == kAny) {
      starJ = j++;
      starI = i;
      // A "%" that ends the pattern takes whatever text is left.
      if (j == p.size()) return true;
    } else if (j < p.size() && ((!literal && p[j] == kOne) || equal(s[i], p[j + width - 1]))) {
      ++i;
      j += width;
    } else if (starJ != kNone) {
      j = starJ + 1;
      i = ++starI;
    } else {
      return false;
    }
  }
  // The text is used up: only a run of "%" may be left of the pattern.
  while (j < p.size() && p[j] == kAny && !(hasEscape && p[j] == esc)) ++j;
  return j == p.size();
}

}  // namespace

bool MatchAnsiLikePattern(std::string_view str, std::string_view pattern, bool caseInsensitive,
                          std::optional<char> escape) {
  pattern = UpToZero(pattern);
  if (caseInsensitive) return MatchLike(str, pattern, AnsiCharsEqualIgnoringCase, escape);
  return MatchLike(
      str, pattern, [](char a, char b) { return a == b; }, escape);
}

bool MatchWideLikePattern(std::u16string_view str, std::u16string_view pattern, bool caseInsensitive,
                          std::optional<char16_t> escape) {
  pattern = UpToZero(pattern);
  if (caseInsensitive) return MatchLike(str, pattern, WideCharsEqualIgnoringCase, escape);
  return MatchLike(
      str, pattern, [](char16_t a, char16_t b) { return a == b; }, escape);
}

}  // namespace qlv
