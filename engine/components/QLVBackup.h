// The backup file: an image of a whole database file behind a fixed header
// and a small information block.
//
// Stored form, integers little-endian, no gaps (TQLVBackupHeader, 306 bytes):
//
//   offset size field                content
//   ------ ---- -------------------- ----------------------------------------
//        0    4 Signature            "QLVB"
//        4    4 BlockSize            int32: block size of the packed data
//        8    1 CompressionAlgorithm 0 none, 1 ZLIB, 2 BZIP, 3 PPM
//        9    1 CompressionMode      1..9
//       10  268 CryptoHeader         the password check header
//                                    (QLVCryptoHeader.h); all zero but the
//                                    algorithm byte without a cipher
//      278    8 Date                 double: local date-time of the backup
//      286    8 DatabaseFileSize     int64: bytes of the database file
//      294    4 TableCount           int32: table names in the block
//      298    4 DescriptionSize      int32: bytes of the description
//      302    4 InfoSize             int32: bytes of the information block
//      306    n information block    the description (int32 byte count,
//                                    UTF-16LE), then each table name in
//                                    Windows-1252 followed by CR LF
//  306 + n      packed database      the database file from its first byte
//                                    through the stream packer
//                                    (QLVStreamPacker.h)
//
// With a cipher the 28 bytes from offset 278 and the information block are
// each encrypted in place as a buffer of their own; sizes are those of the
// plain bytes (encryption keeps lengths).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/crypto/QLVCryptoHeader.h"
#include "platform/os/QLVFileSystem.h"

namespace qlv {

inline constexpr size_t kQLVBackupHeaderSize = 306;
// The part of the header a cipher encrypts.
inline constexpr size_t kQLVBackupSealedOffset = 278;
inline constexpr size_t kQLVBackupSealedSize = kQLVBackupHeaderSize - kQLVBackupSealedOffset;
inline constexpr std::array<char, 4> kQLVBackupSignature{'Q', 'L', 'V', 'B'};
// Packing and unpacking hold one block in memory: a backup file naming
// larger blocks is refused rather than trusted with that much.
inline constexpr int32_t kQLVMaxBackupBlockSize = 64 << 20;

struct TQLVBackupHeader {
  std::array<char, 4> Signature = kQLVBackupSignature;
  int32_t BlockSize = 0;
  uint8_t CompressionAlgorithm = 0;
  uint8_t CompressionMode = 0;
  TQLVCryptoHeader CryptoHeader;
  double Date = 0;
  int64_t DatabaseFileSize = 0;
  int32_t TableCount = 0;
  int32_t DescriptionSize = 0;
  int32_t InfoSize = 0;
};

// The stored form above, plain. Reading cannot fail; the values are
// untrusted.
void WriteBackupHeader(const TQLVBackupHeader& header, std::span<uint8_t, kQLVBackupHeaderSize> out);
TQLVBackupHeader ReadBackupHeader(std::span<const uint8_t, kQLVBackupHeaderSize> in);

struct TQLVBackupInfo {
  double Date = 0;
  int64_t FileSize = 0;
  std::u16string Description;
  bool Encrypted = false;
  bool EncryptedByPassword = false;
  int32_t TableCount = 0;
};

// The files backups and restores read and write from now on; null for the
// machine's own. Process-wide, for tests that make those files fail.
void SetBackupFileSystem(QLVFileSystem* fileSystem);
QLVFileSystem& BackupFileSystem();

}  // namespace qlv
