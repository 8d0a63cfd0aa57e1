// A resizable array of bits that also keeps the number of bits set. The
// memory and temporary page managers save theirs with their pages:
//
//   size               field
//   4                  BitCount         int32 LE
//   4                  NonZeroBitCount  int32 LE
//   ceil(BitCount/8)   the bits (only when BitCount > 0): bit n is
//                      1 << (n mod 8) of byte n div 8
//
// A load checks BitCount (not negative, its bytes present in the stream
// before anything is allocated) and NonZeroBitCount (equal to the bits set
// among the first BitCount bits) and raises the read code of the field that
// does not fit.
#pragma once

#include <cstdint>

#include "engine/base/QLVMemoryBlock.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

class TQLVBitsArray {
 public:
  TQLVBitsArray() = default;
  ~TQLVBitsArray();
  TQLVBitsArray(const TQLVBitsArray&) = delete;
  TQLVBitsArray& operator=(const TQLVBitsArray&) = delete;

  int32_t Size() const { return FBitCount; }
  // Bits added by growing are clear; shrinking recounts the set bits.
  void SetSize(int32_t n);
  int32_t NonZeroBitCount() const { return FNonZeroBitCount; }

  // Raise 10394 / 10395 for a bit outside 0..Size-1.
  bool GetBit(int32_t bitNo) const;
  void SetBit(int32_t bitNo, bool value);
  // The lowest bit equal to `value`; false when there is none.
  bool Find(bool value, int32_t& bitNo) const;

  // Codes: BitCount 10398, NonZeroBitCount 10427, bits 10400; 10399 for a
  // positive size without a buffer.
  void SaveToStream(TStream& stream);
  // Codes: BitCount 10401, NonZeroBitCount 10426, bits 10402.
  void LoadFromStream(TStream& stream);

 private:
  static int32_t ByteCount(int32_t bits) { return static_cast<int32_t>((static_cast<int64_t>(bits) + 7) / 8); }
  int32_t CountSetBits(int32_t bits) const;
  void Release();
  void ClearTailBits();

  TQLVMemoryBlock FBits;
  int32_t FBitCount = 0;
  int32_t FNonZeroBitCount = 0;
};

}  // namespace qlv
