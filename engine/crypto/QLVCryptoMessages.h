// Message texts of the cipher, hash and text-format layer. Grouped by the
// concern that raises them; add a text to its group, keep the group's order.
#pragma once

#include <string_view>

namespace qlv::msg {

// ---- Block-cipher framework and chaining modes ----
inline constexpr std::string_view SCipherPadded = "Cipher has already been padded, cannot process message";
inline constexpr std::string_view SCipherInvalidState = "Cipher is not in valid state for this action";
// The only text here with a %s: it needs a string first and then a number, while the others take
// numbers or nothing.
inline constexpr std::string_view SCipherMessageLength = "Message length for %s must be a multiple of %d bytes";

// ---- Hashes ----
inline constexpr std::string_view SHashNotInitialized = "Hash must be initialized";
inline constexpr std::string_view SHashTooManyBits = "Hash function have to many bits processed";

// ---- Buffer encryption, password check header, crypto parameters ----
inline constexpr std::string_view SUnknownCryptoAlgorithm = "Error - unknown crypto algorithm = %d";
inline constexpr std::string_view SUnknownCryptoMode = "Error - unknown crypto mode = %d";
// CheckCryptoHeader fills in the header's own two bytes, algorithm first, each widened to int32_t
// to suit %d.
inline constexpr std::string_view SInvalidCryptoHeader =
    "Error - invalid crypto header. CryptoAlgorithm = %d, CryptoMode = %d";
// Filled with the refused size and 56, so a 57-byte key reads "invalid KeySize = 57" and "< 56".
inline constexpr std::string_view SInvalidCryptoKeySize =
    "Error setting Key, invalid KeySize = %d. KeySize should be >= 0 and < %d";
// The second number is the current KeySize, not the capacity of the key array: with a 16-byte key,
// index 16 is reported as "should be >= 0 and < 16".
inline constexpr std::string_view SInvalidCryptoKeyIndex =
    "Error setting Key, invalid index = %d. Index should be >= 0 and < %d";
// Serves refused vector sizes as well as indexes. A 33-byte vector given to SetInitVector
// therefore reads "invalid index = 33" with the bound 32.
inline constexpr std::string_view SInvalidCryptoInitVectorIndex =
    "Error setting InitVector, invalid index = %d. Index should be >= 0 and < %d";

// ---- Compressed BLOB stream, temporary files ----
inline constexpr std::string_view SStreamSizeTooSmall = "Stream size = %d too small. Should be at least = %d";
inline constexpr std::string_view SInvalidBLOBBlockHeader =
    "Invalid BLOB block header. Block = %d, CompressedSize = %d, UncompressedSize = %d, BlockSize = %d";
inline constexpr std::string_view SCompressBufferFailed =
    "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d";
// One number fewer than the compression text: there is no CompMode, so the argument lists of the
// two cannot be exchanged.
inline constexpr std::string_view SDecompressBufferFailed =
    "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
// The header's value comes second, here and in the checksum text below; swapped arguments would
// still format but blame the wrong side.
inline constexpr std::string_view SDecompressSizeMismatch =
    "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";
inline constexpr std::string_view SDecompressCrcMismatch = "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d";
inline constexpr std::string_view SCannotReadBLOB = "Cannot read from stream. ReadSize = %d";
inline constexpr std::string_view SInvalidStreamSize = "Invalid stream size = %d. Should be = %d";
inline constexpr std::string_view SInvalidExtensionSize =
    "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d";
inline constexpr std::string_view SErrorWritingToStream = "Error writing to stream";
inline constexpr std::string_view SNoTempFolder = "Cannot create temporary file: no temporary folder";

// ---- Packed blocks ----
inline constexpr std::string_view SInvalidCompressionAlgorithm = "Error - invalid compression algorithm = %d";
inline constexpr std::string_view SInvalidCompressionMode = "Error - invalid compression mode = %d";
// Differs from SUnknownCryptoAlgorithm only in "invalid" for "unknown", which is what tells the
// packed-block group's message from that of buffer encryption.
inline constexpr std::string_view SInvalidCryptoAlgorithm = "Error - invalid crypto algorithm = %d";
inline constexpr std::string_view SInvalidCryptoMode = "Error - invalid crypto mode = %d";

}  // namespace qlv::msg
