// Message texts of the table list.
#pragma once

#include <string_view>

namespace qlv::msg {

// Holds the error texts of the table list, with placeholders for the values of the failing case;
// the views point at string literals, so they stay valid for the whole run.
inline constexpr std::string_view STableAlreadyExists = "Cannot create table. Table '%s' already exists";
inline constexpr std::string_view STableDoesNotExist = "Table '%s' does not exist";
inline constexpr std::string_view SStatePageNotFound = "Error - page not found. PageNo = %d, PageCount = %d";
inline constexpr std::string_view SViewReferencedByViews =
    "Error - cannot delete view '%s' as it is referenced by some views. Use CASCADE option to delete all of them.";
inline constexpr std::string_view STableReferencedByViews =
    "Error - cannot delete table '%s' as it is referenced by some views. Use CASCADE option to delete all of them.";

// Count first, then the size in bytes: both are %d, so swapped arguments would still format and
// misreport the damage.
inline constexpr std::string_view STableCountBeyondCatalogue =
    "Invalid table list - TableCount = %d does not fit in the %d bytes of the catalogue";
inline constexpr std::string_view STableListCountsDiffer =
    "Invalid table list - %d names and %d comments for TableCount = %d";
inline constexpr std::string_view SInvalidTableStateAddress =
    "Invalid table list - table %d has an invalid state address: PageNo = %d, offset = %d";
// Both tables come before the one address they have in common, since a state slot may belong to
// only one table.
inline constexpr std::string_view SSharedTableStateSlot =
    "Invalid table list - tables %d and %d share the state slot at PageNo = %d, offset = %d";
// The number found through the tables goes first, the header's own count second.
inline constexpr std::string_view SStatePageCountDiffers =
    "Invalid table list - the tables use %d state pages, the header counts %d";

}  // namespace qlv::msg
