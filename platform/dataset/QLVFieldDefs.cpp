/*
 * Matches field and index names without regard to case and looks indexes up by their field lists.
 * Both lookups split the ";"-list into names and compare them in order with each index's own list.
 * They read the items as they stand and do not run the update hook, so Update has to come first
 * where the list may be out of date.
 */
#include "platform/dataset/QLVFieldDefs.h"

#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVText.h"

namespace qlv {

bool SameDefName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Names of ASCII letters only (nearly all) compare without being widened.
  bool ascii = true;
  // Stops at the first byte pair with a non-ASCII byte; the names are then compared again as a
  // whole in UTF-16.
  for (size_t i = 0; i < a.size() && ascii; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    ascii = x < 0x80 && y < 0x80;
    const auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    if (ascii && upper(x) != upper(y)) return false;
  }
  return ascii || WideUpperCase(AnsiToWide(a)) == WideUpperCase(AnsiToWide(b));
}

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <=, an empty item at the end still gets a pass and is dropped: "A; B;" gives "A" and "B".
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string item = names.substr(start, end - start);
    size_t first = item.find_first_not_of(" \t");
    size_t last = item.find_last_not_of(" \t");
    if (first != std::string::npos) out.push_back(item.substr(first, last - first + 1));
    start = end + 1;
  }
  return out;
}

const TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int32_t size, bool required) {
  // Count() is read before the push, so the first definition gets FieldNo 1. The returned
  // reference holds only until the list next changes.
  FItems.push_back({name, type, size, required, Count() + 1});
  Changed();
  return FItems.back();
}

const TIndexDef& TIndexDefs::Add(const TIndexDef& def) {
  FItems.push_back(def);
  Changed();
  return FItems.back();
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  FItems = source.FItems;
  Changed();
}

namespace {

bool LeadingFieldsMatch(const std::string& indexFields, const std::vector<std::string>& wanted, bool exact) {
  std::vector<std::string> have = SplitFieldNames(indexFields);
  // Order counts: wanted "A;B" matches "A;B;C" unless exact, but never "B;A".
  if (have.size() < wanted.size() || (exact && have.size() != wanted.size())) return false;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (!SameDefName(have[i], wanted[i])) return false;
  return true;
}

}  // namespace

const TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const {
  std::vector<std::string> wanted = SplitFieldNames(fields);
  // An empty list would otherwise match the first index that is not an expression.
  if (wanted.empty()) return nullptr;
  for (const TIndexDef& def : FItems) {
    if (caseInsensitive && (def.Options & ixCaseInsensitive) == 0) continue;
    if ((def.Options & ixExpression) == 0 && LeadingFieldsMatch(def.Fields, wanted, false)) return &def;
  }
  return nullptr;
}

const TIndexDef& TIndexDefs::FindIndexForFields(const std::string& fields) const {
  std::vector<std::string> wanted = SplitFieldNames(fields);
  for (const TIndexDef& def : FItems)
    if (!wanted.empty() && (def.Options & ixExpression) == 0 && LeadingFieldsMatch(def.Fields, wanted, true))
      return def;
  DatabaseError(TDatabaseErrorText::IndexNotFound, nullptr, fields);
}

}  // namespace qlv
