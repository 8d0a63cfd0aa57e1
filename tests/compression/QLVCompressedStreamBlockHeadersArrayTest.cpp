/*
 * Checks that a position lookup over ascending starts picks the last block beginning at or before
 * the position, so 249 gives index 1 and 250 gives 2, and falls back to index 0 for an empty array
 * or a negative position.
 */
#include "engine/compression/QLVCompressedStreamBlockHeadersArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace qlv {
namespace {

TEST(BlockHeadersArray, FindPosition) {
  TQLVCompressedStreamBlockHeadersArray a;
  EXPECT_EQ(a.FindPosition(5), 0);
  TQLVCompressedStreamBlockHeader h;
  for (int64_t pos : {0, 100, 250}) {
    h.CompressedSize = static_cast<int32_t>(pos);
    a.AppendItem(h, pos);
  }
  const std::pair<int64_t, int32_t> cases[] = {{0, 0}, {99, 0}, {100, 1}, {249, 1}, {250, 2}, {10000, 2}, {-5, 0}};
  for (const auto& [pos, index] : cases) EXPECT_EQ(a.FindPosition(pos), index) << pos;
  EXPECT_EQ(a.Items.Items[1].CompressedSize, 100);
  a.SetSize(0);
  EXPECT_EQ(a.ItemCount(), 0);
}

}  // namespace
}  // namespace qlv
