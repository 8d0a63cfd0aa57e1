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

TQLVBTreePage TQLVBTreePageAccess::GetIndexPage(int32_t sessionID, int32_t pageNo, int32_t level) {
  CheckPageNo(pageNo, -1);
  if (level >= kMaxKeyPathItems) RaiseQLV(20085, msg::SIndexTooDeep, {kMaxKeyPathItems, pageNo});
  TQLVPage* page =
      LTableData.GetPage(sessionID, pageNo, TQLVDBStateType::dbstIndex, LTableData.TableState(), true, false, false);
  return TQLVBTreePage(*this, page, level, true);
}

void TQLVBTreePageAccess::PutIndexPage(TQLVPage* page) { LTableData.PutPage(page); }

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
