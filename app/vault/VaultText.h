// Text helpers of the vault's values.
#pragma once

#include <string>
#include <string_view>

namespace qlv::vault {

// The text between the first and the last character above a blank (fixed
// columns hand values back padded with blanks).
std::u16string TrimBlanks(std::u16string_view s);
std::string TrimBlanks(std::string_view s);

}  // namespace qlv::vault
