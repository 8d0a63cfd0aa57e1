/*
 * Holds a bit vector in one memory block with the number of set bits beside it, so that reading
 * the count needs no scan. SetBit adjusts that count one bit at a time, while shrinking and
 * loading count afresh. Block, size and count must change together, which is why Release resets
 * all three. Saving writes the bytes as they stand, and loading accepts them only when the stored
 * count agrees with the bits.
 */
#include "engine/containers/QLVBitsArray.h"

#include <bit>
#include <cstring>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

TQLVBitsArray::~TQLVBitsArray() { Release(); }

void TQLVBitsArray::Release() {
  FBits.Release();
  FBitCount = 0;
  FNonZeroBitCount = 0;
}

// Counts whole bytes first, then the low bits of the next one under a mask: for 11 bits, byte 0
// counts in full and byte 1 is masked with 0x07.
int32_t TQLVBitsArray::CountSetBits(int32_t bits) const {
  int32_t count = 0;
  const int32_t whole = bits / 8;
  const uint8_t* bytes = FBits.Data();
  for (int32_t i = 0; i < whole; ++i) count += std::popcount(bytes[i]);
  if (bits % 8 != 0) count += std::popcount(static_cast<uint8_t>(bytes[whole] & ((1u << (bits % 8)) - 1)));
  return count;
}

void TQLVBitsArray::SetSize(int32_t n) {
  if (n <= 0) {
    Release();
    return;
  }
  const int32_t newBytes = ByteCount(n);
  if (FBits.Empty()) {
    FBits = TQLVMemoryBlock::AllocateZeroed(newBytes);
    FNonZeroBitCount = 0;
  } else {
    if (newBytes != ByteCount(FBitCount)) FBits.Resize(newBytes, true);
    // Growing adds only clear bits, so the count needs work only on a shrink.
    if (n < FBitCount) FNonZeroBitCount = CountSetBits(n);
  }
  FBitCount = n;
  // Must follow the new size, which it reads: cutting 16 bits to 11 keeps both bytes, and only
  // this clears bits 11 to 15.
  ClearTailBits();
}

void TQLVBitsArray::ClearTailBits() {
  // Bits beyond the size in the last byte stay clear, so that growing only
  // ever adds clear bits and a saved array carries no stale ones.
  if (FBitCount % 8 != 0) FBits.Data()[FBitCount / 8] &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
}

bool TQLVBitsArray::GetBit(int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FBitCount) RaiseQLV(10394, msg::SInvalidBitNo, {bitNo, FBitCount});
  return (FBits.Data()[bitNo / 8] >> (bitNo % 8)) & 1;
}

void TQLVBitsArray::SetBit(int32_t bitNo, bool value) {
  if (bitNo < 0 || bitNo >= FBitCount) RaiseQLV(10395, msg::SInvalidBitNo, {bitNo, FBitCount});
  uint8_t& byte = FBits.Data()[bitNo / 8];
  const auto mask = static_cast<uint8_t>(1u << (bitNo % 8));
  // Writing the value a bit already has must not move the count.
  if (((byte & mask) != 0) == value) return;
  if (value) {
    byte |= mask;
    ++FNonZeroBitCount;
  } else {
    byte &= static_cast<uint8_t>(~mask);
    --FNonZeroBitCount;
  }
}

bool TQLVBitsArray::Find(bool value, int32_t& bitNo) const {
  // A whole byte that cannot hold the bit is skipped at once.
  const uint8_t skip = value ? 0x00 : 0xFF;
  const uint8_t* bits = FBits.Data();
  const int32_t bytes = ByteCount(FBitCount);
  for (int32_t i = 0; i < bytes; ++i) {
    if (bits[i] == skip) continue;
    // The size bound matters in the last byte: with 11 bits all set it holds 0x07, not 0xFF, so a
    // search for a clear bit enters it and must stop after bit 10.
    for (int32_t b = i * 8; b < i * 8 + 8 && b < FBitCount; ++b) {
      if (((bits[i] >> (b % 8)) & 1) == static_cast<int>(value)) {
        bitNo = b;
        return true;
      }
    }
  }
  return false;
}

void TQLVBitsArray::SaveToStream(TStream& stream) {
  WriteStreamInt32(FBitCount, stream, 10398);
  WriteStreamInt32(FNonZeroBitCount, stream, 10427);
  if (FBitCount > 0) {
    if (FBits.Empty()) RaiseQLV(10399, msg::SNilPointer);
    WriteStreamBuffer(FBits.Data(), ByteCount(FBitCount), stream, 10400);
  }
}

void TQLVBitsArray::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  const int32_t bitCount = ReadStreamInt32(stream, 10401);
  const int32_t nonZero = ReadStreamInt32(stream, 10426);
  // Past the header the old content goes, whether the rest fits or not.
  Release();
  if (bitCount < 0) RaiseQLV(10401, msg::SCannotReadFromStream, {start, stream.Size(), 4, 4});
  if (nonZero < 0 || nonZero > bitCount) {
    RaiseQLV(10426, msg::SCannotReadFromStream, {start + 4, stream.Size(), 4, 4});
  }
  if (bitCount == 0) return;
  const int32_t bytes = ByteCount(bitCount);
  const int64_t available = StreamBytesLeft(stream);
  if (available < bytes) {
    RaiseQLV(10402, msg::SCannotReadFromStream,
             {stream.Position(), stream.Size(), bytes, static_cast<int32_t>(available)});
  }
  FBits = TQLVMemoryBlock::AllocateZeroed(bytes);
  FBitCount = bitCount;
  try {
    ReadStreamBuffer(FBits.Data(), bytes, stream, 10402);
  } catch (...) {
    Release();
    throw;
  }
  // Stray bits past bitCount are not counted, so they do not fail the load; ClearTailBits drops
  // them below.
  if (CountSetBits(bitCount) != nonZero) {
    Release();
    RaiseQLV(10426, msg::SCannotReadFromStream, {start + 4, stream.Size(), 4, 4});
  }
  FNonZeroBitCount = nonZero;
  ClearTailBits();
}

}  // namespace qlv
