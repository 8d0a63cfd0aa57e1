// What a B-tree needs of the table whose pages it lives in: the page calls
// of the table's cache, the table's state stamp, its field definitions, its
// page size and the number of its pages. The table object implements it;
// so does the test source over a memory store.
#pragma once

#include <cstdint>

#include "engine/storage/QLVPage.h"

namespace qlv {

class TQLVFieldDefs;

class TQLVBTreePageSource {
 public:
  virtual ~TQLVBTreePageSource() = default;

  // A new page of the session's changes, held once, its number set.
  virtual TQLVPage* AddPage(int32_t sessionID, TQLVDBStateType stateType, uint32_t state, bool doNotUse) = 0;
  // The session's changed copy when it has one, else the shared page; held
  // once more.
  virtual TQLVPage* GetPage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state, bool readPage,
                            bool updatePage, bool makeCopy) = 0;
  virtual void PutPage(TQLVPage* page) = 0;
  // The page becomes one of the session's changes; its buffer may be
  // replaced by a private copy.
  virtual void UpdatePage(int32_t sessionID, TQLVPage* page, TQLVDBStateType stateType, uint32_t state,
                          bool makeCopy) = 0;
  virtual void RemovePage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state) = 0;

  // The stamp passed with every page call.
  virtual uint32_t TableState() const = 0;
  // Whether the table has its field manager, and that manager's field
  // definitions (nil when it has none).
  virtual bool HasFieldManager() const = 0;
  virtual const TQLVFieldDefs* FieldDefs() const = 0;
  virtual int32_t PageSize() const = 0;
  // Every page number of the table is below it.
  virtual int32_t PageCount() const = 0;
  // PageCount as a bound for `pageNo`: a source may answer from a count
  // it saw before when that count covers the number.
  virtual int32_t PageCountCovering(int32_t /*pageNo*/) const { return PageCount(); }
  // Whether `page`, which the caller holds, is still what GetPage would give
  // the session for a read with that state type and stamp, the session
  // making the changes too (see TQLVCache::IsCurrentForSession). A source
  // that cannot tell says no to KeepsPages, and the tree keeps no page
  // between its calls.
  virtual bool KeepsPages() const { return false; }
  virtual bool IsCurrentForRead(const TQLVPage* /*page*/, int32_t /*sessionID*/, TQLVDBStateType /*stateType*/,
                                uint32_t /*state*/) const {
    return false;
  }
};

}  // namespace qlv
