// The BLOB value blocks that record buffers refer to. A BLOB field of a
// record buffer holds a 32-bit handle into this table, never a machine
// address: a stale or damaged buffer can then at worst name no block, which
// reads as nil, instead of sending the engine to a wild address.
//
// Block layout (little-endian): NumBlocks Int32 at 0, UncompressedSize
// Int64 at 4, the compressed stream from 12 on.
//
// Process-wide and thread-safe: a stored value is read by the cursors of
// every session, and record buffers move between tables with their handles.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

inline constexpr int32_t kBLOBBlockHeaderBytes = 12;
// Handle 0 names no block.
inline constexpr uint32_t kNilBLOBHandle = 0;

class TQLVBLOBBlocks {
 public:
  static TQLVBLOBBlocks& Instance();

  // Takes the block over; answers its handle. 50220 when every handle is in
  // use.
  uint32_t Add(TQLVMemoryBlock block);
  // Releases the block (zero-filled while encryption is in use); false when
  // the handle names no live block.
  bool Release(uint32_t handle);
  // Runs `reader` on the block's bytes under the table's lock; false when
  // the handle names no live block.
  bool Read(uint32_t handle, const std::function<void(std::span<const uint8_t>)>& reader);
  int64_t LiveCount();
  // The value the block holds: its compressed stream appended to `dest`,
  // its block count and size into the out parameters. False when the
  // handle names no live block; 50221 for a block shorter than its header.
  bool LoadValue(uint32_t handle, TStream& dest, int32_t& numBlocks, int64_t& uncompressedSize);

 private:
  TQLVBLOBBlocks() = default;

  std::mutex FSync;
  // Guarded by FSync; handle h is entry h - 1.
  std::vector<TQLVMemoryBlock> FBlocks;
  std::vector<uint32_t> FFreeHandles;
  int64_t FLiveCount = 0;
};

}  // namespace qlv
