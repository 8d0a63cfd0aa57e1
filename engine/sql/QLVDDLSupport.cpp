/*
 * Converts integer tokens to checked 64-bit values, applies order words to an index field and
 * draws index names until one is free. TokenToInt64 and ApplyKeyOrderWord answer False instead of
 * raising, which leaves the choice of error code to the caller.
 */
#include "engine/sql/QLVDDLSupport.h"

#include <charconv>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "platform/dataset/QLVFieldDefs.h"

namespace qlv {

bool TokenToInt64(const TToken& token, int64_t& value) {
  if (token.TokenType != tktInt || token.Text.empty()) return false;
  std::string digits;
  for (char16_t c : token.Text) {
    if (c < u'0' || c > u'9') return false;
    digits += static_cast<char>(c);
  }
  // 9223372036854775807 is the largest value that passes. One more makes from_chars report an
  // error and leave `value` as it was.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

bool ApplyKeyOrderWord(const TToken& token, TQLVIndexField& field) {
  if (IsReservedWord(token, rwASC))
    field.desc = false;
  else if (IsReservedWord(token, rwDESC))
    field.desc = true;
  else if (IsReservedWord(token, rwCASE))
    field.nocase = false;
  else if (IsReservedWord(token, rwNOCASE))
    field.nocase = true;
  else
    return false;
  return true;
}

std::string UniqueIndexName(const TIndexDefs& indexDefs, const std::string& base) {
  std::string name;
  do {
    name = MakeUniqueObjectName(base);
  } while (indexDefs.IndexOf(name) >= 0);
  return name;
}

}  // namespace qlv
