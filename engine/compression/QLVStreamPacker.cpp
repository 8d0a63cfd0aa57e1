/*
 * Cuts a stream into blocks and runs each through compression, then encryption, on the way out,
 * and through the reverse order on the way back. Both directions read, transform, write and report
 * progress one block at a time, so memory use follows the block size and not the stream length.
 * With neither transform set, the streams copy the content themselves and the block loop is
 * skipped. The reader must be given the same algorithm and cipher settings as the writer, because
 * the stored blocks do not name them.
 */
#include "engine/compression/QLVStreamPacker.h"

#include <algorithm>
#include <span>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/base/QLVMessages.h"
#include "engine/compression/QLVCompression.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/crypto/QLVCryptoMessages.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

namespace {

constexpr int32_t kHeaderSize = 8;

// A block holds plain data between the reads and writes: wiped on the way
// out like any engine buffer.
struct TPlainBytes {
  std::vector<uint8_t> Bytes;
  // Runs on exceptions too, so a failed read, cipher call or write still reaches this wipe.
  ~TPlainBytes() { ZeroFillIfEncrypted(Bytes); }
};

// Reports progress with `sender` and keeps the abort flag.
class TProgress {
 public:
  TProgress(TQLVProgressEvent event, TStream& sender) : FEvent(std::move(event)), FSender(sender) {}
  void Report(double percentDone) {
    // Without an event FAbort stays false, so the loops run to the end of the source.
    if (FEvent) FEvent(FSender, percentDone, FAbort);
  }
  // The share of the sender read so far.
  void ReportPosition() {
    // Position counts from the start of the stream, not from where packing began: starting at byte
    // 300 of 1000, a first block of 100 reports 40 percent. An empty stream reports 100 instead of
    // dividing by zero.
    const int64_t size = FSender.Size();
    Report(size > 0 ? static_cast<double>(FSender.Position()) / static_cast<double>(size) * 100.0 : 100.0);
  }
  bool Aborted() const { return FAbort; }

 private:
  TQLVProgressEvent FEvent;
  TStream& FSender;
  bool FAbort = false;
};

bool HasCipher(const TQLVCryptoInfo& cryptoInfo) { return cryptoInfo.CryptoAlgorithm != craNone; }

// The minimum is taken in 64 bits, so a source beyond the int32 range is not truncated; with
// blocks of 1000, 2500 bytes left give 1000, 1000 and 500.
int32_t BlockBytes(TStream& source, int32_t blockSize) {
  return static_cast<int32_t>(std::min<int64_t>(blockSize, StreamBytesLeft(source)));
}

}  // namespace

void PackStream(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, uint8_t compressionMode,
                int32_t blockSize, TQLVStream& source, TStream& dest, TQLVProgressEvent onProgress) {
  source.SetBlockSize(blockSize);
  // Passed as a copy because the event is moved into TProgress further down.
  source.SetOnProgress(onProgress);
  const bool compress = compressionAlgorithm != acaNone;
  const bool cipher = HasCipher(cryptoInfo);
  if (!compress && !cipher) {
    source.SaveToStream(dest);
    return;
  }
  if (blockSize <= 0) RaiseQLV(50162, msg::SStreamBlockSizeZero);

  TProgress progress(std::move(onProgress), source);
  progress.Report(0);
  TPlainBytes block;
  block.Bytes.resize(static_cast<size_t>(blockSize));
  std::vector<uint8_t> packed;  // compressed, then enciphered: nothing plain
  // An abort raised by the opening 0 report ends the loop before a block is read.
  while (!progress.Aborted() && source.Position() < source.Size()) {
    const int32_t n = BlockBytes(source, blockSize);
    ReadStreamBuffer(block.Bytes.data(), n, source, 11360);
    const std::span<uint8_t> plain(block.Bytes.data(), static_cast<size_t>(n));
    if (compress) {
      if (!CompressBuffer(compressionAlgorithm, compressionMode, plain, packed))
        RaiseQLV(50160, msg::SCompressBufferFailed,
                 {int32_t{compressionAlgorithm}, int32_t{compressionMode}, n, int32_t{0}});
      // Must precede the header, whose first field is the size of what is actually written. A
      // block of 1000 bytes packed to 300 gets the header 2C 01 00 00 E8 03 00 00.
      if (cipher) EncryptBuffer(cryptoInfo, packed);
      uint8_t header[kHeaderSize];
      EncodeFixed<int32_t>(header, static_cast<int32_t>(packed.size()));
      EncodeFixed<int32_t>(header + 4, n);
      WriteStreamBuffer(header, kHeaderSize, dest, 11362);
      WriteStreamBuffer(packed.data(), static_cast<int32_t>(packed.size()), dest, 11363);
    } else {
      EncryptBuffer(cryptoInfo, plain);
      WriteStreamBuffer(plain.data(), n, dest, 11361);
    }
    progress.ReportPosition();
  }
  if (!progress.Aborted()) progress.Report(100);
}

void UnpackStream(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, uint8_t compressionMode,
                  int32_t blockSize, TStream& source, TQLVStream& dest, TQLVProgressEvent onProgress) {
  (void)compressionMode;  // not stored, not needed to decompress
  dest.SetBlockSize(blockSize);
  dest.SetOnProgress(onProgress);
  const bool compress = compressionAlgorithm != acaNone;
  const bool cipher = HasCipher(cryptoInfo);
  if (!compress && !cipher) {
    const int64_t position = source.Position();
    dest.LoadFromStreamWithPosition(source, position, source.Size() - position);
    return;
  }
  if (blockSize <= 0) RaiseQLV(50163, msg::SStreamBlockSizeZero);

  TProgress progress(std::move(onProgress), source);
  progress.Report(0);
  TPlainBytes block;
  std::vector<uint8_t> packed;
  if (!compress) block.Bytes.resize(static_cast<size_t>(blockSize));
  while (!progress.Aborted() && source.Position() < source.Size()) {
    if (compress) {
      uint8_t header[kHeaderSize];
      const int64_t headerPos = source.Position();
      ReadStreamBuffer(header, kHeaderSize, source, 11366);
      const int32_t packedSize = DecodeFixed<int32_t>(header);
      // The last block is usually shorter than blockSize, so its true length has to come from
      // here.
      const int32_t plainSize = DecodeFixed<int32_t>(header + 4);
      // Both sizes are checked before either sizes a buffer: a damaged
      // header must not allocate gigabytes or read past the stream.
      if (packedSize <= 0 || packedSize > StreamBytesLeft(source))
        RaiseStreamFieldRejected(source, 11367, headerPos + kHeaderSize, packedSize);
      // A blockSize below the one used for packing fails here: a full block of 65536 is rejected
      // when unpacking with 4096.
      if (plainSize <= 0 || plainSize > blockSize)
        RaiseQLV(50161, msg::SDecompressBufferFailed, {int32_t{compressionAlgorithm}, packedSize, plainSize});
      packed.resize(static_cast<size_t>(packedSize));
      ReadStreamBuffer(packed.data(), packedSize, source, 11367);
      if (cipher) DecryptBuffer(cryptoInfo, packed);
      // Goes in as the size the header promises and is compared again after the call, so a block
      // of another length is rejected before the write.
      int32_t produced = plainSize;
      if (!DecompressBuffer(compressionAlgorithm, packed, block.Bytes, produced, true) || produced != plainSize)
        RaiseQLV(50161, msg::SDecompressBufferFailed, {int32_t{compressionAlgorithm}, packedSize, plainSize});
      WriteStreamBuffer(block.Bytes.data(), plainSize, dest, 11368);
    } else {
      const int32_t n = BlockBytes(source, blockSize);
      ReadStreamBuffer(block.Bytes.data(), n, source, 11364);
      const std::span<uint8_t> data(block.Bytes.data(), static_cast<size_t>(n));
      DecryptBuffer(cryptoInfo, data);
      WriteStreamBuffer(data.data(), n, dest, 11365);
    }
    progress.ReportPosition();
  }
  if (!progress.Aborted()) progress.Report(100);
}

}  // namespace qlv
