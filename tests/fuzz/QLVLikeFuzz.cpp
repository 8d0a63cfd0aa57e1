// LIKE against a reference matcher: the table of which text prefixes match
// which pattern prefixes, filled in from the definition of "%" and "_". The
// case-insensitive match takes the character equality from the collator
// directly, so the engine's shortcuts for ASCII and its cache of 8-bit pairs
// are checked too.
#include <vector>

#include "FuzzSupport.h"
#include "engine/values/QLVLike.h"
#include "platform/os/QLVText.h"

namespace qlv::fuzz {

namespace {

template <typename Ch, typename Eq>
bool ReferenceLike(std::basic_string_view<Ch> s, std::basic_string_view<Ch> p, Eq equal) {
  // Both end at their first zero character.
  s = s.substr(0, s.find(Ch(0)));
  p = p.substr(0, p.find(Ch(0)));
  // match[i][j]: the first i characters of s match the first j of p.
  const size_t w = p.size() + 1;
  std::vector<char> match((s.size() + 1) * w, 0);
  match[0] = 1;
  for (size_t j = 1; j <= p.size(); ++j) match[j] = match[j - 1] && p[j - 1] == Ch('%');
  for (size_t i = 1; i <= s.size(); ++i) {
    for (size_t j = 1; j <= p.size(); ++j) {
      const Ch c = p[j - 1];
      bool m;
      if (c == Ch('%'))
        m = match[i * w + j - 1] || match[(i - 1) * w + j];
      else
        m = match[(i - 1) * w + j - 1] && (c == Ch('_') || equal(s[i - 1], c));
      match[i * w + j] = m;
    }
  }
  return match[s.size() * w + p.size()] != 0;
}

bool AnsiEqual(char a, char b, bool caseInsensitive) {
  return a == b || (caseInsensitive && CompareAnsi({&a, 1}, {&b, 1}, true) == 0);
}
bool WideEqual(char16_t a, char16_t b, bool caseInsensitive) {
  return a == b || (caseInsensitive && CompareWide({&a, 1}, {&b, 1}, true) == 0);
}

// Texts and patterns are cut to this many characters: the reference's table
// grows with their product.
constexpr size_t kMaxLength = 200;

}  // namespace

std::vector<Bytes> Seeds() {
  auto seed = [](uint8_t flags, std::string_view s, std::string_view p) {
    Bytes b{flags, static_cast<uint8_t>(s.size())};
    PutChars(b, s);
    PutChars(b, p);
    return b;
  };
  using namespace std::string_view_literals;
  return {seed(0, "password expires", "pass%ex_ires"),
          seed(1,
               "Stra\xDF"
               "e",
               "STRA_E"),
          seed(2, "a\0b%"sv, "a%"), seed(3, "M\0\xFC\0l\0l\0e\0r\0"sv, "%\0\xDC\0_\0%\0"sv),
          seed(0, "aaaaaaaaaaaaaaaaaaaab", "%a%a%a%a%a%ab")};
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const uint8_t flags = in.Byte();
  const bool caseInsensitive = (flags & 1) != 0;
  const bool wide = (flags & 2) != 0;
  const auto text = in.Sized();
  const auto pattern = in.Take(wide ? 2 * kMaxLength : kMaxLength);
  if (wide) {
    const std::u16string s = WideChars(text), p = WideChars(pattern);
    const bool expected =
        ReferenceLike<char16_t>(s, p, [&](char16_t a, char16_t b) { return WideEqual(a, b, caseInsensitive); });
    Expect(MatchWideLikePattern(s, p, caseInsensitive) == expected, "wide LIKE agrees with the reference");
  } else {
    const std::string_view s = Chars(text), p = Chars(pattern);
    const bool expected = ReferenceLike<char>(s, p, [&](char a, char b) { return AnsiEqual(a, b, caseInsensitive); });
    Expect(MatchAnsiLikePattern(s, p, caseInsensitive) == expected, "LIKE agrees with the reference");
  }
}

}  // namespace qlv::fuzz
