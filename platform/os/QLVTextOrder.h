// CompareAnsi for callers that compare many texts sharing long prefixes,
// as the keys of an index page do: the caller has found where two texts
// part, and the prefix before that is not compared again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlv {

// CompareAnsi(a, b, caseInsensitive) of two texts whose first `same` bytes
// are equal (the caller's promise; the answer is CompareAnsi's whatever
// `same` is within that promise).
int CompareAnsiAfter(std::string_view a, std::string_view b, size_t same, bool caseInsensitive);

// The collation order of printable ASCII, asked of the collator once: two
// texts made of nothing else order by the ranks of their characters, then
// by length, then (case-sensitive only) by the first place where one has
// the lower-case letter of a pair and the other the upper-case one. Rank 0
// marks a character the table does not order (the text goes to the
// collator).
struct TQLVAsciiOrder {
  std::array<uint8_t, 128> rank{};
  std::array<uint8_t, 128> upper{};  // 1 for the upper-case letter of a pair
  // The rank of a character that takes part in no contraction an 8-bit
  // text can hold, 0 for every other byte of such a text: where two texts
  // first differ in two such characters of unequal rank, those ranks order
  // them, whatever either text holds after that.
  std::array<uint8_t, 256> lone{};
  // Every character from space to '~' has a rank.
  bool printable = false;
};

// The table by which CompareAnsi orders texts of printable ASCII alone on
// this thread, or nullptr when it does not use one (no collation data): a
// caller comparing such texts itself must then call CompareAnsi.
const TQLVAsciiOrder* PrintableAsciiOrder(bool caseInsensitive);

// The sort keys of a set of texts laid end to end, one block for the set:
// key `i` is the bytes of Bytes from Ends[i - 1] (0 for the first) up to
// Ends[i].
struct TQLVSortKeys {
  std::string Bytes;
  std::vector<size_t> Ends;
  size_t Count() const { return Ends.size(); }
  std::string_view Key(size_t i) const {
    const size_t from = i == 0 ? 0 : Ends[i - 1];
    return {Bytes.data() + from, Ends[i] - from};
  }
};

// Sort keys of a set of texts, for ordering many of them: byte strings
// whose order (byte by byte, a prefix first) is CompareWide's order of the
// texts (CompareAnsi's for the 8-bit ones), equal exactly where that order
// finds two texts equal. A key compares only with the keys of the same
// call: each call picks one way of making them for its whole set.
TQLVSortKeys WideSortKeys(const std::vector<std::u16string_view>& texts, bool caseInsensitive);
TQLVSortKeys AnsiSortKeys(const std::vector<std::string_view>& texts, bool caseInsensitive);

}  // namespace qlv
