// BLOB values as record buffers of memory tables hold them: a handle of a
// block with NumBlocks, the uncompressed size and the compressed bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/schema/QLVFieldDef.h"
#include "engine/tables/QLVBLOBBlocks.h"

namespace qlv::tabletest {

// A block as a BLOB field refers to it: NumBlocks, uncompressed size, then
// the compressed-block bytes; answers its handle.
inline uint32_t MakeBLOBBlock(int32_t numBlocks, int64_t uncompressedSize, std::string_view data) {
  TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(static_cast<int64_t>(data.size()) + kBLOBBlockHeaderBytes);
  EncodeFixed<int32_t>(block.Data(), numBlocks);
  EncodeFixed<int64_t>(block.Data() + 4, uncompressedSize);
  if (!data.empty()) std::memcpy(block.Data() + kBLOBBlockHeaderBytes, data.data(), data.size());
  return TQLVBLOBBlocks::Instance().Add(std::move(block));
}

// The block bytes of a non-null BLOB field of a stored record; "<none>"
// when the slot names no live block.
inline std::string BLOBBlockBytes(const uint8_t* record, const TQLVFieldDef& field) {
  const uint32_t handle = DecodeFixed<uint32_t>(record + field.FMemoryOffset);
  std::string bytes = "<none>";
  TQLVBLOBBlocks::Instance().Read(handle, [&](std::span<const uint8_t> block) {
    bytes.assign(reinterpret_cast<const char*>(block.data()), block.size());
  });
  return bytes;
}

}  // namespace qlv::tabletest
