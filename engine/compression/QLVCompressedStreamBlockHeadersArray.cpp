/*
 * Keeps headers and their stream positions in step: both arrays change together, so one index
 * serves both, and FindPosition searches the positions.
 */
#include "engine/compression/QLVCompressedStreamBlockHeadersArray.h"

#include <algorithm>

namespace qlv {

void TQLVCompressedStreamBlockHeadersArray::SetSize(int32_t newSize) {
  Items.SetSize(newSize);
  Positions.SetSize(newSize);
}

void TQLVCompressedStreamBlockHeadersArray::AppendItem(const TQLVCompressedStreamBlockHeader& value, int64_t pos) {
  Items.Append(value);
  Positions.Append(pos);
}

int32_t TQLVCompressedStreamBlockHeadersArray::FindPosition(int64_t pos) const {
  const int32_t count = Positions.ItemCount;
  if (count == 0) return 0;
  const auto begin = Positions.Items.begin();
  const auto it = std::upper_bound(begin, begin + count, pos);
  // With positions 0, 120 and 300, pos 150 gives 2 - 1 = 1.
  const auto index = static_cast<int32_t>(it - begin) - 1;
  return std::max(index, 0);
}

}  // namespace qlv
