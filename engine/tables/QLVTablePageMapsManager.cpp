/*
 * Maps a table's page numbers to a 16-bit counter and a 2-bit page type, packed into PFS pages.
 * FTablePFSPageMapItems lists those pages: a page number divided by FPFSItemsPerPage gives the
 * position in the list, the remainder the entry. AddPage extends the list as page numbers grow.
 * SetPageRecordCount keeps the entry, its range's row total and FRecordCount in step, and row
 * scans and record-number lookups use the totals to pass over whole ranges. Searches for room
 * remember where to start, and a changed entry pulls that start back. The stream methods carry the
 * list and page count, not the entries.
 */
#include "engine/tables/QLVTablePageMapsManager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVPageArray.h"
#include "engine/storage/QLVPageManager.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVDiskRecordMessages.h"
#include "engine/tables/QLVTableData.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

namespace {

// InitTablePFSPage writes the table's ID and the page type at these header offsets.
// DecodeDiskPageHeader has to find them in the same places, or GetTablePFSPage would refuse the
// page.
constexpr int32_t kObjectIDOffset = 8;
constexpr int32_t kPageTypeOffset = 16;
constexpr uint16_t kTablePFSPageType = static_cast<uint16_t>(TQLVPageTypeID::ptTablePageMap);

// Four 16-bit counters at a time: the search for room passes over a whole
// PFS page for every new row, most of it full pages and other objects'.
constexpr uint64_t kLaneLow = 0x0001000100010001ULL;
// The top bit of each lane. Multiplying kLaneLow by n puts a copy of n into all four lanes, and
// the top bits then collect the four results.
constexpr uint64_t kLaneHigh = 0x8000800080008000ULL;

// Whether a lane of `x` is below `n` (n <= 0x8000); a lane of 0x8000 or
// more never is.
bool AnyLaneBelow(uint64_t x, uint16_t n) { return ((x - kLaneLow * n) & ~x & kLaneHigh) != 0; }

// Whether a lane of `x` other than 0xFFFF may be at least `n` (1 <= n <=
// 0x8000): exact below 0x8000, and every lane from there to 0xFFFE counts.
bool AnyLaneAtLeast(uint64_t x, uint16_t n) {
  // Moves each lane's top bit down to bit 0 and multiplies, which fills the lane: 0x9000 becomes 1
  // and then 0xFFFF, while 0x1234 becomes 0.
  const uint64_t highLanes = ((x & kLaneHigh) >> 15) * 0xFFFF;
  // A zero bit within a high lane means it is not 0xFFFF, so it lies in 0x8000 to 0xFFFE and is at
  // least any permitted n.
  if ((~x & highLanes) != 0) return true;
  const uint64_t low = x & ~highLanes;
  // The sum reaches a lane's top bit exactly when the lane is at least n. With n = 100 the addend
  // is 32668: 100 gives 0x8000, 99 gives 0x7FFF. Two values up to 0x7FFF cannot carry into the
  // next lane.
  return ((low + kLaneLow * (0x8000u - n)) & kLaneHigh & ~highLanes) != 0;
}

// For each table page type and type byte of a PFS page (four entries), the
// lanes of the entries of that type, all ones.
const std::array<std::array<uint64_t, 256>, 4>& TypeLaneMasks() {
  // Built on the first call; C++ makes the initialization of a local static safe between threads,
  // and the table is constant afterwards.
  static const std::array<std::array<uint64_t, 256>, 4> masks = [] {
    std::array<std::array<uint64_t, 256>, 4> m{};
    for (uint32_t t = 0; t < 4; ++t) {
      for (uint32_t bits = 0; bits < 256; ++bits) {
        for (uint32_t k = 0; k < 4; ++k) {
          // Type byte 4 holds type 1 for entry 1 and type 0 for the other three, so m[1][4] is
          // 0xFFFF0000 and m[0][4] is 0xFFFFFFFF0000FFFF.
          if (((bits >> (2 * k)) & 3) == t) m[t][bits] |= uint64_t{0xFFFF} << (16 * k);
        }
      }
    }
    return m;
  }();
  return masks;
}

// Any uniform draw over the positions will do; it only spreads new rows.
int32_t RandomPosition(int32_t n) {
  // One generator per thread, so draws need no lock; the random device is asked once for each
  // thread.
  thread_local std::minstd_rand generator{std::random_device{}()};
  // Both bounds are inclusive, hence n - 1, and n must be at least 1.
  return static_cast<int32_t>(std::uniform_int_distribution<int32_t>(0, n - 1)(generator));
}

}  // namespace

// Every type other than varchar and BLOB, tptRowStart among them, takes the row state.
TQLVDBStateType TablePageStateType(TQLVTablePageType t) {
  switch (t) {
    case tptVarchar:
      return TQLVDBStateType::dbstVarchar;
    case tptBLOB:
      return TQLVDBStateType::dbstBLOB;
    default:
      return TQLVDBStateType::dbstRow;
  }
}

// Puts the page back on every way out of a scope, including an exception, unless Detach has taken
// it away first.
TQLVHeldPage::~TQLVHeldPage() { Release(); }

void TQLVHeldPage::Release() {
  // FPage is cleared before PutPage runs, so a second Release, or the destructor after a Release,
  // does not put the same page twice.
  if (FPage != nullptr) LTableData->PutPage(std::exchange(FPage, nullptr));
}

// Hands the page over without putting it back: whoever receives the pointer now owes the PutPage.
TQLVPage* TQLVHeldPage::Detach() { return std::exchange(FPage, nullptr); }

TQLVTablePageMapsManager::TQLVTablePageMapsManager(TQLVTableData* aTableData, int32_t aRandomSearchRetryCount)
    : LTableData(aTableData), FRandomSearchRetryCount(aRandomSearchRetryCount) {
  if (aTableData == nullptr) RaiseQLV(10500, msg::SNilPointer);
  TQLVPageManager* pageManager = aTableData->PageManager();
  if (pageManager == nullptr) RaiseQLV(10502, msg::SNilPointer);
  // An entry costs 18 bits, 16 for the counter and 2 for the type. Page data of 4096 bytes, for
  // example, gives 1820 entries: counters up to byte 3640, then 455 type bytes, 4095 in all.
  // Changing this number moves every page to another position and entry.
  FPFSItemsPerPage = static_cast<uint16_t>(pageManager->PageDataSize() * 8 / 18);
  FPageTypeOffset = static_cast<uint16_t>(2 * FPFSItemsPerPage);
}

// ---- The list ----

void TQLVTablePageMapsManager::AddTablePFSPageItem(int32_t pageNo) {
  if (FTablePFSPageCount < 0) RaiseQLV(10703, msg::SInvalidPageNo, {FTablePFSPageCount});
  // A page listed twice would describe two ranges with the same entries, so a change in one would
  // show up in the other.
  for (int32_t i = 0; i < FTablePFSPageCount; ++i) {
    if (FTablePFSPageMapItems[static_cast<size_t>(i)].PageNo == pageNo) {
      RaiseQLV(10480, msg::SCannotAddTablePFSPage, {FTablePFSPageCount, i, pageNo, pageNo});
    }
  }
  // Appended, not sorted in: the position is the range the page describes.
  FTablePFSPageMapItems.push_back({pageNo, 0});
  FTablePFSPageCount = static_cast<int32_t>(FTablePFSPageMapItems.size());
}

void TQLVTablePageMapsManager::InitTablePFSPage(TQLVPage* page) {
  EncodeFixed<int32_t>(page->PageHeader() + kObjectIDOffset, LTableData->TableID());
  EncodeFixed<uint16_t>(page->PageHeader() + kPageTypeOffset, kTablePFSPageType);
  AddTablePFSPageItem(page->PageNo());
  // Sets every counter to 0xFFFF, the mark for no page, so entries whose pages belong to other
  // objects are passed over. The type bits need no preset, as scans and searches require a counter
  // other than this mark.
  std::memset(page->PageData(), 0xFF, 2 * static_cast<size_t>(FPFSItemsPerPage));
}

// The caller must put the returned page back, and must pass a position inside the list, which is
// not checked here.
TQLVPage* TQLVTablePageMapsManager::GetTablePFSPage(int32_t sessionID, int32_t position, bool forUpdate) {
  const int32_t pageNo = FTablePFSPageMapItems[static_cast<size_t>(position)].PageNo;
  TQLVHeldPage page(LTableData, LTableData->GetPage(sessionID, pageNo, TQLVDBStateType::dbstTablePFS,
                                                    LTableData->TableState(), true, forUpdate, false));
  // Confirms that the listed page really is a PFS page of this table before its bytes are read as
  // counters. The holder puts the page back if this raises.
  const TQLVDiskPageHeader header = DecodeDiskPageHeader(page->PageHeader());
  if (header.PageType != kTablePFSPageType || header.ObjectID != LTableData->TableID()) {
    RaiseQLV(50231, msg::SInvalidTablePFSPage, {pageNo, int32_t{header.PageType}, header.ObjectID});
  }
  return page.Detach();
}

// Gives the last entry that can describe a page. With 1820 entries per PFS page and FPageCount
// 4000, position 2 ends at 3999 % 1820 = 359, while positions 0 and 1 end at 1819.
int32_t TQLVTablePageMapsManager::LastEntryOf(int32_t position) const {
  if (position == FTablePFSPageCount - 1 && FPageCount > 0) return (FPageCount - 1) % FPFSItemsPerPage;
  return FPFSItemsPerPage - 1;
}

uint16_t TQLVTablePageMapsManager::CounterOf(const TQLVPage* page, int32_t entry) const {
  return DecodeFixed<uint16_t>(page->PageData() + 2 * entry);
}

TQLVTablePageType TQLVTablePageMapsManager::GetTablePageType(const TQLVPage* page, int32_t entry) const {
  const uint8_t bits = page->PageData()[FPageTypeOffset + entry / 4];
  // Four types share a byte, the lowest entry in the lowest bits: entry 6 is in byte 1, shifted by
  // 4.
  return static_cast<TQLVTablePageType>((bits >> (2 * (entry % 4))) & 3);
}

int32_t TQLVTablePageMapsManager::PositionOf(int32_t pageNo, int32_t errorCode) const {
  // Negative numbers are caught before the division, because -5 / 1820 truncates to 0 and would
  // pass for the first range. The caller's error code shows which operation asked.
  const int32_t position = pageNo < 0 ? -1 : pageNo / FPFSItemsPerPage;
  if (position < 0 || position >= FTablePFSPageCount) {
    RaiseQLV(errorCode, msg::SInvalidPageNoCount, {position, FTablePFSPageCount});
  }
  return position;
}

// ---- Pages ----

TQLVPage* TQLVTablePageMapsManager::AddPage(int32_t sessionID, TQLVTablePageType t) {
  const uint32_t state = LTableData->TableState();
  // Held from the start, so the new page is put back if adding or marking PFS pages raises.
  TQLVHeldPage page(LTableData, LTableData->AddPage(sessionID, TablePageStateType(t), state, false));
  const int32_t pageNo = page->PageNo();
  if (pageNo >= FPageCount) {
    // Page numbers can jump, so one new page may need several PFS pages. With 1820 entries per
    // page and one PFS page listed, page 5000 needs 5000 / 1820 + 1 = 3, so two are added. The
    // ranges in between must be listed too, since a position is also the range number.
    const int32_t needed = pageNo / FPFSItemsPerPage + 1;
    const int32_t toAdd = needed - FTablePFSPageCount;
    if (toAdd == 1) {
      TQLVHeldPage pfs(LTableData, LTableData->AddPage(sessionID, TQLVDBStateType::dbstTablePFS, state, true));
      InitTablePFSPage(pfs.get());
    } else if (toAdd > 1) {
      TQLVPageArray pages;
      LTableData->AddPages(pages, toAdd, false, sessionID, TQLVDBStateType::dbstTablePFS, state, true);
      for (int32_t i = 0; i < pages.ItemCount(); ++i) {
        TQLVHeldPage pfs(LTableData, LTableData->GetPage(sessionID, pages.GetItem(i), TQLVDBStateType::dbstTablePFS,
                                                         state, false, true, false));
        InitTablePFSPage(pfs.get());
      }
    }
    // Raised only once the list covers the page, as LastEntryOf applies this count to the last
    // listed position.
    FPageCount = pageNo + 1;
  }
  // Looks the page up through the list, so the PFS pages must be there already. Only the type is
  // written: the entry of a new page still reads kNoTablePage until SetPageRecordCount gives it a
  // counter.
  SetTablePageType(sessionID, pageNo, t);
  return page.Detach();
}

// Clears the map entry only and leaves the page itself to the caller. For a row-start page this
// also takes its rows off the totals; FPageCount does not shrink.
void TQLVTablePageMapsManager::RemovePage(int32_t sessionID, int32_t pageNo, TQLVTablePageType t) {
  SetPageRecordCount(sessionID, pageNo, t, kNoTablePage);
}

void TQLVTablePageMapsManager::SetTablePageType(int32_t sessionID, int32_t pageNo, TQLVTablePageType t) {
  const int32_t position = PositionOf(pageNo, 10512);
  TQLVHeldPage pfs(LTableData, GetTablePFSPage(sessionID, position, true));
  const int32_t entry = pageNo % FPFSItemsPerPage;
  uint8_t& bits = pfs->PageData()[FPageTypeOffset + entry / 4];
  const int shift = 2 * (entry % 4);
  // Clears the entry's two bits and sets the new ones, keeping the three neighbours: for entry 6
  // the cleared mask is 0x30.
  bits = static_cast<uint8_t>((bits & ~(3u << shift)) | (static_cast<unsigned>(t) << shift));
  EntryChanged(position, entry);
}

void TQLVTablePageMapsManager::SetPageRecordCount(int32_t sessionID, int32_t pageNo, TQLVTablePageType t,
                                                  uint16_t value) {
  // Starts with an empty holder, so the PFS page is fetched for this one change and put back on
  // return.
  TQLVHeldPage pfs(LTableData, nullptr);
  SetPageRecordCount(sessionID, pageNo, t, value, pfs);
}

void TQLVTablePageMapsManager::HoldForChange(int32_t sessionID, int32_t position, TQLVHeldPage& pfs) {
  // A page this session holds for update stays its page of that number
  // until the change ends.
  const TQLVPage* held = pfs.get();
  // Being the right page is not enough: it must also be marked updated by this same session, since
  // a page held merely for reading must not be written.
  if (held != nullptr && held->PageNo() == FTablePFSPageMapItems[static_cast<size_t>(position)].PageNo &&
      held->Updated() && held->SessionID() == sessionID) {
    return;
  }
  // The new page is fetched before Reset is entered, so a fetch that raises leaves the holder as
  // it was.
  pfs.Reset(GetTablePFSPage(sessionID, position, true));
}

uint16_t TQLVTablePageMapsManager::GetPageRecordCountForChange(int32_t sessionID, int32_t pageNo,
                                                               TQLVHeldPage& pfs) {
  // Leaves the PFS page in the caller's holder, so that a following SetPageRecordCount with the
  // same holder can write without fetching it again.
  HoldForChange(sessionID, PositionOf(pageNo, 10515), pfs);
  return CounterOf(pfs.get(), pageNo % FPFSItemsPerPage);
}

void TQLVTablePageMapsManager::SetPageRecordCount(int32_t sessionID, int32_t pageNo, TQLVTablePageType t,
                                                  uint16_t value, TQLVHeldPage& pfs) {
  const int32_t position = PositionOf(pageNo, 10513);
  HoldForChange(sessionID, position, pfs);
  const int32_t entry = pageNo % FPFSItemsPerPage;
  const uint16_t old = CounterOf(pfs.get(), entry);
  // Only row-start counters count rows; for the other types the number must stay out of the
  // totals. The type comes from the caller and is not compared with the entry, so it has to match
  // the one set there.
  if (t == tptRowStart) {
    // The mark for no page counts as zero rows: going from the mark to 1 adds 1, and going from 7
    // to the mark subtracts 7.
    const int32_t before = old == kNoTablePage ? 0 : old;
    const int32_t after = value == kNoTablePage ? 0 : value;
    FTablePFSPageMapItems[static_cast<size_t>(position)].PageRecordCount += after - before;
    FRecordCount += after - before;
  }
  EncodeFixed<uint16_t>(pfs->PageData() + 2 * entry, value);
  // Must follow every write to an entry, or a remembered search start could lie beyond an entry
  // that now has room.
  EntryChanged(position, entry);
}

uint16_t TQLVTablePageMapsManager::GetPageRecordCount(int32_t sessionID, int32_t pageNo) {
  const int32_t position = PositionOf(pageNo, 10515);
  // Fetched for reading only. An entry without a page comes back as kNoTablePage, so callers must
  // not take the result for a row count unchecked.
  TQLVHeldPage pfs(LTableData, GetTablePFSPage(sessionID, position, false));
  return CounterOf(pfs.get(), pageNo % FPFSItemsPerPage);
}

void TQLVTablePageMapsManager::GetPageTypeAndRecordCount(int32_t sessionID, int32_t pageNo, TQLVTablePageType& t,
                                                         uint16_t& pageRecordCount, TQLVHeldPage& pfs) {
  const int32_t position = PositionOf(pageNo, 10515);
  // A page held for reading is enough here, so a caller walking through neighbouring page numbers
  // fetches each PFS page once per range.
  if (pfs.get() == nullptr || pfs->PageNo() != FTablePFSPageMapItems[static_cast<size_t>(position)].PageNo)
    pfs.Reset(GetTablePFSPage(sessionID, position, false));
  const int32_t entry = pageNo % FPFSItemsPerPage;
  t = GetTablePageType(pfs.get(), entry);
  pageRecordCount = CounterOf(pfs.get(), entry);
}

void TQLVTablePageMapsManager::GetPageTypeAndRecordCount(int32_t sessionID, int32_t pageNo, TQLVTablePageType& t,
                                                         uint16_t& pageRecordCount) {
  const int32_t position = PositionOf(pageNo, 10515);
  TQLVHeldPage pfs(LTableData, GetTablePFSPage(sessionID, position, false));
  const int32_t entry = pageNo % FPFSItemsPerPage;
  t = GetTablePageType(pfs.get(), entry);
  pageRecordCount = CounterOf(pfs.get(), entry);
}

int32_t TQLVTablePageMapsManager::SearchStart(int32_t position, TQLVTablePageType t, uint16_t size) const {
  if (position < 0 || static_cast<size_t>(position) >= FSearchStarts.size()) return 0;
  const TSearchStart& start = FSearchStarts[static_cast<size_t>(position)][t];
  // A start found for size 100 tells that the entries before it have less than 100 left, so a
  // search for 200 may use it but one for 50 may not. For rows the size is a limit on the counter,
  // and the start is used only for the very same limit.
  const bool valid = t == tptRowStart ? size == start.Size : size >= start.Size;
  return valid ? start.Entry : 0;
}

void TQLVTablePageMapsManager::NoteSearch(int32_t position, TQLVTablePageType t, uint16_t size, int32_t start) {
  if (position < 0 || position >= FTablePFSPageCount) return;
  // Grows with the list, on demand; positions without a remembered search are handled by
  // SearchStart, which begins at 0 for those beyond the vector.
  if (FSearchStarts.size() < static_cast<size_t>(FTablePFSPageCount))
    FSearchStarts.resize(static_cast<size_t>(FTablePFSPageCount));
  FSearchStarts[static_cast<size_t>(position)][t] = {start, size};
}

void TQLVTablePageMapsManager::EntryChanged(int32_t position, int32_t entry) {
  if (position < 0 || static_cast<size_t>(position) >= FSearchStarts.size()) return;
  // Lowers the start for all types, since the change may have altered the type as well. With a
  // start of 40, a change at entry 12 moves it to 12 and one at entry 50 leaves it.
  for (TSearchStart& start : FSearchStarts[static_cast<size_t>(position)]) start.Entry = std::min(start.Entry, entry);
}

bool TQLVTablePageMapsManager::FindPageForNewData(const TQLVPage* page, int32_t from, int32_t last, uint16_t size,
                                                  TQLVTablePageType t, uint16_t& counter, int32_t& entryNo) const {
  // Run once per new row or value over a whole PFS page: the counter test
  // comes first, as most entries fail it, and the type is read only for
  // the entries that pass. 0xFFFF (no page) is never below a row count.
  const uint8_t* counters = page->PageData();
  const bool rows = t == tptRowStart;
  auto qualifies = [&](int32_t j) {
    const uint16_t c = DecodeFixed<uint16_t>(counters + 2 * j);
    // For rows, size is the limit that the page's row count must stay below; for other types the
    // counter must be at least size. The mark 0xFFFF would pass that second test, so it is
    // excluded by name.
    if ((rows ? c < size : c >= size) && c != kNoTablePage && GetTablePageType(page, j) == t) {
      counter = c;
      entryNo = j;
      return true;
    }
    return false;
  };
  int32_t j = std::max(from, 0);
  // Up to a group's start one at a time.
  for (; (j & 3) != 0 && j <= last; ++j) {
    if (qualifies(j)) return true;
  }
  // The lane tests hold only for these sizes. Any other size skips the groups and is served by the
  // last loop, one entry at a time.
  if (size >= 1 && size <= 0x8000) {
    // Groups of four none of whose entries can qualify are passed whole:
    // the entries of other types count as no page.
    const std::array<uint64_t, 256>& ofType = TypeLaneMasks()[t];
    const uint8_t* types = counters + FPageTypeOffset;
    for (; j + 3 <= last; j += 4) {
      // Lanes of other types become 0xFFFF, which both lane tests reject. As j is a multiple of 4
      // here, one type byte covers exactly the four entries of the group.
      const uint64_t group = DecodeFixed<uint64_t>(counters + 2 * j) | ~ofType[types[j / 4]];
      if (!(rows ? AnyLaneBelow(group, size) : AnyLaneAtLeast(group, size))) continue;
      // The group test does not say which lane passed, so the entries are asked in order and the
      // lowest one wins.
      for (int32_t k = j; k < j + 4; ++k) {
        if (qualifies(k)) return true;
      }
    }
  }
  // Takes the up to three entries left after the last whole group, since reading a full group
  // there would go past the last valid entry.
  for (; j <= last; ++j) {
    if (qualifies(j)) return true;
  }
  return false;
}

TQLVPage* TQLVTablePageMapsManager::GetPageForAddingNewData(int32_t sessionID, TQLVTablePageType t, uint16_t size,
                                                            uint16_t& pageRecordCount, TQLVHeldPage* pfsHeld) {
  const int32_t n = FTablePFSPageCount;
  // With enough tries for every PFS page, all are visited once, from the last one back. Otherwise
  // the last is tried first and the rest are random: with 3 tries and 10 pages, position 9 and
  // then at most two others.
  const bool sequential = FRandomSearchRetryCount >= n;
  // Kept between calls: every new row asks.
  std::vector<int32_t>& tried = FTriedPositions;
  tried.clear();
  for (int32_t i = 0; n > 0 && i < FRandomSearchRetryCount; ++i) {
    int32_t position;
    if (i == 0) {
      position = n - 1;
    } else if (sequential) {
      if (i >= n) break;
      position = n - 1 - i;
    } else {
      position = RandomPosition(n);
    }
    if (!sequential) {
      // A position drawn again is not searched twice, but it does use up one of the tries.
      if (std::find(tried.begin(), tried.end(), position) != tried.end()) continue;
      tried.push_back(position);
    }
    TQLVHeldPage pfs(LTableData, GetTablePFSPage(sessionID, position, false));
    uint16_t counter = 0;
    int32_t entry = 0;
    const int32_t last = LastEntryOf(position);
    const bool found =
        FindPageForNewData(pfs.get(), SearchStart(position, t, size), last, size, t, counter, entry);
    // A failed search notes last + 1, so the next one of the same size skips the range. If the
    // last entry was 359, a page added later at entry 360 is still looked at.
    NoteSearch(position, t, size, found ? entry : last + 1);
    if (found) {
      // A search reads the session's own updated page where it has one,
      // the very page an update would take again (see HoldForChange).
      if (pfsHeld != nullptr && pfs->Updated() && pfs->SessionID() == sessionID) {
        pfsHeld->Reset(pfs.Detach());
      } else {
        pfs.Release();
      }
      pageRecordCount = counter;
      // Turns position and entry back into a page number: 2 * 1820 + 359 = 3999. The data page is
      // fetched for update, unlike the PFS page searched above.
      return LTableData->GetPage(sessionID, position * FPFSItemsPerPage + entry, TablePageStateType(t),
                                 LTableData->TableState(), true, true, false);
    }
  }
  // Tells the caller that the page is new, as a page found by the search never has this counter. A
  // table without PFS pages comes straight here.
  pageRecordCount = kNoTablePage;
  return AddPage(sessionID, t);
}

// ---- Row-start scans ----

int32_t TQLVTablePageMapsManager::ScanRowStart(int32_t sessionID, int32_t position, int32_t from, int32_t to) {
  // A range without rows is answered from the list, without fetching its PFS page.
  if (FTablePFSPageMapItems[static_cast<size_t>(position)].PageRecordCount <= 0) return -1;
  const int32_t last = LastEntryOf(position);
  // The order of the bounds gives the direction; equal bounds scan the one entry upwards.
  const int32_t step = from <= to ? 1 : -1;
  // Only the valid entries: an ascending scan that starts past them finds
  // nothing, a descending one starts at the last.
  if (step > 0) {
    if (from > last) return -1;
    to = std::min(to, last);
  } else {
    from = std::min(from, last);
    if (from < to) return -1;
  }
  TQLVHeldPage pfs(LTableData, GetTablePFSPage(sessionID, position, false));
  for (int32_t j = from; j != to + step; j += step) {
    // A row-start page with a counter of 0 is returned as well, so callers can meet a page without
    // rows.
    if (CounterOf(pfs.get(), j) != kNoTablePage && GetTablePageType(pfs.get(), j) == tptRowStart) {
      return position * FPFSItemsPerPage + j;
    }
  }
  return -1;
}

int32_t TQLVTablePageMapsManager::GetFirstRowBeginPageNo(int32_t sessionID) {
  for (int32_t p = 0; p < FTablePFSPageCount; ++p) {
    const int32_t pageNo = ScanRowStart(sessionID, p, 0, FPFSItemsPerPage - 1);
    if (pageNo >= 0) return pageNo;
  }
  return -1;
}

int32_t TQLVTablePageMapsManager::GetLastRowBeginPageNo(int32_t sessionID) {
  for (int32_t p = FTablePFSPageCount - 1; p >= 0; --p) {
    const int32_t pageNo = ScanRowStart(sessionID, p, FPFSItemsPerPage - 1, 0);
    if (pageNo >= 0) return pageNo;
  }
  return -1;
}

int32_t TQLVTablePageMapsManager::GetNextRowBeginPageNo(int32_t sessionID, int32_t pageNo) {
  if (pageNo < 0) return -1;
  for (int32_t p = pageNo / FPFSItemsPerPage; p < FTablePFSPageCount; ++p) {
    // Only the range of the given page starts behind its entry; later ranges start at 0. After
    // page 1819 with 1820 entries per range, the first range has nothing left and the scan goes on
    // at page 1820.
    const int32_t from = p == pageNo / FPFSItemsPerPage ? pageNo % FPFSItemsPerPage + 1 : 0;
    if (from >= FPFSItemsPerPage) continue;
    const int32_t found = ScanRowStart(sessionID, p, from, FPFSItemsPerPage - 1);
    if (found >= 0) return found;
  }
  return -1;
}

int32_t TQLVTablePageMapsManager::GetPriorRowBeginPageNo(int32_t sessionID, int32_t pageNo) {
  if (pageNo <= 0) return -1;
  // A page number beyond the map starts at the last range, which is then scanned whole because it
  // is not the page's own range.
  for (int32_t p = std::min(pageNo / FPFSItemsPerPage, FTablePFSPageCount - 1); p >= 0; --p) {
    const int32_t from = p == pageNo / FPFSItemsPerPage ? pageNo % FPFSItemsPerPage - 1 : FPFSItemsPerPage - 1;
    // The page was the first of its range, so the search moves on to the range before.
    if (from < 0) continue;
    const int32_t found = ScanRowStart(sessionID, p, from, 0);
    if (found >= 0) return found;
  }
  return -1;
}

// ---- Record numbers ----

int64_t TQLVTablePageMapsManager::GetRecordCount() const { return FRecordCount; }

int64_t TQLVTablePageMapsManager::GetRecNoByRecordID(int32_t sessionID, const TQLVRecordID& recordID) {
  if (recordID.PageNo < 0) return -1;
  const int32_t position = recordID.PageNo / FPFSItemsPerPage;
  if (FTablePFSPageCount == 0 || position >= FTablePFSPageCount) return -1;
  int64_t total = 0;
  // Earlier ranges are added from the list, so only the PFS page of the record's own range is
  // fetched.
  for (int32_t p = 0; p < position; ++p) total += FTablePFSPageMapItems[static_cast<size_t>(p)].PageRecordCount;
  TQLVHeldPage pfs(LTableData, GetTablePFSPage(sessionID, position, false));
  const int32_t entryEnd = std::min(recordID.PageNo % FPFSItemsPerPage, LastEntryOf(position) + 1);
  for (int32_t j = 0; j < entryEnd; ++j) {
    const uint16_t c = CounterOf(pfs.get(), j);
    if (c != kNoTablePage && GetTablePageType(pfs.get(), j) == tptRowStart) total += c;
  }
  return total;
}

TQLVRecordID TQLVTablePageMapsManager::GetRecordIDByRecNo(int32_t sessionID, int64_t recNo) {
  TQLVRecordID result{-1, 0};
  if (recNo < 0) return result;
  int64_t total = 0;
  for (int32_t p = 0; p < FTablePFSPageCount; ++p) {
    const int64_t itemCount = FTablePFSPageMapItems[static_cast<size_t>(p)].PageRecordCount;
    // Record numbers start at 0, so a number equal to the sum so far plus this range belongs to a
    // later range. A number past the last row falls out of the loop and gives page -1.
    if (total + itemCount <= recNo) {
      total += itemCount;
      continue;
    }
    TQLVHeldPage pfs(LTableData, GetTablePFSPage(sessionID, p, false));
    const int32_t last = LastEntryOf(p);
    for (int32_t j = 0; j <= last; ++j) {
      const uint16_t c = CounterOf(pfs.get(), j);
      if (c == kNoTablePage || GetTablePageType(pfs.get(), j) != tptRowStart) continue;
      // With 100 rows in earlier ranges and pages of 15 and 20 rows here, number 120 passes the
      // first page (total 115) and lands on the second as item 5.
      if (total + c > recNo) {
        result.PageNo = p * FPFSItemsPerPage + j;
        result.PageItemNo = static_cast<uint16_t>(recNo - total);
        return result;
      }
      total += c;
    }
    // The item's total and its page disagree: nothing to point at.
    return result;
  }
  return result;
}

// ---- Whole map ----

void TQLVTablePageMapsManager::Empty(int32_t sessionID) {
  if (FTablePFSPageCount == 0) return;
  TQLVPageArray pages;
  for (int32_t p = 0; p < FTablePFSPageCount; ++p) {
    TQLVHeldPage pfs(LTableData, GetTablePFSPage(sessionID, p, false));
    const int32_t last = LastEntryOf(p);
    for (int32_t j = 0; j <= last; ++j) {
      // Collects the data pages from the entries before the PFS pages go, since nothing else in
      // this class lists them.
      if (CounterOf(pfs.get(), j) != kNoTablePage) pages.Insert(p * FPFSItemsPerPage + j, true);
    }
    pages.Insert(pfs->PageNo(), true);
  }
  // Runs before the members are cleared: if it raises, the list and the counts still describe the
  // table.
  LTableData->RemovePages(pages, sessionID, TQLVDBStateType::dbstData, LTableData->TableState(), 0);
  ForgetSearches();
  FTablePFSPageMapItems.clear();
  FRecordCount = 0;
  FPageCount = 0;
  FTablePFSPageCount = 0;
}

// Writes the page count, the number of PFS pages and then 8 bytes per item, the order
// LoadFileFromStream reads. FRecordCount is not written, as loading sums it from the items.
void TQLVTablePageMapsManager::SaveFileToStream(TStream& stream) const {
  WriteStreamBuffer(&FPageCount, 4, stream, 11770);
  WriteStreamBuffer(&FTablePFSPageCount, 4, stream, 11771);
  // Saved with every row written: the items go out in runs through a
  // buffer on the stack, of which only the bytes of the run are filled.
  constexpr size_t kRun = 64;
  uint8_t bytes[kRun * 8];
  const size_t total = FTablePFSPageCount > 0 ? static_cast<size_t>(FTablePFSPageCount) : 0;
  for (size_t from = 0; from < total; from += kRun) {
    // The last run may be shorter: 150 items go out as 64, 64 and 22.
    const size_t count = std::min(kRun, total - from);
    for (size_t i = 0; i < count; ++i) {
      // Keeps the bytes written equal to the count already in the stream, even where the vector is
      // shorter.
      const bool listed = from + i < FTablePFSPageMapItems.size();
      EncodeFixed<int32_t>(bytes + 8 * i, listed ? FTablePFSPageMapItems[from + i].PageNo : 0);
      EncodeFixed<int32_t>(bytes + 8 * i + 4, listed ? FTablePFSPageMapItems[from + i].PageRecordCount : 0);
    }
    WriteStreamBuffer(bytes, static_cast<int32_t>(count * 8), stream, 11772);
  }
}

// Reads and checks everything in local variables and assigns the members at the end, so a stream
// that is refused leaves the map as it was.
void TQLVTablePageMapsManager::LoadFileFromStream(TStream& stream) {
  uint8_t head[8];
  ReadStreamBuffer(head, 4, stream, 11773);
  ReadStreamBuffer(head + 4, 4, stream, 11774);
  const int32_t pageCount = DecodeFixed<int32_t>(head);
  const int32_t count = DecodeFixed<int32_t>(head + 4);
  const int64_t bytesLeft = stream.Size() - stream.Position();
  // The page count fixes the number of ranges; the bytes left bound the
  // allocation before anything is read.
  const int64_t ranges = pageCount <= 0 ? 0 : (int64_t{pageCount} - 1) / FPFSItemsPerPage + 1;
  // The product is taken in 64 bits because a large count times 8 would overflow 32 bits and could
  // slip under the bytes left.
  if (pageCount < 0 || count < 0 || count != ranges || int64_t{count} * 8 > bytesLeft) {
    RaiseQLV(50230, msg::SInvalidTablePageMapList, {pageCount, count, bytesLeft});
  }
  std::vector<TQLVTablePFSPageMapItem> items(static_cast<size_t>(count));
  if (count > 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 8);
    ReadStreamBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), stream, 11775);
    TQLVPageManager& store = *LTableData->PageManager();
    // The most rows one range can hold: every entry at the highest counter that is not the mark
    // for no page.
    const int64_t maxRows = int64_t{FPFSItemsPerPage} * (kNoTablePage - 1);
    for (size_t i = 0; i < items.size(); ++i) {
      items[i].PageNo = DecodeFixed<int32_t>(bytes.data() + 8 * i);
      items[i].PageRecordCount = DecodeFixed<int32_t>(bytes.data() + 8 * i + 4);
      if (items[i].PageNo < 0 || items[i].PageNo >= store.PageCountCovering(items[i].PageNo) || items[i].PageRecordCount < 0 ||
          items[i].PageRecordCount > maxRows) {
        RaiseQLV(50232, msg::SInvalidTablePageMapItem,
                 {static_cast<int32_t>(i), items[i].PageNo, items[i].PageRecordCount});
      }
    }
  }
  int64_t total = 0;
  // Summed in 64 bits, since many ranges together can exceed what a 32-bit item total holds.
  for (const TQLVTablePFSPageMapItem& item : items) total += item.PageRecordCount;
  FTablePFSPageMapItems = std::move(items);
  FRecordCount = total;
  FPageCount = pageCount;
  FTablePFSPageCount = count;
  // Remembered starts belong to the entries of the former list and could make a search skip room
  // in the new one.
  ForgetSearches();
}

}  // namespace qlv
