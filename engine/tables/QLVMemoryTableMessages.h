// Message texts of the memory record store and the table stream.
#pragma once

#include <string_view>

#include "engine/base/QLVMessages.h"

namespace qlv::msg {

inline constexpr std::string_view SInvalidRecordSize = "Invalid record size = %d";
inline constexpr std::string_view SErrorRetrievingRecord = "Error retreiving record";
inline constexpr std::string_view SInvalidRecordNo = "Invalid record No = %d";
inline constexpr std::string_view SInvalidTableStreamSignature = "Invalid signature = %s. Should be %s";
inline constexpr std::string_view SInvalidTableStreamVersion = "Invalid version number = %f. Should be %f";
inline constexpr std::string_view SInvalidStoreState =
    "Invalid record store state in stream: slots = %d, first = %d, last = %d, records = %d";
inline constexpr std::string_view SInvalidTableStreamSize = "Invalid table stream: %s = %d, bytes left = %d";
inline constexpr std::string_view STableStreamCompressFailed = "Cannot compress table data: algorithm = %d, mode = %d";
inline constexpr std::string_view STableStreamDecompressFailed =
    "Cannot decompress table data: algorithm = %d, expected size = %d, size = %d";
inline constexpr std::string_view STableStreamBLOBUnsupported =
    "Table '%s': BLOB values cannot be written to or read from a table stream yet";

}  // namespace qlv::msg
