// The stream every BLOB value is read and written through: it shows the
// uncompressed bytes of one BLOB and keeps them in another stream (the
// compressed stream), either as they are (acaNone) or as a chain of blocks
// that are compressed independently.
//
// BLOB descriptor (32 bytes, kept by the owner with the BLOB):
//
//   offset  size  field
//   0       4     BlockSize             uncompressed bytes per block
//   4       8     NumBlocks             blocks in the chain
//   12      8     UncompressedSize      size of the BLOB
//   20      8     StartPosition         first byte / first block header
//   28      1     CompressionAlgorithm  0 none, 1 ZLIB, 2 BZIP, 3 PPM
//   29      1     CompressionMode       1..9
//   30      2     Reserved              passed through unchanged
//
// Block header (20 bytes), followed by CompressedSize bytes of coder output:
//
//   0   4  CompressedSize       bytes of compressed data after the header
//   4   4  UncompressedSize     BlockSize for every block but the last
//   8   4  Crc32                CalcCRC32 from 0 of the uncompressed bytes
//   12  8  OffsetToNextHeader   20 + CompressedSize
//
// All integers little-endian. The first header sits at StartPosition, each
// next one OffsetToNextHeader further on; bytes after the last block belong
// to no block. A reader trusts none of it: every header is checked against
// the block size and the bytes the stream holds before anything is allocated
// or sought, and a block whose data does not decompress to exactly its size
// and checksum is never returned.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/compression/QLVCompressedStreamBlockHeadersArray.h"
#include "engine/streams/QLVStream.h"

namespace qlv {

struct TQLVBLOBDescriptor {
  int32_t BlockSize = 0;
  int64_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t StartPosition = 0;
  uint8_t CompressionAlgorithm = 0;  // TQLVCompressionAlgorithm
  uint8_t CompressionMode = 0;
  std::array<uint8_t, 2> Reserved{};
};

inline constexpr int32_t kBLOBDescriptorSize = 32;
inline constexpr int32_t kBLOBBlockHeaderSize = 20;

void PackBLOBDescriptor(const TQLVBLOBDescriptor& descriptor, std::span<uint8_t, kBLOBDescriptorSize> out);
TQLVBLOBDescriptor UnpackBLOBDescriptor(std::span<const uint8_t, kBLOBDescriptorSize> in);

// Block size of a new compressed BLOB created with BlockSize 0, by mode.
int32_t DefaultBLOBBlockSize(uint8_t compressionMode);

class TQLVCompressedBLOBStream : public TQLVStream {
 public:
  // Opens the BLOB `descriptor` describes in `stream` (not owned; it must
  // outlive this object). `toCreate` starts an empty BLOB at the
  // descriptor's StartPosition; `toRepair` cuts a chain that ends early (or
  // at a damaged header) instead of rejecting it, and BLOBDescriptor() then
  // shows the cut NumBlocks; an uncompressed BLOB is cut to the bytes the
  // stream holds (a negative size to 0). A stored BLOB whose start lies
  // beyond the end of `stream` raises 10103 also in repair mode. Raises 10079-10084 or 10103 for a BLOB that
  // cannot be opened.
  TQLVCompressedBLOBStream(TStream& stream, const TQLVBLOBDescriptor& descriptor, bool toCreate, bool toRepair);
  ~TQLVCompressedBLOBStream() override;

  // Reads from the uncompressed data; damaged blocks raise 10086-10090.
  int32_t Read(void* buffer, int32_t count) override;
  // Compressed BLOBs only append: a write before the end returns 0 and
  // changes nothing; a write beyond the end first fills the gap with zeros.
  int32_t Write(const void* buffer, int32_t count) override;
  // A target before the start is refused (-1, position unchanged); beyond
  // the end is allowed.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Extends with zeros or truncates; see the block layout above.
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override { return FUncompressedSize; }

  // Size of the whole compressed stream.
  int64_t CompressedSize();
  // Percentage saved: (1 - compressed / uncompressed) x 100, the compressed
  // size being the sum of the blocks' data (headers not counted); 0 for
  // acaNone or an empty BLOB. Walks the block list.
  double CompressionRate() const;
  // Current descriptor: the owner stores it after changes.
  const TQLVBLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }
  TStream& CompressedStream() { return FCompressedStream; }
  uint8_t CompressionAlgorithm() const { return FCompressionAlgorithm; }
  uint8_t CompressionMode() const { return FCompressionMode; }
  const TQLVCompressedStreamBlockHeadersArray& Headers() const { return FHeaders; }

 private:
  bool Compressed() const;
  void ReadBlockChain();
  void CheckBlockHeader(const TQLVCompressedStreamBlockHeader& header, int32_t index, int64_t position);
  void CompressBlock(std::span<const uint8_t> data, TQLVCompressedStreamBlockHeader& header,
                     std::vector<uint8_t>& compressed);
  // The uncompressed bytes of block `index`, through the one-block cache.
  const std::vector<uint8_t>& DecompressBlock(int32_t index);
  void WriteCurrentBlock(std::span<const uint8_t> data);
  // An append to a partial last block starts from its bytes: the block just
  // written (`data`, block FCurrentHeader) is kept in the cache instead of
  // being decompressed again. Whole blocks are never appended to.
  void KeepLastBlock(std::span<const uint8_t> data);
  void InvalidateCache() { FCachedBlock = -1; }
  // Block arithmetic uses the descriptor's size. The inherited BlockSize
  // starts equal to it but only sizes stream copies, and callers may set it.
  int32_t BLOBBlockSize() const { return FBLOBDescriptor.BlockSize; }

  bool FRepair;
  TQLVCompressedStreamBlockHeadersArray FHeaders;
  int64_t FUncompressedSize = 0;
  int64_t FStartPosition = 0;
  int32_t FCurrentHeader = 0;
  int64_t FPosition = 0;
  uint8_t FCompressionMode = 0;
  uint8_t FCompressionAlgorithm = 0;
  TStream& FCompressedStream;
  TQLVBLOBDescriptor FBLOBDescriptor;

  // Small reads would otherwise decompress the same block again each time.
  int32_t FCachedBlock = -1;
  std::vector<uint8_t> FCache;
};

}  // namespace qlv
