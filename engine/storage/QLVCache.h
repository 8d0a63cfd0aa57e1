// Page caches: the committed pages of a store that are in memory (shared,
// seen by every session) and the private sets of the one session that is
// changing data (the active session).
//
// States of a page object:
//
//   shared    in FSharedPages; its content is committed
//   updated   in FUpdatedPages; the active session's change, not yet
//             committed; it always owns its buffer, so a store's block keeps
//             the committed bytes until ApplyChanges writes them (the memory
//             store publishes them as a new block: readers holding the old
//             one keep their bytes)
//   detached  in no list, still held; freed by its holder's last PutPage
//
//   GetPage(update) / UpdatePage / AddPage     shared or new -> updated
//   ApplyChanges                               updated -> shared
//   CancelChanges, RemovePage (+ PutPage)      updated -> gone or detached
//   ApplyChanges (state test), sweep, clear    shared -> gone or detached
//
// Invariants:
//   1. A page object is freed only when it is in no list and has no holder.
//   2. Use counts change under the lock of the list the page sits in (or by
//      its holder, downward only), so the sweep never frees a page between a
//      lookup and its count.
//   3. Only one session is active; starting a change is a test-and-set.
//   4. Locks, outer first: the active lock, then the shared lock, then the
//      page lock, then the store's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/storage/QLVPage.h"
#include "engine/storage/QLVPageArray.h"
#include "engine/storage/QLVPageManager.h"
#include "engine/storage/QLVSharedPagesSync.h"

namespace qlv {

inline constexpr uint32_t kCacheManagerPauseMs = 100;
inline constexpr uint32_t kCacheSweepIntervalMs = 10000;
inline constexpr uint32_t kPageIdleLimitMs = 3600000;
inline constexpr int64_t kCacheMemoryLimit = 20971520;

// The bytes of a page's data its reader goes to first (Offset -1: none),
// which a lookup that finds the page asks the processor for together with
// its header, instead of after the page object is reached; and two lines
// from `Then` on (-1: none), where the reader goes once it has read those.
struct TQLVPageTouch {
  int32_t Offset = -1;
  int32_t Bytes = 0;
  int32_t Then = -1;
};

class TQLVCache {
 public:
  explicit TQLVCache(TQLVPageManager* pageManager);
  virtual ~TQLVCache();
  TQLVCache(const TQLVCache&) = delete;
  TQLVCache& operator=(const TQLVCache&) = delete;

  virtual std::string_view ClassName() const { return "TQLVCache"; }

  // A page held for the caller (use count + 1). With `updatePage` the
  // caller's session becomes the active one (11828 while another is);
  // `makeCopy` without `updatePage`, or session -1, raises 11801.
  TQLVPage* GetPage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state, bool readPage,
                    bool updatePage, bool makeCopy, TQLVPageTouch touch = {});
  // Releases one hold; the page object may be gone afterwards.
  void PutPage(TQLVPage* page);
  // The active session changes a page it holds. Take the page's buffer
  // after this call: it may have been replaced by a private copy.
  void UpdatePage(int32_t sessionID, TQLVPage* page, TQLVDBStateType stateType, uint32_t state, bool makeCopy);
  // A new page for the active session; held unless `doNotUse`.
  TQLVPage* AddPage(int32_t sessionID, TQLVDBStateType stateType, uint32_t state, bool doNotUse);
  void AddPages(TQLVPageArray& pages, int32_t numPagesToAdd, bool consecutiveOrder, int32_t sessionID,
                TQLVDBStateType stateType, uint32_t state, bool doNotUse);
  // 11807 for a number the session freed already.
  void RemovePage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state);
  // The last `numPagesFromEnd` numbers (all for 0); 11846 before any change
  // when one of them was freed already.
  void RemovePages(TQLVPageArray& pages, int32_t sessionID, TQLVDBStateType stateType, uint32_t state,
                   int32_t numPagesFromEnd);
  // Commit. A failing page write stops it: the pages before are written and
  // shared, the rest stay with the still active session.
  void ApplyChanges(uint32_t state1, TQLVDBStateType stateType2, uint32_t state2);
  // Names to the store, before a commit writes anything, every page the
  // next ApplyChanges writes and the `parts` the caller writes around it
  // (TQLVPageManager::PrepareWrites). ApplyChanges names its pages itself;
  // calling this first lets the caller's own writes join the batch. The
  // pages must stay as they are until that ApplyChanges, which then names
  // them no more while no page was taken for a change since and the
  // store's frame is the same.
  void PrepareWrites(std::span<const TQLVPagePart> parts = {});
  // The numbers of the pages the next ApplyChanges writes.
  std::vector<int32_t> PagesToWrite();
  // Rollback: the session's pages are dropped and the numbers it allocated
  // go back to the store.
  void CancelChanges();
  void ClearAllSharedPages();
  // Drops the shared pages of these numbers: what a read that could not
  // keep other processes' writes out stamped with a state it cannot vouch for.
  void DropSharedPages(const TQLVPageArray& pageNos);
  // The sweep: drops the shared pages CanFreePage allows.
  void ClearSharedCache();

  TQLVPageManager* PageManager() const { return LPageManager; }
  int32_t ActiveSessionID() const { return FActiveSessionID.load(std::memory_order_acquire); }
  int32_t SharedPageCount();
  int32_t UpdatedPageCount();
  // Counts the commits, rollbacks and clearings of the cache: a place in
  // the pages kept from one equal count to the next saw no page go back to
  // another version or leave the lists.
  uint64_t Versions() const { return FVersions.load(std::memory_order_acquire); }
  // Counts the changes begun here: every page taken, added or freed for a
  // change. With Versions and the table state equal, no page of the cache
  // reads otherwise for any session than it did at the earlier count.
  uint64_t Modifications() const { return FModifications.load(std::memory_order_acquire); }
  // The shared page of that number, not held; for inspection only.
  TQLVPage* PeekSharedPage(int32_t pageNo);
  // Only a hint: where the shared page of that number is listed, and when
  // that is at hand its object and the bytes `touch` names, are fetched into
  // the processor's cache, for a GetPage of it a little later.
  void PrefetchSharedPage(int32_t pageNo, TQLVPageTouch touch = {});
  // Whether `page`, which the caller holds, is what GetPage would give
  // `sessionID` now for a read with `stateType` and `state`: the session
  // changes nothing in this cache, and the page is still its shared page of
  // that number with that stamp. Such a page has not changed since it was
  // read, so a holder may keep it between calls and read it again.
  bool IsCurrentForRead(const TQLVPage* page, int32_t sessionID, TQLVDBStateType stateType, uint32_t state) const {
    return ActiveSessionID() != sessionID && page->Parent() == &FSharedPages && page->State() == state &&
           page->StateType() == stateType;
  }
  // The same for the session making the changes too: what GetPage gives it
  // is its own changed copy of the number while that is listed and not
  // freed, else the shared page unless it freed the number.
  bool IsCurrentForSession(const TQLVPage* page, int32_t sessionID, TQLVDBStateType stateType, uint32_t state) const;

 protected:
  // A new page of this cache and store for `parent`, not yet in it. With
  // `forRead` the caller fills all of its buffer next (a read from the store, or a
  // copy into a page of the updated list).
  virtual TQLVPage* CreatePage(int32_t pageNo, TQLVDBStateType stateType, TQLVPageList* parent, uint32_t state,
                               bool forRead);
  // For the destructors of derived caches, which end their own work first.
  void Shutdown() noexcept;
  // A table's cache over its parent: the pages of its table the parent
  // still holds, looked for there at a miss (nullptr: none; else held).
  virtual TQLVPage* AdoptFromParent(int32_t /*pageNo*/) { return nullptr; }
  // Every such page at once: before a change, and before shared pages are
  // dropped wholesale, as if all had come over at the table's open.
  virtual void AdoptAllFromParent() {}
  // Drops the parent's pages of these numbers of the table.
  virtual void DropFromParent(const TQLVPageArray& /*pageNos*/) {}
  // Set while pages of this cache's table may wait in its parent.
  std::atomic<bool> FParentPagesPending{false};

  TQLVPageMap FSharedPages;
  TQLVSharedPagesSync FSharedSync{this, "TQLVCache", "SharedSync"};
  TQLVPageManager* const LPageManager;
  TQLVCache* LParentCache = nullptr;
  std::atomic<bool> FRegistered{false};  // with the cache-manager thread
  // Whether every shared page is known to carry FSharedStamp and no updated
  // mark: a commit that keeps that stamp then changes no shared page, and
  // need not visit them all (a table that commits each row would otherwise
  // pay for every page it has). Guarded by FSharedSync.
  bool FSharedStampKnown = false;
  uint32_t FSharedStamp = 0;
  // Per table: how many pages its cache gave back when it last closed,
  // which its next cache takes one at a time (guarded by FSharedSync).
  std::unordered_map<int32_t, int32_t> FReturnedPageCounts;
  // For a page just listed as shared, under FSharedSync's write lock.
  void NoteShared(const TQLVPage* page) {
    if (page->State() != FSharedStamp || page->Updated()) FSharedStampKnown = false;
  }

  friend class TQLVTableCache;

 private:
  void BeginModification(int32_t sessionID, TQLVDBStateType stateType, uint32_t state);
  bool UpdatePageState(TQLVPage* page, uint32_t state1, uint32_t state2, TQLVDBStateType stateType2) const;
  // `now` and `overLimit` are asked once per sweep, not once per page.
  static bool CanFreePage(const TQLVPage* page, uint32_t now, bool overLimit);
  static void CopyPage(TQLVPage* source, TQLVPage* target);
  static void Hold(TQLVPage* page);
  // A new page of the active session's, with its own buffer.
  TQLVPage* CreateUpdatedPage(int32_t pageNo, TQLVDBStateType stateType, uint32_t state, bool forRead);
  // A shared page the caller holds whose stamp is not the one asked: read
  // from the store into a new object, listed in its place under the asked
  // stamp (as a miss would list it), so the next ask finds it current. The
  // hold moves to the result; on a failure the old object is unlisted and
  // put, and the error goes on.
  TQLVPage* ReadAgain(TQLVPage* stale, TQLVDBStateType stateType, uint32_t state);
  // The update half of GetPage for a shared object the caller holds: the
  // session's page of that number (the hold on `found` handed over or
  // dropped). On a failure the caller still holds `found`.
  TQLVPage* TakeForUpdate(TQLVPage* found, int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state,
                          bool makeCopy);
  // Gives a page the state of a new updated page and puts it in the list;
  // the caller holds the active lock.
  void EnterUpdated(TQLVPage* page, int32_t sessionID, bool doNotUse);
  // Commit step 1: writes every updated page and makes it shared; the
  // caller holds both locks. `named`: the store's mark for these pages as
  // they are (TQLVPageManager::PrepareWrites), 0 for none.
  void WriteOutUpdatedPages(uint32_t state1, TQLVDBStateType stateType2, uint32_t state2, uint64_t named);
  // The caller holds the active lock.
  std::vector<int32_t> PagesToWriteLocked();
  // The updated list sorted by page number, valid until the next call; the
  // caller holds the active lock.
  const std::vector<std::pair<int32_t, TQLVPage*>>& UpdatedInPageOrder();
  uint64_t PrepareWritesLocked(std::span<const TQLVPagePart> parts);
  // Takes a page out of the updated list when it is still there.
  void DropUpdatedPage(TQLVPage* page);
  void CancelChangesLocked();

  std::mutex FBeginMutex;  // makes starting a change a test-and-set
  std::atomic<int32_t> FActiveSessionID{-1};

  // Guarded by FActiveSync. The active session takes it on each of its
  // lookups, and hardly anyone else takes it at all: a lock whose readers
  // touch only a counter of their own.
  TQLVSharedPagesSync FActiveSync{this, "TQLVCache", "ActiveSync"};
  TQLVPageArray FAddedPages{0, 1, 100};
  TQLVPageArray FDeletedPages{0, 1, 100, true};
  // In no order: a long transaction changes thousands of pages in random
  // order, and a sorted list would shift them all on each one. The commit
  // sorts them once, so pages are still written in page order.
  TQLVPageMap FUpdatedPages;
  // The batch of pages WriteOutUpdatedPages is gathering; storage kept.
  std::vector<TQLVPage*> FWriteBatch;
  // The last sorted updated list (guarded by FActiveSync). A page of it is
  // reached only once the list is found to hold it still: one may be gone.
  std::vector<std::pair<int32_t, TQLVPage*>> FUpdatedInOrder;
  // See Versions.
  std::atomic<uint64_t> FVersions{0};
  std::atomic<uint64_t> FModifications{0};
  // What the last PrepareWrites got from the store, and the counts it saw
  // (guarded by FActiveSync).
  uint64_t FNamed = 0;
  uint64_t FNamedModifications = 0;
  uint64_t FNamedVersions = 0;
  uint32_t FState1 = 0;
  uint32_t FState2 = 0;
};

// The cache a store owns; table caches may take their pages from it.
class TQLVDatabaseCache : public TQLVCache {
 public:
  explicit TQLVDatabaseCache(TQLVPageManager* pageManager);
  ~TQLVDatabaseCache() override;
  std::string_view ClassName() const override { return "TQLVDatabaseCache"; }

  void AddChildren(TQLVCache* cache);
  void DeleteChildren(TQLVCache* cache);
  int32_t ChildCount();
  // Drops the shared pages of this cache and of every table cache under
  // it: after the file changed beneath them, a page's state number no longer
  // tells whether its bytes are current.
  void ClearEverySharedPage();

 private:
  std::mutex FChildrenSync;  // guards FChildren
  std::vector<TQLVCache*> FChildren;
};

// The cache of one table, optionally over its database's cache.
class TQLVTableCache : public TQLVCache {
 public:
  TQLVTableCache(TQLVPageManager* pageManager, TQLVCache* parentCache);
  ~TQLVTableCache() override;
  std::string_view ClassName() const override { return "TQLVTableCache"; }

  int32_t TableID() const { return FTableID; }
  void SetTableID(int32_t tableID) { FTableID = tableID; }
  // Takes this table's shared pages from the parent, each as it is first
  // asked for (a statement reads a few pages of a large table); all that
  // are left come at once before the first change. 11865 without a table.
  void ImportPagesFromParent();
  // Gives every shared page back, replacing the parent's of that number.
  void ExportPagesToParent();

 protected:
  TQLVPage* CreatePage(int32_t pageNo, TQLVDBStateType stateType, TQLVPageList* parent, uint32_t state,
                       bool forRead) override;
  TQLVPage* AdoptFromParent(int32_t pageNo) override;
  void AdoptAllFromParent() override;
  void DropFromParent(const TQLVPageArray& pageNos) override;

 private:
  int32_t FTableID = -1;
  bool FAddedToParentCache = false;
};

}  // namespace qlv
