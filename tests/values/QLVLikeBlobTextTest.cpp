/*
 * Checks the narrow and wide LIKE matchers, then the hex and base64 conversions of blob text. A
 * table fixes the basic rules, among them that a zero ends the text. Two slow recursive matchers,
 * one with an escape character and one without, then serve as oracles for short random texts and
 * patterns, and long inputs show that many wildcards do not cost exponential time. The random
 * generators have fixed seeds, so a failing round comes up again on the next run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/base/QLVCryptFormat.h"
#include "engine/values/QLVBlobText.h"
#include "engine/values/QLVLike.h"
#include "platform/os/QLVText.h"

namespace qlv {
namespace {

// The matcher as the rules read, one recursion per "%" choice: exponential,
// fine for the short texts below.
template <typename Ch>
bool ReferenceLike(std::basic_string_view<Ch> s, std::basic_string_view<Ch> p, bool ci) {
  // One-character views go through the engine's own comparison, so the oracle checks how wildcards
  // are resolved and takes case folding as given.
  auto equal = [ci](Ch a, Ch b) {
    if (!ci) return a == b;
    if constexpr (sizeof(Ch) == 1)
      return CompareAnsi({&a, 1}, {&b, 1}, true) == 0;
    else
      return CompareWide({&a, 1}, {&b, 1}, true) == 0;
  };
  // A pattern rest of nothing but "%" matches whatever is left.
  if (!p.empty() && p.find_first_not_of(Ch('%')) == std::basic_string_view<Ch>::npos) return true;
  // Order matters: "%%" against an empty text has already returned true above, so from here on an
  // empty text needs an empty pattern.
  if (s.empty()) return p.empty();
  if (p.empty()) return false;
  if (p[0] == Ch('%')) {
    // k stops short of the empty rest: the pattern still holds something other than "%", which
    // needs at least one character.
    for (size_t k = 0; k < s.size(); ++k)
      if (ReferenceLike(s.substr(k), p.substr(1), ci)) return true;
    return false;
  }
  if (p[0] != Ch('_') && !equal(s[0], p[0])) return false;
  return ReferenceLike(s.substr(1), p.substr(1), ci);
}

TEST(LikeTest, PatternCases) {
  struct Case {
    const char* str;
    const char* pattern;
    bool ci;
    bool match;
  };
  const Case cases[] = {
      {"", "%", false, true},
      {"abc", "%", false, true},
      {"", "", false, true},
      {"a", "", false, false},
      {"", "a", false, false},
      {"a", "a%", false, true},
      {"abc", "a%", false, true},
      {"ab", "a%%", false, true},
      {"a", "a%%", false, true},
      {"", "%%", false, true},
      {"ab", "%b%", false, true},
      {"abc", "%b%", false, true},
      {"ac", "%b%", false, false},
      {"a", "_", false, true},
      {"ab", "_", false, false},
      {"", "_", false, false},
      {"abc", "AB%", true, true},
      {"abc", "AB%", false, false},
      {"abc", "a_c", false, true},
      {"abc", "a%c", false, true},
      {"abcb", "a%b", false, true},
      {"abcd", "a%b", false, false},
      {"ab", "ab_", false, false},
      {"a%b", "a%%b", false, true},
      {"x_y", "x_y", false, true},
      {"\xC9t\xE9", "\xE9T\xC9", true, true},
      {"aaab", "%a%a%a%b", false, true},
      {"ab\0zz", "ab", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchAnsiLikePattern(c.str, c.pattern, c.ci), c.match) << c.str << " LIKE " << c.pattern;
    const std::u16string ws = AnsiToWide(c.str), wp = AnsiToWide(c.pattern);
    EXPECT_EQ(MatchWideLikePattern(ws, wp, c.ci), c.match) << c.str << " LIKE " << c.pattern;
  }
  // Only the whole code unit is a wildcard: U+0125 and U+015F are letters.
  EXPECT_FALSE(MatchWideLikePattern(u"abc", u"a\u0125", false));
  // U+015F ends in byte 0x5F, the code of "_", and U+0125 in 0x25, the code of "%", so a matcher
  // that looked at the low byte would take them for wildcards.
  EXPECT_FALSE(MatchWideLikePattern(u"x", u"\u015F", false));
  EXPECT_TRUE(MatchWideLikePattern(u"\u0125\u015F", u"\u0125\u015F", false));
  EXPECT_TRUE(MatchWideLikePattern(u"\u0101\u0410", u"\u0100\u0430", true));
  EXPECT_FALSE(MatchWideLikePattern(u"\u0101\u0410", u"\u0100\u0430", false));
  // Embedded zeros end the text.
  EXPECT_TRUE(MatchAnsiLikePattern(std::string_view("ab\0c", 4), std::string_view("a_\0x", 4), false));
  EXPECT_TRUE(MatchAnsiLikePattern(std::string_view("ab\0zz", 5), "ab", false));
  EXPECT_TRUE(MatchWideLikePattern(std::u16string_view(u"ab\0c", 4), std::u16string_view(u"a_\0x", 4), false));
  EXPECT_FALSE(MatchWideLikePattern(std::u16string_view(u"ab\0c", 4), u"ab_", false));
  // Nor does a "%" reach past the zero, however the match moves back.
  for (bool ci : {false, true}) {
    EXPECT_FALSE(MatchAnsiLikePattern(std::string_view("a\0b", 3), "%b", ci));
    EXPECT_FALSE(MatchAnsiLikePattern(std::string_view("ab\0ab", 5), "%b%a%", ci));
    EXPECT_TRUE(MatchAnsiLikePattern(std::string_view("ab\0ab", 5), "%b", ci));
    EXPECT_TRUE(MatchAnsiLikePattern(std::string_view("\0ab", 3), "%", ci));
    // The text counts as empty here: "%" accepts that, while "_" needs a character.
    EXPECT_FALSE(MatchAnsiLikePattern(std::string_view("\0ab", 3), "_%", ci));
    EXPECT_FALSE(MatchWideLikePattern(std::u16string_view(u"a\0b", 3), u"%b", ci));
    EXPECT_FALSE(MatchWideLikePattern(std::u16string_view(u"ab\0ab", 5), u"%b%a%", ci));
    EXPECT_TRUE(MatchWideLikePattern(std::u16string_view(u"ab\0ab", 5), u"%b", ci));
  }
}

// Wide text runs on rounds divisible by 3 and case is ignored on even ones, so both widths meet
// both settings.
TEST(LikeTest, AgreesWithTheReferenceOnRandomInput) {
  std::mt19937 rng(777);
  // Neither alphabet holds a zero, because the oracle reads one as an ordinary character while the
  // matcher ends the text there.
  const std::string ansiAlphabet = "aAbB%_\xE9\xC9.- \x01\x02\xDF";
  const std::u16string wideAlphabet = u"aAbB%_\u00E9\u00C9\u0125\u015F\u0410\u0430.\u0001";
  for (int round = 0; round < 6000; ++round) {
    const bool ci = round % 2 == 0;
    const size_t sn = rng() % 9, pn = rng() % 7;
    if (round % 3 == 0) {
      std::u16string s, p;
      // Indexes 0 to 3 are "aAbB"; one time in three 6 is added, which gives 6 to 9: the two cases
      // of e acute, U+0125 and U+015F.
      for (size_t i = 0; i < sn; ++i) s.push_back(wideAlphabet[rng() % 4 + (rng() % 3 == 0 ? 6 : 0)]);
      for (size_t i = 0; i < pn; ++i) p.push_back(wideAlphabet[rng() % wideAlphabet.size()]);
      ASSERT_EQ(MatchWideLikePattern(s, p, ci), ReferenceLike<char16_t>(s, p, ci))
          << WideToUtf8(s) << " LIKE " << WideToUtf8(p) << " ci=" << ci;
    } else {
      std::string s, p;
      for (size_t i = 0; i < sn; ++i) {
        // Texts mostly from the letters so that patterns get a chance.
        s.push_back(rng() % 4 == 0 ? ansiAlphabet[rng() % ansiAlphabet.size()] : "aAbB"[rng() % 4]);
      }
      for (size_t i = 0; i < pn; ++i) p.push_back(ansiAlphabet[rng() % ansiAlphabet.size()]);
      ASSERT_EQ(MatchAnsiLikePattern(s, p, ci), ReferenceLike<char>(s, p, ci)) << s << " LIKE " << p << " ci=" << ci;
    }
  }
}

// The escape rule read literally: an escape takes the next pattern
// character as itself, and stands for itself at the end of the pattern.
bool ReferenceLikeEscaped(std::string_view s, std::string_view p, char esc) {
  if (p.empty()) return s.empty();
  // Tested before the wildcards, so an escape of "%" or "_" loses its wildcard meaning: with
  // escape "%", the pattern "%%" matches just the text "%".
  if (p[0] == esc) {
    // w is the number of pattern characters used up and p[w - 1] the literal: "!%" gives 2 and
    // "%", a lone "!" at the end gives 1 and "!".
    const size_t w = p.size() >= 2 ? 2 : 1;
    return !s.empty() && s[0] == p[w - 1] && ReferenceLikeEscaped(s.substr(1), p.substr(w), esc);
  }
  if (p[0] == '%') {
    // Unlike ReferenceLike, no shortcut handles a trailing "%", so k also has to try the empty
    // rest.
    for (size_t k = 0; k <= s.size(); ++k)
      if (ReferenceLikeEscaped(s.substr(k), p.substr(1), esc)) return true;
    return false;
  }
  return !s.empty() && (p[0] == '_' || s[0] == p[0]) && ReferenceLikeEscaped(s.substr(1), p.substr(1), esc);
}

TEST(LikeTest, EscapeAgreesWithTheReference) {
  std::mt19937 rng(4242);
  const std::string alphabet = "ab%_!";
  for (int round = 0; round < 6000; ++round) {
    const char esc = "!%_a"[round % 4];
    std::string s, p;
    for (size_t i = 0, n = rng() % 7; i < n; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
    for (size_t i = 0, n = rng() % 7; i < n; ++i) p.push_back(alphabet[rng() % alphabet.size()]);
    ASSERT_EQ(MatchAnsiLikePattern(s, p, false, esc), ReferenceLikeEscaped(s, p, esc))
        << s << " LIKE " << p << " ESCAPE " << esc;
    std::u16string ws(s.begin(), s.end()), wp(p.begin(), p.end());
    ASSERT_EQ(MatchWideLikePattern(ws, wp, false, char16_t(esc)), ReferenceLikeEscaped(s, p, esc));
  }
  // Escaped wildcards stay linear: a long run of them against a long text.
  std::string pattern;
  for (int i = 0; i < 2000; ++i) pattern += "%!%";
  // The 2000 wildcards, each followed by a literal "%", can be spread over the text in countless
  // ways, yet the final "x" against "y" rules out every one.
  EXPECT_FALSE(MatchAnsiLikePattern(std::string(20000, '%') + "x", pattern + "y", false, '!'));
}

// Patterns that make a backtracking matcher take exponential time; these
// finish at once here (a regression would hang the suite).
TEST(LikeTest, WorstCasePatternsAreLinearTimesPattern) {
  const std::string text(20000, 'a');
  EXPECT_FALSE(MatchAnsiLikePattern(text, "%a%a%a%a%a%a%a%a%a%a%b", false));
  EXPECT_FALSE(MatchAnsiLikePattern(text, "%a%a%a%a%a%a%a%a%a%a%B", true));
  EXPECT_TRUE(MatchAnsiLikePattern(text + "b", "%a%a%a%a%a%a%a%a%a%a%b", false));
  const std::u16string wide(20000, u'\u0101');
  EXPECT_FALSE(MatchWideLikePattern(wide, u"%\u0101%\u0101%\u0101%\u0101%\u0101%\u0101%b", true));
  // The tail after "%" is 5001 characters long and fails at its "b", so retrying it from the 10000
  // places with room for it costs about 50 million steps: a product of the lengths, not an
  // exponential.
  EXPECT_FALSE(MatchAnsiLikePattern(text, std::string(5000, '_') + "%" + std::string(5000, '_') + "b", false));
}

TEST(BlobTextTest, EncodesAndDecodesBlobText) {
  const uint8_t bytes[] = {'M', 'a', 'n', 0x00, 0xFF, 0x10};
  EXPECT_EQ(EncodeMIME64(bytes, 3), u"TWFu");
  EXPECT_EQ(EncodeMIME64(bytes, 0), u"");

  TQLVValueBuffer hex = DecodeHexToBuffer(u"414243");
  ASSERT_EQ(hex.Size(), 3);
  EXPECT_EQ(std::memcmp(hex.Data(), "ABC", 3), 0);
  EXPECT_TRUE(DecodeHexToBuffer(u"").Empty());
  // A blank between the digits is refused, not skipped.
  EXPECT_THROW(DecodeHexToBuffer(u"41 42"), ECryptFormatException);

  // Round trip through base64, more than fits inline.
  std::string large(1000, '\0');
  // The cast keeps the low byte, and as 7 is odd, the data runs through all 256 byte values, zero
  // included.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  // 1000 bytes are 333 groups of three and one byte more, so an incomplete last group is covered
  // as well.
  const TQLVValueBuffer back = DecodeMIME64ToBuffer(EncodeMIME64(large.data(), 1000));
  ASSERT_EQ(back.Size(), 1000);
  EXPECT_EQ(std::memcmp(back.Data(), large.data(), 1000), 0);
  EXPECT_TRUE(DecodeMIME64ToBuffer(u"").Empty());
  EXPECT_TRUE(DecodeMIME64ToBuffer(u"====").Empty());
}

}  // namespace
}  // namespace qlv
