// How the tree reaches its pages: every call goes to the table's page
// source with the state type dbstIndex and the table's current state stamp.
// The index object owns one; the tree's pages and controllers use it.
#pragma once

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
  TQLVBTreePageAccess(const TQLVBTreePageAccess&) = delete;
  TQLVBTreePageAccess& operator=(const TQLVBTreePageAccess&) = delete;

  // A new page, already one of the session's changes.
  TQLVBTreePage AddIndexPage(int32_t sessionID, int32_t level);
  // An existing page at that depth, validated before it is handed out.
  // 20084 for a number outside the store, 20085 below the deepest level.
  TQLVBTreePage GetIndexPage(int32_t sessionID, int32_t pageNo, int32_t level);
  // Called by the page object when it goes.
  void PutIndexPage(TQLVPage* page);
  void RemoveIndexPage(int32_t sessionID, int32_t pageNo);
  void MarkIndexPage(int32_t sessionID, TQLVPage* page);

  // 20084 unless `pageNo` is a page of the store other than `fromPageNo`.
  void CheckPageNo(int32_t pageNo, int32_t fromPageNo) const;
  int32_t PageCount() const;
  const TQLVBTreeKeyRef& KeyRef() const { return LKeyRef; }
  TQLVBTreePageSource& TableData() const { return LTableData; }

 private:
  TQLVBTreePageSource& LTableData;
  const TQLVBTreeKeyRef& LKeyRef;
  // The store's page count as last asked. A shared file's count costs a
  // locked header read, so it is asked again only for a number past it; a
  // store that shrank since refuses the read of a page it no longer has.
  mutable std::atomic<int32_t> FKnownPageCount{0};
};

}  // namespace qlv
