/*
 * Drives a block-wise message digest: Init sets up the buffer, bit count and chaining words, Calc
 * takes data in pieces, Done pads and compresses the tail, and DigestStr encodes the result. The
 * calls must come in that order. Between calls FBuffer holds the bytes that do not yet fill a
 * block and FBufferIndex counts them. The chaining words live in THashBaseMD4 and outlast Done,
 * until the next Init or the destructor overwrites them.
 */
#include "engine/crypto/CryptHash.h"

#include <bit>
#include <cstring>

#include "engine/base/QLVCoding.h"
#include "engine/crypto/QLVCryptoMessages.h"

namespace qlv {

// Digest() hands out the chaining words as bytes.
static_assert(std::endian::native == std::endian::little,
              "the digest bytes are the chaining words in little-endian order");

TCryptHash::~TCryptHash() {
  if (FBuffer) OverwriteBuffer(FBuffer.get(), FBufferSize);
  // CalcBuffer keeps its instance on the stack, where no release fills it
  // with zeros: the bit count would tell the password's length.
  OverwriteBuffer(FCount, sizeof(FCount));
  OverwriteBuffer(&FBufferIndex, sizeof(FBufferIndex));
  OverwriteBuffer(&FPaddingByte, sizeof(FPaddingByte));
}

void TCryptHash::Init() {
  FBufferIndex = 0;
  FBufferSize = BlockSize();
  if (FBuffer) OverwriteBuffer(FBuffer.get(), FBufferSize);
  FBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(FBufferSize));  // zeroed
  std::memset(FCount, 0, sizeof(FCount));
  InitState();
}

void TCryptHash::Calc(const void* data, int32_t dataSize) {
  if (dataSize <= 0) return;
  if (!FBuffer) RaiseCrypt(msg::SHashNotInitialized);

  // Add `dataSize` * 8 (at most 2^34) to the 256-bit counter.
  uint64_t add = static_cast<uint64_t>(dataSize) << 3;
  // The carry moves up one word at a time: with a word at 0xFFFFFFF8 and one more byte (add = 8)
  // the sum is 0x100000000, so the word becomes 0 and add becomes 1 for the next word.
  for (uint32_t& word : FCount) {
    uint64_t sum = static_cast<uint64_t>(word) + (add & 0xFFFFFFFFu);
    word = static_cast<uint32_t>(sum);
    add = (add >> 32) + (sum >> 32);
    if (add == 0) break;
  }
  if (add != 0) RaiseCrypt(msg::SHashTooManyBits);

  const auto* p = static_cast<const uint8_t*>(data);
  size_t left = static_cast<size_t>(dataSize);
  const size_t block = static_cast<size_t>(FBufferSize);
  if (FBufferIndex > 0) {
    // With 60 of 64 bytes pending and 10 arriving, take is 4: the block is completed and
    // compressed, and the last 6 bytes start the buffer anew.
    size_t take = block - static_cast<size_t>(FBufferIndex);
    if (take > left) take = left;
    std::memcpy(FBuffer.get() + FBufferIndex, p, take);
    FBufferIndex += static_cast<int32_t>(take);
    p += take;
    left -= take;
    if (static_cast<size_t>(FBufferIndex) < block) return;
    TransformBlock(FBuffer.get());
    FBufferIndex = 0;
  }
  // Whole blocks are compressed straight from the caller's memory. What stays behind is shorter
  // than a block, which leaves FinishState room for its padding byte.
  for (; left >= block; left -= block, p += block) TransformBlock(p);
  if (left > 0) {
    std::memcpy(FBuffer.get(), p, left);
    FBufferIndex = static_cast<int32_t>(left);
  }
}

void TCryptHash::Done() {
  // FinishState reads the pending bytes, so it must run before the buffer is overwritten and
  // released.
  FinishState();
  if (FBuffer) OverwriteBuffer(FBuffer.get(), FBufferSize);
  FBufferSize = 0;
  FBuffer.reset();
}

std::string TCryptHash::DigestStr(const TCryptFormat* format) const {
  const uint8_t* d = Digest();
  if (d == nullptr) return {};
  return FormatOrCopy(format).Encode(d, DigestSize());
}

std::string TCryptHash::CalcWith(TCryptHash& hash, const void* buffer, int32_t bufferSize, const TCryptFormat* format) {
  hash.Init();
  hash.Calc(buffer, bufferSize);
  hash.Done();
  return hash.DigestStr(format);
}

THashBaseMD4::~THashBaseMD4() { OverwriteBuffer(FDigest, sizeof(FDigest)); }

const uint8_t* THashBaseMD4::Digest() const { return reinterpret_cast<const uint8_t*>(FDigest); }

void THashBaseMD4::InitState() {
  static constexpr uint32_t kInit[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0,
                                         0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x3C2D1E0F};
  std::memcpy(FDigest, kInit, sizeof(FDigest));
}

void THashBaseMD4::FinishState() {
  // Done without Init: there is no pending block to pad.
  if (!FBuffer) RaiseCrypt(msg::SHashNotInitialized);
  if (FCount[2] != 0 || FCount[3] != 0) RaiseCrypt(msg::SHashTooManyBits);
  uint8_t* buf = FBuffer.get();
  const int32_t block = BlockSize();
  if (FPaddingByte == 0) FPaddingByte = 0x80;
  buf[FBufferIndex++] = FPaddingByte;
  // With 55 pending bytes the index is 56 after the padding byte and the bit count still fits.
  // With 56 it is 57, so this block is zero-filled and compressed and the count goes into a second
  // one.
  if (FBufferIndex > block - 8) {
    std::memset(buf + FBufferIndex, 0, static_cast<size_t>(block - FBufferIndex));
    TransformBlock(buf);
    FBufferIndex = 0;
  }
  std::memset(buf + FBufferIndex, 0, static_cast<size_t>(block - FBufferIndex));
  EncodeFixed<uint32_t>(buf + block - 8, FCount[0]);
  EncodeFixed<uint32_t>(buf + block - 4, FCount[1]);
  TransformBlock(buf);
}

}  // namespace qlv
