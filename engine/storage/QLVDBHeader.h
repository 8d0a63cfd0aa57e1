// The stored headers of a disk database and of its pages.
//
// File layout (H = offset of the database header: 0, or the length of the
// program a database was appended to):
//
//   H                       TQLVDBHeader        HeaderSize (298)
//   H + HeaderSize          TQLVFSMHeader       FSMHeaderSize (12)
//   FSM + FSMHeaderSize     TQLVTLHeader        TLHeaderSize (12)
//   TL + TLHeaderSize       TQLVSFMHeader       8, only when Version >= 5.1
//   SFM + 8 (or TL + 12)    locked bytes        LockedBytesCount (3)
//   locked + 3 + Reserved   page 0, page 1, ... PageSize each
//
// TQLVDBHeader, 298 bytes, little-endian:
//
//   offset size field             new file
//   ------ ---- ----------------- ---------------------------------------
//        0    4 Signature         "QLV5"
//        4    8 Version           11.2 (IEEE double)
//       12    2 PageSize
//       14    2 HeaderSize        298
//       16    2 ExtentPageCount
//       18    4 MaxSessionCount   below 65,536
//       22    4 ReservedSize      0 (gap before page 0)
//       26  268 CryptoHeader      TQLVCryptoHeader (QLVCryptoHeader.h)
//      294    1 FSMHeaderSize     12
//      295    1 TLHeaderSize      12
//      296    1 LockedBytesCount  3
//      297    1 FUnicodeNames     byte Boolean, 0 false
//
// The disk page header, 21 bytes at the start of every page except index
// pages and table-state pages:
//
//   0 Signature "ACSP" | 4 NextPageNo | 8 ObjectID | 12 CRC32 (unused)
//   16 PageType (16 bits) | 18 CRCType | 19 CipherType | 20 Reserved
//
// Every field read from a file is checked before use (CheckDBHeader,
// CheckFSMHeader): a damaged header raises, naming the field and its value,
// and never reaches a division or a length.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/crypto/QLVCryptoHeader.h"

namespace qlv {

inline constexpr int32_t kDBHeaderSize = 298;
inline constexpr int32_t kFSMHeaderSize = 12;
inline constexpr int32_t kTLHeaderSize = 12;
inline constexpr int32_t kSFMHeaderSize = 8;
inline constexpr int32_t kLockedBytesCount = 3;
inline constexpr double kDBVersion = 11.2;
inline constexpr double kMinDBVersion = 5.0;
inline constexpr double kMaxDBVersion = 99.999999;
// Files below this version have no stored-function header and six system
// pages instead of seven.
inline constexpr double kSFMHeaderVersion = 5.099999999;
inline constexpr int32_t kMinExtentPageCount = 4;

// What a page holds, in its header's PageType.
enum class TQLVPageTypeID : uint16_t {
  ptInitialized = 0,
  ptDiskPage = 1,
  ptSystemDirectory = 5,
  ptActiveSessions = 6,
  ptTableList = 7,
  ptTableLockFile = 9,
  ptVarchar = 10,
  ptBLOB = 11,
  ptRow = 12,
  ptTablePageMap = 13,
  ptTableMetaData = 14,
  ptTableMostUpdatedData = 15,
  ptStoredFunctions = 17,
};

struct TQLVDBHeader {
  std::array<char, 4> Signature{};
  double Version = 0;
  uint16_t PageSize = 0;
  uint16_t HeaderSize = 0;
  uint16_t ExtentPageCount = 0;
  uint32_t MaxSessionCount = 0;
  uint32_t ReservedSize = 0;
  TQLVCryptoHeader CryptoHeader;
  uint8_t FSMHeaderSize = 0;
  uint8_t TLHeaderSize = 0;
  uint8_t LockedBytesCount = 0;
  uint8_t FUnicodeNames = 0;
};

struct TQLVFSMHeader {
  int32_t TotalPageCount = 0;
  int32_t FreePageCount = 0;
  uint32_t State = 0;
};

struct TQLVTLHeader {
  uint32_t TableCount = 0;
  uint32_t State = 0;
  uint32_t StatePageCount = 0;
};

struct TQLVSFMHeader {
  int32_t Count = 0;
  uint32_t State = 0;
};

struct TQLVDiskPageHeader {
  std::array<char, 4> Signature{};
  int32_t NextPageNo = -1;
  int32_t ObjectID = -1;
  uint32_t CRC32 = 0;
  uint16_t PageType = 0;
  uint8_t CRCType = 0;
  uint8_t CipherType = 0;
  uint8_t Reserved = 0;
};

void EncodeDBHeader(const TQLVDBHeader& header, std::span<uint8_t, kDBHeaderSize> out);
TQLVDBHeader DecodeDBHeader(std::span<const uint8_t, kDBHeaderSize> in);
void EncodeFSMHeader(const TQLVFSMHeader& header, std::span<uint8_t, kFSMHeaderSize> out);
TQLVFSMHeader DecodeFSMHeader(std::span<const uint8_t, kFSMHeaderSize> in);
void EncodeTLHeader(const TQLVTLHeader& header, std::span<uint8_t, kTLHeaderSize> out);
TQLVTLHeader DecodeTLHeader(std::span<const uint8_t, kTLHeaderSize> in);
void EncodeSFMHeader(const TQLVSFMHeader& header, std::span<uint8_t, kSFMHeaderSize> out);
TQLVSFMHeader DecodeSFMHeader(std::span<const uint8_t, kSFMHeaderSize> in);
// `out` and `in` hold at least 21 bytes.
void EncodeDiskPageHeader(const TQLVDiskPageHeader& header, uint8_t* out);
TQLVDiskPageHeader DecodeDiskPageHeader(const uint8_t* in);

// Whether the file has a stored-function header (and seven system pages).
inline bool HasSFMHeader(double version) { return !(version < kSFMHeaderVersion); }

// Absolute positions of the parts of a database.
struct TQLVDBLayout {
  int64_t FSMHeader = 0;
  int64_t TLHeader = 0;
  int64_t SFMHeader = -1;  // -1 without one
  int64_t LockedBytes = 0;
  int64_t FirstPage = 0;
};

// The geometry of a file whose header has passed CheckDBHeader, at `offset`.
// Positions beyond 2^63 raise 50107.
TQLVDBLayout ComputeDBLayout(const TQLVDBHeader& header, int64_t offset, std::string_view fileName);

// The fields every later computation depends on, with an error of their
// own (the file name, the field and its value in the text):
//   50100 PageSize of 21 or less
//   50101 ExtentPageCount below 4
//   50102 PageDataSize * 8 * ExtentPageCount of 2^31 or more
//   50103 HeaderSize below 298
//   50104 / 50105 / 50106 FSMHeaderSize, TLHeaderSize, LockedBytesCount
//         other than 12, 12, 3
// Signature and version keep their own codes, 10470 and 10637, raised by
// the page store.
void CheckDBHeader(const TQLVDBHeader& header, std::string_view fileName);

// A free-space header read from the file: 50108 for a TotalPageCount below
// 3, 50109 for a FreePageCount below 0 or above TotalPageCount. (The page
// store also refuses, with 50108, a TotalPageCount whose map pages lie
// beyond the end of the file.)
void CheckFSMHeader(const TQLVFSMHeader& header, std::string_view fileName);

// The geometry asked of a new database: 50028 for an ExtentPageCount below
// 4; 50110 for a PageSize of 21 or less; 50111 for an ExtentPageCount that
// does not divide the pages of one PFS page ((PageSize - 21) * 8) or makes a
// group of 2^31 pages or more; 50112 for a MaxSessionCount of 0 or above
// 65,535 (the header keeps 16 bits).
void CheckNewDBGeometry(uint32_t maxSessionCount, int32_t pageSize, int32_t extentPageCount);

}  // namespace qlv
