// Small text, name and number routines shared by the whole engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlv {

// Name, then the decimal value of two platform random numbers (below
// 2,147,483,647) xored with the tick count read after each, "_" and the
// calling thread's identifier. For internal tables and temporary objects.
std::string MakeUniqueObjectName(std::string_view name);

// The names of a list separated by ";" or ",", in order. A text without a
// separator is one name, kept as it is (not trimmed); an empty text gives
// none. Otherwise each non-empty item is trimmed (blanks and control
// characters at both ends) and kept even when trimming leaves it empty;
// empty items (two separators in a row, one at either end) are skipped.
std::vector<std::u16string> SplitNameList(std::u16string_view text);

// True when some character is above U+00FF.
bool HasNonLatin1Chars(std::u16string_view text);

// -1, 0 or 1 in the locale order, ignoring case unless `caseSensitive`.
int32_t CompareWideStrings(std::u16string_view s1, std::u16string_view s2, bool caseSensitive);

// The SQL functions UPPER and LOWER: one code unit at a time.
std::u16string UpperCaseWideString(std::u16string_view s);
std::u16string LowerCaseWideString(std::u16string_view s);

// Length of a zero-terminated 8-bit string; 0 for nullptr.
int32_t AnsiStrLen(const char* p);

// Combines two 32-bit hashes: byte n of the result is byte n of `a` xor a
// byte of `b` chosen by `counter` mod 12, so that the order of the combined
// values matters. Used for row and parameter-list hashes.
uint32_t CombineHash32(uint32_t a, uint32_t b, uint8_t counter);

// 28 or 29 for February (Gregorian leap years), 30 for April, June,
// September and November, 31 for every other value.
int32_t DaysInMonthOf(int32_t month, int32_t year);

// The growth step of a buffer that holds `size` bytes now.
int64_t GetReallocDelta(int64_t size);

}  // namespace qlv
