// Message texts of the table page maps and the disk row store.
#pragma once

#include <string_view>

#include "engine/base/QLVMessages.h"
#include "engine/storage/QLVDiskMessages.h"

namespace qlv::msg {

// Keeps the wording of page map and row store errors apart from the code that raises them. A raise
// passes an error code, one of these texts and a braced argument list, so the arguments meet the
// placeholders by position: reordering, adding or dropping a placeholder here means changing its
// raises too. As inline constexpr views the texts can sit in a header that several source files
// include.
inline constexpr std::string_view SCannotAddTablePFSPage =
    "Error - cannot add table PFS page. PageCount = %d, No = %d, Item[No].PageNo = %d, PageNo = %d";
inline constexpr std::string_view SInvalidPageNoCount = "Invalid PageNo = %d, Count = %d";
inline constexpr std::string_view SInvalidTablePageMapList =
    "Invalid table page map list. PageCount = %d, PFSPageCount = %d, BytesLeft = %d";
inline constexpr std::string_view SInvalidTablePageMapItem =
    "Invalid table page map item. ItemNo = %d, PageNo = %d, RecordCount = %d";
inline constexpr std::string_view SInvalidTablePFSPage =
    "Invalid table PFS page. PageNo = %d, PageType = %d, ObjectID = %d";

// The two sizes may rightly differ: on disk a varchar or BLOB field takes only the 6-byte address
// of its data item.
inline constexpr std::string_view SInvalidFieldDataSize =
    "Error - invalid field data size. FieldName = %s, BaseFieldType = %d, AdvancedFieldType = %d, "
    "MemoryDataSize = %d, DiskDataSize = %d";
inline constexpr std::string_view SErrorLoadingRecordSession =
    "Error loading record. TableName = %s, SessionID = %d, PageNo = %d, ItemNo = %d";
// A row is large above (PageDataSize - 1) div 2. With 4000 data bytes, two 1999-byte rows and
// their one bitmap byte take 3999 and fit, while a 2000-byte row goes to a page chain.
inline constexpr std::string_view SErrorCalculatingRecordsPerPage =
    "Error calculating records per page. RecordsPerPage = %d, DiskRecordBufferSize = %d, PageDataSize = %d";
inline constexpr std::string_view SErrorLoadingRecordFromDisk =
    "Error loading record from disk. TableName = '%s', Offset = %d, Size = %d, PageNo = %d, NextPageNo = %d";
inline constexpr std::string_view SRecordIsDeleted =
    "Error loading record - record is deleted. TableName = '%s', PageNo = %d, PageItemNo = %d";
inline constexpr std::string_view SErrorAddingRecordToPage = "Error adding record to page. TableName = '%s', PageNo = %d";
inline constexpr std::string_view SInvalidPageRecordCount =
    "Error - invalid page record count. TableName = '%s', PageRecordCount = %d, RecordsPerPage = %d";
// The page type comes before the table name here, but after the page number in SInvalidRowPage.
inline constexpr std::string_view SInvalidPageType = "Error - invalid page type = %d, table name = '%s', pageNo = %d";
inline constexpr std::string_view SInvalidRowDataSize =
    "Error reading row data - invalid DataSize. DataSize = %d, CompressedSize = %d, TableName = '%s', PageNo = %d";
inline constexpr std::string_view SCannotRemoveRowPage =
    "Error deleting record - cannot remove page. TableName = '%s', RecordID.PageNo = %d, PageNo = %d, "
    "DataSize = %d, DiskRecordBufferSize = %d";
inline constexpr std::string_view SRowChainTooLong =
    "Error deleting record - row chain is longer than the row. TableName = '%s', RecordID.PageNo = %d, PageNo = %d";
inline constexpr std::string_view SCannotDeleteDataItem =
    "Error deleting record - cannot delete blob item. TableName = '%s', FieldName = '%s', PageNo = %d, "
    "PageItemNo = %d, ItemCount = %d";
inline constexpr std::string_view SPageIsNotUpdated = "Error - page is not updated, pageNo = %d";

inline constexpr std::string_view SInvalidRowPage =
    "Invalid row page. TableName = '%s', PageNo = %d, PageType = %d, ObjectID = %d";
// A 10000-byte row on pages of 4000 data bytes has a chain of ceil(10000 / 4000) = 3 pages,
// holding 4000, 4000 and 2000 bytes.
inline constexpr std::string_view SInvalidRowChain =
    "Invalid row chain. TableName = '%s', PageNo = %d, NextPageNo = %d, PageCount = %d";
// With 4000 data bytes and 3 items the directory starts at 4000 - 2 - 12 = 3986, which is also the
// most the item sizes may add up to.
inline constexpr std::string_view SInvalidDataItemDirectory =
    "Invalid data item directory. TableName = '%s', PageNo = %d, ItemCount = %d, ItemsSize = %d";
// DataSize comes first here, though UncompressedSize precedes it in the item header. It leaves out
// the 20 header bytes, so a 120-byte item has a DataSize of 100.
inline constexpr std::string_view SInvalidDataItemHeader =
    "Invalid data item. TableName = '%s', PageNo = %d, ItemNo = %d, DataSize = %d, UncompressedSize = %d";
inline constexpr std::string_view SVarcharNotCompressed =
    "Cannot compress varchar value. FieldName = '%s', CompressionAlgorithm = %d, Size = %d";
// Slots count from 0, so RecordsPerPage itself is already out of range.
inline constexpr std::string_view SInvalidSlot = "Invalid record slot. TableName = '%s', PageNo = %d, PageItemNo = %d";
inline constexpr std::string_view SVarcharNotDecompressed =
    "Cannot decompress varchar value. FieldName = '%s', CompressionAlgorithm = %d, Size = %d";

}  // namespace qlv::msg
