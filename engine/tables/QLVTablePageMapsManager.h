// The map of the pages a disk table owns in the database file.
//
// Table PFS page (page type 13, ObjectID = table ID). With IPP =
// (PageDataSize * 8) div 18 entries per page (1811 for 4075 data bytes),
// the data area holds:
//
//   offset   size            content
//   0        2 * IPP         16-bit counters, entry j at 2 * j
//   2 * IPP  ceil(IPP / 4)   2-bit table page types, entry j in byte j div 4,
//                            bits 2 * (j mod 4) and 2 * (j mod 4) + 1
//
// Counter 0xFFFF: the page is not the table's. Otherwise, by type: the rows
// on a row page (1 on the first page of a large row), 0 on a further page of
// a large row or of a value chain, the free bytes of a data-item page.
//
// The item at list position i describes file pages i * IPP .. i * IPP +
// IPP - 1. New PFS pages are always appended, whatever number the allocator
// gives them, so a position never changes its range.
//
// Stream form (little-endian): PageCount (4), PFSPageCount (4), then per
// item PageNo (4) and PageRecordCount (4). A loader checks the count against
// the bytes left and against PageCount before it allocates anything.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/containers/QLVRecordID.h"
#include "engine/storage/QLVPage.h"

namespace qlv {

class TQLVTableData;
class TStream;

enum TQLVTablePageType : uint8_t {
  tptRowStart = 0,
  tptRowContinue = 1,
  tptVarchar = 2,
  tptBLOB = 3,
};

inline constexpr uint16_t kNoTablePage = 0xFFFF;

struct TQLVTablePFSPageMapItem {
  int32_t PageNo = 0;
  // Rows whose first page lies in the item's range.
  int32_t PageRecordCount = 0;
};

// The cache state type every access to a page of that table page type uses.
TQLVDBStateType TablePageStateType(TQLVTablePageType t);

// Releases a page taken from the table on every path.
class TQLVHeldPage {
 public:
  TQLVHeldPage(TQLVTableData* table, TQLVPage* page) : LTableData(table), FPage(page) {}
  ~TQLVHeldPage();
  TQLVHeldPage(const TQLVHeldPage&) = delete;
  TQLVHeldPage& operator=(const TQLVHeldPage&) = delete;

  TQLVPage* get() const { return FPage; }
  TQLVPage* operator->() const { return FPage; }
  // Gives up the hold early (before the page is freed, say).
  void Release();
  // Holds `page` instead of the page held so far.
  void Reset(TQLVPage* page) {
    Release();
    FPage = page;
  }
  // Hands the hold to the caller.
  TQLVPage* Detach();

 private:
  TQLVTableData* LTableData;
  TQLVPage* FPage;
};

class TQLVTablePageMapsManager {
 public:
  // Raises 10500 without a table, 10502 when its page manager is missing.
  TQLVTablePageMapsManager(TQLVTableData* aTableData, int32_t aRandomSearchRetryCount);
  TQLVTablePageMapsManager(const TQLVTablePageMapsManager&) = delete;
  TQLVTablePageMapsManager& operator=(const TQLVTablePageMapsManager&) = delete;

  // A new page of the table, held for the caller; its type is set, its
  // counter stays 0xFFFF until the caller records one.
  TQLVPage* AddPage(int32_t sessionID, TQLVTablePageType t);
  // The page leaves the map; the caller frees it.
  void RemovePage(int32_t sessionID, int32_t pageNo, TQLVTablePageType t);
  // A page of type `t` with room for `size` (rows for row pages, bytes
  // otherwise), held for update; `pageRecordCount` gets its counter, 0xFFFF
  // for a new page. When the PFS page that named it is one this session
  // holds for update already, `pfs` is given its hold, for the change of
  // the counter that follows (SetPageRecordCount with `pfs`).
  TQLVPage* GetPageForAddingNewData(int32_t sessionID, TQLVTablePageType t, uint16_t size, uint16_t& pageRecordCount,
                                    TQLVHeldPage* pfs = nullptr);

  // Row-start pages in page-number order; -1 when there is none.
  int32_t GetFirstRowBeginPageNo(int32_t sessionID);
  int32_t GetLastRowBeginPageNo(int32_t sessionID);
  int32_t GetNextRowBeginPageNo(int32_t sessionID, int32_t pageNo);
  int32_t GetPriorRowBeginPageNo(int32_t sessionID, int32_t pageNo);

  // Rows on pages before the record's page; -1 beyond the map.
  int64_t GetRecNoByRecordID(int32_t sessionID, const TQLVRecordID& recordID);
  // The row-start page holding 0-based `recNo` and, in PageItemNo, the
  // row's ordinal on it; PageNo -1 when recNo is not below the count.
  TQLVRecordID GetRecordIDByRecNo(int32_t sessionID, int64_t recNo);
  int64_t GetRecordCount() const;

  // Frees every page of the table and the PFS pages.
  void Empty(int32_t sessionID);

  void LoadFileFromStream(TStream& stream);
  void SaveFileToStream(TStream& stream) const;

  void GetPageTypeAndRecordCount(int32_t sessionID, int32_t pageNo, TQLVTablePageType& t, uint16_t& pageRecordCount);
  // The same through the PFS page `pfs` holds, read in place of the one held
  // before unless that is `pageNo`'s already; for looks within one change.
  void GetPageTypeAndRecordCount(int32_t sessionID, int32_t pageNo, TQLVTablePageType& t, uint16_t& pageRecordCount,
                                 TQLVHeldPage& pfs);
  void SetPageRecordCount(int32_t sessionID, int32_t pageNo, TQLVTablePageType t, uint16_t value);
  uint16_t GetPageRecordCount(int32_t sessionID, int32_t pageNo);
  // The same for a change of several counters in a row (a delete changes its
  // row page's and its items' pages'): through the PFS page `pfs` holds,
  // taken for update in place of the one held before unless that is
  // `pageNo`'s already.
  uint16_t GetPageRecordCountForChange(int32_t sessionID, int32_t pageNo, TQLVHeldPage& pfs);
  void SetPageRecordCount(int32_t sessionID, int32_t pageNo, TQLVTablePageType t, uint16_t value, TQLVHeldPage& pfs);

  uint16_t PFSItemsPerPage() const { return FPFSItemsPerPage; }
  int32_t PageCount() const { return FPageCount; }
  int32_t TablePFSPageCount() const { return FTablePFSPageCount; }
  const std::vector<TQLVTablePFSPageMapItem>& TablePFSPageMapItems() const { return FTablePFSPageMapItems; }

 private:
  void AddTablePFSPageItem(int32_t pageNo);
  void InitTablePFSPage(TQLVPage* page);
  void SetTablePageType(int32_t sessionID, int32_t pageNo, TQLVTablePageType t);
  // The PFS page at list position `position`, checked, held.
  TQLVPage* GetTablePFSPage(int32_t sessionID, int32_t position, bool forUpdate);
  // `pfs` holds the PFS page at `position` for update (see
  // GetPageRecordCountForChange).
  void HoldForChange(int32_t sessionID, int32_t position, TQLVHeldPage& pfs);
  // Last valid entry of the PFS page at `position`.
  int32_t LastEntryOf(int32_t position) const;
  uint16_t CounterOf(const TQLVPage* page, int32_t entry) const;
  TQLVTablePageType GetTablePageType(const TQLVPage* page, int32_t entry) const;
  // Searches entries `from` .. `last`.
  bool FindPageForNewData(const TQLVPage* page, int32_t from, int32_t last, uint16_t size, TQLVTablePageType t,
                          uint16_t& counter, int32_t& entryNo) const;
  // Where the search for room of type `t` and `size` may start on the PFS
  // page at `position`: no entry before it had room at the last search.
  int32_t SearchStart(int32_t position, TQLVTablePageType t, uint16_t size) const;
  void NoteSearch(int32_t position, TQLVTablePageType t, uint16_t size, int32_t start);
  // An entry changed: a search must look at it again.
  void EntryChanged(int32_t position, int32_t entry);
  void ForgetSearches() { FSearchStarts.clear(); }
  // Position of `pageNo`'s PFS page; raises `errorCode` beyond the map.
  int32_t PositionOf(int32_t pageNo, int32_t errorCode) const;
  int32_t ScanRowStart(int32_t sessionID, int32_t position, int32_t from, int32_t to);

  TQLVTableData* const LTableData;
  uint16_t FPFSItemsPerPage = 0;
  uint16_t FPageTypeOffset = 0;
  int32_t FRandomSearchRetryCount = 0;
  int32_t FPageCount = 0;
  int32_t FTablePFSPageCount = 0;
  std::vector<TQLVTablePFSPageMapItem> FTablePFSPageMapItems;
  // The sum of the items' PageRecordCount: every read of a row asks for it.
  int64_t FRecordCount = 0;
  // Per PFS page and table page type, the first entry the last search for
  // room could have taken, and the size it searched for: the entries
  // before it had none, and only a change of one of them through this
  // object (EntryChanged) or a map read anew (another session's view, a
  // commit of another process, a rollback) gives one room again. Rows
  // always ask the same count; a value asking for more bytes finds no
  // room where fewer found none.
  struct TSearchStart {
    int32_t Entry = 0;
    uint16_t Size = 0;
  };
  std::vector<std::array<TSearchStart, 4>> FSearchStarts;
  // The PFS pages one search for room has tried; storage kept.
  std::vector<int32_t> FTriedPositions;
};

}  // namespace qlv
