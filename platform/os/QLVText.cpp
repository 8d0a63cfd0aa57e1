#include "platform/os/QLVText.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>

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

int CompareAnsi(std::string_view a, std::string_view b, bool caseInsensitive) {
  // ASCII reads the same as UTF-8, which the collator takes as it is: the
  // commonest keys are compared without widening them first.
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

}  // namespace qlv
