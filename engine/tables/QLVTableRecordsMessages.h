// Message texts of the record operations, BLOB values and the search engine
// of the table object.
#pragma once

#include <string_view>

#include "engine/base/QLVMessages.h"

namespace qlv::msg {

// Holds the message templates that go to RaiseQLV with an error code. The arguments fill the %d
// and %s places in order, so changing a text's places means changing its callers too.
inline constexpr std::string_view SCannotRetrieveRecord = "Cannot retreive record";
inline constexpr std::string_view SInvalidConditionNumber = "Invalid condition number = %d, count = %d";
inline constexpr std::string_view SCannotFindRecordPositionInIndex =
    "Cannot find record position in index %d, RecordID = %d %d";
// Takes page number, item number and table name, in that order.
inline constexpr std::string_view SCannotLoadRecord =
    "Error - cannot load record (PageNo = %d, PageItemNo = %d) in table '%s'";
// The field name comes first, then the table name.
inline constexpr std::string_view SCannotFindFieldInTable = "Cannot find field %s in table %s";
inline constexpr std::string_view SViewCheckOptionViolated =
    "Error - cannot update record in table '%s' from view '%s' with CHECK OPTION. Record with such field values does "
    "not belong to this view.";
inline constexpr std::string_view SCannotWriteReadOnlyStream = "Cannot write to read only stream";
inline constexpr std::string_view SBLOBBlockTableFull = "No free BLOB block handle is left (%d blocks live)";
inline constexpr std::string_view SBLOBBlockDamaged = "BLOB block %d is damaged: size %d, compressed size %d";
// Also raised when the block count exceeds 32 bits; the number shown is still the compressed size.
inline constexpr std::string_view SBLOBTooLarge = "BLOB value of %d compressed bytes does not fit into a block";
inline constexpr std::string_view SNotABLOBField = "Field #%d is not a BLOB field of table '%s'";
// Covers a missing current record buffer as well as a wrong stream.
inline constexpr std::string_view SNotABLOBStream = "Field #%d of table '%s' is not written through a BLOB stream of a cursor";

}  // namespace qlv::msg
