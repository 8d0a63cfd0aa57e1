// Message texts of the B-tree: keys, index pages, key paths and the tree
// operations. Raise sites pass their own code with a text (see
// EQLVException).
#pragma once

#include <string_view>

namespace qlv::msg {

// ---- Key layout and key comparison ----
inline constexpr std::string_view SCannotFindIndexField = "Cannot find index field '%s'";
inline constexpr std::string_view SIndexKeyTooLarge = "Invalid index key size = %d. Maximum key size = %d";
inline constexpr std::string_view SIndexEntryTooLarge =
    "Invalid index key size = %d. A page of %d bytes must hold at least two entries of %d bytes";
inline constexpr std::string_view SCannotIndexLargeObject = "Cannot index large-object field '%s'";

// ---- Index pages and the tree operations ----
inline constexpr std::string_view SInternalIndexError = "Internal index error";
inline constexpr std::string_view SIndexPageIsEmpty = "Index error: page is empty";
inline constexpr std::string_view SIndexIntegrityViolated = "Index integrity violated. PageNo=%d EntryNo=%d";
inline constexpr std::string_view SIndexCircularLinks =
    "Index integrity violated. Circular links. PageNo=%d EntryNo=%d";
inline constexpr std::string_view SIndexInvalidLeafLink =
    "Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d";
inline constexpr std::string_view SIndexInvalidPosition = "Index error: invalid position";
inline constexpr std::string_view SIndexPageHeaderDamaged =
    "Index integrity violated. Invalid page header. PageNo=%d EntryCount=%d";
inline constexpr std::string_view SIndexInvalidPageLink =
    "Index integrity violated. Invalid page number %d. PageNo=%d PageCount=%d";
inline constexpr std::string_view SIndexTooDeep = "Index integrity violated. Tree deeper than %d levels. PageNo=%d";
inline constexpr std::string_view SIndexLevelTooLong =
    "Index integrity violated. Page chain longer than the page count. PageNo=%d PageCount=%d";

// ---- Key paths and the key-path cache ----
inline constexpr std::string_view SKeyPathInvalidItemNo =
    "Error in index system: adding item to key path with invalid ItemNo = %d. PageNo = %d, EntryNo = %d, "
    "EntryCount = %d";
inline constexpr std::string_view SInvalidIndexKeyPath = "Invalid index key path";
inline constexpr std::string_view SKeyPathNotFound =
    "Index error - cannot find the key path: SessionID = %d, RecordID.PageNo = %d, RecordID.PageItemNo = %d, "
    "Items.Count = %d";

}  // namespace qlv::msg
