// Message texts of the memory record store, the table stream and the memory
// table.
#pragma once

#include <string_view>

#include "engine/base/QLVMessages.h"

namespace qlv::msg {

// Placeholders are filled in order from the argument list given when the error is raised, so a
// reworded text must keep their number, order and kinds. As an inline constexpr view of a literal,
// each text is one object program-wide and needs no copy.
inline constexpr std::string_view SInvalidRecordSize = "Invalid record size = %d";
inline constexpr std::string_view SErrorRetrievingRecord = "Error retreiving record";
inline constexpr std::string_view SInvalidRecordNo = "Invalid record No = %d";
inline constexpr std::string_view SInvalidTableStreamSignature = "Invalid signature = %s. Should be %s";
inline constexpr std::string_view SInvalidTableStreamVersion = "Invalid version number = %f. Should be %f";
// Takes four integers: slots, first, last, records. Swapping two would still compile and only
// misreport the state.
inline constexpr std::string_view SInvalidStoreState =
    "Invalid record store state in stream: slots = %d, first = %d, last = %d, records = %d";
// The leading text placeholder names the size being reported, so one message can serve several
// sizes in the stream.
inline constexpr std::string_view SInvalidTableStreamSize = "Invalid table stream: %s = %d, bytes left = %d";
inline constexpr std::string_view STableStreamCompressFailed = "Cannot compress table data: algorithm = %d, mode = %d";
// The expected size comes before the size found.
inline constexpr std::string_view STableStreamDecompressFailed =
    "Cannot decompress table data: algorithm = %d, expected size = %d, size = %d";

inline constexpr std::string_view STableNotOpenedExclusive = "Error - table '%s' is not opened in exclusive mode";
// The lock mode comes first, ahead of the table name and the session ID.
inline constexpr std::string_view SMemoryTableLockRefused =
    "Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d";
inline constexpr std::string_view SCannotEmptyTableFKActions =
    "Cannot empty table '%s' - foreign key(s) with delete action referencing this table exists";
inline constexpr std::string_view SCannotRenameTableExists =
    "Cannot rename table '%s' to '%s' - table with such name already exists";
inline constexpr std::string_view SCannotDeleteStoredRecord = "Cannot delete record: table = '%s', slot = %d";

}  // namespace qlv::msg
