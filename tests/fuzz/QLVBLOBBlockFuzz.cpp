// A BLOB value block as a record buffer names it: any bytes, opened the way
// a cursor opens the value for reading (block header, then the compressed
// stream under the field's compression), then read to its end. A damaged
// block gives an engine error, never a crash or a huge allocation.
#include <cstring>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/streams/QLVTemporaryStream.h"
#include "engine/tables/QLVBLOBBlocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qlv;
  if (size < 2) return 0;
  TQLVBLOBDescriptor descriptor;
  descriptor.CompressionAlgorithm = static_cast<uint8_t>(data[0] % 4);
  descriptor.CompressionMode = static_cast<uint8_t>(1 + data[0] / 4 % 9);
  descriptor.BlockSize = 64 << (data[1] % 8);
  data += 2;
  size -= 2;
  TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(size == 0 ? 1 : static_cast<int64_t>(size));
  if (size > 0) std::memcpy(block.Data(), data, size);
  TQLVBLOBBlocks& blocks = TQLVBLOBBlocks::Instance();
  const uint32_t handle = blocks.Add(std::move(block));
  try {
    TQLVTemporaryStream storage;
    int32_t numBlocks = 0;
    int64_t uncompressedSize = 0;
    if (blocks.LoadValue(handle, storage, numBlocks, uncompressedSize)) {
      descriptor.NumBlocks = numBlocks;
      descriptor.UncompressedSize = uncompressedSize;
      storage.SetPosition(0);
      TQLVCompressedBLOBStream blob(storage, descriptor, false, false);
      uint8_t chunk[4096];
      int64_t total = 0;
      while (total < blob.Size()) {
        const int32_t n = blob.Read(chunk, sizeof chunk);
        if (n <= 0) break;
        total += n;
      }
    }
  } catch (const EQLVException&) {
  }
  blocks.Release(handle);
  return 0;
}
