// The seek cases every stream answers alike: targets before 0 and offsets
// that overflow are refused with -1 and leave the position; anything from 0
// up to the largest position, also beyond the end, is taken.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/os/QLVByteStream.h"

namespace qlv::test {

// The stream under test holds this many bytes; each case starts at
// kSeekStart.
inline constexpr int64_t kSeekSize = 8;
inline constexpr int64_t kSeekStart = 4;

struct SeekCase {
  const char* name;
  int64_t offset;
  TSeekOrigin origin;
  int64_t answer;  // -1: refused
};

inline constexpr int64_t kMaxPosition = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMinOffset = std::numeric_limits<int64_t>::min();

inline constexpr SeekCase kSeekCases[] = {
    {"before 0 from the beginning", -10, soBeginning, -1},
    {"just before 0 from the beginning", -1, soBeginning, -1},
    {"just before 0 from the position", -kSeekStart - 1, soCurrent, -1},
    {"just before 0 from the end", -kSeekSize - 1, soEnd, -1},
    {"0 from the beginning", 0, soBeginning, 0},
    {"0 from the position", -kSeekStart, soCurrent, 0},
    {"0 from the end", -kSeekSize, soEnd, 0},
    {"the position", 0, soCurrent, kSeekStart},
    {"forward", 3, soCurrent, kSeekStart + 3},
    {"the end", 0, soEnd, kSeekSize},
    {"past the end", 10, soEnd, kSeekSize + 10},
    {"largest position from the beginning", kMaxPosition, soBeginning, kMaxPosition},
    {"largest position from the position", kMaxPosition - kSeekStart, soCurrent, kMaxPosition},
    {"largest position from the end", kMaxPosition - kSeekSize, soEnd, kMaxPosition},
    {"overflow from the position", kMaxPosition, soCurrent, -1},
    {"overflow just past the largest position", kMaxPosition - kSeekStart + 1, soCurrent, -1},
    {"overflow from the end", kMaxPosition, soEnd, -1},
    {"smallest offset from the beginning", kMinOffset, soBeginning, -1},
    {"smallest offset from the position", kMinOffset, soCurrent, -1},
    {"smallest offset from the end", kMinOffset, soEnd, -1},
    {"unknown origin", 1, static_cast<TSeekOrigin>(3), -1},
};

// Runs every case on `s`, which holds kSeekSize bytes and may be moved
// anywhere from 0 to kSeekSize. A seek never changes the size.
inline void ExpectSeekCases(TStream& s) {
  ASSERT_EQ(s.Size(), kSeekSize);
  for (const SeekCase& c : kSeekCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(s.Seek(kSeekStart, soBeginning), kSeekStart);
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.answer);
    EXPECT_EQ(s.Position(), c.answer < 0 ? kSeekStart : c.answer);
    EXPECT_EQ(s.Size(), kSeekSize);
  }
}

}  // namespace qlv::test
