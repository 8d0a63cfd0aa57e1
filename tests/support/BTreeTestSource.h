// A table's pages for the B-tree tests and benchmarks: a table cache over a
// memory store of its own, with the table's field definitions and state.
#pragma once

#include <cstdint>

#include "engine/base/QLVException.h"
#include "engine/btree/QLVBTreePageSource.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVMemoryPageManager.h"

namespace qlv::test {

class MemoryBTreeSource : public TQLVBTreePageSource {
 public:
  MemoryBTreeSource() = default;

  TQLVPage* AddPage(int32_t sessionID, TQLVDBStateType stateType, uint32_t state, bool doNotUse) override {
    if (failAddAfter >= 0 && adds >= failAddAfter) RaiseQLV(99002, "no page to add");
    TQLVPage* page = cache.AddPage(sessionID, stateType, state, doNotUse);
    ++adds;
    return page;
  }
  TQLVPage* GetPage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state, bool readPage,
                    bool updatePage, bool makeCopy) override {
    TQLVPage* page = cache.GetPage(sessionID, pageNo, stateType, state, readPage, updatePage, makeCopy);
    ++gets;
    return page;
  }
  void PutPage(TQLVPage* page) override {
    ++puts;
    cache.PutPage(page);
  }
  void UpdatePage(int32_t sessionID, TQLVPage* page, TQLVDBStateType stateType, uint32_t state,
                  bool makeCopy) override {
    ++updates;
    cache.UpdatePage(sessionID, page, stateType, state, makeCopy);
  }
  void RemovePage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state) override {
    cache.RemovePage(sessionID, pageNo, stateType, state);
  }
  bool KeepsPages() const override { return keepPages; }
  bool IsCurrentForRead(const TQLVPage* page, int32_t sessionID, TQLVDBStateType stateType,
                        uint32_t pageState) const override {
    return keepPages && cache.IsCurrentForSession(page, sessionID, stateType, pageState);
  }
  uint32_t TableState() const override { return state; }
  bool HasFieldManager() const override { return hasFieldManager; }
  const TQLVFieldDefs* FieldDefs() const override { return hasFieldDefs ? &fieldDefs : nullptr; }
  int32_t PageSize() const override { return store.PageSize(); }
  int32_t PageCount() const override { return store.AllocatedPageCount(); }

  // Commit and rollback of the session's pages.
  void Commit() { cache.ApplyChanges(state, TQLVDBStateType::dbstNone, 0); }
  void Rollback() { cache.CancelChanges(); }
  // Pages in use in the store.
  int32_t StorePages() { return store.GetPageCount(); }
  // Every get put back.
  bool Balanced() const { return gets + adds == puts; }

  TQLVMemoryPageManager store;
  TQLVTableCache cache{&store, nullptr};
  TQLVFieldDefs fieldDefs;
  uint32_t state = 1;
  bool hasFieldManager = true;
  bool hasFieldDefs = true;
  // The tree keeps its upper pages between calls, as over a disk table.
  bool keepPages = false;
  int32_t failAddAfter = -1;  // adds beyond this count fail; -1: none
  int64_t adds = 0;
  int64_t gets = 0;
  int64_t puts = 0;
  int64_t updates = 0;
};

}  // namespace qlv::test
