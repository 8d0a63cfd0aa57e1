// Text services of the engine: 8-bit text is always Windows-1252 (never the
// process locale), wide text is UTF-16. Case mapping and comparison go
// through ICU so the results are the same on every machine; comparison
// results are stored in index pages and must never depend on the environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qlv {

// Windows-1252 <-> UTF-16. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value and
// back. A wide code unit with no Windows-1252 byte becomes '?', one per code
// unit (a surrogate pair gives "??"), so lengths always match.
char16_t AnsiCharToWide(char c);
// Answers false (and leaves `out` alone) when `c` has no Windows-1252 byte.
bool WideCharToAnsi(char16_t c, char& out);
std::u16string AnsiToWide(std::string_view s);
std::string WideToAnsi(std::u16string_view s);

// UTF-8 <-> UTF-16. Ill-formed input (bad UTF-8 sequences, lone surrogates)
// is replaced by U+FFFD instead of failing.
std::u16string Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::u16string_view s);

// Simple case mapping, one code unit at a time: the length never changes,
// there is no special casing ("ß" stays "ß"), surrogates are left alone, and
// a code unit whose mapping would leave the BMP stays as it is.
char16_t WideCharUpper(char16_t c);
char16_t WideCharLower(char16_t c);
std::u16string WideUpperCase(std::u16string_view s);
std::u16string WideLowerCase(std::u16string_view s);

// Case mapping of Windows-1252 text through the wide mapping; a byte whose
// mapped character has no Windows-1252 byte ("µ" -> U+039C) stays as it is.
char AnsiCharUpper(char c);
char AnsiCharLower(char c);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);

// Locale order of two texts: <0, 0 or >0. Always the root collation with
// punctuation and spaces significant ("a-b" != "ab"); case-sensitive compares
// at tertiary strength (lower case before upper case of the same letter),
// case-insensitive at secondary strength (accents still count). Thread-safe;
// each thread opens its collators once.
int CompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive);
// The same order for Windows-1252 text.
int CompareAnsi(std::string_view a, std::string_view b, bool caseInsensitive);
// CompareWide's order always worked out by the collator, without the
// shortcut CompareWide and CompareAnsi take for printable ASCII; for
// checking that shortcut.
int CollatorCompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive);

}  // namespace qlv
