// Message texts of the memory database.
#pragma once

#include <string_view>

#include "engine/base/QLVMessages.h"

namespace qlv::msg {

// CreateView raises this for a name that TableExists finds, so a clash with a view gives the same
// text.
inline constexpr std::string_view STableOrViewAlreadyExists = "Table '%s' already exists";
inline constexpr std::string_view SViewNotExists = "View '%s' does not exist";
// The name filled in is the table or view to be dropped, not a view that reads it.
inline constexpr std::string_view SViewReferencedByViews =
    "Error - cannot delete view '%s' as it is referenced by some views. Use CASCADE option to delete all of them.";
inline constexpr std::string_view SInvalidDatabaseStreamTableCount = "Invalid table count in database stream = %d";

}  // namespace qlv::msg
