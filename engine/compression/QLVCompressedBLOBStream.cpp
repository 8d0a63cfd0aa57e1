/*
 * Presents a BLOB stored inside another stream as a seekable stream of plain bytes, either kept as
 * it is or cut into blocks that are compressed one by one. In the compressed form the constructor
 * walks the chain of block headers into FHeaders. Read then divides its position by the block size
 * to find a block and unpacks it through a one-block cache, while Write only appends, packing the
 * partial last block again first. Growing through SetSize goes through Write, and shrinking
 * repacks the block at the cut. FBLOBDescriptor is kept in step with the sizes, but it is not
 * written to the stream here.
 */
#include "engine/compression/QLVCompressedBLOBStream.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/compression/QLVCompression.h"
#include "engine/crypto/QLVCryptoMessages.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

namespace {

// The fields lie without padding at offsets 0, 4, 8 and 12 and take 20 bytes, so the stored form
// does not depend on how the compiler lays out the struct. UnpackHeader must use the same offsets.
void PackHeader(const TQLVCompressedStreamBlockHeader& h, uint8_t* out) {
  EncodeFixed<int32_t>(out, h.CompressedSize);
  EncodeFixed<int32_t>(out + 4, h.UncompressedSize);
  EncodeFixed<uint32_t>(out + 8, h.Crc32);
  EncodeFixed<int64_t>(out + 12, h.OffsetToNextHeader);
}

// Only decodes; the values are as doubtful as the bytes they came from until CheckBlockHeader has
// accepted them.
TQLVCompressedStreamBlockHeader UnpackHeader(const uint8_t* in) {
  TQLVCompressedStreamBlockHeader h;
  h.CompressedSize = DecodeFixed<int32_t>(in);
  h.UncompressedSize = DecodeFixed<int32_t>(in + 4);
  h.Crc32 = DecodeFixed<uint32_t>(in + 8);
  h.OffsetToNextHeader = DecodeFixed<int64_t>(in + 12);
  return h;
}

// Moves to an absolute position and raises the caller's own code if the stream ends up elsewhere,
// so the number tells which step failed. The old position is read first because the message
// reports it.
void SeekChecked(TStream& stream, int64_t target, int32_t code) {
  const int64_t before = stream.Position();
  const int64_t now = stream.Seek(target, soBeginning);
  if (now != target) RaiseQLV(code, msg::SCannotSetStreamPosition, {target, before, stream.Size()});
}

}  // namespace

// The fields fill all 32 bytes without gaps: 4 for the block size, three 8-byte values up to
// offset 28, then four single bytes. The reserved bytes are carried along, so a descriptor that is
// read and written again comes back the same.
void PackBLOBDescriptor(const TQLVBLOBDescriptor& d, std::span<uint8_t, kBLOBDescriptorSize> out) {
  EncodeFixed<int32_t>(out.data(), d.BlockSize);
  EncodeFixed<int64_t>(out.data() + 4, d.NumBlocks);
  EncodeFixed<int64_t>(out.data() + 12, d.UncompressedSize);
  EncodeFixed<int64_t>(out.data() + 20, d.StartPosition);
  out[28] = d.CompressionAlgorithm;
  out[29] = d.CompressionMode;
  out[30] = d.Reserved[0];
  out[31] = d.Reserved[1];
}

// Takes the bytes as they are. A negative count, a size too large or a start outside the stream is
// caught later, by the constructor and ReadBlockChain.
TQLVBLOBDescriptor UnpackBLOBDescriptor(std::span<const uint8_t, kBLOBDescriptorSize> in) {
  TQLVBLOBDescriptor d;
  d.BlockSize = DecodeFixed<int32_t>(in.data());
  d.NumBlocks = DecodeFixed<int64_t>(in.data() + 4);
  d.UncompressedSize = DecodeFixed<int64_t>(in.data() + 12);
  d.StartPosition = DecodeFixed<int64_t>(in.data() + 20);
  d.CompressionAlgorithm = in[28];
  d.CompressionMode = in[29];
  d.Reserved = {in[30], in[31]};
  return d;
}

// Used when a new compressed BLOB names no block size. Higher modes get larger blocks: mode 0
// gives 102400 bytes, mode 3 gives 524288, mode 6 gives 1048576 and mode 7 or above gives 1572864.
// An existing BLOB must keep the size in its descriptor, as its offsets depend on it.
int32_t DefaultBLOBBlockSize(uint8_t compressionMode) {
  if (compressionMode == 0) return 102400;
  if (compressionMode <= 3) return 524288;
  if (compressionMode <= 6) return 1048576;
  return 1572864;
}

// Opens the BLOB at the descriptor's start position, or begins an empty one there when toCreate is
// set. With toRepair, a broken chain or a raw BLOB that is too short is reduced to what can still
// be used instead of raising. The stream is held by reference and must outlive this object.
TQLVCompressedBLOBStream::TQLVCompressedBLOBStream(TStream& stream, const TQLVBLOBDescriptor& descriptor, bool toCreate,
                                                   bool toRepair)
    : FRepair(toRepair), FCompressedStream(stream), FBLOBDescriptor(descriptor) {
  // Set before anything else because Compressed() looks at the algorithm, and the rest of the
  // constructor branches on it.
  FCompressionAlgorithm = descriptor.CompressionAlgorithm;
  FCompressionMode = descriptor.CompressionMode;
  // A stored BLOB starts inside its stream (an empty one may start at its
  // end); a start beyond it is damage, and offsets from it could overflow.
  if (!toCreate && descriptor.StartPosition > FCompressedStream.Size())
    RaiseQLV(10103, msg::SCannotSetStreamPosition,
             {descriptor.StartPosition, FCompressedStream.Position(), FCompressedStream.Size()});
  SeekChecked(FCompressedStream, descriptor.StartPosition, 10103);
  SetBlockSize(descriptor.BlockSize);
  FStartPosition = descriptor.StartPosition;

  if (Compressed()) {
    if (toCreate) {
      if (FBLOBDescriptor.BlockSize == 0) {
        FBLOBDescriptor.BlockSize = DefaultBLOBBlockSize(FCompressionMode);
        SetBlockSize(FBLOBDescriptor.BlockSize);
      }
      // A new BLOB ignores any counts in the caller's descriptor. With zero blocks, ReadBlockChain
      // below reads no header and leaves an empty chain.
      FBLOBDescriptor.NumBlocks = 0;
      FBLOBDescriptor.UncompressedSize = 0;
    }
    // Every block offset is computed from the block size: it must be usable
    // before the first header is looked at.
    if (BLOBBlockSize() <= 0)
      RaiseQLV(10084, msg::SInvalidBLOBBlockHeader, {int32_t{0}, int32_t{0}, int32_t{0}, BLOBBlockSize()});
    // ReadBlockChain adds each block's size to this total, so it has to start from zero.
    FUncompressedSize = 0;
    ReadBlockChain();
    FCurrentHeader = 0;
    FPosition = 0;
  } else {
    if (FCompressedStream.Position() != FStartPosition)
      RaiseQLV(10079, msg::SCannotSetStreamPosition,
               {FStartPosition, FCompressedStream.Position(), FCompressedStream.Size()});
    if (toCreate) {
      FUncompressedSize = 0;
      FBLOBDescriptor.UncompressedSize = 0;
    } else {
      FUncompressedSize = descriptor.UncompressedSize;
      const int64_t size = FCompressedStream.Size();
      const int64_t available = std::max<int64_t>(size - FStartPosition, 0);
      if (FUncompressedSize < 0 || available < FUncompressedSize) {
        if (!FRepair) {
          // Start plus size could pass the 64-bit range with a damaged size, so the sum is held at
          // INT64_MAX. It serves only the error text.
          const int64_t needed =
              FUncompressedSize > INT64_MAX - FStartPosition ? INT64_MAX : FStartPosition + FUncompressedSize;
          RaiseQLV(10081, msg::SStreamSizeTooSmall, {size, needed});
        }
        // Repair keeps the bytes the stream still holds, like a cut chain.
        FUncompressedSize = std::clamp<int64_t>(FUncompressedSize, 0, available);
        FBLOBDescriptor.UncompressedSize = FUncompressedSize;
      }
    }
  }
}

// The cache may still hold a block of plain data, so it is wiped before its memory goes back to
// the heap.
TQLVCompressedBLOBStream::~TQLVCompressedBLOBStream() { ZeroFillIfEncrypted(FCache); }

bool TQLVCompressedBLOBStream::Compressed() const { return FCompressionAlgorithm != acaNone; }

// Raises 10084 unless the header is possible at this place: both sizes positive, the packed bytes
// inside the stream, the plain size within one block, and the link equal to packed size plus
// header. The bound is computed in 64 bits; a block claiming 1000 plain bytes may have at most
// 1000 + 100 + 4096 = 5196 packed ones.
void TQLVCompressedBLOBStream::CheckBlockHeader(const TQLVCompressedStreamBlockHeader& h, int32_t index,
                                                int64_t position) {
  const int64_t available = FCompressedStream.Size() - position - kBLOBBlockHeaderSize;
  // No coder grows a block by more than a tenth and a few kilobytes (PPM
  // output is capped at n + n/20 + 50), so a larger claim is damage, refused
  // before its buffer is allocated.
  const int64_t packedBound = int64_t{h.UncompressedSize} + h.UncompressedSize / 10 + 4096;
  const bool ok = h.CompressedSize > 0 && h.CompressedSize <= available && h.UncompressedSize > 0 &&
                  h.UncompressedSize <= BLOBBlockSize() && h.CompressedSize <= packedBound &&
                  h.OffsetToNextHeader == int64_t{h.CompressedSize} + kBLOBBlockHeaderSize;
  if (!ok)
    RaiseQLV(10084, msg::SInvalidBLOBBlockHeader, {index, h.CompressedSize, h.UncompressedSize, BLOBBlockSize()});
}

// Rebuilds FHeaders by following the links from FStartPosition, where the stream must already
// stand, and sums the plain sizes. The sum replaces the size in the descriptor, so the chain
// decides how long the BLOB is.
void TQLVCompressedBLOBStream::ReadBlockChain() {
  if (FCompressedStream.Position() != FStartPosition)
    RaiseQLV(10080, msg::SCannotSetStreamPosition,
             {FStartPosition, FCompressedStream.Position(), FCompressedStream.Size()});
  FHeaders.SetSize(0);
  const int64_t numBlocks = FBLOBDescriptor.NumBlocks;
  if (numBlocks < 0) RaiseQLV(10082, msg::SStreamSizeTooSmall, {FCompressedStream.Size(), FStartPosition});
  const int64_t streamSize = FCompressedStream.Size();
  uint8_t raw[kBLOBBlockHeaderSize];
  // The count comes from the descriptor and may be far too high, so nothing is reserved for it.
  // Headers are added one at a time, and a false count ends at the first header that does not fit
  // in the stream.
  for (int64_t i = 0; i < numBlocks; ++i) {
    const int64_t position = FCompressedStream.Position();
    // Ends the chain before block i, keeping blocks 0 to i - 1. The total needs no correction, as
    // block i has not been added to it yet.
    const auto cut = [&]() {
      FBLOBDescriptor.NumBlocks = i;
      FHeaders.SetSize(static_cast<int32_t>(i));
    };
    if (streamSize - position < kBLOBBlockHeaderSize) {
      if (FRepair) {
        cut();
        break;
      }
      RaiseQLV(10082, msg::SStreamSizeTooSmall, {streamSize, position + kBLOBBlockHeaderSize});
    }
    ReadStreamBuffer(raw, kBLOBBlockHeaderSize, FCompressedStream, 10082);
    const TQLVCompressedStreamBlockHeader header = UnpackHeader(raw);
    // Only the last block may hold less than a whole block; a shorter inner
    // block would shift every later offset.
    const bool innerShort =
        i > 0 && FHeaders.Items.Items[static_cast<size_t>(i - 1)].UncompressedSize != BLOBBlockSize();
    // Repair turns each failed check into a cut. A short inner block shows up only when its
    // successor is read: if block 2 is short, this is seen at i = 3, and the cut keeps blocks 0 to
    // 2, where a short last block is allowed.
    if (FRepair) {
      bool bad = innerShort;
      try {
        CheckBlockHeader(header, static_cast<int32_t>(i), position);
      } catch (const EQLVException&) { bad = true; }
      if (bad) {
        cut();
        break;
      }
    } else {
      if (innerShort)
        RaiseQLV(10084, msg::SInvalidBLOBBlockHeader,
                 {static_cast<int32_t>(i - 1), FHeaders.Items.Items[static_cast<size_t>(i - 1)].CompressedSize,
                  FHeaders.Items.Items[static_cast<size_t>(i - 1)].UncompressedSize, BLOBBlockSize()});
      CheckBlockHeader(header, static_cast<int32_t>(i), position);
    }
    FUncompressedSize += header.UncompressedSize;
    FHeaders.AppendItem(header, position);
    // Skips the packed bytes to the next header. CheckBlockHeader has made sure that this target
    // is not past the end of the stream.
    SeekChecked(FCompressedStream, position + header.OffsetToNextHeader, 10083);
  }
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
}

// Packs one block and fills in its header except for the position, which the caller keeps. The CRC
// covers the plain bytes, not the packed ones, so DecompressBlock can check it only after
// unpacking. The limit on the packed size keeps the sum with the header size within 32 bits.
void TQLVCompressedBLOBStream::CompressBlock(std::span<const uint8_t> data, TQLVCompressedStreamBlockHeader& header,
                                             std::vector<uint8_t>& compressed) {
  const int32_t n = static_cast<int32_t>(data.size());
  header.Crc32 = CalcCRC32(0, data.data(), n);
  header.UncompressedSize = n;
  if (!CompressBuffer(FCompressionAlgorithm, FCompressionMode, data, compressed) ||
      compressed.size() > static_cast<size_t>(INT32_MAX - kBLOBBlockHeaderSize))
    RaiseQLV(10085, msg::SCompressBufferFailed,
             {static_cast<int32_t>(FCompressionAlgorithm), static_cast<int32_t>(FCompressionMode), n,
              static_cast<int32_t>(compressed.size())});
  header.CompressedSize = static_cast<int32_t>(compressed.size());
  header.OffsetToNextHeader = header.CompressedSize + kBLOBBlockHeaderSize;
}

// Returns the plain bytes of one block, from the cache if it was the last one unpacked. The result
// refers to FCache itself, so it holds only until the cache changes; a caller that goes on to
// write or invalidate must copy it first.
const std::vector<uint8_t>& TQLVCompressedBLOBStream::DecompressBlock(int32_t index) {
  if (index == FCachedBlock) return FCache;
  InvalidateCache();
  const TQLVCompressedStreamBlockHeader& h = FHeaders.Items.Items[static_cast<size_t>(index)];
  const int64_t dataPosition = FHeaders.Positions.Items[static_cast<size_t>(index)] + kBLOBBlockHeaderSize;
  const int64_t streamSize = FCompressedStream.Size();
  // The stream may have shrunk since the chain was read: only the bytes it
  // still holds are allocated and read, and the error reports how many came.
  const int64_t held = std::min<int64_t>(std::max<int64_t>(streamSize - dataPosition, 0), h.CompressedSize);
  std::vector<uint8_t> packed(static_cast<size_t>(std::max<int64_t>(held, 0)));
  int32_t got = 0;
  if (held > 0) {
    SeekChecked(FCompressedStream, dataPosition, 10086);
    got = FCompressedStream.Read(packed.data(), static_cast<int32_t>(held));
  }
  if (h.CompressedSize <= 0 || got != h.CompressedSize)
    RaiseQLV(10086, msg::SCannotReadFromStream, {dataPosition, streamSize, h.CompressedSize, got});

  // Goes in as the most the block may unpack to and comes back as the number of bytes produced,
  // which must then match the header exactly.
  int32_t size = h.UncompressedSize;
  ZeroFillIfEncrypted(FCache);
  if (!DecompressBuffer(FCompressionAlgorithm, packed, FCache, size, true))
    RaiseQLV(10087, msg::SDecompressBufferFailed,
             {static_cast<int32_t>(FCompressionAlgorithm), h.CompressedSize, size});
  if (size != h.UncompressedSize) {
    FCache.clear();
    RaiseQLV(10088, msg::SDecompressSizeMismatch, {size, h.UncompressedSize});
  }
  const uint32_t crc = CalcCRC32(0, FCache.data(), size);
  if (crc != h.Crc32) {
    FCache.clear();
    RaiseQLV(10089, msg::SDecompressCrcMismatch, {static_cast<int32_t>(crc), static_cast<int32_t>(h.Crc32)});
  }
  // Set only once size and CRC have both matched, so a block that failed is never served from the
  // cache by a later call.
  FCachedBlock = index;
  return FCache;
}

// Packs data as block FCurrentHeader and writes header and payload at that block's recorded
// position. The entry must exist and its position must be set. Packing comes before the seek, so a
// coder that fails leaves the stream's bytes untouched.
void TQLVCompressedBLOBStream::WriteCurrentBlock(std::span<const uint8_t> data) {
  InvalidateCache();
  TQLVCompressedStreamBlockHeader& h = FHeaders.Items.Items[static_cast<size_t>(FCurrentHeader)];
  std::vector<uint8_t> compressed;
  CompressBlock(data, h, compressed);
  SeekChecked(FCompressedStream, FHeaders.Positions.Items[static_cast<size_t>(FCurrentHeader)], 10099);
  uint8_t raw[kBLOBBlockHeaderSize];
  PackHeader(h, raw);
  WriteStreamBuffer(raw, kBLOBBlockHeaderSize, FCompressedStream, 10100);
  WriteStreamBuffer(compressed.data(), h.CompressedSize, FCompressedStream, 10101);
}

// Keeps the plain bytes of a partial last block, so that a run of small appends does not unpack
// the same block each time. A full block is skipped, since the next append starts a new one. Must
// follow WriteCurrentBlock, which drops the cache, while FCurrentHeader still names the block.
void TQLVCompressedBLOBStream::KeepLastBlock(std::span<const uint8_t> data) {
  if (static_cast<int64_t>(data.size()) == BLOBBlockSize()) return;
  ZeroFillIfEncrypted(FCache);
  FCache.assign(data.begin(), data.end());
  FCachedBlock = FCurrentHeader;
}

// Returns fewer bytes than asked at the end of the BLOB and 0 at or past it. The raw form takes
// its position from the underlying stream; the compressed form uses FPosition alone.
int32_t TQLVCompressedBLOBStream::Read(void* buffer, int32_t count) {
  if (!Compressed()) {
    const int64_t here = FCompressedStream.Position() - FStartPosition;
    // Never hands out bytes of the compressed stream that lie past the BLOB.
    const int64_t left = FUncompressedSize - here;
    if (count <= 0 || here < 0 || left <= 0) return 0;
    const int32_t got = FCompressedStream.Read(buffer, static_cast<int32_t>(std::min<int64_t>(count, left)));
    FPosition = FCompressedStream.Position() - FStartPosition;
    return got;
  }
  int32_t result = 0;
  if (count <= 0 || FPosition < 0 || FPosition >= FUncompressedSize) return 0;
  const int64_t blockSize = BLOBBlockSize();
  // Works because every block but the last is full. With blocks of 102400, reading 1000 bytes at
  // 102000 takes 400 from block 0 at offset 102000, then 600 from block 1 at offset 0.
  FCurrentHeader = static_cast<int32_t>(FPosition / blockSize);
  auto* out = static_cast<uint8_t*>(buffer);
  while (FPosition < FUncompressedSize && result < count) {
    if (FCurrentHeader >= FHeaders.ItemCount()) RaiseQLV(10090, msg::SCannotReadBLOB, {int32_t{0}});
    const std::vector<uint8_t>& block = DecompressBlock(FCurrentHeader);
    const int64_t offset = FPosition % blockSize;
    const int64_t n =
        std::min({blockSize - offset, static_cast<int64_t>(count - result), FUncompressedSize - FPosition});
    if (n <= 0 || offset + n > static_cast<int64_t>(block.size()))
      RaiseQLV(10090, msg::SCannotReadBLOB, {static_cast<int32_t>(n)});
    std::memcpy(out + result, block.data() + offset, static_cast<size_t>(n));
    result += static_cast<int32_t>(n);
    if (result < count) ++FCurrentHeader;
    FPosition += n;
  }
  return result;
}

// A compressed BLOB can only be appended to: a write that starts before its end returns 0 and
// changes nothing. One that starts past the end first fills the gap with zeros.
int32_t TQLVCompressedBLOBStream::Write(const void* buffer, int32_t count) {
  if (!Compressed()) {
    // Bytes the compressed stream holds after the BLOB belong to its owner:
    // the BLOB grows only by what this write put past its end.
    if (count <= 0 || FCompressedStream.Position() < FStartPosition) return 0;
    const int32_t written = FCompressedStream.Write(buffer, count);
    FPosition = FCompressedStream.Position() - FStartPosition;
    FUncompressedSize = std::max(FUncompressedSize, FPosition);
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
    return written;
  }
  if (count <= 0 || FPosition < FUncompressedSize) return 0;
  // The cache stays: every block written below drops it first.
  if (FPosition > FUncompressedSize) {
    // SetSize calls Write for the zeros, but it moves to the end of the BLOB first, so that inner
    // call finds no gap and does not come back here.
    const int64_t target = FPosition;
    Seek(0, soBeginning);
    SetSize(target);
    Seek(target, soBeginning);
    if (FPosition != target) RaiseQLV(10091, msg::SCannotSetStreamPosition, {target, FPosition, FUncompressedSize});
    if (FUncompressedSize != target) RaiseQLV(10092, msg::SInvalidStreamSize, {FUncompressedSize, target});
  }
  const int64_t blockSize = BLOBBlockSize();
  const auto* in = static_cast<const uint8_t*>(buffer);
  const int32_t oldCount = FHeaders.ItemCount();
  FCurrentHeader = oldCount > 0 ? oldCount - 1 : 0;
  // The write position is now the end of the BLOB, so this is also the length of the partial last
  // block, or 0 if that block is full. With blocks of 102400 and 250000 bytes stored, offset is
  // 45200; a write of 100000 puts 57200 into block 2 and the other 42800 into a new block 3.
  const int64_t offset = FPosition % blockSize;
  int32_t result = 0;

  if (offset > 0) {
    // The partial last block: append to it and write it again in place.
    std::vector<uint8_t> block = DecompressBlock(FCurrentHeader);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, blockSize - offset));
    block.resize(static_cast<size_t>(offset));
    block.insert(block.end(), in, in + n);
    WriteCurrentBlock(block);
    KeepLastBlock(block);
    ZeroFillIfEncrypted(block);
    result = n;
  }
  if (result < count) {
    const int32_t last = FHeaders.ItemCount() - 1;
    const int64_t next = last >= 0 ? FHeaders.Positions.Items[static_cast<size_t>(last)] +
                                         FHeaders.Items.Items[static_cast<size_t>(last)].OffsetToNextHeader
                                   : FStartPosition;
    FCurrentHeader = FHeaders.ItemCount();
    // Rounds up to whole blocks: 42800 bytes left with blocks of 102400 gives 1, and 102401 bytes
    // would give 2.
    const int64_t added = (static_cast<int64_t>(count - result) + blockSize - 1) / blockSize;
    SeekChecked(FCompressedStream, next, 10102);
    if (FHeaders.ItemCount() + added > INT32_MAX)
      RaiseQLV(10102, msg::SCannotSetStreamPosition, {next, FCompressedStream.Position(), FCompressedStream.Size()});
    FHeaders.SetSize(FHeaders.ItemCount() + static_cast<int32_t>(added));
    while (result < count) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - result, blockSize));
      // The stream stands just behind the block written before, so the new block begins where that
      // block's link points. The position has to be recorded first because WriteCurrentBlock seeks
      // to it.
      FHeaders.Positions.Items[static_cast<size_t>(FCurrentHeader)] = FCompressedStream.Position();
      const std::span<const uint8_t> block(in + result, static_cast<size_t>(n));
      WriteCurrentBlock(block);
      if (result + n == count) KeepLastBlock(block);
      result += n;
      ++FCurrentHeader;
    }
  }
  FUncompressedSize += result;
  FPosition += result;
  FBLOBDescriptor.NumBlocks = FHeaders.ItemCount();
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  return result;
}

// Returns the new position, or -1 with the position unchanged. The raw form moves the underlying
// stream. The compressed form only sets FPosition, and a target past the end is accepted: Read
// then gives 0, and Write fills the gap.
int64_t TQLVCompressedBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!Compressed()) {
    const int64_t here = FCompressedStream.Position() - FStartPosition;
    const int64_t target = SeekTarget(offset, origin, here, FUncompressedSize);
    // A target the stream cannot hold after the BLOB's start is refused like
    // one before it.
    int64_t at;
    if (target < 0 || __builtin_add_overflow(FStartPosition, target, &at) ||
        FCompressedStream.Seek(at, soBeginning) != at)
      return -1;
    FPosition = target;
    return FPosition;
  }
  const int64_t target = SeekTarget(offset, origin, FPosition, FUncompressedSize);
  if (target < 0) return -1;
  FPosition = target;
  if (target == 0) FCurrentHeader = 0;
  return FPosition;
}

// A negative size counts as 0. Growing a compressed BLOB appends zeros through Write; shrinking it
// drops whole blocks and packs the one at the cut again. A position beyond the new end is moved
// back to it.
void TQLVCompressedBLOBStream::SetSize(int64_t newSize) {
  newSize = std::max<int64_t>(newSize, 0);
  if (!Compressed()) {
    FCompressedStream.SetSize(FStartPosition + newSize);
  } else if (newSize > FUncompressedSize) {
    Seek(0, soEnd);
    const int64_t extension = newSize - FUncompressedSize;
    if (extension <= 0) RaiseQLV(10098, msg::SInvalidExtensionSize, {newSize, FUncompressedSize, extension});
    // One buffer of at most a block serves the whole extension, however long it is.
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(BLOBBlockSize(), extension)), 0);
    int64_t left = extension;
    while (left > 0) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
      const int64_t before = FPosition;
      const int32_t written = Write(zeros.data(), n);
      if (written != n) RaiseQLV(10097, msg::SCannotWriteToStream, {before, FUncompressedSize, n, written});
      left -= n;
    }
  } else if (newSize < FUncompressedSize) {
    InvalidateCache();
    const int64_t blockSize = BLOBBlockSize();
    // q counts the full blocks that stay and r the bytes kept of the next one. Cutting 250000
    // bytes to 150000 with blocks of 102400 gives q = 1, r = 47600 and kept = 2. At 204800, r is 0
    // and no block has to be packed again.
    const int32_t q = static_cast<int32_t>(newSize / blockSize);
    const int64_t r = newSize % blockSize;
    const int32_t kept = q + (r > 0 ? 1 : 0);
    std::vector<uint8_t> compressed;
    if (r > 0) {
      // A copy, because the cache is dropped just below. Unpacking and packing must both be done
      // before the stream is cut, since the cut removes the bytes they start from; a failure here
      // leaves the stream at its old length.
      std::vector<uint8_t> head = DecompressBlock(q);
      head.resize(static_cast<size_t>(r));
      InvalidateCache();
      CompressBlock(head, FHeaders.Items.Items[static_cast<size_t>(q)], compressed);
      ZeroFillIfEncrypted(head);
    }
    FBLOBDescriptor.NumBlocks = kept;
    FHeaders.SetSize(kept);
    if (r > 0) {
      // The stream is cut at the old header of block q, and the shortened block is then written
      // there as the new end of the chain.
      const int64_t cutAt = FHeaders.Positions.Items[static_cast<size_t>(q)];
      FCompressedStream.SetSize(cutAt);
      if (FCompressedStream.Size() != cutAt)
        RaiseQLV(10093, msg::SInvalidStreamSize, {FCompressedStream.Size(), cutAt});
      const int64_t end = FCompressedStream.Seek(0, soEnd);
      if (end != cutAt) RaiseQLV(10094, msg::SCannotSetStreamPosition, {cutAt, end, FCompressedStream.Size()});
      TQLVCompressedStreamBlockHeader& h = FHeaders.Items.Items[static_cast<size_t>(q)];
      h.OffsetToNextHeader = h.CompressedSize + kBLOBBlockHeaderSize;
      FHeaders.Positions.Items[static_cast<size_t>(q)] = end;
      uint8_t raw[kBLOBBlockHeaderSize];
      PackHeader(h, raw);
      if (FCompressedStream.Write(raw, kBLOBBlockHeaderSize) != kBLOBBlockHeaderSize)
        RaiseQLV(10095, msg::SErrorWritingToStream);
      if (FCompressedStream.Write(compressed.data(), h.CompressedSize) != h.CompressedSize)
        RaiseQLV(10096, msg::SErrorWritingToStream);
    }
  }
  FUncompressedSize = newSize;
  FBLOBDescriptor.UncompressedSize = newSize;
  if (FPosition > newSize) {
    if (Compressed())
      FPosition = newSize;
    else
      Seek(newSize, soBeginning);
  }
}

// The length of the whole underlying stream, including whatever lies before the BLOB's start, not
// the sum of the packed blocks.
int64_t TQLVCompressedBLOBStream::CompressedSize() { return FCompressedStream.Size(); }

// The share saved, in percent: 1000000 plain bytes packed into 250000 give 75. It is negative when
// packing made the data larger. Block headers are not counted, and a raw or empty BLOB gives 0,
// which also avoids dividing by zero.
double TQLVCompressedBLOBStream::CompressionRate() const {
  if (!Compressed() || FUncompressedSize <= 0) return 0;
  int64_t compressed = 0;
  for (int32_t i = 0; i < FHeaders.ItemCount(); ++i)
    compressed += FHeaders.Items.Items[static_cast<size_t>(i)].CompressedSize;
  return (1.0 - static_cast<double>(compressed) / static_cast<double>(FUncompressedSize)) * 100.0;
}

}  // namespace qlv
