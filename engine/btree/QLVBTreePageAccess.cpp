/*
 * Fetches index pages from the table's page source and passes them out wrapped in page objects,
 * while upper-level pages and one leaf stay held between calls. A page object that ends hands its
 * hold either back to the source or, through KeepNodePage, to a slot; the next GetIndexPage for
 * that number takes it out and skips reading and validation if the page is still current. The
 * slots are atomics that are emptied by exchange, so a hold has one owner at a time.
 */
#include "engine/btree/QLVBTreePageAccess.h"

#include "engine/base/QLVException.h"
#include "engine/btree/QLVBTreeMessages.h"
#include "engine/btree/QLVBTreePageSource.h"
#include "engine/btree/QLVKeyPath.h"

namespace qlv {

TQLVBTreePage TQLVBTreePageAccess::AddIndexPage(int32_t sessionID, int32_t level) {
  TQLVPage* page = LTableData.AddPage(sessionID, TQLVDBStateType::dbstIndex, LTableData.TableState(), false);
  return TQLVBTreePage(*this, page, level, false);
}

namespace {

// The bits of a page address that alignment leaves zero. They carry the level: for an alignment of
// 64 the mask is 63, and an address ending in 0x40 with level 3 is stored ending in 0x43.
constexpr uintptr_t kLevelBits = alignof(TQLVPage) - 1;
static_assert(kMaxKeyPathItems <= static_cast<int32_t>(alignof(TQLVPage)), "a level fits below a page's address");

}  // namespace

TQLVBTreePageAccess::~TQLVBTreePageAccess() { DropKeptNodes(); }

TQLVBTreePage TQLVBTreePageAccess::GetIndexPage(int32_t sessionID, int32_t pageNo, int32_t level, bool keepLeaf) {
  const uint32_t state = LTableData.TableState();
  // A leaf root goes through the node slots even with `keepLeaf`, because level 0 is excluded
  // here. KeepNodePage chooses by the same rule; if the two differed, a kept page would not be
  // found again.
  std::atomic<uintptr_t>& slot = keepLeaf && level > 0 ? FKeptLeaf : FKeptNodes[static_cast<uint32_t>(pageNo) % kKeptNodeSlots];
  if (slot.load(std::memory_order_relaxed) != 0) {
    // The exchange transfers the hold from the slot to this call. From here the page must end up
    // in a page object or go back through PutPage.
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
  // Raised before the read, so a chain of child links that runs in a circle ends here instead of
  // descending without end.
  if (level >= kMaxKeyPathItems) RaiseQLV(20085, msg::SIndexTooDeep, {kMaxKeyPathItems, pageNo});
  TQLVPage* page = LTableData.GetPage(sessionID, pageNo, TQLVDBStateType::dbstIndex, state, true, false, false);
  // The root and the nodes above the leaves are kept: what GetPage just
  // gave is current, and the next use asks again. A page that fails its
  // check is given back by the constructor.
  const bool keep = (level == 0 || page->PageBuffer()[1] == 0 || keepLeaf) && LTableData.KeepsPages();
  return TQLVBTreePage(*this, page, level, true, keep);
}

void TQLVBTreePageAccess::PutIndexPage(TQLVPage* page) { LTableData.PutPage(page); }

void TQLVBTreePageAccess::KeepNodePage(TQLVPage* page, int32_t level) {
  std::atomic<uintptr_t>& slot = level > 0 && page->PageBuffer()[1] != 0
                                     ? FKeptLeaf
                                     : FKeptNodes[static_cast<uint32_t>(page->PageNo()) % kKeptNodeSlots];
  const uintptr_t word = reinterpret_cast<uintptr_t>(page) | static_cast<uintptr_t>(level);
  // The page displaced from the slot still carries its hold, which has to be given back here or it
  // would stay held.
  if (const uintptr_t before = slot.exchange(word, std::memory_order_acq_rel))
    LTableData.PutPage(reinterpret_cast<TQLVPage*>(before & ~kLevelBits));
}

void TQLVBTreePageAccess::DropKeptNodes() noexcept {
  const auto drop = [this](std::atomic<uintptr_t>& slot) {
    const uintptr_t word = slot.exchange(0, std::memory_order_acq_rel);
    if (word == 0) return;
    try {
      LTableData.PutPage(reinterpret_cast<TQLVPage*>(word & ~kLevelBits));
    } catch (...) {
      // Only a table without a cache refuses; it kept no page then.
    }
  };
  for (std::atomic<uintptr_t>& slot : FKeptNodes) drop(slot);
  drop(FKeptLeaf);
}

void TQLVBTreePageAccess::RemoveIndexPage(int32_t sessionID, int32_t pageNo) {
  LTableData.RemovePage(sessionID, pageNo, TQLVDBStateType::dbstIndex, LTableData.TableState());
}

void TQLVBTreePageAccess::MarkIndexPage(int32_t sessionID, TQLVPage* page) {
  LTableData.UpdatePage(sessionID, page, TQLVDBStateType::dbstIndex, LTableData.TableState(), false);
}

void TQLVBTreePageAccess::RecheckPageNo(int32_t pageNo, int32_t fromPageNo) const {
  const int32_t count = LTableData.PageCountCovering(pageNo);
  FKnownPageCount.store(count, std::memory_order_relaxed);
  if (pageNo < 0 || pageNo >= count || pageNo == fromPageNo)
    RaiseQLV(20084, msg::SIndexInvalidPageLink, {pageNo, fromPageNo, count});
}

int32_t TQLVBTreePageAccess::PageCount() const { return LTableData.PageCount(); }

}  // namespace qlv
