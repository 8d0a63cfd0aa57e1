// A file kept inside the database file: a byte string laid over the data
// areas of a chain of pages, each page naming the next in its header's
// NextPageNo (-1 on the last). The first 10 data bytes of the first page are
// the file header:
//
//   offset  width  field
//   0       4      signature "ACSF"
//   4       4      Size: stored bytes (after compression, when compressed)
//   8       1      compression algorithm (0 none, 1 zlib)
//   9       1      compression mode (1 when compressed, else 0)
//
// File byte n (n >= -10; -10 .. -1 are the header) lies in chain page
// (n + 10) div PageDataSize at data offset (n + 10) mod PageDataSize.
//
// A handle works in one of three ways, chosen when it is made:
//   cached        pages go through a page cache under a session, so a
//                 change becomes visible at that session's commit
//   whole-page    no cache; pages are read and written whole by the store,
//                 through the page cipher
//   direct access no cache and no content in memory; only page headers are
//                 written, the data is read and written in place byte range
//                 by byte range, and its bytes carry byte-range locks
//
// A chain read from the file is untrusted: every next page must be a data
// page of the file, no page may come twice, and the stored size must fit
// the chain, so a damaged file raises instead of looping or allocating.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/storage/QLVPage.h"
#include "engine/storage/QLVPageArray.h"

namespace qlv {

class TQLVCache;
class TQLVDiskPageManager;
class TQLVMemoryStream;

inline constexpr int32_t kInternalFileHeaderSize = 10;
inline constexpr uint8_t kInternalFileSignature[4] = {'A', 'C', 'S', 'F'};

// A file larger than this many bytes is packed when its handle is
// compressible.
int32_t InternalFileCompressionThreshold();
void SetInternalFileCompressionThreshold(int32_t bytes);

class TQLVInternalDBFile {
 public:
  // `cache` nil: whole-page or, with `directAccess`, direct access.
  TQLVInternalDBFile(TQLVDiskPageManager* pageManager, uint16_t pageTypeID, int32_t objectID, bool directAccess,
                     bool compressed, TQLVCache* cache);
  ~TQLVInternalDBFile();
  TQLVInternalDBFile(const TQLVInternalDBFile&) = delete;
  TQLVInternalDBFile& operator=(const TQLVInternalDBFile&) = delete;

  // A new chain for `fileSize` bytes; its data bytes are not written. The
  // handle counts as read afterwards.
  void CreateFile(uint32_t fileSize, int32_t sessionID, TQLVDBStateType stateType, uint32_t state);
  // Binds to the chain at `startPageNo` without reading it; 10698 below 3.
  void OpenFile(int32_t startPageNo);
  void ReadFile(int32_t sessionID, TQLVDBStateType stateType, uint32_t state);
  // Writes the stream back; the stream holds the unpacked content
  // afterwards, also when the write fails.
  void WriteFile(int32_t sessionID, TQLVDBStateType stateType, uint32_t state);
  void EmptyFile(int32_t sessionID, TQLVDBStateType stateType, uint32_t state);
  // Releases every page of the chain (cached: at commit); unbound after.
  void DeleteFile(int32_t sessionID, TQLVDBStateType stateType, uint32_t state);

  // Byte ranges in place, through the database cipher unless
  // `doNotEncrypt`; the page cache is not touched.
  void DirectReadBuffer(void* buffer, int32_t count, int32_t position, bool doNotEncrypt);
  void DirectWriteBuffer(const void* buffer, int32_t count, int32_t position, bool doNotEncrypt);
  // Plain bytes in place as the file holds them now, without a system call
  // where the file allows (TQLVDiskPageManager::LookAtPage): for the live
  // bytes of a file that is never enciphered.
  void DirectLookAt(void* buffer, int32_t count, int32_t position);

  // The whole-file lock between processes: retried every millisecond for
  // the database's byte-lock wait, then 50122.
  bool LockFile(bool exclusive);
  bool UnlockFile(bool exclusive);
  // One attempt, never waits; exclusive.
  bool LockByte(int32_t byteNo);
  bool UnlockByte(int32_t byteNo);
  // Locked by anyone, this process included.
  bool IsByteLocked(int32_t byteNo);
  bool IsRegionLocked(int32_t position, int32_t count);
  // Whether anyone, this process included, holds the file lock or a byte of
  // 0 .. `byteNo`, in one look: they lie in one run of the start page (its
  // lock byte, its headers, its first data bytes). True where they do not.
  bool IsFileLockOrHeadLocked(int32_t byteNo);
  // Locked by a handle of the database file other than this process's.
  bool IsRegionLockedElsewhere(int32_t position, int32_t count);

  int32_t StartPageNo() const { return FStartPageNo; }
  uint32_t Size() const { return FSize; }
  bool FileRead() const { return FFileRead; }
  void SetFileRead(bool value) { FFileRead = value; }
  // The content; nil for direct access.
  TQLVMemoryStream* DataStream() const { return FDataStream.get(); }
  const TQLVPageArray& Pages() const { return FPages; }
  uint8_t CompressionAlgorithm() const { return FCompressionAlgorithm; }
  uint8_t CompressionMode() const { return FCompressionMode; }
  bool ExclusiveLock() const { return FExclusiveLock; }

 private:
  uint16_t GetPageOffset(int64_t position) const;
  int32_t GetPageIndex(int64_t position) const;
  int32_t PageDataSize() const;
  bool InternalLockFile(bool exclusive);
  bool InternalUnlockFile(bool exclusive);
  void EnsurePage();
  void PackData();
  // The content may be unpacked into `spare` (see UnpackBlock).
  void UnpackData(TQLVMemoryBlock* spare = nullptr);
  void RestoreDataBuffer() noexcept;
  void ResizeChain(uint32_t newSize, int32_t sessionID, TQLVDBStateType stateType, uint32_t state);
  void StampPage(bool isFirst, int32_t nextPageNo);
  // Makes FPage the chain page at `index`, for writing.
  void GetPageForWrite(int32_t index, int32_t sessionID, TQLVDBStateType stateType, uint32_t state);
  // Writes FPage (whole, or its headers for direct access) and lets go of a
  // cached one.
  void PutWrittenPage(bool isFirst);
  void ReleaseCachedPage() noexcept;
  // 50120 unless `pageNo` is a data page of the file.
  void CheckChainPage(int32_t fromPageNo, int32_t pageNo) const;
  // The checks of a byte range: `codes` for the first page, the last page
  // and the size.
  void CheckRange(int64_t position, int64_t count, const int32_t (&codes)[3]) const;
  template <class F>
  void ForEachPart(int64_t position, int64_t count, F&& part) const;
  // The checks and the page walk of a read in place: `readPart(to, pageNo,
  // offsetInPage, length)` for each page's part of the range.
  template <class F>
  void ReadParts(void* buffer, int32_t count, int32_t position, F&& readPart) const;
  bool HasCipher() const;
  bool AnyPartLocked(int32_t position, int32_t count, bool elsewhere);

  TQLVDiskPageManager* const LPageManager;
  TQLVCache* const LCache;
  std::unique_ptr<TQLVMemoryStream> FDataStream;
  int32_t FStartPageNo = -1;
  const uint16_t FPageTypeID;
  const int32_t FObjectID;
  const bool FDirectAccess;
  const bool FCompressed;
  // Own page object without cache; the held cache page between the get and
  // put of one page with one.
  TQLVPage* FPage = nullptr;
  std::unique_ptr<TQLVPage> FOwnPage;
  bool FExclusiveLock = false;
  TQLVPageArray FPages;
  uint32_t FSize = 0;
  int64_t FTotalSize = kInternalFileHeaderSize;
  TQLVCryptoInfo FCryptoInfo;
  uint8_t FCompressionAlgorithm = 0;
  uint8_t FCompressionMode = 0;
  bool FFileRead = false;
  TQLVMemoryBlock FTempBuffer;
  int32_t FTempSize = 0;
};

}  // namespace qlv
