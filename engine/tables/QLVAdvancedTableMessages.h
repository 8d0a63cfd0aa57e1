// Message texts of the transactional table.
#pragma once

#include <string_view>

#include "engine/base/QLVMessages.h"

namespace qlv::msg {

// Arguments fill the placeholders by position: table name, memory flag, the transaction's number,
// then the asking session's. The two literals join into one text, so the space that ends the first
// one must stay.
inline constexpr std::string_view SAnotherTransactionWrites =
    "Error in table '%s', inMemory = %s - another transaction already started table writing. FTransactionID = %d, "
    "SessionID = %d";
inline constexpr std::string_view SNotLocalSession = "Error - not a local session object, classname = %s";
inline constexpr std::string_view SInsertOutsideCheckView =
    "Error - cannot insert record in table '%s' from view '%s' with CHECK OPTION. Record with such field values does "
    "not belong to this view.";
inline constexpr std::string_view SUpdateOutsideCheckView =
    "Error - cannot update record in table '%s' from view '%s' with CHECK OPTION. Record with such field values does "
    "not belong to this view.";
inline constexpr std::string_view SCursorOnBOF =
    "Error in table '%s', inMemory = %s - cursor is on BOF position. SessionID = %d";
inline constexpr std::string_view SCursorOnEOF =
    "Error in table '%s', inMemory = %s - cursor is on EOF position. SessionID = %d";
// Takes five arguments; the two numbers of the record ID come before the session.
inline constexpr std::string_view SAdvancedRecordDoesNotExist =
    "Error in table '%s', inMemory = %s - record does not exist. ID = (%d, %d), SessionID = %d";
// The lock mode comes before the table name here, the reverse of the cursor messages above, which
// start with the table.
inline constexpr std::string_view SCannotLockTableForEdit =
    "Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d";
// Takes six arguments, with the session ahead of the record's page and item numbers, unlike
// SAdvancedRecordDoesNotExist, which puts it last. Swapped numbers would still format and would
// mislead.
inline constexpr std::string_view SCannotLockRecord =
    "Error editing record - cannot lock record in '%s' mode. TableName = '%s', InMemory = %s, SessionID = %d, "
    "PageNo = %d, PageItemNo = %d";
// The refused count comes first, the limit second.
inline constexpr std::string_view SInvalidVisibleRecordCount = "Invalid record count = %d. Limit is %d";

inline constexpr std::string_view SSessionWithoutTransaction =
    "Error in table '%s' - session %d is in a transaction, but has no transaction object";
inline constexpr std::string_view SNoAutoincSequence = "Error in table '%s' - field #%d is not a field of the table";

}  // namespace qlv::msg
