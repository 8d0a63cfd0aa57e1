/*
 * Keeps a content of variable length in a chain of database pages: each page's header names the
 * next page, and the first page's data begins with a file header holding signature, stored size
 * and packing. A handle is bound by CreateFile, or by OpenFile and then ReadFile; writing,
 * emptying, deleting and range reads or writes are refused until FFileRead is set. Buffered
 * handles hold the whole content in FDataStream, packed on the way out and unpacked on the way in.
 * Direct access holds only page numbers and sizes. Pages pass through LCache when there is one,
 * otherwise through the page store and FOwnPage.
 */
#include "engine/storage/QLVInternalDBFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVLockWait.h"
#include "engine/base/QLVMessages.h"
#include "engine/compression/QLVBlockPacker.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVDatabaseFreeSpaceManager.h"
#include "engine/storage/QLVDiskMessages.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalFileMessages.h"
#include "engine/streams/QLVMemoryStream.h"
#include "platform/os/QLVClock.h"

namespace qlv {

namespace {

// Shared by the whole process. PackData packs only above this size: 1433 bytes stay plain, 1434
// are packed. Relaxed access is enough because no other data depends on the value.
std::atomic<int32_t> gCompressionThreshold{1433};

// Page header fields the chain uses.
constexpr int32_t kNextPageNoOffset = 4;
// The next-page field before this one holds -1 on the last page of a chain.
constexpr int32_t kObjectIDOffset = 8;
constexpr int32_t kPageTypeOffset = 16;

// The largest stored size whose file, header included, still counts in 32
// bits.
// The only packing an internal file uses: zlib, mode 1, no cipher (the
// pages are enciphered as pages).
constexpr uint8_t kZlibAlgorithm = 1;
constexpr uint8_t kZlibMode = 1;

// CreateFile, ReadFile and WriteFile each compare against this in 64 bits before a size is
// narrowed or used, so FSize plus the header cannot wrap.
constexpr int64_t kMaxFileSize = int64_t{std::numeric_limits<uint32_t>::max()} - kInternalFileHeaderSize;

}  // namespace

int32_t InternalFileCompressionThreshold() { return gCompressionThreshold.load(std::memory_order_relaxed); }

void SetInternalFileCompressionThreshold(int32_t bytes) {
  gCompressionThreshold.store(bytes, std::memory_order_relaxed);
}

// The page store and the cache are held as plain pointers and must outlive the handle, whose
// destructor may still give a page back to the cache. Without direct access a stream is made to
// hold the content; with it FDataStream stays null, which is why the code tests it or refuses
// direct access first.
TQLVInternalDBFile::TQLVInternalDBFile(TQLVDiskPageManager* pageManager, uint16_t pageTypeID, int32_t objectID,
                                       bool directAccess, bool compressed, TQLVCache* cache)
    : LPageManager(pageManager),
      LCache(cache),
      FPageTypeID(pageTypeID),
      FObjectID(objectID),
      FDirectAccess(directAccess),
      FCompressed(compressed) {
  if (!LPageManager) RaiseQLV(50123, msg::SNilPointer);
  if (!FDirectAccess) FDataStream = std::make_unique<TQLVMemoryStream>();
  FCryptoInfo.CryptoAlgorithm = craNone;
}

TQLVInternalDBFile::~TQLVInternalDBFile() { ReleaseCachedPage(); }

// ---- Positions ----

int32_t TQLVInternalDBFile::PageDataSize() const { return LPageManager->PageDataSize(); }

// Positions count content bytes, so the file header is added before dividing. With 4000 data bytes
// a page and a 10-byte header, position 3989 is on page index 0 and position 3990 on index 1. The
// result is an index into FPages, not a page number; it is -1 for a place before the header, and a
// huge one is clamped so that the callers' bound checks still refuse it.
int32_t TQLVInternalDBFile::GetPageIndex(int64_t position) const {
  const int32_t dataSize = PageDataSize();
  const int64_t at = position + kInternalFileHeaderSize;
  if (dataSize <= 0 || at < 0) return -1;
  return static_cast<int32_t>(std::min<int64_t>(at / dataSize, std::numeric_limits<int32_t>::max()));
}

// The offset counts from the start of the page's data; callers add the page header size
// themselves. It has no check of its own, so the position must have passed GetPageIndex or
// CheckRange first.
uint16_t TQLVInternalDBFile::GetPageOffset(int64_t position) const {
  return static_cast<uint16_t>((position + kInternalFileHeaderSize) % PageDataSize());
}

// Asks the page store's cipher, not this handle's FCryptoInfo, which is set to no cipher and
// serves only the packer.
bool TQLVInternalDBFile::HasCipher() const { return LPageManager->CryptoInfo().CryptoAlgorithm != craNone; }

// The three codes tell apart a start outside the chain, a negative count or an end outside the
// chain, and a range past the stored size. The last is needed because the final page usually has
// room beyond FSize.
void TQLVInternalDBFile::CheckRange(int64_t position, int64_t count, const int32_t (&codes)[3]) const {
  const int32_t pageCount = FPages.ItemCount();
  auto raise = [&](int32_t code) {
    RaiseQLV(code, msg::SCannotReadFromInternalFile, {position, count, pageCount, int64_t{FSize}});
  };
  const int32_t first = GetPageIndex(position);
  if (first < 0 || first >= pageCount) raise(codes[0]);
  // The last byte of the range, so a range ending at the end of the file
  // does not ask for the page after it.
  if (count < 0) raise(codes[1]);
  if (count > 0) {
    const int32_t last = GetPageIndex(position + count - 1);
    if (last < 0 || last >= pageCount) raise(codes[1]);
  }
  if (position + count > int64_t{FSize}) raise(codes[2]);
}

// Splits a range at page borders and hands each piece to `part`, which returns true to stop the
// walk. With 4000 data bytes and a 10-byte header, position 3980 and count 50 give 10 bytes at
// offset 3990 of the first page, then 40 at offset 0 of the second, with `done` 0 and 10. Page
// indexes are not checked here, so CheckRange must come first.
template <class F>
void TQLVInternalDBFile::ForEachPart(int64_t position, int64_t count, F&& part) const {
  const int32_t dataSize = PageDataSize();
  int64_t done = 0;
  while (done < count) {
    const int64_t at = position + done;
    const int32_t pageNo = FPages.GetItem(GetPageIndex(at));
    const int32_t offset = GetPageOffset(at);
    const int32_t length = static_cast<int32_t>(std::min<int64_t>(dataSize - offset, count - done));
    if (part(pageNo, offset, length, done)) return;
    done += length;
  }
}

// ---- Pages ----

void TQLVInternalDBFile::EnsurePage() {
  // One page object serves all uncached work of the handle. It becomes FOwnPage only after
  // InitPage succeeded, so a failure leaves nothing half prepared.
  if (FOwnPage) return;
  auto page = std::make_unique<TQLVPage>(LPageManager, nullptr);
  LPageManager->InitPage(page.get());
  FOwnPage = std::move(page);
}

// A cached page must go back to the cache exactly once, so the pointer is cleared here and a
// second call does nothing. Without a cache FPage merely points at FOwnPage, which is kept for
// reuse.
void TQLVInternalDBFile::ReleaseCachedPage() noexcept {
  if (LCache && FPage) { LCache->PutPage(FPage); }
  FPage = nullptr;
}

// FSize and the two compression fields must be final before the first page is stamped, since they
// are copied into the file header here. FSize is the stored size, so for a packed file it counts
// packed bytes.
void TQLVInternalDBFile::StampPage(bool isFirst, int32_t nextPageNo) {
  uint8_t* header = FPage->PageHeader();
  EncodeFixed<int32_t>(header + kNextPageNoOffset, nextPageNo);
  EncodeFixed<int32_t>(header + kObjectIDOffset, FObjectID);
  EncodeFixed<uint16_t>(header + kPageTypeOffset, FPageTypeID);
  if (!isFirst) return;
  uint8_t* data = FPage->PageData();
  std::memcpy(data, kInternalFileSignature, sizeof kInternalFileSignature);
  EncodeFixed<uint32_t>(data + 4, FSize);
  data[8] = FCompressionAlgorithm;
  data[9] = FCompressionMode;
}

// Without a cache the page is not read from disk: its buffer still holds whatever the last use
// left there. A caller that writes whole pages must therefore fill or clear all of the data area.
void TQLVInternalDBFile::GetPageForWrite(int32_t index, int32_t sessionID, TQLVDBStateType stateType, uint32_t state) {
  const int32_t pageNo = FPages.GetItem(index);
  if (LCache) {
    FPage = LCache->GetPage(sessionID, pageNo, stateType, state, false, true, false);
    return;
  }
  EnsurePage();
  FOwnPage->SetPageNo(pageNo);
  FPage = FOwnPage.get();
}

void TQLVInternalDBFile::PutWrittenPage(bool isFirst) {
  if (LCache) {
    // FPage is cleared before the call, so if PutPage throws, the caller's ReleaseCachedPage does
    // not give the same page back a second time.
    TQLVPage* page = FPage;
    FPage = nullptr;
    LCache->PutPage(page);
    return;
  }
  // Direct access writes only the page header, plus the file header on the first page, and in
  // plain. The buffer's data area is not the file's content here, and writing the whole page would
  // overwrite what is stored.
  if (FDirectAccess) {
    const int32_t count = LPageManager->PageHeaderSize() + (isFirst ? kInternalFileHeaderSize : 0);
    LPageManager->WriteToPage(FPage->PageBuffer(), FPage->PageNo(), 0, count, true);
  } else {
    LPageManager->DirectWritePage(FPage);
  }
  FPage = nullptr;
}

// Keeps a damaged link from leading into pages 0 to 2, a free-space map page or past the end of
// the database. `fromPageNo` serves the message only and is -1 for the start page.
void TQLVInternalDBFile::CheckChainPage(int32_t fromPageNo, int32_t pageNo) const {
  const TQLVDatabaseFreeSpaceManager* fsm = LPageManager->FreeSpaceManager();
  const int32_t totalPageCount = LPageManager->PageCountCovering(pageNo);
  if (pageNo < 3 || pageNo >= totalPageCount || (fsm && fsm->IsMapPage(pageNo)))
    RaiseQLV(50120, msg::SInvalidInternalFileChain, {int32_t{FPageTypeID}, fromPageNo, pageNo, totalPageCount});
}

// Adds or removes pages so that the chain fits the new size, then records the size. It writes no
// links: the caller must stamp the remaining pages afterwards, or the old links stay on disk.
void TQLVInternalDBFile::ResizeChain(uint32_t newSize, int32_t sessionID, TQLVDBStateType stateType, uint32_t state) {
  const int64_t dataSize = PageDataSize();
  // Rounds up, with at least one page because the header needs a home even when the content is
  // empty. With 4000 data bytes and a 10-byte header, sizes 0 to 3990 need one page and 3991 needs
  // two.
  const int32_t needed = static_cast<int32_t>(
      std::max<int64_t>(1, (int64_t{newSize} + kInternalFileHeaderSize + dataSize - 1) / dataSize));
  const int32_t current = FPages.ItemCount();
  try {
    if (needed > current) {
      const int32_t add = needed - current;
      if (LCache) {
        if (add == 1) {
          FPages.Append(LCache->AddPage(sessionID, stateType, state, true)->PageNo());
        } else {
          LCache->AddPages(FPages, add, !FDirectAccess, sessionID, stateType, state, true);
        }
      } else if (add == 1) {
        FPages.Append(LPageManager->DirectAddPage());
      } else {
        LPageManager->InternalAddPages(FPages, add, !FDirectAccess);
      }
    } else if (needed < current) {
      const int32_t remove = current - needed;
      if (LCache) {
        LCache->RemovePages(FPages, sessionID, stateType, state, remove);
      } else if (remove == 1) {
        LPageManager->DirectRemovePage(FPages.GetItem(current - 1));
      } else {
        LPageManager->InternalRemovePages(FPages, remove);
      }
      // DirectRemovePage is given only a page number, so the list has to be cut here.
      FPages.SetSize(needed);
    }
  } catch (...) {
    // Page numbers appended before the failure are dropped from the list. The sizes are set only
    // after this block, so they still describe the chain as it was.
    if (FPages.ItemCount() > current) FPages.SetSize(current);
    throw;
  }
  FSize = newSize;
  FTotalSize = int64_t{newSize} + kInternalFileHeaderSize;
  FStartPageNo = FPages.GetItem(0);
}

// ---- Whole files ----

void TQLVInternalDBFile::CreateFile(uint32_t fileSize, int32_t sessionID, TQLVDBStateType stateType, uint32_t state) {
  if (int64_t{fileSize} > kMaxFileSize)
    RaiseQLV(50121, msg::SInvalidInternalFileSize, {int64_t{fileSize}, int32_t{FPageTypeID}, 0, PageDataSize()});
  if (FDataStream) FDataStream->Reset();
  FCompressionAlgorithm = 0;
  FCompressionMode = 0;
  FFileRead = false;
  // A new chain: whatever the handle was bound to stays as it is.
  FPages.Clear();
  FStartPageNo = -1;
  ResizeChain(fileSize, sessionID, stateType, state);
  const int32_t count = FPages.ItemCount();
  // The whole chain is allocated before the first page is stamped, because each page has to name
  // its successor. FFileRead stays false until the last page is written, so a handle whose
  // creation failed refuses further file work.
  try {
    for (int32_t i = 0; i < count; ++i) {
      GetPageForWrite(i, sessionID, stateType, state);
      // Buffered files start as zeros. For direct access the data area is left as it is, and the
      // caller has to write the content it relies on.
      if (!FDirectAccess) std::memset(FPage->PageData(), 0, static_cast<size_t>(FPage->PageDataSize()));
      StampPage(i == 0, i + 1 < count ? FPages.GetItem(i + 1) : -1);
      PutWrittenPage(i == 0);
    }
  } catch (...) {
    ReleaseCachedPage();
    throw;
  }
  FFileRead = true;
}

// Only binds the handle to a start page and forgets the former content; nothing is read. FFileRead
// is false afterwards, so ReadFile must follow before the content or its size can be used.
void TQLVInternalDBFile::OpenFile(int32_t startPageNo) {
  if (startPageNo < 3) RaiseQLV(10698, msg::SCannotOpenInternalFile, {int32_t{FPageTypeID}, startPageNo});
  FPages.Clear();
  FPages.Append(startPageNo);
  FStartPageNo = startPageNo;
  FSize = 0;
  FTotalSize = kInternalFileHeaderSize;
  if (FDataStream) FDataStream->Reset();
  FFileRead = false;
}

// Rebuilds FPages by following the links from the start page, checking each page number before
// that page is read. FFileRead is set only at the very end, so a chain that fails part way leaves
// the handle unusable for writes.
void TQLVInternalDBFile::ReadFile(int32_t sessionID, TQLVDBStateType stateType, uint32_t state) {
  if (FStartPageNo == -1) RaiseQLV(11849, msg::SInternalFileNotOpened, {int32_t{FPageTypeID}});
  FFileRead = false;
  FPages.Clear();
  // The old content's block, to take the new content when it is packed.
  TQLVMemoryBlock spare;
  if (FDataStream) spare = FDataStream->SetBuffer(TQLVMemoryBlock(), 0);
  const int32_t dataSize = PageDataSize();
  const int32_t headerSize = LPageManager->PageHeaderSize();
  CheckChainPage(-1, FStartPageNo);
  FPages.Append(FStartPageNo);
  // Links that form a ring would keep the loop running for ever; a page number met twice ends it
  // with an error. The set spares a search of FPages for every page.
  std::unordered_set<int32_t> seen{FStartPageNo};

  std::unique_ptr<uint8_t[]> headers;
  // Direct access needs only the headers to learn the chain and the size, so the content is left
  // on disk for the range calls.
  if (FDirectAccess) headers = std::make_unique<uint8_t[]>(static_cast<size_t>(headerSize + kInternalFileHeaderSize));
  int32_t pageNo = FStartPageNo;
  for (int32_t index = 0;; ++index) {
    const bool isFirst = index == 0;
    const uint8_t* buffer = nullptr;
    if (LCache) {
      // `buffer` points into this page, so all use of it has to end before ReleaseCachedPage. The
      // page goes back before the next one is fetched, and one page at most is held at a time.
      FPage = LCache->GetPage(sessionID, pageNo, stateType, state, true, false, false);
      buffer = FPage->PageBuffer();
    } else if (FDirectAccess) {
      LPageManager->ReadFromPage(headers.get(), pageNo, 0, headerSize + (isFirst ? kInternalFileHeaderSize : 0), true);
      buffer = headers.get();
    } else {
      EnsurePage();
      FOwnPage->SetPageNo(pageNo);
      LPageManager->DirectReadPage(FOwnPage.get());
      buffer = FOwnPage->PageBuffer();
    }
    int32_t next = -1;
    try {
      const uint8_t* data = buffer + headerSize;
      if (isFirst) {
        if (std::memcmp(data, kInternalFileSignature, sizeof kInternalFileSignature) != 0) {
          RaiseQLV(11847, msg::SInvalidSignature,
                   {std::string(reinterpret_cast<const char*>(data), sizeof kInternalFileSignature), "ACSF"});
        }
        FSize = DecodeFixed<uint32_t>(data + 4);
        FCompressionAlgorithm = data[8];
        FCompressionMode = data[9];
        // The old block is useful only as room for unpacking. For plain content it is freed now,
        // before the stream takes its new block, so the two are not held together.
        if (FCompressionAlgorithm == 0) spare.Release();
        // Checked before a byte is kept: the chain must be able to hold
        // the size, and a chain never has more pages than the file.
        const int64_t neededPages = (int64_t{FSize} + kInternalFileHeaderSize + dataSize - 1) / dataSize;
        // Asks for the count that covers the highest page number a file of that many pages must
        // reach. For 5 needed pages that is page 4, and a known count of 5 or more answers without
        // a lock call.
        const int32_t totalPageCount = LPageManager->PageCountCovering(
            static_cast<int32_t>(std::min<int64_t>(neededPages, std::numeric_limits<int32_t>::max()) - 1));
        if (int64_t{FSize} > kMaxFileSize || neededPages > totalPageCount) {
          RaiseQLV(50121, msg::SInvalidInternalFileSize,
                   {int64_t{FSize}, int32_t{FPageTypeID}, totalPageCount, dataSize});
        }
        FTotalSize = int64_t{FSize} + kInternalFileHeaderSize;
        // Bounded by the pages of the file now, so taken in one piece.
        if (FDataStream) FDataStream->SetApproximateSize(static_cast<int32_t>(FSize));
      }
      if (FDataStream) {
        const int64_t pageStart = int64_t{index} * dataSize;
        const int32_t from = isFirst ? kInternalFileHeaderSize : 0;
        // The last page is used only up to the file's end. With 4000 data bytes, a 10-byte header
        // and FSize 5000, the pages give 3990 and 1010 bytes. On a surplus page after the end `to`
        // is zero or negative and nothing is copied.
        const int64_t to = std::min<int64_t>(dataSize, FTotalSize - pageStart);
        if (to > from) FDataStream->Write(data + from, static_cast<int32_t>(to - from));
      }
      next = DecodeFixed<int32_t>(buffer + kNextPageNoOffset);
    } catch (...) {
      ReleaseCachedPage();
      throw;
    }
    ReleaseCachedPage();
    if (next == -1) break;
    CheckChainPage(pageNo, next);
    if (!seen.insert(next).second) RaiseQLV(11812, msg::SPageAlreadyExists, {next, FPages.Find(next)});
    FPages.Append(next);
    pageNo = next;
  }
  // A chain that ends too early is refused, as part of the content would be missing. A longer one
  // is accepted; the next ResizeChain removes the surplus pages.
  if (FTotalSize > int64_t{FPages.ItemCount()} * dataSize) {
    RaiseQLV(50121, msg::SInvalidInternalFileSize,
             {int64_t{FSize}, int32_t{FPageTypeID}, FPages.ItemCount(), dataSize});
  }
  if (!FDirectAccess) UnpackData(&spare);
  FFileRead = true;
}

namespace {

// A file rewritten with every row mostly finds its page's tail zero from the
// last write: reading it leaves the cache lines clean, clearing it would not.
void ZeroUnlessZero(uint8_t* bytes, int32_t count) {
  // When the content fills the page, the count is 0 and `bytes` points just past the page, so not
  // even the first byte may be looked at.
  if (count <= 0) return;
  // All zero when the first byte is and each equals the next: one library
  // compare, far quicker than a loop of our own over most of a page, which
  // a row's every change passes.
  if (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, static_cast<size_t>(count) - 1) == 0) return;
  std::memset(bytes, 0, static_cast<size_t>(count));
}

}  // namespace

// Rewrites the whole file from the stream, reusing the pages of the present chain and changing
// only its tail. The chain must therefore be known, which is what FFileRead stands for.
void TQLVInternalDBFile::WriteFile(int32_t sessionID, TQLVDBStateType stateType, uint32_t state) {
  if (!FFileRead) RaiseQLV(11850, msg::SInternalFileNotRead, {int32_t{FPageTypeID}});
  if (FDirectAccess) RaiseQLV(11851, msg::SOperationNotSupported);
  PackData();
  // From here the stream may hold the packed bytes in place of the caller's content, so both the
  // normal and the failing way out must pass RestoreDataBuffer.
  try {
    const int64_t size = FDataStream->GetSize();
    if (size > kMaxFileSize)
      RaiseQLV(50121, msg::SInvalidInternalFileSize, {size, int32_t{FPageTypeID}, FPages.ItemCount(), PageDataSize()});
    ResizeChain(static_cast<uint32_t>(size), sessionID, stateType, state);
    const int32_t dataSize = PageDataSize();
    const int32_t count = FPages.ItemCount();
    // Taken only after PackData, which may have exchanged the stream's block.
    const uint8_t* source = reinterpret_cast<const uint8_t*>(FDataStream->Buffer());
    for (int32_t i = 0; i < count; ++i) {
      GetPageForWrite(i, sessionID, stateType, state);
      StampPage(i == 0, i + 1 < count ? FPages.GetItem(i + 1) : -1);
      const int64_t pageStart = int64_t{i} * dataSize;
      const int32_t from = i == 0 ? kInternalFileHeaderSize : 0;
      const int32_t to = static_cast<int32_t>(std::min<int64_t>(dataSize, FTotalSize - pageStart));
      uint8_t* data = FPage->PageData();
      // The source has no file header, so its offsets lag the chain's by the header size. With
      // 4000 data bytes and a 10-byte header, page 0 takes source bytes 0 to 3989 and page 1
      // starts at 3990.
      if (to > from) std::memcpy(data + from, source + pageStart + from - kInternalFileHeaderSize, to - from);
      // No stale bytes of earlier pages after the file's end.
      ZeroUnlessZero(data + std::max(from, to), dataSize - std::max(from, to));
      PutWrittenPage(i == 0);
    }
  } catch (...) {
    ReleaseCachedPage();
    RestoreDataBuffer();
    throw;
  }
  RestoreDataBuffer();
}

// Gives back all pages but the first, so the file keeps its start page number and whatever refers
// to it stays valid.
void TQLVInternalDBFile::EmptyFile(int32_t sessionID, TQLVDBStateType stateType, uint32_t state) {
  if (!FFileRead) RaiseQLV(11852, msg::SInternalFileNotRead, {int32_t{FPageTypeID}});
  ResizeChain(0, sessionID, stateType, state);
  if (FDataStream) FDataStream->Reset();
  try {
    GetPageForWrite(0, sessionID, stateType, state);
    if (!FDirectAccess) std::memset(FPage->PageData(), 0, static_cast<size_t>(FPage->PageDataSize()));
    StampPage(true, -1);
    PutWrittenPage(true);
  } catch (...) {
    ReleaseCachedPage();
    throw;
  }
}

// Leaves the handle unbound: CreateFile, or OpenFile and ReadFile, must come before any further
// file work.
void TQLVInternalDBFile::DeleteFile(int32_t sessionID, TQLVDBStateType stateType, uint32_t state) {
  if (!FFileRead) RaiseQLV(11835, msg::SInternalFileNotRead, {int32_t{FPageTypeID}});
  FOwnPage.reset();
  // Every page, the start page included.
  if (LCache) {
    LCache->RemovePages(FPages, sessionID, stateType, state, 0);
  } else {
    LPageManager->InternalRemovePages(FPages, 0);
  }
  FPages.Clear();
  FStartPageNo = -1;
  FSize = 0;
  FTotalSize = kInternalFileHeaderSize;
  FFileRead = false;
  if (FDataStream) FDataStream->Reset();
}

// ---- Compression ----

void TQLVInternalDBFile::PackData() {
  // A direct-access handle has no stream to pack.
  if (FDirectAccess) RaiseQLV(11859, msg::SOperationNotSupported);
  const int64_t size = FDataStream->GetSize();
  // The size is that of the unpacked content. Packing swaps the stream's block for the packed one,
  // so WriteFile then sees the packed size as the size to store.
  if (FCompressed && size > InternalFileCompressionThreshold()) {
    TQLVMemoryBlock packed;
    int32_t packedSize = 0;
    PackBlock(FCryptoInfo, kZlibAlgorithm, kZlibMode, FDataStream->Buffer(), static_cast<int32_t>(size), packed,
              packedSize);
    FCompressionAlgorithm = kZlibAlgorithm;
    FCompressionMode = kZlibMode;
    // The caller's content waits aside while the packed bytes are written.
    FTempSize = static_cast<int32_t>(size);
    FTempBuffer = FDataStream->SetBuffer(std::move(packed), packedSize);
  } else {
    // Cleared so that a file which was packed before and is now stored plain is not stamped with
    // its former packing.
    FCompressionAlgorithm = 0;
    FCompressionMode = 0;
  }
  FDataStream->SetPosition(0);
}

// The algorithm found in the file decides, not FCompressed, so a handle made without compression
// still reads a packed file. Afterwards the stream has the unpacked size while FSize remains the
// stored one.
void TQLVInternalDBFile::UnpackData(TQLVMemoryBlock* spare) {
  if (FDirectAccess) RaiseQLV(11860, msg::SOperationNotSupported);
  if (FCompressionAlgorithm == 0) {
    FDataStream->SetPosition(0);
    return;
  }
  const int64_t size = FDataStream->GetSize();
  if (size <= 0) RaiseQLV(11872, msg::SInvalidStreamSize, {size, int64_t{FSize}});
  // Goes in as the packed size and comes back as the unpacked one.
  int32_t unpackedSize = static_cast<int32_t>(size);
  // The packed block leaves the stream first, so a failed unpacking leaves the stream empty and no
  // packed bytes pass for content.
  TQLVMemoryBlock block = FDataStream->SetBuffer(TQLVMemoryBlock(), 0);
  // The packer bounds the output by the stored size, and that by what the
  // stored bytes can give.
  if (!UnpackBlock(FCryptoInfo, FCompressionAlgorithm, FCompressionMode, block, unpackedSize, spare) ||
      unpackedSize <= 0) {
    RaiseQLV(11873, msg::SDecompressBufferFailed, {int32_t{FCompressionAlgorithm}, int64_t{FSize}, unpackedSize});
  }
  FDataStream->SetBuffer(std::move(block), unpackedSize);
}

// An empty FTempBuffer means nothing was packed and the stream already holds the caller's content.
// It must not throw, since WriteFile also calls it while handling an error.
void TQLVInternalDBFile::RestoreDataBuffer() noexcept {
  if (FTempBuffer.Empty()) return;
  FDataStream->SetBuffer(std::move(FTempBuffer), FTempSize);
  FTempSize = 0;
}

// ---- Byte ranges ----

template <class F>
void TQLVInternalDBFile::ReadParts(void* buffer, int32_t count, int32_t position, F&& readPart) const {
  // Shared by the two range reads, which differ only in how a piece is fetched. `readPart` gets an
  // offset from the start of the page, page header included.
  if (!FFileRead) RaiseQLV(11853, msg::SInternalFileNotRead, {int32_t{FPageTypeID}});
  CheckRange(position, count, {10647, 10648, 10649});
  auto* bytes = static_cast<uint8_t*>(buffer);
  const int32_t headerSize = LPageManager->PageHeaderSize();
  ForEachPart(position, count, [&](int32_t pageNo, int32_t offset, int32_t length, int64_t done) {
    readPart(bytes + done, pageNo, headerSize + offset, length);
    return false;
  });
}

void TQLVInternalDBFile::DirectReadBuffer(void* buffer, int32_t count, int32_t position, bool doNotEncrypt) {
  ReadParts(buffer, count, position, [&](uint8_t* to, int32_t pageNo, int32_t offset, int32_t length) {
    LPageManager->ReadFileBuffer(to, 10650, LPageManager->GetPageFilePosition(pageNo) + offset, length);
  });
  // Deciphered in one go after the pieces are joined, because DirectWriteBuffer enciphers the
  // range in one go before splitting it. A range across two pages is thus one unit, not two.
  if (count > 0 && !doNotEncrypt && HasCipher())
    DecryptBuffer(LPageManager->CryptoInfo(), {static_cast<uint8_t*>(buffer), static_cast<size_t>(count)});
}

// Never deciphers, so it suits only ranges stored in plain.
void TQLVInternalDBFile::DirectLookAt(void* buffer, int32_t count, int32_t position) {
  ReadParts(buffer, count, position, [&](uint8_t* to, int32_t pageNo, int32_t offset, int32_t length) {
    LPageManager->LookAtPage(to, pageNo, offset, length);
  });
}

void TQLVInternalDBFile::DirectWriteBuffer(const void* buffer, int32_t count, int32_t position, bool doNotEncrypt) {
  if (!FFileRead) RaiseQLV(11854, msg::SInternalFileNotRead, {int32_t{FPageTypeID}});
  CheckRange(position, count, {10651, 10652, 10653});
  // Comes after the range check, so a bad position is reported even for an empty write.
  if (count <= 0) return;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  TQLVMemoryBlock copy;
  if (!doNotEncrypt && HasCipher()) {
    // Enciphered on a copy, so the caller's buffer keeps its plain text.
    copy = TQLVMemoryBlock::Allocate(count);
    std::memcpy(copy.Data(), buffer, static_cast<size_t>(count));
    EncryptBuffer(LPageManager->CryptoInfo(), {copy.Data(), static_cast<size_t>(count)});
    bytes = copy.Data();
  }
  const int32_t headerSize = LPageManager->PageHeaderSize();
  ForEachPart(position, count, [&](int32_t pageNo, int32_t offset, int32_t length, int64_t done) {
    LPageManager->WriteFileBuffer(bytes + done, 10654, LPageManager->GetPageFilePosition(pageNo) + headerSize + offset,
                                  length);
    return false;
  });
}

// ---- Locks ----

bool TQLVInternalDBFile::InternalLockFile(bool) { return LPageManager->LockPageByte(FStartPageNo, 0, true); }

// Taking and releasing both use byte 0 of the start page, exclusively, whatever the argument says.
// The start page must not change in between, or another byte would be released.
bool TQLVInternalDBFile::InternalUnlockFile(bool) { return LPageManager->UnlockPageByte(FStartPageNo, 0, true); }

bool TQLVInternalDBFile::LockFile(bool exclusive) {
  // Bounded, so a process that hangs holding the lock cannot stop the
  // others for ever.
  const uint32_t wait = LPageManager->ByteLockWaitTime();
  const uint32_t start = LPageManager->TickCount();
  while (!InternalLockFile(exclusive)) {
    // Looked at only after a failed attempt, so a free lock is taken even when the wait time is 0.
    if (TicksElapsed(LPageManager->TickCount(), start) > wait) {
      RaiseQLV(50122, msg::SInternalFileLockTimeout, {int32_t{FPageTypeID}, FStartPageNo, wait});
    }
    SleepMs(1);
  }
  // Records what the caller asked for; the byte itself is locked exclusively in either case.
  FExclusiveLock = exclusive;
  return true;
}

bool TQLVInternalDBFile::UnlockFile(bool exclusive) {
  const bool result = InternalUnlockFile(exclusive);
  if (exclusive) FExclusiveLock = false;
  return result;
}

// Makes a single attempt and returns its result without waiting, unlike LockFile. The byte must
// lie within the stored size as well as within the chain.
bool TQLVInternalDBFile::LockByte(int32_t byteNo) {
  const int32_t index = GetPageIndex(byteNo);
  if (index < 0 || index >= FPages.ItemCount() || int64_t{byteNo} >= int64_t{FSize}) {
    RaiseQLV(10655, msg::SCannotAccessByte, {byteNo, 1, FPages.ItemCount(), int64_t{FSize}});
  }
  return LPageManager->LockPageByte(FPages.GetItem(index), LPageManager->PageHeaderSize() + GetPageOffset(byteNo),
                                    true);
}

// Asks only that the page is still in the chain, not that the byte lies below FSize: a byte locked
// before the file became shorter can still be released.
bool TQLVInternalDBFile::UnlockByte(int32_t byteNo) {
  const int32_t index = GetPageIndex(byteNo);
  if (index < 0 || index >= FPages.ItemCount())
    RaiseQLV(10656, msg::SCannotAccessByte, {byteNo, 1, FPages.ItemCount(), int64_t{FSize}});
  return LPageManager->UnlockPageByte(FPages.GetItem(index), LPageManager->PageHeaderSize() + GetPageOffset(byteNo),
                                      true);
}

bool TQLVInternalDBFile::IsByteLocked(int32_t byteNo) {
  const int32_t index = GetPageIndex(byteNo);
  if (index < 0 || index >= FPages.ItemCount())
    RaiseQLV(10657, msg::SCannotAccessByte, {byteNo, 1, FPages.ItemCount(), int64_t{FSize}});
  return LPageManager->IsPageByteLocked(FPages.GetItem(index), LPageManager->PageHeaderSize() + GetPageOffset(byteNo));
}

// Tests the file lock byte and the content bytes up to `byteNo` with a single call, over
// everything from the start of the first page. With a 20-byte page header and a 10-byte file
// header, byte 5 gives a region of 36 bytes. When one region on the first page cannot cover the
// question, the answer is true, so the caller must take it as possibly locked.
bool TQLVInternalDBFile::IsFileLockOrHeadLocked(int32_t byteNo) {
  if (byteNo < 0 || int64_t{byteNo} >= int64_t{FSize} || FPages.ItemCount() == 0 ||
      FPages.GetItem(0) != FStartPageNo || GetPageIndex(byteNo) != 0)
    return true;
  return LPageManager->IsRegionLocked(LPageManager->GetPageFilePosition(FStartPageNo),
                                      LPageManager->PageHeaderSize() + GetPageOffset(byteNo) + 1);
}

bool TQLVInternalDBFile::IsRegionLocked(int32_t position, int32_t count) {
  return AnyPartLocked(position, count, false);
}

bool TQLVInternalDBFile::IsRegionLockedElsewhere(int32_t position, int32_t count) {
  return AnyPartLocked(position, count, true);
}

// Neighbouring pages of the chain may lie far apart in the database file, so each piece is tested
// at its own file position.
bool TQLVInternalDBFile::AnyPartLocked(int32_t position, int32_t count, bool elsewhere) {
  if (count <= 0) RaiseQLV(10729, msg::SInvalidItemCount, {count});
  CheckRange(position, count, {10658, 10659, 10660});
  const int32_t headerSize = LPageManager->PageHeaderSize();
  bool locked = false;
  ForEachPart(position, count, [&](int32_t pageNo, int32_t offset, int32_t length, int64_t) {
    const int64_t at = LPageManager->GetPageFilePosition(pageNo) + headerSize + offset;
    locked = elsewhere ? LPageManager->IsRegionLockedElsewhere(at, length) : LPageManager->IsRegionLocked(at, length);
    // Ends the walk at the first locked piece, sparing further lock calls.
    return locked;
  });
  return locked;
}

}  // namespace qlv
