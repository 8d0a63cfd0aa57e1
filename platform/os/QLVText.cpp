#include "platform/os/QLVText.h"
#include "platform/os/QLVTextOrder.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace qlv {

namespace {

// Windows-1252 bytes 0x80..0x9F; the undefined ones keep their C1 value.
constexpr std::array<char16_t, 32> kHigh1252 = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The whole code page as one table, so conversion is a plain lookup.
constexpr std::array<char16_t, 256> MakeAnsiTable() {
  std::array<char16_t, 256> t{};
  for (size_t i = 0; i < 256; ++i) { t[i] = (i >= 0x80 && i < 0xA0) ? kHigh1252[i - 0x80] : static_cast<char16_t>(i); }
  return t;
}
constexpr std::array<char16_t, 256> kAnsiToWide = MakeAnsiTable();

// Bytes outside 0x80..0x9F are their own code points, so a plain widening
// (which the compiler vectorises) is right for nearly all text; only that
// band needs the table afterwards.
void WidenAnsi(const char* in, size_t n, char16_t* out) {
  const auto* b = reinterpret_cast<const unsigned char*>(in);
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) {
    out[i] = b[i];
    any |= static_cast<unsigned char>((b[i] & 0xE0) == 0x80);
  }
  if (!any) return;
  for (size_t i = 0; i < n; ++i) {
    if ((b[i] & 0xE0) == 0x80) out[i] = kHigh1252[b[i] - 0x80];
  }
}

// Byte -> upper/lower byte, built once from the wide mapping.
struct AnsiCaseTables {
  std::array<char, 256> upper{};
  std::array<char, 256> lower{};
  AnsiCaseTables() {
    for (int i = 0; i < 256; ++i) {
      const char c = static_cast<char>(i);
      const char16_t w = AnsiCharToWide(c);
      // Left as it is when the mapped character has no byte.
      char u = c;
      char l = c;
      WideCharToAnsi(WideCharUpper(w), u);
      WideCharToAnsi(WideCharLower(w), l);
      upper[static_cast<size_t>(i)] = u;
      lower[static_cast<size_t>(i)] = l;
    }
  }
};

const AnsiCaseTables& CaseTables() {
  static const AnsiCaseTables tables;
  return tables;
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

CollatorPtr OpenCollator(UColAttributeValue strength) {
  UErrorCode err = U_ZERO_ERROR;
  CollatorPtr coll(ucol_open("root", &err));
  if (U_FAILURE(err) || !coll) return nullptr;
  ucol_setAttribute(coll.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
  ucol_setAttribute(coll.get(), UCOL_STRENGTH, strength, &err);
  if (U_FAILURE(err)) return nullptr;
  return coll;
}

UCollator* ThreadCollator(bool caseInsensitive) {
  thread_local CollatorPtr tertiary = OpenCollator(UCOL_TERTIARY);
  thread_local CollatorPtr secondary = OpenCollator(UCOL_SECONDARY);
  return caseInsensitive ? secondary.get() : tertiary.get();
}

int CodeUnitOrder(std::u16string_view a, std::u16string_view b) {
  const int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The table orders a text by its characters' ranks alone only for
// characters that collate as one element with a primary weight of their
// own, and neither start nor take part in a contraction or expansion; the
// others keep rank 0 and send the text to the collator.
using AsciiOrder = TQLVAsciiOrder;

int Collate(UCollator* coll, char16_t a, char16_t b) {
  return ucol_strcoll(coll, &a, 1, &b, 1);
}

// Whether a widened 8-bit text can hold `u`.
bool InAnsi(char16_t u) {
  for (int c = 0; c < 256; ++c) {
    if (kAnsiToWide[static_cast<size_t>(c)] == u) return true;
  }
  return false;
}

AsciiOrder MakeAsciiOrder() {
  AsciiOrder order;
  const CollatorPtr tertiary = OpenCollator(UCOL_TERTIARY);
  const CollatorPtr secondary = OpenCollator(UCOL_SECONDARY);
  const CollatorPtr primary = OpenCollator(UCOL_PRIMARY);
  if (!tertiary || !secondary || !primary) return order;

  std::array<bool, 128> excluded{};
  std::array<bool, 128> contracts{};
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<USet, decltype(&uset_close)> contractions(uset_openEmpty(), &uset_close);
  std::unique_ptr<USet, decltype(&uset_close)> expansions(uset_openEmpty(), &uset_close);
  ucol_getContractionsAndExpansions(tertiary.get(), contractions.get(), expansions.get(), true, &err);
  if (U_FAILURE(err)) return order;
  for (USet* set : {contractions.get(), expansions.get()}) {
    for (int32_t i = 0; i < uset_getItemCount(set); ++i) {
      UChar32 start = 0;
      UChar32 end = 0;
      char16_t text[64];
      UErrorCode itemErr = U_ZERO_ERROR;
      const int32_t length = uset_getItem(set, i, &start, &end, text, 64, &itemErr);
      if (U_FAILURE(itemErr)) return order;
      if (length == 0) {
        for (UChar32 c = start; c <= std::min<UChar32>(end, 127); ++c) excluded[static_cast<size_t>(c)] = true;
      }
      // A sequence with a unit beyond ASCII ("l" + U+00B7) never occurs in a
      // text this table orders; one of ASCII alone could.
      if (length > 0 && std::all_of(text, text + std::min(length, 64), [](char16_t u) { return u < 128; })) {
        for (int32_t k = 0; k < std::min(length, 64); ++k) excluded[text[k]] = true;
      }
      // Only a contraction an 8-bit text can hold stops a character from
      // deciding alone ("l" + U+00B7 can; "4" after U+FDD1 cannot).
      if (set == contractions.get() && length > 0 && length <= 64 &&
          std::all_of(text, text + length, [](char16_t u) { return InAnsi(u); })) {
        for (int32_t k = 0; k < length; ++k) {
          if (text[k] < 128) contracts[text[k]] = true;
        }
      }
    }
  }

  std::vector<char16_t> chars;
  for (char16_t c = 0x20; c < 0x7F; ++c) {
    // Ignorable at the primary level: it would not count as a character.
    if (!excluded[c] && ucol_strcoll(primary.get(), &c, 1, &c, 0) == UCOL_GREATER) chars.push_back(c);
  }
  std::sort(chars.begin(), chars.end(),
            [&](char16_t a, char16_t b) { return Collate(tertiary.get(), a, b) == UCOL_LESS; });
  uint8_t rank = 0;
  for (size_t i = 0; i < chars.size();) {
    size_t j = i + 1;
    while (j < chars.size() && Collate(primary.get(), chars[i], chars[j]) == UCOL_EQUAL) ++j;
    ++rank;
    const char16_t first = chars[i];
    if (j - i == 1) {
      order.rank[first] = rank;
    } else if (j - i == 2 && first >= u'a' && first <= u'z' && chars[i + 1] == first - 32 &&
               Collate(secondary.get(), first, chars[i + 1]) == UCOL_EQUAL &&
               Collate(tertiary.get(), first, chars[i + 1]) == UCOL_LESS) {
      order.rank[first] = rank;
      order.rank[chars[i + 1]] = rank;
      order.upper[chars[i + 1]] = 1;
    }
    i = j;
  }
  order.printable = true;
  for (char16_t c = 0x20; c < 0x7F; ++c) {
    order.printable = order.printable && order.rank[c] != 0;
    if (!contracts[c]) order.lone[c] = order.rank[c];
  }
  return order;
}

// Whether bytes [0, n) all lie between space and '~', eight at a time.
bool PrintableRun(const char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // A byte of 0x80 or more, below 0x20, or 0x7F (which plus one
    // reaches 0x80).
    if (((w | (w - 0x20 * kOnes) | (w + kOnes)) & kHigh) != 0) return false;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// The bytes two texts share at their start, eight at a time.
size_t SharedStart(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t wa;
      uint64_t wb;
      std::memcpy(&wa, a.data() + i, 8);
      std::memcpy(&wb, b.data() + i, 8);
      if (wa != wb) return i + static_cast<size_t>(std::countr_zero(wa ^ wb)) / 8;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

const AsciiOrder& TheAsciiOrder() {
  static const AsciiOrder order = MakeAsciiOrder();
  return order;
}

// The order of two texts by the table above; false when a character of
// either is not in it.
// The first `same` characters of both are known to be equal.
template <typename Char>
bool AsciiCompare(const Char* a, size_t na, const Char* b, size_t nb, bool caseInsensitive, int& result,
                  size_t same = 0) {
  const AsciiOrder& order = TheAsciiOrder();
  const auto rank = [&](Char c) {
    const auto u = static_cast<std::make_unsigned_t<Char>>(c);
    return u < 128 ? order.rank[u] : uint8_t{0};
  };
  const size_t n = std::min(na, nb);
  size_t i = 0;
  if constexpr (sizeof(Char) == 1) {
    if (same > 0 && order.printable && PrintableRun(a, same)) i = same;
  }
  for (; i < same; ++i) {
    if (rank(a[i]) == 0) return false;
  }
  // Keys of an index page share long prefixes: one side's check suffices.
  while (i < n && a[i] == b[i]) {
    if (rank(a[i]) == 0) return false;
    ++i;
  }
  int primary = 0;
  int tertiary = 0;
  for (; i < n; ++i) {
    const uint8_t ra = rank(a[i]);
    const uint8_t rb = rank(b[i]);
    if (ra == 0 || rb == 0) return false;
    if (primary != 0 || a[i] == b[i]) continue;
    if (ra != rb) {
      primary = ra < rb ? -1 : 1;
    } else if (tertiary == 0) {
      const auto ua = static_cast<std::make_unsigned_t<Char>>(a[i]);
      const auto ub = static_cast<std::make_unsigned_t<Char>>(b[i]);
      tertiary = order.upper[ua] < order.upper[ub] ? -1 : 1;
    }
  }
  for (size_t k = n; k < na; ++k)
    if (rank(a[k]) == 0) return false;
  for (size_t k = n; k < nb; ++k)
    if (rank(b[k]) == 0) return false;
  if (primary != 0) {
    result = primary;
  } else if (na != nb) {
    result = na < nb ? -1 : 1;
  } else {
    result = caseInsensitive ? 0 : tertiary;
  }
  return true;
}

}  // namespace

char16_t AnsiCharToWide(char c) { return kAnsiToWide[static_cast<unsigned char>(c)]; }

bool WideCharToAnsi(char16_t c, char& out) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    out = static_cast<char>(c);
    return true;
  }
  for (size_t i = 0; i < kHigh1252.size(); ++i) {
    if (kHigh1252[i] == c) {
      out = static_cast<char>(0x80 + i);
      return true;
    }
  }
  return false;
}

std::u16string AnsiToWide(std::string_view s) {
  std::u16string out(s.size(), u'\0');
  WidenAnsi(s.data(), s.size(), out.data());
  return out;
}

std::string WideToAnsi(std::u16string_view s) {
  std::string out(s.size(), '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    if (!WideCharToAnsi(s[i], out[i])) out[i] = '?';
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view s) {
  if (s.empty()) return {};
  // A UTF-8 text never has more UTF-16 code units than bytes.
  std::u16string out(s.size(), u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, s.data(), static_cast<int32_t>(s.size()),
                       0xFFFD, nullptr, &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

std::string WideToUtf8(std::u16string_view s) {
  if (s.empty()) return {};
  // At most three bytes per UTF-16 code unit.
  std::string out(s.size() * 3, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, s.data(), static_cast<int32_t>(s.size()),
                     0xFFFD, nullptr, &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

char16_t WideCharUpper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (U16_IS_SURROGATE(c)) return c;
  const UChar32 m = u_toupper(c);
  return m <= 0xFFFF ? static_cast<char16_t>(m) : c;
}

char16_t WideCharLower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (U16_IS_SURROGATE(c)) return c;
  const UChar32 m = u_tolower(c);
  return m <= 0xFFFF ? static_cast<char16_t>(m) : c;
}

std::u16string WideUpperCase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = WideCharUpper(c);
  return out;
}

std::u16string WideLowerCase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = WideCharLower(c);
  return out;
}

char AnsiCharUpper(char c) { return CaseTables().upper[static_cast<unsigned char>(c)]; }

char AnsiCharLower(char c) { return CaseTables().lower[static_cast<unsigned char>(c)]; }

std::string AnsiUpperCase(std::string_view s) {
  const auto& t = CaseTables().upper;
  std::string out(s);
  for (char& c : out) c = t[static_cast<unsigned char>(c)];
  return out;
}

std::string AnsiLowerCase(std::string_view s) {
  const auto& t = CaseTables().lower;
  std::string out(s);
  for (char& c : out) c = t[static_cast<unsigned char>(c)];
  return out;
}

int CompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive) {
  UCollator* coll = ThreadCollator(caseInsensitive);
  // Without collation data there is no locale order at all; code-unit order
  // at least stays stable.
  if (!coll) return CodeUnitOrder(a, b);
  int result = 0;
  if (AsciiCompare(a.data(), a.size(), b.data(), b.size(), caseInsensitive, result)) return result;
  return CollatorCompareWide(a, b, caseInsensitive);
}

int CollatorCompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive) {
  UCollator* coll = ThreadCollator(caseInsensitive);
  if (!coll) return CodeUnitOrder(a, b);
  switch (ucol_strcoll(coll, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()))) {
    case UCOL_LESS: return -1;
    case UCOL_GREATER: return 1;
    default: return 0;
  }
}

namespace {

bool IsAscii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace

const TQLVAsciiOrder* PrintableAsciiOrder(bool caseInsensitive) {
  if (ThreadCollator(caseInsensitive) == nullptr) return nullptr;
  const AsciiOrder& order = TheAsciiOrder();
  return order.printable ? &order : nullptr;
}

int CompareAnsiAfter(std::string_view a, std::string_view b, size_t same, bool caseInsensitive) {
  if (ThreadCollator(caseInsensitive) != nullptr) {
    int result = 0;
    if (AsciiCompare(a.data(), a.size(), b.data(), b.size(), caseInsensitive, result,
                     std::min({same, a.size(), b.size()})))
      return result;
  }
  return CompareAnsi(a, b, caseInsensitive);
}

int CompareAnsi(std::string_view a, std::string_view b, bool caseInsensitive) {
  // The commonest keys, printable ASCII, order from the table; other ASCII
  // reads the same as UTF-8, which the collator takes as it is, so it is
  // compared without widening it first.
  if (ThreadCollator(caseInsensitive) != nullptr) {
    // Texts compared in bulk (a sort, a TOP window) share long starts and
    // mostly part in two characters whose ranks decide alone.
    const size_t same = SharedStart(a, b);
    const AsciiOrder& order = TheAsciiOrder();
    if (same < a.size() && same < b.size() && order.printable) {
      const uint8_t ra = order.lone[static_cast<unsigned char>(a[same])];
      const uint8_t rb = order.lone[static_cast<unsigned char>(b[same])];
      if (ra != 0 && rb != 0 && ra != rb && PrintableRun(a.data(), same)) return ra < rb ? -1 : 1;
    }
    int result = 0;
    if (AsciiCompare(a.data(), a.size(), b.data(), b.size(), caseInsensitive, result, same)) return result;
  }
  if (IsAscii(a) && IsAscii(b)) {
    if (UCollator* coll = ThreadCollator(caseInsensitive)) {
      UErrorCode status = U_ZERO_ERROR;
      const UCollationResult r = ucol_strcollUTF8(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                  static_cast<int32_t>(b.size()), &status);
      if (U_SUCCESS(status)) return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
    }
  }
  constexpr size_t kStack = 256;
  if (a.size() <= kStack && b.size() <= kStack) {
    char16_t wa[kStack];
    char16_t wb[kStack];
    WidenAnsi(a.data(), a.size(), wa);
    WidenAnsi(b.data(), b.size(), wb);
    return CompareWide(std::u16string_view(wa, a.size()), std::u16string_view(wb, b.size()), caseInsensitive);
  }
  return CompareWide(AnsiToWide(a), AnsiToWide(b), caseInsensitive);
}


namespace {

// Keys by the table of printable ASCII when every character of every text
// has a rank there: the ranks, a 0 below every rank (so a shorter text
// sorts first), then, case-sensitive, which letters are upper-case (the
// first such difference between texts of equal ranks decides, as
// AsciiCompare's tertiary does). False when a character has no rank.
template <typename Char>
bool TableSortKeys(const std::vector<std::basic_string_view<Char>>& texts, bool caseInsensitive, TQLVSortKeys& keys) {
  const AsciiOrder& order = TheAsciiOrder();
  size_t total = 0;
  for (const auto& text : texts) total += caseInsensitive ? text.size() + 1 : 2 * text.size() + 1;
  keys.Bytes.resize(total);
  keys.Ends.resize(texts.size());
  char* out = keys.Bytes.data();
  size_t end = 0;
  for (size_t t = 0; t < texts.size(); ++t) {
    const std::basic_string_view<Char> text = texts[t];
    char* key = out + end;
    for (size_t i = 0; i < text.size(); ++i) {
      const auto u = static_cast<std::make_unsigned_t<Char>>(text[i]);
      const uint8_t rank = u < 128 ? order.rank[u] : uint8_t{0};
      if (rank == 0) return false;
      key[i] = static_cast<char>(rank);
      if (!caseInsensitive) key[text.size() + 1 + i] = static_cast<char>(order.upper[u]);
    }
    key[text.size()] = 0;
    end += caseInsensitive ? text.size() + 1 : 2 * text.size() + 1;
    keys.Ends[t] = end;
  }
  return true;
}

// ICU's own key, whose byte order is ucol_strcoll's, appended to `out`.
void AppendCollatorSortKey(UCollator* coll, std::u16string_view text, std::string& out) {
  const size_t at = out.size();
  size_t room = text.size() * 4 + 16;
  for (;;) {
    out.resize(at + room);
    const int32_t length = ucol_getSortKey(coll, text.data(), static_cast<int32_t>(text.size()),
                                           reinterpret_cast<uint8_t*>(out.data() + at), static_cast<int32_t>(room));
    if (length <= static_cast<int32_t>(room)) {
      out.resize(at + static_cast<size_t>(std::max(length, 0)));
      return;
    }
    room = static_cast<size_t>(length);
  }
}

// Without collation data: code-unit order, each unit high byte first.
void AppendCodeUnitSortKey(std::u16string_view text, std::string& out) {
  for (const char16_t unit : text) {
    out += static_cast<char>(unit >> 8);
    out += static_cast<char>(unit & 0xFF);
  }
}

template <typename Char, typename Widen>
TQLVSortKeys SortKeys(const std::vector<std::basic_string_view<Char>>& texts, bool caseInsensitive, Widen widen) {
  UCollator* coll = ThreadCollator(caseInsensitive);
  TQLVSortKeys keys;
  if (coll != nullptr && TheAsciiOrder().printable && TableSortKeys(texts, caseInsensitive, keys)) return keys;
  keys.Bytes.clear();
  keys.Ends.clear();
  keys.Ends.reserve(texts.size());
  for (const auto& text : texts) {
    const std::u16string_view wide = widen(text);
    if (coll != nullptr)
      AppendCollatorSortKey(coll, wide, keys.Bytes);
    else
      AppendCodeUnitSortKey(wide, keys.Bytes);
    keys.Ends.push_back(keys.Bytes.size());
  }
  return keys;
}

}  // namespace

TQLVSortKeys WideSortKeys(const std::vector<std::u16string_view>& texts, bool caseInsensitive) {
  return SortKeys(texts, caseInsensitive, [](std::u16string_view text) { return text; });
}

TQLVSortKeys AnsiSortKeys(const std::vector<std::string_view>& texts, bool caseInsensitive) {
  std::u16string wide;
  return SortKeys(texts, caseInsensitive, [&wide](std::string_view text) {
    wide.resize(text.size());
    WidenAnsi(text.data(), text.size(), wide.data());
    return std::u16string_view(wide);
  });
}

}  // namespace qlv
