#include "engine/streams/QLVTempFileStream.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/crypto/QLVCryptoMessages.h"
#include "engine/crypto/RandomLFSR.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVSystem.h"

namespace qlv {

namespace {

constexpr int64_t kBlock = TQLVTempFileStream::kBlockSize;

}  // namespace

const std::string& EngineTempFolder() {
  static const std::string folder = TempFolder();
  return folder;
}

namespace {

// Fixes the folder when the engine starts, not at the first temporary file.
[[maybe_unused]] const std::string& gEngineTempFolderAtStart = EngineTempFolder();

}  // namespace

std::u16string MakeTemporaryFileName() {
  if (EngineTempFolder().empty()) RaiseQLV(10104, msg::SNoTempFolder);
  std::string path;
  QLVFile file;
  if (!CreateTempFile(EngineTempFolder(), "QLV", path, file))
    RaiseQLV(10104, msg::SCannotCreateFile, {EngineTempFolder() + "QLV"});
  file.Close();
  return WideFromPath(path);
}

TQLVTempFileStream::TQLVTempFileStream(TStream& source) : FCachedBlock(kBlock, 0), FEncrypting(EncryptionInUse()) {
  SetBlockSize(kBlockSize);
  FFileStream = std::make_unique<TQLVFileStream>(MakeTemporaryFileName(), fmCreate);
  if (FEncrypting) {
    FCryptoInfo.KeyInfo.KeySize = kMaxCryptoKeySize;
    FillRandomBuffer(std::span<uint8_t>(FCryptoInfo.KeyInfo.Key.data(), kMaxCryptoKeySize));
    FCryptoInfo.CryptoAlgorithm = craBlowfish;
    FCryptoInfo.CryptoMode = acmCTS;
    FCryptoInfo.UseInitVector = false;
    FTempBlock.assign(kBlock, 0);
  }
  try {
    LoadFromStream(source);
    FPosition = source.Position();
  } catch (...) {
    const std::string path = PathFromWide(FFileStream->UnicodeFileName());
    FFileStream.reset();
    DeleteFile(path);
    throw;
  }
}

TQLVTempFileStream::~TQLVTempFileStream() {
  const std::string path = PathFromWide(FFileStream->UnicodeFileName());
  FFileStream.reset();
  DeleteFile(path);
  if (FEncrypting) {
    SecureFill(FTempBlock.data(), 0, FTempBlock.size());
    SecureFill(FCachedBlock.data(), 0, FCachedBlock.size());
    SecureFill(FCryptoInfo.KeyInfo.Key.data(), 0, FCryptoInfo.KeyInfo.Key.size());
  }
}

void TQLVTempFileStream::TakeBlock(int64_t k, bool load) {
  if (FWriteCacheBlockNo >= 0 && FWriteCacheBlockNo != k) Flush();
  FCachedBlockNo = -1;
  const int64_t offset = k * kBlock;
  int64_t n = 0;
  if (load && offset < FSize) {
    n = std::min(kBlock, FSize - offset);
    size_t got = 0;
    if (!FFileStream->File().Read(offset, FCachedBlock.data(), static_cast<size_t>(n), got) ||
        static_cast<int64_t>(got) != n)
      RaiseQLV(11697, msg::SCannotReadFromStream,
               {FPosition, FSize, static_cast<int32_t>(kBlock), static_cast<int32_t>(got)});
    if (FEncrypting) DecryptBuffer(FCryptoInfo, std::span<uint8_t>(FCachedBlock.data(), static_cast<size_t>(n)));
  }
  // Nothing of another block may show through past the valid bytes.
  std::memset(FCachedBlock.data() + n, 0, static_cast<size_t>(kBlock - n));
  FCachedBytes = n;
  FCachedBlockNo = k;
}

void TQLVTempFileStream::WriteCachedBlock() {
  const int64_t n = FCachedBytes;
  if (n <= 0) return;
  const uint8_t* data = FCachedBlock.data();
  if (FEncrypting) {
    std::memcpy(FTempBlock.data(), FCachedBlock.data(), static_cast<size_t>(n));
    EncryptBuffer(FCryptoInfo, std::span<uint8_t>(FTempBlock.data(), static_cast<size_t>(n)));
    data = FTempBlock.data();
  }
  if (!FFileStream->File().Write(FCachedBlockNo * kBlock, data, static_cast<size_t>(n)))
    RaiseQLV(11698, msg::SCannotWriteToStream, {FPosition, FSize, static_cast<int32_t>(kBlock), int32_t{0}});
}

void TQLVTempFileStream::Flush() {
  if (FWriteCacheBlockNo < 0) return;
  FWriteCacheBlockNo = -1;  // a failed write is not retried on every later call
  WriteCachedBlock();
}

int32_t TQLVTempFileStream::Read(void* buffer, int32_t count) {
  int32_t result = 0;
  if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  try {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t k = FPosition / kBlock;
    int64_t offset = FPosition % kBlock;
    while (result < count && FPosition < FSize) {
      const int64_t n = std::min({kBlock - offset, static_cast<int64_t>(count - result), FSize - FPosition});
      if (FCachedBlockNo != k) TakeBlock(k, true);
      std::memcpy(out + result, FCachedBlock.data() + offset, static_cast<size_t>(n));
      result += static_cast<int32_t>(n);
      FPosition += n;
      ++k;
      offset = 0;
    }
  } catch (const EQLVException&) { return 0; }
  return result;
}

int32_t TQLVTempFileStream::Write(const void* buffer, int32_t count) {
  // A position far beyond the end leaves no room for the write's end.
  if (count <= 0 || FPosition < 0 || FPosition > INT64_MAX - count) return 0;
  try {
    const auto* in = static_cast<const uint8_t*>(buffer);
    const int64_t end = FPosition + count;
    const int64_t first = FPosition / kBlock;
    const int64_t last = (end - 1) / kBlock;
    // Only a gap before the write needs growing first (its bytes read as
    // zeros); the written blocks themselves are stored by the loop below at
    // their final lengths, so appends cost no extra file access.
    if (FPosition > FSize) SetSize(FPosition);
    int32_t done = 0;
    for (int64_t k = first; k <= last; ++k) {
      const int64_t offset = k == first ? FPosition % kBlock : 0;
      const int64_t n = std::min(kBlock - offset, end - FPosition);
      // A block the write covers up to its stored end is not read (nor
      // decrypted): every byte of it is about to be replaced.
      if (FCachedBlockNo != k) TakeBlock(k, offset > 0 || offset + n < std::min(kBlock, FSize - k * kBlock));
      std::memcpy(FCachedBlock.data() + offset, in + done, static_cast<size_t>(n));
      FCachedBytes = std::max(FCachedBytes, offset + n);
      if (k != last) {
        WriteCachedBlock();
        FWriteCacheBlockNo = -1;
      } else {
        FWriteCacheBlockNo = k;  // small appends stay in memory until another block is needed
      }
      done += static_cast<int32_t>(n);
      FPosition += n;
    }
    FSize = std::max(FSize, end);
    return done;
  } catch (const EQLVException&) { return 0; }
}

int64_t TQLVTempFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t target = SeekTarget(offset, origin, FPosition, FSize);
  if (target >= 0) FPosition = target;
  return target;
}

void TQLVTempFileStream::SetSize(int64_t newSize) {
  newSize = std::max<int64_t>(newSize, 0);
  Flush();
  if (newSize == FSize) return;
  if (!FEncrypting) {
    if (!FFileStream->File().SetSize(newSize))
      RaiseQLV(11698, msg::SCannotWriteToStream, {FPosition, FSize, static_cast<int32_t>(kBlock), int32_t{0}});
    int64_t size = newSize;
    FFileStream->File().GetSize(size);
    FSize = size;
    FCachedBlockNo = -1;  // the cache may hold bytes the file no longer has
    return;
  }
  if (newSize > FSize) {
    const int64_t o = FSize / kBlock;
    const int64_t c = (newSize + kBlock - 1) / kBlock;
    if (FCachedBlockNo != o) TakeBlock(o, true);
    std::memset(FCachedBlock.data() + FCachedBytes, 0, static_cast<size_t>(kBlock - FCachedBytes));
    // Every block up to the new end is stored at full length for now; the
    // new bytes read as zeros.
    FCachedBytes = kBlock;
    for (int64_t k = o; k < c; ++k) {
      if (k == o + 1) std::memset(FCachedBlock.data(), 0, static_cast<size_t>(kBlock));
      FCachedBlockNo = k;
      WriteCachedBlock();
    }
    const int64_t p = newSize / kBlock;
    if (p != FCachedBlockNo) std::memset(FCachedBlock.data(), 0, static_cast<size_t>(kBlock));
    FCachedBlockNo = p;
    FCachedBytes = newSize % kBlock;
    FWriteCacheBlockNo = p;
    FSize = newSize;
    return;
  }
  const int64_t p = newSize / kBlock;
  const int64_t rest = newSize - p * kBlock;
  if (rest > 0) {
    if (FCachedBlockNo != p) TakeBlock(p, true);
    std::memset(FCachedBlock.data() + rest, 0, static_cast<size_t>(kBlock - rest));
    FCachedBytes = rest;
    WriteCachedBlock();
  } else if (FCachedBlockNo >= p) {
    FCachedBlockNo = -1;
  }
  if (!FFileStream->File().SetSize(newSize))
    RaiseQLV(11698, msg::SCannotWriteToStream, {FPosition, FSize, static_cast<int32_t>(kBlock), int32_t{0}});
  FSize = newSize;
}

}  // namespace qlv
