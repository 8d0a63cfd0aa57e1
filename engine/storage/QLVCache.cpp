#include "engine/storage/QLVCache.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/storage/QLVCacheClock.h"
#include "engine/storage/QLVCacheManagerThread.h"
#include "engine/storage/QLVPageManager.h"

namespace qlv {

namespace {

// Frees a page made here that never reached a list or a holder.
struct UnlinkedPage {
  void operator()(TQLVPage* page) const { delete page; }
};
using UnlinkedPagePtr = std::unique_ptr<TQLVPage, UnlinkedPage>;

// A touch asks for a few lines at most: more would crowd out what the
// processor fetches for the pages around it.
constexpr int32_t kMaxTouchBytes = 512;

// At most this many pages in one batch of a commit's writes (1 MiB of 4 KiB
// pages).
constexpr size_t kPagesPerWrite = 256;

// A page asked for at random is mostly in no processor cache: its first
// bytes, and those its reader goes to, are fetched while the hold waits for
// the object. Only a hint: `buffer` (a list's hint, maybe nil) is not read
// through. Inlined by force: a call to a function that only prefetches may
// be dropped as one without effect.
[[gnu::always_inline]] inline void PrefetchPageBytes(const uint8_t* buffer, int32_t headerSize, TQLVPageTouch touch) {
  if (buffer == nullptr) return;
  __builtin_prefetch(buffer);
  if (touch.Then >= 0) {
    const uintptr_t then = reinterpret_cast<uintptr_t>(buffer) + headerSize + touch.Then;
    __builtin_prefetch(reinterpret_cast<const void*>(then));
    __builtin_prefetch(reinterpret_cast<const void*>(then + 64));
  }
  if (touch.Offset < 0) return;
  const uintptr_t from = reinterpret_cast<uintptr_t>(buffer) + headerSize + touch.Offset;
  const uintptr_t to = from + static_cast<uintptr_t>(std::clamp(touch.Bytes, 0, kMaxTouchBytes));
  for (uintptr_t line = from & ~uintptr_t{63}; line < to; line += 64)
    __builtin_prefetch(reinterpret_cast<const void*>(line));
}

}  // namespace

// ---- Life ----

TQLVCache::TQLVCache(TQLVPageManager* pageManager) : LPageManager(pageManager) {
  // A table's open looks for its pages among a parent's by these numbers.
  FSharedPages.TrackTableIDs();
}

TQLVCache::~TQLVCache() { Shutdown(); }

void TQLVCache::Shutdown() noexcept {
  if (FRegistered.exchange(false)) UnregisterCache(this);
  try {
    CancelChanges();
  } catch (...) {
    // a store that fails while its cache goes keeps its numbers
  }
  try {
    ClearAllSharedPages();
  } catch (...) {
    // a lock time-out leaves the pages to the process's end
  }
}

TQLVPage* TQLVCache::CreatePage(int32_t pageNo, TQLVDBStateType stateType, TQLVPageList* parent, uint32_t state,
                                bool forRead) {
  UnlinkedPagePtr page(new TQLVPage(LPageManager, this));
  page->SetPageNo(pageNo);
  if (forRead && (LPageManager->DiskPageManager() || parent == &FUpdatedPages)) {
    // A disk read, and a read or copy into a session's own page, writes the
    // whole buffer (a failed one drops the page), so setting it up first, or
    // copying a store's block into it, would be work thrown away.
    page->AllocPageBufferForRead();
  } else if (parent == &FUpdatedPages) {
    LPageManager->InitOwnPage(page.get());
  } else {
    LPageManager->InitPage(page.get());
  }
  page->SetState(state);
  page->SetStateType(stateType);
  page->SetParent(parent);
  page->SetTableID(-1);
  page->SetUpdated(parent != &FSharedPages);
  // A page made for a read is held until its PutPage stamps it; every other
  // may enter a list unheld, so the sweep must see it as fresh.
  if (!forRead) page->SetLastAccessTime(CacheStampTicks());
  return page.release();
}

TQLVPage* TQLVCache::CreateUpdatedPage(int32_t pageNo, TQLVDBStateType stateType, uint32_t state, bool forRead) {
  UnlinkedPagePtr page(CreatePage(pageNo, stateType, &FUpdatedPages, state, forRead));
  page->MakeBufferOwn();
  return page.release();
}

// The access time is set when the hold ends: while held, a page is never
// idle, so the clock is read once per use.
void TQLVCache::Hold(TQLVPage* page) { page->AddHold(); }

void TQLVCache::CopyPage(TQLVPage* source, TQLVPage* target) {
  // A target that borrows a store's block gets its own buffer: the block
  // holds committed bytes only. The copy fills all of it, so the block's
  // bytes are not copied there first.
  if (!target->PageBuffer() || !target->OwnBuffer()) target->AllocPageBufferForRead();
  source->Lock();
  if (source->PageBuffer() != target->PageBuffer())
    std::memcpy(target->PageBuffer(), source->PageBuffer(), static_cast<size_t>(source->PageSize()));
  target->SetState(source->State());
  target->SetStateType(source->StateType());
  source->Unlock();
  target->SetLastAccessTime(CacheStampTicks());
}

// ---- Starting a change ----

void TQLVCache::BeginModification(int32_t sessionID, TQLVDBStateType stateType, uint32_t state) {
  // A change sees the table's pages where it always did: a commit stamps
  // them again, and frees or reuses their numbers, in this cache's lists.
  if (FParentPagesPending.load(std::memory_order_acquire)) AdoptAllFromParent();
  std::lock_guard<std::mutex> guard(FBeginMutex);
  FModifications.fetch_add(1, std::memory_order_acq_rel);
  int32_t active = FActiveSessionID.load(std::memory_order_acquire);
  if (active != -1 && active != sessionID) {
    RaiseQLV(11828, msg::SModificationAlreadyStarted,
             {sessionID, active, static_cast<int32_t>(stateType), state, ClassName(), AddressText(this)});
  }
  // Only the session that is or just became active gets here, and the
  // commit that reads these runs in that session too.
  if (stateType == TQLVDBStateType::dbstTableMetaData) {
    FState2 = state;
  } else {
    FState1 = state;
  }
  FActiveSessionID.store(sessionID, std::memory_order_release);
}

bool TQLVCache::UpdatePageState(TQLVPage* page, uint32_t state1, uint32_t state2, TQLVDBStateType stateType2) const {
  bool keep;
  uint32_t newState;
  if (stateType2 != TQLVDBStateType::dbstNone && stateType2 == page->StateType()) {
    keep = page->Updated() || page->State() == state2 || page->State() == FState2;
    newState = state2;
  } else {
    keep = page->Updated() || page->State() == state1 || page->State() == FState1;
    newState = state1;
  }
  if (keep) page->SetState(newState);
  return keep;
}

// ---- Reading and holding ----

TQLVPage* TQLVCache::GetPage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state,
                             bool readPage, bool updatePage, bool makeCopy, TQLVPageTouch touch) {
  // Checked before a change starts, so a bad call never leaves a session
  // active.
  if ((makeCopy && !updatePage) || sessionID == -1) RaiseQLV(11801, msg::SCacheInvalidParameters, {pageNo, sessionID});
  if (updatePage) BeginModification(sessionID, stateType, state);

  if (sessionID == ActiveSessionID()) {
    TQLVSharedPagesReadGuard lock(FActiveSync);
    const uint8_t* buffer = nullptr;
    TQLVPage* page = FUpdatedPages.Find(pageNo, buffer);
    PrefetchPageBytes(buffer, LPageManager->PageHeaderSize(), touch);
    if (page && !page->Deleted()) {
      Hold(page);
      return page;
    }
    // A number this session freed is not its page any more; read from the
    // store, it would publish an object that outlives the number.
    int32_t index = FDeletedPages.Find(pageNo);
    if (index >= 0) RaiseQLV(11807, msg::SPageAlreadyExists, {pageNo, index});
  }

  TQLVPage* found = nullptr;
  {
    TQLVSharedPagesReadGuard lock(FSharedSync);
    const uint8_t* buffer = nullptr;
    found = FSharedPages.Find(pageNo, buffer);
    if (found) {
      PrefetchPageBytes(buffer, LPageManager->PageHeaderSize(), touch);
      Hold(found);
    }
  }
  if (!found && FParentPagesPending.load(std::memory_order_acquire)) found = AdoptFromParent(pageNo);

  if (found) {
    if (readPage && (found->State() != state || found->StateType() != stateType))
      found = ReadAgain(found, stateType, state);
    if (!updatePage) return found;
    try {
      return TakeForUpdate(found, sessionID, pageNo, stateType, state, makeCopy);
    } catch (...) {
      PutPage(found);
      throw;
    }
  }

  // Not in the cache: make it.
  UnlinkedPagePtr page(updatePage ? CreateUpdatedPage(pageNo, stateType, state, readPage)
                                  : CreatePage(pageNo, stateType, &FSharedPages, state, readPage));
  if (readPage) {
    // A store that lends its blocks has the bytes already: they come in
    // while the read and the listing take their locks.
    PrefetchPageBytes(page->PageBuffer(), LPageManager->PageHeaderSize(), touch);
    LPageManager->DirectReadPage(page.get());
    if (updatePage) page->MakeBufferOwn();
  }
  if (updatePage) {
    TQLVThreadSyncGuard active(FActiveSync, true);
    if (makeCopy) {
      UnlinkedPagePtr sharedCopy(CreatePage(pageNo, stateType, &FSharedPages, state, false));
      CopyPage(page.get(), sharedCopy.get());
      TQLVThreadSyncGuard shared(FSharedSync, true);
      if (!FSharedPages.FindOrInsert(pageNo, sharedCopy.get(), sharedCopy->PageBuffer())) {
        NoteShared(sharedCopy.get());
        sharedCopy.release()->AddLink();
      }
    }
    EnterUpdated(page.get(), sessionID, false);
    return page.release();
  }

  TQLVThreadSyncGuard shared(FSharedSync, true);
  if (TQLVPage* other = FSharedPages.FindOrInsert(pageNo, page.get(), page->PageBuffer())) {
    // Another reader made it first.
    Hold(other);
    return other;
  }
  NoteShared(page.get());
  // Listed and held in one plain store: no other thread sees the page
  // before the write lock is released.
  page->SetListedAndHeldOnce();
  return page.release();
}

TQLVPage* TQLVCache::ReadAgain(TQLVPage* stale, TQLVDBStateType stateType, uint32_t state) {
  const int32_t pageNo = stale->PageNo();
  UnlinkedPagePtr fresh;
  try {
    fresh.reset(CreatePage(pageNo, stateType, &FSharedPages, state, true));
    LPageManager->DirectReadPage(fresh.get());
  } catch (...) {
    {
      TQLVThreadSyncGuard lock(FSharedSync, true);
      int32_t pos = FSharedPages.IndexOfKey(pageNo);
      if (pos >= 0 && FSharedPages.GetValue(pos) == stale) {
        FSharedPages.DeleteAt(pos);
        stale->SetParent(nullptr);
        TQLVPage::ReleaseLink(stale);
      }
    }
    PutPage(stale);
    throw;
  }
  TQLVPage* result = fresh.get();
  {
    TQLVThreadSyncGuard lock(FSharedSync, true);
    int32_t pos = FSharedPages.IndexOfKey(pageNo);
    TQLVPage* listed = pos >= 0 ? FSharedPages.GetValue(pos) : nullptr;
    if (listed == stale || listed == nullptr) {
      // The new object takes the old one's place; holders of the old one
      // keep its bytes.
      if (listed != nullptr) {
        FSharedPages.SetValue(pos, fresh.get(), fresh->PageBuffer());
        stale->SetParent(nullptr);
        TQLVPage::ReleaseLink(stale);
      } else {
        FSharedPages.Insert(pageNo, fresh.get(), fresh->PageBuffer());
      }
      NoteShared(fresh.get());
      fresh.release()->SetListedAndHeldOnce();
    } else if (listed->State() == state && listed->StateType() == stateType) {
      // Another reader, or a commit, listed a current one meanwhile.
      Hold(listed);
      result = listed;
    } else {
      // A page listed meanwhile under another stamp may be newer than what
      // was read here: it stays, and this read is the caller's alone.
      fresh->SetParent(nullptr);
      Hold(fresh.release());
    }
  }
  PutPage(stale);
  return result;
}

TQLVPage* TQLVCache::TakeForUpdate(TQLVPage* found, int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType,
                                   uint32_t state, bool makeCopy) {
  TQLVThreadSyncGuard active(FActiveSync, true);
  if (TQLVPage* mine = FUpdatedPages.Find(pageNo)) {
    // Taken by this session meanwhile.
    Hold(mine);
    PutPage(found);
    return mine;
  }
  if (makeCopy) {
    UnlinkedPagePtr copy(CreateUpdatedPage(pageNo, stateType, state, true));
    CopyPage(found, copy.get());
    EnterUpdated(copy.get(), sessionID, false);
    PutPage(found);
    return copy.release();
  }
  TQLVThreadSyncGuard shared(FSharedSync, true);
  int32_t pos = FSharedPages.IndexOfKey(pageNo);
  bool linked = pos >= 0 && FSharedPages.GetValue(pos) == found;
  if (found->UseCount() > 1) {
    // Other sessions hold the shared object: they keep it unchanged, and
    // later readers go to the store.
    UnlinkedPagePtr copy(CreateUpdatedPage(pageNo, stateType, state, true));
    CopyPage(found, copy.get());
    EnterUpdated(copy.get(), sessionID, false);
    if (linked) {
      FSharedPages.DeleteAt(pos);
      found->SetParent(nullptr);
      TQLVPage::ReleaseLink(found);
    }
    PutPage(found);
    return copy.release();
  }
  found->MakeBufferOwn();
  // Into the updated list first: a refusal leaves both lists as they were.
  FUpdatedPages.Insert(pageNo, found, found->PageBuffer());
  if (linked) {
    FSharedPages.DeleteAt(pos);
  } else {
    found->AddLink();
  }
  found->SetUpdated(true);
  found->SetParent(&FUpdatedPages);
  found->SetSessionID(sessionID);
  return found;
}

void TQLVCache::EnterUpdated(TQLVPage* page, int32_t sessionID, bool doNotUse) {
  page->SetSessionID(sessionID);
  page->SetUpdated(true);
  page->SetParent(&FUpdatedPages);
  FUpdatedPages.Insert(page->PageNo(), page, page->PageBuffer());
  page->AddLink();
  if (!doNotUse) Hold(page);
}

void TQLVCache::PutPage(TQLVPage* page) {
  if (!page) return;
  page->SetLastAccessTime(CacheStampTicks());
  if (page->Deleted() && page->UseCount() == 1) {
    // The last hold of a page its session freed: out of the list first, so
    // the drop below frees it.
    TQLVThreadSyncGuard lock(FActiveSync, true);
    if (page->UseCount() == 1) DropUpdatedPage(page);
  }
  TQLVPage::DropHold(page);  // more puts than gets drop nothing
}

void TQLVCache::DropUpdatedPage(TQLVPage* page) {
  int32_t pos = FUpdatedPages.IndexOfKey(page->PageNo());
  if (pos >= 0 && FUpdatedPages.GetValue(pos) == page) {
    FUpdatedPages.DeleteAt(pos);
    page->SetParent(nullptr);
    TQLVPage::ReleaseLink(page);
  }
}

void TQLVCache::UpdatePage(int32_t sessionID, TQLVPage* page, TQLVDBStateType stateType, uint32_t state,
                           bool makeCopy) {
  BeginModification(sessionID, stateType, state);
  TQLVThreadSyncGuard active(FActiveSync, true);
  int32_t pageNo = page->PageNo();
  if (FUpdatedPages.Find(pageNo) == page) return;

  UnlinkedPagePtr copy;
  if (makeCopy) {
    copy.reset(CreatePage(pageNo, page->StateType(), &FSharedPages, page->State(), false));
    CopyPage(page, copy.get());
  }
  page->MakeBufferOwn();
  TQLVPage* dropped = nullptr;
  {
    TQLVThreadSyncGuard shared(FSharedSync, true);
    int32_t pos = FSharedPages.IndexOfKey(pageNo);
    TQLVPage* old = pos >= 0 ? FSharedPages.GetValue(pos) : nullptr;
    bool linked = old == page;
    if (copy) NoteShared(copy.get());
    if (copy && pos < 0) FSharedPages.Insert(pageNo, copy.get(), copy->PageBuffer());
    try {
      // Refused for a number the session has another page of; nothing has
      // changed then.
      FUpdatedPages.Insert(pageNo, page, page->PageBuffer());
    } catch (...) {
      if (copy && pos < 0) FSharedPages.DeleteAt(FSharedPages.IndexOfKey(pageNo));
      throw;
    }
    if (copy) {
      if (pos >= 0) FSharedPages.SetValue(pos, copy.get(), copy->PageBuffer());
      copy.release()->AddLink();
    } else if (pos >= 0) {
      FSharedPages.DeleteAt(pos);
    }
    if (old && !linked) dropped = old;
    page->SetSessionID(sessionID);
    page->SetUpdated(true);
    page->SetParent(&FUpdatedPages);
    if (!linked) page->AddLink();
  }
  if (dropped) {
    dropped->SetParent(nullptr);
    TQLVPage::ReleaseLink(dropped);
  }
}

// ---- New and freed pages ----

TQLVPage* TQLVCache::AddPage(int32_t sessionID, TQLVDBStateType stateType, uint32_t state, bool doNotUse) {
  BeginModification(sessionID, stateType, state);
  TQLVThreadSyncGuard active(FActiveSync, true);
  int32_t pageNo = -1;
  for (int32_t i = FDeletedPages.ItemCount() - 1; i >= 0; --i) {
    int32_t candidate = FDeletedPages.GetItem(i);
    if (!FUpdatedPages.Find(candidate)) {
      pageNo = candidate;
      FDeletedPages.DeleteByPosition(i);
      break;
    }
  }
  const bool reused = pageNo >= 0;
  if (!reused) {
    pageNo = LPageManager->DirectAddPage();
    FAddedPages.Append(pageNo);
  }
  try {
    UnlinkedPagePtr page(CreateUpdatedPage(pageNo, stateType, state, false));
    EnterUpdated(page.get(), sessionID, doNotUse);
    return page.release();
  } catch (...) {
    // A freed number stays free for the session; a new one is among the
    // added ones, which the rollback gives back.
    if (reused) FDeletedPages.Insert(pageNo, true);
    throw;
  }
}

void TQLVCache::AddPages(TQLVPageArray& pages, int32_t numPagesToAdd, bool consecutiveOrder, int32_t sessionID,
                         TQLVDBStateType stateType, uint32_t state, bool doNotUse) {
  if (numPagesToAdd <= 0) return;
  BeginModification(sessionID, stateType, state);
  TQLVThreadSyncGuard active(FActiveSync, true);
  TQLVPageArray reused;
  int32_t rest = numPagesToAdd;
  if (!consecutiveOrder && FDeletedPages.ItemCount() > 0) {
    int32_t start = pages.ItemCount();
    int32_t moved = pages.MoveFrom(FDeletedPages, numPagesToAdd);
    try {
      for (int32_t i = start; i < start + moved;) {
        int32_t pageNo = pages.GetItem(i);
        if (FUpdatedPages.Find(pageNo)) {
          FDeletedPages.Insert(pageNo, true);
          pages.DeleteByPosition(i);
          --moved;
          continue;
        }
        UnlinkedPagePtr page(CreateUpdatedPage(pageNo, stateType, state, false));
        EnterUpdated(page.get(), sessionID, doNotUse);
        page.release();
        reused.Insert(pageNo, true);
        ++i;
      }
    } catch (...) {
      for (int32_t i = pages.ItemCount() - 1; i >= start; --i) {
        int32_t pageNo = pages.GetItem(i);
        if (TQLVPage* page = FUpdatedPages.Find(pageNo); page && reused.Find(pageNo) >= 0) {
          if (!doNotUse) TQLVPage::DropHold(page);
          DropUpdatedPage(page);
        }
        FDeletedPages.Insert(pageNo, true);
      }
      pages.SetSize(start);
      throw;
    }
    rest -= moved;
  }
  if (rest <= 0) return;
  int32_t start = pages.ItemCount();
  int32_t entered = start;
  bool recorded = false;
  try {
    LPageManager->InternalAddPages(pages, rest, consecutiveOrder);
    for (int32_t i = start; i < pages.ItemCount(); ++i) FAddedPages.Append(pages.GetItem(i));
    recorded = true;
    for (; entered < pages.ItemCount(); ++entered) {
      UnlinkedPagePtr page(CreateUpdatedPage(pages.GetItem(entered), stateType, state, false));
      EnterUpdated(page.get(), sessionID, doNotUse);
      page.release();
    }
  } catch (...) {
    // The new numbers stay among the added ones for the rollback; their
    // pages go, and the caller's list is as it was.
    for (int32_t i = start; i < entered; ++i) {
      if (TQLVPage* page = FUpdatedPages.Find(pages.GetItem(i))) {
        if (!doNotUse) TQLVPage::DropHold(page);
        DropUpdatedPage(page);
      }
    }
    if (!recorded) {
      // the store raised after handing out some numbers
      for (int32_t i = start; i < pages.ItemCount(); ++i) FAddedPages.Insert(pages.GetItem(i), true);
    }
    pages.SetSize(start);
    for (int32_t i = 0; i < reused.ItemCount(); ++i) {
      int32_t pageNo = reused.GetItem(i);
      if (TQLVPage* page = FUpdatedPages.Find(pageNo)) {
        if (!doNotUse) TQLVPage::DropHold(page);
        DropUpdatedPage(page);
      }
      pages.Delete(pageNo);
      FDeletedPages.Insert(pageNo, true);
    }
    throw;
  }
}

void TQLVCache::RemovePage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state) {
  BeginModification(sessionID, stateType, state);
  TQLVThreadSyncGuard active(FActiveSync, true);
  int32_t index = FDeletedPages.Find(pageNo);
  if (index >= 0) RaiseQLV(11807, msg::SPageAlreadyExists, {pageNo, index});
  if (TQLVPage* page = FUpdatedPages.Find(pageNo)) {
    if (page->UseCount() <= 0) {
      DropUpdatedPage(page);
    } else {
      page->SetDeleted(true);
    }
  }
  // A number this session allocated stays among the added ones, so that a
  // rollback gives it back to the store.
  FDeletedPages.Insert(pageNo, true);
}

void TQLVCache::RemovePages(TQLVPageArray& pages, int32_t sessionID, TQLVDBStateType stateType, uint32_t state,
                            int32_t numPagesFromEnd) {
  int32_t count = pages.ItemCount();
  if (count == 0) return;
  BeginModification(sessionID, stateType, state);
  TQLVThreadSyncGuard active(FActiveSync, true);
  int32_t first = (numPagesFromEnd <= 0 || numPagesFromEnd >= count) ? 0 : count - numPagesFromEnd;
  for (int32_t i = first; i < count; ++i) {
    int32_t index = FDeletedPages.Find(pages.GetItem(i));
    if (index >= 0) RaiseQLV(11846, msg::SPageAlreadyExists, {pages.GetItem(i), index});
  }
  for (int32_t i = first; i < count; ++i) {
    if (TQLVPage* page = FUpdatedPages.Find(pages.GetItem(i))) {
      if (page->UseCount() <= 0) {
        DropUpdatedPage(page);
      } else {
        page->SetDeleted(true);
      }
    }
  }
  FDeletedPages.AppendFrom(pages, count - first);
}

// ---- Commit and rollback ----

void TQLVCache::WriteOutUpdatedPages(uint32_t state1, TQLVDBStateType stateType2, uint32_t state2,
                                     uint64_t named) {
  // In page order; each page leaves the updated list once it is written,
  // so a failing write leaves that page and the rest with the session.
  // A store that can takes the pages in batches, consecutive or not (an
  // encrypting store codes a batch side by side), and tells how many of a
  // batch it wrote before a write failed.
  const std::vector<std::pair<int32_t, TQLVPage*>> pages = UpdatedInPageOrder();
  const uint32_t now = CacheStampTicks();
  // Kept between calls: the database's own cache writes out a page or
  // two at every allocation of pages.
  std::vector<TQLVPage*>& batch = FWriteBatch;
  batch.clear();
  const size_t maxBatch = LPageManager->WritesPagesTogether() ? kPagesPerWrite : 1;
  const auto publish = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      TQLVPage* page = batch[i];
      const int32_t pageNo = page->PageNo();
      FUpdatedPages.DeleteAt(FUpdatedPages.IndexOfKey(pageNo));
      UpdatePageState(page, state1, state2, stateType2);
      page->SetLastAccessTime(now);
      page->SetUpdated(false);
      page->SetParent(&FSharedPages);
      int32_t pos = FSharedPages.IndexOfKey(pageNo);
      if (pos >= 0) {
        TQLVPage* old = FSharedPages.GetValue(pos);
        FSharedPages.SetValue(pos, page, page->PageBuffer());
        old->SetParent(nullptr);
        TQLVPage::ReleaseLink(old);
      } else {
        FSharedPages.Insert(pageNo, page, page->PageBuffer());
      }
      NoteShared(page);
    }
  };
  const auto writeBatch = [&] {
    if (batch.empty()) return;
    size_t written = 0;
    try {
      if (maxBatch == 1) {
        LPageManager->DirectWritePage(batch.front());
        written = 1;
      } else {
        LPageManager->DirectWritePages(batch, written, named);
      }
    } catch (...) {
      publish(written);
      throw;
    }
    publish(batch.size());
    batch.clear();
  };
  for (const auto& [pageNo, page] : pages) {
    if (page->Deleted()) {
      writeBatch();
      FUpdatedPages.DeleteAt(FUpdatedPages.IndexOfKey(pageNo));
      page->SetParent(nullptr);
      TQLVPage::ReleaseLink(page);
      continue;
    }
    batch.push_back(page);
    if (batch.size() >= maxBatch) writeBatch();
  }
  writeBatch();
}

const std::vector<std::pair<int32_t, TQLVPage*>>& TQLVCache::UpdatedInPageOrder() {
  // A commit asks three times over a list that has not changed between:
  // the last order stands while it holds as many pages as the list and each
  // of them is still the list's page of its number (numbers are unique, so
  // then it names the whole list). A look-up each costs less than a sort.
  std::vector<std::pair<int32_t, TQLVPage*>>& pages = FUpdatedInOrder;
  if (pages.size() == static_cast<size_t>(FUpdatedPages.ItemCount()) &&
      std::all_of(pages.begin(), pages.end(), [this](const auto& p) { return FUpdatedPages.Find(p.first) == p.second; })) {
    return pages;
  }
  pages.clear();
  pages.reserve(static_cast<size_t>(FUpdatedPages.ItemCount()));
  for (int32_t i = 0; i < FUpdatedPages.ItemCount(); ++i)
    pages.emplace_back(FUpdatedPages.GetKey(i), FUpdatedPages.GetValue(i));
  std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return pages;
}

std::vector<int32_t> TQLVCache::PagesToWriteLocked() {
  std::vector<int32_t> pageNos;
  pageNos.reserve(static_cast<size_t>(FUpdatedPages.ItemCount()));
  for (const auto& [pageNo, page] : UpdatedInPageOrder())
    if (!page->Deleted()) pageNos.push_back(pageNo);
  return pageNos;
}

std::vector<int32_t> TQLVCache::PagesToWrite() {
  TQLVThreadSyncGuard active(FActiveSync, true);
  return PagesToWriteLocked();
}

uint64_t TQLVCache::PrepareWritesLocked(std::span<const TQLVPagePart> parts) {
  // Only a store on disk does anything with them.
  if (!LPageManager->DiskPageManager()) return 0;
  std::vector<TQLVPage*> pages;
  for (const auto& [pageNo, page] : UpdatedInPageOrder())
    if (!page->Deleted()) pages.push_back(page);
  if (pages.empty() && parts.empty()) return 0;
  return LPageManager->PrepareWrites(std::span<TQLVPage* const>(pages), parts);
}

void TQLVCache::PrepareWrites(std::span<const TQLVPagePart> parts) {
  TQLVThreadSyncGuard active(FActiveSync, true);
  FNamed = 0;
  FNamed = PrepareWritesLocked(parts);
  FNamedModifications = Modifications();
  FNamedVersions = FVersions.load(std::memory_order_acquire);
}

void TQLVCache::ApplyChanges(uint32_t state1, TQLVDBStateType stateType2, uint32_t state2) {
  if (ActiveSessionID() == -1) return;
  TQLVThreadSyncGuard active(FActiveSync, true);
  TQLVThreadSyncGuard shared(FSharedSync, true);
  // The pages PrepareWrites named are named still when no page was taken
  // for a change since, in the same frame of the store: naming them again
  // would compare each with the file once more.
  uint64_t named = FNamed;
  FNamed = 0;
  if (named != 0 && !(FNamedModifications == Modifications() &&
                      FNamedVersions == FVersions.load(std::memory_order_acquire) &&
                      LPageManager->NamedFrameOpen(named)))
    named = 0;
  FVersions.fetch_add(1, std::memory_order_acq_rel);
  if (named == 0) named = PrepareWritesLocked({});
  WriteOutUpdatedPages(state1, stateType2, state2, named);
  // Every page of the order has gone out: its memory goes too.
  std::vector<std::pair<int32_t, TQLVPage*>>().swap(FUpdatedInOrder);

  if (FDeletedPages.ItemCount() > 0) {
    try {
      LPageManager->InternalRemovePages(FDeletedPages, 0);
    } catch (...) {
      // the numbers stay allocated in the store; nothing else depends on it
    }
    for (int32_t i = 0; i < FDeletedPages.ItemCount(); ++i) {
      int32_t pos = FSharedPages.IndexOfKey(FDeletedPages.GetItem(i));
      if (pos < 0) continue;
      TQLVPage* old = FSharedPages.GetValue(pos);
      FSharedPages.DeleteAt(pos);
      old->SetParent(nullptr);
      TQLVPage::ReleaseLink(old);
    }
  }
  FDeletedPages.Clear();
  FAddedPages.Clear();

  // Every page stamped `state1`, the stamp each of them would get: none
  // changes, none goes.
  const bool oneStamp = stateType2 == TQLVDBStateType::dbstNone || state2 == state1;
  if (!(oneStamp && FSharedStampKnown && FSharedStamp == state1)) {
    for (int32_t i = FSharedPages.ItemCount() - 1; i >= 0; --i) {
      TQLVPage* page = FSharedPages.GetValue(i);
      if (UpdatePageState(page, state1, state2, stateType2)) {
        page->SetUpdated(false);
      } else {
        FSharedPages.DeleteAt(i);
        page->SetParent(nullptr);
        TQLVPage::ReleaseLink(page);
      }
    }
    FSharedStampKnown = oneStamp;
    FSharedStamp = state1;
  }
  std::lock_guard<std::mutex> guard(FBeginMutex);
  FActiveSessionID.store(-1, std::memory_order_release);
}

void TQLVCache::CancelChanges() {
  if (ActiveSessionID() == -1) return;
  TQLVThreadSyncGuard active(FActiveSync, true);
  TQLVThreadSyncGuard shared(FSharedSync, true);
  CancelChangesLocked();
}

void TQLVCache::CancelChangesLocked() {
  FVersions.fetch_add(1, std::memory_order_acq_rel);
  {
    std::lock_guard<std::mutex> guard(FBeginMutex);
    FActiveSessionID.store(-1, std::memory_order_release);
  }
  // Another session may have read a number allocated here; once the number
  // is free again, that object would stand for a page that is not there.
  for (int32_t i = 0; i < FAddedPages.ItemCount(); ++i) {
    int32_t pos = FSharedPages.IndexOfKey(FAddedPages.GetItem(i));
    if (pos < 0) continue;
    TQLVPage* stale = FSharedPages.GetValue(pos);
    FSharedPages.DeleteAt(pos);
    stale->SetParent(nullptr);
    TQLVPage::ReleaseLink(stale);
  }
  try {
    LPageManager->InternalRemovePages(FAddedPages, 0);
  } catch (...) {
    // the numbers stay allocated; the rollback itself goes on
  }
  FAddedPages.Clear();
  FDeletedPages.Clear();
  for (int32_t i = FUpdatedPages.ItemCount() - 1; i >= 0; --i) {
    TQLVPage* page = FUpdatedPages.GetValue(i);
    FUpdatedPages.DeleteAt(i);
    page->SetParent(nullptr);
    TQLVPage::ReleaseLink(page);
  }
}

// ---- Shared pages ----

void TQLVCache::ClearAllSharedPages() {
  if (FParentPagesPending.load(std::memory_order_acquire)) AdoptAllFromParent();
  TQLVThreadSyncGuard lock(FSharedSync, true);
  FVersions.fetch_add(1, std::memory_order_acq_rel);
  // The map goes in one step; nobody looks into it while the lock is held.
  for (int32_t i = FSharedPages.ItemCount() - 1; i >= 0; --i) {
    TQLVPage* page = FSharedPages.GetValue(i);
    page->SetParent(nullptr);
    TQLVPage::ReleaseLink(page);
  }
  FSharedPages.Clear();
}

void TQLVCache::DropSharedPages(const TQLVPageArray& pageNos) {
  if (FParentPagesPending.load(std::memory_order_acquire)) DropFromParent(pageNos);
  TQLVThreadSyncGuard lock(FSharedSync, true);
  FVersions.fetch_add(1, std::memory_order_acq_rel);
  for (int32_t i = 0; i < pageNos.ItemCount(); ++i) {
    const int32_t pos = FSharedPages.IndexOfKey(pageNos.GetItem(i));
    if (pos < 0) continue;
    TQLVPage* page = FSharedPages.GetValue(pos);
    FSharedPages.DeleteAt(pos);
    page->SetParent(nullptr);
    TQLVPage::ReleaseLink(page);
  }
}

bool TQLVCache::CanFreePage(const TQLVPage* page, uint32_t now, bool overLimit) {
  if (page->UseCount() != 0) return false;
  return overLimit || TicksElapsed(now, page->LastAccessTime()) > kPageIdleLimitMs;
}

void TQLVCache::ClearSharedCache() {
  TQLVThreadSyncGuard lock(FSharedSync, true);
  if (FSharedPages.ItemCount() == 0) return;
  const uint32_t now = CacheTicks();
  bool overLimit = CacheMemoryInUse() >= kCacheMemoryLimit;
  for (int32_t i = FSharedPages.ItemCount() - 1; i >= 0; --i) {
    TQLVPage* page = FSharedPages.GetValue(i);
    if (!CanFreePage(page, now, overLimit)) continue;
    FSharedPages.DeleteAt(i);
    page->SetParent(nullptr);
    TQLVPage::ReleaseLink(page);
    // Freeing may bring the memory under the limit: only aged pages go then.
    if (overLimit) overLimit = CacheMemoryInUse() >= kCacheMemoryLimit;
  }
}

int32_t TQLVCache::SharedPageCount() {
  TQLVSharedPagesReadGuard lock(FSharedSync);
  return FSharedPages.ItemCount();
}

int32_t TQLVCache::UpdatedPageCount() {
  TQLVSharedPagesReadGuard lock(FActiveSync);
  return FUpdatedPages.ItemCount();
}

bool TQLVCache::IsCurrentForSession(const TQLVPage* page, int32_t sessionID, TQLVDBStateType stateType,
                                    uint32_t state) const {
  const auto shared = [&] {
    return page->Parent() == &FSharedPages && page->State() == state && page->StateType() == stateType;
  };
  if (ActiveSessionID() != sessionID) return shared();
  // GetPage's answer for the session making the changes: its own copy of
  // the number, else the shared page unless it freed the number. The lock
  // only counts this reader.
  TQLVSharedPagesReadGuard lock(const_cast<TQLVSharedPagesSync&>(FActiveSync));
  const int32_t pageNo = page->PageNo();
  if (const TQLVPage* mine = FUpdatedPages.Find(pageNo))
    return mine == page && !page->Deleted() && page->StateType() == stateType;
  return shared() && FDeletedPages.Find(pageNo) < 0;
}

TQLVPage* TQLVCache::PeekSharedPage(int32_t pageNo) {
  TQLVSharedPagesReadGuard lock(FSharedSync);
  return FSharedPages.Find(pageNo);
}

void TQLVCache::PrefetchSharedPage(int32_t pageNo, TQLVPageTouch touch) {
  TQLVSharedPagesReadGuard lock(FSharedSync);
  const uint8_t* buffer = nullptr;
  // Asked for to be written: the hold that comes with the GetPage adds to it.
  if (const TQLVPage* page = FSharedPages.PrefetchSlot(pageNo, buffer)) __builtin_prefetch(page, 1);
  PrefetchPageBytes(buffer, LPageManager->PageHeaderSize(), touch);
}

// ---- Database and table caches ----

TQLVDatabaseCache::TQLVDatabaseCache(TQLVPageManager* pageManager) : TQLVCache(pageManager) {
  FRegistered.store(true);
  RegisterCache(this, true);
}

TQLVDatabaseCache::~TQLVDatabaseCache() { Shutdown(); }

void TQLVDatabaseCache::AddChildren(TQLVCache* cache) {
  std::lock_guard<std::mutex> guard(FChildrenSync);
  FChildren.push_back(cache);
}

void TQLVDatabaseCache::DeleteChildren(TQLVCache* cache) {
  std::lock_guard<std::mutex> guard(FChildrenSync);
  std::erase(FChildren, cache);
}

void TQLVDatabaseCache::ClearEverySharedPage() {
  ClearAllSharedPages();
  std::lock_guard<std::mutex> guard(FChildrenSync);
  for (TQLVCache* child : FChildren) child->ClearAllSharedPages();
}

int32_t TQLVDatabaseCache::ChildCount() {
  std::lock_guard<std::mutex> guard(FChildrenSync);
  return static_cast<int32_t>(FChildren.size());
}

TQLVTableCache::TQLVTableCache(TQLVPageManager* pageManager, TQLVCache* parentCache) : TQLVCache(pageManager) {
  LParentCache = parentCache;
  FRegistered.store(true);
  RegisterCache(this, false);
}

TQLVTableCache::~TQLVTableCache() {
  if (FRegistered.exchange(false)) UnregisterCache(this);
  try {
    CancelChanges();
  } catch (...) {}
  try {
    ExportPagesToParent();
  } catch (...) {}
  Shutdown();
}

TQLVPage* TQLVTableCache::CreatePage(int32_t pageNo, TQLVDBStateType stateType, TQLVPageList* parent,
                                     uint32_t state, bool forRead) {
  TQLVPage* page = TQLVCache::CreatePage(pageNo, stateType, parent, state, forRead);
  page->SetTableID(FTableID);
  return page;
}

void TQLVTableCache::ImportPagesFromParent() {
  if (!LParentCache) return;
  if (FTableID == -1) RaiseQLV(11865, msg::SInvalidTableID, {FTableID});
  if (auto* database = dynamic_cast<TQLVDatabaseCache*>(LParentCache); database && !FAddedToParentCache) {
    database->AddChildren(this);
    FAddedToParentCache = true;
  }
  TQLVThreadSyncGuard own(FSharedSync, true);
  {
    // Sized once for what the table's last cache held: a statement reads
    // much the same pages as the one before, and the map would otherwise
    // be rehashed several times as they come over. Bounded: after a scan
    // of a large table, a look-up of a few pages should not pay for a map
    // of all of them, and past the bound growth costs little beside the
    // reads.
    constexpr int32_t kMostPagesReserved = 4096;
    TQLVThreadSyncGuard parent(LParentCache->FSharedSync, true);
    const auto returned = LParentCache->FReturnedPageCounts.find(FTableID);
    if (returned != LParentCache->FReturnedPageCounts.end() && FSharedPages.ItemCount() == 0)
      FSharedPages.Reserve(static_cast<size_t>(std::min(returned->second, kMostPagesReserved)));
  }
  FParentPagesPending.store(true, std::memory_order_release);
}

TQLVPage* TQLVTableCache::AdoptFromParent(int32_t pageNo) {
  TQLVThreadSyncGuard own(FSharedSync, true);
  // Listed meanwhile by another reader, or the rest taken at once.
  if (TQLVPage* listed = FSharedPages.Find(pageNo)) {
    Hold(listed);
    return listed;
  }
  if (!FParentPagesPending.load(std::memory_order_acquire)) return nullptr;
  TQLVThreadSyncGuard parent(LParentCache->FSharedSync, true);
  TQLVPageMap& from = LParentCache->FSharedPages;
  const int32_t pos = from.IndexOfKey(pageNo);
  // The parent's page of another table, or its own, is not this table's.
  if (pos < 0 || from.GetTableID(pos) != FTableID) return nullptr;
  TQLVPage* page = from.GetValue(pos);
  from.DeleteAt(pos);
  page->SetParent(&FSharedPages);
  FSharedPages.Insert(pageNo, page, page->PageBuffer());
  NoteShared(page);
  Hold(page);
  return page;
}

void TQLVTableCache::AdoptAllFromParent() {
  TQLVThreadSyncGuard own(FSharedSync, true);
  if (!FParentPagesPending.load(std::memory_order_acquire)) return;
  TQLVThreadSyncGuard parent(LParentCache->FSharedSync, true);
  TQLVPageMap& from = LParentCache->FSharedPages;
  // The parent holds the pages of every table: their table numbers are
  // read from the map, not from each page object.
  for (int32_t i = from.ItemCount() - 1; i >= 0; --i) {
    if (from.GetTableID(i) != FTableID) continue;
    TQLVPage* page = from.GetValue(i);
    from.DeleteAt(i);
    if (FSharedPages.FindOrInsert(page->PageNo(), page, page->PageBuffer()) != nullptr) {
      page->SetParent(nullptr);
      TQLVPage::ReleaseLink(page);
      continue;
    }
    page->SetParent(&FSharedPages);
    NoteShared(page);
  }
  FParentPagesPending.store(false, std::memory_order_release);
}

void TQLVTableCache::DropFromParent(const TQLVPageArray& pageNos) {
  TQLVThreadSyncGuard own(FSharedSync, true);
  if (!FParentPagesPending.load(std::memory_order_acquire)) return;
  TQLVThreadSyncGuard parent(LParentCache->FSharedSync, true);
  TQLVPageMap& from = LParentCache->FSharedPages;
  for (int32_t i = 0; i < pageNos.ItemCount(); ++i) {
    const int32_t pos = from.IndexOfKey(pageNos.GetItem(i));
    if (pos < 0 || from.GetTableID(pos) != FTableID) continue;
    TQLVPage* page = from.GetValue(pos);
    from.DeleteAt(pos);
    page->SetParent(nullptr);
    TQLVPage::ReleaseLink(page);
  }
}

void TQLVTableCache::ExportPagesToParent() {
  if (!LParentCache || FTableID == -1) return;
  if (FAddedToParentCache) {
    if (auto* database = dynamic_cast<TQLVDatabaseCache*>(LParentCache)) database->DeleteChildren(this);
    FAddedToParentCache = false;
  }
  TQLVThreadSyncGuard own(FSharedSync, true);
  FParentPagesPending.store(false, std::memory_order_release);
  TQLVThreadSyncGuard parent(LParentCache->FSharedSync, true);
  TQLVPageMap& to = LParentCache->FSharedPages;
  if (FSharedPages.ItemCount() > 0) {
    try {
      LParentCache->FReturnedPageCounts[FTableID] = FSharedPages.ItemCount();
    } catch (...) {
      // only a size for the next cache
    }
  }
  for (int32_t i = 0; i < FSharedPages.ItemCount(); ++i) {
    TQLVPage* page = FSharedPages.GetValue(i);
    page->SetParent(&to);
    int32_t pos = to.IndexOfKey(page->PageNo());
    if (pos >= 0) {
      TQLVPage* old = to.GetValue(pos);
      to.SetValue(pos, page, page->PageBuffer());
      old->SetParent(nullptr);
      TQLVPage::ReleaseLink(old);
    } else {
      to.Insert(page->PageNo(), page, page->PageBuffer());
    }
    LParentCache->NoteShared(page);
  }
  FSharedPages.Clear();
}

}  // namespace qlv
