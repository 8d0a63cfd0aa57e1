/*
 * Hands out and takes back pages of a database file by flipping bits in three bitmaps stored in
 * the file itself. Getting and freeing pages runs inside RunFramed, which locks, lets the work
 * change map pages and the in-memory header, then writes both out or drops the changes. The work
 * computes which map page and bit describe a page, holds that map page in a slot, and marks it
 * updated before writing. There is one slot per map kind, shared by all steps, so loading another
 * page of a kind releases the one held.
 */
#include "engine/storage/QLVDatabaseFreeSpaceManager.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "engine/base/QLVException.h"
#include "engine/storage/QLVDiskMessages.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVPage.h"
#include "engine/storage/QLVPageArray.h"

namespace qlv {

namespace {

// The cache session of the map pages.
constexpr int32_t kMapSessionID = -3;
// Page numbers are int32_t, so a group must span fewer than 2^31 pages for its size to fit
// FPagePerExt.
constexpr int64_t kMaxGroupPages = int64_t{1} << 31;
// Indexed by TMapKind, so the order must follow mkPFS, mkGAM, mkSGAM.
constexpr const char* kMapNames[3] = {"PFS", "GAM", "SGAM"};

}  // namespace

TQLVDatabaseFreeSpaceManager::TQLVDatabaseFreeSpaceManager(TQLVDiskPageManager* pageManager,
                                                           const TQLVLockParams& lockParams)
    : LPageManager(pageManager),
      FLockParams(lockParams),
      FPageDataSize(pageManager->PageDataSize()),
      FPagePerPFSPage(0),
      FPagePerExt(0),
      FExtentPageCount(pageManager->DBHeader().ExtentPageCount) {
  if (FExtentPageCount < kMinExtentPageCount) RaiseQLV(50028, msg::STooSmallExtentPageCount);
  // The header check keeps both products in range; a geometry that slipped
  // past it must not divide by zero or wrap.
  const int64_t groupPages = int64_t{FPageDataSize} * 8 * FExtentPageCount;
  if (FPageDataSize <= 0 || groupPages >= kMaxGroupPages)
    RaiseQLV(50102, msg::SInvalidMapBitNo, {groupPages, FPageDataSize});
  // With 4096 data bytes and 8-page extents, a PFS page describes 32768 pages and a group holds
  // 262144.
  FPagePerPFSPage = FPageDataSize * 8;
  FPagePerExt = static_cast<int32_t>(groupPages);
}

// May still call PutPage for a held slot, so the page manager has to outlive this object.
TQLVDatabaseFreeSpaceManager::~TQLVDatabaseFreeSpaceManager() { ReleaseMapPages(); }

// ---- Geometry ----

bool TQLVDatabaseFreeSpaceManager::IsMapPage(int32_t pageNo) const {
  // A group start is also a multiple of FPagePerPFSPage, so the first test covers its PFS page and
  // only offsets 1 and 2 need the group. At 32768 pages per PFS page, page 32768 is a map page and
  // 32769 is not.
  const int32_t inGroup = pageNo % FPagePerExt;
  return pageNo % FPagePerPFSPage == 0 || inGroup == 1 || inGroup == 2;
}

// The PFS page is itself the first page it describes, so its own bit is 0. At 32768 pages per PFS
// page, page 40000 gives PFS page 32768 and bit 7232.
void TQLVDatabaseFreeSpaceManager::GetPFSPosition(int32_t pageNo, int32_t& pfsPageNo, int32_t& bitNo) const {
  bitNo = pageNo % FPagePerPFSPage;
  pfsPageNo = pageNo - bitNo;
}

// The extent number counts from the group's start, not the file's. With 8-page extents and groups
// of 262144, page 262160 gives GAM page 262145 and extent 2; the SGAM page is the one after the
// GAM page.
void TQLVDatabaseFreeSpaceManager::GetGAMPosition(int32_t pageNo, int32_t& gamPageNo, int32_t& extentNo) const {
  const int32_t inGroup = pageNo % FPagePerExt;
  gamPageNo = pageNo - inGroup + 1;
  extentNo = inGroup / FExtentPageCount;
}

// Both divisions round up, so a partly filled range still counts: at 32768 pages per PFS page,
// 32768 pages need one PFS page and 32769 need two. Must run once the header is current, since the
// group scan ends at FGAMCount.
void TQLVDatabaseFreeSpaceManager::RecomputeCounts() {
  FPFSCount = (FHeader.TotalPageCount - 1) / FPagePerPFSPage + 1;
  FGAMCount = (FHeader.TotalPageCount - 1) / FPagePerExt + 1;
}

void TQLVDatabaseFreeSpaceManager::RaiseBit(int32_t code, int64_t bitNo) const {
  RaiseQLV(code, msg::SInvalidMapBitNo, {bitNo, FPageDataSize});
}

// ---- Map pages ----

TQLVDatabaseFreeSpaceManager::TMapSlot& TQLVDatabaseFreeSpaceManager::LoadMapPage(int32_t pageNo, TMapKind kind,
                                                                                  bool readPage, bool updatePage) {
  // The old hold goes first, so a failed GetPage leaves this slot empty rather than pointing at
  // the former page.
  ReleaseMapPage(kind);
  TQLVPage* page = nullptr;
  try {
    page = LPageManager->GetPage(kMapSessionID, pageNo, TQLVDBStateType::dbstFreeSpaceManager, FHeader.State, readPage,
                                 updatePage, false);
  } catch (const std::exception& e) { RaiseQLV(11809, msg::SMapGetPageFailed, {pageNo, kMapNames[kind], e.what()}); }
  if (!page) RaiseQLV(11809, msg::SMapGetPageFailed, {pageNo, kMapNames[kind], ""});
  TMapSlot& slot = FMaps[kind];
  slot.Page = page;
  slot.Data = page->PageData();
  slot.Updated = updatePage;
  return slot;
}

// A page loaded here is for reading; call MarkUpdated before setting or clearing a bit in it.
TQLVDatabaseFreeSpaceManager::TMapSlot& TQLVDatabaseFreeSpaceManager::HoldMapPage(int32_t pageNo, TMapKind kind) {
  TMapSlot& slot = FMaps[kind];
  if (slot.Page && slot.Page->PageNo() == pageNo) return slot;
  return LoadMapPage(pageNo, kind, true, false);
}

// Write through slot.Data after this call, not through a pointer saved before it. Repeated calls
// are cheap, because Updated stays set until the slot is reloaded or released.
void TQLVDatabaseFreeSpaceManager::MarkUpdated(TMapSlot& slot) {
  if (slot.Updated) return;
  LPageManager->UpdatePage(kMapSessionID, slot.Page, TQLVDBStateType::dbstFreeSpaceManager, FHeader.State, false);
  // The cache may have given the page a buffer of its own.
  slot.Data = slot.Page->PageData();
  slot.Updated = true;
}

void TQLVDatabaseFreeSpaceManager::ReleaseMapPage(TMapKind kind) noexcept {
  TMapSlot& slot = FMaps[kind];
  if (!slot.Page) return;
  TQLVPage* page = slot.Page;
  // Emptied before PutPage, so a throw there cannot lead to the same page being put back twice.
  slot = TMapSlot{};
  try {
    LPageManager->PutPage(page);
  } catch (...) {
    // the hold goes with the cache
  }
}

void TQLVDatabaseFreeSpaceManager::ReleaseMapPages() noexcept {
  ReleaseMapPage(mkPFS);
  ReleaseMapPage(mkGAM);
  ReleaseMapPage(mkSGAM);
}

// ---- New file ----

void TQLVDatabaseFreeSpaceManager::CreateFreeSpaceManager() {
  if (FExtentPageCount < kMinExtentPageCount) RaiseQLV(50028, msg::STooSmallExtentPageCount);
  ReleaseMapPages();
  FHeader = TQLVFSMHeader{3, 0, 0};
  try {
    TMapSlot& gam = LoadMapPage(1, mkGAM, false, true);
    TMapSlot& sgam = LoadMapPage(2, mkSGAM, false, true);
    TMapSlot& pfs = LoadMapPage(0, mkPFS, false, true);
    // The pages were obtained without reading, so their contents must be cleared before single
    // bits are set. The SGAM stays all zero: three used pages cannot fill an extent of at least
    // four.
    for (TMapSlot* slot : {&gam, &sgam, &pfs}) std::memset(slot->Data, 0, static_cast<size_t>(FPageDataSize));
    SetBit(pfs.Data, 0);
    SetBit(pfs.Data, 1);
    SetBit(pfs.Data, 2);
    SetBit(gam.Data, 0);
    LPageManager->TrimFile();
    ReleaseMapPages();
    WriteOutChanges();
  } catch (...) {
    ReleaseMapPages();
    try {
      LPageManager->CancelChanges();
    } catch (...) {
      // the file is deleted by the caller
    }
    throw;
  }
}

// ---- Allocation ----

int32_t TQLVDatabaseFreeSpaceManager::AppendPage() {
  const int32_t n = FHeader.TotalPageCount;
  // The largest step below adds four pages, so this margin keeps TotalPageCount from overflowing.
  if (n > std::numeric_limits<int32_t>::max() - 4) RaiseQLV(50114, msg::SPageNoOutOfRange, {n, n});
  if (n % FPagePerExt == 0) {
    // A new group: its PFS, GAM and SGAM pages, then the first data page.
    ReleaseMapPages();
    TMapSlot& pfs = LoadMapPage(n, mkPFS, false, true);
    TMapSlot& gam = LoadMapPage(n + 1, mkGAM, false, true);
    TMapSlot& sgam = LoadMapPage(n + 2, mkSGAM, false, true);
    for (TMapSlot* slot : {&pfs, &gam, &sgam}) std::memset(slot->Data, 0, static_cast<size_t>(FPageDataSize));
    for (int32_t bit = 0; bit < 4; ++bit) SetBit(pfs.Data, bit);
    SetBit(gam.Data, 0);
    // The three map pages and the data page already fill a four-page extent; a larger one still
    // has room.
    if (FExtentPageCount == 4) SetBit(sgam.Data, 0);
    ++FGAMCount;
    ++FPFSCount;
    FHeader.TotalPageCount += 4;
    return n + 3;
  }
  if (n % FPagePerPFSPage == 0) {
    // A new PFS page inside the group.
    ReleaseMapPages();
    TMapSlot& pfs = LoadMapPage(n, mkPFS, false, true);
    int32_t gamPageNo = 0;
    int32_t extentNo = 0;
    GetGAMPosition(n, gamPageNo, extentNo);
    // Unlike the new PFS page, this GAM page already describes earlier extents, so it is read and
    // must not be cleared.
    TMapSlot& gam = LoadMapPage(gamPageNo, mkGAM, true, true);
    std::memset(pfs.Data, 0, static_cast<size_t>(FPageDataSize));
    SetBit(pfs.Data, 0);
    SetBit(pfs.Data, 1);
    SetBit(gam.Data, extentNo);
    ++FPFSCount;
    FHeader.TotalPageCount += 2;
    return n + 1;
  }
  int32_t pfsPageNo = 0;
  int32_t bitNo = 0;
  GetPFSPosition(n, pfsPageNo, bitNo);
  TMapSlot& pfs = HoldMapPage(pfsPageNo, mkPFS);
  MarkUpdated(pfs);
  SetBit(pfs.Data, bitNo);
  int32_t gamPageNo = 0;
  int32_t extentNo = 0;
  GetGAMPosition(n, gamPageNo, extentNo);
  // The first page of an extent is what makes the extent count as used: with 8-page extents,
  // appending page 24 in group 0 sets GAM bit 3.
  if (n % FExtentPageCount == 0) {
    TMapSlot& gam = HoldMapPage(gamPageNo, mkGAM);
    MarkUpdated(gam);
    SetBit(gam.Data, extentNo);
  }
  if (n % FExtentPageCount == FExtentPageCount - 1) {
    TMapSlot& sgam = HoldMapPage(gamPageNo + 1, mkSGAM);
    MarkUpdated(sgam);
    SetBit(sgam.Data, extentNo);
  }
  ++FHeader.TotalPageCount;
  return n;
}

// The SGAM narrows the search to extents with room, and the PFS bits then pick the page. Groups
// and extents are scanned upwards, so the lowest suitable page wins and the file's tail gets a
// chance to empty.
int32_t TQLVDatabaseFreeSpaceManager::AllocatePage() {
  RecomputeCounts();
  if (FHeader.FreePageCount <= 0) return AppendPage();
  const int32_t total = FHeader.TotalPageCount;
  for (int32_t group = 0; group < FGAMCount; ++group) {
    const int32_t groupStart = group * FPagePerExt;
    const bool last = group == FGAMCount - 1;
    TMapSlot& sgam = LoadMapPage(groupStart + 2, mkSGAM, true, false);
    TMapSlot& gam = LoadMapPage(groupStart + 1, mkGAM, true, false);
    // In the last group the scan includes the extent where the file ends. With 8-page extents, 20
    // pages give highest 2, the partly filled extent; 24 pages give 3, which starts at the end and
    // leads to an append.
    const int32_t highest =
        last ? std::min((total - groupStart) / FExtentPageCount, FPagePerPFSPage - 1) : FPagePerPFSPage - 1;
    for (int32_t extent = 0; extent <= highest; ++extent) {
      if (TestBit(sgam.Data, extent)) continue;
      const int32_t first = groupStart + extent * FExtentPageCount;
      // The extent at the end of the file may begin where no PFS page is
      // yet: it is appended to.
      if (last && first >= total) return AppendPage();
      int32_t pfsPageNo = 0;
      int32_t b0 = 0;
      GetPFSPosition(first, pfsPageNo, b0);
      // The whole extent must lie within one PFS page, because the loop below reads its bits from
      // a single map page.
      const int32_t b1 = b0 + FExtentPageCount - 1;
      if (b0 < 0 || b0 >= FPagePerPFSPage) RaiseBit(11826, b0);
      if (b1 < 0 || b1 >= FPagePerPFSPage) RaiseBit(11827, b1);
      TMapSlot& pfs = HoldMapPage(pfsPageNo, mkPFS);
      int32_t used = 0;
      int32_t candidate = -1;
      for (int32_t bit = b0; bit <= b1; ++bit) {
        if (TestBit(pfs.Data, bit)) {
          ++used;
        } else if (candidate < 0) {
          candidate = pfsPageNo + bit;
        }
      }
      if (candidate < 0) {
        // Full while the SGAM says otherwise (a crash between map writes):
        // mend the SGAM and look further.
        MarkUpdated(sgam);
        SetBit(sgam.Data, extent);
        continue;
      }
      // A clear bit beyond the end is not a free page but one the file does not have yet. That is
      // normal in the last group and an inconsistency in an earlier one.
      if (candidate >= total) {
        if (last) return AppendPage();
        RaiseBit(50026, candidate);
      }
      if (extent >= FPageDataSize * 8) RaiseBit(50027, extent);
      MarkUpdated(pfs);
      SetBit(pfs.Data, candidate - pfsPageNo);
      if (used == 0 && !TestBit(gam.Data, extent)) {
        MarkUpdated(gam);
        SetBit(gam.Data, extent);
      }
      // The count was taken before this page was set, so 7 used pages of 8 mean the extent is now
      // full.
      if (used >= FExtentPageCount - 1 && !TestBit(sgam.Data, extent)) {
        MarkUpdated(sgam);
        SetBit(sgam.Data, extent);
      }
      FHeader.FreePageCount = FHeader.FreePageCount > 0 ? FHeader.FreePageCount - 1 : 0;
      ReleaseMapPages();
      return candidate;
    }
    if (last) return AppendPage();
    ReleaseMapPages();
  }
  return AppendPage();
}

void TQLVDatabaseFreeSpaceManager::DeallocatePage(int32_t pageNo) {
  // Tested before the range, so a map page position beyond the end of the file also reports the
  // system page error.
  if (pageNo >= 0 && IsMapPage(pageNo)) {
    RaiseQLV(11818, msg::SSystemPageNo, {pageNo, FHeader.TotalPageCount, FPagePerExt, FPagePerPFSPage});
  }
  if (pageNo < 0 || pageNo >= FHeader.TotalPageCount)
    RaiseQLV(11816, msg::SPageNoOutOfRange, {pageNo, FHeader.TotalPageCount});
  int32_t pfsPageNo = 0;
  int32_t bitNo = 0;
  GetPFSPosition(pageNo, pfsPageNo, bitNo);
  TMapSlot& pfs = LoadMapPage(pfsPageNo, mkPFS, true, true);
  if (!TestBit(pfs.Data, bitNo)) RaiseQLV(11817, msg::SPageAlreadyDeleted, {pageNo});
  ClearBit(pfs.Data, bitNo);
  const bool nextFree = bitNo + 1 < FPagePerPFSPage && !TestBit(pfs.Data, bitNo + 1);
  // Rounds down to the extent start, then makes it relative to the PFS page: page 40003 with
  // 8-page extents and PFS page 32768 gives 40000 - 32768 = 7232.
  const int32_t b0 = (pageNo / FExtentPageCount) * FExtentPageCount - pfsPageNo;
  const int32_t b1 = b0 + FExtentPageCount - 1;
  if (b0 < 0 || b0 >= FPagePerPFSPage) RaiseBit(50006, b0);
  if (b1 < 0 || b1 >= FPagePerPFSPage) RaiseBit(50007, b1);
  int32_t used = 0;
  for (int32_t bit = b0; bit <= b1; ++bit) used += TestBit(pfs.Data, bit);
  int32_t gamPageNo = 0;
  int32_t extentNo = 0;
  GetGAMPosition(pageNo, gamPageNo, extentNo);
  if (used == 0) {
    if (extentNo < 0 || extentNo >= FPagePerPFSPage) RaiseBit(11829, extentNo);
    TMapSlot& gam = LoadMapPage(gamPageNo, mkGAM, true, true);
    ClearBit(gam.Data, extentNo);
  }
  // Counted after the bit was cleared, so one short of full means the extent was full until now
  // and AllocatePage must be able to find it again.
  if (used == FExtentPageCount - 1) {
    if (extentNo < 0 || extentNo >= FPagePerPFSPage) RaiseBit(11830, extentNo);
    TMapSlot& sgam = LoadMapPage(gamPageNo + 1, mkSGAM, true, true);
    ClearBit(sgam.Data, extentNo);
  }
  ReleaseMapPages();
  ++FHeader.FreePageCount;
  // The trim walks from the end of the file, so a free neighbour in the middle changes nothing
  // while the last page is in use.
  if (pageNo == FHeader.TotalPageCount - 1 || nextFree) TrimFreeTail();
}

void TQLVDatabaseFreeSpaceManager::TrimFreeTail() {
  const int32_t last = FHeader.TotalPageCount - 1;
  int32_t pfsPageNo = 0;
  int32_t bitNo = 0;
  GetPFSPosition(last, pfsPageNo, bitNo);
  if (bitNo < 0 || bitNo >= FPagePerPFSPage) RaiseBit(11831, bitNo);
  if (bitNo == 0) return;
  int32_t pageNo = last;
  int32_t freeCount = 0;
  // Map pages always have their bit set, so they are stepped over instead of ending the walk. If
  // 32769 is free and 32767 in use, the walk passes map page 32768 and the total becomes 32768.
  // Pages 0 to 2 are never dropped.
  while (pageNo > 2) {
    GetPFSPosition(pageNo, pfsPageNo, bitNo);
    const TMapSlot& pfs = HoldMapPage(pfsPageNo, mkPFS);
    if (!TestBit(pfs.Data, bitNo)) {
      ++freeCount;
    } else if (!IsMapPage(pageNo)) {
      break;
    }
    --pageNo;
  }
  ReleaseMapPages();
  if (pageNo < last) {
    FHeader.TotalPageCount = pageNo + 1;
    // Only free data pages were in FreePageCount; dropped map pages were not, so freeCount leaves
    // them out.
    if (FHeader.FreePageCount >= freeCount) FHeader.FreePageCount -= freeCount;
  }
}

void TQLVDatabaseFreeSpaceManager::AllocatePages(TQLVPageArray& pages, uint32_t numPagesToAdd, bool consecutiveOrder) {
  RecomputeCounts();
  for (uint32_t i = 0; i < numPagesToAdd; ++i) {
    // Consecutive order means ascending, not gapless: appending steps over new map pages, so 32767
    // can be followed by 32769.
    const int32_t pageNo = consecutiveOrder ? AppendPage() : AllocatePage();
    pages.Insert(pageNo, false);
  }
  ReleaseMapPages();
}

void TQLVDatabaseFreeSpaceManager::DeallocatePages(const TQLVPageArray& pages, uint32_t numPagesFromEnd) {
  uint32_t released = 0;
  // Going backwards lets pages that were appended in order meet the file's end one by one and be
  // trimmed.
  for (int32_t i = pages.ItemCount() - 1; i >= 0 && (numPagesFromEnd == 0 || released < numPagesFromEnd); --i) {
    DeallocatePage(pages.GetItem(i));
    ++released;
  }
  ReleaseMapPages();
}

// ---- The frame of the public operations ----

void TQLVDatabaseFreeSpaceManager::WriteOutChanges() {
  // The map pages and the header go to the journal in one batch, or, for
  // an exclusive file outside a commit, with the next commit's.
  LPageManager->HoldMapWrites(true);
  try {
    LPageManager->PrepareFSMWriteOut();
    LPageManager->ApplyChanges(FHeader.State, TQLVDBStateType::dbstNone, 0);
    LPageManager->WriteFSMHeader(FHeader);
  } catch (...) {
    LPageManager->HoldMapWrites(false);
    throw;
  }
  LPageManager->HoldMapWrites(false);
}

// Runs `inner` as one all-or-nothing change. `inner` may throw at any point; the error is passed
// on after the header is restored, the cached changes are dropped and the lock is given back.
template <class F>
void TQLVDatabaseFreeSpaceManager::RunFramed(const TFrameCodes& codes, F&& inner) {
  if (!LPageManager->LockFreeSpaceManager(true))
    RaiseQLV(codes.Lock, msg::SErrorLockingFSM, {LPageManager->GetDatabaseFileName()});
  try {
    // The slots must be empty here, since HoldMapPage would otherwise reuse a page loaded before
    // this lock was taken.
    if (FMaps[mkPFS].Page) RaiseQLV(codes.PFSHeld, msg::SMapPageNotFree);
    if (FMaps[mkGAM].Page) RaiseQLV(codes.GAMHeld, msg::SMapPageNotFree);
    if (FMaps[mkSGAM].Page) RaiseQLV(codes.SGAMHeld, msg::SMapPageNotFree);
    const TQLVFSMHeader before = FHeader;
    try {
      inner();
      ReleaseMapPages();
      // Raised after the work and before the write-out, so the changed map pages and the header
      // carry the same new state.
      ++FHeader.State;
      WriteOutChanges();
    } catch (...) {
      // The file's header is the truth; without it, the one before.
      FHeader = before;
      try {
        LPageManager->ReadFSMHeader(FHeader);
      } catch (...) {
        // keeps the header read under the lock
      }
      ReleaseMapPages();
      try {
        LPageManager->CancelChanges();
        // A write-out that stopped half-way left map pages cached under a
        // state the file never got; another process may reach that state
        // with other maps.
        LPageManager->ClearCache();
      } catch (...) {
        // the error of the operation is the one to report
      }
      throw;
    }
  } catch (...) {
    LPageManager->UnlockFreeSpaceManager();
    throw;
  }
  // The change is already written here, so this error does not undo it.
  if (!LPageManager->UnlockFreeSpaceManager())
    RaiseQLV(codes.Unlock, msg::SErrorUnlockingFSM, {LPageManager->GetDatabaseFileName()});
}

int32_t TQLVDatabaseFreeSpaceManager::GetPage() {
  int32_t pageNo = -1;
  RunFramed({11808, 11813, 11814, 11815, 11707}, [&] { pageNo = AllocatePage(); });
  return pageNo;
}

void TQLVDatabaseFreeSpaceManager::FreePage(int32_t pageNo) {
  RunFramed({11708, 11819, 11820, 11821, 11709}, [&] { DeallocatePage(pageNo); });
}

void TQLVDatabaseFreeSpaceManager::GetPages(TQLVPageArray& pages, uint32_t numPagesToAdd, bool consecutiveOrder) {
  RunFramed({11839, 11836, 11837, 11838, 11840}, [&] { AllocatePages(pages, numPagesToAdd, consecutiveOrder); });
}

void TQLVDatabaseFreeSpaceManager::FreePages(const TQLVPageArray* pages, uint32_t numPagesFromEnd) {
  // Returns before the frame, so an empty list takes no lock and leaves State unchanged.
  if (!pages || pages->ItemCount() == 0) return;
  RunFramed({11844, 11841, 11842, 11843, 11845}, [&] { DeallocatePages(*pages, numPagesFromEnd); });
}

}  // namespace qlv
