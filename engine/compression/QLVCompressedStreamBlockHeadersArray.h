// The block headers of a compressed BLOB stream, each with the stream
// position of the header, in stream order.
#pragma once

#include <cstdint>

#include "engine/containers/QLVIntegerArray.h"

namespace qlv {

// In-memory form of a compressed block header; in a stream it is 20 bytes
// packed little-endian in this field order (written field by field by the
// compressed BLOB stream).
struct TQLVCompressedStreamBlockHeader {
  int32_t CompressedSize = 0;
  int32_t UncompressedSize = 0;
  uint32_t Crc32 = 0;
  int64_t OffsetToNextHeader = 0;
};

class TQLVCompressedStreamBlockHeadersArray {
 public:
  TQLVCompressedStreamBlockHeadersArray() : Items(0, 10, 10000), Positions(0, 10, 10000) {}

  // Sets the count of both parallel arrays by the family's growth rule.
  void SetSize(int32_t newSize);
  void AppendItem(const TQLVCompressedStreamBlockHeader& value, int64_t pos);
  // Index of the block whose position is the greatest one not above `pos`;
  // 0 before the first block or when empty; the last index beyond the last
  // block. Binary search: positions ascend.
  int32_t FindPosition(int64_t pos) const;

  int32_t ItemCount() const { return Items.ItemCount; }

  TQLVGrowableArray<TQLVCompressedStreamBlockHeader> Items;
  TQLVGrowableArray<int64_t> Positions;
};

}  // namespace qlv
