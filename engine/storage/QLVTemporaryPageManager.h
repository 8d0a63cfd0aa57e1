// The page store of a temporary table: the first pages in an inner memory
// store, every further page in a page file that starts in memory and moves
// to an (encrypted, while encryption is in use) temporary file as it grows.
//
//   page numbers below MaxMemoryPageCount   the inner store's blocks; cached
//                                           pages borrow them
//   page numbers from MaxMemoryPageCount    the page file, page N at byte
//                                           (N - MaxMemoryPageCount) x 4096;
//                                           pages hold their own buffers
//
// Once the high-water mark (AllocatedPageCount) has reached the budget,
// every new page goes to the page file, and numbers freed in either part are
// not handed out again.
//
// Stream form (little-endian):
//
//   size                  field
//   ...                   the inner memory store's form
//   8 + ceil(count / 8)   the allocation map (bit array form), count bits
//   4                     AllocatedPageCount  one above the highest number
//   4                     MaxMemoryPageCount  the budget the pages were laid
//                                             out by
//   2                     PageSize            4096
//   2                     PageHeaderSize      0
//   4                     PageCount           pages in use
//   8                     page file length    0 without a page file
//   length                the page file's bytes
//
// A load checks each field against the others, the inner store against the
// map, and the file length against the bytes left in the stream before it
// allocates or copies anything; a field that does not fit raises its load
// code and leaves the store as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/containers/QLVBitsArray.h"
#include "engine/storage/QLVPageManager.h"

namespace qlv {

class TQLVMemoryPageManager;
class TQLVTemporaryStream;

inline constexpr int32_t kTemporaryPageSize = 4096;

// A cache reads pages it misses outside its own locks, so the store guards
// its map and the page file's position itself; the inner store locks its
// own blocks.
class TQLVTemporaryPageManager : public TQLVPageManager {
 public:
  // The engine's temporary-page budget of this moment.
  TQLVTemporaryPageManager();
  // `maxMemoryPageCount` pages in memory (0 or less: none).
  explicit TQLVTemporaryPageManager(int32_t maxMemoryPageCount);
  // Releases what the store holds, pages in use or not; never raises.
  ~TQLVTemporaryPageManager() override;

  // 20036 while pages are in use, and the store stays as it is. Otherwise
  // drops the cached pages, the page file and the inner store's blocks; the
  // store starts over empty.
  void Release();

  int32_t GetPageCount() override;
  // The numbers of the page file's part are counted in the page count too.
  int32_t DirectAddPage() override;
  void InitPage(TQLVPage* aPage) override;
  void InternalAddPage(TQLVPage* aPage) override;
  // A number not in use is left alone.
  void InternalRemovePage(int32_t pageNo) override;
  // 10396 for a page not in use, or one beyond the page file's end.
  void InternalReadPage(TQLVPage* aPage) override;
  // 12292 for nil, 12293 for a corrupted header, 10397 for a page not in
  // use.
  void InternalWritePage(TQLVPage* aPage) override;
  void SaveToStream(TStream& stream) override;
  // Replaces the content; codes 11202 to 11207 for the fields, the inner
  // store's and the bit array's own codes for their parts.
  void LoadFromStream(TStream& stream) override;

  int32_t AllocatedPageCount();
  int32_t PageNumberLimit() override { return AllocatedPageCount(); }
  int32_t MaxMemoryPageCount();
  // nullptr until a page lies beyond the budget. For inspection only.
  TQLVTemporaryStream* TempPageFile();
  TQLVMemoryPageManager& MemoryPageManager();

 private:
  bool InUse(int32_t pageNo) const;
  bool InMemoryPart(int32_t pageNo) const { return pageNo < FMaxMemoryPageCount; }
  int64_t FileOffset(int32_t pageNo) const;
  // Numbers up to `pageNo` are known to the map from now on.
  void Reach(int32_t pageNo);
  TQLVTemporaryStream& PageFile();

  // Guards everything below and the page count. Taken after the cache's
  // locks and before the inner store's.
  std::mutex FSync;
  TQLVBitsArray FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  std::unique_ptr<TQLVTemporaryStream> FTempPageFile;
  int32_t FMaxMemoryPageCount;
  std::unique_ptr<TQLVMemoryPageManager> FMemoryPageManager;
};

}  // namespace qlv
