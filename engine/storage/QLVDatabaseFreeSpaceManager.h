// Which pages of a database file are in use: the free-space header
// (TQLVFSMHeader) and three bitmaps kept in map pages of the file.
//
//   PFS   one bit per page, set while the page is in use (map pages always)
//   GAM   one bit per extent, set while the extent holds a page in use
//   SGAM  one bit per extent, set while the extent is full
//
// An extent is ExtentPageCount pages from a multiple of ExtentPageCount.
// One PFS page describes PagePerPFSPage = PageDataSize * 8 pages; one GAM
// and one SGAM page describe a group of PagePerExt = PagePerPFSPage *
// ExtentPageCount pages. Group g starts with its PFS, GAM and SGAM pages
// (g * PagePerExt + 0, 1, 2); further PFS pages stand at every multiple of
// PagePerPFSPage. Bit i of a map is bit i mod 8 of byte i div 8 of the
// page's data area.
//
// The allocator looks at the lowest extent the SGAM shows as not full, in
// the lowest group that has one, and takes its lowest free page; without
// free pages, or when that extent lies at the end of the file, it appends.
// Freeing the last page drops the free pages (and map pages) at the end of
// the file; the page store cuts the file at its next open or close.
//
// Map pages are read and written through the database cache (session -3,
// their page state the header's State); every public operation runs in one
// frame: the free-space lock, the change, one write-out (map pages, then
// the header), and on failure the header read back and the changes dropped.
// Outside a commit an exclusive file holds the write-out back for the next
// commit's frame (TQLVDiskPageManager::HoldMapWrites).
#pragma once

#include <cstdint>

#include "engine/base/QLVLockWait.h"
#include "engine/storage/QLVDBHeader.h"

namespace qlv {

class TQLVDiskPageManager;
class TQLVPage;
class TQLVPageArray;

class TQLVDatabaseFreeSpaceManager {
 public:
  TQLVDatabaseFreeSpaceManager(TQLVDiskPageManager* pageManager, const TQLVLockParams& lockParams);
  ~TQLVDatabaseFreeSpaceManager();
  TQLVDatabaseFreeSpaceManager(const TQLVDatabaseFreeSpaceManager&) = delete;
  TQLVDatabaseFreeSpaceManager& operator=(const TQLVDatabaseFreeSpaceManager&) = delete;

  // Lays out pages 0 to 2 of a new file; takes no lock.
  void CreateFreeSpaceManager();
  int32_t GetPage();
  void FreePage(int32_t pageNo);
  // With `consecutiveOrder` every page is appended at the end of the file.
  void GetPages(TQLVPageArray& pages, uint32_t numPagesToAdd, bool consecutiveOrder);
  // Frees the last `numPagesFromEnd` numbers of `pages` (all for 0), last
  // first; `pages` is not changed.
  void FreePages(const TQLVPageArray* pages, uint32_t numPagesFromEnd);

  // The in-memory header; trusted only under the free-space lock.
  TQLVFSMHeader& Header() { return FHeader; }
  int32_t PagePerExt() const { return FPagePerExt; }
  int32_t PagePerPFSPage() const { return FPagePerPFSPage; }
  uint16_t ExtentPageCount() const { return FExtentPageCount; }
  bool IsMapPage(int32_t pageNo) const;
  const TQLVLockParams& LockParams() const { return FLockParams; }

 private:
  enum TMapKind { mkPFS = 0, mkGAM = 1, mkSGAM = 2 };
  struct TMapSlot {
    TQLVPage* Page = nullptr;
    uint8_t* Data = nullptr;  // the data area of Page
    bool Updated = false;
  };

  void GetPFSPosition(int32_t pageNo, int32_t& pfsPageNo, int32_t& bitNo) const;
  void GetGAMPosition(int32_t pageNo, int32_t& gamPageNo, int32_t& extentNo) const;
  // The held map page of that kind is `pageNo`, read or new, marked changed
  // when asked.
  TMapSlot& LoadMapPage(int32_t pageNo, TMapKind kind, bool readPage, bool updatePage);
  // The page of `kind` held, loaded (existing) when another one is held.
  TMapSlot& HoldMapPage(int32_t pageNo, TMapKind kind);
  void MarkUpdated(TMapSlot& slot);
  void ReleaseMapPage(TMapKind kind) noexcept;
  void ReleaseMapPages() noexcept;
  void RecomputeCounts();

  int32_t AppendPage();
  int32_t AllocatePage();
  void DeallocatePage(int32_t pageNo);
  void AllocatePages(TQLVPageArray& pages, uint32_t numPagesToAdd, bool consecutiveOrder);
  void DeallocatePages(const TQLVPageArray& pages, uint32_t numPagesFromEnd);
  void TrimFreeTail();

  struct TFrameCodes {
    int32_t Lock, PFSHeld, GAMHeld, SGAMHeld, Unlock;
  };
  template <class F>
  void RunFramed(const TFrameCodes& codes, F&& inner);
  // The commit of one operation: the changed map pages, then the header.
  void WriteOutChanges();

  static bool TestBit(const uint8_t* data, int32_t bit) { return (data[bit >> 3] >> (bit & 7)) & 1; }
  static void SetBit(uint8_t* data, int32_t bit) { data[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7)); }
  static void ClearBit(uint8_t* data, int32_t bit) { data[bit >> 3] &= static_cast<uint8_t>(~(1u << (bit & 7))); }
  [[noreturn]] void RaiseBit(int32_t code, int64_t bitNo) const;

  TQLVDiskPageManager* const LPageManager;
  TQLVLockParams FLockParams;
  TQLVFSMHeader FHeader;
  TMapSlot FMaps[3];
  int32_t FPageDataSize;
  int32_t FPagePerPFSPage;
  int32_t FPagePerExt;
  int32_t FPFSCount = 0;
  int32_t FGAMCount = 0;
  uint16_t FExtentPageCount;
};

}  // namespace qlv
