// How the tree reaches its pages: every call goes to the table's page
// source with the state type dbstIndex and the table's current state stamp.
// The index object owns one; the tree's pages and controllers use it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/btree/QLVBTreePage.h"

namespace qlv {

class TQLVBTreeKeyRef;
class TQLVBTreePageSource;

class TQLVBTreePageAccess {
 public:
  TQLVBTreePageAccess(TQLVBTreePageSource& tableData, const TQLVBTreeKeyRef& keyRef)
      : LTableData(tableData), LKeyRef(keyRef) {}
  // Gives back the kept pages; the table's pages are still there.
  ~TQLVBTreePageAccess();
  TQLVBTreePageAccess(const TQLVBTreePageAccess&) = delete;
  TQLVBTreePageAccess& operator=(const TQLVBTreePageAccess&) = delete;

  // A new page, already one of the session's changes.
  TQLVBTreePage AddIndexPage(int32_t sessionID, int32_t level);
  // An existing page at that depth, validated before it is handed out.
  // 20084 for a number outside the store, 20085 below the deepest level.
  // With `keepLeaf`, a leaf is held afterwards as the kept leaf, in place
  // of the one kept before: the leaf lookups go back to again and again.
  TQLVBTreePage GetIndexPage(int32_t sessionID, int32_t pageNo, int32_t level, bool keepLeaf = false);
  // Called by the page object when it goes.
  void PutIndexPage(TQLVPage* page);
  // Called instead by a page object that may be kept: the hold goes to the
  // page's slot in FKeptNodes (a leaf's to FKeptLeaf), in place of the page
  // kept there before.
  void KeepNodePage(TQLVPage* page, int32_t level);
  // Gives back every kept page.
  void DropKeptNodes() noexcept;
  void RemoveIndexPage(int32_t sessionID, int32_t pageNo);
  void MarkIndexPage(int32_t sessionID, TQLVPage* page);

  // 20084 unless `pageNo` is a page of the store other than `fromPageNo`.
  // Every link of every page visited is checked: a number below the count
  // last asked passes inline.
  void CheckPageNo(int32_t pageNo, int32_t fromPageNo) const {
    if (pageNo != fromPageNo &&
        static_cast<uint32_t>(pageNo) < static_cast<uint32_t>(FKnownPageCount.load(std::memory_order_relaxed)))
      return;
    RecheckPageNo(pageNo, fromPageNo);
  }
  int32_t PageCount() const;
  const TQLVBTreeKeyRef& KeyRef() const { return LKeyRef; }
  // The mean step of an integer key from one leaf entry to the next, as the
  // last leaf searched at both ends showed; 0 before. Only an estimate.
  double LeafKeyStep() const { return FLeafKeyStep.load(std::memory_order_relaxed); }
  void SetLeafKeyStep(double step) const { FLeafKeyStep.store(step, std::memory_order_relaxed); }
  TQLVBTreePageSource& TableData() const { return LTableData; }

 private:
  // CheckPageNo against the store's count asked again.
  void RecheckPageNo(int32_t pageNo, int32_t fromPageNo) const;

  TQLVBTreePageSource& LTableData;
  const TQLVBTreeKeyRef& LKeyRef;
  // The store's page count as last asked. A shared file's count costs a
  // locked header read, so it is asked again only for a number past it; a
  // store that shrank since refuses the read of a page it no longer has.
  mutable std::atomic<int32_t> FKnownPageCount{0};
  mutable std::atomic<double> FLeafKeyStep{0};
  // The root and node pages of the descents before, held from one call to
  // the next: every search passes the few pages of the upper levels. A slot
  // per page number modulo the count holds the page's address with the
  // level it was checked at in its low bits (page objects are aligned far
  // beyond the deepest level). A page is used again only at that level and
  // while it is what the source would give the asking session
  // (IsCurrentForRead): a change of the session's own that copied or freed
  // it, another session's or process's commit, a rollback or a dropped
  // cache is seen by the next search. Enough slots for the node level above
  // the leaves of a table of some 10^6 rows (an index of 40-character texts
  // has some 260 pages there). Taken out by exchange, so two threads never
  // share one.
  static constexpr int32_t kKeptNodeSlots = 512;
  std::array<std::atomic<uintptr_t>, kKeptNodeSlots> FKeptNodes{};
  // One leaf, kept alike, for GetIndexPage with `keepLeaf`.
  std::atomic<uintptr_t> FKeptLeaf{0};
};

}  // namespace qlv
