// The pattern match behind the SQL LIKE operator, for 8-bit and UTF-16 text.
//
// "%" stands for any run of characters (also none), "_" for exactly one;
// with an escape character, the pattern character after it is taken
// literally (an escape at the very end stands for itself). Every other
// pattern character must equal the text character: by code, or, when
// caseInsensitive, by the locale comparison of the two single characters
// ignoring case (platform/QLVText.h). Characters are bytes in the 8-bit form
// and UTF-16 code units in the wide form. The whole text must be matched; a
// text ends at its first zero character.
//
// The match runs in time proportional to text length times pattern length
// at worst, and needs no memory of its own.
#pragma once

#include <optional>
#include <string_view>

namespace qlv {

bool MatchAnsiLikePattern(std::string_view str, std::string_view pattern, bool caseInsensitive,
                          std::optional<char> escape = std::nullopt);
bool MatchWideLikePattern(std::u16string_view str, std::u16string_view pattern, bool caseInsensitive,
                          std::optional<char16_t> escape = std::nullopt);

}  // namespace qlv
