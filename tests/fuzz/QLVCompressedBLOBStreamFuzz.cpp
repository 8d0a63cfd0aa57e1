// The compressed BLOB stream, two ways.
//
// A stored BLOB from any descriptor and bytes: the descriptor packs back to
// its 32 bytes; the chain opens exactly when a reader of the layout written
// here accepts its headers (in repair mode: cut where that reader stops),
// with that reader's size; reading gives each block's bytes with the CRC
// its header carries, the same at any position, or a block error.
//
// A BLOB being written: appends, reads, seeks and size changes against a
// byte vector, and what was written reads back after the BLOB is opened
// again from its descriptor.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/compression/QLVCompression.h"

namespace qlv::fuzz {

namespace {

// The engine's CRC-32 is the raw table step from 0, without zlib's
// inversions before and after.
uint32_t ModelCRC(std::span<const uint8_t> b) {
  return ~static_cast<uint32_t>(crc32(0xFFFFFFFFul, b.data(), static_cast<uInt>(b.size())));
}

int64_t IntAt(std::span<const uint8_t> b, size_t at, size_t width) {
  int64_t v = 0;
  std::memcpy(&v, b.data() + at, width);
  return width == 4 ? static_cast<int32_t>(v) : v;
}

struct ModelBlock {
  int64_t position;  // of the header
  int32_t compressedSize, uncompressedSize;
  uint32_t crc;
};

// The chain as the layout describes it: headers one after another from
// StartPosition, each within the stream, no larger than a block
// (compressed: at most a tenth and 4 KiB more), pointing just past its
// data; every block but the last one full. nullopt where an opening
// without repair must fail; with repair, the blocks before the first bad
// one.
std::optional<std::vector<ModelBlock>> ModelChain(std::span<const uint8_t> stream, const TQLVBLOBDescriptor& d,
                                                  bool repair) {
  if (d.NumBlocks < 0 || d.BlockSize <= 0) return std::nullopt;
  std::vector<ModelBlock> blocks;
  int64_t at = d.StartPosition;
  const auto size = static_cast<int64_t>(stream.size());
  for (int64_t i = 0; i < d.NumBlocks; ++i) {
    bool ok = size - at >= kBLOBBlockHeaderSize;
    ModelBlock b{at, 0, 0, 0};
    if (ok) {
      b.compressedSize = static_cast<int32_t>(IntAt(stream, static_cast<size_t>(at), 4));
      b.uncompressedSize = static_cast<int32_t>(IntAt(stream, static_cast<size_t>(at) + 4, 4));
      b.crc = static_cast<uint32_t>(IntAt(stream, static_cast<size_t>(at) + 8, 4));
      const int64_t next = IntAt(stream, static_cast<size_t>(at) + 12, 8);
      const int64_t bound = int64_t{b.uncompressedSize} + b.uncompressedSize / 10 + 4096;
      ok = b.compressedSize > 0 && b.compressedSize <= size - at - kBLOBBlockHeaderSize && b.uncompressedSize > 0 &&
           b.uncompressedSize <= d.BlockSize && b.compressedSize <= bound &&
           next == int64_t{b.compressedSize} + kBLOBBlockHeaderSize &&
           (blocks.empty() || blocks.back().uncompressedSize == d.BlockSize);
    }
    if (!ok) {
      if (!repair) return std::nullopt;
      break;
    }
    blocks.push_back(b);
    at += kBLOBBlockHeaderSize + b.compressedSize;
  }
  return blocks;
}

// Reads the whole BLOB in pieces of `piece` bytes; nullopt on a block
// error (10086-10090).
std::optional<Bytes> ReadAll(TQLVCompressedBLOBStream& blob, int32_t piece) {
  Bytes out(static_cast<size_t>(blob.Size()));
  blob.Seek(0, soBeginning);
  size_t done = 0;
  try {
    while (done < out.size()) {
      const int32_t n = blob.Read(out.data() + done, static_cast<int32_t>(std::min<size_t>(piece, out.size() - done)));
      Expect(n > 0, "a BLOB reads on until its size");
      done += static_cast<size_t>(n);
    }
  } catch (const EQLVException& e) {
    Expect(e.NativeError() >= 10086 && e.NativeError() <= 10090, "a damaged block raises a block error");
    return std::nullopt;
  }
  uint8_t extra;
  Expect(blob.Read(&extra, 1) == 0, "a BLOB reads nothing past its size");
  return out;
}

void CheckStored(TFuzzInput& in) {
  uint8_t raw[kBLOBDescriptorSize] = {};
  const auto given = in.Take(kBLOBDescriptorSize);
  std::copy(given.begin(), given.end(), raw);
  const TQLVBLOBDescriptor d = UnpackBLOBDescriptor(raw);
  uint8_t packed[kBLOBDescriptorSize];
  PackBLOBDescriptor(d, packed);
  Expect(std::equal(packed, packed + kBLOBDescriptorSize, raw), "a descriptor packs back to its bytes");

  const uint8_t flags = in.Byte();
  const bool repair = (flags & 1) != 0;
  const int32_t piece = 1 + in.Int<uint16_t>() % 4096;
  const uint32_t someOffset = in.Int<uint32_t>();
  const auto bytes = in.Rest();
  TQLVMemoryStream stream;
  Fill(stream, bytes);
  const auto size = static_cast<int64_t>(bytes.size());
  std::optional<TQLVCompressedBLOBStream> blob;
  try {
    blob.emplace(stream, d, false, repair);
  } catch (const EQLVException& e) {
    const int32_t code = e.NativeError();
    Expect((code >= 10079 && code <= 10084) || code == 10103, "a BLOB that cannot be opened raises 10079-10084, 10103");
    Expect(d.StartPosition > size || d.StartPosition < 0 || d.CompressionAlgorithm != acaNone || !repair,
           "repair opens every stored uncompressed BLOB");
    if (d.CompressionAlgorithm != acaNone && d.StartPosition >= 0 && d.StartPosition <= size)
      Expect(!ModelChain(bytes, d, repair).has_value(), "a chain the layout accepts opens");
    return;
  }
  Expect(d.StartPosition >= 0 && d.StartPosition <= size, "a BLOB opens only where its stream holds it");

  if (d.CompressionAlgorithm == acaNone) {
    const int64_t available = size - d.StartPosition;
    const int64_t expectedSize = repair ? std::clamp<int64_t>(d.UncompressedSize, 0, available) : d.UncompressedSize;
    Expect(blob->Size() == expectedSize, "an uncompressed BLOB has its descriptor's size");
    const std::optional<Bytes> all = ReadAll(*blob, piece);
    Expect(all.has_value() &&
               std::equal(all->begin(), all->end(), bytes.begin() + static_cast<std::ptrdiff_t>(d.StartPosition)),
           "an uncompressed BLOB reads its bytes");
    return;
  }

  const std::optional<std::vector<ModelBlock>> chain = ModelChain(bytes, d, repair);
  Expect(chain.has_value(), "a chain opens only where the layout accepts it");
  int64_t expectedSize = 0;
  for (const ModelBlock& b : *chain) expectedSize += b.uncompressedSize;
  Expect(blob->Size() == expectedSize && blob->BLOBDescriptor().NumBlocks == static_cast<int64_t>(chain->size()),
         "an open chain has the layout's blocks and size");
  const std::optional<Bytes> all = ReadAll(*blob, piece);
  if (!all) return;
  size_t at = 0;
  for (const ModelBlock& b : *chain) {
    const std::span<const uint8_t> block(all->data() + at, static_cast<size_t>(b.uncompressedSize));
    Expect(ModelCRC(block) == b.crc, "each block reads to bytes with its header's CRC");
    at += block.size();
  }
  // The same bytes at any position.
  const int64_t from = someOffset % (expectedSize + 1);
  Bytes part(static_cast<size_t>(std::min<int64_t>(piece, expectedSize - from)));
  blob->Seek(from, soBeginning);
  Expect(blob->Read(part.data(), static_cast<int32_t>(part.size())) == static_cast<int32_t>(part.size()) &&
             std::equal(part.begin(), part.end(), all->begin() + from),
         "a BLOB reads the same bytes at any position");
}

// A BLOB being written, against a vector. Only appends write; a write past
// the end fills the gap with zeros first.
void CheckWritten(TFuzzInput& in) {
  const auto algorithm = static_cast<uint8_t>(1 + in.Byte() % 3);
  TQLVBLOBDescriptor d;
  d.CompressionAlgorithm = algorithm;
  d.CompressionMode = 1;
  // Every block is coded on its own (PPM with its own 2 MiB model): blocks
  // of a few hundred bytes and more keep a run quick.
  d.BlockSize = static_cast<int32_t>(256 + in.Int<uint16_t>() % 4096);
  d.StartPosition = in.Byte();
  TQLVMemoryStream stream;
  const Bytes lead(static_cast<size_t>(d.StartPosition), 0xA5);
  Fill(stream, lead);
  Bytes model;
  int64_t position = 0;
  TQLVBLOBDescriptor stored;
  {
    TQLVCompressedBLOBStream blob(stream, d, true, false);
    for (int op = 0; op < 12 && in.Left() > 0; ++op) {
      const uint8_t kind = in.Byte() % 4;
      const int64_t amount = in.Int<uint16_t>() % 5000;
      switch (kind) {
        case 0: {
          const auto data = in.Take(static_cast<size_t>(amount));
          const int32_t written = blob.Write(data.data(), static_cast<int32_t>(data.size()));
          if (position < static_cast<int64_t>(model.size()) || data.empty()) {
            Expect(written == 0, "a write before the end writes nothing");
            break;
          }
          Expect(written == static_cast<int32_t>(data.size()), "an append writes all");
          model.resize(static_cast<size_t>(position), 0);
          model.insert(model.end(), data.begin(), data.end());
          position = static_cast<int64_t>(model.size());
          break;
        }
        case 1: {
          Bytes got(static_cast<size_t>(amount));
          const int32_t n = blob.Read(got.data(), static_cast<int32_t>(got.size()));
          const int64_t expected = std::clamp<int64_t>(static_cast<int64_t>(model.size()) - position, 0, amount);
          Expect(n == expected && (n == 0 || std::equal(got.begin(), got.begin() + n, model.begin() + position)),
                 "a read gives the written bytes");
          position += n;
          break;
        }
        case 2:
          position = std::max<int64_t>(amount - 2500, 0) + (in.Flag() ? static_cast<int64_t>(model.size()) : 0);
          Expect(blob.Seek(position, soBeginning) == position, "a seek goes where it is told");
          break;
        default:
          blob.SetSize(amount);
          model.resize(static_cast<size_t>(amount), 0);
          position = blob.Seek(0, soBeginning);
      }
      Expect(blob.Size() == static_cast<int64_t>(model.size()), "a BLOB has the vector's size");
    }
    stored = blob.BLOBDescriptor();
  }
  TQLVCompressedBLOBStream reopened(stream, stored, false, false);
  const std::optional<Bytes> all = ReadAll(reopened, 777);
  Expect(all == model, "a written BLOB reads back after it is opened again");
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  std::string text;
  while (text.size() < 3000) text += "vault entry " + std::to_string(text.size()) + "; ";
  for (uint8_t algorithm : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    TQLVMemoryStream stream;
    Fill(stream, Bytes(8, 0));
    TQLVBLOBDescriptor d;
    d.BlockSize = 1024;
    d.StartPosition = 8;
    d.CompressionAlgorithm = algorithm;
    d.CompressionMode = 1;
    {
      TQLVCompressedBLOBStream blob(stream, d, true, false);
      blob.Write(text.data(), static_cast<int32_t>(text.size()));
      d = blob.BLOBDescriptor();
    }
    uint8_t packed[kBLOBDescriptorSize];
    PackBLOBDescriptor(d, packed);
    Bytes seed{0};
    Put(seed, packed);
    seed.push_back(algorithm == acaZLIB);
    PutInt<uint16_t>(seed, 500);
    PutInt<uint32_t>(seed, 1500);
    Put(seed, StreamBytes(stream));
    seeds.push_back(seed);
  }
  // Written: algorithm, block size, start; then ops of a kind and an amount.
  Bytes ops{1, 0, 200, 0, 16};
  for (uint16_t amount : {300, 1000}) {
    ops.push_back(0);
    PutInt<uint16_t>(ops, amount);
    PutChars(ops, text.substr(0, amount));
  }
  ops.push_back(3);
  PutInt<uint16_t>(ops, 700);
  ops.push_back(1);
  PutInt<uint16_t>(ops, 2000);
  ops.push_back(2);
  PutInt<uint16_t>(ops, 2600);
  ops.push_back(1);
  ops.push_back(0);
  PutInt<uint16_t>(ops, 10);
  PutChars(ops, "after gap!");
  seeds.push_back(ops);
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  if ((in.Byte() & 1) == 0)
    CheckStored(in);
  else
    CheckWritten(in);
}

}  // namespace qlv::fuzz
