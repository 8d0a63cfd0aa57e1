// Message texts of temporary tables and their record store.
#pragma once

#include <string_view>

#include "engine/base/QLVMessages.h"
#include "engine/tables/QLVMemoryTableMessages.h"

namespace qlv::msg {

inline constexpr std::string_view SSpillWriteFailed = "Cannot write records to the temporary file of table records";
// The two numbers go in by position, the stream's record size before the table's; swapped
// arguments would still format but blame the wrong side.
inline constexpr std::string_view STempRecordSizeMismatch =
    "Record size in the table stream = %d differs from the record size of the table = %d";
inline constexpr std::string_view STempRecordCountInvalid =
    "Invalid record count in the table stream = %d. Bytes left = %d";
inline constexpr std::string_view STempAllocRecordsByInvalid = "Invalid records per buffer in the table stream = %d";
// Zero is a valid size, written for tables without BLOB fields.
inline constexpr std::string_view STempBLOBSizeInvalid = "Invalid BLOB size in the table stream = %d. Bytes left = %d";
// An item's header takes 4 + 8 + 8 = 20 bytes, so one at position 100 with length 50 needs a
// stream of at least 170 bytes.
inline constexpr std::string_view STempBLOBItemInvalid =
    "Invalid BLOB item at position %d: length = %d, BLOB stream size = %d";
inline constexpr std::string_view STempNotABLOBField = "Field #%d of temporary table '%s' is not a BLOB field";
inline constexpr std::string_view STempForeignKeysNotSupported = "Foreign keys are not supported in temporary tables";

}  // namespace qlv::msg
