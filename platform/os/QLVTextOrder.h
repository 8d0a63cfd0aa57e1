// CompareAnsi for callers that compare many texts sharing long prefixes,
// as the keys of an index page do: the caller has found where two texts
// part, and the prefix before that is not compared again.
#pragma once

#include <cstddef>
#include <string_view>

namespace qlv {

// CompareAnsi(a, b, caseInsensitive) of two texts whose first `same` bytes
// are equal (the caller's promise; the answer is CompareAnsi's whatever
// `same` is within that promise).
int CompareAnsiAfter(std::string_view a, std::string_view b, size_t same, bool caseInsensitive);

}  // namespace qlv
