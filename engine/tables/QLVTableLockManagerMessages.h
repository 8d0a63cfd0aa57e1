// Message texts of the table and record locks and of transactions.
#pragma once

#include <string_view>

#include "engine/base/QLVMessages.h"

namespace qlv::msg {

// A logical table lock refused within the lock wait; the caller's code.
inline constexpr std::string_view SCannotLockTable =
    "Error - cannot lock table in '%s' mode, table name = '%s', FInMemory = %s, SessionID = %d";
inline constexpr std::string_view SFileServerCallbackMissing =
    "Error - table '%s' is shared through its lock file, but the lock manager has no %s callback. SessionID = %d";
inline constexpr std::string_view SCommitLocksRefused =
    "Commit operation failed - rollback called. Some of modified tables are locked by other sessions";
inline constexpr std::string_view SCommitAfterFailedChange =
    "Commit operation failed - rollback called. A change of the transaction failed after it had modified table "
    "'%s'";

}  // namespace qlv::msg
