// Message texts of the internal files, the system directory and the
// active-session file.
#pragma once

#include <string_view>

namespace qlv::msg {

// Supplies printf-style texts for errors raised on internal files, the system directory and
// sessions. Placeholders carry no names, so changing their number or order means changing the
// values passed wherever the text is raised.
inline constexpr std::string_view SCannotOpenInternalFile = "Error - cannot open internal file, type = %d, pageNo = %d";
inline constexpr std::string_view SInternalFileNotOpened = "Error - internal file is not opened, type = %d";
// Distinct from not opened: OpenFile only binds to the start page, while CreateFile already counts
// as read.
inline constexpr std::string_view SInternalFileNotRead = "Error - internal file is not read, type = %d";
inline constexpr std::string_view SInvalidStreamSize = "Invalid stream size = %d. Should be = %d";
inline constexpr std::string_view SDecompressBufferFailed =
    "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
// Position counts from the first byte after the 10-byte file header, so -10 to -1 name header
// bytes.
inline constexpr std::string_view SCannotReadFromInternalFile =
    "Cannot read from file. Position = %d, Count = %d, PageCount = %d, FSize = %d";
inline constexpr std::string_view SCannotAccessByte =
    "Cannot access byte in the file. Position = %d, Count = %d, PageCount = %d, FSize = %d";
// The first number is the page whose header was read, the second the NextPageNo found there.
inline constexpr std::string_view SInvalidInternalFileChain =
    "Invalid internal file chain, type = %d - page %d points to PageNo = %d, TotalPageCount = %d";
// The file header uses 10 data bytes, so 3 pages of 4000 hold at most 11990 stored bytes.
inline constexpr std::string_view SInvalidInternalFileSize =
    "Invalid internal file size = %d, type = %d, PageCount = %d, PageDataSize = %d";
inline constexpr std::string_view SInternalFileLockTimeout =
    "Error locking internal file, type = %d, PageNo = %d - wait of %d ms exceeded";

inline constexpr std::string_view SErrorLoadingSystemDirectory =
    "Error loading system directory, files count - %d, PageNo = %d";
inline constexpr std::string_view SErrorCreatingSystemDirectory =
    "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.";

inline constexpr std::string_view SCannotConnectSession =
    "Cannot connect session, maximum number of connections exceeded. MaxSessionCount = %d";
inline constexpr std::string_view SCannotDisconnectSession = "Cannot disconnect session";

}  // namespace qlv::msg
