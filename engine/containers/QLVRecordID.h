// The address of a stored record: page number and item number on the page.
// In files it is 6 bytes packed: PageNo (int32 LE), then PageItemNo (uint16
// LE).
#pragma once

#include <cstdint>

namespace qlv {

struct TQLVRecordID {
  int32_t PageNo = 0;
  uint16_t PageItemNo = 0;

  friend bool operator==(const TQLVRecordID&, const TQLVRecordID&) = default;
};

}  // namespace qlv
