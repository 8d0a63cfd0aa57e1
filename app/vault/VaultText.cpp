/*
 * Strips blanks and control characters such as tabs from both ends of a text, with one template
 * behind both overloads.
 */
#include "app/vault/VaultText.h"

namespace qlv::vault {

namespace {

template <class S>
S Trimmed(S s) {
  size_t first = 0, last = s.size();
  while (first < last && s[first] <= ' ') ++first;
  while (last > first && s[last - 1] <= ' ') --last;
  // Text of blanks alone leaves first equal to last and comes back empty.
  return s.substr(first, last - first);
}

}  // namespace

std::u16string TrimBlanks(std::u16string_view s) { return std::u16string(Trimmed(s)); }
std::string TrimBlanks(std::string_view s) { return std::string(Trimmed(s)); }

}  // namespace qlv::vault
