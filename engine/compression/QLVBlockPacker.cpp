#include "engine/compression/QLVBlockPacker.h"

#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <vector>

#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/compression/QLVCompression.h"
#include "engine/compression/QLVZlibCoder.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/crypto/QLVCryptoMessages.h"

namespace qlv {

namespace {

constexpr uint8_t kMaxCompressionMode = 9;
// The CRC and the uncompressed size each take one 32-bit field.
constexpr int32_t kFieldSize = 4;
// Unused room in a packed block worth giving back.
constexpr int64_t kShrinkSlack = 64 * 1024;

// The four checks share their order and texts; `firstCode` is the packer's
// or the unpacker's first code, the others follow it.
void CheckParameters(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, uint8_t compressionMode,
                     int32_t firstCode) {
  if (compressionAlgorithm > acaPPM)
    RaiseQLV(firstCode, msg::SInvalidCompressionAlgorithm, {int32_t{compressionAlgorithm}});
  if (compressionMode > kMaxCompressionMode)
    RaiseQLV(firstCode + 1, msg::SInvalidCompressionMode, {int32_t{compressionMode}});
  if (cryptoInfo.CryptoAlgorithm > kMaxCryptoAlgorithm)
    RaiseQLV(firstCode + 2, msg::SInvalidCryptoAlgorithm, {int32_t{cryptoInfo.CryptoAlgorithm}});
  if (cryptoInfo.CryptoMode > kMaxCryptoMode)
    RaiseQLV(firstCode + 3, msg::SInvalidCryptoMode, {int32_t{cryptoInfo.CryptoMode}});
}

// The coders' output lives on the ordinary heap and holds the plain data
// (or all that is needed to get it): wiped like an engine buffer.
struct TPlainBytes {
  std::vector<uint8_t> Bytes;
  ~TPlainBytes() { ZeroFillIfEncrypted(Bytes); }
};

// The most `compressedSize` bytes can decompress to. Deflate spends at
// least two bits on 258 bytes. A bzip2 block takes at least 15 bytes (magic,
// CRC, origin pointer, symbol map) and gives at most 900,000 bytes of which
// every fifth may be a run count of 255. PPM's likeliest symbol still costs
// 32/16384 of the coder's range, under 2,840 symbols a byte.
int64_t MaxUncompressedSize(uint8_t compressionAlgorithm, int64_t compressedSize) {
  switch (compressionAlgorithm) {
    case acaZLIB: return compressedSize * 1032;
    case acaBZIP: return (compressedSize / 15 + 1) * (int64_t{900000} / 5 * 259);
    case acaPPM: return compressedSize * 4096;
    default: return 0;
  }
}

// Decompresses `packed` with `storedSize` as the limit. A stored size that
// the bytes cannot give is refused before anything is allocated for it.
// Empty when the data are damaged.
TQLVMemoryBlock Decompress(uint8_t compressionAlgorithm, std::span<const uint8_t> packed, int32_t storedSize,
                           int32_t& size, TQLVMemoryBlock* spare) {
  size = 0;
  if (storedSize <= 0 || storedSize > MaxUncompressedSize(compressionAlgorithm, static_cast<int64_t>(packed.size())))
    return {};
  if (compressionAlgorithm == acaZLIB) {
    // Straight into the engine block; one byte of room beyond the stored
    // size shows a stream that is longer. A fresh block of a megabyte costs
    // a page fault every 4 KB, so the caller's spare one is taken when it is
    // large enough.
    const int64_t room = int64_t{storedSize} + 1;
    TQLVMemoryBlock out =
        spare && !spare->Empty() && spare->Size() >= room ? std::move(*spare) : TQLVMemoryBlock::Allocate(room);
    const int64_t produced = ZlibDecompressInto(packed, {out.Data(), static_cast<size_t>(room)});
    if (produced <= 0 || produced > storedSize) return {};
    size = static_cast<int32_t>(produced);
    return out;
  }
  TPlainBytes plain;
  int32_t produced = storedSize;
  if (!DecompressBuffer(compressionAlgorithm, packed, plain.Bytes, produced, true) || produced <= 0) return {};
  TQLVMemoryBlock out = TQLVMemoryBlock::Allocate(produced);
  std::memcpy(out.Data(), plain.Bytes.data(), static_cast<size_t>(produced));
  size = produced;
  return out;
}

// Deciphers `count` bytes at `data` in place; false when the cipher refuses
// them.
bool DecipherInPlace(const TQLVCryptoInfo& cryptoInfo, uint8_t* data, int32_t count) {
  try {
    DecryptBuffer(cryptoInfo, {data, static_cast<size_t>(count)});
  } catch (const std::exception&) {  // a cipher mode that cannot take this length
    return false;
  }
  return true;
}

// Bytes 4.. of `block` (`size` bytes in all), deciphered into a new block
// of their own. Empty when the cipher refuses them.
TQLVMemoryBlock Decipher(const TQLVCryptoInfo& cryptoInfo, const TQLVMemoryBlock& block, int32_t size) {
  const int32_t count = size - kFieldSize;
  TQLVMemoryBlock plain = TQLVMemoryBlock::Allocate(count);
  std::memcpy(plain.Data(), block.Data() + kFieldSize, static_cast<size_t>(count));
  if (!DecipherInPlace(cryptoInfo, plain.Data(), count)) return {};
  return plain;
}

// Writes the fields in front of the payload already at its place in `out`
// (`total` bytes in all) and enciphers all after the CRC; answers `total`.
int32_t Seal(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, int32_t inSize, TQLVMemoryBlock& out,
             int32_t total) {
  const bool enciphered = cryptoInfo.CryptoAlgorithm != craNone;
  const int32_t header = (compressionAlgorithm != acaNone ? kFieldSize : 0) + (enciphered ? kFieldSize : 0);
  if (compressionAlgorithm != acaNone) EncodeFixed<int32_t>(out.Data() + header - kFieldSize, inSize);
  if (enciphered) {
    const std::span<uint8_t> sealed(out.Data() + kFieldSize, static_cast<size_t>(total - kFieldSize));
    EncodeFixed<uint32_t>(out.Data(), CalcCRC32(0, sealed.data(), total - kFieldSize));
    EncryptBuffer(cryptoInfo, sealed);
  }
  return total;
}

}  // namespace

void PackBlock(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, uint8_t compressionMode,
               const void* inBuffer, int32_t inSize, TQLVMemoryBlock& outBuffer, int32_t& outSize) {
  CheckParameters(cryptoInfo, compressionAlgorithm, compressionMode, 12246);
  const bool enciphered = cryptoInfo.CryptoAlgorithm != craNone;
  if ((compressionAlgorithm == acaNone && !enciphered) || inSize <= 0 || inBuffer == nullptr) {
    outBuffer.Release();
    outSize = inSize;
    return;
  }
  const std::span in(static_cast<const uint8_t*>(inBuffer), static_cast<size_t>(inSize));
  const int32_t header = (compressionAlgorithm != acaNone ? kFieldSize : 0) + (enciphered ? kFieldSize : 0);

  if (compressionAlgorithm == acaZLIB) {
    // Straight into the engine block, with room for deflate's worst case.
    TQLVMemoryBlock out = TQLVMemoryBlock::Allocate(int64_t{header} + inSize + inSize / 10 + 64);
    const int64_t produced =
        ZlibCompressInto(in, compressionMode, {out.Data() + header, static_cast<size_t>(out.Size() - header)});
    if (produced > 0 && produced <= std::numeric_limits<int32_t>::max() - header) {
      outSize = Seal(cryptoInfo, compressionAlgorithm, inSize, out, header + static_cast<int32_t>(produced));
      // The room deflate did not use was never touched; wiping it on
      // release would fault it in. Shrinking keeps the block where it is,
      // and its bytes are the stored form anyway.
      if (out.Size() - outSize > kShrinkSlack) out.Resize(outSize);
      outBuffer = std::move(out);
      return;
    }
  }

  TPlainBytes compressed;
  if (compressionAlgorithm != acaNone && !CompressBuffer(compressionAlgorithm, compressionMode, in, compressed.Bytes))
    // Storing nothing would lose the data while the owner records it as
    // compressed.
    RaiseQLV(12254, msg::SCompressBufferFailed,
             {int32_t{compressionAlgorithm}, int32_t{compressionMode}, inSize, int32_t{0}});

  const std::span<const uint8_t> payload =
      compressionAlgorithm != acaNone ? std::span<const uint8_t>(compressed.Bytes) : in;
  if (payload.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - header)) throw EQLVIntOverflow();
  const auto total = static_cast<int32_t>(payload.size()) + header;

  TQLVMemoryBlock out = TQLVMemoryBlock::Allocate(total);
  std::memcpy(out.Data() + header, payload.data(), payload.size());
  outSize = Seal(cryptoInfo, compressionAlgorithm, inSize, out, total);
  outBuffer = std::move(out);
}

bool UnpackBlock(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, uint8_t compressionMode,
                 TQLVMemoryBlock& buffer, int32_t& size) {
  return UnpackBlock(cryptoInfo, compressionAlgorithm, compressionMode, buffer, size, nullptr);
}

bool UnpackBlock(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, uint8_t compressionMode,
                 TQLVMemoryBlock& buffer, int32_t& size, TQLVMemoryBlock* spare) {
  CheckParameters(cryptoInfo, compressionAlgorithm, compressionMode, 12250);
  if (size <= 0 || buffer.Empty()) {
    buffer.Release();
    size = 0;
    return true;
  }
  if (size > buffer.Size()) throw EQLVRangeError();
  const bool compressed = compressionAlgorithm != acaNone;
  const bool enciphered = cryptoInfo.CryptoAlgorithm != craNone;
  if (!compressed && !enciphered) return true;

  // Too short to hold anything after its fields: left in place.
  if (size <= (compressed ? kFieldSize : 0) + (enciphered ? kFieldSize : 0)) return false;

  if (!enciphered) {
    const int32_t storedSize = DecodeFixed<int32_t>(buffer.Data());
    int32_t plainSize = 0;
    TQLVMemoryBlock plain =
        Decompress(compressionAlgorithm, {buffer.Data() + kFieldSize, static_cast<size_t>(size - kFieldSize)},
                   storedSize, plainSize, spare);
    buffer = std::move(plain);
    size = plainSize;
    return size > 0;
  }

  const uint32_t storedCrc = DecodeFixed<uint32_t>(buffer.Data());
  const int32_t sealedSize = size - kFieldSize;
  if (!compressed) {
    TQLVMemoryBlock plain = Decipher(cryptoInfo, buffer, size);
    if (plain.Empty() || CalcCRC32(0, plain.Data(), sealedSize) != storedCrc) return false;
    buffer = std::move(plain);
    size = sealedSize;
    return true;
  }

  // The block goes in every outcome, so it is deciphered where it is.
  TQLVMemoryBlock sealed = std::move(buffer);
  size = 0;
  uint8_t* plain = sealed.Data() + kFieldSize;
  if (!DecipherInPlace(cryptoInfo, plain, sealedSize) || CalcCRC32(0, plain, sealedSize) != storedCrc) return false;
  buffer = Decompress(compressionAlgorithm, {plain + kFieldSize, static_cast<size_t>(sealedSize - kFieldSize)},
                      DecodeFixed<int32_t>(plain), size, spare);
  return size > 0;
}

}  // namespace qlv
