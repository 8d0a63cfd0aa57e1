// A page store in memory: one block of PageSize bytes per page number, kept
// until the store goes; a number not yet written reads as a zero page with
// the page header set up, and gets its block when a page borrows it or with
// its first write. Cached pages borrow their block; a session's changed page
// works on its own copy until the commit writes it back, and a new one never
// gets a block of zeros it would copy at once.
//
// A write never changes a block that pages borrow: the written bytes become
// the page number's block (the page's own buffer itself when it can be
// handed over, else a copy), and the old block lives on, unchanged, until
// the last page borrowing it lets go. So a reader holding a page while a
// commit writes its number goes on reading the bytes it was given.
//
// Stream form (little-endian):
//
//   size                  field
//   4                     AllocatedPageCount  blocks and bits in the map
//   4                     LastAllocatedPageNo highest number handed out
//   4                     AllocateBy          growth step, 50
//   2                     PageSize            4096
//   2                     PageHeaderSize      0
//   4                     PageCount           pages in use
//   8 + ceil(count / 8)   the allocation map (bit array form)
//   count x PageSize      every block in page-number order, free ones too
//
// A load checks each field against the others and against the bytes left
// in the stream before it allocates anything, and raises the field's load
// code for one that does not fit.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/containers/QLVBitsArray.h"
#include "engine/storage/QLVPageManager.h"

namespace qlv {

inline constexpr int32_t kMemoryPageSize = 4096;

class TQLVMemoryPageManager : public TQLVPageManager {
 public:
  TQLVMemoryPageManager();
  // Only releases; see Release for the check of pages still in use.
  ~TQLVMemoryPageManager() override;

  // Drops the cached pages and every block; then raises 20023 when pages
  // were still in use. The store is empty afterwards either way.
  void Release();

  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  // 20037 when the map is inconsistent with the page count.
  int32_t DirectAddPage() override;
  void InitPage(TQLVPage* aPage) override;
  // A number not written yet gets a new own buffer, without a block.
  void InitOwnPage(TQLVPage* aPage) override;
  void InternalAddPage(TQLVPage* aPage) override;
  void InternalRemovePage(int32_t pageNo) override;
  // 10392 for a page not in use.
  void InternalReadPage(TQLVPage* aPage) override;
  // 12294 for nil, 12295 for a corrupted header, 10393 for a page not in
  // use. A page that owns its buffer borrows it as the block afterwards.
  void InternalWritePage(TQLVPage* aPage) override;

  int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  int32_t PageNumberLimit() override { return FAllocatedPageCount; }
  int32_t GetLastAllocatedPageNo() const { return LastAllocatedPageNo; }
  // Unguarded: for a caller that keeps the pages from changing meanwhile.
  bool PageInUse(int32_t pageNo) const { return InUse(pageNo); }

 private:
  bool InUse(int32_t pageNo) const;
  void ReleaseBlocks() noexcept;

  TQLVBitsArray FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  int32_t FAllocateBy = 50;
  int32_t LastAllocatedPageNo = 0;
  std::vector<TQLVSharedBlock> FDataPtrs;
  TQLVReadWriteThreadSyncByCriticalSections FThreadSync;  // guards all of the above
};

}  // namespace qlv
