// The abstract page store: hands out, reads, writes and releases fixed-size
// pages. Disk, memory and temporary stores derive from it. Each store owns a
// database-level cache, through which pages are normally obtained.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/storage/QLVPage.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

class TQLVDatabaseCache;
class TQLVPageArray;

// Bytes of one page that a commit writes apart from whole pages.
struct TQLVPagePart {
  int32_t PageNo = 0;
  int32_t Offset = 0;
  int32_t Count = 0;
};

class TQLVPageManager {
 public:
  virtual ~TQLVPageManager();
  TQLVPageManager(const TQLVPageManager&) = delete;
  TQLVPageManager& operator=(const TQLVPageManager&) = delete;

  virtual int32_t GetPageCount();
  // One above the highest page number in use. Stores that free pages in the
  // middle answer more than their count of pages in use.
  virtual int32_t PageNumberLimit() { return GetPageCount(); }
  // PageNumberLimit as a bound for `pageNo`: a store may answer from a
  // count it saw before when that count covers the number.
  virtual int32_t PageCountCovering(int32_t /*pageNo*/) { return PageNumberLimit(); }
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  // A new page number, or -1 when the store cannot tell one alone.
  virtual int32_t DirectAddPage();
  // Gives a page made for `aPage`'s number its buffer.
  virtual void InitPage(TQLVPage* aPage);
  // The same for a page that is to be changed: its buffer is its own, with
  // the number's bytes.
  virtual void InitOwnPage(TQLVPage* aPage);
  // Allocates `count` pages and appends their numbers to `pages`.
  virtual void InternalAddPages(TQLVPageArray& pages, int32_t count, bool consecutiveOrder);
  // Releases the last `numPagesFromEnd` numbers of `pages` (all for 0), last
  // first; `pages` is not changed.
  virtual void InternalRemovePages(TQLVPageArray& pages, int32_t numPagesFromEnd);
  virtual void InternalAddPage(TQLVPage* aPage) = 0;
  virtual void InternalRemovePage(int32_t pageNo) = 0;
  virtual void InternalReadPage(TQLVPage* aPage) = 0;
  virtual void InternalWritePage(TQLVPage* aPage) = 0;
  virtual bool IsSystemPage(int32_t pageNo);
  virtual void FlushFileBuffers();
  // One commit's writes as one unit a crash cannot split: a store with a
  // journal makes them all or none. Frames nest on one thread; the
  // outermost End makes the commit durable before it returns, Abort undoes
  // what the frame wrote and answers whether it did (the pages the frame
  // published are then gone from the store). Stores without a file need
  // none of it.
  virtual void BeginChangeFrame() {}
  virtual void EndChangeFrame() {}
  virtual bool AbortChangeFrame() noexcept { return false; }
  // Inside a change frame, before a commit writes: the whole pages and the
  // parts of pages it is about to overwrite. A store with a journal keeps
  // their old content with one journal flush instead of one per write. A
  // write not named here is still kept, on its own.
  virtual void PrepareWrites(std::span<const int32_t> /*pageNos*/, std::span<const TQLVPagePart> /*parts*/) {}
  // The same with the pages themselves, whose content is what will be
  // written: a store that writes them as they are keeps only what changes.
  // Answers a mark for DirectWritePages (0: none) while those pages stay as
  // they are.
  virtual uint64_t PrepareWrites(std::span<TQLVPage* const> /*pages*/, std::span<const TQLVPagePart> /*parts*/) {
    return 0;
  }
  // Whether the mark PrepareWrites answered still stands: the frame it
  // named the pages in is still open.
  virtual bool NamedFrameOpen(uint64_t /*named*/) { return false; }
  // 11868 for nil, 11869 for a page without a buffer.
  virtual void DirectReadPage(TQLVPage* aPage);
  // 11870 for nil, 11871 for a page without a buffer.
  virtual void DirectWritePage(TQLVPage* aPage);
  // Pages of ascending numbers, written as DirectWritePage writes each; a
  // store on a file writes each run of consecutive numbers with one call.
  // `written` counts the leading pages stored so far, also when a write
  // raises: the pages after them may be stored in part or not at all.
  // `named`: the mark PrepareWrites answered for pages that include these,
  // none of them changed since (0: not named).
  virtual void DirectWritePages(std::span<TQLVPage* const> pages, size_t& written, uint64_t named);
  void DirectWritePages(std::span<TQLVPage* const> pages, size_t& written) { DirectWritePages(pages, written, 0); }
  // Whether DirectWritePages writes runs of pages with one call each (else
  // a cache writes page by page).
  virtual bool WritesPagesTogether() const { return false; }
  virtual void DirectRemovePage(int32_t pageNo);

  int32_t PageSize() const { return FPageSize; }
  int32_t PageHeaderSize() const { return FPageHeaderSize; }
  int32_t PageDataSize() const { return FPageDataSize; }
  bool DiskPageManager() const { return FDiskPageManager; }
  bool Exclusive() const { return FExclusive; }
  bool ReadOnly() const { return FReadOnly; }

  TQLVDatabaseCache& Cache() const { return *FCache; }

  // The store's cache operations.
  TQLVPage* GetPage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state, bool readPage,
                    bool updatePage, bool makeCopy);
  void PutPage(TQLVPage* aPage);
  void UpdatePage(int32_t sessionID, TQLVPage* page, TQLVDBStateType stateType, uint32_t state, bool makeCopy);
  void ApplyChanges(uint32_t state1, TQLVDBStateType stateType2, uint32_t state2);
  void CancelChanges();
  void ClearCache();

 protected:
  TQLVPageManager(int32_t pageSize, int32_t pageHeaderSize, bool diskPageManager);
  // The cache calls back into the store while it goes, so a derived store
  // drops it in its own destructor, while its operations still work.
  void ReleaseCache() noexcept;
  // A disk store learns its page size from the file it opens; the cache
  // must hold no page of the old size.
  void SetPageGeometry(int32_t pageSize, int32_t pageHeaderSize);

  int32_t FPageCount = 0;
  bool FExclusive = false;
  bool FReadOnly = false;

 private:
  std::unique_ptr<TQLVDatabaseCache> FCache;
  const bool FDiskPageManager;
  uint16_t FPageSize;
  uint16_t FPageHeaderSize;
  uint16_t FPageDataSize;
};

}  // namespace qlv
