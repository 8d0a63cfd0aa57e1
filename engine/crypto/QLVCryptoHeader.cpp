/*
 * Converts the password check header between record and stored bytes, and makes and tests its
 * control block. MakeCryptoHeader goes from random bytes through their CRC to ciphertext;
 * CheckCryptoHeader goes from ciphertext back to the CRC. ReadCryptoHeader judges no field, so
 * damage shows in the check and not on reading. Nothing is kept between calls.
 */
#include "engine/crypto/QLVCryptoHeader.h"

#include <algorithm>

#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/crypto/CryptObject.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/crypto/QLVCryptoMessages.h"
#include "engine/crypto/RandomLFSR.h"

namespace qlv {

namespace {

// Each offset is the end of the field before it: 256 + 4 = 260, three single bytes up to 263, and
// 263 + 5 = 268, the whole header.
constexpr size_t kOffsetCRC = 256;
constexpr size_t kOffsetAlgorithm = 260;
constexpr size_t kOffsetMode = 261;
constexpr size_t kOffsetAskPassword = 262;
constexpr size_t kOffsetReserved = 263;

uint32_t ControlBlockCRC(const TQLVCryptoControlBlock& block) {
  return CalcCRC32(0, block.Data.data(), static_cast<int32_t>(block.Data.size()));
}

}  // namespace

void WriteCryptoHeader(const TQLVCryptoHeader& header, std::span<uint8_t, kCryptoHeaderSize> out) {
  std::copy(header.ControlBlock.Data.begin(), header.ControlBlock.Data.end(), out.begin());
  EncodeFixed<uint32_t>(out.data() + kOffsetCRC, header.ControlBlockCRC);
  out[kOffsetAlgorithm] = header.CryptoAlgorithm;
  out[kOffsetMode] = header.CryptoMode;
  out[kOffsetAskPassword] = header.CryptoAskPassword;
  std::copy(header.Reserverd.begin(), header.Reserverd.end(), out.begin() + kOffsetReserved);
}

TQLVCryptoHeader ReadCryptoHeader(std::span<const uint8_t, kCryptoHeaderSize> in) {
  TQLVCryptoHeader header;
  std::copy(in.begin(), in.begin() + kCryptoControlBlockSize, header.ControlBlock.Data.begin());
  header.ControlBlockCRC = DecodeFixed<uint32_t>(in.data() + kOffsetCRC);
  header.CryptoAlgorithm = in[kOffsetAlgorithm];
  header.CryptoMode = in[kOffsetMode];
  header.CryptoAskPassword = in[kOffsetAskPassword];
  std::copy(in.begin() + kOffsetReserved, in.end(), header.Reserverd.begin());
  return header;
}

void MakeCryptoHeader(const TQLVCryptoInfo& info, TQLVCryptoHeader& header) {
  header.CryptoAlgorithm = info.CryptoAlgorithm;
  if (info.CryptoAlgorithm == craNone) return;
  FillRandomBuffer(header.ControlBlock.Data);
  // Must come before EncryptBuffer, which overwrites the block in place; the check compares this
  // value with decrypted bytes.
  header.ControlBlockCRC = ControlBlockCRC(header.ControlBlock);
  header.CryptoMode = info.CryptoMode;
  EncryptBuffer(info, header.ControlBlock.Data);
  header.CryptoAskPassword = info.Password.empty() ? 0 : 1;
}

bool CheckCryptoHeader(const TQLVCryptoHeader& header, const TQLVCryptoInfo& info) {
  if (info.CryptoAlgorithm == craNone) return true;
  // DecryptBuffer works in place, so it gets a copy and the same header can be checked again with
  // another key.
  TQLVCryptoControlBlock block = header.ControlBlock;
  try {
    DecryptBuffer(info, block.Data);
  } catch (const ECryptException&) {
    // Settings taken from the header that no cipher could have made a
    // control block with (ECB over 24-byte blocks) mean a damaged file; the
    // caller's own settings keep the cipher's error.
    if (info.CryptoAlgorithm != header.CryptoAlgorithm || info.CryptoMode != header.CryptoMode) throw;
    // A header naming craDES_Triple_24 with acmECB ends here: 256 = 10 * 24 + 16, and the last 16
    // bytes are no whole block.
    RaiseQLV(10031, msg::SInvalidCryptoHeader,
             {static_cast<int32_t>(header.CryptoAlgorithm), static_cast<int32_t>(header.CryptoMode)});
  }
  // Has to be evaluated before the block is wiped. A wrong key matches a 32-bit CRC by chance
  // about once in 4 billion.
  const bool ok = ControlBlockCRC(block) == header.ControlBlockCRC;
  // Plain and stored bytes together are a known-plaintext pair: no copy.
  OverwriteBuffer(block.Data.data(), static_cast<int32_t>(block.Data.size()));
  return ok;
}

}  // namespace qlv
