// Message texts of the disk page store: the database header, page I/O, the
// locked bytes and the free-space maps.
#pragma once

#include <string_view>

namespace qlv::msg {

// ---- Database header and disk page store ----
inline constexpr std::string_view SDatabaseFileNotOpened = "Error - database file is not opened.";
// The markers are filled from the value list of the raising call, in order, so a marker moved here
// needs the same move at each call.
inline constexpr std::string_view SDatabaseFileInUse = "Error - database file %s is in use.";
inline constexpr std::string_view SSignatureNotFound = "Invalid database file %s - Quendal signature not found";
inline constexpr std::string_view SInvalidSignature = "Invalid signature = %s. Should be %s";
inline constexpr std::string_view SInvalidVersion = "Invalid version number = %f. Should be %f";
inline constexpr std::string_view SInvalidEncryptionKey = "Error opening database file '%s', invalid encryption key";
// Raised before anything has been changed, as the lock is the first step of each framed operation.
inline constexpr std::string_view SErrorLockingFSM = "Error locking FreeSpaceManager in database '%s'";
// Reported only when the operation itself succeeded; after a failed one, the original error is
// passed on instead.
inline constexpr std::string_view SErrorUnlockingFSM = "Error unlocking FreeSpaceManager in database '%s'";
inline constexpr std::string_view SCannotLockFileRange =
    "Cannot lock %d bytes at %d of file '%s'. ErrorCode:%d. ErrorMessage: %s";
inline constexpr std::string_view SDatabaseNotOpened = "Database is not opened";
inline constexpr std::string_view SInvalidPageNo = "Invalid PageNo = %d";
inline constexpr std::string_view SInvalidPageOffset = "Error - invalid page offset = %d, page size = %d";
inline constexpr std::string_view SInvalidDatabaseFileParameter =
    "Invalid parameter DatabaseFileName = %s, FDatabaseFile.FileName = %s";
inline constexpr std::string_view SInvalidDBHeaderField = "Invalid database header in '%s' - %s = %d";
inline constexpr std::string_view SInvalidFSMHeaderField = "Invalid free-space header in '%s' - %s = %d";
inline constexpr std::string_view SDatabaseFileTruncated =
    "Invalid database file %s - file size = %d, size of the first pages = %d";
inline constexpr std::string_view SInvalidNewDatabaseParameter = "Error creating database - invalid %s = %d";

// ---- Free-space maps ----
inline constexpr std::string_view STooSmallExtentPageCount = "Error - Too small ExtentPageCount: < 4";
// Takes four values: the page, the page total, then the group size before the PFS range.
inline constexpr std::string_view SSystemPageNo =
    "Invalid PageNo = %d - system page. TotalPageCount = %d, PagePerExt = %d, PagePerPFSPage = %d";
// AppendPage passes the current total for both values when page numbers run out.
inline constexpr std::string_view SPageNoOutOfRange = "Invalid PageNo = %d, TotalPageCount = %d";
inline constexpr std::string_view SPageAlreadyDeleted = "Error - page is already deleted. PageNo = %d";
// Means a map slot was still held when a framed operation began; the error code tells which of the
// three.
inline constexpr std::string_view SMapPageNotFree = "Error in FreeSpaceManager - page is not free";
// PageType is the map's short name; the last value is the cause, left empty when the cache
// returned no page.
inline constexpr std::string_view SMapGetPageFailed =
    "Error in FreeSpaceManager - GetPage failed. PageNo = %d, PageType = %s.\r\n%s";
// The constructor also uses this text for a bad geometry, and the first value is then the number
// of pages in a group, not a bit.
inline constexpr std::string_view SInvalidMapBitNo = "Error - invalid BitNo = %d, PageDataSize = %d";

}  // namespace qlv::msg
