// A page object: one fixed-size page of a store, held through a cache.
//
// The buffer is the page's content. It is either the page's own block from
// the memory manager or a block the store lends (the memory store's pages):
//
//   own buffer       freed (wiped while encryption is in use) with the page
//   borrowed buffer  belongs to the store; the page never frees it, and a
//                    page that is to be changed privately first takes its
//                    own copy (MakeBufferOwn) so the store's block keeps the
//                    committed bytes
//   shared block     a borrowed buffer the store and its borrowers own
//                    together: a commit publishes a new block instead of
//                    writing into the old one, which stays as it is while
//                    any page still borrows it
//
// A new buffer starts with the disk page header set up (21 bytes):
//
//   offset  width  field       value
//   0       4      Signature   "ACSP"
//   4       4      NextPageNo  -1
//   8       4      ObjectID    -1
//   12      4      CRC32       0
//   16      2      PageType    0
//   18      1      CRCType     0
//   19      1      CipherType  0
//   20      1      Reserved    0
//
// Pages of the memory and temporary stores carry no header, so there these
// bytes are just the start of the data until the owner writes over them.
//
// Lifetime: a page lives while it sits in one of its cache's lists or has a
// holder (GetPage .. PutPage). Each of these is a link; dropping the last
// link frees the page, so a holder's object stays valid when a commit, sweep
// or rollback takes the page out of its list.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "engine/base/QLVReadWriteThreadSync.h"

namespace qlv {

class TQLVPageManager;
class TQLVCache;
class TQLVPageList;

// What a page belongs to: whose change counter its state is.
enum class TQLVDBStateType : int32_t {
  dbstNone,
  dbstAll,
  dbstFreeSpaceManager,
  dbstData,
  dbstTableMetaData,
  dbstTableMostUpdatedData,
  dbstTableLockFile,
  dbstRow,
  dbstIndex,
  dbstTablePFS,
  dbstVarchar,
  dbstBLOB,
};

// A block of the memory manager that a store shares with the pages that
// borrow it; freed (wiped while encryption is in use) with the last owner.
using TQLVSharedBlock = std::shared_ptr<uint8_t[]>;

// A new shared block of `size` bytes, contents undefined.
TQLVSharedBlock NewSharedBlock(int32_t size);

inline constexpr int32_t kDiskPageHeaderSize = 21;
inline constexpr uint8_t kPageSignature[4] = {'A', 'C', 'S', 'P'};

// Writes the header set-up above at the start of `buffer` (at least 21 bytes).
void SetUpPageHeader(uint8_t* buffer);

// An object's address for messages: upper-case hexadecimal, at least eight
// digits.
std::string AddressText(const void* p);

// Aligned to a pair of cache lines, which the processor fetches together:
// threads holding different pages never write into one pair.
class alignas(128) TQLVPage {
 public:
  // Raises 11867 without a store. `cache` may be nil for a page made by a
  // store on its own.
  TQLVPage(TQLVPageManager* pageManager, TQLVCache* cache);
  ~TQLVPage();
  TQLVPage(const TQLVPage&) = delete;
  TQLVPage& operator=(const TQLVPage&) = delete;

  // Every cache miss makes a page object: the heap's aligned allocation
  // splits and frees pieces of a block each time, so the alignment is taken
  // from an ordinary block a little larger, and the thread keeps a few
  // released blocks for its next pages.
  static void* operator new(std::size_t size, std::align_val_t align);
  static void operator delete(void* p, std::size_t size, std::align_val_t align) noexcept;

  // A new zero-filled own buffer of PageSize bytes with the header set up.
  // An earlier own buffer is released first.
  void AllocPageBuffer();
  // A new own buffer of PageSize bytes with the header set up and the rest
  // undefined, for a caller that fills all of it (a read, a fresh page's
  // fill). An earlier own buffer is released first.
  void AllocPageBufferForRead();
  // Releases an own buffer (wiped while encryption is in use); forgets a
  // borrowed one.
  void FreeAndNilPageBuffer();
  void ClearPageBuffer();
  // Raises 20038 without a buffer, 20039 for a size below PageSize. An own
  // buffer is resized (the new tail is not cleared); a borrowed one is
  // replaced by an own zero-filled copy. PageSize stays.
  void EnlargePageBuffer(int32_t newSize);
  // An own buffer enlarged beyond PageSize shrinks back to PageSize bytes,
  // the first ones kept, where it is; nothing for any other.
  void TrimPageBuffer();
  // The page works on `block` (PageSize bytes) of its store from now on.
  void BorrowBuffer(uint8_t* block);
  // The same for a shared block, which lives at least as long as the page
  // borrows it.
  void BorrowBuffer(TQLVSharedBlock block);
  // A borrowed buffer is replaced by an own copy; nothing for an own one.
  // A shared block stays alive with the page, for holders that still read
  // it.
  void MakeBufferOwn();
  // The own buffer becomes a shared block that the page borrows from now
  // on: same bytes, same address. nullptr, and nothing changes, unless the
  // page owns a buffer of PageSize bytes.
  TQLVSharedBlock ShareBuffer();

  void Lock() { FThreadSync.WaitAndLockForWrite(); }
  void Unlock() { FThreadSync.Unlock(); }

  // True without a buffer; False for an index page that is not a system page
  // of its store, or a buffer starting "ACSP"; True otherwise.
  bool IsHeaderCorrupted() const;

  TQLVPageManager* PageManager() const { return LPageManager; }
  TQLVCache* Cache() const { return LCache; }
  // A holder may ask between its reads whether the page is still listed
  // while a commit or a clear moves it.
  TQLVPageList* Parent() const { return LParent.load(std::memory_order_relaxed); }
  void SetParent(TQLVPageList* parent) { LParent.store(parent, std::memory_order_relaxed); }

  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t pageNo) { FPageNo = pageNo; }
  uint8_t* PageBuffer() const { return FPageBuffer; }
  bool OwnBuffer() const { return FOwnBuffer; }
  // Size of the buffer in bytes (PageSize unless enlarged).
  int32_t BufferSize() const { return FBufferSize; }

  uint8_t* PageHeader() const { return FPageBuffer; }
  int32_t PageHeaderSize() const { return FPageHeaderSize; }
  uint8_t* PageData() const { return FPageBuffer ? FPageBuffer + FPageHeaderSize : nullptr; }
  int32_t PageDataSize() const { return FPageSize - FPageHeaderSize; }
  int32_t PageSize() const { return FPageSize; }
  std::span<uint8_t> Bytes() const { return {FPageBuffer, FPageBuffer ? static_cast<size_t>(FPageSize) : 0}; }

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }
  bool Deleted() const { return FDeleted; }
  void SetDeleted(bool value) { FDeleted = value; }
  int32_t UseCount() const { return static_cast<int32_t>(FRefs.load(std::memory_order_acquire) & kHolds); }
  // For page formats that manage a page outside any cache.
  void SetUseCount(int32_t value);
  int32_t SessionID() const { return FSessionID; }
  void SetSessionID(int32_t value) { FSessionID = value; }
  // Readers compare the state while a commit restamps the pages it keeps.
  uint32_t State() const { return FState.load(std::memory_order_relaxed); }
  void SetState(uint32_t value) { FState.store(value, std::memory_order_relaxed); }
  TQLVDBStateType StateType() const { return FStateType; }
  void SetStateType(TQLVDBStateType value) { FStateType = value; }
  uint32_t LastAccessTime() const { return FLastAccessTime.load(std::memory_order_relaxed); }
  void SetLastAccessTime(uint32_t ticks) { FLastAccessTime.store(ticks, std::memory_order_relaxed); }
  int32_t TableID() const { return FTableID; }
  void SetTableID(int32_t value) { FTableID = value; }

 private:
  friend class TQLVCache;
  friend class TQLVTableCache;

  // The holders in the low 32 bits and kInList while the page sits in a
  // cache list, in one word, so that exactly one of the last holder and the
  // list that lets go sees the page become unreachable and frees it.
  static constexpr uint64_t kHolds = 0xFFFFFFFFu;
  static constexpr uint64_t kInList = uint64_t{1} << 32;
  void AddHold() { FRefs.fetch_add(1, std::memory_order_acq_rel); }
  // One hold fewer (none when there is none); frees an unlisted page at 0.
  // Answers whether a hold was dropped.
  static bool DropHold(TQLVPage* page);
  void AddLink() { FRefs.fetch_or(kInList, std::memory_order_acq_rel); }
  // AddLink and AddHold of a new page that no other thread can reach yet.
  void SetListedAndHeldOnce() { FRefs.store(kInList | 1, std::memory_order_relaxed); }
  // The page left its list; frees it when nobody holds it.
  static void ReleaseLink(TQLVPage* page);

  void ReleaseOwnBuffer();

  // What a cache hit and its put touch comes first, in the first line of
  // the object: a hit on a page not touched for a while then costs one
  // fetch of the object, not two.
  TQLVPageManager* const LPageManager;
  std::atomic<uint64_t> FRefs{0};
  std::atomic<TQLVPageList*> LParent{nullptr};
  uint8_t* FPageBuffer = nullptr;
  const int32_t FPageHeaderSize;
  const int32_t FPageSize;
  std::atomic<uint32_t> FState{0};
  // Stamped by the cache that lists the page (see TQLVCache::CreatePage).
  std::atomic<uint32_t> FLastAccessTime{0};
  int32_t FPageNo = -1;
  TQLVDBStateType FStateType = TQLVDBStateType::dbstData;
  int32_t FSessionID = -1;
  bool FOwnBuffer = true;
  // The own buffer is a page block of the memory manager (FBufferSize
  // bytes), not an ordinary block.
  bool FPageBlock = false;
  bool FUpdated = false;
  // Read by every put and by the writer's hit before its hold.
  bool FDeleted = false;
  // The first line ends here: what follows, a hit and its put never touch.
  int32_t FTableID = -1;
  int32_t FBufferSize = 0;
  TQLVCache* const LCache;
  TQLVSharedBlock FBlock;  // the shared block borrowed now or last
  TQLVReadWriteThreadSyncBySingleCriticalSection FThreadSync;
};

// Base of the page formats that address a page's whole buffer from byte 0.
class TQLVPageController {
 public:
  explicit TQLVPageController(TQLVPage* page = nullptr) : LPage(page) {}

  TQLVPage* Page() const { return LPage; }
  void SetPage(TQLVPage* page) { LPage = page; }

  int32_t PageNo() const { return LPage->PageNo(); }
  void SetPageNo(int32_t pageNo) { LPage->SetPageNo(pageNo); }
  int32_t PageSize() const { return LPage->PageSize(); }
  uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
  void SetPageBuffer(uint8_t* block) { LPage->BorrowBuffer(block); }
  bool OwnBuffer() const { return LPage->OwnBuffer(); }
  int32_t UseCount() const { return LPage->UseCount(); }
  void SetUseCount(int32_t value) { LPage->SetUseCount(value); }
  TQLVPageManager* PageManager() const { return LPage->PageManager(); }
  void EnlargePageBuffer(int32_t newSize) { LPage->EnlargePageBuffer(newSize); }

 private:
  TQLVPage* LPage;
};

}  // namespace qlv
