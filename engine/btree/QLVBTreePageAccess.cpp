#include "engine/btree/QLVBTreePageAccess.h"

#include <algorithm>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/btree/QLVBTreeMessages.h"
#include "engine/btree/QLVBTreePageSource.h"
#include "engine/btree/QLVKeyPath.h"
#include "engine/storage/QLVCache.h"

namespace qlv {

// The source's default, here for want of a source file of its own.
TQLVPage* TQLVBTreePageSource::GetPageForRead(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType,
                                              uint32_t state, TQLVPageTouch /*touch*/) {
  return GetPage(sessionID, pageNo, stateType, state, true, false, false);
}

TQLVBTreePage TQLVBTreePageAccess::AddIndexPage(int32_t sessionID, int32_t level) {
  TQLVPage* page = LTableData.AddPage(sessionID, TQLVDBStateType::dbstIndex, LTableData.TableState(), false);
  return TQLVBTreePage(*this, page, level, false);
}

namespace {

constexpr uintptr_t kLevelBits = alignof(TQLVPage) - 1;
static_assert(kMaxKeyPathItems <= static_cast<int32_t>(alignof(TQLVPage)), "a level fits below a page's address");

}  // namespace

TQLVBTreePageAccess::~TQLVBTreePageAccess() { DropKeptNodes(); }

TQLVBTreePage TQLVBTreePageAccess::GetIndexPage(int32_t sessionID, int32_t pageNo, int32_t level) {
  const uint32_t state = LTableData.TableState();
  std::atomic<uintptr_t>& slot = FKeptNodes[static_cast<uint32_t>(pageNo) % kKeptNodeSlots];
  if (slot.load(std::memory_order_relaxed) != 0) {
    if (const uintptr_t word = slot.exchange(0, std::memory_order_acq_rel)) {
      TQLVPage* kept = reinterpret_cast<TQLVPage*>(word & ~kLevelBits);
      // Checked (links, header, level) when it was read, and unchanged since.
      if (kept->PageNo() == pageNo && static_cast<int32_t>(word & kLevelBits) == level &&
          LTableData.IsCurrentForRead(kept, sessionID, TQLVDBStateType::dbstIndex, state))
        return TQLVBTreePage(*this, kept, level, false, true);
      LTableData.PutPage(kept);
    }
  }
  CheckPageNo(pageNo, -1);
  if (level >= kMaxKeyPathItems) RaiseQLV(20085, msg::SIndexTooDeep, {kMaxKeyPathItems, pageNo});
  TQLVPage* page = LTableData.GetPageForRead(sessionID, pageNo, TQLVDBStateType::dbstIndex, state, LeafTouch(level));
  const uint8_t* header = page->PageBuffer();
  if (header != nullptr && page->PageSize() >= kBTreePageHeaderSize && header[1] != 0 &&
      kBTreePageHeaderSize + DecodeFixed<uint16_t>(header + 14) * (LKeyRef.KeySize() + LKeyRef.ReferenceSize()) <=
          page->PageSize()) {
    // Only a hint for the next read: a damaged page is refused below.
    const uint64_t count = DecodeFixed<uint16_t>(header + 14);
    const uint64_t headerSize = static_cast<uint16_t>(page->PageHeaderSize());
    FLeafShape.store(((static_cast<uint64_t>(level) + 1) << 40) | ((count + 1) << 20) | (headerSize + 1),
                     std::memory_order_relaxed);
  }
  // The root and the nodes above the leaves are kept; a page of the
  // session's own change, or one no longer shared, is only this call's. A
  // page that fails its check is given back by the constructor.
  const bool keep = (level == 0 || page->PageBuffer()[1] == 0) &&
                    LTableData.IsCurrentForRead(page, sessionID, TQLVDBStateType::dbstIndex, state);
  return TQLVBTreePage(*this, page, level, true, keep);
}

TQLVPageTouch TQLVBTreePageAccess::LeafTouch(int32_t level) const {
  const uint64_t shape = FLeafShape.load(std::memory_order_relaxed);
  if (shape == 0 || static_cast<int64_t>(shape >> 40) != static_cast<int64_t>(level) + 1) return {};
  const int32_t count = static_cast<int32_t>((shape >> 20) & 0xFFFFF) - 1;
  const int32_t headerSize = static_cast<int32_t>(shape & 0xFFFFF) - 1;
  if (count <= 0) return {};
  // A fixed window around the middle entry: the next leaf's count is near
  // the last one's, not equal to it.
  constexpr int32_t kWindow = 256;
  const int32_t entrySize = LKeyRef.KeySize() + LKeyRef.ReferenceSize();
  const int32_t middle = kBTreePageHeaderSize + ((count - 1) / 2) * entrySize + entrySize / 2;
  const int32_t offset = std::max(middle - kWindow / 2 - headerSize, 0);
  return {offset, kWindow};
}

void TQLVBTreePageAccess::PutIndexPage(TQLVPage* page) { LTableData.PutPage(page); }

void TQLVBTreePageAccess::KeepNodePage(TQLVPage* page, int32_t level) {
  std::atomic<uintptr_t>& slot = FKeptNodes[static_cast<uint32_t>(page->PageNo()) % kKeptNodeSlots];
  const uintptr_t word = reinterpret_cast<uintptr_t>(page) | static_cast<uintptr_t>(level);
  if (const uintptr_t before = slot.exchange(word, std::memory_order_acq_rel))
    LTableData.PutPage(reinterpret_cast<TQLVPage*>(before & ~kLevelBits));
}

void TQLVBTreePageAccess::DropKeptNodes() noexcept {
  for (std::atomic<uintptr_t>& slot : FKeptNodes) {
    const uintptr_t word = slot.exchange(0, std::memory_order_acq_rel);
    if (word == 0) continue;
    try {
      LTableData.PutPage(reinterpret_cast<TQLVPage*>(word & ~kLevelBits));
    } catch (...) {
      // Only a table without a cache refuses; it kept no page then.
    }
  }
}

void TQLVBTreePageAccess::RemoveIndexPage(int32_t sessionID, int32_t pageNo) {
  LTableData.RemovePage(sessionID, pageNo, TQLVDBStateType::dbstIndex, LTableData.TableState());
}

void TQLVBTreePageAccess::MarkIndexPage(int32_t sessionID, TQLVPage* page) {
  LTableData.UpdatePage(sessionID, page, TQLVDBStateType::dbstIndex, LTableData.TableState(), false);
}

void TQLVBTreePageAccess::CheckPageNo(int32_t pageNo, int32_t fromPageNo) const {
  if (pageNo >= 0 && pageNo != fromPageNo && pageNo < FKnownPageCount.load(std::memory_order_relaxed)) return;
  const int32_t count = PageCount();
  FKnownPageCount.store(count, std::memory_order_relaxed);
  if (pageNo < 0 || pageNo >= count || pageNo == fromPageNo)
    RaiseQLV(20084, msg::SIndexInvalidPageLink, {pageNo, fromPageNo, count});
}

int32_t TQLVBTreePageAccess::PageCount() const { return LTableData.PageCount(); }

}  // namespace qlv
