/*
 * Stores the lasting indexes of a table and finds an index by its key columns. Temporary indexes
 * sit in the same collection and take part in searches, but saving leaves them out. FindIndex
 * checks its three lists first, then compares them with the leading columns of each index in
 * collection order.
 */
#include "engine/schema/QLVIndexDefs.h"

#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

// The count precedes the definitions, hence two passes. Their conditions must stay identical, or
// the count would not match what follows: three indexes with one temporary give a count of 2 and
// two definitions.
void TQLVIndexDefs::SaveToStream(TStream& stream) const {
  int32_t stored = 0;
  for (const auto& def : Items())
    if (def != nullptr && static_cast<const TQLVIndexDef&>(*def).FTemporary == 0) ++stored;
  WriteStreamInt32(stored, stream, 10343);
  for (const auto& def : Items())
    if (def != nullptr && static_cast<const TQLVIndexDef&>(*def).FTemporary == 0) def->SaveToStream(stream);
}

TQLVIndexDef* TQLVIndexDefs::FindPrimaryIndex() const {
  for (const auto& def : Items()) {
    auto* index = static_cast<TQLVIndexDef*>(def.get());
    if (index != nullptr && index->FPrimary != 0) return index;
  }
  return nullptr;
}

int32_t TQLVIndexDefs::FindIndex(const TQLVWideStringList* fieldNames, const TQLVWideStringList* ascDescList,
                                 const TQLVWideStringList* caseSensitivityList) const {
  if (fieldNames == nullptr) RaiseQLV(10389, msg::SNilPointer);
  if (ascDescList == nullptr) RaiseQLV(10390, msg::SNilPointer);
  if (caseSensitivityList == nullptr) RaiseQLV(10391, msg::SNilPointer);
  const int32_t n = fieldNames->Count();
  if (ascDescList->Count() != n) RaiseQLV(10276, msg::SDifferentListsLength, {n, ascDescList->Count()});
  if (caseSensitivityList->Count() != n) RaiseQLV(10277, msg::SDifferentListsLength, {n, caseSensitivityList->Count()});

  std::vector<std::u16string> names, directions, cases;
  for (int32_t i = 0; i < n; ++i) {
    names.push_back(fieldNames->GetStrings(i));
    directions.push_back(ascDescList->GetStrings(i));
    cases.push_back(caseSensitivityList->GetStrings(i));
  }
  for (const auto& def : Items()) {
    const auto* index = static_cast<const TQLVIndexDef*>(def.get());
    // Longer indexes qualify: one on (A, B, C) answers a request for A, B, but not one for B, C.
    // With empty lists the first index present matches.
    if (index == nullptr || index->ColumnCount() < n) continue;
    bool match = true;
    for (int32_t i = 0; i < n && match; ++i) {
      const TQLVIndexColumn& column = index->GetIndexColumn(i);
      const auto k = static_cast<size_t>(i);
      // Each clause rejects a contradiction rather than demanding a known word, so a direction of
      // "ASC" fails on a descending column, while an unrecognised text accepts either direction.
      match = SameObjectName(column.FieldName(), names[k]) && !(directions[k] == u"ASC" && column.FDescending != 0) &&
              !(directions[k] == u"DESC" && column.FDescending == 0) &&
              !(cases[k] == u"CASE" && column.FCaseInsensitive != 0) &&
              !(cases[k] == u"NO_CASE" && column.FCaseInsensitive == 0);
    }
    // The result is the ObjectID, not a position in the collection, so it can't be passed to
    // GetIndexDef.
    if (match) return index->ObjectID();
  }
  return -1;
}

}  // namespace qlv
