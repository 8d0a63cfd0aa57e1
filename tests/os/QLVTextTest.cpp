#include "platform/os/QLVText.h"
#include "platform/os/QLVTextOrder.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qlv {
namespace {

// glibc's CP1252 converter as an independent oracle; -1 when it leaves the
// byte undefined.
int IconvCp1252(unsigned char b) {
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in[1] = {static_cast<char>(b)};
  char out[4] = {};
  char* pin = in;
  char* pout = out;
  size_t inLeft = 1, outLeft = sizeof out;
  const size_t rc = iconv(cd, &pin, &inLeft, &pout, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || outLeft != 2) return -1;
  return static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8);
}

TEST(QLVTextAnsi, EveryDefinedByteMatchesTheSystemConverter) {
  int defined = 0;
  for (int b = 0; b < 256; ++b) {
    const int expected = IconvCp1252(static_cast<unsigned char>(b));
    ASSERT_NE(expected, -2) << "no CP1252 converter";
    if (expected < 0) continue;
    ++defined;
    EXPECT_EQ(static_cast<int>(AnsiCharToWide(static_cast<char>(b))), expected) << "byte " << b;
  }
  EXPECT_GE(defined, 251);
}

TEST(QLVTextAnsi, KnownBytesAndUndefinedBytesMapToC1Controls) {
  const std::pair<unsigned char, char16_t> cases[] = {
      {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D}, {0x8A, 0x0160},
      {0x99, 0x2122}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xFF, 0x00FF}, {0x00, 0x0000}, {0x7F, 0x007F}};
  for (const auto& [byte, wide] : cases) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(AnsiToWide(one), std::u16string(1, wide)) << int(byte);
    EXPECT_EQ(WideToAnsi(std::u16string(1, wide)), one) << int(byte);
  }
}

TEST(QLVTextAnsi, AllBytesRoundTripAndUnmappableBecomeQuestionMarks) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);

  // U+0080 is the C1 control that 0x80 does not map to; a surrogate pair
  // gives one '?' per code unit.
  EXPECT_EQ(WideToAnsi(u"a\u0080\u03A9\U0001F600\u20AC"), std::string("a????\x80"));
}

TEST(QLVTextUtf8, RoundTripAndIllFormedInput) {
  const std::u16string wide = u"A\u00E9\u20AC\U0001F600z";
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(WideToUtf8(wide), utf8);
  EXPECT_EQ(Utf8ToWide(utf8), wide);
  EXPECT_EQ(Utf8ToWide(""), u"");
  EXPECT_EQ(WideToUtf8(u""), "");
  // A stray continuation byte and a lone surrogate are replaced, not dropped.
  EXPECT_EQ(Utf8ToWide("a\x80z"), u"a\uFFFDz");
  EXPECT_EQ(WideToUtf8(std::u16string{u'a', char16_t(0xD800), u'z'}), "a\xEF\xBF\xBDz");
}

TEST(QLVTextCase, SimpleMappingOneCodeUnitAtATime) {
  struct Case {
    char16_t in, upper, lower;
  };
  const Case cases[] = {
      {u'a', u'A', u'a'},       {u'Z', u'Z', u'z'},       {u'1', u'1', u'1'},
      {0x00DF, 0x00DF, 0x00DF},  // sharp s has no single-unit upper case
      {0x00FF, 0x0178, 0x00FF}, {0x0130, 0x0130, u'i'},   {0x0131, u'I', 0x0131},
      {0x03C2, 0x03A3, 0x03C2}, {0x03A3, 0x03A3, 0x03C3}, {0x0451, 0x0401, 0x0451},
      {0xD83D, 0xD83D, 0xD83D}, {0xDE00, 0xDE00, 0xDE00}, {0x00B5, 0x039C, 0x00B5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideCharUpper(c.in), c.upper) << std::hex << int(c.in);
    EXPECT_EQ(WideCharLower(c.in), c.lower) << std::hex << int(c.in);
  }
  const std::u16string s = u"Stra\u00DFe \U0001F600 \u0131x";
  EXPECT_EQ(WideUpperCase(s), u"STRA\u00DFE \U0001F600 IX");
  EXPECT_EQ(WideLowerCase(u"\u00C4BC\u0130"), u"\u00E4bci");
}

TEST(QLVTextCase, AnsiMappingStaysInsideTheCodePage) {
  EXPECT_EQ(AnsiUpperCase("abc\xE9\xFF\x9A\x9C"), "ABC\xC9\x9F\x8A\x8C");
  EXPECT_EQ(AnsiLowerCase("ABC\xC9\x9F\x8A\x8C"), "abc\xE9\xFF\x9A\x9C");
  // Micro sign's upper case is Greek (not in the code page); sharp s has none.
  EXPECT_EQ(AnsiUpperCase("\xB5\xDF"), "\xB5\xDF");
  EXPECT_EQ(AnsiCharUpper('q'), 'Q');
  EXPECT_EQ(AnsiCharLower('\xDE'), '\xFE');
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(QLVTextCompare, RootCollationFacts) {
  struct Case {
    std::u16string a, b;
    bool ci;
    int expected;
  };
  const Case cases[] = {
      {u"a", u"B", false, -1},        {u"B", u"c", false, -1},      {u"abc", u"ABC", true, 0},
      {u"abc", u"ABC", false, -1},                                // lower first
      {u"a-b", u"ab", false, -1},     {u"a-b", u"ab", true, -1},  // hyphen counts
      {u"co-op", u"coop", false, -1}, {u"it's", u"its", false, -1}, {u"a b", u"ab", false, -1},
      {u"\u00E9", u"e", true, 1},  // accents count
      {u"\u00E9", u"f", false, -1},   {u"", u"a", false, -1},       {u"abc", u"abc", false, 0},
      {u"z", u"\u00C4", false, 1},    {u"10", u"9", false, -1},
  };
  for (const Case& c : cases) {
    const std::string label = WideToUtf8(c.a) + " vs " + WideToUtf8(c.b);
    EXPECT_EQ(Sign(CompareWide(c.a, c.b, c.ci)), c.expected) << label;
    EXPECT_EQ(Sign(CompareWide(c.b, c.a, c.ci)), -c.expected) << label;
    EXPECT_EQ(Sign(CompareAnsi(WideToAnsi(c.a), WideToAnsi(c.b), c.ci)), c.expected) << label;
  }
}

TEST(QLVTextCompare, AnsiAgreesWithWideBeyondTheStackBuffer) {
  std::string a(1000, 'x');
  std::string b = a;
  b[999] = 'Y';
  EXPECT_LT(CompareAnsi(a, b, false), 0);
  EXPECT_EQ(CompareAnsi(a + "q", b.substr(0, 999) + "xQ", true), 0);
  EXPECT_LT(CompareAnsi(std::string(300, 'a'), std::string(10, 'b'), false), 0);
}

// Plain ASCII takes a shorter road to the collator; it must order exactly
// as the widened text does, since that order is kept in index pages.
TEST(QLVTextCompare, AsciiOrdersAsTheWidenedText) {
  std::mt19937 random(5);
  const std::string alphabet = std::string("aAbBzZ09 -'_.,~\t") + '\0' + '\x7F' + '\x01';
  for (int i = 0; i < 20000; ++i) {
    std::string text[2];
    for (std::string& t : text) {
      const size_t length = random() % 6;
      for (size_t k = 0; k < length; ++k) t += alphabet[random() % alphabet.size()];
    }
    const bool ci = (i & 1) != 0;
    ASSERT_EQ(Sign(CompareAnsi(text[0], text[1], ci)), Sign(CompareWide(AnsiToWide(text[0]), AnsiToWide(text[1]), ci)))
        << "'" << text[0] << "' vs '" << text[1] << "' ci=" << ci;
  }
}

// Printable ASCII is ordered from a table instead of by the collator; the
// order is kept in index pages, so it must be the collator's on every pair.
// Pairs share long prefixes and differ in a place or two, as index keys do,
// and mix in what the table must leave to the collator.
TEST(QLVTextCompare, TheAsciiShortcutOrdersAsTheCollator) {
  std::mt19937 random(29);
  std::u16string printable;
  for (char16_t c = 0x20; c < 0x7F; ++c) printable += c;
  const std::u16string pools[] = {
      printable,
      u"0123456789",
      u"aAbBcCzZ",
      u" -'_.,;:!?\"()[]{}@*/\\&#%`^+<=>|~$",
      u"aA\u00E9\u00C9\u00FC\u0301e",                        // accents, precomposed and combining
      std::u16string(u"a\0b\u0001\t\u007F", 6),                // controls and zeros
      u"a\U0001F600z",                                          // halves of a pair, alone or in order
      u"l\u00B7L\u0387ch",                                     // contraction material in some tailorings
  };
  const auto pick = [&](const std::u16string& pool) { return pool[random() % pool.size()]; };
  for (int i = 0; i < 60000; ++i) {
    const std::u16string& pool = pools[random() % std::size(pools)];
    std::u16string a;
    const size_t length = random() % 45;
    for (size_t k = 0; k < length; ++k) a += (random() % 4 == 0) ? pick(pool) : pick(pools[random() % 3]);
    std::u16string b = a;
    for (int edits = random() % 3; edits > 0; --edits) {
      const size_t at = b.empty() ? 0 : random() % (b.size() + 1);
      switch (random() % 4) {
        case 0: b.insert(at, 1, pick(pool)); break;
        case 1: if (at < b.size()) b[at] = pick(pool); break;
        case 2: if (at < b.size()) b.erase(at, 1); break;
        default: b.resize(std::min(b.size(), at)); break;
      }
    }
    for (const bool ci : {false, true}) {
      const int expected = Sign(CollatorCompareWide(a, b, ci));
      ASSERT_EQ(Sign(CompareWide(a, b, ci)), expected) << WideToUtf8(a) << " vs " << WideToUtf8(b) << " ci=" << ci;
      ASSERT_EQ(Sign(CompareWide(b, a, ci)), -expected) << WideToUtf8(b) << " vs " << WideToUtf8(a) << " ci=" << ci;
      const std::string aa = WideToAnsi(a);
      const std::string ab = WideToAnsi(b);
      const int ansi = Sign(CompareAnsi(aa, ab, ci));
      ASSERT_EQ(ansi, Sign(CollatorCompareWide(AnsiToWide(aa), AnsiToWide(ab), ci)))
          << aa << " vs " << ab << " ci=" << ci;
      // Told of the shared prefix, or of part of it, the order is the same.
      const size_t shared = static_cast<size_t>(
          std::mismatch(aa.begin(), aa.begin() + std::min(aa.size(), ab.size()), ab.begin()).first - aa.begin());
      for (const size_t same : {shared, shared / 2, size_t{0}}) {
        ASSERT_EQ(Sign(CompareAnsiAfter(aa, ab, same, ci)), ansi) << aa << " vs " << ab << " same=" << same;
      }
    }
  }
}

// Sorting many texts compares keys made once a text: on every pair their
// byte order must be CompareWide's (CompareAnsi's), equal texts included.
// A set of printable ASCII alone and sets with accents, controls, case
// pairs and prefixes of each other, as one ORDER BY column would hold.
TEST(QLVTextCompare, SortKeysOrderAsTheTextsDo) {
  std::mt19937 random(82);
  const std::u16string pools[] = {
      u"aAbBzZ -.0",
      u"aA\u00E9\u00C9\u00E4\u00C4e-",
      std::u16string(u"a\u0001\tA\u007F ", 6),
  };
  for (size_t set = 0; set < std::size(pools); ++set) {
    std::vector<std::u16string> texts = {u"", u"a", u"A"};
    for (int i = 0; i < 150; ++i) {
      std::u16string text;
      // Pool 0 alone in the first set; the others mix in their characters.
      for (size_t k = 0, n = random() % 6; k < n; ++k) {
        const std::u16string& pool = pools[random() % 2 == 0 ? 0 : set];
        text += pool[random() % pool.size()];
      }
      texts.push_back(text);
      if (random() % 8 == 0) texts.push_back(text);  // a duplicate
    }
    const std::vector<std::u16string_view> wide(texts.begin(), texts.end());
    std::vector<std::string> ansiTexts;
    for (const std::u16string& text : texts) ansiTexts.push_back(WideToAnsi(text));
    const std::vector<std::string_view> ansi(ansiTexts.begin(), ansiTexts.end());
    for (const bool ci : {false, true}) {
      const TQLVSortKeys wideKeys = WideSortKeys(wide, ci);
      const TQLVSortKeys ansiKeys = AnsiSortKeys(ansi, ci);
      ASSERT_EQ(wideKeys.Count(), texts.size());
      ASSERT_EQ(ansiKeys.Count(), texts.size());
      for (size_t a = 0; a < texts.size(); ++a) {
        for (size_t b = 0; b < texts.size(); ++b) {
          ASSERT_EQ(Sign(wideKeys.Key(a).compare(wideKeys.Key(b))), Sign(CompareWide(texts[a], texts[b], ci)))
              << WideToUtf8(texts[a]) << " vs " << WideToUtf8(texts[b]) << " ci=" << ci << " set " << set;
          ASSERT_EQ(Sign(ansiKeys.Key(a).compare(ansiKeys.Key(b))), Sign(CompareAnsi(ansiTexts[a], ansiTexts[b], ci)))
              << ansiTexts[a] << " vs " << ansiTexts[b] << " ci=" << ci << " set " << set;
        }
      }
    }
  }
}

// Index searches answer from the table as soon as two texts first differ
// in two characters it gives unequal lone ranks, without looking further:
// every such pair of bytes must order so in the collator whatever follows
// in either text, including bytes that start or end a contraction, and
// after a shared prefix that could itself contract.
TEST(QLVTextCompare, LoneRanksDecideWhereTextsFirstDiffer) {
  const TQLVAsciiOrder* order = PrintableAsciiOrder(false);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(PrintableAsciiOrder(true), order);
  const std::string prefixes[] = {"", "l"};
  const std::string afterA[] = {"", "e", "\xB7", "\x01"};
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      const uint8_t rx = order->lone[static_cast<size_t>(x)];
      const uint8_t ry = order->lone[static_cast<size_t>(y)];
      if (rx == 0 || ry == 0 || rx == ry) continue;
      const int expected = rx < ry ? -1 : 1;
      for (const std::string& prefix : prefixes) {
        for (int z = 0; z < 256; ++z) {
          const std::string a = prefix + static_cast<char>(x) + afterA[static_cast<size_t>(z) % std::size(afterA)];
          const std::string b = prefix + static_cast<char>(y) + static_cast<char>(z);
          for (const bool ci : {false, true}) {
            ASSERT_EQ(Sign(CollatorCompareWide(AnsiToWide(a), AnsiToWide(b), ci)), expected)
                << "bytes " << x << ", " << y << " then " << z << " after '" << prefix << "' ci=" << ci;
          }
        }
      }
    }
  }
}

TEST(QLVTextCompare, ThreadsGetTheSameOrder) {
  std::vector<std::u16string> words = {u"Zebra", u"apple", u"\u00C4pfel",    u"co-op", u"coop",
                                       u"Apple", u"zebra", u"\u00E9t\u00E9", u"ete",   u"b"};
  auto sorted = [&words] {
    std::vector<std::u16string> w = words;
    std::sort(w.begin(), w.end(), [](const auto& x, const auto& y) { return CompareWide(x, y, false) < 0; });
    return w;
  };
  const auto expected = sorted();
  std::vector<std::vector<std::u16string>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &sorted] { r = sorted(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace qlv
