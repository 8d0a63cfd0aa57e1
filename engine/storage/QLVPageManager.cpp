/*
 * Stands between callers and page storage: GetPage, PutPage, UpdatePage and the calls for changes
 * go to the cache, while the Direct calls for reading, writing and removing pass it by and use the
 * Internal ones. Work on several pages is a loop over single pages, so a failure midway leaves the
 * earlier ones done. The cache exists from the constructor until ReleaseCache, and the calls
 * passed on to it must come before that, as they use FCache without a check.
 */
#include "engine/storage/QLVPageManager.h"

#include <memory>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVPageArray.h"

namespace qlv {

// The sizes are kept in 16 bits, so they must not exceed 65535, and the header must not be larger
// than the page. The cache is made last, when the sizes it may ask for are set.
TQLVPageManager::TQLVPageManager(int32_t pageSize, int32_t pageHeaderSize, bool diskPageManager)
    : FDiskPageManager(diskPageManager),
      FPageSize(static_cast<uint16_t>(pageSize)),
      FPageHeaderSize(static_cast<uint16_t>(pageHeaderSize)),
      FPageDataSize(static_cast<uint16_t>(pageSize - pageHeaderSize)) {
  FCache = std::make_unique<TQLVDatabaseCache>(this);
}

TQLVPageManager::~TQLVPageManager() { ReleaseCache(); }

// May run ahead of the destructor, whose own call then finds an empty pointer and does nothing.
void TQLVPageManager::ReleaseCache() noexcept { FCache.reset(); }

// Changes only the three sizes; the cache is not told and keeps the pages it has.
void TQLVPageManager::SetPageGeometry(int32_t pageSize, int32_t pageHeaderSize) {
  FPageSize = static_cast<uint16_t>(pageSize);
  FPageHeaderSize = static_cast<uint16_t>(pageHeaderSize);
  FPageDataSize = static_cast<uint16_t>(pageSize - pageHeaderSize);
}

int32_t TQLVPageManager::GetPageCount() { return FPageCount; }
void TQLVPageManager::LoadFromStream(TStream&) {}
void TQLVPageManager::SaveToStream(TStream&) {}
int32_t TQLVPageManager::DirectAddPage() { return -1; }
void TQLVPageManager::InitPage(TQLVPage*) {}

void TQLVPageManager::InitOwnPage(TQLVPage* aPage) {
  InitPage(aPage);
  aPage->MakeBufferOwn();
}

void TQLVPageManager::InternalAddPages(TQLVPageArray& pages, int32_t count, bool) {
  TQLVPage page(this, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    // One page object serves all rounds, so the number of the page added before is wiped first.
    // InternalAddPage leaves the new number in it, and Insert raises 11812 if `pages` already has
    // that number.
    page.SetPageNo(-1);
    InternalAddPage(&page);
    pages.Insert(page.PageNo(), false);
  }
}

void TQLVPageManager::InternalRemovePages(TQLVPageArray& pages, int32_t numPagesFromEnd) {
  int32_t count = pages.ItemCount();
  // With five pages and two asked for, first is 3, and positions 4 and 3 are removed in that
  // order. The array keeps its numbers; dropping them is left to the caller.
  int32_t first = (numPagesFromEnd <= 0 || numPagesFromEnd >= count) ? 0 : count - numPagesFromEnd;
  for (int32_t i = count - 1; i >= first; --i) InternalRemovePage(pages.GetItem(i));
}

bool TQLVPageManager::IsSystemPage(int32_t) { return false; }
void TQLVPageManager::FlushFileBuffers() {}

void TQLVPageManager::DirectReadPage(TQLVPage* aPage) {
  if (!aPage) RaiseQLV(11868, msg::SNilPointer);
  if (!aPage->PageBuffer()) RaiseQLV(11869, msg::SNilPointer);
  InternalReadPage(aPage);
}

void TQLVPageManager::DirectWritePage(TQLVPage* aPage) {
  if (!aPage) RaiseQLV(11870, msg::SNilPointer);
  if (!aPage->PageBuffer()) RaiseQLV(11871, msg::SNilPointer);
  InternalWritePage(aPage);
}

void TQLVPageManager::DirectWritePages(std::span<TQLVPage* const> pages, size_t& written, uint64_t /*named*/) {
  written = 0;
  for (TQLVPage* page : pages) {
    DirectWritePage(page);
    // Counted only after the write returns, so when one raises, the caller knows how many pages
    // from the front were written.
    ++written;
  }
}

void TQLVPageManager::DirectRemovePage(int32_t pageNo) { InternalRemovePage(pageNo); }

TQLVPage* TQLVPageManager::GetPage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state,
                                   bool readPage, bool updatePage, bool makeCopy) {
  return FCache->GetPage(sessionID, pageNo, stateType, state, readPage, updatePage, makeCopy);
}

void TQLVPageManager::PutPage(TQLVPage* aPage) { FCache->PutPage(aPage); }

void TQLVPageManager::UpdatePage(int32_t sessionID, TQLVPage* page, TQLVDBStateType stateType, uint32_t state,
                                 bool makeCopy) {
  FCache->UpdatePage(sessionID, page, stateType, state, makeCopy);
}

void TQLVPageManager::ApplyChanges(uint32_t state1, TQLVDBStateType stateType2, uint32_t state2) {
  FCache->ApplyChanges(state1, stateType2, state2);
}

void TQLVPageManager::CancelChanges() { FCache->CancelChanges(); }
void TQLVPageManager::ClearCache() { FCache->ClearAllSharedPages(); }

}  // namespace qlv
