// The password check header of database and backup files.
//
// A file stores 256 random bytes encrypted with its own cipher, mode and key
// next to the CRC-32 of the plain bytes. Whoever opens the file decrypts a
// copy with the key he was given and compares the CRC: a match proves the
// key without touching any data page.
//
// Stored form, 268 bytes, integers little-endian:
//
//   offset size field              content
//   ------ ---- ------------------ ------------------------------------------
//        0  256 ControlBlock       the random bytes, encrypted
//      256    4 ControlBlockCRC    CalcCRC32 (start 0) of the plain bytes
//      260    1 CryptoAlgorithm    TQLVCryptoAlgorithm of the file
//      261    1 CryptoMode         TQLVCryptoMode of the file
//      262    1 CryptoAskPassword  1 when made with a non-empty password
//      263    5 Reserverd          never written here; whatever the caller had
//
// A file without a cipher (craNone) has only byte 260 written (0); the other
// bytes keep what the caller's record held. The algorithm and mode bytes are
// untrusted when read back: callers copy them into their TQLVCryptoInfo and
// an unknown value then raises 10027 / 10028 from the check, a pair that
// cannot encrypt a control block 10031.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/crypto/QLVCryptoInfo.h"

namespace qlv {

inline constexpr size_t kCryptoControlBlockSize = 256;
inline constexpr size_t kCryptoHeaderSize = 268;

struct TQLVCryptoControlBlock {
  std::array<uint8_t, kCryptoControlBlockSize> Data{};
};

struct TQLVCryptoHeader {
  TQLVCryptoControlBlock ControlBlock;
  uint32_t ControlBlockCRC = 0;
  uint8_t CryptoAlgorithm = craNone;
  uint8_t CryptoMode = acmCTS;
  uint8_t CryptoAskPassword = 0;
  std::array<uint8_t, 5> Reserverd{};
};

// The stored form above. Reading cannot fail: every byte pattern is a header
// (a damaged one simply fails the check).
void WriteCryptoHeader(const TQLVCryptoHeader& header, std::span<uint8_t, kCryptoHeaderSize> out);
TQLVCryptoHeader ReadCryptoHeader(std::span<const uint8_t, kCryptoHeaderSize> in);

// Makes a new control block for `info` and stores it in `header`, encrypted
// with `info`'s cipher, mode and key. With craNone only CryptoAlgorithm is
// set. Raises 10027 / 10028 for an unknown algorithm or mode, and the
// cipher's ECryptException when acmECB meets a block size that does not
// divide 256 (craDES_Triple_24).
void MakeCryptoHeader(const TQLVCryptoInfo& info, TQLVCryptoHeader& header);

// True when `info`'s key or password decrypts the control block to bytes
// with the stored CRC; always true for craNone. Uses `info`'s algorithm and
// mode, not the header's. A wrong key is only a false result; raises what
// DecryptBuffer raises, except that a cipher error for the algorithm and
// mode the header itself names (a stored header no cipher could have made)
// becomes 10031. `header` is never changed.
bool CheckCryptoHeader(const TQLVCryptoHeader& header, const TQLVCryptoInfo& info);

}  // namespace qlv
